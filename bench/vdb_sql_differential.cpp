// The differential tester's statements (tests/engine/access/sql/SQLQueryGenerator.h, fixed seeds) over its
// random tables, a join of seven tables in three components that no condition links, statements shaped like a
// generated logic test's grouped queries with correlated and uncorrelated subqueries (one table of 30 rows, the
// same text on both sides; SQLite plans its subqueries and may index them itself), and that test's multi-table
// shape: chains of four to eight of sixteen ten-row tables joined on equalities, with correlated scalar,
// EXISTS and IN subqueries in WHERE, the select list and HAVING, grouped or not (SQLite picks its own join
// order and may build automatic indexes for the equalities; ours sorts and merges), each on a database
// file of this engine through the statement processor and on a file of SQLite's through its C library, in the
// same run. Every iteration prepares and runs each statement and reads every row: the processor parses the
// text each time, SQLite compiles each statement with sqlite3_prepare_v2 and finalizes it. SQLite gets the
// statements as the tester gives them to it (its text states this dialect's rules where the two differ);
// ours carries no index on the tables and neither does SQLite's. The counter peak_mb is the process's peak
// resident memory while the benchmark ran (the peak is reset before it starts). Both sides run with the C
// library's heap trimming off (see kSteadyHeap).
#include "bench/BenchDatabase.h"
#include "bench/ProcessCost.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "platform/Strings.h"
#include "tests/engine/access/sql/SQLQueryGenerator.h"
#include "tests/engine/access/stmt/ManyTableJoins.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

using qzrbench::ResetPeak;
using qzrbench::PeakMB;

constexpr int kSchemas = 10;
constexpr int kQueriesPerSchema = 40;

// The C library gives freed memory back to the system and faults it in again on the next statement, and how
// often it does so depends on what the side that ran before left on the heap: SQLite's time swung twofold
// between runs of one binary. Both sides run with that trimming off, so each pays only for its own work.
[[maybe_unused]] const bool kSteadyHeap = [] {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

class TQuery : public TVDBSQLQueryInfo {
public:
  explicit TQuery(UnicodeString database) : FDatabase(std::move(database)) {}
  UnicodeString DatabaseName() const override { return FDatabase; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return false; }

private:
  UnicodeString FDatabase;
};

struct TAccessLayer {
  TAccessLayer() { VDBAccessInitialize(); }
};

// One database of each engine with the same tables.
struct TPair {
  std::string OursPath, TheirsPath;
  std::unique_ptr<TVDBDatabase> Db;
  std::unique_ptr<TQuery> Query;
  sqlite3* Lite = nullptr;

  TPair(const std::string& name, const std::vector<std::pair<std::string, std::string>>& statements)
      : OursPath(qzrbench::TempPath((name + ".qzr").c_str())), TheirsPath(qzrbench::TempPath((name + ".sqlite").c_str())) {
    std::remove(OursPath.c_str());
    std::remove(TheirsPath.c_str());
    const UnicodeString path = Utf8ToUtf16(OursPath), database = Utf8ToUtf16(name);
    {
      TVDBDatabase creator;
      creator.SetDatabaseName(u"creator_" + database);
      creator.SetDatabaseFileName(path);
      creator.CreateDatabase();
    }
    Db = std::make_unique<TVDBDatabase>();
    Db->SetDatabaseName(database);
    Db->SetDatabaseFileName(path);
    Db->SetKeepConnection(true);
    Db->Open();
    Query = std::make_unique<TQuery>(database);
    sqlite3_open(TheirsPath.c_str(), &Lite);
    for (const auto& [ours, theirs] : statements) {
      Run(ours);
      sqlite3_exec(Lite, theirs.c_str(), nullptr, nullptr, nullptr);
    }
  }
  ~TPair() {
    Db.reset();
    sqlite3_close(Lite);
    std::remove(OursPath.c_str());
    std::remove(TheirsPath.c_str());
  }
  void Run(const std::string& sql) {
    TVDBSQLProcessor processor(Query.get());
    processor.SetSQLText(Utf8ToUtf16(sql));
    processor.ExecuteStatements();
  }
  // Rows of a statement, every column read; -1 when it fails.
  int64_t Ours(const std::string& sql) {
    try {
      TVDBSQLProcessor processor(Query.get());
      processor.SetSQLText(Utf8ToUtf16(sql));
      processor.ExecuteStatements();
      auto* command = dynamic_cast<TVDBSQLCursorCommand*>(processor.Statement());
      if (!command || !command->FTree) return -1;
      TVDBAO& tree = *command->FTree;
      const int32_t columns = int32_t(tree.FVisibleFields.size());
      int64_t rows = 0;
      TVDBVariant v;
      for (tree.First(); !tree.Eof(); tree.Next(), ++rows)
        for (int32_t i = 0; i < columns; ++i) {
          tree.GetFieldValue(v, tree.VisibleToLinkIndex(i), false);
          benchmark::DoNotOptimize(v.IsNull());
        }
      return rows;
    } catch (const Exception&) {
      return -1;
    }
  }
  int64_t Theirs(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(Lite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
      ++rows;
    }
    sqlite3_finalize(st);
    return rows;
  }
};

struct TTesterSet : TAccessLayer {
  std::vector<std::unique_ptr<TPair>> Pairs;
  std::vector<std::vector<TGenQuery>> Queries;
  TTesterSet() {
    for (int s = 0; s < kSchemas; ++s) {
      TSqlGenerator generator(20261214u * 1000003u + uint64_t(s));
      const TGenSchema schema = generator.MakeSchema();
      Pairs.push_back(std::make_unique<TPair>("diff" + std::to_string(s), schema.Statements()));
      sqlite3_exec(Pairs.back()->Lite, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
      std::vector<TGenQuery> queries;
      for (int q = 0; q < kQueriesPerSchema; ++q) {
        TGenQuery query = generator.MakeQuery();
        // A statement either side refuses is left out of both.
        if (Pairs.back()->Ours(query.Ours) >= 0 && Pairs.back()->Theirs(query.Theirs) >= 0) queries.push_back(query);
      }
      Queries.push_back(std::move(queries));
    }
  }
  static TTesterSet& Get() {
    static TTesterSet set;
    return set;
  }
};

// Runs every generated statement on one side (ours, else SQLite), preparation included.
void RunTesterStatements(benchmark::State& state, bool ours) {
  TTesterSet& set = TTesterSet::Get();
  ResetPeak();
  int64_t rows = 0, statements = 0;
  for (auto _ : state) {
    rows = statements = 0;
    for (size_t s = 0; s < set.Pairs.size(); ++s)
      for (const TGenQuery& q : set.Queries[s]) {
        rows += ours ? set.Pairs[s]->Ours(q.Ours) : set.Pairs[s]->Theirs(q.Theirs);
        ++statements;
      }
  }
  state.counters["rows"] = double(rows);
  state.counters["statements"] = double(statements);
  state.counters["peak_mb"] = PeakMB();
}

void BM_OursTesterStatements(benchmark::State& state) { RunTesterStatements(state, true); }
BENCHMARK(BM_OursTesterStatements)->Unit(benchmark::kMillisecond);

void BM_SqliteTesterStatements(benchmark::State& state) { RunTesterStatements(state, false); }
BENCHMARK(BM_SqliteTesterStatements)->Unit(benchmark::kMillisecond);

// Seven tables of 20 rows (columns a..e INTEGER and x VARCHAR(30)), as a generated logic test's tables are,
// in three components: t1-t2-t3 joined on equalities and a constant, t4-t5 likewise, t6-t7 on one equality.
// The answer is the product of the three components' rows.
constexpr int kJoinRows = 20;
constexpr const char* kSevenJoin =
    "SELECT x1, x2, x3, x4, x5, x6, x7 FROM t1, t2, t3, t4, t5, t6, t7 "
    "WHERE a1 = b2 AND c2 = d3 AND e3 < 15 AND a4 = b5 AND c4 > 5 AND a6 = b7 AND d7 < 12";

std::vector<std::pair<std::string, std::string>> SevenTables() {
  std::vector<std::pair<std::string, std::string>> statements;
  for (int t = 1; t <= 7; ++t) {
    const std::string n = std::to_string(t);
    std::string create = "CREATE TABLE t" + n + " (a" + n + " INTEGER, b" + n + " INTEGER, c" + n + " INTEGER, d" + n +
                         " INTEGER, e" + n + " INTEGER, x" + n + " VARCHAR(30))";
    statements.push_back({create, create});
    std::string insert = "INSERT INTO t" + n + " VALUES ";
    for (int r = 0; r < kJoinRows; ++r) {
      auto v = [&](int k) { return std::to_string((r * (7 + 2 * k) + t * 3 + k) % kJoinRows); };
      insert += std::string(r ? ", " : "") + "(" + v(0) + ", " + v(1) + ", " + v(2) + ", " + v(3) + ", " + v(4) +
                ", 'table " + n + " row " + std::to_string(r) + "')";
    }
    statements.push_back({insert, insert});
  }
  return statements;
}

struct TSevenJoin : TAccessLayer {
  TPair Pair{"seven", SevenTables()};
  static TSevenJoin& Get() {
    static TSevenJoin set;
    return set;
  }
};

void BM_OursSevenTableJoin(benchmark::State& state) {
  TSevenJoin& set = TSevenJoin::Get();
  ResetPeak();
  int64_t rows = 0;
  for (auto _ : state) rows = set.Pair.Ours(kSevenJoin);
  state.counters["rows"] = double(rows);
  state.counters["peak_mb"] = PeakMB();
}
BENCHMARK(BM_OursSevenTableJoin)->Unit(benchmark::kMillisecond);

void BM_SqliteSevenTableJoin(benchmark::State& state) {
  TSevenJoin& set = TSevenJoin::Get();
  ResetPeak();
  int64_t rows = 0;
  for (auto _ : state) rows = set.Pair.Theirs(kSevenJoin);
  state.counters["rows"] = double(rows);
  state.counters["peak_mb"] = PeakMB();
}
BENCHMARK(BM_SqliteSevenTableJoin)->Unit(benchmark::kMillisecond);

// The logic-test table: t1(a..e INTEGER) of 30 rows, values 100 to 250 as that test draws them.
constexpr int kLogicRows = 30;
std::vector<std::pair<std::string, std::string>> LogicTable() {
  std::string create = "CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER)";
  std::vector<std::pair<std::string, std::string>> statements{{create, create}};
  std::string insert = "INSERT INTO t1 VALUES ";
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return 100 + int((seed >> 16) % 150);
  };
  for (int r = 0; r < kLogicRows; ++r) {
    insert += std::string(r ? ", (" : "(");
    for (int k = 0; k < 5; ++k) insert += (k ? ", " : "") + (r % 7 == k ? std::string("NULL") : std::to_string(next()));
    insert += ")";
  }
  statements.push_back({insert, insert});
  return statements;
}

// The outer table goes by an alias of its own: a qualifier that names the table would find the subquery's
// aliased copy of it in this dialect.
const char* const kGroupedSubqueries[] = {
    "SELECT a, (SELECT COUNT(*) FROM t1 x WHERE x.b < y.b) FROM t1 y",
    "SELECT d, COUNT(*) FROM t1 WHERE c - 40 > (SELECT MIN(c) FROM t1) GROUP BY d",
    "SELECT a, (SELECT MAX(x.c) FROM t1 x WHERE x.d = y.d) FROM t1 y WHERE b - 40 > (SELECT MIN(b) FROM t1)",
    "SELECT d, COUNT(*) FROM t1 y WHERE EXISTS (SELECT * FROM t1 x WHERE x.d = y.d AND x.e > y.e) GROUP BY d",
    "SELECT d, SUM(a) FROM t1 GROUP BY d HAVING SUM(a) - 40 > (SELECT MIN(a) FROM t1)",
    "SELECT c, COUNT(*) FROM t1 y WHERE a - 40 > (SELECT MIN(a) FROM t1) AND EXISTS (SELECT * FROM t1 x WHERE x.b > y.b) "
    "GROUP BY c",
    "SELECT e, (SELECT COUNT(*) FROM t1 x WHERE x.c > y.c AND x.d + 40 < (SELECT MAX(d) FROM t1)) FROM t1 y",
    "SELECT b, a + (SELECT MIN(x.a) FROM t1 x WHERE x.e < y.e) FROM t1 y WHERE c IN (SELECT c FROM t1 WHERE d > 150 AND "
    "c IS NOT NULL)",
    "SELECT d, COUNT(*), (SELECT COUNT(*) FROM t1 x WHERE x.d < y.d) FROM t1 y GROUP BY d",
};

struct TLogicTable : TAccessLayer {
  TPair Pair{"logic", LogicTable()};
  static TLogicTable& Get() {
    static TLogicTable set;
    return set;
  }
};

// Runs every statement of a list on one side (ours, else SQLite), preparation included.
template <typename List> void RunStatementList(benchmark::State& state, TPair& pair, const List& statements, bool ours) {
  ResetPeak();
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const auto& sql : statements) rows += ours ? pair.Ours(sql) : pair.Theirs(sql);
  }
  state.counters["rows"] = double(rows);
  state.counters["statements"] = double(std::size(statements));
  state.counters["peak_mb"] = PeakMB();
}

void RunGroupedSubqueries(benchmark::State& state, bool ours) {
  RunStatementList(state, TLogicTable::Get().Pair, kGroupedSubqueries, ours);
}

void BM_OursGroupedSubqueries(benchmark::State& state) { RunGroupedSubqueries(state, true); }
BENCHMARK(BM_OursGroupedSubqueries)->Unit(benchmark::kMillisecond);

void BM_SqliteGroupedSubqueries(benchmark::State& state) { RunGroupedSubqueries(state, false); }
BENCHMARK(BM_SqliteGroupedSubqueries)->Unit(benchmark::kMillisecond);

// The logic test's many-table shape: tables t1..t16, each (aN, bN, cN INTEGER, xN VARCHAR(40)) of ten rows with
// aN and bN running over 1..10 in orders of their own and cN null in one row, so that every column name is
// unique and a subquery reaches the outer tables by plain names.
constexpr int kManyTables = 16, kManyRows = 10;
std::vector<std::pair<std::string, std::string>> ManyTables() {
  std::vector<std::pair<std::string, std::string>> statements;
  for (int t = 1; t <= kManyTables; ++t) {
    const std::string n = std::to_string(t);
    const std::string create =
        "CREATE TABLE t" + n + " (a" + n + " INTEGER, b" + n + " INTEGER, c" + n + " INTEGER, x" + n + " VARCHAR(40))";
    statements.push_back({create, create});
    std::string insert = "INSERT INTO t" + n + " VALUES ";
    for (int r = 0; r < kManyRows; ++r) {
      const int a = (r * 3 + t) % kManyRows + 1, b = (r * 7 + 2 * t) % kManyRows + 1, c = (r * r + t) % kManyRows + 1;
      insert += std::string(r ? ", (" : "(") + std::to_string(a) + ", " + std::to_string(b) + ", " +
                ((r + t) % kManyRows == 0 ? std::string("NULL") : std::to_string(c)) + ", 'table t" + n + " row " +
                std::to_string(r + 1) + "')";
    }
    statements.push_back({insert, insert});
  }
  return statements;
}

// Statements of the many-table shape, drawn with a fixed seed: three rounds of eleven shapes over tables picked
// afresh each time.
std::vector<std::string> ManyTableStatements() {
  uint32_t seed = 20261215;
  auto draw = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % uint32_t(n));
  };
  auto pick = [&](int count) {
    std::vector<int> tables;
    while (int(tables.size()) < count) {
      const int t = draw(kManyTables) + 1;
      if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
    }
    return tables;
  };
  auto col = [](char c, int t) { return std::string(1, c) + std::to_string(t); };
  auto table = [](int t) { return "t" + std::to_string(t); };
  auto from = [&](const std::vector<int>& ts, size_t count) {
    std::string f;
    for (size_t i = 0; i < count; ++i) f += (i ? ", " : "") + table(ts[i]);
    return f;
  };
  // aI = bJ for each neighbouring pair of the first count tables.
  auto chain = [&](const std::vector<int>& ts, size_t count) {
    std::string w;
    for (size_t i = 0; i + 1 < count; ++i) w += (i ? " AND " : "") + col('a', ts[i]) + " = " + col('b', ts[i + 1]);
    return w;
  };
  std::vector<std::string> out;
  for (int round = 0; round < 3; ++round) {
    for (int k = 4; k <= 8; k += 2) {
      const std::vector<int> ts = pick(k);
      std::string list;
      for (int i = 0; i < k; ++i) list += (i ? ", " : "") + col('x', ts[i]);
      out.push_back("SELECT " + list + " FROM " + from(ts, k) + " WHERE " + chain(ts, k) + " AND " + col('c', ts[0]) +
                    " < " + std::to_string(4 + draw(5)));
    }
    std::vector<int> ts = pick(4);
    out.push_back("SELECT " + col('x', ts[0]) + ", " + col('x', ts[1]) + " FROM " + from(ts, 2) + " WHERE " +
                  chain(ts, 2) + " AND EXISTS (SELECT * FROM " + table(ts[2]) + " WHERE " + col('a', ts[2]) + " = " +
                  col('b', ts[0]) + " AND " + col('c', ts[2]) + " > " + col('c', ts[1]) + ")");
    ts = pick(4);
    out.push_back("SELECT " + col('x', ts[0]) + ", (SELECT COUNT(*) FROM " + table(ts[3]) + " WHERE " +
                  col('b', ts[3]) + " = " + col('a', ts[1]) + ") FROM " + from(ts, 3) + " WHERE " + chain(ts, 3));
    ts = pick(4);
    out.push_back("SELECT " + col('a', ts[0]) + ", COUNT(*), SUM(" + col('c', ts[1]) + ") FROM " + from(ts, 3) +
                  " WHERE " + chain(ts, 3) + " GROUP BY " + col('a', ts[0]) + " HAVING COUNT(*) > 1");
    ts = pick(4);
    out.push_back("SELECT " + col('b', ts[0]) + ", COUNT(*) FROM " + from(ts, 2) + " WHERE " + chain(ts, 2) + " AND " +
                  col('c', ts[0]) + " > (SELECT MIN(" + col('c', ts[2]) + ") FROM " + table(ts[2]) + " WHERE " +
                  col('a', ts[2]) + " = " + col('a', ts[0]) + ") GROUP BY " + col('b', ts[0]));
    ts = pick(4);
    out.push_back("SELECT " + col('a', ts[0]) + ", COUNT(*) FROM " + from(ts, 3) + " WHERE " + chain(ts, 3) +
                  " GROUP BY " + col('a', ts[0]) + " HAVING COUNT(*) >= (SELECT COUNT(*) FROM " + table(ts[3]) +
                  " WHERE " + col('c', ts[3]) + " < 3)");
    ts = pick(4);
    out.push_back("SELECT " + col('a', ts[0]) + ", COUNT(*), (SELECT MAX(" + col('c', ts[2]) + ") FROM " +
                  table(ts[2]) + " WHERE " + col('b', ts[2]) + " = " + col('a', ts[0]) + ") FROM " + from(ts, 2) +
                  " WHERE " + chain(ts, 2) + " GROUP BY " + col('a', ts[0]));
    ts = pick(4);
    out.push_back("SELECT " + col('x', ts[0]) + ", " + col('x', ts[2]) + " FROM " + from(ts, 3) + " WHERE " +
                  chain(ts, 3) + " AND " + col('a', ts[0]) + " IN (SELECT " + col('b', ts[3]) + " FROM " + table(ts[3]) +
                  " WHERE " + col('c', ts[3]) + " > 5)");
    ts = pick(4);
    out.push_back("SELECT " + col('x', ts[0]) + " FROM " + from(ts, 2) + " WHERE " + chain(ts, 2) +
                  " AND NOT EXISTS (SELECT * FROM " + table(ts[2]) + " WHERE " + col('b', ts[2]) + " = " +
                  col('a', ts[1]) + " AND " + col('c', ts[2]) + " IS NOT NULL)");
  }
  return out;
}

struct TManyTables : TAccessLayer {
  TPair Pair{"many", ManyTables()};
  std::vector<std::string> Statements = ManyTableStatements();
  TManyTables() {
    // A benchmark of wrong answers measures nothing: every statement must give SQLite's row count.
    for (const std::string& sql : Statements)
      if (const int64_t ours = Pair.Ours(sql), theirs = Pair.Theirs(sql); ours != theirs || ours < 0) {
        std::fprintf(stderr, "rows differ (ours %lld, SQLite %lld): %s\n", (long long)ours, (long long)theirs,
                     sql.c_str());
        std::abort();
      }
  }
  static TManyTables& Get() {
    static TManyTables set;
    return set;
  }
};

void RunManyTableSubqueries(benchmark::State& state, bool ours) {
  TManyTables& set = TManyTables::Get();
  RunStatementList(state, set.Pair, set.Statements, ours);
}

void BM_OursManyTableSubqueries(benchmark::State& state) { RunManyTableSubqueries(state, true); }
BENCHMARK(BM_OursManyTableSubqueries)->Unit(benchmark::kMillisecond);

void BM_SqliteManyTableSubqueries(benchmark::State& state) { RunManyTableSubqueries(state, false); }
BENCHMARK(BM_SqliteManyTableSubqueries)->Unit(benchmark::kMillisecond);

// Joins of many small tables (tests/engine/access/stmt/ManyTableJoins.h): 64 ten-row tables, 60 statements
// joining 4 to 64 of them named in a scrambled order under a scrambled WHERE of linking equalities and
// constant filters, half "*" and half a column list; and a chain of all 64 in written order. SQLite plans the
// whole FROM list at once, choosing a nested-loop order by its cost estimates, and builds a transient
// automatic index on a join column; ours joins the tables greedily in the order the equalities link them,
// each join a merge join over inputs it sorts, whose rows it copies into a result table.
struct TManyJoins : TAccessLayer {
  static std::vector<std::pair<std::string, std::string>> Setup() {
    std::vector<std::pair<std::string, std::string>> statements;
    for (const std::string& text : TManyTableJoins(64).Setup()) statements.push_back({text, text});
    return statements;
  }
  static std::vector<std::string> Statements() {
    TManyTableJoins joins(64, 2026);
    std::vector<std::string> out;
    for (int32_t i = 0; i < 60; ++i) out.push_back(joins.Select(4 + (i * 7) % 61, i % 2 == 0, i % 3));
    return out;
  }
  TPair Pair{"joins", Setup()};
  std::vector<std::string> Selects = Statements();
  std::vector<std::string> Chain{TManyTableJoins::Chain(64)};
  TManyJoins() {
    for (const std::string& sql : Selects)
      if (const int64_t ours = Pair.Ours(sql), theirs = Pair.Theirs(sql); ours != theirs || ours < 0) {
        std::fprintf(stderr, "rows differ (ours %lld, SQLite %lld): %s\n", (long long)ours, (long long)theirs,
                     sql.c_str());
        std::abort();
      }
  }
  static TManyJoins& Get() {
    static TManyJoins set;
    return set;
  }
};

void BM_OursManyTableJoins(benchmark::State& state) {
  RunStatementList(state, TManyJoins::Get().Pair, TManyJoins::Get().Selects, true);
}
BENCHMARK(BM_OursManyTableJoins)->Unit(benchmark::kMillisecond);

void BM_SqliteManyTableJoins(benchmark::State& state) {
  RunStatementList(state, TManyJoins::Get().Pair, TManyJoins::Get().Selects, false);
}
BENCHMARK(BM_SqliteManyTableJoins)->Unit(benchmark::kMillisecond);

void BM_OursChainOf64Tables(benchmark::State& state) {
  RunStatementList(state, TManyJoins::Get().Pair, TManyJoins::Get().Chain, true);
}
BENCHMARK(BM_OursChainOf64Tables)->Unit(benchmark::kMillisecond);

void BM_SqliteChainOf64Tables(benchmark::State& state) {
  RunStatementList(state, TManyJoins::Get().Pair, TManyJoins::Get().Chain, false);
}
BENCHMARK(BM_SqliteChainOf64Tables)->Unit(benchmark::kMillisecond);

} // namespace
