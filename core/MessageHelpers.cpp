#include "core/MessageHelpers.h"

#include <algorithm>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/ui/uibase.h"

QX_DEFINE_LOGGER(g_log, L"MessageHelpers");

namespace {

template <class V>
HRESULT QueryVector(IUnknown* object, V** out) {
  *out = nullptr;
  return object ? object->QueryInterface(__uuidof(V), reinterpret_cast<void**>(out)) : E_POINTER;
}

// A named call on the dialog whose result nobody looks at.
void CallAdapterMethod(IUIAdapter* adapter, const wchar_t* method, IUnknown* param) {
  _bstr_t name(method);
  HRESULT hr = adapter->CallMethod(name, param, nullptr);
  if (FAILED(hr)) LogWrite(g_log, 3, L"CallMethod %s: 0x%08x", method, hr);
}

IUIAdapterPtr AdapterOf(IUnknown* dialog) {
  IUIAdapterPtr adapter;
  if (dialog) dialog->QueryInterface(__uuidof(IUIAdapter), reinterpret_cast<void**>(&adapter));
  return adapter;
}

// The validity getter of the tribe object; its failure raises.
bool CallBoolGetter(ITribeMsgObject* object) {
  VARIANT_BOOL valid = VARIANT_FALSE;
  ThrowIfFailed(object->IsValid(&valid));
  return valid == VARIANT_TRUE;
}

}  // namespace

// ---- message boxes --------------------------------------------------------------------------------

int UiTextMessageBox(const _bstr_t& captionKey, const CString& text, IUIComponentPtr owner, UINT flags) {
  CString caption;
  try {
    caption = LoadUiTextString(captionKey);
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"UiTextMessageBox caption: 0x%08x", e.Error());
  }
  int answer = CUICallHelper::UIMessageBox(owner.GetInterfacePtr(), text, caption, flags);
  owner = nullptr;
  return answer;
}

// ---- chat dialogs ---------------------------------------------------------------------------------

HRESULT OpenChatDialogByRequest(const ChatOpenRequest& request, IUIAdapterPtr& adapter) {
  adapter = nullptr;
  IChatDialogMgr* manager = nullptr;
  if (FAILED(GetDefaultInstance(CLSID_ChatDialogMgr, &manager)) || !manager) return E_FAIL;
  IUnknown* dialog = nullptr;
  _bstr_t contact(request.contactId.GetString());
  HRESULT hr = manager->GetChatDialog(contact, request.nFlags, static_cast<VARIANT_BOOL>(request.bMinimize),
                                      request.pParam, static_cast<VARIANT_BOOL>(request.bCheckBlackList), &dialog,
                                      static_cast<VARIANT_BOOL>(request.bActive), request.nEServiceLeftTab);
  manager->Release();
  if (SUCCEEDED(hr) && dialog) {
    adapter = AdapterOf(dialog);
    if (adapter && request.bCheckBlackList == 0) {
      try {
        CallAdapterMethod(adapter, L"CheckUserInBlackList", MakeStringXParam(request.contactId));
      } catch (const _com_error& e) {
        LogWrite(g_log, 3, L"CheckUserInBlackList: 0x%08x", e.Error());
      }
    }
  }
  if (dialog) dialog->Release();
  return hr;
}

HRESULT OpenChatDialogAndRelease(const ChatOpenRequest& request) {
  IUIAdapterPtr adapter;
  return OpenChatDialogByRequest(request, adapter);
}

HRESULT OpenChatDlg(const CString& contactId) { return OpenChatDialogAndRelease(ChatOpenRequest(contactId)); }

ITribeMsgObjectPtr CreateTribeMsgObject() {
  ITribeMsgObjectPtr object;
  ThrowIfFailed(CreateNewCoreObjectIid4F66(&object, CLSID_TribeMsgObject));
  if (!object) throw zq::ComErrEx(E_POINTER);
  return object;
}

HRESULT SwitchEServiceLeftTab(LONG tab) {
  IChatDialogMgr* manager = nullptr;
  if (FAILED(GetDefaultInstance(CLSID_ChatDialogMgr, &manager)) || !manager) return E_FAIL;
  HRESULT hr = manager->SwitchEServiceDlgLeftTab(tab);
  manager->Release();
  return hr;
}

HRESULT OpenTribeChatDlgEx(const TribeChatOpenParam& param, IUIAdapterPtr& adapter) {
  adapter = nullptr;
  ITribeMsgObjectPtr tribe = CreateTribeMsgObject();
  _bstr_t tribeId(param.tribeId.GetString());
  ThrowIfFailed(tribe->SetTribeId(tribeId));
  if (!CallBoolGetter(tribe)) return E_INVALIDARG;

  ITribeChatDialogMgrPtr manager;
  try {
    if (FAILED(ZqGetInstanceIid049E(&manager, CLSID_TribeChatDialogMgr, _bstr_t(L""))) || !manager)
      return E_UNEXPECTED;
  } catch (const _com_error&) {
    return E_UNEXPECTED;
  }

  IUnknown* dialog = nullptr;
  VARIANT_BOOL minimize = (param.bMinimize & 0xFF) ? VARIANT_TRUE : VARIANT_FALSE;
  HRESULT hr = manager->GetChatDialog(tribe, 0, minimize, &dialog);
  if (SUCCEEDED(hr) && dialog) {
    IMessageBoxService* store = nullptr;
    if (SUCCEEDED(GetDefaultInstance(CLSID_MessageBoxService, &store)) && store) {
      store->NotifyChatOpened(MessageKind_Tribe, tribeId, nullptr, 0);
      store->Release();
    }
    adapter = AdapterOf(dialog);
    if (adapter) {
      try {
        if (param.nUnreadCount >= 0) {
          IXParamPtr count = NewXParamPtr();
          count->SetStringByName(L"contact", param.tribeId);
          count->SetIntByName(L"count", param.nUnreadCount);
          CallAdapterMethod(adapter, L"SetContactMsgCnt", count);
        }
        if (!param.tabId.IsEmpty()) CallAdapterMethod(adapter, L"Tribe_SetTabId", MakeStringXParam(param.tabId));
      } catch (const _com_error& e) {
        LogWrite(g_log, 3, L"OpenTribeChatDlgEx dialog calls: 0x%08x", e.Error());
      }
    }
  }
  if (dialog) dialog->Release();
  if (param.nEServiceLeftTab != TribeChatOpenParam::kKeepEServiceTab) SwitchEServiceLeftTab(param.nEServiceLeftTab);
  return hr;
}

HRESULT OpenTribeChatDlgByParam(const TribeChatOpenParam& param) {
  IUIAdapterPtr adapter;
  return OpenTribeChatDlgEx(param, adapter);
}

HRESULT OpenTribeChatDlg(const CString& tribeId) { return OpenTribeChatDlgByParam(TribeChatOpenParam(tribeId)); }

HRESULT OpenTribeChatDlgToTop(const CString& tribeId) {
  IUIAdapterPtr adapter;
  HRESULT hr = OpenTribeChatDlgEx(TribeChatOpenParam(tribeId), adapter);
  if (adapter) adapter->BringUIComponentToTop();
  return hr;
}

// ---- message collectors ---------------------------------------------------------------------------

bool GetAddFriendRequests(CIMTextMessageVector& out, LONG_PTR, const CString& excludeId) {
  IMessageBoxService* store = nullptr;
  if (FAILED(GetDefaultInstance(CLSID_MessageBoxService, &store)) || !store) return true;
  IUnknown* pendingObject = nullptr;
  IUnknown* infoObject = nullptr;
  store->GetPendingMessages(&pendingObject);
  store->GetMessageInfos(MessageKind_AddFriend, &infoObject);
  store->Release();

  CIMTextMessageVector* pending = nullptr;
  CMessagesInfoVector* infos = nullptr;
  if (pendingObject) QueryVector(pendingObject, &pending);
  bool answer = true;
  if (infoObject && FAILED(QueryVector(infoObject, &infos))) answer = false;
  if (pending && infos) {
    for (auto it = pending->messages.rbegin(); it != pending->messages.rend(); ++it) {
      if (!excludeId.IsEmpty() && it->contactId.CompareNoCase(excludeId) == 0) continue;
      auto info = std::find_if(infos->infos.begin(), infos->infos.end(),
                               [&](const CMessagesInfo& i) { return i.id.CompareNoCase(it->contactId) == 0; });
      if (info == infos->infos.end() || !(info->flags & 1)) continue;
      CIMTextMessage request;
      request.contactId = it->contactId;
      request.time = it->time;
      out.messages.push_back(request);
    }
  }
  if (pending) pending->Release();
  if (infos) infos->Release();
  if (pendingObject) pendingObject->Release();
  if (infoObject) infoObject->Release();
  return answer;
}

bool GetUnreadTribeMsgList(std::vector<UnreadTribeEntry>& out, bool includeOpen, const CString& excludeId) {
  IMessageBoxService* store = nullptr;
  if (FAILED(GetDefaultInstance(CLSID_MessageBoxService, &store)) || !store) return true;
  IUnknown* infoObject = nullptr;
  store->GetMessageInfos(MessageKind_Tribe, &infoObject);
  store->Release();
  CMessagesInfoVector* infos = nullptr;
  if (infoObject) QueryVector(infoObject, &infos);
  if (infoObject) infoObject->Release();
  if (!infos) return true;

  ITribeServicePtr tribes;
  {
    ITribeService* service = nullptr;
    if (SUCCEEDED(GetDefaultInstance(CLSID_TribeService, &service)) && service) tribes.Attach(service);
  }
  ITribeChatDialogMgrPtr manager;
  try {
    VARIANT_BOOL exists = VARIANT_FALSE;
    if (SUCCEEDED(HasCoreObject(CLSID_TribeChatDialogMgr, _bstr_t(L""), &exists)) && exists == VARIANT_TRUE)
      ZqGetInstanceIid049E(&manager, CLSID_TribeChatDialogMgr, _bstr_t(L""));
  } catch (const _com_error&) {
    manager = nullptr;
  }

  for (const CMessagesInfo& info : infos->infos) {
    if (!excludeId.IsEmpty() && info.id.CompareNoCase(excludeId) == 0) continue;
    if (!tribes || info.pendingCount == 0 || !(info.flags & 1)) continue;
    _bstr_t id(info.id.GetString());
    ITribe* tribe = nullptr;
    if (FAILED(tribes->GetTribeInfo(id, &tribe)) || !tribe) continue;
    ITribePtr held;
    held.Attach(tribe);
    if (!includeOpen && manager) {
      IUnknown* dialog = nullptr;
      manager->FindChatDialog(id, &dialog);
      if (dialog) {
        dialog->Release();
        continue;
      }
    }
    LONG state = -1;
    if (FAILED(held->GetState(&state)) || state != 0) continue;
    UnreadTribeEntry entry;
    entry.tribeId = info.id;
    entry.text1 = info.text1;
    entry.text2 = info.text2;
    entry.sortTime = info.lastTime;
    entry.secondTime = info.secondTime;
    entry.count = static_cast<LONG>(info.unreadCount + info.pendingCount);
    out.push_back(entry);
  }
  infos->Release();
  return true;
}

bool SortUnreadTribeMsgList(std::vector<UnreadTribeEntry>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const UnreadTribeEntry& a, const UnreadTribeEntry& b) { return a.sortTime > b.sortTime; });
  return true;
}
