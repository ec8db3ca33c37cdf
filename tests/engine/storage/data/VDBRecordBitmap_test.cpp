// The record bitmap against brute-force rank and select over std::vector<bool>.
#include "engine/storage/data/VDBRecordBitmap.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace qzr;
using namespace qzrtest;

namespace {

// Records {n, 0} have index number n (as in memory tables); key paths number as the index does.
class TBitmapTable : public TVDBRecordBitmapSource {
public:
  int32_t GetChangeCounter() const override { return Counter; }
  int64_t RecordIDToIndex(const TVDBRecordID& id) override { return Wide ? (int64_t(id.PageNo) << 16) | id.SlotNo : id.PageNo; }
  TVDBRecordID IndexToRecordID(int64_t n) override { return {int32_t(n), 0}; }
  int64_t KeyPathToPosition(int32_t, const TVDBKeyPath& path) override { return path.ToNumber(200); }
  void PositionToKeyPath(int32_t, TVDBKeyPath& path, int64_t position) override {
    path.FromNumber(int32_t(position), 200);
  }
  int32_t Counter = 0;
  bool Wide = false; // record index numbers beyond 32 bits
};

TEST(RecordBitmap, EdgeCases) {
  EXPECT_EQ(NativeCodeOf([] { TVDBRecordBitmap b(nullptr); }), 10425);
  TBitmapTable table;
  TVDBRecordBitmap b(&table);
  EXPECT_EQ(b.ChangeStamp, -1);
  EXPECT_TRUE(b.IsStale());
  b.SetRecord({0, 0});
  b.SetRecord({2, 0});
  EXPECT_EQ(b.Bits().BitCount(), 3);
  EXPECT_EQ(b.GetRecordCount(), 2);
  EXPECT_EQ(b.GetRecNo({2, 0}), 2);
  EXPECT_EQ(b.GetRecNo({1, 0}), 1);
  EXPECT_EQ(b.GetRecNo({5, 0}), -1);
  TVDBRecordID id;
  b.SetRecNo(id, 2);
  EXPECT_EQ(id.PageNo, 2);
  EXPECT_FALSE(b.FindNext(false, true, id, {2, 0}));
  ASSERT_TRUE(b.FindNext(false, false, id, {2, 0}));
  EXPECT_EQ(id.PageNo, 0);
  ASSERT_TRUE(b.FindNext(false, false, id, {9, 0})); // from beyond the bits, backwards
  EXPECT_EQ(id.PageNo, 2);
  EXPECT_EQ(NativeCodeOf([&] { b.SetRecNo(id, 3); }), 10428);

  // Index mode: a record ID gives no position, so the bitmap is dropped for a rebuild.
  b.IndexMode = true;
  b.InUse = true;
  b.SetRecord({1, 0});
  EXPECT_FALSE(b.InUse);
  EXPECT_EQ(b.Bits().BitCount(), 0);
  TVDBKeyPath p;
  p.Push(1, 0, 10);
  p.Push(2, 5, 20);
  b.SetAtKeyPath(1, p); // position 207
  EXPECT_TRUE(b.IsSetAtKeyPath(1, p));
  EXPECT_EQ(b.GetRecNoAtKeyPath(1, p), 1);
  TVDBKeyPath q;
  b.SetRecNoAtKeyPath(1, q, 1);
  EXPECT_EQ(q.ToNumber(200), 207);
  table.Counter = 5;
  b.ChangeStamp = 5;
  EXPECT_FALSE(b.IsStale());
}

TEST(RecordBitmap, NumbersBeyondThirtyTwoBitsAreRefused) {
  TBitmapTable table;
  table.Wide = true;
  TVDBRecordBitmap b(&table);
  b.SetRecord({0, 3});
  // {65536, 3} is 2^32 + 3: cut to 32 bits it would be record 3's bit.
  EXPECT_EQ(NativeCodeOf([&] { b.SetRecord({65536, 3}); }), 20042);
  EXPECT_EQ(NativeCodeOf([&] { b.ClearRecord({65536, 3}); }), 20042);
  EXPECT_EQ(b.GetRecordCount(), 1);
  EXPECT_EQ(b.GetRecNo({65536, 3}), -1);
  EXPECT_EQ(NativeCodeOf([&] { b.SetSize(int64_t(1) << 32); }), 20042);
}

TEST(RecordBitmap, RankSelectAndNavigationAgreeWithBruteForce) {
  std::mt19937 rng(7);
  TBitmapTable table;
  for (int round = 0; round < 40; ++round) {
    const int size = int(rng() % 3000);
    const unsigned density = rng() % 4; // empty, sparse, dense, full
    TVDBRecordBitmap b(&table);
    std::vector<bool> model(size_t(size), false);
    b.SetSize(size);
    for (int i = 0; i < size; ++i) {
      bool v = density == 3 || (density == 1 && rng() % 20 == 0) || (density == 2 && rng() % 3 != 0);
      model[size_t(i)] = v;
      if (v) b.SetRecord({i, 0});
    }
    int64_t count = 0;
    std::vector<int> setBits;
    for (int i = 0; i < size; ++i) {
      if (model[size_t(i)]) {
        ++count;
        setBits.push_back(i);
      }
      ASSERT_EQ(b.GetRecNo({i, 0}), count) << i;
    }
    ASSERT_EQ(b.GetRecordCount(), count);
    for (size_t r = 0; r < setBits.size(); ++r) {
      TVDBRecordID id;
      b.SetRecNo(id, int64_t(r) + 1);
      ASSERT_EQ(id.PageNo, setBits[r]);
    }
    for (int i = 0; i < size; i += 1 + int(rng() % 7)) {
      int next = -1, prior = -1;
      for (int j = i + 1; j < size && next < 0; ++j)
        if (model[size_t(j)]) next = j;
      for (int j = i - 1; j >= 0 && prior < 0; --j)
        if (model[size_t(j)]) prior = j;
      TVDBRecordID id;
      ASSERT_EQ(b.FindNext(false, true, id, {i, 0}), next >= 0);
      if (next >= 0) {
        ASSERT_EQ(id.PageNo, next);
      }
      ASSERT_EQ(b.FindNext(false, false, id, {i, 0}), prior >= 0);
      if (prior >= 0) {
        ASSERT_EQ(id.PageNo, prior);
      }
    }
    TVDBRecordID id;
    ASSERT_EQ(b.FindNext(true, true, id, {}), !setBits.empty());
    if (!setBits.empty()) {
        ASSERT_EQ(id.PageNo, setBits.front());
      }
    ASSERT_EQ(b.FindNext(true, false, id, {}), !setBits.empty());
    if (!setBits.empty()) {
        ASSERT_EQ(id.PageNo, setBits.back());
      }
  }
}

} // namespace

namespace {

// Record numbers that do not fall, from a random start below firstBelow, each step minStep plus a random part
// below stepBelow; the loop's bound is drawn again at each step, so the lengths vary widely.
std::vector<TVDBRecordID> RisingIds(std::mt19937& rng, int firstBelow, int countBelow, int minStep, int stepBelow) {
  std::vector<TVDBRecordID> ids;
  int32_t n = int32_t(rng() % uint32_t(firstBelow));
  for (int i = 0; i < int(rng() % uint32_t(countBelow)); ++i)
    ids.push_back({n += minStep + int32_t(rng() % uint32_t(stepBelow)), 0});
  return ids;
}

// Many bits at once and bit by bit (each past the end, as a scan sets them) leave the same bitmap.
TEST(RecordBitmap, BitsSetTogetherEqualBitsSetOneByOne) {
  TBitmapTable table;
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    std::vector<TVDBRecordID> ids = RisingIds(rng, 50, 200, 0, 300);
    if (round % 2 == 1) std::shuffle(ids.begin(), ids.end(), rng);
    TVDBRecordBitmap together(&table), single(&table);
    together.SetRecord({3, 0});
    single.SetRecord({3, 0});
    together.SetRecords(ids);
    for (const auto& id : ids) single.SetRecord(id);
    ASSERT_EQ(together.Bits().BitCount(), single.Bits().BitCount());
    EXPECT_EQ(together.GetRecordCount(), single.GetRecordCount());
    for (int32_t i = 0; i < single.Bits().BitCount(); ++i) ASSERT_EQ(together.Bits().GetBit(i), single.Bits().GetBit(i));
  }
  // A number that does not fit changes nothing.
  table.Wide = true;
  TVDBRecordBitmap b(&table);
  EXPECT_EQ(NativeCodeOf([&] { b.SetRecords({{1, 0}, {int32_t(1) << 20, 0}}); }), 20042);
  EXPECT_EQ(b.Bits().BitCount(), 0);
  // In index mode record IDs give no positions: the bitmap is dropped for a rebuild.
  b.IndexMode = true;
  b.InUse = true;
  b.SetRecords({{1, 0}});
  EXPECT_FALSE(b.InUse);
}

// A range's records set on a reset bitmap are only listed: counts, record numbers and steps answer as the
// bits would, the list walks them in physical order, and a later change goes to the bits.
TEST(RecordBitmap, RecordsSetAfterAResetAreListedInPhysicalOrder) {
  TBitmapTable table;
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    std::vector<TVDBRecordID> ids = RisingIds(rng, 40, 150, 1, 500);
    std::vector<int32_t> expected;
    for (const auto& id : ids) expected.push_back(id.PageNo);
    std::shuffle(ids.begin(), ids.end(), rng);
    TVDBRecordBitmap listed(&table), single(&table);
    listed.Reset();
    listed.SetRecords(ids);
    for (const auto& id : ids) single.SetRecord(id);
    EXPECT_EQ(listed.GetRecordCount(), single.GetRecordCount());
    listed.EndRecordOrder(TVDBRecordBitmap::kPhysicalOrder);
    ASSERT_TRUE(listed.HasRecordOrder()) << round;
    std::vector<int32_t> walked;
    TVDBRecordID id, previous;
    bool found = false;
    for (bool edge = true;
         listed.StepInRecordOrder(edge, true, TVDBRecordBitmap::kPhysicalOrder, previous, id, found) && found;
         edge = false) {
      walked.push_back(id.PageNo);
      previous = id;
    }
    EXPECT_EQ(walked, expected);
    // The order serves physical order only.
    EXPECT_FALSE(listed.StepInRecordOrder(true, true, 3, previous, id, found));
    for (const auto& r : ids) ASSERT_EQ(listed.GetRecNo(r), single.GetRecNo(r));
    ASSERT_EQ(listed.Bits().BitCount(), single.Bits().BitCount());
    for (int32_t i = 0; i < single.Bits().BitCount(); ++i) ASSERT_EQ(listed.Bits().GetBit(i), single.Bits().GetBit(i));
    if (ids.empty()) continue;
    listed.ClearRecord(ids[0]);
    EXPECT_EQ(listed.GetRecordCount(), int64_t(ids.size()) - 1);
    EXPECT_FALSE(listed.HasRecordOrder());
  }
  // In index mode record IDs give no positions: the bitmap is dropped for a rebuild.
  TVDBRecordBitmap b(&table);
  b.Reset();
  b.IndexMode = true;
  b.InUse = true;
  b.SetRecords({{1, 0}});
  EXPECT_FALSE(b.InUse);
  EXPECT_FALSE(b.HasRecordOrder());
}

TEST(RecordBitmap, KeyPathNumbersAreExactAndRoundTrip) {
  // Digits in base m + 1, each entry number plus one, the root's first; big numbers stay exact.
  struct TCase {
    std::vector<int32_t> Entries;
    int32_t M;
    int64_t Number;
  } cases[] = {{{0}, 200, 1},
               {{0, 5}, 200, 207},
               {{3, 0, 7}, 9, 4 * 100 + 1 * 10 + 8},
               {{1, 2, 3, 4, 5}, 1000, 2'011'025'030'020}, // 2*1001^4 + 3*1001^3 + 4*1001^2 + 5*1001 + 6
               {{0, 0, 0, 0, 0, 0, 0}, 300, 746'181'048'156'307}}; // 301^0 + ... + 301^6
  for (const TCase& c : cases) {
    TVDBKeyPath p;
    for (size_t i = 0; i < c.Entries.size(); ++i) p.Push(int32_t(i + 1), c.Entries[i], 0);
    EXPECT_EQ(p.ToNumber(c.M), c.Number) << c.Entries.size() << " levels";
    if (c.Number <= INT32_MAX) {
      TVDBKeyPath q;
      q.FromNumber(int32_t(c.Number), c.M);
      EXPECT_EQ(q.ToNumber(c.M), c.Number);
    }
  }
  TVDBKeyPath deep;
  for (int32_t i = 0; i < 8; ++i) deep.Push(i + 1, 0, 0);
  // 1001^7 passes the largest power a number may hold.
  EXPECT_THROW(deep.ToNumber(1000), EIntOverflow);
}

} // namespace

namespace {

TVDBKeyPath PathAt(int32_t position) {
  TVDBKeyPath p;
  p.FromNumber(position, 200);
  return p;
}

// Records {1000 + position, 1} at the given positions, set as a scan from a reset bitmap names them.
void FillInOrder(TVDBRecordBitmap& b, const std::vector<int32_t>& positions) {
  b.Reset();
  b.IndexMode = true;
  for (int32_t n : positions) b.SetRecordAtKeyPath(3, PathAt(n), {1000 + n, 1});
  b.EndRecordOrder(3);
}

// Every record of the set, walked from one edge to the other through the record order.
std::vector<int32_t> Walk(TVDBRecordBitmap& b, bool forward) {
  std::vector<int32_t> seen;
  TVDBRecordID id;
  bool found = false;
  for (bool edge = true;; edge = false) {
    if (!b.StepInRecordOrder(edge, forward, 3, id, id, found)) {
      seen.push_back(-1); // the order could not answer
      break;
    }
    if (!found) break;
    seen.push_back(id.PageNo - 1000);
  }
  return seen;
}

} // namespace

TEST(RecordBitmap, AScanThatNamesItsRecordsLeavesThemInIndexOrder) {
  TBitmapTable table;
  TVDBRecordBitmap b(&table);
  FillInOrder(b, {40, 7, 300, 12, 7});
  ASSERT_TRUE(b.HasRecordOrder());
  EXPECT_EQ(b.GetRecordCount(), 4);
  EXPECT_EQ(Walk(b, true), (std::vector<int32_t>{7, 12, 40, 300}));
  EXPECT_EQ(Walk(b, false), (std::vector<int32_t>{300, 40, 12, 7}));
  // A step from a record the last step did not stop on finds it in the order.
  TVDBRecordID id;
  bool found = false;
  ASSERT_TRUE(b.StepInRecordOrder(false, true, 3, {1012, 1}, id, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(id.PageNo, 1040);
  ASSERT_TRUE(b.StepInRecordOrder(false, false, 3, {1007, 1}, id, found));
  EXPECT_FALSE(found);
  // A record outside the set, another index or another state of the table: the index answers.
  EXPECT_FALSE(b.StepInRecordOrder(false, true, 3, {1013, 1}, id, found));
  EXPECT_FALSE(b.StepInRecordOrder(true, true, 4, {}, id, found));
  table.Counter = 1;
  EXPECT_FALSE(b.StepInRecordOrder(true, true, 3, {}, id, found));
  table.Counter = 0;
  EXPECT_TRUE(b.StepInRecordOrder(true, true, 3, {}, id, found));

  // An empty scan leaves an empty order: there is no first record.
  FillInOrder(b, {});
  ASSERT_TRUE(b.HasRecordOrder());
  EXPECT_EQ(Walk(b, true), std::vector<int32_t>{});
}

TEST(RecordBitmap, APeekAnswersWhatTheNextStepWouldWithoutTakingIt) {
  TBitmapTable table;
  TVDBRecordBitmap b(&table);
  FillInOrder(b, {40, 7, 300, 12});
  // Walked both ways, a peek after each step names the record the following step then reaches, and the
  // last record's peek finds none.
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    std::vector<int32_t> walked, peeks;
    TVDBRecordID id;
    bool found = false;
    for (bool edge = true;; edge = false) {
      ASSERT_TRUE(b.StepInRecordOrder(edge, forward, 3, id, id, found));
      if (!found) break;
      walked.push_back(id.PageNo - 1000);
      TVDBRecordID next, again;
      const bool peek = b.PeekInRecordOrder(forward, 3, id, next);
      // A peek moves nothing: asked again, it answers the same.
      ASSERT_EQ(b.PeekInRecordOrder(forward, 3, id, again), peek);
      if (peek) {
        EXPECT_EQ(again, next);
      }
      peeks.push_back(peek ? next.PageNo - 1000 : -1);
    }
    std::vector<int32_t> expected(walked.begin() + 1, walked.end());
    expected.push_back(-1);
    EXPECT_EQ(walked, forward ? (std::vector<int32_t>{7, 12, 40, 300}) : (std::vector<int32_t>{300, 40, 12, 7}));
    EXPECT_EQ(peeks, expected);
  }
  // At the last record of the direction, from a record the last step did not stop on, for another index
  // or another state of the table, the peek cannot tell.
  TVDBRecordID id, peeked;
  bool found = false;
  ASSERT_TRUE(b.StepInRecordOrder(true, true, 3, {}, id, found));
  EXPECT_TRUE(b.PeekInRecordOrder(true, 3, {1007, 1}, peeked));
  EXPECT_EQ(peeked.PageNo, 1012);
  EXPECT_FALSE(b.PeekInRecordOrder(false, 3, {1007, 1}, peeked));
  EXPECT_FALSE(b.PeekInRecordOrder(true, 3, {1012, 1}, peeked));
  EXPECT_FALSE(b.PeekInRecordOrder(true, 4, {1007, 1}, peeked));
  table.Counter = 1;
  EXPECT_FALSE(b.PeekInRecordOrder(true, 3, {1007, 1}, peeked));
  table.Counter = 0;
  b.SetRecord({4, 0});
  EXPECT_FALSE(b.PeekInRecordOrder(true, 3, {1007, 1}, peeked));
}

TEST(RecordBitmap, AnyOtherChangeOfTheBitsDropsTheRecordOrder) {
  TBitmapTable table;
  const std::vector<int32_t> positions{5, 9, 2};
  struct TCase {
    const char* Name;
    std::function<void(TVDBRecordBitmap&)> Change;
  } cases[] = {
      {"SetAtKeyPath", [](TVDBRecordBitmap& b) { b.SetAtKeyPath(3, PathAt(20)); }},
      {"ClearAtKeyPath", [](TVDBRecordBitmap& b) { b.ClearAtKeyPath(3, PathAt(9)); }},
      {"SetRecord", [](TVDBRecordBitmap& b) { b.SetRecord({4, 0}); }},
      {"SetAll", [](TVDBRecordBitmap& b) { b.SetAll(); }},
      {"SetSize", [](TVDBRecordBitmap& b) { b.SetSize(6); }},
      {"Reset", [](TVDBRecordBitmap& b) { b.Reset(); }},
      {"SetRecordAtKeyPath after the end", [](TVDBRecordBitmap& b) { b.SetRecordAtKeyPath(3, PathAt(30), {1030, 1}); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVDBRecordBitmap b(&table);
    FillInOrder(b, positions);
    ASSERT_TRUE(b.HasRecordOrder());
    c.Change(b);
    EXPECT_FALSE(b.HasRecordOrder());
    TVDBRecordID id;
    bool found = false;
    EXPECT_FALSE(b.StepInRecordOrder(true, true, 3, {}, id, found));
  }
  // A scan mixed with a bit set without its record, or one that did not start from a reset, or over
  // another index, keeps no order.
  TVDBRecordBitmap b(&table);
  b.Reset();
  b.IndexMode = true;
  b.SetRecordAtKeyPath(3, PathAt(1), {1001, 1});
  b.SetAtKeyPath(3, PathAt(2));
  b.EndRecordOrder(3);
  EXPECT_FALSE(b.HasRecordOrder());
  TVDBRecordBitmap fresh(&table);
  fresh.IndexMode = true;
  fresh.SetRecordAtKeyPath(3, PathAt(1), {1001, 1});
  fresh.EndRecordOrder(3);
  EXPECT_FALSE(fresh.HasRecordOrder());
  b.Reset();
  b.SetRecordAtKeyPath(3, PathAt(1), {1001, 1});
  b.SetRecordAtKeyPath(4, PathAt(2), {1002, 1});
  b.EndRecordOrder(3);
  EXPECT_FALSE(b.HasRecordOrder());
}

namespace {

// A bitmap with the same bits set one at a time, as the model of what a listed scan stands for.
void FillBitByBit(TVDBRecordBitmap& b, const std::vector<int32_t>& positions) {
  b.Reset();
  b.IndexMode = true;
  for (int32_t n : positions) b.SetAtKeyPath(3, PathAt(n));
}

// A record or key path numbered at the bit count lies beyond the bits: no rank, not set, also when every
// bit is set and rank would otherwise be the identity.
TEST(RecordBitmap, APositionAtTheBitCountHasNoRank) {
  TBitmapTable table;
  TVDBRecordBitmap b(&table);
  b.SetRecord({0, 0});
  b.SetRecord({2, 0});
  ASSERT_EQ(b.Bits().BitCount(), 3);
  EXPECT_EQ(b.GetRecNo({2, 0}), 2);
  EXPECT_EQ(b.GetRecNo({3, 0}), -1);
  b.SetAll();
  EXPECT_EQ(b.GetRecNo({2, 0}), 3);
  EXPECT_EQ(b.GetRecNo({3, 0}), -1);
  TVDBKeyPath at;
  at.FromNumber(3, 200);
  b.IndexMode = true;
  EXPECT_EQ(b.GetRecNoAtKeyPath(1, at), -1);
  EXPECT_FALSE(b.IsSetAtKeyPath(1, at));
  TVDBKeyPath last;
  last.FromNumber(2, 200);
  EXPECT_EQ(b.GetRecNoAtKeyPath(1, last), 3);
}

} // namespace

// A scan that names its records only lists them; whatever reads the bits afterwards must find exactly the
// bits a scan setting them one by one leaves, before and after the order is finished, and after changes.
TEST(RecordBitmap, ListedBitsReadAsBitsSetOneByOne) {
  TBitmapTable table;
  std::mt19937 rng(5);
  struct TRead {
    const char* Name;
    std::function<void(TVDBRecordBitmap&)> Step; // what happens before the comparison
  } reads[] = {
      {"finished", [](TVDBRecordBitmap& b) { b.EndRecordOrder(3); }},
      {"unfinished", [](TVDBRecordBitmap&) {}},
      {"cleared one", [](TVDBRecordBitmap& b) {
         b.EndRecordOrder(3);
         b.ClearAtKeyPath(3, PathAt(7));
       }},
      {"set one more", [](TVDBRecordBitmap& b) { b.SetAtKeyPath(3, PathAt(4000)); }},
      {"resized", [](TVDBRecordBitmap& b) { b.SetSize(50); }},
      {"another index", [](TVDBRecordBitmap& b) { b.EndRecordOrder(4); }},
  };
  for (int round = 0; round < 12; ++round) {
    std::vector<int32_t> positions{7};
    const int count = round == 11 ? 4200 : int(rng() % 120); // the last one passes the longest order kept
    for (int i = 0; i < count; ++i) positions.push_back(int32_t(rng() % 30000));
    positions.push_back(positions[positions.size() / 2]); // a record met twice
    for (const TRead& r : reads) {
      SCOPED_TRACE(std::string(r.Name) + " round " + std::to_string(round));
      TVDBRecordBitmap listed(&table), model(&table);
      listed.Reset();
      listed.IndexMode = true;
      for (int32_t n : positions) listed.SetRecordAtKeyPath(3, PathAt(n), {1000 + n, 1});
      FillBitByBit(model, positions);
      r.Step(listed);
      r.Step(model);
      ASSERT_EQ(listed.GetRecordCount(), model.GetRecordCount());
      for (int32_t n : {0, 7, positions.back(), 29999, 40000})
        ASSERT_EQ(listed.IsSetAtKeyPath(3, PathAt(n)), model.IsSetAtKeyPath(3, PathAt(n))) << n;
      ASSERT_EQ(listed.GetRecNoAtKeyPath(3, PathAt(positions.back())),
                model.GetRecNoAtKeyPath(3, PathAt(positions.back())));
      if (model.GetRecordCount() > 0) {
        TVDBKeyPath a, m;
        listed.SetRecNoAtKeyPath(3, a, model.GetRecordCount());
        model.SetRecNoAtKeyPath(3, m, model.GetRecordCount());
        ASSERT_EQ(a.ToNumber(200), m.ToNumber(200));
        ASSERT_TRUE(listed.FindNextAtKeyPath(true, true, 3, a, PathAt(0)));
        ASSERT_TRUE(model.FindNextAtKeyPath(true, true, 3, m, PathAt(0)));
        ASSERT_EQ(a.ToNumber(200), m.ToNumber(200));
      }
      const TVDBBitsArray& bits = listed.Bits();
      const TVDBBitsArray& expected = model.Bits();
      ASSERT_EQ(bits.BitCount(), expected.BitCount());
      ASSERT_EQ(bits.SetBitCount(), expected.SetBitCount());
      for (int32_t i = 0; i < expected.BitCount(); ++i) ASSERT_EQ(bits.GetBit(i), expected.GetBit(i)) << i;
    }
  }
}

// A bitmap takes over the order room a finished one left behind: its order holds its own records only,
// whether the room held more records or another bitmap is still alive.
TEST(RecordBitmap, ReusedOrderRoomHoldsOnlyTheNewRecords) {
  TBitmapTable table;
  {
    TVDBRecordBitmap first(&table);
    std::vector<int32_t> many;
    for (int32_t n = 0; n < 150; ++n) many.push_back(n * 3);
    FillInOrder(first, many);
    ASSERT_EQ(first.GetRecordCount(), 150);
  }
  TVDBRecordBitmap second(&table);
  FillInOrder(second, {9, 4});
  EXPECT_EQ(second.GetRecordCount(), 2);
  EXPECT_EQ(Walk(second, true), (std::vector<int32_t>{4, 9}));
  TVDBRecordBitmap third(&table);
  FillInOrder(third, {5});
  EXPECT_EQ(Walk(third, true), std::vector<int32_t>{5});
  EXPECT_EQ(Walk(second, false), (std::vector<int32_t>{9, 4}));
  // Filled again, a bitmap forgets its own earlier records too.
  FillInOrder(second, {11});
  EXPECT_EQ(Walk(second, true), std::vector<int32_t>{11});
  EXPECT_EQ(second.Bits().SetBitCount(), 1);
}
