// The B-tree record index; see VDBBTreeRecordIndex.h.
#include "engine/storage/data/VDBBTreeRecordIndex.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/data/VDBKeyCompareScope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace qzr {

namespace {

// The codes passed in differ between callers, so the number in the exception tells which operation
// failed even where the text is the same.
[[noreturn]] void Raise(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }

constexpr char16_t SInvalidPageNumber[] = u"Invalid page number";
constexpr char16_t SInvalidPosition[] = u"Index error: invalid position";
constexpr char16_t SEntryNotFound[] = u"Index error: cannot delete entry. Entry not found";
// The entries an index build sorts in memory at most (the rest are inserted one by one).
constexpr size_t kBulkBuildMostBytes = size_t(64) << 20;

// The cursor of a build: the records the table delivers, one after the other.
class TBuildCursor : public TVDBIndexCursor {
public:
  // The cursor keeps a reference to the navigation info, not a copy: the build writes the next
  // record ID into that info and the same cursor then reports it. The info must therefore outlive
  // the cursor.
  TBuildCursor(int32_t session, TVDBNavigationInfo& info) : FSession(session), FInfo(info) {}
  int32_t GetSessionID() const override { return FSession; }
  const uint8_t* GetRecordBuffer() const override { return FInfo.RecordBuffer; }
  // A record met during a build has no earlier version, so the previous buffer is the current one.
  const uint8_t* GetPrevRecordBuffer() const override { return FInfo.RecordBuffer; }
  TVDBRecordID GetRecordID() const override { return FInfo.RecordID; }

private:
  int32_t FSession;
  TVDBNavigationInfo& FInfo;
};

// A walk along the sibling links of one level: a level cannot hold more pages than the store, so more
// steps than that mean the links form a cycle.
class TLevelWalk {
public:
  explicit TLevelWalk(TVDBPageManager& manager) : FManager(manager), FLimit(std::max(manager.PagesInStore(), 0)) {}
  void Step(int32_t pageNo) {
    // With a limit of 3 the steps 1 to 3 pass and the fourth asks for the page count again. If the
    // store now holds 5 pages, the walk goes on to step 5, and step 6 raises the corruption error.
    if (++FSteps <= FLimit) return;
    // The count may be one learnt before the store grew: it is asked again once.
    if (!FAskedNow) {
      FAskedNow = true;
      // The limit can only rise here, so a smaller fresh count does not cut short a walk that was
      // within its bounds.
      FLimit = std::max(FLimit, FManager.PagesInStoreNow());
      if (FSteps <= FLimit) return;
    }
    RaiseIndexCorruption(pageNo, u"the sibling links form a cycle");
  }

private:
  TVDBPageManager& FManager;
  bool FAskedNow = false;
  int32_t FLimit;
  int32_t FSteps = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// TVDBIndex

void ReadAllRecordsByStep(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each,
                          const std::function<void(int32_t, TVDBNavigationInfo&)>& getRecord) {
  // The visitor gets only the record ID; the record itself is read into the caller's buffer, which
  // the info points at for the whole loop. Any result other than grOK ends the reading without an
  // error.
  TVDBNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.IndexID = -1;
  info.RecordBuffer = buffer;
  // The flag makes the first call start at the first record. It is cleared after that call, so
  // that later ones go on from the record ID left in the info.
  info.AtBeginning = true;
  for (;;) {
    getRecord(session, info);
    if (info.Result != grOK) return;
    info.AtBeginning = false;
    each(info.RecordID);
  }
}

void TVDBIndex::CreateIndex(TVDBIndexCursor*, TVDBIndexDef& def) {
  // RebuildIndex passes the very definition this index owns. Replacing it would free the object
  // that def refers to while the caller still writes the root page into it.
  if (&def == FDefinition.get()) return;
  auto copy = std::make_unique<TVDBIndexDef>();
  copy->Assign(def);
  FDefinition = std::move(copy);
}

void TVDBIndex::OpenIndex(const TVDBIndexDef& def) {
  // The copy is complete before the old definition is released, so def may even be read out of the
  // one being replaced.
  auto copy = std::make_unique<TVDBIndexDef>();
  copy->Assign(def);
  FDefinition = std::move(copy);
}

std::unique_ptr<TVDBIndexPosition> TVDBIndex::AllocPosition() {
  auto position = std::make_unique<TVDBIndexPosition>();
  position->CurrentPath = CreateKeyPath();
  return position;
}

void TVDBIndex::FindRemainingKeys(int32_t session, TVDBIndexPosition* position,
                                  const TVDBScanSearchCondition* endCondition,
                                  const TVDBScanSearchCondition* startCondition, bool forward,
                                  const std::function<void(const TVDBRecordID&)>& each) {
  TVDBRecordID id;
  while (FindKey(session, false, position, id, nullptr, endCondition, startCondition, forward)) each(id);
}

// The result tells which end of a range the condition sets: -1 for a lower bound (after a key), 1
// for an upper bound (before a key) and 0 for the kinds that set neither. EstimateRangeCount uses
// it to put its two conditions in order.
int TVDBIndex::GetScanDirection(const TVDBScanSearchCondition& condition) {
  switch (condition.ScanKind) {
  case skAfter:
  case skAfterOrEqual: return -1;
  case skBefore:
  case skBeforeOrEqual: return 1;
  default: return 0;
  }
}

namespace {

// A key reference is built only for its size and thrown away, so a definition can be measured
// before any index exists for it.
int32_t IndexKeySize(const TVDBIndexDef& def, const TVDBFieldDefs& fields) {
  TVDBRecordKeyRef keyRef;
  keyRef.BuildFromFields(def, fields);
  return keyRef.KeySize;
}

} // namespace

void CheckIndexKeyFits(const TVDBIndexDef& def, const TVDBFieldDefs& fields, int32_t dataSize) {
  CheckBTreeKeyFits(dataSize, IndexKeySize(def, fields));
}

bool IndexKeyFits(const TVDBIndexDef& def, const TVDBFieldDefs& fields, int32_t dataSize, int32_t nodeEntries) {
  int32_t keySize;
  try {
    keySize = IndexKeySize(def, fields);
  } catch (const EVDBException&) {
    // A definition whose key cannot be built has no size to judge, so it is not turned down as too
    // large here. Exceptions of other types still reach the caller.
    return true;
  }
  return BTreeKeyFits(dataSize, keySize, nodeEntries);
}

// ---------------------------------------------------------------------------------------------------
// TVDBBTreeRecordIndex: helpers

TVDBPageManager& TVDBBTreeRecordIndex::PageManager() {
  // Without a definition the index counts as not temporary. The manager is asked for on each call,
  // because the answer depends on the definition, which CreateIndex and OpenIndex replace.
  return FHost.GetIndexPageManager(FDefinition && FDefinition->Temporary != 0);
}

// A root page of -1 stands for an index without a tree. The caller hands in its own error code,
// and the check has to come before Root, which fetches whatever number it finds.
void TVDBBTreeRecordIndex::CheckRoot(int32_t code) const {
  if (RootPage() == -1) Raise(code, SInvalidPageNumber);
}

std::unique_ptr<TVDBBTreePage> TVDBBTreeRecordIndex::Root(int32_t session, TVDBBTreeWalk& walk) {
  return TVDBBTreePage::Fetch(PageManager(), FKeyRef, session, RootPage(), walk, 0);
}

// The key reference is rebuilt from nothing, so no part of a former definition stays in it.
// FDefinition must be set already, which is why CreateIndex and OpenIndex call this after the base
// class has stored its copy.
void TVDBBTreeRecordIndex::BuildKeyRef() {
  FKeyRef = TVDBRecordKeyRef(&FHost);
  FKeyRef.BuildFromIndexDef(*FDefinition, &FHost);
}

bool TVDBBTreeRecordIndex::GoFirst(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk) {
  CheckRoot(20121);
  path.Clear();
  return Root(session, walk)->GoFirst(session, path);
}

bool TVDBBTreeRecordIndex::GoLast(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk) {
  CheckRoot(20122);
  path.Clear();
  return Root(session, walk)->GoLast(session, path);
}

// A step needs no root check: it starts from the levels already in the path, which must come from
// an earlier descent in the same state of the tree.
bool TVDBBTreeRecordIndex::Next(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk) {
  return BTreeNext(PageManager(), FKeyRef, session, path, walk, 20069, 20070);
}

bool TVDBBTreeRecordIndex::Prior(int32_t session, TVDBKeyPath& path, TVDBBTreeWalk& walk) {
  return BTreePrior(PageManager(), FKeyRef, session, path, walk, 20069, 20071);
}

// Turns a path into the record ID of its entry. The references of the last leaf read are kept in
// FLeaf, so a walk along one leaf fetches its page once and then answers the following entries
// from memory.
TVDBRecordID TVDBBTreeRecordIndex::RecordIDAt(int32_t session, const TVDBKeyPath& path, TVDBBTreeWalk& walk) {
  if (path.Count == 0) Raise(20068, SInvalidPosition);
  const TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
  TVDBPageManager& manager = PageManager();
  // Where processes share the file, another one may rewrite the leaf at any time: only a fetch, which checks
  // the page against the file, is current. Otherwise the page cache hands out what it holds until a session
  // applies or cancels, which moves the generation on.
  const bool keep = !manager.MultiUser();
  // The page number alone is not enough for a hit: the copy must come from the same session and
  // the same generation of the page manager, or it could show entries that have since changed.
  if (keep && FLeaf.PageNo == leaf.PageNo && FLeaf.Session == session && FLeaf.Generation == manager.Generation()) {
    if (leaf.EntryNo < 0 || leaf.EntryNo >= FLeaf.Count)
      RaiseIndexCorruption(leaf.PageNo, u"the key path names no entry");
    return GetRecordRef(FLeaf.Refs.data() + size_t(leaf.EntryNo) * VDB_RECORD_REF_SIZE);
  }
  auto page = TVDBBTreePage::Fetch(manager, FKeyRef, session, leaf.PageNo, walk, path.Count - 1);
  const int32_t count = page->GetEntryCount();
  if (!page->IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= count)
    RaiseIndexCorruption(leaf.PageNo, u"the key path names no entry");
  // The copy is marked invalid before it is refilled and gets its page number last. If the resize
  // throws, a half-filled copy can then not be taken for a valid one.
  FLeaf.PageNo = -1;
  if (keep && FKeyRef.RefSize == VDB_RECORD_REF_SIZE) {
    FLeaf.Refs.resize(size_t(count) * VDB_RECORD_REF_SIZE);
    // Reading entry 0 is in range, because the check above has already shown that the leaf holds
    // at least one entry.
    const uint8_t* ref = page->EntryRef(0);
    const size_t entrySize = size_t(page->EntrySize());
    // On the page the references lie one whole entry apart, key included; in the copy they are
    // packed. Entry 5 is thus found at 5 * VDB_RECORD_REF_SIZE in the copy and at 5 * entrySize
    // from the first reference on the page.
    for (size_t e = 0; e < size_t(count); ++e, ref += entrySize)
      std::memcpy(FLeaf.Refs.data() + e * VDB_RECORD_REF_SIZE, ref, VDB_RECORD_REF_SIZE);
    FLeaf.Session = session;
    FLeaf.Generation = manager.Generation();
    FLeaf.Count = count;
    FLeaf.PageNo = leaf.PageNo;
  }
  return GetRecordRef(page->EntryRef(leaf.EntryNo));
}

// Looks for one exact entry, by key and record ID together, since several records may share a key.
// The buffer must hold the values the entry was made from; with other values the descent looks for
// a different key.
bool TVDBBTreeRecordIndex::FindPath(int32_t session, const TVDBRecordID& id, TVDBKeyPath& path,
                                    const uint8_t* buffer, TVDBBTreeWalk& walk) {
  CheckRoot(20124);
  path.Clear();
  TVDBKeyBuffer key(FKeyRef.KeySize);
  FKeyRef.BuildKey(buffer, key.Data());
  uint8_t ref[VDB_RECORD_REF_SIZE];
  PutRecordRef(ref, id);
  return Root(session, walk)->FindEntry(session, key.Data(), path, ref);
}

bool TVDBBTreeRecordIndex::FindKeyPath(int32_t session, bool forward, TVDBKeyPath& path,
                                       const TVDBScanSearchCondition& condition, bool partial, TVDBBTreeWalk& walk) {
  TVDBKeyBuffer key(FKeyRef.KeySize);
  FKeyRef.BuildKey(condition.KeyBuffer, key.Data());
  // The key is built with all its columns, but only the first KeyFieldCount of them take part in
  // the search, so a condition may name just the leading columns of the index. The compare lengths
  // narrow this further for a partial match.
  TVDBKeyCompareScope scope(FKeyRef, condition.KeyFieldCount);
  FKeyRef.SetCompareLengths(condition.KeyBuffer, partial);
  path.Clear();
  return Root(session, walk)->FindKey(session, forward, path, condition.ScanKind, key.Data());
}

// The common end of a successful move: it sets the flags, reads the record ID off the path, has
// the host load the record and, if there is a cache, notes the path so that the next step needs no
// descent.
void TVDBBTreeRecordIndex::Delivered(int32_t session, TVDBNavigationInfo& info, const TVDBKeyPath& path,
                                     int32_t stamp, TVDBIndexPositionCache* cache, TVDBBTreeWalk& walk) {
  info.Result = grOK;
  info.AtBeginning = false;
  info.AtEnd = false;
  info.RecordID = RecordIDAt(session, path, walk);
  const uint8_t mode = info.GetRecordMode;
  // The record is already chosen, so the host is asked for the current one; with the caller's mode
  // it would be asked to move again. The mode is put back on both ways out, as the caller uses the
  // same info for its next step.
  info.GetRecordMode = grmCurrent;
  try {
    FHost.GetRecord(session, info);
  } catch (...) {
    info.GetRecordMode = mode;
    throw;
  }
  info.GetRecordMode = mode;
  // The cache is filled only after the record was loaded, so a failed read leaves no position in
  // it that was not delivered.
  if (cache) {
    cache->IndexID = FDefinition->ObjectID;
    cache->Stamp = stamp;
    cache->RecordID = info.RecordID;
    // GetRecord may have stepped the cache's own path in place; then the path is already where it
    // belongs and must not be assigned to itself.
    if (&path != &cache->KeyPath) cache->KeyPath.Assign(path);
  }
}

// Reports the end of the index on the side the move was heading for. Any mode other than grmNext
// counts as a move back. The record ID in the info is left as it was.
void TVDBBTreeRecordIndex::NotMoved(TVDBNavigationInfo& info) {
  if (info.GetRecordMode == grmNext) {
    info.Result = grEOF;
    info.AtEnd = true;
    info.AtBeginning = false;
  } else {
    info.Result = grBOF;
    info.AtBeginning = true;
    info.AtEnd = false;
  }
}

// ---------------------------------------------------------------------------------------------------
// TVDBBTreeRecordIndex: the tree

void TVDBBTreeRecordIndex::CreateIndex(TVDBIndexCursor* cursor, TVDBIndexDef& def) {
  // Remembered leaves and paths belong to the old tree, so they go before anything is changed; a
  // later error then cannot leave them behind.
  ForgetPaths();
  TVDBIndex::CreateIndex(cursor, def);
  BuildKeyRef();
  // The size is checked before the first page is added, so a key that is too large fails without
  // leaving a page in the store.
  CheckBTreeKeyFits(PageManager().PageDataSize(), FKeyRef.KeySize);
  const int32_t session = cursor ? cursor->GetSessionID() : VDB_INTERNAL_SESSION;
  {
    // The block ends the root's use before the load below, which fetches the root again through a
    // walk of its own.
    TVDBBTreeWalk walk(PageManager());
    auto root = TVDBBTreePage::Add(PageManager(), FKeyRef, session, walk, 0);
    root->InitRootLeaf();
    def.RootPage = root->GetPageNo();
    // The page number goes into the caller's definition and into the index's own copy, since
    // RootPage is needed from here on by the load. In a rebuild both are the same object.
    FDefinition->RootPage = def.RootPage;
  }
  // Without a cursor there are no records to take in, and the index stays an empty root leaf.
  if (!cursor) return;
  std::vector<uint8_t> buffer(size_t(std::max(FHost.GetRecordBufferSize(), 0)), 0);
  TVDBNavigationInfo info;
  info.RecordBuffer = buffer.data();
  TBuildCursor build(session, info);
  // The entries are gathered and sorted in memory, then laid into the tree in one ordered pass; past a
  // bound on that memory the ones gathered so far are laid in and the rest inserted one by one.
  const int32_t entrySize = FKeyRef.KeySize + VDB_RECORD_REF_SIZE;
  std::vector<uint8_t> entries;
  entries.reserve(4096); // a condition's few rows without growing the block again and again
  bool gathering = true;
  FHost.ReadAllRecords(session, buffer.data(), [&](const TVDBRecordID& id) {
    if (!gathering) {
      // The build cursor reads its record ID from this info, and the record's values are already
      // in the shared buffer, so setting the ID is all that InsertEntry needs.
      info.RecordID = id;
      InsertEntry(build);
      return;
    }
    // The offset is kept rather than a pointer, because the resize may move the whole block.
    const size_t at = entries.size();
    entries.resize(at + size_t(entrySize));
    FKeyRef.BuildKey(buffer.data(), entries.data() + at);
    PutRecordRef(entries.data() + at + FKeyRef.KeySize, id);
    // The bound is tested after an entry is added, so it is passed by less than one entry. With
    // entries of 32 bytes the load starts once 2,097,152 of them are gathered.
    if (entries.size() >= kBulkBuildMostBytes) {
      LoadEntries(session, entries);
      gathering = false;
    }
  });
  if (gathering) LoadEntries(session, entries);
}

// Sorts the gathered entries and hands them to the root in one piece. The caller's vector is empty
// afterwards. The number of entries has to fit the 32-bit positions, which the memory bound in
// CreateIndex ensures.
void TVDBBTreeRecordIndex::LoadEntries(int32_t session, std::vector<uint8_t>& entries) {
  const int32_t keySize = FKeyRef.KeySize;
  const size_t entrySize = size_t(keySize) + VDB_RECORD_REF_SIZE;
  const size_t count = entries.size() / entrySize;
  // The order of the tree: the key, truncated texts resolved through their records, then the record ID,
  // as every insertion places an entry.
  std::vector<uint32_t> order(count);
  // Positions are sorted instead of the entries, so the sort moves four bytes at a time whatever
  // the key size is.
  for (size_t i = 0; i < count; ++i) order[i] = uint32_t(i);
  TVDBKeyCompareScope scope(FKeyRef, FKeyRef.GetPartCount());
  // A merge sort: a collation that orders some values inconsistently costs order, never a read out of range.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const uint8_t* ka = entries.data() + a * entrySize;
    const uint8_t* kb = entries.data() + b * entrySize;
    int c = FKeyRef.CompareKeys(ka, kb, true, session, ka + keySize, kb + keySize);
    // Equal keys are put in the order of their record IDs. FindEntry looks for key and reference
    // together, and GetRecordFromPlace relies on this order within a run of duplicates.
    if (c == 0) c = CompareRefs(ka + keySize, kb + keySize, VDB_RECORD_REF_SIZE);
    return c < 0;
  });
  std::vector<uint8_t> sorted(entries.size());
  for (size_t i = 0; i < count; ++i)
    std::memcpy(sorted.data() + i * entrySize, entries.data() + size_t(order[i]) * entrySize, entrySize);
  // Swapping with an empty vector gives the memory back at once, which clear would not do; the
  // unsorted copy is then gone before the tree starts to grow.
  std::vector<uint8_t>().swap(entries);
  TVDBBTreeWalk walk(PageManager());
  Root(session, walk)->LoadSortedEntries(session, sorted.data(), int32_t(count));
}

// Only the pages are freed; the root page number stays in the definition. A caller that goes on
// using the index has to reset it, as RebuildIndex does.
void TVDBBTreeRecordIndex::DropIndex(int32_t session) {
  ForgetPaths();
  CheckRoot(20119);
  TVDBBTreeWalk walk(PageManager());
  Root(session, walk)->FreePages(session, false);
}

void TVDBBTreeRecordIndex::EmptyIndex(int32_t session) {
  ForgetPaths();
  CheckRoot(20120);
  TVDBBTreeWalk walk(PageManager());
  auto root = Root(session, walk);
  // Here the root page itself is kept, unlike in DropIndex: it is made an empty leaf again on the
  // next line, and its number in the definition stays valid.
  root->FreePages(session, true);
  root->InitRootLeaf();
}

void TVDBBTreeRecordIndex::OpenIndex(const TVDBIndexDef& def) {
  ForgetPaths();
  TVDBIndex::OpenIndex(def);
  BuildKeyRef();
}

void TVDBBTreeRecordIndex::RebuildIndex(TVDBIndexCursor& cursor) {
  ForgetPaths();
  if (!FDefinition) Raise(20119, SInvalidPageNumber);
  if (RootPage() != -1) {
    DropIndex(cursor.GetSessionID());
    // The number is cleared before the new tree is made. If the creation fails early, the index
    // then has no root and the root checks report it, instead of reading a page that was freed.
    FDefinition->RootPage = -1;
  }
  CreateIndex(&cursor, *FDefinition);
}

// ---------------------------------------------------------------------------------------------------
// Navigation

void TVDBBTreeRecordIndex::GetRecord(int32_t session, TVDBNavigationInfo& info, int32_t stamp,
                                     TVDBIndexPositionCache* cache) {
  if (info.GetRecordMode == grmCurrent) Raise(20053, u"Invalid 'get record' mode for index: grmCurrent");
  CheckRoot(20123);
  TVDBBTreeWalk walk(PageManager());
  // The cached path is used only if index, record and stamp all agree. At an edge it does not
  // apply, as the move then starts from the first or last entry and not from a record.
  if (!info.AtBeginning && !info.AtEnd && cache && FDefinition && cache->IndexID == FDefinition->ObjectID &&
      cache->RecordID == info.RecordID && cache->Stamp == stamp) {
    // A step of a walk goes on from the path the cache holds, in place: the cache names no record until the
    // step has delivered one, so an error or the end of the index leaves nothing stale in it.
    cache->IndexID = -1;
    TVDBKeyPath& path = cache->KeyPath;
    if (info.GetRecordMode == grmNext ? Next(session, path, walk) : Prior(session, path, walk))
      Delivered(session, info, path, stamp, cache, walk);
    else
      NotMoved(info);
    return;
  }
  TVDBKeyPath path;
  bool found, moved = false;
  // Going to an edge already lands on the record to deliver, so no step follows. From a record in
  // the middle, the descent only finds the starting point and the step comes after it.
  if (info.AtBeginning) {
    found = GoFirst(session, path, walk);
    moved = true;
  } else if (info.AtEnd) {
    found = GoLast(session, path, walk);
    moved = true;
  } else {
    found = FindPath(session, info.RecordID, path, info.RecordBuffer, walk);
    if (found) moved = info.GetRecordMode == grmNext ? Next(session, path, walk) : Prior(session, path, walk);
  }
  // No starting point was found, either because the index has no entries or because the current
  // record has none in it. That is told apart from reaching the end, and the edge flags stay as
  // they were.
  if (!found)
    info.Result = grError;
  else if (moved)
    Delivered(session, info, path, stamp, cache, walk);
  else
    NotMoved(info);
}

void TVDBBTreeRecordIndex::GetRecordByKey(int32_t session, TVDBNavigationInfo& info, int32_t stamp,
                                          TVDBIndexPositionCache* cache) {
  CheckRoot(20293);
  TVDBBTreeWalk walk(PageManager());
  TVDBKeyBuffer key(FKeyRef.KeySize);
  FKeyRef.BuildKey(info.RecordBuffer, key.Data());
  TVDBKeyPath path;
  const bool forward = info.GetRecordMode == grmNext;
  // The search goes strictly past the key, so all entries equal to it are skipped, whichever of
  // them the buffer came from. From key B in A, B, B, C a move forward delivers C and a move back
  // delivers A.
  if (Root(session, walk)->FindKey(session, forward, path, forward ? skAfter : skBefore, key.Data()))
    Delivered(session, info, path, stamp, cache, walk);
  else
    NotMoved(info);
}

// Goes on from a place whose entry may no longer be in the index. The key comes from the values in
// place and the record ID from the info, and the nearest entry beyond that pair is delivered.
void TVDBBTreeRecordIndex::GetRecordFromPlace(int32_t session, TVDBNavigationInfo& info, const uint8_t* place,
                                              int32_t stamp, TVDBIndexPositionCache* cache) {
  CheckRoot(20293);
  const bool forward = info.GetRecordMode == grmNext;
  TVDBKeyBuffer key(FKeyRef.KeySize);
  FKeyRef.BuildKey(place, key.Data());
  uint8_t ref[VDB_RECORD_REF_SIZE];
  PutRecordRef(ref, info.RecordID);
  TVDBKeyPath path;
  bool found;
  {
    TVDBBTreeWalk walk(PageManager());
    found = Root(session, walk)->FindKey(session, forward, path, forward ? skAfterOrEqual : skBeforeOrEqual,
                                         key.Data());
  }
  // Equal keys stand in the order of their record IDs: the entries of the place's key on its near side are
  // passed one by one. Each has a walk of its own, since a run of equal keys may be longer than the limit
  // of one walk.
  while (found) {
    TVDBBTreeWalk walk(PageManager());
    const TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
    {
      auto page = TVDBBTreePage::Fetch(PageManager(), FKeyRef, session, leaf.PageNo, walk, path.Count - 1);
      if (!page->IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->GetEntryCount())
        RaiseIndexCorruption(leaf.PageNo, u"the key path names no entry");
      const uint8_t* entryRef = page->EntryRef(leaf.EntryNo);
      // The place's own values settle a truncated text that compares equal.
      FKeyRef.RecordBuffer = place;
      if (FKeyRef.CompareKeys(key.Data(), page->EntryKey(leaf.EntryNo), true, session, nullptr, entryRef) != 0)
        break;
      const int c = CompareRefs(entryRef, ref, VDB_RECORD_REF_SIZE);
      // Going forward from ID 7 among equal keys with the IDs 3, 7 and 9, the search lands on 3; 3
      // and 7 are passed because they are not beyond 7, and the loop stops at 9. Going back it
      // starts at 9 and stops at 3.
      if (forward ? c > 0 : c < 0) break;
    }
    found = forward ? Next(session, path, walk) : Prior(session, path, walk);
  }
  TVDBBTreeWalk walk(PageManager());
  if (found)
    Delivered(session, info, path, stamp, cache, walk);
  else
    NotMoved(info);
}

bool TVDBBTreeRecordIndex::FindRecordPath(int32_t session, const TVDBRecordID& id, TVDBKeyPath& path,
                                          const uint8_t* buffer) {
  TVDBBTreeWalk walk(PageManager());
  return FindPath(session, id, path, buffer, walk);
}

namespace {

constexpr int32_t kPathMemoAfter = 1024;     // descents at one stamp before the walk pays
constexpr size_t kPathMemoMost = size_t(1) << 19; // records remembered at most (some 25 MB)

// The page number takes the bits from 16 up and the slot the low 16: page 3, slot 5 gives 3 *
// 65536 + 5 = 196613. The cast to 32 bits keeps a negative page number from filling the upper
// bits. Seal takes the key apart the same way.
uint64_t RecordKey(const TVDBRecordID& id) { return uint64_t(uint32_t(id.PageNo)) << 16 | id.SlotNo; }

} // namespace

// A hash table with linear probing. A key that is already there keeps its first value.
void TVDBBTreeRecordIndex::TPositionTable::Insert(uint64_t key, uint64_t value) {
  if (!FDense.empty()) {
    // A key after the seal: the grid goes back into the hash first.
    std::vector<uint64_t> dense;
    // FDense must be empty before the calls below, or each of them would start unpacking again. A
    // cell's number gives back its key: with first page 10 and 4 slots per page, cell 6 is page
    // 11, slot 2.
    dense.swap(FDense);
    FCount = 0;
    for (size_t i = 0; i < dense.size(); ++i)
      if (dense[i] != kEmpty)
        Insert((FFirstPage + i / FSlotsPerPage) << 16 | (i % FSlotsPerPage), dense[i]);
  }
  // At most half full.
  if ((FCount + 1) * 2 > FSlots.size()) {
    std::vector<std::pair<uint64_t, uint64_t>> old(std::max<size_t>(64, FSlots.size() * 2), {kEmpty, 0});
    old.swap(FSlots);
    FCount = 0;
    // The size is a power of two, which both the shift and the mask depend on: 64 slots give a
    // shift of 58 and a mask of 63.
    FShift = 64 - std::countr_zero(FSlots.size());
    for (const auto& e : old)
      if (e.first != kEmpty) Insert(e.first, e.second);
  }
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    auto& slot = FSlots[i];
    if (slot.first == key) return;
    if (slot.first == kEmpty) {
      slot = {key, value};
      ++FCount;
      return;
    }
  }
}

// The pointer returned leads into the table itself, so it must be used before the next change to
// the table.
const uint64_t* TVDBBTreeRecordIndex::TPositionTable::Find(uint64_t key) const {
  if (!FDense.empty()) {
    const uint64_t page = key >> 16, slot = key & 0xFFFF;
    // The test against the first page comes before the subtraction, which is unsigned and would
    // wrap to a huge number for a smaller page.
    if (page < FFirstPage || page - FFirstPage >= FPageCount || slot >= FSlotsPerPage) return nullptr;
    const uint64_t& value = FDense[size_t((page - FFirstPage) * FSlotsPerPage + slot)];
    return value == kEmpty ? nullptr : &value;
  }
  if (FSlots.empty()) return nullptr;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    const auto& slot = FSlots[i];
    if (slot.first == key) return &slot.second;
    if (slot.first == kEmpty) return nullptr;
  }
}

// Turns the finished hash into a grid with one cell per page and slot, so that a lookup is a
// single index computation. If the grid would be too large, the hash simply stays in use.
void TVDBBTreeRecordIndex::TPositionTable::Seal() {
  FDense.clear();
  if (FCount == 0) return;
  uint64_t firstPage = ~uint64_t(0), lastPage = 0, slots = 0;
  for (const auto& e : FSlots) {
    if (e.first == kEmpty) continue;
    const uint64_t page = e.first >> 16;
    firstPage = std::min(firstPage, page);
    lastPage = std::max(lastPage, page);
    slots = std::max(slots, (e.first & 0xFFFF) + 1);
  }
  // Worth it only when the grid is not much larger than the hash it replaces (twice the keys, at two words
  // each): pages of one table lie close, and their slots are filled from the first.
  const uint64_t pages = lastPage - firstPage + 1;
  // For 1000 keys with at most 10 slots per page, up to 400 pages are accepted. Dividing instead
  // of multiplying pages by slots avoids an overflow when the page numbers lie far apart; slots is
  // at least 1 because there is at least one key.
  if (pages > (uint64_t(4) * FCount) / slots) return;
  std::vector<uint64_t> dense(size_t(pages * slots), kEmpty);
  for (const auto& e : FSlots)
    if (e.first != kEmpty) dense[size_t(((e.first >> 16) - firstPage) * slots + (e.first & 0xFFFF))] = e.second;
  FDense.swap(dense);
  FFirstPage = firstPage;
  FPageCount = pages;
  FSlotsPerPage = slots;
  std::vector<std::pair<uint64_t, uint64_t>>().swap(FSlots);
}

// Drops the leaf copy and the path memo. The methods that change the tree call it first, so that
// nothing remembered outlives the state it was read from.
void TVDBBTreeRecordIndex::ForgetPaths() noexcept {
  FLeaf.PageNo = -1;
  FPaths.Session = -1;
  FPaths.Stamp = -1;
  FPaths.Lookups = 0;
  FPaths.Built = false;
  FPaths.TooLarge = false;
  FPaths.Leaves.clear();
  FPaths.Positions.Clear();
}

// Calls visit once per leaf in index order, with the page and a path to the entry where reading
// starts. A visitor that returns false ends the pass.
void TVDBBTreeRecordIndex::VisitLeaves(int32_t session,
                                       const std::function<bool(const TVDBKeyPath&, TVDBBTreePage&)>& visit) {
  TVDBKeyPath path;
  bool more;
  {
    TVDBBTreeWalk walk(PageManager());
    more = GoFirst(session, path, walk);
  }
  // Every entry of a leaf is read off its page, then the step past its last entry finds the next leaf as
  // navigation does.
  while (more) {
    const int32_t leafLevel = path.Count - 1;
    TVDBKeyPathLevel& leaf = path.Levels[size_t(leafLevel)];
    {
      TVDBBTreeWalk walk(PageManager());
      auto page = TVDBBTreePage::Fetch(PageManager(), FKeyRef, session, leaf.PageNo, walk, leafLevel);
      const int32_t n = page->GetEntryCount();
      if (!page->IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= n)
        RaiseIndexCorruption(leaf.PageNo, u"the key path names no entry");
      if (!visit(path, *page)) return;
      // Moving the path to the last entry makes the next step leave this leaf, so a leaf of 100
      // entries costs one step and not 100.
      leaf.EntryNo = n - 1;
    }
    // Each leaf gets new walks, since one walk has a limit that a pass over a whole index could
    // exceed.
    TVDBBTreeWalk walk(PageManager());
    more = Next(session, path, walk);
  }
}

// Remembers where every record's entry stands: one path for each leaf, and for each record the
// leaf's number together with the entry number. Built is set only at the very end, so a pass that
// fails halfway is not used.
void TVDBBTreeRecordIndex::BuildPathMemo(int32_t session) {
  FPaths.Leaves.clear();
  FPaths.Positions.Clear();
  VisitLeaves(session, [this](const TVDBKeyPath& path, TVDBBTreePage& page) {
    // The bound is tested once per leaf, so the last leaf taken may carry the count somewhat past
    // it. TooLarge stays set until ForgetPaths, which keeps the costly pass from being tried again
    // for the same state.
    if (FPaths.Positions.Size() >= kPathMemoMost) {
      FPaths.Leaves.clear();
      FPaths.Positions.Clear();
      FPaths.TooLarge = true;
      return false;
    }
    FPaths.Leaves.push_back(path);
    FPaths.Leaves.back().Current = path.Count;
    // The leaf number goes into the upper 32 bits and the entry number into the lower ones: leaf
    // 2, entry 5 is stored as 0x200000005. FindRecordPathAt splits it again.
    const uint64_t leafNo = uint64_t(FPaths.Leaves.size() - 1) << 32;
    for (int32_t e = path.Levels[size_t(path.Count - 1)].EntryNo; e < page.GetEntryCount(); ++e)
      FPaths.Positions.Insert(RecordKey(GetRecordRef(page.EntryRef(e))), leafNo | uint32_t(e));
    return true;
  });
  if (FPaths.TooLarge) return;
  FPaths.Positions.Seal();
  FPaths.Built = true;
}

// Sets the bit of every entry in the index and tells whether there was one. Within a leaf only the
// last level of the path changes, so the path is copied once per leaf and then adjusted in place.
bool TVDBBTreeRecordIndex::SetEveryEntry(int32_t session, TVDBRecordBitmap& bitmap) {
  const int32_t indexID = FDefinition->ObjectID;
  bool any = false;
  VisitLeaves(session, [&](const TVDBKeyPath& first, TVDBBTreePage& page) {
    TVDBKeyPath path;
    path.Assign(first);
    path.Current = path.Count;
    TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
    for (int32_t e = first.Levels[size_t(first.Count - 1)].EntryNo; e < page.GetEntryCount(); ++e) {
      leaf.EntryNo = e;
      bitmap.SetRecordAtKeyPath(indexID, path, GetRecordRef(page.EntryRef(e)));
      any = true;
    }
    return true;
  });
  return any;
}

bool TVDBBTreeRecordIndex::FindRecordPathAt(int32_t session, int32_t stamp, const TVDBRecordID& id,
                                            TVDBKeyPath& path, const uint8_t* buffer) {
  // Only a temporary index is kept for a long run of such questions, and only its own cursor's session
  // changes it.
  if (!FDefinition || FDefinition->Temporary == 0) return buffer && FindRecordPath(session, id, path, buffer);
  // The memo holds for one session and one stamp. A question with other values drops it and starts
  // counting the lookups anew.
  if (FPaths.Session != session || FPaths.Stamp != stamp) {
    ForgetPaths();
    FPaths.Session = session;
    FPaths.Stamp = stamp;
  }
  if (!FPaths.Built) {
    // Without the record's values there is no key to descend with, so the question can be answered
    // only once the memo is built.
    if (!buffer) return false;
    // The first 1023 questions are answered by a descent each, and the 1024th builds the memo.
    if (FPaths.TooLarge || ++FPaths.Lookups < kPathMemoAfter) return FindRecordPath(session, id, path, buffer);
    CheckRoot(20124);
    BuildPathMemo(session);
    if (!FPaths.Built) return FindRecordPath(session, id, path, buffer);
  }
  const uint64_t* found = FPaths.Positions.Find(RecordKey(id));
  // The memo covers every entry of the index, so a record missing from it has no entry and a
  // descent would not find one either.
  if (!found) return false;
  const TVDBKeyPath& leaf = FPaths.Leaves[size_t(*found >> 32)];
  path.Assign(leaf);
  path.Levels[size_t(leaf.Count - 1)].EntryNo = int32_t(uint32_t(*found));
  return true;
}

int TVDBBTreeRecordIndex::ComparePaths(const TVDBKeyPath* path1, const TVDBKeyPath* path2) {
  if (!path1) Raise(10384, u"Nil pointer occured");
  if (!path2) Raise(10385, u"Nil pointer occured");
  return TVDBKeyPath::Compare(*path1, *path2);
}

// The position is counted from 1 and found by adding up the leaves to the left. For entry number 4
// on a leaf that follows leaves of 10 and 12 entries it is 5 + 12 + 10 = 27. The cost grows with
// the number of leaves before the record; a record without an entry gives -1.
int64_t TVDBBTreeRecordIndex::GetRecNo(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) {
  TVDBBTreeWalk walk(PageManager());
  TVDBKeyPath path;
  if (!FindPath(session, id, path, buffer, walk)) return -1;
  const TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
  int64_t sum = int64_t(leaf.EntryNo) + 1;
  int32_t pageNo = leaf.PageNo;
  TLevelWalk level(PageManager());
  for (;;) {
    level.Step(pageNo);
    auto page = TVDBBTreePage::Fetch(PageManager(), FKeyRef, session, pageNo, walk, path.Count - 1);
    // The record's own leaf is left out here, as only the entries up to the record count and they
    // are already in the sum.
    if (pageNo != leaf.PageNo) sum += page->GetEntryCount();
    pageNo = page->GetPrevPage();
    if (pageNo == -1) return sum;
  }
}

void TVDBBTreeRecordIndex::SetRecNo(int32_t session, TVDBRecordID& id, int64_t recNo) {
  TVDBBTreeWalk walk(PageManager());
  TVDBKeyPath path;
  if (!GoFirst(session, path, walk)) Raise(20074, u"Cannot retrieve record from empty index");
  // Below 1 there is no place; the first one is the nearest.
  if (recNo < 1) recNo = 1;
  int64_t sum = 0;
  int32_t pageNo = path.Levels[size_t(path.Count - 1)].PageNo;
  TLevelWalk level(PageManager());
  while (pageNo != -1) {
    level.Step(pageNo);
    auto page = TVDBBTreePage::Fetch(PageManager(), FKeyRef, session, pageNo, walk, path.Count - 1);
    const int32_t count = page->GetEntryCount();
    // With leaves of 10 and 12 entries and recNo 15, the first leaf is passed with a sum of 10,
    // and on the second the entry is 15 - 10 - 1 = 4.
    if (sum + count >= recNo) {
      id = GetRecordRef(page->EntryRef(int32_t(recNo - sum - 1)));
      return;
    }
    sum += count;
    pageNo = page->GetNextPage();
  }
  Raise(20075, u"Cannot set RecNo greater than RecordCount");
}

// Keeps one entry of each group that agrees in the first columnCount columns and clears the bits
// of the others. For set entries with the values A, A, B, B, B the first and the third stay.
void TVDBBTreeRecordIndex::ScanLeafEntries(int32_t session, TVDBRecordBitmap* bitmap, int32_t columnCount) {
  if (!bitmap) Raise(20076, u"Pointer is nil");
  TVDBKeyCompareScope scope(FKeyRef, columnCount);
  // Both sides of each comparison are index entries with references of their own, so no record
  // buffer may stand in for one of them.
  FKeyRef.RecordBuffer = nullptr;
  // Only entries whose bit is set take part, and the set bits rise in index order: visit them instead of
  // every entry, so that a filter keeping a few rows of a large table costs a few descents. Consecutive
  // bits on one leaf share its page; a bit that names no entry is left alone, as a walk would never meet it.
  const int32_t indexID = FDefinition->ObjectID;
  const int32_t maxEntries = GetMaxNodeEntries();
  // The last kept entry is copied, because its page may be released while later leaves are still
  // compared with it.
  std::vector<uint8_t> keptKey(size_t(FKeyRef.KeySize)), keptRef(VDB_RECORD_REF_SIZE);
  bool kept = false;
  // The walk is declared before the leaf and so destroyed after it, since the page was fetched
  // through that walk.
  std::unique_ptr<TVDBBTreeWalk> walk;
  std::unique_ptr<TVDBBTreePage> leaf;
  TVDBKeyPath leafPath; // the path of leaf's first entry
  int32_t n = 0;
  for (bool fromEdge = true; bitmap->Bits().FindNext(fromEdge, true, n, n); fromEdge = false) {
    TVDBKeyPath path;
    // A bit number encodes the entry number at each level, to the base of GetMaxNodeEntries. It
    // holds no page numbers, so the pages have to be found from the root.
    path.FromNumber(n, maxEntries);
    const int32_t last = path.Count - 1;
    // Two paths lead to the same leaf when their entry numbers agree on all levels above the last.
    bool sameLeaf = leaf && leafPath.Count == path.Count;
    for (int32_t level = 0; sameLeaf && level < last; ++level)
      sameLeaf = leafPath.Levels[size_t(level)].EntryNo == path.Levels[size_t(level)].EntryNo;
    if (!sameLeaf) {
      // The old page is released before its walk is replaced on the next line.
      leaf.reset();
      walk = std::make_unique<TVDBBTreeWalk>(PageManager());
      auto page = Root(session, *walk);
      bool found = true;
      for (int32_t level = 0; level < last && found; ++level) {
        const int32_t e = path.Levels[size_t(level)].EntryNo;
        found = !page->IsLeaf() && e >= 0 && e < page->GetEntryCount();
        if (found) page = page->FetchChild(session, e);
      }
      if (!found || !page->IsLeaf()) continue;
      leaf = std::move(page);
      leafPath.Assign(path);
    }
    const int32_t e = path.Levels[size_t(last)].EntryNo;
    if (e < 0 || e >= leaf->GetEntryCount()) continue;
    const uint8_t* key = leaf->EntryKey(e);
    const uint8_t* ref = leaf->EntryRef(e);
    // Equal entries stand next to each other in index order, so comparing with the last kept one
    // is enough to find every repetition.
    if (kept && FKeyRef.CompareKeys(key, keptKey.data(), true, session, ref, keptRef.data()) == 0) {
      bitmap->ClearAtKeyPath(indexID, path);
    } else {
      std::memcpy(keptKey.data(), key, keptKey.size());
      std::memcpy(keptRef.data(), ref, keptRef.size());
      kept = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Range scans and keys

bool TVDBBTreeRecordIndex::FindKey(int32_t session, bool first, TVDBIndexPosition* position, TVDBRecordID& id,
                                   const uint8_t* buffer, const TVDBScanSearchCondition* endCondition,
                                   const TVDBScanSearchCondition* startCondition, bool forward) {
  if (!position) Raise(20077, u"Pointer is nil");
  if (first && position->Started) Raise(20078, u"Index error: invalid params");
  if (!position->CurrentPath) position->CurrentPath = CreateKeyPath();
  TVDBKeyPath& current = *position->CurrentPath;
  TVDBBTreeWalk walk(PageManager());
  if (first || !position->Started) {
    if (startCondition) {
      if (!FindKeyPath(session, forward, current, *startCondition, startCondition->Inexact, walk)) return false;
      // When the scan is to continue from a given record, both the record and the start of the
      // range are located, and the scan goes on from whichever lies further along.
      if (!first) {
        TVDBKeyPath record;
        if (!FindPath(session, id, record, buffer, walk)) return false;
        const int c = TVDBKeyPath::Compare(record, current);
        // The step back cannot run off the index here, because the record's own entry lies on that
        // side of the start entry.
        if (forward ? c < 0 : c > 0) {
          // The step below moves on to the start entry again.
          if (!(forward ? Prior(session, current, walk) : Next(session, current, walk))) return false;
        } else {
          current.Assign(record);
        }
      }
    } else if (first) {
      if (!(forward ? GoFirst(session, current, walk) : GoLast(session, current, walk))) return false;
    } else if (!FindPath(session, id, current, buffer, walk)) {
      return false;
    }
  }
  if (!position->Started && startCondition) {
    const TVDBScanSearchCondition& bound = endCondition ? *endCondition : *startCondition;
    // The end is located once, searching from the opposite direction, so it is the last entry in
    // range. Without an end condition the start condition bounds both ends, as for all entries
    // equal to one key.
    position->EndPath = CreateKeyPath();
    if (!FindKeyPath(session, !forward, *position->EndPath, bound, startCondition->Inexact, walk)) return false;
  }
  // A first call stands on its entry already; any other call stands on the entry before the wanted
  // one and has to step.
  if (!first && !(forward ? Next(session, current, walk) : Prior(session, current, walk))) return false;
  if (position->EndPath) {
    // Positions are compared, not keys, so the test for the end needs no page and no collation.
    const int c = TVDBKeyPath::Compare(current, *position->EndPath);
    if (forward ? c > 0 : c < 0) return false;
  }
  id = RecordIDAt(session, current, walk);
  if (!position->Started) {
    position->Direction = forward ? 1 : 0;
    position->Started = 1;
  }
  return true;
}

// The first entry of the range proves the range is not empty: its last entry, which a scan bounds itself
// by, is a second descent from the root, and the record it names is of no use to the question.
bool TVDBBTreeRecordIndex::HasKey(int32_t session, const TVDBScanSearchCondition& condition) {
  TVDBBTreeWalk walk(PageManager());
  TVDBKeyPath path;
  return FindKeyPath(session, true, path, condition, condition.Inexact, walk);
}

void TVDBBTreeRecordIndex::FindRemainingKeys(int32_t session, TVDBIndexPosition* position,
                                             const TVDBScanSearchCondition* endCondition,
                                             const TVDBScanSearchCondition* startCondition, bool forward,
                                             const std::function<void(const TVDBRecordID&)>& each) {
  if (!position) Raise(20077, u"Pointer is nil");
  // Before the first step the scan still has to be placed; FindKey does that.
  if (!position->Started || !position->CurrentPath) {
    TVDBIndex::FindRemainingKeys(session, position, endCondition, startCondition, forward, each);
    return;
  }
  TVDBKeyPath& current = *position->CurrentPath;
  TVDBBTreeWalk walk(PageManager());
  // The steps of FindKey, with the leaf held while the scan stays on it instead of fetched per entry.
  std::unique_ptr<TVDBBTreePage> leafPage;
  // The step moves the scan's own position, so FindKey can take over after the entry delivered
  // last if the callback throws.
  while (forward ? Next(session, current, walk) : Prior(session, current, walk)) {
    if (position->EndPath) {
      const int c = TVDBKeyPath::Compare(current, *position->EndPath);
      if (forward ? c > 0 : c < 0) return;
    }
    const TVDBKeyPathLevel& leaf = current.Levels[size_t(current.Count - 1)];
    if (!leafPage || leafPage->GetPageNo() != leaf.PageNo) {
      // The old leaf is released before the next one is fetched, so the scan holds one leaf at a
      // time.
      leafPage.reset();
      leafPage = TVDBBTreePage::Fetch(PageManager(), FKeyRef, session, leaf.PageNo, walk, current.Count - 1);
      if (!leafPage->IsLeaf()) RaiseIndexCorruption(leaf.PageNo, u"the key path names no entry");
    }
    if (leaf.EntryNo < 0 || leaf.EntryNo >= leafPage->GetEntryCount())
      RaiseIndexCorruption(leaf.PageNo, u"the key path names no entry");
    each(GetRecordRef(leafPage->EntryRef(leaf.EntryNo)));
  }
}

// The keys are built in full length here, without truncated texts, so two record buffers can be
// compared without reading any record.
int TVDBBTreeRecordIndex::CompareRecordKeys(const uint8_t* buffer1, const uint8_t* buffer2, int32_t columnCount) {
  TVDBKeyBuffer key1(FKeyRef.FullKeySize), key2(FKeyRef.FullKeySize);
  FKeyRef.BuildFullKey(buffer1, key1.Data());
  FKeyRef.BuildFullKey(buffer2, key2.Data());
  TVDBKeyCompareScope scope(FKeyRef, columnCount);
  return FKeyRef.CompareFullKeys(key1.Data(), key2.Data());
}

// Estimates from two descents instead of counting: each path gives the fraction of the index
// before it, and the difference is scaled to total. Fractions of 0.25 and 0.40 with a total of
// 1000 give 150.
int64_t TVDBBTreeRecordIndex::EstimateRangeCount(int32_t session, const TVDBScanSearchCondition& condition1,
                                                 const TVDBScanSearchCondition& condition2, int64_t total) {
  CheckRoot(20125);
  const bool firstIsLower = GetScanDirection(condition1) < 0;
  const TVDBScanSearchCondition& lower = firstIsLower ? condition1 : condition2;
  const TVDBScanSearchCondition& upper = firstIsLower ? condition2 : condition1;
  TVDBBTreeWalk walk(PageManager());
  TVDBKeyPath path1, path2;
  TVDBKeyCompareScope scope(FKeyRef, lower.KeyFieldCount);
  auto find = [&](bool forward, TVDBKeyPath& path, const TVDBScanSearchCondition& c) {
    TVDBKeyBuffer key(FKeyRef.KeySize);
    FKeyRef.BuildKey(c.KeyBuffer, key.Data());
    return Root(session, walk)->FindKey(session, forward, path, c.ScanKind, key.Data());
  };
  // If no entry satisfies the lower bound the range is empty, and the second descent is spared;
  // the same holds for the upper bound below.
  if (!find(true, path1, lower)) return 0;
  const double f1 = path1.GetPositionFraction();
  if (!find(false, path2, upper)) return 0;
  const double f2 = path2.GetPositionFraction();
  const double estimate = std::nearbyint((f2 - f1) * double(total));
  // Written as a negation so that a result that is not a number gives 0 as well. Together with the
  // next test it keeps the conversion to an integer within range.
  if (!(estimate > 0)) return 0;
  if (estimate >= double(total)) return total;
  return int64_t(estimate);
}

// True means that the record may be added: either the index allows duplicates or no entry has this
// key. The record's own entry must not be in the index, as it would be found as a duplicate of
// itself.
bool TVDBBTreeRecordIndex::IsKeyUnique(int32_t session, const uint8_t* buffer) {
  if (!FDefinition || (FDefinition->Unique == 0 && FDefinition->Primary == 0)) return true;
  CheckRoot(20126);
  TVDBBTreeWalk walk(PageManager());
  TVDBKeyBuffer key(FKeyRef.KeySize);
  FKeyRef.BuildKey(buffer, key.Data());
  TVDBKeyCompareScope scope(FKeyRef, FKeyRef.GetPartCount());
  TVDBKeyPath path;
  return !Root(session, walk)->FindKey(session, true, path, skEqual, key.Data());
}

bool TVDBBTreeRecordIndex::CanUpdateKey(int32_t session, const uint8_t* oldBuffer, const uint8_t* newBuffer) {
  // An unchanged key has to be accepted first, since the search in IsKeyUnique would come upon the
  // record's own old entry.
  if (CompareRecordKeys(oldBuffer, newBuffer, FKeyRef.GetPartCount()) == 0) return true;
  return IsKeyUnique(session, newBuffer);
}

// The one place where single entries are added or removed. The result is false only when an entry
// to be deleted was not found; what that means is left to the callers: DeleteEntry raises an
// error, RemoveEntryOf passes it on.
bool TVDBBTreeRecordIndex::ChangeEntry(TVDBIndexCursor& cursor, const uint8_t* buffer, bool insert) {
  ForgetPaths();
  const int32_t session = cursor.GetSessionID();
  TVDBBTreeWalk walk(PageManager());
  TVDBKeyBuffer key(FKeyRef.KeySize);
  FKeyRef.BuildKey(buffer, key.Data());
  uint8_t ref[VDB_RECORD_REF_SIZE];
  PutRecordRef(ref, cursor.GetRecordID());
  TVDBKeyPath path;
  auto root = Root(session, walk);
  if (!insert) return root->DeleteEntry(session, key.Data(), path, ref);
  root->InsertEntry(session, key.Data(), path, ref);
  return true;
}

void TVDBBTreeRecordIndex::InsertEntry(TVDBIndexCursor& cursor) {
  CheckRoot(20127);
  ChangeEntry(cursor, cursor.GetRecordBuffer(), true);
}

void TVDBBTreeRecordIndex::DeleteEntry(TVDBIndexCursor& cursor) {
  CheckRoot(20127);
  if (!ChangeEntry(cursor, cursor.GetRecordBuffer(), false)) Raise(20027, SEntryNotFound);
}

// Each call does one half of a key change: with removeOld the entry of the previous values goes,
// without it the entry of the new values is added. If the key is the same in both buffers, neither
// half touches the tree.
void TVDBBTreeRecordIndex::UpdateEntry(TVDBIndexCursor& cursor, bool removeOld) {
  if (CompareRecordKeys(cursor.GetPrevRecordBuffer(), cursor.GetRecordBuffer(), FKeyRef.GetPartCount()) == 0)
    return;
  CheckRoot(20127);
  if (removeOld) {
    if (!ChangeEntry(cursor, cursor.GetPrevRecordBuffer(), false)) Raise(20250, SEntryNotFound);
  } else {
    ChangeEntry(cursor, cursor.GetRecordBuffer(), true);
  }
}

void TVDBBTreeRecordIndex::AddEntryOf(TVDBIndexCursor& cursor, const uint8_t* buffer) {
  CheckRoot(20127);
  ChangeEntry(cursor, buffer, true);
}

bool TVDBBTreeRecordIndex::RemoveEntryOf(TVDBIndexCursor& cursor, const uint8_t* buffer) {
  CheckRoot(20127);
  return ChangeEntry(cursor, buffer, false);
}

// This is the base of the numbering that turns paths into bit numbers, so a bitmap can only be
// read with the value it was made with. The division rounds down: 4000 bytes at 30 per entry give
// 133.
int32_t TVDBBTreeRecordIndex::GetMaxNodeEntries() {
  return int32_t(PageManager().PageDataSize()) / (FKeyRef.KeySize + VDB_BTREE_NODE_REF_SIZE);
}

// Follows the entry numbers from the root and ignores any page numbers in the path, so it also
// serves paths made from a bit number. RecordIDAt, by contrast, goes straight to the leaf page the
// path names.
void TVDBBTreeRecordIndex::GetRecordIDAtPath(int32_t session, const TVDBKeyPath& path, TVDBRecordID& id) {
  if (path.Count == 0) Raise(20068, SInvalidPosition);
  TVDBBTreeWalk walk(PageManager());
  auto page = Root(session, walk);
  for (int32_t level = 0;; ++level) {
    const int32_t e = path.Levels[size_t(level)].EntryNo;
    const bool last = level == path.Count - 1;
    // A position number from an older state of the tree may name entries that are not there.
    if (e < 0 || e >= page->GetEntryCount() || page->IsLeaf() != last) Raise(20068, SInvalidPosition);
    if (last) {
      id = GetRecordRef(page->EntryRef(e));
      return;
    }
    auto child = page->FetchChild(session, e);
    page = std::move(child);
  }
}

} // namespace qzr
