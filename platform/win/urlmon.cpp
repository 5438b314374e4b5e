/*
 * Fetches http and https URLs through a libcurl that is loaded at the first transfer, and keeps a
 * COM initialisation count per thread. URLDownloadToCacheFileW derives a cache path from the URL,
 * lets HttpGetToFile do the transfer and turns its outcome into an HRESULT with InetResultOf.
 * HttpGetText shares the same setup but collects the body in memory. Both take the function table
 * from Curl() and give up early when it is null. The time limits for file transfers are shared by
 * all threads under a mutex.
 */
#include "platform/win/urlmon.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/base/codepage.h"
#include "platform/base/dynlib.h"
#include "platform/win/paths.h"

namespace {

std::mutex g_timeoutsMu;
// Call with g_timeoutsMu held, since the reference leads to the shared limits. The object is never
// destroyed, so a transfer still running at process exit can read it.
qx::HttpTimeouts& Timeouts() {
  static auto* t = new qx::HttpTimeouts;
  return *t;
}

thread_local int t_comInits = 0;

// libcurl and the two dozen libraries it pulls in (TLS, Kerberos, LDAP, SSH, ...) cost more to map
// and initialise than the rest of the client's start; most runs make no transfer before the user
// works, so the library is loaded on the first transfer, not with the process.
constexpr char kCurlLibrary[] = "libcurl.so.4";

struct CurlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

using qx::BindSymbol;

// The loaded and initialised library, or null when it cannot be loaded (every transfer then fails
// as one that could not start). Loaded once; never unloaded.
const CurlApi* Curl() {
  // The static initialiser runs once even when several threads arrive together, which also keeps
  // curl_global_init to a single call. A failure is remembered as well: later calls get null
  // without another attempt.
  static const CurlApi* const api = []() -> const CurlApi* {
    void* lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto* a = new CurlApi;
    if (!BindSymbol(lib, "curl_global_init", &a->globalInit) ||
        !BindSymbol(lib, "curl_easy_init", &a->easyInit) ||
        !BindSymbol(lib, "curl_easy_setopt", &a->easySetopt) ||
        !BindSymbol(lib, "curl_easy_perform", &a->easyPerform) ||
        !BindSymbol(lib, "curl_easy_getinfo", &a->easyGetinfo) ||
        !BindSymbol(lib, "curl_easy_cleanup", &a->easyCleanup) ||
        !BindSymbol(lib, "curl_slist_append", &a->slistAppend) ||
        !BindSymbol(lib, "curl_slist_free_all", &a->slistFreeAll) ||
        a->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return api;
}

// libcurl expects the number of bytes taken, while fwrite returns whole items, hence the
// multiplication. A short write makes the two differ, and libcurl ends the transfer with
// CURLE_WRITE_ERROR, which OutcomeOf reports as kFileError.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

// Proxies from the environment are honoured, but never for this machine's own addresses.
std::string NoProxyList() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

// Meant for failed transfers only: CURLE_OK would fall into the default and come out as kFailed,
// so callers test for it first.
qx::HttpOutcome OutcomeOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return qx::HttpOutcome::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return qx::HttpOutcome::kCannotConnect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return qx::HttpOutcome::kBadUrl;
    case CURLE_WRITE_ERROR:
      return qx::HttpOutcome::kFileError;
    case CURLE_HTTP_RETURNED_ERROR:
      return qx::HttpOutcome::kHttpError;
    default:
      return qx::HttpOutcome::kFailed;
  }
}

// Mixes in one byte at a time, with the multiplication wrapping at 64 bits. Equal input gives an
// equal value in every run, so downloading a URL again lands in the same cache folder and replaces
// the earlier file.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The last path segment of the URL, reduced to letters, digits, ".", "-" and "_".
std::wstring CacheLeafName(const std::wstring& url) {
  std::wstring path = url.substr(0, url.find_first_of(L"?#"));
  size_t scheme = path.find(L"://");
  if (scheme != std::wstring::npos) {
    size_t slash = path.find(L'/', scheme + 3);
    path = slash == std::wstring::npos ? std::wstring() : path.substr(slash);
  }
  std::wstring leaf = path.substr(path.find_last_of(L'/') + 1);
  std::wstring safe;
  for (wchar_t c : leaf) {
    bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
                c == L'-' || c == L'_';
    safe.push_back(keep ? c : L'_');
    if (safe.size() == 64) break;
  }
  if (safe.find_first_not_of(L'.') == std::wstring::npos) safe = L"index";
  return safe;
}

}  // namespace

namespace qx {

void SetHttpTimeouts(const HttpTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeoutsMu);
  Timeouts() = timeouts;
}

HttpTimeouts GetHttpTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutsMu);
  return Timeouts();
}

namespace {
// What every transfer sets: the address, http and https only (redirects too, at most 5), no
// signals, HTTP errors as failures.
void SetCommonOptions(const CurlApi& c, CURL* curl, const std::string& url8) {
  c.easySetopt(curl, CURLOPT_URL, url8.c_str());
  c.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  c.easySetopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Without this libcurl may use signals for name lookup timeouts, which is unsuitable for a
  // process with several threads.
  c.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easySetopt(curl, CURLOPT_FAILONERROR, 1L);
}

struct TextSink {
  std::string* body;
  size_t maxBytes;
};
size_t WriteToText(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const size_t n = size * count;
  // Bytes past the limit are dropped but still reported as taken, since a smaller return value
  // would abort the transfer. With maxBytes 10 and 8 bytes held, a chunk of 5 adds 2 and returns
  // 5.
  if (sink->body->size() < sink->maxBytes)
    sink->body->append(data, std::min(n, sink->maxBytes - sink->body->size()));
  return n;
}
}  // namespace

HttpResult HttpGetText(const std::wstring& url, const std::wstring& header, std::string* body, size_t maxBytes,
                       DWORD totalMs) {
  HttpResult result;
  body->clear();
  if (url.empty()) {
    result.outcome = HttpOutcome::kBadUrl;
    return result;
  }
  const CurlApi* c = Curl();
  if (!c) return result;
  const std::string url8 = WideToUtf8Std(url);
  const std::string header8 = WideToUtf8Std(header);
  const std::string noProxy = NoProxyList();
  TextSink sink{body, maxBytes};
  CURL* curl = c->easyInit();
  CURLcode rc = CURLE_FAILED_INIT;
  long status = 0;
  curl_slist* headers = header8.empty() ? nullptr : c->slistAppend(nullptr, header8.c_str());
  if (curl) {
    SetCommonOptions(*c, curl, url8);
    c->easySetopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    // libcurl reads 0 as no limit at all, so a zero becomes the shortest limit, 1 ms.
    c->easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(totalMs ? totalMs : 1));
    if (headers) c->easySetopt(curl, CURLOPT_HTTPHEADER, headers);
    c->easySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteToText);
    c->easySetopt(curl, CURLOPT_WRITEDATA, &sink);
    rc = c->easyPerform(curl);
    c->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    c->easyCleanup(curl);
  }
  // libcurl does not copy the header list, so it is freed only after the handle is gone. A null
  // list is accepted.
  c->slistFreeAll(headers);
  result.status = static_cast<LONG>(status);
  result.outcome = rc == CURLE_OK ? HttpOutcome::kOk : OutcomeOf(rc);
  return result;
}

HttpResult HttpGetToFile(const std::wstring& url, const std::wstring& path) {
  HttpResult result;
  if (url.empty()) {
    result.outcome = HttpOutcome::kBadUrl;
    return result;
  }
  if (path.empty()) {
    result.outcome = HttpOutcome::kFileError;
    return result;
  }
  const CurlApi* c = Curl();
  if (!c) return result;
  const std::string target = NativePath(path);
  // The temporary file sits in the target's folder so that the rename stays within one file system
  // and replaces the target in one step.
  std::string temp = target + ".part.XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    result.outcome = HttpOutcome::kFileError;
    return result;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    // A failed fdopen leaves the descriptor open, so it is closed by hand; after a success fclose
    // closes it.
    close(fd);
    unlink(temp.c_str());
    result.outcome = HttpOutcome::kFileError;
    return result;
  }

  // A copy taken once: SetHttpTimeouts affects later transfers, not this one.
  const HttpTimeouts limits = GetHttpTimeouts();
  const std::string url8 = WideToUtf8Std(url);
  const std::string noProxy = NoProxyList();
  CURL* curl = c->easyInit();
  CURLcode rc = CURLE_FAILED_INIT;
  long status = 0;
  if (curl) {
    SetCommonOptions(*c, curl, url8);
    c->easySetopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    c->easySetopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    c->easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs ? limits.connectMs : 1));
    c->easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.transferMs ? limits.transferMs : 1));
    c->easySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
    c->easySetopt(curl, CURLOPT_WRITEDATA, file);
    rc = c->easyPerform(curl);
    c->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    c->easyCleanup(curl);
  }
  result.status = static_cast<LONG>(status);
  // The data is forced to disk before the rename, so the target never gets its name ahead of its
  // content. The close is a separate statement because it must happen even when the flush failed.
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;

  if (rc == CURLE_OK) {
    // CURLOPT_FAILONERROR covers only statuses from 400 up; a 304, for instance, still ends with
    // CURLE_OK and must not replace the target.
    if (status < 200 || status > 299) {
      result.outcome = HttpOutcome::kHttpError;
    } else if (!flushed || !closed || std::rename(temp.c_str(), target.c_str()) != 0) {
      result.outcome = HttpOutcome::kFileError;
    } else {
      result.outcome = HttpOutcome::kOk;
      return result;
    }
  } else {
    result.outcome = OutcomeOf(rc);
  }
  // Every failure after the file was opened ends here; success returned above, when the temporary
  // name no longer existed.
  unlink(temp.c_str());
  return result;
}

HRESULT InetResultOf(const HttpResult& result) {
  switch (result.outcome) {
    case HttpOutcome::kOk:
      return S_OK;
    case HttpOutcome::kHttpError:
      return result.status == 404 ? INET_E_RESOURCE_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
    case HttpOutcome::kTimeout:
      return INET_E_CONNECTION_TIMEOUT;
    case HttpOutcome::kCannotConnect:
      return INET_E_CANNOT_CONNECT;
    case HttpOutcome::kBadUrl:
      return INET_E_UNKNOWN_PROTOCOL;
    default:
      return INET_E_DOWNLOAD_FAILURE;
  }
}

bool IsComInitializedOnThread() { return t_comInits > 0; }

}  // namespace qx

HRESULT URLDownloadToCacheFileW(IUnknown* caller, LPCWSTR url, LPWSTR fileName, DWORD cchFileName, DWORD reserved,
                                IBindStatusCallback* callback) {
  (void)caller;
  (void)reserved;
  (void)callback;
  if (!url || !*url || !fileName || cchFileName == 0) return E_INVALIDARG;
  const std::wstring text(url);
  wchar_t hash[17];
  std::swprintf(hash, 17, L"%016llx", static_cast<unsigned long long>(Fnv1a(qx::WideToUtf8Std(text))));
  // The hash covers the whole URL with its query, so two URLs that end in the same file name get
  // separate folders.
  const std::wstring folder = qx::SpecialFolderPath(CSIDL_LOCAL_APPDATA) + L"/INetCache/" + hash;
  std::error_code ec;
  std::filesystem::create_directories(qx::NativePath(folder), ec);
  if (ec) return INET_E_DOWNLOAD_FAILURE;
  const std::wstring path = folder + L"/" + CacheLeafName(text);

  const HRESULT hr = qx::InetResultOf(qx::HttpGetToFile(text, path));
  if (FAILED(hr)) return hr;
  // The terminator counts: a path of 259 characters fits a buffer of 260, one of 260 does not.
  if (path.size() + 1 > cchFileName) {
    unlink(qx::NativePath(path).c_str());
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  path.copy(fileName, path.size());
  fileName[path.size()] = L'\0';
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
  (void)reserved;
  // S_FALSE is a success code too, so a nested call also needs its CoUninitialize.
  return ++t_comInits == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // Surplus calls stop at zero; a negative count would make a later CoInitialize return S_FALSE on
  // a thread that is not initialised.
  if (t_comInits > 0) --t_comInits;
}
