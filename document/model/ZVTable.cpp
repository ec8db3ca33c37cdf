/*
 * Implements a document table: a grid of cells that are documents of their own, the item that owns
 * the grid, and its storage as a ZVF record. A merged cell sits in its top-left slot with its
 * spans, and the other slots it covers are null; row and column edits keep this rule, and
 * GetCoveringCell finds the owner of a covered slot. The property lists in StaticClassInfo serve
 * both streaming and changes made inside a document. Saving runs from SaveTableZVF through
 * TZVTableSW; loading runs from ParseZVFLine to ReadTableBody, which checks the grid before
 * accepting it.
 */
#include "document/model/ZVTable.h"

#include "document/model/ZVFMisc.h"
#include "document/model/ZVItemRect.h"

#include "platform/ComponentStream.h"
#include "platform/CodePages.h"
#include "platform/ComponentStreamIdents.h"
#include "platform/UIServices.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace qzr {

namespace {

// Lengths and widths may be negative percentages: every division truncates toward zero, and products
// are taken in 64 bits so that large stored widths cannot overflow on the way.
int32_t MulDivTrunc(int64_t a, int64_t b, int64_t d) {
  // A zero divisor leaves the value unscaled apart from the cast. Otherwise -50 * 1 / 3 gives -16,
  // and results beyond 32 bits stop at the limits.
  if (d == 0) return static_cast<int32_t>(a);
  const int64_t r = a * b / d;
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

[[noreturn]] void RaiseRowCol() { throw EZevoVeveError(errZVInvalidRowCol); }

// Finds a published property by name and runs its setter. It answers false for an unknown name or
// a property without an ordinal setter.
bool SetOrdPropByName(TPersistent& obj, std::string_view name, int64_t value) {
  const TPropInfo* p = obj.GetClassInfo().FindProp(name);
  if (!p || !p->SetOrd) return false;
  p->SetOrd(obj, value);
  return true;
}

} // namespace

// --- sub-documents ------------------------------------------------------------------------------------

void TZVItemFormattedData::SetStateBits(uint16_t) { throw EZevoVeveError(errZVFormattedDataSetState); }

// Climbs from container to container; a document without one is its own top. GetOutermostData
// climbs in the same way along the outer containers.
TCustomZVData* TZVItemFormattedData::GetTopData() {
  TCustomZVData* c = GetContainerData();
  return c ? c->GetTopData() : this;
}

TCustomZVData* TZVItemFormattedData::GetOutermostData() {
  TCustomZVData* c = GetOuterContainerData();
  return c ? c->GetOutermostData() : this;
}

// Orders positions row by row, so (2, 0) comes after (1, 9). A position of another kind compares
// as equal.
int TZVTableStoreSubZVData::Compare(const TZVStoreSubZVData& other) const {
  const auto* o = dynamic_cast<const TZVTableStoreSubZVData*>(&other);
  if (!o) return 0;
  return Row != o->Row ? Row - o->Row : Col - o->Col;
}

// --- cells --------------------------------------------------------------------------------------------

TZVTableCellData::TZVTableCellData(TZVTableRow* row)
    : TZVItemFormattedData(row), FVisibleBorders(std::make_unique<TZVBooleanRect>(true)) {
  // A new cell holds one empty text item in styles 0 and 0, which is the state HasContent reports
  // as empty even when strict.
  AppendTextItemW(u"", 0, 0);
}

TZVTableCellData::~TZVTableCellData() = default;

// The cast relies on the owner list being a TZVTableRow, which is what the row and grid methods
// set.
TZVTableRow* TZVTableCellData::GetRow() const { return static_cast<TZVTableRow*>(OwnerList()); }

// Gives nullptr for a cell that is not in a row yet, such as the ones built with a null row while
// spans are split. Callers have to allow for that.
TZVTableItemInfo* TZVTableCellData::GetTable() const {
  TZVTableRow* row = GetRow();
  return row && row->Rows() ? row->Rows()->Table : nullptr;
}

TGraphic* TZVTableCellData::GetBackgroundImage() const { return FBackground ? FBackground->GetGraphic() : nullptr; }

void TZVTableCellData::SetBackgroundImageEx(TGraphic* graphic, bool copy) {
  if (graphic == GetBackgroundImage()) return;
  // The background object exists only when there is something to hold. A null or empty picture
  // does not create one.
  if (!FBackground && graphic && !graphic->GetEmpty()) FBackground = std::make_unique<TZVBackground>(false);
  if (FBackground) {
    FBackground->AssignImage(graphic, this, copy);
    // A background that has fallen back to a plain colour is dropped, so a null FBackground reads
    // as zvbsColor without a picture.
    if (FBackground->IsPlainColor()) FBackground.reset();
  }
}

TZVItemBackgroundStyle TZVTableCellData::GetBackgroundStyle() const {
  return FBackground ? FBackground->GetItemBackgroundStyle() : zvbsColor;
}

void TZVTableCellData::SetBackgroundStyle(TZVItemBackgroundStyle value) {
  // A cell without a background already answers zvbsColor, so setting that value ends here and
  // creates nothing.
  if (value == GetBackgroundStyle()) return;
  if (!FBackground && value != zvbsColor) FBackground = std::make_unique<TZVBackground>(false);
  if (!FBackground) return;
  FBackground->SetItemBackgroundStyle(value);
  if (FBackground->IsPlainColor()) FBackground.reset();
}

// Copies looks and settings but not items, spans or bounds. The divisors share out the requested
// size: a BestWidth of 100 over 3 becomes 33, and a percentage of -50 over 2 becomes -25. With
// copySize off both best sizes keep their values.
void TZVTableCellData::AssignAttributesFrom(const TZVTableCellData& source, bool copySize, int widthDivisor,
                                            int heightDivisor) {
  Color = source.Color;
  BorderColor = source.BorderColor;
  BorderLightColor = source.BorderLightColor;
  FVisibleBorders->Assign(*source.FVisibleBorders);
  VAlign = source.VAlign;
  SetBackgroundImageEx(source.GetBackgroundImage(), true);
  SetBackgroundStyle(source.GetBackgroundStyle());
  BackgroundImageFileName = source.BackgroundImageFileName;
  Rotation = source.Rotation;
  Hint = source.Hint;
  Tag = source.Tag;
  if (copySize) {
    BestWidth = MulDivTrunc(source.BestWidth, 1, widthDivisor);
    BestHeight = MulDivTrunc(source.BestHeight, 1, heightDivisor);
  }
}

void TZVTableCellData::AssignBounds(const TZVTableCellData& source) {
  Left = source.Left;
  Top = source.Top;
  Width = source.Width;
  Height = source.Height;
}

// Decides whether a cell holds more than its initial empty text. Strict mode also counts an empty
// item in a style other than 0, so saving keeps that style, while a merge uses the loose form and
// does not carry such an item over.
bool TZVTableCellData::HasContent(bool strict) {
  const int n = ItemCount();
  if (n == 0) return false;
  if (n > 1) return true;
  TCustomZVItemInfo* item = ItemObjectAt(0);
  if (item->Checkpoint) return true;
  if (!item->IsTextItem() || ItemTextLengthAt(0) != 0) return true;
  if (strict) return !(item->StyleNo == 0 && item->ParaNo == 0);
  return false;
}

// A single unremovable item vetoes clearing the whole cell.
bool TZVTableCellData::CanClearContent() {
  for (int i = 0; i < ItemCount(); ++i) {
    auto* item = dynamic_cast<TZVNonTextItemInfo*>(ItemObjectAt(i));
    if (item && item->Unremovable) return false;
  }
  return true;
}

// The cell's own setting wins, then the row's. A row left at default gives the middle, but a cell
// without a row gives the top.
TZVCellVAlign TZVTableCellData::GetEffectiveVAlign() const {
  if (VAlign != zvcVDefault) return VAlign;
  TZVTableRow* row = GetRow();
  const TZVCellVAlign v = row ? row->VAlign : zvcTop;
  return v == zvcVDefault ? zvcMiddle : v;
}

bool TZVTableCellData::AllowsAutoHeight() const {
  if (Rotation == zvrot90 || Rotation == zvrot270) return false;
  TZVTableItemInfo* t = GetTable();
  // The option to ignore content height counts only for a cell that requests a height; with
  // BestHeight 0 the content still decides.
  return !(t && (t->Options & zvtoIgnoreContentHeight) && BestHeight > 0);
}

TColor TZVTableCellData::GetBackColor() {
  TZVTableItemInfo* t = GetTable();
  return t ? t->GetCellColor(*this) : Color;
}

// Answers the table's item index in its document and puts the cell's row and column into position.
// A cell that the table does not find gets the position -1, -1.
int TZVTableCellData::GetOwnerItemPosition(std::unique_ptr<TZVStoreSubZVData>& position) {
  position.reset();
  TZVTableItemInfo* t = GetTable();
  if (!t) return -1;
  int r = -1, c = -1;
  t->FindCellPosition(this, r, c);
  position = std::make_unique<TZVTableStoreSubZVData>(r, c);
  return t->GetOwnItemIndex();
}

// Clearing is followed at once by a new empty item, so the cell is not left without items.
void TZVTableCellData::ResetContent(int textStyle, int paraStyle) {
  ClearItems();
  AppendTextItemW(u"", textStyle, paraStyle);
}

// Picks the text style for a cell modelled on this one. Only an empty text item supplies it; a
// cell filled with text gives 0.
int FirstEmptyTextStyle(TCustomZVData& data) {
  for (int i = 0; i < data.ItemCount(); ++i) {
    TCustomZVItemInfo* item = data.ItemObjectAt(i);
    if (item->IsTextItem() && data.ItemTextLengthAt(i) == 0) return item->StyleNo;
  }
  return 0;
}

int FirstParaStyle(TCustomZVData& data) { return data.ItemCount() > 0 ? data.ItemObjectAt(0)->ParaNo : 0; }

// --- rows -----------------------------------------------------------------------------------------------

TZVTableRow::TZVTableRow(int colCount, TZVTableRows* rows) : FRows(rows) {
  SetCapacity(colCount);
  for (int i = 0; i < colCount; ++i) AddCell();
}

TCustomZVData* TZVTableRow::GetMainZVData() const { return FRows ? FRows->MainZVData : nullptr; }

// The cell learns its new row before it goes in. What Put hands back goes to the caller, and
// callers that ignore the result, such as DoMerge, let that cell be destroyed.
std::unique_ptr<TZVTableCellData> TZVTableRow::PutCell(int index, std::unique_ptr<TZVTableCellData> cell) {
  if (cell) cell->SetOwnerList(this);
  return Put(index, std::move(cell));
}

TZVTableCellData* TZVTableRow::AddCell() {
  auto cell = std::make_unique<TZVTableCellData>(this);
  TZVTableCellData* p = cell.get();
  Add(std::move(cell));
  return p;
}

TZVTableCellData* TZVTableRow::InsertCell(int index) {
  auto cell = std::make_unique<TZVTableCellData>(this);
  TZVTableCellData* p = cell.get();
  Insert(index, std::move(cell));
  return p;
}

void TZVTableRow::InsertCellObject(int index, std::unique_ptr<TZVTableCellData> cell) {
  if (cell) cell->SetOwnerList(this);
  Insert(index, std::move(cell));
}

// Cells that span several rows are left out, because their height does not belong to this row
// alone.
int TZVTableRow::GetBestHeight() const {
  int best = 0;
  for (int i = 0; i < Count(); ++i)
    if (TZVTableCellData* c = Get(i); c && c->RowSpan == 1) best = std::max(best, c->BestHeight);
  return best;
}

int TZVTableRow::GetLayoutHeight() const {
  // Layout belongs to the view; here a cell's height is its requested minimum.
  int h = 0;
  for (int i = 0; i < Count(); ++i)
    if (TZVTableCellData* c = Get(i); c && c->RowSpan == 1) h = std::max(h, c->BestHeight);
  // A row in which no single-row cell requests a height still gets 10.
  return h == 0 ? 10 : h;
}

// Tells whether a cell starting in row rowIndex ends within the range. For firstRow 2 and rowCount
// 3 the last row is 4: from row 3 a span of 2 ends at 4 and counts, a span of 3 ends at 5 and does
// not. The sums are taken in 64 bits so that a huge span cannot wrap.
bool TZVTableRow::HasCellEndingBy(int rowIndex, int firstRow, int rowCount) const {
  if (rowIndex < firstRow) return false;
  for (int i = 0; i < Count(); ++i)
    if (TZVTableCellData* c = Get(i); c && int64_t(rowIndex) + c->RowSpan - 1 <= int64_t(firstRow) + rowCount - 1)
      return true;
  return false;
}

// --- the grid ------------------------------------------------------------------------------------------

TZVTableRows::TZVTableRows(int rowCount, int colCount, TCustomZVData* mainZVData, TZVTableItemInfo* table)
    : MainZVData(mainZVData), Table(table) {
  SetDimensions(rowCount, colCount);
}

// With no columns the product is 0 whatever the row count, so the rows are then checked against
// MaxCells on their own.
void TZVTableRows::SetDimensions(int rowCount, int colCount) {
  // Every cell is a document of its own: a size from a file is refused before anything is allocated.
  if (rowCount < 0 || colCount < 0 || int64_t(rowCount) * colCount > MaxCells ||
      (colCount == 0 && rowCount > MaxCells))
    RaiseRowCol();
  Clear();
  SetCapacity(rowCount);
  for (int r = 0; r < rowCount; ++r) AddRow(colCount);
}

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

// Takes over a row made elsewhere. The row and its cells are pointed at this grid first, so
// GetTable leads to the right table once they are in place. The row must not be null.
void TZVTableRows::InsertRowObject(int index, std::unique_ptr<TZVTableRow> row) {
  row->SetRows(this);
  for (int i = 0; i < row->Count(); ++i)
    if (TZVTableCellData* c = row->Get(i)) c->SetOwnerList(row.get());
  Insert(index, std::move(row));
}

// Finds the cell that owns a slot and where it starts; a filled slot owns itself. For a covered
// slot the search goes left to the nearest cell in the row, tests whether its spans reach the
// slot, and otherwise tries the row above. With a 2 by 2 cell at (1, 1) and slot (2, 2) asked for,
// row 2 offers a cell at column 0 that is too narrow, then row 1 offers (1, 1), whose spans of 2
// exceed both distances of 1.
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
    if (cell && cell->ColSpan > col - c && cell->RowSpan > row - r) {
      originRow = r;
      originCol = c;
      return cell;
    }
  }
}

// Adds up the requested widths in each row and keeps the strongest sum. Percentages, stored as
// negative numbers, beat plain widths both within a row and between rows. A row of 100 and 50
// gives 150; a row of 100, -30 and -20 gives -50, and -50 is the answer for the two together.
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
        // The first percentage in a row discards the plain widths summed so far; later plain
        // widths are then skipped.
        v = v < 0 ? v + cell->BestWidth : cell->BestWidth;
      }
    }
    if (v < 0) {
      // Among percentages the lowest number is the widest.
      if (combined >= 0 || v < combined) combined = v;
    } else if (combined >= 0 && v > combined) {
      combined = v;
    }
  }
  return static_cast<int>(std::clamp<int64_t>(combined, INT32_MIN, INT32_MAX));
}

// One percentage among the single-column cells makes the answer 0, since a plain width cannot
// stand for it. Cells that span columns are ignored here.
int TZVTableRows::GetColumnBestWidth(int col) const {
  int best = 0;
  for (int r = 0; r < Count(); ++r) {
    TZVTableCellData* c = Get(r)->Get(col);
    if (!c || c->ColSpan != 1) continue;
    if (c->BestWidth < 0) return 0;
    best = std::max(best, c->BestWidth);
  }
  return best;
}

// Turns percentages into a width out of total: -25 with a total of 600 gives 150. The widest one
// in the column wins.
int TZVTableRows::GetColumnPercentWidth(int col, int total) const {
  int best = 0;
  for (int r = 0; r < Count(); ++r) {
    TZVTableCellData* c = Get(r)->Get(col);
    if (c && c->ColSpan == 1 && c->BestWidth < 0) best = std::max(best, MulDivTrunc(total, -int64_t(c->BestWidth), 100));
  }
  return best;
}

bool TZVTableRows::ColumnHasPercentWidth(int col) const {
  for (int r = 0; r < Count(); ++r) {
    TZVTableRow* row = Get(r);
    if (TZVTableCellData* c = row->Get(col)) {
      if (c->ColSpan == 1 && c->BestWidth < 0) return true;
      continue;
    }
    int orow, ocol;
    TZVTableCellData* c = GetCoveringCell(r, col, orow, ocol);
    // The slot is covered by a merged cell. Its percentage is charged to the last column it covers
    // only, so this column is passed over while the same cell also owns the next slot.
    if (c->BestWidth >= 0) continue;
    if (col == row->Count() - 1 || row->Get(col + 1)) return true;
    int orow2, ocol2;
    if (GetCoveringCell(r, col + 1, orow2, ocol2) != c) return true;
  }
  return false;
}

// Gives a new cell the looks and the text and paragraph style of source, but not its content. Only
// one direction is divided: the width among the source's columns, or the height among its rows.
// Without a source the cell stays as constructed.
void TZVTableRows::FillNewCell(TZVTableCellData& cell, TZVTableCellData* source, bool byColumns) {
  if (!source) return;
  cell.AssignAttributesFrom(*source, true, byColumns ? source->ColSpan : 1, byColumns ? 1 : source->RowSpan);
  cell.ResetContent(FirstEmptyTextStyle(*source), FirstParaStyle(*source));
}

// Cells that straddle the insertion point grow by count; the other rows get new cells. Bad
// arguments, or a grid that would exceed MaxCells, are refused before anything changes.
void TZVTableRows::InsertColumns(int index, int count, int copyIndex, bool adjustWidth) {
  const int colCount = GetColCount();
  if (index < 0 || index > colCount || copyIndex < -1 || copyIndex >= colCount || count < 0 ||
      (int64_t(colCount) + count) * std::max(Count(), 1) > MaxCells)
    RaiseRowCol();
  if (count == 0) return;
  // Marks the rows in which a widened cell owns the new columns. They receive null slots instead
  // of cells.
  std::vector<bool> flagged(static_cast<size_t>(Count()), false);
  // When columns are appended at the right edge nothing can straddle the point, and there is no
  // slot at index to look up.
  if (index != colCount) {
    for (int r = Count() - 1; r >= 0;) {
      int orow, ocol;
      TZVTableCellData* cell = GetCoveringCell(r, index, orow, ocol);
      // A cell at column 1 with a span of 3 covers columns 1 to 3. Inserting at 2 widens it, while
      // inserting at 1 puts the new columns before it.
      if (ocol < index && ocol + cell->ColSpan - 1 >= index) {
        for (int i = orow; i < orow + cell->RowSpan; ++i) flagged[size_t(i)] = true;
        cell->ColSpan += count;
      }
      // The search continues above the cell's first row, so a cell several rows high is widened
      // only once.
      r = orow - 1;
    }
  }
  for (int r = 0; r < Count();) {
    TZVTableRow* row = Get(r);
    if (flagged[size_t(r)]) {
      for (int k = 0; k < count; ++k) row->InsertEmptySlot(index);
      ++r;
      continue;
    }
    // copyIndex counts the columns as they were, so the source is fetched before this row receives
    // its new cells. The pointer stays good when the slots shift.
    TZVTableCellData* src = copyIndex != -1 ? row->Get(copyIndex) : nullptr;
    // The source gives up part of its width before it is copied. With width 120, a span of 2 and
    // one new column it keeps 120 * 2 / 3 = 80, and FillNewCell gives the new cell 80 / 2 = 40,
    // which adds up to 120 again.
    if (src && adjustWidth) src->BestWidth = MulDivTrunc(src->BestWidth, src->ColSpan, int64_t(count) + src->ColSpan);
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
      TZVTableCellData* cell = row->InsertCell(index);
      FillNewCell(*cell, src, true);
      cell->RowSpan = span;
    }
    // The rows below that the new cells span get null slots, which keeps all rows equally long.
    for (int i = 1; i < span; ++i)
      for (int k = 0; k < count; ++k) Get(r + i)->InsertEmptySlot(index);
    r += span;
  }
}

// The counterpart of InsertColumns for rows. Here the rows go in first, complete with cells, and
// the slots that turn out to be covered are emptied afterwards.
void TZVTableRows::InsertRows(int index, int count, int copyIndex, bool adjustHeight) {
  const int colCount = GetColCount();
  if (index < 0 || index > Count() || copyIndex < -1 || copyIndex >= Count() || count < 0 ||
      (int64_t(Count()) + count) * std::max(colCount, 1) > MaxCells)
    RaiseRowCol();
  if (count == 0) return;
  // The new rows are in the grid before the source is read, so a source at or below index moves
  // down: with index 2, count 3 and source 2 it is found at 5.
  if (copyIndex >= index) copyIndex += count;
  // Marks the columns in which a cell from above reaches across the insertion point and grows into
  // the new rows.
  std::vector<bool> flagged(static_cast<size_t>(colCount), false);
  if (index != Count()) {
    for (int c = colCount - 1; c >= 0;) {
      int orow, ocol;
      TZVTableCellData* cell = GetCoveringCell(index, c, orow, ocol);
      if (orow < index && orow + cell->RowSpan - 1 >= index) {
        for (int i = ocol; i < ocol + cell->ColSpan; ++i) flagged[size_t(i)] = true;
        cell->RowSpan += count;
      }
      // Moves on to the left of the cell just handled, so a cell several columns wide grows only
      // once.
      c = ocol - 1;
    }
  }
  for (int k = 0; k < count; ++k) InsertRow(index, colCount);
  for (int c = 0; c < colCount;) {
    if (flagged[size_t(c)]) {
      for (int k = 0; k < count; ++k) Get(index + k)->PutCell(c, nullptr);
      ++c;
      continue;
    }
    TZVTableCellData* src = copyIndex != -1 ? Get(copyIndex)->Get(c) : nullptr;
    if (src && adjustHeight)
      src->BestHeight = MulDivTrunc(src->BestHeight, src->RowSpan, int64_t(count) + src->RowSpan);
    int span = 1;
    // The new cells repeat the source's column span, cut short where a cell grown from above
    // already owns a column.
    if (src) {
      span = std::min(src->ColSpan, colCount - c);
      for (int i = 1; i < span; ++i)
        if (flagged[size_t(c + i)]) {
          span = i;
          break;
        }
    }
    for (int k = 0; k < count; ++k) {
      TZVTableRow* row = Get(index + k);
      TZVTableCellData* cell = row->Get(c);
      FillNewCell(*cell, src, false);
      cell->ColSpan = span;
      // These slots were filled when the row was created; as the new cell spans them they must be
      // null.
      for (int i = 1; i < span; ++i) row->PutCell(c + i, nullptr);
    }
    c += span;
  }
}

// Works in two passes before it removes anything: cells that reach out of the deleted rows at the
// bottom are split, then cells that come in from above are shortened. After that no surviving cell
// depends on the rows that go.
void TZVTableRows::DeleteRows(int index, int count, bool adjustHeight) {
  if (index < 0 || index >= Count() || count <= 0 || (index == 0 && count > Count())) RaiseRowCol();
  // A count that runs past the last row is cut down, except from row 0, where the check above
  // refuses it.
  count = std::min(count, Count() - index);
  const int last = index + count - 1;
  const int colCount = GetColCount();
  for (int c = colCount - 1; c >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(last, c, orow, ocol);
    // The cell starts inside the deleted rows and ends below them. Deleting rows 1 and 2 under a
    // cell at row 2 with a span of 3 leaves a span of 3 - 1 = 2 for a new cell at row 3. The new
    // cell takes over the looks, not the content, which goes with the old cell.
    if (orow >= index && orow + cell->RowSpan - 1 > last) {
      const int oldSpan = cell->RowSpan;
      const int newSpan = orow + oldSpan - 1 - last;
      auto split = std::make_unique<TZVTableCellData>(nullptr);
      split->AssignAttributesFrom(*cell, true, 1, 1);
      split->AssignBounds(*cell);
      split->ColSpan = cell->ColSpan;
      split->RowSpan = newSpan;
      // The requested height is shared by rows: 90 over 3 rows gives the 2 surviving rows 60.
      split->BestHeight = MulDivTrunc(newSpan, cell->BestHeight, oldSpan);
      if (adjustHeight) cell->BestHeight = MulDivTrunc(oldSpan - newSpan, cell->BestHeight, oldSpan);
      cell->RowSpan -= newSpan;
      // The slot below was covered by the old cell and hence null, so nothing is displaced.
      Get(last + 1)->PutCell(ocol, std::move(split));
    }
    c = ocol - 1;
  }
  for (int c = colCount - 1; c >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(index, c, orow, ocol);
    // The cell starts above. If it also ends below the deleted rows it loses count rows, otherwise
    // it now ends just above index. Deleting rows 2 and 3 turns a span of 5 from row 0 into 3, and
    // a span of 3 into 2.
    if (orow < index) {
      const int newSpan = orow + cell->RowSpan - 1 > last ? cell->RowSpan - count : index - orow;
      if (adjustHeight) cell->BestHeight = MulDivTrunc(newSpan, cell->BestHeight, cell->RowSpan);
      cell->RowSpan = newSpan;
    }
    c = ocol - 1;
  }
  // The rows below move up after each removal, so the index stays the same.
  for (int k = 0; k < count; ++k) DeleteAndFree(index);
}

// Does for columns what DeleteRows does for rows, with the same two passes in the same order:
// split what sticks out to the right, then shorten what comes in from the left.
void TZVTableRows::DeleteColumns(int index, int count, bool adjustWidth) {
  const int colCount = GetColCount();
  if (index < 0 || index >= colCount || count < 1 || (index == 0 && count > colCount)) RaiseRowCol();
  count = std::min(count, colCount - index);
  const int last = index + count - 1;
  for (int r = Count() - 1; r >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(r, last, orow, ocol);
    // The part right of the deleted columns becomes a cell of its own at last + 1. With columns 0
    // and 1 deleted, a cell at column 1 with a span of 4 leaves 1 + 4 - 1 - 1 = 3 columns.
    if (ocol >= index && ocol + cell->ColSpan - 1 > last) {
      const int oldSpan = cell->ColSpan;
      const int newSpan = ocol + oldSpan - 1 - last;
      auto split = std::make_unique<TZVTableCellData>(nullptr);
      split->AssignAttributesFrom(*cell, true, 1, 1);
      split->AssignBounds(*cell);
      split->RowSpan = cell->RowSpan;
      split->ColSpan = newSpan;
      split->BestWidth = MulDivTrunc(newSpan, cell->BestWidth, oldSpan);
      if (adjustWidth) cell->BestWidth = MulDivTrunc(oldSpan - newSpan, cell->BestWidth, oldSpan);
      cell->ColSpan -= newSpan;
      Get(orow)->PutCell(last + 1, std::move(split));
    }
    // Continues above the cell's first row, since a cell spanning rows must be split or shortened
    // only once.
    r = orow - 1;
  }
  for (int r = Count() - 1; r >= 0;) {
    int orow, ocol;
    TZVTableCellData* cell = GetCoveringCell(r, index, orow, ocol);
    if (ocol < index) {
      const int newSpan = ocol + cell->ColSpan - 1 > last ? cell->ColSpan - count : index - ocol;
      if (adjustWidth) cell->BestWidth = MulDivTrunc(newSpan, cell->BestWidth, cell->ColSpan);
      cell->ColSpan = newSpan;
    }
    r = orow - 1;
  }
  for (int r = 0; r < Count(); ++r)
    for (int k = 0; k < count; ++k) Get(r)->DeleteAndFree(index);
}

// Cuts the range down to the grid, changing the caller's counts, and tells whether a merge has
// anything to do. A range of one slot, a covered starting slot, or a cell that already spans the
// range in both directions answers false. An exception is raised only when one count is 0 or less
// while the other is above 1.
bool TZVTableRows::CheckMergeRange(int row, int col, int& colCount, int& rowCount) const {
  TZVTableRow* rw = Get(row);
  rowCount = std::min(rowCount, Count() - row);
  colCount = std::min(colCount, rw->Count() - col);
  if (rowCount <= 1 && colCount <= 1) return false;
  if (rowCount <= 0 || colCount <= 0) throw EZevoVeveError(errZVMergeParams);
  TZVTableCellData* cell = rw->Get(col);
  return cell && (cell->RowSpan < rowCount || cell->ColSpan < colCount);
}

// A merge is possible when no cell sticks out of the range. With allowEmptyLines it then suffices
// that the range holds two different cells; without it, the merge must not leave a row or column
// in which no cell starts.
bool TZVTableRows::CanMergeRange(int row, int col, int colCount, int rowCount, bool allowEmptyLines) const {
  if (!CheckMergeRange(row, col, colCount, rowCount)) return false;
  const TZVTableCellData* first = nullptr;
  bool two = false;
  for (int r = row; r < row + rowCount; ++r)
    for (int c = col; c < col + colCount; ++c) {
      int orow, ocol;
      TZVTableCellData* cell = GetCoveringCell(r, c, orow, ocol);
      if (orow < row || ocol < col || int64_t(orow) + cell->RowSpan > int64_t(row) + rowCount ||
          int64_t(ocol) + cell->ColSpan > int64_t(col) + colCount)
        return false;
      if (!first)
        first = cell;
      else if (cell != first)
        two = true;
    }
  if (allowEmptyLines) return two;
  // The range's first column keeps the merged cell. Each further column needs a cell that starts
  // in a row outside the range: merging a whole table of two rows and two columns fails here,
  // because column 1 would hold only null slots.
  if (colCount > 1)
    for (int c = col + 1; c < col + colCount; ++c) {
      bool found = false;
      for (int r = 0; r < Count() && !found; ++r)
        if ((r < row || r >= row + rowCount) && Get(r)->Get(c)) found = true;
      if (!found) return false;
    }
  if (rowCount <= 1) return true;
  // The same test for the further rows, which need a cell outside the range's columns.
  for (int r = row + 1; r < row + rowCount; ++r) {
    TZVTableRow* rw = Get(r);
    bool found = false;
    for (int c = 0; c < rw->Count() && !found; ++c)
      if ((c < col || c >= col + colCount) && rw->Get(c)) found = true;
    if (!found) return false;
  }
  return true;
}

// A merge that is not allowed sounds a beep and leaves the grid as it was. A range with nothing to
// merge returns silently.
void TZVTableRows::MergeCellRange(int row, int col, int colCount, int rowCount, bool allowEmptyLines,
                                  bool combineWidths) {
  if (!CheckMergeRange(row, col, colCount, rowCount)) return;
  if (CanMergeRange(row, col, colCount, rowCount, allowEmptyLines))
    DoMerge(row, col, colCount, rowCount, combineWidths);
  else
    UIServices().Beep();
}

// Relies on the checks of MergeCellRange. Content is gathered row by row from left to right, and
// the emptied cells are destroyed when their slots become null.
void TZVTableRows::DoMerge(int row, int col, int colCount, int rowCount, bool combineWidths) {
  TZVTableCellData* topLeft = Get(row)->Get(col);
  // The width must be combined before the loop, which removes the cells it is taken from.
  if (combineWidths) topLeft->BestWidth = GetRangeBestWidth(row, col, colCount, rowCount);
  for (int r = row; r < row + rowCount; ++r)
    for (int c = col; c < col + colCount; ++c) {
      TZVTableCellData* cell = Get(r)->Get(c);
      if (!cell || cell == topLeft) continue;
      if (cell->HasContent(false)) topLeft->TakeItemsFrom(*cell);
      Get(r)->PutCell(c, nullptr);
    }
  topLeft->ColSpan = colCount;
  topLeft->RowSpan = rowCount;
}

// Splits a merged cell by rows, by columns or both. The content stays in the top-left cell and the
// new cells get only its looks. A covered slot, or a cell without a span in the asked direction,
// is left alone.
void TZVTableRows::UnmergeCell(int row, int col, bool rows, bool cols) {
  TZVTableCellData* cell = Get(row)->Get(col);
  if (!cell || !((cols && cell->ColSpan != 1) || (rows && cell->RowSpan != 1))) return;
  int32_t w = cell->BestWidth;
  if (cols) {
    w = cell->BestWidth / cell->ColSpan;
    // A width of 0 means that none is requested, so a width too small to share is kept at 1 or -1:
    // 2 over 3 columns gives 1, not 0.
    if (w == 0 && cell->BestWidth != 0) w = cell->BestWidth > 0 ? 1 : -1;
  }
  // Splits one row of the cell, starting at col. The loop reads the span of c0, so it is reset to
  // 1 only afterwards.
  auto splitRowByColumns = [&](int r, TZVTableCellData& c0, int rowSpan) {
    for (int c = col + 1; c < col + c0.ColSpan; ++c) {
      auto n = std::make_unique<TZVTableCellData>(nullptr);
      n->AssignAttributesFrom(c0, false, 1, 1);
      n->BestWidth = w;
      n->RowSpan = rowSpan;
      Get(r)->PutCell(c, std::move(n));
    }
    c0.ColSpan = 1;
    c0.BestWidth = w;
  };
  // Rows are split first, into cells that are still full width, and then each of these is split by
  // columns. A cell of 2 by 3 thus becomes two cells 3 wide, and then six.
  if (rows) {
    const int32_t h = cell->BestHeight / cell->RowSpan;
    for (int r = row + 1; r < row + cell->RowSpan; ++r) {
      auto n = std::make_unique<TZVTableCellData>(nullptr);
      n->AssignAttributesFrom(*cell, true, 1, cell->RowSpan);
      n->ColSpan = cell->ColSpan;
      Get(r)->PutCell(col, std::move(n));
    }
    // The old span is remembered because the cell is cut to one row before the column pass needs
    // the number of rows.
    const int span = cell->RowSpan;
    cell->RowSpan = 1;
    cell->BestHeight = h;
    if (cols)
      for (int r = row; r < row + span; ++r) splitRowByColumns(r, *Get(r)->Get(col), 1);
  } else {
    splitRowByColumns(row, *cell, cell->RowSpan);
  }
}

// Goes from the bottom right to the top left. The cells a split creates lie to the right or below,
// where the loop has already been.
void TZVTableRows::UnmergeRange(int row, int col, int colCount, int rowCount, bool rows, bool cols) {
  for (int r = row + rowCount - 1; r >= row; --r)
    for (int c = col + colCount - 1; c >= col; --c) UnmergeCell(r, c, rows, cols);
}

// Checks the grid rule by counting how often each slot is covered. A slot counted 0 is a null that
// nobody owns, and one counted 2 lies under two overlapping cells; both fail. Row lengths, the
// links to row and grid, and spans past the edge are checked on the way.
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
          // A span may lie only over null slots, so a cell found beneath it breaks the rule.
          if ((i != r || j != c) && Get(i)->Get(j)) return false;
          ++cover[size_t(i) * size_t(cols) + size_t(j)];
        }
    }
  }
  return std::all_of(cover.begin(), cover.end(), [](int n) { return n == 1; });
}


// --- the table item --------------------------------------------------------------------------------------

namespace {

// The numbers are bit positions, 0 to 12, and match the mask 0x1FFF that the Options setter
// applies.
const TIdentEntry kTableOptionNames[] = {
    {0, "zvtoEditing"},           {1, "zvtoRowSizing"},         {2, "zvtoColSizing"},
    {3, "zvtoRowSelect"},         {4, "zvtoColSelect"},         {5, "zvtoNoCellSelect"},
    {6, "zvtoRTFSaveCellPixelBestWidth"}, {7, "zvtoRTFAllowAutofit"}, {8, "zvtoHideGridLines"},
    {9, "zvtoOverlappingCorners"}, {10, "zvtoCellBelowBorders"}, {11, "zvtoIgnoreContentWidth"},
    {12, "zvtoIgnoreContentHeight"}};
// Four bits, matching the mask 0x0F on PrintOptions.
const TIdentEntry kPrintOptionNames[] = {
    {0, "zvtoHalftoneBorders"}, {1, "zvtoRowsSplit"}, {2, "zvtoWhiteBackground"}, {3, "zvtoContinue"}};
const TIdentEntry kBorderStyleNames[] = {
    {zvtbRaised, "zvtbRaised"}, {zvtbLowered, "zvtbLowered"}, {zvtbColor, "zvtbColor"},
    {zvtbRaisedColor, "zvtbRaisedColor"}, {zvtbLoweredColor, "zvtbLoweredColor"}};
const TIdentEntry kBackgroundStyleNames[] = {
    {zvbsColor, "zvbsColor"}, {zvbsStretched, "zvbsStretched"}, {zvbsTiled, "zvbsTiled"}, {zvbsCentered, "zvbsCentered"}};
const TIdentEntry kVAlignNames[] = {
    {zvcTop, "zvcTop"}, {zvcMiddle, "zvcMiddle"}, {zvcBottom, "zvcBottom"}, {zvcVDefault, "zvcVDefault"}};
const TIdentEntry kRotationNames[] = {
    {zvrotNone, "zvrotNone"}, {zvrot90, "zvrot90"}, {zvrot180, "zvrot180"}, {zvrot270, "zvrot270"}};

const TIdentTable kTableOptions(kTableOptionNames);
const TIdentTable kPrintOptions(kPrintOptionNames);
const TIdentTable kBorderStyles(kBorderStyleNames);
const TIdentTable kBackgroundStyles(kBackgroundStyleNames);
const TIdentTable kVAligns(kVAlignNames);
const TIdentTable kRotations(kRotationNames);

// An ordinal field whose setter takes any integer: values outside the enumeration are refused by the
// reader before they reach a field of a narrower type.
template <class E>
E CheckedEnum(int64_t v, int64_t last) {
  if (v < 0 || v > last) throw EComponentStreamError(SInvalidPropertyValue);
  return static_cast<E>(v);
}

} // namespace

// --- the body's binary properties ---------------------------------------------------------------------

namespace {

// The functions that write and read a cell's document. They are shared by all tables and installed
// through SetTableEmbeddedIO.
TZVTableEmbeddedIO GEmbeddedIO;
thread_local int GTableReadDepth = 0; // bodies being read on this thread (tables inside cells)

[[noreturn]] void BadBody(const char16_t* text) { throw EReadError(text); }

inline constexpr char16_t SWrongEndOfCells[] = u"Wrong end of cells list";
inline constexpr char16_t SErrorInSubdocument[] = u"Error in reading ZVF subdocument";
inline constexpr char16_t SBadBinaryLength[] = u"Invalid binary data length";

// Stores the lowest byte first, the order TakeSized reads: 258 becomes 2, 1, 0, 0.
void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 4-byte length inside a binary value, checked against what is left of it.
std::span<const uint8_t> TakeSized(std::span<const uint8_t>& bytes) {
  if (bytes.size() < 4) BadBody(SBadBinaryLength);
  const uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  // The size is known to be at least 4 here, so the subtraction cannot wrap below zero.
  if (n > bytes.size() - 4) BadBody(SBadBinaryLength);
  std::span<const uint8_t> inner = bytes.subspan(4, n);
  // The caller's view moves past the value, so calls in a row read one value after another.
  bytes = bytes.subspan(4 + n);
  return inner;
}

// "BackgroundImg": the picture's class name and its bytes, each sized.
void WritePictureValue(TWriter& w, const TGraphic& picture) {
  w.WriteBinary([&](TWriter& ww) {
    const AnsiString name = UnicodeToAnsi(picture.ClassName());
    PutU32(ww.Data(), static_cast<uint32_t>(name.size()));
    ww.Data().insert(ww.Data().end(), name.begin(), name.end());
    const std::vector<uint8_t> data = picture.SaveToBytes();
    PutU32(ww.Data(), static_cast<uint32_t>(data.size()));
    ww.Data().insert(ww.Data().end(), data.begin(), data.end());
  });
}

// An unregistered class sets no picture; a picture its class cannot decode is not set either.
std::unique_ptr<TGraphic> ReadPictureValue(TReader& r) {
  const std::vector<uint8_t> all = r.ReadBinary();
  // The name and data taken from it are views into all, which therefore has to live until the
  // picture is loaded.
  std::span<const uint8_t> rest(all);
  std::span<const uint8_t> name = TakeSized(rest);
  std::span<const uint8_t> data = TakeSized(rest);
  std::unique_ptr<TGraphic> g =
      CreateGraphicByClassName(AnsiToUnicode(AnsiString(reinterpret_cast<const char*>(name.data()), name.size())));
  if (!g) return nullptr;
  try {
    g->LoadFromBytes(data);
  } catch (const Exception&) {
    return nullptr;
  }
  return g;
}

// Pictures are written into the body only while a save has set this in the table's save info.
// Outside a save there is no such info and the answer is false.
bool PicturesInBody(const TZVTableItemInfo* t) { return t && t->StreamSaveInfo && t->StreamSaveInfo->PicturesBody; }

// NoSaveContent is raised by WriteCells around cells outside the selection, which are then saved
// with their looks but without content.
bool CellHasData(const TZVTableCellData& c) { return !c.NoSaveContent && const_cast<TZVTableCellData&>(c).HasContent(true); }

void WriteCellData(TWriter& w, const TZVTableCellData& c) {
  w.WriteBinary([&](TWriter& ww) {
    // The length comes before the data but is known only after the document is written. Four zero
    // bytes hold its place and are overwritten at the end. Without a write function the length
    // remains 0.
    const size_t lengthAt = ww.Data().size();
    PutU32(ww.Data(), 0);
    TMemoryStream ms;
    if (GEmbeddedIO.Write) GEmbeddedIO.Write(ms, const_cast<TZVTableCellData&>(c));
    const int64_t n = ms.GetSize();
    ww.Data().resize(lengthAt + 4 + static_cast<size_t>(n));
    ms.SetPosition(0);
    if (n > 0) ms.ReadBuffer(ww.Data().data() + lengthAt + 4, n);
    for (int i = 0; i < 4; ++i) ww.Data()[lengthAt + size_t(i)] = static_cast<uint8_t>(uint64_t(n) >> (8 * i));
  });
}

// Replaces the cell's content with the stored document. A missing read function or a failed read
// raises an error, which ends the reading of the whole table body.
void ReadCellData(TReader& r, TZVTableCellData& c) {
  const std::vector<uint8_t> all = r.ReadBinary();
  std::span<const uint8_t> rest(all);
  std::span<const uint8_t> zvf = TakeSized(rest);
  if (!GEmbeddedIO.Read) BadBody(SErrorInSubdocument);
  // A nested read adds its warnings to the outer read's instead of starting them afresh.
  const uint16_t warnings = c.GetLoadWarnings();
  // The empty item from the constructor must go first, or the loaded items would follow it.
  c.ClearItems();
  const bool ok = GEmbeddedIO.Read(zvf, c);
  c.SetLoadWarnings(static_cast<uint16_t>(warnings | c.GetLoadWarnings()));
  if (!ok) BadBody(SErrorInSubdocument);
}

} // namespace

void SetTableEmbeddedIO(TZVTableEmbeddedIO io) { GEmbeddedIO = std::move(io); }

// Describes the cell's stored properties. The names are the ones written into the body, so
// renaming one changes the format.
const TClassInfo& TZVTableCellData::StaticClassInfo() {
  using T = TZVTableCellData;
  static const TClassInfo info =
      TClassBuilder<T>("TZVTableCellData")
          .Integer("Color", &T::Color, {.Default = clNone, .Idents = &ColorIdents()})
          .Integer("BorderColor", &T::BorderColor, {.Default = clNone, .Idents = &ColorIdents()})
          .Integer("BorderLightColor", &T::BorderLightColor, {.Default = clNone, .Idents = &ColorIdents()})
          .Integer("BestWidth", &T::BestWidth, {.Default = 0})
          .Integer("BestHeight", &T::BestHeight, {.Default = 0})
          .Object("VisibleBorders", [](const T& c) { return &c.VisibleBorders(); },
                  [](const T& c) { return !c.VisibleBorders().IsAllEqual(true); })
          .Enum("VAlign", [](const T& c) { return int64_t(c.VAlign); },
                [](T& c, int64_t v) { c.VAlign = CheckedEnum<TZVCellVAlign>(v, zvcVDefault); }, kVAligns,
                {.Default = zvcVDefault})
          .Enum("BackgroundStyle", [](const T& c) { return int64_t(c.GetBackgroundStyle()); },
                [](T& c, int64_t v) { c.SetBackgroundStyle(CheckedEnum<TZVItemBackgroundStyle>(v, zvbsCentered)); },
                kBackgroundStyles, {.Default = zvbsColor})
          .String("BackgroundImageFileName", &T::BackgroundImageFileName)
          .String("Hint", &T::Hint)
          .Enum("Rotation", [](const T& c) { return int64_t(c.Rotation); },
                [](T& c, int64_t v) { c.Rotation = CheckedEnum<TZVDocRotation>(v, zvrot270); }, kRotations,
                {.Default = zvrotNone})
          .String("Tag", &T::Tag)
          .Defined("Data", ReadCellData, WriteCellData, CellHasData)
          .Defined(
              "BackgroundImg",
              [](TReader& r, T& c) {
                std::unique_ptr<TGraphic> g = ReadPictureValue(r);
                // The picture is copied, because g is destroyed when this function ends.
                c.SetBackgroundImageEx(g.get(), true);
              },
              [](TWriter& w, const T& c) { WritePictureValue(w, *c.GetBackgroundImage()); },
              [](const T& c) {
                // The writer above dereferences the picture without a test and depends on this
                // condition having found one.
                return !c.NoSaveContent && c.Background() && !c.Background()->IsPlainColor() && c.GetBackgroundImage() &&
                       PicturesInBody(c.GetTable());
              })
          .Build();
  return info;
}

const TClassInfo& TZVTableItemInfo::StaticClassInfo() {
  using T = TZVTableItemInfo;
  // Builds an integer property that is read from the field but written through its setter. Setting
  // it by name therefore takes the same route as a call to the setter, which is what
  // ChangeIntProperty builds on.
  auto intProp = [](TClassBuilder<T>& b, const char* name, int32_t T::*field, void (T::*set)(int32_t),
                    std::optional<int64_t> def, bool colour) -> TClassBuilder<T>& {
    return b.Integer(name, [field](const T& t) { return int64_t(t.*field); },
                     [set](T& t, int64_t v) { (t.*set)(static_cast<int32_t>(v)); },
                     {.Default = def, .Idents = colour ? &ColorIdents() : nullptr});
  };
  static const TClassInfo info = [&] {
    TClassBuilder<T> b("TZVTableItemInfo");
    b.Set("Options", [](const T& t) { return int64_t(t.Options); },
          [](T& t, int64_t v) { t.Options = static_cast<uint16_t>(v & 0x1FFF); }, kTableOptions);
    b.Set("PrintOptions", [](const T& t) { return int64_t(t.PrintOptions); },
          [](T& t, int64_t v) { t.PrintOptions = static_cast<uint8_t>(v & 0x0F); }, kPrintOptions);
    intProp(b, "BestWidth", &T::BestWidth, &T::SetBestWidth, std::nullopt, false);
    intProp(b, "Color", &T::Color, &T::SetColor, std::nullopt, true);
    b.Enum("BackgroundStyle", [](const T& t) { return int64_t(t.GetBackgroundStyle()); },
           [](T& t, int64_t v) { t.SetBackgroundStyle(CheckedEnum<TZVItemBackgroundStyle>(v, zvbsCentered)); },
           kBackgroundStyles);
    b.Integer("HeadingRowCount", [](const T& t) { return int64_t(t.GetHeadingRowCount()); },
              [](T& t, int64_t v) { t.SetHeadingRowCount(static_cast<int32_t>(v)); });
    // No default: the constructor's CR LF is always written.
    b.String("TextRowSeparator", &T::TextRowSeparator);
    b.String("TextColSeparator", &T::TextColSeparator);
    intProp(b, "BorderWidth", &T::BorderWidth, &T::SetBorderWidth, std::nullopt, false);
    intProp(b, "BorderColor", &T::BorderColor, &T::SetBorderColor, std::nullopt, true);
    intProp(b, "BorderLightColor", &T::BorderLightColor, &T::SetBorderLightColor, std::nullopt, true);
    b.Enum("BorderStyle", [](const T& t) { return int64_t(t.BorderStyle); },
           [](T& t, int64_t v) { t.SetBorderStyle(CheckedEnum<TZVTableBorderStyle>(v, zvtbLoweredColor)); },
           kBorderStyles);
    intProp(b, "BorderVSpacing", &T::BorderVSpacing, &T::SetBorderVSpacing, std::nullopt, false);
    intProp(b, "BorderHSpacing", &T::BorderHSpacing, &T::SetBorderHSpacing, std::nullopt, false);
    b.Object("VisibleBorders", [](const T& t) { return &t.VisibleBorders(); },
             [](const T& t) { return t.IsVisibleBordersStored(); });
    intProp(b, "CellBorderWidth", &T::CellBorderWidth, &T::SetCellBorderWidth, std::nullopt, false);
    intProp(b, "CellBorderColor", &T::CellBorderColor, &T::SetCellBorderColor, std::nullopt, true);
    intProp(b, "CellBorderLightColor", &T::CellBorderLightColor, &T::SetCellBorderLightColor, std::nullopt, true);
    b.Integer("CellHPadding", [](const T& t) { return int64_t(t.CellHPadding); },
              [](T& t, int64_t v) { t.SetCellHPadding(static_cast<int32_t>(v)); },
              {.Stored = [](const T& t) { return t.IsCellHPaddingStored(); }});
    b.Integer("CellVPadding", [](const T& t) { return int64_t(t.CellVPadding); },
              [](T& t, int64_t v) { t.SetCellVPadding(static_cast<int32_t>(v)); },
              {.Stored = [](const T& t) { return t.IsCellVPaddingStored(); }});
    // A combined form of the two paddings: reading it sets both. The stored tests decide which of
    // the three properties are written.
    b.Integer("CellPadding", [](const T& t) { return int64_t(t.GetCellPadding()); },
              [](T& t, int64_t v) { t.SetCellPadding(static_cast<int32_t>(v)); },
              {.Default = 1, .Stored = [](const T& t) { return t.IsCellPaddingStored(); }});
    b.Enum("CellBorderStyle", [](const T& t) { return int64_t(t.CellBorderStyle); },
           [](T& t, int64_t v) { t.SetCellBorderStyle(CheckedEnum<TZVTableBorderStyle>(v, zvtbLoweredColor)); },
           kBorderStyles);
    intProp(b, "VRuleWidth", &T::VRuleWidth, &T::SetVRuleWidth, std::nullopt, false);
    intProp(b, "VRuleColor", &T::VRuleColor, &T::SetVRuleColor, std::nullopt, true);
    intProp(b, "HRuleWidth", &T::HRuleWidth, &T::SetHRuleWidth, std::nullopt, false);
    intProp(b, "HRuleColor", &T::HRuleColor, &T::SetHRuleColor, std::nullopt, true);
    intProp(b, "CellVSpacing", &T::CellVSpacing, &T::SetCellVSpacing, std::nullopt, false);
    intProp(b, "CellHSpacing", &T::CellHSpacing, &T::SetCellHSpacing, std::nullopt, false);
    b.Boolean("VOutermostRule", [](const T& t) { return t.VOutermostRule; },
              [](T& t, int64_t v) { t.SetVOutermostRule(v != 0); });
    b.Boolean("HOutermostRule", [](const T& t) { return t.HOutermostRule; },
              [](T& t, int64_t v) { t.SetHOutermostRule(v != 0); });
    b.Defined(
        "BackgroundImg",
        [](TReader& r, T& t) {
          std::unique_ptr<TGraphic> g = ReadPictureValue(r);
          // Copied for the same reason as a cell's picture: g does not outlive this function.
          t.AssignBackgroundImage(g.get(), true);
        },
        [](TWriter& w, const T& t) { WritePictureValue(w, *t.GetBackgroundImage()); },
        [](const T& t) {
          // Also guarantees the picture that the writer dereferences.
          return t.Background() && !t.Background()->IsPlainColor() && t.GetBackgroundImage() && PicturesInBody(&t);
        });
    return b.Build();
  }();
  return info;
}

TZVTableItemInfo::TZVTableItemInfo(TCustomZVData* zvData) : TZVTableItemInfo(1, 1, zvData) {}

TZVTableItemInfo::TZVTableItemInfo(int rowCount, int colCount, TCustomZVData* zvData)
    : TZVFullLineItemInfo(zvData) {
  InitTable(rowCount, colCount, zvData);
}

std::unique_ptr<TZVTableItemInfo> TZVTableItemInfo::CreateWithSize(int rowCount, int colCount, TCustomZVData* zvData) {
  return std::make_unique<TZVTableItemInfo>(rowCount, colCount, zvData);
}

TZVTableItemInfo::~TZVTableItemInfo() = default;

// Builds the grid and gives the rows their link back to this table. A size the grid refuses raises
// an error out of the constructor.
void TZVTableItemInfo::InitTable(int rowCount, int colCount, TCustomZVData* zvData) {
  StyleNo = zvsTable;
  // Stays set until Inserted has notified the items in the cells, or until PrepareForLoading
  // clears it.
  StateBits = zvtsNew;
  FVisibleBorders = std::make_unique<TZVBooleanRect>(true);
  FRows = std::make_unique<TZVTableRows>(rowCount, colCount, zvData, this);
}

int TZVTableItemInfo::GetOwnItemIndex() {
  TCustomZVData* doc = FRows->MainZVData;
  if (!doc) return -1;
  // The remembered index is used only if this table is still found there; items inserted or
  // deleted before it make it stale, and the document is then searched.
  if (FOwnIndex >= 0 && FOwnIndex < doc->ItemCount() && doc->ItemObjectAt(FOwnIndex) == this) return FOwnIndex;
  FOwnIndex = doc->IndexOfItemObject(this);
  return FOwnIndex;
}

void TZVTableItemInfo::ChangeIntProperty(const char* propName, int64_t value) {
  // Without an editor the change is final: the published setter runs again with the in-document bit
  // cleared and so writes its field.
  const uint16_t old = StateBits;
  // If the bit stayed set, the setter called by name would come straight back to this method
  // without end.
  StateBits &= ~zvtsInDocument;
  SetOrdPropByName(*this, propName, value);
  // Restores only the in-document bit, so other state bits the setter may have changed keep their
  // new value.
  StateBits = static_cast<uint16_t>((StateBits & ~zvtsInDocument) | (old & zvtsInDocument));
  MarkChanged();
}

// Inside a document the change goes by name through ChangeIntProperty, so name must be the
// published name of field. Outside one the field is simply set.
void TZVTableItemInfo::SetIntProp(int32_t& field, const char* name, int32_t value) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty(name, value);
  else
    field = value;
}

// The same split as in SetIntProp, written out because the field is not an int32_t. The setters
// for CellBorderStyle and the two outermost rules do likewise.
void TZVTableItemInfo::SetBorderStyle(TZVTableBorderStyle v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("BorderStyle", v);
  else
    BorderStyle = v;
}

void TZVTableItemInfo::SetCellBorderStyle(TZVTableBorderStyle v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("CellBorderStyle", v);
  else
    CellBorderStyle = v;
}

void TZVTableItemInfo::SetVOutermostRule(bool v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("VOutermostRule", v);
  else
    VOutermostRule = v;
}

void TZVTableItemInfo::SetHOutermostRule(bool v) {
  if (StateBits & zvtsInDocument)
    ChangeIntProperty("HOutermostRule", v);
  else
    HOutermostRule = v;
}

int32_t TZVTableItemInfo::GetCellPadding() const {
  // The mean of the two paddings, halves to the even neighbour.
  const int64_t sum = int64_t(CellHPadding) + CellVPadding;
  // Paddings of 3 and 4 average 3.5 and give 4; 1 and 4 average 2.5 and give 2. This relies on the
  // default rounding mode.
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / 2.0));
}

// Inside a document this counts as two changes, one for each padding under its own name.
void TZVTableItemInfo::SetCellPadding(int32_t v) {
  if (StateBits & zvtsInDocument) {
    ChangeIntProperty("CellHPadding", v);
    ChangeIntProperty("CellVPadding", v);
  } else {
    CellHPadding = CellVPadding = v;
  }
}

TGraphic* TZVTableItemInfo::GetBackgroundImage() const { return FBackground ? FBackground->GetGraphic() : nullptr; }

// A picture is not an ordinal property, so unlike the background style it is set directly, even
// inside a document, and without MarkChanged.
void TZVTableItemInfo::AssignBackgroundImage(TGraphic* graphic, bool copy) {
  if (graphic == GetBackgroundImage()) return;
  if (!FBackground && graphic && !graphic->GetEmpty()) FBackground = std::make_unique<TZVBackground>(false);
  if (FBackground) {
    FBackground->AssignImage(graphic, FRows->MainZVData, copy);
    if (FBackground->IsPlainColor()) FBackground.reset();
  }
}

TZVItemBackgroundStyle TZVTableItemInfo::GetBackgroundStyle() const {
  return FBackground ? FBackground->GetItemBackgroundStyle() : zvbsColor;
}

void TZVTableItemInfo::SetBackgroundStyle(TZVItemBackgroundStyle value) {
  if (value == GetBackgroundStyle()) return;
  if (StateBits & zvtsInDocument) {
    // The change is made by a second call of this setter with the in-document bit cleared, which
    // then gets past this branch.
    ChangeIntProperty("BackgroundStyle", value);
    return;
  }
  if (!FBackground && value != zvbsColor) FBackground = std::make_unique<TZVBackground>(false);
  if (!FBackground) return;
  FBackground->SetItemBackgroundStyle(value);
  if (FBackground->IsPlainColor()) FBackground.reset();
}

void TZVTableItemInfo::CheckRowColArgs(bool ok) const {
  if (!ok) RaiseRowCol();
}

// Checks the arguments, then leaves the work to the grid. The new columns are filled after
// copyIndex, or plain for -1, and the existing widths are not adjusted.
void TZVTableItemInfo::AddColumnsAt(int index, int count, int copyIndex, bool select) {
  CheckRowColArgs(index >= 0 && index <= GetColumnCount() && copyIndex >= -1 && copyIndex < GetColumnCount());
  FRows->InsertColumns(index, count, copyIndex, false);
  // The selection is stored as a start and offsets to its last cell, so 3 new columns at 2 are
  // selected as start 2 and offset 2.
  if (select && count > 0 && GetRowCount() > 0) Select(0, index, GetRowCount() - 1, count - 1);
  MarkChanged();
}

void TZVTableItemInfo::AddRowsAt(int index, int count, int copyIndex, bool select) {
  CheckRowColArgs(index >= 0 && index <= GetRowCount() && copyIndex >= -1 && copyIndex < GetRowCount());
  FRows->InsertRows(index, count, copyIndex, false);
  if (select && count > 0 && GetColumnCount() > 0) Select(index, 0, count - 1, GetColumnCount() - 1);
  MarkChanged();
}

void TZVTableItemInfo::RemoveRows(int index, int count, bool decreaseHeight) {
  // An empty table has nothing to delete, and returning here means that no argument is refused for
  // it.
  if (FRows->IsEmpty()) return;
  CheckRowColArgs(index >= 0 && index < GetRowCount() && count >= 1 && (index > 0 || count <= GetRowCount()));
  // The selection holds row and column numbers, which would point at other cells after the
  // deletion.
  Deselect();
  FRows->DeleteRows(index, count, decreaseHeight);
  MarkChanged();
}

void TZVTableItemInfo::RemoveColumns(int index, int count, bool decreaseWidth) {
  if (FRows->IsEmpty()) return;
  CheckRowColArgs(index >= 0 && index < GetColumnCount() && count >= 1 && (index > 0 || count <= GetColumnCount()));
  Deselect();
  FRows->DeleteColumns(index, count, decreaseWidth);
  MarkChanged();
}

// Removes rows in which no cell starts, such as those left by a merge that allowed empty lines.
// Deleting one shortens the cells that span it. Going from the bottom up keeps the numbers of the
// rows still to be visited.
void TZVTableItemInfo::RemoveEmptyRows() {
  for (int r = GetRowCount() - 1; r >= 0; --r) {
    TZVTableRow* row = FRows->Get(r);
    bool empty = true;
    for (int c = 0; c < row->Count() && empty; ++c) empty = row->Get(c) == nullptr;
    if (empty && row->Count() > 0) RemoveRows(r, 1, false);
  }
}

// The counterpart for columns, going from right to left for the same reason.
void TZVTableItemInfo::RemoveEmptyCols() {
  if (FRows->IsEmpty()) return;
  for (int c = GetColumnCount() - 1; c >= 0; --c) {
    bool empty = true;
    for (int r = 0; r < GetRowCount() && empty; ++r) empty = FRows->Get(r)->Get(c) == nullptr;
    if (empty) RemoveColumns(c, 1, false);
  }
}

void TZVTableItemInfo::MergeCellBlock(int row, int col, int colCount, int rowCount, bool allowEmptyLines) {
  FRows->MergeCellRange(row, col, colCount, rowCount, allowEmptyLines, true);
  MarkChanged();
}

void TZVTableItemInfo::UnmergeCellBlock(int row, int col, int colCount, int rowCount, bool unmergeRows,
                                        bool unmergeCols) {
  FRows->UnmergeRange(row, col, colCount, rowCount, unmergeRows, unmergeCols);
  MarkChanged();
}

// --- cell selection ---

void TZVTableItemInfo::Select(int startRow, int startCol, int rowOffs, int colOffs) {
  StateBits |= zvtsCellSelection;
  SelStartRow = startRow;
  SelStartCol = startCol;
  SelRowOffs = rowOffs;
  SelColOffs = colOffs;
}

void TZVTableItemInfo::Deselect() {
  StateBits &= ~zvtsCellSelection;
  SelStartRow = SelStartCol = -1;
  SelRowOffs = SelColOffs = 0;
}

// Turns the stored start and offsets into a rectangle of whole cells at its two ends. A selection
// with a negative start is dropped here.
bool TZVTableItemInfo::GetSelectedCellRange(bool, int& topRow, int& leftCol, int& colCount, int& rowCount) {
  if ((StateBits & zvtsCellSelection) && (SelStartRow < 0 || SelStartCol < 0)) StateBits &= ~zvtsCellSelection;
  if (!(StateBits & zvtsCellSelection)) return false;
  // A stored selection may outlive rows and columns: clamp its ends to the grid.
  if (FRows->IsEmpty()) return false;
  auto clampRow = [&](int64_t r) { return static_cast<int>(std::clamp<int64_t>(r, 0, GetRowCount() - 1)); };
  auto clampCol = [&](int64_t c) { return static_cast<int>(std::clamp<int64_t>(c, 0, GetColumnCount() - 1)); };
  int r1, c1, r2, c2;
  // Each end is moved to the cell that owns its slot, so an end inside a merged cell takes in all
  // of that cell.
  TZVTableCellData* a = FRows->GetCoveringCell(clampRow(SelStartRow), clampCol(SelStartCol), r1, c1);
  TZVTableCellData* b =
      FRows->GetCoveringCell(clampRow(int64_t(SelStartRow) + SelRowOffs), clampCol(int64_t(SelStartCol) + SelColOffs), r2, c2);
  topRow = std::min(r1, r2);
  leftCol = std::min(c1, c2);
  // For a selection from (0, 0) to (1, 1) with a cell two rows high at (1, 1) the bottom is 1 + 2
  // - 1 = 2, which makes 3 rows.
  const int bottom = std::max(r1 + a->RowSpan - 1, r2 + b->RowSpan - 1);
  const int right = std::max(c1 + a->ColSpan - 1, c2 + b->ColSpan - 1);
  rowCount = bottom - topRow + 1;
  colCount = right - leftCol + 1;
  return true;
}

bool TZVTableItemInfo::GetEdgeSelectionRange(int& topRow, int& leftCol, int& colCount, int& rowCount) {
  int t, l, cc, rc;
  if (!GetSelectedCellRange(false, t, l, cc, rc)) return false;
  // Widen until no cell on an edge crosses the border.
  int top = t, left = l, bottom = t + rc - 1, right = l + cc - 1;
  // Looking at the edges is enough, since a cell that crosses the border has a slot on an edge.
  // Each growth makes new edges that may cut further cells, so the round repeats until nothing
  // grows. The rectangle only gets larger and is bounded by the grid, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    auto take = [&](int r, int c) {
      int orow, ocol;
      TZVTableCellData* cell = FRows->GetCoveringCell(r, c, orow, ocol);
      const int b = orow + cell->RowSpan - 1, rr = ocol + cell->ColSpan - 1;
      // With the left edge at column 1, a cell from column 0 with a span of 2 sticks out, and the
      // edge moves to 0.
      if (orow < top || ocol < left || b > bottom || rr > right) {
        top = std::min(top, orow);
        left = std::min(left, ocol);
        bottom = std::max(bottom, b);
        right = std::max(right, rr);
        grew = true;
      }
    };
    for (int c = left; c <= right; ++c) {
      take(top, c);
      take(bottom, c);
    }
    for (int r = top; r <= bottom; ++r) {
      take(r, left);
      take(r, right);
    }
  }
  topRow = top;
  leftCol = left;
  rowCount = bottom - top + 1;
  colCount = right - left + 1;
  return true;
}

bool TZVTableItemInfo::IsCellInSelection(int row, int col) {
  if (!(StateBits & zvtsCellSelection)) return false;
  int t, l, cc, rc;
  if (!GetSelectedCellRange(false, t, l, cc, rc)) return false;
  int orow, ocol;
  TZVTableCellData* cell = FRows->GetCoveringCell(row, col, orow, ocol);
  // A merged cell counts as selected as soon as part of it overlaps the rectangle. A covered slot
  // is judged by its owner.
  return orow < t + rc && orow + cell->RowSpan > t && ocol < l + cc && ocol + cell->ColSpan > l;
}

// True when there are heading rows and no cell reaches from them into the rows below. A heading
// count beyond the table is cut to the row count.
bool TZVTableItemInfo::HeadingRowsClosed() const {
  const int h = std::min(std::max(FHeadingRowCount, 0), GetRowCount());
  if (h <= 0) return false;
  for (int r = 0; r < h; ++r) {
    TZVTableRow* row = FRows->Get(r);
    for (int c = 0; c < row->Count(); ++c)
      if (TZVTableCellData* cell = row->Get(c); cell && r + cell->RowSpan > h) return false;
  }
  return true;
}

bool TZVTableItemInfo::HasPageBreakBetween(int from, int to) const {
  // The default start lies one row past the first body row, so a break before that row is not
  // counted: with 2 heading rows the search begins at row 3.
  if (from < 0) from = std::max(FHeadingRowCount, 0) + 1;
  if (to < 0) to = GetRowCount() - 1;
  for (int r = std::max(from, 0); r <= to && r < GetRowCount(); ++r)
    if (FRows->Get(r)->PageBreakBefore) return true;
  return false;
}

// Compares addresses, and a null argument would match the first covered slot, so a real cell must
// be passed. Both numbers are -1 when nothing is found.
bool TZVTableItemInfo::FindCellPosition(const TCustomZVData* cell, int& row, int& col) const {
  for (int r = 0; r < GetRowCount(); ++r) {
    TZVTableRow* rw = FRows->Get(r);
    for (int c = 0; c < rw->Count(); ++c)
      if (rw->Get(c) == cell) {
        row = r;
        col = c;
        return true;
      }
  }
  row = col = -1;
  return false;
}

// --- colours ---

TColor TZVTableItemInfo::GetCellColor(const TZVTableCellData& cell) const {
  // The cell's own colour comes first, then the table's, then the document's. clNone at each step
  // means that no colour is set.
  if (cell.Color != clNone) return cell.Color;
  if (Color != clNone) return Color;
  // The paragraph background of a formatted document is the view's; the document's colour stands in.
  TCustomZVData* doc = FRows->MainZVData;
  return doc ? doc->GetBackColor() : clNone;
}

// Leaves the cells out of account; without useDocColor an unset table colour is returned as
// clNone.
TColor TZVTableItemInfo::GetEffectiveColor(bool useDocColor) const {
  if (Color != clNone || !useDocColor) return Color;
  TCustomZVData* doc = FRows->MainZVData;
  return doc ? doc->GetBackColor() : clNone;
}

bool TZVTableItemInfo::IsCellTransparent(const TZVTableCellData& cell) const {
  return cell.Color == clNone && Color == clNone;
}

TColor TZVTableItemInfo::CellOrTableColor(const TZVTableCellData& cell) const {
  return cell.Color != clNone ? cell.Color : Color;
}

// --- item operations ---

bool TZVTableItemInfo::HasTrait(uint8_t n) const {
  switch (n) {
  case 4: case 5: case 6: case 10: case 12: return true;
  case 16: return false;
  default: return TZVFullLineItemInfo::HasTrait(n);
  }
}

bool TZVTableItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const {
  return n == 1 ? false : TZVFullLineItemInfo::HasStyleTrait(n, styleSheet);
}

// Connects the table to its new document, or detaches it for a null one. The links from rows and
// cells are set again because the item may come from elsewhere, and the call is passed on to the
// items in the cells, so nested tables are connected too.
void TZVTableItemInfo::Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool attach) {
  FRows->MainZVData = zvData;
  // Both bits are cleared before the new state is known, so nothing is carried over from a
  // previous document.
  StateBits = static_cast<uint16_t>(StateBits & ~(zvtsInDocument | zvtsInEditor));
  if (zvData) StateBits |= zvtsInDocument;
  for (int r = 0; r < GetRowCount(); ++r) {
    TZVTableRow* row = FRows->Get(r);
    row->SetRows(FRows.get());
    for (int c = 0; c < row->Count(); ++c) {
      TZVTableCellData* cell = row->Get(c);
      if (!cell) continue;
      if (cell->ItemCount() == 0) cell->AppendTextItemW(u"", 0, 0);
      cell->SetOwnerList(row);
      for (int i = 0; i < cell->ItemCount(); ++i) {
        TCustomZVItemInfo* item = cell->ItemObjectAt(i);
        TZVRawByteString raw = cell->RawItemTextAt(i);
        item->Inserting(cell, raw, attach);
      }
    }
  }
  TZVFullLineItemInfo::Inserting(zvData, text, attach);
}

void TZVTableItemInfo::Inserted(TCustomZVData* zvData, int itemNo) {
  TZVFullLineItemInfo::Inserted(zvData, itemNo);
  // The items in the cells are notified only once, while the table is new.
  if (!(StateBits & zvtsNew)) return;
  if (zvData && !(zvData->GetStateBits() & zvsbMainDocument)) {
    std::unique_ptr<TZVStoreSubZVData> pos;
    // The table sits in a nested document that has no place in an owner yet. The new bit stays
    // set, so a later call can still notify the cells.
    if (zvData->GetOwnerItemPosition(pos) < 0) return;
  }
  ForEachCell([](TZVTableCellData& cell, int, int) {
    TCustomZVData* data = cell.GetWorkingData();
    for (int i = 0; i < data->ItemCount(); ++i) data->ItemObjectAt(i)->Inserted(data, i);
  });
  StateBits &= ~zvtsNew;
}

// For these formats the table no longer counts as new, so Inserted does not pass its call on to
// the cells.
void TZVTableItemInfo::PrepareForLoading(TZVLoadFormat format) {
  if (format == zvlfRTF || format == zvlfZVF || format == zvlfOther) StateBits &= ~zvtsNew;
}

void TZVTableItemInfo::FinishLoading(TZVLoadFormat format) {
  ForEachCell([format](TZVTableCellData& cell, int, int) {
    for (int i = 0; i < cell.ItemCount(); ++i) cell.ItemObjectAt(i)->FinishLoading(format);
  });
}

// Converts the items in the cells first, then lengths. Without a style sheet there is nothing to
// convert lengths with, and only the items are asked.
void TZVTableItemInfo::ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet) {
  TZVFullLineItemInfo::ConvertToUnits(newUnits, styleSheet);
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    for (int i = 0; i < cell.ItemCount(); ++i) cell.ItemObjectAt(i)->ConvertToUnits(newUnits, styleSheet);
    if (!styleSheet) return;
    const auto u = static_cast<TZVStyleUnits>(newUnits);
    cell.BestHeight = styleSheet->ConvertLengthToUnits(cell.BestHeight, u);
    // Negative widths are percentages and do not depend on the unit.
    if (cell.BestWidth > 0) cell.BestWidth = styleSheet->ConvertLengthToUnits(cell.BestWidth, u);
  });
  if (!styleSheet) return;
  const auto u = static_cast<TZVStyleUnits>(newUnits);
  const uint16_t old = StateBits;
  StateBits &= ~zvtsInDocument;
  // The fields are written directly and not through their setters, so the conversion does not go
  // through ChangeIntProperty.
  for (int32_t* f : {&BorderWidth, &BorderVSpacing, &BorderHSpacing, &CellBorderWidth, &CellHPadding, &CellVPadding,
                     &VRuleWidth, &HRuleWidth, &CellVSpacing, &CellHSpacing})
    *f = styleSheet->ConvertLengthToUnits(*f, u);
  if (BestWidth > 0) BestWidth = styleSheet->ConvertLengthToUnits(BestWidth, u);
  StateBits = old;
}

// Marks the styles in use, in the table and in the cells. RenumberStyles walks the same working
// data, so an item flagged here is also the one renumbered there.
void TZVTableItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TZVFullLineItemInfo::FlagUsedStyles(data);
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    TCustomZVData* d = cell.GetWorkingData();
    for (int i = 0; i < d->ItemCount(); ++i) d->ItemObjectAt(i)->FlagUsedStyles(data);
  });
}

void TZVTableItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TZVFullLineItemInfo::RenumberStyles(data);
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    TCustomZVData* d = cell.GetWorkingData();
    for (int i = 0; i < d->ItemCount(); ++i) d->ItemObjectAt(i)->RenumberStyles(data);
  });
}

// counter and log run on through all cells, so the table and its content share one sequence of
// changes. ChangeAllTextStyles works in the same way.
void TZVTableItemInfo::ChangeAllParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                           TZVIntegerList* log) {
  TZVFullLineItemInfo::ChangeAllParaStyles(map, values, counter, log);
  ForEachCell([&](TZVTableCellData& cell, int, int) { cell.GetWorkingData()->RemapParaStyles(map, values, counter, log); });
}

void TZVTableItemInfo::ChangeAllTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                           TZVIntegerList* log) {
  TZVFullLineItemInfo::ChangeAllTextStyles(map, values, counter, log);
  ForEachCell([&](TZVTableCellData& cell, int, int) { cell.GetWorkingData()->RemapTextStyles(map, values, counter, log); });
}

// Steps through the cells as sub-documents: mode 0 gives the first, 1 the last, 4 the next and 5
// the previous. For 4 and 5 position must hold a table position on entry. It receives the new
// place on success and is left as it was when there is no further cell.
TCustomZVData* TZVTableItemInfo::GetSubDocument(std::unique_ptr<TZVStoreSubZVData>& position, int mode) {
  auto at = [&](int r, int c) -> TCustomZVData* {
    position = std::make_unique<TZVTableStoreSubZVData>(r, c);
    return GetCells(r, c);
  };
  if (FRows->IsEmpty()) return nullptr;
  switch (mode) {
  // The slot at (0, 0) cannot be covered by another cell, so it needs no search.
  case 0: return at(0, 0);
  case 1:
  case 5: {
    // The column starts one past the last because the loop steps back before it looks. In a 2 by 2
    // table, going back from (1, 0) thus leads to (0, 1).
    int r = GetRowCount() - 1, c = GetColumnCount();
    if (mode == 5) {
      auto* p = dynamic_cast<TZVTableStoreSubZVData*>(position.get());
      if (!p) return nullptr;
      r = p->Row;
      c = p->Col;
    }
    for (; r >= 0; --r, c = GetColumnCount())
      for (--c; c >= 0; --c)
        if (GetCells(r, c)) return at(r, c);
    return nullptr;
  }
  case 4: {
    auto* p = dynamic_cast<TZVTableStoreSubZVData*>(position.get());
    if (!p) return nullptr;
    int r = p->Row, c = p->Col;
    // Later rows start at -1, since the column is advanced before the first look. Covered slots
    // are passed over.
    for (; r < GetRowCount(); ++r, c = -1)
      for (++c; c < GetColumnCount(); ++c)
        if (GetCells(r, c)) return at(r, c);
    return nullptr;
  }
  default: return nullptr;
  }
}

// The file name property of a table is its background picture's name. GetExtraStrProperty reads
// the same field, and WriteZVFExtras stores it.
bool TZVTableItemInfo::SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) {
  if (prop == zvxsFileName) {
    BackgroundImageFileName = value;
    return true;
  }
  return TZVFullLineItemInfo::SetExtraStrProperty(prop, value);
}

bool TZVTableItemInfo::GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const {
  if (prop == zvxsFileName) {
    value = BackgroundImageFileName;
    return true;
  }
  return TZVFullLineItemInfo::GetExtraStrProperty(prop, value);
}

// Has to run before items of style zvsTable can be created by their number.
void RegisterTableItemType() { RegisterItemType(zvsTable, ItemClassOf<TZVTableItemInfo>()); }


// --- the ZVF record ----------------------------------------------------------------------------------------

namespace {

// The body's components. One owner holds both for the whole save or read: nothing is released by the
// components themselves.
class TD : public TComponent {
public:
  TZVTableCellData* C = nullptr; // not owned
  // The component carries a single cell, and WriteCells and ReadCells point C at one cell after
  // another.
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TD>("TD", &TComponent::StaticClassInfo()).Object("C", [](const TD& d) { return static_cast<TPersistent*>(d.C); }).Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
};

class TZVTableSW : public TComponent {
public:
  TZVTableItemInfo* T = nullptr; // not owned
  TD Cell;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  void WriteCells(TWriter& w) const;
  void ReadCells(TReader& r);
  template <class G>
  bool AnyRow(G get) const;
  template <class G>
  void WriteRows(TWriter& w, G get) const;
  template <class S>
  void ReadRows(TReader& r, S set);
};

template <class G>
bool TZVTableSW::AnyRow(G get) const {
  // Answers whether a row list is worth writing. If no saved row differs from the default, the
  // list is left out and the rows keep their initial values.
  const TZVTableStreamSaveInfo& si = *T->StreamSaveInfo;
  for (int r = si.TopRow; r < si.TopRow + si.RowCount; ++r)
    if (get(*T->Rows().Get(r))) return true;
  return false;
}

template <class G>
void TZVTableSW::WriteRows(TWriter& w, G get) const {
  const TZVTableStreamSaveInfo& si = *T->StreamSaveInfo;
  w.WriteListBegin();
  for (int r = si.TopRow; r < si.TopRow + si.RowCount; ++r) get(w, *T->Rows().Get(r));
  w.WriteListEnd();
}

template <class S>
void TZVTableSW::ReadRows(TReader& r, S set) {
  const int top = T->StreamSaveInfo->TopRow;
  // One value for each row of the grid as read: a list of another length is malformed.
  r.ReadListBegin();
  int i = 0;
  for (; !r.EndOfList(); ++i) {
    // More values than rows would run past the grid; a list that is too short is caught after the
    // loop.
    if (top + i >= T->GetRowCount()) BadBody(SInvalidPropertyValue);
    set(r, *T->Rows().Get(top + i));
  }
  if (top + i != T->GetRowCount()) BadBody(SInvalidPropertyValue);
  r.ReadListEnd();
}

// The cells must be read before the row lists, because ReadCells gives the grid the size that
// ReadRows checks against.
const TClassInfo& TZVTableSW::StaticClassInfo() {
  using S = TZVTableSW;
  static const TClassInfo info =
      TClassBuilder<S>("TZVTableSW", &TComponent::StaticClassInfo())
          .Object("T", [](const S& s) { return static_cast<TPersistent*>(s.T); })
          .Defined("C", [](TReader& r, S& s) { s.ReadCells(r); }, [](TWriter& w, const S& s) { s.WriteCells(w); }, {},
                   {}, false)
          .Defined(
              "RowVAlign",
              [](TReader& r, S& s) {
                s.ReadRows(r, [](TReader& rr, TZVTableRow& row) {
                  const int32_t v = rr.ReadInteger();
                  // Checked before the cast, so a number outside the enumeration does not get into
                  // a row.
                  if (v < 0 || v > zvcVDefault) BadBody(SInvalidPropertyValue);
                  row.VAlign = static_cast<TZVCellVAlign>(v);
                });
              },
              [](TWriter& w, const S& s) { s.WriteRows(w, [](TWriter& ww, TZVTableRow& row) { ww.WriteInteger(row.VAlign); }); },
              [](const S& s) { return s.AnyRow([](TZVTableRow& row) { return row.VAlign != zvcTop; }); })
          .Defined(
              "RowPageBreakBefore",
              [](TReader& r, S& s) { s.ReadRows(r, [](TReader& rr, TZVTableRow& row) { row.PageBreakBefore = rr.ReadBoolean(); }); },
              [](TWriter& w, const S& s) {
                s.WriteRows(w, [](TWriter& ww, TZVTableRow& row) { ww.WriteBoolean(row.PageBreakBefore); });
              },
              [](const S& s) { return s.AnyRow([](TZVTableRow& row) { return row.PageBreakBefore; }); })
          .Defined(
              "RowKeepTogether",
              [](TReader& r, S& s) { s.ReadRows(r, [](TReader& rr, TZVTableRow& row) { row.KeepTogether = rr.ReadBoolean(); }); },
              [](TWriter& w, const S& s) {
                s.WriteRows(w, [](TWriter& ww, TZVTableRow& row) { ww.WriteBoolean(row.KeepTogether); });
              },
              [](const S& s) { return s.AnyRow([](TZVTableRow& row) { return row.KeepTogether; }); })
          .Build();
  return info;
}

// Writes the sizes and then, row by row, the two spans and a component for each cell. ReadCells
// depends on exactly this order.
void TZVTableSW::WriteCells(TWriter& w) const {
  T->BeginBusy();
  // Ends the busy state on an early return and on an exception alike.
  struct EndBusy {
    TZVTableItemInfo* t;
    ~EndBusy() { t->EndBusy(); }
  } guard{T};
  const TZVTableStreamSaveInfo& si = *T->StreamSaveInfo;
  w.WriteInteger(si.RowCount);
  // With no rows the count is all there is, and ReadCells stops at the same point.
  if (si.RowCount <= 0) return;
  w.WriteInteger(si.ColCount);
  w.WriteListBegin();
  TZVTableRows& rows = T->Rows();
  for (int r = si.TopRow; r < si.TopRow + si.RowCount; ++r) {
    TZVTableCellData* firstWritten = nullptr;
    TZVTableCellData* lastWritten = nullptr;
    for (int c = si.LeftCol; c < si.LeftCol + si.ColCount; ++c) {
      int orow = r, ocol = c;
      TZVTableCellData* cell = rows.Get(r)->Get(c);
      if (!cell && (r == si.TopRow || c == si.LeftCol)) {
        TZVTableCellData* cov = rows.GetCoveringCell(r, c, orow, ocol);
        if (!(orow >= si.TopRow && ocol >= si.LeftCol) && cov != firstWritten && cov != lastWritten) cell = cov;
      }
      if (!cell) continue;
      if (c == si.LeftCol) firstWritten = cell;
      lastWritten = cell;
      // Spans are cut to the saved block and counted from this slot. A cell from column 1 with a
      // span of 4, written at column 2, has 4 + 1 - 2 = 3 columns left; if the block has only 2
      // more, 2 is written.
      w.WriteInteger(std::min<int64_t>(int64_t(si.LeftCol) + si.ColCount - c, int64_t(cell->ColSpan) + ocol - c));
      w.WriteInteger(std::min<int64_t>(int64_t(si.TopRow) + si.RowCount - r, int64_t(cell->RowSpan) + orow - r));
      // The saved rectangle may be wider than the selection so that no cell is cut. Cells outside
      // the selection are still written, to keep the grid whole, but without content.
      const bool hide = si.SelectionOnly && !T->IsCellInSelection(orow, ocol);
      TD& d = const_cast<TD&>(Cell);
      d.C = cell;
      cell->NoSaveContent = hide;
      try {
        w.WriteComponent(d);
      } catch (...) {
        // The flag must not stay set after a failure, or later saves would leave out this cell's
        // content.
        cell->NoSaveContent = false;
        throw;
      }
      cell->NoSaveContent = false;
    }
  }
  w.WriteListEnd();
}

// Builds the grid at full size with plain cells, then merges and fills them in the order
// WriteCells used.
void TZVTableSW::ReadCells(TReader& r) {
  const int32_t n = r.ReadInteger();
  if (n == 0) {
    T->Rows().SetDimensions(0, 0);
    return;
  }
  const int32_t m = r.ReadInteger();
  // Every cell is a document: counts from the file are checked before anything is allocated.
  if (n < 0 || m < 0 || int64_t(n) * m > TZVTableRows::MaxCells) BadBody(SWrongEndOfCells);
  T->Rows().SetDimensions(n, m);
  r.ReadListBegin();
  TZVTableRows& rows = T->Rows();
  for (int row = 0; row < n; ++row)
    for (int col = 0; col < m; ++col) {
      // An earlier merge has covered this slot, and the list holds no entry for it.
      if (!rows.Get(row)->Get(col)) continue;
      if (r.EndOfList()) BadBody(SWrongEndOfCells);
      const int32_t colSpan = r.ReadInteger();
      const int32_t rowSpan = r.ReadInteger();
      try {
        // Merging comes before the cell's properties are read. The cells are still empty, so no
        // content is moved, and a stored width then replaces the one the merge computed.
        rows.MergeCellRange(row, col, colSpan, rowSpan, true, true);
      } catch (const EZevoVeveError& e) {
        throw EReadError(e.Message());
      }
      Cell.C = rows.Get(row)->Get(col);
      r.ReadComponent(Cell);
    }
  // Entries left over mean that the spans and the list do not agree.
  if (!r.EndOfList()) BadBody(SWrongEndOfCells);
  r.ReadListEnd();
}

// The body is built in memory first, because the binary form puts its length in front. The text
// form is a single line of hex digits.
void WriteBody(TStream& stream, TZVTableItemInfo& table, bool binary) {
  TZVTableSW sw;
  sw.T = &table;
  Bytes bytes;
  TWriter w(bytes);
  w.WriteDescendent(sw);
  if (binary) {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    stream.WriteBuffer(len, 4);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  } else {
    WriteLineToStream(stream, ZVFBytesToHex(std::span<const uint8_t>(bytes)));
  }
}

// Puts the previous save info back however the save or read ends.
struct TSaveInfoScope {
  TZVTableItemInfo& Table;
  TZVTableStreamSaveInfo* Previous;
  TZVTableStreamSaveInfo Info;
  // Makes the new info current for this table; the previous one returns in the destructor, even
  // after an exception.
  explicit TSaveInfoScope(TZVTableItemInfo& t) : Table(t), Previous(t.StreamSaveInfo), Info(t) { t.StreamSaveInfo = &Info; }
  ~TSaveInfoScope() { Table.StreamSaveInfo = Previous; }
};

} // namespace

// Writes a header with the line count, then the table's text, the extra lines, the picture mark
// and the body. ParseZVFLine finds these by their position from the start and the end.
void SaveTableZVF(TStream& stream, TCustomZVData* zvData, TZVTableItemInfo& table, bool selectionOnly,
                  bool forceContinuePara, int paraNo) {
  const TZVFOptions options = zvData ? zvData->GetZVFOptionFlags() : 0;
  const bool binary = options & zvfoSaveBinary;
  // The three lines besides the extras are the text, the picture mark and the body, so a table
  // with one extra line announces 4.
  WriteZVFItemHeader(stream, zvsTable, table.GetZVFExtraCount() + 3,
                     ZVFItemParaField(zvData, paraNo, forceContinuePara), ZVFItemOptions(table.ItemOptions, forceContinuePara),
                     binary ? 2 : 0, table.Tag, {});
  WriteLineToStream(stream, table.RawText);
  table.WriteZVFExtras(stream);
  // "1" says that background pictures are in the body; "2" makes the reader ask for them.
  WriteLineToStream(stream, (options & zvfoSavePicturesBody) ? "1" : "2");
  TSaveInfoScope scope(table);
  scope.Info.PicturesBody = options & zvfoSavePicturesBody;
  if (selectionOnly) {
    int top, left, cols, rows;
    // With no cell selection the save info keeps its initial range.
    if (table.GetEdgeSelectionRange(top, left, cols, rows)) {
      scope.Info.SelectionOnly = true;
      scope.Info.TopRow = top;
      scope.Info.LeftCol = left;
      scope.Info.ColCount = cols;
      scope.Info.RowCount = rows;
    }
  }
  WriteBody(stream, table, binary);
}

// Modes 0 and 4 hold the body as hex digits, 2 and 5 as raw bytes. Any other mode, bad hex, an
// error while reading or a broken grid answers false.
bool ReadTableBody(TZVTableItemInfo& table, std::string_view body, int saveMode) {
  std::vector<uint8_t> bytes;
  if (saveMode == 0 || saveMode == 4) {
    if (!ZVFHexToBytes(body, bytes)) return false;
  } else if (saveMode == 2 || saveMode == 5) {
    bytes.assign(body.begin(), body.end());
  } else {
    return false;
  }
  // Cells can contain tables, which read their own bodies through this function. The depth is
  // checked before it is raised, and the guard lowers it again on each way out.
  if (GTableReadDepth >= MaxTableNesting) return false;
  ++GTableReadDepth;
  struct Depth {
    ~Depth() { --GTableReadDepth; }
  } depth;
  TSaveInfoScope scope(table);
  TZVTableSW sw;
  sw.T = &table;
  try {
    TReader reader(bytes);
    reader.ReadRootComponent(sw);
  } catch (const Exception&) {
    return false;
  }
  // A body can be read without an error and still describe a grid with gaps or overlaps, so the
  // grid is checked last.
  return scope.Info.ReadOK && table.Rows().CheckInvariant();
}

// Must count exactly the lines WriteZVFExtras writes, since the header announces this number and
// the reader counts back from the end.
int TZVTableItemInfo::GetZVFExtraCount() const {
  return TZVFullLineItemInfo::GetZVFExtraCount() + (BackgroundImageFileName.empty() ? 0 : 1);
}

void TZVTableItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVFullLineItemInfo::WriteZVFExtras(stream);
  if (!BackgroundImageFileName.empty()) WriteExtraStrLine(stream, zvxsFileName, BackgroundImageFileName);
}

bool TZVTableItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings, int&,
                                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) {
  if (lineNo == 0) {
    name = line;
    return true;
  }
  if (lineNo == lineCount - 2) {
    // For a binary record this changes the caller's read mode just before the body, the next line
    // to arrive.
    if (saveMode == 2) readMode = 1;
    if (line == "2") {
      // Modes 4 and 5 mean the same storage as 0 and 2, but with the pictures left out, so they
      // are asked for after the body.
      if (saveMode == 0) saveMode = 4;
      else if (saveMode == 2) saveMode = 5;
    }
    return true;
  }
  if (lineNo == lineCount - 1) {
    if (lineCount < 3) return false;
    const bool ok = ReadTableBody(*this, line, saveMode);
    if (ok && (saveMode == 4 || saveMode == 5)) {
      // Set before the pictures are asked for, because the request for the table's own picture
      // passes this text.
      RawText = name;
      AskBackgroundPictures(zvData);
    }
    return ok;
  }
  ParseItemExtraLine(*this, line, utf8Strings);
  return true;
}

void TZVTableItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                const TZVRawByteString&, int paraNo, int) {
  SaveTableZVF(stream, zvData, *this, false, forceContinuePara, paraNo);
}

void TZVTableItemInfo::WriteZVFSelection(TStream& stream, TCustomZVData* zvData, int) {
  // The selection is saved with the item's own paragraph style, as a paragraph start rather than a
  // continuation.
  SaveTableZVF(stream, zvData, *this, true, false, ParaNo);
}

// Asks the document for pictures that are not in the record. Row and column -1 stand for the table
// itself; cells are asked for by their place and with no name. The pictures handed over are copied
// and then released here.
void TZVTableItemInfo::AskBackgroundPictures(TCustomZVData* zvData) {
  if (!zvData) return;
  {
    std::unique_ptr<TGraphic> g(zvData->AskZVFPicture(AnsiToUnicode(RawText), this, -1, -1));
    AssignBackgroundImage(g.get(), true);
  }
  ForEachCell([&](TZVTableCellData& cell, int r, int c) {
    std::unique_ptr<TGraphic> g(zvData->AskZVFPicture(u"", this, r, c));
    cell.SetBackgroundImageEx(g.get(), true);
  });
}

} // namespace qzr
