// The main frame object at the end of a session and for the roaming settings.
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Options.h"
#include "idl/IChatDialogMgr.h"
#include "idl/ITribeChatDialogMgr.h"
#include "mainframe/MainFrameObject.h"
#include "platform/services/chatdialog.h"
#include "platform/services/chatservices.h"
#include "platform/services/endsession.h"
#include "platform/services/imcu.h"
#include "platform/services/tribestore.h"

namespace {

enum class When { kExists, kAlways };

struct TeardownRow {
  const CLSID& clsid;
  const IID& iid;
  When when;
};

// The outside components a session leaves behind, in the order they are ended.
const TeardownRow kTeardown[] = {
    {__uuidof(SessionEndClass1), __uuidof(ISessionEndTarget1), When::kExists},
    {__uuidof(SessionEndClass2), __uuidof(ISessionEndTarget2), When::kAlways},
    {__uuidof(ChatRebuildService), __uuidof(IChatRebuildService), When::kAlways},
    {__uuidof(SessionEndClass4), __uuidof(ISessionEndTarget4), When::kAlways},
    {__uuidof(SessionEndClass5), __uuidof(ISessionEndTarget5), When::kExists},
    {__uuidof(SessionEndClass6), __uuidof(ISessionEndTarget6), When::kExists},
    {__uuidof(SessionEndClass7), __uuidof(ISessionEndTarget7), When::kExists},
    {__uuidof(SessionEndClass8), __uuidof(ISessionEndTarget8), When::kExists},
    {__uuidof(SessionEndClass9), __uuidof(ISessionEndTarget9), When::kExists},
    {__uuidof(TribeAdService), __uuidof(ITribeAdService), When::kAlways},
};

// Every interface of the table has EndSession as its first call.
void EndSessionOf(const TeardownRow& row) {
  try {
    if (row.when == When::kExists) {
      VARIANT_BOOL exists = VARIANT_FALSE;
      if (FAILED(HasCoreObject(row.clsid, _bstr_t(L""), &exists)) || exists == VARIANT_FALSE) return;
    }
    IUnknown* target = nullptr;
    if (FAILED(ZqGetInstance(GetCorePtr(), row.clsid, _bstr_t(L""), row.iid, &target)) || !target) return;
    if (row.iid == __uuidof(IChatRebuildService)) {
      static_cast<IChatRebuildService*>(target)->EndSession();
    } else if (row.iid == __uuidof(ITribeAdService)) {
      static_cast<ITribeAdService*>(target)->EndSession();
    } else {
      static_cast<IEndSessionTarget*>(target)->EndSession();
    }
    target->Release();
  } catch (const _com_error&) {
    // This row only is skipped.
  }
}

// S_OK with a count other than 0 from the manager of that class.
template <class Manager>
bool HasOpenDialogs(REFCLSID clsid) {
  Manager* manager = nullptr;
  if (FAILED(GetDefaultInstance(clsid, &manager)) || !manager) return false;
  LONG count = 0;
  const bool open = manager->GetChatDlgCount(&count) == S_OK && count != 0;
  manager->Release();
  return open;
}

}  // namespace

void CMainFrameObject::CloseSessionWindows() {
  for (const TeardownRow& row : kTeardown) EndSessionOf(row);
  try {
    RemoveCoreObject(__uuidof(SessionDroppedClass), _bstr_t(L""));
  } catch (const _com_error&) {
  }
  m_pTribeShellReceiver = nullptr;
  m_pTribeProtocolMgr = nullptr;
}

void CMainFrameObject::OnSkinChangedRoam(const _bstr_t&, IUnknownPtr) {}

void CMainFrameObject::OnSystemSettingRoam() {
  auto roam = GetDefaultService<ISettingRoamServicePtr>(CLSID_SettingRoamService);
  if (!roam) return;
  const bool off = IMCU_GetConfig(L"SetSystemSetRoam", L"") == L"1";
  roam->SetSystemSettingRoam(off ? VARIANT_FALSE : VARIANT_TRUE);
}

void CMainFrameObject::OnEServiceTribeMergeRoam(const _bstr_t&, IUnknownPtr param) {
  CString text;
  GetStringFromParam(param, text);
  const bool merge = text == L"1";
  // A roamed value that arrives while chats are open is dropped: the open dialogs keep their form.
  if (HasOpenDialogs<IChatDialogMgr>(CLSID_ChatDialogMgr)) return;
  if (HasOpenDialogs<ITribeChatDialogMgr>(CLSID_TribeChatDialogMgr)) return;
  try {
    RemoveCoreObject(CLSID_ChatDialogObject, _bstr_t(L""));
  } catch (const _com_error&) {
  }
  IMCU_SetConfig(L"EServiceTribeMerge", merge ? L"1" : L"0");
}
