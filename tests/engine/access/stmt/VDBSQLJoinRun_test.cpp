// Joins and grouping run through the processor over MEMORY tables, the rows compared as multisets with
// SQLite's over the same generated rows (duplicates and nulls in integer and text keys); the temporary-index
// order the merge relies on; the join and grouping errors.
#include "tests/engine/access/stmt/QueryRunSupport.h"
#include "engine/access/ao/VDBAOTableExpr.h"

#include <map>

using namespace qzr;
using namespace qzrtest;

namespace {

TEST_F(JoinRun, TemporaryIndexOrderIsTheCaseSensitiveCompareOrder) {
  std::mt19937 rng(7);
  std::vector<TRow> rows = Generate(rng, 120);
  Fill(u"A", rows);
  for (const char16_t* column : {u"S", u"K"}) {
    SCOPED_TRACE(Utf16ToUtf8(column));
    auto table = std::make_unique<TVDBTable>();
    table->SetDatabaseName(u"MEMORY");
    table->SetTableName(u"A");
    TVDBAOTable op(u"A", std::move(table), false, u"");
    op.SetOrderBy(column, UnicodeString(), UnicodeString());
    op.Execute(false, 0, 0);
    int32_t link = -1;
    ASSERT_TRUE(op.FindLinkByName(column, link));
    std::vector<std::unique_ptr<TVDBVariant>> seen;
    for (op.First(); !op.Eof(); op.Next()) {
      auto v = std::make_unique<TVDBVariant>();
      TVDBVariant read;
      op.GetFieldValue(read, link, true);
      v->Assign(read, true);
      if (!seen.empty()) {
        EXPECT_NE(seen.back()->CompareWith(*v, false, false, false), 2) << Text(*v);
      }
      seen.push_back(std::move(v));
    }
    EXPECT_EQ(seen.size(), rows.size());
  }
}

TEST_F(JoinRun, AKeyWithThreeEqualRightRowsPairsThreeTimesForEveryLeftRowOfTheKey) {
  Fill(u"A", {{1, 5, "x", 1}, {2, 5, "y", 2}, {3, -1, "", 3}, {4, 7, "w", 4}});
  Fill(u"B", {{10, 5, "p", 0}, {11, 5, "q", 0}, {12, 5, "r", 0}, {13, -1, "", 0}, {14, 6, "s", 0}});
  EXPECT_EQ(Sorted(Run(u"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K")),
            (std::vector<std::string>{"1|10", "1|11", "1|12", "2|10", "2|11", "2|12"}));
  EXPECT_EQ(Sorted(Run(u"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K")),
            (std::vector<std::string>{"1|10", "1|11", "1|12", "2|10", "2|11", "2|12", "3|NULL", "4|NULL"}));
  EXPECT_EQ(Sorted(Run(u"SELECT A.ID, B.ID FROM A FULL OUTER JOIN B ON A.K = B.K AND B.ID <> 11")),
            (std::vector<std::string>{"1|10", "1|12", "2|10", "2|12", "3|NULL", "4|NULL", "NULL|11", "NULL|13",
                                      "NULL|14"}));
}

TEST_F(JoinRun, AnInnerJoinLooksUpTheRightInputsRowsAndTheColumnsKeepTheirOrder) {
  Fill(u"A", {{1, 1, "a", 1}, {2, 2, "b", 2}, {3, 2, "c", 3}, {4, 3, "d", 4}, {5, 9, "e", 5}});
  Fill(u"B", {{7, 2, "p", 0}});
  EXPECT_EQ(Run(u"SELECT * FROM A JOIN B ON A.K = B.K").size(), 2u);
  // The join under the final projection of a freshly parsed statement, run alone.
  const UnicodeString text = u"SELECT * FROM A JOIN B ON A.K = B.K";
  TVDBSQLProcessor processor(&FQuery);
  TVDBLexer lexer(text, false, &processor.Params());
  ASSERT_TRUE(processor.ParseStatement(lexer));
  auto* command = dynamic_cast<TVDBSQLCursorCommand*>(processor.Statement());
  ASSERT_NE(command, nullptr);
  auto tree = command->BuildOperatorTree(&FQuery, true, 0, 0, false);
  ASSERT_NE(dynamic_cast<TVDBAOTableExpr*>(tree.get()), nullptr);
  std::unique_ptr<TVDBAO> input = std::move(tree->FLeft);
  auto* join = dynamic_cast<TVDBAOJoin*>(input.get());
  ASSERT_NE(join, nullptr);
  ASSERT_TRUE(join->OpenTables());
  join->Execute(true, 0, 0);
  EXPECT_TRUE(join->FLookup);
  EXPECT_EQ(join->FLeft->RecordCount(), 5); // A is read as it comes, B's rows are looked up
  EXPECT_EQ(join->ResultTable(), nullptr);  // its rows stream to the projection above
  EXPECT_EQ(Sorted(Run(u"SELECT * FROM A JOIN B ON A.K = B.K")),
            (std::vector<std::string>{"2|2|b|2|7|2|p|0", "3|2|c|3|7|2|p|0"}));
}

// Inputs ordered by an index of their own (the engine takes a matching index for the ORDER BY) join as
// inputs sorted by a temporary index do.
TEST_F(JoinRun, InputsWithIndexesOnTheirJoinColumnsGiveTheSameRows) {
  std::mt19937 rng(11);
  const auto a = Generate(rng, 30), b = Generate(rng, 30);
  const char16_t* const queries[] = {u"SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K",
                                     u"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.S = B.S",
                                     u"SELECT K, COUNT(*), SUM(V) FROM A GROUP BY K"};
  Fill(u"A", a);
  Fill(u"B", b);
  std::vector<std::vector<std::string>> plain;
  for (const char16_t* q : queries) plain.push_back(Sorted(Run(q)));
  FProcessor.reset();
  DataSetTest::TearDown();
  DataSetTest::SetUp();
  Fill(u"A", a, {{u"ByKV", {u"K", u"V"}}, {u"ByS", {u"S"}}});
  Fill(u"B", b, {{u"ByK", {u"K"}}, {u"ByS", {u"S"}}});
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(Sorted(Run(queries[i])), plain[i]) << Utf16ToUtf8(queries[i]);
}

TEST_F(JoinRun, NaturalJoinPairsEqualNamesAndNamesTheSecondColumnX1) {
  Fill(u"A", {{1, 1, "a", 1}, {2, 2, "b", 2}});
  Fill(u"B", {{1, 1, "a", 1}, {2, 5, "b", 2}});
  EXPECT_EQ(Sorted(Run(u"SELECT * FROM A NATURAL JOIN B")), (std::vector<std::string>{"1|1|a|1|1|1|a|1"}));
  TVDBAO& tree = *dynamic_cast<TVDBSQLCursorCommand*>(FProcessor->Statement())->FTree;
  EXPECT_EQ(tree.Link(0).FieldName, u"ID");
  EXPECT_EQ(tree.Link(4).FieldName, u"ID_1");
}

TEST_F(JoinRun, JoinAndGroupingErrors) {
  Fill(u"A", {{1, 1, "a", 1}});
  Fill(u"B", {{1, 1, "a", 1}});
  CreateTable(u"C", {{u"W"}});
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"SELECT * FROM A JOIN B USING (Nope)", 10331},
      {u"SELECT * FROM A JOIN C USING (K)", 10332},
      {u"SELECT Nope, COUNT(*) FROM A GROUP BY K", 10341},
      {u"SELECT * FROM A JOIN B ON ID = B.K", 10404},
      {u"SELECT * FROM A JOIN B ON A.K = ID", 10405},
      {u"SELECT * FROM A JOIN B ON A.K = B.K AND Nope = 1", 20270},
      {u"SELECT * FROM A LEFT B", 30171},
      // A WHERE name no item has is no column at all, as in the select list; over one table the condition
      // is one no operator takes.
      {u"SELECT * FROM A, B WHERE Nope = 1", 10305},
      {u"SELECT * FROM A JOIN B ON A.K = B.K WHERE ID_1 > 1", 10305},
      {u"SELECT * FROM A WHERE Nope = 1", 30144},
      {u"SELECT K, V FROM A GROUP BY K", 10342},
      {u"SELECT K FROM A GROUP BY Nope", 20245},
      {u"SELECT V + 1 AS x, COUNT(*) FROM A GROUP BY K", 20269},
      {u"SELECT COUNT(*) AS c FROM A GROUP BY c", 20245},
  };
  for (const auto& [sql, code] : cases) EXPECT_EQ(NativeCode([&, text = sql] { Run(text); }), code) << Utf16ToUtf8(sql);
}

TEST_F(JoinRun, CountAllWithoutGroupByReadsNoRowUnlessHavingCounts) {
  std::vector<TRow> rows;
  for (int i = 1; i <= 10; ++i) rows.push_back({i, i % 3, "a", i});
  Fill(u"A", rows);
  EXPECT_EQ(Run(u"SELECT COUNT(*), COUNT(*) FROM A"), (std::vector<std::string>{"10|10"}));
  EXPECT_EQ(Run(u"SELECT COUNT(*) FROM A HAVING COUNT(*) > 5"), (std::vector<std::string>{"10"}));
  EXPECT_EQ(Run(u"SELECT COUNT(*) FROM A HAVING COUNT(*) > 50"), (std::vector<std::string>{}));
  EXPECT_EQ(Run(u"SELECT SUM(V), COUNT(V) FROM A WHERE ID > 100"), (std::vector<std::string>{"NULL|0"}));
  EXPECT_EQ(Run(u"SELECT K, SUM(V) FROM A WHERE ID > 100 GROUP BY K"), (std::vector<std::string>{}));
  EXPECT_EQ(Run(u"SELECT COUNT(DISTINCT K) FROM A"), (std::vector<std::string>{"3"}));
}

#ifdef QZR_HAVE_SQLITE
// Every join kind, grouping and HAVING over random tables, as multisets; ORDER BY as sequences where the
// order is total.
TEST_F(JoinRun, RandomTablesGiveSqlitesRows) {
  const char* kCases[] = {
      "SELECT A.ID, B.ID FROM A CROSS JOIN B",
      "SELECT A.ID, B.ID, A.K FROM A JOIN B ON A.K = B.K",
      "SELECT A.ID, B.ID FROM A INNER JOIN B ON A.S = B.S",
      "SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K AND A.S = B.S",
      "SELECT A.ID, B.ID FROM A JOIN B ON A.K = B.K AND A.V < B.V",
      "SELECT A.ID, B.ID FROM A JOIN B ON A.V < B.V - 80",
      "SELECT A.ID, B.ID FROM A, B WHERE A.K = B.K AND A.V > 50",
      "SELECT A.ID, B.ID FROM A, B WHERE B.S = A.S",
      "SELECT A.ID, B.ID FROM A, B WHERE A.V + B.V = 100",
      "SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K",
      "SELECT A.ID, B.ID FROM A LEFT OUTER JOIN B ON A.S = B.S AND B.V > 30",
      "SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.V < B.V - 90",
      "SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.K = B.K",
      "SELECT A.ID, B.ID FROM A RIGHT OUTER JOIN B ON A.S = B.S AND A.V > 30",
      "SELECT A.ID, B.ID FROM A FULL JOIN B ON A.K = B.K",
      "SELECT A.ID, B.ID FROM A FULL OUTER JOIN B ON A.S = B.S AND A.V < B.V",
      "SELECT A.ID, B.ID FROM A FULL JOIN B ON A.V < B.V - 90",
      "SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K WHERE B.ID IS NULL",
      "SELECT A.ID, B.ID, C.ID FROM A, B, C WHERE A.K = B.K AND B.S = C.S",
      "SELECT A.ID, B.ID, C.ID FROM A JOIN B ON A.K = B.K LEFT JOIN C ON B.S = C.S",
      "SELECT A.ID, C.ID FROM A JOIN C USING (K)",
      "SELECT K, COUNT(*), SUM(V), MIN(V), MAX(V), COUNT(S) FROM A GROUP BY K",
      "SELECT S, COUNT(*), SUM(V) FROM A GROUP BY S",
      "SELECT K, S, COUNT(*) FROM A GROUP BY K, S",
      "SELECT K, COUNT(*) FROM A GROUP BY K HAVING COUNT(*) > 3",
      "SELECT K, SUM(V) FROM A GROUP BY K HAVING K > 1 AND SUM(V) > 100",
      "SELECT COUNT(*), SUM(V), MIN(K), MAX(K) FROM A",
      "SELECT COUNT(*) FROM A WHERE V > 50",
      "SELECT B.S, COUNT(*), SUM(A.V) FROM A JOIN B ON A.K = B.K GROUP BY B.S",
      "SELECT A.K, COUNT(B.ID) FROM A LEFT JOIN B ON A.K = B.K GROUP BY A.K",
  };
  for (int round = 0; round < 6; ++round) {
    std::mt19937 rng(uint32_t(100 + round));
    const auto a = Generate(rng, int(rng() % 25));
    const auto b = Generate(rng, int(rng() % 25));
    const auto c = Generate(rng, int(rng() % 10));
    Fill(u"A", a);
    Fill(u"B", b);
    Fill(u"C", c);
    TSqlite lite;
    lite.Fill("a", a);
    lite.Fill("b", b);
    lite.Fill("c", c);
    for (const char* sql : kCases) {
      SCOPED_TRACE(std::string(sql) + " round " + std::to_string(round));
      ExpectSqliteRows(lite, sql, false);
    }
    FProcessor.reset();
    DataSetTest::TearDown();
    DataSetTest::SetUp();
  }
}

// An inner or left outer join looks each left key up among the right input's rows: keys of two types
// (whole numbers against floats and digit texts), several rows of one key and null keys on either side,
// a right input that is not a table (a grouped subquery) and a chain of such joins, as SQLite answers.
TEST_F(JoinRun, LookedUpKeysOfMixedTypesNullsAndDuplicatesGiveSqlitesRows) {
  Fill(u"A", {{1, 1, "a", 10}, {2, 2, "b", 20}, {3, -1, "", 30}, {4, 3, "c", 40}, {5, 1, "a", 50}, {6, 4, "", 60}});
  Fill(u"B", {{1, 1, "a", 0}, {2, 1, "", 1}, {3, -1, "b", 2}, {4, 3, "c", 3}, {5, 3, "c", 4}});
  Execute(u"CREATE TABLE M (ID INTEGER, F FLOAT, T VARCHAR(10))");
  TSqlite lite;
  lite.Fill("a", {{1, 1, "a", 10}, {2, 2, "b", 20}, {3, -1, "", 30}, {4, 3, "c", 40}, {5, 1, "a", 50}, {6, 4, "", 60}});
  lite.Fill("b", {{1, 1, "a", 0}, {2, 1, "", 1}, {3, -1, "b", 2}, {4, 3, "c", 3}, {5, 3, "c", 4}});
  lite.Exec("CREATE TABLE m (id INTEGER, f REAL, t TEXT)");
  for (const char* row : {"1, 1.0, '1'", "2, 2.5, '2'", "3, NULL, NULL", "4, 3.0, '3'", "5, 1.0, '1'", "6, 4.0, 'c'"}) {
    Execute(U(std::string("INSERT INTO M VALUES (") + row + ")"));
    lite.Exec(std::string("INSERT INTO m VALUES (") + row + ")");
  }
  const char* kCases[] = {
      "SELECT A.ID, M.ID FROM A JOIN M ON A.K = M.F",
      "SELECT A.ID, M.ID FROM A LEFT JOIN M ON A.K = M.F",
      "SELECT A.ID, M.ID FROM A LEFT JOIN M ON M.F = A.K AND M.ID > 1",
      "SELECT A.ID, M.ID FROM A JOIN M ON A.S = M.T",
      "SELECT A.ID, M.ID FROM A JOIN M ON A.K = M.T",
      "SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.K = B.K AND A.S = B.S",
      "SELECT A.ID, B.ID FROM A, B WHERE B.K = A.K AND A.V > 15",
      "SELECT A.ID, G.K, G.N FROM A JOIN (SELECT K, COUNT(*) AS N FROM B GROUP BY K) G ON A.K = G.K",
      "SELECT A.ID, G.N FROM A LEFT JOIN (SELECT K, COUNT(*) AS N FROM B GROUP BY K) G ON A.K = G.K",
      "SELECT A.ID, B.ID, M.ID FROM A, B, M WHERE A.K = B.K AND B.V = M.ID - 1",
      "SELECT A.ID, B.ID, M.ID FROM A LEFT JOIN B ON A.K = B.K LEFT JOIN M ON B.ID = M.ID",
      "SELECT X.ID, Y.ID FROM A X JOIN A Y ON X.K = Y.K",
  };
  for (const char* sql : kCases) {
    SCOPED_TRACE(sql);
    ExpectSqliteRows(lite, sql, false);
  }
}

// Joins compare whole-number keys of one type by their values, in the order the indexes sort them: keys of
// each whole-number type, negative and past 32 bits, and of two types against each other, looked up and
// merged, as SQLite answers. A lookup join's right rows with equal keys pair in the order the input gives
// them, whether they come nearly in key order (sorted by moving rows back) or far from it (many rows,
// merge-sorted).
TEST_F(JoinRun, LookedUpWholeNumberKeysPairInTheRightInputsOrder) {
  TSqlite lite;
  for (const char* sql : {"CREATE TABLE L (ID INTEGER, S SMALLINT, I INTEGER, B LARGEINT)",
                          "CREATE TABLE R (ID INTEGER, S SMALLINT, I INTEGER, B LARGEINT)"}) {
    Execute(U(sql));
    lite.Exec(sql);
  }
  const int64_t kKeys[] = {-32768, -300, -2, -1, 0, 1, 2, 255, 256, 32767};
  auto insert = [&](const char* table, int id, int64_t key) {
    const int64_t wide = key * 65535, large = key * 4294967311LL;
    const std::string row = std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id) + ", " +
                            std::to_string(key) + ", " + std::to_string(wide) + ", " + std::to_string(large) + ")";
    Execute(U(row));
    lite.Exec(row);
  };
  // Seven of the keys on the left, every key on the right: some right keys pair with nothing.
  for (int i = 0; i < 7; ++i) insert("L", i, kKeys[(i * 7) % 10]);
  // 400 right rows, keys descending with every key 40 times: far out of key order.
  for (int i = 0; i < 400; ++i) insert("R", i, kKeys[9 - i / 40]);
  const char* kCases[] = {
      "SELECT L.ID, R.ID FROM L JOIN R ON L.S = R.S",
      "SELECT L.ID, R.ID FROM L JOIN R ON L.I = R.I",
      "SELECT L.ID, R.ID FROM L LEFT JOIN R ON L.B = R.B AND R.ID < 200",
      "SELECT L.ID, R.ID FROM L JOIN R ON L.S = R.I",
      "SELECT L.ID, R.ID FROM L JOIN R ON L.I = R.B",
      // Merge joins walk inputs sorted by an index in the same order.
      "SELECT L.ID, R.ID FROM L FULL JOIN R ON L.S = R.S",
      "SELECT L.ID, R.ID FROM L RIGHT JOIN R ON L.B = R.B AND L.ID > 2",
  };
  for (const char* sql : kCases) {
    SCOPED_TRACE(sql);
    ExpectSqliteRows(lite, sql, false);
  }
  // The pairs of a left row, in the order they come: ascending right IDs, as the right rows were read.
  auto groupsInInputOrder = [&](const char16_t* sql) {
    std::map<std::string, std::vector<int>> pairs;
    for (const std::string& row : Run(sql)) {
      const size_t bar = row.find('|');
      pairs[row.substr(0, bar)].push_back(std::stoi(row.substr(bar + 1)));
    }
    EXPECT_EQ(pairs.size(), 7u) << Utf16ToUtf8(sql);
    for (const auto& [left, right] : pairs) EXPECT_TRUE(std::is_sorted(right.begin(), right.end())) << left;
  };
  groupsInInputOrder(u"SELECT L.ID, R.ID FROM L JOIN R ON L.I = R.I");
  // Few right rows nearly in key order: the last two of each key come first.
  Execute(u"DELETE FROM R WHERE ID - (ID / 40) * 40 BETWEEN 2 AND 37");
  groupsInInputOrder(u"SELECT L.ID, R.ID FROM L JOIN R ON L.B = R.B");
}

// Counts and sums over a join without GROUP BY read the joined rows as they come (a cross join's count is
// the product of its inputs' counts, any other join's the pairs it walks to), and a TOP of a sorted cross
// join keeps only its first rows while the pairs come: both as SQLite answers over 80 rows joined with
// themselves (6,400 pairs, past the rows a sort keeps before it cuts).
TEST_F(JoinRun, CountsAndSortedTopsOverJoinsReadThePairsAsTheyCome) {
  std::mt19937 rng(11);
  const auto a = Generate(rng, 80);
  const auto c = Generate(rng, 12);
  Fill(u"A", a);
  Fill(u"C", c);
  TSqlite lite;
  lite.Fill("a", a);
  lite.Fill("c", c);
  const char* counts[] = {
      "SELECT COUNT(*) FROM A x, A y",
      "SELECT COUNT(*) FROM A x, A y WHERE x.ID < y.ID",
      "SELECT COUNT(*) FROM A x, A y WHERE x.K IS NULL",
      "SELECT COUNT(*), SUM(y.V), COUNT(y.K) FROM A x, A y WHERE x.V > 50",
      "SELECT COUNT(*) FROM A x JOIN A y ON x.K = y.K",
      "SELECT COUNT(*) FROM A x LEFT JOIN C y ON x.K = y.K",
      "SELECT COUNT(*) FROM A x FULL JOIN C y ON x.S = y.S",
      "SELECT COUNT(*) FROM A x, C y, A z WHERE x.K = z.K",
      "SELECT COUNT(*) FROM A x, C y, A z",
  };
  for (const char* sql : counts) {
    SCOPED_TRACE(sql);
    ExpectSqliteRows(lite, sql, false);
  }
  // Orders that are total, as SQLite returns them (nulls first ascending, last descending).
  struct TTop {
    int Count;
    const char* Order;
  };
  const TTop tops[] = {{3, "y.ID DESC, x.ID DESC"}, {5, "y.K DESC, x.V, x.ID, y.ID"},
                       {3100, "x.V, y.K DESC, x.ID, y.ID"}, {4000, "x.K, y.K DESC, y.ID, x.ID"}};
  for (const TTop& t : tops) {
    const std::string rest = " x.ID, y.ID, x.K, y.V FROM A x, A y ORDER BY " + std::string(t.Order);
    SCOPED_TRACE(rest);
    std::vector<std::string> ours;
    try {
      ours = Run(U("SELECT TOP " + std::to_string(t.Count) + rest));
    } catch (const Exception& e) {
      ADD_FAILURE() << Utf16ToUtf8(e.Message());
      continue;
    }
    EXPECT_EQ(ours, lite.Rows("SELECT" + rest + " LIMIT " + std::to_string(t.Count)));
  }
  // Equal keys keep the order of the pairs, as the whole sorted join has them.
  for (const int count : {1, 7, 3500}) {
    const std::string rest = " x.ID, y.ID, x.K FROM A x, A y ORDER BY x.K DESC, y.S";
    SCOPED_TRACE(count);
    std::vector<std::string> all = Run(U("SELECT" + rest));
    ASSERT_EQ(all.size(), a.size() * a.size());
    all.resize(size_t(count));
    EXPECT_EQ(Run(U("SELECT TOP " + std::to_string(count) + rest)), all);
  }
}

TEST_F(JoinRun, GroupedOrderByMatchesSqlite) {
  std::mt19937 rng(5);
  const auto a = Generate(rng, 40);
  Fill(u"A", a);
  TSqlite lite;
  lite.Fill("a", a);
  for (const char* sql : {"SELECT K, COUNT(*), SUM(V) FROM A GROUP BY K ORDER BY K",
                          "SELECT K, SUM(V) AS total FROM A GROUP BY K ORDER BY total DESC, K",
                          "SELECT x.ID, y.V FROM A x JOIN A y ON x.K = y.K ORDER BY 2, 1"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Run(U(sql)), lite.Rows(sql));
  }
}
#endif

} // namespace

namespace {

// Sorted finished rows (ORDER BY over a join) of 8-bit text follow CompareWith's case-sensitive order.
TEST_F(JoinRun, SortedJoinRowsOfEightBitTextFollowTheCaseSensitiveCompareOrder) {
  CreateTable(u"N", {{u"ID"}, {u"S", aftString, 10}});
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"N");
  t.Open();
  const char16_t* texts[] = {u"b", u"B", u"a", u"A", u"\u00e4", u"\u00c4", u"ab", u"aB", u"Ab", u"z", u"", u"a b"};
  int id = 0;
  for (int round = 0; round < 3; ++round)
    for (const char16_t* text : texts) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(++id);
      if (*text) t.FieldByName(u"S").SetAsString(text);
      t.Post();
    }
  t.Close();
  Run(u"SELECT x.S, y.ID FROM N x JOIN N y ON x.ID = y.ID ORDER BY 1, 2");
  TVDBAO& tree = *dynamic_cast<TVDBSQLCursorCommand&>(*FProcessor->Statement()).FTree;
  std::vector<std::unique_ptr<TVDBVariant>> seen;
  for (tree.First(); !tree.Eof(); tree.Next()) {
    auto v = std::make_unique<TVDBVariant>();
    TVDBVariant read;
    tree.GetFieldValue(read, tree.VisibleToLinkIndex(0), false);
    v->Assign(read, true);
    if (!seen.empty()) {
      EXPECT_NE(seen.back()->CompareWith(*v, false, false, false), 2) << Text(*v);
    }
    seen.push_back(std::move(v));
  }
  EXPECT_EQ(seen.size(), 36u);
}

#ifdef QZR_HAVE_SQLITE
// A join, a grouping or a sort that names a BLOB column carries the value by where it is stored and reads
// it only for the rows it returns (into the result, and as each operator above reads the result): a TOP of
// a sorted cross join of 20 rows with themselves reads three values a few times, not 400, and a count over
// the join reads none of the joined rows'; the rows are SQLite's.
TEST_F(JoinRun, BlobsOfJoinedRowsAreReadOnlyForTheRowsReturned) {
  CreateTable(u"N", {{u"ID"}, {u"K"}, {u"B", aftBlob}});
  TSqlite lite;
  lite.Exec("CREATE TABLE n (id INTEGER, k INTEGER, b BLOB)");
  {
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"N");
    t.Open();
    for (int id = 1; id <= 20; ++id) {
      const std::string text = id % 7 == 0 ? std::string() : "note " + std::to_string(id) + std::string(size_t(id) * 50, 'x');
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      t.FieldByName(u"K").SetAsInteger(id % 4);
      if (!text.empty()) t.FieldByName(u"B").SetAsString(Utf8ToUtf16(text));
      t.Post();
      lite.Exec("INSERT INTO n VALUES (" + std::to_string(id) + ", " + std::to_string(id % 4) + ", " +
                (text.empty() ? std::string("NULL") : "CAST('" + text + "' AS BLOB)") + ")");
    }
  }
  struct TCase {
    const char* Ours;
    const char* Peer;
    bool Ordered;
    uint64_t MostReads; // BLOB values read at most
  };
  const TCase cases[] = {
      {"SELECT TOP 3 a.ID, b.ID, b.B FROM N a, N b ORDER BY b.ID DESC, a.ID DESC",
       "SELECT a.ID, b.ID, b.B FROM N a, N b ORDER BY b.ID DESC, a.ID DESC LIMIT 3", true, 3 * 3},
      {"SELECT COUNT(*) FROM N a, N b WHERE a.B IS NOT NULL AND b.ID > 3",
       "SELECT COUNT(*) FROM N a, N b WHERE a.B IS NOT NULL AND b.ID > 3", false, 20},
      {"SELECT a.K, COUNT(b.B), MAX(a.ID) FROM N a, N b WHERE a.B IS NULL GROUP BY a.K",
       "SELECT a.K, COUNT(b.B), MAX(a.ID) FROM N a, N b WHERE a.B IS NULL GROUP BY a.K", false, 2 * 20 + 20},
      {"SELECT a.ID, b.ID, b.B FROM N a JOIN N b ON a.K = b.K ORDER BY a.ID, b.ID",
       "SELECT a.ID, b.ID, b.B FROM N a JOIN N b ON a.K = b.K ORDER BY a.ID, b.ID", true, 2 * 100},
      {"SELECT TOP 2 a.B, b.ID FROM N a LEFT JOIN N b ON a.K = b.ID ORDER BY a.ID DESC",
       "SELECT a.B, b.ID FROM N a LEFT JOIN N b ON a.K = b.ID ORDER BY a.ID DESC LIMIT 2", true, 3 * 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ours);
    const uint64_t before = TVDBLocalCursor::BlobValuesRead();
    std::vector<std::string> ours;
    try {
      ours = Run(U(c.Ours));
    } catch (const Exception& e) {
      ADD_FAILURE() << Utf16ToUtf8(e.Message());
      continue;
    }
    EXPECT_LE(TVDBLocalCursor::BlobValuesRead() - before, c.MostReads);
    const std::vector<std::string> peer = lite.Rows(c.Peer);
    EXPECT_EQ(c.Ordered ? ours : Sorted(ours), c.Ordered ? peer : Sorted(peer));
  }
}
#endif

} // namespace
