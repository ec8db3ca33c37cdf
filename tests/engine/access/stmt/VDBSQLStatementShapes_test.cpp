// Statement shapes run through the processor on a database file and in SQLite on the same rows: subqueries
// that compute their column over one table, ORDER BY a column that is not selected, DISTINCT and GROUP BY
// over an alias that is also a column's name, MEMO and WIDEMEMO values in conditions and SET values,
// subqueries reading rows several levels out, wide texts under string functions, LIKE on null texts, WHERE
// over outer joins of joins. Every query runs live and copied into a result table.
// Where this dialect knowingly differs, SQLite is given the text that states our rule:
//  - LENGTH(NULL) is 0;
//  - LIKE matches a null text as the empty text;
//  - an empty text is null (no row below holds one);
//  - "/" of two integers divides exactly (the divisors below divide evenly);
//  - IN, ANY and ALL search the subquery's rows for the value, so a null probe meets a null row: the probes
//    below are not null;
//  - a subquery that is an operand of a comparison must give one row (20249 for none).
#include "tests/engine/access/stmt/SQLRunSupport.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"

#include <cmath>
#include <cstdio>

using namespace qzr;
using namespace qzrtest;

namespace {

UnicodeString U(const std::string& s) { return Utf8ToUtf16(s); }

std::string Number(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(int64_t(d));
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", d);
  return text;
}

class StatementShapes : public SQLRun {
protected:
  void SetUp() override {
    SQLRun::SetUp();
    Both("CREATE TABLE T (ID INTEGER, A INTEGER, S VARCHAR(20))",
         "CREATE TABLE T (ID INTEGER, A INTEGER, S TEXT)");
    Both("CREATE TABLE U (ID INTEGER, B INTEGER)");
    Both("INSERT INTO T VALUES (1, 2, 'b'), (2, 3, 'd'), (3, NULL, 'a'), (4, 7, NULL), (5, 3, 'c')");
    Both("INSERT INTO U VALUES (1, 20), (2, 30), (4, NULL), (6, 70), (7, 30)");
  }

  // The statement in both engines (the second text for SQLite where the dialects differ).
  void Both(const std::string& ours, const std::string& theirs = std::string()) {
    try {
      Run(U(ours));
    } catch (const Exception& e) {
      ADD_FAILURE() << ours << ": " << Utf16ToUtf8(e.Message());
    }
    Lite_(theirs.empty() ? ours : theirs);
  }

  // The rows of a query, in the order returned.
  std::vector<std::string> Ours(const std::string& sql, bool live) {
    Processor = std::make_unique<TVDBSQLProcessor>(&Query);
    Processor->FRequestLive = live;
    Processor->SetSQLText(U(sql));
    Processor->ExecuteStatements();
    auto* command = dynamic_cast<TVDBSQLCursorCommand*>(Processor->Statement());
    std::vector<std::string> rows;
    if (!command || !command->FTree) {
      ADD_FAILURE() << "no rows from " << sql;
      return rows;
    }
    TVDBAO& tree = *command->FTree;
    const int32_t columns = int32_t(tree.FVisibleFields.size());
    for (tree.First(); !tree.Eof(); tree.Next()) {
      std::string row;
      for (int32_t i = 0; i < columns; ++i) {
        TVDBVariant v;
        tree.GetFieldValue(v, tree.VisibleToLinkIndex(i), false);
        row += (i ? "|" : "") +
               (v.IsNull() ? std::string("NULL") : v.IsNumeric() ? Number(v.GetAsDouble()) : Utf16ToUtf8(v.GetAsWideString()));
      }
      rows.push_back(row);
    }
    Processor.reset();
    return rows;
  }

  std::vector<std::string> Theirs(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Lite, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(Lite);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        std::string cell;
        switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: cell = "NULL"; break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: cell = Number(sqlite3_column_double(st, i)); break;
        default: cell = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        }
        row += (i ? "|" : "") + cell;
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }

  struct TShape {
    const char* Ours;
    const char* Theirs; // nil: the same text
    bool Ordered;       // the order of the rows is part of the answer
  };
  void Compare(const TShape& shape) {
    const std::vector<std::string> expected = Theirs(shape.Theirs ? shape.Theirs : shape.Ours);
    for (bool live : {true, false}) {
      SCOPED_TRACE(std::string(shape.Ours) + (live ? " (live)" : " (copied)"));
      std::vector<std::string> rows;
      try {
        rows = Ours(shape.Ours, live);
      } catch (const Exception& e) {
        ADD_FAILURE() << Utf16ToUtf8(e.Message());
        continue;
      }
      if (shape.Ordered) {
        EXPECT_EQ(rows, expected);
      }
      else EXPECT_EQ(Sorted(rows), Sorted(expected));
    }
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  void CompareTable(const std::string& table) { EXPECT_EQ(Rows(U(table)), LiteRows(table)) << table; }
};

// A subquery whose one table computes its column: EXISTS, IN, = ANY and a scalar value in a select list.
TEST_F(StatementShapes, SubqueriesComputingTheirColumnOverOneTable) {
  const TShape shapes[] = {
      {"SELECT ID FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.ID = T.ID)", nullptr, false},
      {"SELECT ID FROM T WHERE NOT EXISTS (SELECT B + 1 FROM U WHERE U.ID = T.ID)", nullptr, false},
      {"SELECT ID FROM T WHERE A IS NOT NULL AND A IN (SELECT B / 10 FROM U)", nullptr, false},
      {"SELECT ID FROM T WHERE A IS NOT NULL AND A IN (SELECT B / 10 FROM U WHERE U.ID <> T.ID)", nullptr, false},
      {"SELECT ID FROM T WHERE A IS NOT NULL AND A = ANY (SELECT B / 10 FROM U)",
       "SELECT ID FROM T WHERE A IN (SELECT B / 10 FROM U)", false},
      {"SELECT ID FROM T WHERE A IS NOT NULL AND A < ALL (SELECT B / 10 FROM U WHERE B IS NOT NULL)",
       "SELECT ID FROM T WHERE A < (SELECT MIN(B / 10) FROM U)", false},
      {"SELECT ID, (SELECT B * 2 FROM U WHERE U.ID = T.ID) FROM T", nullptr, false},
      {"SELECT ID FROM T WHERE ID IN (1, 2) AND A * 10 + 10 = (SELECT B FROM U WHERE U.ID = T.ID)", nullptr, false},
      {"SELECT ID FROM T WHERE S IN (SELECT LOWER(S) || 'x' FROM T WHERE S IS NOT NULL)", nullptr, false},
      {"SELECT ID FROM T WHERE S IN (SELECT LOWER(S) FROM T WHERE S IS NOT NULL)", nullptr, false},
  };
  for (const TShape& s : shapes) Compare(s);
}

// A scalar subquery that computes its value, in VALUES and in SET; UPDATE's row form with expressions.
TEST_F(StatementShapes, ComputedSubqueriesInValuesAndSet) {
  Both("CREATE TABLE W (ID INTEGER, V INTEGER, S VARCHAR(20))", "CREATE TABLE W (ID INTEGER, V INTEGER, S TEXT)");
  Both("INSERT INTO W VALUES (1, (SELECT B + 1 FROM U WHERE ID = 2), 'one')");
  Both("INSERT INTO W (ID, V) VALUES (2, (SELECT B / 10 FROM U WHERE ID = 6))");
  Both("UPDATE T SET S = (SELECT 'v' FROM U WHERE U.ID = 2) WHERE ID = 5");
  Both("UPDATE T SET A = (SELECT B FROM U WHERE U.ID = T.ID) WHERE ID = 2");
  Both("UPDATE T SET A = (SELECT B * 2 FROM U WHERE U.ID = T.ID) WHERE ID < 4");
  Both("UPDATE T SET (A, S) = (SELECT B + 1, 'u' || U.ID FROM U WHERE U.ID = T.ID + 3)");
  CompareTable("W");
  CompareTable("T");
}

// ORDER BY a column the select list does not return: the sort column goes along into the result.
TEST_F(StatementShapes, OrderByAColumnThatIsNotSelected) {
  const TShape shapes[] = {
      {"SELECT A + 1 AS x FROM T ORDER BY ID DESC", nullptr, true},
      {"SELECT ID, ID FROM T ORDER BY S", nullptr, true},
      {"SELECT S FROM T WHERE ID > 1 ORDER BY ID DESC", nullptr, true},
      {"SELECT UPPER(S) AS S FROM T ORDER BY ID", nullptr, true},
      {"SELECT A * 2 FROM T WHERE A IS NOT NULL ORDER BY S DESC, ID", nullptr, true},
  };
  for (const TShape& s : shapes) Compare(s);
}

// An alias that is also a column's name: DISTINCT takes the expression's values, and GROUP BY the column, as
// SQLite does; a name no column has groups by the expression it names.
TEST_F(StatementShapes, AnAliasThatIsAlsoAColumnName) {
  const TShape shapes[] = {
      {"SELECT DISTINCT A + 1 AS ID FROM T", nullptr, false},
      {"SELECT DISTINCT A - A AS A FROM T", nullptr, false},
      {"SELECT DISTINCT ID / ID AS A, S FROM T WHERE S IS NOT NULL", nullptr, false},
      {"SELECT -A AS A FROM T GROUP BY A", nullptr, false},
      {"SELECT A - A AS A FROM T GROUP BY A", nullptr, false},
      {"SELECT A - A AS A, COUNT(*) FROM T GROUP BY A", nullptr, false},
      {"SELECT A - A AS A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) < A + 2", nullptr, false},
      {"SELECT 9, -96 AS A FROM T GROUP BY A", nullptr, false},
      {"SELECT A - A AS Z, COUNT(*) FROM T GROUP BY Z", nullptr, false},
      {"SELECT 9, A - A AS Z, COUNT(*) FROM T GROUP BY Z", nullptr, false},
  };
  for (const TShape& s : shapes) Compare(s);
}


// MEMO and WIDEMEMO values read in conditions, SET values and filters, and through string functions, whose
// result columns take the longest value's size.
TEST_F(StatementShapes, MemoValuesInExpressions) {
  Both("CREATE TABLE N (ID INTEGER, K INTEGER, M MEMO, W WIDEMEMO)", "CREATE TABLE N (ID INTEGER, K INTEGER, M TEXT, W TEXT)");
  Both("INSERT INTO N VALUES (1, 0, 'hello', 'wide'), (2, 0, NULL, 'x'), (3, 0, ' a longer text than a short column ', NULL), "
       "(4, 0, 'hello', NULL)");
  const TShape shapes[] = {
      {"SELECT ID FROM N WHERE M = 'hello'", nullptr, false},
      {"SELECT ID FROM N WHERE M IS NOT NULL", nullptr, false},
      {"SELECT ID FROM N WHERE W = 'wide' OR M LIKE '%longer%'", nullptr, false},
      {"SELECT ID FROM N WHERE M = 'hello' AND W IS NULL", nullptr, false},
      {"SELECT ID, UPPER(M), LOWER(W), TRIM(M) FROM N", nullptr, false},
      {"SELECT ID, LENGTH(M) FROM N WHERE ID > 1", "SELECT ID, COALESCE(LENGTH(M), 0) FROM N WHERE ID > 1", false},
  };
  for (const TShape& s : shapes) Compare(s);
  // A dataset filter reads them as well.
  for (const auto& [filter, where] : {std::pair<const char16_t*, const char*>{u"M = 'hello'", "M = 'hello'"},
                                      {u"W <> 'x'", "W IS NULL OR W <> 'x'"}, {u"M IS NULL", "M IS NULL"}}) {
    TVDBTable n;
    n.SetDatabaseName(u"kb");
    n.SetTableName(u"N");
    n.SetFilter(filter);
    n.SetFiltered(true);
    n.Open();
    std::vector<std::string> ids;
    for (n.First(); !n.Eof(); n.Next()) ids.push_back(Utf16ToUtf8(n.FieldByName(u"ID").AsString()));
    EXPECT_EQ(Sorted(ids), Sorted(Theirs(std::string("SELECT ID FROM N WHERE ") + where))) << where;
  }
  Both("UPDATE N SET K = LENGTH(M)", "UPDATE N SET K = COALESCE(LENGTH(M), 0)");
  Both("UPDATE N SET M = UPPER(M), W = M || W WHERE ID = 1");
  Both("DELETE FROM N WHERE M IS NULL");
  CompareTable("N");
}


// GROUP BY a qualified name groups by the table's column, also where a select-list alias has its name;
// DISTINCT with ORDER BY a column not selected gives each row once. A column selected twice under a self-join
// is one group column.
TEST_F(StatementShapes, QualifiedGroupingAndDistinctOverAnUnselectedOrder) {
  const TShape shapes[] = {
      {"SELECT 95 AS A FROM T GROUP BY T.A", nullptr, false},
      {"SELECT 95 AS A, COUNT(*) FROM T GROUP BY T.A", nullptr, false},
      {"SELECT A + 1 AS A FROM T GROUP BY A", nullptr, false},
      {"SELECT DISTINCT A FROM T ORDER BY ID", "SELECT DISTINCT A FROM T", false},
      {"SELECT DISTINCT A FROM T ORDER BY ID DESC", "SELECT DISTINCT A FROM T", false},
      {"SELECT DISTINCT T.A FROM T, U WHERE T.ID = U.ID ORDER BY U.B", "SELECT DISTINCT T.A FROM T, U WHERE T.ID = U.ID", false},
      {"SELECT y.A AS x0, y.A AS x1, COUNT(*) FROM T x, T y WHERE x.ID = y.ID GROUP BY y.A, y.A", nullptr, false},
  };
  for (const TShape& s : shapes) Compare(s);
}

// A subquery reads columns of any enclosing query: two levels out in a condition, and in its select list. (A
// qualifier that names a table also names that table under an alias, so the nested queries below give each
// use of U an alias of its own.)
TEST_F(StatementShapes, SubqueriesReadEveryEnclosingRow) {
  const TShape shapes[] = {
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U M WHERE M.ID = T.ID AND EXISTS (SELECT * FROM U V WHERE "
       "V.B = M.B AND V.ID <> T.ID))",
       nullptr, false},
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U M WHERE EXISTS (SELECT * FROM U V WHERE V.ID = T.ID + M.ID))",
       nullptr, false},
      {"SELECT ID, (SELECT MAX(B) + T.A FROM U WHERE U.ID <= T.ID) FROM T", nullptr, false},
      {"SELECT ID, (SELECT COUNT(*) FROM U WHERE U.B > (SELECT MIN(W.B) FROM U W WHERE W.ID >= T.ID)) FROM T", nullptr,
       false},
      {"SELECT ID FROM T WHERE 6 < (SELECT COUNT(*) + T.A FROM U)", nullptr, false},
  };
  for (const TShape& s : shapes) Compare(s);
}

// A column of a row three and four queries out is that row's column, not the column of the same place in a
// row between.
TEST_F(StatementShapes, SubqueriesReadRowsSeveralLevelsOut) {
  const TShape shapes[] = {
      {"SELECT ID FROM T X WHERE EXISTS (SELECT * FROM U Y WHERE EXISTS (SELECT * FROM T Z WHERE EXISTS "
       "(SELECT * FROM U W WHERE W.ID = X.ID)))",
       nullptr, false},
      {"SELECT ID FROM T X WHERE EXISTS (SELECT * FROM U Y WHERE EXISTS (SELECT * FROM T Z WHERE EXISTS "
       "(SELECT * FROM U W WHERE W.ID = X.ID AND Z.ID = W.ID AND Y.B > X.A)))",
       nullptr, false},
      {"SELECT X.ID, (SELECT COUNT(*) FROM U Y WHERE EXISTS (SELECT * FROM T Z WHERE EXISTS (SELECT * FROM U W "
       "WHERE EXISTS (SELECT * FROM T V WHERE V.A = X.A AND W.B = Y.B)))) FROM T X WHERE X.A IS NOT NULL",
       nullptr, false},
  };
  for (const TShape& s : shapes) Compare(s);
}

// LENGTH counts the characters a wide value holds, whatever its column's size; a null text matches LIKE as the
// empty text, a run of "%" included, and UPDATE and DELETE count the rows it matches.
TEST_F(StatementShapes, WideTextLengthAndLikeOnNulls) {
  Both("CREATE TABLE W (ID INTEGER, S WIDESTRING(20), C WIDECHAR(10), N VARCHAR(20))",
       "CREATE TABLE W (ID INTEGER, S TEXT, C TEXT, N TEXT)");
  Run(U("INSERT INTO W VALUES (1, '\u00e9t\u00e9', 'ab', 'x'), (2, NULL, NULL, NULL), (3, 'abcd', 'z', 'yy')"));
  Lite_("INSERT INTO W VALUES (1, '\u00e9t\u00e9', 'ab', 'x'), (2, NULL, NULL, NULL), (3, 'abcd', 'z', 'yy')");
  const TShape shapes[] = {
      {"SELECT ID, LENGTH(S), LENGTH(C), LENGTH(N), LENGTH(UPPER(S)), LENGTH(S || C) FROM W",
       "SELECT ID, COALESCE(LENGTH(S), 0), COALESCE(LENGTH(C), 0), COALESCE(LENGTH(N), 0), COALESCE(LENGTH(UPPER(S)), 0), "
       "COALESCE(LENGTH(S || C), 0) FROM W",
       false},
      {"SELECT ID FROM W WHERE LENGTH(S) = 3", nullptr, false},
      {"SELECT ID, SUBSTRING(S FROM 2) FROM W WHERE S IS NOT NULL", "SELECT ID, SUBSTR(S, 2) FROM W WHERE S IS NOT NULL",
       false},
      {"SELECT ID FROM W WHERE S LIKE '%%'", "SELECT ID FROM W WHERE COALESCE(S, '') LIKE '%%'", false},
      {"SELECT ID FROM W WHERE N LIKE '%%' ESCAPE '\\'", "SELECT ID FROM W WHERE COALESCE(N, '') LIKE '%%' ESCAPE '\\'",
       false},
      {"SELECT ID FROM W WHERE N LIKE '%' ESCAPE '\\'", "SELECT ID FROM W WHERE COALESCE(N, '') LIKE '%' ESCAPE '\\'",
       false},
      {"SELECT ID FROM W WHERE C LIKE 'ab%%'", nullptr, false},
      {"SELECT ID FROM W WHERE S NOT LIKE '%%'", "SELECT ID FROM W WHERE COALESCE(S, '') NOT LIKE '%%'", false},
  };
  for (const TShape& s : shapes) Compare(s);
  EXPECT_EQ(Run(U("UPDATE W SET ID = ID + 10 WHERE N LIKE '%%'")), 3);
  EXPECT_EQ(Run(U("DELETE FROM W WHERE S LIKE '%%' ESCAPE '\\'")), 3);
}

// A WHERE condition over an outer join filters the joined rows: one that names the null-extended side is
// never placed below the join, nor taken as a join condition of a join inside that side.
TEST_F(StatementShapes, WhereOverOuterJoinsOfJoins) {
  Both("CREATE TABLE V (ID INTEGER, C INTEGER)");
  Both("INSERT INTO V VALUES (1, 20), (2, 99), (6, 70), (9, NULL)");
  const TShape shapes[] = {
      {"SELECT T.ID, U.ID, V.ID FROM (U JOIN V ON U.ID = V.ID) RIGHT JOIN T ON T.ID = U.ID WHERE V.C = U.B", nullptr,
       false},
      {"SELECT T.ID, U.ID, V.ID FROM T LEFT JOIN (U JOIN V ON U.ID = V.ID) ON T.ID = U.ID WHERE V.C = U.B", nullptr,
       false},
      {"SELECT T.ID, U.ID, V.ID FROM T LEFT JOIN (U JOIN V ON U.ID = V.ID) ON T.ID = U.ID WHERE V.C IS NULL", nullptr,
       false},
      {"SELECT T.ID, U.ID FROM T LEFT JOIN U ON T.ID = U.ID WHERE U.B = 30", nullptr, false},
      {"SELECT T.ID, U.ID FROM U RIGHT JOIN T ON T.ID = U.ID WHERE U.B IS NULL", nullptr, false},
      {"SELECT T.ID, U.ID, V.ID FROM (T LEFT JOIN U ON T.ID = U.ID) LEFT JOIN V ON V.ID = U.ID WHERE V.C = U.B", nullptr,
       false},
      {"SELECT T.ID, U.ID, V.ID FROM (T FULL JOIN U ON T.ID = U.ID) FULL JOIN V ON V.ID = T.ID WHERE U.ID = V.ID",
       nullptr, false},
      {"SELECT T.ID, U.ID, V.ID FROM T FULL JOIN (U JOIN V ON U.ID = V.ID) ON T.ID = U.ID WHERE V.C = U.B", nullptr,
       false},
  };
  for (const TShape& s : shapes) Compare(s);
}

// A wide memo's characters outside the code page come through the string functions as they are, in a select
// list and into a table through INSERT ... SELECT.
TEST_F(StatementShapes, WideMemoTextKeepsItsCharactersThroughStringFunctions) {
  Both("CREATE TABLE N (ID INTEGER, W WIDEMEMO)", "CREATE TABLE N (ID INTEGER, W TEXT)");
  Both("CREATE TABLE C (ID INTEGER, W WIDEMEMO)", "CREATE TABLE C (ID INTEGER, W TEXT)");
  Run(U("INSERT INTO N VALUES (1, ' h\u2603\u00e9 ')"));
  const std::vector<std::string> expected = {"1| H\u2603\u00c9 | h\u2603\u00e9 |h\u2603\u00e9|\u2603\u00e9|h\u2603\u00e9 | h\u2603\u00e9| h\u2603\u00e9 x"};
  for (bool live : {true, false})
    EXPECT_EQ(Ours("SELECT ID, UPPER(W), LOWER(W), TRIM(W), SUBSTRING(W FROM 3 FOR 2), LTRIM(W), RTRIM(W), W || 'x' FROM N", live),
              expected);
  Run(U("INSERT INTO C SELECT ID, LOWER(W) FROM N"));
  Run(U("INSERT INTO C SELECT ID + 1, SUBSTRING(UPPER(W), 2) FROM N"));
  EXPECT_EQ(Rows(u"C"), (std::vector<std::string>{"1| h\u2603\u00e9 ", "2|H\u2603\u00c9 "}));
}


// A statement that is refused, while parsing, building or half-way through its rows, leaves the tables and
// a cursor open on one of them as they were.
TEST_F(StatementShapes, RefusedStatementsLeaveTablesAndCursorsAsTheyWere) {
  TVDBTable open;
  open.SetDatabaseName(u"kb");
  open.SetTableName(u"T");
  open.Open();
  open.First();
  open.Next();
  open.Next();
  const UnicodeString id = open.FieldByName(u"ID").AsString();
  const std::vector<std::string> before = Rows(u"T");
  const std::pair<const char16_t*, int32_t> refused[] = {
      {u"UPDATE T SET A = (SELECT ID, B FROM U)", 20246},
      {u"UPDATE T SET A = A + 1 WHERE A < (SELECT B FROM U)", 20247},
      {u"DELETE FROM T WHERE ID = (SELECT ID FROM U WHERE ID > 100)", 20249},
      {u"INSERT INTO T VALUES (9, (SELECT ID, B FROM U), 'z')", 20246},
      {u"UPDATE T SET A = 10 / (A - 3), S = (SELECT 'u' || B FROM U WHERE U.ID = T.ID)", 30128}, // at the second row
      {u"SELECT UPPER(S) FROM T ORDER BY NOSUCH", 30195},
      {u"SELECT ID FROM T WHERE EXISTS (SELECT NOSUCH + 1 FROM U)", 30197},
  };
  for (const auto& [sql, code] : refused) {
    SCOPED_TRACE(Utf16ToUtf8(sql));
    EXPECT_EQ(RunCode(sql), code);
    EXPECT_EQ(Rows(u"T"), before);
    EXPECT_TRUE(open.Active());
    EXPECT_EQ(open.FieldByName(u"ID").AsString(), id);
    open.Refresh();
    EXPECT_EQ(open.FieldByName(u"ID").AsString(), id);
  }
  EXPECT_EQ(Tables(), (std::vector<UnicodeString>{u"T", u"U"})) << "no result table is left behind";
}

} // namespace
