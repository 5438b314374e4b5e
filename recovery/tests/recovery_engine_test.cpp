// The recovery engine on its own: the interface's rules, the snapshot, the save thread on the
// virtual clock, the file, the question and its answers, pre-logout and the last-contact request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/BusMessages.h"
#include "core/MessageHelpers.h"
#include "core/ServiceHelpers.h"
#include "core/XParamHelpers.h"
#include "core/tests/reset_everything.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/ui/driver.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "recovery/QueryDialog.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/tests/rebuild_records.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUser[] = L"dodaveroalice";

struct Write {
  CString user;
  RecoveryMsgMap map;
};

class RecoveryEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("recovery");
    qx::SetMachineRoot(qx::WidePath(root_));
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    CRecoveryEngine::ResetSaveClockForTesting();
    CRecoveryEngine::SetFileWriteObserverForTesting([this](const CString& user, const RecoveryMsgMap& map) {
      std::lock_guard<std::mutex> lock(mu_);
      writes_.push_back({user, map});
    });
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
    baseWaiters_ = qx::ClockWaiterCount();
    engine_ = NewEngine();
  }
  void TearDown() override {
    engine_ = nullptr;
    spy_.reset();
    CRecoveryEngine::SetFileWriteObserverForTesting(nullptr);
    qxtest::ResetEverything(root_);
  }

  static IRecoveryEnginePtr NewEngine() {
    IRecoveryEnginePtr engine;
    EXPECT_EQ(CreateRecoveryEngineObject(nullptr, IID_IRecoveryEngine, reinterpret_cast<void**>(&engine)), S_OK);
    return engine;
  }
  CRecoveryEngine* Impl() const { return static_cast<CRecoveryEngine*>(engine_.GetInterfacePtr()); }

  static void SignIn() {
    qx::services::LoginSession s;
    s.vzLogined = true;
    s.qxLogined = true;
    s.checkedLoginQX = true;
    s.site = L"dodavero";
    s.account = L"alice";
    qx::services::SetLoginSessionForTesting(s);
  }

  // A message vector with one message per time.
  static IUnknownPtr Messages(std::vector<LONGLONG> times) {
    CIMTextMessageVector* v = new CIMTextMessageVector();
    for (LONGLONG t : times) {
      CIMTextMessage m;
      m.time = t;
      v->messages.push_back(m);
    }
    return IUnknownPtr(static_cast<IUnknown*>(v), false);
  }
  HRESULT Unread(const wchar_t* id, std::vector<LONGLONG> times) {
    return engine_->AddMsgInfo(_bstr_t(id), VARIANT_FALSE, Messages(times));
  }
  HRESULT Read(const wchar_t* id, std::vector<LONGLONG> times) {
    return engine_->AddMsgInfo(_bstr_t(id), VARIANT_TRUE, Messages(times));
  }

  // Waits (real time) until the save thread has gone through n more rounds and waits again.
  void WaitForSaveThread(uint64_t before, uint64_t rounds = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((Impl()->SaveThreadWakesForTesting() < before + rounds || qx::ClockWaiterCount() <= baseWaiters_) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(Impl()->SaveThreadWakesForTesting(), before + rounds) << "the save thread did not wake";
  }
  // Makes a change through fn and lets the save thread take it.
  template <class F>
  void Change(F fn) {
    const uint64_t before = Impl()->SaveThreadWakesForTesting();
    fn();
    WaitForSaveThread(before);
  }
  std::vector<Write> Writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  std::string FileOf(const wchar_t* user) const {
    return qxtest::ReadAll(qx::NativePath(CRecoveryEngine::RecoveryFilePath(CString(user)).GetString()));
  }
  void WriteFile(const wchar_t* user, const std::string& bytes) const {
    qxtest::WriteAll(qx::NativePath(CRecoveryEngine::RecoveryFilePath(CString(user)).GetString()), bytes);
  }
  size_t Sent(const wchar_t* name) const {
    size_t n = 0;
    for (const auto& r : spy_->Records())
      if (r.kind == qx::zqcore::BusRecord::kSend && r.name == name) ++n;
    return n;
  }
  std::vector<std::vector<std::wstring>> Rebuilds() const { return qxtest::PostedRebuilds(*spy_); }

  std::string root_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  IRecoveryEnginePtr engine_;
  int baseWaiters_ = 0;
  std::mutex mu_;
  std::vector<Write> writes_;
};

const std::string kTwoContactsFile =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<xparam>\r\n"
    "\t<item>\r\n\t\t<lastMsgTime>100</lastMsgTime>\r\n\t\t<lastReadedMsgTime>99</lastReadedMsgTime>\r\n"
    "\t\t<id>bob</id>\r\n\t</item>\r\n"
    "\t<item>\r\n\t\t<lastMsgTime>7</lastMsgTime>\r\n\t\t<lastReadedMsgTime>4294967295</lastReadedMsgTime>\r\n"
    "\t\t<id>carol</id>\r\n\t</item>\r\n"
    "</xparam>\r\n";

// ---- the interface -------------------------------------------------------------------------------

TEST_F(RecoveryEngineTest, ContactsAndMessagesFollowTheRules) {
  SignIn();
  struct Step {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
    RecoveryMsgMap after;
    bool changed;  // a save is due
  };
  const RecoveryMsgInfo fresh{0, kRecoveryNothingRead};
  std::vector<Step> steps = {
      {"own id refused", [&] { return engine_->AddContact(_bstr_t(kUser)); }, E_FAIL, {}, false},
      {"id beginning with a digit refused", [&] { return engine_->AddContact(_bstr_t(L"12345")); }, E_FAIL, {}, false},
      {"new contact", [&] { return engine_->AddContact(_bstr_t(L"bob")); }, S_OK, {{L"bob", fresh}}, true},
      {"again: S_FALSE", [&] { return engine_->AddContact(_bstr_t(L"bob")); }, S_FALSE, {{L"bob", fresh}}, false},
      {"unread 100 marks it unread", [&] { return Unread(L"bob", {100}); }, S_OK, {{L"bob", {100, 99}}}, true},
      {"older unread changes nothing", [&] { return Unread(L"bob", {50}); }, S_OK, {{L"bob", {100, 99}}}, false},
      {"read 100", [&] { return Read(L"bob", {100}); }, S_OK, {{L"bob", {100, 100}}}, true},
      {"older read changes nothing", [&] { return Read(L"bob", {60}); }, S_OK, {{L"bob", {100, 100}}}, false},
      {"unknown contact: nothing", [&] { return Unread(L"dave", {500}); }, S_OK, {{L"bob", {100, 100}}}, false},
      {"own id messages refused", [&] { return Unread(kUser, {500}); }, E_FAIL, {{L"bob", {100, 100}}}, false},
      {"empty vector refused", [&] { return Unread(L"bob", {}); }, E_FAIL, {{L"bob", {100, 100}}}, false},
      {"null vector refused", [&] { return engine_->AddMsgInfo(_bstr_t(L"bob"), VARIANT_FALSE, nullptr); }, E_FAIL,
       {{L"bob", {100, 100}}}, false},
      {"no vector at all refused",
       [&] { return engine_->AddMsgInfo(_bstr_t(L"bob"), VARIANT_FALSE, CreateIXParam().GetInterfacePtr()); }, E_FAIL,
       {{L"bob", {100, 100}}}, false},
      {"several messages: the newest counts", [&] { return Unread(L"bob", {300, 200}); }, S_OK,
       {{L"bob", {300, 100}}}, true},
      {"read before anything unread", [&] {
         engine_->AddContact(_bstr_t(L"carol"));
         return Read(L"carol", {20});
       },
       S_OK, {{L"bob", {300, 100}}, {L"carol", {0, 20}}}, true},
      {"delete", [&] { return engine_->DeleteContact(_bstr_t(L"bob")); }, S_OK, {{L"carol", {0, 20}}}, true},
      {"delete again: S_FALSE", [&] { return engine_->DeleteContact(_bstr_t(L"bob")); }, S_FALSE,
       {{L"carol", {0, 20}}}, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // A change wakes the save thread (its event); anything else leaves it asleep.
    const uint64_t before = Impl()->SaveThreadWakesForTesting();
    EXPECT_EQ(s.call(), s.hr);
    EXPECT_EQ(Impl()->GetMsgInfoForTesting(), s.after);
    if (s.changed) {
      WaitForSaveThread(before);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (s.changed) {
      EXPECT_GE(Impl()->SaveThreadWakesForTesting(), before + 1);
    } else {
      EXPECT_EQ(Impl()->SaveThreadWakesForTesting(), before);
    }
  }
  EXPECT_TRUE(Writes().empty()) << "nothing is written without a user id";
}

TEST_F(RecoveryEngineTest, SnapShotKeepsTheUnreadOrAllAndEmptiesTheLiveSet) {
  for (VARIANT_BOOL unreadOnly : {VARIANT_TRUE, VARIANT_FALSE}) {
    SCOPED_TRACE(unreadOnly ? "unread only" : "all");
    engine_ = NewEngine();
    ASSERT_EQ(engine_->AddContact(_bstr_t(L"bob")), S_OK);
    ASSERT_EQ(engine_->AddContact(_bstr_t(L"carol")), S_OK);
    ASSERT_EQ(Unread(L"bob", {100}), S_OK);
    ASSERT_EQ(Unread(L"carol", {100}), S_OK);
    ASSERT_EQ(Read(L"carol", {100}), S_OK);
    ASSERT_EQ(engine_->SnapShot(unreadOnly), S_OK);
    RecoveryMsgMap expected = {{L"bob", {100, 99}}};
    if (!unreadOnly) expected[L"carol"] = {100, 100};
    EXPECT_EQ(Impl()->GetSaveInfoForTesting(), expected);
    EXPECT_TRUE(Impl()->GetMsgInfoForTesting().empty());
    // An empty live set leaves an empty snapshot; UnSnapShot empties; Save copies it back.
    ASSERT_EQ(engine_->Save(), S_OK);
    EXPECT_EQ(Impl()->GetMsgInfoForTesting(), expected);
    ASSERT_EQ(engine_->UnSnapShot(), S_OK);
    EXPECT_TRUE(Impl()->GetSaveInfoForTesting().empty());
    ASSERT_EQ(engine_->SnapShot(VARIANT_FALSE), S_OK);
    ASSERT_EQ(engine_->SnapShot(VARIANT_FALSE), S_OK);
    EXPECT_TRUE(Impl()->GetSaveInfoForTesting().empty());
  }
}

// ---- the save thread -----------------------------------------------------------------------------

TEST_F(RecoveryEngineTest, SaveThreadWritesAtMostEveryTenSecondsAndNeverWithoutAUser) {
  // No user id: changes stay unsaved however long they wait.
  Change([&] { engine_->AddContact(_bstr_t(L"bob")); });
  for (int i = 0; i < 3; ++i) {
    const uint64_t before = Impl()->SaveThreadWakesForTesting();
    qx::AdvanceClock(kRecoverySaveIntervalMs);
    WaitForSaveThread(before);
  }
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(Impl()->HasUnsavedChangesForTesting());

  // A user is loaded (no file: no question). Two changes 3 s apart are written once, together.
  engine_ = NewEngine();
  CRecoveryEngine::ResetSaveClockForTesting();
  Impl()->DoLoadRecoveryData(kUser);
  EXPECT_EQ(Sent(kRecoveryQueryMsg), 0u);
  Change([&] { engine_->AddContact(_bstr_t(L"bob")); });  // the first wake: the clock of saves starts
  qx::AdvanceClock(3000);
  Change([&] { engine_->AddContact(_bstr_t(L"carol")); });
  EXPECT_TRUE(Writes().empty()) << "fewer than 10 s since the first wake";
  // The wait that began at +3 s times out at +13 s: the first wake 10 s or more after the start.
  uint64_t before = Impl()->SaveThreadWakesForTesting();
  qx::AdvanceClock(6999);
  EXPECT_TRUE(Writes().empty());
  qx::AdvanceClock(3001);
  WaitForSaveThread(before);
  auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].user, kUser);
  const RecoveryMsgInfo fresh{0, kRecoveryNothingRead};
  EXPECT_EQ(writes[0].map, (RecoveryMsgMap{{L"bob", fresh}, {L"carol", fresh}}));
  EXPECT_FALSE(Impl()->HasUnsavedChangesForTesting());

  // A change 3 s after that save waits; one 11 s after it is written at once, with the first.
  qx::AdvanceClock(3000);
  Change([&] { Unread(L"bob", {100}); });
  EXPECT_EQ(Writes().size(), 1u);
  qx::AdvanceClock(8000);
  Change([&] { Read(L"carol", {5}); });
  writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].map, (RecoveryMsgMap{{L"bob", {100, 99}}, {L"carol", {0, 5}}}));
  EXPECT_EQ(FileOf(kUser),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<xparam>\r\n"
            "\t<item>\r\n\t\t<lastMsgTime>100</lastMsgTime>\r\n\t\t<lastReadedMsgTime>99</lastReadedMsgTime>\r\n"
            "\t\t<id>bob</id>\r\n\t</item>\r\n"
            "\t<item>\r\n\t\t<lastMsgTime>0</lastMsgTime>\r\n\t\t<lastReadedMsgTime>5</lastReadedMsgTime>\r\n"
            "\t\t<id>carol</id>\r\n\t</item>\r\n</xparam>\r\n");

  // A change in the very tick of that save still counts as unsaved and is written 10 s later.
  Change([&] { Read(L"bob", {100}); });
  EXPECT_TRUE(Impl()->HasUnsavedChangesForTesting());
  before = Impl()->SaveThreadWakesForTesting();
  qx::AdvanceClock(kRecoverySaveIntervalMs);
  WaitForSaveThread(before);
  ASSERT_EQ(Writes().size(), 3u);
  EXPECT_EQ(Writes()[2].map.at(L"bob"), (RecoveryMsgInfo{100, 100}));

  // Nothing unsaved: the thread sleeps until the next change and writes nothing meanwhile.
  before = Impl()->SaveThreadWakesForTesting();
  WaitForSaveThread(before - 1);  // back in its wait
  for (int i = 0; i < 2; ++i) qx::AdvanceClock(kRecoverySaveIntervalMs);
  qx::AdvanceClock(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Impl()->SaveThreadWakesForTesting(), before) << "asleep with nothing to write";
  EXPECT_EQ(Writes().size(), 3u);
  // A change 25 s after that save is written as if the thread had woken every 10 s: the last of
  // those wakes (at +20 s) counts as the last save, so the write comes 10 s after the change.
  Change([&] { Unread(L"carol", {7}); });
  EXPECT_EQ(Writes().size(), 3u);
  before = Impl()->SaveThreadWakesForTesting();
  qx::AdvanceClock(kRecoverySaveIntervalMs - 1);
  EXPECT_EQ(Writes().size(), 3u);
  qx::AdvanceClock(1);
  WaitForSaveThread(before);
  ASSERT_EQ(Writes().size(), 4u);
  EXPECT_EQ(Writes()[3].map.at(L"carol"), (RecoveryMsgInfo{7, 5}));

  // Destruction stops the thread (joined: no write can come after).
  engine_ = nullptr;
  EXPECT_EQ(qx::ClockWaiterCount(), baseWaiters_);
}

TEST_F(RecoveryEngineTest, AnOlderCopyNeverOverwritesANewerOne) {
  // The save thread's copy (number 1) reaches the file after pre-logout's (number 2).
  RecoveryMsgMap stale = {{L"bob", {5, 4}}};
  RecoveryMsgMap newest = {{L"carol", {9, 8}}};
  Impl()->Save2File(kUser, newest, 2);
  Impl()->Save2File(kUser, stale, 1);
  RecoveryMsgMap onDisk;
  IXParamPtr tree = NewXParamPtr();
  LoadXParamFile(tree, _bstr_t(CRecoveryEngine::RecoveryFilePath(kUser)));
  ASSERT_TRUE(CRecoveryEngine::ReadRecoveryTree(tree, &onDisk));
  EXPECT_EQ(onDisk, newest);
  EXPECT_EQ(Writes().size(), 1u);
}

// ---- loading and the question --------------------------------------------------------------------

TEST_F(RecoveryEngineTest, LoadingReadsTheFileAndAsksOnlyWhenItHeldEntries) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    RecoveryMsgMap expected;
    bool asked;
  } cases[] = {
      {"no file", nullptr, {{L"kept", {1, 0}}}, false},
      {"malformed", "<xparam><item><id>bob</id>", {{L"kept", {1, 0}}}, false},
      {"no items", "<?xml version=\"1.0\"?><xparam><other/></xparam>", {{L"kept", {1, 0}}}, false},
      {"two contacts", kTwoContactsFile.c_str(), {{L"bob", {100, 99}}, {L"carol", {7, kRecoveryNothingRead}}}, true},
      {"an id twice: the first counts; no id: the empty id",
       "<xparam><item><lastMsgTime>3</lastMsgTime><lastReadedMsgTime>2</lastReadedMsgTime><id>bob</id></item>"
       "<item><lastMsgTime>9</lastMsgTime><lastReadedMsgTime>9</lastReadedMsgTime><id>bob</id></item>"
       "<item><lastMsgTime>5</lastMsgTime><lastReadedMsgTime>1</lastReadedMsgTime></item></xparam>",
       {{L"", {5, 1}}, {L"bob", {3, 2}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_ = NewEngine();
    spy_->Clear();
    fs::remove(qx::NativePath(CRecoveryEngine::RecoveryFilePath(kUser).GetString()));
    if (c.file) WriteFile(kUser, c.file);
    // What the live set held before: replaced only by a file with entries.
    ASSERT_EQ(engine_->AddContact(_bstr_t(L"kept")), S_OK);
    ASSERT_EQ(Unread(L"kept", {1}), S_OK);
    qx::ui::ScriptDialogAnswer(kQueryDialogId, IDCANCEL);
    Impl()->DoLoadRecoveryData(kUser);
    EXPECT_EQ(Impl()->GetUserIdForTesting(), kUser);
    const RecoveryMsgMap kept = {{L"kept", {1, 0}}};
    EXPECT_EQ(Impl()->GetRecoveredInfoForTesting(), c.asked ? c.expected : kept);
    EXPECT_EQ(Sent(kRecoveryQueryMsg), 1u) << "the live set is not empty, so the question comes either way";
    ULONGLONG t = 77;
    EXPECT_EQ(engine_->GetLastReadMsgTime(_bstr_t(c.asked ? L"bob" : L"kept"), &t), S_OK);
    EXPECT_EQ(t, c.asked ? (c.expected.count(L"bob") ? static_cast<ULONGLONG>(c.expected.at(L"bob").lastReadedMsgTime) : 0)
                         : 0u);
    EXPECT_EQ(engine_->GetLastReadMsgTime(_bstr_t(L"nobody"), &t), S_FALSE);
    EXPECT_EQ(t, 0u);
    qx::ui::testing::ResetUIForTesting();
  }
  // An empty live set and no file: no question at all.
  engine_ = NewEngine();
  spy_->Clear();
  fs::remove(qx::NativePath(CRecoveryEngine::RecoveryFilePath(kUser).GetString()));
  Impl()->DoLoadRecoveryData(kUser);
  EXPECT_EQ(Sent(kRecoveryQueryMsg), 0u);
}

TEST_F(RecoveryEngineTest, TheAnswerDecidesBetweenRebuildingAndDroppingTheChats) {
  struct Case {
    const char* name;
    int answer;           // 0: nobody answers, the countdown runs out
    bool uiBeforeAnswer;  // event 14 comes while the question is open
    bool rebuilt;
  } cases[] = {
      {"yes, then the IM UI comes up", IDYES, false, true},
      {"yes after the IM UI came up", IDYES, true, true},
      {"no", IDNO, false, false},
      {"closed", IDCANCEL, false, false},
      {"the dialog could not run", -1, false, false},
      {"sixty seconds", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_ = NewEngine();
    CRecoveryEngine::ResetSaveClockForTesting();
    spy_->Clear();
    WriteFile(kUser, kTwoContactsFile);
    bool shownPending = false;
    std::wstring tip;
    qx::ui::ScriptDialogAction(kQueryDialogId, [&] {
      VARIANT_BOOL pending = VARIANT_FALSE;
      engine_->IsQueryRecovery(&pending);
      shownPending = pending == VARIANT_TRUE;
      if (c.uiBeforeAnswer) Impl()->OnQXUILogined(_bstr_t(kUser));
      if (c.answer == 0) {
        qx::AdvanceClock(30000);
        qx::gui::RunUntilIdle();
        if (IUIComponentPtr label = qx::ui::Driver().FindControl(L"ID_QUERY_DLG/ID_TIP"))
          tip = CUICallHelper(label).get_Caption().GetString();
        qx::AdvanceClock(30000);
      } else {
        qx::ui::AnswerOpen(c.answer);
      }
    });
    Impl()->DoLoadRecoveryData(kUser);
    EXPECT_TRUE(shownPending) << "pending while shown";
    VARIANT_BOOL pending = VARIANT_TRUE;
    engine_->IsQueryRecovery(&pending);
    EXPECT_EQ(pending, VARIANT_FALSE);
    if (c.answer == 0) {
      EXPECT_EQ(tip, L"Restoring automatically in 30 s");
    }
    if (!c.uiBeforeAnswer) Impl()->OnQXUILogined(_bstr_t(kUser));
    qx::gui::RunUntilIdle();
    if (c.rebuilt) {
      EXPECT_EQ(Rebuilds(), (std::vector<std::vector<std::wstring>>{{L"bob", L"carol"}}));
      EXPECT_EQ(Impl()->GetMsgInfoForTesting().size(), 2u);
    } else {
      EXPECT_TRUE(Rebuilds().empty());
      EXPECT_TRUE(Impl()->GetMsgInfoForTesting().empty());
      EXPECT_TRUE(Impl()->HasUnsavedChangesForTesting()) << "the emptied set is to be saved";
    }
    // A second event 14 of the same login rebuilds nothing more.
    Impl()->OnQXUILogined(_bstr_t(kUser));
    qx::gui::RunUntilIdle();
    EXPECT_EQ(Rebuilds().size(), c.rebuilt ? 1u : 0u);
    qx::ui::testing::ResetUIForTesting();
  }
}

// ---- pre-logout and the last contact -------------------------------------------------------------

TEST_F(RecoveryEngineTest, PreLogoutWritesTheUnreadPlusTheSnapshotAndClearsTheLogin) {
  SignIn();
  Impl()->DoLoadRecoveryData(kUser);
  for (const wchar_t* id : {L"bob", L"carol", L"dave"}) ASSERT_EQ(engine_->AddContact(_bstr_t(id)), S_OK);
  ASSERT_EQ(Unread(L"bob", {10}), S_OK);
  ASSERT_EQ(engine_->SnapShot(VARIANT_TRUE), S_OK);  // a window closed: bob's chat kept
  ASSERT_EQ(engine_->AddContact(_bstr_t(L"carol")), S_OK);
  ASSERT_EQ(engine_->AddContact(_bstr_t(L"erin")), S_OK);
  ASSERT_EQ(Unread(L"carol", {20}), S_OK);
  ASSERT_EQ(Unread(L"erin", {30}), S_OK);
  ASSERT_EQ(Read(L"erin", {30}), S_OK);
  ASSERT_EQ(engine_->AddContact(_bstr_t(L"bob")), S_OK);
  ASSERT_EQ(Unread(L"bob", {40}), S_OK);  // bob's newer state replaces the snapshot's
  Impl()->OnPrelogout(_bstr_t(kUser), 1);
  const RecoveryMsgMap expected = {{L"bob", {40, 39}}, {L"carol", {20, 19}}};
  auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].user, kUser);
  EXPECT_EQ(writes[0].map, expected);
  EXPECT_TRUE(Impl()->GetMsgInfoForTesting().empty());
  EXPECT_TRUE(Impl()->GetSaveInfoForTesting().empty());
  EXPECT_EQ(Impl()->GetUserIdForTesting(), L"");
  EXPECT_FALSE(Impl()->HasUnsavedChangesForTesting());

  // Without the IM box ticked pre-logout does nothing.
  qx::services::LoginSession s = qx::services::GetLoginSession();
  s.checkedLoginQX = false;
  qx::services::SetLoginSessionForTesting(s);
  engine_->AddContact(_bstr_t(L"frank"));
  Unread(L"frank", {5});
  Impl()->OnPrelogout(_bstr_t(kUser), 1);
  EXPECT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Impl()->GetMsgInfoForTesting().size(), 1u);
}

// A session error ends alice's session without the pre-logout event; bob, next, is neither asked
// about her chats nor given them, and her unread chats are kept in her own file.
TEST_F(RecoveryEngineTest, ANewUsersLoadAfterASessionEndedWithoutLogoutKeepsThePreviousUsersChatsInHerFile) {
  constexpr wchar_t kBob[] = L"dezodirebob";
  SignIn();
  Impl()->DoLoadRecoveryData(kUser);
  for (const wchar_t* id : {L"carol", L"dave"}) ASSERT_EQ(engine_->AddContact(_bstr_t(id)), S_OK);
  ASSERT_EQ(Unread(L"carol", {20}), S_OK);
  ASSERT_EQ(Unread(L"dave", {30}), S_OK);
  ASSERT_EQ(Read(L"dave", {30}), S_OK);


  const size_t asked = Sent(kRecoveryQueryMsg);
  Impl()->DoLoadRecoveryData(kBob);
  const RecoveryMsgMap carol = {{L"carol", {20, 19}}};
  auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].user, kUser);
  EXPECT_EQ(writes[0].map, carol);
  EXPECT_EQ(Sent(kRecoveryQueryMsg), asked) << "bob is not asked about alice's chats";
  EXPECT_TRUE(Impl()->GetMsgInfoForTesting().empty());
  EXPECT_TRUE(Impl()->GetSaveInfoForTesting().empty());
  EXPECT_EQ(Impl()->GetUserIdForTesting(), kBob);
}

TEST_F(RecoveryEngineTest, LastContactRebuildsExactlyTheSnapshot) {
  Impl()->OnRecoveryLastContact(_bstr_t(kRecoveryLastContactMsg), nullptr);
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(Rebuilds().empty()) << "an empty snapshot does nothing";

  Impl()->DoLoadRecoveryData(kUser);
  ASSERT_EQ(engine_->AddContact(_bstr_t(L"bob")), S_OK);
  ASSERT_EQ(engine_->AddContact(_bstr_t(L"carol")), S_OK);
  ASSERT_EQ(Unread(L"bob", {8}), S_OK);
  ASSERT_EQ(engine_->SnapShot(VARIANT_FALSE), S_OK);
  ASSERT_EQ(engine_->AddContact(_bstr_t(L"bob")), S_OK);  // already open again
  ASSERT_EQ(engine_->AddContact(_bstr_t(L"dave")), S_OK);
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  SendBusMessage(bus, kRecoveryLastContactMsg, nullptr, nullptr);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Rebuilds(), (std::vector<std::vector<std::wstring>>{{L"bob", L"carol"}}));
  EXPECT_TRUE(Impl()->GetSaveInfoForTesting().empty());
  const RecoveryMsgInfo fresh{0, kRecoveryNothingRead};
  EXPECT_EQ(Impl()->GetMsgInfoForTesting(), (RecoveryMsgMap{{L"bob", fresh}, {L"carol", fresh}, {L"dave", fresh}}))
      << "the live bob stays as it is; carol joins";
  EXPECT_EQ(Impl()->GetRecoveredInfoForTesting(), (RecoveryMsgMap{{L"bob", {8, 7}}, {L"carol", fresh}}));
  SendBusMessage(bus, kRecoveryLastContactMsg, nullptr, nullptr);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Rebuilds().size(), 1u) << "the snapshot was used up";
}

TEST_F(RecoveryEngineTest, TheAggregatedFormIsRefused) {
  IUnknownPtr outer = Messages({1});
  void* p = nullptr;
  EXPECT_EQ(CreateRecoveryEngineObject(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
