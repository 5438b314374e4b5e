// The balloon tip: shown beside its parent with its text, gone by itself on the clock when asked
// to, and a later tip or hide stops the earlier countdown.
#include "platform/ui/tooltip.h"

#include "platform/ui/tests/ui_fixture.h"

namespace qx::ui::test {
namespace {

class ToolTipTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    parent_ = Load(L"mainframe\\VZLoginFrame.xml", L"ID_VZLOGIN_FRAME");
    ASSERT_TRUE(parent_);
    const RECT at{300, 200, 700, 520};
    parent_->SetRect(&at, 1);
    parent_->Show(SW_SHOW);
  }
  void TearDown() override {
    tip_.reset();
    if (parent_) parent_->Destroy();
    parent_ = nullptr;
    UiTest::TearDown();
  }
  IUIComponentPtr parent_;
  std::unique_ptr<CNewToolTip> tip_;
};

TEST_F(ToolTipTest, ShowsItsTextRelativeToTheParent) {
  tip_ = std::make_unique<CNewToolTip>(L"loginpagenotify", parent_, 1, false, 0, 0);
  EXPECT_FALSE(tip_->IsShown());
  tip_->ShowTip(L"Caps Lock is on", 62, 161, L"", 3, 100);
  EXPECT_TRUE(tip_->IsShown());
  EXPECT_EQ(tip_->GetText(), CString(L"Caps Lock is on"));
  EXPECT_EQ(tip_->GetPosition().x, 362);
  EXPECT_EQ(tip_->GetPosition().y, 361);
  tip_->UnShowTip();
  EXPECT_FALSE(tip_->IsShown());
}

TEST_F(ToolTipTest, AutoDestroyHidesTheTipOnceItsTimeHasPassed) {
  struct Case {
    bool autoDestroy;
    UINT ms;
    uint64_t wait;
    bool shownAfter;
  } cases[] = {
      {true, 5000, 4999, true},
      {true, 5000, 5000, false},
      {false, 5000, 60000, true},
      {true, 0, 60000, true},  // no time: it stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.autoDestroy << " " << c.ms << " " << c.wait);
    tip_ = std::make_unique<CNewToolTip>(L"t", parent_, 1, false, 0, 0);
    tip_->EnableAutoDestroy(c.autoDestroy);
    tip_->SetAutoDestroyTime(c.ms);
    tip_->ShowTip(L"x", 0, 0, L"", 3, 100);
    qx::gui::AdvanceClockAndRun(c.wait);
    EXPECT_EQ(tip_->IsShown(), c.shownAfter);
    tip_.reset();
  }
}

TEST_F(ToolTipTest, ShowingAgainRestartsTheCountdownAndAGoneTipIsNotTouched) {
  tip_ = std::make_unique<CNewToolTip>(L"t", parent_, 1, false, 0, 0);
  tip_->EnableAutoDestroy(true);
  tip_->SetAutoDestroyTime(5000);
  tip_->ShowTip(L"first", 0, 0, L"", 3, 100);
  qx::gui::AdvanceClockAndRun(4000);
  tip_->ShowTip(L"second", 0, 0, L"", 3, 100);
  qx::gui::AdvanceClockAndRun(4000);
  EXPECT_TRUE(tip_->IsShown()) << "the first countdown was stopped";
  EXPECT_EQ(tip_->GetText(), CString(L"second"));
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_FALSE(tip_->IsShown());
  // A tip that goes before its time runs out leaves no timer behind that reaches it.
  tip_->ShowTip(L"third", 0, 0, L"", 3, 100);
  tip_.reset();
  qx::gui::AdvanceClockAndRun(10000);
}

}  // namespace
}  // namespace qx::ui::test
