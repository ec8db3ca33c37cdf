/*
 * Holds a selection either as an anchor and a caret inside one document or as a block of cells in
 * one table, and turns it into text, linear positions, a ZVF stream or rectangles to paint. Each
 * table cell is a document of its own, so a range never spans two documents, and many functions
 * here recurse into cells or climb out of them. While a block of cells is selected, FCellTable
 * names its table and both range ends rest in front of that table. After the document has changed,
 * Validate has to run before the stored pointers are used again, because it looks them up by
 * address from the root.
 */
#include "document/layout/ZVSelection.h"

#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVLabelItem.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace qzr {

namespace {
// Deepest nesting of tables in cells that the walks follow. A table at this depth counts as a
// single unit in linear positions.
constexpr int kMaxDepth = 64;
} // namespace

bool DocumentInTree(TCustomZVFormattedData& root, TCustomZVFormattedData* doc) {
  if (!doc) return false;
  if (doc == &root) return true;
  // Found from the root down, never read through the pointer: the document may be gone.
  std::function<bool(TCustomZVData&, int)> walk = [&](TCustomZVData& d, int depth) {
    if (depth > kMaxDepth) return false;
    for (int i = 0; i < d.ItemCount(); ++i)
      if (auto* t = dynamic_cast<TZVTableItemInfo*>(d.ItemObjectAt(i))) {
        bool found = false;
        // The callback cannot stop the loop, so once found is set the remaining calls do nothing.
        t->ForEachCell([&](TZVTableCellData& cell, int, int) {
          if (!found) found = static_cast<TCustomZVFormattedData*>(&cell) == doc || walk(cell, depth + 1);
        });
        if (found) return true;
      }
    return false;
  };
  return walk(root, 0);
}

namespace {

// Compares addresses only, as DocumentInTree does, so Validate can ask about a table that may
// already be deleted.
bool TableInTree(TCustomZVFormattedData& root, TZVTableItemInfo* table) {
  if (!table) return false;
  std::function<bool(TCustomZVData&, int)> walk = [&](TCustomZVData& d, int depth) {
    if (depth > kMaxDepth) return false;
    for (int i = 0; i < d.ItemCount(); ++i)
      if (auto* t = dynamic_cast<TZVTableItemInfo*>(d.ItemObjectAt(i))) {
        if (t == table) return true;
        bool found = false;
        t->ForEachCell([&](TZVTableCellData& cell, int, int) { found = found || walk(cell, depth + 1); });
        if (found) return true;
      }
    return false;
  };
  return walk(root, 0);
}

int64_t DocLength(TCustomZVData& doc, int depth);

// The number of linear units item i takes: its characters for text, 1 for other items, and for a
// table 1 plus each cell's length plus 1. A table with cells of 3 and 5 characters takes 1 + 4 + 6
// = 11.
int64_t ItemLength(TCustomZVData& doc, int i, int depth) {
  TCustomZVItemInfo* item = doc.ItemObjectAt(i);
  if (item->IsTextItem())
    // UTF-16 text counts its stored units; 8-bit text counts what it decodes to (double-byte characters).
    return item->IsUnicodeText() ? doc.ItemTextLengthAt(i) : static_cast<int64_t>(doc.ItemTextAt(i).size());
  if (auto* t = dynamic_cast<TZVTableItemInfo*>(item); t && depth < kMaxDepth) {
    int64_t n = 1;
    t->ForEachCell([&](TZVTableCellData& cell, int, int) { n += DocLength(cell, depth + 1) + 1; });
    return n;
  }
  return 1;
}

// A new line costs one unit, except at the first item, which has nothing before it to break from.
bool CountsBreak(TCustomZVData& doc, int i) { return i > 0 && doc.StartsNewLine(i); }

// Two paragraphs "ab" and "cde" give 2 + 1 + 3 = 6.
int64_t DocLength(TCustomZVData& doc, int depth) {
  int64_t n = 0;
  for (int i = 0; i < doc.ItemCount(); ++i) n += ItemLength(doc, i, depth) + (CountsBreak(doc, i) ? 1 : 0);
  return n;
}

// The linear position of pos inside its own document.
int64_t LocalLinear(TCustomZVData& doc, int item, int offs) {
  int64_t n = 0;
  for (int i = 0; i < item && i < doc.ItemCount(); ++i) n += ItemLength(doc, i, 0) + (CountsBreak(doc, i) ? 1 : 0);
  // An index past the last item gives the length of the whole document, a negative one gives 0.
  if (item < 0 || item >= doc.ItemCount()) return n;
  if (CountsBreak(doc, item)) ++n;
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  if (it->IsTextItem()) return n + TextIndexOfOffset(doc, item, offs);
  // A non-text item has only a place before it and a place after it; the one after skips the
  // item's full length, including all cells of a table.
  return n + (offs > 0 ? ItemLength(doc, item, 0) : 0);
}

// The inverse of LocalLinear: uses up remaining item by item and goes into the cell where it runs
// out. With paragraphs "ab" and "cde", 2 is the end of the first and 3, after the break is paid
// for, the start of the second.
TZVCaretPos LocalPosition(TCustomZVFormattedData& doc, int64_t remaining, int depth) {
  if (doc.ItemCount() == 0) return {&doc, 0, 0};
  for (int i = 0; i < doc.ItemCount(); ++i) {
    if (CountsBreak(doc, i)) {
      if (remaining <= 0) return {&doc, i - 1, doc.CaretOffsetAfter(i - 1)};
      --remaining;
    }
    if (remaining <= 0) return {&doc, i, doc.CaretOffsetBefore(i)};
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    const int64_t len = ItemLength(doc, i, depth);
    // When the count runs out exactly at the end of an item, the position stays there and does not
    // move on to the start of the next one.
    if (remaining <= len) {
      if (item->IsTextItem()) return {&doc, i, OffsetOfTextIndex(doc, i, static_cast<int>(remaining))};
      if (auto* t = dynamic_cast<TZVTableItemInfo*>(item); t && remaining < len && depth < kMaxDepth) {
        int64_t r = remaining - 1; // the table's own count before its first cell
        TZVCaretPos found{&doc, i, 1};
        bool done = false;
        t->ForEachCell([&](TZVTableCellData& cell, int, int) {
          if (done) return;
          const int64_t cl = DocLength(cell, depth + 1);
          // A cell owns its length plus one unit. In a table with cells of 3 and 5 characters,
          // remaining 6 gives r = 5; the first cell takes 4, and r = 1 lands after the first
          // character of the second cell.
          if (r <= cl) {
            found = LocalPosition(cell, r, depth + 1);
            done = true;
            return;
          }
          r -= cl + 1;
        });
        return found;
      }
      return {&doc, i, remaining >= len ? 1 : 0};
    }
    remaining -= len;
  }
  return DocEnd(doc);
}

// The place before (offs 0) or after (offs 1) the table in the document that holds it. Doc is nil
// when that is not a formatted document, and callers test for this before using the result.
TZVCaretPos TableItemPos(TZVTableItemInfo& table, int offs) {
  auto* doc = dynamic_cast<TCustomZVFormattedData*>(table.Rows().MainZVData);
  if (!doc) return {};
  return {doc, table.GetOwnItemIndex(), offs};
}

} // namespace

// --- the selection ------------------------------------------------------------------------------------------

TZVSelection::TZVSelection(TCustomZVFormattedData& root) : FRoot(root) { Reset(); }

void TZVSelection::Reset() {
  // FCellTable is cleared before Deselect runs, so anything that asks the selection during that
  // call already sees no cell block.
  if (TZVTableItemInfo* table = std::exchange(FCellTable, nullptr)) table->Deselect();
  FCaret = FAnchor = DocStart(FRoot);
}

// A position without a document means the start of the root. Any block of cells is given up, even
// when the range is being extended.
void TZVSelection::SetCaret(const TZVCaretPos& pos0, bool extend) {
  const TZVCaretPos pos = Canonical(pos0.Doc ? pos0 : DocStart(FRoot));
  if (TZVTableItemInfo* table = std::exchange(FCellTable, nullptr)) table->Deselect();
  FCaret = pos;
  // An anchor in another document cannot be kept, so extending into a different cell starts a new,
  // empty range there.
  if (!extend || FAnchor.Doc != pos.Doc) FAnchor = pos;
}

// The anchor has to go first: it collapses the range, and the second call then extends from it. If
// the two lie in different documents, the result is an empty range at the caret.
void TZVSelection::SetRange(const TZVCaretPos& anchor, const TZVCaretPos& caret) {
  SetCaret(anchor, false);
  SetCaret(caret, true);
}

void TZVSelection::SetBounds(int startItem, int startOffs, int endItem, int endOffs) {
  // The item numbers refer to the document the caret is in, which may be a cell, and to the root
  // only when there is no caret document.
  TCustomZVFormattedData* d = FCaret.Doc ? FCaret.Doc : &FRoot;
  SetRange(ClampPos({d, startItem, startOffs}), ClampPos({d, endItem, endOffs}));
}

void TZVSelection::SelectAll() { SetRange(DocStart(FRoot), DocEnd(FRoot)); }

void TZVSelection::Collapse() { SetCaret(FCaret, false); }

bool TZVSelection::HasSelection() const {
  if (FCellTable) return true;
  // Both ends are compared in canonical form, so two ways of naming the same place count as no
  // selection.
  return FAnchor.Doc == FCaret.Doc && !(Canonical(FAnchor) == Canonical(FCaret));
}

void TZVSelection::Ordered(TZVCaretPos& first, TZVCaretPos& last) const {
  first = FAnchor;
  last = FCaret;
  // Should the ends lie in different documents, both results become the caret, so callers can rely
  // on one shared document.
  if (first.Doc != last.Doc) first = last;
  if (PosBefore(last, first)) std::swap(first, last);
}

bool TZVSelection::Contains(const TZVCaretPos& pos0) const {
  if (!HasSelection() || !pos0.Doc) return false;
  // Climb out of cells: a cell of the selected block, or of a table the range holds whole, is inside.
  TZVCaretPos pos = Canonical(pos0);
  bool climbed = false;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    TZVTableItemInfo* table;
    int row, col, item;
    TCustomZVFormattedData* container;
    const bool inCell = CellOwner(*pos.Doc, table, row, col, container, item);
    // In the selected table itself the answer depends only on the cell, whatever the position
    // inside it.
    if (FCellTable && inCell && table == FCellTable) return table->IsCellInSelection(row, col);
    if (!FCellTable && pos.Doc == FCaret.Doc) {
      TZVCaretPos a, b;
      Ordered(a, b);
      // After climbing, pos stands in front of a table, and the range must reach from there to the
      // place after the table. A range that covers only part of the way does not contain the cell.
      if (climbed) return !PosBefore(pos, a) && !PosBefore(b, {pos.Doc, pos.Item, 1});
      return !PosBefore(pos, a) && !PosBefore(b, pos);
    }
    if (!inCell) return false;
    pos = {container, item, 0};
    climbed = true;
  }
  return false;
}

// The offsets count further rows and columns beyond the first cell, so 0 and 0 select one cell. A
// table whose document is not a formatted one is left alone.
void TZVSelection::SelectCells(TZVTableItemInfo& table, int row, int col, int rowOffs, int colOffs) {
  if (!TableItemPos(table, 0).Doc) return;
  table.Select(row, col, rowOffs, colOffs);
  // The table refuses a block where its document allows no selection.
  if (table.StateBits & zvtsCellSelection) AdoptCells(table);
}

// Takes over a block the table already has. A block in another table is deselected, but this
// table's own must not be, or the block being adopted would be lost.
void TZVSelection::AdoptCells(TZVTableItemInfo& table) {
  const TZVCaretPos at = TableItemPos(table, 0);
  if (!at.Doc) return;
  if (FCellTable != &table)
    if (TZVTableItemInfo* other = std::exchange(FCellTable, nullptr)) other->Deselect();
  FCaret = FAnchor = at;
  FCellTable = &table;
}

void TZVSelection::Validate() {
  // The pointer is dropped without Deselect, because a table that is not in the tree may no longer
  // exist.
  if (FCellTable && !TableInTree(FRoot, FCellTable)) FCellTable = nullptr;
  // Documents outside the root's tree are kept only if the OtherDocuments callback recognises
  // them.
  auto known = [&](TCustomZVFormattedData* doc) { return DocumentInTree(FRoot, doc) || (doc && OtherDocuments && OtherDocuments(doc)); };
  if (!known(FCaret.Doc)) FCaret = DocStart(FRoot);
  if (!known(FAnchor.Doc)) FAnchor = FCaret;
  // Canonical reads through the document pointers, so it may run only after both have been checked
  // or replaced.
  FCaret = Canonical(FCaret);
  FAnchor = Canonical(FAnchor);
  if (FCellTable) {
    int t, l, c, r;
    // The table may still be there while its block is gone, which also ends the cell selection.
    if (!FCellTable->GetSelectedCellRange(false, t, l, c, r)) FCellTable = nullptr;
  }
}

// --- text ---------------------------------------------------------------------------------------------------

UnicodeString CellsText(TZVTableItemInfo& table, int topRow, int leftCol, int rowCount, int colCount) {
  UnicodeString out;
  // The block is clipped to the table here, and negative starts are raised to 0 in the loops, so
  // an oversized range is harmless.
  const int rows = std::min(table.GetRowCount(), topRow + rowCount), cols = std::min(table.GetColumnCount(), leftCol + colCount);
  bool firstRow = true;
  for (int r = std::max(topRow, 0); r < rows; ++r) {
    bool firstCell = true;
    std::u16string rowText;
    for (int c = std::max(leftCol, 0); c < cols; ++c) {
      TZVTableCellData* cell = table.GetCells(r, c);
      // A slot covered by a merged cell adds neither text nor separator: a row whose middle slot
      // of three is covered gives two texts with one separator between them.
      if (!cell) continue;
      auto* doc = dynamic_cast<TCustomZVFormattedData*>(cell->GetWorkingData());
      if (!doc) continue;
      if (!firstCell) rowText += table.TextColSeparator;
      firstCell = false;
      rowText += RangeText(*doc, DocStart(*doc), DocEnd(*doc));
    }
    if (firstCell) continue; // a row of covered slots only
    if (!firstRow) out += table.TextRowSeparator;
    firstRow = false;
    out += rowText;
  }
  return out;
}

UnicodeString RangeText(TCustomZVFormattedData& doc, const TZVCaretPos& first0, const TZVCaretPos& last0) {
  UnicodeString out;
  if (doc.ItemCount() == 0) return out;
  TZVCaretPos first = ClampPos({&doc, first0.Item, first0.Offs}), last = ClampPos({&doc, last0.Item, last0.Offs});
  if (PosBefore(last, first)) std::swap(first, last);
  for (int i = first.Item; i <= last.Item; ++i) {
    // Only paragraph starts add a break, as two characters, while linear positions count one unit
    // for each new line. The length of this text therefore cannot be used as a linear distance.
    if (i > first.Item && doc.StartsParagraph(i)) out += u"\r\n";
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (item->IsTextItem()) {
      const UnicodeString s = doc.ItemTextAt(i);
      // Item offsets are not string indexes, so both ends are converted before cutting.
      const int a = i == first.Item ? TextIndexOfOffset(doc, i, first.Offs) : 0;
      const int b = i == last.Item ? TextIndexOfOffset(doc, i, last.Offs) : static_cast<int>(s.size());
      if (b > a) out += s.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
      continue;
    }
    // A non-text item counts when the range holds it whole.
    if ((i == first.Item && first.Offs > 0) || (i == last.Item && last.Offs < 1)) continue;
    // Tabs, labels and tables have a text form; other non-text items, such as pictures, add
    // nothing.
    if (dynamic_cast<TZVTabItemInfo*>(item)) out += u"\t";
    else if (auto* label = dynamic_cast<TZVLabelItemInfo*>(item)) out += label->GetDisplayText();
    else if (auto* table = dynamic_cast<TZVTableItemInfo*>(item))
      out += CellsText(*table, 0, 0, table->GetRowCount(), table->GetColumnCount());
  }
  return out;
}

UnicodeString SelectedText(const TZVSelection& selection) {
  if (TZVTableItemInfo* table = selection.CellTable()) {
    int top, left, cols, rows;
    if (!table->GetSelectedCellRange(false, top, left, cols, rows)) return {};
    // GetSelectedCellRange gives columns before rows, while CellsText takes rows first.
    return CellsText(*table, top, left, rows, cols);
  }
  if (!selection.HasSelection()) return {};
  TZVCaretPos a, b;
  selection.Ordered(a, b);
  return RangeText(*a.Doc, a, b);
}

// --- linear positions ---------------------------------------------------------------------------------------

int64_t LinearPosition(TCustomZVFormattedData& root, const TZVCaretPos& pos0) {
  if (!pos0.Doc) return 0;
  const TZVCaretPos pos = Canonical(pos0);
  int64_t n = LocalLinear(*pos.Doc, pos.Item, pos.Offs);
  TCustomZVFormattedData* d = pos.Doc;
  // Climbs from the innermost cell to the root, adding at each level what precedes the cell in its
  // table and the table in its container. With "ab" followed on the same line by a table with
  // cells of 3 and 5 characters, index 1 in the second cell is 1 + 1 + 4 + 2 = 8.
  for (int depth = 0; depth < kMaxDepth && d != &root; ++depth) {
    TZVTableItemInfo* table;
    int row, col, item;
    TCustomZVFormattedData* container;
    // A document that is no cell ends the climb, so the result then counts from that document and
    // not from root.
    if (!CellOwner(*d, table, row, col, container, item)) break;
    n += 1; // the table's own count before its first cell
    bool done = false;
    table->ForEachCell([&](TZVTableCellData& cell, int, int) {
      if (done) return;
      if (static_cast<TCustomZVFormattedData*>(&cell) == d) {
        done = true;
        return;
      }
      n += DocLength(cell, depth + 1) + 1;
    });
    n += LocalLinear(*container, item, 0);
    d = container;
  }
  return n;
}

TZVCaretPos PositionOfLinear(TCustomZVFormattedData& root, int64_t linear) {
  // Negative values give the start of root, values past the end its last position.
  return Canonical(LocalPosition(root, std::max<int64_t>(linear, 0), 0));
}

// --- checkpoints --------------------------------------------------------------------------------------------

bool FindCheckpoint(TCustomZVFormattedData& root, const UnicodeString& name, TZVCaretPos& pos) {
  std::function<bool(TCustomZVFormattedData&, int)> walk = [&](TCustomZVFormattedData& d, int depth) {
    for (int i = 0; i < d.ItemCount(); ++i) {
      TCustomZVItemInfo* item = d.ItemObjectAt(i);
      // Letter case is ignored. Items are visited in document order, with a table's cells searched
      // before the items after it, so the first of several equal names wins; pos stays unchanged
      // when none matches.
      if (item->Checkpoint && item->Checkpoint->Name.size() == name.size() && AnsiSameText(item->Checkpoint->Name, name)) {
        pos = {&d, i, d.CaretOffsetBefore(i)};
        return true;
      }
      if (auto* t = dynamic_cast<TZVTableItemInfo*>(item); t && depth < kMaxDepth) {
        bool found = false;
        t->ForEachCell([&](TZVTableCellData& cell, int, int) {
          if (!found)
            if (auto* c = dynamic_cast<TCustomZVFormattedData*>(cell.GetWorkingData())) found = walk(*c, depth + 1);
        });
        if (found) return true;
      }
    }
    return false;
  };
  return walk(root, 0);
}

// --- ZVF ----------------------------------------------------------------------------------------------------

bool SaveSelectionZVF(const TZVSelection& selection, TStream& stream) {
  if (!selection.HasSelection()) return false;
  TCustomZVFormattedData& root = selection.Root();
  // Must be declared before restore: locals are destroyed in reverse order, so the document's
  // pointer to these bounds is cleared while they still exist.
  TZVSaveBounds bounds;
  TCustomZVFormattedData* doc;
  if (TZVTableItemInfo* table = selection.CellTable()) {
    doc = dynamic_cast<TCustomZVFormattedData*>(table->Rows().MainZVData);
    if (!doc) return false;
    // A block of cells is written as its one table item, from before it to after it, with
    // SelectionInsideItem telling it apart from a table selected whole.
    bounds.FirstItem = bounds.LastItem = table->GetOwnItemIndex();
    bounds.FirstOffs = 0;
    bounds.LastOffs = 1;
    bounds.SelectionInsideItem = true;
  } else {
    TZVCaretPos a, b;
    selection.Ordered(a, b);
    doc = a.Doc;
    bounds.FirstItem = a.Item;
    bounds.FirstOffs = a.Offs;
    bounds.LastItem = b.Item;
    bounds.LastOffs = b.Offs;
  }
  // The root writes its header and hands over to the document that holds the selection. A copy carries
  // its text and paragraph styles, so that another view reads the characters of 8-bit text by their code
  // pages. Every setting is put back even when the write throws.
  struct TRestore {
    TCustomZVFormattedData& Root;
    TCustomZVFormattedData* Doc;
    TZVFOptions Options;
    ~TRestore() {
      Root.ActiveSubDataOverride = nullptr;
      Doc->SaveBoundsOverride = nullptr;
      Root.SetZVFOptionFlags(Options);
    }
  } restore{root, doc, root.GetZVFOptionFlags()};
  root.SetZVFOptionFlags(restore.Options | zvfoSaveTextStyles | zvfoSaveParaStyles);
  doc->SaveBoundsOverride = &bounds;
  if (doc != &root) root.ActiveSubDataOverride = doc;
  return ZVFWriteStream(root, stream, 1, true, nullptr, nullptr, clNone);
}

TCustomZVItemInfo* LonePicture(const TZVSelection& selection) {
  if (selection.CellTable() || !selection.HasSelection()) return nullptr;
  TZVCaretPos a, b;
  selection.Ordered(a, b);
  TCustomZVFormattedData& d = *a.Doc;
  // The picture alone, also when the range starts at the end of the item before it.
  if (a.Item + 1 == b.Item && a.Offs == d.CaretOffsetAfter(a.Item)) a = {a.Doc, b.Item, d.CaretOffsetBefore(b.Item)};
  // For a non-text item, 0 is the place before it and 1 the place after it, so this asks for
  // exactly one item held whole. Text can pass this test too, which is why GetPicture decides at
  // the end.
  if (a.Item != b.Item || a.Offs != 0 || b.Offs != 1) return nullptr;
  TCustomZVItemInfo* item = d.ItemObjectAt(a.Item);
  return item->GetPicture() ? item : nullptr;
}

// --- painting -----------------------------------------------------------------------------------------------

namespace {

// The selection's rectangles on line l of d, whose box is `box` (the line's own box moved to where it is
// shown).
void SelectionLineRects(TZVCaretGeometry& g, TCustomZVFormattedData& d, int l, const TZVCaretPos& a,
                        const TZVCaretPos& b, bool wholeLines, const TZVRect& box, std::vector<TZVSelectionRect>& out) {
  const TZVLineInfo& line = d.Lines[static_cast<size_t>(l)];
  const int shift = box.Left - line.Left; // document x to view x
  // The extremes start crossed, so a line on which nothing is selected fails x1 <= x2 below and
  // adds no rectangle.
  int64_t x1 = INT64_MAX, x2 = INT64_MIN;
  bool goesOn = false;
  for (int p = line.FirstPiece; p < line.FirstPiece + line.PieceCount; ++p) {
    const TZVLinePiece& piece = d.Pieces[static_cast<size_t>(p)];
    if (piece.ItemNo < 0 || piece.ItemNo >= d.ItemCount()) continue;
    const bool text = d.ItemObjectAt(piece.ItemNo)->IsTextItem();
    // The piece's ends as caret positions, so that text pieces and whole items can be clipped to
    // the range in the same way.
    const TZVCaretPos ps{&d, piece.ItemNo, text ? OffsetOfTextIndex(d, piece.ItemNo, piece.Offs) : 0};
    const TZVCaretPos pe{&d, piece.ItemNo, text ? OffsetOfTextIndex(d, piece.ItemNo, piece.Offs + piece.Length) : 1};
    if (PosBefore(pe, b)) goesOn = true;
    const TZVCaretPos s = PosBefore(ps, a) ? a : ps, e = PosBefore(b, pe) ? b : pe;
    if (!PosBefore(s, e)) continue;
    if (!text) {
      // As wide as the item but as high as the line, so that selected items and text form one even
      // band.
      const TZVRect r{shift + piece.Left, box.Top, shift + piece.Left + piece.Width, box.Bottom};
      if (!wholeLines) out.push_back({r, nullptr, -1, true});
      x1 = std::min<int64_t>(x1, r.Left);
      x2 = std::max<int64_t>(x2, r.Right);
      continue;
    }
    int u = g.XInPiece(d, p, TextIndexOfOffset(d, piece.ItemNo, s.Offs));
    int v = g.XInPiece(d, p, TextIndexOfOffset(d, piece.ItemNo, e.Offs));
    // In text that reads from the right, the later character has the smaller x.
    if (u > v) std::swap(u, v);
    x1 = std::min<int64_t>(x1, int64_t(shift) + u);
    x2 = std::max<int64_t>(x2, int64_t(shift) + v);
    if (!wholeLines) out.push_back({{shift + u, box.Top, shift + v, box.Bottom}, &d, l, false});
  }
  if (wholeLines && x1 <= x2) {
    if (goesOn) x2 = std::max<int64_t>(x2, int64_t(shift) + std::max(d.DocumentWidth, line.Left + line.Width));
    out.push_back({{static_cast<int>(x1), box.Top, static_cast<int>(x2), box.Bottom}, &d, l, false});
  }
}

} // namespace

void SelectionRects(TZVCaretGeometry& g, const TZVSelection& selection, bool wholeLines, int top, int bottom,
                    std::vector<TZVSelectionRect>& out) {
  if (!selection.HasSelection()) return;
  // Rectangles that only touch the edge of the band from top to bottom do not count.
  auto meets = [&](const TZVRect& r) { return r.Bottom > top && r.Top < bottom; };
  if (TZVTableItemInfo* table = selection.CellTable()) {
    int t, l, cc, rc;
    if (!table->GetSelectedCellRange(false, t, l, cc, rc)) return;
    table->ForEachCell([&](TZVTableCellData& cell, int r, int c) {
      if (!table->IsCellInSelection(r, c)) return;
      TZVRect rect;
      if (g.CellRect(cell, rect) && meets(rect)) out.push_back({rect, nullptr, -1, true});
    });
    return;
  }
  TZVCaretPos a, b;
  selection.Ordered(a, b);
  TCustomZVFormattedData& d = *a.Doc;
  const int lines = static_cast<int>(d.Lines.size());
  int first = g.LineOf(a), last = g.LineOf(b);
  // An end that is on no line falls back to the first or last line, so the part that is laid out
  // still shows as selected.
  if (first < 0) first = 0;
  if (last < 0) last = lines - 1;
  // Text turned sideways cannot be painted again over its place: its selection is shaded.
  if (g.Turned(d)) {
    for (int l = first; l <= last && l < lines; ++l) {
      std::vector<TZVSelectionRect> flat;
      const TZVLineInfo& line = d.Lines[static_cast<size_t>(l)];
      // The rectangles are worked out in the document's own coordinates, where lines are level,
      // and DocRect then turns each one to its place in the view.
      const TZVRect own{line.Left, line.Top, line.Left + line.Width, line.Top + line.Height};
      SelectionLineRects(g, d, l, a, b, wholeLines, own, flat);
      for (const TZVSelectionRect& r : flat) {
        TZVRect box;
        if (g.DocRect(d, l, r.Rect, box) && meets(box)) out.push_back({box, nullptr, -1, true});
      }
    }
    return;
  }
  for (int l = first; l <= last && l < lines; ++l) {
    TZVRect box;
    if (g.LineRect(d, l, box) && meets(box)) SelectionLineRects(g, d, l, a, b, wholeLines, box, out);
  }
}

// --- cell blocks --------------------------------------------------------------------------------------------

void SelectRows(TZVSelection& selection, TZVTableItemInfo& table, int startRow, int count) {
  // The test for an empty table has to come before the clamp, whose upper bound would otherwise be
  // -1 and lie below the lower one.
  if (table.GetRowCount() == 0 || table.GetColumnCount() == 0 || count < 1 || !(table.Options & zvtoRowSelect)) return;
  startRow = std::clamp(startRow, 0, table.GetRowCount() - 1);
  // In a table of 5 rows, startRow 3 with count 4 is cut to 2 rows, which is passed on as a row
  // offset of 1.
  count = std::min(count, table.GetRowCount() - startRow);
  selection.SelectCells(table, startRow, 0, count - 1, table.GetColumnCount() - 1);
}

// Works as SelectRows does, with the full height of the table, and needs the column option
// instead.
void SelectCols(TZVSelection& selection, TZVTableItemInfo& table, int startCol, int count) {
  if (table.GetRowCount() == 0 || table.GetColumnCount() == 0 || count < 1 || !(table.Options & zvtoColSelect)) return;
  startCol = std::clamp(startCol, 0, table.GetColumnCount() - 1);
  count = std::min(count, table.GetColumnCount() - startCol);
  selection.SelectCells(table, 0, startCol, table.GetRowCount() - 1, count - 1);
}

bool StartCellSelection(TZVSelection& selection, TZVTableItemInfo& table, int row, int col) {
  TCustomZVData* doc = table.Rows().MainZVData;
  if (!doc || !TableItemPos(table, 0).Doc || !table.StartCellSelection(row, col, true)) return false;
  // Reached only after the table has accepted the start, so a refusal leaves the previous
  // selection as it was.
  selection.AdoptCells(table);
  return true;
}

bool IsInDocumentSelection(const TZVSelection& selection, TZVTableItemInfo& table) {
  const TZVCaretPos at = TableItemPos(table, 0);
  // Looks only at a range in the document that directly holds the table. If the range lies further
  // out and takes in the cell around this table, the answer is false.
  if (!at.Doc || selection.CellTable() || !selection.HasSelection() || selection.Caret().Doc != at.Doc) return false;
  TZVCaretPos a, b;
  selection.Ordered(a, b);
  return !PosBefore(at, a) && !PosBefore(b, {at.Doc, at.Item, 1});
}

} // namespace qzr
