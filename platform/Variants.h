// The platform's variant: a value tagged with the platform's variant type number, as the dataset
// components and the engine exchange field values and key values. Only what the engine reads and makes
// is modelled: the scalar types, the two string types, by-reference variants and Null / Empty.
#pragma once

#include "platform/DateUtils.h"
#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

// The platform's variant type numbers.
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varStrArg = 0x0048,
  varString = 0x0100,  // 8-bit text
  varAny = 0x0101,
  varUString = 0x0102, // the platform's UTF-16 string
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
  varByRef = 0x4000,
};

class TVariant {
public:
  TVariant() = default; // Empty

  static TVariant Null();
  static TVariant FromSmallInt(int16_t v) { return Int(varSmallint, v); }
  static TVariant FromInteger(int32_t v) { return Int(varInteger, v); }
  static TVariant FromShortInt(int8_t v) { return Int(varShortInt, v); }
  static TVariant FromByte(uint8_t v) { return Int(varByte, v); }
  static TVariant FromWord(uint16_t v) { return Int(varWord, v); }
  static TVariant FromLongWord(uint32_t v) { return Int(varLongWord, v); }
  static TVariant FromInt64(int64_t v) { return Int(varInt64, v); }
  static TVariant FromSingle(float v) { return Float(varSingle, v); }
  static TVariant FromDouble(double v) { return Float(varDouble, v); }
  static TVariant FromCurrency(int64_t tenThousandths) { return Int(varCurrency, tenThousandths); }
  static TVariant FromDate(TDateTime v) { return Float(varDate, v); }
  static TVariant FromBoolean(bool v) { return Int(varBoolean, v ? -1 : 0); }
  static TVariant FromOleStr(UnicodeString v) { return Text(varOleStr, std::move(v)); }
  static TVariant FromUString(UnicodeString v) { return Text(varUString, std::move(v)); }
  static TVariant FromString(AnsiString v);
  // A variant of any type number with no value, for types the engine does not know (varDispatch ...).
  static TVariant OfType(uint16_t varType);
  // A reference to another variant, which must outlive it.
  static TVariant ByRef(const TVariant& target);
  // A variant array of the values (varArray | varVariant), as Locate keys and Lookup results use.
  static TVariant Array(std::vector<TVariant> elements);

  uint16_t VarType() const { return FVarType; }
  bool IsNull() const { return FVarType == varNull; }
  bool IsEmpty() const { return FVarType == varEmpty; }
  const TVariant& Deref() const; // the target of a by-reference variant, else itself

  int64_t AsInt() const { return FInt; }                  // integers, Boolean (-1 / 0), currency count
  double AsFloat() const { return FFloat; }               // single, double, date
  const UnicodeString& AsWide() const { return FWide; }   // OLE and UTF-16 strings
  const AnsiString& AsAnsi() const { return FAnsi; }      // 8-bit strings
  bool AsBoolean() const { return FInt != 0; }
  bool IsArray() const { return (FVarType & varArray) != 0; }
  // The elements of an array (empty for any other variant).
  const std::vector<TVariant>& Elements() const;

private:
  static TVariant Int(uint16_t t, int64_t v);
  static TVariant Float(uint16_t t, double v);
  static TVariant Text(uint16_t t, UnicodeString v);

  uint16_t FVarType = varEmpty;
  int64_t FInt = 0;
  double FFloat = 0;
  UnicodeString FWide;
  AnsiString FAnsi;
  const TVariant* FRef = nullptr; // target of a by-reference variant; not owned
  std::shared_ptr<const std::vector<TVariant>> FElements; // of an array; shared by copies, never changed
};

} // namespace qzr
