// The join operator: cross, inner, left, right and full outer joins of two inputs, with join columns from
// USING, from the equalities of ON or WHERE, or from NATURAL (equal names), and an ON condition tested on
// every candidate pair.
//
// An inner or left outer join with join columns is a lookup join: the right input is read once at First, its
// rows' keys sorted (stably, in the order the merge join compares keys) with each row's saved position, and
// every left row finds its group of equal keys there by a binary search. The left input is read once, in
// its own order, and needs neither sorting nor going back: in a chain of joins, each join so far is the left
// input of the next, and a merge join had to copy and sort all of its rows at every level.
//
// Every other join with join columns is a merge join. The constructor gives both inputs an ascending,
// case-sensitive ORDER BY on their join columns; stepping walks both sorted inputs together and goes back to
// a saved position of the inner input to revisit a group of equal keys for every outer row of the same key.
// Without join columns it is a nested loop.
//
// Notes on the design:
//  1. Links: the left input's links in order, then the right input's; column names are made unique
//     (X, X_1, X_12, ...). Exchanging the inputs (the smaller one drives inner and full joins) changes
//     neither the links nor the column order.
//  2. Keys compare with TVDBVariant::CompareWith, case-sensitive, with null codes: a null key never pairs.
//     The inputs' order must be that same order: base tables sort by a case-sensitive temporary index,
//     other inputs are wrapped in a row buffer that sorts with CompareWith itself.
//  3. An input that cannot go back is wrapped in a row buffer (VDBAORowBuffer) when the join is built (the
//     left input of a lookup join excepted).
//     A cross join's right input, walked once for every left row, is a row buffer too when it is a base
//     table: the table is read once, with only the columns the statement names.
//  4. The current pair is shown through the inputs' current rows; FLeftIsNull and FRightIsNull tell
//     GetFieldValue which side is null-extended. The join's own condition (WHERE parts placed on it) is
//     tested on every pair it returns.
//
// States of a step (InternalNext), for the outer input O and the inner input I:
//   new outer row  -> O moves (not on the first step); its key finds I's group (moving I forward, or back to
//                     the saved group start when the key repeats)
//   scanning group -> each I row of the group (every I row without join columns) is a candidate; a pair is
//                     returned when the ON condition holds; I moves on the next step
//   group ended    -> an outer row without any pair is returned null-extended (outer joins), then a new
//                     outer row
// The full outer join keeps the right group's positions and their matched flags, and returns the unmatched
// right rows of the group (and, with no join columns, of the whole right input) after the left rows.
#pragma once

#include "engine/access/ao/VDBRelationalAlgebra.h"

#include <deque>
#include <memory>
#include <vector>

namespace qzr {

enum TVDBJoinKind : uint8_t { jkCross = 0, jkInner = 1, jkLeftOuter = 2, jkRightOuter = 3, jkFullOuter = 4 };

class TVDBAOJoin : public TVDBAO {
public:
  // leftFields[i] pairs with rightFields[i] (either list's column may belong to either input). 10330 for
  // lists of different lengths, 10331/10332 for a column not found exactly once, 10334 for a pair from one
  // input.
  TVDBAOJoin(std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right,
             std::unique_ptr<TVDBSQLExpression> onCondition, const TVDBFields* leftFields,
             const TVDBFields* rightFields, bool natural, uint8_t kind);
  ~TVDBAOJoin() override;

  void Execute(bool topLevel, int32_t context1, int32_t context2) override;
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return FJoinEof; }
  int32_t InternalRecordCount() override;
  bool IsOuterJoin() const override { return FIsOuter; }
  // An unqualified name that USING or NATURAL makes one column of the two sides answers once: the side's
  // that no outer join extends (the left one, the right one of a right join).
  int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden, bool countOnly,
                     std::vector<int32_t>* found, bool unhide) override;
  bool FiltersFoundLinks() const override { return !FMergedNames.empty(); }
  // The names USING or NATURAL makes one column of the two sides, in the order of the join pairs. In a full
  // join such a column is neither side's: it gets a computed link of its own (hidden, and none of "*"),
  // which an unqualified name finds alone.
  void MergeColumns(const std::vector<UnicodeString>& names);
  // The joined value of a merged column: the left side's where it has a row, else the right side's (which
  // is SQL's COALESCE of the two, as a matched pair holds equal values).
  void ReadMergedColumn(TVDBVariant& value, int32_t leftLink, int32_t rightLink);

  bool FIsCross = false;
  bool FIsOuter = false;
  bool FIsInner = false;
  uint8_t FKind = jkCross;
  std::vector<int32_t> FLeftJoinLinks;  // own link of each left join column
  std::vector<int32_t> FRightJoinLinks; // own link of the matching right join column
  std::unique_ptr<TVDBSQLExpression> FOnCondition; // outer joins: tested on every candidate pair
  // The rows enclosing a subquery's statement, which its ON condition may read besides the pair; not owned.
  TVDBAOInterface* FOnOuter = nullptr;
  // The names USING makes one column of the two sides (NATURAL: filled here from the names both have).
  std::vector<UnicodeString> FMergedNames;
  std::vector<int32_t> FMergedLinks; // full joins: the computed link of each merged name
  bool FHasJoinColumns = false;
  bool FJoinEof = false;
  bool FLookup = false; // a lookup join (see above)

private:
  using TKey = std::vector<std::unique_ptr<TVDBVariant>>;

  bool OnHolds();
  bool PairHolds(); // ON and the join's own condition
  void ReadKey(TVDBAO& side, const std::vector<int32_t>& fields, TKey& key);
  static bool HasNull(const TKey& key);
  // 0 equal, 1 a smaller, 2 a greater (nulls first); 10328 when the values cannot be compared.
  uint8_t CompareKeyValues(const TKey& a, const TKey& b);
  // CompareKeyValues over the first count values that at(k) and bt(k) give.
  template <typename A, typename B>
  uint8_t CompareKeyValuesAt(size_t count, A at, B bt);
  // Moves the outer input on (not on the first step) and starts its row's pairs; false at its end.
  bool StartOuterRow(TVDBAO& outer);
  bool NextOuterJoinPair();
  // Lookup joins: reads the right input's keys and positions; the next pair.
  void BuildLookup();
  bool NextLookupPair();
  bool NextFullJoinPair();
  bool NextCrossPair();

  // Fields of the inputs (FieldNo in FLeft / FRight) of each join pair, after any exchange.
  std::vector<int32_t> FLeftKeyFields, FRightKeyFields;
  TKey FOuterKey, FInnerKey, FGroupKey, FOtherKey;
  bool FFirstPending = true;
  int32_t FLeftLinks = 0, FInputLinks = 0; // the left input's links come first, then the right input's
  // Outer, inner and left/right outer joins.
  bool FRowActive = false;      // an outer row is being joined
  bool FInnerPending = false;   // I moves before the next candidate
  bool FNoCandidates = false;   // the outer row's key is null or has no group
  bool FGroupValid = false;     // FGroupStart is the first I row of key FGroupKey
  std::vector<uint8_t> FGroupStart;
  int32_t FMatchCount = 0;      // pairs returned for the outer row
  // Full outer join.
  int32_t FFullPhase = 0;       // 0 merge, 1 inside a group, 2 unmatched rows of a group, 3 unmatched right rows
  std::vector<std::vector<uint8_t>> FGroupPositions; // right rows of the group
  std::vector<bool> FGroupMatched;
  size_t FGroupIndex = 0;
  int32_t FPendingMove = 0;     // 1 left, 2 right: the input whose row was returned alone moves next
  bool FLeftRowDone = false;    // the left row has met every right row of the group
  bool FRightAfterGroupEof = false;
  std::vector<uint8_t> FLastGroupRow;
  std::vector<bool> FRightMatched; // no join columns: right rows (by ordinal) that found a pair
  int64_t FRightOrdinal = 0;
  // Lookup join: the right rows with a key without nulls, sorted by key; the current left row's group.
  // A row's key values are the right key's count of FLookupKeys from KeyAt on: one store for every row's
  // values, which stay where they are as it grows.
  struct TLookupRow {
    size_t KeyAt = 0;
    std::vector<uint8_t> Position;
  };
  std::vector<TLookupRow> FLookupRows;
  std::deque<TVDBVariant> FLookupKeys;
  // CompareKeyValues of a lookup row's key and a key.
  uint8_t CompareLookupKey(const TLookupRow& row, const TKey& key);
  size_t FLookupAt = 0, FLookupEnd = 0;
};

} // namespace qzr
