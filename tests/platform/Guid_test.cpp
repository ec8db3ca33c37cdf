// GUIDs: the braced text form, version and variant bits, and parsing.
#include "platform/Guid.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace qzr;

namespace {

TEST(Guid, TextForm) {
  TGUID g;
  g.D1 = 0x01234567;
  g.D2 = 0x89AB;
  g.D3 = 0xCDEF;
  // The first two bytes of D4 form the fourth group of the text and the other six the last, in
  // memory order, while D1 to D3 are written as numbers.
  const uint8_t d4[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  std::copy(d4, d4 + 8, g.D4);
  EXPECT_EQ(GUIDToString(g), u"{01234567-89AB-CDEF-1032-547698BADCFE}");
  EXPECT_EQ(StringToGUID(u"{01234567-89ab-cdef-1032-547698badcfe}"), g);
}

TEST(Guid, NewOnesAreVersionFourAndDistinct) {
  std::set<UnicodeString> seen;
  for (int i = 0; i < 200; ++i) {
    const UnicodeString s = NewGUIDString();
    // 32 hex digits, 4 hyphens and 2 braces. A fatal check, because the lines below index into the
    // text.
    ASSERT_EQ(s.size(), 38u);
    // Position 15 is the first digit of the third group: 1 brace + 8 digits + hyphen + 4 digits +
    // hyphen. Position 20 starts the fourth group, whose top two bits must be 10, which leaves 8,
    // 9, A or B.
    EXPECT_EQ(s[15], u'4');                                     // version
    EXPECT_TRUE(s[20] == u'8' || s[20] == u'9' || s[20] == u'A' || s[20] == u'B'); // variant
    for (char16_t c : s) EXPECT_TRUE(!(c >= u'a' && c <= u'z')) << "upper case";
    EXPECT_EQ(GUIDToString(StringToGUID(s)), s);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Guid, ProcessUniqueOnesAreVersionFourAndNeverRepeat) {
  // Many threads at once: the count must hand each call its own GUID.
  constexpr int kThreads = 4, kEach = 2000;
  // Sized before the threads start, and each thread appends only to its own inner list, so no lock
  // is needed. The lists are read after the joins.
  std::vector<std::vector<TGUID>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(CreateProcessUniqueGUID());
    });
  for (auto& th : threads) th.join();
  std::set<UnicodeString> seen;
  for (const auto& list : made)
    for (const TGUID& g : list) {
      const UnicodeString s = GUIDToString(g);
      EXPECT_EQ(s[15], u'4');
      EXPECT_TRUE(s[20] == u'8' || s[20] == u'9' || s[20] == u'A' || s[20] == u'B');
      seen.insert(s);
    }
  EXPECT_EQ(seen.size(), size_t(kThreads * kEach));
  EXPECT_FALSE(seen.count(NewGUIDString())); // the random ones stay apart from the counted ones
}

TEST(Guid, RejectsOtherForms) {
  // Each text breaks one rule: empty, no braces, no closing brace, a digit that isn't hex, a wrong
  // separator, and text after the end.
  for (const char16_t* bad : {u"", u"01234567-89AB-CDEF-1032-547698BADCFE", u"{01234567-89AB-CDEF-1032-547698BADCFE",
                              u"{01234567-89AB-CDEF-1032-547698BADCFG}", u"{01234567+89AB-CDEF-1032-547698BADCFE}",
                              u"{01234567-89AB-CDEF-1032-547698BADCFE}x"}) {
    TGUID g;
    EXPECT_FALSE(TryStringToGUID(bad, g)) << Utf16ToUtf8(bad);
  }
  // Caught by hand to check the message too; ADD_FAILURE reports the case where nothing is thrown.
  try {
    StringToGUID(u"nope");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'nope' is not a valid GUID value");
  }
}

} // namespace
