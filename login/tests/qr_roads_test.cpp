// The QR roads from the login window to the working state, driven as a user and the phone would:
// a QR login whose token serves once, and a password login that waits for the QR check (which a
// cancelled login drops).
#include "core/tests/frame_fixture.h"
#include "login/VZLoginFrame.h"
#include "platform/services/qrlogin.h"
#include "platform/services/sim/qrlogin.h"

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

class QrRoadsTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    qx::services::ResetQrLoginForTesting();
  }
  void TearDown() override {
    qx::services::ResetQrLoginForTesting();
    FrameMgrFixture::TearDown();
  }
  // alice and heidi, whose login waits for the QR check.
  void WriteQrAccounts() {
    std::ofstream out(root_ / "accounts.json", std::ios::trunc);
    for (const wchar_t* name : {L"alice", L"heidi"}) {
      out << (std::wstring(name) == L"alice" ? "[" : ",") << "{\"account\": \"" << qx::WideToUtf8Std(name)
          << "\", \"site\": \"dodavero\", \"salt\": \"5a17\", \"sha256\": \""
          << qx::services::LoginPasswordHash(L"5a17", kAlicePassword) << "\""
          << (std::wstring(name) == L"heidi" ? ", \"challenge\": \"qrcheck\"" : "") << "}";
    }
    out << "]";
    out.close();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
  }
  void Ok(const std::wstring& line) {
    const qx::ui::DriverResult r = Do(line);
    ASSERT_TRUE(r.ok) << qx::WideToUtf8Std(line) << ": " << qx::WideToUtf8Std(r.error);
  }
};

TEST_F(QrRoadsTest, AConfirmedScanSignsInAndItsTokenServesOnce) {
  WriteQrAccounts();
  Start();
  Ok(L"click ID_BUTTON_QRLOGIN");
  ASSERT_FALSE(qx::services::GetSimQrCode(1).empty()) << "the page asked for a login code";
  Ok(L"expect-visible ID_QRCODE_WND");
  Ok(L"post sim.qr.scan");
  Ok(L"expect-visible ID_QRCODE_SCANSUCCESS_WND");
  Ok(L"post sim.qr.confirm alice");
  EXPECT_TRUE(mgr_->IsWorkingState());
  // The same token once more is refused.
  ILoginServicePtr login;
  ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &login.GetInterfacePtr()), S_OK);
  qx::services::AddSimQrToken(L"alice", L"tok");
  Post(L"im.ui.reqlogout");
  ASSERT_FALSE(mgr_->IsWorkingState());
  qx::zqcore::BusSpy spy;
  _bstr_t site(L"dodavero"), user(L"alice"), token(L"tok"), empty(L"");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(login->StartLogin(1, site, user, user, token, 3, 1, empty), S_OK);
    qx::gui::RunUntilIdle();
    if (i == 0) {
      EXPECT_TRUE(spy.Last(L"im.biz.login.vzloginok", nullptr)) << "the first use signs in";
      login->Logout(0);
      qx::gui::RunUntilIdle();
    }
  }
  qx::zqcore::BusRecord refused;
  ASSERT_TRUE(spy.Last(L"im.biz.login.vzautherror", &refused)) << "the second use is refused";
}

TEST_F(QrRoadsTest, APasswordLoginWaitsForTheQrCheckAndACancelDropsIt) {
  WriteQrAccounts();
  Start();
  TypeLogin(L"heidi", kAlicePassword, false);
  CVZLoginFrame* frame = mgr_->GetLoginViewBiz()->GetLoginWindow();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->GetQrSecurityPage());
  Ok(L"expect-visible ID_QRCODE_WEBCONTROL");
  const std::wstring first = qx::services::GetSimQrCode(0);
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(mgr_->IsWorkingState());
  // The code expires: the page asks, the service sends the next code, the page shows it.
  Ok(L"post sim.qr.expire");
  const std::wstring second = qx::services::GetSimQrCode(0);
  EXPECT_NE(second, first);
  Ok(L"expect-visible ID_QRCODE_WEBCONTROL");
  // The return gives up: the waiting login is dropped, a later confirm signs nobody in.
  Ok(L"click ID_QRSECURITY_RETURN");
  Ok(L"post sim.qr.confirm");
  EXPECT_FALSE(mgr_->IsWorkingState());
  // Again, this time confirmed.
  TypeLogin(L"heidi", kAlicePassword, false);
  Ok(L"expect-visible ID_QRCODE_WEBCONTROL");
  Ok(L"post sim.qr.scan");
  Ok(L"expect-visible ID_QRCODE_SCANSUCCESS_WND");
  Ok(L"post sim.qr.confirm");
  EXPECT_TRUE(mgr_->IsWorkingState());
}

}  // namespace
