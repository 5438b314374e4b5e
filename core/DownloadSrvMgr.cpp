/*
 * Takes download requests off the bus and answers them on it under a name ending in the request's
 * id. A request with a cache time is first looked up in the recent list; otherwise a clone of it
 * goes to a pool task, where DownloadWorker tries the client's download object, then the system's
 * cache function, records the file and posts the reply. A ReplyGuard shared by the task's copies
 * answers with a failure when the worker cannot. Bus handler and pool threads share the recent
 * list, so the functions that use it take its lock first.
 */
#include "core/DownloadSrvMgr.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/base/guid.h"
#include "platform/base/random.h"
#include "platform/base/sync.h"
#include "platform/services/configdb.h"
#include "platform/services/httpdownloader.h"
#include "platform/services/imcu.h"
#include "platform/win/winapi.h"
#include "platform/win/urlmon.h"

QX_DEFINE_LOGGER(g_log, L"CDownloadSrvMgr");

namespace {

constexpr wchar_t kNetPool[] = L"TaskPool.Net";
constexpr DWORD kGiveUp = 0xFFFFFFFF;
constexpr LONG kRequestTimeout = 408;
constexpr DWORD kCacheBufferChars = 260;
// Longer names (UTF-8 bytes) would not fit a file name on every file system.
constexpr size_t kMaxFileNameBytes = 200;

_COM_SMARTPTR_TYPEDEF(IHttpDownloader, __uuidof(IHttpDownloader));

// The list and its lock live for the whole process (never destroyed, so late workers find them).
struct RecentList {
  RecentList() { InitializeCriticalSection(&cs); }
  CRITICAL_SECTION cs;
  std::list<std::shared_ptr<DowloadData>> entries;
};
RecentList& Recent() {
  static RecentList* list = new RecentList;
  return *list;
}
[[maybe_unused]] const RecentList& g_recentAtLoad = Recent();

// Lock held.
std::shared_ptr<DowloadData> FindEntry(const CString& url) {
  // The result shares the entry with the list, so whoever changes it changes the recorded data and
  // must still hold the lock.
  for (const auto& e : Recent().entries) {
    if (e->strUrl.CompareNoCase(url) == 0) return e;
  }
  return nullptr;
}

// The signed-in user's id from the utility library; empty while nobody is signed in.
CString CurrentUserId() {
  CString user;
  if (FAILED(IMCU_GetCurrentUserID(user))) user.Empty();
  return user;
}

// A URL's query may carry a signature: only the part before it is logged.
CString LoggableUrl(const CString& url) {
  // The cut is at whichever mark comes first: "a.png?sig=1#x" is logged as "a.png?...".
  int cut = url.FindOneOf(L"?#");
  return cut < 0 ? url : url.Left(cut) + L"?...";
}

// Counting both separators as bad keeps a name taken from an id inside its folder: "..\x" becomes
// ".._x".
bool IsBadNameChar(wchar_t c) {
  return c < 0x20 || c == 0x7F || std::wcschr(L"\\/:*?\"<>|", c) != nullptr;
}

// Length greater than 0 means a usable download; anything else is deleted.
bool KeepIfNotEmpty(const CString& path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  bool usable = false;
  if (h != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER size{};
    usable = GetFileSizeEx(h, &size) && size.QuadPart > 0;
    CloseHandle(h);
  }
  // The handle must be closed by now: it did not share delete access, so deleting while it was
  // open would fail. A file that cannot be opened counts as unusable too.
  if (!usable) DeleteFileW(path);
  return usable;
}

// The folder of this download; empty without a current user or when it cannot be had.
CString TargetFolder(bool image) {
  CString user = CurrentUserId();
  if (user.IsEmpty()) return CString();
  try {
    CString dir = GetUserDir(user);
    if (!image) return dir;
    // Appended without a separator, so GetUserDir's result has to end with one, as it must for the
    // file name DownloadWorker adds.
    dir += kDownloadImageSubDir;
    dir += L"\\";
    int made = SHCreateDirectoryExW(nullptr, dir, nullptr);
    return made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS ? dir : CString();
  } catch (const _com_error&) {
    return CString();
  }
}

// The first attempt through the client's HTTP download object. status receives the HTTP status of
// a failed transfer.
bool DownloadWithClient(const CHttpDownloadReq& req, const CString& path, LONG* status) {
  IHttpDownloaderPtr http;
  HRESULT hr = ZqCreateInstance(GetCorePtr(), CLSID_HttpDownloader, nullptr, IID_IHttpDownloader, &http);
  if (FAILED(hr) || !http) return false;
  _bstr_t url(req.strUrl.GetString()), extra(L""), file(path.GetString());
  hr = http->DownloadToFile(url, extra, file, 0);
  // A transfer that succeeds but leaves an empty file returns with status still 0, so if the
  // fallback fails too, the reply carries kDownloadResultFailed.
  if (hr == S_OK) return KeepIfNotEmpty(path);
  http->GetStatusCode(status);
  // A time-out gets one second try; any other status goes straight to the caller's fallback. When
  // the second try fails as well, status stays 408.
  if (*status != kRequestTimeout) return false;
  hr = http->DownloadToFile(url, extra, file, 0);
  return SUCCEEDED(hr) && KeepIfNotEmpty(path);
}

// The system's download-to-cache function; the cache file's path on success.
bool DownloadToCache(const CHttpDownloadReq& req, CString* path) {
  wchar_t buffer[kCacheBufferChars] = {};
  HRESULT hr = URLDownloadToCacheFileW(nullptr, req.strUrl, buffer, kCacheBufferChars, 0, nullptr);
  // The file stays in the system's cache, so the path in the reply and in the recent list can lie
  // outside the user's folder.
  if (FAILED(hr) || !PathFileExistsW(buffer)) return false;
  *path = buffer;
  return KeepIfNotEmpty(*path);
}

// Answers a queued request exactly once: by the worker, or with a failure when the task is refused,
// gives up, or is dropped without running (the last copy of the task goes with the guard).
class ReplyGuard {
 public:
  explicit ReplyGuard(CHttpDownloadReqPtr request) : request_(std::move(request)) {}
  ~ReplyGuard() { Fail(); }
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;

  void Done() { done_.store(true); }
  void Fail() {
    // The exchange lets one caller through: after a refused post Fail sends the answer, and the
    // destructor's later call finds true and returns.
    if (done_.exchange(true) || !request_) return;
    try {
      SendDownloadReply(*request_, kDownloadResultFailed, CString());
    } catch (...) {
      // the bus is gone (process end): nobody is left to answer
    }
  }

 private:
  CHttpDownloadReqPtr request_;
  std::atomic<bool> done_{false};
};

}  // namespace

// ---- the service object ---------------------------------------------------------------------------

HRESULT CDownloadSrvMgr::InvokeZqMsg(BSTR bstrMsg, IUnknown* pParam, IUnknown* pSender, VARIANT_BOOL* pbFiltered) {
  if (!bstrMsg) return STG_E_INVALIDPARAMETER;
  if (std::wcscmp(bstrMsg, kHttpDownloadReqMsg) != 0) return E_FAIL;
  return OnHttpDownload(_bstr_t(bstrMsg), IUnknownPtr(pParam), IUnknownPtr(pSender), pbFiltered);
}

HRESULT CDownloadSrvMgr::OnHttpDownload(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender,
                                        VARIANT_BOOL* pbFiltered) {
  (void)msg;
  (void)sender;
  (void)pbFiltered;
  try {
    CHttpDownloadReqPtr req(param.GetInterfacePtr());
    if (!req) {
      LogWrite(g_log, 1, L"CDownloadSrvMgr::OnHttpDownload no download request");
      return S_OK;
    }
    CString cached;
    // The list holds paths, not files: a recorded file may have been deleted since. The request
    // then falls through to a new download, and a successful one refreshes the entry.
    if (req->nCacheSeconds > 0 && FindRecentDownload(req->strUrl, req->nCacheSeconds, &cached) &&
        FileExistsNotDirectory(cached)) {
      SendDownloadReply(*req, 0, cached);
      return S_OK;
    }
    LogWrite(g_log, 1, L"CDownloadSrvMgr::OnHttpDownload url:%s", LoggableUrl(req->strUrl).GetString());
    // The worker gets its own copy: the requester may change its record meanwhile.
    CHttpDownloadReqPtr copy(req->Clone());
    auto guard = std::make_shared<ReplyGuard>(copy);
    TaskFunction task = [copy, guard] {
      // 0 means the worker has posted its own reply, be it success or failure; any other result
      // means it gave up, so the guard answers.
      if (DownloadWorker(copy) == 0) guard->Done();
      else guard->Fail();
    };
    if (!PostUserTaskToPool(task, kNetPool, TaskPriority_Normal, false, L"")) {
      LogWrite(g_log, 1, L"CDownloadSrvMgr::OnHttpDownload not queued:%s", req->strId.GetString());
      guard->Fail();
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CDownloadSrvMgr::OnHttpDownload error:0x%08lx", static_cast<ULONG>(e.Error()));
  }
  return S_OK;
}

HRESULT CreateDownloadSrvMgrObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CDownloadSrvMgr>(outer, riid, ppv);
}

// ---- the worker -------------------------------------------------------------------------------------

DWORD DownloadWorker(const CHttpDownloadReqPtr& request) {
  if (!request) return kGiveUp;
  // S_FALSE, for a thread already initialised, passes as success and still needs its
  // CoUninitialize. A thread set up for another apartment model fails here, and the guard then
  // answers.
  if (FAILED(CoInitialize(nullptr))) return kGiveUp;
  const CHttpDownloadReq& req = *request;
  try {
    bool image = false;
    const CString name = DownloadFileNameForId(req.strId, &image);
    const CString folder = TargetFolder(image);
    LONG status = 0;
    CString path;
    bool ok = false;
    // Without a folder the client attempt is skipped and status stays 0; the cache function needs
    // no user folder, so the download can still succeed.
    if (!folder.IsEmpty()) {
      path = folder + name;
      ok = DownloadWithClient(req, path, &status);
    }
    if (!ok) ok = DownloadToCache(req, &path);

    if (!ok) {
      // The status is that of the client attempt, although the cache attempt failed last: a 404
      // followed by a failed fallback is reported as 404.
      SendDownloadReply(req, status != 0 ? status : kDownloadResultFailed, CString());
    } else if (PathFileExistsW(path)) {
      // Recorded first, so whoever acts on the reply finds the list up to date.
      if (req.nCacheSeconds > 0) RememberDownload(req.strUrl, path);
      SendDownloadReply(req, 0, path);
    } else {
      SendDownloadReply(req, kDownloadResultFileGone, CString());
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CDownloadSrvMgr::DownloadWorker error:0x%08lx", static_cast<ULONG>(e.Error()));
    CoUninitialize();
    return kGiveUp;
  }
  // The COM pointers of the download and the reply are locals of the called functions, so they are
  // released before COM is closed on this thread.
  CoUninitialize();
  return 0;
}

void SendDownloadReply(const CHttpDownloadReq& request, INT32 result, const CString& path) {
  CHttpDownloadRspPtr rsp(CHttpDownloadRsp::Create());
  rsp->strId = request.strId;
  rsp->strTag = request.strTag;
  rsp->nResult = result;
  rsp->strUrl = request.strUrl;
  rsp->strFilePath = path;
  rsp->nTag = request.nTag;
  CString name = CString(kHttpDownloadRspPrefix) + request.strId;
  PostOnDefaultBus(_bstr_t(name.GetString()), rsp.GetInterfacePtr());
}

CString DownloadFileNameForId(const CString& id, bool* isImage) {
  if (isImage) *isImage = false;
  int at = id.Find(kLinkToImageMark);
  if (at >= 0) {
    // For "9LinkToImage.a:b.png" the mark is found at 1 and is 12 characters long, so the name
    // starts at 13 and ends up as "a_b.png".
    CString name = id.Mid(at + static_cast<int>(std::wcslen(kLinkToImageMark)));
    for (int i = 0; i < name.GetLength(); ++i) {
      if (IsBadNameChar(name[i])) name.SetAt(i, L'_');
    }
    // An empty name also gives npos, so it falls back together with names of dots and spaces, such
    // as ".." for the parent folder.
    bool onlyDots = name.str().find_first_not_of(L". ") == std::wstring::npos;
    // Bytes are counted, not characters: 67 characters of 3 bytes each make 201 and fall back to a
    // generated name.
    if (!onlyDots && qx::WideToUtf8Std(name.str()).size() <= kMaxFileNameBytes) {
      if (isImage) *isImage = true;
      return name;
    }
  }
  CString hex;
  MakeGuidHexString(hex);
  return hex + L".tmp";
}

// ---- the recent-download list -------------------------------------------------------------------

bool FindRecentDownload(const CString& url, UINT32 cacheSeconds, CString* path) {
  CAutoLock lock(Recent().cs);
  std::shared_ptr<DowloadData> entry = FindEntry(url);
  if (!entry) return false;
  // The recorded time is cut to whole seconds but the current one is not, so an entry can look
  // almost a second too old: recorded at 10.9 as 10, it has age 5.2 at 15.2 and misses a limit of
  // 5. When the tick count wraps, the difference turns negative; fabs makes it large, so an old
  // entry does not pass as fresh under ordinary limits.
  double age = std::fabs(GetTickCount() / 1000.0 - static_cast<double>(entry->dwTime));
  if (!(static_cast<double>(cacheSeconds) > age)) return false;
  *path = entry->strFilePath;
  return true;
}

void RememberDownload(const CString& url, const CString& path) {
  CAutoLock lock(Recent().cs);
  std::shared_ptr<DowloadData> entry = FindEntry(url);
  if (!entry) {
    entry = std::make_shared<DowloadData>();
    entry->strUrl = url;
    Recent().entries.push_back(entry);
    // The new entry is at the back, so the 51st URL pushes out the one at the front and not
    // itself. As refreshing does not move an entry, a URL fetched again a moment ago can be the
    // next to go.
    if (Recent().entries.size() > kMaxRecentDownloads) Recent().entries.pop_front();
  }
  entry->strFilePath = path;
  entry->dwTime = GetTickCount() / 1000;
}

std::vector<DowloadData> GetRecentDownloadsForTesting() {
  CAutoLock lock(Recent().cs);
  std::vector<DowloadData> out;
  for (const auto& e : Recent().entries) out.push_back(*e);
  return out;
}

void ResetRecentDownloadsForTesting() {
  CAutoLock lock(Recent().cs);
  Recent().entries.clear();
}

// ---- shared helpers -------------------------------------------------------------------------

void MakeDownloadTempName(CString& name) {
  GUID guid{};
  if (SUCCEEDED(CoCreateGuid(&guid))) {
    wchar_t text[50] = {};
    StringFromGUID2(guid, text, 50);
    name = text;
    return;
  }
  qx::CrtSrand(static_cast<unsigned>(_time64(nullptr)));
  unsigned bytes[16];
  for (unsigned& b : bytes) b = static_cast<unsigned>(qx::CrtRand()) & 0xFF;
  const int groups[] = {4, 2, 2, 2, 6};
  CString out = L"{";
  int k = 0;
  for (int g = 0; g < 5; ++g) {
    if (g) out += L"-";
    for (int i = 0; i < groups[g]; ++i) out += qx::Format(L"%00X", bytes[k++]).c_str();
  }
  out += L"}";
  name = out;
}

// From a system GUID's 38 characters the 2 braces and 4 dashes go, which leaves 32 hex digits.
void MakeGuidHexString(CString& hex) {
  CString name;
  MakeDownloadTempName(name);
  name.Remove(L'{');
  name.Remove(L'}');
  name.Remove(L'-');
  hex = name;
}

CString RemoveTrailingSlash(const CString& path) {
  int n = path.GetLength();
  if (n > 0 && (path[n - 1] == L'\\' || path[n - 1] == L'/')) return path.Left(n - 1);
  return path;
}

bool FileExistsNotDirectory(const CString& path) {
  CString p = RemoveTrailingSlash(path);
  if (!PathFileExistsW(p)) return false;
  DWORD attrs = GetFileAttributesW(p);
  // The file can vanish between the two calls, so a failure of the attribute call is checked for
  // as well.
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
