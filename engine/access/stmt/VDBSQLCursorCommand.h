// The base of the statements that return rows: the INTO target, the ORDER BY list and the operator tree the
// statement runs. TVDBSQLSelect and TVDBSQLUnion derive from it.
//
// Notes on the design:
//  1. A cursor command is parsed once; every execution frees the old operator tree and builds a new one, so
//     the result stays valid until the next execution or until the command is freed.
//  2. ORDER BY names are kept as written (UTF-16): they are matched against column names, never stored.
#pragma once

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLCommand.h"

#include <memory>
#include <vector>

namespace qzr {

class TVDBNameScope;

struct TVDBSortSpecification {
  UnicodeString TableName;  // qualifier, or empty
  UnicodeString FieldName;  // column name, or a column number as written
  bool Descending = false;
  bool FromColumn = false;  // bound to a FROM item's column by the statement's names, not to a returned name
  bool ByHeader = false;    // beside a "t.*" item: the first returned column whose header shows the name
};

class TVDBSQLCursorCommand : public TVDBSQLCommand {
public:
  ~TVDBSQLCursorCommand() override;

  // False when the statement refers to an outer statement (after its tree was built).
  virtual bool IsUncorrelated() = 0;
  virtual std::unique_ptr<TVDBAO> BuildOperatorTree(TVDBSQLQueryInfo* outer, bool keepTable, int32_t context1,
                                                    int32_t context2, bool allowLeftovers) = 0;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;
  // The result: the base table itself for a live view; nil before the first execution.
  TVDBCursor* GetCursor() override;
  TVDBDataSet* GetResultDataSet() override;

  // ORDER BY sort item { "," sort item }, read when ORDER is current.
  bool ParseOrderBy();
  // Hands the ORDER BY list to the tree as the source names of the columns it names.
  void ApplyOrderBy(TVDBAO& tree);

  UnicodeString FIntoDatabaseName;
  UnicodeString FIntoTableName;     // empty: no INTO
  bool FImmediate = false;          // INTO MEMORY IMMEDIATE: the top operator fills the INTO table itself
  std::vector<TVDBSortSpecification> FOrderBy;
  std::unique_ptr<TVDBAO> FTree;    // replaced at every execution
  TVDBAOInterface* FOuterOperator = nullptr; // a subquery's enclosing row, read by its outer references
  bool FSubquery = false;           // run for a subquery node: every condition is placed part by part
  // The names of the statements enclosing a subquery, which its outer references read.
  std::shared_ptr<const TVDBNameScope> FEnclosingNames;

protected:
  using TVDBSQLCommand::TVDBSQLCommand;

private:
  // Builds the tree, points it at the INTO target, runs it under read locks.
  void RunTree(TVDBSQLQueryInfo* query, bool requestLive, int32_t context1, int32_t context2);
  // Copies the result into the INTO table (10403 when the import reports a problem).
  void CopyIntoTarget(TVDBSQLQueryInfo* query);
};

} // namespace qzr
