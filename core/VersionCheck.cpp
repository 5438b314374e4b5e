/*
 * Compares dotted version names and reads the update check's JSON answer. CompareVersionNumbers
 * splits both names with Fields and lets the first differing field decide.
 * ParseVersionCheckResponse reports whether the text was JSON, not whether it held the expected
 * members.
 */
#include "core/VersionCheck.h"

#include <climits>
#include <cwctype>
#include <vector>

#include "platform/json/json_spirit.h"

namespace {

// Each field's leading digits as a number (saturated; a field without digits reads 0).
std::vector<unsigned long long> Fields(const std::wstring& text) {
  std::vector<unsigned long long> out;
  size_t start = 0;
  // "<=" lets an empty last field count: "" gives one field of 0, and "3." gives 3 and 0.
  while (start <= text.size()) {
    size_t end = text.find(L'.', start);
    if (end == std::wstring::npos) end = text.size();
    unsigned long long n = 0;
    for (size_t i = start; i < end && std::iswdigit(text[i]); ++i) {
      const unsigned d = static_cast<unsigned>(text[i] - L'0');
      // The limit is tested before multiplying, so a long digit run stays at ULLONG_MAX instead of
      // wrapping round to a small number.
      n = n > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : n * 10 + d;
    }
    out.push_back(n);
    start = end + 1;
  }
  return out;
}

}  // namespace

int CompareVersionNumbers(const std::wstring& a, const std::wstring& b) {
  const std::vector<unsigned long long> x = Fields(a);
  const std::vector<unsigned long long> y = Fields(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const unsigned long long p = i < x.size() ? x[i] : 0;
    const unsigned long long q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

bool ParseVersionCheckResponse(const wchar_t* text, VersionCheckResponse& out) {
  if (!text) return false;
  json_spirit::wmValue value;
  try {
    if (!json_spirit::read(std::wstring(text), value)) return false;
  } catch (...) {
    return false;
  }
  // From here on a missing or wrongly typed member leaves its field in out as the caller had it,
  // so pass a fresh structure to get the defaults.
  if (value.type() != json_spirit::obj_type) return true;
  const auto& outer = value.get_obj();
  const auto r = outer.find(L"version_check_get_response");
  if (r == outer.end() || r->second.type() != json_spirit::obj_type) return true;
  const auto& response = r->second.get_obj();
  if (auto v = response.find(L"version"); v != response.end() && v->second.type() == json_spirit::str_type)
    out.version = CString(v->second.get_str().c_str());
  if (auto g = response.find(L"guideType"); g != response.end() && g->second.type() == json_spirit::int_type) {
    const std::int64_t n = g->second.get_int64();
    // A number outside the range of int is ignored rather than cut down.
    if (n >= INT_MIN && n <= INT_MAX) out.guideType = static_cast<int>(n);
  }
  if (auto m = response.find(L"message"); m != response.end() && m->second.type() == json_spirit::str_type)
    out.message = CString(m->second.get_str().c_str());
  return true;
}
