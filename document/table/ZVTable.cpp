// Tables, part 1: cells and rows as documents, and the table item's construction, row and column
// operations, cell selection, colours and item operations. The grid edits are in ZVTableGrid.cpp, the
// published properties in ZVTableProps.cpp, the ZVF record in ZVTableRecord.cpp.
#include "document/table/ZVTable.h"

#include "document/model/ZVItemRect.h"

#include "platform/UIServices.h"

#include <algorithm>
#include <vector>

namespace qzr {

namespace zvtable_detail {

// Builds table items from rows of cells, where each cell is a document of its own, and carries out
// their structural changes, selection, colour lookup and item-level passes. Inserting or removing
// rows and columns follows one path: check the indices, close the inplace editor, run the grid
// edit on FRows inside an undo group, then select or reopen cells and mark the table changed. A
// selection is held as a start cell plus signed offsets and becomes a rectangle of whole cells on
// request. Cells reach the host document through their row, FRows and MainZVData, so Inserting
// must set those links before anything looks upward from a cell.
int32_t MulDivTrunc(int64_t a, int64_t b, int64_t d) {
  // A zero divisor means no scaling: a comes back as it is and b plays no part.
  if (d == 0) return static_cast<int32_t>(a);
  // The product is formed in 64 bits and the division drops the fraction towards zero, so 7 * 1 /
  // 2 gives 3 and -7 * 1 / 2 gives -3.
  const int64_t r = a * b / d;
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

void RaiseRowCol() { throw EZevoVeveError(errZVInvalidRowCol); }

void BadBody(const char16_t* text) { throw EReadError(text); }

// False means that the class has no property of that name or that the property has no ordinal
// setter; obj is untouched in both cases.
bool SetOrdPropByName(TPersistent& obj, std::string_view name, int64_t value) {
  const TPropInfo* p = obj.GetClassInfo().FindProp(name);
  if (!p || !p->SetOrd) return false;
  p->SetOrd(obj, value);
  return true;
}

} // namespace zvtable_detail

using namespace zvtable_detail;

// --- sub-documents ------------------------------------------------------------------------------------

void TZVItemFormattedData::SetStateBits(uint16_t) { throw EZevoVeveError(errZVFormattedDataSetState); }

// Climbs from container to container by recursion; the data that has no container is the top and
// returns itself.
TCustomZVData* TZVItemFormattedData::GetTopData() {
  TCustomZVData* c = GetContainerData();
  return c ? c->GetTopData() : this;
}

// Same climb as GetTopData, but along the outer container link, so the two can end at different
// documents.
TCustomZVData* TZVItemFormattedData::GetOutermostData() {
  TCustomZVData* c = GetOuterContainerData();
  return c ? c->GetOutermostData() : this;
}

// Orders by row first and by column within a row: (2,5) against (3,0) gives -1. A position of
// another kind gives 0, the same answer as an equal position.
int TZVTableStoreSubZVData::Compare(const TZVStoreSubZVData& other) const {
  const auto* o = dynamic_cast<const TZVTableStoreSubZVData*>(&other);
  if (!o) return 0;
  return Row != o->Row ? Row - o->Row : Col - o->Col;
}

// --- cells --------------------------------------------------------------------------------------------

TZVTableCellData::TZVTableCellData(TZVTableRow* row)
    : TZVItemFormattedData(row), FVisibleBorders(std::make_unique<TZVBooleanRect>(true)) {
  // A cell starts with one empty text item in styles 0 and 0, so it is never an empty item list;
  // HasContent still reports such a cell as having no content.
  AppendTextItemW(u"", 0, 0);
}

TZVTableCellData::~TZVTableCellData() = default;

// The cast is unchecked, so the owner list of a cell must be a row. PutCell, InsertCellObject and
// Inserting keep this true by setting the owner whenever a cell is placed.
TZVTableRow* TZVTableCellData::GetRow() const { return static_cast<TZVTableRow*>(OwnerList()); }

// Null while the cell has no row or the row belongs to no grid; callers here test for it and fall
// back to the cell's own values.
TZVTableItemInfo* TZVTableCellData::GetTable() const {
  TZVTableRow* row = GetRow();
  return row && row->Rows() ? row->Rows()->Table : nullptr;
}

TGraphic* TZVTableCellData::GetBackgroundImage() const { return FBackground ? FBackground->GetGraphic() : nullptr; }

void TZVTableCellData::SetBackgroundImageEx(TGraphic* graphic, bool copy) {
  if (graphic == GetBackgroundImage()) return;
  // The background object exists only while it says more than a plain colour, so a null or empty
  // graphic does not create one.
  if (!FBackground && graphic && !graphic->GetEmpty()) FBackground = std::make_unique<TZVBackground>(false);
  if (FBackground) {
    FBackground->AssignImage(graphic, this, copy);
    // Removing the image may leave a plain colour background; it is dropped, which returns the
    // cell to the state where no object means zvbsColor.
    if (FBackground->IsPlainColor()) FBackground.reset();
  }
}

TZVItemBackgroundStyle TZVTableCellData::GetBackgroundStyle() const {
  return FBackground ? FBackground->GetItemBackgroundStyle() : zvbsColor;
}

void TZVTableCellData::SetBackgroundStyle(TZVItemBackgroundStyle value) {
  if (value == GetBackgroundStyle()) return;
  // Setting zvbsColor on a cell without a background returned above, because the getter already
  // reports that style; any other style needs the object first.
  if (!FBackground && value != zvbsColor) FBackground = std::make_unique<TZVBackground>(false);
  if (!FBackground) return;
  FBackground->SetItemBackgroundStyle(value);
  if (FBackground->IsPlainColor()) FBackground.reset();
}

void TZVTableCellData::AssignAttributesFrom(const TZVTableCellData& source, bool copySize, int widthDivisor,
                                            int heightDivisor) {
  Color = source.Color;
  BorderColor = source.BorderColor;
  BorderLightColor = source.BorderLightColor;
  FVisibleBorders->Assign(*source.FVisibleBorders);
  DoubleBorders = source.DoubleBorders;
  VAlign = source.VAlign;
  // Image and style go through the setters, not straight to FBackground, so this cell's background
  // object is created or dropped as the source requires.
  SetBackgroundImageEx(source.GetBackgroundImage(), true);
  SetBackgroundStyle(source.GetBackgroundStyle());
  BackgroundImageFileName = source.BackgroundImageFileName;
  Rotation = source.Rotation;
  Hint = source.Hint;
  Tag = source.Tag;
  // With a divisor of 2 a BestWidth of 101 becomes 50, and a divisor of 0 copies the size
  // undivided. Without copySize this cell keeps its own sizes.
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

// A cell is without content only when it holds no items or one empty text item that has no
// checkpoint. More than one item counts as content even if all of them are empty.
bool TZVTableCellData::HasContent(bool strict) {
  const int n = ItemCount();
  if (n == 0) return false;
  if (n > 1) return true;
  TCustomZVItemInfo* item = ItemObjectAt(0);
  if (item->Checkpoint) return true;
  if (!item->IsTextItem() || ItemTextLengthAt(0) != 0) return true;
  // In strict mode formatting counts too: a lone empty text item is content unless both its text
  // style and its paragraph style are 0.
  if (strict) return !(item->StyleNo == 0 && item->ParaNo == 0);
  return false;
}

bool TZVTableCellData::CanClearContent() {
  auto* sheet = dynamic_cast<TZVStyle*>(GetStyleSheet());
  // Protection is read from the style sheet; without one nothing can forbid clearing, and
  // unremovable items are not looked at either.
  if (!sheet) return true;
  for (int i = 0; i < ItemCount(); ++i) {
    TCustomZVItemInfo* item = ItemObjectAt(i);
    if (item->IsTextItem()) {
      // The range test comes before GetItem, so an item whose style number lies outside the sheet
      // is treated as unprotected.
      if (item->StyleNo >= 0 && item->StyleNo < sheet->TextStyles()->Count() &&
          (sheet->TextStyles()->GetItem(item->StyleNo)->Protection & zvprDeleteProtect))
        return false;
    } else if (auto* other = dynamic_cast<TZVNonTextItemInfo*>(item); other && other->Unremovable) {
      return false;
    }
  }
  return true;
}

// The cell's own alignment wins, then the row's, and a row left at the default means middle. A
// cell without a row gets top instead.
TZVCellVAlign TZVTableCellData::GetEffectiveVAlign() const {
  if (VAlign != zvcVDefault) return VAlign;
  TZVTableRow* row = GetRow();
  const TZVCellVAlign v = row ? row->VAlign : zvcTop;
  return v == zvcVDefault ? zvcMiddle : v;
}

bool TZVTableCellData::AllowsAutoHeight() const {
  // A quarter-turned cell does not take its height from its content.
  if (Rotation == zvrot90 || Rotation == zvrot270) return false;
  TZVTableItemInfo* t = GetTable();
  // When the table ignores content height, only a cell with a positive BestHeight is held to it; a
  // cell with 0 still grows with its content.
  return !(t && (t->Options & zvtoIgnoreContentHeight) && BestHeight > 0);
}

TColor TZVTableCellData::GetBackColor() {
  TZVTableItemInfo* t = GetTable();
  return t ? t->GetCellColor(*this) : Color;
}

int TZVTableCellData::GetOwnerItemPosition(std::unique_ptr<TZVStoreSubZVData>& position) {
  // Cleared first, so a cell outside a table returns -1 with a null position.
  position.reset();
  TZVTableItemInfo* t = GetTable();
  if (!t) return -1;
  int r = -1, c = -1;
  t->FindCellPosition(this, r, c);
  position = std::make_unique<TZVTableStoreSubZVData>(r, c);
  // This may also be -1, when the table is not found in its document; position is filled even
  // then.
  return t->GetOwnItemIndex();
}

TZVSeqList* TZVTableCellData::GetSeqList(bool create) {
  TZVTableItemInfo* t = GetTable();
  // A table that is not yet an item of its document offers its cells no sequence list, so nothing
  // can be numbered at a place that does not exist yet.
  return t && t->GetOwnItemIndex() >= 0 ? TZVItemFormattedData::GetSeqList(create) : nullptr;
}

TZVMarkerList* TZVTableCellData::GetMarkerList(bool create) {
  TZVTableItemInfo* t = GetTable();
  // Same condition as for sequences: markers are listed only once the table has an index in its
  // document.
  return t && t->GetOwnItemIndex() >= 0 ? TZVItemFormattedData::GetMarkerList(create) : nullptr;
}

void TZVTableCellData::ResetContent(int textStyle, int paraStyle) {
  // ClearItems leaves the cell without items, so the empty text item must follow at once to
  // restore the state the constructor sets up.
  ClearItems();
  AppendTextItemW(u"", textStyle, paraStyle);
}

// Text items that hold characters are passed over, as are non-text items; 0 is returned when no
// empty text item is found.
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

// The cell's link to its row is set before it is stored, since GetRow relies on it. A null cell is
// accepted and stands for a slot covered by a spanning cell.
std::unique_ptr<TZVTableCellData> TZVTableRow::PutCell(int index, std::unique_ptr<TZVTableCellData> cell) {
  if (cell) cell->SetOwnerList(this);
  return Put(index, std::move(cell));
}

TZVTableCellData* TZVTableRow::AddCell() {
  auto cell = std::make_unique<TZVTableCellData>(this);
  // The plain pointer is taken before the move, because the unique_ptr is empty afterwards.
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

// Takes over a cell made elsewhere, so its owner link, which may name another row, is pointed at
// this one first.
void TZVTableRow::InsertCellObject(int index, std::unique_ptr<TZVTableCellData> cell) {
  if (cell) cell->SetOwnerList(this);
  Insert(index, std::move(cell));
}

int TZVTableRow::GetBestHeight() const {
  // Cells spanning several rows are left out, since their height is shared between rows. Starting
  // from 0 means that negative best heights have no effect.
  int best = 0;
  for (int i = 0; i < Count(); ++i)
    if (TZVTableCellData* c = Get(i); c && c->RowSpan == 1) best = std::max(best, c->BestHeight);
  return best;
}

int TZVTableRow::GetLayoutHeight() const {
  int h = 0;
  for (int i = 0; i < Count(); ++i)
    if (TZVTableCellData* c = Get(i); c && c->RowSpan == 1) h = std::max(h, c->GetLayoutHeight());
  // A row made up only of covered slots and cells spanning several rows measures 0 here; it gets
  // 10 so that it does not collapse.
  return h == 0 ? 10 : h;
}

// Asks whether a cell starting in this row ends within the range. With rowIndex 3 and RowSpan 2
// the cell ends at row 4; a range of 3 rows from row 2 also ends at 4, so the answer is true. The
// sums are made in 64 bits to avoid overflow.
bool TZVTableRow::HasCellEndingBy(int rowIndex, int firstRow, int rowCount) const {
  if (rowIndex < firstRow) return false;
  for (int i = 0; i < Count(); ++i)
    if (TZVTableCellData* c = Get(i); c && int64_t(rowIndex) + c->RowSpan - 1 <= int64_t(firstRow) + rowCount - 1)
      return true;
  return false;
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

void TZVTableItemInfo::InitTable(int rowCount, int colCount, TCustomZVData* zvData) {
  StyleNo = zvsTable;
  // This bit stays set until Inserted has listed the cells' sequences and markers, or until
  // PrepareForLoading leaves that work to FinishLoading.
  StateBits = zvtsNew;
  FVisibleBorders = std::make_unique<TZVBooleanRect>(true);
  FRows = std::make_unique<TZVTableRows>(rowCount, colCount, zvData, this);
}

int TZVTableItemInfo::GetOwnItemIndex() {
  TCustomZVData* doc = FRows->MainZVData;
  if (!doc) return -1;
  // The cached index goes stale when items are added or removed before the table, so it is used
  // only if this very item is still found there; otherwise the document is searched again.
  if (FOwnIndex >= 0 && FOwnIndex < doc->ItemCount() && doc->ItemObjectAt(FOwnIndex) == this) return FOwnIndex;
  FOwnIndex = doc->IndexOfItemObject(this);
  return FOwnIndex;
}

void TZVTableItemInfo::CheckRowColArgs(bool ok) const {
  if (!ok) RaiseRowCol();
}

namespace {
// The table's changes between its creation and its end are one undo group of the editor, closed however
// the change ends.
struct TTableUndoGroup {
  TZVTableItemInfo& Table;
  explicit TTableUndoGroup(TZVTableItemInfo& table) : Table(table) { Table.BeginUndoGroup(); }
  ~TTableUndoGroup() { Table.EndUndoGroup(); }
  // A copy would close the same undo group a second time.
  TTableUndoGroup(const TTableUndoGroup&) = delete;
  TTableUndoGroup& operator=(const TTableUndoGroup&) = delete;
};
} // namespace

void TZVTableItemInfo::AddColumnsAt(int index, int count, int copyIndex, bool select) {
  // An index equal to the column count appends. copyIndex accepts -1 besides the existing columns.
  CheckRowColArgs(index >= 0 && index <= GetColumnCount() && copyIndex >= -1 && copyIndex < GetColumnCount());
  DestroyInplaceEditor(true);
  {
    // The inner block ends the undo group before the selection and the notifications that follow.
    TTableUndoGroup group(*this);
    FRows->InsertColumns(index, count, copyIndex, false);
  }
  // A count of 0, or a table without rows, would turn into an offset of -1 and select backwards
  // from the start cell, so both are excluded.
  if (select && count > 0 && GetRowCount() > 0) SelectCols(index, count);
  NotifyWordCheck();
  MarkChanged();
}

void TZVTableItemInfo::AddRowsAt(int index, int count, int copyIndex, bool select) {
  // The bounds mirror AddColumnsAt: index may be one past the last row, while copyIndex must name
  // an existing row or be -1.
  CheckRowColArgs(index >= 0 && index <= GetRowCount() && copyIndex >= -1 && copyIndex < GetRowCount());
  DestroyInplaceEditor(true);
  {
    TTableUndoGroup group(*this);
    FRows->InsertRows(index, count, copyIndex, false);
  }
  if (select && count > 0 && GetColumnCount() > 0) SelectRows(index, count);
  NotifyWordCheck();
  MarkChanged();
}

void TZVTableItemInfo::RemoveRows(int index, int count, bool decreaseHeight) {
  if (FRows->IsEmpty()) return;
  // A count may run past the last row, except when starting at row 0. With 5 rows, (3, 10) passes
  // and removes 2, while (0, 6) raises.
  CheckRowColArgs(index >= 0 && index < GetRowCount() && count >= 1 && (index > 0 || count <= GetRowCount()));
  const int removed = std::min(count, GetRowCount() - index);
  // The cell being edited comes back open after the change, moved up past the removed rows.
  int er = -1, ec = -1;
  // The position must be read before the editor is closed, as it is found through the caret's
  // document.
  const bool editing = GetInplaceEditedCell(er, ec);
  // With rows 2 and 3 removed, an edited cell in row 6 moves to row 4. A cell inside the removed
  // rows keeps its number and is limited to the last row further down.
  if (editing && er >= index + removed) er -= removed;
  DestroyInplaceEditor(true);
  Deselect();
  {
    TTableUndoGroup group(*this);
    FRows->DeleteRows(index, count, decreaseHeight);
  }
  if (GetRowCount() > 0 && (Options & zvtoEditing)) {
    // If no cell was being edited, the row that took the place of the removed ones is opened at
    // its first column, or the last row if the removal reached the end.
    const int r = std::min(editing ? er : index, GetRowCount() - 1);
    const int c = std::min(editing ? ec : 0, GetColumnCount() - 1);
    if (IsInEditorDocument()) EditCellAt(r, c);
  }
  NotifyWordCheck();
  MarkChanged();
}

// The column counterpart of RemoveRows, with the same rule that a count past the end is accepted
// only when index is above 0.
void TZVTableItemInfo::RemoveColumns(int index, int count, bool decreaseWidth) {
  if (FRows->IsEmpty()) return;
  CheckRowColArgs(index >= 0 && index < GetColumnCount() && count >= 1 && (index > 0 || count <= GetColumnCount()));
  const int removed = std::min(count, GetColumnCount() - index);
  int er = -1, ec = -1;
  const bool editing = GetInplaceEditedCell(er, ec);
  // Only cells to the right of the removed columns shift; one inside them keeps its column number,
  // limited to the grid when it is reopened.
  if (editing && ec >= index + removed) ec -= removed;
  DestroyInplaceEditor(true);
  Deselect();
  {
    TTableUndoGroup group(*this);
    FRows->DeleteColumns(index, count, decreaseWidth);
  }
  if (GetColumnCount() > 0 && GetRowCount() > 0 && (Options & zvtoEditing) && IsInEditorDocument()) {
    const int r = std::min(editing ? er : 0, GetRowCount() - 1);
    const int c = std::min(editing ? ec : index, GetColumnCount() - 1);
    EditCellAt(r, c);
  }
  NotifyWordCheck();
  MarkChanged();
}

// Gives the toolbar-like operations below their target: the selected block, or else the cell being
// edited. With neither it beeps, and the caller changes nothing.
bool TZVTableItemInfo::ActRange(int& topRow, int& leftCol, int& colCount, int& rowCount) {
  if (GetSelectedCellRange(true, topRow, leftCol, colCount, rowCount)) return true;
  UIServices().Beep();
  return false;
}

void TZVTableItemInfo::InsertColsLeft(int count) {
  int top, left, cols, rows;
  // The new columns take the leftmost column of the block as their model.
  if (ActRange(top, left, cols, rows)) AddColumnsAt(left, count, left, true);
}

void TZVTableItemInfo::InsertColsRight(int count) {
  int top, left, cols, rows;
  // For a block at column 2 that is 3 wide, the new columns go in at 5 and copy column 4, the
  // block's last.
  if (ActRange(top, left, cols, rows)) AddColumnsAt(left + cols, count, left + cols - 1, true);
}

void TZVTableItemInfo::InsertRowsAbove(int count) {
  int top, left, cols, rows;
  if (ActRange(top, left, cols, rows)) AddRowsAt(top, count, top, true);
}

void TZVTableItemInfo::InsertRowsBelow(int count) {
  int top, left, cols, rows;
  // Inserts just past the block and copies its last row, the counterpart of InsertColsRight.
  if (ActRange(top, left, cols, rows)) AddRowsAt(top + rows, count, top + rows - 1, true);
}

void TZVTableItemInfo::DeleteSelectedRows() {
  int top, left, cols, rows;
  if (ActRange(top, left, cols, rows)) RemoveRows(top, rows, true);
}

void TZVTableItemInfo::DeleteSelectedCols() {
  int top, left, cols, rows;
  if (ActRange(top, left, cols, rows)) RemoveColumns(left, cols, true);
}

void TZVTableItemInfo::RemoveEmptyRows() {
  // Goes from the last row up, so that a removal does not shift the rows still to be tested.
  for (int r = GetRowCount() - 1; r >= 0; --r) {
    TZVTableRow* row = FRows->Get(r);
    bool empty = true;
    for (int c = 0; c < row->Count() && empty; ++c) empty = row->Get(c) == nullptr;
    // A row whose slots are all null is wholly covered by cells from above. A row with no slots at
    // all is not counted as empty.
    if (empty && row->Count() > 0) RemoveRows(r, 1, false);
  }
}

void TZVTableItemInfo::RemoveEmptyCols() {
  if (FRows->IsEmpty()) return;
  // Right to left for the same reason as in RemoveEmptyRows; a column goes only when its slot is
  // null in every row.
  for (int c = GetColumnCount() - 1; c >= 0; --c) {
    bool empty = true;
    for (int r = 0; r < GetRowCount() && empty; ++r) empty = FRows->Get(r)->Get(c) == nullptr;
    if (empty) RemoveColumns(c, 1, false);
  }
}

void TZVTableItemInfo::MergeCellBlock(int row, int col, int colCount, int rowCount, bool allowEmptyLines) {
  {
    TTableUndoGroup group(*this);
    FRows->MergeCellRange(row, col, colCount, rowCount, allowEmptyLines, true);
  }
  MarkChanged();
}

void TZVTableItemInfo::UnmergeCellBlock(int row, int col, int colCount, int rowCount, bool unmergeRows,
                                        bool unmergeCols) {
  {
    TTableUndoGroup group(*this);
    FRows->UnmergeRange(row, col, colCount, rowCount, unmergeRows, unmergeCols);
  }
  MarkChanged();
}

int TZVTableItemInfo::SplitCellBlock(int row, int col, int colCount, int rowCount, int count, bool vertically) {
  TTableUndoGroup group(*this);
  MarkChanged();
  // The result is computed before the undo group closes on return, so the whole split falls inside
  // the group.
  return vertically ? FRows->SplitCellsVertically(row, col, colCount, rowCount, count)
                    : FRows->SplitCellsHorizontally(row, col, colCount, rowCount, count);
}

// --- cell selection ---

namespace {
// A table whose document lets the user select (a formatted document, the view's).
bool SelectionAllowed(TCustomZVData* doc) {
  // The cast also fails for a null document, so the options are read only when there is one.
  return dynamic_cast<TCustomZVFormattedData*>(doc) && (doc->GetControlOptions() & zvoAllowSelection);
}
} // namespace

void TZVTableItemInfo::Select(int startRow, int startCol, int rowOffs, int colOffs) {
  TCustomZVData* doc = FRows->MainZVData;
  // A table outside a document records the selection without asking for permission, since there is
  // no document whose options could refuse it.
  const bool inDocument = StateBits & zvtsInDocument;
  if (inDocument) {
    DestroyInplaceEditor(true);
    // When selecting is not allowed the editor is already closed, but the selection fields stay as
    // they were.
    if (!SelectionAllowed(doc)) return;
  }
  StateBits |= zvtsCellSelection;
  SelStartRow = startRow;
  SelStartCol = startCol;
  SelRowOffs = rowOffs;
  SelColOffs = colOffs;
  EditorStateStored = false;
  SelectionByMouse = false;
  if (inDocument)
    if (IZVEditorLink* link = EditorLinkOf(doc)) link->SelectItem(*doc, *this);
  // Comes last because it works out the cells' Selected flags from the fields set above.
  UpdateCellSelectionFlags();
}

// Offsets are counted from the start cell, so they are one less than the counts: SelectRows(2, 3)
// stores row 2 and offset 2, covering rows 2 to 4.
void TZVTableItemInfo::SelectRows(int startRow, int count) { Select(startRow, 0, count - 1, GetColumnCount() - 1); }

void TZVTableItemInfo::SelectCols(int startCol, int count) { Select(0, startCol, GetRowCount() - 1, count - 1); }

bool TZVTableItemInfo::StartCellSelection(int row, int col, bool immediate) {
  TCustomZVData* doc = FRows->MainZVData;
  if (!doc || !(doc->GetControlOptions() & zvoAllowSelection) || (Options & zvtoNoCellSelect)) return false;
  if (row < 0 || col < 0 || row >= GetRowCount() || col >= GetColumnCount()) return false;
  int er = -1, ec = -1;
  // The edited cell is noted before the selection replaces it; with none, the stored row and
  // column are both -1.
  EditorStateStored = GetInplaceEditedCell(er, ec);
  StoredEditorRow = er;
  StoredEditorCol = ec;
  SelStartRow = row;
  SelStartCol = col;
  SelRowOffs = SelColOffs = 0;
  // Without immediate the start cell is recorded but the selection bit stays off, so
  // GetSelectedCellRange does not yet report a block.
  if (immediate)
    StateBits |= zvtsCellSelection;
  else
    StateBits &= ~zvtsCellSelection;
  if (StateBits & zvtsInDocument)
    if (IZVEditorLink* link = EditorLinkOf(doc)) link->SelectItem(*doc, *this);
  UpdateCellSelectionFlags();
  SelectionByMouse = !immediate;
  return true;
}

void TZVTableItemInfo::Deselect() {
  // A block leaves no cell open; without one, the cell being edited is closed.
  if (!(StateBits & zvtsCellSelection)) DestroyInplaceEditor(true);
  StateBits &= ~zvtsCellSelection;
  // A negative start means that there is no selection; GetSelectedCellRange clears the selection
  // bit if it finds the two out of step.
  SelStartRow = SelStartCol = -1;
  SelRowOffs = SelColOffs = 0;
  SelectionByMouse = false;
  UpdateCellSelectionFlags();
}

bool TZVTableItemInfo::GetInplaceEditedCell(int& row, int& col) {
  // Both stay -1 whenever the result is false.
  row = col = -1;
  IZVEditorLink* link = EditorLink();
  TCustomZVData* at = link ? link->CaretDocument() : nullptr;
  // The caret may be deeper, in a table inside one of the cells: the cell that holds it counts.
  for (int guard = 0; at && guard < 64; ++guard) {
    auto* cell = dynamic_cast<TZVTableCellData*>(at);
    // The climb reached a document that is not a table cell, so the caret lies outside this table.
    if (!cell) return false;
    TZVTableItemInfo* owner = cell->GetTable();
    if (owner == this) return FindCellPosition(cell, row, col);
    // Goes one level out, to the document that holds the inner table, which may itself be a cell
    // of this table.
    at = owner ? owner->Rows().MainZVData : nullptr;
  }
  return false;
}

void TZVTableItemInfo::UpdateCellSelectionFlags() {
  const bool any = (StateBits & zvtsCellSelection) && !FRows->IsEmpty();
  // Selected is a copy of the answer for each cell, so this must run again after the selection
  // fields change. Cells partly inside the block are flagged as a whole.
  ForEachCell([&](TZVTableCellData& cell, int r, int c) { cell.Selected = any && IsCellInSelection(r, c); });
  if (auto* doc = dynamic_cast<TCustomZVFormattedData*>(FRows->MainZVData))
    doc->InvalidateRect({ClientLeft, ClientTop, SatCoord(int64_t(ClientLeft) + FFormattingInfo->Width),
                         SatCoord(int64_t(ClientTop) + FFormattingInfo->Height)});
}

bool TZVTableItemInfo::GetSelectedCellRange(bool allowEditedCell, int& topRow, int& leftCol, int& colCount,
                                            int& rowCount) {
  // A selection bit without a valid start is dropped first, so the call can still fall through to
  // the edited cell.
  if ((StateBits & zvtsCellSelection) && (SelStartRow < 0 || SelStartCol < 0)) {
    StateBits &= ~zvtsCellSelection;
    ReleaseChosenCell();
    SelectionByMouse = false;
  }
  if (FRows->IsEmpty()) return false;
  if (!(StateBits & zvtsCellSelection)) {
    int r, c;
    // The edited cell stands in for a block only when the caller allows it; the range is then that
    // cell with its spans.
    if (!allowEditedCell || !GetInplaceEditedCell(r, c)) return false;
    TZVTableCellData* cell = GetCells(r, c);
    topRow = r;
    leftCol = c;
    rowCount = cell->RowSpan;
    colCount = cell->ColSpan;
    return true;
  }
  // A stored selection may outlive rows and columns: its ends are clamped to the grid.
  auto clampRow = [&](int64_t r) { return static_cast<int>(std::clamp<int64_t>(r, 0, GetRowCount() - 1)); };
  auto clampCol = [&](int64_t c) { return static_cast<int>(std::clamp<int64_t>(c, 0, GetColumnCount() - 1)); };
  int r1, c1, r2, c2;
  // A corner may fall on a covered slot; it is replaced by the cell that covers it, with that
  // cell's own row and column in r1 and c1.
  TZVTableCellData* a = FRows->GetCoveringCell(clampRow(SelStartRow), clampCol(SelStartCol), r1, c1);
  TZVTableCellData* b =
      FRows->GetCoveringCell(clampRow(int64_t(SelStartRow) + SelRowOffs), clampCol(int64_t(SelStartCol) + SelColOffs), r2, c2);
  // Negative offsets are handled by taking the smaller and larger ends. Start (3,2) with offsets
  // (-2,-1) and unspanned cells gives top 1, left 1, 3 rows and 2 columns.
  topRow = std::min(r1, r2);
  leftCol = std::min(c1, c2);
  // The cell that starts higher may reach lower: corners in rows 1 and 3 with spans 4 and 1 end at
  // row 4.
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
  // Widening one edge can bring in a new crossing cell on another, so the passes repeat until one
  // changes nothing. The range only grows and cells lie within the grid, so this ends.
  for (bool grew = true; grew;) {
    grew = false;
    auto take = [&](int r, int c) {
      int orow, ocol;
      TZVTableCellData* cell = FRows->GetCoveringCell(r, c, orow, ocol);
      const int b = orow + cell->RowSpan - 1, rr = ocol + cell->ColSpan - 1;
      // For rows 1 to 2, a cell starting in row 2 with a RowSpan of 3 ends at row 4, so bottom
      // becomes 4 and another pass follows.
      if (orow < top || ocol < left || b > bottom || rr > right) {
        top = std::min(top, orow);
        left = std::min(left, ocol);
        bottom = std::max(bottom, b);
        right = std::max(right, rr);
        grew = true;
      }
    };
    // Testing the edge slots is enough, because a cell that is partly inside and partly outside
    // the range must cover a slot on its edge.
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
  // Two rectangles overlap when each starts before the other ends. For a block of 2 rows from row
  // 1, a cell at row 0 spanning 2 rows is in: 0 < 3 and 2 > 1.
  return orow < t + rc && orow + cell->RowSpan > t && ocol < l + cc && ocol + cell->ColSpan > l;
}

// True only if the heading rows can be cut off cleanly: with 2 heading rows, a cell in row 1
// spanning 2 rows reaches past them and gives false. No heading rows also gives false.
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
  // A negative from skips the heading and the first row after it, so a break right after the
  // heading is not counted: with 2 heading rows the test starts at row 3.
  if (from < 0) from = std::max(FHeadingRowCount, 0) + 1;
  if (to < 0) to = GetRowCount() - 1;
  for (int r = std::max(from, 0); r <= to && r < GetRowCount(); ++r)
    if (FRows->Get(r)->PageBreakBefore) return true;
  return false;
}

// Compares addresses among this table's own cells and does not look into nested tables. cell must
// not be null, because covered slots are null and would match.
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
  // The nearest colour that is set wins: the cell's, then the table's, then the document's.
  // Without a document the result may be clNone.
  if (cell.Color != clNone) return cell.Color;
  if (Color != clNone) return Color;
  // The paragraph background of a formatted document is the view's; the document's colour stands in.
  TCustomZVData* doc = FRows->MainZVData;
  return doc ? doc->GetBackColor() : clNone;
}

TColor TZVTableItemInfo::GetEffectiveColor(bool useDocColor) const {
  // Without useDocColor the table's own value is returned even when it is clNone, so the caller
  // can tell that no colour is set.
  if (Color != clNone || !useDocColor) return Color;
  TCustomZVData* doc = FRows->MainZVData;
  return doc ? doc->GetBackColor() : clNone;
}

// True exactly when GetCellColor would have to go on to the document's colour.
bool TZVTableItemInfo::IsCellTransparent(const TZVTableCellData& cell) const {
  return cell.Color == clNone && Color == clNone;
}

// Unlike GetCellColor this stops at the table, so a transparent cell yields clNone.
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

void TZVTableItemInfo::Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool attach) {
  FRows->MainZVData = zvData;
  // Both bits are cleared before being worked out again, since the table may be moving to another
  // document or, with a null zvData, out of one.
  StateBits = static_cast<uint16_t>(StateBits & ~(zvtsInDocument | zvtsInEditor));
  if (zvData) StateBits |= zvtsInDocument;
  // The topmost document is asked, so a table nested in a cell also learns that it is in the
  // editor.
  if (zvData && (zvData->GetTopData()->GetStateBits() & zvsbEditorDocument)) StateBits |= zvtsInEditor;
  for (int r = 0; r < GetRowCount(); ++r) {
    TZVTableRow* row = FRows->Get(r);
    // Rows and cells get their upward links again here, before their items are told, because those
    // items may look up through them.
    row->SetRows(FRows.get());
    for (int c = 0; c < row->Count(); ++c) {
      TZVTableCellData* cell = row->Get(c);
      if (!cell) continue;
      // Keeps the rule that a cell has at least one item, for cells that arrive with none.
      if (cell->ItemCount() == 0) cell->AppendTextItemW(u"", 0, 0);
      cell->SetOwnerList(row);
      for (int i = 0; i < cell->ItemCount(); ++i) {
        TCustomZVItemInfo* item = cell->ItemObjectAt(i);
        TZVRawByteString raw = cell->RawItemTextAt(i);
        // The cell is passed as the document, so a nested table repeats this whole set-up for its
        // own cells. raw is a local copy, and changes made to it are not written back to the cell
        // here.
        item->Inserting(cell, raw, attach);
      }
    }
  }
  TZVFullLineItemInfo::Inserting(zvData, text, attach);
}

void TZVTableItemInfo::Inserted(TCustomZVData* zvData, int itemNo) {
  TZVFullLineItemInfo::Inserted(zvData, itemNo);
  if (!(StateBits & zvtsNew)) return;
  if (zvData && !(zvData->GetStateBits() & zvsbMainDocument)) {
    std::unique_ptr<TZVStoreSubZVData> pos;
    // A nested table whose outer table is not in place yet has no position to list from. It
    // returns with zvtsNew still set, and the outer table's pass below calls it again.
    if (zvData->GetOwnerItemPosition(pos) < 0) return;
  }
  // In document order, so that each sequence and marker finds the one before it already listed.
  ForEachCell([](TZVTableCellData& cell, int, int) {
    TCustomZVData* data = cell.GetWorkingData();
    for (int i = 0; i < data->ItemCount(); ++i) {
      data->AddSeqItemToList(i);
      data->AddMarkerToList(i);
      data->ItemObjectAt(i)->Inserted(data, i);
    }
  });
  // Cleared once the lists are filled, so a later insertion of the same table does not list
  // everything twice.
  StateBits &= ~zvtsNew;
}

void TZVTableItemInfo::PrepareForLoading(TZVLoadFormat format) {
  // For these formats Inserted will skip its pass, because FinishLoading lists the sequences and
  // markers once the cells have been filled.
  if (format == zvlfRTF || format == zvlfZVF || format == zvlfOther) StateBits &= ~zvtsNew;
}

void TZVTableItemInfo::FinishLoading(TZVLoadFormat format) {
  ForEachCell([format](TZVTableCellData& cell, int, int) {
    for (int i = 0; i < cell.ItemCount(); ++i) {
      cell.AddSeqItemToList(i);
      cell.AddMarkerToList(i);
      cell.ItemObjectAt(i)->FinishLoading(format);
    }
  });
}

void TZVTableItemInfo::ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) {
  TZVFullLineItemInfo::ConvertToUnits(newUnits, styleSheet, recursive);
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    cell.ConvertItemsToUnits(newUnits, styleSheet, recursive);
    if (!styleSheet) return;
    const auto u = static_cast<TZVStyleUnits>(newUnits);
    cell.BestHeight = styleSheet->ConvertLengthToUnits(cell.BestHeight, u);
    // Only a positive width is converted; 0 or a negative value passes through unchanged, as it
    // does for the table's own BestWidth below.
    if (cell.BestWidth > 0) cell.BestWidth = styleSheet->ConvertLengthToUnits(cell.BestWidth, u);
  });
  if (!styleSheet) return;
  const auto u = static_cast<TZVStyleUnits>(newUnits);
  const uint16_t old = StateBits;
  // The table does not count as being in a document while its lengths are rewritten; the saved
  // bits are put back at the end.
  StateBits &= ~zvtsInDocument;
  for (int32_t* f : {&BorderWidth, &BorderVSpacing, &BorderHSpacing, &CellBorderWidth, &CellHPadding, &CellVPadding,
                     &VRuleWidth, &HRuleWidth, &CellVSpacing, &CellHSpacing})
    *f = styleSheet->ConvertLengthToUnits(*f, u);
  if (BestWidth > 0) BestWidth = styleSheet->ConvertLengthToUnits(BestWidth, u);
  StateBits = old;
}

// Goes through the cells' items as RenumberStyles does. Both must visit the same items, or a style
// used only in a cell would be missed here and its number left stale there.
void TZVTableItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TZVFullLineItemInfo::FlagUsedStyles(data);
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    TCustomZVData* d = cell.GetWorkingData();
    for (int i = 0; i < d->ItemCount(); ++i) d->ItemObjectAt(i)->FlagUsedStyles(data);
  });
}

// Takes the data gathered by FlagUsedStyles, so it must run after that pass.
void TZVTableItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TZVFullLineItemInfo::RenumberStyles(data);
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    TCustomZVData* d = cell.GetWorkingData();
    for (int i = 0; i < d->ItemCount(); ++i) d->ItemObjectAt(i)->RenumberStyles(data);
  });
}

void TZVTableItemInfo::ChangeAllParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                           TZVIntegerList* log) {
  TZVFullLineItemInfo::ChangeAllParaStyles(map, values, counter, log);
  // counter and log are handed on from cell to cell, so they continue across the whole table in
  // the order the cells are visited.
  ForEachCell([&](TZVTableCellData& cell, int, int) { cell.GetWorkingData()->RemapParaStyles(map, values, counter, log); });
}

void TZVTableItemInfo::ChangeAllTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                           TZVIntegerList* log) {
  TZVFullLineItemInfo::ChangeAllTextStyles(map, values, counter, log);
  ForEachCell([&](TZVTableCellData& cell, int, int) { cell.GetWorkingData()->RemapTextStyles(map, values, counter, log); });
}

bool TZVTableItemInfo::SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) {
  // The table keeps its background image file name itself; other string properties go to the base
  // class.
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

// Registers the class under the same number that InitTable puts into StyleNo, so the two must stay
// equal.
void RegisterTableItemType() { RegisterItemType(zvsTable, ItemClassOf<TZVTableItemInfo>()); }

} // namespace qzr
