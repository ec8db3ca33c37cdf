// Session components and the access layer's start-up and shut-down.
//
// A session groups database components: every TVDBDatabase belongs to exactly one TVDBSession, and
// datasets find (or have created) their database through the session named by their SessionName. All
// sessions stand in one process-wide TVDBSessionList; the first session ever added to it is the default
// session, named "Default", made by VDBAccessInitialize.
//
// Start-up and shut-down (VDBAccessInitialize / VDBAccessFinalize, or TVDBAccessUnit around a run):
//   - start-up creates the engine's shared database data list entries for the built-in MEMORY and TEMP
//     databases, the session list and the default session;
//   - shut-down frees every session still listed (the last first), which closes or frees their databases,
//     then every shared database data object left, so that no session and no database data survives.
//
// Locking: one re-entrant critical section (the session lock, SessionLock()) guards every change of a
// session's state and of its database list, the finding, opening and creating of databases, and the
// duplicate-name checks. It is always taken before any of the engine's locks, never after one.
//
// Invariants:
//   1. A session is active exactly while it has a manager.
//   2. The default session is active whenever any other session is.
//   3. A session's database list holds every TVDBDatabase bound to it, and nothing else; a database that
//      is freed leaves it, and a session that is freed moves the databases it does not own, closed, to
//      the default session.
#pragma once

#include "platform/ComponentStreamProps.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qzr {

class TVDBDatabase;
class TVDBBaseSession;
class TVDBSession;

// ---- Dataset-level errors -------------------------------------------------------------------------------

// The error of a dataset whose engine cursor operation answered a result code (-1 to -13). Its message
// is "Vavadeze Engine Error # <code> <text>".
class EVDBEngineError : public EDatabaseError {
public:
  // Text is used for -8 (the cursor's own message) and ignored for the codes that have a text of their own.
  EVDBEngineError(int32_t ErrorCode, const UnicodeString& Text);
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  const UnicodeString& ErrorText() const noexcept { return FErrorText; }

private:
  int32_t FErrorCode;
  UnicodeString FErrorText;
};

// The text of a result code: the fixed text of -1..-13 (for -8 the caller's), empty for any other code.
UnicodeString EngineErrorText(int32_t Code, const UnicodeString& Text);
[[noreturn]] void RaiseEngineError(int32_t Code, const UnicodeString& Text);
// Raises EVDBEngineError when Code is not 0.
void CheckEngineResult(int32_t Code, const UnicodeString& Text);

// The platform's dataset error: Message, preceded by "<component name>: " when Component has a name.
[[noreturn]] void DatabaseError(const UnicodeString& Message, const TComponent* Component = nullptr);
[[noreturn]] void DatabaseErrorFmt(const UnicodeString& Fmt, std::initializer_list<TVarRec> Args,
                                   const TComponent* Component = nullptr);

inline constexpr char16_t SSessionNameMissing[] = u"Session name missing";
inline constexpr char16_t SDuplicateSessionName[] = u"Duplicate session name '%s'";
inline constexpr char16_t SSessionActive[] = u"Cannot perform this operation on an active session";
inline constexpr char16_t SAutoSessionActive[] = u"Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr char16_t SAutoSessionExclusive[] =
    u"Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr char16_t SAutoSessionExists[] =
    u"Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";
inline constexpr char16_t SInvalidSessionName[] = u"Invalid session name '%s'"; // EVDBException 20002
inline constexpr char16_t SEngineNotInitialized[] = u"Database Engine is not initialized"; // 20007

// ---- What a session and a database reach of a dataset ---------------------------------------------------

// The dataset class (and its query subclass) implements this, so that sessions and databases reach the
// datasets of their owner and their users without knowing the dataset classes.
class IVDBDataSetLink {
public:
  virtual ~IVDBDataSetLink() = default;
  // Closes the dataset, which detaches it from its database's dataset list.
  virtual void CloseDataSet() = 0;
  // A query is closed before the tables of its database.
  virtual bool IsQueryDataSet() const = 0;
  virtual UnicodeString DataSetSessionName() const = 0;
  // Stores the session name without any check (automatic session naming).
  virtual void StoreDataSetSessionName(const UnicodeString& Name) = 0;
};

// ---- Engine managers ------------------------------------------------------------------------------------

// Marks the engine as initialised for a session; it carries nothing else.
class TVDBSessionComponentManager {};

// The global manager, made once for the default session; EngineManagerGet raises EVDBException 20007
// without one.
void EngineManagerCreate();
void EngineManagerFree();
TVDBSessionComponentManager* EngineManagerGet();
TVDBSessionComponentManager* EngineManagerNew();
void EngineManagerDispose(TVDBSessionComponentManager* Manager);
void EngineManagerSetCurrent(TVDBSessionComponentManager* Manager);
TVDBSessionComponentManager* EngineManagerCurrent();
bool EngineInitialized();

// ---- Sessions -------------------------------------------------------------------------------------------

// Called with 0 (database opened), 1 (closed), 2 (added to the session), 3 (removed from it).
using TVDBDatabaseHook = std::function<void(int Code, TVDBDatabase& Database)>;
using TNotifyEvent = std::function<void(TComponent& Sender)>;

class TVDBSession : public TComponent {
public:
  explicit TVDBSession(TComponent* AOwner = nullptr);
  ~TVDBSession() override;
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();

  bool Active() const { return FManager != nullptr; }
  // While the component is read from a stream only the value is kept (Loaded applies it).
  void SetActive(bool Value);
  void Close() { SetActive(false); }
  void Open() { SetActive(true); }

  const UnicodeString& SessionName() const { return FSessionName; }
  void SetSessionName(const UnicodeString& Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  bool KeepConnections = true;
  void SetName(UnicodeString Name) override;
  bool IsDefault() const { return FDefault; }
  int32_t AutoNumber() const { return FAutoNumber; }

  // Enters the session lock and makes this session current, activating it when it is not active.
  void Lock();
  void Unlock();

  // The session's databases in the order they joined.
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TVDBDatabase& Databases(int Index) const { return *FDatabases.at(static_cast<size_t>(Index)); }
  void AddDatabase(TVDBDatabase& Database);
  void RemoveDatabase(TVDBDatabase& Database);
  void DatabaseNotify(int Code, TVDBDatabase& Database);
  // The first database of that name (ignoring ASCII case); one without a name only when it is automatic.
  TVDBDatabase* FindDatabase(const UnicodeString& Name);
  // A HandleShared database of Owner with that name first, else FindDatabase.
  TVDBDatabase* FindDatabaseFor(const UnicodeString& Name, TComponent* Owner);
  // Finds or creates (automatic, owned by the session) the database and opens it; its use count goes up.
  TVDBDatabase& OpenDatabase(const UnicodeString& Name, TComponent* Owner);
  // The use count goes down; at 0 without KeepConnection an automatic database is freed, another closed.
  void ReleaseDatabase(TVDBDatabase& Database);
  // The engine session of a connected HandleShared database of that name, nil when none.
  TVDBBaseSession* FindSharedEngineSession(const UnicodeString& Name);

  TVDBDatabaseHook DatabaseHook; // nothing in the system sets one
  TNotifyEvent OnStartup;

  void Loaded() override;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TVDBSessionList;
  void ChangeActive(bool On);
  void CheckInactive();
  void MakeAutoSessionName();
  void UpdateOwnerComponents();
  static void CheckOwnerSessions(TComponent* Owner, TVDBSession* Self, bool Enabling);

  TVDBSessionComponentManager* FManager = nullptr; // owned unless it is the global manager
  std::vector<TVDBDatabase*> FDatabases;           // not owned
  bool FStreamedActive = false;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FNaming = false;
  UnicodeString FSessionName;
  int32_t FAutoNumber = -1;
};

class TVDBSessionList {
public:
  TVDBSessionList() = default;
  // Frees every session still listed, the last first.
  ~TVDBSessionList();
  TVDBSessionList(const TVDBSessionList&) = delete;
  TVDBSessionList& operator=(const TVDBSessionList&) = delete;

  void AddSession(TVDBSession& Session);
  void RemoveSession(TVDBSession& Session);
  // "" gives the default session; else the first of that name ignoring ASCII case; nil when none.
  TVDBSession* FindSession(const UnicodeString& Name);
  // As FindSession, but EVDBException 20002 for an unknown name.
  TVDBSession& GetSessionByName(const UnicodeString& Name);
  void FreeSessions();
  int Count();
  TVDBSession& Sessions(int Index);
  TVDBSession* DefaultSession();

private:
  friend class TVDBSession;
  std::recursive_mutex FLock;         // the list's own lock
  std::vector<TVDBSession*> FSessions; // not owned, except at FreeSessions
  std::vector<bool> FAutoNumbers;      // automatic session numbers in use
};

// The session lock (re-entrant; see the file comment).
std::recursive_mutex& SessionLock();
// The list and the default session while the access layer is started; nil otherwise.
TVDBSessionList* Sessions();
TVDBSession* DefaultSession();
// The default session; raises EVDBException 20007 before start-up.
TVDBSession& GetDefaultSession();

// Set once any database or dataset is created with an owner that is being designed; cleared at start-up.
bool DesignFlag();
void SetDesignFlag();

// ---- Start-up and shut-down -----------------------------------------------------------------------------

// Runs once; a second call while started does nothing.
void VDBAccessInitialize();
// Frees what start-up made and whatever the run left connected; nothing when not started.
void VDBAccessFinalize();
bool VDBAccessInitialized();

// Starts the access layer for its lifetime (the viewer's and the tests' start routines).
class TVDBAccessUnit {
public:
  TVDBAccessUnit() { VDBAccessInitialize(); }
  ~TVDBAccessUnit() { VDBAccessFinalize(); }
  TVDBAccessUnit(const TVDBAccessUnit&) = delete;
  TVDBAccessUnit& operator=(const TVDBAccessUnit&) = delete;
};

} // namespace qzr
