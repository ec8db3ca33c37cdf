// The MEMORY record store: slots, holes, record numbers over slots, record index numbers, navigation from
// any position, refusals that change nothing, and random operation sequences against a plain model.
#include "engine/storage/data/VDBMemEngineRecords.h"

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBTypes.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

// Exercises a store of fixed-size records kept in numbered slots, where a record ID carries the
// slot in PageNo and zero in SlotNo. An insert takes the slot after the highest live one, and a
// deletion inside the range leaves a hole that navigation and record numbers skip. The helpers
// build each record's bytes from a tag, so a record read back can be checked in full. Fixed cases
// cover the edges, refusals and memory use, and a random run compares the store with a map from
// slot to tag.
constexpr uint32_t RecSize = 12;
using Rec = std::vector<uint8_t>;

// The first four bytes hold the tag and the rest a pattern from it: tag 5 gives 39 to 46 in bytes
// 4 to 11. The tag is copied after the loop because the loop also fills those first bytes.
Rec Record(uint32_t tag) {
  Rec r(RecSize);
  for (uint32_t i = 0; i < RecSize; ++i) r[i] = uint8_t(tag * 7 + i);
  std::memcpy(r.data(), &tag, sizeof tag);
  return r;
}

// The ID starts with values an insert cannot give, so the results show that the store filled in
// both parts. Returns the slot taken.
int32_t Insert(TVDBMemoryRecordManager& m, uint32_t tag) {
  TVDBRecordID id{-7, 9};
  const Rec r = Record(tag);
  EXPECT_TRUE(m.InsertRecord(0, r.data(), id));
  EXPECT_EQ(id.SlotNo, 0);
  return id.PageNo;
}

bool Delete(TVDBMemoryRecordManager& m, int32_t slot) { return m.DeleteRecord(0, TVDBRecordID{slot, 0}); }

struct TStep {
  TVDBGetRecordResult Result;
  int32_t Slot; // the record reached (-1: the position is kept)
};

// Makes one navigation step and, if a record is reached, checks all its bytes. The 0xEE fill keeps
// an untouched buffer from passing as a record. With atBeginning or atEnd set, the edge counts as
// the position and from does not matter.
TStep Navigate(TVDBMemoryRecordManager& m, uint8_t mode, int32_t from, bool atBeginning = false, bool atEnd = false) {
  Rec buffer(RecSize, 0xEE);
  TVDBNavigationInfo info;
  info.GetRecordMode = mode;
  info.RecordID = TVDBRecordID{from, 0};
  info.RecordBuffer = buffer.data();
  info.AtBeginning = atBeginning;
  info.AtEnd = atEnd;
  m.GetRecord(0, info);
  if (info.Result != grOK) return {TVDBGetRecordResult(info.Result), -1};
  uint32_t tag;
  std::memcpy(&tag, buffer.data(), sizeof tag);
  EXPECT_EQ(buffer, Record(tag));
  return {grOK, info.RecordID.PageNo};
}

// Three records, the middle one deleted: slots 0, 2 and the next insert's 3.
TVDBMemoryRecordManager& ThreeWithAHole(TVDBMemoryRecordManager& m) {
  // Tags are given in slot order, so here a record's tag equals its slot.
  for (uint32_t t = 0; t < 3; ++t) Insert(m, t);
  EXPECT_TRUE(Delete(m, 1));
  EXPECT_EQ(Insert(m, 3), 3);
  return m;
}

TEST(MemoryRecords, TheSlotAfterTheHighestIsTakenAndHolesStay) {
  TVDBMemoryRecordManager m(RecSize, 1000);
  ThreeWithAHole(m);
  EXPECT_EQ(m.RecordCount, 3);
  EXPECT_EQ(m.LowestSlot(), 0);
  EXPECT_EQ(m.HighestSlot(), 3);
  EXPECT_FALSE(m.NoDeletions());
  struct {
    int32_t Slot;
    int64_t RecNo;
  } rows[] = {{0, 1}, {2, 2}, {3, 3}};
  for (auto r : rows) {
    // Record numbers count from one but RecNoToSlot counts from zero, hence the minus one. Slot 2
    // is record 2, because the hole at slot 1 is skipped.
    EXPECT_EQ(m.SlotToRecNo(r.Slot), r.RecNo) << r.Slot;
    EXPECT_EQ(m.RecNoToSlot(r.RecNo - 1), r.Slot) << r.RecNo;
  }
  // Positions 0 to 2 exist for three records, so 3 is just past the end.
  EXPECT_EQ(m.RecNoToSlot(3), -1);
  EXPECT_EQ(m.RecNoToSlot(-1), -1);
  EXPECT_EQ(m.SlotToRecNo(1), 1); // a hole counts the live slots before it
  EXPECT_EQ(m.SlotToRecNo(m.Capacity()), -1);
  EXPECT_EQ(m.SlotToRecNo(-1), -1);
}

TEST(MemoryRecords, WithoutDeletionsARecordNumberIsTheSlotPlusOne) {
  TVDBMemoryRecordManager m(RecSize, 1000);
  for (uint32_t t = 0; t < 5; ++t) Insert(m, t);
  EXPECT_TRUE(m.NoDeletions());
  for (int32_t s = 0; s < 5; ++s) {
    EXPECT_EQ(m.SlotToRecNo(s), s + 1);
    EXPECT_EQ(m.RecNoToSlot(s), s);
  }
}

TEST(MemoryRecords, DeletingTheHighestMovesItDownAndTheNextInsertFollowsIt) {
  TVDBMemoryRecordManager m(RecSize, 1000);
  for (uint32_t t = 0; t < 5; ++t) Insert(m, t);
  // Slot 3 goes first and becomes a hole. When slot 4 follows, the highest slot has to fall past
  // that hole to 2, and the next insert then takes 3.
  ASSERT_TRUE(Delete(m, 3));
  ASSERT_TRUE(Delete(m, 4));
  EXPECT_EQ(m.HighestSlot(), 2);
  EXPECT_EQ(Insert(m, 9), 3);
  ASSERT_TRUE(Delete(m, 0));
  EXPECT_EQ(m.LowestSlot(), 1);
}

TEST(MemoryRecords, DeletingTheOnlyRecordStartsAgainAtSlotZero) {
  TVDBMemoryRecordManager m(RecSize, 1000);
  Insert(m, 1);
  Insert(m, 2);
  ASSERT_TRUE(Delete(m, 0));
  EXPECT_EQ(m.LowestSlot(), 1);
  ASSERT_TRUE(Delete(m, 1));
  EXPECT_EQ(m.RecordCount, 0);
  // Both ends read 0 in an empty table, just as with a single record in slot 0; RecordCount tells
  // the two apart.
  EXPECT_EQ(m.LowestSlot(), 0);
  EXPECT_EQ(m.HighestSlot(), 0);
  EXPECT_EQ(m.GetRecordIndexLimit(), 0);
  EXPECT_EQ(Navigate(m, grmNext, 0, true).Result, grEOF);
  EXPECT_EQ(Insert(m, 3), 0);
  EXPECT_EQ(Navigate(m, grmCurrent, 0).Slot, 0);
}

TEST(MemoryRecords, RecordIndexNumbersAreSlotsUpToTheHighest) {
  TVDBMemoryRecordManager m(RecSize, 1000);
  EXPECT_EQ(m.GetRecordIndexLimit(), 0);
  ThreeWithAHole(m);
  EXPECT_EQ(m.GetRecordIndexLimit(), 4); // not the record count: slot 3 must have a bit
  EXPECT_EQ(TVDBMemoryRecordManager::RecordIDToIndex(TVDBRecordID{3, 0}), 3);
  EXPECT_EQ(TVDBMemoryRecordManager::IndexToRecordID(2), (TVDBRecordID{2, 0}));
  TVDBBitsArray bits;
  bits.SetSize(10);
  bits.SetAll(); // an older, larger bitmap
  // The call sizes the bitmap to the index limit, here from 10 bits to 4, and must clear bits left
  // from before.
  m.SetLiveRecordBits(bits);
  ASSERT_EQ(bits.BitCount(), 4);
  EXPECT_EQ(bits.SetBitCount(), 3);
  EXPECT_FALSE(bits.GetBit(1)); // the hole is no record
  EXPECT_TRUE(bits.GetBit(3));
  TVDBMemoryRecordManager whole(RecSize, 1000);
  for (uint32_t t = 0; t < 5; ++t) Insert(whole, t);
  // The same bitmap now has to grow from 4 to 5 bits, in a table without holes.
  whole.SetLiveRecordBits(bits);
  EXPECT_EQ(bits.BitCount(), 5);
  EXPECT_EQ(bits.SetBitCount(), 5);
}

// Bits a growth adds say "no record": counting the live slots over the whole capacity finds only the records.
TEST(MemoryRecords, GrownSlotsHoldNoRecord) {
  // Most of these steps are not multiples of eight, so growth often ends inside a byte of the slot
  // bits.
  for (int32_t growStep : {1, 3, 5, 8, 13}) {
    TVDBMemoryRecordManager m(RecSize, growStep);
    for (uint32_t t = 0; t < 30; ++t) Insert(m, t);
    for (int32_t s : {0, 7, 29}) ASSERT_TRUE(Delete(m, s));
    EXPECT_GE(m.Capacity(), 30);
    // The last slot of the capacity has all 27 live records before it, whatever the step. A stray
    // bit in the grown part would raise the number.
    EXPECT_EQ(m.SlotToRecNo(m.Capacity() - 1), 27) << growStep;
    // Slots 0 to 28 without the deleted 0 and 7 are 27 records, so the one at position 26 is in
    // slot 28.
    EXPECT_EQ(m.RecNoToSlot(26), 28) << growStep;
    EXPECT_EQ(m.Capacity() % growStep, 0);
  }
}

TEST(MemoryRecords, NavigationFromEveryKindOfPosition) {
  TVDBMemoryRecordManager m(RecSize, 4);
  for (uint32_t t = 0; t < 6; ++t) Insert(m, t);
  for (int32_t s : {0, 2, 5}) ASSERT_TRUE(Delete(m, s)); // live: 1, 3, 4; capacity 8
  // The start may be a live slot, a hole, or lie outside the table. Next takes the nearest live
  // slot above it and prior the nearest below: next from hole 2 reaches 3, prior from 6 reaches 4.
  // Current needs a live slot and fails at either edge. The extreme integers make sure that
  // stepping to a neighbour does not wrap around.
  struct {
    uint8_t Mode;
    int32_t From;
    bool AtBeginning, AtEnd;
    TVDBGetRecordResult Result;
    int32_t Slot;
  } rows[] = {
      {grmNext, 0, true, false, grOK, 1},       {grmPrior, 0, true, false, grBOF, -1},
      {grmCurrent, 0, true, false, grError, -1}, {grmPrior, 0, false, true, grOK, 4},
      {grmNext, 0, false, true, grEOF, -1},      {grmCurrent, 0, false, true, grError, -1},
      {grmCurrent, 3, false, false, grOK, 3},    {grmCurrent, 2, false, false, grError, -1},
      {grmCurrent, 5, false, false, grError, -1}, {grmCurrent, -1, false, false, grError, -1},
      {grmNext, 1, false, false, grOK, 3},       {grmNext, 2, false, false, grOK, 3},
      {grmNext, 4, false, false, grEOF, -1},     {grmNext, 7, false, false, grEOF, -1},
      {grmNext, -1, false, false, grOK, 1},      {grmNext, -100000, false, false, grOK, 1},
      {grmNext, INT32_MAX, false, false, grEOF, -1}, {grmPrior, 4, false, false, grOK, 3},
      {grmPrior, 3, false, false, grOK, 1},      {grmPrior, 1, false, false, grBOF, -1},
      {grmPrior, 0, false, false, grBOF, -1},    {grmPrior, INT32_MAX, false, false, grOK, 4},
      {grmPrior, INT32_MIN, false, false, grBOF, -1}, {grmPrior, 6, false, false, grOK, 4},
  };
  for (const auto& r : rows) {
    const TStep step = Navigate(m, r.Mode, r.From, r.AtBeginning, r.AtEnd);
    EXPECT_EQ(step.Result, r.Result) << int(r.Mode) << " from " << r.From;
    EXPECT_EQ(step.Slot, r.Slot) << int(r.Mode) << " from " << r.From;
  }
}

TEST(MemoryRecords, TheFlagOfTheEdgeIsClearedOnlyWhenARecordIsReached) {
  TVDBMemoryRecordManager m(RecSize, 10);
  Insert(m, 1);
  Rec buffer(RecSize);
  TVDBNavigationInfo info;
  info.RecordBuffer = buffer.data();
  info.GetRecordMode = grmNext;
  info.AtBeginning = true;
  m.GetRecord(0, info);
  EXPECT_EQ(info.Result, grOK);
  EXPECT_FALSE(info.AtBeginning);
  info.GetRecordMode = grmNext;
  // The position is now the end, and next finds nothing there, so the flag has to stay set.
  info.AtEnd = true;
  m.GetRecord(0, info);
  EXPECT_EQ(info.Result, grEOF);
  EXPECT_TRUE(info.AtEnd);
  // A missing record buffer raises a native error instead of being reported through Result.
  info.RecordBuffer = nullptr;
  info.AtEnd = false;
  info.GetRecordMode = grmCurrent;
  EXPECT_EQ(NativeCodeOf([&] { m.GetRecord(0, info); }), 10019);
}

TEST(MemoryRecords, BadRecordIDsAreRefusedAndChangeNothing) {
  TVDBMemoryRecordManager empty(RecSize, 10);
  const Rec r = Record(5);
  for (int32_t s : {0, 1, -1})
    EXPECT_FALSE(empty.UpdateRecord(0, TVDBRecordID{s, 0}, r.data())) << s; // no block to write into
  EXPECT_FALSE(Delete(empty, 0));

  TVDBMemoryRecordManager m(RecSize, 10);
  ThreeWithAHole(m);
  // Taken after the setup, so that any change made by a refused call shows.
  const int32_t counter = m.ChangeCounter;
  // The hole, a slot above the highest, the last slot of the capacity, the first one beyond it,
  // then far and negative values.
  for (int32_t s : {1, 4, 9, 10, 100, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(m.UpdateRecord(0, TVDBRecordID{s, 0}, r.data())) << s;
    EXPECT_FALSE(Delete(m, s)) << s;
    EXPECT_EQ(Navigate(m, grmCurrent, s).Result, grError) << s;
  }
  // Slot 0 is live, so the refusal here comes from the null data alone.
  EXPECT_FALSE(m.UpdateRecord(0, TVDBRecordID{0, 0}, nullptr));
  TVDBRecordID id;
  EXPECT_FALSE(m.InsertRecord(0, nullptr, id));
  EXPECT_EQ(m.ChangeCounter, counter);
  EXPECT_EQ(m.RecordCount, 3);
  EXPECT_EQ(Navigate(m, grmNext, -1).Slot, 0);
  EXPECT_EQ(Navigate(m, grmNext, 0).Slot, 2); // the hole did not come back
  EXPECT_EQ(m.SlotToRecNo(3), 3);
}

TEST(MemoryRecords, EveryChangeMovesTheChangeCounter) {
  TVDBMemoryRecordManager m(RecSize, 10);
  int32_t counter = m.ChangeCounter;
  Insert(m, 1);
  EXPECT_EQ(m.ChangeCounter, ++counter);
  const Rec r = Record(8);
  ASSERT_TRUE(m.UpdateRecord(0, TVDBRecordID{0, 0}, r.data()));
  EXPECT_EQ(m.ChangeCounter, ++counter);
  // Reading must not move the counter: the check below allows just the two steps of the insert and
  // the delete.
  EXPECT_EQ(Navigate(m, grmCurrent, 0).Slot, 0);
  Insert(m, 2);
  ASSERT_TRUE(Delete(m, 0));
  counter += 2;
  EXPECT_EQ(m.ChangeCounter, counter);
  m.EmptyTable(0);
  EXPECT_NE(m.ChangeCounter, counter); // a bitmap of the old records is stale
}

TEST(MemoryRecords, ApproximateRecordNumbersGrowWithTheSlot) {
  TVDBMemoryRecordManager m(RecSize, 10);
  EXPECT_EQ(m.GetApproxRecNo(0, TVDBRecordID{0, 0}), -1);
  for (uint32_t t = 0; t < 20; ++t) Insert(m, t);
  // Slots 10 and 11 are holes inside the range, so slot distance and record count disagree, and
  // numbers between the ends can only be estimates.
  for (int32_t s : {0, 1, 2, 10, 11, 19}) ASSERT_TRUE(Delete(m, s)); // 14 records in slots 3 .. 18
  // At the two ends the answer is exact: the lowest live slot is 1 and the highest is the record
  // count. Slots outside them give -1.
  EXPECT_EQ(m.GetApproxRecNo(0, TVDBRecordID{3, 0}), 1);
  EXPECT_EQ(m.GetApproxRecNo(0, TVDBRecordID{18, 0}), 14);
  EXPECT_EQ(m.GetApproxRecNo(0, TVDBRecordID{2, 0}), -1);
  EXPECT_EQ(m.GetApproxRecNo(0, TVDBRecordID{19, 0}), -1);
  int64_t last = 0;
  // Between the ends the numbers may repeat but must not fall or pass the record count.
  for (int32_t s = 3; s <= 18; ++s) {
    const int64_t n = m.GetApproxRecNo(0, TVDBRecordID{s, 0});
    EXPECT_GE(n, last);
    EXPECT_LE(n, 14);
    last = n;
  }
  // With one record the lowest and highest slots are the same, so the span between them is zero
  // and the answer must still be 1.
  TVDBMemoryRecordManager one(RecSize, 10);
  Insert(one, 1);
  EXPECT_EQ(one.GetApproxRecNo(0, TVDBRecordID{0, 0}), 1);
}

TEST(MemoryRecords, RecordIDsCompareBySlotOnly) {
  TVDBMemoryRecordManager m(RecSize, 10);
  // The first part decides; the 9 in the second ID has no effect.
  EXPECT_EQ(m.CompareRecordIDs(0, {3, 0}, {2, 9}), 1);
  EXPECT_EQ(m.CompareRecordIDs(0, {-1, 0}, {2, 0}), -1);
  EXPECT_EQ(m.CompareRecordIDs(0, {4, 1}, {4, 7}), 0);
}

TEST(MemoryRecords, RecordsAndBitsLiveInEngineMemory) {
  const int64_t before = MemoryManager().GetBytesInUse();
  {
    TVDBMemoryRecordManager m(RecSize, 100);
    Insert(m, 1);
    // The first insert allocates a whole growth step: 100 records of 12 bytes, and 100 slot bits
    // rounded up to 13 bytes.
    EXPECT_EQ(MemoryManager().GetBytesInUse() - before, 100 * RecSize + 13);
    m.EmptyTable(0);
    EXPECT_EQ(MemoryManager().GetBytesInUse(), before);
    EXPECT_EQ(m.Capacity(), 0);
    // Allocates again, so the destructor also has memory to give back.
    Insert(m, 2);
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), before);
}

TEST(MemoryRecords, AnInsertThatFindsNoMemoryAnswersFalseAndChangesNothing) {
  TVDBMemoryRecordManager m(RecSize, 4);
  for (uint32_t t = 0; t < 4; ++t) Insert(m, t);
  const int64_t limit = MemoryManager().GetMemoryLimit();
  // The four slots are full, so the next insert has to grow by four records, 48 bytes, and only 8
  // more are allowed.
  MemoryManager().SetMemoryLimit(MemoryManager().GetBytesInUse() + 8);
  TVDBRecordID id{-1, 0};
  const Rec r = Record(9);
  const bool inserted = m.InsertRecord(0, r.data(), id);
  // The limit is put back before the checks, as the insert that follows needs memory to succeed.
  MemoryManager().SetMemoryLimit(limit);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(m.RecordCount, 4);
  EXPECT_EQ(m.Capacity(), 4);
  EXPECT_EQ(id.PageNo, -1);
  // The failed growth leaves the store usable: the same insert now takes slot 4.
  EXPECT_EQ(Insert(m, 9), 4);
  EXPECT_EQ(Navigate(m, grmPrior, 0, false, true).Slot, 4);
}

TEST(MemoryRecords, ARecordSizeOfZeroIsRefusedOutsideDesignMode) {
  EXPECT_EQ(NativeCodeOf([] { TVDBMemoryRecordManager m(0, 10); }), 10011);
  EXPECT_EQ(CaughtVDB([] { TVDBMemoryRecordManager m(0, 10); }).Message(),
            u"Invalid record size = 0 - Native error: 10011");
  // Design mode accepts a record size of zero, but such a store still takes no record.
  TVDBMemoryRecordManager design(0, 10, true);
  TVDBRecordID id;
  uint8_t byte = 0;
  EXPECT_FALSE(design.InsertRecord(0, &byte, id));
}

// The model: slot -> record; the store must agree on everything it answers.
void CheckAgainstModel(TVDBMemoryRecordManager& m, const std::map<int32_t, uint32_t>& model) {
  ASSERT_EQ(m.RecordCount, int64_t(model.size()));
  // The checks below read the first and last model entries, which an empty map does not have.
  if (model.empty()) {
    EXPECT_EQ(m.GetRecordIndexLimit(), 0);
    EXPECT_EQ(Navigate(m, grmNext, -1, true).Result, grEOF);
    return;
  }
  EXPECT_EQ(m.LowestSlot(), model.begin()->first);
  EXPECT_EQ(m.HighestSlot(), model.rbegin()->first);
  EXPECT_EQ(m.GetRecordIndexLimit(), model.rbegin()->first + 1);
  std::vector<int32_t> slots;
  for (auto& [slot, tag] : model) slots.push_back(slot);
  for (size_t i = 0; i < slots.size(); ++i) {
    // Position i counts from zero and the record number from one, so the two calls must be inverse
    // to each other apart from that one.
    EXPECT_EQ(m.RecNoToSlot(int64_t(i)), slots[i]);
    EXPECT_EQ(m.SlotToRecNo(slots[i]), int64_t(i) + 1);
  }
  // Forward and backward walks visit exactly the model's records, in slot order.
  std::vector<int32_t> forward, backward;
  // Each step starts from the slot the last one reached; the walk ends at the first result that is
  // not grOK.
  for (TStep s = Navigate(m, grmNext, 0, true); s.Result == grOK; s = Navigate(m, grmNext, s.Slot))
    forward.push_back(s.Slot);
  for (TStep s = Navigate(m, grmPrior, 0, false, true); s.Result == grOK; s = Navigate(m, grmPrior, s.Slot))
    backward.push_back(s.Slot);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, slots);
  EXPECT_EQ(backward, slots);
  Rec buffer(RecSize);
  for (auto& [slot, tag] : model) {
    // The mode is left at its default, and the read must still give the record at the ID itself.
    TVDBNavigationInfo info;
    info.RecordID = TVDBRecordID{slot, 0};
    info.RecordBuffer = buffer.data();
    m.GetRecord(0, info);
    ASSERT_EQ(info.Result, grOK);
    EXPECT_EQ(buffer, Record(tag)) << slot;
  }
}

TEST(MemoryRecords, RandomOperationsAgreeWithAModel) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    // A fixed seed makes a failing sequence repeatable.
    std::mt19937 rng(seed);
    TVDBMemoryRecordManager m(RecSize, int32_t(1 + seed * 3));
    std::map<int32_t, uint32_t> model;
    uint32_t nextTag = 100;
    for (int op = 0; op < 600; ++op) {
      // Of ten kinds, five insert, three delete, one updates, and the last empties the table one
      // time in eight.
      const int kind = int(rng() % 10);
      // Ranges from -5 to 74, so it hits live slots, holes, negative numbers and slots past the
      // end.
      const int32_t probe = int32_t(rng() % 80) - 5;
      if (kind < 5) {
        const int32_t expected = model.empty() ? 0 : model.rbegin()->first + 1;
        ASSERT_EQ(Insert(m, nextTag), expected);
        model[expected] = nextTag++;
      } else if (kind < 8) {
        const bool live = model.count(probe) != 0;
        ASSERT_EQ(Delete(m, probe), live) << probe;
        model.erase(probe);
      } else if (kind < 9) {
        const bool live = model.count(probe) != 0;
        const Rec r = Record(nextTag);
        ASSERT_EQ(m.UpdateRecord(0, TVDBRecordID{probe, 0}, r.data()), live) << probe;
        // The tag is used up only if the update took place, since a refused one must leave the old
        // record in the store.
        if (live) model[probe] = nextTag++;
      } else if (rng() % 8 == 0) {
        m.EmptyTable(0);
        model.clear();
      }
      if (op % 25 == 0 || op == 599) {
        CheckAgainstModel(m, model);
        // A fatal failure inside the helper ends only the helper, so the test has to stop itself
        // here.
        if (HasFatalFailure()) return;
      }
    }
  }
}

} // namespace
