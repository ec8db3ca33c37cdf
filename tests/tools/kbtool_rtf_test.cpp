// kbtool rtf: the RTF reader's event log of a file, in a process of its own.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ZVRTFTool, PrintsTheEventLogOfAFile) {
  const std::string file = ::testing::TempDir() + "/kbtool_rtf.rtf";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello\\par\\b bold}", f);
    std::fclose(f);
  }
  int status = 0;
  const std::string out = qzrtest::RunCommand(std::string(QZR_KBTOOL) + " rtf " + file + " --events", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "text 2 \"Hello\" | f=0 sz=10 st=0 cf=FF000008 bg=1FFFFFFF | al=0 li=0 ri=0 fi=0 sb=0 sa=0\n"
                 "endparsing\n"
                 "text 2 \"bold\" | f=0 sz=10 st=1 cf=FF000008 bg=1FFFFFFF | al=0 li=0 ri=0 fi=0 sb=0 sa=0\n"
                 "result 0\n");
  const std::string bad = qzrtest::RunCommand(std::string(QZR_KBTOOL) + " rtf /nonexistent.rtf --events", status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(bad, "result 8\n");
}

} // namespace
