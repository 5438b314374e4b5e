// The error line under the account page: one or two lines of at most 370 pixels, with at most one
// link inside the text and the help button behind it. The text may mark its link as an anchor tag
// with an href, or in the paragraph form (<p>text</p><a>link text</a><u>address</u>).
#pragma once
#include "core/UIBases.h"
#include "platform/base/cstring.h"

// What the markup of one error text says.
struct ErrorTextMarkup {
  bool paragraph = false;  // the <p>...</p> form
  bool link = false;       // "<a" ... "</a>" in this order
  CString before;          // the text before the link (the paragraph in the paragraph form)
  CString linkText;
  CString after;           // the text after the link (never in the paragraph form)
  bool hasHref = false;    // the markup names the link's address
  CString href;            // that address as written ("$url_nick" not yet replaced)
  // The text that the fitting count is taken over: the displayed text in the anchor form, the text
  // as received otherwise.
  CString measured;
};
// Tags are found case-sensitively, first occurrences only; missing or misordered tags leave the
// text plain.
ErrorTextMarkup ParseErrorTextMarkup(const CString& text);

class CVZLoginErrorPage : public CBusMsgHandler<CVZLoginErrorPage, 0>,
                          public CUIEventImpl<CVZLoginErrorPage>,
                          public CUIMessageFilterImpl<CVZLoginErrorPage> {
 public:
  CVZLoginErrorPage();
  ~CVZLoginErrorPage() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Lays the text out; nothing before the layout exists.
  void SetError(_bstr_t text, int code, _bstr_t subCode);

  // The text as the frame handed it over, markup included.
  const CString& GetErrorText() const { return m_strText; }
  // What the shown controls read, in the order label 1, link, label 2.
  CString GetShownText() const;
  const CString& GetHref() const { return m_strHref; }
  const CString& GetErrorCode() const { return m_strErrorCode; }
  const _bstr_t& GetSubCode() const { return m_bstrSubCode; }

 private:
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
  void OnLinkClicked();
  void OnHelpButton();
  void EnsureFont();
  // The characters of text that fit into maxExtent pixels in dc, at most cap; -1 when measuring fails.
  static int FitCount(HDC dc, const CString& text, int maxExtent, int cap);

  CString m_strText;
  CString m_strHref;
  CString m_strErrorCode;
  _bstr_t m_bstrSubCode;
  ULONG m_nFontKey = 0;
  HFONT m_hFont = nullptr;
  // Where the layout puts label 2 (under label 1), kept before the first layout moves it.
  RECT m_rcLabel2{};
  bool m_bLabel2Kept = false;
};

// Opens the help plugin on its login-help tab with the error code and sub code
// ("vz.ui.vztoolwndmgr.openpluginservice").
void OpenLoginHelp(const CString& errorCode, const CString& subCode);
