// A query expression run for a subquery node of an expression: parsed from the node's tokens, built with the
// enclosing row as its outer operator, run under read locks, and read row by row through its operator tree.
#pragma once

#include "engine/access/sql/VDBExprNodeSubquery.h"

namespace qzr {

// The parser the subquery nodes use (installed when the statement layer is linked).
std::unique_ptr<TVDBSubqueryStatement> ParseSubqueryStatement(TVDBLexer& lexer, TVDBSQLQueryInfo* query,
                                                              int32_t depth);

} // namespace qzr
