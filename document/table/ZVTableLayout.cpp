// Tables, part 6: the column layout. One layout serves the view and the writers: it sets the column widths
// and row heights of the formatting info and every cell's rectangle, in pixels, for a document width.
//
// Notes on the design:
//  1. Lengths come from the style sheet's units and from notes; each is taken in pixels and kept within
//     0..kMaxLength, and sums are made in 64 bits and saturate, so no width is negative and nothing
//     overflows whatever a note stores.
//  2. Column widths and row heights exclude the cells' padding. The first column starts after BorderWidth +
//     BorderHSpacing; each next one after the previous width + 2 x CellHPadding + CellHSpacing. A cell's
//     box runs from its first column's start to its last column's start + width + 2 x CellHPadding; rows
//     likewise with the vertical lengths. The table's width is therefore
//       2 x (BorderWidth + BorderHSpacing) + n x 2 x CellHPadding + (n - 1) x CellHSpacing + sum of widths.
//  3. A column's minimum is the largest minimum of its one-column cells (0 under zvtoIgnoreContentWidth);
//     a spanning cell that needs more widens its columns evenly. Its wish is its fixed BestWidth (a
//     content width), its percentage of the document width (a share of the box: padding included, so that
//     rows of shares line up), or (automatic) the largest preferred width of its one-column
//     cells, their content laid out unwrapped (0 under zvtoIgnoreContentWidth). A column that only
//     spanning cells cover (rows with different cell edges) takes what their own widths leave it; a
//     spanning cell whose content wants more widens the automatic columns it covers evenly; no wish is
//     below its minimum. The table
//     aims at its fixed BestWidth plus both outer borders, its percentage of the document width, or
//     (automatic) the columns' wishes, but not wider than the document while the minimums allow. Room
//     above the wishes goes to the automatic columns (to all when there are none); a shortfall takes each
//     column down from its wish toward its minimum in proportion; no column goes below its minimum unless
//     zvtoIgnoreContentWidth. So an automatic table shows its cells unwrapped where the page has room.
//     A table's own preferred width (nested in a cell) is its fixed width, else its wishes with no
//     document width known (a percentage column wishes for its minimum).
//  4. A row is as high as its tallest one-row cell (content height, raised to BestHeight), 10 without
//     one; a cell spanning rows that needs more adds the difference to its last row.
#include "document/table/ZVTable.h"

#include "document/model/ZVFormattedData.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace qzr {

using namespace zvtable_detail;

namespace {

TZVTableLayoutHooks GLayoutHooks;

int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

bool IsBlank(char16_t ch) { return ch == u' ' || ch == u'\t'; }

// The widest word of a text, measured with the canvas's current font. open: the width of a word that
// the text before it left unended, which its first word continues; on return, the width of its own last
// word when nothing ends it.
int64_t WidestWord(TZVCanvas& canvas, const UnicodeString& text, int64_t& open) {
  int64_t widest = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) open = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !IsBlank(text[j])) ++j;
    if (j > i) {
      open += std::max(canvas.TextExtent(std::u16string_view(text).substr(i, j - i)).cx, 0);
      widest = std::max(widest, open);
      if (j < text.size()) open = 0;
    }
    i = j;
  }
  return widest;
}

} // namespace

void SetTableLayoutHooks(TZVTableLayoutHooks hooks) { GLayoutHooks = std::move(hooks); }

const TZVTableLayoutHooks& zvtable_detail::TableLayoutHooks() { return GLayoutHooks; }

int64_t zvtable_detail::LengthPixels(IZVStyleSheet* sheet, int32_t v) {
  return std::clamp<int64_t>(sheet ? sheet->LengthToPixels(v) : v, 0, kMaxLength);
}

TTableLengths zvtable_detail::TableLengths(const TZVTableItemInfo& t, IZVStyleSheet* sheet) {
  // A negative cell spacing (an imported table's: minus the cell border width) means that neighbouring cells
  // share one rule. Borders stand outside the boxes, so the boxes stand the spacing plus both borders apart
  // (at most one border width): one cell's right (bottom) rule is then the next one's left (top) rule.
  const int64_t cbw = LengthPixels(sheet, t.CellBorderWidth);
  auto spacing = [&](int32_t v) {
    if (v >= 0) return LengthPixels(sheet, v);
    const int64_t px = sheet ? sheet->LengthToPixels(v) : v;
    return std::clamp<int64_t>(px + 2 * cbw, 0, cbw);
  };
  return {LengthPixels(sheet, t.BorderWidth),  LengthPixels(sheet, t.BorderHSpacing),
          LengthPixels(sheet, t.BorderVSpacing), LengthPixels(sheet, t.CellHPadding),
          LengthPixels(sheet, t.CellVPadding),   spacing(t.CellHSpacing),
          spacing(t.CellVSpacing)};
}

void TZVTableItemFormattingInfo::Clear() {
  for (TZVIntegerList* l : {&ColWidths, &RowHeights, &ColStarts, &RowStarts, &CutRowGrow}) {
    l->Clear();
    l->SetCapacity(0);
  }
  Width = Height = 0;
}

void TZVTableItemFormattingInfo::Reset() {
  for (TZVIntegerList* l : {&ColWidths, &RowHeights, &ColStarts, &RowStarts, &CutRowGrow}) l->Clear();
}

// --- cells --------------------------------------------------------------------------------------------------

namespace {

// The least (preferred false) or preferred width of a cell's content, as stated at GetMinContentWidth and
// GetPrefContentWidth.
int CellContentWidth(TZVTableCellData& cell, TZVCanvas* canvas, bool preferred) {
  if (cell.ItemCount() == 0 || cell.Rotation == zvrot90 || cell.Rotation == zvrot270) return 0;
  IZVStyleSheet* sheet = cell.GetStyleSheet();
  if (cell.ItemCount() == 1 && cell.ItemObjectAt(0)->IsTextItem() && cell.ItemTextLengthAt(0) == 0) {
    const auto* style = dynamic_cast<const TZVStyle*>(sheet);
    const int paraNo = cell.ItemObjectAt(0)->ParaNo;
    if (!style || paraNo < 0 || paraNo >= style->ParaStyles()->Count()) return 0;
    const TParaInfo* para = style->ParaStyles()->GetItem(paraNo);
    const int64_t sum = int64_t(sheet->LengthToPixels(para->LeftIndent)) + sheet->LengthToPixels(para->RightIndent) +
                        sheet->LengthToPixels(para->FirstIndent);
    return static_cast<int>(std::clamp<int64_t>(sum, 0, kMaxLength));
  }
  int64_t width = 0;
  const auto& hook = preferred ? GLayoutHooks.PrefContentWidth : GLayoutHooks.MinContentWidth;
  if (hook) {
    width = hook(cell, canvas);
  } else {
    // open: a word (least width) or a paragraph's text so far (preferred) running on into the next item
    int64_t open = 0;
    for (int i = 0; i < cell.ItemCount(); ++i) {
      TCustomZVItemInfo* item = cell.ItemObjectAt(i);
      int64_t w = 0;
      if (!item->IsTextItem() || !item->GetContinuesPara()) open = 0;
      if (item->IsTextItem()) {
        if (!canvas) continue;
        if (sheet) canvas->SetFont(sheet->TextStyleFont(cell.EffectiveTextStyle(item->StyleNo, item->ParaNo)));
        if (preferred)
          w = open += std::max(canvas->TextExtent(std::u16string_view(cell.ItemTextAt(i))).cx, 0);
        else
          w = WidestWord(*canvas, cell.ItemTextAt(i), open);
      } else if (auto* table = dynamic_cast<TZVTableItemInfo*>(item)) {
        w = preferred ? table->GetPrefWidth(canvas) : table->GetMinWidth(canvas);
      } else {
        w = item->GetMinLineWidth(nullptr, &cell);
      }
      width = std::max<int64_t>(width, w);
    }
  }
  width = std::clamp<int64_t>(width, 0, kMaxLength);
  return width == 0 ? 10 : static_cast<int>(width);
}

} // namespace

int TZVTableCellData::GetMinContentWidth(TZVCanvas* canvas) { return CellContentWidth(*this, canvas, false); }

int TZVTableCellData::GetPrefContentWidth(TZVCanvas* canvas) { return CellContentWidth(*this, canvas, true); }

int TZVTableCellData::GetLayoutHeight() const {
  int64_t h = AllowsAutoHeight() ? std::clamp<int64_t>(ContentHeight, 0, kMaxLength) : 0;
  if (BestHeight > 0) h = std::max(h, LengthPixels(const_cast<TZVTableCellData*>(this)->GetStyleSheet(), BestHeight));
  return static_cast<int>(h);
}

// --- the table --------------------------------------------------------------------------------------------------

namespace {

// Widens the columns under each spanning cell whose measure exceeds them: the difference goes evenly to the
// columns it covers that may grow (all when grow is empty), the remainder to the last of them.
template <class Measure>
void WidenForSpanningCells(const TZVTableItemInfo& t, const TTableLengths& l, std::vector<int64_t>& widths,
                           const std::vector<bool>& grow, Measure measure) {
  const int n = int(widths.size());
  t.ForEachCell([&](TZVTableCellData& cell, int, int c) {
    if (cell.ColSpan <= 1) return;
    const int last = std::min(c + cell.ColSpan, n) - 1;
    int64_t have = 0, span = 0;
    int lastGrowing = -1;
    for (int i = c; i <= last; ++i) {
      have += widths[size_t(i)];
      if (grow.empty() || grow[size_t(i)]) ++span, lastGrowing = i;
    }
    if (span == 0) return;
    have += int64_t(last - c) * (2 * l.HP + l.HS);
    const int64_t need = measure(cell);
    if (need <= have) return;
    const int64_t extra = need - have;
    for (int i = c; i <= last; ++i)
      if (grow.empty() || grow[size_t(i)]) widths[size_t(i)] += extra / span + (i == lastGrowing ? extra % span : 0);
  });
}

// Column minimums, spanning cells included.
std::vector<int64_t> ColumnMinimums(const TZVTableItemInfo& t, TZVCanvas* canvas, const TTableLengths& l) {
  const int n = t.GetColumnCount();
  std::vector<int64_t> mins(size_t(n), 0);
  if (t.Options & zvtoIgnoreContentWidth) return mins;
  for (int c = 0; c < n; ++c) mins[size_t(c)] = t.Rows().GetColumnMinWidth(c, canvas);
  WidenForSpanningCells(t, l, mins, {}, [&](TZVTableCellData& cell) { return cell.GetMinContentWidth(canvas); });
  return mins;
}

// A column that only cells spanning several columns cover (rows whose cell edges differ) takes its width from
// them: each spanning cell with a width of its own, fixed or a percentage of doc, gives what its fixed
// columns leave of that width to the automatic columns it covers, evenly. The cell with the fewest
// automatic columns goes first, so that a column is fixed by the cell that determines it alone (as the edges
// of the rows put it) rather than shared out by a wider one.
void FixColumnsUnderSpanningCells(const TZVTableItemInfo& t, const TTableLengths& l, IZVStyleSheet* sheet,
                                  int64_t doc, std::vector<int64_t>& wants, std::vector<bool>& automatic) {
  const int n = int(wants.size());
  struct TSpan {
    int First, Last;
    int64_t Width;
  };
  std::vector<TSpan> spans;
  t.ForEachCell([&](TZVTableCellData& cell, int, int c) {
    if (cell.ColSpan <= 1 || cell.BestWidth == 0) return;
    // A fixed width is the content's (the cell's padding comes on top); a share is of the cell's box.
    const int64_t w = cell.BestWidth > 0
                          ? LengthPixels(sheet, cell.BestWidth)
                          : std::max<int64_t>(std::min<int64_t>(MulDivTrunc(doc, -int64_t(cell.BestWidth), 100), doc) - 2 * l.HP, 0);
    spans.push_back({c, std::min(c + cell.ColSpan, n) - 1, w});
  });
  for (;;) {
    const TSpan* next = nullptr;
    int fewest = n + 1;
    for (const TSpan& s : spans) {
      int open = 0;
      for (int i = s.First; i <= s.Last; ++i) open += automatic[size_t(i)] ? 1 : 0;
      if (open > 0 && open < fewest) fewest = open, next = &s;
    }
    if (!next) return;
    int64_t have = int64_t(next->Last - next->First) * (2 * l.HP + l.HS);
    for (int i = next->First; i <= next->Last; ++i)
      if (!automatic[size_t(i)]) have += wants[size_t(i)];
    const int64_t rest = std::max<int64_t>(next->Width - have, 0);
    int lastOpen = next->Last;
    while (!automatic[size_t(lastOpen)]) --lastOpen;
    for (int i = next->First; i <= next->Last; ++i)
      if (automatic[size_t(i)]) {
        wants[size_t(i)] = rest / fewest + (i == lastOpen ? rest % fewest : 0);
        automatic[size_t(i)] = false;
      }
  }
}

// Column wishes for a document width: a fixed BestWidth, a percentage of doc, or (automatic) the content's
// preferred width (0 under zvtoIgnoreContentWidth), spanning cells included; never below the minimums.
std::vector<int64_t> ColumnWishes(const TZVTableItemInfo& t, TZVCanvas* canvas, const TTableLengths& l,
                                  IZVStyleSheet* sheet, int64_t doc, const std::vector<int64_t>& mins,
                                  std::vector<bool>& automatic) {
  const int n = t.GetColumnCount();
  const TZVTableRows& rows = t.Rows();
  std::vector<int64_t> wants(size_t(n), 0);
  automatic.assign(size_t(n), false);
  std::vector<bool> percent(size_t(n), false);
  t.ForEachCell([&](TZVTableCellData& cell, int, int c) {
    if (cell.ColSpan == 1 && cell.BestWidth < 0) percent[size_t(c)] = true;
  });
  for (int c = 0; c < n; ++c) {
    const int best = rows.GetColumnBestWidth(c);
    if (best > 0)
      wants[size_t(c)] = LengthPixels(sheet, best);
    else if (percent[size_t(c)])
      wants[size_t(c)] =
          std::max<int64_t>(std::min<int64_t>(rows.GetColumnPercentWidth(c, static_cast<int>(doc)), doc) - 2 * l.HP, 0);
    else
      automatic[size_t(c)] = true;
  }
  FixColumnsUnderSpanningCells(t, l, sheet, doc, wants, automatic);
  if (!(t.Options & zvtoIgnoreContentWidth)) {
    t.ForEachCell([&](TZVTableCellData& cell, int, int c) {
      if (cell.ColSpan <= 1 && automatic[size_t(c)])
        wants[size_t(c)] = std::max<int64_t>(wants[size_t(c)], cell.GetPrefContentWidth(canvas));
    });
    // A spanning cell widens only the automatic columns it covers: fixed and percentage ones keep their wish.
    for (int c = 0; c < n; ++c) wants[size_t(c)] = std::max(wants[size_t(c)], mins[size_t(c)]);
    WidenForSpanningCells(t, l, wants, automatic, [&](TZVTableCellData& cell) { return cell.GetPrefContentWidth(canvas); });
  }
  for (int c = 0; c < n; ++c) wants[size_t(c)] = std::max(wants[size_t(c)], mins[size_t(c)]);
  return wants;
}

// Spreads amount over the columns that pass the filter, evenly, the remainder to the last of them.
void Spread(std::vector<int64_t>& widths, int64_t amount, const std::vector<bool>& take) {
  std::vector<size_t> which;
  for (size_t i = 0; i < widths.size(); ++i)
    if (take[i]) which.push_back(i);
  if (which.empty()) return;
  const int64_t k = int64_t(which.size());
  for (size_t i : which) widths[i] += amount / k;
  widths[which.back()] += amount % k;
}

} // namespace

int TZVTableItemInfo::GetMinWidth(TZVCanvas* canvas) {
  IZVStyleSheet* sheet = FRows->MainZVData ? FRows->MainZVData->GetStyleSheet() : nullptr;
  const TTableLengths l = TableLengths(*this, sheet);
  const int n = GetColumnCount();
  int64_t w = 2 * (l.B + l.BH);
  if (n > 0 && GetRowCount() > 0) {
    const std::vector<int64_t> mins = ColumnMinimums(*this, canvas, l);
    w += int64_t(n) * 2 * l.HP + int64_t(n - 1) * l.HS + std::accumulate(mins.begin(), mins.end(), int64_t(0));
  }
  return Sat(w);
}

int TZVTableItemInfo::GetPrefWidth(TZVCanvas* canvas) {
  IZVStyleSheet* sheet = FRows->MainZVData ? FRows->MainZVData->GetStyleSheet() : nullptr;
  const TTableLengths l = TableLengths(*this, sheet);
  const int n = GetColumnCount();
  int64_t least = 2 * (l.B + l.BH), wished = least;
  if (n > 0 && GetRowCount() > 0) {
    // No document width is known here: a percentage column wants no more than its minimum.
    const std::vector<int64_t> mins = ColumnMinimums(*this, canvas, l);
    std::vector<bool> automatic;
    const std::vector<int64_t> wants = ColumnWishes(*this, canvas, l, sheet, 0, mins, automatic);
    const int64_t overhead = int64_t(n) * 2 * l.HP + int64_t(n - 1) * l.HS;
    least += overhead + std::accumulate(mins.begin(), mins.end(), int64_t(0));
    wished += overhead + std::accumulate(wants.begin(), wants.end(), int64_t(0));
  }
  if (BestWidth > 0) wished = LengthPixels(sheet, BestWidth) + 2 * l.B;
  return Sat(std::max(wished, least));
}

int TZVTableItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const {
  TCustomZVData* doc = zvData ? zvData : FRows->MainZVData;
  IZVStyleSheet* sheet = doc ? doc->GetStyleSheet() : nullptr;
  return ScaleX(const_cast<TZVTableItemInfo*>(this)->GetMinWidth(sheet ? sheet->GraphicInterface() : nullptr), ratio);
}

void TZVTableItemInfo::Layout(int docWidth, TZVCanvas* canvas, bool shareWidth) {
  TZVTableItemFormattingInfo& fi = *FFormattingInfo;
  fi.Reset();
  IZVStyleSheet* sheet = FRows->MainZVData ? FRows->MainZVData->GetStyleSheet() : nullptr;
  const TTableLengths l = TableLengths(*this, sheet);
  const int64_t doc = std::clamp<int64_t>(docWidth, 0, INT32_MAX);
  const int n = GetColumnCount(), m = GetRowCount();
  if (n == 0 || m == 0) {
    fi.Width = Sat(2 * (l.B + l.BH));
    fi.Height = Sat(2 * (l.B + l.BV));
    return;
  }

  // Columns.
  const std::vector<int64_t> mins = ColumnMinimums(*this, canvas, l);
  std::vector<bool> automatic;
  const std::vector<int64_t> wants = ColumnWishes(*this, canvas, l, sheet, doc, mins, automatic);
  const int64_t sumMin = std::accumulate(mins.begin(), mins.end(), int64_t(0));
  const int64_t sumWant = std::accumulate(wants.begin(), wants.end(), int64_t(0));
  const int64_t overhead = 2 * (l.B + l.BH) + int64_t(n) * 2 * l.HP + int64_t(n - 1) * l.HS;
  int64_t target;
  if (BestWidth > 0)
    target = LengthPixels(sheet, BestWidth) + 2 * l.B;
  else if (BestWidth < 0)
    target = doc * std::min<int64_t>(-int64_t(BestWidth), 100) / 100;
  else if (shareWidth && std::find(automatic.begin(), automatic.end(), true) != automatic.end())
    target = std::max(doc, overhead + sumMin);
  else
    target = std::min(overhead + sumWant, std::max(doc, overhead + sumMin));
  const int64_t avail = std::max<int64_t>(target - overhead, 0);
  std::vector<int64_t> widths = wants;
  if (avail >= sumWant) {
    const bool anyAuto = std::find(automatic.begin(), automatic.end(), true) != automatic.end();
    Spread(widths, avail - sumWant, anyAuto ? automatic : std::vector<bool>(size_t(n), true));
  } else if (avail >= sumMin && sumWant > sumMin) {
    const int64_t slack = sumWant - sumMin, room = avail - sumMin;
    int64_t used = 0;
    for (int c = 0; c < n; ++c) {
      const size_t i = size_t(c);
      widths[i] = mins[i] + (wants[i] - mins[i]) * room / slack;
      used += widths[i];
    }
    widths[size_t(n - 1)] += avail - used;
  } else {
    widths = mins; // the minimums do not fit: the table grows beyond its target
  }
  int64_t x = l.B + l.BH;
  for (int c = 0; c < n; ++c) {
    fi.ColStarts.Add(Sat(x));
    fi.ColWidths.Add(Sat(widths[size_t(c)]));
    x += widths[size_t(c)] + 2 * l.HP + (c + 1 < n ? l.HS : 0);
  }
  fi.Width = Sat(x + l.BH + l.B);

  // Cells' widths, then their content heights at those widths.
  auto colEnd = [&](int c) { return int64_t(fi.ColStarts[c]) + fi.ColWidths[c] + 2 * l.HP; };
  ForEachCell([&](TZVTableCellData& cell, int, int c) {
    const int last = std::min(c + cell.ColSpan, n) - 1;
    cell.Left = fi.ColStarts[c];
    cell.Width = Sat(colEnd(last) - cell.Left);
    cell.ContentHeight = 0;
    if (GLayoutHooks.ContentHeight)
      cell.ContentHeight = static_cast<int32_t>(std::clamp<int64_t>(
          GLayoutHooks.ContentHeight(cell, Sat(cell.Width - 2 * l.HP), canvas), 0, kMaxLength));
  });

  // Rows.
  std::vector<int64_t> heights(static_cast<size_t>(m));
  for (int r = 0; r < m; ++r) heights[size_t(r)] = FRows->Get(r)->GetLayoutHeight();
  ForEachCell([&](TZVTableCellData& cell, int r, int) {
    if (cell.RowSpan <= 1) return;
    const int last = std::min(r + cell.RowSpan, m) - 1;
    int64_t have = int64_t(last - r) * (2 * l.VP + l.VS);
    for (int i = r; i <= last; ++i) have += heights[size_t(i)];
    heights[size_t(last)] += std::max<int64_t>(cell.GetLayoutHeight() - have, 0);
  });
  int64_t y = l.B + l.BV;
  for (int r = 0; r < m; ++r) {
    fi.RowStarts.Add(Sat(y));
    fi.RowHeights.Add(Sat(heights[size_t(r)]));
    y += heights[size_t(r)] + 2 * l.VP + (r + 1 < m ? l.VS : 0);
  }
  fi.Height = Sat(y + l.BV + l.B);
  auto rowEnd = [&](int r) { return int64_t(fi.RowStarts[r]) + fi.RowHeights[r] + 2 * l.VP; };
  ForEachCell([&](TZVTableCellData& cell, int r, int) {
    const int last = std::min(r + cell.RowSpan, m) - 1;
    cell.Top = fi.RowStarts[r];
    cell.Height = Sat(rowEnd(last) - cell.Top);
    cell.CutMove = cell.CutGrow = 0;
  });
}

void TZVTableItemInfo::LayoutForExport(TCustomZVData* zvData) {
  const TZVTableItemFormattingInfo& fi = *FFormattingInfo;
  if (fi.Width != 0 && fi.ColStarts.Count() == GetColumnCount() && fi.ColWidths.Count() == GetColumnCount()) return;
  int width = 600;
  if (auto* cell = dynamic_cast<TZVTableCellData*>(zvData); cell && cell->Width > 0) {
    // A table inside a cell gets the room of that cell, which the outer table's writer laid out first.
    width = cell->GetContentAreaWidth();
  } else if (zvData) {
    if (auto* main = dynamic_cast<TCustomZVFormattedData*>(zvData->GetOutermostData()); main && main->DocumentWidth > 0)
      width = main->DocumentWidth;
  }
  Layout(width, nullptr, true);
}

void TZVTableItemInfo::AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                                        bool printing) {
  TZVFullLineItemInfo::AdjustToDocWidth(docWidth, drawItem, descent, leftOffset, ratio, zvData, canvas, printing);
  Layout(docWidth, canvas);
  if (drawItem) {
    drawItem->Width = FFormattingInfo->Width;
    drawItem->Height = FFormattingInfo->Height;
  }
}

TCustomZVData* TZVTableItemInfo::GetSubDocumentAt(int x, int y, TCustomZVData*) {
  TCustomZVData* found = nullptr;
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    if (!found && x >= cell.Left && int64_t(x) < int64_t(cell.Left) + cell.Width && y >= cell.Top &&
        int64_t(y) < int64_t(cell.Top) + cell.Height)
      found = cell.GetWorkingData();
  });
  return found;
}

int TZVTableItemInfo::GetSoftPageBreakY(int index) const {
  const TZVTableItemFormattingInfo& fi = *FFormattingInfo;
  if (index < 0) return 0;
  if (index >= GetRowCount() || index >= fi.RowStarts.Count()) return fi.Height;
  return fi.RowStarts[index];
}

} // namespace qzr
