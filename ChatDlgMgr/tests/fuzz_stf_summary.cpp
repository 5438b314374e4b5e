// Any STF text gives a summary without reading past its end; each placeholder stands for at
// least two characters of the STF, so the summary stays within twice the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ChatDlgMgr/StfReader.h"
#include "platform/base/codepage.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

void Summarise(const std::wstring& stf) {
  CString out;
  StfToSummaryText(CString(stf), out, L"[P]", L"[E]", L"[M]");
  Check(out.str().size() <= 2 * stf.size());
  CString run;
  for (int pos = 0; pos < static_cast<int>(stf.size()) && pos < 64; ++pos) {
    int end = UnescapeStfText(CString(stf), pos, run);
    Check(end >= pos && end <= static_cast<int>(stf.size()));
    int link = ReadStfLinkText(CString(stf), pos, run);
    Check(link >= pos && link <= static_cast<int>(stf.size()));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Summarise(qx::Utf8ToWideStd(std::string(reinterpret_cast<const char*>(data), size)));
  std::wstring units;
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  Summarise(units);
  return 0;
}
