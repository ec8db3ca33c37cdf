// Tables, part 6: the undo records of the grid's edits. In an editor's document whose undo is on, each
// step of an edit of ZVTableGrid.cpp becomes a record of the editor's undo list; applying a record again
// takes its step back (undo) or makes it again (redo).
//
// Notes on the design:
//  1. A record names cells by their slots. The editor applies the records of a step from the last to the
//     first to undo it and from the first to the last to redo it, so every record finds the grid as its
//     step left it (undo) or as the step before left it (redo).
//  2. Rows and cells that a step takes out of the grid go to its record as themselves (detached: no row
//     link, their items out of the numbering lists) and come back as themselves, so that undo and redo
//     give back the grid, the cells' documents and their attributes exactly. The record frees what it
//     holds when the editor drops it.
//  3. A record refers to its table's grid, which lives as long as the table; a table that leaves its
//     document is held by a later record of the editor, taken back before this one is applied.
#include "document/table/ZVTable.h"

#include "document/model/ZVStyleOps.h"

#include <algorithm>
#include <utility>

namespace qzr {

using namespace zvtable_detail;

// --- cells and rows in and out of the grid --------------------------------------------------------------

void TZVTableCellData::MoveToUndoList(const TZVUndoAction* undoRecord) {
  for (int i = 0; i < ItemCount(); ++i) {
    TCustomZVItemInfo* item = ItemObjectAt(i);
    item->MovingToUndoList(i, this);
    RemoveSeqItemFromList(item, false);
    RemoveMarkerFromList(item, false);
  }
  Selected = false;
  ContainerUndoRecord = undoRecord;
  SetOwnerList(nullptr);
}

void TZVTableCellData::MoveFromUndoList() {
  ContainerUndoRecord = nullptr;
  for (int i = 0; i < ItemCount(); ++i) {
    ItemObjectAt(i)->MovingFromUndoList(i, this);
    AddSeqItemToList(i);
    AddMarkerToList(i);
  }
}

bool TZVTableRows::Recording() const { return Table && MainZVData && Table->GetUndoItemIndex() >= 0; }

void TZVTableRows::Record(std::unique_ptr<TZVUndoAction> action) {
  if (IZVEditorLink* link = EditorLinkOf(MainZVData)) link->AddUndoAction(*MainZVData, *Table, std::move(action));
}

TZVHeldCells TZVTableRows::DetachCells(int row, int col, int rowCount, int colCount, const TZVUndoAction* record) {
  TZVHeldCells out;
  for (int r = row; r < row + rowCount; ++r)
    for (int c = col; c < col + colCount; ++c) {
      if (!Get(r)->Get(c)) continue;
      std::unique_ptr<TZVTableCellData> cell = Get(r)->PutCell(c, nullptr);
      cell->MoveToUndoList(record);
      out.push_back({r, c, std::move(cell)});
    }
  return out;
}

void TZVTableRows::AttachCells(TZVHeldCells& cells) {
  for (TZVHeldCell& h : cells) {
    TZVTableCellData* cell = h.Cell.get();
    Get(h.Row)->PutCell(h.Col, std::move(h.Cell));
    cell->MoveFromUndoList();
  }
  cells.clear();
}

void TZVTableRows::RestoreClearedCells(TZVHeldCells& cells, const TZVUndoAction* record) {
  for (TZVHeldCell& h : cells) {
    TZVTableCellData* back = h.Cell.get();
    std::unique_ptr<TZVTableCellData> now = Get(h.Row)->PutCell(h.Col, std::move(h.Cell));
    now->MoveToUndoList(record);
    back->MoveFromUndoList();
    h.Cell = std::move(now);
  }
}

std::unique_ptr<TZVTableRow> TZVTableRows::DetachRow(int index, const TZVUndoAction* record) {
  TZVTableRow* row = Get(index);
  for (int c = 0; c < row->Count(); ++c)
    if (TZVTableCellData* cell = row->Get(c)) cell->MoveToUndoList(record);
  return DeleteNoFree(index);
}

void TZVTableRows::AttachRow(int index, std::unique_ptr<TZVTableRow> row) {
  TZVTableRow* p = row.get();
  InsertRowObject(index, std::move(row));
  for (int c = 0; c < p->Count(); ++c)
    if (TZVTableCellData* cell = p->Get(c)) cell->MoveFromUndoList();
}

namespace {

// A record of one table's grid; the table is marked changed whenever a record is applied.
class TGridRecord : public TZVUndoAction {
public:
  explicit TGridRecord(TZVTableRows& rows) : Rows(rows) {}
  void Apply(bool undo) override {
    if (undo)
      Undo();
    else
      Redo();
    if (Rows.Table) Rows.Table->MarkChanged();
  }

protected:
  virtual void Undo() = 0;
  virtual void Redo() = 0;
  TZVTableRows& Rows;
};

// A record whose undo and redo are the same exchange.
class TSwapRecord : public TGridRecord {
public:
  using TGridRecord::TGridRecord;

protected:
  virtual void Swap() = 0;
  void Undo() override { Swap(); }
  void Redo() override { Swap(); }
};

int32_t& ValueOf(TZVTableCellData& cell, TZVCellValue which) {
  switch (which) {
  case zvcvRowSpan: return cell.RowSpan;
  case zvcvColSpan: return cell.ColSpan;
  case zvcvBestWidth: return cell.BestWidth;
  default: return cell.BestHeight;
  }
}

// A span change, or a change of a cell's requested width or height.
class TCellValueRecord : public TSwapRecord {
public:
  TCellValueRecord(TZVTableRows& rows, int row, int col, TZVCellValue which, int32_t other)
      : TSwapRecord(rows), FRow(row), FCol(col), FWhich(which), FOther(other) {}

protected:
  void Swap() override { std::swap(ValueOf(*Rows.Get(FRow)->Get(FCol), FWhich), FOther); }

private:
  int FRow, FCol;
  TZVCellValue FWhich;
  int32_t FOther;
};

// A cell's attributes (colours, borders, sizes, background, hint, tag) taken from another cell.
class TAttributesRecord : public TSwapRecord {
public:
  TAttributesRecord(TZVTableRows& rows, int row, int col, std::unique_ptr<TZVTableCellData> other)
      : TSwapRecord(rows), FRow(row), FCol(col), FOther(std::move(other)) {}

protected:
  void Swap() override {
    TZVTableCellData& cell = *Rows.Get(FRow)->Get(FCol);
    auto now = std::make_unique<TZVTableCellData>(nullptr);
    now->AssignAttributesFrom(cell, true, 1, 1);
    cell.AssignAttributesFrom(*FOther, true, 1, 1);
    FOther = std::move(now);
  }

private:
  int FRow, FCol;
  std::unique_ptr<TZVTableCellData> FOther;
};

// The styles of a new cell's one empty text item.
class TEmptyCellStylesRecord : public TSwapRecord {
public:
  TEmptyCellStylesRecord(TZVTableRows& rows, int row, int col, int textStyle, int paraStyle)
      : TSwapRecord(rows), FRow(row), FCol(col), FText(textStyle), FPara(paraStyle) {}

protected:
  void Swap() override {
    TZVTableCellData& cell = *Rows.Get(FRow)->Get(FCol);
    const int text = FirstEmptyTextStyle(cell), para = FirstParaStyle(cell);
    cell.ResetContent(FText, FPara);
    FText = text;
    FPara = para;
  }

private:
  int FRow, FCol, FText, FPara;
};

// A new cell inserted into a row at a column (its slot with it).
class TInsertCellRecord : public TGridRecord {
public:
  TInsertCellRecord(TZVTableRows& rows, int row, int col) : TGridRecord(rows), FRow(row), FCol(col) {}

protected:
  void Undo() override {
    FCell = Rows.Get(FRow)->DeleteNoFree(FCol);
    FCell->MoveToUndoList(this);
  }
  void Redo() override {
    TZVTableCellData* cell = FCell.get();
    Rows.Get(FRow)->InsertCellObject(FCol, std::move(FCell));
    cell->MoveFromUndoList();
  }

private:
  int FRow, FCol;
  std::unique_ptr<TZVTableCellData> FCell;
};

// Nil slots inserted in a rectangle of rows, covered by cells that were widened (or lengthened).
class TInsertEmptyCellRecord : public TGridRecord {
public:
  TInsertEmptyCellRecord(TZVTableRows& rows, int row, int col, int rowCount, int colCount)
      : TGridRecord(rows), FRow(row), FCol(col), FRowCount(rowCount), FColCount(colCount) {}

protected:
  void Undo() override {
    for (int r = FRow; r < FRow + FRowCount; ++r)
      for (int k = 0; k < FColCount; ++k) Rows.Get(r)->DeleteNoFree(FCol);
  }
  void Redo() override {
    for (int r = FRow; r < FRow + FRowCount; ++r)
      for (int k = 0; k < FColCount; ++k) Rows.Get(r)->InsertEmptySlot(FCol);
  }

private:
  int FRow, FCol, FRowCount, FColCount;
};

// New cells taken out of a rectangle, whose slots a span covers instead.
class TFreeEmptyCellRecord : public TGridRecord {
public:
  TFreeEmptyCellRecord(TZVTableRows& rows, int row, int col, int rowCount, int colCount)
      : TGridRecord(rows), FRow(row), FCol(col), FRowCount(rowCount), FColCount(colCount) {}
  void Redo() override { FCells = Rows.DetachCells(FRow, FCol, FRowCount, FColCount, this); }

protected:
  void Undo() override { Rows.AttachCells(FCells); }

private:
  int FRow, FCol, FRowCount, FColCount;
  TZVHeldCells FCells;
};

// A new cell spread over the new cells to its right: its column span grows and they go.
class TSpreadRecord : public TGridRecord {
public:
  TSpreadRecord(TZVTableRows& rows, int row, int col, int span)
      : TGridRecord(rows), FRow(row), FCol(col), FSpan(span), FOldSpan(rows.Get(row)->Get(col)->ColSpan) {}
  void Redo() override {
    Rows.Get(FRow)->Get(FCol)->ColSpan = FSpan;
    FCells = Rows.DetachCells(FRow, FCol + 1, 1, FSpan - 1, this);
  }

protected:
  void Undo() override {
    Rows.AttachCells(FCells);
    Rows.Get(FRow)->Get(FCol)->ColSpan = FOldSpan;
  }

private:
  int FRow, FCol, FSpan, FOldSpan;
  TZVHeldCells FCells;
};

// Rows of new cells inserted at an index.
class TInsertRowsRecord : public TGridRecord {
public:
  TInsertRowsRecord(TZVTableRows& rows, int index, int count) : TGridRecord(rows), FIndex(index), FCount(count) {}

protected:
  void Undo() override {
    for (int k = 0; k < FCount; ++k) FRowsHeld.push_back(Rows.DetachRow(FIndex, this));
  }
  void Redo() override {
    for (int k = 0; k < FCount; ++k) Rows.AttachRow(FIndex + k, std::move(FRowsHeld[size_t(k)]));
    FRowsHeld.clear();
  }

private:
  int FIndex, FCount;
  std::vector<std::unique_ptr<TZVTableRow>> FRowsHeld;
};

// The part of a cell below (right of) deleted rows (columns) given to a new cell at the split index; undo
// merges it back.
class TSplitRecord : public TGridRecord {
public:
  TSplitRecord(TZVTableRows& rows, int orow, int ocol, int splitIndex, bool byRows, bool adjust)
      : TGridRecord(rows), FRow(orow), FCol(ocol), FByRows(byRows) {
    TZVTableCellData& cell = *rows.Get(orow)->Get(ocol);
    const int last = splitIndex - 1;
    const int oldSpan = byRows ? cell.RowSpan : cell.ColSpan;
    const int newSpan = (byRows ? orow : ocol) + oldSpan - 1 - last;
    auto split = std::make_unique<TZVTableCellData>(nullptr);
    split->AssignAttributesFrom(cell, true, 1, 1);
    split->AssignBounds(cell);
    int32_t& size = byRows ? cell.BestHeight : cell.BestWidth;
    if (byRows) {
      split->ColSpan = cell.ColSpan;
      split->RowSpan = newSpan;
      split->BestHeight = MulDivTrunc(newSpan, cell.BestHeight, oldSpan);
    } else {
      split->RowSpan = cell.RowSpan;
      split->ColSpan = newSpan;
      split->BestWidth = MulDivTrunc(newSpan, cell.BestWidth, oldSpan);
    }
    FOtherSpan = oldSpan;
    FOtherSize = size;
    if (adjust) size = MulDivTrunc(oldSpan - newSpan, size, oldSpan);
    (byRows ? cell.RowSpan : cell.ColSpan) -= newSpan;
    FSplitRow = byRows ? splitIndex : orow;
    FSplitCol = byRows ? ocol : splitIndex;
    rows.Get(FSplitRow)->PutCell(FSplitCol, std::move(split));
  }

protected:
  void SwapOld() {
    TZVTableCellData& cell = *Rows.Get(FRow)->Get(FCol);
    std::swap(FByRows ? cell.RowSpan : cell.ColSpan, FOtherSpan);
    std::swap(FByRows ? cell.BestHeight : cell.BestWidth, FOtherSize);
  }
  void Undo() override {
    FCells = Rows.DetachCells(FSplitRow, FSplitCol, 1, 1, this);
    SwapOld();
  }
  void Redo() override {
    SwapOld();
    Rows.AttachCells(FCells);
  }

private:
  int FRow, FCol, FSplitRow = 0, FSplitCol = 0;
  bool FByRows;
  int32_t FOtherSpan = 0, FOtherSize = 0;
  TZVHeldCells FCells;
};

// Deleted rows, kept with their cells.
class TDeleteRowsRecord : public TGridRecord {
public:
  TDeleteRowsRecord(TZVTableRows& rows, int index, int count) : TGridRecord(rows), FIndex(index), FCount(count) {}
  void Redo() override {
    for (int k = 0; k < FCount; ++k) FRowsHeld.push_back(Rows.DetachRow(FIndex, this));
  }

protected:
  void Undo() override {
    for (int k = 0; k < FCount; ++k) Rows.AttachRow(FIndex + k, std::move(FRowsHeld[size_t(k)]));
    FRowsHeld.clear();
  }

private:
  int FIndex, FCount;
  std::vector<std::unique_ptr<TZVTableRow>> FRowsHeld;
};

// Deleted columns: for each row, its slots of the removed columns (cells or nil).
class TDeleteColumnsRecord : public TGridRecord {
public:
  TDeleteColumnsRecord(TZVTableRows& rows, int index, int count) : TGridRecord(rows), FIndex(index), FCount(count) {}
  void Redo() override {
    FSlots.clear();
    FSlots.resize(size_t(Rows.Count()));
    for (int r = 0; r < Rows.Count(); ++r)
      for (int k = 0; k < FCount; ++k) {
        std::unique_ptr<TZVTableCellData> slot = Rows.Get(r)->DeleteNoFree(FIndex);
        if (slot) slot->MoveToUndoList(this);
        FSlots[size_t(r)].push_back(std::move(slot));
      }
  }

protected:
  void Undo() override {
    for (int r = 0; r < Rows.Count() && size_t(r) < FSlots.size(); ++r)
      for (int k = 0; k < FCount; ++k) {
        TZVTableCellData* cell = FSlots[size_t(r)][size_t(k)].get();
        Rows.Get(r)->InsertCellObject(FIndex + k, std::move(FSlots[size_t(r)][size_t(k)]));
        if (cell) cell->MoveFromUndoList();
      }
    FSlots.clear();
  }

private:
  int FIndex, FCount;
  std::vector<std::vector<std::unique_ptr<TZVTableCellData>>> FSlots;
};

// Cleared cells: the old cells are kept, new empty ones stand in their slots.
class TClearCellsRecord : public TSwapRecord {
public:
  using TSwapRecord::TSwapRecord;
  TZVHeldCells Cells;

protected:
  void Swap() override { Rows.RestoreClearedCells(Cells, this); }
};

// The last count items of from go to the end of to, each as itself, with the style, paragraph and
// option values it had before a merge appended it. An item flagged in filler is one that the appending
// itself added (the empty text that completes a list marker's paragraph when other content follows the
// marker): it belongs to neither cell and is dropped.
struct TItemProps {
  int32_t StyleNo, ParaNo;
  uint8_t Options;
};

void MoveTailItems(TCustomZVData& from, int count, TCustomZVData& to, const std::vector<TItemProps>& props,
                   const std::vector<bool>& filler) {
  const int first = from.ItemCount() - count;
  std::vector<std::unique_ptr<TCustomZVItemInfo>> taken;
  for (int k = 0; k < count; ++k) {
    TCustomZVItemInfo* item = from.ItemObjectAt(first);
    from.RemoveSeqItemFromList(item, false);
    from.RemoveMarkerFromList(item, false);
    if (TZVCPInfo* cp = item->Checkpoint; cp && cp->ItemInfo == item) {
      from.UnlinkCheckpoint(cp, true);
      item->Checkpoint = cp; // carried along into to's chain
    }
    item->FirstDrawItem = -1;
    from.Items().Delete(first);
    if (size_t(k) < filler.size() && filler[size_t(k)]) {
      delete item;
      continue;
    }
    taken.emplace_back(item);
  }
  for (size_t k = 0; k < taken.size(); ++k) {
    TCustomZVItemInfo* item = taken[k].get();
    if (k < props.size()) {
      item->StyleNo = props[k].StyleNo;
      item->ParaNo = props[k].ParaNo;
      item->ItemOptions = props[k].Options;
    }
    const TZVRawByteString raw = item->RawText;
    to.AppendItemObjectAsIs(raw, std::move(taken[k]));
    const int index = to.ItemCount() - 1;
    to.AddSeqItemToList(index);
    to.AddMarkerToList(index);
  }
}

// A merge: the other cells of the rectangle, the items they gave the top left cell, and the top left
// cell's spans and width before and after.
class TMergeRecord : public TGridRecord {
public:
  TMergeRecord(TZVTableRows& rows, int row, int col, int colCount, int rowCount, bool combineWidths)
      : TGridRecord(rows), FRow(row), FCol(col) {
    TZVTableCellData& topLeft = *rows.Get(row)->Get(col);
    FOldRowSpan = topLeft.RowSpan;
    FOldColSpan = topLeft.ColSpan;
    FNewRowSpan = rowCount;
    FNewColSpan = colCount;
    FOldWidth = topLeft.BestWidth;
    FNewWidth = combineWidths ? rows.GetRangeBestWidth(row, col, colCount, rowCount) : topLeft.BestWidth;
    for (int r = row; r < row + rowCount; ++r)
      for (int c = col; c < col + colCount; ++c)
        if (rows.Get(r)->Get(c) && (r != row || c != col)) FCells.push_back({r, c, {}, 0, {}, {}});
  }
  void Redo() override {
    TZVTableCellData& topLeft = *Rows.Get(FRow)->Get(FCol);
    topLeft.BestWidth = FNewWidth;
    for (TEntry& e : FCells) {
      if (e.Cell) {
        TZVHeldCells one;
        one.push_back({e.Row, e.Col, std::move(e.Cell)});
        Rows.AttachCells(one);
      }
      TZVTableCellData& cell = *Rows.Get(e.Row)->Get(e.Col);
      e.Moved = 0;
      e.Props.clear();
      e.Filler.clear();
      if (cell.HasContent(false)) {
        std::vector<const TCustomZVItemInfo*> own;
        for (int i = 0; i < cell.ItemCount(); ++i) {
          TCustomZVItemInfo* item = cell.ItemObjectAt(i);
          own.push_back(item);
          e.Props.push_back({item->StyleNo, item->ParaNo, item->ItemOptions});
        }
        const int before = topLeft.ItemCount();
        topLeft.TakeItemsFrom(cell);
        // The top left cell may have gained more items than the cell gave: the appending completes a
        // paragraph that ends in a list marker with an empty text item. Undo must tell them apart.
        e.Moved = topLeft.ItemCount() - before;
        for (int i = before; i < topLeft.ItemCount(); ++i)
          e.Filler.push_back(std::find(own.begin(), own.end(), topLeft.ItemObjectAt(i)) == own.end());
      }
      TZVHeldCells out = Rows.DetachCells(e.Row, e.Col, 1, 1, this);
      e.Cell = std::move(out.front().Cell);
    }
    topLeft.ColSpan = FNewColSpan;
    topLeft.RowSpan = FNewRowSpan;
  }

protected:
  void Undo() override {
    TZVTableCellData& topLeft = *Rows.Get(FRow)->Get(FCol);
    topLeft.ColSpan = FOldColSpan;
    topLeft.RowSpan = FOldRowSpan;
    for (TEntry& e : FCells) {
      TZVHeldCells one;
      one.push_back({e.Row, e.Col, std::move(e.Cell)});
      Rows.AttachCells(one);
    }
    // The items go back from the last cell to the first, each cell taking the tail it gave.
    for (auto it = FCells.rbegin(); it != FCells.rend(); ++it)
      if (it->Moved > 0)
        MoveTailItems(topLeft, it->Moved, *Rows.Get(it->Row)->Get(it->Col), it->Props, it->Filler);
    topLeft.BestWidth = FOldWidth;
  }

private:
  struct TEntry {
    int Row, Col;
    std::unique_ptr<TZVTableCellData> Cell;
    int Moved;
    std::vector<TItemProps> Props;
    std::vector<bool> Filler; // per item moved: added by the appending, not given by the cell
  };
  int FRow, FCol;
  int32_t FOldRowSpan, FOldColSpan, FNewRowSpan, FNewColSpan, FOldWidth, FNewWidth;
  std::vector<TEntry> FCells;
};

// An unmerge: the cells it made, and the origin cell's spans and sizes before and after.
class TUnmergeRecord : public TGridRecord {
public:
  TUnmergeRecord(TZVTableRows& rows, int row, int col, int32_t rowSpan, int32_t colSpan, int32_t width,
                 int32_t height, TZVHeldCells made)
      : TGridRecord(rows), FRow(row), FCol(col), FOther{rowSpan, colSpan, width, height}, FMade(std::move(made)) {}

protected:
  void SwapOrigin() {
    TZVTableCellData& cell = *Rows.Get(FRow)->Get(FCol);
    std::swap(cell.RowSpan, FOther[0]);
    std::swap(cell.ColSpan, FOther[1]);
    std::swap(cell.BestWidth, FOther[2]);
    std::swap(cell.BestHeight, FOther[3]);
  }
  void Undo() override {
    for (TZVHeldCell& h : FMade) {
      TZVHeldCells one = Rows.DetachCells(h.Row, h.Col, 1, 1, this);
      h.Cell = std::move(one.front().Cell);
    }
    SwapOrigin();
  }
  void Redo() override {
    SwapOrigin();
    for (TZVHeldCell& h : FMade) {
      TZVHeldCells one;
      one.push_back({h.Row, h.Col, std::move(h.Cell)});
      Rows.AttachCells(one);
    }
  }

private:
  int FRow, FCol;
  int32_t FOther[4];
  TZVHeldCells FMade; // positions; the cells while the unmerge is undone
};

} // namespace

// --- the recorded steps of the grid's edits --------------------------------------------------------------

void TZVTableRows::SetCellValue(int row, int col, TZVCellValue which, int32_t value) {
  int32_t& field = ValueOf(*Get(row)->Get(col), which);
  if (field == value) return;
  const int32_t old = std::exchange(field, value);
  if (Recording()) Record(std::make_unique<TCellValueRecord>(*this, row, col, which, old));
}

TZVTableCellData* TZVTableRows::InsertNewCell(int row, int col) {
  TZVTableCellData* cell = Get(row)->InsertCell(col);
  if (Recording()) Record(std::make_unique<TInsertCellRecord>(*this, row, col));
  return cell;
}

void TZVTableRows::InsertEmptySlots(int row, int col, int rowCount, int colCount) {
  if (rowCount <= 0 || colCount <= 0) return;
  for (int r = row; r < row + rowCount; ++r)
    for (int k = 0; k < colCount; ++k) Get(r)->InsertEmptySlot(col);
  if (Recording()) Record(std::make_unique<TInsertEmptyCellRecord>(*this, row, col, rowCount, colCount));
}

void TZVTableRows::FreeCells(int row, int col, int rowCount, int colCount) {
  if (Recording()) {
    auto record = std::make_unique<TFreeEmptyCellRecord>(*this, row, col, rowCount, colCount);
    record->Redo();
    Record(std::move(record));
    return;
  }
  for (int r = row; r < row + rowCount; ++r)
    for (int c = col; c < col + colCount; ++c) Get(r)->PutCell(c, nullptr);
}

void TZVTableRows::SpreadCell(int row, int col, int span) {
  if (Recording()) {
    auto record = std::make_unique<TSpreadRecord>(*this, row, col, span);
    record->Redo();
    Record(std::move(record));
    return;
  }
  Get(row)->Get(col)->ColSpan = span;
  for (int c = col + 1; c < col + span; ++c) Get(row)->PutCell(c, nullptr);
}

void TZVTableRows::InsertNewRows(int index, int count) {
  const int colCount = GetColCount();
  for (int k = 0; k < count; ++k) InsertRow(index, colCount);
  if (Recording()) Record(std::make_unique<TInsertRowsRecord>(*this, index, count));
}

void TZVTableRows::SplitForDelete(int orow, int ocol, int splitIndex, bool byRows, bool adjust) {
  auto record = std::make_unique<TSplitRecord>(*this, orow, ocol, splitIndex, byRows, adjust);
  if (Recording()) Record(std::move(record));
}

void TZVTableRows::ClearCellsRecorded(const std::vector<std::pair<int, int>>& positions) {
  auto record = std::make_unique<TClearCellsRecord>(*this);
  for (auto [r, c] : positions) {
    if (r < 0 || r >= Count() || c < 0 || c >= Get(r)->Count() || !Get(r)->Get(c)) continue;
    TZVTableCellData& old = *Get(r)->Get(c);
    const int text = FirstEmptyTextStyle(old), para = FirstParaStyle(old);
    auto cell = std::make_unique<TZVTableCellData>(nullptr);
    cell->AssignAttributesFrom(old, true, 1, 1);
    cell->AssignBounds(old);
    cell->RowSpan = old.RowSpan;
    cell->ColSpan = old.ColSpan;
    cell->ResetContent(text, para);
    record->Cells.push_back({r, c, std::move(cell)});
  }
  if (record->Cells.empty()) return;
  // The new cells go in as the exchange that undo and redo repeat.
  RestoreClearedCells(record->Cells, record.get());
  Record(std::move(record));
}

namespace zvtable_detail {

void RecordAttributes(TZVTableRows& rows, int row, int col, std::unique_ptr<TZVTableCellData> before) {
  rows.Record(std::make_unique<TAttributesRecord>(rows, row, col, std::move(before)));
}

void RecordEmptyCellStyles(TZVTableRows& rows, int row, int col, int textStyle, int paraStyle) {
  rows.Record(std::make_unique<TEmptyCellStylesRecord>(rows, row, col, textStyle, paraStyle));
}

void RecordDeleteRows(TZVTableRows& rows, int index, int count) {
  auto record = std::make_unique<TDeleteRowsRecord>(rows, index, count);
  record->Redo();
  rows.Record(std::move(record));
}

void RecordDeleteColumns(TZVTableRows& rows, int index, int count) {
  auto record = std::make_unique<TDeleteColumnsRecord>(rows, index, count);
  record->Redo();
  rows.Record(std::move(record));
}

void RecordMerge(TZVTableRows& rows, int row, int col, int colCount, int rowCount, bool combineWidths) {
  auto record = std::make_unique<TMergeRecord>(rows, row, col, colCount, rowCount, combineWidths);
  record->Redo();
  rows.Record(std::move(record));
}

void RecordUnmerge(TZVTableRows& rows, int row, int col, int32_t rowSpan, int32_t colSpan, int32_t bestWidth,
                   int32_t bestHeight, TZVHeldCells made) {
  rows.Record(std::make_unique<TUnmergeRecord>(rows, row, col, rowSpan, colSpan, bestWidth, bestHeight, std::move(made)));
}

TMultiCellRecord::TItemValues TMultiCellRecord::ValuesOf(TCustomZVData& cell, int item) {
  TCustomZVItemInfo* it = cell.ItemObjectAt(item);
  return {item, it->StyleNo, it->ParaNo, it->ItemOptions, cell.RawItemTextAt(item), it->GetAssociatedTextStyleNo()};
}

void TMultiCellRecord::Exchange(TCustomZVData& cell, TItemValues& values) {
  TItemValues now = ValuesOf(cell, values.Item);
  TCustomZVItemInfo* it = cell.ItemObjectAt(values.Item);
  it->StyleNo = values.StyleNo;
  it->ParaNo = values.ParaNo;
  it->ItemOptions = values.Options;
  if (values.Raw != now.Raw) cell.Items().SetItem(values.Item, values.Raw);
  if (values.AssociatedStyle != now.AssociatedStyle) it->SetAssociatedTextStyleNo(values.AssociatedStyle);
  values = std::move(now);
}

bool TMultiCellRecord::ApplyToCell(int row, int col, int kind, int value) {
  TZVTableCellData& cell = *FGrid.Get(row)->Get(col);
  std::vector<TItemValues> before;
  before.reserve(size_t(cell.ItemCount()));
  for (int i = 0; i < cell.ItemCount(); ++i) before.push_back(ValuesOf(cell, i));
  bool changed = false;
  try {
    changed = ZVApplyStyleOpToAll(cell, kind, value);
  } catch (...) {
    for (TItemValues& v : before) Exchange(cell, v);
    throw;
  }
  int count = 0;
  for (TItemValues& v : before) {
    const TItemValues now = ValuesOf(cell, v.Item);
    if (now.StyleNo == v.StyleNo && now.ParaNo == v.ParaNo && now.Options == v.Options && now.Raw == v.Raw &&
        now.AssociatedStyle == v.AssociatedStyle)
      continue;
    FUndoList.push_back(std::move(v));
    ++count;
  }
  if (count > 0) {
    FRows.push_back(row);
    FCols.push_back(col);
    FCounts.push_back(count);
  }
  return changed || count > 0;
}

void TMultiCellRecord::Apply(bool undo) {
  // Each entry is an exchange of one item's values: the cells are visited last first to undo, first first
  // to redo, as the grid's other records of a step are.
  std::vector<size_t> starts(FCounts.size());
  size_t at = 0;
  for (size_t k = 0; k < FCounts.size(); ++k) {
    starts[k] = at;
    at += size_t(FCounts[k]);
  }
  for (size_t n = 0; n < FCounts.size(); ++n) {
    const size_t k = undo ? FCounts.size() - 1 - n : n;
    TZVTableCellData& cell = *FGrid.Get(FRows[k])->Get(FCols[k]);
    for (size_t e = starts[k]; e < starts[k] + size_t(FCounts[k]); ++e) Exchange(cell, FUndoList[e]);
  }
  if (FGrid.Table) FGrid.Table->MarkChanged();
}

} // namespace zvtable_detail

} // namespace qzr
