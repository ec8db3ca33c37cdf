// The one cursor that carries out the engine cursor's operations: on the table data of its table and the
// database data of its session, whether that is a database file, the MEMORY or the TEMP database.
//
// Notes on the design:
//  1. The table-level operations (create, delete, empty, rename) hold the database's lock throughout and
//     close the cursor before and after their work, also when the work fails, so a cursor is never left
//     half open.
//  2. The table data is shared with every other cursor of the table and never freed here: a MEMORY or TEMP
//     table frees itself when it is dropped, a disk table when its last user lets it go.
#pragma once

#include "engine/storage/data/VDBCursor.h"

#include <string>
#include <string_view>
#include <vector>

namespace qzr {

class TVDBDatabaseData;
class TVDBTableData;

class TVDBLocalCursor : public TVDBCursor {
public:
  TVDBLocalCursor() = default;
  ~TVDBLocalCursor() override; // closes the table

  // Opens the cursor on a table data object without looking it up by name.
  void OpenOnTableData(TVDBTableData& tableData);

  void CreateTable(TVDBFieldDefs& fields, TVDBIndexDefs& indexes, TVDBConstraintDefs& constraints) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const UnicodeString& newName) override;
  void CheckReplaceable() override;
  void LoadFieldDefs() override;
  void OpenTable(TVDBFieldDefs& fields, TVDBIndexDefs& indexes, TVDBConstraintDefs& constraints) override;
  void CloseTable() override;
  void Lock() override;
  void Unlock() override;
  bool LockTable(uint8_t lockType, int32_t retryCount, int32_t delayMs, bool ignoreEditLocks) override;
  bool UnlockTable(uint8_t lockType, bool onlyIfHeld) override;
  // Renames the field in the table (30343, 30344); the cursor's copies stay until they are loaded again.
  void RenameField(const UnicodeString& oldName, const UnicodeString& newName) override;
  TVDBIndexDefs& GetIndexDefs() override;
  void AddIndex(TVDBIndexDef& def) override;
  void DeleteIndex(const UnicodeString& name) override;
  void DeleteAllIndexes() override;
  void CreateTemporaryIndex(TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases,
                            bool& created, UnicodeString& indexName, bool conditionOnly = false) override;
  bool FindIndexForFields(TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases) override;
  // A value reaches a field of another type converted: a BLOB's text into a plain text column, a MEMO's into
  // a wide MEMO and back; other BLOB values keep their bytes.
  void CopyFieldValue(int32_t fieldNo, bool byTableNumber, int32_t destFieldNo, TVDBCursor& dest,
                      bool destByTableNumber) override;
  // The whole stored value of BLOB table field fieldNo of the record in buffer, whose field is not null.
  std::string ReadBlobValue(int32_t fieldNo, const uint8_t* buffer);
  // A BLOB value by its stored place: the bytes of BLOB table field fieldNo's place in buffer that name the
  // stored value (a cache handle of what the buffer has loaded is left out), appended to place; false, and
  // nothing appended, for a null value. The place names the value while the table keeps its records as they
  // are (StoredChangeStamp tells).
  bool StoredBlobPlace(int32_t fieldNo, const uint8_t* buffer, std::string& place) const;
  // The value a place StoredBlobPlace gave names, read whole into value as a value of the field's type.
  void ReadStoredBlob(int32_t fieldNo, std::string_view place, TVDBVariant& value);
  int32_t StoredChangeStamp() const;
  // Whether BLOB table field fieldNo, not null, holds at least one byte by its place alone (a place
  // StoredBlobPlace gave, or the field's bytes in a record buffer), without reading the value; false where
  // only reading tells.
  bool StoredBlobHasValue(int32_t fieldNo, const uint8_t* place) const;
  // BLOB values opened for reading by the cursors of this thread (streams and whole reads): what a query
  // reads of its tables' BLOBs, which a test can count.
  static uint64_t BlobValuesRead() { return FBlobValuesRead; }
  void InitRecord(uint8_t* buffer, bool applyDefaults) override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  int64_t GetRecordCount() override;
  uint8_t GetRecord(uint8_t mode) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  int32_t CompareBookmarks(const TVDBRecordID& a, const TVDBRecordID& b) override;
  void SetTemporaryIndex(TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases) override;
  void SetFilter(const UnicodeString& text, bool caseInsensitive, bool partialCompare) override;
  void CancelFilter() override;
  bool Locate(const UnicodeString& keyFields, const TVariant& keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool FindKey(uint8_t scanKind) override;
  bool HasKey() override;
  bool LocateByCondition(const UnicodeString& fieldName, uint8_t op, const TVDBVariant& value) override;
  void EditRecord() override;
  void CancelRecord(bool wasInserting) override;
  void PostRecord(bool inserting) override;
  void DeleteRecord() override;
  bool IsRecordFree() override;
  bool CheckConstraints(bool inserting) override;
  // A stream over a visible BLOB field of the record buffer: 10110 for a number outside the visible fields
  // or a field that is not a BLOB field, 10115 for a second writer on a field. On a multi-user disk table
  // whose table lock cannot be had, nil.
  TVDBStream* OpenBlob(bool inserting, bool editing, int32_t fieldNo, uint8_t mode, bool browsing) override;
  // Closes every stream of the visible field (10118 for a number outside them); writers store their value
  // into the record buffer when they were modified. An owner still attached is released once.
  void CloseBlob(int32_t fieldNo) override;
  // Closes the streams (only the writers when asked) field by field as CloseBlob does, owner or not. On a
  // closed cursor the streams are dropped without storing anything.
  void FreeBlobs(bool onlyWriters) override;
  int64_t GetLastAutoinc(int32_t fieldNo) override;
  void BeginBatch() override;
  void CommitBatch() override;
  void RollbackBatch() override;
  bool KeepsBatches() const override;
  int64_t BatchPendingBytes() const override;

  TVDBTableData* TableData = nullptr;       // shared; not owned
  bool StoreLockHeld = false;               // the open batch holds the store's lock
  TVDBDatabaseData* DatabaseData = nullptr; // the session's; not owned

private:
  TVDBDatabaseData& FetchDatabaseData();
  TVDBTableData& OpenTableData() const; // 10260 on a closed cursor
  static thread_local uint64_t FBlobValuesRead;
  // Runs a table-level operation inside the database's lock between two closes.
  template <class Work> void TableLevel(Work work);
  void DropTable(TVDBDatabaseData& db);
  // Runs an editing step between Lock and Unlock.
  template <class Step> void Locked(Step step);
  bool MultiUserDisk() const;
  // Reads the stored record of the current record ID into the record buffer, keeping the caller's bytes in
  // saved; answers whether it was read.
  bool Reread(std::vector<uint8_t>& saved);
  void RestoreBuffer(const std::vector<uint8_t>& saved);
  // Takes a table lock with the given number of single attempts, leaving the cursor's lock between them.
  bool LockTableWithRetries(uint8_t lockType, int32_t attempts, int32_t sleepMs);
  // Copies a BLOB value into dest's buffer, as its compressed image when both fields cut it alike.
  void CopyBlobValue(int32_t fromNo, TVDBLocalCursor& dest, int32_t toNo);
  TVDBStream* OpenBlobStream(bool inserting, int32_t fieldNo, uint8_t mode);
  // Closes the streams of a table field; store: hand the writers' values to the table first.
  void CloseBlobEntries(int32_t tableFieldNo, bool store);
  void PostSteps(bool inserting);
  struct TBatchStoreLockRelease;
  void ReleaseBatchStoreLock() noexcept;
  void CancelBatchChanges(TVDBTableData& table);
  void DeleteSteps();
  TVDBRecordID RecordIDInBuffer() const;
  void WriteRecordIDToBuffer();
  // The index and constraint definitions again from the table.
  void RefreshIndexDefs();
  // Names the caller sees under a projection become the table's names.
  void MapVisibleNames(TVDBStringList& names) const;
};

} // namespace qzr
