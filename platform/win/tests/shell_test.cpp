/*
 * Checks ShellExecuteW and the folder picker without opening a program or a dialog. One recorder
 * catches the argument list of a launch, another the finished command line, and the bool they
 * return decides whether the call reports success or an error code. The folder tests queue
 * answers, call SHBrowseForFolderW and turn the item list it returns back into a path. Recorders
 * and queued answers are global to the process, so the fixtures reset them around the tests.
 */
#include "platform/win/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/tests/test_root.h"

namespace {

INT_PTR Code(HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); }

class ShellExecuteTest : public qxtest::RootTest {
 protected:
  // The recorders capture locals of the test body by reference, so they must be gone before
  // another test can start something through them.
  void TearDown() override {
    qx::SetShellExecuteRecorder(nullptr);
    qx::SetProcessStartRecorder(nullptr);
    RootTest::TearDown();
  }
};

TEST_F(ShellExecuteTest, OpensOnlyKnownSchemesAndPassesTheUrlAsOneArgument) {
  std::vector<qx::ShellExecuteRecord> seen;
  qx::SetShellExecuteRecorder([&](const qx::ShellExecuteRecord& r) {
    seen.push_back(r);
    return true;
  });
  struct Case {
    const wchar_t* url;
    bool opened;
  } cases[] = {
      {L"http://www.dodavero.example/a?b=1&c=2 x", true},
      {L"HTTPS://host.example/\"; rm -rf ~; \"", true},
      {L"zorres:///WebUI/QrCode/vzqrcode.htm?text=a", true},
      {L"zorim:sendmsg?uid=1", true},
      {L"rellx://p2sconversation/package?x=1", true},
      {L"quexo:p2sconversation/package", true},
      {L"file:///etc/passwd", false},
      {L"javascript:alert(1)", false},
      {L"ms-settings:privacy", false},
      {L"vbscript:x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.url));
    // Emptied for each case, so the size checks below count this call alone.
    seen.clear();
    INT_PTR r = Code(ShellExecuteW(nullptr, L"open", c.url, nullptr, nullptr, SW_SHOW));
    EXPECT_EQ(qx::IsOpenableUrl(c.url), c.opened);
    if (c.opened) {
      // ShellExecuteW reports success as a value above 32; error codes such as SE_ERR_ACCESSDENIED
      // lie at or below it.
      EXPECT_GT(r, 32);
      ASSERT_EQ(seen.size(), 1u);
      // Quotes, spaces and semicolons in the URL must arrive unchanged inside the second argument,
      // not split it.
      EXPECT_EQ(seen[0].argv, (std::vector<std::wstring>{L"xdg-open", c.url}));
      EXPECT_EQ(seen[0].showCmd, SW_SHOW);
    } else {
      EXPECT_EQ(r, SE_ERR_ACCESSDENIED);
      EXPECT_TRUE(seen.empty());
    }
  }
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"print", L"http://a.example/", nullptr, nullptr, SW_SHOW)), SE_ERR_NOASSOC);
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", L"", nullptr, nullptr, SW_SHOW)), SE_ERR_FNF);
  qx::SetShellExecuteRecorder([](const qx::ShellExecuteRecord&) { return false; });
  // A null verb is taken as "open": the call gets as far as the recorder, whose refusal becomes
  // SE_ERR_FNF.
  EXPECT_EQ(Code(ShellExecuteW(nullptr, nullptr, L"http://a.example/", nullptr, nullptr, SW_SHOW)), SE_ERR_FNF);
}

TEST_F(ShellExecuteTest, StartsThroughTheProcessStartWithoutAShell) {
  std::vector<std::pair<std::wstring, std::wstring>> starts;
  qx::SetProcessStartRecorder([&](const std::wstring& cmd, const std::wstring& dir) {
    starts.emplace_back(cmd, dir);
    return true;
  });
  const std::wstring url = L"https://a.example/x y?q=\"1\"&r=$(id)";
  EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW)), 32);
  ASSERT_EQ(starts.size(), 1u);
  // Splitting the command line again proves the quoting: the space, the quotes and $(id) must come
  // back as one argument.
  EXPECT_EQ(qx::SplitCommandLine(starts[0].first), (std::vector<std::wstring>{L"xdg-open", url}));

  // A program with parameters, as the layer starts its helpers.
  std::wstring exe = W("Program Files\\ZorIM\\ZorFileCheck.exe");
  EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", exe.c_str(), L"-RegFileOpenCmd", W("work").c_str(), SW_HIDE)), 32);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(qx::SplitCommandLine(starts[1].first), (std::vector<std::wstring>{exe, L"-RegFileOpenCmd"}));
  EXPECT_EQ(starts[1].second, W("work"));

  // Nothing to open the URL with: no association, as Windows says.
  qx::SetProcessStartRecorder([](const std::wstring&, const std::wstring&) { return false; });
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW)), SE_ERR_NOASSOC);
  // The same refused start gives another code for a program path than for a URL: file not found
  // instead of no association.
  EXPECT_EQ(Code(ShellExecuteW(nullptr, L"open", exe.c_str(), nullptr, nullptr, SW_SHOW)), SE_ERR_FNF);
}

class FolderBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::ClearFolderBrowserAnswers();
    qx::ClearFolderBrowserCalls();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(FolderBrowserTest, AnswersFromTheScriptInOrder) {
  qx::QueueFolderBrowserAnswer(L"D:\\Data\\Zor");
  qx::QueueFolderBrowserAnswer(std::nullopt);
  qx::QueueFolderBrowserAnswer(L"/srv/share/");

  HWND owner = reinterpret_cast<HWND>(0x42);
  // The "?" is a marker that the picker has to overwrite with the last part of the chosen path.
  wchar_t display[MAX_PATH] = L"?";
  BROWSEINFOW bi = {};
  bi.hwndOwner = owner;
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  bi.pszDisplayName = display;

  PIDLIST_ABSOLUTE p = SHBrowseForFolderW(&bi);
  ASSERT_NE(p, nullptr);
  wchar_t path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(p, path));
  EXPECT_STREQ(path, L"D:\\Data\\Zor");
  EXPECT_STREQ(display, L"Zor");
  ILFree(p);

  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);  // cancelled
  p = SHBrowseForFolderW(&bi);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(SHGetPathFromIDListW(p, path));
  EXPECT_STREQ(path, L"/srv/share/");
  // A trailing slash stays in the path but is skipped for the display name.
  EXPECT_STREQ(display, L"share");
  ILFree(p);
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);  // nothing scripted: cancel
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
  EXPECT_STREQ(path, L"");

  auto calls = qx::GetFolderBrowserCalls();
  // Cancelled and unscripted calls are recorded too: two answers, one cancel and one call with an
  // empty queue make four.
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.owner, owner);
    EXPECT_EQ(c.flags, static_cast<UINT>(BIF_RETURNONLYFSDIRS));
    EXPECT_EQ(c.title, L"");
  }

  // MAX_PATH characters leave no room for the terminator, so the picker succeeds and only the
  // conversion to a path fails.
  qx::QueueFolderBrowserAnswer(std::wstring(MAX_PATH, L'a'));  // cannot be handed out in MAX_PATH
  p = SHBrowseForFolderW(nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(SHGetPathFromIDListW(p, path));
  ILFree(p);
}

}  // namespace
