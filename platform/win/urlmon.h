// URL downloads over libcurl: the download-to-cache function of the system, the per-thread COM
// initialisation that download threads make, and the transfer that the client's HTTP download
// object shares.
//
// Only http and https are fetched (redirects too, at most 5 of them). A file is written to a
// temporary file beside its target and renamed over the target only after a 2xx answer, so a
// failed, timed-out or refused transfer leaves no file behind.
#pragma once
#include <string>

#include "platform/base/wintypes.h"
#include "platform/com/unknwn.h"

struct IBindStatusCallback;  // never used: callers pass null

#ifndef INET_E_CANNOT_CONNECT
#define INET_E_CANNOT_CONNECT ((HRESULT)0x800C0004L)
#define INET_E_RESOURCE_NOT_FOUND ((HRESULT)0x800C0005L)
#define INET_E_DOWNLOAD_FAILURE ((HRESULT)0x800C0008L)
#define INET_E_CONNECTION_TIMEOUT ((HRESULT)0x800C000BL)
#define INET_E_UNKNOWN_PROTOCOL ((HRESULT)0x800C000DL)
#endif

// Fetches url into the URL cache (<local application data>/INetCache/<url hash>/<name from the
// URL>) and writes the cache file's path into fileName (cchFileName characters with the
// terminator). E_INVALIDARG for a null url or buffer; HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
// when the path does not fit (the file is removed again); INET_E_RESOURCE_NOT_FOUND for 404,
// INET_E_DOWNLOAD_FAILURE for other HTTP errors, INET_E_CONNECTION_TIMEOUT, INET_E_CANNOT_CONNECT,
// INET_E_UNKNOWN_PROTOCOL for anything but http/https. caller, reserved and callback are ignored.
HRESULT URLDownloadToCacheFileW(IUnknown* caller, LPCWSTR url, LPWSTR fileName, DWORD cchFileName, DWORD reserved,
                                IBindStatusCallback* callback);

// Per-thread COM initialisation, counted: S_OK the first time on a thread, S_FALSE when it was
// already initialised; each successful call is balanced by one CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

namespace qx {

// Time limits of every URL transfer: reaching the server, and the whole transfer.
struct HttpTimeouts {
  DWORD connectMs = 15000;
  DWORD transferMs = 60000;
};
void SetHttpTimeouts(const HttpTimeouts& timeouts);
HttpTimeouts GetHttpTimeouts();

enum class HttpOutcome {
  kOk,             // 2xx, file written
  kHttpError,      // the server answered with another status
  kTimeout,        // a time limit ran out
  kCannotConnect,  // no connection (refused, unknown host)
  kBadUrl,         // malformed, or a scheme other than http/https
  kFileError,      // the file could not be written
  kFailed,         // any other transfer failure
};
struct HttpResult {
  HttpOutcome outcome = HttpOutcome::kFailed;
  LONG status = 0;  // the last HTTP status received; 0 when no answer came
};
// GET url into the file at path (layer form; its folder must exist), replacing what was there.
HttpResult HttpGetToFile(const std::wstring& url, const std::wstring& path);
// GET url with the extra header line, the answer's body into *body (at most maxBytes of it; the
// rest is dropped). totalMs bounds the whole request.
HttpResult HttpGetText(const std::wstring& url, const std::wstring& header, std::string* body, size_t maxBytes,
                       DWORD totalMs);
// The transfer's result as URLDownloadToCacheFileW reports it: S_OK or an INET_E_* failure.
HRESULT InetResultOf(const HttpResult& result);

// Whether the thread is inside CoInitialize (tests).
bool IsComInitializedOnThread();

}  // namespace qx
