// The fixture of tests that reach the stand-ins as the layer does, through the core runtime's
// object table: each test has its own machine root, a fresh table and no configuration user.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/services/configdb.h"
#include "platform/services/tests/testroot.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services::testing {

class ObjectTableTest : public ::testing::Test {
 protected:
  explicit ObjectTableTest(const std::string& tag) : dir_(tag) {}

  void SetUp() override {
    qx::SetMachineRoot(qx::WidePath(dir_.path().string()));
    qx::zqcore::ResetForTesting();
    qx::services::SetConfigUser(L"");
  }
  void TearDown() override {
    qx::zqcore::ResetForTesting();  // closes the stores before the folder goes
    qx::services::SetConfigUser(L"");
    qx::SetMachineRoot(L"");
  }

  template <class T>
  void Get(REFCLSID clsid, Ref<T>& out) {
    IZqCore* core = nullptr;
    ASSERT_EQ(GetZqCore(&core), S_OK);
    HRESULT hr = core->GetInstance(clsid, L"", __uuidof(T), reinterpret_cast<void**>(&out));
    core->Release();
    ASSERT_EQ(hr, S_OK);
  }

  TestDir dir_;
};

}  // namespace qx::services::testing
