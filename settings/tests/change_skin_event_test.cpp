// The skin menu: its entries from the UI framework's skin list, the skin switch, and the
// transparency controls with what they post and store.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "core/tests/reset_everything.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/ui/uicore.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "settings/ChangeSkinEvent.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;

// Exercises the skin menu against the simulated UI framework, bus and settings store. Each test
// opens the menu through the COM interface, acts on it through the UI driver or by direct event
// dispatch, and then reads back the controls, the messages recorded by the bus spy and the stored
// options. The fixture rebuilds the global state for each test, and the GUI loop has to run until
// idle after an action before its effects are read.
class ChangeSkinEventTest : public ::testing::Test {
 protected:
  // The resets come first, so the spy listens on the fresh bus and the menu object is created
  // against clean state.
  void SetUp() override {
    root_ = qxtest::MakeTempDir("changeskin");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
    ASSERT_EQ(CreateChangeSkinEvent(nullptr, IID_IChangeSkinEvent, reinterpret_cast<void**>(&menu_)), S_OK);
  }
  // The menu's reference and the spy are given up before the global state they use is reset.
  void TearDown() override {
    if (menu_) menu_->Release();
    menu_ = nullptr;
    spy_.reset();
    qxtest::ResetEverything(root_);
  }

  // The skin argument is what the menu is told is current; it need not equal the framework's own
  // current skin.
  HRESULT Open(LONG skin) {
    HRESULT hr = menu_->TrackPopupMenu(300, 300, skin);
    qx::gui::RunUntilIdle();
    return hr;
  }
  // The menu's item ids in order.
  std::vector<std::wstring> Items() const {
    std::vector<std::wstring> ids;
    IUIComponentPtr menu = driver_.FindWindow(L"ID_CHANGE_SKIN_MENU");
    if (!menu) return ids;
    LONG n = 0;
    menu->GetChildCount(&n);
    for (LONG i = 0; i < n; ++i) {
      IUIComponent* raw = nullptr;
      menu->GetChild(i, &raw);
      // Passing false takes over the reference from GetChild without adding one; the _bstr_t below
      // takes over its string the same way and frees it.
      IUIComponentPtr c(raw, false);
      BSTR id = nullptr;
      c->GetID(&id);
      _bstr_t held(id, false);
      ids.push_back(static_cast<const wchar_t*>(held));
    }
    return ids;
  }
  // Returns -999 for a missing control, a value that no test expects. A Caption is text and is
  // parsed as decimal, so "30" gives 30, while other property types are converted to an integer.
  int Int(const wchar_t* id, const wchar_t* name) const {
    IUIComponentPtr c = driver_.FindControl(std::wstring(L"ID_CHANGE_SKIN_MENU/") + id);
    if (!c) return -999;
    IUIPropertyPtr p(c);
    _variant_t v;
    p->GetProperty(name, &v);
    if (V_VT(&v) == VT_BSTR) return static_cast<int>(std::wcstol(V_BSTR(&v), nullptr, 10));
    v.ChangeType(VT_I4);
    return V_I4(&v);
  }
  bool Checked(const wchar_t* id) const { return Int(id, L"Check") != 0; }
  // The caller chooses the value that stands for "not stored", so a missing key can be told apart
  // from a stored 0.
  static int StoredInt(const wchar_t* key, int absent) {
    LONG v = absent;
    IOptionStorePtr s = GetGlobalSettings();
    if (!s || s->GetInt(key, &v) != S_OK) return absent;
    return v;
  }
  static int StoredByte(int absent) {
    BYTE v = 0;
    IOptionStorePtr s = GetGlobalSettings();
    if (!s || s->GetByte(L"im.ui.main.transparence", &v) != S_OK) return absent;
    return v;
  }
  static void StoreByte(BYTE a) {
    IOptionStorePtr s = GetGlobalSettings();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->SetByte(L"im.ui.main.transparence", a), S_OK);
  }
  // Collects the alphas in posting order and also checks that each travels as VT_INT; a message
  // without a readable tree leaves the variant empty and fails that check.
  std::vector<int> PostedAlphas() const {
    std::vector<int> alphas;
    for (const auto& r : spy_->Records()) {
      if (r.kind != qx::zqcore::BusRecord::kPost || r.name != L"ims.ui.ChangeSkin.TransparenceChange") continue;
      IXParamPtr tree = QueryXParam(r.param);
      _variant_t v;
      if (tree) tree->GetValueByName(L"Alpha", &v);
      EXPECT_EQ(V_VT(&v), VT_INT);
      alphas.push_back(V_INT(&v));
    }
    return alphas;
  }
  size_t SwitchCalls() const {
    size_t n = 0;
    // rfind with position 0 tests for the prefix only, and each match adds 1 to the count.
    for (const auto& c : qx::ui::UICoreCalls()) n += c.rfind(L"ChangeSkin ", 0) == 0;
    return n;
  }
  // A failed ASSERT leaves only this helper; the calling test carries on with the failure
  // recorded.
  void Do(const std::wstring& line) {
    auto r = driver_.Execute(line);
    ASSERT_TRUE(r.ok) << qx::WideToUtf8Std(line);
    qx::gui::RunUntilIdle();
  }

  fs::path root_;
  IChangeSkinEvent* menu_ = nullptr;
  qx::ui::Driver driver_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
};

TEST(TransparenceConversion, PercentAndAlphaBothWays) {
  struct {
    // Alpha 0 shows as 100, so the limit of 80 does not apply in this direction. Alpha 178 is
    // (255-178)*100/255 = 30.2, shown as 30.
    int alpha, percent;
  } shown[] = {{255, 0}, {51, 80}, {0, 100}, {178, 30}};
  for (auto c : shown) EXPECT_EQ(TransparencePercentFromAlpha(c.alpha), c.percent) << c.alpha;
  struct {
    // Here the percentage is limited first: 95 becomes 80, giving 255*20/100 = 51, and -50 becomes
    // 0, giving 255. For 30 the result 178.5 is cut to 178.
    int percent, alpha;
  } stored[] = {{80, 51}, {95, 51}, {0, 255}, {-50, 255}, {30, 178}};
  for (auto c : stored) EXPECT_EQ(AlphaFromTransparencePercent(c.percent), c.alpha) << c.percent;
}

TEST_F(ChangeSkinEventTest, InstalledSkinsStandAboveTheSplitterWithTheCurrentOneChecked) {
  ASSERT_EQ(Open(1), S_OK);
  const std::vector<std::wstring> want = {L"ID_CHANGE_SKIN_0", L"ID_CHANGE_SKIN_1", L"ID_CHANGE_SKIN_2",
                                          L"ID_SPLITTER_MENU_ITEM1", L"ID_FACESET_TRANSPARENCE_MENUITEM"};
  EXPECT_EQ(Items(), want);
  EXPECT_FALSE(Checked(L"ID_CHANGE_SKIN_0"));
  EXPECT_TRUE(Checked(L"ID_CHANGE_SKIN_1"));
  EXPECT_FALSE(Checked(L"ID_CHANGE_SKIN_2"));
  IUIComponentPtr entry = driver_.FindControl(L"ID_CHANGE_SKIN_MENU/ID_CHANGE_SKIN_1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(CUICallHelper(entry).get_Caption())), L"Ocean");
}

TEST_F(ChangeSkinEventTest, ASkinWhoseNameIsNoStringGetsNoEntryAndTheOthersKeepTheirIndices) {
  // The middle name is a number, so index 1 gets no entry; the third skin must keep id 2, since
  // the id carries the index used for switching.
  qx::ui::SetSkinNamesForTesting({_variant_t(L"First"), _variant_t(5), _variant_t(L"Third")});
  ASSERT_EQ(Open(2), S_OK);
  const std::vector<std::wstring> want = {L"ID_CHANGE_SKIN_0", L"ID_CHANGE_SKIN_2", L"ID_SPLITTER_MENU_ITEM1",
                                          L"ID_FACESET_TRANSPARENCE_MENUITEM"};
  EXPECT_EQ(Items(), want);
  EXPECT_TRUE(Checked(L"ID_CHANGE_SKIN_2"));
}

TEST_F(ChangeSkinEventTest, AMenuThatDoesNotLoadIsAFailure) {
  // The override lacks the window id that the menu looks for, so loading yields no component.
  qx::ui::SetLayoutOverride(L"common\\changeSkinMenu.xml", "<layout><window id=\"OTHER\"/></layout>");
  EXPECT_EQ(Open(0), E_FAIL);
  EXPECT_FALSE(driver_.FindWindow(L"ID_CHANGE_SKIN_MENU"));
  ULONGLONG v = 0;
  EXPECT_EQ(menu_->get_TargetComponent(&v), E_NOTIMPL);
  EXPECT_EQ(menu_->put_TargetComponent(1), E_NOTIMPL);
}

TEST_F(ChangeSkinEventTest, PickingASkinSwitchesOnlyWhenItDiffersAndAlwaysStoresIt) {
  struct Case {
    const char* what;
    LONG current;
    const wchar_t* entry;
    size_t switches;
    // The order matters: the first case leaves the framework on skin 2, and the second names 0 as
    // current and picks 0. The framework staying on 2 at the end confirms that the second pick
    // stored its index without switching.
    int stored;
  } cases[] = {
      {"another skin", 1, L"ID_CHANGE_SKIN_2", 1, 2},
      {"the current one again", 0, L"ID_CHANGE_SKIN_0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls are cleared for each case so that the count covers this pick alone.
    qx::ui::ClearUICoreCalls();
    ASSERT_EQ(Open(c.current), S_OK);
    Do(L"click " + std::wstring(c.entry));
    EXPECT_EQ(SwitchCalls(), c.switches);
    EXPECT_EQ(StoredInt(L"im.ui.main.skin_id", -1), c.stored);
    EXPECT_FALSE(driver_.FindWindow(L"ID_CHANGE_SKIN_MENU")) << "an entry closes the menu";
  }
  EXPECT_EQ(qx::ui::CurrentSkinIndex(), 2);
  EXPECT_NE(driver_.Dump(false).find(L"skin: 2 Graphite\n"), std::wstring::npos);
}

TEST_F(ChangeSkinEventTest, TheControlsShowTheStoredAlphaWhenTheMenuOpens) {
  struct Case {
    // The unwritten case has to run first, because the later ones write the key and nothing
    // removes it again.
    int stored;  // -1: never written
    int shown;
  } cases[] = {{-1, 0}, {0, 100}, {51, 80}, {178, 30}};
  for (const Case& c : cases) {
    if (c.stored >= 0) StoreByte(static_cast<BYTE>(c.stored));
    ASSERT_EQ(Open(0), S_OK);
    EXPECT_EQ(Int(L"ID_FACESET_TRANSPARENCE_TRACKBAR", L"SliderPos"), c.shown) << c.stored;
    EXPECT_EQ(Int(L"ID_FACESET_TRANSPARENCE_EDIT", L"Caption"), c.shown) << c.stored;
  }
}

TEST_F(ChangeSkinEventTest, TypingAPercentMovesTheSliderPostsAndStoresTheAlpha) {
  struct Case {
    const wchar_t* typed;
    int shown;   // edit and slider afterwards
    // Text that is no number counts as 0, so "abc" ends at alpha 255 just as the limited -50 does.
    int alpha;   // the last one posted and stored
  } cases[] = {
      {L"30", 30, 178},
      {L"95", 80, 51},
      {L"-50", 0, 255},
      {L"abc", 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.typed));
    ASSERT_EQ(Open(0), S_OK);
    // Clears whatever opening the menu may have posted, so that only the typing is judged.
    spy_->Clear();
    Do(std::wstring(L"type ID_FACESET_TRANSPARENCE_EDIT ") + c.typed);
    EXPECT_TRUE(driver_.FindWindow(L"ID_CHANGE_SKIN_MENU")) << "typing keeps the menu up";
    EXPECT_EQ(Int(L"ID_FACESET_TRANSPARENCE_EDIT", L"Caption"), c.shown);
    EXPECT_EQ(Int(L"ID_FACESET_TRANSPARENCE_TRACKBAR", L"SliderPos"), c.shown);
    EXPECT_EQ(StoredByte(-1), c.alpha);
    const auto alphas = PostedAlphas();
    // Cases that end at 0 are checked by the stored alpha alone; a post is required only for the
    // others.
    if (c.shown != 0) {
      ASSERT_FALSE(alphas.empty());
      EXPECT_EQ(alphas.back(), c.alpha);
    }
  }
}

TEST_F(ChangeSkinEventTest, ReleasingTheSliderAppliesItsValueOnlyWhenTheEditDiffers) {
  ASSERT_EQ(Open(0), S_OK);
  IUIComponentPtr menu = driver_.FindWindow(L"ID_CHANGE_SKIN_MENU");
  IUIComponentPtr slider = driver_.FindControl(L"ID_CHANGE_SKIN_MENU/ID_FACESET_TRANSPARENCE_TRACKBAR");
  ASSERT_TRUE(menu && slider);
  auto release = [&] {
    // The notification code is a negative number carried in an unsigned WORD, so -16 travels as
    // 65520.
    UICommandRecord rec{static_cast<WORD>(-16), nullptr, L"ID_FACESET_TRANSPARENCE_TRACKBAR"};
    LONG result = 0;
    BOOL handled = FALSE;
    // The menu reaches the object's event point directly (it is no COM interface of the class).
    IUIEventPoint* point = static_cast<IUIEventPoint*>(static_cast<CChangeSkinEvent*>(menu_));
    EXPECT_EQ(point->DispatchEvent(menu, 78, nullptr, reinterpret_cast<WPARAM>(&rec), 0, &result, &handled), S_OK);
    EXPECT_TRUE(handled);
    // A null result pointer must be refused before any work is done. If this call were applied as
    // well, the list of exactly one posted alpha expected below could show a second entry.
    EXPECT_EQ(point->DispatchEvent(menu, 78, nullptr, reinterpret_cast<WPARAM>(&rec), 0, nullptr, &handled), E_FAIL);
  };
  spy_->Clear();
  release();
  EXPECT_TRUE(PostedAlphas().empty()) << "slider and edit agree";
  // The -1 means the key was never written, so an unchanged release stores nothing either.
  EXPECT_EQ(StoredByte(-1), -1);

  // Setting the property directly moves the slider but leaves the edit box at 0, which creates the
  // difference that the release acts on. 50 percent gives 255*50/100 = 127.5, cut to 127.
  IUIPropertyPtr(slider)->SetProperty(L"SliderPos", _variant_t(50));
  release();
  EXPECT_EQ(PostedAlphas(), std::vector<int>({127}));
  EXPECT_EQ(StoredByte(-1), 127);
  EXPECT_EQ(Int(L"ID_FACESET_TRANSPARENCE_EDIT", L"Caption"), 50);
}

}  // namespace
