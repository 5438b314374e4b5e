// Media prefixes from the configuration folder's "rellioMediaUrl.xml": read once, in order, and
// then the only prefixes (the built-in one no longer counts).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ChatDlgMgr/StfReader.h"
#include "core/ServiceHelpers.h"
#include "platform/base/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"

namespace {

namespace fs = std::filesystem;

// The whole binary runs with its own machine root holding the file, written before any use.
class PrefixFileEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("stfmedia");
    qx::SetMachineRoot(qx::WidePath(root_));
    std::string dir = qx::NativePath(GetConfigDir().str());
    std::ofstream(fs::path(dir) / "rellioMediaUrl.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<mediaUrl>\r\n"
           "\t<item>  https://media.example/dl?  </item>\r\n\t<item></item>\r\n"
           "\t<item>http://files.example/get?</item>\r\n</mediaUrl>\r\n";
  }
  void TearDown() override {
    qx::SetMachineRoot(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  std::string root_;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PrefixFileEnv);

TEST(StfMediaPrefixFile, ListedPrefixesOnly) {
  struct Case {
    const wchar_t* url;
    bool media;
  } cases[] = {
      {L"https://media.example/dl?fileId=1&suffix=png&type=1", true},
      {L"HTTPS://MEDIA.EXAMPLE/DL?fileid=1&suffix=png&type=1", true},
      {L"http://files.example/get?type=2&suffix=mp3&fileId=9", true},
      {L"http://qxapi.rellio.com/api/qxfile/downloadQxFile.json?fileId=1&suffix=png&type=1", false},
      {L"https://media.example/other?fileId=1&suffix=png&type=1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMediaUrl(c.url), c.media) << qx::WideToUtf8Std(c.url);

  CString out;
  StfToSummaryText(L"\\C0x000000\\Tsee https://media.example/dl?fileId=1&amp;suffix=png&amp;type=1", out, L"[P]",
                   L"[E]", L"[M]");
  EXPECT_EQ(out, CString(L"see [P]"));
}

}  // namespace
