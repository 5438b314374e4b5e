/*
 * Moves login records between C++ structs and a tree of named parameters. Each record has two
 * Serialize overloads, one taking a writer and one taking a reader, and the pair must agree on the
 * name and type of every field. Records nest through list fields, and the saved accounts have
 * their own list reader that walks from item to item. The functions at the end turn a value into a
 * parameter object through MakeXParamFrom.
 */
#include "login/LoginRecords.h"

// The argument type selects the direction: a writer stores the fields, a reader fills them. A
// field added to one overload needs the same name and kind of helper in the other, or it is lost
// on a round trip.
void LoginRequest::Serialize(XParamNodeWriter& w) const {
  // The braces build a small descriptor from the field's name and its address, so the name in the
  // tree is independent of the member's name and renaming a member need not change the format.
  WriteBstrField(w, {L"strUserName", &strUserName});
  WriteBstrField(w, {L"strUserNick", &strUserNick});
  WriteBstrField(w, {L"strPassword", &strPassword});
  WriteBstrField(w, {L"strSiteId", &strSiteId});
  WriteBoolField(w, {L"bRememberPsd", &bRememberPsd});
  WriteBoolField(w, {L"bLoginQX", &bLoginQX});
  WriteBoolField(w, {L"bAutoLogin", &bAutoLogin});
  WriteIntField(w, {L"nLoginState", &nLoginState});
  WriteIntField(w, {L"nPassType", &nPassType});
  WriteBstrField(w, {L"strCheckCode", &strCheckCode});
}

void LoginRequest::Serialize(const XParamNodeReader& r) {
  ReadBstrField(r, {L"strUserName", &strUserName});
  ReadBstrField(r, {L"strUserNick", &strUserNick});
  ReadBstrField(r, {L"strPassword", &strPassword});
  ReadBstrField(r, {L"strSiteId", &strSiteId});
  ReadBoolField(r, {L"bRememberPsd", &bRememberPsd});
  ReadBoolField(r, {L"bLoginQX", &bLoginQX});
  ReadBoolField(r, {L"bAutoLogin", &bAutoLogin});
  ReadIntField(r, {L"nLoginState", &nLoginState});
  ReadIntField(r, {L"nPassType", &nPassType});
  ReadBstrField(r, {L"strCheckCode", &strCheckCode});
}

void QXLoginStartParam::Serialize(XParamNodeWriter& w) const {
  WriteBstrField(w, {L"strPassword", &strPassword});
  WriteBoolField(w, {L"showStep", &showStep});
  // The name differs from the "nLoginState" of LoginRequest, so a tree written from that record
  // has no entry that this record's reader would find for its state.
  WriteIntField(w, {L"loginState", &loginState});
}

void QXLoginStartParam::Serialize(const XParamNodeReader& r) {
  ReadBstrField(r, {L"strPassword", &strPassword});
  ReadBoolField(r, {L"showStep", &showStep});
  ReadIntField(r, {L"loginState", &loginState});
}

void LoginResult::Serialize(XParamNodeWriter& w) const {
  WriteBstrField(w, {L"strUid", &strUid});
  WriteBstrField(w, {L"strAutoToken", &strAutoToken});
  WriteBstrField(w, {L"strVZToken", &strVZToken});
  WriteBstrField(w, {L"strQXToken", &strQXToken});
  // The number id and the server time use the unsigned 64-bit helpers in both directions; a 32-bit
  // helper could not carry a value above 4294967295.
  WriteUInt64Field(w, {L"n64NumberId", &n64NumberId});
  WriteUInt64Field(w, {L"n64ServerTime", &n64ServerTime});
  WriteBstrField(w, {L"strCorrectServerIP", &strCorrectServerIP});
  WriteBstrField(w, {L"strClientIP", &strClientIP});
  WriteBstrField(w, {L"strAuthData", &strAuthData});
  WriteBstrField(w, {L"strPunishInfo", &strPunishInfo});
  WriteBstrField(w, {L"strSession", &strSession});
  // The general template is spelled out with const BYTE because this overload is const, which
  // makes the field's address a pointer to const. The reader gets the value back with
  // ReadByteField.
  WriteXParamField(w, XParamField<const BYTE>(L"byCheckCodeFlag", &byCheckCodeFlag));
  WriteBstrField(w, {L"strCheckCodeSessionId", &strCheckCodeSessionId});
  WriteBstrField(w, {L"strCheckCodeUrl", &strCheckCodeUrl});
  WriteBstrField(w, {L"strDorsk", &strDorsk});
  WriteBoolField(w, {L"bReloginRsp", &bReloginRsp});
}

void LoginResult::Serialize(const XParamNodeReader& r) {
  ReadBstrField(r, {L"strUid", &strUid});
  ReadBstrField(r, {L"strAutoToken", &strAutoToken});
  ReadBstrField(r, {L"strVZToken", &strVZToken});
  ReadBstrField(r, {L"strQXToken", &strQXToken});
  ReadUInt64Field(r, {L"n64NumberId", &n64NumberId});
  ReadUInt64Field(r, {L"n64ServerTime", &n64ServerTime});
  ReadBstrField(r, {L"strCorrectServerIP", &strCorrectServerIP});
  ReadBstrField(r, {L"strClientIP", &strClientIP});
  ReadBstrField(r, {L"strAuthData", &strAuthData});
  ReadBstrField(r, {L"strPunishInfo", &strPunishInfo});
  ReadBstrField(r, {L"strSession", &strSession});
  ReadByteField(r, {L"byCheckCodeFlag", &byCheckCodeFlag});
  ReadBstrField(r, {L"strCheckCodeSessionId", &strCheckCodeSessionId});
  ReadBstrField(r, {L"strCheckCodeUrl", &strCheckCodeUrl});
  ReadBstrField(r, {L"strDorsk", &strDorsk});
  ReadBoolField(r, {L"bReloginRsp", &bReloginRsp});
}

void QrLoginResult::Serialize(XParamNodeWriter& w) const {
  WriteBoolField(w, {L"success", &success});
  WriteBstrField(w, {L"code", &code});
  WriteBstrField(w, {L"message", &message});
  WriteBstrField(w, {L"token", &token});
  WriteBstrField(w, {L"nick", &nick});
}

void QrLoginResult::Serialize(const XParamNodeReader& r) {
  ReadBoolField(r, {L"success", &success});
  ReadBstrField(r, {L"code", &code});
  ReadBstrField(r, {L"message", &message});
  ReadBstrField(r, {L"token", &token});
  ReadBstrField(r, {L"nick", &nick});
}

// Texts here are CString and use the String helpers, where the request and result records use the
// Bstr ones. The flags bSavePass, bAutoLogin, bAutoLoginQX and bQXMode go through the int helpers,
// so turning one into a bool means changing its line in both overloads.
void SavedLoginUser::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"loginid", &loginid});
  WriteStringField(w, {L"site", &site});
  WriteStringField(w, {L"nick", &nick});
  WriteIntField(w, {L"bSavePass", &bSavePass});
  WriteIntField(w, {L"nPassType", &nPassType});
  // The password and token fields are passed on as they stand; no encryption is added here and
  // none is undone on reading.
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

void SavedLoginUser::Serialize(const XParamNodeReader& r) {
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

// The reader must already stand on the first item, not on a node around the items. The old content
// is replaced, so a null reader leaves the list empty.
void ReadSavedLoginUserList(const XParamNodeReader& r, std::list<SavedLoginUser>& list) {
  list.clear();
  // The walk advances a copy, because r is const.
  for (XParamNodeReader cur = r; cur; cur.Next()) {
    SavedLoginUser user;
    // The item's fields are looked up through a reader of its own on the current node, while cur
    // itself is moved by Next alone.
    user.Serialize(XParamNodeReader(cur.Node(), false));
    // A new user is built on each pass, so no value of the item before can show through; it is
    // moved because it is not used again.
    list.push_back(std::move(user));
  }
}

void ReadSavedLoginUserListField(const XParamNodeReader& r, const wchar_t* name, std::list<SavedLoginUser>& list) {
  // Without a name, r itself is taken as the first item.
  if (!name) {
    ReadSavedLoginUserList(r, list);
    return;
  }
  // A missing child leaves the list as it was, unlike a found one, which clears it first. A list
  // of 2 users read from a tree without this name still has its 2 users.
  if (XParamNodeReader first = r.FindChild(name)) ReadSavedLoginUserList(first, list);
}

void SavedLoginUserMap::Serialize(XParamNodeWriter& w) const {
  // The template is used with a vector, so the accounts are copied into one in their list order.
  // The copy must outlive the write below, since the field descriptor holds just its address.
  std::vector<SavedLoginUser> items(users.begin(), users.end());
  WriteXParamField(w, XParamField<const std::vector<SavedLoginUser>>(L"time2uinfos", &items));
}

// Reads straight into the list, without a vector in between. The name must equal the one the
// writer uses, or the accounts already in the map stay unchanged.
void SavedLoginUserMap::Serialize(const XParamNodeReader& r) { ReadSavedLoginUserListField(r, L"time2uinfos", users); }

void PostInfo::Serialize(XParamNodeWriter& w) const {
  // The id is 64 bits wide, the same as post_id in InitRoleInfo, so a post's id can be carried
  // there without loss.
  WriteInt64Field(w, {L"id", &id});
  WriteBstrField(w, {L"name", &name});
  WriteBstrField(w, {L"desc", &desc});
  WriteBstrField(w, {L"icon", &icon});
  WriteBoolField(w, {L"need_approve", &need_approve});
}

void PostInfo::Serialize(const XParamNodeReader& r) {
  ReadInt64Field(r, {L"id", &id});
  ReadBstrField(r, {L"name", &name});
  ReadBstrField(r, {L"desc", &desc});
  ReadBstrField(r, {L"icon", &icon});
  ReadBoolField(r, {L"need_approve", &need_approve});
}

void DomainInfo::Serialize(XParamNodeWriter& w) const {
  WriteInt64Field(w, {L"id", &id});
  WriteBstrField(w, {L"name", &name});
  WriteBstrField(w, {L"code", &code});
  WriteBstrField(w, {L"login_qxsite", &login_qxsite});
  // The element type named in the template argument decides how the items are written, so it has
  // to follow the member's type. It is const here because the method is.
  WriteXParamField(w, XParamField<const std::vector<PostInfo>>(L"post_list", &post_list));
}

void DomainInfo::Serialize(const XParamNodeReader& r) {
  ReadInt64Field(r, {L"id", &id});
  ReadBstrField(r, {L"name", &name});
  ReadBstrField(r, {L"code", &code});
  ReadBstrField(r, {L"login_qxsite", &login_qxsite});
  // The reading side names the vector without const, because the items are added to it.
  ReadXParamChildList(r, XParamField<std::vector<PostInfo>>(L"post_list", &post_list));
}

// The outermost of three levels: domains are nested in it and posts in each domain. Two domains
// with three posts each make 2 domain items and 6 post items, so a change to PostInfo also changes
// what this record writes.
void InitRoleInfo::Serialize(XParamNodeWriter& w) const {
  WriteBoolField(w, {L"bNewUser", &bNewUser});
  WriteInt64Field(w, {L"post_id", &post_id});
  WriteXParamField(w, XParamField<const std::vector<DomainInfo>>(L"domainlist", &domainlist));
}

void InitRoleInfo::Serialize(const XParamNodeReader& r) {
  ReadBoolField(r, {L"bNewUser", &bNewUser});
  ReadInt64Field(r, {L"post_id", &post_id});
  ReadXParamChildList(r, XParamField<std::vector<DomainInfo>>(L"domainlist", &domainlist));
}

// The conversion follows from the argument's type, so a record passed here needs its writing
// Serialize overload.
IXParamPtr MakeLoginRequestXParam(const LoginRequest& request) { return MakeXParamFrom(request); }
IXParamPtr MakeQXLoginStartXParam(const QXLoginStartParam& param) { return MakeXParamFrom(param); }
// A bare bool has no field name of its own, unlike the values inside the records, which are found
// by name.
IXParamPtr MakeBoolXParam(bool value) { return MakeXParamFrom(value); }
