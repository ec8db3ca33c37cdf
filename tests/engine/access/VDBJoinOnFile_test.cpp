// Joins of the viewer's NODE table with itself on a knowledge-base file built as kbtool builds one, each
// statement run as kbtool sql runs it, beside SQLite on the same rows: a test that needs only whether a
// note's text is null answers from the record, wherever it stands in the join, and reads no note.
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/support/TestSupport.h"

#if defined(QZR_HAVE_KBFILE) && defined(QZR_HAVE_SQLITE)
#include "tools/KnowledgeBase.h"

#include <sqlite3.h>
#include "tests/support/SqliteRows.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

// 24 notes and folders: every third note has no text, folders never have one; the texts are a few KB.
std::string Description() {
  std::string d = "container 1 Notes\n";
  for (int id = 2; id <= 25; ++id) {
    const bool folder = id % 5 == 0;
    d += "  " + std::string(folder ? "folder " : "note ") + std::to_string(id) + " Item " + std::to_string(id);
    if (!folder && id % 3 != 0) {
      d += " = ";
      for (int line = 0; line < id * 4; ++line) d += (line ? "\\n" : "") + std::string("line ") + std::to_string(line);
    }
    d += "\n";
  }
  return d;
}

// SQLite's rows, tab-separated as kbtool sql prints them.
std::vector<std::string> PeerRows(sqlite3* db, const std::string& sql) {
  return qzrtest::SqliteRows(db, sql, "\t", "\\N");
}

// Our rows without the line of column names.
std::vector<std::string> OurRows(const std::string& printed) {
  std::vector<std::string> rows;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') rows.push_back(line);
  return rows;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(JoinOnFile, NullTestsOfNoteTextsReadNoNote) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  const TKnowledgeBase kb = ParseKnowledgeBase(Description(), dir.Path().string());
  WriteKnowledgeBase(kb, path, TVDBPassword{});
  sqlite3* lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
  sqlite3_exec(lite, "CREATE TABLE NODE (ID INTEGER, ParentID INTEGER, TYP INTEGER, TXT BLOB)", nullptr, nullptr,
               nullptr);
  for (const TKBNode& n : kb.Nodes) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(lite, "INSERT INTO NODE VALUES (?, ?, ?, ?)", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, n.ID);
    sqlite3_bind_int(st, 2, n.ParentID);
    sqlite3_bind_int(st, 3, n.Typ);
    if (n.HasText) sqlite3_bind_blob(st, 4, n.Text.data(), int(n.Text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  struct TCase {
    const char* Ours;
    const char* Peer; // nullptr: the same text
  };
  const TCase cases[] = {
      {"SELECT COUNT(*) FROM NODE a, NODE b WHERE b.TXT IS NOT NULL", nullptr},
      {"SELECT COUNT(*) FROM NODE a, NODE b WHERE a.TXT IS NULL", nullptr},
      {"SELECT COUNT(b.TXT), COUNT(*) FROM NODE a, NODE b WHERE a.TXT IS NOT NULL AND b.ID > 3", nullptr},
      {"SELECT a.ID, b.ID FROM NODE a, NODE b WHERE b.TXT IS NULL AND a.TXT IS NOT NULL AND a.ID < b.ID", nullptr},
      {"SELECT a.ID, b.ID FROM NODE a JOIN NODE b ON a.ParentID = b.ID WHERE a.TXT IS NOT NULL", nullptr},
      {"SELECT a.ID, b.ID FROM NODE a LEFT JOIN NODE b ON b.ParentID = a.ID WHERE b.TXT IS NULL", nullptr},
      {"SELECT a.TYP, COUNT(b.TXT) FROM NODE a, NODE b WHERE a.TXT IS NULL OR b.TXT IS NULL GROUP BY a.TYP",
       nullptr},
      {"SELECT TOP 3 a.ID, b.ID FROM NODE a, NODE b WHERE b.TXT IS NOT NULL ORDER BY b.ID DESC, a.ID DESC",
       "SELECT a.ID, b.ID FROM NODE a, NODE b WHERE b.TXT IS NOT NULL ORDER BY b.ID DESC, a.ID DESC LIMIT 3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ours);
    std::ostringstream printed;
    const uint64_t before = TVDBLocalCursor::BlobValuesRead();
    EXPECT_TRUE(RunSqlText(path, Utf8ToUtf16(c.Ours), UnicodeString(), printed));
    EXPECT_EQ(TVDBLocalCursor::BlobValuesRead() - before, 0u);
    EXPECT_EQ(Sorted(OurRows(printed.str())), Sorted(PeerRows(lite, c.Peer ? c.Peer : c.Ours)));
  }
  sqlite3_close(lite);
  SetExpressionFactory(nullptr);
}

} // namespace

#endif
