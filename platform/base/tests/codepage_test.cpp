#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/base/codepage.h"

namespace {
// "你好，世界！QX 2024" and its GBK bytes.
const wchar_t kChinese[] = L"\u4f60\u597d\uff0c\u4e16\u754c\uff01QX 2024";
const char kChineseGbk[] = "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7\xa3\xa1QX 2024";
}  // namespace

TEST(CodePage, GbkRoundTripOfChineseText) {
  EXPECT_EQ(qx::WideToMultiByte(936, kChinese), kChineseGbk);
  EXPECT_EQ(qx::MultiByteToWide(936, kChineseGbk), kChinese);
  EXPECT_EQ(qx::WideToMultiByte(CP_ACP, kChinese), kChineseGbk);  // CP_ACP is 936 here
  EXPECT_EQ(qx::WideToMultiByte(CP_THREAD_ACP, L"\u20ac"), "\x80");  // code page 936's euro sign
  std::string utf8 = qx::WideToMultiByte(CP_UTF8, kChinese);
  EXPECT_EQ(utf8, "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c\xef\xbc\x81QX 2024");
  EXPECT_EQ(qx::MultiByteToWide(CP_UTF8, utf8), kChinese);
}

TEST(CodePage, UnconvertibleCharactersBecomeQuestionMarks) {
  // Thai and an emoji have no GBK form; a lone surrogate has none anywhere.
  EXPECT_EQ(qx::WideToMultiByte(936, L"a\u0e01b\U0001F600c"), "a?b?c");
  EXPECT_EQ(qx::WideToMultiByte(936, std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x"), "?x");
  // A GBK lead byte without its trail byte, and a bad trail byte.
  EXPECT_EQ(qx::MultiByteToWide(936, "ab\xc4"), L"ab?");
  EXPECT_EQ(qx::MultiByteToWide(936, "\xc4\xe3\xff"), L"\u4f60?");
}

TEST(CodePage, Win32SizeQueriesAndBuffers) {
  // -1 counts the terminator, an explicit length does not; size 0 asks for the size.
  EXPECT_EQ(MultiByteToWideChar(936, 0, "\xc4\xe3\xba\xc3", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(936, 0, "\xc4\xe3\xba\xc3", 4, nullptr, 0), 2);
  EXPECT_EQ(MultiByteToWideChar(936, 0, "\xc4\xe3\xba\xc3", 2, nullptr, 0), 1);
  wchar_t w[3] = {L'x', L'x', L'x'};
  EXPECT_EQ(MultiByteToWideChar(936, 0, "\xc4\xe3\xba\xc3", -1, w, 2), 0);  // too small: nothing
  EXPECT_EQ(MultiByteToWideChar(936, 0, "\xc4\xe3\xba\xc3", -1, w, 3), 3);
  EXPECT_EQ(std::wstring(w), L"\u4f60\u597d");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", 0, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);

  EXPECT_EQ(WideCharToMultiByte(936, 0, L"\u4f60\u597d", -1, nullptr, 0, nullptr, nullptr), 5);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u4f60\u597d", 2, nullptr, 0, nullptr, nullptr), 6);
  char b[5];
  EXPECT_EQ(WideCharToMultiByte(936, 0, L"\u4f60\u597d", -1, b, 4, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(936, 0, L"\u4f60\u597d", -1, b, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(b, "\xc4\xe3\xba\xc3");
  // Embedded zeros in an explicit length are converted, not taken as the end.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\0b", 3, nullptr, 0), 3);
}

TEST(CodePage, IllFormedUtf8GivesReplacementCharacters) {
  struct Case { std::string in; std::wstring want; };
  const std::wstring r(1, L'\ufffd');
  const Case cases[] = {
      {"\xf0\x9f\x98\x80", L"\U0001F600"},  // one character, not a surrogate pair
      {"\xe4\xbd", r},                      // truncated sequence: one replacement
      {"a\xe4\xbdz", L"a" + r + L"z"},
      {"\xc0\x80", r + r},                  // overlong forms are ill-formed from the lead byte
      {"\xed\xa0\x80", r + r + r},          // an encoded surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\x80\xbf", r + r},                  // stray continuation bytes
      {"\xef\xbf\xbd", r},
      // A lead byte whose second byte is out of its range is a subpart of its own.
      {"\xe0\x80", r + r},
      {"\xed\xa0", r + r},
      {"\xf0\x80", r + r},
      {"\xf4\x90", r + r},
      {"\xe0\xa0", r},  // a start that could go on: one subpart
      {"\xf0\x90\x80", r},
      {"\xf4\x8f\xbf" "x", r + L"x"},
      {"\xf5\x80\x80\x80", r + r + r + r},  // F5..FF never start a sequence
      // Unicode's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"a\xf1\x80\x80\xe1\x80\xc2" "b\x80" "c\x80\xbf" "d", L"a" + r + r + r + L"b" + r + L"c" + r + r + L"d"},
  };
  for (const auto& c : cases) EXPECT_EQ(qx::MultiByteToWide(CP_UTF8, c.in), c.want) << c.in;
}

TEST(CodePage, Utf16SurrogatesAreExplicit) {
  const std::wstring text = L"a\U0001F600\u4e2d";
  const std::u16string units = qx::ToUtf16(text);
  EXPECT_EQ(units, (std::u16string{u'a', 0xD83D, 0xDE00, 0x4E2D}));
  EXPECT_EQ(qx::FromUtf16(units), text);
  // Lone surrogates survive both ways unchanged, as UTF-16 text on Windows keeps them.
  const std::u16string lone{0xDC00, u'x', 0xD800};
  EXPECT_EQ(qx::ToUtf16(qx::FromUtf16(lone)), lone);
  // A pair carried in wide text is one character in UTF-8; a lone one is U+FFFD.
  std::wstring pairInWide{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(qx::WideToUtf8Std(pairInWide), "\xf0\x9f\x98\x80");
  EXPECT_EQ(qx::WideToUtf8Std(std::wstring(1, static_cast<wchar_t>(0xDC00))), "\xef\xbf\xbd");
}

// Every length of UTF-8 form, between and beside ASCII, and what has none (lone surrogates,
// values beyond U+10FFFF, negative ones) as U+FFFD; long text keeps its exact length.
TEST(CodePage, WideTextToUtf8GivesExactlyTheBytesOfEachCharacter) {
  auto w = [](std::initializer_list<uint32_t> units) {
    std::wstring s;
    for (uint32_t u : units) s.push_back(static_cast<wchar_t>(u));
    return s;
  };
  const std::string r = "\xef\xbf\xbd";
  const struct { std::wstring in; std::string want; } cases[] = {
      {L"", ""},
      {L"plain", "plain"},
      {w({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {w({'a', 0x10000, 'b', 0x10FFFF}), "a\xf0\x90\x80\x80" "b\xf4\x8f\xbf\xbf"},
      {w({0xD83D, 0xDE00, 'x'}), "\xf0\x9f\x98\x80x"},  // a pair carried in wide text
      {w({'x', 0xD83D}), "x" + r},                      // a high unit at the end
      {w({0xDE00, 0xD83D, 'y'}), r + r + "y"},
      {w({0x110000, 'z', 0xFFFFFFFF}), r + "z" + r},
      {w({0, 'a', 0}), std::string("\0a\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(qx::WideToUtf8Std(c.in), c.want) << c.want.size();
  std::wstring longText, longBack;
  std::string longWant;
  for (int i = 0; i < 2000; ++i) {
    longText += w({'k', 0x4E2D, 0xD83D, 0xDE00, 0xDC00, 0xE9});
    longWant += "k\xe4\xb8\xad\xf0\x9f\x98\x80" + r + "\xc3\xa9";
    longBack += w({'k', 0x4E2D, 0x1F600, 0xFFFD, 0xE9});
  }
  EXPECT_EQ(qx::WideToUtf8Std(longText), longWant);
  EXPECT_EQ(qx::Utf8ToWideStd(longWant), longBack);
}
