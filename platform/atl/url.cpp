#include "platform/atl/url.h"

#include <cwctype>
#include <string>

namespace {
struct SchemeInfo {
  const wchar_t* name;
  ATL_URL_SCHEME scheme;
  ATL_URL_PORT port;
};
const SchemeInfo kSchemes[] = {
    {L"ftp", ATL_URL_SCHEME_FTP, ATL_URL_DEFAULT_FTP_PORT},
    {L"gopher", ATL_URL_SCHEME_GOPHER, ATL_URL_DEFAULT_GOPHER_PORT},
    {L"http", ATL_URL_SCHEME_HTTP, ATL_URL_DEFAULT_HTTP_PORT},
    {L"https", ATL_URL_SCHEME_HTTPS, ATL_URL_DEFAULT_HTTPS_PORT},
    {L"file", ATL_URL_SCHEME_FILE, ATL_URL_INVALID_PORT_NUMBER},
    {L"news", ATL_URL_SCHEME_NEWS, ATL_URL_INVALID_PORT_NUMBER},
    {L"mailto", ATL_URL_SCHEME_MAILTO, ATL_URL_INVALID_PORT_NUMBER},
    {L"socks", ATL_URL_SCHEME_SOCKS, ATL_URL_DEFAULT_SOCKS_PORT},
};

bool AsciiAlpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool AsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
}  // namespace

void CUrl::Clear() { *this = CUrl(); }

BOOL CUrl::CrackUrl(LPCTSTR url) {
  Clear();
  if (!url) return FALSE;
  const std::wstring s(url);

  size_t colon = s.find(L':');
  if (colon == std::wstring::npos || colon == 0 || !AsciiAlpha(s[0])) return FALSE;
  for (size_t i = 1; i < colon; ++i) {
    wchar_t c = s[i];
    if (!AsciiAlpha(c) && !AsciiDigit(c) && c != L'+' && c != L'-' && c != L'.') return FALSE;
  }
  CUrl r;
  r.scheme_name_ = s.substr(0, colon);
  for (const auto& k : kSchemes) {
    if (r.scheme_name_.CompareNoCase(k.name) == 0) {
      r.scheme_ = k.scheme;
      r.port_ = k.port;
      break;
    }
  }

  size_t pos = colon + 1;
  if (s.compare(pos, 2, L"//") == 0) {
    pos += 2;
    // A backslash ends the authority as a slash does: the layer writes Windows paths into URLs.
    size_t end = s.find_first_of(L"/\\?#", pos);
    if (end == std::wstring::npos) end = s.size();
    std::wstring auth = s.substr(pos, end - pos);
    pos = end;

    size_t at = auth.rfind(L'@');
    if (at != std::wstring::npos) {
      std::wstring info = auth.substr(0, at);
      auth.erase(0, at + 1);
      size_t sep = info.find(L':');
      r.user_ = info.substr(0, sep);
      if (sep != std::wstring::npos) r.password_ = info.substr(sep + 1);
    }
    // The port colon is the last one, outside a bracketed IPv6 literal.
    size_t close = !auth.empty() && auth[0] == L'[' ? auth.find(L']') : std::wstring::npos;
    size_t pc = auth.rfind(L':');
    if (pc != std::wstring::npos && (close == std::wstring::npos || pc > close)) {
      std::wstring digits = auth.substr(pc + 1);
      auth.erase(pc);
      if (!digits.empty()) {
        unsigned long v = 0;
        for (wchar_t c : digits) {
          if (!AsciiDigit(c)) return FALSE;
          v = v * 10 + static_cast<unsigned long>(c - L'0');
          if (v > 65535) return FALSE;
        }
        r.port_ = static_cast<ATL_URL_PORT>(v);
      }
    }
    r.host_ = auth;
  }

  size_t extra = s.find_first_of(L"?#", pos);
  if (extra == std::wstring::npos) extra = s.size();
  r.path_ = s.substr(pos, extra - pos);
  r.extra_ = s.substr(extra);
  *this = r;
  return TRUE;
}
