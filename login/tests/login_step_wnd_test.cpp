// The login step window: what its event map does with creation events of its own and of other
// components, what it leaves to the UI base, its message filter, and its life inside the frame.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <filesystem>

#include "login/VZLoginFrame.h"
#include "login/VZLoginStepWnd.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"

namespace {

namespace fs = std::filesystem;

// The frame as the tests make it; whether the first-run introduction is due is left as it is.
class LoginStepWndTest : public qxtest::WorkbenchFrameTest {
 protected:
  LoginStepWndTest() : WorkbenchFrameTest(false) {}
  // The frame goes first, then the windows loaded on their own. Each is destroyed while windows_
  // still holds its reference, so the object outlives its own DestroyUIComponent call. The base
  // teardown comes last, when no window is left.
  void TearDown() override {
    CloseFrame();
    for (auto& w : windows_) w->DestroyUIComponent();
    windows_.clear();
    WorkbenchFrameTest::TearDown();
  }

  // A step window loaded on its own (top level), whose component then exists.
  CVZLoginStepWnd* Loaded() {
    // Each call adds another window, so two calls in one test give two distinct components. The
    // returned pointer is borrowed: windows_ owns the object until TearDown.
    windows_.emplace_back(new CVZLoginStepWnd);
    EXPECT_EQ(windows_.back()->LoadUIComponent(nullptr), S_OK);
    qx::gui::RunUntilIdle();
    return windows_.back().get();
  }

  std::vector<boost::intrusive_ptr<CVZLoginStepWnd>> windows_;
};

TEST_F(LoginStepWndTest, LoadingKeepsItsOwnComponentAsRoot) {
  CVZLoginStepWnd* wnd = Loaded();
  ASSERT_TRUE(wnd->GetUIComponent());
  EXPECT_EQ(wnd->GetRootComponent(), wnd->GetUIComponent());
  // Loading creates the component but does not show it.
  EXPECT_FALSE(wnd->IsShown());
  wnd->ShowUIComponent(SW_SHOW);
  EXPECT_TRUE(wnd->IsShown());
}

TEST_F(LoginStepWndTest, EventMapHandlesCreationOnlyAndKeepsOnlyItsOwnComponent) {
  IUIComponent* mine = Loaded()->GetUIComponent();
  // A second real window supplies the foreign component, so the cases compare two live components.
  IUIComponent* other = Loaded()->GetUIComponent();
  ASSERT_TRUE(mine && other && mine != other);
  struct Case {
    const char* name;
    LONG event;
    IUIComponent* created;  // wParam
    BOOL handled;
    bool keeps;
  } cases[] = {
      {"own creation", qx::ui::kEventCreated, mine, TRUE, true},
      {"another component's creation is still handled", qx::ui::kEventCreated, other, TRUE, false},
      {"creation without a component named", qx::ui::kEventCreated, nullptr, TRUE, false},
      {"destroyed goes to the base", qx::ui::kEventDestroyed, mine, FALSE, false},
      {"a command goes to the base", qx::ui::kEventCommand, mine, FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so a root kept in one cannot be mistaken for the result of the
    // next. The first argument of DispatchEvent is the component the event belongs to and wParam
    // the one created; the root is kept only where both are the same.
    boost::intrusive_ptr<CVZLoginStepWnd> fresh(new CVZLoginStepWnd);
    // 7 is neither 0 nor TRUE, so the checks below prove that both out values are written, even
    // for events left to the base.
    LONG result = 7;
    BOOL handled = 7;
    EXPECT_EQ(fresh->DispatchEvent(mine, c.event, nullptr, reinterpret_cast<WPARAM>(c.created), 0, &result, &handled),
              S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(fresh->GetRootComponent(), c.keeps ? mine : nullptr);
  }
}

TEST_F(LoginStepWndTest, EventMapRefusesMissingOutValues) {
  CVZLoginStepWnd* wnd = Loaded();
  IUIComponent* mine = wnd->GetUIComponent();
  // With either out pointer missing the call fails before it writes the other one, so both keep
  // their 5.
  LONG result = 5;
  BOOL handled = 5;
  const WPARAM own = reinterpret_cast<WPARAM>(mine);
  EXPECT_EQ(wnd->DispatchEvent(mine, qx::ui::kEventCreated, nullptr, own, 0, nullptr, &handled), E_FAIL);
  EXPECT_EQ(wnd->DispatchEvent(mine, qx::ui::kEventCreated, nullptr, own, 0, &result, nullptr), E_FAIL);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(handled, 5);
}

TEST_F(LoginStepWndTest, MessageFilterSwallowsNothing) {
  CVZLoginStepWnd* wnd = Loaded();
  IUIWin32MessageFilter* filter = nullptr;
  // The cast settles which interface the query starts from. A successful query hands over a
  // reference, which the Release at the end gives back.
  ASSERT_EQ(static_cast<IUIEventPoint*>(wnd)->QueryInterface(__uuidof(IUIWin32MessageFilter), reinterpret_cast<void**>(&filter)), S_OK);
  ASSERT_TRUE(filter);
  for (UINT message : {WM_KEYDOWN, WM_CHAR, WM_CLOSE}) {
    MSG msg{};
    msg.hwnd = wnd->GetHwnd();
    msg.message = message;
    // Starts as FALSE, so the check fails only if the filter itself claims the message. The
    // messages are a key press, a character and a close request.
    BOOL handled = FALSE;
    filter->FilterMessage(&msg, &handled);
    EXPECT_FALSE(handled) << message;
  }
  filter->Release();
}

TEST_F(LoginStepWndTest, LivesInsideTheFrameAndGoesWithItWithoutAnyBusMessage) {
  frame_.reset(new CVZLoginFrame(_bstr_t(L"alice"), CString(L"login")));
  ASSERT_EQ(frame_->LoadUIComponent(nullptr), S_OK);
  qx::gui::RunUntilIdle();
  // Holds a reference of its own, so the step window can still be asked about its handle and
  // visibility after the frame has been destroyed.
  boost::intrusive_ptr<CVZLoginStepWnd> step(frame_->GetStepWnd());
  ASSERT_TRUE(step && step->GetUIComponent());
  IUIComponentPtr parent;
  ASSERT_EQ(step->GetUIComponent()->GetParent(&parent), S_OK);
  // The step's component is a direct child of the frame's component, not a top-level window like
  // those from Loaded.
  EXPECT_EQ(static_cast<IUIComponent*>(parent), frame_->GetUIComponent());
  spy_->Clear();
  frame_->ShowStepPage();
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(step->IsShown());
  EXPECT_TRUE(step->GetHwnd());
  // Counted after the page is shown, so messages sent by showing it do not matter. Only what the
  // command event adds to the bus would make the later comparison fail.
  const size_t before = spy_->Records().size();
  LONG result = 0;
  BOOL handled = FALSE;
  step->DispatchEvent(step->GetUIComponent(), qx::ui::kEventCommand, nullptr, 0, 0, &result, &handled);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy_->Records().size(), before);
  // Lets go of the frame's component before the frame is destroyed, so this test does not keep it
  // alive.
  parent = nullptr;
  frame_->SetExitOnClose(false);
  frame_->DestroyUIComponent();
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(step->GetHwnd());
  EXPECT_FALSE(step->IsShown());
}

}  // namespace
