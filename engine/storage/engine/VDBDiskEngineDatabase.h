// The disk database: the shared, in-process state of one database file. All sessions of the process that
// name the same file work on one TVDBDiskDatabaseData, found through DatabaseDataList. It holds the page
// manager with its file, the system directory and the table list, the session slots and the table lock
// manager, and the table data of the tables its sessions have open. It opens the file for its first
// session, closes it when its last session leaves, and creates new database files.
//
// Notes on the design
// -------------------
// States, with the operation that moves between them:
//
//     closed --ConnectSession (first session: OpenDatabase)--> open
//     open   --DisconnectSession (last session: CloseDatabase)--> closed, then freed by that session
//     closed --CreateDatabase--> closed (a new file was written and closed again; the object never opens)
//
// While open:
//   1. The page manager, the directory, the table list, the session slots and the table lock manager all
//      exist; while closed none of them does. A failed open leaves the object closed.
//   2. A single-user connection holds every session slot of the file for as long as one session of this
//      object is connected (AllSlotsLocked); when another process holds a slot, the database is read-only
//      for every session of this object, and nothing of this process writes the file.
//   3. MultiUser is the mode of every connected session; a session asking for the other mode is refused.
//   4. The table data objects go before the page manager they read through.
//   5. A session that leaves in a transaction takes it along: a multi-user one before its slot is given
//      back (the next session in the slot starts clean), the last one before the file closes.
//
// Every operation except FlushBuffers, the repair mode, GetPassword and IsEncrypted runs inside the
// database data's lock; DatabaseDataList's lock, when held too, is always taken first.
//
// Disk table data are built by the table layer, which registers its constructor here
// (SetDiskTableDataFactory); until it does, CreateTableData raises.
#pragma once

#include "engine/storage/crypto/VDBSecurity.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qzr {

class TVDBActiveSessionsFile;
class TVDBDatabaseTableLockManager;
class TVDBDiskPageManager;
class TVDBDiskDatabaseData;
class TVDBSystemDirectory;
class TVDBTableListFile;

// Holds the lock of a database data object or of DatabaseDataList for a scope.
template <typename T>
class TVDBScopedLock {
public:
  explicit TVDBScopedLock(T& object) : FObject(object) { FObject.Lock(); }
  ~TVDBScopedLock() { FObject.Unlock(); }
  TVDBScopedLock(const TVDBScopedLock&) = delete;
  TVDBScopedLock& operator=(const TVDBScopedLock&) = delete;

private:
  T& FObject;
};

// Makes the table data of one table of a disk database (the table layer's constructor).
using TVDBDiskTableDataFactory =
    std::unique_ptr<TVDBTableData> (*)(TVDBDiskDatabaseData& database, const UnicodeString& tableName);
// Registers the factory for every disk database of the process (nullptr removes it) and answers the one
// it replaced.
TVDBDiskTableDataFactory SetDiskTableDataFactory(TVDBDiskTableDataFactory factory);

class TVDBDiskDatabaseData : public TVDBDatabaseData {
public:
  TVDBDiskDatabaseData();
  // Frees the table data, closes the file, leaves DatabaseDataList. Never raises.
  ~TVDBDiskDatabaseData() override;

  // TVDBDatabaseData
  void ConnectSession(TVDBBaseSession& session) override;
  void DisconnectSession(TVDBBaseSession& session) override;
  void GetTableNames(TVDBStringList& names) override; // re-read from the file
  bool TableExists(const UnicodeString& name) override { return ListedTableExists(name); }
  void CreateDatabase() override;
  TVDBTableData& CreateTableData(const UnicodeString& tableName) override;
  int32_t GetNextObjectID() override;
  void Commit(int32_t sessionID, bool flush) override;
  void Rollback(int32_t sessionID) override;
  void FlushBuffers() override;

  // Opens the file for session; answers whether the file needs repair. A failure leaves the object closed.
  bool OpenDatabase(TVDBBaseSession& session, bool exclusive);
  // The system directory, the session slots and the empty table list of a new database, applied.
  static void WriteEmptyDatabase(TVDBDiskPageManager& pm, int32_t sessionSlots);
  void CloseDatabase() noexcept;
  bool IsOpen() const { return FPageManager != nullptr; }

  TVDBPassword& GetPassword() { return Password; }
  bool IsEncrypted() const;

  // The table list, changed by the table layer while it holds the tables-area lock; each change is saved
  // as pages of the engine's own session, which the caller applies. The start pages come in the order of
  // the table list's entries (metadata, most-updated, locks), as TVDBTableListFile takes them.
  void AddTable(int32_t tableID, const AnsiString& name, int32_t metadataStart, int32_t mostUpdatedStart,
                int32_t locksStart);
  void FindTable(const AnsiString& name, int32_t& tableID, int32_t& metadataStart, int32_t& mostUpdatedStart,
                 int32_t& locksStart);
  void DeleteTable(const AnsiString& name);
  void RenameTable(const AnsiString& oldName, const AnsiString& newName);
  // After the caller cancelled a change of the list that it could not apply: the list in memory is read
  // again from the file, which kept it as it was, so that no name answers as the cancelled change left it.
  void TableListChangeCancelled();
  // The list as the file holds it now, in multi-user mode; the caller holds the data lock.
  void RefreshTableList();
  bool LockTablesArea();   // retried; 20210 when another process keeps it
  bool UnlockTablesArea(); // 20211 when the release fails
  void TrimFile();         // cuts the free pages after the last page in use off the file

  bool GetRepairMode();
  void SetRepairMode(bool value);

  TVDBDiskPageManager* DiskPageManager() const { return FPageManager.get(); }
  // Null, as the session slots are, while a file of header blocks only is open read-only: it is read as the
  // empty database a writer lays out, with no table and nothing to lock.
  TVDBSystemDirectory* SystemDirectory() const { return FSystemDirectory.get(); }
  TVDBActiveSessionsFile* ActiveSessions() const { return FActiveSessions.get(); }
  TVDBTableListFile* TableList() const { return FTableList.get(); }
  // Whether the open for a repair could not read the system directory and found the lists it names by
  // their page types (then the directory's entries are what it found, -1 for a list it did not find).
  bool SystemDirectoryRebuilt() const { return FSystemDirectoryRebuilt; }
  // What else the open for a repair found and worked around, a line each: tables the rebuilt table list
  // named, definitions found away from where the list points.
  const std::vector<UnicodeString>& RepairNotes() const { return FRepairNotes; }
  // Whether the header said a change was cut short and the open for a repair found that change to be a change
  // of a table's definition, whose tables it put back: the copy then holds the table whole, not half a change.
  bool CutRestructureUndone() const { return FCutRestructureUndone; }
  TVDBDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  bool AllSlotsLocked() const { return FAllSlotsLocked; }

  // What sessions find the object by: the canonical path of the file (DatabaseName keeps the name as the
  // creating session gave it, for messages).
  UnicodeString FileKey;

  TVDBPassword Password;      // the creating session's; after open, the page manager's (file's algorithm)
  int32_t MaxConnections = 0; // the creating session's; after open, the file's session slots
  int32_t PageSize = 0;       // the creating session's; after open, the file's
  int32_t ExtentSize = 0;     // the creating session's; after open, the file's
  bool PrivateNewFile = false; // the creating session's (TVDBDiskPageManager::SetPrivateNewFile)
  UnicodeString NewFileLike;   // the creating session's (TVDBDiskPageManager::SetNewFileLike)
  bool SteadyRead = false;     // the creating session's (TVDBDiskPageManager::SetSteadyRead)

  // What the table layer last read of each table's metadata file, by the file's start page: opening a table
  // whose metadata pages hold the same bytes reads nothing more of them (TVDBDiskTableData::LoadMetadata).
  // The map is the database's, and sessions on other threads open other tables at the same time: it is read
  // and changed only under its lock. A memo itself is used under its table's lock.
  struct TMetadataMemo;
  std::mutex MetadataMemosLock;
  std::unordered_map<int32_t, std::shared_ptr<TMetadataMemo>> MetadataMemos;

private:
  TVDBDiskPageManager& OpenPageManager(); // 30399 while the file is closed
  void FreeTableData() noexcept;

  std::unique_ptr<TVDBDiskPageManager> FPageManager;                 // while open; also the base's PageManager
  std::unique_ptr<TVDBSystemDirectory> FSystemDirectory;             // while open and laid out
  std::unique_ptr<TVDBActiveSessionsFile> FActiveSessions;           // while open and laid out
  std::unique_ptr<TVDBTableListFile> FTableList;                     // while open (closed and empty: not laid out)
  bool FSystemDirectoryRebuilt = false;
  std::vector<UnicodeString> FRepairNotes;
  bool FCutRestructureUndone = false;
  int32_t FObjectIDInUse = -1; // the highest identifier the definitions hold; -1 until first needed
  std::unique_ptr<TVDBDatabaseTableLockManager> FTableLockManager;   // while open and laid out
  bool FAllSlotsLocked = false; // a single-user connection of this object holds every session slot
};

// The canonical absolute path by which database data objects of one file are told apart: links and "."
// and ".." resolved, letter case kept (distinct names are distinct files here).
UnicodeString DatabaseFileKey(const UnicodeString& fileName);

} // namespace qzr
