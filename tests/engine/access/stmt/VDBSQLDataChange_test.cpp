// INSERT, UPDATE and DELETE as the processor parses them: SQL text in, canonical print or error out.
#include "tests/engine/access/stmt/StatementTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBSQLDataChange_test {

namespace {

struct TCase {
  const char16_t* Text;
  const char* Expected;
};

void CheckCases(std::initializer_list<TCase> cases, const TVDBSQLParams* params = nullptr) {
  for (const TCase& c : cases) EXPECT_EQ(ParseStatementAndPrint(c.Text, params), c.Expected) << Narrow(c.Text);
}

TEST(VDBSQLDataChange, Insert) {
  CheckCases({
      {u"INSERT INTO t VALUES (1, 'a'), (2, 'b')", "INSERT INTO t VALUES (1, 'a'), (2, 'b')"},
      {u"INSERT INTO t (b, a) VALUES (1, 2)", "INSERT INTO t (b, a) VALUES (1, 2)"},
      {u"insert into MEMORY db.t PASSWORD 'pw' (a) values (1 + 2)",
       "INSERT INTO MEMORY db.t PASSWORD 'pw' (a) VALUES (+(1, 2))"},
      {u"INSERT INTO t (a) SELECT x FROM s", "INSERT INTO t (a) SELECT x FROM s"},
      {u"INSERT INTO t (SELECT x FROM s)", "INSERT INTO t SELECT x FROM s"},
      {u"INSERT INTO t (a) (SELECT x FROM s)", "INSERT INTO t (a) SELECT x FROM s"},
      {u"INSERT INTO t SELECT * FROM s WHERE x > 1", "INSERT INTO t SELECT * FROM s WHERE >(x, 1)"},
      {u"INSERT INTO t (a) VALUES (NULL)", "INSERT INTO t (a) VALUES (NULL)"},
      {u"INSERT INTO t (TOP) VALUES (1)", "INSERT INTO t (TOP) VALUES (1)"},
  });
}

TEST(VDBSQLDataChange, InsertErrors) {
  CheckCases({
      {u"INSERT", "30205: Unexpected end of SQL command found at line 1, column 1"},
      {u"INSERT t VALUES (1)", "30206: Token 'INTO' expected, but 't' found at line 1, column 8"},
      {u"INSERT INTO", "30161: Unexpected end of SQL command found at line 1, column 8"},
      {u"INSERT INTO 5 VALUES (1)", "30207: Table name expected, but '5' found at line 1, column 13"},
      {u"INSERT INTO MEMORY (a)", "30208: Table name expected, but '(' found at line 1, column 20"},
      {u"INSERT INTO t", "30209: Unexpected end of SQL command found at line 1, column 13"},
      {u"INSERT INTO d.VALUES (1)", "30493: Table name expected, but 'VALUES' found at line 1, column 15"},
      {u"INSERT INTO t PASSWORD x VALUES (1)",
       "30210: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 24"},
      {u"INSERT INTO t PASSWORD 'p'", "30211: Unexpected end of SQL command found at line 1, column 24"},
      {u"INSERT INTO t (SELECT x FROM s y z)", "20256: Missing symbol ')' at line 1, column 34"},
      // 2156 keeps the padded code form of a formatted message.
      {u"INSERT INTO t (1) VALUES (1)",
       "2156: Field name expected, but '1' found at line 1, column 16 - Native error:  2156"},
      {u"INSERT INTO t (a b) VALUES (1)", "30212: ')' or ',' symbol expected, but 'b' found at line 1, column 18"},
      {u"INSERT INTO t (a)", "30213: Unexpected end of SQL command found at line 1, column 17"},
      {u"INSERT INTO t VALUES 1", "30214: '(' symbol expected, but '1' found at line 1, column 22"},
      {u"INSERT INTO t VALUES (1, )", "30357: Error parsing parameter ')' at line 1, column 26"},
      {u"INSERT INTO t (a, b) VALUES (1)",
       "20259: Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 31"},
      // Every row is checked against the column list, not only the first.
      {u"INSERT INTO t (a, b) VALUES (1, 2), (3)",
       "20259: Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 39"},
      {u"INSERT INTO t x", "30213: Unexpected end of SQL command found at line 1, column 15"},
      // A column named twice would be given two values, of which one is lost, by VALUES or by SELECT.
      {u"INSERT INTO t (a, A) VALUES (5, 6)", "20273: Field 'A' is named more than once at line 1, column 19"},
      {u"INSERT INTO t (a, b, [a]) SELECT x, y, z FROM s",
       "20273: Field 'a' is named more than once at line 1, column 22"},
  });
}

TEST(VDBSQLDataChange, Update) {
  CheckCases({
      {u"UPDATE t SET a = 1", "UPDATE t SET a = 1 | SELECT * FROM t"},
      {u"UPDATE t SET t.a = 1, b = b + 1 WHERE a > 0",
       "UPDATE t SET a = 1, b = +(b, 1) | SELECT * FROM t WHERE >(a, 0)"},
      {u"UPDATE MEMORY db.t x PASSWORD 'p' SET a = x.b WHERE x.c = 2",
       "UPDATE MEMORY db.t AS x PASSWORD 'p' SET a = x.b | SELECT * FROM MEMORY db.t AS x PASSWORD 'p' WHERE =(x.c, 2)"},
      {u"UPDATE t SET (a, t.b) = (1)", "UPDATE t SET (a, b) = 1 | SELECT * FROM t"},
      // The expression parser does not build subqueries yet; its refusal comes through unchanged.
      {u"UPDATE t SET (a, b) = (SELECT c FROM s)", "UPDATE t SET (a, b) = SUBQUERY | SELECT * FROM t"},
      {u"UPDATE t SET a = NULL", "UPDATE t SET a = NULL | SELECT * FROM t"},
  });
}

TEST(VDBSQLDataChange, UpdateErrors) {
  CheckCases({
      {u"UPDATE", "30161: Unexpected end of SQL command found at line 1, column 1"},
      {u"UPDATE 5 SET a = 1", "30217: Table name expected, but '5' found at line 1, column 8"},
      {u"UPDATE t a = 1", "30220: Token 'SET' expected, but '=' found at line 1, column 12"},
      // The qualifier must be the table name, not the alias.
      {u"UPDATE t x SET x.a = 1", "30221: Token '=' expected, but '.' found at line 1, column 17"},
      {u"UPDATE t SET a 1", "30221: Token '=' expected, but '1' found at line 1, column 16"},
      {u"UPDATE t SET a = 1 b = 2", "30222: Token ',' expected, but 'b' found at line 1, column 20"},
      {u"UPDATE t SET a = 1,", "30223: Unexpected end of SQL command found at line 1, column 19"},
      {u"UPDATE t SET a = WHERE b = 1", "30357: Error parsing parameter 'WHERE' at line 1, column 18"},
      {u"UPDATE t SET (a, b c) = (1)", "30494: Token ')' expected, but 'c' found at line 1, column 20"},
      {u"UPDATE t SET (a, b) (1, 2)", "30495: Token '=' expected, but '(' found at line 1, column 21"},
      // Left over after WHERE: refused rather than dropped.
      {u"UPDATE t SET a = 1 WHERE b = 2 c",
       "20260: End of SQL command expected, but 'c' found at line 1, column 32"},
  });
}

TEST(VDBSQLDataChange, Delete) {
  CheckCases({
      {u"DELETE FROM t", "DELETE | SELECT * FROM t"},
      {u"delete from MEMORY db.t x where x.a = 1 and b <> 2",
       "DELETE | SELECT * FROM MEMORY db.t AS x WHERE AND(=(x.a, 1), <>(b, 2))"},
      {u"DELETE t", "30184: Token 'FROM' expected, but 't' found at line 1, column 8"},
      {u"DELETE", "30184: Token 'FROM' expected, but '' found at line 1, column 1"},
      // A mistyped WHERE would be taken as an alias: what it leaves over is refused, not ignored.
      {u"DELETE FROM t WERE a = 1", "20260: End of SQL command expected, but 'a' found at line 1, column 20"},
      {u"DELETE FROM t WHERE a = 1\n  b", "20260: End of SQL command expected, but 'b' found at line 2, column 3"},
      // Rows of one table only: a list, a join, a subquery or a grouping is refused at its first word.
      {u"DELETE FROM t, u", "20260: End of SQL command expected, but ',' found at line 1, column 14"},
      {u"DELETE FROM t x JOIN u ON x.a = u.a", "20260: End of SQL command expected, but 'JOIN' found at line 1, column 17"},
      {u"DELETE FROM t NATURAL JOIN u", "20260: End of SQL command expected, but 'NATURAL' found at line 1, column 15"},
      {u"DELETE FROM t GROUP BY a", "20260: End of SQL command expected, but 'GROUP' found at line 1, column 15"},
      {u"DELETE FROM t WHERE a IN (SELECT b FROM u GROUP BY b HAVING b > 1) HAVING a > 1",
       "20260: End of SQL command expected, but 'HAVING' found at line 1, column 68"},
      {u"DELETE FROM (SELECT * FROM t)", "30180: Table name expected, but '(' found at line 1, column 13"},
      {u"DELETE FROM t WHERE a IN (SELECT b FROM u GROUP BY b HAVING b > 1) ORDER BY a",
       "DELETE | SELECT * FROM t WHERE IN(a, SUBQUERY) ORDER BY a"},
  });
}

// UPDATE and DELETE read their condition through a token stream of their own: the tokens move over from the
// command rather than being copied, and go once the internal SELECT is made, so a long literal in the condition
// is held as its constant's value alone, not also as a token of the command and of the stream.
TEST(VDBSQLDataChange, TheConditionsTokensMoveOverAndGoOnceParsed) {
  const UnicodeString literal(size_t(1) << 20, u'q');
  struct TCase {
    UnicodeString Text;
    size_t Kept; // tokens of the command before the condition
  } cases[] = {{u"UPDATE t SET a = 1 WHERE b = '" + literal + u"'", 6}, {u"DELETE FROM t WHERE b = '" + literal + u"'", 1}};
  for (const TCase& c : cases) {
    TTestQuery query;
    TVDBSQLProcessor processor(&query);
    TVDBLexer lexer(c.Text, false, nullptr);
    ASSERT_TRUE(processor.ParseStatement(lexer));
    EXPECT_EQ(lexer.CurrentTokens().size(), c.Kept) << c.Kept;
    auto* update = dynamic_cast<TVDBSQLUpdate*>(processor.Statement());
    auto* erase = dynamic_cast<TVDBSQLDelete*>(processor.Statement());
    ASSERT_TRUE(update || erase);
    const TVDBLexer& own = update ? *update->FInternalLexer : *erase->FInternalLexer;
    EXPECT_TRUE(own.CurrentTokens().empty()) << c.Kept;
    const std::string printed = PrintStatement(processor.Statement());
    EXPECT_NE(printed.find("WHERE =(b, '" + std::string(literal.size(), 'q') + "')"), std::string::npos) << c.Kept;
  }
}

TEST(VDBSQLDataChange, ParametersGiveNamesAndValues) {
  TVDBSQLParams params;
  TVDBSQLParam& table = params.AddParam();
  table.Name = u"T";
  table.SetAsWideString(u"people");
  TVDBSQLParam& value = params.AddParam();
  value.Name = u"V";
  value.SetAsInteger(7);
  CheckCases({{u"INSERT INTO :T VALUES (:V)", "INSERT INTO people VALUES (7)"},
              {u"UPDATE t SET a = :V WHERE b = :V", "UPDATE t SET a = 7 | SELECT * FROM t WHERE =(b, 7)"},
              {u"DELETE FROM t WHERE b = :V", "DELETE | SELECT * FROM t WHERE =(b, 7)"}},
             &params);
}

TEST(VDBSQLDataChange, ExecutionWithoutItsDatabaseEndsInAClearError) {
  TTestQuery query;
  TVDBSQLProcessor processor(&query);
  for (const char16_t* text : {u"INSERT INTO t VALUES (1)", u"UPDATE t SET a = 1", u"DELETE FROM t"}) {
    processor.SetSQLText(text);
    try {
      processor.ExecuteStatements();
      ADD_FAILURE() << Narrow(text);
    } catch (const EVDBException& e) {
      EXPECT_NE(e.NativeError(), 30035) << Narrow(text);
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty()) << Narrow(text);
    }
  }
}

} // namespace

}  // namespace VDBSQLDataChange_test
