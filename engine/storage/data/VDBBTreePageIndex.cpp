// Page indexes; see VDBBTreePageIndex.h.
#include "engine/storage/data/VDBBTreePageIndex.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBTypesScan.h"
#include "platform/ByteIO.h"

#include <algorithm>

namespace qzr {

namespace {

[[noreturn]] void Raise(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }

constexpr char16_t SInvalidPageNumber[] = u"Index error: invalid page number";
constexpr char16_t SInvalidPosition[] = u"Index error: invalid position";

void PageKey(int32_t pageNo, uint8_t* key) { PutI32(std::span<uint8_t>(key, 4), 0, pageNo); }
void ValueRef(uint16_t value, uint8_t* ref) { PutU16(std::span<uint8_t>(ref, 2), 0, value); }

// Walks of one public operation share a budget; the guard drops it at the end.
struct TWalkScope {
  explicit TWalkScope(std::unique_ptr<TVDBBTreeWalk>& walk, TVDBPageManager& m) : Walk(walk) {
    if (!Walk) {
      Walk = std::make_unique<TVDBBTreeWalk>(m);
      Owner = true;
    }
  }
  ~TWalkScope() {
    if (Owner) Walk.reset();
  }
  std::unique_ptr<TVDBBTreeWalk>& Walk;
  bool Owner = false;
};

} // namespace

TVDBBTreeWalk& TVDBBTreePageIndex::Walk() {
  if (!FWalk) FWalk = std::make_unique<TVDBBTreeWalk>(FPageManager);
  return *FWalk;
}

std::unique_ptr<TVDBBTreePage> TVDBBTreePageIndex::Root(int32_t session, TVDBBTreeWalk& walk) {
  return TVDBBTreePage::Fetch(FPageManager, FKeyRef, session, FRootPage, walk, 0);
}

template <typename F>
auto TVDBBTreePageIndex::AtPath(int32_t session, const TVDBKeyPath& path, int32_t emptyCode, F&& f) {
  if (path.Count == 0) Raise(emptyCode, SInvalidPosition);
  TWalkScope scope(FWalk, FPageManager);
  const TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
  auto page = TVDBBTreePage::Fetch(FPageManager, FKeyRef, session, leaf.PageNo, *FWalk, 0);
  if (!page->IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->GetEntryCount())
    RaiseIndexCorruption(leaf.PageNo, u"the key path names no entry");
  return f(*page, leaf.EntryNo);
}

void TVDBBTreePageIndex::CreateRoot(int32_t session) {
  CheckBTreeKeyFits(FPageManager.PageDataSize(), FKeyRef.KeySize);
  Forget();
  TVDBBTreeWalk walk(FPageManager);
  auto root = TVDBBTreePage::Add(FPageManager, FKeyRef, session, walk, 0);
  root->InitRootLeaf();
  FRootPage = root->GetPageNo();
}

void TVDBBTreePageIndex::DropIndex(int32_t session) {
  Forget();
  if (FRootPage == -1) return;
  TVDBBTreeWalk walk(FPageManager);
  Root(session, walk)->FreePages(session, false);
  FRootPage = -1;
}

void TVDBBTreePageIndex::EmptyIndex(int32_t session) {
  Forget();
  if (FRootPage == -1) return;
  TVDBBTreeWalk walk(FPageManager);
  auto root = Root(session, walk);
  root->FreePages(session, true);
  root->InitRootLeaf();
}

bool TVDBBTreePageIndex::GoFirst(int32_t session, TVDBKeyPath& path) {
  if (FRootPage == -1) Raise(20115, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  path.Clear();
  return Root(session, *FWalk)->GoFirst(session, path);
}

bool TVDBBTreePageIndex::GoLast(int32_t session, TVDBKeyPath& path) {
  if (FRootPage == -1) Raise(20116, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  path.Clear();
  return Root(session, *FWalk)->GoLast(session, path);
}

bool TVDBBTreePageIndex::Next(int32_t session, TVDBKeyPath& path) {
  TWalkScope scope(FWalk, FPageManager);
  return BTreeNext(FPageManager, FKeyRef, session, path, *FWalk, 20099, 20100);
}

bool TVDBBTreePageIndex::Prior(int32_t session, TVDBKeyPath& path) {
  TWalkScope scope(FWalk, FPageManager);
  return BTreePrior(FPageManager, FKeyRef, session, path, *FWalk, 20101, 20102);
}

bool TVDBBTreePageIndex::FindPage(int32_t session, int32_t pageNo, TVDBKeyPath& path) {
  if (FRootPage == -1) Raise(20117, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  uint8_t key[4];
  PageKey(pageNo, key);
  path.Clear();
  return Root(session, *FWalk)->FindKey(session, true, path, 1, key);
}

uint16_t TVDBBTreePageIndex::GetValue(int32_t session, const TVDBKeyPath& path) {
  return AtPath(session, path, 20107, [](TVDBBTreePage& p, int32_t e) {
    return GetU16(std::span<const uint8_t>(p.EntryRef(e), 2), 0);
  });
}

void TVDBBTreePageIndex::SetValue(int32_t session, const TVDBKeyPath& path, uint16_t value) {
  Forget();
  AtPath(session, path, 20108, [&](TVDBBTreePage& p, int32_t e) {
    ValueRef(value, p.EntryRef(e));
    p.SetModified();
    return 0;
  });
}

int32_t TVDBBTreePageIndex::GetPageNo(int32_t session, const TVDBKeyPath& path) {
  return AtPath(session, path, 20103, [](TVDBBTreePage& p, int32_t e) {
    return GetI32(std::span<const uint8_t>(p.EntryKey(e), 4), 0);
  });
}

int32_t TVDBBTreePageIndex::RememberedEntry(int32_t session, int64_t limit, TVDBBTreeWalk& walk,
                                            std::unique_ptr<TVDBBTreePage>& leaf) {
  TRemembered& r = FRemembered;
  if (r.Session != session || session == VDB_NO_SESSION || r.Generation != FPageManager.Generation() ||
      limit > r.Limit || FPageManager.ChecksPageStamps()) {
    Forget();
    return -1;
  }
  const TVDBKeyPathLevel& at = r.Path.Levels[size_t(r.Path.Count - 1)];
  leaf = TVDBBTreePage::Fetch(FPageManager, FKeyRef, session, at.PageNo, walk, 0);
  if (!leaf->IsLeaf() || at.EntryNo < 0 || at.EntryNo >= leaf->GetEntryCount() ||
      GetI32(std::span<const uint8_t>(leaf->EntryKey(at.EntryNo), 4), 0) != r.PageNo) {
    // Not what was remembered: the search from the root decides, and checks the index on its way.
    Forget();
    return -1;
  }
  if (GetU16(std::span<const uint8_t>(leaf->EntryRef(at.EntryNo), 2), 0) >= limit) {
    Forget(); // full now: the search goes on past it as it would from the root
    return -1;
  }
  return at.EntryNo;
}

bool TVDBBTreePageIndex::TryRemembered(int32_t session, int64_t limit, int32_t& pageNo, TVDBKeyPath* where) {
  std::unique_ptr<TVDBBTreePage> leaf;
  if (RememberedEntry(session, limit, *FWalk, leaf) < 0) return false;
  pageNo = FRemembered.PageNo;
  if (where) where->Assign(FRemembered.Path);
  return true;
}

void TVDBBTreePageIndex::AddToEntry(TVDBBTreePage& p, int32_t e, int32_t amount) {
  const int32_t v = GetU16(std::span<const uint8_t>(p.EntryRef(e), 2), 0);
  if (!HasRoom(v, amount) || int64_t(v) + amount > 65535 || amount < 0)
    Raise(20106, u"Cannot add data item to page. Page is full");
  ValueRef(uint16_t(v + amount), p.EntryRef(e));
  p.SetModified();
}

bool TVDBBTreePageIndex::FindPageWithRoom(int32_t session, int32_t needed, int32_t& pageNo, TVDBKeyPath* where) {
  TWalkScope scope(FWalk, FPageManager);
  const int64_t roomLimit = RoomLimit(needed);
  if (FRemembered.Session != VDB_NO_SESSION && TryRemembered(session, roomLimit, pageNo, where)) return true;
  TVDBKeyPath path;
  // Only the two ends of the index are looked at: the last leaf backwards, then the first leaf forwards.
  // Either way at most m - 1 steps are taken from an end entry, so the search never leaves that leaf: the
  // leaf is fetched once and its entries read in place, not fetched again for every entry.
  for (bool fromEnd : {true, false}) {
    if (!(fromEnd ? GoLast(session, path) : GoFirst(session, path))) return false;
    const TVDBKeyPathLevel& end = path.Levels[size_t(path.Count - 1)];
    const int32_t m = end.EntryCount;
    auto leaf = TVDBBTreePage::Fetch(FPageManager, FKeyRef, session, end.PageNo, *FWalk, 0);
    if (!leaf->IsLeaf()) RaiseIndexCorruption(end.PageNo, u"the key path names no entry");
    const int32_t count = leaf->GetEntryCount();
    const int32_t step = fromEnd ? -1 : 1;
    int32_t e = end.EntryNo;
    const int64_t limit = RoomLimit(needed);
    for (int32_t counter = 1;; e += step) {
      if (e < 0 || e >= count) RaiseIndexCorruption(end.PageNo, u"the key path names no entry");
      if (GetU16(std::span<const uint8_t>(leaf->EntryRef(e), 2), 0) < limit) {
        pageNo = GetI32(std::span<const uint8_t>(leaf->EntryKey(e), 4), 0);
        path.Levels[size_t(path.Count - 1)].EntryNo = e;
        if (where) where->Assign(path);
        if (session != VDB_NO_SESSION && !FPageManager.ChecksPageStamps()) {
          FRemembered.Session = session;
          FRemembered.Generation = FPageManager.Generation();
          FRemembered.Limit = limit;
          FRemembered.PageNo = pageNo;
          FRemembered.Path.Assign(path);
        }
        return true;
      }
      if (++counter >= m) break;
    }
  }
  Forget();
  return false;
}

void TVDBBTreePageIndex::AddValue(int32_t session, int32_t amount, int32_t pageNo, const TVDBKeyPath* at) {
  if (FRootPage == -1) Raise(20118, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  // The value is read and written in one visit of its leaf.
  const auto add = [&](TVDBBTreePage& p, int32_t e) { AddToEntry(p, e, amount); };
  // A path handed over is taken only while its entry is still the page's.
  if (at && at->Count > 0 && AtPath(session, *at, 20107, [&](TVDBBTreePage& p, int32_t e) {
        if (GetI32(std::span<const uint8_t>(p.EntryKey(e), 4), 0) != pageNo) return false;
        add(p, e);
        return true;
      })) {
    // Adding to the remembered entry is the one change that keeps it (note 3).
    const TVDBKeyPathLevel& leaf = at->Levels[size_t(at->Count - 1)];
    const TVDBKeyPathLevel* kept =
        FRemembered.Path.Count > 0 ? &FRemembered.Path.Levels[size_t(FRemembered.Path.Count - 1)] : nullptr;
    if (FRemembered.Session != session || FRemembered.PageNo != pageNo || !kept || kept->PageNo != leaf.PageNo ||
        kept->EntryNo != leaf.EntryNo)
      Forget();
    return;
  }
  Forget();
  TVDBKeyPath path;
  if (!FindPage(session, pageNo, path)) {
    if (amount < 0 || amount > 65535) Raise(20106, u"Cannot add data item to page. Page is full");
    uint8_t key[4], ref[2];
    PageKey(pageNo, key);
    ValueRef(uint16_t(amount), ref);
    TVDBKeyPath insertPath;
    Root(session, *FWalk)->InsertEntry(session, key, insertPath, ref);
    return;
  }
  AtPath(session, path, 20107, [&](TVDBBTreePage& p, int32_t e) {
    add(p, e);
    return 0;
  });
}

void TVDBBTreePageIndex::SubtractValue(int32_t session, int32_t amount, int32_t newValue, int32_t pageNo) {
  Forget();
  if (FRootPage == -1) Raise(20110, u"Invalid page number");
  TWalkScope scope(FWalk, FPageManager);
  TVDBKeyPath path;
  if (!FindPage(session, pageNo, path)) Raise(20111, u"Invalid page number");
  const int32_t v = GetValue(session, path);
  if (newValue < 0) {
    if (v == 0) Raise(20112, u"Index error: page is empty");
    // More than the page holds would wrap its count; it is refused before anything changes.
    if (amount < 0 || amount > v)
      throw EVDBException::CreateNativeFmt(20040, u"Cannot subtract %d from the value %d of page %d",
                                           {amount, v, pageNo});
    newValue = v - amount;
  }
  if (newValue > 65535) Raise(20106, u"Cannot add data item to page. Page is full");
  if (newValue != 0) {
    SetValue(session, path, uint16_t(newValue));
    return;
  }
  uint8_t key[4], ref[2];
  PageKey(pageNo, key);
  ValueRef(uint16_t(v), ref);
  TVDBKeyPath deletePath;
  Root(session, *FWalk)->DeleteEntry(session, key, deletePath, ref);
}

// ---------------------------------------------------------------------------------------------------
// TVDBBTreeRecordPageIndex

// Every scan of a table from its start or end asks for an end page: the key of the end entry is the page
// number, read in the one walk down that finds it (the same leaf and entry a key path to it would name).
bool TVDBBTreeRecordPageIndex::GetFirstPage(int32_t session, int32_t& pageNo) {
  if (FRootPage == -1) Raise(20115, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  uint8_t key[VDB_PAGE_KEY_SIZE];
  if (!Root(session, *FWalk)->GetFirstKey(session, key)) return false;
  pageNo = GetI32(std::span<const uint8_t>(key, 4), 0);
  return true;
}

bool TVDBBTreeRecordPageIndex::GetLastPage(int32_t session, int32_t& pageNo) {
  if (FRootPage == -1) Raise(20116, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  uint8_t key[VDB_PAGE_KEY_SIZE];
  if (!Root(session, *FWalk)->GetLastKey(session, key)) return false;
  pageNo = GetI32(std::span<const uint8_t>(key, 4), 0);
  return true;
}

bool TVDBBTreeRecordPageIndex::GetNextPage(int32_t session, int32_t pageNo, int32_t& result) {
  TWalkScope scope(FWalk, FPageManager);
  TVDBKeyPath path;
  if (!FindPage(session, pageNo, path)) Raise(20104, u"Invalid page number");
  if (!Next(session, path)) return false;
  result = GetPageNo(session, path);
  return true;
}

bool TVDBBTreeRecordPageIndex::GetPageBeside(int32_t session, int32_t pageNo, bool forward, int32_t& result) {
  if (FRootPage == -1) Raise(20117, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  // As an index in key order goes on from a key it no longer holds: the search is strict, the page number
  // being the key of this order.
  uint8_t key[4];
  PageKey(pageNo, key);
  TVDBKeyPath path;
  if (!Root(session, *FWalk)->FindKey(session, forward, path, forward ? skAfter : skBefore, key)) return false;
  result = GetPageNo(session, path);
  return true;
}

bool TVDBBTreeRecordPageIndex::IsNextPage(int32_t session, int32_t pageNo, int32_t candidate) {
  // The index keeps pages in the order of their numbers: a step back or in place is never the next page,
  // and a reader that jumps about (rows in another index's order) asks this for every other record.
  if (candidate <= pageNo) return false;
  if (FRootPage == -1) Raise(20117, SInvalidPageNumber);
  TWalkScope scope(FWalk, FPageManager);
  // Far apart pages part ways high up in the tree: where a whole child lies between the two, that child's
  // pages come between them, and no leaf needs to be read to know it. A reader that jumps about in a
  // large table would otherwise read a leaf of this index from the file for every record.
  uint8_t low[4], high[4];
  PageKey(pageNo, low);
  PageKey(candidate, high);
  auto childFor = [](TVDBBTreePage& node, const uint8_t* key) {
    int32_t at = 0;
    const bool found = node.FindPosition(-1, key, nullptr, false, 1, 1, at) == VDB_POS_FOUND;
    return std::max(found ? at : at - 1, 0);
  };
  for (auto node = Root(session, *FWalk); !node->IsLeaf();) {
    const int32_t from = childFor(*node, low), to = childFor(*node, high);
    if (to > from + 1) return false;
    if (to != from) break;
    node = node->FetchChild(session, from);
  }
  TVDBKeyPath path;
  return FindPage(session, pageNo, path) && Next(session, path) && GetPageNo(session, path) == candidate;
}

bool TVDBBTreeRecordPageIndex::GetPriorPage(int32_t session, int32_t pageNo, int32_t& result) {
  TWalkScope scope(FWalk, FPageManager);
  TVDBKeyPath path;
  if (!FindPage(session, pageNo, path)) Raise(20105, u"Invalid page number");
  if (!Prior(session, path)) return false;
  result = GetPageNo(session, path);
  return true;
}

void TVDBBTreeRecordPageIndex::LocateRecNo(int32_t session, int32_t& pageNo, int32_t& position, int64_t n) {
  if (n < 0) throw EVDBException::CreateNativeFmt(20041, u"Invalid record number %d", {n});
  TWalkScope scope(FWalk, FPageManager);
  TVDBKeyPath path;
  constexpr char16_t SBeyond[] = u"Cannot set RecNo greater than RecordCount";
  if (!GoFirst(session, path)) Raise(20113, SBeyond);
  for (int64_t sum = 0;;) {
    const int32_t v = GetValue(session, path);
    if (n < sum + v) {
      pageNo = GetPageNo(session, path);
      position = int32_t(n - sum);
      return;
    }
    sum += v;
    if (!Next(session, path)) Raise(20113, SBeyond);
  }
}

void TVDBBTreeRecordPageIndex::GetRecNo(int32_t session, int32_t pageNo, int64_t& result, int32_t position) {
  TWalkScope scope(FWalk, FPageManager);
  TVDBKeyPath path;
  if (!FindPage(session, pageNo, path)) Raise(20114, u"Invalid page number");
  int64_t sum = 0;
  while (Prior(session, path)) sum += GetValue(session, path);
  result = sum + position;
}

int64_t TVDBBTreeRecordPageIndex::CheckRecordCount(int32_t session, int64_t expected) {
  TWalkScope scope(FWalk, FPageManager);
  TVDBKeyPath path;
  int64_t sum = 0;
  if (GoFirst(session, path)) {
    do
      sum += GetValue(session, path);
    while (Next(session, path));
  }
  if (sum != expected)
    throw EVDBException::CreateNativeFmt(
        20292,
        u"Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d",
        {sum, expected});
  return sum;
}

// ---------------------------------------------------------------------------------------------------
// TVDBBTreeBlobPageIndex

int32_t TVDBBTreeBlobPageIndex::GetUsedSpace(int32_t session, int32_t pageNo) {
  TVDBKeyPath path;
  if (!FindPage(session, pageNo, path)) return -1;
  return GetValue(session, path);
}

} // namespace qzr
