// The message bus beside Boost.Signals2: one named message to 1, 10 and 100 receivers.
//   Send:        synchronous delivery on the calling thread (vs. emitting a signal).
//   Post:        queued to the GUI queue and delivered from it (posting and pumping both counted).
//   SendHandler: Send to subscribers built on the layer's subscriber base (member-function table).
//   PostHandler: Post to them, delivered from the GUI queue (the path of the layer's posted messages).
// After the runs it prints median time(bus) / median time(Signals2) per fan-out (<= 1.0: the bus is as fast or
// faster; the goal for Send) and the Post throughput with one subscriber (goal: 1,000,000/s).
#include <benchmark/benchmark.h>

#include <boost/signals2.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/time_reporter.h"
#include "core/BusMsgHandler.h"
#include "platform/base/sync.h"
#include "platform/com/comutil.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"

namespace {

constexpr const wchar_t* kName = L"im.biz.bench.message";

// The smallest subscriber the bus can hold: a count and a weak reference.
class CountingHandler final : public IMsgHandler {
 public:
  explicit CountingHandler(uint64_t* hits) : hits_(hits) {
    qx::zqcore::CreateWeakRefObject(&weak_);
    weak_->Bind(this, &count_);
    AddRef();
  }
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IUnknown || iid == IID_IMsgHandler) {
      *ppv = static_cast<IMsgHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(count_)); }
  ULONG Release() override {
    LONG left = InterlockedDecrement(count_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT GetWeakRef(IZqWeakRef** weak) override {
    weak_->AddRef();
    *weak = weak_;
    return S_OK;
  }
  HRESULT OnMessage(BSTR, BSTR, IUnknown*, IUnknown*, VARIANT_BOOL*) override {
    ++*hits_;
    return S_OK;
  }

 private:
  ~CountingHandler() { weak_->Release(); }
  LONG* count_ = nullptr;
  IZqWeakRef* weak_ = nullptr;
  uint64_t* hits_;
};

class CBenchSubscriber : public CBusMsgHandler<CBenchSubscriber, 0> {
 public:
  void OnMessageArrived(const _bstr_t&, IUnknownPtr) { ++hits; }
  uint64_t hits = 0;
};

struct BusWithSubscribers {
  explicit BusWithSubscribers(int n) {
    qx::zqcore::CreateMessageBus(&bus);
    for (int i = 0; i < n; ++i) {
      auto* h = new CountingHandler(&hits);
      bus->Subscribe(name, h, 3, VARIANT_TRUE);
      handlers.push_back(h);
    }
  }
  ~BusWithSubscribers() {
    for (auto* h : handlers) {
      bus->UnsubscribeAll(h);
      h->Release();
    }
    bus->Release();
  }
  IMessageBus* bus = nullptr;
  _bstr_t name{kName};
  uint64_t hits = 0;
  std::vector<CountingHandler*> handlers;
};

void BM_BusSend(benchmark::State& state) {
  BusWithSubscribers b(static_cast<int>(state.range(0)));
  for (auto _ : state) b.bus->Send(b.name, nullptr, nullptr);
  benchmark::DoNotOptimize(b.hits);
  if (b.hits != state.iterations() * static_cast<uint64_t>(state.range(0))) state.SkipWithError("lost deliveries");
  state.SetItemsProcessed(state.iterations());
}

void BM_BusPost(benchmark::State& state) {
  qx::gui::ResetForTesting();
  BusWithSubscribers b(static_cast<int>(state.range(0)));
  uint64_t n = 0;
  for (auto _ : state) {
    b.bus->Post(b.name, nullptr, nullptr, 1);
    if ((++n & 1023) == 0) qx::gui::RunUntilIdle();
  }
  qx::gui::RunUntilIdle();
  benchmark::DoNotOptimize(b.hits);
  if (b.hits != state.iterations() * static_cast<uint64_t>(state.range(0))) state.SkipWithError("lost deliveries");
  state.SetItemsProcessed(state.iterations());
}

// Subscribers on the layer's subscriber base, on the default bus as the layer's handlers are.
struct DefaultBusWithHandlers {
  explicit DefaultBusWithHandlers(int n) {
    qx::zqcore::ResetDefaultBusForTesting();
    IZqCore* core = nullptr;
    GetZqCore(&core);
    core->GetDefaultBus(&bus);
    core->Release();
    for (int i = 0; i < n; ++i) {
      auto* s = new CBenchSubscriber;
      s->AddRef();
      s->AddRegisterMessage(kName, &CBenchSubscriber::OnMessageArrived, 3, true);
      subs.push_back(s);
    }
  }
  ~DefaultBusWithHandlers() {
    for (auto* s : subs) s->Release();
    bus->Release();
  }
  uint64_t Hits() const {
    uint64_t hits = 0;
    for (auto* s : subs) hits += s->hits;
    return hits;
  }
  IMessageBus* bus = nullptr;
  _bstr_t name{kName};
  std::vector<CBenchSubscriber*> subs;
};

void BM_BusSendHandler(benchmark::State& state) {
  DefaultBusWithHandlers b(static_cast<int>(state.range(0)));
  for (auto _ : state) b.bus->Send(b.name, nullptr, nullptr);
  if (b.Hits() != state.iterations() * static_cast<uint64_t>(state.range(0))) state.SkipWithError("lost deliveries");
  state.SetItemsProcessed(state.iterations());
}

void BM_BusPostHandler(benchmark::State& state) {
  qx::gui::ResetForTesting();
  DefaultBusWithHandlers b(static_cast<int>(state.range(0)));
  uint64_t n = 0;
  for (auto _ : state) {
    b.bus->Post(b.name, nullptr, nullptr, 1);
    if ((++n & 1023) == 0) qx::gui::RunUntilIdle();
  }
  qx::gui::RunUntilIdle();
  if (b.Hits() != state.iterations() * static_cast<uint64_t>(state.range(0))) state.SkipWithError("lost deliveries");
  state.SetItemsProcessed(state.iterations());
}

void BM_Signals2(benchmark::State& state) {
  boost::signals2::signal<void(BSTR, BSTR, IUnknown*, IUnknown*, VARIANT_BOOL*)> signal;
  uint64_t hits = 0;
  for (int i = 0; i < state.range(0); ++i)
    signal.connect([&hits](BSTR, BSTR, IUnknown*, IUnknown*, VARIANT_BOOL*) { ++hits; });
  _bstr_t name(kName);
  for (auto _ : state) {
    VARIANT_BOOL filtered = VARIANT_FALSE;
    signal(name, name, nullptr, nullptr, &filtered);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Signals2)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_BusSend)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_BusPost)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_BusSendHandler)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_BusPostHandler)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
  // The ratios compare runs made at different moments of a shared machine: by default each
  // benchmark runs five times, the runs of all of them interleaved, and the medians are compared.
  // Flags given on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5", mix[] = "--benchmark_enable_random_interleaving=true",
       only[] = "--benchmark_report_aggregates_only=true", brief[] = "--benchmark_min_time=0.1";
  args.insert(args.begin() + 1, {reps, mix, only, brief});
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const std::string& name) { return reporter.Ns(name); };
  auto cpu = [&](const std::string& name) { return reporter.CpuNs(name); };
  std::printf("\nratio = bus time / Signals2 time (<= 1.0 means the bus is at least as fast); real time, and in\n"
              "brackets processor time, which on a loaded machine leaves out the time other work took the processor\n");
  auto show = [&](const char* what, int n, const std::string& bus) {
    const std::string arg = "/" + std::to_string(n);
    const double sig = t("BM_Signals2" + arg), b = t(bus + arg);
    const double sigCpu = cpu("BM_Signals2" + arg), bCpu = cpu(bus + arg);
    if (sig > 0 && b > 0 && sigCpu > 0 && bCpu > 0)
      std::printf("  %-22s %3d subscriber(s): %7.1f ns vs %7.1f ns  ratio %.2f  (%.2f)\n", what, n, b, sig, b / sig,
                  bCpu / sigCpu);
  };
  for (int n : {1, 10, 100}) {
    show("Send", n, "BM_BusSend");
    show("Post + deliver", n, "BM_BusPost");
  }
  std::printf("the layer's subscriber base on top (each name's own handler call, the message name and the by-value smart pointers):\n");
  for (int n : {1, 10, 100}) {
    show("Send (subscriber base)", n, "BM_BusSendHandler");
    show("Post + deliver (base)", n, "BM_BusPostHandler");
  }
  double post1 = t("BM_BusPost/1");
  if (post1 > 0)
    std::printf("Post + deliver, 1 subscriber: %.0f messages/s on the GUI thread (goal >= 1000000)\n", 1e9 / post1);
  benchmark::Shutdown();
  return 0;
}
