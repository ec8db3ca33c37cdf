// Local sessions on database files: creating, connecting read-only and single-user, the failures of an
// open, the shared database data of one file, passwords of joining sessions, transactions, and sessions
// of a second process.
#include "engine/storage/engine/VDBLocalSession.h"

#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/ByteIO.h"
#include "platform/RetrySettings.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <thread>

using namespace qzr;
using namespace qzrtest;

namespace {

class LocalSession : public ::testing::Test {
protected:
  void SetUp() override {
    FListCount = DatabaseDataList().Count();
    Path = Dir.File("kb.qzr");
  }
  // Every test leaves the shared list as it found it: nothing connected stays behind.
  void TearDown() override { EXPECT_EQ(DatabaseDataList().Count(), FListCount); }
  int32_t Added() { return DatabaseDataList().Count() - FListCount; }

  TempDir Dir;
  std::string Path;

private:
  int32_t FListCount = 0;
};

// The header of a closed file, read as an open reads it.
TVDBDatabaseHeader HeaderOf(const std::string& path) {
  std::vector<unsigned char> b = ReadAll(path);
  TVDBDatabaseHeader h;
  if (b.size() >= 76) h.Load(std::span<const uint8_t>(b.data(), 76));
  return h;
}

void PatchFile(const std::string& path, size_t offset, std::vector<unsigned char> bytes) {
  std::vector<unsigned char> b = ReadAll(path);
  if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  WriteAll(path, b);
}

// One page added by the session's transaction, so that commit and rollback have something to do.
void ChangeAPage(TVDBLocalSession& s) {
  TVDBPageManager* pm = s.DatabaseData()->PageManager;
  pm->ReleasePage(pm->AddPage(s.SessionID, ptTableRecord));
}

TEST_F(LocalSession, CreatesAClosedEmptyDatabaseWithTheComponentsDefaults) {
  auto creator = NewSession(Path);
  TVDBLocalSession fresh;
  EXPECT_EQ(fresh.PageSize, 4096);
  EXPECT_EQ(fresh.ExtentSize, 8);
  creator->CreateDatabase();
  EXPECT_FALSE(creator->GetConnected());
  EXPECT_EQ(Added(), 0);

  TVDBDatabaseHeader h = HeaderOf(Path);
  EXPECT_EQ(h.PageSize, 4096);
  EXPECT_EQ(h.ExtentSize, 8);
  EXPECT_EQ(h.ChangeCounter, 1); // the creation's one apply
  EXPECT_EQ(h.State, 2);
  EXPECT_EQ(h.Encrypted, 0);

  auto s = Connected(Path);
  EXPECT_TRUE(s->GetConnected());
  EXPECT_EQ(Added(), 1);
  EXPECT_EQ(s->SessionID, 0);
  EXPECT_FALSE(s->ReadOnly);
  EXPECT_FALSE(s->NeedsRepair);
  EXPECT_EQ(s->MaxConnections, 4);
  TVDBDiskDatabaseData& d = DiskOf(*s);
  ASSERT_TRUE(d.IsOpen());
  std::vector<std::pair<int, int32_t>> entries;
  for (const auto& e : d.SystemDirectory()->Entries()) entries.push_back({e.ObjectKind, e.StartPage});
  // The sessions file first, then the table list, right behind the directory at page 2.
  EXPECT_EQ(entries, (std::vector<std::pair<int, int32_t>>{{2, 3}, {1, 4}}));
  EXPECT_EQ(d.ActiveSessions()->SlotCount(), 4);
  EXPECT_TRUE(d.AllSlotsLocked());
  TVDBStringList names{u"left over"};
  s->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  s->SetConnected(false);
  EXPECT_FALSE(s->GetConnected());
  EXPECT_EQ(Added(), 0);
}

struct TCreateCase {
  int32_t PageSize, ExtentSize, Slots;
  const char* Password;
  uint8_t Algorithm;
};

TEST_F(LocalSession, TheFileDecidesWhatAConnectedSessionReadsBack) {
  const TCreateCase cases[] = {
      {1024, 4, 1, "", 0},          {4096, 8, 500, "secret", 0}, {8192, 16, 2, "pw", 7},
      {512, 1, 3, "x", 3},          {65535, 2, 7, "Lang genug", 5},
  };
  for (const TCreateCase& c : cases) {
    SCOPED_TRACE(c.PageSize);
    auto creator = NewSession(Path, {.Password = c.Password, .Algorithm = c.Algorithm, .MaxConnections = c.Slots});
    creator->PageSize = c.PageSize;
    creator->ExtentSize = c.ExtentSize;
    creator->CreateDatabase();
    // The caller's sizes, slots and cipher are what it would give a new file; the file's own come back.
    auto s = NewSession(Path, {.Password = c.Password, .Algorithm = uint8_t((c.Algorithm + 1) % 8), .MaxConnections = 9});
    s->PageSize = 2048;
    s->ExtentSize = 3;
    s->SetConnected(true);
    EXPECT_EQ(s->PageSize, c.PageSize);
    EXPECT_EQ(s->ExtentSize, c.ExtentSize);
    EXPECT_EQ(s->MaxConnections, c.Slots);
    EXPECT_EQ(s->Password.Password, c.Password);
    if (*c.Password) {
      EXPECT_EQ(s->Password.CryptoAlgorithm, c.Algorithm);
    }
    EXPECT_EQ(DiskOf(*s).IsEncrypted(), *c.Password != 0);
    s->SetConnected(false);
  }
}

struct TOpenFailure {
  const char* Name;
  std::function<void(const std::string&)> Damage;
  const char* Password;
  int32_t Code;
};

TEST_F(LocalSession, AFailedOpenRaisesLeavesTheFileAsItWasAndHoldsNothing) {
  const TOpenFailure cases[] = {
      {"missing file", [](const std::string& p) { std::filesystem::remove(p); }, "", 30364},
      {"wrong password", [](const std::string&) {}, "wrong", 30445},
      {"no password", [](const std::string&) {}, "", 30445},
      {"signature", [](const std::string& p) { PatchFile(p, 0, {'X'}); }, "pw", 10470},
      {"empty file", [](const std::string& p) { WriteAll(p, {}); }, "pw", 10470},
      {"crypto header size", [](const std::string& p) { PatchFile(p, 76, {0x19, 0x01}); }, "pw", 20237},
      {"page size 0", [](const std::string& p) { PatchFile(p, 26, {0, 0}); }, "pw", 20237},
      {"lock area size 0", [](const std::string& p) { PatchFile(p, 356, {0, 0}); }, "pw", 20237},
      // Pages past the file's end hold nothing enciphered: as in a plain file, none is of the type asked for.
      {"no pages", [](const std::string& p) {
         std::vector<unsigned char> b = ReadAll(p);
         b.resize(380);
         WriteAll(p, b);
       }, "pw", 20153},
  };
  for (bool readOnly : {true, false})
    for (const TOpenFailure& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (readOnly ? " read-only" : " read-write"));
      CreateDb(Path, {.Password = "pw", .Algorithm = 4});
      c.Damage(Path);
      TFileState before = StateOf(Path);
      auto s = NewSession(Path, {.Password = c.Password, .ReadOnly = readOnly});
      EXPECT_EQ(NativeCodeOf([&] { s->SetConnected(true); }), c.Code);
      EXPECT_FALSE(s->GetConnected());
      EXPECT_EQ(s->DatabaseData(), nullptr);
      EXPECT_EQ(Added(), 0);
      EXPECT_EQ(StateOf(Path), before);
      s->SetConnected(false); // what the access layer does after a failure: nothing left to undo
      std::filesystem::remove(Path);
    }
}

TEST_F(LocalSession, OpeningReadOnlyNeverChangesAByteOrTheTimeOfTheFile) {
  CreateDb(Path, {.Password = "pw", .Algorithm = 1});
  {
    auto writer = Connected(Path, {.Password = "pw"});
    TVDBDiskDatabaseData& d = DiskOf(*writer);
    ASSERT_TRUE(d.LockTablesArea());
    d.AddTable(d.GetNextObjectID(), "NODE", 5, 6, 7);
    d.UnlockTablesArea();
    d.Commit(VDB_INTERNAL_SESSION, true);
  }
  TFileState before = StateOf(Path);
  for (bool twoSessions : {false, true}) {
    auto s = Connected(Path, {.Password = "pw", .ReadOnly = true});
    auto other = twoSessions ? Connected(Path, {.Password = "pw", .ReadOnly = true}) : nullptr;
    EXPECT_TRUE(s->ReadOnly);
    EXPECT_EQ(Added(), 1);
    TVDBStringList names;
    s->GetTableNames(names);
    EXPECT_EQ(names, TVDBStringList{u"NODE"});
    EXPECT_TRUE(s->TableExists(u"node"));
    TVDBDiskDatabaseData& d = DiskOf(*s);
    int32_t a = d.GetNextObjectID(), b = d.GetNextObjectID();
    EXPECT_GT(a, 1); // above the stored identifier, which stays as it is
    EXPECT_GT(b, a);
    s->SetRepairMode(true);
    EXPECT_TRUE(s->GetRepairMode());
    s->StartTransaction();
    s->Commit(true);
    s->StartTransaction();
    s->Rollback();
    s->FlushBuffers();
    ShrinkDatabaseFile(*s);
    if (other) other->SetConnected(false);
    s->SetConnected(false);
    EXPECT_EQ(StateOf(Path), before);
  }
}

TEST_F(LocalSession, AFileWithoutWritePermissionOpensReadOnlyAndStaysUntouched) {
  CreateDb(Path);
  std::filesystem::permissions(Path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  TFileState before = StateOf(Path);
  auto s = Connected(Path, {.MultiUser = true});
  EXPECT_TRUE(s->ReadOnly);
  EXPECT_FALSE(s->MultiUser); // a file nobody may write is nobody's to share
  EXPECT_EQ(s->SessionID, 0);
  s->SetConnected(false);
  EXPECT_EQ(StateOf(Path), before);
}

TEST_F(LocalSession, SessionsOfOneFileShareOneDatabaseDataWhateverTheSpellingOfItsPath) {
  CreateDb(Path);
  PatchFile(Path, 42, {1}); // changes were being applied: the file needs repair
  std::filesystem::create_directory(Dir.Path() / "sub");
  std::filesystem::create_symlink(Path, Dir.Path() / "link.qzr");
  const std::string spellings[] = {Dir.File("sub/../kb.qzr"), Dir.File("./link.qzr"),
                                   std::filesystem::relative(Path).string()};
  auto first = Connected(Path, {.ReadOnly = true});
  EXPECT_TRUE(first->NeedsRepair);
  TVDBDatabaseData* shared = first->DatabaseData();
  TVDBPageManager* pm = shared->PageManager;
  std::vector<std::unique_ptr<TVDBLocalSession>> others;
  for (const std::string& p : spellings) {
    SCOPED_TRACE(p);
    others.push_back(Connected(p, {.ReadOnly = true}));
    EXPECT_EQ(others.back()->DatabaseData(), shared);
    EXPECT_FALSE(others.back()->NeedsRepair); // only the session that opens the file learns it
  }
  EXPECT_EQ(Added(), 1);
  EXPECT_EQ(shared->SessionCount(), 4);
  first->SetConnected(false);
  EXPECT_EQ(shared->PageManager, pm); // still open, opened once
  for (auto& s : others) s->SetConnected(false);
  EXPECT_EQ(Added(), 0);
}

TEST_F(LocalSession, NamesThatDifferInLetterCaseAreDifferentFiles) {
  std::string upper = Dir.File("KB.qzr");
  CreateDb(Path);
  CreateDb(upper, {.MaxConnections = 2});
  auto a = Connected(Path);
  auto b = Connected(upper);
  EXPECT_NE(a->DatabaseData(), b->DatabaseData());
  EXPECT_EQ(a->MaxConnections, 4);
  EXPECT_EQ(b->MaxConnections, 2);
  EXPECT_EQ(Added(), 2);
}

TEST_F(LocalSession, OnlyTheExactBuiltInNamesSelectTheBuiltInDatabases) {
  CreateDb(Path);
  auto s = NewSession(Path);
  s->DatabaseName = u"memory";
  s->SetConnected(true);
  EXPECT_NE(dynamic_cast<TVDBDiskDatabaseData*>(s->DatabaseData()), nullptr);
  EXPECT_TRUE(s->IsOwnDatabaseData(*s->DatabaseData()));
  auto builtIn = NewSession(Path);
  builtIn->DatabaseName = u"MEMORY";
  EXPECT_FALSE(builtIn->IsOwnDatabaseData(*s->DatabaseData())); // a file is never the built-in database
}

// A built-in database stands in for MEMORY until that engine exists.
class TBuiltInDatabase : public TVDBDatabaseData {
public:
  TVDBTableData& CreateTableData(const UnicodeString&) override { throw Exception(u"none"); }
  int32_t GetNextObjectID() override { return 1; }
};

TEST_F(LocalSession, ABuiltInDatabaseIsSharedAndNeverFreedByItsSessions) {
  auto* memory = new TBuiltInDatabase;
  memory->DatabaseName = u"Memory";
  DatabaseDataList().Add(memory);
  for (int round = 0; round < 2; ++round) {
    auto s = NewSession("", {.MultiUser = true, .SessionName = u"any"});
    s->DatabaseName = u"MEMORY";
    s->SetConnected(true);
    EXPECT_EQ(s->DatabaseData(), memory);
    EXPECT_EQ(s->SessionID, 0);
    s->SetConnected(false);
    EXPECT_EQ(memory->SessionCount(), 0);
  }
  EXPECT_EQ(Added(), 1);
  delete memory; // leaves the list
}

TEST_F(LocalSession, SessionsOfManyThreadsConnectingAtOnceFindOneObject) {
  CreateDb(Path);
  std::vector<std::unique_ptr<TVDBLocalSession>> sessions;
  for (int i = 0; i < 8; ++i) sessions.push_back(NewSession(i % 2 ? Path : Dir.File("./kb.qzr"), {.ReadOnly = true}));
  std::vector<std::thread> threads;
  for (auto& s : sessions) threads.emplace_back([&s] { s->SetConnected(true); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Added(), 1);
  for (auto& s : sessions) EXPECT_EQ(s->DatabaseData(), sessions[0]->DatabaseData());
  threads.clear();
  for (auto& s : sessions) threads.emplace_back([&s] { s->SetConnected(false); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Added(), 0);
}

TEST_F(LocalSession, MultiUserSessionsShareByFileAndSessionName) {
  CreateDb(Path, {.MaxConnections = 2});
  auto a = Connected(Path, {.MultiUser = true, .SessionName = u"Session_1"});
  auto b = Connected(Path, {.MultiUser = true, .SessionName = u"SESSION_1"});
  EXPECT_EQ(a->DatabaseData(), b->DatabaseData());
  EXPECT_EQ(a->SessionID, 0);
  EXPECT_EQ(b->SessionID, 1);
  // A third session of the same name finds no free slot and is left disconnected.
  auto c = NewSession(Path, {.MultiUser = true, .SessionName = u"Session_1"});
  EXPECT_EQ(NativeCodeOf([&] { c->SetConnected(true); }), 20094);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(a->DatabaseData()->SessionCount(), 2);
  // A slot given back is taken again.
  b->SetConnected(false);
  c->SetConnected(true);
  EXPECT_EQ(c->SessionID, 1);
  c->SetConnected(false);
  // Another session name is another database data object on the same file, with slots of its own.
  auto d = Connected(Path, {.MultiUser = true, .SessionName = u"Session_2"});
  EXPECT_NE(d->DatabaseData(), a->DatabaseData());
  EXPECT_EQ(d->SessionID, 1);
  EXPECT_EQ(Added(), 2);
}

TEST_F(LocalSession, OneModePerDatabase) {
  CreateDb(Path);
  auto single = Connected(Path);
  auto multi = NewSession(Path, {.MultiUser = true});
  EXPECT_EQ(CaughtVDB([&] { multi->SetConnected(true); }).Message(),
            u"Cannot open database in multi-user and signle-user mode at the same time - Native error: 20235");
  EXPECT_FALSE(multi->GetConnected());
  EXPECT_EQ(single->DatabaseData()->SessionCount(), 1);
  single->SetConnected(false);
  // Exclusively: nobody else can have the file, so no slot is taken.
  auto ex1 = Connected(Path, {.MultiUser = true, .Exclusive = true});
  auto ex2 = Connected(Path, {.MultiUser = true});
  EXPECT_TRUE(ex1->MultiUser);
  EXPECT_EQ(ex1->SessionID, 0);
  EXPECT_EQ(ex2->SessionID, 0);
}

TEST_F(LocalSession, APasswordIsCheckedAgainOnlyForAnEncryptedFile) {
  CreateDb(Path, {.Password = "right", .Algorithm = 2});
  auto first = Connected(Path, {.Password = "right", .Algorithm = 2});
  for (const char* other : {"wrong", "RIGHT", ""}) {
    SCOPED_TRACE(other);
    auto s = NewSession(Path, {.Password = other});
    EXPECT_EQ(CaughtVDB([&] { s->SetConnected(true); }).Message(), u"Database password is invalid. - Native error: 20298");
    EXPECT_FALSE(s->GetConnected());
    EXPECT_EQ(first->DatabaseData()->SessionCount(), 1);
  }
  auto same = Connected(Path, {.Password = "right", .Algorithm = 6});
  EXPECT_EQ(same->Password.CryptoAlgorithm, 2);
  first->SetConnected(false);
  same->SetConnected(false);

  std::string plain = Dir.File("plain.qzr");
  CreateDb(plain);
  auto p1 = Connected(plain, {.Password = "one"});
  auto p2 = Connected(plain, {.Password = "two"});
  EXPECT_EQ(p2->Password.Password, "one"); // it leaves with the first session's password text
}

TEST_F(LocalSession, CommitAndRollbackPassThroughToThePageManager) {
  CreateDb(Path);
  auto s = Connected(Path);
  const char16_t* notIn = u"Database is not within a transaction. Cannot perform operation - Native error: 20229";
  EXPECT_EQ(CaughtVDB([&] { s->Commit(false); }).Message(), notIn);
  EXPECT_EQ(CaughtVDB([&] { s->Rollback(); }).Message(), notIn);

  TVDBDiskPageManager& pm = *DiskOf(*s).DiskPageManager();
  const int32_t counter = pm.GetDatabaseHeader().ChangeCounter;
  s->StartTransaction();
  ChangeAPage(*s);
  s->Rollback();
  EXPECT_FALSE(s->InTransaction);
  s->StartTransaction();
  s->Commit(false); // nothing changed: nothing applied
  EXPECT_EQ(HeaderOf(Path).ChangeCounter, counter);
  s->StartTransaction();
  ChangeAPage(*s);
  s->Commit(true);
  EXPECT_FALSE(s->InTransaction);
  EXPECT_EQ(CaughtVDB([&] { s->Commit(true); }).Message(), notIn); // twice in a row
  EXPECT_EQ(HeaderOf(Path).ChangeCounter, counter + 1);
}

// A commit with a flush syncs the database file as often as it must and no more: through the journal, the
// pages and then the header that ends the change, after which the flush finds nothing left; without it,
// the flush alone. Either way the file is on the disk when the commit returns.
TEST_F(LocalSession, ACommitsFlushSyncsWhatTheApplyLeftUnsynced) {
  CreateDb(Path);
  auto s = Connected(Path);
  TVDBDatabaseFile& file = DiskOf(*s).DiskPageManager()->DatabaseFile();
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "journal" : "no journal");
    SetDiskJournalEnabled(journal);
    s->StartTransaction();
    ChangeAPage(*s);
    const int64_t before = file.SyncCount();
    s->Commit(true);
    EXPECT_EQ(file.SyncCount() - before, journal ? 2 : 1);
  }
  SetDiskJournalEnabled(true);
}

TEST_F(LocalSession, TheLastSessionLeavingInATransactionRollsItBack) {
  CreateDb(Path);
  const int32_t counter = HeaderOf(Path).ChangeCounter;
  auto s = Connected(Path);
  s->StartTransaction();
  ChangeAPage(*s);
  s->SetConnected(false);
  EXPECT_FALSE(s->InTransaction);
  // Page numbers are given out in the file at once; the pages themselves were never applied.
  EXPECT_EQ(HeaderOf(Path).ChangeCounter, counter);
  EXPECT_EQ(HeaderOf(Path).State, 2);
}

TEST_F(LocalSession, AMultiUserSessionLeavingInATransactionTakesItAlong) {
  CreateDb(Path);
  auto stays = Connected(Path, {.MultiUser = true});
  auto leaves = Connected(Path, {.MultiUser = true});
  leaves->StartTransaction();
  ChangeAPage(*leaves);
  const int32_t slot = leaves->SessionID;
  leaves->SetConnected(false);
  EXPECT_FALSE(leaves->InTransaction);
  // The next session in the slot starts clean: its commit applies nothing of the one before.
  auto next = Connected(Path, {.MultiUser = true});
  ASSERT_EQ(next->SessionID, slot);
  const int32_t counter = HeaderOf(Path).ChangeCounter;
  next->StartTransaction();
  next->Commit(false);
  EXPECT_EQ(HeaderOf(Path).ChangeCounter, counter);
}

TEST_F(LocalSession, CreatingAnOpenDatabaseIsRefused) {
  CreateDb(Path);
  auto s = Connected(Path);
  TFileState before = StateOf(Path);
  auto creator = NewSession(Dir.File("sub/../kb.qzr"));
  std::filesystem::create_directory(Dir.Path() / "sub");
  EXPECT_EQ(CaughtVDB([&] { creator->CreateDatabase(); }).Message(),
            u"Cannot create database. Database is already open - Native error: 20092");
  EXPECT_EQ(Added(), 1);
  s->SetConnected(false);
  EXPECT_EQ(StateOf(Path), before);
}

TEST_F(LocalSession, CreatingWithImpossibleSettingsLeavesAnExistingFileAlone) {
  CreateDb(Path);
  TFileState before = StateOf(Path);
  for (int32_t slots : {0, -1}) EXPECT_EQ(NativeCodeOf([&] { CreateDb(Path, {.MaxConnections = slots}); }), 20237);
  auto s = NewSession(Path);
  s->PageSize = 70000;
  EXPECT_EQ(NativeCodeOf([&] { s->CreateDatabase(); }), 20237);
  EXPECT_EQ(StateOf(Path), before);
  EXPECT_EQ(NativeCodeOf([&] { CreateDb(Dir.File("none.qzr"), {.MaxConnections = 0}); }), 20237);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("none.qzr")));
}

TEST_F(LocalSession, ACreationThatFailsHalfwayLeavesNoFileBehind) {
  // In a child process whose files may not grow past 64 KiB: a million session slots need 245 pages.
  char answer = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return '?';
    int32_t code = NativeCodeOf([&] { CreateDb(Path, {.MaxConnections = 1000000}); });
    if (code == 0) return 'C';
    return std::filesystem::exists(Path) ? 'F' : 'D';
  });
  EXPECT_EQ(answer, 'D');
}

TEST_F(LocalSession, ASessionThatIsNotConnectedTouchesNoDatabase) {
  CreateDb(Path);
  auto s = NewSession(Path);
  TVDBStringList names{u"x"};
  s->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(s->TableExists(u"x"));
  EXPECT_FALSE(s->GetRepairMode());
  s->SetRepairMode(true);
  s->FlushBuffers();
  ShrinkDatabaseFile(*s);
  s->StartTransaction();
  s->Commit(true);
  EXPECT_EQ(Added(), 0);
}

TEST_F(LocalSession, FreeingAConnectedSessionDisconnectsIt) {
  CreateDb(Path);
  auto s = Connected(Path);
  EXPECT_EQ(Added(), 1);
  s.reset();
  EXPECT_EQ(Added(), 0);
  // The file is free again: a second process could take every slot now.
  TOtherProcess child([&] { return ConnectInChild(Path, {}); });
  EXPECT_EQ(child.Answer(), 'W');
}

TEST_F(LocalSession, ShrinkingCutsTheFreeTailOffAWritableFileOnly) {
  CreateDb(Path);
  const auto size = std::filesystem::file_size(Path);
  TVDBDatabaseHeader h = HeaderOf(Path);
  ASSERT_GT(h.TotalPages - 1, h.HighestPage) << "a new file keeps free pages at its end";
  {
    auto ro = Connected(Path, {.ReadOnly = true});
    ShrinkDatabaseFile(*ro);
  }
  EXPECT_EQ(std::filesystem::file_size(Path), size);
  auto s = Connected(Path);
  ShrinkDatabaseFile(*s);
  s->SetConnected(false);
  h = HeaderOf(Path);
  EXPECT_EQ(h.TotalPages - 1, h.HighestPage);
  EXPECT_EQ(std::filesystem::file_size(Path), 380u + 4096u * uint64_t(h.TotalPages));
  auto again = Connected(Path);
  EXPECT_FALSE(again->NeedsRepair);
}

// ---- A second process ----------------------------------------------------------------------------------

TEST_F(LocalSession, ASecondProcessGoingSingleUserGetsAReadOnlyDatabaseAndWritesNothing) {
  CreateDb(Path);
  TOtherProcess holder([&] { return ConnectInChild(Path, {}); });
  ASSERT_EQ(holder.Answer(), 'W');
  TFileState before = StateOf(Path);
  auto s = Connected(Path);
  EXPECT_TRUE(s->ReadOnly);
  EXPECT_FALSE(DiskOf(*s).AllSlotsLocked());
  // Every later session of this object is read-only too.
  auto t = Connected(Path);
  EXPECT_TRUE(t->ReadOnly);
  int32_t id = DiskOf(*s).GetNextObjectID();
  EXPECT_GT(id, 0);
  ShrinkDatabaseFile(*s);
  t->SetConnected(false);
  s->SetConnected(false);
  EXPECT_EQ(StateOf(Path), before);
}

TEST_F(LocalSession, ASecondProcessGoingMultiUserFindsNoSlot) {
  CreateDb(Path, {.MaxConnections = 1});
  TOtherProcess holder([&] { return ConnectInChild(Path, {}); });
  ASSERT_EQ(holder.Answer(), 'W');
  auto s = NewSession(Path, {.MultiUser = true});
  EXPECT_EQ(NativeCodeOf([&] { s->SetConnected(true); }), 20094);
  EXPECT_FALSE(s->GetConnected());
}

TEST_F(LocalSession, ASingleUserSessionBesideAnotherProcesssMultiUserOneIsReadOnly) {
  CreateDb(Path);
  TOtherProcess holder([&] { return ConnectInChild(Path, {.MultiUser = true}); });
  ASSERT_EQ(holder.Answer(), 'W');
  EXPECT_TRUE(Connected(Path)->ReadOnly);
  auto multi = Connected(Path, {.MultiUser = true});
  EXPECT_EQ(multi->SessionID, 1); // slot 0 is the other process's
}

TEST_F(LocalSession, TwoReadOnlyViewersOfOneFile) {
  CreateDb(Path);
  TOtherProcess viewer([&] { return ConnectInChild(Path, {.ReadOnly = true}); });
  ASSERT_EQ(viewer.Answer(), 'R');
  auto s = Connected(Path, {.ReadOnly = true});
  EXPECT_TRUE(DiskOf(*s).AllSlotsLocked()); // the slots are shared between readers
  // A writer of a third process falls back to read-only beside them.
  s->SetConnected(false);
  TOtherProcess writer([&] { return ConnectInChild(Path, {}); });
  EXPECT_EQ(writer.Answer(), 'R');
}

TEST_F(LocalSession, ASingleUserConnectionHoldsEverySlotOfABigSessionsFile) {
  // 5,000 slots on pages of 512 bytes: the sessions file runs over eleven pages.
  auto creator = NewSession(Path, {.MaxConnections = 5000});
  creator->PageSize = 512;
  creator->CreateDatabase();
  auto s = Connected(Path);
  ASSERT_EQ(s->MaxConnections, 5000);
  ASSERT_GT(DiskOf(*s).ActiveSessions()->SlotCount(), 4000);
  auto multiUserInChild = [&] {
    LeaveParentsDatabases();
    TRetrySettingsScope fast(FastRetrySettings());
    auto other = NewSession(Path, {.MultiUser = true});
    int32_t code = NativeCodeOf([&] { other->SetConnected(true); });
    return code == 20094 ? 'S' : code == 0 ? char('0' + other->SessionID) : '!';
  };
  EXPECT_EQ(InChild(multiUserInChild), 'S'); // no slot free, on any page
  EXPECT_EQ(InChild([&] { return ConnectInChild(Path, {}); }), 'R');
  s->SetConnected(false);
  EXPECT_EQ(InChild(multiUserInChild), '0'); // every slot given back
}

TEST_F(LocalSession, TheTablesAreaHeldByAnotherProcess) {
  CreateDb(Path);
  TOtherProcess holder([&] {
    auto* f = new TVDBDatabaseFile; // kept open, with its lock, until the child exits
    f->OpenFile(Utf8ToUtf16(Path), vdbfaReadWrite, vdbfsShareReadWrite);
    return f->LockByte(1, 356 + 3) ? 'L' : 'F';
  });
  ASSERT_EQ(holder.Answer(), 'L');
  auto s = Connected(Path);
  TVDBDiskDatabaseData& d = DiskOf(*s);
  {
    TRetrySettingsScope fast(FastRetrySettings());
    EXPECT_EQ(CaughtVDB([&] { d.LockTablesArea(); }).Message(), u"Database tables are locked - Native error: 20210");
  }
  holder.Stop();
  EXPECT_TRUE(d.LockTablesArea());
  EXPECT_TRUE(d.UnlockTablesArea());
}

} // namespace
