/*
 * Exercises choosing a browser, locating its executable and handing a URL to it or to the shell. A
 * shared fixture holds two recorders that capture process starts and shell requests and supply the
 * answers the code under test receives. Tests first arrange registry values, files and settings,
 * then call the function and compare the returned command, the candidate list or the recorded
 * launches. Table-driven tests that change registry or settings per case run TearDown and SetUp
 * between cases, so one case cannot influence the next. The last tests replace service classes to
 * steer the same route through a prepared URL, a failing service and an unavailable one.
 */
#include "core/BrowserHelpers.h"

#include <functional>
#include <string>
#include <vector>

#include "core/tests/module_test_env.h"
#include "platform/services/comobject.h"
#include "platform/services/configdb.h"
#include "platform/win/registry.h"
#include "platform/win/shell.h"
#include "platform/zqcore/zqcore.h"

namespace {

using qxtest::fs::path;
using qxtest::W;

const wchar_t kUserChoice[] = L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
// Expected as the last candidate even when no such file exists. It is lower case and unquoted
// despite the space in "program files", so tests that start it also check that the path survives
// as one argument.
const wchar_t kIe[] = L"c:\\program files\\internet explorer\\iexplore.exe";

class BrowserTest : public qxtest::ModuleEnv {
 protected:
  void SetUp() override {
    ModuleEnv::SetUp();
    qx::ReloadRegistry();
    qx::zqcore::ResetForTesting();
    qx::services::SetConfigUser(L"");
    starts_.clear();
    shell_.clear();
    startAnswer_ = shellAnswer_ = true;
    // The recorder reads startAnswer_ at each call, so a test can change the outcome after SetUp.
    // It captures this, which is why TearDown has to remove it before the fixture is destroyed.
    qx::SetProcessStartRecorder([this](const std::wstring& cmd, const std::wstring& dir) {
      starts_.push_back({cmd, dir});
      return startAnswer_;
    });
    qx::SetShellExecuteRecorder([this](const qx::ShellExecuteRecord& r) {
      shell_.push_back(r);
      return shellAnswer_;
    });
  }
  void TearDown() override {
    qx::SetProcessStartRecorder(nullptr);
    qx::SetShellExecuteRecorder(nullptr);
    qx::zqcore::ResetForTesting();
    qx::ReloadRegistry();
    ModuleEnv::TearDown();
  }

  // Writes a REG_SZ value and creates the key if needed. A null name sets the key's default value,
  // which is where Windows keeps a verb's command line. A failing ASSERT leaves only this helper,
  // not the calling test.
  static void SetReg(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), qx::RegTextBytes(value)),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // Sets the major version in the registry. Vista is version 6, so 5 selects the older lookup.
  static void SetVersion(DWORD major) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, L"CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), sizeof major);
    RegCloseKey(k);
  }
  // A file at a layer path ("c:\..." lands under the machine root).
  static void MakeFile(const std::wstring& layerPath) { qxtest::WriteText(path(qx::NativePath(layerPath)), "exe"); }
  // Stores the setting through the same service chain as production code: core, configuration
  // database, user store, options. Each interface is released once here, and the value is
  // committed before OpenUrlInBrowser is called.
  void SetCurBrowser(const std::wstring& value) {
    IZqCore* core = nullptr;
    ASSERT_EQ(GetZqCore(&core), S_OK);
    IConfigDB* db = nullptr;
    ASSERT_EQ(core->GetInstance(CLSID_ConfigDB, L"", __uuidof(IConfigDB), reinterpret_cast<void**>(&db)), S_OK);
    core->Release();
    IConfigStore* store = nullptr;
    ASSERT_EQ(db->GetUserStore(&store), S_OK);
    IOptionStore* options = nullptr;
    ASSERT_EQ(store->GetSettings(&options), S_OK);
    ASSERT_EQ(options->SetString(L"curbrowser", value.c_str()), S_OK);
    ASSERT_EQ(options->Commit(L"curbrowser"), S_OK);
    options->Release();
    store->Release();
    db->Release();
  }
  // The default browser "FoxURL" whose open command names `exe`.
  static void UserChoiceFox(const std::wstring& exe) {
    SetReg(HKEY_CURRENT_USER, kUserChoice, L"ProgId", L"FoxURL");
    SetReg(HKEY_CLASSES_ROOT, L"FoxURL\\shell\\open\\command", nullptr, L"\"" + exe + L"\" -osint -url \"%1\"");
  }
  // Splits the recorded command line back into arguments, so tests check what the program would
  // receive rather than how it was quoted. It throws if there is no start number i, hence the size
  // assertions before most uses.
  std::vector<std::wstring> StartedArgs(size_t i) const { return qx::SplitCommandLine(starts_.at(i).first); }

  // Each entry is the command line followed by the working directory, in call order.
  std::vector<std::pair<std::wstring, std::wstring>> starts_;
  std::vector<qx::ShellExecuteRecord> shell_;
  bool startAnswer_ = true, shellAnswer_ = true;
};

// A candidate is listed even if its executable is gone, but the result must exist, with Internet
// Explorer as the unconditional fallback. For example, a registered fox.exe without a file gives
// the candidates fox and kIe, and the result kIe.
TEST_F(BrowserTest, DefaultBrowserFromTheUsersChoice) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::wstring result;
    std::vector<std::wstring> candidates;
  };
  // Lower case on purpose: the registry entries below use capitals such as C:\Apps\Fox, and the
  // lookup is expected to return the command lower-cased.
  const std::wstring fox = L"\"c:\\apps\\fox\\fox.exe\" -osint -url \"%1\"";
  const std::wstring run = L"c:\\apps\\fox\\fox.exe --run %1";
  std::vector<Case> cases = {
      {"nothing registered", [] {}, kIe, {kIe}},
      {"choice with an existing browser", [] { UserChoiceFox(L"C:\\Apps\\Fox\\fox.exe"); MakeFile(L"c:\\apps\\fox\\fox.exe"); },
       fox, {fox, kIe}},
      {"choice whose browser is gone", [] { UserChoiceFox(L"C:\\Apps\\Fox\\fox.exe"); }, kIe, {fox, kIe}},
      {"choice with its own default verb",
       [] {
         SetReg(HKEY_CURRENT_USER, kUserChoice, L"Progid", L"FoxURL");
         // The default value of the shell key names the verb to use, so run\command must win over
         // the open\command entry written next. "Run" also has to match the key "run" regardless
         // of case.
         SetReg(HKEY_CLASSES_ROOT, L"FoxURL\\shell", nullptr, L"Run");
         SetReg(HKEY_CLASSES_ROOT, L"FoxURL\\shell\\open\\command", nullptr, L"c:\\other.exe %1");
         SetReg(HKEY_CLASSES_ROOT, L"FoxURL\\shell\\run\\command", nullptr, L"C:\\Apps\\Fox\\Fox.EXE --run %1");
         MakeFile(L"c:\\apps\\fox\\fox.exe");
       },
       run, {run, kIe}},
      {"choice without a command", [] { SetReg(HKEY_CURRENT_USER, kUserChoice, L"Progid", L"Nothing"); }, kIe, {kIe}},
      {"the pre-Vista association is not read from Vista on",
       [] {
         SetReg(HKEY_CLASSES_ROOT, L"HTTP\\shell\\open\\command", nullptr, L"c:\\apps\\fox\\fox.exe %1");
         MakeFile(L"c:\\apps\\fox\\fox.exe");
       },
       kIe, {kIe}},
      {"an existing Internet Explorer stays", [] { MakeFile(kIe); }, kIe, {kIe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already called SetUp and will call TearDown at the end, so this order
    // keeps the calls paired while giving every case a fresh state.
    TearDown();
    SetUp();
    c.setup();
    // The stale entry proves that the function replaces the caller's list instead of appending to
    // it.
    std::vector<CString> candidates{L"stale"};
    CString result = GetDefaultBrowserCommand(candidates);
    EXPECT_EQ(result.str(), c.result);
    std::vector<std::wstring> got;
    for (const CString& s : candidates) got.push_back(s.str());
    EXPECT_EQ(got, c.candidates);
  }
}

// Every verb with a command becomes a candidate, and the default verb decides the result, then
// open, then the first candidate. The candidate order follows neither the default verb nor the
// order of creation: print written before open still yields open, print, kIe.
TEST_F(BrowserTest, DefaultBrowserBeforeVistaEnumeratesTheHttpVerbs) {
  struct Case {
    const char* what;
    const wchar_t* defaultVerb;  // null: none
    std::vector<std::pair<std::wstring, std::wstring>> verbs;
    std::wstring result;
    std::vector<std::wstring> candidates;
  };
  const std::wstring open = L"c:\\apps\\open.exe %1", print = L"c:\\apps\\print.exe /p %1";
  std::vector<Case> cases = {
      {"default verb named", L"PRINT", {{L"Open", L"C:\\Apps\\Open.exe %1"}, {L"print", L"C:\\Apps\\Print.exe /p %1"}},
       print, {open, print, kIe}},
      {"no default verb: open", nullptr, {{L"print", L"C:\\Apps\\Print.exe /p %1"}, {L"open", L"C:\\Apps\\Open.exe %1"}},
       open, {open, print, kIe}},
      {"default verb without a command: open", L"edit", {{L"edit", L""}, {L"open", L"C:\\Apps\\Open.exe %1"}}, open,
       {open, kIe}},
      {"only other verbs: the first candidate", L"edit", {{L"print", L"C:\\Apps\\Print.exe /p %1"}}, print, {print, kIe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    SetVersion(5);
    MakeFile(L"c:\\apps\\open.exe");
    MakeFile(L"c:\\apps\\print.exe");
    SetReg(HKEY_CLASSES_ROOT, L"HTTP\\shell", nullptr, c.defaultVerb ? c.defaultVerb : L"");
    for (const auto& [verb, command] : c.verbs)
      SetReg(HKEY_CLASSES_ROOT, L"HTTP\\shell\\" + verb + L"\\command", nullptr, command);
    // The user's choice belongs to later systems and is not read here.
    UserChoiceFox(L"c:\\apps\\open.exe");
    std::vector<CString> candidates;
    EXPECT_EQ(GetDefaultBrowserCommand(candidates).str(), c.result);
    std::vector<std::wstring> got;
    for (const CString& s : candidates) got.push_back(s.str());
    EXPECT_EQ(got, c.candidates);
  }
}

// An unquoted command is cut at an ".exe" that ends an existing file. In my.exe.tools\run.exe the
// first match names a folder, so the search goes on to the second. The path keeps its original
// case, and no match gives an empty string.
TEST_F(BrowserTest, FindsTheExecutableInACommandLine) {
  MakeFile(L"c:\\apps\\my.exe.tools\\run.exe");
  MakeFile(L"c:\\apps\\fox.exe");
  MakeFile(L"c:\\apps\\Big.EXE");
  struct Case {
    const wchar_t* command;
    const wchar_t* exe;
  } cases[] = {
      {L"\"c:\\apps\\fox.exe\" -url \"%1\"", L"c:\\apps\\fox.exe"},
      {L"c:\\apps\\Big.EXE %1", L"c:\\apps\\Big.EXE"},
      {L"c:\\apps\\my.exe.tools\\run.exe %1", L"c:\\apps\\my.exe.tools\\run.exe"},  // the first ".exe" is a folder
      {L"c:\\apps\\missing.exe %1", L""},
      {L"c:\\apps\\fox.ex", L""},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindBrowserExecutable(c.command).str(), c.exe) << qx::WideToUtf8Std(c.command);
}

TEST_F(BrowserTest, CurBrowserStartsWithTheUrlAsOneArgument) {
  MakeFile(L"d:\\browsers\\fox.exe");
  // The extra switch is expected to be dropped: the started command holds just the executable and
  // the URL.
  SetCurBrowser(L"\"d:\\browsers\\fox.exe\" --private-window");
  // Spaces, quotes and text that looks like a switch must stay inside the single URL argument.
  // Were the second URL split at its space, the browser would take --remote-debugging-port=9222 as
  // an option.
  const wchar_t* urls[] = {
      L"https://shop.example/a b?q=\"x\"&r=$(id)",
      L"http://a.example/ --remote-debugging-port=9222",
  };
  for (const wchar_t* url : urls) {
    starts_.clear();
    EXPECT_EQ(OpenUrlInBrowser(url), S_OK);
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(StartedArgs(0), (std::vector<std::wstring>{L"d:\\browsers\\fox.exe", url}));
    EXPECT_EQ(starts_[0].second, std::wstring(GetModuleDir(nullptr)));
    EXPECT_TRUE(shell_.empty());
  }
  // Without a scheme the address is normalised first.
  starts_.clear();
  OpenUrlInBrowser(L"www.shop.example/x");
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(StartedArgs(0).at(1), L"http://www.shop.example/x");
  // A browser that cannot be started: the shell opens the address instead.
  startAnswer_ = false;
  OpenUrlInBrowser(L"https://shop.example/");
  ASSERT_EQ(shell_.size(), 1u);
  EXPECT_EQ(shell_[0].file, L"https://shop.example/");
}

// A browser set in curbrowser is started directly, even Internet Explorer. When Internet Explorer
// is merely the default, the shell is asked first and the executable is started only if the shell
// refuses.
TEST_F(BrowserTest, WhoOpensTheUrl) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    bool shellAnswer;
    std::vector<std::wstring> started;  // empty: no browser started
    // Means that the shell was asked, not that it succeeded: the refusal case has both a shell
    // record and a started browser.
    bool shellOpened;
  };
  const std::wstring url = L"https://shop.example/item?id=7";
  std::vector<Case> cases = {
      {"curbrowser names a missing executable", [this] { SetCurBrowser(L"d:\\gone\\fox.exe"); }, true, {}, true},
      {"default browser from the registry",
       [] {
         UserChoiceFox(L"C:\\Apps\\Fox\\fox.exe");
         MakeFile(L"c:\\apps\\fox\\fox.exe");
       },
       true, {L"c:\\apps\\fox\\fox.exe", url}, false},
      {"Internet Explorer by default goes through the shell", [] { MakeFile(kIe); }, true, {}, true},
      {"the shell refuses: Internet Explorer is started", [] { MakeFile(kIe); }, false, {kIe, url}, true},
      {"no browser at all", [] {}, true, {}, true},
      {"Internet Explorer named by the user is started",
       [this] {
         MakeFile(kIe);
         SetCurBrowser(kIe);
       },
       true, {kIe, url}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // Has to follow SetUp, which resets the answer to true.
    shellAnswer_ = c.shellAnswer;
    c.setup();
    EXPECT_EQ(OpenUrlInBrowser(url.c_str()), S_OK);
    if (c.started.empty()) {
      EXPECT_TRUE(starts_.empty());
    } else {
      ASSERT_EQ(starts_.size(), 1u);
      EXPECT_EQ(StartedArgs(0), c.started);
    }
    EXPECT_EQ(!shell_.empty(), c.shellOpened);
    for (const auto& r : shell_) {
      EXPECT_EQ(r.operation, L"open");
      EXPECT_EQ(r.file, url);
      EXPECT_EQ(r.showCmd, SW_SHOW);
      EXPECT_EQ(r.argv, (std::vector<std::wstring>{L"xdg-open", url}));
    }
  }
}

TEST_F(BrowserTest, OnlyWebAndClientAddressesAreOpened) {
  MakeFile(L"d:\\browsers\\fox.exe");
  SetCurBrowser(L"d:\\browsers\\fox.exe");
  struct Case {
    const wchar_t* url;
    const wchar_t* opened;  // null: refused
  } cases[] = {
      {L"file:///etc/passwd", nullptr},
      {L"file:C:\\Windows\\System32\\calc.exe", nullptr},
      {L"javascript:alert(1)", L"http://javascript:alert(1)"},  // normalised into a web address
      {L"zorres:///WebUI/help.html", L"zorres:///WebUI/help.html"},
      {L"//cdn.example/x", L"http://cdn.example/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.url));
    starts_.clear();
    shell_.clear();
    EXPECT_EQ(OpenUrlInBrowser(c.url), S_OK);
    EXPECT_TRUE(shell_.empty());
    if (!c.opened) {
      EXPECT_TRUE(starts_.empty());
    } else {
      ASSERT_EQ(starts_.size(), 1u);
      EXPECT_EQ(StartedArgs(0).at(1), c.opened);
    }
  }
}

// Stands in for the browser service with a fixed outcome. On failure it returns before touching
// the result; on success it appends a marker and the flags it received, so ?a=1 with flags 0
// becomes ?a=1&sso=1&flags=0. The returned BSTR belongs to the caller.
class FakeBrowserService final : public qx::services::ComObject<IBrowserService> {
 public:
  explicit FakeBrowserService(HRESULT hr) : hr_(hr) {}
  HRESULT PrepareUrl(BSTR url, BSTR* result, LONG flags) override {
    if (FAILED(hr_)) return hr_;
    std::wstring prepared = std::wstring(url) + L"&sso=1&flags=" + std::to_wstring(flags);
    *result = SysAllocString(prepared.c_str());
    return S_OK;
  }

 private:
  HRESULT hr_;
};

TEST_F(BrowserTest, OpenUrlOpensWhatTheBrowserServicePrepared) {
  HRESULT answer = S_OK;
  // The factory captures answer by reference and reads it whenever it creates a fake.
  qx::zqcore::ScopedClassOverride fake(CLSID_BrowserService, [&](REFIID iid, void** ppv) {
    return qx::services::HandOut(new FakeBrowserService(answer), iid, ppv);
  });
  EXPECT_EQ(OpenUrl(L"https://shop.example/?a=1"), S_OK);
  ASSERT_EQ(shell_.size(), 1u);
  EXPECT_EQ(shell_[0].file, L"https://shop.example/?a=1&sso=1&flags=0");

  qx::zqcore::ResetForTesting();
  // A fake copies its outcome when constructed, so the new answer reaches only an object created
  // after this point. OpenUrl must then open nothing, not even the unprepared URL, yet still
  // return S_OK.
  answer = E_ACCESSDENIED;
  shell_.clear();
  EXPECT_EQ(OpenUrl(L"https://shop.example/"), S_OK);
  EXPECT_TRUE(shell_.empty());
  EXPECT_TRUE(starts_.empty());
}

// The registered browser exists and would otherwise be started directly, so the empty start list
// shows that the failed login service alone diverts the URL to the shell.
TEST_F(BrowserTest, WithoutTheLoginServiceTheShellOpens) {
  MakeFile(L"c:\\apps\\fox\\fox.exe");
  UserChoiceFox(L"c:\\apps\\fox\\fox.exe");
  qx::zqcore::ScopedClassOverride none(CLSID_LoginService, [](REFIID, void**) { return REGDB_E_CLASSNOTREG; });
  EXPECT_EQ(OpenUrlInBrowser(L"https://shop.example/"), S_OK);
  EXPECT_TRUE(starts_.empty());
  ASSERT_EQ(shell_.size(), 1u);
  EXPECT_EQ(shell_[0].file, L"https://shop.example/");
}

}  // namespace
