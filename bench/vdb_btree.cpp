// B-tree of 1,000,000 random integer keys on the memory page store, through the page cache: building it,
// point lookups and 100-entry range scans, next to std::map and an in-memory SQLite table with one INTEGER
// index, in the same run. SQLite is a benchmark-only comparison; this file builds only when it is found.
#include "engine/storage/data/VDBBTree.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace qzr;

namespace {

// Three stores are filled from one shared key list and then timed on the same work: a B-tree over
// a memory page manager, a multimap and an in-memory SQLite table. The build benchmarks make a
// fresh store inside the timed loop, while the lookup and scan benchmarks share one built on first
// use, before their loop starts. Reads take their keys from the same list in insertion order, so
// each search has an entry to find.
constexpr int kKeys = 1000000;

// The fixed seed gives the same keys on every run. Casting the 32-bit output to int32_t yields
// negative keys too, and nothing removes duplicates.
const std::vector<int32_t>& Keys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 rng(42);
    std::vector<int32_t> k(kKeys);
    for (int32_t& v : k) v = int32_t(rng());
    return k;
  }();
  return keys;
}

class TKeyTable : public TVDBKeyRecordSource {
public:
  TKeyTable() {
    TVDBFieldDef& a = Fields.AddFieldDef();
    a.SetName(u"K");
    a.SetDataType(aftInteger, 0);
    Fields.CalculateOffsets();
  }
  const TVDBFieldDefs* GetFieldDefs() const override { return &Fields; }
  int32_t GetRecordBufferSize() const override { return Fields.GetRecordBufferSize(); }
  // No records stand behind the keys; the tree gets its field layout from this source, and a
  // request for a record answers false.
  bool ReadRecord(int32_t, const TVDBRecordID&, uint8_t*) override { return false; }
  TVDBFieldDefs Fields;
};

struct TTreeFixture {
  TTreeFixture() {
    TVDBIndexDef def;
    def.SetColumnsFromLists({u"K"}, {u"ASC"}, {u"CASE"});
    KeyRef.BuildFromIndexDef(def, &Table);
    Manager.SetCapacity(1 << 20); // the whole tree stays cached
    TVDBBTreeWalk walk(Manager);
    auto root = TVDBBTreePage::Add(Manager, KeyRef, 0, walk, 0);
    root->InitRootLeaf();
    Root = root->GetPageNo();
    // The page handle is let go before the session's pages are applied; only the page number is
    // kept for later fetches.
    root.reset();
    Manager.ApplySessionPages(0);
  }
  // Writes a zero byte followed by the four bytes of v in native order, so the buffer needs 5
  // bytes. On a little-endian machine v = 1 gives 00 01 00 00 00.
  static void Key(int32_t v, uint8_t* key) {
    key[0] = 0;
    std::memcpy(key + 1, &v, 4);
  }
  void Build() {
    const std::vector<int32_t>& keys = Keys();
    for (int i = 0; i < kKeys; ++i) {
      uint8_t key[5], ref[6];
      Key(keys[size_t(i)], key);
      // The insertion number stands in the page field of the reference, which lets a scan add it
      // up just as the map scan adds its mapped values.
      PutRecordRef(ref, {i, 0});
      {
        TVDBBTreeWalk walk(Manager);
        // Root is not updated after the constructor, so every insert relies on the root keeping
        // its page number while the tree grows.
        auto root = TVDBBTreePage::Fetch(Manager, KeyRef, 0, Root, walk);
        TVDBKeyPath path;
        root->InsertEntry(0, key, path, ref);
      }
      // Pages are applied after inserts 1,000, 2,000 and so on, once the walk and root of the
      // block above are gone. The call after the loop picks up a remainder if kKeys stops being a
      // multiple of 1,000.
      if (i % 1000 == 999) Manager.ApplySessionPages(0);
    }
    Manager.ApplySessionPages(0);
  }
  // Declared before KeyRef, which is built with a pointer to it, so it is constructed first and
  // destroyed last.
  TKeyTable Table;
  TVDBRecordKeyRef KeyRef;
  TVDBMemoryPageManager Manager;
  int32_t Root = -1;
};

// Built by the first caller and never deleted, so later benchmarks and repetitions reuse the same
// tree.
TTreeFixture& BuiltTree() {
  static TTreeFixture* tree = [] {
    auto* t = new TTreeFixture;
    t->Build();
    return t;
  }();
  return *tree;
}

// A multimap keeps entries with equal keys, as a map would not, so it holds all kKeys entries.
const std::multimap<int32_t, int32_t>& BuiltMap() {
  static const auto* map = [] {
    auto* m = new std::multimap<int32_t, int32_t>;
    for (int i = 0; i < kKeys; ++i) m->emplace(Keys()[size_t(i)], i);
    return m;
  }();
  return *map;
}

sqlite3* NewSQLite() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(k INTEGER); CREATE INDEX ik ON t(k);", nullptr, nullptr, nullptr);
  return db;
}

// One transaction spans all the rows, which avoids a commit per insert. The index already exists,
// so its upkeep is part of the fill.
void FillSQLite(sqlite3* db) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, k) VALUES(?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kKeys; ++i) {
    // Rowids start at 1, one above the insertion number used by the other two stores.
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_int(insert, 2, Keys()[size_t(i)]);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3* BuiltSQLite() {
  static sqlite3* db = [] {
    sqlite3* d = NewSQLite();
    FillSQLite(d);
    return d;
  }();
  return db;
}

void BM_Build_BTree(benchmark::State& state) {
  for (auto _ : state) {
    TTreeFixture tree;
    tree.Build();
  }
}
BENCHMARK(BM_Build_BTree)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Build_StdMap(benchmark::State& state) {
  for (auto _ : state) {
    std::multimap<int32_t, int32_t> m;
    for (int i = 0; i < kKeys; ++i) m.emplace(Keys()[size_t(i)], i);
    benchmark::DoNotOptimize(m.size());
  }
}
BENCHMARK(BM_Build_StdMap)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Build_SQLite(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = NewSQLite();
    FillSQLite(db);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_Build_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Lookup_BTree(benchmark::State& state) {
  TTreeFixture& t = BuiltTree();
  size_t i = 0;
  for (auto _ : state) {
    uint8_t key[5];
    TTreeFixture::Key(Keys()[i++ % kKeys], key);
    TVDBBTreeWalk walk(t.Manager);
    auto root = TVDBBTreePage::Fetch(t.Manager, t.KeyRef, 0, t.Root, walk);
    TVDBKeyPath path;
    benchmark::DoNotOptimize(root->FindKey(0, true, path, 1, key));
  }
}
BENCHMARK(BM_Lookup_BTree);

void BM_Lookup_StdMap(benchmark::State& state) {
  const auto& m = BuiltMap();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.find(Keys()[i++ % kKeys]));
}
BENCHMARK(BM_Lookup_StdMap);

void BM_Lookup_SQLite(benchmark::State& state) {
  sqlite3* db = BuiltSQLite();
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ?", -1, &q, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(q, 1, Keys()[i++ % kKeys]);
    benchmark::DoNotOptimize(sqlite3_step(q));
    benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
    // The statement must be reset before the next pass can bind a new key; only the first matching
    // row is read.
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
}
BENCHMARK(BM_Lookup_SQLite);

// FindKey leaves the position in path, and BTreeNext moves that path forward one entry at a time.
// The sum covers up to 100 entries, fewer when the end of the tree comes first and more turns
// false.
void BM_Scan100_BTree(benchmark::State& state) {
  TTreeFixture& t = BuiltTree();
  size_t i = 0;
  for (auto _ : state) {
    uint8_t key[5];
    TTreeFixture::Key(Keys()[i++ % kKeys], key);
    TVDBBTreeWalk walk(t.Manager);
    TVDBKeyPath path;
    bool more;
    {
      auto root = TVDBBTreePage::Fetch(t.Manager, t.KeyRef, 0, t.Root, walk);
      more = root->FindKey(0, true, path, 5, key);
    }
    int64_t sum = 0;
    for (int n = 0; more && n < 100; ++n) {
      // The last level in use is the leaf. It is looked up again on each pass because BTreeNext
      // works on the same path.
      const TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
      {
        auto page = TVDBBTreePage::Fetch(t.Manager, t.KeyRef, 0, leaf.PageNo, walk, path.Count - 1);
        sum += GetRecordRef(page->EntryRef(leaf.EntryNo)).PageNo;
      }
      more = BTreeNext(t.Manager, t.KeyRef, 0, path, walk, 20069, 20070);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Scan100_BTree);

void BM_Scan100_StdMap(benchmark::State& state) {
  const auto& m = BuiltMap();
  size_t i = 0;
  for (auto _ : state) {
    // The key is present, so this lands on the first of its equal entries.
    auto it = m.lower_bound(Keys()[i++ % kKeys]);
    int64_t sum = 0;
    for (int n = 0; it != m.end() && n < 100; ++n, ++it) sum += it->second;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Scan100_StdMap);

void BM_Scan100_SQLite(benchmark::State& state) {
  sqlite3* db = BuiltSQLite();
  sqlite3_stmt* q = nullptr;
  // The index entries hold both k and the rowid, so SQLite can answer in key order without a sort
  // or a visit to the table.
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k >= ? ORDER BY k LIMIT 100", -1, &q, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(q, 1, Keys()[i++ % kKeys]);
    int64_t sum = 0;
    while (sqlite3_step(q) == SQLITE_ROW) sum += sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(q);
}
BENCHMARK(BM_Scan100_SQLite);

} // namespace
