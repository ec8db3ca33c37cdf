// SELECT over one MEMORY table answered by a result table in TEMP: shapes checked against SQLite over the same
// rows, the result table's life (named, counted, dropped), its read-only state, its column names and types,
// and the errors that must leave nothing behind.
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/ao/VDBAOTableExpr.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/access/stmt/VDBSQLSelect.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/engine/VDBTempEngine.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/engine/access/ao/AOTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "platform/RetrySettings.h"

#include <optional>
#include <string>
#include <vector>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#include "tests/support/SqliteRows.h"
#endif

using namespace qzr;
using namespace qzrtest;

namespace {

// The query settings a processor runs under. Live and Database are plain fields, so a test changes
// them between runs. Run copies Live into the processor, so a change to it takes effect at the
// next Run and not on the statement already open.
class TMemoryQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return Database; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return Live; }
  bool Live = false;
  // The database that table names without a prefix are looked up in. The test with the locked file
  // points it at its own database instead, which is why its statements can say plain T.
  UnicodeString Database = u"MEMORY";
};

// 120 rows: ID 1..120, ParentID (ID*7) mod 5, Name "n" + (ID*5) mod 13, null for every ID divisible by 11.
constexpr int kRows = 120;
// Since 7 mod 5 is 2, IDs 1, 2, 3, 4, 5 give 2, 4, 1, 3, 0 and the pattern repeats. Five IDs in a
// row cover each value once, so the 120 rows hold exactly 24 per ParentID; several tests count on
// kRows / 5.
int ParentOf(int id) { return (id * 7) % 5; }
// Names repeat every 13 IDs: ID 1 gives n5, ID 4 gives n7 (20 mod 13), ID 14 gives n5 again. The
// ten IDs 11, 22 .. 110 have none. Names order as text, so n10 and n12 come before n5.
std::optional<std::string> NameOf(int id) {
  if (id % 11 == 0) return std::nullopt;
  return "n" + std::to_string((id * 5) % 13);
}

// Counts every table in TEMP, not just those of the statement under test. Tests therefore compare
// it with the count taken in SetUp and not with zero.
int32_t TempTableCount() {
  TVDBStringList names;
  TemporaryDatabaseData().GetTableNames(names);
  return int32_t(names.size());
}

// Fills NODE in MEMORY before each test and runs statements on one processor that is kept from Run
// to Run. Each test ends with the check in TearDown that TEMP holds as many tables as it did at
// the start, so a test that leaves its own table in TEMP must delete it.
class SelectResult : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // Taken before any statement of the test has run, so that every later difference is down to
    // the statements.
    FTempBefore = TempTableCount();
    CreateTable(u"NODE", {{u"ID"}, {u"ParentID"}, {u"Name", aftString, 20}},
                {{u"ByID", {u"ID"}, true}, {u"ByParentID", {u"ParentID", u"ID"}}});
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"NODE");
    t.Open();
    for (int id = 1; id <= kRows; ++id) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      t.FieldByName(u"ParentID").SetAsInteger(ParentOf(id));
      // A missing name leaves the column unassigned, and that is how the row gets its null. The
      // characters are widened one by one, which is enough for names made of n and digits.
      if (auto n = NameOf(id)) t.FieldByName(u"Name").SetAsString(UnicodeString(n->begin(), n->end()));
      t.Post();
    }
  }

  // The order matters: a result table lives as long as its statement, so the processor goes first,
  // then TEMP is counted, and the base class takes its own state down last. Counting before the
  // reset would report the table of the last Run as a leak.
  void TearDown() override {
    FProcessor.reset();
    EXPECT_EQ(TempTableCount(), FTempBefore) << "a result table outlived its statement";
    DataSetTest::TearDown();
  }

  // Runs the text; answers the result's rows as "v|v|..." (null as "NULL").
  std::vector<std::string> Run(const UnicodeString& sql) {
    // Made at the first Run and kept, so a second Run replaces the statement of the first and
    // reuses what the processor stores between runs. A test that wants a fresh start, or wants the
    // result table gone, resets FProcessor itself.
    if (!FProcessor) FProcessor = std::make_unique<TVDBSQLProcessor>(&FQuery);
    // Copied at every Run because the processor outlives a single one; setting it only when the
    // processor is made would miss a test that switches Live half-way.
    FProcessor->FRequestLive = FQuery.Live;
    FProcessor->SetSQLText(sql);
    FProcessor->ExecuteStatements();
    std::vector<std::string> rows;
    TVDBDataSet* result = Result();
    // A statement without a cursor answers no rows, which looks the same as an empty result. A
    // test that has to tell the two apart must look at Result() as well.
    if (!result) return rows;
    // Reading the rows leaves the result standing at its end. A test that reads on from Result()
    // afterwards has to position it first.
    for (result->First(); !result->Eof(); result->Next()) {
      std::string row;
      for (int32_t i = 0; i < result->FieldCount(); ++i)
        row += (i ? "|" : "") + (result->Fields(i).IsNull() ? std::string("NULL")
                                                             : Utf16ToUtf8(result->Fields(i).AsString()));
      rows.push_back(row);
    }
    return rows;
  }

  // Null when the current statement has no cursor. It goes through FProcessor unchecked, so it may
  // be called only after a Run and before the next reset. The pointer belongs to the processor and
  // is gone when the statement is replaced.
  TVDBSQLCursorCommand* Command() { return dynamic_cast<TVDBSQLCursorCommand*>(FProcessor->Statement()); }
  TVDBDataSet* Result() { return Command() ? Command()->GetResultDataSet() : nullptr; }
  // Needs a result: Result() is not checked for null here, so a Run that returned a cursor must
  // come before.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < Result()->FieldCount(); ++i) names.push_back(Utf16ToUtf8(Result()->Fields(i).FieldName));
    return names;
  }

  // Declared before FProcessor, which keeps a pointer to it. Members are destroyed in reverse
  // order, so the processor goes while the query is still there.
  TMemoryQuery FQuery;
  std::unique_ptr<TVDBSQLProcessor> FProcessor;
  int32_t FTempBefore = 0;
};

// Without a live request even a plain selection of columns is copied. ParentID 3 falls on IDs 4,
// 9, 14 and so on, 24 rows, and the first is ID 4 with 28 mod 5 = 3 and 20 mod 13 = 7, hence
// "4|3|n7".
TEST_F(SelectResult, TheViewersQueryWithoutLiveIsOneProjectionOverTheTableInTemp) {
  auto rows = Run(u"SELECT ID, ParentID, Name FROM NODE WHERE ParentID = 3 ORDER BY ID");
  auto* top = dynamic_cast<TVDBAOTableExpr*>(Command()->FTree.get());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->FLeft, nullptr); // materialised: the input is gone
  TVDBTable* t = top->ResultTable();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Temporary());
  EXPECT_EQ(t->DatabaseName(), u"TEMP");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // name begins with the prefix. The rest of the name differs from run to run and cannot be
  // compared.
  EXPECT_EQ(Utf16ToUtf8(t->TableName()).rfind("TEMPORARY_TABLE_{", 0), 0u) << Utf16ToUtf8(t->TableName());
  EXPECT_EQ(TempTableCount(), FTempBefore + 1);
  EXPECT_EQ(rows.size(), size_t(kRows / 5));
  EXPECT_EQ(rows.front(), "4|3|n7");
  EXPECT_TRUE(FProcessor->ReadOnlyResult());
  EXPECT_FALSE(t->CanModify());
  EXPECT_THROW(t->Edit(), Exception);
}

// Tells replacing from reusing and from piling up: after the second execution the count is still
// one above the start, yet the table's name is a different one.
TEST_F(SelectResult, ResultTablesGoWhenTheStatementRunsAgainOrIsFreed) {
  Run(u"SELECT ID + 1 AS x FROM NODE");
  // Kept as a text of its own, because the table behind Result() is dropped by the next execution
  // and could not be asked for its name afterwards.
  const UnicodeString first = Result()->DatabaseName() + u"." + static_cast<TVDBTable*>(Result())->TableName();
  EXPECT_EQ(TempTableCount(), FTempBefore + 1);
  FProcessor->ExecuteStatements(); // the same text again: a new table replaces the old one
  EXPECT_EQ(TempTableCount(), FTempBefore + 1);
  EXPECT_NE(Result()->DatabaseName() + u"." + static_cast<TVDBTable*>(Result())->TableName(), first);
  FProcessor.reset();
  EXPECT_EQ(TempTableCount(), FTempBefore);
}

// Asking for a live result is only a request. The computed column ID * 2 forces a copy, with a
// TVDBAOTableExpr on top and a read-only result; the plain column that follows is answered by the
// table itself, with a TVDBAOTable on top, and can be written.
TEST_F(SelectResult, ALiveRequestWithComputedColumnsIsReadOnlyToo) {
  FQuery.Live = true;
  Run(u"SELECT ID, ID * 2 AS twice FROM NODE WHERE ID < 4");
  EXPECT_NE(dynamic_cast<TVDBAOTableExpr*>(Command()->FTree.get()), nullptr);
  EXPECT_TRUE(FProcessor->ReadOnlyResult());
  FQuery.Live = true;
  Run(u"SELECT ID FROM NODE WHERE ID < 4");
  EXPECT_NE(dynamic_cast<TVDBAOTable*>(Command()->FTree.get()), nullptr);
  EXPECT_FALSE(FProcessor->ReadOnlyResult());
  // Back at the starting count: the copy of the first Run went with its statement, and the live
  // result of the second made no table.
  EXPECT_EQ(TempTableCount(), FTempBefore);
}

// A name already taken gets a number after it, counted from 1, and the first column keeps the bare
// name. Aliases take part too: in ParentID AS ID, ID the alias comes first and owns ID, so the
// real ID column becomes ID_1.
TEST_F(SelectResult, ColumnNamesAndOrder) {
  const std::pair<const char16_t*, std::vector<std::string>> cases[] = {
      {u"SELECT Name, ID FROM NODE", {"Name", "ID"}},
      {u"SELECT ID AS a, ID + 1 AS b, Name FROM NODE", {"a", "b", "Name"}},
      {u"SELECT ID, ID FROM NODE", {"ID", "ID_1"}},
      {u"SELECT ID, ID, ID FROM NODE", {"ID", "ID_1", "ID_2"}},
      {u"SELECT * FROM NODE", {"ID", "ParentID", "Name"}},
      {u"SELECT ParentID AS ID, ID FROM NODE", {"ID", "ID_1"}},
  };
  for (const auto& [sql, names] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    Run(sql);
    EXPECT_EQ(Names(), names);
  }
}

// The literal has length 0, but the column made for it gets size 1. The data type is printed only
// if the size is wrong.
TEST_F(SelectResult, AnEmptyTextColumnHasRoomForOneCharacter) {
  auto rows = Run(u"SELECT '' AS e, ID FROM NODE WHERE ID = 5");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "NULL|5"); // an empty text is stored as null
  EXPECT_EQ(Result()->FieldDefs().Items(0).Size, 1) << int(Result()->AdvFieldDefs.GetDef(0).DataType);
}

// The result table must hold the numbers the source gave out. If its columns were counting columns
// as well they would number the copied rows themselves, so aftAutoInc turns into aftInteger and
// aftAutoIncSmallInt into aftSmallInt.
TEST_F(SelectResult, AutoincArrivesAsAPlainInteger) {
  CreateTable(u"AUTO", {{u"K", aftAutoInc}, {u"S", aftAutoIncSmallInt}, {u"V"}});
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"AUTO");
  t.Open();
  for (int v : {10, 20, 30}) {
    // K and S are left unassigned so that the table fills them; the rows come back with 1, 2, 3 in
    // both.
    t.Append();
    t.FieldByName(u"V").SetAsInteger(v);
    t.Post();
  }
  t.Close();
  // The named list and the star must treat the counting columns alike.
  for (const char16_t* sql : {u"SELECT K, S, V FROM AUTO ORDER BY V", u"SELECT * FROM AUTO ORDER BY V"}) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    auto rows = Run(sql);
    EXPECT_EQ(rows, (std::vector<std::string>{"1|1|10", "2|2|20", "3|3|30"}));
    TVDBDataSet& r = *Result();
    EXPECT_EQ(r.AdvFieldDefs.GetDef(0).DataType, aftInteger);
    EXPECT_EQ(r.AdvFieldDefs.GetDef(1).DataType, aftSmallInt);
  }
}

TEST_F(SelectResult, DistinctTakesRowsEqualUpToNullsAsOneRow) {
  auto rows = Run(u"SELECT DISTINCT Name FROM NODE WHERE ID IN (11, 22, 33, 1, 14) ORDER BY Name");
  // ID 1 and 14 both give n5; 11, 22 and 33 have no name.
  EXPECT_EQ(rows, (std::vector<std::string>{"NULL", "n5"}));
  // Rows without a name are still different rows when another column differs. IDs 11, 22, 33, 44,
  // 55 have ParentID 2, 4, 1, 3, 0, so all five stay.
  rows = Run(u"SELECT DISTINCT ParentID, Name FROM NODE WHERE ID IN (11, 22, 33, 44, 55) ORDER BY ParentID");
  EXPECT_EQ(rows, (std::vector<std::string>{"0|NULL", "1|NULL", "2|NULL", "3|NULL", "4|NULL"}));
}

// DISTINCT and ORDER BY both work on ParentID here. Exactly one temporary index may be left on the
// result, not one for each of the two clauses.
TEST_F(SelectResult, DistinctWithOrderByMakesOneTemporaryIndex) {
  Run(u"SELECT DISTINCT ParentID FROM NODE ORDER BY ParentID DESC");
  TVDBIndexDefs& defs = Result()->Cursor()->GetIndexDefs();
  int temporary = 0;
  for (int32_t i = 0; i < defs.GetCount(); ++i) temporary += static_cast<TVDBIndexDef&>(defs.GetDef(i)).Temporary ? 1 : 0;
  EXPECT_EQ(temporary, 1);
}

// Covers failures at different stages: unknown columns in the list, the order and the condition,
// an unknown source table, an unknown target database, an order position past the list, and a
// division that fails while rows are computed. A code of 0 in the table means that the number of
// the error is not compared.
TEST_F(SelectResult, FailedStatementsLeaveNoTableAndNoLock) {
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"SELECT ID + 1 AS x FROM NODE ORDER BY Nothing", 30195},
      {u"SELECT ID / 0 AS x FROM NODE", 0},
      {u"SELECT Nothing + 1 AS x FROM NODE", 30197},
      {u"SELECT ID + 1 AS x FROM NOWHERE", 10303},
      {u"SELECT TOP 2 ID FROM NODE ORDER BY 3", 20243},
      {u"SELECT ID + 1 AS x INTO \"NoSuchDb\".X FROM NODE", 10403},
      {u"SELECT ID + 1 AS x FROM NODE WHERE Nothing = 1", 30144},
      {u"SELECT ID FROM NODE n WHERE m.ID = 1", 30144},
      {u"SELECT ID INTO MEMORY IMMEDIATE \" \" FROM NODE", 10303},
  };
  for (const auto& [sql, code] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    // Each case gets a new processor. The failed one is still alive when TEMP is counted below, so
    // the failing run itself must have dropped its table, not the reset that follows.
    FProcessor.reset();
    // The text is captured under a new name because C++17 does not let a lambda capture a
    // structured binding directly.
    const int32_t raised = NativeCode([&, text = sql] { Run(text); });
    if (code) {
      EXPECT_EQ(raised, code);
    }
    EXPECT_EQ(TempTableCount(), FTempBefore);
  }
  FProcessor.reset();
  EXPECT_EQ(MessageOf([&] { Run(u"SELECT ID FROM NODE WHERE Nothing = 1"); }),
            u"Search condition is not applicable - Native error: 30144");
  // The table is not left locked: a writer gets at it at once.
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"NODE");
  t.Open();
  ASSERT_NE(t.Cursor(), nullptr);
  EXPECT_TRUE(t.Cursor()->LockTable(6, 1, 0, false));
  t.Cursor()->UnlockTable(6, true);
}

// A projection over a stand-in table (A, B) materialises its rows; a returned column that is hidden when the
// result table is made raises 10312, and nothing stays in TEMP.
TEST_F(SelectResult, HiddenReturnedColumnsAreRefused) {
  // Builds the same projection twice for the two halves of the test: three rows of A and B as
  // input, with only B selected. The projection takes over the input, so releasing op frees both.
  auto make = [] {
    auto input = std::make_unique<qzrtest::TValuesAO>(u"V", u"", std::vector<UnicodeString>{u"A", u"B"},
                                                      std::vector<std::vector<int32_t>>{{1, 10}, {2, 20}, {3, 30}});
    auto op = std::make_unique<TVDBAOTableExpr>(std::move(input));
    std::vector<TVDBSelectListItem> items(1);
    items[0].FieldName = u"B";
    op->SetSelectList(items, 0, false);
    return op;
  };
  auto op = make();
  // With 2 for both arguments, two rows are kept beginning at the second, so of 10, 20, 30 the
  // last two remain.
  op->SetRowLimit(2, 2);
  op->Execute(true, 0, 0);
  std::vector<std::string> rows;
  for (op->First(); !op->Eof(); op->Next()) {
    TVDBVariant v;
    // GetFieldValue wants an index into the operator's own field links, so the visible position 0
    // is translated first.
    op->GetFieldValue(v, op->VisibleToLinkIndex(0), false);
    rows.push_back(Utf16ToUtf8(v.GetAsWideString()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"20", "30"}));
  EXPECT_EQ(TempTableCount(), FTempBefore + 1);
  op.reset();
  EXPECT_EQ(TempTableCount(), FTempBefore);
  op = make();
  // Makes field 0 a returned column although the select list never asked for it. The refusal comes
  // in Execute, while the result table is being made.
  op->FVisibleFields.push_back(0); // A: carried, never selected
  EXPECT_EQ(MessageOf([&] { op->Execute(true, 0, 0); }),
            u"Cannot access hidden field: table name = , field name = A, display name = , FieldNo = 0 - Native "
            u"error: 10312");
  op.reset();
  EXPECT_EQ(TempTableCount(), FTempBefore);
}

// The rows of a MEMORY table as "v|v|..." in the order of its first column.
std::vector<std::string> MemoryRows(const UnicodeString& name, std::vector<std::string>* names = nullptr) {
  // Opens the table through a component of its own, so the rows are read without help from the
  // statement that wrote them. It works after the processor is gone, which is how the INTO tests
  // use it.
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(name);
  t.Open();
  t.SetIndexFieldNames(u"");
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (int32_t i = 0; i < t.FieldCount(); ++i)
      row += (i ? "|" : "") + (t.Fields(i).IsNull() ? std::string("NULL") : Utf16ToUtf8(t.Fields(i).AsString()));
    rows.push_back(row);
  }
  // Names are added at the end of the caller's list, which is not cleared first, so pass an empty
  // one.
  if (names)
    for (int32_t i = 0; i < t.FieldCount(); ++i) names->push_back(Utf16ToUtf8(t.Fields(i).FieldName));
  return rows;
}

// The same copy is asked for in five ways, with and without a live request. ParentID 1 with ID
// below 15 gives IDs 3, 8, 13, whose names are n2, n1, n0 (15, 40 and 65 mod 13); TOP 3 over all
// rows of ParentID 1 picks the same three.
TEST_F(SelectResult, IntoTablesAreReadBack) {
  const std::vector<std::string> expected = {"3|n2", "8|n1", "13|n0"};
  const std::vector<std::string> names = {"ID", "Label"};
  struct Case {
    const char16_t* Sql;
    bool Live;
  };
  const Case cases[] = {
      {u"SELECT ID, Name AS Label INTO MEMORY CopyA FROM NODE WHERE ParentID = 1 AND ID < 15 ORDER BY ID", false},
      {u"SELECT ID, Name AS Label INTO MEMORY CopyA FROM NODE WHERE ParentID = 1 AND ID < 15 ORDER BY ID", true},
      {u"SELECT ID, Name AS Label INTO MEMORY IMMEDIATE CopyA FROM NODE WHERE ParentID = 1 AND ID < 15", false},
      {u"SELECT ID + 0 AS ID, Name AS Label INTO CopyA FROM NODE WHERE ParentID = 1 AND ID < 15", true},
      {u"SELECT TOP 3 ID, Name AS Label INTO \"MEMORY\".CopyA FROM NODE WHERE ParentID = 1 ORDER BY ID", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    FQuery.Live = c.Live;
    Run(c.Sql);
    FProcessor.reset(); // the INTO table outlives the statement
    EXPECT_EQ(TempTableCount(), FTempBefore);
    std::vector<std::string> got;
    EXPECT_EQ(MemoryRows(u"CopyA", &got), expected);
    EXPECT_EQ(got, names);
    // A table made by INTO belongs to nobody once its statement is gone. It is dropped here
    // because the next case writes to the same name.
    TVDBLocalCursor drop;
    drop.Session = &Engine;
    drop.TableName = u"CopyA";
    drop.DeleteTable();
  }
}

// The statement itself is answered live from NODE, and the copy is made next to it. The copy must
// go to the database named in INTO, not to the one the source table is in.
TEST_F(SelectResult, AnIntoDatabaseIsHonouredUnderALiveTable) {
  FQuery.Live = true;
  Run(u"SELECT ID INTO \"TEMP\".Copied FROM NODE WHERE ID < 3");
  EXPECT_NE(dynamic_cast<TVDBAOTable*>(Command()->FTree.get()), nullptr);
  FProcessor.reset();
  TVDBStringList names;
  TemporaryDatabaseData().GetTableNames(names);
  // Counted after the processor is gone: unlike a result table, a table named by INTO stays in
  // TEMP.
  ASSERT_EQ(TempTableCount(), FTempBefore + 1);
  TVDBTable t;
  t.SetDatabaseName(u"TEMP");
  t.SetTableName(u"Copied");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  // Closed and then deleted by hand; otherwise TearDown would count Copied as a result table left
  // behind.
  t.Close();
  t.DeleteTable();
  // Engine is the session through which the other tests drop their MEMORY copies, so this shows
  // that no second copy was put there.
  EXPECT_FALSE(Engine.TableExists(u"Copied"));
}

// Left: ParentID of ID 1..10 = {0,0,1,1,2,2,3,3,4,4}; right: ParentID of ID 3, 5, 11 = {1,0,2}. The merge
// keeps every left row that has an equal right row (INTERSECT ALL) or none (EXCEPT ALL).
TEST_F(SelectResult, SetOperationsWorkedByHand) {
  // Ends in a space, as the right side begins with one, so that the operator can be set between
  // them as it stands.
  const UnicodeString left = u"SELECT ParentID FROM NODE WHERE ID <= 10 ";
  const UnicodeString right = u" SELECT ParentID FROM NODE WHERE ID IN (3, 5, 11) ORDER BY 1";
  using Rows = std::vector<std::string>;
  // INTERSECT ALL keeps both rows of a value on the left though the right has it once: 0, 0, 1, 1,
  // 2, 2. Counting copies as standard SQL does would give 0, 1, 2. SQLite has no ALL for INTERSECT
  // or EXCEPT, so these rows are written out here and not compared with it.
  const std::pair<const char16_t*, Rows> cases[] = {
      {u"INTERSECT ALL", {"0", "0", "1", "1", "2", "2"}},
      {u"INTERSECT", {"0", "1", "2"}},
      {u"EXCEPT ALL", {"3", "3", "4", "4"}},
      {u"MINUS ALL", {"3", "3", "4", "4"}},
      {u"EXCEPT", {"3", "4"}},
      {u"UNION", {"0", "1", "2", "3", "4"}},
  };
  for (const auto& [op, rows] : cases) {
    for (bool live : {false, true}) {
      SCOPED_TRACE(Utf16ToUtf8(op) + (live ? " live" : ""));
      FQuery.Live = live;
      EXPECT_EQ(Run(left + op + right), rows);
    }
  }
  // An input sorted its own way is sorted again for the merge.
  EXPECT_EQ(Run(u"(SELECT ParentID FROM NODE WHERE ID <= 10 ORDER BY ParentID DESC) EXCEPT (SELECT ParentID FROM "
                u"NODE WHERE ID IN (3, 5, 11) ORDER BY ParentID DESC) ORDER BY 1"),
            (Rows{"3", "4"}));
  // An empty right side leaves nothing of an INTERSECT.
  EXPECT_EQ(Run(u"SELECT ParentID FROM NODE WHERE ID <= 10 INTERSECT ALL SELECT ParentID FROM NODE WHERE ID < 0"),
            Rows{});
  // An empty right side leaves the whole left side of an EXCEPT. IDs 1, 2, 3 have ParentID 2, 4,
  // 1, yet the rows come as 1, 2, 4 without an ORDER BY, since the merge reads sorted input.
  EXPECT_EQ(Run(u"SELECT ParentID FROM NODE WHERE ID < 4 EXCEPT ALL SELECT ParentID FROM NODE WHERE ID < 0"),
            (Rows{"1", "2", "4"}));
  // The other way round, an empty left side must not end the union before the right side is read.
  EXPECT_EQ(Run(u"SELECT ID FROM NODE WHERE ID < 0 UNION ALL SELECT ID FROM NODE WHERE ID < 3"), (Rows{"1", "2"}));
}

TEST_F(SelectResult, CorrespondingPairsColumnsByName) {
  using Rows = std::vector<std::string>;
  // The only name on both sides is ParentID, second on the left and first on the right, so pairing
  // goes by name and not by place. IDs 1 and 2 give 2 and 4, ID 5 gives 0.
  EXPECT_EQ(Run(u"SELECT ID, ParentID FROM NODE WHERE ID < 3 UNION CORRESPONDING SELECT ParentID, Name FROM NODE "
                u"WHERE ID = 5 ORDER BY ParentID"),
            (Rows{"0", "2", "4"}));
  EXPECT_EQ(Names(), std::vector<std::string>{"ParentID"});
  // BY limits the pairing to the names listed, and a listed name that neither side has is passed
  // over without an error. IDs 1, 2, 5 have n5, n10, n12, which order as text to n10, n12, n5.
  EXPECT_EQ(Run(u"SELECT ID, Name FROM NODE WHERE ID < 3 UNION ALL CORRESPONDING BY (Name, Nothing) SELECT Name, "
                u"ParentID FROM NODE WHERE ID = 5 ORDER BY Name"),
            (Rows{"n10", "n12", "n5"}));
  EXPECT_EQ(Names(), std::vector<std::string>{"Name"});
}

// Three reasons for a refusal: lists of different length, no name in common under CORRESPONDING,
// and a BLOB column where rows must be compared. The last applies to UNION as well, since it
// removes equal rows.
TEST_F(SelectResult, SetOperationsRefuseColumnsTheyCannotPair) {
  CreateTable(u"B", {{u"K"}, {u"D", aftBlob}});
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"SELECT ID, Name FROM NODE UNION SELECT ID FROM NODE",
       u"Error - different list lengths. L1 = 2, L2 = 1 - Native error: 10338"},
      {u"SELECT ID FROM NODE INTERSECT ALL SELECT ID, Name, ParentID FROM NODE",
       u"Error - different list lengths. L1 = 1, L2 = 3 - Native error: 10338"},
      {u"SELECT ID FROM NODE UNION CORRESPONDING SELECT Name FROM NODE",
       u"Empty field list, item count = 0 - Native error: 10339"},
      {u"SELECT K, D FROM B UNION SELECT K, D FROM B",
       u"Cannot compare values for fields: D, D. Error: values of type BLOB cannot be compared - Native error: 10335"},
      {u"SELECT D FROM B EXCEPT ALL SELECT D FROM B",
       u"Cannot compare values for fields: D, D. Error: values of type BLOB cannot be compared - Native error: 10335"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    FProcessor.reset();
    EXPECT_EQ(Utf16ToUtf8(MessageOf([&, text = sql] { Run(text); })), Utf16ToUtf8(message));
    EXPECT_EQ(TempTableCount(), FTempBefore);
  }
  // UNION ALL compares no rows, so the same BLOB columns are accepted. The result is empty because
  // nothing was put into B.
  EXPECT_EQ(Run(u"SELECT K, D FROM B UNION ALL SELECT K, D FROM B"), std::vector<std::string>{});
}

// A database file with table T (A INTEGER) holding the values, made through the table component.
void MakeFileWithTable(const std::string& path, const UnicodeString& password,
                       const std::vector<int>& values = {3, 1, 2}) {
  // Table and database find each other by the name MakeFile, so the database must be set up before
  // the table is created.
  TVDBDatabase db;
  db.SetDatabaseName(u"MakeFile");
  db.SetDatabaseFileName(UnicodeString(path.begin(), path.end()));
  // Set before CreateDatabase, so that the file is made with this password from the start.
  db.Password = password;
  db.CreateDatabase();
  TVDBTable t;
  t.SetDatabaseName(u"MakeFile");
  t.SetTableName(u"T");
  TVDBAdvFieldDef& d = t.AdvFieldDefs.Add();
  d.Name = u"A";
  d.DataType = aftInteger;
  t.CreateTable();
  t.Open();
  for (int v : values) {
    t.Append();
    t.FieldByName(u"A").SetAsInteger(v);
    t.Post();
  }
  // The table is closed before its database, and both before returning, so that a test can open
  // the file afresh by its path.
  t.Close();
  db.Close();
}

// The quoted path takes the place of a database name, and no database component has to be opened
// for it. PASSWORD works after a plain table name and after an alias. The values were stored as 3,
// 1, 2, so each order checked here comes from the sort.
TEST_F(SelectResult, ATableOfAnotherDatabaseFileIsNamedByItsPath) {
  qzrtest::TempDir dir;
  const std::string path = dir.File("other.qzr");
  MakeFileWithTable(path, u"secret");
  const UnicodeString file(path.begin(), path.end());
  for (bool live : {false, true}) {
    FQuery.Live = live;
    EXPECT_EQ(Run(u"SELECT A FROM \"" + file + u"\".T PASSWORD 'secret' ORDER BY A DESC"),
              (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(Run(u"SELECT A * 10 AS x FROM \"" + file + u"\".T AS f PASSWORD 'secret' WHERE f.A > 1 ORDER BY 1"),
              (std::vector<std::string>{"20", "30"}));
  }
  // Frees the last good statement first, so the refused runs below do not find its table still in
  // use.
  FProcessor.reset();
  // A wrong password and a missing one both end in 10303, the same error an unknown table gives
  // when it cannot be opened.
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT A FROM \"" + file + u"\".T PASSWORD 'wrong'"); }), 10303);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT A + 1 AS b FROM \"" + file + u"\".T"); }), 10303);
}

// Another process holds table T of a multi-user file under a write lock. The table's first read at open is
// refused already (the engine's own retries, shrunk here), so the statement fails with the open error rather
// than reaching its read-lock loop (that loop's count and 20225 are tested with stand-in tables); either way
// nothing is left behind, and once the lock goes the statement runs.
TEST_F(SelectResult, ATableWriteLockedElsewhereFailsTheStatementCleanly) {
  qzrtest::TempDir dir;
  const std::string path = dir.File("shared.qzr");
  // The table is left without rows. The last run of the test therefore expects an empty result,
  // and what it proves is that the statement no longer throws.
  MakeFileWithTable(path, u"", {});
  qzrtest::TOtherProcess other([&] { return qzrtest::LockTableInChild(path, u"T", 4); });
  // Waits until the other process reports that it holds the lock. Going on earlier would be a
  // race, and the statements might run before the table is locked.
  ASSERT_EQ(other.Answer(), 'L');
  TVDBDatabase db;
  db.SetDatabaseName(u"Shared");
  db.SetDatabaseFileName(UnicodeString(path.begin(), path.end()));
  // Has to be set before Open, as the file is shared with the other process from the moment it is
  // opened.
  db.MultiUser = true;
  db.Open();
  FQuery.Database = u"Shared";
  // Starts from the current settings and changes only the number of attempts and the pause, so
  // that the refusals below come quickly.
  TRetrySettings fast = GetRetrySettings();
  fast.TableLockAttempts = 3;
  fast.RecordLockAttempts = 2;
  fast.PausePercent = 0;
  {
    TRetrySettingsScope scope(fast);
    for (const char16_t* sql : {u"SELECT A FROM T", u"SELECT A + 1 AS b FROM T ORDER BY b"}) {
      SCOPED_TRACE(Utf16ToUtf8(sql));
      FQuery.Live = true;
      // The text holds two errors, one inside the other: the refused read with 10026, wrapped by
      // the failure to open with 10303. The plain column and the computed one must fail alike.
      EXPECT_EQ(MessageOf([&] { Run(sql); }),
                u"Error on opening table \"T\" (InMemory = 0) in SQL query: Cannot retrieve record - Native error: "
                u"10026 - Native error: 10303");
      EXPECT_EQ(TempTableCount(), FTempBefore);
    }
  }
  // Stops the lock holder after the shrunken settings have gone out of scope, so the run that
  // follows uses the normal ones.
  other.Stop();
  EXPECT_EQ(Run(u"SELECT A + 1 AS b FROM T ORDER BY b"), std::vector<std::string>{});
  // The statement reads a table of db, so it is freed before db is closed.
  FProcessor.reset();
  db.Close();
}

#ifdef QZR_HAVE_SQLITE
// Builds a new in-memory SQLite database for each call and fills it from ParentOf and NameOf, the
// functions that fill NODE, so both sides hold the same rows. Lower-case names are no obstacle:
// SQLite ignores case in them, and most texts can be given to it unchanged.
std::vector<std::string> SqliteRows(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE node (id INTEGER, parentid INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  for (int id = 1; id <= kRows; ++id) {
    auto n = NameOf(id);
    // A name is put straight between quotes, which works because names consist of n and digits; a
    // missing one becomes the word NULL without quotes.
    std::string ins = "INSERT INTO node VALUES (" + std::to_string(id) + ", " + std::to_string(ParentOf(id)) +
                      ", " + (n ? "'" + *n + "'" : std::string("NULL")) + ")";
    sqlite3_exec(db, ins.c_str(), nullptr, nullptr, nullptr);
  }
  const std::vector<std::string> rows = qzrtest::SqliteRows(db, sql);
  sqlite3_close(db);
  return rows;
}

// Each case: our text and SQLite's (empty: the same). Every ORDER BY fixes the whole order; nulls sort first
// on both sides.
TEST_F(SelectResult, MaterialisedSelectsGiveTheRowsSqliteGives) {
  // SQLite gets a text of its own where its language differs. TOP n, m counts the first row from 1
  // while OFFSET counts rows skipped, so TOP 5, 3 is LIMIT 5 OFFSET 2, and TOP 500, 118 is OFFSET
  // 117 with just rows 118 to 120 left. MINUS is written as EXCEPT, and a nested SELECT keeps the
  // grouping, since SQLite takes set operations strictly from left to right.
  const std::pair<const char*, const char*> kCases[] = {
      {"SELECT ID, Name FROM NODE ORDER BY ID", ""},
      {"SELECT ID * 2 + 1 AS x, Name FROM NODE WHERE ParentID = 2 ORDER BY x DESC", ""},
      {"SELECT ID, ID AS b FROM NODE WHERE ID < 10 ORDER BY b", ""},
      {"SELECT Name, ID FROM NODE ORDER BY Name, ID", ""},
      {"SELECT ID FROM NODE ORDER BY Name DESC, ID", ""},
      {"SELECT DISTINCT ParentID FROM NODE ORDER BY ParentID", ""},
      {"SELECT DISTINCT Name FROM NODE ORDER BY Name", ""},
      {"SELECT DISTINCT ParentID * 10 AS p FROM NODE ORDER BY p DESC", ""},
      {"SELECT TOP 7 ID, Name FROM NODE ORDER BY Name DESC, ID", "SELECT id, name FROM node ORDER BY name DESC, id LIMIT 7"},
      {"SELECT TOP 5, 3 ID FROM NODE ORDER BY ID DESC", "SELECT id FROM node ORDER BY id DESC LIMIT 5 OFFSET 2"},
      {"SELECT TOP 4 ID + 100 AS k FROM NODE ORDER BY k DESC", "SELECT id + 100 AS k FROM node ORDER BY k DESC LIMIT 4"},
      {"SELECT DISTINCT TOP 3 ParentID FROM NODE ORDER BY ParentID", "SELECT DISTINCT parentid FROM node ORDER BY parentid LIMIT 3"},
      {"SELECT TOP 0 ID FROM NODE ORDER BY ID", "SELECT id FROM node ORDER BY id LIMIT 0"},
      {"SELECT TOP 500, 118 ID FROM NODE ORDER BY ID", "SELECT id FROM node ORDER BY id LIMIT 500 OFFSET 117"},
      {"SELECT * FROM NODE WHERE Name IS NULL ORDER BY ID", ""},
      {"SELECT n.ID FROM NODE n WHERE n.ID BETWEEN 30 AND 40 ORDER BY 1 DESC", ""},
      // Set operations; INTERSECT binds tighter, the rest group from the left.
      {"SELECT ParentID, Name FROM NODE WHERE ID < 30 UNION SELECT ParentID, Name FROM NODE WHERE ID > 100 "
       "ORDER BY ParentID, Name", ""},
      {"SELECT ParentID FROM NODE WHERE ID < 12 UNION ALL SELECT ParentID FROM NODE WHERE ID > 110 ORDER BY 1", ""},
      {"SELECT Name FROM NODE WHERE ParentID = 1 EXCEPT SELECT Name FROM NODE WHERE ParentID = 2 ORDER BY Name", ""},
      {"SELECT Name FROM NODE WHERE ParentID = 1 MINUS SELECT Name FROM NODE WHERE ID > 60 ORDER BY Name",
       "SELECT name FROM node WHERE parentid = 1 EXCEPT SELECT name FROM node WHERE id > 60 ORDER BY name"},
      {"SELECT ParentID, Name FROM NODE WHERE ID < 60 INTERSECT SELECT ParentID, Name FROM NODE WHERE ID > 50 "
       "ORDER BY 2 DESC, 1", ""},
      {"SELECT ID FROM NODE WHERE ID < 5 UNION SELECT ID FROM NODE WHERE ID > 3 INTERSECT SELECT ID FROM NODE "
       "WHERE ID < 8 ORDER BY ID",
       "SELECT id FROM node WHERE id < 5 UNION SELECT * FROM (SELECT id FROM node WHERE id > 3 INTERSECT "
       "SELECT id FROM node WHERE id < 8) ORDER BY id"},
      {"SELECT ID FROM NODE WHERE ID < 20 EXCEPT SELECT ID FROM NODE WHERE ID < 5 EXCEPT SELECT ID FROM NODE "
       "WHERE ID > 15 ORDER BY ID DESC", ""},
      {"SELECT ID * 2 AS v FROM NODE WHERE ID < 10 UNION SELECT ID + 3 AS w FROM NODE WHERE ID < 10 ORDER BY v", ""},
      {"(SELECT ParentID FROM NODE WHERE ID < 3 UNION ALL SELECT ParentID FROM NODE WHERE ID < 4) UNION ALL "
       "SELECT ID FROM NODE WHERE ID = 7 ORDER BY ParentID",
       "SELECT * FROM (SELECT parentid FROM node WHERE id < 3 UNION ALL SELECT parentid FROM node WHERE id < 4) "
       "UNION ALL SELECT id FROM node WHERE id = 7 ORDER BY parentid"},
      {"SELECT Name FROM NODE WHERE ID < 30 UNION SELECT Name FROM NODE WHERE ID > 200 ORDER BY Name", ""},
      {"SELECT Name FROM NODE WHERE ID > 200 INTERSECT SELECT Name FROM NODE ORDER BY Name", ""},
      {"SELECT Name FROM NODE WHERE ID < 30 EXCEPT SELECT Name FROM NODE WHERE ID > 200 ORDER BY Name", ""},
      {"SELECT DISTINCT ParentID FROM NODE UNION ALL SELECT ID FROM NODE WHERE ID < 4 ORDER BY 1", ""},
      {"SELECT ID - 40 AS m FROM NODE WHERE ID < 50 INTERSECT SELECT ParentID + 2 AS p FROM NODE ORDER BY m", ""},
      {"SELECT ID, Name FROM NODE WHERE ID < 15 EXCEPT SELECT ID, Name FROM NODE WHERE Name IS NULL OR ID > 12 "
       "ORDER BY 2 DESC, 1", ""},
  };
  for (const auto& [ours, theirs] : kCases) {
    SCOPED_TRACE(ours);
    // The live request must not change the rows, whether the statement is answered by the table
    // itself or by a copy.
    for (bool live : {false, true}) {
      FQuery.Live = live;
      std::string text(ours);
      EXPECT_EQ(Run(UnicodeString(text.begin(), text.end())), SqliteRows(*theirs ? theirs : ours)) << live;
    }
  }
}
// Joins and grouping land in a result table too, through a projection of the returned columns; DISTINCT,
// TOP and INTO work on it as on one table.
TEST_F(SelectResult, JoinedAndGroupedSelectsGiveTheRowsSqliteGives) {
  // Some cases rest on the shape of the data. HAVING COUNT(*) > 9 keeps two groups of ten, the
  // rows without a name and those named n10. In the LEFT JOIN only a.ID 100 to 104 find partners,
  // 24 each, and the other twenty IDs above 95 come once with a null. COUNT and MAX over no rows
  // still give one row when there is no GROUP BY.
  const std::pair<const char*, const char*> kCases[] = {
      {"SELECT a.ID, b.ID FROM NODE a JOIN NODE b ON a.ID = b.ParentID ORDER BY 1, 2", ""},
      {"SELECT a.ID, b.Name FROM NODE a LEFT JOIN NODE b ON a.ID = b.ParentID + 100 WHERE a.ID > 95 ORDER BY 1, 2",
       ""},
      {"SELECT DISTINCT a.ParentID, b.ParentID FROM NODE a, NODE b WHERE a.ID = b.ID + 1 ORDER BY 1, 2", ""},
      {"SELECT DISTINCT b.Name FROM NODE a JOIN NODE b ON a.ParentID = b.ParentID WHERE a.ID < 4 ORDER BY 1", ""},
      {"SELECT TOP 5 a.ID, b.ID FROM NODE a JOIN NODE b ON a.Name = b.Name ORDER BY 1 DESC, 2",
       "SELECT a.id, b.id FROM node a JOIN node b ON a.name = b.name ORDER BY 1 DESC, 2 LIMIT 5"},
      {"SELECT TOP 4, 3 a.ID, b.ID FROM NODE a JOIN NODE b ON a.ID = b.ParentID ORDER BY 1, 2",
       "SELECT a.id, b.id FROM node a JOIN node b ON a.id = b.parentid ORDER BY 1, 2 LIMIT 4 OFFSET 2"},
      {"SELECT DISTINCT TOP 2 b.ParentID FROM NODE a JOIN NODE b ON a.ID = b.ID ORDER BY 1 DESC",
       "SELECT DISTINCT b.parentid FROM node a JOIN node b ON a.id = b.id ORDER BY 1 DESC LIMIT 2"},
      {"SELECT ParentID, COUNT(*), SUM(ID), MIN(Name) FROM NODE GROUP BY ParentID ORDER BY ParentID", ""},
      {"SELECT Name, COUNT(*) FROM NODE GROUP BY Name HAVING COUNT(*) > 9 ORDER BY Name", ""},
      {"SELECT COUNT(*), MAX(ID) FROM NODE WHERE ID > 1000", ""},
      {"SELECT DISTINCT COUNT(*) FROM NODE GROUP BY ParentID", ""},
      {"SELECT TOP 2 ParentID, COUNT(*) FROM NODE GROUP BY ParentID ORDER BY ParentID DESC",
       "SELECT parentid, COUNT(*) FROM node GROUP BY parentid ORDER BY parentid DESC LIMIT 2"},
      {"SELECT TOP 0 ParentID FROM NODE GROUP BY ParentID ORDER BY ParentID",
       "SELECT parentid FROM node GROUP BY parentid ORDER BY parentid LIMIT 0"},
      {"SELECT b.ParentID, COUNT(*) FROM NODE a JOIN NODE b ON a.ID = b.ParentID GROUP BY b.ParentID ORDER BY 1",
       ""},
      // GROUP BY the alias of a computed column.
      {"SELECT ParentID + 1 AS m, COUNT(*), SUM(ID) FROM NODE GROUP BY m ORDER BY m", ""},
      {"SELECT a.ParentID * 10 AS m, COUNT(*), MAX(b.Name) FROM NODE a JOIN NODE b ON a.ID = b.ID + 1 GROUP BY m "
       "ORDER BY 1", ""},
      {"SELECT ID, ID AS d, COUNT(*) FROM NODE WHERE ID < 6 GROUP BY ID, d ORDER BY 1", ""},
      // A joined or grouped member of a set operation.
      {"SELECT a.ID FROM NODE a JOIN NODE b ON a.ID = b.ParentID UNION SELECT ID FROM NODE WHERE ID > 115 "
       "ORDER BY 1", ""},
      {"SELECT ParentID FROM NODE GROUP BY ParentID EXCEPT SELECT ID FROM NODE WHERE ID < 3 ORDER BY 1", ""},
      // Subqueries in FROM.
      {"SELECT x FROM (SELECT ID AS x FROM NODE WHERE ID < 10) s ORDER BY x", ""},
      {"SELECT s.p, COUNT(*) FROM (SELECT ParentID AS p FROM NODE) s GROUP BY s.p ORDER BY 1", ""},
      {"SELECT a.ID, s.n FROM NODE a JOIN (SELECT ParentID AS p, COUNT(*) AS n FROM NODE GROUP BY ParentID) s "
       "ON a.ID = s.p ORDER BY 1", ""},
      {"SELECT DISTINCT s.Name FROM (SELECT Name, ID FROM NODE WHERE ID > 100) s ORDER BY 1", ""},
      {"SELECT TOP 3 s.ID FROM (SELECT ID FROM NODE ORDER BY ID DESC) s",
       "SELECT s.id FROM (SELECT id FROM node ORDER BY id DESC) s LIMIT 3"},
      // Date arithmetic inside a correlated subquery, which is read again from its own copy of the tokens.
      {"SELECT a.ID FROM NODE a JOIN NODE c ON a.ID = c.ID WHERE a.ID < 5 AND EXISTS (SELECT * FROM NODE b "
       "WHERE b.ID = a.ID AND CURRENT_DATE - 1 < CURRENT_DATE) ORDER BY 1",
       "SELECT a.id FROM node a JOIN node c ON a.id = c.id WHERE a.id < 5 ORDER BY 1"},
      // The first row of TOP is skipped once, also over a projection of one table.
      {"SELECT TOP 3, 4 ID + 0 AS x FROM NODE WHERE ID < 20", "SELECT id FROM node WHERE id < 20 LIMIT 3 OFFSET 3"},
  };
  for (const auto& [ours, theirs] : kCases) {
    SCOPED_TRACE(ours);
    for (bool live : {false, true}) {
      FQuery.Live = live;
      std::string text(ours);
      EXPECT_EQ(Run(UnicodeString(text.begin(), text.end())), SqliteRows(*theirs ? theirs : ours)) << live;
      // Asserted, not merely expected, because what follows is pointless without a result.
      ASSERT_NE(Result(), nullptr);
      EXPECT_TRUE(FProcessor->ReadOnlyResult());
      // One table and no more, even for a join over a subquery or a set operation: whatever was
      // needed in between is gone once the rows are ready.
      EXPECT_EQ(TempTableCount(), FTempBefore + 1);
    }
  }
}
#endif

// A join is copied even on a live request, and its result table has the same life as that of a
// single table. ID 2 is the ParentID of 24 rows, hence kRows / 5.
TEST_F(SelectResult, AJoinedResultIsOneTableInTempThatGoesWithItsStatement) {
  FQuery.Live = true;
  const auto rows = Run(u"SELECT a.ID, b.ID FROM NODE a JOIN NODE b ON a.ID = b.ParentID WHERE a.ID = 2");
  EXPECT_EQ(rows.size(), size_t(kRows / 5));
  auto* top = dynamic_cast<TVDBAOTableExpr*>(Command()->FTree.get());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->FLeft, nullptr);
  TVDBTable* t = top->ResultTable();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Temporary());
  EXPECT_EQ(Utf16ToUtf8(t->TableName()).rfind("TEMPORARY_TABLE_{", 0), 0u) << Utf16ToUtf8(t->TableName());
  // Two columns of the same name are both returned, the second under a name of its own.
  EXPECT_EQ(Names(), (std::vector<std::string>{"ID", "ID_1"}));
  EXPECT_FALSE(t->CanModify());
  EXPECT_EQ(TempTableCount(), FTempBefore + 1);
  FProcessor->ExecuteStatements(); // run again: the old table goes
  EXPECT_EQ(TempTableCount(), FTempBefore + 1);
  Run(u"SELECT ParentID, COUNT(*) FROM NODE GROUP BY ParentID");
  EXPECT_EQ(TempTableCount(), FTempBefore + 1);
  EXPECT_EQ(Result()->RecordCount(), 5);
  // A failure while the rows are copied leaves no table behind.
  for (const char16_t* sql : {u"SELECT a.ID, 1 / (a.ID - b.ID) FROM NODE a JOIN NODE b ON a.ParentID = b.ParentID",
                              u"SELECT 1 / (s.x - 5) FROM (SELECT ID AS x FROM NODE WHERE ID < 9) s",
                              u"SELECT s.x FROM (SELECT ID + 1 AS x FROM NODE) s WHERE s.y = 1",
                              u"SELECT s.x FROM (SELECT ID AS x FROM NOTHING) s"}) {
    // The first text divides by zero where a row of NODE meets itself, the second at x = 5 after
    // earlier rows have been read. The other two name a column and a table that do not exist.
    SCOPED_TRACE(Utf16ToUtf8(sql));
    EXPECT_THROW(Run(sql), Exception);
    // Also shows that the grouped result from before the loop is gone: starting a new statement
    // frees the old one even when the new one fails.
    EXPECT_EQ(TempTableCount(), FTempBefore);
  }
  FProcessor.reset();
  EXPECT_EQ(TempTableCount(), FTempBefore);
}

TEST_F(SelectResult, SubqueriesWithDistinctOrTopLeaveNoTableBehind) {
  FQuery.Live = true;
  // The three lowest ParentID values are 0, 1, 2, and no row has ID 0, so two rows remain.
  EXPECT_EQ(Run(u"SELECT ID FROM NODE WHERE ID IN (SELECT DISTINCT TOP 3 ParentID FROM NODE ORDER BY ParentID) "
                u"ORDER BY ID"),
            (std::vector<std::string>{"1", "2"}));
  // IDs 101 to 120 cover ParentID 0 to 4, so a.ID 1 to 4 find a row and 5, 6, 7 do not. The inner
  // TOP 1 is run anew for the outer rows, which is where tables could pile up.
  EXPECT_EQ(Run(u"SELECT ID FROM NODE a WHERE ID < 8 AND EXISTS (SELECT TOP 1 b.ID FROM NODE b WHERE b.ParentID = "
                u"a.ID AND b.ID > 100) ORDER BY ID"),
            (std::vector<std::string>{"1", "2", "3", "4"}));
  FProcessor.reset();
  EXPECT_EQ(TempTableCount(), FTempBefore);
}

TEST_F(SelectResult, IntoFromAJoinOrAGroupingIsReadBack) {
  struct Case {
    const char16_t* Sql;
    std::vector<std::string> Expected;
  };
  // IDs 1 to 7 have ParentID 2, 4, 1, 3, 0, 2, 4. In the first case this pairs 1 with 3, 2 with 1
  // and 6, 3 with 4, and 4 with 2 and 7; ID 5 drops out because there is no ID 0.
  const Case cases[] = {
      {u"SELECT a.ID, b.ID AS Other INTO MEMORY CopyJ FROM NODE a JOIN NODE b ON a.ID = b.ParentID "
       u"WHERE b.ID < 8 ORDER BY 1, 2",
       {"1|3", "2|1", "2|6", "3|4", "4|2", "4|7"}},
      {u"SELECT ParentID, COUNT(*) AS N INTO MEMORY CopyJ FROM NODE WHERE ID <= 10 GROUP BY ParentID ORDER BY 1",
       {"0|2", "1|2", "2|2", "3|2", "4|2"}},
      {u"SELECT DISTINCT TOP 2 a.ParentID INTO MEMORY CopyJ FROM NODE a JOIN NODE b ON a.ID = b.ID ORDER BY 1",
       {"0", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    for (bool live : {false, true}) {
      FQuery.Live = live;
      Run(c.Sql);
      // The copy is read only after its statement is freed, so the rows must already be stored and
      // cannot depend on the join.
      FProcessor.reset();
      EXPECT_EQ(TempTableCount(), FTempBefore);
      EXPECT_EQ(MemoryRows(u"CopyJ"), c.Expected) << live;
      // Dropped inside the inner loop because the live and the other run of a case both write
      // CopyJ.
      TVDBLocalCursor drop;
      drop.Session = &Engine;
      drop.TableName = u"CopyJ";
      drop.DeleteTable();
    }
  }
}

} // namespace

namespace {

// Rows ID from .. to - 1 with ParentID ID mod 7 and no name.
void AddNodes(int from, int to) {
  // The upper end is not included: AddNodes(1000, 4000) adds 3000 rows. The numbers start well
  // above the 120 rows of SetUp, so a condition such as ID < 20 still sees only those.
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"NODE");
  t.Open();
  for (int id = from; id < to; ++id) {
    t.Append();
    t.FieldByName(u"ID").SetAsInteger(id);
    t.FieldByName(u"ParentID").SetAsInteger(id % 7);
    t.Post();
  }
}

// The DISTINCT key set and the row stores of a statement are kept between its executions: run again, the
// statement keeps exactly what it kept before; refused half-way through a larger run, it keeps no more than
// its last successful execution did and leaves no result table.
TEST_F(SelectResult, AStatementRunAgainReusesItsStorageAndARefusedRunKeepsNoMore) {
  const UnicodeString distinct = u"SELECT DISTINCT ParentID, Name FROM NODE";
  const auto first = Run(distinct);
  // Read while the statement is still there; it is the amount that an equal second run must
  // neither exceed nor fall below.
  const size_t kept = FProcessor->ResultStorage().KeptBytes();
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(Run(distinct), first);
  EXPECT_EQ(FProcessor->ResultStorage().KeptBytes(), kept);
  // The grouping's row buffer too.
  const UnicodeString grouped =
      u"SELECT a.ParentID, COUNT(*) FROM NODE a JOIN NODE b ON a.ID = b.ID GROUP BY a.ParentID ORDER BY a.ParentID";
  const auto groups = Run(grouped);
  ASSERT_EQ(groups.size(), 5u);
  // The amount kept after the last run that succeeds before the refusal, and so the limit for
  // everything checked from here on.
  const size_t keptGrouped = FProcessor->ResultStorage().KeptBytes();
  EXPECT_EQ(Run(grouped), groups);
  EXPECT_EQ(FProcessor->ResultStorage().KeptBytes(), keptGrouped);

  // Thousands of rows more, and a column that divides by zero near their end.
  AddNodes(1000, 11000);
  // The rows added end at ID 10999, so the division by zero at 10990 comes when nearly all of some
  // ten thousand rows have been taken in and the storage has grown far past the earlier runs.
  EXPECT_THROW(Run(u"SELECT DISTINCT ID, 10 / (ID - 10990) FROM NODE"), Exception);
  EXPECT_LE(FProcessor->ResultStorage().KeptBytes(), keptGrouped);
  EXPECT_EQ(TempTableCount(), FTempBefore) << "the refused statement left a result table";
  // Freeing the refused statement gives nothing larger back.
  EXPECT_EQ(Run(u"SELECT DISTINCT ParentID FROM NODE WHERE ID < 20").size(), 5u);
  EXPECT_LE(FProcessor->ResultStorage().KeptBytes(), keptGrouped);
}

} // namespace

namespace {

// The address of the memory that holds the records of a result table, used only to tell one block
// from another. Null when the result is not a TVDBTable, when TEMP has no such table or when it
// has no record store. The address means nothing once the table is gone.
const uint8_t* RecordBlockOf(TVDBDataSet* result) {
  auto* table = dynamic_cast<TVDBTable*>(result);
  if (!table) return nullptr;
  auto* data = dynamic_cast<TVDBTemporaryTableData*>(TemporaryDatabaseData().FindTableData(table->TableName()));
  return data && data->Records() ? data->Records()->MemoryBlock() : nullptr;
}

// A statement run again fills the record block that its last TEMP result table left instead of a fresh one;
// a run refused after growing past the last good one keeps no block, and what it leaves behind when it is
// freed is not kept either.
TEST_F(SelectResult, ARunAgainFillsTheRecordBlockOfTheResultTableBeforeAndARefusedRunKeepsNone) {
  AddNodes(1000, 4000);
  const UnicodeString copied = u"SELECT ID, ParentID * 2 AS P, Name FROM NODE WHERE ID < 3000";
  const auto rows = Run(copied);
  // The 120 rows of SetUp and IDs 1000 to 2999 make 2120. Rows added later start at 4000, so this
  // statement gives the same rows to the end of the test.
  ASSERT_EQ(rows.size(), 2120u);
  const uint8_t* block = RecordBlockOf(Result());
  ASSERT_NE(block, nullptr);
  const size_t kept = FProcessor->ResultStorage().KeptBytes();
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(Run(copied), rows);
    // Each run makes a new table, but its records lie at the same address: the block went from the
    // dropped table to the storage of the processor and from there to the new one.
    EXPECT_EQ(RecordBlockOf(Result()), block) << "run " << run << " filled a fresh block";
    EXPECT_EQ(FProcessor->ResultStorage().KeptBytes(), kept);
  }
  // More rows than before, refused at their end: the grown block is not kept.
  AddNodes(4000, 9000);
  // The zero comes at ID 8990, nine rows before the last. By then the table has grown to over 8000
  // rows against 2120 before.
  EXPECT_THROW(Run(u"SELECT ID, 10 / (ID - 8990) FROM NODE"), Exception);
  EXPECT_EQ(TempTableCount(), FTempBefore) << "the refused statement left a result table";
  // Two separate checks: no block may be waiting for the next run, and the bytes kept in all may
  // not exceed those of the last good run.
  EXPECT_EQ(FProcessor->ResultStorage().KeptBlockCount(), 0u);
  EXPECT_LE(FProcessor->ResultStorage().KeptBytes(), kept);
  // The next run frees the refused statement; it starts in a fresh block and keeps as before.
  EXPECT_EQ(Run(copied), rows);
  EXPECT_LE(FProcessor->ResultStorage().KeptBytes(), kept);
  // The run before this one has left a block of the usual size again, so reuse can start over.
  // Only the rows and the presence of a block are checked, not its address.
  EXPECT_EQ(Run(copied), rows);
  EXPECT_NE(RecordBlockOf(Result()), nullptr);
}

} // namespace
