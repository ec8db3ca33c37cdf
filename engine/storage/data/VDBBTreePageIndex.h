// Page indexes: the two B-trees over page numbers that a table keeps, the record-page index (the table's
// record pages with the number of records on each) and the BLOB-page index (its small-BLOB pages with the
// bytes their entries use). Key: the signed 32-bit page number; leaf ref: an unsigned 16-bit value. A page is
// listed while its value is not 0.
//
// Notes on the design:
//  1. Every walk along the leaves (record numbers, counts, finding room) counts the pages it visits against
//     what the store holds, so damaged sibling links end in a corruption error instead of a loop.
//  2. Subtracting more than a page's value and a record number below 0 are refused before anything
//     changes.
#pragma once

#include "engine/storage/data/VDBBTree.h"

#include <cstdint>

namespace qzr {

class TVDBBTreePageIndex {
public:
  explicit TVDBBTreePageIndex(TVDBPageManager& pageManager) : FPageManager(pageManager) {}
  virtual ~TVDBBTreePageIndex() = default;
  TVDBBTreePageIndex(const TVDBBTreePageIndex&) = delete;
  TVDBBTreePageIndex& operator=(const TVDBBTreePageIndex&) = delete;

  // A page whose value lies below the limit has room for needed more.
  virtual int64_t RoomLimit(int32_t needed) const = 0;
  bool HasRoom(int32_t value, int32_t needed) const { return value < RoomLimit(needed); }

  void CreateRoot(int32_t session);
  void DropIndex(int32_t session);
  void EmptyIndex(int32_t session);
  void SetRootPage(int32_t pageNo) { FRootPage = pageNo; }
  int32_t GetRootPage() const { return FRootPage; }
  bool GoFirst(int32_t session, TVDBKeyPath& path);
  bool GoLast(int32_t session, TVDBKeyPath& path);
  bool Next(int32_t session, TVDBKeyPath& path);
  bool Prior(int32_t session, TVDBKeyPath& path);
  bool FindPage(int32_t session, int32_t pageNo, TVDBKeyPath& path);
  uint16_t GetValue(int32_t session, const TVDBKeyPath& path);
  void SetValue(int32_t session, const TVDBKeyPath& path, uint16_t value);
  int32_t GetPageNo(int32_t session, const TVDBKeyPath& path);
  // where, when given, receives the path to the entry found: AddValue takes it to skip its own search.
  bool FindPageWithRoom(int32_t session, int32_t needed, int32_t& pageNo, TVDBKeyPath* where = nullptr);
  // at: a path from FindPageWithRoom, used when it still leads to pageNo's entry.
  void AddValue(int32_t session, int32_t amount, int32_t pageNo, const TVDBKeyPath* at = nullptr);
  void SubtractValue(int32_t session, int32_t amount, int32_t newValue, int32_t pageNo);

  TVDBPageKeyRef& KeyRef() { return FKeyRef; }
  TVDBPageManager& PageManager() const { return FPageManager; }

protected:
  std::unique_ptr<TVDBBTreePage> Root(int32_t session, TVDBBTreeWalk& walk);
  // The leaf entry a path names, checked against its page.
  template <typename F>
  auto AtPath(int32_t session, const TVDBKeyPath& path, int32_t emptyCode, F&& f);
  void ResetWalk() { FWalk.reset(); }
  TVDBBTreeWalk& Walk();

  int32_t FRootPage = -1;
  TVDBPageKeyRef FKeyRef;
  TVDBPageManager& FPageManager;
  std::unique_ptr<TVDBBTreeWalk> FWalk; // of the walk in progress, see note 1
};

class TVDBBTreeRecordPageIndex : public TVDBBTreePageIndex {
public:
  using TVDBBTreePageIndex::TVDBBTreePageIndex;
  int64_t RoomLimit(int32_t) const override { return RecordsPerPage; }

  bool FindPageWithFreeSlot(int32_t session, int32_t& pageNo, TVDBKeyPath* where = nullptr) {
    return FindPageWithRoom(session, 1, pageNo, where);
  }
  void AddRecord(int32_t session, int32_t pageNo, int32_t count, const TVDBKeyPath* at = nullptr) {
    AddValue(session, count, pageNo, at);
  }
  void SetRecordCount(int32_t session, int32_t pageNo, int32_t count) { SubtractValue(session, 1, count, pageNo); }
  bool GetFirstPage(int32_t session, int32_t& pageNo);
  bool GetLastPage(int32_t session, int32_t& pageNo);
  bool GetNextPage(int32_t session, int32_t pageNo, int32_t& result);
  bool GetPriorPage(int32_t session, int32_t pageNo, int32_t& result);
  // n: the 0-based record number in physical order; 20041 below 0, 20113 beyond the last record.
  void LocateRecNo(int32_t session, int32_t& pageNo, int32_t& position, int64_t n);
  void GetRecNo(int32_t session, int32_t pageNo, int64_t& result, int32_t position);
  int64_t CheckRecordCount(int32_t session, int64_t expected);

  int32_t RecordsPerPage = 0; // R, set by the record manager
};

class TVDBBTreeBlobPageIndex : public TVDBBTreePageIndex {
public:
  using TVDBBTreePageIndex::TVDBBTreePageIndex;
  int64_t RoomLimit(int32_t needed) const override { return int64_t(FPageManager.PageDataSize()) - 2 - needed; }
  bool FindPageWithSpace(int32_t session, int32_t bytes, int32_t& pageNo, TVDBKeyPath* where = nullptr) {
    return FindPageWithRoom(session, bytes, pageNo, where);
  }
  void AddUsedSpace(int32_t session, int32_t bytes, int32_t pageNo, const TVDBKeyPath* at = nullptr) {
    AddValue(session, bytes, pageNo, at);
  }
  void RemoveUsedSpace(int32_t session, int32_t bytes, int32_t pageNo) { SubtractValue(session, bytes, -1, pageNo); }
  int32_t GetUsedSpace(int32_t session, int32_t pageNo);
};

} // namespace qzr
