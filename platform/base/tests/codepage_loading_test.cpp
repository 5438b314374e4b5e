// Its own process: whether a converter module is mapped depends on every conversion before.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <string>

#include "platform/base/codepage.h"

namespace {

// Linux lists the files mapped into the process in /proc/self/maps, and glibc keeps its converter
// modules in a gconv directory, so one matching path shows that a module has been loaded. If the
// file can't be opened, the loop ends at once and the answer is false.
bool ConverterModuleMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/gconv/") != std::string::npos) return true;
  }
  return false;
}

// What the system converter makes of the bytes, for comparison.
std::wstring ByConverter(const char* name, const std::string& bytes) {
  iconv_t cd = iconv_open("WCHAR_T", name);
  EXPECT_NE(cd, (iconv_t)-1) << name;
  // The cases here give at most one wide character per byte, so this buffer is large enough, with
  // one element to spare.
  std::wstring out(bytes.size() + 1, L'\0');
  char* ip = const_cast<char*>(bytes.data());
  size_t il = bytes.size();
  char* op = reinterpret_cast<char*>(out.data());
  size_t ol = out.size() * sizeof(wchar_t);
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1) << name;
  iconv_close(cd);
  // iconv moves op past the last character written, so the distance from the start is the real
  // length.
  out.resize((reinterpret_cast<wchar_t*>(op) - out.data()));
  return out;
}

TEST(CodePageLoading, AsciiTextNeedsNoConverterAndReadsAsTheConverterReadsIt) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  const std::wstring wide(ascii.begin(), ascii.end());
  struct Case {
    UINT cp;
    const char* name;
  } cases[] = {{CP_ACP, "GBK"}, {936, "GBK"}, {54936, "GB18030"}, {950, "BIG5"},
               {1252, "CP1252"}, {20127, "ASCII"}, {28591, "ISO-8859-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qx::MultiByteToWide(c.cp, ascii), wide);
    EXPECT_EQ(qx::WideToMultiByte(c.cp, wide), ascii);
    EXPECT_EQ(qx::MultiByteToWide(c.cp, "[Common]\r\nVersion=1.0.0"), L"[Common]\r\nVersion=1.0.0");
    EXPECT_EQ(qx::MultiByteToWide(c.cp, ""), L"");
  }
  // This check has to come before the loop below: ByConverter opens converters itself and could
  // map a module.
  EXPECT_FALSE(ConverterModuleMapped()) << "ASCII text opened a converter";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ByConverter(c.name, ascii), wide);
  }
}

TEST(CodePageLoading, TheFirstByteAboveAsciiAndUtf16StillGoThroughTheConverter) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {936, "a\x80", L"a\u20ac"},                 // the code page's euro sign
      {1252, "a\x80", L"a\u20ac"},
      {28591, "a\x80", L"a\u0080"},
      {20127, "a\x80", L"a?"},                    // not ASCII
      {936, "\xc4\xe3QX", L"\u4f60QX"},
      {1200, std::string("Q\0X\0", 4), L"QX"},  // UTF-16: ASCII text is two bytes a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(qx::MultiByteToWide(c.cp, c.bytes), c.wide);
    // Code page 20127 can't make the round trip: 0x80 was read as a question mark, and writing
    // that back gives "a?" instead of the original bytes.
    if (c.cp != 20127) {
      EXPECT_EQ(qx::WideToMultiByte(c.cp, c.wide), c.bytes);
    }
  }
  EXPECT_EQ(qx::WideToMultiByte(20127, L"a\u00e9"), "a?");
  EXPECT_TRUE(ConverterModuleMapped());
}

}  // namespace
