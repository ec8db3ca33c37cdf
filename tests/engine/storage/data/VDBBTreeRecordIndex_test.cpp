// The B-tree record index over a small in-memory table: building over existing records, staying in step
// with a model through inserts, updates and deletes, navigation, record numbers, range scans, DISTINCT,
// estimates, and the errors of damaged or missing trees.
#include "engine/storage/data/VDBBTreeRecordIndex.h"
#include "tests/engine/storage/data/IndexTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

using namespace qzr;
using namespace qzrtest;

namespace {

// A table (A INTEGER, B INTEGER) with an index on A.
struct TFixture {
  explicit TFixture(bool unique = false) {
    H.Table.AddField(u"A", aftInteger);
    H.Table.AddField(u"B", aftInteger);
    Def.SetName(u"IX");
    Def.ObjectID = 7;
    Def.Unique = unique ? 1 : 0;
    Def.SetColumnCount(1);
    Def.GetIndexColumn(0).Name = UnicodeString(1, u'A');
    Def.GetIndexColumn(0).MaxIndexedSize = 20;
  }
  std::vector<uint8_t> Buffer(int32_t a, int32_t b = 0, bool nullA = false) const {
    auto buf = H.Table.NewBuffer();
    H.Table.SetNull(buf, 0, nullA);
    H.Table.SetInt(buf, 0, a);
    H.Table.SetInt(buf, 1, b);
    return buf;
  }
  TVDBRecordID Add(int32_t a, int32_t b = 0) { // into the table only
    TVDBRecordID id{NextPage, NextSlot++};
    H.Table.Records[RecordKey(id)] = Buffer(a, b);
    return id;
  }
  TIndexTestCursor Cursor(const TVDBRecordID& id) {
    TIndexTestCursor c;
    c.Id = id;
    c.Buffer = H.Table.Records.at(RecordKey(id));
    c.Prev = c.Buffer;
    return c;
  }
  TVDBRecordID Insert(int32_t a, int32_t b = 0) { // table and index
    TVDBRecordID id = Add(a, b);
    auto c = Cursor(id);
    Index.InsertEntry(c);
    return id;
  }
  void Create(bool withCursor = true) {
    TIndexTestCursor c;
    Index.CreateIndex(withCursor ? &c : nullptr, Def);
  }
  // Record IDs in index order, by stepping with grmNext from the beginning.
  std::vector<TVDBRecordID> Walk(bool forward = true) { return IndexOrder(Index, H.Table, forward); }
  // The model order: A, then the record ID.
  std::vector<TVDBRecordID> Model(bool forward = true) {
    std::vector<std::pair<int32_t, int64_t>> v;
    for (auto& [k, rec] : H.Table.Records) {
      int32_t a;
      std::memcpy(&a, &rec[size_t(H.Table.Fields.GetDef(0).BufferOffset)], 4);
      v.push_back({a, k});
    }
    std::sort(v.begin(), v.end());
    if (!forward) std::reverse(v.begin(), v.end());
    std::vector<TVDBRecordID> out;
    for (auto& [a, k] : v) out.push_back({int32_t(k >> 16), uint16_t(k & 0xFFFF)});
    return out;
  }

  TIndexTestHost H;
  TVDBIndexDef Def;
  TVDBBTreeRecordIndex Index{H};
  int32_t NextPage = 1;
  uint16_t NextSlot = 0;
};

// Overwrites a buffer in place: navigation records point into it.
void Fill(std::vector<uint8_t>& buf, const std::vector<uint8_t>& values) { std::copy(values.begin(), values.end(), buf.begin()); }

TEST(BTreeRecordIndex, BuildsOverRecordsAndStaysInStepWithTheModel) {
  TFixture f;
  std::mt19937 rng(5);
  for (int i = 0; i < 1500; ++i) f.Add(int32_t(rng() % 300));
  f.Create();
  EXPECT_NE(f.Def.RootPage, -1);
  EXPECT_EQ(f.Index.GetDefinition()->RootPage, f.Def.RootPage);
  EXPECT_EQ(f.Walk(), f.Model());
  // Inserts, updates (remove old, then insert new, the way the table calls it) and deletes.
  for (int i = 0; i < 3000; ++i) {
    const int op = int(rng() % 3);
    auto& recs = f.H.Table.Records;
    if (op == 0 || recs.empty()) {
      f.Insert(int32_t(rng() % 300));
      continue;
    }
    auto it = recs.begin();
    std::advance(it, rng() % recs.size());
    TVDBRecordID id{int32_t(it->first >> 16), uint16_t(it->first & 0xFFFF)};
    auto c = f.Cursor(id);
    if (op == 1) {
      c.Buffer = f.Buffer(int32_t(rng() % 300));
      f.Index.UpdateEntry(c, true);
      f.Index.UpdateEntry(c, false);
      it->second = c.Buffer;
    } else {
      f.Index.DeleteEntry(c);
      recs.erase(it);
    }
  }
  EXPECT_EQ(f.Walk(), f.Model());
  EXPECT_EQ(f.Walk(false), f.Model(false));
}

// An index built over existing records sorts them in memory and lays them in at once: for ascending,
// descending and mixed columns, NULL values, texts cut at 20 indexed characters whose long common prefix
// only the records tell apart, and runs of equal keys, no, one and many records (several leaves) come out
// in the model's order (the values, then the record ID) and in the order of an index that took the same
// records one insert at a time; edits afterwards keep it so.
TEST(BTreeRecordIndex, ABuildOrdersItsRecordsAsInsertsOneByOneWould) {
  struct TColumn {
    const char16_t* Name;
    bool Descending;
  };
  struct TCase {
    const char* Name;
    std::vector<TColumn> Columns;
  };
  const std::vector<TCase> cases = {{"A", {{u"A", false}}},
                                    {"A desc", {{u"A", true}}},
                                    {"A, S desc", {{u"A", false}, {u"S", true}}},
                                    {"S, A desc", {{u"S", false}, {u"A", true}}}};
  for (const TCase& c : cases)
    for (int count : {0, 1, 700}) {
      SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(count));
      TIndexTestHost h;
      h.Table.AddField(u"A", aftInteger);
      h.Table.AddField(u"S", aftString, 100);
      TVDBIndexDef def;
      def.SetName(u"IX");
      def.ObjectID = 7;
      def.Temporary = 1;
      def.SetColumnCount(int32_t(c.Columns.size()));
      for (size_t i = 0; i < c.Columns.size(); ++i) {
        def.GetIndexColumn(int32_t(i)).Name = c.Columns[i].Name;
        def.GetIndexColumn(int32_t(i)).Descending = c.Columns[i].Descending;
        def.GetIndexColumn(int32_t(i)).MaxIndexedSize = 20;
      }
      struct TValue {
        bool NullA;
        int32_t A;
        std::string S;
      };
      std::map<int64_t, TValue> values;
      std::mt19937 rng(uint32_t(count) * 31 + uint32_t(c.Columns.size()));
      const std::string prefix = "sharedprefixsharedprefix"; // longer than the 20 indexed characters
      auto make = [&] {
        TValue v{rng() % 10 == 0, int32_t(rng() % 8) - 3, prefix + std::string(size_t(rng() % 3), char('a' + rng() % 3))};
        auto b = h.Table.NewBuffer();
        h.Table.SetNull(b, 0, v.NullA);
        if (!v.NullA) h.Table.SetInt(b, 0, v.A);
        h.Table.SetText(b, 1, v.S);
        return std::pair{v, b};
      };
      auto put = [&](const TVDBRecordID& id) {
        auto [v, b] = make();
        h.Table.Records[RecordKey(id)] = b;
        values[RecordKey(id)] = v;
      };
      for (int i = 0; i < count; ++i) put({1 + i / 7, uint16_t(i % 7)});
      auto model = [&] {
        std::vector<int64_t> keys;
        for (const auto& [k, v] : values) keys.push_back(k);
        std::stable_sort(keys.begin(), keys.end(), [&](int64_t x, int64_t y) { // ties stay in record ID order
          for (const TColumn& col : c.Columns) {
            const TValue &a = values.at(x), &b = values.at(y);
            int r = 0;
            if (std::u16string_view(col.Name) == u"A")
              r = a.NullA != b.NullA ? (a.NullA ? -1 : 1) : (a.NullA || a.A == b.A ? 0 : (a.A < b.A ? -1 : 1));
            else
              r = a.S.compare(b.S) < 0 ? -1 : (a.S == b.S ? 0 : 1);
            if (col.Descending) r = -r;
            if (r != 0) return r < 0;
          }
          return false;
        });
        std::vector<TVDBRecordID> out;
        for (int64_t k : keys) out.push_back({int32_t(k >> 16), uint16_t(k & 0xFFFF)});
        return out;
      };
      auto walk = [&](TVDBBTreeRecordIndex& index) { return IndexOrder(index, h.Table); };
      TVDBBTreeRecordIndex built(h), inserted(h);
      TIndexTestCursor none;
      built.CreateIndex(&none, def);
      TVDBIndexDef one;
      one.Assign(def);
      one.ObjectID = 8;
      inserted.CreateIndex(nullptr, one);
      auto cursorOf = [&](int64_t k) {
        TIndexTestCursor cur;
        cur.Id = {int32_t(k >> 16), uint16_t(k & 0xFFFF)};
        cur.Buffer = cur.Prev = h.Table.Records.at(k);
        return cur;
      };
      for (const auto& [k, v] : values) {
        auto cur = cursorOf(k);
        inserted.InsertEntry(cur);
      }
      EXPECT_EQ(walk(built), model());
      EXPECT_EQ(walk(inserted), model());
      // Edits through the built index: new records, deletions, and changed keys.
      for (int op = 0; op < 60; ++op) {
        const int kind = int(rng() % 3);
        if (kind == 0 || values.empty()) {
          const TVDBRecordID id{500 + op, 0};
          put(id);
          auto cur = cursorOf(RecordKey(id));
          built.InsertEntry(cur);
        } else {
          auto it = values.begin();
          std::advance(it, rng() % values.size());
          auto cur = cursorOf(it->first);
          if (kind == 1) {
            built.DeleteEntry(cur);
            h.Table.Records.erase(it->first);
            values.erase(it);
          } else {
            // New values under the same record ID: the old entry goes while the table still holds them.
            auto [v, b] = make();
            cur.Buffer = b;
            built.UpdateEntry(cur, true);
            h.Table.Records[it->first] = b;
            it->second = v;
            built.UpdateEntry(cur, false);
          }
        }
      }
      EXPECT_EQ(walk(built), model());
    }
}

// A temporary index asked for many record paths at one change counter remembers them all in one walk: every
// answer then equals a descent's, also for records whose buffer is not given; a record not in the index has
// none; another counter forgets them.
TEST(BTreeRecordIndex, RememberedPathsOfATemporaryIndexEqualTheDescents) {
  TFixture f;
  f.Def.Temporary = 1;
  std::mt19937 rng(11);
  std::vector<TVDBRecordID> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(f.Add(int32_t(rng() % 40))); // long runs of equal keys
  f.Create();
  const TVDBRecordID stranger = f.Add(5);
  std::vector<TVDBKeyPath> expected(ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    ASSERT_TRUE(f.Index.FindRecordPath(0, ids[i], expected[i], f.H.Table.Records.at(RecordKey(ids[i])).data()));
  for (int stamp : {1, 2}) {
    SCOPED_TRACE(stamp);
    for (int round = 0; round < 2; ++round) // the first round passes the point where the paths are taken
      for (size_t i = 0; i < ids.size(); ++i) {
        TVDBKeyPath path;
        const bool withBuffer = round == 0;
        ASSERT_TRUE(f.Index.FindRecordPathAt(0, stamp, ids[i], path,
                                             withBuffer ? f.H.Table.Records.at(RecordKey(ids[i])).data() : nullptr))
            << i;
        ASSERT_EQ(TVDBKeyPath::Compare(path, expected[i]), 0) << i;
        ASSERT_EQ(path.Count, expected[i].Count) << i;
      }
    TVDBKeyPath path;
    EXPECT_FALSE(f.Index.FindRecordPathAt(0, stamp, stranger, path, nullptr));
  }
  // A new counter with no buffer: nothing is remembered yet, so there is no answer.
  TVDBKeyPath path;
  EXPECT_FALSE(f.Index.FindRecordPathAt(0, 3, ids[0], path, nullptr));
}

// The remembered paths hold however the records lie: many full pages (the grid of pages and slots), pages
// far apart or a lone high slot (the hash); a record absent from the index answers none, whether its page
// and slot lie inside the remembered ones or beyond them.
TEST(BTreeRecordIndex, RememberedPathsHoldForEveryLayoutOfRecords) {
  struct TLayout {
    const char* Name;
    int32_t PageStep;   // pages between one record page and the next
    uint16_t PerPage;   // records on each page
    uint16_t FirstSlot; // slot of the first record on each page
  };
  for (const TLayout& layout : {TLayout{"full pages side by side", 1, 7, 0},
                                TLayout{"pages with gaps", 3, 9, 0}, TLayout{"pages far apart", 5000, 4, 0},
                                TLayout{"high slots", 1, 3, 60000}}) {
    SCOPED_TRACE(layout.Name);
    TFixture f;
    f.Def.Temporary = 1;
    std::mt19937 rng(17);
    std::vector<TVDBRecordID> ids;
    f.NextPage = 40;
    for (int i = 0; i < 2100; ++i) {
      if (i % layout.PerPage == 0 && i) f.NextPage += layout.PageStep;
      f.NextSlot = uint16_t(layout.FirstSlot + i % layout.PerPage);
      ids.push_back(f.Add(int32_t(rng() % 30)));
    }
    f.Create();
    // Records of the table that the index does not know: a slot left free on a known page, a page between
    // known ones, and places beyond the last page and slot.
    const int32_t last = f.NextPage;
    std::vector<TVDBRecordID> strangers = {{40, uint16_t(layout.FirstSlot + layout.PerPage)},
                                           {last + 1, layout.FirstSlot},
                                           {39, layout.FirstSlot},
                                           {last, uint16_t(layout.FirstSlot + layout.PerPage + 1)}};
    if (layout.PageStep > 1) strangers.push_back({41, layout.FirstSlot});
    if (layout.FirstSlot > 0) strangers.push_back({40, uint16_t(layout.FirstSlot - 1)});
    std::vector<TVDBKeyPath> expected(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
      ASSERT_TRUE(f.Index.FindRecordPath(0, ids[i], expected[i], f.H.Table.Records.at(RecordKey(ids[i])).data()));
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < ids.size(); ++i) {
        TVDBKeyPath path;
        ASSERT_TRUE(f.Index.FindRecordPathAt(0, 1, ids[i], path,
                                             round == 0 ? f.H.Table.Records.at(RecordKey(ids[i])).data() : nullptr))
            << i;
        ASSERT_EQ(TVDBKeyPath::Compare(path, expected[i]), 0) << i;
        ASSERT_EQ(path.Count, expected[i].Count) << i;
      }
    for (const TVDBRecordID& stranger : strangers) {
      TVDBKeyPath path;
      EXPECT_FALSE(f.Index.FindRecordPathAt(0, 1, stranger, path, nullptr))
          << stranger.PageNo << " " << stranger.SlotNo;
    }
  }
}

TEST(BTreeRecordIndex, NavigationEnds) {
  TFixture f;
  f.Create();
  auto buf = f.H.Table.NewBuffer();
  // An empty index answers grError from either end.
  for (bool atEnd : {false, true}) {
    TVDBNavigationInfo n;
    n.GetRecordMode = atEnd ? grmPrior : grmNext;
    n.RecordBuffer = buf.data();
    (atEnd ? n.AtEnd : n.AtBeginning) = true;
    f.Index.GetRecord(0, n, 0, nullptr);
    EXPECT_EQ(n.Result, grError);
  }
  const TVDBRecordID a = f.Insert(1), b = f.Insert(2);
  TVDBNavigationInfo n;
  n.GetRecordMode = grmNext;
  n.RecordBuffer = buf.data();
  n.RecordID = b;
  Fill(buf, f.Buffer(2));
  f.Index.GetRecord(0, n, 0, nullptr);
  EXPECT_EQ(n.Result, grEOF);
  EXPECT_TRUE(n.AtEnd);
  EXPECT_EQ(n.RecordID, b);
  n.GetRecordMode = grmPrior;
  n.AtEnd = false;
  n.RecordID = a;
  Fill(buf, f.Buffer(1));
  f.Index.GetRecord(0, n, 0, nullptr);
  EXPECT_EQ(n.Result, grBOF);
  EXPECT_TRUE(n.AtBeginning);
  n.GetRecordMode = grmCurrent;
  EXPECT_EQ(NativeCodeOf([&] { f.Index.GetRecord(0, n, 0, nullptr); }), 20053);
  // A record that is not in the index: grError.
  n.GetRecordMode = grmNext;
  n.AtBeginning = false;
  n.RecordID = {9, 9};
  f.Index.GetRecord(0, n, 0, nullptr);
  EXPECT_EQ(n.Result, grError);
}

TEST(BTreeRecordIndex, GetRecordByKeySkipsEqualKeys) {
  TFixture f;
  f.Create();
  f.Insert(1);
  const TVDBRecordID two = f.Insert(2);
  f.Insert(2);
  const TVDBRecordID three = f.Insert(3);
  auto buf = f.Buffer(2);
  TVDBNavigationInfo n;
  n.RecordBuffer = buf.data();
  n.GetRecordMode = grmNext;
  f.Index.GetRecordByKey(0, n, 0, nullptr);
  EXPECT_EQ(n.Result, grOK);
  EXPECT_EQ(n.RecordID, three);
  Fill(buf, f.Buffer(2));
  n.GetRecordMode = grmPrior;
  f.Index.GetRecordByKey(0, n, 0, nullptr);
  EXPECT_EQ(n.Result, grOK);
  EXPECT_NE(n.RecordID, two);
  Fill(buf, f.Buffer(3));
  n.GetRecordMode = grmNext;
  f.Index.GetRecordByKey(0, n, 0, nullptr);
  EXPECT_EQ(n.Result, grEOF);
}

// A cursor's place is the key it showed and its record ID, whether or not an entry still stands there: a step
// from it reaches the first entry after it (or the last before it), inside runs of equal keys that span
// several leaves too.
TEST(BTreeRecordIndex, StepsFromAPlaceFollowItsKeyAndRecordID) {
  TFixture f;
  f.Create();
  using TEntry = std::tuple<int32_t, int32_t, uint16_t>; // A, page, slot: the index's order
  std::vector<TEntry> model;
  // Records on even slots only, so that the odd slot beside each is a place without an entry.
  for (int32_t i = 0; i < 1500; ++i) {
    f.NextPage = 1 + i / 40;
    f.NextSlot = uint16_t(2 * (i % 40));
    const TVDBRecordID id = f.Insert(i % 3);
    model.emplace_back(i % 3, id.PageNo, id.SlotNo);
  }
  std::sort(model.begin(), model.end());
  ASSERT_EQ(f.Walk().size(), model.size());
  auto step = [&](int32_t a, TVDBRecordID at, bool forward) -> std::string {
    const auto place = f.Buffer(a);
    auto buf = f.H.Table.NewBuffer();
    TVDBNavigationInfo n;
    n.GetRecordMode = forward ? grmNext : grmPrior;
    n.RecordBuffer = buf.data();
    n.RecordID = at;
    f.Index.GetRecordFromPlace(0, n, place.data(), 0, nullptr);
    if (n.Result != grOK)
      return n.Result == grEOF && n.AtEnd ? "eof" : n.Result == grBOF && n.AtBeginning ? "bof" : "?";
    return std::to_string(n.RecordID.PageNo) + "." + std::to_string(n.RecordID.SlotNo);
  };
  auto text = [&](size_t k, bool forward) -> std::string {
    if (forward && k >= model.size()) return "eof";
    if (!forward && k == size_t(-1)) return "bof";
    return std::to_string(std::get<1>(model[k])) + "." + std::to_string(std::get<2>(model[k]));
  };
  for (size_t k = 0; k < model.size(); k += 7) {
    SCOPED_TRACE(k);
    const auto [a, page, slot] = model[k];
    // The place of an entry, and the place just after it where no entry stands.
    EXPECT_EQ(step(a, {page, slot}, true), text(k + 1, true));
    EXPECT_EQ(step(a, {page, slot}, false), text(k - 1, false));
    EXPECT_EQ(step(a, {page, uint16_t(slot + 1)}, true), text(k + 1, true));
    EXPECT_EQ(step(a, {page, uint16_t(slot + 1)}, false), text(k, false));
  }
  // Keys before and after every entry.
  EXPECT_EQ(step(-1, {1, 0}, false), "bof");
  EXPECT_EQ(step(-1, {1, 0}, true), text(0, true));
  EXPECT_EQ(step(5, {1, 0}, true), "eof");
  EXPECT_EQ(step(5, {1, 0}, false), text(model.size() - 1, false));
}

TEST(BTreeRecordIndex, MatchingPositionCacheSavesTheDescent) {
  TFixture f;
  f.Create();
  for (int i = 0; i < 5; ++i) f.Insert(i * 10);
  TVDBIndexPositionCache cache;
  auto buf = f.H.Table.NewBuffer();
  TVDBNavigationInfo n;
  n.GetRecordMode = grmNext;
  n.RecordBuffer = buf.data();
  n.AtBeginning = true;
  f.Index.GetRecord(0, n, 42, &cache);
  ASSERT_EQ(n.Result, grOK);
  EXPECT_EQ(cache.IndexID, 7);
  EXPECT_EQ(cache.RecordID, n.RecordID);
  // A buffer whose key finds nothing: only the cached path can find the place.
  Fill(buf, f.Buffer(12345));
  f.Index.GetRecord(0, n, 42, &cache);
  ASSERT_EQ(n.Result, grOK);
  EXPECT_EQ(n.RecordID, f.Model()[1]);
  // Another stamp: the cache is not used, and the search by key fails.
  Fill(buf, f.Buffer(12345));
  f.Index.GetRecord(0, n, 43, &cache);
  EXPECT_EQ(n.Result, grError);
}

// A tree made by hand: a root node over three leaves of the given counts, keys 0, 1, 2, ... in order.
std::vector<int32_t> BuildLeaves(TFixture& f, const std::vector<int32_t>& counts) {
  f.Create(false);
  TVDBBTreeWalk walk(f.H.Pages);
  auto& keys = f.Index.KeyRef();
  std::vector<int32_t> leafNos;
  std::vector<std::unique_ptr<TVDBBTreePage>> leaves;
  int32_t a = 0;
  for (int32_t count : counts) {
    auto leaf = TVDBBTreePage::Add(f.H.Pages, keys, 0, walk, 1);
    leaf->SetLeafFlag(true);
    leaf->SetKeySize(uint16_t(keys.KeySize));
    leaf->SetFormat(1);
    for (int32_t i = 0; i < count; ++i, ++a) {
      TVDBRecordID id = f.Add(a);
      std::vector<uint8_t> key(size_t(keys.KeySize));
      keys.BuildKey(f.H.Table.Records.at(RecordKey(id)).data(), key.data());
      uint8_t ref[6];
      PutRecordRef(ref, id);
      leaf->InsertAt(i, key.data(), ref, 6);
    }
    leafNos.push_back(leaf->GetPageNo());
    leaves.push_back(std::move(leaf));
  }
  for (size_t i = 0; i < leaves.size(); ++i) {
    leaves[i]->SetPrevPage(i == 0 ? -1 : leafNos[i - 1]);
    leaves[i]->SetNextPage(i + 1 == leaves.size() ? -1 : leafNos[i + 1]);
  }
  auto root = TVDBBTreePage::Fetch(f.H.Pages, keys, 0, f.Def.RootPage, walk, 0);
  root->SetLeafFlag(false);
  for (size_t i = 0; i < leaves.size(); ++i) {
    uint8_t child[4];
    std::memcpy(child, &leafNos[i], 4);
    root->InsertAt(int32_t(i), leaves[i]->EntryKey(0), child, 4);
  }
  leaves.clear();
  root.reset();
  f.H.Pages.ApplySessionPages(0);
  return leafNos;
}

TEST(BTreeRecordIndex, RecordNumbersAlongTheLeaves) {
  TFixture f;
  BuildLeaves(f, {40, 35, 10});
  const auto order = f.Model();
  ASSERT_EQ(order.size(), 85u);
  const TVDBRecordID third = order[75];
  EXPECT_EQ(f.Index.GetRecNo(0, third, f.H.Table.Records.at(RecordKey(third)).data()), 76);
  EXPECT_EQ(f.Index.GetRecNo(0, order[0], f.Buffer(0).data()), 1);
  EXPECT_EQ(f.Index.GetRecNo(0, {99, 1}, f.Buffer(0).data()), -1);
  TVDBRecordID id;
  for (int64_t recNo : {1, 40, 41, 76, 85}) {
    f.Index.SetRecNo(0, id, recNo);
    EXPECT_EQ(id, order[size_t(recNo - 1)]) << recNo;
  }
  // Below 1 is the first place, not entry -1.
  f.Index.SetRecNo(0, id, 0);
  EXPECT_EQ(id, order[0]);
  f.Index.SetRecNo(0, id, -5);
  EXPECT_EQ(id, order[0]);
  EXPECT_EQ(NativeCodeOf([&] { f.Index.SetRecNo(0, id, 86); }), 20075);
  EXPECT_EQ(f.Walk(), order);
}

TEST(BTreeRecordIndex, LeafCyclesEndInCorruption) {
  TFixture f;
  auto leaves = BuildLeaves(f, {3, 3, 3});
  {
    TVDBBTreeWalk walk(f.H.Pages);
    auto last = TVDBBTreePage::Fetch(f.H.Pages, f.Index.KeyRef(), 0, leaves[2], walk, 1);
    last->SetNextPage(leaves[0]);
    auto first = TVDBBTreePage::Fetch(f.H.Pages, f.Index.KeyRef(), 0, leaves[0], walk, 1);
    first->SetPrevPage(leaves[2]);
  }
  f.H.Pages.ApplySessionPages(0);
  const auto order = f.Model();
  TVDBRecordID id;
  EXPECT_EQ(NativeCodeOf([&] { f.Index.SetRecNo(0, id, 100); }), 20026);
  EXPECT_EQ(NativeCodeOf([&] { f.Index.GetRecNo(0, order[4], f.Buffer(4).data()); }), 20026);
  TVDBRecordBitmap bitmap(&f.H);
  f.H.BitmapIndex = &f.Index;
  bitmap.IndexMode = true;
  bitmap.SetSize(1 << 20);
  // The steps along the leaves follow the nodes above, so a cycle below them cannot hold them.
  f.Index.ScanLeafEntries(0, &bitmap, 1);
  EXPECT_EQ(f.Walk().size(), 9u);
}

TEST(BTreeRecordIndex, PathsFromNumbersAreCheckedAgainstThePages) {
  TFixture f;
  BuildLeaves(f, {4, 4});
  const int32_t m = f.Index.GetMaxNodeEntries();
  TVDBKeyPath path;
  TVDBRecordID id;
  path.Push(0, 1, 2);
  path.Push(0, 2, 4);
  f.Index.GetRecordIDAtPath(0, path, id);
  EXPECT_EQ(id, f.Model()[6]);
  path.Clear();
  path.Push(0, 1, 2);
  path.Push(0, 4, 4);
  EXPECT_EQ(NativeCodeOf([&] { f.Index.GetRecordIDAtPath(0, path, id); }), 20068);
  path.Clear();
  path.Push(0, 2, 2);
  path.Push(0, 0, 4);
  EXPECT_EQ(NativeCodeOf([&] { f.Index.GetRecordIDAtPath(0, path, id); }), 20068);
  path.Clear();
  EXPECT_EQ(NativeCodeOf([&] { f.Index.GetRecordIDAtPath(0, path, id); }), 20068);
  path.FromNumber(m + 3, m);
  path.Count = 2;
  f.Index.GetRecordIDAtPath(0, path, id);
}

TEST(BTreeRecordIndex, UniquenessReadsNoPageOfANonUniqueIndex) {
  TFixture plain;
  plain.Def.RootPage = -1;
  plain.Index.OpenIndex(plain.Def); // no tree at all: any page read would fail
  EXPECT_TRUE(plain.Index.IsKeyUnique(0, plain.Buffer(1).data()));

  TFixture unique(true);
  unique.Create();
  const TVDBRecordID one = unique.Insert(1);
  EXPECT_FALSE(unique.Index.IsKeyUnique(0, unique.Buffer(1).data()));
  EXPECT_TRUE(unique.Index.IsKeyUnique(0, unique.Buffer(2).data()));
  EXPECT_TRUE(unique.Index.CanUpdateKey(0, unique.Buffer(1).data(), unique.Buffer(1, 5).data()));
  EXPECT_TRUE(unique.Index.CanUpdateKey(0, unique.Buffer(1).data(), unique.Buffer(3).data()));
  unique.Insert(3);
  EXPECT_FALSE(unique.Index.CanUpdateKey(0, unique.Buffer(1).data(), unique.Buffer(3).data()));
  (void)one;
  TFixture missing(true);
  missing.Index.OpenIndex(missing.Def);
  EXPECT_EQ(NativeCodeOf([&] { missing.Index.IsKeyUnique(0, missing.Buffer(1).data()); }), 20126);
}

TEST(BTreeRecordIndex, UpdateAndDeleteOfMissingEntries) {
  TFixture f;
  f.Create();
  const TVDBRecordID id = f.Insert(5);
  auto c = f.Cursor(id);
  // Equal keys: nothing, even for an entry that is not there.
  c.Id = {50, 0};
  c.Buffer = f.Buffer(5, 9);
  f.Index.UpdateEntry(c, true);
  c.Buffer = f.Buffer(6);
  EXPECT_EQ(NativeCodeOf([&] { f.Index.UpdateEntry(c, true); }), 20250);
  c.Buffer = f.Buffer(5);
  EXPECT_EQ(NativeCodeOf([&] { f.Index.DeleteEntry(c); }), 20027);
  EXPECT_EQ(f.Walk(), std::vector<TVDBRecordID>{id});
}

// A range scan with the given conditions from a fresh position: the record IDs it delivers, step by step or,
// after the first step, in one FindRemainingKeys.
std::vector<TVDBRecordID> Scan(TFixture& f, const TVDBScanSearchCondition* start, const TVDBScanSearchCondition* end,
                               bool forward, bool rest = false) {
  std::vector<TVDBRecordID> out;
  auto position = f.Index.AllocPosition();
  TVDBRecordID id;
  for (bool first = true; f.Index.FindKey(0, first, position.get(), id, nullptr, end, start, forward); first = false) {
    out.push_back(id);
    if (rest) {
      f.Index.FindRemainingKeys(0, position.get(), end, start, forward, [&](const TVDBRecordID& next) {
        out.push_back(next);
        // The position names each entry as it is handed over.
        TVDBRecordID at;
        f.Index.GetRecordIDAtPath(0, *position->CurrentPath, at);
        EXPECT_EQ(at, next);
      });
      break;
    }
    if (out.size() > 10000) break;
  }
  return out;
}

TEST(BTreeRecordIndex, RangeScansStopWhereTheirKindsSay) {
  TFixture f;
  f.Create();
  std::mt19937 rng(3);
  for (int i = 0; i < 800; ++i) f.Insert(int32_t(rng() % 50));
  const auto order = f.Model();
  auto valueOf = [&](const TVDBRecordID& id) {
    int32_t a;
    std::memcpy(&a, &f.H.Table.Records.at(RecordKey(id))[size_t(f.H.Table.Fields.GetDef(0).BufferOffset)], 4);
    return a;
  };
  auto buf7 = f.Buffer(7), buf20 = f.Buffer(20);
  auto cond = [](uint8_t kind, std::vector<uint8_t>& b) {
    auto c = std::make_unique<TVDBScanSearchCondition>(true);
    c->ScanKind = kind;
    c->KeyBuffer = b.data();
    c->KeyFieldCount = 1;
    return c;
  };
  auto expect = [&](auto pred, bool forward) {
    std::vector<TVDBRecordID> want;
    for (auto& id : order)
      if (pred(valueOf(id))) want.push_back(id);
    if (!forward) std::reverse(want.begin(), want.end());
    return want;
  };
  auto eq7 = cond(skEqual, buf7), ge7 = cond(skAfterOrEqual, buf7), gt7 = cond(skAfter, buf7);
  auto le20 = cond(skBeforeOrEqual, buf20), lt20 = cond(skBefore, buf20);
  EXPECT_EQ(Scan(f, eq7.get(), nullptr, true), expect([](int a) { return a == 7; }, true));
  EXPECT_EQ(Scan(f, ge7.get(), nullptr, true), expect([](int a) { return a >= 7; }, true));
  EXPECT_EQ(Scan(f, gt7.get(), le20.get(), true), expect([](int a) { return a > 7 && a <= 20; }, true));
  EXPECT_EQ(Scan(f, ge7.get(), lt20.get(), true), expect([](int a) { return a >= 7 && a < 20; }, true));
  EXPECT_EQ(Scan(f, le20.get(), gt7.get(), false), expect([](int a) { return a > 7 && a <= 20; }, false));
  EXPECT_EQ(Scan(f, nullptr, nullptr, true), order);
  // The rest of a scan in one go gives the same entries.
  for (bool forward : {true, false}) {
    for (auto* start : {eq7.get(), ge7.get(), gt7.get(), le20.get(), lt20.get(), static_cast<TVDBScanSearchCondition*>(nullptr)}) {
      for (auto* end : {static_cast<TVDBScanSearchCondition*>(nullptr), le20.get(), gt7.get()}) {
        SCOPED_TRACE(testing::Message() << forward << " " << (start ? int(start->ScanKind) : -1) << " "
                                        << (end ? int(end->ScanKind) : -1));
        EXPECT_EQ(Scan(f, start, end, forward, true), Scan(f, start, end, forward));
      }
    }
  }
  // A range with nothing in it.
  auto buf100 = f.Buffer(100);
  auto eq100 = cond(skEqual, buf100);
  EXPECT_TRUE(Scan(f, eq100.get(), nullptr, true).empty());
  // Starting again on a started position, and without a position.
  auto position = f.Index.AllocPosition();
  TVDBRecordID id;
  ASSERT_TRUE(f.Index.FindKey(0, true, position.get(), id, nullptr, nullptr, eq7.get(), true));
  EXPECT_EQ(NativeCodeOf([&] { f.Index.FindKey(0, true, position.get(), id, nullptr, nullptr, eq7.get(), true); }),
            20078);
  EXPECT_EQ(NativeCodeOf([&] { f.Index.FindKey(0, true, nullptr, id, nullptr, nullptr, eq7.get(), true); }), 20077);
  // Continuing from a record before the range lands on the range's first entry.
  auto fresh = f.Index.AllocPosition();
  const TVDBRecordID before = order[0];
  id = before;
  auto bufBefore = f.H.Table.Records.at(RecordKey(before));
  ASSERT_TRUE(f.Index.FindKey(0, false, fresh.get(), id, bufBefore.data(), nullptr, ge7.get(), true));
  EXPECT_EQ(id, expect([](int a) { return a >= 7; }, true).front());
}

// Whether a key is there is one descent: the first entry of the key answers, without the last entry of its
// run (a second descent) or the record the entry names, and the answer is the one a scan of the key gives. Runs of one key span
// leaves; absent keys lie before, after and between the present ones.
TEST(BTreeRecordIndex, HasKeyDescendsOnceAndAnswersAsAScanDoes) {
  TFixture f;
  f.H.Pages.UsePageSize(512);
  f.Create();
  std::mt19937 rng(11);
  for (int i = 0; i < 6000; ++i) f.Insert(int32_t(rng() % 40) * 2);
  for (int32_t v : {-1, 0, 1, 39, 40, 41, 78, 79, 200}) {
    std::vector<uint8_t> buf = f.Buffer(v);
    TVDBScanSearchCondition eq(true);
    eq.ScanKind = skEqual;
    eq.KeyBuffer = buf.data();
    eq.KeyFieldCount = 1;
    const std::vector<TVDBRecordID> scanned = Scan(f, &eq, nullptr, true);
    int32_t levels = 0;
    if (!scanned.empty()) {
      auto position = f.Index.AllocPosition();
      TVDBRecordID id;
      ASSERT_TRUE(f.Index.FindKey(0, true, position.get(), id, nullptr, nullptr, &eq, true));
      levels = position->CurrentPath->Count;
      ASSERT_GE(levels, 3) << "the runs must lie under nodes of nodes";
    }
    f.H.Pages.Gets = 0;
    EXPECT_EQ(f.Index.HasKey(0, eq), !scanned.empty()) << v;
    // A run that starts a child is looked for in the child before it first, as a scan does: one page more.
    EXPECT_LE(f.H.Pages.Gets, std::max(levels, 3) + 1) << v;
  }
}

TEST(BTreeRecordIndex, EstimatesStayWithinTheTotal) {
  TFixture f;
  f.Create();
  for (int i = 0; i < 2000; ++i) f.Insert(i % 100);
  const int64_t total = 2000;
  std::vector<std::vector<uint8_t>> bufs;
  for (int v : {-5, 0, 10, 50, 99, 150}) bufs.push_back(f.Buffer(v));
  for (auto& lo : bufs)
    for (auto& hi : bufs)
      for (uint8_t lk : {skAfter, skAfterOrEqual})
        for (uint8_t hk : {skBefore, skBeforeOrEqual}) {
          TVDBScanSearchCondition l(true), u(true);
          l.ScanKind = lk;
          l.KeyBuffer = lo.data();
          l.KeyFieldCount = 1;
          u.ScanKind = hk;
          u.KeyBuffer = hi.data();
          u.KeyFieldCount = 1;
          const int64_t e = f.Index.EstimateRangeCount(0, u, l, total);
          EXPECT_GE(e, 0);
          EXPECT_LE(e, total);
        }
  TVDBScanSearchCondition l(true), u(true);
  l.ScanKind = skAfterOrEqual;
  l.KeyBuffer = bufs[1].data();
  l.KeyFieldCount = 1;
  u.ScanKind = skBeforeOrEqual;
  u.KeyBuffer = bufs[3].data();
  u.KeyFieldCount = 1;
  const int64_t half = f.Index.EstimateRangeCount(0, l, u, total);
  EXPECT_NEAR(double(half), 1000.0, 150.0);
}

TEST(BTreeRecordIndex, DistinctKeepsTheFirstOfEveryRun) {
  TFixture f;
  f.Create();
  const TVDBRecordID a = f.Insert(1), b = f.Insert(1), c = f.Insert(2);
  f.H.BitmapIndex = &f.Index;
  TVDBRecordBitmap bitmap(&f.H);
  bitmap.IndexMode = true;
  bitmap.SetSize(64);
  TVDBKeyPath path;
  for (auto id : {a, b, c}) {
    ASSERT_TRUE(f.Index.FindRecordPath(0, id, path, f.H.Table.Records.at(RecordKey(id)).data()));
    bitmap.SetAtKeyPath(7, path);
  }
  f.Index.ScanLeafEntries(0, &bitmap, 1);
  auto isSet = [&](const TVDBRecordID& id) {
    f.Index.FindRecordPath(0, id, path, f.H.Table.Records.at(RecordKey(id)).data());
    return bitmap.IsSetAtKeyPath(7, path);
  };
  EXPECT_TRUE(isSet(a));
  EXPECT_FALSE(isSet(b));
  EXPECT_TRUE(isSet(c));
  EXPECT_EQ(NativeCodeOf([&] { f.Index.ScanLeafEntries(0, nullptr, 1); }), 20076);
}

TEST(BTreeRecordIndex, DistinctOverManyLeavesKeepsTheFirstSetEntryOfEveryKey) {
  // Runs of equal keys cross leaf boundaries, and only some entries of a run are set: the first set one
  // stays, whichever leaf it is on.
  TFixture f;
  f.Create();
  for (int32_t i = 0; i < 3000; ++i) f.Insert((i * 37) % 211);
  f.H.BitmapIndex = &f.Index;
  TVDBRecordBitmap bitmap(&f.H);
  bitmap.IndexMode = true;
  const std::vector<TVDBRecordID> order = f.Model();
  TVDBKeyPath path;
  auto keyOf = [&](const TVDBRecordID& id) {
    int32_t a;
    std::memcpy(&a, &f.H.Table.Records.at(RecordKey(id))[size_t(f.H.Table.Fields.GetDef(0).BufferOffset)], 4);
    return a;
  };
  std::vector<bool> set(order.size()), kept(order.size());
  int32_t lastKept = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    set[i] = (i * 7919) % 5 == 0 || keyOf(order[i]) % 17 == 3;
    if (!set[i]) continue;
    ASSERT_TRUE(f.Index.FindRecordPath(0, order[i], path, f.H.Table.Records.at(RecordKey(order[i])).data()));
    ASSERT_GT(path.Count, 1) << "the entries must span several leaves";
    bitmap.SetAtKeyPath(7, path);
    kept[i] = keyOf(order[i]) != lastKept;
    lastKept = keyOf(order[i]);
  }
  f.Index.ScanLeafEntries(0, &bitmap, 1);
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(f.Index.FindRecordPath(0, order[i], path, f.H.Table.Records.at(RecordKey(order[i])).data()));
    EXPECT_EQ(bitmap.IsSetAtKeyPath(7, path), bool(kept[i])) << "entry " << i;
  }
}

TEST(BTreeRecordIndex, MissingTreeAndNilPaths) {
  TFixture f;
  f.Index.OpenIndex(f.Def);
  TIndexTestCursor c;
  c.Buffer = f.Buffer(1);
  auto buf = f.Buffer(1);
  TVDBNavigationInfo n;
  n.GetRecordMode = grmNext;
  n.RecordBuffer = buf.data();
  TVDBKeyPath path;
  TVDBScanSearchCondition cond(true);
  cond.KeyBuffer = buf.data();
  const struct {
    int32_t Code;
    std::function<void()> Call;
  } cases[] = {
      {20119, [&] { f.Index.DropIndex(0); }},
      {20120, [&] { f.Index.EmptyIndex(0); }},
      {20123, [&] { f.Index.GetRecord(0, n, 0, nullptr); }},
      {20124, [&] { f.Index.FindRecordPath(0, {1, 0}, path, buf.data()); }},
      {20125, [&] { f.Index.EstimateRangeCount(0, cond, cond, 10); }},
      {20127, [&] { f.Index.InsertEntry(c); }},
      {20293, [&] { f.Index.GetRecordByKey(0, n, 0, nullptr); }},
      {10384, [&] { f.Index.ComparePaths(nullptr, &path); }},
      {10385, [&] { f.Index.ComparePaths(&path, nullptr); }},
  };
  for (const auto& k : cases) EXPECT_EQ(NativeCodeOf(k.Call), k.Code);
  auto e = CaughtVDB([&] { f.Index.DropIndex(0); });
  EXPECT_NE(e.Message().find(u"Invalid page number"), UnicodeString::npos);
}

TEST(BTreeRecordIndex, EmptyDropAndRebuild) {
  TFixture f;
  for (int i = 0; i < 300; ++i) f.Add(i % 7);
  f.Create();
  f.Index.EmptyIndex(0);
  EXPECT_TRUE(f.Walk().empty());
  TIndexTestCursor c;
  f.Index.RebuildIndex(c);
  EXPECT_EQ(f.Walk(), f.Model());
  // A rebuild that fails after its drop names no freed pages; the next one does not drop again.
  f.H.FailReads = true;
  EXPECT_EQ(NativeCodeOf([&] { f.Index.RebuildIndex(c); }), 1);
  f.H.FailReads = false;
  const int32_t root = f.Index.GetDefinition()->RootPage;
  EXPECT_TRUE(root == -1 || f.H.Pages.IsAllocated(root));
  f.Index.RebuildIndex(c);
  EXPECT_EQ(f.Walk(), f.Model());
}

} // namespace
