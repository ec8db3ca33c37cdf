// The list of text lines: its text joins every line with CR LF, setting a text cuts it at any line break,
// and an update bracket gives one change notification.
#include "platform/StringList.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

TEST(StringList, TextAndLines) {
  struct TCase {
    const char16_t* Text;
    std::vector<UnicodeString> Lines;
    const char16_t* Joined;
  } cases[] = {
      {u"", {}, u""},
      {u"\r\n", {u""}, u"\r\n"},
      {u"a", {u"a"}, u"a\r\n"},
      {u"a\nb\r\nc\rd\r\n", {u"a", u"b", u"c", u"d"}, u"a\r\nb\r\nc\r\nd\r\n"},
      {u"a\n\nb", {u"a", u"", u"b"}, u"a\r\n\r\nb\r\n"},
  };
  for (const TCase& c : cases) {
    TStringList l;
    l.SetText(c.Text);
    EXPECT_EQ(l.Lines(), c.Lines);
    EXPECT_EQ(l.Text(), c.Joined);
  }
}

TEST(StringList, OneNotificationPerUpdateAndBoundsChecked) {
  TStringList l;
  int changes = 0;
  l.OnChange = [&] { ++changes; };
  l.Add(u"x");
  EXPECT_EQ(changes, 1);
  l.BeginUpdate();
  l.Add(u"y");
  l.Add(u"z");
  EXPECT_EQ(changes, 1);
  l.EndUpdate();
  EXPECT_EQ(changes, 2);
  l.SetText(u"p\nq");
  EXPECT_EQ(changes, 3);
  TStringList other;
  other.Add(u"r");
  l.Assign(other);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(l.Strings(0), u"r");
  EXPECT_THROW(l.Strings(1), EStringListError);
  l.Clear();
  l.Clear(); // nothing to clear: no change
  EXPECT_EQ(changes, 5);
}

} // namespace
