// The operator base's facts, over small leaf operators that hold their rows in memory: ORDER BY lists and
// their index strings, column lookup through inputs, the select list, unique names, row limits, conditions,
// and the errors of column access.
#include "engine/access/ao/VDBRelationalAlgebra.h"

#include "tests/engine/access/ao/AOTestSupport.h"
#include "tests/engine/access/sql/ExprTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::CaughtVDB;
using qzrtest::Narrow;
using qzrtest::PassThrough;
using qzrtest::TValuesAO;
using qzrtest::TwoTables;

namespace {

// The number goes in front because the message only repeats it at its end, so one string
// comparison checks both the error's own field and its text, as in "10305: Cannot find field nope
// - Native error: 10305".
std::string Text(const EVDBException& e) {
  return std::to_string(e.NativeError()) + ": " + Narrow(e.Message());
}

// NextCommand must come first: it puts the lexer on the first token, where ParseValue starts. The
// lexer ends with this call, while the returned expression is used after it.
std::unique_ptr<TVDBSQLExpression> ParseValue(const UnicodeString& text) {
  TVDBLexer lexer(text, true, nullptr);
  lexer.NextCommand();
  auto e = std::make_unique<TVDBSQLExpression>();
  e->ParseValue(lexer);
  return e;
}

// Walks FVisibleFields rather than the links, so the names come in select-list order and columns
// that were not selected are left out.
std::string Names(const TVDBAO& op, bool display) {
  std::string s;
  for (int32_t v : op.FVisibleFields)
    s += (s.empty() ? "" : ",") + Narrow(display ? op.Link(v).DisplayName : op.Link(v).FieldName);
  return s;
}

TEST(VDBRelationalAlgebra, OrderListsAndTheirIndexStrings) {
  // The first row shows the whole treatment: names are trimmed and upper-cased, and each field
  // gets one direction, DESC if the second list names it. Empty entries vanish ("a;;b;" gives two
  // fields), and a descending name without a matching field is dropped, as in the fourth row.
  struct Case {
    const char16_t *fields, *desc, *noCase;
    const char *outFields, *outDesc, *outNoCase, *directions;
  } cases[] = {
      {u"a; B ;c", u"b", u"C", "A;B;C", "B", "C", "ASC,DESC,ASC"},
      {u"x", u"", u"", "X", "", "", "ASC"},
      {u"a;;b;", u"A;B", u"a;b", "A;B", "A;B", "A;B", "DESC,DESC"},
      {u"", u"a", u"", "", "", "", ""},
      {u"name", u"NAME", u"", "NAME", "NAME", "", "DESC"},
  };
  for (const Case& c : cases) {
    TVDBOrderLists lists;
    BuildOrderLists(c.fields, c.desc, c.noCase, lists);
    UnicodeString f, d, n;
    JoinOrderLists(lists, f, d, n);
    std::string directions;
    // Directions has an entry for each ordered field, unlike the descending list, which holds just
    // the names that sort downwards.
    for (const auto& x : lists.Directions) directions += (directions.empty() ? "" : ",") + Narrow(x);
    EXPECT_EQ(Narrow(f), c.outFields) << Narrow(c.fields);
    EXPECT_EQ(Narrow(d), c.outDesc) << Narrow(c.fields);
    EXPECT_EQ(Narrow(n), c.outNoCase) << Narrow(c.fields);
    EXPECT_EQ(directions, c.directions) << Narrow(c.fields);
  }
}

TEST(VDBRelationalAlgebra, FindFieldsThroughInputs) {
  auto op = TwoTables();
  // Links count through the left input first and then the right: 0 and 1 are ID and NAME of the
  // left, 2 and 3 are ID and V of the right. An ambiguous name is no error here; the caller sees
  // it from a count above 1.
  struct Case {
    const char16_t *field, *table;
    int32_t count;
    std::vector<int32_t> links;
  } cases[] = {
      {u"ID", u"", 2, {0, 2}},   // in both inputs: ambiguous
      {u"id", u"U", 1, {2}},
      {u"ID", u"x", 1, {0}},     // the alias qualifies
      {u"ID", u"T", 0, {}},      // the alias hides the table's own name
      {u"NAME", u"", 1, {1}},
      {u"V", u"T", 0, {}},
      {u"nope", u"", 0, {}},
      {u"*", u"", 4, {0, 1, 2, 3}},
      {u"*", u"u", 2, {2, 3}},
  };
  for (const Case& c : cases) {
    // A fresh list for each case, so the comparison covers exactly the links this search reported.
    std::vector<int32_t> found;
    EXPECT_EQ(op->FindFields(c.field, c.table, false, true, &found, false), c.count) << Narrow(c.field);
    EXPECT_EQ(found, c.links) << Narrow(c.field) << "." << Narrow(c.table);
  }
  // Counting alone unhides nothing; hidden links can be skipped.
  EXPECT_TRUE(op->Link(1).Hidden);
  // The third argument makes the search pass over hidden links. NAME is still hidden, so nothing
  // is found; the next call differs only in that argument and finds it.
  EXPECT_EQ(op->FindFields(u"NAME", u"", true, false, nullptr, true), 0);
  EXPECT_EQ(op->FindFields(u"NAME", u"", false, false, nullptr, true), 1);
  EXPECT_FALSE(op->Link(1).Hidden);
  // The same kind of search that gave 0 before now gives 1, because the call in between made the
  // link visible.
  EXPECT_EQ(op->FindFields(u"NAME", u"", true, false, nullptr, false), 1);
}

// Names compare after the locale's upper-casing, also where a letter is not ASCII or upper-cases to ASCII
// (dotless i to I), and a name of another length never matches.
TEST(VDBRelationalAlgebra, FindFieldsComparesNamesAfterUpperCasing) {
  auto op = qzrtest::PassThrough(std::make_unique<qzrtest::TValuesAO>(
                                     u"T", u"", std::vector<UnicodeString>{u"\u00c4rger", u"Ma\u00dfe", u"pId"},
                                     std::vector<std::vector<int32_t>>{{1, 2, 3}}),
                                 nullptr);
  struct Case {
    const char16_t* field;
    int32_t count;
  } cases[] = {
      {u"\u00e4RGER", 1}, {u"\u00c4rgerx", 0}, {u"arger", 0}, {u"MA\u00dfE", 1}, {u"PID", 1}, {u"p\u0131d", 1},
      {u"pid_", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(op->FindFields(c.field, u"", false, true, nullptr, false), c.count) << Narrow(c.field);
}

TEST(VDBRelationalAlgebra, SelectListMakesColumnsVisible) {
  auto op = TwoTables();
  std::vector<TVDBSelectListItem> items(4);
  items[0].FieldName = u"NAME";
  items[1].TableName = u"u";
  items[1].FieldName = u"ID";
  items[1].Alias = u"uid";
  items[2].FieldName = u"ID"; // in both inputs: the first match
  items[3].IsExpression = true;
  items[3].Alias = u"e";
  // The item holds a raw pointer, so ownership has to be released here for SetSelectList to take
  // it on.
  items[3].Expression = ParseValue(u"x.ID * 100 + V").release();
  // The second argument is the index of the last item, not the number of items: 3 for these four.
  op->SetSelectList(items, 3, true);
  EXPECT_EQ(Names(*op, false), "NAME,ID,ID,e");
  EXPECT_EQ(Names(*op, true), "NAME,uid,ID,e");
  // The entries are link indexes: NAME is 1, the right input's ID is 2, the left one's is 0, and
  // the computed column was appended as 4 behind the four input columns.
  EXPECT_EQ(op->FVisibleFields, (std::vector<int32_t>{1, 2, 0, 4}));
  EXPECT_TRUE(op->FSelectListSet);
  EXPECT_TRUE(op->FHasExpressions);
  EXPECT_TRUE(op->FDistinct);
  // The text form cannot tell the two ID columns apart; the link indexes checked next can.
  EXPECT_EQ(Narrow(op->FDistinctFields), "NAME;ID;ID;e");
  // Each returned column keys the rows, also where two share a name.
  EXPECT_EQ(op->FDistinctLinks, (std::vector<int32_t>{1, 2, 0, 4}));
  // The expression moved into the link; the item now names the computed column.
  EXPECT_EQ(items[3].Expression, nullptr);
  EXPECT_FALSE(items[3].IsExpression);
  EXPECT_EQ(Narrow(items[3].FieldName), "e");
  // The computed column reads the inputs' current rows.
  op->FLeft->First();
  // Both inputs must stand on a row before the computed column is read: x.ID comes from the left
  // (1) and V from the right (70), which makes 170.
  op->FRight->First();
  TVDBVariant v;
  op->GetFieldValue(v, 4, false);
  EXPECT_EQ(v.GetAsInteger(), 1 * 100 + 70);
  op->GetFieldValue(v, 2, false);
  EXPECT_EQ(v.GetAsInteger(), 7);
  // A null-extended side reads null.
  op->FRightIsNull = true;
  // The right input still stands on the row that just gave 7, so the null comes from the flag
  // alone. v also still holds 7, which shows that the read replaces an old value with null.
  op->GetFieldValue(v, 2, false);
  EXPECT_TRUE(v.IsNull());
}

TEST(VDBRelationalAlgebra, SelectListWithoutItemsShowsEveryColumn) {
  auto op = TwoTables();
  std::vector<TVDBSelectListItem> none;
  // With -1 as the last index there are no items, and the four input columns become visible in
  // link order.
  op->SetSelectList(none, -1, false);
  EXPECT_EQ(Names(*op, true), "ID,NAME,ID,V");
  EXPECT_FALSE(op->FDistinct);
  // The ordinal is counted from 0 here, so 1 is the second column.
  EXPECT_EQ(Narrow(op->GetOrderByOrdinalName(1)), "NAME");
}

TEST(VDBRelationalAlgebra, ExpressionWithoutAliasGetsAGeneratedName) {
  auto op = TwoTables();
  std::vector<TVDBSelectListItem> items(2);
  for (auto& item : items) {
    item.IsExpression = true;
    // Each item needs an expression of its own, since the link it ends up in takes it over.
    item.Expression = ParseValue(u"V + 1").release();
  }
  op->SetSelectList(items, 1, false);
  const UnicodeString a = op->Link(op->FVisibleFields[0]).FieldName, b = op->Link(op->FVisibleFields[1]).FieldName;
  EXPECT_EQ(a.substr(0, 5), u"Expr{");
  // The opening brace belongs to the 38, so the name has 42 characters. Both items have the same
  // text, yet their names must differ.
  EXPECT_EQ(a.size(), 4u + 38u);
  EXPECT_NE(a, b);
}

TEST(VDBRelationalAlgebra, UnknownColumnInSelectList) {
  auto op = TwoTables();
  std::vector<TVDBSelectListItem> items(1);
  items[0].FieldName = u"nope";
  EXPECT_EQ(Text(CaughtVDB([&] { op->SetSelectList(items, 0, false); })),
            "10305: Cannot find field nope - Native error: 10305");
}

TEST(VDBRelationalAlgebra, UniqueNamesAddDigits) {
  // X from the left, X and X from the right, and an unnamed computed column.
  auto op = PassThrough(std::make_unique<TValuesAO>(u"T", u"", std::vector<UnicodeString>{u"X"}),
                        std::make_unique<TValuesAO>(u"U", u"", std::vector<UnicodeString>{u"x", u"X", u"X_1"}));
  // Built by hand without a field name, so that MakeUniqueDisplayNames has to invent one.
  TVDBFieldLink computed;
  computed.Source = op.get();
  computed.IsExpression = true;
  op->AddLink(computed);
  op->MakeUniqueDisplayNames();
  std::vector<std::string> names;
  for (int32_t i = 0; i < op->LinkCount(); ++i) names.push_back(Narrow(op->Link(i).FieldName));
  EXPECT_EQ(names[0], "X");
  EXPECT_EQ(names[1], "x_1");
  // Digits are appended, not counted up: X_1 is already taken, as case is ignored, so a 2 is added
  // behind it and gives X_12 rather than X_2. The column that was called X_1 from the start
  // becomes X_1_1 for the same reason.
  EXPECT_EQ(names[2], "X_12");
  EXPECT_EQ(names[3], "X_1_1");
  EXPECT_EQ(names[4].substr(0, 5), "Expr{");
}

TEST(VDBRelationalAlgebra, UniqueNamesWhereOnlyShownColumnsMeet) {
  // Hidden columns yield their names first; two shown columns alike are told apart only afterwards, and
  // names that are all apart stay as they are.
  struct Case {
    std::vector<UnicodeString> hidden;
    std::vector<const char16_t*> shown;
    std::vector<std::string> expected;
  } cases[] = {
      {{u"X"}, {u"X"}, {"X", "X_1"}},
      {{u"A"}, {u"b", u"B"}, {"A", "b", "B_1"}},
      {{u"A", u"B"}, {u"C"}, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    // The input's columns take the first links and the shown ones are added behind them, so the
    // expected names list the hidden columns first.
    auto op = PassThrough(std::make_unique<TValuesAO>(u"T", u"", c.hidden), nullptr);
    for (const char16_t* name : c.shown) {
      TVDBFieldLink shown;
      shown.Source = op.get();
      shown.IsExpression = true;
      shown.FieldName = name;
      op->AddLink(shown);
    }
    op->MakeUniqueDisplayNames();
    std::vector<std::string> names;
    for (int32_t i = 0; i < op->LinkCount(); ++i) names.push_back(Narrow(op->Link(i).FieldName));
    EXPECT_EQ(names, c.expected);
  }
}

TEST(VDBRelationalAlgebra, RowLimitGivesWayToSortingAndDistinct) {
  auto op = TwoTables();
  // A first row of -1 means from the start and is stored as 1.
  op->SetRowLimit(-1, 10);
  EXPECT_EQ(op->FRowLimit, 10);
  EXPECT_EQ(op->FFirstRow, 1);
  op->SetRowLimit(5, 3);
  EXPECT_EQ(op->FFirstRow, 5);

  auto sorted = TwoTables();
  // The order is set before the limit. Cutting rows before they are sorted would keep the wrong
  // ones, so SetRowLimit leaves both fields at -1 instead of 2 and 4.
  sorted->SetOrderBy(u"ID", u"", u"");
  sorted->SetRowLimit(2, 4);
  EXPECT_EQ(sorted->FRowLimit, -1);
  EXPECT_EQ(sorted->FFirstRow, -1);

  auto distinct = TwoTables();
  distinct->SetDistinct(u"NAME");
  distinct->SetRowLimit(2, 4);
  EXPECT_EQ(distinct->FRowLimit, -1);
  EXPECT_EQ(distinct->FDistinctLinks, std::vector<int32_t>{1});
  // An empty field list switches distinct off again.
  distinct->SetDistinct(u"");
  EXPECT_FALSE(distinct->FDistinct);
}

TEST(VDBRelationalAlgebra, ConditionsAreAndedTogether) {
  auto op = TwoTables();
  auto condition = [](const UnicodeString& text) {
    TVDBLexer lexer(text, true, nullptr);
    lexer.NextCommand();
    auto e = std::make_unique<TVDBSQLExpression>();
    e->ParseCondition(lexer);
    return e;
  };
  op->AddCondition(condition(u"ID = 1"));
  EXPECT_EQ(qzrtest::Print(op->FCondition->Root.get()), "=(ID, 1)");
  // The new condition is itself an AND. Its two operands join the first condition under one AND
  // with three operands instead of nesting a second one.
  op->AddCondition(condition(u"V > 2 AND NAME < 3"));
  EXPECT_EQ(qzrtest::Print(op->FCondition->Root.get()), "AND(=(ID, 1), >(V, 2), <(NAME, 3))");
  op->AddCondition(nullptr);
  EXPECT_EQ(qzrtest::Print(op->FCondition->Root.get()), "AND(=(ID, 1), >(V, 2), <(NAME, 3))");
}

TEST(VDBRelationalAlgebra, ColumnAccessErrors) {
  auto op = TwoTables();
  op->FTableName = u"R";
  // Four links make 4 the first invalid number. Each accessor has its own code, so the error tells
  // which one raised it. The ORDER BY messages add 1, as statements count columns from 1: 4 is
  // reported as 5 and -1 as 0.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { TVDBVariant v; op->GetFieldValue(v, 4, true); },
       "10307: Invalid field number - FieldNo = 4, FieldCount = 4 - Native error: 10307"},
      {[&] { op->GetFieldDataType(-1); }, "10376: Invalid field number - FieldNo = -1, FieldCount = 4 - Native error: 10376"},
      {[&] { op->GetFieldSize(9); }, "10377: Invalid field number - FieldNo = 9, FieldCount = 4 - Native error: 10377"},
      {[&] { op->GetFieldPrecision(4); }, "10378: Invalid field number - FieldNo = 4, FieldCount = 4 - Native error: 10378"},
      {[&] { op->GetSourceFieldName(4, false); }, "10306: Invalid field number - FieldNo = 4, FieldCount = 4 - Native error: 10306"},
      {[&] { TVDBVariant v; op->GetFieldValue(v, 1, false); },
       "10310: Cannot access hidden field: table name = R, field name = NAME, display name = , FieldNo = 1 - Native "
       "error: 10310"},
      {[&] { op->GetOrderByOrdinalName(4); }, "20243: Invalid field number in ORDER BY clause: 5 - Native error: 20243"},
      {[&] { op->GetOrderByOrdinalName(-1); }, "20243: Invalid field number in ORDER BY clause: 0 - Native error: 20243"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(Text(CaughtVDB(f)), text);

  // The link gets neither a source nor an expression. Its index is in range, so the range check
  // passes and the error names the link's own FieldNo, 3, rather than its index.
  TVDBFieldLink loose;
  loose.FieldNo = 3;
  const int32_t i = op->AddLink(loose);
  EXPECT_EQ(Text(CaughtVDB([&] { TVDBVariant v; op->GetFieldValue(v, i, true); })),
            "10309: Invalid field link: table name = R, FieldNo = 3 - Native error: 10309");
}

TEST(VDBRelationalAlgebra, NamesAndOrdinals) {
  auto op = TwoTables();
  qzrtest::SelectVeeAndName(*op);
  EXPECT_EQ(Narrow(op->GetOrderByOrdinalName(0)), "vee");
  EXPECT_EQ(Narrow(op->GetOrderByOrdinalName(1)), "NAME");
  EXPECT_EQ(op->VisibleToLinkIndex(0), 3);
  // Two columns are visible, so position 2 has no link and gives -1 instead of an error.
  EXPECT_EQ(op->VisibleToLinkIndex(2), -1);
  int32_t index = -1;
  EXPECT_TRUE(op->FindLinkByName(u"VEE", index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(op->FindLinkByName(u"W", index));
  // The source name stays V although the column is shown as vee.
  EXPECT_EQ(Narrow(op->GetSourceFieldName(3, false)), "V");
  EXPECT_EQ(Narrow(op->GetLinkFieldName(1)), "NAME");
}

} // namespace
