// Index keys and key paths. A B-tree stores keys as fixed-size byte strings and orders them through a key
// reference, which knows the layout of the tree's keys, builds keys from record buffers and compares two
// keys column by column: TVDBRecordKeyRef for the record indexes of tables, TVDBPageKeyRef for the page
// indexes. A TVDBKeyPath records where a search ended, the page and entry taken on every level.
//
// Stored key layout (KeySize bytes), one part per index column at its KeyOffset:
//   u8 null flag (1 = null), then the field's bytes as in the record buffer (its data size); a truncated
//   column keeps only the first L bytes (L = the column's maximum indexed size) followed by 2 zero bytes.
// Full key layout (FullKeySize bytes): the same at FullKeyOffset, always with the whole value.
//
// Notes on the design:
//  1. Every comparison of a part is bounded by the part's bytes in the key, so an unterminated text (a
//     damaged page) or the resolve probe never reads past the key.
//  2. A key path holds at most 32 levels; a deeper descent can only come from damaged pages and raises.
//  3. The key reference reaches records only through TVDBKeyRecordSource, the part of the table data it
//     needs (field definitions, the record buffer size and reading one record by its ID).
#pragma once

#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/file/VDBDiskEngineLocks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace qzr {

inline constexpr int32_t VDB_MAX_KEY_PATH_LEVELS = 32;
inline constexpr int32_t VDB_RECORD_REF_SIZE = 6;
inline constexpr int32_t VDB_PAGE_REF_SIZE = 2;
inline constexpr uint32_t VDB_DEFAULT_LOCALE = 1024;

// The 6-byte stored form of a record ID: signed 32-bit page number, unsigned 16-bit slot.
void PutRecordRef(uint8_t* dest, const TVDBRecordID& id);
TVDBRecordID GetRecordRef(const uint8_t* src);

// Order of two refs: for size 6 the signed page numbers, then the unsigned slots; otherwise the bytes as
// unsigned values from the first. -1, 0 or 1.
int CompareRefs(const uint8_t* ref1, const uint8_t* ref2, int32_t size);

// What a record key reference needs of its table.
class TVDBKeyRecordSource {
public:
  virtual ~TVDBKeyRecordSource() = default;
  virtual const TVDBFieldDefs* GetFieldDefs() const = 0; // null when the table has none
  virtual int32_t GetRecordBufferSize() const = 0;
  // Reads the record into a buffer of GetRecordBufferSize() bytes; false when it cannot be read.
  virtual bool ReadRecord(int32_t session, const TVDBRecordID& id, uint8_t* buffer) = 0;
};

struct TVDBKeyPart {
  int32_t KeyOffset = 0;
  int32_t FullKeyOffset = 0;
  int32_t BufferOffset = 0;
  int32_t FieldNo = 0;
  int32_t KeyPartSize = 0;
  int32_t FullPartSize = 0;
  int32_t TruncationBytes = 0;
  uint8_t DataType = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TVDBBTreeKeyRef {
public:
  virtual ~TVDBBTreeKeyRef() = default;

  virtual void SetPartCount(int32_t n);
  virtual int CompareKeys(const uint8_t* key1, const uint8_t* key2, bool resolve, int32_t session,
                          const uint8_t* ref1, const uint8_t* ref2) = 0;
  virtual int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) = 0;

  int32_t GetPartCount() const { return int32_t(Parts.size()); }
  uint8_t* AllocKey() const;
  uint8_t* AllocFullKey() const;
  static void FreeKey(uint8_t*& key);
  bool HasTruncatedParts() const { return KeySize != FullKeySize; }

  int32_t KeySize = 0;
  int32_t FullKeySize = 0;
  uint16_t RefSize = 0;
  int32_t CompareColumnCount = 0;
  std::vector<TVDBKeyPart> Parts;
};

// A key block of the engine memory manager, freed on every way out.
class TVDBKeyBuffer {
public:
  explicit TVDBKeyBuffer(int32_t size);
  ~TVDBKeyBuffer() {
    if (FData != FInline.data()) TVDBBTreeKeyRef::FreeKey(FData);
  }
  TVDBKeyBuffer(const TVDBKeyBuffer&) = delete;
  TVDBKeyBuffer& operator=(const TVDBKeyBuffer&) = delete;
  uint8_t* Data() const { return FData; }

private:
  // Most keys are a few columns of fixed size; every insert, delete and search builds one, so those live
  // in the object instead of a block of the memory manager.
  static constexpr int32_t kInlineSize = 64;
  std::array<uint8_t, kInlineSize> FInline{};
  uint8_t* FData = nullptr;
};

class TVDBRecordKeyRef : public TVDBBTreeKeyRef {
public:
  explicit TVDBRecordKeyRef(TVDBKeyRecordSource* tableData = nullptr) : TableData(tableData) { RefSize = 6; }

  void SetPartCount(int32_t n) override;
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, bool resolve, int32_t session, const uint8_t* ref1,
                  const uint8_t* ref2) override;
  int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;

  // 20043 for an unknown column, 20044 / 20045 without field definitions, 20295 for a BLOB column, and
  // 20036 for a maximum indexed size below the width of a fixed-size column (a damaged definition).
  void BuildFromIndexDef(const TVDBIndexDef& def, TVDBKeyRecordSource* tableData);
  // The same over the given field definitions, without a table to read records through (to size a key
  // before anything is made for it).
  void BuildFromFields(const TVDBIndexDef& def, const TVDBFieldDefs& fields);
  void BuildKey(const uint8_t* recordBuffer, uint8_t* key);
  void BuildFullKey(const uint8_t* recordBuffer, uint8_t* key) const;
  void BuildFullKeyOfRecord(const TVDBRecordID& id, uint8_t* key, int32_t session);
  void SetCompareLengths(const uint8_t* recordBuffer, bool partial);
  void ResetCompareLengths();

  const uint8_t* RecordBuffer = nullptr;
  TVDBKeyRecordSource* TableData = nullptr;
  std::vector<int32_t> CompareLengths;

private:
  int ComparePart(const TVDBKeyPart& part, int32_t i, const uint8_t* v1, bool null1, const uint8_t* v2, bool null2,
                  int32_t bytes) const;
};

// The key of a page index: a page number.
inline constexpr int32_t VDB_PAGE_KEY_SIZE = 4;

class TVDBPageKeyRef : public TVDBBTreeKeyRef {
public:
  TVDBPageKeyRef();
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, bool resolve, int32_t session, const uint8_t* ref1,
                  const uint8_t* ref2) override;
  int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;
};

struct TVDBKeyPathLevel {
  int32_t PageNo = 0;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TVDBKeyPath {
public:
  void Clear() { Count = Current = 0; }
  // Copies the levels in use only (a navigation step copies a path twice; the unused levels are most of it).
  void Assign(const TVDBKeyPath& source) {
    const int32_t used = std::clamp(std::max(source.Count, source.Current + 1), 0, VDB_MAX_KEY_PATH_LEVELS);
    std::copy_n(source.Levels.begin(), used, Levels.begin());
    Count = source.Count;
    Current = source.Current;
  }
  void Push(int32_t pageNo, int32_t entryNo, int32_t entryCount); // 20035 beyond 32 levels
  void Pop();
  void Up() { --Current; }
  void Down() { ++Current; }
  int32_t CurrentPageNo() const { return Levels[size_t(Current)].PageNo; }
  bool ContainsPage(int32_t pageNo) const;
  static int Compare(const TVDBKeyPath& path1, const TVDBKeyPath& path2);
  double GetPositionFraction() const;
  int64_t ToNumber(int32_t m) const;
  void FromNumber(int32_t number, int32_t m);

  std::array<TVDBKeyPathLevel, VDB_MAX_KEY_PATH_LEVELS> Levels{};
  int32_t Count = 0;
  int32_t Current = 0;
};

// Where an index navigation last ended, reused while the index, the record and the caller's stamp match.
class TVDBIndexPositionCache {
public:
  TVDBKeyPath KeyPath;
  int32_t IndexID = -1;
  TVDBRecordID RecordID{0, 0};
  int32_t Stamp = -1;
};

} // namespace qzr
