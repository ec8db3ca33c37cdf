// Date-format patterns: how a pattern splits into words and literal text, the result type and the size it
// declares, and reading texts.
#include "engine/access/expr/VDBDateFormat.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace qzr;

namespace {

// "kind:text" per token, kinds as numbers, literals as 26.
std::string Split(const std::u16string& pattern) {
  TDateFormater f(pattern);
  std::string s;
  for (const auto& t : f.Tokens) {
    if (!s.empty()) s += " ";
    s += std::to_string(t.Kind) + ":";
    for (char16_t c : t.Text) s += char(c);
  }
  return s;
}

TEST(VDBDateFormat, Splitting) {
  // At each position the longest word wins, so MMM is MM and then M. What is no word becomes
  // literal text, like the T between year and month. A quoted part is one literal, even an empty
  // one, and a doubled quote ends one literal and starts the next.
  struct Case {
    const char16_t* pattern;
    const char* tokens;
  } cases[] = {
      {u"MONTH", "4:MONTH"},
      {u"MMM", "6:MM 7:M"},
      {u"DDDD", "9:DDD 14:D"},
      {u"YYYYTMM", "0:YYYY 26:T 6:MM"},
      {u"yyyy", "0:yyyy"},
      {u"YYYY\"-\"MM", "0:YYYY 26:- 6:MM"},
      {u"'a''b'", "26:a 26:b"},
      {u"''", "26:"},
      {u"HH24:NN AMPM", "16:HH24 26:: 21:NN 26:  25:AMPM"},
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.pattern), c.tokens);
}

TEST(VDBDateFormat, TypesAndSizes) {
  // Date words alone give a date and time words alone a time; both together, or neither, give a
  // date with time.
  EXPECT_EQ(TDateFormater(u"DD.MM.YYYY").ResultDataType(), aftDate);
  EXPECT_EQ(TDateFormater(u"HH24:NN").ResultDataType(), aftTime);
  EXPECT_EQ(TDateFormater(u"YYYY HH24").ResultDataType(), aftDateTime);
  EXPECT_EQ(TDateFormater(u"-").ResultDataType(), aftDateTime);
  // 2 for DD, 9 for the longest month name, 4 for YYYY and 2 for the spaces make 17.
  EXPECT_EQ(TDateFormater(u"DD MONTH YYYY").MaxLength(), 17);
}

TEST(VDBDateFormat, Reading) {
  EXPECT_EQ(TDateFormater(u"YYYY-MM-DD").StrToDateTime(u"2024-03-05"), EncodeDate(2024, 3, 5));
  // Two-digit years up to 29 fall in the 2000s; from 30 on, as the next line shows, in the 1900s.
  EXPECT_EQ(TDateFormater(u"DD.MM.YY").StrToDateTime(u"05.03.29"), EncodeDate(2029, 3, 5));
  EXPECT_EQ(TDateFormater(u"DD.MM.YY").StrToDateTime(u"05.03.30"), EncodeDate(1930, 3, 5));
  EXPECT_EQ(TDateFormater(u"Q YYYY").StrToDateTime(u"2 2024"), 0.0); // no day: the empty date
  // PM adds 12 to the hour as read, so noon is written 00 PM. 12 PM would make hour 24 and raises,
  // as checked below.
  EXPECT_EQ(TDateFormater(u"HH AMPM").StrToDateTime(u"00 PM"), EncodeTime(12, 0, 0, 0));
  EXPECT_EQ(TDateFormater(u"YYYY").StrToDateTime(u"2024"), 0.0);
  EXPECT_THROW(TDateFormater(u"HH AMPM").StrToDateTime(u"12 PM"), EConvertError);
  EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").StrToDateTime(u"2024-02-30"), EConvertError);
  EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").StrToDateTime(u"2024-02"), EConvertError);
  EXPECT_THROW(TDateFormater(u"MONTH YYYY").StrToDateTime(u"September 2024"), EConvertError);
  EXPECT_THROW(TDateFormater(u"HH AMPM").StrToDateTime(u"08 XM"), EVDBException);
}

// The one-or-two-digit 12-hour words: H12 and H write the hour modulo 12 without a leading zero; reading,
// H12 skips three characters and H one, leaving the hour at 0.
TEST(VDBDateFormat, TwelveHourWordsHAndH12) {
  EXPECT_EQ(Split(u"H12:H:HH12:H24"), "18:H12 26:: 20:H 26:: 15:HH12 26:: 19:H24");
  // Without a separator the longer word is still taken first: h12, then h, not h followed by the
  // text 12.
  EXPECT_EQ(Split(u"h12h"), "18:h12 20:h");
  struct Case {
    int Hour;
    const char* Written; // by "H12|H|HH12|H24"
  } cases[] = {{0, "0|0|00|0"}, {9, "9|9|09|9"}, {11, "11|11|11|11"}, {12, "0|0|00|12"}, {13, "1|1|01|13"},
               {23, "11|11|11|23"}};
  // The bars are no pattern words and are written as they stand, which keeps the four results
  // apart.
  TDateFormater writer(u"H12|H|HH12|H24");
  for (const Case& c : cases) {
    std::string text;
    for (char16_t ch : writer.DateTimeToStr(EncodeDate(2024, 3, 5) + EncodeTime(uint16_t(c.Hour), 7, 0, 0)))
      text += char(ch);
    EXPECT_EQ(text, c.Written) << c.Hour;
  }
  EXPECT_EQ(TDateFormater(u"H12:NN").StrToDateTime(u"abc:07"), EncodeTime(0, 7, 0, 0));
  EXPECT_EQ(TDateFormater(u"H:NN").StrToDateTime(u"9:07"), EncodeTime(0, 7, 0, 0));
  // The 9 is skipped and the hour stays 0, so PM makes it 12:07 and not 21:07.
  EXPECT_EQ(TDateFormater(u"H NN AMPM").StrToDateTime(u"9 07 PM"), EncodeTime(12, 7, 0, 0));
  EXPECT_EQ(TDateFormater(u"H12").MaxLength(), 2);
  EXPECT_EQ(TDateFormater(u"H12").ResultDataType(), aftTime);
}

} // namespace
