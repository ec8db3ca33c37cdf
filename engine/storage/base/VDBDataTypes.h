// The engine's data types: the 24 storage (base) types that every stored, compared or converted value
// carries, the 36 declared (advanced) types that SQL and the dataset components see, the 62-row SQL type
// table that maps names and types onto each other, the type predicates, the engine's date and time
// encodings and their conversion to and from TDateTime, the SQL date and time text parser, the SQL LIKE
// matcher, unique object names and the bit helpers of null bitmaps.
//
// Value encodings (the bytes of a value buffer, shared by record buffers, index keys, default values and
// engine values): strings are zero-terminated (8-bit in the system code page, or UTF-16LE); integers and
// floats are little-endian; a date is a signed 32-bit day number with 0001-01-01 = 1 and 1899-12-30 =
// 693594 (INT32_MIN = no date); a time is signed 32-bit milliseconds since midnight; a timestamp is the
// date followed by the time; a Boolean is 16 bits, 0 false, -1 written for true; a currency is a binary64.
//
// Everything here is stateless and re-entrant.
#pragma once

#include "platform/DateUtils.h"
#include "platform/Strings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qzr {

enum TVDBBaseFieldType : uint8_t {
  bftFixedChar = 1,
  bftFixedWideChar = 2,
  bftString = 3,
  bftWideString = 4,
  bftShortInt = 5,
  bftSmallInt = 6,
  bftInteger = 7,
  bftLargeInt = 8,
  bftByte = 9,
  bftWord = 10,
  bftCardinal = 11,
  bftSingle = 12,
  bftDouble = 13,
  bftExtended = 14, // x87 80-bit: 64-bit significand, then exponent and sign
  bftDate = 15,
  bftTime = 16,
  bftTimeStamp = 17,
  bftBlob = 18,
  bftClob = 19,
  bftWideClob = 20,
  bftLogical = 21,
  bftCurrency = 22, // a binary64 amount, not a scaled integer
  bftBytes = 23,
  bftVarBytes = 24,
};

enum TVDBAdvancedFieldType : uint8_t {
  aftUnknown = 0, // no type
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortInt = 5,
  aftSmallInt = 6,
  aftInteger = 7,
  aftLargeInt = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortInt = 13,
  aftAutoIncSmallInt = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeInt = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftDouble = 21,
  aftExtended = 22,
  aftLogical = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
  aftGuid = 36,
};

// One row of the SQL type table. FieldType is the ordinal of the dataset framework's field type
// (1 ftString, 2 ftSmallint, ..., 39 ftWideMemo; 0 ftUnknown).
struct TSQLFieldType {
  const char16_t* Name;
  TVDBAdvancedFieldType AdvancedType;
  TVDBBaseFieldType BaseType;
  uint8_t FieldType;
};

// Every look-up walks the table from the first row and takes the first match; the duplicate names and
// types (FLOAT twice, BLOB six times) are part of it.
inline constexpr int SQLFieldTypeCount = 62;
extern const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount];

// ---- Sizes and copies --------------------------------------------------------------------------------

// Bytes of a value of the type in a value buffer; `length` is the declared length of a string or byte
// column. Raises 30050 "Unknown DataType: '%s'" for a code outside 1 to 24, EIntOverflow when n + 1 or
// (n + 1) * 2 overflows, ERangeError for a negative length of a string or byte type.
int32_t DataTypeSize(TVDBBaseFieldType type, int32_t length);

// Copies one value into a new block of the engine memory manager; `data` is nil before anything else. For
// types 1 to 4 `source` is the address of a zero-terminated text pointer (nil = empty text), which is
// stored with its terminator; for the other types `source` is the value itself. Any failure raises 30054
// "Cannot copy data into new memory".
void CopyTypedValue(TVDBBaseFieldType type, const void* source, void*& data, int32_t& size);

// ---- Bits of null bitmaps and slot maps: bit n mod 8 (least significant first) of byte n div 8. The
// caller keeps n within its bitmap.
bool TestBit(int32_t bitNumber, const uint8_t* bits);
inline bool TestBit(const uint8_t* bits, int32_t bitNumber) { return TestBit(bitNumber, bits); }
void SetBit(bool value, int32_t bitNumber, uint8_t* bits);

// The prefix followed by a new GUID in braced upper-case form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
UnicodeString MakeUniqueName(const UnicodeString& prefix);

// ---- SQL type table look-ups -------------------------------------------------------------------------
TVDBBaseFieldType AdvancedTypeToBaseType(uint8_t advancedType);     // 0 when no row has it
TVDBAdvancedFieldType BaseTypeToAdvancedType(uint8_t baseType);     // first row's; 0 when none
TVDBAdvancedFieldType FieldTypeToAdvancedType(uint8_t fieldType);   // 30289 when no row has it
uint8_t AdvancedTypeToFieldType(uint8_t advancedType);              // 0 (ftUnknown) when none
UnicodeString AdvancedTypeName(uint8_t advancedType);               // "Unknown" when none
UnicodeString BaseTypeName(uint8_t baseType);                       // first row's; "Unknown" when none

// ---- Type predicates (per field and per record: single range tests) ---------------------------------
constexpr bool IsStringType(uint8_t t) { return uint8_t(t - 1) <= 3; }
constexpr bool IsWideStringType(uint8_t t) { return t == bftFixedWideChar || t == bftWideString; }
constexpr bool IsNumericType(uint8_t t) { return uint8_t(t - 5) <= 9 || t == bftCurrency; }
constexpr bool IsDateTimeType(uint8_t t) { return uint8_t(t - 15) <= 2; }
constexpr bool IsBlobType(uint8_t t) { return uint8_t(t - 18) <= 2; }
constexpr bool IsStringAdvancedType(uint8_t t) { return uint8_t(t - 1) <= 3 || t == aftGuid; }
constexpr bool IsWideStringAdvancedType(uint8_t t) { return t == aftWideChar || t == aftWideString; }
constexpr bool IsBytesAdvancedType(uint8_t t) { return t == aftBytes || t == aftVarBytes; }
constexpr bool IsAutoincAdvancedType(uint8_t t) { return uint8_t(t - 12) <= 7; }
constexpr bool IsBlobAdvancedType(uint8_t t) { return uint8_t(t - 31) <= 4; }
constexpr bool IsCharacterAdvancedType(uint8_t t) {
  return (IsStringAdvancedType(t) || IsBytesAdvancedType(t)) && t != aftGuid;
}
constexpr bool IsComparableAdvancedType(uint8_t t) { return uint8_t(t - 1) <= 27 || uint8_t(t - 33) <= 2; }

// ---- Dates and times -----------------------------------------------------------------------------------
inline constexpr int32_t EngineDateDelta = 693594;               // day number of 1899-12-30
inline constexpr int32_t EngineEmptyDate = INT32_MIN;            // no date
inline constexpr int32_t MSecsPerEngineDay = 86400000;

struct TVDBTimeStamp {
  int32_t Date; // day number, first in the stored form
  int32_t Time; // milliseconds of the day
};

// Day number - 693594 (defined for day numbers above -2146790054).
TDateTime EngineDateToDateTime(int32_t date);
// The whole part truncated toward zero + 693594; EIntOverflow when it does not fit 32 bits (also for a
// value that is not a number).
int32_t DateTimeToEngineDate(TDateTime value);
// The fractional part of ms / 86400000.
TDateTime EngineTimeToDateTime(int32_t time);
// The signed fractional part * 86400000, rounded to nearest with ties to even; a fraction a hair below 1
// gives 86400000. EIntOverflow for a value that is not a number.
int32_t DateTimeToEngineTime(TDateTime value);
TDateTime EngineTimeStampToDateTime(const TVDBTimeStamp& stamp);
// Whether a stored date and time names a moment the platform's dates reach (0001-01-01 to 9999-12-31,
// up to a whole day of milliseconds), or is the empty date. Anything else is damage, not a date.
bool IsEngineTimeStampInRange(const TVDBTimeStamp& stamp);
TVDBTimeStamp DateTimeToEngineTimeStamp(TDateTime value);

// SQL date and time texts: 'YYYY-MM-DD', 'HH:MM:SS', 'YYYY-MM-DD HH:MM:SS', where any non-digit
// separates and at most one character may follow. A malformed text answers false; a well-formed text with
// an impossible date or time (month 13, hour 24) raises the platform's EConvertError from the encoding.
bool ParseSQLDate(std::u16string_view text, TDateTime& value);
bool ParseSQLTime(std::u16string_view text, TDateTime& value);
bool ParseSQLTimeStamp(std::u16string_view text, TDateTime& value);

// ---- Text -----------------------------------------------------------------------------------------------
// Locale-aware case mapping that keeps the length per code unit.
UnicodeString EngineWideUpperCase(const UnicodeString& text);
UnicodeString EngineWideLowerCase(const UnicodeString& text);

// SQL LIKE: "%" any run of characters, "_" one character, the escape character (when used, and where the
// pattern character is not "%" or "_") makes the next pattern character literal; other characters compare
// one against one by the engine's comparator, ignoring case when asked. Text and pattern end at their first
// zero character. A pattern ending in two or more "%" does not match a text that the rest of the pattern
// consumes entirely ('a' LIKE 'a%%' is false), while a pattern that is exactly "%" matches everything.
// Time is O(text length * pattern length) at worst and memory O(pattern length), whatever the pattern.
bool LikeMatchAnsi(std::string_view text, std::string_view pattern, bool useEscape, bool caseInsensitive,
                   char escapeChar);
bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool useEscape, bool caseInsensitive,
                   char16_t escapeChar);

// A LIKE pattern read once and matched against many texts, as LikeMatchAnsi and LikeMatchWide match: a
// condition's constant pattern against every row. Matching allocates nothing. The 8-bit and the UTF-16
// forms are read and matched apart; MatchWideUnits takes text as UTF-16 units in memory at any address,
// at most maxUnits of them up to the first zero unit.
class TVDBLikePattern {
public:
  TVDBLikePattern();
  ~TVDBLikePattern();
  TVDBLikePattern(const TVDBLikePattern&) = delete;
  TVDBLikePattern& operator=(const TVDBLikePattern&) = delete;
  void ReadAnsi(std::string_view pattern, bool useEscape, char escapeChar);
  void ReadWide(std::u16string_view pattern, bool useEscape, char16_t escapeChar);
  bool MatchAnsi(std::string_view text, bool caseInsensitive) const;
  bool MatchWide(std::u16string_view text, bool caseInsensitive) const;
  bool MatchWideUnits(const uint8_t* units, size_t maxUnits, bool caseInsensitive) const;

private:
  struct TData;
  std::unique_ptr<TData> FData;
};

} // namespace qzr
