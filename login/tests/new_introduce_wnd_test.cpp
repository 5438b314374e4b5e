// The first-run introduction: when it is due, the record it leaves, and its slides inside the
// login frame up to the start button and the frame's account page.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/Options.h"
#include "core/tests/reset_everything.h"
#include "platform/ui/winuser.h"
#include "login/VZLoginFrame.h"
#include "login/VZNewIntroduceWnd.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/services/versioninfo.h"
#include "platform/ui/driver.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/versioninfo.h"

namespace {

namespace fs = std::filesystem;

// Checks when the first-run introduction appears, how its slides are walked and what follows.
// Version texts are cut into three numbers and compared, and ShouldShow joins that comparison with
// the installation's NewIntroduce value and the stored NewIntroduceRecord. The later tests build a
// real login frame, press its controls by id through the driver and count completion messages with
// a bus spy. Creating the introduction already writes the record, so showing it again needs either
// a new root or a record set back by hand.
TEST(ParseVersionTripleTest, LeadingDigitsOfTheFirstThreeParts) {
  struct Case {
    const wchar_t* text;
    // Each part is read up to its first non-digit, so "2x.7y.9z" gives 2, 7, 9 and "-1.2.3" gives
    // 0, 2, 3. A missing or empty part is 0 and a fourth part is dropped. A number too large stops
    // at 0xFFFFFFFF, where 99999999999 would otherwise wrap to 1215752191.
    unsigned major, minor, build;
  } cases[] = {
      {L"2.1.5", 2, 1, 5},     {L"3.0.0.7", 3, 0, 0},  {L"10", 10, 0, 0}, {L"4.5", 4, 5, 0},
      {L"2x.7y.9z", 2, 7, 9},  {L"a.b.c", 0, 0, 0},    {L"", 0, 0, 0},    {L"1..3", 1, 0, 3},
      {L".6", 0, 6, 0},        {L"2.1.", 2, 1, 0},     {L"-1.2.3", 0, 2, 3},
      {L"99999999999.1.1", 0xFFFFFFFFu, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.text));
    const VersionTriple v = ParseVersionTriple(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.build, c.build);
  }
}

// The two parts are compared separately and not as one ordered version. A record of 3.0.0 is
// therefore due against 2.5.0, because 0 is below 5, although 3 is above 2. The build number never
// counts: "junk" reads as 0.0.0 and is not due against 0.0.3.
TEST(IntroduceDueTest, ALowerMajorOrALowerMinorEachOnItsOwn) {
  struct Case {
    const wchar_t* record;
    const wchar_t* current;
    bool due;
  } cases[] = {
      {L"", L"2.1.0", true},         {L"2.1.0", L"2.1.5", false},  {L"2.0.9", L"2.1.0", true},
      {L"3.0.0", L"2.5.0", true},    {L"1.9.9", L"2.0.0", true},   {L"2.1.0", L"2.1.0", false},
      {L"2.2.0", L"2.1.9", false},   {L"2.1.0.9", L"2.1.0.1", false}, {L"junk", L"1.0.0", true},
      {L"junk", L"0.0.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(std::wstring(c.record) + L" / " + c.current));
    EXPECT_EQ(CVZNewIntroduceWnd::IsDue(c.record, c.current), c.due);
  }
}

class NewIntroduceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("introduce");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    // Tests start with the installation asking for the introduction. The new root holds no record,
    // so it is due until something writes one.
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"1");
    CVZNewIntroduceWnd::SetSlideFileForTesting(nullptr);
    // Created after the bus reset, so that it listens on the bus the frame will use.
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  // Some tests call this and SetUp in the middle of a loop to get a new root, so it has to leave a
  // state that SetUp can start from. The frame and the spy go before ResetEverything, since both
  // depend on what it resets.
  void TearDown() override {
    CloseFrame();
    spy_.reset();
    CVZNewIntroduceWnd::SetSlideFileForTesting(nullptr);
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
    qxtest::ResetEverything(root_);
  }

  // A failed ASSERT returns only from this helper, so the calling test goes on with the failure
  // recorded.
  void MakeFrame() {
    frame_.reset(new CVZLoginFrame(_bstr_t(L"alice"), CString(L"login")));
    ASSERT_EQ(frame_->LoadUIComponent(nullptr), S_OK);
    qx::gui::RunUntilIdle();
  }
  void CloseFrame() {
    // A test may have closed its frame already, so closing twice has to be harmless.
    if (!frame_) return;
    frame_->SetExitOnClose(false);
    frame_->DestroyUIComponent();
    frame_.reset();
  }
  static CString Record() {
    IOptionStorePtr settings = GetGlobalSettings();
    // A text no version can equal, so a missing store shows up in a failed comparison instead of
    // passing for an empty record.
    if (!settings) return L"<no store>";
    BSTR value = nullptr;
    CString out;
    // The value is copied before the string is freed. SysFreeString accepts null, so the failing
    // path can share the same call.
    if (SUCCEEDED(settings->GetString(L"NewIntroduceRecord", &value)) && value) out = value;
    SysFreeString(value);
    return out;
  }
  static void SetRecord(const wchar_t* value) {
    IOptionStorePtr settings = GetGlobalSettings();
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->SetString(L"NewIntroduceRecord", value), S_OK);
    ASSERT_EQ(settings->Commit(L"NewIntroduceRecord"), S_OK);
  }
  bool Visible(const wchar_t* id) const {
    IUIComponentPtr c = driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + id);
    VARIANT_BOOL v = VARIANT_FALSE;
    // A control that does not exist counts as not visible, so the check also works once the
    // introduction is gone. The comparison is with VARIANT_FALSE because VARIANT_TRUE is -1, not
    // 1.
    return c && SUCCEEDED(c->IsVisible(&v)) && v != VARIANT_FALSE;
  }
  std::wstring NextCaption() const {
    IUIComponentPtr c = driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_INTRODUCE_NEXT");
    return c ? std::wstring(CUICallHelper(c).get_Caption()) : L"<missing>";
  }
  void Click(const wchar_t* id) {
    ASSERT_TRUE(driver_.Execute(std::wstring(L"click ID_VZLOGIN_FRAME/") + id).ok);
    // Runs the work the click has queued, so the checks that follow see the finished state.
    qx::gui::RunUntilIdle();
  }
  // Which of introduction and account page the frame shows.
  std::wstring Shown() const {
    // Both names are added if both are visible, and neither gives an empty string, so comparing
    // with one exact text also proves that the other is hidden. The trailing space belongs to the
    // text.
    std::wstring s;
    if (Visible(L"ID_NEW_INTRODUCE_WND")) s += L"introduction ";
    if (Visible(L"ID_BUTTON_LOGIN")) s += L"page ";
    return s;
  }
  size_t Completions() const { return spy_->Count(L"UI.NewIntroduce.Complete"); }

  fs::path root_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  boost::intrusive_ptr<CVZLoginFrame> frame_;
  qx::ui::Driver driver_;
};

TEST_F(NewIntroduceTest, AFreshMachineSeesItOnceAndTheRecordIsWrittenAtCreation) {
  ASSERT_TRUE(CVZNewIntroduceWnd::ShouldShow());
  MakeFrame();
  EXPECT_EQ(Shown(), L"introduction ");
  EXPECT_EQ(std::wstring(Record()), L"1.0.0") << "written before any slide is seen";
  CloseFrame();
  // The next start of the same version goes straight to the account page.
  EXPECT_FALSE(CVZNewIntroduceWnd::ShouldShow());
  MakeFrame();
  EXPECT_EQ(Shown(), L"page ");
  // Closing the frame while the introduction is still showing is no completion, and neither is
  // going straight to the account page.
  EXPECT_EQ(Completions(), 0u);
}

TEST_F(NewIntroduceTest, ItIsDueOnlyWhenTheInstallationAsksAndTheRecordIsOlder) {
  // Only the exact text "1" asks for the introduction: "true" and " 1" do not. The running version
  // is 1.0.0, so a record of 0.9.0 is older by its major number, while 1.0.7 differs only in the
  // build and is not due.
  struct Case {
    std::optional<std::wstring> value;
    const wchar_t* record;
    bool show;
  } cases[] = {
      {L"1", L"", true},        {L"1", L"0.9.0", true},    {L"1", L"1.0.0", false}, {L"1", L"1.0.7", false},
      {L"0", L"", false},       {L"", L"", false},         {L"true", L"", false},   {L" 1", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std((c.value ? *c.value : L"<none>") + L" / " + c.record));
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", c.value);
    // Set anew for each row, because a frame that shows the introduction writes its own record and
    // would otherwise decide the rows after it.
    SetRecord(c.record);
    EXPECT_EQ(CVZNewIntroduceWnd::ShouldShow(), c.show);
    MakeFrame();
    EXPECT_EQ(Shown(), c.show ? L"introduction " : L"page ");
    CloseFrame();
  }
}

TEST_F(NewIntroduceTest, NextWalksTheSlidesToStartAndStartOrSkipHandsOverToTheAccountPage) {
  struct Case {
    const char* name;
    // There are three slides, so two presses reach the last one and a third press, now on "Start",
    // ends the introduction.
    int nexts;           // next presses before the last one
    bool skip;           // the skip button ends it instead
  } cases[] = {{"three slides to the start button", 2, false}, {"skip at once", 0, true}, {"skip later", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFrame();
    ASSERT_EQ(Shown(), L"introduction ");
    EXPECT_EQ(NextCaption(), L"Next");
    EXPECT_TRUE(Visible(L"ID_INTRODUCE_SKIP"));
    for (int i = 0; i < c.nexts; ++i) {
      EXPECT_FALSE(frame_->GetIntroduceWnd()->IsLastSlide()) << i;
      Click(L"ID_INTRODUCE_NEXT");
    }
    EXPECT_EQ(Completions(), 0u) << "moving between slides ends nothing";
    if (c.skip) {
      // Skipping is tried on the first and on the second slide, and on both the button still reads
      // "Next".
      EXPECT_EQ(NextCaption(), L"Next");
      Click(L"ID_INTRODUCE_SKIP");
    } else {
      EXPECT_TRUE(frame_->GetIntroduceWnd()->IsLastSlide());
      EXPECT_EQ(NextCaption(), L"Start");
      EXPECT_FALSE(Visible(L"ID_INTRODUCE_SKIP"));
      Click(L"ID_INTRODUCE_NEXT");
    }
    EXPECT_EQ(Completions(), 1u);
    EXPECT_EQ(Shown(), L"page ");
    // The record written in this round would keep the introduction away in the next, so each round
    // gets a new root. The framework's own TearDown then matches the last SetUp.
    TearDown();
    SetUp();
  }
}

TEST_F(NewIntroduceTest, TheSlideFileDecidesWhetherTheFirstSlideIsTheLast) {
  struct Case {
    // Only a readable count of 1 makes the first slide the last one. The broken file also says 1,
    // but its root element is never closed, so the count is not used.
    const char* name;
    const char* xml;  // null: no file
    bool startAtOnce;
  } cases[] = {
      {"one slide", "<introduce><count>1</count></introduce>", true},
      {"one slide, image names too", "<introduce><count>1</count><imgName>a.png</imgName></introduce>", true},
      {"two slides", "<introduce><count>2</count></introduce>", false},
      {"no count", "<introduce><imgName>a.png</imgName></introduce>", false},
      {"broken file", "<introduce><count>1</count>", false},
      {"no file", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Worked out in each round, because SetUp replaces root_.
    const fs::path file = root_ / "slides.xml";
    if (c.xml) std::ofstream(file, std::ios::trunc) << c.xml;
    // Has to be set before the frame is made. In the "no file" case nothing is written, so the
    // path names a file that does not exist.
    CVZNewIntroduceWnd::SetSlideFileForTesting(file.wstring().c_str());
    MakeFrame();
    ASSERT_EQ(Shown(), L"introduction ");
    EXPECT_EQ(NextCaption(), c.startAtOnce ? L"Start" : L"Next");
    EXPECT_EQ(Visible(L"ID_INTRODUCE_SKIP"), !c.startAtOnce);
    // With one slide this press is already the start button and completes. Otherwise it only moves
    // to the next slide and the count stays 0.
    Click(L"ID_INTRODUCE_NEXT");
    // Without the file's word the slide control still reports its own end.
    EXPECT_EQ(Completions(), c.startAtOnce ? 1u : 0u);
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

TEST_F(NewIntroduceTest, TheFrameComesToTheFrontWithTheIntroductionOrTheAccountPage) {
  for (bool due : {true, false}) {
    SCOPED_TRACE(due ? "introduction" : "account page");
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", due ? L"1" : L"0");
    // Another program's window has the foreground when the client starts.
    const HWND other = qx::ui::wm::CreateWindowRecord(nullptr, nullptr, L"Other", RECT{0, 0, 200, 100}, true,
                                                      [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    SetForegroundWindow(other);
    // Makes sure the other window really holds the foreground first. Without that, the final check
    // could pass although the frame had done nothing to come forward.
    ASSERT_EQ(GetForegroundWindow(), other);
    MakeFrame();
    ASSERT_EQ(Shown(), due ? L"introduction " : L"page ");
    EXPECT_EQ(GetForegroundWindow(), frame_->GetHwnd());
    CloseFrame();
    // Removed in each round, so the next one starts with a foreground window of its own.
    qx::ui::wm::DeleteWindowRecord(other);
  }
}

}  // namespace
