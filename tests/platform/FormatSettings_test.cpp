// The user's format settings from the locale, and the number, currency and date texts made with them.
// Currency rounding is checked against Python's decimal module (half to even) when Python is present.
#include "platform/FormatSettings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace qzr;

namespace {

// Settings built by hand, so the cases that use them don't depend on the machine's locale. The
// separators, formats and CurrencyFormat match what FromLocales expects of de_DE.
TFormatSettings German() {
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  fs.DateSeparator = u'.';
  fs.ShortDateFormat = u"dd/mm/yyyy";
  fs.LongTimeFormat = u"hh:nn:ss";
  fs.CurrencyString = u"\u20AC";
  fs.CurrencyFormat = 3;
  return fs;
}

TEST(FormatSettings, FromLocales) {
  TFormatSettings us = FormatSettingsForLocale("en_US.UTF-8");
  EXPECT_EQ(us.DecimalSeparator, u'.');
  EXPECT_EQ(us.ThousandSeparator, u',');
  EXPECT_EQ(us.DateSeparator, u'/');
  EXPECT_EQ(us.ShortDateFormat, u"m/d/yyyy");
  EXPECT_EQ(us.LongTimeFormat, u"h:nn:ss AMPM");
  EXPECT_EQ(us.CurrencyString, u"$");
  EXPECT_EQ(us.CurrencyFormat, 0);

  TFormatSettings de = FormatSettingsForLocale("de_DE");
  EXPECT_EQ(de.DecimalSeparator, u',');
  EXPECT_EQ(de.ThousandSeparator, u'.');
  EXPECT_EQ(de.DateSeparator, u'.');
  EXPECT_EQ(de.ShortDateFormat, u"dd/mm/yyyy");
  EXPECT_EQ(de.LongTimeFormat, u"hh:nn:ss");
  EXPECT_EQ(de.CurrencyFormat, 3);

  // The C locale has no regional forms of its own here: its short date is the one of en_US.
  EXPECT_EQ(FormatSettingsForLocale("C").ShortDateFormat, us.ShortDateFormat);
}

TEST(FormatSettings, SetterReplacesTheSharedObject) {
  SetFormatSettings(German());
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, u',');
  ResetFormatSettings();
  // LC_ALL is changed after the reset and before the next read, so on a machine with a German
  // locale the point below appears only if that read works the settings out afresh.
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, u'.');
}

TEST(FormatSettings, FloatTexts) {
  // us is left as constructed, so the cases rely on the defaults having a point as decimal
  // separator. Thousand separators are refused on input: "1,000.5" fails although us would seem to
  // allow it.
  TFormatSettings us, de = German();
  struct Case {
    const char16_t* Text;
    bool Ok;
    double Value;
    const TFormatSettings* Fs;
  } cases[] = {
      {u"12.5", true, 12.5, &us},     {u"12,5", false, 0, &us},    {u"12,5", true, 12.5, &de},
      {u"  -3e2 ", true, -300, &us},  {u"1.", true, 1, &us},       {u".5", true, 0.5, &us},
      {u"1,000.5", false, 0, &us},    {u"", false, 0, &us},        {u"-", false, 0, &us},
      {u"1e", false, 0, &us},         {u"1e999", false, 0, &us},   {u"0x10", false, 0, &us},
  };
  for (const auto& c : cases) {
    // No case expects -1, so a call that returns true without storing a result is caught.
    double v = -1;
    EXPECT_EQ(TryStrToFloat(c.Text, v, *c.Fs), c.Ok) << Utf16ToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << Utf16ToUtf8(c.Text);
    }
  }
  EXPECT_EQ(FloatToStr(12.5, de), u"12,5");
  EXPECT_EQ(FloatToStr(0.1, us), u"0.1");
}

TEST(FormatSettings, IntegerTexts) {
  // Each text is read at both widths, because 2147483648 is one past INT32_MAX yet fits 64 bits.
  // Leading spaces are accepted but a trailing one is not, unlike TryStrToFloat, which takes "
  // -3e2 ". Hex is read with either prefix, while the float reader refuses "0x10".
  struct Case {
    const char16_t* Text;
    bool Ok32;
    int32_t V32;
    bool Ok64;
    int64_t V64;
  } cases[] = {
      {u"42", true, 42, true, 42},
      {u"  -2147483648", true, INT32_MIN, true, INT32_MIN},
      {u"2147483648", false, 0, true, 2147483648LL},
      {u"-9223372036854775808", false, 0, true, INT64_MIN},
      {u"9223372036854775808", false, 0, false, 0},
      {u"$FF", true, 255, true, 255},
      {u"0x10", true, 16, true, 16},
      {u"12 ", false, 0, false, 0},
      {u"", false, 0, false, 0},
      {u"1.5", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    int32_t v32 = 0;
    int64_t v64 = 0;
    EXPECT_EQ(TryStrToInt(c.Text, v32), c.Ok32) << Utf16ToUtf8(c.Text);
    if (c.Ok32) {
      EXPECT_EQ(v32, c.V32);
    }
    EXPECT_EQ(TryStrToInt64(c.Text, v64), c.Ok64) << Utf16ToUtf8(c.Text);
    if (c.Ok64) {
      EXPECT_EQ(v64, c.V64);
    }
  }
}

TEST(FormatSettings, CurrencyTexts) {
  TFormatSettings us, de = German();
  int64_t v = 0;
  ASSERT_TRUE(TryStrToCurr(u"12,5", v, de));
  // Currency is an integer count of ten-thousandths: 12.5 * 10000 = 125000.
  EXPECT_EQ(v, 125000);
  EXPECT_FALSE(TryStrToCurr(u"12,5", v, us));
  ASSERT_TRUE(TryStrToCurr(u"0.00005", v, us)); // a tie goes to the even neighbour
  EXPECT_EQ(v, 0);
  // 0.00015 is 1.5 units, halfway between 1 and 2, and 2 is the even one. Together with the tie
  // above, this tells half to even from always up or always down.
  ASSERT_TRUE(TryStrToCurr(u"0.00015", v, us));
  EXPECT_EQ(v, 2);
  // INT64_MIN units is exactly this amount. The same digits without the sign are one unit more
  // than INT64_MAX, so the positive text must be refused.
  ASSERT_TRUE(TryStrToCurr(u"-922337203685477.5808", v, us));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(TryStrToCurr(u"922337203685477.5808", v, us));
  EXPECT_EQ(CurrToStr(125000, de), u"12,5");
  // -1 / 10000 has a whole part of 0, which carries no sign, so the minus must be written
  // separately.
  EXPECT_EQ(CurrToStr(-1, us), u"-0.0001");
  // INT64_MIN has no positive counterpart in 64 bits, so plain negation can't give its digits.
  EXPECT_EQ(CurrToStr(INT64_MIN, us), u"-922337203685477.5808");
  EXPECT_FALSE(TryDoubleToCurrency(NAN, v));
  EXPECT_FALSE(TryDoubleToCurrency(1e300, v));
}

// Python's decimal module rounds the exact binary value times 10,000 half to even.
TEST(FormatSettings, DoubleToCurrencyAgainstPythonDecimal) {
  // Values at or near ties, of both signs, and some close to the limits: 1e14 becomes 1e18 units,
  // and the large negative one stays just above INT64_MIN.
  std::vector<double> values = {0.00005, 0.00015, 1.23455, 2.5e-5, -7.5e-5, 123456789.12345, 0.1, 1e14,
                                -922337203685477.5, 3.14159265358979, 1e-300, 0.00004999999999999999};
  // Steps of 0.15 units from about -9.85 to 19.85, crossing zero. Some land next to a tie: i = 10
  // gives about -8.5 units.
  for (int i = 1; i < 200; ++i) values.push_back(i * 0.000015 - 0.001);
  std::ostringstream script;
  script << "from decimal import Decimal, ROUND_HALF_EVEN\nvals = [";
  for (double v : values) {
    char buf[64];
    // %a writes the double in hex without loss, so Python rounds the very same binary value as the
    // code under test.
    std::snprintf(buf, sizeof buf, "float.fromhex('%a'),", v);
    script << buf;
  }
  script << "]\nfor v in vals:\n  print(int((Decimal(v) * 10000).to_integral_value(ROUND_HALF_EVEN)))\n";
  auto out = qzrtest::RunPython(script.str());
  if (!out) GTEST_SKIP() << "Python is not available";
  std::istringstream lines(*out);
  for (double v : values) {
    long long expected = 0;
    // Python prints one result per value in the same order. If the script stopped early, the read
    // fails here instead of comparing with a stale number.
    ASSERT_TRUE(lines >> expected);
    int64_t got = 0;
    ASSERT_TRUE(TryDoubleToCurrency(v, got));
    EXPECT_EQ(got, expected) << v;
  }
}

TEST(FormatSettings, DateAndTimeTexts) {
  TFormatSettings us = FormatSettingsForLocale("en_US"), de = German();
  TDateTime d = EncodeDate(2024, 1, 15), t = EncodeTime(13, 5, 9, 0);
  EXPECT_EQ(DateToStr(d, us), u"1/15/2024");
  // The "/" in the format stands for DateSeparator, so "dd/mm/yyyy" comes out with points.
  EXPECT_EQ(DateToStr(d, de), u"15.01.2024");
  EXPECT_EQ(TimeToStr(t, us), u"1:05:09 PM");
  EXPECT_EQ(TimeToStr(t, de), u"13:05:09");
  EXPECT_EQ(DateTimeToStr(d + t, de), u"15.01.2024 13:05:09");
  // A time of exactly midnight is left out of the text.
  EXPECT_EQ(DateTimeToStr(d, de), u"15.01.2024");

  // Field order and separator come from the settings, so 15/01/2024 fails with the German ones. A
  // one-digit month is accepted, and the year 24 is read as 2024.
  struct Case {
    const char16_t* Text;
    const TFormatSettings* Fs;
    bool Ok;
    TDateTime Value;
  } dates[] = {
      {u"1/15/2024", &us, true, d},  {u"15.01.2024", &de, true, d}, {u"15.1.24", &de, true, d},
      {u"2/30/2024", &us, false, 0}, {u"15/01/2024", &de, false, 0}, {u"x", &us, false, 0},
  };
  for (const auto& c : dates) {
    TDateTime v = -1;
    EXPECT_EQ(TryStrToDate(c.Text, v, *c.Fs), c.Ok) << Utf16ToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << Utf16ToUtf8(c.Text);
    }
  }
  // Seconds may be missing, but an hour alone is refused. 12 AM is hour 0, hence the value 0.
  Case times[] = {
      {u"1:05:09 PM", &us, true, t}, {u"13:05:09", &de, true, t}, {u"12:00 AM", &us, true, 0},
      {u"25:00", &de, false, 0},     {u"13", &de, false, 0},
  };
  for (const auto& c : times) {
    TDateTime v = -1;
    EXPECT_EQ(TryStrToTime(c.Text, v, *c.Fs), c.Ok) << Utf16ToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << Utf16ToUtf8(c.Text);
    }
  }
  TDateTime v = 0;
  ASSERT_TRUE(TryStrToDateTime(u"15.01.2024 13:05:09", v, de));
  // Exact equality: the parser must arrive at the same floating-point value as adding the encoded
  // date and time.
  EXPECT_EQ(v, d + t);
  ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(d + t, us), v, us));
  EXPECT_EQ(v, d + t);
}

} // namespace
