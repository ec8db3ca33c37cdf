// The database component: the one way of opening a database file. It holds the file name, the password
// and the open options, creates the engine session that connects to the file, asks for a password when
// the engine refuses the one it has, hears when the file was not closed cleanly, and closes every dataset
// that uses it when it is closed.
//
// Datasets reach a file only through a database component of their session: one they name by
// DatabaseName, or one the session creates for them (automatic, owned by the session, counted by
// TVDBSession::OpenDatabase and ReleaseDatabase).
//
// Invariants:
//   1. Connected exactly while an engine session is held; a failed connect leaves none and changes no
//      byte of the file.
//   2. A borrowed engine session (HandleShared) belongs to the database it came from and is never freed
//      here.
//   3. The database is in the database list of exactly one session, Session().
#pragma once

#include "engine/access/VDBSession.h"
#include "engine/storage/crypto/VDBSecurity.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "platform/OrderedPointerSet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qzr {

class TVDBDiskPageManager;
class TVDBLocalSession;
class TfrmWait;

using TVDBPasswordEvent = std::function<void(TComponent& Sender, bool& Continue)>;
using TVDBProgressEvent = std::function<void(TComponent& Sender, int PercentDone, bool& Continue)>;
using TVDBOnNeedRepairEvent = std::function<void(TComponent& Sender, bool& DoRepair)>;

// What the copy of one table kept: the rows its source counted (-1 when the source could not be opened)
// and the rows that arrived in the new file.
struct TVDBTableCopyCount {
  UnicodeString Name;
  int64_t Rows = -1;
  int64_t Kept = 0;
  int64_t Lost() const noexcept { return Rows > Kept ? Rows - Kept : 0; }
};

inline constexpr char16_t SDatabaseNameMissing[] = u"Database name missing";
inline constexpr char16_t SDuplicateDatabaseName[] = u"Duplicate database name '%s'";
inline constexpr char16_t SDatabaseFileMissing[] = u"Database file '%s' does not exist";
inline constexpr char16_t SDatabaseOpenError[] = u"Database open error";
inline constexpr char16_t SCannotCreateDatabase[] = u"Cannot create database";
inline constexpr char16_t SDatabaseOpen[] = u"Cannot perform this operation on an open database";
inline constexpr char16_t SDatabaseClosed[] = u"Cannot perform this operation on a closed database";
inline constexpr char16_t SInTransaction[] = u"Database is already within a transaction";
inline constexpr char16_t SNeedRepairPrompt[] =
    u"Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr char16_t SConversionNotice[] =
    u"Database file you are opening is of old format. It will be converted to the current Vavadeze Database "
    u"format now. It is recommended to make a backup of the database before continuing.";

class TVDBDatabase : public TComponent {
public:
  // The session is the owner when it is a TVDBSession, else the default session.
  explicit TVDBDatabase(TComponent* AOwner = nullptr);
  ~TVDBDatabase() override;
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();

  // ---- Connection
  bool Connected() const { return FEngineSession != nullptr; }
  void SetConnected(bool Value);
  void Open();
  void Close();
  bool FileExists() const;
  // The engine session while connected (own or borrowed), nil otherwise.
  TVDBLocalSession* EngineSession() const { return FEngineSession; }
  bool Borrowed() const { return FBorrowed; }

  // ---- Names
  const UnicodeString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const UnicodeString& Value);
  const UnicodeString& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const UnicodeString& Value);
  const UnicodeString& SessionName() const { return FSessionName; }
  void SetSessionName(const UnicodeString& Value);
  TVDBSession& Session() const { return *FSession; }

  // ---- Options read at the next connect (plain stores)
  UnicodeString Password;
  uint8_t CipherByte = 0;        // page-cipher algorithm 0..7; after a connect, the file's
  int32_t PageSize = 4096;       // for a new file; after a connect, the file's
  int32_t ExtentSize = 8;        // for a new file; after a connect, the file's
  int32_t MaxConnections = 500;  // after a connect, the file's
  bool ReadOnly = false;         // asked; after a connect, what the engine granted
  bool Exclusive = false;
  bool MultiUser = false;
  bool HandleShared = false;
  bool SilentMode = false;
  bool DisableTempFiles = false; // stored only
  bool SteadyRead = false;       // read-only single-user: no other process changes the file until the close (TVDBLocalSession)
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  // Always "7.10 " (the number with "." whatever the locale); writing it changes nothing.
  UnicodeString CurrentVersion() const;
  void SetCurrentVersion(const UnicodeString& Value) { FVersionText = Value; }

  // ---- Use by datasets and sessions
  bool Automatic() const { return FAutomatic; }
  int32_t UseCount() const { return FUseCount; }
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  IVDBDataSetLink& GetDataSet(int Index) const { return *FDataSets.Ordered().at(static_cast<size_t>(Index)); }
  void AttachDataSet(IVDBDataSetLink& DataSet);
  void DetachDataSet(IVDBDataSetLink& DataSet);
  void CloseDataSets();

  // ---- Engine calls
  // Connects when not connected (and stays connected).
  bool TableExists(const UnicodeString& Name);
  // Connects for the call only; failures are swallowed and leave List as it is.
  void GetTableNames(TVDBStringList& List);
  void CreateDatabase();
  // A file whose owner, group and permissions the file CreateDatabase makes takes from its first moment (a
  // copy that will take that file's place); empty for the system's defaults.
  UnicodeString NewFileLike;
  void DeleteDatabase();
  void StartTransaction();
  void Commit(bool Flush = true);
  void Rollback();
  bool InTransaction() const;

  // ---- Checks (dataset errors naming this component)
  void CheckDatabaseName() const;
  void CheckInactive() const;
  void CheckActive() const;
  void CheckCanChange();
  void CheckDuplicateName(const UnicodeString& Name);
  // Binds to the session named by SessionName; Activate also activates it (20002 for an unknown name).
  void BindSession(bool Activate);

  // ---- Events
  TVDBPasswordEvent OnPassword;
  TVDBOnNeedRepairEvent OnNeedRepair;
  TNotifyEvent BeforeRepair, AfterRepair;
  TVDBProgressEvent OnRepairProgress;
  // Stored; no operation of this system raises them.
  TNotifyEvent BeforeCompact, AfterCompact, BeforeChangePassword, AfterChangePassword,
      BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
  TVDBProgressEvent OnCompactProgress, OnChangePasswordProgress, OnChangeDatabaseSettingsProgress;

  void Loaded() override;

  // What the open found of a journal beside the file that it left alone (stale, foreign or damaged);
  // empty when there is none. An open that is not silent shows it in a warning.
  UnicodeString LeftAloneJournalNote() const;
  // The same with what the open settled of a journal on its own (rolled back, removed); empty when there
  // was no journal.
  UnicodeString JournalNote(bool leftAloneOnly = false) const;

  // ---- Repair and conversion
  // Copies the file into a new one beside it and puts the copy in its place; ErrorText tells what went
  // wrong or was lost. The file keeps its bytes whenever the copy cannot be put in place whole; a copy
  // the disk refuses a byte of is abandoned with an EVDBException 20303 that says how much room it needs.
  void RepairDatabase(UnicodeString& ErrorText);
  // Set by a caller that found damage before the repair: the copy then mends something even when every
  // row comes through, so the original is kept as the backup whenever the copy takes its place.
  bool RepairMendsDamage = false;
  // Set by RepairDatabase: the change the header said was cut short was a change of a table's definition,
  // and the repaired file has that table back whole under its own name.
  bool RepairUndidCutChange = false;
  bool CopyForRepair(const UnicodeString& Target, UnicodeString& ErrorText,
                     std::vector<TVDBTableCopyCount>* Counts = nullptr);
  // Copies every table into a new database file Target. Tolerant goes on after a table's problem (and
  // answers True); otherwise the answer is whether no problem was met. The component ends closed and out
  // of repair mode whatever happens.
  bool CopyDatabase(const UnicodeString& Target, UnicodeString& ErrorText, bool Tolerant,
                    const UnicodeString& TargetPassword, uint8_t TargetCipherByte, int32_t TargetPageSize,
                    int32_t TargetExtentSize, int32_t TargetMaxConnections, const TNotifyEvent& BeforeEvent,
                    const TVDBProgressEvent& ProgressEvent, const TNotifyEvent& AfterEvent,
                    std::vector<TVDBTableCopyCount>* Counts = nullptr);
  void ShrinkDatabase();
  // Free bytes for the caller in a folder; tests replace it to stage a full disk.
  static int64_t (*FreeSpaceProbe)(const UnicodeString& Folder);

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TVDBSession;
  void OpenConnection();
  void CreateEngineSession();
  void FreeEngineSession() noexcept;
  bool ShareEngineSession();
  bool RequestPassword();
  bool ConfirmRepair();
  bool ConfirmConversion();
  bool NeedsRepairAsked();
  void KeepHalfAppliedFileUnwritten();
  // The page manager of the disk database connected, or null.
  TVDBDiskPageManager* DiskPages() const;
  void SessionGone(TVDBSession& Gone);
  void RepairAndReconnect();
  void DoBeforeRepair();
  void DoRepairProgress(int PercentDone, bool& Continue);
  void DoAfterRepair();
  std::unique_ptr<TfrmWait> FWait;

  UnicodeString FVersionText;
  TOrderedPointerSet<IVDBDataSetLink> FDataSets; // not owned
  bool FKeepConnection = true;
  bool FAutomatic = false;
  bool FStreamedConnected = false;
  bool FBorrowed = false;
  int32_t FUseCount = 0;
  TVDBLocalSession* FEngineSession = nullptr; // owned unless borrowed
  TVDBSession* FSession = nullptr;            // not owned
  UnicodeString FSessionName;
  UnicodeString FDatabaseName;
  UnicodeString FDatabaseFileName;
  bool FRepairing = false;
};

// Removes FILE.tmp and FILE.tmp-journal that a repair of FILE left when it died: only a database file that
// no process holds (a live repair holds its copy's mark, TVDBCopyInUse, from the copy's creation on), and a
// journal only when no process holds it either. Through a symbolic link FILE is the file the link names.
void RemoveDeadRepairCopy(const UnicodeString& databaseFileName);

// The space a refused write needs, as a disk-full message gives it: in the largest unit (bytes, KB, MB, GB)
// it reaches, rounded up so that the amount named is never less than the amount needed ("359 KB" for
// 0.35 MB, "1.6 MB" for 1.51 MB): whole KB, and one decimal for MB and GB below 10 of them.
UnicodeString NeededSpaceText(int64_t bytes);

// The rows each table of a connected database says it holds, as its stored state counts them (-1 for a
// table that cannot be opened); read through engine cursors, which read no record.
std::map<UnicodeString, int64_t> StoredRowCounts(TVDBDatabase& Db);

} // namespace qzr
