// The tribe dialogs' billboard adverts: the publication window, the advert file, the page-view
// record and its reports, and the list the manager hands to the dialogs.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "ChatDlgMgr/tests/tribe_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/sim/tribedialog.h"

namespace {

// Follows a billboard advert from its XML item through the date filter to the list the manager
// hands out, together with the page-view record that counts showings of that list. The plain tests
// call the reader, the filter and the record builder directly; the fixture tests write
// tribeAD.xml, refresh the manager and then compare its list, its record and the logged report
// calls. The record carries the ids of the list it was built for, so the order of refresh, count
// and close decides which ids a count is reported under.
TribeAdvert Ad(const wchar_t* id, const wchar_t* pub = L"", const wchar_t* exp = L"") {
  TribeAdvert a;
  a.advs_id = id;
  a.pub_time = pub;
  a.exp_time = exp;
  return a;
}

// Reduces a list to its ids in order, so one comparison covers both which adverts are left and how
// they are sorted.
std::vector<std::wstring> Ids(const std::vector<TribeAdvert>& adverts) {
  std::vector<std::wstring> out;
  for (const TribeAdvert& a : adverts) out.push_back(a.advs_id);
  return out;
}

TEST(TribeAdvertWindow, KeepsAdvertsWhosePublicationWindowHoldsNow) {
  // Both ends of the window are inclusive, and a bare day has to stand for the whole day. As plain
  // text 2026-03-15 sorts before 2026-03-15 00:00:00, so an end date taken as it stands would drop
  // the advert in its first second, while the second case wants it kept until 23:59:59.
  struct Case {
    const char* name;
    const wchar_t* pub;
    const wchar_t* exp;
    const wchar_t* now;
    bool kept;
  } cases[] = {
      {"a day alone, at its first second", L"2026-03-15", L"2026-03-15", L"2026-03-15 00:00:00", true},
      {"a day alone, at its last second", L"2026-03-15", L"2026-03-15", L"2026-03-15 23:59:59", true},
      {"a day alone, the second before", L"2026-03-15", L"2026-03-15", L"2026-03-14 23:59:59", false},
      {"a day alone, the second after", L"2026-03-15", L"2026-03-15", L"2026-03-16 00:00:00", false},
      {"no window", L"", L"", L"2026-03-15 12:00:00", true},
      {"only an end in the past", L"", L"2026-03-14 23:59:59", L"2026-03-15 12:00:00", false},
      {"only an end to come", L"", L"2026-03-15 12:00:01", L"2026-03-15 12:00:00", true},
      {"only a start to come", L"2026-03-15 12:00:01", L"", L"2026-03-15 12:00:00", false},
      {"both ends equal to now", L"2026-03-15 12:00:00", L"2026-03-15 12:00:00", L"2026-03-15 12:00:00", true},
      {"blanks around a day alone", L"  2026-03-15\t", L" 2026-03-15 ", L"2026-03-15 23:59:59", true},
      {"a start after its end", L"2026-03-16", L"2026-03-14", L"2026-03-15 12:00:00", false},
      // Nine characters compare as they stand: a prefix of now ends before it, and "2026-03-2"
      // after every time of the 15th.
      {"an end of another length, before", L"", L"2026-03-1", L"2026-03-15 12:00:00", false},
      {"an end of another length, after", L"", L"2026-03-2", L"2026-03-15 12:00:00", true},
      // Without leading zeros "2026-3-1" sorts after every "2026-0..." time.
      {"a start of another length", L"2026-3-1", L"", L"2026-03-15 12:00:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TribeAdvert> adverts = {Ad(L"x", c.pub, c.exp)};
    FilterAdvertsByDate(adverts, c.now);
    EXPECT_EQ(adverts.size(), c.kept ? 1u : 0u);
  }
  // The kept ones stay in order.
  std::vector<TribeAdvert> adverts = {Ad(L"a"), Ad(L"old", L"", L"2001-01-01"), Ad(L"b", L"2026-03-15"),
                                      Ad(L"new", L"2027-01-01"), Ad(L"c")};
  // The dropped adverts sit between kept ones: old ended in 2001 and new starts in 2027, while b
  // starts on this very day and is already valid at 08:00.
  FilterAdvertsByDate(adverts, L"2026-03-15 08:00:00");
  EXPECT_EQ(Ids(adverts), (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

// Now is the server's time read as local time.
TEST(TribeAdvertWindow, NowIsTheServerTimeInLocalTime) {
  // The value is copied before setenv, which may invalidate the pointer getenv returned. After
  // that old only tells whether TZ was set at all, so that an unset variable ends up unset again
  // and not empty.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // POSIX counts TZ offsets westwards, so UTC-2 puts local time at UTC plus two hours and 22:13:20
  // on the 14th becomes 00:13:20 on the 15th.
  setenv("TZ", "UTC-2", 1);  // two hours ahead of UTC
  tzset();
  // 2023-11-14 22:13:20 UTC, already the 15th here.
  qx::UseVirtualClock(1700000000000LL);
  std::vector<TribeAdvert> adverts = {Ad(L"today", L"2023-11-15", L"2023-11-15"),
                                      Ad(L"yesterday", L"2023-11-14", L"2023-11-14")};
  // Called without a time, the filter takes the current one itself. Read as UTC, now would still
  // be the 14th and the other advert would be the one kept.
  FilterAdvertsByDate(adverts);
  qx::UseRealClock();
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // TZ belongs to the whole process; the C library has to take up the restored value, or later
  // tests could go on seeing the shifted zone.
  tzset();
  EXPECT_EQ(Ids(adverts), (std::vector<std::wstring>{L"today"}));
}

TEST(TribeAdvertFile, ItemsGiveAdvertsWithTheirDefaults) {
  const fs::path dir = qxtest::MakeTempDir("tribead");
  const fs::path file = dir / "ad.xml";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is loaded.
  std::ofstream(file) << R"(<?xml version="1.0" encoding="utf-8"?>
<billboard>
  <item><advs_id>a</advs_id><advs_text>First</advs_text><advs_url>u1</advs_url>
        <pub_time>2020-01-01</pub_time><exp_time>2099-12-31 23:00:00</exp_time>
        <priority>4</priority><show_time>9</show_time><other>x</other></item>
  <notitem><advs_id>skipped</advs_id></notitem>
  <item><advs_id>b</advs_id></item>
</billboard>)";
  IXParamPtr tree = NewXParamPtr();
  LoadXParamFile(tree, _bstr_t(file.wstring().c_str()));
  std::vector<TribeAdvert> adverts;
  ASSERT_EQ(ReadTribeAdvertList(tree, adverts), S_OK);
  ASSERT_EQ(adverts.size(), 2u);
  // The whole struct is compared, so a missed or swapped field shows up, and the unknown element
  // in the first item must leave no trace.
  TribeAdvert first;
  first.advs_id = L"a";
  first.advs_text = L"First";
  first.advs_url = L"u1";
  first.pub_time = L"2020-01-01";
  first.exp_time = L"2099-12-31 23:00:00";
  first.priority = 4;
  first.show_time = 9;
  EXPECT_EQ(adverts[0], first);
  // The second advert directly follows the first because the notitem element between them is
  // passed over. An item with only an id gets priority 0, show time 3 and empty dates, which the
  // filter treats as no bounds.
  EXPECT_EQ(adverts[1].advs_id, L"b");
  EXPECT_EQ(adverts[1].priority, 0u);
  EXPECT_EQ(adverts[1].show_time, 3u);
  EXPECT_TRUE(adverts[1].pub_time.empty());
  // The error_code overload reports a failed removal without throwing, so leftover files do not
  // fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(TribeAdvertPageViews, TheRecordJoinsTheIdsAndStartsAtZero) {
  struct Case {
    std::vector<const wchar_t*> ids;
    const wchar_t* joined;
  } cases[] = {{{L"a", L"b", L"c"}, L"a_b_c"}, {{L"only"}, L"only"}, {{}, L""}};
  for (const Case& c : cases) {
    std::vector<TribeAdvert> adverts;
    for (const wchar_t* id : c.ids) adverts.push_back(Ad(id));
    // The record starts with another list's values. A builder that appended ids, or returned early
    // for an empty list, would leave x_y or 7 behind.
    TribeAdPageView record;
    record.category = L"old";
    record.ids = L"x_y";
    record.count = 7;
    BuildPageViewRecord(L"tribeAD", adverts, record);
    EXPECT_EQ(record.category, CString(L"tribeAD"));
    EXPECT_EQ(record.ids, CString(c.joined));
    EXPECT_EQ(record.count, 0);
  }
}

// The manager on the client's road, with a billboard folder of the test's own.
class TribeAdverts : public TribeFixture {
 protected:
  // Each test starts signed in with the billboard folder at root_, so the file WriteBillboard
  // leaves there is the one the next refresh reads.
  void SetUp() override {
    TribeFixture::SetUp();
    SignIn();
    qx::services::SetBillboardFolder(root_.wstring());
  }
  // Opening the stream truncates the file, so a call replaces the whole billboard. The items go in
  // unescaped and must already be well-formed XML.
  void WriteBillboard(const std::string& items) {
    std::ofstream(root_ / "tribeAD.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<billboard>" << items
                                         << "</billboard>";
  }
  // The text is derived from the id, so a drawn advert can be checked without knowing which one
  // was picked. An empty end date leaves the advert without an end.
  static std::string Item(const char* id, const char* exp = "") {
    return std::string("<item><advs_id>") + id + "</advs_id><advs_text>text " + id + "</advs_text><exp_time>" + exp +
           "</exp_time></item>";
  }
  static std::vector<qx::services::ServiceCall> Reports() { return StoreCalls("Ad.ReportPageView"); }
  // A failed ASSERT leaves only this helper, not the calling test. The reference from the lookup
  // is kept until after the destroy, so the object outlives that call.
  void CloseOne(const wchar_t* tribe) {
    IUnknown* dialog = nullptr;
    ASSERT_EQ(Tribes()->FindChatDialog(_bstr_t(tribe), &dialog), S_OK);
    EXPECT_EQ(Tribes()->DestroyChatDialog(dialog), S_OK);
    dialog->Release();
  }
};

TEST_F(TribeAdverts, AReloadKeepsTheValidAdvertsAndReportsTheCountOfTheOldList) {
  // The virtual clock stands in November 2023.
  WriteBillboard(Item("a") + Item("expired", "2023-11-13") + Item("b"));
  TribeImpl()->RefreshTribeAdverts();
  EXPECT_EQ(TribeImpl()->AdvertCountForTesting(), 2u);
  TribeAdPageView view = TribeImpl()->PageViewForTesting();
  EXPECT_EQ(view.category, CString(L"tribeAD"));
  // The ids are joined after filtering: the advert that ended on 2023-11-13 is missing here as
  // well as from the list.
  EXPECT_EQ(view.ids, CString(L"a_b"));
  EXPECT_TRUE(Reports().empty());  // nothing counted yet

  Tribes()->AddPageViewCount();
  Tribes()->AddPageViewCount();
  Tribes()->AddPageViewCount();
  WriteBillboard(Item("c"));
  TribeImpl()->RefreshTribeAdverts();
  // The old list's count goes out before the record is rebuilt for the new one.
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args, (std::vector<std::wstring>{L"tribeAD", L"a_b"}));
  EXPECT_EQ(reports[0].numbers, (std::vector<LONG>{3}));
  view = TribeImpl()->PageViewForTesting();
  EXPECT_EQ(view.ids, CString(L"c"));
  EXPECT_EQ(view.count, 0);
}

TEST_F(TribeAdverts, AFailedLoadEmptiesTheListAndKeepsTheCount) {
  WriteBillboard(Item("a"));
  TribeImpl()->RefreshTribeAdverts();
  ASSERT_EQ(TribeImpl()->AdvertCountForTesting(), 1u);
  Tribes()->AddPageViewCount();
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"malformed file", [&] { std::ofstream(root_ / "tribeAD.xml") << "<billboard><item>"; }},
      {"no file", [&] { fs::remove(root_ / "tribeAD.xml"); }},
  };
  // The cases run in order on one manager, and the second removes the file the first wrote.
  // Neither failure reports or resets the record, so the one counted view is still there after
  // both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    TribeImpl()->RefreshTribeAdverts();
    EXPECT_EQ(TribeImpl()->AdvertCountForTesting(), 0u);
    TribeAdvert advert;
    advert.advs_id = L"untouched";
    EXPECT_EQ(Tribes()->GetAdvItem(&advert), E_FAIL);
    EXPECT_EQ(advert.advs_id, L"untouched");
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(TribeImpl()->PageViewForTesting().count, 1);
  }
}

TEST_F(TribeAdverts, EachCloseReportsTheCountOnceAndAFailedReportLosesIt) {
  WriteBillboard(Item("a") + Item("b") + Item("c"));
  TribeImpl()->RefreshTribeAdverts();
  // A refusal to open a further tribe in an existing dialog gives each tribe its own, so there are
  // three closes to watch.
  qx::services::SetOpenTribeFails(true);
  // Opened without being shown: no dialog has asked for an advert yet.
  for (const wchar_t* tribe : {L"10001", L"10002", L"10003"}) {
    IUnknown* adapter = nullptr;
    ASSERT_EQ(Tribes()->GetChatDialog(TribeObject(tribe), 1, VARIANT_FALSE, &adapter), S_OK);
    adapter->Release();
  }
  qx::services::ClearTribeStoreCalls();
  Tribes()->AddPageViewCount();
  Tribes()->AddPageViewCount();
  CloseOne(L"10001");
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args, (std::vector<std::wstring>{L"tribeAD", L"a_b_c"}));
  EXPECT_EQ(reports[0].numbers, (std::vector<LONG>{2}));
  // Nothing was counted since the last report, and a count of zero sends none.
  CloseOne(L"10002");
  EXPECT_EQ(Reports().size(), 1u);

  qx::services::SetReportPageViewFails(true);
  Tribes()->AddPageViewCount();
  CloseOne(L"10003");
  // The refused report is logged as a call too, which makes two. The count still goes to zero, so
  // that view is not carried over to a later report.
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_EQ(TribeImpl()->PageViewForTesting().count, 0);
}

TEST_F(TribeAdverts, AdvertsWithinOneTickAreTheSameAndAShownDialogCountsItsView) {
  WriteBillboard(Item("a") + Item("b") + Item("c") + Item("d"));
  TribeImpl()->RefreshTribeAdverts();
  TribeAdvert first;
  ASSERT_EQ(Tribes()->GetAdvItem(&first), S_OK);
  EXPECT_EQ(first.advs_text, L"text " + first.advs_id);
  // The virtual clock stands still: every draw is seeded alike.
  for (int i = 0; i < 12; ++i) {
    TribeAdvert again;
    ASSERT_EQ(Tribes()->GetAdvItem(&again), S_OK);
    EXPECT_EQ(again, first);
  }
  EXPECT_EQ(Tribes()->GetAdvItem(nullptr), E_FAIL);

  // Showing the dialog draws an advert and counts one view. The thirteen successful draws above
  // counted nothing, so the record stands at exactly 1.
  ASSERT_EQ(OpenTribeChatDlg(L"10001"), S_OK);
  const auto dialogs = GetSimTribeDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].advert, first.advs_text);
  EXPECT_EQ(TribeImpl()->PageViewForTesting().count, 1);
}

TEST_F(TribeAdverts, TheBillboardMessageReloadsOnAPoolThread) {
  WriteBillboard(Item("a") + Item("b"));
  spy_->Clear();
  Post(L"im.biz.billboard.changed.tribeAD");
  // The category is the refresh's last step; the real-time guard only ends a hung test.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The category is empty only until a first refresh has finished. A direct refresh earlier in
  // this test would end the loop at once and prove nothing about the message.
  while (TribeImpl()->PageViewForTesting().category.IsEmpty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the refresh never ran";
    std::this_thread::yield();
  }
  EXPECT_EQ(TribeImpl()->AdvertCountForTesting(), 2u);
  EXPECT_EQ(TribeImpl()->PageViewForTesting().ids, CString(L"a_b"));
  auto asked = StoreCalls("Ad.GetBillboardFile");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args, (std::vector<std::wstring>{L"tribeAD"}));
  EXPECT_EQ(asked[0].numbers, (std::vector<LONG>{-1}));
}

}  // namespace
