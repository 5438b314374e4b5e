// The stand-ins of the directory provider, URL configuration, user-id object, browser, login,
// external-command, site-application and workbench services, reached through the object table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/guid.h"
#include "platform/com/oleauto.h"
#include "platform/qxutils/pluginprotocol.h"
#include "platform/services/browserservice.h"
#include "platform/services/configdb.h"
#include "platform/services/contextmode.h"
#include "platform/services/dirprovider.h"
#include "platform/services/extcmd.h"
#include "platform/services/loginservice.h"
#include "platform/services/netpacket.h"
#include "platform/services/servertime.h"
#include "platform/services/siteapp.h"
#include "platform/services/tests/object_table_fixture.h"
#include "platform/services/urlconfig.h"
#include "platform/services/userid.h"
#include "platform/services/workbench.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/contextmode.h"

namespace fs = std::filesystem;
using qx::services::testing::Bstr;
using qx::services::testing::Ref;

namespace {

// Tests share the base fixture's fresh root and object table; what this class adds is the undoing
// of answers that a test sets through free functions rather than through a service object.
class OutsideServicesTest : public qx::services::testing::ObjectTableTest {
 protected:
  OutsideServicesTest() : ObjectTableTest("outside") {}

  // Puts back each answer a test may have replaced, so that, for instance, the E_FAIL given to the
  // workbench in one test does not reach the next. A new setter of this kind needs its reset here,
  // or at the end of the test that uses it.
  void TearDown() override {
    qx::services::SetUrlConfigFile(L"");
    qx::services::SetExternalCmdVerdict(std::nullopt);
    qx::services::SetSiteAppAnswer(S_OK);
    qx::services::SetWorkbenchAnswer(S_OK);
    // The override hides the base version, so it has to be called by hand; without it the stores
    // would stay open and the machine root would still point into the removed folder.
    ObjectTableTest::TearDown();
  }
};

TEST_F(OutsideServicesTest, DirProviderKeepsTheDataPathInDataConfigIni) {
  Ref<IDirProvider> dp;
  Get(CLSID_DirProvider, dp);
  // Starts as the opposite of the expected answer, so the check passes only if the call writes the
  // value.
  VARIANT_BOOL has = VARIANT_TRUE;
  ASSERT_EQ(dp->HasDataPath(&has), S_OK);
  EXPECT_EQ(has, VARIANT_FALSE);
  Bstr path;
  ASSERT_EQ(dp->GetDataPath(path.out()), S_OK);
  EXPECT_EQ(path.str(), L"");

  const std::wstring chosen = L"D:\\ZorData\\\x4e2d\\";
  ASSERT_EQ(dp->SetDataPath(Bstr(chosen)), S_OK);
  ASSERT_EQ(dp->HasDataPath(&has), S_OK);
  EXPECT_EQ(has, VARIANT_TRUE);
  ASSERT_EQ(dp->GetDataPath(path.out()), S_OK);
  EXPECT_EQ(path.str(), chosen);
  // Where the start-up code reads it next time.
  std::wstring docs = qx::SpecialFolderPath(CSIDL_COMMON_DOCUMENTS);
  wchar_t buf[MAX_PATH] = {0};
  // Reads the file with the profile API instead of asking the service, which pins the folder,
  // section and key names as well as the value. A change to one of them in the service alone fails
  // here.
  GetPrivateProfileStringW(L"config", L"data_path_v2", L"", buf, MAX_PATH, (docs + L"\\DedUdiderivo\\DataConfig.ini").c_str());
  EXPECT_EQ(std::wstring(buf), chosen);

  EXPECT_EQ(dp->SetDataPath(Bstr(L"")), E_INVALIDARG);
  // An ini value ends at its line, so a path with a line break could not be read back whole; it is
  // refused with a different code from the empty path.
  EXPECT_EQ(dp->SetDataPath(Bstr(L"D:\\a\nb\\")), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  std::string ini = qx::NativePath(qx::services::DataConfigIniPath());
  ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
  EXPECT_TRUE(FAILED(dp->SetDataPath(Bstr(L"E:\\Other\\"))));  // refused: the old choice stays
  ::chmod(ini.c_str(), 0644);
  // Asks the service again after the refused write: the answer must be the chosen path and not
  // E:\Other\, so a failed call may not leave the new path behind in memory.
  ASSERT_EQ(dp->GetDataPath(path.out()), S_OK);
  EXPECT_EQ(path.str(), chosen);
}

TEST_F(OutsideServicesTest, DirProviderFoldersMatchTheStores) {
  Ref<IDirProvider> dp;
  Get(CLSID_DirProvider, dp);
  Bstr path;
  ASSERT_EQ(dp->GetGlobalDataDir(path.out()), S_OK);
  // The expected paths come from the functions of the configuration stores, not from literals, so
  // the test holds the two sides together wherever the folders are placed.
  EXPECT_EQ(path.str(), qx::WidePath(qx::services::GlobalDataDir()));
  ASSERT_EQ(dp->GetUserDir(Bstr(L"dodaveroalice"), path.out()), S_OK);
  EXPECT_EQ(path.str(), qx::WidePath(qx::services::UserDataDir(L"dodaveroalice")));
  // GetUserSubDir takes no user; it works on the current configuration user, which therefore has
  // to be set first.
  qx::services::SetConfigUser(L"dodaverobob");
  ASSERT_EQ(dp->GetUserSubDir(Bstr(L"LoginTimeBiz"), path.out()), S_OK);
  EXPECT_EQ(path.str(), qx::WidePath(qx::services::UserDataDir(L"dodaverobob")) + L"LoginTimeBiz/");
  ASSERT_EQ(dp->GetUserSubDir(Bstr(L"../../x"), path.out()), S_OK);  // stays inside the user's folder
  std::wstring base = qx::WidePath(qx::services::UserDataDir(L"dodaverobob"));
  // This check alone is not enough: the base followed by ../../x also begins with the base, yet
  // leads out of it. The next check rules out the climbing part.
  EXPECT_EQ(path.str().compare(0, base.size(), base), 0);
  EXPECT_EQ(path.str().find(L"/../"), std::wstring::npos);
  EXPECT_EQ(dp->GetUserSubDir(Bstr(L""), path.out()), E_INVALIDARG);
  // A sub-folder named like the current user means the user's folder itself: the result is the
  // base, not the base with dodaverobob/ added.
  ASSERT_EQ(dp->GetUserSubDir(Bstr(L"dodaverobob"), path.out()), S_OK);
  EXPECT_EQ(path.str(), base);

  // The configuration folder is made per machine from the installation's configuration files.
  fs::path installed = fs::path(qx::NativePath(qx::GetExecutableDir())) / "1.0.0" / "configurations";
  // The installation folder lies beside the executable and is shared by test processes, so the
  // process id keeps two runs from removing each other's seed file.
  std::string seedName = "seed_" + std::to_string(::getpid()) + ".xml";
  // Noted before the folder is created, because afterwards there is no telling whether it was
  // there already; only a folder made by this test is removed again.
  bool madeInstalled = !fs::exists(installed);
  fs::create_directories(installed);
  { std::ofstream(installed / seedName) << "<seed/>"; }
  ASSERT_EQ(dp->GetConfigDir(path.out()), S_OK);
  fs::remove(installed / seedName);
  // fs::remove takes a folder only when it is empty, so the seed file has to go first.
  if (madeInstalled) fs::remove(installed);
  std::string config = qx::NativePath(path.str());
  EXPECT_EQ(config, dir_.path().string() + "/AppData/DedUdiderivo/config/");
  EXPECT_TRUE(fs::exists(config + seedName));
  // Made once: what the layer writes there stays.
  { std::ofstream(config + "LoginSites.xml") << "<sites/>"; }
  fs::remove(config + seedName);
  ASSERT_EQ(dp->GetConfigDir(path.out()), S_OK);
  EXPECT_TRUE(fs::exists(config + "LoginSites.xml"));
  EXPECT_FALSE(fs::exists(config + seedName));
}

TEST_F(OutsideServicesTest, UserIdObjectSplitsSiteAndNick) {
  // Each row gives an id and its expected halves. A known site name at the front is cut off:
  // dodaveroalice gives dodavero and alice, and a colon stays in the nick. When nothing follows
  // the site name, or no site matches, the site is empty, the whole id becomes the nick and the
  // object is not valid.
  struct Case {
    const wchar_t* id;
    const wchar_t* site;
    const wchar_t* nick;
    bool valid;
  } cases[] = {
      {L"dodaveroalice", L"dodavero", L"alice", true},
      {L"dezodirebob:sub", L"dezodire", L"bob:sub", true},
      {L"quexo123456", L"quexo", L"123456", true},
      {L"quexoab", L"quexo", L"ab", true},
      {L"dodavero", L"", L"dodavero", false},
      {L"quexo", L"", L"quexo", false},
      {L"short", L"", L"short", false},
      {L"", L"", L"", false},
  };
  Ref<IUserIdObject> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.id));
    Ref<IUserIdObject> u;
    Get(CLSID_UserIdObject, u);
    // Holds a reference to the first object for the whole loop. If it were freed, a later object
    // could get the same address and the comparison below would fail by chance. The pointer is
    // stored directly, hence the AddRef.
    if (!first) first.p = (u->AddRef(), u.p);
    else EXPECT_NE(u.p, first.p);  // a new object on every request
    ASSERT_EQ(u->SetUserId(Bstr(c.id)), S_OK);
    Bstr site, nick;
    ASSERT_EQ(u->GetSite(site.out()), S_OK);
    ASSERT_EQ(u->GetNick(nick.out()), S_OK);
    EXPECT_EQ(site.str(), c.site);
    EXPECT_EQ(nick.str(), c.nick);
    VARIANT_BOOL valid = VARIANT_FALSE;
    ASSERT_EQ(u->IsValid(&valid), S_OK);
    // VARIANT_TRUE is -1, so the value is compared with it before it is matched against a C++
    // bool.
    EXPECT_EQ(valid == VARIANT_TRUE, c.valid);
  }
}

TEST_F(OutsideServicesTest, UrlConfigReadsTheInstallationFile) {
  Ref<IUrlConfig> svc;
  Get(CLSID_UrlConfig, svc);
  Ref<IUrlConfigObject> def;
  ASSERT_EQ(svc->GetConfig(Bstr(L""), &def), S_OK);
  Bstr v;
  EXPECT_EQ(def->GetValue(Bstr(L"PellumServerUrl"), v.out()), S_OK);  // from install/urlconfig.ini
  // rfind with position 0 looks only at the start of the string, so this is a test for the prefix.
  EXPECT_EQ(v.str().rfind(L"https://", 0), 0u);
  for (const wchar_t* key : {L"activate.mervik", L"local_MessageCenter", L"local_MessageCenterRss", L"local_MessageNotify",
                             L"local_MessageNotifyByBubble"}) {
    EXPECT_EQ(def->GetValue(Bstr(key), v.out()), S_OK) << qx::WideToUtf8Std(key);
    EXPECT_FALSE(v.str().empty());
  }

  std::string file = dir_.file("urlconfig.ini");
  {
    std::ofstream out(file);
    out << "[default]\nVZHomePage=https://home.example/\nEmpty=\n[dezodire]\ndailynews=https://news.example/%s\n";
  }
  // The service object obtained above stays in use: a GetConfig call made after the switch must
  // already read the new file.
  qx::services::SetUrlConfigFile(qx::WidePath(file));
  // A key that is present but empty answers S_OK, a missing one S_FALSE. Sets do not fall back on
  // each other: dailynews is found only in dezodire, and VZHomePage is not found through nosuchset
  // although the default set has it.
  struct Case {
    const wchar_t* set;
    const wchar_t* key;
    HRESULT hr;
    const wchar_t* value;
  } cases[] = {
      {L"", L"VZHomePage", S_OK, L"https://home.example/"},
      {L"", L"Empty", S_OK, L""},
      {L"", L"dailynews", S_FALSE, L""},
      {L"dezodire", L"dailynews", S_OK, L"https://news.example/%s"},
      {L"nosuchset", L"VZHomePage", S_FALSE, L""},
      {L"", L"", S_FALSE, L""},
  };
  for (const Case& c : cases) {
    Ref<IUrlConfigObject> set;
    // An unknown set still yields an object; that it holds nothing shows only when a value is
    // asked for.
    ASSERT_EQ(svc->GetConfig(Bstr(c.set), &set), S_OK);
    EXPECT_EQ(set->GetValue(Bstr(c.key), v.out()), c.hr) << qx::WideToUtf8Std(c.key);
    // The string is shared by the rows, so this also shows that a miss clears it: nosuchset comes
    // right after the row that left the news address there.
    EXPECT_EQ(v.str(), c.value);
  }
}

// The sites of [sites] in file order (empty values skipped) and each site's display text.
TEST_F(OutsideServicesTest, UrlConfigSitesAndTheirTexts) {
  Ref<IUrlConfig> svc;
  Get(CLSID_UrlConfig, svc);
  Bstr ids;
  ASSERT_EQ(svc->GetSiteIds(ids.out()), S_OK);
  EXPECT_EQ(ids.str(), L"dezodire\ndodavero");  // install/urlconfig.ini

  std::string file = dir_.file("sites.ini");
  // The keys b and a are out of alphabetical order on purpose: zeta before alpha proves that the
  // order of the file counts. The temporary stream closes at the end of the statement, so the text
  // is on disk before the service reads it.
  std::ofstream(file) << "[sites]\nb=zeta\na=alpha\nc=\n[zeta]\nDisplayText=Zeta Site\n";
  qx::services::SetUrlConfigFile(qx::WidePath(file));
  ASSERT_EQ(svc->GetSiteIds(ids.out()), S_OK);
  EXPECT_EQ(ids.str(), L"zeta\nalpha");
  // zeta has a section with a DisplayText; alpha has no section, so its id serves as the text.
  for (auto [set, text] : {std::pair{L"zeta", L"Zeta Site"}, {L"alpha", L"alpha"}}) {
    Ref<IUrlConfigObject> config;
    ASSERT_EQ(svc->GetConfig(Bstr(set), &config), S_OK);
    Bstr shown;
    ASSERT_EQ(config->GetDisplayText(shown.out()), S_OK);
    EXPECT_EQ(shown.str(), text);
  }
  // The same path gets new content with no second SetUrlConfigFile call, so the service has to
  // notice the change by itself. With no sites section the list is empty and the call still
  // succeeds.
  std::ofstream(file, std::ios::trunc) << "[default]\nx=1\n";
  ASSERT_EQ(svc->GetSiteIds(ids.out()), S_OK);
  EXPECT_EQ(ids.str(), L"");
  qx::services::SetUrlConfigFile(L"");
}

TEST_F(OutsideServicesTest, ContextModeNamedIntegers) {
  Ref<IContextMode> mode;
  Get(CLSID_ContextMode, mode);
  LONG v = -1;
  EXPECT_EQ(mode->GetIntValue(Bstr(L"sendtoincludedlist"), &v), S_OK);  // install/sim/contextmode.ini
  EXPECT_EQ(v, 0);
  std::string file = dir_.file("contextmode.ini");
  std::ofstream(file) << "[settings]\nsendtoincludedlist=1\nnegative=-3\n";
  qx::services::SetContextModeFile(qx::WidePath(file));
  struct Case {
    const wchar_t* name;
    HRESULT hr;
    LONG value;
  } cases[] = {{L"sendtoincludedlist", S_OK, 1}, {L"negative", S_OK, -3}, {L"absent", S_FALSE, 0},
               {L"", E_INVALIDARG, 0}};
  for (const Case& c : cases) {
    // Set to -1 before each call so that the zero expected for an absent or empty name must have
    // been written by the call, even when it answers E_INVALIDARG.
    v = -1;
    EXPECT_EQ(mode->GetIntValue(Bstr(c.name), &v), c.hr) << qx::WideToUtf8Std(c.name);
    EXPECT_EQ(v, c.value);
  }
  // TearDown has no call for this file, so the test puts it back itself. The loop above uses
  // EXPECT and not ASSERT, so a failed row does not skip this line.
  qx::services::ResetContextModeForTesting();
}

// Outside callers find the server-time service by its published ids, not by ours.
TEST_F(OutsideServicesTest, ServerTimeServiceAnswersToItsPublishedIds) {
  struct Case {
    const char* what;
    GUID id;
    const wchar_t* text;
  } cases[] = {{"class", CLSID_ServerTimeService, L"{9D942D0F-99AB-4DF1-96AD-79C2221EDEED}"},
               {"interface", __uuidof(IServerTimeService), L"{1809F345-8005-4E16-AFBB-461AB76659AF}"}};
  for (const Case& c : cases) EXPECT_EQ(qx::GuidToString(c.id), c.text) << c.what;

  GUID clsid{}, iid{};
  ASSERT_TRUE(qx::GuidFromString(cases[0].text, &clsid));
  ASSERT_TRUE(qx::GuidFromString(cases[1].text, &iid));
  IZqCore* core = nullptr;
  // The lookup is written out here because Get would take the interface id from __uuidof, while
  // this test must pass the ids parsed from their text.
  ASSERT_EQ(GetZqCore(&core), S_OK);
  IServerTimeService* service = nullptr;
  HRESULT hr = core->GetInstance(clsid, L"", iid, reinterpret_cast<void**>(&service));
  core->Release();
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(service, nullptr);

  // The server's time is the client's one clock, in whole seconds.
  qx::UseVirtualClock(1'700'000'000'250);
  LONGLONG seconds = 0;
  EXPECT_EQ(service->GetServerTime(&seconds), S_OK);
  EXPECT_EQ(seconds, 1'700'000'000);
  qx::AdvanceClock(61'000);
  EXPECT_EQ(service->GetServerTime(&seconds), S_OK);
  EXPECT_EQ(seconds, 1'700'000'061);
  EXPECT_EQ(service->GetServerTime(nullptr), E_POINTER);
  // Only EXPECT checks stand between the switch to the virtual clock and this line, so the real
  // clock comes back even when one of them fails.
  qx::UseRealClock();
  service->Release();
}

TEST_F(OutsideServicesTest, BrowserServiceAndLoginUserSetting) {
  Ref<IBrowserService> browser;
  Get(CLSID_BrowserService, browser);
  Bstr out;
  ASSERT_EQ(browser->PrepareUrl(Bstr(L"https://a.example/x?y=1"), out.out(), 0), S_OK);
  EXPECT_EQ(out.str(), L"https://a.example/x?y=1");

  Ref<ILoginService> login;
  Get(CLSID_LoginService, login);
  // Filled beforehand to show that a setting that is not found clears the caller's string.
  Bstr v(L"stale");
  EXPECT_EQ(login->GetUserSetting(Bstr(L"curbrowser"), v.out()), S_FALSE);
  EXPECT_EQ(v.str(), L"");
  qx::services::SetConfigUser(L"dodaveroalice");
  {
    Ref<IConfigDB> db;
    Get(CLSID_ConfigDB, db);
    Ref<IConfigStore> store;
    ASSERT_EQ(db->GetUserStore(&store), S_OK);
    Ref<IOptionStore> options;
    ASSERT_EQ(store->GetSettings(&options), S_OK);
    ASSERT_EQ(options->SetString(L"curbrowser", L"\"C:\\Apps\\Fox\\fox.exe\" -new"), S_OK);
    // Stored as a number to show that GetUserSetting answers only for text: below it gives S_FALSE
    // and an empty string, not "3".
    ASSERT_EQ(options->SetInt(L"number", 3), S_OK);
    ASSERT_EQ(options->Commit(L"*"), S_OK);
  }
  EXPECT_EQ(login->GetUserSetting(Bstr(L"curbrowser"), v.out()), S_OK);
  EXPECT_EQ(v.str(), L"\"C:\\Apps\\Fox\\fox.exe\" -new");
  EXPECT_EQ(login->GetUserSetting(Bstr(L"number"), v.out()), S_FALSE);
  EXPECT_EQ(v.str(), L"");
  // The login object obtained earlier is kept; it must look up the current user at each call and
  // not remember alice.
  qx::services::SetConfigUser(L"dodaverobob");  // another user has no such setting
  EXPECT_EQ(login->GetUserSetting(Bstr(L"curbrowser"), v.out()), S_FALSE);
  EXPECT_EQ(login->GetUserSetting(Bstr(L"curbrowser"), nullptr), E_POINTER);

  qx::services::ClearLoginServiceCalls();
  EXPECT_EQ(login->StartLogin(1, Bstr(L"dodavero"), Bstr(L"alice"), Bstr(L"alice"), Bstr(L"secret"), 0, 1, Bstr(L"")),
            S_OK);
  auto lcalls = qx::services::GetLoginServiceCalls();
  ASSERT_EQ(lcalls.size(), 1u);
  // Searches every recorded argument, so the password may not turn up inside a longer string
  // either.
  for (const auto& a : lcalls[0].args) EXPECT_EQ(a.find(L"secret"), std::wstring::npos);  // never kept
}

TEST_F(OutsideServicesTest, ExternalCmdDispatcherRecordsAndJudges) {
  Ref<IExternalCmdDispatcher> d;
  Get(CLSID_ExternalCmdDispatcher, d);
  qx::services::ClearExternalCmdCalls();
  // The scheme is matched without regard to case. The last row is shorter than the scheme with its
  // colon, so a comparison must cope with a string that ends early.
  struct Case {
    const wchar_t* url;
    VARIANT_BOOL handled;
  } cases[] = {{L"zorim:sendmsg?uid=dodaveroalice", VARIANT_TRUE},
               {L"ZorIM:exit", VARIANT_TRUE},
               {L"http://a.example/", VARIANT_FALSE},
               {L"zori", VARIANT_FALSE}};
  for (const Case& c : cases) {
    VARIANT_BOOL handled = VARIANT_TRUE;
    ASSERT_EQ(d->DispatchProtocolUrl(Bstr(c.url), &handled), S_OK);
    EXPECT_EQ(handled, c.handled) << qx::WideToUtf8Std(c.url);
  }
  // A set verdict overrides the judgement by scheme: a zorim address that would be handled is now
  // refused.
  qx::services::SetExternalCmdVerdict(false);
  VARIANT_BOOL handled = VARIANT_TRUE;
  ASSERT_EQ(d->DispatchProtocolUrl(Bstr(L"zorim:sendmsg"), &handled), S_OK);
  EXPECT_EQ(handled, VARIANT_FALSE);
  ASSERT_EQ(d->DispatchCommandLine(Bstr(L"x ZorQuexo{416219FA-7221-43cf-A056-359CA4BC9FEA}"), &handled), S_OK);
  auto calls = qx::services::GetExternalCmdCalls();
  // Four addresses from the table, one under the fixed verdict and one command line make six;
  // refused ones are recorded too.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[5].op, "DispatchCommandLine");
}

TEST_F(OutsideServicesTest, SiteAppPacketsAndWorkbenchCalls) {
  CCascReqSiteApp req;
  req.SetSite("dodavero");
  req.SetAppid("svc\xb2\xe2");  // code page 936 bytes pass unchanged
  // The length is given because the text contains a zero byte: 36 characters of JSON, the zero,
  // the x and the literal's own terminator make 39. Without it the string would stop at 36, and
  // the test would not show that data after a zero survives packing.
  req.SetReqData(std::string("{\"data\":{},\"fromId\":\"dodaveroalice\"}\0x", 39));
  std::string bytes;
  ASSERT_EQ(req.PackData(bytes, ""), PACK_RIGHT);
  CCascReqSiteApp back;
  ASSERT_EQ(back.UnpackData(bytes, ""), PACK_RIGHT);
  EXPECT_EQ(back.GetSite(), "dodavero");
  EXPECT_EQ(back.GetAppid(), "svc\xb2\xe2");
  EXPECT_EQ(back.GetReqData(), req.GetReqData());
  // One byte too few and, below, one too many give the same error: the length must fit exactly,
  // and trailing bytes are not ignored.
  EXPECT_EQ(back.UnpackData(bytes.substr(0, bytes.size() - 1), ""), PACK_LENGTH_ERROR);
  EXPECT_EQ(back.UnpackData(bytes + "x", ""), PACK_LENGTH_ERROR);
  EXPECT_EQ(back.UnpackData("not a packet", ""), PACK_TYPE_ERROR);
  EXPECT_EQ(back.GetSite(), "dodavero");  // a refused packet leaves the fields

  Ref<ISiteAppService> svc;
  Get(CLSID_SiteAppService, svc);
  qx::services::ClearSentSitePackets();
  auto* holder = new ObjHolder<NET_XParam::NetBufferSend>(NET_XParam::NetBufferSend{true, bytes});
  EXPECT_EQ(svc->SendPacket(holder, 4), S_OK);
  qx::services::SetSiteAppAnswer(E_ABORT);
  auto* other = new ObjHolder<NET_XParam::NetBufferSend>(NET_XParam::NetBufferSend{false, "raw"});
  EXPECT_EQ(svc->SendPacket(other, 2), E_ABORT);
  EXPECT_EQ(svc->SendPacket(nullptr, 2), E_POINTER);
  // A count of 0 shows that SendPacket kept no reference, so the records read below cannot depend
  // on the holders.
  EXPECT_EQ(holder->Release(), 0u);
  EXPECT_EQ(other->Release(), 0u);
  auto sent = qx::services::GetSentSitePackets();
  // The packet answered with E_ABORT is recorded like the accepted one; the null call leaves no
  // record.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].flag);
  EXPECT_EQ(sent[0].priority, 4);
  EXPECT_TRUE(sent[0].isSiteAppRequest);
  EXPECT_EQ(sent[0].site, "dodavero");
  EXPECT_EQ(sent[0].reqData, req.GetReqData());
  // Whether a buffer counts as a site request depends on its bytes: the packed one is recognised
  // and its fields are filled in, while "raw" is kept only as bytes.
  EXPECT_FALSE(sent[1].isSiteAppRequest);
  EXPECT_EQ(sent[1].bytes, "raw");

  Ref<IWorkbenchService> wb;
  Get(CLSID_WorkbenchService, wb);
  qx::services::ClearWorkbenchCalls();
  EXPECT_EQ(wb->CallPlugin(Bstr(L"bench"), Bstr(L""), Bstr(L"uuid-1"), Bstr(L"openPlugin"), Bstr(L"{\"appkey\":\"a\"}"),
                           Bstr(L"vz.homebanner.0.0")),
            S_OK);
  qx::services::SetWorkbenchAnswer(E_FAIL);
  EXPECT_EQ(wb->CallPlugin(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  auto calls = qx::services::GetWorkbenchCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"bench", L"", L"uuid-1", L"openPlugin", L"{\"appkey\":\"a\"}",
                                                      L"vz.homebanner.0.0"}));
  // Null arguments are recorded as empty strings, so a call has six entries whatever was passed.
  EXPECT_EQ(calls[1].args, std::vector<std::wstring>(6));
}

TEST(PluginProtocolCatalogue, DescribesOnlyRegisteredCommands) {
  // The catalogue is shared by the whole process and this test has no fixture, so it empties it
  // here and again at the end.
  qxutils::ClearPluginProtocols();
  PluginProtocol entry;
  entry.name = L"openSetting";
  entry.executor = 1;
  entry.plugin = L"settings";
  entry.method = L"open";
  qxutils::RegisterPluginProtocol(entry);

  PluginProtocol r;
  EXPECT_FALSE(GetPluginProtocol(L"unknownCmd?x=1", r));
  EXPECT_EQ(r.executor, 0);  // not described: left as made
  EXPECT_TRUE(r.name.empty());
  EXPECT_FALSE(GetPluginProtocol(L"", r));
  EXPECT_FALSE(GetPluginProtocol(L"?a=b", r));

  // The name ends at the question mark and the rest is split at each ampersand. The empty piece,
  // =x without a name and flag without an equals sign are dropped; empty= stays with an empty
  // value, and the second tab replaces the first, so 3 wins over 2.
  ASSERT_TRUE(GetPluginProtocol(L"openSetting?tab=2&&=x&flag&empty=&tab=3", r));
  EXPECT_EQ(r.executor, 1);
  EXPECT_EQ(r.plugin, L"settings");
  EXPECT_EQ(r.method, L"open");
  EXPECT_EQ(r.params, (std::map<std::wstring, std::wstring>{{L"tab", L"3"}, {L"empty", L""}}));
  qxutils::ClearPluginProtocols();
}

}  // namespace
