// A result column of a relational-algebra operator: a column of an input (or of a table) passed through, or
// computed from an expression; see VDBRelationalAlgebra.h.
#pragma once

#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

class TVDBAO;
class TVDBDataSet;
class TVDBSQLExpression;

struct TVDBFieldLink {
  UnicodeString FieldName;        // the column's name in this operator's result
  UnicodeString DisplayName;      // the name it is returned under; empty for columns outside the select list
  uint8_t DataType = 0;           // advanced type
  uint32_t Precision = 0;         // of a computed column
  int32_t Size = 0;
  uint8_t BlobCompression = 0;
  uint8_t BlobCompressionMode = 0;
  uint32_t BlobBlockSize = 0;
  TVDBAO* Source = nullptr;       // input the column comes from (the operator itself when computed); not owned
  TVDBDataSet* Table = nullptr;   // table whose column this is; not owned
  bool Hidden = false;            // carried but not returned
  int32_t FieldNo = -1;           // column number in Table, or link index in Source
  bool IsExpression = false;      // computed: the link owns Expression
  bool IsAggregate = false;
  TVDBSQLExpression* Expression = nullptr;
};

} // namespace qzr
