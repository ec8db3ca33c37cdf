// The result table of an operator with inputs: made from the operator's result columns (its links), filled
// from its own row walk, and then the only thing the operator reads; see VDBRelationalAlgebra.h. The operator
// holds its materialiser and decides when it runs; the materialiser knows the operator only as a row source.
//
// Notes on the design:
//  1. A result table without INTO target is a TEMP table named "TEMPORARY_TABLE_" + GUID; it is dropped when
//     the operator goes, also after a failure half-way through filling it.
//  2. Result columns are the links that are not hidden, in link order, under names made unique there
//     (X, X_1, X_12); the returned names and order come from the cursor's projection.
//  3. DISTINCT keeps the key of every row taken; two rows are the same row when every DISTINCT column is
//     equal, a null equal to a null. The key set is the statement's kept one (VDBAOResultStorage.h).
#pragma once

#include "engine/access/ao/VDBAOFieldLink.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBAORowSource;
class TVDBSQLExpression;
class TVDBTable;

// The table an operator asks its rows to be copied into.
struct TVDBAOResultTableDef {
  UnicodeString OperatorName;     // the operator's table name, for the texts of errors
  UnicodeString SessionName;      // that of the inputs' result tables; empty: the table's own
  UnicodeString TargetTableName;  // INTO; empty: a temporary table in TEMP
  UnicodeString TargetDatabaseName;
  bool TargetInMemory = false;
  bool DisableTempFiles = false;  // handed to a temporary table
};

class TVDBAOMaterialiser {
public:
  // The operator's row walk, result columns and select list (link indexes); all three are the operator's and
  // outlive its materialiser.
  TVDBAOMaterialiser(TVDBAORowSource& rows, std::vector<TVDBFieldLink>& links,
                     const std::vector<int32_t>& visibleFields);
  ~TVDBAOMaterialiser();
  TVDBAOMaterialiser(const TVDBAOMaterialiser&) = delete;
  TVDBAOMaterialiser& operator=(const TVDBAOMaterialiser&) = delete;

  // Nil before the table is made and after it is dropped.
  TVDBTable* ResultTable() const { return FResultTable.get(); }
  // Makes the result table and opens it: a column for every link that is not hidden, under a name unique
  // among them (the links take that name). A selected link that is hidden raises 10312. condition: the
  // operator's, which the rows measured for a text column of unknown size must pass.
  void PrepareResultTable(const TVDBAOResultTableDef& def, TVDBSQLExpression* condition);
  // Copies the rows that pass condition, from row firstRow on (1-based; -1: the first) and at most rowLimit of
  // them (-1: all), with distinct only the first row of every distinctLinks key. The computed links' expressions
  // are freed once the last row is built: they read null from then on.
  void FillResultTable(TVDBSQLExpression* condition, bool distinct, const std::vector<int32_t>& distinctLinks,
                       int64_t rowLimit, int64_t firstRow);
  // Gives the result table's cursor the select list's projection and re-points every link at the table's
  // column, freeing the computed links' expressions; a selected link that is hidden raises 10314. Answers
  // whether the links count the returned columns (the top operator with a select list) rather than all.
  bool FinishMaterialisation(bool topLevel, const UnicodeString& operatorName);
  void DropResultTable() noexcept;

private:
  // A computed text whose expression cannot tell its size (UPPER of a MEMO: a text BLOB has none) gets the
  // longest value the rows give, so that every value fits its result column.
  void SizeUnsizedTexts(const std::vector<size_t>& columns, TVDBSQLExpression* condition);
  void ReleaseComputedValues() noexcept;
  // The result table's returned columns and the names they are returned under (none without a select list).
  void ProjectionLists(std::vector<UnicodeString>& names, std::vector<UnicodeString>& displayNames) const;

  TVDBAORowSource& FRows;
  std::vector<TVDBFieldLink>& FLinks;
  const std::vector<int32_t>& FVisibleFields;
  std::unique_ptr<TVDBTable> FResultTable; // owned; dropped with the materialiser when temporary
};

} // namespace qzr
