// Record-buffer field access; see VDBBaseEngineFields.h.
#include "engine/storage/data/VDBBaseEngineFields.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"

#include <cstring>

namespace qzr {

namespace {

// Copies one field between its place at BufferOffset in the record and the caller's buffer, the
// path chosen by the null bit and the field's advanced type. The writer settles null and range
// before it changes the record, so a refused value leaves it as it was. The type switches of
// reader and writer mirror each other: a type whose width changes in one must change back in the
// other.
void CheckFieldNumber(int32_t fieldNo, const TVDBFieldDefs& fields, int32_t code) {
  if (fieldNo < 0 || fieldNo >= fields.GetCount())
    throw EVDBException::CreateNativeFmt(code, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                                         {fieldNo, fields.GetCount()});
}

[[noreturn]] void RaiseNil(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

[[noreturn]] void RaiseNarrowing(uint8_t from, uint8_t to) {
  throw EVDBException::CreateNativeFmt(30051, u"Cannot cast from '%s' to '%s'", {BaseTypeName(from), BaseTypeName(to)});
}

} // namespace

bool GetRecordFieldData(int32_t fieldNo, const TVDBFieldDefs& fields, void* valueBuffer,
                        const uint8_t* recordBuffer) {
  CheckFieldNumber(fieldNo, fields, 10000);
  if (!recordBuffer) RaiseNil(10003);
  // A set bit means null, and the value buffer is then left untouched: the caller must go by the
  // result.
  if (TestBit(fieldNo, recordBuffer)) return false;
  if (!valueBuffer) return true;
  const TVDBFieldDef& f = fields.GetDef(fieldNo);
  if (IsBlobAdvancedType(f.AdvancedDataType)) return true;
  try {
    const uint8_t* data = recordBuffer + f.BufferOffset;
    auto* out = static_cast<uint8_t*>(valueBuffer);
    switch (f.AdvancedDataType) {
    case aftShortInt: {
      // The cast keeps the sign: stored FF becomes -1, where the bare byte would give 255.
      int16_t v = int8_t(data[0]);
      std::memcpy(out, &v, 2);
      break;
    }
    case aftCardinal:
      std::memcpy(out, data, 4);
      // Clearing the upper half keeps the value unsigned: stored FFFFFFFF reads as 4294967295.
      std::memset(out + 4, 0, 4);
      break;
    case aftSingle: {
      float s;
      std::memcpy(&s, data, 4);
      double d = s;
      std::memcpy(out, &d, 8);
      break;
    }
    case aftExtended: {
      double d = static_cast<double>(ReadExtendedValue(data));
      std::memcpy(out, &d, 8);
      break;
    }
    default:
      std::memcpy(out, data, size_t(f.DataSize));
    }
  } catch (const std::exception&) {
    throw EVDBException::CreateNativeFmt(
        10002, u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
        {fieldNo, f.BufferOffset, f.DataSize});
  }
  return true;
}

void SetRecordFieldData(int32_t fieldNo, const TVDBFieldDefs& fields, const void* valueBuffer,
                        uint8_t* recordBuffer) {
  CheckFieldNumber(fieldNo, fields, 10004);
  if (!recordBuffer) RaiseNil(10003);
  const TVDBFieldDef& f = fields.GetDef(fieldNo);
  const auto* in = static_cast<const uint8_t*>(valueBuffer);
  bool isNull = in == nullptr;
  if (!isNull) {
    // Only the first character decides. Wide text needs both bytes zero, since U+0100 is stored as
    // 00 01 and its first byte alone would look like an end.
    switch (f.AdvancedDataType) {
    case aftChar:
    case aftString:
    case aftGuid: isNull = in[0] == 0; break;
    case aftWideChar:
    case aftWideString: isNull = in[0] == 0 && in[1] == 0; break;
    }
  }
  if (isNull) {
    // The old value bytes stay in the record; only the bit tells that they no longer count.
    SetBit(true, fieldNo, recordBuffer);
    return;
  }
  // The narrowing forms take a value only when it is held as it is: the record never keeps another number
  // in its place.
  int16_t small;
  int64_t large;
  double d;
  switch (f.AdvancedDataType) {
  case aftShortInt:
    std::memcpy(&small, in, 2);
    if (!NumberFitsType(small, bftShortInt)) RaiseNarrowing(bftSmallInt, bftShortInt);
    break;
  case aftCardinal:
    std::memcpy(&large, in, 8);
    if (!NumberFitsType(static_cast<long double>(large), bftCardinal)) RaiseNarrowing(bftLargeInt, bftCardinal);
    break;
  case aftSingle:
    std::memcpy(&d, in, 8);
    if (!NumberFitsType(d, bftSingle)) RaiseNarrowing(bftDouble, bftSingle);
    break;
  }
  SetBit(false, fieldNo, recordBuffer);
  uint8_t* data = recordBuffer + f.BufferOffset;
  switch (f.AdvancedDataType) {
  // The low byte comes first and is enough after the range check: -5 arrives as FB FF, and FB is
  // kept.
  case aftShortInt: data[0] = in[0]; break;
  case aftCardinal: std::memcpy(data, in, 4); break;
  case aftSingle: {
    // Uses the d that the range check above loaded.
    float s = static_cast<float>(d);
    std::memcpy(data, &s, 4);
    break;
  }
  case aftExtended: {
    std::memcpy(&d, in, 8);
    WriteExtendedValue(d, data);
    break;
  }
  default: std::memcpy(data, in, size_t(f.DataSize));
  }
}

bool BuffersEqual(const void* a, const void* b, int32_t length) {
  if (!a) RaiseNil(10122);
  if (!b) RaiseNil(10123);
  // The length is tested before the cast, which would turn -1 into a huge count.
  return length <= 0 || std::memcmp(a, b, size_t(length)) == 0;
}

} // namespace qzr
