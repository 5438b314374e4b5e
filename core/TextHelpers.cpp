/*
 * Converts text between wide, code-page and UTF-8 form, escapes it for HTML, and compares account
 * ids. The functions share no state, and null pointers or a failed GUID give empty text instead of
 * an error; Utf8ToWide alone reports a null by returning false. The encoding work itself is left
 * to the platform codecs.
 */
#include "core/TextHelpers.h"

#include "platform/services/clientutils.h"

#include <cstring>

#include "platform/base/codepage.h"

CString TakeBstr(BSTR b) {
  CString s(b ? b : L"", b ? static_cast<int>(SysStringLen(b)) : 0);
  // Freed only after the copy above; SysFreeString accepts null, so that case needs no branch.
  SysFreeString(b);
  return s;
}

CString NarrowToWide(const char* text, UINT codePage) {
  // The explicit std::string picks the other overload; passing text on unchanged would call this
  // function again.
  return text ? NarrowToWide(std::string(text), codePage) : CString();
}

CString NarrowToWide(const std::string& text, UINT codePage) { return CString(qx::MultiByteToWide(codePage, text)); }

std::string WideToNarrow(const CString& text, UINT codePage) { return qx::WideToMultiByte(codePage, text.str()); }

// Both go through the platform's one UTF-8 codec (platform/base/codepage.h states its rules for
// ill-formed input and for characters beyond the basic plane).
bool WideToUtf8(CString text, CStringA& out) {
  out = CStringA(qx::WideToUtf8Std(text.str()));
  return true;
}

bool Utf8ToWide(const char* text, CString& out) {
  if (!text) return false;
  out = CString(qx::Utf8ToWideStd(text));
  return true;
}

CString GuidToString(const GuidHolder& holder) {
  if (holder.failure != 0) return CString();
  wchar_t buf[50] = {};
  // The text takes 38 characters and a terminator, so 50 leaves room; 0 would mean the buffer was
  // too small.
  if (StringFromGUID2(holder.guid, buf, 50) <= 0) return CString();
  return CString(buf);
}

void HtmlEncodeText(CString& out, LPCWSTR text, int length) {
  out.Empty();
  if (!text) return;
  std::wstring r;
  for (int i = 0; i < length && text[i] != 0; ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'&': r += L"&amp;"; break;
      case L'\'': r += L"&#039;"; break;
      case L'<': r += L"&lt;"; break;
      case L'>': r += L"&gt;"; break;
      case L'"': r += L"&quot;"; break;
      case L' ': r += L"&nbsp;"; break;
      case L'\t': r += L"&nbsp;&nbsp;&nbsp;"; break;
      case L'\n':
      case L'\v': r += L"<br>"; break;
      // "a\r\nb" gives one break, "a\rb" also one, and "\n\r" two.
      case L'\r':
        // The line feed of a CR LF pair gives the break; the look-ahead stays inside length.
        if (!(i + 1 < length && text[i + 1] == L'\n')) r += L"<br>";
        break;
      default: r.push_back(c); break;
    }
  }
  out = CString(std::move(r));
}

namespace {
CString MainPart(const CString& id) {
  int colon = id.Find(L':');
  // "12:3" gives "12" and an id without a colon stays whole, so "12" and "12:3" count as the same
  // account.
  return colon < 0 ? id : id.Left(colon);
}
}  // namespace

bool IsSameMainAccount(const CString& a, const CString& b) { return MainPart(a) == MainPart(b); }

bool IsZorChnUser(const CString& userId) {
  return userId.GetLength() >= 8 && userId.Left(8).CompareNoCase(L"dezodire") == 0;
}

CString MakeCaptionPrefix() { return VZCU_GetCurrentUserCaptionNick() + L" - "; }
