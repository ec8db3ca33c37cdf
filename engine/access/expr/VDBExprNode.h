// Expression trees of the SQL layer: the node base with its operator codes, and the two leaves, constants
// and field references. Every condition the engine evaluates (dataset filters, Locate, default values,
// WHERE) is such a tree, built by the expression parser (VDBSQLExpression) and evaluated node by node.
//
// Notes on the design:
//  1. A node owns its operands; a tree is owned by exactly one expression.
//  2. GetValue answers the node's own Value, rewritten by every evaluation. A field reference's value
//     borrows the record buffer: callers copy what they keep beyond the next change of the buffer.
//  3. Field references bind to a TVDBExprFieldSource: the field definitions of a record buffer in cursor
//     layout and the current record. Engine cursors implement it; tests bind to plain field lists.
//  4. A pure node (IsPure) computes its value from its operands' values alone. When every operand has one
//     value for all the rows (HasOneValue), so has the node: it computes it on its first evaluation and
//     answers the kept value from then on, so that a function of a long literal is not computed again on
//     every row. A failing computation keeps nothing and fails again on the next evaluation, so an error
//     is still raised only where the value is asked for. Prepare forgets the kept values of the tree.
//  5. Above the base tables, field references bind instead to the result columns of relational-algebra
//     operators (TVDBAOInterface) and read the operator's current row. A reference that names a column of
//     an enclosing query (Outer) follows the outer operator or record buffer while the inner rows change.
#pragma once

#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBExpression.h"
#include "engine/storage/data/VDBTypesScan.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qzr {

class TVDBAOInterface;
class TVDBFieldDefs;
class TVDBIndexDef;
struct TVDBSelectListItem;

// What a field reference needs of whatever holds the records it reads.
class TVDBExprFieldSource {
public:
  virtual ~TVDBExprFieldSource();
  virtual const TVDBFieldDefs& GetExprFieldDefs() const = 0;
  virtual const uint8_t* GetExprRecordBuffer() const = 0; // the current record; nil when none
  // The whole stored value of BLOB field fieldNo of the record in buffer, whose field is not null (text
  // BLOBs live in the table's BLOB pages, beyond the record); 30035 for a source without them.
  virtual std::string ReadExprBlob(int32_t fieldNo, const uint8_t* buffer) const;
  // Whether BLOB field fieldNo of the record in buffer, not null there, holds a value by where it is stored
  // alone, without reading it; false where only reading tells.
  virtual bool ExprBlobHasValue(int32_t /*fieldNo*/, const uint8_t* /*buffer*/) const { return false; }
  // Whether a column qualified by qualifier can be this source's: the records of one table answer only to
  // its name (or alias) when they stand for an enclosing row; any other source to every qualifier.
  virtual bool AnswersTo(const UnicodeString& qualifier) const;
};

// Operator codes of the nodes.
enum TVDBExprOperator : uint8_t {
  eoNone = 0,
  eoEqual = 1, eoNotEqual = 2, eoGreater = 3, eoLess = 4, eoGreaterOrEqual = 5, eoLessOrEqual = 6,
  eoNot = 7, eoAnd = 8, eoOr = 9, eoIn = 10, eoNotIn = 11, eoExists = 12, eoBetween = 13, eoNotBetween = 14,
  eoLike = 15, eoNotLike = 16, eoIsNull = 17, eoIsNotNull = 18,
  eoAdd = 21, eoNegate = 22, eoMultiply = 23, eoDivide = 24,
  eoConcat = 25, eoUpper = 26, eoLower = 27, eoTrim = 28, eoLTrim = 29, eoRTrim = 30, eoLength = 31, eoPos = 32,
  eoSubstring = 33,
  eoSum = 34, eoAvg = 35, eoMin = 36, eoMax = 37, eoCount = 38, eoCountAll = 39,
  eoNow = 40, eoCurrentDate = 41, eoCurrentTime = 42, eoToDate = 43, eoToString = 44, eoExtract = 45,
  eoCast = 46, eoLastAutoInc = 47, eoMimeToBin = 48, eoRowNum = 49,
  eoAbs = 50, eoAcos = 51, eoAsin = 52, eoAtan = 53, eoCeil = 54, eoCos = 55, eoExp = 56, eoFloor = 57, eoLog = 58,
  eoPower = 59, eoRand = 60, eoRound = 61, eoSign = 62, eoSin = 63, eoSqr = 64, eoSqrt = 65,
};

UnicodeString OperatorName(uint8_t op);
uint8_t FindSQLTypeByName(const UnicodeString& name); // advanced type; 0 when unknown
uint8_t MirrorComparisonOperator(uint8_t op);
uint8_t NegateComparisonOperator(uint8_t op);

class TVDBExprNode : public TVDBExpressionNode {
public:
  TVDBExprNode(uint8_t op = eoNone, bool caseInsensitive = true, bool partialCompare = false);
  ~TVDBExprNode() override;
  TVDBExprNode(const TVDBExprNode&) = delete;
  TVDBExprNode& operator=(const TVDBExprNode&) = delete;

  TVDBExprNode* AddOperand(std::unique_ptr<TVDBExprNode> node); // answers the node
  int32_t OperandCount() const { return int32_t(Operands.size()); }
  TVDBExprNode* Operand(int32_t i) const { return Operands.at(size_t(i)).get(); }

  virtual void Prepare();
  virtual TVDBVariant& GetValue() = 0;
  // Whether GetValue() would be null, for a test that needs no more (IS NULL, COUNT of a column): a BLOB
  // column answers from its record without reading its value where it can.
  virtual bool ValueIsNull() { return GetValue().IsNull(); }
  // Whether the value follows from the operands' values alone: no row, clock, random number, subquery or
  // count of evaluations enters it (note 4).
  virtual bool IsPure() const { return false; }
  virtual bool IsAggregated() const;
  virtual bool IsCountAll() const { return false; }
  virtual void ResetAggregates();
  virtual void Accumulate();
  virtual void SetAggregateCount(int32_t) {}
  virtual void BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                               const TVDBExprFieldSource* outerCursor);
  virtual void BindToCursor(const TVDBExprFieldSource* source, TVDBAOInterface* outerOperator = nullptr,
                            const TVDBExprFieldSource* outerCursor = nullptr);
  virtual void SetRecordBuffer(const uint8_t* buffer, bool outer);
  virtual uint8_t GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision() { return 0; }
  // Whether every field reference below can be read on op (or, as outer references, on the outer operator
  // or cursor); the lookup flag is kept by the references for their later binding.
  virtual bool CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool lookupFlag,
                         const TVDBExprFieldSource* outerCursor);
  virtual bool CanUseIndexColumn(int32_t columnNo, uint8_t prevKind, int32_t sessionID, const TVDBIndexDef& index);
  virtual void AddScanCondition(TVDBScanSearchConditionArray& conditions, const TVDBIndexDef& index,
                                TVDBExpression* expression);
  virtual bool AddScanConditionKey(TVDBScanSearchCondition& condition, const TVDBIndexDef& index,
                                   TVDBExpression* expression);
  // Whether the node compares a column of left with a column of right (an equality join pair).
  virtual bool IsJoinCondition(TVDBAOInterface* left, TVDBAOInterface* right);
  virtual void ApplySelectListAliases(const std::vector<TVDBSelectListItem>& items);
  virtual bool UsesOnlyFields(const UnicodeString& list);
  virtual const char16_t* ClassName() const = 0;

  static bool IsIndexableFieldOperand(const TVDBExprNode* node);
  static bool IsConstantOperand(const TVDBExprNode* node);
  // Whether a text node's declared size leaves its longest value to be measured on the rows: a MEMO's text,
  // and any text built on one, declares 0. A constant's 0 is exact: an empty or null text.
  static bool IsOpenTextSize(const TVDBExprNode* node, int32_t size);
  // A constant, or a pure node whose operands all have one value: the node's value is the same on every row.
  static bool HasOneValue(const TVDBExprNode* node);
  // Whether evaluating the operands from the given one on leaves every value already read where it was: a
  // constant or a field reference writes only its own value and moves no record, so a value read before
  // them needs no copy of its own while they are read.
  static bool LeavesEarlierValues(const TVDBExprNode& node, int32_t from);
  void ForgetKeptValue() { FKeep = kvUndecided; }

  std::vector<std::unique_ptr<TVDBExprNode>> Operands; // owned, in written order
  uint8_t Operator;                                     // TVDBExprOperator
  TVDBVariant Value;                                    // result of the last evaluation
  bool CaseInsensitive;
  bool PartialCompare;

protected:
  // For the GetValue of a pure node: whether Value is the one value kept from an earlier evaluation.
  bool ValueIsKept() {
    if (FKeep == kvUndecided) FKeep = HasOneValue(this) ? kvOnce : kvNever;
    return FKeep == kvKept;
  }
  // After a computation that succeeded: keeps Value when the node has one value; answers it.
  TVDBVariant& KeepValue() {
    if (FKeep == kvOnce) FKeep = kvKept;
    return Value;
  }

private:
  enum : uint8_t { kvUndecided, kvNever, kvOnce, kvKept } FKeep = kvUndecided;
};

// An operand that stands for rows rather than one value (a subquery). EXISTS, IN and the comparisons
// quantified with ANY, SOME or ALL take their answer from it; the SQL layer's subquery node is the one
// kind there is, and it reads and runs its query there.
class TVDBExprNodeRows : public TVDBExprNode {
public:
  using TVDBExprNode::TVDBExprNode;
  virtual bool HasRows() = 0;                                                               // EXISTS
  virtual bool IsInResult(const TVDBVariant& value) = 0;                                    // IN
  virtual bool CompareQuantified(uint8_t op, uint8_t quantifier, const TVDBVariant& value) = 0; // 1 ALL, 2 ANY / SOME
};

class TVDBSharedLiteral;

class TVDBExprNodeConst final : public TVDBExprNode {
public:
  TVDBExprNodeConst() : TVDBExprNode(eoNone, true, false) {}
  TVDBVariant& GetValue() override { return Value; }
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  bool CanBindTo(TVDBAOInterface*, TVDBAOInterface*, bool, const TVDBExprFieldSource*) override { return true; }
  const char16_t* ClassName() const override { return u"TVDBExprNodeConst"; }
  // Takes the value of a literal that other statements parsed from the same tokens share: Value borrows it.
  void Share(std::shared_ptr<TVDBSharedLiteral> literal);

  std::shared_ptr<TVDBSharedLiteral> Shared; // nil for a value of the node's own
};

class TVDBExprNodeField final : public TVDBExprNode {
public:
  // Binds at once when a source is given (30115 "Field '%s' not found" for an unknown name).
  TVDBExprNodeField(const TVDBExprFieldSource* source, const UnicodeString& tableName, const UnicodeString& fieldName);

  TVDBVariant& GetValue() override;
  bool ValueIsNull() override;
  void BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                       const TVDBExprFieldSource* outerCursor) override;
  void BindToCursor(const TVDBExprFieldSource* source, TVDBAOInterface* outerOperator = nullptr,
                    const TVDBExprFieldSource* outerCursor = nullptr) override;
  void SetRecordBuffer(const uint8_t* buffer, bool outer) override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override { return DataSize; }
  bool CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool lookupFlag,
                 const TVDBExprFieldSource* outerCursor) override;
  void ApplySelectListAliases(const std::vector<TVDBSelectListItem>& items) override;
  bool UsesOnlyFields(const UnicodeString& list) override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeField"; }

  // Binds to the first result column of op carrying the name; false (nothing changed) when op has none.
  bool BindToOperator(TVDBAOInterface* op);
  // The name's field number in the source: the field name, then the operator's name of the column.
  bool FindInCursor(const TVDBExprFieldSource* source, int32_t& fieldNo) const;

  const TVDBExprFieldSource* Cursor = nullptr; // not owned
  TVDBAOInterface* AO = nullptr;               // operator whose result column is read; not owned
  const uint8_t* RecordBuffer = nullptr;       // not owned
  UnicodeString TableName;
  UnicodeString FieldName;
  UnicodeString LinkFieldName;                 // the bound operator's name of the column
  int32_t FieldNo = -1;                        // in the cursor, or the link index in the operator
  int32_t Offset = 0;                          // of the field's data in the record buffer
  uint8_t AdvancedType = 0;
  uint8_t BaseType = 0;
  int32_t DataSize = 0;
  int32_t Precision = 0;                       // of an operator column
  bool Outer = false;                          // a column of an enclosing query
  bool LookupFlag = false;                     // under which CanBindTo found the column; reused by binding
};

// The item names the reference's table and field (other fields untouched).
void SelectListItemFromField(const TVDBExprNodeField& node, TVDBSelectListItem& item);

// Routines on constants used by the parser and the comparison node.
// The text of an 8-bit string value where the value keeps it, without a copy; false for any other value.
bool NarrowTextInPlace(const TVDBVariant& v, std::string_view& text);
bool IsTrailingPercentPattern(const TVDBExprNode* node);
bool ConstantTextHolds(const TVDBExprNode* node, char ascii); // a string constant's text holds the character
void CutLastChar(TVDBExprNode* node);
bool IsLowerCaseText(const TVDBExprNode* node);
bool IsUpperCaseText(const TVDBExprNode* node);
bool StripTrailingStar(TVDBExprNode* node); // true when the constant's text lost a final "*"

// The texts of a node's operands that have one value for all the rows (HasOneValue), each read once and kept
// for the comparisons and concatenations of every row. A constant that holds a number has none: a list of
// numbers keeps no texts.
class TVDBConstantTexts {
public:
  void Prepare(const TVDBExprNode& node); // notes which operands have one text value and forgets what was read
  // A literal shared by statements parsed from the same tokens reads its shared text, read once for all of
  // them.
  TVDBKnownText* For(int32_t operand);

private:
  std::vector<TVDBKnownText> FTexts;
  std::vector<TVDBExprNodeConst*> FConstant; // beside FTexts: the constant each text is of, nil for another node
  std::vector<int32_t> FSlot;                // by operand: its text in FTexts, -1 for none
};

// A non-null value read as a Boolean. Conditions read one per node and record, so a LOGICAL value is read
// in place without the general conversion.
bool TruthOf(const TVDBVariant& v);

// SQL names (tables, fields, aliases) compare after upper-casing.
bool SameName(const UnicodeString& a, const UnicodeString& b);

// Splits "A;B" into upper-cased trimmed names ("A;;B" gives three, the second empty).
std::vector<UnicodeString> SplitFieldNameList(const UnicodeString& list);

// Field-list source over a list of field definitions and a record buffer (tests, engine code without a
// cursor).
class TVDBFieldDefsSource : public TVDBExprFieldSource {
public:
  explicit TVDBFieldDefsSource(const TVDBFieldDefs& fields) : FFields(fields) {}
  const TVDBFieldDefs& GetExprFieldDefs() const override { return FFields; }
  const uint8_t* GetExprRecordBuffer() const override { return FRecord; }
  void SetRecord(const uint8_t* record) { FRecord = record; }

private:
  const TVDBFieldDefs& FFields;     // not owned
  const uint8_t* FRecord = nullptr; // not owned
};

} // namespace qzr
