// The SQL aggregates SUM, AVG, MIN, MAX, COUNT and COUNT(*), with their running state inside the node: the
// grouping operator resets them per group, accumulates every row and then reads the value.
//
// Notes on the design:
//  1. DISTINCT is honoured: a value already accumulated in the group is skipped.
//  2. SUM of integers runs in 64 bits, so it does not wrap where the 32-bit type would.
#pragma once

#include "engine/access/expr/VDBExprNode.h"

#include <memory>
#include <vector>

namespace qzr {

class TVDBExprNodeAggregated : public TVDBExprNode {
public:
  explicit TVDBExprNodeAggregated(uint8_t op) : TVDBExprNode(op, true, false) {} // COUNT(*)
  TVDBExprNodeAggregated(uint8_t op, std::unique_ptr<TVDBExprNode> operand, bool distinct);
  ~TVDBExprNodeAggregated() override;

  TVDBVariant& GetValue() override;
  bool IsAggregated() const override { return true; }
  bool IsCountAll() const override { return Operator == eoCountAll; }
  void ResetAggregates() override;
  void Accumulate() override;
  void SetAggregateCount(int32_t count) override { Count = count; }
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  // Only a grouping operator evaluates aggregates; there the operand must bind (without the lookup flag).
  bool CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool lookupFlag,
                 const TVDBExprFieldSource* outerCursor) override;
  bool UsesOnlyFields(const UnicodeString&) override { return true; }
  const char16_t* ClassName() const override { return u"TVDBExprNodeAggregated"; }

  int32_t Count = 0;
  bool Distinct = false;
  TVDBVariant Sum; // AVG's running sum

private:
  bool SeenBefore(const TVDBVariant& v); // DISTINCT: true for a repeated value, which is then skipped
  std::vector<std::unique_ptr<TVDBVariant>> FSeen; // DISTINCT values of the group; owned
};

} // namespace qzr
