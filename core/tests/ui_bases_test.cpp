// The layer's UI bases: adapter registration through the UI layer proxy, the property functions
// on a real layout, event tests, a modal dialog whose nested loop keeps the bus and timers
// running, pop-up menus and CreateOrShowComponent.
#include <gtest/gtest.h>
#include <clocale>

#include <filesystem>

#include "core/UIBases.h"
#include "platform/base/clock.h"
#include "platform/ui/testing.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/ui.h"
#include "platform/win/paths.h"
#include "platform/zqcore/guiloop.h"

namespace {

// Small client classes written on the UI bases log what reaches them, and the tests compare those
// logs, return codes and window states with what the bases promise. A test loads a layout, acts
// through the interface, the bus or the UI driver, and runs the loop where a step is deferred.
// Some objects are made with new and held by one explicit reference, so their counters can be read
// after their window has gone; the matching release ends them. Proxy results, proxy calls and the
// C locale are shared by the whole process, so a test that changes them clears or restores them.
const char kLayout[] = R"(<layout>
  <window id="ID_ADAPTER_WND" Caption="Adapter" Width="200" Height="100">
    <button id="ID_ADAPTER_BUTTON"/>
  </window>
  <dialog id="ID_TEST_DLG" Visible="0">
    <button id="ID_DLG_BUTTON"/>
  </dialog>
</layout>)";

// The UI framework tests' fixture (machine root, virtual clock, fresh UI) with the test layout.
class UiBasesTest : public qx::ui::test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    qx::ui::SetLayoutOverride(L"test\\Bases.xml", kLayout);
  }
};

// ---- an adapter class as the layer writes them ------------------------------------------------

class CTestAdapter : public CComObjectRootEx<CComMultiThreadModel>,
                     public CUIAdapterEventImpl<CTestAdapter>,
                     public CUIAdapterImpl<CTestAdapter> {
 public:
  CTestAdapter() : CUIAdapterEventImpl<CTestAdapter>(L"test\\Bases.xml", L"ID_ADAPTER_WND") {}
  BEGIN_COM_MAP(CTestAdapter)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IUIEventPoint)
  END_COM_MAP()

  HRESULT OnAdapterRegister(IUnknown*) override {
    log.push_back(L"create");
    // A failing createResult returns before the window is loaded, which lets a test play a create
    // step that fails. The log entry is already written, so the attempt still shows.
    if (FAILED(createResult)) return createResult;
    return LoadUIComponent(nullptr);
  }
  HRESULT OnAdapterUnregister(IUnknown*) override {
    // Looks its own name up in the proxy's list at the moment of the call, so the log tells
    // whether the hook ran before or after the proxy dropped the adapter.
    auto names = qx::ui::RegisteredAdapterNames();
    const wchar_t* mine = GetRegisteredName();
    // The name may be null when no registration took place, so that is tested before a string is
    // built from it.
    bool stillThere = mine && std::find(names.begin(), names.end(), std::wstring(mine)) != names.end();
    log.push_back(stillThere ? L"hook while registered" : L"hook after");
    return S_OK;
  }
  HRESULT OnInitialize() override {
    log.push_back(L"initialize");
    return S_OK;
  }
  HRESULT OnUninitialize() override {
    log.push_back(L"uninitialize");
    return S_OK;
  }

  std::vector<std::wstring> log;
  HRESULT createResult = S_OK;
};

// CreateInstance hands back an object with a reference count of zero, and the CComPtr takes the
// first reference. The adapter is destroyed when the last such pointer goes.
CComPtr<CComObject<CTestAdapter>> NewAdapter() {
  CComObject<CTestAdapter>* p = nullptr;
  EXPECT_EQ(CComObject<CTestAdapter>::CreateInstance(&p), S_OK);
  return CComPtr<CComObject<CTestAdapter>>(p);
}

VARIANT_BOOL Registered(IUIAdapter* a) {
  // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that leaves the value
  // untouched is noticed.
  VARIANT_BOOL v = 7;
  EXPECT_EQ(a->IsAdapterRegistered(&v), S_OK);
  return v;
}

// Registration has two parts. The naming and the create step run inside the call, while
// OnInitialize is queued, so code that depends on it must let the loop run first.
TEST_F(UiBasesTest, RegisterAdapterNamesItThroughTheProxyThenInitializesFromTheLoop) {
  auto a = NewAdapter();
  ASSERT_EQ(a->RegisterAdapter(nullptr), S_OK);
  EXPECT_EQ(Registered(a), VARIANT_TRUE);
  EXPECT_EQ(std::wstring(a->GetRegisteredName()), L"UIAdapter.1");
  EXPECT_EQ(a->log, std::vector<std::wstring>{L"create"}) << "OnInitialize waits for the loop";
  qx::gui::RunUntilIdle();
  EXPECT_EQ(a->log, (std::vector<std::wstring>{L"create", L"initialize"}));
  EXPECT_TRUE(qx::ui::Driver().FindWindow(L"ID_ADAPTER_WND")) << "the create step built the window";
  EXPECT_EQ(a->RegisterAdapter(nullptr), E_FAIL) << "already named";
  EXPECT_EQ(qx::ui::RegisteredAdapterNames().size(), 1u);
  EXPECT_EQ(a->IsAdapterRegistered(nullptr), STG_E_INVALIDPARAMETER);
}

TEST_F(UiBasesTest, UnregisterRunsTheClassHookBeforeTheProxyForgetsTheAdapter) {
  auto a = NewAdapter();
  ASSERT_EQ(a->RegisterAdapter(nullptr), S_OK);
  qx::gui::RunUntilIdle();
  // Drops the entries from registering, so the comparison below sees the unregister steps alone.
  a->log.clear();
  ASSERT_EQ(a->UnregisterAdapter(nullptr), S_OK);
  EXPECT_EQ(a->log, (std::vector<std::wstring>{L"hook while registered", L"uninitialize"}));
  EXPECT_EQ(Registered(a), VARIANT_FALSE);
  EXPECT_TRUE(qx::ui::RegisteredAdapterNames().empty());
  // Cleared so that the list holds just what the second unregister sends.
  qx::ui::ClearLayerProxyCalls();
  // S_FALSE is a success code: unregistering twice is no error, and FAILED() would not catch it.
  EXPECT_EQ(a->UnregisterAdapter(nullptr), S_FALSE);
  EXPECT_EQ(qx::ui::LayerProxyCalls(), std::vector<std::wstring>{L"UnregisterUIAdapter "})
      << "a further unregister hands the proxy an empty name";
}

TEST_F(UiBasesTest, DestroyingTheAdapterWindowUnregistersIt) {
  auto a = NewAdapter();
  ASSERT_EQ(a->RegisterAdapter(nullptr), S_OK);
  qx::gui::RunUntilIdle();
  // UnregisterAdapter is not called here. Destroying the window raises the event, and the
  // adapter's default map does the rest.
  ASSERT_EQ(static_cast<IUIAdapter*>(a.p)->DestroyUIComponent(), S_OK);
  EXPECT_EQ(Registered(a), VARIANT_FALSE) << "event 2 of the default adapter map unregisters";
  EXPECT_TRUE(qx::ui::RegisteredAdapterNames().empty());
}

TEST_F(UiBasesTest, FailedRegistrationLeavesTheFlagClear) {
  {
    // The third result is the one RegisterAdapter passes back, so this makes the naming step fail.
    qx::ui::SetLayerProxyResults(S_OK, S_OK, E_OUTOFMEMORY);
    auto a = NewAdapter();
    EXPECT_EQ(a->RegisterAdapter(nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(Registered(a), VARIANT_FALSE);
    EXPECT_TRUE(a->log.empty()) << "no create step without a name";
    // These results are global. They are put back before the second half, where the naming must
    // succeed and the create step fail.
    qx::ui::SetLayerProxyResults(S_OK, S_OK, S_OK);
  }
  auto b = NewAdapter();
  // The other point of failure: the name is already given when the create step fails. The flag
  // stays clear, yet a second RegisterAdapter on the same object is refused, so calling it again
  // is no way to retry.
  b->createResult = E_ACCESSDENIED;
  EXPECT_EQ(b->RegisterAdapter(nullptr), E_ACCESSDENIED);
  EXPECT_EQ(Registered(b), VARIANT_FALSE);
  EXPECT_EQ(b->RegisterAdapter(nullptr), E_FAIL) << "the name the proxy gave is kept";
}

TEST_F(UiBasesTest, AdapterDefaultsAndForwards) {
  auto a = NewAdapter();
  IUnknown* out = reinterpret_cast<IUnknown*>(1);
  BSTR name = SysAllocString(L"Anything");
  EXPECT_EQ(a->CallMethod(name, nullptr, &out), E_NOTIMPL);
  SysFreeString(name);
  EXPECT_EQ(a->OnAdapterNotify(0, nullptr), S_OK);
  VARIANT_BOOL flag = 5;
  EXPECT_EQ(a->GetAdapterFlag(nullptr), STG_E_INVALIDPARAMETER);
  a->SetAdapterFlag();
  a->GetAdapterFlag(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  a->ClearAdapterFlag();
  a->GetAdapterFlag(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  ASSERT_EQ(a->RegisterAdapter(nullptr), S_OK);
  IUIAdapter* ad = a.p;
  ASSERT_EQ(ad->ShowUIComponent(SW_HIDE), S_OK);
  // Set to visible beforehand, so the 0 checked below must come from the call.
  SHORT visible = 1;
  ad->IsUIComponentVisible(&visible);
  EXPECT_EQ(visible, 0);
  ASSERT_EQ(ad->SetUIComponentPosition(0x1234567800000000LL, 10, 20, 150, 80, SWP_NOZORDER), S_OK)
      << "only the low 32 bits of the window handle count (0: HWND_TOP)";
  LONG l, t, r, b;
  ASSERT_EQ(ad->GetUIComponentRect(&l, &t, &r, &b), S_OK);
  EXPECT_EQ(l, 10);
  // The rectangle comes back as edges and not as sizes: top 20 plus height 80 gives a bottom of
  // 100.
  EXPECT_EQ(b, 100);
}

// The first call creates and registers the adapter, and the second finds the same instance and
// only shows and raises it.
TEST_F(UiBasesTest, CreateOrShowComponentRegistersOnceThenShowsAndRaises) {
  static const CLSID kClsid = qx::MakeGuid("5A1E2B3C-4D5E-4F60-8172-93A4B5C6D7E8");
  qx::zqcore::ScopedClassOverride reg(kClsid, [](REFIID iid, void** ppv) {
    return qx::com::CreateObject<CTestAdapter>(nullptr, iid, ppv);
  });
  ASSERT_EQ(CreateOrShowComponent(kClsid, _bstr_t(L""), nullptr), S_OK);
  qx::gui::RunUntilIdle();
  IUIComponentPtr w = qx::ui::Driver().FindWindow(L"ID_ADAPTER_WND");
  ASSERT_TRUE(w);
  HWND h = nullptr;
  w->GetHwnd(&h);
  // Hidden by hand, so that being visible afterwards is the work of the second call.
  ShowWindow(h, SW_HIDE);
  qx::ui::ClearLayerProxyCalls();
  ASSERT_EQ(CreateOrShowComponent(kClsid, _bstr_t(L""), nullptr), S_OK);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(qx::ui::wm::ZOrder().front(), h);
  EXPECT_TRUE(qx::ui::LayerProxyCalls().empty()) << "no second registration";
  // Differs from kClsid in its last digit and has no class behind it, so creation must fail.
  static const CLSID kNone = qx::MakeGuid("5A1E2B3C-4D5E-4F60-8172-93A4B5C6D7E9");
  EXPECT_TRUE(FAILED(CreateOrShowComponent(kNone, _bstr_t(L""), nullptr)));
  IUIAdapterPtr a;
  // Fetches the instance that the core kept under this class id and name, not a new one.
  ZqGetInstance(GetCorePtr(), kClsid, _bstr_t(L""), IID_IUIAdapter, reinterpret_cast<void**>(&a));
  ASSERT_TRUE(a);
  a->UnregisterAdapter(nullptr);
  // The core holds its own reference in its instance table. Without the removal the adapter would
  // outlive this test and be found by a later lookup of the same class id.
  GetCorePtr()->RemoveInstance(kClsid, L"");
}

// ---- property functions -----------------------------------------------------------------------

// A component without IUIProperty, counting what reaches it.
class BareComponent : public IUIComponent {
 public:
  // Answers for IUnknown and IUIComponent alone, so asking for IUIProperty fails. The method is
  // not counted, because the functions under test have to ask before they can give up.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != __uuidof(IUIComponent)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // The object lives on the stack, so the counts are fixed and no smart pointer can bring about a
  // delete.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
// Gives a method a body that counts the call and fails, so calls stays 0 only if nothing but the
// three IUnknown methods was used.
#define QX_BARE(sig) \
  HRESULT sig override { \
    ++calls;        \
    return E_NOTIMPL; \
  }
  QX_BARE(GetID(BSTR*))
  QX_BARE(GetKind(BSTR*))
  QX_BARE(FindChild(LPCWSTR, IUIComponent**))
  QX_BARE(GetParent(IUIComponent**))
  QX_BARE(GetTopLevel(IUIComponent**))
  QX_BARE(GetChildCount(LONG*))
  QX_BARE(GetChild(LONG, IUIComponent**))
  QX_BARE(DoCommand(LONG, IXParam*))
  QX_BARE(GetHwnd(HWND*))
  QX_BARE(Show(LONG))
  QX_BARE(IsVisible(VARIANT_BOOL*))
  QX_BARE(GetRect(RECT*))
  QX_BARE(SetRect(const RECT*, LONG))
  QX_BARE(GetScreenRect(RECT*))
  QX_BARE(Update(LONG, LONG))
  QX_BARE(Invalidate(const RECT*, BOOL))
  QX_BARE(ApplyColorize())
  QX_BARE(SetFocus())
  QX_BARE(GetEventPoint(IUIEventPoint**))
  QX_BARE(GetEventSink(IUIEventPoint**))
  QX_BARE(Destroy())
  QX_BARE(GetSkinID(LONG*))
#undef QX_BARE
  int calls = 0;
};

TEST_F(UiBasesTest, WithoutIUIPropertySettersFailAndGettersGiveTheDefault) {
  BareComponent bare;
  EXPECT_EQ(SetUIPropertyString(&bare, L"Caption", L"x"), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(SetUIPropertyInt(&bare, L"Check", 1), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(SetUIPropertyBool(&bare, L"Visible", true), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(SetUIPropertyLong(&bare, 266, 1), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(SetUIPropertyStringById(&bare, 78, L"x"), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(SetComponentProperty(&bare, L"Caption", CString(L"x")), STG_E_INVALIDPARAMETER);
  // The default is an odd number on purpose of the check: 17 can come back only because the caller
  // passed it in.
  EXPECT_EQ(GetUIPropertyInt(&bare, 552, 17), 17);
  EXPECT_EQ(GetUIPropertyValueById(&bare, L"SliderPos", 9), 9);
  // A null component is handled like one without properties: the getter gives the default.
  EXPECT_EQ(GetUIPropertyULong(nullptr, 552, 3), 3);
  EXPECT_EQ(bare.calls, 0);
  EXPECT_EQ(GetUIComponentHwnd(nullptr), nullptr);
}

TEST_F(UiBasesTest, PropertyFunctionsOnTheLoginPageLayout) {
  IUIComponentPtr page;
  ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"mainframe\\VZLoginpage.xml", L"ID_VZLOGIN_PAGE", nullptr, nullptr, &page),
            S_OK);
  // The default of -1 tells a missing property from one that is there with the value 0.
  EXPECT_EQ(GetChildUIPropertyInt(page, L"ID_LOGIN_SAVEPASS_CHECKBOX", L"Check", -1), 0);
  EXPECT_EQ(SetChildUIPropertyInt(page, L"ID_LOGIN_SAVEPASS_CHECKBOX", L"Check", 1), S_OK);
  // The id is in lower case here, so the child lookup ignores case like the event tests do.
  EXPECT_EQ(GetChildUIPropertyInt(page, L"id_login_savepass_checkbox", L"Check", -1), 1);
  // A missing child fails a setter with E_FAIL, whereas a component without IUIProperty fails it
  // with STG_E_INVALIDPARAMETER. Getters give the default in both cases.
  EXPECT_EQ(SetChildUIPropertyInt(page, L"ID_LOGIN_PASSWORD_ZOREDIT", L"Visible", 0), E_FAIL)
      << "the layout has no secure edit";
  EXPECT_FALSE(FindChildComponent(page, L"ID_LOGIN_PASSWORD_ZOREDIT"));
  EXPECT_EQ(GetChildUIPropertyInt(page, L"ID_LOGIN_PASSWORD_ZOREDIT", L"Check", 42), 42);
  EXPECT_EQ(SetChildUIPropertyInt(nullptr, L"ID_LOGIN_SAVEPASS_CHECKBOX", L"Check", 1), E_FAIL);
  EXPECT_EQ(SetChildUIPropertyInt(page, L"ID_LOGIN_SAVEPASS_CHECKBOX", nullptr, 1), E_FAIL);

  ASSERT_EQ(SetChildUIPropertyString(page, L"ID_LOGIN_USERID_INPUT", L"Caption", L"bob"), S_OK);
  EXPECT_EQ(GetChildPropertyText(page, L"ID_LOGIN_USERID_INPUT", L"Caption", L"none"), L"bob");
  EXPECT_EQ(GetChildPropertyText(page, L"ID_NO_SUCH", L"Caption", L"none"), L"none");
  IUIComponentPtr input = FindChildComponent(page, L"ID_LOGIN_USERID_INPUT");
  // 4869706 is 0x4A4E4A. Its first and last bytes are equal, so the number is the same whichever
  // end holds red.
  EXPECT_EQ(GetUIPropertyInt(input, 552, 0), 4869706) << "the layout's text colour, property 552";
  EXPECT_EQ(GetUIPropertyInt(input, 0, 5), 5);
  // Property 78 is the caption: it is set by number here and read back by name below.
  ASSERT_EQ(SetUIPropertyStringById(input, 78, L"by id"), S_OK);
  EXPECT_EQ(CUICallHelper(input).get_Caption(), L"by id");

  // The setter takes over the string whether it succeeds or fails. Calling SysFreeString on it
  // afterwards would free it twice.
  BSTR portrait = SysAllocString(L"loginpage\\me.png");
  EXPECT_EQ(SetChildPropertyBstrById(page, L"ID_PORTRAIT_IMAGE", 266, portrait), S_OK);
  EXPECT_EQ(SetChildPropertyBstrById(page, L"ID_NO_SUCH", 266, SysAllocString(L"x")), E_FAIL) << "freed anyway";
  IUIComponentPtr image = FindChildComponent(page, L"ID_PORTRAIT_IMAGE");
  VARIANT v;
  VariantInit(&v);
  // Reads the property raw, past the helpers, to see that it is stored as a string. The returned
  // VARIANT owns its copy and is cleared below.
  dynamic_cast<IUIProperty*>(image.GetInterfacePtr())->GetPropertyById(266, &v);
  EXPECT_EQ(std::wstring(V_BSTR(&v)), L"loginpage\\me.png");
  VariantClear(&v);

  // A value that cannot become a number or a text raises instead of giving the default.
  IUIComponentPtr label = FindChildComponent(page, L"ID_LOGIN_LOCKWARN_LABEL");
  // The VARIANT borrows the label's pointer without adding a reference, so it must not be cleared.
  // The label variable keeps the component alive meanwhile.
  VARIANT obj;
  V_VT(&obj) = VT_UNKNOWN;
  V_UNKNOWN(&obj) = label.GetInterfacePtr();
  ASSERT_EQ(SetUIPropertyVariant(label, L"Payload", obj), S_OK);
  // Stored a second time under a number, because the getter by number takes a different path from
  // the two getters by name.
  ASSERT_EQ(SetUIPropertyVariantById(label, 500, obj), S_OK);
  EXPECT_THROW(GetChildPropertyText(page, L"ID_LOGIN_LOCKWARN_LABEL", L"Payload", L"d"), _com_error);
  EXPECT_THROW(GetChildUIPropertyInt(page, L"ID_LOGIN_LOCKWARN_LABEL", L"Payload", 0), _com_error);
  EXPECT_THROW(GetUIPropertyInt(label, 500, 0), _com_error);
  EXPECT_EQ(GetUIComponentHwnd(page), CUICallHelper(page).get_Hwnd());
  // Loaded without a parent or an event object, so no one else takes this page down.
  page->Destroy();
}

TEST_F(UiBasesTest, EventTestsIgnoreLetterCase) {
  UICommandRecord rec{0, nullptr, L"idOK"};
  EXPECT_TRUE(IsEventFromControl(&rec, L"IDOK"));
  EXPECT_FALSE(IsEventFromControl(&rec, L"IDOKAY"));
  EXPECT_FALSE(IsEventFromControl(nullptr, L"IDOK"));
  // A record without an id text matches nothing, and the comparison must not follow the null
  // pointer.
  UICommandRecord noText{0, nullptr, nullptr};
  EXPECT_FALSE(IsEventFromControl(&noText, L"IDOK"));
  UICommandRecord plugin{0x10400, nullptr, L"id_plugin_42"};
  EXPECT_TRUE(HasControlIdPrefix(reinterpret_cast<WPARAM>(&plugin), L"ID_Plugin_"));
  // The id is a true beginning of the prefix but shorter than it. The comparison has to stop at
  // the id's end and say no.
  UICommandRecord shortId{0, nullptr, L"ID_Plug"};
  EXPECT_FALSE(HasControlIdPrefix(&shortId, L"ID_Plugin_"));
  EXPECT_FALSE(HasControlIdPrefix(&plugin, nullptr));
  // The notify code is the low 16 bits of the record's first field: 0x10400 gives 0x400.
  EXPECT_EQ(GetCommandNotifyCode(reinterpret_cast<WPARAM>(&plugin)), 0x400);
  // Starts at a value that is neither TRUE nor FALSE, to show that the default filter really
  // writes FALSE.
  BOOL handled = 5;
  EXPECT_EQ(DefaultFilterMessage(nullptr, &handled), S_OK);
  EXPECT_EQ(handled, FALSE);
}

TEST_F(UiBasesTest, EventTestsMatchTheLettersThatTowlowerMatches) {
  // The table guards against shortcuts. '@' (0x40) and '`' (0x60) differ by 32 just as 'A' and 'a'
  // do, so folding case by flipping that bit would wrongly match them. The Kelvin sign lies
  // outside ASCII but lowers to 'k', so a quick rejection of non-ASCII text would be wrong in a
  // UTF-8 locale.
  struct Case {
    const wchar_t* id;
    const wchar_t* wanted;
    bool whole;      // IsEventFromControl
    bool prefix;     // HasControlIdPrefix
    bool wholeUtf8;  // IsEventFromControl in a UTF-8 locale
  } cases[] = {
      {L"ID_Login_Input", L"id_LOGIN_input", true, true, true},
      {L"ID_LOGIN_INPUT", L"ID_LOGIN", false, true, false},
      {L"ID_LOGIN", L"ID_LOGIN_INPUT", false, false, false},
      {L"@[\\]^", L"`{|}~", false, false, false},  // neighbours of the letters, 32 apart
      {L"\u00C4PFEL", L"\u00E4pfel", false, false, true},
      {L"\u212A", L"k", false, false, true},  // Kelvin sign lowers to ASCII k
      {L"", L"", true, true, true},
      {L"A", L"", false, true, false},
  };
  // A program starts in the "C" locale, where these expectations hold: only the ASCII letters
  // fold.
  for (const Case& c : cases) {
    UICommandRecord rec{0, nullptr, c.id};
    EXPECT_EQ(IsEventFromControl(&rec, c.wanted), c.whole) << testing::PrintToString(std::wstring(c.id));
    EXPECT_EQ(HasControlIdPrefix(&rec, c.wanted), c.prefix) << testing::PrintToString(std::wstring(c.id));
  }
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  // setlocale returns a pointer into storage that a later call may overwrite, so the name is
  // copied before the locale is changed.
  std::string keep = saved ? saved : "C";
  // A failed setlocale changes nothing, so there is nothing to restore before skipping.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  for (const Case& c : cases) {
    UICommandRecord rec{0, nullptr, c.id};
    EXPECT_EQ(IsEventFromControl(&rec, c.wanted), c.wholeUtf8) << testing::PrintToString(std::wstring(c.id));
  }
  // The locale belongs to the whole process, and tests that run later expect the one they started
  // with.
  std::setlocale(LC_CTYPE, keep.c_str());
}

// ---- a modal dialog as the layer writes them ---------------------------------------------------

class CTestDlg : public CBusMsgHandler<CTestDlg, 1>,
                 public CUIEventImpl<CTestDlg>,
                 public CUIMessageFilterImpl<CTestDlg> {
 public:
  CTestDlg() : CUIEventImpl<CTestDlg>(L"test\\Bases.xml", L"ID_TEST_DLG") {}
  static void RegisterBusMessages(BusBase& bus) { bus.AddRegisterMessage(L"test.dlg.ping", &CTestDlg::OnPing, 3, true); }
  void OnPing(const _bstr_t&, IUnknownPtr) {
    // Counted before the window check, so a ping that arrives without a window still shows but
    // starts no timer.
    ++pings;
    if (!GetRootComponent()) return;
    // The clock is virtual, so waiting would not make this timer fire. The task queued below moves
    // the clock on by the same 100 milliseconds, and the nested loop then finds the timer due.
    SetTimer(GetHwnd(), 42, 100, nullptr);
    // Time passes while the dialog is open.
    qx::gui::QueueTask([] { qx::AdvanceClock(100); });
  }
  HRESULT DispatchEvent(IUIComponent* c, LONG event, HWND hwnd, WPARAM wp, LPARAM lp, LONG* result,
                        BOOL* handled) override {
    // Both out pointers are written at once below, so they are checked first.
    if (!result || !handled) return E_FAIL;
    *result = 0;
    *handled = FALSE;
    // Created events can reach this map for other components too; only the dialog's own may become
    // the root.
    if (event == qx::ui::kEventCreated && IsOwnCreateEvent(c, wp)) {
      // From here on GetHwnd has a window to give, which OnPing and the timer branch depend on.
      SetRootComponent(c);
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventTimer && wp == 42) {
      // A Win32 timer repeats until it is killed. Stopping it first keeps it from firing again
      // while the dialog closes.
      KillTimer(GetHwnd(), 42);
      ++timers;
      // The result carries a check of its own: any number of pings other than one ends the dialog
      // with IDABORT.
      CDialogHelper::EndDialog(c, pings == 1 ? IDOK : IDABORT);
      *handled = TRUE;
      return S_OK;
    }
    // Everything else goes to the base, so its default handling is not lost by overriding this
    // method.
    return CUIEventBase::DispatchEvent(c, event, hwnd, wp, lp, result, handled);
  }
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override {
    *handled = FALSE;
    // The filter only watches. handled stays FALSE, so the key still goes on to its control.
    if (msg->message == WM_KEYDOWN) ++keys;
    return S_OK;
  }
  int pings = 0;
  int timers = 0;
  int keys = 0;
};

TEST_F(UiBasesTest, WindowClassInterfacesShareTheSubscriberCount) {
  CTestDlg* dlg = new CTestDlg();
  IMsgHandler* handler = dlg->GetMsgHandler();
  // The object is created without an owner, and this is the reference that keeps it alive until
  // the last line of the test.
  handler->AddRef();
  IUIEventPoint* point = dlg;
  IUIWin32MessageFilter* filter = nullptr;
  ASSERT_EQ(point->QueryInterface(__uuidof(IUIWin32MessageFilter), reinterpret_cast<void**>(&filter)), S_OK);
  IMsgHandler* again = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IMsgHandler, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, handler);
  again->Release();
  // Traced: the handler's AddRef makes 1, the filter query 2, the second handler query 3, and its
  // release goes back to 2. Adding one through a third interface must therefore give 3; separate
  // counts would give less.
  EXPECT_EQ(point->AddRef(), 3u) << "one count for every interface";
  point->Release();
  ASSERT_EQ(dlg->LoadUIComponent(nullptr), S_OK);
  qx::ui::Driver d;
  // The layout creates this dialog with Visible="0", so the driver refuses keys until it is shown.
  EXPECT_EQ(d.Execute(L"key ID_DLG_BUTTON A").error, L"control 'ID_DLG_BUTTON' is hidden");
  // The test's own filter pointer is dropped before the key is sent, so the count below does not
  // depend on it.
  filter->Release();
  ShowWindow(dlg->GetHwnd(), SW_SHOW);
  ASSERT_TRUE(d.Execute(L"key ID_DLG_BUTTON A").ok);
  EXPECT_EQ(dlg->keys, 1) << "the framework found the filter on the window object";
  handler->Release();
}

TEST_F(UiBasesTest, ModalDialogNestedLoopDeliversBusMessagesAndTimersUntilEndDialog) {
  CTestDlg* dlg = new CTestDlg();
  // Named through one base because several bases bring an AddRef. The reference lets the counters
  // be read after DoModal has returned.
  dlg->CBusMsgHandlerBase::AddRef();
  IMessageBusPtr bus;
  GetCorePtr()->GetDefaultBus(&bus);
  ASSERT_TRUE(bus);
  _bstr_t ping(L"test.dlg.ping");
  // Posted before the dialog runs: delivered by its nested loop, which then arms a timer.
  ASSERT_EQ(bus->Post(ping, nullptr, nullptr, 1), S_OK);
  // The whole exchange happens inside this call: the ping is delivered, OnPing sets the timer, the
  // queued task advances the clock, the timer fires, and EndDialog ends the loop with IDOK.
  int result = CDialogHelper(nullptr, L"test\\Bases.xml", L"ID_TEST_DLG").DoModal(dlg, 0);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg->pings, 1);
  EXPECT_EQ(dlg->timers, 1);
  EXPECT_FALSE(qx::ui::Driver().FindWindow(L"ID_TEST_DLG"));
  // The nested loop has been left. A depth above 0 would mean that later tests run inside a loop
  // that never ended.
  EXPECT_EQ(qx::gui::LoopDepth(), 0);
  dlg->CBusMsgHandlerBase::Release();
}

// ---- destroying a page's component --------------------------------------------------------------

// However its component goes while the page lives, the page's own map sees event 2 for it.
TEST_F(UiBasesTest, APagesOwnMapSeesItsComponentDestroyed) {
  struct Page : CUIEventImpl<Page>, CUIObjectImpl<Page> {
    Page() : CUIEventImpl<Page>(L"test\\Bases.xml", L"ID_ADAPTER_WND") {}
    HRESULT DispatchEvent(IUIComponent* c, LONG event, HWND hwnd, WPARAM wp, LPARAM lp, LONG* result,
                          BOOL* handled) override {
      if (!result || !handled) return E_FAIL;
      // Recorded before the base acts on the event, and the event is still passed on, so the page
      // behaves as it would without the override.
      if (event == qx::ui::kEventDestroyed) destroyed.push_back(c);
      return CUIEventImpl<Page>::DispatchEvent(c, event, hwnd, wp, lp, result, handled);
    }
    std::vector<IUIComponent*> destroyed;
  };
  enum class How { kLoadedElsewhere, kDestroyUIComponent, kComponentDestroy };
  struct Case {
    const char* name;
    How how;
  } cases[] = {{"loaded again under another parent", How::kLoadedElsewhere},
               {"DestroyUIComponent", How::kDestroyUIComponent},
               {"the component's own Destroy", How::kComponentDestroy}};
  // A second window to serve as a different parent; it belongs to no page and is destroyed by hand
  // after the loop.
  IUIComponentPtr host;
  ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Bases.xml", L"ID_ADAPTER_WND", nullptr, nullptr, &host), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page* page = new Page();
    page->UIAddRef();
    ASSERT_EQ(page->LoadUIComponent(nullptr), S_OK);
    // This reference keeps the old component's memory in place. Without it the address could be
    // reused, and the comparisons below would prove nothing.
    IUIComponentPtr first = page->GetUIComponent();
    switch (c.how) {
      case How::kLoadedElsewhere:
        // Loading under another parent gives up the old component and builds a new one. Loading
        // again under the same parent would just return S_FALSE.
        ASSERT_EQ(page->LoadUIComponent(host), S_OK);
        EXPECT_NE(page->GetUIComponent(), first.GetInterfacePtr());
        break;
      case How::kDestroyUIComponent:
        page->DestroyUIComponent();
        break;
      case How::kComponentDestroy:
        first->Destroy();
        break;
    }
    // Exactly one entry: a missed event and a doubled one both fail, and so does one for the
    // replacement component, which is still alive here.
    EXPECT_EQ(page->destroyed, std::vector<IUIComponent*>{first.GetInterfacePtr()});
    EXPECT_FALSE(IsWindow(GetUIComponentHwnd(first)));
    page->UIRelease();
  }
  host->Destroy();
}

// ---- pop-up menus -------------------------------------------------------------------------------

class MenuReceiver : public CUIEventImpl<MenuReceiver>, public CUIObjectImpl<MenuReceiver> {
 public:
  // Has no layout of its own; it exists to be told of menu commands.
  MenuReceiver() : CUIEventImpl<MenuReceiver>(L"", L"") {}
  HRESULT DispatchEvent(IUIComponent*, LONG event, HWND, WPARAM wp, LPARAM, LONG* result, BOOL* handled) override {
    if (!result || !handled) return E_FAIL;
    // For a command event wp is the address of a record. The id is copied into a string, so the
    // log does not depend on how long the record lives.
    if (event == qx::ui::kEventCommand) commands.push_back(reinterpret_cast<const UICommandRecord*>(wp)->id);
    *handled = TRUE;
    return S_OK;
  }
  std::vector<std::wstring> commands;
};

TEST_F(UiBasesTest, PopupMenuLoadsTracksAndReportsTheChosenItem) {
  MenuReceiver* receiver = new MenuReceiver();
  receiver->UIAddRef();
  // Kept outside the block so the handle can be tested after the helper has gone.
  HWND menuWindow = nullptr;
  {
    CPopupMenuHelper menu;
    EXPECT_FALSE(menu.TrackPopup(0, 0, IUIEventPointPtr(receiver), FALSE)) << "nothing loaded yet";
    // A file that loads but lacks the id is a failure too, and the helper can be used again after
    // it.
    EXPECT_FALSE(menu.Load(0, L"mainframe\\statusmenu.xml", L"ID_NOT_A_MENU"));
    ASSERT_TRUE(menu.Load(3, L"mainframe\\statusmenu.xml", L"ID_MENU_STATUSMENU"));
    VARIANT v;
    VariantInit(&v);
    dynamic_cast<IUIProperty*>(menu.GetMenu())->GetPropertyById(178, &v);
    EXPECT_EQ(std::wstring(V_BSTR(&v)), L"mainframe\\statusmenu.xml");
    VariantClear(&v);
    LONG skin = 0;
    menu.GetMenu()->GetSkinID(&skin);
    EXPECT_EQ(skin, 3);
    EXPECT_TRUE(menu.GetMenuItem(L"ID_MITEM_STATUS_BUSY"));
    EXPECT_FALSE(menu.GetMenuItem(L"ID_MITEM_STATUS_NONE"));
    EXPECT_FALSE(menu.GetMenuItem(nullptr));
    menuWindow = GetUIComponentHwnd(menu.GetMenu());
    // Returns with the menu still up and does not wait for a choice, which is why the click can
    // follow on the next lines.
    ASSERT_TRUE(menu.TrackPopup(40, 60, IUIEventPointPtr(receiver), FALSE));
    EXPECT_TRUE(IsWindowVisible(menuWindow));
    qx::ui::DriverResult r = qx::ui::Driver().Execute(L"click ID_MITEM_STATUS_BUSY");
    ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
    EXPECT_EQ(receiver->commands, std::vector<std::wstring>{L"ID_MITEM_STATUS_BUSY"});
    // Choosing hides the menu at once, but its window lasts until the helper's reference goes at
    // the end of the block.
    EXPECT_FALSE(IsWindowVisible(menuWindow));
  }
  EXPECT_FALSE(IsWindow(menuWindow)) << "closed and let go: the framework destroys it";
  receiver->UIRelease();
}

// The helper only releases its menu: a menu shown when its helper goes stays up until an item is
// chosen or it is dismissed, and the framework then destroys it.
TEST_F(UiBasesTest, ShownPopupMenuOutlivesItsHelperUntilChosenOrDismissed) {
  // The ways a menu can end once its helper is gone. Each row of the table pairs one with the
  // commands the receiver should get.
  enum class After { kNothing, kChooseItem, kClickElsewhere, kShowAnotherMenu, kReceiverWindowGoes };
  struct Case {
    const char* name;
    bool shown;
    After after;
    bool upBeforeAfter;  // still shown once the helper has gone
    std::vector<std::wstring> commands;
  } cases[] = {
      {"never shown", false, After::kNothing, false, {}},
      {"item chosen later", true, After::kChooseItem, true, {L"ID_MITEM_STATUS_BUSY"}},
      {"click elsewhere", true, After::kClickElsewhere, true, {}},
      {"another menu shown", true, After::kShowAnotherMenu, true, {}},
      {"the window it reports to goes", true, After::kReceiverWindowGoes, true, {}},
  };
  // Supplies ID_ADAPTER_BUTTON, the target for a click outside the menu.
  IUIComponentPtr window;
  ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Bases.xml", L"ID_ADAPTER_WND", nullptr, nullptr, &window), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuReceiver* receiver = new MenuReceiver();
    receiver->UIAddRef();
    IUIComponentPtr receiverWindow;
    // The receiver is this window's event object, so destroying the window takes away the place
    // the menu reports to.
    ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Bases.xml", L"ID_TEST_DLG", nullptr, receiver, &receiverWindow),
              S_OK);
    HWND menuWindow = nullptr;
    {
      CPopupMenuHelper menu;
      ASSERT_TRUE(menu.Load(0, L"mainframe\\statusmenu.xml", L"ID_MENU_STATUSMENU"));
      menuWindow = GetUIComponentHwnd(menu.GetMenu());
      if (c.shown) {
        ASSERT_TRUE(menu.TrackPopup(40, 60, IUIEventPointPtr(receiver), FALSE));
      }
    }
    // IsWindow is asked first because a menu that was never shown is already destroyed here, and
    // its handle is dead.
    EXPECT_EQ(IsWindow(menuWindow) && IsWindowVisible(menuWindow), c.upBeforeAfter);
    // Declared outside the switch, so the second menu is still held while the first one's window
    // is checked.
    CPopupMenuHelper other;
    switch (c.after) {
      case After::kNothing:
        break;
      case After::kChooseItem:
        EXPECT_TRUE(qx::ui::Driver().Execute(L"click ID_MITEM_STATUS_BUSY").ok);
        break;
      case After::kClickElsewhere:
        EXPECT_TRUE(qx::ui::Driver().Execute(L"click ID_ADAPTER_BUTTON").ok);
        break;
      case After::kShowAnotherMenu:
        ASSERT_TRUE(other.Load(0, L"mainframe\\statusmenu.xml", L"ID_MENU_STATUSMENU"));
        EXPECT_TRUE(other.TrackPopup(10, 10, IUIEventPointPtr(receiver), FALSE));
        EXPECT_TRUE(IsWindowVisible(GetUIComponentHwnd(other.GetMenu())));
        break;
      case After::kReceiverWindowGoes:
        receiverWindow->Destroy();
        break;
    }
    EXPECT_FALSE(IsWindow(menuWindow)) << "closed and let go: the framework destroys it";
    // An item chosen after the helper has gone is still reported; the other endings send no
    // command.
    EXPECT_EQ(receiver->commands, c.commands);
    receiverWindow->Destroy();
    receiver->UIRelease();
  }
  window->Destroy();
}

TEST_F(UiBasesTest, DriverOpensTheLoginFrameClicksAndDumpsTheTree) {
  struct Frame : CUIEventImpl<Frame>, CUIObjectImpl<Frame> {
    Frame() : CUIEventImpl<Frame>(L"mainframe\\VZLoginFrame.xml", L"ID_VZLOGIN_FRAME") {}
    HRESULT DispatchEvent(IUIComponent* c, LONG event, HWND /*h*/, WPARAM wp, LPARAM /*lp*/, LONG* result,
                          BOOL* handled) override {
      if (!result || !handled) return E_FAIL;
      *result = 0;
      *handled = FALSE;
      // This map does not call its base, so it has to record its own root. The page's load below
      // needs that root as its parent.
      if (event == qx::ui::kEventCreated && IsOwnCreateEvent(c, wp)) SetRootComponent(c);
      if (event == qx::ui::kEventCommand && IsEventFromControl(wp, L"ID_BUTTON_QRLOGIN")) {
        ++qrClicks;
        *handled = TRUE;
      }
      return S_OK;
    }
    int qrClicks = 0;
  };
  struct Page : CUIEventImpl<Page>, CUIObjectImpl<Page> {
    Page() : CUIEventImpl<Page>(L"mainframe\\VZLoginpage.xml", L"ID_VZLOGIN_PAGE") {}
  };
  Frame* frame = new Frame();
  frame->UIAddRef();
  Page* page = new Page();
  page->UIAddRef();
  // The frame goes first, since the page is placed inside its root component.
  ASSERT_EQ(frame->LoadUIComponent(nullptr), S_OK);
  ASSERT_EQ(page->LoadUIComponent(frame->GetRootComponent()), S_OK);
  EXPECT_EQ(page->LoadUIComponent(frame->GetRootComponent()), S_FALSE) << "already there";
  qx::ui::Driver d;
  ASSERT_TRUE(d.Execute(L"click ID_BUTTON_QRLOGIN").ok);
  EXPECT_EQ(frame->qrClicks, 1) << "the page leaves the button to the frame";
  std::wstring dump = d.Execute(L"dump").output;
  EXPECT_NE(dump.find(L"window ID_VZLOGIN_FRAME (mainframe\\VZLoginFrame.xml)"), std::wstring::npos);
  // The dump indents by two spaces a level: the page sits one level below the frame, the edit and
  // the button three.
  EXPECT_NE(dump.find(L"  page ID_VZLOGIN_PAGE\n"), std::wstring::npos);
  EXPECT_NE(dump.find(L"      edit ID_LOGIN_USERID_INPUT"), std::wstring::npos);
  EXPECT_NE(dump.find(L"      button ID_BUTTON_LOGIN text=\"Log in\""), std::wstring::npos);
  EXPECT_EQ(dump.find(L"ID_BUTTON_UPDATE"), std::wstring::npos) << "hidden in the layout";
  // The page is released before the frame, whose window contains the page's component.
  page->UIRelease();
  frame->UIRelease();
  EXPECT_FALSE(d.FindWindow(L"ID_VZLOGIN_FRAME")) << "the event base takes its window with it";
}

}  // namespace
