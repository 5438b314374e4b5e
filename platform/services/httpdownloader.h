// The client's HTTP download object: fetches one URL into a local file over libcurl (http and
// https only, redirects followed). A new object for every download (CreateInstance).
//
// DownloadToFile answers S_OK only when the file was written from a 2xx answer; on any failure the
// target is left as it was and no partial file remains. GetStatusCode then gives the HTTP status of
// the last transfer; a transfer that ran out of time before an answer came reports 408 (Request
// Timeout), one that got no answer at all 0. The time limits are qx::SetHttpTimeouts
// (platform/win/urlmon.h).
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"
#include "platform/win/urlmon.h"  // the INET_E_ results

struct IHttpDownloader : IUnknown {
  // extra (additional request headers) and flags are not used by any caller and must be empty / 0.
  // E_INVALIDARG for an empty URL or path; INET_E_* failures as URLDownloadToCacheFileW gives them.
  virtual HRESULT DownloadToFile(BSTR url, BSTR extra, BSTR localPath, LONG flags) = 0;
  virtual HRESULT GetStatusCode(LONG* status) = 0;
  virtual HRESULT Reserved5() { return E_NOTIMPL; }
  virtual HRESULT Reserved6() { return E_NOTIMPL; }
  virtual HRESULT Reserved7() { return E_NOTIMPL; }
  // Synchronous GET of url with the header line; the answer's text (UTF-8, at most 64 KiB) in
  // *response. a and b must be 0. The host "sim.invalid" is answered from install/sim/realcid.json
  // ({"MAINID": "ANSWER TEXT", ...}; an id it lacks gets an empty answer). The whole request is
  // bounded by SetHttpRequestTimeoutMs (default 5000).
  virtual HRESULT SendRequest(BSTR url, BSTR header, LONG a, LONG b, BSTR* response) = 0;  // 8
};
// The same object as the client's request object.
using IHttpRequest = IHttpDownloader;
QX_DEFINE_IID(IHttpDownloader, "38BABAE8-7A95-4910-81B7-953DE36C5845");
#define IID_IHttpDownloader __uuidof(IHttpDownloader)

struct HttpDownloader;
QX_DEFINE_IID(HttpDownloader, "EE756211-07A3-44ED-B7E8-B151B3438B84");
#define CLSID_HttpDownloader __uuidof(HttpDownloader)

namespace qx::services {
// op "DownloadToFile"; args: url, extra, path; numbers: flags, the status after the call, and the
// HRESULT.
std::vector<ServiceCall> GetHttpDownloaderCalls();
void ClearHttpDownloaderCalls();
void SetHttpRequestTimeoutMs(DWORD ms);
}  // namespace qx::services
