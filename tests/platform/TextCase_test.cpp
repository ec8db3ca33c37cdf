// Case mapping that keeps lengths, the ASCII forms, and the engine's comparator: its order under a locale,
// case handling, and that it is a total order that index keys can rely on.
#include "platform/TextCase.h"

#include "platform/CodePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace qzr;

namespace {

class TextCaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetCollationLocale("en_US");
    SetSystemCodePages({1252, 850, 10000});
  }
  void TearDown() override {
    SetCollationLocale("");
    ResetSystemCodePages();
  }
};

TEST_F(TextCaseTest, WideCaseKeepsTheLength) {
  struct Case {
    UnicodeString text, upper, lower;
  };
  const Case cases[] = {
      {u"abc XYZ 123", u"ABC XYZ 123", u"abc xyz 123"},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", u"\u00E9t\u00E9"},
      {u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},       // ß has no one-unit upper form
      {u"\u00FF", u"\u0178", u"\u00FF"},
      {u"\u03C3\u03C2", u"\u03A3\u03A3", u"\u03C3\u03C2"},
      {u"\u0416\u0436", u"\u0416\u0416", u"\u0436\u0436"},
      {u"\U00010428", u"\U00010428", u"\U00010428"},          // surrogates are left alone
      {u"\xD800x", u"\xD800X", u"\xD800x"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideUpperCase(c.text), c.upper);
    EXPECT_EQ(WideLowerCase(c.upper), c.lower == u"\u03C3\u03C2" ? u"\u03C3\u03C3" : c.lower);
    EXPECT_EQ(AnsiUpperCase(std::u16string_view(c.text)), c.upper);
  }
  UnicodeString buffer = u"mixed Case";
  CharUpperBuffW(buffer.data(), 5);
  EXPECT_EQ(buffer, u"MIXED Case");
  CharLowerBuffW(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, u"mixed case");
}

// Text shown in capitals takes Unicode's full upper-casing of the root locale (the vectors are entries of
// the Unicode Character Database's SpecialCasing.txt and UnicodeData.txt), whatever the collation locale,
// and tells where each stored unit's capitals end.
TEST_F(TextCaseTest, FullUpperCaseGivesTheCapitalsAndWhereEachUnitsEnd) {
  SetCollationLocale("tr_TR"); // the root mapping: "i" is "I", not the dotted capital
  const struct {
    UnicodeString text, upper;
    std::vector<size_t> ends;
  } cases[] = {
      {u"stra\u00DFe", u"STRASSE", {1, 2, 3, 4, 6, 7}},
      {u"\uFB01x", u"FIX", {2, 3}},                                 // the ligature fi
      {u"\u0149", u"\u02BCN", {2}},                                // n preceded by apostrophe
      {u"\u0390", u"\u0399\u0308\u0301", {3}},                     // iota with dialytika and tonos
      {u"i\u0131", u"II", {1, 2}},
      {u"\U00010428a", u"\U00010400A", {2, 2, 3}},                 // a surrogate pair's capitals go to its first unit
      {u"\xD800x", u"\xD800X", {1, 2}},                            // a lone surrogate stays
      {u"ABC 12", u"ABC 12", {1, 2, 3, 4, 5, 6}},
      {u"", u"", {}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> ends;
    EXPECT_EQ(FullUpperCase(c.text, &ends), c.upper);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(FullUpperCase(c.text), c.upper);
  }
}

// SameUpperCase answers as comparing the two upper-cased copies would, over every pair of a mixed set.
TEST_F(TextCaseTest, SameUpperCaseMatchesUpperCasedCopies) {
  const UnicodeString texts[] = {
      u"",           u"ParentID",     u"PARENTID",     u"parentid",  u"ParentId ", u"Parent",
      u"\u00E9t\u00E9", u"\u00C9T\u00C9",    u"\u00C9t\u00E9",   u"et\u00E9",   u"stra\u00DFe", u"STRA\u00DFE",
      u"STRASSE",    u"\u03C3\u03C2",     u"\u03A3\u03A3",     u"\u03C3\u03C3", u"\u0436",     u"\u0416",
      u"\U00010428", u"\U00010400",   u"\xD800x",      u"\xD800X",    u"\u00FF",     u"\u0178",
      u"a_b",        u"A_B",          u"A-B",          u"[",         u"{",         u"`",
  };
  for (const UnicodeString& a : texts)
    for (const UnicodeString& b : texts)
      EXPECT_EQ(SameUpperCase(a, b), AnsiUpperCase(a) == AnsiUpperCase(b))
          << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
}

TEST_F(TextCaseTest, AnsiCaseInTheSystemPage) {
  struct Case {
    std::string text, upper;
  };
  const Case cases[] = {
      {"abc\xE9\xFF", "ABC\xC9\x9F"}, // é -> É, ÿ -> Ÿ (0x9F in 1252)
      {"\x9A\x9C", "\x8A\x8C"},       // š œ
      {"\xDF", "\xDF"},
      {"\x81", "\x81"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiUpperCase(c.text), c.upper);
    EXPECT_EQ(AnsiLowerCase(c.upper), c.text == "\xDF" || c.text == "\x81" ? c.text : c.text);
  }
  std::string buf = "ab\xE9";
  CharUpperBuffA(buf.data(), buf.size());
  EXPECT_EQ(buf, "AB\xC9");
  CharLowerBuffA(buf.data(), 1);
  EXPECT_EQ(buf, "aB\xC9");
  // In a double-byte page trail bytes are never taken for letters.
  EXPECT_EQ(CodePageUpperCase("a\x83\x61z", 932), "A\x83\x61Z");
  EXPECT_EQ(CodePageUpperCase("\x82\x81", 932), "\x82\x60"); // full-width a -> A, same length
  EXPECT_EQ(CodePageUpperCase("\xE0\xE1", 1251), "\xC0\xC1");
  EXPECT_EQ(CodePageLowerCase("\xC0", 1251), "\xE0");
  EXPECT_EQ(CodePageUpperCase("abc\xE9", 12345), "ABC\xE9"); // unknown page: ASCII only
}

TEST_F(TextCaseTest, AsciiOnlyForms) {
  EXPECT_EQ(UpperCase(u"abc\u00E9"), u"ABC\u00E9");
  EXPECT_EQ(LowerCase(u"ABC\u00C9"), u"abc\u00C9");
  EXPECT_EQ(UpperCase(std::string_view("ab\xE9")), "AB\xE9");
  EXPECT_EQ(LowerCase(std::string_view("AB\xC9")), "ab\xC9");
  EXPECT_TRUE(SameText(u"Node", u"NODE"));
  EXPECT_FALSE(SameText(u"\u00E9", u"\u00C9"));
  EXPECT_TRUE(SameText(std::string_view("ByID"), std::string_view("byid")));
  EXPECT_EQ(CompareText(u"abc", u"ABD") < 0, true);
  EXPECT_EQ(CompareText(u"abc", u"ABC"), 0);
  EXPECT_GT(CompareText(u"abcd", u"ABC"), 0);
  EXPECT_LT(CompareText(std::string_view("a"), std::string_view("\xE9")), 0); // bytes compare unsigned
  EXPECT_LT(CompareStr(u"B", u"a"), 0);
}

int Cmp(const UnicodeString& a, const UnicodeString& b, bool ignoreCase) {
  return CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0), a, b);
}

TEST_F(TextCaseTest, ComparatorOrder) {
  struct Case {
    UnicodeString a, b;
    bool ignoreCase;
    int result;
  };
  const Case cases[] = {
      {u"a", u"B", false, CSTR_LESS_THAN},           // alphabet before code units
      {u"a", u"A", false, CSTR_LESS_THAN},           // lower case first, never equal
      {u"A", u"a", true, CSTR_EQUAL},
      {u"Node", u"NODE", true, CSTR_EQUAL},
      {u"resume", u"r\u00E9sum\u00E9", true, CSTR_LESS_THAN}, // accents count when case does not
      {u"r\u00E9sum\u00E9", u"rz", false, CSTR_LESS_THAN},
      {u"co-op", u"coop", false, CSTR_LESS_THAN},     // punctuation takes part
      {u"co-op", u"coop", true, CSTR_LESS_THAN},
      {u"", u"a", false, CSTR_LESS_THAN},
      {u"", u"", false, CSTR_EQUAL},
      {u"abc", u"abc", false, CSTR_EQUAL},
      {u"10", u"9", false, CSTR_LESS_THAN},
      {UnicodeString(u"a\0b", 3), u"ab", false, CSTR_LESS_THAN}, // an ignorable unit still makes them differ
      {UnicodeString(u"a\0b", 3), u"AB", true, CSTR_LESS_THAN},
      {u"\uFF21", u"A", true, CSTR_GREATER_THAN},     // full width is not a case difference
      {u"\u00E4", u"z", false, CSTR_LESS_THAN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cmp(c.a, c.b, c.ignoreCase), c.result) << Utf16ToUtf8(c.a) << " vs " << Utf16ToUtf8(c.b);
    EXPECT_EQ(Cmp(c.b, c.a, c.ignoreCase), 4 - c.result) << Utf16ToUtf8(c.b) << " vs " << Utf16ToUtf8(c.a);
  }
  EXPECT_LT(AnsiCompareStr(u"a", u"A"), 0);
  EXPECT_EQ(AnsiCompareText(u"a", u"A"), 0);
  EXPECT_TRUE(AnsiSameText(u"\u00C9t\u00C9", u"\u00E9t\u00E9"));
}

TEST_F(TextCaseTest, ComparatorIsATotalOrder) {
  std::mt19937 rng(12345);
  const char16_t alphabet[] = u"aAbB\u00E9\u00C9-' 0\u0000\u00DF\uFF41z\u0301";
  std::vector<UnicodeString> texts;
  for (int i = 0; i < 300; ++i) {
    UnicodeString s;
    int len = rng() % 5;
    for (int k = 0; k < len; ++k) s += alphabet[rng() % (std::size(alphabet) - 1)];
    texts.push_back(s);
  }
  for (bool ignoreCase : {false, true}) {
    SCOPED_TRACE(ignoreCase);
    std::vector<UnicodeString> sorted = texts;
    std::sort(sorted.begin(), sorted.end(),
              [&](const UnicodeString& a, const UnicodeString& b) { return Cmp(a, b, ignoreCase) == CSTR_LESS_THAN; });
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
      const int r = Cmp(sorted[i], sorted[i + 1], ignoreCase);
      EXPECT_NE(r, CSTR_GREATER_THAN);
      if (!ignoreCase) {
        EXPECT_EQ(r == CSTR_EQUAL, sorted[i] == sorted[i + 1]);
      } else if (r == CSTR_EQUAL) {
        EXPECT_EQ(WideUpperCase(sorted[i]), WideUpperCase(sorted[i + 1]));
      }
    }
    // Transitivity over every triple of a slice.
    for (size_t i = 0; i < 25; ++i)
      for (size_t j = 0; j < 25; ++j)
        for (size_t k = 0; k < 25; ++k) {
          const auto &a = texts[i], &b = texts[j], &c = texts[k];
          if (Cmp(a, b, ignoreCase) != CSTR_GREATER_THAN && Cmp(b, c, ignoreCase) != CSTR_GREATER_THAN) {
            EXPECT_NE(Cmp(a, c, ignoreCase), CSTR_GREATER_THAN);
          }
        }
  }
}

TEST_F(TextCaseTest, AnsiComparatorInTheSystemPage) {
  auto cmp = [](std::string_view a, std::string_view b, bool ignoreCase) {
    return CompareStringA(LOCALE_USER_DEFAULT, SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0), a, b);
  };
  EXPECT_EQ(cmp("\xE9t\xE9", "ETE", false), CSTR_GREATER_THAN);
  EXPECT_EQ(cmp("\xE9t\xE9", "\xC9T\xC9", true), CSTR_EQUAL);
  EXPECT_EQ(cmp("\xE9", "f", false), CSTR_LESS_THAN); // é sorts with e, not by its byte
  // Bytes that decode alike still differ: in 1253 the unassigned 0xD2 reads as "?".
  SetSystemCodePages({1253, 737, 10006});
  EXPECT_NE(cmp("a?", "a\xD2", false), CSTR_EQUAL);
  EXPECT_NE(cmp("a?", "a\xD2", true), CSTR_EQUAL);
  EXPECT_EQ(cmp("a?", "a?", true), CSTR_EQUAL);
  SetSystemCodePages({1252, 850, 10000});
  EXPECT_NE(cmp(std::string_view("a\0", 2), "a", false), CSTR_EQUAL);
  EXPECT_EQ(cmp("same", "same", false), CSTR_EQUAL);
  EXPECT_LT(AnsiCompareStr(std::string_view("a"), std::string_view("B")), 0);
  EXPECT_EQ(AnsiCompareText(std::string_view("abc"), std::string_view("ABC")), 0);
  EXPECT_TRUE(AnsiSameText(std::string_view("\xE9"), std::string_view("\xC9")));
}

// ASCII texts, which the 8-bit comparator reads as they stand, order exactly as their wide forms do, in every
// locale and case mode: symbols, digits, case, embedded NULs, prefixes and texts equal but for case.
TEST_F(TextCaseTest, AsciiTextsCompareAsTheirWideForms) {
  std::vector<std::string> texts = {"",   "a",     "A",    "b",     "B",    "_",     "[",   "`",   "~",  "a b",
                                    "ab", "aB",    "Ab",   "co-op", "coop", "Coop",  "i",   "I",   "1",  "10",
                                    "9",  "a-b",   "a_b",  "ch",    "cz",   "aa",    "\x7f", "z",   "Z",  "\t"};
  texts.push_back(std::string("a\0b", 3));
  texts.push_back(std::string("a\0", 2));
  std::mt19937 random(7);
  for (int i = 0; i < 40; ++i) {
    std::string t(size_t(random() % 6), ' ');
    for (char& c : t) c = char("aAbB_-. 0zZ"[random() % 11]);
    texts.push_back(t);
  }
  for (const char* locale : {"en_US", "sv_SE", "tr_TR", "cs_CZ"}) {
    SetCollationLocale(locale);
    for (const bool ignoreCase : {false, true}) {
      const uint32_t flags = SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0);
      for (const std::string& a : texts)
        for (const std::string& b : texts) {
          const UnicodeString wa(a.begin(), a.end()), wb(b.begin(), b.end());
          EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, flags, a, b), CompareStringW(LOCALE_USER_DEFAULT, flags, wa, wb))
              << locale << " " << ignoreCase << " '" << a << "' '" << b << "'";
        }
    }
  }
}

TEST_F(TextCaseTest, CollationFollowsTheLocale) {
  EXPECT_EQ(GetCollationLocale(), "en_US");
  EXPECT_EQ(Cmp(u"\u00E4", u"z", false), CSTR_LESS_THAN);
  SetCollationLocale("sv_SE.UTF-8");
  EXPECT_EQ(GetCollationLocale(), "sv_SE");
  EXPECT_EQ(Cmp(u"\u00E4", u"z", false), CSTR_GREATER_THAN); // Swedish sorts ä after z
  SetCollationLocale("C");
  EXPECT_EQ(GetCollationLocale(), "en_US");
  SetCollationLocale("xx_NOWHERE");
  EXPECT_EQ(Cmp(u"a", u"b", false), CSTR_LESS_THAN); // an unknown locale falls back, never fails
}

} // namespace
