/*
 * Runs Format over two tables: templates with the text they must give, and templates that must
 * raise EConvertError. Both use the same row type and pass the arguments as one list. No format
 * settings are passed, so the expected numbers hold with a point for decimals and a comma for
 * thousands.
 */
#include "platform/Format.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

struct FormatCase {
  const char16_t* fmt;
  TVarRecs args;
  const char16_t* expected;
};

TEST(Format, TableOfCases) {
  // Precision on %d is a minimum digit count that leaves out the sign: -12 gives -00012. An index
  // moves the position for what follows, so "%0:s %s" goes on to argument 1. "*" takes the width
  // from the list, before the value.
  const FormatCase cases[] = {
      {u"%d", {42}, u"42"},
      {u"%d", {-42}, u"-42"},
      {u"%d", {int64_t(1) << 40}, u"1099511627776"},
      {u"%s", {u"abc"}, u"abc"},
      {u"%x", {255}, u"FF"},
      {u"%x", {-1}, u"FFFFFFFF"},
      {u"%.5d", {30445}, u"30445"},
      {u"%.5d", {2011}, u"02011"},
      {u"%.5d", {-12}, u"-00012"},
      {u"%5d", {2011}, u" 2011"},
      {u"%-5d|", {7}, u"7    |"},
      {u"%0:s-%0:s", {u"a"}, u"a-a"},
      {u"%1:s %0:s", {u"a", u"b"}, u"b a"},
      {u"%0:s %s", {u"a", u"b"}, u"a b"},
      {u"100%%", {}, u"100%"},
      {u"%*d", {4, 7}, u"   7"},
      {u"%.2s", {u"abcdef"}, u"ab"},
      {u"%u", {-1}, u"4294967295"},
      {u"%f", {1.5}, u"1.50"},
      {u"%.3f", {-2.0}, u"-2.000"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"%e", {1234.5}, u"1.23450000000000E+003"},
      {u"%g", {0.5}, u"0.5"},
      {u"%g", {1e20}, u"1E20"},
      {u"%s", {TVarRec::Ansi("x\xE9")}, u"x\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.expected) << Utf16ToUtf8(c.fmt);
}

TEST(Format, MismatchRaisesConvertError) {
  // Argument types are not converted: an integer is refused for both %s and %f. The expected field
  // is unused here, hence nullptr.
  const FormatCase bad[] = {
      {u"%d", {u"text"}, nullptr},
      {u"%s", {5}, nullptr},
      {u"%f", {5}, nullptr},
      {u"%d", {}, nullptr},
      {u"%", {}, nullptr},
      {u"%q", {1}, nullptr},
      {u"%s %s", {u"one"}, nullptr},
  };
  for (const auto& c : bad) EXPECT_THROW(Format(c.fmt, c.args), EConvertError) << Utf16ToUtf8(c.fmt);
}

} // namespace
