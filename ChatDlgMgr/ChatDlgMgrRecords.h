// The records the chat dialog manager exchanges with the network-side modules, the chat dialog
// objects and its own stores, each as a parameter tree (one child of the root per field, named
// after the field). Field names are the keys the other modules write, spelling included
// ("VevityQuestion", "MobileRegisted", "offfileDownUrl"). The contact-result records and
// MsgPromptItem (and the recovery records) are the shared ones of core/XParamRecords.h.
#pragma once
#include <map>
#include <vector>

#include "core/XParamHelpers.h"
#include "core/XParamRecords.h"

struct ChatDlgCreateParam {
  CString strContactID;
  CString gid;
  CString url1;
  CString url2;
  int bSplitDlg = 0;  // 0: GetChatDialog waits for a stranger's verification info
  int left = 0, top = 0, right = 0, bottom = 0;
  CString strFromSite;
  int iTabID = -1;  // -1: no tab to select
  CString itemsID;
  CString self;
  int active = 1;
  int recovery_unread = 0;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct SendFileDlgParam {
  CString m_strPathFile;
  int m_bShowSelectSendType = 0;
  CString m_strContactID;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct ContactStatusParam {
  CString strUID;
  LONG NewStatus = 0;
  LONG OldStatus = 0;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct StatusSubscribeResult {
  std::vector<ContactStatusParam> StatusList;
  LONG lResult = 0;
  void Serialize(const XParamNodeReader& r);
};

struct PictureTransmissionEvent {
  CString session_id;
  int event_id = 0;
  CString peer_contact_id;
  CString full_file_path;
  CString image_id;
  int transmission_direction = 0;
  CString strFailedDesc;
  void Serialize(const XParamNodeReader& r);
};

// The root node and the root-level nodes of its name that follow it, one result each.
struct ContactAddedResultList {
  std::vector<ContactAddedResult> items;
  void Serialize(const XParamNodeReader& r);
};

struct ContactSessionParam {
  CString strContactID;
  CString strSessionID;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct FocusTalkMsg {
  CString uid_;
  CString content_;
  LONGLONG time_ = 0;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct UserVerifyInfo {
  CString UID;
  LONG lResult = 0;
  LONG VerifyFlag = 0;
  CString VevityQuestion;
  CString BindingID;
  CString DispName;
  void Serialize(const XParamNodeReader& r);
};

struct ShellSendMsgParam {
  CString uid, touid, gid, url1, url2, fenliu, siteid, portalid, tabid, itemsid;
  CString self = L"0";
  void Serialize(const XParamNodeReader& r);
};

struct ShellSendFileParam {
  CString target_id, file, source_id;
  void Serialize(const XParamNodeReader& r);
};

struct ShellReportMsgParam {
  CString uid, cid, mid;
  void Serialize(const XParamNodeReader& r);
};

struct ShellViewHistoryParam {
  CString uid, cid;
  void Serialize(const XParamNodeReader& r);
};

struct ActiveChatAdapterParam {
  CString id_;
  void Serialize(const XParamNodeReader& r);
};

struct OfflineFileInfo {
  CString FileNameEncode;
  CString sessionId;
  CString uid;
  CString contactid;
  int type = 0;
  CString offFileFullPath;
  CString offFilePath;
  CString offfileDownUrl;
  CString offFileName;
  CString offFileExt;
  CString offFileMd5;
  ULONG offFileSize = 0;
  CString realFileName;
  ULONGLONG offFileExpire = 0;
  BYTE servertype = 0;
  void Serialize(const XParamNodeReader& r);
};

struct ContactTpMobileInfo {
  LONG TPFlag = 0;
  int MobileRegisted = 0;
  int MobileOnline = 0;
  CString MobileNo;
  int OfflineToMobile = 0;
  int Gentleman = 0;
  int Favorite_last_up = 0;
  int TraderFlag = 0;
  void Serialize(const XParamNodeReader& r);
};

// An id given twice keeps its first entry; an entry without "id" is kept under the empty id.
struct ContactTpMobileInfoMap {
  int validateflag = 0;
  std::map<CString, ContactTpMobileInfo> mapContactTpMobileInfos;
  void Serialize(const XParamNodeReader& r);
};

struct MultiSelContactsParam {
  std::vector<CString> m_ids;
  CString m_suffixId;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct MergeOptionParam {
  LONG nOption_ = 0;
  void Serialize(const XParamNodeReader& r);
};

// A record read from a bus parameter or a method argument: E_POINTER for a null parameter, else
// the HRESULT of asking it for its tree and of reading the record.
template <class T>
HRESULT ReadRecordFromParam(IUnknown* param, T& record) {
  if (!param) return E_POINTER;
  IXParamPtr tree;
  HRESULT hr = param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree));
  if (FAILED(hr)) return hr;
  if (!tree) return E_NOINTERFACE;
  return ZqXParamToClass(tree.GetInterfacePtr(), record);
}

// A record as a new tree; a failure raises zq::ComErrEx.
template <class T>
IXParamPtr MakeRecordXParam(const T& record) {
  IXParamPtr tree;
  ThrowIfFailed(ZqXParamFromClass(&tree, record));
  return tree;
}
IXParamPtr MakeMsgPromptXParam(const MsgPromptItem& item);
// A tree whose root holds the tab number.
IXParamPtr MakeEServiceLeftTabXParam(LONG tab);
// The chat-open parameter of a contact with every other field at its default.
IXParamPtr MakeChatDlgCreateXParam(const CString& contactId, int active = 1);
// The user's send-message shortcut key: the "SendIMShortcutKey" option, read into cache the first
// time (cache -1), 1 when it cannot be read. Both chat dialog managers keep their own cache.
LONG CachedSendIMShortcutKey(LONG& cache);
