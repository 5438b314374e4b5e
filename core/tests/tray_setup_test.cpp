// The tray setup: the account's mode decides the notice's text and the stored choice, the notice
// is offered from the tray until confirmed, and the choice then adds its window to every tray
// show request.
#include "core/tests/frame_fixture.h"

#include "core/TraySetup.h"
#include "core/UIAdapterImpl.h"
#include "core/UiText.h"
#include "mainframe/ConfirmDlg.h"
#include "platform/ui/msgbox.h"
#include "platform/services/sim/loginservice.h"

namespace {

// The tests set an account mode, raise the tray's show request or call the function under test,
// and read back what was stored, opened or posted. A mode comes from SignIn, which sets a session
// directly, or from WriteAccounts before LoginAlice, which goes through a real login. TrayShow
// queues its answer behind the request, so the answer runs while the notice's modal loop holds the
// request up. The fakes record into static lists that outlive a test, so their counts mean
// something only after a clear.
constexpr wchar_t kNotice[] = L"ID_PRE_CLOSE_DLG";

// The home plugin's window; it only records how it was shown (-1: brought to the top).
class CFakeHomePlugin : public CComObjectRootEx<CComMultiThreadModel>,
                        public CUIAdapterEventImpl<CFakeHomePlugin>,
                        public CUIAdapterImpl<CFakeHomePlugin> {
 public:
  // These are the same layout file and id as the notice's. The two overrides below touch no
  // window, so nothing of that layout is needed to record a call.
  CFakeHomePlugin() : CUIAdapterEventImpl<CFakeHomePlugin>(L"mainframe\\ConfirmDlg.xml", L"ID_PRE_CLOSE_DLG") {}
  BEGIN_COM_MAP(CFakeHomePlugin)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
  END_COM_MAP()
  HRESULT ShowUIComponent(LONG command) override {
    Shows().push_back(command);
    return S_OK;
  }
  HRESULT BringUIComponentToTop() override {
    // Shows and raises share one list so that their order can be checked. SW_ commands are not
    // negative, so -1 cannot be taken for one.
    Shows().push_back(-1);
    return S_OK;
  }
  // Static, so a test can read the calls without holding the object that the class factory made.
  static std::vector<LONG>& Shows() {
    static std::vector<LONG> v;
    return v;
  }
};

class TraySetupTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    // The list survives from one test to the next in the same process; without this, an earlier
    // test's calls would be counted.
    CFakeHomePlugin::Shows().clear();
  }

  // Signed in as alice with this mode, her option store selected.
  void SignIn(std::optional<int> qxMode, bool im = true) {
    qx::services::LoginSession s;
    s.vzLogined = true;
    // With im false alice is signed in to the first service but not to the IM account.
    s.qxLogined = im;
    // Site and account joined give "dodaveroalice", the store name that StoredChoice selects.
    s.site = L"dodavero";
    s.account = L"alice";
    s.nick = L"Alice";
    s.qxMode = qxMode;
    qx::services::SetLoginSessionForTesting(s);
  }

  // One tray show request; inside the notice's loop (when it comes up) answer runs. True when the
  // notice was shown.
  bool TrayShow(const std::function<void()>& answer = {}) {
    // Stays false when no notice comes up, because AnswerIfShown then finds no window of that
    // name.
    bool shown = false;
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    PostBusMessage(bus, L"vz.ui.framemgr.showcustomframe", nullptr, nullptr, true);
    // Queued behind the request, so it runs inside the notice's modal loop when there is one.
    qx::gui::QueueTask([&] { AnswerIfShown(kNotice, &shown, answer); });
    // The queued task refers to the local shown and to answer, so the queue must be drained before
    // this function returns.
    qx::gui::RunUntilIdle();
    return shown;
  }

  // "TraySetup" of alice's store, read as the frame manager reads it.
  USHORT StoredChoice() {
    // ReadTraySetup reads the selected user's store, and a logout or kick changes the selection.
    // So alice's store is selected by name for the read, and the current session's own store is
    // put back afterwards.
    const auto session = qx::services::GetLoginSession();
    qx::services::SetConfigUser(L"dodaveroalice");
    USHORT value = ReadTraySetup();
    qx::services::SetConfigUser(session.SiteUserId());
    return value;
  }

  std::vector<std::wstring> ChatsOpened() const { return CFakeChatDialogMgr::Opened(); }

  // Reduces each recorded call to its name and numbers, so a whole sequence can be compared with a
  // literal list, order included.
  std::vector<std::pair<std::string, std::vector<LONG>>> SettingsCalls() const {
    std::vector<std::pair<std::string, std::vector<LONG>>> out;
    for (const auto& c : qx::services::GetSystemSettingCalls()) out.push_back({c.op, c.numbers});
    return out;
  }

  // As a member it is in place before SetUp runs and is removed only after TearDown, so a login or
  // logout at either end also meets the fake.
  qx::zqcore::ScopedClassOverride fakeChats_{CLSID_ChatDialogMgr, [](REFIID iid, void** ppv) {
                                               return qx::com::CreateObject<CFakeChatDialogMgr>(nullptr, iid, ppv);
                                             }};
};

// Mode 0 has its own text and stores 2, mode 1 stores 3, and a missing or other mode stores 1 with
// the same text as mode 1.
TEST_F(TraySetupTest, TheAccountsModeDecidesTheTextAndTheChoice) {
  const struct {
    const char* name;
    std::optional<int> mode;
    USHORT read;
    const wchar_t* key;
    USHORT saved;
  } cases[] = {
      {"no mode", std::nullopt, kNoQXMode, L"SystemSetting.TraySetup.MessageContent.1", 1},
      {"mode 0", 0, 0, L"SystemSetting.TraySetup.MessageContent.0", 2},
      {"mode 1", 1, 1, L"SystemSetting.TraySetup.MessageContent.1", 3},
      {"another mode", 7, 7, L"SystemSetting.TraySetup.MessageContent.1", 1},
      {"a mode wider than 16 bits keeps its low bits", 0x10001, 1, L"SystemSetting.TraySetup.MessageContent.1", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(c.mode);
    // Starts from "nothing chosen", so the value read at the end of the case comes from this
    // case's save.
    WriteTraySetup(0);
    // The mode is read as 16 bits: 0x10001 loses its upper half and becomes 1, so it stores 3 like
    // mode 1, while 7 stays 7 and stores 1.
    EXPECT_EQ(ReadQXModeOfSavedUser(), c.read);
    // Mode 0 is a mode. Only the marker kNoQXMode means there is none, so a plain test for
    // non-zero would be wrong here.
    EXPECT_EQ(HasQXMode(), c.read != kNoQXMode);
    CString key;
    GetTraySetupMessageKey(key);
    EXPECT_EQ(std::wstring(key.GetString()), c.key);
    SaveTraySetupFromQXMode();
    EXPECT_EQ(ReadTraySetup(), c.saved);
  }

  // Signed out: no saved account, and no store to read from.
  SignIn(1);
  WriteTraySetup(3);
  // The empty session takes away both the account and the selected store. The 3 written above then
  // reads as 0, until StoredChoice selects alice's store by name.
  qx::services::SetLoginSessionForTesting({});
  EXPECT_EQ(ReadQXModeOfSavedUser(), kNoQXMode);
  EXPECT_FALSE(HasQXMode());
  EXPECT_EQ(ReadTraySetup(), 0);
  EXPECT_EQ(StoredChoice(), 3) << "the choice is committed to the user's own store";
}

// Each case is a whole session: login, two tray requests, one plain show request, logout. A choice
// of 3 opens a chat only when the IM account is also signed in, which the second case shows with a
// count of 0.
TEST_F(TraySetupTest, AConfirmedNoticeStoresTheChoiceAndEveryLaterTrayRequestRunsIt) {
  const struct {
    const char* name;
    int mode;
    bool im;
    USHORT choice;
    const wchar_t* text;
    size_t chatsPerRequest;
    size_t pluginRequestsPerRequest;
  } cases[] = {
      {"chat window with the IM account in", 1, true, 3, L"SystemSetting.TraySetup.MessageContent.1", 1, 0},
      {"chat window without the IM account", 1, false, 3, L"SystemSetting.TraySetup.MessageContent.1", 0, 0},
      {"plugin home window", 0, true, 2, L"SystemSetting.TraySetup.MessageContent.0", 0, 1},
      {"main window only", 4, true, 1, L"SystemSetting.TraySetup.MessageContent.1", 0, 0},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager is started once for the four cases, so the account's mode is rewritten before
    // each login.
    WriteAccounts(c.mode);
    LoginAlice(c.im);
    ASSERT_TRUE(MainWindow());
    // Written after the login, so it lands in alice's store. Zero means not chosen yet, and the
    // next tray request will ask.
    WriteTraySetup(0);
    CFakeChatDialogMgr::Opened().clear();
    // A new spy starts the posted counts at zero for this case; the plugin case would otherwise
    // leak into the one after it.
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
    // The main window is hidden first, so finding it later shows that the tray request brought it
    // back.
    Do(L"post workbench.biz.request.hide");
    qx::gui::RunUntilIdle();

    CString label;
    EXPECT_TRUE(TrayShow([&] {
      EXPECT_NE(mgr_->GetTraySetupDlg(), nullptr);
      // The caption is copied while the notice is open, since its control is gone once TrayShow
      // returns. The click comes last because it ends the dialog.
      label = CUICallHelper(driver_.FindControl(L"ID_PRE_CLOSE_DLG/ID_CONFIRM_DLG_LABEL")).get_Caption();
      Do(L"click ID_PRE_CLOSE_DLG/IDOK");
    }));
    EXPECT_EQ(label, LoadUiText(_bstr_t(c.text)));
    EXPECT_EQ(mgr_->GetTraySetupDlg(), nullptr);
    EXPECT_EQ(StoredChoice(), c.choice);
    EXPECT_TRUE(SettingsCalls().empty()) << "a confirmed notice opens no settings";
    EXPECT_EQ(ChatsOpened().size(), c.chatsPerRequest) << "the new choice already counts for this request";
    EXPECT_EQ(Posted(L"vz.ui.pluginui.createplugin"), c.pluginRequestsPerRequest);
    EXPECT_TRUE(driver_.FindWindow(L"ID_MainFrame")) << "the main window is shown after the notice";

    // Chosen once: later requests ask nothing and run the choice again.
    EXPECT_FALSE(TrayShow());
    // The counts run on from the first request: with choice 3 and the IM account in, 1 from the
    // asking request plus 1 from this one makes 2.
    EXPECT_EQ(ChatsOpened().size(), 2 * c.chatsPerRequest);
    for (const auto& contact : ChatsOpened()) EXPECT_EQ(contact, L"") << "the chat window opens without a contact";
    EXPECT_EQ(Posted(L"vz.ui.pluginui.createplugin"), 2 * c.pluginRequestsPerRequest);

    // The main window's own show request never asks nor runs the choice.
    Post(L"vz.ui.framemgr.showmainframe");
    EXPECT_EQ(ChatsOpened().size(), 2 * c.chatsPerRequest);

    Post(L"im.ui.reqlogout");
    // The next case logs in again, so this session's window has to be gone before the loop goes
    // round.
    ASSERT_FALSE(MainWindow());
  }
}

TEST_F(TraySetupTest, AnyOtherEndOpensTheSettingsAndTheNoticeComesAgain) {
  WriteAccounts(1);
  Start();
  LoginAlice(true);
  ASSERT_TRUE(MainWindow());

  EXPECT_TRUE(TrayShow([&] { Do(L"click ID_PRE_CLOSE_DLG/IDCANCEL"); }));
  using Calls = std::vector<std::pair<std::string, std::vector<LONG>>>;
  // The login state is handed over before the window is shown, and the list comparison fixes that
  // order.
  EXPECT_EQ(SettingsCalls(), (Calls{{"SetIsLogin", {-1}}, {"ShowNew", {}}}));
  EXPECT_EQ(StoredChoice(), 0);
  EXPECT_TRUE(ChatsOpened().empty()) << "nothing chosen: only the main window";

  // The settings window exists now: it is sent to its first tab instead.
  qx::services::ClearSystemSettingCalls();
  EXPECT_TRUE(TrayShow([&] { Do(L"click ID_PRE_CLOSE_DLG/IDCANCEL"); }));
  // The calls were cleared, so these belong to the second request alone.
  EXPECT_EQ(SettingsCalls(), (Calls{{"SetIsLogin", {-1}}, {"SetTabIndex", {0}}, {"ShowExisting", {}}}));
  EXPECT_EQ(StoredChoice(), 0);
}

// No WriteAccounts call comes before the login, so the account carries no mode.
TEST_F(TraySetupTest, AnAccountWithoutAModeIsNeverAsked) {
  Start();
  LoginAlice(true);
  ASSERT_TRUE(MainWindow());
  Do(L"post workbench.biz.request.hide");
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(TrayShow());
  // Zero and not 1: SaveTraySetupFromQXMode would store 1 for a missing mode, so a 0 shows that
  // the save did not run.
  EXPECT_EQ(StoredChoice(), 0);
  EXPECT_TRUE(ChatsOpened().empty());
  EXPECT_TRUE(SettingsCalls().empty());
  EXPECT_TRUE(driver_.FindWindow(L"ID_MainFrame"));
}

TEST_F(TraySetupTest, ASecondRequestBringsTheOpenNoticeForward) {
  WriteAccounts(1);
  Start();
  LoginAlice(true);
  ASSERT_TRUE(MainWindow());
  EXPECT_TRUE(TrayShow([&] {
    // Kept as a bare pointer just to compare identity; a second dialog would change what
    // GetTraySetupDlg returns.
    CConfirmDlg* first = mgr_->GetTraySetupDlg();
    EXPECT_TRUE(mgr_->ShowTraySetupNotice()) << "the open notice counts as shown";
    EXPECT_EQ(mgr_->GetTraySetupDlg(), first);
    // The tray again, while the notice waits: still one notice, and no choice to run yet.
    Post(L"vz.ui.framemgr.showcustomframe");
    EXPECT_EQ(mgr_->GetTraySetupDlg(), first);
    // The pointer alone would not reveal a second window that the manager had lost track of, so
    // the open dialogs are counted as well.
    size_t notices = 0;
    for (const auto& item : qx::ui::OpenItems())
      if (item.dialog && item.title == kNotice) ++notices;
    EXPECT_EQ(notices, 1u);
    EXPECT_TRUE(ChatsOpened().empty());
    Do(L"click ID_PRE_CLOSE_DLG/IDOK");
  }));
  EXPECT_EQ(StoredChoice(), 3);
  EXPECT_EQ(ChatsOpened().size(), 1u) << "only the request that asked runs the new choice";
}

TEST_F(TraySetupTest, TheSessionEndingClosesTheNoticeAndNothingIsShownAfterIt) {
  WriteAccounts(1);
  Start();
  LoginAlice(true);
  ASSERT_TRUE(MainWindow());
  // The kick posts the notice its close, which ends the modal run in the loop's next turns.
  EXPECT_TRUE(TrayShow([&] {
    // A failed ASSERT inside this lambda leaves the lambda and not the test, so the checks after
    // TrayShow still run.
    ASSERT_TRUE(qx::services::SimulateKick());
    qx::gui::RunUntilIdle();
  }));
  EXPECT_EQ(mgr_->GetTraySetupDlg(), nullptr);
  EXPECT_FALSE(MainWindow()) << "the kick took the main window, and the request does not bring it back";
  // An end forced by the session stores nothing, just like a cancel, so the notice is still due at
  // the next login.
  EXPECT_EQ(StoredChoice(), 0);
  EXPECT_TRUE(ChatsOpened().empty());
}

TEST_F(TraySetupTest, TheConfirmDialogShowsItsTextAndEndsByItsButtonsOrTheSessionsEnd) {
  const struct {
    const char* name;
    const wchar_t* text;
    const wchar_t* click;       // null: the bus message ends it
    const wchar_t* message;
    int result;
    const wchar_t* label;
  } cases[] = {
      {"confirming button", L"Keep it?", L"click ID_PRE_CLOSE_DLG/IDOK", nullptr, IDOK, L"Keep it?"},
      {"empty text keeps the layout's", L"", L"click ID_PRE_CLOSE_DLG/IDOK", nullptr, IDOK, L"Are you sure?"},
      {"cancelling button", L"Keep it?", L"click ID_PRE_CLOSE_DLG/IDCANCEL", nullptr, IDCANCEL, L"Keep it?"},
      {"logout", L"Keep it?", nullptr, L"im.biz.vzlogin.logout", IDCANCEL, nullptr},
      {"kick", L"Keep it?", nullptr, L"im.biz.login.vzkicked", IDCANCEL, nullptr},
      {"session error", L"Keep it?", nullptr, L"im.biz.login.sessionerror", IDCANCEL, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This reference keeps the dialog object alive past DoModal, whatever the window does.
    boost::intrusive_ptr<CConfirmDlg> dlg(new CConfirmDlg());
    dlg->SetText(c.text);
    CString label;
    if (c.message) {
      IMessageBusPtr bus;
      GetMessageBus(bus, _bstr_t(L""));
      // Posted before the dialog exists, the message waits in the queue until DoModal's nested
      // loop delivers it.
      PostBusMessage(bus, c.message, nullptr, nullptr, true);
    }
    qx::gui::QueueTask([&] {
      label = CUICallHelper(driver_.FindControl(L"ID_PRE_CLOSE_DLG/ID_CONFIRM_DLG_LABEL")).get_Caption();
      if (c.click) Do(c.click);
    });
    EXPECT_EQ(CDialogHelper(nullptr, L"mainframe\\ConfirmDlg.xml", kNotice).DoModal(dlg.get(), 0), c.result);
    // The bus message was queued ahead of the task that reads the caption, so in those cases the
    // caption is not compared.
    if (c.label) {
      EXPECT_EQ(label, c.label);
    }
    // The cases share one window id, so a window left open here would answer the next case's
    // lookup.
    EXPECT_FALSE(Shown(kNotice));
  }
}

TEST_F(TraySetupTest, ThePluginHomeWindowIsBroughtForwardOrRequested) {
  qx::zqcore::ScopedClassOverride home(CLSID_PluginUIComponent, [](REFIID iid, void** ppv) {
    return qx::com::CreateObject<CFakeHomePlugin>(nullptr, iid, ppv);
  });
  // Not there yet: the workbench is asked for the home plugin.
  ShowPluginHomeWindow();
  qx::gui::RunUntilIdle();
  ASSERT_EQ(Posted(L"vz.ui.pluginui.createplugin"), 1u);
  EXPECT_TRUE(CFakeHomePlugin::Shows().empty()) << "asking does not create the window";
  for (const auto& r : spy_->Records()) {
    if (r.name != L"vz.ui.pluginui.createplugin") continue;
    IXParamPtr tree = QueryXParam(r.param);
    ASSERT_TRUE(tree);
    CString id, instance;
    // Starting at -1 lets a field missing from the message show up, since the expected values are
    // 0.
    int container = -1, x = -1, y = -1;
    ZqXParamToClass(tree.GetInterfacePtr(), XParamField<CString>(L"pluginId", &id));
    ZqXParamToClass(tree.GetInterfacePtr(), XParamField<CString>(L"pluginInstanceId", &instance));
    ZqXParamToClass(tree.GetInterfacePtr(), XParamField<int>(L"pluginContainerPtr", &container));
    ZqXParamToClass(tree.GetInterfacePtr(), XParamField<int>(L"x", &x));
    ZqXParamToClass(tree.GetInterfacePtr(), XParamField<int>(L"y", &y));
    EXPECT_EQ(id, L"bench");
    EXPECT_EQ(instance, L"bench_homepage");
    EXPECT_EQ(container, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }

  // There: shown and raised, nothing requested.
  IUIAdapterPtr window;
  // Creates the instance that ShowPluginHomeWindow then finds. The first half of the test ran
  // without one.
  ASSERT_EQ(CreateUIAdapterObject(&window, CLSID_PluginUIComponent, _bstr_t(L"")), S_OK);
  ShowPluginHomeWindow();
  qx::gui::RunUntilIdle();
  EXPECT_EQ(CFakeHomePlugin::Shows(), (std::vector<LONG>{SW_SHOW, -1}));
  // Still the one request from the first half, so the second call posted nothing.
  EXPECT_EQ(Posted(L"vz.ui.pluginui.createplugin"), 1u);
}

}  // namespace
