// The check-code road from the login window to the working state, driven as the person would: the
// login service asks for the characters of a picture (printed on the console as the person would
// read them), the account page shows the picture in its check-code window and sends the typed code
// with the next start; a typo brings new characters on the same picture, a cancelled login drops it.
#include <string>

#include "core/tests/frame_fixture.h"
#include "login/VZLoginFrame.h"
#include "platform/ui/webpage.h"

// Defines ILoginServicePtr, with which the cancel test reaches the login service directly.
_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

// The session id is appended to this prefix, so "cc1" and "cc2" tell one picture from the next.
constexpr wchar_t kPicture[] = L"https://checkcode.example/picture?session=";

// The helpers look at the road from several sides: the characters printed on the console, the
// calls recorded by the web control, the last start request on the bus and the error line of the
// login frame.
class CheckCodeRoadTest : public FrameMgrFixture {
 protected:
  // ivan, whose login asks for a check code.
  void WriteCheckCodeAccount() {
    std::ofstream out(root_ / "accounts.json", std::ios::trunc);
    out << "[{\"account\": \"ivan\", \"site\": \"dodavero\", \"salt\": \"5a17\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"5a17", kAlicePassword) << "\", \"challenge\": \"checkcode\"}]";
    // Closed before the path is handed over, so that the whole account is on disk when the service
    // reads it.
    out.close();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
  }
  void Ok(const std::wstring& line) {
    const qx::ui::DriverResult r = Do(line);
    ASSERT_TRUE(r.ok) << qx::WideToUtf8Std(line) << ": " << qx::WideToUtf8Std(r.error);
    // Lets the work set off by the line finish, so the caller can check its outcome at once.
    qx::gui::RunUntilIdle();
  }
  // Runs act and returns the characters the simulated side printed for ivan meanwhile ("" for none).
  std::string PrintedCode(const std::function<void()>& act) {
    ::testing::internal::CaptureStdout();
    // What is printed after act returns is not captured, so act has to run the login to its answer
    // itself.
    act();
    const std::string out = ::testing::internal::GetCapturedStdout();
    static const std::string prefix = "sim: check code for ivan: ";
    std::string last;
    // Keeps the last match: if two codes are printed during act, the later one is returned, as it
    // replaces the earlier.
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
      const size_t from = at + prefix.size();
      // The code runs up to the line break; without one, the count is large enough to take the
      // rest of the output.
      last = out.substr(from, out.find('\n', from) - from);
    }
    return last;
  }
  CVZLoginPage* Page() const {
    CVZLoginFrame* frame = mgr_->GetLoginViewBiz()->GetLoginWindow();
    return frame ? frame->GetLoginPage() : nullptr;
  }
  std::vector<std::wstring> PictureHistory() const {
    return qx::ui::testing::WebControlHistory(driver_.FindControl(L"ID_SECURITYCODE_WEBCONTROL"));
  }
  size_t Count(const std::vector<std::wstring>& history, const std::wstring& prefix) const {
    // Searching backwards from position 0 can match at the start alone, so "navigate " counts page
    // loads but not the "loaded" entries.
    return std::count_if(history.begin(), history.end(), [&](const std::wstring& h) { return h.rfind(prefix, 0) == 0; });
  }
  // Unpacks the newest start request seen by the spy; the result is empty both when there was no
  // request and when it carried no code.
  std::wstring LastCheckCode() const {
    qx::zqcore::BusRecord rec;
    LoginRequest r;
    if (spy_->Last(L"im.ui.vzlogin.startlogin", &rec))
      if (IXParamPtr tree = QueryXParam(rec.param)) ZqXParamToClass(tree.GetInterfacePtr(), r);
    return r.strCheckCode.length() ? std::wstring(static_cast<const wchar_t*>(r.strCheckCode)) : L"";
  }
  std::wstring ErrorLine() const {
    CVZLoginFrame* frame = mgr_->GetLoginViewBiz()->GetLoginWindow();
    // The placeholder makes a missing frame fail a comparison instead of passing for an empty
    // error line.
    return frame ? std::wstring(static_cast<const wchar_t*>(frame->GetErrorText())) : L"<no frame>";
  }
};

std::wstring SetImg(const std::wstring& session) { return L"SetImg(\"" + std::wstring(kPicture) + session + L"\")"; }

TEST_F(CheckCodeRoadTest, TheCharactersOfThePictureSignInAndATypoBringsNewOnesOnTheSamePicture) {
  WriteCheckCodeAccount();
  Start();
  std::string shown = PrintedCode([&] { TypeLogin(L"ivan", kAlicePassword, false); });
  ASSERT_FALSE(shown.empty()) << "the server's picture";
  ASSERT_TRUE(Page() && Page()->GetSecurityCodeWnd());
  EXPECT_EQ(Page()->GetPageMode(), CVZLoginPage::kModeCheckCode);
  Ok(L"expect-visible ID_SECURITYCODE_WEBCONTROL");
  Ok(L"expect-hidden ID_BUTTON_LOGIN");
  EXPECT_EQ(ErrorLine(), L"Please enter the code shown in the picture.");
  // The order matters: the picture is pushed into the page by script after the page has loaded,
  // not as part of its address.
  EXPECT_EQ(PictureHistory(), (std::vector<std::wstring>{L"navigate zorres:///WebUI/VZSecurityCode/vzsecuritycode.htm",
                                                         L"loaded zorres:///WebUI/VZSecurityCode/vzsecuritycode.htm",
                                                         SetImg(L"cc1")}));
  // The steps build on each other: every typo replaces the characters in shown, the empty steps
  // must leave them valid, and the last step signs in with them.
  struct Step {
    const char* name;
    const wchar_t* send;  // the driver line that sends the code
    bool typo;            // the code typed is wrong (else: what was printed; "" for nothing typed)
    bool typed;
    bool signsIn;
  } steps[] = {
      {"a typo sent with Enter", L"key ID_LOGIN_SECURITYCODE_INPUT RETURN", true, true, false},
      {"another typo sent with the button", L"click ID_BUTTON_SECURITYCODE_OK", true, true, false},
      {"nothing typed", L"click ID_BUTTON_SECURITYCODE_OK", false, false, false},
      {"nothing typed, Enter", L"key ID_LOGIN_SECURITYCODE_INPUT RETURN", false, false, false},
      {"the printed characters", L"key ID_LOGIN_SECURITYCODE_INPUT RETURN", false, true, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The "ZZ" prefix makes the code longer than the printed one, so it can never match by chance;
    // "AB12" would be typed as "ZZAB12".
    const std::wstring code = !s.typed ? L"" : s.typo ? L"ZZ" + qx::Utf8ToWideStd(shown) : qx::Utf8ToWideStd(shown);
    if (s.typed) {
      Ok(L"type ID_LOGIN_SECURITYCODE_INPUT " + code);
    } else {
      ASSERT_TRUE(Do(L"type ID_LOGIN_SECURITYCODE_INPUT \"\"").ok);
    }
    // Both counts are taken before the code is sent, so the checks below measure this step alone.
    const size_t requests = spy_->Count(L"im.ui.vzlogin.startlogin");
    const size_t pushes = PictureHistory().size();
    const std::string next = PrintedCode([&] { Ok(s.send); });
    // An empty code must not produce a start request, whether it is confirmed by the button or by
    // Enter.
    EXPECT_EQ(spy_->Count(L"im.ui.vzlogin.startlogin"), requests + (s.typed ? 1 : 0));
    if (s.typed) {
      EXPECT_EQ(LastCheckCode(), code) << "the typed code goes with the start";
    }
    EXPECT_EQ(mgr_->IsWorkingState(), s.signsIn);
    // After the sign-in the login window's error line and picture no longer apply, so the checks
    // below are skipped.
    if (s.signsIn) break;
    EXPECT_EQ(ErrorLine(), L"Please enter the code shown in the picture.");
    if (s.typo) {
      ASSERT_FALSE(next.empty()) << "new characters";
      EXPECT_NE(next, shown);
      // The next steps must work with the new characters, as the old ones went with the failed
      // attempt.
      shown = next;
      const auto h = PictureHistory();
      EXPECT_EQ(h.size(), pushes + 1);
      EXPECT_EQ(h.back(), SetImg(L"cc1")) << "the same picture reloads";
      EXPECT_EQ(Count(h, L"navigate "), 1u) << "the page is loaded once";
    } else {
      EXPECT_TRUE(next.empty());
      // With nothing typed no request goes out, so no new characters are printed and the picture
      // is not pushed again.
      EXPECT_EQ(PictureHistory().size(), pushes);
    }
  }
  EXPECT_TRUE(mgr_->IsWorkingState());
}

// Cancels behind the window's back, through the service, so the page still shows the first picture
// while its session is gone.
TEST_F(CheckCodeRoadTest, ACancelledLoginDropsThePictureAndTheNextStartGetsANewOne) {
  WriteCheckCodeAccount();
  Start();
  const std::string first = PrintedCode([&] { TypeLogin(L"ivan", kAlicePassword, false); });
  ASSERT_FALSE(first.empty());
  ILoginServicePtr login;
  ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &login.GetInterfacePtr()),
            S_OK);
  ASSERT_EQ(login->CancelLogin(), S_OK);
  // These characters were right for the picture on show, so a refusal can come from the cancelled
  // session alone.
  Ok(L"type ID_LOGIN_SECURITYCODE_INPUT " + qx::Utf8ToWideStd(first));
  const std::string second = PrintedCode([&] { Ok(L"click ID_BUTTON_SECURITYCODE_OK"); });
  EXPECT_FALSE(mgr_->IsWorkingState()) << "the dropped picture's characters no longer count";
  ASSERT_FALSE(second.empty()) << "a new picture";
  const auto h = PictureHistory();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.back(), SetImg(L"cc2")) << "a new picture address goes straight into the loaded page";
  EXPECT_EQ(Count(h, L"navigate "), 1u);
  // The characters of the second picture complete the login, which shows that the cancel left the
  // page usable.
  Ok(L"type ID_LOGIN_SECURITYCODE_INPUT " + qx::Utf8ToWideStd(second));
  Ok(L"click ID_BUTTON_SECURITYCODE_OK");
  EXPECT_TRUE(mgr_->IsWorkingState());
}

}  // namespace
