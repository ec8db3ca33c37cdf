// The query component on a database file, as the viewer runs it (RequestLive on, ParamCheck off): the children
// of a parent in Idx order through First and MoveBy, checked against SQLite over the same rows; when the
// statement runs again and when not; ReadOnly after open; parameters and the quoted-colon rule; a detail query
// following its master; rows affected as a whole 64-bit count; statement errors that leave the query closed.
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "engine/storage/data/VDBBaseEngineIndexManager.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Guid.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/engine/access/NodeTable.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace qzr;
using namespace qzrtest;

namespace {

struct TRow {
  int Id, Parent, Idx;
};

// NODE rows: 5 parents (1..5) at the top, 60 children spread over them with shuffled Idx values.
std::vector<TRow> MakeRows() {
  std::vector<TRow> rows;
  std::mt19937 random(7);
  for (int id = 1; id <= 5; ++id) rows.push_back({id, 0, id});
  std::map<int, std::vector<int>> idx;
  for (int id = 6; id <= 65; ++id) rows.push_back({id, 1 + int(random() % 5), 0});
  for (TRow& r : rows)
    if (r.Id > 5) idx[r.Parent].push_back(r.Id);
  for (auto& [parent, ids] : idx) {
    std::vector<int> order(ids.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i < ids.size(); ++i)
      for (TRow& r : rows)
        if (r.Id == ids[i]) r.Idx = order[i];
  }
  return rows;
}

UnicodeString ViewerStatement(int parent) {
  return u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=" +
         IntToStr(parent) + u" ORDER BY Idx;";
}

class Query : public ::testing::Test {
protected:
  void SetUp() override {
    SQLExpressionsInstall(); // filter texts go through the SQL layer, as the program sets it up
    Path = Utf8ToUtf16(Dir.File("kb.qzr"));
    {
      TVDBDatabase creator;
      creator.SetDatabaseName(u"creator");
      creator.SetDatabaseFileName(Path);
      creator.CreateDatabase();
    }
    TVDBDatabase& db = Database(false);
    db.Open();
    MakeNodeTable(*db.EngineSession(), u"NODE", {u"Idx", u"TYP", u"Expanded", u"Icon", u"DateTime"});
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
    t.Open();
    for (const TRow& r : Rows) AppendRow(t, r);
    t.Close();
    db.Close();
  }
  void TearDown() override {
    delete FDb;
    SetExpressionFactory(nullptr);
  }

  static void AppendRow(TVDBTable& t, const TRow& r) {
    t.Append();
    t.FieldByName(u"ID").SetAsInteger(r.Id);
    t.FieldByName(u"ParentID").SetAsInteger(r.Parent);
    t.FieldByName(u"Idx").SetAsInteger(r.Idx);
    t.FieldByName(u"Name").SetAsString(u"node " + IntToStr(r.Id));
    t.Post();
  }

  TVDBDatabase& Database(bool readOnly) {
    delete FDb;
    FDb = new TVDBDatabase;
    FDb->SetDatabaseName(u"kb");
    FDb->SetDatabaseFileName(Path);
    FDb->ReadOnly = readOnly;
    FDb->SetKeepConnection(true);
    return *FDb;
  }

  // The browser's query: RequestLive on, ParamCheck off, case-insensitive filters.
  static void AsViewer(TVDBQuery& q, TVDBDatabase& db) {
    q.RequestLive = true;
    q.ParamCheck = false;
    q.SetFilterOptions(foCaseInsensitive);
    q.SetSessionName(db.SessionName());
    q.SetDatabaseName(db.DatabaseName());
    q.ReadOnly = db.ReadOnly;
  }

  // IDs of the children, read as the viewer reads them: First, then MoveBy(i) for the i-th.
  static std::vector<int> ChildrenByMoveBy(TVDBQuery& q) {
    std::vector<int> ids;
    const int64_t count = q.RecordCount();
    for (int64_t i = 0; i < count; ++i) {
      q.First();
      q.MoveBy(i);
      ids.push_back(q.FieldByName(u"ID").AsInteger());
    }
    return ids;
  }

  std::vector<int> SqliteChildren(int parent) {
    std::vector<int> ids;
#ifdef QZR_HAVE_SQLITE
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE node (id INTEGER, parentid INTEGER, idx INTEGER)", nullptr, nullptr, nullptr);
    for (const TRow& r : Rows) {
      const std::string sql = "INSERT INTO node VALUES (" + std::to_string(r.Id) + ", " + std::to_string(r.Parent) +
                              ", " + std::to_string(r.Idx) + ")";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    const std::string sql = "SELECT id FROM node WHERE parentid=" + std::to_string(parent) + " ORDER BY idx";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
#else
    std::vector<const TRow*> kids;
    for (const TRow& r : Rows)
      if (r.Parent == parent) kids.push_back(&r);
    std::sort(kids.begin(), kids.end(), [](const TRow* a, const TRow* b) { return a->Idx < b->Idx; });
    for (const TRow* r : kids) ids.push_back(r->Id);
#endif
    return ids;
  }

  TempDir Dir;
  UnicodeString Path;
  TVDBDatabase* FDb = nullptr;
  std::vector<TRow> Rows = MakeRows();
};

TEST_F(Query, TheViewersStatementGivesTheChildrenInIdxOrder) {
  TVDBDatabase& db = Database(true);
  db.Open();
  TVDBQuery q;
  AsViewer(q, db);
  for (int parent = 0; parent <= 6; ++parent) {
    SCOPED_TRACE(parent);
    q.SetSQLText(ViewerStatement(parent));
    q.Open();
    const std::vector<int> expected = SqliteChildren(parent);
    EXPECT_EQ(q.RecordCount(), int64_t(expected.size()));
    EXPECT_EQ(ChildrenByMoveBy(q), expected);
    EXPECT_TRUE(q.ReadOnly); // the database is read-only
    if (!expected.empty()) {
      q.First();
      EXPECT_EQ(q.FieldByName(u"NAME").AsString(), u"node " + IntToStr(expected[0]));
      EXPECT_EQ(q.FieldByName(u"ParentID").AsInteger(), parent);
      // Past the end MoveBy stops on the last child.
      q.First();
      q.MoveBy(int64_t(expected.size()) + 5);
      EXPECT_TRUE(q.Eof());
      EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), expected.back());
    }
    EXPECT_EQ(q.FieldCount(), 8);
  }
  EXPECT_FALSE(db.SilentMode); // silent only while the cursor was made
}

// Plain columns under their own or other names, qualified or not, ordered by a column not shown: the live
// result shows just those columns and writes through them to the table.
TEST_F(Query, ALiveResultShowsTheSelectedColumnsUnderTheirNamesAndEditsTheTable) {
  struct TCase {
    const char16_t* Sql;
    std::vector<UnicodeString> Names;
  };
  const TCase cases[] = {
      {u"SELECT NAME AS Label, ID FROM NODE WHERE ParentID=2 ORDER BY Idx", {u"Label", u"ID"}},
      {u"SELECT n.ID, n.NAME FROM NODE n WHERE n.ParentID=2 ORDER BY n.Idx", {u"ID", u"NAME"}},
      {u"SELECT * FROM NODE WHERE ParentID=2 ORDER BY Idx", {u"ID", u"ParentID", u"Name", u"Idx", u"TYP",
                                                            u"Expanded", u"Icon", u"DateTime"}},
  };
  TVDBDatabase& db = Database(false);
  db.Open();
  const std::vector<int> expected = SqliteChildren(2);
  ASSERT_FALSE(expected.empty());
  int renamed = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    TVDBQuery q;
    AsViewer(q, db);
    q.SetSQLText(c.Sql);
    q.Open();
    EXPECT_FALSE(q.ReadOnly);
    std::vector<UnicodeString> names;
    for (int32_t i = 0; i < q.FieldCount(); ++i) names.push_back(q.Fields(i).FieldName);
    EXPECT_EQ(names, c.Names);
    EXPECT_EQ(ChildrenByMoveBy(q), expected);
    // The text column is the one that is not ID; write through it and read the table.
    TField& text = q.Fields(0).FieldName == u"ID" ? q.Fields(names.size() == 2 ? 1 : 2) : q.Fields(0);
    q.First();
    const int id = q.FieldByName(u"ID").AsInteger();
    q.Edit();
    text.SetAsString(u"renamed " + IntToStr(++renamed));
    q.Post();
    q.Close();
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
    t.Open();
    ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(id), 0));
    EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"renamed " + IntToStr(renamed));
  }
}

TEST_F(Query, TheSameTextKeepsAnOpenQueryOpenAndAnotherClosesIt) {
  TVDBDatabase& db = Database(true);
  db.Open();
  TVDBQuery q;
  AsViewer(q, db);
  q.SetSQLText(ViewerStatement(1));
  q.Open();
  TVDBSQLProcessor* processor = q.Processor();
  TVDBCursor* cursor = q.Cursor();
  q.SetSQLText(ViewerStatement(1));
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.Processor(), processor); // nothing ran again
  EXPECT_EQ(q.Cursor(), cursor);
  q.SetSQLText(ViewerStatement(2));
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Processor(), nullptr);
  // Editing the lines directly closes it as well.
  q.Open();
  q.EditSQL().Add(u"");
  EXPECT_FALSE(q.Active());
}

TEST_F(Query, EveryOpenRunsTheStatementAgain) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBQuery q;
  AsViewer(q, db);
  q.SetSQLText(ViewerStatement(3));
  q.Open();
  const int64_t before = q.RecordCount();
  q.Close();
  EXPECT_FALSE(q.Prepared());
  {
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
    t.Open();
    AppendRow(t, {900, 3, -1});
  }
  q.Open();
  EXPECT_EQ(q.RecordCount(), before + 1);
  q.First();
  EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 900); // Idx -1 sorts first
}

// An open query keeps its children's order in memory between steps: rows added, moved and deleted after
// that, by its own session and by another, are what its next steps see.
TEST_F(Query, StepsOfAnOpenQuerySeeRowsChangedSinceItsLastSteps) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBSession other;
  other.SetSessionName(NewGUIDString());
  TVDBDatabase otherDb;
  otherDb.SetSessionName(other.SessionName());
  otherDb.SetDatabaseName(u"kb2");
  otherDb.SetDatabaseFileName(Path);
  otherDb.Open();
  TVDBQuery q;
  AsViewer(q, db);
  q.SetSQLText(ViewerStatement(3));
  q.Open();
  ASSERT_EQ(ChildrenByMoveBy(q), SqliteChildren(3));
  ASSERT_GE(SqliteChildren(3).size(), 4u);
  int nextId = 950;
  for (TVDBDatabase* database : {&db, &otherDb}) {
    SCOPED_TRACE(Utf16ToUtf8(database->DatabaseName()));
    std::vector<int> kids = SqliteChildren(3);
    TVDBTable t;
    t.SetSessionName(database->SessionName());
    t.SetDatabaseName(database->DatabaseName());
    t.SetTableName(u"NODE");
    t.SetIndexName(u"ByID");
    t.Open();
    // A new first child, the second moved to the end, the third deleted.
    const TRow added{nextId++, 3, -7};
    AppendRow(t, added);
    Rows.push_back(added);
    ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(kids[1]), 0));
    t.Edit();
    t.FieldByName(u"Idx").SetAsInteger(1000 + nextId);
    t.Post();
    for (TRow& r : Rows)
      if (r.Id == kids[1]) r.Idx = 1000 + nextId;
    ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(kids[2]), 0));
    t.Delete();
    Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [&](const TRow& r) { return r.Id == kids[2]; }), Rows.end());
    t.Close();
    EXPECT_EQ(ChildrenByMoveBy(q), SqliteChildren(3));
    std::vector<int> forward;
    for (q.First(); !q.Eof(); q.Next()) forward.push_back(q.FieldByName(u"ID").AsInteger());
    EXPECT_EQ(forward, SqliteChildren(3));
    std::vector<int> backward;
    for (q.Last(); !q.Bof(); q.Prior()) backward.insert(backward.begin(), q.FieldByName(u"ID").AsInteger());
    EXPECT_EQ(backward, SqliteChildren(3));
  }
  q.Close();
  otherDb.Close();
}

TEST_F(Query, ReadOnlyFollowsTheResultAndTheDatabase) {
  struct TCase {
    bool DatabaseReadOnly, Live;
    const char16_t* Sql;
    bool ReadOnly;
  };
  const TCase cases[] = {
      {false, true, u"SELECT ID, Name FROM NODE WHERE ParentID=1", false},
      {true, true, u"SELECT ID, Name FROM NODE WHERE ParentID=1", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql) + (c.Live ? " live" : "") + (c.DatabaseReadOnly ? " ro" : ""));
    TVDBDatabase& db = Database(c.DatabaseReadOnly);
    db.Open();
    TVDBQuery q;
    q.SetDatabaseName(u"kb");
    q.RequestLive = c.Live;
    q.SetSQLText(c.Sql);
    q.Open();
    EXPECT_EQ(q.ReadOnly, c.ReadOnly);
    EXPECT_EQ(q.CanModify(), !c.ReadOnly);
    q.Close();
    db.Close();
  }
}

TEST_F(Query, ParametersComeFromTheTextAndCarryTheirValues) {
  TVDBDatabase& db = Database(true);
  db.Open();
  TVDBQuery q;
  q.SetDatabaseName(u"kb");
  q.RequestLive = true;
  q.SetSQLText(u"SELECT ID FROM NODE WHERE ParentID = :Parent ORDER BY Idx");
  ASSERT_EQ(q.Params().Count(), 1);
  EXPECT_EQ(q.Params().Items(0).Name, u"Parent");
  q.ParamByName(u"parent").DataType = ftInteger;
  q.ParamByName(u"parent").SetValue(TVariant::FromInteger(2));
  q.Open();
  std::vector<int> ids;
  for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName(u"ID").AsInteger());
  EXPECT_EQ(ids, SqliteChildren(2));

  // A new text keeps the value of a parameter of the same name.
  q.SetSQLText(u"SELECT ID FROM NODE WHERE ParentID = :PARENT AND ID > :Low");
  ASSERT_EQ(q.Params().Count(), 2);
  EXPECT_EQ(q.Params().Items(0).Value.AsInt(), 2);
  EXPECT_TRUE(q.Params().Items(1).IsNull());

  // A colon alone between double quotes is no parameter, even where the quotes before it leave the parser
  // outside a literal; "::" is a plain colon; quotes after the colon enclose a name.
  struct TCase {
    const char16_t* Sql;
    std::vector<UnicodeString> Names;
  } cases[] = {
      {u"SELECT ID FROM NODE WHERE Name = 'a\"' OR Name = \":\"", {}},
      {u"SELECT ID FROM NODE WHERE Name = ':x' AND ID = :y", {u"y"}},
      {u"SELECT ID FROM NODE WHERE ID = :\"my id\" OR ID::INTEGER = :z,:z", {u"my id", u"z"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    q.SetSQLText(c.Sql);
    std::vector<UnicodeString> names;
    for (int32_t i = 0; i < q.Params().Count(); ++i) names.push_back(q.Params().Items(i).Name);
    EXPECT_EQ(names, c.Names);
  }
  // ParamCheck off: the list stays as it was.
  q.ParamCheck = false;
  q.SetSQLText(u"SELECT ID FROM NODE WHERE ID = :other");
  EXPECT_EQ(q.Params().Count(), 2);
}

// Memo parameters arrive as text values, so they compare with and go into text columns; a value a column
// cannot take is refused with the file's bytes unchanged.
TEST_F(Query, MemoParametersAreTextValues) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBQuery q;
  q.SetDatabaseName(u"kb");
  q.RequestLive = true;
  q.SetSQLText(u"SELECT ID FROM NODE WHERE Name = :N");
  for (TFieldType type : {ftMemo, ftFmtMemo, ftWideMemo}) {
    SCOPED_TRACE(int(type));
    q.ParamByName(u"N").DataType = type;
    q.ParamByName(u"N").SetValue(TVariant::FromUString(u"node 7"));
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 7);
    q.Close();
  }
  TVDBQuery u;
  u.SetDatabaseName(u"kb");
  u.SetSQLText(u"UPDATE NODE SET Name = :N WHERE ID = :I");
  u.ParamByName(u"N").DataType = ftWideMemo;
  u.ParamByName(u"N").SetValue(TVariant::FromUString(u"wide memo"));
  u.ParamByName(u"I").DataType = ftInteger;
  u.ParamByName(u"I").SetValue(TVariant::FromInteger(3));
  u.ExecSQL();
  EXPECT_EQ(u.RowsAffected(), 1);
  q.ParamByName(u"N").SetValue(TVariant::FromUString(u"wide memo"));
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 3);

  const std::vector<unsigned char> before = ReadAll(Utf16ToUtf8(Path));
  TVDBQuery bad;
  bad.SetDatabaseName(u"kb");
  bad.SetSQLText(u"INSERT INTO NODE (ID, ParentID, Name) VALUES (:N, 0, 'x')");
  bad.ParamByName(u"N").DataType = ftMemo;
  bad.ParamByName(u"N").SetValue(TVariant::FromUString(u"no number"));
  EXPECT_THROW(bad.ExecSQL(), Exception);
  EXPECT_EQ(ReadAll(Utf16ToUtf8(Path)), before);
  EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 3); // the open query stays where it stood
  q.Close();
}

// BLOB and graphic parameters store their bytes, zeros and all, whatever their length; a bracketed parameter
// name with a blank in it is one parameter with parameter checking on.
TEST_F(Query, BlobParametersStoreTheirBytes) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBQuery make;
  make.SetDatabaseName(u"kb");
  make.SetSQLText(u"CREATE TABLE B (ID INTEGER, D BLOB, G GRAPHIC)");
  make.ExecSQL();
  AnsiString longer(5000, '\0');
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = char(i * 7 % 251);
  const AnsiString values[] = {AnsiString("a\0b", 3), longer};
  TVDBQuery insert;
  insert.SetDatabaseName(u"kb");
  ASSERT_TRUE(insert.ParamCheck);
  insert.SetSQLText(u"INSERT INTO B VALUES (:[row id], :D, :G)");
  ASSERT_EQ(insert.Params().Count(), 3);
  EXPECT_EQ(insert.Params().Items(0).Name, u"row id");
  for (int32_t id = 0; id < 2; ++id) {
    insert.ParamByName(u"row id").DataType = ftInteger;
    insert.ParamByName(u"row id").SetValue(TVariant::FromInteger(id));
    insert.ParamByName(u"D").DataType = ftBlob;
    insert.ParamByName(u"D").SetValue(TVariant::FromString(values[id]));
    insert.ParamByName(u"G").DataType = ftGraphic;
    insert.ParamByName(u"G").SetValue(TVariant::FromString(values[1 - id]));
    insert.ExecSQL();
  }
  TVDBTable t;
  t.SetDatabaseName(u"kb");
  t.SetTableName(u"B");
  t.Open();
  auto bytes = [](const AnsiString& a) { return std::vector<uint8_t>(a.begin(), a.end()); };
  for (int32_t id = 0; id < 2; ++id) {
    ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(id), 0));
    EXPECT_EQ(t.FieldByName(u"D").AsBytes(), bytes(values[id]));
    EXPECT_EQ(t.FieldByName(u"G").AsBytes(), bytes(values[1 - id]));
  }
}

TEST_F(Query, ADetailQueryFollowsItsMaster) {
  TVDBDatabase& db = Database(true);
  db.Open();
  TVDBTable master;
  master.SetDatabaseName(u"kb");
  master.SetTableName(u"NODE");
  master.SetIndexName(u"ByID");
  master.SetFilter(u"ParentID=0");
  master.SetFiltered(true);
  master.Open();
  TDataSource source;
  source.SetDataSet(&master);

  TVDBQuery detail;
  detail.SetDatabaseName(u"kb");
  detail.RequestLive = true;
  detail.SetSQLText(u"SELECT ID, Idx FROM NODE WHERE ParentID = :ID ORDER BY Idx");
  detail.SetDataSource(&source);
  detail.Open();
  for (master.First(); !master.Eof(); master.Next()) {
    const int parent = master.FieldByName(u"ID").AsInteger();
    SCOPED_TRACE(parent);
    std::vector<int> ids;
    for (detail.First(); !detail.Eof(); detail.Next()) ids.push_back(detail.FieldByName(u"ID").AsInteger());
    EXPECT_EQ(ids, SqliteChildren(parent));
    EXPECT_FALSE(detail.ParamByName(u"ID").Bound); // filled from the master, so the next record fills it again
  }
  std::vector<TField*> masterFields, detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], &master.FieldByName(u"ID"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], &detail.FieldByName(u"ID"));

  TDataSource own;
  own.SetDataSet(&detail);
  EXPECT_EQ(MessageOf([&] { detail.SetDataSource(&own); }), u"Circular datalinks are not allowed");
  detail.Close();
}

TEST_F(Query, StatementErrorsLeaveTheQueryClosedAndTheDatabaseAsItWas) {
  TVDBDatabase& db = Database(true);
  db.Open();
  struct TCase {
    std::vector<UnicodeString> Lines;
    int32_t Code;
  };
  const TCase cases[] = {
      {{}, 20034},                                            // no lines
      {{u""}, 30145},                                         // one empty line passes both length tests
      {{u";"}, 30145},                                        // one character: its line break makes it long enough
      {{u"x"}, 30154},                                        // ... and the processor finds no statement word
      {{u"SELECT ID FROM NODE WHERE Name = 'open"}, 30061},   // the lexer's
      {{u"SELECT ID FROM NODE WHERE"}, 30118},                // the parser's
      {{u"SELECT ID", u"FROM NOSUCHTABLE"}, 10303},           // the statement's
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    TVDBQuery q;
    q.SetDatabaseName(u"kb");
    q.RequestLive = true;
    q.ParamCheck = false;
    TStringList lines;
    for (const UnicodeString& l : c.Lines) lines.Add(l);
    q.SetSQL(lines);
    const int32_t code = NativeCode([&] { q.Open(); });
    EXPECT_EQ(code, c.Code);
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.Processor(), nullptr); // the failed statement and what it made are gone
    EXPECT_EQ(q.Database(), nullptr);
    EXPECT_FALSE(db.SilentMode);
    EXPECT_TRUE(db.Connected());
  }
  // Preparing an empty text, and preparing an open query.
  TVDBQuery q;
  q.SetDatabaseName(u"kb");
  q.RequestLive = true;
  EXPECT_EQ(NativeCode([&] { q.Prepare(); }), 30142);
  q.SetSQLText(u"SELECT ID FROM NODE");
  q.Open();
  EXPECT_EQ(NativeCode([&] { q.Prepare(); }), 30141);
  EXPECT_TRUE(q.Active());
  // A silent database stays silent.
  q.Close();
  db.SilentMode = true;
  q.Open();
  EXPECT_TRUE(db.SilentMode);
}

// An UPDATE stand-in that affects INT32_MAX rows, so that three of them pass 32 bits.
class TWideUpdate : public TVDBSQLCommand {
public:
  void Parse() override {
    while (NextToken()) {
    }
  }
  void Execute(TVDBSQLQueryInfo*, bool, bool, bool&, int32_t, int32_t) override { FRowsAffected = INT32_MAX; }

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

TEST_F(Query, RowsAffectedIsTheWholeCountAlsoAfterUnprepare) {
  TVDBSQLStatementFactory saved = SetStatementFactory(skUpdate, [](TVDBLexer& lexer, TVDBSQLQueryInfo* query) {
    return std::unique_ptr<TVDBSQLCommand>(TVDBSQLCommand::Make<TWideUpdate>(lexer, query));
  });
  struct TRestore {
    TVDBSQLStatementFactory F;
    ~TRestore() { SetStatementFactory(skUpdate, F); }
  } restore{saved};
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBQuery q;
  q.SetDatabaseName(u"kb");
  q.RequestLive = true;
  EXPECT_EQ(q.RowsAffected(), -1);
  q.SetSQLText(u"UPDATE NODE SET Idx = 1; UPDATE NODE SET Idx = 2; UPDATE NODE SET Idx = 3");
  q.ExecSQL();
  const int64_t expected = 3 * int64_t(INT32_MAX);
  EXPECT_EQ(q.RowsAffected(), expected);
  EXPECT_FALSE(q.Prepared()); // ExecSQL's use of the database ended, and with it the preparation
  EXPECT_EQ(q.PSExecuteStatement(), expected);
  q.Prepare();
  EXPECT_EQ(q.RowsAffected(), 0); // prepared again, nothing run yet
  q.UnPrepare();
  EXPECT_EQ(q.RowsAffected(), 0);
  // An open SELECT's count is not kept.
  q.SetSQLText(u"SELECT ID FROM NODE");
  q.Open();
  q.Close();
  EXPECT_EQ(q.RowsAffected(), -1);
  q.Open();
  EXPECT_EQ(MessageOf([&] { q.ExecSQL(); }), u"Cannot perform this operation on an open dataset");
}

TEST_F(Query, ClosingTheDatabaseClosesItsQueriesFirst) {
  TVDBDatabase& db = Database(true);
  db.Open();
  std::vector<std::string> order;
  TVDBTable a, b;
  for (TVDBTable* t : {&a, &b}) {
    t->SetDatabaseName(u"kb");
    t->SetTableName(u"NODE");
    t->AfterClose = [&order](TDataSet&) { order.push_back("table"); };
    t->Open();
  }
  TVDBQuery q;
  AsViewer(q, db);
  q.SetSQLText(ViewerStatement(1));
  q.AfterClose = [&order](TDataSet&) { order.push_back("query"); };
  q.Open();
  db.Close();
  EXPECT_EQ(order, (std::vector<std::string>{"query", "table", "table"}));
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
}

TEST_F(Query, ProviderSupport) {
  TVDBDatabase& db = Database(true);
  db.Open();
  TVDBQuery q;
  q.SetDatabaseName(u"kb");
  q.RequestLive = true;
  q.PSSetCommandText(u"SELECT N.ID, Idx FROM NODE N WHERE ParentID = :P ORDER BY N.Idx DESC, ID");
  EXPECT_EQ(q.PSGetTableName(), u"NODE");
  EXPECT_EQ(&q.PSGetParams(), &q.Params());
  std::unique_ptr<TIndexDef> order = q.PSGetDefaultOrder();
  ASSERT_TRUE(order);
  EXPECT_EQ(order->Fields, u"Idx;ID");
  EXPECT_EQ(order->DescFields, u"Idx");
  q.PSSetCommandText(u""); // an empty text changes nothing
  EXPECT_EQ(q.PSGetTableName(), u"NODE");
  TParams p;
  p.Add(u"P").DataType = ftInteger;
  p.Items(0).SetValue(TVariant::FromInteger(4));
  q.Open();
  q.PSSetParams(p);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.ParamByName(u"P").Value.AsInt(), 4);
  q.Open();
  EXPECT_EQ(q.RecordCount(), int64_t(SqliteChildren(4).size()));
  q.Close();
  q.PSSetCommandText(u"SELECT * FROM NODE, NODE X");
  EXPECT_EQ(q.PSGetTableName(), u"");
  EXPECT_EQ(q.PSGetDefaultOrder(), nullptr);
}

} // namespace

namespace {

TEST_F(Query, RowsAffectedAfterARealUpdateEqualsSQLitesChanges) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBQuery q;
  q.SetDatabaseName(u"kb");
  q.SetSQLText(u"UPDATE NODE SET Expanded = 1 WHERE ParentID = 2 OR ID < 4");
  q.ExecSQL();
  int64_t expected = 0;
#ifdef QZR_HAVE_SQLITE
  sqlite3* lite = nullptr;
  sqlite3_open(":memory:", &lite);
  sqlite3_exec(lite, "CREATE TABLE node (id INTEGER, parentid INTEGER, expanded INTEGER)", nullptr, nullptr, nullptr);
  for (const TRow& r : Rows) {
    const std::string sql =
        "INSERT INTO node VALUES (" + std::to_string(r.Id) + ", " + std::to_string(r.Parent) + ", 0)";
    sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(lite, "UPDATE node SET expanded = 1 WHERE parentid = 2 OR id < 4", nullptr, nullptr, nullptr);
  expected = sqlite3_changes(lite);
  sqlite3_close(lite);
#else
  for (const TRow& r : Rows) expected += (r.Parent == 2 || r.Id < 4) ? 1 : 0;
#endif
  EXPECT_GT(expected, 3);
  EXPECT_EQ(q.RowsAffected(), expected);
  EXPECT_FALSE(q.Prepared()); // kept past the unprepare
  // The rows changed: a SELECT sees them.
  q.RequestLive = true;
  q.SetSQLText(u"SELECT ID FROM NODE WHERE Expanded = 1");
  q.Open();
  EXPECT_EQ(q.RecordCount(), expected);
}

} // namespace

namespace {

// A dataset's provider statement runs through a query of the dataset's own database, with the parameters
// given, and hands that query back when asked.
TEST_F(Query, ADatasetRunsAProviderStatementThroughAQueryOfItsDatabase) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBTable t;
  t.SetDatabaseName(u"kb");
  t.SetTableName(u"NODE");
  TParams p;
  p.Add(u"P", TVariant::FromInteger(2));
  int64_t expected = 0;
  for (const TRow& r : Rows) expected += r.Parent == 2 ? 1 : 0;
  ASSERT_GT(expected, 0);
  std::unique_ptr<TVDBDataSet> result;
  EXPECT_EQ(t.PSExecuteStatement(u"UPDATE NODE SET Expanded = 1 WHERE ParentID = :P", p, &result), expected);
  ASSERT_NE(dynamic_cast<TVDBQuery*>(result.get()), nullptr);
  EXPECT_EQ(result->DatabaseName(), u"kb");
  EXPECT_FALSE(result->Active());
  EXPECT_EQ(t.PSExecuteStatement(u"DELETE FROM NODE WHERE Expanded = 1", TParams()), expected);
  TVDBQuery q;
  q.SetDatabaseName(u"kb");
  q.RequestLive = true;
  q.SetSQLText(u"SELECT ID FROM NODE");
  q.Open();
  EXPECT_EQ(q.RecordCount(), int64_t(Rows.size()) - expected);
}

} // namespace

// Many parents whose children share Idx values, asked for over and over as the tree asks: each pass gives every
// parent's children in Idx order, the same ones forwards and backwards, and the same as the first pass, also
// once the table has changed under the query.
TEST_F(Query, RepeatedChildListingsWithEqualIdxValuesStayInOrder) {
  constexpr int kParents = 40, kChildren = 50;
  std::map<int, std::multiset<int>> idxOf; // parent -> Idx values of its children
  {
    TVDBDatabase& db = Database(false);
    db.Open();
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
    t.Open();
    int id = 1000;
    for (int c = 0; c < kChildren; ++c)
      for (int p = 0; p < kParents; ++p) {
        const TRow r{id++, 100 + p, (c * 7 + p) % 9};
        AppendRow(t, r);
        idxOf[r.Parent].insert(r.Idx);
      }
    t.Close();
  }
  TVDBDatabase& db = *FDb;
  // The viewer keeps NODE open beside its query, so the table and its temporary index outlive each result.
  TVDBTable node;
  node.SetDatabaseName(u"kb");
  node.SetTableName(u"NODE");
  node.Open();
  TVDBQuery q;
  AsViewer(q, db);
  auto pass = [&](std::map<int, std::vector<int>>& out) {
    for (int p = 0; p < kParents; ++p) {
      const int parent = 100 + p;
      SCOPED_TRACE(parent);
      q.SetSQLText(ViewerStatement(parent));
      q.Open();
      std::vector<int> ids, idx;
      q.First();
      for (int64_t i = 0, n = q.RecordCount(); i < n; ++i) {
        if (i) {
          ASSERT_EQ(q.MoveBy(1), 1);
        }
        ids.push_back(q.FieldByName(u"ID").AsInteger());
        idx.push_back(q.FieldByName(u"Idx").AsInteger());
      }
      EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end()));
      EXPECT_EQ(std::multiset<int>(idx.begin(), idx.end()), idxOf[parent]);
      std::vector<int> back;
      q.Last();
      for (size_t i = 0; i < ids.size(); ++i) {
        if (i) {
          ASSERT_EQ(q.MoveBy(-1), -1);
        }
        back.push_back(q.FieldByName(u"ID").AsInteger());
      }
      EXPECT_EQ(std::vector<int>(back.rbegin(), back.rend()), ids);
      // A step after a jump starts from the row jumped to, not from where the last step ended.
      for (size_t i = 0; i + 1 < ids.size(); i += 3) {
        q.SetRecNo(int64_t(ids.size() - i));
        ASSERT_EQ(q.MoveBy(-1), -1);
        EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), ids[ids.size() - i - 2]) << i;
      }
      out[parent] = ids;
      q.Close();
    }
  };
  std::map<int, std::vector<int>> first, again;
  pass(first);
  for (int round = 0; round < 3; ++round) {
    again.clear();
    pass(again);
    ASSERT_EQ(again, first) << round;
  }
  // A new child changes the table: the next listings see it in its place.
  {
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
    t.Open();
    AppendRow(t, {5000, 100, 4});
    idxOf[100].insert(4);
    t.Close();
  }
  again.clear();
  pass(again);
  ASSERT_EQ(again[100].size(), first[100].size() + 1);
  EXPECT_NE(std::find(again[100].begin(), again[100].end(), 5000), again[100].end());
  for (int p = 1; p < kParents; ++p) EXPECT_EQ(again[100 + p], first[100 + p]);
}

// The live "WHERE ParentID=n ORDER BY Idx" orders only the rows its condition admits; on random tables it
// shows the same rows, order, record numbers and counts as the order over the whole table, through edits
// by the query and by another dataset (a row moved in under an unchanged Idx, one moved out), Refresh,
// a delete and a new run. Each path works on its own copy of the rows.
namespace {

struct TOrderRun {
  std::vector<std::string> Snapshots;
  bool SawPartial = false, PartialLeftBehind = false;
};

bool HasPartialOrder(TVDBTable& t) {
  auto* c = dynamic_cast<TVDBLocalCursor*>(t.Cursor());
  const TVDBIndexDefs& defs = c->TableData->IndexManager->IndexDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetIndexDef(i).Partial) return true;
  return false;
}

std::string Snapshot(TVDBQuery& q) {
  std::string s = "count " + std::to_string(q.RecordCount()) + ":";
  for (q.First(); !q.Eof(); q.Next())
    s += " " + std::to_string(q.FieldByName(u"ID").AsInteger()) + "#" + std::to_string(q.RecNo());
  s += " | moveby";
  for (int64_t i = 0; i < q.RecordCount(); i += 3) {
    q.First();
    q.MoveBy(i);
    s += " " + std::to_string(q.FieldByName(u"ID").AsInteger());
  }
  return s;
}

TOrderRun RunOrderScenario(const UnicodeString& path, uint32_t seed, bool wholeTable) {
  std::mt19937 random(seed);
  TOrderRun run;
  {
    TVDBDatabase creator;
    creator.SetDatabaseName(u"creator");
    creator.SetDatabaseFileName(path);
    creator.CreateDatabase();
  }
  TVDBDatabase db;
  db.SetDatabaseName(u"ord" + IntToStr(int(seed)) + (wholeTable ? u"w" : u"p"));
  db.SetDatabaseFileName(path);
  db.SetKeepConnection(true);
  db.Open();
  MakeNodeTable(*db.EngineSession(), u"NODE", {u"Idx", u"TYP", u"Expanded", u"Icon", u"DateTime"});
  TVDBTable t;
  t.SetDatabaseName(db.DatabaseName());
  t.SetTableName(u"NODE");
  t.Open();
  const int rows = 150 + int(random() % 200), parents = 3 + int(random() % 6);
  for (int id = 1; id <= rows; ++id) {
    t.Append();
    t.FieldByName(u"ID").SetAsInteger(id);
    t.FieldByName(u"ParentID").SetAsInteger(int(random() % uint32_t(parents)));
    t.FieldByName(u"Idx").SetAsInteger(int(random() % 12)); // ties: the order within one Idx counts too
    t.FieldByName(u"Name").SetAsString(u"node " + IntToStr(id));
    t.Post();
  }
  dynamic_cast<TVDBLocalCursor*>(t.Cursor())->TableData->WholeTableOrders = wholeTable;
  const int parent = int(random() % uint32_t(parents));
  TVDBQuery q;
  q.RequestLive = true;
  q.ParamCheck = false;
  q.SetDatabaseName(db.DatabaseName());
  q.SetSQLText(ViewerStatement(parent));
  auto step = [&](const char* what, auto&& f) {
    try {
      f();
      run.Snapshots.push_back(std::string(what) + " " + Snapshot(q));
    } catch (const Exception& e) {
      run.Snapshots.push_back(std::string(what) + " failed: " + Utf16ToUtf8(e.Message()));
    }
  };
  step("open", [&] { q.Open(); });
  run.SawPartial = HasPartialOrder(t);
  step("edit", [&] {
    q.First();
    q.MoveBy(2);
    q.Edit();
    q.FieldByName(u"Idx").SetAsInteger(int(random() % 12));
    q.Post();
  });
  step("append", [&] {
    q.Append();
    q.FieldByName(u"ID").SetAsInteger(rows + 1);
    q.FieldByName(u"ParentID").SetAsInteger(parent);
    q.FieldByName(u"Idx").SetAsInteger(5);
    q.Post();
  });
  step("move in", [&] {
    t.SetFiltered(false);
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName(u"ParentID").AsInteger() != parent && t.FieldByName(u"Idx").AsInteger() == 5) break;
    if (t.Eof()) return;
    t.Edit();
    t.FieldByName(u"ParentID").SetAsInteger(parent);
    t.Post();
    q.Refresh();
  });
  step("move out", [&] {
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName(u"ParentID").AsInteger() == parent) break;
    if (t.Eof()) return;
    t.Edit();
    t.FieldByName(u"ParentID").SetAsInteger(parent + 1);
    t.Post();
    q.Refresh();
  });
  step("delete", [&] {
    q.Last();
    q.Delete();
  });
  step("again", [&] {
    q.Close();
    q.Open();
  });
  q.Close();
  run.PartialLeftBehind = HasPartialOrder(t);
  return run;
}

} // namespace

TEST_F(Query, TheLiveOrderOverTheConditionsRowsMatchesTheOrderOverTheWholeTable) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const TOrderRun partial = RunOrderScenario(Utf8ToUtf16(Dir.File("p" + std::to_string(seed) + ".qzr")), seed, false);
    const TOrderRun whole = RunOrderScenario(Utf8ToUtf16(Dir.File("w" + std::to_string(seed) + ".qzr")), seed, true);
    EXPECT_TRUE(partial.SawPartial);
    EXPECT_FALSE(whole.SawPartial);
    EXPECT_FALSE(partial.PartialLeftBehind); // dropped with the query's cursor
    EXPECT_EQ(partial.Snapshots, whole.Snapshots);
    for (const std::string& s : whole.Snapshots) EXPECT_EQ(s.find("failed"), std::string::npos) << s;
  }
}

// The live ordered statement over a parent with no, one and many children (enough for several leaves of its
// temporary index), ordered by Idx with NULLs and runs of equal values, descending, mixed, and by a text
// whose values share more than the 20 indexed characters, gives the order of a plain sort of the rows (ties
// in the table's physical order, as a plain scan reads it), also after edits through the result and through
// another component.
TEST_F(Query, TheLiveOrderEqualsAPlainSortOfTheConditionsRows) {
  struct TNode {
    int Id, Parent;
    bool NullIdx;
    int Idx;
    std::string Name;
  };
  const std::vector<std::string> words = {"apple", "Banana", "cherry", "Date", "elder", "Fig"};
  std::mt19937 random(23);
  auto nameOf = [&] {
    // A long common prefix: the index keeps 20 characters, the records tell the rest.
    return std::string("Common prefix of every name ") + words[random() % words.size()] + (random() % 2 ? " x" : "");
  };
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBTable node;
  node.SetDatabaseName(u"kb");
  node.SetTableName(u"NODE");
  node.Open();
  auto setValues = [&](TDataSet& d, const TNode& n) {
    d.FieldByName(u"ParentID").SetAsInteger(n.Parent);
    if (n.NullIdx)
      d.FieldByName(u"Idx").Clear();
    else
      d.FieldByName(u"Idx").SetAsInteger(n.Idx);
    d.FieldByName(u"Name").SetAsString(Utf8ToUtf16(n.Name));
  };
  int nextId = 1000;
  auto append = [&](TDataSet& d, int parent) {
    const TNode n{nextId++, parent, random() % 8 == 0, int(random() % 9) - 2, nameOf()};
    d.Append();
    d.FieldByName(u"ID").SetAsInteger(n.Id);
    setValues(d, n);
    d.Post();
  };
  append(node, 301);
  for (int i = 0; i < 400; ++i) append(node, 302);
  // The rows of a parent in physical order, read by a plain scan.
  auto rowsOf = [&](int parent) {
    std::vector<TNode> rows;
    for (node.First(); !node.Eof(); node.Next()) {
      if (node.FieldByName(u"ParentID").AsInteger() != parent) continue;
      TField& idx = node.FieldByName(u"Idx");
      rows.push_back({node.FieldByName(u"ID").AsInteger(), parent, idx.IsNull(), idx.IsNull() ? 0 : idx.AsInteger(),
                      Utf16ToUtf8(node.FieldByName(u"Name").AsString())});
    }
    return rows;
  };
  auto lower = [](std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  struct TOrder {
    const char16_t* Text;
    std::vector<std::pair<char, bool>> Columns; // 'I' Idx or 'N' Name, descending
  };
  const std::vector<TOrder> orders = {{u"Idx", {{'I', false}}},
                                      {u"Idx DESC", {{'I', true}}},
                                      {u"Idx, Name DESC", {{'I', false}, {'N', true}}},
                                      {u"Name", {{'N', false}}},
                                      {u"Name DESC, Idx", {{'N', true}, {'I', false}}}};
  auto expected = [&](int parent, const TOrder& order) {
    std::vector<TNode> rows = rowsOf(parent);
    std::stable_sort(rows.begin(), rows.end(), [&](const TNode& a, const TNode& b) {
      for (auto [column, descending] : order.Columns) {
        int c;
        if (column == 'I')
          c = a.NullIdx != b.NullIdx ? (a.NullIdx ? -1 : 1) : (a.NullIdx || a.Idx == b.Idx ? 0 : (a.Idx < b.Idx ? -1 : 1));
        else
          c = lower(a.Name).compare(lower(b.Name));
        if (descending) c = -c;
        if (c != 0) return c < 0;
      }
      return false;
    });
    std::vector<int> ids;
    for (const TNode& r : rows) ids.push_back(r.Id);
    return ids;
  };
  auto listed = [](TVDBQuery& q) {
    std::vector<int> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName(u"ID").AsInteger());
    return ids;
  };
  for (const TOrder& order : orders)
    for (int parent : {300, 301, 302}) {
      SCOPED_TRACE(Utf16ToUtf8(order.Text) + " parent " + std::to_string(parent));
      TVDBQuery q;
      AsViewer(q, db);
      q.SetSQLText(u"SELECT ID, ParentID, Idx, Name FROM NODE WHERE ParentID=" + IntToStr(parent) + u" ORDER BY " +
                   order.Text);
      q.Open();
      EXPECT_EQ(listed(q), expected(parent, order));
      EXPECT_EQ(q.RecordCount(), int64_t(expected(parent, order).size()));
      // Through the result: a changed row, a new one and a deleted one.
      append(q, parent);
      if (q.RecordCount() > 1) {
        q.First();
        q.MoveBy(q.RecordCount() / 2);
        q.Edit();
        setValues(q, {0, parent, false, int(random() % 9) - 2, nameOf()});
        q.Post();
        q.Last();
        q.Delete();
      }
      EXPECT_EQ(listed(q), expected(parent, order));
      // Through another component: a row of another parent moved in, seen after a refresh.
      for (node.First(); !node.Eof() && node.FieldByName(u"ParentID").AsInteger() == parent;) node.Next();
      node.Edit();
      node.FieldByName(u"ParentID").SetAsInteger(parent);
      node.Post();
      q.Refresh();
      EXPECT_EQ(listed(q), expected(parent, order));
      q.Close();
    }
}

// A live ordered statement that is refused (an order column the table lacks) leaves no temporary index
// behind, partial or whole, and the table reads as before.
TEST_F(Query, ARefusedOrderedStatementLeavesNoTemporaryIndex) {
  TVDBDatabase& db = Database(true);
  db.Open();
  TVDBTable t;
  t.SetDatabaseName(u"kb");
  t.SetTableName(u"NODE");
  t.Open();
  const TVDBIndexDefs& defs = dynamic_cast<TVDBLocalCursor*>(t.Cursor())->TableData->IndexManager->IndexDefs;
  const int32_t before = defs.GetCount();
  TVDBQuery q;
  AsViewer(q, db);
  q.SetSQLText(u"SELECT ID FROM NODE WHERE ParentID=2 ORDER BY NoSuchColumn");
  EXPECT_THROW(q.Open(), Exception);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(defs.GetCount(), before);
  q.SetSQLText(ViewerStatement(2));
  q.Open();
  EXPECT_EQ(ChildrenByMoveBy(q), SqliteChildren(2));
  q.Close();
  EXPECT_EQ(defs.GetCount(), before);
}

// ---- Definitions read again on every open ----------------------------------------------------------------------

namespace {

// The index names the statement's own table component shows when asked for them (IndexDefs().Update()).
std::set<UnicodeString> StatementIndexNames(TVDBQuery& q) {
  auto* table = dynamic_cast<TVDBTable*>(q.Processor()->Statement()->GetResultDataSet());
  EXPECT_NE(table, nullptr);
  std::set<UnicodeString> names;
  if (!table) return names;
  table->IndexDefs().Update();
  for (int32_t i = 0; i < table->IndexDefs().Count(); ++i) names.insert(table->IndexDefs().Items(i).Name);
  return names;
}

// A table component naming NODE of the fixture's database.
void NameNode(TVDBTable& t) {
  t.SetDatabaseName(u"kb");
  t.SetTableName(u"NODE");
}

std::vector<UnicodeString> FieldNames(TDataSet& d) {
  std::vector<UnicodeString> names;
  for (int32_t i = 0; i < d.FieldCount(); ++i) names.push_back(d.Fields(i).FieldName);
  return names;
}

} // namespace

// An index added to NODE and dropped again between two opens of the viewer's statement: each open lists the
// same children, and the statement's table shows the index list as it stands, with the order's temporary
// index it switched to, when asked.
TEST_F(Query, TheSameStatementSeesIndexesAddedAndDroppedBetweenItsOpens) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBQuery q;
  AsViewer(q, db);
  const std::vector<int> expected = SqliteChildren(2);
  auto node = [](auto change) {
    TVDBTable t;
    NameNode(t);
    change(t);
  };
  auto run = [&] {
    q.SetSQLText(ViewerStatement(2));
    q.Open();
    EXPECT_EQ(ChildrenByMoveBy(q), expected);
    EXPECT_EQ(q.FieldCount(), 8);
    auto* table = dynamic_cast<TVDBTable*>(q.Processor()->Statement()->GetResultDataSet());
    std::set<UnicodeString> names = StatementIndexNames(q);
    EXPECT_FALSE(table->IndexName().empty());
    EXPECT_EQ(names.count(table->IndexName()), 1u) << "the temporary index of the order";
    names.erase(table->IndexName());
    q.Close();
    return names;
  };
  const std::set<UnicodeString> before = run();
  EXPECT_EQ(before.count(u"ByParentIdx"), 0u);
  node([](TVDBTable& t) { t.AddIndex(u"ByParentIdx", u"ParentID;Idx", 0); });
  std::set<UnicodeString> with = before;
  with.insert(u"ByParentIdx");
  EXPECT_EQ(run(), with);
  EXPECT_EQ(run(), with);
  node([](TVDBTable& t) { t.DeleteIndex(u"ByParentIdx"); });
  EXPECT_EQ(run(), before);
}

// A table dropped and made again under its name with other columns, in another order and of other types,
// between two opens of the same statements: each open shows the columns the table has then and reads their
// values; a column that went is reported.
TEST_F(Query, TheSameStatementSeesATableMadeAgainWithOtherColumns) {
  TVDBDatabase& db = Database(false);
  db.Open();
  auto make = [](const std::vector<std::pair<UnicodeString, TFieldType>>& columns, const UnicodeString& text) {
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"T");
    if (t.Exists()) t.DeleteTable();
    for (const auto& [name, type] : columns) t.FieldDefs().Add(name, type, type == ftString ? 20 : 0, false);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      t.FieldByName(u"A").SetAsInteger(i * 10);
      t.FieldByName(u"B").SetAsString(text + IntToStr(i));
      t.Post();
    }
  };
  TVDBQuery all, some;
  for (TVDBQuery* q : {&all, &some}) AsViewer(*q, db);
  auto read = [](TVDBQuery& q, const UnicodeString& sql) {
    q.SetSQLText(sql);
    q.Open();
    std::vector<UnicodeString> rows;
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(IntToStr(q.FieldByName(u"A").AsInteger()) + u"/" + q.FieldByName(u"B").AsString());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  make({{u"A", ftInteger}, {u"B", ftString}, {u"Gone", ftInteger}}, u"old ");
  EXPECT_EQ(read(all, u"SELECT * FROM T"), (std::vector<UnicodeString>{u"10/old 1", u"20/old 2", u"30/old 3"}));
  EXPECT_EQ(FieldNames(all), (std::vector<UnicodeString>{u"A", u"B", u"Gone"}));
  EXPECT_EQ(read(some, u"SELECT B, A FROM T ORDER BY A"), (std::vector<UnicodeString>{u"10/old 1", u"20/old 2", u"30/old 3"}));
  all.Close();
  some.Close();
  make({{u"New", ftFloat}, {u"B", ftString}, {u"A", ftLargeint}}, u"new ");
  EXPECT_EQ(read(all, u"SELECT * FROM T"), (std::vector<UnicodeString>{u"10/new 1", u"20/new 2", u"30/new 3"}));
  EXPECT_EQ(FieldNames(all), (std::vector<UnicodeString>{u"New", u"B", u"A"}));
  EXPECT_EQ(all.FieldByName(u"A").DataType, ftLargeint);
  EXPECT_EQ(read(some, u"SELECT B, A FROM T ORDER BY A"), (std::vector<UnicodeString>{u"10/new 1", u"20/new 2", u"30/new 3"}));
  EXPECT_EQ(FieldNames(some), (std::vector<UnicodeString>{u"B", u"A"}));
  all.Close();
  some.Close();
  some.SetSQLText(u"SELECT Gone FROM T");
  EXPECT_THROW(some.Open(), Exception);
  EXPECT_FALSE(some.Active());
}

// Two queries and a table component open on NODE at once in one session, showing different columns under
// different names: each reads its own columns, also after the others closed, and a live edit through one
// is seen by the others when they read again.
TEST_F(Query, ComponentsOpenOnOneTableInOneSessionKeepTheirOwnColumns) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBTable node;
  NameNode(node);
  node.Open();
  TVDBQuery viewer, names;
  AsViewer(viewer, db);
  AsViewer(names, db);
  viewer.SetSQLText(ViewerStatement(2));
  viewer.Open();
  names.SetSQLText(u"SELECT NAME AS Label, ID AS NodeNo FROM NODE WHERE ParentID=2 ORDER BY ID");
  names.Open();
  EXPECT_EQ(FieldNames(viewer), (std::vector<UnicodeString>{u"ID", u"ParentID", u"Idx", u"TYP", u"Expanded",
                                                            u"NAME", u"Icon", u"DateTime"}));
  EXPECT_EQ(FieldNames(names), (std::vector<UnicodeString>{u"Label", u"NodeNo"}));
  EXPECT_EQ(node.FieldCount(), 8);
  std::vector<int> expected = SqliteChildren(2);
  EXPECT_EQ(ChildrenByMoveBy(viewer), expected);
  std::sort(expected.begin(), expected.end());
  auto labels = [&] {
    std::vector<UnicodeString> l;
    for (names.First(); !names.Eof(); names.Next())
      l.push_back(IntToStr(names.FieldByName(u"NodeNo").AsInteger()) + u"=" + names.FieldByName(u"Label").AsString());
    return l;
  };
  std::vector<UnicodeString> want;
  for (int id : expected) want.push_back(IntToStr(id) + u"=node " + IntToStr(id));
  EXPECT_EQ(labels(), want);
  names.First();
  names.Edit();
  names.FieldByName(u"Label").SetAsString(u"renamed");
  names.Post();
  want[0] = IntToStr(expected[0]) + u"=renamed";
  EXPECT_EQ(labels(), want);
  viewer.Close();
  viewer.Open();
  EXPECT_TRUE(viewer.Locate(u"ID", TVariant::FromInteger(expected[0]), 0));
  EXPECT_EQ(viewer.FieldByName(u"NAME").AsString(), u"renamed");
  EXPECT_TRUE(node.Locate(u"ID", TVariant::FromInteger(expected[0]), 0));
  EXPECT_EQ(node.FieldByName(u"Name").AsString(), u"renamed");
  names.Close();
  EXPECT_EQ(ChildrenByMoveBy(viewer), SqliteChildren(2));
}

// Persistent fields of a query keep reading the columns they name when the statement opens again, also
// after an index was added in between.
TEST_F(Query, PersistentFieldsOfAQueryReadTheirColumnsOnEveryOpen) {
  TVDBDatabase& db = Database(false);
  db.Open();
  TVDBQuery q;
  AsViewer(q, db);
  TField& name = q.AddField(u"NAME", ftString, 255, fkData);
  TField& id = q.AddField(u"ID", ftInteger, 0, fkData);
  q.SetSQLText(u"SELECT ID, NAME FROM NODE WHERE ParentID=3 ORDER BY Idx");
  auto read = [&] {
    std::vector<UnicodeString> rows;
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(IntToStr(id.AsInteger()) + u"=" + name.AsString());
    EXPECT_EQ(&q.FieldByName(u"ID"), &id);
    q.Close();
    return rows;
  };
  std::vector<UnicodeString> want;
  for (int i : SqliteChildren(3)) want.push_back(IntToStr(i) + u"=node " + IntToStr(i));
  EXPECT_EQ(read(), want);
  EXPECT_EQ(read(), want);
  {
    TVDBTable t;
    NameNode(t);
    t.AddIndex(u"ByName", u"Name", 0);
  }
  EXPECT_EQ(read(), want);
}
