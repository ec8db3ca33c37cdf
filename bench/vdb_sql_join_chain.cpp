// A chain of equality joins over 7 and over 12 MEMORY tables of 10 rows each (A and B permutations of 1..10,
// X a text), "T1.A = T2.A AND T2.B = T3.B AND ...", written three ways: commas and WHERE with the tables in
// chain order, JOIN ... ON, and commas and WHERE with the odd tables listed before the even ones (so that no
// two neighbours in the FROM list share a condition until the even tables come); run through the statement
// processor, next to an in-memory SQLite database with the same rows and the same statements in the same
// run. Each iteration executes the statement again and reads every result row (SQLite's statement is
// compiled once and reset; our processor parses the text at every execution).
//
// What SQLite does differently: it plans the whole FROM list at once (it may reorder the tables, picks
// a nested loop over the tables in the order it found cheapest and builds a transient automatic index on a
// join column when no index exists), and it streams each result row straight to the caller without copying
// it anywhere. Our engine joins in the written order (a table no equality connects yet waits for one that
// does), pairs each table with the tree so far on the equalities that connect them by reading the table's
// rows once, sorting their keys in memory and looking each row of the tree up among them, and copies the
// finished rows into a TEMP result table.
// SQLite is a benchmark-only comparison; this file builds only when it is found.
#include "bench/SqlResultReading.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/storage/engine/VDBLocalSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qzr;

namespace {

constexpr int32_t kTables = 12;
constexpr int32_t kRows = 10;
int32_t AOf(int32_t table, int32_t row) { return (row * 3 + table) % kRows + 1; }
int32_t BOf(int32_t table, int32_t row) { return (row * 7 + 2 * table) % kRows + 1; }
// Table, column and value names: a prefix and a number (appended, not prepended: GCC 12 misreads a
// literal put before a temporary string as an overlapping copy).
std::string Numbered(const char* prefix, int32_t n) { return std::string(prefix).append(std::to_string(n)); }
std::string XOf(int32_t table, int32_t row) { return Numbered("x", table).append(Numbered("_", row)); }

enum TForm { fmCommas = 0, fmJoinOn = 1, fmCommasOddFirst = 2 };

// "SELECT T1.X, ..., Tn.X FROM T1, ..., Tn WHERE T1.A = T2.A AND T2.B = T3.B ..." in one of the forms.
std::string ChainQuery(int32_t n, int64_t form) {
  std::string select = "SELECT", from, where;
  for (int32_t i = 1; i <= n; ++i) select.append(Numbered(i > 1 ? ", T" : " T", i)).append(".X");
  for (int32_t i = 2; i <= n; ++i) {
    const char* column = i % 2 == 0 ? "A" : "B";
    const std::string equality =
        Numbered("T", i - 1).append(".").append(column).append(Numbered(" = T", i)).append(".").append(column);
    if (form == fmJoinOn) from.append(Numbered(" JOIN T", i)).append(" ON ").append(equality);
    else where.append(i == 2 ? " WHERE " : " AND ").append(equality);
  }
  if (form == fmJoinOn) {
    from.insert(0, " FROM T1");
  } else {
    std::vector<int32_t> order;
    for (int32_t i = 1; i <= n; ++i) order.push_back(i);
    if (form == fmCommasOddFirst)
      std::stable_partition(order.begin(), order.end(), [](int32_t i) { return i % 2 == 1; });
    for (int32_t i : order) from.append(Numbered(from.empty() ? " FROM T" : ", T", i));
  }
  return select + from + where;
}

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
      const std::string name = Numbered("T", table);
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
      const std::string name = Numbered("T", table);
      sqlite3_exec(d, ("CREATE TABLE " + name + " (A INTEGER, B INTEGER, X VARCHAR(20))").c_str(), nullptr, nullptr,
                   nullptr);
      for (int32_t row = 0; row < kRows; ++row) {
        const std::string insert = std::string("INSERT INTO ") + name + " VALUES (" + std::to_string(AOf(table, row)) +
                                   ", " + std::to_string(BOf(table, row)) + ", '" + XOf(table, row) + "')";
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
  qzrbench::TMemoryQuery query;
  qzrbench::ReadOursEachIteration(state, query, UnicodeString(text.begin(), text.end()));
}
BENCHMARK(BM_OursJoinChain)
    ->ArgNames({"tables", "form"})
    ->ArgsProduct({{7, 12}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

void BM_SqliteJoinChain(benchmark::State& state) {
  qzrbench::ReadSqliteEachIteration(state, SqliteTables(), ChainQuery(int32_t(state.range(0)), state.range(1)).c_str());
}
BENCHMARK(BM_SqliteJoinChain)
    ->ArgNames({"tables", "form"})
    ->ArgsProduct({{7, 12}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace
