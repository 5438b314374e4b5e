// A console reporter that also keeps each run's time per iteration in nanoseconds, by benchmark
// name, so a benchmark can print ratios against its peer library at the end.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimeKeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) {
        times_[r.benchmark_name()] = r.GetAdjustedRealTime() * ToNs(r.time_unit);
        cpuTimes_[r.benchmark_name()] = r.GetAdjustedCPUTime() * ToNs(r.time_unit);
        for (const auto& [key, counter] : r.counters) counters_[r.benchmark_name() + "\n" + key] = counter.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median over the repetitions when the run was repeated (a loaded machine makes single
  // runs swing); 0 when the benchmark did not run.
  double Ns(const std::string& name) const { return Find(times_, name); }
  // The same in the main thread's processor time: on a shared machine a run that loses the
  // processor to other work counts only what it ran.
  double CpuNs(const std::string& name) const { return Find(cpuTimes_, name); }
  // A user counter of the run (the median's when repeated); 0 when absent.
  double Counter(const std::string& name, const std::string& key) const {
    auto it = counters_.find(name + "_median\n" + key);
    if (it == counters_.end()) it = counters_.find(name + "\n" + key);
    return it == counters_.end() ? 0.0 : it->second;
  }

 private:
  static double ToNs(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      default: return 1e9;
    }
  }
  static double Find(const std::map<std::string, double>& times, const std::string& name) {
    auto it = times.find(name + "_median");
    if (it == times.end()) it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times_;
  std::map<std::string, double> cpuTimes_;
  std::map<std::string, double> counters_;  // by name, a line break and the counter's key
};
