// Shared database data through a test subclass, and the process-wide list with its re-entrant lock.
#include "engine/storage/data/VDBBaseEngineDatabase.h"

#include "engine/storage/data/VDBBaseSession.h"

#include "tests/engine/storage/engine/StubTableData.h"
#include "tests/engine/storage/engine/TestSession.h"

#include <gtest/gtest.h>

#include <thread>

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
