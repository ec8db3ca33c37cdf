// SELECT statements that build a result table, run through the statement processor over a MEMORY table of
// 100,000 rows (ID, ParentID, Idx, Name STRING(30)), next to an in-memory SQLite table with the same rows and
// the same statements in the same run. Each iteration runs the statement and reads every result row:
//  - an expression column, copied into a TEMP result table (no live view is asked for);
//  - DISTINCT with ORDER BY on a column no index covers;
//  - a UNION of the two halves of the table.
// SQLite is a benchmark-only comparison; this file builds only when it is found.
#include "bench/SqlResultReading.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/storage/engine/VDBLocalSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

using namespace qzr;

namespace {

constexpr int32_t kRows = 100000;
int32_t ParentOf(int32_t i) { return i % 100; }
int32_t IdxOf(int32_t i) { return (i / 100) % 50; }
std::string NameOf(int32_t i) { return "Note " + std::to_string((i * 7919) % 5000); }

// The MEMORY table T, made once for the run.
void MakeMemoryTable() {
  static bool made = [] {
    VDBAccessInitialize();
    static TVDBLocalSession session;
    session.DatabaseName = u"MEMORY";
    session.SetConnected(true);
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"T");
    const std::pair<const char16_t*, uint8_t> fields[] = {
        {u"ID", aftInteger}, {u"ParentID", aftInteger}, {u"Idx", aftInteger}, {u"Name", aftString}};
    for (const auto& [name, type] : fields) {
      TVDBAdvFieldDef& d = t.AdvFieldDefs.Add();
      d.Name = name;
      d.DataType = type;
      d.Size = type == aftString ? 30 : 0;
    }
    TVDBAdvIndexDef& x = t.AdvIndexDefs.Add();
    x.Name = u"ByID";
    x.Fields = u"ID";
    x.Options = 3; // primary, unique
    t.CreateTable();
    t.Open();
    for (int32_t i = 0; i < kRows; ++i) {
      t.Append();
      t.Fields(0).SetAsInteger(i);
      t.Fields(1).SetAsInteger(ParentOf(i));
      t.Fields(2).SetAsInteger(IdxOf(i));
      const std::string name = NameOf(i);
      t.Fields(3).SetAsString(UnicodeString(name.begin(), name.end()));
      t.Post();
    }
    return true;
  }();
  (void)made;
}

sqlite3* SqliteTable() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    sqlite3_exec(d, "CREATE TABLE t (ID INTEGER PRIMARY KEY, ParentID INTEGER, Idx INTEGER, Name TEXT)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_int(ins, 2, ParentOf(i));
      sqlite3_bind_int(ins, 3, IdxOf(i));
      sqlite3_bind_text(ins, 4, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void RunOurs(benchmark::State& state, const char16_t* sql) {
  MakeMemoryTable();
  qzrbench::TMemoryQuery query;
  qzrbench::ReadOursEachIteration(state, query, sql);
}

void RunSqlite(benchmark::State& state, const char* sql) {
  qzrbench::ReadSqliteEachIteration(state, SqliteTable(), sql);
}

constexpr const char16_t* kExpression = u"SELECT ID, Idx * 2 + ParentID AS x, Name FROM T";
constexpr const char* kExpressionSqlite = "SELECT ID, Idx * 2 + ParentID AS x, Name FROM t";
constexpr const char16_t* kDistinct = u"SELECT DISTINCT Name FROM T ORDER BY Name";
constexpr const char* kDistinctSqlite = "SELECT DISTINCT Name FROM t ORDER BY Name";
constexpr const char16_t* kUnion =
    u"SELECT ID, Name FROM T WHERE ID < 50000 UNION SELECT ID, Name FROM T WHERE ID >= 50000";
constexpr const char* kUnionSqlite =
    "SELECT ID, Name FROM t WHERE ID < 50000 UNION SELECT ID, Name FROM t WHERE ID >= 50000";

void BM_Expression_Ours(benchmark::State& s) { RunOurs(s, kExpression); }
void BM_Expression_SQLite(benchmark::State& s) { RunSqlite(s, kExpressionSqlite); }
void BM_DistinctOrderBy_Ours(benchmark::State& s) { RunOurs(s, kDistinct); }
void BM_DistinctOrderBy_SQLite(benchmark::State& s) { RunSqlite(s, kDistinctSqlite); }
void BM_UnionOfHalves_Ours(benchmark::State& s) { RunOurs(s, kUnion); }
void BM_UnionOfHalves_SQLite(benchmark::State& s) { RunSqlite(s, kUnionSqlite); }

BENCHMARK(BM_Expression_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expression_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctOrderBy_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctOrderBy_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnionOfHalves_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnionOfHalves_SQLite)->Unit(benchmark::kMillisecond);

} // namespace
