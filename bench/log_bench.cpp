// The log module writing the chat-receive line ("CChatDlgMgr::OnRecvIMText uuid:%I64d, type:%d."
// on the "qxmsglog" channel, at DEBUG) into its file, beside spdlog's synchronous file logger
// writing the same line with the same stamp, thread, channel and level fields. Prints lines per
// second of both and the ratio (goal: 1.0 of spdlog's rate or better; bound 0.5).
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/time_reporter.h"
#include "platform/base/codepage.h"
#include "platform/modules/cppmodule.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/win/winapi.h"

namespace {

// Set once in main before any run; both benchmarks write below it, and main deletes the whole tree
// at the end.
std::string g_dir;

// mkdtemp fills in the six X characters in place, so the template must be a writable string ending
// in them. Gives an empty string on failure.
std::string TempDir(const char* tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return std::string();
  return tmpl;
}

// The module as the layer loads it: from the version folder beside the executable's files.
struct LogModule {
  // Each step that fails leaves log null, the one thing a caller has to check. The version read
  // from the ini file names the folder the DLL is loaded from.
  LogModule() {
    std::wstring exeDir = qx::GetExecutableDir();
    wchar_t version[100];
    GetPrivateProfileStringW(L"Common", L"Version", L"", version, 100, (exeDir + L"DedUdiderivo.ini").c_str());
    module = LoadLibraryExW((exeDir + version + L"\\zorlog.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return;
    auto get = reinterpret_cast<PFN_GetCppModuleInterface>(GetProcAddress(module, "GetCppModuleInterface"));
    free = reinterpret_cast<PFN_FreeCppModuleInterface>(GetProcAddress(module, "FreeCppModuleInterface"));
    void* p = nullptr;
    if (get) get(&p);
    log = static_cast<zorlog::ILogModule*>(p);
  }
  ~LogModule() {
    void* p = log;
    // The interface goes back before the library is unloaded, because the code behind it lives in
    // that library.
    if (free && p) free(&p);
    if (module) FreeLibrary(module);
  }
  HMODULE module = nullptr;
  PFN_FreeCppModuleInterface free = nullptr;
  zorlog::ILogModule* log = nullptr;
};

bool Write(zorlog::ILogChannel* ch, int level, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = ch->Write(level, format, ap);
  va_end(ap);
  return ok;
}

void BM_LogModule(benchmark::State& state) {
  LogModule m;
  if (!m.log) {
    state.SkipWithError("no log module");
    return;
  }
  const std::string dir = g_dir + "/module";
  m.log->SetLogDirectory(qx::WidePath(dir).c_str());
  zorlog::ILogChannel* ch = m.log->GetLogger(L"qxmsglog", 1);
  long long uuid = 7301234567890123LL;
  for (auto _ : state) {
    // The arguments pass through a va_list unchecked, so their types must match the format: a
    // 64-bit uuid for %I64d, an int for %d.
    if (!Write(ch, 1, L"CChatDlgMgr::OnRecvIMText uuid:%I64d, type:%d.", uuid++, 1)) {
      state.SkipWithError("write failed");
      // SkipWithError does not leave the loop by itself. The channel is still released below,
      // before m unloads the module.
      break;
    }
  }
  m.log->ReleaseLogger(ch);
  state.SetItemsProcessed(state.iterations());
}

void BM_Spdlog(benchmark::State& state) {
  // This registers the name globally and throws if it is taken. The library may call this function
  // several times while it settles the iteration count, hence the drop at the end.
  auto logger = spdlog::basic_logger_mt("qxmsglog", g_dir + "/spdlog/spdlog.log");
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] [%n] [%l] %v");
  // The default level, info, would discard the debug lines and time almost nothing.
  logger->set_level(spdlog::level::trace);
  long long uuid = 7301234567890123LL;
  for (auto _ : state) logger->debug("CChatDlgMgr::OnRecvIMText uuid:{}, type:{}.", uuid++, 1);
  logger->flush();
  spdlog::drop("qxmsglog");
  state.SetItemsProcessed(state.iterations());
}

// UseRealTime also appends "/real_time" to the reported name, which main's lookups rely on.
BENCHMARK(BM_LogModule)->UseRealTime();
BENCHMARK(BM_Spdlog)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_dir = TempDir("qx-log-bench");
  benchmark::Initialize(&argc, argv);
  TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Ns("BM_LogModule/real_time"), theirs = reporter.Ns("BM_Spdlog/real_time");
  if (ours > 0 && theirs > 0) {
    std::printf("\nratio = spdlog time / log module time (goal >= 1.0, bound 0.5)\n");
    // At 500 ns for the module and 400 ns for spdlog this prints 2000000 and 2500000 lines/s,
    // ratio 0.80, "bound held".
    std::printf("  chat-receive line: log module %.0f lines/s, spdlog %.0f lines/s, ratio %.2f  %s\n", 1e9 / ours,
                1e9 / theirs, theirs / ours, theirs / ours >= 1.0 ? "goal met" : theirs / ours >= 0.5 ? "bound held" : "BOUND NOT HELD");
  }
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
