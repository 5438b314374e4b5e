/*
 * Checks the module's class entry points, first called directly and then through the core.
 * DllGetClassObject must refuse an unknown id and supply a working factory for each entry of the
 * object map, while DllCanUnloadNow follows the objects still alive. The last test registers the
 * same entry point as a class source, so the core can create a shared instance from it, and then
 * undoes both steps.
 */
#include <gtest/gtest.h>

#include "core/ComModule.h"
#include "idl/ITaskPoolMgr.h"
#include "platform/base/codepage.h"
#include "platform/com/com.h"
#include "platform/zqcore/zqcore.h"

namespace {
TEST(ComModule, UnknownClassIdIsNotAvailable) {
  // Starts as a non-null dummy, so the null checked below proves that the failing call cleared it.
  IClassFactory* factory = reinterpret_cast<IClassFactory*>(0x1);
  const CLSID unknown = qx::MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(DllGetClassObject(unknown, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(DllGetClassObject(unknown, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(ComModule, EveryMapEntryHasAWorkingFactory) {
  int served = 0;
  // The map ends at the entry whose clsid is null.
  for (const qx::com::ObjectMapEntry* e = qxapp::ObjectMap(); e->clsid; ++e) {
    SCOPED_TRACE(qx::WideToUtf8Std(e->className ? e->className : L"?"));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(*e->clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_NE(factory, nullptr);
    IUnknown* obj = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&obj)), S_OK);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live object keeps the module loaded";
    obj->Release();
    factory->Release();
    ++served;
  }
  // An empty map would skip the loop and pass unchecked; this minimum rules that out.
  EXPECT_GE(served, 2);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ComModule, TheCoreFindsTheLayerClassesThroughTheMap) {
  qx::zqcore::RegisterClassSource(&DllGetClassObject);
  IZqCore* core = nullptr;
  ASSERT_EQ(GetZqCore(&core), S_OK);
  ITaskPoolMgr* a = nullptr;
  ITaskPoolMgr* b = nullptr;
  EXPECT_EQ(core->GetInstance(__uuidof(TaskPoolMgr), L"", __uuidof(ITaskPoolMgr), reinterpret_cast<void**>(&a)), S_OK);
  EXPECT_EQ(core->GetInstance(__uuidof(TaskPoolMgr), L"", __uuidof(ITaskPoolMgr), reinterpret_cast<void**>(&b)), S_OK);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b) << "one shared instance per class id and name";
  a->Release();
  b->Release();
  // The shared entry is removed under the class id and name it was fetched with, while the core is
  // still held and before its class source goes.
  core->RemoveInstance(__uuidof(TaskPoolMgr), L"");
  core->Release();
  qx::zqcore::UnregisterClassSource(&DllGetClassObject);
}
}  // namespace
