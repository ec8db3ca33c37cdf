// The common type of two operands, value conversion and value comparison; the rules are in
// VDBVariantConvert.h.
#include "engine/storage/base/VDBVariantConvert.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/CheckedInt.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/TextCase.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace qzr {

// PutInteger writes a number's bytes low byte first by shifting, while Load and Store copy whole
// values as they lie in memory. The two agree only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "values are kept in their little-endian form");

// The size test also keeps the ten-byte copies below within the long double they read from or
// fill.
static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10,
              "EXTENDED values are the x87 80-bit format of the platform's long double");

// The copy through a local lets the source start at any address and be just ten bytes long.
// Reading it through a long double pointer would also touch the padding that the stored form does
// not have.
long double ReadExtendedValue(const void* bytes) {
  long double v = 0; // the padding bytes beyond the ten stay zero
  std::memcpy(&v, bytes, 10);
  return v;
}

// Writes the ten value bytes and no padding, so a destination of exactly ten bytes, such as
// TConverted::Fixed, is large enough.
void WriteExtendedValue(long double value, void* bytes) { std::memcpy(bytes, &value, 10); }

// Answers the text before the first zero unit, or the whole block when there is none. A negative
// size sets no limit, and the odd byte of an odd size is dropped: 7 bytes give at most 3 units.
UnicodeString ReadWideText(const void* data, int32_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  const size_t limit = size < 0 ? SIZE_MAX : size_t(size) / 2;
  // The length first, four units at a time until a word holds a zero unit, then the characters in one copy
  // (engine blocks start at odd addresses, so words are read by copy): a long text is compared row after row.
  size_t n = 0;
  for (uint64_t word; n + 4 <= limit; n += 4) {
    std::memcpy(&word, p + 2 * n, 8);
    // Taking 1 from a zero unit borrows into its top bit, which was clear before: 0x0000 gives
    // 0xFFFF and is flagged, 0x0041 gives 0x0040 and is not. A borrow can also flag a unit above a
    // zero one, so the word only tells that a zero exists; the loop below finds which unit it is.
    if (((word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull) != 0) break;
  }
  while (n < limit && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
  UnicodeString text(n, u'\0');
  // An empty text skips the copy, so null data with size 0 is never handed to memcpy.
  if (n != 0) std::memcpy(text.data(), p, n * 2);
  return text;
}

// Answers false for a type that is no integer and then leaves lo and hi untouched. PutInteger
// relies on that: its starting bounds of the full 64 bits stay in force.
bool IntegerTypeRange(uint8_t type, int64_t& lo, int64_t& hi) {
  switch (type) {
  case bftShortInt: lo = INT8_MIN, hi = INT8_MAX; return true;
  case bftSmallInt: lo = INT16_MIN, hi = INT16_MAX; return true;
  case bftInteger: lo = INT32_MIN, hi = INT32_MAX; return true;
  case bftLargeInt: lo = INT64_MIN, hi = INT64_MAX; return true;
  case bftByte: lo = 0, hi = UINT8_MAX; return true;
  case bftWord: lo = 0, hi = UINT16_MAX; return true;
  case bftCardinal: lo = 0, hi = UINT32_MAX; return true;
  default: return false;
  }
}

// Tests the number as the type would hold it, not as it was given. PutFloat refuses by this test.
bool NumberFitsType(long double value, uint8_t type) {
  if (int64_t lo = 0, hi = 0; IntegerTypeRange(type, lo, hi)) {
    // The fraction goes first, as it does in a cast: 255.9 fits a BYTE as 255 and -0.5 fits as 0,
    // while 256 does not. A NaN fails both comparisons and so fits no integer type.
    const long double whole = std::trunc(value);
    // 2^63 is the first whole number past LARGEINT; its bound as a long double is exact.
    return whole >= static_cast<long double>(lo) &&
           (hi == INT64_MAX ? whole < 9223372036854775808.0L : whole <= static_cast<long double>(hi));
  }
  if (type == bftCurrency) {
    // An amount is read and written in ten-thousandths of 64 bits: past them every read answers another
    // number. The amount is held as a double, so the double is what must fit.
    const long double scaled = std::nearbyint(static_cast<long double>(static_cast<double>(value)) * 10000.0L);
    // The upper bound is exclusive because 2^63 itself is one past the largest 64-bit count. A NaN
    // fails both comparisons and does not fit.
    return scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L;
  }
  // An infinity or NaN in the source passes as itself. What is refused below is a finite number
  // that turns infinite when narrowed, such as 1e300 into SINGLE.
  if (!std::isfinite(value)) return true;
  switch (type) {
  case bftSingle: return std::isfinite(static_cast<float>(value));
  case bftDouble: return std::isfinite(static_cast<double>(value));
  }
  return true;
}

// The range as words for a message, for instance "-128 to 127" for SHORTINT. It is empty for types
// without such a text, DOUBLE and EXTENDED among them, so callers must allow for that.
UnicodeString NumberRangeText(uint8_t type) {
  if (int64_t lo = 0, hi = 0; IntegerTypeRange(type, lo, hi)) return IntToStr(lo) + u" to " + IntToStr(hi);
  // These are the bounds of a signed 64-bit count of ten-thousandths, the same limit
  // NumberFitsType applies.
  if (type == bftCurrency) return u"-922337203685477.5808 to 922337203685477.5807";
  if (type != bftSingle) return {};
  const UnicodeString most = FloatToStr(std::numeric_limits<float>::max());
  return u"-" + most + u" to " + most;
}

namespace {

// The wide comparison in CompareValues passes this value; the locale its caller gives reaches only
// the 8-bit comparison.
constexpr uint32_t LocaleUserDefault = 1024;

// The range tests here and in IsNumericBase need the numeric type codes to stay consecutive, as
// does the indexing of NumericResult.
bool IsIntegerType(uint8_t t) { return t >= bftShortInt && t <= bftCardinal; }
// CURRENCY is not included although it is stored as a double, so code that reads it as a float has
// to test for it as well.
bool IsFloatType(uint8_t t) { return t >= bftSingle && t <= bftExtended; }
bool IsAnsiTextSource(uint8_t t) { return t == bftFixedChar || t == bftString || t == bftClob; }
// CLOBs count as text when they are the source. As targets HasConversion refuses them, so a CLOB
// is read here but never produced.
bool IsTextSource(uint8_t t) { return IsStringType(t) || t == bftClob || t == bftWideClob; }

// The code carries meaning for ConvertValue: 30051 says that this value could not be converted,
// 30052 that the two types have no conversion at all. The message is the same for both.
[[noreturn]] void RaiseCast(int32_t code, uint8_t source, uint8_t target) {
  throw EVDBException::CreateNativeFmt(code, u"Cannot cast from '%s' to '%s'",
                                       {BaseTypeName(source), BaseTypeName(target)});
}

// ---- Reading and writing one value ---------------------------------------------------------------------

template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Integers 5 to 11 widened by their own signedness; dates and times as their signed numbers.
int64_t ReadInteger(const void* p, uint8_t type) {
  switch (type) {
  case bftShortInt: return Load<int8_t>(p);
  case bftSmallInt: return Load<int16_t>(p);
  case bftInteger:
  case bftDate:
  case bftTime: return Load<int32_t>(p);
  case bftLargeInt: return Load<int64_t>(p);
  case bftByte: return Load<uint8_t>(p);
  case bftWord:
  // A true LOGICAL is stored as -1 and reads here as 65535. ConvertScalar therefore reduces it to
  // 1 before using it as a number.
  case bftLogical: return Load<uint16_t>(p);
  case bftCardinal: return Load<uint32_t>(p);
  }
  return 0;
}

long double ReadFloat(const void* p, uint8_t type) {
  switch (type) {
  case bftSingle: return Load<float>(p);
  case bftDouble:
  case bftCurrency: return Load<double>(p);
  case bftExtended: return ReadExtendedValue(p);
  }
  return 0;
}

// The bytes of a converted value before they move into an engine block.
struct TConverted {
  // Ten bytes hold the largest fixed result, an EXTENDED.
  uint8_t Fixed[10] = {};
  int32_t FixedSize = 0;
  AnsiString Ansi;      // an 8-bit text or BLOB result, without terminator
  UnicodeString Wide;   // a wide text or wide BLOB result, without terminator
  // Tells ToBlock which member holds the result. It starts as kFixed, so the writers of numbers
  // only fill Fixed and FixedSize, while a text result must set it.
  enum { kFixed, kAnsi, kWide } Kind = kFixed;
};

// The number in the target's width: refused past its range, or cut to the two's-complement low bytes when
// the rule wraps.
void PutInteger(TConverted& out, int64_t v, uint8_t source, uint8_t target, TVDBRangeRule rule) {
  int64_t lo = INT64_MIN, hi = INT64_MAX;
  IntegerTypeRange(target, lo, hi);
  if (rule == TVDBRangeRule::Refuse && (v < lo || v > hi)) RaiseCast(30051, source, target);
  out.FixedSize = DataTypeSize(TVDBBaseFieldType(target), 0);
  uint64_t u = static_cast<uint64_t>(v);
  // Keeping the low bytes is what wraps the number: 300 is 0x012C, so as a BYTE it becomes 0x2C,
  // or 44, and -1 as a WORD becomes 65535. Under Refuse the number is already known to fit.
  for (int32_t i = 0; i < out.FixedSize; ++i) out.Fixed[i] = uint8_t(u >> (8 * i));
}

// A day number or milliseconds of 32 bits.
int32_t Put32(int64_t v, uint8_t source, uint8_t target, TVDBRangeRule rule) {
  if (rule == TVDBRangeRule::Refuse && (v < INT32_MIN || v > INT32_MAX)) RaiseCast(30051, source, target);
  // Going through unsigned types keeps the low 32 bits: 2^32 + 5 becomes 5.
  return int32_t(uint32_t(uint64_t(v)));
}

void PutFloat(TConverted& out, long double v, uint8_t source, uint8_t target, TVDBRangeRule rule) {
  // A finite number that the target's precision makes infinite is not the number.
  if (rule == TVDBRangeRule::Refuse && !NumberFitsType(v, target)) RaiseCast(30051, source, target);
  // Floats have no wrapped form. Under the wrapping rule the number is just converted, and 1e300
  // into SINGLE ends as an infinity.
  switch (target) {
  case bftSingle: out.FixedSize = 4; Store(out.Fixed, static_cast<float>(v)); break;
  case bftExtended: out.FixedSize = 10; WriteExtendedValue(v, out.Fixed); break;
  default: out.FixedSize = 8; Store(out.Fixed, static_cast<double>(v)); break; // DOUBLE, CURRENCY
  }
}

// The day number lies in the first four bytes and the milliseconds in the next four. ConvertScalar
// and CompareValues read them back at the same offsets.
void PutTimeStamp(TConverted& out, int32_t date, int32_t time) {
  out.FixedSize = 8;
  Store(out.Fixed, date);
  Store(out.Fixed + 4, time);
}

void PutLogical(TConverted& out, bool v) {
  out.FixedSize = 2;
  // The template argument is needed: the conditional has type int, and storing that would write
  // four bytes instead of two.
  Store<int16_t>(out.Fixed, v ? -1 : 0);
}

void PutText(TConverted& out, const UnicodeString& text, uint8_t target) {
  if (IsWideStringType(target)) {
    out.Kind = TConverted::kWide;
    out.Wide = text;
  } else {
    out.Kind = TConverted::kAnsi;
    out.Ansi = UnicodeToAnsi(text);
  }
}

// Truncates a float toward zero into 64 bits; a NaN or a value beyond the range cannot be cast.
int64_t TruncFloat(long double v, uint8_t source, uint8_t target) {
  // The test is negated so that a NaN, which fails both comparisons, is refused too. With a 64-bit
  // mantissa the lower bound is exact, so -2^63 itself still passes. The range rule plays no part:
  // even a wrapping cast fails here, because the number has no 64-bit form to cut.
  if (!(v > -9223372036854775809.0L && v < 9223372036854775808.0L)) RaiseCast(30051, source, target);
  return static_cast<int64_t>(v);
}

// Used for day numbers. Unlike Put32 it takes no rule, so a float past 32 bits is refused even in
// a wrapping cast.
int32_t TruncFloat32(long double v, uint8_t source, uint8_t target) {
  int64_t w = TruncFloat(v, source, target);
  if (w < INT32_MIN || w > INT32_MAX) RaiseCast(30051, source, target);
  return static_cast<int32_t>(w);
}

// The order of the tests matters. Text sources are let through before BLOB is refused as a target,
// so a text converts to BLOB and a number does not. LOGICAL and CURRENCY have no conversion to
// dates and times, and LOGICAL none to CURRENCY.
bool HasConversion(uint8_t s, uint8_t t) {
  if (s == 0 || s == bftBlob || s >= bftBytes) return false;
  if (t == 0 || t == bftClob || t == bftWideClob || t >= bftBytes) return false;
  if (IsTextSource(s)) return true;
  if (t == bftBlob) return false;
  if (s == bftLogical) return !IsDateTimeType(t) && t != bftCurrency;
  if (s == bftCurrency) return !IsDateTimeType(t);
  return true;
}

// The text of a text source: up to its terminator for types 1 to 4, the whole data for CLOBs, never past
// the size when it is known.
std::string_view AnsiTextOf(const void* data, int32_t size, uint8_t type) {
  // The result is a view into the caller's bytes, not a copy, so it is valid only as long as they
  // are.
  const char* p = static_cast<const char*>(data);
  // A CLOB of known size may hold zero bytes within its text, so they do not end it here.
  if (type == bftClob && size >= 0) return std::string_view(p, size_t(size));
  size_t n = size >= 0 ? strnlen(p, size_t(size)) : std::strlen(p);
  return std::string_view(p, n);
}

// Engine blocks start at odd addresses, so UTF-16 text is copied out unit by unit instead of being read
// through a char16_t pointer.
UnicodeString WideTextOf(const void* data, int32_t size, uint8_t type) {
  // A wide CLOB of known size keeps its zero units; any other wide text, or one of unknown size,
  // ends at the first.
  if (type != bftWideClob || size < 0) return ReadWideText(data, size);
  UnicodeString text(size_t(size) / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  return text;
}

TFormatSettings FloatParseSettings() {
  // Works on a copy, so the shared settings keep their own separator. Floats are parsed with a
  // point whatever the regional settings say, while dates and CURRENCY in ConvertText follow those
  // settings.
  TFormatSettings fs = GetFormatSettings();
  fs.DecimalSeparator = u'.';
  return fs;
}

void ConvertText(const void* data, int32_t size, uint8_t s, uint8_t t, TConverted& out, TVDBRangeRule rule) {
  const bool ansi = IsAnsiTextSource(s);
  std::string_view a;
  UnicodeString w;
  if (ansi) {
    a = AnsiTextOf(data, size, s);
    // The wide form is made only for targets that need it. From 8-bit text to 8-bit text or BLOB
    // the bytes pass as they are, without a trip through UTF-16.
    if (t != bftFixedChar && t != bftString && t != bftBlob) w = AnsiToUnicode(a);
  } else {
    w = WideTextOf(data, size, s);
  }
  const TFormatSettings& fs = GetFormatSettings();
  TDateTime dt = 0;
  switch (t) {
  case bftFixedChar:
  case bftString:
    out.Kind = TConverted::kAnsi;
    out.Ansi = ansi ? AnsiString(a) : UnicodeToAnsi(w);
    return;
  case bftFixedWideChar:
  case bftWideString:
    out.Kind = TConverted::kWide;
    out.Wide = w;
    return;
  // A BLOB takes the text in the width of its source: the 8-bit bytes, or UTF-16 from a wide text.
  // ToBlock ends it with a terminator as it does any text.
  case bftBlob:
    if (ansi) {
      out.Kind = TConverted::kAnsi;
      out.Ansi = AnsiString(a);
    } else {
      out.Kind = TConverted::kWide;
      out.Wide = w;
    }
    return;
  case bftLargeInt:
  case bftCardinal:
  case bftShortInt:
  case bftSmallInt:
  case bftInteger:
  case bftByte:
  case bftWord: {
    // Parsed in 64 bits, then held to the target's range as a number of any other source is.
    int64_t v;
    // Text that is no 64-bit integer fails under either rule. The rule decides only about a parsed
    // number: "300" into BYTE is refused, or becomes 44 when wrapping.
    if (!TryStrToInt64(w, v)) RaiseCast(30051, s, t);
    PutInteger(out, v, s, t, rule);
    return;
  }
  case bftSingle:
  case bftDouble:
  case bftExtended: {
    double v;
    if (!TryStrToFloat(w, v, FloatParseSettings())) RaiseCast(30051, s, t);
    PutFloat(out, v, s, t, rule);
    return;
  }
  case bftDate: {
    // The SQL forms are tried for the two plain 8-bit text types only; CLOBs and wide texts go
    // straight to the regional format. The timestamp form is among those tried, so a text with a
    // time of day also yields its date.
    bool sql = ansi && s != bftClob;
    if (!((sql && (ParseSQLTimeStamp(w, dt) || ParseSQLDate(w, dt))) || TryStrToDate(w, dt, fs)))
      RaiseCast(30051, s, t);
    out.FixedSize = 4;
    Store(out.Fixed, DateTimeToEngineDate(dt));
    return;
  }
  case bftTime: {
    bool sql = ansi && s != bftClob;
    if (!((sql && ParseSQLTime(w, dt)) || TryStrToTime(w, dt, fs))) RaiseCast(30051, s, t);
    out.FixedSize = 4;
    Store(out.Fixed, DateTimeToEngineTime(dt));
    return;
  }
  case bftTimeStamp: {
    bool sql = ansi && s != bftClob;
    // A text with just a date is accepted as well, through ParseSQLDate.
    if (!((sql && (ParseSQLTimeStamp(w, dt) || ParseSQLDate(w, dt))) || TryStrToDateTime(w, dt, fs)))
      RaiseCast(30051, s, t);
    TVDBTimeStamp stamp = DateTimeToEngineTimeStamp(dt);
    PutTimeStamp(out, stamp.Date, stamp.Time);
    return;
  }
  case bftLogical: {
    UnicodeString upper = UpperCase(w);
    // Text to LOGICAL never fails: "1" and "true" in any case are true, and all else, the empty
    // text included, is false. The "True" that ConvertScalar writes therefore reads back as true.
    PutLogical(out, upper == u"1" || upper == u"TRUE");
    return;
  }
  case bftCurrency: {
    int64_t count;
    if (!TryStrToCurr(w, count, fs)) RaiseCast(30051, s, t);
    // The count is in ten-thousandths: 125000 stands for 12.5, which is the double a CURRENCY
    // value holds.
    PutFloat(out, static_cast<double>(count) / 10000.0, s, t, rule);
    return;
  }
  }
  RaiseCast(30052, s, t);
}

// Integers, dates, times and LOGICAL as one number each; floats and CURRENCY as a float.
void ConvertScalar(const void* data, uint8_t s, uint8_t t, TConverted& out, TVDBRangeRule rule) {
  const TFormatSettings& fs = GetFormatSettings();
  const bool floatSource = IsFloatType(s) || s == bftCurrency;
  const long double f = floatSource ? ReadFloat(data, s) : 0;
  int32_t date = EngineEmptyDate, time = 0;
  int64_t n = 0; // the source as an integer, where it is one
  if (s == bftTimeStamp) {
    date = Load<int32_t>(data);
    time = Load<int32_t>(static_cast<const uint8_t*>(data) + 4);
  } else if (!floatSource) {
    n = ReadInteger(data, s);
  }
  // Turns the 65535 that ReadInteger gives for a stored -1 into 1, the number that true becomes in
  // every numeric target.
  if (s == bftLogical) n = n != 0 ? 1 : 0;
  // The number of days of a timestamp in the engine's day numbering.
  const long double stampDays = (date == EngineEmptyDate ? 0.0L : date) + time / static_cast<long double>(MSecsPerEngineDay);

  if (IsStringType(t)) {
    UnicodeString text;
    if (IsIntegerType(s)) text = IntToStr(n);
    else if (IsFloatType(s)) text = FloatToStr(static_cast<double>(f), fs);
    else if (s == bftCurrency) {
      int64_t count;
      if (!TryDoubleToCurrency(static_cast<double>(f), count)) RaiseCast(30051, s, t);
      text = CurrToStr(count, fs);
    } else if (s == bftDate) {
      // The empty date becomes an empty text, as do a time of 0 and a timestamp with neither part.
      // A timestamp without a date shows its time alone.
      if (n != EngineEmptyDate) text = DateToStr(EngineDateToDateTime(int32_t(n)), fs);
    } else if (s == bftTime) {
      if (n != 0) text = TimeToStr(EngineTimeToDateTime(int32_t(n)), fs);
    } else if (s == bftTimeStamp) {
      if (date == EngineEmptyDate) {
        if (time != 0) text = TimeToStr(EngineTimeToDateTime(time), fs);
      } else {
        text = DateTimeToStr(EngineTimeStampToDateTime({date, time}), fs);
      }
    } else if (s == bftLogical) {
      text = n ? u"True" : u"False";
    }
    PutText(out, text, t);
    return;
  }
  if (IsIntegerType(t)) {
    // A float loses its fraction first and is then held to the target's range: 300.7 into BYTE
    // becomes 300, which is refused or wrapped to 44. A timestamp gives its day number and drops
    // the time.
    if (floatSource) PutInteger(out, TruncFloat(f, s, t), s, t, rule);
    else if (s == bftTimeStamp) PutInteger(out, date, s, t, rule);
    else PutInteger(out, n, s, t, rule);
    return;
  }
  if (IsFloatType(t) || t == bftCurrency) {
    // A timestamp counts as days with the time as the fraction: day 10 at half a day is 10.5.
    long double v = floatSource ? f : (s == bftTimeStamp ? stampDays : static_cast<long double>(n));
    // Brings the day count to whole ten-thousandths first, since a fraction of a day seldom is
    // one.
    if (s == bftTimeStamp && t == bftCurrency) {
      int64_t count;
      if (!TryDoubleToCurrency(static_cast<double>(v), count)) RaiseCast(30051, s, t);
      v = static_cast<double>(count) / 10000.0;
    }
    PutFloat(out, v, s, t, rule);
    return;
  }
  switch (t) {
  case bftDate:
    out.FixedSize = 4;
    Store(out.Fixed, floatSource ? TruncFloat32(f, s, t) : (s == bftTimeStamp ? date : Put32(n, s, t, rule)));
    return;
  case bftTime: {
    int32_t v;
    // The float is a number of milliseconds, and whole days are dropped from it. An integer source
    // is not reduced this way; Put32 stores it as it stands.
    if (floatSource) v = int32_t(TruncFloat(f, s, t) % MSecsPerEngineDay);
    else if (s == bftTimeStamp) v = time;
    else if (s == bftDate) v = int32_t(n % MSecsPerEngineDay);
    else v = Put32(n, s, t, rule);
    out.FixedSize = 4;
    Store(out.Fixed, v);
    return;
  }
  case bftTimeStamp:
    // The reverse of stampDays: 10.75 becomes day 10 and three quarters of a day in milliseconds.
    if (floatSource) {
      long double whole = std::trunc(f);
      PutTimeStamp(out, TruncFloat32(f, s, t),
                   int32_t(TruncFloat((f - whole) * MSecsPerEngineDay, s, t)));
    } else if (s == bftTime) {
      // A time alone is paired with the empty date, which the text branch above recognises and
      // leaves out.
      PutTimeStamp(out, EngineEmptyDate, int32_t(n));
    } else if (s == bftTimeStamp) {
      PutTimeStamp(out, date, time);
    } else {
      PutTimeStamp(out, Put32(n, s, t, rule), 0);
    }
    return;
  case bftLogical:
    // Two comparisons instead of a test against zero, because a NaN differs from zero and would
    // otherwise count as true.
    if (floatSource) PutLogical(out, f < 0 || f > 0);
    else if (s == bftDate) PutLogical(out, n != EngineEmptyDate);
    else if (s == bftTimeStamp) PutLogical(out, date != EngineEmptyDate || time != 0);
    else PutLogical(out, n != 0);
    return;
  }
  RaiseCast(30052, s, t);
}

// Moves the result into a block that the caller receives and sets outSize to its full size, a
// text's terminator included.
TVDBMemBlock ToBlock(const TConverted& out, int32_t& outSize) {
  TVDBMemBlock block;
  switch (out.Kind) {
  case TConverted::kFixed:
    outSize = out.FixedSize;
    block = TVDBMemBlock(outSize);
    std::memcpy(block.Data(), out.Fixed, size_t(outSize));
    break;
  case TConverted::kAnsi:
    outSize = DataTypeSize(bftString, CheckedCast<int32_t>(out.Ansi.size()));
    block = TVDBMemBlock(outSize);
    std::memcpy(block.Data(), out.Ansi.data(), out.Ansi.size());
    block.Data()[out.Ansi.size()] = 0;
    break;
  case TConverted::kWide:
    outSize = DataTypeSize(bftWideString, CheckedCast<int32_t>(out.Wide.size()));
    block = TVDBMemBlock(outSize);
    std::memcpy(block.Data(), out.Wide.data(), out.Wide.size() * 2);
    // The wide terminator takes two bytes and is written by copy, as the block may start at an odd
    // address.
    Store<char16_t>(block.Data() + out.Wide.size() * 2, 0);
    break;
  }
  return block;
}

} // namespace

// ---- ResultDataType -------------------------------------------------------------------------------------

namespace {

// Rows 5 to 14 against columns 5 to 14; 0 stands for "the type of b".
constexpr uint8_t NumericResult[10][10] = {
    /* 5  */ {5, 6, 7, 8, 6, 10, 11, 0, 0, 0},
    /* 6  */ {6, 6, 7, 8, 6, 10, 11, 0, 0, 0},
    /* 7  */ {7, 7, 7, 8, 7, 7, 8, 0, 0, 0},
    /* 8  */ {8, 8, 8, 8, 8, 8, 8, 0, 0, 0},
    /* 9  */ {6, 6, 7, 8, 9, 10, 11, 0, 0, 0},
    /* 10 */ {7, 7, 7, 8, 10, 10, 11, 0, 0, 0},
    /* 11 */ {8, 8, 8, 8, 11, 11, 11, 0, 0, 0},
    /* 12 */ {12, 12, 12, 12, 12, 12, 12, 12, 0, 0},
    /* 13 */ {13, 13, 13, 13, 13, 13, 13, 13, 13, 14},
    /* 14 */ {14, 14, 14, 14, 14, 14, 14, 14, 14, 14},
};

bool IsNumericBase(uint8_t t) { return t >= bftShortInt && t <= bftExtended; }

} // namespace

// Chooses the type in which two base types meet, or 0 when they have none. With dt a date or time
// wins over a text, so the text is parsed as a date; without it the text type wins.
uint8_t ResultDataType(uint8_t a, uint8_t b, bool dt) {
  if (a == 0 || a == bftBlob || a >= bftBytes || b == 0 || b == bftBlob || b >= bftBytes) return 0;
  const bool bText = b >= bftFixedChar && b <= bftWideString;
  const bool bDate = IsDateTimeType(b);
  switch (a) {
  case bftFixedChar:
  case bftString:
    // The second text type wins except for STRING against the fixed 8-bit type, which stays
    // STRING. A wide type thus prevails over an 8-bit one in either order.
    if (bText) return a == bftString && b == bftFixedChar ? uint8_t(bftString) : b;
    if (bDate) return dt ? b : a;
    if (b == bftWideClob) return a == bftString ? bftWideString : bftFixedWideChar;
    // A text against a number meets as text, and the numeric rows further down agree. In a
    // comparison "10" therefore sorts before 9, character by character.
    return a;
  case bftFixedWideChar:
    if (b == bftWideString) return b;
    return bDate && dt ? b : a;
  case bftWideString:
    return bDate && dt ? b : a;
  case bftDate:
  case bftTime:
  case bftTimeStamp:
    if (bText) return dt ? a : b;
    if (IsNumericBase(b)) return a;
    // Two different kinds, such as a date and a time, meet as a timestamp, which can hold both.
    if (bDate) return a == b ? a : uint8_t(bftTimeStamp);
    return 0;
  case bftClob:
    if (bText) return b;
    // Two CLOBs meet as a plain text type because no conversion produces a CLOB.
    if (b == bftClob) return bftFixedChar;
    if (b == bftWideClob) return bftFixedWideChar;
    return 0;
  case bftWideClob:
    if (b == bftFixedChar || b == bftFixedWideChar || b == bftClob || b == bftWideClob) return bftFixedWideChar;
    if (b == bftString || b == bftWideString) return bftWideString;
    return 0;
  case bftLogical:
    if (bText || IsNumericBase(b) || b == bftLogical) return b;
    return 0;
  case bftCurrency:
    if (bText || b == bftCurrency) return b;
    if (IsIntegerType(b)) return bftCurrency;
    if (IsFloatType(b)) return b;
    return 0;
  }
  // Rows 5 to 14.
  if (bText || bDate) return b;
  if (IsNumericBase(b)) {
    // Type 12 against 13 reads 0 in the table and so gives 13, the wider float.
    uint8_t r = NumericResult[a - bftShortInt][b - bftShortInt];
    return r ? r : b;
  }
  if (b == bftLogical) return a;
  if (b == bftCurrency) return bftCurrency;
  return 0;
}

// Works on the base types but answers an operand's own type when its base type is the result, the
// first operand before the second. The general mapping is used only when the result is a third
// type.
uint8_t CommonAdvancedDataType(uint8_t a, uint8_t b, bool dt) {
  uint8_t baseA = AdvancedTypeToBaseType(a), baseB = AdvancedTypeToBaseType(b);
  uint8_t r = ResultDataType(baseA, baseB, dt);
  if (r == baseA) return a;
  if (r == baseB) return b;
  return BaseTypeToAdvancedType(r);
}

// ---- ConvertValue -----------------------------------------------------------------------------------------

TVDBMemBlock ConvertValue(const void* source, int32_t sourceSize, uint8_t sourceType, int32_t& outSize,
                          uint8_t targetType, TVDBRangeRule rule) {
  // Checked before the value is looked at, so a pair without a conversion gives 30052 even for a
  // null source. The source size limits text alone; a number must have all the bytes of its type.
  if (!HasConversion(sourceType, targetType)) RaiseCast(30052, sourceType, targetType);
  try {
    if (!source) RaiseCast(30051, sourceType, targetType);
    TConverted out;
    if (IsTextSource(sourceType))
      ConvertText(source, sourceSize, sourceType, targetType, out, rule);
    else
      ConvertScalar(source, sourceType, targetType, out, rule);
    return ToBlock(out, outSize);
  } catch (const EVDBException& e) {
    // Any other failure on the way, from parsing to lack of memory, reaches the caller as 30051
    // naming the original two types. 30052 passes unchanged, as it speaks of the types and not of
    // the value.
    if (e.NativeError() == 30052) throw;
    RaiseCast(30051, sourceType, targetType);
  } catch (const Exception&) {
    RaiseCast(30051, sourceType, targetType);
  } catch (const std::bad_alloc&) {
    RaiseCast(30051, sourceType, targetType);
  }
}

// ---- TVDBKnownText ---------------------------------------------------------------------------------------

namespace {
// Counts the text units that comparisons read, over all threads. Relaxed order is enough because
// the total guards no other data.
std::atomic<uint64_t> gComparedTextUnits{0};
void CountTextUnits(size_t n) { gComparedTextUnits.fetch_add(n, std::memory_order_relaxed); }
} // namespace

uint64_t ComparedTextUnits() { return gComparedTextUnits.load(std::memory_order_relaxed); }

bool TVDBKnownText::Read(const void* data, int32_t size, uint8_t type) {
  // The text is recognised by address, size and type, not by content. Bytes changed in place at
  // the same address would go unnoticed, so the data must stay unchanged, and must live on because
  // FAnsi is a view into it.
  if (FType != 0 && data == FData && size == FSize && type == FType) return true;
  // Forgetting the old text first means that a failed read leaves nothing known, and CompareValues
  // then ignores the object.
  FType = 0;
  FWideMade = false;
  FWide.clear();
  FAnsi = {};
  if (!data || !IsTextSource(type)) return false;
  FData = data;
  FSize = size;
  FType = type;
  // A comparison reads every text up to its terminator, a CLOB's too once converted to the common type.
  if (Ansi()) {
    FAnsi = AnsiTextOf(data, size, type);
    FAnsi = FAnsi.substr(0, FAnsi.find('\0'));
    FAscii = IsPlainAscii(FAnsi);
  } else {
    FWide = WideTextOf(data, size, type);
    if (const size_t end = FWide.find(u'\0'); end != UnicodeString::npos) FWide.resize(end);
    FWideMade = true;
  }
  // Counted once when read. Later comparisons against the known text add only the units of the
  // other side.
  CountTextUnits(Ansi() ? FAnsi.size() : FWide.size());
  return true;
}

bool TVDBKnownText::Ansi() const { return IsAnsiTextSource(FType); }

// The UTF-16 form of an 8-bit text is made on first request and kept until another text is read.
// The reference is good just as long.
const UnicodeString& TVDBKnownText::Wide() {
  if (!FWideMade) {
    FWide = AnsiToUnicode(FAnsi);
    FWideMade = true;
  }
  return FWide;
}

// Answers -1 for CLOBs and for anything that is no text. The length is in bytes for 8-bit text and
// in UTF-16 units for wide text, capped at the largest int32.
int32_t TVDBKnownText::CharLength() {
  if (!IsStringType(FType)) return -1;
  const size_t n = Ansi() ? FAnsi.size() : Wide().size();
  return n > size_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}

// ---- CompareValues ---------------------------------------------------------------------------------------

namespace {

// CompareString answers 0 when it fails, which is none of the three results. The code given tells
// which message to raise: 30045 for the 8-bit comparison, 30046 for the wide one.
uint8_t FromCompareString(int r, int32_t code) {
  switch (r) {
  case CSTR_LESS_THAN: return crLess;
  case CSTR_EQUAL: return crEqual;
  case CSTR_GREATER_THAN: return crGreater;
  }
  if (code == 30045) throw EVDBException::CreateNativeFmt(30045, u"Unknown return code: %d", {r});
  throw EVDBException::CreateNative(
      30046, u"Unicode is not supported by your version of  Windows. Please obtain the Microsoft Layer for "
             u"Unicode and put \"unicows.dll\" into the application's folder.");
}

// Two values of which neither is less count as equal. A NaN would thus equal every number, which
// is why CompareValues settles NaN before calling this.
template <typename T>
uint8_t Order(T a, T b) {
  return a < b ? crLess : (b < a ? crGreater : crEqual);
}

} // namespace

uint8_t CompareValues(const void* data1, const void* data2, uint8_t type1, uint32_t locale, bool caseInsensitive,
                      int32_t length, bool null2, bool null1, uint8_t type2, int32_t size1, int32_t size2,
                      TVDBKnownText* known1, TVDBKnownText* known2) {
  // Nulls are settled before the types are looked at, so a null can be compared even with an
  // incompatible type.
  if (null1 || null2) return null1 && null2 ? crBothNull : (null1 ? crFirstNull : crSecondNull);
  uint8_t t = type1;
  // Two CLOBs of one type still need a common type, since the switch below has no case for them.
  if (type1 != type2 || type1 == bftClob || type1 == bftWideClob) {
    t = ResultDataType(type1, type2, true);
    if (t == 0)
      throw EVDBException::CreateNativeFmt(30044, u"Cannot compare Incompatible DataTypes: '%s' and '%s'",
                                           {BaseTypeName(type1), BaseTypeName(type2)});
  }
  if (!data1 || !data2) throw EVDBException::CreateNative(30140, u"Value is Null");
  // A side whose text is known stands for itself in a text comparison, converted or not, as its conversion
  // to the common type would give it: 8-bit text to 8-bit text as it stands, any text to UTF-16.
  const auto serves = [t](TVDBKnownText* known) {
    if (!known || !known->Known()) return false;
    if (t == bftFixedWideChar || t == bftWideString) return true;
    return (t == bftFixedChar || t == bftString) && known->Ansi();
  };
  // Nothing checks that a known text belongs to data1 or data2; the caller must have read it from
  // that very value.
  const bool use1 = serves(known1), use2 = serves(known2);
  TVDBMemBlock converted1, converted2; // freed on every way out
  if (type1 != t && !use1) {
    // size1 goes in by value and comes back by reference, so from here on data1 and size1 both
    // describe the converted block. Under Wrap a number out of range is cut rather than refused.
    converted1 = ConvertValue(data1, size1, type1, size1, t, TVDBRangeRule::Wrap);
    data1 = converted1.Data();
  }
  if (type2 != t && !use2) {
    converted2 = ConvertValue(data2, size2, type2, size2, t, TVDBRangeRule::Wrap);
    data2 = converted2.Data();
  }
  // String sort gives the hyphen and the apostrophe full weight as symbols; the default word sort
  // nearly ignores them.
  const uint32_t flags = SORT_STRINGSORT | (caseInsensitive ? NORM_IGNORECASE : 0);
  switch (t) {
  case bftFixedChar:
  case bftString:
  case bftBytes: {
    TAnsiCompareSide a{use1 ? known1->AnsiText() : AnsiTextOf(data1, size1, t)};
    TAnsiCompareSide b{use2 ? known2->AnsiText() : AnsiTextOf(data2, size2, t)};
    // What is known of a whole text holds for its beginning only where it is plain ASCII.
    const auto know = [length](TAnsiCompareSide& side, TVDBKnownText& known) {
      const bool cut = length >= 0 && side.Text.size() > size_t(length);
      // A plain ASCII text has a plain ASCII beginning, but a text that is not may still begin
      // with ASCII characters. Once cut, such a side counts as not known.
      side.AsciiKnown = known.Ascii() || !cut;
      side.Ascii = known.Ascii();
      // The ready UTF-16 form covers the whole text and would not match a side that is cut.
      if (!cut && !known.Ascii()) side.Wide = &known.Wide();
    };
    // Must come before the texts are shortened below, because know compares the full length with
    // the limit.
    if (use1) know(a, *known1);
    else CountTextUnits(a.Text.size());
    if (use2) know(b, *known2);
    else CountTextUnits(b.Text.size());
    if (length >= 0) {
      // With length 3 "Smithson" and "Smi" are equal. The length counts bytes here and UTF-16
      // units in the wide case.
      a.Text = a.Text.substr(0, std::min(a.Text.size(), size_t(length)));
      b.Text = b.Text.substr(0, std::min(b.Text.size(), size_t(length)));
    }
    return FromCompareString(CompareStringA(locale, flags, a, b), 30045);
  }
  case bftFixedWideChar:
  case bftWideString: {
    UnicodeString wa, wb;
    if (!use1) wa = WideTextOf(data1, size1, t);
    if (!use2) wb = WideTextOf(data2, size2, t);
    // The views point into the known texts or into wa and wb, all of which outlive the comparison.
    // Wide() has to go on answering a reference; a string returned by value would be gone before
    // the views are used.
    std::u16string_view a = use1 ? known1->Wide() : wa, b = use2 ? known2->Wide() : wb;
    CountTextUnits(wa.size() + wb.size());
    if (length >= 0) {
      a = a.substr(0, std::min(a.size(), size_t(length)));
      b = b.substr(0, std::min(b.size(), size_t(length)));
    }
    return FromCompareString(CompareStringW(LocaleUserDefault, flags, a, b), 30046);
  }
  case bftShortInt:
  case bftSmallInt:
  case bftInteger:
  case bftLargeInt:
  case bftByte:
  case bftWord:
  case bftCardinal:
  case bftDate:
  case bftTime:
    return Order(ReadInteger(data1, t), ReadInteger(data2, t));
  case bftSingle:
  case bftDouble:
  case bftExtended:
  case bftCurrency: {
    long double a = ReadFloat(data1, t), b = ReadFloat(data2, t);
    // NaN sorts after every number and equals only NaN, so the order stays total.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? (std::isnan(b) ? crEqual : crGreater) : crLess;
    return Order(a, b);
  }
  case bftTimeStamp: {
    // The day decides first, and the milliseconds only within the same day.
    uint8_t r = Order(Load<int32_t>(data1), Load<int32_t>(data2));
    if (r != crEqual) return r;
    return Order(Load<int32_t>(static_cast<const uint8_t*>(data1) + 4),
                 Load<int32_t>(static_cast<const uint8_t*>(data2) + 4));
  }
  case bftLogical:
    // Any stored number but 0 is true, so -1 and 1 are equal, and false sorts before true.
    return Order(Load<int16_t>(data1) != 0, Load<int16_t>(data2) != 0);
  }
  throw EVDBException::CreateNativeFmt(30047, u"Unknown DataType: '%s'", {BaseTypeName(t)});
}

// CompareValues as the usual negative, zero or positive order: a null sorts before every value,
// and two nulls are equal.
int CompareKeyValues(const void* data1, const void* data2, uint8_t type1, uint32_t locale, bool caseInsensitive,
                     int32_t length, bool null2, bool null1, uint8_t type2, int32_t size1, int32_t size2) {
  switch (CompareValues(data1, data2, type1, locale, caseInsensitive, length, null2, null1, type2, size1, size2)) {
  case crLess:
  case crFirstNull: return -1;
  case crGreater:
  case crSecondNull: return 1;
  }
  return 0;
}

} // namespace qzr
