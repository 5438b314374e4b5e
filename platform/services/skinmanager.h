// The client's skin manager (ISkinManager) and the skin-target component (ISkinTargetComponent),
// as far as the layer calls them so far. Both stand-ins only record their calls.
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct ISkinManager : IUnknown {
  // The skin the user chose last (site user id).
  virtual HRESULT LoadUserSkin(BSTR siteUserId) = 0;
  virtual HRESULT SelectSkin(BSTR skinId) = 0;
  virtual HRESULT SetSkinLevel(LONG level) = 0;
  virtual HRESULT SetSkinFlag(LONG flag) = 0;
  virtual HRESULT ApplySkin() = 0;
};
QX_DEFINE_IID(ISkinManager, "173091E3-539E-44B7-A59B-2BF8C2486627");

struct SkinManager;
QX_DEFINE_IID(SkinManager, "91748147-7947-4790-A11F-D851C373B685");
#define CLSID_SkinManager __uuidof(SkinManager)

// The component that paints the current skin behind the windows of a session.
struct ISkinTargetComponent : IUnknown {
  // Back to the default skin at the end of a session.
  virtual HRESULT Reset() = 0;
  // The skin's colour as its three parts, each 0-255.
  virtual HRESULT SetSkinColor(LONG red, LONG green, LONG blue) = 0;
};
QX_DEFINE_IID(ISkinTargetComponent, "86F054B9-D99E-47C2-82AA-0C6C1AF18C34");

struct SkinTargetComponent;
QX_DEFINE_IID(SkinTargetComponent, "9FA53398-4908-4D9F-898C-AB8305C95DD7");
#define CLSID_SkinTargetComponent __uuidof(SkinTargetComponent)

namespace qx::services {
// ops "LoadUserSkin", "SelectSkin" (args: the text), "SetSkinLevel", "SetSkinFlag" (numbers),
// "ApplySkin"; and the skin target's "Reset" and "SetSkinColor" (numbers: red, green, blue).
std::vector<ServiceCall> GetSkinCalls();
void ClearSkinCalls();
}  // namespace qx::services
