// A received chat message's parameter tree: built (keyed values on the root and one child element
// per field, as the network side fills it), read back field by field, and serialised as SaveToFile
// writes it; beside nlohmann-json building, reading and dumping the same fields. Prints the times
// and the ratio (goal: 1.0 of nlohmann-json's time or better; bound 0.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/time_reporter.h"
#include "platform/base/codepage.h"
#include "platform/zqcore/xparam.h"

namespace {

struct Field {
  const wchar_t* name;
  const wchar_t* text;
};
// The text fields of a message; the numbers are set as numbers.
const Field kFields[] = {
    {L"strUID", L"dezodirecontact17"},
    {L"strDispName", L"Contact seventeen"},
    {L"strText", L"hello, are we still meeting at three? \x4F60\x597D"},
    {L"strFontName", L"Microsoft YaHei"},
    {L"strSessionId", L"s-7301234567890123"},
};
// Does not fit in 32 bits, so AddNumber has to fill both halves: 1699951 * 4294967296 + 618087627.
const LONGLONG kUuid = 7301234567890123LL;

// Each step runs only if the one before it succeeded. The reference from CreateNode is given back
// on either outcome, so the child outlives this call only through what the tree itself holds.
bool AddText(IXParamNode* root, const wchar_t* name, const wchar_t* text) {
  IXParamNode* n = nullptr;
  if (!root->CreateNode(&n) || !n) return false;
  bool ok = n->SetName(name, -1) && n->SetText(text, -1) && root->AppendChild(n);
  n->Release();
  return ok;
}

bool AddNumber(IXParamNode* root, const wchar_t* name, LONGLONG v) {
  IXParamNode* n = nullptr;
  if (!root->CreateNode(&n) || !n) return false;
  // The value goes in as an unsigned low half and a signed high half; the mask keeps the low 32
  // bits and the shift carries the sign. For v = 1 they are 1 and 0.
  bool ok = n->SetName(name, -1) &&
            n->SetInt64(static_cast<ULONG>(static_cast<ULONGLONG>(v) & 0xFFFFFFFFu), static_cast<LONG>(v >> 32)) &&
            root->AppendChild(n);
  n->Release();
  return ok;
}

void BM_XParam(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    IXParam* tree = nullptr;
    if (FAILED(qx::zqcore::NewXParam(&tree)) || !tree) {
      state.SkipWithError("no tree");
      break;
    }
    tree->SetStringByName(L"msgname", L"im.biz.u2u.recv.text");
    tree->SetIntByName(L"batch", 1);
    IXParamNode* root = nullptr;
    tree->GetRoot(&root);
    // From here ok guards the calls on root: once it is false, && skips the rest, so a null root
    // is not used and a failure surfaces in the one check at the end of the round.
    bool ok = root != nullptr;
    for (const Field& f : kFields) ok = ok && AddText(root, f.name, f.text);
    ok = ok && AddNumber(root, L"uuid", kUuid) && AddNumber(root, L"type", 1) && AddNumber(root, L"time", 1798480113);

    // Read back as a handler does: every field by name.
    INT batch = 0;
    ok = ok && SUCCEEDED(tree->GetIntByName(L"batch", &batch)) && batch == 1;
    for (const Field& f : kFields) {
      // Null at the start of each pass, so the Release below runs only for a node this lookup
      // returned. After that only the pointer value of text is used, not its characters.
      IXParamNode* n = nullptr;
      const wchar_t* text = nullptr;
      int length = 0;
      ok = ok && root->FindChildByName(&n, f.name, -1, 0) && n && n->GetText(&text, &length, nullptr);
      if (n) n->Release();
      benchmark::DoNotOptimize(text);
    }
    for (const wchar_t* name : {L"uuid", L"type", L"time"}) {
      IXParamNode* n = nullptr;
      LONGLONG v = 0;
      ok = ok && root->FindChildByName(&n, name, -1, 0) && n && n->GetInt64(&v);
      if (n) n->Release();
      benchmark::DoNotOptimize(v);
    }
    std::string out;
    ok = ok && SUCCEEDED(qx::zqcore::SaveXParamToBytes(tree, L"\t", L"\r\n", L"utf-8", &out));
    bytes = out.size();
    // Both references are dropped before ok is tested, so a failed round releases them too.
    if (root) root->Release();
    tree->Release();
    if (!ok) {
      state.SkipWithError("tree operation failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_NlohmannJson(benchmark::State& state) {
  // Converted before the loop, so the json side is timed on ready UTF-8, while the tree takes wide
  // text and produces its utf-8 inside the timed loop.
  std::string names[std::size(kFields)], texts[std::size(kFields)];
  for (size_t i = 0; i < std::size(kFields); ++i) {
    names[i] = qx::WideToUtf8Std(kFields[i].name);
    texts[i] = qx::WideToUtf8Std(kFields[i].text);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::json j;
    j["msgname"] = "im.biz.u2u.recv.text";
    j["batch"] = 1;
    for (size_t i = 0; i < std::size(kFields); ++i) j[names[i]] = texts[i];
    j["uuid"] = kUuid;
    j["type"] = 1;
    j["time"] = 1798480113;
    bool ok = j["batch"].get<int>() == 1;
    for (size_t i = 0; i < std::size(kFields); ++i) {
      const std::string& text = j[names[i]].get_ref<const std::string&>();
      benchmark::DoNotOptimize(text.data());
    }
    for (const char* name : {"uuid", "type", "time"}) {
      long long v = j[name].get<long long>();
      benchmark::DoNotOptimize(v);
    }
    // Indents by one tab per level, to be comparable with the tab given to the tree's save.
    std::string out = j.dump(1, '\t');
    bytes = out.size();
    if (!ok) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_XParam);
BENCHMARK(BM_NlohmannJson);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered functions. Ns gives 0 for a benchmark that was filtered
  // out or skipped with an error, and then no ratio is printed.
  const double ours = reporter.Ns("BM_XParam"), theirs = reporter.Ns("BM_NlohmannJson");
  if (ours > 0 && theirs > 0) {
    // Above 1 the tree is faster. With 2000 ns for the tree and 1500 ns for json it is 0.75,
    // printed as "bound held"; the exit code stays 0 whatever the verdict.
    const double ratio = theirs / ours;
    std::printf("\nratio = nlohmann-json time / parameter tree time (goal >= 1.0, bound 0.5)\n");
    std::printf("  chat message, build + read + serialise: tree %.0f ns, nlohmann-json %.0f ns, ratio %.2f  %s\n", ours,
                theirs, ratio, ratio >= 1.0 ? "goal met" : ratio >= 0.5 ? "bound held" : "BOUND NOT HELD");
  }
  benchmark::Shutdown();
  return 0;
}
