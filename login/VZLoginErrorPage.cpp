/*
 * Splits an error text into the text before, in and after its link, measures how much fits on a
 * line and spreads it over two labels and a link control. SetError also keeps the error code, sub
 * code and link address for the two command handlers, so a later click acts on the last error set.
 * It needs the root component, which the created event delivers and the destroyed event takes
 * away.
 */
#include "login/VZLoginErrorPage.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/BrowserHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/UrlHelpers.h"
#include "core/XParamHelpers.h"
#include "mainframe/MainframeHelpers.h"
#include "platform/services/loginservice.h"
#include "platform/ui/uicore.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.VZLoginErrorPage");

namespace {

// A line is limited in pixels and in characters, and the smaller count wins: if 40 characters fit
// into 370 pixels, the line still takes 36. The narrower second pair is for a second line that
// needs room for the link behind it.
constexpr int kLineExtent = 370;
constexpr int kLineChars = 36;
constexpr int kSecondLineExtent = 270;
constexpr int kSecondLineChars = 25;
constexpr COLORREF kTextColor = 0x4A4A4A;

// Tests a lower-cased copy, so an upper-case scheme passes, and only at position 0, so a leading
// blank or another scheme does not.
bool IsWebAddress(const CString& url) {
  CString lower = url;
  lower.MakeLower();
  return lower.Find(L"http://") == 0 || lower.Find(L"https://") == 0;
}

// The piece of the anchor's tag that names the address: `href="..."` or `href='...'`.
bool FindHref(const CString& tag, CString* href) {
  // The tag is cut at blanks and the first piece holding an href wins. In href="abc" the opening
  // part takes 6 characters and the closing quote 1, so of the 10 characters substr(6, 3) leaves
  // abc.
  const std::wstring t = static_cast<const wchar_t*>(tag);
  size_t pos = 0;
  while (pos < t.size()) {
    const size_t end = std::min(t.find(L' ', pos), t.size());
    if (end > pos) {
      const std::wstring piece = t.substr(pos, end - pos);
      if (piece.find(L"href=\"") != std::wstring::npos || piece.find(L"href='") != std::wstring::npos) {
        *href = piece.size() > 7 ? CString(piece.substr(6, piece.size() - 7).c_str()) : CString();
        return true;
      }
    }
    pos = end + 1;
  }
  return false;
}

// The login id the login service reports (empty included); none when the service cannot be had
// or does not answer.
std::optional<CString> CurrentLoginId() {
  ILoginService* login = nullptr;
  if (FAILED(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &login)) || !login)
    return std::nullopt;
  BSTR id = nullptr;
  const HRESULT hr = login->GetCurrentLoginId(&id);
  // The wrapper takes over the string without copying it and must free it on the failure path as
  // well, so it comes before the check of hr.
  _bstr_t got(id, false);
  login->Release();
  if (FAILED(hr)) return std::nullopt;
  return got.length() ? CString(static_cast<const wchar_t*>(got)) : CString();
}

// A missing component gives a zero rectangle, so the layout code need not test every lookup.
RECT RectOf(IUIComponent* c) {
  RECT r{};
  if (c) c->GetRect(&r);
  return r;
}

// Keeps the size, sets left and top; the new rectangle.
RECT MoveComponent(IUIComponent* c, LONG x, LONG y) {
  RECT r = RectOf(c);
  if (!c) return r;
  const RECT next{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
  c->SetRect(&next, 0);
  return next;
}

void Show(IUIComponent* c, bool show) {
  if (c) c->Show(show ? SW_SHOW : SW_HIDE);
}

// Caption set, then the rectangle read again (the control grows with its text).
RECT SetText(IUIComponent* c, const CString& text) {
  if (c) CUICallHelper(c).put_Caption(text);
  return RectOf(c);
}

bool IsShown(IUIComponent* c) {
  VARIANT_BOOL v = VARIANT_FALSE;
  return c && SUCCEEDED(c->IsVisible(&v)) && v != VARIANT_FALSE;
}

}  // namespace

// For "Try <a href='x'>again</a> now" the link tags stand at 4 and 21: before is "Try ", the link
// text "again", after " now", and measured is the 13 characters "Try again now".
ErrorTextMarkup ParseErrorTextMarkup(const CString& text) {
  ErrorTextMarkup m;
  const int p = text.Find(L"<p>"), q = text.Find(L"</p>");
  const int s = text.Find(L"<a"), e = text.Find(L"</a>");
  m.paragraph = p >= 0 && q > p;
  m.link = s >= 0 && e > s;
  m.measured = text;
  // The paragraph form wins when both are present. Its link text needs the exact "<a>" and its
  // address comes from "<u>". In "<p>Locked</p>" p is 0 and q is 9, so Mid(3, 6) gives "Locked".
  if (m.paragraph) {
    m.before = text.Mid(p + 3, q - p - 3);
    const int a = text.Find(L"<a>");
    if (a >= 0 && e > a) m.linkText = text.Mid(a + 3, e - a - 3);
    const int u = text.Find(L"<u>"), ue = text.Find(L"</u>");
    if (u >= 0 && ue > u) {
      m.hasHref = true;
      m.href = text.Mid(u + 3, ue - u - 3);
    }
    return m;
  }
  if (!m.link) {
    m.before = text;
    return m;
  }
  m.before = text.Left(s);
  m.after = text.Mid(e + 4);
  const CString anchor = text.Mid(s, e - s);
  // Without a closing bracket the tag stays empty, so no address is found and the whole anchor
  // becomes the link text.
  const int g = anchor.Find(L'>');
  const CString tag = g >= 0 ? anchor.Left(g) : CString();
  m.linkText = g >= 0 ? anchor.Mid(g + 1) : anchor;
  m.hasHref = FindHref(tag, &m.href);
  m.measured = m.before + m.linkText + m.after;
  return m;
}

CVZLoginErrorPage::CVZLoginErrorPage()
    : CUIEventImpl<CVZLoginErrorPage>(L"mainframe\\VZLoginErrorPage.xml", L"ID_VZLOGINERROR_PAGE") {}

CVZLoginErrorPage::~CVZLoginErrorPage() {
  if (!m_hFont) return;
  IUIResourceManager* manager = nullptr;
  if (IUICore* core = GetUICoreInstance(); core && SUCCEEDED(core->GetResourceManager(&manager)) && manager) {
    manager->ReleaseFont(m_nFontKey);
    manager->Release();
  }
}

HRESULT CVZLoginErrorPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                         LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      *result = OnCreateFinish(component, wParam);
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_LOGIN_ERROR_LINK")) {
      OnLinkClicked();
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_BTN_LOGIN_HELP")) {
      OnHelpButton();
      *handled = TRUE;
      return S_OK;
    }
    // From here on SetError does nothing, since it needs the root; the event still goes on to the
    // base.
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CVZLoginErrorPage::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

LONG CVZLoginErrorPage::OnCreateFinish(IUIComponent* component, WPARAM created) {
  LogWrite(g_log, 0, L"CVZLoginErrorPage OnCreateFinish begin");
  if (IsOwnCreateEvent(component, created)) SetRootComponent(component);
  return 0;
}

// Called for each error but acquires once. After a failure the handle is null, so the next error
// tries again and this one is measured in the font the device context already has.
void CVZLoginErrorPage::EnsureFont() {
  if (m_hFont) return;
  IUIResourceManager* manager = nullptr;
  IUICore* core = GetUICoreInstance();
  if (!core || FAILED(core->GetResourceManager(&manager)) || !manager) return;
  if (FAILED(manager->AcquireFont(GetDefaultFontName(), -12, 400, 0, 0, 0, 0, &m_nFontKey, &m_hFont))) m_hFont = nullptr;
  manager->Release();
}

// 0 is a valid count, so a failed measurement needs the separate -1.
int CVZLoginErrorPage::FitCount(HDC dc, const CString& text, int maxExtent, int cap) {
  int fit = 0;
  SIZE size{};
  if (!GetTextExtentExPointW(dc, text, text.GetLength(), maxExtent, &fit, nullptr, &size)) return -1;
  return std::min(fit, cap);
}

void CVZLoginErrorPage::SetError(_bstr_t text, int code, _bstr_t subCode) {
  IUIComponent* root = GetRootComponent();
  if (!root) return;
  // Kept before the steps that can return early, so the help button reports this error even when
  // its text could not be laid out.
  m_strErrorCode.Format(L"%d", code);
  m_bstrSubCode = subCode;
  EnsureFont();
  const CString raw = text.length() ? CString(static_cast<const wchar_t*>(text)) : CString();
  ErrorTextMarkup markup = ParseErrorTextMarkup(raw);
  // A text without an address of its own has no link target, never the last error's.
  m_strHref = markup.hasHref ? markup.href : CString();
  // Only the paragraph form has the placeholder replaced. An empty id removes it; without an
  // answer from the service it stays in the address.
  if (markup.paragraph && m_strHref.Find(L"$url_nick") >= 0) {
    // The login id goes into a URL: encoded, so it cannot change the address's structure.
    if (const std::optional<CString> id = CurrentLoginId()) m_strHref.Replace(L"$url_nick", UrlEncode(*id, 65001));
  }

  IUIComponentPtr panel = FindChildComponent(root, L"ID_VZLOGINERROR_LAYOUT_PAGE");
  IUIComponentPtr label1 = FindChildComponent(root, L"ID_LOGIN_ERROR_LABEL1");
  IUIComponentPtr label2 = FindChildComponent(root, L"ID_LOGIN_ERROR_LABEL2");
  IUIComponentPtr link = FindChildComponent(root, L"ID_LOGIN_ERROR_LINK");
  IUIComponentPtr help = FindChildComponent(root, L"ID_BTN_LOGIN_HELP");
  if (label2 && !m_bLabel2Kept) {
    m_rcLabel2 = RectOf(label2);
    m_bLabel2Kept = true;
  }

  HWND labelWnd = GetUIComponentHwnd(label1);
  HDC dc = GetDC(labelWnd);
  if (!dc) return;
  const COLORREF oldColor = SetTextColor(dc, kTextColor);
  HGDIOBJ oldFont = m_hFont ? SelectObject(dc, m_hFont) : nullptr;
  // The old font goes back in before the context is released, because m_hFont belongs to the
  // resource manager and must not stay selected. On the normal path this runs last, since
  // secondLine still measures with dc.
  auto restore = [&] {
    SetTextColor(dc, oldColor);
    if (m_hFont) SelectObject(dc, oldFont);
    ReleaseDC(labelWnd, dc);
  };
  // This one count decides the layout. With 10 characters before the link, 6 in it and 8 after it,
  // 24 puts everything on one line, 16 to 23 moves the text after the link to the second line, and
  // below 16 the link moves down too. Where nothing follows the link and the text before it is
  // itself longer than the count, that text is split.
  const int fit = FitCount(dc, markup.measured, kLineExtent, kLineChars);
  if (fit < 0) {
    restore();
    return;
  }
  const RECT panelRect = RectOf(panel);
  LONG panelTop = 10;
  // The rest of a text cut after its first fit characters, shortened with "..." when it does not
  // fit into extent either.
  auto secondLine = [&](const CString& whole, int extent, int cap) {
    const CString rest = whole.Mid(fit);
    const int fit2 = FitCount(dc, rest, extent, cap);
    if (fit2 >= rest.GetLength()) return rest;
    // Two characters give way to the dots: with fit 36 and fit2 30, characters 36 to 63 are shown
    // and then "...". The max keeps the length at zero when fit2 is below 2, a failed measurement
    // included.
    return whole.Mid(fit, std::max(fit2 - 2, 0)) + L"...";
  };
  auto placeHelp = [&](const RECT& after) { MoveComponent(help, after.right + 2, after.top); };

  const bool withLink = markup.link;
  if (withLink) {
    Show(link, true);
    const CString& s1 = markup.before;
    const CString& s2 = markup.after;
    const CString& s3 = markup.linkText;
    const int l1 = s1.GetLength(), l2 = s2.GetLength(), l3 = s3.GetLength();
    const RECT r1 = RectOf(label1);
    // Label 1 and the link on the first line; the end of the link.
    auto firstLine = [&]() {
      POINT start{r1.left, r1.top};
      if (l1 == 0) {
        Show(label1, false);
      } else {
        Show(label1, true);
        const RECT r = SetText(label1, s1);
        start = POINT{r.right, r.top};
      }
      // The text is set before the move: MoveComponent keeps the size it reads, so the control
      // must already have grown.
      SetText(link, s3);
      return MoveComponent(link, start.x, start.y);
    };
    if (fit >= l1 + l2 + l3) {
      RECT last = firstLine();
      if (l2 == 0) {
        Show(label2, false);
      } else {
        Show(label2, true);
        SetText(label2, s2);
        last = MoveComponent(label2, last.right, last.top);
      }
      placeHelp(last);
    } else if (fit >= l1 + l3) {
      const RECT linkRect = firstLine();
      if (l2 == 0) {
        Show(label2, false);
        placeHelp(linkRect);
      } else {
        Show(label2, true);
        SetText(label2, s2);
        // Label 1 gives the left edge and the bottom of the first line even when it is hidden.
        const RECT first = RectOf(label1);
        placeHelp(MoveComponent(label2, first.left, first.bottom));
        panelTop = 0;
      }
    } else if (l1 > fit && l2 == 0) {
      Show(label1, true);
      Show(label2, true);
      // The rest goes to label 2's own place with the smaller limits, and the link is put behind
      // it.
      SetText(label1, s1.Left(fit));
      MoveComponent(label2, m_rcLabel2.left, m_rcLabel2.top);
      const RECT r2 = SetText(label2, secondLine(s1, kSecondLineExtent, kSecondLineChars));
      SetText(link, s3);
      placeHelp(MoveComponent(link, r2.right, r2.top));
      panelTop = 0;
    } else {
      Show(label1, true);
      const RECT first = SetText(label1, s1);
      SetText(link, s3);
      RECT last = MoveComponent(link, first.left, first.bottom);
      if (l2 == 0) {
        Show(label2, false);
      } else {
        Show(label2, true);
        SetText(label2, s2);
        last = MoveComponent(label2, last.right, last.top);
      }
      placeHelp(last);
      panelTop = 0;
    }
  } else {
    Show(link, false);
    const CString& shown = markup.before;
    Show(label1, true);
    if (fit >= shown.GetLength()) {
      placeHelp(SetText(label1, shown));
      Show(label2, false);
    } else {
      Show(label2, true);
      SetText(label1, shown.Left(fit));
      // The second line is label 2's own place, wherever the last error's layout left it.
      MoveComponent(label2, m_rcLabel2.left, m_rcLabel2.top);
      placeHelp(SetText(label2, secondLine(shown, kLineExtent, kLineChars)));
      panelTop = 0;
    }
  }
  // The panel keeps its height and only moves: top 10 for one line, 0 for two.
  if (panel) {
    const RECT next{panelRect.left, panelTop, panelRect.right, panelTop + (panelRect.bottom - panelRect.top)};
    panel->SetRect(&next, 1);
  }
  // Set last, so after an early return above GetErrorText still gives the previous text.
  m_strText = raw;
  root->Invalidate(nullptr, TRUE);
  restore();
}

// A hidden control can still hold the caption of an earlier error, so only visible ones count.
CString CVZLoginErrorPage::GetShownText() const {
  CString out;
  IUIComponent* root = GetRootComponent();
  for (const wchar_t* id : {L"ID_LOGIN_ERROR_LABEL1", L"ID_LOGIN_ERROR_LINK", L"ID_LOGIN_ERROR_LABEL2"}) {
    IUIComponentPtr c = FindChildComponent(root, id);
    if (IsShown(c)) out += CUICallHelper(c).get_Caption();
  }
  return out;
}

void CVZLoginErrorPage::OnLinkClicked() {
  if (m_strHref.IsEmpty()) return;
  // Error texts come from the server: only web pages are opened from them.
  if (!IsWebAddress(m_strHref)) {
    LogWrite(g_log, 3, L"CVZLoginErrorPage::OnLinkClicked not a web address");
    return;
  }
  OpenUrlInBrowser(m_strHref);
}

void CVZLoginErrorPage::OnHelpButton() {
  OpenLoginHelp(m_strErrorCode, m_bstrSubCode.length() ? CString(static_cast<const wchar_t*>(m_bstrSubCode)) : CString());
}

void OpenLoginHelp(const CString& errorCode, const CString& subCode) {
  const _bstr_t appKey = GetHelpPluginAppKey();
  std::map<CString, CString> items{
      {L"appkey", appKey.length() ? CString(static_cast<const wchar_t*>(appKey)) : CString()},
      {L"errorcode", errorCode},
      {L"subcode", subCode},
      {L"tab", L"login-help"},
  };
  IXParamPtr tree;
  MakeItemXParam(tree, XParamField<const std::map<CString, CString>>(L"item", &items));
  PostOnDefaultBus(L"vz.ui.vztoolwndmgr.openpluginservice", tree);
}
