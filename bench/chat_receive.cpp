// Receiving instant messages: "im.biz.u2u.recv.text" posted with one message per batch and
// delivered from the GUI loop to the chat dialog manager, which hands each message to the chat
// dialog of its contact (the simulated client's dialog objects, which keep every text). Over 1 and
// over 100 contacts whose chats are open; prints messages per second against the goal (200,000/s)
// and the bound (100,000/s), at 1 and at 100 contacts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "core/BizEventSink.h"
#include "platform/services/chatdialog.h"
#include "platform/services/qxparams_im.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/chatdialog.h"

namespace {

size_t DeliveredTexts() {
  size_t n = 0;
  for (const auto& d : qx::services::GetSimChatDialogs())
    for (const auto& c : d.chats) n += c.texts.size();
  return n;
}

void PostText(IMessageBus* bus, const _bstr_t& name, const CString& contact) {
  auto* v = new CIMTextMessageVector;
  CIMTextMessage m;
  m.contactId = contact;
  m.text = L"hello";
  v->messages.push_back(m);
  bus->Post(name, static_cast<IUnknown*>(v), nullptr, 1);
  v->Release();
}

void BM_ChatReceive(benchmark::State& state) {
  qx::gui::ResetForTesting();
  qx::zqcore::ResetDefaultBusForTesting();
  CChatDlgMgr::ResetProcessStateForTesting();
  qx::services::ResetChatDialogsForTesting();
  qx::services::SetChatDialogRecording(false);

  IChatDialogMgr* mgr = nullptr;
  if (FAILED(CreateChatDialogMgrObject(nullptr, IID_IChatDialogMgr, reinterpret_cast<void**>(&mgr))) || !mgr) {
    state.SkipWithError("no chat dialog manager");
    return;
  }
  IBizEventSink* sink = nullptr;
  mgr->QueryInterface(IID_IBizEventSink, reinterpret_cast<void**>(&sink));
  sink->OnBizEvent(9, nullptr, nullptr);  // the subscriptions of a login
  sink->Release();

  IZqCore* core = nullptr;
  GetZqCore(&core);
  IMessageBus* bus = nullptr;
  core->GetDefaultBus(&bus);
  core->Release();
  const _bstr_t name(L"im.biz.u2u.recv.text");
  std::vector<CString> contacts;
  for (int i = 0; i < state.range(0); ++i) contacts.push_back((L"dezodirecontact" + std::to_wstring(i)).c_str());
  // Every chat open before the run: the path of a conversation under way.
  for (const CString& c : contacts) PostText(bus, name, c);
  qx::gui::RunUntilIdle();
  const size_t before = DeliveredTexts();

  uint64_t n = 0;
  for (auto _ : state) {
    PostText(bus, name, contacts[n % contacts.size()]);
    if ((++n & 255) == 0) qx::gui::RunUntilIdle();
  }
  qx::gui::RunUntilIdle();
  if (DeliveredTexts() - before != n) state.SkipWithError("lost messages");
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);

  bus->Release();
  mgr->StopRecieveMsg();
  mgr->Release();
  CChatDlgMgr::ResetProcessStateForTesting();
  qx::services::ResetChatDialogsForTesting();
}

BENCHMARK(BM_ChatReceive)->Arg(1)->Arg(100)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("msgs/s");
      if (!r.error_occurred && it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmessages received per second (one message per batch):\n");
  const double goal = 200000.0, bound = 100000.0;
  for (int contacts : {1, 100}) {
    const auto it = reporter.rates.find("BM_ChatReceive/" + std::to_string(contacts) + "/real_time");
    if (it == reporter.rates.end()) continue;
    std::printf("  %3d contact(s): %9.0f/s  goal %6.0f/s  bound %6.0f/s  ratio to goal %.2f  %s\n", contacts,
                it->second, goal, bound, it->second / goal,
                it->second >= goal ? "goal met" : it->second >= bound ? "bound held" : "BOUND NOT HELD");
  }
  benchmark::Shutdown();
  return 0;
}
