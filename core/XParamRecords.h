// Records that many components pass as parameter trees: text lists, the event without data, the
// contact manager's results and the message-prompt item.
#pragma once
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
