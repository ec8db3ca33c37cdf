// Index and transaction statements as the processor parses them: SQL text in, canonical print or error out.
#include "tests/engine/access/stmt/StatementTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// One row is a statement and the whole string it must yield, either the canonical print or the
// error as "code: message".
struct TCase {
  const char16_t* Text;
  const char* Expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the narrowed SQL in the message
// tells which row failed.
void CheckCases(std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) EXPECT_EQ(ParseStatementAndPrint(c.Text), c.Expected) << Narrow(c.Text);
}

// The print is normalised: ASC and CASE vanish as defaults, an alias gains AS, and a PASSWORD
// given inside the field list moves in front of it.
TEST(VDBDDLIndex, CreateIndex) {
  // Columns count from 1, so TABLE in "CREATE UNIQUE TABLE" is at 15. When the text ends too
  // early, the position is that of the last token: "CREATE INDEX i ON t" reports an empty token at
  // column 19, where t stands. A wrong word gets a different code depending on whether it is a
  // keyword: FROM in place of ON gives 30271, the plain name t gives 30270.
  CheckCases({
      {u"CREATE UNIQUE INDEX byName ON t (NAME DESC NOCASE, ID)", "CREATE UNIQUE INDEX byName ON t (NAME DESC NOCASE, ID)"},
      {u"CREATE INDEX i ON MEMORY db.t x PASSWORD 'p' (A ASC CASE, B DESC)", "CREATE INDEX i ON MEMORY db.t AS x PASSWORD 'p' (A, B DESC)"},
      {u"CREATE INDEX i ON t (A, PASSWORD 'q')", "CREATE INDEX i ON t PASSWORD 'q' (A)"},
      {u"CREATE INDEX i ON t (A COLLATE) trailing words", "CREATE INDEX i ON t (A)"},
      {u"CREATE UNIQUE", "30266: Blank SQL command"},
      {u"CREATE UNIQUE TABLE", "30268: 'INDEX' keyword expected, but 'TABLE' found at line 1, column 15"},
      {u"CREATE UNIQUE i", "30267: 'INDEX' keyword expected, but 'i' found at line 1, column 15"},
      {u"CREATE INDEX 5 ON t (A)", "30269: index name expected, but '5' found at line 1, column 14"},
      {u"CREATE INDEX i t (A)", "30270: 'ON' keyword expected, but 't' found at line 1, column 16"},
      {u"CREATE INDEX i FROM t (A)", "30271: 'ON' keyword expected, but 'FROM' found at line 1, column 16"},
      {u"CREATE INDEX i ON 5 (A)", "30230: Table name expected, but '5' found at line 1, column 19"},
      {u"CREATE INDEX i ON t 'x'", "30273: '(' symbol expected, but 'x' found at line 1, column 21"},
      {u"CREATE INDEX i ON t (5)", "30274: Field name expected, but '5' found at line 1, column 22"},
      {u"CREATE INDEX i ON t (PASSWORD x)", "30275: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 31"},
      {u"CREATE INDEX i ON t (PASSWORD 'x' A)", "30276: ')' or ',' symbol expected, but 'A' found at line 1, column 35"},
      {u"CREATE INDEX i ON t", "30273: '(' symbol expected, but '' found at line 1, column 19"},
  });
}

// The last part of the dotted name is the index and what precedes it is the table, so a single
// name is refused for want of a table.
TEST(VDBDDLIndex, DropIndex) {
  // The same bad password has two codes, chosen by the number of name parts: 30282 after db.t.i
  // and 30238 after t.i.
  CheckCases({
      {u"DROP INDEX t.byName", "DROP INDEX t INDEX byName"},
      {u"DROP INDEX db.t.byName", "DROP INDEX db.t INDEX byName"},
      {u"DROP INDEX db.t.byName PASSWORD 'p'", "DROP INDEX db.t PASSWORD 'p' INDEX byName"},
      {u"DROP INDEX byName", "30498: Table name expected, but 'byName' found at line 1, column 12"},
      {u"DROP INDEX db.t.", "30281: Unexpected end of SQL command found at line 1, column 16"},
      {u"DROP INDEX", "30278: Unexpected end of SQL command found at line 1, column 6"},
      {u"DROP INDEX db.t.i PASSWORD x", "30282: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 28"},
      {u"DROP INDEX t.i PASSWORD x", "30238: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 25"},
  });
}

// WORK is optional after COMMIT and ROLLBACK and drops out of the print, but START accepts nothing
// except TRANSACTION.
TEST(VDBDDLIndex, Transactions) {
  CheckCases({
      {u"START TRANSACTION", "START TRANSACTION"},
      {u"START", "30459: Unexpected end of SQL command found at line 1, column 1"},
      {u"START WORK", "30460: Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
      {u"COMMIT", "COMMIT"},
      {u"COMMIT WORK FLUSH", "COMMIT FLUSH"},
      {u"commit flush", "COMMIT FLUSH"},
      {u"ROLLBACK", "ROLLBACK"},
      {u"ROLLBACK WORK", "ROLLBACK"},
  });
}

// One lexer serves all the calls, so each ParseStatement must stop at its semicolon and leave the
// rest for the next call; a false result ends the loop.
TEST(VDBDDLIndex, SeveralStatementsParseInTurn) {
  TTestQuery query;
  TVDBSQLProcessor processor(&query);
  TVDBLexer lexer(u"START TRANSACTION; CREATE INDEX i ON t (a); DROP INDEX t.i; COMMIT FLUSH", false, nullptr);
  std::vector<std::string> prints;
  while (processor.ParseStatement(lexer)) prints.push_back(PrintStatement(processor.Statement()));
  EXPECT_EQ(prints, (std::vector<std::string>{"START TRANSACTION", "CREATE INDEX i ON t (a)", "DROP INDEX t INDEX i",
                                              "COMMIT FLUSH"}));
}

TEST(VDBDDLIndex, ExecutionWithoutItsDatabaseEndsInAClearError) {
  TTestQuery query; // names a database that no session knows
  TVDBSQLProcessor processor(&query);
  for (const char16_t* text : {u"CREATE TABLE t (a INTEGER)", u"TRUNCATE t", u"ALTER TABLE t DROP COLUMN a",
                               u"RENAME t TO u", u"CREATE INDEX i ON t (a)", u"DROP INDEX t.i", u"START TRANSACTION",
                               u"COMMIT", u"ROLLBACK"}) {
    // The same processor is used again after each failure, so a failed statement must not spoil
    // the next text.
    processor.SetSQLText(text);
    try {
      processor.ExecuteStatements();
      // Reached when nothing was thrown, which is a failure for every statement in this list.
      ADD_FAILURE() << Narrow(text);
    } catch (const EVDBException& e) {
      EXPECT_NE(e.NativeError(), 30035) << Narrow(text);
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty()) << Narrow(text);
    }
  }
  // A missing table is no error for DROP TABLE.
  processor.SetSQLText(u"DROP TABLE t");
  // The same unknown database is still named here, and DROP TABLE passes even without IF EXISTS.
  EXPECT_NO_THROW(processor.ExecuteStatements());
}

} // namespace
