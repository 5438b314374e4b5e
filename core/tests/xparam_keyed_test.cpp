// Keyed values, XML element helpers and the per-user file form as the layer uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/SharedRecords.h"
#include "core/XParamHelpers.h"
#include "core/XParamRecords.h"
#include "platform/base/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/tests/xparam/xparam_test_util.h"

namespace {

using xptest::CountedObject;

// One setter with the key, variant type and value it must store. The value is kept as text so that
// numbers and strings fit the same table.
struct SetterCase {
  const char* label;
  void (*put)(IXParam*);
  const wchar_t* key;
  VARTYPE vt;
  const wchar_t* text;
};

// The stored type is part of what readers of the tree see, so it is listed even where the value
// alone would look right: NoPrefix is a VT_I2 and Val a VT_UI2, while the other numbers are VT_I4.
const SetterCase kSetters[] = {
    {"bszURL", [](IXParam* t) { PutXParamBszURL(t, L"https://a/"); }, L"bszURL", VT_BSTR, L"https://a/"},
    {"strClass", [](IXParam* t) { PutXParamStrClass(t, L"c"); }, L"strClass", VT_BSTR, L"c"},
    {"NoPrefix", [](IXParam* t) { PutXParamNoPrefix(t, 1); }, L"NoPrefix", VT_I2, L"1"},
    {"StartChar", [](IXParam* t) { PutXParamStartChar(t, 0); }, L"StartChar", VT_I4, L"0"},
    {"EndChar", [](IXParam* t) { PutXParamEndChar(t, -1); }, L"EndChar", VT_I4, L"-1"},
    {"Height", [](IXParam* t) { SetXParamHeight(t, 20); }, L"Height", VT_I4, L"20"},
    {"bstrName", [](IXParam* t) { PutXParamBstrName(t, L"external"); }, L"bstrName", VT_BSTR, L"external"},
    {"ID", [](IXParam* t) { PutXParamID(t, L"ID_X"); }, L"ID", VT_BSTR, L"ID_X"},
    {"Item", [](IXParam* t) { PutXParamItem(t, 3); }, L"Item", VT_I4, L"3"},
    {"strText", [](IXParam* t) { PutXParamStrText(t, L"t"); }, L"strText", VT_BSTR, L"t"},
    {"strImage", [](IXParam* t) { PutXParamStrImage(t, L"i.png"); }, L"strImage", VT_BSTR, L"i.png"},
    {"Text", [](IXParam* t) { PutXParamText(t, L"T"); }, L"Text", VT_BSTR, L"T"},
    {"SzString", [](IXParam* t) { PutXParamSzString(t, L"entry"); }, L"SzString", VT_BSTR, L"entry"},
    {"Select", [](IXParam* t) { PutXParamSelect(t, 2); }, L"Select", VT_I4, L"2"},
    {"bstrValue", [](IXParam* t) { PutXParamBstrValue(t, L"pw"); }, L"bstrValue", VT_BSTR, L"pw"},
    {"Val", [](IXParam* t) { PutXParamVal(t, 3); }, L"Val", VT_UI2, L"3"},
    {"postData", [](IXParam* t) { SetXParamPostData(t, _variant_t(L"a=b")); }, L"postData", VT_BSTR, L"a=b"},
};

TEST(XParamKeyedHelpers, SettersUseTheirKeyAndType) {
  for (const SetterCase& c : kSetters) {
    SCOPED_TRACE(c.label);
    // A new tree for each row, so a value found under the key can only come from this row's
    // setter.
    IXParamPtr t = NewXParamPtr();
    c.put(t);
    _variant_t v;
    ASSERT_EQ(S_OK, t->GetValueByName(c.key, &v));
    EXPECT_EQ(c.vt, v.vt);
    // Converting the variant to a string lets numbers be compared too: a Height of 20 becomes
    // "20".
    EXPECT_EQ(_bstr_t(c.text), _bstr_t(v));
    EXPECT_THROW(c.put(nullptr), zq::ComErrEx);
  }
  // Declared before the tree, so it is destroyed after it and is still alive when the tree lets go
  // of its pointer.
  CountedObject obj;
  IXParamPtr t = NewXParamPtr();
  PutXParamPExternal(t, &obj);
  EXPECT_EQ(&obj, GetXParamObject(t, L"pExternal").GetInterfacePtr());
  // An absent object raises an error, unlike the absent numbers and texts in the next test, which
  // have defaults.
  EXPECT_THROW(GetXParamObject(t, L"absent"), zq::ComErrEx);
  EXPECT_THROW(PutXParamPExternal(nullptr, &obj), zq::ComErrEx);
}

// Absent and unreadable are different cases: a missing Width reads as 0, but a Width of "wide"
// raises an error. Values are converted where possible, so the string "-12" reads as -12 and the
// number 9 as the text "9".
TEST(XParamKeyedHelpers, Getters) {
  IXParamPtr t = NewXParamPtr();
  EXPECT_EQ(0, GetXParamResult(t)) << "an absent result reads as 0";
  EXPECT_EQ(_bstr_t(L""), GetXParamBstrValue(t));
  EXPECT_EQ(0, GetXParamWidth(t));
  t->SetIntByName(L"Result", 1);
  t->SetStringByName(L"Left", L"-12");
  t->SetValueByName(L"Top", _variant_t(static_cast<unsigned short>(5)));
  t->SetStringByName(L"Width", L"wide");
  t->SetIntByName(L"Height", 30);
  t->SetIntByName(L"bstrValue", 9);
  EXPECT_EQ(1, GetXParamResult(t));
  EXPECT_EQ(-12, GetXParamLeft(t));
  EXPECT_EQ(5, GetXParamTop(t));
  EXPECT_THROW(GetXParamWidth(t), zq::ComErrEx) << "text that is no number";
  EXPECT_EQ(30, GetXParamHeight(t));
  EXPECT_EQ(_bstr_t(L"9"), GetXParamBstrValue(t));
  t->SetStringByName(L"Result", L"x");
  EXPECT_THROW(GetXParamResult(t), zq::ComErrEx);
  EXPECT_THROW(GetXParamResult(nullptr), zq::ComErrEx);

  int n = 0;
  EXPECT_TRUE(GetXParamIntValue(t, L"Height", &n));
  EXPECT_EQ(30, n);
  n = 0;
  // This getter reports an absent key by its return value, so a caller can tell it from a stored
  // 0.
  EXPECT_FALSE(GetXParamIntValue(t, L"absent", &n));
  EXPECT_EQ(0, n);

  t->SetIntByName(L"errcode", 17);
  BYTE code = 0;
  GetXParamByteValue(t, L"errcode", &code);
  EXPECT_EQ(17, code);
  // The byte getter has no return value to report absence with, so it raises an error instead.
  EXPECT_THROW(GetXParamByteValue(t, L"absent", &code), zq::ComErrEx);
  // 256 is one more than a BYTE can hold. It must be refused, since cutting it down would give 0.
  t->SetIntByName(L"big", 256);
  EXPECT_THROW(GetXParamByteValue(t, L"big", &code), zq::ComErrEx);

  // Text read quietly: outside parameters may be anything.
  t->SetStringByName(L"path", L"C:\\x");
  EXPECT_EQ(GetXParamStringOrEmpty(t, L"path"), L"C:\\x");
  EXPECT_EQ(GetXParamStringOrEmpty(t, L"Height"), L"30") << "a number is read as its text";
  EXPECT_EQ(GetXParamStringOrEmpty(t, L"absent"), L"");
  EXPECT_EQ(GetXParamStringOrEmpty(nullptr, L"path"), L"");
}

TEST(XParamKeyedHelpers, QueryXParamAndChecks) {
  EXPECT_FALSE(QueryXParam(nullptr));
  CountedObject notATree;
  // An object that is not a parameter tree gives an empty pointer, just as null does, and raises
  // nothing.
  EXPECT_FALSE(QueryXParam(&notATree));
  IXParamPtr t = NewXParamPtr();
  EXPECT_EQ(t.GetInterfacePtr(), QueryXParam(t.GetInterfacePtr()).GetInterfacePtr());
  EXPECT_TRUE(CreateIXParam());
  EXPECT_TRUE(CreateXmlDocument());

  CString text = L"old";
  VariantToBstrChecked(text, _variant_t(L"new"));
  EXPECT_EQ(CString(L"new"), text);
  // A number is not converted here, in contrast to the getters above, and the failed call leaves
  // the earlier text in place.
  EXPECT_THROW(VariantToBstrChecked(text, _variant_t(5)), zq::ComErrEx);
  EXPECT_EQ(CString(L"new"), text);
}

TEST(XParamKeyedHelpers, ToolbarAndHyperlinkBags) {
  IXParamPtr t = CreateIXParam();
  ToolbarItemXParam item(t);
  // The top bit is set, so the mask exceeds the largest signed 32-bit number and shows that it
  // survives the round trip as an unsigned value.
  item.SetXParamDwMask(0x80000001u);
  item.SetXParamItemType(L"PushButton");
  item.SetXParamTextAlign(2);
  item.SetXParamDragable(1);
  EXPECT_EQ(0x80000001u, item.GetXParamDwMask());
  _variant_t v;
  t->GetValueByName(L"strItemType", &v);
  EXPECT_EQ(VT_BSTR, v.vt);
  t->GetValueByName(L"nTextAlign", &v);
  // The toolbar numbers are stored as VT_INT, whereas the link colour below is a VT_I4. The two
  // types are distinct to anyone who checks the variant's tag.
  EXPECT_EQ(VT_INT, v.vt);
  t->GetValueByName(L"bDragable", &v);
  EXPECT_EQ(VT_INT, v.vt);
  EXPECT_EQ(0u, ToolbarItemXParam(NewXParamPtr()).GetXParamDwMask());
  EXPECT_THROW(ToolbarItemXParam(nullptr).SetXParamEnable(1), zq::ComErrEx);

  HyperLinkXParam link(CreateIXParam());
  EXPECT_EQ(_bstr_t(L""), link.GetXParamHyperLink());
  link.SetXParamHyperLink(L"https://x/");
  link.SetXParamColor(0x73FF);
  link.SetXParamBold(0);
  EXPECT_EQ(_bstr_t(L"https://x/"), link.GetXParamHyperLink());
  link.GetXParam()->GetValueByName(L"Color", &v);
  EXPECT_EQ(VT_I4, v.vt);
  EXPECT_EQ(0x73FF, v.lVal);
  EXPECT_THROW(HyperLinkXParam(nullptr).GetXParamHyperLink(), zq::ComErrEx);

  IXParamPtr rect = NewXParamPtr();
  rect->SetIntByName(L"nItemLeft", 1);
  rect->SetIntByName(L"nItemTop", 2);
  // Edges may be stored as numbers or as numeric text. The bottom edge is left out at first and
  // reads as 0, then gets text that is no number and raises an error.
  rect->SetStringByName(L"nItemRight", L"30");
  EXPECT_EQ(1, GetItemLeft(rect));
  EXPECT_EQ(2, GetItemTop(rect));
  EXPECT_EQ(30, GetItemRight(rect));
  EXPECT_EQ(0, GetItemBottom(rect));
  rect->SetStringByName(L"nItemBottom", L"?");
  EXPECT_THROW(GetItemBottom(rect), zq::ComErrEx);
}

// ---- Files ------------------------------------------------------------------------------------

// Each test: its own machine root, which is also the folder of its files.
class XParamFiles : public qxtest::RootTest {
 protected:
  std::string Read(const char* name) const { return qxtest::ReadAll(N(name)); }
  void Write(const char* name, const std::string& bytes) const { qxtest::WriteAll(N(name), bytes); }
};

// A per-user record file: the record's tree saved with the fixed arguments, byte for byte, and
// read back into the record.
TEST_F(XParamFiles, RecordFileRoundTrip) {
  // The writing and the reading overload must use the same keys. The order of the writes is also
  // the order of the elements in the file, so swapping them would change the expected bytes.
  struct RecoveryItem {
    LONGLONG lastMsgTime = 0;
    LONGLONG lastReadedMsgTime = 0;
    void Serialize(XParamNodeWriter& w) const {
      WriteInt64Field(w, {L"lastMsgTime", &lastMsgTime});
      WriteInt64Field(w, {L"lastReadedMsgTime", &lastReadedMsgTime});
    }
    void Serialize(const XParamNodeReader& r) {
      ReadInt64Field(r, {L"lastMsgTime", &lastMsgTime});
      ReadInt64Field(r, {L"lastReadedMsgTime", &lastReadedMsgTime});
    }
    // Needed to compare the two maps as a whole at the end of the round trip.
    bool operator==(const RecoveryItem& o) const {
      return lastMsgTime == o.lastMsgTime && lastReadedMsgTime == o.lastReadedMsgTime;
    }
  };
  // The map sorts by key, so u1 is written before u2 although it is inserted second. Each key is
  // saved as an "id" element after the record's own fields.
  std::map<CString, RecoveryItem> items;
  // These times do not fit in 32 bits, so a narrower conversion on the way out or back would be
  // noticed.
  items[L"u2"] = {1700000000123LL, 1700000000000LL};
  items[L"u1"] = {5, 4};
  IXParamPtr t;
  ASSERT_EQ(S_OK, ZqXParamFromClass(&t, XParamField{L"item", &items}));
  ASSERT_EQ(S_OK, t->SaveToFile(W("recovery.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<xparam>\r\n"
      "\t<item>\r\n\t\t<lastMsgTime>5</lastMsgTime>\r\n\t\t<lastReadedMsgTime>4</lastReadedMsgTime>\r\n"
      "\t\t<id>u1</id>\r\n\t</item>\r\n"
      "\t<item>\r\n\t\t<lastMsgTime>1700000000123</lastMsgTime>\r\n"
      "\t\t<lastReadedMsgTime>1700000000000</lastReadedMsgTime>\r\n\t\t<id>u2</id>\r\n\t</item>\r\n"
      "</xparam>\r\n",
      Read("recovery.xml"));

  // Reading starts from a new tree and an empty map, so the comparison rests on the file's content
  // alone.
  IXParamPtr back = NewXParamPtr();
  LoadXParamFile(back, W("recovery.xml").c_str());
  std::map<CString, RecoveryItem> read;
  ASSERT_EQ(S_OK, ZqXParamToClass(back.GetInterfacePtr(), XParamField{L"item", &read}));
  EXPECT_EQ(items, read);

  EXPECT_THROW(LoadXParamFile(back, W("missing.xml").c_str()), zq::ComErrEx);
  EXPECT_THROW(LoadXParamFile(nullptr, W("recovery.xml").c_str()), zq::ComErrEx);
}

// Installation XML read through the element helpers, as the URL-matching rules are.
TEST_F(XParamFiles, ElementHelpersOverALoadedFile) {
  // The root has three child elements, since "comment" is an ordinary element here and not an XML
  // comment. The second "items" has neither a prefix nor a "userdomin" attribute.
  Write("urlmatchconfig.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rules>\n"
        "  <items querytype=\"1\" prefix=\"p\" regular=\"^a\" userdomin=\"1\">\n"
        "    <parseItems><item start=\"s\" end=\"e\" param=\"id\"/><item start=\"t\"/></parseItems>\n"
        "  </items>\n  <comment/>\n  <items querytype=\"2\"/>\n</rules>\n");
  IXParamPtr root = NewXParamPtr();
  LoadXParamFile(root, W("urlmatchconfig.xml").c_str());

  LONG count = GetXmlChildCount(root);
  ASSERT_EQ(3, count);
  std::vector<std::wstring> seen;
  for (LONG i = 0; i < count; ++i) {
    // The number counts the elements of this name, not all children. With a child count of 3,
    // passes 0 and 1 find the two "items" and pass 2 finds none. The total is thus an upper limit
    // that reaches every match.
    IXParamPtr items = GetXmlChild(root, L"items", i);
    if (!items) continue;  // a number without an "items" element is skipped
    CString type, prefix;
    EXPECT_TRUE(GetXmlAttribute(items, L"querytype", type));
    bool hasPrefix = GetXmlAttribute(items, L"prefix", prefix);
    int userdomin = 0;
    // Despite its name, this reads the named attribute as a number and returns whether it is
    // there. Without the attribute the number stays 0.
    bool hasDomain = XParamNodeNameIs(items, L"userdomin", &userdomin);
    // Packs one element into a string: the query type, "+" or "-" for the prefix, "d" if the
    // domain attribute exists, then its number. The first element gives "1+d1" and the second
    // "2-0".
    seen.push_back(std::wstring(type.GetString()) + (hasPrefix ? L"+" : L"-") + (hasDomain ? L"d" : L"") +
                   std::to_wstring(userdomin));
    if (i == 0) {
      IXParamPtr parse = GetXmlChild(items, L"parseItems", 0);
      ASSERT_TRUE(parse);
      EXPECT_EQ(2, GetXmlChildCount(parse));
      CString param, end;
      EXPECT_TRUE(GetXmlAttribute(GetXmlChild(parse, L"item", 0), L"param", param));
      EXPECT_EQ(CString(L"id"), param);
      // The second item has only a "start", and a missing attribute is reported as false without
      // an error.
      EXPECT_FALSE(GetXmlAttribute(GetXmlChild(parse, L"item", 1), L"end", end));
    }
  }
  EXPECT_EQ((std::vector<std::wstring>{L"1+d1", L"2-0"}), seen);
  EXPECT_FALSE(GetXmlChild(root, L"items", 2));

  // A null element is an error, while a child that does not exist is an empty pointer. Callers
  // have to test the pointer before they pass it on, as the loop above does.
  EXPECT_THROW(GetXmlChild(nullptr, L"items", 0), zq::ComErrEx);
  EXPECT_THROW(GetXmlChildCount(nullptr), zq::ComErrEx);
  CString v;
  EXPECT_THROW(GetXmlAttribute(nullptr, L"a", v), zq::ComErrEx);
  int n = 0;
  EXPECT_THROW(XParamNodeNameIs(nullptr, L"a", &n), zq::ComErrEx);
  CountedObject notAnElement;
  EXPECT_THROW(GetXmlChild(&notAnElement, L"a", 0), zq::ComErrEx);
}

// The XML document of the core: load, change an attribute, save in the fixed form.
TEST_F(XParamFiles, XmlDocumentOfTheCore) {
  Write("LoginSites.xml", "<sites site=\"dezodire\" context_mode=\"\"/>");
  IXmlDocumentPtr doc = CreateXmlDocument();
  IXmlElementPtr root;
  ASSERT_EQ(S_OK, doc->Load(W("LoginSites.xml").c_str(), -1, &root));
  CString site;
  EXPECT_TRUE(GetXmlAttribute(root, L"site", site));
  EXPECT_EQ(CString(L"dezodire"), site);
  // The root belongs to the loaded document, so the change made through it is what Save writes
  // out.
  root->SetAttribute(L"context_mode", L"zortalk");
  ASSERT_EQ(S_OK, doc->Save(W("LoginSites.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  // The source had neither a declaration nor a line end; saving adds both. The attributes keep
  // their order, and the element without children stays in its short form.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<sites site=\"dezodire\" context_mode=\"zortalk\"/>\r\n",
            Read("LoginSites.xml"));
}

}  // namespace
