// The HTTP download service: "im.service.http.download.req" (a CHttpDownloadReq) is fetched on the
// pool "TaskPool.Net" into the current user's folder and answered on the default bus with
// "im.service.http.download.rsp." + the request id (a CHttpDownloadRsp, posted, flag 1).
//
// Reply results: 0 with the file's path; otherwise strFilePath is empty and nResult is the HTTP
// status of the failed first attempt (a time-out counts as 408), kDownloadResultFileGone when the
// file vanished before the reply, or kDownloadResultFailed when no status is known (no connection,
// an empty answer) or the work never ran (no user logged in, dropped before a logout). Every
// request that names an id gets exactly one reply.
//
// A recent-download list (process-wide, at most 50 URLs) answers a request with nCacheSeconds > 0
// at once with a file fetched less than that many seconds ago (the tick clock, whole seconds).
#pragma once
#include <vector>

#include "core/BusMsgHandler.h"
#include "idl/IDownloadSrvMgr.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/qxparams_http.h"

inline constexpr wchar_t kHttpDownloadReqMsg[] = L"im.service.http.download.req";
inline constexpr wchar_t kHttpDownloadRspPrefix[] = L"im.service.http.download.rsp.";
// Ids containing this name their file: the text after it, reduced to a safe file name in the
// user's image folder.
inline constexpr wchar_t kLinkToImageMark[] = L"LinkToImage.";
// The user's image folder: this sub-folder of the user's data directory.
inline constexpr wchar_t kDownloadImageSubDir[] = L"image";

inline constexpr INT32 kDownloadResultFailed = -1;
inline constexpr INT32 kDownloadResultFileGone = 12;
inline constexpr size_t kMaxRecentDownloads = 50;

inline const CLSID kDownloadSrvMgrClassId = CLSID_DownloadSrvMgr;

class CDownloadSrvMgr : public CBusMsgHandler<CDownloadSrvMgr, 0>,
                        public ISupportErrorInfoImpl<IDownloadSrvMgr>,
                        public IDownloadSrvMgr,
                        public CComCoClass<CDownloadSrvMgr, &kDownloadSrvMgrClassId> {
 public:
  BEGIN_COM_MAP(CDownloadSrvMgr)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IDownloadSrvMgr)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  // IDispathZqMsg: STG_E_INVALIDPARAMETER for a null name, E_FAIL for any name but the request's;
  // the filtered flag is never written.
  HRESULT InvokeZqMsg(BSTR bstrMsg, IUnknown* pParam, IUnknown* pSender, VARIANT_BOOL* pbFiltered) override;

  // Answers from the recent-download list or queues the download; always S_OK. A parameter that
  // is no download request queues nothing.
  HRESULT OnHttpDownload(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
};

// The class factory's creation function of DownloadSrvMgr (plain or aggregated).
HRESULT CreateDownloadSrvMgrObject(IUnknown* outer, REFIID riid, void** ppv);

// The pool task's body: downloads and replies. 0xFFFFFFFF (and no reply) for a null request or when
// COM cannot be initialised on the thread; 0 after a reply.
DWORD DownloadWorker(const CHttpDownloadReqPtr& request);
// Posts the reply of the request with that result and path.
void SendDownloadReply(const CHttpDownloadReq& request, INT32 result, const CString& path);

// The file name a download of that id is written under: for an id containing "LinkToImage." the
// text after its first occurrence, with separators, ":" and the other characters a file name cannot
// hold replaced by "_" (a name of dots only, an empty or an over-long one falls back); otherwise
// MakeGuidHexString + ".tmp". isImage tells which folder it belongs to.
CString DownloadFileNameForId(const CString& id, bool* isImage = nullptr);

// ---- the recent-download list -----------------------------------------------------------------

struct DowloadData {
  CString strUrl;       // compared ignoring case
  CString strFilePath;
  DWORD dwTime = 0;     // GetTickCount() / 1000
};
// The path recorded for the URL when it is younger than cacheSeconds; false otherwise.
bool FindRecentDownload(const CString& url, UINT32 cacheSeconds, CString* path);
// Records (or refreshes, keeping its place) the URL's file; the oldest recorded goes past 50.
void RememberDownload(const CString& url, const CString& path);
// Tests: the list, oldest first, and emptying it.
std::vector<DowloadData> GetRecentDownloadsForTesting();
void ResetRecentDownloadsForTesting();

// ---- shared helpers -------------------------------------------------------------------------

// A new GUID in braces, upper-case ("{8-4-4-4-12}").
void MakeDownloadTempName(CString& name);
// The same without "{", "}" and "-".
void MakeGuidHexString(CString& hex);
// Without one final "\" or "/".
CString RemoveTrailingSlash(const CString& path);
bool FileExistsNotDirectory(const CString& path);
