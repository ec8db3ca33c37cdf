// The engine's type routines: sizes, the SQL type table and its look-ups, date and time conversions, the
// SQL date and time parser, the LIKE matcher and unique names. See VDBDataTypes.h for the encodings.
#include "engine/storage/base/VDBDataTypes.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"
#include "platform/Guid.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qzr {

const TSQLFieldType SQLFieldTypes[] = {
    {u"CHAR", aftChar, bftFixedChar, 23},
    {u"FIXEDCHAR", aftChar, bftFixedChar, 23},
    {u"STRING", aftString, bftString, 1},
    {u"VARCHAR", aftString, bftString, 1},
    {u"VARCHAR2", aftString, bftString, 1},
    {u"WIDECHAR", aftWideChar, bftFixedWideChar, 24},
    {u"FIXEDWIDECHAR", aftWideChar, bftFixedWideChar, 24},
    {u"WIDESTRING", aftWideString, bftWideString, 24},
    {u"WIDEVARCHAR", aftWideString, bftWideString, 24},
    {u"SMALLINT", aftSmallInt, bftSmallInt, 2},
    {u"SIGNEDINT16", aftSmallInt, bftSmallInt, 2},
    {u"SHORTINT", aftShortInt, bftShortInt, 2},
    {u"SIGNEDINT8", aftShortInt, bftShortInt, 2},
    {u"INTEGER", aftInteger, bftInteger, 3},
    {u"SIGNEDINT32", aftInteger, bftInteger, 3},
    {u"LARGEINT", aftLargeInt, bftLargeInt, 25},
    {u"INT64", aftLargeInt, bftLargeInt, 25},
    {u"SIGNEDINT64", aftLargeInt, bftLargeInt, 25},
    {u"WORD", aftWord, bftWord, 4},
    {u"UNSIGNEDINT16", aftWord, bftWord, 4},
    {u"BYTE", aftByte, bftByte, 4},
    {u"UNSIGNEDINT8", aftByte, bftByte, 4},
    {u"CARDINAL", aftCardinal, bftCardinal, 25},
    {u"UNSIGNEDINT32", aftCardinal, bftCardinal, 25},
    {u"AUTOINC", aftAutoInc, bftInteger, 14},
    {u"AUTOINCSHORTINT", aftAutoIncShortInt, bftShortInt, 14},
    {u"AUTOINCSMALLINT", aftAutoIncSmallInt, bftSmallInt, 14},
    {u"AUTOINCINTEGER", aftAutoIncInteger, bftInteger, 14},
    {u"AUTOINCLARGEINT", aftAutoIncLargeInt, bftLargeInt, 25},
    {u"AUTOINCBYTE", aftAutoIncByte, bftByte, 14},
    {u"AUTOINCWORD", aftAutoIncWord, bftWord, 14},
    {u"AUTOINCCARDINAL", aftAutoIncCardinal, bftCardinal, 14},
    {u"FLOAT", aftDouble, bftDouble, 6},
    {u"FLOAT", aftDouble, bftDouble, 8},
    {u"SINGLE", aftSingle, bftSingle, 6},
    {u"DOUBLE", aftDouble, bftDouble, 6},
    {u"EXTENDED", aftExtended, bftExtended, 6},
    {u"LOGICAL", aftLogical, bftLogical, 5},
    {u"BOOLEAN", aftLogical, bftLogical, 5},
    {u"BOOL", aftLogical, bftLogical, 5},
    {u"BIT", aftLogical, bftLogical, 5},
    {u"CURRENCY", aftCurrency, bftCurrency, 7},
    {u"MONEY", aftCurrency, bftCurrency, 7},
    {u"DATE", aftDate, bftDate, 9},
    {u"TIME", aftTime, bftTime, 10},
    {u"DATETIME", aftDateTime, bftTimeStamp, 11},
    {u"TIMESTAMP", aftTimeStamp, bftTimeStamp, 36},
    {u"BYTES", aftBytes, bftBytes, 12},
    {u"VARBYTES", aftVarBytes, bftVarBytes, 13},
    {u"BLOB", aftBlob, bftBlob, 15},
    {u"BLOB", aftBlob, bftBlob, 19},
    {u"BLOB", aftBlob, bftBlob, 21},
    {u"BLOB", aftBlob, bftBlob, 20},
    {u"BLOB", aftBlob, bftBlob, 30},
    {u"BLOB", aftBlob, bftBlob, 31},
    {u"GRAPHIC", aftGraphic, bftBlob, 17},
    {u"MEMO", aftMemo, bftClob, 16},
    {u"CLOB", aftMemo, bftClob, 16},
    {u"FORMATTEDMEMO", aftFormattedMemo, bftClob, 18},
    {u"WIDEMEMO", aftWideMemo, bftWideClob, 39},
    {u"WIDECLOB", aftWideMemo, bftWideClob, 39},
    {u"GUID", aftGuid, bftFixedChar, 35},
};

// ---- Sizes and copies --------------------------------------------------------------------------------

int32_t DataTypeSize(TVDBBaseFieldType type, int32_t length) {
  // A declared length below zero can only come from damaged definitions; its "size" would be zero or
  // negative and every record layout built on it would be wrong.
  if (length < 0 && (IsStringType(type) || type == bftBytes || type == bftVarBytes)) RaiseRangeError();
  switch (type) {
  case bftFixedChar:
  case bftString:
  case bftBytes:
  case bftVarBytes:
    return CheckedAdd<int32_t>(length, 1);
  case bftFixedWideChar:
  case bftWideString:
    return CheckedMul<int32_t>(CheckedAdd<int32_t>(length, 1), 2);
  case bftShortInt:
  case bftByte:
    return 1;
  case bftSmallInt:
  case bftWord:
  case bftLogical:
    return 2;
  case bftInteger:
  case bftCardinal:
  case bftSingle:
  case bftDate:
  case bftTime:
    return 4;
  case bftLargeInt:
  case bftDouble:
  case bftTimeStamp:
  case bftCurrency:
    return 8;
  case bftExtended:
  case bftBlob:
  case bftClob:
  case bftWideClob:
    return 10;
  }
  throw EVDBException::CreateNativeFmt(30050, u"Unknown DataType: '%s'", {BaseTypeName(type)});
}

void CopyTypedValue(TVDBBaseFieldType type, const void* source, void*& data, int32_t& size) {
  data = nullptr;
  try {
    if (!source) RaiseRangeError();
    const void* from = source;
    if (IsWideStringType(type)) {
      const char16_t* text = *static_cast<const char16_t* const*>(source);
      size_t length = text ? std::char_traits<char16_t>::length(text) : 0;
      size = DataTypeSize(type, CheckedCast<int32_t>(length));
      from = text;
    } else if (IsStringType(type)) {
      const char* text = *static_cast<const char* const*>(source);
      size_t length = text ? std::strlen(text) : 0;
      size = DataTypeSize(type, CheckedCast<int32_t>(length));
      from = text;
    } else {
      size = DataTypeSize(type, 0);
    }
    void* block = MemoryManager().GetMem(size);
    if (from)
      std::memcpy(block, from, size_t(size));
    else
      std::memset(block, 0, size_t(size)); // nil text: just the terminator
    data = block;
  } catch (const Exception&) {
    throw EVDBException::CreateNative(30054, u"Cannot copy data into new memory");
  }
}

// ---- Bits ----------------------------------------------------------------------------------------------

bool TestBit(int32_t bitNumber, const uint8_t* bits) { return (bits[bitNumber >> 3] >> (bitNumber & 7)) & 1; }

void SetBit(bool value, int32_t bitNumber, uint8_t* bits) {
  uint8_t mask = uint8_t(1u << (bitNumber & 7));
  if (value)
    bits[bitNumber >> 3] |= mask;
  else
    bits[bitNumber >> 3] &= uint8_t(~mask);
}

// The names only need to differ from every other such name; a GUID drawn from the system's random source
// for each would cost a system call per temporary table or expression column.
UnicodeString MakeUniqueName(const UnicodeString& prefix) { return prefix + GUIDToString(CreateProcessUniqueGUID()); }

// ---- SQL type table look-ups -------------------------------------------------------------------------

TVDBBaseFieldType AdvancedTypeToBaseType(uint8_t advancedType) {
  for (const auto& row : SQLFieldTypes)
    if (row.AdvancedType == advancedType) return row.BaseType;
  return TVDBBaseFieldType(0);
}

TVDBAdvancedFieldType BaseTypeToAdvancedType(uint8_t baseType) {
  for (const auto& row : SQLFieldTypes)
    if (row.BaseType == baseType) return row.AdvancedType;
  return aftUnknown;
}

TVDBAdvancedFieldType FieldTypeToAdvancedType(uint8_t fieldType) {
  for (const auto& row : SQLFieldTypes)
    if (row.FieldType == fieldType) return row.AdvancedType;
  throw EVDBException::CreateNativeFmt(30289, u"Unknown DataType: '%s'", {IntToStr(fieldType)});
}

uint8_t AdvancedTypeToFieldType(uint8_t advancedType) {
  for (const auto& row : SQLFieldTypes)
    if (row.AdvancedType == advancedType) return row.FieldType;
  return 0;
}

UnicodeString AdvancedTypeName(uint8_t advancedType) {
  for (const auto& row : SQLFieldTypes)
    if (row.AdvancedType == advancedType) return row.Name;
  return u"Unknown";
}

UnicodeString BaseTypeName(uint8_t baseType) {
  for (const auto& row : SQLFieldTypes)
    if (row.BaseType == baseType) return row.Name;
  return u"Unknown";
}

// ---- Dates and times -----------------------------------------------------------------------------------

namespace {

// The signed fractional part, as the platform's Frac: -1.25 gives -0.25.
double Frac(double v) { return v - std::trunc(v); }

// Round to nearest, ties to even, independent of the floating-point environment.
double RoundHalfEven(double x) {
  double f = std::floor(x);
  double d = x - f;
  if (d > 0.5) return f + 1;
  if (d < 0.5) return f;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

} // namespace

TDateTime EngineDateToDateTime(int32_t date) { return double(date) - EngineDateDelta; }

int32_t DateTimeToEngineDate(TDateTime value) {
  double whole = std::trunc(value);
  // Anything outside int64 (or not a number) cannot fit 32 bits either; the check keeps the cast defined.
  if (!(whole > -9.2e18 && whole < 9.2e18)) RaiseIntOverflow();
  return CheckedCast<int32_t>(CheckedAdd<int64_t>(int64_t(whole), EngineDateDelta));
}

TDateTime EngineTimeToDateTime(int32_t time) { return Frac(double(time) / MSecsPerEngineDay); }

int32_t DateTimeToEngineTime(TDateTime value) {
  if (!std::isfinite(value)) RaiseIntOverflow();
  return int32_t(RoundHalfEven(Frac(value) * MSecsPerEngineDay));
}

TDateTime EngineTimeStampToDateTime(const TVDBTimeStamp& stamp) {
  return EngineDateToDateTime(stamp.Date) + EngineTimeToDateTime(stamp.Time);
}

TVDBTimeStamp DateTimeToEngineTimeStamp(TDateTime value) {
  return {DateTimeToEngineDate(value), DateTimeToEngineTime(value)};
}

// SQL date and time texts. Reading a number takes the run of digits at the position and steps past it and
// one more character, the separator, whatever it is; the run must have exactly the expected width. Only a
// run of the expected width is converted, so no run of digits, however long, can overflow.

namespace {

class TSQLDateReader {
public:
  explicit TSQLDateReader(std::u16string_view text) : FText(text) {}

  bool Number(size_t width, int& value) {
    size_t start = FPos, end = FPos;
    while (end < FText.size() && FText[end] >= u'0' && FText[end] <= u'9') ++end;
    FPos = end + 1;
    if (end - start != width) return false;
    value = 0;
    for (size_t i = start; i < end; ++i) value = value * 10 + (FText[i] - u'0');
    return true;
  }
  // At most the one separator after the last number may remain.
  bool Finished() const { return FPos >= FText.size(); }

private:
  std::u16string_view FText;
  size_t FPos = 0; // index of the next number
};

} // namespace

bool ParseSQLDate(std::u16string_view text, TDateTime& value) {
  TSQLDateReader r(text);
  int year, month, day;
  if (!(r.Number(4, year) && r.Number(2, month) && r.Number(2, day) && r.Finished())) return false;
  value = EncodeDate(year, month, day);
  return true;
}

bool ParseSQLTime(std::u16string_view text, TDateTime& value) {
  TSQLDateReader r(text);
  int hour, minute, second;
  if (!(r.Number(2, hour) && r.Number(2, minute) && r.Number(2, second) && r.Finished())) return false;
  value = EncodeTime(hour, minute, second, 0);
  return true;
}

bool ParseSQLTimeStamp(std::u16string_view text, TDateTime& value) {
  TSQLDateReader r(text);
  int year, month, day, hour, minute, second;
  if (!(r.Number(4, year) && r.Number(2, month) && r.Number(2, day) && r.Number(2, hour) &&
        r.Number(2, minute) && r.Number(2, second) && r.Finished()))
    return false;
  value = ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, 0));
  return true;
}

// ---- Text ----------------------------------------------------------------------------------------------

UnicodeString EngineWideUpperCase(const UnicodeString& text) {
  UnicodeString result = text;
  if (!result.empty()) CharUpperBuffW(result.data(), result.size());
  return result;
}

UnicodeString EngineWideLowerCase(const UnicodeString& text) {
  UnicodeString result = text;
  if (!result.empty()) CharLowerBuffW(result.data(), result.size());
  return result;
}

// ---- LIKE ----------------------------------------------------------------------------------------------
//
// The matcher is defined by a recursion over (text position, pattern position): a pattern that is exactly
// "%" matches; at the end of the text only the end of the pattern matches; "%" tries the rest of the pattern
// at every remaining text position except the end; "_" takes one character; anything else (after an escape,
// literally) must compare equal. Run as written, that recursion is exponential on texts with many "%".
//
// It differs from textbook LIKE in one place only: a "%" that is not the whole remaining pattern cannot
// consume the whole rest of the text. That matters only when what follows it can match the empty text,
// i.e. when the pattern ends in a run of two or more "%" (a single trailing "%" matches by the first
// rule). So: with such a tail, the pattern matches exactly when the text is not empty and the pattern up
// to its tail, followed by one "%", matches the text without its last character; otherwise textbook LIKE
// holds. Textbook LIKE is then decided by the usual greedy scan that backtracks only to the latest "%":
// O(n * m) time at worst and no recursion.

namespace {

enum class TLikeTokenKind : uint8_t { Any, One, Literal, Never };

template <class Char>
struct TLikeToken {
  TLikeTokenKind Kind;
  Char Ch; // the literal character
};

// Texts and patterns end at their first zero character.
template <class Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> s) {
  auto z = s.find(Char(0));
  return z == s.npos ? s : s.substr(0, z);
}

template <class Char>
std::vector<TLikeToken<Char>> TokenizeLike(std::basic_string_view<Char> pattern, bool useEscape, Char escape) {
  std::vector<TLikeToken<Char>> tokens;
  tokens.reserve(pattern.size());
  for (size_t j = 0; j < pattern.size(); ++j) {
    Char c = pattern[j];
    if (c == Char('%'))
      tokens.push_back({TLikeTokenKind::Any, c});
    else if (c == Char('_'))
      tokens.push_back({TLikeTokenKind::One, c});
    else if (useEscape && c == escape) {
      // An escape at the very end is compared with the pattern's terminator, which no text character equals.
      if (j + 1 < pattern.size())
        tokens.push_back({TLikeTokenKind::Literal, pattern[++j]});
      else
        tokens.push_back({TLikeTokenKind::Never, c});
    } else
      tokens.push_back({TLikeTokenKind::Literal, c});
  }
  return tokens;
}

// A text's characters as the matcher reads them: a view, or UTF-16 units stored in an engine block (which
// may start at an odd address, so each unit is copied out).
template <class Char>
struct TLikeText {
  std::basic_string_view<Char> View;
  size_t size() const { return View.size(); }
  Char operator[](size_t i) const { return View[i]; }
};

struct TLikeUnits {
  const uint8_t* Bytes;
  size_t Count;
  size_t size() const { return Count; }
  char16_t operator[](size_t i) const {
    char16_t unit;
    std::memcpy(&unit, Bytes + 2 * i, 2);
    return unit;
  }
};

template <class Char, class Text, class Equal>
bool GreedyLike(const Text& text, const std::vector<TLikeToken<Char>>& tokens, size_t tokenCount, Equal equal) {
  size_t i = 0, k = 0;
  size_t starToken = SIZE_MAX, starText = 0; // latest "%" and where its match started
  while (i < text.size()) {
    if (k < tokenCount && (tokens[k].Kind == TLikeTokenKind::One ||
                           (tokens[k].Kind == TLikeTokenKind::Literal && equal(text[i], tokens[k].Ch)))) {
      ++i;
      ++k;
    } else if (k < tokenCount && tokens[k].Kind == TLikeTokenKind::Any) {
      starToken = k++;
      starText = i;
    } else if (starToken != SIZE_MAX) {
      k = starToken + 1;
      i = ++starText;
    } else {
      return false;
    }
  }
  while (k < tokenCount && tokens[k].Kind == TLikeTokenKind::Any) ++k;
  return k == tokenCount;
}

// The pattern read into tokens once; the text up to its first zero character. A "%" matches any run of
// characters, none included, wherever it stands: a trailing run of them matches the end of the text.
template <class Char>
struct TLikeTokens {
  bool MatchesAll = false; // the pattern is exactly "%"
  // The pattern is one "%", one or more literal characters and one "%": a search for those characters in a
  // row, which the greedy scan decides in the same way, only slower.
  bool Contains = false;
  std::vector<TLikeToken<Char>> Tokens;

  void Read(std::basic_string_view<Char> pattern, bool useEscape, Char escape) {
    pattern = UpToZero(pattern);
    MatchesAll = pattern.size() == 1 && pattern[0] == Char('%');
    Tokens = TokenizeLike(pattern, useEscape, escape);
    Contains = Tokens.size() >= 3 && Tokens.front().Kind == TLikeTokenKind::Any &&
               Tokens.back().Kind == TLikeTokenKind::Any &&
               std::all_of(Tokens.begin() + 1, Tokens.end() - 1,
                           [](const TLikeToken<Char>& t) { return t.Kind == TLikeTokenKind::Literal; });
  }
  template <class Text, class Equal>
  bool Match(const Text& text, Equal equal) const {
    if (MatchesAll) return true;
    if (Contains) return HasRun(text, equal);
    return GreedyLike<Char>(text, Tokens, Tokens.size(), equal);
  }
  // Whether the literals stand one after another somewhere in the text.
  template <class Text, class Equal>
  bool HasRun(const Text& text, Equal equal) const {
    const size_t m = Tokens.size() - 2, n = text.size();
    if (n < m) return false;
    const Char first = Tokens[1].Ch;
    for (size_t i = 0; i + m <= n; ++i) {
      if (!equal(text[i], first)) continue;
      size_t k = 1;
      while (k < m && equal(text[i + k], Tokens[k + 1].Ch)) ++k;
      if (k == m) return true;
    }
    return false;
  }
};

template <class Char, class Equal>
bool LikeMatch(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern, bool useEscape,
               Char escape, Equal equal) {
  TLikeTokens<Char> tokens;
  tokens.Read(pattern, useEscape, escape);
  return tokens.Match(TLikeText<Char>{UpToZero(text)}, equal);
}

// One character against one through the engine's comparator. The comparator calls texts equal only when
// they are identical (case respected) or identical after case folding (case ignored), which allows the
// short cuts below without changing any answer.
template <class Char>
constexpr Char AsciiUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? Char(c - 32) : c;
}

bool AnsiCharsEqual(char a, char b, bool caseInsensitive) {
  if (a == b) return true;
  if (!caseInsensitive) return false;
  if (uint8_t(a) < 0x80 && uint8_t(b) < 0x80) return AsciiUpper(a) == AsciiUpper(b);
  return CompareStringA(LOCALE_USER_DEFAULT, SORT_STRINGSORT | NORM_IGNORECASE, std::string_view(&a, 1),
                        std::string_view(&b, 1)) == CSTR_EQUAL;
}

bool WideCharsEqual(char16_t a, char16_t b, bool caseInsensitive) {
  if (a == b) return true;
  if (!caseInsensitive) return false;
  if (a < 0x80 && b < 0x80) return AsciiUpper(a) == AsciiUpper(b);
  return CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT | NORM_IGNORECASE, std::u16string_view(&a, 1),
                        std::u16string_view(&b, 1)) == CSTR_EQUAL;
}

} // namespace

bool LikeMatchAnsi(std::string_view text, std::string_view pattern, bool useEscape, bool caseInsensitive,
                   char escapeChar) {
  return LikeMatch<char>(text, pattern, useEscape, escapeChar,
                         [caseInsensitive](char a, char b) { return AnsiCharsEqual(a, b, caseInsensitive); });
}

bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool useEscape, bool caseInsensitive,
                   char16_t escapeChar) {
  return LikeMatch<char16_t>(text, pattern, useEscape, escapeChar, [caseInsensitive](char16_t a, char16_t b) {
    return WideCharsEqual(a, b, caseInsensitive);
  });
}

struct TVDBLikePattern::TData {
  TLikeTokens<char> Ansi;
  TLikeTokens<char16_t> Wide;
};

TVDBLikePattern::TVDBLikePattern() : FData(std::make_unique<TData>()) {}
TVDBLikePattern::~TVDBLikePattern() = default;

void TVDBLikePattern::ReadAnsi(std::string_view pattern, bool useEscape, char escapeChar) {
  FData->Ansi.Read(pattern, useEscape, escapeChar);
}

void TVDBLikePattern::ReadWide(std::u16string_view pattern, bool useEscape, char16_t escapeChar) {
  FData->Wide.Read(pattern, useEscape, escapeChar);
}

bool TVDBLikePattern::MatchAnsi(std::string_view text, bool caseInsensitive) const {
  return FData->Ansi.Match(TLikeText<char>{UpToZero(text)},
                           [caseInsensitive](char a, char b) { return AnsiCharsEqual(a, b, caseInsensitive); });
}

bool TVDBLikePattern::MatchWide(std::u16string_view text, bool caseInsensitive) const {
  return FData->Wide.Match(TLikeText<char16_t>{UpToZero(text)}, [caseInsensitive](char16_t a, char16_t b) {
    return WideCharsEqual(a, b, caseInsensitive);
  });
}

// A field's text is mostly a few characters in room for hundreds: its end, the first zero unit, is looked
// for eight units a step while eight are left in the field.
bool TVDBLikePattern::MatchWideUnits(const uint8_t* units, size_t maxUnits, bool caseInsensitive) const {
  size_t count = 0;
  bool ended = false;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; count + 8 <= maxUnits; count += 8) {
    const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * count));
    if (const auto ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(eight, zero))); ends != 0) {
      count += size_t(__builtin_ctz(ends)) / 2;
      ended = true;
      break;
    }
  }
#endif
  for (char16_t unit; !ended && count < maxUnits; ++count) {
    std::memcpy(&unit, units + 2 * count, 2);
    if (unit == 0) break;
  }
  return FData->Wide.Match(TLikeUnits{units, count}, [caseInsensitive](char16_t a, char16_t b) {
    return WideCharsEqual(a, b, caseInsensitive);
  });
}

bool IsEngineTimeStampInRange(const TVDBTimeStamp& stamp) {
  constexpr int32_t kLastDay = 3652059; // 9999-12-31
  if (stamp.Date == INT32_MIN) return true;
  return stamp.Date >= 1 && stamp.Date <= kLastDay && stamp.Time >= 0 && stamp.Time <= 86400000;
}

} // namespace qzr
