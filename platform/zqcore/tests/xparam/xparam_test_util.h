// Temporary folders (the platform tests' own machine root) and small tree helpers for the
// parameter-tree tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/base/codepage.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/xmldoc.h"

namespace xptest {

// A COM object on the stack that counts its references, for object values.
class CountedObject final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

using qxtest::MakeTempDir;
using qxtest::ReadAll;
using qxtest::WriteAll;

// A machine root and a scratch folder of its own for each test; dir is the folder.
class TempDirTest : public qxtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    dir = root;
  }
  std::string dir;
};

inline IXParamPtr NewTree() {
  IXParamPtr t;
  EXPECT_EQ(S_OK, qx::zqcore::NewXParam(&t));
  return t;
}

inline IXParamNodePtr Root(IXParam* t) {
  IXParamNodePtr n;
  EXPECT_EQ(S_OK, t->GetRoot(&n));
  return n;
}

// A new named child appended to the parent.
inline IXParamNodePtr AddChild(IXParamNode* parent, const wchar_t* name) {
  IXParamNodePtr c;
  EXPECT_TRUE(parent->CreateNode(&c));
  c->SetName(name, -1);
  EXPECT_TRUE(parent->AppendChild(c));
  return c;
}

inline std::wstring TextOf(IXParamNode* n) {
  const wchar_t* p = nullptr;
  int len = 0;
  if (!n->GetText(&p, &len, nullptr)) return L"<none>";
  return std::wstring(p, static_cast<size_t>(len));
}

inline std::wstring NameOf(IXParamNode* n) {
  const wchar_t* p = nullptr;
  int len = 0;
  n->GetName(&p, &len);
  return std::wstring(p, static_cast<size_t>(len));
}

inline std::string Bytes(IXParam* t) {
  std::string out;
  EXPECT_EQ(S_OK, qx::zqcore::SaveXParamToBytes(t, L"\t", L"\r\n", L"utf-8", &out));
  return out;
}

inline IXParamPtr LoadBytes(const std::string& xml) {
  IXParamPtr t = NewTree();
  EXPECT_EQ(S_OK, qx::zqcore::LoadXParamFromBytes(t, xml.data(), xml.size())) << xml;
  return t;
}

}  // namespace xptest
