// The stand-ins as the layer reaches them: through the core runtime's object table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/com/oleauto.h"
#include "platform/services/configdb.h"
#include "platform/services/corecodec.h"
#include "platform/services/optiondb.h"
#include "platform/services/tests/object_table_fixture.h"
#include "platform/services/uac.h"
#include "platform/services/uitext.h"
#include "platform/services/versioninfo.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace fs = std::filesystem;
using qx::services::testing::Bstr;
using qx::services::testing::Ref;

namespace {

// Fixture whose helpers fetch the machine store straight from GetSettings and the user store
// through GetStore and a QueryInterface. Both hand their result over in an out parameter because
// gtest's ASSERT macros return from the enclosing function and so need it to return void.
class ServicesTest : public qx::services::testing::ObjectTableTest {
 protected:
  ServicesTest() : ObjectTableTest("com") {}

  void MachineOptions(Ref<IOptionStore>& out) {
    Ref<IConfigDB> db;
    Get(CLSID_ConfigDB, db);
    Ref<IConfigStore> store;
    ASSERT_EQ(db->GetMachineStore(&store), S_OK);
    ASSERT_EQ(store->GetSettings(&out), S_OK);
  }
  // Gives the store of whichever user SetConfigUser named last, so a test must set the user before
  // the call; the tests below expect a Ref taken earlier to stay with its old user.
  void UserOptions(Ref<IOptionStore>& out) {
    Ref<IConfigDB> db;
    Get(CLSID_ConfigDB, db);
    Ref<IConfigStore> store;
    ASSERT_EQ(db->GetUserStore(&store), S_OK);
    Ref<IUnknown> object;
    ASSERT_EQ(store->GetStore(&object), S_OK);
    ASSERT_EQ(object->QueryInterface(__uuidof(IOptionStore), reinterpret_cast<void**>(&out)), S_OK);
  }
};

TEST_F(ServicesTest, BothRoadsReachOneStoreOfTheGlobalFile) {
  Ref<IConfigDB> db;
  Get(CLSID_ConfigDB, db);
  Ref<IConfigStore> store;
  ASSERT_EQ(db->GetMachineStore(&store), S_OK);
  Ref<IOptionStore> settings;
  ASSERT_EQ(store->GetSettings(&settings), S_OK);
  Ref<IUnknown> object;
  ASSERT_EQ(store->GetStore(&object), S_OK);
  Ref<IOptionStore> options;
  ASSERT_EQ(object->QueryInterface(__uuidof(IOptionStore), reinterpret_cast<void**>(&options)), S_OK);
  // Pointer identity, not just equal contents: the SetInt below goes through one reference and is
  // read through the other before anything is committed.
  EXPECT_EQ(settings.p, options.p);

  ASSERT_EQ(options->SetInt(L"im.ui.main.skin_id", 4), S_OK);
  LONG skin = 0;
  EXPECT_EQ(settings->GetIntValue(L"im.ui.main.skin_id", &skin), S_OK);
  EXPECT_EQ(skin, 4);
  ASSERT_EQ(options->Commit(L"im.ui.main.skin_id"), S_OK);
  EXPECT_TRUE(fs::exists(qx::services::GlobalDataDir() + "gconf2.db"));
  EXPECT_EQ(qx::services::GlobalDataDir(), dir_.path().string() + "/AppData/DedUdiderivo/global/");
}

TEST_F(ServicesTest, TypedValuesSurviveARestartOfTheDatabase) {
  {
    // The inner scope releases this store before ResetForTesting, so the reads that follow must be
    // answered by the file and not by an object still alive.
    Ref<IOptionStore> o;
    UserOptions(o);
    ASSERT_EQ(o->SetString(L"s", L"text \u00e9\u4e2d"), S_OK);
    ASSERT_EQ(o->SetBool(L"b", 1), S_OK);  // any non-zero is true
    ASSERT_EQ(o->SetByte(L"y", 200), S_OK);
    ASSERT_EQ(o->SetShort(L"h", -2), S_OK);
    ASSERT_EQ(o->SetInt(L"i", std::numeric_limits<LONG>::min()), S_OK);
    // The low half comes first, then the high: 0x89ABCDEF and 0x81234567 must read back as
    // 0x8123456789ABCDEF. Both halves have their top bit set, so sign-extending the low one while
    // joining them would spoil the high one.
    ASSERT_EQ(o->SetInt64(L"l", 0x89ABCDEFu, static_cast<LONG>(0x81234567)), S_OK);
    ASSERT_EQ(o->Commit(L"*"), S_OK);
  }
  qx::zqcore::ResetForTesting();

  Ref<IOptionStore> o;
  UserOptions(o);
  Bstr s(L"default");
  ASSERT_EQ(o->GetString(L"s", &s.b), S_OK);  // the default's BSTR is freed and replaced
  EXPECT_EQ(s.str(), L"text \u00e9\u4e2d");
  VARIANT_BOOL b = 0;
  EXPECT_EQ(o->GetBool(L"b", &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  BYTE y = 0;
  EXPECT_EQ(o->GetByte(L"y", &y), S_OK);
  EXPECT_EQ(y, 200);
  SHORT h = 0;
  EXPECT_EQ(o->GetShort(L"h", &h), S_OK);
  EXPECT_EQ(h, -2);
  LONG i = 0;
  EXPECT_EQ(o->GetInt(L"i", &i), S_OK);
  EXPECT_EQ(i, std::numeric_limits<LONG>::min());
  LONGLONG l = 0;
  EXPECT_EQ(o->GetInt64(L"l", &l), S_OK);
  EXPECT_EQ(static_cast<uint64_t>(l), 0x8123456789ABCDEFull);
}

TEST_F(ServicesTest, ReadsThatCannotBeAnsweredLeaveTheValue) {
  Ref<IOptionStore> o;
  MachineOptions(o);
  ASSERT_EQ(o->SetString(L"text", L"abc"), S_OK);
  ASSERT_EQ(o->SetInt(L"big", 70000), S_OK);
  ASSERT_EQ(o->SetShort(L"small", 7), S_OK);
  ASSERT_EQ(o->SetBool(L"flag", VARIANT_TRUE), S_OK);
  // Each name is read as a SHORT. 70000 lies above 32767 and overflows, a string does not convert,
  // and a stored true comes out as -1; S_FALSE marks a name that was never written, which is not a
  // failure code.
  struct Case {
    const wchar_t* name;
    HRESULT shortResult;  // GetShort
    SHORT shortValue;
  } cases[] = {
      {L"never.written", S_FALSE, 99},
      {L"text", DISP_E_TYPEMISMATCH, 99},
      {L"big", DISP_E_OVERFLOW, 99},
      {L"small", S_OK, 7},
      {L"flag", S_OK, -1},
  };
  for (const Case& c : cases) {
    // Set anew each round, so a 99 left afterwards shows that the unanswered read did not touch
    // the caller's variable.
    SHORT v = 99;
    EXPECT_EQ(o->GetShort(c.name, &v), c.shortResult) << static_cast<int>(&c - cases);
    EXPECT_EQ(v, c.shortValue) << static_cast<int>(&c - cases);
  }
  Bstr s(L"keep");
  // &s.b passes the BSTR as it is, whereas s.out() would free it first and the check for "keep"
  // could not work.
  EXPECT_EQ(o->GetString(L"big", &s.b), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(o->GetString(L"missing", &s.b), S_FALSE);
  EXPECT_EQ(s.str(), L"keep");
  BYTE byte = 1;
  EXPECT_EQ(o->GetByte(L"flag", &byte), DISP_E_OVERFLOW);  // true is -1
  VARIANT_BOOL b = 0;
  EXPECT_EQ(o->GetBool(L"small", &b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  LONG i = 0;
  EXPECT_EQ(o->GetInt(nullptr, &i), E_INVALIDARG);
  EXPECT_EQ(o->SetInt(L"", 1), E_INVALIDARG);
  EXPECT_EQ(o->GetInt(L"big", nullptr), E_POINTER);
}

TEST_F(ServicesTest, EachUserHasItsOwnFileAndOldStoresKeepTheirs) {
  Ref<IOptionStore> anonymous;
  UserOptions(anonymous);
  // The user set here applies to stores fetched from now on; anonymous keeps the one it got
  // before. The id holds a slash and dots that would form extra path steps if they reached the
  // file system unescaped.
  qx::services::SetConfigUser(L"dodavero:alice/../x");
  Ref<IOptionStore> alice;
  UserOptions(alice);
  qx::services::SetConfigUser(L"dodavero:bob");
  Ref<IOptionStore> bob;
  UserOptions(bob);
  ASSERT_EQ(alice->SetInt(L"n", 1), S_OK);
  ASSERT_EQ(bob->SetInt(L"n", 2), S_OK);
  ASSERT_EQ(alice->Commit(L"*"), S_OK);
  ASSERT_EQ(bob->Commit(L"*"), S_OK);
  LONG v = 0;
  EXPECT_EQ(anonymous->GetInt(L"n", &v), S_FALSE);
  EXPECT_EQ(alice->GetInt(L"n", &v), S_OK);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(bob->GetInt(L"n", &v), S_OK);
  EXPECT_EQ(v, 2);

  std::string aliceDir = qx::services::UserDataDir(L"dodavero:alice/../x");
  // UserDataDir ends in a slash, so the first parent_path() only drops that and the second drops
  // the folder name. Landing exactly on users shows that the whole id became one path component.
  EXPECT_EQ(fs::path(aliceDir).parent_path().parent_path(), fs::path(dir_.path() / "AppData/DedUdiderivo/users"));
  EXPECT_TRUE(fs::exists(aliceDir + "uconf2.db"));
  EXPECT_EQ(qx::services::UserFolderName(L""), "_default");
  EXPECT_NE(qx::services::UserFolderName(L"_default"), "_default");
  EXPECT_NE(qx::services::UserFolderName(L"a:b"), qx::services::UserFolderName(L"a_b"));
}

// Site + escaped account can pass the 255 bytes a folder name may have: 28 Chinese characters
// escape to 252 bytes.
TEST_F(ServicesTest, LongAccountIdsKeepTheirSettingsInFoldersWithinTheLimit) {
  const std::wstring chinese28(28, L'\u4e2d');
  // The first id needs 8 + 252 = 260 bytes, past the limit of 255. The second differs only at its
  // end, so a name made of the cut prefix alone would clash. The fourth has 208 plain letters
  // before its colons, which puts an escape where the cut falls.
  const std::vector<std::wstring> ids = {
      L"dodavero" + chinese28,
      L"dodavero" + chinese28 + L"x",           // the same cut prefix, another id
      L"dezodire" + std::wstring(300, L'a'),    // long without escapes
      L"dezodire" + std::wstring(200, L'a') + L"::::::::::::::::",  // an escape across the cut
      L"dodaveroalice",                         // short: the name it always had
  };
  EXPECT_EQ(qx::services::UserFolderName(L"dodaveroalice"), "dodaveroalice");
  std::set<std::string> names;
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    std::string name = qx::services::UserFolderName(ids[i]);
    EXPECT_LE(name.size(), qx::services::kMaxFolderNameBytes);
    EXPECT_EQ(name, qx::services::UserFolderName(ids[i])) << "stable";
    EXPECT_TRUE(names.insert(name).second) << "another id's folder: " << name;
    // No escape is cut in half.
    const size_t at = name.find('~');
    if (at != std::string::npos) {
      // A whole escape is three characters, so the nearest '%' may stand three places before the
      // '~', but one or two places before would mean a split escape. The at < 1 and at < 2 tests
      // keep the index from wrapping below zero.
      EXPECT_TRUE(at < 1 || name[at - 1] != '%');
      EXPECT_TRUE(at < 2 || name[at - 2] != '%');
    }
    qx::services::SetConfigUser(ids[i]);
    Ref<IOptionStore> o;
    UserOptions(o);
    // Each id stores its own index, so the read-back loop can tell whose file it opened.
    ASSERT_EQ(o->SetInt(L"n", static_cast<LONG>(i)), S_OK);
    ASSERT_EQ(o->Commit(L"n"), S_OK);
    EXPECT_TRUE(fs::is_regular_file(qx::services::UserDataDir(ids[i]) + "uconf2.db")) << "in its file, not in memory";
  }
  qx::services::SetConfigUser(L"");
  // A new run reads each id's settings back from its own file.
  for (size_t i = 0; i < ids.size(); ++i) {
    qx::services::OptionDb file(qx::services::UserDataDir(ids[i]) + "uconf2.db");
    qx::services::OptionValue v;
    ASSERT_EQ(file.Get(L"n", &v), S_OK) << i;
    EXPECT_EQ(v.number, static_cast<int64_t>(i));
  }
}

TEST_F(ServicesTest, RepairDbMendsTheOpenGlobalFile) {
  Ref<IOptionStore> o;
  MachineOptions(o);
  ASSERT_EQ(o->SetInt(L"kept", 5), S_OK);
  ASSERT_EQ(o->Commit(L"kept"), S_OK);
  Ref<IConfigDB> db;
  Get(CLSID_ConfigDB, db);
  std::wstring path = qx::WidePath(qx::services::GlobalDataDir()) + L"gconf2.db";
  for (auto& c : path)
    if (c == L'/') c = L'\\';  // the layer writes its paths the Windows way
  EXPECT_EQ(db->RepairDB(path.c_str()), S_OK);
  EXPECT_EQ(db->RepairDB(L""), E_INVALIDARG);

  ASSERT_EQ(o->SetInt(L"pending", 6), S_OK);  // not committed before the damage
  {
    std::ofstream damage(qx::services::GlobalDataDir() + "gconf2.db", std::ios::binary | std::ios::trunc);
    damage << std::string(3000, '#');
  }
  EXPECT_EQ(db->RepairDB(path.c_str()), S_FALSE);
  EXPECT_TRUE(fs::exists(qx::services::GlobalDataDir() + "gconf2.db.damaged"));
  LONG v = 0;
  EXPECT_EQ(o->GetInt(L"kept", &v), S_FALSE);  // nothing readable was left in the file
  // The uncommitted value outlives the repair although the file's content is gone. Commit then has
  // to write it into the replacement file, which the reset and the freshly fetched store confirm
  // by reading 6.
  EXPECT_EQ(o->GetInt(L"pending", &v), S_OK);
  EXPECT_EQ(o->Commit(L"*"), S_OK);
  qx::zqcore::ResetForTesting();
  Ref<IOptionStore> again;
  MachineOptions(again);
  EXPECT_EQ(again->GetInt(L"pending", &v), S_OK);
  EXPECT_EQ(v, 6);
}

TEST_F(ServicesTest, ClosingTheMachineStoreCommitsAndReopensOnUse) {
  Ref<IConfigDB> db;
  Get(CLSID_ConfigDB, db);
  Ref<IConfigStore> store;
  ASSERT_EQ(db->GetMachineStore(&store), S_OK);
  Ref<IOptionStore> o;
  ASSERT_EQ(store->GetSettings(&o), S_OK);
  ASSERT_EQ(o->SetString(L"NewIntroduceRecord", L"1.0.0"), S_OK);
  ASSERT_EQ(store->Close(), S_OK);
  // No Commit was called, so a second database opened on the same file finds the text only if
  // Close wrote it.
  qx::services::OptionDb check(qx::services::GlobalDataDir() + "gconf2.db");
  qx::services::OptionValue v;
  ASSERT_EQ(check.Get(L"NewIntroduceRecord", &v), S_OK);
  EXPECT_EQ(v.text, L"1.0.0");
  Bstr s;
  // o was fetched before Close and is used again without a new GetSettings, so a store reference
  // must stay usable across a close.
  EXPECT_EQ(o->GetString(L"NewIntroduceRecord", &s.b), S_OK);
}

TEST_F(ServicesTest, UiTextProviderServesTablesByName) {
  IZqCore* core = nullptr;
  ASSERT_EQ(GetZqCore(&core), S_OK);
  Ref<IUiTextProvider> provider;
  HRESULT hr = core->GetUiTextProvider(&provider);
  core->Release();
  ASSERT_EQ(hr, S_OK);
  Ref<IUiTextTable> table;
  ASSERT_EQ(provider->GetTextTable(L"", &table), S_OK);
  Bstr text;
  EXPECT_EQ(table->GetText(L"vz.shorttitle", text.out()), S_OK);
  EXPECT_FALSE(text.str().empty());
  // The text is freed and nulled by hand, so the null found after the lookup shows that a missing
  // key yields no string at all, rather than an empty one.
  Bstr none(L"stale");
  SysFreeString(none.b);
  none.b = nullptr;
  EXPECT_EQ(table->GetText(L"no.such.key", &none.b), S_FALSE);
  EXPECT_EQ(none.b, nullptr);
  EXPECT_EQ(table->GetText(nullptr, none.out()), E_INVALIDARG);

  // Overrides are addressed by table name and key and reach a table that was fetched earlier.
  // nullopt makes a key look absent, and clearing brings the table's own text back.
  qx::services::SetUiTextOverride(L"", L"vz.shorttitle", L"Changed");
  qx::services::SetUiTextOverride(L"", L"profiles_invalid", std::nullopt);
  EXPECT_EQ(table->GetText(L"vz.shorttitle", text.out()), S_OK);
  EXPECT_EQ(text.str(), L"Changed");
  EXPECT_EQ(table->GetText(L"profiles_invalid", text.out()), S_FALSE);
  qx::services::ClearUiTextOverrides();
  EXPECT_EQ(table->GetText(L"profiles_invalid", text.out()), S_OK);

  Ref<IUiTextTable> other;
  // This name would lead back to the existing default table, so the refusal comes from the name's
  // form; a well-formed name without a file gives the not-found error instead.
  EXPECT_EQ(provider->GetTextTable(L"../uitext/default", &other), E_INVALIDARG);
  EXPECT_EQ(provider->GetTextTable(L"no_such_table", &other), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(other);
}

TEST_F(ServicesTest, UsageEventsAreRecordedInMemoryAndInTheLogFile) {
  qx::services::ClearUacRecords();
  Ref<IUacClient> client;
  Get(CLSID_UacClient, client);
  Ref<IUacEventSource> source;
  Get(CLSID_UacEventSource, source);
  Ref<IUnknown> tree;
  Get(CLSID_UacEventSource, tree);  // any object stands in for a parameter tree here
  // A fixed text makes the log lines predictable, and its quotes exercise the escaping. The
  // formatter is set back to null after the calls so that it does not carry over into other tests.
  qx::services::SetUacTreeFormatter([](IUnknown*) { return std::wstring(L"[\"a\"]"); });

  EXPECT_EQ(client->Init(L"https://track.example/track"), S_OK);
  EXPECT_EQ(source->Start(), S_OK);
  EXPECT_EQ(client->TrackValueEvent(26, L"change_to_V_mode", 1), S_OK);
  EXPECT_EQ(client->TrackEvent(11, L"zorvz_login", 7, 8, tree.p, 0), S_OK);
  EXPECT_EQ(client->TrackListEvent(8, L"global_hotkey_searchcontact", tree.p), S_OK);
  EXPECT_EQ(client->TrackUsabilityRecord(12, L"name \"quoted\"\n", nullptr), S_OK);
  EXPECT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(client->Uninit(), S_OK);
  qx::services::SetUacTreeFormatter(nullptr);

  auto records = qx::services::GetUacRecords();
  // One record per call in call order, Init, Start, Stop and Uninit included: index 2 is the first
  // tracked event, 6 is Stop.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].op, "Init");
  EXPECT_EQ(records[0].name, L"https://track.example/track");
  EXPECT_EQ(records[2].op, "TrackValueEvent");
  EXPECT_EQ(records[2].kind, 26);
  EXPECT_EQ(records[2].name, L"change_to_V_mode");
  EXPECT_EQ(records[2].values, std::vector<LONG>{1});
  EXPECT_EQ(records[3].values, (std::vector<LONG>{7, 8, 0}));
  EXPECT_EQ(records[3].tree.get(), tree.p);
  EXPECT_EQ(records[4].op, "TrackListEvent");
  EXPECT_EQ(records[4].treeText, L"[\"a\"]");
  EXPECT_EQ(records[6].op, "Stop");

  std::ifstream in(qx::services::UacLogPath());
  ASSERT_TRUE(in);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  // One JSON object per line. The tree member appears only in the line whose call had a formatted
  // tree to show, and a line break inside a name is written as an escape, so it cannot split a
  // record.
  EXPECT_EQ(lines[2], "{\"op\":\"TrackValueEvent\",\"kind\":26,\"name\":\"change_to_V_mode\",\"values\":[1]}");
  EXPECT_EQ(lines[4], "{\"op\":\"TrackListEvent\",\"kind\":8,\"name\":\"global_hotkey_searchcontact\",\"values\":[],\"tree\":\"[\\\"a\\\"]\"}");
  EXPECT_EQ(lines[5], "{\"op\":\"TrackUsabilityRecord\",\"kind\":12,\"name\":\"name \\\"quoted\\\"\\n\",\"values\":[]}");
  qx::services::ClearUacRecords();
}

// Each event is in the log file when its call returns (nothing is held back for a later write),
// and a log deleted or moved away meanwhile, folder and all, is started afresh at its place.
TEST_F(ServicesTest, EveryUsageEventIsInTheLogFileWhenItsCallReturns) {
  qx::services::ClearUacRecords();
  Ref<IUacClient> client;
  Get(CLSID_UacClient, client);
  const std::filesystem::path log = qx::services::UacLogPath();
  auto lines = [&log] {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  std::error_code ec;
  std::filesystem::remove_all(log.parent_path(), ec);
  // lines is the count expected after the step's call. A move or deletion brings it back to 1: a
  // log handle held open across the rename would keep writing to the .old file, and nothing would
  // appear at the path.
  const struct { const char* before; const wchar_t* name; size_t lines; } steps[] = {
      {"", L"first", 1},
      {"", L"second", 2},
      {"move", L"after the move", 1},
      {"", L"next", 2},
      {"delete folder", L"after the folder went", 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(qx::WideToUtf8Std(step.name));
    if (std::string(step.before) == "move") std::filesystem::rename(log, log.string() + ".old");
    if (std::string(step.before) == "delete folder") std::filesystem::remove_all(log.parent_path());
    EXPECT_EQ(client->TrackValueEvent(26, step.name, 1), S_OK);
    const std::vector<std::string> now = lines();
    ASSERT_EQ(now.size(), step.lines);
    EXPECT_EQ(now.back(), "{\"op\":\"TrackValueEvent\",\"kind\":26,\"name\":\"" + qx::WideToUtf8Std(step.name) +
                              "\",\"values\":[1]}");
  }
  qx::services::ClearUacRecords();
}

TEST_F(ServicesTest, VersionInfoComesFromTheInstallationIni) {
  Ref<IVersionInfoService> info;
  Get(CLSID_VersionInfoService, info);
  Bstr folder, version, value;
  ASSERT_EQ(info->GetVersionFolderName(&folder.b), S_OK);
  ASSERT_EQ(info->GetVersion(&version.b), S_OK);
  std::ifstream ini(qx::NativePath(qx::GetExecutableDir()) + "DedUdiderivo.ini");
  std::stringstream ss;
  ss << ini.rdbuf();
  EXPECT_NE(ss.str().find("Version=" + qx::WideToUtf8Std(folder.str())), std::string::npos);
  // An empty folder name would also satisfy the search for "Version=" above, so it is ruled out
  // separately.
  EXPECT_FALSE(folder.str().empty());
  EXPECT_EQ(version.str(), folder.str());
  EXPECT_EQ(info->GetValue(L"NoSuchValue", &value.b), S_FALSE);
  EXPECT_EQ(value.str(), L"");
  EXPECT_EQ(info->GetValue(nullptr, value.out()), E_INVALIDARG);
}

TEST_F(ServicesTest, CodecTextIsStableAndSafeForNamesAndIds) {
  IZqCore* core = nullptr;
  ASSERT_EQ(GetZqCore(&core), S_OK);
  Ref<ICoreCodec> codec;
  HRESULT hr = core->CreateInstance(CLSID_CoreCodec, nullptr, __uuidof(ICoreCodec), reinterpret_cast<void**>(&codec));
  core->Release();
  ASSERT_EQ(hr, S_OK);
  // Starts with a zero byte, so the string must be made by byte length; a copy that stops at a
  // terminator would end at once.
  const char bytes[] = {'\x00', '\x1f', '\x7f', '\xff', 'A'};
  BSTR in = SysAllocStringByteLen(bytes, sizeof bytes);
  Bstr out1, out2;
  ASSERT_EQ(codec->Encode(in, &out1.b), S_OK);
  ASSERT_EQ(codec->Encode(in, &out2.b), S_OK);
  SysFreeString(in);
  // Each byte becomes two letters, high half first, with a for 0 up to p for 15: 0x1f gives bp,
  // 0x7f gives hp, 0xff gives pp and 'A', which is 0x41, gives eb.
  EXPECT_EQ(out1.str(), L"aabphpppeb");
  EXPECT_EQ(out1.str(), out2.str());
  Bstr empty;
  ASSERT_EQ(codec->Encode(nullptr, &empty.b), S_OK);
  EXPECT_EQ(empty.str(), L"");
}

}  // namespace
