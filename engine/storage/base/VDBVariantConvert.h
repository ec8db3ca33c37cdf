// How values of different engine data types meet: the common type of two operands, conversion of one
// value into another base type, and the comparison that orders every index key, every SQL comparison and
// every search. A value is passed as the address of its bytes in the encoding of VDBDataTypes.h with its
// base type and, where known, its size in bytes.
//
// Notes on the design:
//  1. The comparison of two values of one fixed-size type converts nothing and allocates nothing: the B-tree
//     key comparison runs it for every key column of every step of a search.
//  2. Texts go through the platform's one comparator (CompareStringA / CompareStringW), so index order and
//     SQL order agree. A text is read up to its terminator and never past its size when the size is known.
//  3. Floats are ordered with NaN after every number and equal only to NaN, so the order is total and a
//     NaN key never matches "x = 5".
//  4. Conversions read floats with "." as the decimal separator from a private copy of the settings; the
//     shared format settings are never changed, so two threads converting at once cannot disturb each
//     other. Dates, times and currency texts use the user's settings.
#pragma once

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBMemory.h"

#include <cstdint>

namespace qzr {

// Comparison result codes of CompareValues.
enum TVDBCompareResult : uint8_t {
  crEqual = 0,
  crLess = 1,
  crGreater = 2,
  crFirstNull = 3,
  crSecondNull = 4,
  crBothNull = 5,
};

// The common base type of two operands (0 when they do not combine). Operand order matters. With the
// date-time rules a text meeting a date, time or timestamp becomes that type (comparison); without them
// the text wins (arithmetic).
uint8_t ResultDataType(uint8_t typeA, uint8_t typeB, bool dateTimeRules);
// The advanced-type form for the SQL layer: a when the result is a's base type, else b when it is b's,
// else the first advanced type of the result.
uint8_t CommonAdvancedDataType(uint8_t advancedA, uint8_t advancedB, bool dateTimeRules);

// The values an integer base type (5 to 11) holds; false for any other type, which leaves lo and hi as
// they were.
bool IntegerTypeRange(uint8_t type, int64_t& lo, int64_t& hi);
// Whether a number is one the base type holds as it is: an integer type's range for integer types (a
// fraction is left to the conversion's truncation), a finite number that stays finite in SINGLE, an amount
// whose ten-thousandths fit 64 bits in CURRENCY; any number for the other types. A NaN fits no integer type
// and no CURRENCY.
bool NumberFitsType(long double value, uint8_t type);
// The numbers NumberFitsType holds the type to, as a range error tells them: "lo to hi" for an integer type,
// SINGLE's largest finite numbers for SINGLE, the amounts of CURRENCY; empty for other types.
UnicodeString NumberRangeText(uint8_t type);

// What a conversion makes of a number past the target type's range.
enum class TVDBRangeRule : uint8_t {
  // Refused with 30051: the target would hold another number. Every value that is stored, cast, given as a
  // default or read by a getter goes this way.
  Refuse,
  // Cut to the target's width (the two's-complement low bytes; a float past SINGLE becomes infinite): the
  // operands of a comparison and of arithmetic meet in their common type so, and the result of integer
  // arithmetic wraps at its type's width.
  Wrap,
};

// Converts one value into a new block of the engine memory manager holding one value of the target type
// (texts zero-terminated); outSize receives the block's size. sourceSize is the source's byte count or -1
// when the source is a zero-terminated text or a fixed-size value. Raises 30052 "Cannot cast from '%s' to
// '%s'" for a pair of types with no conversion and 30051 with the same text for any failure on the way,
// a number past the target's range among them unless the rule is Wrap.
TVDBMemBlock ConvertValue(const void* source, int32_t sourceSize, uint8_t sourceType, int32_t& outSize,
                          uint8_t targetType, TVDBRangeRule rule = TVDBRangeRule::Refuse);

// The text of a value that is compared again and again (a constant against row after row), read once: its
// 8-bit text in place, whether that text is plain ASCII, and its UTF-16 form, made when first wanted. A
// comparison given it reads the other side only, so that comparing a short value with a long text costs
// what the short one and their common beginning cost, not the long text's whole length every time. It
// stands for the value it was read from while that value's block, size and type stay as they were.
class TVDBKnownText {
public:
  // Reads the value anew unless it is the one read last; false (and nothing known) for a value that is not
  // text. The block must outlive every comparison given this.
  bool Read(const void* data, int32_t size, uint8_t type);
  void Forget() { FType = 0; }
  bool Known() const { return FType != 0; }
  uint8_t Type() const { return FType; }
  bool Ansi() const; // 8-bit text (fixed, variable or CLOB)
  std::string_view AnsiText() const { return FAnsi; }
  bool Ascii() const { return FAscii; }
  const UnicodeString& Wide(); // the text in UTF-16: 8-bit text converted as a cast to a wide type converts it
  int32_t CharLength(); // as TVDBVariant::GetStringCharLength counts the value's characters

private:
  const void* FData = nullptr;
  int32_t FSize = -1;
  uint8_t FType = 0;
  std::string_view FAnsi;
  bool FAscii = false, FWideMade = false;
  UnicodeString FWide;
};

// The text units (bytes of 8-bit text, UTF-16 units) read whole for comparisons in this process so far: each
// side of a text comparison that CompareValues reads without a known text, and each TVDBKnownText read. What
// a long constant costs per compared row shows here.
uint64_t ComparedTextUnits();

// Compares two values, converting them first to their common type; answers a TVDBCompareResult. The locale
// is a platform locale number (the engine passes 1024); length limits a text comparison to that many
// characters of each side (-1: whole texts). size1 and size2 bound the texts and bytes of each side (-1:
// read up to the terminator).
// known1 and known2, where given, hold the text of that side read before (TVDBKnownText::Read of the same
// data, size and type).
uint8_t CompareValues(const void* data1, const void* data2, uint8_t type1, uint32_t locale, bool caseInsensitive,
                      int32_t length, bool null2, bool null1, uint8_t type2, int32_t size1 = -1,
                      int32_t size2 = -1, TVDBKnownText* known1 = nullptr, TVDBKnownText* known2 = nullptr);
// The same as -1, 0 or +1: a null sorts before every value, two nulls are equal.
int CompareKeyValues(const void* data1, const void* data2, uint8_t type1, uint32_t locale, bool caseInsensitive,
                     int32_t length, bool null2, bool null1, uint8_t type2, int32_t size1 = -1,
                     int32_t size2 = -1);

// The 10-byte x87 extended float of an EXTENDED value and back. On x86-64 the platform's long double is
// that format, so the bytes move unchanged.
long double ReadExtendedValue(const void* bytes);
void WriteExtendedValue(long double value, void* bytes);

// The UTF-16 text at data up to its terminator, never past size bytes (-1: no bound). Engine blocks start
// at odd addresses, so the units are copied out instead of being read through a char16_t pointer.
UnicodeString ReadWideText(const void* data, int32_t size);

} // namespace qzr
