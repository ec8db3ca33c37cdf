// What the engine needs of the SQL layer's parsed expressions: filters, locate conditions and default values
// that the engine evaluates against record buffers, and the index range conditions it derives from them.
// The SQL layer installs its own expression class through SetExpressionFactory; until it does, the engine
// creates the small stand-in of VDBExpressionStandIn (comparisons of a field with a constant, IS [NOT]
// NULL, AND), which tests and the engine's own planning use.
//
// Ownership: an expression owns every node it created, for its whole life. Nodes that the planner takes
// out of the condition (RemoveIndexedConditions) stay owned by it and can be put back (AddConditionNode);
// they are never freed before the expression.
#pragma once

#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/data/VDBTypesScan.h"
#include "platform/Variants.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qzr {

class TVDBCursor; // the engine cursor
class TVDBIndexDef;
class TVDBIndexDefs;
class TVDBConstraintDef;
class TVDBConstraintDefs;

// Comparison operators of a field with a constant.
enum TVDBCompareOperator : uint8_t {
  coEqual = 0,
  coLess = 1,
  coGreater = 2,
  coLessOrEqual = 3,
  coGreaterOrEqual = 4,
  coNotEqual = 5,
  coIsNull = 6,
  coIsNotNull = 7,
};

// A node of a parsed condition; each expression class has its own kinds.
class TVDBExpressionNode {
public:
  virtual ~TVDBExpressionNode();
};

class TVDBExpression {
public:
  TVDBExpression() = default;
  virtual ~TVDBExpression();
  TVDBExpression(const TVDBExpression&) = delete;
  TVDBExpression& operator=(const TVDBExpression&) = delete;

  // A Boolean condition over the cursor's fields; 30119 "Blank SQL command" for a text without tokens.
  virtual void ParseFilter(TVDBCursor& cursor, const UnicodeString& text, bool caseInsensitive, bool partial) = 0;
  // field1 = value1 AND ...; 30112 when the counts of names and values differ.
  virtual void BuildLocateExpression(TVDBCursor& cursor, const UnicodeString& keyFields, const TVariant& keyValues,
                                     bool caseInsensitive, bool partialKey) = 0;
  // Puts a new key into a condition built by BuildLocateExpression when nothing else of it depends on the
  // key; false leaves the condition as it was, to be built again.
  virtual bool ReplaceLocateKey(const TVariant&) { return false; }
  // The one comparison of a field with a copy of the value; op: 1 =, 2 <>, 3 >, 4 <, 5 >=, 6 <=.
  virtual void BuildFieldComparison(TVDBCursor& cursor, const UnicodeString& fieldName, uint8_t op,
                                    const TVDBVariant& value) = 0;
  // True when the text is one value expression with nothing left over; never raises.
  virtual bool TryParseValue(const UnicodeString& text) noexcept = 0;
  virtual void BindToCursor(TVDBCursor& cursor, bool flag1, bool flag2) = 0;
  // Points every field reference at the record buffer (cursor layout).
  virtual void SetRecordBuffer(const uint8_t* recordBuffer, bool outer) = 0;
  // The condition for the record buffer, null counting as False; 30110 "Value is Null" without a condition.
  virtual bool EvaluateCondition() = 0;
  // No condition, or an AND / OR without operands.
  virtual bool IsEmpty() const = 0;
  virtual std::unique_ptr<TVDBVariant> GetValue(bool allowNull) = 0;
  // Whether the parsed tree refers to a field (a default value may not).
  virtual bool HasFieldReferences() const = 0;

  // Appends a derived condition for each index whose first column a top-level AND-ed comparison can use.
  virtual void CollectScanConditions(const TVDBIndexDefs& indexes, TVDBScanSearchConditionArray& conditions,
                                     int32_t sessionID) = 0;
  // Adds the next index column's equality to an equality condition; false when none fits.
  virtual bool ExtendScanCondition(TVDBScanSearchCondition& condition, const TVDBIndexDef& index) = 0;
  // Takes the source nodes of the conditions at the two positions out of this expression (kept, not freed).
  virtual void RemoveIndexedConditions(TVDBScanSearchConditionArray& conditions, int32_t start, int32_t stop) = 0;
  // Puts a node back: the condition of an empty expression, else one more operand of the top node.
  virtual void AddConditionNode(TVDBExpressionNode* node) = 0;
};

using TVDBExpressionFactory = std::function<std::unique_ptr<TVDBExpression>()>;

// A new, empty expression of the installed class (the stand-in until the SQL layer installs its own).
std::unique_ptr<TVDBExpression> CreateExpression();
void SetExpressionFactory(TVDBExpressionFactory factory); // nil: the stand-in again

// Whether a field's default value is an expression: a non-empty text that parses as one value expression
// without field references, whose value's text differs from the default's own text. Never raises.
bool IsDefaultValueExpression(const TVDBVariant& defaultValue);

// For a primary (unique) index appends a PRIMARY KEY (UNIQUE) constraint enforced by it, named "C_PK"
// ("C_Unique") followed by "$" and each column name; nil for other indexes.
TVDBConstraintDef* CreateConstraintFromIndex(const TVDBIndexDef& index, TVDBConstraintDefs& constraints);

} // namespace qzr
