// The table item, the RTF half: the colours it adds to the RTF colour table, and its rows with their
// borders, paddings, spacings, widths and cell boundaries. Every cell writes its own document through the
// RTF writer, with the writer's tables, one nesting level deeper.
#include "document/table/ZVTable.h"

#include "document/io/ZVRTFWriter.h"
#include "document/model/ZVFormattedData.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"

#include <algorithm>
#include <cmath>

namespace qzr {

namespace {

constexpr TColor kClBtnShadow = static_cast<TColor>(0xFF000010u);
constexpr TColor kClBtnFace = static_cast<TColor>(0xFF00000Fu);

AnsiString Int(int64_t v) { return AnsiIntToStr(v); }

// Raised and lowered borders add three fixed colours and ignore both colour arguments; zvtbColor
// adds one colour, since it has no lighter side, and the other styles add both. The colours must
// be in the table before rows are written, because BorderWords only looks their index up.
void AddBorderColors(TCustomZVRTFTables& t, TZVTableBorderStyle style, TColor color, TColor light) {
  switch (style) {
  case zvtbRaised:
  case zvtbLowered:
    t.AddColor(clBtnHighlight);
    t.AddColor(kClBtnShadow);
    t.AddColor(kClBtnFace);
    break;
  case zvtbColor: t.AddColor(color); break;
  default:
    t.AddColor(color);
    t.AddColor(light);
    break;
  }
}

// One object serves one write of one table. It keeps references to the table, stream, arguments
// and style sheet, so it must not outlive the call. Write sets Nested and Left before
// RowDefinition reads them.
class TTableRTF {
public:
  TTableRTF(TZVTableItemInfo& table, TStream& stream, TCustomZVData* doc, const TZVRTFItemWriteArgs& args)
      : Table(table), S(stream), D(doc), A(args),
        Sheet(dynamic_cast<TZVStyle*>(table.StyleSheetOf(doc)) ? *dynamic_cast<TZVStyle*>(table.StyleSheetOf(doc))
                                                               : DefaultPixelSheet()) {}
  void Write();

private:
  void Put(std::string_view s) { WriteStringToStream(S, s); }
  // Takes 64 bits so that sums and products of sizes are formed without overflow, then saturates
  // to the 32-bit range before the sheet converts them.
  int Twips(int64_t v) const { return Sheet.LengthToTwips(Saturate(v)); }
  int ColorIndex(TColor c) const { return A.Tables ? A.Tables->IndexOfColor(c) : -1; }
  AnsiString BorderWords(TZVTableBorderStyle style, int32_t width, TColor color, TColor light, const char* prefix,
                         const TZVBooleanRect* sides, uint8_t doubles = 0) const;
  AnsiString RowDefinition(int row);
  // Text the document supplies for a row or cell; a row is asked for with column -1. Without a
  // document there is none.
  AnsiString Extra(TZVRTFSaveArea area, int col, int row) {
    return D ? D->AskRTFExtra(area, &Table, col, row, false) : AnsiString();
  }

  TZVTableItemInfo& Table;
  TStream& S;
  TCustomZVData* D;
  const TZVRTFItemWriteArgs& A;
  const TZVStyle& Sheet;
  bool Nested = false;
  int Left = 0;
};

// Writes the border words of a row ("tr") or cell ("cl"). A null sides means all four, and a width
// of zero or less gives no words. In doubles, bit n stands for the side whose TZVCellSide value is
// n. A single left side of a zvtbColor cell, 15 twips wide and with colour index 3, becomes
// \clbrdrl\brdrs\brdrw15\brdrcf3.
AnsiString TTableRTF::BorderWords(TZVTableBorderStyle style, int32_t width, TColor color, TColor light,
                                  const char* prefix, const TZVBooleanRect* sides, uint8_t doubles) const {
  if (width <= 0) return "";
  const AnsiString w = Int(Twips(width));
  TColor leftTop = color, rightBottom = color;
  // The light colour goes on the left and top for a raised look, on the right and bottom for a
  // lowered one.
  if (style == zvtbRaisedColor) leftTop = light;
  if (style == zvtbLoweredColor) rightBottom = light;
  // A double side is "brdrdb" of the same width (each of its two rules) in the colour its style gives it.
  auto styleWords = [&](TColor c, TZVCellSide side) -> AnsiString {
    const bool two = doubles & (1u << side);
    // Raised and lowered sides return before the colour index is added, so they carry no \brdrcf,
    // doubled or not.
    if (style == zvtbRaised) return (two ? "\\brdrdb\\brdrw" : "\\brdroutset\\brdrw") + w;
    if (style == zvtbLowered) return (two ? "\\brdrdb\\brdrw" : "\\brdrinset\\brdrw") + w;
    return (two ? "\\brdrdb\\brdrw" : "\\brdrs\\brdrw") + w + "\\brdrcf" + Int(ColorIndex(c));
  };
  AnsiString r;
  const bool all = !sides;
  const std::string p = prefix;
  if (all || sides->Left) r += "\\" + p + "brdrl" + styleWords(leftTop, zvcsLeft);
  if (all || sides->Top) r += "\\" + p + "brdrt" + styleWords(leftTop, zvcsTop);
  if (all || sides->Right) r += "\\" + p + "brdrr" + styleWords(rightBottom, zvcsRight);
  if (all || sides->Bottom) r += "\\" + p + "brdrb" + styleWords(rightBottom, zvcsBottom);
  return r;
}

// Builds the row's properties first and then each cell's, closing each cell with \cellx. That
// order matters: a reader applies the cell words it has gathered to the cell that the next \cellx
// ends.
AnsiString TTableRTF::RowDefinition(int row) {
  const TZVTableItemFormattingInfo& fi = Table.FormattingInfo();
  AnsiString r;
  const char* align = "";
  if (D) {
    const int index = A.ItemNo;
    if (index >= 0 && index < D->CountItems()) {
      const int para = D->ItemParaAt(index);
      if (const TZVStyle* sheet = dynamic_cast<TZVStyle*>(D->GetStyleSheet()); sheet && sheet->ParaStyles()->Count()) {
        const TZVAlignment a = sheet->ParaStyles()->GetItem(para)->Alignment;
        align = a == zvaRight ? "\\trqr" : a == zvaCenter ? "\\trqc" : "";
      }
    }
  }
  // \trgaph is half the space between the contents of neighbouring cells. Padding 1, border 1 and
  // spacing 2 give a gap of 2 * (1 + 1) + 2 = 6, so 3 is converted. Spacing may be negative, hence
  // the floor at zero.
  const int64_t gap = std::max<int64_t>(0, 2 * (int64_t{Table.CellHPadding} + Table.CellBorderWidth) + Table.CellHSpacing);
  r += AnsiString("\\trowd") + align + "\\trgaph" + Int(Twips(RoundToInt32(gap / 2.0L))) + "\\trleft" + Int(Left);
  if (row < Table.GetHeadingRowCount()) r += "\\trhdr";
  if (const int h = Table.Rows().Get(row)->GetBestHeight(); h > 0) r += "\\trrh" + Int(Twips(h));
  const AnsiString hp = Int(Twips(Table.CellHPadding)), vp = Int(Twips(Table.CellVPadding));
  r += "\\trpaddl" + hp + "\\trpaddt" + vp + "\\trpaddr" + hp + "\\trpaddb" + vp +
       "\\trpaddfl3\\trpaddft3\\trpaddfr3\\trpaddfb3";
  // The spacing words are left out only when both cell spacings are negative and BorderVSpacing is
  // not positive.
  if (Table.CellHSpacing >= 0 || Table.CellVSpacing >= 0 || Table.BorderVSpacing > 0) {
    // Each cell side gets half the spacing, as the neighbour adds the other half. Unit 3 means
    // twips; unit 0 makes a reader ignore the value, used when the spacing is no wider than the
    // border.
    const AnsiString hv = Int(RoundToInt32(Twips(Table.CellHSpacing) / 2.0L));
    const AnsiString hu = Table.CellHSpacing > Table.CellBorderWidth ? "3" : "0";
    r += "\\trspdl" + hv + "\\trspdfl" + hu + "\\trspdr" + hv + "\\trspdfr" + hu;
    auto outer = [&](AnsiString& v, AnsiString& u) {
      v = Int(RoundToInt32(Twips(Table.BorderVSpacing) / 2.0L));
      u = Table.BorderVSpacing > std::max(Table.BorderWidth, Table.CellBorderWidth) ? "3" : "0";
    };
    auto inner = [&](AnsiString& v, AnsiString& u) {
      v = Int(RoundToInt32(Twips(Table.CellVSpacing) / 2.0L));
      u = Table.CellVSpacing > Table.CellBorderWidth ? "3" : "0";
    };
    AnsiString v, u;
    // The top of the first row and the bottom of the last face the table's border and use
    // BorderVSpacing; other edges use CellVSpacing. A table of one row takes the outer values on
    // both edges.
    if (row == 0) outer(v, u); else inner(v, u);
    r += "\\trspdt" + v + "\\trspdft" + u;
    if (row == Table.GetRowCount() - 1) outer(v, u); else inner(v, u);
    r += "\\trspdb" + v + "\\trspdfb" + u;
  }
  // A positive BestWidth is a length, to which both outer borders are added. A negative one is a
  // percentage, written in fiftieths of a percent: -40 becomes 2000. Zero leaves the width to the
  // reader if autofit is allowed, else fixes the laid-out width, which is in pixels whatever unit
  // the sheet uses.
  if (Table.BestWidth > 0)
    r += "\\trwWidth" + Int(Twips(int64_t{Table.BestWidth} + 2 * int64_t{Table.BorderWidth})) + "\\trftsWidth3";
  else if (Table.BestWidth < 0)
    r += "\\trwWidth" + Int(Saturate(-50 * int64_t{Table.BestWidth})) + "\\trftsWidth2";
  else if (Table.Options & zvtoRTFAllowAutofit)
    r += "\\trftsWidth1\\trautofit1";
  else
    r += "\\trwWidth" + Int(TZVStyle::PixelsToTwips(fi.Width)) + "\\trftsWidth3";
  if (!(Table.PrintOptions & zvtoRowsSplit))
    r += "\\trkeep\\trkeepfollow";
  else if (Table.Rows().Get(row)->KeepTogether)
    r += "\\trkeep";
  if (row == Table.GetRowCount() - 1 && !Nested) r += "\\lastrow";
  // Keeps BestWidth as stored, sign included and unconverted; the keyword's ending tells whether
  // the sheet counts in twips.
  r += (Sheet.FUnits == zvstuTwips ? "\\zevovevetbwtw" : "\\zevovevetbw") + Int(Table.BestWidth);
  r += BorderWords(Table.BorderStyle, Table.BorderWidth, Table.BorderColor, Table.BorderLightColor, "tr",
                   &Table.VisibleBorders());
  r += Extra(zv_rtfs_RowProps, -1, row);
  const int cols = Table.Rows().Get(row)->Count();
  for (int c = 0; c < cols; ++c) {
    int oRow = row, oCol = c;
    TZVTableCellData* cell = Table.Rows().GetCoveringCell(row, c, oRow, oCol);
    // A column covered from its left gets no definition of its own, since the spanning cell's
    // \cellx already reaches past it. A cell of two rows and two columns therefore gives one
    // \clvmgf entry in its first row and one \clvmrg entry in its second.
    if (!cell || oCol < c) continue;
    TZVTableCellData* own = Table.GetCells(row, c);
    if (!own) {
      r += "\\clvmrg";
    } else {
      if (own->RowSpan > 1) r += "\\clvmgf";
      // Percent and automatic widths are always written. A positive width is written only under
      // zvtoRTFSaveCellPixelBestWidth, else as 0, and the words below carry the stored value
      // either way.
      if (own->BestWidth < 0)
        r += "\\clwWidth" + Int(Saturate(-50 * int64_t{own->BestWidth})) + "\\clftsWidth2";
      else if (own->BestWidth == 0)
        r += "\\clftsWidth1";
      else if (Table.Options & zvtoRTFSaveCellPixelBestWidth)
        r += "\\clwWidth" + Int(Twips(own->BestWidth)) + "\\clftsWidth3";
      else
        r += "\\clwWidth0";
      if (Sheet.FUnits == zvstuTwips)
        r += "\\zevovevecbwtw" + Int(own->BestWidth) + "\\zevovevecbhtw" + Int(own->BestHeight);
      else
        r += "\\zevovevecbw" + Int(own->BestWidth) + "\\zevovevecbh" + Int(own->BestHeight);
    }
    const int rotation = cell->GetEffectiveRotation(false);
    if (rotation == 1) r += "\\cltxtbrl";
    if (rotation == 3) r += "\\cltxbtlr";
    // Borders, shading, rotation and alignment come from the covering cell, so the lower rows of a
    // vertical merge repeat the look of its first row. A cell colour of clNone falls back to the
    // table's.
    r += BorderWords(Table.CellBorderStyle, Table.CellBorderWidth,
                     cell->BorderColor != clNone ? cell->BorderColor : Table.CellBorderColor,
                     cell->BorderLightColor != clNone ? cell->BorderLightColor : Table.CellBorderLightColor, "cl",
                     &cell->VisibleBorders(), cell->DoubleBorders);
    const TColor shade = cell->Color != clNone ? cell->Color : Table.Color;
    if (shade != clNone) r += "\\clcbpat" + Int(ColorIndex(shade));
    const TZVCellVAlign va = cell->GetEffectiveVAlign();
    if (va == zvcMiddle) r += "\\clvertalc";
    if (va == zvcBottom) r += "\\clvertalb";
    r += Extra(zv_rtfs_CellProps, c, row);
    // A span may reach past the measured columns, so the last column is held inside them. The
    // inner max keeps the clamp's upper bound from dropping below its lower one when no columns
    // were measured; right then stays 0.
    const int lastCol = std::clamp(oCol + cell->ColSpan - 1, 0, std::max(0, fi.ColStarts.Count() - 1));
    int64_t right = 0;
    if (lastCol < fi.ColStarts.Count() && lastCol < fi.ColWidths.Count())
      right = int64_t{fi.ColStarts.Get(lastCol)} + fi.ColWidths.Get(lastCol);
    // The right edge in the sheet's unit, plus both paddings and half the spacing. A column
    // starting at 100 and 50 wide ends at 150; if the sheet's unit is the pixel, padding 2 and
    // spacing 4 make it 156, which is turned into twips and shifted by Left.
    const long double boundary =
        Sheet.PixelsToLength(Saturate(right)) + 2.0L * Table.CellHPadding + Table.CellHSpacing / 2.0L;
    r += "\\cellx" + Int(Saturate(int64_t{Left} + Twips(RoundToInt32(boundary))));
  }
  return r;
}

// Layout comes first because the row definitions read the column starts and widths. Each row is a
// group of its own, so its \v and paragraph words end with it.
void TTableRTF::Write() {
  Table.LayoutForExport(D);
  Nested = A.Level > 0;
  if (D && Sheet.ParaStyles()->Count() > 0)
    Left = Twips(Sheet.ParaStyles()->GetItem(Table.ParaNo)->LeftIndent);
  const bool hidden = A.Hidden || (D && A.ItemNo >= 0 && A.ItemNo < D->CountItems() && D->ItemIsHidden(A.ItemNo));
  // Cells share the writer's own tables, so their font, colour and list numbers agree with the
  // rest of the output.
  TZVRTFWriteTables tables{A.Tables, A.FontMap, A.ListOverrideNumbers, A.FirstListOverrideNumbers};
  for (int r = 0; r < Table.GetRowCount(); ++r) {
    AnsiString head = "{";
    if (hidden) head += "\\v";
    head += "\\pard\\intbl";
    // Depth 1 is what \intbl means by itself, so only deeper tables state it: level 1 writes
    // \itap2.
    if (A.Level != 0) head += "\\itap" + Int(int64_t{A.Level} + 1);
    Put(head);
    const AnsiString definition = RowDefinition(r);
    // A top-level row states its definition before the cells and again before \row. A nested row
    // gives it only after the cells, in a starred group that readers without nested tables skip.
    if (!Nested) Put(definition);
    for (int c = 0; c < Table.Rows().Get(r)->Count(); ++c) {
      int oRow = r, oCol = c;
      TZVTableCellData* covering = Table.Rows().GetCoveringCell(r, c, oRow, oCol);
      if (covering && oCol < c) continue;
      Put("{");
      // A position covered from above has no cell here but still writes an empty one, matching its
      // \clvmrg entry. A cell document that reports failure is turned into an exception, as Write
      // returns no result.
      if (TZVTableCellData* cell = Table.GetCells(r, c))
        if (!cell->GetWorkingData()->RTFWriteStream(S, A.Path, false, A.Level + 1, clNone, nullptr, &tables, false,
                                                    hidden, nullptr))
          throw EWriteError(SWriteError);
      Put(Nested ? "\\nestcell}" : "\\cell}");
    }
    if (Nested)
      Put("{\\*\\nesttableprops" + definition + "\\nestrow}");
    else
      Put(definition + "\\row");
    Put("}");
  }
  if (D) D->RTFStateBits |= zvrtfsAfterTable;
}

} // namespace

// Has to run before WriteRTF, which only looks colours up. Without tables the cells' documents are
// still visited, so that the override counts are complete.
void TZVTableItemInfo::CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                                              TCustomZVData* zvData) {
  if (tables) {
    tables->AddColor(Color);
    AddBorderColors(*tables, BorderStyle, BorderColor, BorderLightColor);
    AddBorderColors(*tables, CellBorderStyle, CellBorderColor, CellBorderLightColor);
    if (VRuleWidth > 0) tables->AddColor(VRuleColor);
    if (HRuleWidth > 0) tables->AddColor(HRuleColor);
  }
  ForEachCell([&](TZVTableCellData& cell, int, int) {
    if (tables) {
      tables->AddColor(cell.Color);
      tables->AddColor(cell.BorderColor);
      tables->AddColor(cell.BorderLightColor);
    }
    cell.GetWorkingData()->RTFAddItemColors(tables, overrideCounts);
  });
}

void TZVTableItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  TTableRTF(*this, stream, zvData, args).Write();
}

} // namespace qzr
