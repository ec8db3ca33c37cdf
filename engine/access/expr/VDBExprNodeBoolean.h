// The nodes that yield truth values: comparisons (=, <>, >, <, >=, <=) and the Boolean operators (NOT, AND,
// OR, [NOT] IN, [NOT] BETWEEN, [NOT] LIKE with ESCAPE, IS [NOT] NULL). Comparisons of a column with a
// constant, and IS [NOT] NULL on a column, also become index scan conditions.
//
// Notes on the design:
//  1. A comparison is never null: with FNullsUnequal any null operand makes it False; without it a null
//     sorts before every value and two nulls are equal.
//  2. An index serves a comparison only when the comparison is made in the column's own type and the
//     constant converts into that type and back unchanged; otherwise the rows would not agree with the
//     per-record test (IntCol = 2.5, IntCol > '5' compares texts).
//  3. A comparison written with the column on the right (5 < x) restricts the index with the mirrored
//     operator (x > 5).
//  4. Keys order nulls first (last in a descending column). A range below a value therefore holds the null
//     rows; a comparison under the SQL null rule, which rejects them, keeps testing each record of such a
//     range instead of being answered by the index alone.
//  5. A constant's text is read once for all the rows it is compared with (TVDBConstantTexts): comparing a
//     long literal with short values costs their length, not the literal's, on every row.
//  6. The constants of an IN list are sorted once for each type of value looked for among them (TVDBInList),
//     in the type each comparison would convert both sides to: a row's value is found by halving the list,
//     not by a comparison with every item. A list whose constants do not all convert to that type, or whose
//     common type orders no other way, is compared item by item as written, which keeps its answers and
//     its errors.
#pragma once

#include "engine/access/expr/VDBExprNode.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBVariantConvert.h"

#include <deque>
#include <memory>
#include <vector>

namespace qzr {

// The items of an IN list (operands 1 on of its node) as a row's value is looked for among them: the
// constants sorted once for each type of value, the other items compared one by one.
class TVDBInList {
public:
  void Prepare(const TVDBExprNode& node); // sorts anew when next asked: the constants may have changed
  // Whether value, not null, equals an item (a null item equals nothing). valueText, where given, holds the
  // value's text read before; texts are the node's constant texts.
  bool Holds(const TVDBExprNode& node, const TVDBVariant& value, TVDBKnownText* valueText, TVDBConstantTexts& texts);

private:
  // A constant's value with its text read once (nil for a number), or the operand whose text that is.
  struct TItem {
    const TVDBVariant* Value;
    TVDBKnownText* Text;
  };
  struct TConstant {
    const TVDBVariant* Value;
    int32_t Operand; // -1 for a value worked out here, which is no text
  };
  // The constants as values of one type meet them: each group of constants of one type converted once to
  // the type of the comparison and sorted in its order; Usable false when that cannot be done soundly.
  struct TSorted {
    uint8_t ValueType = 0;
    bool Usable = true;
    struct TGroup {
      uint8_t ItemType = 0;
      std::vector<TItem> Items; // in order; the constants' own values or converted copies
    };
    std::vector<TGroup> Groups;
    std::deque<TVDBVariant> Converted;
    std::deque<TVDBKnownText> ConvertedTexts;
  };
  void Read(const TVDBExprNode& node);
  TSorted& SortedFor(uint8_t valueType, TVDBConstantTexts& texts);

  bool FRead = false;
  // The non-null constant values: the constants' own, and the values of negated constants, worked out once.
  std::vector<TConstant> FConstants;
  std::deque<TVDBVariant> FFolded;
  std::vector<int32_t> FOthers; // operand numbers of the other items, in written order
  std::vector<std::unique_ptr<TSorted>> FSorted;
};

// The comparisons of a value with IN list items made in this process so far, the sorting of the constants
// included: what a list costs per row shows here.
uint64_t InListComparisons();

class TVDBExprNodeComparison : public TVDBExprNode {
public:
  TVDBExprNodeComparison(uint8_t op, bool partialCompare, bool caseInsensitive, bool nullsUnequal,
                         uint8_t quantifier = 0);
  void Prepare() override;
  TVDBVariant& GetValue() override;
  bool CanUseIndexColumn(int32_t columnNo, uint8_t prevKind, int32_t sessionID, const TVDBIndexDef& index) override;
  void AddScanCondition(TVDBScanSearchConditionArray& conditions, const TVDBIndexDef& index,
                        TVDBExpression* expression) override;
  bool AddScanConditionKey(TVDBScanSearchCondition& condition, const TVDBIndexDef& index,
                           TVDBExpression* expression) override;
  // An equality of a column found once in left with a column found once in right (either order); a column
  // found more than once across both raises 10404 (left operand) or 10405 (right operand).
  bool IsJoinCondition(TVDBAOInterface* left, TVDBAOInterface* right) override;
  // The two columns of a plain equality of two columns of the query itself (no ALL or ANY, no column of an
  // enclosing query): the shape a join pair has, wherever its columns are found.
  bool EqualsTwoColumns(TVDBExprNodeField*& first, TVDBExprNodeField*& second) const;
  const char16_t* ClassName() const override { return u"TVDBExprNodeComparison"; }

  bool FNullsUnequal;
  uint8_t FQuantifier; // 0 plain, 1 ALL, 2 ANY / SOME

private:
  // The scanned column's field (looking through UPPER / LOWER), the constant, and whether the column was
  // written on the right; false when the node is not column-versus-constant.
  bool FindColumnAndValue(TVDBExprNodeField*& field, TVDBExprNode*& column, TVDBExprNode*& constant,
                          bool& columnOnRight) const;
  bool KeyValue(TVDBExprNodeField& field, TVDBExprNode& constant, TVDBMemBlock& key, int32_t& size) const;

  TVDBConstantTexts FTexts;
};

class TVDBExprNodeBoolean : public TVDBExprNode {
public:
  TVDBExprNodeBoolean(uint8_t op, bool caseInsensitive, const UnicodeString& escape = UnicodeString());
  void Prepare() override;
  TVDBVariant& GetValue() override;
  bool CanUseIndexColumn(int32_t columnNo, uint8_t prevKind, int32_t sessionID, const TVDBIndexDef& index) override;
  void AddScanCondition(TVDBScanSearchConditionArray& conditions, const TVDBIndexDef& index,
                        TVDBExpression* expression) override;
  bool AddScanConditionKey(TVDBScanSearchCondition& condition, const TVDBIndexDef& index,
                           TVDBExpression* expression) override;
  // Passes the record on to the operands that read one: a scan sets it for every row, and an IN list's
  // constants would otherwise cost their number on each.
  void SetRecordBuffer(const uint8_t* buffer, bool outer) override;
  const char16_t* ClassName() const override { return u"TVDBExprNodeBoolean"; }

  UnicodeString FEscape; // LIKE's escape text; empty = none

private:
  void EvaluateLike();
  const TVDBLikePattern& LikePattern(const TVDBVariant& pattern, bool wide);
  TVDBExprNodeField* NullTestField() const;

  TVDBConstantTexts FTexts; // of IN's and BETWEEN's constants
  TVDBInList FInList;
  // Whether the IN list's items leave the value read before them where it is (-1: not yet asked).
  int8_t FItemsLeaveValue = -1;
  std::vector<int32_t> FRecordReaders; // the operands that are no constants, for OperandCount FReadersOf
  int32_t FReadersOf = -1;

  // The LIKE pattern last read, kept while the next row brings the same one (a constant, mostly), with
  // what it was read from.
  std::unique_ptr<TVDBLikePattern> FLike;
  bool FLikeReady = false;
  std::vector<uint8_t> FLikeSource;
  uint8_t FLikeSourceType = 0;
  bool FLikeWide = false;
  bool FLikeConstant = false; // read from the pattern operand's constant value (FLikeSource then unused)
  const TVDBExprNode* FLikeFrom = nullptr; // the constant node it was read from
  UnicodeString FLikeEscape;
};

} // namespace qzr
