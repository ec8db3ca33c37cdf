// Hyperlinks of a formatted document: their numbers, the item a number stands for, and what lies under a
// point of a page (the link the mouse is over, the character under a right click).
//
// Numbers: every item that is a hyperlink (style trait 2) gets the next number in document order; the
// links of a table's cells are numbered where the table stands, cell by cell, rows from the top and
// columns from the left, nested tables inside their cells; the links of a footnote's or endnote's text
// right after its note. A link reports FirstLinkNumber of its document plus its number, and every cell and
// note text takes its main document's FirstLinkNumber, so numbers are unique in the whole document.
//
// Hit testing reads only the records the last layout left: a page's bands, their lines and pieces, and
// for an item that holds sub-documents (style trait 10: tables) the cell under the point
// (GetSubDocumentAt), whose own lines are searched in its coordinates (turned back for rotated content),
// and the texts of the notes a page shows at its foot and as endnotes. Points beside a page, between
// lines, or on stale records (an item index the document no longer has) hit nothing.
#pragma once

#include "document/graphics/ZVCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "platform/Strings.h"

#include <vector>

namespace qzr {

class TCustomZVData;
class TCustomZVFormattedData;
class TCustomZVItemInfo;
class TZVStyle;
class TZVDrawItem;
class TZVTableItemInfo;
class TZVTableCellData;
class IZVStyleSheet;

// Numbers the hyperlinks of doc and of its tables' cells from 0; answers how many there are.
int AdjustJumpNumbers(TCustomZVData& doc);

// The document (doc or a cell inside it) and item that bear jump id, as numbered last; false, with doc
// nil and itemNo -1, when no link bears it.
bool FindJumpLocation(TCustomZVData& root, int id, TCustomZVData*& doc, int& itemNo);

// What a point hits.
struct TZVHitInfo {
  TCustomZVFormattedData* Doc = nullptr; // the innermost document under the point (a cell, or the body)
  int ItemNo = -1;                        // the item of Doc under the point; -1 for none
  int Offs = -1;                          // a text item: the 0-based character under the point (with a canvas)
  int X = 0, Y = 0;                       // the point in Doc's coordinates
  bool InSubDocArea = false;              // the item holds sub-documents, but none lies under the point
};

// Hits lines [firstLine, endLine) of doc at (x, y) in its coordinates; a table under the point is entered
// through the cell there. With a canvas the character under the point is found too. False when no item
// lies under the point (hit.Doc is still the innermost document met).
bool HitTestDocument(TCustomZVFormattedData& doc, int firstLine, int endLine, int x, int y, TZVHitInfo& hit,
                     TZVCanvas* canvas = nullptr);

// Hits the body text of page pageNo (0-based) at (x, y) in page coordinates (the page's top left corner at
// (0, 0), 96 dpi). False for a page out of range, a point outside its bands, or on no item.
bool HitTestPage(TZVDocumentLayout& layout, int pageNo, int x, int y, TZVHitInfo& hit, TZVCanvas* canvas = nullptr);

// A placement of a document's content (u, v) in outer coordinates (x, y), turned by quarter turns:
// x = X + A*u + B*v, y = Y + C*u + D*v, the matrix a rotation (its inverse is its transpose).
struct TZVPlace {
  int64_t X = 0, Y = 0;
  int A = 1, B = 0, C = 0, D = 1;
  void Map(int64_t u, int64_t v, int64_t& x, int64_t& y) const;
  void Unmap(int64_t x, int64_t y, int64_t& u, int64_t& v) const;
  // This placement applied after inner (inner's outer coordinates are this one's content).
  TZVPlace After(const TZVPlace& inner) const;
  bool Turned() const { return A != 1 || D != 1; }
};

// Where a cell's content stands in its table's coordinates, turned as the cell's Rotation paints it
// (about the corner of the content area where the content's top left corner lands).
TZVPlace CellContentPlace(TZVTableItemInfo& table, TZVTableCellData& cell, IZVStyleSheet* sheet);

// A table cut over pages: the table's y of a point py below the top of part `part` (record: the table's
// layout record) as it is painted, the repeated heading rows at their own places, then the part's band of
// rows; and back, for a table y in row `row` (a heading row repeated above the part stays where the part
// repeats it). Without a part, y itself.
int PartToTableY(const TZVTableItemInfo& table, const TZVDrawItem* record, int part, int py);
int TableToPartY(const TZVTableItemInfo& table, const TZVDrawItem* record, int part, int row, int ty);
// Whether part `part` shows row `row`: 1 among its own rows, 2 as a repeated heading row, 0 not at all.
int PartShowsRow(const TZVTableItemInfo& table, const TZVDrawItem* record, int part, int row);

// The x of each character boundary of a text piece (count + 1 entries, the first 0, the last the piece's
// width), measured in the text style on canvas and spread over the piece's laid-out width.
std::vector<int> PieceCharEdges(TZVCanvas& canvas, TZVStyle* style, int styleNo, std::u16string_view text, int width);

} // namespace qzr
