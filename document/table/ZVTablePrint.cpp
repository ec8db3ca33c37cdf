// Tables, part 8: printing. The table's draw record cuts the rows of the last layout into page parts
// (TZVTablePrintPart); ZVTablePaint.cpp paints a part. The rules the cut keeps are stated at
// TZVTableDrawItem in the header.
//
// Notes on the design:
//  1. Units: a unit is a run of rows that no cell spans out of (a spanning cell stays with the rows it
//     covers); the heading rows form one unit. Cuts fall between units, or inside a unit only when it is
//     taller than a page.
//  2. Every part's band is at least one pixel high and at least 1/65,536 of the table's height, so the
//     number of parts is bounded by the rows plus 65,536 whatever page room is offered.
//  3. Positions are 64-bit table coordinates and saturate when stored.
//  4. A cut inside a row slices no line of its cells at any depth: where it would cross a line that holds a
//     nested table, it is placed among the lines of that table's cells instead (TSplitter::BetweenLines).
//  5. Where the cells' lines never line up (lines of different heights), no common height between lines
//     lies near the page's end: the cut would climb from line to line up to the row's first one. The cells
//     then break each on its own, as word processors break them: the cut stays at the page's end and each
//     line it would slice moves down to the next page's top with the lines after it, at every depth; the
//     rows grow by what their cells need (MoveLinesDown). These moves change the last layout, so painting,
//     hit testing and print read them as they read any layout; each moved record keeps how far it moved,
//     and the next split takes the moves back first (TakeBackCutMoves), whatever was laid out anew since.
#include "document/table/ZVTable.h"

#include <algorithm>
#include <vector>

namespace qzr {

using namespace zvtable_detail;

namespace {

struct TUnit {
  int First, Last;
  bool KeepTogether;
  bool BreakBefore;
};

// A line of a cell that a cut must not slice: a cut through it moves up to Top.
struct TLineSpan {
  int64_t Top, Bottom;
};

// The lines of the cells of rows first..last of table t (its origin at oy) that lie across (floor, ceiling),
// into spans. A line that starts at floor or above, or that no page could hold whole (a tall picture), is no
// span: the cut goes through it where it falls, so that each part shows something. A line that holds a
// nested table which cannot move whole gives the lines of that table's cells instead, at every depth, so
// that a row taller than a page is cut between the lines of its innermost cells.
void CollectLineSpans(TZVTableItemInfo& t, int first, int last, int64_t oy, int64_t floor, int64_t ceiling,
                      int64_t whole, std::vector<TLineSpan>& out, int depth) {
  const TZVTableItemFormattingInfo& fi = t.FormattingInfo();
  if (fi.RowStarts.Count() != t.GetRowCount()) return; // not laid out
  const TTableLengths l = TableLengths(t, t.StyleSheetOf(nullptr));
  t.ForEachCell([&](TZVTableCellData& cell, int r, int) {
    if (r < first || r > last || cell.Rotation != zvrotNone) return;
    const int64_t cellTop = oy + cell.Top, cellBottom = cellTop + cell.Height;
    if (cellTop >= ceiling || cellBottom <= floor) return;
    const int64_t contentTop = cellTop + l.VP + cell.GetContentVOffset();
    for (const TZVLineInfo& line : cell.Lines) {
      const int64_t top = contentTop + line.Top, bottom = top + line.Height;
      if (top >= ceiling || top >= cellBottom) break;
      if (bottom <= floor) continue;
      const bool movable = top > floor && bottom - top <= whole;
      TZVTableItemInfo* nested = nullptr;
      int64_t nestedTop = top;
      if (!movable && line.PieceCount == 1 && depth < MaxTableNesting) {
        const TZVLinePiece& piece = cell.Pieces[static_cast<size_t>(line.FirstPiece)];
        if (piece.ItemNo >= 0 && piece.ItemNo < cell.ItemCount()) {
          nested = dynamic_cast<TZVTableItemInfo*>(cell.ItemObjectAt(piece.ItemNo));
          nestedTop = contentTop + piece.Top;
        }
      }
      if (nested && nested->GetRowCount() > 0)
        CollectLineSpans(*nested, 0, nested->GetRowCount() - 1, nestedTop, floor, ceiling, whole, out, depth + 1);
      else if (movable)
        out.push_back({top, bottom});
    }
  });
}


// Moves a value of the last layout by `by`, and what it moved by (moved) with it, so that the move can be
// taken back whatever was laid out again since: a record made anew starts with nothing moved.
void MoveBy(int& value, int& moved, int64_t by) {
  const int old = value;
  value = SatCoord(int64_t(value) + by);
  moved = SatCoord(int64_t(moved) + (int64_t(value) - old));
}

void MovePiece(TZVLinePiece& piece, int64_t down, int64_t taller) {
  const int top = piece.Top, height = piece.Height;
  MoveBy(piece.Top, piece.CutMove, down);
  MoveBy(piece.Height, piece.CutGrow, taller);
  if (piece.Record) {
    piece.Record->Top = SatCoord(int64_t(piece.Record->Top) + (int64_t(piece.Top) - top));
    piece.Record->Height = SatCoord(int64_t(piece.Record->Height) + (int64_t(piece.Height) - height));
  }
}

// Row `row` of table t grows by `by`, and the rows below move down; the cells that reach into it grow with
// it, their content keeping its place (its offset in a cell aligned to the middle or the bottom too).
void GrowRow(TZVTableItemInfo& t, int row, int64_t by) {
  TZVTableItemFormattingInfo& fi = t.FormattingInfo();
  const int m = fi.RowHeights.Count();
  if (fi.CutRowGrow.Count() != m) fi.CutRowGrow.InitFilled(0, m);
  const int32_t old = fi.RowHeights[row];
  fi.RowHeights.Put(row, SatCoord(int64_t(old) + by));
  by = int64_t(fi.RowHeights[row]) - old;
  fi.CutRowGrow.Put(row, SatCoord(int64_t(fi.CutRowGrow[row]) + by));
  for (int r = row + 1; r < fi.RowStarts.Count(); ++r) fi.RowStarts.Put(r, SatCoord(int64_t(fi.RowStarts[r]) + by));
  fi.Height = SatCoord(int64_t(fi.Height) + by);
  t.ForEachCell([&](TZVTableCellData& cell, int r, int) {
    if (r > row) {
      MoveBy(cell.Top, cell.CutMove, by);
    } else if (r + std::max(cell.RowSpan, 1) - 1 >= row) {
      int grown = 0;
      MoveBy(cell.Height, cell.CutGrow, by);
      MoveBy(cell.ContentHeight, grown, by);
    }
  });
}

// Moves the line of each cell of rows first..last of table t (its origin at oy) that crosses cutY down to
// start at cutY, with the lines after it in its cell, at every depth (a line holding a nested table that
// cannot move whole gives that table's cells' lines instead), and lets the rows grow by what their cells
// now need; answers how much taller the table became. Lines that cannot move (one starting at floor or
// above, or taller than a page) stay and are cut where they fall, as CollectLineSpans leaves them.
int64_t MoveLinesDown(TZVTableItemInfo& t, int first, int last, int64_t oy, int64_t floor, int64_t cutY, int64_t whole,
                      int depth) {
  TZVTableItemFormattingInfo& fi = t.FormattingInfo();
  const int m = t.GetRowCount();
  if (fi.RowStarts.Count() != m || fi.RowHeights.Count() != m) return 0;
  const TTableLengths l = TableLengths(t, t.StyleSheetOf(nullptr));
  const int64_t heightBefore = fi.Height;
  t.ForEachCell([&](TZVTableCellData& cell, int r, int) {
    if (r < first || r > last || cell.Rotation != zvrotNone) return;
    const int64_t cellTop = oy + cell.Top;
    if (cellTop >= cutY || cellTop + cell.Height <= cutY) return;
    const int64_t contentTop = cellTop + l.VP + cell.GetContentVOffset();
    int64_t by = 0;
    size_t from = cell.Lines.size();
    for (size_t i = 0; i < cell.Lines.size(); ++i) {
      TZVLineInfo& line = cell.Lines[i];
      const int64_t top = contentTop + line.Top, bottom = top + line.Height;
      if (top >= cutY) break;
      if (bottom <= cutY) continue;
      if (top > floor && bottom - top <= whole) {
        by = cutY - top;
        from = i;
      } else if (line.PieceCount == 1 && depth < MaxTableNesting) {
        TZVLinePiece& piece = cell.Pieces[static_cast<size_t>(line.FirstPiece)];
        auto* nested = piece.ItemNo >= 0 && piece.ItemNo < cell.ItemCount()
                           ? dynamic_cast<TZVTableItemInfo*>(cell.ItemObjectAt(piece.ItemNo))
                           : nullptr;
        if (nested && nested->GetRowCount() > 0)
          by = MoveLinesDown(*nested, 0, nested->GetRowCount() - 1, contentTop + piece.Top, floor, cutY, whole,
                             depth + 1);
        if (by > 0) {
          MovePiece(piece, 0, by);
          MoveBy(line.Height, line.CutGrow, by);
          from = i + 1;
        }
      }
      break;
    }
    if (by <= 0) return;
    for (size_t i = from; i < cell.Lines.size(); ++i) {
      TZVLineInfo& line = cell.Lines[i];
      MoveBy(line.Top, line.CutMove, by);
      for (int p = line.FirstPiece; p < line.FirstPiece + line.PieceCount; ++p)
        MovePiece(cell.Pieces[static_cast<size_t>(p)], by, 0);
    }
    MoveBy(cell.DocumentHeight, cell.DocumentCutGrow, by);
    const int64_t need = 2 * l.VP + cell.GetContentVOffset() + int64_t(cell.DocumentHeight);
    if (need > cell.Height) GrowRow(t, std::min(r + std::max(cell.RowSpan, 1), m) - 1, need - cell.Height);
  });
  return int64_t(fi.Height) - heightBefore;
}

// Takes back what cuts moved in table t and the tables nested in it, as each moved record holds it.
void TakeBackCutMoves(TZVTableItemInfo& t, int depth) {
  TZVTableItemFormattingInfo& fi = t.FormattingInfo();
  if (fi.CutRowGrow.Count() == fi.RowHeights.Count() && fi.RowStarts.Count() == fi.RowHeights.Count()) {
    int64_t above = 0;
    for (int r = 0; r < fi.RowHeights.Count(); ++r) {
      fi.RowStarts.Put(r, SatCoord(int64_t(fi.RowStarts[r]) - above));
      fi.RowHeights.Put(r, SatCoord(int64_t(fi.RowHeights[r]) - fi.CutRowGrow[r]));
      above += fi.CutRowGrow[r];
    }
    fi.Height = SatCoord(int64_t(fi.Height) - above);
  }
  fi.CutRowGrow.Clear();
  t.ForEachCell([&](TZVTableCellData& cell, int, int) {
    cell.Top = SatCoord(int64_t(cell.Top) - cell.CutMove);
    cell.Height = SatCoord(int64_t(cell.Height) - cell.CutGrow);
    cell.ContentHeight = SatCoord(int64_t(cell.ContentHeight) - cell.CutGrow);
    cell.DocumentHeight = SatCoord(int64_t(cell.DocumentHeight) - cell.DocumentCutGrow);
    cell.CutMove = cell.CutGrow = cell.DocumentCutGrow = 0;
    for (TZVLineInfo& line : cell.Lines) {
      line.Top = SatCoord(int64_t(line.Top) - line.CutMove);
      line.Height = SatCoord(int64_t(line.Height) - line.CutGrow);
      line.CutMove = line.CutGrow = 0;
    }
    for (TZVLinePiece& piece : cell.Pieces) {
      if (piece.CutMove != 0 || piece.CutGrow != 0) MovePiece(piece, -int64_t(piece.CutMove), -int64_t(piece.CutGrow));
      piece.CutMove = piece.CutGrow = 0;
      if (depth < MaxTableNesting && piece.ItemNo >= 0 && piece.ItemNo < cell.ItemCount())
        if (auto* nested = dynamic_cast<TZVTableItemInfo*>(cell.ItemObjectAt(piece.ItemNo)))
          TakeBackCutMoves(*nested, depth + 1);
    }
  });
}

void TakeBackCutMoves(TZVTableItemInfo& t) {
  if (t.HasCutMoves) TakeBackCutMoves(t, 0);
  t.HasCutMoves = false;
}

class TSplitter {
public:
  TSplitter(TZVTableItemInfo& t, TZVList<TZVMultiDrawItemPart>& parts, int pageRoom)
      : T(t), FI(t.FormattingInfo()), Parts(parts), M(t.GetRowCount()), PageRoom(std::max(pageRoom, 1)) {
    L = TableLengths(t, t.StyleSheetOf(nullptr));
    Top = FI.RowStarts[0];
    Bottom = std::max<int64_t>(int64_t(FI.Height) - RowEnd(M - 1), 0);
    Heads = std::clamp(t.GetHeadingRowCount(), 0, M);
    if (Heads == M || !t.HeadingRowsClosed()) Heads = 0;
    HeadBand = Heads > 0 ? int64_t(FI.RowStarts[Heads]) - Top : 0;
    Repeat = Heads > 0 && 2 * (Top + Bottom + HeadBand) < PageRoom;
    MinSlice = std::max<int64_t>(1, int64_t(FI.Height) / 65536);
  }

  int64_t RowEnd(int r) const { return int64_t(FI.RowStarts[r]) + FI.RowHeights[r] + 2 * L.VP; }

  std::vector<TUnit> Units() const {
    // open[r]: no cell spans across the boundary above row r.
    std::vector<bool> open(size_t(M), true);
    T.ForEachCell([&](TZVTableCellData& cell, int r, int) {
      for (int i = r + 1; i < std::min(r + std::max(cell.RowSpan, 1), M); ++i) open[size_t(i)] = false;
    });
    for (int r = 1; r < Heads; ++r) open[size_t(r)] = false;
    std::vector<TUnit> units;
    for (int r = 0; r < M; ++r) {
      TZVTableRow* row = T.Rows().Get(r);
      if (r == 0 || open[size_t(r)]) units.push_back({r, r, false, false});
      TUnit& u = units.back();
      u.Last = r;
      u.KeepTogether = u.KeepTogether || row->KeepTogether;
      // A break asked inside a unit is taken before the unit.
      u.BreakBefore = u.BreakBefore || (r > 0 && row->PageBreakBefore);
    }
    return units;
  }

  // The band room of a part that starts at row `first`, on a page of `room`.
  int64_t Avail(int64_t room, int first) const {
    const int64_t heads = Repeat && first >= Heads ? HeadBand : 0;
    return std::max<int64_t>(room - Top - Bottom - heads, MinSlice);
  }

  bool Run(int firstRoom) {
    const std::vector<TUnit> units = Units();
    if (firstRoom > 0 && firstRoom - Top - Bottom < MinSlice) return false;
    int64_t room = firstRoom > 0 ? firstRoom : PageRoom;
    const bool mayCut = T.PrintOptions & zvtoRowsSplit;
    Open(units[0].First, FI.RowStarts[units[0].First], false);
    for (const TUnit& u : units) {
      const int64_t unitTop = FI.RowStarts[u.First], unitBottom = RowEnd(u.Last);
      if (u.BreakBefore && HasRows) {
        Close(false);
        room = PageRoom;
        Open(u.First, unitTop, false);
      }
      if (unitBottom - BodyTop <= Avail(room, FirstRow)) {
        Take(u.Last);
        continue;
      }
      const bool fitsAPage = unitBottom - unitTop <= Avail(PageRoom, u.First);
      const bool fresh = fitsAPage || !mayCut || u.KeepTogether;
      const bool firstPage = Parts.Count() == 0 && firstRoom > 0;
      if (fresh && !HasRows && firstPage) return false; // nothing placed yet: the table starts on the next page
      if (HasRows && (fresh || BodyTop + Avail(room, FirstRow) <= unitTop)) {
        Close(false);
        room = PageRoom;
        Open(u.First, unitTop, false);
      }
      if (fitsAPage) {
        Take(u.Last);
        continue;
      }
      if (!mayCut) {
        // Too tall for any page and not to be cut: alone on its page, clipped at the page's end.
        Take(u.Last);
        Clipped = BodyTop + Avail(room, FirstRow);
        continue;
      }
      // Cut at each page's end, moved up to fall between the lines of the cells it crosses, or with the
      // lines it crosses moved down (the unit grows then).
      while (RowEnd(u.Last) - BodyTop > Avail(room, FirstRow)) {
        const int64_t cutY = BetweenLines(u, BodyTop, BodyTop + Avail(room, FirstRow));
        int last = std::max(u.First, FirstRow);
        while (last < u.Last && FI.RowStarts[last + 1] < cutY) ++last;
        Take(last);
        BodyBottomCut = cutY;
        Close(true);
        room = PageRoom;
        // A cut in the spacing below a row continues with the next row.
        Open(cutY >= RowEnd(last) && last < u.Last ? last + 1 : last, cutY, true);
      }
      Take(u.Last);
    }
    Close(false);
    return true;
  }

private:
  // The cut at or above cutY (table coordinates) through no line of the unit's cells, nor of the cells of
  // the tables nested in them, moved up from line to line. Where that climbs above the top of a line it crosses
  // (the lines of the cells do not line up there), the cut stays at cutY and the lines it crosses move
  // down instead: see MoveLinesDown.
  int64_t BetweenLines(const TUnit& u, int64_t bodyTop, int64_t cutY) {
    const int64_t whole = Avail(PageRoom, u.First);
    std::vector<TLineSpan> spans;
    CollectLineSpans(T, u.First, u.Last, 0, bodyTop, cutY, whole, spans, 0);
    int64_t common = cutY, highestCrossed = cutY;
    std::sort(spans.begin(), spans.end(), [](const TLineSpan& a, const TLineSpan& b) { return a.Bottom > b.Bottom; });
    for (const TLineSpan& s : spans) {
      if (s.Bottom > cutY && s.Top < cutY) highestCrossed = std::min(highestCrossed, s.Top);
      if (s.Bottom > common && s.Top < common) common = s.Top;
    }
    if (common >= highestCrossed) return common;
    T.HasCutMoves = true;
    MoveLinesDown(T, u.First, u.Last, 0, bodyTop, cutY, whole, 0);
    return cutY;
  }

  void Open(int first, int64_t bodyTop, bool cutAtTop) {
    FirstRow = LastRow = first;
    BodyTop = bodyTop;
    CutAtTop = cutAtTop;
    HasRows = cutAtTop; // a part continuing a cut row already shows that row
    Clipped = -1;
    BodyBottomCut = -1;
  }
  void Take(int last) {
    LastRow = std::max(LastRow, last);
    HasRows = true;
  }
  void Close(bool cutAtBottom) {
    if (!HasRows) return;
    auto part = std::make_unique<TZVTablePrintPart>();
    part->Table = &T;
    for (int r = FirstRow; r <= LastRow + 1; ++r) part->RowIndices.Add(r);
    part->HeadingRows = Repeat && FirstRow >= Heads ? Heads : 0;
    const int64_t bottom = cutAtBottom ? BodyBottomCut : Clipped >= 0 ? Clipped : RowEnd(LastRow);
    if (Parts.Count() > 0) T.SoftPageBreaks.Add(SatCoord(BodyTop));
    part->BodyTop = SatCoord(BodyTop);
    part->BodyBottom = SatCoord(bottom);
    part->CutAtTop = CutAtTop;
    part->CutAtBottom = cutAtBottom || Clipped >= 0;
    const int64_t heads = part->HeadingRows > 0 ? HeadBand : 0;
    part->Height = SatCoord(Top + heads + (bottom - BodyTop) + Bottom);
    Parts.Add(std::move(part));
    HasRows = false;
  }

  TZVTableItemInfo& T;
  const TZVTableItemFormattingInfo& FI;
  TZVList<TZVMultiDrawItemPart>& Parts;
  TTableLengths L{};
  int M;
  int64_t PageRoom;
  int64_t Top = 0, Bottom = 0; // the frame above the first row and below the last
  int Heads = 0;               // heading rows
  int64_t HeadBand = 0;        // their height, with the spacing below them
  bool Repeat = false;         // heading rows repeat on the following parts
  int64_t MinSlice = 1;
  // The open part.
  int FirstRow = 0, LastRow = 0;
  int64_t BodyTop = 0;
  int64_t Clipped = -1;       // the band's end of a part clipped at its page's end, else -1
  int64_t BodyBottomCut = -1; // the band's end of a part cut inside a row
  bool CutAtTop = false;
  bool HasRows = false;
};

} // namespace

const TZVTablePrintPart* TZVTableDrawItem::Part(int index) const {
  if (index < 0 || index >= PartsList.Count()) return nullptr;
  return dynamic_cast<const TZVTablePrintPart*>(PartsList.Get(index));
}

bool TZVTableDrawItem::SplitToParts(int firstRoom, int pageRoom, TCustomZVData*) {
  PartsList.Clear();
  CurrentPart = -1;
  if (!Table) return false;
  Table->ClearSoftPageBreaks();
  TakeBackCutMoves(*Table);
  const TZVTableItemFormattingInfo& fi = Table->FormattingInfo();
  const int m = Table->GetRowCount();
  if (m == 0 || fi.RowStarts.Count() != m || fi.RowHeights.Count() != m) return false;
  TSplitter splitter(*Table, PartsList, pageRoom);
  if (!splitter.Run(firstRoom)) {
    TakeBackCutMoves(*Table);
    PartsList.Clear();
    Table->ClearSoftPageBreaks();
    return false;
  }
  return true;
}

} // namespace qzr
