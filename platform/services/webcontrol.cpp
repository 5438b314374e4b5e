/*
 * Records the web control's process-wide operations in a call log and really carries out just one
 * of them, the clearing of the cache. ClearCache logs the request at once and queues a task on a
 * single worker thread. That task copies the folder and the failure flag from the shared cache
 * state, empties the folder and reports through the callback. The folder is read when the task
 * runs, so it has to be set before the request; if it is empty, nothing is deleted and the result
 * is 0 unless failure was asked for.
 */
#include "platform/services/sim/webcontrol.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/codepage.h"
#include "platform/services/sim/simbus.h"

namespace qx::services {
namespace {
CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

// The web control's worker: one thread, started with the first request, ended with the process.
class Worker {
 public:
  // Loop returns only when stop_ is set and the queue is empty, so the join waits until all queued
  // work has run.
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Queue(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    work_.push_back(std::move(fn));
    // Counts work that is queued or running; Loop lowers it only after fn returns, so WaitIdle
    // does not see 0 while a callback still runs.
    ++busy_;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    cv_.notify_all();
  }
  bool WaitIdle(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return busy_ == 0; });
  }

 private:
  void Loop() {
    pthread_setname_np(pthread_self(), "web control");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !work_.empty(); });
      if (work_.empty()) return;
      auto fn = std::move(work_.front());
      work_.pop_front();
      // Unlocked while fn runs, so that fn can queue more work; with mu_ held, Queue would
      // deadlock.
      lock.unlock();
      fn();
      lock.lock();
      if (--busy_ == 0) idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, idle_;
  std::deque<std::function<void()>> work_;
  int busy_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

struct CacheState {
  std::mutex mu;
  std::wstring dir;
  bool fail = false;
};
CacheState& Cache() {
  static auto* state = new CacheState;
  return *state;
}

// 0 when nothing is left below dir (the folder itself stays), else -1.
int EmptyFolder(const std::wstring& dir) {
  namespace fs = std::filesystem;
  if (dir.empty()) return 0;
  const fs::path root = qx::WideToUtf8Std(dir);
  std::error_code ec;
  if (!fs::exists(root, ec)) return 0;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // A failed removal is not reported here: the entry stays behind and makes is_empty false
    // below, which gives -1.
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
  if (ec) return -1;
  return fs::is_empty(root, ec) && !ec ? 0 : -1;
}
}  // namespace

std::vector<ServiceCall> GetWebControlCalls() { return Log().Calls(); }
void ClearWebControlCalls() { Log().Clear(); }

void SetWebControlCacheDir(const std::wstring& dir) {
  std::lock_guard<std::mutex> lock(Cache().mu);
  Cache().dir = dir;
}

void SetWebCacheFailure(bool fail) {
  std::lock_guard<std::mutex> lock(Cache().mu);
  Cache().fail = fail;
}

void SubscribeSimWebControl() {
  SubscribeSim(L"sim.webcache.fail",
               [](const std::wstring&, IUnknown* param) { SetWebCacheFailure(SimRootText(param) == L"1"); });
}

bool WaitWebControlIdle(int ms) { return TheWorker().WaitIdle(ms); }
}  // namespace qx::services

void CWebControl::AppendSwitchs(const std::string& switches) {
  qx::services::Log().Add({"AppendSwitchs", {qx::Utf8ToWideStd(switches)}, {}});
}

void CWebControl::ClosePreloadRender(const wchar_t* name, bool wait) {
  qx::services::Log().Add({"ClosePreloadRender", {qx::services::Text(name)}, {wait ? 1 : 0}});
}

void CWebControl::ClearCache(void (*done)(int)) {
  qx::services::Log().Add({"ClearCache", {}, {}});
  qx::services::TheWorker().Queue([done] {
    std::wstring dir;
    bool fail = false;
    {
      // Copied under the lock, so the deletion and the callback run without it.
      std::lock_guard<std::mutex> lock(qx::services::Cache().mu);
      dir = qx::services::Cache().dir;
      fail = qx::services::Cache().fail;
    }
    const int result = qx::services::EmptyFolder(dir) != 0 || fail ? -1 : 0;
    if (done) done(result);
  });
}
