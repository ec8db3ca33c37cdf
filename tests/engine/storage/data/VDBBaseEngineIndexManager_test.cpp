// The index manager over a small in-memory table: indexes built over existing records stay in step with
// the records, failed builds leave no definition, and temporary indexes belong to their session.
#include "engine/storage/data/VDBBaseEngineIndexManager.h"
#include "tests/engine/storage/data/IndexTestSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace qzr;
using namespace qzrtest;

namespace {

// Runs the index manager against a table kept in memory and compares the order of its indexes with
// one sorted directly from the records. TTable supplies the manager with fields, records, object
// IDs and a change counter, largely by forwarding to the host H, whose page managers the manager
// also works on; the table is therefore declared before the manager. Changing a record does not
// touch the indexes: a test calls Put first and then hands the returned cursor to the manager.
class TTable : public TVDBIndexTable {
public:
  TTable() {
    H.Table.AddField(u"A", aftInteger);
    H.Table.AddField(u"B", aftInteger);
  }
  const TVDBFieldDefs* GetFieldDefs() const override { return H.GetFieldDefs(); }
  int32_t GetRecordBufferSize() const override { return H.GetRecordBufferSize(); }
  bool ReadRecord(int32_t s, const TVDBRecordID& id, uint8_t* b) override { return H.ReadRecord(s, id, b); }
  void GetRecord(int32_t s, TVDBNavigationInfo& n) override { H.GetRecord(s, n); }
  int32_t GetChangeCounter() const override { return Counter; }
  int32_t GetNextObjectID() override { return NextID++; }

  // Stores a record in the given slot of page 1 and returns a cursor with the new contents in
  // Buffer and the old ones in Prev. A slot used for the first time has no old contents, so there
  // Prev equals Buffer.
  TIndexTestCursor Put(uint16_t slot, int32_t a, int32_t b) {
    TIndexTestCursor c;
    c.Id = {1, slot};
    c.Buffer = H.Table.NewBuffer();
    H.Table.SetInt(c.Buffer, 0, a);
    H.Table.SetInt(c.Buffer, 1, b);
    // operator[] adds an empty entry for an unknown slot, which is how a new record is told apart.
    // Prev must be taken before the entry is overwritten.
    auto& rec = H.Table.Records[RecordKey(c.Id)];
    c.Prev = rec.empty() ? c.Buffer : rec;
    rec = c.Buffer;
    ++Counter;
    return c;
  }
  // Record IDs in the order of the index.
  std::vector<TVDBRecordID> Order(TVDBIndex& index) { return IndexOrder(index, H.Table); }
  // Works out the expected order without an index: by the column's value, then by record key among
  // equal values. The key has the slot in its low 16 bits and the page above them, so 65540 splits
  // into page 1, slot 4.
  std::vector<TVDBRecordID> Model(int32_t field) {
    std::vector<std::pair<int32_t, int64_t>> v;
    for (auto& [k, rec] : H.Table.Records) {
      int32_t x;
      std::memcpy(&x, &rec[size_t(H.Table.Fields.GetDef(field).BufferOffset)], 4);
      v.push_back({x, k});
    }
    std::sort(v.begin(), v.end());
    std::vector<TVDBRecordID> out;
    for (auto& [x, k] : v) out.push_back({int32_t(k >> 16), uint16_t(k & 0xFFFF)});
    return out;
  }

  TIndexTestHost H;
  // Moves with each Put. A temporary index is rebuilt at the first refresh after a change of this
  // number.
  int32_t Counter = 0;
  int32_t NextID = 100;
};

void Def(TVDBIndexDef& d, const char16_t* name, const char16_t* column) {
  d.SetName(name);
  d.SetColumnsFromLists({column}, {u"ASC"}, {u"CASE"});
  // The column exists only once the lists are set, so its size limit comes last.
  d.GetIndexColumn(0).MaxIndexedSize = 20;
}

TEST(IndexManager, IndexesStayInStepWithTheRecords) {
  TTable t;
  TVDBBaseIndexManager m(t, t.H.Pages, &t.H.TempPages);
  // A fixed seed repeats the same sequence of changes on each run.
  std::mt19937 rng(1);
  // 200 records share at most 50 values, so equal keys are certain and the order among them is
  // tested too.
  for (uint16_t s = 0; s < 200; ++s) t.Put(s, int32_t(rng() % 50), int32_t(rng() % 50));
  TIndexTestCursor none;
  TVDBIndexDef da, db;
  Def(da, u"IA", u"A");
  Def(db, u"IB", u"B");
  const int32_t ia = m.AddIndexDef(&none, da), ib = m.AddIndexDef(&none, db);
  EXPECT_EQ(t.Order(m.GetIndex(ia)), t.Model(0));
  for (int i = 0; i < 600; ++i) {
    // Slots 200 to 259 start out free, so the loop can meet inserts as well as updates and
    // deletes.
    const uint16_t slot = uint16_t(rng() % 260);
    // Asked before Put, which would create the record.
    const bool exists = t.H.Table.Records.count(RecordKey({1, slot})) != 0;
    if (exists && rng() % 3 == 0) {
      // The zeros are thrown away: Put serves here to get a cursor whose Prev is the record as
      // indexed. With Prev copied to Buffer, the manager deletes the keys that are really in the
      // trees.
      auto c = t.Put(slot, 0, 0);
      c.Buffer = c.Prev;
      m.DeleteIndexEntries(c);
      t.H.Table.Records.erase(RecordKey({1, slot}));
      continue;
    }
    auto c = t.Put(slot, int32_t(rng() % 50), int32_t(rng() % 50));
    if (exists) {
      // An update takes both calls, true before false, on one cursor that carries the old values
      // in Prev and the new ones in Buffer.
      m.UpdateIndexEntries(c, true);
      m.UpdateIndexEntries(c, false);
    } else {
      m.InsertIndexEntries(c);
    }
  }
  EXPECT_EQ(t.Order(m.GetIndex(ia)), t.Model(0));
  EXPECT_EQ(t.Order(m.GetIndex(ib)), t.Model(1));
  EXPECT_EQ(NativeCodeOf([&] { m.GetIndex(12345); }), 20018);
  m.DropIndex(0, ib);
  EXPECT_EQ(m.IndexDefs.GetCount(), 1);
  EXPECT_EQ(NativeCodeOf([&] { m.GetIndex(ib); }), 20018);
}

TEST(IndexManager, FailedBuildLeavesNoDefinition) {
  TTable t;
  TVDBBaseIndexManager m(t, t.H.Pages, &t.H.TempPages);
  t.Put(0, 1, 1);
  // With reads failing, the build over the one stored record raises code 1, and its definition
  // must be gone afterwards.
  t.H.FailReads = true;
  TIndexTestCursor c;
  TVDBIndexDef d, bad;
  Def(d, u"IA", u"A");
  Def(bad, u"IX", u"NOPE");
  EXPECT_EQ(NativeCodeOf([&] { m.AddIndexDef(&c, d); }), 1);
  EXPECT_EQ(m.IndexDefs.GetCount(), 0);
  t.H.FailReads = false;
  // Reads work again, so this failure comes from NOPE, a column the table does not have.
  EXPECT_NE(NativeCodeOf([&] { m.AddIndexDef(&c, bad); }), 0);
  EXPECT_EQ(m.IndexDefs.GetCount(), 0);
  // A temporary index whose build fails leaves neither a definition nor pages of the session.
  t.H.FailReads = true;
  c.Session = 3;
  EXPECT_EQ(NativeCodeOf([&] { m.CreateTemporaryIndex(c, {u"A"}, {u"CASE"}, {u"ASC"}); }), 1);
  EXPECT_EQ(m.IndexDefs.GetCount(), 0);
  const TVDBSessionPageInfo* info = t.H.TempPages.SessionInfo(3);
  EXPECT_TRUE(info == nullptr || info->AddedPages.empty());
}

TEST(IndexManager, TemporaryIndexesBelongToTheirSession) {
  TTable t;
  TVDBBaseIndexManager m(t, t.H.Pages, &t.H.TempPages);
  for (uint16_t s = 0; s < 20; ++s) t.Put(s, 20 - s, 0);
  TIndexTestCursor one, two;
  one.Session = 1;
  two.Session = 2;
  bool created = false;
  const int32_t first = m.FindOrCreateTemporaryIndex(one, {u"A"}, created, {u"CASE"}, {u"ASC"});
  EXPECT_TRUE(created);
  // The same session and columns give back the first index, and created is written on this call
  // too, going from true to false.
  EXPECT_EQ(m.FindOrCreateTemporaryIndex(one, {u"A"}, created, {u"CASE"}, {u"ASC"}), first);
  EXPECT_FALSE(created);
  EXPECT_NE(m.FindOrCreateTemporaryIndex(two, {u"A"}, created, {u"CASE"}, {u"ASC"}), first);
  EXPECT_TRUE(created);
  EXPECT_EQ(m.IndexDefs.GetIndexDef(0).GetName().rfind(u"TEMPORARY_INDEX_", 0), 0u);
  // A change to the table makes the next refresh rebuild; then nothing until the next change.
  t.H.Table.Records.erase(RecordKey({1, 0}));
  // The record was erased without Put, so the counter is moved by hand; the refresh goes by it.
  ++t.Counter;
  bool rebuilt = false;
  m.RefreshTemporaryIndexes(one, rebuilt);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(t.Order(m.GetIndex(first)), t.Model(0));
  m.RefreshTemporaryIndexes(one, rebuilt);
  EXPECT_FALSE(rebuilt);
}

TEST(IndexManager, DefinitionsStreamsAndRenames) {
  TTable t;
  TVDBBaseIndexManager m(t, t.H.Pages, &t.H.TempPages);
  // 7 and 30 share no factor, so A takes each value from 0 to 29 once; slot 5 gets 35 % 30 = 5. B
  // has five values with six records each.
  for (uint16_t s = 0; s < 30; ++s) t.Put(s, (s * 7) % 30, s % 5);
  TVDBIndexDefs defs;
  Def(defs.AddIndexDef(), u"IA", u"A");
  Def(defs.AddIndexDef(), u"IB", u"b");
  defs.GetIndexDef(0).ObjectID = 1;
  defs.GetIndexDef(1).ObjectID = 2;
  m.SetIndexDefs(defs);
  m.CreateAllIndexes(nullptr);
  EXPECT_NE(m.IndexDefs.GetIndexDef(0).RootPage, -1);
  EXPECT_TRUE(t.Order(m.GetIndex(1)).empty()); // built without a cursor: no entries
  m.DropIndex(0, 1);
  m.DropIndex(0, 2);
  // Both indexes were dropped, so the same definitions can be set again and built, this time with
  // a cursor to read the records.
  m.SetIndexDefs(defs);
  TIndexTestCursor c;
  m.CreateAllIndexes(&c);
  EXPECT_EQ(t.Order(m.GetIndex(1)), t.Model(0));
  // Saved and loaded, the indexes are the same trees.
  TMemoryStream stream;
  m.SaveToStream(stream);
  // Saving leaves the position at the end of the stream, and loading has to start at the
  // beginning.
  stream.SetPosition(0);
  // It gets the same page managers, so the loaded definitions lead to trees that already exist.
  TVDBBaseIndexManager loaded(t, t.H.Pages, &t.H.TempPages);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.IndexDefs.GetCount(), 2);
  EXPECT_EQ(t.Order(loaded.GetIndex(1)), t.Model(0));
  // A column is renamed whatever its letter case.
  m.RenameColumn(u"B", u"Beta");
  EXPECT_EQ(m.IndexDefs.GetIndexDef(1).GetIndexColumn(0).Name, u"Beta");
  EXPECT_EQ(m.IndexDefs.GetIndexDef(0).GetIndexColumn(0).Name, u"A");
  m.RenameColumn(u"beta", u"B");
  EXPECT_TRUE(m.HasIndexForColumns({u"b"}, {u"ASC"}, {u"CASE"}, *t.GetFieldDefs(), 0));
  EXPECT_EQ(m.FindIndexForColumns({u"A"}, {u"ASC"}, {u"CASE"}, *t.GetFieldDefs(), 0), 1);
  m.EmptyAllIndexes(0);
  // Emptying keeps the definitions, so GetIndex still finds both indexes.
  EXPECT_TRUE(t.Order(m.GetIndex(1)).empty());
  EXPECT_TRUE(t.Order(m.GetIndex(2)).empty());
}

TEST(IndexManager, NavigationStepsFromTheKeyOfAVanishedRecord) {
  TTable t;
  TVDBBaseIndexManager m(t, t.H.Pages, &t.H.TempPages);
  for (uint16_t s = 0; s < 10; ++s) t.Put(s, s * 10, 0);
  TIndexTestCursor c;
  TVDBIndexDef d;
  Def(d, u"IA", u"A");
  const int32_t id = m.AddIndexDef(&c, d);
  auto buf = t.H.Table.NewBuffer();
  // 40 is the key of record {1, 4}, so the step to the next entry lands on 50 in slot 5.
  t.H.Table.SetInt(buf, 0, 40);
  TVDBNavigationInfo n;
  n.GetRecordMode = grmNext;
  n.IndexID = id;
  n.RecordID = {1, 4};
  n.RecordBuffer = buf.data();
  m.NavigateIndex(0, n, 0, nullptr);
  ASSERT_EQ(n.Result, grOK);
  EXPECT_EQ(n.RecordID.SlotNo, 5);
  // Record 4 is gone, from the table and from the index: the step goes by the key it had.
  TIndexTestCursor gone;
  gone.Id = {1, 4};
  // Copied before the record is erased, because deleting its entry needs the old key.
  gone.Buffer = t.H.Table.Records[RecordKey({1, 4})];
  m.DeleteIndexEntries(gone);
  t.H.Table.Records.erase(RecordKey({1, 4}));
  // Buffer and record ID are set back to record 4, since the first step moved on to slot 5. The
  // entry before 40 is then 30, in slot 3.
  t.H.Table.SetInt(buf, 0, 40);
  n.RecordID = {1, 4};
  n.GetRecordMode = grmPrior;
  m.NavigateIndex(0, n, 0, nullptr);
  ASSERT_EQ(n.Result, grOK);
  EXPECT_EQ(n.RecordID.SlotNo, 3);
  // From the edge nothing is re-read.
  n.AtBeginning = true;
  n.GetRecordMode = grmNext;
  m.NavigateIndex(0, n, 0, nullptr);
  EXPECT_EQ(n.RecordID.SlotNo, 0);
}

} // namespace
