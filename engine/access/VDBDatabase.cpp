// The database component and its open road; see VDBDatabase.h.
#include "engine/access/VDBDatabase.h"

#include "engine/access/VDBDlgWait.h"
#include "engine/access/VDBPasswordDialog.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineCheck.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineTableListRebuild.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEngineDirectory.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBCopyInUse.h"
#include "engine/storage/file/VDBWriterFence.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/UIServices.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qzr {

namespace {

const TClassInfo& DatabaseClassInfo() {
  using D = TVDBDatabase;
  static const TClassInfo info =
      TClassBuilder<D>("TVDBDatabase", &TComponent::StaticClassInfo())
          .Boolean("Connected", &D::Connected, &D::SetConnected, {.Default = 0})
          .String("CurrentVersion", &D::CurrentVersion, &D::SetCurrentVersion,
                  {.Stored = [](const D&) { return false; }})
          .String("DatabaseFileName", &D::DatabaseFileName, &D::SetDatabaseFileName)
          .String("DatabaseName", &D::DatabaseName, &D::SetDatabaseName)
          .Boolean("Exclusive", &D::Exclusive)
          .String("Password", &D::Password)
          .Boolean("ReadOnly", &D::ReadOnly, {.Default = 0})
          .Boolean("HandleShared", &D::HandleShared, {.Default = 0})
          .Boolean("KeepConnection", &D::KeepConnection, &D::SetKeepConnection, {.Default = 1})
          .Integer("MaxConnections", &D::MaxConnections)
          .Boolean("MultiUser", &D::MultiUser)
          .String("SessionName", &D::SessionName, &D::SetSessionName)
          .Boolean("SilentMode", &D::SilentMode, {.Default = 0})
          .Boolean("DisableTempFiles", &D::DisableTempFiles, {.Default = 0})
          .Build();
  return info;
}

} // namespace

const TClassInfo& TVDBDatabase::StaticClassInfo() { return DatabaseClassInfo(); }
const TClassInfo& TVDBDatabase::GetClassInfo() const { return StaticClassInfo(); }

TVDBDatabase::TVDBDatabase(TComponent* AOwner) : TComponent(AOwner) {
  auto* session = dynamic_cast<TVDBSession*>(AOwner);
  FSession = session ? session : &GetDefaultSession();
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(*this);
  if (AOwner && AOwner->IsDesigning()) SetDesignFlag();
}

TVDBDatabase::~TVDBDatabase() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // Close drops the engine session on every way out; what failed has nobody left to tell.
  }
  FreeEngineSession();
  FDataSets.clear();
  if (Sessions() && FSession) FSession->RemoveDatabase(*this);
}

// ---- Properties -------------------------------------------------------------------------------------------

void TVDBDatabase::SetConnected(bool Value) {
  if (IsLoading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == Connected()) return;
  if (Value)
    Open();
  else
    Close();
}

void TVDBDatabase::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected)
    Open();
  else
    BindSession(false);
}

void TVDBDatabase::SetDatabaseName(const UnicodeString& Value) {
  if (IsLoading()) {
    FDatabaseName = Value;
    return;
  }
  if (Value == FDatabaseName) return;
  CheckCanChange();
  CheckDuplicateName(Value);
  FDatabaseName = Value;
}

void TVDBDatabase::SetDatabaseFileName(const UnicodeString& Value) {
  if (IsLoading()) {
    FDatabaseFileName = Value;
    return;
  }
  if (Value == FDatabaseFileName) return;
  SetConnected(false);
  FDatabaseFileName = Value;
}

void TVDBDatabase::SetSessionName(const UnicodeString& Value) {
  if (IsLoading()) {
    FSessionName = Value;
    return;
  }
  CheckCanChange();
  if (Value == FSessionName) return;
  FSessionName = Value;
  if (!IsDestroying()) BindSession(false);
}

void TVDBDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  if (!Value && FUseCount == 0) Close();
}

UnicodeString TVDBDatabase::CurrentVersion() const { return Format(u"%.2f ", {7.1}); }

bool TVDBDatabase::FileExists() const { return qzr::FileExists(FDatabaseFileName); }

void TVDBDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent && AComponent == FSession) SessionGone(*FSession);
}

void TVDBDatabase::SessionGone(TVDBSession& Gone) {
  if (&Gone != FSession) return;
  try {
    Close();
  } catch (...) {
  }
  FreeEngineSession();
  if (Gone.IsDefault() || !DefaultSession()) {
    // Nothing is left to move to: the database stays unbound until it is freed.
    Gone.RemoveDatabase(*this);
    FSession = nullptr;
    return;
  }
  FSessionName.clear();
  try {
    BindSession(false);
  } catch (...) {
    // The name was taken in the default session; BindSession has cleared it and the move is done.
  }
}

// ---- Checks -----------------------------------------------------------------------------------------------

void TVDBDatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty() && !FAutomatic) DatabaseError(SDatabaseNameMissing, this);
}

void TVDBDatabase::CheckInactive() const {
  if (Connected()) DatabaseError(SDatabaseOpen, this);
}

void TVDBDatabase::CheckActive() const {
  if (!Connected()) DatabaseError(SDatabaseClosed, this);
}

void TVDBDatabase::CheckCanChange() {
  if (!Connected()) return;
  if (IsDesigning())
    Close();
  else
    DatabaseError(SDatabaseOpen, this);
}

void TVDBDatabase::CheckDuplicateName(const UnicodeString& Name) {
  if (Name.empty() || !FSession) return;
  std::lock_guard guard(SessionLock());
  TVDBDatabase* other = FSession->FindDatabase(Name);
  if (!other || other == this || (other->HandleShared && HandleShared)) return;
  if (other->FAutomatic && other->FUseCount == 0)
    delete other;
  else
    DatabaseErrorFmt(SDuplicateDatabaseName, {Name}, this);
}

void TVDBDatabase::BindSession(bool Activate) {
  TVDBSessionList* list = Sessions();
  if (!list) throw EVDBException::CreateNative(20007, SEngineNotInitialized);
  TVDBSession* found = Activate ? &list->GetSessionByName(FSessionName) : list->FindSession(FSessionName);
  if (found && found != FSession) {
    std::lock_guard guard(SessionLock());
    if (FSession) FSession->RemoveDatabase(*this);
    FSession = found;
    found->AddDatabase(*this);
    try {
      CheckDuplicateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (Activate && FSession) FSession->SetActive(true);
}

// ---- Datasets ----------------------------------------------------------------------------------------------

void TVDBDatabase::AttachDataSet(IVDBDataSetLink& DataSet) { FDataSets.Add(&DataSet); }

void TVDBDatabase::DetachDataSet(IVDBDataSetLink& DataSet) { FDataSets.Remove(&DataSet); }

void TVDBDatabase::CloseDataSets() {
  // A dataset that fails to detach itself while closing is detached here, so that the loops end.
  auto closeOne = [this](IVDBDataSetLink* ds) {
    ds->CloseDataSet();
    DetachDataSet(*ds);
  };
  for (;;) {
    const std::vector<IVDBDataSetLink*>& open = FDataSets.Ordered();
    auto query = std::find_if(open.begin(), open.end(), [](IVDBDataSetLink* ds) { return ds->IsQueryDataSet(); });
    if (query == open.end()) break;
    closeOne(*query);
  }
  while (!FDataSets.empty()) closeOne(FDataSets.back());
}

// ---- The open road ----------------------------------------------------------------------------------------

void TVDBDatabase::CreateEngineSession() {
  auto s = std::make_unique<TVDBLocalSession>();
  s->DatabaseName = FDatabaseName;
  s->DatabaseFileName = FDatabaseFileName;
  s->Password.Password = UnicodeToAnsi(Password);
  s->Password.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(CipherByte);
  s->PageSize = PageSize;
  s->ExtentSize = ExtentSize;
  s->MaxConnections = MaxConnections;
  s->NewFileLike = NewFileLike;
  s->ReadOnly = ReadOnly;
  s->Exclusive = Exclusive;
  s->MultiUser = MultiUser;
  s->SteadyRead = SteadyRead;
  if (MultiUser) s->SessionName = FSessionName;
  FBorrowed = false;
  FEngineSession = s.release();
}

void TVDBDatabase::FreeEngineSession() noexcept {
  if (!FEngineSession || FBorrowed) return;
  std::unique_ptr<TVDBLocalSession> s(FEngineSession);
  FEngineSession = nullptr;
  try {
    s->SetConnected(false);
  } catch (...) {
    // The session's own destructor makes sure nothing stays connected.
  }
}

bool TVDBDatabase::ShareEngineSession() {
  TVDBBaseSession* shared = FSession->FindSharedEngineSession(FDatabaseName);
  auto* local = dynamic_cast<TVDBLocalSession*>(shared);
  if (!local) return false;
  FEngineSession = local;
  FBorrowed = true;
  return true;
}

void TVDBDatabase::Open() {
  if (FEngineSession) return;
  try {
    CheckDatabaseName();
    BindSession(true);
    if (HandleShared && ShareEngineSession()) return;
    TVDBScopedLock<TVDBSession> lock(*FSession); // TVDBSession::Lock, which activates it
    if (!FAutomatic && !qzr::FileExists(FDatabaseFileName))
      DatabaseErrorFmt(SDatabaseFileMissing, {FDatabaseFileName}, this);
    OpenConnection();
    if (!IsDesigning()) ReadOnly = FEngineSession->ReadOnly;
    // A journal the open could not account for is the user's to know of before anything writes there.
    if (!SilentMode) {
      const UnicodeString note = LeftAloneJournalNote();
      if (!note.empty()) UIServices().MessageDlg(note, u"", mtWarning, mbOKOnly);
    }
    CipherByte = static_cast<uint8_t>(FEngineSession->Password.CryptoAlgorithm);
    PageSize = FEngineSession->PageSize;
    ExtentSize = FEngineSession->ExtentSize;
    MaxConnections = FEngineSession->MaxConnections;
    FSession->DatabaseNotify(0, *this);
  } catch (const Exception& e) {
    if (!IsDesigning()) throw;
    UIServices().MessageDlg(e.Message(), u"", mtError, mbOKOnly);
  }
}

void TVDBDatabase::OpenConnection() {
  // What a repair that died left beside the file goes before the file is opened, where the file is the
  // user's to change: a copy that a live repair still has is never touched (see IsDeadCopy).
  if (!FDatabaseFileName.empty() && MayWriteFile(FDatabaseFileName)) {
    try {
      RemoveDeadRepairCopy(FDatabaseFileName);
    } catch (...) {
      // A leftover that cannot be removed now does no harm to the open.
    }
  }
  for (;;) {
    try {
      CreateEngineSession();
      if (!FEngineSession) DatabaseError(SDatabaseOpenError, this);
      try {
        FEngineSession->SetConnected(true);
        if (FEngineSession->NeedsRepair && !SilentMode && !DesignFlag() && NeedsRepairAsked())
          RepairAndReconnect();
        KeepHalfAppliedFileUnwritten();
      } catch (...) {
        FreeEngineSession();
        throw;
      }
      return;
    } catch (const EVDBException& e) {
      if (e.NativeError() != VDB_ERR_INCORRECT_PASSWORD || !RequestPassword()) throw;
    }
  }
}

TVDBDiskPageManager* TVDBDatabase::DiskPages() const {
  TVDBDatabaseData* data = FEngineSession ? FEngineSession->DatabaseData() : nullptr;
  return data ? dynamic_cast<TVDBDiskPageManager*>(data->PageManager) : nullptr;
}

// A change cut short that no journal undid is damage only a repair mends, and a writer's commit would mark
// the file consistent around it: a writer with nobody to ask is refused, naming the repair, and one that
// was offered the repair and did not have it reads the file as it stands, as the viewer does.
void TVDBDatabase::KeepHalfAppliedFileUnwritten() {
  TVDBDiskPageManager* pages = DiskPages();
  if (FEngineSession->ReadOnly || !pages || !pages->HalfApplied()) return;
  if (SilentMode || DesignFlag()) pages->RaiseHalfApplied();
  FreeEngineSession();
  ReadOnly = true;
  CreateEngineSession();
  FEngineSession->SetConnected(true);
}

UnicodeString TVDBDatabase::JournalNote(bool leftAloneOnly) const {
  TVDBDiskPageManager* pages = DiskPages();
  return pages && (pages->JournalLeftAlone() || !leftAloneOnly) ? pages->JournalNote() : UnicodeString();
}

UnicodeString TVDBDatabase::LeftAloneJournalNote() const { return JournalNote(true); }

bool TVDBDatabase::NeedsRepairAsked() {
  // Only a file an older engine wrote is converted without asking; a damaged version field is a repair,
  // which the user may decline.
  double version = VDB_MIN_FORMAT_VERSION;
  if (TVDBDiskPageManager* pages = DiskPages())
    version = pages->GetDatabaseHeader().Version;
  return IsOldFormatVersion(version) ? ConfirmConversion() : ConfirmRepair();
}

bool TVDBDatabase::RequestPassword() {
  if (OnPassword) {
    bool Continue = false;
    OnPassword(*this, Continue);
    return Continue;
  }
  if (SilentMode) return false;
  return ShowPasswordDialog(Password, u"");
}

bool TVDBDatabase::ConfirmRepair() {
  if (FRepairing) return false;
  if (OnNeedRepair) {
    bool DoRepair = false;
    OnNeedRepair(*this, DoRepair);
    return DoRepair;
  }
  return UIServices().MessageDlg(SNeedRepairPrompt, u"", mtConfirmation, mbYesNo) == mrYes;
}

bool TVDBDatabase::ConfirmConversion() {
  if (FRepairing) return false;
  UIServices().MessageDlg(SConversionNotice, u"", mtInformation, mbOKOnly);
  return true;
}

void TVDBDatabase::Close() {
  if (!FEngineSession) return;
  if (FSession) FSession->DatabaseNotify(1, *this);
  struct TDrop {
    TVDBDatabase& D;
    ~TDrop() {
      if (D.FBorrowed) {
        D.FBorrowed = false;
        D.FEngineSession = nullptr;
      } else {
        // Databases that borrowed this engine session lose it with it.
        if (D.FSession)
          for (int i = D.FSession->DatabaseCount(); i-- > 0;) {
            if (i >= D.FSession->DatabaseCount()) continue;
            TVDBDatabase& other = D.FSession->Databases(i);
            if (&other != &D && other.FBorrowed && other.FEngineSession == D.FEngineSession) {
              try {
                other.Close();
              } catch (...) {
              }
            }
          }
        D.FreeEngineSession();
      }
      D.FUseCount = 0;
    }
  } drop{*this};
  CloseDataSets();
}

// ---- Engine calls -----------------------------------------------------------------------------------------

bool TVDBDatabase::TableExists(const UnicodeString& Name) {
  if (!Connected()) Open();
  return FEngineSession->TableExists(Name);
}

void TVDBDatabase::GetTableNames(TVDBStringList& List) {
  try {
    const bool connectedHere = !Connected();
    if (connectedHere) Open();
    TVDBStringList names;
    FEngineSession->GetTableNames(names);
    List = std::move(names);
    if (connectedHere) Close();
  } catch (...) {
    // Asked as a question: no answer leaves the list as it was.
  }
}

void TVDBDatabase::CreateDatabase() {
  CheckDatabaseName();
  BindSession(true);
  CheckInactive();
  TVDBScopedLock<TVDBSession> lock(*FSession); // TVDBSession::Lock, which activates it
  CreateEngineSession();
  if (!FEngineSession) DatabaseError(SCannotCreateDatabase, this);
  std::unique_ptr<TVDBLocalSession> creator(FEngineSession);
  FEngineSession = nullptr; // never connected: the component stays disconnected
  creator->CreateDatabase();
}

void TVDBDatabase::DeleteDatabase() {
  CheckDatabaseName();
  BindSession(true);
  CheckInactive();
  DeleteFileW(FDatabaseFileName);
}

void TVDBDatabase::StartTransaction() {
  CheckActive();
  if (InTransaction()) DatabaseError(SInTransaction, this);
  FEngineSession->StartTransaction();
}

void TVDBDatabase::Commit(bool Flush) {
  CheckActive();
  FEngineSession->Commit(Flush);
}

void TVDBDatabase::Rollback() {
  CheckActive();
  FEngineSession->Rollback();
}

bool TVDBDatabase::InTransaction() const { return FEngineSession && FEngineSession->InTransaction; }

} // namespace qzr

// ---- Repair and conversion ------------------------------------------------------------------------------------

namespace qzr {

namespace {

constexpr char16_t SCannotConvert[] = u"Cannot convert database to the new format. %s";
constexpr char16_t SNotEnoughSpace[] =
    u"There is not enough free space on drive to perform required operation with the database file.";
constexpr char16_t SCreateDatabaseError[] = u"Create database error: '%s'";
constexpr char16_t STableCopyProblem[] = u"Problem occured while copying table '%s': '%s'";

int64_t StatvfsFreeSpace(const UnicodeString& folder) {
  struct statvfs info {};
  if (statvfs(PathToNative(folder.empty() ? UnicodeString(u".") : folder).c_str(), &info) != 0) return -1;
  return int64_t(info.f_bavail) * int64_t(info.f_frsize);
}

bool NativeExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

UnicodeString SystemText(int error) { return Utf8ToUtf16(std::strerror(error)); }

// What a message that wraps an error quotes of it: an engine error without its code, which the wrapping
// error's own code follows, so that a message carries one native error number.
UnicodeString ReasonOf(const std::exception& e) {
  if (const auto* vdb = dynamic_cast<const EVDBException*>(&e)) return vdb->Text();
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
  return Utf8ToUtf16(e.what());
}

// The first of name + suffix, name + suffix + "1", ... that names nothing yet.
UnicodeString UnusedName(const UnicodeString& name, const UnicodeString& suffix) {
  UnicodeString candidate = name + suffix;
  for (int i = 1; NativeExists(PathToNative(candidate)); ++i) candidate = name + suffix + IntToStr(i);
  return candidate;
}

// Writes the file's bytes through to the disk; false with errno set on failure.
bool FlushFile(const UnicodeString& name) {
  const int fd = ::open(PathToNative(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

void FlushFolderOf(const UnicodeString& name) {
  UnicodeString folder = ExtractFilePath(ExpandFileName(name));
  const int fd = ::open(PathToNative(folder.empty() ? UnicodeString(u".") : folder).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int64_t FileSizeOf(const UnicodeString& name) {
  struct stat st {};
  if (::stat(PathToNative(name).c_str(), &st) != 0) return 0;
  return int64_t(st.st_size);
}

void AddLine(UnicodeString& text, const UnicodeString& line) {
  if (!text.empty() && text.back() != u'\n') text += u"\r\n";
  text += line;
}

// The rows a table of the copy holds; none when the copy could not create it.
int64_t RowsIn(TVDBDatabase& db, const UnicodeString& name) {
  try {
    TVDBTable table;
    table.SetTableName(name);
    table.SetSessionName(db.SessionName());
    table.SetDatabaseName(db.DatabaseName());
    if (!table.Exists()) return 0;
    table.Open();
    const int64_t rows = table.RecordCount();
    table.Close();
    return rows;
  } catch (const Exception&) {
    return 0;
  }
}

// The system lists the open for a repair could not read and put together again, a line a list; empty when
// it read them all.
UnicodeString RebuiltSystemLists(TVDBDatabase& db) {
  UnicodeString text;
  auto* disk = db.EngineSession() ? dynamic_cast<TVDBDiskDatabaseData*>(db.EngineSession()->DatabaseData()) : nullptr;
  const TVDBSystemDirectory* directory = disk ? disk->SystemDirectory() : nullptr;
  if (!directory) return text;
  const int32_t sessionsPage = directory->GetEntry(vdbokActiveSessions), tablesPage = directory->GetEntry(vdbokTableList);
  if (disk->SystemDirectoryRebuilt())
    AddLine(text, Format(u"The system directory (page %d) could not be read; the lists it names were looked for by their page types.",
                         {VDB_SYSTEM_DIRECTORY_PAGE}));
  if (!disk->ActiveSessions())
    AddLine(text, sessionsPage < 0
                      ? UnicodeString(u"The list of active sessions could not be found; the repaired file has a new one.")
                      : Format(u"The list of active sessions (page %d) could not be read; the repaired file has a new one.",
                               {sessionsPage}));
  if (disk->TableList() && disk->TableList()->IsRebuilt())
    AddLine(text, tablesPage < 0
                      ? UnicodeString(u"The table list could not be found; it was rebuilt from the tables' own pages.")
                      : Format(u"The table list (page %d) could not be read; it was rebuilt from the tables' own pages.",
                               {tablesPage}));
  for (const UnicodeString& note : disk->RepairNotes()) AddLine(text, note);
  // A table's own counters and locks: the copy makes them anew, and the user hears of it as of the lists.
  TVDBDiskPageManager* pages = disk->DiskPageManager();
  if (disk->TableList() && pages) {
    for (const TVDBTableListItem& t : disk->TableList()->Entries()) {
      const UnicodeString name = AnsiToUnicode(t.GetName());
      if (!InternalFileFault(*pages, VDB_INTERNAL_SESSION, t.MostUpdatedStartPage, ptTableMostUpdated, false).empty())
        AddLine(text, Format(u"The most-updated file of table %s (page %d) could not be read; the repaired file has a new one.",
                             {name, t.MostUpdatedStartPage}));
      if (!InternalFileFault(*pages, VDB_INTERNAL_SESSION, t.LocksStartPage, ptTableLocks, true).empty())
        AddLine(text, Format(u"The locks file of table %s (page %d) could not be read; the repaired file has a new one.",
                             {name, t.LocksStartPage}));
    }
  }
  return text;
}

// What the repair kept of each table, a line a table.
UnicodeString CountLines(const std::vector<TVDBTableCopyCount>& counts) {
  UnicodeString text;
  for (const TVDBTableCopyCount& c : counts)
    AddLine(text, c.Rows < 0 ? Format(u"Table %s: kept %d rows; how many it held could not be read.", {c.Name, c.Kept})
                             : Format(u"Table %s: kept %d of %d rows, lost %d.", {c.Name, c.Kept, c.Rows, c.Lost()}));
  return text;
}

} // namespace

UnicodeString NeededSpaceText(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  if (bytes < 1024) return IntToStr(bytes) + (bytes == 1 ? u" byte" : u" bytes");
  const auto up = [](int64_t n, int64_t unit) { return (n + unit - 1) / unit; };
  if (bytes < (int64_t(1) << 20)) return IntToStr(up(bytes, 1024)) + u" KB";
  const bool giga = bytes >= (int64_t(1) << 30);
  const int64_t unit = giga ? (int64_t(1) << 30) : (int64_t(1) << 20);
  const UnicodeString name = giga ? u" GB" : u" MB";
  const int64_t tenths = up(bytes * 10, unit);
  if (tenths < 100) return IntToStr(tenths / 10) + (tenths % 10 ? u"." + IntToStr(tenths % 10) : UnicodeString()) + name;
  return IntToStr(up(bytes, unit)) + name;
}

namespace {

// The copy of a repair or conversion that the disk refused a byte of: it is abandoned whole, never kept
// with the rows that did not fit counted as lost.
[[noreturn]] void RaiseCopyNotWritten(const UnicodeString& source, const UnicodeString& target, int64_t needed) {
  const int error = LastFileWriteError();
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    throw EVDBException::CreateNativeFmt(20303, u"not enough disk space to repair %s: %s needed",
                                         {source, NeededSpaceText(needed)});
  }
  throw EVDBException::CreateNativeFmt(20303, u"cannot write the repaired copy %s of %s: %s",
                                       {target, source, SystemText(error)});
}

// Holds the disk blocks the copy will take, so that a disk without room for it fails before the copy
// begins. Answers false when the disk refused them.
bool ReserveCopySpace(const UnicodeString& target, int64_t bytes) {
  const THandle h = CreateFileW(target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return true; // the copy's own open says why
  const bool reserved = ReserveFileSpace(h, bytes);
  CloseHandle(h);
  return reserved;
}

void ReleaseCopySpace(const UnicodeString& target) {
  const THandle h = CreateFileW(target, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return;
  ReleaseReservedSpace(h);
  CloseHandle(h);
}

// The copy's file and the journal of its last change.
void RemoveCopy(const UnicodeString& target) {
  DeleteFileW(target);
  DeleteFileW(JournalFileName(target));
}

// Whether name is a database file that nobody holds: a copy whose repair died. Any other file of that name
// belongs to someone and is left alone. An open database holds locks in its lock area for as long as a
// session is connected, and a repair its copy's mark (TVDBCopyInUse) for as long as it may need the copy.
bool IsDeadCopy(const UnicodeString& name) {
  const THandle h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::array<uint8_t, VDB_SIGNATURE_SIZE> head{};
  size_t done = 0;
  const bool database = ReadFileAt(h, 0, head.data(), head.size(), done) && done == head.size() &&
                        std::memcmp(head.data(), VDBDatabaseSignature, VDB_SIGNATURE_SIZE) == 0;
  CloseHandle(h);
  return database && NobodyLocks(name);
}

} // namespace

void RemoveDeadRepairCopy(const UnicodeString& databaseFileName) {
  // A repair of a file through a symbolic link makes its copy beside the file the link names.
  const UnicodeString copy = FileNamedBy(databaseFileName) + u".tmp";
  if (IsDeadCopy(copy)) {
    RemoveCopy(copy);
  } else if (!qzr::FileExists(copy) && NobodyLocks(JournalFileName(copy))) {
    // The copy went, its journal did not; a journal that its writer still holds is not left over.
    DeleteFileW(JournalFileName(copy));
  }
}

int64_t (*TVDBDatabase::FreeSpaceProbe)(const UnicodeString& Folder) = StatvfsFreeSpace;

void TVDBDatabase::RepairAndReconnect() {
  FreeEngineSession();
  const bool savedRepairing = FRepairing;
  FRepairing = true;
  try {
    UnicodeString errorText;
    RepairDatabase(errorText);
    if (!errorText.empty()) UIServices().MessageDlg(errorText, u"", mtWarning, mbOKOnly);
  } catch (const std::exception& e) {
    FRepairing = savedRepairing;
    throw EVDBException::CreateNativeFmt(20238, SCannotConvert, {ReasonOf(e)});
  }
  FRepairing = savedRepairing;
  // The file as the repair left it (the copy, or the original when the copy could not take its place).
  CreateEngineSession();
  if (!FEngineSession) DatabaseError(SDatabaseOpenError, this);
  FEngineSession->SetConnected(true);
}

void TVDBDatabase::RepairDatabase(UnicodeString& ErrorText) {
  ErrorText.clear();
  RepairUndidCutChange = false;
  // A file the user may not write is not the user's to replace, whatever its folder allows: it is opened as
  // it stands.
  if (!MayWriteFile(FDatabaseFileName)) {
    ErrorText = Format(u"The database file '%s' may not be written, so it was opened as it stands.",
                       {FDatabaseFileName});
    return;
  }
  // Through a symbolic link the file the link names is repaired, its copy and its backup made beside it,
  // and the link stays a link.
  const UnicodeString file = FileNamedBy(FDatabaseFileName);
  // A writer's next changes would go to the file the copy replaces, lost to the name: the repair waits for
  // no writer and changes nothing while one has the file. The fence stays until the copy took the name, and
  // the repair reads the file only, so that its own opens do not meet the fence.
  TVDBWriterFence fence(file);
  if (!fence.Held()) {
    ErrorText = WriterPresentText(FDatabaseFileName);
    return;
  }
  // One file, one knowledge base: a copy that took one name would leave the others with the file as it was.
  if (const int64_t links = FileLinkCount(file); links > 1) {
    ErrorText = SeveralNamesText(FDatabaseFileName, links);
    return;
  }
  const bool savedReadOnly = ReadOnly;
  ReadOnly = true;
  struct TRestore {
    bool& Flag;
    bool Saved;
    ~TRestore() { Flag = Saved; }
  } restore{ReadOnly, savedReadOnly};
  // What a repair that died left behind goes; a file of the copy's name that is anything else belongs to
  // someone: never touch it.
  RemoveDeadRepairCopy(file);
  const UnicodeString target = UnusedName(file, u".tmp");
  bool copied = false;
  std::vector<TVDBTableCopyCount> counts;
  // From the copy's creation until it took the file's place or went: no open of the file beside the repair
  // takes it for a dead repair's.
  TVDBCopyInUse inUse(target);
  try {
    // A damaged journal that keeps every other open out does not keep out the repair.
    TVDBRepairOpenScope asItStands(FDatabaseFileName);
    copied = CopyForRepair(target, ErrorText, &counts);
  } catch (...) {
    RemoveCopy(target);
    throw;
  }
  if (!copied) {
    if (ErrorText.empty()) ErrorText = u"Unknown error";
    RemoveCopy(target);
    return;
  }
  DeleteFileW(JournalFileName(target));
  // The copy takes the file's place in one step, or not at all; the original stays on every failure.
  auto giveUp = [&](const UnicodeString& why) {
    const int error = errno;
    AddLine(ErrorText, why + u" " + SystemText(error));
    AddLine(ErrorText, Format(u"The database file '%s' was left as it was.", {FDatabaseFileName}));
    RemoveCopy(target);
  };
  const std::string original = PathToNative(file);
  // The copy takes the file's place as the file was: its owner, group and permissions.
  if (!CopyFileOwnerAndMode(file, target)) {
    errno = GetLastError();
    return giveUp(u"The repaired copy cannot take the database file's owner and permissions:");
  }
  if (!FlushFile(target)) return giveUp(u"The repaired copy cannot be written to the disk:");
  // A journal the copy's open could not apply (or left alone) belongs to the original, not to the copy; one
  // written for another file that shares a name with it stays where that file finds it.
  UnicodeString journal = JournalFileName(FDatabaseFileName);
  if (const std::vector<UnicodeString> own = OwnJournalsOf(FDatabaseFileName); !own.empty()) journal = own.front();
  const bool journalLeft = qzr::FileExists(journal);
  const bool rowsLost = std::any_of(counts.begin(), counts.end(),
                                    [](const TVDBTableCopyCount& c) { return c.Rows < 0 || c.Lost() > 0; });
  if (ErrorText.empty() && !journalLeft && !rowsLost && !RepairMendsDamage) {
    if (::rename(PathToNative(target).c_str(), original.c_str()) != 0)
      return giveUp(u"The repaired copy cannot take the place of the database file:");
    FlushFolderOf(file);
    return;
  }
  // Something was lost or mended on the way: the original stays beside the copy under a name of its own.
  // What the user reads first is what each table kept and where the original went; the copy's problems,
  // which can run to a line a record, come last.
  const UnicodeString backup = UnusedName(file, u".bak");
  if (::link(original.c_str(), PathToNative(backup).c_str()) != 0)
    return giveUp(u"The database file cannot be kept as a backup:");
  // The journal goes with the original it was written for, beside the backup under both names until the
  // copy took the file's name: a power cut at any step leaves the original with its journal, or the copy
  // beside one written for another file, which no open of the copy applies or reports.
  const UnicodeString kept = JournalFileName(backup);
  const bool journalKept = journalLeft && ::link(PathToNative(journal).c_str(), PathToNative(kept).c_str()) == 0;
  if (journalKept) FlushFolderOf(file);
  if (::rename(PathToNative(target).c_str(), original.c_str()) != 0) {
    if (journalKept) DeleteFileW(kept);
    DeleteFileW(backup);
    return giveUp(u"The repaired copy cannot take the place of the database file:");
  }
  UnicodeString head = CountLines(counts);
  AddLine(head, Format(u"The database file as it was before the repair is kept as '%s'.", {backup}));
  if (journalLeft) {
    AddLine(head, Format(u"The interrupted transaction could not be rolled back: its journal '%s' could not be applied to the database file, which was repaired as it stood.", {journal}));
    if (journalKept) {
      DeleteFileW(journal);
      AddLine(head, Format(u"The journal is kept beside the backup as '%s'.", {kept}));
    }
  }
  if (!ErrorText.empty()) AddLine(head, ErrorText);
  ErrorText = head;
  FlushFolderOf(file);
}

bool TVDBDatabase::CopyForRepair(const UnicodeString& Target, UnicodeString& ErrorText,
                                 std::vector<TVDBTableCopyCount>* Counts) {
  CheckDatabaseName();
  BindSession(true);
  CheckInactive();
  Open();
  // The rows the file says each table holds, before a copy in repair mode counts only the readable ones.
  std::map<UnicodeString, int64_t> stored;
  UnicodeString rebuilt;
  try {
    if (Counts) stored = StoredRowCounts(*this);
    rebuilt = RebuiltSystemLists(*this);
    auto* disk = EngineSession() ? dynamic_cast<TVDBDiskDatabaseData*>(EngineSession()->DatabaseData()) : nullptr;
    RepairUndidCutChange = disk && disk->CutRestructureUndone();
  } catch (...) {
    Close();
    throw;
  }
  Close();
  const bool copied = CopyDatabase(
      Target, ErrorText, true, Password, CipherByte, PageSize, ExtentSize, MaxConnections,
      [this](TComponent&) { DoBeforeRepair(); },
      [this](TComponent&, int PercentDone, bool& Continue) { DoRepairProgress(PercentDone, Continue); },
      [this](TComponent&) { DoAfterRepair(); }, Counts);
  if (Counts)
    for (TVDBTableCopyCount& c : *Counts)
      if (auto found = stored.find(c.Name); found != stored.end() && found->second >= 0) c.Rows = found->second;
  // A list the copy had to make anew is a problem found, however many rows came through: the user hears of
  // it before the copy's own problems, and the original is kept.
  if (!rebuilt.empty()) {
    if (!ErrorText.empty()) AddLine(rebuilt, ErrorText);
    ErrorText = rebuilt;
  }
  return copied;
}

bool TVDBDatabase::CopyDatabase(const UnicodeString& Target, UnicodeString& ErrorText, bool Tolerant,
                                const UnicodeString& TargetPassword, uint8_t TargetCipherByte,
                                int32_t TargetPageSize, int32_t TargetExtentSize, int32_t TargetMaxConnections,
                                const TNotifyEvent& BeforeEvent, const TVDBProgressEvent& ProgressEvent,
                                const TNotifyEvent& AfterEvent, std::vector<TVDBTableCopyCount>* Counts) {
  CheckDatabaseName();
  BindSession(true);
  CheckInactive();
  bool result = false;
  const bool savedExclusive = Exclusive;
  const bool savedSilent = SilentMode;
  ErrorText.clear();
  // From the copy's creation on, until the copy is done with: never taken for a dead repair's.
  TVDBCopyInUse inUse(Target);
  std::unique_ptr<TVDBDatabase> target;
  bool repairMode = false;
  // Whatever way the copy ends: the component closed and out of repair mode, its options back, the new
  // database gone, and the after event.
  auto finish = [&]() noexcept {
    if (repairMode && FEngineSession) {
      try {
        FEngineSession->SetRepairMode(false);
      } catch (...) {
      }
    }
    try {
      Close();
    } catch (...) {
    }
    try {
      target.reset();
    } catch (...) {
    }
    Exclusive = savedExclusive;
    SilentMode = savedSilent;
    if (AfterEvent) {
      try {
        AfterEvent(*this);
      } catch (...) {
      }
    }
  };
  try {
    if (BeforeEvent) BeforeEvent(*this);

    const UnicodeString folder = ExtractFilePath(ExpandFileName(Target));
    const int64_t freeBytes = FreeSpaceProbe(folder);
    const int64_t needed = FileSizeOf(FDatabaseFileName);
    if (freeBytes >= 0 && needed > freeBytes)
      throw EVDBException::CreateNative(20303, UnicodeString(SNotEnoughSpace) + u" " + NeededSpaceText(needed) +
                                                   u" needed.");
    // From here a write the disk refuses ends the copy: a row that could not be written is never a row lost.
    const uint64_t writeFailures = FileWriteFailures();
    auto checkWritten = [&] {
      if (FileWriteFailures() != writeFailures) RaiseCopyNotWritten(FDatabaseFileName, Target, needed);
    };

    target = std::make_unique<TVDBDatabase>();
    try {
      target->SetDatabaseName(MakeUniqueName(u"TempDatabase"));
      target->SetSessionName(FSessionName);
      target->SetDatabaseFileName(Target);
      target->Password = TargetPassword;
      target->CipherByte = TargetCipherByte;
      target->PageSize = TargetPageSize;
      target->ExtentSize = TargetExtentSize;
      target->MaxConnections = TargetMaxConnections;
      // The copy holds the file's rows: it is no more readable than the file, from its first moment.
      target->NewFileLike = FileNamedBy(FDatabaseFileName);
      target->CreateDatabase();
      if (!ReserveCopySpace(Target, needed)) RaiseCopyNotWritten(FDatabaseFileName, Target, needed);
      target->Open();
    } catch (const Exception& e) {
      checkWritten();
      const UnicodeString text = Format(SCreateDatabaseError, {e.Message()});
      AddLine(ErrorText, text);
      if (!Tolerant) throw EVDBException::CreateNative(30449, Format(SCreateDatabaseError, {ReasonOf(e)}));
      finish();
      return false;
    }

    Exclusive = true;
    SilentMode = true;
    Open();
    SilentMode = savedSilent;
    FEngineSession->SetRepairMode(true);
    repairMode = true;
    bool doContinue = true;

    // A list the engine cannot give is no list of nothing: the copy fails.
    TVDBStringList names;
    FEngineSession->GetTableNames(names);
    const int32_t n = int32_t(names.size());
    for (int32_t i = 0; i < n; ++i) {
      const UnicodeString& name = names[size_t(i)];
      TVDBTableCopyCount count{name};
      try {
        TVDBTable table;
        table.SetTableName(name);
        table.SetDatabaseName(FDatabaseName);
        table.SetSessionName(FSessionName);
        if (Tolerant) table.SetRepairMode();
        table.Open();
        count.Rows = table.RecordCount();
        table.Close();
        table.BeforeCopy = [](TDataSet&) {};
        table.AfterCopy = [](TDataSet&) {};
        table.OnCopyProgress = ProgressEvent;
        table.CopyTable(name, ErrorText, doContinue, Target, TargetPassword, Tolerant, false, true, i * 100 / n,
                        (i + 1) * 100 / n);
      } catch (const Exception& e) {
        checkWritten();
        const UnicodeString text = Format(STableCopyProblem, {name, e.Message()});
        AddLine(ErrorText, text);
        if (!Tolerant) throw EVDBException::CreateNative(20199, Format(STableCopyProblem, {name, ReasonOf(e)}));
      }
      checkWritten();
      if (Counts) {
        count.Kept = RowsIn(*target, name);
        Counts->push_back(count);
      }
      if (!doContinue) {
        finish();
        return false;
      }
    }

    FEngineSession->SetRepairMode(false);
    repairMode = false;
    Close();
    if (ProgressEvent) {
      bool ignored = true;
      ProgressEvent(*this, 100, ignored);
    }
    target->Close();
    target->ShrinkDatabase();
    ReleaseCopySpace(Target);
    checkWritten();
    result = Tolerant || ErrorText.empty();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

std::map<UnicodeString, int64_t> StoredRowCounts(TVDBDatabase& Db) {
  std::map<UnicodeString, int64_t> counts;
  TVDBStringList names;
  Db.EngineSession()->GetTableNames(names);
  for (const UnicodeString& name : names) {
    // An engine cursor, not a dataset: a dataset's open reads the first record, which may be the damage.
    TVDBLocalCursor cursor;
    cursor.Session = Db.EngineSession();
    cursor.TableName = name;
    cursor.ReadOnly = true;
    bool opened = false;
    try {
      TVDBFieldDefs f;
      TVDBIndexDefs x;
      TVDBConstraintDefs k;
      cursor.OpenTable(f, x, k);
      opened = true;
      counts[name] = cursor.GetRecordCount();
    } catch (const std::exception&) {
      // A table that cannot be opened (its definitions lost) may still have its own count of its rows.
      counts[name] = -1;
      auto* disk = dynamic_cast<TVDBDiskDatabaseData*>(Db.EngineSession()->DatabaseData());
      if (disk && disk->TableList() && disk->DiskPageManager())
        for (const TVDBTableListItem& t : disk->TableList()->Entries())
          if (AnsiToUnicode(t.GetName()) == name) counts[name] = HeaderRowCount(*disk->DiskPageManager(), t.MostUpdatedStartPage);
    }
    try {
      if (opened) cursor.CloseTable();
    } catch (const std::exception&) {
    }
  }
  return counts;
}

void TVDBDatabase::ShrinkDatabase() {
  Open();
  try {
    ShrinkDatabaseFile(*FEngineSession);
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TVDBDatabase::DoBeforeRepair() {
  if (BeforeRepair) return BeforeRepair(*this);
  if (SilentMode) return;
  FWait = std::make_unique<TfrmWait>();
  FWait->StartVisible(SRepairingDatabase);
}

void TVDBDatabase::DoRepairProgress(int PercentDone, bool& Continue) {
  if (OnRepairProgress) return OnRepairProgress(*this, PercentDone, Continue);
  if (SilentMode || !FWait) return;
  Continue = FWait->Progress(PercentDone);
}

void TVDBDatabase::DoAfterRepair() {
  if (AfterRepair) return AfterRepair(*this);
  if (SilentMode || !FWait) return;
  FWait->Finish();
  FWait.reset();
}

} // namespace qzr
