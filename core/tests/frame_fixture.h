// The frame manager under test with every neighbour it creates: a machine root of its own,
// the stand-ins registered by class id, and helpers to read what they recorded.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "TaskPool/TaskPoolMgr.h"
#include "core/BusMessages.h"
#include "core/Directories.h"
#include "core/Options.h"
#include "core/UIFrameMgr.h"
#include "core/XParamHelpers.h"
#include "core/XParamRecords.h"
#include "core/tests/fake_recovery_engine.h"
#include "core/tests/frame_classes.h"
#include "core/Crypto.h"
#include "idl/IChatDialogMgr.h"
#include "login/VZLoginViewBiz.h"
#include "mainframe/MainFrameObject.h"
#include "mainframe/MainframeHelpers.h"
#include "mainframe/VZMainframeToolbarAdapter.h"
#include "mainframe/VZSystemTray.h"
#include "notify/MsgNotifyMgr.h"
#include "platform/base/clock.h"
#include "platform/services/versioninfo.h"
#include "platform/services/appevent.h"
#include "core/tests/fake_chat_dialog_mgr.h"
#include "platform/services/clientutils.h"
#include "platform/services/configdb.h"
#include "platform/services/loginservice.h"
#include "platform/services/postlogin.h"
#include "platform/services/skinmanager.h"
#include "platform/services/systemsetting.h"
#include "platform/services/webcontrol.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/taskpool.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/versioninfo.h"
#include "platform/services/sim/webcontrol.h"

namespace {

namespace fs = std::filesystem;
using qx::services::ServiceCall;

// The plain text is only typed into the login window; WriteAccounts puts its salted hash in the
// accounts file, so both follow this one constant.
constexpr wchar_t kAlicePassword[] = L"pw-of-alice";

// Keeps the order of the calls, so a test can compare a whole sequence. An unnamed namespace in a
// header gives each including test its own copy, hence maybe_unused.
[[maybe_unused]] std::vector<std::string> Ops(const std::vector<ServiceCall>& calls) {
  std::vector<std::string> ops;
  for (const auto& c : calls) ops.push_back(c.op);
  return ops;
}

[[maybe_unused]] size_t CountOp(const std::vector<ServiceCall>& calls, const std::string& op) {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const ServiceCall& c) { return c.op == op; }));
}

// Compares whole lines; a line that merely contains the text does not count.
[[maybe_unused]] bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A subscriber that comes after the frame manager and the login controller (entry type 3).
class CLateListener : public CBusMsgHandler<CLateListener, 1> {
 public:
  static void RegisterBusMessages(BusBase& bus) {
    bus.AddRegisterMessage(L"im.ui.reqlogout", &CLateListener::OnMessage, 3, true);
    bus.AddRegisterMessage(L"im.ui.reqexit", &CLateListener::OnMessage, 3, true);
  }
  void OnMessage(const _bstr_t& msg) { seen.push_back(static_cast<const wchar_t*>(msg)); }
  std::vector<std::wstring> seen;
};

// A chat dialog manager that only records which chats were opened.
class CFakeChatDialogMgr : public CComObjectRootEx<CComMultiThreadModel>,
                           public ChatDialogMgrNotImpl<IDispatchImpl<IChatDialogMgr>> {
 public:
  BEGIN_COM_MAP(CFakeChatDialogMgr)
    COM_INTERFACE_ENTRY(IChatDialogMgr)
  END_COM_MAP()
  HRESULT GetChatDialog(BSTR contact, ULONG, VARIANT_BOOL, IUnknown*, VARIANT_BOOL, IUnknown** dialog, VARIANT_BOOL,
                        LONG) override {
    // S_OK goes back without a dialog, so the out pointer is cleared first; otherwise the caller
    // would be left with whatever it held before the call.
    if (dialog) *dialog = nullptr;
    // A null BSTR counts as an empty string and is recorded as one; a std::wstring must not be
    // built from a null pointer.
    Opened().push_back(contact ? contact : L"");
    return S_OK;
  }
  HRESULT SwitchEServiceDlgLeftTab(LONG) override { return S_OK; }
  // One list for all instances, so a test can read it without reaching the object that the code
  // under test created. It outlives the fixture, which is why ResetStandIns empties it.
  static std::vector<std::wstring>& Opened() {
    static std::vector<std::wstring> v;
    return v;
  }
};

class FrameMgrFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("framemgr");
    qx::SetMachineRoot(root_.wstring());
    // The stored form of saved secrets, as the host installs it from the application object.
    qx::services::SetStoredSecretCodec(&EncryptStoredString, &DecryptStoredString);
    // A returning user: the first-run introduction is not due.
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"0");
    // Time begins at the same value in every test; TearDown goes back to the real clock.
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    ResetStandIns();
    CUIFrameMgr::ResetProcessStateForTesting();

    WriteAccounts(std::nullopt);

    mgr_ = new CUIFrameMgr();
    // The fixture's own reference, which keeps mgr_ valid for the whole test whatever other
    // holders release. TearDown gives it back through the same base.
    mgr_->CBusMsgHandlerBase::AddRef();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }

  void TearDown() override {
    qx::services::SetStoredSecretCodec({}, {});
    // The spy and the manager go before the bus is reset, in the reverse order of their creation.
    spy_.reset();
    if (mgr_) mgr_->CBusMsgHandlerBase::Release();
    mgr_ = nullptr;
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    ResetStandIns();
    qx::UseRealClock();
    // Waits before the root is changed and deleted, since a pool thread might still be using it.
    // EXPECT, not ASSERT: a failure here must not skip the clean-up below.
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // With the error code overload a file that cannot be deleted does not throw, and the leftover
    // folder does not fail the test.
    fs::remove_all(root_, ec);
  }

  // These records belong to the process, not to the fixture, so they are cleared both before and
  // after each test.
  static void ResetStandIns() {
    qx::services::ResetLoginServiceForTesting();
    qxtest::ResetFakeRecoveryEngine();
    fakechat::ResetChatDialogMgrFake();
    qx::services::ClearSkinCalls();
    qx::services::ClearWebControlCalls();
    qx::services::ClearPostLoginCalls();
    qx::services::ClearAppEventCalls();
    qx::services::ClearDebugKeys();
    qx::services::ClearSystemSettingCalls();
    CFakeChatDialogMgr::Opened().clear();
  }

  // alice, with the given mode in her saved record (none: the record has no mode).
  void WriteAccounts(std::optional<int> qxMode) {
    // Must stay equal to the salt written in the record below, or the hash will not match the
    // typed password.
    const std::wstring salt = L"5a17";
    std::ofstream out(root_ / "accounts.json", std::ios::trunc);
    out << "[{\"account\": \"alice\", \"site\": \"dodavero\", \"nick\": \"Alice\", \"salt\": \"5a17\", \"sha256\": \""
        << qx::services::LoginPasswordHash(salt, kAlicePassword) << "\"";
    // Tests whether a mode was given, not its value: 0 still writes "qxMode": 0, and only nullopt
    // leaves the field out.
    if (qxMode) out << ", \"qxMode\": " << *qxMode;
    out << "}]";
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
  }

  // Runs the loop until idle, so work queued by the start is done when this returns. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void Start() {
    ASSERT_EQ(mgr_->StartUI(), S_OK);
    qx::gui::RunUntilIdle();
  }

  qx::ui::DriverResult Do(const std::wstring& line) { return driver_.Execute(line); }

  // Needs the login window to be up, since a line that fails ends the helper at once. The box is
  // set to 1 or 0 on each call, so its earlier state does not matter.
  void TypeLogin(const std::wstring& account, const std::wstring& password, bool alsoIm) {
    ASSERT_TRUE(Do(L"type ID_LOGIN_USERID_INPUT " + account).ok);
    ASSERT_TRUE(Do(L"type ID_LOGIN_PASSWORD_INPUT " + password).ok);
    ASSERT_TRUE(Do(std::wstring(L"check ID_LOGIN_QXLOGIN_CHECKBOX ") + (alsoIm ? L"1" : L"0")).ok);
    ASSERT_TRUE(Do(L"click ID_BUTTON_LOGIN").ok);
    qx::gui::RunUntilIdle();
  }

  void LoginAlice(bool alsoIm = true) { TypeLogin(L"alice", kAlicePassword, alsoIm); }

  void Post(const wchar_t* name, IUnknown* param = nullptr) {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    PostBusMessage(bus, name, param, nullptr, true);
    qx::gui::RunUntilIdle();
  }

  std::wstring MainFrameObjectName() const {
    auto* object = dynamic_cast<CMainFrameObject*>(mgr_->GetMainFrameObject());
    return object && object->GetRegisteredName().length() ? static_cast<const wchar_t*>(object->GetRegisteredName())
                                                          : std::wstring(L"<none>");
  }
  bool Shown(const wchar_t* id) const { return static_cast<bool>(driver_.FindWindow(id)); }
  // For a probe queued into a modal loop: when window id is up, sets *shown and runs answer. An
  // answer that left the window open must not hang the test: it is reported and cancelled.
  void AnswerIfShown(const wchar_t* id, bool* shown, const std::function<void()>& answer) {
    // When the window is not up, *shown is left untouched, so the caller must set it to false
    // beforehand.
    if (!Shown(id)) return;
    *shown = true;
    if (answer) answer();
    // Queued rather than checked at once, so the loop gets a turn to close the window after the
    // answer. The task keeps the id pointer, not a copy of the text, so pass a literal.
    qx::gui::QueueTask([this, id] {
      if (Shown(id)) {
        ADD_FAILURE() << qx::WideToUtf8Std(id) << " stayed open";
        qx::ui::AnswerOpen(IDCANCEL);
      }
    });
  }
  bool MainWindow() const { return Shown(L"ID_MainFrame"); }
  bool LoginWindow() const { return Shown(L"ID_VZLOGIN_FRAME"); }
  bool Vertical() const {
    // Starts as false, so a lookup that fails without setting it reads as "no such object".
    VARIANT_BOOL v = VARIANT_FALSE;
    HasCoreObject(CLSID_VZMainframeToolbarVerticalAdapter, _bstr_t(L""), &v);
    return v != VARIANT_FALSE;
  }
  bool Horizontal() const {
    VARIANT_BOOL v = VARIANT_FALSE;
    HasCoreObject(CLSID_VZMainframeToolbarAdapter, _bstr_t(L""), &v);
    return v != VARIANT_FALSE;
  }
  size_t Posted(const wchar_t* name) const {
    size_t n = 0;
    // Counts posts only; records of other kinds, even with the same name, are passed over.
    for (const auto& r : spy_->Records())
      if (r.kind == qx::zqcore::BusRecord::kPost && r.name == name) ++n;
    return n;
  }
  // The error line under the account page, as far as the frame shows it.
  CString LoginLabel() const {
    CVZLoginFrame* frame = mgr_ && mgr_->GetLoginViewBiz() ? mgr_->GetLoginViewBiz()->GetLoginWindow() : nullptr;
    return frame ? frame->GetErrorText() : CString(L"<none>");
  }
  void SetUserOption(const wchar_t* site, const wchar_t* name, const wchar_t* value) {
    // SetOptionString takes no user, so the current one is switched for the write. Afterwards it
    // becomes empty, not what it was before, so a test that needs a current user must set it
    // again.
    qx::services::SetConfigUser(site);
    ASSERT_EQ(SetOptionString(name, value), S_OK);
    qx::services::SetConfigUser(L"");
  }

  fs::path root_;
  CUIFrameMgr* mgr_ = nullptr;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  qx::ui::Driver driver_;

  // As members, the overrides are in place before SetUp creates the manager and are removed only
  // after TearDown has released it.
  qxtest::FrameClasses frameClasses_;
  qx::zqcore::ScopedClassOverride recovery_{CLSID_RecoveryEngine, qxtest::CFakeRecoveryEngine::Create};
  qx::zqcore::ScopedClassOverride chats_{CLSID_ChatDialogMgr, fakechat::CreateChatDialogMgrFake};
};

}  // namespace
