#include "platform/Classes.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Growth at least doubles the block (so appending a large export costs a bounded number of copies), and
// only the bytes that the size takes in are cleared: a gap after a cut inside the block still reads zero.
TEST(MemoryStream, CapacityAtLeastDoublesAndGapsInsideTheBlockAreZero) {
  TMemoryStream s;
  s.SetSize(16384);
  s.SetSize(16385);
  EXPECT_EQ(s.Capacity(), 32768);
  s.SetSize(100000);
  EXPECT_EQ(s.Capacity(), 106496); // a jump past double takes what it needs, in steps
  TMemoryStream t;
  t.Write("abcdef", 6);
  t.SetSize(2);
  t.Seek(5, soBeginning);
  t.Write("Z", 1);
  EXPECT_EQ(t.ToBytes(), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'Z'}));
  TMemoryStream loaded;
  loaded.Write("old content", 11);
  loaded.LoadFromStream(t);
  EXPECT_EQ(loaded.ToBytes(), t.ToBytes());
  EXPECT_EQ(loaded.GetPosition(), 0);
  loaded.Clear();
  EXPECT_EQ(loaded.Capacity(), 0);
  EXPECT_TRUE(loaded.ToBytes().empty());
}

// A block of many megabytes is taken apart from the small ones: crossing into it, growing inside it and
// loading a stream of that size keep every byte, and the gaps still read zero.
TEST(MemoryStream, BlocksOfManyMegabytesKeepTheirBytesAcrossGrowth) {
  std::vector<uint8_t> pattern(3 << 20);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  TMemoryStream s;
  s.Write(pattern.data(), 1000); // a small block first
  s.Write(pattern.data() + 1000, static_cast<int64_t>(pattern.size()) - 1000);
  EXPECT_EQ(s.ToBytes(), pattern);
  s.Seek(9 << 20, soBeginning); // past the end: a larger block, the gap zero
  s.Write("end", 3);
  const std::vector<uint8_t> bytes = s.ToBytes();
  ASSERT_EQ(bytes.size(), (size_t{9} << 20) + 3);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), bytes.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(pattern.size()), bytes.end() - 3,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(bytes[bytes.size() - 1], 'd');
  TMemoryStream loaded;
  loaded.Write("x", 1);
  loaded.LoadFromStream(s);
  EXPECT_EQ(loaded.ToBytes(), bytes);
  loaded.SetSize(5 << 20); // shrunk, then grown past the old size: zeros, not the old bytes
  loaded.SetSize(12 << 20);
  EXPECT_EQ(loaded.GetSize(), int64_t{12} << 20);
  const std::vector<uint8_t> grown = loaded.ToBytes();
  EXPECT_TRUE(std::equal(grown.begin(), grown.begin() + (5 << 20), bytes.begin()));
  EXPECT_TRUE(std::all_of(grown.begin() + (5 << 20), grown.end(), [](uint8_t b) { return b == 0; }));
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
