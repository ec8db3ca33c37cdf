// The base-table operator on a MEMORY table: the rows it returns for a condition, an ORDER BY and a select
// list, checked against SQLite over the same generated rows. Then the same on a database file whose page
// cache keeps few pages of a run, where an ordered walk reads its index and records through that cache.
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/sql/VDBLexer.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace qzr;
using namespace qzrtest;

namespace {

constexpr int kRows = 120;
int ParentOf(int id) { return (id * 7) % 13; }
std::string NameOf(int id) { return "n" + std::to_string((id * 5) % 17); }

std::unique_ptr<TVDBSQLExpression> Condition(const UnicodeString& text) {
  TVDBLexer lexer(text, true, nullptr);
  lexer.NextCommand();
  auto e = std::make_unique<TVDBSQLExpression>();
  e->ParseCondition(lexer);
  return e;
}

// The IDs of the rows in the operator's order (ID is link 0 whatever the projection).
std::vector<int> Ids(TVDBAO& op) {
  std::vector<int> ids;
  TVDBVariant v;
  for (op.First(); !op.Eof(); op.Next()) {
    op.GetFieldValue(v, 0, true);
    ids.push_back(v.GetAsInteger());
  }
  return ids;
}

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
// parentOf answers the row's ParentID, or nothing for a null one.
std::vector<int> SqliteIds(const TCase& c, int rows = kRows,
                           const std::function<std::optional<int>(int)>& parentOf = ParentOf) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE node (id INTEGER, parentid INTEGER, name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int id = 1; id <= rows; ++id) {
    const std::optional<int> parent = parentOf(id);
    std::string sql = "INSERT INTO node VALUES (" + std::to_string(id) + ", " +
                      (parent ? std::to_string(*parent) : std::string("NULL")) + ", '" + NameOf(id) + "')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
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

// The NODE table in a database file of 512-byte pages, so that its indexes span many pages: every 29th row
// has a null ParentID. The file's cache keeps only kRunPages pages of a run: enough for the pages a walk
// along an index has in hand at once (a leaf of the index, the record pages it goes round among).
constexpr int kFileRows = 3000;
constexpr int32_t kRunPages = 16;
std::optional<int> FileParentOf(int id) {
  if (id % 29 == 0) return std::nullopt;
  return ParentOf(id);
}

class AOTableOnFile : public ::testing::Test {
protected:
  void SetUp() override {
    FDb.SetDatabaseName(u"OrderedFile");
    FDb.SetDatabaseFileName(Utf8ToUtf16(FDir.File("nodes.qzr")));
    FDb.PageSize = 512;
    FDb.CreateDatabase();
    TVDBTable t;
    t.SetDatabaseName(u"OrderedFile");
    t.SetTableName(u"NODE");
    for (const auto& [name, type, size] : {std::tuple{u"ID", aftInteger, 0}, std::tuple{u"ParentID", aftInteger, 0},
                                           std::tuple{u"Name", aftString, 20}}) {
      TVDBAdvFieldDef& d = t.AdvFieldDefs.Add();
      d.Name = name;
      d.DataType = type;
      d.Size = size;
    }
    t.CreateTable();
    t.AddIndex(u"ByID", u"ID", ixPrimary | ixUnique);
    t.AddIndex(u"ByParentID", u"ParentID;ID", 0);
    t.Open();
    FDb.StartTransaction();
    for (int id : WriteOrder()) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      if (const std::optional<int> parent = FileParentOf(id)) t.FieldByName(u"ParentID").SetAsInteger(*parent);
      const std::string n = NameOf(id);
      t.FieldByName(u"Name").SetAsString(Utf8ToUtf16(n));
      t.Post();
    }
    FDb.Commit();
    t.Close();
    Reopen();
  }
  // The rows in the order they are stored: by ID.
  virtual std::vector<int> WriteOrder() const {
    std::vector<int> ids(kFileRows);
    for (int id = 1; id <= kFileRows; ++id) ids[size_t(id - 1)] = id;
    return ids;
  }
  // Opened anew, the cache holds none of the pages read or written before.
  void Reopen() {
    FDb.Close();
    FDb.Open();
    Pages().SetRunCapacity(kRunPages);
  }
  int32_t PagesHeld(uint16_t type) {
    int32_t held = 0;
    const TVDBSortedPageList& pages = Pages().SharedList();
    for (int32_t i = 0; i < pages.Count(); ++i) held += pages.Items(i)->GetPageType() == type ? 1 : 0;
    return held;
  }
  void TearDown() override { FDb.Close(); }

  TVDBDiskPageManager& Pages() {
    auto& data = dynamic_cast<TVDBDiskDatabaseData&>(*FDb.EngineSession()->DatabaseData());
    return *data.DiskPageManager();
  }

  std::unique_ptr<TVDBAOTable> MakeOperator(const TCase& c, std::vector<const char16_t*> fields = {u"ID"}) {
    auto t = std::make_unique<TVDBTable>();
    t->SetDatabaseName(u"OrderedFile");
    t->SetTableName(u"NODE");
    auto op = std::make_unique<TVDBAOTable>(u"NODE", std::move(t), false, u"");
    std::vector<TVDBSelectListItem> items(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) items[i].FieldName = fields[i];
    op->SetSelectList(items, int32_t(items.size()) - 1, false);
    if (*c.Where) op->AddCondition(Condition(c.Where));
    if (*c.OrderBy) op->SetOrderBy(c.OrderBy, c.Desc, u"");
    op->Execute(true, 0, 0);
    return op;
  }

  TempDir FDir;
  TVDBDatabase FDb;
};

// Orders that an index of the table already gives (ID, ParentID then ID), orders it gives only read
// backwards or not at all, conditions that admit most rows, few rows or none: the rows come in the order
// SQLite gives them (nulls first going up, last going down), also while the cache lets go of the pages
// that the walk read before.
const TCase kFileCases[] = {
    {u"", "", u"ID", u"", "id"},
    {u"Name LIKE '%1%'", "name LIKE '%1%'", u"ID", u"", "id"},
    {u"Name LIKE '%1%'", "name LIKE '%1%'", u"ID", u"ID", "id DESC"},
    {u"ID > 2900 OR ID < 40", "id > 2900 OR id < 40", u"ID", u"", "id"},
    {u"", "", u"PARENTID;ID", u"", "parentid, id"},
    {u"Name LIKE 'n1%'", "name LIKE 'n1%'", u"PARENTID;ID", u"", "parentid, id"},
    {u"ParentID IS NULL OR ParentID = 5", "parentid IS NULL OR parentid = 5", u"PARENTID;ID", u"PARENTID",
     "parentid DESC, id"},
    {u"Name LIKE '%3'", "name LIKE '%3'", u"PARENTID", u"PARENTID", "parentid DESC, id"},
    {u"Name LIKE '%6%'", "name LIKE '%6%'", u"NAME;ID", u"", "name, id"},
    {u"Name LIKE '%6%'", "name LIKE '%6%'", u"NAME;ID", u"NAME", "name DESC, id"},
    {u"ID < 0", "id < 0", u"ID", u"", "id"},
};

#ifdef QZR_HAVE_SQLITE
TEST_F(AOTableOnFile, OrderedWalksGiveTheRowsSqliteGives) {
  for (const TCase& c : kFileCases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Where) + " / " + c.SqliteOrder);
    auto op = MakeOperator(c);
    EXPECT_EQ(Ids(*op), SqliteIds(c, kFileRows, FileParentOf));
  }
}
#endif

// A condition on the leading column of an index and an order that index gives: the operator goes to its
// first row through that index alone. Its table, opened before the condition and the order were set, reads
// no row in stored order, so the list of the table's record pages is not read; the rows are those of the
// parent in the table's own walk along the index.
TEST_F(AOTableOnFile, AConditionOnAnIndexLeavesTheListOfRecordPagesUnread) {
  for (const char16_t* parent : {u"5", u"12", u"40"}) {
    SCOPED_TRACE(Utf16ToUtf8(parent));
    Reopen();
    const UnicodeString where = UnicodeString(u"ParentID = ") + parent;
    auto op = MakeOperator({where.c_str(), "", u"ID", u"", ""});
    auto* cursor = dynamic_cast<TVDBLocalCursor*>(op->ResultTable()->Cursor());
    ASSERT_TRUE(cursor && cursor->TableData);
    auto& data = dynamic_cast<TVDBDiskTableData&>(*cursor->TableData);
    const int32_t listRoot = data.DiskRecords().RecordPageIndex().GetRootPage();
    ASSERT_GE(listRoot, 0);
    bool listRead = false;
    const TVDBSortedPageList& held = Pages().SharedList();
    for (int32_t i = 0; i < held.Count(); ++i) listRead = listRead || held.Items(i)->PageNo == listRoot;
    EXPECT_FALSE(listRead) << "the root of the list of record pages was read";
    const std::vector<int> ids = Ids(*op);
    op.reset();

    TVDBTable plain;
    plain.SetDatabaseName(u"OrderedFile");
    plain.SetTableName(u"NODE");
    plain.SetIndexName(u"ByParentID");
    plain.Open();
    std::vector<int> plainIds;
    for (plain.First(); !plain.Eof(); plain.Next())
      if (!plain.FieldByName(u"ParentID").IsNull() && plain.FieldByName(u"ParentID").AsString() == parent)
        plainIds.push_back(plain.FieldByName(u"ID").AsInteger());
    plain.Close();
    EXPECT_EQ(ids, plainIds);
    std::vector<int> expected;
    for (int id = 1; id <= kFileRows; ++id)
      if (FileParentOf(id) && std::to_string(*FileParentOf(id)) == Utf16ToUtf8(parent)) expected.push_back(id);
    EXPECT_EQ(ids, expected);
  }
}

// The list of record pages zeroed on disk: a walk in stored order still reports it, when it reads its first
// row instead of when the table opens, with what a table opened on its own reports; a walk along an index
// does not need the list to start.
TEST_F(AOTableOnFile, ADamagedListOfRecordPagesIsReportedByTheFirstRowRead) {
  int64_t offset = 0;
  {
    auto op = MakeOperator({u"", "", u"", u"", ""});
    auto* cursor = dynamic_cast<TVDBLocalCursor*>(op->ResultTable()->Cursor());
    ASSERT_TRUE(cursor && cursor->TableData);
    auto& data = dynamic_cast<TVDBDiskTableData&>(*cursor->TableData);
    offset = Pages().GetPageOffset(data.DiskRecords().RecordPageIndex().GetRootPage());
  }
  FDb.Close();
  {
    std::fstream file(FDir.File("nodes.qzr"), std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512, '\0');
    file.seekp(offset);
    file.write(zeros.data(), std::streamsize(zeros.size()));
  }
  FDb.Open();
  TVDBTable plain;
  plain.SetDatabaseName(u"OrderedFile");
  plain.SetTableName(u"NODE");
  const UnicodeString plainError = MessageOf([&] { plain.Open(); });
  ASSERT_FALSE(plainError.empty());
  plain.Close();
  std::unique_ptr<TVDBAOTable> op;
  ASSERT_NO_THROW(op = MakeOperator({u"", "", u"", u"", ""}));
  EXPECT_EQ(MessageOf([&] { op->First(); }), plainError);
  op.reset();
  ASSERT_NO_THROW(op = MakeOperator({u"ParentID = 5", "", u"ID", u"", ""}));
  EXPECT_FALSE(op->Eof());
}

// A walk along an index over the whole table reads each of the index's pages once, as a table scan reads
// its record pages: the cache keeps them as it keeps a run. After the walk it holds of the indexes no more
// than a run and the few pages that lookups reach: the nodes above the leaves and the pages of the index
// that lists the record pages (some 150 and 370 pages when the walks' pages stay). An order that is the
// records' stored order, forwards or backwards, reads the record pages as a run too (some 230 pages when
// they stay), and so does an order that meets them out of their stored order, past its first few reads:
// each parent's rows lie on every page, so the walk reads a new page at every few records.
TEST_F(AOTableOnFile, AWalkAlongAnIndexKeepsNoMoreOfItThanARun) {
  struct TWalk {
    const char16_t* OrderBy;
    const char16_t* Desc;
    bool StoredOrder;
  };
  for (const TWalk& w : {TWalk{u"ID", u"", true}, TWalk{u"ID", u"ID", true}, TWalk{u"PARENTID;ID", u"", false}}) {
    SCOPED_TRACE(Utf16ToUtf8(w.OrderBy) + " desc " + Utf16ToUtf8(w.Desc));
    Reopen();
    auto op = MakeOperator({u"Name LIKE '%'", "", w.OrderBy, w.Desc, ""});
    EXPECT_EQ(Ids(*op).size(), size_t(kFileRows));
    EXPECT_LE(PagesHeld(ptTableIndex), kRunPages + 24) << "index pages the walk kept beyond its run";
    EXPECT_LE(PagesHeld(ptTableRecord), kRunPages + (w.StoredOrder ? 2 : 8)) << "record pages kept beyond the run";
  }
}

// The same rows stored as a tree is written (kbtool build, a file its user has edited): parent by parent,
// each parent's rows after one another, so that the IDs go from page to page across the whole table.
class AOTableOnTreeFile : public AOTableOnFile {
protected:
  std::vector<int> WriteOrder() const override {
    std::vector<int> ids;
    for (int parent = -1; parent < 13; ++parent)
      for (int id = 1; id <= kFileRows; ++id) {
        const std::optional<int> p = FileParentOf(id);
        if (p ? *p == parent : parent == -1) ids.push_back(id);
      }
    return ids;
  }
};

// A walk in ID order over such a file meets its record pages out of their stored order, each read once and
// visited again only while the walk passes by it: the cache keeps of them no more than a run and the few
// pages a walk reads before it counts as one (some 230 pages when they stay). A walk in the stored order
// keeps no more either, and the rows are those SQLite gives.
TEST_F(AOTableOnTreeFile, AWalkInAnyIndexOrderKeepsNoMoreRecordPagesThanARun) {
  for (const TCase& c : {TCase{u"Name LIKE '%'", "", u"ID", u"", "id"}, TCase{u"Name LIKE '%1%'", "", u"ID", u"ID", ""},
                         TCase{u"", "", u"ID", u"", ""}, TCase{u"Name LIKE '%'", "", u"PARENTID;ID", u"", ""}}) {
    SCOPED_TRACE(Utf16ToUtf8(c.Where) + " / " + Utf16ToUtf8(c.OrderBy) + " desc " + Utf16ToUtf8(c.Desc));
    Reopen();
    auto op = MakeOperator(c);
    const std::vector<int> ids = Ids(*op);
    EXPECT_FALSE(ids.empty());
    EXPECT_LE(PagesHeld(ptTableRecord), kRunPages + 8) << "record pages kept beyond the run";
  }
#ifdef QZR_HAVE_SQLITE
  for (const TCase& c : kFileCases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Where) + " / " + c.SqliteOrder);
    auto op = MakeOperator(c);
    EXPECT_EQ(Ids(*op), SqliteIds(c, kFileRows, FileParentOf));
  }
#endif
}

// A search in ID order over such a file, the title search's shape: the walk along the index tests each
// record once, where it stands, and reads it once more only to show a match. It neither reads the record it
// starts each step from again nor, once it reads a new page every few records, searches the list of record
// pages for whether each page it reads comes next to the last: a walk of 3,000 rows over some 200 pages read
// every record twice and searched that list for nearly every page.
TEST_F(AOTableOnTreeFile, AnOrderedSearchReadsEachRecordOnceBesidesItsMatches) {
  for (const TCase& c : {TCase{u"Name LIKE '%1%'", "", u"ID", u"", ""}, TCase{u"Name LIKE '%'", "", u"ID", u"", ""},
                         TCase{u"Name LIKE '%0%'", "", u"ID", u"", ""}}) {
    SCOPED_TRACE(Utf16ToUtf8(c.Where) + " desc " + Utf16ToUtf8(c.Desc));
    Reopen();
    auto op = MakeOperator(c);
    auto* cursor = dynamic_cast<TVDBLocalCursor*>(op->Table().Cursor());
    ASSERT_TRUE(cursor && cursor->TableData);
    auto* records = dynamic_cast<TVDBDiskRecordManager*>(cursor->TableData->RecordManager.get());
    ASSERT_NE(records, nullptr);
    const int64_t readBefore = records->RecordsRead(), searchesBefore = records->PageOrderSearches();
    const int64_t matches = int64_t(Ids(*op).size());
    EXPECT_GT(matches, 0);
    EXPECT_LE(records->RecordsRead() - readBefore, kFileRows + matches + 8) << "records read by the walk";
    EXPECT_LE(records->PageOrderSearches() - searchesBefore, 16) << "searches of the page order";
  }
}

// The same search shows each match from the bytes its test read: a record is read once however the walk
// goes, and what the step shows of a match (its ID, ParentID and Name) is that record's, with no other's left
// in it. A walk that read each match again to show it read 3,000 records and its matches besides.
TEST_F(AOTableOnTreeFile, AnOrderedSearchShowsEachMatchAsItsTestReadIt) {
  for (const TCase& c : {TCase{u"Name LIKE '%1%'", "", u"ID", u"", ""}, TCase{u"Name LIKE '%0%'", "", u"ID", u"ID", ""},
                         TCase{u"ParentID IS NULL OR Name LIKE '%5'", "", u"ID", u"", ""}}) {
    SCOPED_TRACE(Utf16ToUtf8(c.Where) + " desc " + Utf16ToUtf8(c.Desc));
    Reopen();
    auto op = MakeOperator(c, {u"ID", u"ParentID", u"Name"});
    auto* cursor = dynamic_cast<TVDBLocalCursor*>(op->Table().Cursor());
    ASSERT_TRUE(cursor && cursor->TableData);
    auto* records = dynamic_cast<TVDBDiskRecordManager*>(cursor->TableData->RecordManager.get());
    ASSERT_NE(records, nullptr);
    const int64_t readBefore = records->RecordsRead();
    int64_t matches = 0;
    TVDBVariant v;
    for (op->First(); !op->Eof(); op->Next(), ++matches) {
      op->GetFieldValue(v, 0, true);
      const int id = v.GetAsInteger();
      TVDBTable& t = op->Table();
      EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), id);
      const std::optional<int> parent = FileParentOf(id);
      EXPECT_EQ(t.FieldByName(u"ParentID").IsNull(), !parent) << id;
      if (parent) {
        EXPECT_EQ(t.FieldByName(u"ParentID").AsInteger(), *parent) << id;
      }
      EXPECT_EQ(Utf16ToUtf8(t.FieldByName(u"Name").AsString()), NameOf(id)) << id;
    }
    EXPECT_GT(matches, 100);
    EXPECT_LE(records->RecordsRead() - readBefore, kFileRows + 8) << "records read by the walk";
  }
}

} // namespace
