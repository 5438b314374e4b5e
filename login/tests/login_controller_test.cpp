// The login controller on the client's real road: the frame manager starts it, the login window
// posts, the login service stand-in answers by bus messages and the simulated network side drives
// errors; the controller's decisions show in the login window, the service's calls, the timed
// re-login and the remind page.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/win/tests/test_root.h"
#include "core/tests/frame_fixture.h"
#include "core/ServiceHelpers.h"
#include "login/TimerReLogin.h"
#include "TaskPool/TaskPoolHelpers.h"
#include "login/VZReLoginRemindPage.h"
#include "platform/base/random.h"
#include "platform/services/dbrepair.h"
#include "platform/services/qrlogin.h"
#include "platform/services/urlconfig.h"
#include "platform/win/network.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/qrlogin.h"

namespace {

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

// Holds every thread of "TaskPool.Default" until released (at the latest when it goes), so a task
// posted meanwhile waits behind them.
class PoolHold {
 public:
  ~PoolHold() { Release(); }
  bool HoldAll() {
    constexpr int kPoolThreads = 20;
    for (int i = 0; i < kPoolThreads; ++i) {
      auto gate = gate_;
      if (!PostTaskToPool(
              [gate] {
                std::unique_lock<std::mutex> lock(gate->mu);
                ++gate->started;
                gate->cv.notify_all();
                gate->cv.wait(lock, [&] { return gate->open; });
              },
              L"TaskPool.Default", 2))
        return false;
    }
    std::unique_lock<std::mutex> lock(gate_->mu);
    return gate_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_->started == kPoolThreads; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(gate_->mu);
    gate_->open = true;
    gate_->cv.notify_all();
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

class LoginControllerTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    GetTimerReLogin().Cancel();
    GetTimerReLogin().SetProbeForTesting([] { return false; });
    g_bRemindPageClosed = false;
  }
  void TearDown() override {
    GetTimerReLogin().Cancel();
    EXPECT_TRUE(qx::gui::RunUntil([] { return !GetTimerReLogin().IsProbingForTesting(); }, 5000));
    GetTimerReLogin().SetProbeForTesting({});
    FrameMgrFixture::TearDown();
  }
  CVZLoginViewBiz* Biz() const { return mgr_->GetLoginViewBiz(); }
  void Send(const wchar_t* name, IUnknown* param = nullptr) {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, name, param, nullptr);
    qx::gui::RunUntilIdle();
  }
  void Driver(const wchar_t* line) { ASSERT_TRUE(Do(line).ok) << qx::WideToUtf8Std(line); qx::gui::RunUntilIdle(); }
  static IXParamPtr ErrorTree(std::optional<int> errcode, const wchar_t* suberrcode, const wchar_t* errmsg,
                              const wchar_t* suberrmsg) {
    IXParamPtr t = NewXParamPtr();
    if (errcode) t->SetIntByName(L"errcode", *errcode);
    if (suberrcode) t->SetStringByName(L"suberrcode", suberrcode);
    if (errmsg) t->SetStringByName(L"errmsg", errmsg);
    if (suberrmsg) t->SetStringByName(L"suberrmsg", suberrmsg);
    return t;
  }
  bool RemindPage() const {
    VARIANT_BOOL v = VARIANT_FALSE;
    HasCoreObject(kReLoginRemindPageClassId, _bstr_t(L""), &v);
    return v != VARIANT_FALSE;
  }
  CString RemindLabel() const {
    auto label = driver_.FindControl(L"ID_RELOGINREMIND_PAGE/ID_RELOGINREMIND_LABEL");
    return label ? CUICallHelper(label).get_Caption() : CString(L"<none>");
  }
  // Begins of a scenario in the trace module's record file (fields: time, thread, user, kind, name,
  // phase, ...).
  size_t ScenarioBegins(const wchar_t* name) const {
    const std::string wanted = "\tscenario\t" + qx::WideToUtf8Std(name) + "\tbegin\t";
    qxtest::FlushModuleFiles();
    std::ifstream in(root_ / "PerfTrace" / "perftrace.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(wanted) != std::string::npos;
    return n;
  }
  // The controller's login name, as a start gives it.
  void SetUid(const wchar_t* uid) {
    LoginRequest r;
    r.strUserName = uid;
    r.strUserNick = uid;
    Driver((std::wstring(L"post sim.login.next -1")).c_str());
    Post(L"im.ui.vzlogin.startlogin", MakeLoginRequestXParam(r));
    spy_->Clear();
    qx::services::ClearLoginServiceCalls();
  }
};

// A stand-in of the client's database-repair service, answering its slot 8 with NeedsRepair().
class CFakeDbRepair : public CComObjectRootEx<CComMultiThreadModel>, public IDbRepairService {
 public:
  BEGIN_COM_MAP(CFakeDbRepair)
    COM_INTERFACE_ENTRY(IDbRepairService)
  END_COM_MAP()
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT NeedRepair(VARIANT_BOOL* need) override {
    if (!need) return E_POINTER;
    *need = NeedsRepair() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  static std::atomic<bool>& NeedsRepair() {
    static std::atomic<bool> needs{false};
    return needs;
  }
  static HRESULT Create(REFIID iid, void** ppv) { return qx::com::CreateObject<CFakeDbRepair>(nullptr, iid, ppv); }
};

// The login window waits for a database repair only when a repair service is running and says so;
// the controller never starts one itself.
TEST_F(LoginControllerTest, ADatabaseRepairThatIsDueTakesThePlaceOfTheLoginWindow) {
  qx::zqcore::ScopedClassOverride repairClass{CLSID_DbRepairService, CFakeDbRepair::Create};
  Start();
  struct Case {
    const char* name;
    bool running;
    bool needs;
    bool window;
  } cases[] = {
      {"no repair service", false, true, true},
      {"a service with nothing to repair", true, false, true},
      {"a repair due", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeDbRepair::NeedsRepair() = c.needs;
    IZqCore* core = nullptr;
    ASSERT_EQ(GetZqCore(&core), S_OK);
    core->RemoveInstance(CLSID_DbRepairService, L"");
    if (c.running) {
      IDbRepairService* repair = nullptr;
      ASSERT_EQ(core->GetInstance(CLSID_DbRepairService, L"", __uuidof(IDbRepairService),
                                  reinterpret_cast<void**>(&repair)),
                S_OK);
      repair->Release();
    }
    core->Release();
    spy_->Clear();
    Biz()->DestroyVZLoginFrame();
    Biz()->ShowLoginPage(L"logout");
    qx::gui::RunUntilIdle();
    EXPECT_EQ(LoginWindow(), c.window);
    EXPECT_EQ(Posted(L"vz.ui.vztoolwndmgr.dbrepair"), c.window ? 0u : 1u);
    VARIANT_BOOL created = VARIANT_FALSE;
    HasCoreObject(CLSID_DbRepairService, _bstr_t(L""), &created);
    EXPECT_EQ(created != VARIANT_FALSE, c.running) << "asked, never started";
  }
  CFakeDbRepair::NeedsRepair() = false;
}

TEST_F(LoginControllerTest, WorkbenchErrorsChooseTextReloginAndRejection) {
  Start();
  struct Case {
    const char* name;
    const wchar_t* uid;
    std::optional<int> errcode;
    const wchar_t* suberrcode;
    const wchar_t* errmsg;
    const wchar_t* suberrmsg;
    bool pending;
    std::wstring text;  // empty: no page (the re-login is armed again)
    bool rejected;
  } cases[] = {
      {"no errcode is an inner error", L"alice", std::nullopt, nullptr, L"e", nullptr, false,
       L"An internal error stopped the sign-in. Please try again.", false},
      {"no errcode with a sub message", L"alice", std::nullopt, nullptr, L"e", L"sub text", false, L"sub text", false},
      {"network error", L"alice", -101, nullptr, nullptr, nullptr, false,
       L"A network error stopped the sign-in. Please check your network.", false},
      {"network error while re-logging in", L"alice", -101, nullptr, nullptr, nullptr, true, L"", false},
      {"server error while re-logging in", L"alice", -103, nullptr, nullptr, nullptr, true, L"", false},
      {"proxy error even while re-logging in", L"alice", -102, nullptr, nullptr, nullptr, true,
       L"The proxy server refused the connection. Please check your proxy settings.", false},
      {"refused start", L"alice", -109, nullptr, L"ignored", L"ignored", false,
       L"An internal error stopped the sign-in. Please try again.", false},
      {"already signed in", L"alice", -107, nullptr, nullptr, nullptr, false, L"This account is already signed in.", false},
      {"certificate", L"alice", -112, nullptr, nullptr, nullptr, false, L"The digital certificate could not be verified.",
       false},
      {"security: main account", L"alice", -108, L"-1000", nullptr, nullptr, false,
       L"This account needs a security check that this client does not support.", false},
      {"security: no control", L"alice", -108, L"-1001", nullptr, nullptr, false, L"The certificate control is not installed.",
       false},
      {"security: data", L"alice", -108, L"-1003", nullptr, nullptr, false, L"The certificate data is damaged.", false},
      {"security: sub-account not active", L"alice:sub", -108, L"-1004", nullptr, nullptr, false,
       L"The main account has not turned on security sign-in for this sub-account.", false},
      {"security: main account not active", L"alice", -108, L"-1004", nullptr, nullptr, false,
       L"Security sign-in has not been turned on for this account.", false},
      {"security: not a number", L"alice", -108, L"abc", nullptr, nullptr, false,
       L"The security check cannot be done for this account.", false},
      {"code 2: rejected with the server's text", L"alice", 2, nullptr, L"server says no", nullptr, false, L"server says no",
       true},
      {"code 3 without any text", L"alice", 3, nullptr, nullptr, nullptr, false,
       L"The server could not complete the sign-in. Please try again later.", true},
      {"other code: sub message first", L"alice", 55, nullptr, L"errmsg", L"suberrmsg", false, L"suberrmsg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUid(c.uid);
    GetTimerReLogin().Cancel();
    if (c.pending) {
      ASSERT_EQ(GetTimerReLogin().Relogin(c.uid, 100), S_OK);
    }
    const ULONGLONG dueBefore = GetTimerReLogin().GetDueTime();
    Send(L"im.biz.login.vzloginerror", ErrorTree(c.errcode, c.suberrcode, c.errmsg, c.suberrmsg));
    if (c.text.empty()) {
      EXPECT_TRUE(GetTimerReLogin().IsReloginPending()) << "re-armed, not cancelled";
      const ULONGLONG now = qx::ClockTickMs();
      EXPECT_GE(GetTimerReLogin().GetDueTime(), now + 30000);
      EXPECT_LE(GetTimerReLogin().GetDueTime(), now + 59000);
      EXPECT_NE(GetTimerReLogin().GetDueTime(), dueBefore);
    } else {
      EXPECT_FALSE(GetTimerReLogin().IsReloginPending()) << "a page ends the re-login";
      EXPECT_TRUE(LoginWindow());
      EXPECT_EQ(std::wstring(LoginLabel()), c.text);
    }
    EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "NotifyAccountRejected"), c.rejected ? 1u : 0u);
  }
  // A missing parameter does nothing at all.
  GetTimerReLogin().Relogin(L"alice", 100);
  Send(L"im.biz.login.vzloginerror");
  EXPECT_TRUE(GetTimerReLogin().IsReloginPending());
}

TEST_F(LoginControllerTest, AuthenticationErrorsAndCheckCodes) {
  Start();
  struct Case {
    const char* name;
    int code;
    const wchar_t* errmsg;
    const wchar_t* suberrmsg;
    std::wstring text;
    bool rejected;
  } cases[] = {
      {"check code asked", 17, L"ignored", nullptr, L"Please enter the code shown in the picture.", false},
      {"rejected with the sub text", 2, L"errmsg", L"suberrmsg", L"suberrmsg", true},
      {"locked, no text", 3, nullptr, nullptr, L"The server could not complete the sign-in. Please try again later.", true},
      {"plain failure", 1, L"Wrong account or password.", nullptr, L"Wrong account or password.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUid(L"alice");
    ASSERT_EQ(GetTimerReLogin().Relogin(L"alice", 100), S_OK);
    IXParamPtr t = NewXParamPtr();
    t->SetIntByName(L"code", c.code);
    if (c.errmsg) t->SetStringByName(L"errmsg", c.errmsg);
    if (c.suberrmsg) t->SetStringByName(L"suberrmsg", c.suberrmsg);
    Send(L"im.biz.login.vzautherror", t);
    EXPECT_EQ(std::wstring(LoginLabel()), c.text);
    EXPECT_FALSE(GetTimerReLogin().IsReloginPending());
    EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "NotifyAccountRejected"), c.rejected ? 1u : 0u);
  }
  // The check-code request from the service.
  LoginResult result;
  result.strCheckCodeUrl = L"https://code.example/img?sid";
  result.strCheckCodeSessionId = L"42";
  Send(L"im.biz.login.vzneedcheckcode", MakeXParamFrom(result));
  EXPECT_EQ(std::wstring(LoginLabel()), L"Please enter the code shown in the picture.");
}

TEST_F(LoginControllerTest, SubAccountCertificateAddressIsEscapedIntoTheText) {
  Start();
  SetUid(L"alice:sub");
  Send(L"im.biz.login.vzloginerror", ErrorTree(-108, L"-1000", nullptr, nullptr));
  const std::wstring text = static_cast<const wchar_t*>(LoginLabel());
  const std::wstring prefix = L"Sub-accounts need a certificate to sign in. Please install it at <a href=\"";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << qx::WideToUtf8Std(text);
  CString address;
  ASSERT_TRUE(MakeCertLoginAddress(GetUrlConfigValue(L"EChildUnsupportCertLoginUrl"), L"alice:sub", address));
  EXPECT_NE(text.find(static_cast<const wchar_t*>(address)), std::wstring::npos);
  EXPECT_EQ(text.find(L"%s"), std::wstring::npos) << "both placeholders filled";
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << "line breaks of the MIME form are escaped";
  // A format with more than one "%s" or other conversions is never used as a format.
  CString odd;
  ASSERT_TRUE(MakeCertLoginAddress(L"x?a=%s&b=%s&c=%d", L"u", odd));
  EXPECT_NE(std::wstring(odd).find(L"&b=%s&c=%d"), std::wstring::npos);
}

TEST(UrlEscapeBytesTest, ReservedControlAndWideBytes) {
  struct Case {
    const wchar_t* in;
    UINT cp;
    const wchar_t* out;
  } cases[] = {
      {L"a b+c=d", CP_UTF8, L"a%20b%2bc%3dd"},
      {L"\u00e9", CP_UTF8, L"%c3%a9"},
      {L"\u5bc6", 936, L"%c3%dc"},
      {L"ab\r\ncd\x7f", CP_UTF8, L"ab%0d%0acd%7f"},
      {L"+:^&`{}|[]\"<>\\/#?%= ", CP_UTF8, L"%2b%3a%5e%26%60%7b%7d%7c%5b%5d%22%3c%3e%5c%2f%23%3f%25%3d%20"},
      {L"AZaz09-_.~!*'()$,;@", CP_UTF8, L"AZaz09-_.~!*'()$,;@"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::wstring(UrlEscapeBytes(c.in, c.cp)), c.out) << qx::WideToUtf8Std(c.in);
}

TEST_F(LoginControllerTest, StartRoadsCallTheServiceAsAsked) {
  Start();
  auto lastStart = [] {
    ServiceCall last;
    for (const auto& c : qx::services::GetLoginServiceCalls())
      if (c.op == "StartLogin") last = c;
    return last;
  };
  // The typed road: mode by the IM box; the password is gone from the request afterwards.
  auto saves = [] { return CountOp(qx::services::GetLoginServiceCalls(), "SaveSavedUser"); };
  for (bool im : {false, true}) {
    SCOPED_TRACE(im);
    const size_t before = saves();
    LoginAlice(im);
    ASSERT_TRUE(mgr_->IsWorkingState());
    ASSERT_TRUE(qx::gui::RunUntil([&] { return saves() > before; }));
    EXPECT_EQ(lastStart().numbers, (std::vector<LONG>{im ? 3 : 1, 0, 1}));
    EXPECT_EQ(Biz()->GetLoginRequest().strPassword.length(), 0u);
    Post(L"im.ui.reqlogout");
  }
  // A refused start: one "errcode" -109, no step page.
  spy_->Clear();
  Driver(L"post sim.login.next refuse");
  LoginAlice(false);
  EXPECT_EQ(Posted(L"im.biz.login.vzloginerror"), 1u);
  int code = 0;
  qx::zqcore::BusRecord r{};
  ASSERT_TRUE(spy_->Last(L"im.biz.login.vzloginerror", &r));
  GetXParamIntValue(QueryXParam(r.param), L"errcode", &code);
  EXPECT_EQ(code, -109);
  EXPECT_FALSE(Biz()->GetLoginWindow()->IsStepShown());
  EXPECT_EQ(std::wstring(LoginLabel()), L"An internal error stopped the sign-in. Please try again.");

  // Re-login with the saved credential: pass type 1, empty password, the saved nick.
  Driver(L"check ID_LOGIN_SAVEPASS_CHECKBOX 1");
  const size_t before = saves();
  LoginAlice(false);
  ASSERT_TRUE(mgr_->IsWorkingState());
  ASSERT_TRUE(qx::gui::RunUntil([&] { return saves() > before; }));
  Send(L"im.ui.vzrelogin.startlogin");
  EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "StartLogin"), 4u) << "signed in: state 2, nothing";
  Driver(L"post sim.net.sessionerror");
  ASSERT_FALSE(VZCU_IsVZLogined());
  Send(L"im.ui.vzrelogin.startlogin");
  ServiceCall relogin = lastStart();
  EXPECT_EQ(relogin.numbers[1], 1) << "pass type 1";
  EXPECT_EQ(relogin.args[1], L"alice");
  EXPECT_EQ(relogin.args[2], L"Alice") << "the saved nick";
  EXPECT_TRUE(VZCU_IsVZLogined()) << "the remembered credential signs in";

  // The IM connection: 7 without, 0 with a password; -1 keeps the status; a login under way
  // suppresses nothing here (state 2 is no 1).
  QXLoginStartParam im;
  Send(L"im.ui.login.startlogin", MakeQXLoginStartXParam(im));
  EXPECT_EQ(lastStart().numbers, (std::vector<LONG>{2, 7, Biz()->GetLoginRequest().nLoginState}));
  im.strPassword = L"imcipher";
  im.loginState = 3;
  Send(L"im.ui.login.startlogin", MakeQXLoginStartXParam(im));
  EXPECT_EQ(lastStart().numbers, (std::vector<LONG>{2, 0, 3}));
  EXPECT_EQ(Biz()->GetLoginRequest().nLoginState, 3);
}

TEST_F(LoginControllerTest, QrLoginStartsOnlyWithAUsableResult) {
  Start();
  struct Case {
    const char* name;
    bool success;
    const wchar_t* token;
    const wchar_t* nick;
    bool starts;
  } cases[] = {
      {"good scan", true, L"qr-token", L"alice", true},
      {"failed scan", false, L"qr-token", L"alice", false},
      {"no token", true, L"", L"alice", false},
      {"no account", true, L"qr-token", L"", false},
  };
  size_t qrScans = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::services::ClearLoginServiceCalls();
    // The token the QR service handed out for the scan.
    qx::services::AddSimQrToken(L"alice", L"qr-token");
    QrLoginResult qr;
    qr.success = c.success;
    qr.token = c.token;
    qr.nick = c.nick;
    Send(L"im.biz.qrlogin.success", MakeXParamFrom(qr));
    ASSERT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "StartLogin"), c.starts ? 1u : 0u);
    // Every scan begins both login scenarios in the trace module, whatever it brings.
    EXPECT_EQ(ScenarioBegins(L"zorvz_login"), ++qrScans) << "the trace record file holds the scan's scenario";
    EXPECT_EQ(ScenarioBegins(L"zorvz_vzload"), qrScans);
    if (c.starts) {
      EXPECT_TRUE(mgr_->IsWorkingState());
      for (const auto& call : qx::services::GetLoginServiceCalls()) {
        if (call.op == "StartLogin") {
          EXPECT_EQ(call.numbers[1], 3) << "the token as pass type 3";
        }
      }
      Post(L"im.ui.reqlogout");
    }
  }
}

TEST_F(LoginControllerTest, NoticesAndOfflineReminders) {
  Start();
  LoginAlice(true);
  ASSERT_TRUE(mgr_->IsWorkingState());
  EXPECT_TRUE(Biz()->IsLogined());
  // A failed send while signed in on both sides shows nothing.
  Driver(L"post sim.net.sendfail");
  EXPECT_FALSE(RemindPage());
  // Kicked: the login window with the text, no reminders until the next start.
  Driver(L"post sim.net.kick");
  EXPECT_FALSE(Biz()->IsLogined());
  EXPECT_FALSE(Biz()->IsOfflineRemind());
  EXPECT_EQ(std::wstring(LoginLabel()), L"This account was signed in on another computer, so you were signed out here.");
  // Expiry and top-incredible without a parameter change nothing; with one they show their text.
  const CString before = LoginLabel();
  Send(L"im.biz.login.vzExpired");
  Send(L"im.biz.login.topIncredible");
  EXPECT_EQ(LoginLabel(), before);
  IXParamPtr empty = NewXParamPtr();
  Send(L"im.biz.login.topIncredible", empty);
  EXPECT_EQ(std::wstring(LoginLabel()), L"The server is very busy. Please try again later.");
  qx::services::ClearLoginServiceCalls();
  Send(L"im.biz.login.vzExpired", empty);
  EXPECT_EQ(std::wstring(LoginLabel()), L"Your session has expired. Please sign in again.");
  EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "NotifyAccountRejected"), 1u);

  // Signed in again; the IM side drops while the workbench stays: re-login with the remind page.
  LoginAlice(true);
  ASSERT_TRUE(Biz()->IsOfflineRemind());
  Driver(L"post sim.net.imsessionerror");
  EXPECT_TRUE(GetTimerReLogin().IsReloginPending());
  EXPECT_TRUE(RemindPage());
  // A failed send now (IM chosen but down) refreshes the remind page.
  Driver(L"post sim.net.sendfail");
  EXPECT_TRUE(RemindPage());
  // The IM session error while the workbench is offline changes nothing.
  GetTimerReLogin().Cancel();
  EXPECT_FALSE(RemindPage()) << "Cancel closes the page";
  Driver(L"post sim.net.sessionerror");
  GetTimerReLogin().Cancel();
  Driver(L"post sim.net.imsessionerror");
  EXPECT_FALSE(GetTimerReLogin().IsReloginPending());
}

// The probe runs on a worker of its own, under the name a look at the process's threads shows.
TEST_F(LoginControllerTest, TheProbeRunsOnAWorkerThreadNamedTimerReLogin) {
  std::atomic<bool> probed{false};
  std::string probeThread;
  GetTimerReLogin().SetProbeForTesting([&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    probeThread = name;
    probed = true;
    return true;
  });
  Start();
  const int waiters = qx::ClockWaiterCount();
  GetTimerReLogin().Check(L"session lost");
  // The probe asks after its second on the clock.
  ASSERT_TRUE(qx::gui::RunUntil(
      [&] { return GetTimerReLogin().IsProbingForTesting() && qx::ClockWaiterCount() > waiters; }));
  qx::gui::AdvanceClockAndRun(1000);
  ASSERT_TRUE(qx::gui::RunUntil([&] { return probed.load(); }));
  EXPECT_EQ(probeThread, "TimerReLogin");
}

TEST_F(LoginControllerTest, SessionLossReloginCycleOnTheVirtualClock) {
  qx::SeedRandom(7);
  Start();
  Driver(L"check ID_LOGIN_SAVEPASS_CHECKBOX 1");
  LoginAlice(false);
  ASSERT_TRUE(mgr_->IsWorkingState());
  ASSERT_TRUE(qx::gui::RunUntil([] { return CountOp(qx::services::GetLoginServiceCalls(), "SaveSavedUser") >= 1; }));
  Driver(L"post sim.net.offline");
  Driver(L"post sim.net.sessionerror");
  ASSERT_TRUE(GetTimerReLogin().IsReloginPending());
  ASSERT_TRUE(RemindPage());
  EXPECT_NE(std::wstring(RemindLabel()).find(L"Signing in again in "), std::wstring::npos);
  // Offline, the re-login's network error re-arms it quietly.
  const ULONGLONG due = GetTimerReLogin().GetDueTime();
  qx::gui::AdvanceClockAndRun(due - qx::ClockTickMs());
  EXPECT_TRUE(GetTimerReLogin().IsReloginPending());
  EXPECT_GT(GetTimerReLogin().GetDueTime(), qx::ClockTickMs() + 29000);
  EXPECT_FALSE(LoginWindow()) << "no page while the re-login is pending";
  // The network comes back; the probe answers and the re-login follows a second later.
  ASSERT_TRUE(qx::gui::RunUntil([] { return !GetTimerReLogin().IsProbingForTesting(); })) << "the fire ended the probe";
  // The probe asks the network state the simulated side switches (the real probe's answer).
  GetTimerReLogin().SetProbeForTesting([] { return qx::IsNetworkConnected(); });
  const int waiters = qx::ClockWaiterCount();
  Driver(L"post sim.net.online");
  // The probe's second is on the clock: the advance must find the probe thread waiting, or it
  // passes before the wait begins.
  ASSERT_TRUE(qx::gui::RunUntil(
      [&] { return GetTimerReLogin().IsProbingForTesting() && qx::ClockWaiterCount() > waiters; }));
  const ULONGLONG start = qx::ClockTickMs();
  qx::gui::AdvanceClockAndRun(1000);
  ASSERT_TRUE(qx::gui::RunUntil([&] { return GetTimerReLogin().GetDueTime() == start + 2000; }))
      << "the probe's answer re-arms for a second";
  EXPECT_TRUE(qx::gui::RunUntil([] { return !GetTimerReLogin().IsProbingForTesting(); })) << "the answer ends the probe";
  EXPECT_FALSE(VZCU_IsVZLogined());
  qx::gui::AdvanceClockAndRun(1000);
  ASSERT_TRUE(qx::gui::RunUntil([] { return VZCU_IsVZLogined(); }));
  EXPECT_EQ(qx::ClockTickMs() - start, 2000u) << "well before the random wait";
  EXPECT_TRUE(mgr_->IsWorkingState());
  EXPECT_FALSE(GetTimerReLogin().IsReloginPending());
  EXPECT_FALSE(RemindPage());
}

// The remind page tells a user who lost the session that the client signs in again; it does, with
// or without a remembered password.
TEST_F(LoginControllerTest, ALostSessionSignsInAgainWithOrWithoutARememberedPassword) {
  for (const bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remembered" : "not remembered");
    if (!LoginWindow()) Start();
    Driver(remember ? L"check ID_LOGIN_SAVEPASS_CHECKBOX 1" : L"check ID_LOGIN_SAVEPASS_CHECKBOX 0");
    qx::services::ClearLoginServiceCalls();
    LoginAlice(false);
    ASSERT_TRUE(mgr_->IsWorkingState());
    ASSERT_TRUE(qx::gui::RunUntil([] { return CountOp(qx::services::GetLoginServiceCalls(), "SaveSavedUser") >= 1; }));
    Driver(L"post sim.net.sessionerror");
    ASSERT_TRUE(GetTimerReLogin().IsReloginPending());
    EXPECT_NE(std::wstring(RemindLabel()).find(L"Signing in again in "), std::wstring::npos);
    qx::gui::AdvanceClockAndRun(GetTimerReLogin().GetDueTime() - qx::ClockTickMs());
    ASSERT_TRUE(qx::gui::RunUntil([] { return VZCU_IsVZLogined(); })) << "signed in again: " << qx::WideToUtf8Std(std::wstring(LoginLabel()));
    EXPECT_TRUE(mgr_->IsWorkingState());
    EXPECT_FALSE(GetTimerReLogin().IsReloginPending());
    EXPECT_FALSE(LoginWindow());
    Post(L"im.ui.reqlogout");
    ASSERT_TRUE(LoginWindow());
  }
}

// The saved-account update runs on a pool thread; a logout that comes first must not change the
// site it saves under, or the remembered password is lost and the next automatic login fails.
TEST_F(LoginControllerTest, ALogoutBeforeTheSavedAccountUpdateKeepsTheRememberedPassword) {
  Start();
  Driver(L"check ID_LOGIN_SAVEPASS_CHECKBOX 1");
  // Every thread of the pool held, so the update waits behind them.
  PoolHold hold;
  ASSERT_TRUE(hold.HoldAll());
  const size_t saves = CountOp(qx::services::GetLoginServiceCalls(), "SaveSavedUser");
  LoginAlice(false);
  ASSERT_TRUE(mgr_->IsWorkingState());
  Post(L"im.ui.reqlogout");
  ASSERT_FALSE(VZCU_IsVZLogined());
  hold.Release();
  ASSERT_TRUE(qx::gui::RunUntil(
      [&] { return CountOp(qx::services::GetLoginServiceCalls(), "SaveSavedUser") > saves; }, 30000));
  ILoginServicePtr service;
  ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &service);
  ASSERT_TRUE(service);
  IXParamPtr tree;
  service->GetSavedUser(_bstr_t(L"dodavero").GetBSTR(), _bstr_t(L"alice").GetBSTR(), &tree);
  SavedLoginUser user;
  ASSERT_TRUE(tree);
  ZqXParamToClass(tree.GetInterfacePtr(), user);
  EXPECT_EQ(std::wstring(user.site), L"dodavero");
  EXPECT_EQ(user.bSavePass, 1);
  EXPECT_FALSE(user.strQXToken.IsEmpty()) << "the remembered password is still there";
}

// The process ends soon after its loop: an exit right after a login must not leave the saved-account
// update to a pool thread that has not run it yet, or the next start has no password to log in with.
TEST_F(LoginControllerTest, AnExitRightAfterALoginHasWrittenTheSavedAccountWhenTheLoopEnds) {
  Start();
  Driver(L"check ID_LOGIN_SAVEPASS_CHECKBOX 1");
  Driver(L"check ID_LOGIN_AUTOLOGIN_CHECKBOX 1");
  PoolHold hold;
  ASSERT_TRUE(hold.HoldAll());
  LoginAlice(false);
  ASSERT_TRUE(mgr_->IsWorkingState());
  ASSERT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "SaveSavedUser"), 0u) << "the pool is held";
  qx::ui::ScriptDialogAnswer(L"ID_CLOSE_GUIDETOMOBILE_DLG", IDOK);
  Post(L"im.ui.reqexit");
  ASSERT_TRUE(qx::gui::QuitPending());
  EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "SaveSavedUser"), 1u);
  ILoginServicePtr service;
  ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &service);
  ASSERT_TRUE(service);
  IXParamPtr tree;
  service->GetSavedUser(_bstr_t(L"dodavero").GetBSTR(), _bstr_t(L"alice").GetBSTR(), &tree);
  ASSERT_TRUE(tree) << "alice is saved before the loop ends";
  SavedLoginUser user;
  ZqXParamToClass(tree.GetInterfacePtr(), user);
  EXPECT_EQ(user.bSavePass, 1);
  EXPECT_EQ(user.bAutoLogin, 1);
  EXPECT_FALSE(user.strQXToken.IsEmpty()) << "the remembered password is there";
}

TEST_F(LoginControllerTest, ImSideComesBackAndIsRememberedForAutoLogin) {
  qx::SeedRandom(3);
  Start();
  LoginAlice(false);
  ASSERT_TRUE(mgr_->IsWorkingState());
  auto saved = [] {
    ILoginServicePtr service;
    ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &service);
    IXParamPtr tree;
    service->GetSavedUser(_bstr_t(L"dodavero").GetBSTR(), _bstr_t(L"alice").GetBSTR(), &tree);
    SavedLoginUser user;
    if (tree) ZqXParamToClass(tree.GetInterfacePtr(), user);
    return user;
  };
  ASSERT_TRUE(qx::gui::RunUntil([&] { return !saved().loginid.IsEmpty(); }));
  EXPECT_EQ(saved().bAutoLoginQX, 0);
  // The IM connection on request; its success marks the saved account for IM auto-login.
  Send(L"im.ui.login.startlogin");
  ASSERT_TRUE(VZCU_IsQXLogined());
  ASSERT_TRUE(qx::gui::RunUntil([&] { return saved().bAutoLoginQX == 1; }));
  EXPECT_TRUE(Biz()->GetLoginRequest().bLoginQX);
  // Lost while the workbench stays: offline, the IM re-login fails with 7 and is armed again;
  // online again, the next fire brings the connection back.
  Driver(L"post sim.net.offline");
  Driver(L"post sim.net.imsessionerror");
  ASSERT_TRUE(GetTimerReLogin().IsReloginPending());
  spy_->Clear();
  qx::gui::AdvanceClockAndRun(GetTimerReLogin().GetDueTime() - qx::ClockTickMs());
  EXPECT_EQ(Posted(L"im.ui.relogin.startlogin"), 1u) << "only the IM side logs in again";
  EXPECT_EQ(Posted(L"im.biz.login.loginerror"), 1u);
  {
    qx::zqcore::BusRecord r{};
    int code = -1;
    if (spy_->Last(L"im.biz.login.loginerror", &r)) GetIntFromParam(r.param, code);
    EXPECT_EQ(code, 7);
  }
  EXPECT_TRUE(GetTimerReLogin().IsReloginPending());
  EXPECT_GT(GetTimerReLogin().GetDueTime(), qx::ClockTickMs() + 29000);
  EXPECT_FALSE(Biz()->HasQXLoginFrame()) << "a passing error shows no classic frame";
  qx::SetNetworkConnected(true);
  qx::gui::AdvanceClockAndRun(GetTimerReLogin().GetDueTime() - qx::ClockTickMs());
  EXPECT_TRUE(VZCU_IsQXLogined());
  EXPECT_FALSE(GetTimerReLogin().IsReloginPending());
  // Any other IM error stops the login on the classic frame.
  spy_->Clear();
  Send(L"im.biz.login.loginerror", MakeIntXParam(2));
  EXPECT_TRUE(Biz()->HasQXLoginFrame());
  EXPECT_EQ(spy_->Count(L"im.net.stoplogin"), 1u);
}

// ---- the timed re-login and its page ----------------------------------------------------------------

TEST_F(LoginControllerTest, TimerStates) {
  CTimerReLogin& t = GetTimerReLogin();
  EXPECT_EQ(t.Relogin(L"", 1), E_FAIL);
  EXPECT_FALSE(t.IsReloginPending());
  EXPECT_EQ(t.GetDueTime(), 0u);
  qx::SeedRandom(99);
  ASSERT_EQ(t.Relogin(L"alice", -1), S_OK);
  qx::AdvanceClock(5000);
  ASSERT_EQ(t.Relogin(L"", -1), S_OK) << "keeps the stored reason";
  const ULONGLONG now = qx::ClockTickMs();
  EXPECT_GE(t.GetDueTime(), now + 30000);
  EXPECT_LE(t.GetDueTime(), now + 59000);
  ASSERT_EQ(t.Relogin(L"", 1), S_OK);
  EXPECT_EQ(t.GetDueTime(), now + 1000);
  spy_->Clear();
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(Posted(L"im.ui.vzrelogin.startlogin"), 1u) << "one timer left, fired once";
  EXPECT_TRUE(t.IsReloginPending()) << "pending until Cancel";
  EXPECT_EQ(t.GetDueTime(), 0u);
  qx::gui::AdvanceClockAndRun(60000);
  EXPECT_EQ(Posted(L"im.ui.vzrelogin.startlogin"), 1u);
  // Delay 0 fires on the next pass; with the workbench signed in, only the IM side is asked.
  qx::services::LoginSession s;
  s.vzLogined = true;
  s.site = L"dodavero";
  s.account = L"alice";
  qx::services::SetLoginSessionForTesting(s);
  ASSERT_EQ(t.Relogin(L"", 0), S_OK);
  qx::gui::AdvanceClockAndRun(1);
  EXPECT_EQ(Posted(L"im.ui.relogin.startlogin"), 1u);
  EXPECT_EQ(t.Cancel(), 0);
  EXPECT_FALSE(t.IsReloginPending());
  EXPECT_EQ(t.Cancel(), 0) << "nothing pending: only clears";
}

TEST_F(LoginControllerTest, ProbeShortensTheWaitAndEndsWithTheTimer) {
  CTimerReLogin& t = GetTimerReLogin();
  std::atomic<bool> reachable{false};
  t.SetProbeForTesting([&] { return reachable.load(); });
  ASSERT_EQ(t.Relogin(L"alice", 50), S_OK);
  EXPECT_EQ(t.Check(L"bob"), 0);
  ASSERT_TRUE(qx::gui::RunUntil([&] { return t.IsProbingForTesting() && qx::ClockWaiterCount() > 0; }));
  EXPECT_EQ(t.Check(L""), 0) << "a probe runs: nothing more starts";
  reachable = true;
  qx::AdvanceClock(1000);
  ASSERT_TRUE(qx::gui::RunUntil([&] { return !t.IsProbingForTesting(); }));
  qx::gui::RunUntilIdle();
  EXPECT_EQ(t.GetDueTime(), qx::ClockTickMs() + 1000) << "the remaining wait is dropped";
  // The timer firing while a probe runs ends the probe without a second re-login.
  reachable = false;
  t.Check(L"");
  ASSERT_TRUE(qx::gui::RunUntil([&] { return qx::ClockWaiterCount() > 0; }));
  spy_->Clear();
  qx::gui::AdvanceClockAndRun(1000);
  ASSERT_TRUE(qx::gui::RunUntil([&] { return !t.IsProbingForTesting(); }));
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posted(L"im.ui.vzrelogin.startlogin"), 1u);
  EXPECT_EQ(t.GetDueTime(), 0u);
}

// The probe connects to the home page the URL configuration names, else the shopping site's.
TEST_F(LoginControllerTest, ProbeConnectsToTheConfiguredHomePage) {
  CTimerReLogin& t = GetTimerReLogin();
  t.SetProbeForTesting({});
  struct Case {
    const char* name;
    const char* config;  // null: the installation's file
    const wchar_t* asked;
  } cases[] = {
      {"installation", nullptr, L"https://www.dodavero.example/"},
      {"another address", "[default]\nrelogin.probe.homepage=https://probe.example/up\n", L"https://probe.example/up"},
      {"no key", "[default]\nVZHomePage=https://home.example/\n", L"https://www.dodavero.example/"},
      {"empty value", "[default]\nrelogin.probe.homepage=\n", L"https://www.dodavero.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config) {
      std::ofstream(root_ / "urlconfig.ini", std::ios::trunc) << c.config;
      qx::services::SetUrlConfigFile((root_ / "urlconfig.ini").wstring());
    } else {
      qx::services::SetUrlConfigFile(L"");
    }
    ASSERT_EQ(t.Relogin(L"alice", 50), S_OK);
    const int waiters = qx::ClockWaiterCount();
    t.Check(L"");
    ASSERT_TRUE(qx::gui::RunUntil([&] { return t.IsProbingForTesting() && qx::ClockWaiterCount() > waiters; }));
    qx::AdvanceClock(1000);
    ASSERT_TRUE(qx::gui::RunUntil([&] { return !t.IsProbingForTesting(); })) << "the network answers";
    EXPECT_EQ(qx::LastConnectionCheckUrlForTesting(), c.asked);
    t.Cancel();
    qx::gui::RunUntilIdle();
  }
  qx::services::SetUrlConfigFile(L"");
}

TEST(TimerReLoginLifetimeTest, DestroyedDuringAProbe) {
  qx::UseVirtualClock(1700000000000LL);
  {
    CTimerReLogin t;
    t.SetProbeForTesting([] { return false; });
    t.Check(L"alice");
    ASSERT_TRUE(qx::gui::RunUntil([&] { return qx::ClockWaiterCount() > 0; }));
  }  // joins the worker before the event and lock go
  GetTimerReLogin();
  qx::UseRealClock();
}

TEST_F(LoginControllerTest, RemindPageCountsDownAndLogsInAtOnce) {
  CTimerReLogin& t = GetTimerReLogin();
  ASSERT_EQ(t.Relogin(L"alice", 2), S_OK);
  ASSERT_TRUE(RemindPage());
  EXPECT_EQ(std::wstring(RemindLabel()), L"Disconnected. Signing in again in 2 s.");
  IUIAdapterPtr remind;
  CreateUIAdapterObject(&remind, kReLoginRemindPageClassId, _bstr_t(L""));
  ASSERT_TRUE(remind);
  qx::gui::AdvanceClockAndRun(500);
  remind->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), nullptr, nullptr);
  EXPECT_EQ(std::wstring(RemindLabel()), L"Disconnected. Signing in again in 1 s.") << "1500 ms shows 1";
  qx::gui::AdvanceClockAndRun(501);
  EXPECT_EQ(t.GetDueTime() - qx::ClockTickMs(), 999u);
  remind->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), nullptr, nullptr);
  EXPECT_EQ(std::wstring(RemindLabel()), L"Signing in again...") << "999 ms is logging in";
  auto button = driver_.FindControl(L"ID_RELOGINREMIND_PAGE/ID_RELOGINREMIND_LOGIN");
  ASSERT_TRUE(button);
  EXPECT_FALSE(CUICallHelper(button).get_Visible());

  // A new re-login counts down again; the button logs in at once.
  ASSERT_EQ(t.Relogin(L"", 40), S_OK);
  EXPECT_EQ(std::wstring(RemindLabel()), L"Disconnected. Signing in again in 40 s.");
  Driver(L"click ID_RELOGINREMIND_LOGIN");
  EXPECT_EQ(t.GetDueTime(), qx::ClockTickMs() + 1000);
  EXPECT_EQ(std::wstring(RemindLabel()), L"Disconnected. Signing in again in 1 s.") << "re-armed for a second";
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(std::wstring(RemindLabel()), L"Signing in again...") << "fired: logging in";

  // Closed by the user: the next page shows itself once, later refreshes do not bring it forward.
  Driver(L"close ID_RELOGINREMIND_PAGE");
  EXPECT_TRUE(g_bRemindPageClosed);
  EXPECT_FALSE(RemindPage());
  ASSERT_EQ(t.Relogin(L"", 30), S_OK);
  ASSERT_TRUE(Shown(L"ID_RELOGINREMIND_PAGE"));
  IUIAdapterPtr page;
  CreateUIAdapterObject(&page, kReLoginRemindPageClassId, _bstr_t(L""));
  ASSERT_TRUE(page);
  page->ShowUIComponent(SW_HIDE);
  ASSERT_EQ(t.Relogin(L"", 30), S_OK);
  EXPECT_FALSE(Shown(L"ID_RELOGINREMIND_PAGE"));

  EXPECT_EQ(page->CallMethod(nullptr, nullptr, nullptr), static_cast<HRESULT>(0x80030057));
  EXPECT_EQ(page->CallMethod(_bstr_t(L"Other").GetBSTR(), nullptr, nullptr), E_FAIL);
}

}  // namespace
