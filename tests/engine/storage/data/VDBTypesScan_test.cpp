// Index range conditions and their array, over the stand-in expression on a two-column index.
#include "engine/storage/data/VDBTypesScan.h"

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/data/VDBBTreeKeys.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBBaseEngineFields.h"
#include "engine/storage/data/VDBExpressionStandIn.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qzr;
using qzrtest::CaughtVDB;
using qzrtest::NativeCodeOf;

namespace {

// Checks who owns a scan condition's key buffer, how the condition array adds, deletes and
// renumbers its entries, and how conditions gathered from an expression are taken out of it and
// put back. The array tests fill their entries by hand, except the one that feeds two comparisons
// through the table and index built by TTwoColumns. IntValue returns a reference to one static
// variant, so a later call changes what an earlier reference shows.
const TVDBVariant& IntValue(int32_t v) {
  static TVDBVariant value(bftInteger);
  value.SetAsInteger(v);
  return value;
}

struct TTwoColumns {
  TVDBFieldDefs Fields;
  TVDBIndexDefs Indexes;
  TTwoColumns() {
    for (const char16_t* name : {u"A", u"B"}) {
      TVDBFieldDef& f = Fields.AddFieldDef();
      f.SetName(name);
      f.SetDataType(aftInteger, 0);
    }
    Fields.CalculateOffsets();
    TVDBIndexDef& x = Indexes.AddIndexDef();
    x.SetName(u"ByAB");
    x.ObjectID = 7;
    // The three lists run in parallel: entry i of each gives the name, order and case rule of key
    // column i.
    x.SetColumnsFromLists({u"A", u"B"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
  }
};

TEST(ScanConditions, AssignCopiesTheKeyBufferAndOwnsIt) {
  uint8_t borrowed[4] = {1, 2, 3, 4};
  // Built with true, the condition only borrows its key buffer, so it may point at an array on the
  // stack.
  TVDBScanSearchCondition source(true);
  source.KeyBuffer = borrowed;
  source.KeyBufferSize = 4;
  source.KeyFieldCount = 1;
  source.IndexID = 3;
  source.ScanKind = skAfter;
  source.Inexact = true;
  TVDBScanSearchCondition copy;
  copy.Assign(source);
  ASSERT_NE(copy.KeyBuffer, borrowed);
  EXPECT_EQ(std::memcmp(copy.KeyBuffer, borrowed, 4), 0);
  EXPECT_FALSE(copy.Borrowed);
  EXPECT_EQ(copy.ScanKind, skAfter);
  EXPECT_TRUE(copy.Inexact);
  EXPECT_EQ(MemoryManager().GetMemSize(copy.KeyBuffer), 4);
  source.FreeKeyBuffer(); // borrowed: not freed, only forgotten
  EXPECT_EQ(borrowed[0], 1);
  copy.FreeKeyBuffer();
  EXPECT_EQ(copy.KeyBuffer, nullptr);
}

TEST(ScanConditions, ArrayRefusesWhatItCannotHold) {
  TVDBScanSearchConditionArray a;
  // A fresh condition has index -1 and count 0, as the message below shows. Setting IndexID alone
  // makes it acceptable, although it still has no key.
  TVDBScanSearchCondition empty;
  auto e = CaughtVDB([&] { a.AddCondition(empty); });
  EXPECT_EQ(e.NativeError(), 10388);
  EXPECT_EQ(e.Message(), u"Invalid scan condition - indexID = -1, count = 0 - Native error: 10388");
  empty.IndexID = 4;
  a.AddCondition(empty);
  EXPECT_EQ(a.Count(), 1);
  // Positions run from 0 to Count - 1, so with one entry 1 is already out of range.
  auto d = CaughtVDB([&] { a.DeleteCondition(1); });
  EXPECT_EQ(d.Message(), u"Invalid item number - ItemNo = 1, ItemCount = 1 - Native error: 10413");
  a.DeleteCondition(0);
  EXPECT_EQ(a.Count(), 0);
}

TEST(ScanConditions, DerivedConditionsGoAndTheChosenOnesKeepTheirPlaces) {
  TVDBScanSearchConditionArray a;
  for (int i = 0; i < 8; ++i) {
    TVDBScanSearchCondition& c = a.Add();
    c.IndexID = 100 + i;
    c.Derived = i == 2 || i == 5;
  }
  // Entries 2 and 5 go. One of them lies before start, so 4 becomes 3; both lie before stop, so 6
  // becomes 4. The two positions still name indexes 104 and 106.
  int32_t start = 4, stop = 6;
  a.DeleteDerivedConditions(start, stop);
  EXPECT_EQ(a.Count(), 6);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(stop, 4);
  EXPECT_EQ(a[start].IndexID, 104);
  EXPECT_EQ(a[stop].IndexID, 106);
  // The last condition is never examined.
  TVDBScanSearchConditionArray b;
  b.Add().IndexID = 1;
  b.Add().Derived = true;
  int32_t s = 0, t = 0;
  b.DeleteDerivedConditions(s, t);
  EXPECT_EQ(b.Count(), 2);
}

TEST(ScanConditions, CollectedExtendedRemovedAndRestoredOnATwoColumnIndex) {
  TTwoColumns t;
  TVDBStandInExpression e(&t.Fields);
  e.AddComparison(u"A", coEqual, IntValue(5));
  e.AddComparison(u"B", coEqual, IntValue(9));
  TVDBScanSearchConditionArray a;
  // The expression must be added first: AddExpressionConditions is not given it and works from
  // what the array holds.
  a.AddExpressionItem(&e);
  a.AddExpressionConditions(t.Indexes, 0);
  ASSERT_EQ(a.Count(), 2);
  TVDBScanSearchCondition& c = a[1];
  EXPECT_EQ(c.IndexID, 7);
  EXPECT_EQ(c.ScanKind, skEqual);
  EXPECT_EQ(c.KeyFieldCount, 2); // extended by B
  EXPECT_TRUE(c.Derived);
  ASSERT_EQ(c.SourceNodes.size(), 2u);
  int32_t b = 0;
  // Field 1 is B, counted from 0. The key buffer is read with the table's own field definitions,
  // so their offsets must already be calculated.
  ASSERT_TRUE(GetRecordFieldData(1, t.Fields, &b, c.KeyBuffer));
  EXPECT_EQ(b, 9);
  EXPECT_EQ(e.OperandCount(), 2);
  // The range 1 to 1 covers only the condition on both columns. It has two source nodes, so
  // removing it empties the expression, and restoring the same range brings both comparisons back.
  a.RemoveIndexedConditions(1, 1);
  EXPECT_TRUE(e.IsEmpty());
  a.RestoreIndexedConditions(1, 1);
  EXPECT_EQ(e.OperandCount(), 2);
}

TEST(ScanConditions, PositionCacheStartsEmpty) {
  TVDBIndexPositionCache cache;
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.Stamp, -1);
  EXPECT_EQ(cache.RecordID.PageNo, 0);
  EXPECT_EQ(cache.RecordID.SlotNo, 0);
  EXPECT_EQ(cache.KeyPath.Count, 0);
}

} // namespace
