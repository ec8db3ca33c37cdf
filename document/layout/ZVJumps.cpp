/*
 * Turns points on a page or in a document into the item and character under them, and numbers the
 * links of a document tree so that an id leads back to its link. A page hit finds the band under
 * the point, turns page y into document y, then finds the line and the piece; a table piece sends
 * the point on into the cell's own lines, through the same code. Numbering and lookup share one
 * walk over the tree, so AdjustJumpNumbers has to run before FindJumpLocation can match ids. Both
 * directions between a table and its printed parts rest on the same row starts and part record.
 */
#include "document/layout/ZVJumps.h"

#include "document/model/ZVFormattedData.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVNote.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"

#include <algorithm>

namespace qzr {

namespace {

bool IsLink(TCustomZVItemInfo& item, IZVStyleSheet* sheet) { return item.HasStyleTrait(2, sheet); }

constexpr int kMaxDepth = 64; // nesting of tables and notes that numbering follows

// Calls fn(doc, itemNo) for every link in document order: the links of a table's cells where the table
// stands, cell by cell, and those of a note's text right after the note. False stops the walk.
template <class F>
bool WalkLinks(TCustomZVData& doc, int depth, F& fn) {
  // Returning true skips what lies deeper but lets the walk go on. Numbering and lookup stop at
  // the same depth, so a link that got no number is not looked for either.
  if (depth > kMaxDepth) return true;
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  for (int i = 0; i < doc.ItemCount(); ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (IsLink(*item, sheet) && !fn(doc, i)) return false;
    if (auto* table = dynamic_cast<TZVTableItemInfo*>(item)) {
      // ForEachCell gets no stop signal from the callback, so go makes the remaining cells do
      // nothing and carries the stop out to the caller.
      bool go = true;
      table->ForEachCell([&](TZVTableCellData& cell, int, int) {
        if (go) go = WalkLinks(*cell.GetWorkingData(), depth + 1, fn);
      });
      if (!go) return false;
    } else if (auto* note = dynamic_cast<TCustomZVNoteItemInfo*>(item); note && note->Document) {
      if (!WalkLinks(*note->Document, depth + 1, fn)) return false;
    }
  }
  return true;
}

// Gives the part only when its arithmetic can be done: the record is a table's, the part exists,
// RowIndices holds at least a first row and an exclusive end, and there is a start for each row.
// On null the callers treat the table as uncut.
const TZVTablePrintPart* PartOf(const TZVTableItemInfo& table, const TZVDrawItem* record, int part) {
  const auto* tableRecord = dynamic_cast<const TZVTableDrawItem*>(record);
  const TZVTablePrintPart* p = tableRecord && part >= 0 ? tableRecord->Part(part) : nullptr;
  const int m = table.GetRowCount();
  if (!p || m <= 0 || p->RowIndices.Count() < 2 || table.FormattingInfo().RowStarts.Count() < m) return nullptr;
  return p;
}

// Declared ahead because HitLines and HitSubDocument call each other, one round for each nested
// table.
bool HitLines(TCustomZVFormattedData& doc, int firstLine, int endLine, int x, int y, int part, TZVHitInfo& hit,
              TZVCanvas* canvas);

// A point on an item that holds sub-documents: the cell under it, entered at its content's origin.
bool HitSubDocument(TCustomZVFormattedData& doc, TCustomZVItemInfo& item, const TZVLinePiece& piece, int x, int y,
                    int part, TZVHitInfo& hit, TZVCanvas* canvas) {
  int tx = static_cast<int>(std::clamp<int64_t>(int64_t(x) - piece.Left, INT32_MIN, INT32_MAX));
  int ty = static_cast<int>(std::clamp<int64_t>(int64_t(y) - piece.Top, INT32_MIN, INT32_MAX));
  auto* table = dynamic_cast<TZVTableItemInfo*>(&item);
  // A cut table is hit in the coordinates of its part, while cells are looked up in those of the
  // whole table, so y is converted before the lookup.
  if (table && part >= 0) ty = PartToTableY(*table, piece.Record.get(), part, ty);
  auto* cell = dynamic_cast<TZVTableCellData*>(item.GetSubDocumentAt(tx, ty, &doc));
  if (!table || !cell) {
    // No cell under the point: the hit stays with the item in the outer document, and only this
    // flag tells that its inner area was reached.
    hit.InSubDocArea = true;
    return true;
  }
  // Content turned sideways is entered through its turn.
  int64_t u, v;
  CellContentPlace(*table, *cell, table->StyleSheetOf(&doc)).Unmap(tx, ty, u, v);
  const int cx = static_cast<int>(std::clamp<int64_t>(u, INT32_MIN, INT32_MAX));
  const int cy = static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  TZVHitInfo inner;
  const bool found = HitLines(*cell, 0, static_cast<int>(cell->Lines.size()), cx, cy, -1, inner, canvas);
  // Copied even when nothing was found, so after false hit.Doc names the cell and no longer the
  // outer document.
  hit = inner;
  return found;
}

bool HitLines(TCustomZVFormattedData& doc, int firstLine, int endLine, int x, int y, int part, TZVHitInfo& hit,
              TZVCanvas* canvas) {
  hit = TZVHitInfo{};
  hit.Doc = &doc;
  hit.X = x;
  hit.Y = y;
  const int lineCount = static_cast<int>(doc.Lines.size());
  firstLine = std::clamp(firstLine, 0, lineCount);
  endLine = std::clamp(endLine, firstLine, lineCount);
  if (firstLine == endLine) return false;
  // Lines stand top down: the last one starting at or above y is the only one that can hold it.
  auto begin = doc.Lines.begin() + firstLine, end = doc.Lines.begin() + endLine;
  // Needs Top in ascending order. With tops 0, 20 and 40 and y = 25 it yields the line at 40, and
  // the one before it, at 20, is tested. A y above the first line gives begin, which has no line
  // before it.
  auto it = std::upper_bound(begin, end, y, [](int v, const TZVLineInfo& line) { return v < line.Top; });
  if (it == begin) return false;
  const TZVLineInfo& line = *(it - 1);
  const int itemCount = doc.ItemCount();
  const int pieceCount = static_cast<int>(doc.Pieces.size());
  const int64_t lineBottom = int64_t(line.Top) + line.Height;
  for (int pi = std::max(line.FirstPiece, 0); pi < std::min(line.FirstPiece + line.PieceCount, pieceCount); ++pi) {
    const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(pi)];
    if (piece.ItemNo < 0 || piece.ItemNo >= itemCount) continue;
    if (x < piece.Left || int64_t(x) >= int64_t(piece.Left) + piece.Width) continue;
    TCustomZVItemInfo* item = doc.ItemObjectAt(piece.ItemNo);
    const bool text = item->IsTextItem();
    // Text answers over the whole height of its line; a box only over itself.
    const int64_t top = text ? line.Top : piece.Top;
    const int64_t bottom = text ? lineBottom : int64_t(piece.Top) + piece.Height;
    if (y < top || y >= bottom) continue;
    hit.ItemNo = piece.ItemNo;
    if (!text && item->HasTrait(10)) return HitSubDocument(doc, *item, piece, x, y, part, hit, canvas);
    // Without a canvas the item is still found, but hit.Offs keeps its default since characters
    // cannot be measured.
    if (text && canvas) {
      const UnicodeString s = doc.ItemTextAt(piece.ItemNo);
      if (piece.Offs >= 0 && static_cast<size_t>(piece.Offs) <= s.size()) {
        const std::u16string_view v =
            std::u16string_view(s).substr(static_cast<size_t>(piece.Offs), static_cast<size_t>(std::max(piece.Length, 0)));
        const std::vector<int> edges = PieceCharEdges(*canvas, dynamic_cast<TZVStyle*>(doc.GetStyleSheet()),
                                                      doc.EffectiveTextStyle(item->StyleNo, item->ParaNo), v, piece.Width);
        int rel = x - piece.Left;
        // An odd level runs right to left, so the distance is taken from the right edge: in a
        // piece 30 wide, x at its left edge gives 29, which lands on the last character.
        if (piece.Level & 1) rel = piece.Width - 1 - rel;
        int k = 0;
        while (k + 1 < static_cast<int>(v.size()) && edges[static_cast<size_t>(k) + 1] <= rel) ++k;
        hit.Offs = piece.Offs + k;
      }
    }
    return true;
  }
  return false;
}

} // namespace

void TZVPlace::Map(int64_t u, int64_t v, int64_t& x, int64_t& y) const {
  x = X + A * u + B * v;
  y = Y + C * u + D * v;
}

// Uses the transpose as the inverse, which holds only while A to D describe a pure turn without
// scaling. With X = 10, Y = 50, A = D = 0, B = 1, C = -1, the point (3, 4) maps to (14, 47) and
// comes back as 3 and 4.
void TZVPlace::Unmap(int64_t x, int64_t y, int64_t& u, int64_t& v) const {
  const int64_t dx = x - X, dy = y - Y;
  u = A * dx + C * dy;
  v = B * dx + D * dy;
}

// The result applies inner first and then this place: its origin is inner's origin mapped through
// this one, its coefficients the matrix product. Swapping the two gives another place.
TZVPlace TZVPlace::After(const TZVPlace& inner) const {
  TZVPlace r;
  Map(inner.X, inner.Y, r.X, r.Y);
  r.A = A * inner.A + B * inner.C;
  r.B = A * inner.B + B * inner.D;
  r.C = C * inner.A + D * inner.C;
  r.D = C * inner.B + D * inner.D;
  return r;
}

TZVPlace CellContentPlace(TZVTableItemInfo& table, TZVTableCellData& cell, IZVStyleSheet* sheet) {
  const int64_t hp = zvtable_detail::LengthPixels(sheet, table.CellHPadding);
  const int64_t vp = zvtable_detail::LengthPixels(sheet, table.CellVPadding);
  // The corners of the content area, as the table's painter finds them.
  const int64_t l = int64_t(cell.Left) + hp, t = int64_t(cell.Top) + vp;
  // Padding larger than the cell would put the right edge left of the left one; the area shrinks
  // to nothing instead.
  const int64_t r = std::max<int64_t>(int64_t(cell.Left) + cell.Width - hp, l);
  const int64_t b = std::max<int64_t>(int64_t(cell.Top) + cell.Height - vp, t);
  // Each turn starts from a different corner of the content area. The vertical content offset
  // enters only in the unturned case.
  switch (cell.Rotation) {
  case zvrot90: return {l, b, 0, 1, -1, 0};
  case zvrot180: return {r, b, -1, 0, 0, -1};
  case zvrot270: return {r, t, 0, -1, 1, 0};
  default: return {l, t + cell.GetContentVOffset(), 1, 0, 0, 1};
  }
}

// Heading rows repeated on a part keep their table y; below them y shifts to the part's body. With
// RowStarts[0] = 2, a heading band of 20 and BodyTop = 500, py = 30 becomes 30 - 2 - 20 + 500 =
// 508.
int PartToTableY(const TZVTableItemInfo& table, const TZVDrawItem* record, int part, int py) {
  const TZVTablePrintPart* p = PartOf(table, record, part);
  if (!p) return py;
  const TZVTableItemFormattingInfo& fi = table.FormattingInfo();
  const int m = table.GetRowCount();
  const int first = std::clamp(p->RowIndices[0], 0, m - 1);
  // Headings count as repeated only as far as they lie before the part's first row, so a part
  // starting at row 0 has no band.
  const int heads = std::clamp(p->HeadingRows, 0, first);
  const int64_t top = fi.RowStarts[0];
  const int64_t band = heads > 0 ? int64_t(fi.RowStarts[heads]) - top : 0;
  if (heads > 0 && py < top + band) return py;
  return static_cast<int>(std::clamp<int64_t>(int64_t(py) - top - band + p->BodyTop, INT32_MIN, INT32_MAX));
}

// Returns 1 for a row in the part's body, 2 for a repeated heading, 0 for a row not on it. The
// last index is exclusive: a part from 3 to 7 with one heading row gives 1 for rows 3 to 6, 2 for
// row 0 and 0 for row 1.
int PartShowsRow(const TZVTableItemInfo& table, const TZVDrawItem* record, int part, int row) {
  const TZVTablePrintPart* p = PartOf(table, record, part);
  if (!p) return 1;
  const int m = table.GetRowCount();
  const int first = std::clamp(p->RowIndices[0], 0, m - 1);
  const int last = std::clamp(p->RowIndices[p->RowIndices.Count() - 1] - 1, first, m - 1);
  if (row >= first && row <= last) return 1;
  return row >= 0 && row < std::clamp(p->HeadingRows, 0, first) ? 2 : 0;
}

// The inverse of PartToTableY, but the row decides between heading and body, since y alone cannot.
// For a row the part does not show, the result is no position on that part.
int TableToPartY(const TZVTableItemInfo& table, const TZVDrawItem* record, int part, int row, int ty) {
  const TZVTablePrintPart* p = PartOf(table, record, part);
  if (!p) return ty;
  if (PartShowsRow(table, record, part, row) == 2) return ty;
  const TZVTableItemFormattingInfo& fi = table.FormattingInfo();
  const int m = table.GetRowCount();
  const int first = std::clamp(p->RowIndices[0], 0, m - 1);
  const int heads = std::clamp(p->HeadingRows, 0, first);
  const int64_t top = fi.RowStarts[0];
  const int64_t band = heads > 0 ? int64_t(fi.RowStarts[heads]) - top : 0;
  return static_cast<int>(std::clamp<int64_t>(int64_t(ty) + top + band - p->BodyTop, INT32_MIN, INT32_MAX));
}

int AdjustJumpNumbers(TCustomZVData& doc) {
  // Every document under doc numbers from doc's first number, so an id is unique in the whole tree.
  int next = 0;
  // JumpIndex counts on through nested documents, and each document holding a link takes the
  // root's first number. With a first number of 100, the third link has index 2 and id 102.
  auto number = [&](TCustomZVData& d, int itemNo) {
    d.FirstLinkNumber = doc.FirstLinkNumber;
    d.ItemObjectAt(itemNo)->JumpIndex = next++;
    return true;
  };
  WalkLinks(doc, 0, number);
  return next;
}

bool FindJumpLocation(TCustomZVData& root, int id, TCustomZVData*& doc, int& itemNo) {
  doc = nullptr;
  itemNo = -1;
  auto find = [&](TCustomZVData& d, int i) {
    // Summed in 64 bits so that a large first number cannot overflow. Here true means go on and
    // false means found.
    if (int64_t(d.FirstLinkNumber) + d.ItemObjectAt(i)->JumpIndex != id) return true;
    doc = &d;
    itemNo = i;
    return false;
  };
  WalkLinks(root, 0, find);
  return doc != nullptr;
}

bool HitTestDocument(TCustomZVFormattedData& doc, int firstLine, int endLine, int x, int y, TZVHitInfo& hit,
                     TZVCanvas* canvas) {
  return HitLines(doc, firstLine, endLine, x, y, -1, hit, canvas);
}

bool HitTestPage(TZVDocumentLayout& layout, int pageNo, int x, int y, TZVHitInfo& hit, TZVCanvas* canvas) {
  hit = TZVHitInfo{};
  if (pageNo < 0 || pageNo >= layout.PageCount()) return false;
  const TZVPageSetup& s = layout.PageSetup();
  if (x < 0 || x >= s.PageWidth || y < 0 || y >= s.PageHeight) return false;
  TCustomZVFormattedData& doc = layout.Document();
  const int64_t px = int64_t(x) - s.MarginLeft;
  for (const TZVPageBand& band : layout.Pages()[static_cast<size_t>(pageNo)].Bands) {
    const int64_t top = int64_t(s.MarginTop) + band.PageTop;
    if (y < top || y >= top + band.Height) continue;
    // With MarginTop = 50, PageTop = 200 and DocTop = 1000, y = 260 lies 10 below the band's top
    // and becomes document y 1010. The first band holding y decides, even when its lines miss.
    const int64_t docY = int64_t(y) - top + band.DocTop;
    return HitLines(doc, band.FirstLine, band.EndLine, static_cast<int>(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)),
                    static_cast<int>(std::clamp<int64_t>(docY, INT32_MIN, INT32_MAX)), band.Part, hit, canvas);
  }
  // The footnotes' and endnotes' texts.
  for (const TZVNoteBand& band : layout.NoteBands(pageNo)) {
    const int64_t top = int64_t(s.MarginTop) + band.PageTop;
    if (y < top || y >= top + band.Height) continue;
    const int64_t docY = int64_t(y) - top + band.DocTop;
    return HitLines(*band.Text, band.FirstLine, band.EndLine, static_cast<int>(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)),
                    static_cast<int>(std::clamp<int64_t>(docY, INT32_MIN, INT32_MAX)), -1, hit, canvas);
  }
  return false;
}

// Gives one edge more than there are characters, from 0 to width, in text order. Advances 10 and
// 10 with extra 1 and width 25 give 0, 11, 25. Applying the style changes the canvas's state;
// without a style the text is measured as the canvas stands.
std::vector<int> PieceCharEdges(TZVCanvas& canvas, TZVStyle* style, int styleNo, std::u16string_view text, int width) {
  std::vector<int> edges(text.size() + 1, 0);
  if (text.empty()) return edges;
  if (style) style->ApplyStyle(canvas, styleNo);
  const std::vector<int> advances = canvas.GetCharacterAdvances(text);
  const int64_t extra = canvas.GetCharacterExtra();
  int64_t at = 0;
  width = std::max(width, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    // Characters the canvas reports no advance for count as zero wide plus the extra spacing.
    at += (i < advances.size() ? advances[i] : 0) + extra;
    edges[i + 1] = static_cast<int>(std::clamp<int64_t>(at, 0, width));
  }
  // What the piece is wider than its characters (justification, rounding) belongs to its end.
  edges.back() = width;
  return edges;
}

} // namespace qzr
