// The viewer's two questions about a node, asked for 1,000 parents of a 100,000-row NODE, next to SQLite
// (with the index a user would make for these statements, on ParentID, Idx) answering the same statements
// through SQL in the same run:
//   Children   the query component with the browser's statement ("SELECT ID, ParentID, Idx, TYP, Expanded,
//              NAME, Icon, DateTime FROM NODE WHERE ParentID=<id> ORDER BY Idx;", RequestLive on), opened,
//              RecordCount read, every child visited with First and MoveBy(1) and its ID and NAME read
//              (SQLite: the same text prepared and stepped, ID and NAME read)
//   Count      a table component on NODE filtered with "ParentID=<id>" and its RecordCount
//              (SQLite: SELECT COUNT(*) ... WHERE ParentID=<id>)
//   FirstChildren  the file opened as the viewer opens it (database, NODE's table component) and the first
//              parent's children listed: the first listing after open is part of the figure (its order
//              covers the parent's children only; SQLite: the file opened and the same first listing)
// The file is the viewer's read-only, single-user road, with NODE held open by a table component as the
// viewer holds it; the file is warm in the page cache. Children and Count list one parent before they are
// timed, so that their figures are the steady cost of a listing and do not depend on how many iterations
// share the one-time costs of an open, which FirstChildren times on its own.
// What the peer does differently: SQLite reads its file without page checksums or encryption and without
// the engine's file locks on session slots (durability plays no part in reading); its ORDER BY Idx is
// answered by its index, where the engine orders each parent's children in a temporary index; its text
// comparisons are bytewise (BINARY), the engine's go through ICU collation (no text is compared here); its
// records keep NAME at its length, where the engine's hold the column's full width (510 bytes), so each
// engine record spans some 550 bytes of page against SQLite's few dozen.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace qzr;

namespace {

constexpr int kParents = 1000, kChildrenPerParent = 99; // 1 + 1,000 + 99,000 rows
constexpr int32_t kRoot = 1;

int32_t ParentID(int i) { return 2 + i; }

struct TFiles {
  std::filesystem::path Dir;
  std::string Kb, Lite;
  TFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Dir = pattern;
    Kb = (Dir / "kb.qzr").string();
    Lite = (Dir / "kb.sqlite").string();
    TKnowledgeBase kb;
    TKBNode root;
    root.ID = kRoot;
    root.Typ = kbnContainer;
    root.Name = u"Root";
    kb.Nodes.push_back(root);
    for (int p = 0; p < kParents; ++p) {
      TKBNode folder;
      folder.ID = ParentID(p);
      folder.ParentID = kRoot;
      folder.Idx = p;
      folder.Name = u"Folder " + IntToStr(p);
      kb.Nodes.push_back(folder);
    }
    // Children are written interleaved over the parents, and in the reverse of their Idx order, so neither
    // the storage order nor the ID order gives the answer.
    int32_t id = ParentID(kParents);
    for (int c = 0; c < kChildrenPerParent; ++c)
      for (int p = 0; p < kParents; ++p) {
        TKBNode note;
        note.ID = id++;
        note.ParentID = ParentID(p);
        note.Idx = kChildrenPerParent - 1 - c;
        note.Typ = kbnNote;
        note.Name = u"Note " + IntToStr(note.ID);
        kb.Nodes.push_back(std::move(note));
      }
    WriteKnowledgeBase(kb, Kb, TVDBPassword{});

    sqlite3* db = nullptr;
    sqlite3_open(Lite.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE NODE (ID INTEGER, ParentID INTEGER, Idx INTEGER, TYP INTEGER, Expanded INTEGER, "
                 "NAME TEXT, Icon INTEGER, DateTime REAL, TXT BLOB);"
                 "CREATE UNIQUE INDEX ByID ON NODE (ID); CREATE INDEX ByParentIdx ON NODE (ParentID, Idx); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO NODE VALUES (?, ?, ?, ?, 0, ?, 0, 46023.5, NULL)", -1, &st, nullptr);
    for (const TKBNode& n : kb.Nodes) {
      sqlite3_bind_int(st, 1, n.ID);
      sqlite3_bind_int(st, 2, n.ParentID);
      sqlite3_bind_int(st, 3, n.Idx);
      sqlite3_bind_int(st, 4, n.Typ);
      const std::string name = Utf16ToUtf8(n.Name);
      sqlite3_bind_text(st, 5, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~TFiles() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

TFiles& Files() {
  static TFiles files;
  return files;
}

// The access layer is started once for the run, as the viewer starts it.
struct TAccessLayer {
  TAccessLayer() {
    static const bool started = [] {
      VDBAccessInitialize();
      return true;
    }();
    (void)started;
    SQLExpressionsInstall();
  }
};

// The viewer's database component on the file.
struct TViewerDatabase : TAccessLayer {
  TViewerDatabase() {
    Db.MaxConnections = 1;
    Db.MultiUser = false;
    Db.ReadOnly = true;
    Db.SetDatabaseName(u"{B3E5C0DE-0000-4000-8000-0000000000AA}");
    Db.SetDatabaseFileName(Utf8ToUtf16(Files().Kb));
    Db.Open();
  }
  ~TViewerDatabase() {
    Db.Close();
    SetExpressionFactory(nullptr);
  }
  TVDBDatabase Db;
};

UnicodeString Statement(int32_t parent) {
  return u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=" +
         IntToStr(parent) + u" ORDER BY Idx;";
}

// The viewer's table component on NODE, held open while the file is open.
struct TNodeTable {
  explicit TNodeTable(TVDBDatabase& Db) {
    T.SetDatabaseName(Db.DatabaseName());
    T.SetTableName(u"NODE");
    T.ReadOnly = true;
    T.SetFilterOptions(foCaseInsensitive);
    T.Open();
  }
  TVDBTable T;
};

// The viewer's query component, as the tree sets it up.
struct TChildQuery {
  explicit TChildQuery(TVDBDatabase& Db) {
    Q.RequestLive = true;
    Q.ParamCheck = false;
    Q.SetFilterOptions(foCaseInsensitive);
    Q.SetDatabaseName(Db.DatabaseName());
    Q.ReadOnly = true;
  }
  // Lists the children of parents [From, To), reading each one's ID and NAME; answers the rows read.
  int64_t List(int From, int To) {
    int64_t rows = 0;
    for (int p = From; p < To; ++p) {
      Q.SetSQLText(Statement(ParentID(p)));
      Q.Open();
      const int64_t count = Q.RecordCount();
      Q.First();
      for (int64_t i = 0; i < count; ++i) {
        if (i) Q.MoveBy(1);
        benchmark::DoNotOptimize(Q.FieldByName(u"ID").AsInteger());
        benchmark::DoNotOptimize(Q.FieldByName(u"NAME").AsString().size());
        ++rows;
      }
      Q.Close();
    }
    return rows;
  }
  TVDBQuery Q;
};

// The same listing through SQLite.
int64_t LiteList(sqlite3* Db, int From, int To) {
  int64_t rows = 0;
  for (int p = From; p < To; ++p) {
    const std::string sql = Utf16ToUtf8(Statement(ParentID(p)));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 5));
      ++rows;
    }
    sqlite3_finalize(st);
  }
  return rows;
}

void BM_Engine_Children(benchmark::State& state) {
  Files();
  TViewerDatabase v;
  TNodeTable node(v.Db);
  TChildQuery q(v.Db);
  if (q.List(0, 1) != kChildrenPerParent) state.SkipWithError("wrong child count");
  for (auto _ : state)
    if (q.List(0, kParents) != int64_t(kParents) * kChildrenPerParent) state.SkipWithError("wrong child count");
  state.SetItemsProcessed(int64_t(state.iterations()) * kParents);
}

void BM_SQLite_Children(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Files().Lite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (LiteList(db, 0, 1) != kChildrenPerParent) state.SkipWithError("wrong child count");
  for (auto _ : state)
    if (LiteList(db, 0, kParents) != int64_t(kParents) * kChildrenPerParent) state.SkipWithError("wrong child count");
  state.SetItemsProcessed(int64_t(state.iterations()) * kParents);
  sqlite3_close(db);
}

void BM_Engine_FirstChildren(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    TViewerDatabase v;
    TNodeTable node(v.Db);
    TChildQuery q(v.Db);
    if (q.List(0, 1) != kChildrenPerParent) state.SkipWithError("wrong child count");
  }
}

void BM_SQLite_FirstChildren(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Files().Lite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (LiteList(db, 0, 1) != kChildrenPerParent) state.SkipWithError("wrong child count");
    sqlite3_close(db);
  }
}

void BM_Engine_Count(benchmark::State& state) {
  Files();
  TViewerDatabase v;
  TNodeTable node(v.Db);
  TVDBTable& t = node.T;
  t.SetFilter(u"ParentID=" + IntToStr(ParentID(0)));
  t.SetFiltered(true);
  if (t.RecordCount() != kChildrenPerParent) state.SkipWithError("wrong child count");
  for (auto _ : state) {
    int64_t rows = 0;
    for (int p = 0; p < kParents; ++p) {
      t.SetFilter(u"ParentID=" + IntToStr(ParentID(p)));
      t.SetFiltered(true);
      rows += t.RecordCount();
    }
    if (rows != int64_t(kParents) * kChildrenPerParent) state.SkipWithError("wrong child count");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kParents);
}

void BM_SQLite_Count(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Files().Lite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (LiteList(db, 0, 1) != kChildrenPerParent) state.SkipWithError("wrong child count");
  for (auto _ : state) {
    int64_t rows = 0;
    for (int p = 0; p < kParents; ++p) {
      const std::string sql = "SELECT COUNT(*) FROM NODE WHERE ParentID=" + std::to_string(ParentID(p));
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      if (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    if (rows != int64_t(kParents) * kChildrenPerParent) state.SkipWithError("wrong child count");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kParents);
  sqlite3_close(db);
}

BENCHMARK(BM_Engine_Children)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Children)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_FirstChildren)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_FirstChildren)->Unit(benchmark::kMillisecond);

} // namespace
