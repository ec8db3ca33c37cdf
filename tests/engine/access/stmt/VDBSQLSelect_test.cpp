// The SELECT and query-expression parsers' facts: parsed statements in canonical print, and every parse
// error with its code, text, line and column.
#include "tests/engine/access/stmt/StatementTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::ParseAndPrint;

namespace {

// Checks what the SELECT parser makes of SQL text by comparing strings. Most tests hold a table of
// input and expected text that CheckAll() walks, passing each input to ParseAndPrint(), which
// returns either the canonical print of the statement or the error as a code, a message and
// usually a position. Both outcomes are plain strings, so one table can mix statements that parse
// with statements that are refused. Tests that need parameters, query settings or generated text
// call ParseAndPrint() themselves, and one reads the parsed object's fields directly.
struct Case {
  const char16_t* text;
  const char* printed;
};

// Takes a half-open range, so the tables can differ in length and a new row needs no count changed
// anywhere.
void CheckAll(const Case* begin, const Case* end) {
  // EXPECT_EQ does not stop the test, so a mismatch in one row still lets the later rows run.
  // Every row fails at this same source line; the SQL streamed after the comparison is what tells
  // which row it was.
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(ParseAndPrint(c->text), c->printed) << qzrtest::Narrow(c->text);
}

// A column listed again prints as DUP() with a numbered name, and names compare without regard to
// case: in "a, a, A" the third item repeats the first, and as a_1 is taken it becomes A_2, keeping
// its own spelling. An alias written on a repeat replaces the numbered name, but the item is still
// a DUP. Qualified and unqualified names count as different columns, so "t.a, a, t.a, a" yields
// two copies that are both called a_1.
TEST(VDBSQLSelect, SelectLists) {
  // The print drops what is default or optional: ALL disappears, "d y" gains its AS, and quotes or
  // brackets around an alias go. Computed items are wrapped in EXPR() with operators written in
  // prefix form, so a + 1 becomes EXPR(+(a, 1)).
  const Case cases[] = {
      {u"SELECT * FROM t", "SELECT * FROM t"},
      {u"select a, t.b, c AS x, d y, e 'q', f [b r] from t", "SELECT a, t.b, c AS x, d AS y, e AS q, f AS b r FROM t"},
      {u"SELECT a, a FROM t", "SELECT a, DUP(a) AS a_1 FROM t"},
      {u"SELECT a, a, A FROM t", "SELECT a, DUP(a) AS a_1, DUP(A) AS A_2 FROM t"},
      {u"SELECT a, a_1, a FROM t", "SELECT a, a_1, DUP(a) AS a_2 FROM t"},
      {u"SELECT a, b AS a_1, a FROM t", "SELECT a, b AS a_1, DUP(a) AS a_2 FROM t"},
      {u"SELECT a, a AS z FROM t", "SELECT a, DUP(a) AS z FROM t"},
      // Each copy takes the first number free at its turn: one an alias holds is passed over, and one no copy
      // took before an alias came stays free.
      {u"SELECT a, a, a, b AS a_4, a, a FROM t",
       "SELECT a, DUP(a) AS a_1, DUP(a) AS a_2, b AS a_4, DUP(a) AS a_3, DUP(a) AS a_5 FROM t"},
      {u"SELECT a, a_2, a, a, a FROM t", "SELECT a, a_2, DUP(a) AS a_1, DUP(a) AS a_3, DUP(a) AS a_4 FROM t"},
      {u"SELECT t.a, a, t.a, a FROM t", "SELECT t.a, a, DUP(t.a) AS a_1, DUP(a) AS a_1 FROM t"},
      {u"SELECT t.a, u.a FROM t, u", "SELECT t.a, u.a FROM t, u"},
      {u"SELECT t.a, T.A FROM t", "SELECT t.a, DUP(T.A) AS A_1 FROM t"},
      {u"SELECT t.*, u.* FROM t, u", "SELECT t.*[ALL], u.*[ALL] FROM t, u"},
      {u"SELECT a + 1, 'x' AS s, COUNT(*) n FROM t",
       "SELECT EXPR(+(a, 1)), EXPR('x') AS s, EXPR(COUNT(*)) AS n FROM t"},
      {u"SELECT DISTINCT a FROM t", "SELECT DISTINCT a FROM t"},
      {u"SELECT ALL a FROM t", "SELECT a FROM t"},
      {u"SELECT TOP 10 a FROM t", "SELECT TOP 10 a FROM t"},
      {u"SELECT TOP 10, 5 a FROM t", "SELECT TOP 10,5 a FROM t"},
      {u"SELECT DISTINCT TOP 0 * FROM t", "SELECT DISTINCT TOP 0 * FROM t"},
  };
  CheckAll(std::begin(cases), std::end(cases));
}

// Conditions print as prefix trees, which makes the grouping visible: a = 1 AND b > 2 becomes
// AND(=(a, 1), >(b, 2)). An alias used in WHERE is replaced by the column it stands for, so with
// "a AS x" the condition x = 1 prints as =(a, 1).
TEST(VDBSQLSelect, ClausesInTheirOrder) {
  // ASC is the default and is not printed, while DESC is. ORDER BY accepts a position or a quoted
  // name as well as a column, and a semicolon at the end of the statement is accepted and left out
  // of the print.
  const Case cases[] = {
      {u"SELECT a INTO r FROM t", "SELECT a INTO r FROM t"},
      {u"SELECT a INTO d.r FROM t", "SELECT a INTO d.r FROM t"},
      {u"SELECT a INTO MEMORY r FROM t", "SELECT a INTO MEMORY r FROM t"},
      {u"SELECT a INTO MEMORY IMMEDIATE r FROM t", "SELECT a INTO MEMORY IMMEDIATE r FROM t"},
      {u"SELECT a FROM t WHERE a = 1 AND b > 2", "SELECT a FROM t WHERE AND(=(a, 1), >(b, 2))"},
      {u"SELECT a AS x FROM t WHERE x = 1", "SELECT a AS x FROM t WHERE =(a, 1)"},
      {u"SELECT a, COUNT(*) FROM t GROUP BY a, t.b HAVING COUNT(*) > 1",
       "SELECT a, EXPR(COUNT(*)) FROM t GROUP BY a, t.b HAVING >(COUNT(*), 1)"},
      {u"SELECT a FROM t ORDER BY a, t.b DESC, 2 ASC, 'q'", "SELECT a FROM t ORDER BY a, t.b DESC, 2, q"},
      {u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=7 ORDER BY Idx;",
       "SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE =(ParentID, 7) ORDER BY Idx"},
  };
  CheckAll(std::begin(cases), std::end(cases));
}

// Each join prints inside its own parentheses, so the expected text shows the shape of the join
// tree and not just its words. A plain JOIN prints as INNER JOIN, and OUTER is dropped. In "a JOIN
// b JOIN c ON ... ON ..." the first ON closes the inner join of b and c, and the second closes the
// join of a with that result.
TEST(VDBSQLSelect, TableReferences) {
  // Parentheses around a single table vanish together with the alias inside them: "(t x)" prints
  // as t, and "(t x) y" as t AS y. A select-list alias also resolves in a join condition, so ON k
  // = u.k prints as =(a, u.k) when a is selected AS k.
  const Case cases[] = {
      {u"SELECT * FROM db.t", "SELECT * FROM db.t"},
      {u"SELECT * FROM MEMORY t", "SELECT * FROM MEMORY t"},
      {u"SELECT * FROM db.t AS x PASSWORD 'secret'", "SELECT * FROM db.t AS x PASSWORD 'secret'"},
      {u"SELECT * FROM t x, [u v] AS y", "SELECT * FROM t AS x, u v AS y"},
      {u"SELECT * FROM (t x)", "SELECT * FROM t"},
      {u"SELECT * FROM (t x) y", "SELECT * FROM t AS y"},
      {u"SELECT * FROM (SELECT a FROM t) s", "SELECT * FROM (SELECT a FROM t) AS s"},
      {u"SELECT * FROM a JOIN b ON a.id = b.id", "SELECT * FROM (a INNER JOIN b ON =(a.id, b.id))"},
      {u"SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.id",
       "SELECT * FROM (a LEFT JOIN b ON =(a.id, b.id))"},
      {u"SELECT * FROM a RIGHT JOIN b USING (id, k)", "SELECT * FROM (a RIGHT JOIN b USING (id, k))"},
      {u"SELECT * FROM a FULL OUTER JOIN b USING (id)", "SELECT * FROM (a FULL JOIN b USING (id))"},
      {u"SELECT * FROM a CROSS JOIN b", "SELECT * FROM (a CROSS JOIN b)"},
      {u"SELECT * FROM a NATURAL JOIN b", "SELECT * FROM (a NATURAL INNER JOIN b)"},
      {u"SELECT * FROM a NATURAL LEFT JOIN b", "SELECT * FROM (a NATURAL LEFT JOIN b)"},
      {u"SELECT * FROM a INNER JOIN b ON a.x = b.x LEFT JOIN c ON b.y = c.y",
       "SELECT * FROM ((a INNER JOIN b ON =(a.x, b.x)) LEFT JOIN c ON =(b.y, c.y))"},
      // Joins go left to right after a NATURAL or CROSS join too; a join without ON or USING may still hold
      // the next join with its ON.
      {u"SELECT * FROM a NATURAL LEFT JOIN b RIGHT JOIN c ON a.y = c.y",
       "SELECT * FROM ((a NATURAL LEFT JOIN b) RIGHT JOIN c ON =(a.y, c.y))"},
      {u"SELECT * FROM a CROSS JOIN b JOIN c ON a.y = c.y NATURAL JOIN d",
       "SELECT * FROM (((a CROSS JOIN b) INNER JOIN c ON =(a.y, c.y)) NATURAL INNER JOIN d)"},
      {u"SELECT * FROM a JOIN b JOIN c ON b.x = c.x ON a.y = b.y",
       "SELECT * FROM (a INNER JOIN (b INNER JOIN c ON =(b.x, c.x)) ON =(a.y, b.y))"},
      {u"SELECT * FROM a, b WHERE a.id = b.id", "SELECT * FROM a, b WHERE =(a.id, b.id)"},
      {u"SELECT a AS k FROM t JOIN u ON k = u.k", "SELECT a AS k FROM (t INNER JOIN u ON =(a, u.k))"},
      {u"SELECT * FROM t WHERE a = 1", "SELECT * FROM t WHERE =(a, 1)"},
  };
  CheckAll(std::begin(cases), std::end(cases));
}

// The parameters' values take part in the parse itself: the print shows the table name a parameter
// holds, not the parameter, so the values must be set before ParseAndPrint() is called.
TEST(VDBSQLSelect, TableNamesFromParameters) {
  TVDBSQLParams params;
  // The value of Q carries a quoted prefix and a dot in front of the table name, for the check
  // further down that only REST is kept.
  const std::pair<const char16_t*, const char*> values[] = {{u"T", "NODE"}, {u"Q", "\"x\".REST"}, {u"P", "pw"}};
  for (const auto& [name, value] : values) {
    TVDBSQLParam& p = params.AddParam();
    p.Name = name;
    p.SetAsString(value);
  }
  EXPECT_EQ(ParseAndPrint(u"SELECT * FROM :T", &params), "SELECT * FROM NODE");
  // The value pw is stored without quotes, yet it prints quoted, in the same form as a password
  // written as a literal after PASSWORD.
  EXPECT_EQ(ParseAndPrint(u"SELECT * FROM :T PASSWORD :P", &params), "SELECT * FROM NODE PASSWORD 'pw'");
  // A quoted prefix and the character after it are dropped.
  EXPECT_EQ(ParseAndPrint(u"SELECT * FROM :Q", &params), "SELECT * FROM REST");
  // In ORDER BY the parameter's value is taken as the name of the sort column, not as a constant.
  EXPECT_EQ(ParseAndPrint(u"SELECT a FROM t ORDER BY :T", &params), "SELECT a FROM t ORDER BY NODE");
}

// TOP needs its numbers while parsing, so an integer parameter is replaced by its value and one
// holding text is refused in the same way as a wrong literal.
TEST(VDBSQLSelect, TopFromParameters) {
  TVDBSQLParams params;
  TVDBSQLParam& n = params.AddParam();
  n.Name = u"N";
  n.SetAsInteger(3);
  // The first parameter is completely filled before this second one is added, so nothing here
  // relies on the reference n staying usable after another AddParam().
  TVDBSQLParam& s = params.AddParam();
  s.Name = u"S";
  s.SetAsString("abc");
  // One parameter may be used several times in a statement; both numbers of TOP read N, giving
  // 3,3.
  EXPECT_EQ(ParseAndPrint(u"SELECT TOP :N, :N a FROM t", &params), "SELECT TOP 3,3 a FROM t");
  // The error quotes the parameter's name S, not its value abc, and the column is that of the
  // colon: "SELECT TOP " fills columns 1 to 11, so the parameter begins at 12.
  EXPECT_EQ(ParseAndPrint(u"SELECT TOP :S a FROM t", &params),
            "30158: Integer expected, but 'S' found at line 1, column 12");
}

// The setting comes from the query object and not from the SQL, which contains no MEMORY word; the
// table still prints as if it had been written.
TEST(VDBSQLSelect, MemoryQueriesMarkTheirTables) {
  qzrtest::TTestQuery query;
  // Must be set before the parse, since the mark on the table is already part of the parsed
  // statement.
  query.Memory = true;
  EXPECT_EQ(ParseAndPrint(u"SELECT * FROM t", nullptr, &query), "SELECT * FROM MEMORY t");
}

// The parentheses in the print give the order of evaluation. INTERSECT binds tighter than UNION,
// so "x UNION y INTERSECT z" groups y with z first, while operators of equal rank group from the
// left, as in the EXCEPT and MINUS row. Parentheses written in the SQL override this.
TEST(VDBSQLSelect, SetOperations) {
  // MINUS is another spelling of EXCEPT and prints as EXCEPT. Parentheses around a lone SELECT, or
  // around an operand that needs none, leave no trace in the print.
  const Case cases[] = {
      {u"SELECT a FROM x UNION SELECT a FROM y", "(SELECT a FROM x UNION SELECT a FROM y)"},
      {u"SELECT a FROM x UNION ALL SELECT a FROM y", "(SELECT a FROM x UNION ALL SELECT a FROM y)"},
      {u"SELECT a FROM x EXCEPT SELECT a FROM y MINUS SELECT a FROM z",
       "((SELECT a FROM x EXCEPT SELECT a FROM y) EXCEPT SELECT a FROM z)"},
      {u"SELECT a FROM x UNION SELECT a FROM y INTERSECT SELECT a FROM z",
       "(SELECT a FROM x UNION (SELECT a FROM y INTERSECT SELECT a FROM z))"},
      {u"SELECT a FROM x INTERSECT ALL SELECT a FROM y UNION SELECT a FROM z",
       "((SELECT a FROM x INTERSECT ALL SELECT a FROM y) UNION SELECT a FROM z)"},
      {u"(SELECT a FROM x UNION SELECT a FROM y) INTERSECT SELECT a FROM z",
       "((SELECT a FROM x UNION SELECT a FROM y) INTERSECT SELECT a FROM z)"},
      {u"SELECT * FROM x UNION CORRESPONDING SELECT * FROM y",
       "(SELECT * FROM x UNION CORRESPONDING SELECT * FROM y)"},
      {u"SELECT * FROM x UNION ALL CORRESPONDING BY (a, b) SELECT * FROM y",
       "(SELECT * FROM x UNION ALL CORRESPONDING BY (a, b) SELECT * FROM y)"},
      // The ORDER BY the last SELECT read belongs to the whole set operation.
      {u"SELECT a FROM x UNION SELECT a FROM y ORDER BY a DESC",
       "(SELECT a FROM x UNION SELECT a FROM y) ORDER BY a DESC"},
      {u"(SELECT a FROM x UNION SELECT a FROM y) ORDER BY 1", "(SELECT a FROM x UNION SELECT a FROM y) ORDER BY 1"},
      {u"SELECT a FROM x ORDER BY a", "SELECT a FROM x ORDER BY a"},
      {u"(SELECT a FROM x)", "SELECT a FROM x"},
      {u"((SELECT a FROM x) UNION (SELECT a FROM y))", "(SELECT a FROM x UNION SELECT a FROM y)"},
  };
  CheckAll(std::begin(cases), std::end(cases));
}

// Even a SELECT without any set operator is held in a TVDBSQLUnion, and the INTO target written
// inside the SELECT has to be readable on that outer object. With two operands INTO is refused
// instead, as the 20272 rows in ParseErrors show.
TEST(VDBSQLSelect, LoneSelectLendsItsIntoTarget) {
  qzrtest::TTestQuery query;
  // The processor is given the query's address, so the query is declared first and is destroyed
  // after it.
  TVDBSQLProcessor processor(&query);
  TVDBLexer lexer(u"SELECT a INTO MEMORY IMMEDIATE d.r FROM t", false, nullptr);
  processor.ParseStatement(lexer);
  // Casting to a reference makes a statement of another type throw std::bad_cast and fail the test
  // here, where a pointer cast would give null and the checks below would read through it.
  auto& u = dynamic_cast<TVDBSQLUnion&>(*processor.Statement());
  // The qualified name d.r is split, with the part after the dot as the table and the part before
  // it as the database.
  EXPECT_EQ(u.FIntoTableName, u"r");
  EXPECT_EQ(u.FIntoDatabaseName, u"d");
  EXPECT_TRUE(u.InMemoryTarget());
  EXPECT_TRUE(u.FImmediate);
}

// Codes tell apart places that share a wording: a bad first number of TOP is 30158 and a bad
// second one 30159, and a bad first table is 30180 while one after a comma is 30181. The whole
// message is compared character by character, so a changed wording, code or position has to be
// changed in these rows too.
TEST(VDBSQLSelect, ParseErrors) {
  // Lines and columns count from 1, and columns restart on each line. When the text ends too early
  // there is no offending token, so the position is the start of the last token read: "SELECT a"
  // reports column 8, where a stands, and "SELECT a AS" reports column 10, where AS begins.
  const Case cases[] = {
      // SELECT itself
      {u"SELECT *, a FROM t", "30184: Token 'FROM' expected, but ',' found at line 1, column 9"},
      {u"SELECT a", "30184: Token 'FROM' expected, but '' found at line 1, column 8"},
      {u"SELECT", "30164: Field list expected, but '' found at line 1, column 1"},
      {u"SELECT a,", "30163: Field name expected, but '' found at line 1, column 9"},
      {u"SELECT FROM t", "30160: Expression expected, but 'FROM' found at line 1, column 8"},
      {u"SELECT a, FROM t", "30160: Expression expected, but 'FROM' found at line 1, column 11"},
      {u"SELECT a AS 1 FROM t", "30162: Field pseudonym expected, but '1' found at line 1, column 13"},
      {u"SELECT a AS", "30161: Unexpected end of SQL command found at line 1, column 10"},
      {u"SELECT TOP x a FROM t", "30158: Integer expected, but 'x' found at line 1, column 12"},
      {u"SELECT TOP 99999999999 a FROM t", "30158: Integer expected, but '99999999999' found at line 1, column 12"},
      {u"SELECT TOP 1, y a FROM t", "30159: Integer expected, but 'y' found at line 1, column 15"},
      {u"SELECT TOP", "30161: Unexpected end of SQL command found at line 1, column 8"},
      // INTO
      {u"SELECT a INTO , FROM t", "30165: Table name expected, but ',' found at line 1, column 15"},
      {u"SELECT a INTO MEMORY 5 FROM t", "30165: Table name expected, but '5' found at line 1, column 22"},
      {u"SELECT a INTO MEMORY IMMEDIATE , FROM t", "30165: Table name expected, but ',' found at line 1, column 32"},
      {u"SELECT a INTO d.FROM t", "30166: Table name expected, but 'FROM' found at line 1, column 17"},
      // FROM
      {u"SELECT a FROM", "30161: Unexpected end of SQL command found at line 1, column 10"},
      {u"SELECT a FROM 5", "30180: Table name expected, but '5' found at line 1, column 15"},
      {u"SELECT a FROM t, 5", "30181: Table name expected, but '5' found at line 1, column 18"},
      {u"SELECT a FROM (5)", "30179: Field name expected, but '5' found at line 1, column 16"},
      {u"SELECT a FROM t PASSWORD x", "30178: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' "
                                      "found at line 1, column 26"},
      {u"SELECT a FROM t AS 5", "30177: Field pseudonym expected, but '5' found at line 1, column 20"},
      {u"SELECT a FROM t AS", "30161: Unexpected end of SQL command found at line 1, column 17"},
      {u"SELECT a FROM MEMORY 5", "30183: Table name expected, but '5' found at line 1, column 22"},
      {u"SELECT a FROM d., x", "30183: Table name expected, but ',' found at line 1, column 17"},
      {u"SELECT a FROM d.5", "20260: End of SQL command expected, but '.5' found at line 1, column 16"},
      // joins
      {u"SELECT a FROM a LEFT b", "30171: Unexpected token 'b' found at line 1, column 22"},
      {u"SELECT a FROM a LEFT WHERE x", "30175: Token 'JOIN' expected, but 'WHERE' found at line 1, column 22"},
      {u"SELECT a FROM a CROSS b", "30168: Unexpected token 'b' found at line 1, column 23"},
      {u"SELECT a FROM a NATURAL b", "30169: Unexpected token 'b' found at line 1, column 25"},
      {u"SELECT a FROM a INNER b", "30170: Unexpected token 'b' found at line 1, column 23"},
      {u"SELECT a FROM a RIGHT b", "30172: Unexpected token 'b' found at line 1, column 23"},
      {u"SELECT a FROM a FULL b", "30173: Unexpected token 'b' found at line 1, column 22"},
      {u"SELECT a FROM a LEFT OUTER b", "30174: Unexpected token 'b' found at line 1, column 28"},
      {u"SELECT a FROM a INNER OUTER JOIN b", "30175: Token 'JOIN' expected, but 'OUTER' found at line 1, column 23"},
      {u"SELECT a FROM a JOIN 5", "30176: Table name expected, but '5' found at line 1, column 22"},
      {u"SELECT a FROM a JOIN", "30161: Unexpected end of SQL command found at line 1, column 17"},
      {u"SELECT a FROM a JOIN b USING id", "30167: Token '(' expected, but 'id' found at line 1, column 30"},
      {u"SELECT a FROM a JOIN b USING (5)",
       "10408: Field name expected, but expression '5...' found at line 1, column 31"},
      {u"SELECT a FROM a JOIN b USING (x, 5)", "10406: Unexpected token '5' found at line 1, column 34"},
      {u"SELECT a FROM a JOIN b USING (x,)", "10406: Unexpected token ')' found at line 1, column 33"},
      // WHERE, GROUP BY, HAVING
      {u"SELECT a FROM t WHERE", "30118: Unexpected end of SQL command found at line 1, column 17"},
      {u"SELECT a FROM t GROUP a", "30185: Token 'BY' expected, but 'a' found at line 1, column 23"},
      {u"SELECT a FROM t GROUP BY a + 1", "10409: Field name expected, but expression 'a...' found at line 1, "
                                          "column 26"},
      {u"SELECT a FROM t GROUP BY ,", "10412: Field name expected, but expression ',...' found at line 1, column 26"},
      {u"SELECT a FROM t GROUP BY a, FROM", "10411: Field name expected, but expression 'FROM...' found at line 1, "
                                            "column 29"},
      {u"SELECT a FROM t GROUP BY a, 5", "10410: Unexpected token '5' found at line 1, column 29"},
      {u"SELECT a FROM t GROUP BY", "10412: Field name expected, but expression '...' found at line 1, column 23"},
      {u"SELECT a FROM t HAVING", "30118: Unexpected end of SQL command found at line 1, column 17"},
      {u"SELECT a FROM a JOIN b ON", "30118: Unexpected end of SQL command found at line 1, column 24"},
      // ORDER BY
      {u"SELECT a FROM t ORDER a", "30188: Token 'BY' expected, but 'a' found at line 1, column 23"},
      {u"SELECT a FROM t ORDER BY ()", "30187: Field name expected, but '(' found at line 1, column 26"},
      {u"SELECT a FROM t ORDER BY", "30161: Unexpected end of SQL command found at line 1, column 23"},
      {u"SELECT a FROM t ORDER BY t.()", "30186: Unexpected token '(' found at line 1, column 28"},
      {u"SELECT a FROM t ORDER BY a, ()", "30189: Unexpected token '(' found at line 1, column 29"},
      // A minus and the number after it are one item (a column "-1", which running the statement does not
      // find); a minus before a name is a name of its own, and the name is left over.
      {u"SELECT a FROM t ORDER BY -1", "SELECT a FROM t ORDER BY -1"},
      {u"SELECT a FROM t ORDER BY - a", "20260: End of SQL command expected, but 'a' found at line 1, column 28"},
      // set operations
      {u"SELECT a FROM x UNION", "30194: Token 'SELECT' expected, but '' found at line 1, column 17"},
      {u"SELECT a FROM x UNION y", "30194: Token 'SELECT' expected, but 'y' found at line 1, column 23"},
      {u"SELECT a FROM x UNION CORRESPONDING BY a SELECT a FROM y",
       "30193: Token '(' expected, but 'a' found at line 1, column 40"},
      {u"SELECT a INTO r FROM x UNION SELECT a FROM y",
       "20272: UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select "
       "...) instead"},
      {u"SELECT a FROM x UNION SELECT a INTO r FROM y",
       "20272: UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select "
       "...) instead"},
      // the command's end
      {u"SELECT a FROM t x y", "20260: End of SQL command expected, but 'y' found at line 1, column 19"},
      {u"SELECT a FROM t\n  WHERE a = 1 b", "20260: End of SQL command expected, but 'b' found at line 2, column 15"},
      {u"SELECT a FROM t 'x'", "20260: End of SQL command expected, but 'x' found at line 1, column 17"},
  };
  CheckAll(std::begin(cases), std::end(cases));
}

// Thousands of levels would exhaust the call stack of a parser that recursed without a limit,
// ending the whole test program. These inputs require an ordinary error instead, for grouped
// tables, derived tables and grouped query expressions.
TEST(VDBSQLSelect, NestingIsBounded) {
  std::u16string deep = u"SELECT * FROM ";
  for (int i = 0; i < 5000; ++i) deep += u"(";
  deep += u"t";
  for (int i = 0; i < 5000; ++i) deep += u")";
  // Seven characters are exactly the code, the colon and the space, so this test ignores where the
  // bound was passed; the next test checks the columns.
  EXPECT_EQ(ParseAndPrint(deep).substr(0, 7), "30064: ");
  std::u16string sub = u"SELECT * FROM t";
  // Each round wraps the text so far in another derived table, so the result is 500 subqueries
  // deep around one plain SELECT.
  for (int i = 0; i < 500; ++i) sub = u"SELECT * FROM (" + sub + u")";
  EXPECT_EQ(ParseAndPrint(sub).substr(0, 7), "30064: ");
  std::u16string parens = u"";
  for (int i = 0; i < 5000; ++i) parens += u"(";
  // Here the parentheses stand before SELECT, so they open query expressions, a different route
  // through the parser than the parentheses after FROM above.
  EXPECT_EQ(ParseAndPrint(parens + u"SELECT a FROM t" + std::u16string(5000, u')')).substr(0, 7), "30064: ");
  // Within the bound, nesting parses.
  std::u16string ok = u"SELECT * FROM t";
  for (int i = 0; i < 10; ++i) ok = u"SELECT * FROM (" + ok + u")";
  // An error begins with its numeric code, so a print that begins with SELECT is enough to show
  // that the text was accepted.
  EXPECT_EQ(ParseAndPrint(ok).substr(0, 6), "SELECT");
}

// Past the parser's nesting bound the error names the bound, wherever the nesting is: grouped values,
// grouped conditions, derived tables or grouped query expressions.
TEST(VDBSQLSelect, NestingPastTheBoundSaysSo) {
  // Wraps inner n times, and returns it unchanged for n = 0. With an empty open it merely appends,
  // which builds operator chains: two rounds over NOW with " + NOW" give NOW + NOW + NOW.
  const auto nest = [](int n, const std::u16string& open, const std::u16string& inner, const std::u16string& close) {
    std::u16string t = inner;
    for (int i = 0; i < n; ++i) t = open + t + close;
    return t;
  };
  // A full message is this text, the column and the bound below. The reported column follows from
  // the limit, so changing the limit moves the expected columns as well as the number in the text.
  const std::string tooDeep = "30064: SQL nested too deeply at line 1, column ";
  const std::string bound = " (nesting limit 64)";
  // The texts are built at run time, so each row owns its string; a Case, which keeps bare
  // pointers, would be left pointing into destroyed temporaries. The columns can be recomputed: in
  // the first row the parentheses start at column 8, and 73 is the 66th of them. In the last
  // failing row one level is 38 characters long, so 229 = 6 * 38 + 1 is the seventh SELECT.
  // Alternating * and / deepens the tree with each operator, while a chain of * alone does not, so
  // 5000 rounds of it parse.
  const struct {
    std::u16string text;
    const char* column; // where the bound was passed; empty: the text parses
  } cases[] = {
      {u"SELECT " + nest(70, u"(", u"1", u")") + u" FROM t", "73"},
      {u"SELECT * FROM t WHERE " + nest(70, u"(", u"a = 1", u")"), "88"},
      {u"SELECT * FROM t WHERE a IN " + nest(70, u"(", u"1", u")"), "93"},
      {nest(70, u"SELECT * FROM (", u"SELECT * FROM t", u")"), "330"},
      {nest(70, u"(", u"SELECT a FROM t", u")"), "66"},
      {u"SELECT " + nest(60, u"(", u"1", u")") + u" FROM t", ""},
      {nest(20, u"SELECT * FROM (", u"SELECT * FROM t", u")"), ""},
      // Functions nest as groups do, though no group opens: the bound holds on every road the parser recurses
      // by, and the trees it builds are no deeper than it.
      {u"SELECT " + nest(70, u"UPPER(", u"a", u")") + u" FROM t", "398"},
      {u"SELECT " + nest(60, u"UPPER(", u"a", u")") + u" FROM t", ""},
      {u"SELECT a FROM t WHERE NOW + " + nest(70, u"", u"NOW", u" + NOW") + u" > NOW", "413"},
      {u"SELECT a FROM t WHERE a = 1" + nest(70, u"", u"", u" * 1 / 1"), "293"},
      {u"SELECT a FROM t WHERE a = 1" + nest(30, u"", u"", u" * 1 / 1"), ""},
      {u"SELECT a FROM t WHERE a = 1" + nest(5000, u"", u"", u" * 1 * 1"), ""},
      // A subquery nests inside the groups around it: their depths add up.
      {nest(8, u"SELECT a FROM t WHERE " + std::u16string(10, u'(') + u"a IN (", u"SELECT a FROM t",
            u")" + std::u16string(10, u')')),
       "229"},
      {nest(4, u"SELECT a FROM t WHERE " + std::u16string(10, u'(') + u"a IN (", u"SELECT a FROM t",
            u")" + std::u16string(10, u')')),
       ""},
  };
  for (const auto& c : cases) {
    const std::string printed = ParseAndPrint(c.text);
    // An empty column string marks a row that must parse; its first character is then the
    // terminating zero.
    if (*c.column == 0) {
      EXPECT_EQ(printed.substr(0, 6), "SELECT") << printed.substr(0, 200);
    } else {
      // Compares the entire message, column and limit included. The SQL shown on failure is cut to
      // 80 characters because these texts run to hundreds.
      EXPECT_EQ(printed, tooDeep + c.column + bound) << qzrtest::Narrow(c.text).substr(0, 80);
    }
  }
}

} // namespace
