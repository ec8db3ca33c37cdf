// SELECT over one MEMORY table run through the processor as a live view of the table, with the rows checked
// against SQLite over the same generated rows.
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/access/stmt/VDBSQLSelect.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "tests/engine/access/DataSetTestSupport.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#include "tests/support/SqliteRows.h"
#endif

using namespace qzr;
using namespace qzrtest;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBSQLSelectRun_test {

namespace {

class TMemoryQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"MEMORY"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return Live; }
  bool Live = true;
};

constexpr int kRows = 150;
int ParentOf(int id) { return (id * 11) % 9; }
std::string NameOf(int id) { return "k" + std::to_string((id * 3) % 23); }

class SelectRun : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    std::vector<std::tuple<int, int, const char16_t*>> rows;
    for (int id = 1; id <= RowCount(); ++id) {
      std::string n = Name(id);
      FNames.emplace_back(n.begin(), n.end());
    }
    for (int id = 1; id <= RowCount(); ++id) rows.emplace_back(id, ParentOf(id), FNames[size_t(id - 1)].c_str());
    CreateNodes(rows, NameSize());
  }

  virtual int RowCount() const { return kRows; }
  virtual std::string Name(int id) const { return NameOf(id); }
  virtual int NameSize() const { return 20; }

  void TearDown() override {
    FProcessor.reset(); // the result keeps the table open
    DataSetTest::TearDown();
  }

  // Runs the text; answers the rows of the result as "v|v|..." strings, read from the last row back when asked.
  std::vector<std::string> Run(const UnicodeString& sql, bool backward = false) {
    FProcessor = std::make_unique<TVDBSQLProcessor>(&FQuery);
    FProcessor->FRequestLive = FQuery.Live;
    FProcessor->SetSQLText(sql);
    FProcessor->ExecuteStatements();
    auto* command = dynamic_cast<TVDBSQLCursorCommand*>(FProcessor->Statement());
    EXPECT_NE(command, nullptr);
    std::vector<std::string> rows;
    TVDBDataSet* result = command ? command->GetResultDataSet() : nullptr;
    if (!result) return rows;
    auto take = [&] {
      std::string row;
      for (int32_t i = 0; i < result->FieldCount(); ++i)
        row += (i ? "|" : "") + Utf16ToUtf8(result->Fields(i).AsString());
      rows.push_back(row);
    };
    if (backward) {
      for (result->Last(); !result->Bof(); result->Prior()) take();
      std::reverse(rows.begin(), rows.end());
    } else {
      for (result->First(); !result->Eof(); result->Next()) take();
    }
    return rows;
  }

  // Each text gives the rows SQLite gives over the same rows, also read from the last row back when asked.
  void ExpectSqliteRows(std::initializer_list<const char*> cases, bool backwardToo = false);

  TMemoryQuery FQuery;
  std::unique_ptr<TVDBSQLProcessor> FProcessor;
  std::vector<UnicodeString> FNames;
};

TEST_F(SelectRun, TheViewersQueryIsOneTableOperatorRangingOnItsIndex) {
  auto rows = Run(u"SELECT ID, ParentID, Name FROM NODE WHERE ParentID = 4 ORDER BY ParentID, ID");
  auto* command = dynamic_cast<TVDBSQLCursorCommand*>(FProcessor->Statement());
  ASSERT_NE(command, nullptr);
  auto* top = dynamic_cast<TVDBAOTable*>(command->FTree.get());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->LinkCount(), 3);
  EXPECT_EQ(top->Table().TableName(), u"NODE");
  ASSERT_FALSE(rows.empty());
  for (const std::string& r : rows) EXPECT_NE(r.find("|4|"), std::string::npos) << r;
  EXPECT_FALSE(FProcessor->ReadOnlyResult());
}

TEST_F(SelectRun, ALiveResultEditsTheBaseTable) {
  Run(u"SELECT ID, Name AS Label FROM NODE WHERE ID = 7");
  TVDBDataSet* result = dynamic_cast<TVDBSQLCursorCommand&>(*FProcessor->Statement()).GetResultDataSet();
  ASSERT_NE(result, nullptr);
  result->First();
  result->Edit();
  result->FieldByName(u"Label").SetAsString(u"edited");
  result->Post();
  FProcessor.reset();
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"NODE");
  t.Open();
  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(7), 0));
  EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"edited");
  EXPECT_EQ(t.RecordCount(), kRows);
}

TEST_F(SelectRun, DistinctAndTopOverJoinsAndGroupingAreAnswered) {
  EXPECT_EQ(Run(u"SELECT DISTINCT ParentID FROM NODE GROUP BY ParentID, ID ORDER BY ParentID").size(), 9u);
  EXPECT_EQ(Run(u"SELECT TOP 2 a.ID FROM NODE a, NODE b").size(), 2u);
}

TEST_F(SelectRun, HavingWithoutGroupingIsNotApplicable) {
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM NODE HAVING ID > 3"); }), 20244);
}

TEST_F(SelectRun, ShapesStillWithoutTheirOperatorsAreRefusedFor30035) {
  for (const char16_t* sql : {u"SELECT ID FROM NODE WHERE ID IN (SELECT ParentID INTO X FROM NODE)"}) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    EXPECT_EQ(NativeCode([&] { Run(sql); }), 30035);
  }
}

// A minus and the number after it are one ORDER BY item: -1 names a column "-1", as "-1" does; another
// negative number is an ordinal out of range, as 2 is here.
TEST_F(SelectRun, AMinusBeforeAnOrderByOrdinalIsNoOrdinal) {
  EXPECT_EQ(MessageOf([&] { Run(u"SELECT ID FROM NODE ORDER BY -1"); }),
            u"Column '-1' from ORDER BY clause not found - Native error: 30195");
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM NODE ORDER BY -1 DESC, ID"); }), 30195);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM NODE ORDER BY \"-1\""); }), 30195);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM NODE ORDER BY -2"); }), 20243);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM NODE ORDER BY 2"); }), 20243);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM NODE ORDER BY - ID"); }), 20260);
}

TEST_F(SelectRun, AnUnknownOrderByColumnRaises30195) {
  EXPECT_EQ(MessageOf([&] { Run(u"SELECT ID FROM NODE ORDER BY Nothing"); }),
            u"Column 'Nothing' from ORDER BY clause not found - Native error: 30195");
}

#ifdef QZR_HAVE_SQLITE
std::vector<std::string> SqliteRows(const std::string& sql, int rowCount, const std::function<std::string(int)>& name) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE node (id INTEGER, parentid INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  for (int id = 1; id <= rowCount; ++id) {
    std::string ins = "INSERT INTO node VALUES (" + std::to_string(id) + ", " + std::to_string(ParentOf(id)) +
                      ", '" + name(id) + "')";
    sqlite3_exec(db, ins.c_str(), nullptr, nullptr, nullptr);
  }
  const std::vector<std::string> rows = qzrtest::SqliteRows(db, sql);
  sqlite3_close(db);
  return rows;
}

void SelectRun::ExpectSqliteRows(std::initializer_list<const char*> cases, bool backwardToo) {
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    const std::string text(sql);
    const UnicodeString ours(text.begin(), text.end());
    const auto expected = SqliteRows(text, RowCount(), [this](int id) { return Name(id); });
    EXPECT_EQ(Run(ours), expected);
    if (backwardToo) {
      EXPECT_EQ(Run(ours, true), expected) << "read backwards";
    }
  }
}

// Every ORDER BY ends in a unique column so that both sides fix the whole order.
TEST_F(SelectRun, OneTableSelectsGiveTheRowsSqliteGives) {
  ExpectSqliteRows({
      "SELECT ID, Name FROM NODE ORDER BY ID",
      "SELECT ID, ParentID FROM NODE WHERE ParentID = 2 ORDER BY ParentID, ID",
      "SELECT Name, ID FROM NODE WHERE ID > 40 AND ID <= 90 ORDER BY Name, ID DESC",
      "SELECT ID AS a, Name AS b FROM NODE WHERE Name = 'k7' OR ParentID IN (1, 3) ORDER BY 2, 1",
      "SELECT n.ID FROM NODE n WHERE NOT (n.ParentID < 5) ORDER BY n.ID DESC",
      "SELECT ID FROM NODE WHERE ID < 0 ORDER BY ID",
      "SELECT * FROM NODE WHERE ID BETWEEN 10 AND 20 ORDER BY ID",
      "SELECT DISTINCT ParentID FROM NODE ORDER BY ParentID",
      "SELECT DISTINCT Name FROM NODE WHERE ID > 30 ORDER BY Name DESC",
      "SELECT DISTINCT Name, ParentID FROM NODE ORDER BY Name, ParentID",
      "SELECT DISTINCT Name, ParentID FROM NODE WHERE ID > 0 ORDER BY Name, ParentID",
      "SELECT DISTINCT ParentID, Name FROM NODE WHERE ID > 7 ORDER BY 2 DESC, 1",
  });
}

// Enough rows that the DISTINCT keys outgrow the first size of their table.
class SelectRunMany : public SelectRun {
protected:
  int RowCount() const override { return kManyRows; }
  static constexpr int kManyRows = 5000;
};

TEST_F(SelectRunMany, DistinctAndUnionOverManyRowsGiveTheRowsSqliteGives) {
  ExpectSqliteRows({
      "SELECT DISTINCT ID, Name FROM NODE ORDER BY ID",
      "SELECT DISTINCT Name, ParentID FROM NODE ORDER BY Name, ParentID",
      "SELECT ID, Name FROM NODE WHERE ID <= 3500 UNION SELECT ID, Name FROM NODE WHERE ID > 1500 ORDER BY 1",
      "SELECT ParentID, Name FROM NODE WHERE ID <= 3500 UNION SELECT ParentID, Name FROM NODE ORDER BY 2, 1",
  });
  EXPECT_EQ(Run(u"SELECT DISTINCT ID, Name FROM NODE ORDER BY ID").size(), size_t(kManyRows));
}

// Names longer than the part of a text an index keeps, alike in all of it: the index's separators cannot
// tell them apart, so every step past a key has to look into the rows.
class SelectRunLongNames : public SelectRun {
protected:
  int RowCount() const override { return 600; }
  std::string Name(int id) const override { return std::string(24, 'x') + NameOf(id); }
  int NameSize() const override { return 40; }
};

TEST_F(SelectRunLongNames, DistinctStepsPastKeysTheIndexKeepsOnlyInPart) {
  ExpectSqliteRows({"SELECT DISTINCT Name, ParentID FROM NODE ORDER BY Name, ParentID",
                    "SELECT DISTINCT Name FROM NODE ORDER BY Name DESC",
                    "SELECT DISTINCT ParentID, Name FROM NODE ORDER BY 2, 1 DESC"},
                   true);
}
#endif

} // namespace

}  // namespace VDBSQLSelectRun_test
