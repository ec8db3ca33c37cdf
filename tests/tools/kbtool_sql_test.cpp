// kbtool sql, each command in a process of its own: statements change a file that kbtool rows then prints;
// a failing statement reports the engine's message with status 1 and leaves the table as it was; a batch
// read from standard input runs its texts on one open database, each result followed by ";;".
#include "bench/SqlLogicShapes.h"
#include "tests/engine/access/stmt/ManyTableJoins.h"
#include "tests/support/BatchSession.h"
#include "tests/support/TestSupport.h"
#include "engine/access/expr/VDBExprNodeBoolean.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/CodePages.h"
#include "tools/KnowledgeBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using qzrtest::TBatchSession;

namespace {

struct TRun {
  int Status = -1;
  std::string Output; // standard output and standard error together
};

TRun RunTool(const std::string& arguments) {
  TRun r;
  const std::string cmd = std::string("'") + QZR_KBTOOL + "' " + arguments + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  const int status = pclose(p);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(KbToolSql, StatementsChangeTheFileAndRowsShowIt) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  TRun run = RunTool("sql '" + file +
                     "' \"CREATE TABLE t (A INTEGER, S VARCHAR(10)); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');"
                     " UPDATE t SET A = A + 10 WHERE A > 1; DELETE FROM t WHERE S = 'c'\"");
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(run.Output, "Rows affected: 6\n");
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, "#A\tS\n1\ta\n12\tb\n");

  TRun failed = RunTool("sql '" + file + "' \"ALTER TABLE t ADD (A INTEGER)\"");
  EXPECT_EQ(failed.Status, 1);
  EXPECT_NE(failed.Output.find("Field by name 'A' already exists"), std::string::npos) << failed.Output;
  EXPECT_NE(failed.Output.find("30265"), std::string::npos) << failed.Output;
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, "#A\tS\n1\ta\n12\tb\n");
  EXPECT_EQ(RunTool("sql '" + file + "'").Status, 2);
}

// kbtool set stores a number its column holds exactly and refuses one past the column's range with the
// field's range error, leaving the file's bytes as they were: the columns whose fields are wider than their
// storage (SHORTINT and BYTE over 16 bits, CARDINAL over 64, SINGLE over a double) kept the low bits before.
TEST(KbToolSql, TheFieldSetterStoresANumberItselfOrRefusesIt) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (ID INTEGER, S SHORTINT, B BYTE, W WORD, C CARDINAL, "
                    "F SINGLE); INSERT INTO t (ID) VALUES (1)\"").Status, 0);
  struct Case {
    const char* Field;
    const char* Range; // nullptr: stored
  } cases[] = {
      {"S=128", "-128 to 127"},       {"S=-128", nullptr},       {"B=256", "0 to 255"},
      {"W=70000", "0 to 65535"},      {"W=65535", nullptr},      {"C=-1", "0 to 4294967295"},
      {"C=4294967295", nullptr},      {"F=1e300", "-3.40282346638529E38 to 3.40282346638529E38"},
      {"F=-0.5", nullptr},
  };
  for (const Case& c : cases) {
    const auto before = qzrtest::ReadAll(file);
    const TRun r = RunTool("set '" + file + "' t --locate ID=1 --field " + c.Field);
    if (!c.Range) {
      EXPECT_EQ(r.Status, 0) << c.Field << "\n" << r.Output;
      continue;
    }
    EXPECT_EQ(r.Status, 1) << c.Field << "\n" << r.Output;
    const std::string name(c.Field, std::strchr(c.Field, '='));
    EXPECT_NE(r.Output.find(" is not a valid value for field '" + name + "'. The allowed range is " + c.Range),
              std::string::npos)
        << c.Field << "\n" << r.Output;
    EXPECT_EQ(qzrtest::ReadAll(file), before) << c.Field;
  }
  const std::string rows = "#ID\tS\tB\tW\tC\tF\n1\t-128\t\\N\t65535\t4294967295\t-0.5\n";
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, rows);
  // A statement refuses the same number as text, and leaves every row as it was, the rows before it too.
  const TRun sql = RunTool("sql '" + file + "' \"INSERT INTO t (ID, S) VALUES (2, 5), (3, '128')\"");
  EXPECT_EQ(sql.Status, 1) << sql.Output;
  EXPECT_NE(sql.Output.find("128 is not a valid value for field 'S'. The allowed range is -128 to 127"), std::string::npos)
      << sql.Output;
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, rows);
}

// A text longer than its column is refused by kbtool set and by a statement, with an error that names the
// column and its size, and the file keeps its bytes: VARCHAR, WIDEVARCHAR and CHAR cut it before. A CAST to
// a sized string type still cuts.
TEST(KbToolSql, ATextLongerThanItsColumnIsRefusedByEveryRoad) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (ID INTEGER, V VARCHAR(5), W WIDEVARCHAR(5), C CHAR(5)); "
                    "CREATE TABLE s (T VARCHAR(20)); INSERT INTO t VALUES (1, 'abcde', 'abcde', 'abcde'); "
                    "INSERT INTO s VALUES ('abcdefgh')\"").Status, 0);
  const std::string rows = "#ID\tV\tW\tC\n1\tabcde\tabcde\tabcde\n";
  ASSERT_EQ(RunTool("rows '" + file + "' t").Output, rows);
  // Each road in a process of its own: kbtool set, and the statements as the texts of one batch.
  const auto before = qzrtest::ReadAll(file);
  const std::string script = dir.File("script.sql");
  std::vector<std::string> texts;
  for (const std::string col : {"V", "W", "C"}) {
    const TRun r = RunTool("set '" + file + "' t --locate ID=1 --field " + col + "=abcdef");
    EXPECT_EQ(r.Status, 1) << col << "\n" << r.Output;
    EXPECT_NE(r.Output.find("A text of 6 characters does not fit field '" + col + "' of 5 characters"),
              std::string::npos)
        << r.Output;
    for (const std::string& text : {"INSERT INTO t (ID, " + col + ") VALUES (2, 'a'), (3, 'abcdefgh')",
                                    "INSERT INTO t (ID, " + col + ") SELECT 4, T FROM s"})
      texts.push_back(text);
  }
  // (A refused UPDATE is tried again for a second and a half before it gives up: one is enough here.)
  texts.push_back("UPDATE t SET C = C || 'x'");
  {
    std::ofstream out(script, std::ios::binary);
    for (const std::string& text : texts) out << text << "\n;;\n";
  }
  const TRun batch = RunTool("sql '" + file + "' --batch < '" + script + "'");
  EXPECT_EQ(batch.Status, 1);
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t end = batch.Output.find(";;\n", at);
    ASSERT_NE(end, std::string::npos) << batch.Output;
    const std::string answer = batch.Output.substr(at, end - at);
    const std::string col = text.substr(text.find(text[0] == 'U' ? "SET " : "(ID, ") + (text[0] == 'U' ? 4 : 5), 1);
    EXPECT_NE(answer.find("does not fit field '" + col + "' of 5 characters"), std::string::npos)
        << text << "\n" << answer;
    at = end + 3;
  }
  EXPECT_EQ(qzrtest::ReadAll(file), before);
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, rows);
  EXPECT_EQ(RunTool("sql '" + file + "' \"SELECT CAST(T AS VARCHAR(3)) AS X FROM s\"").Output, "#X\nabc\n");
}

// kbtool passes the parser's own reason on: nesting past its bound names the bound, not a token.
TEST(KbToolSql, NestingPastTheParsersBoundNamesTheBound) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (a INTEGER)\"").Status, 0);
  const std::string deep = std::string(70, '(') + "a = 1" + std::string(70, ')');
  TRun run = RunTool("sql '" + file + "' \"SELECT * FROM t WHERE " + deep + "\"");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Output, "kbtool: SQL nested too deeply at line 1, column 88 (nesting limit 64) - Native error: 30064\n");
}

// A bare create leaves the header blocks only; the first statement that writes lays out the empty database,
// and the file is then one that check finds sound.
TEST(KbToolSql, AFileCreatedBareTakesATable) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  TRun run = RunTool("sql '" + file + "' \"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (4)\"");
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, "#a\n4\n");
  TRun check = RunTool("check '" + file + "'");
  EXPECT_EQ(check.Status, 0) << check.Output;
}

// Opened read-only, a file of header blocks only is the empty database a writer would lay out: it has no
// table, and nothing calls it damaged. Each read leaves the file as it was.
TEST(KbToolSql, AFileCreatedBareReadsAsAnEmptyDatabase) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::vector<unsigned char> bytes = qzrtest::ReadAll(file);
  const struct {
    const char* Command; // FILE stands for the file
    bool ReadOnlyFile;   // run on the file with its write permission taken away
    int Status;
    const char* Says;
  } rows[] = {
      {"check FILE", false, 0, "Clean: 0 tables, 0 rows, 0 indexes, 0 BLOBs, 0 pages in use"},
      {"rows FILE t", false, 1, "Table 't' not exists."},
      // sql opens to write; given the file read-only, it says so once the open went through.
      {"sql FILE \"SELECT a FROM t\"", true, 1, "may not be written: read-only"},
  };
  for (const auto& r : rows) {
    std::string command = r.Command;
    command.replace(command.find("FILE"), 4, "'" + file + "'");
    if (r.ReadOnlyFile) {
      ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    }
    const TRun run = RunTool(command);
    chmod(file.c_str(), 0644);
    EXPECT_EQ(run.Status, r.Status) << command << "\n" << run.Output;
    EXPECT_NE(run.Output.find(r.Says), std::string::npos) << command << "\n" << run.Output;
    EXPECT_EQ(run.Output.find("corrupt"), std::string::npos) << command << "\n" << run.Output;
    EXPECT_EQ(qzrtest::ReadAll(file), bytes) << command;
  }
}

// An expression without AS is named "Expr" and a new GUID string on every run; the header line's '#' is
// the line's mark, not part of the name.
TEST(KbToolSql, AnUnnamedExpressionIsNamedExprAndANewGuid) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (4)\"").Status, 0);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const TRun run = RunTool("sql '" + file + "' \"SELECT COUNT(*), a FROM t GROUP BY a\"");
    ASSERT_EQ(run.Status, 0) << run.Output;
    const size_t tab = run.Output.find('\t');
    ASSERT_NE(tab, std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.substr(tab), "\ta\n1\t4\n");
    const std::string name = run.Output.substr(1, tab - 1);
    ASSERT_EQ(name.size(), 4u + 38u) << name;
    EXPECT_EQ(name.substr(0, 5), "Expr{");
    EXPECT_EQ(name.back(), '}');
    for (size_t k : {13u, 18u, 23u, 28u}) EXPECT_EQ(name[k], '-') << name;
    names.push_back(name);
  }
  EXPECT_NE(names[0], names[1]);
}

TEST(KbToolSql, ABatchRunsEveryTextOnOneOpenDatabase) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const std::string script = dir.File("script.sql");
  // A transaction started by one text and rolled back by a later one: the texts share one connection. The
  // separator line may end in a carriage return; the last text needs no separator.
  std::ofstream(script, std::ios::binary) << "CREATE TABLE t (A INTEGER, S VARCHAR(10));\n"
                                             "INSERT INTO t VALUES (1, 'a')\n"
                                             ";;\n"
                                             "START TRANSACTION\n"
                                             ";;\r\n"
                                             "INSERT INTO t VALUES (2, 'b'),\n"
                                             "  (3, 'c')\n"
                                             ";;\n"
                                             "SELECT A, S FROM t ORDER BY A\n"
                                             ";;\n"
                                             "ROLLBACK\n"
                                             ";;\n"
                                             "ALTER TABLE t ADD (A INTEGER)\n"
                                             ";;\n"
                                             ";;\n"
                                             "SELECT S FROM t\n";
  TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  EXPECT_EQ(run.Status, 1); // two texts failed
  // What follows each text, up to its ";;" line.
  std::vector<std::string> results;
  for (size_t at = 0, end; (end = run.Output.find(";;\n", at)) != std::string::npos; at = end + 3)
    results.push_back(run.Output.substr(at, end - at));
  ASSERT_EQ(results.size(), 8u) << run.Output;
  EXPECT_EQ(results[0], "Rows affected: 1\n");
  EXPECT_EQ(results[1], "Rows affected: 0\n");
  EXPECT_EQ(results[2], "Rows affected: 2\n");
  EXPECT_EQ(results[3], "#A\tS\n1\ta\n2\tb\n3\tc\n");
  EXPECT_EQ(results[4], "Rows affected: 0\n");
  EXPECT_NE(results[5].find("Field by name 'A' already exists"), std::string::npos) << results[5];
  EXPECT_NE(results[5].find("Native error: 30265\n"), std::string::npos) << results[5];
  EXPECT_EQ(results[6], "Blank SQL command - Native error: 30145\n");
  EXPECT_EQ(results[7], "#S\na\n");
  EXPECT_EQ(run.Output.size(), run.Output.rfind(";;\n") + 3); // nothing after the last result
  EXPECT_EQ(RunTool("rows '" + file + "' t").Output, "#A\tS\n1\ta\n");

  std::ofstream(script, std::ios::binary) << "SELECT A FROM t\n;;\n";
  run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Output, "#A\n1\n;;\n");
  EXPECT_EQ(RunTool("sql '" + dir.File("missing.qzr") + "' --batch < /dev/null").Status, 1);
  EXPECT_EQ(RunTool("rows '" + file + "' t --batch").Status, 2);
  EXPECT_EQ(RunTool("sql '" + file + "' \"SELECT A FROM t\" --batch").Status, 2);
  EXPECT_NE(RunTool("--help").Output.find("kbtool sql FILE --batch"), std::string::npos);
}

// A statement past the engine's limit on SQL text (128 Mi characters) is refused with the engine's memory-limit
// error, without being kept whole; the batch goes on with the next text. The text streams through a pipe.
TEST(KbToolSql, AStatementPastTheEnginesLimitIsRefusedAndTheBatchGoesOn) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (A INTEGER); INSERT INTO t VALUES (7)\"").Status, 0);
  const auto batch = [&](size_t literal) {
    const std::string cmd = "(printf \"SELECT A FROM t WHERE 'x' <> '\"; head -c " + std::to_string(literal) +
                            " /dev/zero | tr '\\0' y; printf \"'\\n;;\\nSELECT A FROM t\\n\") | '" + QZR_KBTOOL +
                            "' sql '" + file + "' --batch 2>&1";
    TRun r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) r.Output.append(buf, n);
    const int status = p ? pclose(p) : -1;
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  };
  const size_t limit = size_t(128) << 20, statement = 31; // the characters around the literal
  TRun over = batch(limit - statement + 1);
  EXPECT_EQ(over.Status, 1);
  EXPECT_EQ(over.Output, "Memory limit exceeded (Limit = 268435456 bytes) - Native error: 30004\n;;\n#A\n7\n;;\n");
}

// The batch turns its input into UTF-16 block by block as it reads: characters of two, three and four bytes
// cut by the 64 KiB blocks, a stray byte and a sequence a quote cuts short read as the same text given whole
// on the command line; a text past a million characters (which takes room for the rest of a file at once)
// reads the same from a file and from a pipe; and a last ";;" needs no line end.
TEST(KbToolSql, ABatchTextReadsAsTheSameTextGivenWhole) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (A INTEGER); INSERT INTO t VALUES (7)\"").Status, 0);
  std::string mixed;
  for (int i = 0; i < 10000; ++i) mixed += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a"; // e acute, euro, emoji, a
  const std::string small = "SELECT A, '" + mixed + "\xFF" "b\xE2\x82'\nFROM t";
  std::string big = "SELECT '";
  for (int i = 0; i < 1100000; ++i) big += "\xC3\xA9";
  big += "' FROM t";
  const std::string one = dir.File("one.sql"), script = dir.File("script.sql");
  std::ofstream(one, std::ios::binary) << small;
  std::ofstream(script, std::ios::binary) << small << "\n;;\n" << big << "\n;;";
  const TRun whole = RunTool("sql '" + file + "' \"$(cat '" + one + "')\"");
  ASSERT_EQ(whole.Status, 0) << whole.Output.substr(0, 200);
  const TRun fromFile = RunTool("sql '" + file + "' --batch < '" + script + "'");
  ASSERT_EQ(fromFile.Status, 0) << fromFile.Output.substr(0, 200);
  std::string bigRow;
  for (int i = 0; i < 1100000; ++i) bigRow += "\xC3\xA9";
  // The column a literal makes is named anew at every run: the rows are compared.
  const size_t rows = whole.Output.find('\n') + 1, second = whole.Output.size() + 3;
  ASSERT_EQ(fromFile.Output.substr(rows, second - rows), whole.Output.substr(rows) + ";;\n");
  const size_t header = fromFile.Output.find('\n', second) + 1;
  EXPECT_EQ(fromFile.Output.substr(header), bigRow + "\n;;\n");
  std::string fromPipe;
  FILE* p = popen(("cat '" + script + "' | '" + QZR_KBTOOL + "' sql '" + file + "' --batch 2>&1").c_str(), "r");
  char buf[4096];
  for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) fromPipe.append(buf, n);
  EXPECT_EQ(p ? pclose(p) : -1, 0);
  const auto unnamed = [](std::string text) {
    for (size_t at = 0; (at = text.find("Expr{", at)) != std::string::npos; at += 5)
      text.erase(at + 5, text.find('}', at) - at - 5);
    return text;
  };
  EXPECT_TRUE(unnamed(fromPipe) == unnamed(fromFile.Output)) << fromPipe.substr(0, 200);
}

// A plain ASCII text is printed from the row's own bytes, any other through its wide form: both escape the
// same characters the same way.
TEST(KbToolSql, TextsPrintEscapedWhetherPlainAsciiOrNot) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (A INTEGER); INSERT INTO t VALUES (7)\"").Status, 0);
  const std::string script = dir.File("script.sql");
  std::ofstream(script, std::ios::binary) << "SELECT 'a\\b\tc\r\nd' FROM t\n;;\nSELECT 'a\\b\tc\r\nd\xC3\xA9' FROM t\n";
  const TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  ASSERT_EQ(run.Status, 0) << run.Output;
  std::vector<std::string> rows;
  for (size_t at = 0; (at = run.Output.find("\n", at)) != std::string::npos && at + 1 < run.Output.size(); ++at)
    if (run.Output.compare(at + 1, 1, "a") == 0) rows.push_back(run.Output.substr(at + 1, run.Output.find('\n', at + 1) - at - 1));
  EXPECT_EQ(rows, (std::vector<std::string>{"a\\\\b\\tc\\r\\nd", "a\\\\b\\tc\\r\\nd\xC3\xA9"})) << run.Output;
}

// Stored texts, 8-bit and wide, with whole numbers and NULLs beside them, print as the expressions' texts do:
// each row read from its record's bytes where it is plain ASCII, escaped the same way either way.
TEST(KbToolSql, StoredTextsAndNumbersPrintFromTheirRecords) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const std::string script = dir.File("script.sql");
  std::ofstream(script, std::ios::binary)
      << "CREATE TABLE t (ID INTEGER, N VARCHAR(20), W WIDESTRING(20), B LARGEINT)\n;;\n"
         "INSERT INTO t VALUES (1, 'a\\b\tc', 'a\\b\tc\r\nd', -9000000000)\n;;\n"
         "INSERT INTO t VALUES (2, NULL, 'x\xC3\xA9\\', NULL)\n;;\n"
         "INSERT INTO t VALUES (3, '', '', 0)\n;;\n"
         "SELECT ID, N, W, B FROM t ORDER BY ID\n";
  const TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("#ID\tN\tW\tB\n"
                            "1\ta\\\\b\\tc\ta\\\\b\\tc\\r\\nd\t-9000000000\n"
                            "2\t\\N\tx\xC3\xA9\\\\\t\\N\n"
                            "3\t\\N\t\\N\t0\n"), // an empty text is stored as none
            std::string::npos)
      << run.Output;
}

// Wide texts are looked at several characters a step: a text that ends on a step's edge or fills its field,
// with a character to escape or one outside ASCII on either side of an edge, prints as it does one character
// at a time.
TEST(KbToolSql, WideTextsPrintTheSameWhereverTheyEndOrChange) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const std::vector<std::string> texts = {
      "abcdefg",          "abcdefgh",          "abcdefghi",       "abcdefghijklmnop",  "abcdefghijklmnopqrst",
      "abcdefg\\",        "abcdefgh\t",        "\rbcdefghijklmno\n", "abcdefg\xC3\xA9",  "abcdefgh\xC3\xA9",
      "\xC3\xA9" "bcdefghijk", "abcdefghijklmnopqrs\xC3\xA9", "a\\b\\c\\d\\e\\f\\g\\h\\i\\j"};
  std::ofstream script(dir.File("script.sql"), std::ios::binary);
  script << "CREATE TABLE t (ID INTEGER, W WIDESTRING(20))\n";
  for (size_t i = 0; i < texts.size(); ++i) script << ";;\nINSERT INTO t VALUES (" << i << ", '" << texts[i] << "')\n";
  script << ";;\nSELECT ID, W FROM t ORDER BY ID\n";
  script.close();
  const TRun run = RunTool("sql '" + file + "' --batch < '" + dir.File("script.sql") + "'");
  ASSERT_EQ(run.Status, 0) << run.Output;
  std::string expected = "#ID\tW\n";
  for (size_t i = 0; i < texts.size(); ++i) {
    expected += std::to_string(i) + "\t";
    for (const char c : texts[i])
      expected += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    expected += "\n";
  }
  EXPECT_NE(run.Output.find(expected), std::string::npos) << run.Output;
}

// A text that fails inside the transaction it started takes the transaction with it: the next text starts
// its own, and nothing of the failed one stays.
TEST(KbToolSql, ABatchRollsBackTheTransactionOfAFailedText) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const std::string script = dir.File("script.sql");
  std::ofstream(script, std::ios::binary) << "CREATE TABLE t (A INTEGER, S VARCHAR(10))\n"
                                             ";;\n"
                                             "START TRANSACTION; INSERT INTO t VALUES (1, 'a'); ALTER TABLE t ADD (A INTEGER); COMMIT\n"
                                             ";;\n"
                                             "START TRANSACTION; INSERT INTO t VALUES (2, 'b'); COMMIT\n"
                                             ";;\n"
                                             "SELECT A, S FROM t\n";
  TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  EXPECT_EQ(run.Status, 1);
  std::vector<std::string> results;
  for (size_t at = 0, end; (end = run.Output.find(";;\n", at)) != std::string::npos; at = end + 3)
    results.push_back(run.Output.substr(at, end - at));
  ASSERT_EQ(results.size(), 4u) << run.Output;
  EXPECT_NE(results[1].find("already exists"), std::string::npos) << results[1];
  EXPECT_EQ(results[2], "Rows affected: 1\n");
  EXPECT_EQ(results[3], "#A\tS\n2\tb\n");
}

// Runs the texts as one kbtool batch on the file and on SQLite (TABLE COLUMN... as sql_batch_sqlite.py takes
// them) and compares the answers text by text from the text numbered from, so that a difference names its
// statement rather than printing both whole outputs. Leaves kbtool's output in ours. A text numbered from + i
// whose unordered[i] is set answers its rows in an order of its own: both answers are compared with their rows
// sorted. A batch with texts before from that fail ends with status 1.
void ExpectBatchAsInSQLite(const std::string& file, const std::string& script, const std::vector<std::string>& texts,
                           const std::string& tableAndColumns, size_t from, std::string& ours,
                           const std::vector<bool>& unordered = {}, int expectedStatus = 0) {
  {
    std::ofstream out(script, std::ios::binary);
    for (const std::string& text : texts) out << text << "\n;;\n";
  }
  const TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  ours = run.Output;
  EXPECT_EQ(run.Status, expectedStatus) << ours.substr(0, 2000);
  int status = -1;
  const std::string sqlite = qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR +
                                                     "/tests/tools/sql_batch_sqlite.py' '" + script + "' " +
                                                     tableAndColumns,
                                                 status);
  ASSERT_EQ(status, 0) << sqlite.substr(0, 2000);
  auto split = [](const std::string& output) {
    std::vector<std::string> parts;
    for (size_t at = 0, end; (end = output.find(";;\n", at)) != std::string::npos; at = end + 3)
      parts.push_back(output.substr(at, end - at));
    return parts;
  };
  std::vector<std::string> got = split(ours), want = split(sqlite);
  ASSERT_EQ(got.size(), texts.size()) << ours.substr(0, 2000);
  ASSERT_EQ(want.size(), texts.size());
  auto sortRows = [](std::string& answer) { // the header line stays first
    std::vector<std::string> lines;
    std::istringstream in(answer);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.empty()) return;
    std::sort(lines.begin() + 1, lines.end());
    answer.clear();
    for (const std::string& line : lines) answer += line + "\n";
  };
  for (size_t i = from; i < texts.size(); ++i)
    if (i - from < unordered.size() && unordered[i - from]) {
      sortRows(got[i]);
      sortRows(want[i]);
    }
  for (size_t i = from; i < texts.size(); ++i)
    EXPECT_TRUE(got[i] == want[i]) << texts[i].substr(0, 200) << "\n ours: " << got[i].size() << " bytes: "
                                   << got[i].substr(0, 600) << "\n SQLite: " << want[i].size()
                                   << " bytes: " << want[i].substr(0, 600);
}

// The query's rows ordered by the length of column, then by its text: the distinct rows of a set operation
// come back in an order of their own (an empty text is null here, so the key appends a character).
std::string OrderedByLengthAndText(const std::string& column, const std::string& query) {
  return "SELECT " + column + ", CASE WHEN " + column + " IS NULL THEN -1 ELSE LENGTH(" + column + ") END AS l, " +
         column + " || '.' AS v FROM (" + query + ") AS d ORDER BY l, v";
}

} // namespace

// A text refused inside a transaction an earlier text started: the transaction is rolled back whole, the batch
// says so, and the texts up to the script's own ROLLBACK or COMMIT are not run, where they ran committed one
// by one and the closing ROLLBACK failed with 20229, leaving the change it was to undo. A script that rolls
// back ends with SQLite's rows; one that commits keeps none of the transaction's changes, and says so.
TEST(KbToolSql, ARefusedTextInsideATransactionRunsNothingMoreOfIt) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const std::string script = dir.File("script.sql");
  const std::vector<std::string> texts = {
      "CREATE TABLE t (ID INTEGER, V VARCHAR(5))",
      "INSERT INTO t VALUES (100, 'a'), (101, 'b')",
      "START TRANSACTION",
      "DELETE FROM t WHERE ID = 100",
      "INSERT INTO t VALUES (102, 'too long')",
      "UPDATE t SET V = 'c' -- ; COMMIT",
      "ROLLBACK",
      "SELECT ID, V FROM t",
      "START TRANSACTION; DELETE FROM t WHERE ID = 101",
      "INSERT INTO t (ID, ID) VALUES (1, 2)",
      "INSERT INTO t VALUES (103, 'd'); COMMIT",
      "SELECT ID, V FROM t",
  };
  std::string ours;
  {
    std::ofstream out(script, std::ios::binary);
    for (const std::string& text : texts) out << text << "\n;;\n";
  }
  const TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  EXPECT_EQ(run.Status, 1);
  std::vector<std::string> answers;
  for (size_t at = 0, end; (end = run.Output.find(";;\n", at)) != std::string::npos; at = end + 3)
    answers.push_back(run.Output.substr(at, end - at));
  ASSERT_EQ(answers.size(), texts.size()) << run.Output;
  const std::string rolledBack = "The transaction was rolled back: the texts up to its COMMIT or ROLLBACK are not run\n";
  EXPECT_EQ(answers[4], "A text of 8 characters does not fit field 'V' of 5 characters\n" + rolledBack);
  EXPECT_EQ(answers[5], "Not run: the transaction this text belongs to was rolled back\n");
  EXPECT_EQ(answers[6], "Not run: the transaction this text ends was rolled back\n");
  EXPECT_EQ(answers[7], "#ID\tV\n100\ta\n101\tb\n");
  EXPECT_NE(answers[9].find("20273"), std::string::npos) << answers[9];
  EXPECT_NE(answers[9].find(rolledBack), std::string::npos) << answers[9];
  EXPECT_EQ(answers[10], "Not run: the transaction this text ends was rolled back\n");
  EXPECT_EQ(answers[11], "#ID\tV\n100\ta\n101\tb\n");
  // SQLite keeps the transaction open and takes back only the refused statement (here one both refuse): at the
  // script's ROLLBACK both end with the rows they began with.
  const std::string other = dir.File("other.qzr");
  ASSERT_EQ(RunTool("create '" + other + "' --connections 4").Status, 0);
  std::vector<std::string> lite(texts.begin(), texts.begin() + 8);
  lite[4] = "INSERT INTO nosuch VALUES (102, 'e')";
  ExpectBatchAsInSQLite(other, script, lite, "t", 7, ours, {}, 1);
}

// Random scripts of transactions, some holding a text the engine refuses (a text too long for its column, a
// column named twice, a table that does not exist) among changes that run: a transaction that met a refusal is
// rolled back whole whatever it ends with, the texts after the refusal are not run and say so, and the rows
// after each transaction are the rows SQLite holds after the same script without those transactions.
// A run by hand: QZR_SQL_DIFF_SEED=<n> QZR_SQL_DIFF_COUNT=<scripts> test_tools --gtest_filter='*RandomScripts*'.
TEST(KbToolSql, RandomScriptsOfRefusedTextsInsideTransactionsKeepTheRowsBefore) {
  auto env = [](const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
  };
  const uint64_t seed = env("QZR_SQL_DIFF_SEED", 20261221), count = env("QZR_SQL_DIFF_COUNT", 160) / 80;
  qzrtest::TempDir dir;
  const std::string rolledBack = "The transaction was rolled back: the texts up to its COMMIT or ROLLBACK are not run\n";
  for (uint64_t n = 0; n < count; ++n) {
    std::mt19937_64 random(seed * 1000003u + n);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const std::string file = dir.File("db" + std::to_string(n) + ".qzr");
    ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
    std::vector<std::string> ours = {"CREATE TABLE t (ID INTEGER, V VARCHAR(5))",
                                     "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"};
    std::vector<std::string> oracle = ours;
    // What each of ours answers: 'r' refused and rolled back, 'n' not run, 's' a SELECT compared, '.' anything.
    std::string expected = "..";
    for (int block = pick(2, 5); block > 0; --block) {
      std::vector<std::string> texts = {"START TRANSACTION"};
      const int changes = pick(1, 4), refusedAt = pick(0, 1) ? pick(1, changes) : 0;
      for (int i = 1; i <= changes; ++i) {
        const std::string id = std::to_string(pick(1, 6));
        if (i == refusedAt) {
          const char* const refused[] = {"INSERT INTO t VALUES (7, 'too long')", "INSERT INTO t (ID, ID) VALUES (8, 9)",
                                         "UPDATE t SET V = 'abcdefgh' WHERE ID > 0", "INSERT INTO nosuch VALUES (1)"};
          texts.push_back(refused[pick(0, 3)]);
          continue;
        }
        switch (pick(0, 2)) {
        case 0: texts.push_back("INSERT INTO t VALUES (" + id + ", 'n" + id + "')"); break;
        case 1: texts.push_back("UPDATE t SET V = 'u" + id + "' WHERE ID = " + id); break;
        default: texts.push_back("DELETE FROM t WHERE ID = " + id);
        }
      }
      texts.push_back(pick(0, 1) ? "COMMIT" : "ROLLBACK");
      ours.insert(ours.end(), texts.begin(), texts.end());
      if (!refusedAt) oracle.insert(oracle.end(), texts.begin(), texts.end());
      for (size_t i = 0; i < texts.size(); ++i)
        expected += !refusedAt || i < size_t(refusedAt) ? '.' : i == size_t(refusedAt) ? 'r' : 'n';
      ours.push_back("SELECT ID, V FROM t ORDER BY ID, V");
      oracle.push_back(ours.back());
      expected += 's';
    }
    auto write = [](const std::string& path, const std::vector<std::string>& texts) {
      std::ofstream out(path, std::ios::binary);
      for (const std::string& text : texts) out << text << "\n;;\n";
    };
    auto split = [](const std::string& output) {
      std::vector<std::string> parts;
      for (size_t at = 0, end; (end = output.find(";;\n", at)) != std::string::npos; at = end + 3)
        parts.push_back(output.substr(at, end - at));
      return parts;
    };
    const std::string script = dir.File("ours.sql"), other = dir.File("oracle.sql");
    write(script, ours);
    write(other, oracle);
    const TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
    int status = -1;
    const std::string sqlite = qzrtest::RunCommand(
        std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR + "/tests/tools/sql_batch_sqlite.py' '" + other + "' t", status);
    ASSERT_EQ(status, 0) << sqlite.substr(0, 2000);
    const std::vector<std::string> got = split(run.Output), want = split(sqlite);
    ASSERT_EQ(got.size(), ours.size()) << run.Output.substr(0, 2000);
    std::vector<std::string> wantSelects;
    for (size_t i = 0; i < oracle.size(); ++i)
      if (oracle[i].rfind("SELECT", 0) == 0) wantSelects.push_back(i < want.size() ? want[i] : "");
    std::string script_text;
    for (const std::string& t : ours) script_text += "  " + t + "\n";
    size_t select = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const std::string where = "seed " + std::to_string(seed) + " script " + std::to_string(n) + ", text " +
                                std::to_string(i) + " (" + ours[i] + "):\n" + script_text;
      if (expected[i] == 'r') {
        EXPECT_NE(got[i].find(rolledBack), std::string::npos) << where << got[i];
      } else if (expected[i] == 'n') {
        EXPECT_EQ(got[i].rfind("Not run: ", 0), 0u) << where << got[i];
      } else if (expected[i] == 's') {
        ASSERT_LT(select, wantSelects.size());
        EXPECT_EQ(got[i], wantSelects[select++]) << where;
      } else {
        EXPECT_EQ(got[i].find("Native error"), std::string::npos) << where << got[i];
      }
    }
    EXPECT_EQ(run.Status, expected.find('r') == std::string::npos ? 0 : 1) << run.Output.substr(0, 2000);
  }
}

// A BLOB or MEMO column read in an expression is the value the BLOB holds, not the descriptor its record
// keeps: UPDATE copies it whole (short, across several compressed blocks, null), concatenation and WHERE
// read it, and kbtool's answers equal SQLite's on the same statements. The engine keeps an empty BLOB as
// null; the SQLite side does the same after every change.
TEST(KbToolSql, BlobAndMemoColumnsReadAsTheirValuesInExpressions) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  std::string longText; // past two of the default 100 KB compressed blocks
  for (int i = 0; i < 250000; ++i) longText += char('0' + (i * 7 + i / 13) % 43);
  const std::vector<std::string> texts = {
      "CREATE TABLE t (id INTEGER, m MEMO, z BLOB, c MEMO, y BLOB)",
      "INSERT INTO t (id, m) VALUES (1, 'hello')",
      "INSERT INTO t (id, m) VALUES (2, NULL)",
      "INSERT INTO t (id, m) VALUES (3, '')",
      "INSERT INTO t (id, m) VALUES (4, '" + longText + "')",
      "UPDATE t SET z = m",                    // MEMO into BLOB
      "UPDATE t SET c = z",                    // BLOB into MEMO
      "UPDATE t SET y = z WHERE id <> 1",      // BLOB into BLOB
      "UPDATE t SET y = c, c = y WHERE id = 1", // both read before either is written
      "SELECT id, m, z, c, y FROM t ORDER BY id",
      "SELECT id, m || 'x' AS mx, c || '-' || m AS cm FROM t WHERE id < 4 ORDER BY id",
      "SELECT id, LENGTH(c || 'x') AS n FROM t WHERE c IS NOT NULL ORDER BY id",
      "SELECT id FROM t WHERE c = m ORDER BY id",
      "SELECT id FROM t WHERE c LIKE 'he%' OR c LIKE '%AHOV29@GNU%' ORDER BY id",
      "SELECT id FROM t WHERE m = 'hello'",
      "UPDATE t SET z = y, y = z",
      "UPDATE t SET m = NULL WHERE id = 4",
      "UPDATE t SET m = z WHERE id = 4",
      "INSERT INTO t (id, z) SELECT id + 10, c FROM t WHERE id = 4",
      "UPDATE t SET c = (SELECT z FROM t WHERE id = 14) WHERE id = 2",
      "SELECT id, m, z, c, y FROM t ORDER BY id",
  };
  {
    std::ofstream out(script, std::ios::binary);
    for (const std::string& text : texts) out << text << "\n;;\n";
  }
  const TRun ours = RunTool("sql '" + file + "' --batch < '" + script + "'");
  EXPECT_EQ(ours.Status, 0) << ours.Output.substr(0, 2000);
  int status = -1;
  const std::string sqlite = qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR +
                                                     "/tests/tools/sql_batch_sqlite.py' '" + script + "' t m z c y",
                                                 status);
  ASSERT_EQ(status, 0) << sqlite;
  EXPECT_EQ(ours.Output, sqlite);
  // Not only equal to the oracle: the long value arrived whole in every column that received it.
  EXPECT_NE(ours.Output.find("4\tblob:250000:4bcef853\tblob:250000:4bcef853\tblob:250000:4bcef853\t"
                             "blob:250000:4bcef853\n"),
            std::string::npos);
  EXPECT_NE(ours.Output.find("2\t\\N\t\\N\tblob:250000:4bcef853\t\\N\n"), std::string::npos);
}

// Texts built from MEMO values by every operator and function that yields a text: each value arrives whole,
// however long the MEMO is, in a result column sized from the rows, as SQLite computes it.
TEST(KbToolSql, TextsBuiltFromMemosKeepEveryCharacter) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  std::string longText; // far past any size a text column is given without its values
  for (int i = 0; i < 250000; ++i) longText += char('0' + (i * 7 + i / 13) % 43);
  const std::vector<std::string> setup = {
      "CREATE TABLE t (id INTEGER, m MEMO, w WIDEMEMO, s VARCHAR(10), c MEMO)",
      "INSERT INTO t (id, m, w, s) VALUES (1, ' " + longText + "  ', '" + longText + "', 'ab')",
      "INSERT INTO t (id, m, w, s) VALUES (2, 'short', 'wide', NULL)",
      "INSERT INTO t (id, m, w, s) VALUES (3, NULL, NULL, 'cd')",
      "UPDATE t SET c = m || 'y'",
  };
  // Each expression is read as r for every row; a row of a NULL MEMO checks the null rules beside.
  const std::vector<std::string> expressions = {
      "m || 'x'", "'x' || m", "m || m", "s || m || s", "s || id || m",
      "UPPER(m)", "LOWER(m)", "TRIM(m)", "LTRIM(m)", "RTRIM(m)",
      "SUBSTRING(m, 2)", "SUBSTRING(m, 3, 200000)", "SUBSTRING(m, 1, id)",
      "UPPER(m) || 'x'", "UPPER(m || 'x')", "TRIM(SUBSTRING(m, 2) || ' ')", "c || m",
      "COALESCE(m, 'x')", "COALESCE(s, m)", "CASE WHEN id = 1 THEN m ELSE 'x' END",
      "CASE WHEN id = 1 THEN s ELSE m END", "CASE id WHEN 2 THEN s ELSE UPPER(m) END",
      "w || 'x'", "UPPER(w)", "SUBSTRING(w, 3)", "w || m",
      "(SELECT m FROM t WHERE id = 1) || s",
  };
  std::vector<std::string> texts = setup;
  for (const std::string& e : expressions) texts.push_back("SELECT id, " + e + " AS r FROM t ORDER BY id");
  texts.push_back("SELECT id, MAX(UPPER(m)) AS r FROM t GROUP BY id ORDER BY id");
  texts.push_back("SELECT MIN(m || 'x') AS r FROM t");
  texts.push_back("SELECT id, r || '!' AS r FROM (SELECT id, m || 'x' AS r FROM t) AS d ORDER BY id");
  texts.push_back("SELECT DISTINCT m || 'x' AS r FROM t ORDER BY r");
  texts.push_back("SELECT id, c FROM t ORDER BY id");
  std::string ours;
  ExpectBatchAsInSQLite(file, script, texts, "t m w c", setup.size(), ours);
  EXPECT_NE(ours.find("1\t " + longText + "  x\n"), std::string::npos);
}

// Texts wider than the heap's mapping threshold in the rows of a result: a literal and an expression built on
// it, over two rows, in stored order and in an index's order, read back whole in every row.
TEST(KbToolSql, WideTextsReadBackWholeInEveryRow) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::string literal(300000, 'q');
  const std::string script = dir.File("script.sql");
  std::ofstream(script, std::ios::binary) << "CREATE TABLE two (A INTEGER)\n;;\nINSERT INTO two VALUES (2), (1)\n;;\n"
                                          << "SELECT '" << literal << "', 'x' || '" << literal << "' || 'y', A FROM two\n;;\n"
                                          << "SELECT A, '" << literal << "' || A FROM two ORDER BY A\n;;\n";
  const TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  ASSERT_EQ(run.Status, 0);
  std::vector<std::string> results;
  for (size_t at = 0, end; (end = run.Output.find(";;\n", at)) != std::string::npos; at = end + 3)
    results.push_back(run.Output.substr(at, end - at));
  ASSERT_EQ(results.size(), 4u);
  // The rows after each result's header line.
  auto rows = [](const std::string& result) { return result.substr(result.find('\n') + 1); };
  EXPECT_EQ(rows(results[2]), literal + "\tx" + literal + "y\t2\n" + literal + "\tx" + literal + "y\t1\n");
  EXPECT_EQ(rows(results[3]), "1\t" + literal + "1\n2\t" + literal + "2\n");
}

// Literals of a few megabytes, long enough to be made into values straight from their text, read the same
// wherever they stand: in the select list of several rows (the rows of a text past eight megabytes go on in a
// temporary file before they are printed), in a condition the parser reads more than once, and stored.
TEST(KbToolSql, LongLiteralsReadTheSameInEveryPlace) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::string literal(size_t(3) << 20, 'q'), other = literal + "r";
  const std::string script = dir.File("script.sql");
  std::ofstream(script, std::ios::binary)
      << "CREATE TABLE t (A INTEGER)\n;;\nINSERT INTO t VALUES (3), (1), (2)\n;;\nCREATE TABLE m (M MEMO)\n;;\n"
      << "SELECT '" << literal << "' AS L, A FROM t ORDER BY A\n;;\n"
      << "SELECT A FROM t WHERE '" << literal << "' IN ('" << other << "', '" << literal << "') AND A > 1\n;;\n"
      << "SELECT A FROM t WHERE '" << literal << "' = '" << other << "'\n;;\n"
      << "INSERT INTO m VALUES ('" << literal << "')\n;;\n"
      << "SELECT M FROM m\n;;\n"
      // A parenthesised comparison is first tried as a value, then read again as a condition.
      << "SELECT A FROM t WHERE ('" << literal << "' = '" << literal << "') AND A < 3 ORDER BY A\n;;\n"
      << "SELECT A FROM t WHERE ('" << literal << "' || 'x' = '" << literal << "x') AND A = 3\n;;\n";
  const TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  ASSERT_EQ(run.Status, 0) << run.Output.substr(0, 400);
  std::vector<std::string> results;
  for (size_t at = 0, end; (end = run.Output.find(";;\n", at)) != std::string::npos; at = end + 3)
    results.push_back(run.Output.substr(at, end - at));
  ASSERT_EQ(results.size(), 10u);
  EXPECT_TRUE(results[3] == "#L\tA\n" + literal + "\t1\n" + literal + "\t2\n" + literal + "\t3\n");
  EXPECT_EQ(results[4], "#A\n3\n2\n");
  EXPECT_EQ(results[5], "#A\n");
  EXPECT_EQ(results[6], "Rows affected: 1\n");
  // A MEMO prints as its size and its CRC-32, which zlib computes here.
  const unsigned long crc = crc32(0L, reinterpret_cast<const Bytef*>(literal.data()), uInt(literal.size()));
  char printed[64];
  std::snprintf(printed, sizeof printed, "#M\nblob:%zu:%08lx\n", literal.size(), crc);
  EXPECT_EQ(results[7], printed);
  EXPECT_EQ(results[8], "#A\n1\n2\n");
  EXPECT_EQ(results[9], "#A\n3\n");
}

// What a statement with a 64 MiB literal costs the whole process (its peak resident memory, as the system
// counts it for a finished child): the batch's text is held as UTF-16, twice the literal; from then on the
// literal is held at most twice at any time, whether it is selected (its value, the result table's record,
// the row read from it, the printed row), stored by INSERT or UPDATE (its value and the constant made of it),
// or compared in the condition of DELETE (the constant, read by the collator as it stands, and a stored MEMO
// of the same size, read from its BLOB into the value it is compared as).
TEST(KbToolSql, AHugeLiteralIsHeldAtMostTwiceOver) {
  if (qzrtest::kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's heap keeps freed blocks resident";
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE one (A INTEGER); INSERT INTO one VALUES (1)\"").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE big (M MEMO); CREATE TABLE small (M MEMO); "
                    "CREATE TABLE other (M MEMO); INSERT INTO small VALUES ('a'); INSERT INTO other VALUES ('a')\"")
                .Status,
            0);
  const size_t literal = size_t(64) << 20;
  for (const char* statement : {"SELECT '%s' FROM one", "INSERT INTO big VALUES ('%s')",
                                "UPDATE small SET M = '%s' WHERE M = 'a'", "DELETE FROM other WHERE M <> '%s'",
                                "DELETE FROM big WHERE M = '%s'"}) {
    SCOPED_TRACE(statement);
    const std::string text = statement;
    const std::string script = dir.File("script.sql");
    std::ofstream(script, std::ios::binary)
        << text.substr(0, text.find("%s")) << std::string(literal, 'q') << text.substr(text.find("%s") + 2) << "\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // In a child of its own, whose children's peak is then this run's alone.
      const std::string cmd = "'" + std::string(QZR_KBTOOL) + "' sql '" + file + "' --batch < '" + script + "' > /dev/null";
      const int status = std::system(cmd.c_str());
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      const long mb = usage.ru_maxrss / 1024;
      _exit(status != 0 ? 255 : int(std::min(mb, 254L)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int peakMB = WEXITSTATUS(status);
    ASSERT_NE(peakMB, 255) << "the statement failed";
    // Twice the literal (128 MiB) and what the process holds whatever it runs (some 10 MiB), with room to
    // spare short of a third copy.
    EXPECT_LT(peakMB, 160);
  }
  // The statements did what they say: the literal replaced the one row of small, other and big lost theirs.
  const std::string bytes(literal, 'q');
  const unsigned long crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
  char printed[64];
  std::snprintf(printed, sizeof printed, "#M\nblob:%zu:%08lx\n", bytes.size(), crc);
  EXPECT_EQ(RunTool("rows '" + file + "' small").Output, printed);
  EXPECT_EQ(RunTool("rows '" + file + "' other").Output, "#M\n");
  EXPECT_EQ(RunTool("rows '" + file + "' big").Output, "#M\n");
}

// A text put into a MEMO or wide MEMO column of a result is the text, not the buffer of the column it came
// from: UNION ALL and UNION of a MEMO with a text column of either width, with empty and null texts, a text
// filling its column and a MEMO of many blocks, and the columns an UPDATE fills from text columns, each as
// SQLite keeps it.
TEST(KbToolSql, TextsPutIntoMemosOfAResultKeepNoPadding) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  std::string longText;
  for (int i = 0; i < 250000; ++i) longText += char('0' + (i * 7 + i / 13) % 43);
  const auto ordered = OrderedByLengthAndText;
  const std::vector<std::string> texts = {
      "CREATE TABLE u (id INTEGER, m MEMO, w WIDEMEMO, s VARCHAR(10), n WIDEVARCHAR(10), c MEMO, x WIDEMEMO)",
      "INSERT INTO u (id, m, w, s, n) VALUES (1, 'memo', 'wide', 'ab', 'cd')",
      "INSERT INTO u (id, m, w, s, n) VALUES (2, NULL, NULL, '', '')",
      "INSERT INTO u (id, m, w, s, n) VALUES (3, 'x', 'y', NULL, NULL)",
      "INSERT INTO u (id, m, w, s, n) VALUES (4, '" + longText + "', '', 'abcdefghij', 'klmnopqrst')",
      "INSERT INTO u (id, m, w, s, n) VALUES (5, '', 'w', 'q', 'r')",
      "UPDATE u SET c = s, x = n",
      "SELECT m FROM u UNION ALL SELECT s FROM u",
      "SELECT w FROM u UNION ALL SELECT n FROM u",
      "SELECT m FROM u UNION ALL SELECT s FROM u WHERE id > 1 UNION ALL SELECT m FROM u WHERE id = 1",
      ordered("m", "SELECT m FROM u UNION SELECT s FROM u"),
      ordered("w", "SELECT w FROM u UNION SELECT n FROM u"),
      ordered("m", "SELECT m FROM u UNION ALL SELECT s FROM u"),
      ordered("w", "SELECT w FROM u UNION ALL SELECT n FROM u"),
      "SELECT id, c, x FROM u ORDER BY id",
  };
  std::string ours;
  ExpectBatchAsInSQLite(file, script, texts, "u m w:wide s n c x:wide", 0, ours);
}

// A set operation whose sides pair a MEMO with a column of another kind gives each row the value SQLite
// gives: a MEMO's text in a text column on the left (longer than that column, too), and in a MEMO column of
// the other width or of a number the text in the column's own width. INTERSECT and EXCEPT sort their sides,
// which a MEMO cannot be; its text cast to a string can.
TEST(KbToolSql, SetOperationsPairMemosWithColumnsOfEveryKind) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const std::string longText(3000, 'q');
  const auto ordered = OrderedByLengthAndText;
  std::vector<std::string> texts = {
      "CREATE TABLE u (id INTEGER, s VARCHAR(10), n WIDEVARCHAR(10), m MEMO, w WIDEMEMO)",
      "INSERT INTO u (id, s, n, m, w) VALUES (1, 'ab', 'cd', 'memo', 'wide')",
      "INSERT INTO u (id, s, n, m, w) VALUES (2, 'zz', 'x', 'ab', 'cd')",
      "INSERT INTO u (id, s, n, m, w) VALUES (3, NULL, NULL, NULL, '')",
      "INSERT INTO u (id, s, n, m, w) VALUES (4, 'k', 'k', '" + longText + "', '" + longText + "z')",
  };
  const size_t setup = texts.size();
  for (const char* left : {"s", "n", "m", "w"})
    for (const char* right : {"s", "n", "m", "w", "id"}) {
      if (std::string(left) == right) continue;
      const std::string side = std::string("SELECT ") + left + " FROM u ";
      texts.push_back(side + "UNION ALL SELECT " + right + " FROM u");
      texts.push_back(ordered(left, side + "UNION SELECT " + right + " FROM u"));
    }
  for (const char* operation : {"INTERSECT", "EXCEPT"})
    for (const char* right : {"s", "n"})
      texts.push_back(ordered("c", "SELECT CAST(m AS VARCHAR(4000)) AS c FROM u " + std::string(operation) +
                                       " SELECT " + right + " FROM u"));
  texts.push_back("SELECT s FROM u UNION SELECT m FROM u ORDER BY 1");
  std::string ours;
  ExpectBatchAsInSQLite(file, script, texts, "u m w:wide", setup, ours);
}

// Joins of many ten-row tables as a logic test suite writes them, the tables named in a scrambled order:
// kbtool prints SQLite's header and rows, "*" with its columns in the written order, and "*" over twenty
// tables answers as the column list does.
TEST(KbToolSql, JoinsOfManyTablesAnswerAsSQLite) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  qzrtest::TManyTableJoins joins(24, 3);
  std::vector<std::string> texts = joins.Setup();
  const size_t from = texts.size();
  for (int i = 0; i < 16; ++i) {
    const bool star = i % 2 == 0;
    texts.push_back(joins.Select(i < 4 ? 20 : 3 + i * 2, star, i % 3) + (star ? " ORDER BY 3" : " ORDER BY 1"));
  }
  std::string ours;
  ExpectBatchAsInSQLite(file, script, texts, "t1", from, ours);
}

// The shapes of two well-known logic test files, a fixed-seed share of each: joins of 2 to 8 ten-row tables
// through chains of equalities in a scrambled FROM order, and SELECTs chained by UNION, UNION ALL, EXCEPT and
// INTERSECT with filters and ORDER BY. kbtool answers each as SQLite does, rows sorted where no ORDER BY
// fixes their order. (The whole sets are measured beside SQLite by the logic-test benchmark.)
TEST(KbToolSql, LogicTestJoinsAndCompoundsAnswerAsSQLite) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  for (const qzrbench::TSqlLogicShapes& shapes :
       {qzrbench::JoinShapes(7, 90, 24), qzrbench::CompoundShapes(7, 120)}) {
    std::filesystem::remove(file);
    ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
    std::vector<std::string> texts = shapes.Setup;
    texts.insert(texts.end(), shapes.Queries.begin(), shapes.Queries.end());
    std::vector<bool> unordered;
    for (const bool ordered : shapes.Ordered) unordered.push_back(!ordered);
    std::string ours;
    ExpectBatchAsInSQLite(file, script, texts, "t1", shapes.Setup.size(), ours, unordered);
  }
}

// Names bind as SQLite binds them, in SELECT and in the rows UPDATE and DELETE change. Once a FROM item has an
// alias, the table's own name no longer reaches it: u.tid inside "FROM u x" is the enclosing row's, and
// "FROM u JOIN u x" names both sides apart. A FROM subquery shows only the names of its select list: id in
// "(SELECT id AS y, a AS id FROM t) q" is t's a, in WHERE, in a join and under DELETE. GROUP BY over a table
// joined to itself under an alias groups by the column named.
TEST(KbToolSql, AliasesAndSubqueryColumnsHideTheNamesBehindThem) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::vector<std::string> setup = {
      "CREATE TABLE u (id INTEGER, tid INTEGER, b INTEGER)",
      "INSERT INTO u VALUES (1, 1, 10), (2, 1, 20), (3, 2, 45), (4, 3, 7), (5, 3, 7)",
      "CREATE TABLE t (id INTEGER, a INTEGER)",
      "INSERT INTO t VALUES (1, 10), (2, 20), (3, 1), (10, 2)",
  };
  std::vector<std::string> texts = setup;
  for (const char* text : {
           "SELECT id FROM u WHERE b = (SELECT MAX(b) FROM u x WHERE x.tid = u.tid) ORDER BY id",
           "SELECT id FROM u WHERE EXISTS (SELECT * FROM u x WHERE x.tid = u.tid AND x.id <> u.id) ORDER BY id",
           "SELECT u.id AS l, x.id AS r FROM u JOIN u x ON u.tid = x.tid ORDER BY l, r",
           "SELECT u.id AS l, x.id AS r FROM u, u x WHERE u.tid = x.tid AND x.b > u.b ORDER BY l, r",
           "SELECT u.tid AS k, COUNT(*) AS n FROM u, u AS x GROUP BY u.tid ORDER BY k",
           "SELECT x.b AS k FROM u, u AS x WHERE u.id = 1 GROUP BY x.b ORDER BY k",
           "SELECT y FROM (SELECT id AS y, a AS id FROM t) q WHERE id = 1",
           "SELECT k FROM (SELECT a AS k FROM t) q WHERE k = 20",
           "SELECT q.y AS y, t.a AS a FROM (SELECT id AS y, a AS id FROM t) q, t WHERE q.id = t.id ORDER BY y",
           "SELECT COUNT(*) AS n FROM (SELECT id AS y, a AS id FROM t) q WHERE id >= 10",
           "SELECT y + 1 AS z FROM (SELECT id AS y, a AS id FROM t) q WHERE id > 1 ORDER BY z",
           "UPDATE u SET b = (SELECT MAX(b) FROM u x WHERE x.tid = u.tid) + 1",
           "SELECT id, tid, b FROM u ORDER BY id",
           "DELETE FROM u WHERE b < (SELECT MAX(x.b) FROM u x WHERE x.tid = u.tid) OR id = 5",
           "SELECT id, tid, b FROM u ORDER BY id",
           "DELETE FROM t WHERE id IN (SELECT y FROM (SELECT id AS y, a AS id FROM t) q WHERE id = 1)",
           "SELECT id, a FROM t ORDER BY id",
       })
    texts.push_back(text);
  std::string ours;
  ExpectBatchAsInSQLite(file, script, texts, "u", 0, ours);
  // Not only equal to the oracle: the rows the faults changed.
  EXPECT_NE(ours.find("#id\n2\n3\n4\n5\n;;\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("#y\n3\n;;\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("#id\ta\n1\t10\n2\t20\n10\t2\n;;\n"), std::string::npos) << ours;
}

// A program that writes one text into kbtool's standard input and waits for the answer gets it while the
// pipe stays open: each text runs when its ";;" line arrives, not when the input fills a block.
TEST(KbToolSql, ABatchAnswersEachTextAsItArrivesThroughAPipe) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (A INTEGER); INSERT INTO t VALUES (7), (8)\"").Status, 0);
  TBatchSession batch(30000);
  ASSERT_NO_FATAL_FAILURE(batch.Start(file));
  ASSERT_TRUE(batch.Send("SELECT A FROM t ORDER BY A\n;;\n"));
  EXPECT_EQ(batch.Answer(), "#A\n7\n8\n;;\n");
  ASSERT_TRUE(batch.Send("UPDATE t SET A = A + 1\n;;\n"));
  EXPECT_EQ(batch.Answer(), "Rows affected: 2\n;;\n");
  ASSERT_TRUE(batch.Send("SELECT A FROM t WHERE A > 8\n;;\n"));
  EXPECT_EQ(batch.Answer(), "#A\n9\n;;\n");
  batch.CloseInput();
  EXPECT_EQ(batch.Answer(), ""); // nothing more once the input ends
  int status = 0;
  ASSERT_EQ(batch.Wait(status), batch.Pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// LENGTH of a 64 MiB MEMO counts the text where the column's value holds it: the process holds the value
// about once, and a condition on the length sees the whole text.
TEST(KbToolSql, LengthOfAHugeMemoHoldsItOnce) {
  if (qzrtest::kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's heap keeps freed blocks resident";
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE big (A INTEGER, M MEMO)\"").Status, 0);
  const size_t literal = size_t(64) << 20;
  std::ofstream(script, std::ios::binary) << "INSERT INTO big VALUES (1, '" << std::string(literal, 'q') << "')\n";
  ASSERT_EQ(RunTool("sql '" + file + "' --batch < '" + script + "'").Status, 0);
  const std::string length = std::to_string(literal);
  for (const auto& [statement, rows] :
       std::vector<std::pair<std::string, std::string>>{{"SELECT LENGTH(M) AS n FROM big", "#n\n" + length + "\n"},
                                                        {"SELECT A FROM big WHERE LENGTH(M) = " + length, "#A\n1\n"}}) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(RunTool("sql '" + file + "' \"" + statement + "\"").Output, rows);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string cmd = "'" + std::string(QZR_KBTOOL) + "' sql '" + file + "' \"" + statement + "\" > /dev/null";
      const int status = std::system(cmd.c_str());
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      _exit(status != 0 ? 255 : int(std::min(usage.ru_maxrss / 1024, 254L)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 255) << "the statement failed";
    // The value once (64 MiB) and what the process holds whatever it runs, short of a second copy.
    EXPECT_LT(WEXITSTATUS(status), 110);
  }
}

namespace {

// The text made of n copies of part.
std::string Repeat(const std::string& part, size_t n) {
  std::string s;
  s.reserve(part.size() * n);
  for (size_t i = 0; i < n; ++i) s += part;
  return s;
}

// part(i) for i from 0 to n - 1, joined by separator.
template <typename F>
std::string Joined(size_t n, const std::string& separator, F part) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? separator : std::string()) + part(i);
  return s;
}

// One text run by kbtool sql --batch in a process of its own; its output with the ";;" line cut off.
TRun RunOneText(const qzrtest::TempDir& dir, const std::string& file, const std::string& text) {
  const std::string script = dir.File("one.sql");
  std::ofstream(script, std::ios::binary) << text << "\n";
  TRun run = RunTool("sql '" + file + "' --batch < '" + script + "'");
  if (run.Output.size() >= 3 && run.Output.compare(run.Output.size() - 3, 3, ";;\n") == 0)
    run.Output.resize(run.Output.size() - 3);
  return run;
}

} // namespace

// Deep input ends in an answer or in an error that names the limit it passed, never in a signal: chains of OR,
// of one arithmetic operator and of || are one node however long they are, while what nests (functions in
// functions, "*" and "/" by turns, date sums, set operations) is bounded. Where SQLite answers the same
// statement the answers agree; each input past SQLite's own bounds runs in a process of its own.
TEST(KbToolSql, DeepInputEndsInAnAnswerOrAnErrorNamingTheLimit) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::vector<std::string> texts = {
      "CREATE TABLE t (A INTEGER, S VARCHAR(20))",
      "INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'xx')",
      "SELECT A FROM t WHERE " + Joined(900, " OR ", [](size_t i) { return "A = " + std::to_string(2 * i); }) +
          " ORDER BY A",
      Joined(500, " UNION ", [](size_t i) { return "SELECT A FROM t WHERE A = " + std::to_string(i % 4); }) +
          " ORDER BY A",
      "SELECT " + Repeat("UPPER(", 30) + "S" + std::string(30, ')') + " AS U FROM t ORDER BY A",
      "SELECT A FROM t WHERE A" + Repeat(" * 1", 900) + " = 2",
      "SELECT A FROM t WHERE A" + Repeat(" * 2 / 2", 30) + " = 3",
      "SELECT " + Repeat("'a' || ", 900) + "S AS C FROM t ORDER BY A",
  };
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "t", 2, ours);

  const struct {
    std::string text;
    int status;
    std::string output;
  } cases[] = {
      {"SELECT A FROM t WHERE " + Joined(60000, " OR ", [](size_t i) { return "A = " + std::to_string(2 * i); }),
       0, "#A\n2\n"},
      {"SELECT A FROM t WHERE A" + Repeat(" * 1", 100000) + " = 3", 0, "#A\n3\n"},
      {"SELECT " + Repeat("'a' || ", 400000) + "'a' AS C FROM t WHERE A = 1", 0,
       "#C\n" + std::string(400001, 'a') + "\n"},
      {Joined(100000, " UNION ", [](size_t i) { return "SELECT A FROM t WHERE A = " + std::to_string(i); }), 1,
       "Too many SELECTs in one query expression at line 1, column 17891 (limit 500) - Native error: 30064\n"},
      {"SELECT " + Repeat("UPPER(", 100000) + "S" + std::string(100000, ')') + " FROM t", 1,
       "SQL nested too deeply at line 1, column 398 (nesting limit 64) - Native error: 30064\n"},
      {"SELECT A FROM t WHERE A" + Repeat(" * 1 / 1", 50000) + " = 1", 1,
       "SQL nested too deeply at line 1, column 289 (nesting limit 64) - Native error: 30064\n"},
      {"SELECT A FROM t WHERE NOW" + Repeat(" + NOW", 100000) + " > NOW", 1,
       "SQL nested too deeply at line 1, column 413 (nesting limit 64) - Native error: 30064\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const TRun run = RunOneText(dir, file, c.text);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_TRUE(run.Output == c.output) << run.Output.substr(0, 300);
  }
}

// A long literal compared with wide columns (text, fixed text, wide MEMO) in =, <>, >, IN and BETWEEN is made
// wide once for all the rows, not again on every row; the rows each comparison keeps are the ones SQLite keeps.
TEST(KbToolSql, ALongLiteralComparesWithWideColumnsAsInSQLite) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::string literal(size_t(256) << 10, 'x');
  const std::string q = "'" + literal + "'";
  const std::vector<std::string> texts = {
      "CREATE TABLE w (A INTEGER, W WIDEVARCHAR(20), C WIDECHAR(4), M WIDEMEMO)",
      "INSERT INTO w VALUES (1, 'a', 'a', " + q + "), (2, 'x', 'x', 'z'), (3, 'xy', 'xy', '" + literal +
          "x'), (4, 'y', 'y', NULL), (5, NULL, NULL, 'b')",
      "SELECT A FROM w WHERE W = " + q,
      "SELECT A FROM w WHERE M = " + q + " ORDER BY A",
      // A column against a text constant orders its nulls first here, a rule of the dialect: the nulls are left out.
      "SELECT A FROM w WHERE " + q + " > W AND W IS NOT NULL ORDER BY A",
      "SELECT A FROM w WHERE C IN (" + q + ", 'y') ORDER BY A",
      "SELECT A FROM w WHERE W BETWEEN 'b' AND " + q + " ORDER BY A",
      "SELECT A FROM w WHERE M <> " + q + " AND M IS NOT NULL ORDER BY A",
      "SELECT A FROM w WHERE M >= " + q + " ORDER BY A",
  };
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "w M:wide", 2, ours);
}

// A long LIKE pattern is read once, where its value holds it: its parts once for all the rows, and the test
// for a pattern that only ends in "%" in place. Patterns SQLite reads give its rows; patterns of 50 MB, past
// SQLite's bound, give the rows their few first characters decide, each in a process of its own.
TEST(KbToolSql, LongLikePatternsAreReadOnce) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const size_t n = 20000; // SQLite reads patterns of up to 50,000 bytes
  const std::vector<std::string> texts = {
      "CREATE TABLE t (A INTEGER, S VARCHAR(20), M MEMO)",
      "INSERT INTO t VALUES (1, 'x', '" + std::string(n, 'x') + "'), (2, 'y', '" + std::string(n, 'y') + "x'), "
          "(3, 'xx', 'ab'), (4, 'x_', NULL)",
      "SELECT A FROM t WHERE M LIKE '" + std::string(n, 'x') + "' ORDER BY A",
      "SELECT A FROM t WHERE M LIKE '" + Repeat("%y", n / 2) + "%' ORDER BY A",
      "SELECT A FROM t WHERE S LIKE 'x" + std::string(n, '%') + "' ORDER BY A",
      "SELECT A FROM t WHERE M LIKE '" + std::string(n - 1, 'x') + "%' ORDER BY A",
      // A null text is matched as an empty one here, a rule of the dialect: the null is left out.
      "SELECT A FROM t WHERE M NOT LIKE '" + std::string(n, '_') + "' AND M IS NOT NULL ORDER BY A",
      "SELECT A FROM t WHERE S LIKE 'x_" + std::string(n, '%') + "' ORDER BY A",
  };
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "t M", 2, ours);

  const size_t big = size_t(50) << 20;
  const struct {
    std::string text, output;
  } cases[] = {
      {"SELECT A FROM t WHERE S LIKE 'x" + std::string(big, '%') + "' ORDER BY A", "#A\n1\n3\n4\n"},
      {"SELECT A FROM t WHERE S LIKE 'x" + std::string(big, 'y') + "%'", "#A\n"},
      {"SELECT A FROM t WHERE S NOT LIKE '%" + std::string(big, '_') + "' ORDER BY A", "#A\n1\n2\n3\n4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const TRun run = RunOneText(dir, file, c.text);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, c.output);
  }
}

// An IN list costs one pass over its items: a list SQLite also reads gives its rows; lists of 900,000 and of a
// million values answer, each item of a number one step of the parser, and a list past the parser's bounds is
// refused with the bound it passed (ten million values past the tokens of one command, refused before the
// rest of the text is cut up), each in a process of its own.
TEST(KbToolSql, LongInListsEndInAnAnswerOrAnErrorNamingTheLimit) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const auto list = [](size_t n, size_t step) {
    return "(" + Joined(n, ",", [step](size_t i) { return std::to_string(i * step); }) + ")";
  };
  const std::vector<std::string> texts = {
      "CREATE TABLE t (A INTEGER)",
      "INSERT INTO t VALUES (1), (2), (3), (1000001)",
      "SELECT A FROM t WHERE A IN " + list(100000, 2) + " ORDER BY A",
      "SELECT A FROM t WHERE A NOT IN " + list(100000, 3) + " ORDER BY A",
  };
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "t", 2, ours);

  const struct {
    std::string text;
    int status;
    std::string output;
  } cases[] = {
      {"SELECT A FROM t WHERE A IN " + list(900000, 1) + " ORDER BY A", 0, "#A\n1\n2\n3\n"},
      {"SELECT A FROM t WHERE A IN " + list(1000000, 1) + " ORDER BY A", 0, "#A\n1\n2\n3\n"},
      {"SELECT A FROM t WHERE A IN " + list(10000000, 1), 1,
       "SQL command too long at line 1, column 7277495 (limit of 2097152 tokens) - Native error: 30064\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const TRun run = RunOneText(dir, file, c.text);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Output, c.output);
  }
}

namespace {

// Each query, run as kbtool sql --batch runs it in this process, answers and has its comparisons read fewer
// text units than bound.
void ExpectComparedUnitsBelow(const std::string& file, const std::vector<std::string>& queries, uint64_t bound) {
  for (const std::string& query : queries) {
    SCOPED_TRACE(query.substr(0, 60));
    std::istringstream in(query + "\n");
    std::ostringstream out;
    const uint64_t before = qzr::ComparedTextUnits();
    ASSERT_TRUE(qzr::RunSqlBatch(file, std::u16string(), in, out)) << out.str().substr(0, 300);
    EXPECT_LT(qzr::ComparedTextUnits() - before, bound) << out.str().substr(0, 300);
  }
}

} // namespace

// A long literal is read once for all the rows it is compared with, in a subquery run again for every outer row
// too, whatever the compared value's type (8-bit, wide, MEMO, wide MEMO, a function's result) and in =, <>, <,
// >, IN and BETWEEN: the text units the comparisons read stay within a few literals' worth plus the rows' own
// texts, where reading the literal on every comparison reads it once per inner row of every outer row. The
// answers are SQLite's, and the work is counted on the path kbtool sql --batch takes.
TEST(KbToolSql, ALongLiteralIsReadOnceForAllTheRowsItMeets) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const size_t rows = 200, literalBytes = size_t(256) << 10;
  const std::string q = "'" + std::string(literalBytes, 'x') + "'";
  const std::vector<std::string> setup = {
      "CREATE TABLE t (A INTEGER, V VARCHAR(20), W WIDEVARCHAR(20), M MEMO, N WIDEMEMO)",
      "INSERT INTO t VALUES " + Joined(rows, ", ", [](size_t i) {
        const std::string s = "'s" + std::to_string(i) + "'";
        return "(" + std::to_string(i) + ", " + s + ", " + s + ", " + s + ", " + s + ")";
      }),
  };
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) AS c FROM t WHERE A IN (SELECT A FROM t WHERE V <> " + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE A IN (SELECT A FROM t WHERE W <> " + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE A IN (SELECT A FROM t WHERE " + q + " > M)",
      "SELECT COUNT(*) AS c FROM t WHERE A IN (SELECT A FROM t WHERE N = " + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE EXISTS (SELECT 1 FROM t WHERE UPPER(W) > " + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE COALESCE(N, 'a') <> " + q,
      "SELECT COUNT(*) AS c FROM t WHERE W IN (" + q + ", 's1')",
      "SELECT COUNT(*) AS c FROM t WHERE M BETWEEN 's1' AND " + q,
  };
  std::vector<std::string> texts = setup;
  texts.insert(texts.end(), queries.begin(), queries.end());
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "t N:wide W:wide", setup.size(), ours);

  ExpectComparedUnitsBelow(file, queries, 8 * literalBytes + rows * rows * 64);
}

namespace {

// One text run as kbtool sql --batch runs it, in a forked child whose processor time is capped at
// limitSeconds (0: no cap): whether it ended of itself with the text answered, and the processor time it took.
struct TTimedRun {
  bool Finished = false;
  double Seconds = 0;
};

TTimedRun RunTextInChild(const std::string& file, const std::string& text, int limitSeconds) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (limitSeconds > 0) {
      const rlimit limit{rlim_t(limitSeconds), rlim_t(limitSeconds) + 1};
      setrlimit(RLIMIT_CPU, &limit);
    }
    std::istringstream in(text + "\n");
    std::ostringstream out;
    const bool ran = qzr::RunSqlBatch(file, std::u16string(), in, out);
    _exit(ran ? 0 : 1);
  }
  TTimedRun r;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.Finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.Seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return r;
}

// In a new file, a table one of one row and a table many of 8,192: two rows, doubled twelve times by inserting
// doubling (a select list) of what many holds.
void MakeOneAndManyRows(const qzrtest::TempDir& dir, const std::string& file, const std::string& columns,
                        const std::string& row, const std::string& twoRows, const std::string& doubling) {
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::string script = dir.File("setup.sql");
  std::ofstream(script, std::ios::binary)
      << "CREATE TABLE one (" << columns << ")\n;;\nINSERT INTO one VALUES (" << row << ")\n;;\n"
      << "CREATE TABLE many (" << columns << ")\n;;\nINSERT INTO many VALUES " << twoRows << "\n"
      << Repeat(";;\nINSERT INTO many SELECT " + doubling + " FROM many\n", 12);
  ASSERT_EQ(RunTool("sql '" + file + "' --batch < '" + script + "'").Status, 0);
}

// The query over many rows costs about what the query over one row costs: each runs in a process of its own,
// the second capped at what the first took times 1.5 (and a second).
void ExpectManyRowsToCostAsOne(const std::string& file, const std::string& overOne, const std::string& overMany) {
  const TTimedRun one = RunTextInChild(file, overOne, 0);
  ASSERT_TRUE(one.Finished);
  const int budget = int(std::ceil(1.5 * one.Seconds)) + 1;
  const TTimedRun many = RunTextInChild(file, overMany, budget);
  EXPECT_TRUE(many.Finished) << "past " << budget << " s of processor time; one row took " << one.Seconds;
  EXPECT_LT(many.Seconds, 1.5 * one.Seconds + 1) << "one row took " << one.Seconds;
}

// A text of n parts costs one pass over them: four times the parts take about four times the processor time,
// where work for every part over the parts before it takes sixteen times. The longer text runs in a process
// capped at what the shorter one took times 6 (and a second).
void ExpectFourTimesThePartsToCostAboutFourTimes(const std::string& file, const std::function<std::string(size_t)>& text,
                                                 size_t parts) {
  const TTimedRun small = RunTextInChild(file, text(parts), 0);
  ASSERT_TRUE(small.Finished);
  const int budget = int(std::ceil(6 * small.Seconds)) + 1;
  const TTimedRun big = RunTextInChild(file, text(4 * parts), budget);
  EXPECT_TRUE(big.Finished) << "past " << budget << " s of processor time; " << parts << " parts took "
                            << small.Seconds;
  EXPECT_LT(big.Seconds, 6 * small.Seconds + 1) << parts << " parts took " << small.Seconds << ", " << 4 * parts
                                                << " took " << big.Seconds;
}

// A file with a table t of one row, A = 1.
void MakeOneRowTable(const std::string& file) {
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (A INTEGER); INSERT INTO t VALUES (1)\"").Status, 0);
}

} // namespace

// A chain of || costs one pass over its parts, where joining each part to a copy of the text made so far took
// over ten times as long.
TEST(KbToolSql, ConcatenationChainsCostOnePassOverTheirParts) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  MakeOneRowTable(file);
  ExpectFourTimesThePartsToCostAboutFourTimes(
      file, [](size_t n) { return "SELECT " + Repeat("'a' || ", n - 1) + "'a' AS C FROM t"; }, 100000);
}

// A WHERE of many ANDed terms, a select list naming one column thousands of times and one of thousands of
// expressions each cost one pass: the terms placed on the table were taken out of the AND one erase at a
// time, each copy of a column searched the names before it once for every number it tried, and every result
// column was looked up by name in the columns before it.
TEST(KbToolSql, LongAndChainsAndSelectListsCostOnePass) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  MakeOneRowTable(file);
  const auto join = [](size_t n, const std::function<std::string(size_t)>& part, const std::string& between) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? between : "") + part(i);
    return s;
  };
  {
    SCOPED_TRACE("an AND chain");
    ExpectFourTimesThePartsToCostAboutFourTimes(file, [&](size_t n) {
      return "SELECT COUNT(*) FROM t WHERE " + join(n, [](size_t i) { return "A <> " + std::to_string(i + 2); }, " AND ");
    }, 30000);
  }
  {
    SCOPED_TRACE("one column named again and again");
    ExpectFourTimesThePartsToCostAboutFourTimes(
        file, [&](size_t n) { return "SELECT " + join(n, [](size_t) { return "A"; }, ", ") + " FROM t"; }, 1000);
  }
  {
    SCOPED_TRACE("distinct expressions");
    ExpectFourTimesThePartsToCostAboutFourTimes(file, [&](size_t n) {
      return "SELECT " + join(n, [](size_t i) { return "A + " + std::to_string(i); }, ", ") + " FROM t";
    }, 2500);
  }
}

// A long constant LIKE pattern is read once for the whole table: over 8,192 rows that it does not
// match it costs about what it costs over one row, where comparing it with its last reading on every row
// cost its length per row. Each table's run is a process of its own, the larger one capped at what the
// one-row run took times 1.5 (and a second).
TEST(KbToolSql, ALongLikePatternCostsItsLengthOnceWhateverTheRows) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  MakeOneAndManyRows(dir, file, "S VARCHAR(20)", "'s'", "('s'), ('t')", "S");
  const std::string pattern = "'x" + std::string(size_t(16) << 20, '%') + "'";
  ExpectManyRowsToCostAsOne(file, "SELECT COUNT(*) FROM one WHERE S LIKE " + pattern,
                            "SELECT COUNT(*) FROM many WHERE S LIKE " + pattern);
}

namespace {

// The resident memory of a process, in KB, as the system counts it; -1 when it cannot be read.
long ResidentKilobytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

} // namespace

// One statement that writes some 20,000 pages (80 MB of text copied from one table to another) leaves the
// process it ran in holding about what it held before: the cache keeps the pages it wrote as pages passed
// once, and what the transaction took goes back when it commits, not when the file is closed. The batch
// runs with the engine's defaults, whose page cache may hold 64 MB. The copy is read back whole.
TEST(KbToolSql, ABigTransactionLeavesItsMemoryBehindWhenItCommits) {
  if (qzrtest::kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's heap keeps freed blocks resident";
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("fill.sql");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE a (A INTEGER, M MEMO); CREATE TABLE b (A INTEGER, M MEMO)\"")
                .Status,
            0);
  // Text that nothing compresses: a random 64 KB stretch, repeated, behind a prefix of its own per row.
  constexpr int kRows = 20;
  constexpr size_t kRowBytes = size_t(4) << 20;
  std::mt19937 rng(89);
  std::string stretch(size_t(1) << 16, ' ');
  for (char& c : stretch) c = char('a' + rng() % 26);
  {
    std::ofstream out(script, std::ios::binary);
    for (int row = 0; row < kRows; ++row) {
      out << "INSERT INTO a VALUES (" << row << ", '" << row << ":";
      for (size_t n = 0; n < kRowBytes; n += stretch.size()) out << stretch;
      out << "')\n;;\n";
    }
  }
  TRun fill = RunTool("sql '" + file + "' --batch < '" + script + "'");
  ASSERT_EQ(fill.Status, 0) << fill.Output.substr(0, 2000);
  ASSERT_GT(std::filesystem::file_size(file), uintmax_t(kRows) * kRowBytes);

  TBatchSession batch(120000);
  ASSERT_NO_FATAL_FAILURE(batch.Start(file));
  // The rows read once first, so that what reading them holds is there before as well as after.
  ASSERT_TRUE(batch.Send("SELECT COUNT(*) AS n, SUM(A) AS s FROM a WHERE M LIKE '%:%'\n;;\n"));
  EXPECT_EQ(batch.Answer(), "#n\ts\n20\t190\n;;\n");
  const long before = ResidentKilobytes(batch.Pid());
  ASSERT_TRUE(batch.Send("INSERT INTO b SELECT A + 100, M FROM a\n;;\n"));
  EXPECT_EQ(batch.Answer(), "Rows affected: 20\n;;\n");
  const long after = ResidentKilobytes(batch.Pid());
  ASSERT_TRUE(batch.Send("SELECT COUNT(*) AS n, SUM(A) AS s FROM b WHERE M LIKE '%:%'\n;;\n"));
  EXPECT_EQ(batch.Answer(), "#n\ts\n20\t2190\n;;\n");
  batch.CloseInput();
  EXPECT_EQ(batch.Answer(), "");
  int status = 0;
  ASSERT_EQ(batch.Wait(status), batch.Pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(before, 0);
  // The pages kept of those passed once (4 MB) and a little of the heap's own slack; the cache alone may hold
  // 64 MB.
  EXPECT_LT(after - before, 8 * 1024) << "before " << before << " KB, after the commit " << after << " KB";
}

namespace {

// On table t (A INTEGER, V VARCHAR(20), W WIDEVARCHAR(20)) whose row i holds i and text(i) twice, the queries
// answer as SQLite's, and each of counted has its comparisons read fewer text units than bound.
template <typename F>
void ExpectAsInSQLiteReadingBelow(size_t rows, F text, const std::vector<std::string>& queries,
                                  const std::vector<std::string>& counted, uint64_t bound) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  std::vector<std::string> texts = {
      "CREATE TABLE t (A INTEGER, V VARCHAR(20), W WIDEVARCHAR(20))",
      "INSERT INTO t VALUES " + Joined(rows, ", ", [&text](size_t i) {
        return "(" + std::to_string(i) + ", '" + text(i) + "', '" + text(i) + "')";
      }),
  };
  const size_t setup = texts.size();
  texts.insert(texts.end(), queries.begin(), queries.end());
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "t W:wide", setup, ours);
  ExpectComparedUnitsBelow(file, counted, bound);
}

} // namespace

// A correlated subquery is parsed again for every enclosing row, and a long literal in it is made once for all
// of them: neither copied, nor made wide, nor read whole again per row, whether it meets an inner column, an
// outer one, from the left or the right, in EXISTS, a scalar subquery, IN or an UPDATE's condition. The
// answers are SQLite's; the text the comparisons read stays within a few literals' worth plus the rows' own
// texts, where reading the literal on every parse read it once per enclosing row.
TEST(KbToolSql, ACorrelatedSubqueryMakesItsLongLiteralOnceForAllTheEnclosingRows) {
  const size_t rows = 200, literalBytes = size_t(256) << 10;
  const std::string q = "'" + std::string(literalBytes, 'x') + "'";
  const std::string inner = "SELECT 1 FROM t u WHERE u.A = t.A AND ";
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) AS c FROM t WHERE EXISTS (" + inner + "u.W <> " + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE EXISTS (" + inner + "u.W > " + q + ")",
      "SELECT A, (SELECT COUNT(*) FROM t u WHERE u.A = t.A AND u.W < " + q + ") AS c FROM t WHERE A < 20 ORDER BY A",
      "SELECT COUNT(*) AS c FROM t WHERE EXISTS (" + inner + "t.W <> " + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE A IN (SELECT u.A FROM t u WHERE u.V = t.V AND u.W <> " + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE EXISTS (" + inner + q + " < t.V)",
      "SELECT COUNT(*) AS c FROM t WHERE NOT EXISTS (" + inner + "u.V IN (" + q + ", 's5', 'y10'))",
  };
  std::vector<std::string> counted = queries;
  counted.push_back("UPDATE t SET V = V WHERE EXISTS (" + inner + "u.W <> " + q + ")");
  ExpectAsInSQLiteReadingBelow(
      rows, [](size_t i) { return (i % 7 == 3 ? "y" : "s") + std::to_string(i); }, queries, counted,
      8 * literalBytes + rows * rows * 64);
}

// An uncorrelated IN subquery keeps the distinct values of its column once and looks a text probe up among
// them: a column of one long literal on every row is kept once, and each probe costs its own length, where
// each compared with every row read the literal rows x rows times. Probes that find their value, among
// 8-bit and wide texts and long values, answer as SQLite's.
TEST(KbToolSql, AnInSubqueryOfLongValuesCostsEachProbeItsOwnLength) {
  const size_t rows = 100, literalBytes = size_t(256) << 10;
  const std::string q = "'" + std::string(literalBytes, 'x') + "'";
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) AS c FROM t WHERE W IN (SELECT " + q + " FROM t)",
      "SELECT COUNT(*) AS c FROM t WHERE V IN (SELECT " + q + " FROM t)",
      "SELECT COUNT(*) AS c FROM t WHERE V NOT IN (SELECT " + q + " FROM t)",
      "SELECT COUNT(*) AS c FROM t WHERE W IN (SELECT V FROM t WHERE A < 10)",
      "SELECT COUNT(*) AS c FROM t WHERE V IN (SELECT W FROM t WHERE A > 30)",
      "SELECT COUNT(*) AS c FROM t WHERE UPPER(V) IN (SELECT V FROM t)",
      "SELECT COUNT(*) AS c FROM t WHERE V || " + q + " IN (SELECT W || " + q + " FROM t WHERE A < 5)",
      "SELECT COUNT(*) AS c FROM t WHERE A IN (SELECT A + 50 FROM t)",
  };
  ExpectAsInSQLiteReadingBelow(
      rows, [](size_t i) { return "s" + std::to_string(i % 40); }, queries, {queries.begin(), queries.begin() + 3},
      4 * literalBytes + rows * 64);
}

// An IN list of constants is sorted once and each row's value found in it by halving: the rows are SQLite's for
// lists in no order, with repeats, negative numbers, NOT IN, a null item, other items than constants, a
// value of another type than the items (8-bit text against wide items, a number against texts of digits, a
// whole number against fractions). Over 2,000 rows a list of 100,000 numbers takes a few sorts' and halvings'
// worth of comparisons, where comparing every row with every item takes 200 million; the work is counted on
// the path kbtool sql --batch takes.
TEST(KbToolSql, InListsAnswerAsInSQLiteAndHalveTheListForEachRow) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const size_t rows = 2000, items = 100000;
  std::vector<long> values(items);
  for (size_t i = 0; i < items; ++i) values[i] = long(i * 7 % 200003) - 100000;
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  const std::string list =
      "(" + Joined(items, ", ", [&values](size_t i) { return std::to_string(values[i]); }) + ", 3, 3, -3)";
  const std::vector<std::string> setup = {
      "CREATE TABLE t (A INTEGER, V VARCHAR(20), W WIDEVARCHAR(20), F DOUBLE)",
      "INSERT INTO t VALUES " + Joined(rows, ", ", [](size_t i) {
        const long a = long(i * 37 % 4001) - 2000;
        return "(" + std::to_string(a) + ", 's" + std::to_string(a) + "', 's" + std::to_string(a) + "', " +
               std::to_string(a) + ".5)";
      }),
  };
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) AS c, SUM(A) AS s FROM t WHERE A IN " + list,
      "SELECT COUNT(*) AS c, SUM(A) AS s FROM t WHERE A NOT IN " + list,
      "SELECT A FROM t WHERE A IN (5, -5, 17, 5, 1999, -2000, 4000, NULL) ORDER BY A",
      "SELECT COUNT(*) AS c FROM t WHERE A + 1 IN (2, 3, A + 1, 1000)",
      "SELECT A FROM t WHERE V IN ('s-7', 's12', 's12', 'x', 's1999') ORDER BY A",
      "SELECT A FROM t WHERE V IN ('s-7', 'Жs12', 's12') ORDER BY A",
      "SELECT A FROM t WHERE W NOT IN ('s-7', 's12') AND A BETWEEN -8 AND 13 ORDER BY A",
      "SELECT A FROM t WHERE F IN (12.5, -6.5, 13, 1e3) ORDER BY A",
      "SELECT A FROM t WHERE A IN (12.0, 13.5, -7) ORDER BY A",
  };
  std::vector<std::string> texts = setup;
  texts.insert(texts.end(), queries.begin(), queries.end());
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "t W:wide", setup.size(), ours);

  for (const std::string& query : {queries[0], queries[1]}) {
    std::istringstream in(query + "\n");
    std::ostringstream out;
    const uint64_t before = qzr::InListComparisons();
    ASSERT_TRUE(qzr::RunSqlBatch(file, std::u16string(), in, out)) << out.str().substr(0, 300);
    const uint64_t comparisons = qzr::InListComparisons() - before;
    EXPECT_LT(comparisons, 4 * (items + rows) * 17) << out.str().substr(0, 300);
  }
}

// The cost of an IN list of 200,000 numbers does not grow with the rows: over 8,192 rows it costs about what
// it costs over one row, the list read and sorted once, where comparing every row with every item took
// minutes. Each table's run is a process of its own, the larger one capped at what the one-row run took
// times 1.5 (and a second).
TEST(KbToolSql, AnInListCostsItsItemsOnceWhateverTheRows) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  MakeOneAndManyRows(dir, file, "A INTEGER", "-1", "(-1), (-2)", "A - 2"); // no row in the list
  const std::string list = "(" + Joined(200000, ",", [](size_t i) { return std::to_string(i); }) + ")";
  ExpectManyRowsToCostAsOne(file, "SELECT COUNT(*) FROM one WHERE A IN " + list,
                            "SELECT COUNT(*) FROM many WHERE A NOT IN " + list);
}

// A list of ten million values is refused as its tokens are made, within a small multiple of the processor
// time a list of a million values takes to answer, where reading it whole ran past a minute: each runs as
// kbtool sql --batch runs it in a forked child, the refused one capped at twice the answered one's time, and
// what a text of its length takes to be read at all (a comment, which makes no tokens), and two seconds. The
// text's length is its own cost: under the sanitizers, copying and converting 78 MB weighs more against the
// tokens than in the build users run, and a cap without it failed there while nothing read the list whole.
TEST(KbToolSql, AnInListPastTheTokensOfACommandIsRefusedAtOnce) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (A INTEGER); INSERT INTO t VALUES (1), (-1)\"").Status, 0);
  const auto query = [](size_t n) {
    return "SELECT COUNT(*) FROM t WHERE A IN (" + Joined(n, ",", [](size_t i) { return std::to_string(i); }) + ")";
  };
  const TTimedRun million = RunTextInChild(file, query(1000000), 0);
  ASSERT_TRUE(million.Finished);
  const std::string tenMillionValues = query(10000000);
  const std::string comment = "SELECT COUNT(*) FROM t /*";
  const TTimedRun reading =
      RunTextInChild(file, comment + std::string(tenMillionValues.size() - comment.size() - 2, ' ') + "*/", 0);
  ASSERT_TRUE(reading.Finished);
  const double cap = 2 * million.Seconds + reading.Seconds + 2;
  const TTimedRun tenMillion = RunTextInChild(file, tenMillionValues, int(std::ceil(cap)));
  EXPECT_FALSE(tenMillion.Finished); // refused
  EXPECT_LT(tenMillion.Seconds, cap) << "a million values took " << million.Seconds << ", reading the text "
                                     << reading.Seconds;
}

// A function of constants has one value for all the rows, and a literal joined with a column is read and
// converted once: UPPER, LOWER, CAST and || over a long literal, compared with and joined to 8-bit and wide
// columns, give SQLite's rows and values.
TEST(KbToolSql, FunctionsOfLongLiteralsGiveSQLitesAnswers) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const std::string q = "'" + std::string(size_t(256) << 10, 'x') + "'";
  const std::vector<std::string> texts = {
      "CREATE TABLE t (A INTEGER, V VARCHAR(20), W WIDEVARCHAR(20))",
      "INSERT INTO t VALUES " + Joined(50, ", ", [](size_t i) {
        return "(" + std::to_string(i) + ", 's" + std::to_string(i) + "', 'S" + std::to_string(i) + "')";
      }),
      "SELECT COUNT(*) AS c FROM t WHERE W <> UPPER(" + q + ")",
      "SELECT COUNT(*) AS c FROM t WHERE " + q + " || W <> 'a'",
      "SELECT COUNT(*) AS c FROM t WHERE V || LOWER(" + q + ") > 's3'",
      "SELECT COUNT(*) AS c FROM t WHERE V IN (UPPER(" + q + "), 's1', LOWER('S2'))",
      "SELECT A FROM t WHERE W = UPPER('s7') OR V = LOWER('S9') ORDER BY A",
      "SELECT A, " + q + " || W AS v FROM t WHERE A < 3 ORDER BY A",
      "SELECT A, W || UPPER(" + q + ") || V AS v FROM t WHERE A IN (4, 40) ORDER BY A",
      "SELECT A, V || " + q + " || A AS v FROM t WHERE A = 12",
      "SELECT A, CAST(A AS VARCHAR(5)) || LOWER(UPPER(" + q + ")) AS v FROM t WHERE A = 31",
  };
  std::string ours;
  ExpectBatchAsInSQLite(file, dir.File("script.sql"), texts, "t", 2, ours);
}

// A function whose operands are constants is computed where its value is first asked for, as before: one
// that fails fails only on a statement that evaluates it, not on one whose rows never reach it. (SQLite
// answers NULL for SQRT(-1): the dialects differ here.)
TEST(KbToolSql, AFailingFunctionOfConstantsFailsOnlyWhereItIsEvaluated) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  ASSERT_EQ(RunTool("sql '" + file + "' \"CREATE TABLE t (A INTEGER); CREATE TABLE e (A INTEGER);"
                    " INSERT INTO t VALUES (1), (2)\"").Status,
            0);
  const std::string invalid = "Invalid floating point operation";
  const struct {
    std::string text;
    int status;
    std::string output; // the whole output, or a part of the error
  } cases[] = {
      {"SELECT A FROM t WHERE A < 0 AND SQRT(-1) > 0", 0, "#A\n"},
      {"SELECT SQRT(-1) AS x FROM e", 0, "#x\n"},
      {"SELECT A FROM e WHERE SQRT(-1) + LENGTH(UPPER('a')) > 0", 0, "#A\n"},
      {"SELECT A FROM t WHERE SQRT(-1) > 0", 1, invalid},
      {"SELECT A, SQRT(-1) AS x FROM t", 1, invalid},
      {"SELECT A FROM t WHERE A = 2 OR SQRT(-1) + LENGTH(UPPER('a')) > 0", 1, invalid},
      {"SELECT A FROM t WHERE A = 2 AND SQRT(4) = 2 AND UPPER('a') || 'b' = 'Ab'", 0, "#A\n2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TRun run = RunOneText(dir, file, c.text);
    EXPECT_EQ(run.Status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(run.Output, c.output);
    } else {
      EXPECT_NE(run.Output.find(c.output), std::string::npos) << run.Output;
    }
  }
}

// A long literal under a function or joined with a column is converted to UTF-16 once for all the rows, and a
// function of it compared with the rows is read once: the bytes converted stay within a few literals' worth
// plus the rows' own texts, where converting the literal on every row converted it once per row. The work is
// counted on the path kbtool sql --batch takes.
TEST(KbToolSql, ALongLiteralUnderAFunctionIsConvertedOnceForAllTheRows) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr");
  ASSERT_EQ(RunTool("create '" + file + "'").Status, 0);
  const size_t rows = 200, literalBytes = size_t(256) << 10;
  const std::string q = "'" + std::string(literalBytes, 'x') + "'";
  const std::string setup = "CREATE TABLE t (A INTEGER, V VARCHAR(20), W WIDEVARCHAR(20)); INSERT INTO t VALUES " +
                            Joined(rows, ", ", [](size_t i) {
                              const std::string s = "'s" + std::to_string(i) + "'";
                              return "(" + std::to_string(i) + ", " + s + ", " + s + ")";
                            });
  {
    std::istringstream in(setup + "\n");
    std::ostringstream out;
    ASSERT_TRUE(qzr::RunSqlBatch(file, std::u16string(), in, out)) << out.str().substr(0, 300);
  }
  const struct {
    std::string query;
    bool compared; // the literal's function is compared with the rows
  } cases[] = {
      {"SELECT COUNT(*) AS c FROM t WHERE W <> UPPER(" + q + ")", true},
      {"SELECT COUNT(*) AS c FROM t WHERE V IN (LOWER(" + q + "), 's1')", true},
      {"SELECT COUNT(*) AS c FROM t WHERE " + q + " || W <> 'a'", false},
      {"SELECT " + q + " || W AS v FROM t", false},
      {"SELECT COUNT(*) AS c FROM t WHERE W || UPPER(" + q + ") || V <> 'a'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 60));
    std::istringstream in(c.query + "\n");
    std::ostringstream out;
    const uint64_t converted = qzr::CodePageBytesConverted(), compared = qzr::ComparedTextUnits();
    ASSERT_TRUE(qzr::RunSqlBatch(file, std::u16string(), in, out)) << out.str().substr(0, 300);
    EXPECT_LT(qzr::CodePageBytesConverted() - converted, 4 * literalBytes + rows * 64);
    if (c.compared) {
      EXPECT_LT(qzr::ComparedTextUnits() - compared, 4 * literalBytes + rows * 64);
    }
  }
}

// What a user's batch gets for the statements that read or change rows through names two inputs answer to, a
// full join's merged column, and DELETEs of more than one table: each refusal names its fault and leaves the
// table as it was; the answers are SQLite's.
TEST(KbToolSql, RefusedChangesLeaveTheTableAndFullJoinsMergeTheirColumn) {
  qzrtest::TempDir dir;
  const std::string file = dir.File("db.qzr"), script = dir.File("script.sql");
  ASSERT_EQ(RunTool("create '" + file + "' --connections 4").Status, 0);
  const std::vector<std::string> texts = {
      "CREATE TABLE t (id INTEGER, tid INTEGER)",
      "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)",
      "CREATE TABLE u (id INTEGER, tid INTEGER)",
      "INSERT INTO u VALUES (1, 4), (2, 5)",
      "DELETE FROM t, u",
      "DELETE FROM t JOIN u ON t.id = u.id",
      "DELETE FROM t GROUP BY id",
      "DELETE FROM (SELECT * FROM t)",
      "DELETE FROM t WHERE EXISTS (SELECT 1 FROM u p JOIN t q ON p.id = q.id JOIN u d ON tid = 2 WHERE d.id = t.id)",
      "SELECT id FROM u FULL JOIN t USING (id) ORDER BY id",
      "SELECT id FROM u NATURAL FULL JOIN t ORDER BY id",
      "SELECT * FROM t ORDER BY id",
  };
  const char* const refusals[] = {"End of SQL command expected, but ',' found at line 1, column 14",
                                  "End of SQL command expected, but 'JOIN' found",
                                  "End of SQL command expected, but 'GROUP' found",
                                  "Table name expected, but '(' found at line 1, column 13",
                                  "Ambiguous field reference to 'tid' - Native error: 10404"};
  // The rest answer as SQLite's: t keeps its rows.
  std::string ours;
  ExpectBatchAsInSQLite(file, script, texts, "t", 9, ours, {}, 1);
  for (const char* refusal : refusals) EXPECT_NE(ours.find(refusal), std::string::npos) << refusal;
  // The natural join pairs no row: every id of both sides.
  EXPECT_NE(ours.find(";;\n#id\n1\n2\n3\n;;\n#id\n1\n1\n2\n2\n3\n;;\n#id\ttid\n1\t1\n2\t2\n3\t3\n;;\n"),
            std::string::npos)
      << ours;
  // SQLite refuses the same five.
  int status = -1;
  EXPECT_EQ(qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR + "/tests/tools/sql_batch_sqlite.py' '" +
                                    script + "' t",
                                status),
            "Rows affected: 0\n;;\nRows affected: 3\n;;\nRows affected: 0\n;;\nRows affected: 2\n;;\n"
            "error\n;;\nerror\n;;\nerror\n;;\nerror\n;;\nerror\n;;\n"
            "#id\n1\n2\n3\n;;\n#id\n1\n1\n2\n2\n3\n;;\n#id\ttid\n1\t1\n2\t2\n3\t3\n;;\n");
}
