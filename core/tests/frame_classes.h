// The frame manager's own neighbours for tests that start it: the layer classes it creates,
// registered from their real creation functions for the test's lifetime.
#pragma once
#include "ChatDlgMgr/SendToSomePerson.h"
#include "ChatDlgMgr/TribeChatDlgMgr.h"
#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "ChatDlgMgr/TribeShellReceiver.h"
#include "ChatDlgMgr/VZToolbarChatFloatAdapter.h"
#include "TaskPool/TaskPoolMgr.h"
#include "login/VZLoginErrorRemindPage.h"
#include "login/VZReLoginRemindPage.h"
#include "mainframe/MainFrameObject.h"
#include "mainframe/VZMainframeToolbarAdapter.h"
#include "platform/zqcore/zqcore.h"

namespace qxtest {

// A layer creation function (outer, iid, out) as an object-table factory.
template <class F>
qx::zqcore::FactoryFn Factory(F create) {
  return [create](REFIID iid, void** ppv) { return create(nullptr, iid, ppv); };
}

// The main frame object, both toolbar adapters and the toolbar's chat float, the task-pool
// manager, both remind pages, the tribe chat dialog manager (a receiver of the login events) and
// the chat side's objects the main frame object makes: the send-to dialog and the tribe session's
// protocol manager and shell receiver.
struct FrameClasses {
  qx::zqcore::ScopedClassOverride mainFrameObject{CLSID_MainFrameObject, Factory(CreateMainFrameObject)};
  qx::zqcore::ScopedClassOverride horizontal{CLSID_VZMainframeToolbarAdapter, Factory(CreateVZMainframeToolbarAdapter)};
  qx::zqcore::ScopedClassOverride vertical{CLSID_VZMainframeToolbarVerticalAdapter,
                                           Factory(CreateVZMainframeToolbarVerticalAdapter)};
  qx::zqcore::ScopedClassOverride chatFloat{kVZToolbarChatFloatAdapterClassId, Factory(CreateVZToolbarChatFloatAdapter)};
  qx::zqcore::ScopedClassOverride pools{CLSID_TaskPoolMgr, Factory(CreateTaskPoolMgrObject)};
  qx::zqcore::ScopedClassOverride reloginRemind{kReLoginRemindPageClassId, Factory(CreateVZReLoginRemindPage)};
  qx::zqcore::ScopedClassOverride loginErrorRemind{kLoginErrorRemindPageClassId,
                                                   Factory(CreateVZLoginErrorRemindPage)};
  qx::zqcore::ScopedClassOverride tribeChats{CLSID_TribeChatDialogMgr, Factory(CreateTribeChatDialogMgrObject)};
  qx::zqcore::ScopedClassOverride sendTo{CLSID_SendToSomePerson, Factory(CreateSendToSomePersonObject),
                                         qx::zqcore::kNewInstanceEveryRequest};
  qx::zqcore::ScopedClassOverride tribeProtocol{CLSID_TribeProtocolManager, Factory(CreateTribeProtocolManagerObject),
                                                qx::zqcore::kNewInstanceEveryRequest};
  qx::zqcore::ScopedClassOverride tribeShell{CLSID_TribeShellReceiver, Factory(CreateTribeShellReceiverObject),
                                             qx::zqcore::kNewInstanceEveryRequest};
};

}  // namespace qxtest
