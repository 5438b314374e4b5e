// The advert reload runs on a pool thread while the GUI thread draws adverts and counts views:
// no draw sees a half-made list and no counted view is lost between the reports.
#include <chrono>
#include <fstream>
#include <thread>

#include "ChatDlgMgr/tests/tribe_fixture.h"

namespace {

class TribeAdvertThreads : public TribeFixture {
 protected:
  void SetUp() override {
    TribeFixture::SetUp();
    SignIn();
    qx::services::SetBillboardFolder(root_.wstring());
  }
};

TEST_F(TribeAdvertThreads, ReloadsOnThePoolAgainstDrawsAndCountsOnTheGuiThread) {
  LONG counted = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "r" + std::to_string(round) + "a", b = "r" + std::to_string(round) + "b";
    std::ofstream(root_ / "tribeAD.xml") << "<billboard><item><advs_id>" << a << "</advs_id><advs_text>" << a
                                         << "</advs_text></item><item><advs_id>" << b << "</advs_id><advs_text>"
                                         << b << "</advs_text></item></billboard>";
    Post(L"im.biz.billboard.changed.tribeAD");
    const CString expected = qx::Utf8ToWideStd(a + "_" + b).c_str();
    // The real-time guard only ends a hung test.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (TribeImpl()->PageViewForTesting().ids != expected) {
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the refresh never ran";
      TribeAdvert advert;
      if (Tribes()->GetAdvItem(&advert) == S_OK) {
        EXPECT_EQ(advert.advs_id, advert.advs_text);
      }
      Tribes()->AddPageViewCount();
      ++counted;
      std::this_thread::yield();
    }
    // Views before the first list have no ids to report: its record starts at zero, so only the
    // views counted after it was made are still there.
    if (round == 0) counted = TribeImpl()->PageViewForTesting().count;
  }
  LONG reported = 0;
  for (const auto& c : StoreCalls("Ad.ReportPageView")) reported += c.numbers[0];
  EXPECT_EQ(reported + TribeImpl()->PageViewForTesting().count, counted);
  EXPECT_EQ(TribeImpl()->AdvertCountForTesting(), 2u);
}

}  // namespace
