/*
 * Tests the parameter tree first in memory and then as XML bytes. A tree has one root node: typed
 * keyed values sit on that root and become its attributes in a file, while nodes carry a name, a
 * value kept as text, and children. Most tests build a fresh tree, change it through the tree or
 * its nodes, and read it back directly or after a save and load. Getters are checked for their
 * result and also for what a failure does to the out value. The file tests work in a temporary
 * directory and compare exact bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win/files.h"
#include "platform/zqcore/tests/xparam/xparam_test_util.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

using namespace xptest;

namespace {

// ---- Keyed values ------------------------------------------------------------------------------

TEST(XParamKeyedValues, TypedValuesReadBackAndConvert) {
  IXParamPtr t = NewTree();
  ASSERT_EQ(S_OK, t->SetIntByName(L"n", -7));
  ASSERT_EQ(S_OK, t->SetStringByName(L"s", L"42"));
  ASSERT_EQ(S_OK, t->SetBoolByName(L"b", 1));  // any non-zero is true
  // The unsigned short must keep its own variant type: it is read back below as VT_UI2 and not
  // widened to an int.
  ASSERT_EQ(S_OK, t->SetValueByName(L"v", _variant_t(static_cast<unsigned short>(3))));

  INT i = 0;
  EXPECT_EQ(S_OK, t->GetIntByName(L"n", &i));
  EXPECT_EQ(-7, i);
  EXPECT_EQ(S_OK, t->GetIntByName(L"s", &i));  // text converts
  EXPECT_EQ(42, i);
  EXPECT_EQ(S_OK, t->GetIntByName(L"b", &i));
  // The value was set as 1 but is held as a variant boolean, whose true is -1, and that is what
  // the integer conversion sees.
  EXPECT_EQ(-1, i);  // VARIANT_TRUE
  BYTE by = 0;
  EXPECT_EQ(S_OK, t->GetByteByName(L"s", &by));
  EXPECT_EQ(42, by);
  EXPECT_EQ(DISP_E_OVERFLOW, t->GetByteByName(L"n", &by));  // -7 fits no byte
  // The failed conversion left the 42 of the read before it.
  EXPECT_EQ(42, by);

  _bstr_t s;
  EXPECT_EQ(S_OK, t->GetStringByName(L"n", s.GetAddress()));
  EXPECT_EQ(_bstr_t(L"-7"), s);
  _variant_t v;
  EXPECT_EQ(S_OK, t->GetValueByName(L"v", &v));
  EXPECT_EQ(VT_UI2, v.vt);
  EXPECT_EQ(3, v.uiVal);
  // The variant still holds the VT_UI2 value here, so the getter must replace both type and
  // content.
  EXPECT_EQ(S_OK, t->GetValueByName(L"b", &v));
  EXPECT_EQ(VT_BOOL, v.vt);
  EXPECT_EQ(VARIANT_TRUE, v.boolVal);
}

TEST(XParamKeyedValues, MissingOrMismatchedKeyFailsAndLeavesOutValue) {
  IXParamPtr t = NewTree();
  t->SetStringByName(L"text", L"abc");
  CountedObject obj;
  t->SetObjectByName(L"obj", &obj);

  // 99 is a marker: it shows that each failing typed getter leaves the caller's variable alone.
  INT i = 99;
  EXPECT_EQ(kE_XParamNoValue, t->GetIntByName(L"absent", &i));
  EXPECT_EQ(99, i);
  // A key that exists but cannot convert gives a type mismatch, which lets callers tell it from a
  // key that is absent.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, t->GetIntByName(L"text", &i));
  EXPECT_EQ(99, i);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, t->GetIntByName(L"obj", &i));
  EXPECT_EQ(kE_XParamNoValue, t->GetIntByName(L"Text", &i)) << "names compare with case";

  // GetValueByName differs from the typed getters: on a missing key it empties the out variant, so
  // the 5 is gone.
  _variant_t v(5);
  EXPECT_EQ(kE_XParamNoValue, t->GetValueByName(L"absent", &v));
  EXPECT_EQ(VT_EMPTY, v.vt);  // reads as 0 for callers that ignore the result

  // The address is only a marker to compare with and must never be dereferenced or released.
  IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(DISP_E_TYPEMISMATCH, t->GetObjectByName(L"text", &out));
  EXPECT_EQ(reinterpret_cast<IUnknown*>(0x1), out);

  // A null name is an invalid argument, while a null out pointer has its own code.
  EXPECT_EQ(E_INVALIDARG, t->GetIntByName(nullptr, &i));
  EXPECT_EQ(E_POINTER, t->GetIntByName(L"text", nullptr));
}

TEST(XParamKeyedValues, ObjectsAreHeldAndReleased) {
  // The object starts with one reference, the test's own, so each count below is that one plus
  // what the tree and the getter hold.
  CountedObject obj;
  {
    IXParamPtr t = NewTree();
    ASSERT_EQ(S_OK, t->SetObjectByName(L"o", &obj));
    EXPECT_EQ(2u, obj.refs);
    IUnknown* got = nullptr;
    ASSERT_EQ(S_OK, t->GetObjectByName(L"o", &got));
    EXPECT_EQ(&obj, got);
    // The getter adds a reference for the caller, 2 to 3, which the caller has to release.
    EXPECT_EQ(3u, obj.refs);
    got->Release();
    // Replacing the value drops the old reference.
    t->SetIntByName(L"o", 1);
    EXPECT_EQ(1u, obj.refs);
    t->SetObjectByName(L"o", &obj);
    EXPECT_EQ(2u, obj.refs);
  }
  // Destroying the tree gave back its reference, leaving only the test's own.
  EXPECT_EQ(1u, obj.refs);

  IXParamPtr t = NewTree();
  // A null object is a stored value and not a missing key: the read succeeds and writes null. The
  // out pointer starts as non-null so that the write can be seen.
  t->SetObjectByName(L"none", nullptr);
  IUnknown* got = &obj;
  EXPECT_EQ(S_OK, t->GetObjectByName(L"none", &got));
  EXPECT_EQ(nullptr, got);
}

TEST(XParamKeyedValues, PointersAndRemoval) {
  IXParamPtr t = NewTree();
  int target = 0;
  ASSERT_EQ(S_OK, t->SetPointerByName(L"EventPointPtr", &target));
  void* p = nullptr;
  EXPECT_EQ(S_OK, t->GetPointerByName(L"EventPointPtr", &p));
  EXPECT_EQ(&target, p);
  INT i = 0;
  // A stored pointer does not convert to a number, so an address cannot be read as an integer by
  // mistake.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, t->GetIntByName(L"EventPointPtr", &i));

  t->SetIntByName(L"k", 1);
  EXPECT_EQ(S_OK, t->SetValueByName(L"k", _variant_t()));  // VT_EMPTY removes
  EXPECT_EQ(kE_XParamNoValue, t->GetIntByName(L"k", &i));
}

// Keyed values live on the root element: a new root brings its own.
TEST(XParamKeyedValues, BelongToTheRootElement) {
  IXParamPtr t = NewTree();
  t->SetIntByName(L"old", 1);
  IXParamNodePtr root = Root(t);
  IXParamNodePtr child = AddChild(root, L"child");
  // SetRoot takes a node that is still a child elsewhere. It has to detach it from there first, or
  // the node would sit in two places.
  ASSERT_EQ(S_OK, t->SetRoot(child));
  INT i = 0;
  EXPECT_EQ(kE_XParamNoValue, t->GetIntByName(L"old", &i));
  t->SetIntByName(L"new", 2);
  EXPECT_EQ(0, root->GetChildCount()) << "the new root was taken out of its old parent";
  // Only the new root and its own key are saved: neither the old root nor its key shows up.
  EXPECT_EQ(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<child new=\"2\"/>\r\n",
            qx::Utf8ToWideStd(Bytes(t)));
}

// ---- Nodes -------------------------------------------------------------------------------------

struct ValueCase {
  const char* label;
  // A lambda without captures converts to this plain function pointer, so the table needs no
  // function objects.
  void (*set)(IXParamNode*);
  // The exact text the node must hold after the setter, from which the typed getters then work.
  const wchar_t* text;
  // Each flag is the return value expected from its getter, and the value beside it counts only
  // when the flag is true. This pair also stands for GetLong and GetInt32, and the unsigned pair
  // for GetULong.
  bool intOk;
  INT intVal;
  bool uintOk;
  UINT uintVal;
  bool i64Ok;
  LONGLONG i64Val;
  bool u64Ok;
  ULONGLONG u64Val;
  bool boolOk;
  bool boolVal;
};

// Setters that take halves get the low one first: 0x80000000 * 2^32 + 2 is 9223372036854775810,
// too large for a signed 64-bit value, while 0xFFFFFFFE with -1 is -2. A getter fails when the
// number is outside its range, so -5 has no unsigned form and 4294967295 no INT. A node's true is
// stored as "1", unlike the -1 of a keyed value. Blanks around digits stay in the text but do not
// stop the conversion, the word "true" converts only to bool, and empty text converts to nothing.
const ValueCase kValueCases[] = {
    {"int", [](IXParamNode* n) { n->SetInt(-5); }, L"-5", true, -5, false, 0, true, -5, false, 0, true, true},
    {"uint max", [](IXParamNode* n) { n->SetUInt(4294967295u); }, L"4294967295", false, 0, true, 4294967295u, true,
     4294967295LL, true, 4294967295ULL, true, true},
    {"long", [](IXParamNode* n) { n->SetLong(2147483647); }, L"2147483647", true, 2147483647, true, 2147483647u,
     true, 2147483647LL, true, 2147483647ULL, true, true},
    {"ulong", [](IXParamNode* n) { n->SetULong(7); }, L"7", true, 7, true, 7, true, 7, true, 7, true, true},
    {"uint64 halves", [](IXParamNode* n) { n->SetUInt64(0x00000002u, 0x80000000u); }, L"9223372036854775810", false,
     0, false, 0, false, 0, true, 0x8000000000000002ULL, true, true},
    {"int64 negative", [](IXParamNode* n) { n->SetInt64(0xFFFFFFFEu, -1); }, L"-2", true, -2, false, 0, true, -2,
     false, 0, true, true},
    {"int64 big", [](IXParamNode* n) { n->SetInt64(0, 1); }, L"4294967296", false, 0, false, 0, true, 4294967296LL,
     true, 4294967296ULL, true, true},
    {"bool true", [](IXParamNode* n) { n->SetBool(2); }, L"1", true, 1, true, 1, true, 1, true, 1, true, true},
    {"bool false", [](IXParamNode* n) { n->SetBool(0); }, L"0", true, 0, true, 0, true, 0, true, 0, true, false},
    {"numeric text", [](IXParamNode* n) { n->SetText(L" 12 ", -1); }, L" 12 ", true, 12, true, 12, true, 12, true,
     12, true, true},
    {"word text", [](IXParamNode* n) { n->SetText(L"true", -1); }, L"true", false, 0, false, 0, false, 0, false, 0,
     true, true},
    {"empty text", [](IXParamNode* n) { n->SetText(L"", 0); }, L"", false, 0, false, 0, false, 0, false, 0, false,
     false},
    {"text with length", [](IXParamNode* n) { n->SetText(L"123456", 3); }, L"123", true, 123, true, 123, true, 123,
     true, 123, true, true},
};

TEST(XParamNode, TypedGettersFollowTheValueText) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.label);
    // A fresh tree for each row keeps a value from leaking into the next one.
    IXParamPtr t = NewTree();
    IXParamNodePtr n = Root(t);
    c.set(n);
    EXPECT_EQ(c.text, TextOf(n));
    // 77 appears in no row, so finding it afterwards proves that a failed getter wrote nothing.
    INT i = 77;
    EXPECT_EQ(c.intOk, n->GetInt(&i));
    EXPECT_EQ(c.intOk ? c.intVal : 77, i);
    LONG l = 77;
    EXPECT_EQ(c.intOk, n->GetLong(&l));
    INT32 i32 = 77;
    EXPECT_EQ(c.intOk, n->GetInt32(&i32));
    UINT u = 77;
    EXPECT_EQ(c.uintOk, n->GetUInt(&u));
    EXPECT_EQ(c.uintOk ? c.uintVal : 77u, u);
    ULONG ul = 77;
    EXPECT_EQ(c.uintOk, n->GetULong(&ul));
    LONGLONG i64 = 77;
    EXPECT_EQ(c.i64Ok, n->GetInt64(&i64));
    EXPECT_EQ(c.i64Ok ? c.i64Val : 77, i64);
    ULONGLONG u64 = 77;
    EXPECT_EQ(c.u64Ok, n->GetUInt64(&u64));
    EXPECT_EQ(c.u64Ok ? c.u64Val : 77u, u64);
    bool b = false;
    EXPECT_EQ(c.boolOk, n->GetBool(&b));
    // A bool has no spare value to serve as a marker, so it is compared only on success.
    if (c.boolOk) {
      EXPECT_EQ(c.boolVal, b);
    }
    // The same after a trip through the file form.
    IXParamPtr back = LoadBytes(Bytes(t));
    // This covers the outer blanks of " 12 " and the empty text too.
    EXPECT_EQ(c.text, TextOf(Root(back)));
  }
}

// A new node has no value at all, which GetText reports as false.
TEST(XParamNode, NodeWithoutValueAnswersNoGetter) {
  IXParamPtr t = NewTree();
  IXParamNodePtr n = Root(t);
  const wchar_t* p = nullptr;
  EXPECT_FALSE(n->GetText(&p, nullptr, nullptr));
  INT i = 3;
  EXPECT_FALSE(n->GetInt(&i));
  EXPECT_EQ(3, i);
  // A null text with a length of 2 is refused. For names, -1 means up to the terminator, and -2 is
  // no valid length.
  EXPECT_FALSE(n->SetText(nullptr, 2));
  EXPECT_FALSE(n->SetName(L"x", -2));
}

TEST(XParamNode, TextHolderOutlivesChanges) {
  IXParamPtr t = NewTree();
  IXParamNodePtr n = Root(t);
  n->SetText(L"first", -1);
  const wchar_t* p = nullptr;
  int len = 0;
  IUnknown* holder = nullptr;
  // The pointer refers to storage kept alive by the holder, so the two belong together: p may be
  // used until the holder is released.
  ASSERT_TRUE(n->GetText(&p, &len, &holder));
  ASSERT_NE(nullptr, holder);
  // The replacement is longer than the old text, so storage that was overwritten or reallocated in
  // place would show in the comparison below.
  n->SetText(L"second, and longer than the first", -1);
  n.Release();
  t = nullptr;  // the node is gone; the holder keeps the text
  EXPECT_EQ(L"first", std::wstring(p, len));
  holder->Release();
}

TEST(XParamNode, ChildrenLookupAndSiblings) {
  IXParamPtr t = NewTree();
  IXParamNodePtr root = Root(t);
  AddChild(root, L"a")->SetInt(1);
  AddChild(root, L"b")->SetInt(2);
  AddChild(root, L"a")->SetInt(3);
  AddChild(root, L"c")->SetInt(4);
  AddChild(root, L"a")->SetInt(5);
  EXPECT_EQ(5, root->GetChildCount());

  IXParamNodePtr n;
  // The third argument counts matches from zero: among the values 1, 3 and 5, index 2 finds 5 and
  // index 3 is past the end. -1 gives the first match.
  ASSERT_TRUE(root->FindChildByName(&n, L"a", -1, 0));
  EXPECT_EQ(L"1", TextOf(n));
  ASSERT_TRUE(root->FindChildByName(&n, L"a", 2, 0));
  EXPECT_EQ(L"5", TextOf(n));
  EXPECT_FALSE(root->FindChildByName(&n, L"a", 3, 0));
  EXPECT_FALSE(root->FindChildByName(&n, L"A", -1, 0));

  // Named siblings skip the others; plain siblings do not.
  std::wstring named, all;
  for (root->FindChildByName(&n, L"a", -1, 0); n;) {
    named += TextOf(n);
    IXParamNodePtr next;
    // When there is no further sibling, n becomes an empty pointer, and that ends the loop.
    n = n->GetNextNamedSibling(&next) ? next : IXParamNodePtr();
  }
  EXPECT_EQ(L"135", named);
  for (root->GetFirstChild(&n); n;) {
    all += TextOf(n);
    IXParamNodePtr next;
    n = n->GetNextSibling(&next) ? next : IXParamNodePtr();
  }
  EXPECT_EQ(L"12345", all);

  IXParamNodePtr first;
  // Asked of the root, this gives its first child, the "a" with value 1.
  ASSERT_TRUE(root->GetRootChild(&first));
  EXPECT_EQ(L"a", NameOf(first));
  IXParamNodePtr none;
  EXPECT_FALSE(root->GetNextSibling(&none)) << "a root has no siblings";
}

TEST(XParamNode, AppendMovesAndRefusesCycles) {
  IXParamPtr t = NewTree();
  IXParamNodePtr root = Root(t);
  IXParamNodePtr a = AddChild(root, L"a");
  IXParamNodePtr b = AddChild(root, L"b");
  IXParamNodePtr a1 = AddChild(a, L"a1");

  // Accepting this would make a and a1 each other's parent. The tree would be cut off from its
  // root and every walk through it would go on forever.
  EXPECT_FALSE(a1->AppendChild(a)) << "an ancestor cannot become a child";
  EXPECT_FALSE(a->AppendChild(a));
  EXPECT_FALSE(a->AppendChild(nullptr));

  ASSERT_TRUE(b->AppendChild(a1));  // moved from a to b
  EXPECT_EQ(0, a->GetChildCount());
  EXPECT_EQ(1, b->GetChildCount());
  // The sibling links follow the move.
  ASSERT_TRUE(root->AppendChild(a));  // a moves behind b
  // Appending a node to the parent it already has moves it to the end and does not list it twice,
  // so the order a, b turns into b, a.
  IXParamNodePtr first, second;
  root->GetFirstChild(&first);
  EXPECT_EQ(L"b", NameOf(first));
  ASSERT_TRUE(first->GetNextSibling(&second));
  EXPECT_EQ(L"a", NameOf(second));
}

// A chain far deeper than any file may hold is still released without exhausting the stack.
TEST(XParamNode, DeepChainReleases) {
  IXParamPtr t = NewTree();
  IXParamNodePtr cur = Root(t);
  // Each step overwrites the previous handle, so apart from the last node the chain is held by the
  // tree alone.
  for (int i = 0; i < 200000; ++i) cur = AddChild(cur, L"d");
  // With this handle gone, clearing the tree at the end frees all 200000 levels in one go. A
  // destructor that recursed per level would overflow the stack.
  cur.Release();
  std::string out;
  // Saving refuses such depth with an error and must not walk down the whole chain recursively.
  EXPECT_EQ(E_INVALIDARG, qx::zqcore::SaveXParamToBytes(t, L"", L"", L"utf-8", &out));
  t = nullptr;
}

// ---- The core's factories ----------------------------------------------------------------------

TEST(XParamFactory, CoreCreatesTreesAndDocuments) {
  // Raw pointers are used here, so each interface obtained is released by hand.
  IZqCore* core = nullptr;
  ASSERT_EQ(S_OK, GetZqCore(&core));
  IXParam* p = nullptr;
  ASSERT_EQ(S_OK, core->CreateXParamObject(&p));
  ASSERT_NE(nullptr, p);
  IXmlElement* el = nullptr;
  // A tree object is an XML element as well. The query hands out a reference of its own, hence the
  // separate Release.
  EXPECT_EQ(S_OK, p->QueryInterface(IID_IXmlElement, reinterpret_cast<void**>(&el)));
  el->Release();
  p->Release();
  IXmlDocument* d = nullptr;
  ASSERT_EQ(S_OK, core->CreateXmlDocument(&d));
  ASSERT_NE(nullptr, d);
  d->Release();
  core->Release();
}

// ---- Lock ----------------------------------------------------------------------------------------

TEST(XParamLock, RecursiveAndOwnedByTheLocker) {
  IXParamPtr t = NewTree();
  EXPECT_EQ(E_UNEXPECTED, t->Unlock());
  // The lock counts: two calls to Lock need two calls to Unlock, and a third Unlock fails again.
  EXPECT_EQ(S_OK, t->Lock());
  EXPECT_EQ(S_OK, t->Lock());
  EXPECT_EQ(S_OK, t->SetIntByName(L"k", 1)) << "the tree's own operations pass the holder's lock";
  HRESULT other = S_OK;
  // Only the thread that locked may unlock. The join comes before the result is read, so the two
  // threads never touch it at the same time, and the refused call must not lower the count: both
  // unlocks below still succeed.
  std::thread([&] { other = t->Unlock(); }).join();
  EXPECT_EQ(E_UNEXPECTED, other);
  EXPECT_EQ(S_OK, t->Unlock());
  EXPECT_EQ(S_OK, t->Unlock());
  EXPECT_EQ(E_UNEXPECTED, t->Unlock());
}

// ---- The file form -------------------------------------------------------------------------------

class XParamFileTest : public TempDirTest {};

// A per-user file as its owners write it: keyed values as attributes, records and lists as
// children, and the fixed "\t" / "\r\n" / "utf-8" form.
TEST_F(XParamFileTest, SavesTheExactFileForm) {
  IXParamPtr t = NewTree();
  IXParamNodePtr root = Root(t);
  // Keyed values are written as attributes in the order they were set, with the markup characters
  // escaped.
  t->SetStringByName(L"site", L"a\"b&c<d>");
  t->SetIntByName(L"count", 3);
  t->SetBoolByName(L"on", VARIANT_TRUE);
  CountedObject obj;
  t->SetObjectByName(L"obj", &obj);       // objects and pointers stay in memory
  t->SetPointerByName(L"ptr", &obj);
  IXParamNodePtr item = AddChild(root, L"item");
  AddChild(item, L"id")->SetText(L"u1", -1);
  // The low half comes first: 0x12345678 is 305419896, the number expected in the file.
  AddChild(item, L"lastMsgTime")->SetInt64(0x12345678u, 0);
  AddChild(item, L"empty")->SetText(L"", 0);
  // A node without a value and one with empty text are both written as an empty tag.
  AddChild(item, L"novalue");
  AddChild(root, L"item")->SetText(L"\x4E2D\x6587 x", -1);

  ASSERT_EQ(S_OK, t->SaveToFile(W("recovery.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<xparam site=\"a&quot;b&amp;c&lt;d&gt;\" count=\"3\" on=\"-1\">\r\n"
      "\t<item>\r\n"
      "\t\t<id>u1</id>\r\n"
      "\t\t<lastMsgTime>305419896</lastMsgTime>\r\n"
      "\t\t<empty/>\r\n"
      "\t\t<novalue/>\r\n"
      "\t</item>\r\n"
      "\t<item>\xE4\xB8\xAD\xE6\x96\x87 x</item>\r\n"
      "</xparam>\r\n";
  EXPECT_EQ(expected, ReadAll(N("recovery.xml")));

  // Loading and saving again gives the same bytes.
  IXParamPtr back = NewTree();
  ASSERT_EQ(S_OK, back->LoadFromFile(W("recovery.xml").c_str()));
  ASSERT_EQ(S_OK, back->SaveToFile(W("again.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  EXPECT_EQ(expected, ReadAll(N("again.xml")));
  _bstr_t site;
  EXPECT_EQ(S_OK, back->GetStringByName(L"site", site.GetAddress()));
  // The escapes are undone on loading, so the text equals the one that was set.
  EXPECT_EQ(_bstr_t(L"a\"b&c<d>"), site);
  INT on = 0;
  EXPECT_EQ(S_OK, back->GetIntByName(L"on", &on));
  // The boolean comes back from the attribute text "-1", which gives the same integer as the value
  // held in memory.
  EXPECT_EQ(-1, on);
}

TEST_F(XParamFileTest, OtherIndentAndLineBreak) {
  IXParamPtr t = NewTree();
  IXParamNodePtr root = Root(t);
  root->SetName(L"cfg", -1);
  AddChild(AddChild(root, L"a"), L"b")->SetInt(1);
  std::string out;
  // The encoding name goes into the declaration as the caller spelled it, here in capitals.
  ASSERT_EQ(S_OK, qx::zqcore::SaveXParamToBytes(t, L"  ", L"\n", L"UTF-8", &out));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfg>\n  <a>\n    <b>1</b>\n  </a>\n</cfg>\n", out);
  // A null encoding falls back to "utf-8". With empty indent and line break the whole document is
  // one line, without a break at the end.
  ASSERT_EQ(S_OK, qx::zqcore::SaveXParamToBytes(t, L"", L"", nullptr, &out));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><cfg><a><b>1</b></a></cfg>", out);
}

struct TextCase {
  const char* label;
  std::wstring text;
};

// Values that formatting, line-end handling or escaping could alter survive the file unchanged,
// as element text and as attribute value.
TEST_F(XParamFileTest, TrickyTextsSurviveTheFile) {
  // An XML reader turns "\r\n" and a lone "\r" into "\n", and blanks in attribute values into
  // spaces, so the writer has to escape them for these texts to survive. The control case splits
  // its literal because "\x01b" would be read as a single hex escape.
  const TextCase cases[] = {
      {"empty", L""},
      {"one blank", L" "},
      {"blanks only", L" \t\r\n "},
      {"outer blanks", L"  x  "},
      {"markup", L"<a href=\"x\">&amp;</a>"},
      {"apostrophe", L"it's"},
      {"cr lf inside", L"line1\r\nline2\rline3\nline4"},
      {"tab inside", L"a\tb"},
      {"control", L"a\x01" L"b\x1F"},
      {"cjk", L"\x4E2D\x6587\x5B57"},
      {"astral", L"\x1F600 smile"},
      {"cdata end", L"]]>"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    IXParamPtr t = NewTree();
    IXParamNodePtr root = Root(t);
    t->SetStringByName(L"attr", c.text.c_str());
    // The length is passed along, so the value does not depend on a terminator.
    AddChild(root, L"v")->SetText(c.text.c_str(), static_cast<int>(c.text.size()));
    ASSERT_EQ(S_OK, t->SaveToFile(W("t.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
    IXParamPtr back = NewTree();
    ASSERT_EQ(S_OK, back->LoadFromFile(W("t.xml").c_str()));
    _bstr_t attr;
    ASSERT_EQ(S_OK, back->GetStringByName(L"attr", attr.GetAddress()));
    // Built with the reported length, so a text cut short or grown by the trip cannot compare
    // equal.
    EXPECT_EQ(c.text, std::wstring(static_cast<const wchar_t*>(attr), attr.length()));
    IXParamNodePtr v;
    ASSERT_TRUE(Root(back)->FindChildByName(&v, L"v", -1, 0));
    EXPECT_EQ(c.text, TextOf(v));
  }
}

// Characters that no XML file can hold become U+FFFD rather than a file that cannot be read.
TEST_F(XParamFileTest, UnencodableCharactersAreReplaced) {
  IXParamPtr t = NewTree();
  // The three bad characters are an embedded zero, a lone surrogate, and a value above the last
  // code point, 0x10FFFF.
  std::wstring bad = L"a";
  bad.push_back(L'\0');
  bad.push_back(static_cast<wchar_t>(0xD800));
  bad.push_back(static_cast<wchar_t>(0x110000));
  // The explicit length is needed: with -1 the text would end at the embedded zero and only "a"
  // would be tested.
  Root(t)->SetText(bad.c_str(), static_cast<int>(bad.size()));
  IXParamPtr back = LoadBytes(Bytes(t));
  // Each bad character is replaced one for one, so the length stays 4.
  EXPECT_EQ(L"a\xFFFD\xFFFD\xFFFD", TextOf(Root(back)));
}

// Text beside child elements stays the element's value (written on one line).
TEST_F(XParamFileTest, MixedContentKeepsItsText) {
  IXParamPtr t = NewTree();
  IXParamNodePtr root = Root(t);
  root->SetText(L"80", -1);
  AddChild(AddChild(root, L"a"), L"b")->SetInt(1);
  std::string bytes = Bytes(t);
  // Indentation here would add blanks to the text "80", so an element with both text and children
  // is written without breaks inside, nested levels included.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<xparam>80<a><b>1</b></a></xparam>\r\n", bytes);
  IXParamPtr back = LoadBytes(bytes);
  EXPECT_EQ(L"80", TextOf(Root(back)));
  // The second save must equal the first, or the text would drift with each load and save.
  EXPECT_EQ(bytes, Bytes(back));
}

// Hand-written files: formatting blanks are no values, comments and instructions are skipped,
// a byte-order mark and a declared other encoding of the same bytes are accepted.
TEST_F(XParamFileTest, ReadsHandWrittenFiles) {
  WriteAll(N("in.xml"),
           "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- settings -->\n<root a=\"1\"\n b='x\ty'>\n"
           "  <item>\n    <id>7</id>\n  </item>\n  <empty>\n  </empty>\n  <?pi data?>\n"
           "  <c><![CDATA[<raw>]]></c>\n</root>\n");
  IXParamPtr t = NewTree();
  ASSERT_EQ(S_OK, t->LoadFromFile(W("in.xml").c_str()));
  IXParamNodePtr root = Root(t);
  EXPECT_EQ(L"root", NameOf(root));
  const wchar_t* p = nullptr;
  // The line breaks and indents between the children are the only text in the root, and they must
  // not turn into a value.
  EXPECT_FALSE(root->GetText(&p, nullptr, nullptr)) << "formatting is no value";
  IXParamNodePtr item, id, empty, c;
  ASSERT_TRUE(root->FindChildByName(&item, L"item", -1, 0));
  ASSERT_TRUE(item->FindChildByName(&id, L"id", -1, 0));
  INT v = 0;
  EXPECT_TRUE(id->GetInt(&v));
  EXPECT_EQ(7, v);
  ASSERT_TRUE(root->FindChildByName(&empty, L"empty", -1, 0));
  EXPECT_EQ(L"", TextOf(empty));
  ASSERT_TRUE(root->FindChildByName(&c, L"c", -1, 0));
  // CDATA content is taken literally, so the angle brackets are text and no child element.
  EXPECT_EQ(L"<raw>", TextOf(c));
  _bstr_t b;
  ASSERT_EQ(S_OK, t->GetStringByName(L"b", b.GetAddress()));
  EXPECT_EQ(_bstr_t(L"x y"), b) << "blanks in attribute values are normalised as XML says";
  // Item, empty and c: the instruction between them is not counted as a child.
  EXPECT_EQ(3, root->GetChildCount());

  // UTF-16 with a byte-order mark.
  std::string u16 = "\xFF\xFE";
  // Each ASCII character followed by a zero byte is UTF-16 in little-endian order, matching the FF
  // FE mark. The braces build a two-character string that keeps the zero.
  for (char ch : std::string("<r>5</r>")) u16 += std::string{ch, '\0'};
  IXParamPtr t16 = NewTree();
  ASSERT_EQ(S_OK, qx::zqcore::LoadXParamFromBytes(t16, u16.data(), u16.size()));
  EXPECT_EQ(L"5", TextOf(Root(t16)));
}

// Entities of a document type are not expanded (no outside files, no expansion bombs).
TEST_F(XParamFileTest, DocumentTypeEntitiesAreNotExpanded) {
  // One entity names an outside file and the other an inner text. If they were expanded, "root:"
  // from the account file or "aaaa" would turn up in the value.
  std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY a \"aaaa\">]>"
      "<r>&e;&a;</r>";
  IXParamPtr t = LoadBytes(xml);
  std::wstring text = TextOf(Root(t));
  EXPECT_EQ(std::wstring::npos, text.find(L"root:")) << "no outside file is read";
  EXPECT_EQ(std::wstring::npos, text.find(L"aaaa"));
}

struct BadLoadCase {
  const char* label;
  std::string bytes;
  HRESULT hr;
};

TEST_F(XParamFileTest, FailedLoadsLeaveTheTree) {
  // The 600 levels are properly closed, so depth is the only ground for refusing this input.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<d>";
  for (int i = 0; i < 600; ++i) deep += "</d>";
  const BadLoadCase cases[] = {
      {"empty file", "", kE_XParamBadXml},
      {"no element", "<?xml version=\"1.0\"?><!-- nothing -->", kE_XParamBadXml},
      {"unclosed", "<a><b></a>", kE_XParamBadXml},
      {"bad attribute", "<a x=1/>", kE_XParamBadXml},
      {"text only", "hello", kE_XParamBadXml},
      {"too deep", deep, kE_XParamBadXml},
  };
  for (const BadLoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    IXParamPtr t = NewTree();
    // The key must still be there after the failed load, so a loader may replace the tree only
    // once the whole input has been accepted.
    t->SetIntByName(L"keep", 1);
    WriteAll(N("bad.xml"), c.bytes);
    EXPECT_EQ(c.hr, t->LoadFromFile(W("bad.xml").c_str()));
    INT v = 0;
    EXPECT_EQ(S_OK, t->GetIntByName(L"keep", &v));
  }
  IXParamPtr t = NewTree();
  // A missing file and a missing folder give different codes, so a caller can tell which of them
  // to create.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), t->LoadFromFile(W("missing.xml").c_str()));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), t->LoadFromFile(W("nodir\\missing.xml").c_str()));
  EXPECT_EQ(E_INVALIDARG, t->LoadFromFile(L""));
}

struct BadSaveCase {
  const char* label;
  const wchar_t* indent;
  const wchar_t* lineBreak;
  const wchar_t* encoding;
  const wchar_t* rootName;
  const wchar_t* key;
  HRESULT hr;
};

// Arguments or names that would give a broken file write nothing: the old file stays.
TEST_F(XParamFileTest, RefusedSavesKeepTheOldFile) {
  // The first three rows have bad formatting arguments, the last four a bad root name or key, and
  // the two groups give different codes. The first row is a call with indent and encoding swapped.
  const BadSaveCase cases[] = {
      {"encoding first", L"utf-8", L"\r\n", L"\t", L"r", L"k", E_INVALIDARG},
      {"other encoding", L"\t", L"\r\n", L"gbk", L"r", L"k", E_INVALIDARG},
      {"text as line break", L"\t", L"<br>", L"utf-8", L"r", L"k", E_INVALIDARG},
      {"name with blank", L"\t", L"\r\n", L"utf-8", L"my root", L"k", kE_XParamBadName},
      {"name starts with digit", L"\t", L"\r\n", L"utf-8", L"1r", L"k", kE_XParamBadName},
      {"key with markup", L"\t", L"\r\n", L"utf-8", L"r", L"a\"b", kE_XParamBadName},
      {"empty key", L"\t", L"\r\n", L"utf-8", L"r", L"", kE_XParamBadName},
  };
  for (const BadSaveCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteAll(N("keep.xml"), "old");
    IXParamPtr t = NewTree();
    // The bad names are taken without complaint while the tree is in memory. They are checked only
    // on saving, which is where the error is expected.
    Root(t)->SetName(c.rootName, -1);
    t->SetIntByName(c.key, 1);
    EXPECT_EQ(c.hr, t->SaveToFile(W("keep.xml").c_str(), c.indent, c.lineBreak, c.encoding));
    // The old content must be intact, so the checks have to finish before the target file is
    // touched.
    EXPECT_EQ("old", ReadAll(N("keep.xml")));
  }
}

TEST_F(XParamFileTest, SaveReplacesAndReportsFolderErrors) {
  // The old content is longer on purpose: writing over it without truncation would leave its tail
  // behind the new document.
  WriteAll(N("f.xml"), "old content that is longer than the new one");
  IXParamPtr t = NewTree();
  Root(t)->SetName(L"r", -1);
  ASSERT_EQ(S_OK, t->SaveToFile(W("f.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r/>\r\n", ReadAll(N("f.xml")));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
            t->SaveToFile(W("nodir\\f.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  // No temporary file is left behind.
  int files = 0;
  // Each regular file adds 1, and only f.xml may remain after one successful and one failed save.
  for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(1, files);
}

}  // namespace
