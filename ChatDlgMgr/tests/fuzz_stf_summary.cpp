// Any STF text gives a summary without reading past its end; each placeholder stands for at
// least two characters of the STF, so the summary stays within twice the input.
#include <algorithm>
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
  // The text ends at its first zero; positions past it give that end back.
  const int end = static_cast<int>(std::min(stf.find(L'\0'), stf.size()));
  for (int pos = 0; pos < end && pos < 64; ++pos) {
    int next = UnescapeStfText(CString(stf), pos, run);
    Check(next >= pos && next <= end);
    int link = ReadStfLinkText(CString(stf), pos, run);
    Check(link >= pos && link <= end);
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
