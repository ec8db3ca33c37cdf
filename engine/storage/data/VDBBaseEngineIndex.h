// The index interface of a table: the navigation record that record stores and indexes answer in place,
// the state of a range scan, what an index needs of the cursor whose record it files, what it needs of its
// table (pages, records, field definitions), and the abstract index. The B-tree record index is the one
// implementation (VDBBTreeRecordIndex).
#pragma once

#include "engine/storage/data/VDBBTreeKeys.h"
#include "engine/storage/data/VDBRecordBitmap.h"
#include "engine/storage/data/VDBTypesScan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qzr {

class TVDBPageManager;

enum TVDBGetRecordMode : uint8_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };
enum TVDBGetRecordResult : uint8_t { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };

struct TVDBNavigationInfo {
  uint8_t GetRecordMode = grmCurrent;
  int32_t IndexID = -1;
  TVDBRecordID RecordID{-1, 0};
  uint8_t* RecordBuffer = nullptr; // cursor buffer layout; not owned
  // The record as the cursor last showed it at RecordID (cursor buffer layout), or none. Another session
  // may have deleted that record since, or changed its key, or put a new record under its ID: the cursor's
  // place in an index is this record's key and ID, not whatever the ID names now. Not owned.
  const uint8_t* ShownRecord = nullptr;
  // When set, the reader needs only these fields (numbers in the table) and the null bitmap; a record
  // manager may leave the rest of the buffer as it was. Not owned.
  const std::vector<int32_t>* OnlyFields = nullptr;
  // The record buffer holds the record at RecordID as the step before delivered it, and nothing has
  // changed the buffer since: where the position cache shows that no record of the table has changed
  // either, a step in index order goes on without reading that record again.
  bool HoldsCurrent = false;
  bool AtBeginning = false;
  bool AtEnd = false;
  uint8_t Result = grOK;
};

// The state of one range scan over an index.
struct TVDBIndexPosition {
  uint8_t Direction = 0; // 1 forward, 0 backward
  uint8_t Started = 0;
  std::unique_ptr<TVDBKeyPath> EndPath;
  std::unique_ptr<TVDBKeyPath> CurrentPath;
};

// Called with the ID of each record a whole-table read delivers.
using TVDBRecordVisitor = std::function<void(const TVDBRecordID&)>;

// A whole-table read by GetRecord's grmNext steps, for a host that has no faster one.
void ReadAllRecordsByStep(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each,
                          const std::function<void(int32_t, TVDBNavigationInfo&)>& getRecord);

// What an index reads of the cursor whose record it files.
class TVDBIndexCursor {
public:
  virtual ~TVDBIndexCursor() = default;
  virtual int32_t GetSessionID() const = 0;
  virtual const uint8_t* GetRecordBuffer() const = 0;     // the current values
  virtual const uint8_t* GetPrevRecordBuffer() const = 0; // the values before the edit
  virtual TVDBRecordID GetRecordID() const = 0;
  // The current record buffer for the index manager to refresh from the store; none: it is not refreshed.
  virtual uint8_t* GetRecordBufferForUpdate() { return nullptr; }
};

// What an index needs of its table: its page store, its records and their layout. The index manager is one.
class TVDBIndexHost : public TVDBKeyRecordSource {
public:
  virtual TVDBPageManager& GetIndexPageManager(bool temporary) = 0;
  // The record manager's GetRecord: physical order for grmNext / grmPrior, the record by ID for grmCurrent.
  virtual void GetRecord(int32_t session, TVDBNavigationInfo& info) = 0;
  // Every record in physical order, each in buffer when each is called (what an index build reads).
  virtual void ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) {
    ReadAllRecordsByStep(session, buffer, each, [this](int32_t s, TVDBNavigationInfo& i) { GetRecord(s, i); });
  }
};

class TVDBIndex {
public:
  explicit TVDBIndex(TVDBIndexHost& host) : FHost(host) {}
  virtual ~TVDBIndex() = default;
  TVDBIndex(const TVDBIndex&) = delete;
  TVDBIndex& operator=(const TVDBIndex&) = delete;

  // Base parts keep a private copy of the definition (unless it is the own copy already).
  virtual void CreateIndex(TVDBIndexCursor* cursor, TVDBIndexDef& def);
  virtual void DropIndex(int32_t session) = 0;
  virtual void EmptyIndex(int32_t session) = 0;
  virtual void OpenIndex(const TVDBIndexDef& def);
  virtual void RebuildIndex(TVDBIndexCursor& cursor) = 0;
  virtual void GetRecord(int32_t session, TVDBNavigationInfo& info, int32_t stamp, TVDBIndexPositionCache* cache) = 0;
  virtual void GetRecordByKey(int32_t session, TVDBNavigationInfo& info, int32_t stamp,
                              TVDBIndexPositionCache* cache) = 0;
  // The step of GetRecord from the place that the key of place (a record buffer) and info's record ID take
  // in the index, whether or not an entry stands there: the first entry after it (grmNext) or the last
  // before it.
  virtual void GetRecordFromPlace(int32_t session, TVDBNavigationInfo& info, const uint8_t* place, int32_t stamp,
                                  TVDBIndexPositionCache* cache) = 0;
  virtual std::unique_ptr<TVDBKeyPath> CreateKeyPath() { return std::make_unique<TVDBKeyPath>(); }
  virtual void FreeKeyPath(std::unique_ptr<TVDBKeyPath>& path) { path.reset(); }
  virtual bool FindRecordPath(int32_t session, const TVDBRecordID& id, TVDBKeyPath& path, const uint8_t* buffer) = 0;
  // FindRecordPath for callers that ask for many records while the table stays at change counter stamp;
  // an index may remember the paths of all its records then. Without the record's buffer only a path
  // remembered so is found: false then means "read the record and ask again".
  virtual bool FindRecordPathAt(int32_t session, int32_t stamp, const TVDBRecordID& id, TVDBKeyPath& path,
                                const uint8_t* buffer) {
    (void)stamp;
    return buffer && FindRecordPath(session, id, path, buffer);
  }
  virtual int ComparePaths(const TVDBKeyPath* path1, const TVDBKeyPath* path2) = 0;
  virtual int64_t GetRecNo(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) = 0;
  virtual void SetRecNo(int32_t session, TVDBRecordID& id, int64_t recNo) = 0;
  virtual void ScanLeafEntries(int32_t session, TVDBRecordBitmap* bitmap, int32_t columnCount) = 0;
  virtual std::unique_ptr<TVDBIndexPosition> AllocPosition();
  virtual void FreePosition(std::unique_ptr<TVDBIndexPosition>& position) { position.reset(); }
  virtual bool FindKey(int32_t session, bool first, TVDBIndexPosition* position, TVDBRecordID& id,
                       const uint8_t* buffer, const TVDBScanSearchCondition* endCondition,
                       const TVDBScanSearchCondition* startCondition, bool forward) = 0;
  // Whether FindKey from the start of a scan on condition would give an entry. An index may answer from
  // the entry's page alone, without the end of the range or the record reference that a scan needs.
  virtual bool HasKey(int32_t session, const TVDBScanSearchCondition& condition) = 0;
  // Runs a started range scan to its end: the entries FindKey would give one step at a time (first unset),
  // each handed over with the position naming it. An index may read each page once for all its entries;
  // nothing but the callback may touch the index meanwhile.
  virtual void FindRemainingKeys(int32_t session, TVDBIndexPosition* position,
                                 const TVDBScanSearchCondition* endCondition,
                                 const TVDBScanSearchCondition* startCondition, bool forward,
                                 const std::function<void(const TVDBRecordID&)>& each);
  virtual int CompareRecordKeys(const uint8_t* buffer1, const uint8_t* buffer2, int32_t columnCount) = 0;
  virtual int GetScanDirection(const TVDBScanSearchCondition& condition);
  virtual int64_t EstimateRangeCount(int32_t session, const TVDBScanSearchCondition& condition1,
                                     const TVDBScanSearchCondition& condition2, int64_t total) = 0;
  virtual bool IsKeyUnique(int32_t session, const uint8_t* buffer) = 0;
  virtual bool CanUpdateKey(int32_t session, const uint8_t* oldBuffer, const uint8_t* newBuffer) = 0;
  virtual void InsertEntry(TVDBIndexCursor& cursor) = 0;
  virtual void DeleteEntry(TVDBIndexCursor& cursor) = 0;
  virtual void UpdateEntry(TVDBIndexCursor& cursor, bool removeOld) = 0;
  virtual int32_t GetMaxNodeEntries() = 0;
  virtual void GetRecordIDAtPath(int32_t session, const TVDBKeyPath& path, TVDBRecordID& id) = 0;

  TVDBIndexDef* GetDefinition() const { return FDefinition.get(); }

protected:
  std::unique_ptr<TVDBIndexDef> FDefinition; // null until created or opened
  TVDBIndexHost& FHost;
};

} // namespace qzr
