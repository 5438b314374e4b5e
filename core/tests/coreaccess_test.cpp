/*
 * Checks the core wrappers by comparing the pointers and error codes they give back. The fixture
 * resets the core and registers two factories, one for a class shared by name and one that makes a
 * new object per request, and tears both down afterwards. Failures to find or query a class come
 * back as HRESULTs, while a null core surfaces as a thrown _com_error.
 */
#include "core/CoreAccess.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/ComErr.h"
#include "platform/zqcore/tests/test_object.h"

namespace {

const CLSID kCls = qx::MakeGuid("33333333-0000-0000-0000-00000000000A");
const CLSID kClsNew = qx::MakeGuid("33333333-0000-0000-0000-00000000000B");

class CoreAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::zqcore::ResetForTesting();
    qx::zqcore::RegisterClass(kCls, [](REFIID iid, void** ppv) { return MakeThing(1, iid, ppv); });
    qx::zqcore::RegisterClass(
        kClsNew, [](REFIID iid, void** ppv) { return MakeThing(2, iid, ppv); }, qx::zqcore::kNewInstanceEveryRequest);
  }
  void TearDown() override {
    // One test switches the core off, and that state lives outside the fixture; restoring it here
    // keeps later tests working even if that test stops early.
    qx::zqcore::SetCoreAvailableForTesting(true);
    qx::zqcore::UnregisterClass(kCls);
    qx::zqcore::UnregisterClass(kClsNew);
    qx::zqcore::ResetForTesting();
  }
};

TEST_F(CoreAccess, HolderFetchesTheRoot) {
  GetCorePtr core;
  ASSERT_TRUE(core);
  IZqCore* raw = nullptr;
  GetZqCore(&raw);
  EXPECT_EQ(core.GetInterfacePtr(), raw);
  GetCorePtr copy(core);
  EXPECT_EQ(static_cast<IZqCore*>(copy), raw);
}

TEST_F(CoreAccess, GetInstanceByNameIncludingTheNullName) {
  ITestThing *a = nullptr, *b = nullptr, *c = nullptr, *named = nullptr;
  EXPECT_EQ(ZqGetInstance(GetCorePtr(), kCls, L"", __uuidof(ITestThing), &a), S_OK);
  EXPECT_EQ(ZqGetInstance(GetCorePtr(), kCls, _bstr_t(), __uuidof(ITestThing), &b), S_OK);
  EXPECT_EQ(ZqGetInstance(GetCorePtr(), kCls, _bstr_t(L""), __uuidof(ITestThing), &c), S_OK);
  EXPECT_EQ(ZqGetInstance(GetCorePtr(), kCls, L"other", __uuidof(ITestThing), &named), S_OK);
  ASSERT_TRUE(a && b && c && named);
  EXPECT_EQ(a, b) << "a null name is the default instance";
  EXPECT_EQ(a, c);
  EXPECT_NE(a, named);
  // Every successful get handed out a reference, so the object shared by a, b and c has to be
  // released three times.
  for (ITestThing* p : {a, b, c, named}) p->Release();
}

TEST_F(CoreAccess, FailuresAreReturnedNotThrown) {
  const CLSID unknown = qx::MakeGuid("33333333-0000-0000-0000-0000000000FF");
  // A non-null dummy value proves that the failing call itself writes null to the output. The
  // value is compared but never dereferenced.
  IUnknown* p = reinterpret_cast<IUnknown*>(1);
  HRESULT hr = S_OK;
  EXPECT_NO_THROW(hr = ZqGetInstance(GetCorePtr(), unknown, L"", IID_IUnknown, &p));
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_NO_THROW(hr = ZqCreateInstance(GetCorePtr(), unknown, nullptr, IID_IUnknown, &p));
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  IClassFactory* wrong = nullptr;
  // The class is registered here, so the error comes from the interface request and not from the
  // class lookup.
  EXPECT_EQ(ZqGetInstance(GetCorePtr(), kCls, L"", IID_IClassFactory, &wrong), E_NOINTERFACE);
  EXPECT_EQ(wrong, nullptr);
}

TEST_F(CoreAccess, CreateInstanceIsAlwaysNew) {
  ITestThing *a = nullptr, *b = nullptr, *shared = nullptr;
  EXPECT_EQ(ZqCreateInstance(GetCorePtr(), kCls, nullptr, __uuidof(ITestThing), &a), S_OK);
  EXPECT_EQ(ZqCreateInstance(GetCorePtr(), kCls, nullptr, __uuidof(ITestThing), &b), S_OK);
  EXPECT_EQ(ZqGetInstance(GetCorePtr(), kCls, L"", __uuidof(ITestThing), &shared), S_OK);
  ASSERT_TRUE(a && b && shared);
  EXPECT_NE(a, b);
  EXPECT_NE(a, shared);
  ITestThing *n1 = nullptr, *n2 = nullptr;
  // These use the get path, not create: the registration flag of this class overrides the sharing
  // that the empty name gives to kCls.
  ZqGetInstance(GetCorePtr(), kClsNew, L"", __uuidof(ITestThing), &n1);
  ZqGetInstance(GetCorePtr(), kClsNew, L"", __uuidof(ITestThing), &n2);
  ASSERT_TRUE(n1 && n2);
  EXPECT_NE(n1, n2) << "an always-new class answers a new object to every get";
  for (ITestThing* p : {a, b, shared, n1, n2}) p->Release();
}

TEST_F(CoreAccess, NullCoreRaisesPointerErrorThroughTheHook) {
  qx::zqcore::SetCoreAvailableForTesting(false);
  GetCorePtr core;
  EXPECT_FALSE(core) << "a null core is not an error at construction";
  IUnknown* p = nullptr;
  for (int which = 0; which < 2; ++which) {
    try {
      if (which == 0)
        ZqGetInstance(core, kCls, L"", IID_IUnknown, &p);
      else
        ZqCreateInstance(core, kCls, nullptr, IID_IUnknown, &p);
      // Reached only when the call returned normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_POINTER);
    }
  }
  EXPECT_EQ(p, nullptr);
}

}  // namespace
