// Index keys, their comparison with truncated columns, record refs and key paths.
#include "engine/storage/data/VDBBTreeKeys.h"
#include "tests/engine/storage/data/BTreeTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace qzr;
using namespace qzrtest;

namespace {

// Builds index keys from record buffers held in a table double and checks their layout, their
// order and the engine errors raised for what they cannot serve. Most tests derive the layout from
// a one-column definition, build keys from buffers and compare them, with or without leave to go
// back to the records when a cut column cannot decide. That definition is a temporary gone after
// the building statement, so the key layout is used without it. The last tests need no table: they
// order raw record refs, turn key paths into numbers and back, and compare paths level by level.
std::unique_ptr<TVDBIndexDef> OneColumnDef(const char16_t* name, int32_t maxIndexed, bool descending = false) {
  auto p = std::make_unique<TVDBIndexDef>();
  TVDBIndexDef& def = *p;
  def.SetColumnCount(1);
  def.GetIndexColumn(0).Name = name;
  def.GetIndexColumn(0).MaxIndexedSize = maxIndexed;
  def.GetIndexColumn(0).Descending = descending;
  return p;
}

TEST(IndexKeys, TruncatedTextKeepsItsPrefixAndResolvesOnTheRecords) {
  TTableDouble table;
  table.AddField(u"T", aftString, 50); // data size 51
  TVDBRecordKeyRef keys;
  keys.BuildFromIndexDef(*OneColumnDef(u"T", 20), &table);
  // One null byte, the 20 kept bytes and 2 truncation bytes make 23; uncut, the null byte and the
  // 51 data bytes make 52.
  EXPECT_EQ(keys.KeySize, 23);
  EXPECT_EQ(keys.FullKeySize, 52);
  EXPECT_EQ(keys.Parts[0].TruncationBytes, 2);
  EXPECT_TRUE(keys.HasTruncatedParts());

  const std::string common(20, 'k');
  auto rec = [&](const std::string& s, TVDBRecordID id) {
    auto b = table.NewBuffer();
    table.SetText(b, 0, s);
    table.Records[RecordKey(id)] = b;
    return b;
  };
  auto b1 = rec(common + "zzzzzzzzzz", {1, 1}); // 30 characters each, equal in the first 20
  auto b2 = rec(common + "aaaaaaaaaa", {1, 2});
  std::vector<uint8_t> k1(23), k2(23);
  keys.BuildKey(b2.data(), k2.data());
  // The order of these two builds matters: a null ref stands for the record in RecordBuffer, so b1
  // must be the last one built for the check below to weigh its z's against b2's a's.
  keys.BuildKey(b1.data(), k1.data()); // RecordBuffer is b1 now
  EXPECT_EQ(k1[21], 0);
  EXPECT_EQ(k1[22], 0);
  // With the record lookup turned off, the 20 equal characters are all there is to compare, so the
  // result is 0 although the full texts differ.
  EXPECT_EQ(keys.CompareKeys(k1.data(), k2.data(), false, 0, nullptr, nullptr), 0);
  uint8_t ref1[6], ref2[6];
  PutRecordRef(ref1, {1, 1});
  PutRecordRef(ref2, {1, 2});
  EXPECT_GT(keys.CompareKeys(k1.data(), k2.data(), true, 0, nullptr, ref2), 0); // from RecordBuffer
  EXPECT_LT(keys.CompareKeys(k2.data(), k1.data(), true, 0, ref2, ref1), 0);
  EXPECT_EQ(keys.CompareKeys(k1.data(), k1.data(), true, 0, ref1, ref1), 0);
  // The keys themselves were not touched by the probe.
  EXPECT_EQ(k1[21], 0);

  // A value shorter than the prefix compares equal without any record read.
  auto s1 = rec("short", {2, 1});
  std::vector<uint8_t> k3(23), k4(23);
  keys.BuildKey(s1.data(), k3.data());
  keys.BuildKey(s1.data(), k4.data());
  table.Reads = 0;
  // ref1 names the long z text, not this record; the result is still 0 because "short" ends inside
  // the prefix and the ref is not followed.
  EXPECT_EQ(keys.CompareKeys(k3.data(), k4.data(), true, 0, nullptr, ref1), 0);
  EXPECT_EQ(table.Reads, 0);

  // A record that cannot be read while resolving: 20170.
  PutRecordRef(ref2, {9, 9});
  // No record was stored under {9, 9}, and the equal prefixes force a lookup.
  EXPECT_EQ(NativeCodeOf([&] { keys.CompareKeys(k2.data(), k1.data(), true, 0, ref2, ref2); }), 20170);
}

// Without the records, a cut text column can only be passed over when its values ended inside the kept
// prefix; then the next column decides. Values alike in the whole prefix stay undecided.
TEST(IndexKeys, AShortTextInACutColumnLetsTheNextColumnDecideWithoutTheRecords) {
  TTableDouble table;
  table.AddField(u"T", aftString, 50);
  table.AddField(u"I", aftInteger);
  TVDBRecordKeyRef keys;
  BuildIndexKeys(table, keys, {{u"T", 20}, {u"I", 20}});
  keys.CompareColumnCount = 2;
  auto key = [&](const std::string& text, int32_t i) {
    auto b = table.NewBuffer();
    table.SetText(b, 0, text);
    table.SetInt(b, 1, i);
    std::vector<uint8_t> k(size_t(keys.KeySize));
    keys.BuildKey(b.data(), k.data());
    return k;
  };
  const std::string long1 = std::string(20, 'x') + "a", long2 = std::string(20, 'x') + "b";
  struct Case {
    std::vector<uint8_t> a, b;
    int expected;
  } cases[] = {
      {key("k19", 1), key("k19", 4), -1},
      {key("k19", 4), key("k19", 1), 1},
      {key("k19", 4), key("k19", 4), 0},
      {key("k18", 9), key("k19", 1), -1},
      {key(long1, 1), key(long2, 4), 0}, // alike in the prefix: undecided
      {key(long1, 9), key(long1, 1), 0},
  };
  for (const Case& c : cases) {
    const int r = keys.CompareKeys(c.a.data(), c.b.data(), false, 0, nullptr, nullptr);
    // Only the sign counts, so the result is reduced to -1, 0 or 1; the pointer difference names
    // the failing case by its index.
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << &c - cases;
  }
  EXPECT_EQ(table.Reads, 0);
}

TEST(IndexKeys, NullsSortFirstAscendingAndLastDescending) {
  for (bool descending : {false, true}) {
    TTableDouble table;
    table.AddField(u"A", aftInteger);
    TVDBRecordKeyRef keys;
    keys.BuildFromIndexDef(*OneColumnDef(u"A", 20, descending), &table);
    EXPECT_EQ(keys.KeySize, 5);
    auto b = table.NewBuffer();
    std::vector<uint8_t> knull(5), kneg(5);
    table.SetNull(b, 0, true);
    keys.BuildKey(b.data(), knull.data());
    // The buffer is reused for the second key, so the null mark has to go before -7 can count as a
    // value.
    table.SetNull(b, 0, false);
    table.SetInt(b, 0, -7);
    keys.BuildKey(b.data(), kneg.data());
    const int c = keys.CompareKeys(knull.data(), kneg.data(), false, 0, nullptr, nullptr);
    EXPECT_EQ(c, descending ? 1 : -1);
    EXPECT_EQ(keys.CompareKeys(knull.data(), knull.data(), false, 0, nullptr, nullptr), 0);
  }
}

TEST(IndexKeys, WideTextsAreBoundedByTheirBytesInTheKey) {
  TTableDouble table;
  table.AddField(u"W", aftWideString, 4); // 10 bytes
  TVDBRecordKeyRef keys;
  keys.BuildFromIndexDef(*OneColumnDef(u"W", 20), &table);
  ASSERT_EQ(keys.KeySize, 11);
  // Keys of exactly their size with no terminator (a damaged page): the comparison stays inside them.
  std::vector<uint8_t> a(11, 'A'), b(11, 'A');
  a[0] = b[0] = 0;
  // The difference sits in the last of the 11 bytes, so the comparison must reach the very end of
  // the key without passing it.
  b[10] = 'B';
  EXPECT_EQ(keys.CompareKeys(a.data(), a.data(), true, 0, nullptr, nullptr), 0);
  EXPECT_NE(keys.CompareKeys(a.data(), b.data(), true, 0, nullptr, nullptr), 0);
  // A cut wide column and its probe stay inside the key too.
  TTableDouble t2;
  t2.AddField(u"W", aftWideString, 20); // 42 bytes
  TVDBRecordKeyRef cut;
  cut.BuildFromIndexDef(*OneColumnDef(u"W", 8), &t2);
  // The limit of 8 counts bytes, not characters: 1 null byte, 8 kept and 2 truncation bytes. With
  // no terminator among the kept bytes the comparison turns to the records, and t2 has none.
  ASSERT_EQ(cut.KeySize, 11);
  std::vector<uint8_t> c(11, 'C');
  c[0] = 0;
  uint8_t ref[6];
  PutRecordRef(ref, {1, 1});
  EXPECT_EQ(NativeCodeOf([&] { cut.CompareKeys(c.data(), c.data(), true, 0, ref, ref); }), 20170);
}

TEST(IndexKeys, DefinitionsTheKeyCannotServeAreRefused) {
  TTableDouble table;
  table.AddField(u"A", aftInteger);
  table.AddField(u"B", aftBlob);
  TVDBRecordKeyRef keys;
  EXPECT_EQ(NativeCodeOf([&] { keys.BuildFromIndexDef(*OneColumnDef(u"X", 20), &table); }), 20043);
  auto e = CaughtVDB([&] { keys.BuildFromIndexDef(*OneColumnDef(u"B", 20), &table); });
  EXPECT_EQ(e.NativeError(), 20295);
  EXPECT_NE(e.Message().find(u"Cannot index BLOB field 'B'."), std::u16string::npos);
  EXPECT_EQ(NativeCodeOf([&] { keys.BuildFromIndexDef(*OneColumnDef(u"A", 20), nullptr); }), 20044);
  // An integer kept in 2 bytes would lose its value: a damaged definition.
  EXPECT_EQ(NativeCodeOf([&] { keys.BuildFromIndexDef(*OneColumnDef(u"A", 2), &table); }), 20036);
}

TEST(IndexKeys, RefsOrderByPageThenSlot) {
  struct {
    TVDBRecordID A, B;
    // Pages compare as signed numbers, and the slot matters only within one page: slot 65535 of
    // page 4 still precedes slot 0 of page 5.
    int Want;
  } cases[] = {{{5, 3}, {5, 10}, -1}, {{4, 65535}, {5, 0}, -1}, {{-1, 0}, {0, 0}, -1}, {{7, 7}, {7, 7}, 0}};
  for (auto& c : cases) {
    uint8_t a[6], b[6];
    PutRecordRef(a, c.A);
    PutRecordRef(b, c.B);
    EXPECT_EQ(CompareRefs(a, b, 6), c.Want);
    EXPECT_EQ(CompareRefs(b, a, 6), -c.Want);
  }
  // Two-byte refs are ordered from their first byte on; read as little-endian numbers, 513 and
  // 258, they would come out the other way round.
  const uint8_t x[2] = {1, 2}, y[2] = {2, 1};
  EXPECT_EQ(CompareRefs(x, y, 2), -1);
  TVDBPageKeyRef pages;
  const uint8_t minus1[4] = {0xFF, 0xFF, 0xFF, 0xFF}, one[4] = {1, 0, 0, 0};
  EXPECT_EQ(pages.CompareKeys(minus1, one, false, 0, nullptr, nullptr), -1);
  EXPECT_EQ(pages.KeySize, 4);
  EXPECT_EQ(pages.RefSize, 2);
}

TEST(KeyPath, NumbersPositionsAndComparison) {
  TVDBKeyPath p;
  p.Push(3, 0, 10);
  p.Push(8, 5, 20);
  // The number equals (0 + 1) * 201 + (5 + 1): entries raised by one, in base 201, which leaves 0
  // free for the empty path.
  EXPECT_EQ(p.ToNumber(200), 207);
  // Entry 5 of 20 lies a quarter into the first of the root's 10 entries: 0.25 / 10 = 0.025.
  EXPECT_DOUBLE_EQ(p.GetPositionFraction(), 5.0 / 200.0);
  TVDBKeyPath q;
  q.FromNumber(207, 200);
  ASSERT_EQ(q.Count, 2);
  EXPECT_EQ(q.Levels[0].EntryNo, 0);
  EXPECT_EQ(q.Levels[1].EntryNo, 5);
  // A number carries entry positions only, so the page numbers come back as -1.
  EXPECT_EQ(q.Levels[0].PageNo, -1);
  EXPECT_EQ(q.Levels[1].PageNo, -1);
  q.FromNumber(0, 200);
  EXPECT_EQ(q.Count, 0);

  TVDBKeyPath r;
  r.Push(3, 0, 10);
  // Paths are comparable only at equal depth and, as the next check shows, through the same pages;
  // otherwise an error is raised instead of an order.
  EXPECT_EQ(NativeCodeOf([&] { TVDBKeyPath::Compare(p, r); }), 20051);
  r.Push(9, 5, 20);
  EXPECT_EQ(NativeCodeOf([&] { TVDBKeyPath::Compare(p, r); }), 20052);
  r.Levels[1].PageNo = 8;
  EXPECT_EQ(TVDBKeyPath::Compare(p, r), 0);
  r.Levels[1].EntryNo = 6;
  EXPECT_EQ(TVDBKeyPath::Compare(p, r), -1);
  EXPECT_TRUE(p.ContainsPage(8));
  EXPECT_FALSE(p.ContainsPage(9));
}

TEST(KeyPath, ThirtyTwoLevelsAtMost) {
  TVDBKeyPath p;
  for (int i = 0; i < 32; ++i) p.Push(i, 0, 1);
  EXPECT_EQ(NativeCodeOf([&] { p.Push(32, 0, 1); }), 20035);
  // The refused push leaves the 32 levels already there as they were.
  EXPECT_EQ(p.Count, 32);
}

} // namespace
