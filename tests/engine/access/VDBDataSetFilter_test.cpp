// Filter texts of table components: the rows and counts a text selects on MEMORY tables, against SQLite's
// WHERE on the same rows; filter options reaching the parser; filters together with ranges and a master;
// FindFirst/FindNext/FindPrior/FindLast; texts that do not parse, which leave the dataset as it was; and
// the viewer's child counts on a knowledge-base file built in-process.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/support/TestSupport.h"

#ifdef QZR_HAVE_KBFILE
#include "tools/KnowledgeBase.h"
#endif
#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

using TNodeRow = std::tuple<int, int, const char16_t*>;

// 30 rows: three top-level rows (1, 2, 3), the rest spread over them and over each other.
std::vector<TNodeRow> NodeRows() {
  // Picked by id % 6, so ID 1 is beta, ID 6 is alpha, and each name occurs five times among the 30
  // rows.
  static const char16_t* const names[] = {u"alpha", u"beta", u"Gamma", u"abc", u"ABC", u"delta"};
  std::vector<TNodeRow> rows;
  // Parents from ID 4 on lie between 1 and 5. ID 5 gives 35 % 5 + 1 = 1, so the six multiples of 5
  // are the children of 1, while ID 4 gets 28 % 5 + 1 = 4 and is its own parent. Several tests
  // hold counts that follow from this formula.
  for (int id = 1; id <= 30; ++id) rows.emplace_back(id, id <= 3 ? 0 : (id * 7) % 5 + 1, names[id % 6]);
  return rows;
}

// The walk leaves the dataset at its end. A test that needs the current row has to read it before
// calling this.
std::vector<int> Ids(TDataSet& t) {
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName(u"ID").AsInteger());
  return ids;
}
int Id(TDataSet& t) { return t.FieldByName(u"ID").AsInteger(); }

// Filter texts are parsed by the SQL layer's expressions, as the program installs them at start-up.
class TSQLExpressions {
public:
  // The factory is shared by all datasets, so an instance must exist for as long as filter texts
  // are parsed.
  TSQLExpressions() { SQLExpressionsInstall(); }
  ~TSQLExpressions() { SetExpressionFactory(nullptr); }
  // A copy would clear the factory in its destructor while the first instance is still in use.
  TSQLExpressions(const TSQLExpressions&) = delete;
  TSQLExpressions& operator=(const TSQLExpressions&) = delete;
};

class Filter : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateNodes(NodeRows());
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it covers every table a
  // test opens.
  TSQLExpressions Expressions;
};

#ifdef QZR_HAVE_SQLITE
// The IDs SQLite selects with the condition from the same rows, in ID order.
std::vector<int> SqliteIds(const std::vector<TNodeRow>& rows, const std::string& where) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE NODE (ID INTEGER, ParentID INTEGER, Name TEXT); PRAGMA case_sensitive_like=ON;",
               nullptr, nullptr, nullptr);
  for (const auto& [id, parent, name] : rows) {
    // The names are spliced in as they are, which works because none of them contains a quote.
    const std::string sql = "INSERT INTO NODE VALUES (" + std::to_string(id) + "," + std::to_string(parent) + ",'" +
                            Utf16ToUtf8(name) + "')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::vector<int> ids;
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT ID FROM NODE WHERE " + where + " ORDER BY ID";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << where;
  while (st && sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int(st, 0));
  // The statement is finalized before the close, since SQLite refuses to close a connection with
  // open statements. A null statement from a failed prepare is accepted too.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ids;
}

TEST_F(Filter, TextsSelectTheRowsSqliteSelects) {
  // Our text, SQLite's where that means the same on these rows (no nulls among them).
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"ParentID=0", "ParentID=0"},
      {u"ParentID=1", "ParentID=1"},
      {u"ParentID = 4", "ParentID=4"},
      {u"ParentID<>1 AND ID>20", "ParentID<>1 AND ID>20"},
      {u"ParentID=2 OR Name='beta'", "ParentID=2 OR Name='beta'"},
      {u"NOT (ID < 10) AND NOT (ParentID IN (1, 2, 3))", "NOT (ID<10) AND NOT (ParentID IN (1,2,3))"},
      {u"ID BETWEEN 5 AND 12", "ID BETWEEN 5 AND 12"},
      {u"Name LIKE 'a%'", "Name LIKE 'a%'"},
      {u"ID * 2 - ParentID > 30", "ID*2-ParentID>30"},
      {u"ParentID=99", "ParentID=99"},
  };
  TVDBTable t;
  OpenNodes(t);
  t.SetFiltered(true);
  for (const auto& [text, where] : cases) {
    SCOPED_TRACE(Utf16ToUtf8(text));
    // Filtered is already on, so each new text takes effect at once without reopening the table.
    t.SetFilter(text);
    const std::vector<int> expected = SqliteIds(NodeRows(), where);
    // The comparison includes the order, so the filtered table has to be walked by ID like the SQL
    // result.
    EXPECT_EQ(Ids(t), expected);
    EXPECT_EQ(t.RecordCount(), int32_t(expected.size()));
  }
}
#endif

TEST_F(Filter, LocatesInARowFindEachTheirOwnKeyWhateverCameBefore) {
  TVDBTable t;
  OpenNodes(t);
  const std::vector<TNodeRow> rows = NodeRows();
  // Rows are stored from ID 1 upwards without gaps, so the row of an ID sits at index ID - 1.
  auto parentOf = [&](int id) { return std::get<1>(rows[size_t(id - 1)]); };
  struct TStep {
    const char16_t* Field;
    TVariant Key;
    int Value; // the value the found row holds in Field, 0 when no row may be found
  };
  // Hits and misses alternate over two fields, so a state left by one search would show in the
  // next. Parent 7 does not exist, as parents end at 5, and the string key 4 must match the
  // integer field.
  const TStep steps[] = {
      {u"ID", TVariant::FromInteger(3), 3},          {u"ID", TVariant::FromInteger(5), 5},
      {u"ID", TVariant::FromInteger(99), 0},         {u"ID", TVariant::FromInteger(1), 1},
      {u"ParentID", TVariant::FromInteger(2), 2},    {u"ParentID", TVariant::FromInteger(7), 0},
      {u"ParentID", TVariant::FromInteger(4), 4},    {u"ID", TVariant::FromUString(u"4"), 4},
      {u"ID", TVariant::FromInteger(2), 2},          {u"ID", TVariant::FromInteger(30), 30},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Value);
    // A search that finds nothing has to leave this row current.
    const int before = Id(t);
    EXPECT_EQ(t.Locate(step.Field, step.Key, 0), step.Value != 0);
    if (step.Value != 0) {
      EXPECT_EQ(t.FieldByName(step.Field).AsInteger(), step.Value);
    }
    else
      EXPECT_EQ(Id(t), before);
  }
  // Under a filter only the rows it shows are found; without it, after an open, all again.
  int under = 0, other = 0;
  // Later IDs overwrite earlier ones, which leaves under at 30, a child of 1, and other at 29, a
  // child of 4.
  for (int id = 4; id <= 30; ++id) (parentOf(id) == 1 ? under : other) = id;
  ASSERT_TRUE(under != 0 && other != 0);
  t.SetFilter(u"ParentID=1");
  t.SetFiltered(true);
  EXPECT_FALSE(t.Locate(u"ID", TVariant::FromInteger(other), 0));
  EXPECT_TRUE(t.Locate(u"ID", TVariant::FromInteger(under), 0));
  EXPECT_EQ(Id(t), under);
  t.SetFiltered(false);
  t.Close();
  t.Open();
  EXPECT_TRUE(t.Locate(u"ID", TVariant::FromInteger(other), 0));
  EXPECT_EQ(Id(t), other);
}

TEST_F(Filter, TheViewersChildCountAndTheFullCountWithoutIt) {
  TVDBTable t;
  OpenNodes(t);
  std::map<int, int> children;
  // Parents without children get no entry here; the lookup by index below then yields 0 for them.
  for (const auto& [id, parent, name] : NodeRows()) ++children[parent];
  t.SetFilter(u"ParentID=0");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3}));
  // Runs past both ends of the real parents: 0 selects the three top rows, 6 to 30 are rows
  // without children, and 31 is not a row at all.
  for (int parent = 0; parent <= 31; ++parent) {
    t.SetFilter(u"ParentID=" + IntToStr(parent));
    EXPECT_EQ(t.RecordCount(), children[parent]) << parent;
  }
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 30);
}

TEST_F(Filter, ANewTextOrFilteredAgainMovesToTheFirstRow) {
  TVDBTable t;
  OpenNodes(t);
  t.SetFilter(u"ParentID=1");
  t.SetFiltered(true);
  const std::vector<int> ones = Ids(t);
  ASSERT_GE(ones.size(), 2u);
  // Moving to the end first makes the jump back to the first row visible.
  t.Last();
  t.SetFilter(u"ParentID=2");
  // Read before Ids is called, because the walk moves the dataset. For parent 2 the first row is
  // ID 8.
  int shown = Id(t);
  EXPECT_EQ(shown, Ids(t).front());
  t.Last();
  t.SetFiltered(true); // True a second time moves too
  EXPECT_TRUE(t.Bof());
  shown = Id(t);
  EXPECT_EQ(shown, Ids(t).front());
  t.SetFilterOptions(foCaseInsensitive); // the options install the text again
  t.Last();
  // Going back to no options installs the text again as well, so the table returns from its last
  // row to the first.
  t.SetFilterOptions(0);
  EXPECT_TRUE(t.Bof());
}

TEST_F(Filter, OptionsReachTheParser) {
  TVDBTable t;
  OpenNodes(t);
  t.SetFiltered(true);
  struct TCase {
    const char16_t* Text;
    TFilterOptions Options;
    std::vector<int> Ids;
  };
  // Names: id % 6 -> 0 alpha, 1 beta, 2 Gamma, 3 abc, 4 ABC, 5 delta.
  std::vector<int> abc, abcAny, a, aAny;
  // Works out the expected IDs from the name cycle. For example abc alone is 3, 9, 15, 21 and 27,
  // and ignoring case adds 4, 10, 16, 22 and 28 for ABC.
  for (int id = 1; id <= 30; ++id) {
    if (id % 6 == 3) abc.push_back(id);
    if (id % 6 == 3 || id % 6 == 4) abcAny.push_back(id);
    if (id % 6 == 0 || id % 6 == 3) a.push_back(id);
    if (id % 6 == 0 || id % 6 == 3 || id % 6 == 4) aAny.push_back(id);
  }
  const std::vector<TCase> cases = {
      {u"Name='abc'", 0, abc},
      {u"Name='abc'", foCaseInsensitive, abcAny},
      {u"Name='a*'", 0, a},                                   // a trailing star compares the beginning
      {u"Name='a*'", foCaseInsensitive, aAny},
      {u"Name='a*'", foNoPartialCompare, {}},                 // ... unless partial compares are off
      {u"Name='a*'", foNoPartialCompare | foCaseInsensitive, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text) + " options " + std::to_string(c.Options));
    t.SetFilter(c.Text);
    // The options come after the text, so this call must parse the current text again with them.
    t.SetFilterOptions(c.Options);
    EXPECT_EQ(t.FilterOptions(), c.Options);
    EXPECT_EQ(Ids(t), c.Ids);
    // The next case sets its text before its options, so the options are put back to none first.
    t.SetFilterOptions(0);
  }
}

TEST_F(Filter, AnInactiveTableStoresTheFilterAndOpensFiltered) {
  TVDBTable t;
  // With no table open the text is only kept; it takes effect when OpenNodes opens the table.
  t.SetFilter(u"ParentID=0");
  t.SetFiltered(true);
  OpenNodes(t);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3}));
  t.Close();
  t.SetFiltered(false);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 30);
  t.SetFilter(u""); // an empty text while filtered shows every row
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 30);
}

TEST_F(Filter, AFilterNarrowsARangeAndADetail) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  // The range runs from (1, 0) to (1, 1000) over ParentID and ID. Those ID bounds enclose all 30
  // rows, so the range amounts to the children of 1.
  t.SetRangeStart();
  t.FieldByName(u"ParentID").SetAsInteger(1);
  t.FieldByName(u"ID").SetAsInteger(0);
  t.Post();
  t.SetRangeEnd();
  t.FieldByName(u"ParentID").SetAsInteger(1);
  t.FieldByName(u"ID").SetAsInteger(1000);
  t.Post();
  t.ApplyRange();
  std::vector<int> inRange, both;
  for (const auto& [id, parent, name] : NodeRows())
    if (parent == 1) {
      inRange.push_back(id);
      if (id > 10) both.push_back(id);
    }
  EXPECT_EQ(Ids(t), inRange);
  t.SetFilter(u"ID>10");
  t.SetFiltered(true);
  // Range and filter are both applied: of the children 5, 10, 15, 20, 25 and 30, those above 10
  // remain.
  EXPECT_EQ(Ids(t), both);
  EXPECT_EQ(t.RecordCount(), int32_t(both.size()));
  t.CancelRange();
  // Cancelling the range keeps the filter, so ID>10 alone now selects the rows 11 to 30.
  EXPECT_EQ(t.RecordCount(), 20);

  TVDBTable master, detail;
  OpenNodes(master, u"ByID");
  TDataSource source;
  source.SetDataSet(&master);
  detail.SetDatabaseName(u"MEMORY");
  detail.SetTableName(u"NODE");
  detail.SetIndexName(u"ByParentID");
  detail.SetMasterSource(&source);
  // The master's ID is matched with ParentID, the leading field of the detail's index, so each
  // master row shows its own children.
  detail.SetMasterFields(u"ID");
  detail.SetFilter(u"Name<>'abc'");
  detail.SetFiltered(true);
  detail.Open();
  // Each step of the master must give the detail a new set of rows with the filter still in force.
  // For master 1 that is 5, 10, 20, 25 and 30, since 15 is named abc. Masters above 5 have no
  // children and give an empty detail.
  for (master.First(); !master.Eof(); master.Next()) {
    std::vector<int> expected;
    for (const auto& [id, parent, name] : NodeRows())
      if (parent == Id(master) && std::u16string_view(name) != u"abc") expected.push_back(id);
    EXPECT_EQ(Ids(detail), expected) << Id(master);
    EXPECT_EQ(detail.RecordCount(), int32_t(expected.size()));
  }
}

TEST_F(Filter, FindWalksTheTextAndLeavesAnUnfilteredTableUnfiltered) {
  TVDBTable t;
  OpenNodes(t);
  std::vector<int> ones;
  for (const auto& [id, parent, name] : NodeRows())
    if (parent == 1) ones.push_back(id);
  ASSERT_GE(ones.size(), 3u);
  t.SetFilter(u"ParentID=1");
  int scrolls = 0;
  // Counts the moves the user of the table is told about; only successful finds should add one.
  t.AfterScroll = [&](TDataSet&) { ++scrolls; };
  // Filtered is off, yet the find uses the text. The flag and the full record count must be
  // unchanged afterwards.
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(Id(t), ones[0]);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 30);
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(Id(t), ones[1]);
  ASSERT_TRUE(t.FindLast());
  EXPECT_EQ(Id(t), ones.back());
  ASSERT_TRUE(t.FindPrior());
  EXPECT_EQ(Id(t), ones[ones.size() - 2]);
  // Four finds have succeeded so far, and reading the record count has added no scroll.
  EXPECT_EQ(scrolls, 4);
  ASSERT_TRUE(t.FindLast());
  EXPECT_FALSE(t.FindNext()); // nothing after the last: no scroll, the row stays
  EXPECT_EQ(scrolls, 5);
  t.Prior(); // the table itself is not filtered
  // The find stopped on ID 30. Prior goes to 29, a child of 4, which a filter still in force would
  // have skipped.
  EXPECT_EQ(Id(t), ones.back() - 1);
  t.SetFilter(u"ParentID=99");
  EXPECT_FALSE(t.FindFirst());
  EXPECT_EQ(t.RecordCount(), 30);
}

TEST_F(Filter, AHandlerAndATextBothDecide) {
  TVDBTable t;
  OpenNodes(t);
  t.SetFilter(u"ParentID=1");
  t.SetFiltered(true);
  // Runs in addition to the text, so a row must pass both: of the six children of 1, only 10, 20
  // and 30 are even.
  t.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName(u"ID").AsInteger() % 2 == 0; });
  std::vector<int> expected;
  for (const auto& [id, parent, name] : NodeRows())
    if (parent == 1 && id % 2 == 0) expected.push_back(id);
  EXPECT_EQ(Ids(t), expected);
  t.SetOnFilterRecord(nullptr);
  // Removing the handler takes effect at once, and the text alone selects its six rows again.
  EXPECT_EQ(t.RecordCount(), 6);
}

// A text that does not parse raises the parser's error from the setter and changes nothing: text, options,
// filtered flag, rows and the current row stay.
TEST_F(Filter, ATextThatDoesNotParseLeavesTheDatasetAsItWas) {
  struct TCase {
    const char16_t* Text;
    int32_t Code;
    const char16_t* Message;
  };
  // Columns count from 1. In the missing-parenthesis case the position is that of the opening one,
  // and in the unterminated string that of the opening quote.
  const std::vector<TCase> cases = {
      {u"ParentID=", 30064, u"Unexpected token '=' found at line 1, column 9"},
      {u"ParentID==1", 30064, u"Unexpected token '=' found at line 1, column 9"},
      {u"NoSuchField=1", 30115, u"Field 'NoSuchField' not found"},
      {u"ParentID=1 ID", 30064, u"Unexpected token 'ID' found at line 1, column 12"},
      {u"(ParentID=1", 30059, u"Missing symbol ')' at line 1, column 1"},
      {u"ParentID=1; ID=2", 30064, u"Unexpected token ';' found at line 1, column 13"},
      {u"Name='abc", 30061, u"Unterminated string at line 1, column 6"},
  };
  TVDBTable t;
  OpenNodes(t);
  t.SetFilter(u"ParentID=1");
  // An option other than the default, so a failed setter that reset the options would be noticed.
  t.SetFilterOptions(foCaseInsensitive);
  t.SetFiltered(true);
  const std::vector<int> ones = Ids(t);
  t.First();
  // Standing on the second row, ID 10, shows any jump to the first row that a failed setter might
  // cause.
  t.Next();
  const int current = Id(t);
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    // Each text is tried twice, once for the code and once for the message, so the second attempt
    // also starts from an unchanged dataset.
    EXPECT_EQ(NativeCode([&] { t.SetFilter(c.Text); }), c.Code);
    EXPECT_EQ(MessageOf([&] { t.SetFilter(c.Text); }), c.Message + (u" - Native error: " + IntToStr(c.Code)));
    EXPECT_EQ(t.Filter(), u"ParentID=1");
    EXPECT_EQ(t.FilterOptions(), foCaseInsensitive);
    EXPECT_TRUE(t.Filtered());
    EXPECT_EQ(Id(t), current);
    EXPECT_EQ(t.RecordCount(), int32_t(ones.size()));
  }
  // Comes last because the walk gives up the current row that the loop has been checking.
  EXPECT_EQ(Ids(t), ones);

  // Stored while unfiltered, the text fails when Filtered turns on, FindFirst tries it, or the table opens.
  t.SetFiltered(false);
  // While the table is unfiltered the setter does not parse, so this text is stored without an
  // error.
  t.SetFilter(u"ParentID=");
  EXPECT_EQ(t.Filter(), u"ParentID=");
  // Turning the filter on parses the stored text. The failure leaves the flag off and all 30 rows
  // visible.
  EXPECT_EQ(NativeCode([&] { t.SetFiltered(true); }), 30064);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 30);
  EXPECT_EQ(Ids(t).size(), 30u);
  EXPECT_EQ(NativeCode([&] { t.FindFirst(); }), 30064);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 30);
  t.Close();
  // On a closed table the flag is accepted without parsing. The error comes from Open, which
  // leaves the table inactive.
  t.SetFiltered(true);
  EXPECT_EQ(NativeCode([&] { t.Open(); }), 30064);
  EXPECT_FALSE(t.Active());
  // The flag is still on from before the failed open, so with a valid text the table opens
  // filtered to its three top rows.
  t.SetFilter(u"ParentID=0");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
}

TEST_F(Filter, AnEmptyCommandIsABlankCommand) {
  TVDBTable t;
  OpenNodes(t);
  t.SetFilter(u" ");
  // A single space is not the same as the empty text, which shows every row: it is parsed as a
  // command without content and refused with 30119.
  EXPECT_EQ(NativeCode([&] { t.SetFiltered(true); }), 30119);
  EXPECT_EQ(MessageOf([&] { t.SetFiltered(true); }), u"Blank SQL command - Native error: 30119");
  EXPECT_EQ(t.RecordCount(), 30);
}

#ifdef QZR_HAVE_KBFILE
// The viewer's road on a knowledge-base file: each node's children counted by the filter, and its children
// listed in Idx order under the same filter.
TEST(FilterOnFile, ChildCountsOfABuiltKnowledgeBase) {
  // This test does not use the Filter fixture, so it installs the expression factory itself,
  // before any filter text is set.
  TSQLExpressions expressions;
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  const TKnowledgeBase kb = SampleKnowledgeBase();
  WriteKnowledgeBase(kb, path, TVDBPassword{});
  std::map<int32_t, std::vector<int32_t>> children;
  // Groups the node IDs by parent from the in-memory model, which gives the expected result
  // independently of the file.
  for (const TKBNode& n : kb.Nodes) children[n.ParentID].push_back(n.ID);
  ASSERT_FALSE(children[0].empty());

  TVDBDatabase db;
  db.SetDatabaseName(u"kbfilter");
  db.SetDatabaseFileName(Utf8ToUtf16(path));
  db.ReadOnly = true;
  db.SetKeepConnection(true);
  db.Open();
  TVDBTable t;
  t.SetDatabaseName(u"kbfilter");
  t.SetTableName(u"NODE");
  t.ReadOnly = true;
  t.Open();
  const int32_t all = t.RecordCount();
  EXPECT_EQ(all, int32_t(kb.Nodes.size()));
  t.SetFiltered(true);
  // Besides the top level, 0, two values stand for parents that no node should name, so empty
  // results are tested as well.
  std::vector<int32_t> parents = {0, -1, 999999};
  for (const TKBNode& n : kb.Nodes) parents.push_back(n.ID);
  for (int32_t parent : parents) {
    t.SetFilter(u"ParentID=" + IntToStr(parent));
    // Looking up a parent without children adds an empty list, so the expected count is 0.
    EXPECT_EQ(t.RecordCount(), int32_t(children[parent].size())) << parent;
    std::vector<int32_t> ids;
    for (t.First(); !t.Eof(); t.Next()) {
      EXPECT_EQ(t.FieldByName(u"ParentID").AsInteger(), parent);
      ids.push_back(t.FieldByName(u"ID").AsInteger());
    }
    std::vector<int32_t> expected = children[parent];
    // Both lists are sorted, so the comparison is about which children are found and how often,
    // not about their order.
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected) << parent;
  }
  t.SetFiltered(false);
  // With the filter off, the count taken before the loop must come back after all the changes of
  // text.
  EXPECT_EQ(t.RecordCount(), all);
  db.Close();
}
#endif

} // namespace
