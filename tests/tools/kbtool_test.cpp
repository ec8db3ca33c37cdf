// kbtool from the outside: the files it creates, what info reports, and its exit status on bad input.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

using qzrtest::ReadAll;
using qzrtest::TempDir;

namespace {

struct TRun {
  int Status = -1;
  std::string Output; // standard output and standard error together
};

TRun RunTool(const std::string& arguments) {
  TRun r;
  std::string cmd = std::string("'") + QZR_KBTOOL + "' " + arguments + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  int status = pclose(p);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(KbTool, CreateThenInfo) {
  TempDir dir;
  struct Row {
    std::string options;
    std::string infoPassword;
    std::vector<std::string> facts;
  };
  const Row rows[] = {
      {"", "", {"Page size: 4096", "Extent size: 8", "Encrypted: no", "Page count: 0", "Format version: 7.1"}},
      {"--page-size 1024 --extent-size 4", "", {"Page size: 1024", "Extent size: 4"}},
      {"--password secret --algorithm 6", "secret", {"Encrypted: yes", "Algorithm: 6", "Needs repair: no"}},
      {"--password secret", "secret", {"Algorithm: 0", "State: 2 (consistent)"}},
  };
  for (const Row& r : rows) {
    std::string file = dir.File("kb.qzr");
    TRun c = RunTool("create '" + file + "' " + r.options);
    ASSERT_EQ(c.Status, 0) << c.Output;
    auto before = ReadAll(file);
    EXPECT_EQ(before.size(), 380u);
    TRun i = RunTool("info '" + file + "'" + (r.infoPassword.empty() ? "" : " --password " + r.infoPassword));
    ASSERT_EQ(i.Status, 0) << i.Output;
    for (const std::string& fact : r.facts) EXPECT_TRUE(Has(i.Output, fact)) << r.options << "\n" << i.Output;
    EXPECT_EQ(ReadAll(file), before);
  }
}

TEST(KbTool, FailuresGiveTheEngineMessageAndAStatus) {
  TempDir dir;
  std::string file = dir.File("kb.qzr");
  ASSERT_EQ(RunTool("create '" + file + "' --password right --algorithm 4").Status, 0);
  TRun wrong = RunTool("info '" + file + "' --password wrong");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_TRUE(Has(wrong.Output, "Cannot open database - incorrect password - Native error: 30445")) << wrong.Output;

  std::string junk = dir.File("junk.bin");
  qzrtest::WriteAll(junk, std::vector<unsigned char>(500, 'j'));
  TRun notDb = RunTool("info '" + junk + "'");
  EXPECT_EQ(notDb.Status, 1);
  EXPECT_TRUE(Has(notDb.Output, "Native error: 10470")) << notDb.Output;

  TRun missing = RunTool("info '" + dir.File("none.qzr") + "'");
  EXPECT_EQ(missing.Status, 1);
  EXPECT_TRUE(Has(missing.Output, "30364")) << missing.Output;

  for (const char* bad : {"", "frobnicate x", "create", "create f --page-size 100", "create f --algorithm 8",
                          "create f --page-size", "info f --page-size 1024", "create f --bogus 1"}) {
    TRun r = RunTool(bad);
    EXPECT_EQ(r.Status, 2) << bad;
    EXPECT_TRUE(Has(r.Output, "Usage:")) << bad;
  }
  TRun help = RunTool("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(Has(help.Output, "kbtool create FILE")) << help.Output;
}
