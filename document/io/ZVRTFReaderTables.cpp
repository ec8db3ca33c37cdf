// The RTF importer's tables. RTF has no table object: paragraphs marked as table text are cut into cells
// and rows, each row carrying its own cell edges. While a table is open its text goes to a holder (a
// one-row table whose cell k takes the k-th RTF cell); at each row end the holder and the row's properties
// are kept, and at the table's end the grid is built at once: its columns are the union of every row's
// edges (edges a few twips apart are one), each RTF cell spans the columns between its edges, and the
// horizontal and vertical RTF merges become spans.
#include "document/io/ZVRTFReaderImpl.h"

#include "document/table/ZVTable.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qzr {

namespace {

struct TKeptRow {
  TZVRTFRowProperties Props;
  std::unique_ptr<TZVTableItemInfo> Holder; // cell k: the content of RTF cell k
};

int32_t RoundHalfEven(double v) { return Sat32(static_cast<int64_t>(std::nearbyint(v))); }

} // namespace

struct TTableSubDataInfo : TSubDataInfo {
  UnicodeString Bookmark;
  std::unique_ptr<TZVTableItemInfo> Holder;
  std::vector<TKeptRow> Rows;
  bool RowClosed = false;
  bool LastRowPending = false;
  bool Hidden = true;
  TCustomZVData* PageBreakDoc = nullptr;
  bool PageBreak = false;
  // The reader ends a table after every row and starts it again when the next row comes: the end waits
  // until something else than a new start arrives.
  bool EndPending = false;
};

TTableSubDataInfo* TZVRTFImporter::TopTable() const {
  return Stack.empty() ? nullptr : dynamic_cast<TTableSubDataInfo*>(Stack.back().get());
}

void TZVRTFImporter::MarkCellFilled() {
  if (TTableSubDataInfo* t = TopTable())
    if (auto* cell = dynamic_cast<TZVTableCellData*>(Current); cell && t->Holder && cell->GetTable() == t->Holder.get())
      t->RowClosed = false;
}

void TZVRTFImporter::ResetTableCell(TZVTableItemInfo& table, int row, int col) {
  TZVTableCellData* cell = table.GetCells(row, col);
  if (!cell) return;
  cell->VisibleBorders().SetValues(false, false, false, false);
  cell->ClearItems();
  cell->AppendTextItem({}, DefaultTextStyleValue(), DefaultParaStyle(0, 0));
}

// The cell mark ends the cell's last paragraph, and an alignment given before it ("\\qc\\cell", in a group
// of its own after the text) is that paragraph's, as word processors read it: the paragraph takes the style
// of the properties in force at the mark when its alignment differs from them.
void TZVRTFImporter::RealignCellParagraph(TZVTableCellData& cell) {
  const int n = cell.CountItems();
  if (n == 0 || !Sheet || Current != &cell) return;
  int first = n - 1;
  while (first > 0 && !cell.ItemObjectAt(first)->IsParagraphStart()) --first;
  TCustomZVItemInfo* start = cell.ItemObjectAt(first);
  if (cell.ItemObjectAt(n - 1)->HasTrait(1)) return; // a table or a break ends the cell: no paragraph to realign
  const int old = start->ParaNo;
  if (old < 0 || old >= Sheet->ParaStyles()->Count()) return;
  const uint8_t wanted = std::min<uint8_t>(R.CurrentState().ParaProps.Alignment, 3);
  if (Sheet->ParaStyles()->GetItem(old)->Alignment == static_cast<TZVAlignment>(wanted)) return;
  const int paraNo = ParaStyleForCurrent();
  if (paraNo < 0 || paraNo >= Sheet->ParaStyles()->Count() ||
      Sheet->ParaStyles()->GetItem(paraNo)->Alignment != static_cast<TZVAlignment>(wanted))
    return;
  for (int i = first; i < n; ++i) cell.ItemObjectAt(i)->ParaNo = paraNo;
}

void TZVRTFImporter::FinishTableRow() {
  TTableSubDataInfo* t = TopTable();
  if (!t) return;
  TKeptRow row;
  if (const TZVRTFRowProperties* rp = R.CurrentState().RowProps()) row.Props = *rp;
  row.Holder = std::move(t->Holder);
  // Every cell is a document of its own: a table past the model's limit ends the read before it grows.
  int64_t cells = 0;
  for (const TKeptRow& k : t->Rows) cells += k.Props.Cells.Count() + 1;
  if (cells + row.Props.Cells.Count() + 1 > TZVTableRows::MaxCells) throw EZevoVeveError(u"Invalid row or column index");
  t->Rows.push_back(std::move(row));
}

namespace {

// The left edge of a row: its "trleft", moved left of the first cell's right edge when it lies beyond it.
int32_t RowLeft(const TZVRTFRowProperties& p) {
  int32_t left = p.Left;
  if (p.Cells.Count() > 0 && static_cast<int64_t>(left) > static_cast<int64_t>(p.Cells.Get(0).RightEdge) + 1)
    left = Sat32(static_cast<int64_t>(p.Cells.Get(0).RightEdge) - 10);
  return left;
}

} // namespace

void TZVRTFImporter::HandleTable(TZVRTFTableEventKind what, bool& processed) {
  processed = true;
  if (what != zvf_tbl_TableStart) FlushPendingTableEnd();
  switch (what) {
  case zvf_tbl_TableStart: {
    if (TTableSubDataInfo* top = TopTable(); top && top->EndPending) {
      top->EndPending = false;
      return;
    }
    auto rec = std::make_unique<TTableSubDataInfo>();
    if (PendingPageBreak && PageBreakDoc == Current) {
      rec->PageBreak = true;
      PendingPageBreak = false;
    }
    rec->Bookmark = PendingBookmark;
    PendingBookmark.clear();
    rec->Holder = TZVTableItemInfo::CreateWithSize(1, 1, Current);
    rec->Holder->PrepareForLoading(zvlfRTF);
    rec->Doc = Current;
    rec->Row = Row;
    rec->Cell = Cell;
    Row = Cell = 0;
    TZVTableCellData* cell = rec->Holder->GetCells(0, 0);
    Stack.push_back(std::move(rec));
    SetCurrent(cell);
    cell->ClearItems();
    break;
  }
  case zvf_tbl_CellEnd: {
    TTableSubDataInfo* t = TopTable();
    if (!t) return;
    if (!CurrentHidden()) t->Hidden = false;
    if (!t->Holder) return;
    if (Cell >= 0 && Cell < t->Holder->GetColumnCount() && t->Holder->GetCells(0, Cell)->CountItems() == 0) {
      const TZVAnsiString none;
      HandleText(&none, nullptr, rtf_ts_NewPara);
      HandleUpdateMarker();
    } else if (Cell >= 0 && Cell < t->Holder->GetColumnCount()) {
      RealignCellParagraph(*t->Holder->GetCells(0, Cell));
    }
    ++Cell;
    if (t->Holder->GetColumnCount() <= Cell) {
      if (t->Holder->GetColumnCount() >= TZVTableRows::MaxCells) throw EZevoVeveError(u"Invalid row or column index");
      t->Holder->AddColumnsAt(t->Holder->GetColumnCount(), 1, -1, false);
    }
    TZVTableCellData* cell = t->Holder->GetCells(0, Cell);
    SetCurrent(cell);
    cell->ClearItems();
    break;
  }
  case zvf_tbl_RowEnd: {
    TTableSubDataInfo* t = TopTable();
    if (!t) return;
    HandleUpdateMarker();
    FinishTableRow();
    if (!CurrentHidden()) t->Hidden = false;
    t->RowClosed = true;
    ++Row;
    Cell = 0;
    if (t->Rows.back().Props.LastRow) {
      // A row marked as the last ends its table here; the rows after it make a new one.
      SetCurrent(t->Doc);
      const int row = Row;
      std::unique_ptr<TZVTableItemInfo> table = BuildTable(*t);
      t->Rows.clear();
      PendingBookmark = t->Bookmark;
      t->Bookmark.clear();
      if (table && table->GetRowCount() > 0 && table->GetColumnCount() > 0) {
        if (t->Hidden) table->Hidden = true;
        if (t->PageBreak) table->SetPageBreakBefore(true);
        t->PageBreak = false;
        PrepareNewItem({}, std::move(table), rtf_ts_NewPara);
      }
      Row = row;
    }
    t->Holder = TZVTableItemInfo::CreateWithSize(1, 1, t->Doc);
    t->Holder->PrepareForLoading(zvlfRTF);
    TZVTableCellData* cell = t->Holder->GetCells(0, 0);
    SetCurrent(cell);
    cell->ClearItems();
    break;
  }
  case zvf_tbl_TableEnd:
  case zvf_tbl_TableForcedEnd: {
    TTableSubDataInfo* t = TopTable();
    if (!t) return;
    if (what == zvf_tbl_TableEnd && !t->RowClosed) {
      processed = false;
      return;
    }
    if (what == zvf_tbl_TableEnd) {
      t->EndPending = true;
      return;
    }
    EndTable();
    break;
  }
  }
}

void TZVRTFImporter::FlushPendingTableEnd() {
  while (TTableSubDataInfo* t = TopTable()) {
    if (!t->EndPending) return;
    t->EndPending = false;
    EndTable();
  }
}

void TZVRTFImporter::EndTable() {
  {
    TTableSubDataInfo* t = TopTable();
    if (!t) return;
    HandleUpdateMarker();
    std::unique_ptr<TSubDataInfo> owned = std::move(Stack.back());
    Stack.pop_back();
    SetCurrent(t->Doc);
    Row = t->Row;
    Cell = t->Cell;
    std::unique_ptr<TZVTableItemInfo> table;
    if (!t->Rows.empty()) table = BuildTable(*t);
    PendingBookmark = t->Bookmark;
    if (table && table->GetRowCount() > 0 && table->GetColumnCount() > 0) {
      if (t->Hidden) table->Hidden = true;
      if (t->PageBreak) table->SetPageBreakBefore(true);
      PrepareNewItem({}, std::move(table), rtf_ts_NewPara);
    }
    if (!t->RowClosed && t->Holder) {
      // A forced end inside a row: the text of every cell of that row stays, in order, as paragraphs.
      for (int c = 0; c < t->Holder->GetColumnCount(); ++c)
        if (TZVTableCellData* cell = t->Holder->GetCells(0, c)) MoveItemsOut(*cell);
    }
  }
}

void TZVRTFImporter::MoveItemsOut(TZVTableCellData& cell) {
  MovingRowItems = true;
  while (cell.CountItems() > 0) {
    TCustomZVItemInfo* item = cell.ItemObjectAt(0);
    TZVRawByteString raw = item->RawText;
    cell.RemoveSeqItemFromList(item, true);
    cell.RemoveMarkerFromList(item, true);
    cell.Items().SetObject(0, nullptr);
    cell.Items().Delete(0);
    std::unique_ptr<TCustomZVItemInfo> owned(item);
    if (TZVCPInfo* cp = item->Checkpoint) {
      cell.UnlinkCheckpoint(cp, true);
      delete cp;
      item->Checkpoint = nullptr;
    }
    const TZVRTFPosition pos = item->GetContinuesPara()     ? rtf_ts_ContinuePara
                               : item->GetLineBreakBefore() ? rtf_ts_NewLine
                                                            : rtf_ts_NewPara;
    PrepareNewItem(raw, std::move(owned), pos);
  }
  MovingRowItems = false;
  PendingMarker = -1;
  LastNoteRef = -1;
}

// Every row brings its own edges, and the grid holds a slot for every row and column: rows that share no
// edge (as those of tables nested deeper than the reader keeps, which all land in the deepest table kept,
// each with its own width) would make a grid of rows x rows slots out of a few bytes each. The grid keeps
// to a few slots for each RTF cell: past that, only the boundaries that most edges fall on stay (the
// table's outer ones always), and every edge moves to the nearest of them. Cells that then share a column
// are placed side by side as far as the grid goes, and the text of those beyond it goes into the row's last
// cell, so nothing read is lost.
namespace {

constexpr int64_t kGridSlotsPerCell = 4, kGridSlotsFree = 1024;

void BoundGrid(const TTableSubDataInfo& t, std::vector<int32_t>& b, std::vector<std::vector<int>>& edge) {
  const size_t rows = t.Rows.size();
  int64_t cells = 0;
  for (const TKeptRow& k : t.Rows) cells += std::max(1, k.Props.Cells.Count());
  const int64_t slots = std::min<int64_t>(TZVTableRows::MaxCells, kGridSlotsPerCell * cells + kGridSlotsFree);
  const size_t cols = b.size() - 1;
  if (rows == 0 || static_cast<int64_t>(rows * cols) <= slots) return;
  const size_t keep = static_cast<size_t>(std::max<int64_t>(1, slots / static_cast<int64_t>(rows))) + 1;
  std::vector<int64_t> weight(b.size(), 0);
  for (const std::vector<int>& row : edge)
    for (int k : row) ++weight[static_cast<size_t>(k)];
  weight.front() = weight.back() = INT64_MAX;
  std::vector<size_t> order(b.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return weight[x] > weight[y]; });
  order.resize(std::min(keep, order.size()));
  std::sort(order.begin(), order.end());
  // Each old boundary goes to the nearest kept one.
  std::vector<int> to(b.size(), 0);
  size_t next = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    while (next + 1 < order.size() && order[next + 1] <= i) ++next;
    size_t at = next;
    if (next + 1 < order.size() &&
        static_cast<int64_t>(b[order[next + 1]]) - b[i] < static_cast<int64_t>(b[i]) - b[order[next]])
      at = next + 1;
    to[i] = static_cast<int>(at);
  }
  for (std::vector<int>& row : edge)
    for (int& k : row) k = to[static_cast<size_t>(k)];
  std::vector<int32_t> kept;
  kept.reserve(order.size());
  for (size_t i : order) kept.push_back(b[i]);
  b = std::move(kept);
}

} // namespace

std::unique_ptr<TZVTableItemInfo> TZVRTFImporter::BuildTable(TTableSubDataInfo& t) {
  TZVStyle* sheet = Sheet;
  auto L = [&](int64_t tw) { return sheet ? sheet->TwipsToLength(Sat32(tw)) : Sat32(tw); };
  // The boundaries: every row's left edge and its cells' right edges, sorted. Edges that differ by no more
  // than the row's cell gap, or by 2 pixels, are one boundary (Word writes the "same" edge a few twips apart
  // from row to row; taken apart they make a sliver column and a span in every row), but two edges of one
  // row are only when they lie within a twip (a narrow cell stays a column). edge[i][k] is the boundary of
  // row i's edge k: 0 the left edge, k the right edge of cell k.
  struct TEdge {
    int32_t X, Tolerance;
    int Row, K;
  };
  const int64_t twoPixels = PixelsPerTwip > 0 ? std::llround(2 / PixelsPerTwip) : 30;
  std::vector<TEdge> all;
  std::vector<std::vector<int>> edge(t.Rows.size());
  for (size_t i = 0; i < t.Rows.size(); ++i) {
    const TZVRTFRowProperties& p = t.Rows[i].Props;
    const auto tolerance = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(p.GapH, twoPixels), 1, 1440));
    all.push_back({RowLeft(p), tolerance, static_cast<int>(i), 0});
    for (int k = 0; k < p.Cells.Count(); ++k) all.push_back({p.Cells.Get(k).RightEdge, tolerance, static_cast<int>(i), k + 1});
    edge[i].assign(static_cast<size_t>(p.Cells.Count()) + 1, 0);
  }
  std::sort(all.begin(), all.end(), [](const TEdge& x, const TEdge& y) { return x.X < y.X || (x.X == y.X && x.Row < y.Row); });
  std::vector<int32_t> b;
  std::vector<int> rowInBoundary(t.Rows.size(), -1); // the last boundary that took an edge of the row
  int32_t startTolerance = 0;
  for (const TEdge& e : all) {
    const auto row = static_cast<size_t>(e.Row);
    const int64_t apart = b.empty() ? 0 : static_cast<int64_t>(e.X) - b.back();
    if (b.empty() || apart > std::max(e.Tolerance, startTolerance) ||
        (apart > 1 && rowInBoundary[row] == static_cast<int>(b.size()) - 1)) {
      b.push_back(e.X);
      startTolerance = e.Tolerance;
    }
    rowInBoundary[row] = static_cast<int>(b.size()) - 1;
    edge[row][static_cast<size_t>(e.K)] = static_cast<int>(b.size()) - 1;
  }
  // Edges that all fall on one boundary still make one column (of no width): every cell below reads the
  // boundary right of its column.
  if (b.size() < 2) b.push_back(b.back());
  const int rows = static_cast<int>(t.Rows.size());
  BoundGrid(t, b, edge);
  const int cols = std::max<int>(1, static_cast<int>(b.size()) - 1);
  if (static_cast<int64_t>(rows) * cols > TZVTableRows::MaxCells) throw EZevoVeveError(u"Invalid row or column index");
  auto table = TZVTableItemInfo::CreateWithSize(rows, cols, Current);
  table->PrepareForLoading(zvlfRTF);
  table->Color = clRTFNone;
  table->BorderStyle = zvtbRaisedColor;
  table->CellBorderStyle = zvtbLoweredColor;
  table->CellBorderColor = table->BorderColor = table->BorderLightColor = table->CellBorderLightColor = clRTFAuto;

  // Sums of the rows' and cells' words.
  int64_t vSpacingSum = 0, hSpacingSum = 0, lrPad = 0, tbPad = 0, rowBorder = 0, cellBorder = 0;
  int lrCount = 0, tbCount = 0, rowBorderSides = 0, cellBorderSides = 0;
  int32_t topSpacing = 0, bottomSpacing = 0, prevBottom = 0;
  bool hUsed = false, vUsed = false, someWidth = false, single = true, exact = false, sameAlign = true, alignGiven = false;
  uint8_t align = 0;
  int64_t preferred = 0;
  for (int i = 0; i < rows; ++i) {
    const TZVRTFRowProperties& p = t.Rows[static_cast<size_t>(i)].Props;
    if (p.Heading) table->SetHeadingRowCount(i + 1);
    if (i == 0) {
      align = p.Alignment;
      alignGiven = p.AlignmentGiven;
      sameAlign = alignGiven;
    } else if (!p.AlignmentGiven || p.Alignment != align) {
      sameAlign = false;
    }
    auto given = [&](TZVRTFSide s) { return p.GetUseSpacing(s) && p.GetSpacingTw(s) >= 0; };
    if (given(rtf_side_Top)) {
      if (i == 0) {
        topSpacing = p.GetSpacingTw(rtf_side_Top);
      } else {
        vSpacingSum += p.GetSpacingTw(rtf_side_Top);
      }
    }
    vSpacingSum += prevBottom;
    if (given(rtf_side_Left) || given(rtf_side_Right)) hUsed = true;
    if (given(rtf_side_Top) || given(rtf_side_Bottom)) vUsed = true;
    prevBottom = given(rtf_side_Bottom) ? p.GetSpacingTw(rtf_side_Bottom) : 0;
    if (given(rtf_side_Bottom)) bottomSpacing = p.GetSpacingTw(rtf_side_Bottom);
    for (TZVRTFSide s : {rtf_side_Left, rtf_side_Right}) {
      if (given(s))
        hSpacingSum += p.GetSpacingTw(s);
      else if (p.GetUsePadding(s))
        hSpacingSum += int64_t{p.GapH} - p.GetPaddingTw(s);
    }
    for (int s = 0; s < 4; ++s)
      if (const TZVRTFBorderSide* side = p.Border.Side(static_cast<TZVRTFSide>(s)); side && side->Kind) {
        rowBorder += side->Width;
        ++rowBorderSides;
      }
    if (p.PrivateSizesGiven) {
      preferred = p.PreferredWidth;
      exact = true;
    } else if ((preferred < 1 && p.PreferredWidth < preferred) || (preferred >= 0 && p.PreferredWidth > preferred)) {
      preferred = p.PreferredWidth; // a share of the page is already negative
    }
    auto sideColor = [&](TZVRTFSide a, TZVRTFSide b2) -> TColor {
      const TZVRTFBorderSide* s = p.Border.Side(a);
      if (s && s->Kind) return s->DrawnColor();
      s = p.Border.Side(b2);
      return s && s->Kind ? s->DrawnColor() : clRTFNone;
    };
    table->BorderLightColor = sideColor(rtf_side_Left, rtf_side_Top);
    table->BorderColor = sideColor(rtf_side_Right, rtf_side_Bottom);
    if (i == 0) {
      auto shown = [&](TZVRTFSide s) {
        const TZVRTFBorderSide* side = p.Border.Side(s);
        return side && side->Kind;
      };
      table->VisibleBorders().SetValues(shown(rtf_side_Left), shown(rtf_side_Top), shown(rtf_side_Right),
                                        table->VisibleBorders().Bottom);
    }
    const TZVRTFBorderSide* bottom = p.Border.Side(rtf_side_Bottom);
    table->VisibleBorders().Bottom = bottom && bottom->Kind;
    table->Rows().Get(i)->KeepTogether = p.KeepTogether;
  }

  // The cells.
  struct TPlaced {
    int Col = 0, Span = 1;
  };
  std::vector<std::vector<TPlaced>> placed(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    TKeptRow& kr = t.Rows[static_cast<size_t>(i)];
    const TZVRTFRowProperties& p = kr.Props;
    const std::vector<int>& at = edge[static_cast<size_t>(i)];
    int c = at[0];
    const int n = p.Cells.Count();
    TZVTableCellData* lastCell = nullptr;
    for (int k = 0; k < n && c < cols; ++k) {
      const TZVRTFCellProperties& rc = p.Cells.Get(k);
      if (rc.HMerge == 2 && k > 0) continue; // joined to the cell before
      int last = k;
      if (rc.HMerge == 1)
        while (last + 1 < n && p.Cells.Get(last + 1).HMerge == 2) ++last;
      const int j = std::min(cols, std::max(c + 1, at[static_cast<size_t>(last) + 1]));
      TZVTableCellData* cell = table->GetCells(i, c);
      if (!cell) {
        c = j;
        continue;
      }
      if (j - c > 1) table->Rows().MergeCellRange(i, c, j - c, 1, true, false);
      cell = table->GetCells(i, c);
      if (!cell) break;
      // Properties of the cell.
      cell->Color = rc.BackColor;
      if (p.PrivateSizesGiven)
        cell->BestHeight = L(rc.PreferredHeight);
      else if (p.Height > 0)
        cell->BestHeight = L(p.Height);
      for (int s = 0; s < 4; ++s)
        if (const TZVRTFBorderSide* side = rc.Border.Side(static_cast<TZVRTFSide>(s)); side && side->Kind) {
          cellBorder += side->Width;
          ++cellBorderSides;
        }
      auto has = [&](TZVRTFSide s) {
        const TZVRTFBorderSide* side = rc.Border.Side(s);
        return side && side->Kind;
      };
      cell->VisibleBorders().SetValues(has(rtf_side_Left), has(rtf_side_Top), has(rtf_side_Right), has(rtf_side_Bottom));
      // "brdrdb" (and its wavy form, drawn as plain double rules as a paragraph's are) makes a side two rules.
      cell->DoubleBorders = 0;
      for (auto [s, bit] : {std::pair{rtf_side_Left, zvcsLeft}, {rtf_side_Top, zvcsTop}, {rtf_side_Right, zvcsRight},
                            {rtf_side_Bottom, zvcsBottom}})
        if (const TZVRTFBorderSide* side = rc.Border.Side(s); side && (side->Kind == 4 || side->Kind == 22))
          cell->DoubleBorders |= static_cast<uint8_t>(1u << bit);
      // Padding: the cell's own, else the row's, else (left and right) the row's half gap between cells,
      // which is what keeps text off the rules in files that give no padding words.
      for (TZVRTFSide s : {rtf_side_Left, rtf_side_Right, rtf_side_Top, rtf_side_Bottom}) {
        const bool across = s == rtf_side_Left || s == rtf_side_Right;
        const int64_t pad = rc.UsePadding[s] ? rc.Padding[s] : p.GetUsePadding(s) ? p.GetPaddingTw(s) : across ? p.GapH : 0;
        (across ? lrPad : tbPad) += std::clamp<int64_t>(pad, 0, 31680);
        ++(across ? lrCount : tbCount);
      }
      auto color = [&](TZVRTFSide a, TZVRTFSide b2) -> TColor {
        const TZVRTFBorderSide* s = rc.Border.Side(a);
        if (s && s->Kind) return s->Color;
        s = rc.Border.Side(b2);
        return s && s->Kind ? s->Color : clRTFNone;
      };
      cell->BorderColor = color(rtf_side_Left, rtf_side_Top);
      cell->BorderLightColor = color(rtf_side_Right, rtf_side_Bottom);
      if (cell->BorderColor != cell->BorderLightColor && cell->BorderColor != clRTFNone && cell->BorderLightColor != clRTFNone)
        single = false;
      if (rc.PreferredWidth > 0 || rc.WidthInPercent) someWidth = someWidth || !p.PrivateSizesGiven;
      if (p.PrivateSizesGiven)
        cell->BestWidth = rc.PreferredWidth > 0 ? L(rc.PreferredWidth) : rc.PreferredWidth;
      else if (someWidth && (rc.PreferredWidth != 0 || rc.WidthInPercent))
        // The reader keeps a share of the page negative, in fiftieths of a percent: a negative best width
        // is a percentage.
        cell->BestWidth = rc.WidthInPercent ? rc.PreferredWidth / 50 : L(rc.PreferredWidth);
      else
        cell->BestWidth = L(int64_t{b[static_cast<size_t>(j)]} - b[static_cast<size_t>(c)]);
      if (rc.TextDirection == 1) cell->Rotation = zvrot90;
      if (rc.TextDirection == 2) cell->Rotation = zvrot270;
      cell->VAlign = rc.VAlign == 1 ? zvcBottom : rc.VAlign == 2 ? zvcMiddle : zvcTop;
      // The content of the RTF cell and of the cells joined to it; a joined cell's empty paragraph (every
      // RTF cell holds at least one) is no content of the merged cell.
      cell->ClearItems();
      if (kr.Holder)
        for (int h = k; h <= last && h < kr.Holder->GetColumnCount(); ++h)
          if (TZVTableCellData* from = kr.Holder->GetCells(0, h); h == k || from->HasContent(false))
            cell->TakeItemsFrom(*from);
      placed[static_cast<size_t>(i)].push_back({c, j - c});
      if (rc.VMerge == 2 && i > 0) {
        int orow = 0, ocol = 0;
        TZVTableCellData* above = table->Rows().GetCoveringCell(i - 1, c, orow, ocol);
        if (above && ocol == c)
          table->Rows().MergeCellRange(orow, ocol, std::max(above->ColSpan, j - c), i - orow + 1, true, false);
      }
      // A vertical merge hands the cell to the one above: what is left over goes to the cell that stands.
      int crow = 0, ccol = 0;
      lastCell = table->Rows().GetCoveringCell(i, c, crow, ccol);
      c = j;
    }
    // A grid slot that no cell of this row defined (the row is shorter than the grid, or starts right of
    // its left edge) stands empty: it draws no borders of its own.
    for (int col = 0; col < cols; ++col) {
      TZVTableCellData* slot = table->GetCells(i, col);
      if (!slot) continue;
      const auto& mine = placed[static_cast<size_t>(i)];
      if (std::none_of(mine.begin(), mine.end(), [&](const TPlaced& pl) { return pl.Col == col; }))
        slot->VisibleBorders().SetValues(false, false, false, false);
    }
    // Cells the grid has no column left for (edges that collapse onto others) keep their text in the row's
    // last cell rather than losing it.
    if (kr.Holder && lastCell)
      for (int h = 0; h < kr.Holder->GetColumnCount(); ++h)
        if (TZVTableCellData* rest = kr.Holder->GetCells(0, h); rest && rest->HasContent(false))
          lastCell->TakeItemsFrom(*rest);
  }

  // Whole-table properties.
  if (single) table->CellBorderStyle = zvtbColor;
  if (table->BorderColor == table->BorderLightColor) table->BorderStyle = zvtbColor;
  if (P.UseSingleCellPadding()) {
    const int count = lrCount + tbCount;
    table->SetCellPadding(count ? L(RoundHalfEven(static_cast<double>(lrPad + tbPad) / count)) : 0);
  } else {
    table->CellHPadding = lrCount ? L(RoundHalfEven(static_cast<double>(lrPad) / lrCount)) : 0;
    table->CellVPadding = tbCount ? L(RoundHalfEven(static_cast<double>(tbPad) / tbCount)) : 0;
  }
  const int textStyle = DefaultTextStyleValue(), paraStyle = DefaultParaStyle(0, 0);
  for (int i = 0; i < rows; ++i)
    for (int c = 0; c < cols; ++c)
      if (TZVTableCellData* cell = table->GetCells(i, c)) {
        if (!exact && cell->BestWidth > 2 * table->CellHPadding) cell->BestWidth -= 2 * table->CellHPadding;
        if (cell->CountItems() == 0) cell->AppendTextItem({}, textStyle, paraStyle);
      }
  if (exact)
    table->BestWidth = preferred > 0 ? L(preferred) : Sat32(preferred);
  else if (preferred < 0)
    table->BestWidth = Sat32(preferred / 50);
  else if (preferred > 0)
    table->BestWidth = rowBorderSides == 0 ? L(preferred)
                                           : L(RoundHalfEven(preferred - static_cast<double>(rowBorder) / rowBorderSides));
  if (cellBorderSides > 0) {
    const double avg = static_cast<double>(cellBorder) / cellBorderSides;
    table->CellBorderWidth = L(RoundHalfEven(avg));
    if (table->CellBorderWidth == 0 && sheet && sheet->Units() == zvstuPixels && avg > 4) table->CellBorderWidth = 1;
  } else {
    table->CellBorderWidth = 0;
  }
  if (rowBorderSides > 0) {
    const double avg = static_cast<double>(rowBorder) / rowBorderSides;
    table->BorderWidth = L(RoundHalfEven(avg));
    if (table->BorderWidth == 0 && sheet && sheet->Units() == zvstuPixels && avg > 4) table->BorderWidth = 1;
  } else {
    table->BorderWidth = 0;
  }
  if (vUsed) {
    if (rows >= 2) table->CellVSpacing = L(RoundHalfEven(static_cast<double>(vSpacingSum) / (rows - 1)));
    table->BorderVSpacing = L(int64_t{topSpacing} + bottomSpacing);
  } else {
    table->CellVSpacing = -table->CellBorderWidth;
    table->BorderVSpacing = -std::max(table->BorderWidth, table->CellBorderWidth);
  }
  if (hUsed) {
    table->CellHSpacing = L(RoundHalfEven(static_cast<double>(hSpacingSum) / rows));
    table->BorderHSpacing = table->CellHSpacing;
  } else {
    table->CellHSpacing = -table->CellBorderWidth;
    table->BorderHSpacing = -std::max(table->BorderWidth, table->CellBorderWidth);
  }
  if (!hUsed && !vUsed && table->BorderWidth == table->CellBorderWidth) {
    table->BorderWidth = 0;
    table->BorderHSpacing = 0;
    table->BorderVSpacing = 0;
  }
  if (P.AutoHideTableGridLines()) table->Options |= zvtoHideGridLines;
  table->RemoveEmptyRows();
  table->ParaNo = DefaultParaStyle(sameAlign ? align : 0, b.empty() ? 0 : b[0]);
  return table;
}

} // namespace qzr
