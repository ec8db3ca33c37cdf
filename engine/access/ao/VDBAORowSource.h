// An operator as a reader walks it: its rows one after another and, for the current row, the value of each of
// its result columns; see VDBRelationalAlgebra.h for the operators, all of which are row sources.
//
// Notes on the design:
//  1. The walk is the operator's own (First, Next, Eof): its result table once it is materialised, else its
//     inputs. Values read through GetFieldValue are valid until the walk moves on.
//  2. A result column that passes a table's column on unchanged names the link that reads that column, so
//     that a reader may copy the value table to table without converting it. The link stays the same while
//     the walk goes on; the table and column it names may change from row to row (a union reads one side's
//     table, then the other's).
#pragma once

#include "engine/access/VDBAOInterface.h"
#include "engine/access/ao/VDBAOFieldLink.h"

#include <cstdint>

namespace qzr {

class TVDBAORowSource : public TVDBAOInterface {
public:
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  // The link (this operator's or an input's) whose table column link passes on unchanged, and whether its
  // column number counts the table's returned columns (visible) rather than all of them; nil for a computed
  // column or one whose value is only right through GetFieldValue.
  virtual const TVDBFieldLink* TableColumnLink(int32_t link, bool& visible) const = 0;
};

} // namespace qzr
