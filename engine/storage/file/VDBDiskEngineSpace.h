// The free-space maps of a database file: PFS pages (one bit per page, in use or free) and EAM pages (two
// bits per extent, whether it still has a free page), kept at fixed page numbers. The manager hands out
// and takes back page numbers for the disk store, grows the file when no page is free and shrinks it when
// enough pages at its end have become free.
//
// Notes on the design
// -------------------
// With D the page data size and s the extent size: one PFS page covers P = 8 * D pages, one EAM page
// X = 4 * D extents, that is E = X * s pages. PFS page k is page k * P; EAM page k is page k * E, or
// k * E + 1 when k * E is a PFS page. In a new file page 0 is PFS page 0 and page 1 EAM page 0.
//
// Invariants:
//   1. Map pages are recorded as in use in their PFS page and never enter the page cache; they are read
//      and written one page object at a time and written back as soon as they change.
//   2. An extent's EAM code is 3 only when every one of its pages is in use, else 1 (0: not described yet).
//   3. The total page count and the highest used page live in the database header; every allocation and
//      release re-reads them first and writes them back last, under the database lock, so processes that
//      share the file see each other's allocations. Under a lock the store already held (a batch, an
//      apply) the counts read or written since it was taken are still the file's and are not read again.
//   4. The file grows by at least a tenth of its size (at least an extent; 6 pages for an empty file) and
//      shrinks only by whole growth steps.
//   5. Every page number, bit and byte index derived here is checked against the page count and the page
//      data; a damaged map raises an error instead of reading or writing outside a page.
//   6. Where the store defers them (its invariant 11), the changes of a journaled change are not written
//      at once: the map pages they alter stay in the kept pages, marked, and the counts in the store's
//      header, until WriteDeferred writes them all. Until then the kept pages and counts are the only
//      current ones: they outlive the lock (exceptions to invariants 1 and 3), a failed change keeps
//      them, and a header read from the file keeps the counts kept. Only a rollback or closing the file
//      drops them unwritten, which leaves the file's maps as the change found them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace qzr {

struct TVDBDatabaseHeader;
class TVDBDiskPageManager;
class TVDBPage;

class TVDBDatabaseFreeSpaceManager {
public:
  explicit TVDBDatabaseFreeSpaceManager(TVDBDiskPageManager& store);
  TVDBDatabaseFreeSpaceManager(const TVDBDatabaseFreeSpaceManager&) = delete;
  TVDBDatabaseFreeSpaceManager& operator=(const TVDBDatabaseFreeSpaceManager&) = delete;

  int32_t AllocatePage();
  void FreePage(int32_t pageNo);
  void CheckNotMapPage(int32_t pageNo) const; // raises 30434 for a map page
  bool IsMapPage(int32_t pageNo) const;

  int32_t PFSInterval() const { return FPFSInterval; }
  int32_t EAMInterval() const { return FEAMInterval; }
  int32_t ExtentsPerEAMPage() const { return FExtentsPerEAM; }
  int32_t ExtentSize() const { return FExtentSize; }
  int32_t HighestUsedPage() const { return FHighestUsedPage; }
  int32_t TotalPages() const { return FTotalPages; }
  int32_t EAMPageNo(int32_t index) const;
  // Record pages are accepted without their owner-table check while set (repairing a database).
  bool RepairMode = false;

  // Internal steps, public for the tests of the map layout. UpdateEAM is reached with a page outside the
  // file only by a direct call: every operation checks the page against the PFS first.
  bool IsPageUsed(int32_t pageNo);
  int32_t GrowthSize() const;
  void UpdateEAM(int32_t pageNo);

  // For a check of the maps. The code the extent map holds for extent x (0 not yet described, 1 a page of
  // it free, 3 every page in use; 2 is no code), 30428 when its map page is not an extent map; the code its
  // pages' bits call for (1 or 3); and the highest page, not a map page, that the bits mark in use.
  // IsPageMarkedInUse reads a page's bit wherever its PFS page lies in the file: the allocator's shortcut
  // (a PFS page past the highest used page covers no page in use) holds only in a sound map, and the map
  // pages that growth lays out past that page mark themselves in use all the same.
  bool IsPageMarkedInUse(int32_t pageNo);
  uint8_t StoredExtentCode(int32_t x);
  uint8_t ExpectedExtentCode(int32_t x);
  int32_t LastPageMarkedInUse();

private:
  class TMapPage;
  void Refresh();
  void Save();
  template <typename F>
  void ChangeUnderLock(int32_t lockErrorCode, bool writesWhenDeferred, F&& change);
  int32_t FindFreePage();
  int32_t SearchEAMPage(int32_t index);
  int32_t FindLastUsedPage();
  int32_t Grow();
  void Shrink();
  void SetPageInUse(int32_t pageNo, bool inUse);
  void SetPFSBit(int32_t pageNo, bool inUse, bool tolerateSame = false);
  void SaveQuietly() noexcept;

  TVDBDiskPageManager& FStore; // the database file whose maps these are (not owned)
  int32_t FExtentSize;         // s
  int32_t FPFSInterval;        // P = 8 * D
  int32_t FExtentsPerEAM;      // X = 4 * D
  int32_t FEAMInterval;        // E = X * s
  int32_t FHighestUsedPage;    // copy of the header's; -1 for a database without pages
  int32_t FTotalPages;         // copy of the header's
  // The map pages read or written while this store holds the database lock (one change, or every release
  // of an apply). No other process changes a map page while the lock is held, so a page read once is not
  // read again; every change is still written at once. Emptied when the lock is released, and after a
  // failed change.
  std::map<int32_t, std::unique_ptr<TVDBPage>> FMapCache;
  bool FCaching = false;
  // The counts were read or written under the database lock the store still holds: no other process can
  // have changed them, and the store's header holds them.
  bool FCountsCurrent = false;
  // Per EAM page kept: the first data byte that may still describe an open extent (one with a free page).
  // Lowered whenever an extent of the page opens again; dropped with the kept pages.
  std::map<int32_t, int32_t> FEAMHints;
  // Per PFS page kept: the first data byte that may still have a free page's bit.
  std::map<int32_t, int32_t> FPFSHints;
  // The highest used page was found in the kept maps (and only raised by allocations since): no used page
  // lies above it. Dropped with the kept pages and whenever the counts are read again.
  bool FHighestExact = false;

  // Changes waiting for WriteDeferred (invariant 6): the map pages altered, among the kept ones.
  bool FDeferred = false;
  std::set<int32_t> FDeferredPages;

public:
  // Forgets the kept map pages and counts, deferred changes included (after a rollback, at close).
  void DropMapCache() noexcept {
    FMapCache.clear();
    FEAMHints.clear();
    FPFSHints.clear();
    FCountsCurrent = false;
    FHighestExact = false;
    FDeferred = false;
    FDeferredPages.clear();
  }
  // Called by the store when it releases the database lock for good: the kept map pages may change now,
  // unless they hold changes that wait for the apply.
  void LockReleased() noexcept {
    if (!FDeferred) DropMapCache();
  }
  // Writes the deferred map pages and counts (invariant 6); nothing when none wait. A failure keeps what
  // was not written yet, to be written again or dropped by a rollback.
  void WriteDeferred();
  bool HasDeferred() const { return FDeferred; }
  // The counts that wait to be written, put into a header just read from the file.
  void KeepDeferredCounts(TVDBDatabaseHeader& header) const;
};

} // namespace qzr
