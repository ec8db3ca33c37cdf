// Filters, Locate and LocateByCondition of local cursors on MEMORY tables, parsed by the SQL expressions
// that the program installs at start-up: the rows a filter shows, in physical and index order, with and
// without indexes that serve it, against SQLite's C library on the same rows (the engine's text comparator
// as its collation); the scan conditions a cursor's filter derives; default values computed at insert.
// Where this engine's rules knowingly differ from SQLite's, SQLite gets the text that states our rule:
//  - a comparison is never null, so NOT of a comparison with a null holds;
//  - a column against a text constant orders nulls first: NAME < 'b' and NAME <> 'b' keep null rows;
//  - LIKE is case-sensitive and matches a null text as the empty text.
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBMemEngine.h"
#include "platform/DateUtils.h"
#include "platform/Strings.h"
#include "platform/TextCase.h"
#include "tests/engine/access/sql/ExprTestSupport.h"
#include "tests/engine/storage/cursor/LocalCursorSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#endif

using namespace qzr;

namespace {

// These double as the field numbers passed to SetFieldValue and GetFieldValue, so their order has
// to match the order in which CreateTable adds the fields.
enum { ID, PARENTID, IDX, NAME };

// An empty optional stands for a null column. The same rows fill the engine's table and the SQLite
// copy, and the tests also search them directly for expected answers.
struct TRow {
  int32_t Id;
  std::optional<int32_t> ParentId, Idx;
  std::optional<std::string> Name;
};

// Pools walked by an LCG, nulls included; texts differ in case so that case rules show.
std::vector<TRow> GenerateRows(int count) {
  // The leading nullopt is the null name, drawn like the other ten entries.
  const std::optional<std::string> names[] = {std::nullopt, "abc", "Abc", "ABC", "abd", "b", "ba", "Bb", "note 1",
                                              "Note 12", "zz"};
  // The fixed seed gives the same rows on each run. The first draw is 2012, and 2012 % 11 = 10, so
  // row 1 gets a null PARENTID.
  uint32_t s = 2024;
  // The unsigned product wraps at 32 bits by definition. The upper 16 bits are used because the
  // low bits of such a generator repeat after short periods.
  auto next = [&](uint32_t n) {
    s = s * 1103515245u + 12345u;
    return (s >> 16) % n;
  };
  std::vector<TRow> rows;
  for (int i = 1; i <= count; ++i) {
    TRow r{i, {}, {}, {}};
    // A draw of 10 leaves the column null, so PARENTID runs from 0 to 9; IDX likewise runs from 0
    // to 7, with 8 for null. Adding or moving a call to next shifts the values of the rows that
    // follow.
    if (const uint32_t p = next(11); p < 10) r.ParentId = int32_t(p);
    if (const uint32_t x = next(9); x < 8) r.Idx = int32_t(x);
    r.Name = names[next(11)];
    rows.push_back(r);
  }
  return rows;
}

// Holds one database, one session and one cursor for a test. Session is built from Db and so must
// be declared after it; Cursor comes later still and is destroyed before both.
class CursorFilter : public ::testing::Test {
protected:
  void SetUp() override {
    // The cursor's filters need a parser installed before SetFilter is called. TearDown takes the
    // factory out again, so the setting does not leak into other tests.
    SQLExpressionsInstall();
    Db.ConnectSession(Session);
  }
  void TearDown() override {
    // The table is closed while its session is still connected. Tests that loop over both table
    // layouts have already closed it by this point, so this call also meets a closed cursor.
    Cursor.CloseTable();
    Db.DisconnectSession(Session);
    SetExpressionFactory(nullptr);
  }

  // T: ID, PARENTID, IDX, NAME STRING(20); optionally ByParent (PARENTID, IDX) and ByName (NAME, no case).
  void CreateTable(bool indexed, const std::vector<TRow>& rows) {
    TVDBFieldDefs f;
    const std::pair<const char16_t*, std::pair<uint8_t, int32_t>> fields[] = {
        {u"ID", {aftInteger, 0}}, {u"PARENTID", {aftInteger, 0}}, {u"IDX", {aftInteger, 0}}, {u"NAME", {aftString, 20}}};
    for (const auto& [name, type] : fields) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(name);
      d.SetDataType(type.first, type.second);
    }
    TVDBIndexDefs x;
    // ByParent serves conditions that start with PARENTID. ByName ignores case, so it can serve a
    // text condition just when that condition ignores case too.
    if (indexed) {
      auto add = [&](const char16_t* name, TVDBStringList names, TVDBStringList cases) {
        TVDBIndexDef& d = x.AddIndexDef();
        d.SetName(name);
        // The three lists run in parallel, one entry per key column; the direction list is made as
        // long as the names, with each column ascending.
        d.SetColumnsFromLists(names, TVDBStringList(names.size(), u"ASC"), cases);
      };
      add(u"ByParent", {u"PARENTID", u"IDX"}, {u"CASE", u"CASE"});
      add(u"ByName", {u"NAME"}, {u"NO_CASE"});
    }
    qzrtest::CreateTableThroughCursor(Session, u"T", true, f, x);
    qzrtest::OpenCursorOn(Cursor, Session, u"T", true, Buffer);
    // Rows go in by ascending ID, so physical order equals ID order. The expected results in the
    // tests depend on this.
    for (const TRow& r : rows) Insert(r);
  }
  // Runs one insert from BeginInsert to PostRecord. It returns void because ASSERT_EQ needs that;
  // a failed assertion leaves this function but not the calling test.
  void Insert(const TRow& r) {
    Cursor.BeginInsert();
    Cursor.InitRecord(Cursor.RecordBuffer, true);
    // The ID is wrapped in an optional so that the three pairs have one type, which the braced
    // list needs.
    for (auto [field, value] : {std::pair{ID, std::optional(r.Id)}, std::pair{PARENTID, r.ParentId},
                                std::pair{IDX, r.Idx}}) {
      // A null is not written: the field keeps the state InitRecord gave it, and the null tests
      // below rely on that.
      if (!value) continue;
      TVDBVariant v;
      v.SetAsInteger(*value);
      Cursor.SetFieldValue(v, field, nullptr, false);
    }
    if (r.Name) {
      TVDBVariant v;
      v.SetAsString(*r.Name);
      Cursor.SetFieldValue(v, NAME, nullptr, false);
    }
    Cursor.PostRecord(true);
    ASSERT_EQ(Cursor.ResultCode, 0);
  }
  int32_t CurrentID() {
    TVDBVariant v;
    Cursor.GetFieldValue(v, ID, false);
    return v.GetAsInteger();
  }
  // The IDs the cursor shows from the start, in its order.
  std::vector<int32_t> Walk() {
    // First leaves the cursor ahead of the first row, so GetRecord(grmNext) delivers that row too.
    // The loop ends at the first result other than grOK, so a failed read shows up as a list that
    // is too short.
    std::vector<int32_t> ids;
    Cursor.First();
    while (Cursor.GetRecord(grmNext) == grOK) ids.push_back(CurrentID());
    return ids;
  }
  // A null name selects physical order. The record bitmap is reset after the switch so that the
  // next walk does not reuse one made under the previous order.
  void UseIndex(const char16_t* name) {
    Cursor.SetIndexName(name ? UnicodeString(name) : UnicodeString());
    Cursor.ResetRecordBitmap();
  }
  // "index:kind:key columns" of each scan condition the cursor's filter derives for the table's indexes.
  std::string ScanConditions() {
    // Needs a filter to be set, since Cursor.Filter is dereferenced. Conditions are collected
    // first, then matched to their index by ObjectID and extended before the key count is printed.
    TVDBScanSearchConditionArray conditions;
    TVDBIndexDefs& indexes = Cursor.GetIndexDefs();
    Cursor.Filter->CollectScanConditions(indexes, conditions, Cursor.GetSessionID());
    std::string out;
    for (int32_t i = 0; i < conditions.Count(); ++i) {
      TVDBScanSearchCondition& c = conditions[i];
      std::string name;
      for (int32_t k = 0; k < indexes.GetCount(); ++k) {
        const TVDBIndexDef& index = indexes.GetIndexDef(k);
        if (index.ObjectID != c.IndexID) continue;
        // The call in the loop condition does the work: it is repeated until no further key column
        // can be added. For ParentID=5 AND Idx=3 the count ends at 2, while Idx>3 leaves it at 1.
        while (Cursor.Filter->ExtendScanCondition(c, index)) {
        }
        name = qzrtest::Narrow(index.GetName());
      }
      out += (out.empty() ? "" : " ") + name + ":" + std::to_string(c.ScanKind) + ":" + std::to_string(c.KeyFieldCount);
    }
    return out;
  }

  TVDBMemoryDatabaseData Db;
  qzrtest::TCursorSession Session{Db};
  TVDBLocalCursor Cursor;
  std::vector<uint8_t> Buffer;
};

TEST_F(CursorFilter, TheInstalledParserServesTheCursor) {
  CreateTable(true, GenerateRows(30));
  // The filter spells the column ParentID although the table has PARENTID, so this also shows that
  // column names match in either case.
  Cursor.SetFilter(u"ParentID = 5 OR NAME LIKE 'a%'", false, false);
  EXPECT_NE(dynamic_cast<TVDBSQLExpression*>(Cursor.Filter.get()), nullptr);
  // A bad filter is the parser's error, and the cursor keeps working without a filter.
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { Cursor.SetFilter(u"ParentID = ", false, false); }), 30064);
  // The refused texts are, in turn, an unfinished comparison, an unknown column, a blank filter
  // and a subquery, each with its own native code.
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { Cursor.SetFilter(u"Missing = 1", false, false); }), 30115);
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { Cursor.SetFilter(u"   ", false, false); }), 30119);
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { Cursor.SetFilter(u"ID IN (SELECT ID FROM T)", false, false); }), 30035);
  Cursor.CancelFilter();
  EXPECT_EQ(Walk().size(), 30u);
}

TEST_F(CursorFilter, AConditionParsedApartBindsToTheCursorBesideItsFilter) {
  const auto rows = GenerateRows(80);
  CreateTable(false, rows);
  TVDBSQLExpression second;
  // Parsed without a cursor; the column is bound when SetFilterExpression hands the expression
  // over. A row must then satisfy this condition and the filter set next.
  second.ParseFilter(nullptr, u"IDX = 2", false, false);
  Cursor.SetFilterExpression(&second, false, false);
  Cursor.SetFilter(u"PARENTID < 5", false, false);
  std::vector<int32_t> wanted;
  // The null check must precede the comparison, because an empty optional counts as less than 5
  // and would let null parents in.
  for (const TRow& r : rows)
    if (r.Idx == 2 && r.ParentId && *r.ParentId < 5) wanted.push_back(r.Id);
  EXPECT_EQ(Walk(), wanted);
  // The expression is a local object, destroyed before TearDown runs, so it has to be detached
  // from the cursor here.
  Cursor.SetFilterExpression(nullptr, false, false);
  Cursor.CancelFilter();
  EXPECT_EQ(Walk().size(), rows.size());
}

TEST_F(CursorFilter, ScanConditionsOfTheCursorsFilter) {
  CreateTable(true, GenerateRows(30));
  // An equality on the leading key column yields a condition, while Idx=3 alone skips PARENTID and
  // yields none. UPPER(NAME)='ABC' fits the no-case index, but 'Abc' can equal no upper-cased
  // text. Plain NAME='abc' needs the case-insensitive flag to use that index.
  const struct {
    const char16_t* filter;
    bool caseInsensitive;
    const char* conditions;
  } cases[] = {
      {u"ParentID=5", false, "ByParent:1:1"},
      {u"ParentID=5 AND Idx=3", false, "ByParent:1:2"},
      {u"ParentID=5 AND Idx>3", false, "ByParent:1:1"},
      {u"Idx=3", false, ""},
      {u"UPPER(NAME)='ABC'", false, "ByName:1:1"},
      {u"UPPER(NAME)='Abc'", false, ""},
      {u"NAME='abc'", false, ""},
      {u"NAME='abc'", true, "ByName:1:1"},
  };
  for (const auto& c : cases) {
    Cursor.SetFilter(c.filter, c.caseInsensitive, false);
    EXPECT_EQ(ScanConditions(), c.conditions) << qzrtest::Narrow(c.filter);
  }
}

TEST_F(CursorFilter, LocateAndLocateByCondition) {
  const auto rows = GenerateRows(200);
  // The first record in physical (insertion) order that satisfies a test, or 0.
  auto first = [&](auto test) {
    for (const TRow& r : rows)
      if (test(r)) return r.Id;
    return 0;
  };
  // Both rounds expect the same record: having an index that could serve the search must not
  // change which match comes first.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CreateTable(indexed, rows);
    // The search has already run when its result is passed in, so the cursor stands on the found
    // row; CurrentID is not read after a miss.
    auto located = [&](bool found) { return found ? CurrentID() : 0; };
    EXPECT_EQ(located(Cursor.Locate(u"NAME", TVariant::FromUString(u"Abc"), false, false)),
              first([](const TRow& r) { return r.Name == "Abc"; }));
    // The two flags ask for a case-insensitive match on the beginning of the text, so NOTE finds
    // "note 1" or "Note 12". On the expected side, rfind from position 0 is a plain prefix test.
    EXPECT_EQ(located(Cursor.Locate(u"NAME", TVariant::FromUString(u"NOTE"), true, true)),
              first([](const TRow& r) { return r.Name && UpperCase(*r.Name).rfind("NOTE", 0) == 0; }));
    EXPECT_EQ(located(Cursor.Locate(u"PARENTID", TVariant::FromInteger(7), false, false)),
              first([](const TRow& r) { return r.ParentId == 7; }));
    // Generated parents stop at 9, so 70 has no match. The next call names two columns but gives
    // one value, which is an error rather than a miss.
    EXPECT_FALSE(Cursor.Locate(u"PARENTID", TVariant::FromInteger(70), false, false));
    EXPECT_EQ(qzrtest::NativeCodeOf([&] { Cursor.Locate(u"ID;IDX", TVariant::FromInteger(1), false, false); }), 30112);
    TVDBVariant five;
    five.SetAsInteger(5);
    EXPECT_EQ(located(Cursor.LocateByCondition(u"IDX", eoGreater, five)),
              first([](const TRow& r) { return r.Idx && *r.Idx > 5; }));
    EXPECT_EQ(located(Cursor.LocateByCondition(u"PARENTID", eoEqual, five)),
              first([](const TRow& r) { return r.ParentId == 5; }));
    // A null IDX does not satisfy "less or equal" here, unlike a null text compared with a
    // constant in a filter.
    EXPECT_EQ(located(Cursor.LocateByCondition(u"IDX", eoLessOrEqual, five)),
              first([](const TRow& r) { return r.Idx && *r.Idx <= 5; }));
    // The caller keeps its value: the condition holds a copy.
    EXPECT_EQ(five.GetAsInteger(), 5);
    // A filter restricts what Locate finds.
    Cursor.SetFilter(u"IDX = 1", false, false);
    EXPECT_EQ(located(Cursor.LocateByCondition(u"PARENTID", eoEqual, five)),
              first([](const TRow& r) { return r.ParentId == 5 && r.Idx == 1; }));
    Cursor.CancelFilter();
    Cursor.CloseTable();
  }
}

TEST_F(CursorFilter, DefaultTextsAreEvaluatedAtEachInsert) {
  TVDBFieldDefs f;
  auto add = [&](const char16_t* name, uint8_t type, int32_t size, const char16_t* defaultText) {
    TVDBFieldDef& d = f.AddFieldDef();
    d.SetName(name);
    d.SetDataType(type, size);
    if (defaultText) {
      // The default is stored as text first; ParseDefaultValue then works on that stored text, so
      // the order matters.
      d.DefaultValue->SetAsString(qzrtest::Narrow(defaultText)); // as the table's metadata stores them
      d.ParseDefaultValue();
    }
  };
  add(u"ID", aftInteger, 0, nullptr);
  add(u"STAMP", aftTimeStamp, 0, u"NOW");
  add(u"TEXT", aftString, 10, u"'abc'");
  add(u"PLAIN", aftString, 10, u"xyz"); // a name without a field, no expression: stored as it stands
  TVDBIndexDefs x;
  qzrtest::CreateTableThroughCursor(Session, u"D", true, f, x);
  qzrtest::OpenCursorOn(Cursor, Session, u"D", true, Buffer);
  const TDateTime before = Now();
  std::vector<double> stamps;
  for (int i = 0; i < 2; ++i) {
    Cursor.BeginInsert();
    // No field is set between here and the post, so what is read back later comes from the
    // defaults.
    Cursor.InitRecord(Cursor.RecordBuffer, true);
    Cursor.PostRecord(true);
    ASSERT_EQ(Cursor.ResultCode, 0);
    // The pause keeps the two NOW values apart; without it both records could get the same stamp
    // and the strict comparison at the end would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  const TDateTime after = Now();
  Cursor.First();
  while (Cursor.GetRecord(grmNext) == grOK) {
    TVDBVariant v;
    // Fields 1, 2 and 3 are STAMP, TEXT and PLAIN, in the order they were added.
    Cursor.GetFieldValue(v, 1, false);
    ASSERT_FALSE(v.IsNull());
    stamps.push_back(v.GetTimeStampAsDateTime());
    Cursor.GetFieldValue(v, 2, false);
    EXPECT_EQ(v.GetAsWideString(), u"abc");
    Cursor.GetFieldValue(v, 3, false);
    EXPECT_EQ(v.GetAsWideString(), u"xyz");
  }
  ASSERT_EQ(stamps.size(), 2u);
  // Date-time values count in days, so one second is 1/86400.
  const double slack = 1.0 / 86400; // a second, for the stamp's resolution
  EXPECT_GE(stamps[0], before - slack);
  EXPECT_LE(stamps[1], after + slack);
  EXPECT_LT(stamps[0], stamps[1]); // computed for each record, not once for the table
}

#ifdef QZR_HAVE_SQLITE

// The engine's comparator, as the cursor's filters compare texts.
int EngineCollation(void*, int la, const void* a, int lb, const void* b) {
  // SQLite passes a pointer and a byte length with no promise of a terminator, so the views are
  // built from the lengths. The sign of the result decides the order.
  return AnsiCompareStr(std::string_view(static_cast<const char*>(a), size_t(la)),
                        std::string_view(static_cast<const char*>(b), size_t(lb)));
}
int EngineCollationNoCase(void*, int la, const void* a, int lb, const void* b) {
  return AnsiCompareText(std::string_view(static_cast<const char*>(a), size_t(la)),
                         std::string_view(static_cast<const char*>(b), size_t(lb)));
}

// Owns an in-memory SQLite database with the same rows and answers a condition with the matching
// IDs. It serves as the independent reference for the cursor's walks.
class TSQLite {
public:
  explicit TSQLite(const std::vector<TRow>& rows) {
    sqlite3_open(":memory:", &FDb);
    // The collations are registered before the table is created, because the name column refers to
    // ENGINE. Comparisons on the bare column then use the engine's own ordering unless a case
    // names ENGINE_NOCASE.
    sqlite3_create_collation(FDb, "ENGINE", SQLITE_UTF8, nullptr, EngineCollation);
    sqlite3_create_collation(FDb, "ENGINE_NOCASE", SQLITE_UTF8, nullptr, EngineCollationNoCase);
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("CREATE TABLE t(id INTEGER, parentid INTEGER, idx INTEGER, name TEXT COLLATE ENGINE)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TRow& r : rows) {
      sqlite3_bind_int(insert, 1, r.Id);
      // Nulls are bound explicitly because sqlite3_reset keeps earlier bindings; without this a
      // null would repeat the previous row's value.
      if (r.ParentId) sqlite3_bind_int(insert, 2, *r.ParentId); else sqlite3_bind_null(insert, 2);
      if (r.Idx) sqlite3_bind_int(insert, 3, *r.Idx); else sqlite3_bind_null(insert, 3);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
      if (r.Name) sqlite3_bind_text(insert, 4, r.Name->c_str(), -1, SQLITE_TRANSIENT); else sqlite3_bind_null(insert, 4);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    // The statement must be finalized before the destructor closes the database, since
    // sqlite3_close refuses while a statement is open.
    sqlite3_finalize(insert);
  }
  ~TSQLite() { sqlite3_close(FDb); }
  // Copying is off because two objects holding one handle would both close it.
  TSQLite(const TSQLite&) = delete;
  TSQLite& operator=(const TSQLite&) = delete;

  void Exec(const char* sql) { sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr); }
  std::vector<int32_t> Ids(const std::string& where, const std::string& order) {
    std::vector<int32_t> ids;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT id FROM t WHERE " + where + " ORDER BY " + order;
    // EXPECT_EQ lets the function go on after a failed prepare. The statement is then null, the
    // loop below is skipped, finalizing null does nothing, and the list comes back empty.
    EXPECT_EQ(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    return ids;
  }

private:
  sqlite3* FDb = nullptr;
};

TEST_F(CursorFilter, RowsAgreeWithSQLiteWithAndWithoutIndexes) {
  const auto rows = GenerateRows(600);
  TSQLite lite(rows);
  // The SQLite texts spell out null handling where the rules differ. For NOT (ParentID=5) a null
  // parent makes the inner comparison null, coalesce turns that into 0, and NOT 0 keeps the row.
  const struct {
    const char16_t* filter;
    bool caseInsensitive;
    const char* sqlite;
  } cases[] = {
      {u"ParentID=5", false, "parentid=5"},
      {u"ParentID=5 AND Idx=3", false, "parentid=5 AND idx=3"},
      {u"ParentID=5 AND Idx>3", false, "parentid=5 AND idx>3"},
      {u"5 < ParentID AND Idx <= 2", false, "parentid>5 AND idx<=2"},
      {u"ParentID<3", false, "parentid<3"},
      {u"ParentID IS NULL AND Idx=4", false, "parentid IS NULL AND idx=4"},
      {u"ParentID IS NOT NULL AND Idx IS NULL", false, "parentid IS NOT NULL AND idx IS NULL"},
      {u"ParentID>=8 OR Idx<1", false, "parentid>=8 OR idx<1"},
      {u"NOT (ParentID=5)", false, "NOT coalesce(parentid=5, 0)"},
      {u"ParentID BETWEEN 2 AND 4 AND Idx IN (1, 3, 5)", false, "parentid BETWEEN 2 AND 4 AND idx IN (1, 3, 5)"},
      {u"ParentID + Idx > 12", false, "parentid + idx > 12"},
      {u"UPPER(NAME)='ABC'", false, "upper(name)='ABC'"},
      {u"UPPER(NAME)='Abc'", false, "upper(name)='Abc'"},
      {u"LOWER(NAME)='note 1' AND ParentID>2", false, "lower(name)='note 1' AND parentid>2"},
      {u"NAME='Abc'", false, "name='Abc'"},
      {u"NAME='abc'", true, "name='abc' COLLATE ENGINE_NOCASE"},
      {u"NAME<'b'", false, "(name IS NULL OR name<'b')"},
      {u"NAME<>'b'", false, "(name IS NULL OR name<>'b')"},
      {u"NAME>='Bb' AND ParentID=1", false, "name>='Bb' AND parentid=1"},
      {u"NAME LIKE '%b%'", false, "coalesce(name, '') LIKE '%b%'"},
      {u"NAME LIKE 'ab_' AND Idx=2", false, "coalesce(name, '') LIKE 'ab_' AND idx=2"},
      {u"ParentID=5 AND Idx>3 AND NAME LIKE '%te 1%'", false,
       "parentid=5 AND idx>3 AND coalesce(name, '') LIKE '%te 1%'"},
  };
  // The first round has no index to use, so the filter is tested on plain rows. The second repeats
  // the same cases with both indexes present, where a scan may serve them.
  for (bool indexed : {false, true}) {
    CreateTable(indexed, rows);
    for (const auto& c : cases) {
      SCOPED_TRACE(qzrtest::Narrow(c.filter) + (indexed ? " indexed" : ""));
      Cursor.SetFilter(c.filter, c.caseInsensitive, false);
      UseIndex(nullptr);
      // Ordering by id reproduces physical order, so this compares the sequence of rows as well as
      // the set.
      EXPECT_EQ(Walk(), lite.Ids(c.sqlite, "id"));
      // With a filter active, the record count must cover the rows that pass it, not the 600 in
      // the table.
      EXPECT_EQ(Cursor.GetRecordCount(), int64_t(lite.Ids(c.sqlite, "id").size()));
      if (!indexed) continue;
      // Index order: nulls first in both, ties in record (here: ID) order.
      UseIndex(u"ByParent");
      // Walking ByParent must give the same rows sorted by its two key columns, even when the
      // filter is about NAME and that index cannot narrow it.
      EXPECT_EQ(Walk(), lite.Ids(c.sqlite, "parentid, idx, id"));
    }
    // Closed here because the next round creates T again with the other layout.
    Cursor.CloseTable();
  }
}

#endif

} // namespace
