// The DocX of a table: w:tbl with its properties and grid, rows, and cells whose documents write their
// own paragraphs. Every properties element goes out in its schema sequence.
#include "document/io/ZVDocX.h"
#include "document/base/ZVFuncs.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qzr {

namespace {

// Writes a table item into the DocX stream as one w:tbl element, turning the layout's pixel
// positions and the model's lengths into twips. The table's WriteDocX drives the work: it lays the
// table out, collects the table properties, derives the grid from the column starts, then walks
// rows and grid columns and sends them to the stream as it goes. Each cell's own document is
// written between the cell's tags with the caller's saving data. One border helper serves both the
// table and single cells, and a predicate picks the cells that get borders of their own.
AnsiString Int(int64_t v) { return std::to_string(v); }

// Border sizes in w:sz count eighths of a point, and a point is 20 twips: 15 twips give 15 * 8 /
// 20 = 6. The result is rounded, so a width of 1 twip (0.4) becomes 0.
int64_t EighthsOfPoint(int64_t twips) { return std::llround(static_cast<double>(twips) * 8 / 20); }

AnsiString Shading(TColor color) {
  return "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + DocxColorText(color) + "\"/>";
}

} // namespace

// Borders of the table (cellMode false) or of a cell; sides nil counts as all visible. A double side
// (doubles: bits of TZVCellSide) is "double" of the same size, each of its two lines.
static AnsiString DocXBorders(const TZVTableItemInfo& t, const TZVStyle& sheet, int32_t width,
                              TZVTableBorderStyle style, TColor color, TColor light, bool cellMode,
                              const TZVBooleanRect* sides, uint8_t doubles = 0) {
  // The order is shared by visible[] below and by the bits of doubles, which are tested as 1u <<
  // s; changing it here alone would put borders on the wrong sides.
  const char* names[] = {"left", "top", "right", "bottom"};
  AnsiString r;
  if (width <= 0) {
    // A table without a border simply has no border element, while a cell spells out nil for its
    // four sides, because a missing cell border would let the table's own settings show through.
    if (!cellMode) return {};
    for (const char* n : names) r += AnsiString("<w:") + n + " w:val=\"nil\"/>";
    return "<w:tcBorders>" + r + "</w:tcBorders>";
  }
  const AnsiString sz = Int(EighthsOfPoint(sheet.LengthToTwips(width)));
  const bool visible[] = {!sides || sides->Left, !sides || sides->Top, !sides || sides->Right, !sides || sides->Bottom};
  for (int s = 0; s < 4; ++s) {
    if (!visible[s]) {
      if (cellMode) r += AnsiString("<w:") + names[s] + " w:val=\"nil\"/>";
      continue;
    }
    // The two-colour styles imitate light from the upper left: raised puts the light colour on
    // left and top and the main colour on right and bottom, lowered swaps them.
    const bool leftTop = s < 2;
    TColor c = color;
    if (style == zvtbRaisedColor) c = leftTop ? light : color;
    if (style == zvtbLoweredColor) c = leftTop ? color : light;
    const bool two = doubles & (1u << s);
    if (style == zvtbRaised && !two) r += AnsiString("<w:") + names[s] + " w:val=\"outset\" w:sz=\"" + sz + "\"/>";
    else if (style == zvtbLowered && !two) r += AnsiString("<w:") + names[s] + " w:val=\"inset\" w:sz=\"" + sz + "\"/>";
    else if (style == zvtbRaised || style == zvtbLowered) r += AnsiString("<w:") + names[s] + " w:val=\"double\" w:sz=\"" + sz + "\"/>";
    else
      r += AnsiString("<w:") + names[s] + (two ? " w:val=\"double\" w:sz=\"" : " w:val=\"single\" w:sz=\"") + sz +
           "\" w:color=\"" + DocxColorText(c) + "\"/>";
  }
  // The inner lines are described once for the whole table, which works only when one colour
  // serves them all: a plain coloured style, or a two-colour style whose two colours are equal.
  // Other styles are left to the cells' own borders.
  if (!cellMode && t.CellBorderWidth > 0 && t.CellBorderColor != clNone &&
      (t.CellBorderStyle == zvtbColor ||
       ((t.CellBorderStyle == zvtbRaisedColor || t.CellBorderStyle == zvtbLoweredColor) &&
        t.CellBorderColor == t.CellBorderLightColor))) {
    const AnsiString csz = Int(EighthsOfPoint(sheet.LengthToTwips(t.CellBorderWidth)));
    for (const char* n : {"insideH", "insideV"})
      r += AnsiString("<w:") + n + " w:val=\"single\" w:sz=\"" + csz + "\" w:color=\"" +
           DocxColorText(t.CellBorderColor) + "\"/>";
  }
  if (r.empty()) return {};
  return cellMode ? "<w:tcBorders>" + r + "</w:tcBorders>" : "<w:tblBorders>" + r + "</w:tblBorders>";
}

// Decides whether a cell writes w:tcBorders. The table's insideH and insideV lines are plain
// single lines that do not reach the outer edge, so edge cells and cells with a hidden side, a
// double side or a raised or lowered style answer true. Spans count towards the edge: in a table
// of 4 columns, a cell at column 2 with ColSpan 2 ends at 4 and is an edge cell.
static bool CellNeedsDocXBorders(const TZVTableItemInfo& t, const TZVTableCellData& cell, int r, int c) {
  if (t.CellBorderWidth == 0) return false;
  const TZVBooleanRect& v = cell.VisibleBorders();
  if (r == 0 || c == 0 || r + cell.RowSpan == t.GetRowCount() || c + cell.ColSpan == t.GetColumnCount() ||
      !(v.Left && v.Top && v.Right && v.Bottom) || cell.DoubleBorders != 0 || t.CellBorderStyle == zvtbRaised ||
      t.CellBorderStyle == zvtbLowered)
    return true;
  const bool twoColours = t.CellBorderStyle == zvtbRaisedColor || t.CellBorderStyle == zvtbLoweredColor;
  if (twoColours && t.CellBorderColor != t.CellBorderLightColor) return true;
  if (t.CellBorderStyle == zvtbColor) return cell.BorderColor != clNone && cell.BorderColor != t.BorderColor;
  if (twoColours)
    return (cell.BorderColor != clNone && cell.BorderColor != t.BorderColor) ||
           (cell.BorderLightColor != clNone && cell.BorderLightColor != t.BorderLightColor);
  return false;
}

void TZVTableItemInfo::WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                                 int itemNo) {
  // A null zvData also ends here, since it leaves sheet null; the later uses of zvData rely on
  // this return.
  auto* sheet = zvData ? dynamic_cast<TZVStyle*>(zvData->GetStyleSheet()) : nullptr;
  if (!sheet) return;
  const int rows = GetRowCount(), cols = GetColumnCount();
  // Must come before the total width and the column starts are read, as both are taken from the
  // layout.
  LayoutForExport(zvData);
  const bool hide = hidden || Hidden;
  auto tw = [&](int64_t v) { return Int(sheet->LengthToTwips(static_cast<TZVStyleLength>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)))); };
  AnsiString s = "<w:tbl>";
  // Table properties.
  AnsiString p;
  // BestWidth has three meanings: 0 takes the laid-out width, a negative value is a percentage, a
  // positive one a length. Percentages go out in fiftieths of a percent, so -100 becomes 5000, the
  // full width.
  if (BestWidth == 0) p += "<w:tblW w:w=\"" + Int(TZVStyle::PixelsToTwips(GetTotalWidth(sheet))) + "\" w:type=\"dxa\"/>";
  else if (BestWidth < 0) p += "<w:tblW w:w=\"" + Int(-50 * int64_t{BestWidth}) + "\" w:type=\"pct\"/>";
  else p += "<w:tblW w:w=\"" + tw(BestWidth) + "\" w:type=\"dxa\"/>";
  // The paragraph is looked up by the item's place in the document, with the item's own ParaNo for
  // an index outside it. A style number out of range leaves para null, and the table then gets
  // neither alignment nor indent.
  const int paraNo = itemNo >= 0 && itemNo < zvData->CountItems() ? zvData->ItemParaAt(itemNo) : ParaNo;
  const TParaInfo* para = paraNo >= 0 && paraNo < sheet->ParaStyles()->Count() ? sheet->ParaStyles()->GetItem(paraNo) : nullptr;
  if (para && para->Alignment == zvaRight) p += "<w:jc w:val=\"right\"/>";
  if (para && para->Alignment == zvaCenter) p += "<w:jc w:val=\"center\"/>";
  p += DocXBorders(*this, *sheet, BorderWidth, BorderStyle, BorderColor, BorderLightColor, false, &VisibleBorders());
  p += "<w:tblCellMar><w:top w:w=\"" + tw(CellVPadding) + "\" w:type=\"dxa\"/><w:left w:w=\"" + tw(CellHPadding) +
       "\" w:type=\"dxa\"/><w:bottom w:w=\"" + tw(CellVPadding) + "\" w:type=\"dxa\"/><w:right w:w=\"" +
       tw(CellHPadding) + "\" w:type=\"dxa\"/></w:tblCellMar>";
  // DocX has one spacing value, applied on each side of a cell, so this is half the average of the
  // two spacings: 30 and 30 twips give 60 / 4 = 15. A zero or negative result writes no element.
  const int64_t spacing =
      RoundToInt32(static_cast<long double>(int64_t{sheet->LengthToTwips(CellHSpacing)} + sheet->LengthToTwips(CellVSpacing)) / 4);
  if (spacing > 0) p += "<w:tblCellSpacing w:w=\"" + Int(spacing) + "\" w:type=\"dxa\"/>";
  if (para && para->LeftIndent != 0) p += "<w:tblInd w:w=\"" + tw(para->LeftIndent) + "\" w:type=\"dxa\"/>";
  if (Color != clNone) p += Shading(Color);
  p += zvData->AskDocXExtra(zv_docxs_TableProps, this, -1, -1);
  // The pieces above are not collected in schema order; the kind passed here tells
  // DocxPropsElement which element's sequence applies.
  s += DocxPropsElement("w:tblPr", p, zvdpkTblPr);
  // Grid: the column edges of the layout in twips, the first at the table's left edge, each inner one where
  // its column's box starts, the last at the table's right edge; so the grid, the table's width and every
  // row's cells add up alike, whatever spacing, padding and borders the columns hold.
  const TZVTableItemFormattingInfo& fi = FormattingInfo();
  std::vector<int64_t> edge(size_t(cols) + 1, 0);
  for (int c = 1; c < cols; ++c)
    edge[size_t(c)] = TZVStyle::PixelsToTwips(c < fi.ColStarts.Count() ? fi.ColStarts[c] : 0);
  edge[size_t(cols)] = TZVStyle::PixelsToTwips(GetTotalWidth(sheet));
  // Keeps the edges from running backwards, so that no grid column gets a negative width: edges 0,
  // 600, 450 become 0, 600, 600. A column without a start in the layout, entered as 0, is lifted
  // to its left neighbour's edge in the same way.
  for (int c = 1; c <= cols; ++c) edge[size_t(c)] = std::max(edge[size_t(c)], edge[size_t(c) - 1]);
  s += "<w:tblGrid>";
  for (int c = 0; c < cols; ++c) s += "<w:gridCol w:w=\"" + Int(edge[size_t(c) + 1] - edge[size_t(c)]) + "\"/>";
  s += "</w:tblGrid>";
  WriteStringToStream(stream, s);
  for (int r = 0; r < rows; ++r) {
    TZVTableRow& row = *Rows().Get(r);
    AnsiString rp;
    if (r < GetHeadingRowCount()) rp += "<w:tblHeader/>";
    if (row.KeepTogether) rp += "<w:cantSplit/>";
    if (row.GetBestHeight() > 0) rp += "<w:trHeight w:val=\"" + tw(row.GetBestHeight()) + "\" w:hRule=\"atLeast\"/>";
    // Hiding is marked on every row here and passed on to the cells' documents below, so the text
    // is hidden along with the rows.
    if (hide) rp += "<w:hidden/>";
    rp += zvData->AskDocXExtra(zv_docxs_RowProps, this, -1, r);
    WriteStringToStream(stream, "<w:tr>" + (rp.empty() ? AnsiString() : "<w:trPr>" + rp + "</w:trPr>"));
    for (int c = 0; c < cols; ++c) {
      int originRow = r, originCol = c;
      TZVTableCellData* cell = Rows().GetCoveringCell(r, c, originRow, originCol);
      // Grid columns inside a horizontal span are skipped, because the w:gridSpan of the cell at
      // the span's left edge already covers them. Rows below a cell's first row are not skipped:
      // DocX wants a continuing w:vMerge cell in each of them.
      if (!cell || originCol != c) continue;
      AnsiString cp;
      if (originRow < r) cp += "<w:vMerge/>";
      else if (cell->RowSpan > 1) cp += "<w:vMerge w:val=\"restart\"/>";
      // A cell with a length of its own still takes its width from the grid edges, so that rows
      // add up: with edges 0, 1500, 3000, 4500, a cell at column 1 with ColSpan 2 gets 4500 - 1500
      // = 3000. The std::min keeps a span from reading past the last edge.
      if (cell->BestWidth == 0) cp += "<w:tcW w:w=\"0\" w:type=\"auto\"/>";
      else if (cell->BestWidth < 0) cp += "<w:tcW w:w=\"" + Int(-50 * int64_t{cell->BestWidth}) + "\" w:type=\"pct\"/>";
      else
        cp += "<w:tcW w:w=\"" + Int(edge[size_t(std::min(c + cell->ColSpan, cols))] - edge[size_t(c)]) + "\" w:type=\"dxa\"/>";
      if (cell->ColSpan > 1) cp += "<w:gridSpan w:val=\"" + Int(cell->ColSpan) + "\"/>";
      if (originRow == r) {
        const TZVCellVAlign va = cell->VAlign == zvcVDefault ? row.VAlign : cell->VAlign;
        if (va == zvcMiddle) cp += "<w:vAlign w:val=\"center\"/>";
        if (va == zvcBottom) cp += "<w:vAlign w:val=\"bottom\"/>";
        if (CellNeedsDocXBorders(*this, *cell, r, c))
          cp += DocXBorders(*this, *sheet, CellBorderWidth, CellBorderStyle,
                            cell->BorderColor != clNone ? cell->BorderColor : CellBorderColor,
                            cell->BorderLightColor != clNone ? cell->BorderLightColor : CellBorderLightColor, true,
                            &cell->VisibleBorders(), cell->DoubleBorders);
        if (cell->Rotation == zvrot90) cp += "<w:textDirection w:val=\"tbRl\"/>";
        if (cell->Rotation == zvrot270) cp += "<w:textDirection w:val=\"btLr\"/>";
        const TColor shade = cell->Color != clNone ? cell->Color : Color;
        if (shade != clNone) cp += Shading(shade);
        // The column goes before the row in this call; the table and row calls pass -1 for what
        // does not apply.
        cp += zvData->AskDocXExtra(zv_docxs_CellProps, this, c, r);
      }
      WriteStringToStream(stream, "<w:tc>" + DocxPropsElement("w:tcPr", cp, zvdpkTcPr));
      if (originRow == r) {
        TZVDocXWriteArgs args;
        args.EndWithPara = true;
        args.Hidden = hide;
        DocXWriteDocument(*cell->GetWorkingData(), stream, args, savingData);
      } else {
        // A w:tc must hold at least one paragraph, so a continuing cell gets an empty one.
        WriteStringToStream(stream, "<w:p/>");
      }
      WriteStringToStream(stream, "</w:tc>");
    }
    // The bookmark sits inside the first row, after its last cell, so it is written once per
    // table.
    if (r == 0 && Checkpoint) WriteStringToStream(stream, DocXBookmarkText(Checkpoint->Name, savingData));
    WriteStringToStream(stream, "</w:tr>");
  }
  WriteStringToStream(stream, "</w:tbl>");
}

} // namespace qzr
