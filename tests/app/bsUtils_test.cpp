// The viewer's small utility routines: character removal, GUID texts and long path names.
#include "app/bsStrUtils.h"
#include "app/bsSysPath.h"

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <set>
#include <gtest/gtest.h>

namespace qzr {
namespace {

TEST(RemoveChars, Table) {
  // Chars works as a set, not as a substring: taking "ca" out of "abcabc" leaves "bb", so its
  // order does not matter. The last case needs both UTF-16 units of the emoji gone, since a lone
  // surrogate left behind would break the text.
  const struct {
    const char16_t* S;
    const char16_t* Chars;
    const char16_t* Expected;
  } cases[] = {
      {u"&Open", u"&", u"Open"},       {u"a&&b", u"&", u"ab"},        {u"&Открыть...", u"&", u"Открыть..."},
      {u"Select &All", u"", u"Select &All"}, {u"", u"&", u""},        {u"abcabc", u"ca", u"bb"},
      {u"&&&", u"&", u""},             {u"x\U0001F600y", u"\U0001F600", u"xy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveChars(c.S, c.Chars), c.Expected) << Utf16ToUtf8(c.S);
}

TEST(NewGuidText, BracedUpperCaseAndNewEveryTime) {
  std::set<UnicodeString> seen;
  for (int i = 0; i < 200; ++i) {
    const UnicodeString guid = NewGuidText();
    // 32 digits, 4 hyphens and 2 braces make 38. This is an ASSERT because the code below indexes
    // up to 36 and would read outside a shorter text.
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), u'{');
    EXPECT_EQ(guid.back(), u'}');
    for (size_t at = 1; at < 37; ++at) {
      // Groups of 8-4-4-4-12 digits after the brace at 0 put the hyphens at 1+8=9, then 14, 19 and
      // 24.
      const bool hyphen = at == 9 || at == 14 || at == 19 || at == 24;
      const char16_t c = guid[at];
      if (hyphen) {
        EXPECT_EQ(c, u'-') << Utf16ToUtf8(guid);
      }
      else
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << Utf16ToUtf8(guid);
    }
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(LongPathName, ResolvesExistingPathsAndFailsQuietly) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("Long name.qzr");
  qzrtest::WriteAll(file, {0});
  std::filesystem::create_directory(dir.Path() / "sub");
  std::filesystem::create_symlink(file, dir.Path() / "link.qzr");
  // The expected name comes from the file system itself, so the test still holds when the
  // temporary directory is reached through a link.
  const UnicodeString canonical = Utf8ToUtf16(std::filesystem::canonical(file).string());

  EXPECT_EQ(LongPathName(Utf8ToUtf16(file)), canonical);
  EXPECT_EQ(LongPathName(Utf8ToUtf16(dir.File("sub/../Long name.qzr"))), canonical);
  EXPECT_EQ(LongPathName(Utf8ToUtf16(dir.File("link.qzr"))), canonical);
  EXPECT_EQ(LongPathName(Utf8ToUtf16(dir.File("missing.qzr"))), u"");
  EXPECT_EQ(LongPathName(Utf8ToUtf16(dir.File("Long name.qzr/inside"))), u"");
  EXPECT_EQ(LongPathName(u""), u"");
  // A system call given this as a C string would stop at the NUL and find the existing file, so
  // the embedded NUL has to be refused explicitly.
  EXPECT_EQ(LongPathName(Utf8ToUtf16(file) + u'\0' + u"x"), u"");
  EXPECT_EQ(LongPathName(UnicodeString(5000, u'a')), u"") << "a name longer than the system allows";
}

} // namespace
} // namespace qzr
