// The site script's engine is not part of the client's start: the first filtering of the send-to
// sites loads it, and later filterings use the same one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ChatDlgMgr/SendToSomePerson.h"
#include "core/tests/frame_fixture.h"

namespace {

bool EngineLoaded() {
  void* lib = dlopen("liblua5.1.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

class ScriptEngineLibraryTest : public FrameMgrFixture {};

TEST_F(ScriptEngineLibraryTest, TheFirstFilteringLoadsTheEngineAfterASignedInStart) {
  Start();
  LoginAlice(/*alsoIm=*/true);
  ASSERT_TRUE(MainWindow());
  EXPECT_FALSE(EngineLoaded()) << "a start and a login do not need the engine";

  const fs::path script = root_ / "sites.lua";
  std::ofstream(script) << "function is_include(u, s) return s ~= 'b' end\n"
                           "function is_exclude(u, s) return s == 'a' end\n";
  const std::vector<CString> sites = {L"a", L"b", L"c"};
  struct Case {
    bool include;
    std::vector<std::wstring> kept;
  } cases[] = {{true, {L"a", L"c"}}, {false, {L"b", L"c"}}, {true, {L"a", L"c"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include ? "include" : "exclude");
    std::vector<std::wstring> kept;
    for (const CString& s : FilterSendToSites(c.include, sites, CString(script.wstring().c_str())))
      kept.emplace_back(static_cast<const wchar_t*>(s));
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(EngineLoaded());
  }
}

}  // namespace
