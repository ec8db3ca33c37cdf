// Index manager; see VDBBaseEngineIndexManager.h.
#include "engine/storage/data/VDBBaseEngineIndexManager.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/Guid.h"
#include "platform/Strings.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qzr {

namespace {

// A temporary index is never stored and names nothing outside this process, so it need not take its
// identifier from the database, which for a file means locking, reading and writing the file's header for
// every ordered listing. Its identifiers count down from the top of the range, far from the database's own,
// which count up from 1; the count starts over at the top long before it could come near them, by which
// time no temporary index made then is still alive.
int32_t NextTemporaryIndexID() {
  constexpr int32_t top = INT32_MAX, bottom = INT32_MAX / 2;
  static std::atomic<int32_t> next{top};
  int32_t id = next.fetch_sub(1, std::memory_order_relaxed);
  while (id <= bottom) {
    int32_t expected = id - 1;
    next.compare_exchange_strong(expected, top, std::memory_order_relaxed);
    id = next.fetch_sub(1, std::memory_order_relaxed);
  }
  return id;
}

} // namespace

void TVDBBaseIndexManager::LoadFromStream(TStream& stream) {
  FIndexes.clear();
  IndexDefs.LoadFromStream(stream);
  const TVDBFieldDefs* fields = GetFieldDefs();
  if (!fields) return;
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    const TVDBIndexDef& def = IndexDefs.GetIndexDef(i);
    if (!IndexKeyFits(def, *fields, FPageManager.PageDataSize(), VDB_BTREE_MIN_STORED_NODE_ENTRIES))
      RaiseIndexCorruption(def.RootPage, u"its key does not fit twice into a page");
  }
}

void TVDBBaseIndexManager::SaveToStream(TStream& stream) const { IndexDefs.SaveToStream(stream); }

void TVDBBaseIndexManager::SetIndexDefs(const TVDBIndexDefs& defs) {
  // The open objects carry copies of the old definitions.
  FIndexes.clear();
  IndexDefs.Assign(defs);
}

void TVDBBaseIndexManager::CreateAllIndexes(TVDBIndexCursor* cursor) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) CreateIndexObject(cursor, IndexDefs.GetIndexDef(i));
}

void TVDBBaseIndexManager::EmptyAllIndexes(int32_t session) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) EmptyIndex(session, IndexDefs.GetIndexDef(i).ObjectID);
}

void TVDBBaseIndexManager::NavigateIndex(int32_t session, TVDBNavigationInfo& info, int32_t changeCounter,
                                         TVDBIndexPositionCache* cache) {
  bool gone = false;
  // The record the step starts from, delivered into this buffer under the counter the cache was taken at:
  // it is there and unchanged, and its key is the buffer's. A walk in an order that is not the pages'
  // would otherwise read every record twice, each time from another page.
  const bool known = info.HoldsCurrent && cache && cache->IndexID == info.IndexID &&
                     cache->RecordID == info.RecordID && cache->Stamp == changeCounter;
  if (!info.AtBeginning && !info.AtEnd && !known) {
    TVDBNavigationInfo current = info;
    current.GetRecordMode = grmCurrent;
    FTable.GetRecord(session, current);
    gone = current.Result == grError;
  }
  TVDBIndex& index = GetIndex(info.IndexID);
  // A record the cursor showed that has since gone, or whose key has changed, or whose ID another record
  // has taken, no longer marks the cursor's place: the key it showed does.
  if (info.ShownRecord && !info.AtBeginning && !info.AtEnd &&
      (gone || index.CompareRecordKeys(info.RecordBuffer, info.ShownRecord, INT32_MAX) != 0))
    index.GetRecordFromPlace(session, info, info.ShownRecord, changeCounter, cache);
  else if (gone)
    index.GetRecordByKey(session, info, changeCounter, cache);
  else
    index.GetRecord(session, info, changeCounter, cache);
}

void TVDBBaseIndexManager::RenameColumn(const UnicodeString& oldName, const UnicodeString& newName) {
  const UnicodeString old = AnsiLowerCase(std::u16string_view(oldName));
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i)
    for (auto& column : IndexDefs.GetIndexDef(i).Columns)
      if (AnsiLowerCase(std::u16string_view(column->Name)) == old) column->Name = newName;
}

int32_t TVDBBaseIndexManager::AddIndexDef(TVDBIndexCursor* cursor, TVDBIndexDef& def) {
  // Before the definition takes an object identifier, which a database file records at once.
  if (const TVDBFieldDefs* fields = GetFieldDefs())
    CheckIndexKeyFits(def, *fields, GetIndexPageManager(def.Temporary != 0).PageDataSize());
  def.ObjectID = def.Temporary ? NextTemporaryIndexID() : FTable.GetNextObjectID();
  auto copy = std::make_unique<TVDBIndexDef>();
  copy->Assign(def);
  IndexDefs.AddItem(std::move(copy));
  CreateIndexObject(cursor, def);
  return def.ObjectID;
}

void TVDBBaseIndexManager::CreateIndexObject(TVDBIndexCursor* cursor, TVDBIndexDef& def) {
  TVDBBTreeRecordIndex index(*this);
  try {
    index.CreateIndex(cursor, def);
  } catch (...) {
    const int32_t i = IndexDefs.IndexOfID(def.ObjectID);
    if (i >= 0) IndexDefs.Delete(i);
    throw;
  }
  if (auto* stored = static_cast<TVDBIndexDef*>(IndexDefs.FindByID(def.ObjectID))) stored->RootPage = def.RootPage;
}

TVDBIndex* TVDBBaseIndexManager::FindIndexObject(int32_t indexID) const {
  for (const auto& index : FIndexes)
    if (index->GetDefinition() && index->GetDefinition()->ObjectID == indexID) return index.get();
  return nullptr;
}

TVDBIndex& TVDBBaseIndexManager::OpenIndexObject(int32_t indexID) {
  auto* def = static_cast<TVDBIndexDef*>(IndexDefs.FindByID(indexID));
  if (!def) throw EVDBException::CreateNative(20018, u"Index not found");
  auto index = std::make_unique<TVDBBTreeRecordIndex>(*this);
  index->OpenIndex(*def);
  FIndexes.push_back(std::move(index));
  return *FIndexes.back();
}

TVDBIndex& TVDBBaseIndexManager::GetIndex(int32_t indexID) {
  if (TVDBIndex* index = FindIndexObject(indexID)) return *index;
  return OpenIndexObject(indexID);
}

void TVDBBaseIndexManager::CloseIndexObject(int32_t indexID) {
  for (auto it = FIndexes.begin(); it != FIndexes.end(); ++it)
    if ((*it)->GetDefinition() && (*it)->GetDefinition()->ObjectID == indexID) {
      FIndexes.erase(it);
      return;
    }
}

void TVDBBaseIndexManager::DropIndex(int32_t session, int32_t indexID) {
  GetIndex(indexID).DropIndex(session);
  FPartials.erase(std::remove_if(FPartials.begin(), FPartials.end(),
                                 [indexID](const TPartialIndex& p) { return p.IndexID == indexID; }),
                  FPartials.end());
  CloseIndexObject(indexID);
  const int32_t i = IndexDefs.IndexOfID(indexID);
  if (i >= 0) IndexDefs.Delete(i);
}

void TVDBBaseIndexManager::EmptyIndex(int32_t session, int32_t indexID) {
  GetIndex(indexID).EmptyIndex(session);
  CloseIndexObject(indexID);
}

void TVDBBaseIndexManager::InsertIndexEntries(TVDBIndexCursor& cursor) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    TVDBIndexDef& def = IndexDefs.GetIndexDef(i);
    TVDBIndex& index = GetIndex(def.ObjectID);
    index.InsertEntry(cursor);
    ++def.ChangeStamp;
    if (index.GetDefinition()->RootPage != def.RootPage) def.RootPage = index.GetDefinition()->RootPage;
  }
}

void TVDBBaseIndexManager::UpdateIndexEntries(TVDBIndexCursor& cursor, bool removeOld) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    TVDBIndexDef& def = IndexDefs.GetIndexDef(i);
    TVDBIndex& index = GetIndex(def.ObjectID);
    if (def.Partial) {
      // The record may enter the owner's set with its key unchanged: its entry goes out and in again.
      auto& tree = static_cast<TVDBBTreeRecordIndex&>(index);
      if (removeOld)
        tree.RemoveEntryOf(cursor, cursor.GetPrevRecordBuffer());
      else
        tree.AddEntryOf(cursor, cursor.GetRecordBuffer());
    } else {
      index.UpdateEntry(cursor, removeOld);
    }
    if (!removeOld) ++def.ChangeStamp;
  }
}

void TVDBBaseIndexManager::DeleteIndexEntries(TVDBIndexCursor& cursor) {
  // The entries are found by the stored values, not by what the caller may have edited in the buffer.
  if (uint8_t* buffer = cursor.GetRecordBufferForUpdate()) {
    TVDBNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = cursor.GetRecordID();
    info.RecordBuffer = buffer;
    FTable.GetRecord(cursor.GetSessionID(), info);
    if (info.Result == grError) return;
  }
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    TVDBIndexDef& def = IndexDefs.GetIndexDef(i);
    TVDBIndex& index = GetIndex(def.ObjectID);
    if (def.Partial)
      static_cast<TVDBBTreeRecordIndex&>(index).RemoveEntryOf(cursor, cursor.GetRecordBuffer());
    else
      index.DeleteEntry(cursor);
    ++def.ChangeStamp;
  }
}

int32_t TVDBBaseIndexManager::CreateTemporaryIndex(TVDBIndexCursor& cursor, const TVDBStringList& names,
                                                   const TVDBStringList& cases, const TVDBStringList& orders) {
  return AddTemporaryIndex(cursor, names, cases, orders, nullptr);
}

int32_t TVDBBaseIndexManager::AddTemporaryIndex(TVDBIndexCursor& cursor, const TVDBStringList& names,
                                                const TVDBStringList& cases, const TVDBStringList& orders,
                                                const TRecordSource* source) {
  TVDBIndexDef def;
  // Drawn from the system's random source, a GUID per ordered listing costs a system call that shows.
  const UnicodeString name = u"TEMPORARY_INDEX_" + GUIDToString(CreateProcessUniqueGUID());
  def.SetName(name);
  def.Temporary = 1;
  def.Partial = source ? 1 : 0;
  def.SetColumnsFromLists(names, orders, cases);
  def.CreatorSession = cursor.GetSessionID();
  def.ChangeStamp = FTable.GetChangeCounter();
  struct TSource {
    const TRecordSource*& F;
    ~TSource() { F = nullptr; }
  } building{FBuildingSource};
  FBuildingSource = source;
  try {
    return AddIndexDef(&cursor, def);
  } catch (...) {
    GetIndexPageManager(true).CancelSessionPages(cursor.GetSessionID());
    throw;
  }
}

int32_t TVDBBaseIndexManager::CreatePartialIndex(TVDBIndexCursor& cursor, const TVDBStringList& names,
                                                 const TVDBStringList& cases, const TVDBStringList& orders,
                                                 const void* owner, TRecordSource source, const void* condition) {
  FPartials.reserve(FPartials.size() + 1); // registering below cannot fail once the index stands
  const int32_t id = AddTemporaryIndex(cursor, names, cases, orders, &source);
  FPartials.push_back({id, owner, std::move(source), condition});
  MarkExact(FPartials.back());
  return id;
}

void TVDBBaseIndexManager::MarkExact(TPartialIndex& partial) {
  const int32_t i = IndexDefs.IndexOfID(partial.IndexID);
  partial.TableStamp = FTable.GetChangeCounter();
  partial.IndexStamp = i >= 0 ? IndexDefs.GetIndexDef(i).ChangeStamp : -1;
}

bool TVDBBaseIndexManager::HoldsExactly(int32_t indexID, const void* owner, const void* condition) const {
  const TPartialIndex* partial = FindPartial(indexID);
  if (!partial || partial->Owner != owner || partial->Condition != condition || !condition) return false;
  const int32_t i = IndexDefs.IndexOfID(indexID);
  return i >= 0 && partial->TableStamp == FTable.GetChangeCounter() &&
         partial->IndexStamp == IndexDefs.GetIndexDef(i).ChangeStamp;
}

bool TVDBBaseIndexManager::DropPartialIndexes(int32_t session, const void* owner) {
  bool dropped = false;
  for (size_t i = 0; i < FPartials.size();) {
    if (FPartials[i].Owner != owner) {
      ++i;
      continue;
    }
    const int32_t id = FPartials[i].IndexID;
    FPartials.erase(FPartials.begin() + std::ptrdiff_t(i));
    dropped = true;
    try {
      DropIndex(session, id);
    } catch (...) {
      // Nothing reads the tree again once its definition is gone.
      CloseIndexObject(id);
      const int32_t k = IndexDefs.IndexOfID(id);
      if (k >= 0) IndexDefs.Delete(k);
    }
  }
  return dropped;
}

const TVDBBaseIndexManager::TPartialIndex* TVDBBaseIndexManager::FindPartial(int32_t indexID) const {
  for (const TPartialIndex& p : FPartials)
    if (p.IndexID == indexID) return &p;
  return nullptr;
}

int32_t TVDBBaseIndexManager::FindOrCreateTemporaryIndex(TVDBIndexCursor& cursor, const TVDBStringList& names,
                                                         bool& created, const TVDBStringList& cases,
                                                         const TVDBStringList& orders) {
  const TVDBFieldDefs* fields = GetFieldDefs();
  const int32_t found =
      fields ? IndexDefs.FindIndexForColumns(&names, &orders, &cases, *fields, cursor.GetSessionID()) : -1;
  created = found == -1;
  return created ? CreateTemporaryIndex(cursor, names, cases, orders) : found;
}

void TVDBBaseIndexManager::RefreshTemporaryIndexes(TVDBIndexCursor& cursor, bool& rebuilt) {
  rebuilt = false;
  if (FRebuilding) return;
  const int32_t counter = FTable.GetChangeCounter();
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    TVDBIndexDef& def = IndexDefs.GetIndexDef(i);
    if (!def.Temporary || def.ChangeStamp == counter) continue;
    struct TFlag {
      bool& F;
      ~TFlag() { F = false; }
    } flag{FRebuilding};
    FRebuilding = true;
    TVDBIndex& index = GetIndex(def.ObjectID);
    const TPartialIndex* partial = FindPartial(def.ObjectID);
    struct TSource {
      const TRecordSource*& F;
      ~TSource() { F = nullptr; }
    } building{FBuildingSource};
    FBuildingSource = partial ? &partial->Source : nullptr;
    index.RebuildIndex(cursor);
    def.RootPage = index.GetDefinition()->RootPage;
    def.ChangeStamp = counter;
    rebuilt = true;
    for (TPartialIndex& p : FPartials)
      if (p.IndexID == def.ObjectID) MarkExact(p);
  }
}

} // namespace qzr
