// Subqueries in conditions run through the processor: scalar, EXISTS, IN, ANY, SOME and ALL, uncorrelated
// (run once, the last IN probe cached) and correlated (run per outer row), with their errors; rows compared
// with SQLite's (ANY, SOME and ALL through MIN, MAX and NOT EXISTS rewrites).
#include "tests/engine/access/stmt/QueryRunSupport.h"
#include "tests/engine/access/stmt/StatementTestSupport.h"
#include "tests/engine/access/ao/AOTestSupport.h"

#include "engine/access/sql/VDBExprNodeSubquery.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBSQLDataChange.h"

#include <functional>

using namespace qzr;
using namespace qzrtest;

namespace {

class SubqueryRun : public JoinRun {
protected:
  // The root of the first operator condition of the last statement's tree (depth first).
  TVDBExprNode* FindCondition() {
    std::function<TVDBExprNode*(TVDBAO*)> walk = [&](TVDBAO* op) -> TVDBExprNode* {
      if (!op) return nullptr;
      if (op->FCondition && op->FCondition->Root) return op->FCondition->Root.get();
      if (TVDBExprNode* n = walk(op->FLeft.get())) return n;
      return walk(op->FRight.get());
    };
    return walk(dynamic_cast<TVDBSQLCursorCommand&>(*FProcessor->Statement()).FTree.get());
  }

  // Runs a changing statement on a live processor of its own; answers the rows it changed.
  int64_t Exec(const UnicodeString& sql) {
    TVDBSQLProcessor p(&FQuery);
    p.FRequestLive = true;
    p.SetSQLText(sql);
    p.ExecuteStatements();
    return p.RowsAffected();
  }
};

// The subquery nodes of the statement's WHERE condition, in tree order.
void CollectSubqueries(TVDBExprNode* node, std::vector<TVDBExprNodeSubquery*>& out) {
  if (!node) return;
  if (auto* s = dynamic_cast<TVDBExprNodeSubquery*>(node)) out.push_back(s);
  for (int32_t i = 0; i < node->OperandCount(); ++i) CollectSubqueries(node->Operand(i), out);
}

TEST_F(SubqueryRun, AllOverNoRowsIsTrueAndAnyOverNoRowsFalse) {
  Fill(u"A", {{1, 1, "a", 10}, {2, 2, "b", 20}});
  Fill(u"B", {{1, 1, "a", 5}});
  const std::pair<const char16_t*, std::vector<std::string>> cases[] = {
      {u"SELECT ID FROM A WHERE V > ALL (SELECT V FROM B WHERE V > 100)", {"1", "2"}},
      {u"SELECT ID FROM A WHERE V > ANY (SELECT V FROM B WHERE V > 100)", {}},
      {u"SELECT ID FROM A WHERE V > SOME (SELECT V FROM B)", {"1", "2"}},
      {u"SELECT ID FROM A WHERE V < ALL (SELECT V FROM B)", {}},
      {u"SELECT ID FROM A WHERE V >= ALL (SELECT V FROM A)", {"2"}},
      {u"SELECT ID FROM A WHERE V <> ALL (SELECT V FROM A WHERE ID = 1)", {"2"}},
  };
  for (const auto& [sql, rows] : cases) EXPECT_EQ(Sorted(Run(sql)), rows) << Utf16ToUtf8(sql);
}

TEST_F(SubqueryRun, ScalarSubqueryShapesAreChecked) {
  Fill(u"A", {{1, 1, "a", 10}, {2, 2, "b", 20}});
  Fill(u"B", {{1, 1, "a", 5}, {2, 1, "b", 6}});
  EXPECT_EQ(Run(u"SELECT ID FROM A WHERE V = (SELECT MAX(V) FROM A)"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Run(u"SELECT ID FROM A WHERE V > (SELECT V FROM B WHERE ID = 2)"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM A WHERE V = (SELECT V FROM B)"); }), 20247);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM A WHERE V = (SELECT V FROM B WHERE ID = 9)"); }), 20249);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM A WHERE V = (SELECT ID, V FROM B WHERE ID = 1)"); }), 20246);
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM A WHERE V IN (SELECT ID, V FROM B)"); }), 20246);
}

TEST_F(SubqueryRun, AnUncorrelatedInRunsOnceAndAnswersARepeatedProbeFromItsCache) {
  Fill(u"A", {{1, 1, "a", 1}, {2, 1, "b", 2}, {3, 1, "c", 3}, {4, 2, "d", 4}, {5, 1, "e", 5}});
  Fill(u"B", {{1, 1, "a", 0}, {2, 3, "b", 0}});
  EXPECT_EQ(Sorted(Run(u"SELECT A.ID FROM A, B WHERE A.ID = B.ID AND A.K IN (SELECT K FROM B)")),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Sorted(Run(u"SELECT ID FROM A WHERE K IN (SELECT K FROM B)")),
            (std::vector<std::string>{"1", "2", "3", "5"}));
  std::vector<TVDBExprNodeSubquery*> nodes;
  CollectSubqueries(FindCondition(), nodes);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->Runs, 1);
  EXPECT_FALSE(nodes[0]->FCorrelated);
  // K is 1, 1, 1, 2, 1 along the rows: three answers come from the cache.
  EXPECT_LE(nodes[0]->Probes, 3);
}

TEST_F(SubqueryRun, ACorrelatedSubqueryRunsForEveryOuterRowWithItsValues) {
  Fill(u"A", {{1, 1, "a", 1}, {2, 2, "b", 2}, {3, 3, "c", 3}});
  Fill(u"B", {{1, 1, "a", 0}, {2, 3, "b", 0}, {3, 3, "c", 0}});
  EXPECT_EQ(Sorted(Run(u"SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K)")),
            (std::vector<std::string>{"1", "3"}));
  std::vector<TVDBExprNodeSubquery*> nodes;
  CollectSubqueries(FindCondition(), nodes);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(nodes[0]->FCorrelated);
  EXPECT_GE(nodes[0]->Runs, 3);
  EXPECT_EQ(Sorted(Run(u"SELECT ID FROM A WHERE 2 = (SELECT COUNT(*) FROM B WHERE B.K = A.K)")),
            (std::vector<std::string>{"3"}));
}

TEST_F(SubqueryRun, AFailingCorrelatedSubqueryLeavesTheStatementUsable) {
  Fill(u"A", {{1, 1, "a", 1}, {2, 2, "b", 2}});
  Fill(u"B", {{1, 1, "a", 0}, {2, 1, "b", 0}});
  // A's first row meets two rows of B: 20247 while the outer scan stands on it.
  EXPECT_EQ(NativeCode([&] { Run(u"SELECT ID FROM A WHERE V = (SELECT V FROM B WHERE B.K = A.K)"); }), 20247);
  EXPECT_EQ(Sorted(Run(u"SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K)")),
            (std::vector<std::string>{"1"}));
}

TEST_F(SubqueryRun, DeeplyNestedSubqueriesMeetTheDepthBound) {
  Fill(u"A", {{1, 1, "a", 1}});
  std::u16string sql = u"SELECT ID FROM A WHERE ID IN ";
  std::u16string tail;
  for (int i = 0; i < 400; ++i) {
    sql += u"(SELECT ID FROM A WHERE ID IN ";
    tail += u")";
  }
  sql += u"(1)" + tail;
  const int32_t code = NativeCode([&] { Run(sql); });
  EXPECT_EQ(code, 30064);
}

#ifdef QZR_HAVE_SQLITE
TEST_F(SubqueryRun, RandomTablesGiveSqlitesRows) {
  // Ours first, then SQLite's form where the two dialects differ.
  const std::pair<const char*, const char*> kCases[] = {
      {"SELECT ID FROM A WHERE K IN (SELECT K FROM B WHERE K IS NOT NULL)", nullptr},
      {"SELECT ID FROM A WHERE K NOT IN (SELECT K FROM B WHERE K IS NOT NULL) AND K IS NOT NULL", nullptr},
      {"SELECT ID FROM A WHERE S IN (SELECT S FROM B WHERE S IS NOT NULL)", nullptr},
      {"SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K)", nullptr},
      {"SELECT ID FROM A WHERE NOT EXISTS (SELECT * FROM B WHERE B.S = A.S AND B.V > A.V)", nullptr},
      {"SELECT ID FROM A WHERE V > ALL (SELECT V FROM B WHERE B.K = A.K)",
       "SELECT ID FROM A WHERE NOT EXISTS (SELECT * FROM B WHERE B.K = A.K AND NOT (A.V > B.V))"},
      {"SELECT ID FROM A WHERE V > ANY (SELECT V FROM B)", "SELECT ID FROM A WHERE V > (SELECT MIN(V) FROM B)"},
      {"SELECT ID FROM A WHERE V <= SOME (SELECT V FROM B WHERE B.K = A.K)",
       "SELECT ID FROM A WHERE V <= (SELECT MAX(V) FROM B WHERE B.K = A.K)"},
      {"SELECT ID FROM A WHERE V < ALL (SELECT V FROM B)",
       "SELECT ID FROM A WHERE NOT EXISTS (SELECT * FROM B WHERE NOT (A.V < B.V))"},
      {"SELECT A.ID, B.ID FROM A, B WHERE A.K = B.K AND EXISTS (SELECT * FROM C WHERE C.S = B.S)", nullptr},
      {"SELECT K, COUNT(*) FROM A WHERE ID IN (SELECT ID FROM B) GROUP BY K", nullptr},
      {"SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K) AND V > 40 OR ID = 1", nullptr},
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K WHERE A.V > (SELECT MIN(V) FROM C) ORDER BY 1, 2", nullptr},
      // DISTINCT and TOP inside a subquery, uncorrelated and correlated.
      {"SELECT ID FROM A WHERE K IN (SELECT DISTINCT K FROM B WHERE K IS NOT NULL)", nullptr},
      {"SELECT ID FROM A WHERE V > (SELECT TOP 1 V FROM B ORDER BY V DESC)",
       "SELECT ID FROM A WHERE V > (SELECT V FROM B ORDER BY V DESC LIMIT 1)"},
      {"SELECT ID FROM A WHERE EXISTS (SELECT DISTINCT S FROM B WHERE B.K = A.K)", nullptr},
      {"SELECT ID FROM A WHERE EXISTS (SELECT TOP 1 B.V FROM B JOIN C ON B.S = C.S WHERE B.K = A.K ORDER BY B.V)",
       "SELECT ID FROM A WHERE EXISTS (SELECT B.V FROM B JOIN C ON B.S = C.S WHERE B.K = A.K ORDER BY B.V LIMIT 1)"},
      {"SELECT ID FROM A WHERE V IN (SELECT TOP 2 V FROM B WHERE B.K = A.K ORDER BY V DESC, ID)",
       "SELECT ID FROM A WHERE V IN (SELECT V FROM B WHERE B.K = A.K ORDER BY V DESC, ID LIMIT 2)"},
  };
  for (int round = 0; round < 5; ++round) {
    std::mt19937 rng(uint32_t(300 + round));
    const auto a = Generate(rng, 1 + int(rng() % 20));
    const auto b = Generate(rng, 1 + int(rng() % 20));
    const auto c = Generate(rng, int(rng() % 8));
    Fill(u"A", a);
    Fill(u"B", b);
    Fill(u"C", c);
    TSqlite lite;
    lite.Fill("a", a);
    lite.Fill("b", b);
    lite.Fill("c", c);
    for (const auto& [ours, theirs] : kCases) {
      SCOPED_TRACE(std::string(ours) + " round " + std::to_string(round));
      std::vector<std::string> rows;
      try {
        rows = Run(U(ours));
      } catch (const Exception& e) {
        ADD_FAILURE() << Utf16ToUtf8(e.Message());
        continue;
      }
      EXPECT_EQ(Sorted(rows), Sorted(lite.Rows(theirs ? theirs : ours)));
    }
    FProcessor.reset();
    DataSetTest::TearDown();
    DataSetTest::SetUp();
  }
}
#endif

} // namespace

namespace {

// A select list holding a subquery, handed to an operator that is no table of any database (as the SQL
// fuzz target does): asking the subquery's type ends in an engine error.
TEST(SubqueryParse, ASubqueryWhoseTablesCannotOpenRaisesAnEngineError) {
  qzrtest::TTestQuery query;
  TVDBSQLProcessor processor(&query);
  TVDBLexer lexer(u"SELECT (SELECT MAX(A) FROM Nowhere) AS m FROM T", false,
                  nullptr);
  ASSERT_TRUE(processor.ParseStatement(lexer));
  TVDBSQLSelect& s = *dynamic_cast<TVDBSQLUnion&>(*processor.Statement()).FRoot->Select;
  auto tree = qzrtest::TwoTables();
  try {
    tree->SetSelectList(s.FSelectList, int32_t(s.FSelectList.size()) - 1, false);
    ADD_FAILURE() << "no error";
  } catch (const EVDBException&) {
  } catch (const Exception& e) {
    ADD_FAILURE() << Utf16ToUtf8(e.Message());
  }
}

} // namespace

namespace {

// UPDATE's row form reads the first row of its subquery, every column of it.
TEST_F(SubqueryRun, ARowSubqueryGivesEveryColumnOfItsFirstRow) {
  Fill(u"A", {{1, 1, "a", 1}});
  Fill(u"B", {{7, 3, "x", 30}, {8, 4, "y", 40}});
  TVDBSQLProcessor processor(&FQuery);
  TVDBLexer lexer(u"UPDATE A SET (K, S, V) = (SELECT K, S, V FROM B WHERE ID = 8)", false, nullptr);
  ASSERT_TRUE(processor.ParseStatement(lexer));
  auto& update = dynamic_cast<TVDBSQLUpdate&>(*processor.Statement());
  ASSERT_TRUE(update.FRowExpression);
  update.FRowExpression->EvaluateRow();
  std::vector<std::string> values;
  for (int32_t i = 0; TVDBVariant* v = update.FRowExpression->GetRowValue(i); ++i) values.push_back(Text(*v));
  EXPECT_EQ(values, (std::vector<std::string>{"4", "y", "40"}));
  // No row: every value null.
  TVDBLexer none(u"UPDATE A SET (K, V) = (SELECT K, V FROM B WHERE ID = 9)", false, nullptr);
  ASSERT_TRUE(processor.ParseStatement(none));
  auto& empty = dynamic_cast<TVDBSQLUpdate&>(*processor.Statement());
  empty.FRowExpression->EvaluateRow();
  EXPECT_EQ(Text(*empty.FRowExpression->GetRowValue(0)), "NULL");
  EXPECT_EQ(Text(*empty.FRowExpression->GetRowValue(1)), "NULL");
  EXPECT_EQ(empty.FRowExpression->GetRowValue(2), nullptr);
}

} // namespace

namespace {

// UPDATE's row form stores the columns of the subquery's first row, read against each row being changed;
// a row with too few values changes nothing.
TEST_F(SubqueryRun, UpdatesRowFormStoresTheSubquerysRow) {
  Fill(u"A", {{1, 1, "a", 1}, {2, 2, "b", 2}, {3, 3, "c", 3}});
  Fill(u"B", {{7, 3, "x", 30}, {8, 4, "y", 40}});
  EXPECT_EQ(Exec(u"UPDATE A SET (K, S, V) = (SELECT K, S, V FROM B WHERE ID = 8) WHERE ID < 3"), 2);
  EXPECT_EQ(Exec(u"UPDATE A SET (S, V) = (SELECT S, V FROM B WHERE B.K = A.K) WHERE ID = 3"), 1);
  EXPECT_EQ(Exec(u"UPDATE A SET (V, K) = (SELECT ID, K FROM B WHERE ID = 9) WHERE ID = 1"), 1); // no row: nulls
  EXPECT_EQ(Sorted(Run(u"SELECT ID, K, S, V FROM A")),
            (std::vector<std::string>{"1|NULL|y|NULL", "2|4|y|40", "3|3|x|30"}));
  EXPECT_EQ(NativeCode([&] { Exec(u"UPDATE A SET (K, V) = (SELECT K FROM B WHERE ID = 7)"); }), 30359);
  EXPECT_EQ(Sorted(Run(u"SELECT ID, K, S, V FROM A")),
            (std::vector<std::string>{"1|NULL|y|NULL", "2|4|y|40", "3|3|x|30"}));
}

} // namespace

namespace {

// An uncorrelated subquery runs once: a statement that changes the table the subquery reads compares every
// row with the answer the table gave before the first change, as SQLite does.
// An uncorrelated scalar or EXISTS subquery lets its statement go once its answer is kept: every later row
// takes the kept answer, though the statement has changed the table the subquery read, and a select list of
// many such subqueries gives each its own value with its column's type.
TEST_F(SubqueryRun, AReleasedSubqueryAnswersEveryLaterRowAsItsFirstRun) {
  Fill(u"A", {{1, 1, "a", 10}, {2, 1, "b", 20}, {3, 1, "c", 30}, {4, 1, "d", 40}});
  EXPECT_EQ(Exec(u"UPDATE A SET V = (SELECT MAX(V) FROM A) + ID WHERE EXISTS (SELECT * FROM A WHERE V > 35)"), 4);
  EXPECT_EQ(Sorted(Run(u"SELECT ID, V FROM A")), (std::vector<std::string>{"1|41", "2|42", "3|43", "4|44"}));
  EXPECT_EQ(Exec(u"DELETE FROM A WHERE V < (SELECT MAX(V) FROM A) AND NOT EXISTS (SELECT * FROM A WHERE V < 42)"),
            0);
  UnicodeString list;
  std::vector<std::string> expected(1);
  for (int i = 0; i < 300; ++i) {
    const UnicodeString n = Utf8ToUtf16(std::to_string(i));
    list += (i ? u", " : u"") + (i % 3 == 0   ? u"(SELECT V + " + n + u" FROM A WHERE ID = 2)"
                                 : i % 3 == 1 ? u"(SELECT S FROM A WHERE V = " + n + u" + 40)"
                                              : u"(SELECT COUNT(*) FROM A WHERE V > " + n + u")");
    int count = 0;
    for (const int v : {41, 42, 43, 44}) count += v > i ? 1 : 0;
    const std::string text = i % 3 == 0   ? std::to_string(42 + i)
                             : i % 3 == 1 ? (i >= 1 && i <= 4 ? std::string(1, char('a' + i - 1)) : "NULL")
                                          : std::to_string(count);
    expected[0] += (i ? "|" : "") + text;
  }
  EXPECT_EQ(Run(u"SELECT " + list + u" FROM A WHERE ID = 1"), expected);
}

TEST_F(SubqueryRun, AnUncorrelatedSubqueryKeepsItsFirstAnswerWhileTheStatementChangesItsTable) {
  Fill(u"A", {{1, 1, "a", 10}, {2, 1, "b", 20}, {3, 1, "c", 30}, {4, 1, "d", 40}});
  EXPECT_EQ(Exec(u"UPDATE A SET V = V + 100 WHERE V < (SELECT MAX(V) FROM A)"), 3);
  EXPECT_EQ(Sorted(Run(u"SELECT ID, V FROM A")), (std::vector<std::string>{"1|110", "2|120", "3|130", "4|40"}));
  EXPECT_EQ(Exec(u"DELETE FROM A WHERE V > (SELECT MIN(V) FROM A) AND EXISTS (SELECT * FROM A WHERE V < 50)"), 3);
  EXPECT_EQ(Sorted(Run(u"SELECT ID, V FROM A")), (std::vector<std::string>{"4|40"}));
}

} // namespace

namespace {

// A query's correlated subquery keeps its answer for the enclosing values each run read: a later row with
// the same values (nulls among them) takes it without a run. Each statement is run again with a subquery
// that reads the clock, which keeps nothing, so the kept answers are checked against runs for every row.
TEST_F(SubqueryRun, ACorrelatedSubqueryAnswersRepeatedOuterValuesAsARunWould) {
  // K repeats 1 and 2 and is null twice (-1).
  Fill(u"A", {{1, 1, "a", 10}, {2, 2, "b", 20}, {3, 1, "c", 30}, {4, -1, "d", 40}, {5, 2, "e", 50},
              {6, -1, "f", 60}, {7, 1, "a", 70}, {8, 3, "g", 80}});
  Fill(u"B", {{1, 1, "a", 15}, {2, 1, "c", 35}, {3, 2, "b", 5}, {4, -1, "d", 45}, {5, 3, "x", 90}});
  // Each statement with the answers its WHERE subquery takes from earlier rows: K has four values over the
  // eight rows; a run that also reads A.V, or a probe that does not repeat, has no earlier answer.
  const std::pair<const char16_t*, int32_t> statements[] = {
      {u"SELECT ID FROM A WHERE V > (SELECT MAX(V) FROM B WHERE B.K = A.K@)", 4},
      {u"SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K@)", 4},
      {u"SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.K = A.K AND B.V < A.V@)", 0},
      {u"SELECT ID FROM A WHERE S IN (SELECT S FROM B WHERE B.K = A.K@)", 1},
      {u"SELECT ID FROM A WHERE V > ALL (SELECT V FROM B WHERE B.K = A.K@)", 0},
      {u"SELECT ID FROM A WHERE V < ANY (SELECT V FROM B WHERE B.K = A.K@)", 0},
      {u"SELECT ID, (SELECT COUNT(*) FROM B WHERE B.K = A.K@) FROM A", -1},
      {u"SELECT K, COUNT(*) FROM A GROUP BY K HAVING COUNT(*) > (SELECT COUNT(*) FROM B WHERE B.K = A.K@)", -1},
  };
  auto with = [](const char16_t* sql, const char16_t* extra) {
    UnicodeString s = sql;
    s.replace(s.find(u'@'), 1, extra);
    return s;
  };
  for (const auto& [sql, reused] : statements) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    const std::vector<std::string> kept = Sorted(Run(with(sql, u"")));
    std::vector<TVDBExprNodeSubquery*> nodes;
    CollectSubqueries(FindCondition(), nodes);
    const bool inWhere = reused >= 0;
    if (inWhere) {
      ASSERT_EQ(nodes.size(), 1u);
      EXPECT_TRUE(nodes[0]->FCorrelated);
      EXPECT_EQ(nodes[0]->Reused, reused);
      EXPECT_EQ(nodes[0]->Runs + nodes[0]->Reused, 8);
    }
    EXPECT_EQ(kept, Sorted(Run(with(sql, u" AND CURRENT_DATE IS NOT NULL"))));
    if (inWhere) {
      nodes.clear();
      CollectSubqueries(FindCondition(), nodes);
      ASSERT_FALSE(nodes.empty());
      EXPECT_EQ(nodes[0]->Reused, 0);
    }
  }
  // The answers themselves, for one of each kind.
  // The answers themselves for two of them; a null K meets no row of B.
  EXPECT_EQ(Sorted(Run(with(statements[0].first, u""))), (std::vector<std::string>{"2", "5", "7"}));
  EXPECT_EQ(Sorted(Run(with(statements[1].first, u""))), (std::vector<std::string>{"1", "2", "3", "5", "7", "8"}));
}

} // namespace

namespace {

// An uncorrelated subquery inside a correlated one is made anew with every run of the enclosing one; it
// runs once for the statement, the later copies taking the first one's answer and type. Each statement is
// run again with a clock word inside the inner subquery, which keeps nothing, and SQLite gives the rows.
TEST_F(SubqueryRun, AnUncorrelatedSubqueryInsideACorrelatedOneRunsOnceForTheStatement) {
  const std::vector<TRow> a = {{1, 1, "a", 10}, {2, 2, "b", 20}, {3, 1, "c", 30}, {4, -1, "d", 40},
                               {5, 2, "e", 50}, {6, 3, "f", 60}, {7, 4, "a", 70}, {8, 3, "g", 80}};
  const std::vector<TRow> b = {{1, 1, "a", 15}, {2, 1, "c", 35}, {3, 2, "b", 5}, {4, -1, "d", 45}, {5, 3, "x", 90},
                               {6, 4, "y", 65}};
  Fill(u"A", a);
  Fill(u"B", b);
  // The correlated subquery reads A.V, which differs on every row, so it runs for each of the eight rows.
  // The last one's correlated node sits in the select list, which the result no longer holds: its rows alone
  // are checked.
  const char* const statements[] = {
      "SELECT ID FROM A WHERE 1 < (SELECT COUNT(*) FROM B WHERE B.V < A.V AND B.V < (SELECT MAX(V) FROM A WHERE ID > 2@))",
      "SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.V > A.V AND EXISTS (SELECT * FROM A WHERE V > 75@))",
      "SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE B.V > A.V AND NOT EXISTS (SELECT * FROM A WHERE V > 95@))",
      "SELECT ID, (SELECT COUNT(*) FROM B WHERE B.V > A.V AND B.V < (SELECT MAX(V) - 10 FROM B WHERE ID > 0@)) FROM A",
  };
  auto with = [](const char* sql, const char* extra) {
    std::string s = sql;
    s.replace(s.find('@'), 1, extra);
    return s;
  };
  auto correlated = [&]() -> TVDBExprNodeSubquery* {
    std::vector<TVDBExprNodeSubquery*> nodes;
    CollectSubqueries(FindCondition(), nodes);
    return nodes.empty() ? nullptr : nodes[0];
  };
#ifdef QZR_HAVE_SQLITE
  TSqlite lite;
  lite.Fill("a", a);
  lite.Fill("b", b);
#endif
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const bool inWhere = sql != statements[3];
    const std::vector<std::string> kept = Sorted(Run(U(with(sql, ""))));
    if (inWhere) {
      TVDBExprNodeSubquery* node = correlated();
      ASSERT_NE(node, nullptr);
      EXPECT_TRUE(node->FCorrelated);
      EXPECT_EQ(node->Runs, 8);
      // The first copy or two run (one made while the statement was planned); every later one takes the answer.
      EXPECT_GE(node->NestedReused(), node->Runs - 2);
    }
    EXPECT_EQ(kept, Sorted(Run(U(with(sql, " AND CURRENT_DATE IS NOT NULL")))));
    if (inWhere) {
      TVDBExprNodeSubquery* node = correlated();
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->NestedReused(), 0);
    }
#ifdef QZR_HAVE_SQLITE
    EXPECT_EQ(kept, Sorted(lite.Rows(with(sql, ""))));
#endif
  }
}

} // namespace

namespace {

// An uncorrelated IN subquery over texts keeps each distinct value once and looks a probe up by its text: a
// probe is compared with the kept values equal to it only, not with every row, and the answers are those of
// comparing with every row (case-sensitive; a null finds a null).
TEST_F(SubqueryRun, AnInProbeOfTextIsComparedOnlyWithTheKeptValuesEqualToIt) {
  std::vector<TRow> a, b;
  const std::vector<std::string> probes = {"a", "A", "b", "\xC3\xA4", "\xC3\x84", "ab", "aB", "zz", "", "Ab", "z"};
  for (size_t i = 0; i < 40; ++i) a.push_back({int(i) + 1, 1, probes[i % probes.size()], 0});
  const std::vector<std::string> kept = {"a", "B", "\xC3\xA4", "ab", "", "z"}; // "" is null
  for (size_t i = 0; i < 300; ++i) b.push_back({int(i) + 1, 1, kept[i % kept.size()], 0});
  Fill(u"A", a);
  Fill(u"B", b);
  for (const bool negated : {false, true}) {
    SCOPED_TRACE(negated);
    std::vector<std::string> expected;
    for (const TRow& r : a)
      if ((std::find(kept.begin(), kept.end(), r.S) != kept.end()) != negated) expected.push_back(std::to_string(r.Id));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Sorted(Run(negated ? u"SELECT ID FROM A WHERE S NOT IN (SELECT S FROM B)"
                                 : u"SELECT ID FROM A WHERE S IN (SELECT S FROM B)")),
              expected);
    std::vector<TVDBExprNodeSubquery*> nodes;
    CollectSubqueries(FindCondition(), nodes);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->Runs, 1);
    // One comparison at most for each probe that finds its value: none for the rest.
    EXPECT_LE(nodes[0]->Compared, int64_t(a.size()));
  }
}

} // namespace
