// The web control answers the cache clearing on its own thread: the window learns the result only
// through the bus, on the GUI thread (run under ThreadSanitizer as well).
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>

#include "core/Options.h"
#include "core/tests/reset_everything.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/services/webcontrol.h"
#include "platform/ui/driver.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "settings/ClearWebCache.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/webcontrol.h"

namespace {

namespace fs = std::filesystem;

// Five rounds alternate success (0, 2, 4) and failure (1, 3). Each one opens a fresh window, waits
// for the clearing, delivers the post and compares the text, so a result left over from the
// previous round would show as the wrong text.
TEST(ClearWebCacheThreads, TheResultCrossesFromTheWebControlThreadThroughTheBus) {
  const fs::path root = qxtest::MakeTempDir("clearcache_tsan");
  qx::SetMachineRoot(root.wstring());
  qx::UseVirtualClock(1700000000000LL);
  qx::ui::testing::ResetUIForTesting();
  qx::zqcore::ResetDefaultBusForTesting();
  qx::services::ResetLoginServiceForTesting();
  qx::zqcore::ScopedClassOverride clear(kClearWebCacheClassId, [](REFIID iid, void** ppv) {
    return CreateClearWebCache(nullptr, iid, ppv);
  });
  const fs::path cache = root / "cache";
  qx::services::SetWebControlCacheDir(cache.wstring());
  {
    // The spy and the driver live in this inner block, so both are gone before ResetEverything
    // runs at the end.
    auto spy = std::make_unique<qx::zqcore::BusSpy>();
    qx::ui::Driver driver;
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      fs::create_directories(cache);
      std::ofstream(cache / "page.bin") << round;
      qx::services::SetWebCacheFailure(round % 2 == 1);
      IUIAdapterPtr window;
      ASSERT_EQ(CreateUIAdapterObject(&window, kClearWebCacheClassId, _bstr_t(L"")), S_OK);
      ASSERT_EQ(window->RegisterAdapter(nullptr), S_OK);
      // The wait must come before the loop run. Once the web control is idle its post has been
      // made, and RunUntilIdle can deliver it; in the other order the loop could go idle before
      // the post arrived and the old text would be read.
      ASSERT_TRUE(qx::services::WaitWebControlIdle(5000));
      qx::gui::RunUntilIdle();
      qx::zqcore::BusRecord post{};
      ASSERT_TRUE(spy->Last(L"clear.web.cache.ok", &post));
      EXPECT_NE(post.threadId, static_cast<DWORD>(GetCurrentThreadId())) << "posted by the web control's thread";
      IUIComponentPtr text = driver.FindControl(L"ID_CLEARCACHE_VIEW/ID_CLEAR_STATUS_TEXT");
      ASSERT_TRUE(text);
      EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(CUICallHelper(text).get_Caption())),
                round % 2 ? L"The web cache could not be cleared." : L"The web cache was cleared.");
      // Drop this reference before OK, so that the test does not keep the closed window's adapter
      // alive into the next round.
      window = nullptr;
      ASSERT_TRUE(driver.Execute(L"click ID_BUTTON_OK").ok);
      qx::gui::RunUntilIdle();
      // Without this, Last could find the previous round's record and hide a missing post.
      spy->Clear();
    }
  }
  qx::services::SetWebControlCacheDir(L"");
  qx::services::SetWebCacheFailure(false);
  qxtest::ResetEverything(root);
}

}  // namespace
