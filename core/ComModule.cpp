// The COM server module: the object map and the library's two entry points.
#include "core/ComModule.h"

#include <atomic>

#include "platform/com/module.h"
#include "platform/com/objectmap.h"
#include "ChatDlgMgr/ChatDlgMgr.h"
#include "ChatDlgMgr/SendToSomePerson.h"
#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "ChatDlgMgr/TribeShellReceiver.h"
#include "ChatDlgMgr/VZToolbarChatFloatAdapter.h"
#include "ChatDlgMgr/TribeChatDlgMgr.h"
#include "TaskPool/TaskPoolMgr.h"
#include "core/DownloadSrvMgr.h"
#include "core/ZorProtocolDispatcher.h"
#include "core/ZorQXApplication.h"
#include "entries/LostPluginList.h"
#include "mainframe/MainFrameObject.h"
#include "login/VZLoginErrorRemindPage.h"
#include "login/QuexIDRegPage.h"
#include "login/SSOSettingAdapter.h"
#include "login/VZReLoginRemindPage.h"
#include "mainframe/VZMainframeToolbarAdapter.h"
#include "notify/OldMessageNotifyView.h"
#include "recovery/RecoveryEngine.h"
#include "settings/ChangeSkinEvent.h"
#include "settings/ClearWebCache.h"
#include "settings/UploadDevelopLogAdapter.h"

namespace {
// Constant-initialised, as is the object count, so both are already zero if a hook runs while
// other globals are still being constructed. Atomic because locks and objects can come and go on
// different threads.
std::atomic<LONG> g_lockCount{0};
// Kept apart from the lock count, and the two are added only when ModuleLockCount is asked. An
// object that is created and not yet destroyed blocks unloading even when nobody holds a lock.
std::atomic<LONG> g_objectCount{0};

// Every class the library publishes; the core runtime finds them through DllGetClassObject.
BEGIN_OBJECT_MAP(g_objectMap)
  ::qx::com::ObjectMapEntry{&kTaskPoolMgrClassId, L"TaskPoolMgr", &CreateTaskPoolMgrObject, false, 0},
  ::qx::com::ObjectMapEntry{&kZorProtocolDispatcherClassId, L"ZorProtocolDispatcher",
                            &CreateZorProtocolDispatcherObject, false, 0},
  OBJECT_ENTRY(kDownloadSrvMgrClassId, CDownloadSrvMgr)
  OBJECT_ENTRY(CLSID_ZorQXApplication, CZorQXApplication)
  ::qx::com::ObjectMapEntry{&kMainFrameObjectClassId, L"MainFrameObject", &CreateMainFrameObject, false, 0},
  ::qx::com::ObjectMapEntry{&kVZMainframeToolbarAdapterClassId, L"VZMainframeToolbarAdapter",
                            &CreateVZMainframeToolbarAdapter, false, 0},
  ::qx::com::ObjectMapEntry{&kVZMainframeToolbarVerticalAdapterClassId, L"VZMainframeToolbarVerticalAdapter",
                            &CreateVZMainframeToolbarVerticalAdapter, false, 0},
  ::qx::com::ObjectMapEntry{&kChatDialogMgrClassId, L"ChatDialogMgr", &CreateChatDialogMgrObject, false, 0},
  ::qx::com::ObjectMapEntry{&kTribeChatDialogMgrClassId, L"TribeChatDialogMgr", &CreateTribeChatDialogMgrObject,
                            false, 0},
  ::qx::com::ObjectMapEntry{&kOldMessageNotifyViewClassId, L"OldMessageNotifyView", &CreateOldMessageNotifyView, false,
                            0},
  ::qx::com::ObjectMapEntry{&kRecoveryEngineClassId, L"RecoveryEngine", &CreateRecoveryEngineObject, false, 0},
  ::qx::com::ObjectMapEntry{&kReLoginRemindPageClassId, L"VZReLoginRemindPage", &CreateVZReLoginRemindPage, false, 0},
  ::qx::com::ObjectMapEntry{&kLoginErrorRemindPageClassId, L"VZLoginErrorRemindPage", &CreateVZLoginErrorRemindPage,
                            false, 0},
  ::qx::com::ObjectMapEntry{&kSSOSettingAdapterClassId, L"SSOSettingAdapter", &CreateSSOSettingAdapter, false, 0},
  ::qx::com::ObjectMapEntry{&kQuexIDRegPageClassId, L"QuexIDRegPage", &CreateQuexIDRegPage, false, 0},
  ::qx::com::ObjectMapEntry{&kLostPluginListClassId, L"LostPluginList", &CreateLostPluginList, false, 0},
  ::qx::com::ObjectMapEntry{&kVZToolbarChatFloatAdapterClassId, L"VZToolbarChatFloatAdapter",
                            &CreateVZToolbarChatFloatAdapter, false, 0},
  ::qx::com::ObjectMapEntry{&CLSID_TribeProtocolManager, L"TribeProtocolManager", &CreateTribeProtocolManagerObject,
                            false, qx::com::kNewInstancePerRequest},
  ::qx::com::ObjectMapEntry{&CLSID_TribeShellReceiver, L"TribeShellReceiver", &CreateTribeShellReceiverObject, false,
                            qx::com::kNewInstancePerRequest},
  ::qx::com::ObjectMapEntry{&CLSID_SendToSomePerson, L"SendToSomePerson", &CreateSendToSomePersonObject, false,
                            qx::com::kNewInstancePerRequest},
  ::qx::com::ObjectMapEntry{&kChangeSkinEventClassId, L"ChangeSkinEvent", &CreateChangeSkinEvent, false, 0},
  ::qx::com::ObjectMapEntry{&kClearWebCacheClassId, L"ClearWebCache", &CreateClearWebCache, false, 0},
  ::qx::com::ObjectMapEntry{&kUploadDevelopLogAdapterClassId, L"UploadDevelopLogAdapter",
                            &CreateUploadDevelopLogAdapter, false, 0},
END_OBJECT_MAP()

// Counts only objects whose code lives in this module (the hooks are keyed by module).
struct HookRegistrar {
  // Runs during the library's static initialisation, so the hooks are in place before a caller can
  // reach DllGetClassObject and have an object counted.
  HookRegistrar() {
    // The four hooks are told apart by position: lock, unlock, created, destroyed. Swapping two of
    // them would still compile, since all have the same signature, but the counts would drift.
    qx::com::SetModuleCountHooks({&qxapp::ModuleLock, &qxapp::ModuleUnlock, &qxapp::ModuleObjectCreated,
                                  &qxapp::ModuleObjectDestroyed});
  }
};
// Exists for its constructor's side effect and is not referred to again. Removing it would leave
// both counts at zero, and DllCanUnloadNow would then answer S_OK with objects still alive.
const HookRegistrar g_hookRegistrar;
}  // namespace

namespace qxapp {
// Each call must be matched by one ModuleUnlock; an extra unlock takes the count below zero and
// can cancel out a live object in the sum.
void ModuleLock() { ++g_lockCount; }
void ModuleUnlock() { --g_lockCount; }
// Called through the hook for each counted object and paired with ModuleObjectDestroyed.
void ModuleObjectCreated() { ++g_objectCount; }
void ModuleObjectDestroyed() { --g_objectCount; }
// One lock and two live objects give 3; the value is 0 once the locks and the objects are all
// gone, provided the calls were paired.
LONG ModuleLockCount() { return g_lockCount.load() + g_objectCount.load(); }
// Hands out the very array DllGetClassObject searches, so a caller walking it sees the same
// classes. The array is static and must not be freed.
const qx::com::ObjectMapEntry* ObjectMap() { return g_objectMap; }
}  // namespace qxapp

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  // The lookup, including the answer for an unknown class id, is left to GetClassObject;
  // publishing a new class takes only a new entry in the map.
  return qx::com::GetClassObject(g_objectMap, rclsid, riid, ppv);
}

// S_FALSE is a success code too, so a caller has to compare with S_OK; SUCCEEDED would be true for
// both answers.
extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qxapp::ModuleLockCount() == 0 ? S_OK : S_FALSE; }
