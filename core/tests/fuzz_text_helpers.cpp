// Text, HTML and URL-parameter helpers on arbitrary bytes, with the properties callers rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/TextHelpers.h"
#include "core/UrlHelpers.h"
#include "platform/atl/url.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsLowerHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

bool IsSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void FuzzUtf8(const std::string& bytes, CString& wide) {
  Check(Utf8ToWide(bytes.c_str(), wide));
  Check(wide.str().find(L'\0') == std::wstring::npos);
  CStringA utf8;
  Check(WideToUtf8(wide, utf8));
  // What was read comes back, lone surrogates as U+FFFD, since only valid UTF-8 is written.
  std::wstring expect = wide.str();
  for (auto& c : expect)
    if (IsSurrogate(c)) c = 0xFFFD;
  CString back;
  Check(Utf8ToWide(utf8, back));
  Check(back.str() == expect);
  CStringA again;
  Check(WideToUtf8(back, again));
  Check(again == utf8);
}

void FuzzHtml(const CString& text) {
  CString out;
  HtmlEncodeText(out, text, text.GetLength());
  std::wstring s = out.str();
  for (size_t p; (p = s.find(L"<br>")) != std::wstring::npos;) s.erase(p, 4);
  Check(s.find_first_of(L"<>\"' \t\r\n\v") == std::wstring::npos);
  // Every "&" starts one of the escapes.
  for (size_t p = s.find(L'&'); p != std::wstring::npos; p = s.find(L'&', p + 1)) {
    const wchar_t* rest = s.c_str() + p;
    Check(!wcsncmp(rest, L"&amp;", 5) || !wcsncmp(rest, L"&#039;", 6) || !wcsncmp(rest, L"&lt;", 4) ||
          !wcsncmp(rest, L"&gt;", 4) || !wcsncmp(rest, L"&quot;", 6) || !wcsncmp(rest, L"&nbsp;", 6));
  }
}

void FuzzUrl(const CString& text) {
  // The first few characters make a key, the whole text is the URL.
  CString key = text.Left(text.GetLength() % 5) + L"=";
  CString value(L"x");
  GetUrlParamValue(value, text, key);
  Check(value.Find(L'&') < 0);
  Check(value.IsEmpty() || text.Find(value) >= 0);

  CString url = text;
  CUrl cracked = NormalizeUrl(url);
  const wchar_t* known[] = {L"zorres:", L"file:", L"http:", L"https:"};
  bool ok = false;
  for (const wchar_t* k : known) ok = ok || url.Find(k) == 0;
  Check(ok);
  Check(url.GetLength() >= text.GetLength());
  (void)cracked.GetHostName();

  CUrl direct;
  if (direct.CrackUrl(text)) {
    // The parts are pieces of the text, in order.
    Check(text.Find(direct.GetSchemeName()) == 0);
    Check(text.Find(direct.GetExtraInfo()) >= 0);
  }

  for (UINT cp : {936u, 65001u}) {
    CString enc = UrlEncode(text, cp);
    const std::wstring& e = enc.str();
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] == L'%') {
        Check(i + 2 < e.size() && IsLowerHex(e[i + 1]) && IsLowerHex(e[i + 2]));
        i += 2;
      } else {
        Check(e[i] != 0 && e[i] < 0x80 && !std::wcschr(L":^&`{}|[]\"<>\\/#?= ", e[i]));
      }
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CString wide;
  FuzzUtf8(bytes, wide);
  FuzzHtml(wide);
  FuzzUrl(wide);
  // Raw code units, surrogates and zeros included, straight into the escaper.
  std::wstring units;
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  FuzzHtml(CString(units));
  return 0;
}
