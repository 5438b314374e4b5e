// Throughput of the layer's task pool (ordered queue, thread limit, drain bookkeeping) against
// Boost.Asio's thread_pool: one million small tasks posted from 1 and from 4 threads to 8 workers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TaskPool/TaskPool.h"
#include "core/Logging.h"
#include "platform/win/paths.h"

namespace {
constexpr int kTasks = 1000000;
constexpr int kWorkers = 8;

// Counts finished tasks; the last one wakes the measuring thread.
struct Completion {
  std::atomic<int> left{0};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> sink{0};

  void Reset(int n) {
    left.store(n);
    done.store(false);
  }
  void TaskDone() {
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      done.store(true, std::memory_order_release);
      done.notify_one();
    }
  }
  void Wait() { done.wait(false, std::memory_order_acquire); }
};

// The same small task for both pools: a little arithmetic, then the count.
struct SmallTask {
  Completion* c;
  uint64_t seed;
  void operator()() const {
    uint64_t x = seed;
    for (int i = 0; i < 8; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c->sink.fetch_add(x & 1, std::memory_order_relaxed);
    c->TaskDone();
  }
};

template <class PostFn>
void PostFromThreads(int posters, const PostFn& post) {
  std::vector<std::thread> threads;
  const int per = kTasks / posters;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < per; ++i) post(static_cast<uint64_t>(p) * per + i);
    });
  }
  for (auto& t : threads) t.join();
}

void BM_LayerTaskPool(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  std::shared_ptr<CTaskPool> pool = CTaskPool::Create(L"TaskPool.Bench", kWorkers);
  Completion c;
  for (auto _ : state) {
    c.Reset(kTasks);
    PostFromThreads(posters, [&](uint64_t i) {
      // Mixed priorities: the ordered queue does real work.
      pool->PostGlobalTask(SmallTask{&c, i}, static_cast<INT32>(i % 5));
    });
    c.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}

void BM_AsioThreadPool(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  boost::asio::thread_pool pool(kWorkers);
  Completion c;
  for (auto _ : state) {
    c.Reset(kTasks);
    PostFromThreads(posters, [&](uint64_t i) { boost::asio::post(pool, SmallTask{&c, i}); });
    c.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  pool.join();
}

BENCHMARK(BM_LayerTaskPool)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AsioThreadPool)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each run's throughput to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};
}  // namespace

// The pool writes a warning for every post that finds all workers busy, which is most posts here;
// the bench measures the pool, so the log goes to a temporary folder with warnings off.
std::filesystem::path QuietLog() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "taskpool-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  std::filesystem::path dir(tmpl);
  std::ofstream(dir / "bench.property") << "level=4\n";
  if (zorlog::ILogModule* log = GetLogModuleInterface()) {
    log->SetLogDirectory(qx::WidePath(dir.string()).c_str());
    log->LoadPropertyFile(qx::WidePath((dir / "bench.property").string()).c_str());
  }
  return dir;
}

int main(int argc, char** argv) {
  std::filesystem::path logDir = QuietLog();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int posters : {1, 4}) {
    std::string suffix = "/" + std::to_string(posters) + "/iterations:5/real_time";
    auto ours = reporter.rates.find("BM_LayerTaskPool" + suffix);
    auto asio = reporter.rates.find("BM_AsioThreadPool" + suffix);
    if (ours == reporter.rates.end() || asio == reporter.rates.end() || asio->second <= 0) continue;
    std::printf("posters=%d: task pool %.0f tasks/s, asio thread_pool %.0f tasks/s, ratio %.2f\n", posters,
                ours->second, asio->second, ours->second / asio->second);
  }
  benchmark::Shutdown();
  if (!logDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(logDir, ec);
  }
  return 0;
}
