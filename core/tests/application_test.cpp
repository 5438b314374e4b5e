// The application object: the context mode from the site list, the data-directory check with its
// chooser and restart, the instance marker, the start-up failures, the order of start and
// teardown, usage tracking through the trace module, and the file chores of generation runs.
#include "core/ZorQXApplication.h"
#include "core/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Logging.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "core/ServiceHelpers.h"
#include "core/XParamHelpers.h"
#include "core/tests/module_test_env.h"
#include "platform/base/clock.h"
#include "platform/com/objectmap.h"
#include "platform/services/appevent.h"
#include "platform/services/configdb.h"
#include "platform/services/contextmode.h"
#include "platform/services/dirprovider.h"
#include "platform/services/extcmd.h"
#include "platform/services/uac.h"
#include "platform/services/uitext.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/win/winapi.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/contextmode.h"
#include "platform/win/tests/test_root.h"

namespace {

namespace fs = std::filesystem;
using qxtest::W;

std::string ReadBytes(const fs::path& p) { return qxtest::ReadAll(p.string()); }

void WriteBytes(const fs::path& p, const std::string& bytes) { qxtest::WriteText(p, bytes); }

// One process start as the recorder in AppTest::SetUp saw it: the full command line and the
// working directory. The tests read it to judge the restart after the chooser.
struct Start {
  std::wstring commandLine;
  std::wstring directory;
};

// An application object held by one reference.
class AppHolder {
 public:
  // CComObject::CreateInstance hands back an object whose reference count is still zero, so the
  // AddRef here takes the first reference and the Release in the destructor drops it. The check is
  // EXPECT and not ASSERT because ASSERT returns from the function, which a constructor does not
  // allow.
  AppHolder() {
    CComObject<CZorQXApplication>* p = nullptr;
    EXPECT_EQ(CComObject<CZorQXApplication>::CreateInstance(&p), S_OK);
    p->AddRef();
    app_ = p;
  }
  ~AppHolder() { app_->Release(); }
  // Copying is forbidden because a copy would share app_ without an AddRef, and the second
  // destructor would release a reference nobody took.
  AppHolder(const AppHolder&) = delete;
  AppHolder& operator=(const AppHolder&) = delete;
  CComObject<CZorQXApplication>* operator->() const { return app_; }
  CComObject<CZorQXApplication>* get() const { return app_; }

 private:
  CComObject<CZorQXApplication>* app_ = nullptr;
};

// Fixture for runs of the whole application object. Machine root, clock, command line, process
// start recorder, UI state and core registry belong to the process and not to the fixture, so
// SetUp puts them into a known state and TearDown must undo them for the next test.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir();
    machine_ = root_ / "machine";
    fs::create_directories(machine_);
    // The machine root moves into the temporary directory first, so that folders asked for later,
    // such as ConfigDir and GlobalDataDir, are looked up with the test's own root in place.
    qx::SetMachineRoot(W(machine_));
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::services::ResetContextModeForTesting();
    qx::services::ClearExternalCmdCalls();
    qx::services::ClearAppEventCalls();
    qx::services::ClearUacRecords();
    qx::SetCommandLine(L"dedudiderivo");
    // A start request is noted in starts_ and answered with true, so that a test can check the
    // restart without a second process. The lambda holds this, which is why TearDown must take the
    // recorder out before the fixture is destroyed.
    qx::SetProcessStartRecorder([this](const std::wstring& cmd, const std::wstring& dir) {
      starts_.push_back({cmd, dir});
      return true;
    });
    zorlog::ILogModule* log = GetLogModuleInterface();
    ASSERT_NE(log, nullptr) << "the log module of the version folder";
    log->SetLogDirectory(W(root_ / "log").c_str());
  }
  // The log module is pointed at another folder first, so that late lines do not land in the log
  // the test has examined. That folder also lies below root_ and goes with it at the end.
  void TearDown() override {
    if (zorlog::ILogModule* log = GetLogModuleInterface()) log->SetLogDirectory(W(root_ / "log-after").c_str());
    qx::SetProcessStartRecorder(nullptr);
    qx::SetCommandLine(L"");
    qx::services::ClearUiTextOverrides();
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The error code overload keeps a folder that cannot be removed from throwing out of TearDown;
    // such a failure is ignored and leaves the test result alone.
    fs::remove_all(root_, ec);
  }

  fs::path ConfigDir() const { return qx::services::ConfigDir(); }
  fs::path GlobalDataDir() const { return qx::services::GlobalDataDir(); }

  // As after an earlier start: a writable data folder has been chosen.
  void ChooseDataFolder() {
    // The directory is created before it is recorded, because InitInstance opens the chooser for a
    // folder it cannot write to. The trailing slash is part of the recorded path, and
    // WritableDataFolderNeedsNoChooser expects it back in the BackImage.Initialize call.
    fs::create_directories(root_ / "data");
    SetDataPath(W(root_ / "data") + L"/");
  }
  // The return type is void because ASSERT_EQ needs a plain return. A failure here ends this
  // helper and marks the test as failed, but the calling test carries on with its next line.
  static void SetDataPath(const std::wstring& path) {
    IDirProviderPtr provider = GetDirProvider();
    ASSERT_EQ(provider->SetDataPath(_bstr_t(path.c_str())), S_OK);
  }

  // Every log line written since SetUp.
  std::string Log() const {
    // Files are joined in the order the directory iterator yields them, which is unspecified.
    // Tests should therefore search for single texts and not rely on the order of lines from
    // different files. A folder that does not exist gives an empty string through the error code.
    std::string all;
    std::error_code ec;
    qxtest::FlushModuleFiles();  // the log module holds lines for up to a second
    for (const auto& e : fs::directory_iterator(root_ / "log", ec)) all += ReadBytes(e.path());
    return all;
  }

  // Run with the loop's quit already queued: the loop ends as soon as it starts.
  static HRESULT RunAndQuit(const AppHolder& app) {
    // The quit has to be queued before Run, since Run does not return while the loop is going. A
    // task queued after it would never get its turn.
    qx::gui::QueueTask([] { PostQuitMessage(0); });
    return app->Run();
  }

  // The whole recorded text must match, arguments and spaces included: "Init  0" has two spaces,
  // and "InitGlobalDB 3" does not match "InitGlobalDB 0". A hit proves that the call happened, but
  // not when or how often.
  static bool Called(const std::vector<std::wstring>& calls, const std::wstring& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  fs::path root_, machine_;
  std::vector<Start> starts_;
};

// ---- the object -----------------------------------------------------------------------------

TEST_F(AppTest, AnswersItsInterfacesPlainOrAggregated) {
  // The class factory is built straight from an object map entry, so the test needs no
  // registration and can go through the same factory for the plain and the aggregated object.
  const qx::com::ObjectMapEntry entry =
      qx::com::ObjectEntry<CZorQXApplication>(&CLSID_ZorQXApplication, L"CZorQXApplication");
  IClassFactory* factory = nullptr;
  ASSERT_EQ(qx::com::CreateClassFactory(entry, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

  IApplication* app = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&app)), S_OK);
  ISupportErrorInfo* errors = nullptr;
  ASSERT_EQ(app->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IApplication), S_OK);
  // Error info is supported for the one interface given to ISupportErrorInfoImpl, so another IID
  // gets S_FALSE, which is a success code and must be compared exactly.
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  void* none = nullptr;
  // The class derives from IDispatchImpl, but the COM map has no entry for IDispatch, and the map
  // decides what QueryInterface answers.
  EXPECT_EQ(app->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  // Starting at 7 makes the zero below meaningful: GetTypeInfoCount must have written it.
  UINT count = 7;
  EXPECT_EQ(app->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  errors->Release();
  app->Release();

  // Aggregated: the inner unknown answers the interface, whose IUnknown is the outer object's.
  struct Outer : IUnknown {
    // The outer object refuses every interface and just counts. It lives on the stack with a
    // starting count of 1, so Release must not delete it.
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
  } outer;
  IUnknown* inner = nullptr;
  // COM requires IID_IUnknown when an outer object is passed: the creator needs the inner object's
  // own unknown, which alone controls its lifetime.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  ASSERT_EQ(inner->QueryInterface(IID_IApplication, reinterpret_cast<void**>(&app)), S_OK);
  // The count goes from 1 to 2 because an interface of an aggregated object passes AddRef on to
  // the outer unknown. The Release of app takes it back to 1, while the Release of inner ends the
  // inner object itself.
  EXPECT_EQ(outer.refs, 2u) << "the interface's reference is the outer object's";
  app->Release();
  inner->Release();
  factory->Release();
}

// ---- context mode ---------------------------------------------------------------------------

const char kCompatible[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<staticconfig><version_context dodavero=\"normal\" default=\"normal\" default_site=\"dodavero\">"
    "<compatible><normal/><zortalk/></compatible></version_context></staticconfig>\r\n";

// One row of the context mode table: the two input files, the answer, and the state of the disk
// afterwards. Null in siteAfter means that the attributes are not read back, either because there
// is no file or because it cannot be parsed.
struct ModeCase {
  const char* name;
  const char* sites;         // null: no site list
  const char* staticConfig;  // null: no static configuration
  const wchar_t* mode;       // what GetContextMode answers
  const wchar_t* siteAfter;  // the site list's attributes afterwards (null: no file)
  const wchar_t* modeAfter;
  // Checked only when true. A false value does not claim that the file changed; the row without a
  // site list has false because there is no file to read.
  bool unchanged;            // the site list byte for byte as it was
  // True in the two rows where the site changes, from "oldsite" to the default site "dezodire"; a
  // change of mode alone leaves both daily update files in place.
  bool dailyCacheDeleted;
};

// Take the second row: "legacy" is not among the children of "compatible", so the attribute named
// after the site, dodavero="normal", supplies the mode. In the third row "oldsite" has no such
// attribute, so default and default_site replace mode and site. Without a mode in the site list,
// the site "dezodire" starts from "zortalk" and another site from "normal"; that mode then goes
// through the same compatibility check, which a missing "compatible" element passes.
const ModeCase kModeCases[] = {
    {"compatible mode stays", "<loginsites site=\"dodavero\" context_mode=\"zortalk\"/>", kCompatible, L"zortalk",
     L"dodavero", L"zortalk", true, false},
    {"incompatible mode takes the site's own",
     "<loginsites site=\"dodavero\" context_mode=\"legacy\"/>", kCompatible, L"normal", L"dodavero", L"normal",
     false, false},
    {"no site attribute: default and default site",
     "<loginsites site=\"oldsite\" context_mode=\"legacy\"/>",
     "<staticconfig><version_context dodavero=\"normal\" default=\"zortalk\" default_site=\"dezodire\">"
     "<compatible><normal/></compatible></version_context></staticconfig>",
     L"zortalk", L"dezodire", L"zortalk", false, true},
    {"default site without default keeps the mode",
     "<loginsites site=\"oldsite\" context_mode=\"legacy\"/>",
     "<staticconfig><version_context default_site=\"dezodire\"><compatible><normal/></compatible>"
     "</version_context></staticconfig>",
     L"legacy", L"dezodire", L"legacy", false, true},
    {"default without default site keeps the site",
     "<loginsites site=\"oldsite\" context_mode=\"legacy\"/>",
     "<staticconfig><version_context default=\"normal\"><compatible><normal/></compatible>"
     "</version_context></staticconfig>",
     L"normal", L"oldsite", L"normal", false, false},
    {"no mode anywhere, site dezodire", "<loginsites site=\"dezodire\"/>", "<staticconfig/>", L"zortalk",
     L"dezodire", L"zortalk", false, false},
    {"no mode anywhere, another site", "<loginsites site=\"dodavero\"/>", nullptr, L"normal", L"dodavero",
     L"normal", false, false},
    {"no mode and no compatible list", "<loginsites site=\"dezodire\"/>",
     "<staticconfig><version_context dezodire=\"normal\"/></staticconfig>", L"zortalk", L"dezodire", L"zortalk",
     false, false},
    {"no mode, incompatible, the site's own mode", "<loginsites site=\"dezodire\"/>",
     "<staticconfig><version_context dezodire=\"normal\"><compatible><zortalk/></compatible>"
     "</version_context></staticconfig>",
     L"normal", L"dezodire", L"normal", false, false},
    {"mode names are compared with case", "<loginsites site=\"dodavero\" context_mode=\"Normal\"/>", kCompatible,
     L"normal", L"dodavero", L"normal", false, false},
    {"no site list", nullptr, kCompatible, L"", nullptr, nullptr, false, false},
    {"unreadable site list", "<loginsites site=", kCompatible, L"", nullptr, nullptr, true, false},
};

// The host installs this codec into the login service: the stored form must be the layer's own,
// and a secret with bytes past the ASCII range and up to its first zero byte must come back.
TEST_F(AppTest, TheStoredSecretCodecGivesTheLayersStoredFormAndReadsItBack) {
  const qx::com::ObjectMapEntry entry =
      qx::com::ObjectEntry<CZorQXApplication>(&CLSID_ZorQXApplication, L"CZorQXApplication");
  IClassFactory* factory = nullptr;
  ASSERT_EQ(qx::com::CreateClassFactory(entry, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IApplication* app = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&app)), S_OK);
  factory->Release();
  IStoredSecretCodec* codec = nullptr;
  ASSERT_EQ(app->QueryInterface(IID_IStoredSecretCodec, reinterpret_cast<void**>(&codec)), S_OK);

  // The plain bytes that go in and the bytes that must come back. They differ in the row with an
  // embedded zero: five bytes go in and "ab" returns.
  struct Case {
    std::string plain;
    std::string expectBack;
  };
  const Case cases[] = {
      {"secret", "secret"},
      {"\xc3\xdc\xc2\xeb" "12", "\xc3\xdc\xc2\xeb" "12"},  // GBK bytes
      {std::string("ab\0cd", 5), "ab"},          // the secret ends at its first zero byte
      {"", ""},
  };
  for (const Case& c : cases) {
    // The BSTR carries raw bytes here, not wide characters. SysAllocStringByteLen takes an
    // explicit length, so the zero byte inside "ab\0cd" reaches the codec and the cut is made
    // there, not in the test.
    BSTR plain = SysAllocStringByteLen(c.plain.data(), static_cast<UINT>(c.plain.size()));
    BSTR stored = nullptr;
    ASSERT_EQ(codec->EncodeSecret(plain, &stored), S_OK);
    // Unlike the plain secret, the stored form is ordinary wide text. It is converted to UTF-8 to
    // be compared with what EncryptStoredString gives for the same bytes.
    const std::string form = qx::WideToMultiByte(CP_UTF8, std::wstring(stored));
    EXPECT_EQ(form, EncryptStoredString(c.plain)) << c.expectBack;
    // The prefix is not checked for the empty secret; that row relies on the comparison with
    // EncryptStoredString and on the way back.
    if (!c.expectBack.empty()) {
      EXPECT_EQ(form.rfind("DES_1_", 0), 0u) << form;
    }
    BSTR back = nullptr;
    ASSERT_EQ(codec->DecodeSecret(stored, &back), S_OK);
    // The length comes from SysStringByteLen, because the decoded BSTR again holds bytes and may
    // have an odd number of them, which a count in wide characters could not express.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), SysStringByteLen(back)), c.expectBack);
    SysFreeString(back);
    SysFreeString(stored);
    SysFreeString(plain);
  }
  BSTR back = nullptr;
  // The text has the right prefix but nothing decodable behind it. DecodeSecret still answers S_OK
  // with an empty secret, so a caller must look at the length and not at the result code.
  ASSERT_EQ(codec->DecodeSecret(_bstr_t(L"DES_1_short"), &back), S_OK);
  EXPECT_EQ(SysStringByteLen(back), 0u) << "an unreadable stored form gives no secret";
  SysFreeString(back);
  EXPECT_EQ(codec->EncodeSecret(nullptr, nullptr), E_POINTER);
  codec->Release();
  app->Release();
}

TEST_F(AppTest, ContextModeFollowsSiteListAndStaticConfiguration) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.name);
    fs::path dir = ConfigDir();
    fs::path sites = dir / "LoginSites.xml";
    // The rows share one configuration directory, so both files of the previous row must go first.
    // Otherwise a row with a null input would read its predecessor's file.
    fs::remove(sites);
    fs::remove(dir / "staticconfig.xml");
    std::string before;
    if (c.sites) {
      // The text is kept with its declaration and line ends, because an unchanged row compares the
      // file byte for byte; a rewrite with equal content but another layout would fail.
      before = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n") + c.sites + "\r\n";
      WriteBytes(sites, before);
    }
    if (c.staticConfig) WriteBytes(dir / "staticconfig.xml", c.staticConfig);
    fs::path global = GlobalDataDir();
    // Both cache files are written again in each round, since an earlier row may have had them
    // deleted. Their absence afterwards can then be put down to this row.
    WriteBytes(global / "dailyupdate_g.xml", "<g/>");
    WriteBytes(global / "dailyupdate_u.xml", "<u/>");

    AppHolder app;
    // The variable starts with a wrong value, so the rows expecting an empty mode prove that
    // GetContextMode clears it and does not merely leave it untouched.
    CString mode = L"stale";
    app->GetContextMode(mode);
    EXPECT_EQ(mode.str(), c.mode);

    if (!c.siteAfter) {
      // Without a usable site list the file's existence must not change: a missing list is not
      // created, and an unreadable one is not removed.
      EXPECT_EQ(fs::exists(sites), c.sites != nullptr);
    } else {
      IXmlDocumentPtr doc = CreateXmlDocument();
      IXmlElementPtr rootElement;
      ASSERT_EQ(doc->Load(W(sites).c_str(), -1, &rootElement), S_OK);
      BSTR site = nullptr, context = nullptr;
      EXPECT_TRUE(rootElement->GetAttribute(L"site", &site));
      EXPECT_TRUE(rootElement->GetAttribute(L"context_mode", &context));
      EXPECT_EQ(std::wstring(site ? site : L""), c.siteAfter);
      EXPECT_EQ(std::wstring(context ? context : L""), c.modeAfter);
      SysFreeString(site);
      SysFreeString(context);
    }
    if (c.unchanged) {
      EXPECT_EQ(ReadBytes(sites), before);
    }
    EXPECT_EQ(!fs::exists(global / "dailyupdate_g.xml"), c.dailyCacheDeleted);
    EXPECT_EQ(!fs::exists(global / "dailyupdate_u.xml"), c.dailyCacheDeleted);
  }
}

TEST_F(AppTest, RunHandsTheComputedModeToTheContextModeAndTheSkins) {
  struct Case {
    const char* sites;
    const wchar_t* mode;
    // The skin mode can differ from the context mode: "zortalk" goes to the context mode as it is,
    // while the skins are set to "normal". With "business" both get the same word.
    const wchar_t* skinMode;
  } cases[] = {
      {"<loginsites site=\"dezodire\" context_mode=\"zortalk\"/>", L"zortalk", L"SetSkinMode normal"},
      {"<loginsites site=\"dodavero\" context_mode=\"business\"/>", L"business", L"SetSkinMode business"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sites);
    // Both call records are cleared in each round, so that calls[0] and the skin mode found below
    // belong to this row and not to the one before.
    qx::services::ResetContextModeForTesting();
    qx::ui::ClearUICoreCalls();
    WriteBytes(ConfigDir() / "LoginSites.xml", c.sites);
    WriteBytes(ConfigDir() / "staticconfig.xml",
               "<staticconfig><version_context default=\"normal\"><compatible><zortalk/><business/></compatible>"
               "</version_context></staticconfig>");
    // No data folder has been chosen, so InitInstance would open the chooser and wait. The
    // scripted cancel answers it; the context mode and skin calls examined here still take place
    // in such a run.
    qx::ui::ScriptDialogAnswer(L"ID_CHECK_DLG", IDCANCEL);
    AppHolder app;
    EXPECT_EQ(RunAndQuit(app), S_OK);
    auto calls = qx::services::GetContextModeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].op, "Init");
    EXPECT_EQ(calls[0].args, std::vector<std::wstring>{c.mode});
    EXPECT_TRUE(Called(qx::ui::UICoreCalls(), c.skinMode));
  }
  EXPECT_EQ(Log().find("spContextMode->Init failed"), std::string::npos);
}

TEST_F(AppTest, WithoutSiteListTheEmptyModeIsLoggedAndTheStartGoesOn) {
  fs::remove(ConfigDir() / "LoginSites.xml");
  qx::ui::ScriptDialogAnswer(L"ID_CHECK_DLG", IDCANCEL);
  AppHolder app;
  EXPECT_EQ(RunAndQuit(app), S_OK);
  auto calls = qx::services::GetContextModeCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].op, "Init");
  EXPECT_EQ(calls[0].args, std::vector<std::wstring>{L""});
  // 80070057 is E_INVALIDARG, the answer to the empty mode. Run logs the failure and does not
  // return it, as the S_OK above shows.
  EXPECT_NE(Log().find(" spContextMode->Init failed: 80070057"), std::string::npos) << Log();
  EXPECT_TRUE(Called(qx::ui::UICoreCalls(), L"RunMessageLoop")) << "the start went on";
}

// ---- data directory -------------------------------------------------------------------------

TEST_F(AppTest, ChooserOkRecordsTheFolderAndStartsTheExecutableAgain) {
  fs::create_directories(root_ / "chosen");
  std::wstring typed = W(root_ / "chosen");
  // The task runs while the chooser is open, inside Run, and plays the user. No quit is queued in
  // this test: the quit posted after the chooser has to end the loop, or Run would not return.
  qx::gui::QueueTask([typed] {
    qx::ui::Driver d;
    EXPECT_TRUE(d.FindWindow(L"ID_CHECK_DLG")) << "the chooser is open";
    EXPECT_TRUE(d.Type(L"ID_CHECK_DLG/ID_DATA_PATH_EDIT", typed));
    EXPECT_TRUE(d.Click(L"ID_CHECK_DLG/ID_OK_BUTTON"));
  });
  AppHolder app;
  EXPECT_EQ(app->Run(), S_OK);

  ASSERT_EQ(starts_.size(), 1u);
  std::wstring exeDir = GetModuleDir(nullptr).str();
  // The quotes keep a path with spaces in one piece. The directory and the file name are joined
  // without a separator, so GetModuleDir has to return a path that ends with one.
  EXPECT_EQ(starts_[0].commandLine, L"\"" + exeDir + L"DedUdiderivo.exe\"");
  EXPECT_EQ(starts_[0].directory, exeDir);
  IDirProviderPtr provider = GetDirProvider();
  VARIANT_BOOL has = VARIANT_FALSE;
  ASSERT_EQ(provider->HasDataPath(&has), S_OK);
  EXPECT_EQ(has, VARIANT_TRUE) << "the folder was recorded before the restart";
  EXPECT_NE(Log().find("CZorQXApplication::InitInstance user checked"), std::string::npos);
  EXPECT_EQ(app->GetUIFrameMgr(), nullptr) << "this run ends without starting the UI";
  auto calls = qx::ui::UICoreCalls();
  EXPECT_TRUE(Called(calls, L"RunMessageLoop"));
  EXPECT_TRUE(Called(calls, L"Uninit"));
}

TEST_F(AppTest, ChooserCancelEndsTheRunWithTheLayerShutdownResult) {
  // A failure code used nowhere else in the test, so that finding it in Run's result shows that
  // the layer's Shutdown result was passed on after a cancelled chooser.
  const HRESULT kShutdown = static_cast<HRESULT>(0x80041234);
  qx::ui::SetLayerProxyResults(S_OK, kShutdown, S_OK);
  qx::ui::ScriptDialogAnswer(L"ID_CHECK_DLG", IDCANCEL);
  AppHolder app;
  EXPECT_EQ(app->Run(), kShutdown) << "the quit message ends the loop at once";
  EXPECT_TRUE(starts_.empty());
  EXPECT_NE(Log().find("CZorQXApplication::InitInstance need user check"), std::string::npos);
  EXPECT_NE(Log().find("CZorQXApplication::InitInstance user canceled"), std::string::npos);
  EXPECT_TRUE(qx::ui::MessageBoxRecords().empty()) << "no folder configured: no warning";
  auto proxy = qx::ui::LayerProxyCalls();
  EXPECT_TRUE(Called(proxy, L"Startup"));
  EXPECT_TRUE(Called(proxy, L"Shutdown"));
}

TEST_F(AppTest, UnwritableDataFolderWarnsBeforeTheChooser) {
  qx::services::SetUiTextOverride(L"", L"profiles_invalid", std::wstring(L"Cannot write"));
  qx::services::SetUiTextOverride(L"", L"datapathmgr.title", std::wstring(L"Data folder"));
  // A folder below a plain file cannot hold files, whoever asks.
  WriteBytes(root_ / "plainfile", "x");
  SetDataPath(W(root_ / "plainfile" / "data") + L"/");
  bool chooserSeen = false;
  // The value 99 cannot be mistaken for a real count: if the task did not run, the comparison with
  // 1 would fail. The count is taken while the chooser is open, which proves that the warning came
  // first.
  size_t boxesBeforeChooser = 99;
  qx::gui::QueueTask([&] {
    qx::ui::Driver d;
    chooserSeen = static_cast<bool>(d.FindWindow(L"ID_CHECK_DLG"));
    boxesBeforeChooser = qx::ui::MessageBoxRecords().size();
    d.Click(L"ID_CHECK_DLG/ID_CANCEL_BUTTON");
  });
  AppHolder app;
  EXPECT_EQ(app->Run(), S_OK);
  EXPECT_TRUE(chooserSeen);
  EXPECT_EQ(boxesBeforeChooser, 1u);
  auto boxes = qx::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Cannot write");
  EXPECT_EQ(boxes[0].caption, L"Data folder");
  // 0x30 is MB_ICONWARNING with the plain OK button. The box has no owner window.
  EXPECT_EQ(boxes[0].flags, 0x30u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_TRUE(starts_.empty());
}

TEST_F(AppTest, WritableDataFolderNeedsNoChooser) {
  ChooseDataFolder();
  AppHolder app;
  EXPECT_EQ(RunAndQuit(app), S_OK);
  EXPECT_EQ(Log().find("need user check"), std::string::npos);
  auto calls = qx::ui::UICoreCalls();
  // The file name is appended directly, so the configuration directory's text must end with a
  // separator. Both calls are recorded in a run that passes the data directory check.
  EXPECT_TRUE(Called(calls, L"SetGlobalExcludeFilterFile " + W(ConfigDir()) + L"excludeskinproperty.xml"));
  EXPECT_TRUE(Called(calls, L"BackImage.Initialize " + W(root_ / "data") + L"/"));
}

TEST_F(AppTest, InitInstanceRepairsTheGlobalSettingsDatabase) {
  struct Case {
    const char* what;
    bool dataFolder;
    bool repaired;
  } cases[] = {
      {"the chooser ends the start before the repair", false, false},
      {"a writable data folder: the start goes on to the repair", true, true},
  };
  // The order of the rows matters: the loop does not take back the data folder chosen in the
  // second one, so with the rows swapped the chooser would not open in the cancelled case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::services::ClearRepairDbCalls();
    qx::ui::testing::ResetUIForTesting();
    if (c.dataFolder) ChooseDataFolder();
    else qx::ui::ScriptDialogAnswer(L"ID_CHECK_DLG", IDCANCEL);
    AppHolder app;
    EXPECT_EQ(RunAndQuit(app), S_OK);
    auto calls = qx::services::GetRepairDbCalls();
    ASSERT_EQ(calls.size(), c.repaired ? 1u : 0u);
    if (c.repaired) {
      ASSERT_EQ(calls[0].args.size(), 1u);
      // The recorded argument is turned into a native path before the comparison, so that a
      // different spelling of the separators does not count as a different file.
      EXPECT_EQ(fs::path(qx::NativePath(calls[0].args[0])), GlobalDataDir() / "gconf2.db");
    }
  }
}

// ---- command line ---------------------------------------------------------------------------

TEST_F(AppTest, OnlyACommandLineWithTheInstanceMarkerIsDispatched) {
  const std::wstring marker = ZOR_INSTANCE_MARKER;
  // The marker decides whether anything is dispatched, and it is matched with case, as the
  // lower-case row shows. What gets dispatched is the whole line without blanks at its ends, so a
  // quoted program path before the marker stays in it.
  struct Case {
    std::wstring commandLine;
    std::wstring dispatched;  // empty: nothing dispatched
  } cases[] = {
      {L"dedudiderivo", L""},
      {L"dedudiderivo /run:auto", L""},
      {L"   \t" + marker + L" zorim://open  ", marker + L" zorim://open"},
      {L"\"/opt/x/dedudiderivo\" " + marker, L"\"/opt/x/dedudiderivo\" " + marker},
      {L"dedudiderivo zorquexo{416219fa-7221-43cf-a056-359ca4bc9fea}", L""},
      {L"   ", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.commandLine));
    qx::services::ClearExternalCmdCalls();
    qx::SetCommandLine(c.commandLine);
    qx::ui::ScriptDialogAnswer(L"ID_CHECK_DLG", IDCANCEL);
    AppHolder app;
    EXPECT_EQ(RunAndQuit(app), S_OK);
    auto calls = qx::services::GetExternalCmdCalls();
    if (c.dispatched.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].op, "DispatchCommandLine");
      EXPECT_EQ(calls[0].args, std::vector<std::wstring>{c.dispatched});
    }
  }
}

// ---- start-up failures and the order of start and teardown ----------------------------------

TEST_F(AppTest, StartUpFailuresEndRunBeforeTheLoop) {
  struct Case {
    const char* name;
    HRESULT startup;
    HRESULT coreInit;
    // False when the layer proxy already failed, because the UI core is then not touched. The
    // recorded "Init  0" shows the attempt even if Init itself fails.
    bool core;  // the core's Init reached
    HRESULT expected;
  } cases[] = {
      {"layer proxy start fails", E_ACCESSDENIED, S_OK, false, E_ACCESSDENIED},
      {"UI core init fails", S_OK, E_OUTOFMEMORY, true, E_OUTOFMEMORY},
      // Another success code keeps no core, and nothing could end the loop: a failed start.
      {"UI core init answers S_FALSE", S_OK, S_FALSE, true, E_UNEXPECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::ui::ClearUICoreCalls();
    qx::ui::ClearLayerProxyCalls();
    qx::ui::SetLayerProxyResults(c.startup, S_OK, S_OK);
    qx::ui::SetUICoreInitResult(c.coreInit);
    AppHolder app;
    // No quit is queued for these rows. Run must return by itself before the loop, with the
    // failing step's code, except that S_FALSE becomes E_UNEXPECTED.
    EXPECT_EQ(app->Run(), c.expected);
    auto calls = qx::ui::UICoreCalls();
    EXPECT_EQ(Called(calls, L"Init  0"), c.core);
    EXPECT_FALSE(Called(calls, L"RunMessageLoop"));
    EXPECT_FALSE(Called(calls, L"AddMultiSkins " + GetVersionDir().str() + L"uiresources")) << "no InitInstance";
    // Shutdown is absent even in the rows where Startup succeeded and the UI core failed
    // afterwards, so a failed start does not go through the normal teardown.
    EXPECT_FALSE(Called(qx::ui::LayerProxyCalls(), L"Shutdown"));
    EXPECT_TRUE(qx::services::GetAppEventCalls().empty());
  }
  qx::ui::SetUICoreInitResult(S_OK);
}

TEST_F(AppTest, NullInstanceHandleIsRefused) {
  AppHolder app;
  // The null handle is refused before the UI core is called at all, which the empty call list
  // confirms.
  EXPECT_EQ(app->StartUiControlsAndInitInstance(nullptr, L"start"), E_FAIL);
  EXPECT_TRUE(qx::ui::UICoreCalls().empty());
}

// The UI layer proxy seen from the outside: what had happened when Startup and Shutdown came.
class ProxyWatch : public IUILayerProxy {
 public:
  explicit ProxyWatch(IUILayerProxy* real) : real_(real) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IUILayerProxy) return E_NOINTERFACE;
    *ppv = static_cast<IUILayerProxy*>(this);
    AddRef();
    return S_OK;
  }
  // Fixed counts, because the watch lives on the stack of the test and must not be deleted by a
  // Release. Whoever holds a pointer to it has to let go before the test function ends.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // The hook runs before the call is forwarded, so it sees the state just before the real Startup;
  // Shutdown works the same way.
  HRESULT Startup() override {
    if (onStartup) onStartup();
    return real_->Startup();
  }
  HRESULT Shutdown() override {
    if (onShutdown) onShutdown();
    return real_->Shutdown();
  }
  HRESULT RegisterUIAdapter(IUIAdapter* adapter, BSTR* name) override { return real_->RegisterUIAdapter(adapter, name); }
  HRESULT UnregisterUIAdapter(BSTR name) override { return real_->UnregisterUIAdapter(name); }
  HRESULT ResetAdapter(IUIAdapter* adapter, LONG flags) override { return real_->ResetAdapter(adapter, flags); }

  std::function<void()> onStartup, onShutdown;

 private:
  IUILayerProxyPtr real_;
};

TEST_F(AppTest, StartsAndTearsDownInOrder) {
  IZqCore* core = nullptr;
  ASSERT_EQ(GetZqCore(&core), S_OK);
  IUILayerProxyPtr real;
  // The real proxy has to be created before the override is installed. Afterwards a request for
  // this class would return the watch, which would then forward to itself.
  ASSERT_EQ(core->CreateInstance(qx::ui::CLSID_UILayerProxy(), nullptr, IID_IUILayerProxy, reinterpret_cast<void**>(&real)),
            S_OK);
  core->Release();
  ProxyWatch watch(real);
  qx::zqcore::ScopedClassOverride override(qx::ui::CLSID_UILayerProxy(),
                                           [&](REFIID iid, void** ppv) { return watch.QueryInterface(iid, ppv); });
  qx::ui::ScriptDialogAnswer(L"ID_CHECK_DLG", IDCANCEL);
  AppHolder app;

  // An ASSERT inside this lambda leaves just the lambda. Run then continues, and the test is still
  // marked as failed.
  watch.onStartup = [] {
    auto mode = qx::services::GetContextModeCalls();
    EXPECT_FALSE(mode.empty()) << "the context mode comes first";
    auto uac = qx::services::GetUacRecords();
    ASSERT_GE(uac.size(), 2u);
    EXPECT_EQ(uac[0].op, "Init");
    EXPECT_EQ(uac[0].name, L"https://pellum.dodavero.example/track");
    EXPECT_EQ(uac[1].op, "Start");
    EXPECT_TRUE(qx::ui::UICoreCalls().empty()) << "the UI core after the layer";
  };
  watch.onShutdown = [&] {
    auto events = qx::services::GetAppEventCalls();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers, (std::vector<LONG>{1, 0}));
    auto uac = qx::services::GetUacRecords();
    ASSERT_GE(uac.size(), 2u);
    // The last two records mirror the start: Init and Start came first, Uninit and Stop come last.
    // Both must be there before the layer is shut down.
    EXPECT_EQ(uac[uac.size() - 2].op, "Uninit");
    EXPECT_EQ(uac.back().op, "Stop");
    auto calls = qx::ui::UICoreCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), L"Uninit") << "the module is shut down before the layer";
    EXPECT_EQ(app->GetUIFrameMgr(), nullptr);
  };
  EXPECT_EQ(RunAndQuit(app), S_OK);

  auto calls = qx::ui::UICoreCalls();
  // Gives the position of the first matching call, or the size of the list when there is none.
  // That is why the loop below first checks that the position is smaller than the size.
  auto at = [&](const std::wstring& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  const std::wstring skins = GetVersionDir().str() + L"uiresources";
  // Neighbours are compared by position, so other calls may lie between them. The skin steps are
  // expected although the chooser is cancelled in this run.
  std::vector<std::wstring> order = {L"Init  0",
                                     L"SetSkinMode normal",
                                     L"AddMultiSkins " + skins,
                                     L"InitGlobalDB 0",
                                     L"ProcessComponentDefaultProperties 0",
                                     L"LoadSysComponents 0",
                                     L"LoadDefaultStyle 0",
                                     L"RunMessageLoop",
                                     L"Uninit"};
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_LT(at(order[i]), static_cast<long>(calls.size())) << qx::WideToUtf8Std(order[i]);
    if (i) {
      EXPECT_LT(at(order[i - 1]), at(order[i])) << qx::WideToUtf8Std(order[i]);
    }
  }
  // The table holds the watch: drop it before the watch goes.
  qx::zqcore::ResetForTesting();
}

TEST_F(AppTest, SkinIdComesFromTheMachineSettings) {
  IOptionStorePtr settings = GetGlobalSettings();
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->SetInt(L"im.ui.main.skin_id", 3), S_OK);
  // The value is committed before the application starts. Without the setting, the same calls
  // carry 0, as in StartsAndTearsDownInOrder, so the 3 must come from here.
  ASSERT_EQ(settings->Commit(L"*"), S_OK);
  qx::ui::ScriptDialogAnswer(L"ID_CHECK_DLG", IDCANCEL);
  AppHolder app;
  EXPECT_EQ(RunAndQuit(app), S_OK);
  auto calls = qx::ui::UICoreCalls();
  EXPECT_TRUE(Called(calls, L"InitGlobalDB 3"));
  EXPECT_TRUE(Called(calls, L"LoadDefaultStyle 3"));
}

// ---- usage tracking through the trace module ------------------------------------------------

std::vector<std::wstring> Items(const qx::services::UacRecord& r) {
  std::vector<CString> items;
  // A record without a tree gives an empty list, so a comparison with expected items fails cleanly
  // instead of using a null pointer.
  IXParamPtr tree = QueryXParam(r.tree.get());
  if (tree) ZqXParamToClass(tree, XParamField<std::vector<CString>>(L"item", &items));
  std::vector<std::wstring> out;
  for (const auto& i : items) out.push_back(i.str());
  return out;
}

TEST_F(AppTest, TraceScopesAndUsabilityRecordsReachTracking) {
  ASSERT_NE(GetPerfTraceModuleInterface(), nullptr) << "the trace module of the version folder";
  AppHolder app;
  app->InitUACClient();
  // InitUACClient leaves its own records, so they are cleared to make records[0] the first one
  // from tracing.
  qx::services::ClearUacRecords();
  {
    // The braces matter, because the scope's destructor takes part in the reporting and must run
    // before the records are read. The empty wide literal before __FILE__ joins with it and makes
    // the file name a wide string.
    PerfTraceScope scope(1, PerfTraceScope::kScenarioTiming, L"zorvz_plugin_open", {L"mail", L"inbox"},
                         L"" __FILE__, L"Test", __LINE__, false, 7, 9);
    scope.NotifyMark();
  }
  {
    PerfTraceScope scope(1, PerfTraceScope::kScenarioTiming, L"zorvz_login", {L"extra"}, L"" __FILE__, L"Test",
                         __LINE__, true, 1, 2);
  }
  TraceUsabilityEvent4(L"menu", L"click", L"settings", L"3");
  auto records = qx::services::GetUacRecords();
  // Two records from the plugin scope, one from the login scope and one usability record make
  // four. The plugin scope's 7 and 9 arrive as values, while the login scope, built with 1 and 2,
  // reports zeros.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].op, "TrackEvent");
  EXPECT_EQ(records[0].kind, 11);
  EXPECT_EQ(records[0].name, L"zorvz_plugin_open");
  EXPECT_EQ(records[0].values, (std::vector<LONG>{7, 9, 0}));
  ASSERT_EQ(Items(records[0]).size(), 1u) << "the scope's elapsed-time text";
  EXPECT_EQ(records[1].name, L"zorvz_plugin_open");
  EXPECT_EQ(Items(records[1]), std::vector<std::wstring>{L"mail_inbox"}) << "the values past the first four";
  EXPECT_EQ(records[2].name, L"zorvz_login") << "other scopes report once";
  EXPECT_EQ(records[2].values, (std::vector<LONG>{0, 0, 0}));
  EXPECT_EQ(records[3].op, "TrackUsabilityRecord");
  EXPECT_EQ(records[3].kind, 12);
  EXPECT_EQ(records[3].name, L"menu");
  EXPECT_EQ(Items(records[3]), (std::vector<std::wstring>{L"click", L"settings", L"3"}));

  // Once the client is down the trace module reports nowhere.
  app->UninitUACClient();
  // Taking the client down is itself recorded, so the list is emptied again. What would appear
  // after this could come just from the late scope.
  qx::services::ClearUacRecords();
  {
    PerfTraceScope scope(1, PerfTraceScope::kScenarioTiming, L"zorvz_plugin_late", {L"x"}, L"" __FILE__, L"Test",
                         __LINE__);
  }
  EXPECT_TRUE(qx::services::GetUacRecords().empty());
}

// ---- files of layout-generation runs ---------------------------------------------------------

class AppFilesTest : public qxtest::ModuleEnv {};

TEST_F(AppFilesTest, ReplaceStringInFile) {
  const std::string kUtf8Text = "<file name=\"{V}\\Zq.dll\"/>\r\n<!-- \xE7\x89\x88\xE6\x9C\xAC {V} -->\r\n";
  // In the fourth row the replacement ends with U+7248, which must be written as the UTF-8 bytes
  // E7 89 88. In the fifth, "x{V}y{V}" becomes "x<{V}>y<{V}>": inserted text is not searched
  // again, or the replacing would not end.
  struct Case {
    const char* name;
    const char* initial;  // null: no file
    const wchar_t* search;
    const wchar_t* replacement;
    bool result;
    const char* after;  // null: as it was (or still missing)
  } cases[] = {
      {"missing file", nullptr, L"{V}", L"1.0", true, nullptr},
      {"empty file", "", L"{V}", L"1.0", true, nullptr},
      {"no occurrence", "<a>\xE2\x82\xAC b</a>\r\n", L"{V}", L"1.0", true, nullptr},
      {"every occurrence", kUtf8Text.c_str(), L"{V}", L"2.5.\x7248",
       true, "<file name=\"2.5.\xE7\x89\x88\\Zq.dll\"/>\r\n<!-- \xE7\x89\x88\xE6\x9C\xAC 2.5.\xE7\x89\x88 -->\r\n"},
      {"replacement holding the search text", "x{V}y{V}", L"{V}", L"<{V}>", true, "x<{V}>y<{V}>"},
      {"empty search text", "abc", L"", L"zz", true, nullptr},
      {"not UTF-8", "ver \xFF\xFE {V}", L"{V}", L"1.0", false, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file name for each row keeps the rows apart, so the row without a file cannot meet one
    // left by another.
    fs::path file = root_ / ("file" + std::to_string(n++) + ".manifest");
    if (c.initial) WriteBytes(file, c.initial);
    EXPECT_EQ(CZorQXApplication::ReplaceStringInFile(W(file).c_str(), c.search, c.replacement), c.result);
    if (!c.initial) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(ReadBytes(file), c.after ? std::string(c.after) : std::string(c.initial));
    }
  }
}

TEST_F(AppFilesTest, GenerationRunWritesTheVersionAndDropsTheSitesCache) {
  const std::string manifest = "<assembly><file name=\"{VersionNameFolder}\\ZqCore.dll\"/></assembly>";
  WriteBytes(exeDir_ / "DedUdiderivo.exe.manifest", manifest);
  WriteBytes(exeDir_ / "ZorIM.exe.manifest", manifest);
  WriteBytes(versionDir_ / "configurations" / "FromSites.dat", "cache");
  WriteBytes(versionDir_ / "configurations" / "Other.dat", "keep");
  // The version folder named by the installation beside the real executable.
  BSTR version = nullptr;
  IVersionInfoServicePtr info;
  ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_VersionInfoService, _bstr_t(L""), __uuidof(IVersionInfoService), &info),
            S_OK);
  ASSERT_EQ(info->GetVersionFolderName(&version), S_OK);
  std::string expected = qx::WideToUtf8Std(version);
  SysFreeString(version);

  IUrlConfigPtr temp;
  ASSERT_EQ(ZqGetInstanceIid9582(&temp, CLSID_UrlConfig, _bstr_t(L"Temp")), S_OK);
  // The test gives up its own reference, and HasCoreObject still finds the object. It is the core
  // that keeps it, so its disappearance below is the work of DeleteFromSitesCache.
  temp = nullptr;
  VARIANT_BOOL existed = VARIANT_FALSE;
  ASSERT_EQ(HasCoreObject(CLSID_UrlConfig, _bstr_t(L"Temp"), &existed), S_OK);
  ASSERT_EQ(existed, VARIANT_TRUE);

  AppHolder app;
  app->DeleteFromSitesCache();
  EXPECT_FALSE(fs::exists(versionDir_ / "configurations" / "FromSites.dat"));
  EXPECT_TRUE(fs::exists(versionDir_ / "configurations" / "Other.dat"));
  // Preset to the opposite of the expected answer, just as existed was, so that a call that wrote
  // nothing would be noticed.
  VARIANT_BOOL exists = VARIANT_TRUE;
  ASSERT_EQ(HasCoreObject(CLSID_UrlConfig, _bstr_t(L"Temp"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);

  app->ReplaceVersionNameInFile();
  // Just the placeholder changes, the braces included; the rest of the manifest stays as it was,
  // and both manifests must come out the same.
  const std::string written = "<assembly><file name=\"" + expected + "\\ZqCore.dll\"/></assembly>";
  EXPECT_EQ(ReadBytes(exeDir_ / "DedUdiderivo.exe.manifest"), written);
  EXPECT_EQ(ReadBytes(exeDir_ / "ZorIM.exe.manifest"), written);
  wchar_t buf[MAX_PATH] = {0};
  // The default is empty, so a missing file, section or key reads as an empty string and fails the
  // comparison with the folder name.
  GetPrivateProfileStringW(L"Common", L"Version", L"", buf, MAX_PATH, W(exeDir_ / "DedUdiderivo.ini").c_str());
  EXPECT_EQ(qx::WideToUtf8Std(buf), expected);
}

// ---- the secure-input library ---------------------------------------------------------------

class AppPrivateTest : public qxtest::ModuleEnv {
 protected:
  void SetUp() override {
    // The base class goes first because root_ is used below, and in TearDown it goes last for the
    // same reason. The data folder chosen at the end keeps the chooser from opening in these
    // tests.
    qxtest::ModuleEnv::SetUp();
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    log_ = root_ / "log";
    if (zorlog::ILogModule* log = GetLogModuleInterface()) log->SetLogDirectory(W(log_).c_str());
    fs::create_directories(root_ / "data");
    IDirProviderPtr provider = GetDirProvider();
    ASSERT_EQ(provider->SetDataPath(_bstr_t((W(root_ / "data") + L"/").c_str())), S_OK);
  }
  void TearDown() override {
    if (zorlog::ILogModule* log = GetLogModuleInterface()) log->SetLogDirectory(W(root_ / "log-after").c_str());
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::UseRealClock();
    qxtest::ModuleEnv::TearDown();
  }
  std::string Log() const {
    std::string all;
    std::error_code ec;
    qxtest::FlushModuleFiles();  // the log module holds lines for up to a second
    for (const auto& e : fs::directory_iterator(log_, ec)) all += ReadBytes(e.path());
    return all;
  }
  fs::path log_;
};

TEST_F(AppPrivateTest, TakesTheSecureInputObjectWhenTheLibraryIsThere) {
  InstallModule("private_module", "Private.so");
  // The test holds its own reference to the library. That keeps the module loaded after the
  // application is gone, so the function pointer can still be called for the final count.
  HMODULE module = LoadLibraryW(W(versionDir_ / "Private.so").c_str());
  ASSERT_NE(module, nullptr);
  auto alive = reinterpret_cast<int (*)()>(GetProcAddress(module, "PrivateObjectsAlive"));
  ASSERT_NE(alive, nullptr);
  {
    AppHolder app;
    // Minus one marks a task that did not run; the count is taken inside the loop, after
    // InitInstance has finished.
    int during = -1;
    qx::gui::QueueTask([&] {
      during = alive();
      PostQuitMessage(0);
    });
    EXPECT_EQ(app->Run(), S_OK);
    EXPECT_EQ(during, 1) << "taken during InitInstance";
  }
  EXPECT_EQ(alive(), 0) << "released with the application object";
  EXPECT_EQ(Log().find("Load Private.dll error"), std::string::npos);
  FreeLibrary(module);
}

TEST_F(AppPrivateTest, MissingLibraryIsLoggedAndTheStartGoesOn) {
  AppHolder app;
  bool loopRan = false;
  qx::gui::QueueTask([&] {
    loopRan = true;
    PostQuitMessage(0);
  });
  EXPECT_EQ(app->Run(), S_OK);
  EXPECT_TRUE(loopRan);
  // Code 126 is ERROR_MOD_NOT_FOUND from loading the library. It is logged, the loop still runs
  // and Run answers S_OK, so the library is optional.
  EXPECT_NE(Log().find("Load Private.dll error, code: 126"), std::string::npos) << Log();
}

}  // namespace
