// The statement processor's facts: which statement the first words make and where it starts, the errors of
// the dispatch, commands run in order with their rows affected summed, and the shared table-reference rule.
#include "tests/engine/access/stmt/StatementTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qzr;
using qzrtest::ErrorText;
using qzrtest::Narrow;

namespace {

// A statement that records where it starts and, run, affects the number written after its first token
// ("UPDATE 3"); 0 fails.
class TRecordingStatement : public TVDBSQLCommand {
public:
  void Parse() override {
    Start = AtEnd() ? "<end>" : Narrow(FToken->Text);
    if (NextToken() && AtType(tktInt)) TokenInteger(Rows);
    while (NextToken()) {
    }
  }
  void Execute(TVDBSQLQueryInfo*, bool topLevel, bool, bool&, int32_t, int32_t) override {
    Log().push_back(Start + (topLevel ? "" : "?"));
    if (Rows == 0) throw EVDBException::CreateNative(20001, u"failed");
    FRowsAffected = Rows;
  }
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }

  std::string Start;
  int32_t Rows = -1;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

// Registers the recording statement for every kind but the query for the life of a test.
struct VDBSQLProcessorTest : ::testing::Test {
  void SetUp() override {
    TRecordingStatement::Log().clear();
    for (int k = skInsert; k < skStatementKindCount; ++k)
      Saved[k] = SetStatementFactory(TVDBSQLStatementKind(k), [](TVDBLexer& lexer, TVDBSQLQueryInfo* query) {
        return std::unique_ptr<TVDBSQLCommand>(TVDBSQLCommand::Make<TRecordingStatement>(lexer, query));
      });
  }
  void TearDown() override {
    for (int k = skInsert; k < skStatementKindCount; ++k) SetStatementFactory(TVDBSQLStatementKind(k), Saved[k]);
  }

  // The start of the first command's statement, or its error.
  std::string StartOf(const UnicodeString& text) {
    TVDBSQLProcessor processor(&Query);
    try {
      TVDBLexer lexer(text, false, nullptr);
      processor.ParseStatement(lexer);
      auto* s = dynamic_cast<TRecordingStatement*>(processor.Statement());
      return s ? s->Start : "<query>";
    } catch (const EVDBException& e) {
      return ErrorText(e);
    }
  }

  qzrtest::TTestQuery Query;
  TVDBSQLStatementFactory Saved[skStatementKindCount];
};

TEST_F(VDBSQLProcessorTest, FirstWordsChooseTheStatement) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT a FROM t", "<query>"},
      {u"(SELECT a FROM t)", "<query>"},
      {u"INSERT INTO t VALUES (1)", "INSERT"},
      {u"UPDATE t SET a = 1", "UPDATE"},
      {u"DELETE FROM t", "DELETE"},
      {u"CREATE TABLE t (a INTEGER)", "t"},
      {u"CREATE UNIQUE INDEX i ON t (a)", "INDEX"},
      {u"CREATE INDEX i ON t (a)", "i"},
      {u"DROP TABLE t", "t"},
      {u"DROP INDEX t.i", "t"},
      {u"ALTER TABLE t ADD b INTEGER", "t"},
      {u"RENAME TABLE a TO b", "a"},
      {u"RENAME a TO b", "a"},
      {u"RENAME TABLE", "<end>"},
      {u"TRUNCATE t", "TRUNCATE"},
      {u"START TRANSACTION", "START"},
      {u"COMMIT", "COMMIT"},
      {u"ROLLBACK", "ROLLBACK"},
      {u"CREATE VIEW v AS SELECT a FROM t",
       "30147: Object type keyword expected, but 'VIEW' found at line 1, column 8"},
      {u"CREATE", "30148: Unexpected end of SQL command found at line 1, column 1"},
      {u"  DROP", "30150: Unexpected end of SQL command found at line 1, column 3"},
      {u"DROP VIEW v", "30149: Object type keyword expected, but 'VIEW' found at line 1, column 6"},
      {u"ALTER INDEX i", "30151: Object type keyword expected, but 'INDEX' found at line 1, column 7"},
      {u"ALTER", "30152: Unexpected end of SQL command found at line 1, column 1"},
      {u"RENAME", "30353: Unexpected end of SQL command found at line 1, column 1"},
      {u"GRANT ALL ON t", "30153: SQL token expected, but 'GRANT' found at line 1, column 1"},
      {u"frobnicate t", "30154: SQL token expected, but 'frobnicate' found at line 1, column 1"},
      {u"'x'", "30154: SQL token expected, but 'x' found at line 1, column 1"},
      {u"-- a comment only\n  /* and another */", "30145: Blank SQL command"},
      {u"  ", "30145: Blank SQL command"},
      {u";;", "30145: Blank SQL command"},
  };
  for (const auto& [text, start] : cases) EXPECT_EQ(StartOf(text), start) << Narrow(text);
}

TEST_F(VDBSQLProcessorTest, StatementWithoutClassIsRefused) {
  SetStatementFactory(skUpdate, nullptr);
  EXPECT_EQ(StartOf(u"UPDATE t SET a = 1"), "30035: Not implemented yet");
}

TEST_F(VDBSQLProcessorTest, CommandsRunInOrderAndSumTheirRows) {
  TVDBSQLProcessor processor(&Query);
  processor.SetSQLText(u"UPDATE 3; DELETE 4;\nINSERT 5;");
  EXPECT_EQ(processor.ExecuteStatements(), nullptr); // the last statement has no cursor
  EXPECT_EQ(processor.RowsAffected(), 12);
  EXPECT_EQ(TRecordingStatement::Log(), (std::vector<std::string>{"UPDATE", "DELETE", "INSERT"}));
  EXPECT_EQ(dynamic_cast<TRecordingStatement&>(*processor.Statement()).Start, "INSERT");

  // Run again: the sum starts afresh.
  TRecordingStatement::Log().clear();
  processor.SetSQLText(u"UPDATE 7");
  processor.ExecuteStatements();
  EXPECT_EQ(processor.RowsAffected(), 7);
}

TEST_F(VDBSQLProcessorTest, FailureKeepsWhatRanBefore) {
  TVDBSQLProcessor processor(&Query);
  processor.SetSQLText(u"UPDATE 3; DELETE 0; INSERT 5");
  EXPECT_EQ(ErrorText(qzrtest::CaughtVDB([&] { processor.ExecuteStatements(); })), "20001: failed");
  EXPECT_EQ(processor.RowsAffected(), 3);
  EXPECT_EQ(TRecordingStatement::Log(), (std::vector<std::string>{"UPDATE", "DELETE"}));
  ASSERT_NE(processor.Statement(), nullptr); // the failing statement stays until the next run
  EXPECT_EQ(dynamic_cast<TRecordingStatement&>(*processor.Statement()).Start, "DELETE");

  // A parse error in a later command stops the run there too.
  TRecordingStatement::Log().clear();
  processor.SetSQLText(u"UPDATE 2; SELECT FROM");
  EXPECT_EQ(qzrtest::CaughtVDB([&] { processor.ExecuteStatements(); }).NativeError(), 30160);
  EXPECT_EQ(processor.RowsAffected(), 2);
  processor.FreeStatements();
  EXPECT_EQ(processor.Statement(), nullptr);
}

// A run that will not come again gives its text up: it runs as any run does, and a later run finds no text.
TEST_F(VDBSQLProcessorTest, ARunOnceGivesItsTextUp) {
  TVDBSQLProcessor processor(&Query);
  processor.SetSQLText(u"UPDATE 3; DELETE 4;\nINSERT 5;");
  EXPECT_EQ(processor.ExecuteOnce(), nullptr);
  EXPECT_EQ(processor.RowsAffected(), 12);
  EXPECT_EQ(TRecordingStatement::Log(), (std::vector<std::string>{"UPDATE", "DELETE", "INSERT"}));
  EXPECT_EQ(ErrorText(qzrtest::CaughtVDB([&] { processor.ExecuteStatements(); })), "30145: Blank SQL command");
  processor.SetSQLText(u"UPDATE 7");
  processor.ExecuteStatements();
  processor.ExecuteStatements(); // a kept text runs again
  EXPECT_EQ(processor.RowsAffected(), 7);
}

TEST_F(VDBSQLProcessorTest, TextEndsAtItsFirstNul) {
  TVDBSQLProcessor processor(&Query);
  processor.SetSQLText(UnicodeString(u"UPDATE 3; DELETE 4", 9) + UnicodeString(1, u'\0') + u" DELETE 4");
  processor.ExecuteStatements();
  EXPECT_EQ(processor.RowsAffected(), 3);
  EXPECT_EQ(TRecordingStatement::Log(), std::vector<std::string>{"UPDATE"});
}

TEST_F(VDBSQLProcessorTest, BlankTextIsAnError) {
  TVDBSQLProcessor processor(&Query);
  processor.SetSQLText(u" /* nothing */ ");
  EXPECT_EQ(ErrorText(qzrtest::CaughtVDB([&] { processor.ExecuteStatements(); })), "30145: Blank SQL command");
}

// A statement made of one table reference (as INSERT, UPDATE, DELETE and the DDL statements read theirs),
// printed with what is left after it.
class TTableNameStatement : public TVDBSQLCommand {
public:
  void Parse() override {
    NextToken();
    UnicodeString database, table, password, alias;
    bool memory = false;
    ParseTableName(database, table, memory, password, alias);
    if (memory) Printed += "MEMORY ";
    if (!database.empty()) Printed += Narrow(database) + ".";
    Printed += Narrow(table);
    if (!alias.empty()) Printed += " AS " + Narrow(alias);
    if (!password.empty()) Printed += " PASSWORD " + Narrow(password);
    if (!AtEnd()) Printed += " | " + Narrow(FToken->Text);
  }
  void Execute(TVDBSQLQueryInfo*, bool, bool, bool&, int32_t, int32_t) override {}

  std::string Printed;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

TEST(VDBSQLCommand, TableReferences) {
  TVDBSQLParams params;
  TVDBSQLParam& p = params.AddParam();
  p.Name = u"TAB";
  p.SetAsString("NODE");
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"X db.t AS x PASSWORD 'pw'", "db.t AS x PASSWORD pw"},
      {u"X MEMORY t", "MEMORY t"},
      {u"X :TAB", "NODE"},
      {u"X MEMORY :TAB x", "MEMORY NODE AS x"},
      {u"X t x", "t AS x"},
      {u"X t [x y]", "t AS x y"},
      {u"X t :TAB", "t AS NODE"},
      {u"X t 'q'", "t | q"},        // a quoted string straight after the name is left to the statement
      {u"X t AS 'q'", "t AS q"},    // after AS it is the alias
      {u"X SELECT", "SELECT"},      // any reserved word can name a table
      {u"X 5", "30230: Table name expected, but '5' found at line 1, column 3"},
      {u"X MEMORY 5", "30231: Table name expected, but '5' found at line 1, column 10"},
      {u"X d., y", "30231: Table name expected, but ',' found at line 1, column 5"},
      {u"X t PASSWORD x", "30238: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
                          "column 14"},
      {u"X t PASSWORD", "30161: Unexpected end of SQL command found at line 1, column 5"},
      {u"X t AS 5", "30177: Field pseudonym expected, but '5' found at line 1, column 8"},
  };
  for (const auto& [text, printed] : cases) {
    std::string got;
    try {
      TVDBLexer lexer(text, false, &params);
      lexer.NextCommand();
      got = TVDBSQLCommand::Make<TTableNameStatement>(lexer, nullptr)->Printed;
    } catch (const EVDBException& e) {
      got = ErrorText(e);
    }
    EXPECT_EQ(got, printed) << Narrow(text);
  }
}

} // namespace
