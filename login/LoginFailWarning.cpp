/*
 * Fills a modal warning with a text and an optional link, opens the link on a click and ends the
 * dialog on OK or Cancel. The setters must be called before the window is created, because the
 * texts reach the controls in the creation event and not later. A separate helper percent-encodes
 * text byte by byte.
 */
#include "login/LoginFailWarning.h"

#include <new>

#include "core/BrowserHelpers.h"
#include "core/Logging.h"
#include "core/UIPropertyHelpers.h"
#include "platform/base/codepage.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.LoginFailWarning");

CString EscapeAllButAlnum(const CString& text, UINT codePage) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  const std::string bytes = qx::WideToMultiByte(codePage, static_cast<const wchar_t*>(text));
  std::wstring out;
  // Read as unsigned, so b >> 4 stays within 0 to 15 for bytes from 0x80 up. Each byte is judged
  // alone: in code page 936 the bytes 81 41 of one character become "%81A".
  for (unsigned char b : bytes) {
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (alnum) {
      out.push_back(static_cast<wchar_t>(b));
    } else {
      out.push_back(L'%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return CString(out.c_str());
}

boost::intrusive_ptr<CLoginFailWarning> CLoginFailWarning::CreateInstance() {
  return boost::intrusive_ptr<CLoginFailWarning>(new (std::nothrow) CLoginFailWarning);
}

CLoginFailWarning::CLoginFailWarning() : CUIEventImpl<CLoginFailWarning>(kLayout, kRootId) {}

HRESULT CLoginFailWarning::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                         LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // The test for a missing root makes this setup run once per window.
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam) && !GetRootComponent()) {
    SetRootComponent(component);
    *handled = TRUE;
    IUIComponentPtr info = FindChildComponent(component, L"ID_LABEL_WARNINFO");
    IUIComponentPtr link = FindChildComponent(component, L"ID_LABEL_LINK");
    // Both labels are required; a layout lacking either reports E_FAIL through the event result.
    if (!info || !link) {
      *result = E_FAIL;
      return S_OK;
    }
    CUICallHelper(info).put_Caption(m_strWarnText);
    // Address and text are needed together; with either one empty the label is hidden.
    if (!m_strLinkUrl.IsEmpty() && !m_strLinkText.IsEmpty()) {
      CUICallHelper(link).put_Caption(m_strLinkText);
    } else {
      CUICallHelper(link).put_Visible(FALSE);
    }
    CUICallHelper(component).put_Visible(TRUE);
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_LABEL_LINK")) {
    HRESULT hr = OpenUrl(m_strLinkUrl);
    if (FAILED(hr)) LogWrite(g_log, 1, L"CLoginFailWarning link open failed(%x)", hr);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && EndDialogOnOkCancel(component, wParam)) {
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  return CUIEventImpl<CLoginFailWarning>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}
