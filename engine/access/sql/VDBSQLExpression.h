// The SQL layer's expressions: a backtracking recursive-descent parser that turns dataset filters, default
// values and SQL conditions into trees of expression nodes (engine/access/expr), and the expression class
// the engine evaluates and plans index scans with. SQLExpressionsInstall puts it in place of the engine's
// stand-in.
//
// Notes on the design:
//  1. Every grammar rule returns a new node or none; a rule that tries alternatives restores the lexer's
//     position before the next one and frees what the failed one built. Errors end the whole parse.
//  2. The parse is bounded: parentheses nest at most MaxExpressionNesting deep and the rules run at most
//     MaxExpressionWork times, so no text can exhaust the stack or the clock. Failed rules are remembered per
//     position so the alternatives do not re-parse the same failure.
//  3. A subquery (SELECT inside an expression) is read by a subquery node through the statement layer.
//     LASTAUTOINC opens its table while the text is parsed, in the database the statement named through
//     DatabaseName and SessionName.
//  4. Nodes the planner takes out of the condition (RemoveIndexedConditions) stay owned by the expression
//     until it is destroyed or they are put back (AddConditionNode).
#pragma once

#include "engine/access/VDBAOInterface.h"
#include "engine/access/expr/VDBExprNode.h"
#include "engine/access/sql/VDBLexer.h"
#include "engine/storage/data/VDBExpression.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace qzr {

class TVDBSQLQueryInfo;

inline constexpr int32_t MaxExpressionNesting = 64;
inline constexpr int64_t MaxExpressionWork = 2000000;

class TVDBSQLExpression : public TVDBExpression {
public:
  TVDBSQLExpression() = default;
  explicit TVDBSQLExpression(std::unique_ptr<TVDBExprNode> root) : Root(std::move(root)) {}
  ~TVDBSQLExpression() override;

  // ---- Building ------------------------------------------------------------------------------------------
  // A dataset filter over the fields of a record source (nil: unbound field references).
  void ParseFilter(const TVDBExprFieldSource* source, const UnicodeString& text, bool caseInsensitive,
                   bool partialCompare);
  void ParseCondition(TVDBLexer& lexer);
  void ParseValue(TVDBLexer& lexer); // Root stays nil when no value expression starts here
  // A subquery with no column or row demand (a row of values); Root stays nil when none starts here.
  void ParseSubquery(TVDBLexer& lexer);
  // A row-valued subquery root: reads its first row; GetRowValue answers column i of it (nil beyond it).
  void EvaluateRow();
  TVDBVariant* GetRowValue(int32_t index);
  // A value expression whose field references read the source's records.
  void ParseValueFor(const TVDBExprFieldSource* source, TVDBLexer& lexer);
  void BuildFieldComparison(const TVDBExprFieldSource* source, const UnicodeString& fieldName,
                            const TVDBVariant& value, uint8_t op);
  // One field name and one key value: its comparison alone; 30112 for more names.
  void BuildLocateExpression(const TVDBExprFieldSource* source, const UnicodeString& fieldNames,
                             const TVariant& keyValue, bool partialKey, bool caseInsensitive);
  // The key values of a variant array, one per name: an AND of their comparisons in name order (also for a
  // single name); 30112 when the counts differ.
  void BuildLocateExpression(const TVDBExprFieldSource* source, const UnicodeString& fieldNames,
                             const std::vector<TVariant>& keyValues, bool partialKey, bool caseInsensitive);
  void BindToFields(const TVDBExprFieldSource* source, TVDBAOInterface* outerOperator = nullptr,
                    const TVDBExprFieldSource* outerCursor = nullptr);
  void FlattenAnd();
  // Appends other's condition under one AND (flattened); other is left empty.
  void AndMerge(TVDBSQLExpression& other);

  // ---- The query planner's operations ------------------------------------------------------------------------
  // Field references read the result columns of op (or, for a correlated subquery, of the outer operator or
  // the outer record source).
  void BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator, const TVDBExprFieldSource* outerCursor);
  // Moves the conjuncts that can be evaluated on op into a condition of op (AddCondition). With intoInputs,
  // op's inputs are offered them first, except across an outer join, whose null-extended rows a condition
  // below it would change.
  void PushDownConditions(TVDBAOInterface* op, TVDBAOInterface* outerOperator, const TVDBExprFieldSource* outerCursor,
                          bool intoInputs, bool lookupFlag);
  // Takes the equality conjuncts between a column of left and a column of right out of the condition and
  // lists their columns in written order; answers the number of pairs.
  int32_t ExtractJoinFieldPairs(TVDBAOInterface* left, TVDBAOInterface* right, TVDBFields& leftFields,
                                TVDBFields& rightFields);
  // The same for the conjuncts isPair accepts, each an equality of two columns (a caller that knows already
  // where the columns of each conjunct lie).
  int32_t ExtractJoinFieldPairs(const std::function<bool(TVDBExprNode&)>& isPair, TVDBFields& leftFields,
                                TVDBFields& rightFields);
  // References to a select-list alias read the aliased column instead.
  void ApplySelectListAliases(const std::vector<TVDBSelectListItem>& items) {
    ForgetBinding();
    if (Root) Root->ApplySelectListAliases(items);
  }

  // ---- The engine's interface ---------------------------------------------------------------------------
  // The cursor-typed entries read the cursor's table fields and record buffer; the cursor must outlive the
  // expression. Locate takes one field name with one key value, or ";"-separated names with a variant
  // array of as many values (30112 when the counts differ).
  void ParseFilter(TVDBCursor& cursor, const UnicodeString& text, bool caseInsensitive, bool partial) override;
  void BuildLocateExpression(TVDBCursor& cursor, const UnicodeString& keyFields, const TVariant& keyValues,
                             bool caseInsensitive, bool partialKey) override;
  bool ReplaceLocateKey(const TVariant& keyValue) override;
  void BuildFieldComparison(TVDBCursor& cursor, const UnicodeString& fieldName, uint8_t op,
                            const TVDBVariant& value) override;
  void BindToCursor(TVDBCursor& cursor, bool flag1, bool flag2) override;
  // Binds to the cursor's current record as the row of the table that qualifier names (an UPDATE's row):
  // a subquery's column qualified by another name is not this row's.
  void BindToTableRow(TVDBCursor& cursor, const UnicodeString& qualifier);
  bool TryParseValue(const UnicodeString& text) noexcept override;
  void SetRecordBuffer(const uint8_t* recordBuffer, bool outer) override;
  bool EvaluateCondition() override;
  bool IsEmpty() const override;
  std::unique_ptr<TVDBVariant> GetValue(bool allowNull) override;
  // The value of a root constant, which no evaluation rewrites and no record buffer backs, so a caller may
  // read it in place instead of copying it; nil for any other root.
  const TVDBVariant* ConstantValue() const;
  bool HasFieldReferences() const override { return HasFieldOperand(); }
  void CollectScanConditions(const TVDBIndexDefs& indexes, TVDBScanSearchConditionArray& conditions,
                             int32_t sessionID) override;
  bool ExtendScanCondition(TVDBScanSearchCondition& condition, const TVDBIndexDef& index) override;
  void RemoveIndexedConditions(TVDBScanSearchConditionArray& conditions, int32_t start, int32_t stop) override;
  void AddConditionNode(TVDBExpressionNode* node) override;

  // ---- Inspection ------------------------------------------------------------------------------------------
  bool IsFieldReference() const;
  bool HasFieldOperand() const;
  // The names of a root field reference; 30198 "Node is not a field" for anything else.
  void GetFieldName(UnicodeString& tableName, UnicodeString& fieldName) const;
  bool UsesOnlyFields(const UnicodeString& list) const { return !Root || Root->UsesOnlyFields(list); }

  std::unique_ptr<TVDBExprNode> Root; // the tree; nil is the empty expression
  // Where LASTAUTOINC finds its table: set by the statement before it parses a value.
  UnicodeString DatabaseName, SessionName;
  bool InMemory = false;
  bool CaseInsensitive = false;
  bool PartialCompare = false;
  bool StrictNulls = true;
  TVDBSQLQueryInfo* Query = nullptr; // the query a statement's expression runs for; subqueries run for it too
  int32_t Depth = 0;                 // statements around the expression (bounds nested subqueries)

private:
  using PNode = std::unique_ptr<TVDBExprNode>;
  class TParseScope;

  // Every operation that builds, reshapes or binds the tree forgets which buffers it reads, so that the next
  // SetRecordBuffer walks it again.
  void ForgetBinding() { FBufferKnown[0] = FBufferKnown[1] = false; }
  // The buffer each kind of field reference (inner, outer) was last pointed at, for the tree FBoundRoot: a
  // scan or a filter hands the same buffer for every record, and a long condition is then walked once, not
  // once per record.
  const TVDBExprNode* FBoundRoot = nullptr;
  const uint8_t* FBoundBuffer[2] = {nullptr, nullptr};
  bool FBufferKnown[2] = {false, false};

  // Token reading: the rules do little else, so these are kept inline.
  void Refresh() {
    FToken = &FLexer->CurrentToken();
    if (FToken->Type != tktNone) { // only its place is read
      FLastToken.Line = FToken->Line;
      FLastToken.Column = FToken->Column;
    }
  }
  void Advance() {
    FLexer->SkipToken();
    Refresh();
  }
  int32_t Position() const { return FLexer->GetPosition(); }
  void Restore(int32_t position) {
    FLexer->SetPosition(position);
    Refresh();
  }
  bool AtWord(int32_t code) const { return IsReservedWordToken(*FToken, code); }
  bool AtText(std::u16string_view text) const { return FToken->Type == tktString && FToken->Text == text; }
  bool AtType(TTokenType type) const { return FToken->Type == type; }
  // One more rule run; raises past the work bound.
  void Step() {
    if (++FWork > MaxExpressionWork || FNesting > MaxExpressionNesting) RaiseBound();
  }
  // One level deeper; raises at once past the nesting bound, on every road the rules recurse by (a rule
  // that runs no Step of its own, as UPPER( inside UPPER( does, could otherwise nest without end).
  void Nest() {
    if (++FNesting > MaxExpressionNesting) RaiseBound();
  }
  // Levels a rule went deeper by, given back when it returns (a failed rule returns early).
  class TNesting {
  public:
    explicit TNesting(TVDBSQLExpression& e) : E(e) {}
    ~TNesting() { E.FNesting -= Levels; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;
    void Add() {
      ++Levels;
      E.Nest();
    }

  private:
    TVDBSQLExpression& E;
    int32_t Levels = 0;
  };
  [[noreturn]] void RaiseBound() const;
  [[noreturn]] void RaiseT(int32_t code, const UnicodeString& expected) const;
  [[noreturn]] void RaiseA(int32_t code, const UnicodeString& function) const;
  [[noreturn]] void RaiseS(int32_t code, const UnicodeString& function) const;
  [[noreturn]] void RaiseE(int32_t code) const;
  [[noreturn]] void RaiseAt(int32_t code, const char16_t* message) const; // "... at line %d, column %d"
  [[noreturn]] void RaiseFound(int32_t code, const char16_t* message) const; // "'%s' ... line, column"
  [[noreturn]] void RaiseNotSupported() const;
  void Expect(int32_t code, const char16_t* text, TTokenType type); // consumes or raises T
  void ExpectWord(int32_t code, const char16_t* word, int32_t wordCode);

  // Grammar rules.
  PNode BooleanExpression();
  PNode BooleanTerm();
  PNode BooleanFactor();
  PNode BooleanTest();
  PNode BooleanPrimary();
  PNode Predicate();
  PNode Operand();
  uint8_t ComparisonOperator();
  // The predicates that start with an operand get it read already; they take it only when they succeed.
  PNode QuantifiedComparison(PNode& left);
  PNode Comparison(PNode& left);
  bool TakeNot(); // an optional NOT, consumed
  PNode BooleanNode(uint8_t op, PNode a, PNode b = nullptr, PNode c = nullptr,
                    const UnicodeString& escape = UnicodeString());
  bool WordAfterOperand(int32_t word, bool& negated);
  PNode LikePredicate(PNode& value);
  PNode IsNullPredicate(PNode& value);
  PNode BetweenPredicate(PNode& value);
  PNode InPredicate(PNode& value);
  PNode ExistsPredicate();
  PNode BooleanConstant();
  PNode NullConstant();
  PNode ValueExpression();
  PNode NumericExpression();
  PNode Term();
  PNode Factor();
  PNode NumericPrimary();
  PNode ValuePrimary();
  // Needs the statement layer's subquery parser; singleColumn and singleRow are the calling rule's demands.
  PNode Subquery(bool singleColumn, bool singleRow);
  PNode Literal();
  PNode SmallestLargeInt();
  PNode ColumnReference();
  PNode Aggregate();
  PNode CastExpression();
  PNode CaseExpression();
  PNode Coalesce();
  PNode NumericFunction();
  PNode MathFunction();
  PNode StringExpression();
  PNode StringPrimary();
  PNode StringFunction();
  PNode DateTimeValue();
  PNode DateArithmetic();
  PNode MimeToBin();
  PNode Extract();
  PNode ToDate();
  PNode ToStringFunction();
  PNode DateLiteral();
  PNode ListLiteral();
  PNode MakeComparison(uint8_t op, PNode left, PNode right);
  PNode LocateComparison(const UnicodeString& fieldName, const TVariant& keyValue, bool partialKey,
                         bool caseInsensitive);
  void StartLocate(const TVDBExprFieldSource* source);

  // Tries one alternative: on no node, restores the position.
  template <typename F>
  PNode Try(F&& rule) {
    const int32_t p = Position();
    PNode n = rule();
    if (!n) Restore(p);
    return n;
  }
  // A rule remembered as failing at a position fails at once there.
  template <typename F>
  PNode Memo(int32_t rule, F&& body) {
    const int32_t position = Position();
    const uint8_t bit = uint8_t(1u << rule); // rules are numbered 1 to 7
    if (position >= 0 && size_t(position) < FFailed.size() && (FFailed[size_t(position)] & bit)) return nullptr;
    PNode n = Try(body);
    if (!n && position >= 0) {
      if (size_t(position) >= FFailed.size()) FFailed.resize(size_t(position) + 1);
      FFailed[size_t(position)] |= bit;
    }
    return n;
  }

  // A record source over the cursor, kept for the life of the field references bound to it.
  const TVDBExprFieldSource* SourceOf(TVDBCursor& cursor, const UnicodeString& qualifier = UnicodeString());
  void Walk(TVDBExprNode* node, const std::function<bool(TVDBExprNode*)>& visit);
  bool Detach(TVDBExprNode* node);

  TVDBLexer* FLexer = nullptr;               // borrowed while parsing
  const TToken* FToken = &NoToken();         // the token at the lexer's position; the lexer's own
  TToken FLastToken;                         // the last real token's line and column (nothing else kept)
  const TVDBExprFieldSource* FSource = nullptr; // not owned
  int32_t FNesting = 0;
  int64_t FWork = 0;
  std::vector<uint8_t> FFailed; // by position, one bit per rule known to fail there
  // Where a subquery that starts at a position ends: the rules that try a subquery again at the same place
  // after backtracking need not parse its text again.
  std::map<int32_t, int32_t> FSubqueryEnds;
  std::vector<PNode> FDetached;              // nodes taken out for index scans
  std::unique_ptr<TVDBExprFieldSource> FCursorSource; // what field references of a cursor's expression read
  UnicodeString FSourceQualifier;                      // the qualifier FCursorSource answers to
  const TVDBCursor* FSourceCursor = nullptr;          // the cursor it reads; not owned
};

// Installs TVDBSQLExpression as the engine's expression class.
void SQLExpressionsInstall();

} // namespace qzr
