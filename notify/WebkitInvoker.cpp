#include "notify/WebkitInvoker.h"

#include <string>
#include <vector>

#include "core/UIPropertyHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/codepage.h"
#include "platform/ui/webpage.h"
#include "platform/ui/winuser.h"

CWebkitInvoker::CWebkitInvoker(IUIComponent* webControl) : m_pWebControl(webControl) {}

CWebkitInvoker::~CWebkitInvoker() = default;

HRESULT CWebkitInvoker::CallJsFunction(const char* name, int count, const VARIANT* args) {
  if (!m_pWebControl) return E_FAIL;
  HWND hwnd = GetUIComponentHwnd(m_pWebControl);
  if (!hwnd || !IsWindow(hwnd)) return E_FAIL;
  IXParamPtr request = CreateIXParam();
  const HRESULT hr = m_pWebControl->DoCommand(1166, request);
  if (FAILED(hr)) return hr;
  void* pointer = nullptr;
  if (FAILED(request->GetPointerByName(L"pBrowser", &pointer)) || !pointer) return hr;
  std::vector<qx::ui::JsArg> list;
  for (int i = 0; i < count && args; ++i) {
    const VARIANT& v = args[i];
    qx::ui::JsArg a;
    a.type = V_VT(&v);
    if (V_VT(&v) == VT_INT) {
      a.value = std::to_wstring(V_INT(&v));
    } else if (V_VT(&v) == VT_BSTR && V_BSTR(&v)) {
      a.value = V_BSTR(&v);  // up to the first NUL
    }
    list.push_back(std::move(a));
  }
  const std::wstring function = name ? qx::Utf8ToWideStd(name) : std::wstring();
  static_cast<qx::ui::WebBrowser*>(pointer)->RunScript(function, list);
  return hr;
}
