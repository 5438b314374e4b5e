// The two operations of the chat dialog manager that the frame manager calls at a logout or exit
// request: its e-service dialog, and the end of its message reception. The manager is a class of
// the layer (coclass ChatDialogMgr); its interface header declares only the operations built so
// far, so these two are reached through IChatDialogMgrCloseOps until it grows them.
//
// The stand-in is not registered with the core runtime on its own (it would hide the layer's
// class): tests install it by class id with CreateChatDialogMgrStandIn. Its e-service dialog, when
// one is set, answers the adapter method "PreClose" with a tree holding one integer.
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IChatDialogMgrCloseOps : IUnknown {
  // E_FAIL and a null dialog when there is none; else the dialog's IUIAdapter with one reference.
  virtual HRESULT GetEServiceDlg(IUnknown** dialog) = 0;
  // Stops every bus registration of the manager.
  virtual HRESULT StopRecieveMsg() = 0;
};
QX_DEFINE_IID(IChatDialogMgrCloseOps, "82F677A9-344C-4273-AE5C-29034BE13200");

namespace qx::services {
// A new stand-in manager (a factory for qx::zqcore::RegisterClass / ScopedClassOverride).
HRESULT CreateChatDialogMgrStandIn(REFIID iid, void** ppv);
// The e-service dialog of every stand-in manager: none for a negative answer (the default), else a
// dialog whose "PreClose" answers that integer (0 forbids closing).
void SetEServiceDialogPreClose(int answer);
// ops "GetEServiceDlg", "StopRecieveMsg", "PreClose".
std::vector<ServiceCall> GetChatDialogMgrCalls();
// Tests: no e-service dialog, no records.
void ResetChatDialogMgrStandIn();
}  // namespace qx::services
