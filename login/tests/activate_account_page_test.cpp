// The account activation page: the activation address of the current user, the dialog closing
// only after the browser was asked, its failures, the colour sink and the interfaces it refuses.
#include <gtest/gtest.h>

#include "login/ActivateMervikAccountPage.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/codepage.h"
#include "platform/ui/uicore.h"
#include "platform/win/process.h"
#include "platform/services/sim/loginservice.h"

namespace {

// Each test opens the page through Open and clears page_ after releasing it, so TearDown finds a
// page there just when a test stopped early.
class ActivateAccountPageTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    RecordProcessStarts();
    UseConfig("[default]\nactivate.mervik=https://mervik.example/activate?nick=\n");
  }
  void TearDown() override {
    if (page_) {
      // The window is destroyed before the reference is dropped, because Release may delete the
      // page.
      page_->DestroyUIComponent();
      page_->Release();
    }
    qx::SetProcessStartRecorder(nullptr);
    LoginPagesTest::TearDown();
  }
  // Writes the same file again on each call, so a test can replace the address set by SetUp before
  // it opens the page.
  void UseConfig(const char* text) { qx::services::SetUrlConfigFile(WriteFile("urlconfig.ini", text)); }

  void Open() {
    page_ = ActivateMervikAccountPage::CreateInstance();
    ASSERT_TRUE(page_);
    ASSERT_EQ(page_->LoadUIComponent(nullptr), S_OK);
    page_->ShowUIComponent(SW_SHOW);
    qx::gui::RunUntilIdle();
  }
  bool Shown() const { return static_cast<bool>(driver_.FindWindow(L"ID_ACTIVATEMVACCOUNT_WND")); }
  bool OpenedContains(const std::wstring& url) const {
    for (const std::wstring& o : opened_)
      if (o.find(url) != std::wstring::npos) return true;
    return false;
  }

  ActivateMervikAccountPage* page_ = nullptr;
};

// Url() holds the configured address alone; the account name is escaped and appended when OK is
// pressed. The display name "Nick" must not appear in the result.
TEST_F(ActivateAccountPageTest, OkOpensTheUsersActivationAddressThenCloses) {
  struct Case {
    const wchar_t* account;
    const wchar_t* url;
  };
  // In the last case the blank becomes %20 and the ampersand %26; left as it is, the ampersand
  // would start another query parameter.
  const Case cases[] = {
      {L"alice", L"https://mervik.example/activate?nick=alice"},
      // The nick in code page 936 bytes, each escaped.
      {L"\x5F20\x4E09", L"https://mervik.example/activate?nick=%d5%c5%c8%fd"},
      {L"a b&c", L"https://mervik.example/activate?nick=a%20b%26c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.account));
    opened_.clear();
    SignIn(L"dodavero", c.account, L"Nick");
    Open();
    EXPECT_EQ(std::wstring(page_->Url()), L"https://mervik.example/activate?nick=");
    ASSERT_TRUE(Do(L"click ID_ACTIVATEMVACCOUNT_WND/IDOK").ok);
    EXPECT_TRUE(OpenedContains(c.url)) << (opened_.empty() ? "nothing opened" : qx::WideToUtf8Std(opened_[0]));
    EXPECT_FALSE(Shown()) << "closed after the browser was asked";
    // OK has already closed the window, so just the reference is left to give back.
    page_->Release();
    page_ = nullptr;
  }
}

TEST_F(ActivateAccountPageTest, FailuresKeepTheDialogOpen) {
  struct Case {
    const char* what;
    const char* config;
    bool signedIn;
    HRESULT hr;
  };
  // Each case lacks one thing: the first has a user but no address, the second the address but no
  // user, so the failure can have no other cause.
  const Case cases[] = {
      {"no activation address", "[default]\nother=1\n", true, E_FAIL},
      {"nobody signed in", "[default]\nactivate.mervik=https://mervik.example/activate?nick=\n", false, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.clear();
    UseConfig(c.config);
    if (c.signedIn) {
      SignIn(L"dodavero", L"alice", L"Alice");
    } else {
      qx::services::SetLoginSessionForTesting({});
    }
    Open();
    // Called directly instead of by a click, so that the returned HRESULT can be checked.
    EXPECT_EQ(page_->OnIDOK(), c.hr);
    qx::gui::RunUntilIdle();
    EXPECT_TRUE(Shown());
    EXPECT_TRUE(opened_.empty());
    // The dialog is still open after a failure, so it has to be destroyed here before the release.
    page_->DestroyUIComponent();
    page_->Release();
    page_ = nullptr;
  }
}

TEST_F(ActivateAccountPageTest, ColourSinkLivesWithTheWindowAndNoInterfaceIsHandedOut) {
  Open();
  IUIResourceManager* manager = nullptr;
  ASSERT_EQ(GetUICoreInstance()->GetResourceManager(&manager), S_OK);
  ASSERT_TRUE(manager);
  // The handler succeeds while the window exists; the same call answers E_FAIL once it is
  // destroyed.
  EXPECT_EQ(page_->OnColorize(0x336699), S_OK);
  EXPECT_EQ(manager->ApplyColorize(0x336699), S_OK);

  // The non-null start value lets the first refusal prove that QueryInterface clears the pointer,
  // not merely leaves it alone.
  void* out = reinterpret_cast<void*>(1);
  for (const IID* iid : {&IID_IUnknown, &__uuidof(IUIColorizeSink), &__uuidof(IUIEventPoint)}) {
    EXPECT_EQ(page_->QueryInterface(*iid, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
  }

  // Gone: the colour change paints nothing, and the manager no longer reaches the page once it is
  // deleted (a sink left behind would be used after free).
  page_->DestroyUIComponent();
  qx::gui::RunUntilIdle();
  EXPECT_EQ(page_->OnColorize(0x336699), E_FAIL);
  page_->Release();
  page_ = nullptr;
  // S_OK here shows that the manager still works through its remaining sinks after the page has
  // gone.
  EXPECT_EQ(manager->ApplyColorize(0x112233), S_OK);
  manager->Release();
}

}  // namespace
