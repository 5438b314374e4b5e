// The HTML-to-STF converter beside libxml2's HTML parser on the same inputs: chat HTML of about
// 100 B, 1 KB and 10 KB, a table-heavy message and 10,000 nested spans. The converter reads the
// wide text the layer holds; libxml2 reads its UTF-8 bytes and builds (and frees) its document.
// Prints libxml2 time / converter time per input (goal >= 1.0, aim 2.0) and how the converter's
// time grows from the 1 KB to the 10 KB input, the two converted in turns (goal: within 12 times).
// libxml2 gives up on the nested input at a depth of 256; a second run with XML_PARSE_HUGE reads
// all of it.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/time_reporter.h"
#include "ChatDlgMgr/HtmlToSTF.h"
#include "platform/base/codepage.h"

namespace {

struct Input {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

// One chat paragraph (231 bytes of UTF-8) repeated: 5 times for the 1 KB input, 50 times
// for the 10 KB one, so the larger input is exactly ten times the smaller.
std::wstring ChatHtml(int paragraphs) {
  const std::wstring piece =
      L"<font face=\"\u5FAE\u8F6F\u96C5\u9ED1\" size=3 color=#336699>Hello, is this still available? "
      L"<b>Price</b> &amp; <i>shipping</i></font><br><span style=\"font-size:12px;color:rgb(255,0,0)\">"
      L"\u4ECA\u5929\u53D1\u8D27</span><img src=\"pic:emotion|/:)\"><div>ok</div>";
  std::wstring html;
  for (int i = 0; i < paragraphs; ++i) html += piece;
  return html;
}

std::wstring ShortChat() { return L"<font color=#000000>Hi, <b>is the blue one</b> in stock?</font><br>Thanks!"; }

std::wstring TableHtml() {
  std::wstring html = L"<table border=1><thead><tr><th>Item</th><th>Qty</th><th>Price</th></tr></thead><tbody>";
  for (int i = 0; i < 60; ++i)
    html += L"<tr><td>Article " + std::to_wstring(i) + L"</td><td style=\"color:rgb(0,0,255)\">" +
            std::to_wstring(i % 7 + 1) + L"</td><td><img src=\"pic:picture|p" + std::to_wstring(i) +
            L".png?w=1\">" + std::to_wstring(i * 3) + L".00</td></tr>";
  return html + L"</tbody></table>";
}

std::wstring NestedSpans() {
  std::wstring html;
  for (int i = 0; i < 10000; ++i) html += L"<span>";
  html += L"deep";
  for (int i = 0; i < 10000; ++i) html += L"</span>";
  return html;
}

std::vector<Input>& Inputs() {
  static std::vector<Input> inputs = [] {
    std::vector<Input> v = {{"chat100", ShortChat(), {}},   {"chat1k", ChatHtml(5), {}},
                            {"chat10k", ChatHtml(50), {}}, {"table", TableHtml(), {}},
                            {"nested10k", NestedSpans(), {}}};
    for (Input& i : v) i.utf8 = qx::WideToUtf8Std(i.wide);
    return v;
  }();
  return inputs;
}

void BM_Convert(benchmark::State& state, const Input* in) {
  CString html(in->wide);
  for (auto _ : state) {
    CHtmlToSTF converter;
    converter.Convert(html);
    benchmark::DoNotOptimize(converter.GetSTF().GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->utf8.size()));
}

// The 1 KB and the 10 KB input side by side: each round converts the small one ten times and the
// large one once, timing each part, so a change of the machine's load during the run weighs on
// both alike (measured one after the other, a busy spell in one of them skews the figure).
void BM_Growth(benchmark::State& state) {
  CString small(Inputs()[1].wide), big(Inputs()[2].wide);
  using Clock = std::chrono::steady_clock;
  Clock::duration smallTime{}, bigTime{};
  auto convert = [](const CString& html) {
    CHtmlToSTF converter;
    converter.Convert(html);
    benchmark::DoNotOptimize(converter.GetSTF().GetString());
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) convert(small);
    const auto t1 = Clock::now();
    convert(big);
    const auto t2 = Clock::now();
    smallTime += t1 - t0;
    bigTime += t2 - t1;
  }
  // One large conversion's time over one small one's.
  if (smallTime.count() > 0)
    state.counters["growth"] = 10.0 * static_cast<double>(bigTime.count()) / static_cast<double>(smallTime.count());
}

constexpr int kLibXmlOptions = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

void BM_LibXml2(benchmark::State& state, const Input* in, int options) {
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(in->utf8.data(), static_cast<int>(in->utf8.size()), nullptr, "UTF-8", options);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->utf8.size()));
}

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  for (const Input& in : Inputs()) {
    benchmark::RegisterBenchmark((std::string("BM_Convert/") + in.name).c_str(), BM_Convert, &in);
    benchmark::RegisterBenchmark((std::string("BM_LibXml2/") + in.name).c_str(), BM_LibXml2, &in, kLibXmlOptions);
  }
  benchmark::RegisterBenchmark("BM_Growth/chat1k-chat10k", BM_Growth);
  // libxml2 stops at a depth of 256 unless told otherwise; the same input read to its end.
  benchmark::RegisterBenchmark("BM_LibXml2Huge/nested10k", BM_LibXml2, &Inputs()[4], kLibXmlOptions | XML_PARSE_HUGE);
  benchmark::Initialize(&argc, argv);
  TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const std::string& name) { return reporter.Ns(name); };
  std::printf("\nratio = libxml2 time / converter time (goal >= 1.0, aim 2.0)\n");
  for (const Input& in : Inputs()) {
    double conv = t(std::string("BM_Convert/") + in.name), xml = t(std::string("BM_LibXml2/") + in.name);
    if (conv > 0 && xml > 0)
      std::printf("  %-10s %6zu bytes: converter %10.1f ns, libxml2 %10.1f ns, ratio %.2f\n", in.name, in.utf8.size(),
                  conv, xml, xml / conv);
  }
  double huge = t("BM_LibXml2Huge/nested10k"), nested = t("BM_Convert/nested10k");
  if (huge > 0 && nested > 0)
    std::printf("  nested10k: libxml2 builds only 256 levels of it; with XML_PARSE_HUGE (all 10,000): %10.1f ns, "
                "ratio %.2f\n", huge, huge / nested);
  double small = t("BM_Convert/chat1k"), big = t("BM_Convert/chat10k");
  double growth = reporter.Counter("BM_Growth/chat1k-chat10k", "growth");
  if (growth > 0) {
    double sizes = static_cast<double>(Inputs()[2].utf8.size()) / static_cast<double>(Inputs()[1].utf8.size());
    std::printf("converter, %.0f times the input: %.2f times the time, converted in turns (goal: within 12)", sizes,
                growth);
    if (small > 0 && big > 0) std::printf("; %.2f from the rows above", big / small);
    std::printf("\n");
  }
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
