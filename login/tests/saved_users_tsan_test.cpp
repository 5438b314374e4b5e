// Saved accounts written from pool threads at once: every account survives, the file stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/CoreAccess.h"
#include "core/XParamHelpers.h"
#include "login/LoginRecords.h"
#include "platform/services/loginservice.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/loginservice.h"

namespace {

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

TEST(SavedUsersTsanTest, ConcurrentSavesKeepEveryAccount) {
  const std::string root = qxtest::MakeTempDir("savedtsan");
  qx::SetMachineRoot(qx::WidePath(root));
  qx::services::ResetLoginServiceForTesting();
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      ILoginServicePtr service;
      ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &service), S_OK);
      for (int i = 0; i < kEach; ++i) {
        SavedLoginUser u;
        u.loginid = (L"u" + std::to_wstring(t) + L"_" + std::to_wstring(i)).c_str();
        u.site = L"dodavero";
        EXPECT_EQ(service->SaveSavedUser(MakeXParamFrom(u)), S_OK);
      }
    });
  }
  for (auto& th : threads) th.join();
  ILoginServicePtr service;
  ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &service), S_OK);
  IXParamPtr users;
  ASSERT_EQ(service->GetSavedUsers(&users), S_OK);
  SavedLoginUserMap map;
  ASSERT_EQ(ZqXParamToClass(users.GetInterfacePtr(), map), S_OK);
  EXPECT_EQ(map.users.size(), static_cast<size_t>(kThreads * kEach));
  service = nullptr;
  qx::zqcore::ResetForTesting();
  qx::SetMachineRoot(L"");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
