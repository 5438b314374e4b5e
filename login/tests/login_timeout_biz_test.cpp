// The per-user login waiting times over the contents of "LoginTimeBiz.xml" in a temporary root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ServiceHelpers.h"
#include "login/LoginTimeoutBiz.h"
#include "platform/services/versioninfo.h"
#include "platform/services/configdb.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/versioninfo.h"

namespace {

namespace fs = std::filesystem;

// Drives CLoginTimeoutBiz against a real file in a temporary folder made for each test. The file
// holds two waiting times, the first for kind 1 and the second for kind 2. GetTime answers one of
// them and replaces a file that does not hold exactly two, while SetStatus changes the stored
// times for later calls. The tests read the file back through the same record type, so they
// compare what was stored as well as what was answered.
constexpr wchar_t kUid[] = L"dodaveroalice";

class LoginTimeoutBizTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("logintime");
    // The user's folder is resolved under the machine root, so the root has to be redirected
    // before file_ is worked out.
    qx::SetMachineRoot(root_.wstring());
    // A returning user: the first-run introduction is not due.
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"0");
    file_ = fs::path(std::wstring(GetUserSubDir(kUid, true).GetString())) / "LoginTimeBiz.xml";
  }
  void TearDown() override {
    qx::zqcore::ResetForTesting();
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be removed does not fail the test
    // during cleanup.
    fs::remove_all(root_, ec);
  }
  // Binary mode keeps the line ends exactly as File wrote them. The temporary stream closes at the
  // end of the statement, so the text is complete on disk before the next read.
  void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  static std::string File(std::initializer_list<int> times) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n";
    for (int t : times) s += "\t<time>" + std::to_string(t) + "</time>\r\n";
    return s + "</root>\r\n";
  }
  // The times the file holds now (read back through the same record).
  std::vector<int> Stored() const {
    // No file gives an empty list, which cannot be confused with the two default times.
    if (!fs::exists(file_)) return {};
    IXParamPtr tree = NewXParamPtr();
    LoadXParamFile(tree, _bstr_t(file_.wstring().c_str()));
    LoginTimeList list;
    ZqXParamToClass(tree, list);
    return list.time;
  }

  fs::path root_;
  fs::path file_;
};

// Exactly two items are accepted as they are, whatever their values. With one, three or unreadable
// content, the file is rewritten with 5000 and 15000 and the answer comes from those. Kind 7 is
// answered like kind 1.
TEST_F(LoginTimeoutBizTest, GetTimeOverFileContents) {
  const struct {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    int kind;
    int expected;
    std::vector<int> storedAfter;
  } cases[] = {
      {"missing, kind 2", std::nullopt, 2, 15000, {5000, 15000}},
      {"missing, kind 7 is 1", std::nullopt, 7, 5000, {5000, 15000}},
      {"two items kept", File({7000, 40000}), 2, 40000, {7000, 40000}},
      {"two items, kind 1", File({7000, 40000}), 1, 7000, {7000, 40000}},
      {"three items replaced", File({1, 2, 3}), 2, 15000, {5000, 15000}},
      {"one item replaced", File({1}), 1, 5000, {5000, 15000}},
      {"damaged replaced", std::string("<root><time>1</ti"), 2, 15000, {5000, 15000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears what the previous case left, so a case without content really starts without a file.
    fs::remove(file_, ec);
    if (c.content) Write(*c.content);
    EXPECT_EQ(CLoginTimeoutBiz::GetInstance()->GetTime(kUid, c.kind), c.expected);
    EXPECT_EQ(Stored(), c.storedAfter);
  }
}

TEST_F(LoginTimeoutBizTest, EmptyUidGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(CLoginTimeoutBiz::GetInstance()->GetTime(L"", 1), 5000);
  EXPECT_EQ(CLoginTimeoutBiz::GetInstance()->GetTime(L"", 2), 15000);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(LoginTimeoutBizTest, SetStatusSequence) {
  CLoginTimeoutBiz* biz = CLoginTimeoutBiz::GetInstance();
  // The steps share one file, so each row starts from the times of the row before and their order
  // matters. Kind 2 with status 0 changes only the second item: after 10000 and 20000 it leaves
  // 10000 and 30000. Kind 1 sets both items, to 10000 and 20000 for status 1 and to 5000 and 15000
  // for status 0.
  const struct {
    int kind;
    unsigned status;
    bool ok;
    std::vector<int> stored;
  } steps[] = {
      {2, 0, true, {5000, 30000}},   // time-out: the next wait is longer
      {2, 1, true, {5000, 15000}},   // answered: back to the default
      {1, 1, true, {10000, 20000}},  // both items
      {2, 0, true, {10000, 30000}},  // the first item stays
      {1, 0, true, {5000, 15000}},
      {2, 2, false, {5000, 15000}},  // bad status: file unchanged
      {3, 1, false, {5000, 15000}},  // bad kind
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.kind << "/" << s.status);
    EXPECT_EQ(biz->SetStatus(kUid, s.kind, s.status), s.ok);
    EXPECT_EQ(Stored(), s.stored);
  }
  EXPECT_FALSE(biz->SetStatus(L"", 2, 1));
  EXPECT_EQ(biz->GetTime(kUid, 2), 15000);
  biz->SetStatus(kUid, 2, 0);
  EXPECT_EQ(biz->GetTime(kUid, 2), 30000);
}

// None of the wrong file's items survive: the result is 5000 and 30000, not 1 and 30000.
TEST_F(LoginTimeoutBizTest, SetStatusOnAWrongFileStartsFromTheDefaults) {
  Write(File({1, 2, 3}));
  EXPECT_TRUE(CLoginTimeoutBiz::GetInstance()->SetStatus(kUid, 2, 0));
  EXPECT_EQ(Stored(), (std::vector<int>{5000, 30000}));
}

// An id that reads as a path stays inside the user's data folder.
TEST_F(LoginTimeoutBizTest, UnsafeIdStaysInTheDataFolder) {
  EXPECT_TRUE(CLoginTimeoutBiz::GetInstance()->SetStatus(L"..\\..\\evil", 2, 0));
  const fs::path dir(std::wstring(GetUserSubDir(L"..\\..\\evil", false).GetString()));
  // Both paths are made canonical first, so a link in the temporary path cannot distort the
  // comparison. A relative path starting with ".." would lie outside the root, and an empty one
  // would mean that no relative path exists.
  const auto rel = fs::weakly_canonical(dir).lexically_relative(fs::weakly_canonical(root_));
  EXPECT_FALSE(rel.empty());
  EXPECT_NE(rel.begin()->string(), "..");
  EXPECT_TRUE(fs::exists(dir / "LoginTimeBiz.xml"));
}

}  // namespace

namespace {

// A record that cannot be written is no success: the next waits stay the defaults.
TEST_F(LoginTimeoutBizTest, SetStatusAnswersFalseWhenTheRecordCannotBeSaved) {
  // The folder inside makes the blocking folder non-empty, so a plain remove cannot clear it out
  // of the way.
  fs::create_directories(file_ / "taken");  // a folder where the file belongs
  // Had they been kept, the first pair would give 30000 for kind 2 and the second 10000 and 20000.
  // Getting the defaults shows that a failed save leaves nothing behind in memory either.
  for (const auto& [kind, status] : {std::pair{2, 0u}, std::pair{1, 1u}}) {
    SCOPED_TRACE(kind);
    EXPECT_FALSE(CLoginTimeoutBiz::GetInstance()->SetStatus(kUid, kind, status));
    EXPECT_EQ(CLoginTimeoutBiz::GetInstance()->GetTime(kUid, 1), 5000);
    EXPECT_EQ(CLoginTimeoutBiz::GetInstance()->GetTime(kUid, 2), 15000);
  }
}

}  // namespace
