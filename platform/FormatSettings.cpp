// The user's format settings from ICU and the texts made and read with them; see FormatSettings.h.
#include "platform/FormatSettings.h"

#include "platform/Format.h"
#include "platform/TextCase.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace qzr {

namespace {

// ICU's buffer need not end in a null character, so the length is passed along.
UnicodeString FromIcu(const icu::UnicodeString& s) {
  return UnicodeString(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}


// The first variable that is set and not empty decides for numbers, dates and currency alike: with
// LC_NUMERIC=de_DE and LC_TIME=fr_FR, dates are German too.
std::string EnvironmentLocale() {
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return IcuLocaleFromPosix(v);
  }
  return "en_US";
}

// Besides space and tab this takes the no-break and narrow no-break spaces, which ICU locale data
// puts between numbers, symbols and day-period markers.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x202F; }

// An ICU date pattern ("dd.MM.yy") in the platform's letters ("dd/mm/yyyy"), with its separator.
void DateFormatFromIcu(const UnicodeString& pattern, TFormatSettings& fs) {
  // Works on runs of equal characters, so "dd.MM.yy" is read as dd, '.', MM, '.', yy and yields
  // "dd/mm/yyyy" with '.' as the separator. The year is written with four digits whatever its run
  // length.
  UnicodeString out;
  bool separatorSeen = false;
  for (size_t i = 0; i < pattern.size();) {
    char16_t c = pattern[i];
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    if (c == u'y') out += u"yyyy";
    else if (c == u'M' || c == u'L') out += run >= 2 ? u"mm" : u"m";
    else if (c == u'd') out += run >= 2 ? u"dd" : u"d";
    else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\'') {
      // eras, week days and quoted text are not part of the numeric short date
    } else {
      if (!separatorSeen && !IsBlank(c)) {
        fs.DateSeparator = c;
        separatorSeen = true;
      }
      // Literals before the first field or at the very end are dropped, and the separator is
      // stored as '/', which FormatDateTime turns back into DateSeparator. "d. M. yyyy." becomes
      // "d/ m/ yyyy".
      if (!out.empty() && i + run < pattern.size()) out += c == fs.DateSeparator ? u'/' : c;
    }
    i += run;
  }
  if (out.find(u'd') == UnicodeString::npos || out.find(u'm') == UnicodeString::npos ||
      out.find(u'y') == UnicodeString::npos)
    return; // a pattern we cannot read keeps the default
  fs.ShortDateFormat = out;
}

void TimeFormatFromIcu(const UnicodeString& pattern, TFormatSettings& fs) {
  // Minutes become 'n' here because 'm' also stands for the month in the platform's letters. "h:mm
  // a" ends up as "h:nn AMPM".
  UnicodeString out;
  bool separatorSeen = false;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size();) {
    char16_t c = pattern[i];
    if (c == u'\'') {
      quoted = !quoted;
      ++i;
      continue;
    }
    // Inside quotes the run stays at one, because the quoted branch copies a single character per
    // pass and would otherwise lose doubled letters.
    size_t run = 1;
    while (!quoted && i + run < pattern.size() && pattern[i + run] == c) ++run;
    if (quoted) out += c;
    else if (c == u'H' || c == u'h' || c == u'K' || c == u'k') out += run >= 2 ? u"hh" : u"h";
    else if (c == u'm') out += run >= 2 ? u"nn" : u"n";
    else if (c == u's') out += run >= 2 ? u"ss" : u"s";
    else if (c == u'a') out += u"AMPM";
    else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      // time zones and the like are left out
    } else {
      if (!separatorSeen && !IsBlank(c)) {
        fs.TimeSeparator = c;
        separatorSeen = true;
      }
      // The locale's separator is stored as ':' and put back by FormatDateTime, so "HH.mm.ss"
      // becomes "hh:nn:ss" with '.' in TimeSeparator. No-break spaces turn into plain ones.
      out += c == fs.TimeSeparator ? u':' : (IsBlank(c) ? u' ' : c);
    }
    i += run;
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  // Without both an hour and a minute field the previous LongTimeFormat stays.
  if (out.find(u'h') == UnicodeString::npos || out.find(u'n') == UnicodeString::npos) return;
  fs.LongTimeFormat = out;
}

void CurrencyFormatFromIcu(const UnicodeString& pattern, TFormatSettings& fs) {
  // Only the part before ';' counts, as the rest describes negative amounts. With no ';', find
  // returns npos and substr takes the whole pattern.
  UnicodeString positive = pattern.substr(0, pattern.find(u';'));
  size_t sign = positive.find(u'\u00A4');
  size_t digit = positive.find_first_of(u"#0");
  if (sign == UnicodeString::npos || digit == UnicodeString::npos) return;
  bool before = sign < digit;
  bool spaced = false;
  if (before)
    spaced = sign + 1 < positive.size() && IsBlank(positive[sign + 1]);
  else
    spaced = sign > 0 && IsBlank(positive[sign - 1]);
  // The code is 0 for the sign in front, 1 for behind, plus 2 when a blank lies between. "#,##0.00
  // ¤" has its first digit at 0 and the sign at 9 after a blank, so it gives 3.
  fs.CurrencyFormat = static_cast<uint8_t>((before ? 0 : 1) + (spaced ? 2 : 0));
}

// Guards the pointer while it is created, replaced or cleared. Reading through a reference
// returned by GetFormatSettings happens after the lock is released.
std::mutex gSettingsLock;
std::unique_ptr<TFormatSettings> gSettings; // nil until first use or a test's setting

} // namespace

TFormatSettings FormatSettingsForLocale(const std::string& localeName) {
  // Starts from the type's defaults and overwrites only what ICU supplies, so a step that fails
  // leaves its fields at their default values.
  TFormatSettings fs;
  icu::Locale locale(IcuLocaleFromPosix(localeName).c_str());
  UErrorCode err = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, err);
  if (U_SUCCESS(err)) {
    UnicodeString dec = FromIcu(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    UnicodeString group = FromIcu(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
    UnicodeString currency = FromIcu(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
    // The separator fields hold one UTF-16 unit, so a longer or empty symbol cannot be stored and
    // the default remains.
    if (dec.size() == 1) fs.DecimalSeparator = dec[0];
    if (group.size() == 1) fs.ThousandSeparator = group[0];
    if (!currency.empty()) fs.CurrencyString = currency;
  }
  std::unique_ptr<icu::DateFormat> date(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  // Only SimpleDateFormat exposes a pattern. The cast yields null both for another class and for a
  // null date, so a failed creation is skipped here as well.
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(date.get())) {
    icu::UnicodeString p;
    DateFormatFromIcu(FromIcu(simple->toPattern(p)), fs);
  }
  std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(time.get())) {
    icu::UnicodeString p;
    TimeFormatFromIcu(FromIcu(simple->toPattern(p)), fs);
    int32_t count = 0;
    const icu::UnicodeString* ampm = simple->getDateFormatSymbols()->getAmPmStrings(count);
    if (ampm && count >= 2) {
      fs.TimeAMString = FromIcu(ampm[0]);
      fs.TimePMString = FromIcu(ampm[1]);
    }
  }
  // ICU calls do nothing when handed an error code that already holds a failure, so an earlier
  // failure must be cleared before the currency step.
  err = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> money(icu::NumberFormat::createCurrencyInstance(locale, err));
  if (U_SUCCESS(err)) {
    if (auto* dec = dynamic_cast<icu::DecimalFormat*>(money.get())) {
      icu::UnicodeString p;
      CurrencyFormatFromIcu(FromIcu(dec->toPattern(p)), fs);
      // Currency amounts are counted in ten-thousandths, so more than four decimals could not be
      // represented.
      fs.CurrencyDecimals = static_cast<uint8_t>(std::clamp(dec->getMaximumFractionDigits(), 0, 4));
    }
  }
  return fs;
}

// Builds the settings on first use, under the lock, so concurrent first callers get the same
// object. The reference stays valid until SetFormatSettings or ResetFormatSettings destroys that
// object; do not keep it across those calls.
const TFormatSettings& GetFormatSettings() {
  std::lock_guard guard(gSettingsLock);
  if (!gSettings) gSettings = std::make_unique<TFormatSettings>(FormatSettingsForLocale(EnvironmentLocale()));
  return *gSettings;
}

void SetFormatSettings(const TFormatSettings& settings) {
  std::lock_guard guard(gSettingsLock);
  gSettings = std::make_unique<TFormatSettings>(settings);
}

// The next GetFormatSettings call reads the environment and ICU again.
void ResetFormatSettings() {
  std::lock_guard guard(gSettingsLock);
  gSettings.reset();
}


// ---- Numbers --------------------------------------------------------------------------------------------

UnicodeString FloatToStr(double value, const TFormatSettings& fs) {
  // The general form has no thousands separators and at most one point, so swapping that character
  // is enough: 1.5 becomes "1,5" with a comma as the separator.
  UnicodeString s = FloatToStr(value);
  for (char16_t& c : s)
    if (c == u'.') c = fs.DecimalSeparator;
  return s;
}

namespace {

// The parts of a number text: sign, the digits without the separator, the position of the separator
// among them and the exponent. Shared by the float and the currency parse so both accept the same texts.
struct TNumberText {
  bool Negative = false;
  std::string Digits;        // every digit, integer part first
  size_t IntegerDigits = 0;  // how many of Digits precede the decimal separator
  int64_t Exponent = 0;      // the "E" part
};

// Accepts the text only if all of it is used up, apart from blanks at both ends. With ',' as the
// separator, "12,5e3" gives Digits "125", IntegerDigits 2 and Exponent 3. Thousands separators are
// not skipped, so "1.234,5" is refused.
std::optional<TNumberText> ScanNumber(std::u16string_view text, char16_t decimalSeparator) {
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  TNumberText r;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) r.Negative = text[i++] == u'-';
  bool separator = false;
  for (; i < n; ++i) {
    char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      r.Digits += static_cast<char>(c);
      if (!separator) ++r.IntegerDigits;
    } else if (c == decimalSeparator && !separator) {
      separator = true;
    } else {
      break;
    }
  }
  // At least one digit is needed on either side of the separator: ",5" and "5," pass, a lone ","
  // does not.
  if (r.Digits.empty()) return std::nullopt;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i >= n) return std::nullopt;
    // The cap keeps a long run of exponent digits from overflowing, while the loop still consumes
    // them so that the end check below works.
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i)
      r.Exponent = std::min<int64_t>(r.Exponent * 10 + (text[i] - u'0'), 100000);
    if (negative) r.Exponent = -r.Exponent;
  }
  if (i != n) return std::nullopt;
  return r;
}

// Reads a whole text as decimal, or as hexadecimal after '$' or "0x", with an optional sign before
// the prefix. Leading blanks are skipped, but a trailing one fails as a non-digit. value is
// written only on success.
template <typename T>
bool ParseInteger(std::u16string_view text, T& value) {
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  unsigned base = 10;
  if (i < n && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= n) return false;
  using U = std::make_unsigned_t<T>;
  U magnitude = 0;
  // A negative number may be one larger in magnitude: for int32 the limit is 2147483648 instead of
  // 2147483647. Hexadecimal input has the same signed limit, so $7FFFFFFF is the largest positive
  // int32.
  const U limit = negative ? U(U(std::numeric_limits<T>::max()) + 1) : U(std::numeric_limits<T>::max());
  for (; i < n; ++i) {
    char16_t c = text[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    // Tests before multiplying, so the magnitude cannot wrap. For int32 at 214748364, a further 7
    // passes because (2147483647 - 7) / 10 is 214748364, while an 8 gives 214748363 and fails.
    if (magnitude > (limit - d) / base) return false;
    magnitude = U(magnitude * base + d);
  }
  // Negating in the unsigned type also yields the lowest value, whose magnitude has no positive
  // counterpart in T.
  value = negative ? T(U(0) - magnitude) : T(magnitude);
  return true;
}

} // namespace

bool TryStrToFloat(std::u16string_view text, double& value, const TFormatSettings& fs) {
  auto number = ScanNumber(text, fs.DecimalSeparator);
  if (!number) return false;
  // Rebuilds the number in the fixed ASCII form that std::from_chars reads regardless of locale,
  // so "12,5" becomes "12.5e0" and is rounded to a double just once.
  std::string ascii = number->Negative ? "-" : "";
  ascii += number->Digits.substr(0, number->IntegerDigits);
  ascii += '.';
  ascii += number->Digits.substr(number->IntegerDigits);
  ascii += 'e' + std::to_string(number->Exponent);
  double v = 0;
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  // Numbers out of range for a double are refused, and value keeps its old content on failure.
  if (ec != std::errc() || end != ascii.data() + ascii.size() || std::isinf(v)) return false;
  value = v;
  return true;
}

// The type of value selects T in ParseInteger and with it the accepted range.
bool TryStrToInt(std::u16string_view text, int32_t& value) { return ParseInteger(text, value); }
bool TryStrToInt64(std::u16string_view text, int64_t& value) { return ParseInteger(text, value); }

// ---- Currency --------------------------------------------------------------------------------------------

bool TryStrToCurr(std::u16string_view text, int64_t& tenThousandths, const TFormatSettings& fs) {
  auto number = ScanNumber(text, fs.DecimalSeparator);
  if (!number) return false;
  // Works on the decimal digits and never goes through a double, so no binary rounding creeps in.
  // "1.23456" has digits 123456 and point 1 + 0 + 4 = 5: whole becomes 12345, the dropped 6 rounds
  // it up, and the result is 12346 ten-thousandths.
  std::string digits = number->Digits;
  // The position of the decimal point after scaling by 10^4 and the exponent.
  int64_t point = int64_t(number->IntegerDigits) + number->Exponent + 4;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    tenThousandths = 0;
    return true;
  }
  // Dropping leading zeros moves the point by the same count. Without this, a text with many
  // leading zeros could fail the size test below although its value is small.
  digits.erase(0, first);
  point -= int64_t(first);
  if (point > 20) return false; // more than 20 integer digits cannot fit the count
  unsigned __int128 whole = 0;
  // Positions past the last digit count as zeros: "5" has point 5 and gives 50000.
  for (int64_t k = 0; k < point; ++k)
    whole = whole * 10 + unsigned(k < int64_t(digits.size()) ? digits[size_t(k)] - '0' : 0);
  // Round half to even on the digits after the point.
  if (point < int64_t(digits.size())) {
    // A negative exponent can put the point far before the first digit, so k is held at -1 to keep
    // it from being used as an index.
    int64_t k = std::max<int64_t>(point, -1);
    int firstDropped = k < 0 ? 0 : digits[size_t(k)] - '0';
    bool restNonZero = false;
    for (int64_t j = (k < 0 ? 0 : k + 1); j < int64_t(digits.size()); ++j)
      if (digits[size_t(j)] != '0') restNonZero = true;
    if (point < 0) { // the value is below 0.5 of the last unit
      firstDropped = 0;
      restNonZero = true;
    }
    // "0.00015" leaves whole 1 and drops exactly 5, so the odd 1 becomes 2; "0.00025" leaves an
    // even 2, which stays.
    if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || (whole & 1)))) ++whole;
  }
  const unsigned __int128 limit = number->Negative ? (unsigned __int128)(uint64_t(1) << 63)
                                                   : (unsigned __int128)std::numeric_limits<int64_t>::max();
  // The check must come before the conversion, which would otherwise cut the 128-bit count down to
  // 64 bits.
  if (whole > limit) return false;
  tenThousandths = number->Negative ? int64_t(uint64_t(0) - uint64_t(whole)) : int64_t(whole);
  return true;
}

UnicodeString CurrToStr(int64_t tenThousandths, const TFormatSettings& fs) {
  bool negative = tenThousandths < 0;
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(tenThousandths) : uint64_t(tenThousandths);
  std::string s = std::to_string(magnitude / 10000);
  // Adding 10000 and cutting off the leading 1 preserves zeros at the front of the fraction. For
  // 10500 the remainder 500 becomes "0500", then "05" once trailing zeros go, and the result reads
  // 1.05.
  std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  UnicodeString out = negative ? u"-" : u"";
  out += AsciiToUtf16(s);
  if (!fraction.empty()) {
    out += fs.DecimalSeparator;
    out += AsciiToUtf16(fraction);
  }
  return out;
}

// Scales by 10000 in integer arithmetic, because multiplying the double itself would round once
// before the real rounding. NaN and infinity are refused.
bool TryDoubleToCurrency(double value, int64_t& tenThousandths) {
  if (!std::isfinite(value)) return false;
  if (value == 0) {
    tenThousandths = 0;
    return true;
  }
  int e = 0;
  double m = std::frexp(std::fabs(value), &e); // |value| = m * 2^e, 0.5 <= m < 1
  // A double has 53 significant bits, so this is an exact integer, and with e lowered by 53 the
  // magnitude equals mantissa * 2^e without loss.
  uint64_t mantissa = uint64_t(std::ldexp(m, 53));
  e -= 53;
  unsigned __int128 product = (unsigned __int128)mantissa * 10000u;
  unsigned __int128 whole;
  if (e >= 0) {
    if (e > 70) return false;
    whole = product << e;
    // Shifting back reveals bits pushed off the top of the 128-bit value. The bound on e above
    // keeps the shift count itself valid.
    if ((whole >> e) != product) return false;
  } else {
    int s = -e;
    // The product stays below 2^67, far under half of 2^127, so the result rounds to zero and the
    // shifts below never reach the type's width.
    if (s >= 127) {
      whole = 0;
    } else {
      whole = product >> s;
      // rem holds the bits shifted out and half marks an exact tie, which goes to the even
      // neighbour as in TryStrToCurr. 0.03125 is 312.5 units and gives 312; 0.09375 is 937.5 and
      // gives 938.
      unsigned __int128 rem = product & ((((unsigned __int128)1) << s) - 1);
      unsigned __int128 half = ((unsigned __int128)1) << (s - 1);
      if (rem > half || (rem == half && (whole & 1))) ++whole;
    }
  }
  const unsigned __int128 limit = value < 0 ? (unsigned __int128)(uint64_t(1) << 63)
                                            : (unsigned __int128)std::numeric_limits<int64_t>::max();
  if (whole > limit) return false;
  tenThousandths = value < 0 ? int64_t(uint64_t(0) - uint64_t(whole)) : int64_t(whole);
  return true;
}

// ---- Dates and times ----------------------------------------------------------------------------------

namespace {

// The width is a minimum: 7 at width 2 gives "07", while 123 at width 1 stays whole.
UnicodeString Pad(int value, size_t width) {
  UnicodeString s = IntToStr(value);
  if (s.size() < width) s.insert(0, width - s.size(), u'0');
  return s;
}

// Folds only a to z, so other letters must match exactly. An empty word never matches; otherwise a
// locale with an empty TimeAMString would make ScanTime take each time as AM.
bool StartsWithNoCase(std::u16string_view text, size_t pos, std::u16string_view word) {
  if (word.empty() || pos + word.size() > text.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    char16_t a = text[pos + k], b = word[k];
    if (a >= u'a' && a <= u'z') a = char16_t(a - 32);
    if (b >= u'a' && b <= u'z') b = char16_t(b - 32);
    if (a != b) return false;
  }
  return true;
}

} // namespace

UnicodeString FormatDateTime(std::u16string_view format, TDateTime value, const TFormatSettings& fs) {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  // The marker usually follows the hour it affects, so the whole format is searched before any
  // output is made.
  bool twelveHour = false;
  for (size_t k = 0; k < format.size(); ++k)
    if (StartsWithNoCase(format, k, u"AMPM") || StartsWithNoCase(format, k, u"AM/PM")) twelveHour = true;
  UnicodeString out;
  bool afterHour = false;
  for (size_t i = 0; i < format.size();) {
    char16_t c = format[i];
    char16_t lc = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    if (c == u'"' || c == u'\'') {
      size_t end = format.find(c, i + 1);
      // A quote without its partner runs to the end of the format.
      if (end == std::u16string_view::npos) end = format.size();
      out += format.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    size_t run = 1;
    // Letters are grouped regardless of case, so "Dd" is one run of two.
    while (i + run < format.size() &&
           (format[i + run] == c || (lc >= u'a' && lc <= u'z' && (format[i + run] | 0x20) == lc)))
      ++run;
    switch (lc) {
    case u'd':
      if (run >= 4) out += LongDayNames[DayOfWeek(value)];
      else if (run == 3) out += ShortDayNames[DayOfWeek(value)];
      else out += Pad(day, run);
      afterHour = false;
      break;
    case u'm':
      // An 'm' means minutes when the last field was an hour. Separators leave the flag set, so in
      // "hh:mm dd.mm" the first mm is minutes, which clears the flag, and the second is the month.
      if (afterHour) out += Pad(minute, std::min<size_t>(run, 2));
      else if (run >= 4) out += LongMonthNames[month];
      else if (run == 3) out += ShortMonthNames[month];
      else out += Pad(month, run);
      afterHour = false;
      break;
    case u'y':
      out += run <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
      afterHour = false;
      break;
    case u'h': {
      int h = hour;
      if (twelveHour) {
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        h %= 12;
        if (h == 0) h = 12;
      }
      out += Pad(h, std::min<size_t>(run, 2));
      afterHour = true;
      break;
    }
    case u'n':
      out += Pad(minute, std::min<size_t>(run, 2));
      afterHour = false;
      break;
    case u's':
      out += Pad(second, std::min<size_t>(run, 2));
      afterHour = false;
      break;
    case u'z':
      out += Pad(msec, run >= 3 ? 3 : 1);
      afterHour = false;
      break;
    case u'a':
      // The run covers only the single letter 'a' here, so it is set to the marker's length to
      // step over all of it.
      if (StartsWithNoCase(format, i, u"AMPM")) {
        out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
        run = 4;
      } else if (format.substr(i, 5) == u"am/pm") {
        out += hour < 12 ? u"am" : u"pm";
        run = 5;
      } else {
        out += format.substr(i, run);
      }
      break;
    // Expands the two configured formats by calling this function again, so neither may contain an
    // unquoted 'c' of its own, or the recursion would not end. The time is added only when the
    // value has a fractional part.
    case u'c': {
      out += FormatDateTime(fs.ShortDateFormat, value, fs);
      double whole = 0;
      if (std::modf(value, &whole) != 0) {
        out += u' ';
        out += FormatDateTime(fs.LongTimeFormat, value, fs);
      }
      run = 1;
      break;
    }
    case u'/':
      out.append(run, fs.DateSeparator);
      break;
    case u':':
      out.append(run, fs.TimeSeparator);
      break;
    default:
      out += format.substr(i, run);
    }
    i += run;
  }
  return out;
}

UnicodeString DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

UnicodeString TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, value, fs);
}

// At midnight the text is the date alone, since 'c' leaves out a zero time.
UnicodeString DateTimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime(u"c", value, fs); }

namespace {

void SkipBlanks(std::u16string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
}

// Stops after nine digits, which keeps value within an int, and leaves any tenth digit unread.
// digits counts leading zeros too, so a caller can tell "05" from "0005".
bool ScanNumberPart(std::u16string_view text, size_t& pos, int& value, int& digits) {
  value = 0;
  digits = 0;
  while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && digits < 9) {
    value = value * 10 + (text[pos] - u'0');
    ++digits;
    ++pos;
  }
  return digits > 0;
}

// Reads two or three numbers joined by DateSeparator and moves pos past them. On failure pos may
// already have moved, so a caller that wants to try something else must reset it.
bool ScanDate(std::u16string_view text, size_t& pos, TDateTime& value, const TFormatSettings& fs) {
  SkipBlanks(text, pos);
  int numbers[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
  int count = 0;
  while (count < 3) {
    if (!ScanNumberPart(text, pos, numbers[count], digits[count])) return false;
    ++count;
    // Once a separator is taken another number must follow, so a text ending in one fails on the
    // next pass.
    if (count < 3 && pos < text.size() && text[pos] == fs.DateSeparator) ++pos;
    else break;
  }
  if (count < 2) return false;
  // The order of the day, month and year follows the short date format.
  size_t d = fs.ShortDateFormat.find_first_of(u"dD"), m = fs.ShortDateFormat.find_first_of(u"mM"),
         y = fs.ShortDateFormat.find_first_of(u"yY");
  int year, month, day, yearDigits = 4;
  uint16_t nowYear, nowMonth, nowDay;
  DecodeDate(Date(), nowYear, nowMonth, nowDay);
  // The order comes from where the letters first appear. A letter absent from the format gives
  // npos and so sorts last.
  if (y < m && y < d) { // Y M D
    if (count == 3) {
      year = numbers[0], month = numbers[1], day = numbers[2], yearDigits = digits[0];
    } else {
      year = nowYear, month = numbers[0], day = numbers[1];
    }
  } else if (m < d) { // M D Y
    month = numbers[0], day = numbers[1];
    year = count == 3 ? numbers[2] : nowYear;
    if (count == 3) yearDigits = digits[2];
  } else { // D M Y
    day = numbers[0], month = numbers[1];
    year = count == 3 ? numbers[2] : nowYear;
    if (count == 3) yearDigits = digits[2];
  }
  // Only years typed with one or two digits are shifted. If the current year were 2025 and the
  // window 50, the pivot would be 1975 and the base 1900: 80 becomes 1980, while 30 gives 1930,
  // lies before the pivot and moves to 2030.
  if (yearDigits <= 2) {
    int pivot = nowYear - fs.TwoDigitYearCenturyWindow;
    year += pivot / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && year < pivot) year += 100;
  }
  return TryEncodeDate(year, month, day, value);
}

bool ScanTime(std::u16string_view text, size_t& pos, TDateTime& value, const TFormatSettings& fs) {
  SkipBlanks(text, pos);
  int parts[4] = {0, 0, 0, 0}, digits = 0;
  int count = 0;
  if (!ScanNumberPart(text, pos, parts[0], digits)) return false;
  count = 1;
  while (count < 3 && pos < text.size() && text[pos] == fs.TimeSeparator) {
    ++pos;
    if (!ScanNumberPart(text, pos, parts[count], digits)) return false;
    ++count;
  }
  // A fraction is accepted only after seconds. Its digits are taken as a plain number, so ".5"
  // passes on 5, not 500.
  if (count == 3 && pos < text.size() && (text[pos] == u'.' || text[pos] == fs.DecimalSeparator)) {
    ++pos;
    if (!ScanNumberPart(text, pos, parts[3], digits)) return false;
  }
  // The blanks are skipped only to look for an AM or PM marker; without one, pos returns to just
  // behind the digits.
  size_t save = pos;
  SkipBlanks(text, pos);
  int hour = parts[0];
  // Both the locale's marker and the English one are accepted, and AM is tried first.
  bool am = StartsWithNoCase(text, pos, fs.TimeAMString) || StartsWithNoCase(text, pos, u"AM");
  bool pm = !am && (StartsWithNoCase(text, pos, fs.TimePMString) || StartsWithNoCase(text, pos, u"PM"));
  if (am || pm) {
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    if (hour < 1 || hour > 12) return false;
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
    // Steps over the marker that actually matched, which is the locale's text or else the two
    // letters of AM or PM.
    pos += StartsWithNoCase(text, pos, am ? fs.TimeAMString : fs.TimePMString)
               ? (am ? fs.TimeAMString : fs.TimePMString).size()
               : 2;
  } else {
    if (count < 2) return false; // a bare number is not a time
    pos = save;
  }
  return TryEncodeTime(hour, parts[1], parts[2], parts[3], value);
}

// Takes pos by value, so a failed check leaves the caller's position where ScanTime can go on from
// it.
bool AtEndAfterBlanks(std::u16string_view text, size_t pos) {
  SkipBlanks(text, pos);
  return pos == text.size();
}

} // namespace

bool TryStrToDate(std::u16string_view text, TDateTime& value, const TFormatSettings& fs) {
  size_t pos = 0;
  // Parsing into a local leaves the caller's value untouched when the text is refused.
  TDateTime v;
  if (!ScanDate(text, pos, v, fs) || !AtEndAfterBlanks(text, pos)) return false;
  value = v;
  return true;
}

bool TryStrToTime(std::u16string_view text, TDateTime& value, const TFormatSettings& fs) {
  size_t pos = 0;
  TDateTime v;
  if (!ScanTime(text, pos, v, fs) || !AtEndAfterBlanks(text, pos)) return false;
  value = v;
  return true;
}

bool TryStrToDateTime(std::u16string_view text, TDateTime& value, const TFormatSettings& fs) {
  size_t pos = 0;
  TDateTime date = 0, time = 0;
  // The date is tried first, so where both separators are '.', "10.12" is read as a date. Once a
  // date has been read, the rest must be blank or a valid time; there is no second try as a time
  // alone.
  if (ScanDate(text, pos, date, fs)) {
    if (AtEndAfterBlanks(text, pos)) {
      value = date;
      return true;
    }
    if (!ScanTime(text, pos, time, fs) || !AtEndAfterBlanks(text, pos)) return false;
    value = ComposeDateTime(date, time);
    return true;
  }
  // ScanDate may have advanced before failing, so the time is read again from the start.
  pos = 0;
  if (!ScanTime(text, pos, time, fs) || !AtEndAfterBlanks(text, pos)) return false;
  value = time;
  return true;
}

} // namespace qzr
