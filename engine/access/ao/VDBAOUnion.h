// The set operator: UNION [ALL], INTERSECT [ALL] and EXCEPT [ALL] of two query expressions. Its columns pair
// a column of the left input's result with one of the right input's, by position, by equal names
// (CORRESPONDING) or by a list of names (CORRESPONDING BY). UNION appends the right rows to the left ones,
// and without ALL leaves the repeated rows to the base's DISTINCT (which needs no sorted input); INTERSECT and
// EXCEPT merge the two inputs sorted on the paired columns. The base materialises the rows; the operator only
// steps through its inputs, pointing its links at the side the current row comes from.
//
// Notes on the design:
//  1. Both inputs are run once at construction, so that their result columns are known, and again by
//     Execute (for INTERSECT and EXCEPT now sorted on the paired columns).
//  2. A row compares column by column in pair order; a null equals a null and is below any value.
//  3. Pairs whose values must be compared but cannot be (BYTES, VARBYTES, BLOB, GRAPHIC, GUID), and
//     positional pairings of inputs of different widths, are refused rather than quietly dropped.
#pragma once

#include "engine/access/ao/VDBRelationalAlgebra.h"

namespace qzr {

enum TVDBUnionKind : uint8_t { ukUnion = 0, ukIntersect = 1, ukExcept = 2 };

class TVDBAOUnion : public TVDBAO {
public:
  // correspondingBy: the CORRESPONDING BY names, or nil. 10337 for an empty list, 10338 for positional
  // inputs of different widths, 10339 when no pair is left, 10335 for a compared pair that cannot be.
  TVDBAOUnion(std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right, const TVDBFields* correspondingBy,
              bool distinct, bool corresponding, int32_t context1, int32_t context2, uint8_t kind);

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int32_t InternalRecordCount() override;

private:
  bool ComparesRows() const { return FUnionKind != ukUnion || FDistinct; }
  void AddColumnPair(TVDBTable& left, TVDBTable& right, int32_t i, int32_t j, UnicodeString& leftList,
                     UnicodeString& rightList);
  uint8_t CompareRows();
  void SwitchToSide(bool left);

  bool FUnionEof = false;
  uint8_t FUnionKind = ukUnion;
  std::vector<int32_t> FLeftUnionColumns;  // left result column of each pair
  std::vector<int32_t> FRightUnionColumns; // right result column of each pair
  uint8_t FLastRowCompare = 0;             // 0 equal, 1 left smaller, 2 left greater
  bool FFirstStepPending = false;
  bool FFromLeft = true;
  bool FRightEmpty = false;                // the right input had no rows at First
};

} // namespace qzr
