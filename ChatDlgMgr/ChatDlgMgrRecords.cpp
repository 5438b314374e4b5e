/*
 * Converts the chat dialog records to and from parameter trees, one named field at a time, and
 * builds the ready-made trees that other code passes along. A writing Serialize puts members under
 * literal keys and its reading counterpart looks up the same keys, so the two must change
 * together. Several records have only the reading half here, because this code just receives them.
 * The Make functions fill a record or a bare value and return the finished tree. The last function
 * is separate: it reads one option through a cache owned by its caller.
 */
#include "ChatDlgMgr/ChatDlgMgrRecords.h"

#include "core/Options.h"

// Each key must match the reader below in spelling and in kind. A field added here but not there
// is written and then ignored on the way back.
void ChatDlgCreateParam::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"strContactID", &strContactID});
  WriteStringField(w, {L"gid", &gid});
  WriteStringField(w, {L"url1", &url1});
  WriteStringField(w, {L"url2", &url2});
  WriteIntField(w, {L"bSplitDlg", &bSplitDlg});
  WriteIntField(w, {L"left", &left});
  WriteIntField(w, {L"top", &top});
  WriteIntField(w, {L"right", &right});
  WriteIntField(w, {L"bottom", &bottom});
  WriteStringField(w, {L"strFromSite", &strFromSite});
  WriteIntField(w, {L"iTabID", &iTabID});
  WriteStringField(w, {L"itemsID", &itemsID});
  WriteStringField(w, {L"self", &self});
  WriteIntField(w, {L"active", &active});
  WriteIntField(w, {L"recovery_unread", &recovery_unread});
}
// Counterpart of the writer above, with the same fifteen keys. iTabID is read as an integer,
// whereas itemsID next to it is a string.
void ChatDlgCreateParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"strContactID", &strContactID});
  ReadStringField(r, {L"gid", &gid});
  ReadStringField(r, {L"url1", &url1});
  ReadStringField(r, {L"url2", &url2});
  ReadIntField(r, {L"bSplitDlg", &bSplitDlg});
  ReadIntField(r, {L"left", &left});
  ReadIntField(r, {L"top", &top});
  ReadIntField(r, {L"right", &right});
  ReadIntField(r, {L"bottom", &bottom});
  ReadStringField(r, {L"strFromSite", &strFromSite});
  ReadIntField(r, {L"iTabID", &iTabID});
  ReadStringField(r, {L"itemsID", &itemsID});
  ReadStringField(r, {L"self", &self});
  ReadIntField(r, {L"active", &active});
  ReadIntField(r, {L"recovery_unread", &recovery_unread});
}

void SendFileDlgParam::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"m_strPathFile", &m_strPathFile});
  WriteIntField(w, {L"m_bShowSelectSendType", &m_bShowSelectSendType});
  WriteStringField(w, {L"m_strContactID", &m_strContactID});
}
void SendFileDlgParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"m_strPathFile", &m_strPathFile});
  ReadIntField(r, {L"m_bShowSelectSendType", &m_bShowSelectSendType});
  ReadStringField(r, {L"m_strContactID", &m_strContactID});
}

// Also the element type of StatusList in StatusSubscribeResult, so a changed key here affects that
// list as well as single status records.
void ContactStatusParam::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"strUID", &strUID});
  WriteLongField(w, {L"NewStatus", &NewStatus});
  WriteLongField(w, {L"OldStatus", &OldStatus});
}
void ContactStatusParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"strUID", &strUID});
  ReadLongField(r, {L"NewStatus", &NewStatus});
  ReadLongField(r, {L"OldStatus", &OldStatus});
}

void StatusSubscribeResult::Serialize(const XParamNodeReader& r) {
  // Cleared first so that reading into a used record cannot leave entries of the earlier result
  // behind.
  StatusList.clear();
  ReadXParamField(r, XParamField<std::vector<ContactStatusParam>>(L"StatusList", &StatusList));
  ReadLongField(r, {L"lResult", &lResult});
}

void PictureTransmissionEvent::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"session_id", &session_id});
  ReadIntField(r, {L"event_id", &event_id});
  ReadStringField(r, {L"peer_contact_id", &peer_contact_id});
  ReadStringField(r, {L"full_file_path", &full_file_path});
  ReadStringField(r, {L"image_id", &image_id});
  ReadIntField(r, {L"transmission_direction", &transmission_direction});
  ReadStringField(r, {L"strFailedDesc", &strFailedDesc});
}

// The record has no field names of its own: the list is read straight from the given node, not
// from a named child. Wrapping it in a key would change the format.
void ContactAddedResultList::Serialize(const XParamNodeReader& r) { XParamReadValue(r, items); }

void ContactSessionParam::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"strContactID", &strContactID});
  WriteStringField(w, {L"strSessionID", &strSessionID});
}
void ContactSessionParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"strContactID", &strContactID});
  ReadStringField(r, {L"strSessionID", &strSessionID});
}

void FocusTalkMsg::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"uid_", &uid_});
  WriteStringField(w, {L"content_", &content_});
  WriteInt64Field(w, {L"time_", &time_});
}
// OnRecvFocusTalk fills its record through this reader and drops the message if reading fails.
// time_ is not used there directly, but travels with the record when that is queued.
void FocusTalkMsg::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"uid_", &uid_});
  ReadStringField(r, {L"content_", &content_});
  ReadInt64Field(r, {L"time_", &time_});
}

void UserVerifyInfo::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"UID", &UID});
  ReadLongField(r, {L"lResult", &lResult});
  ReadLongField(r, {L"VerifyFlag", &VerifyFlag});
  // The key is matched as spelled here, so it can be renamed only together with whatever writes
  // it.
  ReadStringField(r, {L"VevityQuestion", &VevityQuestion});
  ReadStringField(r, {L"BindingID", &BindingID});
  ReadStringField(r, {L"DispName", &DispName});
}

// Everything arrives as a string, tabid included, while ChatDlgCreateParam holds iTabID as an
// integer. The keys differ as well, such as itemsid here and itemsID there, so one record's tree
// cannot simply be read as the other.
void ShellSendMsgParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"uid", &uid});
  ReadStringField(r, {L"touid", &touid});
  ReadStringField(r, {L"gid", &gid});
  ReadStringField(r, {L"url1", &url1});
  ReadStringField(r, {L"url2", &url2});
  ReadStringField(r, {L"fenliu", &fenliu});
  ReadStringField(r, {L"siteid", &siteid});
  ReadStringField(r, {L"portalid", &portalid});
  ReadStringField(r, {L"tabid", &tabid});
  ReadStringField(r, {L"itemsid", &itemsid});
  ReadStringField(r, {L"self", &self});
}

void ShellSendFileParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"target_id", &target_id});
  ReadStringField(r, {L"file", &file});
  ReadStringField(r, {L"source_id", &source_id});
}

void ShellReportMsgParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"uid", &uid});
  ReadStringField(r, {L"cid", &cid});
  ReadStringField(r, {L"mid", &mid});
}

void ShellViewHistoryParam::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"uid", &uid});
  ReadStringField(r, {L"cid", &cid});
}

void ActiveChatAdapterParam::Serialize(const XParamNodeReader& r) { ReadStringField(r, {L"id_", &id_}); }

// The readers differ in width and must fit the members. The size is an unsigned long, which on
// Windows has 32 bits and ends at 4,294,967,295 bytes, while offFileExpire has 64 bits and
// servertype is a single byte.
void OfflineFileInfo::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"FileNameEncode", &FileNameEncode});
  ReadStringField(r, {L"sessionId", &sessionId});
  ReadStringField(r, {L"uid", &uid});
  ReadStringField(r, {L"contactid", &contactid});
  ReadIntField(r, {L"type", &type});
  ReadStringField(r, {L"offFileFullPath", &offFileFullPath});
  ReadStringField(r, {L"offFilePath", &offFilePath});
  ReadStringField(r, {L"offfileDownUrl", &offfileDownUrl});
  ReadStringField(r, {L"offFileName", &offFileName});
  ReadStringField(r, {L"offFileExt", &offFileExt});
  ReadStringField(r, {L"offFileMd5", &offFileMd5});
  ReadULongField(r, {L"offFileSize", &offFileSize});
  ReadStringField(r, {L"realFileName", &realFileName});
  ReadUInt64Field(r, {L"offFileExpire", &offFileExpire});
  ReadByteField(r, {L"servertype", &servertype});
}

void ContactTpMobileInfo::Serialize(const XParamNodeReader& r) {
  ReadLongField(r, {L"TPFlag", &TPFlag});
  ReadIntField(r, {L"MobileRegisted", &MobileRegisted});
  ReadIntField(r, {L"MobileOnline", &MobileOnline});
  ReadStringField(r, {L"MobileNo", &MobileNo});
  ReadIntField(r, {L"OfflineToMobile", &OfflineToMobile});
  ReadIntField(r, {L"Gentleman", &Gentleman});
  ReadIntField(r, {L"Favorite_last_up", &Favorite_last_up});
  ReadIntField(r, {L"TraderFlag", &TraderFlag});
}

void ContactTpMobileInfoMap::Serialize(const XParamNodeReader& r) {
  ReadIntField(r, {L"validateflag", &validateflag});
  // The map sits in its own child node, which is looked up here and handed to the map reader,
  // unlike the vector fields in this code that go through XParamField.
  ReadFirstWinsMap(r.FindChild(L"mapContactTpMobileInfos"), mapContactTpMobileInfos, false);
}

void MultiSelContactsParam::Serialize(XParamNodeWriter& w) const {
  WriteStringListField(w, {L"m_ids", &m_ids});
  WriteStringField(w, {L"m_suffixId", &m_suffixId});
}
void MultiSelContactsParam::Serialize(const XParamNodeReader& r) {
  // As with StatusList, old ids are removed first, so a reused record holds only the ids of the
  // tree being read.
  m_ids.clear();
  ReadXParamField(r, XParamField<std::vector<CString>>(L"m_ids", &m_ids));
  ReadStringField(r, {L"m_suffixId", &m_suffixId});
}

void MergeOptionParam::Serialize(const XParamNodeReader& r) { ReadLongField(r, {L"nOption_", &nOption_}); }

IXParamPtr MakeMsgPromptXParam(const MsgPromptItem& item) { return MakeRecordXParam(item); }

// The tab number becomes the value of the tree itself, without a field name, so a receiver must
// read it as a plain integer. A failed conversion raises instead of returning an empty pointer.
IXParamPtr MakeEServiceLeftTabXParam(LONG tab) {
  IXParamPtr tree;
  ThrowIfFailed(ZqXParamFromClass(&tree, static_cast<int>(tab)));
  return tree;
}

// Sets just the contact and the active field; the other members go into the tree with the record's
// initial values. AppendIMText passes active as 1 or 0 from its bActive flag.
IXParamPtr MakeChatDlgCreateXParam(const CString& contactId, int active) {
  ChatDlgCreateParam p;
  p.strContactID = contactId;
  p.active = active;
  return MakeRecordXParam(p);
}

// The caller owns the cache and must start it at -1, which means not read yet. A stored option of
// 2 makes the first call put 2 in the cache, and later calls return it without reading the option.
// To pick up a changed option, set the cache back to -1.
LONG CachedSendIMShortcutKey(LONG& cache) {
  if (cache == -1) {
    int value = 0;
    HRESULT hr = E_FAIL;
    // An exception is turned into its error code, so a failed read ends in the default below and
    // does not reach the caller.
    try {
      hr = GetIntOption(_bstr_t(L"SendIMShortcutKey"), value);
    } catch (const _com_error& e) {
      hr = e.Error();
    }
    // Only S_OK counts; another success code such as S_FALSE also gives the default 1. The default
    // is cached too, so a failed read is not tried again on the next call.
    cache = hr == S_OK ? value : 1;
  }
  return cache;
}
