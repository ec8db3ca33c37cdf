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
//  3. A run of inserts asks for room again and again, and the answer is mostly the page found last time.
//     The index remembers that answer (the session, the path to its entry, the limit the entries passed
//     over were full for) and tries it first: one visit of its leaf instead of a descent from the root.
//     The answer stands only while nothing but adding to that very entry has changed the index since: any
//     other change through this index forgets it, and so does the page manager's generation moving on
//     (a session's pages applied or cancelled). Where another process may write the file it is never
//     remembered. A remembered page that is full now is searched past as before, so the page chosen is
//     always the one the search from the root would choose.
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
  void SetRootPage(int32_t pageNo) {
    Forget();
    FRootPage = pageNo;
  }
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
  // FindPageWithRoom and AddValue on the remembered page (note 3) in one visit of its leaf. While the page
  // stands as TryRemembered would take it, check(pageNo) is asked with the leaf held: true adds amount to
  // the page's value as AddValue would (1), false leaves everything as it was (-1). 0 when no remembered
  // page stands: the caller searches with FindPageWithRoom.
  template <typename Check>
  int AddToRemembered(int32_t session, int32_t needed, int32_t amount, int32_t& pageNo, Check&& check);
  void SubtractValue(int32_t session, int32_t amount, int32_t newValue, int32_t pageNo);

  // Drops the remembered page with room (note 3).
  void Forget() { FRemembered.Session = VDB_NO_SESSION; }
  // Whether a page with room is remembered for the session (tests).
  bool RemembersRoomFor(int32_t session) const { return FRemembered.Session == session && session != VDB_NO_SESSION; }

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

private:
  // The page the last search for room found, see note 3.
  struct TRemembered {
    int32_t Session = VDB_NO_SESSION; // VDB_NO_SESSION: nothing remembered
    uint64_t Generation = 0;          // the page manager's at the time
    int64_t Limit = 0;                // the entries before it in search order are full for this limit
    int32_t PageNo = -1;
    TVDBKeyPath Path;
  };
  bool TryRemembered(int32_t session, int64_t limit, int32_t& pageNo, TVDBKeyPath* where);
  // The remembered entry's number on its leaf, fetched into leaf, when it stands for the limit; else -1,
  // with the page forgotten.
  int32_t RememberedEntry(int32_t session, int64_t limit, TVDBBTreeWalk& walk, std::unique_ptr<TVDBBTreePage>& leaf);
  // The value of the entry raised by amount; 20106 when the page has no room for it.
  void AddToEntry(TVDBBTreePage& page, int32_t entry, int32_t amount);
  TRemembered FRemembered;
};

template <typename Check>
int TVDBBTreePageIndex::AddToRemembered(int32_t session, int32_t needed, int32_t amount, int32_t& pageNo,
                                        Check&& check) {
  if (FRemembered.Session == VDB_NO_SESSION || FRootPage == -1) return 0;
  TVDBBTreeWalk walk(FPageManager);
  std::unique_ptr<TVDBBTreePage> leaf;
  const int32_t entry = RememberedEntry(session, RoomLimit(needed), walk, leaf);
  if (entry < 0) return 0;
  pageNo = FRemembered.PageNo;
  if (!check(pageNo)) return -1;
  AddToEntry(*leaf, entry, amount);
  return 1;
}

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
  // The table's page after (forward) or before pageNo in the table's order, whether or not pageNo is still
  // one of them: where a reader goes on from a page that has left the table since it stood there. False at
  // the end that way.
  bool GetPageBeside(int32_t session, int32_t pageNo, bool forward, int32_t& result);
  // Whether candidate is the page after pageNo in the table's order; False also when pageNo is not one of
  // the table's pages (any more). Where a child of a node lies between the two, its pages are taken to come
  // between them without reading it: a hint for how to keep pages, which an empty subtree of a damaged
  // index may only make less apt.
  bool IsNextPage(int32_t session, int32_t pageNo, int32_t candidate);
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
