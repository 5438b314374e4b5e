/*
 * Drives the XML document object through real files: a test writes bytes into its temporary
 * directory, loads them, works on the elements it gets back and, where saving matters, compares
 * the saved bytes exactly. Load hands out the root element and GetChild walks down from there,
 * while Save belongs to the document, so edits made through elements must reach it. Save needs an
 * earlier successful Load. ASSERT guards the steps whose result is dereferenced next, and EXPECT
 * is used where the test can usefully go on.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/zqcore/tests/xparam/xparam_test_util.h"
#include "platform/zqcore/xmldoc.h"
#include "platform/zqcore/zqcore.h"

using namespace xptest;

namespace {

class XmlDocumentTest : public TempDirTest {
 protected:
  // A failed creation is only recorded, since ASSERT cannot be used in a function that returns a
  // value.
  IXmlDocumentPtr NewDoc() {
    IXmlDocumentPtr d;
    EXPECT_EQ(S_OK, qx::zqcore::NewXmlDocument(&d));
    return d;
  }
  // The marker keeps a missing attribute apart from one that is present but empty, which gives
  // L"".
  static std::wstring Attr(IXmlElement* el, const wchar_t* name) {
    BSTR v = nullptr;
    if (!el->GetAttribute(name, &v)) return L"<absent>";
    // SysStringLen answers 0 for a null BSTR, so null becomes an empty string. For the rest, the
    // length keeps embedded zeros that a plain terminated copy would cut off.
    std::wstring s(v ? v : L"", SysStringLen(v));
    SysFreeString(v);
    return s;
  }
  static std::wstring Name(IXmlElement* el) {
    _bstr_t n;
    EXPECT_EQ(S_OK, el->GetName(n.GetAddress()));
    return static_cast<const wchar_t*>(n) ? static_cast<const wchar_t*>(n) : L"";
  }
};

// The site list's round: read two root attributes, rewrite one, save in the fixed form.
TEST_F(XmlDocumentTest, LoadChangeAttributeAndSave) {
  WriteAll(N("LoginSites.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sites site=\"dezodire\"/>\n");
  IXmlDocumentPtr doc = NewDoc();
  IXmlElementPtr root;
  ASSERT_EQ(S_OK, doc->Load(W("LoginSites.xml").c_str(), -1, &root));
  ASSERT_TRUE(root);
  EXPECT_EQ(L"dezodire", Attr(root, L"site"));
  EXPECT_EQ(L"<absent>", Attr(root, L"context_mode"));
  // With a null out pointer the call is a pure presence test.
  EXPECT_TRUE(root->GetAttribute(L"site", nullptr));
  ASSERT_EQ(S_OK, root->SetAttribute(L"context_mode", L"zortalk"));
  ASSERT_EQ(S_OK, doc->Save(W("LoginSites.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  // The added attribute follows the existing one, and the "\n" breaks of the input come out as the
  // "\r\n" given to Save.
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<sites site=\"dezodire\" context_mode=\"zortalk\"/>\r\n",
            ReadAll(N("LoginSites.xml")));
}

TEST_F(XmlDocumentTest, ChildrenByNameAndIndex) {
  WriteAll(N("staticconfig.xml"),
           "<cfg><version_context default=\"normal\" dezodire=\"zortalk\" default_site=\"x\">"
           "<compatible><normal/><zortalk/></compatible></version_context>"
           "<items querytype=\"1\"/><other/><items querytype=\"2\" userdomin=\"3\"/></cfg>");
  IXmlDocumentPtr doc = NewDoc();
  IXmlElementPtr root;
  ASSERT_EQ(S_OK, doc->Load(W("staticconfig.xml").c_str(), -1, &root));
  LONG count = 0;
  ASSERT_EQ(S_OK, root->GetChildCount(&count));
  EXPECT_EQ(4, count);

  IXmlElementPtr vc, compatible, mode, items, none;
  ASSERT_EQ(S_OK, root->GetChild(L"version_context", 0, &vc));
  EXPECT_EQ(L"zortalk", Attr(vc, L"dezodire"));
  ASSERT_EQ(S_OK, vc->GetChild(L"compatible", 0, &compatible));
  EXPECT_EQ(S_OK, compatible->GetChild(L"zortalk", 0, &mode));
  // S_FALSE is a success code, so a SUCCEEDED check would take a missing child for a found one.
  // Compare with S_OK.
  EXPECT_EQ(S_FALSE, compatible->GetChild(L"mobile", 0, &none));
  EXPECT_FALSE(none);

  // The index counts only children of the asked name: 1 skips the other element and finds
  // querytype 2, and 2 is past the end.
  ASSERT_EQ(S_OK, root->GetChild(L"items", 1, &items));
  EXPECT_EQ(L"2", Attr(items, L"querytype"));
  EXPECT_EQ(S_FALSE, root->GetChild(L"items", 2, &none));
  ASSERT_EQ(S_OK, root->GetChild(L"", 2, &items));  // any name counts
  EXPECT_EQ(L"other", Name(items));

  // An element is a parameter tree too: its keyed values are its attributes.
  ASSERT_EQ(S_OK, root->GetChild(L"items", 1, &items));
  IXParamPtr asTree(items);
  ASSERT_TRUE(asTree);
  INT v = 0;
  EXPECT_EQ(S_OK, asTree->GetIntByName(L"userdomin", &v));
  EXPECT_EQ(3, v);
  IXParamNodePtr node;
  // The root of this tree view is the element itself, not the document's cfg element.
  ASSERT_EQ(S_OK, asTree->GetRoot(&node));
  EXPECT_EQ(L"items", NameOf(node));
}

// A change made through an element is part of the document that is saved.
TEST_F(XmlDocumentTest, ElementChangesReachTheSavedDocument) {
  WriteAll(N("d.xml"), "<a><b/></a>");
  IXmlDocumentPtr doc = NewDoc();
  IXmlElementPtr root, b;
  ASSERT_EQ(S_OK, doc->Load(W("d.xml").c_str(), -1, &root));
  ASSERT_EQ(S_OK, root->GetChild(L"b", 0, &b));
  ASSERT_EQ(S_OK, b->SetAttribute(L"x", L"1"));
  // Both element pointers go before the save, so the change can only come from the document.
  root = nullptr;
  b = nullptr;
  ASSERT_EQ(S_OK, doc->Save(W("d.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>\r\n\t<b x=\"1\"/>\r\n</a>\r\n", ReadAll(N("d.xml")));
}

TEST_F(XmlDocumentTest, FailuresKeepWhatWasLoaded) {
  IXmlDocumentPtr doc = NewDoc();
  IXmlElementPtr root;
  EXPECT_EQ(E_UNEXPECTED, doc->Save(W("x.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), doc->Load(W("missing.xml").c_str(), -1, &root));
  EXPECT_FALSE(root);
  // A failed load does not count as a load: saving is still refused.
  EXPECT_EQ(E_UNEXPECTED, doc->Save(W("x.xml").c_str(), L"\t", L"\r\n", L"utf-8"));

  WriteAll(N("good.xml"), "<good/>");
  WriteAll(N("bad.xml"), "<bad>");
  ASSERT_EQ(S_OK, doc->Load(W("good.xml").c_str(), -1, &root));
  // The out pointer ends up empty although it held the good root before, yet the document still
  // saves the good content below.
  EXPECT_EQ(kE_XParamBadXml, doc->Load(W("bad.xml").c_str(), -1, &root));
  EXPECT_FALSE(root);
  ASSERT_EQ(S_OK, doc->Save(W("x.xml").c_str(), L"\t", L"\r\n", L"utf-8"));
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<good/>\r\n", ReadAll(N("x.xml")));
}

TEST_F(XmlDocumentTest, TheCoreHandsOutDocuments) {
  IZqCore* core = nullptr;
  ASSERT_EQ(S_OK, GetZqCore(&core));
  IXmlDocumentPtr doc;
  ASSERT_EQ(S_OK, core->CreateXmlDocument(&doc));
  core->Release();
  WriteAll(N("c.xml"), "<c v=\"1\"/>");
  IXmlElementPtr root;
  ASSERT_EQ(S_OK, doc->Load(W("c.xml").c_str(), -1, &root));
  EXPECT_EQ(L"1", Attr(root, L"v"));
}

}  // namespace
