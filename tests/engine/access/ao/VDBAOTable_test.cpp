// The base-table operator on a MEMORY table: the rows it returns for a condition, an ORDER BY and a select
// list, checked against SQLite over the same generated rows.
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/sql/VDBLexer.h"
#include "tests/engine/access/DataSetTestSupport.h"

#include <memory>
#include <string>
#include <vector>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace qzr;
using namespace qzrtest;

namespace {

[[maybe_unused]] ::testing::Environment* const gAccessLayer =
    ::testing::AddGlobalTestEnvironment(new TAccessLayerEnvironment);

constexpr int kRows = 120;
int ParentOf(int id) { return (id * 7) % 13; }
std::string NameOf(int id) { return "n" + std::to_string((id * 5) % 17); }

class AOTable : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    std::vector<std::tuple<int, int, const char16_t*>> rows;
    FNames.reserve(kRows);
    for (int id = 1; id <= kRows; ++id) {
      std::string n = NameOf(id);
      FNames.push_back(UnicodeString(n.begin(), n.end()));
    }
    for (int id = 1; id <= kRows; ++id) rows.emplace_back(id, ParentOf(id), FNames[size_t(id - 1)].c_str());
    CreateNodes(rows);
  }

  std::unique_ptr<TVDBAOTable> MakeOperator() {
    auto t = std::make_unique<TVDBTable>();
    t->SetDatabaseName(u"MEMORY");
    t->SetTableName(u"NODE");
    return std::make_unique<TVDBAOTable>(u"NODE", std::move(t), false, u"N");
  }

  static std::unique_ptr<TVDBSQLExpression> Condition(const UnicodeString& text) {
    TVDBLexer lexer(text, true, nullptr);
    lexer.NextCommand();
    auto e = std::make_unique<TVDBSQLExpression>();
    e->ParseCondition(lexer);
    return e;
  }

  // The IDs of the rows in the operator's order (ID is link 0 whatever the projection).
  static std::vector<int> Ids(TVDBAO& op) {
    std::vector<int> ids;
    TVDBVariant v;
    for (op.First(); !op.Eof(); op.Next()) {
      op.GetFieldValue(v, 0, true);
      ids.push_back(v.GetAsInteger());
    }
    return ids;
  }

  std::vector<UnicodeString> FNames;
};

struct TCase {
  const char16_t* Where;   // engine condition; empty: none
  const char* SqliteWhere; // the same in SQLite
  const char16_t* OrderBy; // ";" list; empty: table order
  const char16_t* Desc;
  const char* SqliteOrder;
};

const TCase kCases[] = {
    {u"", "", u"", u"", "id"},
    {u"ID > 100", "id > 100", u"", u"", "id"},
    {u"ParentID = 3", "parentid = 3", u"", u"", "id"},
    {u"ParentID BETWEEN 2 AND 4 AND ID < 60", "parentid BETWEEN 2 AND 4 AND id < 60", u"PARENTID;ID", u"",
     "parentid, id"},
    {u"Name = 'n3' OR ID = 7", "name = 'n3' OR id = 7", u"PARENTID;ID", u"PARENTID", "parentid DESC, id"},
    {u"ID IN (5, 9, 77) OR ParentID IS NULL", "id IN (5, 9, 77) OR parentid IS NULL", u"NAME;ID", u"ID",
     "name, id DESC"},
    {u"NOT (ParentID < 6)", "NOT (parentid < 6)", u"NAME;ID", u"NAME;ID", "name DESC, id DESC"},
    {u"ID < 0", "id < 0", u"NAME;ID", u"", "name, id"},
};

#ifdef QZR_HAVE_SQLITE
std::vector<int> SqliteIds(const TCase& c) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE node (id INTEGER, parentid INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  for (int id = 1; id <= kRows; ++id) {
    std::string sql = "INSERT INTO node VALUES (" + std::to_string(id) + ", " + std::to_string(ParentOf(id)) +
                      ", '" + NameOf(id) + "')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::string sql = "SELECT id FROM node";
  if (*c.SqliteWhere) sql += std::string(" WHERE ") + c.SqliteWhere;
  sql += std::string(" ORDER BY ") + c.SqliteOrder;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  std::vector<int> ids;
  while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ids;
}

TEST_F(AOTable, ConditionAndOrderGiveTheRowsSqliteGives) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Where) + " / " + c.SqliteOrder);
    auto op = MakeOperator();
    std::vector<TVDBSelectListItem> items(2);
    items[0].FieldName = u"ID";
    items[1].FieldName = u"Name";
    items[1].Alias = u"Label";
    op->SetSelectList(items, 1, false);
    if (*c.Where) op->AddCondition(Condition(c.Where));
    if (*c.OrderBy) op->SetOrderBy(c.OrderBy, c.Desc, u"");
    op->Execute(true, 0, 0);
    EXPECT_EQ(Ids(*op), SqliteIds(c));
    // A live view: the rows are read from the base table itself, no copy of them is made.
    EXPECT_EQ(op->Table().TableName(), u"NODE");
  }
}
#endif

TEST_F(AOTable, TheSelectListBecomesTheCursorsProjection) {
  auto op = MakeOperator();
  std::vector<TVDBSelectListItem> items(2);
  items[0].FieldName = u"Name";
  items[0].Alias = u"Label";
  items[1].FieldName = u"ID";
  op->SetSelectList(items, 1, false);
  op->Execute(true, 0, 0);
  TVDBTable& t = op->Table();
  ASSERT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(t.Fields(0).FieldName, u"Label");
  EXPECT_EQ(t.Fields(1).FieldName, u"ID");
  t.First();
  EXPECT_EQ(t.Fields(1).AsInteger(), 1);
  EXPECT_EQ(t.Fields(0).AsString(), u"n5");
  EXPECT_EQ(op->RecordCount(), kRows);
}

TEST_F(AOTable, AnEmptyResultReadsNullNotTheValueBefore) {
  auto op = MakeOperator();
  std::vector<TVDBSelectListItem> items(1);
  items[0].FieldName = u"ID";
  op->SetSelectList(items, 1, false);
  op->AddCondition(Condition(u"ID < 0"));
  op->Execute(true, 0, 0);
  TVDBVariant v;
  v.SetAsInteger(42);
  op->First();
  op->GetFieldValue(v, 0, true);
  EXPECT_TRUE(v.IsNull());
}

TEST_F(AOTable, ATableQualifierOtherThanTheTablesNameOrAliasRaises30327) {
  auto op = MakeOperator();
  std::vector<TVDBSelectListItem> items(1);
  items[0].FieldName = u"ID";
  items[0].TableName = u"other";
  EXPECT_EQ(NativeCode([&] { op->SetSelectList(items, 0, false); }), 30327);
  items[0].TableName = u"n";
  EXPECT_NO_THROW(op->SetSelectList(items, 0, false));
}

TEST_F(AOTable, AnIndexedOrderIsNotHandedOverAndAnUnindexedOneIs) {
  auto op = MakeOperator();
  op->SetOrderBy(u"PARENTID;ID", u"", u"");
  TVDBOrderLists lists;
  EXPECT_FALSE(op->HandOverOrderBy(lists)); // ByParentID serves it
  op->SetOrderBy(u"NAME", u"", u"");
  EXPECT_TRUE(op->HandOverOrderBy(lists));
  EXPECT_EQ(lists.Fields, std::vector<UnicodeString>{u"NAME"});
  EXPECT_EQ(op->FOrderLists, nullptr);
}

TEST_F(AOTable, AMissingTableRaises10303) {
  auto t = std::make_unique<TVDBTable>();
  t->SetDatabaseName(u"MEMORY");
  t->SetTableName(u"NOSUCH");
  EXPECT_EQ(NativeCode([&] { TVDBAOTable op(u"NOSUCH", std::move(t), false, u""); }), 10303);
}

} // namespace
