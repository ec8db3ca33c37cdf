// What a table record's body may cost: its grid is refused before anything is allocated when the bytes
// cannot hold it, cells are made as their records come, and the merges of a cell list read as merging a
// grid of fresh cells would. The memory bound is measured on kbtool reading a note in a process of its own.
#include "document/table/ZVTable.h"

#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "platform/UIServices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

using namespace qzr;

namespace {

// Component-stream bytes assembled by hand.
struct B {
  std::string s;
  B& raw(std::string_view v) { s += v; return *this; }
  B& byte(int v) { s += char(v); return *this; }
  B& str(std::string_view v) { byte(int(v.size())); return raw(v); }
  B& i8(int v) { return byte(2).byte(v); }
  B& i16(int v) { return byte(3).byte(v & 0xFF).byte((v >> 8) & 0xFF); }
  B& i32(int32_t v) {
    byte(4);
    for (int i = 0; i < 4; ++i) byte(int(uint32_t(v) >> (8 * i)) & 0xFF);
    return *this;
  }
};

std::string Le32(size_t n) { return {char(n), char(n >> 8), char(n >> 16), char(n >> 24)}; }

// A cell record: its spans and a TD, with the cell's document and hint when they are given.
std::string Cell(int colSpan, int rowSpan, const std::string& zvf = {}, const std::string& hint = {}) {
  B b;
  for (int span : {colSpan, rowSpan}) span >= -128 && span < 128 ? b.i8(span) : span < 32768 ? b.i16(span) : b.i32(span);
  b.str("TD").str("");
  if (!zvf.empty()) b.str("C.Data").byte(10).raw(Le32(4 + zvf.size())).raw(Le32(zvf.size())).raw(zvf);
  if (!hint.empty()) b.str("C.Hint").byte(12).raw(Le32(hint.size())).raw(hint);
  return b.byte(0).byte(0).s;
}

std::string Body(int32_t rows, int32_t cols, const std::string& cells) {
  return B().raw("TPF0").str("TZVTableSW").str("").str("C").i32(rows).i32(cols).byte(1).raw(cells).byte(0)
      .byte(0).byte(0).s;
}

// A note holding one table record in binary form.
std::string Note(const std::string& body) {
  return "-8 1 3 1\r\n-60 3 0 0 2 0 \r\n\r\n1\r\n" + Le32(body.size()) + body;
}

// A table of rows x cols whose first cell holds the next level's note; the innermost lists no cell.
std::string Nested(int levels, int32_t rows, int32_t cols) {
  std::string note = Note(Body(rows, cols, ""));
  for (int i = 1; i < levels; ++i) note = Note(Body(rows, cols, Cell(1, 1, note)));
  return note;
}

struct TRun {
  int Status = -1;
  long PeakKb = 0;
};

#ifdef QZR_KBTOOL
// kbtool reading the note, as the viewer reads one; its output is dropped.
TRun ReadWithKbtool(const std::string& path) {
  TRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string tool = QZR_KBTOOL, command = "zvf", file = path;
  char* argv[] = {tool.data(), command.data(), file.data(), nullptr};
  pid_t pid;
  const int started = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.PeakKb = usage.ru_maxrss;
  return run;
}
#endif

struct TableBounds : ::testing::Test {
  void SetUp() override { InitializeDocumentModel(); }
  void TearDown() override { FinalizeDocumentModel(); }
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  TZevoVeveZVData doc;
};

} // namespace

// Peak memory of the reading process, over that of reading a 1 x 1 table: a grid claimed by a short body
// fails before its slots or cells exist, alone and nested.
TEST_F(TableBounds, ClaimedGridsCostNothingBeyondTheirBytes) {
#ifndef QZR_KBTOOL
  GTEST_SKIP() << "kbtool is not built";
#else
  qzrtest::TempDir dir;
  const std::string small = dir.File("small.zvf");
  const std::string one = Note(Body(1, 1, Cell(1, 1)));
  qzrtest::WriteAll(small, std::vector<unsigned char>(one.begin(), one.end()));
  const TRun base = ReadWithKbtool(small);
  ASSERT_EQ(base.Status, 0);
  struct Case {
    const char* what;
    std::string note;
  };
  const Case cases[] = {
      {"1024 x 1024, no cell", Note(Body(1024, 1024, ""))},
      {"1024 x 1024, one cell spanning it", Note(Body(1024, 1024, Cell(1024, 1024)))},
      {"three nested 1024 x 1024", Nested(3, 1024, 1024)},
      {"three nested 64 x 64 of one cell", Nested(3, 64, 64)},
      // Bytes enough for the grid, but one cell of it: the slots are paid for, the other cells are not.
      {"512 x 512 of one long cell", Note(Body(512, 512, Cell(1, 1, {}, std::string(4200, 'h'))))},
      {"1048576 x 1, one cell spanning it", Note(Body(1 << 20, 1, Cell(1, 1 << 20)))},
  };
  for (const Case& k : cases) {
    const std::string path = dir.File("hostile.zvf");
    qzrtest::WriteAll(path, std::vector<unsigned char>(k.note.begin(), k.note.end()));
    const TRun run = ReadWithKbtool(path);
    EXPECT_EQ(run.Status, 1) << k.what; // the reader refused the note
    EXPECT_LT(run.PeakKb - base.PeakKb, 10 * 1024) << k.what;
  }
#endif
}

// Cell lists read into the grid they describe: spans clipped to the grid, a merge that reaches into a cell
// read before refused (the cell stays single), and grids the body cannot hold refused before reading.
TEST_F(TableBounds, CellListsMergeAsFreshGridsDo) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    std::vector<std::tuple<int, int, int, int>> cells; // row, col, col span, row span of every cell
  };
  const Case cases[] = {
      {"spans clipped to the grid", Body(2, 2, Cell(5, 1) + Cell(1, 9) + Cell(1, 1)), true,
       {{0, 0, 2, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}}},
      {"merge into a cell above refused", Body(2, 3, Cell(1, 1) + Cell(1, 2) + Cell(1, 1) + Cell(2, 1) + Cell(1, 1)),
       true, {{0, 0, 1, 1}, {0, 1, 1, 2}, {0, 2, 1, 1}, {1, 0, 1, 1}, {1, 2, 1, 1}}},
      {"negative spans stay single", Body(1, 2, Cell(-3, 1) + Cell(1, -1)), true, {{0, 0, 1, 1}, {0, 1, 1, 1}}},
      {"a zero span with a row span fails", Body(2, 2, Cell(0, 2)), false, {}},
      {"one cell spanning a small grid", Body(64, 64, Cell(64, 64)), true, {{0, 0, 64, 64}}},
      {"no cell for a grid", Body(2, 2, ""), false, {}},
      {"too few cells for a grid", Body(2, 2, Cell(1, 2) + Cell(1, 1)), false, {}},
      {"4096 slots whatever the bytes", Body(4096, 1, Cell(1, 4096)), true, {{0, 0, 1, 4096}}},
      {"rows beyond what the bytes hold", Body(4097, 1, Cell(1, 4097)), false, {}},
      {"columns beyond what the bytes hold", Body(1, 4097, Cell(4097, 1)), false, {}},
      {"more cells than slots", Body(1, 1, Cell(1, 1) + Cell(1, 1)), false, {}},
  };
  for (const Case& k : cases) {
    TZVTableItemInfo t(&doc);
    const bool ok = ReadTableBody(t, k.body, 2);
    EXPECT_EQ(ok, k.ok) << k.what;
    if (!ok) { // a grid read in part is not left behind
      EXPECT_EQ(t.GetRowCount(), 1) << k.what;
      EXPECT_EQ(t.Rows().GetColCount(), 1) << k.what;
      EXPECT_TRUE(t.Rows().CheckInvariant()) << k.what;
    }
    if (!ok || !k.ok) continue;
    std::vector<std::tuple<int, int, int, int>> cells;
    for (int r = 0; r < t.GetRowCount(); ++r)
      for (int c = 0; c < t.Rows().GetColCount(); ++c)
        if (TZVTableCellData* cell = t.Rows().Get(r)->Get(c)) cells.emplace_back(r, c, cell->ColSpan, cell->RowSpan);
    EXPECT_EQ(cells, k.cells) << k.what;
    EXPECT_TRUE(t.Rows().CheckInvariant()) << k.what;
  }
}
