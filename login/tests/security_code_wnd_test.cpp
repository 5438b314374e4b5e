// The check-code window: its page loads once a picture address is known (also when the address
// comes after the window), the address goes into the page only once the page reports it has
// loaded, later addresses go straight in, and the typed code is read back.
#include <boost/intrusive_ptr.hpp>

#include "login/VZSecurityCodeWnd.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/ui/layout.h"
#include "platform/ui/webpage.h"

namespace {

constexpr wchar_t kPage[] = L"zorres:///WebUI/VZSecurityCode/vzsecuritycode.htm";

// Each test gets a window object that has no UI yet. SetUp() only constructs it, so a test can
// give the address before or after Create() builds the UI, which is the order the first test
// varies.
class SecurityCodeWndTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    qxtest::LoginPagesTest::SetUp();
    wnd_.reset(new CVZSecurityCodeWnd);
  }
  // The UI is destroyed before the reference is dropped, and both happen before the base fixture
  // shuts down. The first test also calls this by hand between cases, and the null check allows
  // for a test that has already released the window.
  void TearDown() override {
    if (wnd_) wnd_->DestroyUIComponent();
    wnd_.reset();
    qxtest::LoginPagesTest::TearDown();
  }
  void Create() {
    ASSERT_EQ(wnd_->LoadUIComponent(nullptr), S_OK);
    wnd_->ShowUIComponent(SW_SHOW);
  }
  // Looked up afresh on every call, so it follows a window that is created, destroyed or replaced
  // during a test. It is null when the layout has no such control.
  IUIComponentPtr Web() const { return FindChildComponent(wnd_->GetUIComponent(), L"ID_SECURITYCODE_WEBCONTROL"); }
  std::vector<std::wstring> History() const { return qx::ui::testing::WebControlHistory(Web()); }
  // Event 78 as a control of the window would raise it; whether the window handled it.
  bool Notify(const wchar_t* id, const NMHDR* header) {
    // The record carries both the control id and the header, and its address travels in wParam. A
    // null id or header is therefore a malformed record, not a missing one, which is what the last
    // two rows of the filter test need.
    qx::ui::UINotifyRecord rec{nullptr, id, header};
    LONG result = 0;
    BOOL handled = FALSE;
    wnd_->DispatchEvent(wnd_->GetUIComponent(), WM_NOTIFY, nullptr, reinterpret_cast<WPARAM>(&rec), 0, &result,
                        &handled);
    return handled != FALSE;
  }

  boost::intrusive_ptr<CVZSecurityCodeWnd> wnd_;
};

// These three build the exact lines the web control's history is expected to hold, so a changed
// page path or script call shows up as a string mismatch.
std::wstring Loaded() { return std::wstring(L"loaded ") + kPage; }
std::wstring Navigated() { return std::wstring(L"navigate ") + kPage; }
std::wstring SetImg(const std::wstring& address) { return L"SetImg(\"" + address + L"\")"; }

// Each case plays its steps on a window of its own and then compares the whole history, so a
// second navigation or a repeated push fails as surely as a missing one.
TEST_F(SecurityCodeWndTest, ThePageLoadsBeforeTheAddressGoesInWhicheverCameFirst) {
  enum Op { kSet, kCreate, kLoop, kRefresh };
  struct Step {
    Op op;
    // The empty default lets steps other than kSet name just their operation.
    const wchar_t* address = L"";
  };
  // The steps store raw pointers into these two strings, so both must outlive the table and stay
  // unchanged.
  const std::wstring a = L"https://checkcode.example/picture?session=cc1";
  const std::wstring b = L"https://checkcode.example/picture?session=cc2";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::wstring> history;
    std::wstring kept;
  } cases[] = {
      {"address, then the window: loaded on creation, pushed once the page reports",
       {{kSet, a.c_str()}, {kCreate}, {kLoop}},
       {Navigated(), Loaded(), SetImg(a)},
       a},
      {"the window, then the address: the page is loaded then",
       {{kCreate}, {kLoop}, {kSet, a.c_str()}, {kLoop}},
       {Navigated(), Loaded(), SetImg(a)},
       a},
      {"nothing is pushed before the page has loaded",
       {{kSet, a.c_str()}, {kCreate}},
       {Navigated()},
       a},
      {"a second address while the page loads: the page gets the newer one",
       {{kSet, a.c_str()}, {kCreate}, {kSet, b.c_str()}, {kLoop}},
       {Navigated(), Loaded(), SetImg(b)},
       b},
      {"a later address goes straight into the loaded page",
       {{kSet, a.c_str()}, {kCreate}, {kLoop}, {kSet, b.c_str()}, {kLoop}},
       {Navigated(), Loaded(), SetImg(a), SetImg(b)},
       b},
      {"an empty address is kept and pushes nothing",
       {{kSet, a.c_str()}, {kCreate}, {kLoop}, {kSet, L""}, {kLoop}},
       {Navigated(), Loaded(), SetImg(a)},
       L""},
      {"a refresh pushes the kept address again",
       {{kSet, a.c_str()}, {kCreate}, {kLoop}, {kRefresh}},
       {Navigated(), Loaded(), SetImg(a), SetImg(a)},
       a},
      {"a refresh of a window made before its address loads the page",
       {{kCreate}, {kSet, a.c_str()}, {kRefresh}, {kLoop}},
       {Navigated(), Loaded(), SetImg(a)},
       a},
      {"with no address at all there is no page and nothing runs",
       {{kCreate}, {kLoop}, {kRefresh}, {kLoop}},
       {},
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& s : c.steps) {
      switch (s.op) {
        case kSet:
          wnd_->SetCodeImage(s.address);
          break;
        case kCreate:
          Create();
          break;
        case kLoop:
          // The page reports its load only while the message loop runs. Without this step the
          // history stops at the navigate line. With set a, create, set b, loop, the report finds
          // b as the kept address, so a never reaches the page.
          qx::gui::RunUntilIdle();
          break;
        case kRefresh:
          wnd_->RefreshCodeImage();
          break;
      }
    }
    EXPECT_EQ(History(), c.history);
    EXPECT_EQ(std::wstring(wnd_->GetCodeImage()), c.kept);
    // Swaps in a fresh window, so no history or kept address leaks into the next case. After the
    // last case the framework's own TearDown() disposes of the window made here.
    TearDown();
    SetUp();
  }
}

// Starts from a page that is already loaded and filled, then raises single notifications by hand.
// A push needs the web control's id, compared without regard to case, a header, and code 1 in that
// header.
TEST_F(SecurityCodeWndTest, OnlyTheLoadOfItsOwnWebControlPushesTheAddress) {
  const std::wstring a = L"https://checkcode.example/picture?session=cc1";
  wnd_->SetCodeImage(a.c_str());
  Create();
  qx::gui::RunUntilIdle();
  ASSERT_EQ(History(), (std::vector<std::wstring>{Navigated(), Loaded(), SetImg(a)}));
  struct Case {
    const char* name;
    const wchar_t* id;
    UINT code;
    bool header;
    bool pushes;
  } cases[] = {
      {"the page loaded again", L"ID_SECURITYCODE_WEBCONTROL", 1, true, true},
      {"the id in another case", L"id_securitycode_webcontrol", 1, true, true},
      {"another notification of the page", L"ID_SECURITYCODE_WEBCONTROL", 0, true, false},
      {"another control", L"ID_LOGIN_SECURITYCODE_INPUT", 1, true, false},
      {"no header", L"ID_SECURITYCODE_WEBCONTROL", 1, false, false},
      {"no id", nullptr, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measured per row, because the pushing rows lengthen the same history. The loop is not run
    // before the second count, so a push has to happen during the dispatch itself.
    const size_t before = History().size();
    NMHDR header{nullptr, 0, c.code};
    // Handled is expected even for rows that push nothing: ignoring a notification must not pass
    // it on.
    EXPECT_TRUE(Notify(c.id, c.header ? &header : nullptr)) << "notifications are the window's own";
    EXPECT_EQ(History().size(), before + (c.pushes ? 1 : 0));
    if (c.pushes) {
      EXPECT_EQ(History().back(), SetImg(a));
    }
  }
}

TEST_F(SecurityCodeWndTest, TheTypedCodeIsReadBackOnlyWhileTheWindowLives) {
  EXPECT_EQ(wnd_->GetInputCode(), CString()) << "never shown";
  Create();
  EXPECT_EQ(wnd_->GetInputCode(), CString());
  ASSERT_TRUE(Do(L"type ID_LOGIN_SECURITYCODE_INPUT k7pm").ok);
  EXPECT_EQ(wnd_->GetInputCode(), CString(L"k7pm"));
  // Only the UI goes away here; wnd_ still holds the object, so the calls below are made on a live
  // object without controls. TearDown() then destroys the UI a second time, which the window has
  // to tolerate.
  wnd_->DestroyUIComponent();
  EXPECT_EQ(wnd_->GetInputCode(), CString()) << "destroyed";
  wnd_->SetCodeImage(L"https://checkcode.example/picture?session=cc9");
  wnd_->RefreshCodeImage();
  qx::gui::RunUntilIdle();
  EXPECT_EQ(std::wstring(wnd_->GetCodeImage()), L"https://checkcode.example/picture?session=cc9")
      << "a destroyed window still keeps the address and runs nothing";
}

TEST_F(SecurityCodeWndTest, ALayoutWithoutTheWebControlLoadsNoPageAndStillReadsTheCode) {
  // The override has to be in place before Create() loads the layout. It keeps the code box and
  // leaves out just the web control.
  qx::ui::SetLayoutOverride(L"mainframe\\VZSecurityCode.xml",
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?><layout><panel id=\"ID_LOGIN_SECURITYCODE_WND\">"
                            "<edit id=\"ID_LOGIN_SECURITYCODE_INPUT\"/></panel></layout>");
  wnd_->SetCodeImage(L"https://checkcode.example/picture?session=cc1");
  Create();
  qx::gui::RunUntilIdle();
  wnd_->RefreshCodeImage();
  // Proves that the reduced layout was really used; otherwise the rest would run against the
  // normal window.
  EXPECT_FALSE(Web());
  ASSERT_TRUE(Do(L"type ID_LOGIN_SECURITYCODE_INPUT w3xr").ok);
  EXPECT_EQ(wnd_->GetInputCode(), CString(L"w3xr"));
}

}  // namespace
