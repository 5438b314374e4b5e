// The QR-code login view: which panel each answer of the QR service leaves shown, what it asks the
// service, and the life of the code image files (each new one replaces and deletes the last).
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/BusMessages.h"
#include "core/XParamHelpers.h"
#include "login/VZQrLoginPage.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/qrlogin.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/taskpool.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/qrlogin.h"

namespace {

namespace fs = std::filesystem;

// Sends the QR service's answers over the bus to a loaded CVZQrLoginPage and checks the visible
// panel, the recorded service calls and the image files on disk. The image's path is known on the
// page at once, but the file is written and its predecessor deleted by a pool task. A check on the
// disk therefore has to come after Settled(), which runs the loop until the page reports that path
// as its file. The calls counted here carry the number 1, where the security page's tests expect
// 0.
class QrLoginPageTest : public qxtest::LoginChildPageTest<CVZQrLoginPage> {
 protected:
  void SetUp() override {
    LoginChildPageTest::SetUp();
    qx::services::ResetQrLoginForTesting();
  }
  void TearDown() override {
    LoginChildPageTest::TearDown();
    qx::services::ResetQrLoginForTesting();
  }
  // The image files' pool tasks end while the test's root is still there.
  void BeforeRootGoes() override {
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
  }

  void Load() {
    LoadPage();
    // Lets work queued by the load finish, so it does not land between a test's later steps and
    // its checks.
    qx::gui::RunUntilIdle();
  }
  // The one panel shown; "" when none or several.
  std::wstring ShownPanel() const {
    std::wstring shown;
    for (const wchar_t* id : {L"ID_QRCODE_WND", L"ID_QRCODE_ERROR_WND", L"ID_QRCODE_EXCEPTION_WND",
                              L"ID_QRCODE_SCANSUCCESS_WND"}) {
      if (!Visible(id)) continue;
      // A second visible panel ends the search with "", so a result equal to one id also proves
      // the other three hidden.
      if (!shown.empty()) return L"";
      shown = id;
    }
    return shown;
  }
  std::wstring Image() const {
    _variant_t v;
    IUIPropertyPtr prop(Control(L"ID_LOGIN_QRCODE_IMG"));
    // A failed read and a value that is not a string both give "". The null check below is needed
    // because a BSTR may be null for an empty string, and std::wstring must not be built from a
    // null pointer.
    if (!prop || FAILED(prop->GetProperty(L"Image", &v)) || v.vt != VT_BSTR) return L"";
    return V_BSTR(&v) ? std::wstring(V_BSTR(&v)) : std::wstring();
  }
  size_t Count(const char* op, LONG kind) const {
    size_t n = 0;
    for (const auto& c : qx::services::GetQrLoginCalls())
      if (c.op == op && !c.numbers.empty() && c.numbers[0] == kind) ++n;
    return n;
  }
  IXParamPtr CodeInfo(const wchar_t* url) {
    // Only success and url are set. An empty url thus makes an answer that claims success but
    // brings no code, which the page has to treat as an exception.
    QrCodeInfo info;
    info.success = true;
    info.url = url;
    return MakeXParamFrom(info);
  }
  // The pool task has made path the page's last file.
  bool Settled(const std::wstring& path) {
    // Settled(L"") waits for the opposite: that the page holds no file any more.
    return qx::gui::RunUntil([&] { return std::wstring(page_->GetQrImageFile()) == path; });
  }
  static std::string Bytes(const std::wstring& path) {
    // Binary mode matters: a PNG starts with bytes that include a CR LF pair, and a text stream on
    // Windows would change them.
    std::ifstream f(qx::NativePath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static bool Exists(const std::wstring& path) { return fs::exists(qx::NativePath(path)); }
};

TEST_F(QrLoginPageTest, ACodeIsDrawnFromItsUrlAndWatchedWithTheTreeAsReceived) {
  Load();
  EXPECT_EQ(Count("RequestQrCode", 1), 1u) << "the layout's creation asks for a code";
  // The service's own answer to that request.
  const std::wstring served = qx::services::GetSimQrCode(1);
  ASSERT_FALSE(served.empty());
  // Image() names the file the page shows, Settled() waits until the pool task has caught up with
  // it.
  ASSERT_TRUE(Settled(Image()));
  EXPECT_EQ(ShownPanel(), L"ID_QRCODE_WND");
  EXPECT_EQ(Count("WatchQrCode", 1), 1u);

  // A code whose url is abc: the image is the QR code of "pclogin://?info=abc" at size 130.
  qx::services::ClearQrLoginCalls();
  Send(L"im.biz.qrlogin.getqrcodeinfosuccess", CodeInfo(L"abc"));
  const std::wstring image = Image();
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(Settled(image));
  const std::string png = Bytes(image);
  // The PNG signature has eight bytes, 0x89, then the letters PNG, then line-end bytes. Hence more
  // than 8 bytes, and a comparison of three characters from index 1.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The same text at the same size must give the same bytes, so comparing files shows which text
  // went into the page's image without decoding it.
  const CString same = GenrateQrCode(L"pclogin://?info=abc", 130);
  EXPECT_EQ(Bytes(static_cast<const wchar_t*>(same)), png);
  EXPECT_NE(Bytes(static_cast<const wchar_t*>(GenrateQrCode(L"abc", 130))), png) << "the prefix is part of the text";
  const auto calls = qx::services::GetQrLoginCalls();
  // One call in all: a code that arrives starts a watch and no further request.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "WatchQrCode");
  EXPECT_EQ(calls[0].numbers, std::vector<LONG>{1});
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[1], L"abc") << "the watch gets the tree with the code's url";
}

// The steps of one case run on the same page, so the second starts from the panel the first has
// left. Each case then gets a page of its own.
TEST_F(QrLoginPageTest, EachAnswerLeavesOnePanelShown) {
  struct Step {
    const wchar_t* message;
    const wchar_t* url;  // a code information tree with this url; null: no parameter
    const wchar_t* shown;
    size_t requests;  // new code requests this step makes
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"scan, then an exception",
       {{L"im.biz.qrlogin.scansuccess", nullptr, L"ID_QRCODE_SCANSUCCESS_WND", 0},
        {L"im.biz.qrlogin.exception", nullptr, L"ID_QRCODE_EXCEPTION_WND", 0}}},
      {"expiry while the code shows: a new code at once",
       {{L"im.biz.qrlogin.expired", nullptr, L"ID_QRCODE_WND", 1}}},
      {"no code to be had", {{L"im.biz.qrlogin.getqrcodeinfofail", nullptr, L"ID_QRCODE_EXCEPTION_WND", 0}}},
      {"an empty url", {{L"im.biz.qrlogin.getqrcodeinfosuccess", L"", L"ID_QRCODE_EXCEPTION_WND", 0}}},
      {"information that is no tree", {{L"im.biz.qrlogin.getqrcodeinfosuccess", nullptr, L"ID_QRCODE_EXCEPTION_WND", 0}}},
      {"exception, then a code", {{L"im.biz.qrlogin.exception", nullptr, L"ID_QRCODE_EXCEPTION_WND", 0},
                                  {L"im.biz.qrlogin.getqrcodeinfosuccess", L"x", L"ID_QRCODE_WND", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load();
    for (const Step& s : c.steps) {
      qx::services::ClearQrLoginCalls();
      // CodeInfo() returns a temporary smart pointer that lives until the end of this statement,
      // so the raw pointer stays valid while Send runs.
      Send(s.message, s.url ? CodeInfo(s.url).GetInterfacePtr() : nullptr);
      EXPECT_EQ(ShownPanel(), s.shown) << qx::WideToUtf8Std(s.message);
      // The log is cleared before each step, so this is the number for the step and not a running
      // total.
      EXPECT_EQ(Count("RequestQrCode", 1), s.requests);
      // True for an empty url only; a null url means the step sent no parameter.
      if (s.url && !*s.url) {
        EXPECT_EQ(Count("WatchQrCode", 1), 0u) << "no watch without a code";
      }
    }
    page_->DestroyUIComponent();
    page_.reset();
    qx::gui::RunUntilIdle();
  }
}

TEST_F(QrLoginPageTest, RefreshAndTheAccountPageAskAgainAndTheMobileLinkOpensItsPage) {
  Load();
  Send(L"im.biz.qrlogin.exception");
  qx::services::ClearQrLoginCalls();
  Click(L"ID_BUTTON_REFRESH");
  EXPECT_EQ(Count("RequestQrCode", 1), 1u);
  EXPECT_EQ(ShownPanel(), L"ID_QRCODE_WND") << "the code state while the new code comes";
  // The direct call adds one request to the one from the button, so the count since the clear is
  // 2.
  page_->InitQrCodeLogin();
  EXPECT_EQ(Count("RequestQrCode", 1), 2u);
  Click(L"ID_LOGIN_REMIND_PHONE2");
  ASSERT_EQ(opened_.size(), 1u);
  // A substring is enough, so text recorded around the address does not matter.
  EXPECT_NE(opened_[0].find(L"https://m.dodavero.example/client"), std::wstring::npos) << qx::WideToUtf8Std(opened_[0]);
}

TEST_F(QrLoginPageTest, NothingIsAskedBeforeTheLayoutExists) {
  // The page is made without Load(), so it has no controls yet. The call must ask for nothing; the
  // layout's creation makes the first request by itself.
  page_.reset(new CVZQrLoginPage);
  page_->InitQrCodeLogin();
  EXPECT_EQ(Count("RequestQrCode", 1), 0u);
}

TEST_F(QrLoginPageTest, EachNewImageDeletesTheLastAndSuccessOrDestructionDeletesTheLastOne) {
  struct Case {
    const char* name;
    bool bySuccess;
  } cases[] = {{"success", true}, {"destruction", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load();
    // The first file must be on disk before the expiry, or its later absence would prove nothing.
    ASSERT_TRUE(Settled(Image()));
    const std::wstring first = Image();
    ASSERT_TRUE(Exists(first));
    // Expiry, then the new code: the first file goes when the second is drawn.
    Send(L"im.biz.qrlogin.expired");
    const std::wstring second = Image();
    ASSERT_NE(second, first);
    // Image() already differs when Send returns, but the old file goes only with the pool task
    // that finishes the new one.
    ASSERT_TRUE(Settled(second));
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Exists(second));
    if (c.bySuccess) {
      Send(L"im.biz.qrlogin.success");
    } else {
      page_->DestroyUIComponent();
    }
    // page_ must still be held here, because Settled() asks it for its file after the login has
    // succeeded or the window has gone.
    ASSERT_TRUE(Settled(L""));
    EXPECT_FALSE(Exists(second));
    // In the destruction row this is the second DestroyUIComponent on the same page.
    page_->DestroyUIComponent();
    page_.reset();
    qx::gui::RunUntilIdle();
  }
}

TEST_F(QrLoginPageTest, ManyCodesInARowLeaveOnlyTheLastFile) {
  Load();
  std::vector<std::wstring> drawn;
  // The codes follow each other without a Settled() between them, so a new one can arrive while
  // earlier images are still in work. Whatever the order of the tasks, the eleven earlier files
  // must be gone at the end.
  for (int i = 0; i < 12; ++i) {
    Send(L"im.biz.qrlogin.getqrcodeinfosuccess", CodeInfo((L"code" + std::to_wstring(i)).c_str()));
    drawn.push_back(Image());
  }
  ASSERT_TRUE(Settled(drawn.back()));
  for (size_t i = 0; i + 1 < drawn.size(); ++i) EXPECT_FALSE(Exists(drawn[i])) << i;
  EXPECT_TRUE(Exists(drawn.back()));
}

}  // namespace
