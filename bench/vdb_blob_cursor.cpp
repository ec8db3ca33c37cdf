// 100,000 rows of an indexed INTEGER key, a text and a 1 KB BLOB inserted through a local cursor into a
// MEMORY table, then read back in key order with every BLOB through a stream; next to the same in SQLite
// (:memory:, prepared statements, one transaction). The keys arrive in a shuffled order. Each side runs for
// seconds, so that both work in memory the process has already touched: a single cold run measures mostly
// the page faults of the first 100 MB.
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBMemEngine.h"
#include "tests/engine/storage/engine/TestSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

using namespace qzr;

namespace {

constexpr int kRows = 100000;
// Sizes the read buffers on both sides as well as the written BLOBs, so writing and reading stay
// at the same length when it changes.
constexpr int kBlobSize = 1024;

// Gives the keys 0 to kRows - 1, each once. The fixed seed makes every call in one build return
// the same order, so the engine and SQLite insert the same sequence.
std::vector<int32_t> Keys() {
  std::vector<int32_t> keys(kRows);
  for (int i = 0; i < kRows; ++i) keys[size_t(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

// Byte i is the low 8 bits of key * 31 + i, so the content depends on the key: for key 10, byte 7
// is 317 mod 256 = 61.
std::vector<uint8_t> Blob(int32_t key) {
  std::vector<uint8_t> b(kBlobSize);
  for (int i = 0; i < kBlobSize; ++i) b[size_t(i)] = uint8_t(key * 31 + i);
  return b;
}

// The longest result, "name 99999", has 10 characters, which fits both the local buffer and the
// CHAR(30) column.
std::string Name(int32_t key) {
  char text[32];
  std::snprintf(text, sizeof text, "name %d", key);
  return text;
}

// Hands the cursor its database through the session. It keeps only a reference, so the database
// must outlive the session.
class TMemorySession : public qzrtest::TTestSession {
public:
  explicit TMemorySession(TVDBDatabaseData& db) : FDb(db) {}
  TVDBDatabaseData* ConnectedDatabaseData() const override { return &FDb; }

private:
  TVDBDatabaseData& FDb;
};

// One MEMORY database with table T (ID INTEGER indexed, NAME CHAR(30), DATA BLOB) and a cursor on it.
struct TEngineTable {
  TEngineTable() {
    Db.ConnectSession(Session);
    Cursor.Session = &Session;
    Cursor.InMemory = true;
    Cursor.TableName.assign(1, u'T');
    TVDBFieldDefs f;
    auto add = [&](const char16_t* name, uint8_t type, int32_t size) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(name);
      d.SetDataType(type, size);
    };
    add(u"ID", aftInteger, 0);
    add(u"NAME", aftChar, 30);
    add(u"DATA", aftBlob, 0);
    TVDBIndexDefs x;
    TVDBIndexDef& index = x.AddIndexDef();
    index.SetName(u"ByID");
    index.SetColumnsFromLists({u"ID"}, {u"ASC"}, {u"CASE"});
    TVDBConstraintDefs k;
    Cursor.CreateTable(f, x, k);
    Cursor.OpenTable(f, x, k);
    Cursor.LoadFieldDefs();
    Cursor.SetIndexName(u"ByID");
    // The size is read from the cursor once the table is open. The cursor then holds a raw pointer
    // into Buffer, so Buffer must not be resized while the cursor is in use.
    Buffer.assign(size_t(Cursor.RecordBufferSize), 0);
    Cursor.RecordBuffer = Buffer.data();
  }
  // The body runs before any member is destroyed, so the table closes and the session disconnects
  // while Db and Session still exist.
  ~TEngineTable() {
    Cursor.CloseTable();
    Db.DisconnectSession(Session);
  }

  // Field numbers follow the order of the definitions in the constructor: 0 is ID, 1 is NAME, 2 is
  // DATA. A nonzero result after a post throws, which ends the load at that row.
  void Insert(const std::vector<int32_t>& keys) {
    TVDBVariant id, name;
    for (int32_t key : keys) {
      Cursor.BeginInsert();
      Cursor.InitRecord(Cursor.RecordBuffer, true);
      id.SetAsInteger(key);
      Cursor.SetFieldValue(id, 0, nullptr, false);
      name.SetAsString(Name(key));
      Cursor.SetFieldValue(name, 1, nullptr, false);
      const std::vector<uint8_t> blob = Blob(key);
      TVDBStream* s = Cursor.OpenBlob(true, false, 2, bomWrite, false);
      s->WriteBuffer(blob.data(), kBlobSize);
      s->SetModified(true);
      Cursor.CloseBlob(2);
      Cursor.PostRecord(true);
      if (Cursor.ResultCode != 0) throw std::runtime_error("insert refused");
    }
  }

  // Sums a byte of every BLOB and the keys, in key order.
  int64_t Read() {
    // Needs 64 bits: the keys alone add up to 4,999,950,000. Key 2 adds 2 + 69 = 71, as byte 7 of
    // its BLOB is 2 * 31 + 7.
    int64_t sum = 0;
    std::vector<uint8_t> blob(kBlobSize);
    TVDBVariant id, name;
    Cursor.First();
    while (Cursor.GetRecord(grmNext) == grOK) {
      Cursor.GetFieldValue(id, 0, false);
      // The name does not enter the sum; it is fetched so that a row costs all three columns, as
      // in the SQLite read.
      Cursor.GetFieldValue(name, 1, false);
      TVDBStream* s = Cursor.OpenBlob(false, false, 2, bomRead, true);
      s->ReadBuffer(blob.data(), kBlobSize);
      Cursor.CloseBlob(2);
      sum += id.GetAsInteger() + blob[7];
    }
    return sum;
  }

  // The order of these members matters: Session binds to Db, and destruction runs in reverse, so
  // Cursor goes before the buffer, session and database it points to.
  TVDBMemoryDatabaseData Db;
  TMemorySession Session{Db};
  std::vector<uint8_t> Buffer;
  TVDBLocalCursor Cursor;
};

void BM_EngineInsert(benchmark::State& state) {
  const auto keys = Keys();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration fills a new, empty table. It is held by pointer so that its destruction can
    // also happen while the timer is paused.
    auto t = std::make_unique<TEngineTable>();
    state.ResumeTiming();
    t->Insert(keys);
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_EngineReadInKeyOrder(benchmark::State& state) {
  TEngineTable t;
  // The load runs once, before the timed loop, so only the reads are measured.
  t.Insert(Keys());
  int64_t sum = 0;
  for (auto _ : state) sum = t.Read();
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_EngineReadInKeyOrder)->Unit(benchmark::kMillisecond)->MinTime(3);

sqlite3* SqliteTable() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name TEXT, data BLOB)", nullptr, nullptr, nullptr);
  // The id column is not a PRIMARY KEY, so it is no alias of the rowid and needs this separate
  // index, like ByID on the engine side.
  sqlite3_exec(db, "CREATE INDEX tid ON t (id)", nullptr, nullptr, nullptr);
  return db;
}

void SqliteInsert(sqlite3* db, const std::vector<int32_t>& keys) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (int32_t key : keys) {
    const std::string name = Name(key);
    const std::vector<uint8_t> blob = Blob(key);
    sqlite3_bind_int(insert, 1, key);
    // SQLITE_TRANSIENT makes SQLite take its own copy, as name and blob live only for one pass of
    // the loop. Parameters count from 1, while result columns count from 0.
    sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, blob.data(), kBlobSize, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before new values can be bound to it for the next row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_SqliteInsert(benchmark::State& state) {
  const auto keys = Keys();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = SqliteTable();
    state.ResumeTiming();
    SqliteInsert(db, keys);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_SqliteReadInKeyOrder(benchmark::State& state) {
  sqlite3* db = SqliteTable();
  SqliteInsert(db, Keys());
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, data FROM t ORDER BY id", -1, &s, nullptr);
  std::vector<uint8_t> blob(kBlobSize);
  int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(s, 1);
      benchmark::DoNotOptimize(name);
      // The column pointer is valid only until the next step or reset, so the bytes are copied out
      // here, matching the engine's read into a buffer.
      std::memcpy(blob.data(), sqlite3_column_blob(s, 2), size_t(sqlite3_column_bytes(s, 2)));
      sum += sqlite3_column_int(s, 0) + blob[7];
    }
    // Rewinds the statement so that the next iteration starts again at the first row.
    sqlite3_reset(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  benchmark::DoNotOptimize(sum);
  // The statement has to be finalized first, because sqlite3_close refuses to close a connection
  // that still has one.
  sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteReadInKeyOrder)->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace
