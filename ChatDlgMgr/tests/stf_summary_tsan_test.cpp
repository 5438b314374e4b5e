// Summaries taken on several threads at once, while the URL pattern's UI text changes: the prefix
// list is made once and the matcher is swapped whole, so every summary sees one pattern or the
// other, never a half-made one.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChatDlgMgr/StfReader.h"
#include "platform/services/uitext.h"

namespace {

TEST(StfSummaryThreads, ConcurrentSummariesWhileThePatternChanges) {
  const CString stf(L"\\C0x000000\\Tsee http://qxapi.rellio.com/api/qxfile/downloadQxFile.json?"
                    L"fileId=1&amp;suffix=png&amp;type=1 now\\T/:)");
  const CString plain(L"see http://qxapi.rellio.com/api/qxfile/downloadQxFile.json?fileId=1&amp;suffix=png&amp;type=1 now[E]");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        CString out;
        StfToSummaryText(stf, out, L"[P]", L"[E]", L"[M]");
        if (out != CString(L"see [P] now[E]") && out != plain) ++bad;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2)
        qx::services::SetUiTextOverride(L"", L"CheckUrlRegular", std::wstring(L"(unclosed"));
      else
        qx::services::ClearUiTextOverrides();
      std::this_thread::yield();
    }
  });
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  qx::services::ClearUiTextOverrides();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
