// The local session: the engine session that the access layer's database component creates for one
// connection. It finds or creates the shared database data of its database in DatabaseDataList, connects
// to it, and reads back what the database really is (read-only or not, cipher, page size, slots, needs
// repair). Cursors reach the database through it.
//
// Which shared object a session takes:
//   - DatabaseName exactly "MEMORY" or "TEMP": the built-in database of that name (upper-cased);
//   - any other name: the disk database of the same file (its canonical path) and the same session name
//     (ignoring letter case; single-user sessions have an empty one).
//
// Invariants:
//   1. Connected exactly while DatabaseData is set; a connect that fails leaves the session disconnected
//      and frees a shared object that no session uses.
//   2. DatabaseDataList's lock is held for the whole of a connect, a disconnect and a database creation,
//      so that two sessions never create two objects for one file and no object is freed while another
//      session joins it.
#pragma once

#include "engine/storage/crypto/VDBSecurity.h"
#include "engine/storage/data/VDBBaseSession.h"

#include <cstdint>

namespace qzr {

class TVDBDatabaseData;
class TVDBDiskDatabaseData;

class TVDBLocalSession : public TVDBBaseSession {
public:
  // Links the disk tables in: every program that connects a session can open tables.
  TVDBLocalSession();
  // Disconnects a session that is still connected (errors swallowed).
  ~TVDBLocalSession() override;

  bool GetConnected() override { return FDatabaseData != nullptr; }
  void SetConnected(bool value) override;
  bool GetRepairMode() override;
  void SetRepairMode(bool value) override;
  void CreateDatabase() override;
  void Reserved6() override {}
  void Reserved7(const UnicodeString&) override {}
  // A session that is not connected answers no tables and attaches itself to nothing.
  void GetTableNames(TVDBStringList& names) override;
  bool TableExists(const UnicodeString& tableName) override;
  void StartTransaction() override { InTransaction = true; }
  void Commit(bool flush) override;
  void Rollback() override;
  void FlushBuffers() override;

  TVDBPassword& GetPassword() { return Password; }
  bool IsOwnDatabaseData(TVDBDatabaseData& data) const;
  TVDBDatabaseData* FindDatabaseData() const;
  TVDBDiskDatabaseData* CreateDatabaseData() const; // appended to DatabaseDataList
  TVDBDatabaseData* GetDatabaseData() const;
  TVDBDatabaseData* DatabaseData() const { return FDatabaseData; }
  TVDBDatabaseData* ConnectedDatabaseData() const override { return FDatabaseData; }

  TVDBPassword Password;
  int32_t PageSize = 4096; // for a new database; after connect, the file's
  int32_t ExtentSize = 8;  // for a new database; after connect, the file's
  // The file is new, under a name of the creator's own, and renamed into place once flushed (a build):
  // nothing of it is journaled (TVDBDiskPageManager::SetPrivateNewFile).
  bool PrivateNewFile = false;
  // A file whose owner, group and permissions a database this session creates takes from its first moment
  // (TVDBDiskPageManager::SetNewFileLike); empty for the system's defaults.
  UnicodeString NewFileLike;
  // Opened read-only and single-user, the file is read as one commit left it until the session's database
  // closes: no other process applies a change meanwhile (TVDBDiskPageManager::SetSteadyRead). For a reader
  // that walks many pages and closes, not for one that stays open.
  bool SteadyRead = false;

private:
  void Connect();
  void Disconnect();
  void LeaveAfterFailure() noexcept;
  // The same with the session's file key, which asks the file system, computed by the caller.
  UnicodeString OwnFileKey() const;
  TVDBDatabaseData* FindDatabaseData(const UnicodeString& fileKey) const;
  TVDBDiskDatabaseData* CreateDatabaseData(const UnicodeString& fileKey) const;

  TVDBDatabaseData* FDatabaseData = nullptr; // the shared database while connected; not owned
};

// Cuts the free pages after the last page in use off the session's disk database; nothing for others.
void ShrinkDatabaseFile(TVDBBaseSession& session);

} // namespace qzr
