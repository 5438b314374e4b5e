/*
 * Finds URL parameters, completes URLs that lack a scheme and percent-encodes text.
 * GetUrlParamValue lets FindParam search the text as given and then a lower-cased copy, but cuts
 * the value from the original, so its case is kept. The functions share no state.
 */
#include "core/UrlHelpers.h"

#include <cstring>
#include <cwctype>
#include <string>

#include "platform/base/codepage.h"

namespace {
// Position of the first occurrence of key that begins a parameter, or npos.
size_t FindParam(const std::wstring& url, const std::wstring& key) {
  const bool keyHasSeparator = key[0] == L'?' || key[0] == L'&' || key[0] == L'#';
  // A hit inside another name is passed over: in "subtype=1&type=2" the key "type=" is first met
  // at 3, after "b", and accepted at 10, after "&".
  for (size_t p = url.find(key); p != std::wstring::npos; p = url.find(key, p + 1)) {
    if (keyHasSeparator || p == 0) return p;
    wchar_t before = url[p - 1];
    if (before == L'?' || before == L'&' || before == L'#') return p;
  }
  return std::wstring::npos;
}

std::wstring Lowered(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}
}  // namespace

const CString& GetUrlParamValue(CString& out, LPCWSTR url, LPCWSTR key) {
  out.Empty();
  if (!url || !*url || !key || !*key) return out;
  const std::wstring u(url), k(key);
  size_t p = FindParam(u, k);
  // Lower-casing keeps every character in place, so the position holds for the original text.
  if (p == std::wstring::npos) p = FindParam(Lowered(u), Lowered(k));
  if (p == std::wstring::npos) return out;
  const size_t start = p + k.size();
  const size_t end = u.find(L'&', start);
  out = CString(u.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
  return out;
}

CUrl NormalizeUrl(CString& url) {
  if (url.Find(L"//") == 0) url.Insert(0, L"http:");
  static const wchar_t* const kKnown[] = {L"zorres:", L"file:", L"http:", L"https:"};
  bool known = false;
  for (const wchar_t* s : kKnown) {
    if (url.Find(s) == 0) {
      known = true;
      break;
    }
  }
  if (!known) url.Insert(0, L"http://");
  CUrl cracked;
  cracked.CrackUrl(url);
  return cracked;
}

CString UrlEncode(const CString& text, UINT codePage) {
  static const char kSpecial[] = ":^&`{}|[]\"<>\\/#?%= ";
  const std::string bytes = qx::WideToMultiByte(codePage, text.str());
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring r;
  r.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    // strchr also finds the terminating null, so without the b != 0 test a zero byte would count
    // as special. A space (0x20) becomes "%20".
    if (b >= 0x80 || (b != 0 && std::strchr(kSpecial, ch))) {
      r.push_back(L'%');
      r.push_back(kHex[b >> 4]);
      r.push_back(kHex[b & 0x0F]);
    } else {
      r.push_back(static_cast<wchar_t>(b));
    }
  }
  return CString(std::move(r));
}
