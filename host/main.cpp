// dedudiderivo: the host executable. Loads the application layer's library, takes the application
// object from its class factory and runs it on this (the GUI) thread. With --script or --console
// the driver's commands act on the headless UI while the client runs.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cwctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "idl/IApplication.h"
#include "platform/base/codepage.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/ui/driver.h"
#include "platform/ui/msgbox.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/zqcore.h"

namespace {

// Exit codes besides Run's own (0 for S_OK, 1 for any other result).
constexpr int kExitRunFailed = 1;
constexpr int kExitHostFailed = 2;
constexpr int kExitScriptFailed = 3;

const char* kUsage =
    "usage: dedudiderivo [--root DIR] [--script FILE] [--console] [--] [client arguments...]\n"
    "  --root DIR     the machine root (settings, data, registry); default $QX_ROOT or\n"
    "                 $XDG_DATA_HOME/qxapplication\n"
    "  --script FILE  driver commands, one a line, run as the client goes; the host then keeps\n"
    "                 running until the client quits\n"
    "  --console      driver commands typed on standard input (after the script, if any);\n"
    "                 'help' lists them, 'quit' asks the client to exit\n"
    "  --             ends the host options; everything else goes to the client's command line\n"
    "exit status: 0 when Run answers S_OK, 1 for any other answer, 2 when the host cannot start\n"
    "the client, 3 when a script line fails\n";

const auto g_start = std::chrono::steady_clock::now();

double ElapsedMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}

std::string Narrow(const std::wstring& w) { return qx::WideToUtf8Std(w); }

void Out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "dedudiderivo: %s\n", what.c_str());
  return kExitHostFailed;
}

std::string Hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
  return b;
}

std::string ExePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "dedudiderivo";
  buf[n] = 0;
  return buf;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

struct Line {
  std::wstring text;
  std::string origin;  // "FILE:N" or "console"
  bool endOfInput = false;
  bool fromScript = false;
};

// Runs driver lines one after the other on the GUI thread, each once the loop is idle, printing
// every step as it happens. A line that opens a modal dialog or a message box lets the following
// lines run inside that dialog's loop (and answer it).
class LineRunner : public std::enable_shared_from_this<LineRunner> {
 public:
  explicit LineRunner(bool console) : console_(console) {}

  // GUI thread.
  void Add(Line line) {
    if (failed_) return;
    pending_.push_back(std::move(line));
    if (!busy_) Next();
  }
  void Prompt() {
    if (console_ && !busy_ && pending_.empty() && !closed_) Out("qx> ");
  }
  bool Failed() const { return failed_; }

 private:
  void Next() {
    while (!pending_.empty()) {
      Line line = std::move(pending_.front());
      pending_.pop_front();
      if (line.endOfInput) {
        closed_ = true;
        Out("\n[" + Stamp() + "] end of input: asking the client to exit\n");
        driver_.Post(L"im.ui.reqexit", nullptr);
        continue;
      }
      std::wstring trimmed = Trim(line.text);
      if (trimmed.empty()) continue;
      if (trimmed[0] == L'#') {
        Out("[" + Stamp() + "] " + Narrow(trimmed) + "\n");
        continue;
      }
      if (!line.fromScript && HostCommand(trimmed)) continue;
      Out("[" + Stamp() + "] > " + Narrow(Shown(trimmed)) + "\n");
      busy_ = true;
      auto self = shared_from_this();
      std::string where = line.origin, shown = Narrow(Shown(trimmed));
      bool fromScript = line.fromScript;
      driver_.QueueScript({trimmed}, [self, where, shown, fromScript](const qx::ui::DriverResult& r) {
        self->Done(where, shown, fromScript, r);
      });
      return;
    }
    busy_ = false;
    Prompt();
  }

  // where: "FILE:N" or "console"; shown: the line as printed.
  void Done(const std::string& where, const std::string& shown, bool fromScript, const qx::ui::DriverResult& r) {
    if (!r.output.empty()) Out(Narrow(r.output));
    if (!r.ok) {
      std::wstring error = r.error;
      // Each line runs as a one-line script: its own line number says nothing.
      const std::wstring prefix = L"line 1: ";
      if (error.compare(0, prefix.size(), prefix) == 0) error = error.substr(prefix.size());
      std::fprintf(stderr, "dedudiderivo: %s: %s (line: %s)\n", where.c_str(), Narrow(error).c_str(), shown.c_str());
      std::fflush(stderr);
      if (fromScript) {
        // A failed script ends the run: the client's loop is told to quit.
        failed_ = true;
        pending_.clear();
        busy_ = false;
        Out("[" + Stamp() + "] script failed: ending the client\n");
        PostQuitMessage(0);
        return;
      }
    }
    busy_ = false;
    Next();
  }

  // The console's own commands; false for a driver line.
  bool HostCommand(const std::wstring& line) {
    std::wstring cmd = line.substr(0, line.find_first_of(L" \t"));
    for (auto& c : cmd) c = static_cast<wchar_t>(towlower(c));
    if (cmd == L"help") {
      Out(Narrow(qx::ui::Driver::Help()) +
          "Console: quit | exit  ask the client to exit (posts im.ui.reqexit)\n");
      return true;
    }
    if (cmd == L"quit" || cmd == L"exit") {
      Out("[" + Stamp() + "] asking the client to exit\n");
      driver_.Post(L"im.ui.reqexit", nullptr);
      return true;
    }
    return false;
  }

  // The line as printed: what is typed into a password field is not shown.
  std::wstring Shown(const std::wstring& line) const {
    std::wistringstream in(line);
    std::wstring cmd, id;
    in >> cmd >> id;
    for (auto& c : cmd) c = static_cast<wchar_t>(towlower(c));
    if (cmd != L"type" || id.empty()) return line;
    bool secret = false;
    if (IUIComponentPtr control = driver_.FindControl(id)) {
      BSTR kind = nullptr;
      control->GetKind(&kind);
      secret = kind && std::wstring(kind) == L"secureedit";
      SysFreeString(kind);
      IUIProperty* props = nullptr;
      if (!secret && SUCCEEDED(control->QueryInterface(__uuidof(IUIProperty), reinterpret_cast<void**>(&props))) &&
          props) {
        VARIANT v, i;
        VariantInit(&v);
        VariantInit(&i);
        if (SUCCEEDED(props->GetProperty(L"Password", &v)) && SUCCEEDED(VariantChangeType(&i, &v, 0, VT_I4)))
          secret = V_I4(&i) != 0;
        VariantClear(&v);
        VariantClear(&i);
        props->Release();
      }
    } else {
      std::wstring upper = id;
      for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
      secret = upper.find(L"PASSWORD") != std::wstring::npos;
    }
    return secret ? L"type " + id + L" ********" : line;
  }

  static std::wstring Trim(const std::wstring& s) {
    size_t b = s.find_first_not_of(L" \t\r\n");
    if (b == std::wstring::npos) return std::wstring();
    size_t e = s.find_last_not_of(L" \t\r\n");
    return s.substr(b, e - b + 1);
  }

  static std::string Stamp() {
    char b[32];
    std::snprintf(b, sizeof b, "%8.1f ms", ElapsedMs());
    return b;
  }

  qx::ui::Driver driver_;
  std::deque<Line> pending_;
  bool console_;
  bool busy_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

// Reads standard input on its own thread and hands each line to the GUI thread.
class ConsoleReader {
 public:
  explicit ConsoleReader(std::shared_ptr<LineRunner> runner) : runner_(std::move(runner)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~ConsoleReader() {
    stop_ = true;
    thread_.join();
  }
  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;

 private:
  void Loop() {
    std::string buffer;
    while (!stop_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int ready = poll(&p, 1, 100);
      if (ready <= 0) continue;
      char chunk[4096];
      ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) {
        if (!buffer.empty()) Hand(buffer, false);
        Hand("", true);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        Hand(buffer.substr(0, nl), false);
        buffer.erase(0, nl + 1);
      }
    }
  }
  void Hand(const std::string& text, bool end) {
    Line line{qx::Utf8ToWideStd(text), "console", end, false};
    auto runner = runner_;
    qx::gui::QueueTask([runner, line] { runner->Add(line); });
  }

  std::shared_ptr<LineRunner> runner_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string root, script;
  bool console = false;
  std::vector<std::string> clientArgs;
  bool hostOptions = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!hostOptions) {
      clientArgs.push_back(a);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--root" || a == "--script") {
      if (i + 1 >= argc) return Fail(a + " needs a value (try --help)");
      (a == "--root" ? root : script) = argv[++i];
    } else if (a == "--console") {
      console = true;
    } else if (a == "--") {
      hostOptions = false;
    } else {
      clientArgs.push_back(a);
    }
  }

  if (!root.empty()) {
    qx::SetMachineRoot(qx::Utf8ToWideStd(root));
    // A client started again by this one (after the data-folder choice) keeps the same machine.
    setenv("QX_ROOT", root.c_str(), 1);
  }

  // The client sees its own command line: the program and the arguments meant for it.
  std::string exe = ExePath();
  std::wstring commandLine = qx::QuoteCommandLineArg(qx::Utf8ToWideStd(exe));
  for (const std::string& a : clientArgs) commandLine += L" " + qx::QuoteCommandLineArg(qx::Utf8ToWideStd(a));
  qx::SetCommandLine(commandLine);

  std::vector<Line> scriptLines;
  if (!script.empty()) {
    std::ifstream in(script, std::ios::binary);
    if (!in) return Fail("cannot read the script '" + script + "'");
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
      scriptLines.push_back({qx::Utf8ToWideStd(text), script + ":" + std::to_string(n), false, true});
  }

  std::string lib = DirOf(exe) + "/libQXApplication.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return Fail(std::string("cannot load the application layer: ") + dlerror());
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(h, "DllGetClassObject"));
  if (!getClassObject) return Fail("the application layer " + lib + " exports no DllGetClassObject");

  // The layer's classes are reached through the core runtime like every other service.
  qx::zqcore::RegisterClassSource(getClassObject);

  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(CLSID_ZorQXApplication, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory)
    return Fail("the application layer has no class factory for ZorQXApplication (hr " + Hex(hr) + ")");
  IApplication* app = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&app));
  factory->Release();
  if (FAILED(hr) || !app) return Fail("the application object cannot be created (hr " + Hex(hr) + ")");

  std::shared_ptr<LineRunner> runner;
  std::unique_ptr<ConsoleReader> reader;
  if (!scriptLines.empty() || console) {
    // Message boxes and dialogs wait for the driver's answer instead of taking their default.
    qx::ui::SetInteractive(true);
    runner = std::make_shared<LineRunner>(console);
    auto lines = std::make_shared<std::vector<Line>>(std::move(scriptLines));
    qx::gui::QueueTask([runner, lines] {
      for (Line& l : *lines) runner->Add(std::move(l));
      runner->Prompt();
    });
    if (console) reader = std::make_unique<ConsoleReader>(runner);
  }

  hr = app->Run();
  app->Release();
  reader.reset();

  char summary[96];
  std::snprintf(summary, sizeof summary, "[%8.1f ms] Run returned %s\n", ElapsedMs(), Hex(hr).c_str());
  Out(summary);
  if (runner && runner->Failed()) return kExitScriptFailed;
  if (FAILED(hr)) {
    std::fprintf(stderr, "dedudiderivo: the client failed (Run answered %s)\n", Hex(hr).c_str());
    return kExitRunFailed;
  }
  return hr == S_OK ? 0 : kExitRunFailed;
}
