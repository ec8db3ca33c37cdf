// Tables, part 5: what the table answers the document and the view about its cells as sub-documents:
// positions (item indexes, chosen and focused cells), moving from cell to cell, enumerating the cells,
// the caret and keyboard hooks, hyperlink numbering, and the operations that work on a block of cells
// (cell properties, merge, unmerge and split of the selection, style operations, clearing).
//
// Notes on the design:
//  1. Positions are (row, column) pairs kept across edits; every use validates them first, so a stored
//     position outside the grid becomes -1, -1 and one inside moves to the origin of its covering cell.
//  2. The cells in document order are the origins in row-major order. "Next" and "previous" (directions
//     6 and 7) walk that order; the four arrow directions step over spans from the cell's origin.
//  3. The editor is reached through the outermost document (ZVEditorLink.h). Without one, undo groups
//     and records are not made and the cell operations that only an editor may do (clearing cells) do
//     nothing; rows are never appended while moving (the view appends them as a step of its own), and
//     what the editor shows (caret, the cell being edited) is left to the view, which reads the chosen
//     cell and the caret request.
#include "document/table/ZVTable.h"

#include "document/model/ZVStyleOps.h"

#include "platform/UIServices.h"

#include <vector>

#include <algorithm>

namespace qzr {

using namespace zvtable_detail;

namespace {

bool InGrid(const TZVTableRows& rows, int row, int col) {
  return row >= 0 && row < rows.Count() && col >= 0 && col < rows.GetColCount();
}

// The first slot holding a cell after (row, col) in row-major order, or the last one before it.
bool ScanNext(const TZVTableRows& rows, int row, int col, int& r2, int& c2) {
  const int n = rows.Count(), m = rows.GetColCount();
  if (row < 0) row = 0, col = -1;
  for (int r = row, c = std::max(col + 1, 0); r < n; ++r, c = 0)
    for (; c < m; ++c)
      if (rows.Get(r)->Get(c)) {
        r2 = r;
        c2 = c;
        return true;
      }
  return false;
}

bool ScanPrev(const TZVTableRows& rows, int row, int col, int& r2, int& c2) {
  const int n = rows.Count(), m = rows.GetColCount();
  if (row >= n) row = n - 1, col = m;
  for (int r = row, c = std::min(col - 1, m - 1); r >= 0; --r, c = m - 1)
    for (; c >= 0; --c)
      if (rows.Get(r)->Get(c)) {
        r2 = r;
        c2 = c;
        return true;
      }
  return false;
}

bool IsJump(TCustomZVItemInfo& item, IZVStyleSheet* sheet) { return item.HasStyleTrait(2, sheet); }

} // namespace

// --- positions -----------------------------------------------------------------------------------------------

int TZVTableItemInfo::GetRootItemIndex() {
  int index = GetOwnItemIndex();
  TCustomZVData* doc = FRows->MainZVData;
  // Each level climbs out of one containing cell; a chain of documents is finite, the guard stops a host
  // whose documents would contain each other.
  for (int guard = 0; doc && index >= 0 && guard < 10000; ++guard) {
    std::unique_ptr<TZVStoreSubZVData> position;
    const int outer = doc->GetOwnerItemPosition(position);
    TCustomZVData* container = doc->GetContainerData();
    if (!container || container == doc) return index;
    index = outer;
    doc = container;
  }
  return index;
}

// --- the editor's links ----------------------------------------------------------------------------------------

IZVEditorLink* TZVTableItemInfo::EditorLink() const {
  if ((StateBits & (zvtsInDocument | zvtsInEditor)) != (zvtsInDocument | zvtsInEditor)) return nullptr;
  return EditorLinkOf(FRows->MainZVData);
}

bool TZVTableItemInfo::CanChangeInEditor() {
  IZVEditorLink* link = EditorLink();
  return link && link->CanChangeAt(*FRows->MainZVData, *this);
}

bool TZVTableItemInfo::UndoEnabled() const {
  IZVEditorLink* link = EditorLink();
  return link && link->GetUndoLimit() != 0;
}

int TZVTableItemInfo::GetUndoItemIndex() { return UndoEnabled() ? GetOwnItemIndex() : -1; }

void TZVTableItemInfo::BeginUndoGroup() {
  if (IZVEditorLink* link = EditorLink()) link->BeginUndoGroup();
}

void TZVTableItemInfo::EndUndoGroup() {
  if (IZVEditorLink* link = EditorLink()) link->EndUndoGroup();
}

void TZVTableItemInfo::SaveEditorCaret() {
  if (IZVEditorLink* link = EditorLink()) link->SaveCaret();
}

void TZVTableItemInfo::RestoreEditorCaret() {
  if (IZVEditorLink* link = EditorLink()) link->RestoreCaret();
}

void TZVTableItemInfo::ReformatInEditor() {
  if (IZVEditorLink* link = EditorLink()) link->Reformat(*FRows->MainZVData, *this);
}

void TZVTableItemInfo::NotifyWordCheck() {
  const int index = GetRootItemIndex();
  if (index < 0) return;
  if (IZVEditorLink* link = EditorLinkOf(FRows->MainZVData)) link->WordCheck(index);
}

void TZVTableItemInfo::EditCell(int row, int col, bool force) {
  if (!(StateBits & zvtsInDocument) || !InGrid(*FRows, row, col)) return;
  int r, c;
  FRows->GetCoveringCell(row, col, r, c);
  if (!(StateBits & zvtsInEditor)) {
    ChooseCell(r, c);
    return;
  }
  if (!force && !(Options & zvtoEditing)) return;
  if (!CanEditCell(r, c)) return;
  // A table inside a cell: the outer cell is opened first.
  TCustomZVData* doc = FRows->MainZVData;
  if (auto* outerCell = dynamic_cast<TZVTableCellData*>(doc)) {
    TZVTableItemInfo* outer = outerCell->GetTable();
    int outerRow, outerCol;
    if (!outer || !outer->FindCellPosition(outerCell, outerRow, outerCol)) throw EZevoVeveError(u"Internal error");
    outer->EditCell(outerRow, outerCol, force);
  }
  ChooseCell(r, c);
  if (IZVEditorLink* link = EditorLink()) link->EditDocument(*GetCells(r, c));
}

void TZVTableItemInfo::SetInplaceEditorBounds(int, int, int, int) {
  // The caret edits the cell in place: its padding is laid out with the table, nothing is cut.
  StateBits &= ~zvtsEditorPadding;
}

void TZVTableItemInfo::DestroyInplaceEditor(bool notify) {
  int er, ec;
  const bool editing = GetInplaceEditedCell(er, ec);
  ValidateChosenCell();
  const int r = ChosenRow, c = ChosenCol;
  ChosenRow = ChosenCol = -1;
  // The caret leaves the cell for the table's place; the end of the cell's editing is told here alone.
  if (editing)
    if (IZVEditorLink* link = EditorLink()) link->LeaveItem(*FRows->MainZVData, *this);
  if (notify && r >= 0 && OnCellEndEdit) OnCellEndEdit(this, r, c, false);
}

void TZVTableItemInfo::DetachControls() {
  TZVFullLineItemInfo::DetachControls();
  ForEachCell([](TZVTableCellData& cell, int, int) {
    TCustomZVData* d = cell.GetWorkingData();
    for (int i = 0; i < d->ItemCount(); ++i) d->ItemObjectAt(i)->DetachControls();
  });
  ResetLayoutState();
}

void TZVTableItemInfo::ReattachControls(TCustomZVData* zvData) {
  TZVFullLineItemInfo::ReattachControls(zvData);
  ForEachCell([](TZVTableCellData& cell, int, int) {
    TCustomZVData* d = cell.GetWorkingData();
    for (int i = 0; i < d->ItemCount(); ++i) d->ItemObjectAt(i)->ReattachControls(d);
  });
}

// The cells go with the table: their items leave (and re-enter) the numbering lists and hear the move
// while the table still has its place, and the rows forget their document while the table is held.
void TZVTableItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  ChosenRow = ChosenCol = -1;
  ForEachCell([](TZVTableCellData& cell, int, int) {
    for (int i = 0; i < cell.ItemCount(); ++i) cell.ItemObjectAt(i)->MovingToUndoList(i, &cell);
  });
  FRows->MainZVData = nullptr;
  TZVFullLineItemInfo::MovingToUndoList(itemNo, zvData);
}

void TZVTableItemInfo::MovingFromUndoList(int itemNo, TCustomZVData* zvData) {
  TZVFullLineItemInfo::MovingFromUndoList(itemNo, zvData);
  FRows->MainZVData = zvData;
  ForEachCell([](TZVTableCellData& cell, int, int) {
    for (int i = 0; i < cell.ItemCount(); ++i) cell.ItemObjectAt(i)->MovingFromUndoList(i, &cell);
  });
}

bool TZVTableItemInfo::CanEditCell(int row, int col) {
  bool allow = true;
  if (OnCellEditing) OnCellEditing(this, row, col, false, allow);
  return allow;
}

void TZVTableItemInfo::ValidateChosenCell() {
  if (!InGrid(*FRows, ChosenRow, ChosenCol)) {
    ChosenRow = ChosenCol = -1;
    return;
  }
  int r, c;
  FRows->GetCoveringCell(ChosenRow, ChosenCol, r, c);
  ChosenRow = r;
  ChosenCol = c;
}

void TZVTableItemInfo::ChooseCell(int row, int col) {
  ValidateChosenCell();
  if (!InGrid(*FRows, row, col)) return;
  int r, c;
  FRows->GetCoveringCell(row, col, r, c);
  if (r == ChosenRow && c == ChosenCol) return;
  // Choosing a cell ends a cell selection around it, as the document's own selection would end.
  if (StateBits & zvtsCellSelection) Deselect();
  ChosenRow = r;
  ChosenCol = c;
}

void TZVTableItemInfo::ChooseSubDocument(TCustomZVData* subData) {
  int r, c;
  if (FindCellPosition(subData, r, c)) ChooseCell(r, c);
}

void TZVTableItemInfo::UnchooseSubDocument() {
  ValidateChosenCell();
  ChosenRow = ChosenCol = -1;
}

void TZVTableItemInfo::ReleaseChosenCell() {
  ValidateChosenCell();
  ChosenRow = ChosenCol = -1;
}

bool TZVTableItemInfo::ChosenCellHasSelection() {
  ValidateChosenCell();
  // A cell's own selection is the view's; the model's cells hold none.
  return false;
}

void TZVTableItemInfo::ValidateFocusedCell() {
  if (!InGrid(*FRows, FocusedRow, FocusedCol)) FocusedRow = FocusedCol = -1;
}

void TZVTableItemInfo::SetFocusedCell(int row, int col) {
  FocusedRow = row;
  FocusedCol = col;
}

bool TZVTableItemInfo::FocusNextInside(bool backwards) {
  ValidateFocusedCell();
  int r = FocusedRow, c = FocusedCol;
  if (r < 0) {
    // Without a focused cell the walk starts at an end; an empty grid has none.
    if (FRows->IsEmpty()) return false;
    if (backwards)
      FRows->GetCoveringCell(GetRowCount() - 1, GetColumnCount() - 1, r, c);
    else
      r = c = 0;
    FRows->Get(r)->Get(c)->FocusedItemNo = -1;
  } else {
    FRows->GetCoveringCell(r, c, r, c);
  }
  for (;;) {
    TZVTableCellData& cell = *GetCells(r, c);
    if (cell.FocusNextItem(backwards)) {
      FocusedRow = r;
      FocusedCol = c;
      return true;
    }
    int r2, c2;
    if (!MoveToCell(r, c, false, true, c2, r2, backwards ? 7 : 6)) {
      FocusedRow = FocusedCol = -1;
      return false;
    }
    r = r2;
    c = c2;
    GetCells(r, c)->FocusedItemNo = -1;
  }
}

bool TZVTableItemInfo::FindControlCell(const void* control, int& row, int& col, int& itemNo) const {
  row = col = itemNo = -1;
  if (!control) return false;
  bool found = false;
  ForEachCell([&](TZVTableCellData& cell, int r, int c) {
    if (found) return;
    const int i = cell.GetWorkingData()->FindControlItem(control);
    if (i < 0) return;
    row = r;
    col = c;
    itemNo = i;
    found = true;
  });
  return found;
}

bool TZVTableItemInfo::HoldsControl(const void* control) const {
  int r, c, i;
  return FindControlCell(control, r, c, i);
}

bool TZVTableItemInfo::FocusOnControl(const void* control, TCustomZVData*& doc, int& itemNo) {
  int r, c, i;
  if (!FindControlCell(control, r, c, i)) return false;
  TZVTableCellData& cell = *GetCells(r, c);
  SetFocusedCell(r, c);
  cell.FocusedItemNo = i;
  TCustomZVItemInfo* item = cell.ItemObjectAt(i);
  if (item->FocusOnControl(control, doc, itemNo)) return true; // a nested table
  if (!item->HasTrait(7)) return false;
  doc = &cell;
  itemNo = i;
  return true;
}

void TZVTableItemInfo::DropInnerFocus() {
  ValidateFocusedCell();
  if (FocusedRow >= 0) {
    int r, c;
    TZVTableCellData* cell = FRows->GetCoveringCell(FocusedRow, FocusedCol, r, c);
    if (cell->FocusedItemNo >= 0 && cell->FocusedItemNo < cell->ItemCount())
      cell->ItemObjectAt(cell->FocusedItemNo)->DropInnerFocus();
    cell->FocusedItemNo = -1;
  }
  FocusedRow = FocusedCol = -1;
}

// --- moving from cell to cell ----------------------------------------------------------------------------

bool TZVTableItemInfo::MoveToCell(int row, int col, bool addRow, bool noBeep, int& col2, int& row2, int direction) {
  // A row is appended only by an editor, which this model does not have: the end of the table answers
  // False whatever addRow says.
  (void)addRow;
  auto none = [&] {
    if (!noBeep) UIServices().Beep();
    return false;
  };
  auto covering = [&](int r, int c) {
    FRows->GetCoveringCell(r, c, row2, col2);
    return true;
  };
  if (direction == 6) return ScanNext(*FRows, row, col, row2, col2) || none();
  if (direction == 7) return ScanPrev(*FRows, row, col, row2, col2) || none();
  if (direction < 0 || direction > 3 || !InGrid(*FRows, row, col)) return false;
  int r0, c0;
  TZVTableCellData* cell = FRows->GetCoveringCell(row, col, r0, c0);
  const int lastRow = GetRowCount() - 1, lastCol = GetColumnCount() - 1;
  const bool reachesLastRow = r0 + cell->RowSpan - 1 >= lastRow;
  const bool reachesLastCol = c0 + cell->ColSpan - 1 >= lastCol;
  switch (direction) {
  case 0:
    if (c0 > 0) return covering(r0, c0 - 1);
    return r0 > 0 && MoveToCell(r0, c0, false, noBeep, col2, row2, 7);
  case 1: return r0 > 0 && covering(r0 - 1, c0);
  case 2:
    // Appending a row at the table's last cell belongs to direction 6 in an editor; right keeps the table.
    if (!reachesLastCol) return covering(r0, c0 + cell->ColSpan);
    return !reachesLastRow && MoveToCell(r0, c0, false, noBeep, col2, row2, 6);
  default: return !reachesLastRow && covering(r0 + cell->RowSpan, c0);
  }
}

TCustomZVData* TZVTableItemInfo::GetSubDocument(std::unique_ptr<TZVStoreSubZVData>& position, int mode) {
  auto at = [&](int r, int c) -> TCustomZVData* {
    position = std::make_unique<TZVTableStoreSubZVData>(r, c);
    return GetCells(r, c);
  };
  if (FRows->IsEmpty()) return nullptr;
  switch (mode) {
  case 0: return at(0, 0);
  case 1: {
    int r, c;
    return ScanPrev(*FRows, GetRowCount(), 0, r, c) ? at(r, c) : nullptr;
  }
  case 2:
  case 3: {
    int top, left, cols, rows, r, c;
    if (GetSelectedCellRange(true, top, left, cols, rows)) {
      if (mode == 2)
        FRows->GetCoveringCell(top + rows - 1, left + cols - 1, r, c);
      else
        FRows->GetCoveringCell(top, left, r, c);
      return at(r, c);
    }
    ValidateChosenCell();
    return ChosenRow >= 0 ? at(ChosenRow, ChosenCol) : nullptr;
  }
  case 4:
  case 5: {
    auto* p = dynamic_cast<TZVTableStoreSubZVData*>(position.get());
    int r, c;
    if (!p || !MoveToCell(p->Row, p->Col, false, true, c, r, mode == 4 ? 6 : 7)) return nullptr;
    p->Row = r;
    p->Col = c;
    return GetCells(r, c);
  }
  default: return nullptr;
  }
}

bool TZVTableItemInfo::MoveCaretInto(TCustomZVData*, int kind, int x) {
  if (FRows->IsEmpty() || !(Options & zvtoEditing)) return false;
  int r = 0, c = 0;
  switch (kind) {
  case 0: break;
  case 1: FRows->GetCoveringCell(GetRowCount() - 1, GetColumnCount() - 1, r, c); break;
  case 2:
  case 3: {
    const TZVTableItemFormattingInfo& fi = *FFormattingInfo;
    int col = -1;
    for (int i = 0; i < std::min(fi.ColStarts.Count(), fi.ColWidths.Count()) && i < GetColumnCount(); ++i)
      if (x >= fi.ColStarts[i] && int64_t(x) < int64_t(fi.ColStarts[i]) + fi.ColWidths[i]) {
        col = i;
        break;
      }
    if (col < 0) return false;
    FRows->GetCoveringCell(kind == 2 ? 0 : GetRowCount() - 1, col, r, c);
    break;
  }
  default: return false;
  }
  ChooseCell(r, c);
  CaretRequestX = kind >= 2 ? x : -1;
  CaretRequestLastLine = kind == 1 || kind == 3;
  return true;
}

void TZVTableItemInfo::HandleKeyDown(TCustomZVData*, int key, uint32_t) {
  TCustomZVData* doc = FRows->MainZVData;
  if (!(StateBits & zvtsCellSelection) || !doc || !(doc->GetControlOptions() & zvoAllowSelection) ||
      (Options & zvtoNoCellSelect) || SelStartRow < 0 || SelStartCol < 0)
    return;
  switch (key) {
  case 0x25:
    if (int64_t(SelStartCol) + SelColOffs > 0) --SelColOffs;
    break;
  case 0x26:
    if (int64_t(SelStartRow) + SelRowOffs > 0) --SelRowOffs;
    break;
  case 0x27:
    if (int64_t(SelStartCol) + SelColOffs < GetColumnCount() - 1) ++SelColOffs;
    break;
  case 0x28:
    if (int64_t(SelStartRow) + SelRowOffs < GetRowCount() - 1) ++SelRowOffs;
    break;
  default: break;
  }
  // The block ends with both offsets at 0 only when it was started from a cell being edited: the caret
  // then goes back into that cell.
  bool ended = false;
  if (SelColOffs != 0 || SelRowOffs != 0) {
    StateBits |= zvtsCellSelection;
  } else if (EditorStateStored) {
    StateBits &= ~zvtsCellSelection;
    ended = true;
  }
  UpdateCellSelectionFlags();
  if (ended) {
    EditorStateStored = false;
    const int r = StoredEditorRow, c = StoredEditorCol;
    SelStartRow = SelStartCol = -1;
    if (InGrid(*FRows, r, c)) EditCell(r, c, true);
  }
}

// --- walks -----------------------------------------------------------------------------------------------------

void TZVTableItemInfo::AdjustJumpNumbers(int& jumpIndex) {
  TCustomZVData* doc = FRows->MainZVData;
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    cell.FirstLinkNumber = doc ? doc->FirstLinkNumber : 0;
    TCustomZVData* d = cell.GetWorkingData();
    IZVStyleSheet* sheet = d->GetStyleSheet();
    for (int i = 0; i < d->ItemCount(); ++i) {
      TCustomZVItemInfo* item = d->ItemObjectAt(i);
      if (IsJump(*item, sheet)) item->JumpIndex = jumpIndex++;
      item->AdjustJumpNumbers(jumpIndex);
    }
  });
}

// --- operations on blocks of cells ---------------------------------------------------------------------------

bool TZVTableItemInfo::ApplyToCells(int kind, int value, bool selectedOnly) {
  if (!(Options & zvtoEditing)) return false;
  int top = 0, left = 0, cols = GetColumnCount(), rows = GetRowCount();
  if (selectedOnly && !GetSelectedCellRange(false, top, left, cols, rows)) return false;
  if (!selectedOnly) return ApplyToCellsIn(kind, value, nullptr, false);
  const int block[4] = {top, left, cols, rows};
  return ApplyToCellsIn(kind, value, block, true);
}

bool TZVTableItemInfo::ApplyToCellBlock(int kind, int value, int topRow, int leftCol, int colCount, int rowCount) {
  if (!(Options & zvtoEditing)) return false;
  const int block[4] = {topRow, leftCol, colCount, rowCount};
  return ApplyToCellsIn(kind, value, block, true);
}

bool TZVTableItemInfo::ApplyToCellsIn(int kind, int value, const int* block, bool asStep) {
  // A style or template the sheet does not have is not applied.
  if (!FRows->MainZVData || !ZVStyleOpAccepts(*FRows->MainZVData, kind, value)) return false;
  if (asStep && (StateBits & zvtsInEditor) && !CanChangeInEditor()) return false;
  // The caret, the group and the layout are put right however the operation ends.
  struct TStep {
    TZVTableItemInfo& T;
    bool Open = false;
    ~TStep() {
      if (!Open) return;
      if (T.StateBits & zvtsChanged) T.RestoreEditorCaret();
      T.EndUndoGroup();
      T.ReformatInEditor();
    }
  } step{*this};
  if (asStep) {
    SaveEditorCaret();
    BeginUndoGroup();
    step.Open = true;
  }
  // In an editor's document with undo, what the operation changes in the cells is one multi-cell record.
  std::unique_ptr<TMultiCellRecord> record;
  if (FRows->Recording()) record = std::make_unique<TMultiCellRecord>(*FRows);
  auto inBlock = [&](TZVTableCellData& cell, int r, int c) {
    return !block || (r <= block[0] + block[3] - 1 && r + cell.RowSpan - 1 >= block[0] && c <= block[1] + block[2] - 1 &&
                      c + cell.ColSpan - 1 >= block[1]);
  };
  bool changed = false;
  try {
    ForEachCell([&](TZVTableCellData& cell, int r, int c) {
      if (!inBlock(cell, r, c) || !CanEditCell(r, c)) return;
      changed |= record ? record->ApplyToCell(r, c, kind, value) : ZVApplyStyleOpToAll(cell, kind, value);
      MarkChanged();
    });
  } catch (...) {
    // The cells done before the failing one go back as they were.
    if (record) record->Apply(true);
    throw;
  }
  if (record && !record->Empty()) FRows->Record(std::move(record));
  // Paragraph styles and templates change what words the check sees.
  if (kind != zvsokTextStyle && kind != zvsokTextConversion) NotifyWordCheck();
  return changed;
}

void TZVTableItemInfo::ApplyStyleConversionInside(TCustomZVData*, int, int userData, bool selectedOnly) {
  ApplyToCells(2, userData, selectedOnly);
}

bool TZVTableItemInfo::CanDeleteInnerSelection() const {
  if (!(Options & zvtoEditing)) return false;
  auto* self = const_cast<TZVTableItemInfo*>(this);
  int top, left, cols, rows;
  if (!self->GetSelectedCellRange(false, top, left, cols, rows) || !(StateBits & zvtsInEditor)) return true;
  bool can = true;
  ForEachCell([&](TZVTableCellData& cell, int r, int c) {
    if (can && self->IsCellInSelection(r, c) && !cell.CanClearContent()) can = false;
  });
  return can;
}

void TZVTableItemInfo::DeleteInnerSelection() {
  // Clearing cells is an editor's change (a step of its undo list); a document nobody edits keeps them.
  int top, left, cols, rows;
  if (!GetSelectedCellRange(false, top, left, cols, rows) || !CanChangeInEditor()) return;
  std::vector<std::pair<int, int>> cells;
  ForEachCell([&](TZVTableCellData&, int r, int c) {
    if (IsCellInSelection(r, c) && CanEditCell(r, c)) cells.emplace_back(r, c);
  });
  // The group, the caret and the layout are put right however the clearing ends.
  struct TGroup {
    TZVTableItemInfo& T;
    bool Open = false;
    ~TGroup() {
      if (Open) T.EndUndoGroup();
      T.RestoreEditorCaret();
      T.NotifyWordCheck();
      T.ReformatInEditor();
    }
  } group{*this};
  if (cells.empty()) return;
  SaveEditorCaret();
  BeginUndoGroup();
  group.Open = true;
  // In an editor with undo the cleared cells go to a record and new empty cells take their slots;
  // without undo they are emptied in place.
  FRows->ClearCells(cells);
  UpdateCellSelectionFlags();
  MarkChanged();
}

void TZVTableItemInfo::MergeSelectedCells(bool allowEmptyLines) {
  int top, left, cols, rows;
  if (!(StateBits & zvtsCellSelection) || !GetSelectedCellRange(false, top, left, cols, rows)) return;
  MergeCellBlock(top, left, cols, rows, allowEmptyLines);
}

bool TZVTableItemInfo::CanMergeSelectedCells(bool allowEmptyLines) {
  int top, left, cols, rows;
  if (!(StateBits & zvtsCellSelection) || !GetSelectedCellRange(false, top, left, cols, rows)) return false;
  return FRows->CanMergeRange(top, left, cols, rows, allowEmptyLines);
}

void TZVTableItemInfo::UnmergeSelectedCells(bool unmergeRows, bool unmergeCols) {
  int top, left, cols, rows;
  if (!GetSelectedCellRange(true, top, left, cols, rows)) return;
  UnmergeCellBlock(top, left, cols, rows, unmergeRows, unmergeCols);
}

bool TZVTableItemInfo::SplitSelectedCellsVertically(int count) {
  int top, left, cols, rows;
  if (!GetSelectedCellRange(true, top, left, cols, rows)) return false;
  const int added = SplitCellBlock(top, left, cols, rows, count, true);
  Select(top, left, rows - 1, cols - 1 + added);
  return true;
}

bool TZVTableItemInfo::SplitSelectedCellsHorizontally(int count) {
  int top, left, cols, rows;
  if (!GetSelectedCellRange(true, top, left, cols, rows)) return false;
  const int added = SplitCellBlock(top, left, cols, rows, count, false);
  Select(top, left, rows - 1 + added, cols - 1);
  return true;
}

// --- cell properties ---------------------------------------------------------------------------------------------

void TZVTableItemInfo::ChangeCellIntProperty(int, const char* propName, int64_t value, int row, int col) {
  // Without an editor the change is final: the cell's published setter runs by name with the table's
  // in-document bit cleared.
  if (TZVTableCellData* cell = GetCells(row, col)) {
    const uint16_t old = StateBits;
    StateBits &= ~zvtsInDocument;
    SetOrdPropByName(*cell, propName, value);
    StateBits = static_cast<uint16_t>((StateBits & ~zvtsInDocument) | (old & zvtsInDocument));
  }
  MarkChanged();
}

void TZVTableItemInfo::ChangeCellStrProperty(int, const char* propName, int row, int col, const UnicodeString& value) {
  if (TZVTableCellData* cell = GetCells(row, col))
    if (const TPropInfo* p = cell->GetClassInfo().FindProp(propName); p && p->SetStr) p->SetStr(*cell, value);
  MarkChanged();
}

void TZVTableItemInfo::SetCellBestHeightAt(int itemNo, int32_t value, int row, int col) {
  ChangeCellIntProperty(itemNo, "BestHeight", value, row, col);
}
void TZVTableItemInfo::SetCellBestWidthAt(int itemNo, int32_t value, int row, int col) {
  ChangeCellIntProperty(itemNo, "BestWidth", value, row, col);
}
void TZVTableItemInfo::SetCellColorAt(int itemNo, TColor value, int row, int col) {
  ChangeCellIntProperty(itemNo, "Color", value, row, col);
}
void TZVTableItemInfo::SetCellBackgroundStyleAt(int itemNo, TZVItemBackgroundStyle value, int row, int col) {
  ChangeCellIntProperty(itemNo, "BackgroundStyle", value, row, col);
}
void TZVTableItemInfo::SetCellBorderColorAt(int itemNo, TColor value, int row, int col) {
  ChangeCellIntProperty(itemNo, "BorderColor", value, row, col);
}
void TZVTableItemInfo::SetCellBorderLightColorAt(int itemNo, TColor value, int row, int col) {
  ChangeCellIntProperty(itemNo, "BorderLightColor", value, row, col);
}
void TZVTableItemInfo::SetCellVAlignAt(int itemNo, TZVCellVAlign value, int row, int col) {
  ChangeCellIntProperty(itemNo, "VAlign", value, row, col);
}
void TZVTableItemInfo::SetCellTagAt(int itemNo, const UnicodeString& value, int row, int col) {
  ChangeCellStrProperty(itemNo, "Tag", row, col, value);
}
void TZVTableItemInfo::SetCellBackgroundImageFileNameAt(int itemNo, const UnicodeString& value, int row, int col) {
  ChangeCellStrProperty(itemNo, "BackgroundImageFileName", row, col, value);
}
void TZVTableItemInfo::SetCellHintAt(int itemNo, const UnicodeString& value, int row, int col) {
  ChangeCellStrProperty(itemNo, "Hint", row, col, value);
}

void TZVTableItemInfo::SetCellVisibleBordersAt(int, bool left, bool top, bool right, bool bottom, int row, int col) {
  TZVTableCellData* cell = GetCells(row, col);
  if (!cell) return;
  TZVBooleanRect& v = cell->VisibleBorders();
  if (v.Left == left && v.Top == top && v.Right == right && v.Bottom == bottom) return;
  v.Left = left;
  v.Top = top;
  v.Right = right;
  v.Bottom = bottom;
  MarkChanged();
}

void TZVTableItemInfo::SetCellBackgroundImage(TGraphic* graphic, int row, int col) {
  TZVTableCellData* cell = GetCells(row, col);
  if (!cell || graphic == cell->GetBackgroundImage()) return;
  cell->SetBackgroundImageEx(graphic, true);
  MarkChanged();
}

void TZVTableItemInfo::AssignCellAttributes(int, int row, int col, const TZVTableCellData& source, bool copySize,
                                            int widthDivisor, int heightDivisor) {
  if (TZVTableCellData* cell = GetCells(row, col))
    cell->AssignAttributesFrom(source, copySize, widthDivisor, heightDivisor);
  MarkChanged();
}

} // namespace qzr
