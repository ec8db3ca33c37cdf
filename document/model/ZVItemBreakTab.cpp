// Breaks and tabs: ZVF records, layout answers, painting and plain text.
#include "document/model/ZVItemBreakTab.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFMisc.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVStyleSheet.h"

#include <algorithm>

namespace qzr {

namespace {

// Thicknesses are stored in the document's own units, so code that compares or draws one converts
// it here first.
int Pixels(IZVStyleSheet* sheet, int value) { return LengthToPixels(sheet, value); }

// A header tail may be left out altogether; the end of the view and a line break both count as
// "nothing more on this line".
bool AtLineEnd(std::string_view p) { return p.empty() || p.front() == '\r' || p.front() == '\n'; }

} // namespace

// --- TZVBreakItemInfo ---------------------------------------------------------------------------------

TZVBreakItemInfo::TZVBreakItemInfo(TCustomZVData* zvData) : TZVFullLineItemInfo(zvData) { StyleNo = zvsBreak; }

// Delegates first so that StyleNo is set. The width is taken as stored, in document units, with no
// conversion from pixels.
TZVBreakItemInfo::TZVBreakItemInfo(TCustomZVData* zvData, uint8_t width, uint8_t style, TColor color)
    : TZVBreakItemInfo(zvData) {
  LineWidth = width;
  Style = style;
  Color = color;
}

// A source of another class has no rule to copy, so the three fields keep their values; the base
// assignment runs in both cases.
void TZVBreakItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  if (auto* s = dynamic_cast<const TZVBreakItemInfo*>(&source)) {
    LineWidth = s->LineWidth;
    Color = s->Color;
    Style = s->Style;
  }
  TZVFullLineItemInfo::AssignProperties(source);
}

bool TZVBreakItemInfo::HasTrait(uint8_t n) const { return n == 0 || n == 1 || TZVFullLineItemInfo::HasTrait(n); }

// The base answers true for 1 alone. Refusing 1 and accepting 6 before asking it leaves 6 as the
// one style trait of a break.
bool TZVBreakItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* sheet) const {
  if (n == 1) return false;
  if (n == 6) return true;
  return TZVFullLineItemInfo::HasStyleTrait(n, sheet);
}

// The thickness is the one length converted here. Without a style sheet there is nothing to
// convert by, and it stays as it is. A break holds no documents, so recursive has no effect.
void TZVBreakItemInfo::ConvertToUnits(uint8_t newUnits, IZVStyleSheet* sheet, bool recursive) {
  if (sheet) LineWidth = sheet->ConvertLengthToUnits(LineWidth, static_cast<TZVStyleUnits>(newUnits));
}

// Colour, style, width, separated by blanks: colour 255, style 0 and width 2 give "255 0 2".
// ParseZVFHeaderTail takes them in this order, so the two must change together.
void TZVBreakItemInfo::MakeZVFHeaderTail(TCustomZVData*, AnsiString& tail) const {
  tail = std::to_string(Color) + " " + std::to_string(Style) + " " + std::to_string(LineWidth);
}

bool TZVBreakItemInfo::ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool&, bool) {
  // A record without a tail is valid and stands for a solid rule one pixel thick, expressed in the
  // document's units, in the default colour.
  if (AtLineEnd(p)) {
    IZVStyleSheet* sheet = SheetOf(zvData);
    Color = clNone;
    Style = zvbsLine;
    LineWidth = sheet ? sheet->PixelsToLength(1) : 1;
    return true;
  }
  // Reads through a copy of the view: if one of the three numbers is missing, p and the fields
  // stay as they were and the caller gets false.
  std::string_view q = p;
  int32_t color, style, width;
  if (!ZVFTakeInteger(q, color) || !ZVFTakeInteger(q, style) || !ZVFTakeInteger(q, width)) return false;
  p = q;
  Color = color;
  Style = static_cast<uint8_t>(style);
  LineWidth = width;
  return true;
}

void TZVBreakItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool, const void*, const TZVRawByteString&,
                                int paraNo, int) {
  AnsiString tail;
  MakeZVFHeaderTail(zvData, tail);
  // The header announces how many extra lines follow, so GetZVFExtraCount and WriteZVFExtras must
  // agree or a reader would lose its place. A break stands on a line of its own, hence false for
  // continuing a paragraph, whatever the caller asks to force.
  WriteZVFItemHeader(stream, StyleNo, GetZVFExtraCount(), ZVFItemParaField(zvData, paraNo, false), ItemOptions, 0,
                     Tag, tail);
  WriteZVFExtras(stream);
}

void TZVBreakItemInfo::AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int&,
                                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas*, bool) {
  // The rule keeps a margin of 5 scaled pixels at each side, and v is the space above and below
  // its middle. Unscaled, a docWidth of 600 and a thin rule give width 590, height 11 and descent
  // 5; a thickness of 20 pixels raises v to 10 and the height to 21.
  const int h = ScaleX(5, ratio);
  int v = ScaleY(5, ratio);
  const int t = Pixels(SheetOf(zvData), LineWidth);
  if (t > 10) v = ScaleY(t / 2, ratio);
  // Without a layout record only the descent is reported. The sums are made in 64 bits and
  // saturated, so extreme sizes cannot wrap.
  if (drawItem) {
    drawItem->Height = SaturateInt(2 * int64_t(v) + 1);
    drawItem->Width = SaturateInt(int64_t(docWidth) - 2 * int64_t(h));
  }
  descent = v;
}

void TZVBreakItemInfo::PaintAcrossLine(TZVCanvas& canvas, int left, int right, int y, TCustomZVData* zvData,
                                       TZVDrawItem* drawItem) {
  // A null device selects screen drawing: thickness in plain pixels and a pen of 1.
  DrawRule(canvas, left, right, y, zvData, drawItem, nullptr);
}

void TZVBreakItemInfo::PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                                     const TZVDeviceRatio* ratio) {
  TZVDeviceRatio one;
  // A missing ratio becomes 1:1 rather than null, so DrawRule still takes its device branch. The
  // right edge is given as x because the record's width replaces it.
  DrawRule(canvas, x, x, y, zvData, drawItem, ratio ? ratio : &one);
}

void TZVBreakItemInfo::DrawRule(TZVCanvas& canvas, int left, int right, int y, TCustomZVData* zvData,
                                TZVDrawItem* drawItem, const TZVDeviceRatio* device) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  // The break's own colour wins, then the text colour of style 0, then black.
  const TColor color = Color != clNone ? Color : sheet ? sheet->TextStyleColor(0) : clBlack;
  // On a device the thickness, the rectangle's pen and the 3-D frame follow its resolution.
  const int t = std::max(device ? ScaleY(Pixels(sheet, LineWidth), device) : Pixels(sheet, LineWidth), 0);
  const int pen = device ? std::max(ScaleX(1, device), 1) : 1;
  // The record's width overrides the right argument. The fallback height of 11 is what
  // AdjustToDocWidth gives a thin unscaled break.
  const int64_t r = drawItem ? int64_t(left) + drawItem->Width : right;
  const int64_t height = drawItem ? drawItem->Height : 11;
  const int64_t m = int64_t(y) + height / 2;
  // Centres the thickness on the middle of the box, with bottom exactly t below top. For y 100,
  // height 11 and t 3, m is 105, top 104 and bottom 107.
  const int top = SaturateInt(m - t / 2), bottom = SaturateInt(m - t / 2 + t), rr = SaturateInt(r);
  canvas.SetPen(color, pen, zvpsInsideFrame);
  canvas.SetBrush(clNone, zvbsClear);
  switch (Style) {
  case zvbsRectangle: canvas.Rectangle({left, top, rr, bottom}); break;
  // The left and top edges are drawn in shadow, the right and bottom ones in a lighter colour,
  // which gives a sunken frame. The pen set above is replaced, so Color plays no part in it.
  case zvbs3d:
    canvas.SetPen(clBtnShadow, pen, zvpsSolid);
    canvas.Line(left, bottom - 1, left, top);
    canvas.Line(left, top, rr - 1, top);
    canvas.SetPen(device ? clBtnHighlight : clBtnFace, pen, zvpsSolid);
    canvas.Line(rr - 1, top, rr - 1, bottom - 1);
    canvas.Line(rr - 1, bottom - 1, left - 1, bottom - 1);
    break;
  case zvbsDotted: DrawStyledLine(canvas, color, zvlkDotted, left, top, rr, bottom); break;
  case zvbsDashed: DrawStyledLine(canvas, color, zvlkDashed, left, top, rr, bottom); break;
  // Also catches style numbers with no case of their own, so an unknown value read from a file
  // still shows as a solid rule.
  default: DrawStyledLine(canvas, color, zvlkSolid, left, top, rr, bottom); break;
  }
  // Puts back a plain one-pixel pen, since the styles above may leave a wider or differently
  // coloured one.
  canvas.SetPen(color, 1, zvpsSolid);
  canvas.SetBrush(clNone, zvbsClear);
  // The mark goes one pixel below the rule and takes the text colour of style 0, not the rule's
  // colour.
  if (Hidden)
    DrawHiddenTextMark(canvas, left, rr, SaturateInt(int64_t(bottom) + 1), sheet ? sheet->TextStyleColor(0) : clBlack);
}

void TZVBreakItemInfo::GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int, bool, bool,
                                    const UnicodeString&, const TZVRawByteString&) {
  // The line is filled with one character: '-' for a rule under 2 pixels, '=' from 2 up. A
  // lineWidth of zero or less still yields one character.
  const char c = Pixels(SheetOf(zvData), LineWidth) < 2 ? '-' : '=';
  text.assign(static_cast<size_t>(std::max(lineWidth, 1)), c);
}

// --- TZVTabItemInfo -----------------------------------------------------------------------------------

TZVTabItemInfo::TZVTabItemInfo(TCustomZVData* zvData) : TZVSimpleRectItemInfo(zvData) { StyleNo = zvsTab; }

bool TZVTabItemInfo::HasTrait(uint8_t n) const {
  return n == 4 || n == 6 || n == 13 || TZVSimpleRectItemInfo::HasTrait(n);
}

bool TZVTabItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* sheet) const {
  // As for breaks, 1 is refused and 6 accepted before the base is asked.
  if (n == 1) return false;
  if (n == 6) return true;
  return TZVSimpleRectItemInfo::HasStyleTrait(n, sheet);
}

void TZVTabItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TZVSimpleRectItemInfo::FlagUsedStyles(data);
  // The range check also skips zvsDefStyle, which is MaxInt: a tab in the paragraph's default
  // style flags no text style here.
  if (TextStyleNo >= 0 && TextStyleNo < data.UsedTextStyles.Count()) data.UsedTextStyles.Put(TextStyleNo, 1);
}

void TZVTabItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TZVSimpleRectItemInfo::RenumberStyles(data);
  // By now an entry holds one more than the amount its style number drops. Style 5 with entry 3
  // becomes 5 + 1 - 3 = 3; an entry of 1 leaves the number unchanged. Numbers outside the list,
  // zvsDefStyle included, are kept.
  if (TextStyleNo >= 0 && TextStyleNo < data.UsedTextStyles.Count())
    TextStyleNo = TextStyleNo + 1 - data.UsedTextStyles.Get(TextStyleNo);
}

void TZVTabItemInfo::MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const {
  const bool useNames = zvData && (zvData->GetZVFOptionFlags() & zvfoUseStyleNames);
  tail = ZVFTextStyleField(SheetOf(zvData), useNames, TextStyleNo);
}

bool TZVTabItemInfo::ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8) {
  // Without a tail the tab keeps the style it has, and namedStyle is not touched; it is set only
  // after a reference has been read.
  if (AtLineEnd(p)) return true;
  bool byName = false;
  if (!ZVFTakeTextStyleRef(SheetOf(zvData), p, TextStyleNo, byName, utf8)) return false;
  namedStyle = byName;
  return true;
}

void TZVTabItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool, const void*, const TZVRawByteString&,
                              int paraNo, int) {
  AnsiString tail;
  MakeZVFHeaderTail(zvData, tail);
  // The header announces zero extra lines and none are written; storing any would need both to
  // change.
  WriteZVFItemHeader(stream, StyleNo, 0, ZVFItemParaField(zvData, paraNo, false), ItemOptions, 0, Tag, tail);
}

namespace {

TZVFont TabFont(const TZVTabItemInfo& tab, TCustomZVData* zvData) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  // The dereference of zvData below relies on this return: no document must mean no sheet.
  if (!sheet) return {};
  return sheet->TextStyleFont(zvData->EffectiveTextStyle(tab.TextStyleNo, tab.ParaNo));
}

} // namespace

void TZVTabItemInfo::AdjustToDocWidth(int, TZVDrawItem* drawItem, int& descent, int&, const TZVDeviceRatio*,
                                      TCustomZVData* zvData, TZVCanvas* canvas, bool) {
  // The size comes from font metrics, so without a canvas neither the record nor the descent is
  // changed.
  if (!canvas) return;
  canvas->SetFont(TabFont(*this, zvData));
  const TZVTextMetric tm = canvas->GetTextMetrics();
  if (drawItem) {
    drawItem->Height = tm.Height;
    // The font fixes only the height. PaintAt uses the width that the record holds by the time of
    // painting.
    drawItem->Width = 0;
  }
  descent = tm.Descent;
}

void TZVTabItemInfo::PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
                             TZVCanvas& canvas) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  // Resolves the stored number against the paragraph, so that zvsDefStyle finds real background,
  // overline and underline settings.
  const int style = zvData ? zvData->EffectiveTextStyle(TextStyleNo, ParaNo) : TextStyleNo;
  TZVFont font = TabFont(*this, zvData);
  const TColor selColor = SelectionColorOf(sheet, drawState);
  // The font must be selected before the metrics are read, as the height, the baseline and the
  // line positions below follow from them.
  canvas.SetFont(font);
  const int w = drawItem ? drawItem->Width : 0;
  const TZVTextMetric tm = canvas.GetTextMetrics();
  const int h = drawItem ? drawItem->Height : tm.Height;
  const int64_t right = int64_t(x) + w;
  // Text background.
  const TColor back = selColor != clNone ? selColor : sheet ? sheet->TextStyleBackColor(style) : clNone;
  if (back != clNone) {
    canvas.SetBrush(back, zvbsSolid);
    canvas.FillRect({x, y, SaturateInt(right), SaturateInt(int64_t(y) + h)});
  }
  // Otherwise the solid background brush would still be selected while the lines and the leader
  // are drawn.
  canvas.SetBrush(clNone, zvbsClear);
  // Lines across the tab: underline (or the hidden mark), overline, strike-out.
  const bool overline = sheet && sheet->TextStyleOverline(style);
  if ((font.Style & (fsUnderline | fsStrikeOut)) || overline || Hidden) {
    const int baseline = SaturateInt(int64_t(y) + tm.Ascent);
    // Estimates for fonts without outline metrics. Ascent 12, descent 4 and height 16 put the
    // underline 2 below the baseline, 1 thick, and the strike-out 4 above it.
    int underPos = std::max(1, tm.Descent / 2), underSize = std::max(1, tm.Height / 16);
    int strikePos = tm.Ascent / 3, strikeSize = underSize;
    if (auto otm = GetOutlineTextMetrics(&canvas)) {
      // Outline metrics measure upwards from the baseline, so an underscore position is normally
      // negative; negating it gives a distance down. The strike-out position stays positive and is
      // subtracted from the baseline later.
      underPos = -otm->UnderscorePosition;
      underSize = std::max(1, otm->UnderscoreSize);
      strikePos = otm->StrikeoutPosition;
      strikeSize = std::max(1, static_cast<int>(otm->StrikeoutSize));
    }
    // The hidden mark takes the underline's place, so a hidden underlined tab shows the mark
    // alone.
    if (Hidden) {
      DrawHiddenTextMark(canvas, x, SaturateInt(right), SaturateInt(int64_t(baseline) + underPos), font.Color);
    } else if (font.Style & fsUnderline) {
      TColor c = sheet ? sheet->TextStyleUnderlineColor(style) : clNone;
      // A style's own underline colour is used only while the tab is not selected.
      if (c == clNone || (drawState & zvdsSelected)) c = font.Color;
      DrawStyledLine(canvas, c, zvlkSolid, x, SaturateInt(int64_t(baseline) + underPos), SaturateInt(right),
                     SaturateInt(int64_t(baseline) + underPos + underSize));
    }
    if (overline)
      DrawStyledLine(canvas, font.Color, zvlkSolid, x, y, SaturateInt(right), SaturateInt(int64_t(y) + underSize));
    if (font.Style & fsStrikeOut)
      DrawStyledLine(canvas, font.Color, zvlkSolid, x, SaturateInt(int64_t(baseline) - strikePos), SaturateInt(right),
                     SaturateInt(int64_t(baseline) - strikePos + strikeSize));
  }
  // Leader characters, whole ones only.
  if (!Leader.empty()) {
    // One leader width stays blank at the left and at least one at the right. With a tab 50 wide
    // and a leader of 10, copies go at offsets 10, 20 and 30; the next would need 50 <= 40. A
    // leader of zero width must be skipped, because the loop would never end.
    const int lw = canvas.TextExtent(Leader).cx;
    if (lw > 0)
      for (int64_t k = 1; int64_t(x) + (k + 1) * lw <= right - lw; ++k)
        canvas.TextOut(SaturateInt(x + k * lw), y, Leader);
  }
  // The tab arrow of special characters, centred.
  if ((drawState & zvdsShowSpecialCharacters) && (drawState & zvdsShowTabArrow)) {
    // The arrow is 5 to 10 pixels long, so on a tab narrower than 5 it sticks out. For x 100 and w
    // 40 the centre is 120 and the shaft runs from 115 to 125.
    const int a = std::clamp(w, 5, 10);
    const TColor special = sheet ? sheet->SpecialCharactersColor() : clNone;
    const TColor c = ((drawState & zvdsSelected) || special == clNone) ? font.Color : special;
    const int cx = SaturateInt(int64_t(x) + w / 2), cy = SaturateInt(int64_t(y) + h / 2);
    const int end = SaturateInt(int64_t(cx) + a / 2);
    canvas.SetPen(c, 1, zvpsSolid);
    canvas.Line(SaturateInt(int64_t(end) - a), cy, end, cy);
    // Three upright strokes behind the tip, the foremost shorter than the other two, make the
    // arrow head.
    canvas.Line(end - 1, cy - 1, end - 1, cy + 2);
    canvas.Line(end - 2, cy - 2, end - 2, cy + 3);
    canvas.Line(end - 3, cy - 2, end - 3, cy + 3);
  }
}

// Shares PaintAt with the screen. The ratio is not needed, since sizes come from the record and
// from the font metrics of the target canvas.
void TZVTabItemInfo::PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                                   const TZVDeviceRatio*) {
  // Paper shows neither selection nor the marks of special characters.
  PaintAt(x, y, zvData, drawItem, zvdsPrinting, canvas);
}

void TZVTabItemInfo::ApplyStyleConversion(TCustomZVData* zvData, int, int userData, bool) {
  if (!zvData) return;
  // The conversion is given the effective style, so a tab in the paragraph's default style is
  // converted from the style it really shows, and the result replaces the stored number.
  TextStyleNo = zvData->ConvertTextStyle(zvData->EffectiveTextStyle(TextStyleNo, ParaNo), ParaNo, userData);
}

void TZVTabItemInfo::GetPlainText(int, TCustomZVData*, TZVRawByteString& text, int, bool, bool, const UnicodeString&,
                                  const TZVRawByteString&) {
  // One character whatever the tab's width; the leader is not carried into plain text.
  text = "\t";
}

} // namespace qzr
