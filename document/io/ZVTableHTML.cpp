// The HTML of tables: one table element with attributes (or CSS) from the table's properties, a row
// element per row, a cell element per cell that is not covered by a span, each cell's document written by
// the HTML writers as a page's middle.
#include "document/io/ZVHTMLWriter.h"
#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVBack.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"

#include <cmath>

namespace qzr {

namespace {

// Writes one table item as an HTML table element. The constructor settles from the save options
// what goes into CSS and what into attributes; Write then emits the table tag, the rows and the
// cells in a single pass. Each cell's document goes through the CSS or the plain HTML writer into
// the same stream, sharing the image counter when the caller supplies one. The helpers return text
// fragments, and an empty fragment means that the attribute or declaration is left out. The object
// keeps references to the table and the arguments, so it must not outlive them.
class TTableHTML {
public:
  TTableHTML(TZVTableItemInfo& table, TCustomZVData* doc, const TZVHTMLItemWriteArgs& args)
      : T(table), D(doc), A(args), O(args.SaveOptions), Sheet(doc ? doc->GetStyleSheet() : nullptr),
        St(ListSheetOf(Sheet)) {
    // Plain HTML can still carry style attributes when zvsoForceNonTextCSS is set, so this flag
    // and A.CSSVersion are tested separately below.
    CssForNonText = A.CSSVersion || (O & zvsoForceNonTextCSS);
    SizesInCss = A.CSSVersion && (O & (zvsoXHTML | zvsoMarkersAsText));
    // A cell's document is a fragment inside the page, so it is written as a middle part, and the
    // first-only and last-only options meant for the outer document are removed.
    CellOptions = (O | zvsoMiddleOnly) & ~(zvsoFirstOnly | zvsoLastOnly);
    // HTML has one cell spacing, so the two are averaged: 4 and 2 give 3. A half goes to the even
    // neighbour in the default rounding mode, so 2 and 3 give 2. The value stays in the table's
    // length units, and a negative one later means collapsed borders.
    Spacing = static_cast<int>(std::nearbyint((double(T.CellVSpacing) + T.CellHSpacing) / 2));
  }
  void Write(TStream& s);

private:
  int Pixels(int64_t v) const { return LengthToPixels(Sheet, v); }
  // Without a style sheet the number is taken as pixels. Taking 64 bits and saturating lets
  // callers pass products such as three times a border width.
  AnsiString Css(int64_t v) const {
    const int32_t s = SaturateInt(v);
    return St ? St->LengthToCss(s) : AnsiString(std::to_string(s)) + "px";
  }
  // Leaves the attribute out when its value is empty or equals the default, which is how a colspan
  // of 1 or an unset alignment disappears from the tag.
  AnsiString Attr(std::string_view name, const AnsiString& value, std::string_view def = "") const {
    if (value.empty() || value == def) return {};
    return " " + AnsiString(name) + "=" + XhtmlQuoteValue(value, O);
  }
  // Turns a stored size into text: 0 means unset and gives nothing, a negative value is a
  // percentage (-50 gives 50%), a positive one a length. The percentage for an attribute already
  // comes with its double quotes. Negating in 64 bits keeps the lowest 32-bit value from
  // overflowing.
  AnsiString HtmlLength(int32_t v, bool attr) const {
    if (v == 0) return {};
    if (v < 0) {
      const AnsiString p = std::to_string(-int64_t{v}) + "%";
      return attr ? "\"" + p + "\"" : p;
    }
    return attr ? AnsiString(std::to_string(Pixels(v))) : Css(v);
  }
  // A colour attribute: the colour text in double quotes; nothing for no colour or the default's text.
  AnsiString ColorAttr(std::string_view name, TColor color, TColor def = clNone, bool hasDefault = false) const {
    const AnsiString text = HtmlColorText(color, false);
    if (text.empty() || (hasDefault && text == HtmlColorText(def, false))) return {};
    return " " + AnsiString(name) + "=" + HtmlColorText(color, true);
  }
  AnsiString CellBorderDecls(TColor color, TColor light) const;
  AnsiString PictureName(TZVBackground* back, TColor color, const UnicodeString& storedName, int imageNo) const;
  AnsiString Sides(const TZVBooleanRect& r) const;
  AnsiString DoubleSides(const TZVTableCellData& cell) const;

  TZVTableItemInfo& T;
  TCustomZVData* D;
  const TZVHTMLItemWriteArgs& A;
  TZVSaveOptions O;
  IZVStyleSheet* Sheet;
  TZVStyle* St;
  bool CssForNonText = false;
  bool SizesInCss = false;
  TZVSaveOptions CellOptions = 0;
  int Spacing = 0;
};

// Builds the border declarations of a cell from the colours given, so the same code serves the
// table's defaults and a cell's own colours. It is empty when CSS is not used for non-text parts.
AnsiString TTableHTML::CellBorderDecls(TColor color, TColor light) const {
  if (!CssForNonText) return {};
  AnsiString r;
  const int cbw = Pixels(T.CellBorderWidth);
  const bool whole = St ? St->PixelsToLength(cbw) == T.CellBorderWidth : true;
  // The width is left out when the table's border attribute already gives cells the right line:
  // both borders equal and at most one pixel, or a one-pixel cell border in a table with a border
  // of two or more. The width must also survive rounding to pixels. A table and cell border of 2
  // pixels each therefore writes the width.
  const bool looksDefault = ((T.BorderWidth == T.CellBorderWidth && Pixels(T.BorderWidth) <= 1) ||
                             (cbw == 1 && Pixels(T.BorderWidth) >= 2)) &&
                            whole;
  if (!looksDefault) AppendWithSpace(r, "border-width : " + Css(T.CellBorderWidth) + ";");
  if (T.CellBorderWidth > 0) {
    const AnsiString c = HtmlColorText(color, false), l = HtmlColorText(light, false);
    switch (T.CellBorderStyle) {
    case zvtbRaised: AppendWithSpace(r, "border-style: outset;"); break;
    case zvtbLowered: AppendWithSpace(r, "border-style: inset;"); break;
    case zvtbColor: AppendWithSpace(r, "border-color: " + c + "; border-style: solid;"); break;
    case zvtbRaisedColor:
      // CSS takes four colours in the order top, right, bottom, left, so light, dark, dark, light
      // lights the top and left sides. The lowered case is the mirror of this.
      AppendWithSpace(r, "border-color : " + l + " " + c + " " + c + " " + l + "; border-style: solid;");
      break;
    case zvtbLoweredColor:
      AppendWithSpace(r, "border-color : " + c + " " + l + " " + l + " " + c + "; border-style: solid;");
      break;
    }
  }
  return r;
}

// Finds the address of a background picture, or returns empty text when there is no picture or no
// document. The document is asked first and can settle the location by clearing doDefault;
// otherwise the stored file name is used if the options allow it, and failing that
// MakeImageFileName provides one. As it can advance the image counter, Write calls it once per
// background and reuses the result.
AnsiString TTableHTML::PictureName(TZVBackground* back, TColor color, const UnicodeString& storedName,
                                   int imageNo) const {
  if (!back || !back->GetGraphic() || back->GetGraphic()->GetEmpty() || !D) return {};
  if (color == clNone) color = A.CurrentColor;
  UnicodeString offered;
  if ((O & zvsoUseItemImageFileNames) && !storedName.empty()) offered = MakeRelativeFileName(A.Path, storedName);
  UnicodeString location = offered;
  bool doDefault = true;
  D->AskSaveItemImage(D, imageNo, back->GetGraphic(), A.Path, color, location, doDefault);
  if (doDefault) {
    if (!offered.empty()) {
      location = offered;
    } else {
      int local = 0;
      D->MakeImageFileName(zvsfHTML, D, location, back->GetGraphic(), color, (O & zvsoOverrideImages) != 0,
                           A.ImageCounter ? *A.ImageCounter : local, A.Path, A.ImagesPrefix, imageNo);
    }
  }
  if (location.empty()) return {};
  // Backslashes are turned first, then the text is escaped for an attribute, then encoded for the
  // page; the result can go between quotes as it is.
  return EncodeHtmlText(HtmlAttrEscapeW(BackslashesToSlashes(location)), O, Sheet);
}

AnsiString TTableHTML::Sides(const TZVBooleanRect& r) const {
  AnsiString s;
  if (!r.Top) AppendWithSpace(s, "border-top: none;");
  if (!r.Right) AppendWithSpace(s, "border-right: none;");
  if (!r.Bottom) AppendWithSpace(s, "border-bottom: none;");
  if (!r.Left) AppendWithSpace(s, "border-left: none;");
  return s;
}

// A double side is as wide as its two rules and the gap between them, each the cell border's width.
AnsiString TTableHTML::DoubleSides(const TZVTableCellData& cell) const {
  AnsiString s;
  const TZVBooleanRect& v = cell.VisibleBorders();
  // With a cell border of 1 pixel a double side is 3 pixels wide.
  const AnsiString width = Css(3 * int64_t{T.CellBorderWidth});
  const std::pair<TZVCellSide, bool> sides[] = {{zvcsTop, v.Top}, {zvcsRight, v.Right}, {zvcsBottom, v.Bottom}, {zvcsLeft, v.Left}};
  // Indexed by the value of TZVCellSide, not by the position in sides, which follows the CSS order
  // of top, right, bottom, left. The two lists must not be aligned with each other.
  const char* names[] = {"left", "top", "right", "bottom"};
  // Hidden sides are passed over, since these declarations come after those of Sides and would
  // otherwise bring back a border just set to none.
  for (auto [side, shown] : sides)
    if (shown && cell.IsDoubleBorder(side))
      AppendWithSpace(s, AnsiString("border-") + names[side] + "-style: double; border-" + names[side] + "-width: " + width + ";");
  return s;
}

const char* VAlignName(TZVCellVAlign v) {
  switch (v) {
  case zvcTop: return "top";
  case zvcMiddle: return "middle";
  case zvcBottom: return "bottom";
  // The default alignment gives an empty name, so Attr writes no valign and the cell follows its
  // row.
  default: return "";
  }
}

void TTableHTML::Write(TStream& s) {
  // --- the table element ---
  AnsiString border;
  // HTML draws cell borders only if the table has a border attribute above 0. A table with cell
  // borders but no outer border therefore gets border 1 here, and the style below sets the outer
  // width back to 0px.
  if (CssForNonText && T.BorderWidth <= 0 && T.CellBorderWidth != 0) border = " border=" + XhtmlIntValue(1, O);
  else border = " border=" + XhtmlIntValue(Pixels(std::max(T.BorderWidth, 0)), O);
  AnsiString borderColors;
  // Without style sheets the colours go into the bordercolor attributes. The lowered style swaps
  // the light and dark ones to turn the relief inwards.
  if (!A.CSSVersion) {
    switch (T.BorderStyle) {
    case zvtbColor: borderColors = ColorAttr("bordercolor", T.BorderColor); break;
    case zvtbRaisedColor:
      borderColors = ColorAttr("bordercolorlight", T.BorderLightColor) + ColorAttr("bordercolordark", T.BorderColor);
      break;
    case zvtbLoweredColor:
      borderColors = ColorAttr("bordercolorlight", T.BorderColor) + ColorAttr("bordercolordark", T.BorderLightColor);
      break;
    default: break;
    }
  }
  const AnsiString tablePicture = PictureName(T.Background(), T.Color, T.BackgroundImageFileName, A.ItemNo);
  AnsiString background;
  if (!A.CSSVersion) {
    background = ColorAttr("bgcolor", T.Color);
    if (!tablePicture.empty()) background += " background=\"" + tablePicture + "\"";
  }
  AnsiString style;
  if (CssForNonText) {
    if (T.BorderWidth <= 0) {
      AppendWithSpace(style, "border-width: 0px;");
    } else {
      const AnsiString c = HtmlColorText(T.BorderColor, false), l = HtmlColorText(T.BorderLightColor, false);
      switch (T.BorderStyle) {
      case zvtbLowered: AppendWithSpace(style, "border-style: inset;"); break;
      case zvtbColor:
        // In plain HTML the bordercolor attribute above already carries this colour.
        if (A.CSSVersion) AppendWithSpace(style, "border-color: " + c + "; border-style: solid;");
        break;
      case zvtbRaisedColor:
        AppendWithSpace(style, "border-color: " + l + " " + c + " " + c + " " + l + "; border-style: solid;");
        break;
      case zvtbLoweredColor:
        AppendWithSpace(style, "border-color: " + c + " " + l + " " + l + " " + c + "; border-style: solid;");
        break;
      default: break;
      }
      // The border attribute holds whole pixels, so the width is repeated in CSS only when
      // converting to pixels and back does not return the same length.
      if (St && St->PixelsToLength(Pixels(T.BorderWidth)) != T.BorderWidth)
        AppendWithSpace(style, "border-width: " + Css(T.BorderWidth) + ";");
    }
    const TZVItemBackgroundStyle bs = T.GetBackgroundStyle();
    if (bs == zvbsStretched) AppendWithSpace(style, "background-size: 100% 100%; background-repeat: no-repeat;");
    else if (bs == zvbsCentered)
      AppendWithSpace(style, "background-position: center center; background-repeat: no-repeat;");
    if (A.CSSVersion && !tablePicture.empty()) AppendWithSpace(style, "background-image: url('" + tablePicture + "');");
    if (const AnsiString c = HtmlColorText(T.Color, false); !c.empty()) AppendWithSpace(style, "background-color: " + c + ";");
    // Negative spacing has no counterpart in cellspacing: the attribute is written as 0 and the
    // borders are collapsed instead.
    if (Spacing < 0) AppendWithSpace(style, "border-collapse: collapse;");
    // Has to follow the border-style declarations, because a later border-style would reset the
    // sides set to none here.
    if (T.BorderWidth > 0) AppendWithSpace(style, Sides(T.VisibleBorders()));
  }
  WriteLineToStream(s, "<table" + Attr("width", HtmlLength(T.BestWidth, true)) + border +
                           Attr("cellpadding", AnsiString(std::to_string(Pixels(T.GetCellPadding())))) + borderColors +
                           Attr("cellspacing", AnsiString(std::to_string(Spacing < 0 ? 0 : Pixels(Spacing)))) +
                           background + (style.empty() ? style : " style=\"" + style + "\"") + ">");

  // Built once, as cells without border colours of their own share it.
  const AnsiString defaultCellBorder = CellBorderDecls(T.CellBorderColor, T.CellBorderLightColor);
  const int rows = T.GetRowCount(), cols = T.GetColumnCount();
  for (int r = 0; r < rows; ++r) {
    WriteLineToStream(s, "<tr" + Attr("valign", VAlignName(T.Rows().Get(r)->VAlign)) + ">");
    for (int c = 0; c < cols; ++c) {
      TZVTableCellData* cell = T.GetCells(r, c);
      // A position covered by another cell's span has no cell here and must not get a td, or the
      // row would grow by a column.
      if (!cell) continue;
      AnsiString sizes;
      if (!(A.CSSVersion && SizesInCss))
        sizes = Attr("width", HtmlLength(cell->BestWidth, true)) + Attr("height", HtmlLength(cell->BestHeight, true));
      // This colour is the backdrop for the cell's picture and document, while the bgcolor
      // attribute below is made from the cell's own colour and dropped when its text equals the
      // table's.
      const TColor effective = T.GetCellColor(*cell);
      const AnsiString cellPicture = PictureName(cell->Background(), effective, cell->BackgroundImageFileName, -1);
      AnsiString cellBack;
      if (!A.CSSVersion) {
        cellBack = ColorAttr("bgcolor", cell->Color, T.Color, true);
        if (!cellPicture.empty()) cellBack += " background=\"" + cellPicture + "\"";
      }
      AnsiString cs;
      if (CssForNonText)
        cs = cell->BorderColor != clNone || cell->BorderLightColor != clNone
                 ? CellBorderDecls(cell->BorderColor != clNone ? cell->BorderColor : T.CellBorderColor,
                                   cell->BorderLightColor != clNone ? cell->BorderLightColor : T.CellBorderLightColor)
                 : defaultCellBorder;
      if (!cellPicture.empty() || (cell->Background() && cell->Background()->GetGraphic())) {
        const TZVItemBackgroundStyle bs = cell->GetBackgroundStyle();
        if (bs == zvbsStretched) AppendWithSpace(cs, "background-size: 100%; background-repeat: no-repeat;");
        else if (bs == zvbsCentered)
          AppendWithSpace(cs, "background-position: center center; background-repeat: no-repeat;");
        else if (T.GetBackgroundStyle() == zvbsStretched || T.GetBackgroundStyle() == zvbsCentered)
          AppendWithSpace(cs, "background-position: left top; background-repeat: repeat;");
        if (A.CSSVersion && !cellPicture.empty()) AppendWithSpace(cs, "background-image: url('" + cellPicture + "');");
      }
      // The order matters: the hidden sides override the style declared for the whole cell, and
      // the double sides then replace style and width for single sides.
      if (T.CellBorderWidth > 0) AppendWithSpace(cs, Sides(cell->VisibleBorders()));
      if (T.CellBorderWidth > 0) AppendWithSpace(cs, DoubleSides(*cell));
      if (cell->Color != T.Color)
        if (const AnsiString c = HtmlColorText(cell->Color, false); !c.empty())
          AppendWithSpace(cs, "background-color: " + c + ";");
      // Sizes go either here or into the width and height attributes above, not into both.
      if (SizesInCss) {
        if (const AnsiString w = HtmlLength(cell->BestWidth, false); !w.empty()) AppendWithSpace(cs, "width: " + w + ";");
        if (const AnsiString h = HtmlLength(cell->BestHeight, false); !h.empty()) AppendWithSpace(cs, "height: " + h + ";");
      }
      WriteStringToStream(s, "<td" + Attr("colspan", AnsiString(std::to_string(cell->ColSpan)), "1") +
                                 Attr("rowspan", AnsiString(std::to_string(cell->RowSpan)), "1") + sizes +
                                 Attr("valign", VAlignName(cell->VAlign)) + cellBack +
                                 (cs.empty() ? cs : " style=\"" + cs + "\"") + ">");
      // An empty cell gets a line break, so that it still has a line of content.
      if (!cell->HasContent(false)) {
        WriteStringToStream(s, "<br" + XhtmlEmptyTagEnd(O) + ">");
      } else {
        TCustomZVData* work = cell->GetWorkingData();
        int local = 0;
        int& counter = A.ImageCounter ? *A.ImageCounter : local;
        bool ok;
        if (A.CSSVersion) {
          TColor current = effective;
          ok = work->HTMLCssWriteStream(s, A.Path, u"", A.ImagesPrefix, u"", u"", u"", CellOptions, effective, current,
                                        counter, 0, 0, 0, 0, nullptr, A.Images, A.ListCSS);
        } else {
          ok = work->HTMLWriteStream(s, A.Path, u"", A.ImagesPrefix, CellOptions, effective, counter, 0, 0, 0, 0,
                                     nullptr, A.Images);
        }
        // A failed cell ends the whole export with an exception; what has been written so far,
        // including the open table tag, stays in the stream.
        if (!ok) throw EWriteError(SWriteError);
      }
      WriteLineToStream(s, "</td>");
    }
    WriteLineToStream(s, "</tr>");
  }
  WriteLineToStream(s, "</table>");
}

} // namespace

// The writer lives only for this call, which keeps its references to the table and args valid.
void TZVTableItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  TTableHTML(*this, zvData, args).Write(stream);
}

} // namespace qzr
