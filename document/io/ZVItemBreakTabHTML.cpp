// The HTML of breaks (a horizontal rule) and tabs (non-breaking blanks up to the sheet's tab width).
#include "document/io/ZVHTMLWriter.h"
#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVBreakItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  const TZVSaveOptions o = args.SaveOptions;
  IZVStyleSheet* sheet = zvData ? zvData->GetStyleSheet() : nullptr;
  const AnsiString title = Hint.empty() ? AnsiString() : EncodeHtmlText(MakeHintAttribute(1, Hint), o, sheet) + " ";
  // The break's own colour comes first, then that of text style 0, and black when there is no
  // sheet.
  const TColor c = Color != clNone ? Color : sheet ? sheet->TextStyleColor(0) : clBlack;
  // Font-tag output uses plain hr attributes unless the options force CSS for non-text items.
  const bool plain = !args.CSSVersion && !(o & zvsoForceNonTextCSS);
  AnsiString css;
  if (!plain) {
    TZVStyle* st = ListSheetOf(sheet);
    const AnsiString colour = HtmlColorText(c, false);
    AppendWithSpace(css, "height: " + (st ? st->LengthToCss(LineWidth) : AnsiString(std::to_string(LineWidth)) + "px") + ";");
    // The 3D style gets no colour, which leaves the browser's own shading. A line is a filled box
    // without border; the remaining styles are transparent boxes drawn by their border, and only
    // the rectangle fixes its width at 1px.
    if (Style != zvbs3d) AppendWithSpace(css, "color : " + colour + ";");
    if (Style == zvbsLine) AppendWithSpace(css, "background-color : " + colour + "; border-width : 0px;");
    if (Style == zvbsRectangle || Style == zvbsDotted || Style == zvbsDashed) {
      const char* kind = Style == zvbsRectangle ? "solid" : Style == zvbsDotted ? "dotted" : "dashed";
      AppendWithSpace(css, AnsiString("background-color : transparent; border-style : ") + kind +
                               "; border-color : " + colour + ";");
      if (Style == zvbsRectangle) AppendWithSpace(css, "border-width : 1px;");
    }
    if (Hidden) AppendWithSpace(css, "display: none;");
  }
  if (plain || css.empty()) {
    // In plain HTML noshade is what separates the flat styles from the 3D one; dotted and dashed
    // breaks come out as solid rules here.
    const AnsiString noShade = Style != zvbs3d ? XhtmlBoolAttribute("noshade", o) + " " : AnsiString();
    WriteStringToStream(stream, "<hr " + noShade + "size=" + XhtmlIntValue(LengthToPixels(sheet, LineWidth), o) + " " +
                                    title + "color=" + HtmlColorText(c, true) + XhtmlEmptyTagEnd(o) + ">");
  } else {
    WriteStringToStream(stream, "<hr " + title + "style=\"" + css + "\"" + XhtmlEmptyTagEnd(o) + ">");
  }
}

void TZVTabItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  IZVStyleSheet* sheet = zvData ? zvData->GetStyleSheet() : nullptr;
  const int spaces = sheet ? sheet->SpacesInTab() : 0;
  // A missing sheet or a tab width of zero or less gives 8 columns, and the cap of 1000 bounds the
  // output.
  const int n = spaces > 0 ? std::min(spaces, 1000) : 8;
  // One unit is an ordinary blank and a non-breaking one: two columns, between which the browser
  // may still wrap the line.
  AnsiString unit = " &nbsp;";
  int len = 2;
  if (!Leader.empty()) {
    const bool trailing = !(zvData && NextItemStartsWithSpace(*zvData, args.ItemNo));
    unit = HtmlEscapeText(EncodeHtmlText(Leader, args.SaveOptions, sheet), false, trailing);
    // The length is counted on the leader before escaping, since an entity takes several bytes for
    // one character.
    len = static_cast<int>(Leader.size());
  }
  const bool hide = args.CSSVersion && Hidden;
  if (hide) WriteStringToStream(stream, "<span style=\"display: none;\">");
  // The division rounds up, so the tab is never narrower than asked: 8 columns of 2 give 4 units,
  // while a leader of 3 characters gives (8 + 2) / 3 = 3 units, or 9 columns.
  for (int i = 0; i < (n + len - 1) / len; ++i) WriteStringToStream(stream, unit);
  if (hide) WriteStringToStream(stream, "</span>");
}

} // namespace qzr
