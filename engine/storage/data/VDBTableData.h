// The shared state of one open table of one database: its field, index, constraint and record managers,
// the cursors that have it open, and every cursor-level record operation that does not depend on how the
// records are stored: navigation in physical order, in index order, through a filtered set and by distinct
// keys; key search, locate, record numbers and counts; temporary indexes; the table-level checks of DDL.
// The disk, MEMORY and TEMP tables derive from it and store the records. Searches that carry conditions
// are planned by FindRecord (VDBTableDataSearch.cpp): it turns comparisons into index ranges, intersects
// them per index, picks the cheapest range or a full scan and returns records in the cursor's order.
//
// Notes on the design:
//  1. A record number below 1 is taken as 1, so no index is asked for the entry before its first.
//  2. A renamed field's name is tested for uniqueness as it is stored (cut to 255 characters), so a long
//     name cannot take the name of another field.
//  3. The comparisons an index range covers are taken out of the filter expressions only for the scan and
//     put back on every way out, errors included.
//  4. Every full bitmap fill visits the records; no shortcut assumes that record index numbers are dense.
//  5. A search from the edge costs its full scan over every record, whatever record the cursor stands on;
//     a backward search over the records before the current one.
#pragma once

#include "engine/storage/data/VDBBaseEngineIndexManager.h"
#include "engine/storage/data/VDBBaseEngineManagers.h"
#include "engine/storage/data/VDBCursor.h"
#include "engine/storage/stream/VDBLocalBLOBStream.h"
#include "platform/OrderedPointerSet.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qzr {

class TVDBBaseSession;
class TVDBDatabaseData;
class TVDBPageManager;

class TVDBTableData : public TVDBIndexTable, public TVDBRecordBitmapSource {
public:
  TVDBTableData(TVDBDatabaseData& database, const UnicodeString& tableName = {});
  // Frees the field, index, constraint and record managers, then leaves the database's list.
  ~TVDBTableData() override;
  TVDBTableData(const TVDBTableData&) = delete;
  TVDBTableData& operator=(const TVDBTableData&) = delete;

  // ---- What the index manager and the record bitmap read of the table
  const TVDBFieldDefs* GetFieldDefs() const override;
  int32_t GetRecordBufferSize() const override; // 10131 for a table without fields
  bool ReadRecord(int32_t session, const TVDBRecordID& id, uint8_t* buffer) override;
  void GetRecord(int32_t session, TVDBNavigationInfo& info) override; // the record manager's
  void ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) override; // the same
  // How many bytes of the record's stored image the file holds: less than the stored record size where the
  // file ends inside the record (a file cut short), whose bytes past the end were never read; -1 when it
  // holds all of them, and for every table not kept in a file.
  virtual int64_t RecordBytesInFile(const TVDBRecordID& /*id*/) { return -1; }
  // The record manager's, under the table's lock.
  void ReadNextRecords(int32_t session, TVDBNavigationInfo& info, const TVDBRecordVisitor& each);
  int32_t GetChangeCounter() const override;
  int32_t GetNextObjectID() override;
  int64_t KeyPathToPosition(int32_t indexID, const TVDBKeyPath& path) override;
  void PositionToKeyPath(int32_t indexID, TVDBKeyPath& path, int64_t position) override;

  // ---- Virtual operations
  virtual void CreateRecordManager() = 0;
  virtual void SetFieldDefs(TVDBFieldDefs& defs);
  virtual void SetIndexDefs(TVDBIndexDefs& defs);
  virtual void SetConstraintDefs(TVDBConstraintDefs& defs);
  virtual void InitRecordLayout(TVDBCursor& cursor);
  virtual void ApplyChanges(int32_t sessionID, bool inTransaction);
  virtual void CancelChanges(int32_t sessionID, bool inTransaction);
  // Bytes of the pages the session has changed and not yet applied or cancelled.
  int64_t PendingPageBytes(int32_t sessionID) const;
  // A batch of changes may keep the store's own lock from its first change to its commit, so that its page
  // allocations do not take and release it one by one; false when the store has no such lock or it is
  // not free now.
  virtual bool HoldStoreLock() { return false; }
  virtual void ReleaseStoreLock() noexcept {}
  virtual void CreateTable(TVDBCursor* cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                           TVDBConstraintDefs& constraints) = 0;
  virtual void DeleteTable(TVDBCursor* cursor, bool force);
  // Raises what DeleteTable raises when another dataset has the table open.
  void CheckDeletable() const;
  virtual void EmptyTable(TVDBCursor* cursor);
  virtual void RenameTable(const UnicodeString& newName, TVDBCursor* cursor);
  virtual void OpenTable(TVDBCursor& cursor);
  virtual void CloseTable(TVDBCursor& cursor);
  virtual void RenameField(const UnicodeString& oldName, const UnicodeString& newName);
  virtual void AddIndex(TVDBIndexDef& def, TVDBCursor& cursor);
  virtual void DeleteIndex(int32_t indexID, TVDBCursor* cursor);
  virtual int64_t GetRecordIndexLimit(int32_t session) = 0;
  virtual void FreeRecordBuffer(uint8_t* buffer) {}
  virtual uint8_t GetRecord(TVDBCursor& cursor, uint8_t mode);
  virtual bool Locate(TVDBCursor& cursor, TVDBExpression* expression);
  virtual bool FindKey(TVDBCursor& cursor, uint8_t scanKind);
  // Whether FindKey(cursor, skEqual) would find a record; the cursor stays where it stands. Without a
  // filter, range or navigation key of the cursor the index alone answers.
  virtual bool HasKey(TVDBCursor& cursor);
  // ---- BLOB fields. A record buffer names a BLOB value in the field's place, in the table's own way.
  // The slots without a default raise 30035 on a table that keeps no BLOB values.
  // Takes over the value written through a stream of the cursor: when the stream was modified, the field
  // of the cursor's record buffer names the new value (null when it is empty).
  virtual void CloseBlob(TVDBCursor& cursor, int32_t fieldNo, TVDBLocalBLOBStream& stream);
  // The buffer lets go of the field's value; the field becomes null.
  virtual void FreeBlobData(uint8_t* buffer, int32_t fieldNo) {}
  virtual void FreeAllBlobData(uint8_t* buffer);
  // A stream on the field of the cursor's record buffer: empty for bomWrite, a null field or no buffer,
  // else holding the value. truncate: the cursor is inserting (the mode alone decides the outcome).
  virtual std::unique_ptr<TVDBLocalBLOBStream> OpenBlob(TVDBCursor& cursor, bool truncate, uint8_t mode,
                                                        int32_t fieldNo);
  // The field's compressed image with its info (a null field: zero info, no image), for copying a value
  // between tables without decompressing it. The image is the caller's; give it back by FreeBlobBuffer.
  virtual void GetBlobData(TVDBCursor& cursor, int32_t fieldNo, TVDBMemBlock& image, TVDBBlobInfo& info,
                           uint8_t* buffer);
  // The field of buffer names a value made from the image (info.ImageSize bytes); null for an empty one.
  virtual void SetBlobData(TVDBCursor& cursor, int32_t fieldNo, const uint8_t* image, const TVDBBlobInfo& info,
                           uint8_t* buffer);
  // Frees an image that GetBlobData handed out, and what the table kept for it (the field of buffer).
  virtual void FreeBlobBuffer(int32_t fieldNo, uint8_t* buffer, TVDBMemBlock& image);
  virtual bool InsertRecord(TVDBCursor& cursor) = 0;
  virtual bool DeleteRecord(TVDBCursor& cursor) = 0;
  virtual bool UpdateRecord(TVDBCursor& cursor) = 0;
  virtual void SetRecNo(TVDBCursor& cursor, int64_t recNo);
  virtual int64_t GetRecNo(TVDBCursor& cursor);
  virtual void SetPhysicalRecNo(TVDBCursor& cursor, int64_t recNo) = 0;
  virtual int64_t GetPhysicalRecNo(TVDBCursor& cursor) = 0;
  virtual int64_t GetPhysicalRecordCount(TVDBCursor& cursor) = 0;
  virtual int64_t GetLastAutoinc(TVDBBaseSession* session, int32_t fieldNo) { return 0; }
  virtual void Rollback(int32_t sessionID);
  // Before the session's transaction is applied: what the table kept in memory for the session alone goes
  // into the session's pages.
  virtual void BeforeCommit(int32_t /*sessionID*/) {}
  // What the cursor asks of the table besides its records. Only a disk table has table locks and files to
  // release; every other table grants the locks and stays until it is dropped.
  virtual bool IsDiskTable() const { return false; }
  // Frees this object when no cursor has it open; answers whether it did (the caller then drops it).
  virtual bool FreeIfUnused() { return false; }
  virtual bool LockTable(int32_t /*sessionID*/, uint8_t /*lockType*/, int32_t /*retryCount*/, uint32_t /*delayMs*/,
                         bool /*ignoreEditLocks*/) {
    return true;
  }
  virtual bool UnlockTable(int32_t /*sessionID*/, uint8_t /*lockType*/, bool /*onlyIfHeld*/) { return true; }
  virtual bool LockRecord(int32_t /*sessionID*/, const TVDBRecordID& /*id*/, int32_t /*tries*/, uint32_t /*delayMs*/) {
    return true;
  }
  virtual bool UnlockRecord(int32_t /*sessionID*/, const TVDBRecordID& /*id*/) { return true; }
  virtual bool IsRecordFree(int32_t /*sessionID*/, const TVDBRecordID& /*id*/) { return false; }
  // Drops the BLOB data cached for a record buffer, changed or not.
  virtual void DiscardBlobCache(uint8_t* /*buffer*/) {}
  // Whether two buffers of the table hold the same record over their first length bytes, whatever they
  // have loaded of its BLOB values.
  virtual bool SameRecordBytes(const uint8_t* a, const uint8_t* b, size_t length) const {
    return std::memcmp(a, b, length) == 0;
  }
  // Clears, in a copy of a BLOB field's place, what only names what a record buffer has loaded of the value,
  // so that the copy names the stored value alone.
  virtual void ForgetLoadedBlob(uint8_t* /*place*/, const TVDBFieldDef& /*field*/) const {}
  // Whether a BLOB field that is not null holds a value of at least one byte by what its place (the field's
  // bytes in a record buffer, or a copy of them) names alone, so that a null test need not read the value;
  // false where only reading it tells.
  virtual bool StoredBlobHasValue(const uint8_t* /*place*/, const TVDBFieldDef& /*field*/) const { return false; }
  // Brings the table's header (its autoinc counters) up to date for the session before an insert.
  virtual void LoadTableHeader(int32_t /*sessionID*/) {}

  // ---- Non-virtual operations
  void Lock();
  void Unlock();
  // Holds the table's lock (the database's re-entrant section) for a scope.
  class TLockGuard {
  public:
    explicit TLockGuard(TVDBTableData& table) : FTable(table) { FTable.Lock(); }
    ~TLockGuard() { FTable.Unlock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

  private:
    TVDBTableData& FTable;
  };
  void AssignObjectIDs(TVDBMetaObjectDefs& defs);
  void DeleteAllIndexes(TVDBCursor* cursor);
  void EmptyAllIndexes(int32_t sessionID);
  // The name of the session's temporary index over the columns, made when there is none yet. With
  // conditionOnly, for a cursor whose condition (its second filter) stays as it is while it lives, a new
  // index holds only the records that condition admits and serves that cursor alone (dropped when it
  // closes): its cost follows the rows the cursor shows, not the table's size.
  UnicodeString CreateTemporaryIndex(TVDBCursor& cursor, const TVDBStringList& names, const TVDBStringList& orders,
                                     const TVDBStringList& cases, bool& created, bool conditionOnly = false);
  // Calls each for every record that the cursor's second filter admits, read into the buffer, in physical
  // order; the cursor's other conditions, index and position do not take part and are left as they were.
  // Each record that the cursor's second filter admits, read into buffer (only the fields named in
  // onlyFields and the null bitmap when it is given: an index's key needs no more).
  void ReadConditionRecords(TVDBCursor& cursor, int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each,
                            const std::vector<int32_t>* onlyFields = nullptr);
  bool HasIndexForColumns(TVDBCursor& cursor, const TVDBStringList& names, const TVDBStringList& orders,
                          const TVDBStringList& cases);
  bool IsDuplicateKey(int32_t sessionID, int32_t indexID, bool insert, const uint8_t* oldBuffer,
                      const uint8_t* newBuffer);
  int64_t GetRecordCount(TVDBCursor& cursor);
  bool RecordInRange(TVDBCursor& cursor);
  bool RecordMatchesCursor(TVDBCursor& cursor);
  void GetRecordByNavigation(int32_t sessionID, TVDBNavigationInfo& info, int32_t changeCounter,
                             TVDBIndexPositionCache* cache);
  bool FindRecordKeyPath(int32_t sessionID, int32_t indexID, TVDBKeyPath& path, const TVDBRecordID& id);
  void GetRecordIDAtKeyPath(int32_t sessionID, int32_t indexID, TVDBRecordID& id, const TVDBKeyPath& path);
  bool PrepareRecordBitmap(TVDBRecordBitmap& bitmap, int32_t indexID);
  void EnsureRecordBitmap(TVDBCursor& cursor);
  void RebuildRecordBitmap(TVDBCursor& cursor);

  // ---- Conditioned search and scan planning
  // The planner's knobs for tests and diagnostics: force a full scan (every result must stay the same).
  bool ForceFullScan = false;
  // Every temporary order over the whole table, as if none were asked to cover a condition's rows only.
  bool WholeTableOrders = false;

  bool FindRecord(TVDBCursor& cursor, TVDBExpression* extra, bool fillMode, TVDBRecordBitmap* bitmap,
                  TVDBRecordID* id, bool forward, bool fromEdge, const TVDBScanSearchCondition* keyCondition);
  // The bitmap of a cursor ordered by the partial index of its own condition, from that index's entries;
  // false (bitmap untouched) when the cursor asks more or the index no longer holds exactly those records.
  bool FillFromOwnIndex(TVDBCursor& cursor, TVDBRecordBitmap& bitmap, bool& any);
  void BuildScanConditions(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool forward,
                           TVDBExpression* extra, const TVDBScanSearchCondition* keyCondition);
  void IntersectAllScanConditions(TVDBScanSearchConditionArray& conditions, bool& empty);
  void IntersectScanConditions(TVDBScanSearchCondition& a, const TVDBScanSearchCondition& b, bool& merged,
                               bool& empty);
  static bool CanIntersectScanConditions(const TVDBScanSearchCondition& k, const TVDBScanSearchCondition& j);
  bool SameScanCondition(const TVDBScanSearchCondition& a, const TVDBScanSearchCondition& b);
  void RemoveDuplicateScanConditions(TVDBScanSearchConditionArray& conditions);
  void ChooseScanConditions(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, int32_t& stop,
                            int32_t& start, bool forward, bool fromEdge);
  int32_t FindDirectScanCondition(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions);
  void ChooseCheapestScan(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, int32_t& start,
                          int32_t& stop, bool forward, bool fromEdge);
  double RangeScanCost(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, int32_t i, int32_t j);
  // The records a full scan passes: all of them from the edge, else those after (forward) or before the
  // current record.
  double FullScanCost(TVDBCursor& cursor, bool forward, bool fromEdge);
  bool IsUniqueLookupIndex(const TVDBIndexDef& index) const;
  bool ScanConditionHolds(const TVDBScanSearchCondition& condition, const uint8_t* buffer);
  static bool NeedsRecordCheck(TVDBScanSearchConditionArray& conditions, int32_t start,
                               const TVDBFilterCallback& callback, int32_t stop);
  bool RecordMatchesConditions(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, int32_t start,
                               const TVDBRecordID& id, const uint8_t* buffer, int32_t stop);
  bool ScanRange(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                 TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge, int32_t stop,
                 int32_t start);
  bool NavigateRecordBitmap(TVDBCursor& cursor, bool fromEdge, TVDBRecordBitmap& bitmap, TVDBRecordID& id,
                            bool forward);

  // ---- Fields
  TVDBPageManager* PageManager = nullptr;          // not owned
  TVDBPageManager* TemporaryPageManager = nullptr; // for temporary indexes; not owned
  std::unique_ptr<TVDBBaseFieldManager> FieldManager;
  std::unique_ptr<TVDBBaseConstraintManager> ConstraintManager;
  std::unique_ptr<TVDBBaseIndexManager> IndexManager;
  std::unique_ptr<TVDBBaseRecordManager> RecordManager;
  TOrderedPointerSet<TVDBCursor> OpenCursors; // not owned
  bool InMemory = false;
  bool Repair = false; // the table is opened to be repaired

  const UnicodeString& TableName() const { return FTableName; }
  void SetTableName(const UnicodeString& name);
  TVDBDatabaseData& Database() const { return FDatabase; }

protected:
  // The managers a subclass has not made yet, over the table's page managers.
  void EnsureFieldManager();
  void EnsureIndexManager();
  void EnsureConstraintManager();
  TVDBBaseIndexManager& Indexes(); // 10380 "Nil pointer occured" without an index manager
  // One step of the navigation: through the filtered set or through the record manager and indexes.
  uint8_t NavigateStep(TVDBCursor& cursor, uint8_t mode);

private:
  bool FullScan(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge);
  bool RangeScanOnCursorIndex(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                              TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge, int32_t stop,
                              int32_t start);
  bool RangeScanPhysicalOrder(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                              TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge, int32_t stop,
                              int32_t start);
  bool RangeScanOtherIndex(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                           TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge, int32_t stop,
                           int32_t start);
  bool ReadRecordInto(int32_t session, const TVDBRecordID& id, uint8_t* buffer,
                      const std::vector<int32_t>* onlyFields = nullptr);

  TVDBDatabaseData& FDatabase; // owns this object
  UnicodeString FTableName;
};

} // namespace qzr
