// The disk database; the states and invariants are stated once, in VDBDiskEngineDatabase.h.
#include "engine/storage/engine/VDBDiskEngineDatabase.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBDiskEngineTableListRebuild.h"
#include "engine/storage/file/VDBDiskEngineDirectory.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEngineLocks.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSessions.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Strings.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace qzr {

namespace {

const char16_t SPointerIsNil[] = u"Pointer is nil";

[[noreturn]] void RaiseNative(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }

std::atomic<TVDBDiskTableDataFactory> gTableDataFactory{nullptr};

using TDataLock = TVDBScopedLock<TVDBDatabaseData>;

// Frees an owned object with its reference cleared first, so that nothing reached from its destructor
// finds it half gone.
template <typename T>
void FreeAndNil(std::unique_ptr<T>& p) noexcept {
  std::unique_ptr<T> gone = std::move(p);
  gone.reset();
}

} // namespace

TVDBDiskTableDataFactory SetDiskTableDataFactory(TVDBDiskTableDataFactory factory) {
  return gTableDataFactory.exchange(factory);
}

UnicodeString DatabaseFileKey(const UnicodeString& fileName) {
  if (fileName.empty()) return fileName;
  // A file that does not exist yet (a database about to be created) keys like the file it will be: its
  // folder resolved, its own name as given.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(PathToNative(fileName)), ec);
  if (!ec) p = std::filesystem::weakly_canonical(p, ec);
  if (ec) return ExpandFileName(fileName);
  return Utf8ToUtf16(p.string());
}

namespace {

// Whether the file's name still leads to the file this database has open. A build or a repair may put a new
// file in its place between the open and the taking of the slots (the fence that keeps writers off keeps
// them off only from then on): a writer of the old file would lose every change to the name.
bool StillNamed(TVDBDiskPageManager& pm) {
  struct stat open {}, named {};
  if (::fstat(pm.DatabaseFile().Handle(), &open) != 0) return true;
  if (::stat(PathToNative(pm.DatabaseFile().FileName()).c_str(), &named) != 0) return errno != ENOENT;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

[[noreturn]] void RaiseReplaced(const UnicodeString& name) {
  throw EVDBException::CreateNativeFmt(20230, u"The database file '%s' was replaced while it was being opened. Open it again.",
                                       {name});
}

} // namespace

// ---- Life cycle -----------------------------------------------------------------------------------------

TVDBDiskDatabaseData::TVDBDiskDatabaseData() = default;

TVDBDiskDatabaseData::~TVDBDiskDatabaseData() {
  FreeTableData();
  CloseDatabase();
}

void TVDBDiskDatabaseData::FreeTableData() noexcept {
  // Each table data object unlinks itself, so the first of the list is always the next one to free.
  while (TableDataCount() > 0) delete &TableDataAt(0);
}

void TVDBDiskDatabaseData::WriteEmptyDatabase(TVDBDiskPageManager& pm, int32_t sessionSlots) {
  TVDBSystemDirectory directory(pm);
  directory.CreateDirectory();
  TVDBActiveSessionsFile sessions(pm);
  directory.SetEntry(vdbokActiveSessions, sessions.CreateFile(sessionSlots));
  TVDBTableListFile tables(pm);
  directory.SetEntry(vdbokTableList, tables.CreateFile());
  directory.Save();
  pm.ApplySessionPages(VDB_INTERNAL_SESSION);
}

bool TVDBDiskDatabaseData::OpenDatabase(TVDBBaseSession& session, bool exclusive) {
  TDataLock lock(*this);
  bool needsRepair = false;
  try {
    FPageManager = std::make_unique<TVDBDiskPageManager>();
    FPageManager->SetPrivateNewFile(PrivateNewFile);
    FPageManager->SetSteadyRead(SteadyRead);
    PageManager = FPageManager.get();
    MultiUser = session.MultiUser;
    bool readOnly = ReadOnly;
    FPageManager->OpenDatabaseFile(DatabaseName, Password, MultiUser, exclusive, needsRepair, readOnly);
    ReadOnly = readOnly;
    Password = FPageManager->GetPassword();
    PageSize = FPageManager->PageSize();
    ExtentSize = FPageManager->GetDatabaseHeader().ExtentSize;
    // A file of header blocks only (as a bare create leaves it) is a database not yet laid out, not a
    // damaged one: a writer lays out the empty database the first time it opens it, and a reader, which
    // may write nothing, reads it as that empty database.
    const TVDBDatabaseHeader& header = FPageManager->GetDatabaseHeader();
    if (header.TotalPages == 0 && header.HighestPage == -1 && FPageManager->PagesInStoreNow() == 0) {
      if (readOnly) {
        FTableList = std::make_unique<TVDBTableListFile>(*FPageManager);
        return needsRepair;
      }
      WriteEmptyDatabase(*FPageManager, session.MaxConnections > 0 ? session.MaxConnections : 500); // as the database component's default
    }

    const bool repairing = IsOpenedForRepair(DatabaseName) && !MultiUser;
    FRepairNotes.clear();
    FCutRestructureUndone = false;
    if (repairing) {
      // A space-map page and a page of data in each other's places are each read from the other's, before
      // anything asks the map or the page.
      std::vector<UnicodeString> swapped = ReadSwappedMapPagesInPlace(*FPageManager);
      if (!swapped.empty()) {
        FRepairNotes.insert(FRepairNotes.end(), swapped.begin(), swapped.end());
        ReadOnly = true;
      }
    }
    FSystemDirectory = std::make_unique<TVDBSystemDirectory>(*FPageManager);
    try {
      FSystemDirectory->Load();
    } catch (const EVDBException& e) {
      // The directory holds no rows: a repair finds the two lists it names by their page types, and reads
      // the file read only. Any other open refuses the file, naming the page.
      if (!repairing)
        throw EVDBException::CreateNativeFmt(e.NativeError(), u"The system directory (page %d) cannot be read: %s",
                                             {VDB_SYSTEM_DIRECTORY_PAGE, e.Text()});
      FSystemDirectory = std::make_unique<TVDBSystemDirectory>(*FPageManager);
      FSystemDirectory->SetEntry(vdbokActiveSessions, FindInternalFileByType(*FPageManager, ptActiveSessionList));
      FSystemDirectory->SetEntry(vdbokTableList, FindInternalFileByType(*FPageManager, ptTableList));
      FSystemDirectoryRebuilt = true;
      ReadOnly = true;
      FPageManager->SetReadOnly();
    }
    const int32_t sessionsPage = FSystemDirectory->GetEntry(vdbokActiveSessions);
    FActiveSessions = std::make_unique<TVDBActiveSessionsFile>(*FPageManager);
    try {
      FActiveSessions->Open(sessionsPage);
      MaxConnections = FActiveSessions->SlotCount();
    } catch (const EVDBException& e) {
      // The slots hold no rows: a repair reads the file without them, read only, and its copy gets a new
      // list of slots. Any other open refuses the file, naming the page.
      if (!repairing)
        throw EVDBException::CreateNativeFmt(e.NativeError(), u"The list of active sessions (page %d) cannot be read: %s",
                                             {sessionsPage, e.Text()});
      FActiveSessions.reset();
      MaxConnections = session.MaxConnections > 0 ? session.MaxConnections : 500;
      ReadOnly = true;
      FPageManager->SetReadOnly();
    }
    const int32_t tablesPage = FSystemDirectory->GetEntry(vdbokTableList);
    FTableList = std::make_unique<TVDBTableListFile>(*FPageManager);
    try {
      FTableList->Open(tablesPage);
      FTableList->Load();
    } catch (const EVDBException& e) {
      // The list holds no rows: a repair finds the tables again from their own pages, and reads the file
      // read only. Any other open refuses the file, naming the page.
      if (!repairing)
        throw EVDBException::CreateNativeFmt(e.NativeError(), u"The table list (page %d) cannot be read: %s",
                                             {tablesPage, e.Text()});
      TVDBRebuiltTableList rebuilt = RebuildTableListFromPages(*FPageManager, tablesPage, e.NativeError(), e.Text());
      FTableList->SetRebuilt(std::move(rebuilt.Entries));
      FRepairNotes.insert(FRepairNotes.end(), rebuilt.Notes.begin(), rebuilt.Notes.end());
      ReadOnly = true;
      FPageManager->SetReadOnly();
    }
    if (repairing) {
      // A table's definitions moved elsewhere in the file are found again by their type and owner; the list
      // in the file stays as it is, and the repaired copy gets one that points at them.
      std::vector<TVDBTableListItem> entries = FTableList->Entries();
      std::vector<UnicodeString> moved = RelocateMovedMetadata(*FPageManager, entries);
      // A change of a table's definition cut short leaves the table's rows under the name it gave them.
      const bool cutShort = FPageManager->GetDatabaseHeader().State == VDB_STATE_APPLYING;
      const std::vector<UnicodeString> restored = RestoreCutRestructures(entries, cutShort);
      FCutRestructureUndone = cutShort && !restored.empty();
      moved.insert(moved.end(), restored.begin(), restored.end());
      if (!moved.empty()) {
        FTableList->SetEntries(std::move(entries));
        FRepairNotes.insert(FRepairNotes.end(), moved.begin(), moved.end());
        ReadOnly = true;
        FPageManager->SetReadOnly();
      }
    }
    FTableLockManager = std::make_unique<TVDBDatabaseTableLockManager>(MaxConnections, *FPageManager);
  } catch (...) {
    CloseDatabase();
    throw;
  }
  return needsRepair;
}

void TVDBDiskDatabaseData::CloseDatabase() noexcept {
  TDataLock lock(*this);
  FObjectIDInUse = -1;
  FSystemDirectoryRebuilt = false;
  FreeAndNil(FSystemDirectory);
  FreeAndNil(FTableList);
  FreeAndNil(FActiveSessions);
  FreeAndNil(FTableLockManager);
  FAllSlotsLocked = false; // closing the handle releases every byte lock of this object
  if (FPageManager) FPageManager->CloseDatabaseFile();
  PageManager = nullptr;
  FreeAndNil(FPageManager);
}

// ---- Sessions -------------------------------------------------------------------------------------------

void TVDBDiskDatabaseData::ConnectSession(TVDBBaseSession& session) {
  TDataLock lock(*this);
  if (!IsOpen()) {
    session.NeedsRepair = OpenDatabase(session, session.Exclusive);
    session.MultiUser = MultiUser;
  }
  if (session.MultiUser != MultiUser)
    RaiseNative(20235, u"Cannot open database in multi-user and signle-user mode at the same time");
  int32_t sessionID = 0;
  if (!FActiveSessions) {
    // Not laid out, open read-only: there are no slots to hold, and no writer to keep out.
  } else if (MultiUser) {
    sessionID = FActiveSessions->ConnectSession();
    if (!ReadOnly && !StillNamed(*FPageManager)) {
      FActiveSessions->DisconnectSession(sessionID);
      RaiseReplaced(DatabaseName);
    }
  } else if (!FAllSlotsLocked) {
    FAllSlotsLocked = FActiveSessions->LockAllSlots();
    if (FAllSlotsLocked && !ReadOnly && !StillNamed(*FPageManager)) {
      FActiveSessions->UnlockAllSlots();
      FAllSlotsLocked = false;
      RaiseReplaced(DatabaseName);
    }
    // Holding every slot, this connection is the file's only writer: its page manager may keep the maps'
    // changes of a transaction until the commit.
    FPageManager->SetSoleWriter(FAllSlotsLocked);
    if (!FAllSlotsLocked) {
      // Another process holds a slot. This process must then leave the file as it is, also where the
      // page manager would write on its own (object identifiers).
      ReadOnly = true;
      FPageManager->SetReadOnly();
    }
  }
  TVDBDatabaseData::ConnectSession(session);
  session.SessionID = sessionID;
}

void TVDBDiskDatabaseData::DisconnectSession(TVDBBaseSession& session) {
  TDataLock lock(*this);
  const bool member = HasSession(session);
  if (member && IsOpen() && FActiveSessions) {
    // A multi-user session's transaction lives in its slot's pages and locks: left behind, it would be
    // committed or rolled back by whichever session takes the slot next.
    if (MultiUser && session.InTransaction && SessionCount() > 1) session.Rollback();
    if (MultiUser)
      FActiveSessions->DisconnectSession(session.SessionID);
    else if (FAllSlotsLocked && SessionCount() == 1) {
      FActiveSessions->UnlockAllSlots();
      FAllSlotsLocked = false;
      FPageManager->SetSoleWriter(false);
    }
  }
  TVDBDatabaseData::DisconnectSession(session);
  if (SessionCount() != 0) return;
  try {
    if (member && session.InTransaction && IsOpen()) session.Rollback();
  } catch (...) {
    FreeTableData();
    CloseDatabase();
    throw;
  }
  FreeTableData();
  CloseDatabase();
}

// ---- Tables ---------------------------------------------------------------------------------------------

void TVDBDiskDatabaseData::GetTableNames(TVDBStringList& names) {
  TDataLock lock(*this);
  if (!FTableList || !FTableList->IsOpen()) { // closed, or not laid out: no table
    names.clear();
    return;
  }
  FTableList->GetTableNames(names);
}

TVDBTableData& TVDBDiskDatabaseData::CreateTableData(const UnicodeString& tableName) {
  TDataLock lock(*this);
  TVDBDiskTableDataFactory factory = gTableDataFactory.load();
  if (!factory) throw Exception(u"Disk tables are not available: no table layer is linked in");
  return AdoptTableData(factory(*this, tableName));
}

void TVDBDiskDatabaseData::AddTable(int32_t tableID, const AnsiString& name, int32_t metadataStart,
                                   int32_t mostUpdatedStart, int32_t locksStart) {
  TDataLock lock(*this);
  if (!FTableList) RaiseNative(20129, SPointerIsNil);
  RefreshTableList();
  FTableList->AddTable(tableID, name, metadataStart, mostUpdatedStart, locksStart);
  FTableList->Save();
}

void TVDBDiskDatabaseData::FindTable(const AnsiString& name, int32_t& tableID, int32_t& metadataStart,
                                    int32_t& mostUpdatedStart, int32_t& locksStart) {
  TDataLock lock(*this);
  if (!FTableList) RaiseNative(20129, SPointerIsNil);
  RefreshTableList();
  FTableList->FindTable(name, tableID, metadataStart, mostUpdatedStart, locksStart);
}

void TVDBDiskDatabaseData::DeleteTable(const AnsiString& name) {
  TDataLock lock(*this);
  if (!FTableList) RaiseNative(20130, SPointerIsNil);
  RefreshTableList();
  FTableList->DeleteTable(name);
  FTableList->Save();
}

void TVDBDiskDatabaseData::RenameTable(const AnsiString& oldName, const AnsiString& newName) {
  TDataLock lock(*this);
  if (!FTableList) RaiseNative(20131, SPointerIsNil);
  RefreshTableList();
  FTableList->RenameTable(oldName, newName);
  FTableList->Save();
}

void TVDBDiskDatabaseData::RefreshTableList() {
  // Another process that shares the file renames, drops and creates tables while this one keeps the list:
  // each use of the list takes it as the file holds it now. A single user has no other writer beside it.
  if (MultiUser && FTableList->IsOpen()) FTableList->Refresh();
}

void TVDBDiskDatabaseData::TableListChangeCancelled() {
  TDataLock lock(*this);
  if (!FTableList || !FTableList->IsOpen()) return;
  try {
    FTableList->Load();
  } catch (...) {
    // The failure of the change is the one to report; the next read of the list tries again.
  }
}

TVDBDiskPageManager& TVDBDiskDatabaseData::OpenPageManager() {
  if (!FPageManager) RaiseNative(30399, u"Error - database file is not opened.");
  return *FPageManager;
}

bool TVDBDiskDatabaseData::LockTablesArea() {
  TDataLock lock(*this);
  TVDBDiskPageManager& pm = OpenPageManager();
  if (!RetryLock([&pm] { return pm.LockTablesArea(); })) RaiseNative(20210, u"Database tables are locked");
  return true;
}

bool TVDBDiskDatabaseData::UnlockTablesArea() {
  TDataLock lock(*this);
  if (!OpenPageManager().UnlockTablesArea()) RaiseNative(20211, u"Cannot unlock database tables");
  return true;
}

// ---- Database-wide operations -----------------------------------------------------------------------

void TVDBDiskDatabaseData::CreateDatabase() {
  TDataLock lock(*this);
  // Refused before the file is created, which replaces a file of that name.
  if (MaxConnections < 1) RaiseNative(20237, u"Invalid database format");
  TVDBDiskPageManager pm;
  pm.SetPrivateNewFile(PrivateNewFile);
  pm.SetNewFileLike(NewFileLike);
  pm.CreateDatabaseFile(DatabaseName, Password, PageSize, ExtentSize);
  try {
    WriteEmptyDatabase(pm, MaxConnections);
  } catch (...) {
    // The file is new and no database: a file that cannot be opened is worse than none.
    pm.CloseDatabaseFile();
    DeleteFileW(DatabaseName);
    throw;
  }
  pm.CloseDatabaseFile();
}

int32_t TVDBDiskDatabaseData::GetNextObjectID() {
  TDataLock lock(*this);
  TVDBDiskPageManager& pages = OpenPageManager();
  // The identifiers the definitions hold are read once an open: from then on the counter in the file is
  // above them, whatever it held before.
  // A read that fails is tried again at the next identifier; this one is the counter's alone.
  if (FObjectIDInUse < 0) {
    try {
      FObjectIDInUse = FTableList ? HighestObjectIDInUse(pages, FTableList->Entries()).ID : 0;
    } catch (const std::exception&) {
      return pages.GetNextObjectID(0);
    }
  }
  return pages.GetNextObjectID(FObjectIDInUse);
}

void TVDBDiskDatabaseData::Commit(int32_t sessionID, bool flush) {
  TDataLock lock(*this);
  const bool tableLocks = MultiUser && FTableLockManager;
  if (tableLocks && !FTableLockManager->LockModifiedTables(sessionID))
    RaiseNative(20233, u"Cannot commit changes. Locks of modified tables failed");
  TVDBDatabaseData::Commit(sessionID, flush);
  if (flush) FlushBuffers();
  if (tableLocks) FTableLockManager->ReleaseTransactionLocks(sessionID);
}

void TVDBDiskDatabaseData::Rollback(int32_t sessionID) {
  TDataLock lock(*this);
  if (MultiUser && FTableLockManager) FTableLockManager->ReleaseTransactionLocks(sessionID);
  TVDBDatabaseData::Rollback(sessionID);
}

void TVDBDiskDatabaseData::FlushBuffers() {
  if (FPageManager && FPageManager->IsOpen()) FPageManager->DatabaseFile().FlushFileBuffers();
}

void TVDBDiskDatabaseData::TrimFile() {
  // Trimming moves the file's end under the page manager's feet: no other thread of the process may be
  // reading pages meanwhile. A read-only database is never written, not even to give back free pages.
  TDataLock lock(*this);
  if (FPageManager && !ReadOnly) FPageManager->TrimFreeTail();
}

bool TVDBDiskDatabaseData::IsEncrypted() const { return FPageManager && FPageManager->IsEncrypted(); }

bool TVDBDiskDatabaseData::GetRepairMode() {
  TVDBDatabaseFreeSpaceManager* space = FPageManager ? FPageManager->FreeSpaceManager() : nullptr;
  return space && space->RepairMode;
}

void TVDBDiskDatabaseData::SetRepairMode(bool value) {
  if (TVDBDatabaseFreeSpaceManager* space = FPageManager ? FPageManager->FreeSpaceManager() : nullptr)
    space->RepairMode = value;
}

} // namespace qzr
