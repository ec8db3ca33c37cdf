// A table stored in a database file, as the engine holds it while cursors use it. The disk database data
// makes one per table name the first time a cursor asks for it; every cursor of every session of the
// process shares it, and it goes when its last cursor closes (FreeIfUnused).
//
// A table's persistent parts are three internal files, found through its table list entry:
//   metadata file (page type 8, zlib, mode 1): field definitions, index definitions, constraint
//       definitions, i32 record-page index root, i32 BLOB-page index root (-1 without BLOB fields);
//   most-updated file (page type 9, uncompressed, 12 + 8n bytes for n fields): i32 n, n x i64 autoinc
//       counters, i32 change counter, i32 record count;
//   locks file: the table's lock slots, one per session slot of the database.
//
// Notes on the design:
//  1. Structure changes (create, delete, rename, field rename) are pages of the engine's own session,
//     applied at once; a failed create cancels them, so it leaves no pages behind.
//  2. A record change that is refused or fails leaves nothing for the session's next apply: outside a
//     batch or transaction the session's pages are cancelled and the counters reloaded from the file.
//  3. An open whose table lock is refused takes the cursor out of the table's list again.
//  4. The most-updated file is untrusted: a size that disagrees with the field count is refused before
//     any counter is taken from it.
//  5. A repair open never writes the file: where the counts disagree with the record pages, the pages are
//     listed anew in the table's temporary pages, and the table is then read only (20324).
#pragma once

#include "engine/storage/data/VDBDiskEngineBlobs.h"
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "engine/storage/data/VDBTableData.h"

#include <cstdint>
#include <memory>

namespace qzr {

class TVDBDiskDatabaseData;
class TVDBInternalDBTransactedAccessFile;
class TVDBTableLocksFile;
class TVDBTemporaryPageManager;

class TVDBDiskTableData : public TVDBTableData, public TVDBDiskRecordOwner {
public:
  TVDBDiskTableData(TVDBDiskDatabaseData& database, const UnicodeString& tableName);
  ~TVDBDiskTableData() override;

  // TVDBDiskRecordOwner
  int32_t GetTableID() const override { return TableID; }
  bool InRepairMode() const override { return FRepairOpen; }
  double GetFormatVersion() const override;
  bool IsPageInUse(int32_t pageNo) override;
  int64_t RecordBytesInFile(const TVDBRecordID& id) override;

  // TVDBTableData
  void CreateRecordManager() override;
  void SetFieldDefs(TVDBFieldDefs& defs) override;
  void SetIndexDefs(TVDBIndexDefs& defs) override;
  void SetConstraintDefs(TVDBConstraintDefs& defs) override;
  void CreateTable(TVDBCursor* cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                   TVDBConstraintDefs& constraints) override;
  void DeleteTable(TVDBCursor* cursor, bool force) override;
  void EmptyTable(TVDBCursor* cursor) override;
  void RenameTable(const UnicodeString& newName, TVDBCursor* cursor) override;
  void OpenTable(TVDBCursor& cursor) override;
  void CloseTable(TVDBCursor& cursor) override;
  void RenameField(const UnicodeString& oldName, const UnicodeString& newName) override;
  TVDBPageManager* TemporaryIndexPages() override;
  void AddIndex(TVDBIndexDef& def, TVDBCursor& cursor) override;
  void DeleteIndex(int32_t indexID, TVDBCursor* cursor) override;
  int64_t GetRecordIndexLimit(int32_t session) override;
  int64_t RecordIDToIndex(const TVDBRecordID& id) override;
  TVDBRecordID IndexToRecordID(int64_t n) override;
  void FreeRecordBuffer(uint8_t* buffer) override;
  uint8_t GetRecord(TVDBCursor& cursor, uint8_t mode) override;
  bool Locate(TVDBCursor& cursor, TVDBExpression* expression) override;
  bool FindKey(TVDBCursor& cursor, uint8_t scanKind) override;
  bool HasKey(TVDBCursor& cursor) override;
  void FreeBlobData(uint8_t* buffer, int32_t fieldNo) override;
  // 20149 for a field without block size; 20248 for a stored value whose size is negative. A value that
  // cannot be read leaves no cache item behind.
  std::unique_ptr<TVDBLocalBLOBStream> OpenBlob(TVDBCursor& cursor, bool truncate, uint8_t mode,
                                                int32_t fieldNo) override;
  void CloseBlob(TVDBCursor& cursor, int32_t fieldNo, TVDBLocalBLOBStream& stream) override;
  void GetBlobData(TVDBCursor& cursor, int32_t fieldNo, TVDBMemBlock& image, TVDBBlobInfo& info,
                   uint8_t* buffer) override;
  void SetBlobData(TVDBCursor& cursor, int32_t fieldNo, const uint8_t* image, const TVDBBlobInfo& info,
                   uint8_t* buffer) override;
  void FreeBlobBuffer(int32_t fieldNo, uint8_t* buffer, TVDBMemBlock& image) override;
  bool InsertRecord(TVDBCursor& cursor) override;
  bool DeleteRecord(TVDBCursor& cursor) override;
  bool UpdateRecord(TVDBCursor& cursor) override;
  void SetRecNo(TVDBCursor& cursor, int64_t recNo) override;
  int64_t GetRecNo(TVDBCursor& cursor) override;
  void SetPhysicalRecNo(TVDBCursor& cursor, int64_t recNo) override;
  int64_t GetPhysicalRecNo(TVDBCursor& cursor) override;
  int64_t GetPhysicalRecordCount(TVDBCursor& cursor) override;
  int64_t GetLastAutoinc(TVDBBaseSession* session, int32_t fieldNo) override;
  void Rollback(int32_t sessionID) override;
  void BeforeCommit(int32_t sessionID) override;
  void ApplyChanges(int32_t sessionID, bool inTransaction) override;
  void CancelChanges(int32_t sessionID, bool inTransaction) override;

  // Table files and state
  void CreateTableFiles();
  void OpenTableFiles(int32_t metadataStart, int32_t mostUpdatedStart, int32_t locksStart);
  void DeleteTableFiles();
  void FreeTableFiles();
  void LoadMetadata(int32_t session);
  void SaveMetadata(int32_t session);
  void SaveTableHeader(int32_t session);
  void LoadTableHeader(int32_t session) override; // 20176 while the file is closed; 20164 for a size that disagrees
  int32_t GetStoredRecordSize() const; // 20142 without fields
  void RepairRecordPageIndex(int32_t session);
  void LoadCheckedTableHeader(TVDBCursor& cursor);
  void CheckRecordCount(TVDBCursor& cursor);
  void CreateBlobManager();
  // Frees this object when no cursor has it open; answers whether it did.
  bool FreeIfUnused() override;
  bool IsDiskTable() const override { return true; }
  bool HoldStoreLock() override;
  void ReleaseStoreLock() noexcept override;

  // Table and record locks between sessions; all True at once in a single-user database.
  bool LockTable(int32_t session, uint8_t lockType, int32_t retries, uint32_t delay, bool ignoreEditLocks) override;
  bool UnlockTable(int32_t session, uint8_t lockType, bool onlyIfHeld) override;
  bool LockRecord(int32_t session, const TVDBRecordID& id, int32_t tries, uint32_t delay) override;
  bool UnlockRecord(int32_t session, const TVDBRecordID& id) override;
  bool IsRecordFree(int32_t session, const TVDBRecordID& id) override;
  void DiscardBlobCache(uint8_t* buffer) override;
  bool SameRecordBytes(const uint8_t* a, const uint8_t* b, size_t length) const override;
  void ForgetLoadedBlob(uint8_t* place, const TVDBFieldDef& field) const override;
  bool StoredBlobHasValue(const uint8_t* place, const TVDBFieldDef& field) const override;

  TVDBDiskRecordManager& DiskRecords(); // 20176 while the table is not loaded
  TVDBDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  bool TableFilesOpen() const { return FMetadataFile != nullptr; }
  int32_t SeenChangeCounter() const { return FSeenChangeCounter; }

  int32_t TableID = 0;

private:
  TVDBDiskDatabaseData& Disk() const { return FDisk; }
  bool MultiUser() const;
  void FreeManagers() noexcept;
  void OpenLocksFile(); // over the start page OpenTableFiles was given
  // CloseTable without its report: answers whether a value written and never posted nor cancelled went.
  bool LeaveTable(TVDBCursor& cursor);
  void LoadTable(TVDBCursor& cursor);
  // Runs f with the tables-area lock taken (when take is set) and released after, also on failure.
  template <typename F>
  void WithTablesArea(bool take, F&& f);
  // The multi-user refresh around a cursor operation; the failure code 0 answers grError instead.
  template <typename F>
  auto Refreshed(TVDBCursor& cursor, int32_t lockedCode, bool refreshIndexes, F&& f);
  void RefreshStaleIndexes(TVDBCursor& cursor, bool apply);
  void KeepBitmap(TVDBCursor& cursor);
  TVDBDiskBlobManager& Blobs(int32_t nilCode) const; // nilCode for a table without BLOB fields
  void DiscardChanges(TVDBCursor& cursor);
  bool HasAutoincFields() const;

  TVDBDiskDatabaseData& FDisk;
  std::unique_ptr<TVDBTableLocksFile> FLocksFile; // opened on first need in a single-user database
  int32_t FLocksStart = -1;                        // its start page while the table files are open
  std::unique_ptr<TVDBInternalDBTransactedAccessFile> FMetadataFile;
  std::unique_ptr<TVDBInternalDBTransactedAccessFile> FMostUpdatedFile;
  std::unique_ptr<TVDBDiskBlobManager> FBlobManager;
  std::unique_ptr<TVDBTemporaryPageManager> FTemporaryPages;
  bool FExclusive = false;
  bool FBusy = false;
  bool FRepairOpen = false;
  int32_t FSeenChangeCounter = -1;
  // The session whose inserts in an open batch or transaction have changed the header's counters in memory
  // without writing them: its view is the one in memory, written before its pages are applied, before
  // another session reads the header or before the managers go, and dropped with its cancelled pages.
  int32_t FHeaderHeldFor = VDB_NO_SESSION;
};

// Installs the disk table data as the disk databases' table layer, once per process; sessions call it so
// that every program that connects one gets disk tables.
void RegisterDiskTableData();

} // namespace qzr
