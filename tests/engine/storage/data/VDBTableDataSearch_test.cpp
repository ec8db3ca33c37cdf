// The conditioned search: intersection of range conditions, the choice of the scan, the covered comparisons
// put back after every scan, and the plain results checked against a naive model (indexes present or absent,
// the planner forced to a full scan) and against SQLite on the same rows.
#include "engine/storage/data/VDBTableData.h"
#include "tests/engine/storage/data/TableTestSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace qzr;
using namespace qzrtest;

namespace {

// A range condition on the fixture's index over (A, B).
struct TCond {
  uint8_t Kind;
  int32_t A, B;
  int32_t Count;
};

class IntersectionTest : public ::testing::Test {
protected:
  IntersectionTest() : T({u"A", u"B"}, {{u"ByAB", {{u"A"}, {u"B"}}}}) { Index = T.IndexID(u"ByAB"); }

  std::unique_ptr<TVDBScanSearchCondition> Make(const TCond& c) {
    auto s = std::make_unique<TVDBScanSearchCondition>();
    std::vector<uint8_t> key = T.Record({c.A, c.B});
    key.resize(size_t(T.Cursor.KeyBufferSize), 0);
    s->KeyBuffer = static_cast<uint8_t*>(MemoryManager().AllocMem(int32_t(key.size())));
    std::memcpy(s->KeyBuffer, key.data(), key.size());
    s->KeyBufferSize = int32_t(key.size());
    s->ScanKind = c.Kind;
    s->KeyFieldCount = c.Count;
    s->IndexID = Index;
    return s;
  }
  // 'E' empty, 'X' both kept, 'A' a kept, 'B' b taken, 'Q' both made one equality.
  char Outcome(const TCond& a, const TCond& b) {
    auto x = Make(a);
    auto y = Make(b);
    bool merged = false, empty = false;
    T.Table->IntersectScanConditions(*x, *y, merged, empty);
    if (empty) return 'E';
    if (!merged) return 'X';
    if (x->ScanKind == skEqual && a.Kind != skEqual && b.Kind != skEqual) return 'Q';
    if (x->ScanKind == b.Kind && x->KeyFieldCount == b.Count && T.Value(0, x->KeyBuffer) == b.A &&
        T.Value(1, x->KeyBuffer) == b.B && !(a.Kind == b.Kind && a.Count == b.Count && a.A == b.A && a.B == b.B))
      return 'B';
    return 'A';
  }

  TTableFixture T;
  int32_t Index;
};

// The 25 cells with equal key-field counts: the outcome when a's key sorts before, equal to and after b's.
// Keeping the condition with fewer or more columns keeps a on a tie.
TEST_F(IntersectionTest, TheTwentyFiveCells) {
  const struct {
    uint8_t A, B;
    const char* Outcomes; // rc < 0, rc = 0, rc > 0
  } cells[] = {
      {1, 1, "EAE"}, {1, 2, "AEE"}, {1, 3, "EEA"}, {1, 4, "AAE"}, {1, 5, "EAA"},
      {2, 1, "EEB"}, {2, 2, "AAB"}, {2, 3, "EEX"}, {2, 4, "AAB"}, {2, 5, "EEX"},
      {3, 1, "BEE"}, {3, 2, "XEE"}, {3, 3, "BAA"}, {3, 4, "XEE"}, {3, 5, "BAA"},
      {4, 1, "EBB"}, {4, 2, "AXB"}, {4, 3, "EEX"}, {4, 4, "AAB"}, {4, 5, "EQX"},
      {5, 1, "BBE"}, {5, 2, "XEE"}, {5, 3, "BBA"}, {5, 4, "XQE"}, {5, 5, "BAA"},
  };
  for (const auto& cell : cells)
    for (int r = 0; r < 3; ++r) {
      const int32_t bKey = 3 - r; // a's key is 2: below, equal to, above b's
      SCOPED_TRACE(::testing::Message() << int(cell.A) << " vs " << int(cell.B) << ", rc " << r - 1);
      EXPECT_EQ(Outcome({cell.A, 2, 0, 1}, {cell.B, bKey, 0, 1}), cell.Outcomes[r]);
    }
}

// Unequal key-field counts decide the cells whose keys agree on the shorter key.
TEST_F(IntersectionTest, UnequalKeyFieldCounts) {
  const struct {
    TCond A, B;
    char Outcome;
  } cases[] = {
      {{1, 2, 0, 1}, {1, 2, 7, 2}, 'B'}, // keep the longer equality
      {{1, 2, 7, 2}, {1, 2, 0, 1}, 'A'},
      {{2, 2, 7, 2}, {2, 2, 0, 1}, 'B'}, // keep the shorter bound
      {{3, 2, 0, 1}, {3, 2, 7, 2}, 'A'},
      {{4, 2, 7, 2}, {4, 2, 0, 1}, 'A'}, // keep the longer bound
      {{1, 2, 0, 1}, {4, 2, 7, 2}, 'X'}, // a is not the same max
      {{1, 2, 7, 2}, {4, 2, 0, 1}, 'A'},
      {{1, 2, 7, 2}, {5, 2, 0, 1}, 'A'},
      {{2, 2, 0, 1}, {5, 2, 7, 2}, 'E'}, // a the same min
      {{2, 2, 7, 2}, {5, 2, 0, 1}, 'X'},
      {{3, 2, 0, 1}, {4, 2, 7, 2}, 'E'},
      {{3, 2, 7, 2}, {4, 2, 0, 1}, 'X'},
      {{4, 2, 0, 1}, {1, 2, 7, 2}, 'B'}, // b the same max
      {{4, 2, 7, 2}, {1, 2, 0, 1}, 'X'},
      {{4, 2, 0, 1}, {3, 2, 7, 2}, 'X'},
      {{4, 2, 7, 2}, {3, 2, 0, 1}, 'E'}, // b the same min
      {{5, 2, 7, 2}, {2, 2, 0, 1}, 'E'},
      {{5, 2, 0, 1}, {2, 2, 7, 2}, 'X'},
      {{4, 2, 7, 2}, {5, 2, 0, 1}, 'X'}, // an equality needs equal counts
      {{5, 2, 0, 1}, {4, 2, 7, 2}, 'X'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.A.Kind) << "/" << c.A.Count << " vs " << int(c.B.Kind) << "/"
                                      << c.B.Count);
    EXPECT_EQ(Outcome(c.A, c.B), c.Outcome);
  }
}

// Whatever the table answers, it never changes which keys pass both conditions: an empty answer has no key
// passing both, a merged condition passes exactly the keys that pass both.
TEST_F(IntersectionTest, EveryAnswerKeepsTheKeysThatPassBoth) {
  std::vector<TCond> conds;
  for (uint8_t kind = 1; kind <= 5; ++kind)
    for (int32_t a = 1; a <= 3; ++a)
      for (int32_t b = 1; b <= 3; ++b)
        for (int32_t count = 1; count <= 2; ++count)
          if (count == 2 || b == 1) conds.push_back({kind, a, b, count});
  std::vector<std::vector<uint8_t>> universe;
  for (int32_t a = 0; a <= 4; ++a)
    for (int32_t b = 0; b <= 4; ++b) universe.push_back(T.Record({a, b}));
  int checked = 0;
  for (const TCond& a : conds)
    for (const TCond& b : conds) {
      auto x = Make(a);
      auto y = Make(b);
      if (!TVDBTableData::CanIntersectScanConditions(*x, *y)) continue;
      std::vector<bool> both;
      for (auto& key : universe)
        both.push_back(T.Table->ScanConditionHolds(*x, key.data()) && T.Table->ScanConditionHolds(*y, key.data()));
      bool merged = false, empty = false;
      T.Table->IntersectScanConditions(*x, *y, merged, empty);
      SCOPED_TRACE(::testing::Message() << int(a.Kind) << "(" << a.A << "," << a.B << ")/" << a.Count << " vs "
                                        << int(b.Kind) << "(" << b.A << "," << b.B << ")/" << b.Count);
      if (empty) {
        EXPECT_EQ(std::count(both.begin(), both.end(), true), 0);
      } else if (merged) {
        for (size_t k = 0; k < universe.size(); ++k)
          ASSERT_EQ(T.Table->ScanConditionHolds(*x, universe[k].data()), both[k]) << "key " << k;
      }
      ++checked;
    }
  EXPECT_GT(checked, 1000);
}

// ---- Planning ----------------------------------------------------------------------------------------------

class PlannerTest : public ::testing::Test {
protected:
  PlannerTest()
      : T({u"ID", u"A", u"B"}, {{u"PK", {{u"ID"}}, true, true}, {u"ByA", {{u"A"}}}, {u"ByB", {{u"B"}}}}) {
    for (int32_t i = 0; i < 400; ++i) T.Insert({i, i % 40, i % 2});
  }
  void Plan(TVDBExpression& e, TVDBScanSearchConditionArray& c, int32_t& start, int32_t& stop, bool forward = true) {
    T.Table->BuildScanConditions(T.Cursor, c, forward, &e, nullptr);
    c.AddExpressionConditions(T.Table->IndexManager->IndexDefs, 0);
    bool empty = false;
    T.Table->IntersectAllScanConditions(c, empty);
    ASSERT_FALSE(empty);
    T.Table->ChooseScanConditions(T.Cursor, c, stop, start, forward, true);
  }
  // The cursor's range: from the key of a record of the values low to that of high, both included.
  void SetRange(const std::vector<std::optional<int32_t>>& low, const std::vector<std::optional<int32_t>>& high) {
    T.KeyLow = T.Record(low);
    T.KeyHigh = T.Record(high);
    T.KeyLow.resize(size_t(T.Cursor.KeyBufferSize));
    T.KeyHigh.resize(size_t(T.Cursor.KeyBufferSize));
    T.Cursor.RangeStartKey = T.KeyLow.data();
    T.Cursor.RangeStartFieldCount = 1;
    T.Cursor.RangeEndKey = T.KeyHigh.data();
    T.Cursor.RangeEndFieldCount = 1;
  }
  TTableFixture T;
};

TEST_F(PlannerTest, BoundsOnOneValueBecomeOneEquality) {
  TVDBStandInExpression e(&T.Fields());
  e.AddComparison(u"A", coGreaterOrEqual, Int(5));
  e.AddComparison(u"A", coLessOrEqual, Int(5));
  TVDBScanSearchConditionArray c;
  T.Table->BuildScanConditions(T.Cursor, c, true, &e, nullptr);
  c.AddExpressionConditions(T.Table->IndexManager->IndexDefs, 0);
  bool empty = false;
  T.Table->IntersectAllScanConditions(c, empty);
  ASSERT_FALSE(empty);
  ASSERT_EQ(c.Count(), 2); // the equality and the expression item
  EXPECT_EQ(c[0].ScanKind, skEqual);
  EXPECT_EQ(c[0].IndexID, T.IndexID(u"ByA"));
  ASSERT_TRUE(T.Table->Locate(T.Cursor, &e));
  EXPECT_EQ(T.Cursor.CurrentRecordID.PageNo, 5);
}

TEST_F(PlannerTest, ContradictionFindsNothingWithoutReadingARecord) {
  TVDBStandInExpression e(&T.Fields());
  e.AddComparison(u"A", coEqual, Int(5));
  e.AddComparison(u"A", coGreater, Int(7));
  const int64_t reads = T.Table->Store().Reads;
  EXPECT_FALSE(T.Table->Locate(T.Cursor, &e));
  EXPECT_EQ(T.Table->Store().Reads, reads);
  auto& f = T.SetFilter();
  f.AddComparison(u"A", coEqual, Int(5));
  f.AddComparison(u"A", coGreater, Int(7));
  EXPECT_EQ(T.Table->GetRecordCount(T.Cursor), 0);
  EXPECT_EQ(T.Walk(), std::vector<int32_t>{});
  EXPECT_EQ(T.Table->Store().Reads, reads);
}

TEST_F(PlannerTest, ChoosesDirectCheapestOrFullScan) {
  // A unique one-column equality is taken without costing.
  {
    TVDBStandInExpression e(&T.Fields());
    e.AddComparison(u"B", coEqual, Int(1));
    e.AddComparison(u"ID", coEqual, Int(10));
    TVDBScanSearchConditionArray c;
    int32_t start, stop;
    Plan(e, c, start, stop);
    ASSERT_GE(start, 0);
    EXPECT_EQ(c[start].IndexID, T.IndexID(u"PK"));
    EXPECT_EQ(stop, -1);
  }
  // The selective range wins over the wide one.
  {
    TVDBStandInExpression e(&T.Fields());
    e.AddComparison(u"B", coEqual, Int(1));
    e.AddComparison(u"A", coEqual, Int(3));
    TVDBScanSearchConditionArray c;
    int32_t start, stop;
    Plan(e, c, start, stop);
    ASSERT_GE(start, 0);
    EXPECT_EQ(c[start].IndexID, T.IndexID(u"ByA"));
  }
  // A range that holds nearly every record loses to the full scan.
  {
    TVDBStandInExpression e(&T.Fields());
    e.AddComparison(u"A", coGreaterOrEqual, Int(0));
    e.AddComparison(u"B", coGreaterOrEqual, Int(0));
    TVDBScanSearchConditionArray c;
    int32_t start, stop;
    Plan(e, c, start, stop);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(stop, -1);
  }
  // One condition on the cursor's own index is used as it is.
  {
    T.UseIndex(u"ByB");
    TVDBStandInExpression e(&T.Fields());
    e.AddComparison(u"B", coGreaterOrEqual, Int(0));
    TVDBScanSearchConditionArray c;
    int32_t start, stop;
    Plan(e, c, start, stop);
    ASSERT_GE(start, 0);
    EXPECT_EQ(c[start].IndexID, T.IndexID(u"ByB"));
  }
  // Both bounds: a backward search seeks to the upper bound first.
  {
    T.UseIndex(nullptr);
    TVDBStandInExpression e(&T.Fields());
    e.AddComparison(u"ID", coGreater, Int(100));
    e.AddComparison(u"ID", coLess, Int(110));
    for (bool forward : {true, false}) {
      TVDBScanSearchConditionArray c;
      int32_t start, stop;
      Plan(e, c, start, stop, forward);
      ASSERT_GE(start, 0);
      ASSERT_GE(stop, 0);
      EXPECT_EQ(c[start].ScanKind, forward ? skAfter : skBefore);
      EXPECT_EQ(c[stop].ScanKind, forward ? skBefore : skAfter);
    }
  }
}

TEST_F(PlannerTest, CoveredComparisonsAreBackAfterEveryScan) {
  auto& f = T.SetFilter();
  f.AddComparison(u"A", coEqual, Int(3));
  f.AddComparison(u"B", coEqual, Int(1));
  EXPECT_EQ(T.Walk().size(), 10u);
  EXPECT_EQ(f.OperandCount(), 2);
  // A scan that raises half-way puts them back as well.
  int calls = 0;
  T.Cursor.FilterCallback = [&](const uint8_t*, void*) -> bool {
    if (++calls == 3) throw EVDBException::CreateNative(7, u"callback failed");
    return true;
  };
  T.Cursor.RecordBitmap->Reset();
  T.Cursor.AtBeginning = true;
  EXPECT_EQ(NativeCodeOf([&] { T.Table->GetRecordCount(T.Cursor); }), 7);
  EXPECT_EQ(f.OperandCount(), 2);
  T.Cursor.FilterCallback = nullptr;
  T.Cursor.RecordBitmap->Reset();
  // The filter still tests what it tested before.
  std::vector<uint8_t> yes = T.Record({3, 3, 1}), no = T.Record({43, 3, 0});
  f.SetRecordBuffer(yes.data(), false);
  EXPECT_TRUE(f.EvaluateCondition());
  f.SetRecordBuffer(no.data(), false);
  EXPECT_FALSE(f.EvaluateCondition());
}

// A count over a range of the cursor's own index names each record it finds: the set is kept as a list of
// them in index order, not as bits from the index's first entry on, and steps still go through it.
TEST_F(PlannerTest, ACountOverTheCursorIndexListsItsRecords) {
  T.UseIndex(u"ByA");
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "whole range");
    T.Cursor.RecordBitmap->Reset();
    SetRange({37, 37, 37}, {38, 38, 38});
    if (filtered) T.SetFilter().AddComparison(u"ID", coLess, Int(200));
    EXPECT_EQ(T.Table->GetRecordCount(T.Cursor), filtered ? 10 : 20);
    EXPECT_TRUE(T.Cursor.RecordBitmap->HasRecordOrder());
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 400; ++i)
      if ((i % 40 == 37 || i % 40 == 38) && (!filtered || i < 200)) ids.push_back(i);
    std::stable_sort(ids.begin(), ids.end(), [](int32_t a, int32_t b) { return a % 40 < b % 40; });
    EXPECT_EQ(T.Walk(), ids);
    T.Cursor.Filter.reset();
  }
}

TEST_F(PlannerTest, RangeOnTheCursorIndexReadsOnlyItsRecords) {
  T.UseIndex(u"PK");
  SetRange({100, 0, 0}, {119, 0, 0});
  auto& f = T.SetFilter();
  f.AddComparison(u"B", coEqual, Int(1));
  const int64_t reads = T.Table->Store().Reads;
  EXPECT_EQ(T.Table->GetRecordCount(T.Cursor), 10);
  EXPECT_LE(T.Table->Store().Reads - reads, 20);
}

// A filtered cursor without a usable index weighs the indexes on its first step only; the later steps read
// on with the filter alone. A reset, changed records, a new index or another filter still give the rows a
// fresh plan gives.
TEST(SearchSteps, ReadOnAfterAFullScanPlanAndGiveTheSameRows) {
  TTableFixture t({u"A", u"B"});
  for (int32_t i = 0; i < 30; ++i) t.Insert({i % 3, i});
  auto& f = t.SetFilter();
  f.AddComparison(u"A", coEqual, Int(1));
  TVDBRecordBitmap& bitmap = *t.Cursor.RecordBitmap;
  EXPECT_FALSE(bitmap.FullScanPlanned);
  auto step = [&] {
    EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
    return t.Cursor.CurrentRecordID.PageNo;
  };
  t.Cursor.AtBeginning = true;
  t.Cursor.AtEnd = false;
  EXPECT_EQ(step(), 1);
  EXPECT_TRUE(bitmap.FullScanPlanned);
  EXPECT_EQ(step(), 4);
  // A matching record added behind the walk is met; the change counter made the plan go.
  const TVDBRecordID here = t.Cursor.CurrentRecordID;
  t.Insert({1, 99});
  t.Cursor.CurrentRecordID = here;
  t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
  EXPECT_EQ(step(), 7);
  EXPECT_TRUE(bitmap.FullScanPlanned); // planned afresh, again a full scan
  std::vector<int32_t> rest;
  for (uint8_t r = t.Table->GetRecord(t.Cursor, grmNext); r == grOK; r = t.Table->GetRecord(t.Cursor, grmNext))
    rest.push_back(t.Cursor.CurrentRecordID.PageNo);
  EXPECT_EQ(rest, (std::vector<int32_t>{10, 13, 16, 19, 22, 25, 28, 30}));
  // Walking back from the end uses what the forward steps learnt and gives the same rows reversed.
  EXPECT_EQ(t.Walk(false), (std::vector<int32_t>{30, 28, 25, 22, 19, 16, 13, 10, 7, 4, 1}));
  t.Cursor.ResetRecordBitmap();
  EXPECT_FALSE(bitmap.FullScanPlanned);
  // Another filter on the same cursor: its own rows, whatever the last one learnt.
  EXPECT_EQ(t.Walk().size(), 11u);
  auto& g = t.SetFilter();
  g.AddComparison(u"B", coGreater, Int(26));
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{27, 28, 29, 30}));
}

TEST(SearchSteps, AnIndexRangePlanIsWeighedAtEveryStep) {
  TTableFixture t({u"A", u"B"}, {{u"ByB", {{u"B"}}, true}});
  for (int32_t i = 0; i < 200; ++i) t.Insert({i % 3, i});
  auto& f = t.SetFilter();
  f.AddComparison(u"B", coGreaterOrEqual, Int(190));
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{190, 191, 192, 193, 194, 195, 196, 197, 198, 199}));
  EXPECT_FALSE(t.Cursor.RecordBitmap->FullScanPlanned);
}

// ---- Metamorphic and SQLite checks ---------------------------------------------------------------------------

struct TRow {
  int32_t A, B;
  std::optional<int32_t> C;
};

struct TComparison {
  const char16_t* Field;
  uint8_t Op;
  int32_t Value;
};

bool Holds(const TRow& r, const TComparison& c) {
  std::optional<int32_t> v = c.Field[0] == u'A' ? r.A : c.Field[0] == u'B' ? std::optional<int32_t>(r.B) : r.C;
  if (!v) return false;
  switch (c.Op) {
  case coEqual: return *v == c.Value;
  case coLess: return *v < c.Value;
  case coGreater: return *v > c.Value;
  case coLessOrEqual: return *v <= c.Value;
  case coGreaterOrEqual: return *v >= c.Value;
  case coNotEqual: return *v != c.Value;
  }
  return false;
}

const char* SqlOp(uint8_t op) {
  static const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
  return ops[op];
}

struct TQuery {
  std::vector<TComparison> Filter;
  std::vector<TComparison> Locate;
  const char16_t* Index = nullptr; // the cursor's order, nil: physical
  // A range on the first column of the cursor's index.
  bool HasRange = false;
  std::optional<int32_t> Low, High;
  bool LowExclusive = false, HighExclusive = false;
};

int32_t FirstColumnValue(const TRow& r, const char16_t* index) { return UnicodeString(index) == u"ByB" ? r.B : r.A; }

bool InRange(const TRow& r, const TQuery& q) {
  if (!q.HasRange || !q.Index) return true;
  const int32_t v = FirstColumnValue(r, q.Index);
  if (q.Low && (q.LowExclusive ? v <= *q.Low : v < *q.Low)) return false;
  if (q.High && (q.HighExclusive ? v >= *q.High : v > *q.High)) return false;
  return true;
}

class TModel {
public:
  explicit TModel(const std::vector<TRow>& rows) : FRows(rows) {}
  std::vector<int32_t> Rows(const TQuery& q) const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < int32_t(FRows.size()); ++i)
      if (InRange(FRows[size_t(i)], q) &&
          std::all_of(q.Filter.begin(), q.Filter.end(), [&](const TComparison& c) { return Holds(FRows[size_t(i)], c); }))
        out.push_back(i);
    auto key = [&](int32_t i) {
      const TRow& r = FRows[size_t(i)];
      const UnicodeString index = q.Index ? q.Index : u"";
      if (index == u"ByA") return std::make_tuple(r.A, 0, i);
      if (index == u"ByB") return std::make_tuple(r.B, 0, i);
      if (index == u"ByAB") return std::make_tuple(r.A, -r.B, i); // B descending
      return std::make_tuple(0, 0, i);
    };
    std::sort(out.begin(), out.end(), [&](int32_t x, int32_t y) { return key(x) < key(y); });
    return out;
  }
  std::optional<int32_t> Located(const TQuery& q) const {
    for (int32_t i : Rows(q))
      if (std::all_of(q.Locate.begin(), q.Locate.end(), [&](const TComparison& c) { return Holds(FRows[size_t(i)], c); }))
        return i;
    return std::nullopt;
  }

private:
  const std::vector<TRow>& FRows;
};

std::vector<TIndexSpec> AllIndexes() {
  return {{u"ByA", {{u"A"}}}, {u"ByB", {{u"B"}}}, {u"ByAB", {{u"A"}, {u"B", true}}}};
}

std::vector<TRow> RandomRows(std::mt19937& random, int n) {
  std::vector<TRow> rows;
  for (int i = 0; i < n; ++i) {
    TRow r{int32_t(random() % 12), int32_t(random() % 6), std::nullopt};
    if (random() % 4) r.C = int32_t(random() % 20);
    rows.push_back(r);
  }
  return rows;
}

std::vector<TComparison> RandomConjunction(std::mt19937& random) {
  static const char16_t* fields[] = {u"A", u"B", u"C"};
  std::vector<TComparison> out;
  const int n = 1 + int(random() % 3);
  for (int i = 0; i < n; ++i)
    out.push_back({fields[random() % 3], uint8_t(random() % 6), int32_t(random() % 14) - 1});
  return out;
}

void Fill(TTableFixture& t, const std::vector<TRow>& rows) {
  for (const TRow& r : rows) t.Insert({r.A, r.B, r.C});
}

void Install(TTableFixture& t, const TQuery& q) {
  t.UseIndex(q.Index);
  t.Cursor.RecordBitmap->Reset();
  t.Cursor.RangeStartKey = t.Cursor.RangeEndKey = nullptr;
  if (q.HasRange && q.Index) {
    auto key = [&](std::vector<uint8_t>& buffer, int32_t v) {
      buffer = t.Record({v, v, v});
      buffer.resize(size_t(t.Cursor.KeyBufferSize), 0);
      return buffer.data();
    };
    if (q.Low) t.Cursor.RangeStartKey = key(t.KeyLow, *q.Low);
    if (q.High) t.Cursor.RangeEndKey = key(t.KeyHigh, *q.High);
    t.Cursor.RangeStartFieldCount = t.Cursor.RangeEndFieldCount = 1;
    t.Cursor.RangeStartExclusive = q.LowExclusive;
    t.Cursor.RangeEndExclusive = q.HighExclusive;
  }
  if (q.Filter.empty()) {
    t.Cursor.Filter.reset();
    return;
  }
  auto& f = t.SetFilter();
  for (const TComparison& c : q.Filter) f.AddComparison(c.Field, c.Op, Int(c.Value));
}

TEST(SearchMetamorphic, SameRowsWithAndWithoutIndexesAndPlans) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 6; ++round) {
    const std::vector<TRow> rows = RandomRows(random, 60 + round * 40);
    TModel model(rows);
    TTableFixture indexed({u"A", u"B", u"C"}, AllIndexes());
    TTableFixture plain({u"A", u"B", u"C"});
    Fill(indexed, rows);
    Fill(plain, rows);
    for (int q = 0; q < 40; ++q) {
      static const char16_t* orders[] = {nullptr, u"ByA", u"ByB", u"ByAB"};
      TQuery query;
      query.Filter = RandomConjunction(random);
      query.Locate = RandomConjunction(random);
      query.Index = orders[random() % 4];
      if (q % 7 == 0) query.Filter.clear();
      if (query.Index && random() % 3 == 0) {
        query.HasRange = true;
        if (random() % 4) query.Low = int32_t(random() % 8);
        if (random() % 4) query.High = int32_t(random() % 12);
        query.LowExclusive = random() % 2;
        query.HighExclusive = random() % 2;
      }
      const std::vector<int32_t> expected = model.Rows(query);
      std::vector<int32_t> reversed(expected.rbegin(), expected.rend());
      for (int variant = 0; variant < 3; ++variant) {
        TTableFixture& t = variant == 2 ? plain : indexed;
        TQuery actual = query;
        if (variant == 2 && actual.Index) continue; // no index to follow
        t.Table->ForceFullScan = variant == 1;
        SCOPED_TRACE(::testing::Message() << "round " << round << " query " << q << " variant " << variant);
        Install(t, actual);
        EXPECT_EQ(t.Walk(), expected);
        t.Cursor.RecordBitmap->Reset();
        EXPECT_EQ(t.Walk(false), reversed);
        EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), int64_t(expected.size()));
        TVDBStandInExpression e(&t.Fields());
        for (const TComparison& c : actual.Locate) e.AddComparison(c.Field, c.Op, Int(c.Value));
        t.Cursor.AtBeginning = true;
        const bool found = t.Table->Locate(t.Cursor, &e);
        const std::optional<int32_t> want = model.Located(actual);
        EXPECT_EQ(found, want.has_value());
        if (found && want) {
          EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, *want);
        }
        EXPECT_EQ(e.OperandCount(), int32_t(actual.Locate.size()));
        // Single steps from a record, planned afresh each time (no bitmap): the neighbours in the model.
        for (size_t i = 0; i < expected.size(); i += 1 + expected.size() / 5) {
          for (bool forward : {true, false}) {
            t.Cursor.CurrentRecordID = {expected[i], 0};
            t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
            std::vector<uint8_t> current = t.Record({rows[size_t(expected[i])].A, rows[size_t(expected[i])].B,
                                                     rows[size_t(expected[i])].C});
            t.Cursor.RecordBuffer = current.data();
            TVDBRecordID next;
            const bool stepped = t.Table->FindRecord(t.Cursor, nullptr, false, nullptr, &next, forward, false, nullptr);
            t.Cursor.RecordBuffer = t.Buffer.data();
            const bool exists = forward ? i + 1 < expected.size() : i > 0;
            ASSERT_EQ(stepped, exists) << "from " << expected[i] << (forward ? " forward" : " backward");
            if (exists) {
              EXPECT_EQ(next.PageNo, expected[forward ? i + 1 : i - 1]);
            }
          }
        }
        // One record per distinct A: the first of each run in index order.
        if (actual.Index && UnicodeString(actual.Index) == u"ByAB") {
          std::vector<int32_t> distinct;
          for (int32_t i : expected)
            if (distinct.empty() || rows[size_t(distinct.back())].A != rows[size_t(i)].A) distinct.push_back(i);
          t.Cursor.TemporaryIndexFieldCount = 1;
          t.Cursor.RecordBitmap->Reset();
          t.Cursor.RecordBitmap->ChangeStamp = -7; // plan every step
          EXPECT_EQ(t.Walk(), distinct);
          EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), int64_t(distinct.size()));
          EXPECT_EQ(t.Walk(false), std::vector<int32_t>(distinct.rbegin(), distinct.rend()));
          t.Cursor.TemporaryIndexFieldCount = 0;
          t.Cursor.RecordBitmap->Reset();
        }
        t.Table->ForceFullScan = false;
      }
    }
  }
}

TEST(SearchMetamorphic, CountsAndSetsAgreeWithSQLite) {
  std::mt19937 random(777);
  const std::vector<TRow> rows = RandomRows(random, 300);
  std::vector<std::vector<TComparison>> filters;
  for (int i = 0; i < 30; ++i) filters.push_back(RandomConjunction(random));
  std::ostringstream script;
  script << "import sqlite3\ndb = sqlite3.connect(':memory:')\n"
         << "db.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER)')\n"
         << "db.execute('CREATE INDEX ta ON t (a)')\nrows = [";
  for (size_t i = 0; i < rows.size(); ++i)
    script << "(" << i << "," << rows[i].A << "," << rows[i].B << "," << (rows[i].C ? std::to_string(*rows[i].C) : "None")
           << "),";
  script << "]\ndb.executemany('INSERT INTO t VALUES (?,?,?,?)', rows)\n";
  for (const auto& f : filters) {
    script << "print(' '.join(str(r[0]) for r in db.execute('SELECT id FROM t WHERE ";
    for (size_t k = 0; k < f.size(); ++k)
      script << (k ? " AND " : "") << char(std::tolower(char(f[k].Field[0]))) << " " << SqlOp(f[k].Op) << " "
             << f[k].Value;
    script << " ORDER BY a, b DESC, id')))\n";
  }
  const std::optional<std::string> out = RunPython(script.str());
  if (!out) GTEST_SKIP() << "python3 with sqlite3 is not available";
  std::istringstream lines(*out);
  TTableFixture t({u"A", u"B", u"C"}, AllIndexes());
  Fill(t, rows);
  for (const auto& f : filters) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<int32_t> expected;
    std::istringstream ids(line);
    for (int32_t id; ids >> id;) expected.push_back(id);
    TQuery query;
    query.Filter = f;
    query.Index = u"ByAB";
    Install(t, query);
    EXPECT_EQ(t.Walk(), expected);
    EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), int64_t(expected.size()));
  }
}

TEST(SearchErrors, CurrentRecordThatCannotBePlacedInTheCursorIndex) {
  TTableFixture t({u"A", u"B"}, {{u"ByA", {{u"A"}}}, {u"ByB", {{u"B"}}}});
  for (int32_t i = 0; i < 50; ++i) t.Insert({i % 10, i});
  t.UseIndex(u"ByB");
  TVDBStandInExpression e(&t.Fields());
  e.AddComparison(u"A", coEqual, Int(3));
  // The current record is gone from the store: the step after it on another index's range cannot start.
  t.Cursor.CurrentRecordID = {13, 0};
  t.Cursor.AtBeginning = false;
  t.Table->Store().Slots[13].reset();
  TVDBRecordID id;
  const EVDBException err = CaughtVDB([&] { t.Table->FindRecord(t.Cursor, &e, false, nullptr, &id, true, false, nullptr); });
  EXPECT_EQ(err.NativeError(), 10387);
  EXPECT_NE(err.Message().find(u"Cannot find record position in index " + IntToStr(int64_t(t.IndexID(u"ByB"))) +
                               u", RecordID = 13 0"),
            UnicodeString::npos);
  EXPECT_EQ(e.OperandCount(), 1); // the comparison is back
  // A start beyond the conditions is refused.
  TVDBScanSearchConditionArray c;
  c.AddExpressionItem(&e);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->ScanRange(t.Cursor, c, false, nullptr, id, true, true, -1, 1); }), 10382);
}

} // namespace
