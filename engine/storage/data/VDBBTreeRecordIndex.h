// The record index of a table: a B-tree keyed by the index columns of the records, whose leaf entries carry
// the record IDs. Every operation is one short transaction on the tree: it fetches the root, works down and
// releases every page before it returns.
//
// Notes on the design:
//  1. Every walk along the leaves (record numbers, DISTINCT, navigation) counts its pages against what the
//     store holds, so damaged sibling links end in a corruption error instead of a loop.
//  2. A rebuild that fails after dropping the tree leaves the root page number at -1, so that nothing names
//     the freed pages, and the next rebuild does not drop again.
//  3. A path whose entry numbers do not fit the pages it passes (GetRecordIDAtPath) is refused instead of
//     reading beyond the entries.
//  4. The compare column count and the compare lengths of the key reference are restored on every way out,
//     so an error leaves the index usable.
//  5. An index whose key does not fit twice into a node page is refused before anything is made for it,
//     and read from a file as damage (a root split of such a tree would split again without end).
#pragma once

#include "engine/storage/data/VDBBTree.h"
#include "engine/storage/data/VDBBaseEngineIndex.h"

#include <utility>
#include <vector>

namespace qzr {

// 20174 when the key of an index over the fields leaves no room for a new tree's node entries in a page of
// dataSize data bytes; the errors of the key's columns as BuildFromIndexDef raises them.
void CheckIndexKeyFits(const TVDBIndexDef& def, const TVDBFieldDefs& fields, int32_t dataSize);
// Whether nodeEntries node entries fit; also true when the columns do not make a key (their error comes when
// the index is used).
bool IndexKeyFits(const TVDBIndexDef& def, const TVDBFieldDefs& fields, int32_t dataSize, int32_t nodeEntries);

class TVDBBTreeRecordIndex : public TVDBIndex {
public:
  explicit TVDBBTreeRecordIndex(TVDBIndexHost& host) : TVDBIndex(host), FKeyRef(&host) {}

  void CreateIndex(TVDBIndexCursor* cursor, TVDBIndexDef& def) override;
  void DropIndex(int32_t session) override;
  void EmptyIndex(int32_t session) override;
  void OpenIndex(const TVDBIndexDef& def) override;
  void RebuildIndex(TVDBIndexCursor& cursor) override;
  void GetRecord(int32_t session, TVDBNavigationInfo& info, int32_t stamp, TVDBIndexPositionCache* cache) override;
  void GetRecordByKey(int32_t session, TVDBNavigationInfo& info, int32_t stamp,
                      TVDBIndexPositionCache* cache) override;
  void GetRecordFromPlace(int32_t session, TVDBNavigationInfo& info, const uint8_t* place, int32_t stamp,
                          TVDBIndexPositionCache* cache) override;
  bool FindRecordPath(int32_t session, const TVDBRecordID& id, TVDBKeyPath& path, const uint8_t* buffer) override;
  bool FindRecordPathAt(int32_t session, int32_t stamp, const TVDBRecordID& id, TVDBKeyPath& path,
                        const uint8_t* buffer) override;
  int ComparePaths(const TVDBKeyPath* path1, const TVDBKeyPath* path2) override;
  int64_t GetRecNo(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) override;
  void SetRecNo(int32_t session, TVDBRecordID& id, int64_t recNo) override;
  void ScanLeafEntries(int32_t session, TVDBRecordBitmap* bitmap, int32_t columnCount) override;
  // Sets the bit of every entry in index order, naming its record: the bitmap of a cursor that every entry
  // matches, made without reading a record. Answers whether there was an entry.
  bool SetEveryEntry(int32_t session, TVDBRecordBitmap& bitmap);
  bool FindKey(int32_t session, bool first, TVDBIndexPosition* position, TVDBRecordID& id, const uint8_t* buffer,
               const TVDBScanSearchCondition* endCondition, const TVDBScanSearchCondition* startCondition,
               bool forward) override;
  bool HasKey(int32_t session, const TVDBScanSearchCondition& condition) override;
  void FindRemainingKeys(int32_t session, TVDBIndexPosition* position, const TVDBScanSearchCondition* endCondition,
                         const TVDBScanSearchCondition* startCondition, bool forward,
                         const std::function<void(const TVDBRecordID&)>& each) override;
  int CompareRecordKeys(const uint8_t* buffer1, const uint8_t* buffer2, int32_t columnCount) override;
  int64_t EstimateRangeCount(int32_t session, const TVDBScanSearchCondition& condition1,
                             const TVDBScanSearchCondition& condition2, int64_t total) override;
  bool IsKeyUnique(int32_t session, const uint8_t* buffer) override;
  bool CanUpdateKey(int32_t session, const uint8_t* oldBuffer, const uint8_t* newBuffer) override;
  void InsertEntry(TVDBIndexCursor& cursor) override;
  void DeleteEntry(TVDBIndexCursor& cursor) override;
  void UpdateEntry(TVDBIndexCursor& cursor, bool removeOld) override;
  // The entry of the cursor's record under the key of the buffer, for an index that need not hold every
  // record: removing an entry that is not there is no error (answers False).
  void AddEntryOf(TVDBIndexCursor& cursor, const uint8_t* buffer);
  bool RemoveEntryOf(TVDBIndexCursor& cursor, const uint8_t* buffer);
  int32_t GetMaxNodeEntries() override;
  void GetRecordIDAtPath(int32_t session, const TVDBKeyPath& path, TVDBRecordID& id) override;

  TVDBRecordKeyRef& KeyRef() { return FKeyRef; }

private:
  TVDBPageManager& PageManager();
  int32_t RootPage() const { return FDefinition ? FDefinition->RootPage : -1; }
  void CheckRoot(int32_t code) const;
  std::unique_ptr<TVDBBTreePage> Root(int32_t session, TVDBBTreeWalk& walk);
  void BuildKeyRef();
  bool GoFirst(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk);
  bool GoLast(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk);
  bool Next(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk);
  bool Prior(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk);
  TVDBRecordID RecordIDAt(int32_t session, const TVDBKeyPath& path, TVDBBTreeWalk& walk);
  // Leaf by leaf in index order: each leaf's page with the path of its first entry; visit answers false to
  // stop the walk.
  void VisitLeaves(int32_t session, const std::function<bool(const TVDBKeyPath&, TVDBBTreePage&)>& visit);
  bool FindPath(int32_t session, const TVDBRecordID& id, TVDBKeyPath& path, const uint8_t* buffer,
                TVDBBTreeWalk& walk);
  bool FindKeyPath(int32_t session, bool forward, TVDBKeyPath& path, const TVDBScanSearchCondition& condition,
                   bool partial, TVDBBTreeWalk& walk);
  void Delivered(int32_t session, TVDBNavigationInfo& info, const TVDBKeyPath& path, int32_t stamp,
                 TVDBIndexPositionCache* cache, TVDBBTreeWalk& walk);
  static void NotMoved(TVDBNavigationInfo& info);
  // Sorts the gathered entries (key, then record ref, as a leaf stores them) and lays them into the empty
  // tree; entries is emptied.
  void LoadEntries(int32_t session, std::vector<uint8_t>& entries);
  // Inserts or deletes the entry of the buffer's key and the cursor's record; false when a deletion finds none.
  bool ChangeEntry(TVDBIndexCursor& cursor, const uint8_t* buffer, bool insert);

  // Record key -> position, open addressing with linear probing: one look-up costs a probe or two of one
  // array, where a node-based map costs a chain of scattered nodes.
  class TPositionTable {
  public:
    void Clear() noexcept {
      std::vector<std::pair<uint64_t, uint64_t>>().swap(FSlots);
      std::vector<uint64_t>().swap(FDense);
      FCount = 0;
    }
    size_t Size() const { return FCount; }
    // The first value stored for a key stays.
    void Insert(uint64_t key, uint64_t value);
    const uint64_t* Find(uint64_t key) const;
    // Once every key is in: when the keys fill most of the grid of their pages and slots, the values move to
    // an array laid out as the records lie in the table. The hash scatters neighbouring records over the
    // whole table, so that a filtered cursor, whose records cluster on a few pages, pays a cache miss for each
    // one; in the grid, the records of one page share a cache line or two.
    void Seal();
    bool IsDense() const { return !FDense.empty(); }

  private:
    static constexpr uint64_t kEmpty = ~uint64_t(0); // no record key: page numbers stay below 2^31
    // Fibonacci hashing: the top bits of the product, as many as the table has slots.
    size_t Home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> FShift); }
    std::vector<std::pair<uint64_t, uint64_t>> FSlots;
    size_t FCount = 0;
    int FShift = 64;
    // The grid: value of (page, slot) at (page - FFirstPage) * FSlotsPerPage + slot, kEmpty where none.
    std::vector<uint64_t> FDense;
    uint64_t FFirstPage = 0, FPageCount = 0, FSlotsPerPage = 0;
  };

  // The paths of all records of a temporary index, taken in one walk along its leaves once a cursor has
  // asked for enough of them at one change counter: a filtered cursor ordered by the index asks for the
  // path of every record it keeps, each a descent from the root that equal keys make long. Forgotten on
  // every change of the tree, of the session or of the counter.
  struct TPathMemo {
    int32_t Session = -1;
    int32_t Stamp = -1;
    int32_t Lookups = 0; // descents made at this session and stamp
    bool Built = false;
    bool TooLarge = false;
    std::vector<TVDBKeyPath> Leaves;                   // the path of each leaf's first entry
    TPositionTable Positions;                          // record -> leaf number << 32 | entry number
  };
  // The record refs of the leaf that the last step along the index read, so that the steps of a walk within
  // one leaf read no page. Kept for one session while the page cache's generation stands (no session has
  // applied or cancelled since), never for a file that processes share; forgotten with the path memo on
  // every change of the tree, which the session's own uncommitted changes are.
  struct TLeafMemo {
    int32_t Session = -1;
    int32_t PageNo = -1; // -1: nothing kept
    uint64_t Generation = 0;
    int32_t Count = 0;
    std::vector<uint8_t> Refs; // VDB_RECORD_REF_SIZE bytes an entry, in the leaf's order
  };
  // Forgets what is kept of the tree: the path memo and the leaf memo.
  void ForgetPaths() noexcept;
  void BuildPathMemo(int32_t session);
  TPathMemo FPaths;
  TLeafMemo FLeaf;
  TVDBRecordKeyRef FKeyRef;
};

} // namespace qzr
