// Tables and indexes at the smallest room a new tree is made with (four node entries to a page), each kbtool
// command in a process of its own: rows inserted in ascending, descending and scrambled order leave a file
// that kbtool check finds sound and whose every row kbtool rows reads back; one byte less room is refused
// with the engine's message and the file stays as it was.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_index_limits_test {

namespace {

std::string Tool(const std::string& arguments, int& status) {
  return qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments, status);
}

struct TLimit {
  const char* Name;
  int PageSize;
  std::string Create;   // the table at the limit, its first column the one the rows set
  std::string TooLarge; // a table whose key is larger than the room; empty: the same table one page byte less
};

// A table of `integers` INTEGER columns and `smallints` SMALLINT ones, all of them its primary key.
std::string WideKeyTable(int integers, int smallints) {
  std::string columns, key;
  for (int i = 0; i < integers + smallints; ++i) {
    const std::string name = (i < integers ? "c" : "s") + std::to_string(i);
    columns += name + (i < integers ? " INTEGER, " : " SMALLINT, ");
    key += (i ? ", " : "") + name;
  }
  return "CREATE TABLE t (" + columns + "PRIMARY KEY (" + key + "))";
}

TEST(KbToolIndexLimits, TreesAtTheSmallestRoomTakeRowsInAnyOrderAndCheckSound) {
  // Page index (key 4 bytes, node entries 8): 18 + 4 x 8 = 50 data bytes, a page of 90 with its 40-byte
  // header. An INTEGER index (key 5, node entries 9) needs 54: a page of 94. On 4,096-byte pages (D = 4,056)
  // a key of 1,005 bytes is the largest: 201 INTEGER key columns of 5 bytes; 200 and two SMALLINT columns of
  // 3 bytes make 1,006.
  const TLimit limits[] = {
      {"page index", 90, "CREATE TABLE t (c0 INTEGER)", ""},
      {"integer index", 94, "CREATE TABLE t (c0 INTEGER, PRIMARY KEY (c0))", ""},
      {"wide key", 4096, WideKeyTable(201, 0), WideKeyTable(200, 2)},
  };
  constexpr int kRows = 150;
  for (const TLimit& limit : limits) {
    for (const char* order : {"ascending", "descending", "scrambled"}) {
      SCOPED_TRACE(std::string(limit.Name) + ", " + order);
      qzrtest::TempDir dir;
      const std::string file = dir.File("kb.qzr");
      int status = -1;
      std::string out = Tool("create '" + file + "' --page-size " + std::to_string(limit.PageSize) + " --connections 2", status);
      ASSERT_EQ(status, 0) << out;
      out = Tool("sql '" + file + "' \"" + limit.Create + "\"", status);
      ASSERT_EQ(status, 0) << out;
      std::vector<int> keys(kRows);
      for (int i = 0; i < kRows; ++i) keys[size_t(i)] = i;
      if (order[0] == 'd') std::reverse(keys.begin(), keys.end());
      if (order[0] == 's') std::shuffle(keys.begin(), keys.end(), std::mt19937(kRows));
      // A statement per 50 rows: the tree grows across several commits.
      for (int from = 0; from < kRows; from += 50) {
        std::string insert = "INSERT INTO t (c0) VALUES ";
        for (int i = from; i < from + 50 && i < kRows; ++i) insert += (i > from ? ", (" : "(") + std::to_string(keys[size_t(i)]) + ")";
        out = Tool("sql '" + file + "' \"" + insert + "\"", status);
        ASSERT_EQ(status, 0) << out;
      }
      out = Tool("check '" + file + "'", status);
      EXPECT_EQ(status, 0) << out;
      out = Tool("rows '" + file + "' t", status);
      ASSERT_EQ(status, 0) << out;
      std::vector<std::string> lines;
      for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, std::min(end, out.find('\t', at)) - at)); // the first column
      ASSERT_FALSE(lines.empty());
      lines.erase(lines.begin()); // the heading
      std::vector<std::string> expected;
      for (int i = 0; i < kRows; ++i) expected.push_back(std::to_string(i));
      std::sort(lines.begin(), lines.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(lines, expected);
    }
    // One byte less room: the table is refused and the file keeps its bytes.
    qzrtest::TempDir dir;
    const std::string file = dir.File("kb.qzr");
    int status = -1;
    const bool smallerPage = limit.TooLarge.empty();
    std::string out = Tool("create '" + file + "' --page-size " + std::to_string(limit.PageSize - (smallerPage ? 1 : 0)) +
                               " --connections 2",
                           status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<unsigned char> before = qzrtest::ReadAll(file);
    out = Tool("sql '" + file + "' \"" + (smallerPage ? limit.Create : limit.TooLarge) + "\"", status);
    EXPECT_EQ(status, 1) << limit.Name;
    EXPECT_NE(out.find("Record is too large to fit in current database page"), std::string::npos) << out;
    EXPECT_NE(out.find("20174"), std::string::npos) << out;
    EXPECT_EQ(qzrtest::ReadAll(file), before) << limit.Name;
  }
}

} // namespace

}  // namespace kbtool_index_limits_test
