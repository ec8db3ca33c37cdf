// The subquery node: a parenthesised SELECT inside an expression, used as a scalar value, as its first row,
// as the operand of EXISTS, and as the right side of IN and of comparisons quantified with ANY, SOME or ALL.
//
// Notes on the design:
//  1. The node reads the query expression once when it is built (which checks the text and moves the
//     statement's lexer past it) and keeps a private copy of its tokens and that first parse. The first
//     statement it needs is that parse; every later one parses the copy afresh, so the statement's lexer is
//     never moved again and the node does not depend on its life.
//  2. The statement layer parses and runs the query expression (TVDBSubqueryStatement, installed by it);
//     the node only knows that interface.
//  3. On its first run the subquery is built with no enclosing row. When every part of it could be placed,
//     it is uncorrelated: it runs once and its answers are kept for the life of the node (its scalar value,
//     whether it has rows, and the distinct values of the first column of its leading rows up to a bound,
//     past which the rows are read again), and IN remembers its last probe and answer. An IN probe of text
//     looks the kept texts up by a hash of the text it compares, so it costs its own length, not a
//     comparison with every kept row. Otherwise it is correlated: it is built and run again for every
//     evaluation, its outer references reading the enclosing query's current row. A
//     statement built alone while the enclosing query is planned (to place a condition or to learn a type)
//     leaves its column's type and size and goes; the run builds its own, and that statement goes too once
//     a scalar or EXISTS answer is kept. A statement of tens of thousands of subqueries thus holds a type
//     and an answer for each, not a built statement with its open tables for each.
//  4. The enclosing row is an operator's current row (the node was bound to operators) or, when the
//     condition is a cursor's filter, the record buffer the cursor evaluates, seen through a small operator
//     over that buffer. Nothing of the outer cursor is changed, so nothing needs restoring after an error.
//  5. A correlated subquery of a statement that only reads remembers its answers by the enclosing values it
//     read: a later row with the same values gets the same answer without a run. The answer of a run is a
//     function of the enclosing values it read and of tables that do not change while such a statement runs;
//     a row that makes the subquery read other columns, or a subquery that reads the clock or RAND, keeps
//     nothing.
//     Every statement after the first is parsed from the node's copy of the tokens, whose literals are
//     made once and shared (VDBSharedLiteral.h): a long literal is not copied, converted and read again for
//     each enclosing row.
//  6. An uncorrelated subquery inside a correlated one is made anew with every run of the enclosing one.
//     Its answer (scalar value or whether it has rows) and its column's type go to the enclosing node, under
//     the place of its text, when the statement only reads: the next copy made at that place takes them
//     instead of being built and run again, so it runs once per enclosing node as it would at the top.
//  7. IN, ANY, SOME and ALL never answer null: a null probe or a null row compares as a value (below every
//     other value), text case-sensitively. ALL over no rows is true, ANY and SOME over no rows false.
#pragma once

#include "engine/access/expr/VDBExprNode.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qzr {

class TVDBLexer;
class TVDBSQLQueryInfo;

// The names one statement's FROM items answer to, and the statement enclosing it: a name that no item of a
// subquery's own has is the nearest enclosing statement's that has it, and refused when two columns there
// answer to it.
class TVDBNameScope {
public:
  // outermost: the statement stands in no other, so with enclosing nil the scopes are whole.
  TVDBNameScope(std::shared_ptr<const TVDBNameScope> enclosing, bool outermost)
      : Enclosing(std::move(enclosing)), Whole(Enclosing ? Enclosing->Whole : outermost) {}
  virtual ~TVDBNameScope();
  // How many columns of the statement's FROM items answer to the name (qualified by table when not empty).
  virtual int32_t Count(const UnicodeString& name, const UnicodeString& table) const = 0;
  // Raises 10404 when the nearest scope from this one out that has the unqualified name has it twice;
  // answers whether one has it.
  bool RefuseAmbiguous(const UnicodeString& name) const;
  // Whether a scope from this one out has a column of the name (qualified by table when not empty).
  bool Holds(const UnicodeString& name, const UnicodeString& table) const;
  // Looks the name up from this scope out, as Holds does, and gives it to each scope it passes on the way:
  // the statement of such a scope reads, through a subquery, a column of a row enclosing it, and binds only
  // where that row is there to read.
  void Reach(const UnicodeString& name, const UnicodeString& table) const;
  // The names (with their qualifiers) that subqueries inside the statement read from enclosing statements.
  mutable std::vector<std::pair<UnicodeString, UnicodeString>> PastNames;
  const std::shared_ptr<const TVDBNameScope> Enclosing;
  // Every statement the subquery stands in is one of the scopes: a name none of them has is no column at
  // all, refused when the subquery is built whether or not a row ever runs it.
  const bool Whole;
};

// Hands the names to every subquery of the expression that stands in the statement itself (the nodes of a
// subquery's own text get theirs when it is built).
void GiveEnclosingNames(TVDBExprNode* node, const std::shared_ptr<const TVDBNameScope>& names);

// A parsed query expression as a subquery node runs it.
class TVDBSubqueryStatement {
public:
  virtual ~TVDBSubqueryStatement();
  // The names of the statements enclosing the subquery, set before it is built.
  virtual void SetEnclosingNames(std::shared_ptr<const TVDBNameScope> names) = 0;
  // Builds the operator tree; outer (may be nil) is the operator whose current row the outer references
  // read. With allowLeftovers, parts that cannot be placed stay unplaced. Answers whether nothing refers
  // outside the statement.
  virtual bool Build(TVDBAOInterface* outer, bool allowLeftovers) = 0;
  virtual void Run() = 0; // executes the built tree under read locks on its tables
  virtual int32_t FieldCount() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  virtual void GetValue(TVDBVariant& value, int32_t column) = 0; // a copy
  virtual uint8_t GetDataType(int32_t column) = 0;
  virtual int32_t GetDataSize(int32_t column) = 0;
};

// Parses a query expression at the lexer's position (moving it past the text). Installed by the statement
// layer; without it a subquery is refused with 30035.
using TVDBSubqueryParser =
    std::function<std::unique_ptr<TVDBSubqueryStatement>(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth)>;
void SetSubqueryParser(TVDBSubqueryParser parser);

// Subqueries made while a scope that allows it lives remember correlated answers between rows (note 5 above);
// the statement processor opens one while it parses a statement that changes nothing. Scopes nest.
class TVDBSubqueryAnswersScope {
public:
  explicit TVDBSubqueryAnswersScope(bool allowed);
  ~TVDBSubqueryAnswersScope();
  TVDBSubqueryAnswersScope(const TVDBSubqueryAnswersScope&) = delete;
  TVDBSubqueryAnswersScope& operator=(const TVDBSubqueryAnswersScope&) = delete;
  static bool Allowed();

private:
  bool FSaved;
};

class TVDBExprNodeSubquery : public TVDBExprNodeRows {
public:
  // knownEnd, when not negative, is the lexer position just past this same text, found by an earlier parse
  // of it at the same position: the text is not parsed again.
  TVDBExprNodeSubquery(bool singleColumn, TVDBLexer& lexer, TVDBSQLQueryInfo* query, bool singleRow, int32_t depth,
                       int32_t knownEnd = -1);
  ~TVDBExprNodeSubquery() override;

  TVDBVariant& GetValue() override;                   // scalar
  void EvaluateRow();                                 // the first row (null values when there is none)
  TVDBVariant* GetRowValue(int32_t i);                // nil beyond the row
  void BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                       const TVDBExprFieldSource* outerCursor) override;
  void BindToCursor(const TVDBExprFieldSource* source, TVDBAOInterface* outerOperator = nullptr,
                    const TVDBExprFieldSource* outerCursor = nullptr) override;
  void SetRecordBuffer(const uint8_t* buffer, bool outer) override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  // True when the subquery refers to nothing but its own tables and op's columns.
  bool CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool lookupFlag,
                 const TVDBExprFieldSource* outerCursor) override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeSubquery"; }

  bool HasRows() override;
  bool IsInResult(const TVDBVariant& value) override;
  bool CompareQuantified(uint8_t op, uint8_t quantifier, const TVDBVariant& value) override;

  bool FSingleColumn;
  // The names of the statement the subquery stands in, and of those enclosing it; nil: none are known.
  std::shared_ptr<const TVDBNameScope> FEnclosingNames;
  bool FSingleRow;
  bool FCorrelated = false;
  int32_t Runs = 0;    // executions of the statement (a correlated subquery runs per evaluation)
  int32_t Probes = 0;  // IN tests that had to read the rows
  int64_t Compared = 0; // rows of the first column compared with an IN probe or a quantified value
  int32_t Reused = 0;  // correlated answers taken from an earlier row with the same enclosing values
  // Copies of uncorrelated subqueries inside this one that took the answers of an earlier copy (note 6).
  int32_t NestedReused() const { return FNestedReused; }

private:
  class TRecordRow;
  class TEnclosingRows;
  class TReadRecorder;
  struct TAnswer {
    bool Flag = false;
    std::unique_ptr<TVDBVariant> Value;
  };
  // What an uncorrelated subquery made inside this one's text learnt (note 6), by the place of its text.
  struct TNestedAnswer {
    std::unique_ptr<TVDBVariant> Scalar; // nil until a scalar run
    int8_t HasRows = -1;                 // -1 until an EXISTS run
    uint8_t DataType = 0;
    int32_t DataSize = 0;
  };
  class TNestedScope;
  // Takes what an earlier copy of this node left with the enclosing node; answers whether there was any.
  bool TakeNestedAnswer();
  // Leaves this node's uncorrelated answers with the enclosing node.
  void LeaveNestedAnswer();
  bool KeepsAnswers() const { return FAnswersAllowed && FCorrelated; }
  // A correlated answer kept for the enclosing row's values, nil when there is none; prefix tells the
  // question (kind, operator and probe).
  const TAnswer* KeptAnswer(const std::string& prefix);
  // Keeps the answer of the run that has just ended, when it read what the kept answers read.
  void KeepAnswer(const std::string& prefix, TAnswer answer);
  // The type and size of a correlated subquery's column, learnt from a statement built against the enclosing
  // row; kept until the node is bound anew.
  void LearnColumnType();
  static std::string Question(char kind, const TVDBVariant* probe, uint8_t op = 0, uint8_t quantifier = 0);
  std::unique_ptr<TVDBSubqueryStatement> NewStatement();
  // Whether the statement builds without an enclosing row (False: it is correlated).
  bool BuildsAlone(TVDBSubqueryStatement& s);
  // The row the subquery's outer references read: op's, then the rows enclosing op's statement.
  TVDBAOInterface* Enclosing(TVDBAOInterface* op, TVDBAOInterface* outerOperator);
  TVDBAOInterface* OuterRow();
  // Runs (or, uncorrelated, reuses) the statement and applies action to its rows.
  template <typename F> auto RunSubquery(F action);
  // Whether the subquery builds alone (uncorrelated): the first time asked, builds it so and keeps its
  // column's type and size, not the statement; False when it does not build so or fails to (the paths that
  // run it raise the failure).
  bool LearnAlone();
  // Applies stop to the first column of the rows in order until it answers true; answers whether it did.
  // With pastKept, the uncorrelated rows kept already are left out.
  template <typename F> bool FirstColumnStops(TVDBSubqueryStatement& s, F stop, bool pastKept = false);
  // Reads the uncorrelated first column into the kept values, up to their bound.
  void KeepColumn(TVDBSubqueryStatement& s);
  // Keeps a value of the uncorrelated first column unless an equal one is kept already.
  void KeepColumnValue(const TVDBVariant& row);
  // Whether a probe's equal is among the kept values, looked up by its text; false when the lookup cannot
  // tell (a probe or kept value that is no variable-length text).
  bool FindKept(const TVDBVariant& value, bool& found);

  std::unique_ptr<TVDBLexer> FTokens;   // a copy of the subquery's tokens; owned
  // Answers of the uncorrelated subqueries made from FTokens, by their place in them (note 6).
  std::unordered_map<int32_t, TNestedAnswer> FNested;
  int32_t FNestedReused = 0;
  // Where this node leaves its own (the map of the node whose text it was made from; nil at the top or when
  // the statement changes rows), and its place there.
  std::unordered_map<int32_t, TNestedAnswer>* FNestedStore = nullptr;
  int32_t* FNestedStoreReused = nullptr;
  int32_t FNestedPlace = -1;
  bool FNestedAlone = false; // took an earlier copy's answers: uncorrelated, with the type they name
  // An uncorrelated scalar or EXISTS answer, once kept, is all that later evaluations read: the statement,
  // its operators and its result table go at once instead of living as long as the enclosing statement,
  // which may hold tens of thousands of such subqueries. Its column's type and size stay.
  void ReleaseStatement();
  bool FTypeKept = false;
  uint8_t FKeptType = 0;
  int32_t FKeptSize = 0;
  // The statement read when the node was made, not built yet: the first statement needed is this one.
  std::unique_ptr<TVDBSubqueryStatement> FParsed;
  bool FAnswersAllowed = false;         // made in a scope that allows keeping answers, and reads no clock
  std::unique_ptr<TReadRecorder> FRecorder; // what the last correlated run read of the enclosing row
  bool FRecorded = false;                   // the last correlated run went through FRecorder
  // Kept correlated answers, by question and the values of FAnswerLinks in FAnswerRow.
  std::unordered_map<std::string, TAnswer> FAnswers;
  std::vector<std::pair<int32_t, bool>> FAnswerLinks; // (link, allowHidden) in the order first read
  TVDBAOInterface* FAnswerRow = nullptr;              // not owned
  bool FAnswerLinksKnown = false;
  size_t FAnswerBytes = 0;
  bool FColumnTypeKnown = false;
  uint8_t FColumnType = 0;
  int32_t FColumnSize = 0;
  TVDBSQLQueryInfo* FQuery;             // not owned
  int32_t FDepth;
  std::unique_ptr<TVDBSubqueryStatement> FStatement; // uncorrelated: built alone, then run once (FRan); owned
  bool FRan = false;
  bool FAloneTried = false;
  TVDBAOInterface* FOuterOperator = nullptr;         // not owned
  // The row enclosing the statement this node's condition belongs to, when that statement is itself a
  // subquery: its columns are read where the nearer rows have none of the name; not owned.
  TVDBAOInterface* FFurtherOut = nullptr;
  TVDBAOInterface* FCursorTable = nullptr; // the operator whose table's record FOuterCursor shows; not owned
  const TVDBExprFieldSource* FOuterCursor = nullptr; // not owned
  const uint8_t* FOuterRecordBuffer = nullptr;       // not owned
  bool FCursorBound = false;                         // the outer row is the cursor's record
  std::unique_ptr<TRecordRow> FRecordRow;
  std::unique_ptr<TEnclosingRows> FEnclosing;
  std::vector<std::unique_ptr<TVDBVariant>> FRowValues;
  std::unique_ptr<TVDBVariant> FLastProbe;
  bool FLastInResult = false;
  bool FCacheValid = false;
  // Answers of the uncorrelated run: the scalar value, whether there are rows (-1 not known yet), and the
  // first column of the leading rows (all of them when FColumnComplete; no more are added once FColumnCapped).
  std::unique_ptr<TVDBVariant> FKeptScalar;
  int8_t FKeptHasRows = -1;
  // The distinct values of the first column of the leading FKeptRows rows, in the order first met.
  std::vector<std::unique_ptr<TVDBVariant>> FKeptColumn;
  size_t FKeptRows = 0;
  size_t FKeptColumnBytes = 0;
  std::unordered_multimap<size_t, size_t> FKeptByBytes; // index in FKeptColumn by a hash of type and bytes
  // Index in FKeptColumn by a hash of the UTF-16 text a comparison reads: texts that compare equal (note 7)
  // read the same UTF-16 text, so an IN probe meets only its candidates. Usable while every kept value is
  // null or a variable-length text (FKeptByTextUsable).
  std::unordered_multimap<size_t, size_t> FKeptByText;
  bool FKeptByTextUsable = true;
  bool FKeptNull = false;
  bool FColumnComplete = false;
  bool FColumnCapped = false;
};

} // namespace qzr
