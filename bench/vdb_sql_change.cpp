// The data-changing statements on a database file: INSERT ... SELECT of 100,000 rows, an UPDATE of every
// tenth row, and ALTER TABLE ... ADD (a restructure copy) of 100,000 rows that carry a 1 KB BLOB; next to
// SQLite on a file doing the same (INSERT ... SELECT, UPDATE, CREATE TABLE ... AS SELECT).
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "platform/Files.h"

#include "bench/BenchDatabase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

using namespace qzr;
using qzrbench::OpenNewBenchDatabase;
using qzrbench::TempPath;

namespace {

constexpr int kRows = 100000;

class TQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"bench"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return true; }
};


// The engine side: one database file with the source tables S (ID, G, X, S) and B (ID, DATA 1 KB).
class TEngine {
public:
  TEngine() {
    VDBAccessInitialize();
    SQLExpressionsInstall();
    Path = TempPath("change.qzr");
    Db = std::make_unique<TVDBDatabase>();
    OpenNewBenchDatabase(*Db, Path);
    Run(u"CREATE TABLE S (ID INTEGER, G INTEGER, X INTEGER, S VARCHAR(20))");
    TVDBTable s;
    s.SetDatabaseName(u"bench");
    s.SetTableName(u"S");
    s.Open();
    for (int i = 0; i < kRows; ++i) {
      s.Append();
      s.Fields(0).SetAsInteger(i);
      s.Fields(1).SetAsInteger(i % 10);
      s.Fields(2).SetAsInteger(i * 7 % 1000);
      s.Fields(3).SetAsString(u"row " + IntToStr(i));
      s.Post();
    }
  }
  // The table B (ID, DATA 1 KB), made when a benchmark first asks for it.
  void MakeBlobTable() {
    if (FBlobs) return;
    FBlobs = true;
    Run(u"CREATE TABLE B (ID INTEGER, DATA BLOB)");
    TVDBTable b;
    b.SetDatabaseName(u"bench");
    b.SetTableName(u"B");
    b.Open();
    const std::vector<uint8_t> blob(1024, 0x5A);
    for (int i = 0; i < kRows; ++i) {
      b.Append();
      b.Fields(0).SetAsInteger(i);
      b.Fields(1).SetAsBytes(blob);
      b.Post();
    }
  }
  bool FBlobs = false;
  ~TEngine() {
    Db.reset();
    std::filesystem::remove(Path);
  }
  void Run(const UnicodeString& sql) {
    TVDBSQLProcessor p(&Query);
    p.FRequestLive = true;
    p.SetSQLText(sql);
    p.ExecuteStatements();
  }
  std::string Path;
  std::unique_ptr<TVDBDatabase> Db;
  TQuery Query;
};

TEngine& Engine() {
  static TEngine* e = new TEngine(); // lives until the process ends
  return *e;
}

class TLite {
public:
  TLite() {
    Path = TempPath("change.sqlite");
    std::filesystem::remove(Path);
    sqlite3_open(Path.c_str(), &Db);
    Exec("CREATE TABLE S (ID INTEGER, G INTEGER, X INTEGER, S VARCHAR(20))");
    Exec("CREATE TABLE B (ID INTEGER, DATA BLOB)");
    Exec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      Exec("INSERT INTO S VALUES (" + std::to_string(i) + ", " + std::to_string(i % 10) + ", " +
           std::to_string(i * 7 % 1000) + ", 'row " + std::to_string(i) + "')");
      Exec("INSERT INTO B VALUES (" + std::to_string(i) + ", zeroblob(1024))");
    }
    Exec("COMMIT");
  }
  ~TLite() {
    sqlite3_close(Db);
    std::filesystem::remove(Path);
  }
  void Exec(const std::string& sql) { sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string Path;
  sqlite3* Db = nullptr;
};

TLite& Lite() {
  static TLite* l = new TLite();
  return *l;
}

void BM_EngineInsertSelect(benchmark::State& state) {
  TEngine& e = Engine();
  for (auto _ : state) {
    state.PauseTiming();
    e.Run(u"DROP TABLE T");
    e.Run(u"CREATE TABLE T (ID INTEGER, G INTEGER, X INTEGER, S VARCHAR(20))");
    state.ResumeTiming();
    e.Run(u"INSERT INTO T SELECT * FROM S");
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_EngineInsertSelect)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SQLiteInsertSelect(benchmark::State& state) {
  TLite& l = Lite();
  for (auto _ : state) {
    state.PauseTiming();
    l.Exec("DROP TABLE IF EXISTS T");
    l.Exec("CREATE TABLE T (ID INTEGER, G INTEGER, X INTEGER, S VARCHAR(20))");
    state.ResumeTiming();
    l.Exec("INSERT INTO T SELECT * FROM S");
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_SQLiteInsertSelect)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineUpdateEveryTenth(benchmark::State& state) {
  TEngine& e = Engine();
  for (auto _ : state) e.Run(u"UPDATE S SET X = X + 1 WHERE G = 3");
  state.counters["rows"] = kRows / 10;
}
BENCHMARK(BM_EngineUpdateEveryTenth)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SQLiteUpdateEveryTenth(benchmark::State& state) {
  TLite& l = Lite();
  for (auto _ : state) l.Exec("UPDATE S SET X = X + 1 WHERE G = 3");
  state.counters["rows"] = kRows / 10;
}
BENCHMARK(BM_SQLiteUpdateEveryTenth)->Unit(benchmark::kMillisecond)->Iterations(3);

// ALTER TABLE ... ADD copies every row with its 1 KB BLOB into the restructured table.
void BM_EngineAlterAddWithBlobs(benchmark::State& state) {
  TEngine& e = Engine();
  e.MakeBlobTable();
  static int n = 0; // a new column each run, repetitions included
  for (auto _ : state) e.Run(u"ALTER TABLE B ADD (C" + IntToStr(n++) + u" INTEGER)");
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_EngineAlterAddWithBlobs)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SQLiteCreateAsSelectWithBlobs(benchmark::State& state) {
  TLite& l = Lite();
  for (auto _ : state) {
    state.PauseTiming();
    l.Exec("DROP TABLE IF EXISTS B2");
    state.ResumeTiming();
    l.Exec("CREATE TABLE B2 AS SELECT ID, DATA, 0 AS C FROM B");
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_SQLiteCreateAsSelectWithBlobs)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
