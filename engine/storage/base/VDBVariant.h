// The engine's value of any base data type: default values and CHECK bounds of table definitions, field
// values moving between record buffers and the access layer, search keys, and every operand of the SQL
// expressions. It converts between its stored type and the type a caller asks for (VDBVariantConvert.h),
// computes in place, compares, and has a compact stream form.
//
// Notes on the design:
//  1. A value is null when its null byte is not 0 or it has no data block. A new value has its type, no
//     data, size 0, null byte 255. Empty texts are null: a typed setter given "" leaves the value null.
//  2. A setter stores into the value's current type, converting when needed; only a value without a type
//     (0) adopts the setter's type.
//  3. Refilling a value of a fixed-size type with a value of its own type copies into the block it owns,
//     also after SetNull, which keeps the block: cursors refill the same values record after record
//     without allocating.
//  4. A borrowed block (Assign without copy, SetData without copy) belongs to someone else and must outlive
//     the value; the value never frees it or writes into it.
//  5. A value loaded from a stream always has a known type and a size that fits it: fixed-size types their
//     own size, texts at least their terminator, which ends the block. Every getter relies on this.
//  6. A value of at most InlineCapacity bytes that the value owns lives in the value itself, not in a block
//     of the memory manager: field reads fill values row after row, and most values are numbers or short
//     texts, so a block per value cost an allocation and a free per field read. Such bytes are not counted
//     as bytes in use. A value never moves (it cannot be copied), so a borrower of its bytes stays valid
//     while it lives, as with a block.
//
// Stream form, little-endian: u8 data type, u8 null byte (0: a value follows; else the record ends here),
// i32 size, size bytes.
#pragma once

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/Classes.h"
#include "platform/Variants.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace qzr {

class TVDBKnownText;

class TVDBVariant {
public:
  explicit TVDBVariant(uint8_t dataType = 0);
  ~TVDBVariant();
  TVDBVariant(const TVDBVariant&) = delete;
  TVDBVariant& operator=(const TVDBVariant&) = delete;

  // ---- Raw access ------------------------------------------------------------------------------------
  // Frees an owned block; nil data, size 0, not borrowed, null, the given type.
  void Clear(uint8_t dataType);
  void SetNull() { FNull = 255; } // the block, its size and type stay
  bool IsNull() const { return FNull != 0 || FData == nullptr; }
  void CheckNotNull() const; // 30016 "Value is Null"
  // Takes the source's type, size and null byte; with copy a copy of its block, else its block borrowed.
  void Assign(const TVDBVariant& source, bool copy);
  void SetData(const void* buffer, int32_t size, bool copy, uint8_t dataType);
  // Makes the value an owned, not null block of size bytes of the type and answers it for the caller to fill:
  // a large value read from a stream goes straight into its place instead of through a copy beside it.
  uint8_t* ReserveData(int32_t size, uint8_t dataType);
  // False for null and empty texts; 20056 "Buffer size exceeded" when maxSize (not -1) is below the size.
  bool GetData(void* buffer, int32_t maxSize) const;

  uint8_t DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  const uint8_t* Data() const { return FData; }
  bool Borrowed() const { return FBorrowed; }
  uint8_t NullByte() const { return FNull; }

  // ---- Generic typed access --------------------------------------------------------------------------
  // For text value types (1 to 4) `address` points to a zero-terminated text pointer (char or char16_t);
  // otherwise to the value in its encoding.
  void SetValue(const void* address, uint8_t valueType);
  // For 8-bit text results (1, 3) and BLOB (18) `address` is an AnsiString, for wide text results (2, 4) a
  // UnicodeString; otherwise it receives the value's bytes in the result type's encoding.
  void GetValue(void* address, uint8_t resultType) const;
  // A text or BLOB result (address: the string object) converted from another type.
  void ReadConverted(uint8_t resultType, void* address) const;
  // Replaces the data by the given value converted into the current type.
  void StoreConverted(const void* address, uint8_t valueType);

  // ---- Typed setters and getters ---------------------------------------------------------------------
  void SetAsShortInt(int8_t v) { SetValue(&v, bftShortInt); }
  void SetAsSmallInt(int16_t v) { SetValue(&v, bftSmallInt); }
  void SetAsInteger(int32_t v) { SetValue(&v, bftInteger); }
  void SetAsLargeInt(int64_t v) { SetValue(&v, bftLargeInt); }
  void SetAsByte(uint8_t v) { SetValue(&v, bftByte); }
  void SetAsWord(uint16_t v) { SetValue(&v, bftWord); }
  void SetAsCardinal(uint32_t v) { SetValue(&v, bftCardinal); }
  void SetAsString(const AnsiString& v);
  void SetAsWideString(const UnicodeString& v);
  // An 8-bit text made from wide characters that are all ASCII, narrowed straight into the value's own
  // memory: a literal of many megabytes is not held once more as an intermediate 8-bit string.
  void SetAsAsciiText(std::u16string_view v);
  // The same, using up text (left empty): the pages of the wide text go back to the system as they are
  // narrowed, so that a huge literal is never held whole in both forms at once.
  void TakeAsciiText(UnicodeString& text);
  // SetAsString using up text (left empty), whose pages go back to the system as they are copied: a huge
  // text read from a BLOB is not held whole as the text and the value at once.
  void TakeString(AnsiString& text);
  void SetAsSingle(float v) { SetValue(&v, bftSingle); }
  void SetAsDouble(double v) { SetValue(&v, bftDouble); }
  void SetAsExtended(long double v);
  void SetAsDate(int32_t v) { SetValue(&v, bftDate); }
  void SetAsTime(int32_t v) { SetValue(&v, bftTime); }
  void SetAsTimeStamp(const TVDBTimeStamp& v);
  void SetAsLogical(bool v);
  void SetAsCurrency(double v) { SetValue(&v, bftCurrency); }

  int8_t GetAsShortInt() const { return GetFixed<int8_t>(bftShortInt); }
  int16_t GetAsSmallInt() const { return GetFixed<int16_t>(bftSmallInt); }
  int32_t GetAsInteger() const { return GetFixed<int32_t>(bftInteger); }
  int64_t GetAsLargeInt() const { return GetFixed<int64_t>(bftLargeInt); }
  uint8_t GetAsByte() const { return GetFixed<uint8_t>(bftByte); }
  uint16_t GetAsWord() const { return GetFixed<uint16_t>(bftWord); }
  uint32_t GetAsCardinal() const { return GetFixed<uint32_t>(bftCardinal); }
  AnsiString GetAsString() const;
  UnicodeString GetAsWideString() const;
  float GetAsSingle() const { return GetFixed<float>(bftSingle); }
  double GetAsDouble() const { return GetFixed<double>(bftDouble); }
  long double GetAsExtended() const;
  int32_t GetAsDate() const { return GetFixed<int32_t>(bftDate); }
  int32_t GetAsTime() const { return GetFixed<int32_t>(bftTime); }
  TVDBTimeStamp GetAsTimeStamp() const;
  bool GetAsLogical() const { return GetFixed<int16_t>(bftLogical) != 0; }
  double GetAsCurrency() const { return GetFixed<double>(bftCurrency); }

  void SetDateFromDateTime(TDateTime v) { SetAsDate(DateTimeToEngineDate(v)); }
  TDateTime GetDateAsDateTime() const { return EngineDateToDateTime(GetAsDate()); }
  void SetTimeFromDateTime(TDateTime v) { SetAsTime(DateTimeToEngineTime(v)); }
  TDateTime GetTimeAsDateTime() const { return EngineTimeToDateTime(GetAsTime()); }
  void SetTimeStampFromDateTime(TDateTime v) { SetAsTimeStamp(DateTimeToEngineTimeStamp(v)); }
  TDateTime GetTimeStampAsDateTime() const { return EngineTimeStampToDateTime(GetAsTimeStamp()); }

  // ---- Type changes ----------------------------------------------------------------------------------
  // A number past the new type's range is refused (30051) unless the rule wraps (VDBVariantConvert.h).
  void CastTo(uint8_t dataType, TVDBRangeRule rule = TVDBRangeRule::Refuse);
  void SetDataType(uint8_t dataType); // CastTo; on any failure the value becomes null of the new type
  void NarrowWideString();           // a wide text that the system code page holds becomes STRING

  // ---- Platform variants ----------------------------------------------------------------------------
  void SetAsVariant(const TVariant& value); // 30113 "Unsupported Variant Type %s"
  TVariant GetAsVariant() const;            // 30114 "Unsupported Variant Type %s"

  // ---- Predicates --------------------------------------------------------------------------------------
  bool IsNumeric() const { return IsNumericType(FDataType); }
  bool IsString() const { return IsStringType(FDataType); }
  bool IsWideString() const { return IsWideStringType(FDataType); }
  bool IsDateTime() const { return IsDateTimeType(FDataType); }
  bool HasBlobBaseType() const { return IsBlobType(FDataType); }
  int32_t GetStringCharLength() const; // characters before the first nul; -1 unless a text type and not null
  // The bytes a BLOB field keeps of this value: a text (types 1 to 4) up to its first nul, since a value read
  // from a record holds the column's whole zero-padded buffer; any other value whole, as a BLOB may hold
  // zero bytes. Empty for null.
  std::span<const uint8_t> StoredBytes() const;
  // The bytes a BLOB field of base type blobType keeps of this value: a MEMO holds text in the system code
  // page and a wide MEMO in UTF-16, so a value of the other width or of no text type is converted into
  // scratch first (the text a value converts to; 30052 when there is none); else StoredBytes.
  std::span<const uint8_t> StoredBytesAs(uint8_t blobType, std::string& scratch) const;

  // CompareValues of this value and the other; with otherLength this value matches when it begins with
  // the other's text. rawCodes answers 0 to 5, else 0 equal, 1 less, 2 greater (nulls as less / greater).
  // known and otherKnown, where given, hold the text of this value and of other read before (a constant's,
  // compared row after row).
  // CompareWith (crEqual, crLess, crGreater) of two whole numbers of one type, neither null; 255 for any
  // other pair. A join compares its key values row after row, and they are whole numbers most often.
  uint8_t CompareWholeNumbers(const TVDBVariant& other) const {
    // INTEGER, the type of most keys, compared here; the other types out of line.
    if (FDataType != bftInteger || other.FDataType != bftInteger || FSize != 4 || other.FSize != 4 || IsNull() ||
        other.IsNull())
      return CompareOtherWholeNumbers(other);
    int32_t a, b;
    std::memcpy(&a, FData, 4);
    std::memcpy(&b, other.FData, 4);
    return a == b ? crEqual : a < b ? crLess : crGreater;
  }
  uint8_t CompareWith(const TVDBVariant& other, bool rawCodes, bool otherLength, bool caseInsensitive,
                      TVDBKnownText* known = nullptr, TVDBKnownText* otherKnown = nullptr) const;

  // ---- Arithmetic in place; this value is the left operand ----------------------------------------------
  void Negate();
  void Add(const TVDBVariant& other);
  void Multiply(const TVDBVariant& other);
  void Divide(const TVDBVariant& other);

  // ---- Stream form ------------------------------------------------------------------------------------
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);

private:
  template <typename T>
  T GetFixed(uint8_t resultType) const {
    T v;
    GetValue(&v, resultType);
    return v;
  }
  // A result that is not text, as bytes.
  void ReadFixedValue(void* address, uint8_t resultType, TVDBRangeRule rule = TVDBRangeRule::Refuse) const;
  static constexpr int32_t InlineCapacity = 24;
  bool OwnsManagerBlock() const { return FData && !FBorrowed && FData != FInline; }
  void FreeBlock();
  // Replaces the data by a copy of `size` bytes (which may lie in the current data), reusing what the value
  // owns when it fits: the inline bytes for any small value, a block only for a value of its own size.
  void StoreCopy(const void* bytes, int32_t size);
  void TakeBlock(void* block, int32_t size, uint8_t dataType);
  uint8_t CompareOtherWholeNumbers(const TVDBVariant& other) const; // CompareWholeNumbers past INTEGER
  int64_t ReadIntegerAs(uint8_t type) const;   // the value read in the type, wrapped to its width, widened
  long double ReadFloatAs(uint8_t type) const; // the same for floats and CURRENCY
  void StoreInteger(int64_t v, uint8_t type);  // through the type's setter, cut to its width
  void StoreFloat(long double v, uint8_t type);
  template <typename FInt, typename FChecked, typename FFloat>
  bool Combine(uint8_t type, const TVDBVariant& other, FInt intOp, FChecked checkedOp, FFloat floatOp);

  uint8_t FDataType = 0;     // base data type; 0 = none yet
  int32_t FSize = 0;         // bytes in FData
  uint8_t* FData = nullptr;  // FInline, a block of MemoryManager(), or a borrowed block; nil = no value
  bool FBorrowed = false;    // FData belongs to someone else
  uint8_t FNull = 255;       // 255 null, 0 present
  alignas(8) uint8_t FInline[InlineCapacity]; // a small owned value (note 6)
};

} // namespace qzr
