// The QR-code picture's libraries are mapped by the first picture, not at process start. Its own
// process: nothing may have drawn a picture before.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/cstring.h"
#include "platform/services/qrlogin.h"
#include "platform/win/paths.h"

namespace {

bool Loaded(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

uint32_t BigEndian(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(QrImageLibraryTest, TheFirstPictureLoadsThemAndIsAPng) {
  for (const char* lib : {"libpng16.so.16", "libqrencode.so.4"}) EXPECT_FALSE(Loaded(lib)) << lib;

  struct Case {
    const wchar_t* text;
    int size;
  } cases[] = {{L"pclogin://?info=abc", 130}, {L"pclogin://?info=abc", 260}, {L"x", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const CString path = GenrateQrCode(c.text, c.size);
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_TRUE(IsGeneratedQrCodeFile(path));
    std::ifstream in(qx::NativePath(static_cast<const wchar_t*>(path)), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    const uint32_t width = BigEndian(bytes, 16), height = BigEndian(bytes, 20);
    EXPECT_EQ(width, height);
    // Whole modules of the code and its margin, as close to the asked size as they fit.
    EXPECT_LE(width, static_cast<uint32_t>(std::max(c.size, 25)));
    EXPECT_GT(width, static_cast<uint32_t>(c.size) / 2);
  }
  for (const char* lib : {"libpng16.so.16", "libqrencode.so.4"}) EXPECT_TRUE(Loaded(lib)) << lib;
}

}  // namespace
