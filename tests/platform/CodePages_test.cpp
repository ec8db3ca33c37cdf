// Code pages: every byte of the single-byte pages and every two-byte sequence of the double-byte pages
// against Python's codecs, the places where the platform's tables differ from those codecs, the system's
// pages by locale, lead bytes and character lengths.
#include "platform/CodePages.h"

#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace qzr;

namespace {

// Pairs a page number, as the library takes it, with the name of the Python codec that serves as
// its reference.
struct PageName {
  int page;
  const char* python;
};

// Both the Python script and the byte-by-byte test run over this list, so a page added here needs
// a codec that Python knows and support in the library.
constexpr PageName kSingleBytePages[] = {
    {437, "cp437"},   {720, "cp720"},   {737, "cp737"},   {775, "cp775"},   {850, "cp850"},   {852, "cp852"},
    {855, "cp855"},   {857, "cp857"},   {858, "cp858"},   {860, "cp860"},   {861, "cp861"},   {862, "cp862"},
    {863, "cp863"},   {864, "cp864"},   {865, "cp865"},   {866, "cp866"},   {869, "cp869"},   {874, "cp874"},
    {1250, "cp1250"}, {1251, "cp1251"}, {1252, "cp1252"}, {1253, "cp1253"}, {1254, "cp1254"}, {1255, "cp1255"},
    {1256, "cp1256"}, {1257, "cp1257"}, {1258, "cp1258"}, {10000, "mac_roman"}, {10006, "mac_greek"},
    {10007, "mac_cyrillic"}, {10029, "mac_latin2"}, {10081, "mac_turkish"}, {28591, "latin_1"},
};

constexpr PageName kDoubleBytePages[] = {{932, "cp932"}, {936, "gbk"}, {949, "cp949"}, {950, "cp950"}};

// Characters sampled for the encoding comparison.
UnicodeString EncodingSample() {
  // The order and number of these characters matter: Python's answers are matched to them by
  // position. No range touches the surrogates, so each UTF-16 unit is a whole character and both
  // sides count the same. The large ranges are stepped through to keep the comparison short.
  UnicodeString sample;
  for (char16_t c = 0x20; c < 0x0500; ++c) sample += c;
  for (char16_t c = 0x2000; c < 0x2400; c += 3) sample += c;
  for (char16_t c = 0x3000; c < 0x3100; ++c) sample += c;
  for (char16_t c = 0x4E00; c < 0x9FA0; c += 37) sample += c;
  for (char16_t c = 0xAC00; c < 0xD7A0; c += 41) sample += c;
  for (char16_t c = 0xFF01; c < 0xFF9F; ++c) sample += c;
  return sample;
}

// Python's answers, asked once for the whole file (starting Python is the slow part): "S" lines decode
// single bytes, "D" lines two-byte sequences ("<kind> <page> <hex bytes> <code point or ->"), "E" lines
// the encodings of the sample ("E <page> <hex> <hex> ...").
struct TOracle {
  // Stays false when Python could not be run; the tests that need its answers then skip instead of
  // failing.
  bool Available = false;
  // Keyed by page and upper-case hex bytes, as in {932, "82A0"}; the value is the code point.
  // Single holds -1 for a byte the codec leaves undefined, while Double has no entry at all for an
  // undefined sequence.
  std::map<std::pair<int, std::string>, int> Single, Double;
  // For each page, one hex string per character of EncodingSample, in the sample's order.
  std::map<int, std::vector<std::string>> Encoded;
};

// The static local is filled by the first call, and later calls return the same object, so Python
// runs once however many tests ask.
const TOracle& Oracle() {
  static const TOracle oracle = [] {
    TOracle o;
    // The two page tables are written into the script as Python lists of (number, 'codec') tuples,
    // so the C++ tables stay the single source for which pages are decoded. The pages of the
    // encoding comparison are listed in the script itself.
    std::string script = "single = [";
    for (const PageName& p : kSingleBytePages) script += "(" + std::to_string(p.page) + ",'" + p.python + "'),";
    script += "]\ndouble = [";
    for (const PageName& p : kDoubleBytePages) script += "(" + std::to_string(p.page) + ",'" + p.python + "'),";
    script += R"(]
import os, sys
out = []
for page, name in single:
    for b in range(256):
        try:
            c = bytes([b]).decode(name)
            out.append('S %d %02X %s' % (page, b, '%04X' % ord(c) if len(c) == 1 else '-'))
        except UnicodeDecodeError:
            out.append('S %d %02X -' % (page, b))
for page, name in double:
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            try:
                c = bytes([lead, trail]).decode(name)
            except UnicodeDecodeError:
                continue
            if len(c) == 1:
                out.append('D %d %02X%02X %04X' % (page, lead, trail, ord(c)))
text = open(os.environ['QZR_INPUT'], 'rb').read().decode('utf-16-le')
for page, name in [(1252,'cp1252'), (1251,'cp1251'), (1250,'cp1250'), (437,'cp437'), (866,'cp866'),
                   (932,'cp932'), (936,'gbk'), (949,'cp949'), (950,'cp950')]:
    out.append('E %d %s' % (page, ' '.join(c.encode(name, 'replace').hex().upper() for c in text)))
sys.stdout.write('\n'.join(out) + '\n')
)";
    // The sample is passed as UTF-16LE, low byte first, because the script decodes its input file
    // as utf-16-le.
    std::vector<unsigned char> input;
    for (char16_t c : EncodingSample()) {
      input.push_back(static_cast<unsigned char>(c & 0xFF));
      input.push_back(static_cast<unsigned char>(c >> 8));
    }
    auto text = qzrtest::RunPython(script, input);
    if (!text) return o;
    o.Available = true;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string kind, hex, cp;
      int page;
      in >> kind >> page;
      if (kind == "E") {
        // Indexing creates the page's list on first use; the loop then takes the hex strings until
        // the line ends.
        auto& list = o.Encoded[page];
        while (in >> hex) list.push_back(hex);
        continue;
      }
      in >> hex >> cp;
      (kind == "S" ? o.Single : o.Double)[{page, hex}] = cp == "-" ? -1 : std::stoi(cp, nullptr, 16);
    }
    return o;
  }();
  return oracle;
}

// Upper-case digits, two per byte, so that the result compares equal to the script's %02X and
// hex().upper() output. The cast to uint8_t is needed because char may be signed: byte C1 would
// otherwise be negative and give a negative index into digits.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    s += digits[static_cast<uint8_t>(c) >> 4];
    s += digits[static_cast<uint8_t>(c) & 15];
  }
  return s;
}

TEST(CodePages, EveryByteOfTheSingleBytePages) {
  if (!Oracle().Available) GTEST_SKIP() << "python3 is not available";
  const auto& python = Oracle().Single;
  // All 256 bytes are decoded in one call. The size check below must hold before decoded[b] can be
  // taken as the character of byte b.
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  for (const PageName& p : kSingleBytePages) {
    SCOPED_TRACE(p.page);
    ASSERT_TRUE(IsCodePageSupported(p.page));
    const UnicodeString decoded = CodePageToUnicode(all, p.page);
    ASSERT_EQ(decoded.size(), 256u);
    for (int b = 0; b < 256; ++b) {
      const std::string hex = Hex(std::string(1, static_cast<char>(b)));
      const int expected = python.at({p.page, hex});
      const char16_t got = decoded[b];
      // Byte 9F of page 864 is exempt from the comparison whichever way the codec answers; only
      // the round trip below still applies to it.
      if (expected >= 0 && !(p.page == 864 && b == 0x9F)) {
        EXPECT_EQ(got, expected) << "byte " << hex;
      } else if (expected < 0) {
        // Undefined in the codec: "?", the byte's own value (the C1 round trip of the ANSI pages) or a
        // private-use character of the platform's table.
        EXPECT_TRUE(got == u'?' || got == b || (got >= 0xE000 && got <= 0xF8FF) || (p.page == 864 && b == 0x9F))
            << "byte " << hex << " gave " << int(got);
      }
      // A "?" may stand for an undecodable byte, so it says nothing about the way back, and byte
      // 3F itself is passed over with it.
      if (got != u'?') {
        // Set to the opposite of the expected answer, so the check below fails if the call leaves
        // the flag untouched.
        bool used = true;
        EXPECT_EQ(UnicodeToCodePage(std::u16string_view(&got, 1), p.page, &used), std::string(1, static_cast<char>(b)))
            << "byte " << hex;
        EXPECT_FALSE(used);
      }
    }
  }
}

// Each row is checked in both directions, so these bytes must survive a round trip as well as
// decode to the given text.
TEST(CodePages, PlatformTablesWhereTheCodecsDiffer) {
  struct Case {
    int page;
    std::string bytes;
    UnicodeString text;
  };
  const Case cases[] = {
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"}, // unassigned bytes round-trip as C1
      {1252, "\x80\x9F", u"\u20AC\u0178"},
      {1251, "\x98", u"\u0098"},
      {437, "\x1A\x1C\x7F", u"\u001A\u001C\u007F"}, // controls are themselves
      {437, "\xE6", u"\u00B5"},
      {932, "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},
      {932, "\x1A\x7F", u"\u001A\u007F"},
      {936, "\x80", u"\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(CodePageToUnicode(c.bytes, c.page), c.text);
    EXPECT_EQ(UnicodeToCodePage(c.text, c.page), c.bytes);
  }
}

TEST(CodePages, EveryPairOfTheDoubleBytePages) {
  if (!Oracle().Available) GTEST_SKIP() << "python3 is not available";
  const auto& python = Oracle().Double;
  size_t compared = 0;
  for (const auto& [key, expected] : python) {
    const auto [page, hex] = key;
    // The four hex digits hold lead and trail byte: "82A0" becomes 82 and A0.
    std::string bytes = {static_cast<char>(std::stoi(hex.substr(0, 2), nullptr, 16)),
                         static_cast<char>(std::stoi(hex.substr(2, 2), nullptr, 16))};
    const UnicodeString got = CodePageToUnicode(bytes, page);
    // The platform's page 950 keeps the row C6A1..C8FE (kana and symbols in other vendors' tables) in the
    // private use area.
    if (page == 950 && got.size() == 1 && got[0] >= 0xE000 && got[0] <= 0xF8FF) continue;
    ASSERT_EQ(got.size(), 1u) << page << " " << hex;
    EXPECT_EQ(got[0], expected) << page << " " << hex;
    ++compared;
  }
  // Guards against a pass on too little data: if Python's list came back short, or the private-use
  // exception above swallowed too much, the loop alone would still succeed.
  EXPECT_GT(compared, 60000u);
}

TEST(CodePages, EncodingSampledCharactersAgainstPython) {
  if (!Oracle().Available) GTEST_SKIP() << "python3 is not available";
  const UnicodeString sample = EncodingSample();
  int pages = 0;
  for (const auto& [page, encoded] : Oracle().Encoded) {
    SCOPED_TRACE(page);
    // Answers are paired with characters by position, so a difference in length would shift every
    // later comparison.
    ASSERT_EQ(encoded.size(), sample.size());
    size_t index = 0;
    int differences = 0;
    for (char16_t c : sample) {
      const std::string& expected = encoded[index++];
      const std::string got = Hex(UnicodeToCodePage(std::u16string_view(&c, 1), page));
      if (got == expected) continue;
      ++differences;
      // The bytes differ from Python's, so they are decoded again to see which character they
      // really stand for.
      const UnicodeString ours = CodePageToUnicode(UnicodeToCodePage(std::u16string_view(&c, 1), page), page);
      if (expected == "3F") {
        // The platform fits what the page lacks to a near character (full-width Latin to ASCII, letters to
        // their base letters, ...); the strict codec answers "?".
        EXPECT_NE(ours, u"?") << std::hex << int(c);
      } else {
        // Several sequences decode to the character; the platform prefers another one (932's IBM rows).
        std::string bytes;
        for (size_t i = 0; i < expected.size(); i += 2)
          bytes += static_cast<char>(std::stoi(expected.substr(i, 2), nullptr, 16));
        const UnicodeString theirs = CodePageToUnicode(bytes, page);
        // Page 950's row C6A1..C8FE is private use in the platform's table (see above): nothing maps there.
        if (page == 950 && theirs.size() == 1 && theirs[0] >= 0xE000 && theirs[0] <= 0xF8FF && got == "3F") continue;
        EXPECT_EQ(ours, theirs) << std::hex << int(c) << " " << expected << " " << got;
        // Different bytes are accepted only if both sequences decode to the same character and
        // that is the sampled one.
        EXPECT_EQ(ours, UnicodeString(1, c));
      }
    }
    // The count goes into the test report for information; a difference that passed the checks
    // above is not a failure.
    RecordProperty("differences_" + std::to_string(page), differences);
    ++pages;
  }
  // The script encodes the sample for nine pages; a lower count means that some of its lines are
  // missing.
  EXPECT_EQ(pages, 9);
}

TEST(CodePages, UndecodableAndUnencodableText) {
  struct Case {
    int page;
    std::string bytes;
    UnicodeString text;
  };
  const Case decodes[] = {
      {932, "\x81", u"?"},                 // the text ends inside a character
      {932, "a\x81 b", u"a? b"},           // a lead byte without its trail: the next byte stands alone
      {932, "\x82\xA0", u"\u3042"},        // あ
      {932, "\x85\x40", u"??"},            // a well-formed pair that maps to nothing: one "?" per byte
      {1253, "\xD2", u"?"},
      {65001, "a\xFF" "b", u"a\uFFFD" "b"}, // UTF-8 shows the replacement character
      {65001, "\xE2\x82\xAC", u"\u20AC"},
      {65000, "+AKM-", u"\u00A3"},
      {42, "\x20\x41\x10", u"\uF020\uF041\u0010"},
  };
  for (const Case& c : decodes) EXPECT_EQ(CodePageToUnicode(c.bytes, c.page), c.text) << c.page;

  bool used = false;
  EXPECT_EQ(UnicodeToCodePage(u"a\u4E00b", 1252, &used), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(UnicodeToCodePage(u"\uFF21\uFF4D", 1252, &used), "Am"); // best fits, as the platform does
  // The flag was left true by the call for "a?b", so this shows that a call also clears it, and
  // that a near character does not count as a replacement.
  EXPECT_FALSE(used);
  EXPECT_EQ(UnicodeToCodePage(u"\U0001F600", 1252, &used), "?"); // one character, one "?"
  EXPECT_EQ(UnicodeToCodePage(u"x\xD800y", 1252, &used), "x?y");   // a lone surrogate
  // The yen sign goes to the single byte 5C, the backslash, while the cent sign takes the pair 81
  // 91.
  EXPECT_EQ(UnicodeToCodePage(u"\u3042\u00A5\u00A2", 932, &used), "\x82\xA0\\\x81\x91");
  EXPECT_EQ(UnicodeToCodePage(u"\u2170", 932, &used), "\xFA\x40"); // IBM row preferred over NEC's
  EXPECT_EQ(UnicodeToCodePage(u"\u20AC", 65001, &used), "\xE2\x82\xAC");
  EXPECT_FALSE(used);
  // Checked as a round trip rather than against fixed bytes. The plus sign is included because it
  // opens an encoded run in UTF-7 and must itself be escaped.
  EXPECT_EQ(CodePageToUnicode(UnicodeToCodePage(u"\u00A3x+", 65000), 65000), u"\u00A3x+");
  // Page 42 maps U+F041 to byte 41, but the ordinary letter A has no place there and is replaced.
  EXPECT_EQ(UnicodeToCodePage(u"\uF041\u0041", 42, &used), "A?");
  EXPECT_TRUE(used);
  EXPECT_EQ(CodePageToUnicode("", 1252), u"");
  EXPECT_EQ(UnicodeToCodePage(u"", 932), "");
  EXPECT_THROW(CodePageToUnicode("a", 12345), EConvertError);
  EXPECT_THROW(UnicodeToCodePage(u"a", 12345), EConvertError);
}

// A long text converts as its characters do one by one, whether its ASCII runs are narrowed a block at a
// time (pages that keep ASCII as it is) or looked up (pages that do not, such as EBCDIC's 37).
TEST(CodePages, ALongTextConvertsAsItsCharactersOneByOne) {
  ASSERT_TRUE(IsCodePageSupported(37));
  // Confirms that page 37 does move ASCII letters (A goes from 41 to C1); without that, the
  // looked-up path would not be exercised below.
  ASSERT_EQ(Hex(UnicodeToCodePage(u"A", 37)), "C1");
  UnicodeString ascii;
  for (char16_t c = 0; c < 0x80; ++c) ascii += c;
  // ASCII runs of several lengths, such as 15, 16, 17, 33 and 128, broken by other characters, so
  // that runs end on and beside multiples of 16.
  const UnicodeString texts[] = {
      ascii + ascii,
      ascii + u"\u00E9" + ascii.substr(3, 40) + u"\u3042" + ascii.substr(0, 17),
      UnicodeString(15, u'x') + u"\u0080" + UnicodeString(33, u'y'),
      UnicodeString(16, u'%') + u"\u066A" + UnicodeString(16, u'%'),
  };
  for (int page : {1252, 1251, 437, 864, 932, 936, 37}) {
    for (const UnicodeString& text : texts) {
      SCOPED_TRACE(std::to_string(page) + ", " + std::to_string(text.size()) + " characters");
      std::string oneByOne;
      // Works unit by unit because none of the texts contains a surrogate pair.
      for (char16_t c : text) oneByOne += UnicodeToCodePage(std::u16string_view(&c, 1), page);
      EXPECT_EQ(Hex(UnicodeToCodePage(text, page)), Hex(oneByOne));
    }
  }
}

TEST(CodePages, Support) {
  for (int page : {437, 850, 852, 866, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257,
                   1258, 10000, 10007, 42, 65000, 65001, CP_ACP, CP_OEMCP})
    EXPECT_TRUE(IsCodePageSupported(page)) << page;
  for (int page : {12345, -7, 1361 + 100000}) EXPECT_FALSE(IsCodePageSupported(page)) << page;
}

TEST(CodePages, LeadBytesAndCharacterLengths) {
  struct Case {
    int page;
    uint8_t byte;
    bool lead;
  };
  // Page 932 has two lead ranges, 81 to 9F and E0 to FC; A0 and B1 lie between them and stand
  // alone. E2 opens a three-byte UTF-8 sequence, yet it is no lead byte in this sense, which
  // concerns double-byte pages only.
  const Case cases[] = {{932, 0x81, true}, {932, 0x9F, true}, {932, 0xA0, false}, {932, 0xB1, false},
                        {932, 0xE0, true}, {932, 0xFC, true}, {932, 0xFD, false}, {936, 0x81, true},
                        {936, 0xFE, true}, {936, 0xFF, false}, {936, 0x80, false}, {949, 0xB0, true},
                        {950, 0xA4, true}, {950, 0x7F, false}, {1252, 0x81, false}, {65001, 0xE2, false}};
  for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByteEx(c.page, c.byte), c.lead) << c.page << " " << int(c.byte);
  EXPECT_TRUE(IsDBCSCodePage(932));
  EXPECT_FALSE(IsDBCSCodePage(1252));

  EXPECT_EQ(CharByteLength(932, "\x82\xA0x", 0), 2u);
  EXPECT_EQ(CharByteLength(932, "\x82\xA0x", 2), 1u);
  // An offset at the end of the text gives 0, so a loop that steps by this length must test for
  // the end itself.
  EXPECT_EQ(CharByteLength(932, "\x82\xA0x", 3), 0u);
  EXPECT_EQ(CharByteLength(932, "\x82", 0), 1u); // never past the end
  EXPECT_EQ(CharByteLength(1252, "\x82\xA0", 0), 1u);
  EXPECT_EQ(CharByteLength(65001, "\xE2\x82\xAC", 0), 3u);
  EXPECT_EQ(CharByteLength(65001, "\xE2\x82", 0), 2u);
  // Only bytes that continue the sequence are counted: E2 82 cut short gives 2, but E2 followed by
  // "x" gives 1.
  EXPECT_EQ(CharByteLength(65001, "\xE2x", 0), 1u);
}

TEST(CodePages, SystemPagesFollowTheLocale) {
  struct Case {
    const char* locale;
    int ansi, oem, mac;
  };
  // The language picks the pages, and the country matters for some: en_US has OEM page 437 and
  // en_GB 850, zh_CN differs from zh_TW. The part after the dot or @ changes nothing here, so
  // sr_RS@latin still gets the Cyrillic pages.
  const Case cases[] = {
      {"ja_JP.UTF-8", 932, 932, 10001}, {"zh_CN.UTF-8", 936, 936, 10008}, {"zh_SG", 936, 936, 10008},
      {"zh_TW.Big5", 950, 950, 10002},  {"zh_HK", 950, 950, 10002},       {"ko_KR.EUC-KR", 949, 949, 10003},
      {"th_TH", 874, 874, 10021},       {"pl_PL.UTF-8", 1250, 852, 10029}, {"cs", 1250, 852, 10029},
      {"ru_RU.UTF-8", 1251, 866, 10007}, {"uk_UA", 1251, 866, 10007},     {"el_GR", 1253, 737, 10006},
      {"tr_TR", 1254, 857, 10081},      {"he_IL", 1255, 862, 10005},      {"ar_EG", 1256, 720, 10004},
      {"lt_LT", 1257, 775, 10029},      {"vi_VN", 1258, 1258, 10000},     {"de_DE.UTF-8", 1252, 850, 10000},
      {"en_US.UTF-8", 1252, 437, 10000}, {"en_GB", 1252, 850, 10000},     {"C", 1252, 437, 10000},
      {"POSIX", 1252, 437, 10000},      {"", 1252, 437, 10000},           {"sr_RS@latin", 1251, 866, 10007},
  };
  for (const Case& c : cases) {
    const TSystemCodePages p = CodePagesForLocale(c.locale);
    EXPECT_EQ(p.Ansi, c.ansi) << c.locale;
    EXPECT_EQ(p.Oem, c.oem) << c.locale;
    EXPECT_EQ(p.Mac, c.mac) << c.locale;
  }
}

TEST(CodePages, SystemPagesFromTheEnvironmentAndTheSetter) {
  const char* saved = std::getenv("LC_ALL");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards saved is only
  // tested for null, to tell an unset variable from an empty one.
  const std::string savedValue = saved ? saved : "";
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  // Must follow setenv, so that the pages are worked out again from the new locale.
  ResetSystemCodePages();
  EXPECT_EQ(GetACP(), 1251);
  EXPECT_EQ(GetOEMCP(), 866);
  EXPECT_EQ(AnsiToUnicode("\xC0"), u"\u0410");
  // The setter wins over the environment: LC_ALL still names a Russian locale, yet byte C0 now
  // decodes as U+00C0 instead of U+0410.
  SetSystemCodePages({1252, 850, 10000});
  EXPECT_EQ(GetACP(), 1252);
  EXPECT_EQ(ResolveCodePage(CP_ACP), 1252);
  EXPECT_EQ(ResolveCodePage(CP_OEMCP), 850);
  EXPECT_EQ(ResolveCodePage(CP_MACCP), 10000);
  EXPECT_EQ(ResolveCodePage(1251), 1251);
  EXPECT_EQ(AnsiToUnicode("\xC0"), u"\u00C0");
  EXPECT_EQ(UnicodeToAnsi(u"\u00C0\u0410"), "\xC0?");
  EXPECT_EQ(CodePageToUnicode("\x80", CP_OEMCP), u"\u00C7");
  if (saved) setenv("LC_ALL", savedValue.c_str(), 1);
  else unsetenv("LC_ALL");
  // The pages are shared by the whole process, so they are reset after the variable is restored;
  // otherwise later tests would run with 1252 and 850.
  ResetSystemCodePages();
}

TEST(CodePages, CharsetsToPages) {
  // Pages other than the usual Western ones show which charsets follow the system: 1 and the
  // unknown 99 give the ANSI page 1251, 77 the Mac page 10007 and 255 the OEM page 866, while 0
  // stays at 1252.
  SetSystemCodePages({1251, 866, 10007});
  const std::pair<int, int> cases[] = {{0, 1252},   {1, 1251},   {2, 42},     {77, 10007}, {128, 932},
                                       {129, 949},  {130, 1361}, {134, 936},  {136, 950},  {161, 1253},
                                       {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
                                       {204, 1251}, {222, 874},  {238, 1250}, {255, 866},  {99, 1251}};
  for (auto [charset, page] : cases) EXPECT_EQ(CharsetToCodePage(charset), page) << charset;
  ResetSystemCodePages();
}

} // namespace
