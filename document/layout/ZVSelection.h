// The selection of a view: an anchor and the caret in one document (the root or a table cell), or a block
// of cells of one table; its plain text, its ZVF, linear caret positions across the document tree and the
// search for a checkpoint.
//
// Notes on the design:
//  1. The cell block is kept where the table keeps it (its selection fields); the selection only points to
//     the table that holds one, and drops it when the caret is put anywhere.
//  2. Linear positions count, before the caret, each UTF-16 unit of text, each non-text item, each start of
//     a paragraph or of a line inside one, and for a table one before its first cell and one after each
//     cell, whose contents count as their own documents. So every caret place has its own number and
//     reading then setting a number puts the caret back where it was.
//  3. SelectedText stands alone so that a plain-text writer can take its place.
#pragma once

#include "document/layout/ZVCaret.h"

#include <cstdint>
#include <functional>

namespace qzr {

class TStream;
class TZVTableItemInfo;

class TZVSelection {
public:
  explicit TZVSelection(TCustomZVFormattedData& root);

  TCustomZVFormattedData& Root() const { return FRoot; }
  const TZVCaretPos& Caret() const { return FCaret; }
  const TZVCaretPos& Anchor() const { return FAnchor; }
  // The document of the caret (the active one).
  TCustomZVFormattedData& Doc() const { return *FCaret.Doc; }
  // The table whose cell block is selected, nil when none.
  TZVTableItemInfo* CellTable() const { return FCellTable; }

  // Caret at the root's start, nothing selected, no cell block.
  void Reset();
  // Puts the caret at pos; with extend the anchor stays (inside pos's document: a position in another
  // document starts a new selection there). Drops a cell block.
  void SetCaret(const TZVCaretPos& pos, bool extend);
  void SetRange(const TZVCaretPos& anchor, const TZVCaretPos& caret);
  // The item and offset bounds in the active document, each clamped into it.
  void SetBounds(int startItem, int startOffs, int endItem, int endOffs);
  void SelectAll();
  void Collapse();
  bool HasSelection() const;
  // The selection in document order (anchor and caret sorted).
  void Ordered(TZVCaretPos& first, TZVCaretPos& last) const;
  // Whether pos lies inside the selection (its own document, the cells of a selected table or block, or a
  // table selected whole).
  bool Contains(const TZVCaretPos& pos) const;

  // A block of cells: origin (row, col) extended by the offsets; the caret leaves the cells for the
  // table's place in its document.
  void SelectCells(TZVTableItemInfo& table, int row, int col, int rowOffs, int colOffs);
  // The block the table has selected by itself becomes the selection.
  void AdoptCells(TZVTableItemInfo& table);
  // After a re-format or any change of the documents: drops positions of documents no longer in the
  // tree, clamps the rest.
  void Validate();
  // Documents outside the root's tree that may hold the caret (the layout's note texts), asked by address
  // only; unset, none.
  std::function<bool(const TCustomZVFormattedData*)> OtherDocuments;

private:
  TCustomZVFormattedData& FRoot;
  TZVCaretPos FCaret;
  TZVCaretPos FAnchor;
  TZVTableItemInfo* FCellTable = nullptr;
};

// The text of a range of one document: UTF-16, CR LF before each paragraph start, a tab for each tab
// item, the shown text of labels, numbered sequences and note references, a table's cells as
// CellsText. Non-text items count only when the range holds them whole.
UnicodeString RangeText(TCustomZVFormattedData& doc, const TZVCaretPos& first, const TZVCaretPos& last);
// A table's cells (or the block of them) in rows: cells between TextColSeparator, rows between
// TextRowSeparator.
UnicodeString CellsText(TZVTableItemInfo& table, int topRow, int leftCol, int rowCount, int colCount);
// What the selection shows as plain text.
UnicodeString SelectedText(const TZVSelection& selection);

// Whether doc is the root or a cell document inside it (found from the root down: doc is never read, it
// may be gone).
bool DocumentInTree(TCustomZVFormattedData& root, TCustomZVFormattedData* doc);

// Linear positions (note 2).
int64_t LinearPosition(TCustomZVFormattedData& root, const TZVCaretPos& pos);
TZVCaretPos PositionOfLinear(TCustomZVFormattedData& root, int64_t linear);

// The first checkpoint in document order (cells included) named name without regard to case.
bool FindCheckpoint(TCustomZVFormattedData& root, const UnicodeString& name, TZVCaretPos& pos);

// The selection as ZVF of scope 1 (a cell block through its table, a cell's selection through the root's
// active sub-document). False without a selection or when the write fails.
bool SaveSelectionZVF(const TZVSelection& selection, TStream& stream);
// The picture item when the selection holds nothing but one picture, else nil.
TCustomZVItemInfo* LonePicture(const TZVSelection& selection);

// What the selection covers on the screen, for painting: text of a line to paint again in the selected
// look, clipped to Rect, or a whole item or cell to shade. View coordinates.
struct TZVSelectionRect {
  TZVRect Rect;
  TCustomZVFormattedData* Doc = nullptr; // the text's document and line; nil for a shaded rectangle
  int Line = -1;
  bool Overlay = false;
};
// The rectangles of the selection that meet view rows [top, bottom); wholeLines (the sheet's zvssLines)
// joins each line's parts into one band that runs to the line's end where the selection goes on.
void SelectionRects(TZVCaretGeometry& geometry, const TZVSelection& selection, bool wholeLines, int top, int bottom,
                    std::vector<TZVSelectionRect>& out);

// Cell blocks of a table: whole rows, whole columns, a block started at a cell.
void SelectRows(TZVSelection& selection, TZVTableItemInfo& table, int startRow, int count);
void SelectCols(TZVSelection& selection, TZVTableItemInfo& table, int startCol, int count);
bool StartCellSelection(TZVSelection& selection, TZVTableItemInfo& table, int row, int col);
// Whether the table lies wholly inside its document's selection.
bool IsInDocumentSelection(const TZVSelection& selection, TZVTableItemInfo& table);

} // namespace qzr
