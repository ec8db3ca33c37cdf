// B-tree pages, search, insertion and deletion; see VDBBTree.h.
#include "engine/storage/data/VDBBTree.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <cstring>
#include <vector>

namespace qzr {

namespace {


[[noreturn]] void RaiseIntegrity(int32_t code, const char16_t* text, int32_t pageNo, int32_t entryNo) {
  throw EVDBException::CreateNativeFmt(code, text, {pageNo, entryNo});
}

// The order checks share this text, so the error code alone tells which one failed: 20028 within a
// leaf, 20029 between two separators, 20030 and 20031 between a child and a separator, 20194 for
// refs out of order across children.
constexpr char16_t SIntegrity[] = u"Index integrity error. PageNo=%d EntryNo=%d";

} // namespace

void RaiseIndexCorruption(int32_t pageNo, const char16_t* what) {
  throw EVDBException::CreateNativeFmt(20026, u"Index page %d is damaged (%s). Possible data corruption",
                                       {pageNo, UnicodeString(what)});
}

// Measures in node entries, a key plus a child page number, and in 64 bits, so a large key size
// from a damaged header cannot overflow the product.
bool BTreeKeyFits(int32_t dataSize, int32_t keySize, int32_t nodeEntries) {
  return int64_t(VDB_BTREE_HEADER_SIZE) + nodeEntries * (int64_t(keySize) + VDB_BTREE_NODE_REF_SIZE) <= dataSize;
}

// The check for new indexes asks for VDB_BTREE_MIN_NEW_NODE_ENTRIES per page, while Validate holds
// stored pages to VDB_BTREE_MIN_STORED_NODE_ENTRIES. The two limits must stay separate, or raising
// the one for new indexes would also change which existing pages can be read.
void CheckBTreeKeyFits(int32_t dataSize, int32_t keySize) {
  if (!BTreeKeyFits(dataSize, keySize, VDB_BTREE_MIN_NEW_NODE_ENTRIES)) RaiseTooLargeForPage();
}

namespace {

// A store of 10 pages allows 11 * 64 + 4096 = 4800 visits. A negative count is taken as 0 and
// gives 4160, so even a tiny store leaves room for a normal operation.
int64_t WalkLimit(int32_t pageCount) { return (int64_t(std::max(pageCount, 0)) + 1) * 64 + 4096; }

} // namespace

// A tree operation visits each page a few times at most (a descent, the tie-breaks on the way, the
// neighbours of a split or merge); anything far beyond the pages of the store is not a tree. The count
// last seen bounds nearly every walk; a database file's count is read again (under its lock) only when a
// walk goes past it, since the file may have grown since.
TVDBBTreeWalk::TVDBBTreeWalk(TVDBPageManager& manager) : FManager(manager) {
  Limit = WalkLimit(manager.LastPageCount());
}

// Counts one page visit against a limit shared by the whole operation. With 10 pages last seen,
// visit 4801 has the count read again; if the file now has 100 pages the limit becomes 101 * 64 +
// 4096 = 10560 and the walk goes on. FCounted allows this once per walk, so a cycle still ends in
// the error.
void TVDBBTreeWalk::Visit(int32_t pageNo) {
  if (++Visits <= Limit) return;
  if (!FCounted) {
    FCounted = true;
    // The larger value is kept, so a fresh count below the one last seen does not lower a limit
    // the walk was already granted.
    Limit = std::max(Limit, WalkLimit(FManager.GetPageCount()));
    if (Visits <= Limit) return;
  }
  RaiseIndexCorruption(pageNo, u"the pages do not form a tree");
}

// ---------------------------------------------------------------------------------------------------
// TVDBBTreePage: access

TVDBBTreePage::TVDBBTreePage(TVDBPage* page, TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, TVDBBTreeWalk& walk,
                             int32_t depth)
    : TVDBPageController(page), FManager(manager), FKeyRef(keyRef), FWalk(walk), FDepth(depth), FLeaf(*this),
      FNode(*this) {}

// Gives back the page that Fetch or Add obtained, so a pointer from EntryKey or EntryRef must not
// be used after its page object is gone.
TVDBBTreePage::~TVDBBTreePage() { FManager.ReleasePage(FPage); }

// The way to an existing page for descents, neighbour steps and parent lookups alike. Number and
// depth are checked before anything is read: the depth limit ends a chain of child links that
// leads back to itself, the walk ends a cycle among neighbours.
std::unique_ptr<TVDBBTreePage> TVDBBTreePage::Fetch(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef,
                                                    int32_t session, int32_t pageNo, TVDBBTreeWalk& walk,
                                                    int32_t depth) {
  // This also catches -1, the value that stands for no neighbour in the page links.
  if (pageNo < 0) RaiseIndexCorruption(pageNo, u"invalid page number");
  if (depth >= VDB_MAX_KEY_PATH_LEVELS)
    throw EVDBException::CreateNativeFmt(
        20035, u"Index is deeper than %d levels at page %d. Possible data corruption", {VDB_MAX_KEY_PATH_LEVELS, pageNo});
  walk.Visit(pageNo);
  // Changes checked: where processes share the file, another one may have rewritten the page since it was
  // cached here, and a tree searched or changed in an old copy misses its entries or writes over them.
  TVDBPage* page = manager.GetPage(session, pageNo, true, ptTableIndex);
  // The page object owns the page before Validate runs, so when validation throws, the destructor
  // still releases it.
  std::unique_ptr<TVDBBTreePage> result(new TVDBBTreePage(page, manager, keyRef, walk, depth));
  result->Validate();
  return result;
}

// The new page has a cleared header without leaf flag, format or key size, which is why it is not
// validated here. The caller has to fill these in, by hand as LoadSortedEntries does or by copying
// a header as the splits do, and then mark the page modified.
std::unique_ptr<TVDBBTreePage> TVDBBTreePage::Add(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef,
                                                  int32_t session, TVDBBTreeWalk& walk, int32_t depth) {
  TVDBPage* page = manager.AddPage(session, ptTableIndex);
  std::unique_ptr<TVDBBTreePage> result(new TVDBBTreePage(page, manager, keyRef, walk, depth));
  result->InitDataHeader();
  return result;
}

// The other methods compute entry addresses from the header's key size and count without checking
// them again, so this is where damaged values must be stopped. The order matters: the buffer is
// known to hold the header before any header field is read, and the key size is confirmed before
// it is used in the entry size.
void TVDBBTreePage::Validate() {
  const int32_t pageNo = FPage->PageNo;
  const int32_t d = DataSize();
  if (d < VDB_BTREE_HEADER_SIZE || !FPage->HasBuffer() || FPage->BufferSize() < size_t(FPage->HeaderSize()) + size_t(d))
    RaiseIndexCorruption(pageNo, u"page too small");
  if (GetKeySize() != FKeyRef.KeySize) RaiseIndexCorruption(pageNo, u"key size differs from the index");
  if (!BTreeKeyFits(d, GetKeySize(), VDB_BTREE_MIN_STORED_NODE_ENTRIES)) RaiseIndexCorruption(pageNo, u"key too large for the page");
  const int64_t room = int64_t(d) - VDB_BTREE_HEADER_SIZE - GetExtraHeaderSize();
  if (room < 0) RaiseIndexCorruption(pageNo, u"extra header beyond the page");
  // A fetched page may be exactly full but not more. The one surplus entry that InsertAt permits
  // has to be split away before the page is fetched again.
  if (int64_t(GetEntryCount()) * EntrySize() > room) RaiseIndexCorruption(pageNo, u"entries beyond the page");
  // A descent takes at least child 0 of a node, so a node needs an entry. A leaf may be empty, as
  // the root of an empty index is.
  if (!IsLeaf() && GetEntryCount() == 0) RaiseIndexCorruption(pageNo, u"node without entries");
}


// These header setters change the bytes without marking the page, so whoever calls them must also
// call SetModified, or the change may not reach the store.
void TVDBBTreePage::SetRootFlag(bool value) { PutU8(HeaderBytes(), BH_ROOT, value ? 1 : 0); }
void TVDBBTreePage::SetLeafFlag(bool value) { PutU8(HeaderBytes(), BH_LEAF, value ? 1 : 0); }
void TVDBBTreePage::SetPrevPage(int32_t pageNo) { PutI32(HeaderBytes(), BH_PREV, pageNo); }
void TVDBBTreePage::SetNextPage(int32_t pageNo) { PutI32(HeaderBytes(), BH_NEXT, pageNo); }
void TVDBBTreePage::SetFormat(uint8_t value) { PutU8(HeaderBytes(), BH_FORMAT, value); }
void TVDBBTreePage::SetKeySize(uint16_t value) { PutU16(HeaderBytes(), BH_KEYSIZE, value); }
// The count has 16 bits in the header. InsertAt refuses to grow a page that already has 65535
// entries, so its count plus one still fits.
void TVDBBTreePage::SetEntryCount(int32_t value) { PutU16(HeaderBytes(), BH_COUNT, uint16_t(value)); }

// Clearing the header makes the page an empty non-leaf without root flag. The links need -1
// explicitly, since 0 is accepted as a page number by Fetch.
void TVDBBTreePage::InitDataHeader() {
  std::memset(Data(), 0, VDB_BTREE_HEADER_SIZE);
  SetPrevPage(-1);
  SetNextPage(-1);
}

// Makes the page an empty tree: one page that is root and leaf at once. SplitRoot later turns it
// into a node in place when it outgrows itself.
void TVDBBTreePage::InitRootLeaf() {
  InitDataHeader();
  SetRootFlag(true);
  SetLeafFlag(true);
  SetFormat(1);
  SetKeySize(CheckedCast<uint16_t>(FKeyRef.KeySize));
  SetModified();
}

// Valid for nodes only. In a leaf the bytes after the key are a record's ref, and reading them as
// a page number would send the descent to an arbitrary page.
int32_t TVDBBTreePage::ChildPageNo(int32_t i) {
  return GetI32(std::span<const uint8_t>(EntryRef(i), 4), 0);
}

// Replaces the key and leaves the ref behind it alone, so a separator can be corrected without
// touching the child link. The key must supply GetKeySize bytes.
void TVDBBTreePage::SetEntryKey(int32_t i, const uint8_t* key) {
  std::memcpy(EntryKey(i), key, GetKeySize());
  SetModified();
}

// Exactly full does not count. With 100 data bytes, entries from offset 20 and 16 bytes each, 5
// entries end at 100 and stay, while a sixth ends at 116 and forces a split.
bool TVDBBTreePage::Overfull() const {
  return int64_t(GetEntryCount()) * EntrySize() + FirstEntryOffset() > DataSize();
}

// Compares the entries with half the room for them. With 80 bytes of room and 16-byte entries, 2
// entries take 32 of 40 and ask for a merge, 3 take 48 and do not; the halves of a split of 6
// therefore do not ask for a merge at once.
bool TVDBBTreePage::Underfull() const {
  return int64_t(GetEntryCount()) * EntrySize() < (DataSize() - FirstEntryOffset()) / 2;
}

// The header is copied first because this page's own entry layout depends on it. It brings along
// the source's root flag, leaf flag and neighbour links, which the caller must then correct for
// this page. The source may be overfull, as in a split, as long as the copied part fits here.
void TVDBBTreePage::CopyHeaderAndEntries(TVDBBTreePage& source, int32_t from, int32_t count) {
  std::memcpy(Data(), source.Data(), size_t(source.FirstEntryOffset()));
  SafeMove(source.EntryKey(from), EntryKey(0), int64_t(count) * source.EntrySize());
  SetEntryCount(count);
}

// Both pages must be on the same level, since the entry size is taken from this page alone, and
// the sum must fit. TryMerge checks both before it calls.
void TVDBBTreePage::AppendEntries(TVDBBTreePage& source, int32_t from, int32_t count) {
  const int32_t n = GetEntryCount();
  SafeMove(source.EntryKey(from), EntryKey(n), int64_t(count) * EntrySize());
  SetEntryCount(n + count);
}

void TVDBBTreePage::PrependEntries(TVDBBTreePage& source, int32_t from, int32_t count) {
  const int32_t n = GetEntryCount();
  const int64_t e = EntrySize();
  // The page's own entries have to move away first, or the incoming ones would overwrite them.
  // With 3 entries and 2 arriving, 0 to 2 go to 2 to 4 and the new ones take 0 and 1.
  SafeMove(EntryKey(0), EntryKey(count), n * e);
  SafeMove(source.EntryKey(from), EntryKey(0), count * e);
  SetEntryCount(n + count);
}

// Puts an entry in without regard to the data area's limit. It neither splits nor marks the page,
// so the caller must test Overfull and then split or call SetModified. A null key leaves the key
// bytes zero, as SplitRoot uses for a node's first entry, whose key searches skip.
void TVDBBTreePage::InsertAt(int32_t position, const uint8_t* key, const uint8_t* ref, int32_t refSize) {
  const int32_t n = GetEntryCount();
  if (n >= 65535) RaiseIndexCorruption(FPage->PageNo, u"too many entries");
  const int32_t e = EntrySize();
  const size_t needed = size_t(FPage->HeaderSize()) + size_t(FirstEntryOffset()) + size_t(n + 1) * size_t(e);
  // One entry more than the data area holds, for the moment until the split.
  if (needed > FPage->BufferSize()) FPage->ResizeBuffer(std::max(needed, size_t(PageSize()) + size_t(e)));
  SafeMove(EntryKey(position), EntryKey(position + 1), int64_t(n - position) * e);
  // Taken after the possible resize, which may move the buffer and leave earlier entry pointers
  // dangling.
  uint8_t* k = EntryKey(position);
  // The ref passed in may be shorter than the entry's ref area, so the whole slot is cleared to
  // keep old bytes out of the rest.
  std::memset(k, 0, size_t(e));
  if (key) std::memcpy(k, key, GetKeySize());
  std::memcpy(k + GetKeySize(), ref, size_t(refSize));
  SetEntryCount(n + 1);
}

// Closes the gap left by the entry; for the last one there is nothing to move. Merging is left to
// the caller, which tests Underfull afterwards.
void TVDBBTreePage::RemoveAt(int32_t position) {
  const int32_t n = GetEntryCount();
  if (n < 1) throw EVDBException::CreateNative(20025, u"Index error: page is empty");
  const int32_t e = EntrySize();
  SafeMove(EntryKey(position + 1), EntryKey(position), int64_t(n - position - 1) * e);
  SetEntryCount(n - 1);
  SetModified();
}

// The child shares this page's walk and stands one level deeper, so both limits in Fetch apply
// across the whole descent.
std::unique_ptr<TVDBBTreePage> TVDBBTreePage::FetchChild(int32_t session, int32_t i) {
  return Fetch(FManager, FKeyRef, session, ChildPageNo(i), FWalk, FDepth + 1);
}

// A neighbour lies on the same level, so the depth stays as it is and the walk alone bounds a
// chain of neighbour links.
std::unique_ptr<TVDBBTreePage> TVDBBTreePage::FetchSibling(int32_t session, int32_t pageNo) {
  return Fetch(FManager, FKeyRef, session, pageNo, FWalk, FDepth);
}

std::unique_ptr<TVDBBTreePage> TVDBBTreePage::AddSibling(int32_t session) {
  return Add(FManager, FKeyRef, session, FWalk, FDepth);
}

// ---------------------------------------------------------------------------------------------------
// Search

int TVDBBTreePage::FindPosition(int32_t session, const uint8_t* key, const uint8_t* ref, bool resolve, int mode,
                                int32_t start, int32_t& position) {
  // Bisects the entries from start on. A hit gives the first equal entry in mode 0, the last in
  // mode 1 and whichever was met in another mode; a miss gives the place where the key belongs.
  // Among 10, 20, 20, 30 the key 20 gives 1 in mode 0 and 2 in mode 1, while 25 misses at 3. Nodes
  // pass start 1 because the key of their entry 0 is not dependable, so a miss there gives at
  // least 1.
  const int32_t n = GetEntryCount();
  position = 0;
  if (n == 0) return VDB_POS_EMPTY;
  const bool leaf = IsLeaf();
  // The page does not move during the search: the entry layout is read once, not per comparison.
  uint8_t* const first = EntryKey(0);
  const int64_t entrySize = EntrySize();
  const int32_t keySize = GetKeySize();
  auto entryKey = [&](int32_t i) { return first + i * entrySize; };
  // In a node the bytes after the key are a child page number, so no record ref is handed to the
  // comparison.
  auto entryRef = [&](int32_t i) { return leaf ? first + i * entrySize + keySize : nullptr; };
  int32_t lo = start, hi = n - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    int c = FKeyRef.CompareKeys(key, entryKey(mid), resolve, session, nullptr, entryRef(mid));
    // With a ref, an equal key is not yet a hit. A leaf then compares the refs, and a node looks
    // at the first entry of the child, because a separator carries no ref.
    if (c == 0 && ref) c = CompareWithEntry(session, mid, ref, key);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      // The entries equal to the key form one run around mid (without the ref); its ends are found by
      // bisection, so that a long run of duplicates costs a logarithmic number of comparisons.
      auto equalAt = [&](int32_t i) {
        return FKeyRef.CompareKeys(key, entryKey(i), resolve, session, nullptr, entryRef(i)) == 0;
      };
      position = mid;
      if (mode == 0) {
        // For a run at 2 to 6 met at 4 with start 0: entry 2 is equal, so b becomes 2; entry 1 is
        // not, so a becomes 2 and the search ends there.
        int32_t a = start, b = mid; // entries before a differ from the key, b is equal
        while (a < b) {
          const int32_t m = a + (b - a) / 2;
          if (equalAt(m))
            b = m;
          else
            a = m + 1;
        }
        position = b;
      } else if (mode == 1) {
        int32_t a = mid, b = n - 1; // a is equal, entries after b differ from the key
        while (a < b) {
          // The middle is rounded up here because a takes the value of m. With a = 3 and b = 4,
          // rounding down would choose 3 again and the loop would not end.
          const int32_t m = b - (b - a) / 2;
          if (equalAt(m))
            a = m;
          else
            b = m - 1;
        }
        position = a;
      }
      return VDB_POS_FOUND;
    }
  }
  // On a miss lo is the first entry that sorts after the key, or n if there is none. Nodes
  // subtract one to get the child to descend into.
  position = lo;
  return VDB_POS_NOT_FOUND;
}

int TVDBBTreePage::CompareWithEntry(int32_t session, int32_t i, const uint8_t* ref, const uint8_t* key) {
  return Controller().CompareWithEntry(session, i, ref, key);
}
// Started on the root with an empty path. The nodes push their levels on the way down, and a split
// uses these levels to find the parents on the way back up.
void TVDBBTreePage::InsertEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) {
  Controller().InsertEntry(session, key, path, ref);
}
bool TVDBBTreePage::DeleteEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) {
  return Controller().DeleteEntry(session, key, path, ref);
}
// Removes the pages of the subtree. With keepRoot the root page stays, its header and entries
// unchanged, so it still lists the removed children until it is set up anew, for instance by
// InitRootLeaf.
void TVDBBTreePage::FreePages(int32_t session, bool keepRoot) {
  std::unordered_set<int32_t> seen;
  FreePages(session, keepRoot, seen);
}
void TVDBBTreePage::FreePages(int32_t session, bool keepRoot, std::unordered_set<int32_t>& seen) {
  // A page reached by two links would otherwise be removed twice, so the second meeting is raised
  // as damage before the page is touched.
  if (!seen.insert(FPage->PageNo).second) RaiseIndexCorruption(FPage->PageNo, u"page met twice");
  Controller().FreePages(session, keepRoot, seen);
}
void TVDBBTreePage::CheckIntegrity(int32_t session, TVDBKeyPath& path) { Controller().CheckIntegrity(session, path); }
bool TVDBBTreePage::FindEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) {
  return Controller().FindEntry(session, key, path, ref);
}
bool TVDBBTreePage::GoFirst(int32_t session, TVDBKeyPath& path) { return Controller().GoFirst(session, path); }
bool TVDBBTreePage::GoLast(int32_t session, TVDBKeyPath& path) { return Controller().GoLast(session, path); }
bool TVDBBTreePage::FindKey(int32_t session, bool forward, TVDBKeyPath& path, uint8_t kind, const uint8_t* key) {
  // Without this check an empty leaf would report a hit for an unrestricted search, since that
  // case answers found without looking at the count.
  if (GetEntryCount() == 0) return false;
  return Controller().FindKey(session, forward, path, kind, key);
}
bool TVDBBTreePage::GetFirstKey(int32_t session, uint8_t* key) { return Controller().GetFirstKey(session, key); }
bool TVDBBTreePage::GetLastKey(int32_t session, uint8_t* key) { return Controller().GetLastKey(session, key); }
bool TVDBBTreePage::GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  return Controller().GetFirstEntry(session, key, ref);
}
bool TVDBBTreePage::GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  return Controller().GetLastEntry(session, key, ref);
}

// ---------------------------------------------------------------------------------------------------
// Leaf controller

int TVDBBTreeLeafController::CompareWithEntry(int32_t, int32_t i, const uint8_t* ref, const uint8_t*) {
  // Among equal keys the ref decides the order. Insertion relies on this, and FindEntryPosition
  // can bisect a run of duplicates only because it holds.
  return CompareRefs(ref, FPage.EntryRef(i), FPage.KeyRef().RefSize);
}

// The kind selects entries against the key: 1 equal, 2 before, 3 after, 4 before or equal, 5 after
// or equal, others all of them. Forward finds the first such entry of the leaf, backward the last.
// For 10, 20, 20, 30 and key 20, forward gives positions 1, 0, 3, 0, 1 for kinds 1 to 5, and
// backward gives 2, 0, 3, 2, 3.
bool TVDBBTreeLeafController::FindKey(int32_t session, bool forward, TVDBKeyPath& path, uint8_t kind,
                                      const uint8_t* key) {
  const int32_t n = FPage.GetEntryCount();
  int32_t p = 0, position = 0;
  bool found = false;
  // Without a key there is nothing to compare with, so any kind becomes the unrestricted search.
  if (!key) kind = 0;
  auto search = [&](int mode) { return FPage.FindPosition(session, key, nullptr, true, mode, 0, p); };
  if (forward) {
    switch (kind) {
    case 1: found = search(0) == VDB_POS_FOUND; position = p; break;
    case 2: search(0); found = p - 1 >= 0; position = 0; break;
    case 3: { int code = search(1); position = code == VDB_POS_FOUND ? p + 1 : p; found = position < n; break; }
    case 4: { int code = search(0); found = (code == VDB_POS_FOUND ? p : p - 1) >= 0; position = 0; break; }
    case 5: search(0); position = p; found = p < n; break;
    default: position = 0; found = true; break;
    }
  } else {
    switch (kind) {
    case 1: found = search(1) == VDB_POS_FOUND; position = p; break;
    case 2: search(0); position = p - 1; found = position >= 0; break;
    case 3: { int code = search(1); found = (code == VDB_POS_FOUND ? p + 1 : p) < n; position = n - 1; break; }
    case 4: { int code = search(1); position = code == VDB_POS_FOUND ? p : p - 1; found = position >= 0; break; }
    case 5: search(2); found = p < n; position = n - 1; break;
    default: position = n - 1; found = true; break;
    }
  }
  // The level is pushed on success alone. The node above counts on this when it pops just its own
  // level after a child without a match.
  if (found) path.Push(FPage.GetPageNo(), position, n);
  return found;
}

int32_t TVDBBTreeLeafController::FindEntryPosition(int32_t session, const uint8_t* key, const uint8_t* ref) {
  const int32_t n = FPage.GetEntryCount();
  const int32_t r = FPage.KeyRef().RefSize;
  // Without the key the sort order is of no use, so the leaf is searched entry by entry for the
  // ref.
  if (!key) {
    for (int32_t i = 0; i < n; ++i)
      if (CompareRefs(FPage.EntryRef(i), ref, r) == 0) return i;
    return -1;
  }
  // A leaf keeps equal keys in ref order, as every insertion places them: the entry is the first one at or
  // after (key, ref), found by bisection. Stepping through the run instead made every lookup of a
  // frequent key cost the length of its run.
  TVDBBTreeKeyRef& keys = FPage.KeyRef();
  // Orders by key first and by ref among equal keys. Searching (20, 7) in (20, 3), (20, 7), (30,
  // 1) probes entry 1, then entry 0, and ends with lo = 1.
  auto compare = [&](int32_t i) {
    int c = keys.CompareKeys(key, FPage.EntryKey(i), true, session, nullptr, FPage.EntryRef(i));
    return c != 0 ? c : CompareRefs(ref, FPage.EntryRef(i), r);
  };
  int32_t lo = 0, hi = n; // entries before lo sort before (key, ref); those from hi on do not
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (compare(mid) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The bound is tested before the entry is read. Bisection yields only the place where the entry
  // would be, so ref and key must both match; the cheap ref comparison goes first.
  if (lo >= n || CompareRefs(FPage.EntryRef(lo), ref, r) != 0 || compare(lo) != 0) return -1;
  return lo;
}

bool TVDBBTreeLeafController::FindEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) {
  const int32_t position = FindEntryPosition(session, key, ref);
  if (position < 0) return false;
  path.Push(FPage.GetPageNo(), position, FPage.GetEntryCount());
  return true;
}

bool TVDBBTreeLeafController::GoFirst(int32_t, TVDBKeyPath& path) {
  const int32_t n = FPage.GetEntryCount();
  path.Push(FPage.GetPageNo(), 0, n);
  return n > 0;
}

bool TVDBBTreeLeafController::GoLast(int32_t, TVDBKeyPath& path) {
  const int32_t n = FPage.GetEntryCount();
  path.Push(FPage.GetPageNo(), n - 1, n);
  return n > 0;
}

// An empty leaf answers false and leaves the caller's buffer untouched, which lets a node go on to
// its next child with the same buffer.
bool TVDBBTreeLeafController::GetFirstKey(int32_t, uint8_t* key) {
  if (FPage.GetEntryCount() == 0) return false;
  std::memcpy(key, FPage.EntryKey(0), FPage.GetKeySize());
  return true;
}

bool TVDBBTreeLeafController::GetLastKey(int32_t, uint8_t* key) {
  const int32_t n = FPage.GetEntryCount();
  if (n == 0) return false;
  std::memcpy(key, FPage.EntryKey(n - 1), FPage.GetKeySize());
  return true;
}

bool TVDBBTreeLeafController::GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  if (!GetFirstKey(session, key)) return false;
  std::memcpy(ref, FPage.EntryRef(0), FPage.KeyRef().RefSize);
  return true;
}

bool TVDBBTreeLeafController::GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  if (!GetLastKey(session, key)) return false;
  std::memcpy(ref, FPage.EntryRef(FPage.GetEntryCount() - 1), FPage.KeyRef().RefSize);
  return true;
}

void TVDBBTreeLeafController::InsertEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path,
                                          const uint8_t* ref) {
  int32_t position;
  // The result code is not needed: a miss and a hit both give a place that keeps key and ref
  // order. An entry equal in key and ref is therefore not refused here but placed beside the
  // first.
  FPage.FindPosition(session, key, ref, true, 2, 0, position);
  FPage.InsertAt(position, key, ref, FPage.KeyRef().RefSize);
  if (FPage.Overfull()) {
    // The root has no parent to take a second page, so it hands its entries to two new children
    // instead of splitting sideways.
    if (FPage.GetRootFlag())
      FPage.SplitRoot(session);
    else
      FPage.SplitPage(session, path);
  } else {
    FPage.SetModified();
    // Only without a split does the path end at the new entry. After a split it holds no leaf
    // level, so a caller that needs the position has to search again.
    path.Push(FPage.GetPageNo(), position, FPage.GetEntryCount());
  }
}

// Answers false, with nothing changed, when the pair of key and ref is not in this leaf. The
// separators above are not adjusted, so a separator may be lower than the first key its child
// still holds.
bool TVDBBTreeLeafController::DeleteEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path,
                                          const uint8_t* ref) {
  const int32_t position = FindEntryPosition(session, key, ref);
  if (position < 0) return false;
  FPage.RemoveAt(position);
  // The leaf may be gone from the store after this call, so nothing may use it afterwards. On the
  // root TryMerge does nothing, and so an index may shrink to an empty root leaf.
  if (FPage.Underfull()) FPage.TryMerge(session, path);
  return true;
}

void TVDBBTreeLeafController::FreePages(int32_t session, bool keepRoot, std::unordered_set<int32_t>&) {
  if (!(FPage.GetRootFlag() && keepRoot)) FPage.Manager().RemovePage(session, FPage.GetPageNo());
}

void TVDBBTreeLeafController::CheckIntegrity(int32_t session, TVDBKeyPath&) {
  TVDBBTreeKeyRef& keys = FPage.KeyRef();
  // Keys cut to a prefix can look equal while their full values differ, so ref order among them
  // proves nothing and is not checked.
  const bool exact = !keys.HasTruncatedParts();
  for (int32_t i = 0; i + 1 < FPage.GetEntryCount(); ++i) {
    int c = keys.CompareKeys(FPage.EntryKey(i), FPage.EntryKey(i + 1), false, session, nullptr, nullptr);
    // Equal keys need strictly ascending refs: the same ref twice yields 1 here and is reported
    // like a wrong order.
    if (c == 0 && exact) c = CompareRefs(FPage.EntryRef(i), FPage.EntryRef(i + 1), keys.RefSize) < 0 ? -1 : 1;
    if (c > 0) RaiseIntegrity(20028, SIntegrity, FPage.GetPageNo(), i);
  }
}

// ---------------------------------------------------------------------------------------------------
// Node controller

int TVDBBTreeNodeController::CompareWithEntry(int32_t session, int32_t i, const uint8_t* ref, const uint8_t* key) {
  // Called when the key equals separator i. Since the separator has no ref and may hold a cut key,
  // the child's first entry is read and compared in full, so among children with equal separators
  // the descent still takes the right one.
  TVDBBTreeKeyRef& keys = FPage.KeyRef();
  TVDBKeyBuffer firstKey(keys.KeySize), firstRef(keys.RefSize);
  auto child = FPage.FetchChild(session, i);
  // A subtree without entries holds nothing the key could precede.
  if (!child->GetFirstEntry(session, firstKey.Data(), firstRef.Data())) return 1;
  int c = keys.CompareKeys(key, firstKey.Data(), true, session, ref, firstRef.Data());
  if (c == 0) c = CompareRefs(ref, firstRef.Data(), keys.RefSize);
  return c;
}

// Narrows the children to those that can hold entries of the wanted kind, as the inclusive range
// first to last. With separators 20, 20, 30 on children 1 to 3 and key 20, kind 1 gives children 0
// to 2: child 0 counts because entries equal to 20 may stand at its end. For the same key, kind 2
// ends at child 0, kind 3 starts at 2, kind 4 ends at 2 and kind 5 starts at 0.
void TVDBBTreeNodeController::GetChildRange(int32_t session, uint8_t kind, const uint8_t* key, int32_t& first,
                                            int32_t& last) {
  const int32_t n = FPage.GetEntryCount();
  first = 0;
  last = n - 1;
  if (!key || kind == 0 || kind > 5) return;
  // Each bound is one binary search; the last equal position is searched only where it is used.
  int32_t f = 0, l = 0;
  auto lastEqual = [&] { return FPage.FindPosition(-1, key, nullptr, false, 1, 1, l) == VDB_POS_FOUND; };
  auto firstEqual = [&] { FPage.FindPosition(-1, key, nullptr, false, 0, 1, f); };
  // A separator holds only the kept prefix of a cut text: two values that differ past it look equal here,
  // so within a run of equal separators only the children's first entries, read in full, tell on which
  // side of the key each child starts.
  const bool cut = FPage.KeyRef().HasTruncatedParts();
  switch (kind) {
  case 1: {
    const bool found = FPage.FindPosition(-1, key, nullptr, false, 0, 1, f) == VDB_POS_FOUND;
    first = std::max(f - 1, 0);
    // Without an equal separator the key can only lie in the child before the place found. Key 25
    // in the example misses at 3, and both bounds become 2.
    last = found && lastEqual() ? l : first;
    break;
  }
  case 2:
    firstEqual();
    last = f - 1;
    if (cut && lastEqual()) last = LastChildStartingBefore(session, key, f, l, false);
    break;
  case 3:
    if (!lastEqual()) {
      first = l - 1;
    } else if (!cut) {
      // Children before the last equal separator end at or below the key, so the first greater
      // entry cannot lie in them.
      first = l;
    } else {
      firstEqual();
      first = LastChildStartingBefore(session, key, f, l, true);
    }
    break;
  case 4: last = lastEqual() ? l : l - 1; break;
  case 5: firstEqual(); first = f - 1; break;
  }
  // Keeps both bounds within the node's entries, as the callers use them as indexes without
  // another check.
  first = std::clamp(first, 0, n - 1);
  last = std::clamp(last, 0, n - 1);
}

// Bisects the run of equal separators from from to to for the last child whose first entry lies
// before the key, or at it with orEqual. If children 2 and 3 of a run 2 to 5 start before the key,
// the probes 3 and 4 give 3. If none does, the answer is from - 1, the child in front of the run,
// whose end may still reach into the wanted range.
int32_t TVDBBTreeNodeController::LastChildStartingBefore(int32_t session, const uint8_t* key, int32_t from,
                                                         int32_t to, bool orEqual) {
  TVDBBTreeKeyRef& keys = FPage.KeyRef();
  TVDBKeyBuffer firstKey(keys.KeySize), firstRef(keys.RefSize);
  int32_t chosen = from - 1;
  for (int32_t lo = from, hi = to; lo <= hi;) {
    const int32_t mid = lo + (hi - lo) / 2;
    // A subtree without entries bounds nothing: taking it costs one more child at most.
    int c = 1;
    if (FPage.FetchChild(session, mid)->GetFirstEntry(session, firstKey.Data(), firstRef.Data()))
      c = keys.CompareKeys(key, firstKey.Data(), true, session, nullptr, firstRef.Data());
    if (c > 0 || (orEqual && c == 0)) {
      chosen = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return chosen;
}

bool TVDBBTreeNodeController::FindKey(int32_t session, bool forward, TVDBKeyPath& path, uint8_t kind,
                                      const uint8_t* key) {
  int32_t first, last;
  GetChildRange(session, kind, key, first, last);
  const int32_t n = FPage.GetEntryCount();
  // More than one child may need a look: the range for an equal key starts with a child that may
  // not hold the key at all. The walk goes in the direction of the search, so the first hit is the
  // nearest one.
  for (int32_t i = forward ? first : last; forward ? i <= last : i >= first; i += forward ? 1 : -1) {
    auto child = FPage.FetchChild(session, i);
    // Pushed before the descent so that the path runs from the root down, and taken off again when
    // the child has no match.
    path.Push(FPage.GetPageNo(), i, n);
    if (child->FindKey(session, forward, path, kind, key)) return true;
    path.Pop();
  }
  return false;
}

// Finds one exact entry by key and ref. A null key makes the range all children, so the ref is
// searched through the whole subtree; with a key, a run of duplicates across many children is
// narrowed to one.
bool TVDBBTreeNodeController::FindEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) {
  int32_t first, last;
  GetChildRange(session, 1, key, first, last);
  const int32_t n = FPage.GetEntryCount();
  auto tryChild = [&](int32_t i) {
    auto child = FPage.FetchChild(session, i);
    path.Push(FPage.GetPageNo(), i, n);
    if (child->FindEntry(session, key, path, ref)) return true;
    path.Pop();
    return false;
  };
  // With one or two candidates, trying them in order is no dearer than first reading their first
  // entries.
  if (!key || last - first < 2) {
    for (int32_t i = first; i <= last; ++i)
      if (tryChild(i)) return true;
    return false;
  }
  // A key whose run spans many children: the entry can only lie in the last child whose first entry does
  // not come after (key, ref), found by bisection over the children's first entries.
  TVDBBTreeKeyRef& keys = FPage.KeyRef();
  TVDBKeyBuffer firstKey(keys.KeySize), firstRef(keys.RefSize);
  int32_t chosen = first;
  bool sawEmpty = false;
  // The bisection starts after first because that child is already the choice if all others begin
  // behind the wanted entry.
  for (int32_t lo = first + 1, hi = last; lo <= hi;) {
    const int32_t mid = lo + (hi - lo) / 2;
    int c = 1;
    if (FPage.FetchChild(session, mid)->GetFirstEntry(session, firstKey.Data(), firstRef.Data())) {
      c = keys.CompareKeys(key, firstKey.Data(), true, session, nullptr, firstRef.Data());
      if (c == 0) c = CompareRefs(ref, firstRef.Data(), keys.RefSize);
    } else {
      sawEmpty = true;
    }
    if (c >= 0) {
      chosen = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (tryChild(chosen)) return true;
  // An empty subtree (left by an older file) bounds nothing: then the other children are tried in order.
  if (sawEmpty)
    for (int32_t i = first; i <= last; ++i)
      if (i != chosen && tryChild(i)) return true;
  return false;
}

bool TVDBBTreeNodeController::GoFirst(int32_t session, TVDBKeyPath& path) {
  // Older files may hold empty leaves: the first child with an entry is taken.
  const int32_t n = FPage.GetEntryCount();
  for (int32_t i = 0; i < n; ++i) {
    auto child = FPage.FetchChild(session, i);
    path.Push(FPage.GetPageNo(), i, n);
    if (child->GoFirst(session, path)) return true;
    path.Pop();
  }
  return false;
}

bool TVDBBTreeNodeController::GoLast(int32_t session, TVDBKeyPath& path) {
  const int32_t n = FPage.GetEntryCount();
  for (int32_t i = n - 1; i >= 0; --i) {
    auto child = FPage.FetchChild(session, i);
    path.Push(FPage.GetPageNo(), i, n);
    if (child->GoLast(session, path)) return true;
    path.Pop();
  }
  return false;
}

// Reads the key from the leaves instead of using a separator, since deletions can leave a
// separator lower than the first key really stored. Children without entries are passed over.
bool TVDBBTreeNodeController::GetFirstKey(int32_t session, uint8_t* key) {
  for (int32_t i = 0; i < FPage.GetEntryCount(); ++i)
    if (FPage.FetchChild(session, i)->GetFirstKey(session, key)) return true;
  return false;
}

bool TVDBBTreeNodeController::GetLastKey(int32_t session, uint8_t* key) {
  for (int32_t i = FPage.GetEntryCount() - 1; i >= 0; --i)
    if (FPage.FetchChild(session, i)->GetLastKey(session, key)) return true;
  return false;
}

bool TVDBBTreeNodeController::GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  for (int32_t i = 0; i < FPage.GetEntryCount(); ++i)
    if (FPage.FetchChild(session, i)->GetFirstEntry(session, key, ref)) return true;
  return false;
}

// Goes from the last child to the first, so the first subtree that has an entry supplies the
// greatest one; key and ref come from the same leaf entry.
bool TVDBBTreeNodeController::GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) {
  for (int32_t i = FPage.GetEntryCount() - 1; i >= 0; --i)
    if (FPage.FetchChild(session, i)->GetLastEntry(session, key, ref)) return true;
  return false;
}

void TVDBBTreeNodeController::InsertEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path,
                                          const uint8_t* ref) {
  int32_t position;
  // A miss stands one past the child to use. With separators 20 and 40 on children 1 and 2, key 30
  // misses at 2 and goes to child 1, key 5 misses at 1 and goes to child 0. A hit means that key
  // and ref equal a child's first entry, and that child is taken as it is.
  if (FPage.FindPosition(session, key, ref, false, 2, 1, position) == VDB_POS_NOT_FOUND) --position;
  // The entry number is recorded for a split below: InsertChildEntry places the new page right
  // after this entry.
  path.Push(FPage.GetPageNo(), position, FPage.GetEntryCount());
  auto child = FPage.FetchChild(session, position);
  child->InsertEntry(session, key, path, ref);
}

bool TVDBBTreeNodeController::DeleteEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path,
                                          const uint8_t* ref) {
  int32_t position;
  // Chooses the child by the same rule as InsertEntry, so an entry is looked for where an
  // insertion would place it. No other child is tried if it is not there.
  if (FPage.FindPosition(session, key, ref, false, 2, 1, position) == VDB_POS_NOT_FOUND) --position;
  path.Push(FPage.GetPageNo(), position, FPage.GetEntryCount());
  // The level pushed above tells a merge below which entry of this node to take out.
  auto child = FPage.FetchChild(session, position);
  return child->DeleteEntry(session, key, path, ref);
}

void TVDBBTreeNodeController::FreePages(int32_t session, bool keepRoot, std::unordered_set<int32_t>& seen) {
  // The children go first because their page numbers are read from this page. They get keepRoot as
  // false, so only the page the call started on can be kept.
  for (int32_t i = 0; i < FPage.GetEntryCount(); ++i) FPage.FetchChild(session, i)->FreePages(session, false, seen);
  if (!(FPage.GetRootFlag() && keepRoot)) FPage.Manager().RemovePage(session, FPage.GetPageNo());
}

// Checks the subtree depth first: links and contents of each child, then the separators against
// the entries beside them. The path holds the pages from the root down to here, so a page that
// turns up below itself is recognised.
void TVDBBTreeNodeController::CheckIntegrity(int32_t session, TVDBKeyPath& path) {
  TVDBBTreeKeyRef& keys = FPage.KeyRef();
  const int32_t n = FPage.GetEntryCount();
  const int32_t pageNo = FPage.GetPageNo();
  for (int32_t i = 0; i < n; ++i) {
    if (path.ContainsPage(pageNo))
      RaiseIntegrity(20032, u"Index integrity error. Circular links. PageNo=%d EntryNo=%d", pageNo, i);
    path.Push(pageNo, i, n);
    auto child = FPage.FetchChild(session, i);
    constexpr char16_t SLink[] = u"Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d";
    // Neighbouring children of one node must link to each other. The outer links of the first and
    // the last child lead into other nodes and are not compared here.
    if (i > 0 && child->GetPrevPage() != FPage.ChildPageNo(i - 1)) RaiseIntegrity(20033, SLink, pageNo, i);
    if (i < n - 1 && child->GetNextPage() != FPage.ChildPageNo(i + 1)) RaiseIntegrity(20034, SLink, pageNo, i);
    child->CheckIntegrity(session, path);
    child.reset();
    path.Pop();
  }
  const bool exact = !keys.HasTruncatedParts();
  std::vector<uint8_t> lastKey(size_t(keys.KeySize)), firstKey(size_t(keys.KeySize));
  std::vector<uint8_t> lastRef(size_t(keys.RefSize)), firstRef(size_t(keys.RefSize));
  // Each round takes separators i and i + 1 with the last entry of child i - 1 and the first of
  // child i + 1. It starts at 1 because the key of entry 0 may be zero bytes. With 4 entries the
  // rounds are 1 and 2; with fewer than 3 there are none.
  for (int32_t i = 1; i <= n - 2; ++i) {
    if (keys.CompareKeys(FPage.EntryKey(i), FPage.EntryKey(i + 1), false, session, nullptr, nullptr) > 0)
      RaiseIntegrity(20029, SIntegrity, pageNo, i);
    const bool hasLast = FPage.FetchChild(session, i - 1)->GetLastEntry(session, lastKey.data(), lastRef.data());
    const bool hasFirst = FPage.FetchChild(session, i + 1)->GetFirstEntry(session, firstKey.data(), firstRef.data());
    if (hasLast && keys.CompareKeys(lastKey.data(), FPage.EntryKey(i), false, session, nullptr, nullptr) > 0)
      RaiseIntegrity(20030, SIntegrity, pageNo, i);
    if (hasFirst && keys.CompareKeys(firstKey.data(), FPage.EntryKey(i + 1), false, session, nullptr, nullptr) < 0)
      RaiseIntegrity(20031, SIntegrity, pageNo, i);
    // A run of equal keys may span several children, and then the refs must rise from one to the
    // next as well. Children without entries give nothing to compare.
    if (exact && hasLast && hasFirst &&
        keys.CompareKeys(lastKey.data(), firstKey.data(), false, session, nullptr, nullptr) == 0 &&
        CompareRefs(lastRef.data(), firstRef.data(), keys.RefSize) >= 0)
      RaiseIntegrity(20194, SIntegrity, pageNo, i);
  }
}

// ---------------------------------------------------------------------------------------------------
// Splits and merges

void TVDBBTreePage::InsertChildEntry(int32_t session, TVDBKeyPath& path, const uint8_t* key, int32_t childPageNo) {
  if (IsLeaf()) throw EVDBException::CreateNative(20020, u"Internal index error");
  const int32_t n = GetEntryCount();
  // The new page goes right behind the entry the descent came through, as it holds the upper half
  // of that child. A node with no entry or one appends instead, which lets SplitRoot build its new
  // root without a real path.
  const int32_t position = n > 1 ? path.Levels[size_t(path.Current)].EntryNo + 1 : n;
  if (position < 0 || position > n) RaiseIndexCorruption(FPage->PageNo, u"invalid key path");
  uint8_t ref[4];
  PutI32(std::span<uint8_t>(ref, 4), 0, childPageNo);
  InsertAt(position, key, ref, 4);
  // A node that overflows is split in turn, which passes the insertion on to its own parent and in
  // the end to the root.
  if (Overfull()) {
    if (GetRootFlag())
      SplitRoot(session);
    else
      SplitPage(session, path);
  } else {
    SetModified();
  }
}

// Fills an empty root leaf from entries that are already sorted and packed as key and ref,
// building the tree level by level from the leaves up. The order is not checked here, so unsorted
// input would give a tree whose searches miss entries.
void TVDBBTreePage::LoadSortedEntries(int32_t session, const uint8_t* entries, int32_t count) {
  if (!GetRootFlag() || !IsLeaf() || GetEntryCount() != 0 || GetRefExtension() != 0 || GetExtraHeaderSize() != 0 ||
      count < 0)
    throw EVDBException::CreateNative(20020, u"Internal index error");
  const int32_t keySize = GetKeySize();
  const int64_t room = int64_t(DataSize()) - FirstEntryOffset();
  // The entries of the level being laid out, and the (first key, page) entries of the level above it.
  const uint8_t* level = entries;
  int32_t n = count;
  bool leaf = true;
  // Holds the separator entries that level points to from the second round on, so it must not be
  // replaced before the current level is copied into its pages.
  std::vector<uint8_t> above;
  for (;;) {
    const int32_t e = keySize + (leaf ? FKeyRef.RefSize : VDB_BTREE_NODE_REF_SIZE);
    // The same room applies to the new pages, since the root was checked to have no extra header.
    // The number of entries per page still changes above the leaves, where the ref is a child page
    // number.
    const int32_t most = int32_t(room / e);
    if (n <= most) {
      // The root keeps its page number: the top level goes into it.
      SetLeafFlag(leaf);
      if (n > 0) std::memcpy(EntryKey(0), level, size_t(n) * size_t(e));
      SetEntryCount(n);
      SetModified();
      return;
    }
    // As few pages as hold the level, sharing its entries evenly: each at least half full, like a split's.
    const int32_t pages = (n + most - 1) / most;
    const int32_t nodeEntry = keySize + VDB_BTREE_NODE_REF_SIZE;
    std::vector<uint8_t> next(size_t(pages) * size_t(nodeEntry));
    std::unique_ptr<TVDBBTreePage> prior;
    int32_t from = 0;
    for (int32_t p = 0; p < pages; ++p) {
      // The remainder goes to the first pages, one entry each. For 10 entries with 4 to a page
      // there are 3 pages, which take 4, 3 and 3 entries.
      const int32_t take = n / pages + (p < n % pages ? 1 : 0);
      auto page = AddSibling(session);
      page->SetLeafFlag(leaf);
      page->SetFormat(1);
      page->SetKeySize(uint16_t(keySize));
      const uint8_t* first = level + size_t(from) * size_t(e);
      std::memcpy(page->EntryKey(0), first, size_t(take) * size_t(e));
      page->SetEntryCount(take);
      if (prior) {
        // The previous page is kept in hand until now because the number of its right neighbour is
        // not known before that page has been added.
        prior->SetNextPage(page->GetPageNo());
        page->SetPrevPage(prior->GetPageNo());
      }
      page->SetModified();
      // A separator is the first key of its child, as a split leaves it.
      uint8_t* slot = next.data() + size_t(p) * size_t(nodeEntry);
      std::memcpy(slot, first, size_t(keySize));
      PutI32(std::span<uint8_t>(slot + keySize, VDB_BTREE_NODE_REF_SIZE), 0, page->GetPageNo());
      prior = std::move(page);
      from += take;
    }
    prior.reset();
    above = std::move(next);
    level = above.data();
    // The pages just written become the entries of the next level, which consists of nodes. The
    // loop ends as soon as a level fits into the root.
    n = pages;
    leaf = false;
  }
}

// Moves the upper half to a new right neighbour and enters that page in the parent. Of 7 entries 3
// stay and 4 move. The path must point one level below the parent, as it does after the parent has
// pushed its entry on the way down.
void TVDBBTreePage::SplitPage(int32_t session, TVDBKeyPath& path) {
  const int32_t n = GetEntryCount(), h = n / 2;
  auto q = AddSibling(session);
  q->CopyHeaderAndEntries(*this, h, n - h);
  // The old right link has to be read before this page's link is pointed at the new page, or the
  // rest of the chain would be lost.
  q->SetNextPage(GetNextPage());
  q->SetPrevPage(FPage->PageNo);
  q->SetModified();
  if (q->GetNextPage() != -1) {
    auto next = FetchSibling(session, q->GetNextPage());
    // The chain is linked both ways, so the former right neighbour must now point back to the new
    // page; backward steps and CheckIntegrity depend on it.
    next->SetPrevPage(q->GetPageNo());
    next->SetModified();
  }
  SetNextPage(q->GetPageNo());
  SetEntryCount(h);
  SetModified();
  if (path.Current < 1) RaiseIndexCorruption(FPage->PageNo, u"invalid key path");
  // Moves the path to the parent's level, where InsertChildEntry reads the entry number of this
  // page. Down then undoes this, so the levels stay matched when splits go on upwards.
  path.Up();
  {
    auto parent = Fetch(FManager, FKeyRef, session, path.CurrentPageNo(), FWalk, std::max(FDepth - 1, 0));
    // The first key of the new page becomes its separator. The parent may itself split in this
    // call.
    parent->InsertChildEntry(session, path, q->EntryKey(0), q->GetPageNo());
    parent->SetModified();
  }
  path.Down();
}

// Grows the tree by one level while the root keeps its page number, so references to the root stay
// valid. The entries move into two new children, 2 and 3 of them for a root with 5, and the root
// becomes a node over these two.
void TVDBBTreePage::SplitRoot(int32_t session) {
  const int32_t n = GetEntryCount(), h = n / 2;
  auto l = Add(FManager, FKeyRef, session, FWalk, FDepth + 1);
  auto q = Add(FManager, FKeyRef, session, FWalk, FDepth + 1);
  l->CopyHeaderAndEntries(*this, 0, h);
  q->CopyHeaderAndEntries(*this, h, n - h);
  // The copied header made both children roots; left set, the flag would keep them from merging or
  // splitting sideways later.
  l->SetRootFlag(false);
  q->SetRootFlag(false);
  l->SetNextPage(q->GetPageNo());
  q->SetPrevPage(l->GetPageNo());
  l->SetModified();
  q->SetModified();
  // The children were copied while the flag was still set, so those of a leaf root are leaves. It
  // has to be cleared now, because InsertChildEntry refuses leaves and the entry layout depends on
  // it.
  SetLeafFlag(false);
  SetEntryCount(0);
  TVDBKeyPath unused;
  // The first child needs no key, since searches in a node start at entry 1 and send anything
  // below that separator to child 0.
  InsertChildEntry(session, unused, nullptr, l->GetPageNo());
  InsertChildEntry(session, unused, q->EntryKey(0), q->GetPageNo());
  SetModified();
}

// Moves the entries into the left neighbour, or into the right one if the left has no room, then
// drops this page from the chain, the parent and the store. After true the page is gone and must
// not be used, and the path is left on a higher level. False means that nothing was changed.
bool TVDBBTreePage::TryMerge(int32_t session, TVDBKeyPath& path) {
  if (GetRootFlag()) return false;
  const int32_t n = GetEntryCount();
  const int64_t e = EntrySize();
  // An emptied page always goes, also beside an exactly full neighbour.
  auto fits = [&](TVDBBTreePage& s) {
    // The merged page must stay short of full. With 100 data bytes, entries from offset 20 and 16
    // bytes each, 2 + 2 entries end at 84 and merge, 2 + 3 end at exactly 100 and do not.
    return n == 0 || (n + s.GetEntryCount()) * e + FirstEntryOffset() < DataSize();
  };
  const int32_t prevNo = GetPrevPage(), nextNo = GetNextPage();
  if (path.Current < 1) RaiseIndexCorruption(FPage->PageNo, u"invalid key path");
  if (prevNo != -1) {
    auto s = FetchSibling(session, prevNo);
    if (s->IsLeaf() != IsLeaf()) RaiseIndexCorruption(prevNo, u"sibling on another level");
    if (fits(*s)) {
      if (nextNo != -1) {
        auto next = FetchSibling(session, nextNo);
        next->SetPrevPage(prevNo);
        next->SetModified();
      }
      path.Up();
      auto parent = Fetch(FManager, FKeyRef, session, path.CurrentPageNo(), FWalk, std::max(FDepth - 1, 0));
      // Entry 0 of a node may have a meaningless key because searches skip it. Inside the left
      // neighbour the entry is no longer first and its key is compared, so it gets the real first
      // key of its subtree beforehand.
      if (!IsLeaf() && n > 0) {
        std::vector<uint8_t> key(size_t(FKeyRef.KeySize));
        if (FetchChild(session, 0)->GetFirstKey(session, key.data())) SetEntryKey(0, key.data());
      }
      s->AppendEntries(*this, 0, n);
      s->SetNextPage(nextNo);
      s->SetModified();
      s.reset();
      parent->DeleteChildEntry(session, path, true, nullptr);
      // Removed last, when neither a neighbour nor the parent refers to the page any more.
      FManager.RemovePage(session, FPage->PageNo);
      return true;
    }
  }
  if (nextNo != -1) {
    auto s = FetchSibling(session, nextNo);
    if (s->IsLeaf() != IsLeaf()) RaiseIndexCorruption(nextNo, u"sibling on another level");
    if (fits(*s)) {
      if (prevNo != -1) {
        auto prev = FetchSibling(session, prevNo);
        prev->SetNextPage(nextNo);
        prev->SetModified();
      }
      path.Up();
      auto parent = Fetch(FManager, FKeyRef, session, path.CurrentPageNo(), FWalk, std::max(FDepth - 1, 0));
      // Here the right neighbour's own entry 0 moves behind the incoming entries, so it is that
      // entry which needs a real key.
      if (!s->IsLeaf()) {
        std::vector<uint8_t> key(size_t(FKeyRef.KeySize));
        if (s->FetchChild(session, 0)->GetFirstKey(session, key.data())) s->SetEntryKey(0, key.data());
      }
      s->PrependEntries(*this, 0, n);
      s->SetPrevPage(prevNo);
      s->SetModified();
      // The right neighbour now begins with this page's entries, so its separator in the parent or
      // further up is too high. The key found here lowers it; otherwise searches would go past the
      // entries taken over.
      std::vector<uint8_t> repair(size_t(FKeyRef.KeySize));
      const bool hasKey = s->GetFirstKey(session, repair.data());
      s.reset();
      parent->DeleteChildEntry(session, path, false, hasKey ? repair.data() : nullptr);
      FManager.RemovePage(session, FPage->PageNo);
      return true;
    }
  }
  return false;
}

// Takes the merged page's entry out of the parent and corrects the one separator the merge has
// made wrong, which may stand in a higher node. The path must be on this page's level. If the node
// runs low itself, the merge continues upwards.
void TVDBBTreePage::DeleteChildEntry(int32_t session, TVDBKeyPath& path, bool intoPrior, const uint8_t* repairKey) {
  if (IsLeaf()) throw EVDBException::CreateNative(20024, u"Internal index error");
  const int32_t c = path.Current;
  if (c < 0 || c >= path.Count) RaiseIndexCorruption(FPage->PageNo, u"invalid key path");
  const int32_t k = path.Levels[size_t(c)].EntryNo;
  const int32_t n = GetEntryCount();
  if (k < 0 || k >= n) RaiseIndexCorruption(FPage->PageNo, u"invalid key path");
  // The separator above the merged entries becomes the actual first key of the subtree that now starts
  // there.
  std::vector<uint8_t> key(size_t(FKeyRef.KeySize));
  int32_t level = -1, entry = -1;
  if (intoPrior) {
    // A first child merged to the left went to a page under another node, so this subtree now
    // starts with its second child. The separator to change is in the nearest ancestor not reached
    // through entry 0; if there is none, the subtree is the leftmost and needs no change.
    if (k == 0 && n >= 2 && FetchChild(session, 1)->GetFirstKey(session, key.data())) {
      level = c;
      while (level > 0 && path.Levels[size_t(level)].EntryNo == 0) --level;
      entry = path.Levels[size_t(level)].EntryNo;
      if (entry == 0) level = -1;
    }
  } else if (repairKey) {
    std::memcpy(key.data(), repairKey, key.size());
    // The right neighbour's entry follows entry k, or, if k is the last here, its subtree follows
    // in the nearest ancestor that has a further entry. That is the separator to lower.
    level = c;
    while (level >= 0 && path.Levels[size_t(level)].EntryNo == path.Levels[size_t(level)].EntryCount - 1) --level;
    if (level >= 0) entry = path.Levels[size_t(level)].EntryNo + 1;
  }
  if (level >= 0 && level != c) {
    // The separator stands in an ancestor, which has to be fetched and changed on its own page.
    auto page = Fetch(FManager, FKeyRef, session, path.Levels[size_t(level)].PageNo, FWalk, level);
    if (entry >= page->GetEntryCount()) RaiseIndexCorruption(page->GetPageNo(), u"invalid key path");
    page->SetEntryKey(entry, key.data());
  }
  RemoveAt(k);
  // In this node the removal has shifted the entries down by one. With k = 1 the right neighbour
  // stood at 2 and now stands at 1, hence entry - 1.
  if (level == c && entry - 1 < GetEntryCount() && entry - 1 >= 0) SetEntryKey(entry - 1, key.data());
  SetModified();
  if (GetEntryCount() == 0 || Underfull()) {
    // After a merge this page is gone, and the short circuit keeps its flags from being read. A
    // root cannot merge; when it is left with a single child, it takes over that child's contents,
    // repeatedly if need be.
    if (!TryMerge(session, path) && GetRootFlag()) {
      while (!IsLeaf() && GetEntryCount() == 1) ShrinkRoot(session);
    }
  }
}

// Takes a level off the tree by pulling the only child's contents into the root, whose page number
// stays the same. The copied header may make the root a leaf again, which ends the caller's loop.
void TVDBBTreePage::ShrinkRoot(int32_t session) {
  auto child = FetchChild(session, 0);
  const int32_t childNo = child->GetPageNo();
  CopyHeaderAndEntries(*child, 0, child->GetEntryCount());
  // The child's header replaced the root's own, so the root flag and the empty links have to be
  // restored.
  SetRootFlag(true);
  SetPrevPage(-1);
  SetNextPage(-1);
  SetModified();
  // The child is released before its page is removed, so no page object is left holding it.
  child.reset();
  FManager.RemovePage(session, childNo);
}

// ---------------------------------------------------------------------------------------------------
// Navigation

namespace {

// Returns the neighbour's page number and its entry count. The first page is released before the
// second is fetched, so a long walk does not hold pages.
int32_t LinkOf(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session, int32_t pageNo,
               TVDBBTreeWalk& walk, int32_t depth, bool next, int32_t linkCode, int32_t& count) {
  int32_t link;
  {
    auto page = TVDBBTreePage::Fetch(manager, keyRef, session, pageNo, walk, depth);
    link = next ? page->GetNextPage() : page->GetPrevPage();
  }
  // The level above still had an entry in this direction, so a neighbour must exist here; a
  // missing link means that the levels disagree.
  if (link == -1) throw EVDBException::CreateNative(linkCode, u"Index error: invalid page number");
  // A step onto a neighbour page is how a walk along the index goes on: such a walk reads each page once,
  // in order, so the cache bounds these pages as it does a table scan's and a long walk does not fill it.
  TVDBRunReadScope run(manager, true);
  auto page = TVDBBTreePage::Fetch(manager, keyRef, session, link, walk, depth);
  count = page->GetEntryCount();
  return link;
}

// Moves the path by one entry, like a counter with carry: the deepest level with another entry in
// the direction advances, and the levels below it move to their neighbour pages. At entry 4 of 5
// in a leaf under root entry 1, numbered from 0, a forward step makes the root entry 2 and the
// leaf entry 0 of the next page. Steps within a leaf read no page and trust the counts in the
// path, so a path taken before a change to the tree must be searched anew.
bool Step(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session, TVDBKeyPath& path,
          TVDBBTreeWalk& walk, int32_t emptyCode, int32_t linkCode, bool forward) {
  if (path.Count == 0) throw EVDBException::CreateNative(emptyCode, u"Index error: invalid position");
  for (;;) {
    int32_t level = path.Count - 1;
    for (; level >= 0; --level) {
      const TVDBKeyPathLevel& l = path.Levels[size_t(level)];
      if (forward ? l.EntryNo < l.EntryCount - 1 : l.EntryNo >= 1) break;
    }
    // No level has a further entry, so the walk has reached the end of the index in this
    // direction.
    if (level < 0) return false;
    path.Levels[size_t(level)].EntryNo += forward ? 1 : -1;
    for (int32_t d = level + 1; d < path.Count; ++d) {
      walk.Visit(path.Levels[size_t(d)].PageNo);
      int32_t count;
      const int32_t pageNo =
          LinkOf(manager, keyRef, session, path.Levels[size_t(d)].PageNo, walk, d, forward, linkCode, count);
      // Entering a page forward starts at its first entry, backward at its last. An empty page
      // gets count 0, and the next round of the loop then passes over it in either direction.
      path.Levels[size_t(d)] = {pageNo, forward ? 0 : count - 1, count};
    }
    // An empty leaf of an older file is stepped over.
    if (path.Levels[size_t(path.Count - 1)].EntryCount > 0) return true;
  }
}

} // namespace

// The caller supplies the codes raised for an empty path and for a missing neighbour link, so each
// use of the walk reports its own errors.
bool BTreeNext(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session, TVDBKeyPath& path,
               TVDBBTreeWalk& walk, int32_t emptyCode, int32_t linkCode) {
  return Step(manager, keyRef, session, path, walk, emptyCode, linkCode, true);
}

bool BTreePrior(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session, TVDBKeyPath& path,
                TVDBBTreeWalk& walk, int32_t emptyCode, int32_t linkCode) {
  return Step(manager, keyRef, session, path, walk, emptyCode, linkCode, false);
}

} // namespace qzr
