// One SELECT: its select list, INTO target, FROM references with their joins, WHERE, GROUP BY, HAVING and
// ORDER BY, as parsed. It is always held by a query expression (TVDBSQLUnion), alone, as a member of a set
// operation or as a subquery.
//
// Notes on the design:
//  1. The clauses are read in their fixed order, each only when its keyword is current; the statement does
//     not check that the command ends: its query expression does.
//  2. The statement owns every expression it parsed until an operator takes it over.
#pragma once

#include "engine/access/VDBAOInterface.h"
#include "engine/access/ao/VDBAOJoin.h" // TVDBJoinKind
#include "engine/access/stmt/VDBSQLCursorCommand.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qzr {

class TVDBFromItemNames;

// The tables (and FROM subqueries) one SELECT may join: each one more is one more level of the plan, whose
// cost grows with the number of tables before it.
inline constexpr int32_t MaxJoinedTables = 64;

class TFromLeaves;
class TFromScope;
// An unqualified column name as a clause uses it, and the code that refuses it when two columns answer to it.
using TNameUse = std::pair<UnicodeString, int32_t>;
class TVDBSQLExpression;
class TVDBSQLUnion;

enum TVDBTableReferenceKind : uint8_t { trkTable = 0, trkJoin = 1, trkSubquery = 2 };
// The values of the join operator's kind.

// One FROM item: a table, a join of two references, or a subquery.
class TVDBTableReference {
public:
  TVDBTableReference();
  ~TVDBTableReference();
  TVDBTableReference(const TVDBTableReference&) = delete;
  TVDBTableReference& operator=(const TVDBTableReference&) = delete;

  // The current content moves into a new left reference; this one becomes the join of it and right.
  void MakeJoin(std::unique_ptr<TVDBTableReference> right, uint8_t joinKind,
                std::unique_ptr<TVDBSQLExpression> onCondition, std::unique_ptr<std::vector<UnicodeString>> usingList,
                bool natural);
  void MakeSubquery(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth);

  uint8_t Kind = trkTable;
  UnicodeString DatabaseName, TableName, Alias, Password;
  bool InMemory = false;    // MEMORY before the name, or the query's InMemory
  bool Natural = false;     // joins
  bool Parenthesised = false; // written in parentheses: unless they begin their list without an alias, the
                              // ONs of its joins see its own items, not the others
  uint8_t JoinKind = jkCross;
  std::unique_ptr<TVDBTableReference> Left, Right;              // joins
  std::unique_ptr<std::vector<UnicodeString>> UsingFields;      // joins with USING
  std::unique_ptr<TVDBSQLExpression> OnCondition;               // joins with ON
  std::unique_ptr<TVDBSQLUnion> Subquery;                       // subqueries
  std::unique_ptr<TVDBDatabase> Database;                       // of a database file named by DatabaseName
};

class TVDBSQLSelect : public TVDBSQLCursorCommand {
public:
  ~TVDBSQLSelect() override;

  void Parse() override;
  bool IsUncorrelated() override;
  std::unique_ptr<TVDBAO> BuildOperatorTree(TVDBSQLQueryInfo* outer, bool keepTable, int32_t context1,
                                            int32_t context2, bool allowLeftovers) override;

  bool FDistinct = false;
  int32_t FTopCount = -1;           // -1: no TOP
  int32_t FTopFirstRow = -1;        // -1: not given
  bool FAllColumns = false;         // the select list is a lone "*"
  std::vector<TVDBSelectListItem> FSelectList; // expressions owned by the statement
  std::vector<std::unique_ptr<TVDBTableReference>> FFrom;
  std::unique_ptr<TVDBSQLExpression> FWhere;
  TVDBFields FGroupBy;
  std::unique_ptr<TVDBSQLExpression> FHaving;
  bool FCorrelated = false;         // a FROM subquery or an ON refers to columns outside the statement
  // The names of the FROM items as the subqueries of the select list, WHERE and HAVING look them up (with the
  // enclosing statements'); made when the tree is built.
  std::shared_ptr<const TVDBNameScope> FOwnNames;
  // The names each ON's subqueries look up; made when the tree is built.
  std::vector<std::shared_ptr<const TVDBNameScope>> FOnNames;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCursorCommand::TVDBSQLCursorCommand;

private:
  void ParseTop();
  void ParseSelectList();
  struct TSelectListNames;
  int32_t FFromTables = 0; // tables and subqueries the FROM clause has named so far
  void ParseSelectItem(TSelectListNames& names);
  void ParseInto();
  void ParseFrom();
  std::unique_ptr<TVDBSQLExpression> ParseSearchCondition();
  // Fills target (or a new reference) with one FROM reference and, with joins, the joins after it; nil when
  // none starts here.
  std::unique_ptr<TVDBTableReference> ParseTableReference(std::unique_ptr<TVDBTableReference> target,
                                                          int32_t depth, bool joins = true);
  bool ParseJoins(TVDBTableReference& reference, int32_t depth);
  // The tree of a SELECT that joins, groups or reads a FROM subquery (VDBSQLSelectTree.cpp): joins of the
  // FROM references, WHERE placed and turned into join columns, grouping with HAVING, the select list and
  // ORDER BY, all under a final projection into a result table (with DISTINCT, then TOP). A subquery in an
  // expression reads the joined rows where they are made instead.
  bool NeedsJoinedTree() const;
  // An item is an expression without aggregate, or a column returned a second time: a projection
  // computes it.
  bool NeedsComputedColumns() const;
  // Whether an ORDER BY item names a column the select list does not return.
  bool OrdersByUnselectedColumn() const;
  std::unique_ptr<TVDBAO> BuildJoinedTree(TVDBSQLQueryInfo* outer, bool allowLeftovers);
  // The operators of the tables and subqueries a FROM reference reads, before any join is planned.
  void BuildLeaves(TVDBSQLQueryInfo* outer, TVDBTableReference& reference, TFromLeaves& leaves);
  // The reference's operator over its leaves; nullExtended: the reference lies on the side an outer join
  // above it extends with nulls.
  std::unique_ptr<TVDBAO> BuildReference(TVDBTableReference& reference, TFromLeaves& leaves,
                                         bool nullExtended = false);
  // Whether the FROM items (built, in written order) may join in another order without changing the
  // result's columns, their names or the column an unqualified name means.
  bool MayReorderFrom(const TVDBFromItemNames& items) const;
  // Refuses a table name or alias that two FROM items (tables, subqueries, the sides of joins) answer to.
  void CheckFromNames() const;
  // Refuses a name of the statement's ON conditions that its join cannot read though an item written with the
  // join has it, and an unqualified name of its clauses that two columns of the FROM tables and subqueries
  // answer to or, when none does, two of the nearest enclosing statement that has it; makes the enclosing
  // rows as this statement's conditions see them (FScopedOuter) and hands the statement's names to its
  // subqueries. It runs before any join is planned, on the clauses as written.
  void CheckNames(const TFromLeaves& leaves);
  // The enclosing rows without the names of scope; nil without enclosing rows.
  TVDBAOInterface* ScopeOuterRow(TFromScope scope);
  // Hands the names of the one table a statement without joins reads to the subqueries of its select list and
  // WHERE (and keeps them as its own).
  void GiveTableNames(const TVDBAO& table);

  bool FAllowLeftovers = false; // of the tree being built
  // Each join of the FROM references and the parentheses that bound the items its ON may mean (nil: the
  // statement's FROM); made by CheckNames.
  std::unordered_map<const TVDBTableReference*, const TVDBTableReference*> FJoinGroups;
  TVDBAOInterface* FScopedOuter = nullptr; // the enclosing rows less the names of the FROM items; not owned
  std::vector<std::unique_ptr<TVDBAOInterface>> FScopes; // every FScopedOuter made; they outlive the trees
};

} // namespace qzr
