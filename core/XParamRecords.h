// Records that many components pass as parameter trees: text lists, the event without data, the
// contact manager's results, the message-prompt item and the recovery engine's per-contact record.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/XParamHelpers.h"

// Texts as the "item" children of the root (item lists of settings files, chat reopen lists).
// As a named field (XParamField{name, &list}) it is a plain list of that name.
struct StringList : std::vector<CString> {
  using std::vector<CString>::vector;
  static constexpr const wchar_t* kXParamRootField = L"item";
};
struct WStringList : std::vector<std::wstring> {
  using std::vector<std::wstring>::vector;
  static constexpr const wchar_t* kXParamRootField = L"item";
};

// For events that carry no data: reading it only takes the root.
struct XParamEmptyRecordReader {
  void Serialize(XParamNodeWriter&) const {}
  void Serialize(const XParamNodeReader&) {}
};

struct ContactAddedResult {
  CString strUID;
  LONG lResult = 0;
  LONGLONG llParentGroupID = 0;
  CString strCompanyName;
  CString strDispName;
  CString strRspGroupId;

  void Serialize(XParamNodeWriter& w) const {
    WriteStringField(w, {L"strUID", &strUID});
    WriteLongField(w, {L"lResult", &lResult});
    WriteInt64Field(w, {L"llParentGroupID", &llParentGroupID});
    WriteStringField(w, {L"strCompanyName", &strCompanyName});
    WriteStringField(w, {L"strDispName", &strDispName});
    WriteStringField(w, {L"strRspGroupId", &strRspGroupId});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"strUID", &strUID});
    ReadLongField(r, {L"lResult", &lResult});
    ReadInt64Field(r, {L"llParentGroupID", &llParentGroupID});
    ReadStringField(r, {L"strCompanyName", &strCompanyName});
    ReadStringField(r, {L"strDispName", &strDispName});
    ReadStringField(r, {L"strRspGroupId", &strRspGroupId});
  }
};

struct DelContactResult {
  CString strUID;
  LONG lResult = 0;
  LONGLONG llPGID = 0;

  void Serialize(XParamNodeWriter& w) const {
    WriteStringField(w, {L"strUID", &strUID});
    WriteLongField(w, {L"lResult", &lResult});
    WriteInt64Field(w, {L"llPGID", &llPGID});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"strUID", &strUID});
    ReadLongField(r, {L"lResult", &lResult});
    ReadInt64Field(r, {L"llPGID", &llPGID});
  }
};

struct MoveContactResult {
  CString strUID;
  LONG lResult = 0;
  LONGLONG llParentGID = 0;
  LONGLONG llOldParentGID = 0;

  void Serialize(XParamNodeWriter& w) const {
    WriteStringField(w, {L"strUID", &strUID});
    WriteLongField(w, {L"lResult", &lResult});
    WriteInt64Field(w, {L"llParentGID", &llParentGID});
    WriteInt64Field(w, {L"llOldParentGID", &llOldParentGID});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"strUID", &strUID});
    ReadLongField(r, {L"lResult", &lResult});
    ReadInt64Field(r, {L"llParentGID", &llParentGID});
    ReadInt64Field(r, {L"llOldParentGID", &llOldParentGID});
  }
};

// A pending-message notice (nMsgType 8: instant messages, 32: message-centre notices).
struct MsgPromptItem {
  int nMsgType = 0;
  CString id;
  int count = 0;
  CString description;
  int flag = 0;
  LONGLONG lasttime = 0;

  void Serialize(XParamNodeWriter& w) const {
    WriteIntField(w, {L"nMsgType", &nMsgType});
    WriteStringField(w, {L"id", &id});
    WriteIntField(w, {L"count", &count});
    WriteStringField(w, {L"description", &description});
    WriteIntField(w, {L"flag", &flag});
    WriteInt64Field(w, {L"lasttime", &lasttime});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadIntField(r, {L"nMsgType", &nMsgType});
    ReadStringField(r, {L"id", &id});
    ReadIntField(r, {L"count", &count});
    ReadStringField(r, {L"description", &description});
    ReadIntField(r, {L"flag", &flag});
    ReadInt64Field(r, {L"lasttime", &lasttime});
  }
};

// The entries of the nodes of that name (the first and its same-named siblings), keyed by their
// "id" child (empty when missing unless skipMissing); the first entry of an id is kept.
template <class T>
void ReadFirstWinsMap(const XParamNodeReader& first, std::map<CString, T>& map, bool skipMissingId) {
  map.clear();
  for (XParamNodeReader cur = first; cur; cur.Next()) {
    CString key;
    XParamNodeReader id = cur.FindChild(L"id");
    if (!id && skipMissingId) continue;
    if (id) id.GetString(&key);
    if (map.count(key)) continue;
    T value{};
    XParamReadValue(XParamNodeReader(cur.Node(), false), value);
    map.emplace(key, std::move(value));
  }
}

// One contact of the recovery engine, which the chat dialog manager reads back after a restart.
struct RecoveryMsgInfo {
  LONGLONG lastMsgTime = 0;
  LONGLONG lastReadedMsgTime = 0;
  bool IsUnread() const { return lastReadedMsgTime < lastMsgTime; }
  bool operator==(const RecoveryMsgInfo&) const = default;
  void Serialize(XParamNodeWriter& w) const {
    WriteInt64Field(w, {L"lastMsgTime", &lastMsgTime});
    WriteInt64Field(w, {L"lastReadedMsgTime", &lastReadedMsgTime});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadInt64Field(r, {L"lastMsgTime", &lastMsgTime});
    ReadInt64Field(r, {L"lastReadedMsgTime", &lastReadedMsgTime});
  }
};

// Chats by contact id from the "item" nodes of the root; an id given twice keeps its first
// entry. The map is emptied first.
struct RecoveryMsgInfoMap {
  std::map<CString, RecoveryMsgInfo> items;
  void Serialize(const XParamNodeReader& r) { ReadFirstWinsMap(r.FindChild(L"item"), items, true); }
};
