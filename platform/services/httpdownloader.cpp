/*
 * Fetches URLs for the client, either into a file or as text, and logs each attempt with its
 * status and result. Requests to the reserved simulation host are answered from a local JSON file
 * without touching the network. Each object remembers the status of its own last transfer for
 * GetStatusCode, while the log and the request timeout are shared by all objects.
 */
#include "platform/services/httpdownloader.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"
#include "platform/services/comobject.h"
#include "platform/win/paths.h"
#include "platform/win/urlmon.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

constexpr LONG kTimedOutStatus = 408;
constexpr size_t kMaxAnswerBytes = 64 * 1024;
std::atomic<DWORD> g_requestTimeoutMs{5000};

// The query value of key in url ("" when absent).
std::wstring QueryValue(const std::wstring& url, const std::wstring& key) {
  const size_t q = url.find(L'?');
  if (q == std::wstring::npos) return std::wstring();
  size_t at = q + 1;
  while (at < url.size()) {
    size_t end = url.find(L'&', at);
    if (end == std::wstring::npos) end = url.size();
    const std::wstring pair = url.substr(at, end - at);
    // The "=" is part of the comparison, so the key "cid" does not match a pair such as "cid2=5".
    if (pair.compare(0, key.size() + 1, key + L"=") == 0) return pair.substr(key.size() + 1);
    at = end + 1;
  }
  return std::wstring();
}

// The reserved host of the simulated site: answers by the "cid" query value.
bool IsSimHost(const std::wstring& url) {
  // The closing slash belongs to the prefix, so a longer host name that merely begins with
  // sim.invalid is not taken for it. The comparison is case-sensitive.
  for (const wchar_t* prefix : {L"http://sim.invalid/", L"https://sim.invalid/"})
    if (url.compare(0, wcslen(prefix), prefix) == 0) return true;
  return false;
}
std::wstring SimAnswer(const std::wstring& url) {
  // The file is read again for each request, so edits show without a restart. An unreadable file,
  // a root that is no object, an unknown id or a value that is no string all give an empty answer,
  // which SendRequest still reports as success.
  std::ifstream in(qx::NativePath(qx::GetExecutableDir()) + "sim/realcid.json", std::ios::binary);
  if (!in) return std::wstring();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json_spirit::wmValue root;
  if (!json_spirit::read(qx::Utf8ToWideStd(bytes), root) || root.type() != json_spirit::obj_type)
    return std::wstring();
  const auto& o = root.get_obj();
  auto it = o.find(QueryValue(url, L"cid"));
  return it != o.end() && it->second.type() == json_spirit::str_type ? it->second.get_str() : std::wstring();
}

class Downloader final : public ComObject<IHttpDownloader> {
 public:
  HRESULT DownloadToFile(BSTR url, BSTR extra, BSTR localPath, LONG flags) override {
    const std::wstring u = Text(url), path = Text(localPath);
    // With an empty URL or path nothing is transferred: the result stays E_INVALIDARG, and the
    // status logged is the one left by the previous transfer.
    HRESULT hr = E_INVALIDARG;
    if (!u.empty() && !path.empty()) {
      qx::HttpResult r = qx::HttpGetToFile(u, path);
      LONG status = r.status;
      // A timeout with status 0 means no HTTP answer had come, so 408 is reported. If a status did
      // arrive before time ran out, it is kept.
      if (r.outcome == qx::HttpOutcome::kTimeout && status == 0) status = kTimedOutStatus;
      status_.store(status);
      hr = qx::InetResultOf(r);
    }
    Log().Add({"DownloadToFile", {u, Text(extra), path}, {flags, status_.load(), hr}});
    return hr;
  }
  HRESULT SendRequest(BSTR url, BSTR header, LONG a, LONG b, BSTR* response) override {
    // This check comes before the log entry, so a call with a null response leaves no record.
    if (!response) return E_POINTER;
    *response = nullptr;
    const std::wstring u = Text(url);
    HRESULT hr = E_INVALIDARG;
    std::wstring answer;
    if (!u.empty() && a == 0 && b == 0) {
      if (IsSimHost(u)) {
        answer = SimAnswer(u);
        status_.store(200);
        hr = S_OK;
      } else {
        std::string body;
        qx::HttpResult r = qx::HttpGetText(u, Text(header), &body, kMaxAnswerBytes, g_requestTimeoutMs.load());
        LONG status = r.status;
        if (r.outcome == qx::HttpOutcome::kTimeout && status == 0) status = kTimedOutStatus;
        status_.store(status);
        hr = r.outcome == qx::HttpOutcome::kOk ? S_OK : qx::InetResultOf(r);
        // The body is used only on success; a failed request returns its error and leaves
        // *response null.
        if (SUCCEEDED(hr)) answer = qx::Utf8ToWideStd(body);
      }
    }
    Log().Add({"SendRequest", {u, Text(header)}, {a, b, status_.load(), hr}});
    if (FAILED(hr)) return hr;
    return HandOutText(answer, response);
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
    // Every request for the class gets its own object, so one caller's transfer cannot overwrite
    // the status another is about to read.
    qx::zqcore::RegisterClass(CLSID_HttpDownloader,
                              [](REFIID iid, void** ppv) { return HandOut(new Downloader, iid, ppv); },
                              qx::zqcore::kNewInstanceEveryRequest);
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetHttpDownloaderCalls() { return Log().Calls(); }
void ClearHttpDownloaderCalls() { Log().Clear(); }
void SetHttpRequestTimeoutMs(DWORD ms) { g_requestTimeoutMs = ms; }

}  // namespace qx::services
