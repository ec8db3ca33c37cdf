// The disk table data's record operations for cursors: the multi-user refresh, navigation and record
// numbers, insert, update and delete with BLOBs and index keys. See VDBDiskEngineTable.h.
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineTablePages.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "platform/ByteIO.h"

#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace qzr {

namespace {

[[noreturn]] void RaiseNil(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }
bool InTransaction(const TVDBCursor& cursor) { return cursor.Session && cursor.Session->InTransaction; }

} // namespace

// ---- Multi-user refresh -------------------------------------------------------------------------------------

void TVDBDiskTableData::RefreshStaleIndexes(TVDBCursor& cursor, bool apply) {
  bool rebuilt = false;
  Indexes().RefreshTemporaryIndexes(cursor, rebuilt);
  if (rebuilt && apply && TemporaryPageManager) TemporaryPageManager->ApplySessionPages(cursor.GetSessionID());
}

template <typename F>
auto TVDBDiskTableData::Refreshed(TVDBCursor& cursor, int32_t lockedCode, bool refreshIndexes, F&& f) {
  if (!MultiUser()) return f();
  TLockGuard lock(*this);
  const int32_t session = cursor.GetSessionID();
  using TResult = decltype(f());
  if (!LockTable(session, 1, 2250, 40, true)) {
    if constexpr (std::is_same_v<TResult, uint8_t>) {
      if (lockedCode == 0) return TResult(grError);
    }
    throw EVDBException::CreateNative(lockedCode, u"Table is locked");
  }
  struct TRelease {
    TVDBDiskTableData& Table;
    int32_t Session;
    bool Began = false;
    ~TRelease() {
      TVDBDiskTablePagesCacheManager& cache = Table.Disk().DiskPageManager()->TablePagesCache();
      if (Began) cache.EndTable(Session, reinterpret_cast<TVDBTableKey>(&Table));
      try {
        Table.UnlockTable(Session, 1, false);
      } catch (...) {
        // The operation's own outcome is what the caller needs.
      }
    }
  } release{*this, session};
  LoadTableHeader(session);
  Disk().DiskPageManager()->TablePagesCache().BeginTable(session, reinterpret_cast<TVDBTableKey>(this));
  release.Began = true;
  if (refreshIndexes) RefreshStaleIndexes(cursor, true);
  return f();
}

uint8_t TVDBDiskTableData::GetRecord(TVDBCursor& cursor, uint8_t mode) {
  return Refreshed(cursor, 0, true, [&] { return TVDBTableData::GetRecord(cursor, mode); });
}

bool TVDBDiskTableData::Locate(TVDBCursor& cursor, TVDBExpression* expression) {
  return Refreshed(cursor, 20214, true, [&] { return TVDBTableData::Locate(cursor, expression); });
}

bool TVDBDiskTableData::FindKey(TVDBCursor& cursor, uint8_t scanKind) {
  return Refreshed(cursor, 20215, true, [&] { return TVDBTableData::FindKey(cursor, scanKind); });
}

bool TVDBDiskTableData::HasKey(TVDBCursor& cursor) {
  return Refreshed(cursor, 20215, true, [&] { return TVDBTableData::HasKey(cursor); });
}

void TVDBDiskTableData::SetRecNo(TVDBCursor& cursor, int64_t recNo) {
  Refreshed(cursor, 20216, true, [&] { TVDBTableData::SetRecNo(cursor, recNo); });
}

int64_t TVDBDiskTableData::GetRecNo(TVDBCursor& cursor) {
  return Refreshed(cursor, 20217, true, [&] { return TVDBTableData::GetRecNo(cursor); });
}

void TVDBDiskTableData::SetPhysicalRecNo(TVDBCursor& cursor, int64_t recNo) {
  Refreshed(cursor, 20219, false, [&] {
    TLockGuard lock(*this);
    cursor.CurrentRecordID = DiskRecords().GetRecordIDByPosition(cursor.GetSessionID(), recNo);
  });
}

int64_t TVDBDiskTableData::GetPhysicalRecNo(TVDBCursor& cursor) {
  return Refreshed(cursor, 20220, false, [&] {
    TLockGuard lock(*this);
    return DiskRecords().GetRecordPosition(cursor.GetSessionID(), cursor.CurrentRecordID);
  });
}

int64_t TVDBDiskTableData::GetPhysicalRecordCount(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (MultiUser()) {
    const int32_t session = cursor.GetSessionID();
    if (!LockTable(session, 1, 2250, 40, true)) throw EVDBException::CreateNative(20218, u"Table is locked");
    try {
      LoadTableHeader(session);
    } catch (...) {
      UnlockTable(session, 1, false);
      throw;
    }
    UnlockTable(session, 1, false);
  }
  return DiskRecords().RecordCount;
}

int64_t TVDBDiskTableData::GetLastAutoinc(TVDBBaseSession* session, int32_t fieldNo) {
  TLockGuard lock(*this);
  if (!FieldManager) RaiseNil(20176);
  return FieldManager->GetSequenceLastValue(session, fieldNo);
}

void TVDBDiskTableData::ApplyChanges(int32_t sessionID, bool inTransaction) {
  if (!inTransaction && FHeaderHeldFor == sessionID) SaveTableHeader(sessionID);
  TVDBTableData::ApplyChanges(sessionID, inTransaction);
}

void TVDBDiskTableData::BeforeCommit(int32_t sessionID) {
  TLockGuard lock(*this);
  if (FHeaderHeldFor == sessionID && FMostUpdatedFile && RecordManager) SaveTableHeader(sessionID);
}

void TVDBDiskTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
  if (!inTransaction && FHeaderHeldFor == sessionID) FHeaderHeldFor = VDB_NO_SESSION;
  TVDBTableData::CancelChanges(sessionID, inTransaction);
}

void TVDBDiskTableData::Rollback(int32_t sessionID) {
  TLockGuard lock(*this);
  if (FHeaderHeldFor == sessionID) FHeaderHeldFor = VDB_NO_SESSION;
  if (FMostUpdatedFile) LoadTableHeader(sessionID);
  if (TemporaryPageManager) TemporaryPageManager->CancelSessionPages(sessionID);
  TVDBTableData::Rollback(sessionID);
  if (TemporaryPageManager) TemporaryPageManager->ApplySessionPages(sessionID);
}

// ---- Record numbers -----------------------------------------------------------------------------------------

int64_t TVDBDiskTableData::GetRecordIndexLimit(int32_t session) {
  TVDBDiskRecordManager& records = DiskRecords();
  int32_t last = -1;
  if (!records.RecordPageIndex().GetLastPage(session, last) || last < 0) return 1;
  return (int64_t(last) + 1) * records.GetRecordsPerPage();
}

int64_t TVDBDiskTableData::RecordIDToIndex(const TVDBRecordID& id) { return DiskRecords().RecordIDToIndex(id); }

TVDBRecordID TVDBDiskTableData::IndexToRecordID(int64_t n) { return DiskRecords().IndexToRecordID(n); }

// ---- BLOB cache of record buffers ---------------------------------------------------------------------------

void TVDBDiskTableData::FreeRecordBuffer(uint8_t* buffer) {
  TLockGuard lock(*this);
  FreeAllBlobData(buffer);
}

void TVDBDiskTableData::FreeBlobData(uint8_t* buffer, int32_t fieldNo) {
  TLockGuard lock(*this);
  if (FBlobManager && buffer) FBlobManager->ReleaseFieldBlob(buffer, fieldNo, false);
}

void TVDBDiskTableData::DiscardBlobCache(uint8_t* buffer) {
  TLockGuard lock(*this);
  if (!FBlobManager || !buffer || !FieldManager || !FieldManager->CheckBlobBlockSizes()) return;
  for (int32_t i = 0; i < FieldManager->FieldDefs.GetCount(); ++i)
    if (IsBlobType(FieldManager->FieldDefs.GetDef(i).BaseDataType)) FBlobManager->ReleaseFieldBlob(buffer, i, true);
}

bool TVDBDiskTableData::SameRecordBytes(const uint8_t* a, const uint8_t* b, size_t length) const {
  return FBlobManager ? FBlobManager->SameRecordBytes(a, b, length) : TVDBTableData::SameRecordBytes(a, b, length);
}

void TVDBDiskTableData::ForgetLoadedBlob(uint8_t* place, const TVDBFieldDef& field) const {
  // The place is the stored reference, then the handle of the buffer's cache item.
  if (field.DataSize >= VDB_BLOB_HANDLE_OFFSET + 4) std::memset(place + VDB_BLOB_HANDLE_OFFSET, 0, 4);
}

bool TVDBDiskTableData::StoredBlobHasValue(const uint8_t* place, const TVDBFieldDef& field) const {
  // An image is written only for a value of at least one byte, and a record's reference names its stored
  // image unless the buffer holds a value written since (a modified cache item), which only reading tells.
  if (!FBlobManager || !place || field.DataSize < VDB_BLOB_HANDLE_OFFSET + 4) return false;
  const std::span<const uint8_t> b(place, size_t(field.DataSize));
  if (const uint32_t handle = GetU32(b, VDB_BLOB_HANDLE_OFFSET)) {
    TLockGuard lock(const_cast<TVDBDiskTableData&>(*this));
    if (FBlobManager->HoldsWrittenValue(handle)) return false;
  }
  return TVDBBlobReference{GetI32(b, 0), GetU16(b, 4)}.HasImage();
}

// ---- BLOB values of cursors --------------------------------------------------------------------------------

TVDBDiskBlobManager& TVDBDiskTableData::Blobs(int32_t nilCode) const {
  if (!FBlobManager) RaiseNil(nilCode);
  return *FBlobManager;
}

std::unique_ptr<TVDBLocalBLOBStream> TVDBDiskTableData::OpenBlob(TVDBCursor& cursor, bool /*truncate*/, uint8_t mode,
                                                                 int32_t fieldNo) {
  TLockGuard lock(*this);
  TVDBDiskBlobManager& blobs = Blobs(20161);
  if (!FieldManager) RaiseNil(20176);
  const TVDBFieldDef& f = FieldManager->FieldDefs.GetDef(fieldNo);
  if (f.BlobBlockSize == 0) throw EVDBException::CreateNative(20149, u"Stream block size = 0 is not allowed");
  TVDBBlobDescriptor descriptor;
  descriptor.BlockSize = uint32_t(f.BlobBlockSize);
  descriptor.CompressionAlgorithm = f.CompressionAlgorithm;
  descriptor.CompressionMode = f.CompressionMode;
  uint8_t* buffer = cursor.RecordBuffer;
  const bool newValue = mode == bomWrite || !buffer || (buffer[size_t(fieldNo / 8)] & (1 << (fieldNo % 8))) != 0;
  if (!newValue) {
    // A reader takes the cursor's spare when it has one of this table's kind: its image stream is empty and
    // keeps its room. A failed read drops the spare with the error.
    std::unique_ptr<TVDBLocalBLOBStream> spare;
    if (mode == bomRead && cursor.SpareBlobReader) {
      spare = std::move(cursor.SpareBlobReader);
      if (static_cast<TVDBTemporaryStream&>(spare->ImageStream()).KeepInMemory() != InMemory) spare.reset();
    }
    std::unique_ptr<TVDBTemporaryStream> fresh = spare ? nullptr : std::make_unique<TVDBTemporaryStream>(InMemory);
    TStream& image = spare ? spare->ImageStream() : *fresh;
    try {
      // A reader's stream keeps the image for as long as it reads: the buffer needs no loaded copy of its own.
      blobs.ReadFieldBlobToStream(cursor.GetSessionID(), buffer, image, descriptor, fieldNo, mode != bomRead);
      image.Seek(0, soBeginning);
      if (descriptor.UncompressedSize < 0) throw EVDBException::CreateNative(20248, u"Invalid blob field size");
      std::unique_ptr<TVDBLocalBLOBStream> stream;
      if (spare) {
        spare->Reopen(descriptor, fieldNo);
        stream = std::move(spare);
      } else {
        stream = TVDBLocalBLOBStream::Create(std::move(fresh), descriptor, false, fieldNo, mode, &cursor);
      }
      // The stored size must be the size of the value the image holds (the blocks' sizes added up, or the
      // plain bytes): a reader would otherwise get another length than the row says, and a copy would carry
      // the impossible size over.
      const bool compressed = descriptor.CompressionAlgorithm != cmpNone;
      if (stream->ValueStream().GetSize() != descriptor.UncompressedSize ||
          (!compressed && stream->ImageStream().GetSize() != descriptor.UncompressedSize))
        throw EVDBException::CreateNative(20248, u"Invalid blob field size");
      return stream;
    } catch (...) {
      blobs.ReleaseFieldBlob(buffer, fieldNo, true);
      throw;
    }
  }
  return TVDBLocalBLOBStream::Create(std::make_unique<TVDBTemporaryStream>(InMemory), descriptor, true, fieldNo, mode,
                                     &cursor);
}

void TVDBDiskTableData::CloseBlob(TVDBCursor& cursor, int32_t fieldNo, TVDBLocalBLOBStream& stream) {
  TLockGuard lock(*this);
  if (!stream.Modified()) return;
  if (!cursor.RecordBuffer) RaiseNil(20161);
  Blobs(20161).CloseFieldBlob(cursor.RecordBuffer, fieldNo, true, stream.ValueStream(), stream.ImageStream());
}

void TVDBDiskTableData::GetBlobData(TVDBCursor& cursor, int32_t fieldNo, TVDBMemBlock& image, TVDBBlobInfo& info,
                                    uint8_t* buffer) {
  TLockGuard lock(*this);
  TVDBDiskBlobManager& blobs = Blobs(20291);
  info = {};
  image = {};
  if (!buffer) return;
  const uint8_t* data = blobs.GetFieldBlobImage(cursor.GetSessionID(), buffer, fieldNo, info);
  if (info.ImageSize <= 0 || !data) return;
  TVDBMemBlock copy(info.ImageSize);
  std::memcpy(copy.Data(), data, size_t(info.ImageSize));
  image = std::move(copy);
}

void TVDBDiskTableData::SetBlobData(TVDBCursor&, int32_t fieldNo, const uint8_t* image, const TVDBBlobInfo& info,
                                    uint8_t* buffer) {
  TLockGuard lock(*this);
  TVDBDiskBlobManager& blobs = Blobs(20161);
  if (!buffer || (info.ImageSize > 0 && !image)) RaiseNil(20161);
  blobs.SetFieldBlobImage(buffer, fieldNo, image, info);
}

void TVDBDiskTableData::FreeBlobBuffer(int32_t fieldNo, uint8_t* buffer, TVDBMemBlock& image) {
  TLockGuard lock(*this);
  image.Free();
  if (FBlobManager && buffer) FBlobManager->ReleaseFieldBlob(buffer, fieldNo, false);
}

bool TVDBDiskTableData::HasAutoincFields() const {
  if (!FieldManager) return false;
  for (int32_t i = 0; i < FieldManager->FieldDefs.GetCount(); ++i)
    if (IsAutoincType(FieldManager->FieldDefs.GetDef(i).AdvancedDataType)) return true;
  return false;
}

// ---- The database lock of a batch ---------------------------------------------------------------------------

// Only where no other process shares the file: a batch that held the lock while it waited for a table lock
// of another process, which waits for the database lock to write its own changes, would stall both.
bool TVDBDiskTableData::HoldStoreLock() {
  if (MultiUser()) return false;
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  return pages && pages->LockDatabase();
}

void TVDBDiskTableData::ReleaseStoreLock() noexcept {
  try {
    if (TVDBDiskPageManager* pages = Disk().DiskPageManager()) pages->UnlockDatabase();
  } catch (...) {
    // Closing the file lets the lock go in any case.
  }
}

// ---- Record changes -----------------------------------------------------------------------------------------

void TVDBDiskTableData::KeepBitmap(TVDBCursor& cursor) {
  if (!cursor.RecordBitmap || !cursor.RecordBitmap->InUse) return;
  if (RecordMatchesCursor(cursor))
    cursor.RecordBitmap->SetRecord(cursor.CurrentRecordID);
  else
    cursor.RecordBitmap->ClearRecord(cursor.CurrentRecordID);
}

// A change that did not happen leaves nothing behind for the session's next apply. Inside a batch or a
// transaction the pages belong to the batch or transaction too, and its own end undoes them.
void TVDBDiskTableData::DiscardChanges(TVDBCursor& cursor) {
  if (cursor.BatchPending) cursor.BatchBroken = true;
  if (cursor.BatchPending || InTransaction(cursor)) return;
  const int32_t session = cursor.GetSessionID();
  try {
    CancelChanges(session, false);
    if (FMostUpdatedFile && RecordManager) LoadTableHeader(session);
  } catch (...) {
    // The failure that brought us here is the one the caller gets.
  }
}

bool TVDBDiskTableData::InsertRecord(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(20135);
  if (!cursor.RecordBuffer) RaiseNil(20136);
  const int32_t session = cursor.GetSessionID();
  try {
    if (MultiUser()) RefreshStaleIndexes(cursor, false);
    FBlobManager->StoreRecordBlobs(session, cursor.RecordBuffer, nullptr);
    TVDBRecordID id;
    if (!RecordManager->InsertRecord(session, cursor.RecordBuffer, id)) {
      DiscardChanges(cursor);
      return false;
    }
    cursor.CurrentRecordID = id;
    KeepBitmap(cursor);
    Indexes().InsertIndexEntries(cursor);
    cursor.AtBeginning = cursor.AtEnd = false;
    // Inside a batch or a transaction the header is written once, before their pages are applied. Not where
    // another process may read it meanwhile, nor where autoinc counters change before an insert is known
    // to go in.
    if ((cursor.BatchPending || InTransaction(cursor)) && !MultiUser() && !HasAutoincFields()) {
      FHeaderHeldFor = session;
      FSeenChangeCounter = RecordManager->ChangeCounter;
    } else {
      SaveTableHeader(session);
    }
    if (!cursor.BatchPending) ApplyChanges(session, InTransaction(cursor));
    return true;
  } catch (...) {
    DiscardChanges(cursor);
    throw;
  }
}

bool TVDBDiskTableData::UpdateRecord(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(20138);
  if (!cursor.RecordBuffer) RaiseNil(20139);
  const int32_t session = cursor.GetSessionID();
  try {
    if (MultiUser()) {
      LoadTableHeader(session);
      RefreshStaleIndexes(cursor, false);
    }
    Indexes().UpdateIndexEntries(cursor, true);
    // The images the new values replace are those the stored record names, not those of the buffer,
    // which may have been copied from another record.
    std::vector<uint8_t> stored;
    if (FBlobManager->HasModifiedItems() || FBlobManager->HasNulledImages(cursor.RecordBuffer)) {
      stored.assign(size_t(GetRecordBufferSize()), 0);
      if (!ReadRecord(session, cursor.CurrentRecordID, stored.data())) stored.clear();
    }
    FBlobManager->StoreRecordBlobs(session, cursor.RecordBuffer, stored.empty() ? nullptr : stored.data());
    if (!RecordManager->UpdateRecord(session, cursor.CurrentRecordID, cursor.RecordBuffer)) {
      // No record took the new values, so no index gets their keys.
      DiscardChanges(cursor);
      return false;
    }
    Indexes().UpdateIndexEntries(cursor, false);
    KeepBitmap(cursor);
    SaveTableHeader(session);
    if (!cursor.BatchPending) ApplyChanges(session, InTransaction(cursor));
    return true;
  } catch (...) {
    DiscardChanges(cursor);
    throw;
  }
}

bool TVDBDiskTableData::DeleteRecord(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  if (!RecordManager) RaiseNil(20137);
  const int32_t session = cursor.GetSessionID();
  try {
    if (MultiUser()) {
      LoadTableHeader(session);
      RefreshStaleIndexes(cursor, false);
    }
    // The record that becomes current: the next one, else the prior one.
    const TVDBCursorPosition position = cursor.SavePosition();
    uint8_t* buffer = cursor.RecordBuffer;
    uint8_t* spare = cursor.AllocRecordBuffer();
    bool found = false;
    TVDBRecordID neighbour;
    try {
      cursor.RecordBuffer = spare;
      if (TVDBTableData::GetRecord(cursor, grmNext) == grOK) {
        found = true;
        neighbour = cursor.CurrentRecordID;
      } else {
        cursor.RestorePosition(position);
        if (TVDBTableData::GetRecord(cursor, grmPrior) == grOK) {
          found = true;
          neighbour = cursor.CurrentRecordID;
        }
      }
    } catch (...) {
      cursor.RecordBuffer = buffer;
      cursor.RestorePosition(position);
      cursor.FreeRecordBuffer(spare);
      throw;
    }
    cursor.RecordBuffer = buffer;
    cursor.RestorePosition(position);
    cursor.FreeRecordBuffer(spare);

    if (cursor.RecordBuffer) {
      FreeAllBlobData(cursor.RecordBuffer);
      FBlobManager->DeleteRecordBlobs(session, cursor.RecordBuffer);
    }
    Indexes().DeleteIndexEntries(cursor);
    const int32_t counter = RecordManager->ChangeCounter;
    if (!RecordManager->DeleteRecord(session, cursor.CurrentRecordID)) {
      DiscardChanges(cursor);
      return false;
    }
    SaveTableHeader(session);
    if (!cursor.BatchPending) ApplyChanges(session, InTransaction(cursor));
    if (cursor.RecordBitmap && cursor.RecordBitmap->InUse) {
      cursor.RecordBitmap->ClearRecord(cursor.CurrentRecordID);
      if (cursor.RecordBitmap->ChangeStamp == counter && cursor.TemporaryIndexFieldCount == 0)
        cursor.RecordBitmap->ChangeStamp = RecordManager->ChangeCounter;
    }
    if (!found) {
      cursor.AtBeginning = true;
      cursor.AtEnd = false;
    } else {
      cursor.AtBeginning = cursor.AtEnd = false;
      cursor.CurrentRecordID = neighbour;
    }
    return true;
  } catch (...) {
    DiscardChanges(cursor);
    throw;
  }
}

} // namespace qzr
