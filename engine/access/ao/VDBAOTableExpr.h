// The projection operator and the TOP operator: two unary operators that pass their input's columns through
// and are materialised by the base. TVDBAOTableExpr also computes select-list expressions (it is the operator
// that turns a query over one table into a result table when no live result is asked for);
// TVDBAOSQLTopRowCount copies the first rows of its input.
//
// Notes on the design:
//  1. Both read their one input (FLeft) row by row through the input's First, Next and Eof.
//  2. Their links pass the input's returned columns through in select-list order when the input has a
//     select list, else every input link.
#pragma once

#include "engine/access/ao/VDBRelationalAlgebra.h"

namespace qzr {

class TVDBAOTableExpr : public TVDBAO {
public:
  explicit TVDBAOTableExpr(std::unique_ptr<TVDBAO> input);

  void InternalFirst() override { FLeft->First(); }
  void InternalNext() override { FLeft->Next(); }
  bool InternalEof() override { return FLeft->Eof(); }
  int32_t InternalRecordCount() override { return FLeft->RecordCount(); }

  // Takes over a base table's ORDER BY when no index of the table serves it, so the sort runs on the result.
  void Execute(bool topLevel, int32_t context1, int32_t context2) override;
  // A limit it keeps goes to the input too.
  void SetRowLimit(int32_t firstRow, int32_t count) override;
  // The final projection over an input that already computed the select list: every column it passes is
  // returned, under the name the input returns it by; with distinct, a row equal to an earlier one in every
  // column is dropped.
  void ReturnInputColumns(bool distinct);
};

class TVDBAOSQLTopRowCount : public TVDBAO {
public:
  explicit TVDBAOSQLTopRowCount(std::unique_ptr<TVDBAO> input);

  void InternalFirst() override { FLeft->First(); }
  void InternalNext() override { FLeft->Next(); }
  bool InternalEof() override { return FLeft->Eof(); }
  int32_t InternalRecordCount() override { return FLeft->RecordCount(); }

  // Keeps the limit and hands it to the input, which ignores it when it sorts or removes duplicates.
  void SetRowLimit(int32_t firstRow, int32_t count) override;
};

} // namespace qzr
