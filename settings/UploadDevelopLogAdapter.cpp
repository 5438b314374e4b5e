/*
 * Shows how a diagnostic log upload is going, in a window with one line of text. Registration
 * loads the window and finds its text component; each named call is then looked up in a small
 * table and the matching text is set. When the window is destroyed the object leaves the bus and
 * the core and drops the text component, after which further calls change nothing.
 */
#include "settings/UploadDevelopLogAdapter.h"

#include <cwchar>

#include "core/Logging.h"
#include "core/Options.h"
#include "core/UiText.h"
#include "platform/base/guid.h"
#include "platform/ui/winuser.h"
#include "settings/StatusWindowEvents.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.UploadDevelopLogAdapter");

const CLSID kUploadDevelopLogAdapterClassId = qx::MakeGuid("D3C0583A-4C35-4877-96D5-1F3BDDB342B5");

namespace {
struct StateText {
  const wchar_t* method;
  const wchar_t* key;
};
// The method names are part of the contract with the uploading component; a new state needs only a
// new row here.
constexpr StateText kStates[] = {
    {L"start", L"UploadDevelopLog.uploading"},
    {L"success", L"UploadDevelopLog.success"},
    {L"failure", L"UploadDevelopLog.failure"},
};
}  // namespace

CUploadDevelopLogAdapter::CUploadDevelopLogAdapter()
    : CUIAdapterEventImpl<CUploadDevelopLogAdapter>(L"common\\UploadDevelopLog.xml", L"ID_CLEARCACHE_VIEW") {}

HRESULT CUploadDevelopLogAdapter::LoadStatusWindow(IUnknown*) {
  LoadUIComponent(nullptr);
  // If the window did not load, the pointer stays null and later calls are ignored, though they
  // still return S_OK.
  if (IUIComponent* root = GetUIComponent()) m_spStatusText = FindChildComponent(root, L"ID_CLEAR_STATUS_TEXT");
  return S_OK;
}

HRESULT CUploadDevelopLogAdapter::CallMethod(BSTR method, IUnknown*, IUnknown**) {
  ShowUploadState(method);
  return S_OK;
}

void CUploadDevelopLogAdapter::ShowUploadState(const wchar_t* method) {
  if (!method || !m_spStatusText) return;
  for (const StateText& state : kStates) {
    // The comparison is exact and case-sensitive: "success" matches the second row, "Success"
    // none.
    if (std::wcscmp(method, state.method) != 0) continue;
    try {
      SetComponentProperty(m_spStatusText, L"Caption", CString(static_cast<const wchar_t*>(LoadUiTextBstr(state.key))));
    } catch (const _com_error& e) {
      // The text stays as it was; the uploader is told S_OK as for every call.
      LogWrite(g_log, 2, L"CUploadDevelopLogAdapter::ShowUploadState %s text failed(%x)", method, e.Error());
    }
    return;
  }
}

void CUploadDevelopLogAdapter::OnDestroyWindow() {
  RemoveAllRegisteredMessage();
  // Caught here so that the text pointer below is released even when the removal fails.
  try {
    RemoveCoreObject(kUploadDevelopLogAdapterClassId, _bstr_t(L""));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CUploadDevelopLogAdapter::OnDestroyWindow remove failed(%x)", e.Error());
  }
  m_spStatusText = nullptr;
}

HRESULT CUploadDevelopLogAdapter::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                                LPARAM lParam, LONG* result, BOOL* handled) {
  // The lambda lets the shared dispatcher call the private OnDestroyWindow.
  return DispatchStatusWindowEvent(*this, [this] { OnDestroyWindow(); }, component, event, hwnd, wParam, lParam,
                                   result, handled);
}

HRESULT CreateUploadDevelopLogAdapter(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CUploadDevelopLogAdapter>(outer, riid, ppv);
}
