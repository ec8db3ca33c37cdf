// The buffer search: one table of what it finds, by option, start and selection length.
#include "platform/BufferSearch.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

TEST(BufferSearchTest, FindsAsTheRulesSay) {
  struct Case {
    const char* what;
    UnicodeString buffer;
    // The search begins at start + selLength. For "aaa" with a selection of 1 at offset 0 it
    // begins at 1 and finds "aa" there; with the same selection at offset 1 it begins at 2, where
    // one character is left, and finds nothing.
    size_t start, selLength;
    UnicodeString text;
    TStringSearchOptions options;
    // Counted in UTF-16 units from the front of the buffer, not from the start offset; -1 means no
    // match.
    ptrdiff_t found;
  };
  // Two UTF-16 units long, so in "a" + pair + " a" the separate "a" sits at offset 4 (1 + 2 + 1).
  // pair.substr(1) is the trailing half alone, which must not match inside the whole pair.
  const UnicodeString pair = u"\U0001D400"; // MATHEMATICAL BOLD CAPITAL A: a letter outside the BMP
  const Case cases[] = {
      {"whole word skips the word's tail", u"cab ab", 0, 0, u"ab", soWholeWord, 4},
      {"not whole word: the first occurrence", u"cab ab", 0, 0, u"ab", 0, 1},
      {"overlapping from 0", u"aaa", 0, 0, u"aa", 0, 0},
      {"overlapping from 1", u"aaa", 1, 0, u"aa", 0, 1},
      {"the selection is passed over", u"aaa", 0, 1, u"aa", 0, 1},
      {"nothing after the selection", u"aaa", 1, 1, u"aa", 0, -1},
      {"case ignored", u"xAbC", 0, 0, u"abc", 0, 1},
      {"case matched", u"xAbC", 0, 0, u"abc", soMatchCase, -1},
      {"case matched, found", u"abc xAbC", 0, 0, u"AbC", soMatchCase, 5},
      {"sharp s is not SS: capitals keep the length", u"SS", 0, 0, u"\u00DF", 0, -1},
      {"SS is not sharp s", u"stra\u00DFe", 0, 0, u"STRASSE", 0, -1},
      {"sharp s finds itself", u"stra\u00DFe", 0, 0, u"\u00DF", 0, 4},
      {"accented capitals", u"caf\u00C9", 0, 0, u"\u00E9", 0, 3},
      {"a surrogate pair", u"x" + pair + u"y", 0, 0, pair, 0, 1},
      {"half a pair is not a match", u"x" + pair, 0, 0, pair.substr(1), 0, -1},
      {"a letter outside the BMP continues a word", u"a" + pair + u" a", 0, 0, u"a", soWholeWord, 4},
      {"digits continue a word", u"a12 12", 0, 0, u"12", soWholeWord, 4},
      {"punctuation ends a word", u"(ab).", 0, 0, u"ab", soWholeWord, 1},
      {"the start offset begins a word", u"xab", 1, 0, u"ab", soWholeWord, 1},
      {"inside a word is no word start", u"xab", 0, 0, u"ab", soWholeWord, -1},
      {"followed by a letter", u"abc", 0, 0, u"ab", soWholeWord, -1},
      {"NUL is a character like any other", UnicodeString(u"a\0b", 3), 0, 0, UnicodeString(u"\0b", 2), 0, 1},
      {"an empty text", u"abc", 0, 0, u"", 0, -1},
      {"an empty buffer", u"", 0, 0, u"a", 0, -1},
      {"a start past the end", u"abc", 4, 0, u"a", 0, -1},
      {"a selection past the end", u"abc", 2, 5, u"a", 0, -1},
      {"a text longer than the buffer", u"ab", 0, 0, u"abc", 0, -1},
  };
  // The case's description is printed on failure, since the compared offsets alone would not tell
  // which row broke.
  for (const Case& c : cases)
    EXPECT_EQ(SearchBuf(c.buffer, c.start, c.selLength, c.text, c.options), c.found) << c.what;
}

TEST(BufferSearchTest, LongTextsAndManyMatches) {
  const UnicodeString text(2000, u'a');
  UnicodeString buffer(4000, u'a');
  EXPECT_EQ(SearchBuf(buffer, 0, 0, text, 0), 0);
  EXPECT_EQ(SearchBuf(buffer, 2000, 0, text, 0), 2000);
  // From 2000 exactly 2000 letters are left and the text still fits; from 2001 only 1999 are.
  EXPECT_EQ(SearchBuf(buffer, 2001, 0, text, 0), -1);
  // Every offset from 0 to 2000 matches letter for letter, but each match has another "a" before
  // or after it, so none is a whole word.
  EXPECT_EQ(SearchBuf(buffer, 0, 0, text, soWholeWord), -1);
}

} // namespace
