// The caret of a view: a position (document, item, offset) in the root document or in a table cell, the
// whole-character and word steps between positions, and its geometry over the last layout (hit testing,
// the caret's rectangle, the moves that need lines: up, down, home, end, page up and down).
//
// Offsets are those of the document container: a text item's run from CaretOffsetBefore (1) to
// CaretOffsetAfter (its length in stored characters + 1), any other item's from 0 (before it) to 1
// (after it). Stored characters are UTF-16 units for Unicode items and bytes for 8-bit items.
//
// Notes on the design:
//  1. A step never splits a character: 8-bit items of the double-byte code pages (932, 936, 949, 950,
//     1361) step over a lead byte and its trail byte together, UTF-16 items over whole grapheme clusters
//     (ICU), so never into a surrogate pair or between a letter and its combining marks.
//  2. Where one item ends and the next goes on in the same line of the text (no line or paragraph start
//     between them) the two positions are one place; the steps and hit tests give the end of the
//     earlier item (Canonical), so that every place is met once and has one linear position. Where the
//     layout wraps between two such items the caret shows at the end of the upper line.
//  3. View coordinates are pixels at 100 % of the pages standing one under the other without gaps (the
//     paged view's column): x from the page's left edge, y from the first page's top.
//  4. Content turned in a rotated cell is hit and placed through its turn (TZVPlace): the caret of a
//     line turned sideways is a horizontal bar. A table cut over pages repeats its heading rows at the top
//     of each later part; a point on a repeated heading row hits the heading's own cell, and the caret
//     stays on the page where it was put (the page of the last hit test or move) while that page shows
//     the cell.
//  5. The texts of footnotes at a page's foot and of endnotes are documents of their own (the layout's
//     note texts): a point on one hits it, and moves stay inside it. Tables inside a note's text are
//     passed over as one item.
//  6. Everything answers for any input: positions out of range are clamped, positions of a document
//     that changed are clamped again (Clamp), clicks beside or between pages take the nearest line.
#pragma once

#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVFormatter.h"
#include "document/layout/ZVJumps.h"
#include "document/model/ZVFormattedData.h"

#include <map>
#include <memory>
#include <vector>

namespace qzr {

class TZVTableItemInfo;
class TZVTableCellData;

struct TZVCaretPos {
  TCustomZVFormattedData* Doc = nullptr;
  int Item = 0;
  int Offs = 0;
  bool operator==(const TZVCaretPos&) const = default;
};

// --- characters and words (no layout needed) ---

// The next and previous whole-character offsets inside an item; at the item's end (start) the offset itself.
int NextCharPos(TCustomZVData& doc, int item, int offs);
int PrevCharPos(TCustomZVData& doc, int item, int offs);
// A caret offset of a text item as an index into its UTF-16 text (ItemTextAt), and back; they differ for
// the double-byte code pages only.
int TextIndexOfOffset(TCustomZVData& doc, int item, int offs);
int OffsetOfTextIndex(TCustomZVData& doc, int item, int index);

// The position inside doc: item and offset clamped (an empty document answers item 0, offset 0).
TZVCaretPos ClampPos(TZVCaretPos pos);
// The earlier of two equal-looking positions (see note 2).
TZVCaretPos Canonical(TZVCaretPos pos);
// Position comparisons inside one document.
bool PosBefore(const TZVCaretPos& a, const TZVCaretPos& b);
TZVCaretPos DocStart(TCustomZVFormattedData& doc);
TZVCaretPos DocEnd(TCustomZVFormattedData& doc);

// One whole character (or item) to the right or left inside the position's document; false at its end.
bool StepRight(TZVCaretPos& pos);
bool StepLeft(TZVCaretPos& pos);
// To the start of the next word, or of the word before; false at the document's end (start).
bool WordRight(TZVCaretPos& pos);
bool WordLeft(TZVCaretPos& pos);
// The word around the position (delimiters of the document; a non-text item is a word of its own).
void WordAt(const TZVCaretPos& pos, TZVCaretPos& first, TZVCaretPos& last);
// The paragraph around the position.
void ParagraphAt(const TZVCaretPos& pos, TZVCaretPos& first, TZVCaretPos& last);

// The first item of the line that holds item (by the last layout; without one, by the items' own line
// starts), and the last.
int FirstItemOfLine(TCustomZVFormattedData& doc, int item);
int LastItemOfLine(TCustomZVFormattedData& doc, int item);
// Widens a range of the document to whole lines of the last layout.
void ExpandToLines(TZVCaretPos& first, TZVCaretPos& last);

// --- the document tree ---

// The table and cell that hold a cell document; false for a document that is not a laid-out cell.
bool CellOwner(TCustomZVFormattedData& doc, TZVTableItemInfo*& table, int& row, int& col,
               TCustomZVFormattedData*& container, int& tableItem);
// The cell at (row, col) of the table as a laid-out document, nil when there is none.
TCustomZVFormattedData* CellDoc(TZVTableItemInfo& table, int row, int col);

// --- geometry over the last layout ---

enum TZVCaretMove : uint8_t {
  zvcmLeft, zvcmRight, zvcmUp, zvcmDown, zvcmLineStart, zvcmLineEnd, zvcmDocStart, zvcmDocEnd, zvcmPageUp,
  zvcmPageDown, zvcmWordLeft, zvcmWordRight, zvcmNextCell, zvcmPrevCell
};

class TZVCaretGeometry {
public:
  // measuring: the canvas the layout was formatted on (its widths decide the caret's x).
  TZVCaretGeometry(TZVDocumentLayout& layout, TCustomZevoVeve& host, TZVCanvas& measuring);
  // Forgets what was derived from the last layout (call after each Format).
  void Reset();

  int PageHeight() const;
  // The position nearest to the point (view coordinates); in a table, inside the cell under it. With
  // inDoc set, only inside that document (a drag that stays in its cell).
  TZVCaretPos HitTest(int x, int y, TCustomZVFormattedData* inDoc = nullptr);
  // The table under the point: the table, its item, and the point in the table's coordinates.
  bool TableAt(int x, int y, TZVTableItemInfo*& table, int& tableX, int& tableY);
  // The caret's rectangle (view coordinates, one pixel wide); false when the position is not laid out.
  bool CaretRect(const TZVCaretPos& pos, TZVRect& rect);
  // The box of a line of a document and where its (0, 0) is (view coordinates).
  bool LineRect(TCustomZVFormattedData& doc, int line, TZVRect& rect);
  bool DocOrigin(TCustomZVFormattedData& doc, int& x, int& y);
  // A rectangle in a document's coordinates (line: the root line it lies on) as the view shows it, turned
  // content included; the box of a cell in the view.
  bool DocRect(TCustomZVFormattedData& doc, int line, const TZVRect& inDoc, TZVRect& rect);
  bool CellRect(TZVTableCellData& cell, TZVRect& rect);
  // Whether the document's content is turned (a rotated cell, or inside one).
  bool Turned(TCustomZVFormattedData& doc);
  // The line of the document that shows the position (-1 when none).
  int LineOf(const TZVCaretPos& pos);
  // x of the position inside its document (document coordinates); -1 when not laid out.
  int XOf(const TZVCaretPos& pos);
  // A move; desiredX keeps the column of a run of vertical moves (-1: take the caret's). pageStep: the
  // view's height at 100 % for page moves.
  TZVCaretPos Move(const TZVCaretPos& pos, TZVCaretMove move, int& desiredX, int pageStep);
  // The position at x on a line of a document.
  TZVCaretPos OnLine(TCustomZVFormattedData& doc, int line, int x);
  // x of a UTF-16 index of a text piece's item inside the piece (document coordinates).
  int XInPiece(TCustomZVFormattedData& doc, int piece, int textIndex);

private:
  struct TBandRef {
    int Page = -1;
    int Band = -1;
  };
  // How the outermost table of a cell document stands on the band that shows it.
  struct TShown {
    TZVTableItemInfo* Table = nullptr; // the outermost table
    int Row = -1;                      // the row of the outermost table that holds the document
    int Part = -1;                     // the part the band shows (-1: the whole table)
    int How = 0;                       // 1 among the part's own rows, 2 as a repeated heading row
    int FirstRow = 0, Heads = 0;       // the part's first own row, and its heading rows repeated above
  };
  struct TNoteRef {
    int Page = 0;
    TZVNoteBand Band;
  };
  void BuildLineBands();
  // The note text under a point (or the nearest below a page's body text): its band, page and the point's
  // y in the band; false when none.
  bool NoteAt(int y, TZVNoteBand& band, int& page, int& inBand);
  bool HitNote(int x, int y, TZVCaretPos& pos);
  // The root line and the y inside the root document of a point in view coordinates; the page and the
  // table part of the band there.
  bool RootPoint(int x, int y, int& docX, int& docY, int& firstLine, int& endLine, int& page, int& part);
  TZVCaretPos HitDoc(TCustomZVFormattedData& doc, int x, int y, int firstLine, int endLine, int depth, int part);
  // Where a document's content stands in the view (line: the root line, for the root document).
  bool PlaceOf(TCustomZVFormattedData& doc, int line, TZVPlace& place, TShown* shown = nullptr);
  int PieceOfPos(const TZVCaretPos& pos, int* lineOut);
  // The widths of units [from, to) of a text item and the measuring windows round them (decoded and
  // measured once, cached), in the item's font.
  TZVTextWidths& WidthsOf(TCustomZVFormattedData& doc, int item, size_t from, size_t to);

  TZVDocumentLayout& FLayout;
  TCustomZevoVeve& FHost;
  TZVCanvas& FCanvas;
  std::vector<TBandRef> FLineBand; // root line -> the first band that shows it
  std::map<const TCustomZVFormattedData*, std::vector<TNoteRef>> FNoteBands; // note text -> where pages show it
  int FHintPage = -1;               // the page the caret was last put on (note 4)
  bool FBuilt = false;
  TCustomZVFormattedData* FCachedDoc = nullptr;
  int FCachedItem = -1;
  std::unique_ptr<TZVTextWidths> FWidths;
  UnicodeString FCachedText; // units [FCachedBase, FCachedBase + size) of the cached item's text
  size_t FCachedBase = 0;
  int FCachedStyle = 0;
};

} // namespace qzr
