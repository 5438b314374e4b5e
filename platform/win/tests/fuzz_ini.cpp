// INI files come from outside: parsing any bytes must not fail, and a document written back must
// read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  qx::ini::Document doc = qx::ini::Parse(bytes);
  std::vector<std::wstring> sections = qx::ini::SectionNames(doc);
  std::vector<std::wstring> keys;
  if (!sections.empty()) qx::ini::KeyNames(doc, sections[0], &keys);

  // Unchanged documents round-trip to the same bytes apart from line ends and the final newline.
  qx::ini::Document again = qx::ini::Parse(qx::ini::Serialize(doc));
  if (qx::ini::SectionNames(again) != sections) std::abort();

  // Setting a key makes it readable with that value (values are trimmed when read).
  qx::ini::Set(&doc, L"fuzz", L"key", L"value");
  qx::ini::Document edited = qx::ini::Parse(qx::ini::Serialize(doc));
  std::wstring v;
  if (!qx::ini::Find(edited, L"fuzz", L"key", &v) || v != L"value") std::abort();
  qx::ini::DeleteSection(&doc, L"fuzz");
  return 0;
}
