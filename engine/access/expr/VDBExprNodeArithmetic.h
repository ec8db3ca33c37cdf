// Nodes that compute values: arithmetic (+, unary minus, *, / and the mathematical functions) and the
// string functions (||, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS, SUBSTRING).
//
// Notes on the design:
//  1. A null operand of a mathematical function raises 30016 "Value is Null"; + and || of a null are null.
//  2. A function whose result is undefined (SQRT(-1), LOG(0), ACOS(2)) raises instead of storing a NaN, and
//     a result that must fit 32 bits (CEIL, FLOOR, one-operand ROUND) raises when it does not.
#pragma once

#include "engine/access/expr/VDBExprNode.h"

namespace qzr {

class TVDBExprNodeArithmetic : public TVDBExprNode {
public:
  explicit TVDBExprNodeArithmetic(uint8_t op) : TVDBExprNode(op, true, false) {}
  TVDBVariant& GetValue() override;
  uint8_t GetDataType() override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeArithmetic"; }
};

class TVDBExprNodeStringFunction : public TVDBExprNode {
public:
  explicit TVDBExprNodeStringFunction(uint8_t op) : TVDBExprNode(op, true, false) {}
  TVDBVariant& GetValue() override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeStringFunction"; }
};

} // namespace qzr
