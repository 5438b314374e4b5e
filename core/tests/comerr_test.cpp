// Keep frame pointers in the test's own frames, so the chain through them can be checked.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-omit-frame-pointer")
#endif
#include "core/ComErr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

bool NegativeExceptAbort(HRESULT hr) { return hr < 0 && hr != E_ABORT; }
bool PositiveCountsAsFailure(HRESULT hr) { return hr == S_FALSE; }

struct ThrowCase {
  HRESULT hr;
  bool throws;
};

TEST(ThrowIfFailed, ThrowsExactlyForNegativeCodes) {
  const ThrowCase cases[] = {
      {S_OK, false}, {S_FALSE, false}, {8, false}, {E_FAIL, true}, {E_POINTER, true},
      {E_INVALIDARG, true}, {static_cast<HRESULT>(0x80000000), true}, {0x7FFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hr);
    if (!c.throws) {
      EXPECT_NO_THROW(ThrowIfFailed(c.hr));
      continue;
    }
    try {
      ThrowIfFailed(c.hr);
      ADD_FAILURE() << "no exception";
    } catch (const zq::ComErrEx& e) {
      EXPECT_EQ(e.Error(), c.hr);
    }
  }
}

struct CheckCase {
  HRESULT hr;
  bool (*predicate)(HRESULT);
  bool throws;
};

TEST(CheckHResult, PredicateDecidesWhenGiven) {
  const CheckCase cases[] = {
      {S_OK, nullptr, false},
      {S_FALSE, nullptr, false},
      {E_FAIL, nullptr, true},
      {E_ABORT, nullptr, true},
      {E_ABORT, &NegativeExceptAbort, false},  // a predicate may accept a negative code
      {E_FAIL, &NegativeExceptAbort, true},
      {S_FALSE, &PositiveCountsAsFailure, true},  // ... or refuse a positive one
      {S_OK, &PositiveCountsAsFailure, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hr << (c.predicate ? " with predicate" : ""));
    zq::HResultCheck check = c.predicate ? zq::HResultCheck(c.hr, c.predicate) : zq::HResultCheck(c.hr);
    if (!c.throws) {
      EXPECT_NO_THROW(CheckHResult(check));
      continue;
    }
    try {
      CheckHResult(check);
      ADD_FAILURE() << "no exception";
    } catch (const zq::ComErrEx& e) {
      EXPECT_EQ(e.Error(), c.hr);
    }
  }
  // A plain HRESULT converts to a check without predicate.
  EXPECT_THROW(CheckHResult(E_UNEXPECTED), zq::ComErrEx);
  // A captureless lambda serves as predicate.
  EXPECT_NO_THROW(CheckHResult({E_FAIL, [](HRESULT) { return false; }}));
}

TEST(ComErrEx, IsAComErrorWithItsMessage) {
  try {
    ThrowIfFailed(E_INVALIDARG);
  } catch (const _com_error& e) {  // callers catch the base type
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    EXPECT_EQ(std::wstring(e.ErrorMessage()), _com_error(E_INVALIDARG).ErrorMessage());
    EXPECT_EQ(e.ErrorInfo(), nullptr);
    const auto* ex = dynamic_cast<const zq::ComErrEx*>(&e);
    ASSERT_NE(ex, nullptr);
    EXPECT_FALSE(ex->CallChain().empty());
    zq::ComErrEx copy(*ex);
    EXPECT_EQ(copy.CallChain(), ex->CallChain());
    EXPECT_EQ(copy.Error(), E_INVALIDARG);
    return;
  }
  ADD_FAILURE() << "no exception";
}

void* g_returnIntoCaller = nullptr;

__attribute__((noinline)) std::vector<void*> ChainFromHere() {
  g_returnIntoCaller = __builtin_return_address(0);
  zq::ComErrEx e(E_FAIL);
  return e.CallChain();
}

__attribute__((noinline)) std::vector<void*> Outer() {
  auto chain = ChainFromHere();
  asm volatile("" ::: "memory");  // keep this frame (no tail call)
  return chain;
}

TEST(ComErrEx, RecordsTheCallersReturnAddresses) {
  std::vector<void*> chain = Outer();
  ASSERT_GE(chain.size(), 2u);
  EXPECT_LE(chain.size(), 256u);
  EXPECT_NE(std::find(chain.begin(), chain.end(), g_returnIntoCaller), chain.end())
      << "the walk passed through the frame of the function that built the error";
}

// Fake frame chains laid out on this thread's stack: {link, return address} pairs.
TEST(WalkCallChain, StopsWhereTheChainBreaks) {
  alignas(16) uintptr_t frames[2 * 300 + 2] = {};
  auto at = [&](int i) { return reinterpret_cast<uintptr_t>(&frames[2 * i]); };
  std::vector<void*> out;

  // Null link: the frame's own return address, then stop.
  frames[0] = 0;
  frames[1] = 0x1111;
  zq::WalkCallChain(&frames[0], &out);
  EXPECT_EQ(out, std::vector<void*>{reinterpret_cast<void*>(0x1111)});

  // A link that leaves the stack (here a low, unmapped address) ends the walk without reading it.
  out.clear();
  frames[0] = at(1);
  frames[1] = 0x1111;
  frames[2] = 0x10;
  frames[3] = 0x2222;
  zq::WalkCallChain(&frames[0], &out);
  EXPECT_EQ(out.size(), 2u);

  // A link back to the same or a deeper frame is not a chain.
  out.clear();
  frames[0] = at(0);
  zq::WalkCallChain(&frames[0], &out);
  EXPECT_EQ(out.size(), 1u);

  // A misaligned link.
  out.clear();
  frames[0] = at(1) + 1;
  zq::WalkCallChain(&frames[0], &out);
  EXPECT_EQ(out.size(), 1u);

  // A null return address ends the walk before recording.
  out.clear();
  frames[1] = 0;
  zq::WalkCallChain(&frames[0], &out);
  EXPECT_TRUE(out.empty());

  // A heap frame is not on this thread's stack.
  out.clear();
  std::vector<uintptr_t> heap = {0, 0x1111};
  zq::WalkCallChain(heap.data(), &out);
  EXPECT_TRUE(out.empty());

  // A long, well-formed chain is cut at 256 entries.
  out.clear();
  for (int i = 0; i < 300; ++i) {
    frames[2 * i] = at(i + 1);
    frames[2 * i + 1] = 0x1000 + i;
  }
  frames[600] = 0;
  frames[601] = 0x9999;
  zq::WalkCallChain(&frames[0], &out);
  EXPECT_EQ(out.size(), 256u);
  EXPECT_EQ(out.back(), reinterpret_cast<void*>(0x1000 + 255));
}

// On a thread with a small stack the walk stays inside that stack.
TEST(WalkCallChain, WorksOnOtherThreads) {
  std::vector<void*> chain;
  std::thread t([&] { chain = ChainFromHere(); });
  t.join();
  EXPECT_FALSE(chain.empty());
}

}  // namespace
