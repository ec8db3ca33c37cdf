// Index keys and key paths; see VDBBTreeKeys.h.
#include "engine/storage/data/VDBBTreeKeys.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <cstring>

namespace qzr {

namespace {

std::span<const uint8_t> Span(const uint8_t* p, size_t n) { return {p, n}; }

// The record buffer opens with one null bit per field, lowest bit first: field 10 is bit 2 of byte
// 1. A set bit means null.
bool IsNullIn(const uint8_t* recordBuffer, int32_t fieldNo) {
  return (recordBuffer[fieldNo / 8] >> (fieldNo % 8)) & 1;
}

} // namespace

void PutRecordRef(uint8_t* dest, const TVDBRecordID& id) {
  std::span<uint8_t> b{dest, 6};
  PutI32(b, 0, id.PageNo);
  PutU16(b, 4, id.SlotNo);
}

TVDBRecordID GetRecordRef(const uint8_t* src) {
  return {GetI32(Span(src, 6), 0), GetU16(Span(src, 6), 4)};
}

int CompareRefs(const uint8_t* ref1, const uint8_t* ref2, int32_t size) {
  if (size == VDB_RECORD_REF_SIZE) {
    TVDBRecordID a = GetRecordRef(ref1), b = GetRecordRef(ref2);
    if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
    if (a.SlotNo != b.SlotNo) return a.SlotNo < b.SlotNo ? -1 : 1;
    return 0;
  }
  // A ref of another size has no known inner structure here, so its bytes decide from the first
  // on, unlike the 6-byte form, which is decoded so that a negative page number sorts before a
  // positive one.
  for (int32_t i = 0; i < size; ++i)
    if (ref1[i] != ref2[i]) return ref1[i] < ref2[i] ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// TVDBBTreeKeyRef

void TVDBBTreeKeyRef::SetPartCount(int32_t n) { Parts.assign(size_t(n), TVDBKeyPart{}); }

// The caller owns the block and gives it back through FreeKey. Its size is the KeySize of this
// moment, so the layout must be built first.
uint8_t* TVDBBTreeKeyRef::AllocKey() const { return static_cast<uint8_t*>(MemoryManager().AllocMem(KeySize)); }

uint8_t* TVDBBTreeKeyRef::AllocFullKey() const {
  return static_cast<uint8_t*>(MemoryManager().AllocMem(FullKeySize));
}

// Clears the caller's pointer as well, so a second call on the same variable does nothing.
void TVDBBTreeKeyRef::FreeKey(uint8_t*& key) {
  if (key) MemoryManager().TryFreeMem(key);
  key = nullptr;
}

// Sizes 1 to 64 use the array inside the object; 0 or anything larger goes to the memory manager.
// The destructor tells the two apart by comparing FData with the array's address, so FData must
// not be redirected, and a copied object would point into its source, which is why copying is
// deleted.
TVDBKeyBuffer::TVDBKeyBuffer(int32_t size)
    : FData(size > 0 && size <= kInlineSize ? FInline.data()
                                            : static_cast<uint8_t*>(MemoryManager().AllocMem(size))) {}

// ---------------------------------------------------------------------------------------------------
// TVDBRecordKeyRef

void TVDBRecordKeyRef::SetPartCount(int32_t n) {
  // CompareLengths runs parallel to Parts, and -1 stands for no limit. Resizing both together
  // keeps an index into one valid for the other.
  TVDBBTreeKeyRef::SetPartCount(n);
  CompareLengths.assign(size_t(n), -1);
}

// Keeps the table pointer besides building the layout, because BuildFullKeyOfRecord later reads
// records through it. The source must therefore outlive its use by this key reference.
void TVDBRecordKeyRef::BuildFromIndexDef(const TVDBIndexDef& def, TVDBKeyRecordSource* tableData) {
  TableData = tableData;
  if (!TableData) throw EVDBException::CreateNative(20044, u"Pointer is nil");
  const TVDBFieldDefs* fields = TableData->GetFieldDefs();
  if (!fields) throw EVDBException::CreateNative(20045, u"Pointer is nil");
  BuildFromFields(def, *fields);
}

// Lays the parts out one after another, each offset being the sum of the sizes before it. A 4-byte
// integer followed by a text of 41 bytes indexed to 20 gives stored parts of 5 and 23 bytes, so
// KeySize is 28, and full parts of 5 and 42 bytes, so FullKeySize is 47. An exception leaves the
// layout half built, so it must be built again before use.
void TVDBRecordKeyRef::BuildFromFields(const TVDBIndexDef& def, const TVDBFieldDefs& fields) {
  SetPartCount(def.GetColumnCount());
  CompareColumnCount = GetPartCount();
  KeySize = FullKeySize = 0;
  for (int32_t i = 0; i < def.GetColumnCount(); ++i) {
    const TVDBIndexColumn& column = def.GetIndexColumn(i);
    TVDBKeyPart& part = Parts[size_t(i)];
    part.KeyOffset = KeySize;
    part.FullKeyOffset = FullKeySize;
    int32_t fieldNo = fields.IndexOfName(column.Name);
    if (fieldNo < 0) throw EVDBException::CreateNativeFmt(20043, u"Cannot find index field '%s'", {column.Name});
    const TVDBFieldDef& field = fields.GetDef(fieldNo);
    if (IsBlobType(field.BaseDataType))
      throw EVDBException::CreateNativeFmt(
          20295,
          u"Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use "
          u"CAST(blob_field, string) function to convert BLOB field to a string expression before indexing.",
          {column.Name});
    part.BufferOffset = field.BufferOffset;
    part.FieldNo = fieldNo;
    const int32_t limit = column.MaxIndexedSize;
    if (limit < field.DataSize) {
      // Only texts and byte strings can be kept as a prefix; a shorter part for a number or a date would
      // cut its value, which only a damaged definition asks for.
      const bool cuttable = IsStringType(field.BaseDataType) || field.BaseDataType == bftBytes ||
                            field.BaseDataType == bftVarBytes;
      // A negative limit is refused even for texts, since it would give a part with no room for
      // its flag and terminator.
      if (!cuttable || limit < 0)
        throw EVDBException::CreateNativeFmt(
            20036, u"Index column '%s' keeps %d bytes of a field of %d bytes. Possible data corruption",
            {column.Name, limit, field.DataSize});
      part.TruncationBytes = 2;
      // The 3 extra bytes are the null flag in front and the two zero bytes behind the prefix,
      // enough to end a narrow or a wide text.
      part.KeyPartSize = CheckedAdd<int32_t>(limit, 3);
    } else {
      part.TruncationBytes = 0;
      part.KeyPartSize = CheckedAdd<int32_t>(field.DataSize, 1);
    }
    part.FullPartSize = CheckedAdd<int32_t>(field.DataSize, 1);
    part.DataType = field.BaseDataType;
    part.Descending = column.Descending != 0;
    part.CaseInsensitive = column.CaseInsensitive != 0;
    // The sums are checked because later copies and allocations rely on these sizes; a wrapped
    // total would make key buffers too small.
    KeySize = CheckedAdd(KeySize, part.KeyPartSize);
    FullKeySize = CheckedAdd(FullKeySize, part.FullPartSize);
  }
}

// Remembers the record buffer as well as filling the key. CompareKeys goes back to it when key 1
// has no ref and its cut prefix does not settle the order, so the buffer must stay valid and
// unchanged until those comparisons are done.
void TVDBRecordKeyRef::BuildKey(const uint8_t* recordBuffer, uint8_t* key) {
  RecordBuffer = recordBuffer;
  for (const TVDBKeyPart& part : Parts) {
    uint8_t* p = key + part.KeyOffset;
    // A reused key buffer must not keep an earlier value behind a null flag or a cut text.
    std::memset(p, 0, size_t(part.KeyPartSize));
    if (IsNullIn(recordBuffer, part.FieldNo)) {
      p[0] = 1;
    } else {
      // Takes away the flag and the terminator: a part of 23 bytes with 2 truncation bytes copies
      // 20, an uncut part of 5 copies 4. The zero bytes behind a prefix come from the memset
      // above.
      std::memcpy(p + 1, recordBuffer + part.BufferOffset, size_t(part.KeyPartSize - part.TruncationBytes - 1));
    }
  }
}

// Unlike BuildKey it leaves RecordBuffer alone, so expanding a stored record during a comparison
// does not disturb the search key's source.
void TVDBRecordKeyRef::BuildFullKey(const uint8_t* recordBuffer, uint8_t* key) const {
  for (const TVDBKeyPart& part : Parts) {
    uint8_t* p = key + part.FullKeyOffset;
    std::memset(p, 0, size_t(part.FullPartSize));
    if (IsNullIn(recordBuffer, part.FieldNo))
      p[0] = 1;
    else
      std::memcpy(p + 1, recordBuffer + part.BufferOffset, size_t(part.FullPartSize - 1));
  }
}

// Reads the record into a temporary buffer that is gone on return; the key holds its own copy of
// the values. A missing table and a failed read raise the same error.
void TVDBRecordKeyRef::BuildFullKeyOfRecord(const TVDBRecordID& id, uint8_t* key, int32_t session) {
  if (!TableData) throw EVDBException::CreateNative(20170, u"Cannot retrieve record for index");
  TVDBMemBlock buffer(TableData->GetRecordBufferSize(), true);
  if (!TableData->ReadRecord(session, id, buffer.Data()))
    throw EVDBException::CreateNative(20170, u"Cannot retrieve record for index");
  BuildFullKey(buffer.Data(), key);
}

// For a partial search, limits each text column to the length of the searched value, so "abc" sets
// 3 and longer texts starting with it can match. Null and non-text columns keep -1. The lengths
// stay in force for later comparisons until they are set again or reset.
void TVDBRecordKeyRef::SetCompareLengths(const uint8_t* recordBuffer, bool partial) {
  CompareLengths.assign(Parts.size(), -1);
  if (!partial) return;
  for (size_t i = 0; i < Parts.size(); ++i) {
    const TVDBKeyPart& part = Parts[i];
    if (IsNullIn(recordBuffer, part.FieldNo) || !IsStringType(part.DataType)) continue;
    const uint8_t* v = recordBuffer + part.BufferOffset;
    const int32_t bytes = part.FullPartSize - 1;
    int32_t n = 0;
    // Wide texts are counted in 2-byte units and end at a unit with both bytes zero; a single zero
    // byte is normal inside one. Both loops also stop at the field's end, so a text without a
    // terminator is counted in full.
    if (IsWideStringType(part.DataType)) {
      while ((n + 1) * 2 <= bytes && (v[n * 2] | v[n * 2 + 1]) != 0) ++n;
    } else {
      while (n < bytes && v[n] != 0) ++n;
    }
    CompareLengths[i] = n;
  }
}

void TVDBRecordKeyRef::ResetCompareLengths() { CompareLengths.assign(Parts.size(), -1); }

int TVDBRecordKeyRef::ComparePart(const TVDBKeyPart& part, int32_t i, const uint8_t* v1, bool null1,
                                  const uint8_t* v2, bool null2, int32_t bytes) const {
  // Integers, the most common index columns, compare in place; everything else goes through the engine's
  // value comparison.
  if (!null1 && !null2) {
    switch (part.DataType) {
    case bftInteger: {
      int32_t a, b;
      // The null flag in front of each value leaves it at an unaligned address, so it is copied
      // out instead of read through a cast pointer.
      std::memcpy(&a, v1, 4);
      std::memcpy(&b, v2, 4);
      // Compared rather than subtracted, as a difference of two distant integers would overflow.
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    case bftLargeInt: {
      int64_t a, b;
      std::memcpy(&a, v1, 8);
      std::memcpy(&b, v2, 8);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    default: break;
    }
  }
  // Each side is bounded by its bytes in the key; a compare length limits texts to a prefix.
  const int32_t length = size_t(i) < CompareLengths.size() ? CompareLengths[size_t(i)] : -1;
  return CompareKeyValues(v1, v2, part.DataType, VDB_DEFAULT_LOCALE, part.CaseInsensitive, length, null2, null1,
                          part.DataType, bytes, bytes);
}

// Compares column by column until one differs. Stored keys may hold cut values, so equal parts can
// be undecided: with resolve false that returns 0 at once, without looking at later columns; with
// resolve true the full values are fetched through the refs. A null ref1 means that key 1 was made
// by the last BuildKey.
int TVDBRecordKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2, bool resolve, int32_t session,
                                  const uint8_t* ref1, const uint8_t* ref2) {
  // CompareColumnCount can be set below the part count to compare by the leading columns; the
  // smaller of the two keeps the loop inside Parts.
  const int32_t columns = std::min<int32_t>(CompareColumnCount, GetPartCount());
  for (int32_t i = 0; i < columns; ++i) {
    const TVDBKeyPart& part = Parts[size_t(i)];
    const uint8_t* p1 = key1 + part.KeyOffset;
    const uint8_t* p2 = key2 + part.KeyOffset;
    const bool null1 = p1[0] == 1, null2 = p2[0] == 1;
    const int32_t bytes = part.KeyPartSize - 1;
    int c;
    if (part.DataType == bftInteger && !null1 && !null2) {
      // The common integer column without the call: a descent compares it on every page.
      int32_t a, b;
      std::memcpy(&a, p1 + 1, 4);
      std::memcpy(&b, p2 + 1, 4);
      c = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      c = ComparePart(part, i, p1 + 1, null1, p2 + 1, null2, bytes);
    }
    if (c == 0 && part.TruncationBytes != 0 && !null1) {
      // Probe whether key 1's value fills the whole prefix: with a non-zero byte after the prefix a value
      // that ended inside it still compares equal, and then the two values are equal, not merely alike.
      // The probe works on a copy, never on a page.
      std::vector<uint8_t> probe(p1 + 1, p1 + 1 + bytes);
      // With a part of 23 bytes, bytes is 22 and the probe changes index 20, the first byte after
      // the 20-byte prefix. A value of 3 characters has its terminator at index 3, so the change
      // goes unnoticed; a value filling all 20 now appears longer and compares unequal.
      probe[size_t(bytes - part.TruncationBytes)] = 1;
      if (ComparePart(part, i, probe.data(), null1, p2 + 1, null2, bytes) != 0) {
        // Equal prefixes of longer values: without the records the keys cannot be told apart.
        if (!resolve) return 0;
        // Without ref2 the undecided part counts as equal and the later columns decide.
        if (ref2) {
          TVDBKeyBuffer full1(FullKeySize), full2(FullKeySize);
          if (ref1)
            BuildFullKeyOfRecord(GetRecordRef(ref1), full1.Data(), session);
          else if (RecordBuffer)
            BuildFullKey(RecordBuffer, full1.Data());
          else
            throw EVDBException::CreateNative(20170, u"Cannot retrieve record for index");
          BuildFullKeyOfRecord(GetRecordRef(ref2), full2.Data(), session);
          // The full comparison starts again at the first column and applies the descending flags
          // itself, so its result is final and must not be negated here.
          return CompareFullKeys(full1.Data(), full2.Data());
        }
      }
      continue;
    }
    // Reversed only after the nulls have been compared too, so a descending column also turns
    // round where nulls sort.
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// Needs no probe, as full parts hold whole values. The compare lengths still apply through
// ComparePart, so a partial search stays partial after its keys are resolved.
int TVDBRecordKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
  const int32_t columns = std::min<int32_t>(CompareColumnCount, GetPartCount());
  for (int32_t i = 0; i < columns; ++i) {
    const TVDBKeyPart& part = Parts[size_t(i)];
    const uint8_t* p1 = key1 + part.FullKeyOffset;
    const uint8_t* p2 = key2 + part.FullKeyOffset;
    int c = ComparePart(part, i, p1 + 1, p1[0] == 1, p2 + 1, p2[0] == 1, part.FullPartSize - 1);
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// TVDBPageKeyRef

TVDBPageKeyRef::TVDBPageKeyRef() {
  // Must come first, as it creates the part filled in below. The key is the bare page number
  // without a null flag, so both sizes are equal and HasTruncatedParts is false.
  SetPartCount(1);
  TVDBKeyPart& part = Parts[0];
  part.KeyPartSize = VDB_PAGE_KEY_SIZE;
  part.FullPartSize = VDB_PAGE_KEY_SIZE;
  part.DataType = bftInteger;
  KeySize = FullKeySize = VDB_PAGE_KEY_SIZE;
  RefSize = VDB_PAGE_REF_SIZE;
  CompareColumnCount = 1;
}

// A page key is stored whole, so there is nothing to resolve and the session and refs are not
// used.
int TVDBPageKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2, bool, int32_t, const uint8_t*,
                                const uint8_t*) {
  return CompareFullKeys(key1, key2);
}

int TVDBPageKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
  int32_t a = GetI32(Span(key1, 4), 0), b = GetI32(Span(key2, 4), 0);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------
// TVDBKeyPath

void TVDBKeyPath::Push(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  // After Clear and a run of pushes, Current equals Count and names the next free level.
  // CurrentPageNo therefore reads the last pushed level only after an Up.
  if (Current < 0 || Current >= VDB_MAX_KEY_PATH_LEVELS)
    throw EVDBException::CreateNativeFmt(
        20035, u"Index is deeper than %d levels at page %d. Possible data corruption", {VDB_MAX_KEY_PATH_LEVELS, pageNo});
  Levels[size_t(Current)] = {pageNo, entryNo, entryCount};
  ++Current;
  ++Count;
}

// The level's data stays in the array; only the counters move, and neither drops below zero.
void TVDBKeyPath::Pop() {
  if (Count > 0) --Count;
  if (Current > 0) --Current;
}

bool TVDBKeyPath::ContainsPage(int32_t pageNo) const {
  // Stops at Count because popped levels keep their old page numbers.
  for (int32_t i = 0; i < Count; ++i)
    if (Levels[size_t(i)].PageNo == pageNo) return true;
  return false;
}

// Orders two positions in the same tree by the first level where their entries differ: entries 2,
// 5 come before 2, 7.
int TVDBKeyPath::Compare(const TVDBKeyPath& path1, const TVDBKeyPath& path2) {
  if (path1.Count != path2.Count) throw EVDBException::CreateNative(20051, u"Invalid index key path");
  for (int32_t i = 0; i < path1.Count; ++i) {
    const TVDBKeyPathLevel &a = path1.Levels[size_t(i)], &b = path2.Levels[size_t(i)];
    // While the entries above agree, both paths must stand on the same page. Below a differing
    // entry the pages may differ, and the return on the next line comes before those levels are
    // reached.
    if (a.PageNo != b.PageNo) throw EVDBException::CreateNative(20052, u"Invalid index key path");
    if (a.EntryNo != b.EntryNo) return a.EntryNo < b.EntryNo ? -1 : 1;
  }
  return 0;
}

// Estimates how far through the index the path stands, treating subtrees on a level as equally
// large. Entry 1 of 4 and then entry 3 of 10 give c = 3 + 1 * 10 = 13 and b = 40, so 0.325. An
// empty path gives 0, and so does one with an entry count of 0.
double TVDBKeyPath::GetPositionFraction() const {
  int64_t c = 0, b = 1;
  for (int32_t i = Count - 1; i >= 0; --i) {
    c = CheckedAdd<int64_t>(c, CheckedMul<int64_t>(Levels[size_t(i)].EntryNo, b));
    b = CheckedMul<int64_t>(b, Levels[size_t(i)].EntryCount);
  }
  return b == 0 ? 0.0 : double(c) / double(b);
}

// Reads the path as a number in base m + 1 with digit EntryNo + 1 per level. With m = 9, entries 1
// and 3 give digits 2 and 4, so 24. The added 1 keeps depth visible: entry 0 gives 1, entries 0, 0
// give 11. Distinct paths get distinct numbers while entries stay within 0 to m - 1.
int64_t TVDBKeyPath::ToNumber(int32_t m) const {
  // Every record bitmap test in index order numbers a path: exact integer powers, not a pow() per level.
  // A power at or past the limit is an overflow; a number that large names no bit anyway.
  constexpr int64_t kLimit = 9'200'000'000'000'000'000;
  const int64_t radix = int64_t(m) + 1;
  std::array<int64_t, VDB_MAX_KEY_PATH_LEVELS> powers{};
  int64_t power = 1;
  for (int32_t level = Count - 1; level >= 0; --level) {
    // Tested when a level is about to use the power, so a capped power raises here on the next
    // level up.
    if (power >= kLimit) RaiseIntOverflow();
    powers[size_t(level)] = power;
    // The division finds a product past the limit without computing it. Level 0 needs no further
    // power, so none is computed that could overflow unused.
    if (level > 0) power = radix > 0 && power > kLimit / radix ? kLimit : CheckedMul<int64_t>(power, radix);
  }
  int64_t sum = 0;
  for (int32_t level = 0; level < Count; ++level)
    sum = CheckedAdd<int64_t>(sum, CheckedMul<int64_t>(int64_t(Levels[size_t(level)].EntryNo) + 1, powers[size_t(level)]));
  return sum;
}

// Reverses ToNumber for numbers that fit 32 bits: 24 with m = 9 gives entries 1 and 3. The number
// 0 gives an empty path.
void TVDBKeyPath::FromNumber(int32_t number, int32_t m) {
  Clear();
  // With m at least 1 the base is at least 2, so the digit loop ends and a positive 32-bit number
  // has at most 31 digits, which fit the 32 levels.
  if (number < 0 || m < 1) throw EVDBException::CreateNative(20051, u"Invalid index key path");
  const int64_t radix = int64_t(m) + 1;
  int32_t digits = 0;
  for (int64_t n = number; n > 0; n /= radix) ++digits;
  Count = Current = digits;
  int64_t n = number;
  for (int32_t level = digits - 1; level >= 0; --level) {
    // The remainder yields the lowest digit first, so levels are filled from the deepest up. A
    // number does not carry pages or entry counts, hence page -1 and count 0: such a path serves
    // for its entry numbers, not for ContainsPage or GetPositionFraction.
    Levels[size_t(level)] = {-1, int32_t(n % radix) - 1, 0};
    n /= radix;
  }
}

} // namespace qzr
