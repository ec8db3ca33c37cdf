// The disk database data on its own: the table list through it, object identifiers, what a closed object
// refuses, the table data it makes through the table layer's factory, and the order of its shutdown.
#include "engine/storage/engine/VDBDiskEngineDatabase.h"

#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "tests/engine/storage/engine/StubTableData.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// Exercises the disk database data through connected sessions and as a bare object, with paths in
// a temporary directory that each test gets for itself. SetUp only chooses the path; a test
// creates the file when it needs one. Where stored state matters, a session is closed by leaving
// its scope and a new one connects, so that the answer comes from the file. The table data test
// swaps the process-wide factory for MakeFake, whose objects report through two globals, and puts
// the old factory back at its end.
class DiskDatabase : public ::testing::Test {
protected:
  void SetUp() override { Path = Dir.File("kb.qzr"); }
  TempDir Dir;
  std::string Path;
};

TEST_F(DiskDatabase, TheTableListThroughTheDatabase) {
  CreateDb(Path);
  {
    auto s = Connected(Path);
    TVDBDiskDatabaseData& d = DiskOf(*s);
    ASSERT_TRUE(d.LockTablesArea());
    d.AddTable(11, "NODE", 101, 102, 103);
    d.AddTable(12, "ATTACH", 201, 202, 203);
    d.AddTable(13, "INFO", 301, 302, 303);
    // Table names compare without regard to letter case, so "node" collides with NODE; the rename,
    // delete and find calls below rely on the same rule.
    EXPECT_EQ(NativeCodeOf([&] { d.AddTable(14, "node", 1, 2, 3); }), 30395);
    d.RenameTable("attach", "FILES");
    d.DeleteTable("Info");
    EXPECT_EQ(NativeCodeOf([&] { d.DeleteTable("INFO"); }), 30405);
    EXPECT_EQ(NativeCodeOf([&] { d.RenameTable("INFO", "X"); }), 30397);
    d.UnlockTablesArea();
    d.Commit(VDB_INTERNAL_SESSION, true);
    int32_t id, metadata, mostUpdated, locks;
    // The outputs are the identifier and the three numbers in the order AddTable took them. The
    // rename changed only the name, so FILES still answers 12, 201, 202, 203.
    d.FindTable("files", id, metadata, mostUpdated, locks);
    EXPECT_EQ(std::vector<int32_t>({id, metadata, mostUpdated, locks}), std::vector<int32_t>({12, 201, 202, 203}));
    EXPECT_EQ(NativeCodeOf([&] { d.FindTable("ATTACH", id, metadata, mostUpdated, locks); }), 30396);
  }
  // Another session, after the file was closed and opened again, reads the list from the file.
  auto s = Connected(Path, {.ReadOnly = true});
  TVDBStringList names;
  s->GetTableNames(names);
  // FILES stands where ATTACH was added, so a rename keeps the table's place in the list.
  EXPECT_EQ(names, (TVDBStringList{u"NODE", u"FILES"}));
  EXPECT_TRUE(s->TableExists(u"Files"));
  EXPECT_FALSE(s->TableExists(u"INFO"));
  EXPECT_TRUE(s->DatabaseData()->TableExists(u"node"));
}

TEST_F(DiskDatabase, ObjectIdentifiersCountOnAcrossSessionsAndOpens) {
  CreateDb(Path);
  {
    auto a = Connected(Path);
    auto b = Connected(Path);
    // Two sessions on one file draw from one counter, hence 1 and then 2. After both have closed,
    // the next open continues with 3, so the counter lives in the file.
    EXPECT_EQ(a->DatabaseData()->GetNextObjectID(), 1);
    EXPECT_EQ(b->DatabaseData()->GetNextObjectID(), 2);
  }
  auto s = Connected(Path);
  EXPECT_EQ(s->DatabaseData()->GetNextObjectID(), 3);
}

TEST_F(DiskDatabase, AClosedDatabaseRefusesWhatNeedsTheFile) {
  TVDBDiskDatabaseData d;
  int32_t id, m, u, l;
  // Each call is paired with its exact message. Calls that go through the table list fail on a nil
  // pointer, with a code that depends on the operation, while the identifier and lock calls share
  // 30399 for a file that is not open.
  const std::pair<std::function<void()>, const char16_t*> cases[] = {
      {[&] { d.FindTable("T", id, m, u, l); }, u"Pointer is nil - Native error: 20129"},
      {[&] { d.AddTable(1, "T", 1, 2, 3); }, u"Pointer is nil - Native error: 20129"},
      {[&] { d.DeleteTable("T"); }, u"Pointer is nil - Native error: 20130"},
      {[&] { d.RenameTable("T", "U"); }, u"Pointer is nil - Native error: 20131"},
      {[&] { d.GetNextObjectID(); }, u"Error - database file is not opened. - Native error: 30399"},
      {[&] { d.LockTablesArea(); }, u"Error - database file is not opened. - Native error: 30399"},
      {[&] { d.UnlockTablesArea(); }, u"Error - database file is not opened. - Native error: 30399"},
  };
  for (const auto& [f, message] : cases) EXPECT_EQ(CaughtVDB(f).Message(), message);
  // The list starts with an entry to show that GetTableNames empties it even when there is no file
  // to read.
  TVDBStringList names{u"x"};
  d.GetTableNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(d.IsEncrypted());
  EXPECT_FALSE(d.GetRepairMode());
  // Unlike the calls above, these must return quietly on an object that never had a file, so
  // shutdown code can run them without asking first.
  d.SetRepairMode(true);
  d.TrimFile();
  d.FlushBuffers();
  d.Commit(0, true);
  d.Rollback(0);
  d.CloseDatabase();
}

// A file of header blocks only, opened read-only, is the empty database a writer would lay out: no table,
// nothing to lock, and a change is refused without a write to the file.
TEST_F(DiskDatabase, AFileOfHeaderBlocksOnlyOpensReadOnlyAsAnEmptyDatabase) {
  {
    // Made by the page manager alone, the file gets no table directory, which is why
    // SystemDirectory is null below.
    TVDBDiskPageManager pm;
    pm.CreateDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, 4096, 8);
    pm.CloseDatabaseFile();
  }
  // Compared again after the loop, when the sessions of both rounds have closed, so a write made
  // while closing would show as well.
  const TFileState before = StateOf(Path);
  for (bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser);
    auto a = Connected(Path, {.ReadOnly = true, .MultiUser = multiUser});
    auto b = Connected(Path, {.ReadOnly = true, .MultiUser = multiUser});
    TVDBStringList names{u"x"};
    a->GetTableNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(b->TableExists(u"NODE"));
    TVDBDiskDatabaseData& d = DiskOf(*a);
    EXPECT_EQ(d.SystemDirectory(), nullptr);
    int32_t id, m, u, l;
    // A missing directory answers like a list without the name, 30396, and not with the nil
    // pointer error of a closed database.
    EXPECT_EQ(NativeCodeOf([&] { d.FindTable("NODE", id, m, u, l); }), 30396);
    // The list that is not there cannot change.
    EXPECT_ANY_THROW(d.AddTable(12, "NODE", 201, 202, 203));
    EXPECT_ANY_THROW(d.DeleteTable("NODE"));
  }
  EXPECT_EQ(StateOf(Path), before);
}

// A table data object standing in for the table layer's, counting the ones alive.
int gAlive = 0;
// Each destructor overwrites this, so it tells the state at the last free; a file closed before
// that one would leave false.
bool gDatabaseOpenAtFree = false;

class TFakeDiskTable : public test::TStubTableData {
public:
  // The reference is kept for the destructor, which asks the database whether it is open; the
  // database object must therefore outlive its table data.
  TFakeDiskTable(TVDBDiskDatabaseData& d, const UnicodeString& name) : TStubTableData(d, name), FDisk(d) { ++gAlive; }
  ~TFakeDiskTable() override {
    --gAlive;
    gDatabaseOpenAtFree = FDisk.IsOpen();
  }

private:
  TVDBDiskDatabaseData& FDisk;
};

std::unique_ptr<TVDBTableData> MakeFake(TVDBDiskDatabaseData& d, const UnicodeString& name) {
  return std::make_unique<TFakeDiskTable>(d, name);
}

TEST_F(DiskDatabase, TableDataComeFromTheTableLayersFactoryAndGoBeforeTheFile) {
  CreateDb(Path);
  auto s = Connected(Path);
  TVDBDatabaseData& d = *s->DatabaseData();
  // The call returns the factory it replaces, which is kept for the last line of the test. A null
  // factory stands for a program without the table layer.
  TVDBDiskTableDataFactory saved = SetDiskTableDataFactory(nullptr);
  // The handler for EVDBException comes first so that an engine error cannot pass for the plain
  // Exception expected here.
  try {
    d.GetTableData(u"NODE");
    ADD_FAILURE() << "no table layer, no table data";
  } catch (const EVDBException&) {
    ADD_FAILURE() << "not an engine error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Disk tables are not available: no table layer is linked in");
  }
  EXPECT_EQ(d.TableDataCount(), 0);
  SetDiskTableDataFactory(&MakeFake);
  gAlive = 0;
  TVDBTableData& node = d.GetTableData(u"NODE");
  // The name in other letters finds the object already made, so three calls leave only two alive.
  EXPECT_EQ(&d.GetTableData(u"node"), &node);
  d.GetTableData(u"ATTACH");
  EXPECT_EQ(gAlive, 2);
  EXPECT_EQ(d.TableDataCount(), 2);
  // Cleared here so that the true expected below can come only from a destructor run by the
  // disconnect.
  gDatabaseOpenAtFree = false;
  s->SetConnected(false);
  EXPECT_EQ(gAlive, 0);
  EXPECT_TRUE(gDatabaseOpenAtFree); // each was freed while the file it reads was still there
  SetDiskTableDataFactory(saved);
}

TEST_F(DiskDatabase, ACreatingObjectIsNeverOpenAndLeavesTheListAtOnce) {
  const int32_t before = DatabaseDataList().Count();
  auto creator = NewSession(Path, {.Password = "pw", .Algorithm = 5, .MaxConnections = 3});
  // The object enters the list at once, before its file exists, with the file key already set.
  TVDBDiskDatabaseData* d = creator->CreateDatabaseData();
  EXPECT_EQ(DatabaseDataList().Count(), before + 1);
  EXPECT_EQ(d->FileKey, DatabaseFileKey(Utf8ToUtf16(Path)));
  EXPECT_EQ(d->MaxConnections, 3);
  // Creating writes the file but leaves the object closed. FreeIfUnused then takes it off the
  // list, and d must not be used after that.
  d->CreateDatabase();
  EXPECT_FALSE(d->IsOpen());
  EXPECT_TRUE(d->FreeIfUnused());
  EXPECT_EQ(DatabaseDataList().Count(), before);
  // Only the password is given. Algorithm 5 and the limit of 3 replace the option defaults 0 and
  // 4, so both were read from the file.
  auto s = Connected(Path, {.Password = "pw"});
  EXPECT_EQ(s->Password.CryptoAlgorithm, 5);
  EXPECT_EQ(s->MaxConnections, 3);
}

TEST_F(DiskDatabase, FileKeysResolveLinksAndDotsButKeepLetterCase) {
  std::filesystem::create_directory(Dir.Path() / "sub");
  CreateDb(Path);
  // The link leads back to the directory above it, so sub/up/kb.qzr and sub/../kb.qzr both name
  // kb.qzr itself.
  std::filesystem::create_symlink(Dir.Path(), Dir.Path() / "sub" / "up");
  const UnicodeString key = DatabaseFileKey(Utf8ToUtf16(Path));
  EXPECT_EQ(DatabaseFileKey(Utf8ToUtf16(Dir.File("sub/up/kb.qzr"))), key);
  EXPECT_EQ(DatabaseFileKey(Utf8ToUtf16(Dir.File("sub/../kb.qzr"))), key);
  EXPECT_NE(DatabaseFileKey(Utf8ToUtf16(Dir.File("KB.qzr"))), key);
  // A file still to be created keys as it will once it exists.
  const UnicodeString future = DatabaseFileKey(Utf8ToUtf16(Dir.File("sub/up/new.qzr")));
  // Created by its direct path, while the key was taken through the link: equal keys show that the
  // directories are resolved even when the last part does not exist yet.
  CreateDb(Dir.File("new.qzr"));
  EXPECT_EQ(DatabaseFileKey(Utf8ToUtf16(Dir.File("new.qzr"))), future);
}

} // namespace
