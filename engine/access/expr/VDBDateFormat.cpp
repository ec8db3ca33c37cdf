// Date-format patterns; see VDBDateFormat.h.
#include "engine/access/expr/VDBDateFormat.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"

#include <cmath>

namespace qzr {

namespace {

// Turns a date pattern into a list of tokens and uses that one list to read and write date-times.
// ParseFormat fills Tokens, and writing, reading, MaxLength and ResultDataType each walk them in
// order, so a pattern must be parsed first, as the constructor does. The position of a word in
// this table is its token kind: the table must keep the order of TDateFormatKind, on which the
// switches and range tests rest. Reading moves a position through the text, and each token takes
// its own share of it.
const char16_t* const kWords[26] = {u"YYYY", u"YY",   u"YEAR", u"Q",  u"MONTH", u"MON", u"MM",  u"M",  u"RM",
                                    u"DDD",  u"DD",   u"DAY",  u"DY", u"DW",    u"D",   u"HH12", u"HH24", u"HH",
                                    u"H12",  u"H24",  u"H",    u"NN", u"N",     u"SS",  u"S",   u"AMPM"};
// The empty entry at index 0 lets a month number index the table directly: 9 gives IX.
const char16_t* const kRoman[13] = {u"", u"I", u"II", u"III", u"IV", u"V", u"VI", u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};

// Pads with leading zeros but never cuts: 7 at width 2 gives 07, while 2024 at width 2 would stay
// 2024.
UnicodeString Number(int v, int width) {
  UnicodeString s;
  for (char c : std::to_string(v)) s += char16_t(c);
  while (int(s.size()) < width) s.insert(s.begin(), u'0');
  return s;
}

int ToInt(const UnicodeString& s) {
  int32_t v = 0;
  if (!TryStrToInt(s, v)) throw EConvertError(u"'" + s + u"' is not a valid integer value");
  return v;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

// Compares whole words only, ignoring the case of ASCII letters; the index of the match is the
// kind, and dfLiteral means no match.
uint8_t TDateFormater::FindTokenKind(std::u16string_view word) {
  UnicodeString upper(word);
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  for (uint8_t k = 0; k < 26; ++k)
    if (upper == kWords[k]) return k;
  return dfLiteral;
}

// Replaces earlier tokens. The variable start marks the first character not yet in a token, so
// literal text gathers behind the scan until a word, a quote or the end flushes it: YYYY-MM gives
// YYYY, the literal "-" and MM.
void TDateFormater::ParseFormat(const UnicodeString& pattern) {
  Tokens.clear();
  auto literal = [&](size_t from, size_t to, bool evenEmpty) {
    if (to > from || evenEmpty) Tokens.push_back({dfLiteral, pattern.substr(from, to - from)});
  };
  size_t start = 0;
  // Holds the character that opened the quote, so the other kind of quote inside it is ordinary
  // text.
  char16_t quote = 0;
  size_t p = 0;
  while (p < pattern.size()) {
    const char16_t c = pattern[p];
    if (quote) {
      if (c == quote) {
        // A quoted run is stored without its quotes, and even an empty pair leaves a token.
        literal(start, p, true);
        quote = 0;
        start = p + 1;
      }
      ++p;
      continue;
    }
    if (c == u'\'' || c == u'"') {
      literal(start, p, false);
      quote = c;
      start = p + 1;
      ++p;
      continue;
    }
    bool matched = false;
    // Tries the longest candidate first, so MONTH wins over MON and M. MaxDateTokenLength must not
    // be less than the longest word in kWords.
    for (size_t k = std::min<size_t>(MaxDateTokenLength, pattern.size() - p); k >= 1; --k) {
      const uint8_t kind = FindTokenKind(std::u16string_view(pattern).substr(p, k));
      if (kind != dfLiteral) {
        literal(start, p, false);
        Tokens.push_back({kind, pattern.substr(p, k)});
        p += k;
        start = p;
        matched = true;
        break;
      }
    }
    if (!matched) ++p;
  }
  literal(start, pattern.size(), false);
}

UnicodeString TDateFormater::DateTimeToStr(TDateTime value) const {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, ms);
  const TFormatSettings& fs = GetFormatSettings();
  UnicodeString out;
  for (const TDateFormatToken& t : Tokens) {
    switch (t.Kind) {
    case dfYYYY: case dfYEAR: out += Number(y, 4); break;
    case dfYY: out += Number(y % 100, 2); break;
    // Integer division groups the months by three: May gives 4 / 3 + 1 = 2.
    case dfQ: out += Number((m - 1) / 3 + 1, 1); break;
    case dfMONTH: out += FormatDateTime(u"mmmm", value, fs); break;
    case dfMON: out += FormatDateTime(u"mmm", value, fs); break;
    case dfMM: out += Number(m, 2); break;
    case dfM: out += Number(m, 1); break;
    case dfRM: out += kRoman[m <= 12 ? m : 0]; break;
    case dfDDD: out += FormatDateTime(u"ddd", value, fs); break;
    case dfDD: out += Number(d, 2); break;
    case dfDAY: out += FormatDateTime(u"dddd", value, fs); break;
    // Day of the year counted from 1: 1 February is 31 days after 1 January and gives 32.
    case dfDY: out += Number(int(std::floor(value) - std::floor(EncodeDate(y, 1, 1))) + 1, 1); break;
    // Moves the start of the week: a DayOfWeek of 2 becomes 1, and 1 becomes 7.
    case dfDW: out += Number((DayOfWeek(value) + 5) % 7 + 1, 1); break;
    case dfD: out += Number(d, 1); break;
    case dfHH12: case dfHH: out += Number(h % 12, 2); break;
    case dfHH24: out += Number(h, 2); break;
    case dfH12: case dfH: out += Number(h % 12, 1); break;
    case dfH24: out += Number(h, 1); break;
    case dfNN: out += Number(n, 2); break;
    case dfN: out += Number(n, 1); break;
    case dfSS: out += Number(s, 2); break;
    case dfS: out += Number(s, 1); break;
    case dfAMPM: out += h > 11 ? u"PM" : u"AM"; break;
    case dfLiteral: out += t.Text; break;
    default: throw Exception(u"Unknown DateFormatType");
    }
  }
  return out;
}

TDateTime TDateFormater::StrToDateTime(const UnicodeString& text) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  size_t pos = 0;
  // Advances by n even when fewer characters are left, so later calls return empty text; the test
  // on pos is needed because substr throws past the end.
  auto take = [&](size_t n) {
    const UnicodeString s = pos < text.size() ? text.substr(pos, n) : UnicodeString();
    pos += n;
    return s;
  };
  // Lets the second character decide the width: "7/12" yields 7 and "12/7" yields 12.
  auto oneOrTwo = [&] { return take(pos + 1 < text.size() && IsDigit(text[pos + 1]) ? 2 : 1); };
  auto fixed = [&](size_t n) {
    const UnicodeString s = take(n);
    if (s.size() < n) throw EConvertError(u"'" + s + u"' is not a valid integer value");
    return ToInt(s);
  };
  for (const TDateFormatToken& t : Tokens) {
    switch (t.Kind) {
    case dfYYYY: case dfYEAR: year = fixed(4); break;
    // Two-digit years split at 30: 29 becomes 2029 and 30 becomes 1930.
    case dfYY: year = fixed(2); year += year < 30 ? 2000 : 1900; break;
    // A quarter stands for its first month: 3 gives 7.
    case dfQ: month = 3 * fixed(1) - 2; break;
    case dfMONTH: take(5); break;
    case dfMON: case dfDDD: case dfDAY: take(3); break;
    case dfMM: month = fixed(2); break;
    case dfM: month = ToInt(oneOrTwo()); break;
    case dfRM: case dfDY: case dfDW: take(2); break;
    case dfDD: day = fixed(2); break;
    case dfD: day = ToInt(oneOrTwo()); break;
    case dfHH12: case dfHH: case dfH24: hour = ToInt(oneOrTwo()); break;
    case dfHH24: hour = fixed(2); break;
    case dfH12: take(3); break;
    case dfH: take(1); break;
    case dfNN: minute = fixed(2); break;
    case dfN: minute = ToInt(oneOrTwo()); break;
    case dfSS: second = fixed(2); break;
    case dfS: second = ToInt(oneOrTwo()); break;
    case dfAMPM: {
      UnicodeString w = take(2);
      for (auto& c : w)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
      if (w == u"PM")
        hour += 12;
      else if (w != u"AM")
        throw EVDBException::CreateNativeFmt(30129, u"AM/PM word expected, but '%s' found", {w.c_str()});
      break;
    }
    default: take(t.Text.size()); break;
    }
  }
  // Without a full year, month and day the date part is zero, so a pattern of time words alone
  // yields just a time of day.
  const TDateTime date = year == 0 || month == 0 || day == 0 ? 0.0 : EncodeDate(year, month, day);
  return date + EncodeTime(hour, minute, second, 0);
}

int32_t TDateFormater::MaxLength() const {
  int32_t n = 0;
  for (const TDateFormatToken& t : Tokens) {
    switch (t.Kind) {
    case dfYYYY: case dfYEAR: case dfRM: n += 4; break;
    case dfQ: n += 1; break;
    case dfMONTH: n += 9; break;
    case dfMON: case dfDDD: n += 3; break;
    case dfDAY: n += 12; break;
    case dfLiteral: n += int32_t(t.Text.size()); break;
    default:
      if (t.Kind > dfLiteral) throw Exception(u"Unknown DateFormatType");
      n += 2;
    }
  }
  return n;
}

uint8_t TDateFormater::ResultDataType() const {
  bool hasDate = false, hasTime = false;
  for (const TDateFormatToken& t : Tokens) {
    // Relies on the enum order: date kinds end at dfD and time kinds follow from dfHH12 to dfAMPM.
    // Literals count as neither, so a pattern of literals alone ends as a date-time.
    if (t.Kind <= dfD) hasDate = true;
    if (t.Kind >= dfHH12 && t.Kind <= dfAMPM) hasTime = true;
  }
  if (hasTime && !hasDate) return aftTime;
  if (hasDate && !hasTime) return aftDate;
  return aftDateTime;
}

} // namespace qzr
