// The engine's own small expression class, created by CreateExpression until the SQL layer installs its
// parsed expressions: conditions built from comparisons of a field with a constant, IS [NOT] NULL and AND,
// bound to a list of field definitions (the cursor's layout of a record buffer). It parses nothing: every
// text is refused (TryParseValue answers False), so no default value counts as an expression.
//
// Notes on the design:
//  1. The expression owns every node it made (FNodes) until it is destroyed; the condition tree only points
//     at them, so nodes taken out for an index range and put back are never freed or freed twice.
//  2. A comparison with a null field or a null constant is null, which a condition counts as False.
#pragma once

#include "engine/storage/data/VDBExpression.h"

#include <initializer_list>
#include <vector>

namespace qzr {

class TVDBFieldDefs;

class TVDBStandInExpression : public TVDBExpression {
public:
  explicit TVDBStandInExpression(const TVDBFieldDefs* fields = nullptr) : FFields(fields) {}
  ~TVDBStandInExpression() override;

  // The fields that the conditions refer to (not owned; they must outlive the expression's use).
  void BindToFields(const TVDBFieldDefs* fields) { FFields = fields; }
  // New nodes, owned by this expression and not yet part of the condition. 10000 "Field '%s' not found"
  // style errors are not raised here: a name without a field gives 20057 when the node is used.
  TVDBExpressionNode* MakeComparison(const UnicodeString& fieldName, uint8_t op, const TVDBVariant& value,
                                     bool caseInsensitive = false, bool partial = false);
  TVDBExpressionNode* MakeNullTest(const UnicodeString& fieldName, bool notNull);
  TVDBExpressionNode* MakeAnd(std::initializer_list<TVDBExpressionNode*> operands);
  void SetCondition(TVDBExpressionNode* node) { FRoot = node; }
  TVDBExpressionNode* Condition() const { return FRoot; }
  // Appends a comparison to the condition, AND-ed with what is there.
  void AddComparison(const UnicodeString& fieldName, uint8_t op, const TVDBVariant& value,
                     bool caseInsensitive = false, bool partial = false) {
    AddConditionNode(MakeComparison(fieldName, op, value, caseInsensitive, partial));
  }
  int32_t OperandCount() const; // operands of the top AND; 1 for a single comparison, 0 when empty

  // Locate conditions: one equality per ";"-separated name (IS NULL for a null key), ANDed; 30112 when the
  // names and the values (one, or a variant array) differ in count. The other cursor-bound builders need
  // the SQL parser: 30035 "Not implemented yet".
  void ParseFilter(TVDBCursor& cursor, const UnicodeString& text, bool caseInsensitive, bool partial) override;
  void BuildLocateExpression(TVDBCursor& cursor, const UnicodeString& keyFields, const TVariant& keyValues,
                             bool caseInsensitive, bool partialKey) override;
  void BuildFieldComparison(TVDBCursor& cursor, const UnicodeString& fieldName, uint8_t op,
                            const TVDBVariant& value) override;
  void BindToCursor(TVDBCursor& cursor, bool flag1, bool flag2) override;

  bool TryParseValue(const UnicodeString& text) noexcept override { return false; }
  void SetRecordBuffer(const uint8_t* recordBuffer, bool outer) override { FRecord = recordBuffer; }
  bool EvaluateCondition() override;
  bool IsEmpty() const override;
  std::unique_ptr<TVDBVariant> GetValue(bool allowNull) override;
  bool HasFieldReferences() const override { return FRoot != nullptr; }

  void CollectScanConditions(const TVDBIndexDefs& indexes, TVDBScanSearchConditionArray& conditions,
                             int32_t sessionID) override;
  bool ExtendScanCondition(TVDBScanSearchCondition& condition, const TVDBIndexDef& index) override;
  void RemoveIndexedConditions(TVDBScanSearchConditionArray& conditions, int32_t start, int32_t stop) override;
  void AddConditionNode(TVDBExpressionNode* node) override;

private:
  struct TNode;
  TNode* Node(TVDBExpressionNode* node) const;
  int32_t FieldIndexOf(const TNode& node) const;
  bool Evaluate(const TNode& node) const;
  bool Usable(const TNode& node, const TVDBIndexDef& index, int32_t column) const;
  bool WriteKey(const TNode& node, uint8_t* keyBuffer) const;
  void TopComparisons(TNode* node, std::vector<TNode*>& out) const;
  bool Detach(TNode* parent, TNode* node);

  const TVDBFieldDefs* FFields;                           // not owned
  const uint8_t* FRecord = nullptr;                       // the record buffer evaluated; not owned
  TVDBExpressionNode* FRoot = nullptr;                    // the condition; nil = none
  std::vector<std::unique_ptr<TVDBExpressionNode>> FNodes; // every node made here
};

} // namespace qzr
