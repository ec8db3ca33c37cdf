// Tables, part 7: painting. This unit holds the cells' answers to the formatted layer (the content's
// vertical offset, content area, client coordinates), the table's placement in the document, and the
// painting of a table, or of one page part of it, on screen and in print. Painting reads the last layout
// (ZVTableLayout.cpp) and measures nothing; the cells' content is painted by the view's formatter through
// the PaintContent hook.
//
// Notes on the design:
//  1. What is painted, in order: the table's background (colour, then picture) over its frame; the cells'
//     backgrounds over their boxes; each cell's content, clipped to its box; on screen only, grid lines
//     (the style sheet's GridColor and GridStyle) one pixel outside the box where a cell has no border,
//     unless zvtoHideGridLines; the rules, centred in the spacing between cells (and in the border
//     spacing with the outermost rules); the cells' borders outside their boxes; the table's border inside
//     its frame.
//  2. Border styles: zvtbRaised and zvtbLowered are the 3-D look of the system colours (light
//     clBtnHighlight, shadow clBtnShadow); zvtbRaisedColor and zvtbLoweredColor the same look in the
//     border's light colour and colour; zvtbColor one colour. Raised: light at the top and left. In print
//     with zvtoHalftoneBorders every 3-D border's light sides are silver and its shadow sides grey, so
//     that they show on white paper. A cell side marked double adds a second rule of the same width a rule's
//     width inside the first, within the cell's box, so the table keeps its extent and its shared rules.
//  3. A cell's content starts at its box + the paddings, lowered by GetContentVOffset. Rotated content is
//     painted in the canvas turned about the corner of the content area where the content's top left
//     corner lands (90: bottom left, 180: bottom right, 270: top right).
//  4. Coordinates are summed in 64 bits and saturated to 32 bits, so a table of huge widths places every
//     piece without overflow; tiled pictures fall back to one stretched copy beyond kMaxTiles tiles.
#include "document/table/ZVTable.h"

#include <algorithm>

namespace qzr {

using namespace zvtable_detail;

namespace {

constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;
constexpr int64_t kMaxTiles = 4096;

TZVRect Rect64(int64_t l, int64_t t, int64_t r, int64_t b) {
  return {SatCoord(l), SatCoord(t), SatCoord(r), SatCoord(b)};
}

TZVRect Intersect(const TZVRect& a, const TZVRect& b) {
  TZVRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

// A picture laid out in a rectangle by a background style.
void DrawBackgroundPicture(TZVCanvas& canvas, const TGraphic& picture, TBackgroundStyle style, const TZVRect& r) {
  const int64_t pw = picture.GetWidth(), ph = picture.GetHeight();
  if (pw <= 0 || ph <= 0 || r.Width() <= 0 || r.Height() <= 0) return;
  canvas.SaveState();
  canvas.IntersectClip(r);
  switch (style) {
  case bsTiled:
  case bsTiledAndScrolled: {
    const int64_t across = (int64_t(r.Width()) + pw - 1) / pw, down = (int64_t(r.Height()) + ph - 1) / ph;
    if (across * down > kMaxTiles) {
      canvas.DrawPicture(r, picture);
      break;
    }
    for (int64_t j = 0; j < down; ++j)
      for (int64_t i = 0; i < across; ++i) {
        const int64_t x = r.Left + i * pw, y = r.Top + j * ph;
        canvas.DrawPicture(Rect64(x, y, x + pw, y + ph), picture);
      }
    break;
  }
  case bsCentered:
  case bsTopLeft:
  case bsTopRight:
  case bsBottomLeft:
  case bsBottomRight: {
    int64_t x = r.Left + (int64_t(r.Width()) - pw) / 2, y = r.Top + (int64_t(r.Height()) - ph) / 2;
    if (style == bsTopLeft || style == bsBottomLeft) x = r.Left;
    if (style == bsTopRight || style == bsBottomRight) x = int64_t(r.Right) - pw;
    if (style == bsTopLeft || style == bsTopRight) y = r.Top;
    if (style == bsBottomLeft || style == bsBottomRight) y = int64_t(r.Bottom) - ph;
    canvas.DrawPicture(Rect64(x, y, x + pw, y + ph), picture);
    break;
  }
  default: canvas.DrawPicture(r, picture); break;
  }
  canvas.RestoreState();
}

void FillWith(TZVCanvas& canvas, TColor color, const TZVRect& r) {
  canvas.SetBrush(color, zvbsSolid);
  canvas.FillRect(r);
}

// A colour (clNone: none) and a picture holder over a rectangle.
void DrawBackground(TZVCanvas& canvas, TColor color, const TZVBackground* back, const TZVRect& r) {
  const bool picture = back && back->HasImage();
  if (color != clNone && (!picture || back->NeedsColorUnderPicture())) FillWith(canvas, color, r);
  if (picture) DrawBackgroundPicture(canvas, *back->GetGraphic(), back->Style, r);
}

// Paints a table, or parts of it, with one look.
class TPainter {
public:
  TPainter(TZVTableItemInfo& t, TZVCanvas& c, TCustomZVData* doc, bool printing)
      : T(t), C(c), Sheet(t.StyleSheetOf(doc)), L(TableLengths(t, Sheet)), FI(t.FormattingInfo()),
        Printing(printing), Backgrounds(!(printing && (t.PrintOptions & zvtoWhiteBackground))) {
    if (const auto* style = dynamic_cast<const TZVStyle*>(Sheet)) {
      GridColor = style->GridColor;
      GridStyle = static_cast<TZVPenStyle>(style->GridStyle);
    }
    Grid = !printing && !(t.Options & zvtoHideGridLines) && GridStyle != zvpsClear;
  }

  bool HasLayout() const {
    return FI.RowStarts.Count() == T.GetRowCount() && FI.ColStarts.Count() == T.GetColumnCount();
  }

  void Whole(int x, int y) {
    const TZVRect frame = Rect64(x, y, int64_t(x) + FI.Width, int64_t(y) + FI.Height);
    FrameBackground(frame);
    if (HasLayout() && T.GetRowCount() > 0) Rows(x, y, 0, T.GetRowCount() - 1, Outset(frame, true, true), true);
    FrameBorder(frame);
  }

  void Part(const TZVTablePrintPart& p, int x, int y) {
    const TZVRect frame = Rect64(x, y, int64_t(x) + FI.Width, int64_t(y) + p.Height);
    FrameBackground(frame);
    const int m = T.GetRowCount();
    if (HasLayout() && m > 0 && p.RowIndices.Count() >= 2) {
      const int first = std::clamp(p.RowIndices[0], 0, m - 1);
      const int last = std::clamp(p.RowIndices[p.RowIndices.Count() - 1] - 1, first, m - 1);
      const int heads = std::clamp(p.HeadingRows, 0, first);
      const int64_t top = FI.RowStarts[0];
      const int64_t band = heads > 0 ? int64_t(FI.RowStarts[heads]) - top : 0;
      if (heads > 0)
        Rows(x, y, 0, heads - 1,
             Intersect(Outset(frame, true, false), Rect64(INT32_MIN, int64_t(y) - CellBorderPixels(), INT32_MAX,
                                                          int64_t(y) + top + band - L.VS / 2)),
             true);
      const int64_t oy = int64_t(y) + top + band - p.BodyTop;
      const int64_t w = CellBorderPixels();
      const int64_t clipTop = p.CutAtTop ? oy + p.BodyTop : heads > 0 ? int64_t(y) + top + band - L.VS / 2 : int64_t(y) - w;
      const int64_t clipBottom = p.CutAtBottom ? oy + p.BodyBottom : int64_t(frame.Bottom) + w;
      Rows(x, oy, first, last, Intersect(Outset(frame, true, true), Rect64(INT32_MIN, clipTop, INT32_MAX, clipBottom)),
           true);
    }
    FrameBorder(frame);
  }

  void BackgroundsOnly(int x, int y) {
    const TZVRect frame = Rect64(x, y, int64_t(x) + FI.Width, int64_t(y) + FI.Height);
    FrameBackground(frame);
    if (HasLayout() && T.GetRowCount() > 0) Rows(x, y, 0, T.GetRowCount() - 1, frame, false);
  }

private:
  int64_t CellBorderPixels() const { return std::max<int64_t>(LengthPixels(Sheet, T.CellBorderWidth), 0); }

  // The table's frame with room for the cells' borders, which stand outside the cells' boxes: without
  // spacing at the table's edge the outer cells' borders lie beyond the frame (the top and bottom only
  // where the frame is not cut by a page).
  TZVRect Outset(const TZVRect& frame, bool top, bool bottom) const {
    const int64_t w = CellBorderPixels();
    return Rect64(int64_t(frame.Left) - w, int64_t(frame.Top) - (top ? w : 0), int64_t(frame.Right) + w,
                  int64_t(frame.Bottom) + (bottom ? w : 0));
  }

  TZVRect Box(int64_t ox, int64_t oy, const TZVTableCellData& cell) const {
    return Rect64(ox + cell.Left, oy + cell.Top, ox + cell.Left + cell.Width, oy + cell.Top + cell.Height);
  }

  void FrameBackground(const TZVRect& frame) {
    if (Backgrounds) DrawBackground(C, T.Color, T.Background(), frame);
  }

  void FrameBorder(const TZVRect& frame) {
    if (L.B > 0)
      Border(frame, static_cast<int>(L.B), T.BorderLightColor, T.BorderColor, T.GetEffectiveColor(true),
             T.BorderStyle, T.VisibleBorders(), -1, -1);
  }

  // The cells of rows rowFrom..rowTo (with those reaching into them from above), placed with the table's
  // origin at (ox, oy), clipped to clip.
  void Rows(int64_t ox, int64_t oy, int rowFrom, int rowTo, const TZVRect& clip, bool all) {
    struct TPlaced {
      TZVTableCellData* Cell;
      int Row, Col;
    };
    std::vector<TPlaced> cells;
    TZVTableRows& rows = T.Rows();
    for (int r = rowFrom; r <= rowTo; ++r) {
      TZVTableRow* row = rows.Get(r);
      for (int c = 0; c < row->Count(); ++c) {
        if (TZVTableCellData* cell = row->Get(c)) {
          cells.push_back({cell, r, c});
        } else if (r == rowFrom) {
          int orow = r, ocol = c;
          TZVTableCellData* cov = rows.GetCoveringCell(r, c, orow, ocol);
          if (cov && ocol == c && orow < r) cells.push_back({cov, orow, ocol});
        }
      }
    }
    C.SaveState();
    C.IntersectClip(clip);
    // Cells wholly outside the clip (the rows of a nested table that other pages show) are left out with
    // all they paint: their borders and rules reach at most a border and a spacing past their boxes.
    if (TZVRect shown; C.ClipBox(shown)) {
      const int64_t reach = CellBorderPixels() + std::max({L.HS, L.VS, L.BH, L.BV, int64_t(0)}) + 1;
      std::erase_if(cells, [&](const TPlaced& p) {
        const TZVRect box = Box(ox, oy, *p.Cell);
        return int64_t(box.Bottom) + reach <= shown.Top || int64_t(box.Top) - reach >= shown.Bottom ||
               int64_t(box.Right) + reach <= shown.Left || int64_t(box.Left) - reach >= shown.Right;
      });
    }
    for (const TPlaced& p : cells)
      if (Backgrounds) {
        const TZVRect box = Box(ox, oy, *p.Cell);
        const bool picture = p.Cell->Background() && p.Cell->Background()->HasImage();
        const TColor under = picture && p.Cell->Color == clNone ? T.GetCellColor(*p.Cell) : p.Cell->Color;
        DrawBackground(C, under, p.Cell->Background(), box);
      }
    if (all) {
      for (const TPlaced& p : cells) Content(*p.Cell, Box(ox, oy, *p.Cell));
      if (Grid)
        for (const TPlaced& p : cells) GridLines(*p.Cell, Box(ox, oy, *p.Cell));
      for (const TPlaced& p : cells) Rules(*p.Cell, p.Row, p.Col, Box(ox, oy, *p.Cell));
      const int w = static_cast<int>(LengthPixels(Sheet, T.CellBorderWidth));
      if (w > 0)
        for (const TPlaced& p : cells) {
          const TZVRect box = Box(ox, oy, *p.Cell);
          const TZVRect outer = Rect64(int64_t(box.Left) - w, int64_t(box.Top) - w, int64_t(box.Right) + w,
                                       int64_t(box.Bottom) + w);
          const TColor light = p.Cell->BorderLightColor != clNone ? p.Cell->BorderLightColor : T.CellBorderLightColor;
          const TColor color = p.Cell->BorderColor != clNone ? p.Cell->BorderColor : T.CellBorderColor;
          // At the table's edge no neighbour's rule continues a cell's rule: it reaches past the box only to
          // meet the rule of the side it turns into there, so a rule under a cell without side rules ends with
          // the cell instead of standing out into the margin.
          const TZVBooleanRect& v = p.Cell->VisibleBorders();
          const int n = T.GetColumnCount(), m = T.GetRowCount();
          uint8_t flush = 0;
          if (p.Col == 0 && !v.Left) flush |= 1u << zvcsLeft;
          if (p.Row == 0 && !v.Top) flush |= 1u << zvcsTop;
          if (p.Col + p.Cell->ColSpan >= n && !v.Right) flush |= 1u << zvcsRight;
          if (p.Row + p.Cell->RowSpan >= m && !v.Bottom) flush |= 1u << zvcsBottom;
          Border(outer, w, light, color, T.GetCellColor(*p.Cell), T.CellBorderStyle, v, p.Row, p.Col,
                 p.Cell->DoubleBorders, flush);
        }
    }
    C.RestoreState();
  }

  void Content(TZVTableCellData& cell, const TZVRect& box) {
    const TZVTableLayoutHooks& hooks = TableLayoutHooks();
    if (!hooks.PaintContent) return;
    const int64_t l = int64_t(box.Left) + L.HP, t = int64_t(box.Top) + L.VP;
    const int64_t r = std::max<int64_t>(int64_t(box.Right) - L.HP, l), b = std::max<int64_t>(int64_t(box.Bottom) - L.VP, t);
    C.SaveState();
    C.IntersectClip(box);
    switch (cell.Rotation) {
    case zvrot90:
      C.Rotate(1, SatCoord(l), SatCoord(b));
      hooks.PaintContent(cell, C, SatCoord(l), SatCoord(b), Printing);
      break;
    case zvrot180:
      C.Rotate(2, SatCoord(r), SatCoord(b));
      hooks.PaintContent(cell, C, SatCoord(r), SatCoord(b), Printing);
      break;
    case zvrot270:
      C.Rotate(3, SatCoord(r), SatCoord(t));
      hooks.PaintContent(cell, C, SatCoord(r), SatCoord(t), Printing);
      break;
    default: hooks.PaintContent(cell, C, SatCoord(l), SatCoord(t + cell.GetContentVOffset()), Printing); break;
    }
    C.RestoreState();
  }

  void GridLines(const TZVTableCellData& cell, const TZVRect& box) {
    const bool bordered = LengthPixels(Sheet, T.CellBorderWidth) > 0;
    const TZVBooleanRect& v = cell.VisibleBorders();
    const int l = SatCoord(int64_t(box.Left) - 1), t = SatCoord(int64_t(box.Top) - 1);
    const int r = box.Right, b = box.Bottom;
    C.SetPen(GridColor, 1, GridStyle);
    if (!bordered || !v.Top) C.Line(l, t, SatCoord(int64_t(r) + 1), t);
    if (!bordered || !v.Bottom) C.Line(l, b, SatCoord(int64_t(r) + 1), b);
    if (!bordered || !v.Left) C.Line(l, t, l, SatCoord(int64_t(b) + 1));
    if (!bordered || !v.Right) C.Line(r, t, r, SatCoord(int64_t(b) + 1));
  }

  // The rules along the cell's right and bottom sides (and its left and top sides at the table's edge,
  // with the outermost rules), centred in the spacing there.
  void Rules(const TZVTableCellData& cell, int row, int col, const TZVRect& box) {
    const int n = T.GetColumnCount(), m = T.GetRowCount();
    const int lastCol = std::min(col + cell.ColSpan, n) - 1, lastRow = std::min(row + cell.RowSpan, m) - 1;
    const int64_t vw = LengthPixels(Sheet, T.VRuleWidth), hw = LengthPixels(Sheet, T.HRuleWidth);
    const int64_t gapAbove = row == 0 ? L.BV : L.VS, gapBelow = lastRow == m - 1 ? L.BV : L.VS;
    const int64_t gapLeft = col == 0 ? L.BH : L.HS, gapRight = lastCol == n - 1 ? L.BH : L.HS;
    if (vw > 0) {
      const int64_t t = int64_t(box.Top) - gapAbove / 2, b = int64_t(box.Bottom) + (gapBelow + 1) / 2;
      C.SetBrush(T.VRuleColor, zvbsSolid);
      auto rule = [&](int64_t centre) { C.FillRect(Rect64(centre - vw / 2, t, centre - vw / 2 + vw, b)); };
      if (lastCol < n - 1 || T.VOutermostRule) rule(int64_t(box.Right) + gapRight / 2);
      if (col == 0 && T.VOutermostRule) rule(int64_t(box.Left) - (gapLeft + 1) / 2);
    }
    if (hw > 0) {
      const int64_t l = int64_t(box.Left) - gapLeft / 2, r = int64_t(box.Right) + (gapRight + 1) / 2;
      C.SetBrush(T.HRuleColor, zvbsSolid);
      auto rule = [&](int64_t centre) { C.FillRect(Rect64(l, centre - hw / 2, r, centre - hw / 2 + hw)); };
      if (lastRow < m - 1 || T.HOutermostRule) rule(int64_t(box.Bottom) + gapBelow / 2);
      if (row == 0 && T.HOutermostRule) rule(int64_t(box.Top) - (gapAbove + 1) / 2);
    }
  }

  void Border(const TZVRect& r, int w, TColor light, TColor color, TColor back, TZVTableBorderStyle style,
              const TZVBooleanRect& visible, int row, int col, uint8_t doubles = 0, uint8_t flush = 0) {
    if (T.OnDrawBorder) {
      bool doDefault = true;
      T.OnDrawBorder(&T, C, r.Left, r.Top, r.Right, r.Bottom, w, light, color, back, style, Printing, visible, row,
                     col, doDefault);
      if (!doDefault) return;
    }
    TColor topLeft = color, bottomRight = color;
    bool threeD = true;
    switch (style) {
    case zvtbRaised: topLeft = clBtnHighlight, bottomRight = clBtnShadow; break;
    case zvtbLowered: topLeft = clBtnShadow, bottomRight = clBtnHighlight; break;
    case zvtbRaisedColor: topLeft = light, bottomRight = color; break;
    case zvtbLoweredColor: topLeft = color, bottomRight = light; break;
    default: threeD = false; break;
    }
    if (threeD && Printing && (T.PrintOptions & zvtoHalftoneBorders)) {
      const bool raised = style == zvtbRaised || style == zvtbRaisedColor;
      topLeft = raised ? clSilver : clGray;
      bottomRight = raised ? clGray : clSilver;
    }
    const int64_t l = r.Left, t = r.Top, rr = r.Right, b = r.Bottom;
    // The ends of the rules across (hl..hr) and down (vt..vb): flush sides end them at the box.
    const int64_t hl = l + (flush & (1u << zvcsLeft) ? w : 0), hr = rr - (flush & (1u << zvcsRight) ? w : 0);
    const int64_t vt = t + (flush & (1u << zvcsTop) ? w : 0), vb = b - (flush & (1u << zvcsBottom) ? w : 0);
    C.SetBrush(topLeft, zvbsSolid);
    if (visible.Top) C.FillRect(Rect64(hl, t, hr, t + w));
    if (visible.Left) C.FillRect(Rect64(l, vt, l + w, vb));
    C.SetBrush(bottomRight, zvbsSolid);
    if (visible.Bottom) C.FillRect(Rect64(hl, b - w, hr, b));
    if (visible.Right) C.FillRect(Rect64(rr - w, vt, rr, vb));
    // A double side's second rule stands a rule's width inside the first, within the box; it runs between
    // the inner edges of the sides next to it (their second rules where they are double too), so that the
    // rules of a corner meet as two nested frames.
    auto dbl = [&](TZVCellSide s, bool shown) { return shown && (doubles & (1u << s)); };
    const bool dl = dbl(zvcsLeft, visible.Left), dt = dbl(zvcsTop, visible.Top);
    const bool dr = dbl(zvcsRight, visible.Right), db = dbl(zvcsBottom, visible.Bottom);
    if (dl || dt || dr || db) {
      const int64_t il = l + (dl ? 2 : 1) * int64_t(w), it = t + (dt ? 2 : 1) * int64_t(w);
      const int64_t ir = rr - (dr ? 2 : 1) * int64_t(w), ib = b - (db ? 2 : 1) * int64_t(w);
      C.SetBrush(topLeft, zvbsSolid);
      if (dt) C.FillRect(Rect64(il, it, ir, it + w));
      if (dl) C.FillRect(Rect64(il, it, il + w, ib));
      C.SetBrush(bottomRight, zvbsSolid);
      if (db) C.FillRect(Rect64(il, ib - w, ir, ib));
      if (dr) C.FillRect(Rect64(ir - w, it, ir, ib));
    }
    C.SetBrush(clNone, zvbsClear);
  }

  TZVTableItemInfo& T;
  TZVCanvas& C;
  IZVStyleSheet* Sheet;
  TTableLengths L;
  const TZVTableItemFormattingInfo& FI;
  bool Printing;
  bool Backgrounds;
  bool Grid = false;
  TColor GridColor = static_cast<TColor>(0xFF00000Fu); // clBtnFace, the sheet's default
  TZVPenStyle GridStyle = zvpsDot;
};

void PaintWith(TZVTableItemInfo& t, TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
               bool printing) {
  TPainter painter(t, canvas, zvData, printing);
  const auto* record = dynamic_cast<const TZVTableDrawItem*>(drawItem);
  if (const TZVTablePrintPart* part = record ? record->Part(record->CurrentPart) : nullptr)
    painter.Part(*part, x, y);
  else
    painter.Whole(x, y);
}

} // namespace

// --- cells ------------------------------------------------------------------------------------------------------

int TZVTableCellData::GetContentVOffset() const {
  if (Rotation != zvrotNone) return 0;
  TZVTableItemInfo* t = GetTable();
  const int64_t vp = t ? LengthPixels(t->StyleSheetOf(nullptr), t->CellVPadding) : 0;
  int64_t offset = 0;
  switch (GetEffectiveVAlign()) {
  case zvcMiddle: offset = (int64_t(Height) - ContentHeight) / 2 - vp; break;
  case zvcBottom: offset = int64_t(Height) - ContentHeight - 2 * vp; break;
  default: break;
  }
  // Content taller than a cell of fixed height would start above the cell and hide its first lines: it
  // starts at the top and is clipped at the bottom.
  return static_cast<int>(std::clamp<int64_t>(offset, 0, INT32_MAX));
}

int TZVTableCellData::GetContentAreaWidth() const {
  TZVTableItemInfo* t = GetTable();
  const int64_t hp = t ? LengthPixels(t->StyleSheetOf(nullptr), t->CellHPadding) : 0;
  return static_cast<int>(std::max<int64_t>(int64_t(Width) - 2 * hp, 0));
}

int TZVTableCellData::GetContentAreaHeight() const {
  TZVTableItemInfo* t = GetTable();
  const int64_t vp = t ? LengthPixels(t->StyleSheetOf(nullptr), t->CellVPadding) : 0;
  return static_cast<int>(std::max<int64_t>(int64_t(Height) - 2 * vp, 0));
}

// --- the table --------------------------------------------------------------------------------------------------

IZVStyleSheet* TZVTableItemInfo::StyleSheetOf(TCustomZVData* zvData) const {
  TCustomZVData* doc = Rows().MainZVData ? Rows().MainZVData : zvData;
  return doc ? doc->GetStyleSheet() : nullptr;
}

void TZVTableItemInfo::SetDocPosition(TCustomZVData*, int x, int y) { UpdateClientCoords(x, y); }

void TZVTableItemInfo::UpdateClientCoords(int x, int y) {
  ClientLeft = x;
  ClientTop = y;
  const TTableLengths l = TableLengths(*this, StyleSheetOf(nullptr));
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    cell.ClientLeft = SatCoord(int64_t(x) + cell.Left + l.HP);
    cell.ClientTop = SatCoord(int64_t(y) + cell.Top + l.VP + cell.GetContentVOffset());
  });
}

void TZVTableItemInfo::ResetLayoutState() {
  FFormattingInfo->Clear();
  ClearSoftPageBreaks();
}

void TZVTableItemInfo::PaintAcrossLine(TZVCanvas& canvas, int left, int, int y, TCustomZVData* zvData,
                                       TZVDrawItem* drawItem) {
  PaintWith(*this, canvas, left, y, zvData, drawItem, false);
}

void TZVTableItemInfo::PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                                     const TZVDeviceRatio*) {
  PaintWith(*this, canvas, x, y, zvData, drawItem, true);
}

void TZVTableItemInfo::PaintBackgroundForPrinting(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData) {
  TPainter(*this, canvas, zvData, true).BackgroundsOnly(x, y);
}

std::unique_ptr<TZVDrawItem> TZVTableItemInfo::NewDrawItemRecord(TCustomZVData*, int, const TZVDeviceRatio*) {
  return std::make_unique<TZVTableDrawItem>(this);
}

} // namespace qzr
