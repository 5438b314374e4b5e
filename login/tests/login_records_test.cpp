// The saved-account record as the login service hands it over.
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/xparam_text.h"
#include "login/LoginRecords.h"
#include "platform/zqcore/msgbus.h"

namespace {

// Checks how login records turn into parameter trees and back. ZqXParamFromClass writes a record
// as one element per field in a fixed order, and ZqXParamToClass reads a tree into a record that
// already exists, so a field the tree lacks keeps the value the record held before. The expected
// trees are compared as exact text, so renaming or reordering a field, or changing a default,
// breaks these tests. Later tests apply the same two calls to requests, results, role lists and
// the saved-account list.
TEST(SavedLoginUserTest, DefaultsTravelInFieldOrder) {
  IXParamPtr t;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, SavedLoginUser()));
  // Empty strings travel as empty elements instead of being left out. bQXMode starts at -1, which
  // is neither of the values 0 and 1 used for it below.
  EXPECT_EQ(
      "<xparam><loginid/><site/><nick/><bSavePass>1</bSavePass><nPassType>0</nPassType><strPass/>"
      "<nLastLoginTime>0</nLastLoginTime><bAutoLogin>0</bAutoLogin><bAutoLoginQX>1</bAutoLoginQX><strQXSSOPass/>"
      "<strQXToken/><nQXLoginState>1</nQXLoginState><nQXLastLoginTime>0</nQXLastLoginTime><strQXPassCheckSum/>"
      "<bQXMode>-1</bQXMode><strRid/><strQXlocalinfos/></xparam>",
      Xml(t));
}

TEST(SavedLoginUserTest, EveryFieldIsReadBackAndMissingOnesKeepTheirDefaults) {
  // Each value set here differs from the constructed default, so a field the reader skipped would
  // show its default in the second tree.
  SavedLoginUser sent;
  sent.loginid = L"alice";
  sent.site = L"dodavero";
  sent.nick = L"Alice";
  sent.bSavePass = 0;
  sent.nPassType = 1;
  sent.strPass = L"p";
  // Too large for 32 bits, so a narrower type on either way would change it.
  sent.nLastLoginTime = 1700000000123LL;
  sent.bAutoLogin = 1;
  sent.bAutoLoginQX = 0;
  sent.strQXSSOPass = L"s";
  sent.strQXToken = L"t";
  sent.nQXLoginState = 3;
  sent.nQXLastLoginTime = -5;
  sent.strQXPassCheckSum = L"c";
  sent.bQXMode = 0;
  sent.strRid = L"r";
  sent.strQXlocalinfos = L"l";
  IXParamPtr t;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, sent));
  SavedLoginUser got;
  ASSERT_EQ(S_OK, ZqXParamToClass(t.GetInterfacePtr(), got));
  IXParamPtr again;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&again, got));
  // Comparing the two texts covers all written fields at once. A field missing from both
  // directions would go unnoticed here, but the full text in the first test pins the list.
  EXPECT_EQ(Xml(t), Xml(again));

  // Only a mode arrives: everything else stays as constructed.
  IXParamPtr partial;
  // The field is bound by name to the address of nPassType, so the tree carries bQXMode with the
  // value 1. Since sent.bQXMode is 0 and the default is -1, the 1 expected below can only have
  // come through the tree.
  ASSERT_EQ(S_OK, ZqXParamFromClass(&partial, XParamField<const int>(L"bQXMode", &sent.nPassType)));
  SavedLoginUser fromPartial;
  ASSERT_EQ(S_OK, ZqXParamToClass(partial.GetInterfacePtr(), fromPartial));
  EXPECT_EQ(fromPartial.bQXMode, 1);
  EXPECT_EQ(fromPartial.bSavePass, 1);
  EXPECT_EQ(fromPartial.bAutoLoginQX, 1);
  EXPECT_EQ(fromPartial.nQXLoginState, 1);
  EXPECT_TRUE(fromPartial.loginid.IsEmpty());

  SavedLoginUser fromNothing;
  // A null tree is reported as E_POINTER and the record stays as constructed.
  EXPECT_EQ(E_POINTER, ZqXParamToClass(static_cast<IXParam*>(nullptr), fromNothing));
  EXPECT_EQ(fromNothing.bQXMode, -1);
}

}  // namespace

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a parse error
// the caller still gets the tree, and the test is marked failed with the text that did not load.
IXParamPtr TreeOf(const char* xml) {
  IXParamPtr t = NewXParamPtr();
  EXPECT_EQ(S_OK, qx::zqcore::LoadXParamFromBytes(t, xml, std::strlen(xml))) << xml;
  return t;
}

TEST(LoginRecordsTest, ReadersKeepWhatTheTreeLacks) {
  // A request without bLoginQX keeps the controller's previous value.
  LoginRequest previous;
  // Both values differ from a new request's false and 0, so finding them again after the partial
  // read shows that the reader did not reset them.
  previous.bLoginQX = true;
  previous.nLoginState = 3;
  LoginRequest sent;
  sent.strUserName = L"alice";
  sent.nPassType = 1;
  IXParamPtr full = MakeLoginRequestXParam(sent);
  EXPECT_EQ(Xml(full),
            "<xparam><strUserName>alice</strUserName><strUserNick/><strPassword/><strSiteId/>"
            "<bRememberPsd>0</bRememberPsd><bLoginQX>0</bLoginQX><bAutoLogin>0</bAutoLogin><nLoginState>0</nLoginState>"
            "<nPassType>1</nPassType><strCheckCode/></xparam>");
  IXParamPtr partial;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&partial, XParamField<const _bstr_t>(L"strUserName", &sent.strUserName)));
  ASSERT_EQ(S_OK, ZqXParamToClass(partial.GetInterfacePtr(), previous));
  EXPECT_EQ(std::wstring(previous.strUserName), L"alice");
  EXPECT_TRUE(previous.bLoginQX);
  EXPECT_EQ(previous.nLoginState, 3);

  // The IM start: without loginState it stays -1 ("keep the status").
  QXLoginStartParam start;
  IXParamPtr only;
  const bool show = true;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&only, XParamField<const bool>(L"showStep", &show)));
  ASSERT_EQ(S_OK, ZqXParamToClass(only.GetInterfacePtr(), start));
  EXPECT_TRUE(start.showStep);
  EXPECT_EQ(start.loginState, -1);
  EXPECT_EQ(Xml(MakeQXLoginStartXParam(QXLoginStartParam())),
            "<xparam><strPassword/><showStep>0</showStep><loginState>-1</loginState></xparam>");

  // The check-code result and the QR result round-trip.
  LoginResult result;
  result.strCheckCodeUrl = L"https://c.example/code?s";
  result.strCheckCodeSessionId = L"42";
  // The largest unsigned 64-bit value, 2^64 - 1. It would not survive a pass through a signed
  // number or a double.
  result.n64NumberId = 18446744073709551615ULL;
  result.byCheckCodeFlag = 7;
  LoginResult back;
  ASSERT_EQ(S_OK, ZqXParamToClass(MakeXParamFrom(result).GetInterfacePtr(), back));
  EXPECT_EQ(std::wstring(back.strCheckCodeSessionId), L"42");
  EXPECT_EQ(back.n64NumberId, 18446744073709551615ULL);
  EXPECT_EQ(back.byCheckCodeFlag, 7);
  QrLoginResult qr;
  qr.token = L"t";
  qr.nick = L"alice";
  QrLoginResult qrBack;
  ASSERT_EQ(S_OK, ZqXParamToClass(MakeXParamFrom(qr).GetInterfacePtr(), qrBack));
  EXPECT_EQ(std::wstring(qrBack.nick), L"alice");
  EXPECT_FALSE(qrBack.success);

  // A lone bool becomes the text of the root itself, with no child element.
  EXPECT_EQ(Xml(MakeBoolXParam(true)), "<xparam>1</xparam>");
}

TEST(LoginRecordsTest, RoleListsAndSavedAccountListsInDocumentOrder) {
  // Repeated domainlist elements sit directly under the root with no wrapper, and each becomes one
  // list entry, as does each post_list inside its domain. The post_id of 9000000000 needs more
  // than 32 bits.
  IXParamPtr tree = TreeOf(
      "<r><bNewUser>0</bNewUser><post_id>9000000000</post_id>"
      "<domainlist><id>1</id><name>A</name><post_list><id>11</id><need_approve>1</need_approve></post_list>"
      "<post_list><id>12</id></post_list></domainlist>"
      "<domainlist><id>2</id><name>B</name></domainlist></r>");
  InitRoleInfo info;
  ASSERT_EQ(S_OK, ZqXParamToClass(tree.GetInterfacePtr(), info));
  EXPECT_FALSE(info.bNewUser);
  EXPECT_EQ(info.post_id, 9000000000LL);
  ASSERT_EQ(info.domainlist.size(), 2u);
  EXPECT_EQ(std::wstring(info.domainlist[0].name), L"A");
  ASSERT_EQ(info.domainlist[0].post_list.size(), 2u);
  EXPECT_TRUE(info.domainlist[0].post_list[0].need_approve);
  EXPECT_EQ(info.domainlist[0].post_list[1].id, 12);
  EXPECT_TRUE(info.domainlist[1].post_list.empty());
  InitRoleInfo defaults;
  EXPECT_EQ(E_POINTER, ZqXParamToClass(static_cast<IXParam*>(nullptr), defaults));
  // The default is true, so the false read above came from the tree.
  EXPECT_TRUE(defaults.bNewUser);

  struct Case {
    const char* xml;
    size_t count;
    const wchar_t* first;
  } cases[] = {
      {"<r><other/></r>", 1, L"kept"},  // no accounts: the list stays
      {"<r><time2uinfos/></r>", 1, L""},
      {"<r><time2uinfos><loginid>b</loginid></time2uinfos><x/><time2uinfos><loginid>a</loginid></time2uinfos></r>", 2,
       L"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    IXParamPtr t = TreeOf(c.xml);
    // The map starts with one account named "kept". The first two cases both end with one entry,
    // so only the name tells them apart: without any time2uinfos the old entry stays, while a
    // single empty one replaces it with a default account. The third case gives b before a, which
    // is document order and not sorted order.
    SavedLoginUserMap map;
    map.users.emplace_back();
    map.users.front().loginid = L"kept";
    ASSERT_EQ(S_OK, ZqXParamToClass(t.GetInterfacePtr(), map));
    ASSERT_EQ(map.users.size(), c.count);
    EXPECT_EQ(map.users.front().loginid, c.first);
    EXPECT_EQ(map.users.front().bSavePass, 1);
    EXPECT_EQ(map.users.front().bQXMode, -1);
  }
}

}  // namespace
