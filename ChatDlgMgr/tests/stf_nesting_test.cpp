// Deep nesting: the expected STF at any depth, and work that grows with the input only. The heap
// calls and bytes of one conversion stand for its work: a copy of the style state or of the
// open-element stack per element, or text built over and over, shows there as it grows.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ChatDlgMgr/HtmlToSTF.h"
#include "platform/base/codepage.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_calls{0};
std::atomic<size_t> g_bytes{0};
}  // namespace

void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// These are the matching release of the operator new above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

struct HeapUse {
  size_t calls;
  size_t bytes;
};

HeapUse Convert(const std::wstring& html, std::wstring* stf) {
  CString in(html);
  CHtmlToSTF converter;
  g_calls = 0;
  g_bytes = 0;
  g_counting = true;
  converter.Convert(in);
  g_counting = false;
  HeapUse use{g_calls.load(), g_bytes.load()};
  *stf = converter.GetSTF().str();
  return use;
}

std::wstring Repeat(const std::wstring& s, int n) {
  std::wstring out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A red font around `depth` plain spans around a small styled span with bold text, then text
// inside the spans and after the font.
std::wstring Nested(int depth, const std::wstring& span = L"<span>") {
  return L"<font color=red>" + Repeat(span, depth) + L"<span style='font-size:9pt'><b>deep</b></span>mid" +
         Repeat(L"</span>", depth) + L"</font>after";
}

TEST(StfNesting, DeepNestingGivesTheStylesOfTheOpenElements) {
  const std::wstring red = L"\\F\u5B8B\u4F53\\S0xa.0xc8+0\\C0x0000ff";
  const std::wstring redSmall = L"\\F\u5B8B\u4F53\\S0x9.0xb4+0\\C0x0000ff";
  const std::wstring expected = L"\\C0x000000\\B" + redSmall + L"\\Tdeep\\B" + red + L"\\Tmid\\Tafter";
  for (int depth : {0, 1, 255, 256, 257, 10000, 40000}) {
    std::wstring stf;
    Convert(Nested(depth), &stf);
    EXPECT_EQ(qx::WideToUtf8Std(stf), qx::WideToUtf8Std(expected)) << depth;
  }
  // Stray end tags close the innermost elements, however deep the stack.
  std::wstring stf;
  Convert(L"<font color=red>" + Repeat(L"<span>", 5000) + L"a" + Repeat(L"</p>", 4999) + L"b</p></p>c", &stf);
  EXPECT_EQ(qx::WideToUtf8Std(stf), qx::WideToUtf8Std(L"\\C0x000000" + red + L"\\Ta" + red + L"\\Tb\\Tc"));
}

TEST(StfNesting, WorkGrowsWithTheInputOnly) {
  std::wstring stf;
  // Elements without attributes share their parent's style: the heap use does not grow with depth
  // beyond the output's buffer, which is sized from the input once.
  HeapUse plain1 = Convert(Nested(1000), &stf);
  HeapUse plain8 = Convert(Nested(8000), &stf);
  EXPECT_EQ(plain8.calls, plain1.calls);
  // Styled elements each make a style: calls and bytes grow with the depth, not faster.
  const std::wstring styled = L"<span style='color:rgb(1,2,3)'>";
  HeapUse styled1 = Convert(Nested(1024, styled), &stf);
  HeapUse styled8 = Convert(Nested(8192, styled), &stf);
  EXPECT_LE(styled8.calls, 9 * styled1.calls);
  EXPECT_LE(styled8.bytes, 10 * styled1.bytes);
  EXPECT_GE(styled8.calls, 7 * styled1.calls);  // the count sees the per-element work at all
}

}  // namespace
