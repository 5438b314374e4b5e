// Outside objects the main frame tells of its own changes: the one told when the program's hidden
// frame window is destroyed, and a receiver of the skin's colour. The stand-ins record each call.
#pragma once
#include <vector>

#include "platform/com/comip.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IFrameDestroyNotify : IUnknown {
  virtual HRESULT NotifyFrameDestroyed() = 0;
};
QX_DEFINE_IID(IFrameDestroyNotify, "588BE10B-F2CC-4E94-9624-C9E5430A0578");
_COM_SMARTPTR_TYPEDEF(IFrameDestroyNotify, __uuidof(IFrameDestroyNotify));

struct FrameDestroyNotify;
QX_DEFINE_IID(FrameDestroyNotify, "4E02A59C-19CE-4BAC-9836-E8A4B98C3FEA");
#define CLSID_FrameDestroyNotify __uuidof(FrameDestroyNotify)

struct ISkinColorReceiver : IUnknown {
  // The skin's colour (COLORREF).
  virtual HRESULT SetSkinColor(ULONG color) = 0;
};
QX_DEFINE_IID(ISkinColorReceiver, "6B99ADAA-AB52-4732-8BDB-B874545521C0");
_COM_SMARTPTR_TYPEDEF(ISkinColorReceiver, __uuidof(ISkinColorReceiver));

struct SkinColorReceiver;
QX_DEFINE_IID(SkinColorReceiver, "16427EC6-C55E-4672-80D3-1CA600093B63");
#define CLSID_SkinColorReceiver __uuidof(SkinColorReceiver)

namespace qx::services {
// ops: "NotifyFrameDestroyed"; "SetSkinColor" (numbers: the colour).
std::vector<ServiceCall> GetFrameNoticeCalls();
void ClearFrameNoticeCalls();
}  // namespace qx::services
