// TEMP tables through the table layer with an engine cursor: the same inserts give the same physical
// order, index order, filtered sets and counts whether the records and index pages spill to files under a
// small memory limit or stay in memory; update and delete are refused; emptying and dropping close the
// spill files; record numbers, positioning, the database's object IDs and the sessions that share it.
#include "engine/storage/engine/VDBTempEngine.h"

#include "engine/storage/data/VDBExpressionStandIn.h"
#include "engine/storage/data/VDBTempEngineRecords.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/MemoryStatus.h"
#include "tests/engine/storage/engine/TestSession.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

struct Int : TVDBVariant {
  explicit Int(int32_t v) { SetAsInteger(v); }
};

// Free memory that gives a memory limit of `pages` index pages (and pages * 4,096 / record size records).
int64_t FreeMemoryForPages(int64_t pages) { return pages * 4096 * 10; }

// A TEMP table of INTEGER fields A and B (B indexed, A indexed descending) with one cursor open on it.
class TTempTable {
public:
  explicit TTempTable(bool memoryOnly = false, bool withBlob = false) {
    Session.SessionID = 0;
    TVDBFieldDefs f;
    for (const char16_t* name : {u"A", u"B"}) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(name);
      d.SetDataType(aftInteger, 0);
    }
    if (withBlob) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(u"DATA");
      d.SetDataType(aftBlob, 0);
    }
    f.CalculateOffsets();
    TVDBIndexDefs x;
    AddIndex(x, u"ByB", u"B", u"ASC");
    AddIndex(x, u"ByADesc", u"A", u"DESC");
    TVDBConstraintDefs c;
    Table = static_cast<TVDBTemporaryTableData*>(&Db.GetTableData(u"T"));
    Cursor.Session = &Session;
    Cursor.TableName.assign(1, u'T');
    Cursor.DisableTempFiles = memoryOnly;
    Table->CreateTable(&Cursor, f, x, c);
    Table->OpenTable(Cursor);
    Buffer.assign(size_t(Cursor.RecordBufferSize), 0);
    Cursor.RecordBuffer = Buffer.data();
  }
  ~TTempTable() {
    Cursor.Filter.reset();
    if (Table) Table->CloseTable(Cursor);
  }
  static void AddIndex(TVDBIndexDefs& x, const char16_t* name, const char16_t* field, const char16_t* order) {
    TVDBIndexDef& d = x.AddIndexDef();
    d.SetName(name);
    d.SetColumnsFromLists({field}, {order}, {u"CASE"});
  }
  const TVDBFieldDefs& Fields() const { return Table->FieldManager->FieldDefs; }
  int32_t IndexID(const char16_t* name) const {
    return name ? Table->IndexManager->IndexDefs.FindIndexDef(name)->ObjectID : -1;
  }
  bool Insert(int32_t a, std::optional<int32_t> b) {
    std::fill(Buffer.begin(), Buffer.end(), 0);
    std::memcpy(&Buffer[size_t(Fields().GetDef(0).BufferOffset)], &a, 4);
    if (b)
      std::memcpy(&Buffer[size_t(Fields().GetDef(1).BufferOffset)], &*b, 4);
    else
      Buffer[0] |= 2;
    return Table->InsertRecord(Cursor);
  }
  std::optional<int32_t> Value(int32_t field) const {
    if ((Buffer[size_t(field / 8)] >> (field % 8)) & 1) return std::nullopt;
    int32_t v;
    std::memcpy(&v, &Buffer[size_t(Fields().GetDef(field).BufferOffset)], 4);
    return v;
  }
  // Every record the cursor shows from the edge, in the order of `index` (physical order when none):
  // record number, A and B (-1 for a null B).
  std::vector<std::tuple<int64_t, int32_t, int32_t>> Walk(const char16_t* index, bool forward = true) {
    Cursor.IndexID = IndexID(index);
    Cursor.AtBeginning = forward;
    Cursor.AtEnd = !forward;
    std::vector<std::tuple<int64_t, int32_t, int32_t>> out;
    const uint8_t mode = forward ? grmNext : grmPrior;
    for (uint8_t r = Table->GetRecord(Cursor, mode); r == grOK; r = Table->GetRecord(Cursor, mode))
      out.emplace_back(TemporaryRecordNumber(Cursor.CurrentRecordID), *Value(0), Value(1).value_or(-1));
    return out;
  }
  void FilterAGreater(int32_t v) {
    auto e = std::make_unique<TVDBStandInExpression>(&Fields());
    e->AddComparison(u"A", coGreater, Int(v));
    Cursor.Filter = std::move(e);
    Cursor.RecordBitmap->Reset();
  }
  void NoFilter() {
    Cursor.Filter.reset();
    Cursor.RecordBitmap->Reset();
  }

  TVDBTemporaryDatabaseData Db;
  TTestSession Session;
  TVDBTemporaryTableData* Table = nullptr; // owned by Db
  TVDBCursor Cursor;
  std::vector<uint8_t> Buffer;
};

class TempTables : public ::testing::Test {
protected:
  ~TempTables() override { SetAvailablePhysicalMemoryOverride(-1); }
};

bool Closed(int fd) { return fcntl(fd, F_GETFD) == -1; }

// What each way of reading a table shows, for comparing storage modes.
struct TViews {
  std::vector<std::tuple<int64_t, int32_t, int32_t>> Physical, Backward, ByB, ByBBackward, ByADesc, Filtered;
  int64_t Count = 0, FilteredCount = 0;
  bool operator==(const TViews&) const = default;
};

TViews Fill(TTempTable& t, int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t b = int32_t(rng() % 50);
    EXPECT_TRUE(t.Insert(int32_t(rng() % 100000), b == 7 ? std::nullopt : std::optional<int32_t>(b)));
    EXPECT_EQ(TemporaryRecordNumber(t.Cursor.CurrentRecordID), i); // consecutive across growth steps
  }
  TViews v;
  v.Physical = t.Walk(nullptr);
  v.Backward = t.Walk(nullptr, false);
  v.ByB = t.Walk(u"ByB");
  v.ByBBackward = t.Walk(u"ByB", false);
  v.ByADesc = t.Walk(u"ByADesc");
  t.Cursor.IndexID = -1;
  v.Count = t.Table->GetRecordCount(t.Cursor);
  t.FilterAGreater(60000);
  v.Filtered = t.Walk(u"ByB");
  v.FilteredCount = t.Table->GetRecordCount(t.Cursor);
  t.NoFilter();
  return v;
}

TEST_F(TempTables, SpilledRecordsAndIndexPagesReadAsInMemory) {
  constexpr int32_t N = 5000;
  SetAvailablePhysicalMemoryOverride(int64_t(1) << 32);
  TTempTable big;
  const TViews expected = Fill(big, N, 11);
  EXPECT_FALSE(big.Table->Records()->HasSpillFile());
  EXPECT_FALSE(big.Table->Pages()->HasSpillFile());

  // The model: physical order is insertion order; index order is by key, ties in record order.
  ASSERT_EQ(expected.Physical.size(), size_t(N));
  auto byB = expected.Physical;
  std::stable_sort(byB.begin(), byB.end(), [](auto& x, auto& y) {
    // A null key sorts before every value.
    return std::get<2>(x) < std::get<2>(y);
  });
  EXPECT_EQ(expected.ByB, byB);
  auto backward = expected.Physical;
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(expected.Backward, backward);
  EXPECT_EQ(expected.Count, N);
  std::vector<std::tuple<int64_t, int32_t, int32_t>> filtered;
  for (auto& r : byB)
    if (std::get<1>(r) > 60000) filtered.push_back(r);
  EXPECT_EQ(expected.Filtered, filtered);
  EXPECT_EQ(expected.FilteredCount, int64_t(filtered.size()));
  for (size_t i = 1; i < expected.ByADesc.size(); ++i)
    EXPECT_GE(std::get<1>(expected.ByADesc[i - 1]), std::get<1>(expected.ByADesc[i]));

  // Three pages and 1,365 records of 9 bytes in memory: both the records and the index pages spill.
  SetAvailablePhysicalMemoryOverride(FreeMemoryForPages(3));
  TTempTable spilled;
  EXPECT_EQ(spilled.Table->Records()->MemoryLimit(), 3 * 4096 / 9);
  EXPECT_EQ(Fill(spilled, N, 11), expected);
  EXPECT_TRUE(spilled.Table->Records()->HasSpillFile());
  EXPECT_TRUE(spilled.Table->Pages()->HasSpillFile());

  TTempTable memoryOnly(true);
  EXPECT_TRUE(memoryOnly.Table->MemoryOnly());
  EXPECT_EQ(Fill(memoryOnly, N, 11), expected);
  EXPECT_FALSE(memoryOnly.Table->Records()->HasSpillFile());
  EXPECT_FALSE(memoryOnly.Table->Pages()->HasSpillFile());
}

TEST_F(TempTables, RecordLargerThanTheMemoryLimitSpillsFromTheFirst) {
  SetAvailablePhysicalMemoryOverride(8 * 10); // a tenth of it is smaller than a record
  TTempTable t;
  EXPECT_EQ(t.Table->Records()->MemoryLimit(), 0);
  ASSERT_TRUE(t.Insert(5, 1));
  EXPECT_TRUE(t.Table->Records()->HasSpillFile());
  ASSERT_TRUE(t.Insert(6, 0));
  // The last record still waits in the write buffer; reading it flushes it first.
  EXPECT_EQ(t.Walk(u"ByB"), (std::vector<std::tuple<int64_t, int32_t, int32_t>>{{1, 6, 0}, {0, 5, 1}}));
}

TEST_F(TempTables, UpdateAndDeleteAreRefused) {
  TTempTable t;
  ASSERT_TRUE(t.Insert(1, 2));
  const auto before = t.Walk(u"ByB");
  t.Table->SetPhysicalRecNo(t.Cursor, 1);
  std::memcpy(&t.Buffer[size_t(t.Fields().GetDef(1).BufferOffset)], "\x09\0\0\0", 4);
  EXPECT_FALSE(t.Table->UpdateRecord(t.Cursor));
  EXPECT_FALSE(t.Table->DeleteRecord(t.Cursor));
  EXPECT_EQ(t.Walk(u"ByB"), before);
  EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 1);
}

TEST_F(TempTables, EmptyAndDropCloseTheSpillFiles) {
  SetAvailablePhysicalMemoryOverride(FreeMemoryForPages(2)); // the two index roots stay in memory
  auto* t = new TTempTable;
  for (int32_t i = 0; i < 3000; ++i) ASSERT_TRUE(t->Insert(i, i % 10));
  ASSERT_TRUE(t->Table->Records()->HasSpillFile());
  ASSERT_TRUE(t->Table->Pages()->HasSpillFile());
  int recordFd = t->Table->Records()->SpillFile()->Handle();
  int pageFd = t->Table->Pages()->SpillFile()->Handle();

  t->Table->EmptyTable(&t->Cursor);
  EXPECT_TRUE(Closed(recordFd));
  EXPECT_TRUE(Closed(pageFd));
  EXPECT_FALSE(t->Table->Pages()->HasSpillFile());
  EXPECT_EQ(t->Table->GetPhysicalRecordCount(t->Cursor), 0);
  EXPECT_TRUE(t->Walk(u"ByB").empty());
  // The indexes keep their object IDs and work again.
  for (int32_t i = 0; i < 3000; ++i) ASSERT_TRUE(t->Insert(3000 - i, i % 3));
  const auto byB = t->Walk(u"ByB");
  ASSERT_EQ(byB.size(), 3000u);
  EXPECT_EQ(byB.front(), std::make_tuple(int64_t(0), 3000, 0));
  EXPECT_EQ(byB.back(), std::make_tuple(int64_t(2999), 1, 2));
  recordFd = t->Table->Records()->SpillFile()->Handle();
  pageFd = t->Table->Pages()->SpillFile()->Handle();

  // Not while a cursor has the table open, unless forced; forced with a cursor left keeps the object.
  EXPECT_EQ(NativeCodeOf([&] { t->Table->DeleteTable(nullptr, false); }), 20017);
  t->Table->DeleteTable(nullptr, true);
  ASSERT_EQ(t->Db.TableDataCount(), 1);
  t->Table->CloseTable(t->Cursor);
  t->Table->DeleteTable(nullptr, false);
  t->Table = nullptr;
  EXPECT_EQ(t->Db.TableDataCount(), 0);
  EXPECT_TRUE(Closed(recordFd));
  EXPECT_TRUE(Closed(pageFd));
  delete t;
}

TEST_F(TempTables, NavigationEdgesAndPhysicalRecordNumbers) {
  TTempTable t;
  for (uint8_t mode : {grmCurrent, grmNext, grmPrior}) {
    t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
    EXPECT_EQ(t.Table->GetRecord(t.Cursor, mode), grEOF);
  }
  for (int32_t i = 0; i < 4; ++i) ASSERT_TRUE(t.Insert(i * 10, i));
  t.Cursor.IndexID = -1;
  for (int64_t n : {0, 1}) {
    t.Table->SetPhysicalRecNo(t.Cursor, n);
    EXPECT_EQ(TemporaryRecordNumber(t.Cursor.CurrentRecordID), 0);
    EXPECT_EQ(t.Table->GetPhysicalRecNo(t.Cursor), 1);
  }
  t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
  EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmPrior), grBOF);
  t.Table->SetPhysicalRecNo(t.Cursor, 4);
  t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
  EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmCurrent), grOK);
  EXPECT_EQ(*t.Value(0), 30);
  EXPECT_EQ(t.Table->GetPhysicalRecNo(t.Cursor), 4);
  EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grEOF);
  EXPECT_EQ(t.Table->GetRecordIndexLimit(0), 4);
  EXPECT_EQ(t.Table->IndexToRecordID(4294967297LL).PageNo, 1);
  EXPECT_EQ(t.Table->IndexToRecordID(4294967297LL).SlotNo, 1);
  EXPECT_EQ(t.Table->RecordIDToIndex(TVDBRecordID{5, 0}), 5);
  // Record numbers follow the cursor's position.
  t.Table->SetRecNo(t.Cursor, 3);
  EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 3);
}

TEST_F(TempTables, ErrorsOfTablesWithoutStorage) {
  TVDBTemporaryDatabaseData db;
  auto& table = static_cast<TVDBTemporaryTableData&>(db.CreateTableData(u"X"));
  TVDBCursor cursor;
  cursor.TableName = u"X";
  struct {
    int32_t Code;
    std::function<void()> Run;
  } rows[] = {
      {10133, [&] { table.GetPhysicalRecordCount(cursor); }},
      {10136, [&] { table.SetPhysicalRecNo(cursor, 1); }},
      {10137, [&] { table.GetPhysicalRecNo(cursor); }},
      {10134, [&] { table.InsertRecord(cursor); }},
      {10132,
       [&] {
         TVDBFieldDefs f;
         TVDBIndexDefs x;
         TVDBConstraintDefs c;
         table.CreateTable(&cursor, f, x, c);
       }},
  };
  for (auto& row : rows) EXPECT_EQ(NativeCodeOf(row.Run), row.Code);

  TTempTable t;
  t.Cursor.RecordBuffer = nullptr;
  EXPECT_EQ(NativeCodeOf([&] { t.Table->InsertRecord(t.Cursor); }), 10135);
  t.Cursor.RecordBuffer = t.Buffer.data();
}

TEST_F(TempTables, BlobStoreFollowsTheStorageMode) {
  {
    TTempTable t;
    EXPECT_EQ(t.Table->BlobStore, nullptr);
  }
  TTempTable memoryOnly(true, true);
  ASSERT_NE(dynamic_cast<TVDBMemoryStream*>(memoryOnly.Table->BlobStore.get()), nullptr);
  EXPECT_GE(static_cast<TVDBMemoryStream&>(*memoryOnly.Table->BlobStore).Capacity(), VDB_TEMP_BLOB_STORE_ROOM);
  TTempTable spilling(false, true);
  auto* store = dynamic_cast<TVDBTemporaryStream*>(spilling.Table->BlobStore.get());
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(store->KeepInMemory());
  store->Write("abc", 3);
  // An emptied table can take BLOB values again, in a new, empty store.
  spilling.Table->EmptyTable(&spilling.Cursor);
  ASSERT_NE(spilling.Table->BlobStore, nullptr);
  EXPECT_EQ(spilling.Table->BlobStore->GetSize(), 0);
}

TEST_F(TempTables, RenameAndTheNameOfTheLastOpener) {
  TTempTable t;
  EXPECT_EQ(NativeCodeOf([&] { t.Table->RenameTable(u"U", nullptr); }), 10150);
  TVDBCursor other;
  other.Session = &t.Session;
  other.TableName = u"t";
  t.Table->OpenTable(other);
  EXPECT_EQ(t.Table->TableName(), u"t");
  t.Table->CloseTable(other);
  t.Table->CloseTable(t.Cursor);
  t.Table->RenameTable(u"U", nullptr);
  EXPECT_EQ(t.Db.FindTableData(u"u"), t.Table);
  EXPECT_EQ(t.Db.FindTableData(u"T"), nullptr);
  t.Table->OpenTable(t.Cursor);
}

TEST_F(TempTables, TheDatabaseNamesItselfAndCountsObjectIDs) {
  TVDBTemporaryDatabaseData db;
  EXPECT_EQ(db.DatabaseName, u"TEMP");
  const int32_t first = db.GetNextObjectID();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(db.GetNextObjectID(), 2);
  TVDBTableData& table = db.GetTableData(u"Result");
  EXPECT_EQ(table.TableName(), u"Result");
  EXPECT_EQ(&db.GetTableData(u"RESULT"), &table);
  EXPECT_FALSE(db.FreeIfUnused());
  // Forced, with no cursor on it, the table goes.
  table.DeleteTable(nullptr, true);
  EXPECT_EQ(db.TableDataCount(), 0);

  TVDBTemporaryDatabaseData& shared = TemporaryDatabaseData();
  EXPECT_EQ(&TemporaryDatabaseData(), &shared);
  bool listed = false;
  for (int32_t i = 0; i < DatabaseDataList().Count(); ++i) listed |= DatabaseDataList().Items(i) == &shared;
  EXPECT_TRUE(listed);
}

TEST_F(TempTables, SessionsNamingTempShareTheOneDatabase) {
  TVDBLocalSession a, b;
  a.DatabaseName = b.DatabaseName = u"TEMP";
  a.SetConnected(true);
  b.SetConnected(true);
  EXPECT_EQ(a.DatabaseData(), &TemporaryDatabaseData());
  EXPECT_EQ(b.DatabaseData(), a.DatabaseData());
  a.SetConnected(false);
  b.SetConnected(false);
  // It outlives its last session.
  EXPECT_EQ(DatabaseDataList().Find(u"TEMP", u""), &TemporaryDatabaseData());
}

// Indexes added to a filled table, and a session's temporary index, are built over the spilled records on
// the spilling page manager and read as in memory.
TEST_F(TempTables, IndexesAddedLaterOverSpilledRecords) {
  auto build = [](bool memoryOnly) {
    TTempTable t(memoryOnly);
    std::mt19937 rng(5);
    for (int32_t i = 0; i < 4000; ++i) EXPECT_TRUE(t.Insert(int32_t(rng() % 1000), int32_t(rng() % 20)));
    TVDBIndexDefs x;
    TTempTable::AddIndex(x, u"ByA", u"A", u"ASC");
    t.Table->AddIndex(x.GetIndexDef(0), t.Cursor);
    bool created = false;
    const UnicodeString temp = t.Table->CreateTemporaryIndex(t.Cursor, {u"B"}, {u"DESC"}, {u"CASE"}, created);
    EXPECT_TRUE(created);
    std::pair<std::vector<std::tuple<int64_t, int32_t, int32_t>>, std::vector<std::tuple<int64_t, int32_t, int32_t>>>
        views{t.Walk(u"ByA"), t.Walk(temp.c_str())};
    const bool spilled = t.Table->Pages()->HasSpillFile() && t.Table->Records()->HasSpillFile();
    EXPECT_EQ(spilled, !memoryOnly);
    const int32_t before = t.Table->IndexManager->IndexDefs.GetCount();
    t.Table->DeleteIndex(t.IndexID(u"ByA"), &t.Cursor);
    EXPECT_EQ(t.Table->IndexManager->IndexDefs.GetCount(), before - 1);
    return views;
  };
  SetAvailablePhysicalMemoryOverride(FreeMemoryForPages(4));
  const auto spilled = build(false);
  const auto inMemory = build(true);
  EXPECT_EQ(spilled, inMemory);
  ASSERT_EQ(spilled.first.size(), 4000u);
  for (size_t i = 1; i < spilled.first.size(); ++i) {
    EXPECT_LE(std::get<1>(spilled.first[i - 1]), std::get<1>(spilled.first[i]));
    EXPECT_GE(std::get<2>(spilled.second[i - 1]), std::get<2>(spilled.second[i]));
  }
}

// A filter that fails while a record is inserted through a filtered cursor leaves no record behind.
TEST_F(TempTables, FailingFilterStoresNothing) {
  TTempTable t;
  ASSERT_TRUE(t.Insert(1, 1));
  t.Cursor.FilterCallback = [](const uint8_t*, void*) -> bool {
    throw EVDBException::CreateNative(4711, u"the filter failed");
  };
  t.Cursor.RecordBitmap->InUse = true;
  EXPECT_EQ(NativeCodeOf([&] { t.Insert(2, 2); }), 4711);
  t.Cursor.FilterCallback = nullptr;
  t.NoFilter();
  EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 1);
  EXPECT_EQ(t.Walk(nullptr), t.Walk(u"ByB"));
}

} // namespace
