// Integer formatting and UTF-8 reading of the string helpers.
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace qzr {
namespace {

TEST(Strings, IntToStrWritesEveryIntegerInDecimal) {
  const struct {
    int64_t Value;
    const char16_t* Text;
  } cases[] = {
      {0, u"0"},
      {7, u"7"},
      {-1, u"-1"},
      {65535, u"65535"},
      {-2147483648LL, u"-2147483648"},
      {std::numeric_limits<int64_t>::max(), u"9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), u"-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(IntToStr(c.Value), UnicodeString(c.Text)) << c.Value;
}

// UTF-8 read in two pieces, cut anywhere, with the cut-short sequence put before the second piece, reads as the
// whole does: valid sequences of one to four bytes, and malformed ones (a stray continuation byte, a sequence
// cut short by an ASCII byte, an overlong form, a surrogate, a byte that starts nothing).
TEST(Strings, Utf8ReadInPiecesReadsAsTheWhole) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b\x80\xE2\x82" "c\xC0\xAF\xED\xA0\x80\xFF\xF0\x9F\x98";
  const UnicodeString whole = Utf8ToUtf16(text);
  EXPECT_EQ(whole.substr(0, 6), UnicodeString(u"a\u00E9\u20AC\U0001F600b"));
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::string first = text.substr(0, cut);
    const size_t complete = Utf8CompletePrefix(first);
    UnicodeString pieces;
    AppendUtf8AsUtf16(pieces, std::string_view(first).substr(0, complete));
    AppendUtf8AsUtf16(pieces, first.substr(complete) + text.substr(cut));
    EXPECT_EQ(pieces, whole) << cut;
  }
}

} // namespace
} // namespace qzr
