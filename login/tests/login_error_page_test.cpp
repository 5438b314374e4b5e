// The error line under the account page: how the markup of a text becomes label 1, the link and
// label 2 on one or two lines, what the link and the help button open, with a text measure of 20
// pixels per character (18 characters to a 370-pixel line, 13 to the 270-pixel second line).
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <filesystem>
#include <map>

#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "login/VZLoginErrorPage.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/helpplugin.h"
#include "platform/services/loginservice.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;

// Drives one error page through SetError, then reads back captions, visibility and rectangles, or
// clicks a control and checks what was opened or posted. SetUp fixes the text measure, loads the
// page layout and runs the loop until idle, because the page drops errors set before its layout
// exists. The tests that loop over cases keep one page, so each SetError also has to undo what the
// previous error did to the controls.
class LoginErrorPageTest : public qxtest::LoginChildPageTest<CVZLoginErrorPage> {
 protected:
  void SetUp() override {
    LoginChildPageTest::SetUp();
    // Set before the page loads, so that text measured during loading already uses this width,
    // whatever font the machine has.
    qx::ui::testing::SetCharWidthForTesting([](wchar_t, LONG) { return 20; });
    LoadPage(false);
    qx::gui::RunUntilIdle();
  }

  // The rectangle does not follow the panel: label 1 is expected at the same top while the panel's
  // own top changes between 0 and 10. It stays all zero if GetRect writes nothing.
  RECT Rect(const wchar_t* id) const {
    RECT r{};
    Control(id)->GetRect(&r);
    return r;
  }
  // "hidden" for a hidden control, else its caption.
  std::wstring Shown(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    // Starts false so that a control whose IsVisible writes nothing counts as hidden.
    VARIANT_BOOL v = VARIANT_FALSE;
    c->IsVisible(&v);
    return v ? std::wstring(CUICallHelper(c).get_Caption()) : std::wstring(L"hidden");
  }
};

// Calls the parser alone, without the page. When no pair of tags is accepted, the entire text goes
// to before, tags included, and both flags stay false. Tag names are matched by case, so a capital
// A is plain text, and a closing tag ahead of its opening one does not make a pair.
TEST_F(LoginErrorPageTest, MarkupFormsAndTheirParts) {
  struct Case {
    const wchar_t* text;
    // paragraph is set by the p form even when no link follows; link needs an a element. In the p
    // form the address comes from the u element after the link.
    bool paragraph, link;
    const wchar_t *before, *linkText, *after;
    // Kept apart from href because an a element without that attribute, such as one with only a
    // title, is still a link but has no address.
    bool hasHref;
    const wchar_t* href;
  } cases[] = {
      {L"Go <a class=\"x\"  href=\"https://h/x\" id=1>here</a> now", false, true, L"Go ", L"here", L" now", true,
       L"https://h/x"},
      {L"<a href='https://s/'>only</a>", false, true, L"", L"only", L"", true, L"https://s/"},
      {L"Go <a title=x>here</a>", false, true, L"Go ", L"here", L"", false, L""},
      {L"<a>no tag end</a>", false, true, L"", L"no tag end", L"", false, L""},
      {L"<p>Read</p><a>open</a><u>https://h/?u=$url_nick</u>", true, true, L"Read", L"open", L"", true,
       L"https://h/?u=$url_nick"},
      {L"<p>Just words</p>", true, false, L"Just words", L"", L"", false, L""},
      {L"Case <A href=\"https://h\">x</A> matters", false, false, L"Case <A href=\"https://h\">x</A> matters", L"", L"",
       false, L""},
      {L"Misordered </a> tags <a href=\"https://h\">", false, false, L"Misordered </a> tags <a href=\"https://h\">", L"",
       L"", false, L""},
      {L"</p>closing first<p>", false, false, L"</p>closing first<p>", L"", L"", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.text));
    const ErrorTextMarkup m = ParseErrorTextMarkup(c.text);
    EXPECT_EQ(m.paragraph, c.paragraph);
    EXPECT_EQ(m.link, c.link);
    EXPECT_EQ(std::wstring(m.before), c.before);
    EXPECT_EQ(std::wstring(m.linkText), c.linkText);
    EXPECT_EQ(std::wstring(m.after), c.after);
    EXPECT_EQ(m.hasHref, c.hasHref);
    EXPECT_EQ(std::wstring(m.href), c.href);
  }
}

TEST_F(LoginErrorPageTest, LinesFitTheMeasureAndTheHelpButtonFollowsTheLastElement) {
  // Taken before the first SetError, while both labels are still where the layout puts them; the
  // position checks below compare against these.
  const RECT layout1 = Rect(L"ID_LOGIN_ERROR_LABEL1");
  const RECT layout2 = Rect(L"ID_LOGIN_ERROR_LABEL2");
  const wchar_t* const l1 = L"ID_LOGIN_ERROR_LABEL1";
  const wchar_t* const l2 = L"ID_LOGIN_ERROR_LABEL2";
  const wchar_t* const ln = L"ID_LOGIN_ERROR_LINK";
  struct Case {
    const char* name;
    const wchar_t* text;
    const wchar_t *label1, *link, *label2;
    // 10 when the text fits one line, 0 when a second line is used. "Read the notes" and "open"
    // are 14 + 4 = 18 characters, 360 pixels, and so just fit.
    LONG panelTop;
    const wchar_t* last;  // the element the help button follows
  } cases[] = {
      // Everything on one line: label 1, the link at its right edge, label 2 at the link's.
      {"anchor on one line", L"Go <a href=\"https://h/x\">here</a> now", L"Go ", L"here", L" now", 10, l2},
      // The words after the link go to the second line under label 1.
      {"anchor, words after on line 2", L"Please <a href=\"https://h\">click here</a> to read more", L"Please ",
       L"click here", L" to read more", 0, l2},
      // Words before the link longer than a line, nothing after: label 2 holds the rest.
      {"long words before", L"abcdefghijklmnopqrstuvw<a href=\"https://h\">link</a>", L"abcdefghijklmnopqr", L"link",
       L"stuvw", 0, ln},
      {"long words before, rest cut", L"abcdefghijklmnopqrstuvwxyz0123456789ABCD<a href=\"https://h\">link</a>",
       L"abcdefghijklmnopqr", L"link", L"stuvwxyz012...", 0, ln},
      // The link does not fit behind label 1: it starts the second line.
      {"link on line 2", L"Short text here<a href=\"https://h\">a rather long link</a>", L"Short text here",
       L"a rather long link", L"hidden", 0, ln},
      {"plain, fits", L"Wrong password.", L"Wrong password.", L"hidden", L"hidden", 10, l1},
      {"plain, two lines", L"The server is busy, try later.", L"The server is busy", L"hidden", L", try later.", 0, l2},
      {"plain, second line cut", L"The network is gone and the proxy refused us too.", L"The network is gon",
       L"hidden", L"e and the proxy ...", 0, l2},
      {"paragraph with link", L"<p>Read the notes</p><a>open</a><u>https://h/</u>", L"Read the notes", L"open",
       L"hidden", 10, ln},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page_->SetError(c.text, 5, L"sub");
    EXPECT_EQ(Shown(L"ID_LOGIN_ERROR_LABEL1"), c.label1);
    EXPECT_EQ(Shown(L"ID_LOGIN_ERROR_LINK"), c.link);
    // With long words before the link, label 2 carries the words that come before it, so the
    // reading order is label 1, label 2, link. In the cut row, 11 kept characters, three dots and
    // the 4 of the link add up to 18.
    EXPECT_EQ(Shown(L"ID_LOGIN_ERROR_LABEL2"), c.label2);
    EXPECT_EQ(Rect(L"ID_VZLOGINERROR_LAYOUT_PAGE").top, c.panelTop);
    EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL1").left, layout1.left) << "label 1 never moves";
    EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL1").top, layout1.top);
    // The help button sits 2 pixels after the last element of the last line.
    EXPECT_EQ(Rect(L"ID_BTN_LOGIN_HELP").left, Rect(c.last).right + 2);
    // The top is compared as well, so with two lines the button has to move down with the text.
    EXPECT_EQ(Rect(L"ID_BTN_LOGIN_HELP").top, Rect(c.last).top);
    // Width follows the text: the elements of a line abut.
    EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL1").right - Rect(L"ID_LOGIN_ERROR_LABEL1").left,
              20 * static_cast<LONG>(CUICallHelper(Control(L"ID_LOGIN_ERROR_LABEL1")).get_Caption().GetLength()));
  }
  // Where the second line starts, case by case.
  page_->SetError(L"Please <a href=\"https://h\">click here</a> to read more", 0, L"");
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LINK").left, Rect(L"ID_LOGIN_ERROR_LABEL1").right);
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL2").left, layout1.left);
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL2").top, layout1.bottom);
  page_->SetError(L"abcdefghijklmnopqrstuvw<a href=\"https://h\">link</a>", 0, L"");
  // Here the words before the link wrap instead, and the link follows at label 2's right edge on
  // the same line.
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL2").left, layout2.left) << "label 2 stays where the layout puts it";
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL2").top, layout2.top);
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LINK").left, Rect(L"ID_LOGIN_ERROR_LABEL2").right);
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LINK").top, layout2.top);
  page_->SetError(L"Short text here<a href=\"https://h\">a rather long link</a>", 0, L"");
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LINK").left, layout1.left);
  EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LINK").top, layout1.bottom);
  // GetShownText joins the parts in reading order without adding a space between them, while
  // GetErrorText returns the markup exactly as it was given to SetError.
  EXPECT_EQ(std::wstring(page_->GetShownText()), L"Short text herea rather long link") << "the whole text, tags gone";
  EXPECT_EQ(std::wstring(page_->GetErrorText()), L"Short text here<a href=\"https://h\">a rather long link</a>");
}

TEST_F(LoginErrorPageTest, TheLinkOpensOnlyWebAddressesAndTheLoginIdGoesInEncoded) {
  qx::services::LoginSession session;
  session.vzLogined = true;
  session.site = L"dodavero";
  // Holds a space and an ampersand because inserted raw, the ampersand would end the id parameter.
  // Encoded they become %20 and %26.
  session.account = L"al ice&x";
  // The session has to be in place before the page replaces $url_nick in an address.
  qx::services::SetLoginSessionForTesting(session);
  struct Case {
    const char* name;
    const wchar_t* text;
    const wchar_t* opened;  // null: nothing opens
  } cases[] = {
      {"anchor", L"See <a href=\"https://help.example/a\">help</a>", L"https://help.example/a"},
      {"paragraph, login id encoded", L"<p>Locked</p><a>unlock</a><u>https://h.example/?id=$url_nick</u>",
       L"https://h.example/?id=al%20ice%26x"},
      // Its own text names no address: the last error's is not reopened.
      {"paragraph without <u> opens nothing", L"<p>Again</p><a>here</a>", nullptr},
      {"anchor without href opens nothing", L"No <a title=x>target</a>", nullptr},
      {"no web address", L"Run <a href=\"file:///etc/passwd\">this</a>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row so that the size check counts this click alone.
    opened_.clear();
    // The row order matters: the paragraph without an address directly follows one that had it, so
    // a leftover address would show up as something opened.
    page_->SetError(c.text, 0, L"");
    Click(L"ID_LOGIN_ERROR_LINK");
    if (!c.opened) {
      EXPECT_TRUE(opened_.empty());
    } else {
      ASSERT_EQ(opened_.size(), 1u);
      // Looks for the address inside the opened string and does not require the two to be equal.
      EXPECT_NE(opened_[0].find(c.opened), std::wstring::npos) << qx::WideToUtf8Std(opened_[0]);
    }
  }
}

// "$url_nick" becomes what the login service reports, an empty id included; only a service that
// cannot be had leaves it as written.
TEST_F(LoginErrorPageTest, UrlNickIsWhatTheLoginServiceReports) {
  // The parameter after the placeholder shows that the rest of the address is kept, even when the
  // id is empty.
  const wchar_t* const text = L"<p>Locked</p><a>unlock</a><u>https://h.example/?id=$url_nick&x=1</u>";
  struct Case {
    const char* name;
    bool signedIn;
    const wchar_t* opened;
  } cases[] = {
      {"signed in", true, L"https://h.example/?id=alice&x=1"},
      {"nobody signed in: an empty id", false, L"https://h.example/?id=&x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::services::LoginSession session;
    session.vzLogined = c.signedIn;
    session.site = L"dodavero";
    session.account = L"alice";
    // The signed-out row passes a default session, so the account name set above cannot reach the
    // address.
    qx::services::SetLoginSessionForTesting(c.signedIn ? session : qx::services::LoginSession{});
    opened_.clear();
    page_->SetError(text, 0, L"");
    Click(L"ID_LOGIN_ERROR_LINK");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], c.opened);
  }
  // The existing service object is removed first, so that the page has to ask for a new one and
  // meets the failing class below.
  RemoveCoreObject(CLSID_LoginService, _bstr_t(L""));
  // The comma expression stores null in the out pointer and returns E_NOINTERFACE. The override
  // lives until the end of the test and so covers the SetError that follows.
  qx::zqcore::ScopedClassOverride noService(CLSID_LoginService,
                                            [](REFIID, void** ppv) { return *ppv = nullptr, E_NOINTERFACE; });
  page_->SetError(text, 0, L"");
  // The address is read back directly, so no click is needed to see that the placeholder is still
  // there.
  EXPECT_EQ(std::wstring(page_->GetHref()), L"https://h.example/?id=$url_nick&x=1");
}

// A two-line text puts label 2 back under label 1, wherever the last error's layout moved it.
TEST_F(LoginErrorPageTest, TheSecondLineIsUnderLabelOneWhateverCameBefore) {
  // Both rectangles must be read before the first error, or the checks below would compare with a
  // label 2 that had already been moved.
  const RECT layout1 = Rect(L"ID_LOGIN_ERROR_LABEL1");
  const RECT layout2 = Rect(L"ID_LOGIN_ERROR_LABEL2");
  // Each entry is followed by each of the two-line texts, giving 5 x 2 = 10 sequences on one page.
  const wchar_t* const previous[] = {
      L"Go <a href=\"https://h/x\">here</a> now",                       // label 2 after the link, line 1
      L"Please <a href=\"https://h\">click here</a> to read more",      // label 2 starts line 2
      L"Short text here<a href=\"https://h\">a rather long link</a> ok",  // label 2 after the link, line 2
      L"abcdefghijklmnopqrstuvw<a href=\"https://h\">link</a>",         // label 2 in its place
      L"Wrong password.",                                                 // label 2 hidden
  };
  // The same 30 characters, plain and in the p form. Neither has a link, so both split after 18
  // into "The server is busy" and ", try later."
  const wchar_t* const twoLines[] = {
      L"The server is busy, try later.",
      L"<p>The server is busy, try later.</p>",
  };
  for (const wchar_t* before : previous) {
    for (const wchar_t* text : twoLines) {
      SCOPED_TRACE(qx::WideToUtf8Std(std::wstring(before) + L" then " + text));
      page_->SetError(before, 0, L"");
      page_->SetError(text, 0, L"");
      // Asserted first because the position of a hidden label would say nothing about what the
      // user sees.
      ASSERT_NE(Shown(L"ID_LOGIN_ERROR_LABEL2"), L"hidden");
      EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL2").left, layout2.left);
      EXPECT_EQ(Rect(L"ID_LOGIN_ERROR_LABEL2").top, layout2.top);
      EXPECT_GE(Rect(L"ID_LOGIN_ERROR_LABEL2").top, layout1.bottom) << "never on top of label 1";
      EXPECT_EQ(Rect(L"ID_BTN_LOGIN_HELP").left, Rect(L"ID_LOGIN_ERROR_LABEL2").right + 2);
      EXPECT_EQ(Rect(L"ID_BTN_LOGIN_HELP").top, layout2.top);
    }
  }
}

// Checks the bus message behind the help button: its topic, how it is sent and the items in its
// parameter tree. The code and subcode in it are those of the last SetError.
TEST_F(LoginErrorPageTest, HelpButtonPostsTheFourEntriesInKeyOrder) {
  // The help plugin's key as the help-plugin service gives it (none configured here).
  struct KeyFile {
    explicit KeyFile(const fs::path& p) { qx::services::SetHelpPluginFile(p.wstring()); }
    ~KeyFile() { qx::services::SetHelpPluginFile(L""); }
  } keyFile(root_ / "no-helpplugin.ini");
  // Created before the click so that the post is recorded.
  qx::zqcore::BusSpy spy;
  page_->SetError(L"Wrong password.", 1003, L"pwd.wrong");
  Click(L"ID_BTN_LOGIN_HELP");
  qx::zqcore::BusRecord post;
  ASSERT_TRUE(spy.Last(L"vz.ui.vztoolwndmgr.openpluginservice", &post));
  EXPECT_EQ(post.kind, qx::zqcore::BusRecord::kPost);
  EXPECT_EQ(post.flag, 1);
  EXPECT_FALSE(post.sender);
  std::vector<std::pair<CString, CString>> items;
  IXParamPtr tree = QueryXParam(post.param);
  ASSERT_TRUE(tree);
  // std::map sorts by key, so the expected list has to be in key order, whatever order the tree
  // holds.
  std::map<CString, CString> map;
  ASSERT_EQ(LoadItemMapFromXParam(tree, L"item", &map), S_OK);
  for (const auto& kv : map) items.push_back(kv);
  // The appkey entry is present even when no key is configured, and the number 1003 arrives as
  // text. Comparing the whole lists also rejects extra entries.
  const std::vector<std::pair<CString, CString>> expected{
      {L"appkey", L""}, {L"errorcode", L"1003"}, {L"subcode", L"pwd.wrong"}, {L"tab", L"login-help"}};
  EXPECT_EQ(items, expected);
}

// This page never goes through LoadPage, so SetError has to leave code and text empty instead of
// storing them for later.
TEST_F(LoginErrorPageTest, NothingIsKeptBeforeTheLayoutExists) {
  // intrusive_ptr takes its own reference on the new object and releases it when the test ends.
  boost::intrusive_ptr<CVZLoginErrorPage> early(new CVZLoginErrorPage);
  early->SetError(L"dropped", 3, L"s");
  EXPECT_TRUE(early->GetErrorCode().IsEmpty());
  EXPECT_TRUE(early->GetErrorText().IsEmpty());

}

}  // namespace
