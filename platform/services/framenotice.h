// The outside object told when the program's hidden frame window is destroyed. The stand-in
// records each notice.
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

namespace qx::services {
// ops: "NotifyFrameDestroyed".
std::vector<ServiceCall> GetFrameNoticeCalls();
void ClearFrameNoticeCalls();
}  // namespace qx::services
