// The HTTP download service: takes "im.service.http.download.req" with a CHttpDownloadReq and
// answers with "im.service.http.download.rsp." + the request id, carrying a CHttpDownloadRsp.
#pragma once
#include "idl/IDispathZqMsg.h"
#include "platform/com/comip.h"

struct IDownloadSrvMgr : IDispathZqMsg {};
QX_DEFINE_IID(IDownloadSrvMgr, "7C0B8791-4B19-4078-BA52-47C20F33F588");
#define IID_IDownloadSrvMgr __uuidof(IDownloadSrvMgr)
_COM_SMARTPTR_TYPEDEF(IDownloadSrvMgr, __uuidof(IDownloadSrvMgr));

struct DownloadSrvMgr;
QX_DEFINE_IID(DownloadSrvMgr, "A906C18F-C750-40B9-BF10-C1A0C9A9FEDE");
#define CLSID_DownloadSrvMgr __uuidof(DownloadSrvMgr)
