// The database component and its open road; see VDBDatabase.h.
#include "engine/access/VDBDatabase.h"

#include "engine/access/VDBPasswordDialog.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/engine/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/UIServices.h"

#include <algorithm>

namespace qzr {

namespace {

// Files older than this are converted, not repaired.
constexpr double VDB_CONVERSION_VERSION = 2.99;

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

// Holds the session lock through TVDBSession::Lock for a scope.
class TSessionLockScope {
public:
  explicit TSessionLockScope(TVDBSession& Session) : FSession(Session) { FSession.Lock(); }
  ~TSessionLockScope() { FSession.Unlock(); }
  TSessionLockScope(const TSessionLockScope&) = delete;
  TSessionLockScope& operator=(const TSessionLockScope&) = delete;

private:
  TVDBSession& FSession;
};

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

void TVDBDatabase::AttachDataSet(IVDBDataSetLink& DataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), &DataSet) == FDataSets.end()) FDataSets.push_back(&DataSet);
}

void TVDBDatabase::DetachDataSet(IVDBDataSetLink& DataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), &DataSet), FDataSets.end());
}

void TVDBDatabase::CloseDataSets() {
  // A dataset that fails to detach itself while closing is detached here, so that the loops end.
  auto closeOne = [this](IVDBDataSetLink* ds) {
    ds->CloseDataSet();
    DetachDataSet(*ds);
  };
  for (;;) {
    auto query = std::find_if(FDataSets.begin(), FDataSets.end(), [](IVDBDataSetLink* ds) { return ds->IsQueryDataSet(); });
    if (query == FDataSets.end()) break;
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
  s->ReadOnly = ReadOnly;
  s->Exclusive = Exclusive;
  s->MultiUser = MultiUser;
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
    TSessionLockScope lock(*FSession);
    if (!FAutomatic && !qzr::FileExists(FDatabaseFileName))
      DatabaseErrorFmt(SDatabaseFileMissing, {FDatabaseFileName}, this);
    OpenConnection();
    if (!IsDesigning()) ReadOnly = FEngineSession->ReadOnly;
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
  for (;;) {
    try {
      CreateEngineSession();
      if (!FEngineSession) DatabaseError(SDatabaseOpenError, this);
      try {
        FEngineSession->SetConnected(true);
        if (FEngineSession->NeedsRepair && !SilentMode && !DesignFlag() && NeedsRepairAsked()) {
          // Repairing and converting copy the file into a new one; that copy is not part of this
          // component yet, so the file is read as it stands, which the engine supports.
        }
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

bool TVDBDatabase::NeedsRepairAsked() {
  double version = VDB_CONVERSION_VERSION;
  TVDBDatabaseData* data = FEngineSession->DatabaseData();
  if (auto* pages = data ? dynamic_cast<TVDBDiskPageManager*>(data->PageManager) : nullptr)
    version = pages->GetDatabaseHeader().Version;
  return version < VDB_CONVERSION_VERSION ? ConfirmConversion() : ConfirmRepair();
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
  TSessionLockScope lock(*FSession);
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
