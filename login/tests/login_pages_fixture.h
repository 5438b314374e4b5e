// The login side's pages under test: a machine root of its own, a virtual clock, a fresh UI and
// bus, the stand-ins they call reset, and what the shell was asked to open. On top of it: a page
// loaded on its own (LoginChildPageTest), and the workbench login frame as the login controller
// makes it with its account page (LoginFrameTest); beside it, the saved accounts of the login
// service, the start requests on the bus and the secure-input library.
#pragma once
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/BusMessages.h"
#include "core/XParamHelpers.h"
#include "core/tests/module_test_env.h"
#include "login/LoginRecords.h"
#include "login/VZLoginFrame.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/services/ssobinding.h"
#include "platform/services/urlconfig.h"
#include "platform/services/versioninfo.h"
#include "platform/ui/driver.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/ssobinding.h"
#include "platform/services/sim/versioninfo.h"

namespace qxtest {

class LoginPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(MakeTempDir("loginpages"));
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::ResetSsoBindingForTesting();
    qx::ui::ClearMessageBoxRecords();
    qx::SetShellExecuteRecorder([this](const qx::ShellExecuteRecord& r) {
      opened_.push_back(r.file);
      return true;
    });
  }

  void TearDown() override {
    qx::SetShellExecuteRecorder(nullptr);
    qx::SetProcessStartRecorder(nullptr);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetSsoBindingsFile(L"");
    qx::services::SetUrlConfigFile(L"");
    qx::UseRealClock();
    BeforeRootGoes();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // The last step that still sees the test's machine root.
  virtual void BeforeRootGoes() {}

  // Processes started on the test's behalf are recorded in opened_ as well (their command lines).
  void RecordProcessStarts() {
    qx::SetProcessStartRecorder([this](const std::wstring& cmd, const std::wstring&) {
      opened_.push_back(cmd);
      return true;
    });
  }

  // A file of the test's root with that text; its path.
  std::wstring WriteFile(const char* name, const std::string& text) {
    const std::filesystem::path p = root_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p.wstring();
  }

  // The IM side signed in as site + account with that name.
  static void SignIn(const std::wstring& site, const std::wstring& account, const std::wstring& nick) {
    qx::services::LoginSession s;
    s.vzLogined = s.qxLogined = true;
    s.site = site;
    s.account = account;
    s.nick = nick;
    qx::services::SetLoginSessionForTesting(s);
  }

  qx::ui::DriverResult Do(const std::wstring& line) {
    qx::ui::DriverResult r = driver_.Execute(line);
    qx::gui::RunUntilIdle();
    return r;
  }

  static IXParamPtr Tree(std::initializer_list<std::pair<const wchar_t*, _variant_t>> values) {
    IXParamPtr t = NewXParamPtr();
    for (const auto& [k, v] : values) t->SetValueByName(k, v);
    return t;
  }

  static std::wstring Text(IXParam* tree, const wchar_t* name) {
    return std::wstring(static_cast<const wchar_t*>(GetXParamStringOrEmpty(tree, name)));
  }
  static std::wstring Text(const _bstr_t& t) { return t.length() ? std::wstring(static_cast<const wchar_t*>(t)) : L""; }

  std::filesystem::path root_;
  qx::ui::Driver driver_;
  std::vector<std::wstring> opened_;
};

// A page of the login side loaded on its own (top level): its controls, a click on one of them
// and a bus message to it. Processes started on its behalf are recorded in opened_ as well.
template <class Page>
class LoginChildPageTest : public LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    RecordProcessStarts();
  }
  void TearDown() override {
    if (page_) page_->DestroyUIComponent();
    page_.reset();
    qx::SetProcessStartRecorder(nullptr);
    LoginPagesTest::TearDown();
  }

  // Loads the page (a new one when none is made yet) and shows it when asked; the loop does not run.
  void LoadPage(bool show = true) {
    if (!page_) page_.reset(new Page);
    ASSERT_EQ(page_->LoadUIComponent(nullptr), S_OK);
    if (show) page_->ShowUIComponent(SW_SHOW);
  }
  IUIComponentPtr Control(const wchar_t* id) const { return FindChildComponent(page_->GetUIComponent(), id); }
  bool Visible(const wchar_t* id) const {
    VARIANT_BOOL v = VARIANT_FALSE;
    IUIComponentPtr c = Control(id);
    return c && SUCCEEDED(c->IsVisible(&v)) && v != VARIANT_FALSE;
  }
  // The command of the control as its click raises it; the page must handle it.
  void Click(const wchar_t* id) {
    UICommandRecord rec{};
    rec.id = id;
    LONG result = 0;
    BOOL handled = FALSE;
    page_->DispatchEvent(page_->GetUIComponent(), qx::ui::kEventCommand, nullptr, reinterpret_cast<WPARAM>(&rec), 0,
                         &result, &handled);
    EXPECT_TRUE(handled) << qx::WideToUtf8Std(id);
  }
  // Sent on the default bus, then the loop runs.
  void Send(const wchar_t* name, IUnknown* param = nullptr) {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, name, param, nullptr);
    qx::gui::RunUntilIdle();
  }

  boost::intrusive_ptr<Page> page_;
};

// The saved accounts of the login service's file, newest first.
inline void SaveLoginAccounts(const std::vector<SavedLoginUser>& users) {
  SavedLoginUserMap map;
  map.users.assign(users.begin(), users.end());
  IXParamPtr tree;
  ASSERT_EQ(ZqXParamFromClass(&tree, map), S_OK);
  const std::wstring path = qx::services::SavedUsersFilePath();
  SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L"\\/")).c_str(), nullptr);
  ASSERT_EQ(tree->SaveToFile(path.c_str(), L"\t", L"\r\n", L"utf-8"), S_OK);
}

// How many Posts of that name the spy saw.
inline size_t CountPosts(const qx::zqcore::BusSpy& spy, const wchar_t* name) {
  size_t n = 0;
  for (const auto& r : spy.Records())
    if (r.kind == qx::zqcore::BusRecord::kPost && r.name == name) ++n;
  return n;
}

// The workbench login frame as the login controller makes it, with its account page, a spy on
// the bus and the process's command line of a plain start. A returning user by default: the
// first-run introduction is not due.
class WorkbenchFrameTest : public LoginPagesTest {
 protected:
  explicit WorkbenchFrameTest(bool returningUser = true) : returningUser_(returningUser) {}
  void SetUp() override {
    LoginPagesTest::SetUp();
    if (returningUser_) qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"0");
    qx::SetCommandLine(L"dedudiderivo.exe");
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    CloseFrame();
    spy_.reset();
    qx::SetCommandLine(L"");
    qx::ui::wm::SetKeyState(VK_CAPITAL, false, false);
    LoginPagesTest::TearDown();
    if (returningUser_) qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
  }

  // Loaded with no parent and the loop run; with firstTimer the account page's first timer (the
  // saved accounts, the automatic login) has run too.
  void OpenFrame(const wchar_t* preset, const wchar_t* startMode, bool firstTimer) {
    frame_.reset(new CVZLoginFrame(_bstr_t(preset), CString(startMode)));
    ASSERT_EQ(frame_->LoadUIComponent(nullptr), S_OK);
    qx::gui::RunUntilIdle();
    if (firstTimer) {
      qx::gui::AdvanceClockAndRun(1);
      qx::gui::RunUntilIdle();
    }
    page_ = frame_->GetLoginPage();
  }
  // As the controller ends it: no exit request, the UI destroyed, the object let go.
  void CloseFrame() {
    if (!frame_) return;
    frame_->SetExitOnClose(false);
    frame_->DestroyUIComponent();
    frame_.reset();
    page_ = nullptr;
    qx::gui::RunUntilIdle();
  }

  size_t Requests() const { return spy_->Count(L"im.ui.vzlogin.startlogin"); }
  LoginRequest LastRequest() const {
    LoginRequest r;
    qx::zqcore::BusRecord rec;
    if (spy_->Last(L"im.ui.vzlogin.startlogin", &rec))
      if (IXParamPtr tree = QueryXParam(rec.param)) ZqXParamToClass(tree.GetInterfacePtr(), r);
    return r;
  }
  size_t Posted(const wchar_t* name) const { return CountPosts(*spy_, name); }
  // A driver line that must succeed, then the loop runs.
  bool Do(const std::wstring& line) {
    qx::ui::DriverResult r = LoginPagesTest::Do(line);
    EXPECT_TRUE(r.ok) << std::wstring(r.error);
    return r.ok;
  }

  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  boost::intrusive_ptr<CVZLoginFrame> frame_;
  CVZLoginPage* page_ = nullptr;

 private:
  bool returningUser_;
};

// The secure-input library's stand-in loaded as "Private.so" from a copy in a folder, until it goes.
class SecureInputLibrary {
 public:
  ~SecureInputLibrary() { Unload(); }
  void Load(const std::filesystem::path& folder) {
    if (library_) return;
    const std::filesystem::path copy = folder / "Private.so";
    std::filesystem::copy_file(TestModule("private_module"), copy, std::filesystem::copy_options::overwrite_existing);
    library_ = LoadLibraryW(W(copy).c_str());
    ASSERT_NE(library_, nullptr);
    ASSERT_NE(GetModuleHandleW(L"Private.dll"), nullptr);
  }
  void Unload() {
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
  }
  explicit operator bool() const { return library_ != nullptr; }

 private:
  HMODULE library_ = nullptr;
};

}  // namespace qxtest
