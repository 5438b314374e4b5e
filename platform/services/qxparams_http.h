// The parameter library's download records: reference-counted objects with plain fields, passed
// as bus parameters and read through their smart pointers (a CHttpDownloadReqPtr made from a bus
// parameter is null when the parameter is no such record).
//
// The fields are not synchronised: a record handed to another thread is a copy (Clone).
#pragma once
#include <atomic>

#include "platform/base/cstring.h"
#include "platform/com/comip.h"
#include "platform/com/unknwn.h"

class CHttpDownloadReq;
class CHttpDownloadRsp;
QX_DEFINE_IID(CHttpDownloadReq, "BB9AD769-3547-4926-BDB9-3F91065E539B");
QX_DEFINE_IID(CHttpDownloadRsp, "931AAE95-491C-4B6D-BEED-4FFED9B6D563");

namespace qx::services {
// IUnknown and the record's own id; deletes itself on the last Release.
template <class Self>
class ParamRecord : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != __uuidof(Self)) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete static_cast<Self*>(this);
    return n;
  }

 protected:
  ParamRecord() = default;
  ~ParamRecord() = default;

 private:
  std::atomic<ULONG> refs_{0};
};
}  // namespace qx::services

// A download request ("im.service.http.download.req").
class CHttpDownloadReq final : public qx::services::ParamRecord<CHttpDownloadReq> {
 public:
  CString strId;     // the reply is "im.service.http.download.rsp." + strId
  CString strTag;    // the requester's text (the link-to-image requests' variable id), returned as is
  CString strUrl;
  INT32 nTag = 0;    // the requester's number (the link-to-image requests' kind), returned as is
  BYTE bRetry = 0;   // the requester's retry mark; the download service does not read it
  UINT32 nCacheSeconds = 0;  // age up to which an earlier download of the URL may answer; 0: never

  // A new, empty record (no reference taken: hand it to a smart pointer).
  static CHttpDownloadReq* Create() { return new CHttpDownloadReq; }
  CHttpDownloadReq* Clone() const { return new CHttpDownloadReq(*this); }

 private:
  friend class qx::services::ParamRecord<CHttpDownloadReq>;
  CHttpDownloadReq() = default;
  CHttpDownloadReq(const CHttpDownloadReq& o)
      : ParamRecord(), strId(o.strId), strTag(o.strTag), strUrl(o.strUrl), nTag(o.nTag), bRetry(o.bRetry),
        nCacheSeconds(o.nCacheSeconds) {}
  ~CHttpDownloadReq() = default;
};

// A download reply ("im.service.http.download.rsp." + the request id).
class CHttpDownloadRsp final : public qx::services::ParamRecord<CHttpDownloadRsp> {
 public:
  CString strId;
  CString strTag;
  INT32 nResult = 0;  // 0 with strFilePath set: downloaded
  CString strUrl;
  CString strFilePath;
  INT32 nTag = 0;

  static CHttpDownloadRsp* Create() { return new CHttpDownloadRsp; }

 private:
  friend class qx::services::ParamRecord<CHttpDownloadRsp>;
  CHttpDownloadRsp() = default;
  ~CHttpDownloadRsp() = default;
};

_COM_SMARTPTR_TYPEDEF(CHttpDownloadReq, __uuidof(CHttpDownloadReq));
_COM_SMARTPTR_TYPEDEF(CHttpDownloadRsp, __uuidof(CHttpDownloadRsp));
