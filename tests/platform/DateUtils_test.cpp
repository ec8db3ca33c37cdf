// Dates: day numbers against Python's proleptic calendar, the platform's range checks and texts, times,
// dates before 1899, and file dates.
#include "platform/DateUtils.h"

#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using namespace qzr;

namespace {

// Checks date and time conversion against answers worked out elsewhere: Python's calendar, literal
// numbers and the stamps of a real file. Whole days sit left of the point and the time of day
// right of it, and most checks encode a value, decode it and compare the fields. Bad input is
// tried too, because the functions differ in how they refuse it: an exception, a false result or
// zeroed fields. The tests share no state and may run in any order.
TEST(DateUtils, DayNumbersAgreeWithPython) {
  // The fixed seed gives the same dates on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::array<int, 3>> dates = {{1, 1, 1},    {1899, 12, 30}, {1899, 12, 29}, {1900, 2, 28},
                                           {1900, 3, 1}, {2000, 2, 29},  {2100, 3, 1},   {9999, 12, 31},
                                           {1600, 12, 31}, {1970, 1, 1},  {400, 12, 31},  {401, 1, 1}};
  for (int i = 0; i < 2000; ++i) {
    int y = 1 + static_cast<int>(rng() % 9999), m = 1 + static_cast<int>(rng() % 12);
    // The day stays within the month's length because Python raises an error on an impossible
    // date, which would cut the output short for the dates after it.
    dates.push_back({y, m, 1 + static_cast<int>(rng() % DaysInAMonth(y, m))});
  }
  std::string script = "import datetime\nfor y, m, d in [";
  for (auto& d : dates) script += "(" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]) + "),";
  // isoweekday counts Monday as 1 and Sunday as 7; taking it modulo 7 and adding 1 gives Sunday 1
  // and Saturday 7, the numbering DecodeDateFully uses.
  script += "]:\n    t = datetime.date(y, m, d)\n    print(t.toordinal(), t.isoweekday() % 7 + 1)\n";
  auto out = qzrtest::RunPython(script);
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::istringstream in(*out);
  for (auto& d : dates) {
    long ordinal = 0;
    int dow = 0;
    // Stops at the first missing pair, since the dates after it would have nothing to be compared
    // with.
    ASSERT_TRUE(in >> ordinal >> dow);
    const TDateTime value = EncodeDate(d[0], d[1], d[2]);
    EXPECT_EQ(value, static_cast<double>(ordinal - DateDelta)) << d[0] << "-" << d[1] << "-" << d[2];
    uint16_t y, m, day, w;
    // The added time must not move the date, even for negative days: 1899-12-29 is day -1 and
    // becomes -1.75, which still has to decode as the 29th.
    DecodeDateFully(ComposeDateTime(value, 0.75), y, m, day, w);
    EXPECT_EQ(y, d[0]);
    EXPECT_EQ(m, d[1]);
    EXPECT_EQ(day, d[2]);
    EXPECT_EQ(w, dow);
    EXPECT_EQ(DateTimeToTimeStamp(value).Date, ordinal);
  }
}

TEST(DateUtils, RangeChecksAndTexts) {
  struct Case {
    int y, m, d;
  };
  for (Case c : {Case{0, 1, 1}, Case{10000, 1, 1}, Case{2001, 2, 29}, Case{1900, 2, 29}, Case{2000, 13, 1},
                 Case{2000, 0, 1}, Case{2000, 4, 31}, Case{2000, 1, 0}, Case{-5, 1, 1}}) {
    // The 123 is a marker: a refused date must leave the caller's variable untouched.
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, v));
    EXPECT_EQ(v, 123);
    try {
      EncodeDate(c.y, c.m, c.d);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Invalid argument to date encode");
    }
  }
  struct TimeCase {
    int h, m, s, ms;
  };
  // Each of the first four cases puts one field just past its top value, so every limit is tested
  // by itself.
  for (TimeCase c : {TimeCase{24, 0, 0, 0}, TimeCase{0, 60, 0, 0}, TimeCase{0, 0, 60, 0}, TimeCase{0, 0, 0, 1000},
                     TimeCase{-1, 0, 0, 0}}) {
    try {
      EncodeTime(c.h, c.m, c.s, c.ms);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Invalid argument to time encode");
    }
  }
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInAMonth(2023, 2), 28);
  // A month that does not exist has 0 days; it raises no error.
  EXPECT_EQ(DaysInAMonth(2023, 13), 0);
}

TEST(DateUtils, Times) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / MSecsPerDay);
  uint16_t h, m, s, ms;
  DecodeTime(EncodeDate(2020, 5, 17) + EncodeTime(13, 14, 15, 16), h, m, s, ms);
  EXPECT_EQ((std::array<int, 4>{h, m, s, ms}), (std::array<int, 4>{13, 14, 15, 16}));
  // Before 1899 the fraction still counts forward from midnight.
  const TDateTime before = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  // The time is taken away from a negative day: -1 and 0.25 give -1.25. A plain sum would be
  // -0.75, a time on 30 December.
  EXPECT_EQ(before, -1.25);
  uint16_t y, mo, d;
  DecodeDate(before, y, mo, d);
  DecodeTime(before, h, m, s, ms);
  EXPECT_EQ((std::array<int, 4>{y, mo, d, h}), (std::array<int, 4>{1899, 12, 29, 6}));
  // A time that rounds to midnight belongs to the next day.
  DecodeDate(EncodeDate(2020, 12, 31) + 0.9999999999, y, mo, d);
  // The value is about 0.009 ms short of midnight. Date and time are decoded by separate calls, so
  // both must round alike, or the result would be midnight of the wrong day.
  DecodeTime(EncodeDate(2020, 12, 31) + 0.9999999999, h, m, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, mo, d, h, m, s, ms}), (std::array<int, 7>{2021, 1, 1, 0, 0, 0, 0}));
  const TTimeStamp stamp = DateTimeToTimeStamp(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7));
  EXPECT_EQ(stamp.Time, ((4 * 60 + 5) * 60 + 6) * 1000 + 7);
  EXPECT_EQ(TimeStampToDateTime(stamp), EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7));
}

TEST(DateUtils, ValuesThatDoNotDecode) {
  // -693594 is the day before 0001-01-01 and 2958466 the day after 9999-12-31, so both limits are
  // tested one day outside.
  for (double v : {std::nan(""), double(INFINITY), -double(INFINITY), -693594.0, 2958466.0, 1e300}) {
    // Starting from 9 shows that a failed decode writes zeros, unlike TryEncodeDate, which leaves
    // its output alone.
    uint16_t y = 9, m = 9, d = 9, w = 9;
    EXPECT_FALSE(DecodeDateFully(v, y, m, d, w));
    EXPECT_EQ(y + m + d + w, 0);
    EXPECT_EQ(DayOfWeek(v), 0);
    EXPECT_THROW(DateTimeToTimeStamp(v), EConvertError);
  }
  uint16_t y, m, d;
  DecodeDate(MinDateTime, y, m, d);
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{1, 1, 1}));
  DecodeDate(MaxDateTime, y, m, d);
  EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{9999, 12, 31}));
}

TEST(DateUtils, FileDates) {
  // The seconds are even because a file date counts in steps of two; an odd second would not
  // survive the round trip below.
  const TDateTime v = EncodeDate(2015, 6, 7) + EncodeTime(8, 9, 10, 0);
  const int32_t packed = DateTimeToFileDate(v);
  // The date fills the upper 16 bits, with the year counted from 1980 (2015 gives 35); the lower
  // 16 hold hour, minute and half the seconds (10 gives 5).
  EXPECT_EQ(static_cast<uint32_t>(packed), (35u << 9 | 6u << 5 | 7u) << 16 | (8u << 11 | 9u << 5 | 5u));
  EXPECT_EQ(FileDateToDateTime(packed), v);
  EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 1, 1)), 0);
  // Zero is what a date before 1980 packs to; its month and day are 0, so it cannot be turned back
  // into a date.
  EXPECT_THROW(FileDateToDateTime(0), EConvertError);

  qzrtest::TempDir dir;
  qzrtest::WriteAll(dir.File("f.bin"), {1});
  const UnicodeString name = Utf8ToUtf16(dir.File("f.bin"));
  const TDateTime stamp = EncodeDate(2011, 11, 11) + EncodeTime(11, 11, 12, 500);
  ASSERT_TRUE(FileSetDate(name, stamp));
  TDateTime got = 0;
  ASSERT_TRUE(FileAge(name, got));
  // The stamp ends in half a second, so a file time cut to whole seconds would miss this tolerance
  // by far.
  EXPECT_NEAR(got, stamp, 1.0 / MSecsPerDay);
  EXPECT_FALSE(FileAge(Utf8ToUtf16(dir.File("missing")), got));
  EXPECT_FALSE(FileSetDate(Utf8ToUtf16(dir.File("missing")), stamp));
  EXPECT_FALSE(FileSetDate(name, std::nan("")));
}

TEST(DateUtils, ClockAndNames) {
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
  EXPECT_GE(Date(), EncodeDate(2020, 1, 1));
  EXPECT_GE(Time(), 0.0);
  EXPECT_LT(Time(), 1.0);
  // The name tables are indexed from 1, and the day names follow DayOfWeek, where 1 is Sunday.
  EXPECT_EQ(UnicodeString(LongMonthNames[1]), u"January");
  EXPECT_EQ(UnicodeString(ShortMonthNames[12]), u"Dec");
  EXPECT_EQ(UnicodeString(LongDayNames[1]), u"Sunday");
  EXPECT_EQ(UnicodeString(ShortDayNames[7]), u"Sat");
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 7)), 1); // a Sunday
}

} // namespace

TEST(DateUtils, LocalTimesOfFileStampsWithOddNanoseconds) {
  // A stamp's nanoseconds outside one second give a time within the same second, never an unset one.
  const TDateTime whole = UnixToLocalDateTime(86400 * 365, 0);
  struct TCase {
    int32_t Nanoseconds;
    double MilliSeconds;
  } cases[] = {{0, 0}, {500'000'000, 500}, {2'000'000'000, 999}, {-5, 0}};
  // Both values come from the same second, so the machine's time zone cancels out. Two billion
  // nanoseconds would be 2000 ms but are held at 999, and -5 is held at 0.
  for (const TCase& c : cases)
    EXPECT_NEAR(UnixToLocalDateTime(86400 * 365, c.Nanoseconds) - whole, c.MilliSeconds / MSecsPerDay, 1e-9)
        << c.Nanoseconds;
}
