// The local session and its part of DatabaseDataList; see VDBLocalSession.h.
#include "engine/storage/engine/VDBLocalSession.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "engine/storage/engine/VDBTempEngine.h"
#include "platform/TextCase.h"

#include <memory>

namespace qzr {

namespace {

using TListLock = TVDBScopedLock<TVDBDatabaseDataList>;

bool IsBuiltInName(const UnicodeString& name) { return name == u"MEMORY" || name == u"TEMP"; }

[[noreturn]] void RaiseNotInTransaction() {
  throw EVDBException::CreateNative(20229, u"Database is not within a transaction. Cannot perform operation");
}

// fileKey: the session's DatabaseFileKey, computed once per search (it asks the file system).
bool Owns(const TVDBLocalSession& session, const UnicodeString& fileKey, TVDBDatabaseData& data) {
  auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(&data);
  if (IsBuiltInName(session.DatabaseName))
    return !disk && AnsiUpperCase(std::u16string_view(data.DatabaseName)) == session.DatabaseName;
  return disk && disk->FileKey == fileKey &&
         AnsiUpperCase(std::u16string_view(disk->SessionName)) == AnsiUpperCase(std::u16string_view(session.SessionName));
}

} // namespace

TVDBLocalSession::TVDBLocalSession() { RegisterDiskTableData(); }

TVDBLocalSession::~TVDBLocalSession() {
  if (!FDatabaseData) return;
  try {
    Disconnect();
  } catch (...) {
  }
  if (FDatabaseData) LeaveAfterFailure();
}

// ---- The shared database data ------------------------------------------------------------------------

bool TVDBLocalSession::IsOwnDatabaseData(TVDBDatabaseData& data) const { return Owns(*this, OwnFileKey(), data); }

UnicodeString TVDBLocalSession::OwnFileKey() const {
  return IsBuiltInName(DatabaseName) ? UnicodeString() : DatabaseFileKey(DatabaseFileName);
}

TVDBDatabaseData* TVDBLocalSession::FindDatabaseData() const { return FindDatabaseData(OwnFileKey()); }

TVDBDatabaseData* TVDBLocalSession::FindDatabaseData(const UnicodeString& fileKey) const {
  TVDBDatabaseDataList& list = DatabaseDataList();
  TListLock lock(list);
  for (int32_t i = 0; i < list.Count(); ++i)
    if (Owns(*this, fileKey, *list.Items(i))) return list.Items(i);
  return nullptr;
}

TVDBDiskDatabaseData* TVDBLocalSession::CreateDatabaseData() const {
  return CreateDatabaseData(DatabaseFileKey(DatabaseFileName));
}

TVDBDiskDatabaseData* TVDBLocalSession::CreateDatabaseData(const UnicodeString& fileKey) const {
  auto data = std::make_unique<TVDBDiskDatabaseData>();
  data->DatabaseName = DatabaseFileName;
  data->FileKey = fileKey;
  data->ReadOnly = ReadOnly;
  data->MaxConnections = MaxConnections;
  data->Password = Password;
  data->PageSize = PageSize;
  data->ExtentSize = ExtentSize;
  data->PrivateNewFile = PrivateNewFile;
  data->NewFileLike = NewFileLike;
  data->SteadyRead = SteadyRead;
  data->SessionName = SessionName;
  DatabaseDataList().Add(data.get());
  return data.release();
}

TVDBDatabaseData* TVDBLocalSession::GetDatabaseData() const {
  TListLock lock(DatabaseDataList());
  // One look at the file system serves the search and the new entry.
  const UnicodeString key = OwnFileKey();
  if (TVDBDatabaseData* data = FindDatabaseData(key)) return data;
  if (DatabaseName == u"TEMP") return &TemporaryDatabaseData();
  return CreateDatabaseData(IsBuiltInName(DatabaseName) ? DatabaseFileKey(DatabaseFileName) : key);
}

// ---- Connecting -------------------------------------------------------------------------------------------

void TVDBLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value)
    Connect();
  else
    Disconnect();
}

void TVDBLocalSession::Connect() {
  TListLock lock(DatabaseDataList());
  FDatabaseData = GetDatabaseData();
  try {
    FDatabaseData->ConnectSession(*this);
    ReadOnly = FDatabaseData->ReadOnly;
    if (auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(FDatabaseData)) {
      // Only a session that joins a file opened by another one gets here with an unchecked password.
      if (disk->IsEncrypted() && !disk->Password.Password.empty() && Password.Password != disk->Password.Password)
        throw EVDBException::CreateNative(20298, u"Database password is invalid.");
      Password = disk->Password;
      PageSize = disk->PageSize;
      ExtentSize = disk->ExtentSize;
      MaxConnections = disk->MaxConnections;
    }
  } catch (...) {
    // Nobody has to remember to disconnect a session whose connect failed: it leaves at once, and a file
    // that it opened is closed again.
    LeaveAfterFailure();
    throw;
  }
}

void TVDBLocalSession::Disconnect() {
  TListLock lock(DatabaseDataList());
  TVDBDatabaseData* data = FDatabaseData;
  const bool disk = dynamic_cast<TVDBDiskDatabaseData*>(data) != nullptr;
  try {
    data->DisconnectSession(*this);
  } catch (...) {
    // A session that could not give back its slot stays connected, so that the disconnect can be tried
    // again; one that left the list all the same is gone.
    if (!data->HasSession(*this)) {
      FDatabaseData = nullptr;
      if (disk) data->FreeIfUnused();
    }
    throw;
  }
  FDatabaseData = nullptr;
  if (disk) data->FreeIfUnused();
}

void TVDBLocalSession::LeaveAfterFailure() noexcept {
  TListLock lock(DatabaseDataList());
  TVDBDatabaseData* data = FDatabaseData;
  try {
    data->DisconnectSession(*this);
  } catch (...) {
    // What could not be released goes with the file handle when the object is freed.
  }
  FDatabaseData = nullptr;
  // The base's removal cannot fail; it makes sure that no freed session stays listed.
  data->TVDBDatabaseData::DisconnectSession(*this);
  if (dynamic_cast<TVDBDiskDatabaseData*>(data)) data->FreeIfUnused();
}

void TVDBLocalSession::CreateDatabase() {
  TListLock lock(DatabaseDataList());
  if (FindDatabaseData())
    throw EVDBException::CreateNative(20092, u"Cannot create database. Database is already open");
  // A database data object of its own, never connected and freed at once; the session's own connection,
  // if it has one, is left alone.
  TVDBDatabaseData* data = CreateDatabaseData();
  try {
    data->CreateDatabase();
  } catch (...) {
    data->FreeIfUnused();
    throw;
  }
  data->FreeIfUnused();
}

// ---- Operations on the connected database -------------------------------------------------------------

bool TVDBLocalSession::GetRepairMode() {
  auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(FDatabaseData);
  return disk && disk->GetRepairMode();
}

void TVDBLocalSession::SetRepairMode(bool value) {
  if (auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(FDatabaseData)) disk->SetRepairMode(value);
}

void TVDBLocalSession::GetTableNames(TVDBStringList& names) {
  if (!FDatabaseData) {
    names.clear();
    return;
  }
  FDatabaseData->GetTableNames(names);
}

bool TVDBLocalSession::TableExists(const UnicodeString& tableName) {
  return FDatabaseData && FDatabaseData->TableExists(tableName);
}

void TVDBLocalSession::Commit(bool flush) {
  if (!InTransaction) RaiseNotInTransaction();
  // Without a connection no page can be waiting.
  if (FDatabaseData) FDatabaseData->Commit(SessionID, flush);
  InTransaction = false;
}

void TVDBLocalSession::Rollback() {
  if (!InTransaction) RaiseNotInTransaction();
  if (FDatabaseData) FDatabaseData->Rollback(SessionID);
  InTransaction = false;
}

void TVDBLocalSession::FlushBuffers() {
  if (FDatabaseData) FDatabaseData->FlushBuffers();
}

void ShrinkDatabaseFile(TVDBBaseSession& session) {
  auto* local = dynamic_cast<TVDBLocalSession*>(&session);
  if (auto* disk = local ? dynamic_cast<TVDBDiskDatabaseData*>(local->DatabaseData()) : nullptr) disk->TrimFile();
}

} // namespace qzr
