// The login side's small pages under test: a machine root of its own, a virtual clock, a fresh UI
// and bus, the stand-ins they call reset, and what the shell was asked to open.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/XParamHelpers.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/services/ssobinding.h"
#include "platform/services/urlconfig.h"
#include "platform/ui/driver.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/shell.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"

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
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetSsoBindingsFile(L"");
    qx::services::SetUrlConfigFile(L"");
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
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

  std::filesystem::path root_;
  qx::ui::Driver driver_;
  std::vector<std::wstring> opened_;
};

}  // namespace qxtest
