/*
 * Runs the option, core-object, usage-tracking, codec and UI-units helpers against real files
 * under a temporary machine root. The fixture points the process at that root and resets the
 * object table, so a test starts from empty stores. What was stored is then checked from outside
 * through a second OptionDb on the same file, and ResetForTesting plays the part of a restart.
 * Failures are provoked by switching the core off, overriding a class factory or blocking the
 * database file. These switches outlive a single call, so a scoped object or TearDown has to put
 * them back.
 */
#include "core/Options.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "core/Directories.h"
#include "core/XParamHelpers.h"
#include "core/tests/module_test_env.h"
#include "platform/services/optiondb.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/zqcore.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own machine root and a fresh object table.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("options");
    qx::SetMachineRoot(qx::WidePath(root_.string()));
    // Drops the objects left from before, so the next store lookup creates a database object that
    // opens its files under the root set above.
    qx::zqcore::ResetForTesting();
    qx::services::SetConfigUser(L"");
    qx::services::ClearUacRecords();
  }
  void TearDown() override {
    // Tests may end with the core switched off, also through a failed ASSERT, so it is switched on
    // again here for whichever test runs next.
    qx::zqcore::SetCoreAvailableForTesting(true);
    qx::zqcore::ResetForTesting();
    qx::services::SetConfigUser(L"");
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(root_, ec);
  }
  // The store files as another process would see them.
  static std::string UserDb() { return qx::services::UserDataDir(L"") + "uconf2.db"; }
  static std::string GlobalDb() { return qx::services::GlobalDataDir() + "gconf2.db"; }

  fs::path root_;
};

// The explicit VT_BOOL matters: a short on its own would make a VT_I2 variant, which SameValue
// does not handle.
_variant_t Bool(bool b) { return _variant_t(static_cast<short>(b ? VARIANT_TRUE : VARIANT_FALSE), VT_BOOL); }

// Compares the kind first, then the value. A null BSTR counts as equal to an empty one. A kind
// that is not listed compares unequal even to itself, so a case added with a new kind fails until
// it is given a branch here.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_I4: return a.lVal == b.lVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_I8: return a.llVal == b.llVal;
    case VT_BSTR: return CString(a.bstrVal ? a.bstrVal : L"") == CString(b.bstrVal ? b.bstrVal : L"");
    default: return false;
  }
}

TEST_F(OptionsTest, NeverWrittenOptionsKeepTheCallersDefault) {
  // One default per supported kind. 1 << 40 does not fit in 32 bits, so a 64-bit value cut to a
  // LONG on the way would show up.
  const _variant_t defaults[] = {_variant_t(42), _variant_t(L"popchatdlg"), Bool(true),
                                 _variant_t(static_cast<long long>(1) << 40)};
  for (const _variant_t& d : defaults) {
    _variant_t v(d);
    // S_FALSE is a success code, so SUCCEEDED() cannot tell a missing option from a found one. The
    // exact code is compared for that reason.
    EXPECT_EQ(GetOptionValue(L"popchatdlg", &v), S_FALSE) << d.vt;
    EXPECT_TRUE(SameValue(v, d)) << d.vt;
  }
  int i = 17;
  EXPECT_EQ(GetIntOption(L"popchatdlg", i), S_FALSE);
  EXPECT_EQ(i, 17);
  CString s = L"kept";
  EXPECT_EQ(GetOptionString(L"popchatdlg", s), S_FALSE);
  EXPECT_EQ(s, CString(L"kept"));
}

TEST_F(OptionsTest, EachKindRoundTripsThroughTheFileAcrossARestart) {
  struct Case {
    const wchar_t* name;
    _variant_t value;
    _variant_t readDefault;  // same kind, another value
  } cases[] = {
      {L"int", _variant_t(-123456), _variant_t(0)},
      {L"int.max", _variant_t(std::numeric_limits<int>::max()), _variant_t(0)},
      {L"text", _variant_t(L"Main.ToolBar \u4e2d\u6587 \U0001F600"), _variant_t(L"x")},
      {L"text.empty", _variant_t(L""), _variant_t(L"not empty")},
      {L"bool.true", Bool(true), Bool(false)},
      {L"bool.false", Bool(false), Bool(true)},
      {L"int64", _variant_t(static_cast<long long>(-0x123456789ALL)), _variant_t(0LL)},
      {L"int64.min", _variant_t(std::numeric_limits<long long>::min()), _variant_t(0LL)},
  };
  // Everything is written before anything is read back, so an option that overwrote another one
  // would be noticed.
  for (const Case& c : cases) ASSERT_EQ(SetOptionValue(c.name, c.value), S_OK);

  // Each set was committed by name: another reader of the file sees it before any restart.
  qx::services::OptionDb other(UserDb());
  qx::services::OptionValue raw;
  EXPECT_EQ(other.Get(L"int", &raw), S_OK);
  EXPECT_EQ(raw.number, -123456);

  qx::zqcore::ResetForTesting();  // a new configuration database object opens the files again
  for (const Case& c : cases) {
    // Starts from a value that differs from the stored one. A read that answers S_OK but leaves
    // the variant alone then fails: "bool.false" starts as true and has to come back false.
    _variant_t v(c.readDefault);
    ASSERT_EQ(GetOptionValue(c.name, &v), S_OK) << static_cast<int>(&c - cases);
    EXPECT_TRUE(SameValue(v, c.value)) << static_cast<int>(&c - cases);
  }
  int i = 0;
  EXPECT_EQ(GetIntOption(L"int", i), S_OK);
  EXPECT_EQ(i, -123456);
  // Text that looks like a number stays text: "2" is read back as a string.
  ASSERT_EQ(SetOptionString(L"Main.ToolBar.Show.Mode", L"2"), S_OK);
  CString s;
  EXPECT_EQ(GetOptionString(L"Main.ToolBar.Show.Mode", s), S_OK);
  EXPECT_EQ(s, CString(L"2"));
}

TEST_F(OptionsTest, UnsupportedKindsAreRefusedWithoutTouchingTheStore) {
  // A double makes a VT_R8 variant, a kind the store does not take. The two reads below ask for a
  // string and for an int, so an entry converted to either kind would be found.
  EXPECT_EQ(SetOptionValue(L"ratio", _variant_t(0.5)), E_UNEXPECTED);
  _variant_t text(L"none");
  EXPECT_EQ(GetOptionValue(L"ratio", &text), S_FALSE);
  _variant_t i(0);
  EXPECT_EQ(GetOptionValue(L"ratio", &i), S_FALSE);
  qx::services::OptionDb other(UserDb());
  qx::services::OptionValue raw;
  EXPECT_EQ(other.Get(L"ratio", &raw), S_FALSE) << "nothing was written";

  // The kind of the caller's default is checked as well: an unsigned one is an error, although the
  // option is missing and a supported kind would get S_FALSE.
  _variant_t unsignedDefault(5u);
  EXPECT_EQ(GetOptionValue(L"ratio", &unsignedDefault), E_INVALIDARG);
  EXPECT_EQ(unsignedDefault.ulVal, 5u);
}

// The caller's variable decides which kind is expected. A stored value of another kind is neither
// converted nor reported as missing, and the variable keeps what it held.
TEST_F(OptionsTest, AStoredValueOfAnotherKindIsAFailureNotADefault) {
  ASSERT_EQ(SetOptionString(L"TraySetup", L"abc"), S_OK);
  int i = 3;
  EXPECT_EQ(GetIntOption(L"TraySetup", i), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(i, 3);
  ASSERT_EQ(SetOptionValue(L"count", _variant_t(7)), S_OK);
  CString s = L"keep";
  EXPECT_EQ(GetOptionString(L"count", s), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(s, CString(L"keep"));
}

TEST_F(OptionsTest, WithoutAStoreEverythingAnswersEFail) {
  // Pass 0 has no core at all. Pass 1 has the core, but creating its configuration database fails.
  for (int way = 0; way < 2; ++way) {
    // Declared inside the loop so that the override ends with its pass.
    std::unique_ptr<qx::zqcore::ScopedClassOverride> broken;
    if (way == 0) {
      qx::zqcore::SetCoreAvailableForTesting(false);
    } else {
      broken = std::make_unique<qx::zqcore::ScopedClassOverride>(
          CLSID_ConfigDB, [](REFIID, void** ppv) { *ppv = nullptr; return E_OUTOFMEMORY; });
    }
    EXPECT_FALSE(GetOptionStore()) << way;
    EXPECT_FALSE(GetGlobalSettings()) << way;
    _variant_t v(9);
    EXPECT_EQ(GetOptionValue(L"x", &v), E_FAIL) << way;
    EXPECT_EQ(v.lVal, 9);
    // With a store present, an unsupported kind gets E_INVALIDARG. E_FAIL here proves that the
    // missing store is noticed before the kind is looked at.
    _variant_t r8(1.5);
    EXPECT_EQ(GetOptionValue(L"x", &r8), E_FAIL) << "the store is looked for first";
    EXPECT_EQ(SetOptionValue(L"x", _variant_t(1)), E_FAIL) << way;
    int i = 4;
    EXPECT_EQ(GetIntOption(L"x", i), E_FAIL);
    EXPECT_EQ(i, 4);
    // Needed before pass 1, which must get as far as the overridden class instead of stopping at
    // the missing core.
    qx::zqcore::SetCoreAvailableForTesting(true);
  }
}

TEST_F(OptionsTest, AFailedCommitIsWhatSetOptionValueAnswers) {
  _variant_t before(0);
  ASSERT_EQ(GetOptionValue(L"x", &before), S_FALSE);  // the store has its file open
  // Another process holds the database's write lock for longer than the store waits (a process of its
  // own: the store's SQLite is not this test's, and the locks of one process do not bar each other).
  int ready[2], done[2];
  // "ready" carries one byte from the child once it has tried to take the lock; "done" carries one
  // byte back that tells it to let go. The handshake replaces sleeping, so the lock is held for
  // the whole of the SetOptionValue call.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only its own ends stay open, so it ends when the test goes away early.
    close(ready[0]);
    close(done[1]);
    sqlite3* other = nullptr;
    char ok = sqlite3_open(UserDb().c_str(), &other) == SQLITE_OK &&
                      sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK
                  ? 'y'
                  : 'n';
    char go;
    // The read blocks until the parent writes. If the parent goes away, the last write end of
    // "done" closes, the read returns 0 and the child leaves with status 1. _exit skips the exit
    // handlers and stream flushing inherited from the test process.
    if (write(ready[1], &ok, 1) != 1 || read(done[0], &go, 1) != 1) _exit(1);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    _exit(0);
  }
  // The parent closes the child's ends. Without this, a child that died early would leave the read
  // below waiting forever, because the parent itself would still hold a write end of "ready".
  close(ready[1]);
  close(done[0]);
  char locked = 0;
  ASSERT_EQ(read(ready[0], &locked, 1), 1);
  EXPECT_EQ(locked, 'y');
  HRESULT hr = SetOptionValue(L"x", _variant_t(1));
  // Only failure is required, not a particular code.
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  ASSERT_EQ(write(done[1], "g", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 0 means that the child received the go-ahead byte and left by its normal path, so it
  // was still there during the failed commit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(done[1]);
}

// Root opens any file, so the store is kept from opening its file by a folder in its place.
TEST_F(OptionsTest, AStoreThatCannotBeOpenedIsKeptAndTheRunWorksFromMemory) {
  // Makes a folder at the path of uconf2.db. The file put inside it shows afterwards whether the
  // folder was emptied or moved aside to ".damaged".
  fs::create_directories(UserDb());
  std::ofstream(UserDb() + "/inside") << "kept";
  ASSERT_EQ(SetOptionValue(L"x", _variant_t(5)), S_OK);
  _variant_t v(0);
  ASSERT_EQ(GetOptionValue(L"x", &v), S_OK);
  EXPECT_EQ(v.lVal, 5);
  EXPECT_TRUE(fs::exists(UserDb() + "/inside"));
  EXPECT_FALSE(fs::exists(UserDb() + ".damaged"));
}

TEST_F(OptionsTest, GlobalSettingsAreTheStoreThatStartUpReads) {
  IOptionStorePtr global = GetGlobalSettings();
  ASSERT_TRUE(global);
  ASSERT_EQ(global->SetInt(L"im.ui.main.skin_id", 3), S_OK);
  ASSERT_EQ(global->SetByte(L"im.ui.main.transparence", 200), S_OK);

  // The start-up road: GetMachineStore -> GetSettings -> GetIntValue.
  IConfigDBPtr db;
  ASSERT_EQ(CreateConfigDB(&db, CLSID_ConfigDB, L""), S_OK);
  IConfigStorePtr machine;
  ASSERT_EQ(db->GetMachineStore(&machine), S_OK);
  IOptionStorePtr settings;
  ASSERT_EQ(machine->GetSettings(&settings), S_OK);
  LONG skin = 0;
  // The value is already visible through a second database object although nothing has been
  // committed, so both roads lead to the same settings in memory.
  EXPECT_EQ(settings->GetIntValue(L"im.ui.main.skin_id", &skin), S_OK);
  EXPECT_EQ(skin, 3);

  // Nothing is in the file until it is committed; "*" commits both.
  qx::services::OptionDb other(GlobalDb());
  qx::services::OptionValue raw;
  // SetInt and SetByte on the store only change memory, unlike SetOptionValue, which commits by
  // itself.
  EXPECT_EQ(other.Get(L"im.ui.main.skin_id", &raw), S_FALSE);
  ASSERT_EQ(global->Commit(L"*"), S_OK);
  EXPECT_EQ(other.Get(L"im.ui.main.skin_id", &raw), S_OK);
  EXPECT_EQ(other.Get(L"im.ui.main.transparence", &raw), S_OK);
  EXPECT_EQ(raw.number, 200);
  // The user store is another file.
  _variant_t v(0);
  EXPECT_EQ(GetOptionValue(L"im.ui.main.skin_id", &v), S_FALSE);
}

TEST_F(OptionsTest, RepairDbOnTheGlobalDatabaseAtStartUp) {
  fs::create_directories(qx::services::GlobalDataDir());
  // 2048 bytes of 0x01 lack the SQLite file header, so the file exists but is not a database.
  std::ofstream(GlobalDb(), std::ios::binary) << std::string(2048, '\x01');
  IConfigDBPtr db;
  ASSERT_EQ(CreateConfigDB(&db, CLSID_ConfigDB, L""), S_OK);
  CString path = qx::WidePath(qx::services::GlobalDataDir()).c_str();
  path += L"gconf2.db";
  // S_FALSE is the answer for the damaged file. After a value has been committed to the global
  // store, the same call on the same path answers S_OK.
  EXPECT_EQ(db->RepairDB(path), S_FALSE);
  IOptionStorePtr global = GetGlobalSettings();
  ASSERT_TRUE(global);
  ASSERT_EQ(global->SetString(L"NewIntroduceRecord", L"1.0.0"), S_OK);
  ASSERT_EQ(global->Commit(L"NewIntroduceRecord"), S_OK);
  EXPECT_EQ(db->RepairDB(path), S_OK);
}

// ---- Objects of the core runtime -----------------------------------------------------------------

}  // namespace

// Minimal interface for the core-object tests; Id() tells one instance from another.
struct ITestThing : IUnknown {
  virtual int Id() = 0;
};
QX_DEFINE_IID(ITestThing, "5B1C6C36-93A8-4E2C-9E3A-3C2A8E1B7D01");
_COM_SMARTPTR_TYPEDEF(ITestThing, __uuidof(ITestThing));

namespace {
const CLSID kThingClass = qx::MakeGuid("5B1C6C36-93A8-4E2C-9E3A-3C2A8E1B7D02");

// Counts up for the whole process and is never reset, so an id is not reused, even after its
// object is gone.
std::atomic<int> g_thingsMade{0};
// Goes up in the constructor and down in the destructor; a test compares it before and after to
// find leaked references.
std::atomic<int> g_thingsAlive{0};

class Thing final : public ITestThing {
 public:
  Thing() : id_(++g_thingsMade) { ++g_thingsAlive; }
  ~Thing() { --g_thingsAlive; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The three extra interface ids are answered with the same ITestThing pointer, so the getters
    // with a fixed interface can be tried on this class without implementing those interfaces.
    if (riid != IID_IUnknown && riid != __uuidof(ITestThing) && riid != IID_TribeAdService_25CC() &&
        riid != IID_TribeChatDialogMgr_049E() && riid != IID_UIAdapter_0D60()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<ITestThing*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ no longer exists after the delete.
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  int Id() override { return id_; }

 private:
  int id_;
  // Starts at 1 for the creator, which has to release it.
  std::atomic<ULONG> refs_{1};
};

// Class factory for the overrides. On success the count goes from 1 to 2 in QueryInterface and
// back to 1, leaving the caller as sole owner. If the interface is refused, Release takes it to 0
// and the object is destroyed.
HRESULT MakeThing(REFIID iid, void** ppv) {
  Thing* t = new Thing;
  HRESULT hr = t->QueryInterface(iid, ppv);
  t->Release();
  return hr;
}

TEST_F(OptionsTest, CoreObjectsAreTestedFetchedAndDropped) {
  qx::zqcore::ScopedClassOverride reg(kThingClass, MakeThing);
  // The out values start as the opposite of the expected answer, so a call that returns S_OK
  // without writing them is caught.
  VARIANT_BOOL exists = VARIANT_TRUE;
  ASSERT_EQ(HasCoreObject(kThingClass, L"w", &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);

  VARIANT_BOOL existed = VARIANT_TRUE;
  ITestThingPtr first;
  ASSERT_EQ(GetOrCreateCoreObject(&existed, &first, kThingClass, L"w"), S_OK);
  EXPECT_EQ(existed, VARIANT_FALSE);
  ASSERT_TRUE(first);
  ITestThingPtr second;
  ASSERT_EQ(GetOrCreateCoreObject(&existed, &second, kThingClass, L"w"), S_OK);
  EXPECT_EQ(existed, VARIANT_TRUE);
  EXPECT_EQ(first->Id(), second->Id());
  ASSERT_EQ(HasCoreObject(kThingClass, L"w", &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  // An object is found by class and instance name together, so "w" does not answer for the empty
  // name.
  ASSERT_EQ(HasCoreObject(kThingClass, L"", &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE) << "another instance name";

  EXPECT_EQ(RemoveCoreObject(kThingClass, L"w"), S_OK);
  ASSERT_EQ(HasCoreObject(kThingClass, L"w", &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  ITestThingPtr third;
  ASSERT_EQ(GetOrCreateCoreObject(&existed, &third, kThingClass, L"w"), S_OK);
  EXPECT_EQ(existed, VARIANT_FALSE);
  // "first" still owns the removed object, so its id can be read; the new object took a higher one
  // from g_thingsMade.
  EXPECT_NE(third->Id(), first->Id());
}

TEST_F(OptionsTest, WithoutTheCoreHelpersRaiseOrReturnEPointer) {
  qx::zqcore::SetCoreAvailableForTesting(false);
  VARIANT_BOOL exists = VARIANT_FALSE;
  // HasCoreObject and RemoveCoreObject report the missing core by throwing, whereas
  // GetOrCreateCoreObject returns the same E_POINTER. Callers have to handle the two differently.
  try {
    HasCoreObject(kThingClass, L"", &exists);
    ADD_FAILURE() << "no exception";
  } catch (const zq::ComErrEx& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  try {
    RemoveCoreObject(kThingClass, L"");
    ADD_FAILURE() << "no exception";
  } catch (const zq::ComErrEx& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  ITestThingPtr thing;
  EXPECT_EQ(GetOrCreateCoreObject(&exists, &thing, kThingClass, L""), E_POINTER);
  IUacClientPtr client;
  GetUACClient(client);
  EXPECT_FALSE(client);
  EXPECT_EQ(GetClientVersion().length(), 0u);
}

TEST_F(OptionsTest, FixedInterfaceGettersReplaceWhatTheOutPointerHeld) {
  qx::zqcore::ScopedClassOverride reg(kThingClass, MakeThing);
  const CLSID kMissing = qx::MakeGuid("5B1C6C36-93A8-4E2C-9E3A-3C2A8E1B7D03");
  int before = g_thingsAlive;
  {
    // Raw pointers are used on purpose: the getters take over the reference in p and release it
    // when they replace it, which a smart pointer would hide.
    ITestThing* p = nullptr;
    ASSERT_EQ(CreateCoreObjectIid25CC(&p, kThingClass, L"a"), S_OK);
    ITestThing* held = p;
    EXPECT_NE(CreateCoreObjectIid25CC(&p, kMissing, L"a"), S_OK);  // release first: the old one goes
    EXPECT_EQ(p, nullptr);
    (void)held;
    ASSERT_EQ(ZqGetInstanceIid049E(&p, kThingClass, L"b"), S_OK);
    ITestThing* b = p;
    ASSERT_EQ(ZqGetInstanceIid049E(&p, kThingClass, L"c"), S_OK);  // swap after
    EXPECT_NE(p, b);
    EXPECT_NE(ZqGetInstanceIid049E(&p, kMissing, L"c"), S_OK);
    EXPECT_EQ(p, nullptr);
    ITestThing* adapter = nullptr;
    ASSERT_EQ(CreateUIAdapterObject(&adapter, kThingClass, L"d"), S_OK);
    // No later getter call replaces this one, so its reference is given back by hand.
    adapter->Release();
  }
  // The object table holds references of its own, which must be dropped before the living objects
  // are counted.
  qx::zqcore::ResetForTesting();
  EXPECT_EQ(g_thingsAlive, before) << "every reference was given back";
}

// ---- Usage tracking, version, codec, UI-units library -------------------------------------------

TEST_F(OptionsTest, UsageEventsReachTheTrackingClient) {
  IUacClientPtr client;
  GetUACClient(client);
  ASSERT_TRUE(client);
  TrackUACEvent(client, 26, L"change_to_V_mode", 1);
  // Without a client the event is dropped without an error, which is why one record is expected
  // below and not two.
  TrackUACEvent(nullptr, 26, L"change_to_H_mode", 1);
  auto records = qx::services::GetUacRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].op, "TrackValueEvent");
  EXPECT_EQ(records[0].kind, 26);
  EXPECT_EQ(records[0].name, L"change_to_V_mode");
  EXPECT_EQ(records[0].values, std::vector<LONG>{1});
  std::ifstream log(qx::services::UacLogPath());
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_NE(line.find("change_to_V_mode"), std::string::npos);
}

TEST_F(OptionsTest, ListEventsCarryTheirItemsInOrderAsOneTree) {
  IUacClientPtr client;
  GetUACClient(client);
  ASSERT_TRUE(client);
  const std::vector<std::vector<CString>> lists = {
      {L"plugin_a", L"<b & c>", L"\u4e2d\u6587", L""},  // kept as given, also the empty item
      {},
  };
  for (const auto& items : lists) TrackUACEventWithList(client, 8, L"global_hotkey_searchcontact", items);
  TrackUACEventWithList(nullptr, 8, L"never_sent", {L"x"});

  auto records = qx::services::GetUacRecords();
  ASSERT_EQ(records.size(), lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(records[i].op, "TrackListEvent");
    EXPECT_EQ(records[i].kind, 8);
    EXPECT_EQ(records[i].name, L"global_hotkey_searchcontact");
    ASSERT_TRUE(records[i].tree);
    IXParamPtr tree;
    ASSERT_EQ(records[i].tree->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree)), S_OK);
    // The old content tells an absent list from an empty one: with no item element the vector is
    // left untouched and still holds "stale".
    std::vector<CString> back{L"stale"};
    ASSERT_EQ(ZqXParamToClass(tree, XParamField<std::vector<CString>>(L"item", &back)), S_OK);
    if (lists[i].empty()) {
      EXPECT_EQ(back, std::vector<CString>{L"stale"}) << "no item element at all";
    } else {
      EXPECT_EQ(back, lists[i]);
    }
    // Has to go before the count is checked. The record holds one reference and AddRef makes two;
    // with this pointer still held the answer would be 3.
    tree = nullptr;
    // The record is the only holder left: the helper gave its reference back.
    EXPECT_EQ(records[i].tree->AddRef(), 2u);
    records[i].tree->Release();
  }
}

TEST_F(OptionsTest, ClientVersionIsTheInstalledVersion) {
  wchar_t buf[100] = {};
  std::wstring ini = qx::GetExecutableDir() + L"DedUdiderivo.ini";
  GetPrivateProfileStringW(L"Common", L"Version", L"", buf, 100, ini.c_str());
  // An empty version would make the comparison below pass without proving anything, so the ini
  // file must name one.
  ASSERT_NE(buf[0], 0);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GetClientVersion())), std::wstring(buf));
}

TEST_F(OptionsTest, CodecGivesTheSameTextForTheSameBytes) {
  const BYTE bytes[] = {0x10, 0x20, 0xFE, 0x00, 0x7A};
  CString a, b;
  ASSERT_EQ(EncodeWithCoreCodec(bytes, sizeof bytes, a), S_OK);
  ASSERT_EQ(EncodeWithCoreCodec(bytes, sizeof bytes, b), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.IsEmpty());
  CString c;
  // Differs from the first array only in its last byte, which comes after a zero byte. An encoder
  // that stopped at the zero would give the same text for both.
  const BYTE other[] = {0x10, 0x20, 0xFE, 0x00, 0x7B};
  ASSERT_EQ(EncodeWithCoreCodec(other, sizeof other, c), S_OK);
  EXPECT_NE(a, c);

  qx::zqcore::ScopedClassOverride broken(CLSID_CoreCodec, [](REFIID, void** ppv) {
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  });
  CString untouched = L"before";
  EXPECT_EQ(EncodeWithCoreCodec(bytes, sizeof bytes, untouched), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(untouched, CString(L"before"));
  // A junk value that must be overwritten: on failure CallCoreCodec sets the pointer to null,
  // while EncodeWithCoreCodec leaves its string as it was.
  BSTR out = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(CallCoreCodec(bytes, sizeof bytes, &out, 4), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

// The library is looked for on every call until it loads; from then on its exports are kept.
TEST_F(OptionsTest, UiUnitsLibraryIsTriedUntilItLoadsThenKept) {
  // A version folder of this test's own.
  const fs::path exeDir = root_ / "exe", versionDir = exeDir / "9.9";
  fs::create_directories(versionDir);
  std::ofstream(exeDir / "DedUdiderivo.ini") << "[Common]\r\nVersion=9.9\r\n";
  SetExecutablePathForTesting(qx::WidePath((exeDir / "dedudiderivo").string()).c_str());
  // Puts the executable path back even when an ASSERT leaves the test early; the fixture's
  // TearDown does not do it.
  struct ExePathBack {
    ~ExePathBack() { SetExecutablePathForTesting(nullptr); }
  } back;
  const fs::path library = versionDir / "ZURAVovod.so";

  ASSERT_FALSE(fs::exists(qx::NativePath(std::wstring(GetVersionDir()) + L"ZURAVovod.dll")));
  ASSERT_FALSE(fs::exists(library));
  // Without the library the answer is 0. The second call shows that a failed attempt can be
  // repeated.
  EXPECT_EQ(LoadContactListConfig(0), 0);
  EXPECT_EQ(LoadContactListConfig(0), 0);
  EXPECT_EQ(CreateContactListViewItem(13, 2), nullptr);

  fs::copy_file(qxtest::TestModule("entry_module"), library);
  EXPECT_EQ(LoadContactListConfig(5), 11) << "the next call loads it";
  // Opens the file that is already loaded, which gives the same module again, so the counters read
  // through it are the ones the helpers changed. FreeLibrary at the end returns this extra
  // reference.
  HMODULE module = LoadLibraryExW(qx::WidePath(library.string()).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  auto* state = qxtest::FakeStateOf<FakeEntryState>(module);
  ASSERT_NE(state, nullptr);
  void* item = CreateContactListViewItem(13, 2);
  EXPECT_NE(item, nullptr) << "from the module already loaded";
  EXPECT_EQ(state->createItemCalls, 1);

  // With the file gone, another attempt to load it by path would fail; the loaded code stays
  // mapped and keeps answering.
  fs::remove(library);
  EXPECT_EQ(LoadContactListConfig(7), 15) << "kept once loaded";
  EXPECT_EQ(CreateContactListViewItem(1, 0), item);
  // Only the calls with 5 and 7 reached the module; the two made before the file was copied did
  // not.
  EXPECT_EQ(state->loadConfigCalls, 2);
  FreeLibrary(module);
}

}  // namespace
