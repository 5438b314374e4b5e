/*
 * Finds URLs in UTF-8 text with a PCRE2 library that is loaded at run time. Parse loads the
 * library through Pcre2(), compiles the pattern and turns the forbidden end characters into code
 * points; Match runs the compiled pattern, copies the spans into the caller's context and trims
 * the end of span 0. A compiled pattern exists only if the library loaded, so the code pointer
 * doubles as the test for both. After Parse the matcher is only read, and each Match uses its own
 * match data.
 */
#include "platform/qxutils/pcreurl.h"

// Must come before pcre2.h: it makes the generic names below mean the 8-bit functions, the same
// ones bound by their "_8" names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <dlfcn.h>

#include <cstring>

#include "platform/base/codepage.h"
#include "platform/base/dynlib.h"

namespace {
// PCRE2 only finds URLs in message texts: it is loaded by the first pattern rather than mapped and
// bound at every start. Loaded once; never unloaded.
struct Pcre2Api {
  // decltype takes only the types from the header, so nothing here makes the linker need the
  // library.
  decltype(&pcre2_compile) compile = nullptr;
  decltype(&pcre2_jit_compile) jitCompile = nullptr;
  decltype(&pcre2_code_free) codeFree = nullptr;
  decltype(&pcre2_match_data_create_from_pattern) matchDataCreate = nullptr;
  decltype(&pcre2_match_data_free) matchDataFree = nullptr;
  decltype(&pcre2_match) match = nullptr;
  decltype(&pcre2_get_ovector_pointer) ovector = nullptr;
};

using qx::BindSymbol;

// Null when the library cannot be loaded: then no pattern compiles.
const Pcre2Api* Pcre2() {
  // A failed load is remembered as well: the initialiser runs once, and later calls get the same
  // null without another try.
  static const Pcre2Api* const api = []() -> const Pcre2Api* {
    void* lib = dlopen("libpcre2-8.so.0", RTLD_NOW | RTLD_LOCAL);
    auto* a = new Pcre2Api;
    if (BindSymbol(lib, "pcre2_compile_8", &a->compile) &&
        BindSymbol(lib, "pcre2_jit_compile_8", &a->jitCompile) &&
        BindSymbol(lib, "pcre2_code_free_8", &a->codeFree) &&
        BindSymbol(lib, "pcre2_match_data_create_from_pattern_8",
                   &a->matchDataCreate) &&
        BindSymbol(lib, "pcre2_match_data_free_8", &a->matchDataFree) &&
        BindSymbol(lib, "pcre2_match_8", &a->match) &&
        BindSymbol(lib, "pcre2_get_ovector_pointer_8", &a->ovector))
      return a;
    // One missing symbol gives up the whole table, so callers test only the table pointer and not
    // its members.
    delete a;
    return nullptr;
  }();
  return api;
}
}  // namespace

struct CPCREURLFormat::Impl {
  pcre2_code* code = nullptr;  // only ever made by the loaded library
  std::u32string notEnd;
  ~Impl() { Reset(); }
  void Reset() {
    if (code) Pcre2()->codeFree(code);
    code = nullptr;
    notEnd.clear();
  }
};

namespace {
// Start of the last UTF-8 character in s[0, end).
size_t LastCharStart(const char* s, size_t begin, size_t end) {
  // Needs end > begin, which Match's loop condition ensures. The walk back passes at most three
  // continuation bytes: for E3 80 82 with end 3, i goes 2, 1, 0.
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
  // Dropped before any check, so a failed Parse leaves no pattern and Match answers false.
  impl_->Reset();
  if (!pattern) return PCRE2_ERROR_NULL;
  const Pcre2Api* api = Pcre2();
  if (!api) return PCRE2_ERROR_INTERNAL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Without PCRE2_MATCH_INVALID_UTF, an ill-formed byte in the text would make the whole match
  // fail with an error.
  impl_->code = api->compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!impl_->code) return error ? error : PCRE2_ERROR_INTERNAL;
  api->jitCompile(impl_->code, PCRE2_JIT_COMPLETE);  // plain matching when JIT is unavailable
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
  const Pcre2Api* api = Pcre2();  // loaded: the pattern was compiled by it
  pcre2_match_data* md = api->matchDataCreate(impl_->code, nullptr);
  if (!md) return false;
  int rc = api->match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text), length, 0, 0, md, nullptr);
  if (rc <= 0) {
    api->matchDataFree(md);
    return false;
  }
  const PCRE2_SIZE* ov = api->ovector(md);
  // rc is the highest group that took part plus one, so unused groups after it are absent from the
  // context, not (0, 0).
  for (int i = 0; i < rc; ++i) {
    PCRE2_SIZE s = ov[2 * i], e = ov[2 * i + 1];
    if (s == PCRE2_UNSET || e == PCRE2_UNSET || e < s) s = e = 0;
    context->spans_.emplace_back(static_cast<DWORD>(s), static_cast<DWORD>(e));
  }
  api->matchDataFree(md);
  DWORD start = context->spans_[0].first, rawEnd = context->spans_[0].second, end = rawEnd;
  while (end > start && !impl_->notEnd.empty()) {
    size_t last = LastCharStart(text, start, end);
    std::wstring w = qx::Utf8ToWideStd(std::string(text + last, end - last));
    size_t i = 0;
    char32_t c = w.empty() ? 0 : qx::NextWideChar(w.data(), w.size(), &i);
    if (impl_->notEnd.find(c) == std::u32string::npos) break;
    end = static_cast<DWORD>(last);
  }
  // Only span 0 is trimmed; a group may still reach past it.
  context->spans_[0].second = end;
  // An empty match still moves the search on.
  DWORD resume = end > start ? end : (rawEnd > start ? rawEnd : start + 1);
  // An empty match at the end of the text would give start + 1, beyond the terminating zero.
  if (resume > length) resume = static_cast<DWORD>(length);
  if (next) *next = text + resume;
  return true;
}
