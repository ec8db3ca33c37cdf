// Table data: managers, DDL checks, navigation, record numbers and counts; see VDBTableData.h. The
// conditioned search is in VDBTableDataSearch.cpp.
#include "engine/storage/data/VDBTableData.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/file/VDBPage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qzr {

namespace {

// Callers test the pointer and go on to use it below the test, which [[noreturn]] permits. The
// code tells which one was null: 10015 the record manager, 10380 the index or page manager, 10016
// the record buffer, 10272 the search expression.
[[noreturn]] void RaiseNil(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

// Restores a cursor's position when the scope is left, unless told to keep the new one.
class TPositionGuard {
public:
  explicit TPositionGuard(TVDBCursor& cursor) : FCursor(cursor), FSaved(cursor.SavePosition()) {}
  ~TPositionGuard() {
    // This runs on early returns and exceptions as well, so a search that fails halfway leaves the
    // cursor where it stood.
    if (FRestore) FCursor.RestorePosition(FSaved);
  }
  // Call this last, once the new position is complete; an exception before it still brings the old
  // position back.
  void Keep() { FRestore = false; }
  // A copy would restore the saved position a second time, possibly after the cursor had moved on.
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;

private:
  TVDBCursor& FCursor;
  TVDBCursorPosition FSaved;
  bool FRestore = true;
};

// EmptyTable and DeleteIndex may be given no cursor; their index work then runs under session ID
// -2.
int32_t SessionIDOf(const TVDBCursor* cursor) { return cursor ? cursor->GetSessionID() : -2; }
// A cursor without a session counts as outside a transaction, so ApplyChanges and CancelChanges
// act at once for it.
bool InTransaction(const TVDBCursor& cursor) { return cursor.Session && cursor.Session->InTransaction; }

} // namespace

TVDBTableData::TVDBTableData(TVDBDatabaseData& database, const UnicodeString& tableName)
    : FDatabase(database), FTableName(tableName) {}

TVDBTableData::~TVDBTableData() {
  FieldManager.reset();
  IndexManager.reset();
  ConstraintManager.reset();
  RecordManager.reset();
  // The database is told last, when the four managers have already been destroyed.
  FDatabase.RemoveTableData(this);
}

// ---- What the index manager and the record bitmap read --------------------------------------------------

const TVDBFieldDefs* TVDBTableData::GetFieldDefs() const { return FieldManager ? &FieldManager->FieldDefs : nullptr; }

int32_t TVDBTableData::GetRecordBufferSize() const {
  // A table without fields is refused here, so code that sizes a buffer by the result does not go
  // on with a layout of no columns.
  if (!FieldManager || FieldManager->FieldDefs.GetCount() == 0)
    throw EVDBException::CreateNative(10131, u"Error creating table - no fields were specified");
  return FieldManager->FieldDefs.GetRecordBufferSize();
}

bool TVDBTableData::ReadRecord(int32_t session, const TVDBRecordID& id, uint8_t* buffer) {
  return ReadRecordInto(session, id, buffer);
}

bool TVDBTableData::ReadRecordInto(int32_t session, const TVDBRecordID& id, uint8_t* buffer,
                                   const std::vector<int32_t>* onlyFields) {
  if (!RecordManager) RaiseNil(10015);
  // The record is asked for by its ID in grmCurrent mode, so no cursor is needed and none moves. A
  // null onlyFields asks for the whole record. Any result other than grOK comes back as false,
  // while a missing record manager raises an error.
  TVDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = id;
  info.RecordBuffer = buffer;
  info.OnlyFields = onlyFields;
  RecordManager->GetRecord(session, info);
  return info.Result == grOK;
}

void TVDBTableData::GetRecord(int32_t session, TVDBNavigationInfo& info) {
  if (!RecordManager) RaiseNil(10015);
  RecordManager->GetRecord(session, info);
}

void TVDBTableData::ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) {
  if (!RecordManager) RaiseNil(10015);
  RecordManager->ReadAllRecords(session, buffer, each);
}

void TVDBTableData::ReadNextRecords(int32_t session, TVDBNavigationInfo& info, const TVDBRecordVisitor& each) {
  // The lock is held until the record manager returns, so the batch is read from one state of the
  // table.
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10015);
  RecordManager->ReadNextRecords(session, info, each);
}

// The record bitmap compares this number for equality with the one it was built at. Without a
// record manager it stays 0.
int32_t TVDBTableData::GetChangeCounter() const { return RecordManager ? RecordManager->ChangeCounter : 0; }

int32_t TVDBTableData::GetNextObjectID() { return FDatabase.GetNextObjectID(); }

int64_t TVDBTableData::KeyPathToPosition(int32_t indexID, const TVDBKeyPath& path) {
  // The numbering depends on the index's largest node entry count, so a position means something
  // for that index alone. PositionToKeyPath must be given the same index to get the path back.
  return path.ToNumber(Indexes().GetIndex(indexID).GetMaxNodeEntries());
}

void TVDBTableData::PositionToKeyPath(int32_t indexID, TVDBKeyPath& path, int64_t position) {
  // The test comes before the cut to 32 bits: position 4294967301 would otherwise become 5 and
  // lead to another entry's path. INT32_MAX itself still passes.
  if (position < 0 || position > INT32_MAX)
    throw EVDBException::CreateNativeFmt(20042, u"Record number %d does not fit the record bitmap", {position});
  path.FromNumber(int32_t(position), Indexes().GetIndex(indexID).GetMaxNodeEntries());
}

TVDBBaseIndexManager& TVDBTableData::Indexes() {
  // Going through this method turns a missing index manager into error 10380, so callers can chain
  // on the result without a test of their own.
  if (!IndexManager) RaiseNil(10380);
  return *IndexManager;
}

// ---- Managers and definitions -----------------------------------------------------------------------------

void TVDBTableData::EnsureFieldManager() {
  if (!FieldManager) FieldManager = std::make_unique<TVDBBaseFieldManager>();
}

void TVDBTableData::EnsureIndexManager() {
  if (IndexManager) return;
  // The index manager keeps its pages in the page manager, so that one must be set first.
  // TemporaryPageManager may still be null, or the same object as PageManager; the methods below
  // allow for both.
  if (!PageManager) RaiseNil(10380);
  IndexManager = std::make_unique<TVDBBaseIndexManager>(*this, *PageManager, TemporaryPageManager);
}

void TVDBTableData::EnsureConstraintManager() {
  EnsureFieldManager();
  if (!ConstraintManager) ConstraintManager = std::make_unique<TVDBBaseConstraintManager>(FieldManager->FieldDefs);
  // This and the settings below are renewed on each call, not just when the manager is made: the
  // table name may have changed and the index manager may have appeared since. Until the next call
  // after that, Indexes stays null.
  ConstraintManager->TableName = FTableName;
  // The callback holds this table by its address, which is sound because the table owns the
  // constraint manager.
  ConstraintManager->IsDuplicateKey = [this](int32_t session, int32_t indexID, bool insert, const uint8_t* oldBuffer,
                                             const uint8_t* buffer) {
    return IsDuplicateKey(session, indexID, insert, oldBuffer, buffer);
  };
  ConstraintManager->Indexes = IndexManager ? &IndexManager->IndexDefs : nullptr;
  ConstraintManager->NextObjectID = [this] { return GetNextObjectID(); };
}

void TVDBTableData::AssignObjectIDs(TVDBMetaObjectDefs& defs) {
  // The new IDs are written into the caller's own definitions, so the caller can read them
  // afterwards. The set methods do this before handing the definitions to a manager, which thereby
  // receives the final IDs.
  for (int32_t i = 0; i < defs.GetCount(); ++i) defs.GetDef(i).ObjectID = GetNextObjectID();
}

void TVDBTableData::SetFieldDefs(TVDBFieldDefs& defs) {
  EnsureFieldManager();
  AssignObjectIDs(defs);
  FieldManager->FieldDefs.Assign(defs);
  // Offsets follow from the field list, so they are worked out after the list has been replaced.
  FieldManager->CalculateOffsets();
  FieldManager->ResetAutoincCounters();
}

void TVDBTableData::SetIndexDefs(TVDBIndexDefs& defs) {
  EnsureIndexManager();
  AssignObjectIDs(defs);
  IndexManager->SetIndexDefs(defs);
}

void TVDBTableData::SetConstraintDefs(TVDBConstraintDefs& defs) {
  AssignObjectIDs(defs);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    // Primary, unique, not null and check constraints are taken; any other kind raises 30058
    // before the constraint manager's own definitions are replaced.
    const uint8_t kind = defs.GetDef(i).ConstraintType;
    if (kind != ctPrimary && kind != ctUnique && kind != ctNotNull && kind != ctCheck)
      throw EVDBException::CreateNative(30058, u"Not implemented yet");
    // The second name pair of a constraint holds its table, so whatever table name the caller put
    // there is overwritten.
    defs.EditDef(i).Pairs[1].Name = MetaNameFromUnicode(FTableName);
  }
  EnsureConstraintManager();
  ConstraintManager->ConstraintDefs.Assign(defs);
  ConstraintManager->ResolveAllColumns();
  ConstraintManager->GenerateNames();
}

void TVDBTableData::InitRecordLayout(TVDBCursor& cursor) {
  const int32_t fields = FieldManager ? FieldManager->FieldDefs.GetCount() : 0;
  // With no fields GetRecordBufferSize raises 10131 before the cursor is touched, so the cursor
  // keeps the layout it had.
  cursor.SetRecordLayout(fields > 0 ? FieldManager->FieldDefs.GetNullBitmapSize() : 0, GetRecordBufferSize());
}

// The temporary indexes' pages are the session's changes as much as the table's own.
void TVDBTableData::ApplyChanges(int32_t sessionID, bool inTransaction) {
  // Inside a transaction the pages stay pending, as its end decides about them.
  if (inTransaction) return;
  if (PageManager) PageManager->ApplySessionPages(sessionID);
  // Both pointers may name one page manager; its pages are then applied by the line above and not
  // a second time.
  if (TemporaryPageManager && TemporaryPageManager != PageManager) TemporaryPageManager->ApplySessionPages(sessionID);
}

void TVDBTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
  // The session's pending pages may hold earlier work of the same transaction, which a cancel here
  // would throw away along with the failed step.
  if (inTransaction) return;
  if (PageManager) PageManager->CancelSessionPages(sessionID);
  if (TemporaryPageManager && TemporaryPageManager != PageManager) TemporaryPageManager->CancelSessionPages(sessionID);
}

int64_t TVDBTableData::PendingPageBytes(int32_t sessionID) const {
  int64_t bytes = 0;
  for (const TVDBPageManager* pages : {PageManager, TemporaryPageManager}) {
    if (!pages || (pages == TemporaryPageManager && pages == PageManager)) continue;
    // A session without page info adds nothing. Otherwise its dirty pages count at full size,
    // however few bytes changed: 3 pages of 4096 bytes add 12288.
    if (const TVDBSessionPageInfo* info = pages->SessionInfo(sessionID))
      bytes += int64_t(info->DirtyList->Count()) * pages->PageSize();
  }
  return bytes;
}

void TVDBTableData::DeleteTable(TVDBCursor*, bool force) {
  // This level contributes the check for open cursors and removes nothing itself; force skips even
  // the check.
  if (!force) CheckDeletable();
}

void TVDBTableData::CheckDeletable() const {
  // The check makes no exception for the caller: its own cursor on this table, if still open,
  // blocks the deletion too.
  if (!OpenCursors.empty())
    throw EVDBException::CreateNativeFmt(20017, u"Cannot delete table '%s'. Table is open by another dataset",
                                         {FTableName});
}

void TVDBTableData::EmptyTable(TVDBCursor* cursor) {
  // Numbering starts over and the indexes are emptied; the records themselves are not touched at
  // this level.
  if (FieldManager) FieldManager->ResetAutoincCounters();
  EmptyAllIndexes(SessionIDOf(cursor));
}

void TVDBTableData::RenameTable(const UnicodeString& newName, TVDBCursor*) {
  if (!OpenCursors.empty())
    throw EVDBException::CreateNativeFmt(10150, u"Cannot rename table '%s'. Table is open by another dataset",
                                         {FTableName});
  // The constraints carry the table name in their definitions, so they must follow the rename.
  if (ConstraintManager) ConstraintManager->RenameTable(newName);
  SetTableName(newName);
}

void TVDBTableData::SetTableName(const UnicodeString& name) {
  // The database is handed just this object, so the new name has to be in place before the call.
  FTableName = name;
  FDatabase.RenameTableData(this);
}

void TVDBTableData::OpenTable(TVDBCursor& cursor) {
  // The list holds the cursor's address without owning it, so CloseTable has to take it out before
  // the cursor is destroyed.
  OpenCursors.Add(&cursor);
  // The cursor's filtered set lives over this table.
  if (!cursor.RecordBitmap) cursor.CreateRecordBitmap(*this);
}

void TVDBTableData::CloseTable(TVDBCursor& cursor) {
  // The order of the tests matters: the cursor's partial indexes are dropped whenever there is an
  // index manager, and the later tests merely decide whether the freed pages are applied now. When
  // both stores are one, or a transaction is open, they stay pending.
  if (IndexManager && IndexManager->DropPartialIndexes(cursor.GetSessionID(), &cursor) && TemporaryPageManager &&
      TemporaryPageManager != PageManager && !InTransaction(cursor)) {
    // Only the temporary store: the session's other changes may belong to a transaction. Pages that stay
    // pending are unused and go with the session's next apply or cancel; closing goes on.
    try {
      TemporaryPageManager->ApplySessionPages(cursor.GetSessionID());
    } catch (const std::exception&) {
    }
  }
  OpenCursors.Remove(&cursor);
}

void TVDBTableData::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  EnsureFieldManager();
  TVDBFieldDefs& fields = FieldManager->FieldDefs;
  TVDBFieldDef* field = fields.EditField(oldName);
  if (!field) throw EVDBException::CreateNativeFmt(30343, u"Field '%s' not found", {oldName});
  // The name as it will be stored decides whether it is taken.
  TVDBMetaObjectDef stored;
  // The new name is passed through a scratch definition, so the search below uses the form SetName
  // would store rather than the text as given.
  stored.SetName(newName);
  const TVDBFieldDef* other = fields.FindField(stored.GetName());
  // Finding the field itself is no clash, so a new name that leads back to the same field is
  // accepted.
  if (other && other != field)
    throw EVDBException::CreateNativeFmt(30344, u"Cannot rename field '%s'. Field '%s' already exists",
                                         {oldName, newName});
  // The old name is copied before SetName replaces it, because the index manager finds its columns
  // by that name.
  const UnicodeString old = field->GetName();
  field->SetName(newName);
  if (IndexManager) IndexManager->RenameColumn(old, field->GetName());
}

void TVDBTableData::AddIndex(TVDBIndexDef& def, TVDBCursor& cursor) {
  // Building the index may move the cursor, and it must come back whether the build succeeds or
  // fails.
  TPositionGuard position(cursor);
  Indexes().AddIndexDef(&cursor, def);
  // The constraint follows the index, so an index that could not be added leaves no constraint
  // behind. Temporary indexes, and indexes made through a temporary cursor, get none.
  if (!def.Temporary && !cursor.Temporary && ConstraintManager) ConstraintManager->AddIndexConstraint(def);
}

void TVDBTableData::DeleteIndex(int32_t indexID, TVDBCursor* cursor) {
  if (cursor && ConstraintManager) {
    // The definition must be looked at before the index is dropped, since it tells whether a
    // constraint belongs to the index. Without a cursor this step is skipped and constraints are
    // left alone.
    const auto* def = static_cast<const TVDBIndexDef*>(Indexes().IndexDefs.FindByID(indexID));
    if (def && !def->Temporary && !cursor->Temporary) ConstraintManager->DeleteIndexConstraint(indexID);
  }
  Indexes().DropIndex(SessionIDOf(cursor), indexID);
}

void TVDBTableData::FreeAllBlobData(uint8_t* buffer) {
  // Without a field manager, or when the block size check answers false, the buffer is left as it
  // is.
  if (!FieldManager || !FieldManager->CheckBlobBlockSizes()) return;
  for (int32_t i = 0; i < FieldManager->FieldDefs.GetCount(); ++i)
    if (IsBlobType(FieldManager->FieldDefs.GetDef(i).BaseDataType)) FreeBlobData(buffer, i);
}

namespace {

// As this does not return, OpenBlob below needs no return statement although it promises a stream.
[[noreturn]] void NoBlobStore() { throw EVDBException::CreateNative(30035, u"Not implemented yet"); }

} // namespace

void TVDBTableData::CloseBlob(TVDBCursor&, int32_t, TVDBLocalBLOBStream&) { NoBlobStore(); }

std::unique_ptr<TVDBLocalBLOBStream> TVDBTableData::OpenBlob(TVDBCursor&, bool, uint8_t, int32_t) { NoBlobStore(); }

void TVDBTableData::GetBlobData(TVDBCursor&, int32_t, TVDBMemBlock&, TVDBBlobInfo&, uint8_t*) { NoBlobStore(); }

void TVDBTableData::SetBlobData(TVDBCursor&, int32_t, const uint8_t*, const TVDBBlobInfo&, uint8_t*) {
  NoBlobStore();
}

// The image is plain memory, so it can be released without a blob store; this one does not raise
// an error.
void TVDBTableData::FreeBlobBuffer(int32_t, uint8_t*, TVDBMemBlock& image) { image.Free(); }

void TVDBTableData::Rollback(int32_t sessionID) {
  if (!IndexManager) return;
  // The loop runs over a copy of the list, so a refresh that opens or closes a cursor cannot upset
  // it.
  for (TVDBCursor* cursor : std::vector<TVDBCursor*>(OpenCursors.Ordered())) {
    // Cursors of other sessions are passed over, since this session's rollback changes nothing
    // they have made.
    if (cursor->GetSessionID() != sessionID) continue;
    bool rebuilt = false;
    IndexManager->RefreshTemporaryIndexes(*cursor, rebuilt);
  }
}

// ---- Non-virtual operations -------------------------------------------------------------------------------

void TVDBTableData::Lock() { FDatabase.Lock(); }
// The lock belongs to the database, so holding it through one table also holds up work on the
// others. Locked methods call one another, as GetRecNo does GetRecordCount, so a thread must be
// able to take it again while holding it.
void TVDBTableData::Unlock() { FDatabase.Unlock(); }

void TVDBTableData::DeleteAllIndexes(TVDBCursor* cursor) {
  // The loop below takes the first index each time, because every deletion shortens the list and
  // moves the rest up.
  if (!IndexManager) return;
  while (IndexManager->IndexDefs.GetCount() > 0) DeleteIndex(IndexManager->IndexDefs.GetDef(0).ObjectID, cursor);
}

void TVDBTableData::EmptyAllIndexes(int32_t sessionID) {
  if (IndexManager) IndexManager->EmptyAllIndexes(sessionID);
}

UnicodeString TVDBTableData::CreateTemporaryIndex(TVDBCursor& cursor, const TVDBStringList& names,
                                                  const TVDBStringList& orders, const TVDBStringList& cases,
                                                  bool& created, bool conditionOnly) {
  TLockGuard lock(*this);
  TPositionGuard position(cursor);
  // Taken once before the work, so that the apply at the end and the cancel on failure act on the
  // same answer.
  const bool inTransaction = InTransaction(cursor);
  try {
    int32_t id = -1;
    // A partial index needs a second filter to limit it and a table that does not ask for orders
    // over all its records. Otherwise the index covers the whole table.
    if (conditionOnly && cursor.SecondFilter && FieldManager && !WholeTableOrders) {
      // An index that already answers the order costs nothing; else one over the condition's records.
      id = Indexes().FindIndexForColumns(names, orders, cases, FieldManager->FieldDefs, cursor.GetSessionID());
      created = id == -1;
      if (created) {
        // The index's key is all that its build reads of each record (the whole record when a name is
        // not a field: the build reports that itself).
        std::vector<int32_t> keyFields;
        for (const UnicodeString& name : names) keyFields.push_back(FieldManager->FieldDefs.IndexOfName(name));
        // IndexOfName gives -1 for a name that is no field. A single such name turns the
        // restriction off: columns at 2 and 5 are read alone, but 2 and -1 lead to whole records.
        const bool keyOnly = std::find(keyFields.begin(), keyFields.end(), -1) == keyFields.end();
        // The cursor is also passed as the index's owner; CloseTable names the same cursor when it
        // drops partial indexes. The callback supplies the records, so the build sees those that
        // pass the second filter and no others.
        id = Indexes().CreatePartialIndex(
            cursor, names, cases, orders, &cursor,
            [this, &cursor, keyOnly, keyFields = std::move(keyFields)](int32_t session, uint8_t* buffer,
                                                                      const TVDBRecordVisitor& each) {
              ReadConditionRecords(cursor, session, buffer, each, keyOnly ? &keyFields : nullptr);
            },
            cursor.SecondFilter);
      }
    } else {
      id = Indexes().FindOrCreateTemporaryIndex(cursor, names, created, cases, orders);
    }
    // Found or newly made, the index is looked up by ID, since the caller is given its name.
    const auto* def = static_cast<const TVDBIndexDef*>(Indexes().IndexDefs.FindByID(id));
    if (!def) throw EVDBException::CreateNativeFmt(10324, u"Cannot find index by ID = %d", {id});
    const UnicodeString name = def->GetName();
    ApplyChanges(cursor.GetSessionID(), inTransaction);
    return name;
  } catch (...) {
    // Outside a transaction this throws away the pages of a half-built index; inside one it does
    // nothing. The error goes on to the caller either way.
    CancelChanges(cursor.GetSessionID(), inTransaction);
    throw;
  }
}

namespace {

// The cursor as its second filter alone sees the table, in physical order, from the first record; the
// rest of its state comes back when the scope ends.
class TConditionOnlyScope {
public:
  // The members are filled before the body runs, so the position is saved while the cursor's edge
  // flags are still its own. The cursor must outlive the scope.
  explicit TConditionOnlyScope(TVDBCursor& cursor)
      : FCursor(cursor), FFilter(std::move(cursor.Filter)), FCallback(std::move(cursor.FilterCallback)),
        FStart(cursor.RangeStartKey), FEnd(cursor.RangeEndKey), FIndexID(cursor.IndexID),
        FDistinct(cursor.TemporaryIndexFieldCount), FNavigation(cursor.NavigationBuffer),
        FPosition(cursor.SavePosition()) {
    // Moving leaves the filter pointer null, but a moved-from callback need not be empty, so it is
    // cleared outright.
    cursor.FilterCallback = nullptr;
    // The keys are set aside, not freed; the destructor puts the same pointers back.
    cursor.RangeStartKey = cursor.RangeEndKey = nullptr;
    // Index -1 means physical order, which lets the second filter's records be listed under
    // kPhysicalOrder.
    cursor.IndexID = -1;
    cursor.TemporaryIndexFieldCount = 0;
    // With the pointer set aside, nothing in the scan can free or overwrite the buffer of a
    // distinct step in progress.
    cursor.NavigationBuffer = nullptr;
    cursor.AtBeginning = true;
    cursor.AtEnd = false;
  }
  ~TConditionOnlyScope() {
    // A scan that ends in an exception passes through here too, so the cursor does not lose its
    // filter.
    FCursor.Filter = std::move(FFilter);
    FCursor.FilterCallback = std::move(FCallback);
    FCursor.RangeStartKey = FStart;
    FCursor.RangeEndKey = FEnd;
    FCursor.IndexID = FIndexID;
    FCursor.TemporaryIndexFieldCount = FDistinct;
    FCursor.NavigationBuffer = FNavigation;
    FCursor.RestorePosition(FPosition);
  }
  TConditionOnlyScope(const TConditionOnlyScope&) = delete;
  TConditionOnlyScope& operator=(const TConditionOnlyScope&) = delete;

private:
  TVDBCursor& FCursor;
  std::unique_ptr<TVDBExpression> FFilter;
  TVDBFilterCallback FCallback;
  uint8_t* FStart;
  uint8_t* FEnd;
  int32_t FIndexID;
  int32_t FDistinct;
  uint8_t* FNavigation;
  TVDBCursorPosition FPosition;
};

} // namespace

void TVDBTableData::ReadConditionRecords(TVDBCursor& cursor, int32_t session, uint8_t* buffer,
                                         const TVDBRecordVisitor& each, const std::vector<int32_t>* onlyFields) {
  TLockGuard lock(*this);
  // The work takes two passes: a search first collects the matching records in this private
  // bitmap, then the loop reads them one by one. The cursor's own bitmap is not involved.
  TVDBRecordBitmap records(this);
  {
    // The inner block ends before the first record is handed out, so the visitor finds the cursor
    // in its usual state.
    TConditionOnlyScope scope(cursor);
    FindRecord(cursor, nullptr, true, &records, nullptr, true, true, nullptr);
  }
  if (!records.InUse) return;
  TVDBRecordID id, previous;
  // A range's records listed in physical order are read from the list, without bits for the whole table.
  records.EndRecordOrder(TVDBRecordBitmap::kPhysicalOrder);
  for (bool fromEdge = true;; fromEdge = false) {
    bool found = false;
    // The list stops answering when none was kept, as with more than 4096 records, or when the
    // table changes during the visits. The bits then take over from the previous record. Both run
    // by rising record number, so a change midway repeats nothing: records listed as 7, 3, 9 come
    // as 3, 7, 9 either way.
    if (!records.StepInRecordOrder(fromEdge, true, TVDBRecordBitmap::kPhysicalOrder, previous, id, found))
      found = records.FindNext(fromEdge, true, id, previous);
    if (!found) break;
    if (ReadRecordInto(session, id, buffer, onlyFields)) each(id);
    // The place moves on even when the record could not be read; otherwise the loop would find the
    // same one again without end.
    previous = id;
  }
}

bool TVDBTableData::HasIndexForColumns(TVDBCursor& cursor, const TVDBStringList& names, const TVDBStringList& orders,
                                       const TVDBStringList& cases) {
  TLockGuard lock(*this);
  // Missing managers mean no index here, not an error, so this can be asked of a table still being
  // set up.
  if (!IndexManager || !FieldManager) return false;
  return IndexManager->HasIndexForColumns(names, orders, cases, FieldManager->FieldDefs, cursor.GetSessionID());
}

bool TVDBTableData::IsDuplicateKey(int32_t sessionID, int32_t indexID, bool insert, const uint8_t* oldBuffer,
                                   const uint8_t* newBuffer) {
  // An empty table can hold no duplicate, and leaving here also spares it the need for an index
  // manager.
  if (!RecordManager || RecordManager->RecordCount == 0) return false;
  TVDBIndex& index = Indexes().GetIndex(indexID);
  // An insert does not look at oldBuffer; an update needs both images.
  if (insert) return !index.IsKeyUnique(sessionID, newBuffer);
  return !index.CanUpdateKey(sessionID, oldBuffer, newBuffer);
}

int64_t TVDBTableData::GetRecordCount(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (cursor.UsesRecordBitmap() && cursor.RecordBitmap) {
    // The bitmap is built or brought up to date first, as its count answers for the state it was
    // made in.
    EnsureRecordBitmap(cursor);
    return cursor.RecordBitmap->GetRecordCount();
  }
  return GetPhysicalRecordCount(cursor);
}

bool TVDBTableData::RecordInRange(TVDBCursor& cursor) {
  // Range keys are compared by the cursor's index, so without an index the range cannot exclude a
  // record.
  if (!cursor.HasRange() || cursor.IndexID == -1) return true;
  TVDBIndex& index = Indexes().GetIndex(cursor.IndexID);
  if (cursor.RangeStartKey) {
    // The sign tells where the record lies against the bound. For a start key of 10, a record with
    // 10 gives 0 and stays unless the start is exclusive; one with 9 is out in both cases. Just
    // the first RangeStartFieldCount key fields are compared.
    const int rc = index.CompareRecordKeys(cursor.RecordBuffer, cursor.RangeStartKey, cursor.RangeStartFieldCount);
    if (cursor.RangeStartExclusive ? rc <= 0 : rc < 0) return false;
  }
  if (cursor.RangeEndKey) {
    // The mirror of the start test: for an end key of 20, a record with 20 stays unless the end is
    // exclusive, and 21 is out.
    const int rc = index.CompareRecordKeys(cursor.RecordBuffer, cursor.RangeEndKey, cursor.RangeEndFieldCount);
    if (cursor.RangeEndExclusive ? rc >= 0 : rc > 0) return false;
  }
  return true;
}

bool TVDBTableData::RecordMatchesCursor(TVDBCursor& cursor) {
  if (!RecordInRange(cursor)) return false;
  for (TVDBExpression* e : {cursor.Filter.get(), cursor.SecondFilter}) {
    // A missing or empty expression sets no condition, so it lets the record through.
    if (!e || e->IsEmpty()) continue;
    // The expression reads its fields from this buffer, so cursor.RecordBuffer must hold the
    // record before this method is called.
    e->SetRecordBuffer(cursor.RecordBuffer, false);
    if (!e->EvaluateCondition()) return false;
  }
  // The callback comes last and is asked just about records that the range and both filters let
  // through.
  if (cursor.FilterCallback) return cursor.FilterCallback(cursor.RecordBuffer, cursor.FilterCallbackData);
  return true;
}

void TVDBTableData::GetRecordByNavigation(int32_t sessionID, TVDBNavigationInfo& info, int32_t changeCounter,
                                          TVDBIndexPositionCache* cache) {
  if (!RecordManager) RaiseNil(10015);
  if (!IndexManager) RaiseNil(10380);
  if (!info.RecordBuffer) RaiseNil(10016);
  // A record asked for by its ID needs no way through the index, even when the cursor has one.
  if (info.IndexID != -1 && info.GetRecordMode != grmCurrent)
    IndexManager->NavigateIndex(sessionID, info, changeCounter, cache);
  else
    RecordManager->GetRecord(sessionID, info);
}

bool TVDBTableData::FindRecordKeyPath(int32_t sessionID, int32_t indexID, TVDBKeyPath& path, const TVDBRecordID& id) {
  // The extra byte keeps the buffer from being empty when there is no record manager;
  // ReadRecordInto then raises its error.
  std::vector<uint8_t> buffer(size_t(RecordManager ? RecordManager->RecordBufferDataSize : 0) + 1, 0);
  if (!ReadRecordInto(sessionID, id, buffer.data())) return false;
  // The path is searched for with the record's own contents, so a record that cannot be read has
  // no path and gives false above.
  return Indexes().GetIndex(indexID).FindRecordPathAt(sessionID, GetChangeCounter(), id, path, buffer.data());
}

void TVDBTableData::GetRecordIDAtKeyPath(int32_t sessionID, int32_t indexID, TVDBRecordID& id,
                                         const TVDBKeyPath& path) {
  Indexes().GetIndex(indexID).GetRecordIDAtPath(sessionID, path, id);
}

bool TVDBTableData::PrepareRecordBitmap(TVDBRecordBitmap& bitmap, int32_t indexID) {
  bitmap.Reset();
  // The stamp is taken before the scan begins. A change made while it runs therefore leaves the
  // bitmap stale, and the next use builds it again.
  bitmap.ChangeStamp = GetChangeCounter();
  bitmap.IndexMode = indexID != -1;
  return bitmap.IndexMode;
}

void TVDBTableData::EnsureRecordBitmap(TVDBCursor& cursor) {
  if (!cursor.RecordBitmap) return;
  // A bitmap in use is rebuilt only when stale: stamp 12 against counter 13 means a new scan, 13
  // against 13 none. One not in use is built just for a cursor that needs it.
  if (cursor.RecordBitmap->InUse) {
    if (cursor.RecordBitmap->IsStale()) RebuildRecordBitmap(cursor);
  } else if (cursor.UsesRecordBitmap()) {
    RebuildRecordBitmap(cursor);
  }
}

void TVDBTableData::RebuildRecordBitmap(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  TVDBRecordBitmap& bitmap = *cursor.RecordBitmap;
  // In index mode a bit stands for a key path, not a record number: the bits grow with the scan, and the
  // record count would only size them by the file (reading the end of the record-page index for it).
  if (!PrepareRecordBitmap(bitmap, cursor.IndexID)) bitmap.SetSize(GetRecordIndexLimit(cursor.GetSessionID()));
  // The reset bitmap has no bits set, which is right for an empty table. InUse stays false, so the
  // next call comes here again at little cost.
  if (!RecordManager || RecordManager->RecordCount == 0) return;
  struct TRestore {
    TVDBCursor& C;
    uint8_t* Buffer;
    TVDBCursorPosition Position;
    // Unlike TPositionGuard, this also gives the record buffer back, and it does so if the scan
    // throws.
    ~TRestore() {
      C.RecordBuffer = Buffer;
      C.RestorePosition(Position);
    }
  } restore{cursor, cursor.RecordBuffer, cursor.SavePosition()};
  // Without a buffer on the cursor, the scan cannot overwrite the record the caller is looking at.
  cursor.RecordBuffer = nullptr;
  cursor.AtBeginning = true;
  cursor.AtEnd = false;
  FindRecord(cursor, nullptr, true, &bitmap, nullptr, true, true, nullptr);
}

// ---- Navigation ------------------------------------------------------------------------------------------

uint8_t TVDBTableData::GetRecord(TVDBCursor& cursor, uint8_t mode) {
  if (!RecordManager) RaiseNil(10015);
  // An empty table answers grEOF in every mode, backward steps included.
  if (RecordManager->RecordCount == 0) return grEOF;
  // A distinct step needs the record it leaves, so that the move can go on to a different value.
  // At either edge there is no such record.
  const bool distinct = cursor.TemporaryIndexFieldCount > 0 && mode != grmCurrent && !cursor.AtBeginning &&
                        !cursor.AtEnd;
  // Only a distinct step holds a navigation buffer; a plain step has nothing to give back.
  struct TNavigationBuffer {
    TVDBCursor& C;
    ~TNavigationBuffer() {
      if (C.NavigationBuffer) C.FreeRecordBuffer(C.NavigationBuffer);
    }
  } release{cursor};
  if (cursor.NavigationBuffer) cursor.FreeRecordBuffer(cursor.NavigationBuffer);
  if (distinct) {
    cursor.NavigationBuffer = cursor.AllocRecordBuffer();
    TVDBNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = cursor.CurrentRecordID;
    info.RecordBuffer = cursor.NavigationBuffer;
    RecordManager->GetRecord(cursor.GetSessionID(), info);
    // If the record being left cannot be read, there is nothing to compare with, and the cursor
    // stays where it is.
    if (info.Result != grOK) return grError;
  }
  const uint8_t result = NavigateStep(cursor, mode);
  // Only a step in index order goes on from the record it showed; a physical step goes on from its ID.
  if (result == grOK) {
    if (cursor.IndexID != -1)
      cursor.KeepShownRecord();
    else
      cursor.ShownRecord.clear();
  }
  return result;
}

uint8_t TVDBTableData::NavigateStep(TVDBCursor& cursor, uint8_t mode) {
  const int32_t session = cursor.GetSessionID();
  // Reading the current record again needs no search, so grmCurrent goes to the plain path below
  // even for a filtered cursor.
  if (mode != grmCurrent && cursor.UsesRecordBitmap()) {
    TVDBRecordID id;
    cursor.ScanRecordKept = false; // only this search's match is taken below
    if (!FindRecord(cursor, nullptr, false, cursor.RecordBitmap.get(), &id, mode == grmNext,
                    cursor.AtBeginning || cursor.AtEnd, nullptr))
      return mode == grmNext ? grEOF : grBOF;
    TVDBNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = id;
    info.RecordBuffer = cursor.RecordBuffer;
    // The search read the match whole to test it: the step shows those bytes instead of reading it again.
    const uint32_t size = RecordManager->RecordBufferDataSize;
    // The kept bytes are asked for by record ID, change counter and size. If there are none, the
    // record is read in the ordinary way, and a cursor without a buffer ends there in error 10016.
    if (const uint8_t* scanned = cursor.ScannedRecord(id, GetChangeCounter(), size); scanned && info.RecordBuffer) {
      std::memcpy(info.RecordBuffer, scanned, size);
      info.Result = grOK;
    } else {
      GetRecordByNavigation(session, info, GetChangeCounter(), nullptr);
    }
    // The cursor moves to the match even if reading it failed; the result reports the failure.
    cursor.CurrentRecordID = id;
    cursor.AtBeginning = cursor.AtEnd = false;
    // A listing's records lie on pages far apart, each read a miss of the processor's caches: the record
    // the next step in this direction reaches starts on its way while the caller works with this one.
    if (TVDBRecordID next; info.Result == grOK && cursor.RecordBitmap &&
                           cursor.RecordBitmap->PeekInRecordOrder(mode == grmNext, cursor.IndexID, id, next))
      RecordManager->PrefetchRecord(session, next);
    return info.Result;
  }
  TVDBNavigationInfo info;
  info.GetRecordMode = mode;
  info.IndexID = cursor.IndexID;
  info.RecordID = cursor.CurrentRecordID;
  info.RecordBuffer = cursor.RecordBuffer;
  info.AtBeginning = cursor.AtBeginning;
  info.AtEnd = cursor.AtEnd;
  info.ShownRecord = cursor.ShownRecordHere();
  GetRecordByNavigation(session, info, GetChangeCounter(), cursor.IndexPositionCache.get());
  // With a record bitmap in play, only grmCurrent gets here. A current record that no longer meets
  // the conditions gives grError, and the position below is left unchanged.
  if (info.Result == grOK && cursor.UsesRecordBitmap() && !RecordMatchesCursor(cursor)) return grError;
  cursor.CurrentRecordID = info.RecordID;
  cursor.AtBeginning = info.AtBeginning;
  cursor.AtEnd = info.AtEnd;
  return info.Result;
}

bool TVDBTableData::Locate(TVDBCursor& cursor, TVDBExpression* expression) {
  if (!expression) RaiseNil(10272);
  TLockGuard lock(*this);
  TPositionGuard position(cursor);
  TVDBRecordID id;
  // The search starts at the first record, not at the current one, so repeated calls with the same
  // expression find the same match while the table is unchanged.
  if (!FindRecord(cursor, expression, false, nullptr, &id, true, true, nullptr)) return false;
  cursor.AtBeginning = cursor.AtEnd = false;
  cursor.CurrentRecordID = id;
  // The read goes by CurrentRecordID, so the position had to be set first; this fills the cursor's
  // buffer with the match.
  GetRecord(cursor, grmCurrent);
  position.Keep();
  return true;
}

namespace {
// The condition of a key search: the cursor's search key on its index.
void SetKeyCondition(TVDBScanSearchCondition& condition, const TVDBCursor& cursor, uint8_t scanKind) {
  // FindKey passes on the caller's kind of comparison, while HasKey asks for equality.
  condition.ScanKind = scanKind;
  condition.KeyBuffer = cursor.SearchKey;
  condition.KeyBufferSize = cursor.KeyBufferSize;
  condition.KeyFieldCount = cursor.SearchKeyFieldCount;
  condition.IndexID = cursor.IndexID;
}
} // namespace

bool TVDBTableData::FindKey(TVDBCursor& cursor, uint8_t scanKind) {
  TLockGuard lock(*this);
  TPositionGuard position(cursor);
  TVDBScanSearchCondition condition(true);
  SetKeyCondition(condition, cursor, scanKind);
  TVDBRecordID id;
  if (!FindRecord(cursor, nullptr, false, nullptr, &id, true, true, &condition)) return false;
  cursor.AtBeginning = cursor.AtEnd = false;
  // Unlike Locate, this does not read the record: the cursor's buffer still holds the earlier one
  // until the caller reads the current record.
  cursor.CurrentRecordID = id;
  position.Keep();
  return true;
}

bool TVDBTableData::HasKey(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  // Keep is not called in this method, so the cursor stays put even when the key is found.
  TPositionGuard position(cursor);
  TVDBScanSearchCondition condition(true);
  SetKeyCondition(condition, cursor, skEqual);
  // Whatever else the cursor asks of a record goes the way of every search.
  if (cursor.IndexID == -1 || cursor.HasFilter() || cursor.HasRange() || cursor.TemporaryIndexFieldCount > 0) {
    TVDBRecordID id;
    return FindRecord(cursor, nullptr, false, nullptr, &id, true, true, &condition);
  }
  // What remains is a plain question to the index, answered without reading a record or moving
  // through the table.
  if (!RecordManager || RecordManager->RecordCount == 0) return false;
  return Indexes().GetIndex(cursor.IndexID).HasKey(cursor.GetSessionID(), condition);
}

// ---- Record numbers ----------------------------------------------------------------------------------------

int64_t TVDBTableData::GetRecNo(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  // Before the first record or after the last there is no current record, hence no number.
  if (cursor.AtBeginning || cursor.AtEnd) return -1;
  if (GetRecordCount(cursor) == 0) return -1;
  EnsureRecordBitmap(cursor);
  const int32_t session = cursor.GetSessionID();
  const bool bitmap = cursor.UsesRecordBitmap() && cursor.RecordBitmap;
  if (cursor.IndexID != -1) {
    std::vector<uint8_t> buffer(size_t(GetRecordBufferSize()) + 1, 0);
    if (!ReadRecordInto(session, cursor.CurrentRecordID, buffer.data())) return -1;
    TVDBIndex& index = Indexes().GetIndex(cursor.IndexID);
    if (bitmap) {
      auto path = index.CreateKeyPath();
      // The record number is found in steps: record to key path, path to position, position to its
      // rank among the set bits. With bits 4, 9 and 20 set, a record at position 9 is number 2.
      if (!index.FindRecordPath(session, cursor.CurrentRecordID, *path, buffer.data())) return -1;
      return cursor.RecordBitmap->GetRecNoAtKeyPath(cursor.IndexID, *path);
    }
    // Without a bitmap the whole index is in view, so the index counts the place itself.
    return index.GetRecNo(session, cursor.CurrentRecordID, buffer.data());
  }
  if (bitmap) return cursor.RecordBitmap->GetRecNo(cursor.CurrentRecordID);
  return GetPhysicalRecNo(cursor);
}

void TVDBTableData::SetRecNo(TVDBCursor& cursor, int64_t recNo) {
  TLockGuard lock(*this);
  // Counting also brings the bitmap up to date, which the lookups below rely on.
  const int64_t count = GetRecordCount(cursor);
  if (count == 0) return;
  // Numbers out of range go to the nearest end: with 50 records, 0 becomes 1 and 99 becomes 50. A
  // count of 0 has to be dealt with first, since std::clamp needs its lower bound not above its
  // upper one.
  recNo = std::clamp<int64_t>(recNo, 1, count);
  cursor.AtBeginning = cursor.AtEnd = false;
  const bool bitmap = cursor.UsesRecordBitmap() && cursor.RecordBitmap;
  if (cursor.IndexID != -1) {
    TVDBIndex& index = Indexes().GetIndex(cursor.IndexID);
    if (bitmap) {
      auto path = index.CreateKeyPath();
      // The way of GetRecNo in reverse: with bits 4, 9 and 20 set, number 2 gives position 9, then
      // its path, then the record ID there. The record itself is not read.
      cursor.RecordBitmap->SetRecNoAtKeyPath(cursor.IndexID, *path, recNo);
      index.GetRecordIDAtPath(cursor.GetSessionID(), *path, cursor.CurrentRecordID);
    } else {
      index.SetRecNo(cursor.GetSessionID(), cursor.CurrentRecordID, recNo);
    }
    return;
  }
  if (bitmap)
    cursor.RecordBitmap->SetRecNo(cursor.CurrentRecordID, recNo);
  else
    SetPhysicalRecNo(cursor, recNo);
}

} // namespace qzr
