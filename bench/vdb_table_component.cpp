// The table component next to the engine cursor it reads through: a scan of 50,000 rows of a MEMORY table
// in "ByParentID" order reading four fields, and 1,000 Locate calls by ID and by ParentID. The component's
// goal is at most 1.1 times the cursor's time.
// What the peer does differently: the cursor copies each field into the caller's block and makes no string
// of the name; the component reads integers and texts where they lie in its shown record (each field finds
// its place once per record layout), makes a string of each name (an allocation for names longer than seven
// characters), fetches into the spare of its two record buffers and swaps them, and checks at each step for
// scroll events and data links to tell (none are hooked here). Under a loaded machine compare the processor
// times, with --benchmark_enable_random_interleaving=true.
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "tests/engine/access/NodeTable.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace qzr;

namespace {

constexpr int kRows = 50000;

struct TFixture {
  TFixture() {
    VDBAccessInitialize();
    Engine.DatabaseName = u"MEMORY";
    Engine.SetConnected(true);
    qzrtest::MakeNodeTable(Engine, u"NODE", {u"Flags"});
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"NODE");
    t.Open();
    for (int id = 1; id <= kRows; ++id) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      t.FieldByName(u"ParentID").SetAsInteger(id / 7);
      t.FieldByName(u"Name").SetAsString(u"node " + IntToStr(id));
      t.FieldByName(u"Flags").SetAsInteger(id & 15);
      t.Post();
    }
  }
  TVDBLocalSession Engine;
};

TFixture& Fixture() {
  static TFixture* f = new TFixture; // lives for the run
  return *f;
}

std::unique_ptr<TVDBLocalCursor> OpenCursor(const UnicodeString& index) {
  auto c = std::make_unique<TVDBLocalCursor>();
  c->Session = &Fixture().Engine;
  c->TableName = u"NODE";
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  c->OpenTable(f, x, k);
  c->LoadFieldDefs();
  c->SetIndexName(index);
  return c;
}

void BM_CursorScanByParentID(benchmark::State& state) {
  auto c = OpenCursor(u"ByParentID");
  uint8_t* buffer = c->AllocRecordBuffer();
  c->RecordBuffer = buffer;
  for (auto _ : state) {
    int64_t sum = 0;
    char name[64];
    c->First();
    while (c->GetRecord(1) == 0) {
      int32_t v = 0;
      for (int32_t f : {0, 1, 3}) {
        c->GetFieldData(f, &v, buffer);
        sum += v;
      }
      c->GetFieldData(2, name, buffer);
      sum += name[5];
    }
    benchmark::DoNotOptimize(sum);
  }
  c->FreeRecordBuffer(buffer);
}
BENCHMARK(BM_CursorScanByParentID)->Unit(benchmark::kMillisecond);

void BM_TableScanByParentID(benchmark::State& state) {
  Fixture();
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"NODE");
  t.SetIndexName(u"ByParentID");
  t.Open();
  TField& id = t.FieldByName(u"ID");
  TField& parent = t.FieldByName(u"ParentID");
  TField& name = t.FieldByName(u"Name");
  TField& flags = t.FieldByName(u"Flags");
  for (auto _ : state) {
    int64_t sum = 0;
    for (t.First(); !t.Eof(); t.Next()) sum += id.AsInteger() + parent.AsInteger() + flags.AsInteger() + int64_t(name.AsString().size());
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_TableScanByParentID)->Unit(benchmark::kMillisecond);

void BM_CursorLocate1000(benchmark::State& state) {
  auto c = OpenCursor(u"ByID");
  uint8_t* buffer = c->AllocRecordBuffer();
  c->RecordBuffer = buffer;
  for (auto _ : state) {
    int found = 0;
    for (int i = 1; i <= 1000; ++i) {
      found += c->Locate(u"ID", TVariant::FromInteger(i * 37 % kRows + 1), false, false);
      found += c->Locate(u"ParentID", TVariant::FromInteger(i * 5), false, false);
    }
    benchmark::DoNotOptimize(found);
  }
  c->FreeRecordBuffer(buffer);
}
BENCHMARK(BM_CursorLocate1000)->Unit(benchmark::kMillisecond);

void BM_TableLocate1000(benchmark::State& state) {
  Fixture();
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"NODE");
  t.SetIndexName(u"ByID");
  t.Open();
  for (auto _ : state) {
    int found = 0;
    for (int i = 1; i <= 1000; ++i) {
      found += t.Locate(u"ID", TVariant::FromInteger(i * 37 % kRows + 1), 0);
      found += t.Locate(u"ParentID", TVariant::FromInteger(i * 5), 0);
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_TableLocate1000)->Unit(benchmark::kMillisecond);

} // namespace
