// Records that the login windows, the login controller and the login service exchange as parameter
// trees; the field names are the keys of the trees and the field order is the order written.
#pragma once
#include <list>
#include <vector>

#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"

// The workbench start-login request, the parameter of "im.ui.vzlogin.startlogin". Texts empty,
// flags false, numbers 0 by default; a tree that lacks a field leaves the member as it was.
struct LoginRequest {
  _bstr_t strUserName;
  _bstr_t strUserNick;
  _bstr_t strPassword;  // the page's cipher text, a QR token, or empty (saved credentials)
  _bstr_t strSiteId;
  bool bRememberPsd = false;
  bool bLoginQX = false;
  bool bAutoLogin = false;
  int nLoginState = 0;
  int nPassType = 0;  // 0 typed, 1 saved credential, 3 QR token, 7 IM start without password
  _bstr_t strCheckCode;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// The IM-connection start request, the parameter of "im.ui.login.startlogin".
struct QXLoginStartParam {
  _bstr_t strPassword;
  bool showStep = false;
  int loginState = -1;  // -1: keep the controller's status

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// The workbench login's result, the parameter of "im.biz.login.vzneedcheckcode".
struct LoginResult {
  _bstr_t strUid;
  _bstr_t strAutoToken;
  _bstr_t strVZToken;
  _bstr_t strQXToken;
  ULONGLONG n64NumberId = 0;
  ULONGLONG n64ServerTime = 0;
  _bstr_t strCorrectServerIP;
  _bstr_t strClientIP;
  _bstr_t strAuthData;
  _bstr_t strPunishInfo;
  _bstr_t strSession;
  BYTE byCheckCodeFlag = 0;
  _bstr_t strCheckCodeSessionId;
  _bstr_t strCheckCodeUrl;
  _bstr_t strDorsk;
  bool bReloginRsp = false;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// The parameter of "im.biz.qrlogin.success".
struct QrLoginResult {
  bool success = false;
  _bstr_t code;
  _bstr_t message;
  _bstr_t token;
  _bstr_t nick;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// One saved account as the login service keeps it.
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

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// Reads every node named like the reader's node, from it on, as one account each; the list is
// emptied first.
void ReadSavedLoginUserList(const XParamNodeReader& r, std::list<SavedLoginUser>& list);
// The first child of that name and its siblings of the name (a null name: the reader's own node);
// without such a child the list is not touched.
void ReadSavedLoginUserListField(const XParamNodeReader& r, const wchar_t* name, std::list<SavedLoginUser>& list);

// The saved accounts as the login service hands them over: one "time2uinfos" node per account,
// newest first.
struct SavedLoginUserMap {
  std::list<SavedLoginUser> users;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct PostInfo {
  LONGLONG id = 0;
  _bstr_t name;
  _bstr_t desc;
  _bstr_t icon;
  bool need_approve = false;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct DomainInfo {
  LONGLONG id = 0;
  _bstr_t name;
  _bstr_t code;
  _bstr_t login_qxsite;
  std::vector<PostInfo> post_list;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// The parameter of "im.biz.vzlogin.needinitrole".
struct InitRoleInfo {
  bool bNewUser = true;
  LONGLONG post_id = 0;
  std::vector<DomainInfo> domainlist;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// New trees of the records; a failure is raised as zq::ComErrEx.
IXParamPtr MakeLoginRequestXParam(const LoginRequest& request);
IXParamPtr MakeQXLoginStartXParam(const QXLoginStartParam& param);
IXParamPtr MakeBoolXParam(bool value);
