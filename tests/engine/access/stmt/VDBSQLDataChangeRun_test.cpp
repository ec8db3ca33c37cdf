// INSERT, UPDATE and DELETE run through the processor on a database file: rows affected, column lists,
// INSERT ... SELECT, NULL, MIMETOBIN bytes in a BLOB, SET values taken from the row as it was, an indexed
// column changed once per row, constraint violations that leave the table as it was, and the final rows of
// a run of statements against SQLite.
#include "tests/engine/access/stmt/SQLRunSupport.h"

#include <functional>

using namespace qzr;
using namespace qzrtest;

namespace {

class DataChangeRun : public SQLRun {
protected:
  void SetUp() override {
    SQLRun::SetUp();
    MakeTable(u"T", {{u"A"}, {u"B"}, {u"S", aftString, 20}}, {{u"byA", {u"A"}}});
  }
};

TEST_F(DataChangeRun, InsertValuesRowsAndColumnLists) {
  EXPECT_EQ(Run(u"INSERT INTO T VALUES (1, 10, 'a'), (2, 20, 'b')"), 2);
  EXPECT_EQ(Run(u"INSERT INTO T (B, A) VALUES (1, 2)"), 1);
  EXPECT_EQ(Run(u"INSERT INTO T (S) VALUES (NULL)"), 1);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"1|10|a", "2|1|NULL", "2|20|b", "NULL|NULL|NULL"}));
  EXPECT_EQ(RunCode(u"INSERT INTO T (A, B) VALUES (1)"), 20259);
  EXPECT_EQ(RunCode(u"INSERT INTO T (A, B) VALUES (1, 2), (3)"), 20259) << "every row is checked";
  EXPECT_EQ(Rows(u"T").size(), 4u);
}

// A text that is no number, stored into an integer column by VALUES or SET, is refused as a cast to the
// column's own type, not to the 64 bits it is read in.
TEST_F(DataChangeRun, ATextThatIsNoNumberIsRefusedNamingTheColumnsType) {
  Run(u"CREATE TABLE N (I INTEGER, L LARGEINT, C CARDINAL)");
  Run(u"INSERT INTO N VALUES (1, 1, 1)");
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"INSERT INTO N (I) VALUES ('x')", "Cannot cast from 'STRING' to 'INTEGER'"},
      {u"UPDATE N SET I = 'x'", "Cannot cast from 'STRING' to 'INTEGER'"},
      {u"INSERT INTO N (C) VALUES ('x')", "Cannot cast from 'STRING' to 'CARDINAL'"},
      {u"UPDATE N SET L = 'x'", "Cannot cast from 'STRING' to 'LARGEINT'"},
  };
  for (const auto& [sql, message] : cases) {
    std::string error;
    try {
      Run(sql);
    } catch (const Exception& e) {
      error = Utf16ToUtf8(e.Message());
    }
    EXPECT_NE(error.find(message), std::string::npos) << Utf16ToUtf8(sql) << ": " << error;
  }
  EXPECT_EQ(Rows(u"N"), (std::vector<std::string>{"1|1|1"}));
}

TEST_F(DataChangeRun, InsertSelectCopiesEveryRowOnceAndLeavesNoTable) {
  MakeTable(u"S", {{u"X"}, {u"Y", aftString, 20}});
  Run(u"INSERT INTO S VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  EXPECT_EQ(Run(u"INSERT INTO T (A, S) SELECT X, Y FROM S WHERE X > 1"), 2);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"2|NULL|two", "3|NULL|three"}));
  // Reading the table it fills: each row once.
  EXPECT_EQ(Run(u"INSERT INTO T SELECT * FROM T"), 2);
  EXPECT_EQ(Rows(u"T").size(), 4u);
  EXPECT_EQ(Tables(), (std::vector<UnicodeString>{u"S", u"T"}));
}

TEST_F(DataChangeRun, UpdateTakesEveryValueFromTheRowAsItWas) {
  Run(u"INSERT INTO T VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c')");
  EXPECT_EQ(Run(u"UPDATE T SET A = B, B = A WHERE A <> 2"), 2);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"10|1|a", "2|20|b", "30|3|c"}));
  EXPECT_EQ(Run(u"UPDATE T SET T.S = NULL"), 3);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"10|1|NULL", "2|20|NULL", "30|3|NULL"}));
  EXPECT_NE(RunCode(u"UPDATE T x SET x.A = 1"), 0) << "the qualifier must be the table name";
}

TEST_F(DataChangeRun, AnIndexedColumnChangesOncePerRow) {
  for (int i = 1; i <= 50; ++i) Run(u"INSERT INTO T VALUES (" + IntToStr(i) + u", 0, 'r')");
  Run(u"INSERT INTO T VALUES (0, 0, 'z'), (-5, 0, 'z')");
  EXPECT_EQ(Run(u"UPDATE T SET A = A + 10 WHERE A > 0"), 50);
  std::vector<std::string> expected;
  for (int i = 1; i <= 50; ++i) expected.push_back(std::to_string(i + 10) + "|0|r");
  expected.push_back("-5|0|z");
  expected.push_back("0|0|z");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Rows(u"T"), expected);
}

TEST_F(DataChangeRun, DeleteThroughTheResultAndByBookmark) {
  Run(u"INSERT INTO T VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 3, 'c'), (4, 4, 'd')");
  EXPECT_EQ(Run(u"DELETE FROM T WHERE B >= 3"), 2);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"1|1|a", "2|2|b"}));
  EXPECT_EQ(Run(u"DELETE FROM T"), 2);
  EXPECT_TRUE(Rows(u"T").empty());
}

TEST_F(DataChangeRun, MimeToBinBytesArriveExactlyInABlob) {
  MakeTable(u"BL", {{u"ID"}, {u"DATA", aftBlob}, {u"MEMO", aftMemo}});
  // base64 of bytes 0, 1, 127, 128, 200, 255, 10, 13 and "ab"
  EXPECT_EQ(Run(u"INSERT INTO BL VALUES (1, MIMETOBIN('AAF/gMj/Cg1hYg=='), 'text')"), 1);
  TVDBTable t;
  t.SetDatabaseName(u"kb");
  t.SetTableName(u"BL");
  t.Open();
  EXPECT_EQ(t.FieldByName(u"DATA").AsBytes(), (std::vector<uint8_t>{0, 1, 127, 128, 200, 255, 10, 13, 'a', 'b'}));
  EXPECT_EQ(t.FieldByName(u"MEMO").AsString(), u"text");
  t.Close();
  EXPECT_EQ(Run(u"UPDATE BL SET DATA = NULL, MEMO = NULL"), 1);
  t.Open();
  EXPECT_TRUE(t.FieldByName(u"DATA").IsNull());
  EXPECT_TRUE(t.FieldByName(u"MEMO").IsNull());
}

// Table U (K, V) of the database "kb", with a unique index on K.
void CreateTableU() {
  TVDBTable u;
  u.SetDatabaseName(u"kb");
  u.SetTableName(u"U");
  for (const char16_t* name : {u"K", u"V"}) {
    TVDBAdvFieldDef& f = u.AdvFieldDefs.Add();
    f.Name = name;
    f.DataType = aftInteger;
  }
  TVDBAdvIndexDef& x = u.AdvIndexDefs.Add();
  x.Name = u"uK";
  x.Fields = u"K";
  x.Options = ixUnique;
  u.CreateTable();
}

TEST_F(DataChangeRun, AConstraintViolationLeavesTheTableAsItWas) {
  CreateTableU();
  EXPECT_EQ(RunCode(u"INSERT INTO U VALUES (1, 1)"), 0);
  EXPECT_EQ(RunCode(u"INSERT INTO U VALUES (2, 2)"), 0);
  EXPECT_EQ(RunCode(u"INSERT INTO U VALUES (3, 3)"), 0);
  const std::vector<std::string> before = Rows(u"U");
  MakeTable(u"SRC", {{u"K"}, {u"V"}});
  EXPECT_EQ(RunCode(u"INSERT INTO SRC VALUES (10, 0), (11, 0), (2, 0), (12, 0)"), 0);
  EXPECT_NE(RunCode(u"INSERT INTO U SELECT * FROM SRC"), 0);
  EXPECT_EQ(Rows(u"U"), before) << "INSERT ... SELECT";
  EXPECT_NE(RunCode(u"UPDATE U SET K = 3 WHERE K < 3"), 0);
  EXPECT_EQ(Rows(u"U"), before) << "UPDATE";
  EXPECT_NE(RunCode(u"UPDATE U SET K = K + 1"), 0);
  EXPECT_EQ(Rows(u"U"), before) << "UPDATE moving keys through each other";
  // VALUES takes back the rows posted before the failing one, as the other statements do.
  EXPECT_NE(RunCode(u"INSERT INTO U VALUES (4, 4), (5, 5), (1, 9)"), 0);
  EXPECT_EQ(Rows(u"U"), before) << "VALUES";
  EXPECT_EQ(RunCode(u"INSERT INTO U VALUES (4, 4), (5, 5)"), 0);
  EXPECT_EQ(Rows(u"U").size(), before.size() + 2);
}

#ifdef QZR_HAVE_SQLITE
TEST_F(DataChangeRun, FinalRowsAgreeWithSQLite) {
  MakeTable(u"R", {{u"ID"}, {u"X"}, {u"Y"}}, {{u"byX", {u"X"}}});
  Lite_("CREATE TABLE R (ID INTEGER, X INTEGER, Y INTEGER)");
  auto both = [&](const std::string& sql) {
    SCOPED_TRACE(sql);
    const int64_t ours = Run(Utf8ToUtf16(sql));
    Lite_(sql);
    EXPECT_EQ(ours, LiteChanges());
  };
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 200; ++i)
    both("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(int(next() % 100) - 20) + ", " +
         std::to_string(next() % 7) + ")");
  both("UPDATE R SET X = X + 10 WHERE X > 0");
  both("UPDATE R SET Y = X, X = Y WHERE Y = 3");
  both("DELETE FROM R WHERE Y = 2 OR X < -10");
  both("UPDATE R SET Y = NULL WHERE Y = 5 AND X > 30");
  both("INSERT INTO R (ID, X) SELECT Y, ID FROM R WHERE X > 50");
  both("DELETE FROM R WHERE Y IS NULL");
  EXPECT_EQ(Rows(u"R"), LiteRows("R"));
}

// A long condition is pointed at the record buffer once and then reads every row it steps to: each term
// below reads the row, so a condition left on an earlier row, or on no row, changes the answer. The chains
// run through the cursor's own filter (UPDATE, DELETE), a scan along an index (X), correlated subqueries and
// a SELECT between the changes.
TEST_F(DataChangeRun, LongChainsReadEveryRowAsSQLite) {
  MakeTable(u"R", {{u"ID"}, {u"X"}, {u"Y"}}, {{u"byX", {u"X"}}});
  MakeTable(u"Q", {{u"ID"}, {u"Z"}});
  Lite_("CREATE TABLE R (ID INTEGER, X INTEGER, Y INTEGER)");
  Lite_("CREATE TABLE Q (ID INTEGER, Z INTEGER)");
  auto both = [&](const std::string& sql) {
    SCOPED_TRACE(sql.substr(0, 200));
    const int64_t ours = Run(Utf8ToUtf16(sql));
    Lite_(sql);
    EXPECT_EQ(ours, LiteChanges());
    EXPECT_EQ(Rows(u"R"), LiteRows("R"));
  };
  // Terms joined by a word, each made by term(i); SQLite nests a chain as deep as it is long, so it stays
  // below SQLite's depth limit.
  auto chain = [](int n, const std::string& word, const std::function<std::string(int)>& term) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " + word + " " : "") + term(i);
    return s;
  };
  for (int i = 0; i < 300; ++i)
    both("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string((i * 37) % 101) + ", " +
         std::to_string(i % 9) + ")");
  for (int i = 0; i < 40; ++i)
    both("INSERT INTO Q VALUES (" + std::to_string(i) + ", " + std::to_string((i * 7) % 11) + ")");
  const auto notX = [](int i) { return "X <> " + std::to_string(i * 3); };
  const auto notY = [](int i) { return "Y + " + std::to_string(i) + " <> " + std::to_string(i + 4); };
  both("UPDATE R SET Y = Y + 1 WHERE " + chain(900, "AND", notX));
  both("UPDATE R SET X = X + 1 WHERE " + chain(600, "AND", notY) + " AND X > 20");
  both("UPDATE R SET Y = Y * 2 WHERE (" + chain(500, "OR", [](int i) { return "X = " + std::to_string(i * 2); }) +
       ") AND ID <> 7");
  both("UPDATE R SET Y = (SELECT COUNT(*) FROM Q WHERE Q.Z = R.Y) WHERE " + chain(400, "AND", notX) +
       " AND EXISTS (SELECT 1 FROM Q WHERE Q.ID = R.ID AND Q.Z > 3)");
  both("UPDATE R SET Y = Y + 100 WHERE X > 30 AND X < 70 AND " + chain(500, "AND", notY));
  both("DELETE FROM R WHERE X >= 10 AND X < 40 AND " + chain(700, "AND", notX));
  both("DELETE FROM R WHERE " + chain(500, "AND", notY) +
       " AND (SELECT COUNT(*) FROM Q WHERE Q.Z < R.Y) > 20");
  both("DELETE FROM R WHERE " + chain(300, "OR", [](int i) { return "ID = " + std::to_string(i * 5 + 1); }) +
       " AND X IN (SELECT Z * 9 FROM Q)");
  both("DELETE FROM R WHERE " + chain(800, "AND", notX) + " AND Y > 5 AND Y < 12");
}
#endif

} // namespace

namespace {

TEST_F(DataChangeRun, LastAutoincFollowsTheInserts) {
  Run(u"CREATE TABLE A1 (ID AUTOINC, N INTEGER)");
  Run(u"CREATE TABLE LOG (LASTID LARGEINT)");
  Run(u"INSERT INTO A1 (N) VALUES (1)");
  Run(u"INSERT INTO LOG VALUES (LASTAUTOINC(A1, ID))");
  Run(u"INSERT INTO A1 (N) VALUES (2), (3)");
  Run(u"INSERT INTO LOG VALUES (LASTAUTOINC(A1, ID))");
  const std::vector<std::string> ids = Rows(u"A1");
  ASSERT_EQ(ids.size(), 3u);
  std::vector<std::string> expected = {ids[0].substr(0, ids[0].find('|')), ids[2].substr(0, ids[2].find('|'))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Rows(u"LOG"), expected);
  EXPECT_EQ(RunCode(u"INSERT INTO LOG VALUES (LASTAUTOINC(A1, NOSUCH))"), 30337);
  EXPECT_NE(RunCode(u"INSERT INTO LOG VALUES (LASTAUTOINC(NOSUCH, ID))"), 0);
}

} // namespace

namespace {

TEST_F(DataChangeRun, AFailedUpdateOfAMemoryTableRunsOnce) {
  // MEMORY tables cannot undo a batch: running the UPDATE again would change its first rows once more.
  Query.Database = u"MEMORY";
  Run(u"CREATE TABLE MU (K INTEGER, UNIQUE INDEX uK (K))");
  Run(u"INSERT INTO MU VALUES (5), (1), (2)");
  EXPECT_NE(RunCode(u"UPDATE MU SET K = K + 1"), 0);
  EXPECT_EQ(Rows(u"MU", u"MEMORY"), (std::vector<std::string>{"1", "2", "6"}));
  Run(u"DROP TABLE MU");
}

} // namespace

namespace {

TEST_F(DataChangeRun, LastAutoincInAWhereClause) {
  Run(u"CREATE TABLE A2 (ID AUTOINC, N INTEGER)");
  Run(u"INSERT INTO A2 (N) VALUES (1), (2), (3)");
  EXPECT_EQ(Run(u"UPDATE A2 SET N = 0 WHERE ID = LASTAUTOINC(A2, ID)"), 1);
  EXPECT_EQ(Run(u"DELETE FROM A2 WHERE ID < LASTAUTOINC(A2, ID)"), 2);
  const std::vector<std::string> rows = Rows(u"A2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(rows[0].find('|')), "|0");
}

// INSERT ... SELECT keeps the table's header in memory until its batch ends: a batch rolled back after a
// violation leaves the counters as stored, for a table another component keeps open and writes next.
TEST_F(DataChangeRun, ARolledBackInsertSelectLeavesTheCountersAsStored) {
  CreateTableU();
  Run(u"INSERT INTO U VALUES (1, 1)");
  MakeTable(u"SRC", {{u"K"}, {u"V"}});
  for (int i = 10; i < 310; ++i) Run(u"INSERT INTO SRC VALUES (" + IntToStr(i) + u", 0)");
  Run(u"INSERT INTO SRC VALUES (1, 0)");
  // Open throughout, so that the table's state in memory outlives the statement.
  TVDBTable open;
  open.SetDatabaseName(u"kb");
  open.SetTableName(u"U");
  open.Open();
  EXPECT_NE(RunCode(u"INSERT INTO U SELECT * FROM SRC"), 0);
  EXPECT_EQ(Rows(u"U"), std::vector<std::string>{"1|1"});
  open.Append();
  open.FieldByName(u"K").SetAsInteger(2);
  open.Post();
  EXPECT_EQ(open.RecordCount(), 2);
  open.Close();
  EXPECT_EQ(StoredRecordCount(Db, u"U"), 2);
}

} // namespace
