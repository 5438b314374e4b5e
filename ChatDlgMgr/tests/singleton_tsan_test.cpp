// The account-number cache's singleton: eight threads asking at once get one object.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/services/imcu.h"

namespace {

struct Counted {
  Counted() {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow constructor widens the race
  }
  // Atomic, so that two constructors running at once would both be counted.
  static inline std::atomic<int> made{0};
  int value = 42;
};

TEST(ChatSingleton, EightThreadsGetOneObjectMadeOnce) {
  // Sized before the threads start, so each one writes only its own slot and needs no lock.
  std::vector<const Counted*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] {
      const Counted& c = singleton_base<Counted>::instance();
      EXPECT_EQ(c.value, 42) << "the object is complete before anyone sees it";
      seen[i] = &c;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const Counted*>(seen.begin(), seen.end()).size(), 1u);
  // Catches a second object that was built and then dropped, which the addresses alone would not
  // show.
  EXPECT_EQ(Counted::made.load(), 1);
}

TEST(ChatSingleton, TheCacheCopiesItsMapAndClears) {
  CId2QuexNumMapCache& cache = singleton_base<CId2QuexNumMapCache>::instance();
  cache.Set(L"bob", L"1001");
  // Taken before the Clear below: still finding 1001 for bob in it shows that the copy does not
  // share the cache's entries.
  CId2QuexNumMapCache copy(cache);
  cache.Clear();
  CString number;
  EXPECT_FALSE(cache.Get(L"bob", &number));
  ASSERT_TRUE(copy.Get(L"bob", &number));
  EXPECT_EQ(number, L"1001");
  CId2QuexNumMapCache assigned;
  assigned = copy;
  EXPECT_EQ(assigned.Size(), 1u);
}

}  // namespace
