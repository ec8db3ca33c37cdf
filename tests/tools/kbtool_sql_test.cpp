// kbtool sql, each command in a process of its own: statements change a file that kbtool rows then prints;
// a failing statement reports the engine's message with status 1 and leaves the table as it was.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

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

} // namespace
