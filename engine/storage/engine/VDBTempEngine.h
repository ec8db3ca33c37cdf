// The TEMP database engine: the process's one database "TEMP" of temporary tables (the SQL executor's
// intermediate and result tables, and the tables the access layer marks temporary). A TEMP table is
// append-only: records are inserted and read, never updated or deleted. Its records live in a
// TVDBTemporaryRecordManager and its index pages in a TVDBTemporaryPageManager of its own, both in engine
// memory up to a tenth of the free physical memory and beyond that in delete-on-close spill files; a table
// created by a cursor that disables temporary files stays in memory whatever its size. BLOB values are
// appended to one store per table (VDBTempEngineBlobs.h).
//
// Notes on the design:
//  1. Emptying a table gives it a new page manager and new, empty index trees with the same definitions
//     and object IDs, so that the spill files of records and pages are both closed (and with that gone)
//     and the memory the pages held is returned; a table with BLOB fields gets a new, empty BLOB store.
//  2. Temporary indexes of a TEMP table are kept on the table's own page manager.
//  3. DeleteTable frees the table data object itself (not forced, or no cursor left); the caller must not
//     use it afterwards.
//  4. The database object lives for the whole run: it is never freed when its last session leaves.
//  5. An insert through a filtered cursor asks the filter before the record is stored, so a filter that
//     raises leaves no record behind that the indexes do not hold.
#pragma once

#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBTableData.h"

#include <cstdint>
#include <memory>

namespace qzr {

class TVDBStream;
class TVDBTemporaryPageManager;
class TVDBTemporaryRecordManager;

inline constexpr int32_t VDB_TEMP_WRITE_BUFFER_RECORDS = 10;
inline constexpr int32_t VDB_TEMP_GROW_STEP = 1000;
inline constexpr int32_t VDB_TEMP_BLOB_STORE_ROOM = 1048576; // initial room of an in-memory BLOB store

class TVDBTemporaryDatabaseData;

class TVDBTemporaryTableData : public TVDBTableData {
public:
  TVDBTemporaryTableData(TVDBTemporaryDatabaseData& database, const UnicodeString& tableName,
                         int32_t writeBufferRecords = VDB_TEMP_WRITE_BUFFER_RECORDS,
                         int32_t growStep = VDB_TEMP_GROW_STEP);
  ~TVDBTemporaryTableData() override;

  void CreateRecordManager() override;
  void SetFieldDefs(TVDBFieldDefs& defs) override;
  void SetIndexDefs(TVDBIndexDefs& defs) override;
  void SetConstraintDefs(TVDBConstraintDefs& defs) override;
  // 10132 without fields.
  void CreateTable(TVDBCursor* cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                   TVDBConstraintDefs& constraints) override;
  void DeleteTable(TVDBCursor* cursor, bool force) override; // note 3
  void EmptyTable(TVDBCursor* cursor) override;              // note 1
  void RenameTable(const UnicodeString& newName, TVDBCursor* cursor) override;
  void OpenTable(TVDBCursor& cursor) override; // the name takes the letter case of the last opener
  void CloseTable(TVDBCursor& cursor) override;
  void AddIndex(TVDBIndexDef& def, TVDBCursor& cursor) override;
  void DeleteIndex(int32_t indexID, TVDBCursor* cursor) override;
  int64_t GetRecordIndexLimit(int32_t session) override;
  int64_t RecordIDToIndex(const TVDBRecordID& id) override;
  TVDBRecordID IndexToRecordID(int64_t n) override;
  // 10134 without a record manager, 10135 without a record buffer; a refused or failed insert answers False.
  bool InsertRecord(TVDBCursor& cursor) override;
  // A stream on the value of a BLOB field: 10140 without a BLOB store, 10141 and 10142 for an entry the
  // store does not hold whole.
  std::unique_ptr<TVDBLocalBLOBStream> OpenBlob(TVDBCursor& cursor, bool truncate, uint8_t mode,
                                                int32_t fieldNo) override;
  // Appends the written value to the store (10144, 10422, 10145); an empty value makes the field null.
  void CloseBlob(TVDBCursor& cursor, int32_t fieldNo, TVDBLocalBLOBStream& stream) override;
  void GetBlobData(TVDBCursor& cursor, int32_t fieldNo, TVDBMemBlock& image, TVDBBlobInfo& info,
                   uint8_t* buffer) override; // 10509, 10510
  void SetBlobData(TVDBCursor& cursor, int32_t fieldNo, const uint8_t* image, const TVDBBlobInfo& info,
                   uint8_t* buffer) override; // 10506, 10507, 10508
  bool DeleteRecord(TVDBCursor& cursor) override { return false; }
  bool UpdateRecord(TVDBCursor& cursor) override { return false; }
  void SetPhysicalRecNo(TVDBCursor& cursor, int64_t recNo) override; // 10136 without a record manager
  int64_t GetPhysicalRecNo(TVDBCursor& cursor) override;             // 10137
  int64_t GetPhysicalRecordCount(TVDBCursor& cursor) override;       // 10133

  TVDBTemporaryRecordManager* Records() const;
  TVDBTemporaryPageManager* Pages() const { return FPages.get(); }
  bool MemoryOnly() const { return InMemory; }
  int32_t WriteBufferRecords() const { return FWriteBufferRecords; }
  int32_t GrowStep() const { return FGrowStep; }

  // Every BLOB value ever stored in the table; none when the table has no BLOB field.
  std::unique_ptr<TVDBStream> BlobStore;

private:
  void ReplacePageManager();
  void CreateBlobStore();
  void ApplyUnlessInTransaction(TVDBCursor* cursor);
  // The definition of a BLOB field of the table (nilCode for any other number), with the store that
  // must exist (nilCode again).
  const TVDBFieldDef& BlobField(int32_t fieldNo, int32_t nilCode) const;

  std::unique_ptr<TVDBTemporaryPageManager> FPages;
  int32_t FWriteBufferRecords;
  int32_t FGrowStep;
};

class TVDBTemporaryDatabaseData : public TVDBDatabaseData {
public:
  TVDBTemporaryDatabaseData(); // named "TEMP"

  bool FreeIfUnused() override { return false; } // note 4
  TVDBTableData& CreateTableData(const UnicodeString& tableName) override;
  int32_t GetNextObjectID() override;

private:
  int32_t FObjectID = 0;
};

// The process's TEMP database, made and entered in DatabaseDataList on first use.
TVDBTemporaryDatabaseData& TemporaryDatabaseData();

} // namespace qzr
