// A transaction of 10,000 inserts into a database file, committed: with the rollback journal, without it
// (the cost of the journal is the ratio of the two), and SQLite doing the same rows in a rollback-journal
// database (journal_mode=DELETE) with synchronous=FULL.
//
// What the peer does differently: SQLite writes the rows through one prepared statement with bound values
// (our side goes through the table component: Append, field setters, Post), keeps the rows in a B-tree of
// its own table pages, and syncs its journal twice (and its folder) and the database once per commit; our
// engine's allocations write nothing until the commit, which syncs the journal (and its folder) once, with
// the old pages of the free-space maps and of every page it writes over, the database twice (pages, then
// the header that the journal's removal relies on), the journal's finish mark before that header, and the
// folder once more after the journal's removal, writing pages that follow one another in the file with one
// call per run; a commit's flush after that finds nothing left to sync. Both sync data with fdatasync. Each iteration starts from an empty table (emptied outside the
// timing): our engine then gives the freed tail of the file back, so that its inserts grow the file again
// into freshly reserved blocks, while SQLite keeps the pages of the deleted rows on its free list and
// writes over them.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/Files.h"

#include "bench/BenchDatabase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace qzr;
using qzrbench::OpenNewBenchDatabase;
using qzrbench::TempPath;

namespace {

constexpr int kRows = 10000;


UnicodeString Text(int i) { return u"a row of the journal benchmark, number " + IntToStr(i); }

class TQueryInfo : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"bench"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return true; }
};

class TEngine {
public:
  TEngine() {
    VDBAccessInitialize();
    SQLExpressionsInstall();
    Path = TempPath("journal.qzr");
    Db = std::make_unique<TVDBDatabase>();
    OpenNewBenchDatabase(*Db, Path);
    TQueryInfo info;
    TVDBSQLProcessor p(&info);
    p.FRequestLive = true;
    p.SetSQLText(u"CREATE TABLE T (ID INTEGER, S VARCHAR(60))");
    p.ExecuteStatements();
  }
  ~TEngine() {
    Db->Close();
    std::filesystem::remove(Path);
  }
  void Empty() {
    TVDBTable t;
    t.SetDatabaseName(u"bench");
    t.SetTableName(u"T");
    t.EmptyTable();
  }
  void Insert() {
    TVDBTable t;
    t.SetDatabaseName(u"bench");
    t.SetTableName(u"T");
    t.Open();
    Db->StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      t.Append();
      t.Fields(0).SetAsInteger(i);
      t.Fields(1).SetAsString(Text(i));
      t.Post();
    }
    Db->Commit(true);
  }

private:
  std::string Path;
  std::unique_ptr<TVDBDatabase> Db;
};

void Engine(benchmark::State& state, bool journal) {
  TEngine e;
  SetDiskJournalEnabled(journal);
  for (auto _ : state) {
    state.PauseTiming();
    e.Empty();
    state.ResumeTiming();
    e.Insert();
  }
  SetDiskJournalEnabled(true);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_EngineInsertsWithJournal(benchmark::State& state) { Engine(state, true); }
void BM_EngineInsertsWithoutJournal(benchmark::State& state) { Engine(state, false); }

void BM_SQLiteInsertsRollbackJournalFull(benchmark::State& state) {
  const std::string path = TempPath("journal.sqlite");
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; CREATE TABLE T (ID INTEGER, S VARCHAR(60))",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO T (ID, S) VALUES (?, ?)", -1, &insert, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM T", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const std::string s = Utf16ToUtf8(Text(i));
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

BENCHMARK(BM_EngineInsertsWithJournal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineInsertsWithoutJournal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteInsertsRollbackJournalFull)->Unit(benchmark::kMillisecond)->UseRealTime();
