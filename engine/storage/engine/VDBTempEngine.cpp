// The TEMP database and its append-only tables; see VDBTempEngine.h.
#include "engine/storage/engine/VDBTempEngine.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/data/VDBTempEngineBlobs.h"
#include "engine/storage/data/VDBTempEngineRecords.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/CheckedInt.h"

#include <algorithm>

namespace qzr {

namespace {

// Keeps a temporary table as a page manager for its indexes, a record manager and one store for
// its BLOB values, rebuilt in a fixed order whenever the table is created. InMemory is handed to
// these parts as they are made, so it has to be set first. An insert stores the record, then its
// index entries, then calls ApplyChanges with the session's transaction state. BLOB values travel
// apart from the records: a changed value is appended to the store, and the record buffer receives
// its offset and null bit. Table operations lock the table, but deletion locks the database
// because it may free the table.
[[noreturn]] void RaiseNil(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

// Work done without a cursor runs under the internal session.
int32_t SessionIDOf(const TVDBCursor* cursor) { return cursor ? cursor->GetSessionID() : VDB_INTERNAL_SESSION; }

// The null bits stand at the start of the buffer, one per field, and a set bit means null. Field
// 10 is bit 2 of byte 1 (10 >> 3 = 1, 10 & 7 = 2).
bool IsFieldNull(const uint8_t* buffer, int32_t fieldNo) { return (buffer[fieldNo >> 3] >> (fieldNo & 7)) & 1; }

bool InTransaction(const TVDBCursor* cursor) {
  return cursor && cursor->Session && cursor->Session->InTransaction;
}

// Holds a database's or a list's lock for a scope; unlike the table's own guard it may outlive the table.
template <class T> class TScopedLock {
public:
  explicit TScopedLock(T& object) : FObject(object) { FObject.Lock(); }
  ~TScopedLock() { FObject.Unlock(); }
  // A copy would unlock the same object a second time.
  TScopedLock(const TScopedLock&) = delete;
  TScopedLock& operator=(const TScopedLock&) = delete;

private:
  T& FObject;
};

} // namespace

// ---- TVDBTemporaryTableData ---------------------------------------------------------------------------------

TVDBTemporaryTableData::TVDBTemporaryTableData(TVDBTemporaryDatabaseData& database, const UnicodeString& tableName,
                                               int32_t writeBufferRecords, int32_t growStep)
    : TVDBTableData(database, tableName), FWriteBufferRecords(writeBufferRecords), FGrowStep(growStep) {}

TVDBTemporaryTableData::~TVDBTemporaryTableData() {
  // The indexes work on the page manager, which this object owns and the base class only points at.
  IndexManager.reset();
  // The remaining parts go here rather than in the base destructor, so none of them outlives the
  // page manager freed below.
  ConstraintManager.reset();
  RecordManager.reset();
  BlobStore.reset();
  // The base class holds a plain pointer to the page manager; it is cleared before the owner frees
  // the pages, so nothing is left pointing at them.
  PageManager = TemporaryPageManager = nullptr;
  FPages.reset();
}

TVDBTemporaryRecordManager* TVDBTemporaryTableData::Records() const {
  return static_cast<TVDBTemporaryRecordManager*>(RecordManager.get());
}

// Leaves the table without an index manager: the old one works on the pages freed here. The caller
// must set the index definitions again afterwards, and must copy them beforehand if it still needs
// them.
void TVDBTemporaryTableData::ReplacePageManager() {
  IndexManager.reset();
  PageManager = TemporaryPageManager = nullptr;
  FPages.reset();
  FPages = std::make_unique<TVDBTemporaryPageManager>(InMemory);
  PageManager = TemporaryPageManager = FPages.get();
}

// Drops the values held so far. The store stays null when there is no field manager or
// CheckBlobBlockSizes returns false, and BlobField then refuses every BLOB access.
void TVDBTemporaryTableData::CreateBlobStore() {
  BlobStore.reset();
  if (!FieldManager || !FieldManager->CheckBlobBlockSizes()) return;
  if (InMemory)
    BlobStore = std::make_unique<TVDBMemoryStream>(VDB_TEMP_BLOB_STORE_ROOM);
  else
    BlobStore = std::make_unique<TVDBTemporaryStream>(false);
}

// The transaction state is passed on to ApplyChanges, not tested here, so the call is made in both
// cases. A null cursor counts as the internal session outside a transaction.
void TVDBTemporaryTableData::ApplyUnlessInTransaction(TVDBCursor* cursor) {
  ApplyChanges(SessionIDOf(cursor), InTransaction(cursor));
}

void TVDBTemporaryTableData::CreateRecordManager() {
  RecordManager.reset();
  // The record size comes from the field definitions, so these must be in place before this runs.
  RecordManager = std::make_unique<TVDBTemporaryRecordManager>(uint32_t(GetRecordBufferSize()), InMemory, FGrowStep,
                                                               FWriteBufferRecords);
}

void TVDBTemporaryTableData::SetFieldDefs(TVDBFieldDefs& defs) {
  // The constraint manager works on the field list; it moves to the new one with its definitions.
  TVDBConstraintDefs constraints;
  const bool hadConstraints = ConstraintManager != nullptr;
  // Copied by value, because resetting the manager destroys its own list.
  if (hadConstraints) constraints.Assign(ConstraintManager->ConstraintDefs);
  ConstraintManager.reset();
  FieldManager.reset();
  TVDBTableData::SetFieldDefs(defs);
  if (hadConstraints) {
    EnsureConstraintManager();
    ConstraintManager->ConstraintDefs.Assign(constraints);
    // The copied definitions are resolved again, since the columns they refer to now belong to the
    // new field list.
    ConstraintManager->ResolveAllColumns();
  }
}

void TVDBTemporaryTableData::SetIndexDefs(TVDBIndexDefs& defs) {
  IndexManager.reset();
  TVDBTableData::SetIndexDefs(defs);
  if (ConstraintManager) EnsureConstraintManager(); // it looks at the new index list
}

void TVDBTemporaryTableData::SetConstraintDefs(TVDBConstraintDefs& defs) {
  ConstraintManager.reset();
  TVDBTableData::SetConstraintDefs(defs);
}

void TVDBTemporaryTableData::CreateTable(TVDBCursor* cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                                         TVDBConstraintDefs& constraints) {
  TLockGuard lock(*this);
  if (fields.GetCount() == 0)
    throw EVDBException::CreateNative(10132, u"Error creating table - no fields were specified");
  Database().CheckTableFits(fields, indexes);
  if (cursor) {
    SetTableName(cursor->TableName);
    // Without a cursor the table keeps its former setting. This has to precede the page, record
    // and BLOB parts, which read it when they are made.
    InMemory = cursor->DisableTempFiles;
  }
  // Comes before SetIndexDefs, because it discards the index manager and the new one must work on
  // the new pages.
  ReplacePageManager();
  SetFieldDefs(fields);
  SetIndexDefs(indexes);
  SetConstraintDefs(constraints);
  CreateRecordManager();
  if (cursor) InitRecordLayout(*cursor);
  CreateBlobStore();
  // Runs once pages, fields, constraints and record manager all exist.
  IndexManager->CreateAllIndexes(cursor);
  ApplyUnlessInTransaction(cursor);
}

void TVDBTemporaryTableData::DeleteTable(TVDBCursor* cursor, bool force) {
  TScopedLock<TVDBDatabaseData> lock(Database());
  TVDBTableData::DeleteTable(cursor, force);
  // Without force, this is reached only if the base call returned normally. With force and cursors
  // still open, the object stays alive for them. The lock above is on the database, so its release
  // does not touch the freed table.
  if (!force || OpenCursors.empty()) delete this;
}

void TVDBTemporaryTableData::EmptyTable(TVDBCursor* cursor) {
  TLockGuard lock(*this);
  if (FieldManager) FieldManager->ResetAutoincCounters();
  if (RecordManager) RecordManager->EmptyTable(SessionIDOf(cursor));
  // New, empty trees on a new page manager drop the old pages and their spill file together.
  TVDBIndexDefs indexes;
  // Saved first, because ReplacePageManager destroys the index manager together with its
  // definitions.
  if (IndexManager) indexes.Assign(IndexManager->IndexDefs);
  ReplacePageManager();
  if (FieldManager) {
    EnsureIndexManager();
    IndexManager->SetIndexDefs(indexes);
    IndexManager->CreateAllIndexes(nullptr);
    if (ConstraintManager) EnsureConstraintManager();
  }
  CreateBlobStore();
  // Emptying is applied under the internal session with the transaction flag off, whatever the
  // cursor's session is doing.
  ApplyChanges(VDB_INTERNAL_SESSION, false);
}

void TVDBTemporaryTableData::RenameTable(const UnicodeString& newName, TVDBCursor* cursor) {
  TLockGuard lock(*this);
  TVDBTableData::RenameTable(newName, cursor);
}

void TVDBTemporaryTableData::OpenTable(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  SetTableName(cursor.TableName);
  TVDBTableData::OpenTable(cursor);
}

void TVDBTemporaryTableData::CloseTable(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  TVDBTableData::CloseTable(cursor);
}

void TVDBTemporaryTableData::AddIndex(TVDBIndexDef& def, TVDBCursor& cursor) {
  TLockGuard lock(*this);
  TVDBTableData::AddIndex(def, cursor);
  ApplyUnlessInTransaction(&cursor);
}

void TVDBTemporaryTableData::DeleteIndex(int32_t indexID, TVDBCursor* cursor) {
  TLockGuard lock(*this);
  TVDBTableData::DeleteIndex(indexID, cursor);
  ApplyUnlessInTransaction(cursor);
}

// Record numbers start at 0 and records are only appended, so the count is one past the highest
// number. A table without a record manager has the limit 0.
int64_t TVDBTemporaryTableData::GetRecordIndexLimit(int32_t) { return RecordManager ? RecordManager->RecordCount : 0; }

int64_t TVDBTemporaryTableData::RecordIDToIndex(const TVDBRecordID& id) { return TemporaryRecordNumber(id); }

TVDBRecordID TVDBTemporaryTableData::IndexToRecordID(int64_t n) { return TemporaryRecordID(n); }

bool TVDBTemporaryTableData::InsertRecord(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10134);
  if (!cursor.RecordBuffer) RaiseNil(10135);
  // The filter sees only the record buffer; asked before the record is stored, a filter that fails
  // leaves no record behind that the indexes do not know.
  const bool keepBitmap = cursor.RecordBitmap && cursor.RecordBitmap->InUse;
  const bool matches = keepBitmap && RecordMatchesCursor(cursor);
  TVDBRecordID id;
  try {
    // Both a refusal and a standard exception end as false, before the cursor's position, its
    // bitmap or the indexes have been touched.
    if (!RecordManager->InsertRecord(cursor.GetSessionID(), cursor.RecordBuffer, id)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // The index call below receives only the cursor, so the new record's ID must already be in it.
  cursor.CurrentRecordID = id;
  if (keepBitmap) {
    if (matches)
      cursor.RecordBitmap->SetRecord(id);
    else
      cursor.RecordBitmap->ClearRecord(id);
  }
  IndexManager->InsertIndexEntries(cursor);
  cursor.AtBeginning = cursor.AtEnd = false;
  ApplyUnlessInTransaction(&cursor);
  return true;
}

// Gate for all BLOB access: once it returns, BlobStore is not null and the field is a BLOB field,
// so callers use both without checking. The caller supplies nilCode so that the error tells which
// operation failed.
const TVDBFieldDef& TVDBTemporaryTableData::BlobField(int32_t fieldNo, int32_t nilCode) const {
  if (!BlobStore || !FieldManager || fieldNo < 0 || fieldNo >= FieldManager->FieldDefs.GetCount()) RaiseNil(nilCode);
  const TVDBFieldDef& f = FieldManager->FieldDefs.GetDef(fieldNo);
  if (!IsBlobType(f.BaseDataType)) RaiseNil(nilCode);
  return f;
}

std::unique_ptr<TVDBLocalBLOBStream> TVDBTemporaryTableData::OpenBlob(TVDBCursor& cursor, bool truncate,
                                                                      uint8_t mode, int32_t fieldNo) {
  TLockGuard lock(*this);
  const TVDBFieldDef& f = BlobField(fieldNo, 10140);
  TVDBBlobDescriptor descriptor;
  // A negative block size becomes 0; converted directly, -1 would turn into 4294967295.
  descriptor.BlockSize = uint32_t(std::max(f.BlobBlockSize, 0));
  descriptor.CompressionAlgorithm = f.CompressionAlgorithm;
  descriptor.CompressionMode = f.CompressionMode;
  // The stream works on its own copy of the stored image. The store itself is not changed until
  // CloseBlob appends the result.
  auto image = std::make_unique<TVDBTemporaryStream>(InMemory);
  const uint8_t* buffer = cursor.RecordBuffer;
  // The stored value is read only when it exists and is wanted; truncation, write mode, a missing
  // buffer or a null field start from an empty image.
  const bool newValue = truncate || mode == bomWrite || !buffer || IsFieldNull(buffer, fieldNo);
  if (!newValue) {
    const TVDBBlobInfo info = CopyBlobEntryImage(*BlobStore, GetTemporaryBlobOffset(buffer + f.BufferOffset),
                                                 *image, {10141, 10142});
    // The copy leaves the position behind the data, and the stream must read from the start.
    image->Seek(0, soBeginning);
    descriptor.BlockCount = info.BlockCount;
    descriptor.UncompressedSize = info.UncompressedSize;
  }
  return TVDBLocalBLOBStream::Create(std::move(image), descriptor, newValue, fieldNo, mode, &cursor);
}

void TVDBTemporaryTableData::CloseBlob(TVDBCursor& cursor, int32_t fieldNo, TVDBLocalBLOBStream& stream) {
  TLockGuard lock(*this);
  const TVDBFieldDef& f = BlobField(fieldNo, 10144);
  // An unmodified stream leaves the field as it is and needs no record buffer.
  if (!stream.Modified()) return;
  if (!cursor.RecordBuffer) RaiseNil(10144);
  TVDBCompressedBLOBStream& value = stream.ValueStream();
  // An empty value is kept as null and takes no room in the store.
  if (value.Size() == 0) {
    TVDBCursor::SetNullBit(cursor.RecordBuffer, fieldNo, true);
    return;
  }
  // The entry is appended before the buffer changes, so if this raises, the field still names its
  // former value. The former entry is not overwritten.
  const int64_t offset = AppendBlobEntryFromStream(*BlobStore, CheckedCast<int32_t>(value.BlockCount()), value.Size(),
                                                   stream.ImageStream(), {10422, 10145});
  SetTemporaryBlobOffset(cursor.RecordBuffer + f.BufferOffset, offset);
  TVDBCursor::SetNullBit(cursor.RecordBuffer, fieldNo, false);
}

void TVDBTemporaryTableData::GetBlobData(TVDBCursor&, int32_t fieldNo, TVDBMemBlock& image, TVDBBlobInfo& info,
                                         uint8_t* buffer) {
  TLockGuard lock(*this);
  const TVDBFieldDef& f = BlobField(fieldNo, 10509);
  // Cleared first, so a null field or missing buffer yields an empty image and zero sizes instead
  // of the caller's old contents.
  info = {};
  image = {};
  if (!buffer || IsFieldNull(buffer, fieldNo)) return;
  image = ReadBlobEntry(*BlobStore, GetTemporaryBlobOffset(buffer + f.BufferOffset), info, {10509, 10510});
}

void TVDBTemporaryTableData::SetBlobData(TVDBCursor&, int32_t fieldNo, const uint8_t* image,
                                         const TVDBBlobInfo& info, uint8_t* buffer) {
  TLockGuard lock(*this);
  const TVDBFieldDef& f = BlobField(fieldNo, 10506);
  if (!buffer) RaiseNil(10506);
  if (info.UncompressedSize == 0) {
    TVDBCursor::SetNullBit(buffer, fieldNo, true);
    return;
  }
  // A null image is accepted only when its stated size is 0.
  if (!image && info.ImageSize != 0) RaiseNil(10506);
  const int64_t offset = AppendBlobEntry(*BlobStore, info, image, {10507, 10508});
  SetTemporaryBlobOffset(buffer + f.BufferOffset, offset);
  TVDBCursor::SetNullBit(buffer, fieldNo, false);
}

void TVDBTemporaryTableData::SetPhysicalRecNo(TVDBCursor& cursor, int64_t recNo) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10136);
  // Physical numbers count from 1, record numbers from 0: 5 selects record 4, which
  // GetPhysicalRecNo reports as 5 again. Zero and negative numbers select the first record.
  cursor.CurrentRecordID = TemporaryRecordID(recNo < 2 ? 0 : recNo - 1);
}

int64_t TVDBTemporaryTableData::GetPhysicalRecNo(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10137);
  return TemporaryRecordNumber(cursor.CurrentRecordID) + 1;
}

int64_t TVDBTemporaryTableData::GetPhysicalRecordCount(TVDBCursor&) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10133);
  return RecordManager->RecordCount;
}

// ---- TVDBTemporaryDatabaseData ------------------------------------------------------------------------------

TVDBTemporaryDatabaseData::TVDBTemporaryDatabaseData() { DatabaseName = u"TEMP"; }

TVDBTableData& TVDBTemporaryDatabaseData::CreateTableData(const UnicodeString& tableName) {
  TScopedLock<TVDBDatabaseData> lock(*this);
  return AdoptTableData(std::make_unique<TVDBTemporaryTableData>(*this, tableName));
}

// Incremented under the database lock, so two threads creating objects at once do not get the same
// number.
int32_t TVDBTemporaryDatabaseData::GetNextObjectID() {
  TScopedLock<TVDBDatabaseData> lock(*this);
  return ++FObjectID;
}

// Finds the database by its type, not its name, and makes it on first use. Search and insertion
// share one hold of the list lock; otherwise two threads could each add one.
TVDBTemporaryDatabaseData& TemporaryDatabaseData() {
  TVDBDatabaseDataList& list = DatabaseDataList();
  TScopedLock<TVDBDatabaseDataList> lock(list);
  for (int32_t i = 0; i < list.Count(); ++i)
    if (auto* temp = dynamic_cast<TVDBTemporaryDatabaseData*>(list.Items(i))) return *temp;
  auto temp = std::make_unique<TVDBTemporaryDatabaseData>();
  // The pointer is released only after Add has returned, so an exception from Add still frees the
  // new database.
  list.Add(temp.get());
  return *temp.release();
}

} // namespace qzr
