// Sessions, the session list, the dataset-level engine error and the access layer's start-up and
// shut-down. This file also holds the start routine of the access layer's tests: every test process
// starts the layer before its first test and shuts it down after its last, as the program does.
#include "engine/access/VDBSession.h"

#include "engine/access/VDBDatabase.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBMemEngine.h"
#include "engine/storage/engine/VDBTempEngine.h"
#include "platform/Classes.h"
#include "platform/ComponentStream.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qzr;
using namespace qzrtest;

namespace {

// Exercises the access layer through its process-wide state: the session list, the default
// session, the list of database data and the engine manager. The plain tests restart or shut down
// that state themselves and must leave the layer running for whatever follows. The SessionTest
// cases work beside a default session that stays in place; their fixture deletes the sessions they
// made, closes the default one and checks that no other is left. Databases reach a session through
// their owner, through its name or through OpenDatabase, and the tests follow them as sessions
// open, close and go.
class TAccessLayerEnvironment : public ::testing::Environment {
public:
  void SetUp() override { VDBAccessInitialize(); }
  void TearDown() override { VDBAccessFinalize(); }
};

// Runs f, which must raise the platform's dataset error, and answers its message.
template <typename F>
UnicodeString DatabaseErrorOf(F&& f) {
  // The engine error is caught first because it is itself an EDatabaseError; in the other order it
  // would pass for a plain dataset error.
  try {
    f();
  } catch (const EVDBEngineError&) {
    ADD_FAILURE() << "an engine error instead of a plain dataset error";
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  // Reached when f raised nothing, and also after the engine error branch. The empty answer then
  // fails the caller's comparison of texts as well.
  ADD_FAILURE() << "no EDatabaseError";
  return {};
}

// Sessions made by a test go with it, whatever it leaves active.
class SessionTest : public ::testing::Test {
protected:
  // Deletes the sessions without an owner, newest first. The default session belongs to the access
  // layer, so it is only closed, which lets the next test start with it inactive. A count of 1
  // also shows that sessions with an owner went with that owner.
  void TearDown() override {
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) delete *it;
    if (DefaultSession()) DefaultSession()->Close();
    EXPECT_EQ(Sessions()->Count(), 1);
  }
  TVDBSession& NewSession(const UnicodeString& Name = {}, TComponent* Owner = nullptr) {
    auto* s = Owner ? TComponent::NewComponent<TVDBSession>(Owner) : new TVDBSession(nullptr);
    // Only a session without an owner is noted for deletion; an owned one would be deleted twice.
    // It is noted before it is named, so a refused name does not leak it.
    if (!Owner) FMade.push_back(s);
    if (!Name.empty()) s->SetSessionName(Name);
    return *s;
  }
  // A database file made by the engine, and a database component of session S on it.
  UnicodeString Kb() {
    // The file is made on first use and kept for the rest of the test, so several databases of one
    // test share it.
    if (FKb.empty()) {
      FKb = Utf8ToUtf16(FDir.File("kb.qzr"));
      CreateDb(Utf16ToUtf8(FKb));
    }
    return FKb;
  }
  // No session name is set here: being owned by S is enough to make the database one of S's, and
  // it is freed together with S.
  TVDBDatabase* NewDatabase(TVDBSession& S, const UnicodeString& Name) {
    auto* db = TComponent::NewComponent<TVDBDatabase>(&S);
    db->SetDatabaseName(Name);
    db->SetDatabaseFileName(Kb());
    return db;
  }
  std::vector<TVDBSession*> FMade;
  // Members are destroyed after TearDown, so the sessions and their databases are gone before the
  // directory is removed.
  TempDir FDir;
  UnicodeString FKb;
};

// ---- Start-up and shut-down ------------------------------------------------------------------------------

// Tests that ran before in this process may have activated the default session: these start afresh.
void RestartAccessLayer() {
  // Starting alone would not do, since a start while the layer is running changes nothing.
  VDBAccessFinalize();
  VDBAccessInitialize();
}

TEST(VDBAccessUnit, StartUpMakesTheBuiltInDatabasesAndTheDefaultSession) {
  RestartAccessLayer();
  ASSERT_TRUE(VDBAccessInitialized());
  TVDBDatabaseDataList& list = DatabaseDataList();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_NE(dynamic_cast<TVDBMemoryDatabaseData*>(list.Items(0)), nullptr);
  EXPECT_EQ(list.Items(0)->DatabaseName, u"MEMORY");
  EXPECT_EQ(list.Items(1), &TemporaryDatabaseData());
  ASSERT_NE(DefaultSession(), nullptr);
  EXPECT_EQ(DefaultSession()->SessionName(), u"Default");
  EXPECT_TRUE(DefaultSession()->IsDefault());
  EXPECT_FALSE(DefaultSession()->Active());
  EXPECT_EQ(Sessions()->Count(), 1);
  EXPECT_FALSE(DesignFlag());
  VDBAccessInitialize(); // a second start changes nothing
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(Sessions()->Count(), 1);
}

TEST(VDBAccessUnit, ShutDownLeavesNoSessionAndNoDatabaseData) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  {
    // The creating database is destroyed at the end of this block, before another session opens
    // the file.
    auto creator = std::make_unique<TVDBDatabase>();
    creator->SetDatabaseName(u"creator");
    creator->SetDatabaseFileName(Utf8ToUtf16(path));
    creator->CreateDatabase();
  }
  // What a careless run leaves behind: sessions, active ones, databases connected to a file and to MEMORY.
  auto* other = new TVDBSession(nullptr);
  other->SetSessionName(u"Other");
  auto* db = TComponent::NewComponent<TVDBDatabase>(other);
  db->SetDatabaseName(u"kb");
  db->SetDatabaseFileName(Utf8ToUtf16(path));
  db->Open();
  TVDBDatabase& mem = DefaultSession()->OpenDatabase(u"MEMORY", nullptr);
  EXPECT_TRUE(mem.Connected());
  EXPECT_TRUE(other->Active());
  EXPECT_TRUE(EngineInitialized());
  // Two built-in entries and one for the opened file make 3; opening MEMORY adds none, as it is
  // already in the list.
  ASSERT_EQ(DatabaseDataList().Count(), 3);

  // Nothing was closed beforehand, so the shut-down has to cope with two active sessions and two
  // connected databases by itself.
  VDBAccessFinalize();
  EXPECT_FALSE(VDBAccessInitialized());
  EXPECT_EQ(Sessions(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  EXPECT_EQ(DatabaseDataList().Count(), 0);
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(NativeCodeOf([] { EngineManagerGet(); }), 20007);
  // Without the layer a database cannot even be constructed: it fails with the same code as a
  // request for the engine manager.
  EXPECT_EQ(NativeCodeOf([] { TVDBDatabase lost; }), 20007);
  VDBAccessFinalize(); // nothing left to free
  // The layer is started again because later tests in this process expect it to be running.
  VDBAccessInitialize();
  EXPECT_EQ(DatabaseDataList().Count(), 2);
  EXPECT_EQ(DefaultSession()->SessionName(), u"Default");
}

TEST(VDBAccessUnit, TheEngineManagerIsThereWhileTheDefaultSessionIsActive) {
  // The restart gives an inactive default session; were it still open from an earlier test, the
  // first request below would find a manager.
  RestartAccessLayer();
  EXPECT_EQ(NativeCodeOf([] { EngineManagerGet(); }), 20007);
  DefaultSession()->Open();
  EXPECT_TRUE(EngineInitialized());
  EXPECT_NE(EngineManagerGet(), nullptr);
  DefaultSession()->Close();
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(CaughtVDB([] { EngineManagerGet(); }).Message(), u"Database Engine is not initialized - Native error: 20007");
}

// ---- The engine error -------------------------------------------------------------------------------------

TEST(VDBEngineError, CarriesTheTextOfItsCode) {
  const std::pair<int32_t, const char16_t*> cases[] = {
      {-1, u"Error adding record"},
      {-2, u"Error updating record"},
      {-3, u"Error deleting record"},
      {-4, u"Error updating record - record was modified by other process"},
      {-5, u"Error deleting record - record was modified by other process"},
      {-6, u"Error updating record - record was deleted by other process"},
      {-7, u"Error deleting record - record was deleted by other process"},
      {-9, u"Cannot update record in temporary mode"},
      {-10, u"Cannot delete record in temporary mode"},
      {-11, u"Cannot cancel operation in temporary mode"},
      {-12, u"Record is locked"},
      {-13, u"Table is locked"},
  };
  // Code -8 is missing from the table because it carries the caller's message. For the codes
  // listed, the message passed in is dropped in favour of the fixed text.
  for (const auto& [code, text] : cases) {
    EVDBEngineError e(code, u"ignored");
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.ErrorText(), text);
    EXPECT_EQ(e.Message(), u"Vavadeze Engine Error # " + Utf8ToUtf16(std::to_string(code)) + u" " + text);
  }
  EXPECT_EQ(EVDBEngineError(-12, u"").Message(), u"Vavadeze Engine Error # -12 Record is locked");
  // The cursor's own message goes through unchanged, format characters and all.
  EXPECT_EQ(EVDBEngineError(-8, u"Key violation 100% '%s'").Message(),
            u"Vavadeze Engine Error # -8 Key violation 100% '%s'");
  // A code next to the known range has no text, and the message passed in is not used either; the
  // space after the number remains.
  EXPECT_EQ(EVDBEngineError(-14, u"x").Message(), u"Vavadeze Engine Error # -14 ");
  EXPECT_EQ(EVDBEngineError(7, u"x").ErrorText(), u"");
}

TEST(VDBEngineError, CheckEngineResultRaisesOnlyForAFailure) {
  EXPECT_NO_THROW(CheckEngineResult(0, u"whatever"));
  try {
    CheckEngineResult(-3, u"");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) { // a dataset error like any other
    // The cast succeeds only if the error was thrown as its own type, so a handler for the base
    // class can still get at the code.
    auto* engine = dynamic_cast<const EVDBEngineError*>(&e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->ErrorCode(), -3);
  }
}

// ---- Sessions --------------------------------------------------------------------------------------------

TEST_F(SessionTest, TheEmptyNameAndDefaultInAnyCaseFindTheDefaultSession) {
  TVDBSession& mine = NewSession(u"Mine");
  for (const char16_t* name : {u"", u"Default", u"default", u"DEFAULT"})
    EXPECT_EQ(Sessions()->FindSession(name), DefaultSession()) << Utf16ToUtf8(name);
  EXPECT_EQ(Sessions()->FindSession(u"MINE"), &mine);
  // The whole name must match, not just its beginning.
  EXPECT_EQ(Sessions()->FindSession(u"Mine2"), nullptr);
  // Only ASCII letters fold: the session list compares names as the platform's CompareText does.
  TVDBSession& umlaut = NewSession(u"\u00C4rger");
  EXPECT_EQ(Sessions()->FindSession(u"\u00E4rger"), nullptr);
  // The first letter is the same character in both names and only r, g, e and r change case, so
  // this one is found.
  EXPECT_EQ(Sessions()->FindSession(u"\u00C4RGER"), &umlaut);
  // FindSession answers null for an unknown name, whereas GetSessionByName raises an error.
  EXPECT_EQ(CaughtVDB([] { Sessions()->GetSessionByName(u"Nobody"); }).Message(),
            u"Invalid session name 'Nobody' - Native error: 20002");
}

TEST_F(SessionTest, NamesAreUniqueAndFixedWhileActive) {
  TVDBSession& first = NewSession(u"Viewer");
  TVDBSession& second = NewSession();
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetSessionName(u"VIEWER"); }), u"Duplicate session name 'VIEWER'");
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetSessionName(u"default"); }), u"Duplicate session name 'default'");
  // A refused name leaves the old one in place, here the empty one, which is why opening fails
  // next.
  EXPECT_EQ(second.SessionName(), u"");
  EXPECT_EQ(DatabaseErrorOf([&] { second.Open(); }), u"Session name missing");
  EXPECT_FALSE(second.Active());
  first.SetSessionName(u"viewer"); // its own name in another case is no duplicate
  first.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { first.SetSessionName(u"Other"); }),
            u"Cannot perform this operation on an active session");
  EXPECT_EQ(first.SessionName(), u"viewer");
  first.Close();
  first.SetSessionName(u"Other");
  // The failing component is named in front of the message.
  second.SetName(u"Session2");
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetSessionName(u"Other"); }), u"Session2: Duplicate session name 'Other'");
}

TEST_F(SessionTest, ActivatingASessionActivatesTheDefaultSessionFirst) {
  TVDBSession& s = NewSession(u"S");
  std::vector<std::string> order;
  DefaultSession()->OnStartup = [&](TComponent&) { order.push_back("default"); };
  s.OnStartup = [&](TComponent&) { order.push_back("S"); };
  s.Open();
  s.Open(); // the current value: nothing
  // The handler refers to a local vector and the default session outlives this test, so it must be
  // taken off before the vector goes.
  DefaultSession()->OnStartup = nullptr;
  EXPECT_TRUE(s.Active());
  EXPECT_TRUE(DefaultSession()->Active());
  // The handler of S runs before that of the default session, so code in it cannot count on the
  // default session's own start-up handler having run.
  EXPECT_EQ(order, (std::vector<std::string>{"S", "default"}));
  EXPECT_NE(EngineManagerGet(), nullptr);
  s.Close();
  EXPECT_FALSE(s.Active());
  EXPECT_TRUE(DefaultSession()->Active());
  EXPECT_EQ(EngineManagerCurrent(), EngineManagerGet()); // back to the default session's manager
}

TEST_F(SessionTest, AutomaticNamesTakeTheLowestFreeNumber) {
  // Three owners are needed because an owner may hold just one automatic session. They are
  // destroyed at the end of the test body, before TearDown counts the sessions.
  TComponent form1(nullptr), form2(nullptr), form3(nullptr);
  TVDBSession& a = NewSession({}, &form1);
  a.SetName(u"Session1");
  a.SetAutoSessionName(true);
  // The name is the component's name, an underscore and the number counted from 1, so number 0
  // gives Session1_1.
  EXPECT_EQ(a.SessionName(), u"Session1_1");
  EXPECT_EQ(DatabaseErrorOf([&] { a.SetSessionName(u"x"); }),
            u"Session1: Cannot modify SessionName while AutoSessionName is enabled");
  TVDBSession& b = NewSession({}, &form2);
  b.SetName(u"Session1");
  b.SetAutoSessionName(true);
  // The other owner has a session component of the same name, and the number keeps the two session
  // names apart.
  EXPECT_EQ(b.SessionName(), u"Session1_2");
  a.SetAutoSessionName(false); // frees number 0
  TVDBSession& c = NewSession({}, &form3);
  c.SetName(u"Other");
  c.SetAutoSessionName(true);
  EXPECT_EQ(c.SessionName(), u"Other_1");
  c.SetName(u"Renamed"); // renaming renames the session
  // Only the part before the underscore follows the component's name; the number is kept.
  EXPECT_EQ(c.SessionName(), u"Renamed_1");
  // One automatic session per owner, and none beside it.
  EXPECT_EQ(DatabaseErrorOf([&] { NewSession({}, &form3); }),
            u"Cannot add a session to the form or data-module while session 'Renamed' has AutoSessionName enabled");
  // A second session may join form1 because a's automatic naming was switched off above. With two
  // sessions there, neither can be switched on alone: d is refused.
  TVDBSession& d = NewSession({}, &form1);
  EXPECT_EQ(DatabaseErrorOf([&] { d.SetAutoSessionName(true); }),
            u"Cannot enable AutoSessionName property with more than one session on a form or data-module");
}

TEST_F(SessionTest, AutomaticNamingRenamesTheOwnersDatabases) {
  TComponent form(nullptr);
  TVDBSession& s = NewSession({}, &form);
  s.SetName(u"Sess");
  auto* db = TComponent::NewComponent<TVDBDatabase>(&form);
  // With no session name of its own, and an owner that is not a session, the database starts in
  // the default session.
  EXPECT_EQ(&db->Session(), DefaultSession());
  s.SetAutoSessionName(true);
  EXPECT_EQ(db->SessionName(), u"Sess_1");
  EXPECT_EQ(&db->Session(), &s);
  // A database arriving later joins the session too.
  auto* late = TComponent::NewComponent<TVDBDatabase>(&form);
  EXPECT_EQ(late->SessionName(), u"Sess_1");
  EXPECT_EQ(&late->Session(), &s);
  EXPECT_EQ(s.DatabaseCount(), 2);
}

TEST_F(SessionTest, DeactivationFreesAutomaticDatabasesAndClosesTheOthers) {
  TVDBSession& s = NewSession(u"S");
  TVDBDatabase* mine = NewDatabase(s, u"KB");
  // A dataset asking for a database of that name gets this one, counted.
  EXPECT_EQ(&s.OpenDatabase(u"kb", nullptr), mine);
  // The name was asked for as kb and matched KB, so no second database was made.
  EXPECT_EQ(mine->UseCount(), 1);
  EXPECT_FALSE(mine->Automatic());
  EXPECT_EQ(DatabaseErrorOf([&] { mine->SetDatabaseName(u"Mine"); }),
            u"Cannot perform this operation on an open database");
  s.ReleaseDatabase(*mine);
  EXPECT_TRUE(mine->Connected()); // KeepConnection
  // The release left the connection open, and the name is fixed while it is, so the rename needs
  // this Close.
  mine->Close();
  mine->SetDatabaseName(u"Mine");
  mine->Open();
  // Without one of that name an automatic database is made; one that fails to open goes again.
  EXPECT_NE(NativeCodeOf([&] { s.OpenDatabase(u"Nope", nullptr); }), 0);
  // Only mine is left: the automatic database made for the unknown name was removed when it failed
  // to open.
  EXPECT_EQ(s.DatabaseCount(), 1);
  TVDBDatabase& automatic = s.OpenDatabase(u"MEMORY", nullptr);
  EXPECT_TRUE(automatic.Automatic());
  EXPECT_TRUE(automatic.SilentMode);
  EXPECT_TRUE(automatic.KeepConnection());
  EXPECT_EQ(automatic.Owner(), &s);
  EXPECT_EQ(s.DatabaseCount(), 2);
  std::vector<int> hooked;
  s.DatabaseHook = [&](int code, TVDBDatabase&) { hooked.push_back(code); };
  s.Close();
  EXPECT_EQ(s.DatabaseCount(), 1); // the automatic one is freed, the component stays
  EXPECT_EQ(&s.Databases(0), mine);
  EXPECT_FALSE(mine->Connected());
  // The automatic database was added last and is handled first. Going from the end keeps the
  // positions of the databases still to be closed valid when one is removed.
  EXPECT_EQ(hooked, (std::vector<int>{1, 3, 1})); // automatic: closed and removed; mine: closed
  // TearDown deletes s after the local vector is gone, so the hook must not stay in place.
  s.DatabaseHook = nullptr;
}

TEST_F(SessionTest, ReleasingTheLastUseFreesAnAutomaticDatabaseWithoutKeepConnection) {
  TVDBSession& s = NewSession(u"S");
  // Set before the first OpenDatabase, so that the automatic database is made without a lasting
  // connection.
  s.KeepConnections = false;
  TVDBDatabase& db = s.OpenDatabase(u"MEMORY", nullptr);
  s.OpenDatabase(u"MEMORY", nullptr);
  // Both calls gave the same database, which now needs two releases.
  EXPECT_EQ(db.UseCount(), 2);
  s.ReleaseDatabase(db);
  EXPECT_EQ(s.DatabaseCount(), 1);
  // The use count falls from 1 to 0 and the database is freed, so the reference db is not to be
  // used after this.
  s.ReleaseDatabase(db);
  EXPECT_EQ(s.DatabaseCount(), 0);
  TVDBDatabase* kept = NewDatabase(s, u"KB");
  kept->SetKeepConnection(false);
  s.OpenDatabase(u"KB", nullptr);
  s.ReleaseDatabase(*kept);
  EXPECT_EQ(s.DatabaseCount(), 1); // not automatic: closed, not freed
  EXPECT_FALSE(kept->Connected());
}

TEST_F(SessionTest, FreeingASessionMovesTheDatabasesItDoesNotOwnClosedToTheDefaultSession) {
  // Made without NewSession because the test deletes it itself; TearDown would delete it a second
  // time.
  auto* s = new TVDBSession(nullptr);
  s->SetSessionName(u"Gone");
  TVDBDatabase db;
  // This database has no owner and joins the session by name alone, so the session must not free
  // it.
  db.SetSessionName(u"Gone");
  db.SetDatabaseName(u"KB");
  db.SetDatabaseFileName(Kb());
  auto* owned = TComponent::NewComponent<TVDBDatabase>(s);
  owned->SetDatabaseName(u"Owned");
  db.Open();
  EXPECT_EQ(&db.Session(), s);
  EXPECT_EQ(s->DatabaseCount(), 2);
  delete s;
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(&db.Session(), DefaultSession());
  // The empty name stands for the default session, so a later lookup by name agrees with where the
  // database now is.
  EXPECT_EQ(db.SessionName(), u"");
  EXPECT_EQ(db.DatabaseName(), u"KB");
  // Only db moved over; the owned database was freed with its session.
  EXPECT_EQ(DefaultSession()->DatabaseCount(), 1);
  db.Open(); // and it works there
  EXPECT_TRUE(db.Connected());
}

TEST_F(SessionTest, TheSessionLockIsReentrantAndExcludesOtherThreads) {
  TVDBSession& s = NewSession(u"S");
  s.Lock();
  EXPECT_TRUE(s.Active()); // locking activates
  s.Lock();
  // Starts as true, so the false expected below can only come from the try in the other thread.
  std::atomic<bool> got{true};
  // The try needs a thread of its own: on this thread it would succeed, as the lock is reentrant.
  std::thread other([&] {
    got = SessionLock().try_lock();
    if (got) SessionLock().unlock();
  });
  other.join();
  EXPECT_FALSE(got);
  // Two Lock calls need two Unlock calls; after the first one the lock is still held once.
  s.Unlock();
  s.Unlock();
  std::thread again([&] {
    got = SessionLock().try_lock();
    if (got) SessionLock().unlock();
  });
  again.join();
  EXPECT_TRUE(got);
  // A failing activation leaves the lock.
  TVDBSession& nameless = NewSession();
  // Lock also activates, which fails for a session without a name. The caller gets an exception
  // and will not call Unlock, so Lock itself has to let go.
  EXPECT_THROW(nameless.Lock(), EDatabaseError);
  std::thread third([&] {
    got = SessionLock().try_lock();
    if (got) SessionLock().unlock();
  });
  third.join();
  EXPECT_TRUE(got);
}

TEST_F(SessionTest, AStreamedActiveIsAppliedByLoaded) {
  TVDBSession& s = NewSession(u"Streamed");
  s.Open();
  TMemoryStream stream;
  // The session is written while open, so the stream holds both its name and an active state.
  WriteComponentToStream(stream, s);
  s.Close();
  // Gives the name up, since the session read from the stream would otherwise be refused as a
  // duplicate.
  s.SetSessionName(u"Old");
  // Writing left the position at the end; reading has to begin at the start.
  stream.SetPosition(0);
  TVDBSession& read = NewSession();
  ReadComponentFromStream(stream, read);
  EXPECT_EQ(read.SessionName(), u"Streamed");
  // A session without a name cannot open, so the active state may take effect only once the name
  // has been read.
  EXPECT_TRUE(read.Active());
}

} // namespace
