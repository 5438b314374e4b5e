// Any text either fails to read or reads into a value that both writers reproduce exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"

namespace {

void Check(const std::wstring& text) {
  json_spirit::wmValue v;
  if (!json_spirit::read(text, v)) return;
  const std::wstring compact = json_spirit::write(v);
  json_spirit::wmValue again;
  if (!json_spirit::read(compact, again) || !(again == v)) std::abort();
  if (json_spirit::write(again) != compact) std::abort();
  for (wchar_t c : compact)
    if (c < 0x20 || c > 0x7E) std::abort();  // the writer's output is printable ASCII
  json_spirit::wmValue pretty;
  if (!json_spirit::read(json_spirit::write_formatted(v), pretty) || !(pretty == v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(qx::Utf8ToWideStd(bytes));
  // The same bytes as raw 32-bit units reach values no UTF-8 decoder yields.
  if (size % sizeof(wchar_t) == 0) {
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    std::memcpy(raw.data(), data, size);
    Check(raw);
  }
  return 0;
}
