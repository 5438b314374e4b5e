/*
 * Shows a web page inside a window by sending a form POST built from the current user's id and a
 * list of plugins. Registration builds and keeps the body and the address, initialization loads
 * the layout, and the created event starts the navigation, so registration has to succeed first.
 * The body stays a string until then and is turned into a byte array just before it is sent.
 * Separately, a small schedule object loads and saves a number and the time of its last save in
 * the option store.
 */
#include "entries/LostPluginList.h"

#include <string>

#include "core/Logging.h"
#include "core/Options.h"
#include "core/UrlHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/guid.h"
#include "platform/com/oleauto.h"
#include "platform/services/imcu.h"
#include "platform/ui/webpage.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"LostPluginList");

const CLSID kLostPluginListClassId = qx::MakeGuid("46AD1678-DC57-495D-9B44-B74B6DC0AE60");

namespace {
constexpr wchar_t kWebControl[] = L"ID_WebBrowserCtrl";
constexpr LONG kNavigate = 48;
constexpr LONG kWebCommand56 = 56;
constexpr UINT kWebNotify6 = 6;
constexpr wchar_t kHeaders[] = L"Content-Type: application/x-www-form-urlencoded\r\n";
constexpr wchar_t kOptionScheme[] = L"LostPluginListPopOption";
constexpr wchar_t kOptionLastTime[] = L"LostPluginListPopLastTime";
}  // namespace

CString MakeLostPluginsBody(const CString& userId, const CString& plugins) {
  CString body = L"longId=";
  // The values are encoded before they are joined, so the "&" and "=" that separate the fields
  // stay as they are.
  body += UrlEncode(userId, 936);
  body += L"&plugins=";
  body += UrlEncode(plugins, 936);
  return body;
}

_variant_t MakeLostPluginsPostData(const CString& body) {
  const std::string bytes = qx::WideToMultiByte(936, body.str());
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array) return _variant_t();
  void* data = nullptr;
  // No variant owns the array yet, so this path has to destroy it itself.
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return _variant_t();
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  // Must come before the hand-over: a SAFEARRAY that is still locked cannot be destroyed by the
  // variant that will own it.
  SafeArrayUnaccessData(array);
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_ARRAY | VT_UI1;
  V_ARRAY(&v) = array;
  // false means attach and not copy: the returned variant takes over the array and frees it, so it
  // must not be destroyed here.
  return _variant_t(v, false);
}

CLostPluginList::CLostPluginList()
    : CUIAdapterEventImpl<CLostPluginList>(L"common\\lost_plugins.xml", L"ID_LostPluginsUI") {}

HRESULT CLostPluginList::OnAdapterRegister(IUnknown* param) {
  IXParamPtr tree;
  // With a null parameter, or one that is no IXParam, the tree stays null and address and plugins
  // become empty; registration does not fail for that.
  if (param) param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree));
  const CString url = tree ? GetXParamStringOrEmpty(tree, L"url") : CString();
  const CString plugins = tree ? GetXParamStringOrEmpty(tree, L"parameter") : CString();
  CString userId;
  // Asked before the members are assigned, so a failure leaves both of them as they were.
  if (FAILED(IMCU_GetCurrentUserID(userId))) {
    LogWrite(g_log, 2, L"CLostPluginList register: no current user");
    return E_FAIL;
  }
  m_strPostBody = MakeLostPluginsBody(userId, plugins);
  m_strUrl = url;
  return S_OK;
}

HRESULT CLostPluginList::OnInitialize() {
  // A registration refused (no user) keeps nothing and shows nothing.
  if (!m_bRegistered) return E_FAIL;
  const HRESULT hr = LoadUIComponent(nullptr);
  if (FAILED(hr)) return hr;
  // Not finding the control is no error here, as Navigate looks for it once more.
  if (!m_pWebControl) m_pWebControl = FindChildComponent(GetRootComponent(), kWebControl);
  return S_OK;
}

HRESULT CLostPluginList::CallMethod(BSTR method, IUnknown*, IUnknown**) {
  return method ? E_FAIL : STG_E_INVALIDPARAMETER;
}

void CLostPluginList::Navigate() {
  if (!m_pWebControl) m_pWebControl = FindChildComponent(GetRootComponent(), kWebControl);
  if (!m_pWebControl) return;
  _variant_t postData = MakeLostPluginsPostData(m_strPostBody);
  // An empty variant means the body could not be built; stopping here keeps the page from being
  // requested without its form data.
  if (V_VT(&postData) != (VT_ARRAY | VT_UI1)) {
    LogWrite(g_log, 2, L"CLostPluginList: the POST body could not be made");
    return;
  }
  // The COM wrappers report failures by throwing _com_error, which must not leave through
  // DispatchEvent, a COM method; it is logged like a failed command.
  try {
    IXParamPtr tree = CreateIXParam();
    PutXParamBszURL(tree, _bstr_t(m_strUrl));
    SetXParamPostData(tree, postData);
    PutXParamValue(tree, L"headerData", _variant_t(kHeaders));
    const HRESULT hr = m_pWebControl->DoCommand(kNavigate, tree);
    if (FAILED(hr)) LogWrite(g_log, 2, L"CLostPluginList navigate failed(%x)", hr);
  } catch (const _com_error& e) {
    LogWrite(g_log, 2, L"CLostPluginList navigate failed(%x)", e.Error());
  }
}

bool CLostPluginList::OnNotify(WPARAM record) {
  const auto* rec = reinterpret_cast<const qx::ui::UINotifyRecord*>(record);
  if (!rec || !rec->header) return false;
  if (rec->id && CString(rec->id).CompareNoCase(kWebControl) == 0 && rec->header->code == kWebNotify6 &&
      m_pWebControl) {
    m_pWebControl->DoCommand(kWebCommand56, nullptr);
  }
  // Any notification with a header counts as handled, even from another control, so DispatchEvent
  // does not pass it to the base class.
  return true;
}

HRESULT CLostPluginList::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                       LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    // The root has to be set before Navigate, which searches below it for the web control.
    if (!GetRootComponent()) SetRootComponent(component);
    Navigate();
    *handled = TRUE;
    return S_OK;
  }
  if (event == WM_NOTIFY && OnNotify(wParam)) {
    *handled = TRUE;
    return S_OK;
  }
  // There is no return here: the base class still receives WM_CLOSE afterwards.
  if (event == WM_CLOSE) CUIEventBase::ShowUIComponent(0);
  // Only the end of the root component counts, not that of a child. Both references are dropped
  // before the base class sees the event.
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
    m_pWebControl = nullptr;
    SetRootComponent(nullptr);
  }
  return CUIAdapterEventImpl<CLostPluginList>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

HRESULT CreateLostPluginList(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CLostPluginList>(outer, riid, ppv);
}

bool CLostPluginsScheme::LoadScheme() {
  if (!GetOptionStore()) return false;
  int value = 0;
  try {
    // Only S_OK changes the field, so an option that was never stored leaves the default of 4.
    if (GetIntOption(_bstr_t(kOptionScheme), value) == S_OK) m_nScheme = value;
  } catch (const _com_error&) {
    // Stored as another kind: the field stays.
  }
  VARIANT last;
  VariantInit(&last);
  V_VT(&last) = VT_I8;
  V_I8(&last) = m_tLastTime;
  // The type is checked again because the call may fill in another kind, and V_I8 would then read
  // the wrong member of the union.
  if (GetOptionValue(_bstr_t(kOptionLastTime), &last) == S_OK && V_VT(&last) == VT_I8) m_tLastTime = V_I8(&last);
  return true;
}

bool CLostPluginsScheme::SaveScheme() {
  if (!GetOptionStore()) return false;
  SetIntOption(_bstr_t(kOptionScheme), m_nScheme);
  m_tLastTime = _time64(nullptr);
  if (m_tLastTime != 0) {
    VARIANT last;
    VariantInit(&last);
    V_VT(&last) = VT_I8;
    V_I8(&last) = m_tLastTime;
    SetOptionValue(_bstr_t(kOptionLastTime), last);
  }
  return true;
}

int CLostPluginsScheme::SetScheme(int value) {
  m_nScheme = value;
  return m_nScheme;
}
