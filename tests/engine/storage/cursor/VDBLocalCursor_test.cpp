// The local cursor's table-level operations, opening and closing, indexes and bookmark order, over the
// tests' own tables.
#include "engine/access/sql/VDBSQLExpression.h"
#include "tests/engine/storage/cursor/CursorTestSupport.h"

#include <cstring>
#include <utility>

using namespace qzr;
using namespace qzrtest;

namespace {

// Cursor, Session and Db come from the base fixture, so a test needs only a table before it calls
// Insert.
class TVDBLocalCursorTest : public CursorTest {
protected:
  // Inserts a record of integer values through the table under the cursor's buffer.
  TVDBRecordID Insert(TVDBLocalCursor& c, std::vector<int32_t> values) {
    // Values go to fields 0, 1 and so on; a field beyond the end of the list keeps what InitRecord
    // gave it.
    c.InitRecord(c.RecordBuffer, false);
    TVDBVariant v;
    for (size_t i = 0; i < values.size(); ++i) {
      v.SetAsInteger(values[i]);
      c.SetFieldValue(v, int32_t(i), nullptr, true);
    }
    // This goes straight to the table and not through PostRecord. The new record's ID is read from
    // the cursor afterwards, so the order of these two lines matters.
    EXPECT_TRUE(c.TableData->InsertRecord(c));
    return c.CurrentRecordID;
  }
};

// One record and one field before, no record and two fields after: the second Create must bring
// both new definitions and empty data. The table data count of 1 shows that the old table does not
// linger beside the new one.
TEST_F(TVDBLocalCursorTest, CreateTableReplacesAnExistingOne) {
  CreateAndOpen(u"T", {{u"A"}});
  Insert(Cursor, {1});
  EXPECT_EQ(Cursor.GetRecordCount(), 1);
  Cursor.CloseTable();
  Create(u"T", {{u"A"}, {u"B"}});
  TVDBLocalCursor c;
  Open(c, u"T");
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.FieldDefs.GetCount(), 2);
  EXPECT_EQ(Db.TableDataCount(), 1);
}

// The cursor is never opened here. Each operation works from Session and TableName alone and must
// leave TableData null when it returns.
TEST_F(TVDBLocalCursorTest, TableLevelOperationsLeaveTheCursorClosed) {
  Create(u"T", {{u"A"}});
  TVDBLocalCursor c;
  c.Session = &Session;
  c.TableName = u"T";
  c.EmptyTable();
  EXPECT_EQ(c.TableData, nullptr);
  // The cursor's TableName follows the rename, and DeleteTable below relies on that to reach the
  // table.
  c.RenameTable(u"t"); // another letter case only
  EXPECT_EQ(c.TableName, u"t");
  EXPECT_EQ(c.TableData, nullptr);
  EXPECT_TRUE(Db.TableExists(u"t"));
  c.DeleteTable();
  EXPECT_EQ(c.TableData, nullptr);
  EXPECT_FALSE(Db.TableExists(u"t"));
  EXPECT_EQ(Db.TableDataCount(), 0);
}

// A missing table gives a different code for each operation with the same message. Renaming T to
// "u" collides with U because table names match regardless of letter case, while the message keeps
// the spelling that was asked for.
TEST_F(TVDBLocalCursorTest, TableLevelErrors) {
  Create(u"T", {{u"A"}});
  Create(u"U", {{u"A"}});
  TVDBLocalCursor c;
  c.Session = &Session;
  struct Case {
    const char16_t* Table;
    std::function<void()> Call;
    int32_t Code;
    const char16_t* Message;
  } cases[] = {
      {u"Q", [&] { c.DeleteTable(); }, 20132, u"Table 'Q' not found"},
      {u"Q", [&] { c.EmptyTable(); }, 20133, u"Table 'Q' not found"},
      {u"Q", [&] { c.RenameTable(u"R"); }, 20134, u"Table 'Q' not found"},
      {u"T", [&] { c.RenameTable(u"T"); }, 30452, u"Cannot rename table 'T' into itself"},
      {u"T", [&] { c.RenameTable(u"u"); }, 30451, u"Table u already exists"},
  };
  // One cursor serves all the cases, so a failed call must leave it closed and with its TableName
  // unchanged.
  for (const Case& k : cases) {
    c.TableName = k.Table;
    const TRaised r = Raised(k.Call);
    EXPECT_EQ(r.Code, k.Code);
    EXPECT_EQ(r.Message, k.Message);
    EXPECT_EQ(c.TableData, nullptr);
    EXPECT_EQ(c.TableName, k.Table);
  }
  EXPECT_TRUE(Db.TableExists(u"T"));
  EXPECT_TRUE(Db.TableExists(u"U"));
}

TEST_F(TVDBLocalCursorTest, MissingMemoryTable) {
  TVDBLocalCursor c;
  c.Session = &Session;
  c.TableName = u"M";
  c.InMemory = true;
  TVDBFieldDefs f;
  MakeFields(f, {{u"A"}});
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  // The failed open must neither mark the cursor open nor leave a table behind, since the same
  // cursor opens again below.
  const TRaised r = Raised([&] { c.OpenTable(f, x, k); });
  EXPECT_EQ(r.Code, 10028);
  EXPECT_EQ(r.Message, u"Table not found, table name = M");
  EXPECT_FALSE(c.TableOpen);
  EXPECT_FALSE(Db.TableExists(u"M"));

  // In design mode the open creates the table and the last close drops it.
  c.DesignMode = true;
  c.OpenTable(f, x, k);
  c.LoadFieldDefs();
  EXPECT_TRUE(c.TableOpen);
  EXPECT_TRUE(Db.TableExists(u"M"));
  TVDBLocalCursor second;
  second.DesignMode = true;
  second.InMemory = true;
  Open(second, u"M");
  // The second cursor still holds the table, so this close must not drop it.
  c.CloseTable();
  EXPECT_TRUE(Db.TableExists(u"M"));
  second.CloseTable();
  EXPECT_FALSE(Db.TableExists(u"M"));
}

// A repeated open must keep the same table data and not register the cursor again, which would
// make OpenCursors hold 2 entries.
TEST_F(TVDBLocalCursorTest, OpenTwiceDoesNothing) {
  CreateAndOpen(u"T", {{u"A"}});
  TVDBTableData* table = Cursor.TableData;
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  Cursor.OpenTable(f, x, k);
  EXPECT_EQ(Cursor.TableData, table);
  EXPECT_EQ(table->OpenCursors.size(), 1u);
}

TEST_F(TVDBLocalCursorTest, NavigationAndRecordNumbers) {
  CreateAndOpen(u"T", {{u"A"}});
  for (int32_t v : {30, 10, 20}) Insert(Cursor, {v});
  Cursor.First();
  // After First the cursor stands before the first record, and after Last beyond the final one.
  // Neither place has a record number, hence -1.
  EXPECT_EQ(Cursor.GetRecNo(), -1);
  std::vector<int32_t> seen;
  while (Cursor.GetRecord(grmNext) == grOK) {
    TVDBVariant v;
    Cursor.GetFieldValue(v, 0, false);
    seen.push_back(v.GetAsInteger());
  }
  // Without an index the records come in the order of insertion, not sorted by value.
  EXPECT_EQ(seen, (std::vector<int32_t>{30, 10, 20}));
  Cursor.Last();
  EXPECT_EQ(Cursor.GetRecNo(), -1);
  Cursor.SetRecNo(2);
  EXPECT_EQ(Cursor.GetRecNo(), 2);
}

TEST_F(TVDBLocalCursorTest, IndexesThroughTheCursor) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}});
  TVDBIndexDef def;
  TTableFixture::AddIndexDef(Cursor.IndexDefs, {u"IA", {{u"A"}}}); // the cursor's copy: the name is taken
  def.SetName(u"IA");
  // AddIndex looks for the name in the cursor's own IndexDefs, so it refuses IA although the table
  // has no such index.
  TRaised r = Raised([&] { Cursor.AddIndex(def); });
  EXPECT_EQ(r.Code, 20022);
  EXPECT_EQ(r.Message, u"Cannot create index 'IA'. Index already exists");
  Cursor.GetIndexDefs(); // refreshed from the table: no index yet
  EXPECT_EQ(Cursor.IndexDefs.GetCount(), 0);
  TVDBIndexDefs x;
  TTableFixture::AddIndexDef(x, {u"IA", {{u"A"}}});
  Cursor.AddIndex(x.GetIndexDef(0));
  EXPECT_NE(Cursor.IndexDefs.FindByName(u"IA"), nullptr);
  r = Raised([&] { Cursor.DeleteIndex(u"NONE"); });
  EXPECT_EQ(r.Code, 20021);
  EXPECT_EQ(r.Message, u"Cannot delete index 'NONE'. Index not found");
  // Index names match regardless of letter case: "ia" removes IA.
  Cursor.DeleteIndex(u"ia");
  EXPECT_EQ(Cursor.IndexDefs.GetCount(), 0);
}

// The first number of the ID decides and the second breaks ties, so {1, 5} comes before {2, 0}.
// The first is signed, as -1 sorts before 0. The second is not: 0xFFFF sorts after 1, where a
// signed 16-bit reading would make it -1.
TEST_F(TVDBLocalCursorTest, CompareBookmarksWithoutIndex) {
  CreateAndOpen(u"T", {{u"A"}});
  struct Case {
    TVDBRecordID A, B;
    int32_t Result;
  } cases[] = {
      {{1, 5}, {2, 0}, -1},      {{2, 0}, {1, 5}, 1},         {{1, 1}, {1, 2}, -1},
      {{3, 3}, {3, 3}, 0},       {{-1, 0}, {0, 0}, -1},       {{0, 0xFFFF}, {0, 1}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Cursor.CompareBookmarks(c.A, c.B), c.Result);
}

TEST_F(TVDBLocalCursorTest, CompareBookmarksByKeyThenRecordID) {
  CreateAndOpen(u"T", {{u"A"}}, {{u"IA", {{u"A"}}}});
  const TVDBRecordID five = Insert(Cursor, {5});
  const TVDBRecordID three = Insert(Cursor, {3});
  const TVDBRecordID otherFive = Insert(Cursor, {5});
  Cursor.SetIndexName(u"IA");
  ASSERT_TRUE(Cursor.HasIndex());
  uint8_t* const callerBuffer = Cursor.RecordBuffer;
  // Comparing by key has to read both records. The position is set to a known state here so that
  // the checks at the end can show that buffer, current record and AtBeginning are all put back.
  Cursor.CurrentRecordID = three;
  Cursor.AtBeginning = false;
  EXPECT_EQ(Cursor.CompareBookmarks(five, three), 1);
  EXPECT_EQ(Cursor.CompareBookmarks(three, five), -1);
  EXPECT_EQ(Cursor.CompareBookmarks(five, otherFive), -1); // equal keys: by record ID
  EXPECT_EQ(Cursor.CompareBookmarks(otherFive, five), 1);
  // A record that cannot be read sorts before an existing one, whichever side it is on.
  EXPECT_EQ(Cursor.CompareBookmarks({99, 0}, five), -1); // a missing record
  EXPECT_EQ(Cursor.CompareBookmarks(five, {99, 0}), 1);
  EXPECT_EQ(Cursor.RecordBuffer, callerBuffer);
  EXPECT_EQ(Cursor.CurrentRecordID.PageNo, three.PageNo);
  EXPECT_FALSE(Cursor.AtBeginning);
}

TEST_F(TVDBLocalCursorTest, TemporaryIndexTakesTableNamesUnderProjection) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}});
  for (int32_t v : {2, 1, 2}) Insert(Cursor, {v, v});
  Cursor.SetProjection({u"B"}, {u"SHOWN"});
  TVDBStringList names{u"SHOWN"};
  EXPECT_FALSE(Cursor.FindIndexForFields(names, {u"ASC"}, {u"CASE"}));
  // The shown name is replaced in the caller's list by the table's name, even though no index was
  // found. That is why the next call gets a fresh list.
  EXPECT_EQ(names[0], u"B");
  TVDBStringList again{u"SHOWN"};
  Cursor.SetTemporaryIndex(again, {u"ASC"}, {u"CASE"});
  EXPECT_TRUE(Cursor.HasIndex());
  EXPECT_EQ(Cursor.TemporaryIndexFieldCount, 1);
  // B holds 2, 1, 2, so the distinct keys are 1 and 2.
  EXPECT_EQ(Cursor.GetRecordCount(), 2); // one record per distinct key
}

TEST_F(TVDBLocalCursorTest, FindKeyNeedsAnIndex) {
  CreateAndOpen(u"T", {{u"A"}});
  Insert(Cursor, {1});
  std::vector<uint8_t> key(size_t(Cursor.KeyBufferSize), 0);
  Cursor.SearchKey = key.data();
  Cursor.SearchKeyFieldCount = 1;
  // The table layer's error passes through unchanged.
  EXPECT_EQ(Raised([&] { Cursor.FindKey(1); }).Code, 20258);
}

// Locate over several fields takes a variant array of their values, one per ";"-separated name, with the
// parser's expressions as with the engine's stand-in.
TEST_F(TVDBLocalCursorTest, LocateOverSeveralFieldsFindsTheRecordWithEveryValue) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}});
  // All four pairs are present so that a match on one field alone would show: for (1, 2), looking
  // at A only would stop at (1, 1).
  for (const auto& [a, b] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}})
    Insert(Cursor, {a, b});
  auto keys = [](int32_t a, int32_t b) {
    return TVariant::Array({TVariant::FromInteger(a), TVariant::FromInteger(b)});
  };
  auto field = [&](int32_t f) {
    TVDBVariant v;
    Cursor.GetFieldValue(v, f, false);
    return v.GetAsInteger();
  };
  for (bool parser : {false, true}) {
    SCOPED_TRACE(parser ? "parser" : "stand-in");
    if (parser) SQLExpressionsInstall();
    Cursor.First();
    ASSERT_TRUE(Cursor.Locate(u"A;B", keys(2, 1), false, false));
    EXPECT_EQ(field(0), 2);
    EXPECT_EQ(field(1), 1);
    ASSERT_TRUE(Cursor.Locate(u"A; B", keys(1, 2), false, false));
    EXPECT_EQ(field(0), 1);
    EXPECT_EQ(field(1), 2);
    // B = 1 exists but A = 3 does not, so one matching field is not enough.
    EXPECT_FALSE(Cursor.Locate(u"A;B", keys(3, 1), false, false));
    // The number of values must fit the number of names: a single value for two names and two
    // values for one name raise the same error.
    EXPECT_EQ(Raised([&] { Cursor.Locate(u"A;B", TVariant::FromInteger(1), false, false); }).Code, 30112);
    EXPECT_EQ(Raised([&] { Cursor.Locate(u"A", keys(1, 1), false, false); }).Code, 30112);
    // The factory is global, so it is cleared after each round to keep the parser's expressions
    // out of later tests.
    SetExpressionFactory(nullptr);
  }
}

} // namespace
