// Ids and property names without regard to letter case: which characters count as equal (in the
// client's C locale and in a UTF-8 one), which match is found first, which properties are numbers.
#include <clocale>
#include <cstring>

#include "platform/ui/driver.h"
#include "platform/ui/layout.h"
#include "platform/ui/nocase.h"
#include "platform/ui/tests/ui_fixture.h"

namespace qx::ui::test {
namespace {

// Takes a character-type locale for the scope; false when the machine lacks it.
class CtypeLocale {
 public:
  // A null name only asks for the current locale. The answer is copied because a later setlocale
  // may overwrite the text it points to.
  explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  // Also runs when the change failed; setlocale then left the locale as it was, and this sets the
  // same one again.
  ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Makes texts printable in test messages whatever the locale is: everything beyond ASCII becomes a
// question mark.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

struct SameCase {
  const wchar_t* a;
  const wchar_t* b;
  bool sameInC;     // the client's locale: only ASCII letters have a lower case
  bool sameInUtf8;  // towlower of a UTF-8 locale
};

// Where the two columns differ, a letter beyond ASCII is involved. The C locale leaves it as it
// is, while the UTF-8 one lowers it, for the Kelvin sign even into ASCII. Small sigma and final
// sigma are both lower case already, so they stay different; comparing upper case would join them.
const SameCase kSameCases[] = {
    {L"ID_Login_Frame", L"id_LOGIN_frame", true, true},
    {L"ID_LOGIN", L"ID_LOGIN_", false, false},
    {L"ID_LOGIN_", L"ID_LOGIN", false, false},
    {L"", L"", true, true},
    {L"", L"a", false, false},
    {L"@[\\]^", L"`{|}~", false, false},  // neighbours of the letters, 32 apart
    {L"Z9_", L"z9_", true, true},
    {L"\u00C4RGER", L"\u00E4rger", false, true},
    {L"\u00C4RGER", L"aRGER", false, false},
    {L"\u0130D", L"id", false, true},  // dotted capital I lowers to ASCII i
    {L"\u212A", L"k", false, true},    // Kelvin sign lowers to ASCII k
    {L"\u212A", L"K", false, true},
    {L"\u03A3\u039F", L"\u03C3\u03BF", false, true},
    {L"\u03C3", L"\u03C2", false, false},  // final sigma has no other lower case
};

TEST(LetterCase, SameTextAsTowlowerOfEachCharacterInEitherLocale) {
  for (const SameCase& c : kSameCases) {
    EXPECT_EQ(SameNoCase(c.a, c.b), c.sameInC) << Narrow(c.a) << " / " << Narrow(c.b);
    // Swapped as well, because a comparison that lowers only one side would pass "z9_" in one
    // order and fail it in the other.
    EXPECT_EQ(SameNoCase(c.b, c.a), c.sameInC) << Narrow(c.b) << " / " << Narrow(c.a);
  }
  // The first loop has to come before this line: the change of locale lasts to the end of the
  // test.
  CtypeLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  for (const SameCase& c : kSameCases) {
    EXPECT_EQ(SameNoCase(c.a, c.b), c.sameInUtf8) << "UTF-8: " << Narrow(c.a) << " / " << Narrow(c.b);
    EXPECT_EQ(SameNoCase(c.b, c.a), c.sameInUtf8) << "UTF-8: " << Narrow(c.b) << " / " << Narrow(c.a);
  }
}

TEST(LetterCase, ContainsLooksAtEveryPlaceWithoutRegardToCase) {
  struct Case {
    const wchar_t* text;
    bool holds;
  } cases[] = {
      {L"ID_LOGIN_PASSWORD_INPUT", true}, {L"PassWord", true},    {L"xxPASSWORD", true},
      {L"PASSWORDxx", true},              {L"PASSWOR", false},    {L"PASS_WORD", false},
      {L"", false},                       {L"PPASSWORD", true},   {L"PASSWORPASSWORD", true},
  };
  // The repeated beginnings matter. In PPASSWORD and PASSWORPASSWORD a match starts at 0 and
  // breaks off, and the search must still find the full word at 1 and at 7.
  for (const auto& c : cases) EXPECT_EQ(ContainsNoCase(c.text, L"password"), c.holds) << Narrow(c.text);
  // An empty word is contained even in an empty text.
  EXPECT_TRUE(ContainsNoCase(L"", L""));
}

// Ids that differ only in case occur at two depths, shown and hidden, so each search rule leads to
// another caption. ID_PROPS has attribute names in mixed case, next to names that are one letter
// longer or shorter than Alpha.
const char kCaseLayout[] = R"(<layout>
  <window id="ID_CASE_WND" Width="300" Height="200">
    <panel id="ID_DEEP_PANEL">
      <button id="ID_Twin" Caption="deep"/>
      <button id="ÄPFEL" Caption="umlaut"/>
      <button id="ID_SHOWN_DEEP" Caption="deep shown"/>
    </panel>
    <button id="id_twin" Caption="near" Visible="0"/>
    <button id="ID_TWIN" Caption="near second"/>
    <button id="id_shown_deep" Caption="hidden near" Visible="0"/>
    <label id="ID_PROPS" aLpHa="7" sliderPOS="3" Opacity="7" AlphaX="5" Alph="5" wIdTh="55"
           HEIGHT="12" check="1"/>
    <label id="ID_CAPTION_ATTR" CAPTION="from attribute">from text</label>
    <label id="ID_CAPTION_TEXT">from text</label>
  </window>
  <window id="ID_OTHER_WND">
    <button id="ID_ONLY_HERE" Caption="other"/>
  </window>
</layout>)";

class LetterCaseTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetLayoutOverride(L"test\\Case.xml", kCaseLayout);
    window = Load(L"test\\Case.xml", L"ID_CASE_WND");
  }
  IUIComponentPtr window;
};

// The caption tells the twins apart, whose ids are equal without regard to case; it is null where
// the search must fail.
struct FindCase {
  const wchar_t* id;
  HRESULT result;
  const wchar_t* caption;  // of the one found
};

TEST_F(LetterCaseTest, FindChildTakesTheNearestMatchInAnyCase) {
  const FindCase cases[] = {
      {L"ID_TWIN", S_OK, L"near"},  // a hidden one counts; nearer than the panel's, first of two
      {L"Id_TwiN", S_OK, L"near"},
      {L"ID_SHOWN_DEEP", S_OK, L"hidden near"},
      {L"ÄPFEL", S_OK, L"umlaut"},
      {L"äpfel", E_FAIL, nullptr},  // the client's locale gives Ä no lower case
      {L"ID_TWINS", E_FAIL, nullptr},
      {L"ID_TWI", E_FAIL, nullptr},
      {L"ID_ONLY_HERE", E_FAIL, nullptr},
      {L"", E_INVALIDARG, nullptr},
  };
  for (const FindCase& c : cases) {
    IUIComponentPtr found;
    EXPECT_EQ(window->FindChild(c.id, &found), c.result) << Narrow(c.id);
    if (c.caption) {
      // The dash is no caption in the layout, so a control that was not found fails the comparison
      // instead of being read through an empty pointer.
      EXPECT_EQ(found ? Text(found) : L"-", c.caption) << Narrow(c.id);
    } else {
      EXPECT_FALSE(found) << Narrow(c.id);
    }
  }
  IUIComponentPtr deep;
  // Started at the panel, the search sees only what the panel holds. The twins next to the panel
  // are out of reach, so the deeper one is found.
  ASSERT_EQ(Child(window, L"id_deep_panel")->FindChild(L"id_TWIN", &deep), S_OK);
  EXPECT_EQ(Text(deep), L"deep");

  CtypeLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  IUIComponentPtr umlaut;
  // The same id failed above in the C locale, so the locale is read at the time of the search and
  // not when the layout is loaded.
  ASSERT_EQ(window->FindChild(L"äpfel", &umlaut), S_OK);
  EXPECT_EQ(Text(umlaut), L"umlaut");
}

TEST_F(LetterCaseTest, DriverFindsTheNearestShownMatchThenAHiddenOne) {
  // A second window, so that a spec without a window part has more than one place to look. The
  // variable also keeps it referenced during the test.
  IUIComponentPtr other = Load(L"test\\Case.xml", L"ID_OTHER_WND");
  Driver d;
  // The part before the slash must be a whole window id: ID_OTHER does not stand for ID_OTHER_WND.
  // An empty part searches all windows, and a named one is not left, so ID_TWIN is not found in
  // the other window.
  const struct {
    const wchar_t* spec;
    const wchar_t* caption;  // nullptr: none
  } cases[] = {
      {L"id_twin", L"near second"},  // the nearer hidden one loses to a shown one
      {L"id_case_wnd/Id_Twin", L"near second"},
      {L"ID_SHOWN_DEEP", L"deep shown"},
      {L"ÄPFEL", L"umlaut"},
      {L"äpfel", nullptr},
      {L"ID_OTHER_WND/ID_TWIN", nullptr},
      {L"id_other_wnd/id_only_here", L"other"},
      {L"ID_OTHER/ID_ONLY_HERE", nullptr},
      {L"/id_only_here", L"other"},
      {L"ID_TWI", nullptr},
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    IUIComponentPtr found = d.FindControl(c.spec);
    if (c.caption) {
      EXPECT_EQ(found ? Text(found) : L"-", c.caption) << Narrow(c.spec);
    } else {
      EXPECT_FALSE(found) << Narrow(c.spec);
    }
  }
  // Hides the one match that was shown. Now both are hidden, and the choice falls back to the
  // nearer one.
  ASSERT_EQ(Child(Child(window, L"ID_DEEP_PANEL"), L"ID_SHOWN_DEEP")->Show(0), S_OK);
  IUIComponentPtr hidden = d.FindControl(L"ID_SHOWN_DEEP");
  EXPECT_EQ(hidden ? Text(hidden) : L"-", L"hidden near") << "with none shown, the nearest hidden one";

  EXPECT_EQ(d.FindWindow(L"id_case_WND").GetInterfacePtr(), window.GetInterfacePtr());
  EXPECT_FALSE(d.FindWindow(L"ID_CASE"));
  EXPECT_FALSE(d.FindWindow(L""));
}

TEST_F(LetterCaseTest, LayoutNumbersArePropertiesOfTheNumberNamesInAnyCase) {
  IUIComponentPtr props = Child(window, L"ID_PROPS");
  auto* p = dynamic_cast<IUIProperty*>(props.GetInterfacePtr());
  ASSERT_NE(p, nullptr);
  // The name decides the type, not the value: Opacity holds digits too and stays a string. AlphaX
  // and Alph show that the whole name must match, not just its beginning.
  const struct {
    const wchar_t* name;
    VARTYPE type;
    const wchar_t* text;
  } cases[] = {
      {L"Alpha", VT_I4, L"7"},     {L"SLIDERPOS", VT_I4, L"3"}, {L"Opacity", VT_BSTR, L"7"},
      {L"AlphaX", VT_BSTR, L"5"}, {L"Alph", VT_BSTR, L"5"},
  };
  for (const auto& c : cases) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(p->GetProperty(c.name, &v), S_OK) << Narrow(c.name);
    EXPECT_EQ(V_VT(&v), c.type) << Narrow(c.name);
    // Numbers are turned into text so that one column serves both types; any other type becomes a
    // question mark and fails.
    std::wstring text = V_VT(&v) == VT_I4 ? std::to_wstring(V_I4(&v)) : V_VT(&v) == VT_BSTR ? V_BSTR(&v) : L"?";
    EXPECT_EQ(text, c.text) << Narrow(c.name);
    VariantClear(&v);
  }
  // Width and height were written as wIdTh and HEIGHT, so the rectangle shows that names in any
  // case reach the window itself.
  RECT r{};
  ASSERT_EQ(props->GetRect(&r), S_OK);
  EXPECT_EQ(r.right - r.left, 55);
  EXPECT_EQ(r.bottom - r.top, 12);
  EXPECT_EQ(CheckOf(window, L"ID_PROPS"), 1);

  EXPECT_EQ(Text(Child(window, L"ID_CAPTION_ATTR")), L"from attribute") << "an attribute caption in any case wins";
  EXPECT_EQ(Text(Child(window, L"ID_CAPTION_TEXT")), L"from text");
}

// Works on the parsed file alone, without the fixture or any window, so visibility plays no part
// in this search.
TEST(LetterCase, LayoutFindTakesTheFirstIdOfALevelBeforeDeeperOnes) {
  std::shared_ptr<const LayoutFile> file;
  ASSERT_EQ(ParseLayout(L"test\\Case.xml", kCaseLayout, &file), S_OK);
  // ID_TWIN gives "near", although the button after it is spelled exactly so: an exact spelling
  // has no advantage over an earlier match. ID_ONLY_HERE is in the second window, so the search
  // goes on through all roots.
  const struct {
    const wchar_t* id;
    const char* caption;  // nullptr: none
  } cases[] = {
      {L"id_twin", "near"}, {L"ID_TWIN", "near"}, {L"ÄPFEL", "umlaut"}, {L"äpfel", nullptr},
      {L"ID_ONLY_HERE", "other"}, {L"ID_TWI", nullptr}, {L"", nullptr},
  };
  for (const auto& c : cases) {
    const LayoutNode* n = file->Find(c.id);
    if (!c.caption) {
      EXPECT_EQ(n, nullptr) << Narrow(c.id);
      continue;
    }
    ASSERT_NE(n, nullptr) << Narrow(c.id);
    std::wstring caption;
    for (const auto& [name, value] : n->props)
      if (name == L"Caption") caption = value;
    EXPECT_EQ(Narrow(caption), c.caption) << Narrow(c.id);
  }
  // The roots are searched too, and the result points to the node stored in the file, not to a
  // copy; it must not be used after the file is gone.
  EXPECT_EQ(file->Find(L"id_case_wnd"), &file->roots[0]);
}

}  // namespace
}  // namespace qx::ui::test
