// Nodes that compute values: arithmetic (+, unary minus, *, / and the mathematical functions) and the
// string functions (||, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS, SUBSTRING).
//
// Notes on the design:
//  1. A null operand of a mathematical function raises 30016 "Value is Null"; + and || of a null are null.
//  2. A function whose result is undefined (SQRT(-1), LOG(0), ACOS(2)) raises instead of storing a NaN, and
//     a result that must fit 32 bits (CEIL, FLOOR, one-operand ROUND) raises when it does not.
#pragma once

#include "engine/access/expr/VDBExprNode.h"

#include <memory>
#include <vector>

namespace qzr {

class TVDBExprNodeArithmetic : public TVDBExprNode {
public:
  explicit TVDBExprNodeArithmetic(uint8_t op) : TVDBExprNode(op, true, false) {}
  TVDBVariant& GetValue() override;
  bool IsPure() const override { return Operator != eoRand; }
  uint8_t GetDataType() override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeArithmetic"; }

private:
  void Evaluate();
};

class TVDBExprNodeStringFunction : public TVDBExprNode {
public:
  explicit TVDBExprNodeStringFunction(uint8_t op) : TVDBExprNode(op, true, false) {}
  void Prepare() override;
  TVDBVariant& GetValue() override;
  bool IsPure() const override { return true; }
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeStringFunction"; }

private:
  void Evaluate();
  void Concatenate();

  TVDBConstantTexts FTexts;                          // of the parts with one value, for ||
  bool FTextsReady = false;
  std::vector<std::unique_ptr<TVDBVariant>> FCopies; // the parts || reads as copies, by operand
  std::vector<const TVDBVariant*> FParts;            // where || reads each part of the current row
};

} // namespace qzr
