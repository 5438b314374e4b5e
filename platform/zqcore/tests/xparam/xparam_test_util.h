// Temporary folders and small tree helpers for the parameter-tree tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/codepage.h"
#include "platform/win/paths.h"
#include "platform/zqcore/xmldoc.h"

namespace xptest {

inline std::string MakeTempDir(const char* tag) {
  const char* base = std::getenv("QX_TEST_TMP");
  std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(dir);
  std::string tmpl = (dir / (std::string(tag) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed in " << dir;
  return tmpl;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A machine root and a scratch folder of its own for each test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("qxxparam");
    qx::SetMachineRoot(qx::WidePath(dir));
  }
  void TearDown() override {
    qx::SetMachineRoot(L"");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The layer's form of a path in the folder ("\" separators).
  std::wstring W(const std::string& name) const {
    std::wstring r = qx::WidePath(dir + "/" + name);
    for (wchar_t& c : r)
      if (c == L'/') c = L'\\';
    return r;
  }
  std::string N(const std::string& name) const { return dir + "/" + name; }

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
