// The query-expression parser; see VDBSQLUnion.h. Each rule carries its grammar as a one-line comment.
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/access/ao/VDBAOUnion.h"
#include "engine/access/stmt/VDBSQLSubquery.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/storage/base/VDBExcept.h"

namespace qzr {

namespace {

// Subquery nodes of expressions parse their statements here whenever the statement layer is linked.
const bool gSubqueriesInstalled = [] {
  SetSubqueryParser(ParseSubqueryStatement);
  return true;
}();

} // namespace

// ---- Query expression nodes --------------------------------------------------------------------------------

TVDBQueryExprNode::TVDBQueryExprNode() = default;
TVDBQueryExprNode::~TVDBQueryExprNode() = default;

std::unique_ptr<TVDBQueryExprNode> TVDBQueryExprNode::CreateCopy(TVDBQueryExprNode& source) {
  auto n = std::make_unique<TVDBQueryExprNode>();
  n->Operation = source.Operation;
  n->Left = std::move(source.Left);
  n->Right = std::move(source.Right);
  n->All = source.All;
  n->Corresponding = source.Corresponding;
  n->CorrespondingNames = std::move(source.CorrespondingNames);
  n->Select = std::move(source.Select);
  return n;
}

void TVDBQueryExprNode::MakeSetOperation(uint8_t operation, std::unique_ptr<TVDBQueryExprNode> right,
                                         std::unique_ptr<std::vector<UnicodeString>> names, bool corresponding,
                                         bool all) {
  Left = CreateCopy(*this);
  Right = std::move(right);
  Operation = operation;
  CorrespondingNames = std::move(names);
  Corresponding = corresponding;
  All = all;
}

bool TVDBQueryExprNode::IsUncorrelated() const {
  if (Operation == qeoSelect) return Select && Select->IsUncorrelated();
  return Left->IsUncorrelated() && Right->IsUncorrelated();
}

bool TVDBQueryExprNode::HasIntoTarget() const {
  if (Operation == qeoSelect) return Select && !Select->FIntoTableName.empty();
  return Left->HasIntoTarget() || Right->HasIntoTarget();
}

// ---- The query expression ---------------------------------------------------------------------------------

TVDBSQLUnion::~TVDBSQLUnion() {
  FTree.reset(); // its tables use the database components the SELECTs keep
}

void TVDBSQLUnion::Parse() {
  ReadCurrentToken();
  FRoot = ParseQueryExpression(FDepth);
  ParseOrderBy();
  if (FOrderBy.empty() && FRoot->Operation != qeoSelect && FRoot->Right->Operation == qeoSelect) {
    // The last SELECT read the ORDER BY that belongs to the whole set operation.
    FOrderBy = std::move(FRoot->Right->Select->FOrderBy);
    FRoot->Right->Select->FOrderBy.clear();
  }
  if (FRoot->Operation != qeoSelect) {
    if (FRoot->HasIntoTarget())
      throw EVDBException::CreateNative(20272, u"UNION subselect cannot contain INTO caluse. Use SELECT * INTO "
                                               u"table FROM (select ... union select ...) instead");
  } else {
    TVDBSQLSelect& s = *FRoot->Select;
    FIntoTableName = s.FIntoTableName;
    FIntoDatabaseName = s.FIntoDatabaseName;
    FInMemoryTarget = s.InMemoryTarget();
    FImmediate = s.FImmediate;
  }
}

// query expression := term { ( UNION | EXCEPT | MINUS ) quantifiers term }
std::unique_ptr<TVDBQueryExprNode> TVDBSQLUnion::ParseQueryExpression(int32_t depth) {
  auto node = ParseQueryTerm(depth);
  while (AtWord(rwUnion) || AtWord(rwExcept) || AtWord(rwMinus)) {
    const uint8_t operation = AtWord(rwUnion) ? qeoUnion : qeoExcept;
    bool all = false, corresponding = false;
    std::unique_ptr<std::vector<UnicodeString>> names;
    ParseSetQuantifiers(all, corresponding, names);
    node->MakeSetOperation(operation, ParseQueryTerm(depth), std::move(names), corresponding, all);
  }
  return node;
}

// term := primary { INTERSECT quantifiers primary }
std::unique_ptr<TVDBQueryExprNode> TVDBSQLUnion::ParseQueryTerm(int32_t depth) {
  auto node = ParseQueryPrimary(depth);
  while (AtWord(rwIntersect)) {
    bool all = false, corresponding = false;
    std::unique_ptr<std::vector<UnicodeString>> names;
    ParseSetQuantifiers(all, corresponding, names);
    node->MakeSetOperation(qeoIntersect, ParseQueryPrimary(depth), std::move(names), corresponding, all);
  }
  return node;
}

// primary := "(" query expression [")"] | select
std::unique_ptr<TVDBQueryExprNode> TVDBSQLUnion::ParseQueryPrimary(int32_t depth) {
  if (depth > MaxStatementNesting) RaiseNestedTooDeep(MaxStatementNesting, ErrorLine(), ErrorColumn());
  if (AtType(tktLeftParenthesis)) {
    NextToken();
    auto node = ParseQueryExpression(depth + 1);
    if (AtType(tktRightParenthesis)) NextToken();
    return node;
  }
  if (!AtWord(rwSelect)) RaiseExpected(30194, u"SELECT");
  // Every SELECT of a set operation is one level more of the tree the statement is planned and run as: their
  // number is bounded as the nesting is.
  if (++FSelectCount > MaxSetOperationSelects)
    throw EVDBException::CreateNativeFmt(
        30064, u"Too many SELECTs in one query expression at line %d, column %d (limit %d)",
        {ErrorLine(), ErrorColumn(), int32_t(MaxSetOperationSelects)});
  auto node = std::make_unique<TVDBQueryExprNode>();
  node->Select = Make<TVDBSQLSelect>(FLexer, FQuery, depth + 1);
  ReadCurrentToken();
  return node;
}

void TVDBSQLUnion::ParseSetQuantifiers(bool& all, bool& corresponding,
                                       std::unique_ptr<std::vector<UnicodeString>>& names) {
  NextToken();
  if (AtWord(rwAll)) {
    all = true;
    NextToken();
  }
  if (AtWord(rwCorresponding)) {
    corresponding = true;
    NextToken();
    if (AtWord(rwBy)) {
      NextToken();
      if (!AtType(tktLeftParenthesis)) RaiseExpected(30193, u"(");
      NextToken();
      names = std::make_unique<std::vector<UnicodeString>>();
      ParseFieldNameList(*names);
      if (AtType(tktRightParenthesis)) NextToken();
    }
  }
}

bool TVDBSQLUnion::IsUncorrelated() { return FRoot->IsUncorrelated(); }

std::unique_ptr<TVDBAO> TVDBSQLUnion::BuildOperatorTree(TVDBSQLQueryInfo* outer, bool keepTable, int32_t context1,
                                                        int32_t context2, bool allowLeftovers) {
  FOuterContext = outer;
  auto tree = BuildNode(*FRoot, outer, keepTable, context1, context2, allowLeftovers);
  ApplyOrderBy(*tree);
  return tree;
}

std::unique_ptr<TVDBAO> TVDBSQLUnion::BuildNode(TVDBQueryExprNode& node, TVDBSQLQueryInfo* outer, bool keepTable,
                                                int32_t context1, int32_t context2, bool allowLeftovers) {
  if (node.Operation == qeoSelect) {
    node.Select->FOuterOperator = FOuterOperator;
    node.Select->FSubquery = FSubquery;
    node.Select->FEnclosingNames = FEnclosingNames;
    return node.Select->BuildOperatorTree(outer, keepTable, context1, context2, allowLeftovers);
  }
  // A UNION reads its inputs once as they are; the merge of INTERSECT and EXCEPT walks sorted inputs, which
  // are quicker to walk as result tables than as sorted views of filtered base tables.
  const bool keepInputs = node.Operation == qeoUnion;
  auto left = BuildNode(*node.Left, outer, keepInputs, context1, context2, allowLeftovers);
  auto right = BuildNode(*node.Right, outer, keepInputs, context1, context2, allowLeftovers);
  TVDBFields names;
  if (node.CorrespondingNames)
    for (const UnicodeString& name : *node.CorrespondingNames) {
      TVDBSelectListItem item;
      item.FieldName = name;
      names.Add(item);
    }
  const uint8_t kind = node.Operation == qeoUnion ? ukUnion : node.Operation == qeoExcept ? ukExcept : ukIntersect;
  return std::make_unique<TVDBAOUnion>(std::move(left), std::move(right), node.CorrespondingNames ? &names : nullptr,
                                       !node.All, node.Corresponding, context1, context2, kind);
}

} // namespace qzr
