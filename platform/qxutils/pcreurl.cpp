#include "platform/qxutils/pcreurl.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

#include "platform/base/codepage.h"

struct CPCREURLFormat::Impl {
  pcre2_code* code = nullptr;
  std::u32string notEnd;
  ~Impl() { Reset(); }
  void Reset() {
    if (code) pcre2_code_free(code);
    code = nullptr;
    notEnd.clear();
  }
};

namespace {
// Start of the last UTF-8 character in s[0, end).
size_t LastCharStart(const char* s, size_t begin, size_t end) {
  size_t i = end - 1;
  while (i > begin && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}
}  // namespace

bool CPCREURLContext::GetMatch(int index, std::pair<DWORD, DWORD>* span) const {
  if (!span || index < 0 || index >= GetMatchCount()) return false;
  *span = spans_[static_cast<size_t>(index)];
  return true;
}

CPCREURLFormat::CPCREURLFormat() : impl_(std::make_unique<Impl>()) {}
CPCREURLFormat::~CPCREURLFormat() = default;

int CPCREURLFormat::Parse(const char* pattern, const char* notUrlEnd, BOOL) {
  impl_->Reset();
  if (!pattern) return PCRE2_ERROR_NULL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!impl_->code) return error ? error : PCRE2_ERROR_INTERNAL;
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // plain matching when JIT is unavailable
  if (notUrlEnd) {
    std::wstring w = qx::Utf8ToWideStd(notUrlEnd);
    for (size_t i = 0; i < w.size();) impl_->notEnd.push_back(qx::NextWideChar(w.data(), w.size(), &i));
  }
  return 0;
}

bool CPCREURLFormat::Match(const char* text, CPCREURLContext* context, const char** next, BOOL) const {
  if (!impl_->code || !text || !context) return false;
  context->spans_.clear();
  const size_t length = std::strlen(text);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!md) return false;
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text), length, 0, 0, md, nullptr);
  if (rc <= 0) {
    pcre2_match_data_free(md);
    return false;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  for (int i = 0; i < rc; ++i) {
    PCRE2_SIZE s = ov[2 * i], e = ov[2 * i + 1];
    if (s == PCRE2_UNSET || e == PCRE2_UNSET || e < s) s = e = 0;
    context->spans_.emplace_back(static_cast<DWORD>(s), static_cast<DWORD>(e));
  }
  pcre2_match_data_free(md);
  DWORD start = context->spans_[0].first, rawEnd = context->spans_[0].second, end = rawEnd;
  while (end > start && !impl_->notEnd.empty()) {
    size_t last = LastCharStart(text, start, end);
    std::wstring w = qx::Utf8ToWideStd(std::string(text + last, end - last));
    size_t i = 0;
    char32_t c = w.empty() ? 0 : qx::NextWideChar(w.data(), w.size(), &i);
    if (impl_->notEnd.find(c) == std::u32string::npos) break;
    end = static_cast<DWORD>(last);
  }
  context->spans_[0].second = end;
  // An empty match still moves the search on.
  DWORD resume = end > start ? end : (rawEnd > start ? rawEnd : start + 1);
  if (resume > length) resume = static_cast<DWORD>(length);
  if (next) *next = text + resume;
  return true;
}
