#include "platform/Classes.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qzr;

TEST(MemoryStream, WritePastTheEndZeroFillsTheGap) {
  TMemoryStream s;
  s.Write("abc", 3);
  s.Seek(10, soBeginning);
  s.Write("z", 1);
  EXPECT_EQ(s.GetSize(), 11);
  auto bytes = s.ToBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "abc");
  for (int i = 3; i < 10; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[10], 'z');
}

TEST(MemoryStream, ShrinkThenGrowDoesNotResurrectOldBytes) {
  TMemoryStream s;
  s.Write("abcdef", 6);
  s.SetSize(2);
  EXPECT_EQ(s.GetPosition(), 2);
  s.SetSize(6);
  auto bytes = s.ToBytes();
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}));
}

TEST(MemoryStream, ExactTransfersRaiseOnShortData) {
  TMemoryStream s;
  s.Write("abc", 3);
  s.SetPosition(1);
  char buf[4] = {};
  EXPECT_EQ(s.Read(buf, 4), 2);
  s.SetPosition(1);
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
  EXPECT_EQ(s.Read(buf, 4), 0);
}

TEST(MemoryStream, CapacityGrowsInSteps) {
  TMemoryStream s;
  s.Write("x", 1);
  EXPECT_EQ(s.Capacity(), 8192);
  s.SetSize(8193);
  EXPECT_EQ(s.Capacity(), 16384);
}

TEST(Stream, CopyFromWholeSourceAndGetSizeKeepsPosition) {
  TMemoryStream src, dst;
  std::string text(100000, 'q');
  src.Write(text.data(), static_cast<int64_t>(text.size()));
  src.SetPosition(5);
  EXPECT_EQ(dst.CopyFrom(src, 0), 100000);
  EXPECT_EQ(dst.GetSize(), 100000);
  dst.SetPosition(7);
  EXPECT_EQ(dst.TStream::GetSize(), 100000);
  EXPECT_EQ(dst.GetPosition(), 7);
}

TEST(Strings, Utf8AndUtf16Conversions) {
  struct Case { const char* utf8; std::u16string utf16; };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("a\xE6\x97"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
