// The modal warning of the classic login when the account is frozen: the warning text and one
// link to a help-centre search.
#pragma once
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"
#include "platform/base/cstring.h"

// The text in the code page, every byte that is no ASCII letter or digit written as "%XX"
// (upper-case hex).
CString EscapeAllButAlnum(const CString& text, UINT codePage);

class CLoginFailWarning : public CBusMsgHandler<CLoginFailWarning, 0>, public CUIEventImpl<CLoginFailWarning> {
 public:
  static constexpr const wchar_t* kLayout = L"mainframe\\login_fail_warn.xml";
  static constexpr const wchar_t* kRootId = L"ID_DLG_LOGIN_FAIL_WARN";

  // A new warning with one reference for the caller; null when it cannot be made.
  static boost::intrusive_ptr<CLoginFailWarning> CreateInstance();

  CLoginFailWarning();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void SetText(CString text) { m_strWarnText = text; }
  void SetLinkText(CString text) { m_strLinkText = text; }
  void SetLinkUrl(CString url) { m_strLinkUrl = url; }

 private:
  CString m_strWarnText;
  CString m_strLinkText;
  CString m_strLinkUrl;
};
