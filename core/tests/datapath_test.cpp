// The data-directory chooser as the user drives it: the modal dialog from its layout, typed paths,
// the OK checks with their boxes, the folder browser and the directory provider's record.
#include "core/DataPathMgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/services/dirprovider.h"
#include "platform/services/uitext.h"
#include "platform/ui/ui.h"
#include "platform/ui/testing.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/win/shell.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/zqcore.h"

namespace {

namespace fs = std::filesystem;
using qx::ui::Driver;

// "/a/b" as the layer writes it: "\a\b".
std::wstring Layer(const fs::path& p) {
  std::wstring s = qx::WidePath(p.string());
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  return s;
}

// A missing control gives the marker "<no edit>", so it can't be mistaken for an edit that is
// really empty, which some tests expect.
std::wstring EditText(const Driver& d) {
  IUIComponentPtr edit = d.FindControl(L"ID_CHECK_DLG/ID_DATA_PATH_EDIT");
  return edit ? CUICallHelper(edit).get_Caption().str() : L"<no edit>";
}

// Gives each test a temporary tree with its own machine root, a fixed clock and fresh dialog and
// core state. Those settings belong to the process, not to the fixture, so TearDown has to undo
// them or they would reach the next test.
class DataPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("datapath");
    fs::create_directories(root_ / "machine");
    machine_ = root_ / "machine";
    // The default data folder and DataConfig.ini are looked up below this root, so the tests read
    // and write inside the temporary tree.
    qx::SetMachineRoot(qx::WidePath(machine_.string()));
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::ClearFolderBrowserAnswers();
    qx::ClearFolderBrowserCalls();
    // Each refusal gets its own short word, so the text of a box tells which check produced it.
    // The savedir_error text keeps a %s so that a test can see the path put in.
    for (auto [key, text] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"datapathmgr.title", L"Title"},
             {L"datapathmgr.invalid_path", L"Invalid"},
             {L"datapathmgr.directory_notdocument", L"NotDocument"},
             {L"datapathmgr.directory_noaccess", L"NoAccess"},
             {L"datapathmgr.savedir_error", L"Cannot save to %s."}})
      qx::services::SetUiTextOverride(L"", key, std::wstring(text));
  }
  void TearDown() override {
    std::error_code ec;
    // Write permission comes back before remove_all, since entries can't be deleted from a folder
    // that lacks it. The error_code overloads keep a failure here from throwing out of the
    // teardown.
    for (const auto& p : readOnly_) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    qx::services::ClearUiTextOverrides();
    qx::ClearFolderBrowserAnswers();
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    fs::remove_all(root_, ec);
  }

  // Runs the dialog; `steps` act on it from inside its loop. The dialog is cancelled afterwards
  // when the steps left it open. *open tells whether it was still open after the steps.
  int RunDialog(const std::function<void(Driver&)>& steps, bool* open = nullptr) {
    // This reference is held across DoModal and given back once the dialog has ended.
    CDataPathMgr* mgr = CreateDataPathMgr();
    // The task is queued before DoModal because that call doesn't return until the dialog closes;
    // the loop inside it then runs the task. Capturing locals by reference works because they
    // outlive that loop.
    qx::gui::QueueTask([&] {
      Driver d;
      steps(d);
      // Asked after the steps: an accepted OK has already closed the dialog, a refused one has
      // not. A failed ASSERT inside the steps leaves just their lambda, so control still gets
      // here.
      bool stillOpen = static_cast<bool>(d.FindWindow(L"ID_CHECK_DLG"));
      if (open) *open = stillOpen;
      // Without this click nothing would end the loop of a dialog left open, and the test would
      // hang. It also makes IDCANCEL the result of a refused path.
      if (stillOpen) d.Click(L"ID_CANCEL_BUTTON");
    });
    CDialogHelper helper(nullptr, L"mainframe\\DataPathUserCheck.xml", L"ID_CHECK_DLG");
    int result = helper.DoModal(mgr);
    mgr->Release();
    return result;
  }

  // Reads the ini file directly instead of asking the provider, so it shows what was really
  // written. A missing file, a missing key and an empty value all come back as an empty string.
  static std::wstring StoredDataPath() {
    wchar_t buf[MAX_PATH] = {0};
    GetPrivateProfileStringW(L"config", L"data_path_v2", L"", buf, MAX_PATH,
                             qx::services::DataConfigIniPath().c_str());
    return buf;
  }
  // The final backslash is added by hand because the joined path ends in a name, while the offered
  // folder is shown with a closing separator.
  std::wstring DefaultDir() const { return Layer(machine_ / "Users/Public/Documents/DedUdiderivo") + L"\\"; }
  // Takes away the write bits alone, so the folder can still be entered and listed but takes no
  // new entries. The path is noted for TearDown to restore.
  void MakeReadOnly(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    readOnly_.push_back(p);
  }

  fs::path root_;
  fs::path machine_;
  std::vector<fs::path> readOnly_;
};

// An accepted path comes out absolute, with single backslashes and one at the end; an empty result
// means the text can't be used, as for relative paths and drive letters. In "/home/u/../../etc/x"
// the two ".." cancel "u" and "home", which leaves "\etc\x\". Climbing above the root stays at the
// root, and a bare root turns into a folder below it.
TEST(DataPathNormalize, GivesTheCheckedAndStoredForm) {
  struct Case {
    const wchar_t* typed;
    const wchar_t* normal;
  } cases[] = {
      {L"/home/u/data", L"\\home\\u\\data\\"},
      {L"\\home\\u\\data\\", L"\\home\\u\\data\\"},
      {L"/home//u/./data/", L"\\home\\u\\data\\"},
      {L"/home/u/../../etc/x", L"\\etc\\x\\"},
      {L"/../..", L"\\DedUdiderivoData\\"},
      {L"/", L"\\DedUdiderivoData\\"},
      {L"\\", L"\\DedUdiderivoData\\"},
      {L"data", L""},
      {L"./data", L""},
      {L"C:\\data", L""},
      {L"C:/", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.typed));
    EXPECT_EQ(NormalizeDataPath(c.typed).str(), c.normal);
  }
}

// As many "/.." as the folder is deep, so the path climbs to "/" wherever the tree is checked out.
std::wstring UpToFilesystemRoot(const fs::path& dir) {
  std::wstring up = L"/";
  // relative_path() leaves out the leading "/", so each name adds one "../": for "/tmp/a" the
  // result is "/../../", and "/tmp/a/../../" is the root. The empty part that a trailing separator
  // yields must not count as a level.
  for (const auto& part : dir.relative_path()) {
    if (!part.empty()) up += L"../";
  }
  return up;
}

TEST_F(DataPathTest, OkChecksThePathAndStoresItOrWarnsAndStaysOpen) {
  // A path whose parent is missing gets the Invalid box, as the "missing/sub" row shows, so the
  // folders that the Mine and Windows rows go under are made beforehand.
  fs::create_directories(machine_ / "Windows");
  fs::create_directories(machine_ / "Users/Public/Documents");
  fs::create_directories(root_ / "ro");
  // The temporary stream closes at the end of the statement, so the file is on disk before any row
  // meets it.
  std::ofstream(root_ / "afile") << "x";
  MakeReadOnly(root_ / "ro");

  // One row per typed path. A null box means that OK is accepted; otherwise the box names the
  // refusal. After Invalid the edit keeps the typed text, while NotDocument and NoAccess replace
  // it with the default folder. A "{}" in the optional fields is nullopt.
  struct Case {
    const char* name;
    std::wstring typed;
    const wchar_t* box;          // null: none
    std::wstring stored;         // the record after the case (empty: none)
    std::optional<std::wstring> editAfter;  // nullopt: as typed
    // A folder that must exist after the case; when unset, nothing is checked.
    std::optional<fs::path> created;
  } cases[] = {
      {"forward slashes", qx::WidePath((root_ / "data").string()), nullptr, Layer(root_ / "data") + L"\\", {},
       root_ / "data"},
      {"backslashes with a trailing one", Layer(root_ / "data2") + L"\\", nullptr, Layer(root_ / "data2") + L"\\", {},
       root_ / "data2"},
      {"dots resolved", qx::WidePath((root_ / "x/../data3/.").string()), nullptr, Layer(root_ / "data3") + L"\\", {},
       root_ / "data3"},
      {"an existing folder", qx::WidePath(root_.string()), nullptr, Layer(root_) + L"\\", {}, root_},
      {"the common documents folder", qx::WidePath((machine_ / "Users/Public/Documents/Mine").string()), nullptr,
       Layer(machine_ / "Users/Public/Documents/Mine") + L"\\", {}, machine_ / "Users/Public/Documents/Mine"},
      {"relative", L"data", L"Invalid", L"", {}, {}},
      {"a drive letter", L"C:\\data", L"Invalid", L"", {}, {}},
      {"parent missing", qx::WidePath((root_ / "missing/sub").string()), L"Invalid", L"", {}, {}},
      {"a system folder", L"/etc/qxdata", L"NotDocument", L"", DefaultDir(), {}},
      {"a system folder through dots", qx::WidePath(root_.string()) + UpToFilesystemRoot(root_) + L"usr/qxdata",
       L"NotDocument", L"", DefaultDir(), {}},
      {"the machine's Windows folder", qx::WidePath((machine_ / "Windows/qx").string()), L"NotDocument", L"",
       DefaultDir(), {}},
      {"a file in the way", qx::WidePath((root_ / "afile").string()), L"NoAccess", L"", DefaultDir(), {}},
      {"parent not writable", qx::WidePath((root_ / "ro/sub").string()), L"NoAccess", L"", DefaultDir(), {}},
      {"folder not writable", qx::WidePath((root_ / "ro").string()), L"NoAccess", L"", DefaultDir(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The rows share one fixture, so the traces of the row before are cleared. A leftover record
    // would fail the refused rows, which expect none, and a leftover default folder would let the
    // check that it gets made pass by itself.
    fs::remove(qx::NativePath(qx::services::DataConfigIniPath()), ec);
    fs::remove_all(machine_ / "Users/Public/Documents/DedUdiderivo", ec);
    qx::ui::ClearMessageBoxRecords();
    std::wstring edit;
    HWND dialog = nullptr;
    bool open = false;
    int result = RunDialog(
        [&](Driver& d) {
          IUIComponentPtr window = d.FindWindow(L"ID_CHECK_DLG");
          ASSERT_TRUE(window);
          // Taken before OK is clicked, since an accepted path closes the window; the owner of the
          // box is compared with it later.
          window->GetHwnd(&dialog);
          ASSERT_TRUE(d.Type(L"ID_DATA_PATH_EDIT", c.typed));
          ASSERT_TRUE(d.Click(L"ID_OK_BUTTON"));
          // Read while a refused dialog is still there. For an accepted path the value is not
          // compared.
          edit = EditText(d);
        },
        &open);
    auto boxes = qx::ui::MessageBoxRecords();
    if (c.box) {
      EXPECT_TRUE(open) << "a refused path leaves the dialog open";
      EXPECT_EQ(result, IDCANCEL);
      // Guards the boxes[0] reads below. A failure ends the whole test, so the rows after it don't
      // run.
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, L"Title");
      EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONWARNING));
      EXPECT_EQ(boxes[0].owner, dialog);
      EXPECT_EQ(edit, c.editAfter.value_or(c.typed));
      // An unset optional is unequal to any string, so this holds just for rows that offer the
      // default folder.
      if (c.editAfter == DefaultDir()) {
        EXPECT_TRUE(fs::is_directory(machine_ / "Users/Public/Documents/DedUdiderivo"))
            << "the default folder is made when it is offered";
      }
    } else {
      EXPECT_EQ(result, IDOK);
      EXPECT_TRUE(boxes.empty());
    }
    // Checked for both outcomes: an accepted path is stored with backslashes and a final one, and
    // a refused path leaves no record.
    EXPECT_EQ(StoredDataPath(), c.stored);
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(*c.created));
    }
  }
  // A refusal must not leave folders behind, neither the missing parent nor one in the real /etc,
  // which the teardown would not remove.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_FALSE(fs::exists("/etc/qxdata"));
}

// The typed path itself is fine here; the failure comes later, when the record can't be written to
// a read-only ini. The edit then keeps the typed text instead of switching to the default folder.
TEST_F(DataPathTest, ProviderRefusalNamesTheConfigurationFileAndKeepsTheDialogOpen) {
  fs::path ini = qx::NativePath(qx::services::DataConfigIniPath());
  // The file has to exist before it can be marked read-only, so its folder and a section without
  // the path key are written by hand.
  fs::create_directories(ini.parent_path());
  std::ofstream(ini) << "[config]\r\n";
  ASSERT_TRUE(SetFileAttributesW(qx::services::DataConfigIniPath().c_str(), FILE_ATTRIBUTE_READONLY));
  bool open = false;
  std::wstring typed = qx::WidePath((root_ / "data").string());
  std::wstring edit;
  int result = RunDialog(
      [&](Driver& d) {
        d.Type(L"ID_DATA_PATH_EDIT", typed);
        d.Click(L"ID_OK_BUTTON");
        edit = EditText(d);
      },
      &open);
  // Reset before the checks, because a failing ASSERT below would leave the test and skip it.
  SetFileAttributesW(qx::services::DataConfigIniPath().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(open);
  EXPECT_EQ(result, IDCANCEL);
  auto boxes = qx::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Cannot save to " + Layer(machine_ / "Users/Public/Documents/DedUdiderivo/DataConfig.ini") +
                               L".");
  EXPECT_EQ(edit, typed);
  EXPECT_EQ(StoredDataPath(), L"");
}

TEST_F(DataPathTest, DialogShowsTheRecordedPathInFrontAndAnEmptyOkDoesNothing) {
  IDirProvider* provider = nullptr;
  IZqCore* core = nullptr;
  ASSERT_EQ(GetZqCore(&core), S_OK);
  ASSERT_EQ(core->GetInstance(CLSID_DirProvider, L"", __uuidof(IDirProvider), reinterpret_cast<void**>(&provider)),
            S_OK);
  // The provider holds its own reference, so the core can be released as soon as the provider has
  // been obtained.
  core->Release();
  BSTR before = SysAllocString(L"\\somewhere\\data\\");
  // This folder doesn't exist, yet the dialog is expected to show it unchanged: the checks come
  // with OK, not when the record is displayed.
  ASSERT_EQ(provider->SetDataPath(before), S_OK);
  SysFreeString(before);
  provider->Release();

  bool open = false;
  std::wstring shown, afterEmptyOk;
  bool foreground = false;
  int result = RunDialog(
      [&](Driver& d) {
        shown = EditText(d);
        IUIComponentPtr window = d.FindWindow(L"ID_CHECK_DLG");
        HWND h = nullptr;
        window->GetHwnd(&h);
        foreground = GetForegroundWindow() == h && IsWindowVisible(h);
        // Empty text is a case of its own: unlike "data", which brings the Invalid box, it shows
        // no box and leaves the dialog open.
        d.Type(L"ID_DATA_PATH_EDIT", L"");
        d.Click(L"ID_OK_BUTTON");
        afterEmptyOk = EditText(d);
      },
      &open);
  EXPECT_EQ(shown, L"\\somewhere\\data\\");
  EXPECT_TRUE(foreground);
  EXPECT_TRUE(open);
  EXPECT_EQ(afterEmptyOk, L"");
  EXPECT_TRUE(qx::ui::MessageBoxRecords().empty());
  EXPECT_EQ(result, IDCANCEL) << "the cancel button ends it with 2";
}

TEST_F(DataPathTest, BrowseFillsTheEditWithTheChosenFolderOnlyWhenConfirmed) {
  std::wstring picked = qx::WidePath((root_ / "picked").string());
  // The answers are used in order, one per click: the first confirms a folder, and nullopt stands
  // for a cancelled browser, which must leave the edit alone.
  qx::QueueFolderBrowserAnswer(picked);
  qx::QueueFolderBrowserAnswer(std::nullopt);
  std::wstring afterPick, afterCancel;
  HWND dialog = nullptr;
  RunDialog([&](Driver& d) {
    d.FindWindow(L"ID_CHECK_DLG")->GetHwnd(&dialog);
    d.Click(L"ID_CHOOSE_BUTTON");
    afterPick = EditText(d);
    d.Click(L"ID_CHOOSE_BUTTON");
    afterCancel = EditText(d);
  });
  // The chosen path is shown as the browser gave it, without the backslashes or final separator of
  // the stored form.
  EXPECT_EQ(afterPick, picked);
  EXPECT_EQ(afterCancel, picked);
  auto calls = qx::GetFolderBrowserCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].flags, static_cast<UINT>(BIF_RETURNONLYFSDIRS));
  EXPECT_EQ(calls[0].title, L"");
  EXPECT_EQ(calls[0].owner, dialog) << "owned by the active window";
}

TEST_F(DataPathTest, EventsNeedBothOutValuesAndOthersGoToTheFramework) {
  CDataPathMgr* mgr = CreateDataPathMgr();
  // Both start with values the call must overwrite, so the later checks for 0 and FALSE show that
  // it really wrote them.
  LONG result = 7;
  BOOL handled = TRUE;
  EXPECT_EQ(mgr->DispatchEvent(nullptr, qx::ui::kEventCreated, nullptr, 0, 0, nullptr, &handled), E_FAIL);
  EXPECT_EQ(mgr->DispatchEvent(nullptr, qx::ui::kEventCreated, nullptr, 0, 0, &result, nullptr), E_FAIL);
  // S_OK with handled left FALSE passes the event on to the framework.
  EXPECT_EQ(mgr->DispatchEvent(nullptr, qx::ui::kEventTimer, nullptr, 1, 0, &result, &handled), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(handled);
  // A count of zero shows that this was the last reference and that the dispatched events kept
  // none.
  EXPECT_EQ(mgr->Release(), 0u);
}

// Runs without the fixture, so the expected text is built from the machine's current common
// documents folder instead of a fixed path.
TEST(DataSettingMgr, DefaultIsTheCommonDocumentsFolderOfTheClient) {
  CString dir;
  ASSERT_EQ(CDataSettingMgr::Instance().GetDefaultDir(dir), S_OK);
  EXPECT_EQ(&CDataSettingMgr::Instance(), &CDataSettingMgr::Instance());
  std::wstring expected = qx::SpecialFolderPath(CSIDL_COMMON_DOCUMENTS) + L"/DedUdiderivo/";
  for (auto& ch : expected)
    if (ch == L'/') ch = L'\\';
  EXPECT_EQ(dir.str(), expected);
}

}  // namespace
