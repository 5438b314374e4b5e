// Records, lists and maps through parameter trees: the element form, round trips, defaults kept
// for missing fields, and the list and map rules.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/tests/xparam_text.h"
#include "core/BusMessages.h"
#include "core/XParamHelpers.h"
#include "core/XParamRecords.h"
#include "platform/base/codepage.h"

namespace {

// kNone is the 0 that a failed enumeration read ends in, while AllKinds defaults to kOther, so a
// kept value (5), a reset one (0) and one that was read (2) can be told apart.
enum class Reason { kNone = 0, kKicked = 2, kOther = 5 };

// Every field kind of the field table, with non-zero defaults so that "kept" is visible.
struct AllKinds {
  CString s = L"s-default";
  _bstr_t b = L"b-default";
  std::wstring w = L"w-default";
  bool flag = true;
  int i = -1;
  Reason reason = Reason::kOther;
  LONG l = -2;
  ULONG ul = 3;
  UINT ui = 4;
  LONGLONG i64 = -5;
  ULONGLONG u64 = 6;
  BYTE by = 7;
  // Two entries by default, so that a read which appended instead of replacing would show up as
  // extra items.
  std::vector<CString> list = {L"keep1", L"keep2"};

  // The order of these calls is the order of the elements in the tree, and the first test compares
  // that text literally, so moving a line changes the expected XML.
  void Serialize(XParamNodeWriter& wr) const {
    WriteStringField(wr, {L"s", &s});
    WriteBstrField(wr, {L"b", &b});
    WriteWStringField(wr, {L"w", &w});
    WriteBoolField(wr, {L"flag", &flag});
    WriteIntField(wr, {L"i", &i});
    // Naming XParamField lets its type argument be deduced from the pointer, here the enumeration;
    // the element still carries the number, so kKicked is written as 2.
    WriteIntField(wr, XParamField{L"reason", &reason});
    WriteLongField(wr, {L"l", &l});
    WriteULongField(wr, {L"ul", &ul});
    WriteUIntField(wr, {L"ui", &ui});
    WriteInt64Field(wr, {L"i64", &i64});
    WriteUInt64Field(wr, {L"u64", &u64});
    // In a const method &by is a const BYTE*, hence the const in the spelled-out type. The byte is
    // written as a number, 200 giving "200", not as a character.
    WriteXParamField(wr, XParamField<const BYTE>(L"by", &by));
    // A list has no element of its own around it: each entry becomes a sibling "item" beside the
    // other fields, an empty entry becoming <item/>.
    WriteStringListField(wr, {L"item", &list});
  }
  // Each read looks its element up by name and leaves the member alone when there is none, so the
  // names must match those of the writer while the order need not.
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"s", &s});
    ReadBstrField(r, {L"b", &b});
    ReadWStringField(r, {L"w", &w});
    ReadBoolField(r, {L"flag", &flag});
    ReadIntField(r, {L"i", &i});
    // Unlike the number reads, this one stores 0 when the element is there but its text is no
    // number: "abc" gives kNone, not the earlier kOther. A missing element still keeps the old
    // value.
    ReadEnumField(r, XParamField{L"reason", &reason});
    ReadLongField(r, {L"l", &l});
    ReadULongField(r, {L"ul", &ul});
    ReadUIntField(r, {L"ui", &ui});
    ReadInt64Field(r, {L"i64", &i64});
    ReadUInt64Field(r, {L"u64", &u64});
    ReadByteField(r, {L"by", &by});
    ReadStringListField(r, {L"item", &list});
  }
};

// The check is an EXPECT because ASSERT needs a function returning void; on a load failure the
// text is printed and the tree is returned all the same.
IXParamPtr FromXml(const std::string& xml) {
  IXParamPtr t = NewXParamPtr();
  EXPECT_EQ(S_OK, qx::zqcore::LoadXParamFromBytes(t, xml.data(), xml.size())) << xml;
  return t;
}

TEST(XParamRecords, RecordBecomesOneElementPerFieldInOrder) {
  AllKinds a;
  a.s = L"";  // empty strings are values too
  a.b = L"x<y";
  a.flag = false;
  a.reason = Reason::kKicked;
  // Beyond the range of 32 bits, so a field cut down to a LONG on either way would come back
  // different.
  a.i64 = -9000000000LL;
  // The largest 64-bit value; handled as signed it would be written as -1.
  a.u64 = 18446744073709551615ULL;
  a.by = 200;
  a.list = {L"a", L"", L"c"};
  IXParamPtr t;
  // The pointer goes in null: the call creates the tree and hands it back through &t.
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, a));
  EXPECT_EQ(
      "<xparam><s/><b>x&lt;y</b><w>w-default</w><flag>0</flag><i>-1</i><reason>2</reason><l>-2</l><ul>3</ul>"
      "<ui>4</ui><i64>-9000000000</i64><u64>18446744073709551615</u64><by>200</by>"
      "<item>a</item><item/><item>c</item></xparam>",
      Xml(t));

  AllKinds back;
  // The default is replaced by other text so that only a real read of <s/> can make the field
  // empty; a read that took the empty element for a missing one would leave "not empty".
  back.s = L"not empty";
  ASSERT_EQ(S_OK, ZqXParamToClass(t.GetInterfacePtr(), back));
  EXPECT_EQ(CString(L""), back.s);
  EXPECT_EQ(_bstr_t(L"x<y"), back.b);
  EXPECT_EQ(L"w-default", back.w);
  EXPECT_FALSE(back.flag);
  EXPECT_EQ(Reason::kKicked, back.reason);
  EXPECT_EQ(-9000000000LL, back.i64);
  EXPECT_EQ(18446744073709551615ULL, back.u64);
  EXPECT_EQ(200, back.by);
  EXPECT_EQ((std::vector<CString>{L"a", L"", L"c"}), back.list);

  // The same after the tree's file form.
  AllKinds fromFile;
  // Saved and loaded again, the numbers exist only as text, so this pass also covers parsing them
  // back, such as "2" into kKicked.
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml(Xml(t)).GetInterfacePtr(), fromFile));
  EXPECT_EQ(CString(L""), fromFile.s);
  EXPECT_EQ(Reason::kKicked, fromFile.reason);
  EXPECT_EQ((std::vector<CString>{L"a", L"", L"c"}), fromFile.list);
}

// Missing fields keep the constructor's values; fields are found by name in any order; values of
// the wrong kind leave numbers alone but turn enumerations to 0.
TEST(XParamRecords, MissingAndMisplacedFields) {
  struct Case {
    const char* label;
    std::string xml;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each check
    // sees only the record passed to it.
    void (*check)(const AllKinds&);
  };
  const Case cases[] = {
      {"empty record", "<r/>",
       [](const AllKinds& a) {
         EXPECT_EQ(CString(L"s-default"), a.s);
         EXPECT_TRUE(a.flag);
         EXPECT_EQ(Reason::kOther, a.reason);
         EXPECT_EQ((std::vector<CString>{L"keep1", L"keep2"}), a.list) << "absent list stays";
       }},
      {"other order", "<r><u64>9</u64><item>z</item><s>t</s><i>12</i></r>",
       [](const AllKinds& a) {
         EXPECT_EQ(CString(L"t"), a.s);
         EXPECT_EQ(12, a.i);
         EXPECT_EQ(9u, a.u64);
         EXPECT_EQ((std::vector<CString>{L"z"}), a.list) << "present list replaces";
       }},
      {"first of a name wins", "<r><i>1</i><i>2</i></r>", [](const AllKinds& a) { EXPECT_EQ(1, a.i); }},
      {"wrong kinds", "<r><i>abc</i><reason>abc</reason><flag>maybe</flag><by>300</by><ul>-1</ul></r>",
       [](const AllKinds& a) {
         EXPECT_EQ(-1, a.i);
         EXPECT_EQ(Reason::kNone, a.reason) << "an enumeration reads through a 0";
         EXPECT_TRUE(a.flag);
         // 300 does not fit a BYTE and is refused as a whole; cut to eight bits it would have been
         // 44.
         EXPECT_EQ(7, a.by);
         // -1 is refused for an unsigned field; wrapped round it would have been 4294967295.
         EXPECT_EQ(3u, a.ul);
       }},
      {"bool words", "<r><flag>false</flag></r>", [](const AllKinds& a) { EXPECT_FALSE(a.flag); }},
      {"list between others", "<r><item>1</item><s>x</s><item>2</item></r>",
       [](const AllKinds& a) { EXPECT_EQ((std::vector<CString>{L"1", L"2"}), a.list); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new record for each case, so that the values kept are the constructor's and not those of
    // the case before.
    AllKinds a;
    // The tree returned by FromXml is a temporary that lives to the end of this statement, which
    // is long enough for the raw pointer taken from it.
    ASSERT_EQ(S_OK, ZqXParamToClass(FromXml(c.xml).GetInterfacePtr(), a));
    c.check(a);
  }
}

TEST(XParamRecords, NullTreeLeavesTheRecord) {
  AllKinds a;
  a.i = 42;
  // The null tree is reported before any field is touched, so 42 survives and a caller's earlier
  // values stay usable.
  EXPECT_EQ(E_POINTER, ZqXParamToClass(static_cast<IXParam*>(nullptr), a));
  EXPECT_EQ(42, a.i);
  CString s = L"kept";
  EXPECT_EQ(E_POINTER, ZqXParamToClass<CString>(nullptr, s));
  EXPECT_EQ(CString(L"kept"), s);
}

TEST(XParamRecords, SingleValuesLiveOnTheRoot) {
  // A single value is the text of the root itself, with no child element or field name around it.
  EXPECT_EQ("<xparam>hello</xparam>", Xml(MakeStringXParam(L"hello")));
  EXPECT_EQ("<xparam>-3</xparam>", Xml(MakeIntXParam(-3)));
  // The largest 32-bit unsigned value; written through a signed LONG it would read -1.
  EXPECT_EQ("<xparam>4294967295</xparam>", Xml(MakeULongXParam(4294967295u)));
  EXPECT_EQ("<xparam/>", Xml(MakeBstrXParam(_bstr_t(L""))));

  CString s;
  // Written as a BSTR and read as a CString: the reader need not use the string type of the
  // writer.
  ASSERT_EQ(S_OK, ZqXParamToClass(MakeBstrXParam(L"b").GetInterfacePtr(), s));
  EXPECT_EQ(CString(L"b"), s);
  ULONG ul = 0;
  ASSERT_EQ(S_OK, ZqXParamToClass(MakeULongXParam(7).GetInterfacePtr(), ul));
  EXPECT_EQ(7u, ul);
  // A tree without a root value leaves the text as it was.
  CString kept = L"kept";
  ASSERT_EQ(S_OK, ZqXParamToClass(NewXParamPtr().GetInterfacePtr(), kept));
  EXPECT_EQ(CString(L"kept"), kept);

  // The bus parameter readers see what the makers wrote.
  CString viaBus;
  // The character lies outside ASCII, so a detour through narrow text could lose it.
  EXPECT_EQ(S_OK, GetStringFromParam(MakeStringXParam(L"\x4E2D x"), viaBus));
  EXPECT_EQ(CString(L"\x4E2D x"), viaBus);
  int n = 0;
  EXPECT_EQ(S_OK, GetIntFromParam(MakeLongXParam(-77), n));
  EXPECT_EQ(-77, n);
}

TEST(XParamRecords, StringListsUnderTheRoot) {
  StringList list{L"a", L"b", L"c"};
  IXParamPtr t;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, list));
  EXPECT_EQ("<xparam><item>a</item><item>b</item><item>c</item></xparam>", Xml(t));
  // The maker function and the general call must give the same tree, as receivers cannot tell
  // which one a sender used.
  EXPECT_EQ(Xml(t), Xml(MakeStringListXParam({L"a", L"b", L"c"})));

  // The old entry must be gone afterwards: items found in the tree replace the list.
  StringList back{L"old"};
  ASSERT_EQ(S_OK, ZqXParamToClass<StringList>(t, back));
  EXPECT_EQ((std::vector<CString>{L"a", L"b", L"c"}), back);
  // The same tree fills a list of another string type, since the elements carry only text.
  WStringList wide;
  ASSERT_EQ(S_OK, ZqXParamToClass<WStringList>(t, wide));
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c"}), wide);

  // An empty list writes nothing; reading it back leaves the list as it was.
  IXParamPtr empty;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&empty, StringList{}));
  EXPECT_EQ("<xparam/>", Xml(empty));
  StringList untouched{L"x"};
  ASSERT_EQ(S_OK, ZqXParamToClass<StringList>(empty, untouched));
  EXPECT_EQ((std::vector<CString>{L"x"}), untouched);

  // By field: another name.
  std::vector<CString> named;
  // Reads by the field's name instead of "item"; the <x/> between the two entries neither ends the
  // list nor adds to it.
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><site>1</site><x/><site>2</site></r>").GetInterfacePtr(),
                                  XParamField{L"site", &named}));
  EXPECT_EQ((std::vector<CString>{L"1", L"2"}), named);
}

// The "item" map form: one element per entry in key order, the value on the element, the key in
// its child "id".
TEST(XParamRecords, ItemMaps) {
  // Given out of order on purpose: the map sorts its keys, so "appkey" is written before "tab".
  std::map<CString, CString> texts{{L"tab", L"help"}, {L"appkey", L"K"}};
  IXParamPtr t;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, XParamField{L"item", &texts}));
  EXPECT_EQ("<xparam><item>K<id>appkey</id></item><item>help<id>tab</id></item></xparam>", Xml(t));

  std::map<CString, LONG_PTR> layout;
  // A key that is itself the word "id" is only text inside the child element and does not clash
  // with the child's name.
  layout[L"id"] = 1;
  layout[L"parent"] = static_cast<LONG_PTR>(0x7FFF12345678LL);  // an address through the value
  layout[L"width"] = 300;
  // t still holds the tree of the first map; the text below has only the new entries, so the call
  // replaces the tree rather than adding to it.
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, XParamField{L"item", &layout}));
  EXPECT_EQ(
      "<xparam><item>1<id>id</id></item><item>140733498807928<id>parent</id></item>"
      "<item>300<id>width</id></item></xparam>",
      Xml(t));
  // "stale" is in no element, so equality with layout shows that the read replaces the whole map
  // and does not merge into it.
  std::map<CString, LONG_PTR> back{{L"stale", 9}};
  ASSERT_EQ(S_OK, LoadItemMapFromXParam(t, L"item", &back));
  EXPECT_EQ(layout, back);

  // Records as values; a record that carries its own "id" gets no second one.
  struct Prompt {
    CString id;
    int count = 0;
    // This record writes an "id" itself, which is the case where the map must not add the key as
    // another one.
    void Serialize(XParamNodeWriter& w) const {
      WriteStringField(w, {L"id", &id});
      WriteIntField(w, {L"count", &count});
    }
    void Serialize(const XParamNodeReader& r) {
      ReadStringField(r, {L"id", &id});
      ReadIntField(r, {L"count", &count});
    }
    bool operator==(const Prompt&) const = default;
  };
  // Without an "id" of its own: the map appends the key after the record's fields, which is why
  // <id> follows <count> in the text below.
  struct Counted {
    int count = 0;
    void Serialize(XParamNodeWriter& w) const { WriteIntField(w, {L"count", &count}); }
    void Serialize(const XParamNodeReader& r) { ReadIntField(r, {L"count", &count}); }
    bool operator==(const Counted&) const = default;
  };
  // The key "u1" and the record's own id differ on purpose. The text holds only "own", so the key
  // is not stored anywhere in the tree.
  std::map<CString, Prompt> prompts{{L"u1", {L"own", 2}}};
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, XParamField{L"item", &prompts}));
  EXPECT_EQ("<xparam><item><id>own</id><count>2</count></item></xparam>", Xml(t));
  std::map<CString, Counted> counted{{L"a", {1}}, {L"b", {2}}};
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, XParamField{L"item", &counted}));
  EXPECT_EQ("<xparam><item><count>1</count><id>a</id></item><item><count>2</count><id>b</id></item></xparam>",
            Xml(t));
  std::map<CString, Counted> countedBack;
  ASSERT_EQ(S_OK, ZqXParamToClass(t.GetInterfacePtr(), XParamField{L"item", &countedBack}));
  EXPECT_EQ(counted, countedBack);

  // Reading: absent leaves the map; elements without "id" are skipped; a repeated key keeps the
  // last; other elements in between are passed over.
  std::map<CString, LONG> m{{L"keep", 1}};
  ASSERT_EQ(S_OK, LoadItemMapFromXParam(FromXml("<r><other/></r>"), L"item", &m));
  EXPECT_EQ((std::map<CString, LONG>{{L"keep", 1}}), m);
  // Traced: 5 goes in under "a", 6 has no id and is dropped, 7 overwrites the 5, and 8 goes in
  // under "b". The entry "keep" from before is gone because items were present.
  ASSERT_EQ(S_OK, LoadItemMapFromXParam(
                      FromXml("<r><item>5<id>a</id></item><x/><item>6</item><item>7<id>a</id></item>"
                              "<item>8<id>b</id></item></r>"),
                      L"item", &m));
  EXPECT_EQ((std::map<CString, LONG>{{L"a", 7}, {L"b", 8}}), m);
  EXPECT_EQ(E_POINTER, LoadItemMapFromXParam<LONG>(nullptr, L"item", &m));
}

// The contact manager's results and the prompt item keep their field names and kinds.
TEST(XParamRecords, SharedRecordFieldLists) {
  // The element names and number widths are what senders and receivers agree on; 12345678901 needs
  // the 64-bit field, and the company name, absent from the tree, stays empty.
  ContactAddedResult added;
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><strUID>dezodire:u</strUID><lResult>-3</lResult>"
                                          "<llParentGroupID>12345678901</llParentGroupID><strDispName>D</strDispName>"
                                          "</r>")
                                      .GetInterfacePtr(),
                                  added));
  EXPECT_EQ(CString(L"dezodire:u"), added.strUID);
  EXPECT_EQ(-3, added.lResult);
  EXPECT_EQ(12345678901LL, added.llParentGroupID);
  EXPECT_EQ(CString(L"D"), added.strDispName);
  EXPECT_EQ(CString(L""), added.strCompanyName);

  MoveContactResult moved;
  // The old group comes first in the text, so matching by position instead of by name would swap
  // the two ids.
  ASSERT_EQ(S_OK, ZqXParamToClass(
                      FromXml("<r><llOldParentGID>1</llOldParentGID><llParentGID>2</llParentGID></r>").GetInterfacePtr(),
                      moved));
  EXPECT_EQ(2, moved.llParentGID);
  EXPECT_EQ(1, moved.llOldParentGID);
  DelContactResult del;
  ASSERT_EQ(S_OK, ZqXParamToClass(FromXml("<r><llPGID>4</llPGID></r>").GetInterfacePtr(), del));
  EXPECT_EQ(4, del.llPGID);

  MsgPromptItem prompt;
  // Only this field is set, yet the text below has all six elements: zeros and empty strings are
  // written too and not left out.
  prompt.nMsgType = 8;
  EXPECT_EQ(
      "<xparam><nMsgType>8</nMsgType><id/><count>0</count><description/><flag>0</flag><lasttime>0</lasttime>"
      "</xparam>",
      Xml(MakeXParamFrom(prompt)));

  // A record that reads no fields succeeds on a tree with content, so elements nobody asks for are
  // not an error.
  XParamEmptyRecordReader none;
  EXPECT_EQ(S_OK, ZqXParamToClass(FromXml("<r><a/></r>").GetInterfacePtr(), none));
}

TEST(XParamNodeAccess, WriterCreatesOnFirstWriteOnly) {
  IXParamPtr t = NewXParamPtr();
  IXParamNodePtr root;
  t->GetRoot(&root);
  {
    // Declared but never written through, so no "never" element may appear. The writers also end
    // before the tree is saved, so a node made by a destructor would show in the text.
    XParamNodeWriter unused(root, L"never");
    XParamNodeWriter parent(root, L"p");
    XParamNodeWriter child = parent.Child(L"c");  // asking for a child makes the parent
    EXPECT_NE(nullptr, parent.Existing());
    EXPECT_EQ(nullptr, child.Existing());
    EXPECT_FALSE(HasChildNode(parent, L"c"));
    CString v = L"1";
    // The write goes through child, which creates <c> at this moment; until then the checks above
    // find no such node.
    WriteStringField(child, {nullptr, &v});  // a null name writes the writer's own node
    EXPECT_TRUE(HasChildNode(parent, L"c"));
  }
  EXPECT_EQ("<xparam><p><c>1</c></p></xparam>", Xml(t));
}

// FindChild: a name and index -1 give the named child (Next by name); an empty name or index 0
// give the first child (Next over all).
TEST(XParamNodeAccess, ReaderFindAndNext) {
  IXParamPtr t = FromXml("<r><a>1</a><b>2</b><a>3</a></r>");
  IXParamNodePtr root;
  t->GetRoot(&root);
  XParamNodeReader r(root, false);

  // Joins the text of the nodes visited. The reader is taken by value because Next moves it, and
  // the loop ends when it no longer stands on a node.
  auto walk = [](XParamNodeReader cur) {
    std::wstring out;
    for (; cur; cur.Next()) {
      CString s;
      cur.GetString(&s);
      out += s.GetString();
    }
    return out;
  };
  // From the first "a" the walk steps over "b" to the second "a", giving "13".
  EXPECT_EQ(L"13", walk(r.FindChild(L"a")));
  EXPECT_FALSE(r.FindChild(L"a").AnySibling());
  EXPECT_EQ(L"123", walk(r.FindChild(L"")));
  // Index 0 makes the name count for nothing: the walk starts at the first child and visits all
  // three, whereas "b" alone gives only "2".
  EXPECT_EQ(L"123", walk(r.FindChild(L"b", 0)));
  EXPECT_TRUE(r.FindChild(nullptr).AnySibling());
  EXPECT_EQ(L"2", walk(r.FindChild(L"b")));
  EXPECT_FALSE(r.FindChild(L"zz"));
  EXPECT_FALSE(r.FindChild(L"zz").FindChild(L"a")) << "no node gives no node";
  EXPECT_TRUE(HasChildNode(r, L"b"));
  // A reader made without a node answers no instead of failing, so callers need no check of their
  // own first.
  EXPECT_FALSE(HasChildNode(XParamNodeReader(), L"b"));

  int n = 0;
  EXPECT_TRUE(r.FindChild(L"b").GetInt(&n));
  EXPECT_EQ(2, n);
  Reason e = Reason::kOther;
  EXPECT_TRUE(r.FindChild(L"b").GetEnum(&e));
  EXPECT_EQ(static_cast<Reason>(2), e);
}

TEST(XParamNodeAccess, ScopedLockNeedsATree) {
  // The constructor throws on a null tree, so a scope that has been entered does hold a lock.
  EXPECT_THROW(XParamScopedLock(nullptr), zq::ComErrEx);
  IXParamPtr t = NewXParamPtr();
  {
    XParamScopedLock lock(t);
    // A second lock by the same thread succeeds and needs its own Unlock, given on the next line;
    // without that the tree would stay locked after the scope.
    EXPECT_EQ(S_OK, t->Lock());  // recursive for the holder
    t->Unlock();
  }
  // With no lock left, one more Unlock is an error; S_OK here would mean that the scope had leaked
  // its lock.
  EXPECT_EQ(E_UNEXPECTED, t->Unlock()) << "the scope released its lock";
}

}  // namespace
