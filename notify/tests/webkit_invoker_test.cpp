// The page invoker: what a script call hands to the page for each kind of argument, and when it
// is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "notify/WebkitInvoker.h"
#include "platform/base/clock.h"
#include "platform/ui/layout.h"
#include "platform/ui/testing.h"
#include "platform/ui/webpage.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"

namespace {

class WebkitInvokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("webkitinvoker");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::ui::SetLayoutOverride(L"test\\Invoker.xml",
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?><layout><window id=\"ID_HOST_WND\">"
                              "<web id=\"ID_WEB\"/><button id=\"ID_BUTTON\"/></window></layout>");
    ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Invoker.xml", L"ID_HOST_WND", nullptr, nullptr, &window_), S_OK);
    web_ = FindChildComponent(window_, L"ID_WEB");
    ASSERT_TRUE(web_);
  }
  void TearDown() override {
    web_ = nullptr;
    window_ = nullptr;
    qx::ui::testing::ResetUIForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void LoadPage() {
    IXParamPtr p = CreateIXParam();
    PutXParamBszURL(p, _bstr_t(L"zorres:///WebUI/test.htm"));
    ASSERT_EQ(web_->DoCommand(48, p), S_OK);
    qx::gui::RunUntilIdle();
  }
  std::wstring LastCall() const {
    const auto h = qx::ui::testing::WebControlHistory(web_);
    return h.empty() ? L"" : h.back();
  }

  std::filesystem::path root_;
  IUIComponentPtr window_;
  IUIComponentPtr web_;
};

TEST_F(WebkitInvokerTest, TextAndIntegerArgumentsReachThePageAsTheyAre) {
  LoadPage();
  BSTR withNul = SysAllocStringLen(L"ab\0cd", 5);
  _variant_t text(L"https://checkcode.example/picture?session=cc1"), number(42, VT_INT), negative(-7, VT_INT),
      wide(5, VT_I4), empty;
  VARIANT cut;
  VariantInit(&cut);
  V_VT(&cut) = VT_BSTR;
  V_BSTR(&cut) = withNul;
  struct Case {
    const char* name;
    const char* function;
    std::vector<VARIANT> args;
    std::wstring call;
  } cases[] = {
      {"one text", "SetImg", {text}, L"SetImg(\"https://checkcode.example/picture?session=cc1\")"},
      {"integers in decimal", "onEventNotify", {number, negative}, L"onEventNotify(42, -7)"},
      {"a text ends at its first NUL", "f", {cut}, L"f(\"ab\")"},
      {"other types keep only their type", "g", {wide, empty}, L"g(, )"},
      {"no arguments", "h", {}, L"h()"},
      {"a name in UTF-8", "caf\xc3\xa9", {}, L"caf\u00e9()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CWebkitInvoker(web_).CallJsFunction(c.function, static_cast<int>(c.args.size()), c.args.data()), S_OK);
    EXPECT_EQ(LastCall(), c.call);
  }
  VariantClear(&cut);
}

TEST_F(WebkitInvokerTest, RefusedWithoutALiveWebControlAndSilentOnAPageNotYetLoaded) {
  _variant_t text(L"x");
  EXPECT_EQ(CWebkitInvoker(nullptr).CallJsFunction("SetImg", 1, &text), E_FAIL);
  EXPECT_EQ(CWebkitInvoker(FindChildComponent(window_, L"ID_BUTTON")).CallJsFunction("SetImg", 1, &text), E_NOTIMPL)
      << "a control that hands out no page: its answer";
  EXPECT_EQ(CWebkitInvoker(web_).CallJsFunction("SetImg", 1, &text), S_OK) << "the control answers; the page ran nothing";
  EXPECT_TRUE(qx::ui::testing::WebControlHistory(web_).empty());
  LoadPage();
  window_->Destroy();
  EXPECT_EQ(CWebkitInvoker(web_).CallJsFunction("SetImg", 1, &text), E_FAIL) << "its window is gone";
}

}  // namespace
