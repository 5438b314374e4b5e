// Protocol lines from outside: the command-line parser and the rellx value decoder on arbitrary
// input. The parse must hold its own rules whatever comes in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "core/ZorProtocolDispatcher.h"
#include "platform/base/codepage.h"

namespace {

bool IsTrimmed(const CString& s) {
  if (s.IsEmpty()) return true;
  auto edge = [](wchar_t c) { return c == L'/' || c == L'\\' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  return !edge(s[0]) && !edge(s[s.GetLength() - 1]);
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest becomes wide text: UTF-8, or raw 16-bit units (lone
  // surrogates, NULs and all).
  std::wstring line;
  if (data[0] & 1) {
    line = qx::Utf8ToWideStd(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    for (size_t i = 1; i + 1 < size; i += 2) line.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  CString text(line);

  ProtocolCmdLine parsed;
  HRESULT hr = ParseProtocolCmdLine(text, parsed);
  Check(hr == S_OK || hr == E_FAIL);
  Check(IsTrimmed(parsed.scheme) && IsTrimmed(parsed.command));
  for (int i = 0; i < parsed.scheme.GetLength(); ++i) Check(std::towlower(parsed.scheme[i]) == parsed.scheme[i]);
  if (hr == E_FAIL) Check(parsed.params.empty());
  if (text.Find(L':') <= 0) Check(hr == E_FAIL && parsed.scheme.IsEmpty());

  for (auto& entry : parsed.params) {
    Check(entry.first.Find(L'&') < 0 && entry.first.Find(L'=') < 0);
    Check(entry.second.Find(L'&') < 0);
    CString decoded = UrlDecode(entry.second, CP_UTF8);
    Check(decoded.GetLength() <= 4095);
    UrlDecode(entry.second, 936);
  }
  json_spirit::wmValue body;
  MapToJsonObject(body, parsed.params);
  Check(body.get_obj().size() == parsed.params.size());
  json_spirit::write(body);
  return 0;
}
