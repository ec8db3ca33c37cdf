// The page cache. Every page the engine reads or writes passes through a TVDBPageManager, the base of
// the engine's page stores (the database file, the in-memory and the temporary databases). The base owns
// the cached page objects and the page lists of the engine sessions; a store subclass hands out page
// numbers and reads, writes and frees pages in its medium.
//
// Notes on the design
// -------------------
// The cache keeps one shared list of clean pages, visible to every session and trimmed to a capacity in
// least-recently-used order, and per session a list of the pages that session has changed (its dirty
// list) with the numbers of the pages it has added and removed since its last apply or cancel. A page a
// session changes leaves the shared list and stays private to that session until the session applies
// (the page is written and returns to the shared list) or cancels (the page is dropped, so that the next
// reader fetches the stored version). That is how one session's uncommitted changes stay away from the
// others and how a rollback works.
//
// Invariants:
//   1. A cached page lives in exactly one list at a time: the shared list or one session's dirty list,
//      and TVDBPage::List names it.
//   2. Every page in the shared list is clean or in use by the session that is changing it; a page
//      released dirty moves at once to its session's dirty list.
//   3. A list never holds two pages with the same number, and its keys are ascending.
//   4. Access stamps within one list are unique and only grow; least-recently-used order is stamp order.
//   5. A page whose use count is above 0 is never released by trimming, apply or cancel.
//   6. A page whose read failed, whose checksum failed or whose type did not match is never left in
//      the shared list to be handed out later.
//   7. The shared list exceeds its capacity only while the pages above it are in use.
//
// Page states:
//
//        GetPage (read)            ReleasePage (dirty)
//   ----------------> [shared, clean] ---------------------> [private, dirty]
//                       |    ^                                 |       |
//          trim/DropPage|    +--------- ApplySessionPages -----+       | CancelSessionPages
//                       v          (written; released when full)       v     or DropPage
//                    released                                       released
//   AddPage creates a page straight in the private, dirty state.
//
// Callers work as: GetPage or AddPage, change the page (setting Dirty), ReleasePage exactly once per
// GetPage or AddPage, then ApplySessionPages or CancelSessionPages at the end of the operation.
// Callers serialise all use of one cache; nothing here takes a lock.
#pragma once

#include "engine/storage/base/VDBMemory.h"
#include "platform/ByteIO.h"
#include "platform/Classes.h"

#include <array>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qzr {

class TVDBPageManager;
class TVDBSortedPageList;

// Session identifiers the cache knows of.
inline constexpr int32_t VDB_NO_SESSION = -1;       // refused by GetPage
inline constexpr int32_t VDB_INTERNAL_SESSION = -2; // the engine's own session for structure pages

// GetPage's expected type that accepts any page.
inline constexpr uint16_t VDB_ANY_PAGE_TYPE = 255;

// The page header that disk pages carry (40 bytes); offsets of its fields.
inline constexpr uint16_t VDB_PAGE_HEADER_SIZE = 40;
inline constexpr size_t PH_SIGNATURE = 0;  // 4 bytes "VDBP"
inline constexpr size_t PH_STAMP = 4;      // i32 write stamp
inline constexpr size_t PH_TYPE = 8;       // u16 page type
inline constexpr size_t PH_NEXT_PAGE = 10; // i32 next page of an internal file, -1 for none
inline constexpr size_t PH_CRC = 14;       // u32 CRC of the plain data (enciphered pages only)
inline constexpr size_t PH_ALGORITHM = 20; // u8 cipher the data was enciphered with
inline constexpr size_t PH_OWNER = 22;     // i32 owner table identifier
// Stamps 0x7FFFFFFD..0x7FFFFFFF are never written; 0x7FFFFFFF marks a failed read or a freed page.
inline constexpr int32_t VDB_INVALID_STAMP = 0x7FFFFFFF;

class TVDBPageBufferPool;

// Gives a page buffer back where it came from: its pool, or the allocator for one made alone.
struct TVDBPageBufferRelease {
  TVDBPageBufferPool* Pool = nullptr;
  void operator()(uint8_t* buffer) const noexcept;
};
using TVDBPageBuffer = std::unique_ptr<uint8_t[], TVDBPageBufferRelease>;

// The page buffers of one cache, of one size, cut from blocks that stay with the pool until it goes: a
// buffer given back serves the next page, so that a cache that keeps reading and trimming neither returns
// to the allocator for every page nor touches fresh memory for it. Touching fresh memory is what costs on
// a loaded or virtual machine (a fault every 4 KB, dearer than the read itself): the first blocks are small,
// for the many caches that hold a few pages, and made resident a few buffers at a time just ahead of the
// cutting, in one call instead of a fault per page; the later ones are 2 MB blocks on huge pages, which
// fault once each. Even made resident, a fresh 4 KB page costs a virtual machine several microseconds at its
// first write (the host maps it then): a cache sure to hold many pages, a file's, starts on a huge block
// where the system gives huge pages on request, so that its reads touch no fresh page, and past it grows as
// any other, a whole huge page held only for a cache that keeps growing. The pool keeps as many buffers as its cache ever held at once; the free ones count against
// the engine's memory as far as the limit leaves room.
class TVDBPageBufferPool {
public:
  explicit TVDBPageBufferPool(size_t bufferSize, bool startOnHugePages = false)
      : FBufferSize(bufferSize), FStartOnHugePages(startOnHugePages) {}
  ~TVDBPageBufferPool();
  TVDBPageBufferPool(const TVDBPageBufferPool&) = delete;
  TVDBPageBufferPool& operator=(const TVDBPageBufferPool&) = delete;

  // A buffer of BufferSize bytes with undefined contents.
  TVDBPageBuffer Take();
  void Give(uint8_t* buffer) noexcept;
  // Gives the memory of the free buffers past the first keep back to the system; the buffers stay the
  // pool's, for a later Take, and are made resident again only then. For after a burst (a transaction's
  // pages, applied or cancelled) that the cache does not keep: without it the pool would hold the burst's
  // memory until the file is closed. True when some went back.
  bool Trim(size_t keep) noexcept;
  size_t BufferSize() const { return FBufferSize; }
  size_t LiveCount() const { return FLive; }   // taken and not given back
  size_t FreeCount() const { return FFreeCount + FUncutCount + FCold.size(); } // given back, or not yet cut
  size_t ResidentFreeCount() const { return FFreeCount; } // free buffers whose memory the pool holds
  size_t BlockCount() const { return FBlocks.size(); }
  bool StartsOnHugePages() const { return FStartOnHugePages; }

private:
  struct TBlockFree {
    void operator()(uint8_t* block) const noexcept;
  };
  void AddBlock();

  size_t FBufferSize;
  bool FStartOnHugePages;
  std::vector<std::unique_ptr<uint8_t, TBlockFree>> FBlocks;
  size_t FNextBlockBuffers = 8;
  uint8_t* FFree = nullptr; // buffers given back, each holding the address of the next in its first bytes
  size_t FFreeCount = 0;
  uint8_t* FUncut = nullptr; // the rest of the last block, never handed out
  size_t FUncutCount = 0;
  uint8_t* FPopulated = nullptr; // the end of the uncut bytes already made resident
  size_t FLive = 0;
  std::vector<uint8_t*> FCold; // free buffers whose memory went back to the system (Trim)
  TVDBMemoryCharge FFreeCharge; // the free buffers' bytes
};

struct TVDBPageTableStateInfo {
  int32_t State = 0; // table change counter under which the page was last validated
  bool Valid = false;
};

// One cached page: the header followed by the data, in a buffer of at least the page size.
class TVDBPage {
public:
  explicit TVDBPage(TVDBPageManager* manager);
  ~TVDBPage();
  TVDBPage(const TVDBPage&) = delete;
  TVDBPage& operator=(const TVDBPage&) = delete;

  void AllocBuffer();  // zero-filled page-size buffer with the initial header
  // Takes over a page-size buffer as it is (a store that fills it from its medium at once); the page owns
  // it from then on.
  void AdoptBuffer(TVDBPageBuffer buffer);
  // Bytes from done on become what a fresh buffer holds there (zeros and the initial header), as if a
  // read of done bytes had gone into AllocBuffer's buffer.
  void FillUnreadTail(size_t done);
  void FreeBuffer();
  void InitHeader();   // the initial page header; nothing for stores without a page header
  void ResizeBuffer(size_t newSize);
  // Works on a block that the page does not own (the memory stores keep their pages themselves).
  void SetExternalBuffer(uint8_t* buffer, size_t size);
  // Multi-user disk stores only: reads the page again when another process has rewritten it.
  void RefreshIfChanged();
  bool GetTableState(int32_t session, int32_t& state) const;
  void SetTableState(int32_t session, int32_t state);

  TVDBPageManager* PageManager() const { return FPageManager; }
  bool HasBuffer() const { return FBuffer != nullptr; }
  uint8_t* Buffer() { return FBuffer; }
  const uint8_t* Buffer() const { return FBuffer; }
  size_t BufferSize() const { return FBufferSize; }
  std::span<uint8_t> Bytes() { return {FBuffer, FBufferSize}; }
  std::span<const uint8_t> Bytes() const { return {FBuffer, FBufferSize}; }
  bool OwnsBuffer() const { return FOwnsBuffer; }
  uint16_t PageSize() const;
  uint16_t HeaderSize() const;
  uint16_t DataSize() const;
  uint8_t* Data() { return FBuffer ? FBuffer + HeaderSize() : nullptr; }

  // Header fields (bounds-checked; a page without a buffer raises 20038).
  int32_t GetStamp() const;
  void SetStamp(int32_t stamp);
  uint16_t GetPageType() const;
  void SetPageType(uint16_t type);
  int32_t GetNextPage() const;
  void SetNextPage(int32_t pageNo);

  int32_t PageNo = -1;                // -1 until the store gives a number
  bool Dirty = false;                 // changed; written when its session applies
  int32_t UseCount = 0;               // outstanding GetPage/AddPage results
  TVDBSortedPageList* List = nullptr; // the list the page lives in (not owned)
  int32_t Session = VDB_NO_SESSION;   // the session that last took the page
  bool ReadFlag = false;              // the store has just read the page
  bool EncryptOnWrite = true;         // the disk store enciphers the data on write only when set
  bool Written = false;               // the disk store wrote the page ahead of its apply's own write
  // The page came in passed once: the store read it as part of a sequential run, or a transaction made it
  // (see RunCapacity).
  bool InRun = false;
  uint64_t RunSerial = 0;             // its entry among the run pages the cache bounds; 0 for none
  // Where a list last found or put the page: a hint, checked against the list before any use, that spares
  // the release after a GetPage a second search.
  int32_t ListIndex = -1;

private:
  void CheckBuffer() const;
  TVDBPageManager* FPageManager;                   // not owned
  uint8_t* FBuffer = nullptr;                      // points into FOwned or at a caller's block
  size_t FBufferSize = 0;                          // bytes at FBuffer
  TVDBPageBuffer FOwned;                           // the buffer when the page owns it
  TVDBMemoryCharge FCharge;                        // FOwned's bytes, counted by the memory manager
  bool FOwnsBuffer = true;
  std::vector<TVDBPageTableStateInfo> FTableStates; // entry of session s at s + 2
};

// Gives one GetPage or AddPage result back to its cache when the scope ends, also on an error.
class TVDBPageRef {
public:
  TVDBPageRef(TVDBPageManager& manager, TVDBPage* page) : FManager(manager), FPage(page) {}
  ~TVDBPageRef() { Release(); }
  TVDBPageRef(const TVDBPageRef&) = delete;
  TVDBPageRef& operator=(const TVDBPageRef&) = delete;
  TVDBPage* operator->() const { return FPage; }
  TVDBPage* Get() const { return FPage; }
  void Release() noexcept;
  void Reset(TVDBPage* page) {
    Release();
    FPage = page;
  }

private:
  TVDBPageManager& FManager;
  TVDBPage* FPage; // one GetPage/AddPage result, or null
};

// The page reads of a scope count as reads of a run (see TVDBPageManager::ReadingRun) when asked to; the
// manager's previous setting returns when the scope ends.
class TVDBRunReadScope {
public:
  TVDBRunReadScope(TVDBPageManager& manager, bool inRun);
  ~TVDBRunReadScope();
  TVDBRunReadScope(const TVDBRunReadScope&) = delete;
  TVDBRunReadScope& operator=(const TVDBRunReadScope&) = delete;

private:
  TVDBPageManager& FManager;
  bool FWas;
};

// Accessor base of the page classes that interpret page data (the B-tree pages).
class TVDBPageController {
public:
  explicit TVDBPageController(TVDBPage* page = nullptr) : FPage(page) {}
  virtual ~TVDBPageController() = default;

  TVDBPage* Page() const { return FPage; }
  void SetPage(TVDBPage* page) { FPage = page; }
  int32_t GetPageNo() const { return FPage->PageNo; }
  void SetPageNo(int32_t pageNo) { FPage->PageNo = pageNo; }
  uint16_t PageSize() const { return FPage->PageSize(); }
  void SetModified() { FPage->Dirty = true; }
  uint8_t* Data() const { return FPage->Data(); }
  uint16_t DataSize() const { return FPage->DataSize(); }
  void ResizeBuffer(size_t newSize) { FPage->ResizeBuffer(newSize); }

protected:
  TVDBPage* FPage; // not owned
};

// A set of pages ordered by page number, with access stamps for least-recently-used trimming.
class TVDBSortedPageList {
public:
  TVDBSortedPageList() = default;
  TVDBSortedPageList(const TVDBSortedPageList&) = delete;
  TVDBSortedPageList& operator=(const TVDBSortedPageList&) = delete;

  int32_t Search(int32_t pageNo) const; // index of the number, else where it would be inserted
  int32_t IndexOf(int32_t pageNo) const;
  TVDBPage* Find(int32_t pageNo) const; // notes the index in the page found
  // The index of this very page, -1 when the list holds no page or another page under its number.
  int32_t IndexOfPage(const TVDBPage* page) const;
  void Add(TVDBPage* page);
  void Delete(int32_t pageNo);
  void DeleteAt(int32_t index);
  void Touch(TVDBPage* page);
  TVDBPage* GetLRUPage();
  TVDBPage* GetNextLRUPage();
  void Clear();
  // Elements from n on are gone; elements added by a larger n hold no page and are the most recent.
  void SetCount(int32_t n);

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  TVDBPage* Items(int32_t index) const { return NodeOf(index).Page; }
  int32_t Keys(int32_t index) const { return FKeys[Slot(index)]; }
  int64_t Stamps(int32_t index) const { return NodeOf(index).Stamp; }

private:
  size_t Slot(int32_t index) const { return FFirst + static_cast<size_t>(index); }
  void Compact(); // moves the elements to the front of the arrays
  void Resize(int32_t n); // the count becomes n; the elements' chain entries are the caller's business

  // Element i lives at slot FFirst + i. A cache that keeps trimming while it reads in page order deletes
  // its lowest page and adds a highest one for every page: the slack in front lets the deletion take one
  // step instead of moving every element, and Add and DeleteAt move the shorter side.
  std::vector<int32_t> FKeys;            // page numbers, ascending from FFirst; twice the room, at most 2 * FCapacity
  size_t FFirst = 0;                     // slots before the first element
  int32_t FCount = 0;                    // elements in use
  int32_t FGrowStep = 1000;
  int32_t FShrinkStep = 1000;
  int32_t FMaxStep = 10000;
  int32_t FCapacity = 0;                 // elements before the next growth step; the arrays reach it by doubling
  uint64_t FAccessCounter = 0;           // incremented before every stamp
  // Element i's page and stamp are those of node FNodeOf[FFirst + i]; parallel to FKeys, and as small as
  // the keys, so that an insertion or deletion moves few bytes.
  std::vector<int32_t> FNodeOf;

  // Least-recently-used order without a search: every element has a node in a chain kept in stamp order
  // (a touched page's node moves to the recent end), so the least recently used page is the chain's
  // first node and the next one is one step away. Nodes live in FNodes by index, so that the chain
  // survives the moves of the elements; freed nodes are chained from FFreeNode for reuse.
  struct TLruNode {
    int64_t Stamp = 0;        // access stamp, see invariant 4
    TVDBPage* Page = nullptr; // the element's page
    int32_t Prev = -1;        // older neighbour, -1 for none
    int32_t Next = -1;        // newer neighbour (next free node while free), -1 for none
    int32_t Key = 0;          // the element's page number
  };
  // The node of the page under a number, by way of the memo, or -1: a memo entry counts only when its node
  // is in use (it has a page) under that very number, so a stale entry is recognised without a search.
  int32_t MemoNode(int32_t pageNo) const {
    if (!FMemo) return -1;
    const int32_t node = FMemo[MemoSlot(pageNo)];
    if (node < 0 || static_cast<size_t>(node) >= FNodes.size()) return -1;
    const TLruNode& n = FNodes[static_cast<size_t>(node)];
    return n.Page && n.Key == pageNo ? node : -1;
  }
  static size_t MemoSlot(int32_t pageNo) { return static_cast<uint32_t>(pageNo) % kMemoSize; }
  const TLruNode& NodeOf(int32_t index) const { return FNodes[static_cast<size_t>(FNodeOf[Slot(index)])]; }
  int32_t NewNode(TVDBPage* page); // stamped now and linked at the recent end; room is made beforehand
  void ReserveNode();             // room for one NewNode, so that NewNode itself never throws
  void FreeNode(int32_t node);
  void Unlink(int32_t node);
  void LinkLast(int32_t node);    // with a new stamp
  void ResetNodes();
  std::vector<TLruNode> FNodes;
  // The node last found or added for page numbers alike modulo its size: most lookups ask again for a page
  // asked for shortly before, and this answers them without a search.
  // Made with the first page added: most lists of a short-lived page manager (a TEMP table's, a
  // temporary index's) never hold a page, and 4 KB made and filled for each of them shows.
  static constexpr size_t kMemoSize = 1024;
  std::unique_ptr<int32_t[]> FMemo; // kMemoSize entries once made, -1 for none
  int32_t FFreeNode = -1;
  int32_t FLruFirst = -1; // least recently used
  int32_t FLruLast = -1;  // most recently used
  // The node last answered by GetLRUPage or GetNextLRUPage; when that node leaves the chain or moves to
  // its end, its older neighbour takes its place (-1 when none is left). The nodes up to and including
  // it are exactly those stamped at or before the last answer, so GetNextLRUPage answers the node after it.
  int32_t FLruAnchor = -1;
};

struct TVDBSessionPageInfo {
  int32_t SessionID = VDB_NO_SESSION;
  std::unique_ptr<TVDBSortedPageList> DirtyList; // pages the session changed (owned via the manager)
  std::vector<int32_t> AddedPages;               // numbers allocated since the last apply or cancel
  std::vector<int32_t> RemovedPages;             // numbers to free at the next apply
};

class TVDBPageManager {
public:
  TVDBPageManager();
  // Frees every cached page, changed or not. Callers that must not lose changes call
  // CheckNoUncommittedPages first (destructors never raise).
  virtual ~TVDBPageManager();
  TVDBPageManager(const TVDBPageManager&) = delete;
  TVDBPageManager& operator=(const TVDBPageManager&) = delete;

  virtual int32_t GetPageCount() { return FPageCount; }
  // The count as last read or kept, without asking the store (a database file's count may have grown).
  int32_t LastPageCount() const { return FPageCount; }
  // Whether the page number lies in the store. The count is asked again only for a number beyond the one
  // last seen, so that a check per record read costs no read of a database file's header.
  bool IsPageInStore(int32_t pageNo) { return pageNo >= 0 && (pageNo < FPageCount || pageNo < GetPageCount()); }
  // The pages the medium holds, learnt without any lock: the bound for sizes and counts read from the
  // store, so that a damaged number never sizes more than the bytes that exist. PagesInStore may answer
  // the count last learnt; a bound that a number exceeds is asked again with PagesInStoreNow before the
  // number counts as damage, since the medium may have grown since.
  virtual int32_t PagesInStore() { return FPageCount; }
  virtual int32_t PagesInStoreNow() { return PagesInStore(); }
  virtual bool IsTableStateCurrent(int32_t session, TVDBPage* page) { return false; }
  virtual void SaveTableState(int32_t session, TVDBPage* page) {}
  virtual void LoadFromStream(TStream& stream) {}
  virtual void SaveToStream(TStream& stream) {}
  virtual void AllocatePage(TVDBPage* page) = 0; // gives a number, a buffer and an initial header
  virtual void FreePage(int32_t pageNo) = 0;
  virtual bool ReadPage(TVDBPage* page) = 0;     // False when the page could not be read
  virtual void WritePage(TVDBPage* page) = 0;
  // Before an apply writes the session's dirty pages one by one (its removed pages freed): a store may write
  // some of them ahead, leaving each page as it was should that fail.
  virtual void WritingDirtyPages(const TVDBSortedPageList& dirty) {}
  virtual void RemovePage(int32_t session, int32_t pageNo);
  virtual TVDBPage* GetPage(int32_t session, int32_t pageNo, bool checkChanges, uint16_t expectedType);
  virtual void ApplySessionPages(int32_t session);

  // Multi-user disk stores answer True and read a page's stamp straight from the medium
  // (VDB_INVALID_STAMP when that read fails); TVDBPage::RefreshIfChanged relies on them.
  virtual bool ChecksPageStamps() const { return false; }
  virtual int32_t ReadPageStamp(int32_t pageNo) { return VDB_INVALID_STAMP; }
  // Whether another page in use holds the same stored bytes as this one (a page copied over another); only a
  // store in a file can tell.
  virtual bool IsCopiedPage(int32_t pageNo) { return false; }

  // The buffer of a page the cache holds for the session as it stands, or null: no read, refresh, check or
  // touch of its place among the recently used. A hint for reading ahead only; its bytes count only once
  // GetPage has handed the page out.
  const uint8_t* CachedPageBuffer(int32_t session, int32_t pageNo) const;
  TVDBPage* AddPage(int32_t session, uint16_t pageType);
  void ReleasePage(TVDBPage* page);
  virtual void CancelSessionPages(int32_t session);
  // Several changes that are to survive a crash together or not at all (a restructure's steps): a store
  // that can undo them makes the applies between the two calls one change for a crash. Nested calls
  // count; only the outermost end finishes the change.
  virtual void BeginChangeGroup() {}
  virtual void EndChangeGroup() {}
  // Changes whenever a session's pages are applied or cancelled: what a reader remembered of pages since
  // then may no longer be what the store or a session sees.
  uint64_t Generation() const { return FGeneration; }
  // Raises 20097 when a session still holds changed pages.
  void CheckNoUncommittedPages() const;

  uint16_t PageSize() const { return FPageSize; }
  uint16_t PageHeaderSize() const { return FPageHeaderSize; }
  uint16_t PageDataSize() const { return FPageDataSize; }
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t capacity) { FCapacity = capacity < 0 ? 0 : capacity; }
  // The most clean pages read in sequential runs (a scan of a whole table, the BLOBs of every note) that
  // the shared list keeps, oldest read first out; 0 for no bound beyond the capacity. A scan reads each
  // such page for a moment and is over, so without this bound a scan of a large file would fill the whole
  // capacity and push out the scattered pages kept for the reads that come back to them. A page of a run
  // that is read again later, out of a run, is kept as any other. The pages an apply writes count among
  // them when a scan or the transaction itself brought them in (read in a run, made by AddPage), in the
  // order written: a large transaction's pages, written once, would otherwise hold the whole capacity after
  // its commit, while a page that each transaction writes again keeps its place at the end.
  int32_t RunCapacity() const { return FRunCapacity; }
  // firstRoom: what the run pages may take to begin with, 0 for the whole bound. A single pass needs no more
  // than a few pages at a time, and every page it keeps beyond them is memory touched for nothing; a walk
  // that comes back to its pages (an index-order walk over many runs of record pages at once) needs one
  // page per run. So the room grows, up to the bound, whenever a run page it pushed out is asked for again
  // while a room within the bound would have kept it: at least to twice its size, and by as many pages as
  // went out after that one. Such a walk then reaches the room it needs after a few pages read again.
  void SetRunCapacity(int32_t capacity, int32_t firstRoom = 0);
  // The run pages' present share, at most RunCapacity.
  int32_t RunRoom() const { return FRunRoom; }
  // Pages among the run pages still counted (for tests).
  size_t RunPageCount() const { return FRunPages.size(); }
  // A reader that walks a table's record pages in their order reads a run as well, though the file holds
  // other pages between them (each note's BLOB after its record): while set, the pages read count among
  // the run pages. See TVDBRunReadScope.
  bool ReadingRun() const { return FReadingRun; }
  void SetReadingRun(bool value) { FReadingRun = value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool value) { FMultiUser = value; }
  bool PageChecksSuspended() const { return FPageChecksSuspended; }
  void SetPageChecksSuspended(bool value) { FPageChecksSuspended = value; }
  const TVDBSortedPageList& SharedList() const { return *FSharedList; }
  // The session's entry, or null when the session never used the cache.
  const TVDBSessionPageInfo* SessionInfo(int32_t session) const;

  // The shared list's capacity for a given amount of free memory: one page per 64 KiB, at most 1000.
  static int32_t CapacityForFreeMemory(int64_t freeBytes);

  // A page-size buffer with undefined contents, from the cache's pool: the buffers of released pages
  // serve the pages read after them.
  TVDBPageBuffer NewPageBuffer();
  const TVDBPageBufferPool* BufferPool() const { return FBufferPool.get(); }
  // Whether the pool starts on a huge block (see TVDBPageBufferPool): set by a cache sure to hold many
  // pages before its first buffer.
  void SetBuffersOnHugePages(bool value) { FBuffersOnHugePages = value; }
  // A writer that commits batch after batch of like size (a bulk load) keeps the buffers its last batch
  // took for the next one instead of giving them back at each apply: memory given back and asked for again
  // is fresh memory, whose first write costs a fault (on a virtual machine, the host's) on every page. The
  // process then stays as large as its largest batch until the cache goes, no larger than it was then.
  void SetKeepBuffersBetweenApplies(bool value) { FKeepBuffersBetweenApplies = value; }

protected:
  bool FindSessionInfo(int32_t session, size_t& index) const;
  size_t AddSessionInfo(int32_t session);
  size_t SessionIndex(int32_t session); // found or added
  bool FindPage(TVDBSortedPageList* list, int32_t pageNo, TVDBPage*& page) const;
  void DropPage(TVDBSortedPageList* list, int32_t pageNo);
  void SetPageSizes(uint16_t pageSize, uint16_t headerSize);
  void TrimSharedList();
  void TrimBufferPool() noexcept; // after an apply or a cancel (TVDBPageBufferPool::Trim)
  void TrimRunPages();
  // A run page the room pushed out (see SetRunCapacity).
  void RunPageGone(int32_t pageNo);
  // A page about to be read from the store: the room grows when the room pushed it out a moment ago.
  void GrowRunRoomFor(int32_t pageNo);
  size_t RunGoneSlot(int32_t pageNo) const;

  // Declared before every member that holds its buffers, so that it goes after them. Pools of an earlier
  // page size stay while their buffers live.
  std::unique_ptr<TVDBPageBufferPool> FBufferPool;
  std::vector<std::unique_ptr<TVDBPageBufferPool>> FRetiredPools;
  bool FBuffersOnHugePages = false;
  bool FKeepBuffersBetweenApplies = false;
  int32_t FCapacity = 0;                              // most pages the shared list keeps
  std::unique_ptr<TVDBSortedPageList> FSharedList;    // clean pages of all sessions
  std::vector<std::unique_ptr<TVDBSessionPageInfo>> FSessions; // in order of first use
  uint16_t FPageSize = 0;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0; // FPageSize - FPageHeaderSize
  int32_t FPageCount = 0;     // kept by the store
  uint64_t FGeneration = 0;   // see Generation
  bool FMultiUser = false;
  bool FPageChecksSuspended = false;
  int32_t FRunCapacity = 0;                               // see RunCapacity
  int32_t FRunRoom = 0;                                   // see RunRoom
  // The run pages the room pushed out lately, each in the slot of its number (RunGoneSlot): its number
  // and the count of pages pushed out before it. Made with the first page pushed out; a page whose slot a
  // later one took is merely forgotten.
  struct TRunGone {
    int32_t PageNo = -1;
    uint32_t Count = 0; // the low bits: only differences up to the bound count
  };
  std::vector<TRunGone> FRunGone;
  int FRunGoneShift = 32; // a page number's slot: the top bits of its product with a constant
  uint64_t FRunGoneCount = 0;
  uint64_t FRunGrownAt = 0; // FRunGoneCount when the room last grew
  // The run pages in the order they were read: page number and serial. An entry counts only while the
  // shared list holds that very page under the number with the same serial; others are skipped.
  std::deque<std::pair<int32_t, uint64_t>> FRunPages;
  uint64_t FRunSerial = 0;
  bool FReadingRun = false;                              // see ReadingRun
};

// Every entry access of a tree asks these, so they stay inline.
inline uint16_t TVDBPage::PageSize() const { return FPageManager->PageSize(); }
inline uint16_t TVDBPage::HeaderSize() const { return FPageManager->PageHeaderSize(); }
inline uint16_t TVDBPage::DataSize() const { return FPageManager->PageDataSize(); }
// A record read checks its page's stamp and type every time.
inline int32_t TVDBPage::GetStamp() const {
  if (!FBuffer) CheckBuffer();
  return GetI32(Bytes(), PH_STAMP);
}
inline uint16_t TVDBPage::GetPageType() const {
  if (!FBuffer) CheckBuffer();
  return GetU16(Bytes(), PH_TYPE);
}

// Answers a pseudo-random stamp for a new page, 0 up to (not including) 0x3FFFFFFF.
int32_t RandomPageStamp();

} // namespace qzr
