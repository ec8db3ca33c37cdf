// The MEMORY database engine: the process's one database "MEMORY", whose tables live only in engine memory.
// A table keeps its records in a TVDBMemoryRecordManager (one growing block, addressed by slot), its BLOB
// values in a TVDBMemoryBlobBlocks registry that the records name by handle, and its index pages in a
// TVDBMemoryPageManager of its own. Nothing is written to disk; the data goes with the process.
//
// Notes on the design:
//  1. BLOB blocks are owned by the stored records (counted) and released by buffers (see VDBMemEngineBlobs.h).
//     The table layer keeps the count in step with the records: insert adds a reference for each BLOB the
//     new record names, update adds those of the new record before it drops those of the old one (so a
//     value kept across the update survives), delete drops those of the stored record only after the record
//     manager has removed it. A block is therefore never freed while a stored record names it, and a
//     refused or failed operation frees nothing.
//  2. A record buffer that names a block the registry does not know (freed meanwhile, or never made) is
//     refused with 10112 before anything is stored, so a stored record only ever names live blocks.
//  3. Index entries are removed and replaced by the values stored, not by what the caller's buffer holds:
//     a caller that edited its buffer and then deletes or posts still finds the entries the record has.
//  4. Insert, update and delete first make sure the record manager will accept the change, and undo the
//     record when the indexes refuse it, so a record and its index entries never part.
//  5. Record index numbers (bits of a physical-order record bitmap) are slots: the limit is the highest live
//     slot + 1, and a full bitmap holds only live slots.
//  6. A stream's value gets its new block before the buffer lets go of the old one, and a cancelled edit
//     frees only the blocks that no stored record names (the values the edit wrote): the stored values
//     stay whatever the edit did to its buffer.
#pragma once

#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBMemEngineBlobs.h"
#include "engine/storage/data/VDBMemEngineRecords.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"

#include <cstdint>
#include <memory>

namespace qzr {

class TVDBMemoryDatabaseData;

inline constexpr int32_t VDB_MEMORY_TABLE_GROW_STEP = 1000;

class TVDBMemoryTableData : public TVDBTableData {
public:
  TVDBMemoryTableData(TVDBMemoryDatabaseData& database, int32_t growStep, const UnicodeString& tableName = {});
  // Empties the table, drops its indexes and frees the page store; never raises.
  ~TVDBMemoryTableData() override;

  void CreateRecordManager() override;
  void SetConstraintDefs(TVDBConstraintDefs& defs) override; // 30040 for a kind the table cannot check
  // 10025 without fields (allowed in design mode). A table data created before is emptied and loses its
  // indexes first.
  void CreateTable(TVDBCursor* cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                   TVDBConstraintDefs& constraints) override;
  // 20017 when not forced and cursors have the table open; then the object frees itself unless it was
  // forced while cursors still have it open. The caller must not use it afterwards when it was freed.
  void DeleteTable(TVDBCursor* cursor, bool force) override;
  void EmptyTable(TVDBCursor* cursor) override;
  void OpenTable(TVDBCursor& cursor) override;
  void AddIndex(TVDBIndexDef& def, TVDBCursor& cursor) override;
  void DeleteIndex(int32_t indexID, TVDBCursor* cursor) override;
  int64_t GetRecordIndexLimit(int32_t session) override;
  int64_t RecordIDToIndex(const TVDBRecordID& id) override;
  TVDBRecordID IndexToRecordID(int64_t n) override;
  // Lets the buffer go of the field's block (freed only when no stored record names it); the field becomes
  // null. A handle whose block went already is only forgotten.
  void FreeBlobData(uint8_t* buffer, int32_t fieldNo) override;
  // The buffer lets go of the blocks that only buffers name (the values an abandoned edit wrote); the
  // values a stored record names stay.
  void DiscardBlobCache(uint8_t* buffer) override;
  // 10420 for a field without block size; 10112 for a buffer naming no live block.
  std::unique_ptr<TVDBLocalBLOBStream> OpenBlob(TVDBCursor& cursor, bool truncate, uint8_t mode,
                                                int32_t fieldNo) override;
  // The new block is made before the buffer lets go of the old one, so a failed read (10117) leaves the
  // field as it was.
  void CloseBlob(TVDBCursor& cursor, int32_t fieldNo, TVDBLocalBLOBStream& stream) override;
  void GetBlobData(TVDBCursor& cursor, int32_t fieldNo, TVDBMemBlock& image, TVDBBlobInfo& info,
                   uint8_t* buffer) override; // 10511
  void SetBlobData(TVDBCursor& cursor, int32_t fieldNo, const uint8_t* image, const TVDBBlobInfo& info,
                   uint8_t* buffer) override;
  bool InsertRecord(TVDBCursor& cursor) override;
  bool DeleteRecord(TVDBCursor& cursor) override;
  bool UpdateRecord(TVDBCursor& cursor) override;
  void SetPhysicalRecNo(TVDBCursor& cursor, int64_t recNo) override;
  int64_t GetPhysicalRecNo(TVDBCursor& cursor) override;
  int64_t GetPhysicalRecordCount(TVDBCursor& cursor) override;
  int64_t GetLastAutoinc(TVDBBaseSession* session, int32_t fieldNo) override;

  int32_t GrowStep() const { return FGrowStep; }
  TVDBMemoryRecordManager* MemoryRecords() const { return static_cast<TVDBMemoryRecordManager*>(RecordManager.get()); }
  TVDBMemoryPageManager& Pages() { return *FPages; }

  // The table's BLOB blocks; record buffers name them by handle.
  TVDBMemoryBlobBlocks Blobs;

private:
  bool HasBlobFields() const;
  // The definition of a BLOB field of the table; nilCode for any other number.
  const TVDBFieldDef& BlobField(int32_t fieldNo, int32_t nilCode) const;
  // The field of buffer names the block (made by the caller, not stored yet) instead of its old value.
  void ReplaceBlobHandle(uint8_t* buffer, int32_t fieldNo, uint32_t handle);
  // Handles of the non-null BLOB fields of a record in buffer layout.
  std::vector<uint32_t> BlobHandles(const uint8_t* buffer) const;
  void CheckBlobHandles(const uint8_t* buffer) const; // note 2
  void AddStoredReferences(const std::vector<uint32_t>& handles);
  void RemoveStoredReferences(const std::vector<uint32_t>& handles);
  // The stored record of id into buffer (at least the record size); false when the slot holds none.
  bool ReadStored(int32_t session, const TVDBRecordID& id, uint8_t* buffer);
  // Keeps a physical-order filtered set in step with the record just stored.
  void KeepRecordBitmap(TVDBCursor& cursor);
  size_t ScratchSize(const TVDBCursor& cursor) const;

  int32_t FGrowStep;
  std::unique_ptr<TVDBMemoryPageManager> FPages;
};

class TVDBMemoryDatabaseData : public TVDBDatabaseData {
public:
  TVDBMemoryDatabaseData(); // named "MEMORY"; the caller puts it into DatabaseDataList
  // Drops every table (their data goes with them).
  ~TVDBMemoryDatabaseData() override;

  void ConnectSession(TVDBBaseSession& session) override;
  TVDBTableData& CreateTableData(const UnicodeString& tableName) override;
  int32_t GetNextObjectID() override;

  // The table data a cursor opens: the existing one, or in design mode a new table made from the
  // definitions; 10028 for a missing table outside design mode.
  TVDBTableData& OpenTableData(TVDBCursor& cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                               TVDBConstraintDefs& constraints);

private:
  int32_t FObjectID = 0;
};

} // namespace qzr
