// A filtered count and an ordered scan over 100,000 records, with and without an index that serves them,
// next to the same queries in SQLite (:memory:) on the same rows. The table stores its records in a
// vector (the tests' record store), its indexes in the memory page store. The unindexed count runs on a
// table without any index, also none that the unindexed ordered scan made (it drops its temporary index
// when it ends), so it measures a scan of every record.
// What the peer does differently: SQLite keeps its rows in its own B-tree pages in memory (no durability,
// no page checksums or encryption); the comparisons are of integers, so collation plays no part.
#include "engine/storage/data/VDBBaseEngineIndexManager.h"
#include "tests/engine/storage/data/TableTestSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <random>

using namespace qzr;
using namespace qzrtest;

namespace {

constexpr int kRows = 100000;

std::vector<int32_t> Values() {
  std::mt19937 random(42);
  std::vector<int32_t> a(kRows);
  for (auto& v : a) v = int32_t(random() % 1000);
  return a;
}

std::unique_ptr<TTableFixture> MakeTable(bool indexed) {
  std::vector<TIndexSpec> indexes;
  if (indexed) indexes.push_back({u"ByA", {{u"A"}}});
  auto t = std::make_unique<TTableFixture>(std::vector<const char16_t*>{u"A", u"B"}, indexes);
  const auto a = Values();
  for (int32_t i = 0; i < kRows; ++i) t->Insert({a[size_t(i)], i});
  return t;
}

TTableFixture& Table(bool indexed) {
  static std::unique_ptr<TTableFixture> with = MakeTable(true), without = MakeTable(false);
  return indexed ? *with : *without;
}

// SELECT count(*) WHERE A = 7, as a filtered cursor counts it.
void BM_EngineFilteredCount(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  TTableFixture& t = Table(indexed);
  t.UseIndex(nullptr);
  if (!indexed) t.Table->DeleteAllIndexes(&t.Cursor); // nothing another case left behind serves the filter
  auto& f = t.SetFilter();
  f.AddComparison(u"A", coEqual, Int(7));
  int64_t n = 0;
  for (auto _ : state) {
    t.Cursor.RecordBitmap->Reset();
    n = t.Table->GetRecordCount(t.Cursor);
    benchmark::DoNotOptimize(n);
  }
  state.counters["rows"] = double(n);
  if (!indexed && n != 0 && t.Table->IndexManager && t.Table->IndexManager->IndexDefs.GetCount() != 0)
    state.SkipWithError("an index served the unindexed count");
  t.Cursor.Filter.reset();
}
BENCHMARK(BM_EngineFilteredCount)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Every record in the order of A: along the index, or through a temporary index made for the scan.
void BM_EngineOrderedScan(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  TTableFixture& t = Table(indexed);
  int64_t sum = 0;
  for (auto _ : state) {
    if (indexed) {
      t.UseIndex(u"ByA");
    } else {
      state.PauseTiming();
      t.Table->DeleteAllIndexes(&t.Cursor);
      state.ResumeTiming();
      bool created = false;
      const UnicodeString name = t.Table->CreateTemporaryIndex(t.Cursor, {u"A"}, {u"ASC"}, {u"CASE"}, created);
      t.UseIndex(name.c_str());
    }
    t.Cursor.AtBeginning = true;
    while (t.Table->GetRecord(t.Cursor, grmNext) == grOK) sum += *t.Value(0);
  }
  benchmark::DoNotOptimize(sum);
  t.UseIndex(nullptr);
  if (!indexed) t.Table->DeleteAllIndexes(&t.Cursor);
}
BENCHMARK(BM_EngineOrderedScan)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

sqlite3* SqliteTable(bool indexed) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
  const auto a = Values();
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, a[size_t(i)]);
    sqlite3_bind_int(insert, 2, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (indexed) sqlite3_exec(db, "CREATE INDEX ta ON t (a)", nullptr, nullptr, nullptr);
  return db;
}

sqlite3* Sqlite(bool indexed) {
  static sqlite3* with = SqliteTable(true);
  static sqlite3* without = SqliteTable(false);
  return indexed ? with : without;
}

void BM_SqliteFilteredCount(benchmark::State& state) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(Sqlite(state.range(0) != 0), "SELECT count(*) FROM t WHERE a = 7", -1, &s, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    sqlite3_step(s);
    n = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
  }
  state.counters["rows"] = double(n);
  sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteFilteredCount)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_SqliteOrderedScan(benchmark::State& state) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(Sqlite(state.range(0) != 0), "SELECT a, b FROM t ORDER BY a", -1, &s, nullptr);
  int64_t sum = 0;
  for (auto _ : state) {
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0);
    sqlite3_reset(s);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(s);
}
BENCHMARK(BM_SqliteOrderedScan)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
