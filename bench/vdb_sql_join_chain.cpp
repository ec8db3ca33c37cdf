// A chain of equality joins over 7 and over 12 MEMORY tables of 10 rows each (A and B permutations of 1..10,
// X a text), "T1.A = T2.A AND T2.B = T3.B AND ...", written three ways: commas and WHERE with the tables in
// chain order, JOIN ... ON, and commas and WHERE with the odd tables listed before the even ones (so that no
// two neighbours in the FROM list share a condition until the even tables come); run through the statement
// processor, next to an in-memory SQLite database with the same rows and the same statements in the same
// run. Each iteration runs the statement and reads every result row.
//
// What SQLite does differently: it plans the whole FROM list at once (it may reorder the tables, picks
// a nested loop over the tables in the order it found cheapest and builds a transient automatic index on a
// join column when no index exists), and it streams each result row straight to the caller without copying
// it anywhere. Our engine joins in the written order, pairs each table with the tree so far through a merge
// join on the equalities that connect them, and copies the finished rows into a TEMP result table.
// SQLite is a benchmark-only comparison; this file builds only when it is found.
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/storage/engine/VDBLocalSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace qzr;

namespace {

constexpr int32_t kTables = 12;
constexpr int32_t kRows = 10;
int32_t AOf(int32_t table, int32_t row) { return (row * 3 + table) % kRows + 1; }
int32_t BOf(int32_t table, int32_t row) { return (row * 7 + 2 * table) % kRows + 1; }
std::string XOf(int32_t table, int32_t row) { return "x" + std::to_string(table) + "_" + std::to_string(row); }

enum TForm { fmCommas = 0, fmJoinOn = 1, fmCommasOddFirst = 2 };

// "SELECT T1.X, ..., Tn.X FROM T1, ..., Tn WHERE T1.A = T2.A AND T2.B = T3.B ..." in one of the forms.
std::string ChainQuery(int32_t n, int64_t form) {
  std::string select = "SELECT ", from, where;
  for (int32_t i = 1; i <= n; ++i) select += (i > 1 ? ", T" : "T") + std::to_string(i) + ".X";
  for (int32_t i = 1; i <= n; ++i) {
    const std::string equality = i == 1 ? std::string()
                                        : "T" + std::to_string(i - 1) + "." + (i % 2 == 0 ? "A" : "B") + " = T" +
                                              std::to_string(i) + "." + (i % 2 == 0 ? "A" : "B");
    if (form == fmJoinOn) from += i == 1 ? " FROM T1" : " JOIN T" + std::to_string(i) + " ON " + equality;
    else if (i > 1) where += (i == 2 ? " WHERE " : " AND ") + equality;
  }
  if (form != fmJoinOn) {
    std::vector<int32_t> order;
    for (int32_t i = 1; i <= n; ++i) order.push_back(i);
    if (form == fmCommasOddFirst)
      std::stable_partition(order.begin(), order.end(), [](int32_t i) { return i % 2 == 1; });
    for (int32_t i : order) from += (from.empty() ? " FROM T" : ", T") + std::to_string(i);
  }
  return select + from + where;
}

class TMemoryQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"MEMORY"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return false; }
};

// The MEMORY tables T1..T12, made once for the run.
void MakeMemoryTables() {
  static bool made = [] {
    VDBAccessInitialize();
    static TVDBLocalSession session;
    session.DatabaseName = u"MEMORY";
    session.SetConnected(true);
    for (int32_t table = 1; table <= kTables; ++table) {
      TVDBTable t;
      t.SetDatabaseName(u"MEMORY");
      const std::string name = "T" + std::to_string(table);
      t.SetTableName(UnicodeString(name.begin(), name.end()));
      const std::pair<const char16_t*, uint8_t> fields[] = {{u"A", aftInteger}, {u"B", aftInteger}, {u"X", aftString}};
      for (const auto& [field, type] : fields) {
        TVDBAdvFieldDef& d = t.AdvFieldDefs.Add();
        d.Name = field;
        d.DataType = type;
        d.Size = type == aftString ? 20 : 0;
      }
      t.CreateTable();
      t.Open();
      for (int32_t row = 0; row < kRows; ++row) {
        t.Append();
        t.Fields(0).SetAsInteger(AOf(table, row));
        t.Fields(1).SetAsInteger(BOf(table, row));
        const std::string x = XOf(table, row);
        t.Fields(2).SetAsString(UnicodeString(x.begin(), x.end()));
        t.Post();
      }
    }
    return true;
  }();
  (void)made;
}

sqlite3* SqliteTables() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    for (int32_t table = 1; table <= kTables; ++table) {
      const std::string name = "T" + std::to_string(table);
      sqlite3_exec(d, ("CREATE TABLE " + name + " (A INTEGER, B INTEGER, X VARCHAR(20))").c_str(), nullptr, nullptr,
                   nullptr);
      for (int32_t row = 0; row < kRows; ++row) {
        const std::string insert = "INSERT INTO " + name + " VALUES (" + std::to_string(AOf(table, row)) + ", " +
                                   std::to_string(BOf(table, row)) + ", '" + XOf(table, row) + "')";
        sqlite3_exec(d, insert.c_str(), nullptr, nullptr, nullptr);
      }
    }
    return d;
  }();
  return db;
}

// range(0): the number of tables; range(1): the form (TForm).
void BM_OursJoinChain(benchmark::State& state) {
  MakeMemoryTables();
  const std::string text = ChainQuery(int32_t(state.range(0)), state.range(1));
  const UnicodeString sql(text.begin(), text.end());
  TMemoryQuery query;
  int64_t rows = 0;
  for (auto _ : state) {
    TVDBSQLProcessor processor(&query);
    processor.SetSQLText(sql);
    processor.ExecuteStatements();
    TVDBDataSet& result = *dynamic_cast<TVDBSQLCursorCommand&>(*processor.Statement()).GetResultDataSet();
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
BENCHMARK(BM_OursJoinChain)
    ->ArgNames({"tables", "form"})
    ->ArgsProduct({{7, 12}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

void BM_SqliteJoinChain(benchmark::State& state) {
  sqlite3* db = SqliteTables();
  const std::string sql = ChainQuery(int32_t(state.range(0)), state.range(1));
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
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
BENCHMARK(BM_SqliteJoinChain)
    ->ArgNames({"tables", "form"})
    ->ArgsProduct({{7, 12}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace
