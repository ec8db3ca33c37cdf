// Integer formatting of the string helpers.
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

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

} // namespace
} // namespace qzr
