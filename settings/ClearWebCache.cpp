/*
 * Runs the window that accompanies a clearing of the web cache. Registration loads the window,
 * starts the clearing and looks up the three child components that change later. The completion
 * callback posts its result code on the default bus, and the bus handler then swaps the progress
 * image for the OK button and sets the final text. Destroying the window undoes the bus
 * registrations, removes the object from the core and drops the component pointers.
 */
#include "settings/ClearWebCache.h"

#include "core/BusMessages.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/base/guid.h"
#include "platform/services/webcontrol.h"
#include "platform/ui/winuser.h"
#include "settings/StatusWindowEvents.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.ClearWebCache");

const CLSID kClearWebCacheClassId = qx::MakeGuid("A9314A6B-5946-4E37-8476-4E84C44CE1AD");

namespace {
constexpr wchar_t kDoneMessage[] = L"clear.web.cache.ok";
}  // namespace

void CClearWebCache::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(kDoneMessage, &CClearWebCache::OnClearCacheDone, 3, true);
}

CClearWebCache::CClearWebCache()
    : CUIAdapterEventImpl<CClearWebCache>(L"common\\ClearCacheWebView.xml", L"ID_CLEARCACHE_VIEW") {}

HRESULT CClearWebCache::StartClearCache(IUnknown*) {
  LoadUIComponent(nullptr);
  IUIComponent* root = GetUIComponent();
  // Without a window nothing is cleared, yet registration still reports S_OK.
  if (!root) return S_OK;
  // The lookups below may follow the start because the result returns as a posted message handled
  // on this same GUI thread, and the handler tests each pointer before using it.
  CWebControl::ClearCache(&CClearWebCache::OnWebCacheCleared);
  m_spStatusText = FindChildComponent(root, L"ID_CLEAR_STATUS_TEXT");
  m_spOkButton = FindChildComponent(root, L"ID_BUTTON_OK");
  m_spStatusImage = FindChildComponent(root, L"ID_IMAGE_STATUS");
  return S_OK;
}

void CClearWebCache::OnWebCacheCleared(int result) {
  // Building or posting the message can throw _com_error, which must not travel up into the web
  // control's callback.
  try {
    PostOnDefaultBus(_bstr_t(kDoneMessage), MakeIntXParam(result));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CClearWebCache::OnWebCacheCleared post failed(%x)", e.Error());
  }
}

void CClearWebCache::OnClearCacheDone(const _bstr_t&, IUnknownPtr param) {
  if (m_spStatusImage) CUICallHelper(m_spStatusImage).put_Visible(FALSE);
  if (m_spOkButton) CUICallHelper(m_spOkButton).put_Visible(TRUE);
  int code = 0;
  // A missing or unreadable parameter counts as code 0, and 0 selects the success text; a code of
  // 5 selects the failure text.
  if (param && FAILED(GetIntFromParam(param, code))) code = 0;
  const CString text = LoadUiTextOrEmpty(code != 0 ? L"ClearWebCache.text.ClearCache.Failure"
                                                   : L"ClearWebCache.text.ClearCache.Success");
  if (m_spStatusText) SetComponentProperty(m_spStatusText, L"Caption", text);
  if (IUIComponent* root = GetUIComponent()) root->Invalidate(nullptr, TRUE);
}

void CClearWebCache::OnDestroyWindow() {
  RemoveAllRegisteredMessage();
  // The exception is caught here so that the pointers below are dropped even when the removal
  // fails.
  try {
    RemoveCoreObject(kClearWebCacheClassId, _bstr_t(L""));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CClearWebCache::OnDestroyWindow remove failed(%x)", e.Error());
  }
  m_spStatusText = nullptr;
  m_spStatusImage = nullptr;
  m_spOkButton = nullptr;
}

HRESULT CClearWebCache::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  return DispatchStatusWindowEvent(*this, [this] { OnDestroyWindow(); }, component, event, hwnd, wParam, lParam,
                                   result, handled);
}

HRESULT CreateClearWebCache(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CClearWebCache>(outer, riid, ppv);
}
