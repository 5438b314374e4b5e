// The single-sign-on settings adapter against the binding service stand-in: binding states and
// the dialog, the checks of the OK button, the service's result codes, the binding data and the
// address translation, and the outside module's road through the bus.
#include <gtest/gtest.h>

#include "login/SSOSettingAdapter.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/codepage.h"
#include "platform/ui/layerproxy.h"
#include "platform/services/sim/ssobinding.h"

namespace {

using qx::services::GetSsoBindingCalls;
using qx::services::ServiceCall;

// The partner site takes bob / Harbour-77 (hash of "c0de" + password).
const char kSites[] = R"({
  "partner": {"state": 2, "account": "bob", "salt": "c0de",
              "sha256": "a2a09c7ec84d14a6f960ffd2745be3d4d8916a6f4055fa07d6e4fb5d91dcb2ae"},
  "gallery": {"state": 1, "uid": "gallery-1001", "token": "tok-g", "webpasskey": "wpk-g", "usekey": 5},
  "plain": {"state": 1, "uid": "plain-1", "usekey": 0},
  "market": {"state": 0}
})";

// Tests reach the adapter through CallMethod and read the outcome from three places: the returned
// tree, the dialog found by the UI driver, and the calls recorded by the binding service.
class SsoSettingAdapterTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, since the bindings file below is written with its help.
    LoginPagesTest::SetUp();
    qx::services::SetSsoBindingsFile(WriteFile("ssobindings.json", kSites));
  }

  // A registered adapter whose dialog is loaded (hidden), as the outside modules make it.
  IUIAdapterPtr NewAdapter() {
    IUIAdapterPtr a;
    // EXPECT and not ASSERT here: gtest's ASSERT macros return without a value, which does not
    // compile in a function that returns the adapter.
    EXPECT_EQ(CreateSSOSettingAdapter(nullptr, __uuidof(IUIAdapter), reinterpret_cast<void**>(&a)), S_OK);
    EXPECT_EQ(a->RegisterAdapter(nullptr), S_OK);
    qx::gui::RunUntilIdle();
    return a;
  }

  // The raw out pointer is queried into the smart pointer and its own reference is then released.
  // Because out is assigned on failure too, a variable reused from an earlier successful call must
  // come back empty; several tests check just that.
  static HRESULT Call(IUIAdapter* a, const wchar_t* method, IXParam* in, IXParamPtr& out) {
    IUnknown* raw = nullptr;
    HRESULT hr = a->CallMethod(_bstr_t(method).GetBSTR(), in, &raw);
    out = QueryXParam(raw);
    if (raw) raw->Release();
    return hr;
  }
  // For callers that need only the HRESULT; the returned tree is released with the local pointer.
  static HRESULT Call(IUIAdapter* a, const wchar_t* method, IXParam* in) {
    IXParamPtr ignored;
    return Call(a, method, in, ignored);
  }

  // A dialog that is loaded but hidden counts as not shown: after NewAdapter the "market" case
  // still expects false here.
  bool DialogShown() const { return static_cast<bool>(driver_.FindWindow(L"ID_SSOSetting")); }

  // Returns copies of the recorded calls with this operation name, in recorded order, so a result
  // kept by a test does not change when more calls are made.
  static std::vector<ServiceCall> Calls(const std::string& op) {
    std::vector<ServiceCall> out;
    for (const ServiceCall& c : GetSsoBindingCalls())
      if (c.op == op) out.push_back(c);
    return out;
  }
};

// The state in the sites file decides both outputs: 0 gives no wait and no dialog, 1 a wait
// without a dialog, 2 a wait with the dialog. An unknown site behaves like state 2.
TEST_F(SsoSettingAdapterTest, CreateBindingFollowsTheSiteState) {
  struct Case {
    const wchar_t* site;
    bool wait;
    bool shown;
  };
  const Case cases[] = {
      {L"market", false, false},
      {L"gallery", true, false},
      {L"partner", true, true},
      {L"PaRtNeR", true, true},  // stored and asked in lower case
      {L"unknown", true, true},  // a site the service does not know is to be bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.site));
    // Empties the call records, so the count of exactly one GetBindingState below belongs to this
    // case alone. The sites file set in SetUp has to survive it, as "gallery" is still expected in
    // state 1.
    qx::services::ResetSsoBindingForTesting();
    IUIAdapterPtr a = NewAdapter();
    IXParamPtr out;
    ASSERT_EQ(Call(a, L"CreateBinding", Tree({{L"siteid", _variant_t(c.site)}}), out), S_OK);
    ASSERT_TRUE(out);
    _variant_t wait = GetXParamValueAs(out, L"wait", VT_BOOL);
    // A VARIANT_BOOL true is -1, so the value is compared with VARIANT_FALSE instead of with true.
    EXPECT_EQ(V_BOOL(&wait) != VARIANT_FALSE, c.wait);
    EXPECT_EQ(DialogShown(), c.shown);
    CString lower(c.site);
    lower.MakeLower();
    ASSERT_EQ(Calls("GetBindingState").size(), 1u);
    EXPECT_EQ(Calls("GetBindingState")[0].args[0], std::wstring(lower));
    // A dialog left open by this case would make DialogShown true for the next one.
    a->DestroyUIComponent();
  }
}

// The id given is "Partner", while the texts carry the display name "Partner Mall": the captions
// are filled from the site's name and not from the id as passed.
TEST_F(SsoSettingAdapterTest, DialogTextsNameTheSite) {
  IUIAdapterPtr a = NewAdapter();
  ASSERT_EQ(Call(a, L"CreateBinding", Tree({{L"siteid", _variant_t(L"Partner")}})), S_OK);
  auto caption = [&](const wchar_t* id) {
    return std::wstring(CUICallHelper(driver_.FindControl(std::wstring(L"ID_SSOSetting/") + id)).get_Caption());
  };
  EXPECT_EQ(caption(L"ID_SSOSetting_LABEL"),
            L"Bind your Partner Mall account to sign in to it without a password.");
  EXPECT_EQ(caption(L"ID_RegNew_LABEL"), L"No Partner Mall account yet? Register one");
  // The registration link opens the configured address.
  ASSERT_TRUE(Do(L"click ID_SSOSetting/ID_RegNew_LABEL").ok);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], L"https://reg.dodavero.example/register");
}

// Bad calls are refused with different codes, and none of them may reach the binding service or
// show the dialog.
TEST_F(SsoSettingAdapterTest, RefusedInputAndSiteIds) {
  IUIAdapterPtr a = NewAdapter();
  IXParamPtr out;
  // A null method name gives 0x80030057, a different code from the E_INVALIDARG (0x80070057) that
  // a null input tree gives two lines below.
  EXPECT_EQ(a->CallMethod(nullptr, nullptr, nullptr), static_cast<HRESULT>(0x80030057));
  EXPECT_EQ(Call(a, L"Unknown", Tree({})), E_FAIL);
  EXPECT_EQ(a->CallMethod(_bstr_t(L"CreateBinding").GetBSTR(), nullptr, nullptr), E_INVALIDARG);
  // Only failure is required for a missing siteid, not a particular code; an id that is present
  // but unusable must give E_INVALIDARG.
  EXPECT_TRUE(FAILED(Call(a, L"CreateBinding", Tree({}), out))) << "no siteid";
  EXPECT_FALSE(out);
  // An empty id or one holding "." would subscribe to a prefix of every site's result.
  for (const wchar_t* site : {L"", L"partner.", L"."}) {
    EXPECT_EQ(Call(a, L"CreateBinding", Tree({{L"siteid", _variant_t(site)}}), out), E_INVALIDARG);
    EXPECT_FALSE(out);
  }
  // The ids were turned down before the service was asked for a state.
  EXPECT_TRUE(Calls("GetBindingState").empty());
  EXPECT_FALSE(DialogShown());
}

TEST_F(SsoSettingAdapterTest, OkChecksInputAndFollowsTheResultCode) {
  IUIAdapterPtr a = NewAdapter();
  ASSERT_EQ(Call(a, L"CreateBinding", Tree({{L"siteid", _variant_t(L"Partner")}})), S_OK);
  ASSERT_TRUE(DialogShown());

  // Missing account or password: a box captioned "error", nothing sent, the dialog stays.
  struct Empty {
    const wchar_t* account;
    const wchar_t* password;
  };
  // One field is empty in each row. The second row also needs typing to replace the old text: if
  // it appended, "Harbour-77" would remain from the first row and the password would not be
  // missing.
  for (const Empty& e : {Empty{L"", L"Harbour-77"}, Empty{L"bob", L""}}) {
    qx::ui::ClearMessageBoxRecords();
    Do(std::wstring(L"type ID_USERID_INPUT ") + e.account);
    Do(std::wstring(L"type ID_PASSWORD_INPUT ") + e.password);
    ASSERT_TRUE(Do(L"click ID_SSOSetting/IDOK").ok);
    ASSERT_EQ(qx::ui::MessageBoxRecords().size(), 1u);
    EXPECT_EQ(qx::ui::MessageBoxRecords()[0].caption, L"error");
    EXPECT_TRUE(Calls("AddBinding").empty());
    EXPECT_TRUE(DialogShown());
  }

  // A wrong password: the full id is the lower-case site and the account; the service's code is
  // shown once per result, however often the user confirmed; the dialog stays for a correction.
  qx::ui::ClearMessageBoxRecords();
  Do(L"type ID_USERID_INPUT bob");
  Do(L"type ID_PASSWORD_INPUT wrong-one");
  Do(L"check ID_SAVE_INFO 0");
  // Two confirmations before the results are looked at. If each click added a subscription of its
  // own, two results would reach two handlers and give four boxes instead of two.
  driver_.Click(L"ID_SSOSetting/IDOK");
  driver_.Click(L"ID_SSOSetting/IDOK");
  qx::gui::RunUntilIdle();
  auto adds = Calls("AddBinding");
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].args, std::vector<std::wstring>{L"partnerbob"}) << "no password is handed to the records";
  EXPECT_EQ(adds[0].numbers, std::vector<LONG>{0}) << "keep follows the check box";
  ASSERT_EQ(qx::ui::MessageBoxRecords().size(), 2u) << "two results, one box each";
  EXPECT_EQ(qx::ui::MessageBoxRecords()[0].text, L"The site account or its password is wrong.");
  // The service's result comes in a box without a caption, unlike the "error" caption of the input
  // checks above.
  EXPECT_EQ(qx::ui::MessageBoxRecords()[0].caption, L"");
  EXPECT_EQ(qx::ui::MessageBoxRecords()[0].flags, static_cast<UINT>(MB_OK));
  EXPECT_TRUE(DialogShown());

  // The right password, kept: the dialog goes; the site reads as bound from then on.
  Do(L"type ID_PASSWORD_INPUT Harbour-77");
  Do(L"check ID_SAVE_INFO 1");
  Do(L"click ID_SSOSetting/IDOK");
  EXPECT_EQ(Calls("AddBinding").back().numbers, std::vector<LONG>{1});
  EXPECT_FALSE(DialogShown());
  // DialogShown is false for a hidden dialog as well, so a control inside it is looked up to tell
  // destroyed from hidden.
  EXPECT_FALSE(driver_.FindControl(L"ID_SSOSetting_LABEL")) << "destroyed, not hidden";
  // A second adapter has no memory of the first one's dialog, so the bound state it reports must
  // come from the service.
  IUIAdapterPtr again = NewAdapter();
  IXParamPtr out;
  ASSERT_EQ(Call(again, L"CreateBinding", Tree({{L"siteid", _variant_t(L"partner")}}), out), S_OK);
  EXPECT_FALSE(DialogShown());
  ASSERT_EQ(Call(again, L"GetBinding", Tree({{L"siteid", _variant_t(L"partner")}}), out), S_OK);
  EXPECT_EQ(Text(out, L"uid"), L"bob");
}

// The site id is the last part of the result message's name, and the dialog reacts only to its own
// site's message, and only if that carries a retcode.
TEST_F(SsoSettingAdapterTest, ResultMessagesOfOtherSitesOrWithoutCodeDoNothing) {
  IUIAdapterPtr a = NewAdapter();
  ASSERT_EQ(Call(a, L"CreateBinding", Tree({{L"siteid", _variant_t(L"partner")}})), S_OK);
  Do(L"type ID_USERID_INPUT bob");
  Do(L"type ID_PASSWORD_INPUT wrong-one");
  Do(L"click ID_SSOSetting/IDOK");
  // Drops the box of the real wrong-password result, so the check below sees only what the three
  // posted messages cause.
  qx::ui::ClearMessageBoxRecords();
  Do(L"post-values im.biz.sso.addbinding.gallery retcode=0");
  Do(L"post im.biz.sso.addbinding.partner");
  Do(L"post-values im.biz.sso.addbinding.partner other=0");
  EXPECT_TRUE(DialogShown());
  EXPECT_TRUE(qx::ui::MessageBoxRecords().empty());
  // The same message with a retcode of 0 closes the dialog. This shows that the silence before it
  // was not due to a lost subscription.
  Do(L"post-values im.biz.sso.addbinding.partner retcode=0");
  EXPECT_FALSE(DialogShown());
}

// GetBinding hands back the stored data of a bound site, and TranslateUrl a jump address with the
// source's host name. On failure both leave the out tree empty.
TEST_F(SsoSettingAdapterTest, BindingDataAndAddressTranslation) {
  IUIAdapterPtr a = NewAdapter();
  struct Case {
    const wchar_t* site;
    HRESULT hr;
    const wchar_t* uid;
    bool useKey;
  };
  const Case cases[] = {
      {L"gallery", S_OK, L"gallery-1001", true},  // a flag of 5 counts as set
      {L"plain", S_OK, L"plain-1", false},
      {L"partner", E_FAIL, L"", false},  // not bound yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.site));
    IXParamPtr out;
    ASSERT_EQ(Call(a, L"GetBinding", Tree({{L"siteid", _variant_t(c.site)}}), out), c.hr);
    if (FAILED(c.hr)) {
      EXPECT_FALSE(out);
      continue;
    }
    EXPECT_EQ(Text(out, L"uid"), c.uid);
    _variant_t key = GetXParamValueAs(out, L"busekey", VT_BOOL);
    EXPECT_EQ(V_BOOL(&key) != VARIANT_FALSE, c.useKey);
  }
  IXParamPtr gallery;
  ASSERT_EQ(Call(a, L"GetBinding", Tree({{L"siteid", _variant_t(L"gallery")}}), gallery), S_OK);
  EXPECT_EQ(Text(gallery, L"token"), L"tok-g");
  EXPECT_EQ(Text(gallery, L"webpasskey"), L"wpk-g");

  IXParamPtr out;
  ASSERT_EQ(Call(a, L"TranslateUrl",
                 Tree({{L"post", _variant_t(true)}, {L"srcurl", _variant_t(L"https://shop.partner.example/cart?x=1")}}),
                 out),
            S_OK);
  EXPECT_EQ(Text(out, L"domain"), L"shop.partner.example");
  // The source address follows "target=" as it was given, with its own "?" and "=" unescaped.
  EXPECT_EQ(Text(out, L"dsturl"), L"https://sso.dodavero.example/jump?target=https://shop.partner.example/cart?x=1");
  auto translate = Calls("TranslateUrl");
  ASSERT_EQ(translate.size(), 1u);
  EXPECT_EQ(translate[0].numbers, std::vector<LONG>{1});
  // The service's refusal and a missing input are returned; nothing comes back.
  EXPECT_EQ(Call(a, L"TranslateUrl", Tree({{L"post", _variant_t(false)}, {L"srcurl", _variant_t(L"no address")}}), out),
            E_INVALIDARG);
  EXPECT_FALSE(out);
  // Here "post" is missing while the address is well formed, so the failure is due to the missing
  // input alone.
  EXPECT_TRUE(FAILED(Call(a, L"TranslateUrl", Tree({{L"srcurl", _variant_t(L"https://a.example/")}}), out)));
  EXPECT_FALSE(out);
}

TEST_F(SsoSettingAdapterTest, OutsideModuleOpensTheDialogByClassId) {
  // The override lasts as long as this object, so it must outlive the posted commands below, which
  // create the adapter by its class id.
  qx::zqcore::ScopedClassOverride cls(kSSOSettingAdapterClassId, [](REFIID iid, void** ppv) {
    return CreateSSOSettingAdapter(nullptr, iid, ppv);
  });
  // The simulated commands are heard once the login service exists.
  IZqCore* core = nullptr;
  ASSERT_EQ(GetZqCore(&core), S_OK);
  IUnknown* login = nullptr;
  ASSERT_EQ(core->GetInstance(CLSID_LoginService, L"", IID_IUnknown, reinterpret_cast<void**>(&login)), S_OK);
  // The service only has to exist. Both references are given back at once, and the commands are
  // still expected to be heard.
  login->Release();
  core->Release();
  // "market" is in state 0, so CreateBinding has no dialog to show, and the adapter made for it
  // must also leave the list of registered adapters.
  Do(L"post sim.open.ssobinding market");
  EXPECT_FALSE(DialogShown());
  EXPECT_TRUE(qx::ui::RegisteredAdapterNames().empty()) << "a dialog with nothing to show is destroyed";
  Do(L"post sim.open.ssobinding partner");
  ASSERT_TRUE(DialogShown());
  Do(L"type ID_USERID_INPUT bob");
  Do(L"type ID_PASSWORD_INPUT Harbour-77");
  Do(L"click IDOK");
  EXPECT_FALSE(DialogShown());
  EXPECT_TRUE(qx::ui::RegisteredAdapterNames().empty());
}

}  // namespace
