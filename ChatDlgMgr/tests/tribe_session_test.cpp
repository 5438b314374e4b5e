// The tribe protocol manager on the client's own road: the main frame object makes it when the
// contact manager is ready after the IM sign-in, and drops it at logout.
#include <gtest/gtest.h>

#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "core/tests/frame_fixture.h"
#include "mainframe/MainFrameObject.h"
#include "platform/ui/msgbox.h"

namespace {

class TribeSessionFixture : public FrameMgrFixture {
 protected:
  CMainFrameObject* Frame() { return dynamic_cast<CMainFrameObject*>(mgr_->GetMainFrameObject()); }
  // A visit refused with code 3, as the tribe server answers a non-member.
  size_t BoxesOfARefusedVisit() {
    qx::ui::ClearMessageBoxRecords();
    CImRspVisitTribe rsp;
    rsp.m_retcode = 3;
    rsp.m_tribeId = "10002";
    Post(L"im.biz.tribe.imrspvisittribe", MakeTribeNotifyData(rsp.PackData()));
    size_t n = 0;
    for (auto& b : qx::ui::MessageBoxRecords())
      if (b.text == L"You are not a member of this tribe.") ++n;
    return n;
  }
};

TEST_F(TribeSessionFixture, MadeAfterTheImSignInAndDroppedAtLogout) {
  Start();
  LoginAlice(/*alsoIm=*/true);
  ASSERT_TRUE(Frame());
  IUnknown* first = Frame()->GetTribeProtocolManager();
  ASSERT_TRUE(first);
  EXPECT_EQ(BoxesOfARefusedVisit(), 1u);

  // A second readiness replaces the manager: still one box per result.
  Post(L"ims.biz.cm.initok");
  EXPECT_TRUE(Frame()->GetTribeProtocolManager());
  EXPECT_EQ(BoxesOfARefusedVisit(), 1u);

  Post(L"im.biz.login.vzlogoutok");
  EXPECT_FALSE(Frame()->GetTribeProtocolManager());
  EXPECT_EQ(BoxesOfARefusedVisit(), 0u);
}

TEST_F(TribeSessionFixture, NoManagerWithoutTheImSide) {
  Start();
  LoginAlice(/*alsoIm=*/false);
  ASSERT_TRUE(Frame());
  EXPECT_FALSE(Frame()->GetTribeProtocolManager());
}

}  // namespace
