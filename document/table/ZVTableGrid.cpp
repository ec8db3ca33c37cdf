// Tables, part 2: the grid of TZVTableRows: its queries (covering cells, widths) and its structural
// edits (inserting, deleting, merging, unmerging, splitting and clearing cells), each keeping the grid
// invariant stated in ZVTable.h.
#include "document/table/ZVTable.h"

#include "platform/UIServices.h"

#include <algorithm>
#include <vector>

namespace qzr {

using namespace zvtable_detail;

// --- the grid ------------------------------------------------------------------------------------------

TZVTableRows::TZVTableRows(int rowCount, int colCount, TCustomZVData* mainZVData, TZVTableItemInfo* table)
    : MainZVData(mainZVData), Table(table) {
  // Filling goes through SetDimensions, so a new grid passes the same size check as a resized one,
  // and the rows receive this object as their owner.
  SetDimensions(rowCount, colCount);
}

void TZVTableRows::SetDimensions(int rowCount, int colCount) {
  // Every cell is a document of its own: a size from a file is refused before anything is allocated.
  if (rowCount < 0 || colCount < 0 || int64_t(rowCount) * colCount > MaxCells ||
      (colCount == 0 && rowCount > MaxCells))
    RaiseRowCol();
  // The old rows go only after the size has passed the checks, so a refused size leaves the
  // present grid as it was.
  Clear();
  SetCapacity(rowCount);
  for (int r = 0; r < rowCount; ++r) AddRow(colCount);
}

// The raw pointer is taken before the move, because the list owns the row afterwards and the local
// pointer is empty.
TZVTableRow* TZVTableRows::AddRow(int colCount) {
  auto row = std::make_unique<TZVTableRow>(colCount, this);
  TZVTableRow* p = row.get();
  Add(std::move(row));
  return p;
}

TZVTableRow* TZVTableRows::InsertRow(int index, int colCount) {
  auto row = std::make_unique<TZVTableRow>(colCount, this);
  TZVTableRow* p = row.get();
  Insert(index, std::move(row));
  return p;
}

// Takes over a row built elsewhere. The row's link to its grid and its cells' links to their row
// are set before the move, while the local pointer is still valid. Nil slots have no link to set.
void TZVTableRows::InsertRowObject(int index, std::unique_ptr<TZVTableRow> row) {
  row->SetRows(this);
  for (int i = 0; i < row->Count(); ++i)
    if (TZVTableCellData* c = row->Get(i)) c->SetOwnerList(row.get());
  Insert(index, std::move(row));
}

// Finds the cell that owns a slot and reports where it starts. A nil slot belongs to a spanning
// cell above, to the left or both, so each row from this one upward is searched leftward. For slot
// (2,2) under a 2x2 cell at (1,1), row 2 yields the cell at (2,0), whose span is too short, then
// row 1 yields the cell at (1,1), whose spans reach both ways.
TZVTableCellData* TZVTableRows::GetCoveringCell(int row, int col, int& originRow, int& originCol) const {
  if (TZVTableCellData* cell = Get(row)->Get(col)) {
    originRow = row;
    originCol = col;
    return cell;
  }
  // A broken grid (a nil slot nobody covers) walks to row -1, where the list raises its index error.
  for (int r = row;; --r) {
    TZVTableRow* rw = Get(r);
    int c = col;
    while (c > 0 && c < rw->Count() && rw->Get(c) == nullptr) --c;
    TZVTableCellData* cell = rw->Get(c);
    // Only the nearest cell to the left needs testing in each row: one further left would have to
    // reach across it, which the grid does not allow.
    if (cell && cell->ColSpan > col - c && cell->RowSpan > row - r) {
      originRow = r;
      originCol = c;
      return cell;
    }
  }
}

// Combines the preferred widths of a block into one. Positive widths are absolute, negative ones
// are percentages and zero means none. Sums are kept in 64 bits and clamped only at the end.
int TZVTableRows::GetRangeBestWidth(int row, int col, int colCount, int rowCount) const {
  int64_t combined = 0;
  for (int r = row; r < row + rowCount; ++r) {
    int64_t v = 0;
    for (int c = col; c < col + colCount; ++c) {
      TZVTableCellData* cell = Get(r)->Get(c);
      if (!cell || cell->BestWidth == 0) continue;
      if (cell->BestWidth > 0) {
        if (v >= 0) v += cell->BestWidth;
      } else {
        // The first percentage in a row discards the absolute sum, and later absolute widths are
        // then ignored. Widths 50, -20, 30, -10 give -30.
        v = v < 0 ? v + cell->BestWidth : cell->BestWidth;
      }
    }
    if (v < 0) {
      // Between rows, too, a percentage beats any absolute width and the larger percentage wins:
      // rows giving 120, -30 and -20 combine to -30.
      if (combined >= 0 || v < combined) combined = v;
    } else if (combined >= 0 && v > combined) {
      combined = v;
    }
  }
  return static_cast<int>(std::clamp<int64_t>(combined, INT32_MIN, INT32_MAX));
}

int TZVTableRows::GetColumnBestWidth(int col) const {
  int best = 0;
  for (int r = 0; r < Count(); ++r) {
    TZVTableCellData* c = Get(r)->Get(col);
    if (!c || c->ColSpan != 1) continue;
    // One percentage cell cancels the absolute width of the whole column, whatever the other rows
    // hold. Cells spanning several columns have no say, as their width cannot be assigned to one
    // column.
    if (c->BestWidth < 0) return 0;
    best = std::max(best, c->BestWidth);
  }
  return best;
}

int TZVTableRows::GetColumnPercentWidth(int col, int total) const {
  int best = 0;
  for (int r = 0; r < Count(); ++r) {
    TZVTableCellData* c = Get(r)->Get(col);
    // Percentages are stored negated: with a total of 400, a width of -25 gives 100. The value is
    // widened before its sign is changed, since the smallest 32-bit number has no positive
    // counterpart.
    if (c && c->ColSpan == 1 && c->BestWidth < 0) best = std::max(best, MulDivTrunc(total, -int64_t(c->BestWidth), 100));
  }
  return best;
}

// A percentage counts for a column if a single-column cell there has one, or if a nil slot there
// is covered by a percentage cell that ends at this column. The tests after the covering lookup
// look for that right edge.
bool TZVTableRows::ColumnHasPercentWidth(int col) const {
  for (int r = 0; r < Count(); ++r) {
    TZVTableRow* row = Get(r);
    if (TZVTableCellData* c = row->Get(col)) {
      if (c->ColSpan == 1 && c->BestWidth < 0) return true;
      continue;
    }
    int orow, ocol;
    TZVTableCellData* c = GetCoveringCell(r, col, orow, ocol);
    if (c->BestWidth >= 0) continue;
    // The covering cell ends here if the grid does, or if the next slot holds a cell of its own.
    // If the next slot is nil as well, its covering cell has to be compared.
    if (col == row->Count() - 1 || row->Get(col + 1)) return true;
    int orow2, ocol2;
    if (GetCoveringCell(r, col + 1, orow2, ocol2) != c) return true;
  }
  return false;
}

// Gives a freshly inserted cell the look of its source, with empty content. The slot must already
// hold a cell. Without a source the new cell stays as it was created.
void TZVTableRows::FillNewCell(int row, int col, TZVTableCellData* source, bool byColumns) {
  if (!source) return;
  TZVTableCellData& cell = *Get(row)->Get(col);
  if (Recording()) {
    // The attributes and the content's styles change as two records, as the cell's own steps.
    auto before = std::make_unique<TZVTableCellData>(nullptr);
    // The old attributes are copied aside before they are overwritten, because the record needs
    // the earlier state.
    before->AssignAttributesFrom(cell, true, 1, 1);
    cell.AssignAttributesFrom(*source, true, byColumns ? source->ColSpan : 1, byColumns ? 1 : source->RowSpan);
    RecordAttributes(*this, row, col, std::move(before));
    const int text = FirstEmptyTextStyle(*source), para = FirstParaStyle(*source);
    // The cell's own styles must be recorded before ResetContent replaces them with those of the
    // source.
    RecordEmptyCellStyles(*this, row, col, FirstEmptyTextStyle(cell), FirstParaStyle(cell));
    cell.ResetContent(text, para);
    return;
  }
  cell.AssignAttributesFrom(*source, true, byColumns ? source->ColSpan : 1, byColumns ? 1 : source->RowSpan);
  cell.ResetContent(FirstEmptyTextStyle(*source), FirstParaStyle(*source));
}

// Works in two passes. The first widens the cells that straddle the insertion point and flags
// their rows; the second adds nil slots to flagged rows and new cells to the others. The lookups
// of the first pass need rows of equal length, so no slot may be inserted until it has finished.
void TZVTableRows::InsertColumns(int index, int count, int copyIndex, bool adjustWidth) {
  const int colCount = GetColCount();
  // An index equal to the column count appends, and a copyIndex of -1 means no source. The product
  // is taken in 64 bits, and a grid without rows counts as one row so that its column count is
  // limited too.
  if (index < 0 || index > colCount || copyIndex < -1 || copyIndex >= colCount || count < 0 ||
      (int64_t(colCount) + count) * std::max(Count(), 1) > MaxCells)
    RaiseRowCol();
  if (count == 0) return;
  std::vector<bool> flagged(static_cast<size_t>(Count()), false);
  if (index != colCount) {
    for (int r = Count() - 1; r >= 0;) {
      int orow, ocol;
      TZVTableCellData* cell = GetCoveringCell(r, index, orow, ocol);
      // Only a cell starting left of the index and reaching it is widened. A cell at column 1
      // spanning 3, with 2 columns inserted at 2, gets span 5; inserted at 1, it is pushed right
      // unchanged.
      if (ocol < index && ocol + cell->ColSpan - 1 >= index) {
        for (int i = orow; i < orow + cell->RowSpan; ++i) flagged[size_t(i)] = true;
        SetCellValue(orow, ocol, zvcvColSpan, cell->ColSpan + count);
      }
      // Jumping above the cell's first row makes sure that a cell spanning several rows is widened
      // once, not once per row.
      r = orow - 1;
    }
  }
  for (int r = 0; r < Count();) {
    if (flagged[size_t(r)]) {
      InsertEmptySlots(r, index, 1, count);
      ++r;
      continue;
    }
    // Row r has not been shifted yet, so copyIndex is still right here even when it lies beyond
    // the insertion point.
    TZVTableCellData* src = copyIndex != -1 ? Get(r)->Get(copyIndex) : nullptr;
    // The source's width is shared before it is copied: a single-column cell of width 90 with 2
    // new columns drops to 30. A percentage is shared in the same way.
    if (src && adjustWidth)
      SetCellValue(r, copyIndex, zvcvBestWidth, MulDivTrunc(src->BestWidth, src->ColSpan, int64_t(count) + src->ColSpan));
    // A new cell copies the source's row span, but never down into a row where a widened cell already
    // owns the new columns: its span stops above that row.
    int span = 1;
    if (src) {
      span = std::min(src->RowSpan, Count() - r);
      for (int i = 1; i < span; ++i)
        if (flagged[size_t(r + i)]) {
          span = i;
          break;
        }
    }
    for (int k = 0; k < count; ++k) {
      InsertNewCell(r, index);
      FillNewCell(r, index, src, true);
      if (span != 1) SetCellValue(r, index, zvcvRowSpan, span);
    }
    // The rows below the new cells' first row get nil slots for the spans to cover, and the loop
    // then skips those rows, which already have their full length.
    if (span > 1) InsertEmptySlots(r + 1, index, span - 1, count);
    r += span;
  }
}

// The counterpart of InsertColumns, except that whole rows of cells are inserted first and the
// columns are then adjusted one by one. Cells that straddle the insertion point are heightened
// beforehand, while the row indexes are still the old ones.
void TZVTableRows::InsertRows(int index, int count, int copyIndex, bool adjustHeight) {
  const int colCount = GetColCount();
  if (index < 0 || index > Count() || copyIndex < -1 || copyIndex >= Count() || count < 0 ||
      (int64_t(Count()) + count) * std::max(colCount, 1) > MaxCells)
    RaiseRowCol();
  if (count == 0) return;
  // The rows go in all at once before the source is read, so a source at or below the insertion
  // point moves down: with 3 rows inserted at 2, source row 4 becomes 7.
  if (copyIndex >= index) copyIndex += count;
  std::vector<bool> flagged(static_cast<size_t>(colCount), false);
  if (index != Count()) {
    for (int c = colCount - 1; c >= 0;) {
      int orow, ocol;
      TZVTableCellData* cell = GetCoveringCell(index, c, orow, ocol);
      if (orow < index && orow + cell->RowSpan - 1 >= index) {
        for (int i = ocol; i < ocol + cell->ColSpan; ++i) flagged[size_t(i)] = true;
        SetCellValue(orow, ocol, zvcvRowSpan, cell->RowSpan + count);
      }
      c = ocol - 1;
    }
  }
  InsertNewRows(index, count);
  for (int c = 0; c < colCount;) {
    if (flagged[size_t(c)]) {
      // InsertNewRows filled these slots with cells, but a heightened cell from above now covers
      // them, so they have to become nil.
      FreeCells(index, c, count, 1);
      ++c;
      continue;
    }
    TZVTableCellData* src = copyIndex != -1 ? Get(copyIndex)->Get(c) : nullptr;
    if (src && adjustHeight)
      SetCellValue(copyIndex, c, zvcvBestHeight, MulDivTrunc(src->BestHeight, src->RowSpan, int64_t(count) + src->RowSpan));
    int span = 1;
    if (src) {
      // The copied column span stops before a column taken by a heightened cell, which would
      // otherwise be covered twice.
      span = std::min(src->ColSpan, colCount - c);
      for (int i = 1; i < span; ++i)
        if (flagged[size_t(c + i)]) {
          span = i;
          break;
        }
    }
    for (int k = 0; k < count; ++k) {
      FillNewCell(index + k, c, src, false);
      if (span > 1) SpreadCell(index + k, c, span);
    }
    c += span;
  }
}

// Spanning cells are cut to fit before any row goes. Those starting inside the deleted rows and
// reaching below are split, so that their lower part has an origin that survives; those starting
// above are shortened. A count running past the end is cut off, except from row 0, where it is an
// error.
void TZVTableRows::DeleteRows(int index, int count, bool adjustHeight) {
  if (index < 0 || index >= Count() || count <= 0 || (index == 0 && count > Count())) RaiseRowCol();
  count = std::min(count, Count() - index);
  const int last = index + count - 1;
  const int colCount = GetColCount();
  for (int c = colCount - 1; c >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(last, c, orow, ocol);
    if (orow >= index && orow + cell->RowSpan - 1 > last) SplitForDelete(orow, ocol, last + 1, true, adjustHeight);
    c = ocol - 1;
  }
  for (int c = colCount - 1; c >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(index, c, orow, ocol);
    if (orow < index) {
      // A cell reaching past the deleted rows loses all of them; one ending within them keeps the
      // rows above. Deleting rows 2 and 3, a cell on rows 1 to 5 goes from span 5 to 3, and one on
      // rows 1 and 2 goes from 2 to 1.
      const int newSpan = orow + cell->RowSpan - 1 > last ? cell->RowSpan - count : index - orow;
      // The height is scaled first because the formula needs the old row span: height 100 over 5
      // rows becomes 60 over 3.
      if (adjustHeight) SetCellValue(orow, ocol, zvcvBestHeight, MulDivTrunc(newSpan, cell->BestHeight, cell->RowSpan));
      SetCellValue(orow, ocol, zvcvRowSpan, newSpan);
    }
    c = ocol - 1;
  }
  if (Recording()) {
    RecordDeleteRows(*this, index, count);
    return;
  }
  // The index stays the same, as each deletion moves the next row up into its place.
  for (int k = 0; k < count; ++k) DeleteAndFree(index);
}

// Follows the same order as DeleteRows, with columns for rows: split the cells that start inside
// and reach past the right edge, shorten those that start to the left, then remove the slots.
void TZVTableRows::DeleteColumns(int index, int count, bool adjustWidth) {
  const int colCount = GetColCount();
  if (index < 0 || index >= colCount || count < 1 || (index == 0 && count > colCount)) RaiseRowCol();
  count = std::min(count, colCount - index);
  const int last = index + count - 1;
  for (int r = Count() - 1; r >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(r, last, orow, ocol);
    if (ocol >= index && ocol + cell->ColSpan - 1 > last) SplitForDelete(orow, ocol, last + 1, false, adjustWidth);
    r = orow - 1;
  }
  for (int r = Count() - 1; r >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(r, index, orow, ocol);
    if (ocol < index) {
      const int newSpan = ocol + cell->ColSpan - 1 > last ? cell->ColSpan - count : index - ocol;
      if (adjustWidth) SetCellValue(orow, ocol, zvcvBestWidth, MulDivTrunc(newSpan, cell->BestWidth, cell->ColSpan));
      SetCellValue(orow, ocol, zvcvColSpan, newSpan);
    }
    r = orow - 1;
  }
  if (Recording()) {
    RecordDeleteColumns(*this, index, count);
    return;
  }
  for (int r = 0; r < Count(); ++r)
    for (int k = 0; k < count; ++k) Get(r)->DeleteAndFree(index);
}

// Cuts the range to the grid, writing the new counts back to the caller, and tells whether there
// is anything to merge. A nil corner slot, or a corner cell already as large as the range, gives
// false; an empty or negative count beside one above 1 throws.
bool TZVTableRows::CheckMergeRange(int row, int col, int& colCount, int& rowCount) const {
  TZVTableRow* rw = Get(row);
  rowCount = std::min(rowCount, Count() - row);
  colCount = std::min(colCount, rw->Count() - col);
  if (rowCount <= 1 && colCount <= 1) return false;
  if (rowCount <= 0 || colCount <= 0) throw EZevoVeveError(errZVMergeParams);
  TZVTableCellData* cell = rw->Get(col);
  return cell && (cell->RowSpan < rowCount || cell->ColSpan < colCount);
}

bool TZVTableRows::CanMergeRange(int row, int col, int colCount, int rowCount, bool allowEmptyLines) const {
  if (!CheckMergeRange(row, col, colCount, rowCount)) return false;
  const TZVTableCellData* first = nullptr;
  bool two = false;
  for (int r = row; r < row + rowCount; ++r)
    for (int c = col; c < col + colCount; ++c) {
      int orow, ocol;
      TZVTableCellData* cell = GetCoveringCell(r, c, orow, ocol);
      // A cell crossing the edge of the range forbids the merge, since the result would no longer
      // be a rectangle.
      if (orow < row || ocol < col || int64_t(orow) + cell->RowSpan > int64_t(row) + rowCount ||
          int64_t(ocol) + cell->ColSpan > int64_t(col) + colCount)
        return false;
      if (!first)
        first = cell;
      else if (cell != first)
        two = true;
    }
  if (allowEmptyLines) return two;
  // Without allowEmptyLines, every merged column after the first must still have a cell starting
  // in it outside the range. Merging a whole 2x2 grid fails here, as column 1 would be left with
  // no cell of its own. The rows are tested likewise below.
  if (colCount > 1)
    for (int c = col + 1; c < col + colCount; ++c) {
      bool found = false;
      for (int r = 0; r < Count() && !found; ++r)
        if ((r < row || r >= row + rowCount) && Get(r)->Get(c)) found = true;
      if (!found) return false;
    }
  if (rowCount <= 1) return true;
  for (int r = row + 1; r < row + rowCount; ++r) {
    TZVTableRow* rw = Get(r);
    bool found = false;
    for (int c = 0; c < rw->Count() && !found; ++c)
      if ((c < col || c >= col + colCount) && rw->Get(c)) found = true;
    if (!found) return false;
  }
  return true;
}

void TZVTableRows::MergeCellRange(int row, int col, int colCount, int rowCount, bool allowEmptyLines,
                                  bool combineWidths) {
  // Having nothing to merge ends silently here; only a range that cannot be merged beeps. The
  // counts passed on are the ones already cut to the grid.
  if (!CheckMergeRange(row, col, colCount, rowCount)) return;
  if (CanMergeRange(row, col, colCount, rowCount, allowEmptyLines))
    DoMerge(row, col, colCount, rowCount, combineWidths);
  else
    UIServices().Beep();
}

// Expects a range that CheckMergeRange and CanMergeRange have accepted: the corner slot holds a
// cell and no cell crosses the edge.
void TZVTableRows::DoMerge(int row, int col, int colCount, int rowCount, bool combineWidths) {
  if (Recording()) {
    RecordMerge(*this, row, col, colCount, rowCount, combineWidths);
    return;
  }
  TZVTableCellData* topLeft = Get(row)->Get(col);
  // The combined width is read from the separate cells, so it must be computed before they are
  // removed.
  if (combineWidths) topLeft->BestWidth = GetRangeBestWidth(row, col, colCount, rowCount);
  for (int r = row; r < row + rowCount; ++r)
    for (int c = col; c < col + colCount; ++c) {
      TZVTableCellData* cell = Get(r)->Get(c);
      if (!cell || cell == topLeft) continue;
      // Content moves to the corner cell in reading order, row by row, before its old cell is
      // dropped.
      if (cell->HasContent(false)) topLeft->TakeItemsFrom(*cell);
      Get(r)->PutCell(c, nullptr);
    }
  topLeft->ColSpan = colCount;
  topLeft->RowSpan = rowCount;
}

// Divides a merged cell back into rows, columns or both. With both, a cell of 2 rows by 3 columns
// first gets one new cell below it, still 3 wide, and then each row is divided, which makes 5 new
// cells in all. The content stays in the original cell.
void TZVTableRows::UnmergeCell(int row, int col, bool rows, bool cols) {
  TZVTableCellData* cell = Get(row)->Get(col);
  if (!cell || !((cols && cell->ColSpan != 1) || (rows && cell->RowSpan != 1))) return;
  // The cells made here are the record's: undo takes them out and puts the cell's sizes back.
  TZVHeldCells made;
  const int32_t oldRowSpan = cell->RowSpan, oldColSpan = cell->ColSpan;
  const int32_t oldWidth = cell->BestWidth, oldHeight = cell->BestHeight;
  int32_t w = cell->BestWidth;
  if (cols) {
    w = cell->BestWidth / cell->ColSpan;
    // Zero stands for no width, so a small width must not round down to it: 2 over 5 columns gives
    // 1, and -2 gives -1.
    if (w == 0 && cell->BestWidth != 0) w = cell->BestWidth > 0 ? 1 : -1;
  }
  auto put = [&](int r, int c, std::unique_ptr<TZVTableCellData> n) {
    // The slot was nil before, so its position with an empty pointer describes the earlier state.
    made.push_back({r, c, nullptr});
    Get(r)->PutCell(c, std::move(n));
  };
  auto splitRowByColumns = [&](int r, TZVTableCellData& c0, int rowSpan) {
    for (int c = col + 1; c < col + c0.ColSpan; ++c) {
      auto n = std::make_unique<TZVTableCellData>(nullptr);
      n->AssignAttributesFrom(c0, false, 1, 1);
      n->BestWidth = w;
      n->RowSpan = rowSpan;
      put(r, c, std::move(n));
    }
    // The span is reset after the loop, which still uses it as its limit.
    c0.ColSpan = 1;
    c0.BestWidth = w;
  };
  if (rows) {
    const int32_t h = cell->BestHeight / cell->RowSpan;
    for (int r = row + 1; r < row + cell->RowSpan; ++r) {
      auto n = std::make_unique<TZVTableCellData>(nullptr);
      n->AssignAttributesFrom(*cell, true, 1, cell->RowSpan);
      n->ColSpan = cell->ColSpan;
      put(r, col, std::move(n));
    }
    // The row span is saved before it is set to 1, because the column split below still has to
    // visit each of those rows.
    const int span = cell->RowSpan;
    cell->RowSpan = 1;
    cell->BestHeight = h;
    if (cols)
      for (int r = row; r < row + span; ++r) splitRowByColumns(r, *Get(r)->Get(col), 1);
  } else {
    splitRowByColumns(row, *cell, cell->RowSpan);
  }
  if (Recording()) RecordUnmerge(*this, row, col, oldRowSpan, oldColSpan, oldWidth, oldHeight, std::move(made));
}

void TZVTableRows::UnmergeRange(int row, int col, int colCount, int rowCount, bool rows, bool cols) {
  // A stored range may reach past a grid that has shrunk since: only its part inside the grid counts.
  const int64_t bottom = std::min<int64_t>(int64_t(row) + rowCount, Count()) - 1;
  // The sums are taken in 64 bits, so a large start and count cannot overflow before being cut to
  // the grid.
  const int64_t right = std::min<int64_t>(int64_t(col) + colCount, GetColCount()) - 1;
  for (int64_t r = bottom; r >= std::max(row, 0); --r)
    for (int64_t c = right; c >= std::max(col, 0); --c) UnmergeCell(int(r), int(c), rows, cols);
}

// --- splitting ---------------------------------------------------------------------------------------------
//
// A cell spanning S columns split into Count: with S >= Count its single columns are merged back into Count
// groups; with S < Count each of its columns, from the right, is widened by inserted copies of itself, and
// every other cell of that column is merged across the new columns, so that only the split cell is
// divided. Rows likewise. The content stays in the origin cell; the new cells are empty.

int TZVTableRows::SplitCellVertically(int row, int col, int count) {
  // Returns how many columns the grid gained: none if the cell already spans enough columns,
  // otherwise count less its old span. Bad arguments or a covered slot change nothing.
  if (count <= 1 || row < 0 || row >= Count() || col < 0 || col >= GetColCount()) return 0;
  TZVTableCellData* cell = Get(row)->Get(col);
  if (!cell) return 0;
  const int s = cell->ColSpan;
  const int rowSpan = cell->RowSpan;
  if (s > 1) UnmergeCell(row, col, false, true);
  const int a = col + s - 1;
  if (s >= count) {
    if (s == count) return 0;
    int end = a + 1, columns = s;
    for (int groups = count; groups > 0; --groups) {
      // Dividing what is left by the groups left spreads the remainder: 5 columns into 3 groups
      // gives widths 1, 2 and 2 from the right.
      const int w = columns / groups;
      if (w > 1) MergeCellRange(row, end - w, w, rowSpan, true, true);
      end -= w;
      columns -= w;
    }
    return 0;
  }
  int remaining = count;
  for (int k = a, columns = s; k >= col; --k, --columns) {
    // Parts are shared out in the same way: a cell of 2 columns split into 5 gives 2 parts to its
    // right column and 3 to its left. Going from right to left keeps the columns still to be
    // handled at their old indexes.
    const int parts = remaining / columns;
    remaining -= parts;
    if (parts <= 1) continue;
    InsertColumns(k + 1, parts - 1, k, true);
    const int lastNew = k + parts - 1;
    for (int r = 0; r < Count();) {
      if (r >= row && r < row + rowSpan) {
        r = row + rowSpan;
        continue;
      }
      int orow, ocol;
      TZVTableCellData* other = GetCoveringCell(r, k, orow, ocol);
      const int span = other->RowSpan;
      // A cell that already reaches across the new columns, because InsertColumns widened it, is
      // left alone by CheckMergeRange.
      MergeCellRange(orow, ocol, lastNew - ocol + 1, span, true, true);
      r = orow + span;
    }
  }
  return count - s;
}

// Mirrors SplitCellVertically with rows for columns, and returns the number of rows added.
int TZVTableRows::SplitCellHorizontally(int row, int col, int count) {
  if (count <= 1 || row < 0 || row >= Count() || col < 0 || col >= GetColCount()) return 0;
  TZVTableCellData* cell = Get(row)->Get(col);
  if (!cell) return 0;
  const int s = cell->RowSpan;
  const int colSpan = cell->ColSpan;
  if (s > 1) UnmergeCell(row, col, true, false);
  const int a = row + s - 1;
  if (s >= count) {
    if (s == count) return 0;
    int end = a + 1, rows = s;
    for (int groups = count; groups > 0; --groups) {
      const int h = rows / groups;
      if (h > 1) MergeCellRange(end - h, col, colSpan, h, true, true);
      end -= h;
      rows -= h;
    }
    return 0;
  }
  int remaining = count;
  for (int k = a, rows = s; k >= row; --k, --rows) {
    const int parts = remaining / rows;
    remaining -= parts;
    if (parts <= 1) continue;
    InsertRows(k + 1, parts - 1, k, true);
    const int lastNew = k + parts - 1;
    for (int c = 0; c < GetColCount();) {
      if (c >= col && c < col + colSpan) {
        c = col + colSpan;
        continue;
      }
      int orow, ocol;
      TZVTableCellData* other = GetCoveringCell(k, c, orow, ocol);
      const int span = other->ColSpan;
      MergeCellRange(orow, ocol, span, lastNew - orow + 1, true, true);
      c = ocol + span;
    }
  }
  return count - s;
}

int TZVTableRows::SplitCellsVertically(int row, int col, int colCount, int rowCount, int count) {
  // Splitting a column adds columns only to its right, so the columns still to visit keep their indexes.
  int added = 0;
  // Two cells in one column, split into 2, add one column, not two: the first split widens the
  // other cell to span 2, which is then just unmerged.
  for (int c = std::min(col + colCount, GetColCount()) - 1; c >= std::max(col, 0); --c)
    for (int r = std::max(row, 0); r < std::min(row + rowCount, Count()); ++r)
      if (Get(r)->Get(c)) added += SplitCellVertically(r, c, count);
  return added;
}

int TZVTableRows::SplitCellsHorizontally(int row, int col, int colCount, int rowCount, int count) {
  int added = 0;
  // Rows are visited from the bottom, since a split adds rows only below the cell's own.
  for (int r = std::min(row + rowCount, Count()) - 1; r >= std::max(row, 0); --r)
    for (int c = std::max(col, 0); c < std::min(col + colCount, GetColCount()); ++c)
      if (Get(r)->Get(c)) added += SplitCellHorizontally(r, c, count);
  return added;
}

void TZVTableRows::ClearCells(const std::vector<std::pair<int, int>>& positions) {
  if (Recording()) {
    ClearCellsRecorded(positions);
    return;
  }
  for (auto [r, c] : positions) {
    // Positions outside the grid are skipped, and so are covered slots, whose content belongs to
    // the covering cell.
    if (r < 0 || r >= Count() || c < 0 || c >= Get(r)->Count()) continue;
    if (TZVTableCellData* cell = Get(r)->Get(c)) cell->ResetContent(FirstEmptyTextStyle(*cell), FirstParaStyle(*cell));
  }
}

int TZVTableRows::GetColumnMinWidth(int col, TZVCanvas* canvas) const {
  int best = 0;
  for (int r = 0; r < Count(); ++r)
    if (TZVTableCellData* c = Get(r)->Get(col); c && c->ColSpan == 1) best = std::max(best, c->GetMinContentWidth(canvas));
  return best;
}

// Checks the links and spans of each cell and counts how often each slot is covered. The bounds
// test comes first, so the loops over a span stay inside the grid.
bool TZVTableRows::CheckInvariant() const {
  const int cols = GetColCount();
  std::vector<int> cover(static_cast<size_t>(Count()) * static_cast<size_t>(cols), 0);
  for (int r = 0; r < Count(); ++r) {
    TZVTableRow* row = Get(r);
    if (row->Count() != cols || row->Rows() != this) return false;
    for (int c = 0; c < cols; ++c) {
      TZVTableCellData* cell = row->Get(c);
      if (!cell) continue;
      if (cell->GetRow() != row || cell->RowSpan < 1 || cell->ColSpan < 1 || r + cell->RowSpan > Count() ||
          c + cell->ColSpan > cols)
        return false;
      for (int i = r; i < r + cell->RowSpan; ++i)
        for (int j = c; j < c + cell->ColSpan; ++j) {
          if ((i != r || j != c) && Get(i)->Get(j)) return false;
          ++cover[size_t(i) * size_t(cols) + size_t(j)];
        }
    }
  }
  // Each slot must be covered exactly once: 0 is a gap that no cell owns, and 2 means that two
  // cells overlap.
  return std::all_of(cover.begin(), cover.end(), [](int n) { return n == 1; });
}


} // namespace qzr
