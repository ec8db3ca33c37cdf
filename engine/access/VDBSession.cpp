// Sessions, the session list, the engine managers and the access layer's start-up; see VDBSession.h.
#include "engine/access/VDBSession.h"

#include "engine/access/VDBDatabase.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/engine/VDBMemEngine.h"
#include "engine/storage/engine/VDBTempEngine.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// Holds the process-wide state of the access layer in one record and runs the sessions on top of
// it. Start-up puts the built-in database data into the shared list, then creates the session list
// and the default session; shut-down frees the sessions first and the database data after them. A
// session becomes active by taking a manager, and a non-default one activates the default session
// before that. OpenDatabase and ReleaseDatabase form a pair whose use count decides when a
// database is closed or freed. The session lock is recursive because these calls nest.
struct TAccessState {
  TVDBSessionList* SessionList = nullptr; // owned
  TVDBSession* DefaultSession = nullptr;   // freed with the list
  bool DesignFlag = false;
  TVDBSessionComponentManager* GlobalManager = nullptr; // owned
  TVDBSessionComponentManager* CurrentManager = nullptr;
};

TAccessState& State() {
  static TAccessState state;
  return state;
}

using TSessionGuard = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void RaiseNotInitialized() { throw EVDBException::CreateNative(20007, SEngineNotInitialized); }

TVDBSessionList& CheckedSessions() {
  if (!State().SessionList) RaiseNotInitialized();
  return *State().SessionList;
}

} // namespace

// ---- Errors -----------------------------------------------------------------------------------------------

UnicodeString EngineErrorText(int32_t Code, const UnicodeString& Text) {
  switch (Code) {
    case -1: return u"Error adding record";
    case -2: return u"Error updating record";
    case -3: return u"Error deleting record";
    case -4: return u"Error updating record - record was modified by other process";
    case -5: return u"Error deleting record - record was modified by other process";
    case -6: return u"Error updating record - record was deleted by other process";
    case -7: return u"Error deleting record - record was deleted by other process";
    case -8: return Text;
    case -9: return u"Cannot update record in temporary mode";
    case -10: return u"Cannot delete record in temporary mode";
    case -11: return u"Cannot cancel operation in temporary mode";
    case -12: return u"Record is locked";
    case -13: return u"Table is locked";
    default: return {};
  }
}

// A code without a text of its own, such as -20, leaves the message ending after the number and a
// space, and ErrorText empty.
EVDBEngineError::EVDBEngineError(int32_t ErrorCode, const UnicodeString& Text)
    : EDatabaseError(Format(u"Vavadeze Engine Error # %d %s", {ErrorCode, EngineErrorText(ErrorCode, Text)})),
      FErrorCode(ErrorCode), FErrorText(EngineErrorText(ErrorCode, Text)) {}

void RaiseEngineError(int32_t Code, const UnicodeString& Text) { throw EVDBEngineError(Code, Text); }

void CheckEngineResult(int32_t Code, const UnicodeString& Text) {
  if (Code != 0) RaiseEngineError(Code, Text);
}

void DatabaseError(const UnicodeString& Message, const TComponent* Component) {
  if (Component && !Component->Name().empty()) throw EDatabaseError(Component->Name() + u": " + Message);
  throw EDatabaseError(Message);
}

void DatabaseErrorFmt(const UnicodeString& Fmt, std::initializer_list<TVarRec> Args, const TComponent* Component) {
  DatabaseError(Format(Fmt, Args), Component);
}

// ---- Engine managers ------------------------------------------------------------------------------------

void EngineManagerCreate() {
  // An existing manager is kept, so a repeated call neither leaks it nor pulls it away from the
  // session that holds it.
  if (!State().GlobalManager) State().GlobalManager = new TVDBSessionComponentManager;
}

void EngineManagerFree() {
  TAccessState& s = State();
  // The current pointer is dropped before the delete, so that it does not go on pointing at a
  // freed manager.
  if (s.CurrentManager == s.GlobalManager) s.CurrentManager = nullptr;
  delete s.GlobalManager;
  s.GlobalManager = nullptr;
}

TVDBSessionComponentManager* EngineManagerGet() {
  if (!State().GlobalManager) RaiseNotInitialized();
  return State().GlobalManager;
}

TVDBSessionComponentManager* EngineManagerNew() { return new TVDBSessionComponentManager; }

void EngineManagerDispose(TVDBSessionComponentManager* Manager) {
  if (State().CurrentManager == Manager) State().CurrentManager = nullptr;
  delete Manager;
}

void EngineManagerSetCurrent(TVDBSessionComponentManager* Manager) { State().CurrentManager = Manager; }
TVDBSessionComponentManager* EngineManagerCurrent() { return State().CurrentManager; }
bool EngineInitialized() { return State().GlobalManager != nullptr; }

// ---- Unit-wide state --------------------------------------------------------------------------------------

std::recursive_mutex& SessionLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex; // never destroyed: used up to the last exit
  return *lock;
}

TVDBSessionList* Sessions() { return State().SessionList; }
TVDBSession* DefaultSession() { return State().DefaultSession; }

TVDBSession& GetDefaultSession() {
  if (!State().DefaultSession) RaiseNotInitialized();
  return *State().DefaultSession;
}

bool DesignFlag() { return State().DesignFlag; }
void SetDesignFlag() { State().DesignFlag = true; }

bool VDBAccessInitialized() { return State().SessionList != nullptr; }

void VDBAccessInitialize() {
  TAccessState& s = State();
  if (s.SessionList) return;
  {
    TVDBDatabaseDataList& list = DatabaseDataList();
    TVDBScopedLock<TVDBDatabaseDataList> lock(list);
    bool haveMemory = false;
    // An entry that is already listed is reused; a second memory database data object is not
    // added.
    for (int32_t i = 0; i < list.Count(); ++i)
      haveMemory = haveMemory || dynamic_cast<TVDBMemoryDatabaseData*>(list.Items(i)) != nullptr;
    if (!haveMemory) list.Add(new TVDBMemoryDatabaseData);
    TemporaryDatabaseData(); // made and listed when missing
  }
  s.DesignFlag = false;
  // The list has to be stored before the session is made, because the constructor registers itself
  // through CheckedSessions, which raises 20007 without a list. Being first in the empty list is
  // what makes this session the default one.
  s.SessionList = new TVDBSessionList;
  auto* session = new TVDBSession(nullptr);
  s.DefaultSession = session;
  session->SetSessionName(u"Default");
}

void VDBAccessFinalize() {
  TAccessState& s = State();
  if (!s.SessionList) return;
  {
    // Entered before the list's destructor takes the list's own lock. SetSessionName uses the same
    // order, holding the session lock while FindSession enters FLock; the reverse order could
    // deadlock.
    TSessionGuard guard(SessionLock());
    TVDBSessionList* list = s.SessionList;
    delete list; // frees every session, the last first
    // Cleared after the delete, not before: each session destructor reaches the list through
    // Sessions() to give back its automatic number and to remove itself.
    s.SessionList = nullptr;
    s.DefaultSession = nullptr;
  }
  TVDBDatabaseDataList& list = DatabaseDataList();
  TVDBScopedLock<TVDBDatabaseDataList> lock(list);
  list.FreeAll();
  // Closing the default session normally frees the global manager already, and then this deletes
  // null. It matters for a manager that was created without an active default session.
  delete s.GlobalManager;
  s.GlobalManager = nullptr;
  s.CurrentManager = nullptr;
}

// ---- TVDBSessionList --------------------------------------------------------------------------------------

TVDBSessionList::~TVDBSessionList() { FreeSessions(); }

void TVDBSessionList::AddSession(TVDBSession& Session) {
  TSessionGuard guard(FLock);
  // Tested before the push, while the list can still be empty.
  Session.FDefault = FSessions.empty();
  FSessions.push_back(&Session);
}

void TVDBSessionList::RemoveSession(TVDBSession& Session) {
  TSessionGuard guard(FLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), &Session), FSessions.end());
}

TVDBSession* TVDBSessionList::FindSession(const UnicodeString& Name) {
  TSessionGuard guard(FLock);
  // An empty name does not reach the scan. Sessions are listed before they are named, so the scan
  // could otherwise match one that has no name yet.
  if (Name.empty()) return DefaultSession();
  for (TVDBSession* s : FSessions)
    if (SameText(std::u16string_view(s->SessionName()), std::u16string_view(Name))) return s;
  return nullptr;
}

TVDBSession& TVDBSessionList::GetSessionByName(const UnicodeString& Name) {
  if (TVDBSession* s = FindSession(Name)) return *s;
  throw EVDBException::CreateNativeFmt(20002, SInvalidSessionName, {Name});
}

void TVDBSessionList::FreeSessions() {
  TSessionGuard guard(FLock);
  while (!FSessions.empty()) {
    TVDBSession* last = FSessions.back();
    delete last; // leaves the list on its way out
    // Drops the entry if the destructor did not take it out, so that the loop ends. The freed
    // pointer is compared here, not followed.
    if (!FSessions.empty() && FSessions.back() == last) FSessions.pop_back();
  }
}

int TVDBSessionList::Count() {
  TSessionGuard guard(FLock);
  return static_cast<int>(FSessions.size());
}

TVDBSession& TVDBSessionList::Sessions(int Index) {
  TSessionGuard guard(FLock);
  return *FSessions.at(static_cast<size_t>(Index));
}

TVDBSession* TVDBSessionList::DefaultSession() { return qzr::DefaultSession(); }

// ---- TVDBSession --------------------------------------------------------------------------------------------

namespace {

const TClassInfo& SessionClassInfo() {
  // Built once, on the first call. An automatic SessionName is not stored, because reading it back
  // after AutoSessionName has been set would meet the refusal in SetSessionName.
  static const TClassInfo info =
      TClassBuilder<TVDBSession>("TVDBSession", &TComponent::StaticClassInfo())
          .Boolean("Active", &TVDBSession::Active, &TVDBSession::SetActive, {.Default = 0})
          .Boolean("AutoSessionName", &TVDBSession::AutoSessionName, &TVDBSession::SetAutoSessionName,
                   {.Default = 0})
          .Boolean("KeepConnections", &TVDBSession::KeepConnections, {.Default = 1})
          .String("SessionName", &TVDBSession::SessionName, &TVDBSession::SetSessionName,
                  {.Stored = [](const TVDBSession& s) { return !s.AutoSessionName(); }})
          .Build();
  return info;
}

} // namespace

const TClassInfo& TVDBSession::StaticClassInfo() { return SessionClassInfo(); }
const TClassInfo& TVDBSession::GetClassInfo() const { return StaticClassInfo(); }

TVDBSession::TVDBSession(TComponent* AOwner) : TComponent(AOwner) {
  TVDBSessionList& list = CheckedSessions();
  // The check comes before AddSession because a constructor that throws does not run this class's
  // destructor; a session listed earlier would leave a dangling pointer in the list.
  CheckOwnerSessions(AOwner, this, false);
  list.AddSession(*this);
}

TVDBSession::~TVDBSession() {
  Destroying();
  try {
    // Closing can raise, and an exception must not leave a destructor, so it ends in the handler
    // below.
    SetActive(false);
  } catch (...) {
    // A database that failed to close has dropped its engine session all the same.
  }
  // Owned databases go with their session; the others move, closed, to the default session.
  DestroyComponents();
  // The loop walks a copy, so it stays valid if SessionGone changes FDatabases.
  std::vector<TVDBDatabase*> left = FDatabases;
  for (TVDBDatabase* db : left) db->SessionGone(*this);
  FDatabases.clear();
  if (TVDBSessionList* list = Sessions()) {
    TSessionGuard guard(SessionLock());
    // Returns the automatic number, so that a later session can take it.
    if (FAutoNumber >= 0 && size_t(FAutoNumber) < list->FAutoNumbers.size()) list->FAutoNumbers[size_t(FAutoNumber)] = false;
    list->RemoveSession(*this);
  }
  // With the pointer cleared, GetDefaultSession raises 20007 instead of handing out a freed
  // session.
  if (State().DefaultSession == this) State().DefaultSession = nullptr;
}

void TVDBSession::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  // Setting the present state again does nothing, so OnStartup does not run a second time for an
  // active session.
  if (Value != Active()) ChangeActive(Value);
}

void TVDBSession::ChangeActive(bool On) {
  TSessionGuard guard(SessionLock());
  if (On) {
    // Runs before the name check, so the handler can still supply a missing name.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) DatabaseError(SSessionNameMissing, this);
    if (!FDefault) GetDefaultSession().SetActive(true);
    // Taking the manager is the last step because it is what makes Active() true: an exception
    // from the steps above leaves the session inactive. The default session shares the global
    // manager, and any other session owns a new one.
    if (FDefault) {
      EngineManagerCreate();
      FManager = EngineManagerGet();
    } else {
      FManager = EngineManagerNew();
    }
    return;
  }
  EngineManagerSetCurrent(FManager);
  // Freeing or closing a database may take others out of the list; the index is checked on each step.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    // For example, if freeing the database at index 4 of 5 also removes another one, 3 remain;
    // index 3 is then skipped and the loop goes on at 2.
    if (i >= FDatabases.size()) continue;
    TVDBDatabase* db = FDatabases[i];
    if (db->Automatic() && !db->IsDestroying())
      delete db;
    else
      db->Close();
  }
  if (FDefault) {
    EngineManagerFree();
  } else {
    EngineManagerDispose(FManager);
    TVDBSession* def = DefaultSession();
    EngineManagerSetCurrent(def ? def->FManager : nullptr);
  }
  // The manager stays set until here, so a Lock taken while the databases close finds the session
  // active and does not start it again.
  FManager = nullptr;
}

void TVDBSession::CheckInactive() {
  if (Active()) DatabaseError(SSessionActive, this);
}

void TVDBSession::SetSessionName(const UnicodeString& Value) {
  // FNaming lets the class's own automatic naming through, while a name set from outside is
  // refused.
  if (FAutoSessionName && !FNaming) DatabaseError(SAutoSessionActive, this);
  CheckInactive();
  TSessionGuard guard(SessionLock());
  // An empty name skips the duplicate test, because FindSession answers "" with the default
  // session, which would then be reported as a duplicate. Finding this session itself is fine, so
  // a change of letter case is accepted.
  if (!Value.empty()) {
    TVDBSession* other = CheckedSessions().FindSession(Value);
    if (other && other != this) DatabaseErrorFmt(SDuplicateSessionName, {Value}, this);
  }
  FSessionName = Value;
}

void TVDBSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    CheckOwnerSessions(Owner(), this, true);
    TSessionGuard guard(SessionLock());
    std::vector<bool>& bits = CheckedSessions().FAutoNumbers;
    // Takes the lowest free number: with 0 and 2 in use, n becomes 1 and the name ends in _2. A
    // new bit is added when all are taken.
    size_t n = 0;
    while (n < bits.size() && bits[n]) ++n;
    if (n == bits.size()) bits.push_back(false);
    bits[n] = true;
    FAutoNumber = int32_t(n);
    try {
      MakeAutoSessionName();
    } catch (...) {
      // A name that cannot be taken must not keep its number from the next session.
      bits[n] = false;
      FAutoNumber = -1;
      throw;
    }
  } else if (FAutoNumber >= 0) {
    TSessionGuard guard(SessionLock());
    std::vector<bool>& bits = CheckedSessions().FAutoNumbers;
    if (size_t(FAutoNumber) < bits.size()) bits[size_t(FAutoNumber)] = false;
    FAutoNumber = -1;
  }
  // Set last, so a failed switch leaves the property at its old value.
  FAutoSessionName = Value;
}

void TVDBSession::SetName(UnicodeString Name) {
  TComponent::SetName(std::move(Name));
  // The automatic name is built from the component name, so it has to follow once the new one is
  // stored.
  if (FAutoSessionName) MakeAutoSessionName();
}

void TVDBSession::MakeAutoSessionName() {
  // The destructor lowers the flag even when SetSessionName raises; a flag left up would let
  // outside callers change an automatic name.
  struct TNamingGuard {
    bool& Flag;
    explicit TNamingGuard(bool& f) : Flag(f) { Flag = true; }
    ~TNamingGuard() { Flag = false; }
  };
  {
    TNamingGuard naming(FNaming);
    // Numbers count from 0 and names from 1: component "Session1" with number 0 becomes
    // "Session1_1".
    SetSessionName(Format(u"%s_%d", {this->Name(), FAutoNumber + 1}));
  }
  UpdateOwnerComponents();
}

// Gives this session's name to the datasets and databases with the same owner. Those whose name
// already matches, ignoring case, are left alone, so they are not set again.
void TVDBSession::UpdateOwnerComponents() {
  TComponent* owner = Owner();
  if (!owner) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* c = owner->Components(i);
    if (auto* ds = dynamic_cast<IVDBDataSetLink*>(c)) {
      if (!SameText(std::u16string_view(ds->DataSetSessionName()), std::u16string_view(FSessionName)))
        ds->StoreDataSetSessionName(FSessionName);
    } else if (auto* db = dynamic_cast<TVDBDatabase*>(c)) {
      if (!SameText(std::u16string_view(db->SessionName()), std::u16string_view(FSessionName)))
        db->SetSessionName(FSessionName);
    }
  }
}

// Guards automatic naming from both sides. Switching it on (Enabling) fails if the owner holds any
// other session; adding a session fails only if a sibling already names itself automatically.
// Without an owner there are no siblings to test.
void TVDBSession::CheckOwnerSessions(TComponent* Owner, TVDBSession* Self, bool Enabling) {
  if (!Owner) return;
  for (int i = 0; i < Owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TVDBSession*>(Owner->Components(i));
    if (!other || other == Self) continue;
    if (Enabling) DatabaseError(SAutoSessionExclusive, Self);
    if (other->FAutoSessionName) DatabaseErrorFmt(SAutoSessionExists, {other->Name()}, Self);
  }
}

void TVDBSession::Loaded() {
  TComponent::Loaded();
  // Siblings get the session name before the session is activated. Activation waits for this point
  // because SetActive merely stores the value while the component is loading.
  if (FAutoSessionName) UpdateOwnerComponents();
  if (FStreamedActive) SetActive(true);
}

void TVDBSession::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Only arriving components matter here: they take the automatic name at once, as those present
  // earlier did through UpdateOwnerComponents.
  if (!FAutoSessionName || Operation != opInsert || !AComponent) return;
  if (auto* ds = dynamic_cast<IVDBDataSetLink*>(AComponent)) {
    ds->StoreDataSetSessionName(FSessionName);
  } else if (auto* db = dynamic_cast<TVDBDatabase*>(AComponent)) {
    // Through its binding, so that the database also moves into this session's list.
    if (&db->Session() != this) {
      db->FSessionName = FSessionName;
      db->BindSession(false);
    }
  }
}

void TVDBSession::Lock() {
  SessionLock().lock();
  try {
    if (Active())
      EngineManagerSetCurrent(FManager);
    else
      SetActive(true);
  } catch (...) {
    // A failed activation must release the lock here, since the caller gets an exception and has
    // no reason to call Unlock.
    SessionLock().unlock();
    throw;
  }
}

void TVDBSession::Unlock() { SessionLock().unlock(); }

// ---- Databases of a session -----------------------------------------------------------------------------

void TVDBSession::AddDatabase(TVDBDatabase& Database) {
  {
    TSessionGuard guard(SessionLock());
    FDatabases.push_back(&Database);
  }
  // Called after the list is changed and this method's own guard is released, so the hook sees the
  // database already listed.
  DatabaseNotify(2, Database);
}

void TVDBSession::RemoveDatabase(TVDBDatabase& Database) {
  {
    TSessionGuard guard(SessionLock());
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), &Database), FDatabases.end());
  }
  DatabaseNotify(3, Database);
}

void TVDBSession::DatabaseNotify(int Code, TVDBDatabase& Database) {
  if (DatabaseHook) DatabaseHook(Code, Database);
}

TVDBDatabase* TVDBSession::FindDatabase(const UnicodeString& Name) {
  TVDBScopedLock<TVDBSession> lock(*this);
  for (TVDBDatabase* db : FDatabases) {
    // Without this test, a search for "" would return any unnamed database; an automatic one may
    // have been opened under that name.
    if (db->DatabaseName().empty() && !db->Automatic()) continue;
    if (SameText(std::u16string_view(db->DatabaseName()), std::u16string_view(Name))) return db;
  }
  return nullptr;
}

TVDBDatabase* TVDBSession::FindDatabaseFor(const UnicodeString& Name, TComponent* Owner) {
  TVDBScopedLock<TVDBSession> lock(*this);
  // If two owners each have a HandleShared database named "Main", each gets its own. Otherwise the
  // first "Main" in the session's list answers.
  for (TVDBDatabase* db : FDatabases)
    if (db->Owner() == Owner && db->HandleShared &&
        SameText(std::u16string_view(db->DatabaseName()), std::u16string_view(Name)))
      return db;
  return FindDatabase(Name);
}

TVDBDatabase& TVDBSession::OpenDatabase(const UnicodeString& Name, TComponent* Owner) {
  TVDBScopedLock<TVDBSession> lock(*this);
  TVDBDatabase* db = FindDatabaseFor(Name, Owner);
  bool created = false;
  if (!db) {
    // Owned by the session, so a database still there when the session is destroyed goes with it.
    db = TComponent::NewComponent<TVDBDatabase>(this);
    created = true;
    try {
      db->FAutomatic = true;
      db->SetDatabaseName(Name);
      db->SetKeepConnection(KeepConnections);
      db->SilentMode = true;
    } catch (...) {
      delete db;
      throw;
    }
  }
  try {
    db->Open();
  } catch (...) {
    // A database that was found rather than created here may have other users, so it outlives the
    // failed open.
    if (created) delete db;
    throw;
  }
  // Counted after the open has succeeded, so a caller that gets an exception has nothing to
  // release.
  ++db->FUseCount;
  return *db;
}

void TVDBSession::ReleaseDatabase(TVDBDatabase& Database) {
  if (Database.FUseCount > 0) --Database.FUseCount;
  // Two opens make the count 2: the first release leaves 1 and returns, the second reaches 0 and
  // goes on unless the connection is to be kept.
  if (Database.FUseCount != 0 || Database.KeepConnection()) return;
  if (Database.Automatic()) {
    // A release that arrives while the database is already being destroyed must not delete it a
    // second time.
    if (!Database.IsDestroying()) delete &Database;
  } else {
    Database.Close();
  }
}

TVDBBaseSession* TVDBSession::FindSharedEngineSession(const UnicodeString& Name) {
  // Takes the plain lock instead of the session's own Lock, so asking does not activate an
  // inactive session.
  TSessionGuard guard(SessionLock());
  for (TVDBDatabase* db : FDatabases)
    if (db->Connected() && db->HandleShared &&
        SameText(std::u16string_view(db->DatabaseName()), std::u16string_view(Name)))
      return db->EngineSession();
  return nullptr;
}

} // namespace qzr
