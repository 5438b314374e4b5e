// A stand-in of the secure-input library for the application object's tests: installed into a
// test's version folder as "Private.so", it hands out objects and counts the ones alive.
#include <atomic>

#include "platform/com/comobject.h"
#include "platform/services/private.h"

#define QX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<int> g_alive{0};
std::atomic<int> g_handedOut{0};

class PrivateObject final : public qx::com::ComObject<IPrivate> {
 public:
  PrivateObject() { ++g_alive; }
  ~PrivateObject() override { --g_alive; }
};
}  // namespace

QX_MODULE_EXPORT HRESULT GetPrivateObject(IPrivate** object) {
  if (!object) return E_POINTER;
  *object = new PrivateObject();
  ++g_handedOut;
  return S_OK;
}

// Tests: how many objects are alive and how many were handed out.
QX_MODULE_EXPORT int PrivateObjectsAlive() { return g_alive.load(); }
QX_MODULE_EXPORT int PrivateObjectsHandedOut() { return g_handedOut.load(); }
