// A parameter tree as the XML text it saves to, without the declaration: the form record tests
// compare against.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/zqcore/xparam.h"

inline std::string Xml(IXParam* t) {
  std::string out;
  EXPECT_EQ(S_OK, qx::zqcore::SaveXParamToBytes(t, L"", L"", L"utf-8", &out));
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  return out.substr(0, decl.size()) == decl ? out.substr(decl.size()) : out;
}
