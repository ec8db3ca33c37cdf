// The free-space maps: allocation, release, growth and shrinking through PFS and EAM pages. The layout
// and its invariants are stated once, in VDBDiskEngineSpace.h.
#include "engine/storage/file/VDBDiskEngineSpace.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/CheckedInt.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace qzr {

// One map page, read straight from the store (session -2, never in the cache) and checked by type. During
// a change under the database lock the page is kept in the manager's map cache and served from there.
class TVDBDatabaseFreeSpaceManager::TMapPage {
public:
  // Reads page pageNo; its type must be expected (else nativeCode). A fresh page of that type when
  // fresh is set (new map pages: first data byte 1, the rest 0).
  TMapPage(TVDBDatabaseFreeSpaceManager& owner, int32_t pageNo, uint16_t expected, int32_t nativeCode,
           bool fresh = false)
      : FOwner(owner), FStore(owner.FStore) {
    auto* cache = owner.FCaching || owner.FDeferred ? &owner.FMapCache : nullptr;
    // A map page read or written outside a change (a direct call) is not kept, and nothing kept is trusted
    // after it.
    if (!cache) owner.DropMapCache();
    if (cache && !fresh) {
      auto it = cache->find(pageNo);
      if (it != cache->end()) {
        FPage = it->second.get();
        CheckPageType(FPage->GetPageType(), expected, nativeCode);
        return;
      }
    }
    auto page = std::make_unique<TVDBPage>(&FStore);
    page->AllocBuffer();
    page->PageNo = pageNo;
    page->Session = VDB_INTERNAL_SESSION;
    if (fresh) {
      page->SetPageType(expected);
      page->Data()[0] = 1;
      FChanged = true;
    } else {
      // A page that cannot be read keeps its fresh header and fails the type check below.
      FStore.ReadPage(page.get());
      CheckPageType(page->GetPageType(), expected, nativeCode);
    }
    FPage = page.get();
    if (cache)
      (*cache)[pageNo] = std::move(page);
    else
      FOwned = std::move(page);
  }

  uint8_t Byte(int32_t i) const { return FPage->Data()[Checked(i)]; }
  void SetByte(int32_t i, uint8_t value) {
    uint8_t& b = FPage->Data()[Checked(i)];
    if (b == value) return;
    b = value;
    FChanged = true;
  }
  int32_t DataSize() const { return FStore.PageDataSize(); }
  void WriteIfChanged() {
    if (FChanged) {
      if (FOwner.FDeferred)
        FOwner.FDeferredPages.insert(FPage->PageNo);
      else
        FStore.WritePage(FPage);
    }
    FChanged = false;
  }

private:
  size_t Checked(int32_t i) const {
    if (i < 0 || i >= DataSize()) RaiseIntOverflow();
    return static_cast<size_t>(i);
  }
  TVDBDatabaseFreeSpaceManager& FOwner;
  TVDBDiskPageManager& FStore;
  std::unique_ptr<TVDBPage> FOwned; // the page, when it is not kept in the map cache
  TVDBPage* FPage = nullptr;
  bool FChanged = false; // written back only when a byte changed
};

namespace {

[[noreturn]] void RaiseLocked(int32_t code) { throw EVDBException::CreateNative(code, u"Database is locked"); }

// Index of the last map page of a kind with the given interval in a file of total pages.
int32_t LastMapIndex(int32_t total, int32_t interval) { return total < 2 ? 0 : (total - 1) / interval; }

} // namespace

TVDBDatabaseFreeSpaceManager::TVDBDatabaseFreeSpaceManager(TVDBDiskPageManager& store) : FStore(store) {
  const TVDBDatabaseHeader& h = store.GetDatabaseHeader();
  FExtentSize = h.ExtentSize;
  FHighestUsedPage = h.HighestPage;
  FTotalPages = h.TotalPages;
  int32_t d = store.PageDataSize();
  // The store has checked the sizes; a zero here would only come from a caller that did not.
  if (FExtentSize <= 0 || d <= 0) throw EVDBException::CreateNative(20237, u"Invalid database format");
  FPFSInterval = CheckedMul<int32_t>(8, d);
  FExtentsPerEAM = CheckedMul<int32_t>(4, d);
  FEAMInterval = CheckedMul<int32_t>(FExtentsPerEAM, FExtentSize);
}

int32_t TVDBDatabaseFreeSpaceManager::EAMPageNo(int32_t index) const {
  int64_t n = static_cast<int64_t>(index) * FEAMInterval;
  if (n % FPFSInterval == 0) ++n;
  return CheckedCast<int32_t>(n);
}

bool TVDBDatabaseFreeSpaceManager::IsMapPage(int32_t pageNo) const {
  if (pageNo < 0) return false;
  // Every page fetch asks: below the first map page after the first two, the answer needs no division.
  if (pageNo > 1 && pageNo < FPFSInterval && pageNo < FEAMInterval) return false;
  if (pageNo % FPFSInterval == 0 || pageNo % FEAMInterval == 0) return true;
  return (pageNo - 1) % FPFSInterval == 0 && (pageNo - 1) % FEAMInterval == 0;
}

void TVDBDatabaseFreeSpaceManager::CheckNotMapPage(int32_t pageNo) const {
  if (IsMapPage(pageNo))
    throw EVDBException::CreateNativeFmt(30434, u"Cannot delete PFS or EAM page. PageNo=%d", {pageNo});
}

int32_t TVDBDatabaseFreeSpaceManager::GrowthSize() const {
  if (FTotalPages == 0) return 6;
  return std::max(FExtentSize, FTotalPages / 10);
}

void TVDBDatabaseFreeSpaceManager::Refresh() {
  FHighestExact = false;
  FStore.ReadDatabaseHeader();
  const TVDBDatabaseHeader& h = FStore.GetDatabaseHeader();
  FHighestUsedPage = h.HighestPage;
  FTotalPages = h.TotalPages;
}

void TVDBDatabaseFreeSpaceManager::Save() {
  TVDBDatabaseHeader& h = FStore.GetDatabaseHeader();
  if (h.HighestPage == FHighestUsedPage && h.TotalPages == FTotalPages) return;
  h.HighestPage = FHighestUsedPage;
  h.TotalPages = FTotalPages;
  if (!FDeferred) FStore.WriteDatabaseHeader();
}

void TVDBDatabaseFreeSpaceManager::KeepDeferredCounts(TVDBDatabaseHeader& h) const {
  if (!FDeferred) return;
  h.HighestPage = FHighestUsedPage;
  h.TotalPages = FTotalPages;
}

void TVDBDatabaseFreeSpaceManager::WriteDeferred() {
  if (!FDeferred) return;
  if (!RetryLock([this] { return FStore.LockDatabase(); })) RaiseLocked(20231);
  try {
    // In page order; each page leaves the marks once it is written, so that a failure keeps the rest.
    while (!FDeferredPages.empty()) {
      const int32_t pageNo = *FDeferredPages.begin();
      auto it = FMapCache.find(pageNo);
      if (it != FMapCache.end()) FStore.WritePage(it->second.get());
      FDeferredPages.erase(FDeferredPages.begin());
    }
    TVDBDatabaseHeader& h = FStore.GetDatabaseHeader();
    h.HighestPage = FHighestUsedPage;
    h.TotalPages = FTotalPages;
    FStore.WriteDatabaseHeader();
    FDeferred = false;
  } catch (...) {
    FStore.UnlockDatabase();
    throw;
  }
  FStore.UnlockDatabase();
}

void TVDBDatabaseFreeSpaceManager::SaveQuietly() noexcept {
  try {
    Save();
  } catch (...) {
    // The first failure is the one reported.
  }
}

// Runs a change of the maps under the database lock: the maps are refreshed from the file first and saved
// after; on a failure the maps are still saved (the first failure is the one reported) and the lock is
// always released. A change that writes nothing over the file while changes are deferred (an allocation,
// which at most grows the file) takes no lock: no other connection writes the file then (invariant 6),
// and it spares a transaction two system calls per page it takes.
template <typename F>
void TVDBDatabaseFreeSpaceManager::ChangeUnderLock(int32_t lockErrorCode, bool writesWhenDeferred, F&& change) {
  // Under a lock the store already held, the counts read or written since it was taken are the file's;
  // deferred counts are newer than the file's (invariant 6).
  const bool held = FDeferred || (FStore.DatabaseLockDepth() > 0 && FCountsCurrent);
  const bool defer = FDeferred || FStore.DefersMapWrites();
  const bool locks = !FDeferred || writesWhenDeferred;
  if (locks && !RetryLock([this] { return FStore.LockDatabase(); })) RaiseLocked(lockErrorCode);
  auto unlock = [&] {
    if (locks) FStore.UnlockDatabase();
  };
  // The store drops the kept pages when it releases the lock for good (DropMapCache); a failed change
  // drops them at once, since a page it changed may not have reached the file, unless they hold deferred
  // changes, which the file does not have either.
  FCaching = true;
  try {
    if (held) {
      const TVDBDatabaseHeader& h = FStore.GetDatabaseHeader();
      FHighestUsedPage = h.HighestPage;
      FTotalPages = h.TotalPages;
    } else {
      Refresh();
    }
    FCountsCurrent = true;
    FDeferred = defer;
    change();
  } catch (...) {
    FCaching = false;
    if (!FDeferred) DropMapCache();
    SaveQuietly();
    unlock();
    throw;
  }
  FCaching = false;
  try {
    Save();
  } catch (...) {
    unlock();
    throw;
  }
  unlock();
}

int32_t TVDBDatabaseFreeSpaceManager::AllocatePage() {
  int32_t n = -1;
  ChangeUnderLock(20231, false, [&] {
    n = FindFreePage();
    if (n == -1) n = Grow();
    if (FHighestUsedPage < n) FHighestUsedPage = n;
  });
  return n;
}

void TVDBDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
  ChangeUnderLock(20232, true, [&] {
    SetPageInUse(pageNo, false);
    // A release below the highest used page leaves it where it is, once the maps kept have shown where it is.
    if (!FHighestExact || pageNo >= FHighestUsedPage) {
      FHighestUsedPage = FindLastUsedPage();
      FHighestExact = FCaching;
    }
    Shrink();
  });
}

void TVDBDatabaseFreeSpaceManager::SetPageInUse(int32_t pageNo, bool inUse) {
  SetPFSBit(pageNo, inUse);
  UpdateEAM(pageNo);
}

int32_t TVDBDatabaseFreeSpaceManager::FindFreePage() {
  if (FHighestUsedPage == -1) return -1;
  int32_t last = LastMapIndex(FTotalPages, FEAMInterval);
  int32_t n = SearchEAMPage(last);
  for (int32_t k = 0; n == -1 && k < last; ++k) n = SearchEAMPage(k);
  if (n != -1) SetPageInUse(n, true);
  return n;
}

int32_t TVDBDatabaseFreeSpaceManager::SearchEAMPage(int32_t index) {
  int32_t x = -1;
  {
    TMapPage eam(*this, EAMPageNo(index), ptEAM, 30423);
    // While the map pages are kept, the bytes before the hint are known to describe no open extent.
    int32_t& hint = FEAMHints[index];
    int32_t i = std::clamp(hint, 0, eam.DataSize());
    for (; i < eam.DataSize() && x == -1; ++i) {
      uint8_t b = eam.Byte(i);
      if (b == 0xFF) continue;
      for (int32_t j = 0; j < 4; ++j)
        if ((b & (2u << (2 * j))) == 0) { // code below 2
          x = static_cast<int32_t>(static_cast<int64_t>(index) * FExtentsPerEAM + 4 * i + j);
          break;
        }
    }
    hint = x == -1 ? i : i - 1;
  }
  if (x == -1) return -1;
  int64_t first = static_cast<int64_t>(x) * FExtentSize;
  int64_t p = first / FPFSInterval;
  int64_t q = (first + FExtentSize - 1) / FPFSInterval;
  if (p * FPFSInterval >= FTotalPages) return -1;
  while (q * FPFSInterval >= FTotalPages) --q;
  int64_t candidate = -1;
  for (int64_t c = p; c <= q && candidate == -1; ++c) {
    TMapPage pfs(*this, static_cast<int32_t>(c * FPFSInterval), ptPFS, 30423);
    // As for the EAM pages: the bytes before the hint are known to be full while the pages are kept.
    int32_t& hint = FPFSHints[static_cast<int32_t>(c)];
    int32_t i = std::clamp(hint, 0, pfs.DataSize());
    for (; i < pfs.DataSize(); ++i) {
      uint8_t b = pfs.Byte(i);
      if (b == 0xFF) continue;
      int bit = 0;
      while (b & (1u << bit)) ++bit;
      candidate = c * FPFSInterval + 8 * i + bit;
      break;
    }
    hint = i;
  }
  return candidate >= 0 && candidate < FTotalPages ? static_cast<int32_t>(candidate) : -1;
}

int32_t TVDBDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (FHighestUsedPage == -1) return -1;
  for (int32_t c = LastMapIndex(FTotalPages, FPFSInterval); c >= 0; --c) {
    TMapPage pfs(*this, CheckedMul(c, FPFSInterval), ptPFS, 30432);
    for (int32_t i = pfs.DataSize() - 1; i >= 0; --i) {
      uint8_t b = pfs.Byte(i);
      if (b == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (!(b & (1u << bit))) continue;
        int64_t n = static_cast<int64_t>(c) * FPFSInterval + 8 * i + bit;
        if (n <= INT32_MAX && !IsMapPage(static_cast<int32_t>(n))) return static_cast<int32_t>(n);
      }
    }
  }
  return -1;
}

int32_t TVDBDatabaseFreeSpaceManager::Grow() {
  bool empty = FHighestUsedPage == -1;
  int32_t lastPFS = empty ? -1 : LastMapIndex(FTotalPages, FPFSInterval);
  int32_t lastEAM = empty ? -1 : LastMapIndex(FTotalPages, FEAMInterval);
  int32_t candidate = CheckedAdd(FHighestUsedPage, 1);
  while (IsMapPage(candidate)) candidate = CheckedAdd(candidate, 1);
  int32_t g = GrowthSize();
  if (candidate >= static_cast<int64_t>(FTotalPages) + g) g = CheckedAdd(CheckedSub(candidate, FTotalPages), 1);
  while (IsMapPage(CheckedSub(CheckedAdd(FTotalPages, g), 1))) g = CheckedAdd(g, 1);
  FStore.GrowFile(g);
  FTotalPages = FStore.GetDatabaseHeader().TotalPages;
  int32_t newLastPFS = LastMapIndex(FTotalPages, FPFSInterval);
  int32_t newLastEAM = LastMapIndex(FTotalPages, FEAMInterval);
  for (int32_t k = lastPFS + 1; k <= newLastPFS; ++k) {
    FPFSHints.erase(k);
    TMapPage pfs(*this, CheckedMul(k, FPFSInterval), ptPFS, 0, true);
    pfs.WriteIfChanged();
  }
  for (int32_t k = lastEAM + 1; k <= newLastEAM; ++k) {
    FEAMHints.erase(k);
    TMapPage eam(*this, EAMPageNo(k), ptEAM, 0, true);
    eam.WriteIfChanged();
  }
  FHighestUsedPage = candidate;
  // A map page cut off by an earlier shrink may have left its bit set in a PFS page that survived.
  for (int32_t k = lastEAM + 1; k <= newLastEAM; ++k) SetPFSBit(EAMPageNo(k), true, true);
  for (int32_t k = lastPFS + 1; k <= newLastPFS; ++k) UpdateEAM(k * FPFSInterval);
  SetPageInUse(candidate, true);
  return candidate;
}

void TVDBDatabaseFreeSpaceManager::Shrink() {
  int32_t g = GrowthSize();
  int64_t f = static_cast<int64_t>(FTotalPages) - FHighestUsedPage - 1;
  if (f < g) return;
  FStore.ShrinkFile(static_cast<int32_t>((f / g) * g));
  FTotalPages = FStore.GetDatabaseHeader().TotalPages;
}

void TVDBDatabaseFreeSpaceManager::SetPFSBit(int32_t pageNo, bool inUse, bool tolerateSame) {
  if (pageNo < 0 || pageNo >= FTotalPages)
    throw EVDBException::CreateNativeFmt(30430, u"Page: %d cannot be addressed. TotalPageCount=%d",
                                         {pageNo, FTotalPages});
  int32_t rel = pageNo % FPFSInterval;
  TMapPage pfs(*this, pageNo - rel, ptPFS, 30424);
  uint8_t b = pfs.Byte(rel / 8);
  uint8_t mask = static_cast<uint8_t>(1u << (rel % 8));
  bool set = (b & mask) != 0;
  if (set == inUse) {
    if (tolerateSame) return;
    if (inUse) throw EVDBException::CreateNativeFmt(30425, u"Page: %d already used", {pageNo});
    throw EVDBException::CreateNativeFmt(30427, u"Page: %d already free", {pageNo});
  }
  pfs.SetByte(rel / 8, static_cast<uint8_t>(inUse ? (b | mask) : (b & ~mask)));
  if (!inUse) {
    auto hint = FPFSHints.find(pageNo / FPFSInterval);
    if (hint != FPFSHints.end()) hint->second = std::min(hint->second, rel / 8);
  }
  pfs.WriteIfChanged();
}

uint8_t TVDBDatabaseFreeSpaceManager::ExpectedExtentCode(int32_t x) {
  bool used = false, free = false;
  int64_t first = static_cast<int64_t>(x) * FExtentSize;
  // The extent's bits lie in one PFS page, or in two when the extent straddles a PFS interval: each is
  // read once, not once per page of the extent.
  std::unique_ptr<TMapPage> pfs;
  int64_t pfsNo = -1;
  for (int64_t n = first; n < first + FExtentSize && !(used && free); ++n) {
    int64_t rel = n % FPFSInterval;
    bool inUse = false;
    if (n <= INT32_MAX && n - rel <= FHighestUsedPage) {
      if (n - rel != pfsNo) {
        pfsNo = n - rel;
        pfs = std::make_unique<TMapPage>(*this, static_cast<int32_t>(pfsNo), ptPFS, 30430);
      }
      inUse = (pfs->Byte(static_cast<int32_t>(rel / 8)) & (1u << (rel % 8))) != 0;
    }
    if (inUse)
      used = true;
    else
      free = true;
  }
  return (used && !free) ? 3 : 1;
}

uint8_t TVDBDatabaseFreeSpaceManager::StoredExtentCode(int32_t x) {
  const int64_t first = static_cast<int64_t>(x) * FExtentSize;
  TMapPage eam(*this, EAMPageNo(CheckedCast<int32_t>(first / FEAMInterval)), ptEAM, 30428);
  const int32_t i = x % FExtentsPerEAM;
  return static_cast<uint8_t>((eam.Byte(i / 4) >> (2 * (i % 4))) & 3u);
}

int32_t TVDBDatabaseFreeSpaceManager::LastPageMarkedInUse() { return FindLastUsedPage(); }

bool TVDBDatabaseFreeSpaceManager::IsPageMarkedInUse(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPages) return false;
  const int32_t rel = pageNo % FPFSInterval;
  TMapPage pfs(*this, pageNo - rel, ptPFS, 30430);
  return (pfs.Byte(rel / 8) & (1u << (rel % 8))) != 0;
}

void TVDBDatabaseFreeSpaceManager::UpdateEAM(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPages)
    throw EVDBException::CreateNativeFmt(30431, u"Page: %d cannot be addressed. TotalPageCount=%d",
                                         {pageNo, FTotalPages});
  int32_t x = pageNo / FExtentSize;
  TMapPage eam(*this, EAMPageNo(pageNo / FEAMInterval), ptEAM, 30428);
  const uint8_t code = ExpectedExtentCode(x);
  int32_t i = x % FExtentsPerEAM;
  int shift = 2 * (i % 4);
  if (code == 1) {
    auto hint = FEAMHints.find(pageNo / FEAMInterval);
    if (hint != FEAMHints.end()) hint->second = std::min(hint->second, i / 4);
  }
  uint8_t b = eam.Byte(i / 4);
  eam.SetByte(i / 4, static_cast<uint8_t>((b & ~(3u << shift)) | (code << shift)));
  eam.WriteIfChanged();
}

bool TVDBDatabaseFreeSpaceManager::IsPageUsed(int32_t pageNo) {
  if (pageNo < 0) return false;
  int32_t rel = pageNo % FPFSInterval;
  int32_t pfsNo = pageNo - rel;
  if (pfsNo > FHighestUsedPage) return false;
  TMapPage pfs(*this, pfsNo, ptPFS, 30430);
  return (pfs.Byte(rel / 8) & (1u << (rel % 8))) != 0;
}

} // namespace qzr
