// The QR security page: the code's address reaches the hosted page percent-encoded with the web
// control's width, a call before the layout exists waits for it, and the service's scan and
// expiry answers move the page.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <filesystem>
#include <functional>

#include "core/BusMessages.h"
#include "core/XParamHelpers.h"
#include "login/VZQrSecurityPage.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/qrlogin.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/qrlogin.h"

namespace {

namespace fs = std::filesystem;

// Calls InitQrCode on a CVZQrSecurityPage and sends it the service's answers, then checks the web
// control's address, the three windows and the recorded calls. SetUp makes the page but does not
// load it, so a test can call InitQrCode before there is a layout; the page parks that call and
// runs it later from the gui loop. Load() does not drain the loop, which lets a test look at the
// page between its creation and the parked call. The constant is the fixed start of the address,
// followed by text, encode and size.
constexpr wchar_t kPage[] = L"zorres:///WebUI/QrCode/vzqrcode.htm?";

class QrSecurityPageTest : public qxtest::LoginChildPageTest<CVZQrSecurityPage> {
 protected:
  void SetUp() override {
    LoginChildPageTest::SetUp();
    qx::services::ResetQrLoginForTesting();
    page_.reset(new CVZQrSecurityPage);
  }
  void TearDown() override {
    LoginChildPageTest::TearDown();
    qx::services::ResetQrLoginForTesting();
  }

  void Load() { LoadPage(); }
  // Code, error and scan-success windows as "1" shown / "0" hidden.
  std::string Windows() const {
    // The places follow the id list below, so "010" is the error window alone.
    std::string s;
    for (const wchar_t* id : {L"ID_QRCODE_WND", L"ID_QRCODE_ERROR_WND", L"ID_QRCODE_SCANSUCCESS_WND"})
      s += Visible(id) ? '1' : '0';
    return s;
  }
  std::wstring Navigated() const {
    _variant_t v;
    IUIPropertyPtr prop(Control(L"ID_QRCODE_WEBCONTROL"));
    // A control that was never navigated reads as "", the same as a failed read; the test of the
    // waiting call relies on this.
    if (!prop || FAILED(prop->GetProperty(L"URL", &v)) || v.vt != VT_BSTR || !V_BSTR(&v)) return L"";
    return V_BSTR(&v);
  }
  std::vector<qx::services::ServiceCall> Calls(const char* op) const {
    std::vector<qx::services::ServiceCall> out;
    for (const auto& c : qx::services::GetQrLoginCalls())
      if (c.op == op) out.push_back(c);
    return out;
  }
};

TEST_F(QrSecurityPageTest, TheAddressReachesThePagePercentEncodedWithTheControlsWidth) {
  Load();
  RECT rc{};
  Control(L"ID_QRCODE_WEBCONTROL")->GetRect(&rc);
  // The width is measured on the laid-out control, so the expected size follows the layout. This
  // needs Load() first.
  const LONG width = rc.right - rc.left;
  ASSERT_GT(width, 0);
  const std::wstring size = L"&encode=1&size=" + std::to_wstring(width);
  struct Case {
    const wchar_t* url;
    const wchar_t* text;
  } cases[] = {
      {L"https://qr.example/c/0-1", L"https%3a%2f%2fqr.example%2fc%2f0-1"},
      {L"a&b=c?d", L"a%26b%3dc%3fd"},
      {L"caf\u00e9 #1", L"caf%c3%a9%20%231"},
      {L"\u4e2d", L"%e4%b8%ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.url));
    qx::services::ClearQrLoginCalls();
    page_->InitQrCode(c.url, L"grace");
    // The code's address is itself a query value, so a bare &, = or # in it would cut it short.
    // Bytes are UTF-8 in lower-case hex: é becomes %c3%a9, a space %20 and # %23, while letters,
    // digits, the dot and the hyphen stay.
    EXPECT_EQ(Navigated(), std::wstring(kPage) + L"text=" + c.text + size);
    EXPECT_EQ(Windows()[0], '1');
    const auto watches = Calls("WatchQrCode");
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].numbers, std::vector<LONG>{0});
    EXPECT_EQ(watches[0].args[0], L"grace") << "the uid as the tree's root value";
  }
}

TEST_F(QrSecurityPageTest, ACallBeforeTheLayoutWaitsAndRunsFromTheLoopOnce) {
  page_->InitQrCode(L"https://early", L"u1");
  page_->InitQrCode(L"https://later", L"u2");
  EXPECT_TRUE(page_->HasPendingInit());
  Load();
  // The loop has not run since Load(), so the parked call is seen still waiting.
  EXPECT_EQ(Navigated(), L"") << "not inside the creation event";
  EXPECT_TRUE(Calls("WatchQrCode").empty());
  qx::gui::RunUntilIdle();
  // Position 0 makes this a prefix check that leaves out the width. The closing & shows that the
  // text ends right after "later".
  EXPECT_EQ(Navigated().find(std::wstring(kPage) + L"text=https%3a%2f%2flater&"), 0u) << "the last call replaced the first";
  const auto watches = Calls("WatchQrCode");
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0].args[0], L"u2");
}

TEST_F(QrSecurityPageTest, AParkedCallDoesNotRunOnADestroyedPage) {
  page_->InitQrCode(L"https://early", L"u1");
  Load();
  // By now the layout exists and the parked call is due, but the loop has not run. The destruction
  // has to cancel it, or it would work on a page without controls.
  page_->DestroyUIComponent();
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(Calls("WatchQrCode").empty());
}

TEST_F(QrSecurityPageTest, StatesOfTheCodeScanExpiryAndRefresh) {
  Load();
  struct Step {
    const char* name;
    std::function<void()> act;
    std::string windows;  // code, error, scan success
    size_t requests;      // RequestQrCode(0) calls so far
    size_t watches;       // WatchQrCode calls so far
  } steps[] = {
      {"empty address", [this] { page_->InitQrCode(L"", L"grace"); }, "010", 0, 0},
      {"refresh hides the error and asks", [this] { Click(L"ID_BUTTON_REFRESH"); }, "000", 1, 0},
      {"a code", [this] { page_->InitQrCode(L"https://c", L"grace"); }, "100", 1, 1},
      {"scanned", [this] { Send(L"im.biz.qrSecurity.scansuccess"); }, "001", 1, 1},
      {"expiry keeps the scan window", [this] { Send(L"im.biz.qrSecurity.expired"); }, "001", 2,
       1},
  };
  // The rows build on each other and the log is not cleared between them, so both counts are
  // running totals. Refresh leaves "000" because a request shows nothing by itself; the code
  // window returns only when InitQrCode brings an address. After a scan, expiry raises the
  // requests from 1 to 2 but the watches stay at 1, as no new address has come yet.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(Windows(), s.windows);
    EXPECT_EQ(Calls("RequestQrCode").size(), s.requests);
    EXPECT_EQ(Calls("WatchQrCode").size(), s.watches);
    for (const auto& c : Calls("RequestQrCode")) EXPECT_EQ(c.numbers, std::vector<LONG>{0});
  }
}

TEST_F(QrSecurityPageTest, TheMobileLinkOpensTheConfiguredPage) {
  Load();
  Click(L"ID_LOGIN_REMIND_PHONE2");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_NE(opened_[0].find(L"https://m.dodavero.example/client"), std::wstring::npos) << qx::WideToUtf8Std(opened_[0]);
}

}  // namespace
