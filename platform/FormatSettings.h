// The user's format settings (decimal and thousand separators, the short date and long time forms, the
// currency symbol and its placement) and the number, currency and date-time texts made and read with
// them. The settings are one object, filled once from the user's locale (ICU, for the locale named by
// LC_ALL, LC_NUMERIC, LC_TIME or LANG); nothing changes it behind a caller's back, and every routine
// here also takes the settings explicitly, so a caller that needs the fixed "." form passes its own
// copy instead of changing the shared one.
//
// Format strings use the platform's letters: d dd (day), m mm (month; after h or hh the minutes), yy yyyy,
// h hh (hours, 12-hour when the format has AM/PM or ampm), n nn (minutes), s ss, z zzz (milliseconds),
// "/" the date separator, ":" the time separator, text in quotes kept as it stands.
#pragma once

#include "platform/DateUtils.h"
#include "platform/Strings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qzr {

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  UnicodeString ShortDateFormat = u"m/d/yyyy";
  UnicodeString LongTimeFormat = u"h:nn:ss AMPM";
  UnicodeString TimeAMString = u"AM";
  UnicodeString TimePMString = u"PM";
  UnicodeString CurrencyString = u"$";
  uint8_t CurrencyFormat = 0;   // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t CurrencyDecimals = 2; // digits the locale shows after the separator
  int32_t TwoDigitYearCenturyWindow = 50; // a two-digit year lies within this many years before now
};

// The settings of an ICU locale name ("de_DE"); "C", "POSIX" and "" give those of en_US.
TFormatSettings FormatSettingsForLocale(const std::string& localeName);
// The user's settings: taken from the environment on first use unless set.
const TFormatSettings& GetFormatSettings();
// For tests: replaces the shared object, so no other thread may be reading it meanwhile.
void SetFormatSettings(const TFormatSettings& settings);
void ResetFormatSettings();                              // back to the environment's locale

// ---- Numbers ------------------------------------------------------------------------------------------
// The general float text (15 significant digits) with the settings' decimal separator.
UnicodeString FloatToStr(double value, const TFormatSettings& fs);
// Blanks around the text are allowed; then an optional sign, digits with at most one decimal separator,
// and an optional exponent ("E", sign, digits). No thousand separators. False for anything else.
bool TryStrToFloat(std::u16string_view text, double& value, const TFormatSettings& fs);
// Leading blanks, an optional sign, then decimal digits, or "$" / "0x" and hexadecimal digits. False when
// the text is malformed or the value leaves the 32-bit (64-bit) range.
bool TryStrToInt(std::u16string_view text, int32_t& value);
bool TryStrToInt64(std::u16string_view text, int64_t& value);

// ---- Currency: a signed count of ten-thousandths -------------------------------------------------------
// The number syntax of TryStrToFloat; the value is rounded to four decimals (half to even) exactly, from
// the decimal digits. False for malformed texts and values beyond the 64-bit count.
bool TryStrToCurr(std::u16string_view text, int64_t& tenThousandths, const TFormatSettings& fs);
// The amount without a currency symbol: sign, digits, and the decimals that are not zero.
UnicodeString CurrToStr(int64_t tenThousandths, const TFormatSettings& fs);
// value * 10000 rounded to the nearest integer with ties to even, computed exactly from the binary value;
// false for NaN, infinities and amounts beyond the 64-bit count.
bool TryDoubleToCurrency(double value, int64_t& tenThousandths);

// ---- Dates and times ----------------------------------------------------------------------------------
UnicodeString FormatDateTime(std::u16string_view format, TDateTime value, const TFormatSettings& fs);
UnicodeString DateToStr(TDateTime value, const TFormatSettings& fs);     // ShortDateFormat
UnicodeString TimeToStr(TDateTime value, const TFormatSettings& fs);     // LongTimeFormat
UnicodeString DateTimeToStr(TDateTime value, const TFormatSettings& fs); // date, and the time unless 0
// Dates: up to three numbers separated by the date separator, in the order of ShortDateFormat (day,
// month, year); two numbers take the current year. Times: hours, minutes and optional seconds and
// milliseconds separated by the time separator, optionally followed by the AM or PM string. A date-time
// is a date optionally followed by blanks and a time. False for malformed texts or impossible values.
bool TryStrToDate(std::u16string_view text, TDateTime& value, const TFormatSettings& fs);
bool TryStrToTime(std::u16string_view text, TDateTime& value, const TFormatSettings& fs);
bool TryStrToDateTime(std::u16string_view text, TDateTime& value, const TFormatSettings& fs);

} // namespace qzr
