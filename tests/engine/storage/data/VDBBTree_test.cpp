// B-tree search, insertion and deletion against a reference model, on the memory store and on database
// files of 512 and 4,096-byte pages, and the page arithmetic of the page format.
#include "engine/storage/data/VDBBTree.h"
#include "engine/storage/data/VDBBTreePageIndex.h"
#include "tests/engine/storage/data/BTreeTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

using namespace qzr;
using namespace qzrtest;

namespace {

// A table with an index on (A INTEGER, S STRING(100)); the reference order is that of the whole values,
// then the record IDs, as the tree keeps it.
struct TModelRecord {
  bool NullA = false;
  int32_t A = 0;
  std::string S;
  TVDBRecordID Id;
};

struct TSchema {
  bool Descending = false;
  bool WithText = false;   // second column S
  int32_t MaxIndexed = 20; // of S: cut when below 101
};

class TModelTable {
public:
  explicit TModelTable(const TSchema& schema) : Schema(schema) {
    Table.AddField(u"A", aftInteger);
    if (schema.WithText) Table.AddField(u"S", aftString, 100);
    TVDBIndexDef def;
    def.SetColumnCount(schema.WithText ? 2 : 1);
    def.GetIndexColumn(0).Name = u"A";
    def.GetIndexColumn(0).Descending = schema.Descending;
    def.GetIndexColumn(0).MaxIndexedSize = 20;
    if (schema.WithText) {
      def.GetIndexColumn(1).Name = u"S";
      def.GetIndexColumn(1).MaxIndexedSize = schema.MaxIndexed;
    }
    Keys.BuildFromIndexDef(def, &Table);
  }
  std::vector<uint8_t> Buffer(const TModelRecord& r) const {
    auto b = Table.NewBuffer();
    Table.SetNull(b, 0, r.NullA);
    if (!r.NullA) Table.SetInt(b, 0, r.A);
    if (Schema.WithText) Table.SetText(b, 1, r.S);
    return b;
  }
  // Order of the values alone (the order scans use).
  int CompareValues(const TModelRecord& x, const TModelRecord& y) const {
    int c = 0;
    if (x.NullA != y.NullA)
      c = x.NullA ? -1 : 1;
    else if (!x.NullA && x.A != y.A)
      c = x.A < y.A ? -1 : 1;
    if (Schema.Descending) c = -c;
    if (c != 0 || !Schema.WithText) return c;
    return x.S < y.S ? -1 : (x.S > y.S ? 1 : 0);
  }
  bool Less(const TModelRecord& x, const TModelRecord& y) const {
    int c = CompareValues(x, y);
    if (c != 0) return c < 0;
    if (x.Id.PageNo != y.Id.PageNo) return x.Id.PageNo < y.Id.PageNo;
    return x.Id.SlotNo < y.Id.SlotNo;
  }
  TSchema Schema;
  TTableDouble Table;
  TVDBRecordKeyRef Keys;
};

struct TRandomCase {
  TStoreKind Store;
  TSchema Schema;
  int Operations;
  int MinDepth; // the tree must reach it, so that splits and merges of nodes are exercised
  int AValues = 40; // how many values A takes: few make runs of keys alike in their cut text span children
};

class BTreeRandom : public ::testing::TestWithParam<TRandomCase> {};

std::string CaseName(const ::testing::TestParamInfo<TRandomCase>& info) {
  const TRandomCase& c = info.param;
  return std::string(StoreName(c.Store)) + (c.Schema.Descending ? "Desc" : "Asc") +
         (c.Schema.WithText ? "Text" + std::to_string(c.Schema.MaxIndexed) : "") +
         (c.AValues != 40 ? "A" + std::to_string(c.AValues) : "");
}

TEST_P(BTreeRandom, StaysEqualToTheModelAndAnswersEveryScanKind) {
  const TRandomCase& param = GetParam();
  TStore store(param.Store);
  TModelTable model(param.Schema);
  TTree tree(*store.Manager, model.Keys, store.Session);
  std::mt19937 rng(1234 + int(param.Store) * 7 + param.Schema.MaxIndexed);
  std::vector<TModelRecord> live; // kept sorted by the model's order
  std::set<int64_t> usedIds;
  auto less = [&](const TModelRecord& x, const TModelRecord& y) { return model.Less(x, y); };

  auto randomRecord = [&] {
    TModelRecord r;
    r.NullA = rng() % 13 == 0;
    r.A = int32_t(rng() % unsigned(param.AValues)) - param.AValues / 2; // long runs of equal keys, negative ones too
    if (param.Schema.WithText) {
      // Mostly a long common prefix, so that cut keys agree and the full values decide.
      r.S = std::string(rng() % 4 == 0 ? 2 : size_t(param.Schema.MaxIndexed) - 2, 'a');
      for (int n = int(rng() % 6); n > 0; --n) r.S += char('a' + rng() % 2);
    }
    do {
      r.Id = {int32_t(rng() % 200) - 5, uint16_t(rng() % 65536)};
    } while (!usedIds.insert(RecordKey(r.Id)).second);
    return r;
  };
  auto keyOf = [&](const TModelRecord& r, std::vector<uint8_t>& key, std::vector<uint8_t>& buffer) {
    buffer = model.Buffer(r);
    key.assign(size_t(model.Keys.KeySize), 0);
    model.Keys.BuildKey(buffer.data(), key.data());
  };
  int maxDepth = 0;
  auto check = [&] {
    int depth = 0;
    std::vector<TTree::TEntry> entries = tree.Walk(&depth);
    maxDepth = std::max(maxDepth, depth);
    ASSERT_EQ(entries.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
      uint8_t ref[6];
      PutRecordRef(ref, live[i].Id);
      ASSERT_EQ(std::memcmp(entries[i].Ref.data(), ref, 6), 0) << "entry " << i;
    }
    tree.CheckIntegrity();
  };

  // A record lookup finds every live entry at its own place, and an absent ref under a live key nowhere.
  std::mt19937 findRng(99); // apart from rng, so that the operations stay those of the seed
  auto checkFinds = [&](bool all) {
    if (live.empty()) return;
    const size_t count = all ? live.size() : 4;
    for (size_t n = 0; n < count; ++n) {
      const TModelRecord& r = live[all ? n : findRng() % live.size()];
      std::vector<uint8_t> key, buffer;
      keyOf(r, key, buffer);
      uint8_t ref[6];
      PutRecordRef(ref, r.Id);
      auto got = tree.Find(key.data(), ref);
      ASSERT_TRUE(got.has_value()) << "record " << r.Id.PageNo << "/" << r.Id.SlotNo;
      ASSERT_EQ(std::memcmp(got->data(), ref, 6), 0);
    }
    TModelRecord absent = live[findRng() % live.size()];
    absent.Id = {int32_t(findRng() % 2 == 0 ? -100 : 100000), uint16_t(findRng() % 3)};
    std::vector<uint8_t> key, buffer;
    keyOf(absent, key, buffer);
    model.Table.Records[RecordKey(absent.Id)] = buffer;
    uint8_t ref[6];
    PutRecordRef(ref, absent.Id);
    ASSERT_FALSE(tree.Find(key.data(), ref).has_value());
    model.Table.Records.erase(RecordKey(absent.Id));
  };

  // What a scan of each kind in each direction must find: the position in live, or -1.
  auto expected = [&](const TModelRecord& k, uint8_t kind, bool forward) -> int {
    const int n = int(live.size());
    if (n == 0) return -1;
    auto cmp = [&](int i) { return model.CompareValues(live[size_t(i)], k); };
    int firstGE = n, firstGT = n;
    for (int i = n - 1; i >= 0; --i) {
      if (cmp(i) >= 0) firstGE = i;
      if (cmp(i) > 0) firstGT = i;
    }
    switch (kind) {
    case 0: return forward ? 0 : n - 1;
    case 1: return firstGE < n && cmp(firstGE) == 0 ? (forward ? firstGE : firstGT - 1) : -1;
    case 2: return firstGE > 0 ? (forward ? 0 : firstGE - 1) : -1;
    case 3: return firstGT < n ? (forward ? firstGT : n - 1) : -1;
    case 4: return firstGT > 0 ? (forward ? 0 : firstGT - 1) : -1;
    case 5: return firstGE < n ? (forward ? firstGE : n - 1) : -1;
    }
    return -1;
  };
  auto checkScans = [&] {
    std::vector<TModelRecord> probes;
    for (int i = 0; i < 6; ++i) {
      TModelRecord p = randomRecord();
      probes.push_back(p);
    }
    if (!live.empty()) {
      probes.push_back(live.front());
      probes.push_back(live.back());
      probes.push_back(live[live.size() / 2]);
    }
    for (const TModelRecord& p : probes) {
      std::vector<uint8_t> key, buffer;
      keyOf(p, key, buffer);
      for (uint8_t kind = 0; kind <= 5; ++kind)
        for (bool forward : {true, false}) {
          TVDBKeyPath path;
          bool found = tree.WithRoot([&](TVDBBTreePage& r) {
            return r.FindKey(store.Session, forward, path, kind, key.data());
          });
          int want = expected(p, kind, forward);
          ASSERT_EQ(found, want >= 0) << "kind " << int(kind) << " forward " << forward;
          if (!found) continue;
          // The entry at the path is the expected one.
          TVDBBTreeWalk walk(*store.Manager);
          const TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
          auto page = TVDBBTreePage::Fetch(*store.Manager, model.Keys, store.Session, leaf.PageNo, walk);
          TVDBRecordID got = GetRecordRef(page->EntryRef(leaf.EntryNo));
          page.reset();
          store.Manager->ApplySessionPages(store.Session);
          ASSERT_EQ(RecordKey(got), RecordKey(live[size_t(want)].Id)) << "kind " << int(kind) << " fwd " << forward;
        }
    }
  };

  for (int op = 0; op < param.Operations; ++op) {
    const unsigned choice = rng() % 10;
    std::vector<uint8_t> key, buffer;
    uint8_t ref[6];
    if (choice < 6 || live.empty()) {
      TModelRecord r = randomRecord();
      keyOf(r, key, buffer);
      model.Table.Records[RecordKey(r.Id)] = buffer;
      PutRecordRef(ref, r.Id);
      tree.Insert(key.data(), ref);
      live.insert(std::upper_bound(live.begin(), live.end(), r, less), r);
    } else if (choice < 9) {
      size_t i = rng() % live.size();
      TModelRecord r = live[i];
      keyOf(r, key, buffer);
      PutRecordRef(ref, r.Id);
      ASSERT_TRUE(tree.Delete(key.data(), ref)) << "op " << op;
      live.erase(live.begin() + std::ptrdiff_t(i));
      model.Table.Records.erase(RecordKey(r.Id));
    } else {
      // An absent (key, ref): a known key under an unknown record ID.
      TModelRecord r = live[rng() % live.size()];
      r.Id = {100000, 1};
      keyOf(r, key, buffer);
      model.Table.Records[RecordKey(r.Id)] = buffer;
      PutRecordRef(ref, r.Id);
      ASSERT_FALSE(tree.Delete(key.data(), ref));
      model.Table.Records.erase(RecordKey(r.Id));
    }
    ASSERT_NO_FATAL_FAILURE(check()) << "after op " << op;
    const bool checkpoint = op % 250 == 0 || op == param.Operations - 1;
    ASSERT_NO_FATAL_FAILURE(checkFinds(checkpoint)) << "after op " << op;
    if (checkpoint) {
      ASSERT_NO_FATAL_FAILURE(checkScans()) << "op " << op;
    }
  }
  EXPECT_GE(maxDepth, param.MinDepth);
  // Down to nothing: the root is an empty leaf again, with its page number.
  while (!live.empty()) {
    std::vector<uint8_t> key, buffer;
    uint8_t ref[6];
    keyOf(live.back(), key, buffer);
    PutRecordRef(ref, live.back().Id);
    ASSERT_TRUE(tree.Delete(key.data(), ref));
    live.pop_back();
  }
  ASSERT_NO_FATAL_FAILURE(check());
  tree.WithRoot([&](TVDBBTreePage& r) {
    EXPECT_TRUE(r.IsLeaf());
    EXPECT_EQ(r.GetEntryCount(), 0);
    TVDBKeyPath path;
    EXPECT_FALSE(r.GoFirst(store.Session, path));
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Stores, BTreeRandom,
    ::testing::Values(TRandomCase{TStoreKind::Memory, {false, false, 20}, 3000, 1},
                      TRandomCase{TStoreKind::Memory, {true, true, 60}, 1500, 1},
                      TRandomCase{TStoreKind::File512, {false, false, 20}, 2000, 1},
                      TRandomCase{TStoreKind::File512, {true, true, 20}, 1200, 2},
                      TRandomCase{TStoreKind::File4096, {false, true, 60}, 1500, 1},
                      TRandomCase{TStoreKind::File4096, {true, false, 20}, 1500, 1},
                      TRandomCase{TStoreKind::File512, {false, true, 20}, 1500, 2, 2}),
    CaseName);

// One 32-bit integer column in a 4,096-byte file page: K = 5, leaf entries 11 bytes and node entries 9.
class BTreeFigures : public ::testing::Test {
protected:
  BTreeFigures() : Store(TStoreKind::File4096) {
    OneIntegerKey(Table, Keys);
    Tree = std::make_unique<TTree>(*Store.Manager, Keys);
  }
  void Key(int32_t v, uint8_t* key, uint8_t* ref) {
    key[0] = 0;
    std::memcpy(key + 1, &v, 4);
    PutRecordRef(ref, {v, 0});
  }
  void Insert(int32_t v) {
    uint8_t key[5], ref[6];
    Key(v, key, ref);
    Tree->Insert(key, ref);
  }
  bool Delete(int32_t v) {
    uint8_t key[5], ref[6];
    Key(v, key, ref);
    return Tree->Delete(key, ref);
  }
  TStore Store;
  TTableDouble Table;
  TVDBRecordKeyRef Keys;
  std::unique_ptr<TTree> Tree;
};

TEST_F(BTreeFigures, LeafOf367SplitsInHalvesAndTheRootKeepsItsNumber) {
  EXPECT_EQ(Keys.KeySize, 5);
  for (int32_t v = 0; v < 367; ++v) Insert(v);
  Tree->WithRoot([&](TVDBBTreePage& r) {
    EXPECT_TRUE(r.IsLeaf());
    EXPECT_EQ(r.GetEntryCount(), 367);
    EXPECT_EQ(r.EntrySize(), 11);
    // Entry 0 at data offset 18, page offset 58: null flag 0 and the value 0, then the ref {0, 0}.
    EXPECT_EQ(r.Page()->Buffer() + 58, r.EntryKey(0));
    EXPECT_EQ(r.Page()->Buffer()[58 + 11 + 1], 1); // entry 1's value
    return 0;
  });
  const int32_t root = Tree->RootNo;
  Insert(367);
  EXPECT_EQ(Tree->RootNo, root);
  std::vector<int32_t> children;
  Tree->WithRoot([&](TVDBBTreePage& r) {
    EXPECT_FALSE(r.IsLeaf());
    EXPECT_TRUE(r.GetRootFlag());
    EXPECT_EQ(r.GetPageNo(), root);
    EXPECT_EQ(r.GetEntryCount(), 2);
    EXPECT_EQ(r.EntrySize(), 9);
    const uint8_t zero[5] = {};
    EXPECT_EQ(std::memcmp(r.EntryKey(0), zero, 5), 0);
    for (int i = 0; i < 2; ++i) {
      auto c = r.FetchChild(0, i);
      EXPECT_EQ(c->GetEntryCount(), 184);
      EXPECT_FALSE(c->Underfull());
    }
    return 0;
  });
  Tree->CheckIntegrity();
  // 183 is underfull; 183 + 184 = 367 entries fit one page (4,055 < 4,056), so the leaves merge and the
  // root becomes a leaf again, under its own number.
  ASSERT_TRUE(Delete(0));
  Tree->WithRoot([&](TVDBBTreePage& r) {
    EXPECT_TRUE(r.IsLeaf());
    EXPECT_EQ(r.GetEntryCount(), 367);
    EXPECT_EQ(r.GetPageNo(), root);
    return 0;
  });
  Tree->CheckIntegrity();
}

TEST_F(BTreeFigures, NodeCapacityAndTheUnderfullBound) {
  TVDBBTreeWalk walk(*Store.Manager);
  auto p = TVDBBTreePage::Add(*Store.Manager, Keys, 0, walk, 0);
  p->SetKeySize(5);
  p->SetLeafFlag(false);
  p->SetEntryCount(448);
  EXPECT_FALSE(p->Overfull());
  p->SetEntryCount(449);
  EXPECT_TRUE(p->Overfull());
  p->SetLeafFlag(true);
  p->SetEntryCount(183);
  EXPECT_TRUE(p->Underfull());
  p->SetEntryCount(184);
  EXPECT_FALSE(p->Underfull());
  p.reset();
  Store.Manager->CancelSessionPages(0);
}

TEST_F(BTreeFigures, DeletingAnAbsentEntryChangesNoPageByte) {
  for (int32_t v = 0; v < 1000; ++v) Insert(v % 50);
  auto* disk = dynamic_cast<TVDBDiskPageManager*>(Store.Manager.get());
  ASSERT_NE(disk, nullptr);
  const std::string path = Store.Dir->File("t.vdb");
  std::vector<unsigned char> before = ReadAll(path);
  uint8_t key[5], ref[6];
  Key(7, key, ref);
  PutRecordRef(ref, {7, 1}); // key 7 exists, not with this ref
  EXPECT_FALSE(Tree->Delete(key, ref));
  Key(5000, key, ref);
  EXPECT_FALSE(Tree->Delete(key, ref));
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(BTreeFigures, ChildEntriesAskedOfALeafAreRefused) {
  TVDBKeyPath path;
  Tree->WithRoot([&](TVDBBTreePage& r) {
    EXPECT_EQ(NativeCodeOf([&] { r.InsertChildEntry(0, path, nullptr, 5); }), 20020);
    EXPECT_EQ(NativeCodeOf([&] { r.DeleteChildEntry(0, path, true, nullptr); }), 20024);
    EXPECT_EQ(NativeCodeOf([&] { r.RemoveAt(0); }), 20025);
    return 0;
  });
}

// Sorted entries laid into an empty tree in one pass, for every shape the count gives (no entry, one, a full
// root leaf, one entry more, enough for three levels) on the memory store and on 512-byte file pages: the
// leaves hold the entries in the order given, every level is linked and checked, no page but the root is
// less than half full, and inserts and deletes afterwards keep the tree equal to the model. A root that is
// not an empty leaf is refused.
TEST(BTreeBulkLoad, LaysSortedEntriesIntoEveryShapeOfTree) {
  for (TStoreKind kind : {TStoreKind::Memory, TStoreKind::File512}) {
    TStore store(kind);
    TTableDouble table;
    TVDBRecordKeyRef keys;
    OneIntegerKey(table, keys);
    int32_t room = 0;
    {
      TTree probe(*store.Manager, keys);
      probe.WithRoot([&](TVDBBTreePage& r) {
        room = r.DataSize() - r.FirstEntryOffset();
        return 0;
      });
    }
    const int32_t leafMost = room / 11, nodeMost = room / 9; // leaf entries of 11 bytes, node entries of 9
    ASSERT_GT(leafMost, 2);
    std::vector<int32_t> counts{0, 1, leafMost, leafMost + 1, 3 * leafMost + 2};
    if (kind == TStoreKind::File512) counts.push_back(leafMost * nodeMost + 5); // small pages: three levels
    for (int32_t count : counts) {
      SCOPED_TRACE(std::string(StoreName(kind)) + " " + std::to_string(count));
      TTree tree(*store.Manager, keys);
      // Runs of three equal values, each run in ref order: the tree order.
      auto entryOf = [](int32_t i, uint8_t* key, uint8_t* ref) {
        const int32_t v = i / 3;
        key[0] = 0;
        std::memcpy(key + 1, &v, 4);
        PutRecordRef(ref, {1000 + i % 3, uint16_t(i)});
      };
      std::vector<uint8_t> entries(size_t(count) * 11);
      std::vector<TTree::TEntry> model;
      for (int32_t i = 0; i < count; ++i) {
        uint8_t* e = entries.data() + size_t(i) * 11;
        entryOf(i, e, e + 5);
      }
      auto byTreeOrder = [](const TTree::TEntry& a, const TTree::TEntry& b) {
        int32_t x, y;
        std::memcpy(&x, a.Key.data() + 1, 4);
        std::memcpy(&y, b.Key.data() + 1, 4);
        if (x != y) return x < y;
        return CompareRefs(a.Ref.data(), b.Ref.data(), 6) < 0;
      };
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + size_t(i) * 11;
        model.push_back({std::vector<uint8_t>(e, e + 5), std::vector<uint8_t>(e + 5, e + 11)});
      }
      std::sort(model.begin(), model.end(), byTreeOrder);
      tree.WithRoot([&](TVDBBTreePage& r) {
        r.LoadSortedEntries(0, entries.data(), count);
        return 0;
      });
      int depth = 0;
      auto same = [&](const std::vector<TTree::TEntry>& a, const std::vector<TTree::TEntry>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
          if (a[i].Key != b[i].Key || a[i].Ref != b[i].Ref) return false;
        return true;
      };
      EXPECT_TRUE(same(tree.Walk(&depth), model));
      EXPECT_EQ(depth, count <= leafMost ? 0 : (count <= leafMost * nodeMost ? 1 : 2));
      tree.CheckIntegrity();
      // Every page below the root at least as full as a split leaves it.
      std::vector<int32_t> level{tree.RootNo};
      for (int d = 0; d <= depth; ++d) {
        std::vector<int32_t> next;
        TVDBBTreeWalk walk(*store.Manager);
        for (int32_t pageNo : level) {
          auto p = TVDBBTreePage::Fetch(*store.Manager, keys, 0, pageNo, walk, d);
          if (d > 0) {
            EXPECT_GE(p->GetEntryCount(), ((p->IsLeaf() ? leafMost : nodeMost) + 1) / 2) << pageNo;
          }
          if (!p->IsLeaf())
            for (int32_t e = 0; e < p->GetEntryCount(); ++e) next.push_back(p->ChildPageNo(e));
        }
        level = next;
      }
      store.Manager->ApplySessionPages(0);
      // Edits afterwards: new entries among the loaded ones and before and after them, and deletions.
      std::mt19937 random(uint32_t(count) + 1);
      for (int op = 0; op < 150; ++op) {
        if (!model.empty() && random() % 2 == 0) {
          const size_t at = random() % model.size();
          ASSERT_TRUE(tree.Delete(model[at].Key.data(), model[at].Ref.data()));
          model.erase(model.begin() + std::ptrdiff_t(at));
        } else {
          uint8_t key[5], ref[6];
          const int32_t v = int32_t(random() % uint32_t(count / 3 + 3)) - 1;
          key[0] = 0;
          std::memcpy(key + 1, &v, 4);
          PutRecordRef(ref, {2000 + op, 0});
          tree.Insert(key, ref);
          model.push_back({std::vector<uint8_t>(key, key + 5), std::vector<uint8_t>(ref, ref + 6)});
          std::sort(model.begin(), model.end(), byTreeOrder);
        }
      }
      EXPECT_TRUE(same(tree.Walk(), model));
      tree.CheckIntegrity();
    }
    TTree used(*store.Manager, keys);
    uint8_t entry[11] = {};
    used.Insert(entry, entry + 5);
    used.WithRoot([&](TVDBBTreePage& r) {
      EXPECT_EQ(NativeCodeOf([&] { r.LoadSortedEntries(0, entry, 1); }), 20020);
      return 0;
    });
  }
}

// Thousands of entries of one key in 512-byte file pages (about 40 per leaf): the run spans a hundred
// leaves and three levels. Entries keep ref order whatever the order of insertion, each is found where it
// lies by a lookup that reads a few pages per level rather than every leaf of the run, and deletion in
// random order keeps the rest in order.
TEST(BTreeEqualKeys, ARunOverManyLeavesKeepsRefOrderAndIsSearchedByBisection) {
  TStore store(TStoreKind::File512);
  TTableDouble table;
  TVDBRecordKeyRef keys;
  OneIntegerKey(table, keys);
  TTree tree(*store.Manager, keys, store.Session);
  std::mt19937 rng(4711);
  struct TItem {
    int32_t A;
    TVDBRecordID Id;
  };
  auto keyOf = [](int32_t a) {
    std::vector<uint8_t> key(5, 0);
    std::memcpy(key.data() + 1, &a, 4);
    return key;
  };
  auto refOf = [](const TVDBRecordID& id) {
    std::vector<uint8_t> ref(6);
    PutRecordRef(ref.data(), id);
    return ref;
  };
  std::vector<TItem> items;
  std::set<int64_t> used;
  for (int i = 0; i < 4000; ++i) {
    TItem it;
    const unsigned pick = rng() % 20;
    it.A = pick == 0 ? 6 : (pick == 1 ? 8 : 7); // nine in ten share key 7
    do {
      it.Id = {int32_t(rng() % 5000), uint16_t(rng() % 8)};
    } while (!used.insert(RecordKey(it.Id)).second);
    items.push_back(it);
    tree.Insert(keyOf(it.A).data(), refOf(it.Id).data());
  }
  auto less = [](const TItem& x, const TItem& y) {
    if (x.A != y.A) return x.A < y.A;
    return RecordKey(x.Id) < RecordKey(y.Id);
  };
  auto checkOrder = [&](std::vector<TItem> expect, int& depth) {
    std::sort(expect.begin(), expect.end(), less);
    const std::vector<TTree::TEntry> entries = tree.Walk(&depth);
    ASSERT_EQ(entries.size(), expect.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].Key, keyOf(expect[i].A)) << "entry " << i;
      ASSERT_EQ(entries[i].Ref, refOf(expect[i].Id)) << "entry " << i;
    }
    tree.CheckIntegrity();
  };
  int depth = 0;
  ASSERT_NO_FATAL_FAILURE(checkOrder(items, depth));
  ASSERT_GE(depth, 2) << "the run must span nodes of nodes";

  int64_t mostVisits = 0;
  for (const TItem& it : items) {
    int64_t visits = 0;
    auto got = tree.Find(keyOf(it.A).data(), refOf(it.Id).data(), &visits);
    ASSERT_TRUE(got.has_value()) << it.A << " " << it.Id.PageNo << "/" << it.Id.SlotNo;
    ASSERT_EQ(*got, refOf(it.Id));
    mostVisits = std::max(mostVisits, visits);
  }
  // Stepping through the children of the run would read dozens of leaves for the later entries.
  EXPECT_LE(mostVisits, 30);
  // Absent refs under the frequent key: before all, after all, and between two present ones.
  for (TVDBRecordID id : {TVDBRecordID{-1, 0}, TVDBRecordID{6000, 0}, TVDBRecordID{2500, 9}})
    EXPECT_FALSE(tree.Find(keyOf(7).data(), refOf(id).data()).has_value()) << id.PageNo;
  EXPECT_FALSE(tree.Find(keyOf(9).data(), refOf(items[0].Id).data()).has_value());

  std::shuffle(items.begin(), items.end(), rng);
  const size_t keep = items.size() / 3;
  for (size_t i = keep; i < items.size(); ++i)
    ASSERT_TRUE(tree.Delete(keyOf(items[i].A).data(), refOf(items[i].Id).data())) << i;
  items.resize(keep);
  ASSERT_NO_FATAL_FAILURE(checkOrder(items, depth));
  for (const TItem& it : items) ASSERT_EQ(tree.Find(keyOf(it.A).data(), refOf(it.Id).data()), refOf(it.Id));
}

// An older file may hold an empty leaf inside a run of one key; the leaves around it are still searched.
TEST(BTreeEqualKeys, AnEmptyLeafInsideTheRunHidesNothingBeforeIt) {
  TStore store(TStoreKind::File512);
  TTableDouble table;
  TVDBRecordKeyRef keys;
  OneIntegerKey(table, keys);
  TTree tree(*store.Manager, keys, store.Session);
  uint8_t key[5] = {0, 7, 0, 0, 0}, ref[6];
  for (int32_t i = 0; i < 600; ++i) {
    PutRecordRef(ref, {i, 0});
    tree.Insert(key, ref);
  }
  // The leaves under the root; the one after the middle leaf loses its entries as an older file left it.
  std::vector<uint8_t> lastOfMiddle, firstAfterEmpty;
  tree.WithRoot([&](TVDBBTreePage& r) {
    EXPECT_FALSE(r.IsLeaf());
    const int32_t n = r.GetEntryCount();
    EXPECT_GE(n, 6);
    auto middle = r.FetchChild(store.Session, n / 2);
    EXPECT_TRUE(middle->IsLeaf());
    lastOfMiddle.assign(middle->EntryRef(middle->GetEntryCount() - 1), middle->EntryRef(middle->GetEntryCount() - 1) + 6);
    auto after = r.FetchChild(store.Session, n / 2 + 2);
    firstAfterEmpty.assign(after->EntryRef(0), after->EntryRef(0) + 6);
    auto emptied = r.FetchChild(store.Session, n / 2 + 1);
    emptied->SetEntryCount(0);
    emptied->SetModified();
    return 0;
  });
  EXPECT_EQ(tree.Find(key, lastOfMiddle.data()), lastOfMiddle);
  EXPECT_EQ(tree.Find(key, firstAfterEmpty.data()), firstAfterEmpty);
}

} // namespace

namespace {

// Python reads the memory store's page image with struct and walks the tree by the page layout alone.
const char* const kDecodeTree = R"PY(
import os, struct, sys
data = open(os.environ["QZR_INPUT"], "rb").read()
cap, highest, grow, psize, hsize, count = struct.unpack_from("<iiiHHi", data, 0)
bits, setbits = struct.unpack_from("<ii", data, 20)
nbytes = (bits + 7) // 8
used = data[28:28 + nbytes]
pages = 28 + nbytes
assert psize == 4096 and hsize == 0 and len(data) == pages + cap * psize
assert sum(bin(b).count("1") for b in used) == setbits == count
root = ROOT
def page(n):
    assert used[n // 8] >> (n % 8) & 1, n
    return data[pages + n * psize: pages + (n + 1) * psize]
def header(p):
    return struct.unpack_from("<BBiiBBHHH", p, 0)
keys, level, depth = [], [root], 0
while True:
    nxt, leaf = [], None
    for i, n in enumerate(level):
        rootf, leaff, prev, next_, fmt, ext, ksize, cnt, extra = header(page(n))
        assert rootf == (1 if depth == 0 else 0) and fmt == 1 and ext == 0 and extra == 0 and ksize == 4
        assert prev == (level[i - 1] if i else -1) and next_ == (level[i + 1] if i + 1 < len(level) else -1)
        esize = 4 + (2 if leaff else 4)
        assert 18 + cnt * esize <= psize
        leaf = leaff
        for e in range(cnt):
            k, = struct.unpack_from("<i", page(n), 18 + e * esize)
            if leaff:
                r, = struct.unpack_from("<H", page(n), 22 + e * esize)
                keys.append((k, r))
            else:
                nxt.append(struct.unpack_from("<i", page(n), 22 + e * esize)[0])
    if leaf:
        break
    level, depth = nxt, depth + 1
assert keys == sorted(keys)
print(depth, len(keys), " ".join("%d:%d" % kr for kr in keys))
)PY";

TEST(BTreeImage, PythonReadsTheTreeFromTheMemoryStoreImage) {
  TVDBMemoryPageManager m;
  TVDBPageKeyRef keys;
  TTree tree(m, keys);
  std::mt19937 rng(99);
  std::multiset<std::pair<int32_t, uint16_t>> model;
  for (int i = 0; i < 3000; ++i) {
    int32_t k = int32_t(rng() % 4000) - 2000;
    uint16_t r = uint16_t(rng() % 3);
    uint8_t key[4], ref[2];
    std::memcpy(key, &k, 4);
    std::memcpy(ref, &r, 2);
    if (rng() % 4 == 0 && model.count({k, r})) {
      ASSERT_TRUE(tree.Delete(key, ref));
      model.erase(model.find({k, r}));
    } else {
      tree.Insert(key, ref);
      model.insert({k, r});
    }
  }
  TMemoryStream s;
  m.SaveToStream(s);
  std::string script = kDecodeTree;
  script.replace(script.find("ROOT"), 4, std::to_string(tree.RootNo));
  auto out = RunPython(script, s.ToBytes());
  if (!out) GTEST_SKIP() << "no Python";
  std::string want;
  for (auto& [k, r] : model) want += " " + std::to_string(k) + ":" + std::to_string(r);
  int depth = 0;
  size_t count = 0;
  ASSERT_EQ(std::sscanf(out->c_str(), "%d %zu", &depth, &count), 2) << *out;
  EXPECT_GE(depth, 1);
  EXPECT_EQ(count, model.size());
  EXPECT_NE(out->find(want.substr(1)), std::string::npos);
}

// A stored node page holds two entries beside its header or the tree cannot grow: 18 + 2 x (K + 4) <= D. A new
// tree is made only with room for four, 18 + 4 x (K + 4) <= D, so that no split leaves a node of one child.
TEST(BTreeGeometry, AKeyFitsWhenTwoNodeEntriesFitAPageAndANewTreeWhenFourDo) {
  struct TCase {
    int32_t DataSize, KeySize;
    bool FitsStored, FitsNew;
  };
  for (const TCase& c : {TCase{4056, 2015, true, false}, TCase{4056, 2016, false, false}, TCase{4096, 2035, true, false},
                         TCase{4096, 2036, false, false}, TCase{4056, 1005, true, true}, TCase{4056, 1006, true, false},
                         TCase{4096, 1015, true, true}, TCase{4096, 1016, true, false}, TCase{50, 4, true, true},
                         TCase{49, 4, true, false}, TCase{34, 4, true, false}, TCase{33, 4, false, false},
                         TCase{24, 4, false, false}}) {
    SCOPED_TRACE(std::to_string(c.DataSize) + " " + std::to_string(c.KeySize));
    EXPECT_EQ(BTreeKeyFits(c.DataSize, c.KeySize, VDB_BTREE_MIN_STORED_NODE_ENTRIES), c.FitsStored);
    EXPECT_EQ(BTreeKeyFits(c.DataSize, c.KeySize, VDB_BTREE_MIN_NEW_NODE_ENTRIES), c.FitsNew);
    EXPECT_EQ(NativeCodeOf([&] { CheckBTreeKeyFits(c.DataSize, c.KeySize); }), c.FitsNew ? 0 : 20174);
  }
}

// A tree whose pages say a key too large for them (as a file may) is damage on the first fetch, before an
// insertion could split its root without end.
TEST(BTreeGeometry, ATreeWithAKeyTooLargeForItsPagesIsDamage) {
  TVDBMemoryPageManager m;
  TVDBPageKeyRef keys;
  keys.KeySize = keys.FullKeySize = 2036;
  TTree tree(m, keys);
  const int32_t pages = m.GetPageCount();
  std::vector<uint8_t> key(2036, 0), ref(2, 0);
  for (int i = 0; i < 3; ++i) {
    key[0] = uint8_t(i);
    EXPECT_EQ(NativeCodeOf([&] { tree.Insert(key.data(), ref.data()); }), 20026);
  }
  EXPECT_EQ(m.GetPageCount(), pages);
}

// A page index cannot be made in pages too small for four of its node entries (40 header bytes, D = 50 at
// least); no page is taken.
TEST(BTreeGeometry, APageIndexRootIsRefusedInPagesTooSmall) {
  for (const auto& [pageSize, fits] : {std::pair{73, false}, std::pair{84, false}, std::pair{89, false}, std::pair{90, true}}) {
    SCOPED_TRACE(pageSize);
    TempDir dir;
    TVDBDiskPageManager disk;
    TVDBPassword pw;
    disk.CreateDatabaseFile(Utf8ToUtf16(dir.File("small.vdb")), pw, pageSize, 8);
    const int32_t pages = disk.GetPageCount();
    TVDBBTreeBlobPageIndex index(disk);
    EXPECT_EQ(NativeCodeOf([&] { index.CreateRoot(0); }), fits ? 0 : 20174);
    EXPECT_EQ(index.GetRootPage() != -1, fits);
    disk.ApplySessionPages(0);
    if (fits) {
      EXPECT_GT(disk.GetPageCount(), pages);
    }
    else
      EXPECT_EQ(disk.GetPageCount(), pages);
    disk.CloseDatabaseFile();
  }
}

// Two siblings that exactly fill a page stay apart (a merge needs less than the page); one entry fewer
// merges them. K = 667 in 4,096-byte file pages: leaf entries of 673 bytes, six of them fill D = 4,056.
TEST(BTreeMerge, SiblingsThatExactlyFillAPageDoNotMerge) {
  TStore store(TStoreKind::File4096);
  TTableDouble table;
  table.AddField(u"S", aftString, 665);
  TVDBIndexDef def;
  def.SetColumnCount(1);
  def.GetIndexColumn(0).Name = u"S";
  def.GetIndexColumn(0).MaxIndexedSize = 1000;
  TVDBRecordKeyRef keys;
  keys.BuildFromIndexDef(def, &table);
  ASSERT_EQ(keys.KeySize, 667);
  TTree tree(*store.Manager, keys);
  auto entry = [&](int32_t i, std::vector<uint8_t>& key, uint8_t* ref) {
    std::vector<uint8_t> b = table.NewBuffer();
    table.SetText(b, 0, "k" + std::to_string(i));
    key.assign(size_t(keys.KeySize), 0);
    keys.BuildKey(b.data(), key.data());
    PutRecordRef(ref, {i, 0});
  };
  std::vector<uint8_t> key;
  uint8_t ref[6];
  for (int32_t i = 0; i < 7; ++i) {
    entry(i, key, ref);
    tree.Insert(key.data(), ref);
  }
  auto children = [&] {
    return tree.WithRoot([](TVDBBTreePage& r) {
      std::vector<int32_t> counts;
      if (r.IsLeaf()) return std::vector<int32_t>{-1, r.GetEntryCount()};
      for (int32_t i = 0; i < r.GetEntryCount(); ++i) counts.push_back(r.FetchChild(0, i)->GetEntryCount());
      return counts;
    });
  };
  ASSERT_EQ(children(), (std::vector<int32_t>{3, 4}));
  entry(0, key, ref);
  ASSERT_TRUE(tree.Delete(key.data(), ref));
  EXPECT_EQ(children(), (std::vector<int32_t>{2, 4})); // 6 x 673 + 18 = 4,056: not below D
  entry(1, key, ref);
  ASSERT_TRUE(tree.Delete(key.data(), ref));
  EXPECT_EQ(children(), (std::vector<int32_t>{-1, 5}));
  tree.CheckIntegrity();
}

// Two stores of one file in multi-user mode, as two processes have it: each keeps the pages it read, and a page
// the other has rewritten since must be read again before a search or a change uses it. Otherwise a store
// misses the other's entries and, on its next change, writes its old copy of the page over them.
TEST(BTreeShared, StoresOfOneFileTakeTurnsAndKeepEachOthersEntries) {
  TempDir dir;
  const UnicodeString path = Utf8ToUtf16(dir.File("t.vdb"));
  const TVDBPassword pw;
  TTableDouble table;
  TVDBRecordKeyRef keys;
  OneIntegerKey(table, keys);
  int32_t root = -1;
  {
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(path, pw, 512, 8);
    root = TTree(m, keys).RootNo;
    m.CloseDatabaseFile();
  }
  auto open = [&] {
    auto m = std::make_unique<TVDBDiskPageManager>();
    bool multiUser = true, needsRepair = false, readOnly = false;
    m->OpenDatabaseFile(path, pw, multiUser, false, needsRepair, readOnly);
    EXPECT_TRUE(multiUser && !readOnly);
    return m;
  };
  auto a = open(), b = open();
  TTree trees[] = {TTree(*a, keys, 0, root), TTree(*b, keys, 0, root)};
  auto key = [&](int32_t v) {
    std::vector<uint8_t> record = table.NewBuffer(), k(size_t(keys.KeySize));
    table.SetInt(record, 0, v);
    keys.BuildKey(record.data(), k.data());
    return k;
  };
  std::set<int32_t> model;
  std::mt19937 random(140);
  uint8_t ref[6];
  // Pages of 512 bytes hold 41 entries a leaf: the tree grows a level, and leaves split and merge on both
  // sides. Each turn's changes are applied together, as one transaction of a store.
  for (int turn = 0; turn < 16; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    trees[turn % 2].WithRoot([&](TVDBBTreePage& root) {
      for (int i = 0; i < 60; ++i) {
        TVDBKeyPath path;
        if (random() % 3 != 0 || model.empty()) {
          const int32_t v = int32_t(random() % 100000);
          if (!model.insert(v).second) continue;
          PutRecordRef(ref, {v, 0});
          root.InsertEntry(0, key(v).data(), path, ref);
        } else {
          auto it = std::next(model.begin(), long(random() % model.size()));
          PutRecordRef(ref, {*it, 0});
          EXPECT_TRUE(root.DeleteEntry(0, key(*it).data(), path, ref)) << *it;
          model.erase(it);
        }
      }
      return 0;
    });
    for (TTree& each : trees) {
      std::vector<int32_t> found;
      for (const TTree::TEntry& e : each.Walk()) found.push_back(GetRecordRef(e.Ref.data()).PageNo);
      ASSERT_EQ(found, std::vector<int32_t>(model.begin(), model.end())) << (&each == &trees[0] ? "A" : "B");
    }
  }
  int depth = 0;
  trees[1].Walk(&depth);
  EXPECT_GE(depth, 1);
}

} // namespace
