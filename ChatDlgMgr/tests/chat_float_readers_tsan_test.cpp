// The float manager read on other threads while its map is merged: every copy a reader gets is
// one whole state of the map, never a half-merged one.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChatDlgMgr/ChatFloatMsgMgr.h"
#include "platform/zqcore/msgbus.h"

namespace {

ChatPromptItem Tribe(const wchar_t* id, LONGLONG time, LONG unread) {
  ChatPromptItem item;
  item.uType = CChatFloatMsgMgr::kTribe;
  item.strId = id;
  item.timeLasting = time;
  item.lUnReadNum = unread;
  return item;
}

TEST(ChatFloatReaders, CopiesAreWholeStatesDuringMerges) {
  qx::zqcore::ResetDefaultBusForTesting();
  auto* mgr = new CChatFloatMsgMgr;
  mgr->AddRef();
  // Two states, each with its own number of items and a unread number that tells them apart.
  ChatPromptItemMap one, three;
  one[L"10001"] = Tribe(L"10001", 5, 1);
  for (const wchar_t* id : {L"10001", L"10002", L"10003"}) three[id] = Tribe(id, 9, 3);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        ChatPromptItemMap copy;
        if (mgr->GetFloatItems(copy)) {
          const LONG expected = static_cast<LONG>(copy.size());
          if (expected != 1 && expected != 3) ++bad;
          for (const auto& [id, item] : copy)
            if (item.lUnReadNum != expected) ++bad;
        }
        ChatPromptItem latest;
        if (mgr->FindLatestItem(latest, CChatFloatMsgMgr::kTribe) && latest.timeLasting != 5 &&
            latest.timeLasting != 9)
          ++bad;
        const LONG count = mgr->GetPromptCount();
        if (count != 0 && count != 1 && count != 3) ++bad;
      }
    });
  }
  for (int i = 0; i < 400; ++i) mgr->MergeItems(CChatFloatMsgMgr::kTribe, i % 2 ? three : one);
  stop = true;
  for (auto& r : readers) r.join();
  mgr->Release();
  qx::zqcore::ResetDefaultBusForTesting();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
