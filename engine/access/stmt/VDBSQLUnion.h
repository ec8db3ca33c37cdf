// A query expression: SELECTs joined by UNION, EXCEPT (MINUS) and INTERSECT, with ALL and CORRESPONDING
// [BY (names)], as a tree of TVDBQueryExprNode. It is the statement the processor makes for every SELECT, and
// the form of every subquery.
//
// Notes on the design:
//  1. INTERSECT binds tighter than UNION and EXCEPT; all of them group from the left.
//  2. An ORDER BY at the end of a set operation is read by its last SELECT and moved to the whole.
//  3. Only a lone SELECT may carry INTO; the union takes its target over.
#pragma once

#include "engine/access/stmt/VDBSQLSelect.h"

#include <memory>
#include <vector>

namespace qzr {

// The most SELECTs one query expression joins by UNION, EXCEPT and INTERSECT.
inline constexpr int32_t MaxSetOperationSelects = 500;

enum TVDBQueryExprOperation : uint8_t { qeoSelect = 0, qeoUnion = 1, qeoExcept = 2, qeoIntersect = 3 };

class TVDBQueryExprNode {
public:
  TVDBQueryExprNode();
  ~TVDBQueryExprNode();
  TVDBQueryExprNode(const TVDBQueryExprNode&) = delete;
  TVDBQueryExprNode& operator=(const TVDBQueryExprNode&) = delete;

  // A node that takes over everything source owns.
  static std::unique_ptr<TVDBQueryExprNode> CreateCopy(TVDBQueryExprNode& source);
  // The node's content moves into a new left node; the node becomes the operation of it and right.
  void MakeSetOperation(uint8_t operation, std::unique_ptr<TVDBQueryExprNode> right,
                        std::unique_ptr<std::vector<UnicodeString>> names, bool corresponding, bool all);
  bool IsUncorrelated() const;
  bool HasIntoTarget() const;

  uint8_t Operation = qeoSelect;
  std::unique_ptr<TVDBQueryExprNode> Left, Right;     // operations
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<std::vector<UnicodeString>> CorrespondingNames; // CORRESPONDING BY, or nil
  std::unique_ptr<TVDBSQLSelect> Select;              // a single SELECT
};

class TVDBSQLUnion : public TVDBSQLCursorCommand {
public:
  ~TVDBSQLUnion() override;

  void Parse() override;
  bool IsUncorrelated() override;
  std::unique_ptr<TVDBAO> BuildOperatorTree(TVDBSQLQueryInfo* outer, bool keepTable, int32_t context1,
                                            int32_t context2, bool allowLeftovers) override;

  std::unique_ptr<TVDBQueryExprNode> FRoot;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCursorCommand::TVDBSQLCursorCommand;

private:
  std::unique_ptr<TVDBQueryExprNode> ParseQueryExpression(int32_t depth);
  std::unique_ptr<TVDBQueryExprNode> ParseQueryTerm(int32_t depth);
  std::unique_ptr<TVDBQueryExprNode> ParseQueryPrimary(int32_t depth);
  // [ALL] [CORRESPONDING [BY "(" names [")"]]] after a set operation word.
  std::unique_ptr<TVDBAO> BuildNode(TVDBQueryExprNode& node, TVDBSQLQueryInfo* outer, bool keepTable,
                                    int32_t context1, int32_t context2, bool allowLeftovers);
  void ParseSetQuantifiers(bool& all, bool& corresponding, std::unique_ptr<std::vector<UnicodeString>>& names);

  int32_t FSelectCount = 0; // SELECTs read so far
};

} // namespace qzr
