// The group-by operator over an input that counts its reads: COUNT(*) without GROUP BY answers from the
// input's row count, unless HAVING holds an aggregate, which must see every row.
#include "tests/engine/access/ao/AOTestSupport.h"

#include "engine/access/ao/VDBAOGroupBy.h"
#include "engine/access/expr/VDBExprNodeAggregated.h"
#include "engine/access/expr/VDBExprNodeBoolean.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::TValuesAO;

namespace {

// Reads counts steps to the next row, not field accesses, and the step that runs past the last row
// counts too. InternalRecordCount takes its answer from Rows.size() and leaves Reads alone, so the
// counter tells a real pass over the rows from a mere question for their number.
class TCountingAO : public TValuesAO {
public:
  using TValuesAO::TValuesAO;
  void InternalNext() override {
    ++Reads;
    TValuesAO::InternalNext();
  }
  bool CanSavePosition() const override { return true; } // stands for a base table
  int32_t Reads = 0;
};

std::unique_ptr<TVDBSQLExpression> CountAll() {
  return std::make_unique<TVDBSQLExpression>(std::make_unique<TVDBExprNodeAggregated>(eoCountAll));
}

struct TRun {
  int32_t Reads = 0;
  int32_t Rows = 0;
  // Stays at -1 when the result has no row, so that case cannot be mistaken for a count of 0.
  int64_t Count = -1;
};

TRun GroupCount(bool havingCounts) {
  std::vector<std::vector<int32_t>> rows;
  for (int32_t i = 0; i < 10; ++i) rows.push_back({i});
  auto input = std::make_unique<TCountingAO>(u"T", u"", std::vector<UnicodeString>{u"ID"}, rows);
  // Ownership of the input moves into the operator below, so this pointer is good only while the
  // operator keeps it alive.
  TCountingAO* counting = input.get();
  std::vector<TVDBSelectListItem> items(1);
  items[0].IsExpression = true;
  items[0].Alias = u"C";
  items[0].Expression = CountAll().release();
  TVDBAOGroupBy op(std::move(input), 0, items, nullptr);
  op.SetSelectList(items, 0, false);
  if (havingCounts) {
    // HAVING COUNT(*) > 5
    auto gt = std::make_unique<TVDBExprNodeComparison>(eoGreater, false, false, true);
    gt->AddOperand(std::make_unique<TVDBExprNodeAggregated>(eoCountAll));
    auto five = std::make_unique<TVDBExprNodeConst>();
    five->Value.SetAsInteger(5);
    gt->AddOperand(std::move(five));
    op.AddCondition(std::make_unique<TVDBSQLExpression>(std::move(gt)));
  }
  op.Execute(true, 0, 0);
  TRun run;
  for (op.First(); !op.Eof(); op.Next()) {
    ++run.Rows;
    TVDBVariant v;
    // GetFieldValue wants a link index, and links may be hidden, so the first visible column is
    // mapped to its link first.
    op.GetFieldValue(v, op.VisibleToLinkIndex(0), false);
    run.Count = v.GetAsLargeInt();
  }
  // Taken after the loop, so steps made in Execute and those made while fetching the result are
  // both included.
  run.Reads = counting->Reads;
  return run;
}

TEST(VDBAOGroupBy, CountAllWithoutGroupByReadsNoRow) {
  const TRun run = GroupCount(false);
  EXPECT_EQ(run.Reads, 0);
  EXPECT_EQ(run.Rows, 1);
  EXPECT_EQ(run.Count, 10);
}

TEST(VDBAOGroupBy, AnAggregateInHavingReadsEveryRow) {
  const TRun run = GroupCount(true);
  // Nine steps lead from row 0 to row 9, and the tenth reaches the end.
  EXPECT_EQ(run.Reads, 10);
  EXPECT_EQ(run.Rows, 1); // ten rows pass COUNT(*) > 5
  EXPECT_EQ(run.Count, 10);
}

} // namespace

