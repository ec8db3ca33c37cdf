// Facts of the node base: operator names and the comparison tables, the aggregation protocol through
// ordinary nodes, constants' sizes, and which record source a field reference binds to.
#include "engine/access/expr/VDBExprNode.h"
#include "engine/access/expr/VDBExprNodeAggregated.h"
#include "engine/access/expr/VDBExprNodeArithmetic.h"
#include "engine/access/expr/VDBExprNodeCase.h"
#include "engine/access/expr/VDBExprNodeDateFunction.h"

#include "tests/engine/access/sql/ExprTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qzr;

namespace {

TEST(VDBExprNode, OperatorNames) {
  const std::pair<uint8_t, const char*> names[] = {
      {0, "unknown"},  {1, "="},       {2, "<>"},      {3, ">"},        {4, "<"},         {5, ">="},
      {6, "<="},       {7, "NOT"},     {8, "AND"},     {9, "OR"},       {10, "unknown"},  {14, "unknown"},
      {15, "LIKE"},    {16, "NOT LIKE"}, {17, "IS NULL"}, {18, "IS NOT NULL"}, {19, "unknown"}, {21, "+"},
      {22, "-"},       {23, "*"},      {24, "/"},      {25, "||"},      {26, "UPPER"},    {30, "RTRIM"},
      {31, "unknown"}, {33, "unknown"}, {34, "SUM"},   {38, "COUNT"},   {39, "COUNT(*)"}, {40, "unknown"},
      {65, "unknown"}, {200, "unknown"},
  };
  for (const auto& [op, name] : names) EXPECT_EQ(qzrtest::Narrow(OperatorName(op)), name) << int(op);
}

// Names in statements match without regard to the case of ASCII letters, and of nothing else.
TEST(VDBExprNode, NamesMatchWithoutRegardToTheCaseOfASCIILetters) {
  const struct {
    const char16_t* A;
    const char16_t* B;
    bool Same;
  } cases[] = {
      {u"ParentID", u"PARENTID", true}, {u"id", u"ID", true},         {u"a_1", u"A_1", true},
      {u"", u"", true},                 {u"ID", u"I", false},         {u"I", u"ID", false},
      {u"@", u"`", false},              {u"[", u"{", false},          {u"^", u"~", false},
      {u"\u00e4", u"\u00c4", false},    {u"\u00e4", u"\u00e4", true}, {u"Idx", u"Idy", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameName(c.A, c.B), c.Same) << qzrtest::Narrow(c.A) << " " << qzrtest::Narrow(c.B);
    EXPECT_EQ(SameName(c.B, c.A), c.Same) << qzrtest::Narrow(c.B) << " " << qzrtest::Narrow(c.A);
  }
}

TEST(VDBExprNode, MirroredAndNegatedComparisons) {
  const uint8_t mirrored[] = {0, 1, 2, 4, 3, 6, 5, 0};
  const uint8_t negated[] = {0, 2, 1, 6, 5, 4, 3, 0};
  for (uint8_t op = 0; op < 8; ++op) {
    EXPECT_EQ(MirrorComparisonOperator(op), mirrored[op]) << int(op);
    EXPECT_EQ(NegateComparisonOperator(op), negated[op]) << int(op);
  }
}

std::unique_ptr<TVDBExprNodeConst> Int(int32_t v) {
  auto c = std::make_unique<TVDBExprNodeConst>();
  c->Value.Clear(bftInteger);
  c->Value.SetAsInteger(v);
  return c;
}

TEST(VDBExprNode, AggregationThroughOrdinaryNodes) {
  // COUNT(*) + 1: the sum is aggregated because an operand is; a count set on the sum does not reach below.
  auto sum = std::make_unique<TVDBExprNodeArithmetic>(eoAdd);
  auto* count = static_cast<TVDBExprNodeAggregated*>(sum->AddOperand(std::make_unique<TVDBExprNodeAggregated>(eoCountAll)));
  sum->AddOperand(Int(1));
  EXPECT_TRUE(sum->IsAggregated());
  EXPECT_FALSE(sum->IsCountAll());
  sum->ResetAggregates();
  sum->Accumulate();
  sum->Accumulate();
  sum->SetAggregateCount(10);
  EXPECT_EQ(count->Count, 2);
  EXPECT_EQ(sum->GetValue().GetAsInteger(), 3);
  count->SetAggregateCount(10);
  EXPECT_EQ(sum->GetValue().GetAsInteger(), 11);
  // x + 1 is not aggregated.
  auto plain = std::make_unique<TVDBExprNodeArithmetic>(eoAdd);
  plain->AddOperand(Int(1));
  plain->AddOperand(Int(2));
  EXPECT_FALSE(plain->IsAggregated());
}

TEST(VDBExprNode, ConstantSizes) {
  TVDBExprNodeConst narrow, wide, number;
  narrow.Value.Clear(bftString);
  narrow.Value.SetAsString("abc");
  wide.Value.Clear(bftWideString);
  wide.Value.SetAsWideString(u"abc");
  number.Value.Clear(bftInteger);
  number.Value.SetAsInteger(123);
  EXPECT_EQ(narrow.GetDataSize(), 3);
  EXPECT_EQ(wide.GetDataSize(), 6);
  EXPECT_EQ(number.GetDataSize(), 0);
  EXPECT_EQ(narrow.GetDataType(), aftString);
  EXPECT_EQ(TVDBExprNodeConst().GetDataType(), 0);
}

TEST(VDBExprNode, AReferenceBindsToItsOwnSourceBeforeTheOuterOne) {
  qzrtest::TExprTable inner, outer;
  inner.SetInt(0, 1);
  outer.SetInt(0, 2);
  TVDBExprNodeField id(nullptr, u"", u"ID");
  id.BindToCursor(&inner.Source, nullptr, &outer.Source);
  EXPECT_FALSE(id.Outer);
  EXPECT_EQ(id.Cursor, &inner.Source);
  EXPECT_EQ(id.GetValue().GetAsInteger(), 1);
  // A name only the outer source has binds there, still as an inner reference.
  TVDBFieldDefs fields;
  TVDBFieldDef& f = fields.AddFieldDef();
  f.SetName(u"ONLYHERE");
  f.SetDataType(aftInteger, 0);
  fields.CalculateOffsets();
  TVDBFieldDefsSource source(fields);
  TVDBExprNodeField parent(nullptr, u"", u"PARENTID");
  parent.BindToCursor(&source, nullptr, &outer.Source);
  EXPECT_EQ(parent.Cursor, &outer.Source);
  EXPECT_FALSE(parent.Outer);
  TVDBExprNodeField nowhere(nullptr, u"", u"NOWHERE");
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { nowhere.BindToCursor(&source, nullptr, &outer.Source); }), 30115);
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { nowhere.BindToCursor(nullptr); }), 30202);
}

std::unique_ptr<TVDBExprNodeConst> Str(const char* text) {
  auto c = std::make_unique<TVDBExprNodeConst>();
  c->Value.Clear(bftString);
  c->Value.SetAsString(text);
  return c;
}

// A leaf whose value follows from nothing, as a constant's, that counts how often it is asked for.
class TCountedValue final : public TVDBExprNode {
public:
  explicit TCountedValue(int32_t v) {
    Value.Clear(bftInteger);
    Value.SetAsInteger(v);
  }
  explicit TCountedValue(const char* text) {
    Value.Clear(bftString);
    Value.SetAsString(text);
  }
  TVDBVariant& GetValue() override {
    ++Evaluations;
    return Value;
  }
  bool IsPure() const override { return true; }
  const char16_t* ClassName() const override { return u"TCountedValue"; }
  int Evaluations = 0;
};

// A pure node whose operands have one value computes it on its first evaluation and keeps it until Prepare;
// a node that reads RAND, the clock or a count of rows computes on every evaluation, and so does a pure node
// over such a node; a computation that fails keeps nothing and fails again.
TEST(VDBExprNode, APureNodeOverOneValueComputesItOnce) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<TVDBExprNode>(std::unique_ptr<TVDBExprNode>)> make;
    bool counted;      // the counted value is a number, else a text
    bool oneValue;     // HasOneValue
    int evaluations;   // of the counted value in three evaluations of the node
    const char* value; // the node's value as text; nullptr: each evaluation raises
  } cases[] = {
      {"ABS", [](auto v) { auto n = std::make_unique<TVDBExprNodeArithmetic>(eoAbs); n->AddOperand(std::move(v)); return n; }, true, true, 1, "5"},
      {"UPPER", [](auto v) { auto n = std::make_unique<TVDBExprNodeStringFunction>(eoUpper); n->AddOperand(std::move(v)); return n; }, false, true, 1, "'AB'"},
      {"||", [](auto v) { auto n = std::make_unique<TVDBExprNodeStringFunction>(eoConcat); n->AddOperand(std::move(v)); n->AddOperand(Str("c")); return n; }, false, true, 1, "'abc'"},
      {"CAST", [](auto v) { auto n = std::make_unique<TVDBExprNodeCast>(aftString); n->AddOperand(std::move(v)); return n; }, true, true, 1, "'5'"},
      {"UPPER(UPPER)", [](auto v) {
         auto inner = std::make_unique<TVDBExprNodeStringFunction>(eoUpper);
         inner->AddOperand(std::move(v));
         auto n = std::make_unique<TVDBExprNodeStringFunction>(eoUpper);
         n->AddOperand(std::move(inner));
         return n;
       }, false, true, 1, "'AB'"},
      {"RAND", [](auto v) { auto n = std::make_unique<TVDBExprNodeArithmetic>(eoRand); n->AddOperand(std::move(v)); n->Operand(0)->Value.SetAsInteger(1); return n; }, true, false, 3, "0"},
      {"* ROWNUM", [](auto v) {
         auto n = std::make_unique<TVDBExprNodeArithmetic>(eoMultiply);
         n->AddOperand(std::move(v));
         n->AddOperand(std::make_unique<TVDBExprNodeSystem>(eoRowNum));
         n->Operand(0)->Value.SetAsInteger(0);
         return n;
       }, true, false, 3, "0"},
      {"SQRT", [](auto v) { auto n = std::make_unique<TVDBExprNodeArithmetic>(eoSqrt); n->AddOperand(std::move(v)); n->Operand(0)->Value.SetAsInteger(-1); return n; }, true, true, 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto counted = c.counted ? std::make_unique<TCountedValue>(5) : std::make_unique<TCountedValue>("ab");
    TCountedValue* leaf = counted.get();
    std::unique_ptr<TVDBExprNode> node = c.make(std::move(counted));
    for (int i = 0; i < 3; ++i) {
      if (c.value) {
        EXPECT_EQ(qzrtest::ValueText(node->GetValue()), c.value);
      } else {
        EXPECT_THROW(node->GetValue(), Exception);
      }
    }
    EXPECT_EQ(leaf->Evaluations, c.evaluations);
    EXPECT_EQ(TVDBExprNode::HasOneValue(node.get()), c.oneValue);
    // Prepare forgets what was kept: the next evaluation computes again.
    node->Prepare();
    if (c.value) node->GetValue();
    EXPECT_EQ(leaf->Evaluations, c.value ? c.evaluations + 1 : c.evaluations);
  }
}

} // namespace

