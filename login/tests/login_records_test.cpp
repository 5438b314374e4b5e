// The saved-account record as the login service hands it over.
#include <gtest/gtest.h>

#include "core/tests/xparam_text.h"
#include "login/LoginRecords.h"
#include "platform/zqcore/msgbus.h"

namespace {

TEST(SavedLoginUserTest, DefaultsTravelInFieldOrder) {
  IXParamPtr t;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, SavedLoginUser()));
  EXPECT_EQ(
      "<xparam><loginid/><site/><nick/><bSavePass>1</bSavePass><nPassType>0</nPassType><strPass/>"
      "<nLastLoginTime>0</nLastLoginTime><bAutoLogin>0</bAutoLogin><bAutoLoginQX>1</bAutoLoginQX><strQXSSOPass/>"
      "<strQXToken/><nQXLoginState>1</nQXLoginState><nQXLastLoginTime>0</nQXLastLoginTime><strQXPassCheckSum/>"
      "<bQXMode>-1</bQXMode><strRid/><strQXlocalinfos/></xparam>",
      Xml(t));
}

TEST(SavedLoginUserTest, EveryFieldIsReadBackAndMissingOnesKeepTheirDefaults) {
  SavedLoginUser sent;
  sent.loginid = L"alice";
  sent.site = L"dodavero";
  sent.nick = L"Alice";
  sent.bSavePass = 0;
  sent.nPassType = 1;
  sent.strPass = L"p";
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
  EXPECT_EQ(Xml(t), Xml(again));

  // Only a mode arrives: everything else stays as constructed.
  IXParamPtr partial;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&partial, XParamField<const int>(L"bQXMode", &sent.nPassType)));
  SavedLoginUser fromPartial;
  ASSERT_EQ(S_OK, ZqXParamToClass(partial.GetInterfacePtr(), fromPartial));
  EXPECT_EQ(fromPartial.bQXMode, 1);
  EXPECT_EQ(fromPartial.bSavePass, 1);
  EXPECT_EQ(fromPartial.bAutoLoginQX, 1);
  EXPECT_EQ(fromPartial.nQXLoginState, 1);
  EXPECT_TRUE(fromPartial.loginid.IsEmpty());

  SavedLoginUser fromNothing;
  EXPECT_EQ(E_POINTER, ZqXParamToClass(static_cast<IXParam*>(nullptr), fromNothing));
  EXPECT_EQ(fromNothing.bQXMode, -1);
}

}  // namespace
