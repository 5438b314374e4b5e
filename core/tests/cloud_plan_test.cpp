// The cloud-plan offer end to end: the frame manager schedules it after each login, the dialog
// records the answer in cop.ini, and the file ends the offer.
#include "core/tests/frame_fixture.h"
#include "core/SharedRecords.h"
#include "core/UiText.h"
#include "mainframe/CloudPlanDlg.h"
#include "platform/ui/msgbox.h"
#include "platform/win/files.h"
#include "platform/win/profile.h"

namespace {

class CloudPlanTest : public FrameMgrFixture {
 protected:

  // The cop.ini answer, "<none>" when the file is missing.
  std::wstring CopAnswer() const {
    CString path = GetCopIniPath();
    if (!PathFileExistsW(path)) return L"<none>";
    wchar_t value[16] = {};
    GetPrivateProfileStringW(L"config", L"enable", L"?", value, 16, path);
    return value;
  }

  // Lets the delayed check run and, when the dialog comes up, hands it to answer (inside its
  // modal loop). True when the dialog was shown. The check runs on a pool thread, so the dialog may
  // come while the clock is still being advanced or well after; it is answered either way, and
  // one that comes after the wait only ends itself.
  bool RunCloudPlanCheck(const std::function<void()>& answer, uint64_t waitMs = 30000) {
    auto waiting = std::make_shared<bool>(true);
    bool shown = false;
    qx::ui::ScriptDialogAction(L"ID_CLOUDPLAN_DLG", [this, waiting, &shown, &answer] {
      if (!*waiting) {
        qx::ui::AnswerOpen(IDCANCEL);
        return;
      }
      AnswerIfShown(L"ID_CLOUDPLAN_DLG", &shown, [&] {
        EXPECT_NE(mgr_->GetCloudPlanDlg(), nullptr);
        answer();
      });
    });
    qx::gui::AdvanceClockAndRun(120000);
    qx::gui::RunUntil([&] { return shown && !mgr_->GetCloudPlanDlg(); }, waitMs);
    *waiting = false;
    return shown;
  }
};

// ---- cloud plan ----------------------------------------------------------------------------------

TEST_F(CloudPlanTest, OfferedAfterEachLoginUntilAnsweredThenNeverAgain) {
  Start();
  LoginAlice(true);
  // Not before the two minutes are up.
  qx::gui::AdvanceClockAndRun(119000);
  EXPECT_FALSE(Shown(L"ID_CLOUDPLAN_DLG"));
  qx::gui::AdvanceClockAndRun(0);

  // Cancelled: nothing recorded, so the next login offers it again.
  EXPECT_TRUE(RunCloudPlanCheck([&] { Do(L"click ID_CLOUDPLAN_DLG/IDCANCEL"); }));
  EXPECT_FALSE(Shown(L"ID_CLOUDPLAN_DLG"));
  EXPECT_EQ(CopAnswer(), L"<none>");

  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  bus->Send(_bstr_t(L"im.ui.reqlogout"), nullptr, nullptr);
  qx::gui::RunUntilIdle();
  LoginAlice(false);
  ASSERT_TRUE(MainWindow());
  EXPECT_TRUE(RunCloudPlanCheck([&] { Do(L"click ID_CLOUDPLAN_DLG/IDOK"); }));
  EXPECT_EQ(CopAnswer(), L"1") << "the box is ticked by default";

  // cop.ini exists now: the third login is not asked.
  bus->Send(_bstr_t(L"im.ui.reqlogout"), nullptr, nullptr);
  qx::gui::RunUntilIdle();
  LoginAlice(false);
  ASSERT_TRUE(MainWindow());
  EXPECT_FALSE(RunCloudPlanCheck([&] { Do(L"click ID_CLOUDPLAN_DLG/IDCANCEL"); }, 500));
  EXPECT_EQ(CopAnswer(), L"1");
}

TEST_F(CloudPlanTest, CheckBoxDecidesTheRecordedAnswer) {
  const struct {
    int check;
    const wchar_t* expected;
  } cases[] = {{1, L"1"}, {0, L"0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    CCloudPlanDlg* dlg = new CCloudPlanDlg();
    dlg->CBusMsgHandlerBase::AddRef();
    qx::gui::QueueTask([&] {
      Do(L"check ID_CLOUDPLAN_DLG/ID_CLOUDPLAN_CHECKBOX " + std::to_wstring(c.check));
      Do(L"click ID_CLOUDPLAN_DLG/IDOK");
    });
    EXPECT_EQ(CDialogHelper(nullptr, L"mainframe\\CloudPlanDlg.xml", L"ID_CLOUDPLAN_DLG").DoModal(dlg, 0), IDOK);
    EXPECT_EQ(CopAnswer(), c.expected);
    dlg->CBusMsgHandlerBase::Release();
  }
}

TEST_F(CloudPlanTest, LogoutKickAndSessionErrorCloseTheDialogWithoutAnAnswer) {
  for (const wchar_t* name : {L"im.biz.vzlogin.logout", L"im.biz.login.vzkicked", L"im.biz.login.sessionerror"}) {
    SCOPED_TRACE(name);
    CCloudPlanDlg* dlg = new CCloudPlanDlg();
    dlg->CBusMsgHandlerBase::AddRef();
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    PostBusMessage(bus, name, nullptr, nullptr, true);
    EXPECT_EQ(CDialogHelper(nullptr, L"mainframe\\CloudPlanDlg.xml", L"ID_CLOUDPLAN_DLG").DoModal(dlg, 0), IDCANCEL);
    EXPECT_FALSE(Shown(L"ID_CLOUDPLAN_DLG"));
    EXPECT_EQ(CopAnswer(), L"<none>");
    dlg->CBusMsgHandlerBase::Release();
  }
}

TEST_F(CloudPlanTest, HelpLinksAskForTheSharedHelpWindowAndKeepTheDialogOpen) {
  CCloudPlanDlg* dlg = new CCloudPlanDlg();
  dlg->CBusMsgHandlerBase::AddRef();
  bool openAfterLinks = false;
  qx::gui::QueueTask([&] {
    Do(L"click ID_CLOUDPLAN_DLG/ID_CLOUDPLAN_HELP1");
    Do(L"click ID_CLOUDPLAN_DLG/ID_CLOUDPLAN_HELP3");
    qx::gui::RunUntilIdle();
    openAfterLinks = Shown(L"ID_CLOUDPLAN_DLG");
    Do(L"click ID_CLOUDPLAN_DLG/IDCANCEL");
  });
  EXPECT_EQ(CDialogHelper(nullptr, L"mainframe\\CloudPlanDlg.xml", L"ID_CLOUDPLAN_DLG").DoModal(dlg, 0), IDCANCEL);
  dlg->CBusMsgHandlerBase::Release();
  EXPECT_TRUE(openAfterLinks);
  EXPECT_EQ(CopAnswer(), L"<none>");

  const struct {
    const wchar_t* title;
    const wchar_t* url;
    int width, height;
  } expected[] = {{L"vz.cloudplan.help1", L"zorres:///WebUI/CloudPlan/SafePlan.html", 570, 570},
                  {L"vz.cloudplan.help3", L"zorres:///WebUI/CloudPlan/OptimizerPlan.html", 540, 460}};
  std::vector<SimpleWebAdapterParam> got;
  for (const auto& r : spy_->Records()) {
    if (r.name != L"vz.ui.vztoolwndmgr.opensimplewebadapter") continue;
    SimpleWebAdapterParam p;
    ASSERT_EQ(ZqXParamToClass(QueryXParam(r.param).GetInterfacePtr(), p), S_OK);
    got.push_back(p);
  }
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].instanceId, _bstr_t(L"Bulkorhelpcenter"));
    EXPECT_EQ(got[i].title, _bstr_t(LoadUiText(_bstr_t(expected[i].title))));
    EXPECT_EQ(got[i].url, _bstr_t(expected[i].url));
    EXPECT_EQ(got[i].pagewidth, expected[i].width);
    EXPECT_EQ(got[i].pageheight, expected[i].height);
    EXPECT_FALSE(got[i].refreshExisting) << "an open help window is only brought forward";
    EXPECT_TRUE(got[i].fixborder);
    EXPECT_FALSE(got[i].enablesdk);
  }
}

TEST_F(CloudPlanTest, OkWithoutACheckBoxWritesNothing) {
  // The dialog's window without the box: the answer cannot be read, so the offer stays.
  CCloudPlanDlg* dlg = new CCloudPlanDlg();
  dlg->CBusMsgHandlerBase::AddRef();
  qx::gui::QueueTask([&] {
    IUIComponentPtr box = driver_.FindControl(L"ID_CLOUDPLAN_DLG/ID_CLOUDPLAN_CHECKBOX");
    ASSERT_TRUE(box);
    box->Destroy();
    Do(L"click ID_CLOUDPLAN_DLG/IDOK");
  });
  EXPECT_EQ(CDialogHelper(nullptr, L"mainframe\\CloudPlanDlg.xml", L"ID_CLOUDPLAN_DLG").DoModal(dlg, 0), IDOK);
  dlg->CBusMsgHandlerBase::Release();
  EXPECT_EQ(CopAnswer(), L"<none>");
}

TEST_F(CloudPlanTest, SecondRequestBringsTheOpenDialogForward) {
  bool nestedReturned = false;
  CCloudPlanDlg* first = nullptr;
  qx::gui::QueueTask([&] {
    first = mgr_->GetCloudPlanDlg();
    mgr_->ShowCloudPlanDlg();  // returns at once: the open one is brought forward
    nestedReturned = true;
    EXPECT_EQ(mgr_->GetCloudPlanDlg(), first);
    EXPECT_EQ(qx::ui::OpenItems().size(), 1u);
    Do(L"click ID_CLOUDPLAN_DLG/IDCANCEL");
  });
  mgr_->ShowCloudPlanDlg();
  EXPECT_TRUE(nestedReturned);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(mgr_->GetCloudPlanDlg(), nullptr);
}

}  // namespace

namespace {

TEST_F(CloudPlanTest, ThePendingCheckDoesNotKeepTheFrameManagerAlive) {
  Start();
  LoginAlice(true);
  ASSERT_TRUE(MainWindow());
  IZqWeakRefPtr weak;
  ASSERT_EQ(mgr_->GetWeakRef(&weak), S_OK);
  // The client ends before the check is due: the application lets the frame manager go and the UI
  // core lets its pre-processor go, here on the GUI thread, while the check still waits in its pool.
  mgr_->CBusMsgHandlerBase::Release();
  mgr_ = nullptr;
  GetUICore()->Uninit();
  IMsgHandler* alive = nullptr;
  EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&alive)), S_FALSE) << "kept alive by the pool task";
  if (alive) alive->Release();

  // When the check comes it finds nobody to show the offer for.
  bool shown = false;
  qx::ui::ScriptDialogAction(L"ID_CLOUDPLAN_DLG", [&] {
    shown = true;
    qx::ui::AnswerOpen(IDCANCEL);
  });
  qx::gui::AdvanceClockAndRun(120000);
  qx::gui::RunUntil([] { return false; }, 300);
  EXPECT_FALSE(shown);
}

}  // namespace
