// The client's file-transfer, folder-transfer and offline-file services. Sessions are made by the
// network side (AddSimTransferSession) and found by their ids; the offline-file service takes a
// parameter when it carries a "contactid" and records what its receive sessions are given.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct ITransferSession : IUnknown {
  virtual HRESULT GetFirstPartyId(BSTR* id) = 0;   // 3
  virtual HRESULT GetSecondPartyId(BSTR* id) = 0;  // 4
};
QX_DEFINE_IID(ITransferSession, "6B0F2C61-3C7E-4E57-9E0C-2A1D3F6B7C11");

struct IFileTransferService : IUnknown {
  virtual HRESULT FindSession(BSTR sessionId, ITransferSession** session) = 0;
};
QX_DEFINE_IID(IFileTransferService, "4475F116-CEFE-41E2-8484-9D841F7189F6");
struct FileTransferService;
QX_DEFINE_IID(FileTransferService, "01D4AE15-922F-4A26-92A8-CB68750D1BBA");

struct IFolderTransferService : IUnknown {
  virtual HRESULT FindSession(BSTR sessionId, ITransferSession** session) = 0;
};
QX_DEFINE_IID(IFolderTransferService, "C9C93662-2644-4C6E-A809-6ECEF8E78424");
struct FolderTransferService;
QX_DEFINE_IID(FolderTransferService, "A5CBE173-9C40-4229-AFDC-434FDC3789FA");

struct IOfflineFileSession : IUnknown {
  virtual HRESULT GetSessionId(BSTR* id) = 0;
  virtual HRESULT SetFileData(LONG type, BSTR name, BSTR downUrl, BSTR ext, BSTR md5, ULONG size) = 0;
  virtual HRESULT SetExpire(ULONGLONG expire) = 0;
};
QX_DEFINE_IID(IOfflineFileSession, "0D8E5B72-61A4-4F0B-8C3E-7E2B9A4C5D21");

struct IOfflineFileService : IUnknown {
  virtual HRESULT CanHandle(IUnknown* param, VARIANT_BOOL* takes) = 0;
  virtual HRESULT CreateRecvSession(BSTR contactId, IOfflineFileSession** session) = 0;
};
QX_DEFINE_IID(IOfflineFileService, "922EF16A-1782-41BB-89D1-740E852F416F");
struct OfflineFileService;
QX_DEFINE_IID(OfflineFileService, "CE4D61D1-D7E1-4741-BA4D-0DDE5AAF1A2C");

namespace qx::services {
// ops: "Offline.CanHandle", "Offline.CreateRecvSession" {contact} {}, "Offline.SetFileData"
// {session, name, url, ext, md5} {type, size}, "Offline.SetExpire" {session} {low 31 bits}.
std::vector<ServiceCall> GetTransferCalls();
void SetOfflineFileTakes(bool takes);  // default true
}  // namespace qx::services
