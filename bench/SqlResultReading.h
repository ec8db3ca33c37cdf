// The timed loops of the SQL benchmarks that set the engine next to SQLite: each iteration runs one statement
// and reads every value of every result row as text (the dataset side through its result dataset, SQLite
// through a prepared statement), and the row count is reported as the counter "rows".
#pragma once

#include "engine/access/VDBDataSet.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/stmt/VDBSQLProcessor.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>

namespace qzrbench {

// Statements on the engine's MEMORY database, with a read-only (copied) result.
class TMemoryQuery : public qzr::TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"MEMORY"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return false; }
};

inline void ReadOursEachIteration(benchmark::State& state, qzr::TVDBSQLQueryInfo& query, const UnicodeString& sql) {
  int64_t rows = 0;
  for (auto _ : state) {
    qzr::TVDBSQLProcessor processor(&query);
    processor.SetSQLText(sql);
    processor.ExecuteStatements();
    qzr::TVDBDataSet& result =
        *dynamic_cast<qzr::TVDBSQLCursorCommand&>(*processor.Statement()).GetResultDataSet();
    rows = 0;
    int64_t sum = 0;
    for (result.First(); !result.Eof(); result.Next()) {
      for (int32_t i = 0; i < result.FieldCount(); ++i) sum += int64_t(result.Fields(i).AsString().size());
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows"] = double(rows);
}

inline void ReadSqliteEachIteration(benchmark::State& state, sqlite3* db, const char* sql) {
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    rows = 0;
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Each value as text, as the dataset side reads it.
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* text = sqlite3_column_text(st, i);
        sum += text ? int64_t(std::strlen(reinterpret_cast<const char*>(text))) : 0;
      }
      ++rows;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows"] = double(rows);
}

} // namespace qzrbench
