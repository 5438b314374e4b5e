// The web control: a navigate is answered from the loop with the load notification to the layouts
// above (only the last of several), its browser object runs script calls only on a loaded page, and
// a control destroyed before the loop reports nothing.
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/webpage.h"

namespace qx::ui::test {
namespace {

const char kWebLayout[] = R"(<?xml version="1.0" encoding="utf-8"?>
<layout>
  <window id="ID_OUTER_WND" Width="400" Height="300">
    <panel id="ID_HOLDER"/>
  </window>
  <panel id="ID_INNER_WND">
    <web id="ID_WEB"/>
  </panel>
</layout>)";

// Records the notifications 78 that reach the point as "id code" (the record lives only during the
// call); handled tells whether the point takes them.
void WatchNotifications(RecordingPoint& p, std::vector<std::wstring>* seen, bool handled) {
  p.handle = [seen, handled](const Event& e) {
    if (e.event != WM_NOTIFY) return false;
    const auto* rec = reinterpret_cast<const UINotifyRecord*>(e.wParam);
    seen->push_back(std::wstring(rec && rec->id ? rec->id : L"?") + L" " +
                    (rec && rec->header ? std::to_wstring(rec->header->code) : L"-"));
    return handled;
  };
}

class WebControlTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetLayoutOverride(L"test\\Web.xml", kWebLayout);
  }
  static HRESULT Navigate(IUIComponent* web, const wchar_t* url) {
    IXParamPtr p = Tree();
    p->SetStringByName(L"bszURL", url);
    return web->DoCommand(48, p);
  }
  // name("text", 7) through the control's browser object; false when the page ran nothing.
  static bool Run(IUIComponent* web, const wchar_t* name) {
    IXParamPtr p = Tree();
    if (FAILED(web->DoCommand(1166, p))) return false;
    void* browser = nullptr;
    if (FAILED(p->GetPointerByName(L"pBrowser", &browser)) || !browser) return false;
    return static_cast<WebBrowser*>(browser)->RunScript(name, {{VT_BSTR, L"text"}, {VT_INT, L"7"}});
  }
};

TEST_F(WebControlTest, ANavigateIsAnsweredFromTheLoopToTheNearestLayoutThatTakesIt) {
  struct Case {
    const char* name;
    bool innerHandles;
    std::vector<std::wstring> inner, outer;
  } cases[] = {
      {"the inner layout takes it", true, {L"ID_WEB 1"}, {}},
      {"left by the inner one, it goes on up", false, {L"ID_WEB 1"}, {L"ID_WEB 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPoint outer, inner;
    std::vector<std::wstring> seenInner, seenOuter;
    WatchNotifications(inner, &seenInner, c.innerHandles);
    WatchNotifications(outer, &seenOuter, false);
    IUIComponentPtr w = Load(L"test\\Web.xml", L"ID_OUTER_WND", nullptr, &outer);
    IUIComponentPtr panel = Load(L"test\\Web.xml", L"ID_INNER_WND", Child(w, L"ID_HOLDER"), &inner);
    IUIComponentPtr web = Child(panel, L"ID_WEB");
    ASSERT_EQ(Navigate(web, L"zorres:///WebUI/page.htm"), S_OK);
    EXPECT_TRUE(seenInner.empty()) << "the load is reported from the loop, not from inside the command";
    EXPECT_FALSE(Run(web, L"f")) << "no page yet";
    qx::gui::RunUntilIdle();
    EXPECT_EQ(seenInner, c.inner);
    EXPECT_EQ(seenOuter, c.outer);
    EXPECT_TRUE(Run(web, L"f"));
    EXPECT_EQ(testing::WebControlHistory(web),
              (std::vector<std::wstring>{L"navigate zorres:///WebUI/page.htm", L"loaded zorres:///WebUI/page.htm",
                                         L"f(\"text\", 7)"}));
    EXPECT_NE(Driver().Dump(true).find(L"js=\"f(\"text\", 7)\""), std::wstring::npos) << "the dump shows the last call";
  }
}

TEST_F(WebControlTest, OnlyTheLastOfSeveralNavigationsLoadsAndADestroyedControlReportsNothing) {
  RecordingPoint outer, inner;
  std::vector<std::wstring> seen;
  WatchNotifications(inner, &seen, true);
  IUIComponentPtr w = Load(L"test\\Web.xml", L"ID_OUTER_WND", nullptr, &outer);
  IUIComponentPtr panel = Load(L"test\\Web.xml", L"ID_INNER_WND", Child(w, L"ID_HOLDER"), &inner);
  IUIComponentPtr web = Child(panel, L"ID_WEB");
  Navigate(web, L"zorres:///a.htm");
  Navigate(web, L"zorres:///b.htm");
  qx::gui::RunUntilIdle();
  EXPECT_EQ(seen, std::vector<std::wstring>{L"ID_WEB 1"});
  EXPECT_EQ(testing::WebControlHistory(web),
            (std::vector<std::wstring>{L"navigate zorres:///a.htm", L"navigate zorres:///b.htm", L"loaded zorres:///b.htm"}));
  // A navigate, then the window goes before the loop runs.
  seen.clear();
  Navigate(web, L"zorres:///c.htm");
  w->Destroy();
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(Run(web, L"f"));
}

TEST_F(WebControlTest, BrowserCommandsWantATree) {
  RecordingPoint point;
  IUIComponentPtr panel = Load(L"test\\Web.xml", L"ID_INNER_WND", nullptr, &point);
  IUIComponentPtr web = Child(panel, L"ID_WEB");
  EXPECT_EQ(web->DoCommand(48, nullptr), E_POINTER);
  EXPECT_EQ(web->DoCommand(1166, nullptr), E_POINTER);
  EXPECT_TRUE(testing::WebControlHistory(web).empty());
  EXPECT_TRUE(testing::WebControlHistory(panel).empty()) << "a panel is no web control";
}

}  // namespace
}  // namespace qx::ui::test
