// Facts about raw item text and code pages: measuring and cutting both storage kinds, the conversions
// with their fallbacks, the character-set tables, and every byte of the single-byte code pages (and
// samples of the double-byte ones) against Python's codecs.
#include "document/base/ZVUni.h"

#include "document/base/ZVErrors.h"
#include "platform/CodePages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using namespace qzr;

namespace {

TZVRawByteString U(std::u16string_view s) { return UnicodeToRawString(s); }

// Restores the system code pages that a test changes.
class SystemPagesGuard {
public:
  SystemPagesGuard() : FOld(GetSystemCodePages()) {}
  ~SystemPagesGuard() { SetSystemCodePages(FOld); }

private:
  TSystemCodePages FOld;
};

} // namespace

TEST(ItemText, MeasureCopyDeleteInsertInBothKinds) {
  EXPECT_EQ(ItemTextLength("", 0), 0);
  EXPECT_EQ(ItemTextLength("", zvioUnicodeTextBit), 0);
  EXPECT_EQ(ItemTextLength(U(u"ab"), zvioUnicodeTextBit), 2);
  EXPECT_EQ(ItemTextLength("abc", 0xF7), 3); // only bit 0x08 matters

  const TZVRawByteString w = U(u"abcd");
  EXPECT_EQ(ItemTextCopy(w, 2, 2, zvioUnicodeTextBit), w.substr(2, 4)); // bytes 3..6
  EXPECT_EQ(ItemTextCopy("abcd", 2, 2, 0), "bc");
  EXPECT_EQ(ItemTextCopy("abcd", 3, 99, 0), "cd");  // clipped
  EXPECT_EQ(ItemTextCopy("abcd", 9, 1, 0), "");
  EXPECT_EQ(ItemTextCopy("abcd", 0, 2, 0), "ab");   // a start before the first character starts there
  EXPECT_EQ(ItemTextCopy("abcd", 2, -1, 0), "");

  TZVRawByteString t = U(u"abcd");
  ItemTextDelete(t, 2, 2, zvioUnicodeTextBit);
  EXPECT_EQ(t, U(u"ad"));
  ItemTextDelete(t, 5, 1, zvioUnicodeTextBit); // outside: nothing
  EXPECT_EQ(t, U(u"ad"));
  ItemTextInsert(U(u"XY"), t, 2, zvioUnicodeTextBit);
  EXPECT_EQ(t, U(u"aXYd"));
  ItemTextInsert(U(u"!"), t, 99, zvioUnicodeTextBit); // past the end: appended
  EXPECT_EQ(t, U(u"aXYd!"));
  TZVRawByteString a = "ad";
  ItemTextInsert("bc", a, 2, 0);
  EXPECT_EQ(a, "abcd");
  ItemTextDelete(a, 3, 99, 0);
  EXPECT_EQ(a, "ab");

  EXPECT_TRUE(ItemTextCharIsBlank(U(u"a b"), 2, zvioUnicodeTextBit));
  EXPECT_FALSE(ItemTextCharIsBlank(U(u"a\u2020"), 2, zvioUnicodeTextBit)); // 0x20 low byte, non-zero high byte
  EXPECT_TRUE(ItemTextCharIsBlank("a b", 2, 0));
  EXPECT_FALSE(ItemTextCharIsBlank("a b", 4, 0));
  EXPECT_FALSE(ItemTextCharIsBlank("a b", 0, 0));

  const char16_t units[] = u"hello";
  EXPECT_EQ(FindCodeUnit(units, u'l', 5), units + 2);
  EXPECT_EQ(FindCodeUnit(units, u'o', 4), nullptr);
  EXPECT_EQ(FindCodeUnit(nullptr, u'o', 4), nullptr);
}

TEST(ItemText, OddLengthUnicodeIsRefused) {
  for (auto call : {+[] { RawToUnicodeString("abc"); }, +[] { RawUnicodeToAnsi(1252, "abc"); }}) {
    try {
      call();
      FAIL();
    } catch (const EZevoVeveError& e) {
      EXPECT_STREQ(e.what(), "Can't perform Unicode operation");
    }
  }
}

TEST(ItemText, ConversionsAndFallbacks) {
  SystemPagesGuard guard;
  SetSystemCodePages({1251, 866, 10007});
  EXPECT_EQ(RawToUnicodeString(U(u"\u4E2Dx")), u"\u4E2Dx");
  EXPECT_EQ(RawUnicodeToAnsi(1252, U(u"\u4E2D")), "?");
  EXPECT_EQ(RawUnicodeToAnsi(1252, U(u"a\u00E9\u4E2Db")), "a\xE9?b");
  EXPECT_EQ(RawUnicodeToAnsi(1252, ""), "");
  // An unusable code page converts in the system ANSI page (1251 here).
  EXPECT_EQ(RawToUnicodeString(AnsiToRawUnicode(12345, "\xC0")), u"\u0410");
  EXPECT_EQ(RawUnicodeToAnsi(12345, U(u"\u0410")), "\xC0");
  // 0, 1 and 2 stand for the system ANSI, OEM and Mac pages.
  EXPECT_EQ(RawToUnicodeString(AnsiToRawUnicode(0, "\xC0")), u"\u0410");
  EXPECT_EQ(RawToUnicodeString(AnsiToRawUnicode(1, "\x80")), u"\u0410"); // cp866
  EXPECT_EQ(RawToUnicodeString(AnsiToRawUnicode(2, "\x80")), u"\u0410"); // Mac Cyrillic
  EXPECT_EQ(AnsiToRawUnicode(1252, ""), "");
  EXPECT_EQ(AnsiToUTF8(1252, "caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(AnsiToUTF8(1252, ""), "");
  EXPECT_EQ(SymbolAnsiToRawUnicode("A\xFF"), std::string("A\xF0\xFF\xF0", 4));
  EXPECT_EQ(UnicodeToItemText(u"\u0416", true, 1251), U(u"\u0416"));
  EXPECT_EQ(UnicodeToItemText(u"\u0416", false, 1251), "\xC6");
  EXPECT_EQ(RawToUnicodeString(KeyboardAnsiToRawUnicode("\xC0")), u"\u0410");
  EXPECT_FALSE(CanConvertToCodePage(1252, U(u"plain")));
}

TEST(ItemText, ByteOrderMarks) {
  char16_t le[] = {0xFEFF, u'A'};
  char16_t* p = le;
  int n = 2;
  SkipUnicodeBOM(p, n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p[0], u'A');
  char16_t be[] = {0xFFFE, 0x4100};
  p = be;
  n = 2;
  SkipUnicodeBOM(p, n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p[0], u'A');
  char16_t none[] = {u'x'};
  p = none;
  n = 1;
  SkipUnicodeBOM(p, n);
  EXPECT_EQ(p, none);
  n = 0;
  SkipUnicodeBOM(p, n);
  EXPECT_EQ(p, none);
}

TEST(CharsetTables, CodePagesAndLanguages) {
  SystemPagesGuard guard;
  SetSystemCodePages({1252, 850, 10000});
  std::map<int, int> codePages = {{0, 1252},   {254, 1252}, {1, 0},      {2, 0},      {77, 2},     {128, 932},
                                  {129, 949},  {130, 1361}, {134, 936},  {136, 950},  {161, 1253}, {162, 1254},
                                  {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},
                                  {238, 1250}, {255, 1},    {3, 0},      {200, 0}};
  for (auto [charset, cp] : codePages) EXPECT_EQ(ZVCharsetToCodePage(uint8_t(charset)), cp) << charset;
  for (int ansi : {932, 936, 949, 950, 1361}) {
    SetSystemCodePages({ansi, ansi, 10000});
    EXPECT_TRUE(AnsiCodePageIsMultiByte()) << ansi;
    EXPECT_EQ(ZVCharsetToCodePage(2), 1252) << ansi;
  }
  std::map<int, int> languages = {{0, 0},       {1, 0},       {178, 0},     {186, 0},     {238, 0},
                                  {128, 1041},  {129, 1042},  {130, 2066},  {134, 2052},  {136, 1028},
                                  {161, 1032},  {162, 1055},  {163, 1066},  {177, 1037},  {204, 1049},
                                  {222, 1054},  {2, 1024},    {77, 1024},   {255, 1024},  {17, 1024}};
  for (auto [charset, lang] : languages) EXPECT_EQ(CharsetToLanguage(uint8_t(charset)), lang) << charset;
}

namespace {

// Python codec names of the code pages a character set can lead to (ANSI, OEM and Mac pages of every
// supported locale) that Python knows.
const std::map<int, std::string> kSingleBytePages = {
    {874, "cp874"},   {1250, "cp1250"}, {1251, "cp1251"}, {1252, "cp1252"}, {1253, "cp1253"},
    {1254, "cp1254"}, {1255, "cp1255"}, {1256, "cp1256"}, {1257, "cp1257"}, {1258, "cp1258"},
    {437, "cp437"},   {720, "cp720"},   {737, "cp737"},   {775, "cp775"},   {850, "cp850"},
    {852, "cp852"},   {857, "cp857"},   {862, "cp862"},   {866, "cp866"},   {10000, "mac_roman"},
    {10006, "mac_greek"}, {10007, "mac_cyrillic"}, {10029, "mac_latin2"}, {10079, "mac_iceland"},
    {10081, "mac_turkish"}};
const std::map<int, std::string> kDoubleBytePages = {
    {932, "cp932"}, {936, "gbk"}, {949, "cp949"}, {950, "cp950"}, {1361, "johab"}};

// Pages for which ICU has no converter: text in them falls back to the ANSI page. They are named here so
// that the oracle tests fail for any other page that loses its converter, and fail for these once ICU
// gains one (then they belong to the comparison).
const std::set<int> kPagesWithoutConverter = {10079, 1361};

// Whether the oracle can compare page cp; a page without a converter that is not known to lack one fails.
bool ComparablePage(int cp) {
  const bool supported = IsCodePageSupported(cp);
  if (kPagesWithoutConverter.count(cp)) {
    EXPECT_FALSE(supported) << "code page " << cp << " has a converter now: compare it";
    return false;
  }
  EXPECT_TRUE(supported) << "code page " << cp << " has no converter";
  return supported;
}

} // namespace

// Every byte of every single-byte page: decoding agrees with Python (undecodable bytes give "?"), and
// every decodable byte's character encodes back to that byte. Mismatches are collected per page so that
// one failure names every differing byte.
TEST(CodePageOracle, SingleBytePagesMatchPythonByteForByte) {
  std::string script = "import codecs\nfor cp, name in [";
  for (auto& [cp, name] : kSingleBytePages) script += "(" + std::to_string(cp) + ",'" + name + "'),";
  script += R"(]:
    out = []
    for b in range(256):
        try:
            out.append('%04X' % ord(bytes([b]).decode(name)))
        except UnicodeDecodeError:
            out.append('----')
    print(cp, ' '.join(out))
)";
  auto answer = qzrtest::RunPython(script);
  if (!answer) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(*answer);
  int pages = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    int cp;
    in >> cp;
    ++pages;
    if (!ComparablePage(cp)) continue;
    std::string diffs;
    for (int b = 0; b < 256; ++b) {
      std::string expected;
      in >> expected;
      const char byte = static_cast<char>(b);
      const UnicodeString got = RawToUnicodeString(AnsiToRawUnicode(cp, std::string_view(&byte, 1)));
      ASSERT_EQ(got.size(), 1u) << cp << " byte " << b;
      if (expected == "----") {
        // Undefined in Python's table: "?", or a mapping of the Windows table that must then round-trip.
        if (got[0] != u'?' && RawUnicodeToAnsi(cp, UnicodeToRawString(got)) != std::string(1, byte))
          diffs += " " + std::to_string(b);
        continue;
      }
      const char16_t want = static_cast<char16_t>(std::stoi(expected, nullptr, 16));
      if (got[0] != want) {
        diffs += " " + std::to_string(b);
        continue;
      }
      if (RawUnicodeToAnsi(cp, UnicodeToRawString(std::u16string(1, want))) != std::string(1, byte))
        diffs += " enc" + std::to_string(b);
    }
    EXPECT_EQ(diffs, "") << "code page " << cp;
  }
  EXPECT_EQ(pages, static_cast<int>(kSingleBytePages.size()));
}

// Samples of each double-byte page: 400 characters that Python encodes, both directions.
TEST(CodePageOracle, DoubleBytePagesMatchPythonOnSamples) {
  std::string script = "import random\nrandom.seed(7)\nfor cp, name in [";
  for (auto& [cp, name] : kDoubleBytePages) script += "(" + std::to_string(cp) + ",'" + name + "'),";
  script += R"(]:
    out = []
    while len(out) < 400:
        c = chr(random.choice([random.randint(0x4E00, 0x9FA5), random.randint(0xAC00, 0xD7A3),
                               random.randint(0x3041, 0x30F6), random.randint(0x20, 0x7E), random.randint(0xFF61, 0xFF9F)]))
        try:
            b = c.encode(name)
        except UnicodeEncodeError:
            continue
        if b.decode(name) != c:
            continue
        if cp == 950 and 0xC6 <= b[0] <= 0xC8:
            continue  # Windows keeps this Big5 block user-defined (private use); Python maps it
        out.append('%04X:%s' % (ord(c), b.hex().upper()))
    print(cp, ' '.join(out))
)";
  auto answer = qzrtest::RunPython(script);
  if (!answer) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(*answer);
  int pages = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    int cp;
    in >> cp;
    ++pages;
    if (!ComparablePage(cp)) continue;
    int mismatches = 0;
    std::string first;
    for (std::string pair; in >> pair;) {
      const char16_t ch = static_cast<char16_t>(std::stoi(pair.substr(0, 4), nullptr, 16));
      std::string bytes;
      for (size_t i = 5; i + 1 < pair.size(); i += 2) bytes += static_cast<char>(std::stoi(pair.substr(i, 2), nullptr, 16));
      const bool decodes = RawToUnicodeString(AnsiToRawUnicode(cp, bytes)) == std::u16string(1, ch);
      const bool encodes = RawUnicodeToAnsi(cp, UnicodeToRawString(std::u16string(1, ch))) == bytes;
      if (!decodes || !encodes) {
        if (first.empty()) first = pair;
        ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0) << "code page " << cp << ", first " << first;
  }
  EXPECT_EQ(pages, static_cast<int>(kDoubleBytePages.size()));
}

TEST(CodePageOracle, UnmappableTextBecomesQuestionMarksOneByOne) {
  // A lone lead byte of a double-byte page and a character the page lacks.
  EXPECT_EQ(RawToUnicodeString(AnsiToRawUnicode(932, "a\x82")), u"a?");
  EXPECT_EQ(RawUnicodeToAnsi(932, U(u"a\u0416\u00E9b")), "a\x84\x47?b");
  EXPECT_EQ(RawUnicodeToAnsi(1251, U(u"\u00E9\u00E8x")), "??x");
}
