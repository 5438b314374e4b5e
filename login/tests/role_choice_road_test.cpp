// The role choice on the client's road: an account that must choose its domain first is shown the
// role window; the chosen domain goes to the role-setting service and the login goes on, for a
// domain with posts to set up only after the post-init page has ended.
#include "core/tests/frame_fixture.h"
#include "platform/services/rolesetting.h"

namespace {

constexpr wchar_t kCarolPassword[] = L"pw-of-carol";
constexpr long long kBigDomain = 9000000001LL;  // past 32 bits

class RoleChoiceRoadTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    qx::services::ClearRoleSettingCalls();
    // alice as the fixture writes her, and carol, who has to choose one of three domains; only
    // the third offers posts, and carol holds none yet.
    std::ofstream out(root_ / "accounts.json", std::ios::trunc);
    out << "[{\"account\": \"alice\", \"site\": \"dodavero\", \"salt\": \"5a17\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"5a17", kAlicePassword) << "\"},"
        << "{\"account\": \"carol\", \"site\": \"dodavero\", \"salt\": \"c4r0\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"c4r0", kCarolPassword) << "\", \"post_id\": 0, \"domains\": ["
        << "{\"id\": 11, \"name\": \"Sales\", \"code\": \"s\", \"post_list\": []},"
        << "{\"id\": 12, \"name\": \"Support\"},"
        << "{\"id\": " << kBigDomain << ", \"name\": \"Lab\", \"post_list\": [{\"id\": 1, \"name\": \"Tester\"}]}]}]";
    out.close();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
  }
  void TearDown() override {
    qx::services::ClearRoleSettingCalls();
    FrameMgrFixture::TearDown();
  }

  bool Visible(const wchar_t* id) const {
    IUIComponentPtr c = driver_.FindControl(id);
    VARIANT_BOOL v = VARIANT_FALSE;
    return c && SUCCEEDED(c->IsVisible(&v)) && v != VARIANT_FALSE;
  }
  void LoginCarol() { TypeLogin(L"carol", kCarolPassword, false); }
  void Settle() {
    qx::gui::RunUntilIdle();
    qx::gui::AdvanceClockAndRun(100);
  }
  // The role-setting service's calls as "id/needPostInit".
  std::vector<std::wstring> Choices() const {
    std::vector<std::wstring> out;
    for (const auto& c : qx::services::GetRoleSettingCalls())
      if (c.op == "SetSelectedDomain" && !c.args.empty() && !c.numbers.empty())
        out.push_back(c.args[0] + L"/" + std::to_wstring(c.numbers[0]));
    return out;
  }
  HRESULT ChooseDirectly(const wchar_t* id) {
    IRoleSettingService* roles = nullptr;
    HRESULT hr = ZqGetInstance(GetCorePtr(), CLSID_RoleSettingService, _bstr_t(L""), __uuidof(IRoleSettingService),
                               &roles);
    if (FAILED(hr) || !roles) return E_FAIL;
    hr = roles->SetSelectedDomain(_bstr_t(id), VARIANT_FALSE);
    roles->Release();
    return hr;
  }
};

TEST_F(RoleChoiceRoadTest, ADomainWithoutPostsLeadsStraightToTheWorkingState) {
  struct Case {
    int entry;
    std::wstring choice;
  } cases[] = {{1, L"11/0"}, {2, L"12/0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Start();
    LoginCarol();
    Settle();
    EXPECT_EQ(Posted(L"im.biz.vzlogin.needinitrole"), 1u);
    EXPECT_TRUE(Visible(L"ID_VZLOGIN_INITROLE_WND"));
    EXPECT_FALSE(MainWindow());
    // The button does nothing until a domain is chosen.
    ASSERT_TRUE(Do(L"click ID_VZLOGIN_INITROLE_BTN").ok);
    Settle();
    EXPECT_TRUE(Choices().empty());
    EXPECT_FALSE(MainWindow());
    ASSERT_TRUE(Do(L"select ID_DOMAIN_SELECT_COMBOBOX " + std::to_wstring(c.entry)).ok);
    ASSERT_TRUE(Do(L"click ID_VZLOGIN_INITROLE_BTN").ok);
    Settle();
    EXPECT_EQ(Choices(), std::vector<std::wstring>{c.choice});
    EXPECT_TRUE(MainWindow());
    EXPECT_FALSE(Shown(L"ID_PostInitWnd"));
    TearDown();
    SetUp();
  }
}

TEST_F(RoleChoiceRoadTest, ADomainWithPostsWaitsForThePostInitPage) {
  Start();
  LoginCarol();
  Settle();
  ASSERT_TRUE(Do(L"select ID_DOMAIN_SELECT_COMBOBOX 3").ok);
  ASSERT_TRUE(Do(L"click ID_VZLOGIN_INITROLE_BTN").ok);
  Settle();
  EXPECT_EQ(Choices(), std::vector<std::wstring>{std::to_wstring(kBigDomain) + L"/1"});
  EXPECT_TRUE(Shown(L"ID_PostInitWnd"));
  EXPECT_FALSE(MainWindow());
  const std::wstring dump = driver_.Dump();
  EXPECT_NE(dump.find(L"web ID_WEBCONTROL url=\"https://"), std::wstring::npos) << qx::WideToUtf8Std(dump);
  EXPECT_NE(dump.find(L"script=\"workbench\""), std::wstring::npos);
  qx::gui::AdvanceClockAndRun(60000);
  EXPECT_FALSE(MainWindow()) << "the login waits for the page's end";
  Post(L"UI.VZLoginFrame.ClosePostInit");
  Settle();
  EXPECT_TRUE(MainWindow());
  EXPECT_FALSE(Shown(L"ID_PostInitWnd"));
}

TEST_F(RoleChoiceRoadTest, TheServiceRefusesAChoiceNobodyWaitsForOrThatIsNotOffered) {
  Start();
  EXPECT_EQ(ChooseDirectly(L"11"), E_UNEXPECTED) << "no login waits";
  LoginAlice(false);
  Settle();
  EXPECT_EQ(Posted(L"im.biz.vzlogin.needinitrole"), 0u) << "an account without domains is not asked";
  EXPECT_EQ(ChooseDirectly(L"11"), E_UNEXPECTED);
  EXPECT_TRUE(MainWindow());
}

TEST_F(RoleChoiceRoadTest, AnUnofferedDomainKeepsTheLoginWaiting) {
  Start();
  LoginCarol();
  Settle();
  for (const wchar_t* id : {L"13", L"", L"1"}) {
    SCOPED_TRACE(qx::WideToUtf8Std(id));
    EXPECT_EQ(ChooseDirectly(id), E_INVALIDARG);
    Settle();
    EXPECT_FALSE(MainWindow());
  }
  EXPECT_EQ(ChooseDirectly(L"12"), S_OK);
  Settle();
  EXPECT_TRUE(MainWindow());
}

}  // namespace
