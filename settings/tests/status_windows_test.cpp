// The two small status windows: web-cache clearing (the web control answers on its own thread and
// the window shows the result) and the diagnostic-log upload window driven by its named calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Options.h"
#include "core/UIPropertyHelpers.h"
#include "core/XParamHelpers.h"
#include "core/tests/reset_everything.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/services/webcontrol.h"
#include "platform/ui/driver.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/ui/winuser.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "settings/ClearWebCache.h"
#include "settings/UploadDevelopLogAdapter.h"
#include "platform/services/sim/webcontrol.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;

// Adapts a create function that takes an outer object first to the two-argument form the class
// override expects. Null is passed as the outer object, so the instance is not aggregated.
template <class F>
qx::zqcore::FactoryFn Factory(F create) {
  return [create](REFIID iid, void** ppv) { return create(nullptr, iid, ppv); };
}

// Gives each test its own machine root, a virtual clock, a fresh UI and bus, and a cache with one
// file at the top and one in a subfolder. The class overrides are members, so they outlast
// TearDown and the real windows can be created by class id throughout the test.
class StatusWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("statuswnd");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    // The call record is kept outside the fixture; emptying it lets ClearCalls count from zero in
    // each test.
    qx::services::ClearWebControlCalls();
    qx::services::SetWebCacheFailure(false);
    cache_ = root_ / "webcache";
    fs::create_directories(cache_ / "sub");
    std::ofstream(cache_ / "a.bin") << "x";
    std::ofstream(cache_ / "sub" / "b.bin") << "y";
    qx::services::SetWebControlCacheDir(cache_.wstring());
  }
  void TearDown() override {
    // The wait comes first because a clearing may still be running on the web control's thread,
    // and the next lines change its directory and reset the root it works in.
    EXPECT_TRUE(qx::services::WaitWebControlIdle(5000));
    qx::services::SetWebControlCacheDir(L"");
    qx::services::SetWebCacheFailure(false);
    qxtest::ResetEverything(root_);
  }

  static bool Exists(REFCLSID clsid) {
    // Starts as false, so a failed query counts as no object.
    VARIANT_BOOL v = VARIANT_FALSE;
    HasCoreObject(clsid, _bstr_t(L""), &v);
    return v != VARIANT_FALSE;
  }
  // As the tool-window manager does: the instance by class id, registered when new.
  static IUIAdapterPtr Open(REFCLSID clsid) {
    IUIAdapterPtr adapter;
    EXPECT_EQ(CreateUIAdapterObject(&adapter, clsid, _bstr_t(L"")), S_OK);
    if (adapter) {
      EXPECT_EQ(adapter->RegisterAdapter(nullptr), S_OK);
    }
    // Handles what opening the window has queued. The result of the clearing may not be there yet;
    // WaitForResult is needed for that.
    qx::gui::RunUntilIdle();
    return adapter;
  }
  bool Visible(const wchar_t* id) const {
    auto c = driver_.FindControl(std::wstring(L"ID_CLEARCACHE_VIEW/") + id);
    // A missing control also reads as not visible, so a false result alone does not prove that the
    // control exists.
    return c && CUICallHelper(c).get_Visible();
  }
  std::wstring Caption(const wchar_t* id) const {
    auto c = driver_.FindControl(std::wstring(L"ID_CLEARCACHE_VIEW/") + id);
    // The question mark keeps a missing control apart from an empty caption, which the upload test
    // expects after its first call.
    if (!c) return L"?";
    return std::wstring(static_cast<const wchar_t*>(CUICallHelper(c).get_Caption()));
  }
  // The answer comes from the web control's thread through the bus.
  static void WaitForResult() {
    // Idle first, then the loop: the post has to be on the bus before the loop can deliver it. A
    // failed ASSERT leaves only this helper, so the calling test goes on with its own checks.
    ASSERT_TRUE(qx::services::WaitWebControlIdle(5000));
    qx::gui::RunUntilIdle();
  }
  size_t ClearCalls() const {
    size_t n = 0;
    for (const auto& c : qx::services::GetWebControlCalls()) n += c.op == "ClearCache";
    return n;
  }

  fs::path root_, cache_;
  qx::ui::Driver driver_;
  qx::zqcore::ScopedClassOverride clear_{kClearWebCacheClassId, Factory(CreateClearWebCache)};
  qx::zqcore::ScopedClassOverride upload_{kUploadDevelopLogAdapterClassId, Factory(CreateUploadDevelopLogAdapter)};
};

// The first case empties the cache and the second has nothing left to remove, so its failure comes
// from the failure switch alone. The final check on the empty directory therefore rests on the
// first case, including the file in the subfolder.
TEST_F(StatusWindowsTest, ClearingShowsTheResultTopMostAndOkClosesIt) {
  struct Case {
    const char* what;
    bool fail;
    const wchar_t* text;
  } cases[] = {
      {"every file removed", false, L"The web cache was cleared."},
      {"failure asked for", true, L"The web cache could not be cleared."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::services::SetWebCacheFailure(c.fail);
    IUIAdapterPtr window = Open(kClearWebCacheClassId);
    ASSERT_TRUE(window);
    ASSERT_TRUE(driver_.FindWindow(L"ID_CLEARCACHE_VIEW"));
    WaitForResult();
    // One opening must start exactly one clearing. The record is emptied at the end of each case,
    // so the count does not add up over the cases.
    EXPECT_EQ(ClearCalls(), 1u);
    EXPECT_EQ(Caption(L"ID_CLEAR_STATUS_TEXT"), c.text);
    // With the result in, the status image is gone and OK is offered.
    EXPECT_FALSE(Visible(L"ID_IMAGE_STATUS"));
    EXPECT_TRUE(Visible(L"ID_BUTTON_OK"));
    IUIComponentPtr win = driver_.FindWindow(L"ID_CLEARCACHE_VIEW");
    ASSERT_TRUE(win);
    EXPECT_TRUE(qx::ui::wm::IsTopMost(CUICallHelper(win).get_Hwnd()));
    RECT rect{};
    CUICallHelper(win).GetScreenRect(&rect);
    EXPECT_EQ(rect.left, 400) << "the layout's position is kept";
    EXPECT_EQ(rect.top, 300);

    // The test's own reference goes before the click, so that it plays no part in whether the
    // object still exists afterwards.
    window = nullptr;
    ASSERT_TRUE(driver_.Execute(L"click ID_BUTTON_OK").ok);
    qx::gui::RunUntilIdle();
    EXPECT_FALSE(driver_.FindWindow(L"ID_CLEARCACHE_VIEW"));
    EXPECT_FALSE(Exists(kClearWebCacheClassId)) << "the next request makes a new window";
    qx::services::ClearWebControlCalls();
  }
  EXPECT_TRUE(fs::is_empty(cache_));
}

TEST_F(StatusWindowsTest, ACacheThatCannotBeEmptiedIsAFailure) {
  // A cache path that names a file cannot be listed: the file stays.
  const fs::path file = root_ / "cachefile";
  std::ofstream(file) << "z";
  qx::services::SetWebControlCacheDir(file.wstring());
  Open(kClearWebCacheClassId);
  WaitForResult();
  // The failure switch is off here, so the text comes from a clearing that really failed. The
  // adapter returned by Open was not kept either: the window stays up without a reference held by
  // the test.
  EXPECT_EQ(Caption(L"ID_CLEAR_STATUS_TEXT"), L"The web cache could not be cleared.");
  EXPECT_TRUE(fs::exists(file));
}

// Posts results by hand to pin how the window reads them. A missing parameter or a tree without a
// number counts as 0, which means cleared; the two other numbers tried, -1 and 5, both mean
// failure.
TEST_F(StatusWindowsTest, TheBusResultDecidesTheText) {
  IUIAdapterPtr window = Open(kClearWebCacheClassId);
  // The real result has to be handled before the first posted one; arriving later, it would
  // overwrite the text under test.
  WaitForResult();
  struct Case {
    const char* what;
    IUnknownPtr param;
    const wchar_t* text;
  } cases[] = {
      {"zero", MakeIntXParam(0), L"The web cache was cleared."},
      {"minus one", MakeIntXParam(-1), L"The web cache could not be cleared."},
      {"no parameter", nullptr, L"The web cache was cleared."},
      {"a tree without a number", NewXParamPtr(), L"The web cache was cleared."},
      {"another number", MakeIntXParam(5), L"The web cache could not be cleared."},
  };
  for (const Case& c : cases) {
    PostOnDefaultBus(_bstr_t(L"clear.web.cache.ok"), c.param);
    qx::gui::RunUntilIdle();
    EXPECT_EQ(Caption(L"ID_CLEAR_STATUS_TEXT"), c.text) << c.what;
  }
}

TEST_F(StatusWindowsTest, ASecondRequestWhileOpenStartsNoSecondClearing) {
  IUIAdapterPtr first = Open(kClearWebCacheClassId);
  WaitForResult();
  ASSERT_TRUE(Exists(kClearWebCacheClassId));
  IUIAdapterPtr again;
  ASSERT_EQ(CreateUIAdapterObject(&again, kClearWebCacheClassId, _bstr_t(L"")), S_OK);
  // While the window is open, creating by the same class id gives back the existing instance,
  // which is already registered. A caller that registers only new instances therefore starts no
  // second clearing.
  EXPECT_EQ(again.GetInterfacePtr(), first.GetInterfacePtr());
  VARIANT_BOOL registered = VARIANT_FALSE;
  again->IsAdapterRegistered(&registered);
  EXPECT_EQ(registered, VARIANT_TRUE) << "the tool-window manager only shows it again";
  EXPECT_EQ(ClearCalls(), 1u);
}

TEST_F(StatusWindowsTest, TheFailureControlOfTheSimulatedSide) {
  // The simulated side has to be subscribed before the post, and the loop has to run before the
  // window opens; otherwise the clearing could start with the failure not yet set.
  qx::services::SubscribeSimWebControl();
  PostOnDefaultBus(_bstr_t(L"sim.webcache.fail"), MakeBstrXParam(L"1"));
  qx::gui::RunUntilIdle();
  Open(kClearWebCacheClassId);
  WaitForResult();
  EXPECT_EQ(Caption(L"ID_CLEAR_STATUS_TEXT"), L"The web cache could not be cleared.");
}

// The cases form one sequence on one window, so each expected text depends on the calls before it.
// Names are case-sensitive: Start does nothing and the caption stays empty, while start shows the
// upload text. Unknown and null names keep the failure text, and each call returns S_OK.
TEST_F(StatusWindowsTest, UploadWindowFollowsTheNamedCalls) {
  IUIAdapterPtr window = Open(kUploadDevelopLogAdapterClassId);
  ASSERT_TRUE(window);
  // The upload window has the same root id as the cache window, which is why Caption works for
  // both.
  IUIComponentPtr win = driver_.FindWindow(L"ID_CLEARCACHE_VIEW");
  ASSERT_TRUE(win);
  EXPECT_TRUE(qx::ui::wm::IsTopMost(CUICallHelper(win).get_Hwnd()));
  struct Case {
    const wchar_t* method;
    const wchar_t* text;  // after the call
  } cases[] = {
      {L"Start", L""},
      {L"start", L"Uploading the diagnostic log..."},
      {L"success", L"The diagnostic log was uploaded. Thank you."},
      {L"failure", L"The diagnostic log could not be uploaded."},
      {L"other", L"The diagnostic log could not be uploaded."},
      {nullptr, L"The diagnostic log could not be uploaded."},
      {L"success", L"The diagnostic log was uploaded. Thank you."},
  };
  for (const Case& c : cases) {
    // The string object has to outlive the call, since GetBSTR hands out its own buffer; for the
    // null case a real null pointer is passed instead.
    _bstr_t name(c.method);
    EXPECT_EQ(window->CallMethod(c.method ? name.GetBSTR() : nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Caption(L"ID_CLEAR_STATUS_TEXT"), c.text) << (c.method ? qx::WideToUtf8Std(c.method) : "null");
  }
  // Puts the window back into the uploading state, so that OK is tried before any success or
  // failure has come.
  window->CallMethod(_bstr_t(L"start").GetBSTR(), nullptr, nullptr);
  window = nullptr;
  ASSERT_TRUE(driver_.Execute(L"click ID_BUTTON_OK").ok) << "OK closes it while uploading too";
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(driver_.FindWindow(L"ID_CLEARCACHE_VIEW"));
  EXPECT_FALSE(Exists(kUploadDevelopLogAdapterClassId));
}

// The adapter is created but not registered, so there is no window yet. A named call in that state
// must succeed and must not bring one up.
TEST_F(StatusWindowsTest, UploadCallsBeforeTheWindowChangeNothing) {
  IUIAdapterPtr window;
  ASSERT_EQ(CreateUIAdapterObject(&window, kUploadDevelopLogAdapterClassId, _bstr_t(L"")), S_OK);
  EXPECT_EQ(window->CallMethod(_bstr_t(L"start").GetBSTR(), nullptr, nullptr), S_OK);
  EXPECT_FALSE(driver_.FindWindow(L"ID_CLEARCACHE_VIEW"));
  // With no window there is no OK button to end the object, so it is removed from the core objects
  // by hand.
  RemoveCoreObject(kUploadDevelopLogAdapterClassId, _bstr_t(L""));
}

}  // namespace
