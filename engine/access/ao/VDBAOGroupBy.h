// The group-by operator: groups its input by the GROUP BY columns and computes the select list's aggregates
// per group; HAVING is its condition, tested on every group it returns. Without GROUP BY the whole input is
// one group and there is always exactly one row (SUM over no rows is null, COUNT 0).
//
// Notes on the design:
//  1. The input is sorted ascending and case-sensitively on the group columns (base tables by a temporary
//     index, other inputs by a row buffer), and read once. A group ends where the next row's key differs by
//     TVDBVariant::CompareWith (case-sensitive; a null equals a null).
//  2. The group's key is copied before the input moves on, so the group columns read from the copy while
//     the input already stands on the next group's first row; aggregates read the input's live row while
//     they accumulate.
//  3. Without GROUP BY, when every aggregate column is COUNT(*) and HAVING holds no aggregate, the input's
//     row count is the answer and no row is read. An aggregate in HAVING must see every row, so it forces
//     the reading path.
#pragma once

#include "engine/access/ao/VDBRelationalAlgebra.h"

#include <memory>
#include <vector>

namespace qzr {

class TVDBAOGroupBy : public TVDBAO {
public:
  // items[0..high] is the select list (its aliases name GROUP BY columns); 20245 for a GROUP BY column that
  // is found nowhere.
  TVDBAOGroupBy(std::unique_ptr<TVDBAO> input, int32_t high, const std::vector<TVDBSelectListItem>& items,
                const TVDBFields* groupFields);

  // Every expression item becomes a computed link here; 20269, 10341 and 10342 for columns that are not
  // grouped.
  void SetSelectList(std::vector<TVDBSelectListItem>& items, int32_t high, bool distinct) override;
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return FGroupEof; }
  int32_t InternalRecordCount() override { return FLeft->RecordCount(); }
  void GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) override;
  // A group's values are its own; while the aggregates accumulate they are the input's row.
  bool GetBlobPlace(TVDBBlobPlace& place, int32_t link) override {
    return FAccumulating && TVDBAO::GetBlobPlace(place, link);
  }
  bool IsGroupBy() const override { return true; }

  bool FNoGroupColumns = true;
  std::vector<int32_t> FGroupLinks;  // own link of each GROUP BY column
  UnicodeString FGroupFieldNames;    // ";" list of their names
  bool FGroupEof = false;

protected:
  bool IsGroupByOperator() const override { return true; }

private:
  using TKey = std::vector<std::unique_ptr<TVDBVariant>>;
  bool NextGroup();
  void ResetAggregates();
  void Accumulate();
  void ReadKey(TKey& key);
  bool SameKey(const TKey& a, const TKey& b); // 10340 when the values cannot be compared

  bool FFirstGroupStep = false;
  bool FAccumulating = false; // aggregates read the input's live row
  TKey FGroupKey, FNextKey;
};

} // namespace qzr
