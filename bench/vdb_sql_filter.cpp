// A dataset filter of two comparisons and a LIKE, "PARENTID = 5 AND IDX > 3 AND NAME LIKE '%te 1%'", over
// 100,000 records, next to an in-memory SQLite table with the same rows, predicate and index in the same run.
//
// Ours runs on record buffers in the engine's cursor layout, laid out one after another, without a table
// below them: what is measured is the expression layer as a table scan drives it (parse once, bind the
// condition to one scan buffer, copy each record into it and evaluate; with an index, derive the scan
// condition and test the rest of the condition on the records of the key range). The range of
// the indexed variant is found by binary search over buffers kept in (PARENTID, IDX) order, which stands in
// for the B-tree of a table; the table scans themselves are measured where the tables are.
// The MEMORY variants run the same filter where the viewer meets it: set through a local cursor on a MEMORY
// table of the same rows, then every record it shows read in turn, with the table's index (PARENTID, IDX) or
// without it, next to SQLite stepping through the rows of the same SELECT.
// SQLite is a benchmark-only comparison; this file builds only when it is found.
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBBaseEngineFields.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBMemEngine.h"
#include "tests/engine/storage/cursor/LocalCursorSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

using namespace qzr;

namespace {

constexpr int32_t kRecords = 100000;
constexpr const char16_t* kFilter = u"PARENTID = 5 AND IDX > 3 AND NAME LIKE '%te 1%'";
constexpr const char* kSQL = "SELECT count(*) FROM t WHERE ParentID = 5 AND Idx > 3 AND Name LIKE '%te 1%'";
constexpr const char* kSQLRows = "SELECT ID FROM t WHERE ParentID = 5 AND Idx > 3 AND Name LIKE '%te 1%'";

int32_t ParentOf(int32_t i) { return i % 100; }
int32_t IdxOf(int32_t i) { return (i / 100) % 50; }
std::string NameOf(int32_t i) { return "Note " + std::to_string(i); }

// ID, PARENTID, IDX, NAME STRING(30): the records in cursor layout, in (PARENTID, IDX, ID) order.
struct TRecords {
  TVDBFieldDefs Fields;
  TVDBIndexDefs Indexes;
  int32_t Size = 0;
  std::vector<uint8_t> Data;

  TRecords() {
    const std::pair<const char16_t*, std::pair<uint8_t, int32_t>> fields[] = {
        {u"ID", {aftInteger, 0}}, {u"PARENTID", {aftInteger, 0}}, {u"IDX", {aftInteger, 0}}, {u"NAME", {aftString, 30}}};
    for (const auto& [name, type] : fields) {
      TVDBFieldDef& f = Fields.AddFieldDef();
      f.SetName(name);
      f.SetDataType(type.first, type.second);
    }
    Fields.CalculateOffsets();
    TVDBIndexDef& x = Indexes.AddIndexDef();
    x.SetName(u"ByParent");
    x.ObjectID = 1;
    x.SetColumnsFromLists({u"PARENTID", u"IDX"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
    Size = Fields.GetRecordBufferSize();
    std::vector<int32_t> order(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [](int32_t a, int32_t b) {
      return std::make_pair(ParentOf(a), IdxOf(a)) < std::make_pair(ParentOf(b), IdxOf(b));
    });
    Data.assign(size_t(Size) * kRecords, 0);
    for (int32_t r = 0; r < kRecords; ++r) {
      const int32_t i = order[size_t(r)];
      uint8_t* record = Record(r);
      const int32_t ints[] = {i, ParentOf(i), IdxOf(i)};
      for (int32_t f = 0; f < 3; ++f) SetRecordFieldData(f, Fields, &ints[f], record);
      std::string name = NameOf(i);
      name.resize(30, '\0');
      SetRecordFieldData(3, Fields, name.data(), record);
    }
  }
  uint8_t* Record(int32_t r) { return Data.data() + size_t(r) * size_t(Size); }
  // The record's place against a scan condition's key over its leading key columns.
  int CompareKey(int32_t r, const TVDBScanSearchCondition& c) {
    const char16_t* columns[] = {u"PARENTID", u"IDX"};
    for (int32_t k = 0; k < c.KeyFieldCount; ++k) {
      const int32_t f = Fields.IndexOfName(columns[k]);
      const TVDBFieldDef& def = Fields.GetDef(f);
      const int cmp = CompareKeyValues(Record(r) + def.BufferOffset, c.KeyBuffer + def.BufferOffset, bftInteger, 1024,
                                       false, -1, TestBit(f, c.KeyBuffer), TestBit(f, Record(r)), bftInteger);
      if (cmp) return cmp;
    }
    return 0;
  }
};

TRecords& Records() {
  static TRecords records;
  return records;
}

sqlite3* SQLite(bool indexed) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(ID INTEGER, ParentID INTEGER, Idx INTEGER, Name TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  for (int32_t i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, ParentOf(i));
    sqlite3_bind_int(insert, 3, IdxOf(i));
    const std::string name = NameOf(i);
    sqlite3_bind_text(insert, 4, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (indexed) sqlite3_exec(db, "CREATE INDEX ByParent ON t(ParentID, Idx); ANALYZE", nullptr, nullptr, nullptr);
  return db;
}

// A source whose current record the benchmark moves over the buffers.
struct TSource : TVDBExprFieldSource {
  const TVDBFieldDefs& GetExprFieldDefs() const override { return Records().Fields; }
  const uint8_t* GetExprRecordBuffer() const override { return Records().Record(0); }
};

void BM_OursFullScan(benchmark::State& state) {
  TRecords& records = Records();
  TSource source;
  TVDBSQLExpression filter;
  filter.ParseFilter(&source, kFilter, false, false);
  std::vector<uint8_t> scan(size_t(records.Size));
  filter.SetRecordBuffer(scan.data(), false);
  int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (int32_t r = 0; r < kRecords; ++r) {
      std::memcpy(scan.data(), records.Record(r), scan.size());
      matches += filter.EvaluateCondition();
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = double(matches);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_OursFullScan)->Unit(benchmark::kMicrosecond);

void BM_OursIndexRange(benchmark::State& state) {
  TRecords& records = Records();
  TSource source;
  TVDBSQLExpression filter;
  filter.ParseFilter(&source, kFilter, false, false);
  TVDBScanSearchConditionArray conditions;
  filter.CollectScanConditions(records.Indexes, conditions, 0);
  if (conditions.Count() != 1) {
    state.SkipWithError("no scan condition");
    return;
  }
  TVDBScanSearchCondition& c = conditions[0];
  while (filter.ExtendScanCondition(c, records.Indexes.GetIndexDef(0))) {
  }
  filter.RemoveIndexedConditions(conditions, 0, 0);
  std::vector<uint8_t> scan(size_t(records.Size));
  filter.SetRecordBuffer(scan.data(), false);
  int64_t matches = 0;
  for (auto _ : state) {
    // The equal range of the key, then the rest of the condition on each of its records.
    int32_t lo = 0, hi = kRecords;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (records.CompareKey(mid, c) < 0) lo = mid + 1; else hi = mid;
    }
    matches = 0;
    for (int32_t r = lo; r < kRecords && records.CompareKey(r, c) == 0; ++r) {
      std::memcpy(scan.data(), records.Record(r), scan.size());
      matches += filter.IsEmpty() || filter.EvaluateCondition();
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = double(matches);
}
BENCHMARK(BM_OursIndexRange)->Unit(benchmark::kMicrosecond);

void RunSQLite(benchmark::State& state, bool indexed) {
  sqlite3* db = SQLite(indexed);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, kSQL, -1, &q, nullptr);
  int64_t matches = 0;
  for (auto _ : state) {
    sqlite3_step(q);
    matches = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = double(matches);
  sqlite3_finalize(q);
  sqlite3_close(db);
}

// ---- MEMORY tables through a local cursor ---------------------------------------------------------------------

// The records of TRecords in insertion (ID) order in a MEMORY table, with a cursor open on it.
struct TMemoryTable {
  TVDBMemoryDatabaseData Db;
  qzrtest::TCursorSession Session{Db};
  TVDBLocalCursor Cursor;
  std::vector<uint8_t> Buffer;

  explicit TMemoryTable(bool indexed) {
    SQLExpressionsInstall();
    Db.ConnectSession(Session);
    TVDBFieldDefs fields;
    fields.Assign(Records().Fields);
    TVDBIndexDefs indexes;
    if (indexed) indexes.Assign(Records().Indexes);
    qzrtest::CreateTableThroughCursor(Session, u"T", true, fields, indexes);
    qzrtest::OpenCursorOn(Cursor, Session, u"T", true, Buffer);
    for (int32_t i = 0; i < kRecords; ++i) {
      Cursor.BeginInsert();
      Cursor.InitRecord(Buffer.data(), false);
      const int32_t ints[] = {i, ParentOf(i), IdxOf(i)};
      for (int32_t n = 0; n < 3; ++n) Cursor.SetFieldData(n, &ints[n], Buffer.data());
      char name[30] = {}; // NameOf(i), written in place
      std::snprintf(name, sizeof name, "Note %d", int(i));
      Cursor.SetFieldData(3, name, Buffer.data());
      Cursor.PostRecord(true);
    }
  }
  ~TMemoryTable() {
    Cursor.CloseTable();
    Db.DisconnectSession(Session);
  }
};

void BM_OursMemoryTable(benchmark::State& state) {
  TMemoryTable t(state.range(0) != 0);
  t.Cursor.SetFilter(kFilter, false, false);
  int64_t matches = 0;
  for (auto _ : state) {
    // Each pass finds its records afresh, as a newly set filter does.
    t.Cursor.ResetRecordBitmap();
    t.Cursor.First();
    matches = 0;
    while (t.Cursor.GetRecord(grmNext) == grOK) ++matches;
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = double(matches);
}
BENCHMARK(BM_OursMemoryTable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SQLiteRows(benchmark::State& state) {
  sqlite3* db = SQLite(state.range(0) != 0);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, kSQLRows, -1, &q, nullptr);
  int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(q, 0));
      ++matches;
    }
    sqlite3_reset(q);
  }
  state.counters["matches"] = double(matches);
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK(BM_SQLiteRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SQLiteFullScan(benchmark::State& state) { RunSQLite(state, false); }
BENCHMARK(BM_SQLiteFullScan)->Unit(benchmark::kMicrosecond);

void BM_SQLiteIndexRange(benchmark::State& state) { RunSQLite(state, true); }
BENCHMARK(BM_SQLiteIndexRange)->Unit(benchmark::kMicrosecond);

// What a filter costs before the first record: tokenising, parsing and binding the text.
void BM_OursParseFilter(benchmark::State& state) {
  TSource source;
  for (auto _ : state) {
    TVDBSQLExpression filter;
    filter.ParseFilter(&source, kFilter, false, false);
    benchmark::DoNotOptimize(filter.Root.get());
  }
}
BENCHMARK(BM_OursParseFilter)->Unit(benchmark::kMicrosecond);

} // namespace
