// Records of the login pages. SavedLoginUser: one saved account as the login service keeps it,
// its fields as child elements of the account's node.
#pragma once
#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"

struct SavedLoginUser {
  CString loginid;
  CString site;
  CString nick;
  BOOL bSavePass = 1;
  int nPassType = 0;
  CString strPass;
  LONGLONG nLastLoginTime = 0;
  BOOL bAutoLogin = 0;
  BOOL bAutoLoginQX = 1;
  CString strQXSSOPass;
  CString strQXToken;
  int nQXLoginState = 1;
  LONGLONG nQXLastLoginTime = 0;
  CString strQXPassCheckSum;
  int bQXMode = -1;  // -1: the account has no mode
  CString strRid;
  CString strQXlocalinfos;

  void Serialize(XParamNodeWriter& w) const {
    WriteStringField(w, {L"loginid", &loginid});
    WriteStringField(w, {L"site", &site});
    WriteStringField(w, {L"nick", &nick});
    WriteIntField(w, {L"bSavePass", &bSavePass});
    WriteIntField(w, {L"nPassType", &nPassType});
    WriteStringField(w, {L"strPass", &strPass});
    WriteInt64Field(w, {L"nLastLoginTime", &nLastLoginTime});
    WriteIntField(w, {L"bAutoLogin", &bAutoLogin});
    WriteIntField(w, {L"bAutoLoginQX", &bAutoLoginQX});
    WriteStringField(w, {L"strQXSSOPass", &strQXSSOPass});
    WriteStringField(w, {L"strQXToken", &strQXToken});
    WriteIntField(w, {L"nQXLoginState", &nQXLoginState});
    WriteInt64Field(w, {L"nQXLastLoginTime", &nQXLastLoginTime});
    WriteStringField(w, {L"strQXPassCheckSum", &strQXPassCheckSum});
    WriteIntField(w, {L"bQXMode", &bQXMode});
    WriteStringField(w, {L"strRid", &strRid});
    WriteStringField(w, {L"strQXlocalinfos", &strQXlocalinfos});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"loginid", &loginid});
    ReadStringField(r, {L"site", &site});
    ReadStringField(r, {L"nick", &nick});
    ReadIntField(r, {L"bSavePass", &bSavePass});
    ReadIntField(r, {L"nPassType", &nPassType});
    ReadStringField(r, {L"strPass", &strPass});
    ReadInt64Field(r, {L"nLastLoginTime", &nLastLoginTime});
    ReadIntField(r, {L"bAutoLogin", &bAutoLogin});
    ReadIntField(r, {L"bAutoLoginQX", &bAutoLoginQX});
    ReadStringField(r, {L"strQXSSOPass", &strQXSSOPass});
    ReadStringField(r, {L"strQXToken", &strQXToken});
    ReadIntField(r, {L"nQXLoginState", &nQXLoginState});
    ReadInt64Field(r, {L"nQXLastLoginTime", &nQXLastLoginTime});
    ReadStringField(r, {L"strQXPassCheckSum", &strQXPassCheckSum});
    ReadIntField(r, {L"bQXMode", &bQXMode});
    ReadStringField(r, {L"strRid", &strRid});
    ReadStringField(r, {L"strQXlocalinfos", &strQXlocalinfos});
  }
};
