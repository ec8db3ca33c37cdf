// The disk table data's record operations for cursors: the multi-user refresh, navigation and record
// numbers, insert, update and delete with BLOBs and index keys. See VDBDiskEngineTable.h.
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/engine/VDBBaseSession.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineTablePages.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"

#include <type_traits>
#include <utility>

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

void TVDBDiskTableData::Rollback(int32_t sessionID) {
  TLockGuard lock(*this);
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
    FBlobManager->StoreRecordBlobs(session, cursor.RecordBuffer);
    TVDBRecordID id;
    if (!RecordManager->InsertRecord(session, cursor.RecordBuffer, id)) {
      DiscardChanges(cursor);
      return false;
    }
    cursor.CurrentRecordID = id;
    KeepBitmap(cursor);
    Indexes().InsertIndexEntries(cursor);
    cursor.AtBeginning = cursor.AtEnd = false;
    SaveTableHeader(session);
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
    FBlobManager->StoreRecordBlobs(session, cursor.RecordBuffer);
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
