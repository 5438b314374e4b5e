// The post-login object: told once the main window of a login exists. The stand-in records it.
#pragma once
#include <vector>

#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IPostLoginObject : IUnknown {
  virtual HRESULT OnMainFrameCreated() = 0;
};
QX_DEFINE_IID(IPostLoginObject, "49C6B584-F12F-4A1D-AF20-E2C1629D281F");

struct PostLoginObject;
QX_DEFINE_IID(PostLoginObject, "559D2EC6-2C93-4E49-9CD1-6396E767F7D7");
#define CLSID_PostLoginObject __uuidof(PostLoginObject)

namespace qx::services {
// op "OnMainFrameCreated".
std::vector<ServiceCall> GetPostLoginCalls();
void ClearPostLoginCalls();
}  // namespace qx::services
