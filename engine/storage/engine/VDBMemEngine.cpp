// The MEMORY database and its tables; see VDBMemEngine.h.
#include "engine/storage/engine/VDBMemEngine.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseSession.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qzr {

namespace {

// The text is the same for every nil failure, so only the code tells where it arose: an insert
// without a record buffer raises 10018, an update without one 10017.
[[noreturn]] void RaiseNil(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

// A cursor without a session counts as outside a transaction.
bool InTransaction(const TVDBCursor& cursor) { return cursor.Session && cursor.Session->InTransaction; }

// The record buffer starts with one null bit per field, lowest bit first: field 10 is bit 2 of
// byte 1 (10 >> 3 = 1, 10 & 7 = 2). The field number is not checked here, so callers do that
// first.
bool IsFieldNull(const uint8_t* buffer, int32_t fieldNo) { return (buffer[fieldNo >> 3] >> (fieldNo & 7)) & 1; }

void SetFieldNull(uint8_t* buffer, int32_t fieldNo) { buffer[fieldNo >> 3] |= uint8_t(1u << (fieldNo & 7)); }

// Points the cursor's record buffer (and the index layer's idea of the old record) elsewhere for a scope.
class TBufferSwap {
public:
  // The cursor's own pointers are saved in the initializer list, before the body overwrites them.
  // The buffers passed in must outlive this object, because the cursor uses them until the
  // destructor runs.
  TBufferSwap(TVDBCursor& cursor, uint8_t* buffer, uint8_t* old)
      : FCursor(cursor), FBuffer(cursor.RecordBuffer), FOld(cursor.OldRecordBuffer) {
    cursor.RecordBuffer = buffer;
    cursor.OldRecordBuffer = old;
  }
  // Runs on exceptions too, so a failing index operation can't leave the cursor pointing into a
  // scratch vector that is about to be freed.
  ~TBufferSwap() {
    FCursor.RecordBuffer = FBuffer;
    FCursor.OldRecordBuffer = FOld;
  }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;

private:
  TVDBCursor& FCursor;
  uint8_t* FBuffer;
  uint8_t* FOld;
};

// Holds the database's lock for a scope.
class TDatabaseLock {
public:
  // OpenTableData holds this lock while it calls CreateTableData, which takes it again, so Lock
  // must let the same thread in more than once.
  explicit TDatabaseLock(TVDBDatabaseData& database) : FDatabase(database) { FDatabase.Lock(); }
  ~TDatabaseLock() { FDatabase.Unlock(); }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;

private:
  TVDBDatabaseData& FDatabase;
};

} // namespace

// ---- TVDBMemoryTableData ------------------------------------------------------------------------------------

TVDBMemoryTableData::TVDBMemoryTableData(TVDBMemoryDatabaseData& database, int32_t growStep,
                                         const UnicodeString& tableName)
    : TVDBTableData(database, tableName), FGrowStep(growStep), FPages(std::make_unique<TVDBMemoryPageManager>()) {
  // Both raw pointers name the one store that FPages owns, so temporary pages and table pages live
  // together. The destructor must clear them when the store goes.
  PageManager = FPages.get();
  TemporaryPageManager = FPages.get();
  InMemory = true;
}

// Empties the table through the normal paths while all managers still exist, then frees the
// managers in a fixed order. Errors are swallowed because an exception leaving a destructor would
// end the program.
TVDBMemoryTableData::~TVDBMemoryTableData() {
  try {
    EmptyTable(nullptr);
    DeleteAllIndexes(nullptr);
    FPages->ApplySessionPages(-2);
  } catch (...) {
    // Everything goes with the page store below whatever the indexes said.
  }
  // The indexes work on the page store: they go before it.
  IndexManager.reset();
  ConstraintManager.reset();
  RecordManager.reset();
  Blobs.Clear();
  FPages.reset();
  // The base destructor runs after this body and must not find pointers to the freed store.
  PageManager = TemporaryPageManager = nullptr;
}

// A true result also proves that FieldManager is set; FreeBlobData and DiscardBlobCache rely on
// that when they dereference it afterwards.
bool TVDBMemoryTableData::HasBlobFields() const {
  if (!FieldManager) return false;
  const TVDBFieldDefs& fields = FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBlobType(fields.GetDef(i).BaseDataType)) return true;
  return false;
}

// Collects the block handles that a record buffer names, in field order, leaving out null fields
// and handle 0. Duplicates stay in: if two fields name block 5, the result is {5, 5}, so adding
// and removing references count the same way.
std::vector<uint32_t> TVDBMemoryTableData::BlobHandles(const uint8_t* buffer) const {
  std::vector<uint32_t> handles;
  if (!FieldManager || !buffer) return handles;
  const TVDBFieldDefs& fields = FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef& f = fields.GetDef(i);
    if (!IsBlobType(f.BaseDataType) || IsFieldNull(buffer, i)) continue;
    if (const uint32_t h = GetMemoryBlobHandle(buffer + f.BufferOffset)) handles.push_back(h);
  }
  return handles;
}

// Insert and update call this before they touch records or index entries, so a buffer that names
// an unknown block is refused with nothing to undo.
void TVDBMemoryTableData::CheckBlobHandles(const uint8_t* buffer) const {
  for (uint32_t h : BlobHandles(buffer))
    if (!Blobs.Contains(h)) RaiseNil(10112);
}

// Called only once the record and its index entries are written, so the failure paths of insert
// and update have no references to take back.
void TVDBMemoryTableData::AddStoredReferences(const std::vector<uint32_t>& handles) {
  for (uint32_t h : handles) Blobs.AddStoredReference(h);
}

// The handles must come from an image of the stored record read before the change, since
// afterwards the record is gone or names other blocks.
void TVDBMemoryTableData::RemoveStoredReferences(const std::vector<uint32_t>& handles) {
  for (uint32_t h : handles) Blobs.RemoveStoredReference(h);
}

// Takes the largest of the cursor's buffer size, the record size and 1, so that a buffer fits both
// users: 120 and 128 give 128. The 1 keeps a table without fields from producing an empty vector,
// whose data() may be null.
size_t TVDBMemoryTableData::ScratchSize(const TVDBCursor& cursor) const {
  const int64_t recordSize = RecordManager ? int64_t(RecordManager->RecordBufferDataSize) : 0;
  return size_t(std::max<int64_t>({int64_t(cursor.RecordBufferSize), recordSize, 1}));
}

// Copies the record as stored into the caller's buffer, which needs ScratchSize bytes, without
// moving the cursor. RecordManager must be set; callers check it first. False means that the
// record could not be read.
bool TVDBMemoryTableData::ReadStored(int32_t session, const TVDBRecordID& id, uint8_t* buffer) {
  TVDBNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = id;
  info.RecordBuffer = buffer;
  RecordManager->GetRecord(session, info);
  return info.Result == grOK;
}

void TVDBMemoryTableData::CreateRecordManager() {
  RecordManager.reset();
  // Blocks named by the records of the old manager have no owner any more.
  Blobs.Clear();
  // The record size follows from the field definitions, so these must be in place first. A table
  // without fields gets size 0 and passes true as the manager's last argument.
  const int32_t size = FieldManager && FieldManager->FieldDefs.GetCount() > 0 ? GetRecordBufferSize() : 0;
  RecordManager = std::make_unique<TVDBMemoryRecordManager>(uint32_t(size), FGrowStep, size == 0);
}

// Every definition is checked before the base takes any of them, so one unsupported kind leaves
// the table's present constraints unchanged.
void TVDBMemoryTableData::SetConstraintDefs(TVDBConstraintDefs& defs) {
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const uint8_t kind = defs.GetDef(i).ConstraintType;
    if (kind != ctPrimary && kind != ctUnique && kind != ctNotNull && kind != ctCheck)
      throw EVDBException::CreateNative(30040, u"Not implemented yet");
  }
  TVDBTableData::SetConstraintDefs(defs);
}

// Builds the table, or rebuilds it if it already has a record manager. The order matters: field
// definitions determine the record size, the record manager needs that size, and the indexes are
// created last, over the finished layout.
void TVDBMemoryTableData::CreateTable(TVDBCursor* cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                                      TVDBConstraintDefs& constraints) {
  TLockGuard lock(*this);
  // Only a cursor in design mode may create a table that has no fields yet.
  if (fields.GetCount() == 0 && !(cursor && cursor->DesignMode))
    throw EVDBException::CreateNative(10025, u"Error creating table - no fields were specified");
  // Stands before the old contents are dropped, so a definition refused here does not cost an
  // existing table its records.
  Database().CheckTableFits(fields, indexes);
  if (RecordManager) {
    EmptyTable(cursor);
    DeleteAllIndexes(nullptr);
  }
  if (cursor) SetTableName(cursor->TableName);
  SetFieldDefs(fields);
  SetIndexDefs(indexes);
  SetConstraintDefs(constraints);
  CreateRecordManager();
  if (cursor && fields.GetCount() > 0) InitRecordLayout(*cursor);
  IndexManager->CreateAllIndexes(cursor);
  if (cursor) ApplyChanges(cursor->GetSessionID(), InTransaction(*cursor));
}

// On a normal return the object has usually deleted itself, and the caller must not touch it
// again; it survives only a forced delete with cursors still open. An exception from the base call
// also leaves it alive. A TLockGuard in this scope would unlock the object after it was freed.
void TVDBMemoryTableData::DeleteTable(TVDBCursor* cursor, bool force) {
  TVDBTableData::DeleteTable(cursor, force);
  if (!force || OpenCursors.empty()) delete this;
}

// Removes all records and blocks whichever session wrote them. The cursor may be null, as it is
// when the destructor calls this. CreateTable calls it with the table's lock already held, so that
// lock has to be re-entrant.
void TVDBMemoryTableData::EmptyTable(TVDBCursor* cursor) {
  TLockGuard lock(*this);
  TVDBTableData::EmptyTable(cursor);
  // Every block belongs to the table's records or to buffers of them: all of them go with the records.
  Blobs.Clear();
  if (RecordManager) RecordManager->EmptyTable(-2);
  if (PageManager) PageManager->ApplySessionPages(-2);
}

void TVDBMemoryTableData::OpenTable(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  SetTableName(cursor.TableName);
  TVDBTableData::OpenTable(cursor);
}

void TVDBMemoryTableData::AddIndex(TVDBIndexDef& def, TVDBCursor& cursor) {
  TLockGuard lock(*this);
  TVDBTableData::AddIndex(def, cursor);
  ApplyChanges(cursor.GetSessionID(), InTransaction(cursor));
}

// Without a cursor there is no session to act for, so the changes are applied under -2, the number
// the other calls without a session use, and outside a transaction.
void TVDBMemoryTableData::DeleteIndex(int32_t indexID, TVDBCursor* cursor) {
  TLockGuard lock(*this);
  TVDBTableData::DeleteIndex(indexID, cursor);
  if (cursor)
    ApplyChanges(cursor->GetSessionID(), InTransaction(*cursor));
  else
    ApplyChanges(-2, false);
}

int64_t TVDBMemoryTableData::GetRecordIndexLimit(int32_t) {
  return RecordManager ? MemoryRecords()->GetRecordIndexLimit() : 0;
}

int64_t TVDBMemoryTableData::RecordIDToIndex(const TVDBRecordID& id) {
  return TVDBMemoryRecordManager::RecordIDToIndex(id);
}

TVDBRecordID TVDBMemoryTableData::IndexToRecordID(int64_t n) { return TVDBMemoryRecordManager::IndexToRecordID(n); }

// Makes a BLOB field of a record buffer null and gives up the buffer's hold on the block. Null
// buffers, other field types and fields already null are left as they are, so callers need not
// test first.
void TVDBMemoryTableData::FreeBlobData(uint8_t* buffer, int32_t fieldNo) {
  if (!buffer || !HasBlobFields() || fieldNo < 0 || fieldNo >= FieldManager->FieldDefs.GetCount()) return;
  const TVDBFieldDef& f = FieldManager->FieldDefs.GetDef(fieldNo);
  if (!IsBlobType(f.BaseDataType) || IsFieldNull(buffer, fieldNo)) return;
  TLockGuard lock(*this);
  const uint32_t handle = GetMemoryBlobHandle(buffer + f.BufferOffset);
  // A block that went with the last stored record naming it is unknown by now: the buffer only forgets it.
  if (handle != 0) Blobs.ReleaseFromBuffer(handle);
  // Handle and null bit change together: a second call on the same buffer returns early and can't
  // release the block twice.
  SetMemoryBlobHandle(buffer + f.BufferOffset, 0);
  SetFieldNull(buffer, fieldNo);
}

// Range and type check shared by the BLOB methods. The caller passes its own code, so the error
// still tells which operation failed.
const TVDBFieldDef& TVDBMemoryTableData::BlobField(int32_t fieldNo, int32_t nilCode) const {
  if (!FieldManager || fieldNo < 0 || fieldNo >= FieldManager->FieldDefs.GetCount()) RaiseNil(nilCode);
  const TVDBFieldDef& f = FieldManager->FieldDefs.GetDef(fieldNo);
  if (!IsBlobType(f.BaseDataType)) RaiseNil(nilCode);
  return f;
}

// The field number must already have passed BlobField. The caller creates the new block before
// calling, so a failed creation leaves the old value in the buffer. FreeBlobData sets the null
// bit, which is why it is cleared last.
void TVDBMemoryTableData::ReplaceBlobHandle(uint8_t* buffer, int32_t fieldNo, uint32_t handle) {
  const TVDBFieldDef& f = FieldManager->FieldDefs.GetDef(fieldNo);
  FreeBlobData(buffer, fieldNo);
  SetMemoryBlobHandle(buffer + f.BufferOffset, handle);
  TVDBCursor::SetNullBit(buffer, fieldNo, false);
}

// Drops only values that no stored record names, such as one that was edited but never posted. A
// value with a stored reference stays in the buffer, because its block belongs to the table.
void TVDBMemoryTableData::DiscardBlobCache(uint8_t* buffer) {
  if (!buffer || !HasBlobFields()) return;
  TLockGuard lock(*this);
  const TVDBFieldDefs& fields = FieldManager->FieldDefs;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef& f = fields.GetDef(i);
    if (!IsBlobType(f.BaseDataType) || IsFieldNull(buffer, i)) continue;
    if (Blobs.StoredReferences(GetMemoryBlobHandle(buffer + f.BufferOffset)) <= 0) FreeBlobData(buffer, i);
  }
}

// Hands out a stream over a private copy of the image. Writing to it changes neither the block nor
// the record buffer; CloseBlob files the result as a new block.
std::unique_ptr<TVDBLocalBLOBStream> TVDBMemoryTableData::OpenBlob(TVDBCursor& cursor, bool, uint8_t mode,
                                                                   int32_t fieldNo) {
  TLockGuard lock(*this);
  const TVDBFieldDef& f = BlobField(fieldNo, 10112);
  if (f.BlobBlockSize <= 0)
    throw EVDBException::CreateNative(10420, u"Stream block size = 0 is not allowed");
  TVDBBlobDescriptor descriptor;
  descriptor.BlockSize = uint32_t(f.BlobBlockSize);
  descriptor.CompressionAlgorithm = f.CompressionAlgorithm;
  descriptor.CompressionMode = f.CompressionMode;
  auto image = std::make_unique<TVDBTemporaryStream>(true);
  const uint8_t* buffer = cursor.RecordBuffer;
  // Write mode starts from an empty value even if the field has one; the old block stays until
  // CloseBlob replaces it.
  const bool newValue = mode == bomWrite || !buffer || IsFieldNull(buffer, fieldNo);
  if (!newValue) {
    const uint32_t handle = GetMemoryBlobHandle(buffer + f.BufferOffset);
    const TVDBBlobInfo info = Blobs.WriteImageTo(handle, *image, 10112);
    // The copy may leave the position behind the image, but the BLOB stream has to read from its
    // first byte.
    image->Seek(0, soBeginning);
    descriptor.BlockCount = info.BlockCount;
    descriptor.UncompressedSize = info.UncompressedSize;
  }
  return TVDBLocalBLOBStream::Create(std::move(image), descriptor, newValue, fieldNo, mode, &cursor);
}

// An unmodified stream changes nothing, and a value of size 0 makes the field null instead of
// filing an empty block.
void TVDBMemoryTableData::CloseBlob(TVDBCursor& cursor, int32_t fieldNo, TVDBLocalBLOBStream& stream) {
  if (!stream.Modified()) return;
  TLockGuard lock(*this);
  BlobField(fieldNo, 10118);
  if (!cursor.RecordBuffer) RaiseNil(10118);
  TVDBCompressedBLOBStream& value = stream.ValueStream();
  if (value.Size() == 0) {
    FreeBlobData(cursor.RecordBuffer, fieldNo);
    return;
  }
  // The new block is complete before the old one is released, so an error here keeps the field's
  // previous value.
  const uint32_t handle = Blobs.CreateBlockFromStream(value.BlockCount(), value.Size(), stream.ImageStream(), 10117);
  ReplaceBlobHandle(cursor.RecordBuffer, fieldNo, handle);
}

void TVDBMemoryTableData::GetBlobData(TVDBCursor&, int32_t fieldNo, TVDBMemBlock& image, TVDBBlobInfo& info,
                                      uint8_t* buffer) {
  TLockGuard lock(*this);
  const TVDBFieldDef& f = BlobField(fieldNo, 10511);
  // Cleared before the null test, so a null field yields an empty image and zero sizes, not what
  // the caller's variables held before.
  info = {};
  image = {};
  if (!buffer || IsFieldNull(buffer, fieldNo)) return;
  image = Blobs.CopyImage(GetMemoryBlobHandle(buffer + f.BufferOffset), info, 10511);
}

void TVDBMemoryTableData::SetBlobData(TVDBCursor&, int32_t fieldNo, const uint8_t* image, const TVDBBlobInfo& info,
                                      uint8_t* buffer) {
  TLockGuard lock(*this);
  BlobField(fieldNo, 10506);
  if (!buffer) RaiseNil(10506);
  // Size 0 means null and is tested before the image pointer, so a null image is accepted only
  // together with it.
  if (info.ImageSize == 0) {
    FreeBlobData(buffer, fieldNo);
    return;
  }
  if (!image) RaiseNil(10506);
  ReplaceBlobHandle(buffer, fieldNo, Blobs.CreateBlock(info, image));
}

// Updates the one bit of the record just written, sparing a rebuild of the bitmap. CurrentRecordID
// must already name that record. An update can also clear the bit, when the new values no longer
// match.
void TVDBMemoryTableData::KeepRecordBitmap(TVDBCursor& cursor) {
  if (!cursor.RecordBitmap || !cursor.RecordBitmap->InUse) return;
  if (RecordMatchesCursor(cursor))
    cursor.RecordBitmap->SetRecord(cursor.CurrentRecordID);
  else
    cursor.RecordBitmap->ClearRecord(cursor.CurrentRecordID);
}

// Stores the record first, because its index entries need its ID, then files the entries and
// counts the BLOB references. If an index refuses the record, everything done so far is undone and
// the cursor returns to its old position.
bool TVDBMemoryTableData::InsertRecord(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10010);
  if (!cursor.RecordBuffer) RaiseNil(10018);
  CheckBlobHandles(cursor.RecordBuffer);
  const int32_t session = cursor.GetSessionID();
  const bool inTransaction = InTransaction(cursor);
  TVDBRecordID id;
  if (!RecordManager->InsertRecord(session, cursor.RecordBuffer, id)) return false;
  // Record IDs in this table carry slot 0, as in SetPhysicalRecNo, so that equal records compare
  // equal.
  id.SlotNo = 0;
  const TVDBCursorPosition before = cursor.SavePosition();
  // The index layer is given only the cursor, so the new ID has to be in it before the entries are
  // filed.
  cursor.CurrentRecordID = id;
  try {
    Indexes().InsertIndexEntries(cursor);
  } catch (...) {
    // Entries already filed for this record go with it.
    try {
      // The undo works from the record as stored, and must come before DeleteRecord, after which
      // it can't be read any more.
      std::vector<uint8_t> stored(ScratchSize(cursor), 0);
      if (ReadStored(session, id, stored.data())) {
        TBufferSwap swap(cursor, stored.data(), nullptr);
        Indexes().DeleteIndexEntries(cursor);
      }
    } catch (...) {
    }
    RecordManager->DeleteRecord(session, id);
    CancelChanges(session, inTransaction);
    cursor.RestorePosition(before);
    throw;
  }
  AddStoredReferences(BlobHandles(cursor.RecordBuffer));
  KeepRecordBitmap(cursor);
  cursor.AtBeginning = cursor.AtEnd = false;
  ApplyChanges(session, inTransaction);
  return true;
}

// Reads the stored record, finds a neighbour, removes the index entries, then the record, and only
// then its blocks. The neighbour has to be found while the target still has its place in the
// order.
bool TVDBMemoryTableData::DeleteRecord(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10013);
  const int32_t session = cursor.GetSessionID();
  const bool inTransaction = InTransaction(cursor);
  const TVDBRecordID target = cursor.CurrentRecordID;
  std::vector<uint8_t> stored(ScratchSize(cursor), 0);
  // A record that is not there changes nothing, its BLOB values and index entries included.
  if (!ReadStored(session, target, stored.data())) return false;

  // The record the cursor moves to: the next in its order, else the prior one.
  bool hasNeighbour = false;
  TVDBRecordID neighbour;
  {
    // The search reads other records; the scratch buffer keeps them from overwriting the caller's
    // buffer, which may hold edits.
    std::vector<uint8_t> scratch(ScratchSize(cursor), 0);
    const TVDBCursorPosition saved = cursor.SavePosition();
    TBufferSwap swap(cursor, scratch.data(), cursor.OldRecordBuffer);
    // Declared after the swap and so destroyed before it: the position is restored first, then the
    // buffers, also when the search throws.
    struct TRestore {
      TVDBCursor& C;
      const TVDBCursorPosition& P;
      ~TRestore() { C.RestorePosition(P); }
    } restore{cursor, saved};
    // Both tries start at the target. With records A, B, C, deleting B moves to C, and deleting C
    // finds no next one and moves to B. A result that is the target itself doesn't count.
    for (const uint8_t mode : {grmNext, grmPrior}) {
      cursor.RestorePosition(saved);
      if (TVDBTableData::GetRecord(cursor, mode) == grOK && !(cursor.CurrentRecordID == target)) {
        hasNeighbour = true;
        neighbour = cursor.CurrentRecordID;
        break;
      }
    }
  }
  cursor.CurrentRecordID = target;

  try {
    // Entries are removed by the stored values. The caller's buffer may hold edited keys, under
    // which no entry was filed.
    TBufferSwap swap(cursor, stored.data(), nullptr);
    Indexes().DeleteIndexEntries(cursor);
  } catch (...) {
    CancelChanges(session, inTransaction);
    throw;
  }
  // Taken before the delete, to tell below whether the bitmap was current up to this change.
  const int32_t counter = RecordManager->ChangeCounter;
  const bool deleted = RecordManager->DeleteRecord(session, target);
  if (!deleted) return false; // not reached: the record was read above under the same lock

  // The stored record's blocks go now that no record names them; the caller's buffer lets go of what it
  // held (a value it was editing goes too, one that another record stores stays).
  RemoveStoredReferences(BlobHandles(stored.data()));
  if (cursor.RecordBuffer) FreeAllBlobData(cursor.RecordBuffer);

  if (cursor.RecordBitmap && cursor.RecordBitmap->InUse) {
    cursor.RecordBitmap->ClearRecord(target);
    // With counter and stamp both 7 and the delete raising the counter to 8, the stamp follows to
    // 8, since the cleared bit is the only difference. A stamp of 6 was stale already and stays
    // so.
    if (cursor.RecordBitmap->ChangeStamp == counter && cursor.TemporaryIndexFieldCount == 0)
      cursor.RecordBitmap->ChangeStamp = RecordManager->ChangeCounter;
  }
  if (hasNeighbour) {
    cursor.AtBeginning = cursor.AtEnd = false;
    cursor.CurrentRecordID = neighbour;
  } else {
    cursor.AtBeginning = true;
    cursor.AtEnd = false;
  }
  ApplyChanges(session, inTransaction);
  return true;
}

// The stored image is read first: the index layer needs it to find the old entries, and its blocks
// are released at the end. A record that is no longer there returns false with nothing changed.
bool TVDBMemoryTableData::UpdateRecord(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(10014);
  if (!cursor.RecordBuffer) RaiseNil(10017);
  const int32_t session = cursor.GetSessionID();
  const bool inTransaction = InTransaction(cursor);
  std::vector<uint8_t> stored(ScratchSize(cursor), 0);
  if (!ReadStored(session, cursor.CurrentRecordID, stored.data())) return false;
  CheckBlobHandles(cursor.RecordBuffer);
  try {
    TBufferSwap swap(cursor, cursor.RecordBuffer, stored.data());
    // Two passes enclose the write: the first runs while the manager still holds the old record,
    // the second once it holds the new one. Both see the old and new images through the swapped
    // buffers.
    Indexes().UpdateIndexEntries(cursor, true);
    if (!RecordManager->UpdateRecord(session, cursor.CurrentRecordID, cursor.RecordBuffer)) return false;
    Indexes().UpdateIndexEntries(cursor, false);
  } catch (...) {
    CancelChanges(session, inTransaction);
    throw;
  }
  // The new record's references first: a value that both records name keeps its block.
  AddStoredReferences(BlobHandles(cursor.RecordBuffer));
  RemoveStoredReferences(BlobHandles(stored.data()));
  KeepRecordBitmap(cursor);
  ApplyChanges(session, inTransaction);
  return true;
}

// Record numbers count from 1 and RecNoToSlot from 0, so recNo 1 asks for 0. A number without a
// slot gives -1 and leaves the cursor where it is.
void TVDBMemoryTableData::SetPhysicalRecNo(TVDBCursor& cursor, int64_t recNo) {
  if (!RecordManager) RaiseNil(10074);
  const int32_t s = MemoryRecords()->RecNoToSlot(recNo - 1);
  if (s != -1) cursor.CurrentRecordID = TVDBRecordID{s, 0};
}

int64_t TVDBMemoryTableData::GetPhysicalRecNo(TVDBCursor& cursor) {
  if (!RecordManager) RaiseNil(10033);
  return MemoryRecords()->SlotToRecNo(cursor.CurrentRecordID.PageNo);
}

int64_t TVDBMemoryTableData::GetPhysicalRecordCount(TVDBCursor&) {
  if (!RecordManager) RaiseNil(10009);
  return RecordManager->RecordCount;
}

// The field manager may not exist yet, and the next line dereferences it.
int64_t TVDBMemoryTableData::GetLastAutoinc(TVDBBaseSession* session, int32_t fieldNo) {
  EnsureFieldManager();
  return FieldManager->GetSequenceLastValue(session, fieldNo);
}

// ---- TVDBMemoryDatabaseData ---------------------------------------------------------------------------------

TVDBMemoryDatabaseData::TVDBMemoryDatabaseData() { DatabaseName = u"MEMORY"; }

// The base destructor frees every table data; each empties itself and frees its store on the way.
TVDBMemoryDatabaseData::~TVDBMemoryDatabaseData() = default;

// Every session connecting here gets number 0, set before the base class takes it in.
void TVDBMemoryDatabaseData::ConnectSession(TVDBBaseSession& session) {
  session.SessionID = 0;
  TVDBDatabaseData::ConnectSession(session);
}

// The database owns the new table data; callers get a reference only.
TVDBTableData& TVDBMemoryDatabaseData::CreateTableData(const UnicodeString& tableName) {
  TDatabaseLock lock(*this);
  return AdoptTableData(std::make_unique<TVDBMemoryTableData>(*this, VDB_MEMORY_TABLE_GROW_STEP, tableName));
}

int32_t TVDBMemoryDatabaseData::GetNextObjectID() {
  TDatabaseLock lock(*this);
  return ++FObjectID;
}

// The lock spans search and creation, so two callers can't both create the same table. For an
// existing table the definitions passed in are ignored; a missing one is created only in design
// mode.
TVDBTableData& TVDBMemoryDatabaseData::OpenTableData(TVDBCursor& cursor, TVDBFieldDefs& fields,
                                                     TVDBIndexDefs& indexes, TVDBConstraintDefs& constraints) {
  TDatabaseLock lock(*this);
  if (TVDBTableData* existing = FindTableData(cursor.TableName)) return *existing;
  if (!cursor.DesignMode)
    throw EVDBException::CreateNativeFmt(10028, u"Table not found, table name = %s", {cursor.TableName});
  TVDBTableData& table = CreateTableData(cursor.TableName);
  try {
    table.CreateTable(&cursor, fields, indexes, constraints);
  } catch (...) {
    // The database has already adopted the table at this point. Left in place, the half-made table
    // would be found and returned by the next open of that name.
    delete &table;
    throw;
  }
  return table;
}

} // namespace qzr
