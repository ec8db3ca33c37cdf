// The formatted-document layer: a document together with the records its last layout left, so that
// painting, printing and listing read positions instead of measuring again. The root document of a view
// and every table cell derive from it; the layout (document/layout/) fills the records, the model only
// keeps them and answers the neutral layout questions that a document without a window is asked.
//
// Units: pixels at 100 % (96 dots per inch), in the coordinates of this document: its top left corner is
// (0, 0) and x grows to the right, y downwards. A table cell's records are in the cell's content area.
//
// Invariants (kept by ClearLayout and AddPiece, checked by the layout tests):
//  1. Lines are in document order; each line's pieces are Pieces[FirstPiece, FirstPiece + PieceCount), the
//     lines' ranges follow one another without gaps.
//  2. An item's FirstDrawItem is the index of its logically first piece (on a right-to-left line that may
//     stand after later ones), -1 while it has none (hidden content, or no layout since the last
//     ClearLayout).
//  3. Every record refers to items by index: a change of the item list makes the records stale until the
//     next layout (ClearLayout first); readers check indexes against the item count.
#pragma once

#include "document/model/CZVData.h"

#include <memory>
#include <vector>

namespace qzr {

// One piece of an item on a line. Text pieces cover Length UTF-16 units of the item's text from Offs
// (0-based); other items have one piece with their layout record.
struct TZVLinePiece {
  int ItemNo = -1;
  int Offs = 0;
  int Length = 0;
  int Left = 0;   // the piece's box; for text Top is the top of the text (baseline - the style's ascent)
  int Top = 0;
  int Width = 0;
  int Height = 0;
  // The bidirectional embedding level: odd reads right to left (the text is drawn so, its first unit at
  // the right end). A line keeps its pieces in visual order, left to right.
  uint8_t Level = 0;
  std::unique_ptr<TZVDrawItem> Record; // non-text items: the item's layout record (kept equal to the box)
  // How far a table's cut over pages moved the piece down and made it taller (a nested table that grew),
  // its record with it; taken back before the next cut (ZVTablePrint.cpp).
  int CutMove = 0;
  int CutGrow = 0;
};

// One line: a box across the paragraph's text area, with its pieces.
struct TZVLineInfo {
  int FirstPiece = 0;
  int PieceCount = 0;
  int Left = 0;     // the box of what the line shows
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Baseline = 0; // distance of the baseline from Top
  int Para = 0;     // index in Paras
  // Room above Top that belongs to the paragraph's own box (its border and background), kept when the line
  // starts a page; the rest of the gap to the line before (paragraph spacing) is dropped there.
  int RoomAbove = 0;
  // How far a table's cut over pages moved the line down and made it taller, as for a piece.
  int CutMove = 0;
  int CutGrow = 0;
};

// One paragraph as laid out (a full-line item counts as a paragraph of its own).
struct TZVParaBox {
  int ParaNo = 0;      // paragraph style
  int FirstItem = 0;
  int FirstLine = 0;
  int LineCount = 0;
  int Left = 0;        // the text area between the indents
  int Right = 0;
  int RoomAbove = 0;   // border and background room above the first line and below the last
  int RoomBelow = 0;
  bool PageBreakBefore = false;
  bool KeepLinesTogether = false;
  bool KeepWithNext = false;
  int YBefore = 0;     // where the paragraph's room began (after the paragraph before), for re-formatting
  bool Plain = false;  // left to right without any right-to-left text: its lines are in logical order
};

class TCustomZVFormattedData : public TCustomZVData {
public:
  // --- the last layout ---
  std::vector<TZVLinePiece> Pieces;
  std::vector<TZVLineInfo> Lines;
  std::vector<TZVParaBox> Paras;
  int DocumentWidth = 0;  // the width the document was laid out at
  int DocumentHeight = 0; // from the top of the first line's room to the bottom of the last paragraph
  int DocumentCutGrow = 0; // what a table's cut over pages added to DocumentHeight, as for a line
  int FocusedItemNo = -1; // the item that has the keyboard focus; -1 for none

  // Moves the focus to the next (or previous) item after FocusedItemNo that takes it: one the keyboard
  // may focus (style trait 3), a control (trait 7), or an item that moves it inside itself (a table). A
  // control is asked to take the focus. False, with FocusedItemNo -1, past the last one.
  bool FocusNextItem(bool backwards);
  // The focused item drops the focus it holds inside; FocusedItemNo becomes -1.
  void DropFocus();

  // Drops every record and sets every item's FirstDrawItem to -1.
  void ClearLayout();
  // Appends a piece to the last line (opened by AddLine) and keeps FirstDrawItem; answers its index.
  int AddPiece(TZVLinePiece piece);
  void AddLine(const TZVLineInfo& line);

  // Where this document's (0, 0) lies in its outermost document's coordinates (a cell inside its table);
  // the layout sets it, painting and hit testing of sub-documents read it.
  int ClientLeft() const { return FClientLeft; }
  int ClientTop() const { return FClientTop; }
  void SetClientOrigin(int left, int top) {
    FClientLeft = left;
    FClientTop = top;
  }

  // --- the neutral answers of a document without a window of its own (scrolling, caret, selection) ---
  virtual int GetHOffs() { return 0; }
  virtual int GetVOffs() { return 0; }
  virtual int GetAreaWidth() { return DocumentWidth; }
  virtual int GetAreaHeight() { return DocumentHeight; }
  virtual int GetCaretItemNo() { return -1; }
  virtual int GetCaretOffset() { return 0; }
  virtual int GetSelectionStartItemNo() { return -1; }
  virtual int GetSelectionEndItemNo() { return -1; }
  virtual void ScrollTo(int y) {}
  virtual void ShowCaret() {}
  virtual void HideCaret() {}
  virtual void Deselect() {}
  virtual int GetLastItemIndex() { return ItemCount() - 1; }
  // 107 (the laid-down I-beam) for content turned sideways, else the outermost document's cursor.
  virtual int GetMouseCursor();
  // The rectangle in this document's coordinates is moved into the outermost document's and passed on;
  // the root (no outer document) keeps it as the area to repaint.
  virtual void InvalidateRect(const TZVRect& rect);
  TZVRect InvalidRect() const { return FInvalidRect; }

  // While set, saves take these bounds instead of the whole document's (the paged layout saves a printed
  // page's part so). Not owned; whoever sets it clears it.
  const TZVSaveBounds* SaveBoundsOverride = nullptr;
  TZVSaveBounds GetSaveBounds() override;
  // While set, a selection save writes this sub-document's selection instead (a view's chosen cell).
  // Not owned; whoever sets it clears it.
  TCustomZVData* ActiveSubDataOverride = nullptr;
  TCustomZVData* GetActiveSubData() override { return ActiveSubDataOverride; }

private:
  int FClientLeft = 0;
  int FClientTop = 0;
  TZVRect FInvalidRect;
};

} // namespace qzr
