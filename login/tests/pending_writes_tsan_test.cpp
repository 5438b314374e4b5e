// Writes kept until they have run: whoever writes them (a pool thread or the exit road), each runs
// once, in the order added, and a bounded WriteAll waits for a write another thread is running.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "login/PendingWrites.h"

namespace {

struct Record {
  std::mutex mu;
  std::vector<std::string> done;
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    done.push_back(what);
  }
  std::vector<std::string> Done() {
    std::lock_guard<std::mutex> lock(mu);
    return done;
  }
};

// Who writes: the pool thread's own run, the exit's bounded run, or both, one after the other.
TEST(PendingWritesTest, EveryWriteRunsOnceInOrderWhoeverWritesIt) {
  struct Case {
    const char* name;
    bool poolFirst;
    bool exitAfter;
  };
  const Case cases[] = {{"pool only", true, false}, {"exit only", false, true}, {"pool then exit", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPendingWrites writes;
    Record record;
    for (const char* w : {"a", "b", "c"}) writes.Add([&record, w] { record.Add(w); });
    writes.Add(nullptr);  // nothing to run, nothing kept
    if (c.poolFirst) std::thread([&] { writes.WriteAll(); }).join();
    if (c.exitAfter) {
      EXPECT_TRUE(writes.WriteAll(std::chrono::milliseconds(1000)));
    }
    EXPECT_EQ(record.Done(), (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST(PendingWritesTest, TheExitWaitsForTheWriteInProgressAndWritesTheRestAfterIt) {
  CPendingWrites writes;
  Record record;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, open = false;
  writes.Add([&] {
    std::unique_lock<std::mutex> lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    record.Add("first");
  });
  std::thread pool([&] { writes.WriteAll(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
  }
  writes.Add([&] { record.Add("second"); });
  // Held up past its bound, the exit runs nothing: not the second write before the first has ended.
  EXPECT_FALSE(writes.WriteAll(std::chrono::milliseconds(20)));
  EXPECT_TRUE(record.Done().empty());
  std::thread exitRoad([&] { EXPECT_TRUE(writes.WriteAll(std::chrono::seconds(30))); });
  {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  exitRoad.join();
  // Once the exit's run has returned, both are written, in order, whichever thread wrote the second.
  EXPECT_EQ(record.Done(), (std::vector<std::string>{"first", "second"}));
  pool.join();
  EXPECT_EQ(record.Done().size(), 2u);
}

}  // namespace
