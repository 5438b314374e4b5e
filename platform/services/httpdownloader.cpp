#include "platform/services/httpdownloader.h"

#include <atomic>
#include <string>

#include "platform/services/comobject.h"
#include "platform/win/urlmon.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

constexpr LONG kTimedOutStatus = 408;

class Downloader final : public ComObject<IHttpDownloader> {
 public:
  HRESULT DownloadToFile(BSTR url, BSTR extra, BSTR localPath, LONG flags) override {
    const std::wstring u = Text(url), path = Text(localPath);
    HRESULT hr = E_INVALIDARG;
    if (!u.empty() && !path.empty()) {
      qx::HttpResult r = qx::HttpGetToFile(u, path);
      LONG status = r.status;
      if (r.outcome == qx::HttpOutcome::kTimeout && status == 0) status = kTimedOutStatus;
      status_.store(status);
      hr = qx::InetResultOf(r);
    }
    Log().Add({"DownloadToFile", {u, Text(extra), path}, {flags, status_.load(), hr}});
    return hr;
  }
  HRESULT GetStatusCode(LONG* status) override {
    if (!status) return E_POINTER;
    *status = status_.load();
    return S_OK;
  }

 private:
  std::atomic<LONG> status_{0};
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_HttpDownloader,
                              [](REFIID iid, void** ppv) { return HandOut(new Downloader, iid, ppv); },
                              qx::zqcore::kNewInstanceEveryRequest);
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetHttpDownloaderCalls() { return Log().Calls(); }
void ClearHttpDownloaderCalls() { Log().Clear(); }

}  // namespace qx::services
