// Shared database data through a test subclass, and the process-wide list with its re-entrant lock.
#include "engine/storage/data/VDBBaseEngineDatabase.h"

#include "engine/storage/data/VDBBaseSession.h"

#include "tests/engine/storage/engine/StubTableData.h"
#include "tests/engine/storage/engine/TestSession.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace qzr;

namespace {

int gFreedTables = 0;
std::vector<int32_t> gRolledBack;

class TTestTable : public test::TStubTableData {
public:
  using TStubTableData::TStubTableData;
  ~TTestTable() override { ++gFreedTables; }
  void Rollback(int32_t sessionID) override { gRolledBack.push_back(sessionID); }
};

class TTestDatabase : public TVDBDatabaseData {
public:
  TVDBTableData& CreateTableData(const UnicodeString& name) override {
    return AdoptTableData(std::make_unique<TTestTable>(*this, name));
  }
  int32_t GetNextObjectID() override { return ++FNext; }

private:
  int32_t FNext = 0;
};

using qzrtest::TTestSession;

TEST(VDBBaseEngineDatabase, TablesSessionsAndFreeing) {
  gFreedTables = 0;
  gRolledBack.clear();
  auto* db = new TTestDatabase;
  db->DatabaseName = u"/tmp/a.qzr";
  DatabaseDataList().Add(db);
  TTestSession s;
  db->ConnectSession(s);
  EXPECT_EQ(s.SessionID, 0);
  TVDBTableData& node = db->GetTableData(u"Node");
  EXPECT_EQ(&db->GetTableData(u"NODE"), &node);
  db->GetTableData(u"Links");
  EXPECT_EQ(db->TableDataCount(), 2);
  EXPECT_TRUE(db->TableExists(u"node"));
  EXPECT_TRUE(db->TableExists(u"LINKS"));
  EXPECT_FALSE(db->TableExists(u"Other"));
  EXPECT_EQ(db->FindTableData(u"Other"), nullptr);
  db->Rollback(3);
  EXPECT_EQ(gRolledBack, (std::vector<int32_t>{3, 3}));
  db->Commit(0, true); // no page manager: nothing to apply
  EXPECT_EQ(db->GetNextObjectID(), 1);
  EXPECT_FALSE(db->FreeIfUnused());
  db->DisconnectSession(s);
  EXPECT_EQ(DatabaseDataList().Find(u"/tmp/a.qzr", u""), db);
  EXPECT_TRUE(db->FreeIfUnused());
  EXPECT_EQ(gFreedTables, 2);
  EXPECT_EQ(DatabaseDataList().Find(u"/tmp/a.qzr", u""), nullptr);
}

TEST(VDBBaseEngineDatabase, FreeingATableLeavesTheList) {
  TTestDatabase db;
  TVDBTableData& t = db.GetTableData(u"T");
  db.GetTableData(u"U");
  delete &t;
  EXPECT_EQ(db.TableDataCount(), 1);
  EXPECT_EQ(db.TableDataAt(0).TableName(), u"U");
}

// Tables are found by their names however many there are, through a rename, after others of the list went,
// and the first of two that only case tells apart is the one found.
TEST(VDBBaseEngineDatabase, TablesAreFoundByNameThroughRenamesAndRemovals) {
  TTestDatabase db;
  std::vector<TVDBTableData*> tables;
  for (int i = 0; i < 2000; ++i) {
    UnicodeString name = u"TEMPORARY_TABLE_";
    for (char c : std::to_string(i)) name += char16_t(c);
    tables.push_back(&db.GetTableData(name));
  }
  EXPECT_EQ(db.FindTableData(u"temporary_table_1999"), tables[1999]);
  EXPECT_TRUE(db.TableExists(u"Temporary_Table_0"));
  tables[5]->RenameTable(u"Renamed", nullptr);
  EXPECT_EQ(db.FindTableData(u"RENAMED"), tables[5]);
  EXPECT_EQ(db.FindTableData(u"TEMPORARY_TABLE_5"), nullptr);
  EXPECT_FALSE(db.TableExists(u"TEMPORARY_TABLE_5"));
  tables[6]->SetTableName(u"TEMPORARY_TABLE_5");
  EXPECT_EQ(db.FindTableData(u"temporary_table_5"), tables[6]);
  EXPECT_EQ(db.FindTableData(u"TEMPORARY_TABLE_6"), nullptr);
  delete tables[6];
  EXPECT_FALSE(db.TableExists(u"TEMPORARY_TABLE_5"));
  delete tables[0];
  EXPECT_EQ(db.TableDataCount(), 1998);
  EXPECT_EQ(db.TableDataAt(0).TableName(), u"TEMPORARY_TABLE_1");
  EXPECT_EQ(db.TableDataAt(4).TableName(), u"Renamed");
  // Two tables whose names differ only in case: the one that came first answers to both spellings, and
  // the other once the first is gone.
  TVDBTableData& lower = db.CreateTableData(u"twice");
  TVDBTableData& upper = db.CreateTableData(u"TWICE");
  EXPECT_EQ(db.FindTableData(u"TWICE"), &lower);
  delete &lower;
  EXPECT_EQ(db.FindTableData(u"twice"), &upper);
}

TEST(VDBBaseEngineDatabase, ListLockIsReentrantAndExcludesOthers) {
  TVDBDatabaseDataList& list = DatabaseDataList();
  list.Lock();
  list.Lock(); // the holder may take it again
  auto* db = new TTestDatabase;
  list.Add(db); // and use the list meanwhile
  bool otherGotIt = true;
  std::thread other([&] {
    otherGotIt = list.TryLock();
    if (otherGotIt) list.Unlock();
  });
  other.join();
  EXPECT_FALSE(otherGotIt); // another thread waits while the holder has it
  list.Unlock();
  EXPECT_EQ(list.Count(), 1);
  list.Unlock();
  std::thread after([&] {
    otherGotIt = list.TryLock();
    if (otherGotIt) list.Unlock();
  });
  after.join();
  EXPECT_TRUE(otherGotIt);
  list.FreeAll();
  EXPECT_EQ(list.Count(), 0);
}

} // namespace
