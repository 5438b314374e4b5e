// Any HTML converts, the STF begins black, and its summary can be taken.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ChatDlgMgr/HtmlToSTF.h"
#include "ChatDlgMgr/StfReader.h"
#include "platform/base/codepage.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

void Convert(const std::wstring& html) {
  CHtmlToSTF converter;
  converter.Convert(CString(html));
  const std::wstring& stf = converter.GetSTF().str();
  Check(stf.rfind(L"\\C0x000000", 0) == 0);
  // A second conversion on the same converter starts afresh.
  converter.Convert(CString(html));
  Check(converter.GetSTF().str().rfind(L"\\C0x000000", 0) == 0);
  CString summary;
  StfToSummaryText(converter.GetSTF(), summary, L"[P]", L"[E]", L"[M]");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Convert(qx::Utf8ToWideStd(std::string(reinterpret_cast<const char*>(data), size)));
  std::wstring units;
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  Convert(units);
  return 0;
}
