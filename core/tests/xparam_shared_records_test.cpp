// The simple web window record and the requests posted to the tool-window manager.
#include <gtest/gtest.h>

#include "core/tests/xparam_text.h"
#include "core/SharedRecords.h"
#include "platform/zqcore/msgbus.h"

namespace {

TEST(SimpleWebAdapterParamTest, OnlyUrlSetArrivesWithTheDefaults) {
  SimpleWebAdapterParam sent;
  sent.url = L"https://pages/x";
  IXParamPtr t = MakeSimpleWebAdapterXParam(sent);
  // Fields nobody set travel as well, with their defaults, such as -65535 for the positions and 1
  // for fixborder. The comparison is literal, so a reordered or renamed field breaks it.
  EXPECT_EQ(
      "<xparam><instanceId/><msgbusId/><title/><url>https://pages/x</url><inactivecloseorhide>0</inactivecloseorhide>"
      "<resfile>common\\SimpleWebAdapterFixBorder.xml</resfile><resnode>ID_SIMPLE_WEB_ADAPTER</resnode>"
      "<wndleft>-65535</wndleft><wndtop>-65535</wndtop><pagewidth>0</pagewidth><pageheight>0</pageheight>"
      "<arrowleft_default>-65535</arrowleft_default><arrowleft>-65535</arrowleft><arrowtop>-65535</arrowtop>"
      "<enablesdk>0</enablesdk><hasMaximizeBox>0</hasMaximizeBox><fixborder>1</fixborder>"
      "<hooknewwindow>0</hooknewwindow><bUseLoadingWindow>0</bUseLoadingWindow><setFocus>0</setFocus>"
      "<disableF12>0</disableF12><refreshExisting>0</refreshExisting></xparam>",
      Xml(t));

  SimpleWebAdapterParam got;
  // Set against the default, so the true expected below can only have come from the tree.
  got.fixborder = false;  // overwritten by the tree
  ASSERT_EQ(S_OK, ZqXParamToClass(t.GetInterfacePtr(), got));
  EXPECT_EQ(_bstr_t(L"https://pages/x"), got.url);
  EXPECT_EQ(_bstr_t(L"common\\SimpleWebAdapterFixBorder.xml"), got.resfile);
  EXPECT_EQ(_bstr_t(L"ID_SIMPLE_WEB_ADAPTER"), got.resnode);
  EXPECT_EQ(-65535, got.wndleft);
  EXPECT_TRUE(got.fixborder);
}

TEST(SimpleWebAdapterParamTest, EveryFieldTravelsAndMissingOnesKeepDefaults) {
  SimpleWebAdapterParam sent;
  sent.instanceId = L"MsgCenterView";
  sent.resfile = L"common\\Other.xml";
  sent.resnode = L"ID_OTHER";
  sent.wndleft = 10;
  // 0 is a value of its own here, different from the default -65535, and must not be taken for
  // "not set".
  sent.arrowtop = 0;
  sent.enablesdk = true;
  // The one flag here whose default is true: if false were dropped on the way, the receiver would
  // end up with true again.
  sent.fixborder = false;
  sent.refreshExisting = true;
  SimpleWebAdapterParam got;
  ASSERT_EQ(S_OK, ZqXParamToClass(MakeSimpleWebAdapterXParam(sent).GetInterfacePtr(), got));
  EXPECT_EQ(_bstr_t(L"MsgCenterView"), got.instanceId);
  EXPECT_EQ(_bstr_t(L"common\\Other.xml"), got.resfile);
  EXPECT_EQ(_bstr_t(L"ID_OTHER"), got.resnode);
  EXPECT_EQ(10, got.wndleft);
  EXPECT_EQ(0, got.arrowtop);
  EXPECT_TRUE(got.enablesdk);
  EXPECT_FALSE(got.fixborder);
  EXPECT_TRUE(got.refreshExisting);

  // A tree without "fixborder" leaves the receiver's true.
  IXParamPtr partial = NewXParamPtr();
  const char xml[] = "<p><url>u</url><wndtop>5</wndtop></p>";
  // The size leaves out the literal's terminating zero, which is not part of the XML.
  ASSERT_EQ(S_OK, qx::zqcore::LoadXParamFromBytes(partial, xml, sizeof xml - 1));
  SimpleWebAdapterParam fresh;
  ASSERT_EQ(S_OK, ZqXParamToClass(partial.GetInterfacePtr(), fresh));
  EXPECT_TRUE(fresh.fixborder);
  EXPECT_EQ(5, fresh.wndtop);
  EXPECT_EQ(-65535, fresh.wndleft);
  EXPECT_EQ(_bstr_t(L"ID_SIMPLE_WEB_ADAPTER"), fresh.resnode);
}

TEST(ToolWindowRequests, PostedOnTheDefaultBus) {
  // Made ahead of the first request, since the messages are looked up in it by topic; r is filled
  // anew by each lookup.
  qx::zqcore::BusSpy spy;
  SimpleWebAdapterParam p;
  p.url = L"https://x/";
  PostOpenSimpleWebAdapter(p);
  qx::zqcore::BusRecord r;
  ASSERT_TRUE(spy.Last(L"vz.ui.vztoolwndmgr.opensimplewebadapter", &r));
  EXPECT_EQ(qx::zqcore::BusRecord::kPost, r.kind);
  EXPECT_EQ(1, r.flag);
  EXPECT_FALSE(r.sender);
  SimpleWebAdapterParam got;
  // The temporary from QueryXParam keeps the tree alive until the end of the statement, while the
  // record is read.
  ASSERT_EQ(S_OK, ZqXParamToClass(QueryXParam(r.param).GetInterfacePtr(), got));
  EXPECT_EQ(_bstr_t(L"https://x/"), got.url);

  // The numbers differ so that swapped arguments would be noticed: 2 must arrive as TabIndex and 7
  // as TabID.
  OpenSystemSettings(2, 7, true);
  ASSERT_TRUE(spy.Last(L"vz.ui.vztoolwndmgr.opensystemsettings", &r));
  IXParamPtr t = QueryXParam(r.param);
  ASSERT_TRUE(t);
  INT v = 0;
  EXPECT_EQ(S_OK, t->GetIntByName(L"TabIndex", &v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(S_OK, t->GetIntByName(L"TabID", &v));
  EXPECT_EQ(7, v);
  _variant_t login;
  ASSERT_EQ(S_OK, t->GetValueByName(L"IsLogin", &login));
  // The flag is stored as a real boolean, and VARIANT_TRUE is -1, which is why the saved text
  // below says IsLogin="-1" and not "1".
  EXPECT_EQ(VT_BOOL, login.vt);
  EXPECT_EQ(VARIANT_TRUE, login.boolVal);
  std::string xml;
  qx::zqcore::SaveXParamToBytes(t, L"", L"", L"utf-8", &xml);
  EXPECT_NE(std::string::npos, xml.find("TabIndex=\"2\" TabID=\"7\" IsLogin=\"-1\"")) << "in that order";

  // login still holds VARIANT_TRUE from the request before, so the check passes only if a false is
  // really stored in this tree.
  OpenSystemSettings(0, 0, false);
  ASSERT_TRUE(spy.Last(L"vz.ui.vztoolwndmgr.opensystemsettings", &r));
  QueryXParam(r.param)->GetValueByName(L"IsLogin", &login);
  EXPECT_EQ(VARIANT_FALSE, login.boolVal);

  OpenHisMsgMgr();
  ASSERT_TRUE(spy.Last(L"vz.ui.vztoolwndmgr.openhismsgmgr", &r));
  // This request has no parameter tree at all, so a receiver must accept a null one.
  EXPECT_FALSE(r.param);
  EXPECT_EQ(1, r.flag);
}

}  // namespace
