// What text and paragraph styles write for the export writers: CSS declarations, RTF control words and
// DocX run and paragraph properties, and the CSS style sheet of a whole sheet. Names that come from a
// document (style and font names) are escaped for the place they go, so that no name can end a CSS
// comment, string, attribute or style element, or an XML attribute.
#include "document/style/ZVStyle.h"

#include "document/graphics/Graphics.h"
#include "document/base/ZVFMisc.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// The member is a bit number, not a mask: PropBit turns it into the bit to look for in the 64-bit
// set.
bool Has(uint64_t set, int member) { return (set & PropBit(member)) != 0; }

// The leading space lets calls be chained straight after an element name. The value goes in as it
// is, so a caller that passes document text must escape it first, as the font name in
// WriteDocxRunProps is.
AnsiString Attr(std::string_view name, std::string_view value) {
  return " " + AnsiString(name) + "=\"" + AnsiString(value) + "\"";
}

// Lengths can only be converted through a style sheet, so a style that belongs to none is measured
// by the default pixel sheet instead of dereferencing null.
const TZVStyle& SheetOr(const TZVStyle* sheet) { return sheet ? *sheet : DefaultPixelSheet(); }

// One known font and the complete CSS list to write for it. The list carries its own quotes and
// ends in a generic family, so it is written without further escaping.
struct TCssFamily {
  const char16_t* Name;
  const char* Family;
};
constexpr TCssFamily kFamilies[] = {
    {u"Arial", "'Arial', 'Helvetica', sans-serif"},
    {u"Trebuchet MS", "'Trebuchet MS', 'Helvetica', sans-serif"},
    {u"Times New Roman", "'Times New Roman', 'Times', serif"},
    {u"Verdana", "'Verdana', 'Geneva', sans-serif"},
    {u"Tahoma", "'Tahoma', 'Geneva', sans-serif"},
    {u"MS Sans Serif", "'MS Sans Serif', 'Geneva', sans-serif"},
    {u"Arial Black", "'Arial Black', 'Gadget', sans-serif"},
    {u"MS Serif", "'MS Serif', 'New York', serif"},
    {u"Book Antiqua", "'Book Antiqua', 'Palatino', serif"},
    {u"Palatino Linotype", "'Palatino Linotype', 'Palatino', serif"},
    {u"Georgia", "'Georgia', serif"},
    {u"Lucida Console", "'Lucida Console', 'Monaco', monospace"},
    {u"Courier New", "'Courier New', 'Courier', monospace"},
    {u"Comic Sans MS", "'Comic Sans MS', cursive"},
    {u"Impact", "'Impact', 'Charcoal', fantasy"},
    {u"Arial Unicode MS", "'Arial Unicode MS', 'Arial', 'Helvetica', sans-serif"},
};

// Symbol fonts are replaced by fonts with wide Unicode coverage, and known fonts get their list
// from the table. Another name is escaped first and quoted afterwards, since quotes added before
// the escaping would be escaped too. Such a name gets no fallback family.
AnsiString CssFontFamily(const UnicodeString& name, bool utf8) {
  if (AnsiSameText(name, u"Symbol") || AnsiSameText(name, u"Wingdings"))
    return "'Arial Unicode MS', 'Lucida Sans Unicode', 'Arial', 'Helvetica', sans-serif";
  for (const TCssFamily& f : kFamilies)
    if (AnsiSameText(name, f.Name)) return f.Family;
  return EncodeTextUtf8OrCodePage(u"'" + CssEscapeString(name) + u"'", utf8, 0);
}

// Subscript and superscript text is written at two thirds of its size, so size 12 becomes 8.
// WriteCssProps compares these results rather than Size: a subscript style based on a normal style
// of the same size therefore still states its smaller font size. A shift by VShift alone does not
// shrink the text.
int32_t CssSize(const TCustomZVFontInfo& s) {
  return s.SubSuperScriptType == zvsssNormal ? s.Size : static_cast<int32_t>(TwoThirdsRounded(s.Size));
}

// An unspecified direction becomes "inherit". The callers write that only when the base style has
// a direction of its own that must be undone.
const char* BiDiWord(TZVBiDiMode m) { return m == zvbdLeftToRight ? "ltr" : m == zvbdRightToLeft ? "rtl" : "inherit"; }

} // namespace

// ----- Text styles -------------------------------------------------------------------------------------------------

bool IsEastAsianCharset(uint8_t charset) { return IsDBCSCodePage(CharsetToCodePage(charset)); }

// The script type wins over VShift. Of VShift only the sign counts, so shifts of 10 and 50 both
// give "super". Empty means that the text stays on the baseline.
AnsiString TCustomZVFontInfo::VerticalAlignValue() const {
  if (SubSuperScriptType == zvsssSubscript) return "sub";
  if (SubSuperScriptType == zvsssSuperScript) return "super";
  return VShift > 0 ? "super" : VShift < 0 ? "sub" : "";
}

// Collects the decorations that apply together, such as "underline line-through", and returns
// "none" rather than an empty string. With hover set, an underline that appears only under the
// mouse counts as well.
AnsiString TCustomZVFontInfo::TextDecorationValue(bool hover) const {
  AnsiString r;
  const bool underlined = (Style & fsUnderline) || (hover && (HoverEffects & zvheUnderline));
  // Underlines of another type or colour are drawn as a bottom border instead.
  if (underlined && UnderlineType == zvutNormal && UnderlineColor == clNone && HoverUnderlineColor == clNone)
    r = "underline";
  if (Style & fsStrikeOut) AppendWithSpace(r, "line-through");
  if (StyleEx & zvfsOverline) AppendWithSpace(r, "overline");
  return r.empty() ? "none" : r;
}

// The counterpart of TextDecorationValue: for the same hover argument an underlined style gets its
// line from exactly one of the two. Both therefore test for a normal underline without a normal or
// hover colour, and a change to one test must be made in the other, or the line is drawn twice or
// not at all.
AnsiString TCustomZVFontInfo::UnderlineBorderValue(bool hover) const {
  if (!((Style & fsUnderline) || (hover && (HoverEffects & zvheUnderline)))) return "";
  TColor color = UnderlineColor;
  // The hover colour replaces the normal one only while hovering. Without hover, a style that has
  // just a hover colour still gets a border, but with no colour stated, so CSS draws it in the
  // text colour.
  if (hover && HoverUnderlineColor != clNone) color = HoverUnderlineColor;
  if (UnderlineType == zvutNormal && color == clNone && HoverUnderlineColor == clNone) return "";
  const int64_t w = UnderlineWidth(Size);
  AnsiString r;
  switch (UnderlineType) {
  case zvutNormal: r = "solid " + AnsiIntToStr(w) + "px"; break;
  case zvutThick: r = "solid " + AnsiIntToStr(2 * w) + "px"; break;
  case zvutDouble: r = "double"; break;
  case zvutDotted: r = "dotted " + AnsiIntToStr(w) + "px"; break;
  case zvutThickDotted: r = "dotted " + AnsiIntToStr(2 * w) + "px"; break;
  // CSS borders have no dash-dot patterns, so these types share "dashed" at single width. The
  // types left for the default case are dashed at double width.
  case zvutDashed:
  case zvutLongDashed:
  case zvutDashDotted:
  case zvutDashDotDotted: r = "dashed " + AnsiIntToStr(w) + "px"; break;
  default: r = "dashed " + AnsiIntToStr(2 * w) + "px"; break;
  }
  if (color != clNone) AppendWithSpace(r, HtmlColorText(color, false));
  return r.empty() ? r : "border-bottom: " + r;
}

// Without a base the style is written on its own: size, family, slant, weight, colour and
// decoration are stated, and most other properties only when they differ from their default. With
// a base the output is mainly the differences, so it is right only where the base style's
// declarations also apply. The multiline flag is passed on to the stream helper and also affects
// the background colour.
void TCustomZVFontInfo::WriteCssProps(TStream& stream, const TCustomZVFontInfo* base, bool isLink, bool utf8,
                                      bool multiline) const {
  const TZVStyle& sheet = SheetOr(GetZVStyle());
  auto put = [&](const AnsiString& s) { StyleWriteTextToStream(stream, s, multiline); };
  if (!base || CssSize(*base) != CssSize(*this)) put(" font-size: " + AnsiIntToStr(CssSize(*this)) + "pt;");
  if ((Options & zvteoHidden) && (!base || !(base->Options & zvteoHidden))) put(" display: none;");
  // This two-part test recurs below. Without a base a default value is left out, but with one any
  // difference is written, even a return to the default. Letter spacing 0 over a base of 2 must be
  // stated, or the 2 would remain.
  if ((!base && BiDiMode != zvbdUnspecified) || (base && base->BiDiMode != BiDiMode))
    put(AnsiString(" direction: ") + BiDiWord(BiDiMode) + ";");
  if (!base || !AnsiSameText(base->FontName, FontName)) put(" font-family: " + CssFontFamily(FontName, utf8) + ";");
  // The exclusive or leaves the italic bit set only when the two styles disagree about it, so the
  // declaration can switch italic off as well as on.
  if (!base || ((base->Style ^ Style) & fsItalic))
    put(AnsiString(" font-style: ") + ((Style & fsItalic) ? "italic" : "normal") + ";");
  if (!base || ((base->Style ^ Style) & fsBold))
    put(AnsiString(" font-weight: ") + ((Style & fsBold) ? "bold" : "normal") + ";");
  if (!base || base->Color != Color) put(" color: " + HtmlColorText(Color, false) + ";");
  if ((!base && CharSpacing != 0) || (base && base->CharSpacing != CharSpacing))
    put(" letter-spacing: " + sheet.LengthToCss(CharSpacing) + ";");
  if (StyleEx & zvfsAllCaps) {
    if (!base || !(base->StyleEx & zvfsAllCaps)) put(" text-transform: uppercase;");
  } else if (base && (base->StyleEx & zvfsAllCaps)) {
    // Capitals taken over from the base stay in force until they are cancelled, so their absence
    // has to be written.
    put(" text-transform: none;");
  }
  // Without a base, multi-line output leaves out an absent background, while single-line output
  // states it.
  if ((!base && (BackColor != clNone || !multiline)) || (base && base->BackColor != BackColor))
    put(" background-color: " + CssColorText(BackColor) + ";");
  const AnsiString valign = VerticalAlignValue();
  if ((!base && !valign.empty()) || (base && base->VerticalAlignValue() != valign))
    put(" vertical-align: " + valign + ";");
  const AnsiString deco = TextDecorationValue(false);
  // Browsers underline links by themselves, so a link without decoration says "none" even when its
  // base says the same.
  if (!base || base->TextDecorationValue(false) != deco || (isLink && deco == "none"))
    put(" text-decoration: " + deco + ";");
  const AnsiString border = UnderlineBorderValue(false);
  if (!border.empty() && (!base || base->UnderlineBorderValue(false) != border)) put(" " + border + ";");
}

// Gathers the control words of one run and writes them in one go. A negative font leaves the font
// words out, and a sheet passed in takes precedence over the style's own. Colours are written as
// indexes obtained from the tables, not as values.
void TCustomZVFontInfo::WriteRtfCodes(TStream& stream, TCustomZVRTFTables& tables, const TZVStyle* sheetArg,
                                      bool defaultSize, int font, TZVRTFRunScript script) const {
  // Indexed by UnderlineType, so the order must follow that enumeration. A value beyond the last
  // type falls back to the plain underline in the first place.
  static const char* const underlines[] = {"ul",        "ulth",       "uldb",     "uld",       "ulthd",
                                           "uldash",    "ulthdash",   "ulldash",  "ulthldash", "uldashd",
                                           "ulthdashd", "uldashdd",   "ulthdashdd"};
  const TZVStyle& sheet = SheetOr(sheetArg ? sheetArg : GetZVStyle());
  // A caller that sets defaultSize gets no size word for size 10. The same flag governs the
  // complex-script half below, so the two halves agree.
  const bool size = !(defaultSize && Size == 10);
  AnsiString r;
  if (font >= 0) {
    r += "\\f" + AnsiIntToStr(font);
    // An East Asian font in the double-byte slot as well.
    if (IsEastAsianCharset(Charset)) r += "\\dbch\\af" + AnsiIntToStr(font) + "\\loch";
  }
  if (Style & fsBold) r += "\\b";
  if (Style & fsItalic) r += "\\i";
  if (Style & fsUnderline) {
    r += AnsiString("\\") + underlines[UnderlineType <= zvutThickDashDotDotted ? UnderlineType : 0];
    if (UnderlineColor != clNone) r += "\\ulc" + AnsiIntToStr(tables.IndexOfColor(UnderlineColor));
  }
  if (Style & fsStrikeOut) r += "\\strike";
  if (SubSuperScriptType == zvsssSubscript) r += "\\sub";
  if (SubSuperScriptType == zvsssSuperScript) r += "\\super";
  // VShift is a percentage of the font size and the word counts half-points, hence the division by
  // 50 instead of 100: a shift of 50 at size 12 gives 12 half-points, which is 6 points.
  if (VShift > 0) r += "\\up" + AnsiIntToStr(RoundToInt32(static_cast<long double>(VShift) * Size / 50));
  // The direction lies in the word itself, so the number after it must be positive. Widening to 64
  // bits before the sign is turned keeps the lowest 32-bit value from overflowing.
  if (VShift < 0) r += "\\dn" + AnsiIntToStr(-int64_t{RoundToInt32(static_cast<long double>(VShift) * Size / 50)});
  if (CharScale != 100) r += "\\charscalex" + AnsiIntToStr(CharScale);
  if (CharSpacing != 0) r += "\\expndtw" + AnsiIntToStr(sheet.LengthToTwips(CharSpacing));
  if (StyleEx & zvfsAllCaps) r += "\\caps";
  // Only Latin runs state their direction here. For the other scripts these two words open the
  // halves of the run below, and one more of them would move the following words into the wrong
  // half.
  if (script == zvrsLatin) {
    if (BiDiMode == zvbdLeftToRight) r += "\\ltrch";
    if (BiDiMode == zvbdRightToLeft) r += "\\rtlch";
  }
  if (Charset != 1)
    if (const int lang = CharsetToLanguage(Charset); lang != 0) r += "\\lang" + AnsiIntToStr(lang);
  if (Options & zvteoHidden) r += "\\v";
  // RTF counts font sizes in half-points, so size 11 is written as 22.
  if (size) r += "\\fs" + AnsiIntToStr(int64_t{Size} * 2);
  if (BackColor != clNone) r += "\\chcbpat" + AnsiIntToStr(tables.IndexOfColor(BackColor));
  // The window text colour is left unwritten, so that such text keeps the reader's automatic
  // colour.
  if (Color != clWindowText) r += "\\cf" + AnsiIntToStr(tables.IndexOfColor(Color));
  if (script != zvrsLatin) {
    // Arabic, Hebrew and Thai text takes its font, weight, slant and size from the "associated" words of
    // the right-to-left half ("af", "ab", "ai", "afs"). Readers give each word to the half that the last
    // "ltrch" or "rtlch" opened, and the half written last is the run's direction.
    AnsiString complex;
    if (font >= 0) complex += "\\af" + AnsiIntToStr(font);
    if (Style & fsBold) complex += "\\ab";
    if (Style & fsItalic) complex += "\\ai";
    if (size) complex += "\\afs" + AnsiIntToStr(int64_t{Size} * 2);
    // Bold text of size 12 in font 3, with nothing else set, becomes
    // \ltrch\f3\b\fs24\rtlch\af3\ab\afs24 when it runs right to left. When it runs left to right
    // the same two halves change places.
    r = script == zvrsComplexRightToLeft ? "\\ltrch" + r + "\\rtlch" + complex : "\\rtlch" + complex + "\\ltrch" + r;
  }
  WriteStringToStream(stream, r);
}

// Returns the property elements without an enclosing element. The set p alone decides what is
// written; there is no comparison with a base here. A selected property that is off is still
// stated, because leaving it out would let an inherited value show through.
AnsiString TCustomZVFontInfo::WriteDocxRunProps(TZVFontInfoProperties p) const {
  // The DocX names for the same underline types as in WriteRtfCodes, again indexed by
  // UnderlineType, so both tables must keep the order of the enumeration.
  static const char* const underlines[] = {"single",     "thick",         "double",    "dotted",     "dottedHeavy",
                                           "dash",       "dashedHeavy",   "dashLong",  "dashLongHeavy", "dotDash",
                                           "dashDotHeavy", "dotDotDash",  "dashDotDotHeavy"};
  const TZVStyle& sheet = SheetOr(GetZVStyle());
  AnsiString r;
  if (Has(p, zvfiFontName)) {
    // An attribute value: quotes must be escaped as well as markup.
    // The complex-script slot as well (Arabic, Hebrew, Thai text takes its font from there), and an East
    // Asian font the East Asian slot.
    const AnsiString name = XmlAttributeEscape(Utf16ToUtf8(FontName));
    r += "<w:rFonts" + Attr("w:ascii", name) + Attr("w:hAnsi", name);
    if (IsEastAsianCharset(Charset)) r += Attr("w:eastAsia", name);
    r += Attr("w:cs", name) + "/>";
  }
  // Each with its complex-script twin, which is what right-to-left and Thai text shows.
  if (Has(p, zvfiBold)) r += DocxOnOffElement("b", Style & fsBold) + DocxOnOffElement("bCs", Style & fsBold);
  if (Has(p, zvfiItalic)) r += DocxOnOffElement("i", Style & fsItalic) + DocxOnOffElement("iCs", Style & fsItalic);
  if (Has(p, zvfiStrikeout)) r += DocxOnOffElement("strike", Style & fsStrikeOut);
  if (Has(p, zvfiUnderline)) {
    // Line type and colour share one element. Switching the underline off needs an explicit "none"
    // to cancel an inherited line, and the colour is then left out.
    if (Style & fsUnderline) {
      r += "<w:u" + Attr("w:val", underlines[UnderlineType <= zvutThickDashDotDotted ? UnderlineType : 0]);
      if (Has(p, zvfiUnderlineColor)) r += Attr("w:color", DocxColorText(UnderlineColor));
      r += "/>";
    } else {
      r += "<w:u" + Attr("w:val", "none") + "/>";
    }
  } else if (Has(p, zvfiUnderlineColor)) {
    // Only the colour was selected, so no line type is given and the inherited one stays.
    r += "<w:u" + Attr("w:color", DocxColorText(UnderlineColor)) + "/>";
  }
  if (Has(p, zvfiAllCaps)) r += DocxOnOffElement("caps", StyleEx & zvfsAllCaps);
  if (Has(p, zvfiSubSuperScriptType))
    r += DocxValueElement("vertAlign", SubSuperScriptType == zvsssSubscript     ? "subscript"
                                       : SubSuperScriptType == zvsssSuperScript ? "superscript"
                                                                                : "baseline");
  // Both sizes are in half-points: size 11 gives 22.
  if (Has(p, zvfiSize)) r += DocxIntElement("sz", int64_t{Size} * 2) + DocxIntElement("szCs", int64_t{Size} * 2);
  if (Has(p, zvfiCharScale)) r += DocxIntElement("w", CharScale);
  if (Has(p, zvfiCharSpacing)) r += DocxIntElement("spacing", sheet.LengthToTwips(CharSpacing));
  // Half-points as in RTF, but a single signed value covers both directions: a shift of -30 at
  // size 10 gives -6.
  if (Has(p, zvfiVShift)) r += DocxIntElement("position", RoundToInt32(static_cast<long double>(VShift) * Size / 50));
  if (Has(p, zvfiColor)) r += DocxColorElement("color", Color);
  // The "clear" pattern draws nothing over the fill, so the fill colour is what shows as the
  // background.
  if (Has(p, zvfiBackColor))
    r += "<w:shd" + Attr("w:val", "clear") + Attr("w:color", "auto") + Attr("w:fill", DocxColorText(BackColor)) + "/>";
  if (Has(p, zvfiBiDiMode)) r += DocxOnOffElement("rtl", BiDiMode == zvbdRightToLeft);
  return r;
}

// ----- Paragraph styles -------------------------------------------------------------------------------------------

namespace {
// The words for unequal double lines name the two lines in a fixed order. They are therefore
// swapped for the right and bottom sides, which keeps the thick line on the inner, or the outer,
// side all around the paragraph. Styles without a word give an empty string.
const char* BorderWord(TZVBorderStyle s, bool rightOrBottom) {
  switch (s) {
  case zvbSingle: return "\\brdrs";
  case zvbDouble: return "\\brdrdb";
  case zvbTriple: return "\\brdrtriple";
  case zvbThickInside: return rightOrBottom ? "\\brdrtnthmg" : "\\brdrthtnmg";
  case zvbThickOutside: return rightOrBottom ? "\\brdrthtnmg" : "\\brdrtnthmg";
  default: return "";
  }
}

// A border without a colour is not drawn, so it must not take up room in the margin calculation of
// WriteCssProps either.
int32_t CssDrawnWidth(const TZVBorder& b) { return b.Color == clNone ? 0 : b.DrawnWidth(); }
bool HasDrawnBorder(const TZVBorder& b) { return b.Style != zvbNone && b.Color != clNone; }
} // namespace

// Indent words passed in replace the paragraph's own first-line and left indents, which would
// otherwise be written a second time with other values. Tab stops at or before textStart are
// dropped.
void TCustomZVParaInfo::WriteRtfCodes(TStream& stream, TCustomZVRTFTables& tables, const TZVStyle& sheet,
                                      std::string_view indentWords, TZVStyleLength textStart) const {
  AnsiString r;
  // Takes 64 bits so that a doubled width or a difference cannot overflow on the way in. Saturate
  // brings the value back into range before the conversion to twips.
  auto tw = [&](int64_t v) { return AnsiIntToStr(sheet.LengthToTwips(Saturate(v))); };
  if (BiDiMode == zvbdLeftToRight) r += "\\ltrpar";
  if (BiDiMode == zvbdRightToLeft) r += "\\rtlpar";
  switch (LineSpacingType) {
  case zvlsPercent:
    // Proportional spacing is counted in 240ths of a line, so 150 percent becomes 360. Single
    // spacing is what a reader assumes anyway and is left out.
    if (LineSpacing != 100) r += "\\sl" + AnsiIntToStr(int64_t{LineSpacing} * 240 / 100) + "\\slmult1";
    break;
  case zvlsLineHeightAtLeast: r += "\\sl" + tw(LineSpacing) + "\\slmult0"; break;
  // In RTF the sign of this word selects the rule: positive means at least this height, negative
  // means exactly this height.
  case zvlsLineHeightExact: r += "\\sl" + AnsiIntToStr(-int64_t{sheet.LengthToTwips(LineSpacing)}) + "\\slmult0"; break;
  default: break;
  }
  if (Options & zvpaoKeepLinesTogether) r += "\\keep";
  if (Options & zvpaoKeepWithNext) r += "\\keepn";
  if (!indentWords.empty()) r += indentWords;
  else r += "\\fi" + tw(FirstIndent) + "\\li" + tw(LeftIndent);
  for (int i = 0; i < FTabs->Count(); ++i) {
    const TZVTabInfo& t = *FTabs->Tab(i);
    if (t.Position() <= textStart) continue;
    // The order within a stop is fixed: alignment and leader words describe the position word that
    // follows them. A left-aligned stop needs no alignment word.
    if (t.Align == zvtaRight) r += "\\tqr";
    if (t.Align == zvtaCenter) r += "\\tqc";
    if (!t.Leader.empty()) {
      // Only the first character of the leader counts, and one without a matching word is shown as
      // dots.
      const char16_t c = t.Leader[0];
      r += c == u'-' ? "\\tlhyph" : c == u'_' ? "\\tlul" : c == 0xB7 ? "\\tlmdot" : c == u'=' ? "\\tleq" : "\\tldot";
    }
    r += "\\tx" + tw(t.Position());
  }
  static const char* const align[] = {"l", "r", "c", "j"};
  r += AnsiString("\\q") + align[Alignment <= zvaJustify ? Alignment : 0] + "\\ri" + tw(RightIndent);
  // Outline levels count from 1 in the style and from 0 in RTF, so level 1 is written as 0.
  if (IsOutlineUpTo(9)) r += "\\outlinelevel" + AnsiIntToStr(OutlineLevel - 1);
  if (FBackground->Color != clNone) r += "\\cbpat" + AnsiIntToStr(tables.IndexOfColor(FBackground->Color));
  int64_t before = FSpaceBefore, after = FSpaceAfter;
  const TZVBorder& b = *FBorder;
  if (b.Style != zvbNone && b.Color != clNone) {
    r += "\\brdrbtw";
    // For the two unequal styles the stated width is twice the style's Width. WriteDocxParaProps
    // applies the same factor.
    const bool thick = b.Style == zvbThickInside || b.Style == zvbThickOutside;
    const AnsiString tail = "\\brdrcf" + AnsiIntToStr(tables.IndexOfColor(b.Color)) + "\\brdrw" +
                            tw(int64_t{b.Width} * (thick ? 2 : 1));
    const AnsiString leftTop = BorderWord(b.Style, false) + tail, rightBottom = BorderWord(b.Style, true) + tail;
    const TZVBooleanRect& vis = *b.VisibleBorders();
    const TZVStyleRect& off = *b.BorderOffsets();
    if (vis.Left) r += "\\brdrl\\brsp" + tw(off.Left) + leftTop;
    if (vis.Top) r += "\\brdrt\\brsp" + tw(off.Top) + leftTop;
    if (vis.Right) r += "\\brdrr\\brsp" + tw(off.Right) + rightBottom;
    if (vis.Bottom) r += "\\brdrb\\brsp" + tw(off.Bottom) + rightBottom;
    // The gap between border and text is already written with the side's own word, so it is taken
    // off the paragraph spacing: 10 before with a top offset of 4 leaves 6. An offset larger than
    // the spacing gives 0, and a hidden side takes nothing off.
    if (vis.Top) before = std::max<int64_t>(0, before - off.Top);
    if (vis.Bottom) after = std::max<int64_t>(0, after - off.Bottom);
  }
  r += "\\sb" + tw(before) + "\\sa" + tw(after);
  WriteStringToStream(stream, r);
}

// Returns the property elements without an enclosing element, limited to the members set in p,
// which is a copy and can be extended here. Null inheritedTabs means that no inherited tab stops
// have to be cancelled.
AnsiString TCustomZVParaInfo::WriteDocxParaProps(const TZVStyle& sheet, TZVStyleLength textStart,
                                                 TZVParaInfoProperties p, const TZVTabInfos* inheritedTabs,
                                                 bool documentRightToLeft) const {
  AnsiString r;
  auto tw = [&](int64_t v) { return AnsiIntToStr(sheet.LengthToTwips(Saturate(v))); };
  static const char* const jc[] = {"left", "right", "center", "both"};
  // Word and LibreOffice read "right" of a right-to-left paragraph as its start and no alignment as its
  // end: such a paragraph states its alignment, mirrored, wherever it states its direction.
  const bool rtl = BiDiMode == zvbdRightToLeft || (BiDiMode == zvbdUnspecified && documentRightToLeft);
  // A paragraph that is right-to-left only through its document gets both bits even if the caller
  // asked for neither. With left alignment and an empty p it therefore writes "right" and the
  // direction. An explicitly right-to-left paragraph gains the alignment only when its direction
  // is written.
  if (rtl && (BiDiMode == zvbdUnspecified || Has(p, zvpiBiDiMode))) p |= PropBit(zvpiBiDiMode) | PropBit(zvpiAlignment);
  if (Has(p, zvpiAlignment)) {
    TZVAlignment a = Alignment <= zvaJustify ? Alignment : zvaLeft;
    if (rtl && (a == zvaLeft || a == zvaRight)) a = a == zvaLeft ? zvaRight : zvaLeft;
    r += DocxValueElement("jc", jc[a]);
  }
  if (Has(p, zvpiOutlineLevel) && IsOutlineUpTo(9)) r += DocxIntElement("outlineLvl", OutlineLevel - 1);
  if (Has(p, zvpiKeepLinesTogether)) r += DocxOnOffElement("keepLines", Options & zvpaoKeepLinesTogether);
  if (Has(p, zvpiKeepWithNext)) r += DocxOnOffElement("keepNext", Options & zvpaoKeepWithNext);
  // The DocX element has the opposite sense, so the option is negated.
  if (Has(p, zvpiNoWrap)) r += DocxOnOffElement("wordWrap", !(Options & zvpaoNoWrap));
  if (Has(p, zvpiFirstIndent) || Has(p, zvpiLeftIndent) || Has(p, zvpiRightIndent)) {
    r += "<w:ind";
    if (Has(p, zvpiLeftIndent)) r += Attr("w:left", tw(LeftIndent));
    if (Has(p, zvpiRightIndent)) r += Attr("w:right", tw(RightIndent));
    if (Has(p, zvpiFirstIndent))
      r += FirstIndent >= 0 ? Attr("w:firstLine", tw(FirstIndent)) : Attr("w:hanging", tw(-int64_t{FirstIndent}));
    r += "/>";
  }
  if (Has(p, zvpiBiDiMode)) r += DocxOnOffElement("bidi", rtl);
  if (Has(p, zvpiSpaceBefore) || Has(p, zvpiSpaceAfter) || Has(p, zvpiLineSpacing) || Has(p, zvpiLineSpacingType)) {
    r += "<w:spacing";
    if (Has(p, zvpiSpaceBefore)) r += Attr("w:before", tw(FSpaceBefore));
    if (Has(p, zvpiSpaceAfter)) r += Attr("w:after", tw(FSpaceAfter));
    // A spacing number means nothing without its rule, so selecting either member writes both.
    // Percentages use 240ths of a line, 150 giving 360. Unlike in RTF, an exact height stays
    // positive because the rule is named.
    if (Has(p, zvpiLineSpacing) || Has(p, zvpiLineSpacingType)) {
      if (LineSpacingType == zvlsPercent)
        r += Attr("w:lineRule", "auto") + Attr("w:line", AnsiIntToStr(int64_t{LineSpacing} * 240 / 100));
      else if (LineSpacingType == zvlsLineHeightAtLeast)
        r += Attr("w:lineRule", "atLeast") + Attr("w:line", tw(LineSpacing));
      else if (LineSpacingType == zvlsLineHeightExact)
        r += Attr("w:lineRule", "exact") + Attr("w:line", tw(LineSpacing));
    }
    r += "/>";
  }
  if (Has(p, zvpiBackground_Color))
    r += "<w:shd" + Attr("w:val", "clear") + Attr("w:color", "auto") +
         Attr("w:fill", DocxColorText(FBackground->Color)) + "/>";
  // Borders: top, left, bottom, right.
  const TZVBorder& b = *FBorder;
  const bool thick = b.Style == zvbThickInside || b.Style == zvbThickOutside;
  // One row for each side, so that a single loop can write all four in the required order.
  // OffsetMember is the side's own bit in p, whereas style, width and colour are shared by all
  // sides.
  struct TSide {
    const char* Name;
    int OffsetMember;
    bool Visible;
    TZVStyleLength Offset;
    bool RightOrBottom;
  };
  const TSide sides[] = {
      {"top", zvpiBorder_BO_Top, b.VisibleBorders()->Top, b.BorderOffsets()->Top, false},
      {"left", zvpiBorder_BO_Left, b.VisibleBorders()->Left, b.BorderOffsets()->Left, false},
      {"bottom", zvpiBorder_BO_Bottom, b.VisibleBorders()->Bottom, b.BorderOffsets()->Bottom, true},
      {"right", zvpiBorder_BO_Right, b.VisibleBorders()->Right, b.BorderOffsets()->Right, true},
  };
  AnsiString borders;
  for (const TSide& s : sides) {
    // A change to style, width or colour concerns all four sides, a change to an offset only its
    // own. A side that is hidden is still written, as "none", to remove a line it may have
    // inherited.
    if (!(Has(p, zvpiBorder_Style) || Has(p, zvpiBorder_Width) || Has(p, zvpiBorder_Color) || Has(p, s.OffsetMember)))
      continue;
    const char* line = "none";
    if (s.Visible && b.Style != zvbNone) switch (b.Style) {
      case zvbSingle: line = "single"; break;
      case zvbDouble: line = "double"; break;
      case zvbTriple: line = "triple"; break;
      case zvbThickInside: line = s.RightOrBottom ? "thinThickSmallGap" : "thickThinSmallGap"; break;
      case zvbThickOutside: line = s.RightOrBottom ? "thickThinSmallGap" : "thinThickSmallGap"; break;
      default: break;
      }
    borders += AnsiString("<w:") + s.Name + Attr("w:val", line);
    if (Has(p, zvpiBorder_Width)) {
      // Border widths are in eighths of a point, and a point has 20 twips. A width of 15 twips in
      // an unequal style is doubled to 30 and gives 12, which is 1.5 points.
      const int64_t twips = sheet.LengthToTwips(b.Width) * int64_t{thick ? 2 : 1};
      borders += Attr("w:sz", AnsiIntToStr(RoundToInt32(static_cast<long double>(twips) * 8 / 20)));
    }
    // The gap is in whole points and the division drops the remainder: 50 twips become 2.
    if (Has(p, s.OffsetMember)) borders += Attr("w:space", AnsiIntToStr(sheet.LengthToTwips(s.Offset) / 20));
    if (Has(p, zvpiBorder_Color)) borders += Attr("w:color", DocxColorText(b.Color));
    borders += "/>";
  }
  if (!borders.empty()) r += "<w:pBdr>" + borders + "</w:pBdr>";
  if (Has(p, zvpiTabs)) {
    AnsiString tabs;
    // Writes one stop. A cleared stop is identified by its position alone, so alignment and leader
    // are left out.
    auto stop = [&](const TZVTabInfo& t, bool clear) {
      tabs += "<w:tab";
      if (clear) {
        tabs += Attr("w:val", "clear") + Attr("w:pos", tw(t.Position())) + "/>";
        return;
      }
      tabs += Attr("w:val", t.Align == zvtaRight ? "right" : t.Align == zvtaCenter ? "center" : "left");
      tabs += Attr("w:pos", tw(t.Position()));
      if (!t.Leader.empty()) {
        const char16_t c = t.Leader[0];
        tabs += Attr("w:leader", c == u'-' ? "hyphen" : c == u'_' ? "underscore" : c == 0xB7 ? "middleDot"
                                             : c == u'=' ? "heavy" : "dot");
      }
      tabs += "/>";
    };
    if (!inheritedTabs) {
      for (int i = 0; i < FTabs->Count(); ++i) stop(*FTabs->Tab(i), FTabs->Tab(i)->Position() <= textStart);
    } else {
      // Inherited stops remain in force in DocX until they are cleared one by one. The own stops
      // are merged into a copy of the inherited ones, and each position the paragraph itself lacks
      // is cleared. With 100 and 200 inherited and 200 and 300 of its own, all beyond textStart,
      // it clears 100 and sets 200 and 300.
      TZVTabInfos combined(nullptr);
      combined.Assign(*inheritedTabs);
      combined.AddFrom(*FTabs);
      for (int i = 0; i < combined.Count(); ++i) {
        const TZVTabInfo& t = *combined.Tab(i);
        stop(t, t.Position() <= textStart || FTabs->Find(t.Position()) < 0);
      }
    }
    if (!tabs.empty()) r += "<w:tabs>" + tabs + "</w:tabs>";
  }
  return r;
}

// As with text styles, a null base asks for a rule that stands alone, and otherwise mainly
// differences are written. A list item gets neither a text indent nor a left margin from here. The
// margins must stay last, because the method returns early when they match the base.
void TCustomZVParaInfo::WriteCssProps(TStream& stream, const TCustomZVParaInfo* base, bool listItem,
                                      bool skipLeftAlignment, bool onePerLine) const {
  const TZVStyle& sheet = SheetOr(GetZVStyle());
  auto put = [&](const AnsiString& s) { StyleWriteTextToStream(stream, s, onePerLine); };
  auto css = [&](int64_t v) { return sheet.LengthToCss(Saturate(v)); };
  static const char* const align[] = {"left", "right", "center", "justify"};
  if ((!base && !(skipLeftAlignment && Alignment == zvaLeft)) || (base && base->Alignment != Alignment))
    put(AnsiString(" text-align: ") + align[Alignment <= zvaJustify ? Alignment : 0] + ";");
  if ((!base && BiDiMode != zvbdUnspecified) || (base && base->BiDiMode != BiDiMode))
    put(AnsiString(" direction: ") + BiDiWord(BiDiMode) + ";");
  if (!listItem && (!base || base->FirstIndent != FirstIndent)) put(" text-indent: " + css(FirstIndent) + ";");
  // Without a base this is false, so the branches below test for that case themselves.
  const bool spacingDiffers = base && (base->LineSpacingType != LineSpacingType || base->LineSpacing != LineSpacing);
  if (LineSpacingType == zvlsPercent) {
    if ((!base && LineSpacing != 100) || spacingDiffers) {
      const int64_t ls = LineSpacing;
      // Turns a percentage into a plain factor with two decimals. The padding matters: 105 must
      // become 1.05, and without the zero it would read 1.5.
      AnsiString frac = AnsiIntToStr(std::llabs(ls % 100));
      if (frac.size() < 2) frac = "0" + frac;
      put(" line-height: " + AnsiIntToStr(ls / 100) + "." + frac + ";");
    }
  } else if (LineSpacingType != zvlsSpaceBetween) {
    if (!base || spacingDiffers) put(" line-height: " + css(LineSpacing) + ";");
  }
  // An option that is set is written even if the base has it too. One that is not set is written
  // only to cancel the base.
  auto flag = [&](uint8_t bit, const char* on, const char* off) {
    if (Options & bit) put(on);
    else if (base && (base->Options & bit)) put(off);
  };
  flag(zvpaoNoWrap, " white-space: nowrap;", " white-space: normal;");
  flag(zvpaoKeepLinesTogether, " page-break-inside: avoid;", " page-break-inside: auto;");
  flag(zvpaoKeepWithNext, " page-break-after: avoid;", " page-break-after: auto;");
  int64_t pTop = 0, pRight = 0, pBottom = 0, pLeft = 0;
  const TZVBorder& b = *FBorder;
  if (HasDrawnBorder(b)) {
    put(" border-color: " + HtmlColorText(b.Color, false) + ";");
    // CSS has no triple or unequal lines, so each drawn style other than the single one becomes
    // "double".
    put(AnsiString(" border-style: ") + (b.Style == zvbSingle ? "solid" : "double") + ";");
    put(" border-width: " + css(CssDrawnWidth(b)) + ";");
    // The declarations above apply to all four sides, so hidden sides have to be switched off
    // after them; in the opposite order they would be drawn again.
    if (!b.VisibleBorders()->Top) put(" border-top: none;");
    if (!b.VisibleBorders()->Right) put(" border-right: none;");
    if (!b.VisibleBorders()->Bottom) put(" border-bottom: none;");
    if (!b.VisibleBorders()->Left) put(" border-left: none;");
    pTop = b.BorderOffsets()->Top;
    pRight = b.BorderOffsets()->Right;
    pBottom = b.BorderOffsets()->Bottom;
    pLeft = b.BorderOffsets()->Left;
  } else if (base && HasDrawnBorder(*base->FBorder)) {
    // The base draws a border and this style does not, so the inherited one has to be removed
    // explicitly.
    put(" border: none;");
  }
  int64_t qTop = 0, qRight = 0, qBottom = 0, qLeft = 0;
  if (base && HasDrawnBorder(*base->FBorder)) {
    const TZVStyleRect& o = *base->FBorder->BorderOffsets();
    qTop = o.Top;
    qRight = o.Right;
    qBottom = o.Bottom;
    qLeft = o.Left;
  }
  if ((!base && FBackground->Color != clNone) || (base && base->FBackground->Color != FBackground->Color))
    put(" background: " + CssColorText(FBackground->Color) + ";");
  if (FBackground->Color != clNone) {
    const TZVStyleRect& o = *FBackground->BorderOffsets();
    // Border and background each ask for their own distance, but CSS has one padding for both, so
    // each side takes the larger: offsets of 4 and 6 give 6.
    pTop = std::max<int64_t>(pTop, o.Top);
    pRight = std::max<int64_t>(pRight, o.Right);
    pBottom = std::max<int64_t>(pBottom, o.Bottom);
    pLeft = std::max<int64_t>(pLeft, o.Left);
  }
  if (!base || pTop != qTop || pRight != qRight || pBottom != qBottom || pLeft != qLeft)
    put(" padding: " + css(pTop) + " " + css(pRight) + " " + css(pBottom) + " " + css(pLeft) + ";");
  const int64_t ownWidth = CssDrawnWidth(b);
  // CSS adds margin, border and padding together, whereas the style's spacing and indents already
  // include the other two. A left indent of 20 with padding 5 and a border of 1 leaves a margin of
  // 14. Negative results become 0.
  int64_t mTop = std::max<int64_t>(0, int64_t{FSpaceBefore} - pTop - ownWidth);
  int64_t mRight = std::max<int64_t>(0, int64_t{RightIndent} - pRight - ownWidth);
  int64_t mBottom = std::max<int64_t>(0, int64_t{FSpaceAfter} - pBottom - ownWidth);
  int64_t mLeft = std::max<int64_t>(0, int64_t{LeftIndent} - pLeft - ownWidth);
  if (base) {
    const int64_t baseWidth = CssDrawnWidth(*base->FBorder);
    // Until here the q values held padding of the base; each is now turned into the margin of the
    // base. Each line reads its value before replacing it, so this block must come after the
    // padding comparison.
    qLeft = std::max<int64_t>(0, int64_t{base->LeftIndent} - qLeft - baseWidth);
    qRight = std::max<int64_t>(0, int64_t{base->RightIndent} - qRight - baseWidth);
    qTop = std::max<int64_t>(0, int64_t{base->FSpaceBefore} - qTop - baseWidth);
    qBottom = std::max<int64_t>(0, int64_t{base->FSpaceAfter} - qBottom - baseWidth);
    if (mTop == qTop && mRight == qRight && mBottom == qBottom && mLeft == qLeft) return;
  }
  // Separate declarations are used because the short form would set the left margin too.
  if (listItem) {
    put(" margin-top: " + css(mTop) + ";");
    put(" margin-right: " + css(mRight) + ";");
    put(" margin-bottom: " + css(mBottom) + ";");
  } else {
    put(" margin: " + css(mTop) + " " + css(mRight) + " " + css(mBottom) + " " + css(mLeft) + ";");
  }
}

// ----- The CSS style sheet -----------------------------------------------------------------------------------------

void TZVStyle::WriteStyleSheetCss(TStream& stream, uint8_t options) {
  const bool utf8 = (options & 0x08) != 0;
  // Only standard styles have their name noted beside the selector. The name is made fit for a
  // comment before the delimiters are put around it.
  auto comment = [&](const TCustomZVInfo& s) -> AnsiString {
    if (!s.Standard) return "";
    return EncodeTextUtf8OrCodePage(u" /* " + CssCommentText(s.StyleName) + u" */", utf8, FDefCodePage);
  };
  StyleWriteLineToStream(stream, "/* ========== Text Styles ========== */");
  const TFontInfo* t0 = FTextStyles->GetItem(0);
  StyleWriteLineToStream(stream, "hr { color: " + HtmlColorText(t0->Color, false) + "}");
  for (int i = 0; i < FTextStyles->Count(); ++i) {
    if (i == 0 && (options & 0x10)) continue;
    const TFontInfo* s = FTextStyles->GetItem(i);
    const AnsiString c = comment(*s);
    const AnsiString n = AnsiIntToStr(i);
    // By class alone: readers that skip element-qualified selectors (LibreOffice) apply these as well.
    if (i == 0 && !s->Jump && s->BackColor == clNone && !(options & 0x04))
      StyleWriteLineToStream(stream, "body, table, .zvts0" + c);
    else
      StyleWriteLineToStream(stream, ".zvts" + n + c);
    // A style is written relative to its parent if that is asked for and the parent number is
    // valid. Otherwise it is relative to style 0, but only under the conditions that let style 0
    // apply to the body. The two tests belong together: if style 0 is only a class, other elements
    // do not inherit from it and need a full rule, so base stays null.
    const TFontInfo* base = nullptr;
    if ((options & 0x01) && s->BaseStyleNo >= 0 && s->BaseStyleNo < FTextStyles->Count())
      base = FTextStyles->GetItem(s->BaseStyleNo);
    else if (!(i == 0 || t0->Jump || t0->BackColor != clNone || (options & 0x04)))
      base = t0;
    StyleWriteLineToStream(stream, "{");
    s->WriteCssProps(stream, base, s->Jump, utf8, true);
    StyleWriteLineToStream(stream, "}");
    const TColor hover = s->EffectiveHoverColor(this);
    if (s->Jump && (hover != clNone || s->HoverBackColor != clNone || s->HoverEffects != 0)) {
      // True when the base has no hover rule of its own to build on, because it is missing or not
      // a link. Any hover value that is set must then be written; otherwise a difference from the
      // base is what counts.
      const bool own = !base || !base->Jump;
      AnsiString line = "a.zvts" + n + ":hover {";
      const TColor baseHover = base ? base->EffectiveHoverColor(this) : clNone;
      if ((own && hover != clNone) || (base && baseHover != hover)) line += " color: " + HtmlColorText(hover, false) + ";";
      if ((own && s->HoverBackColor != clNone) || (base && base->HoverBackColor != s->HoverBackColor))
        line += " background-color: " + HtmlColorText(s->HoverBackColor, false) + ";";
      const bool hu = (s->HoverEffects & zvheUnderline) != 0;
      if ((own && hu) || (base && ((base->HoverEffects & zvheUnderline) != 0) != hu))
        line += " text-decoration: " + s->TextDecorationValue(true) + ";";
      // The border is repeated for hovering only if the hover state has its own underline colour.
      if (((s->Style & fsUnderline) || hu) && s->HoverUnderlineColor != clNone)
        if (const AnsiString v = s->UnderlineBorderValue(true); !v.empty()) line += " " + v + ";";
      StyleWriteLineToStream(stream, line + " }");
    }
  }
  StyleWriteLineToStream(stream, "/* ========== Para Styles ========== */");
  for (int i = 0; i < FParaStyles->Count(); ++i) {
    const TParaInfo* s = FParaStyles->GetItem(i);
    const AnsiString c = comment(*s);
    // Paragraph style 0 is attached to the plain elements, so that paragraphs without a class get
    // it too. With 0x04 it is an ordinary class like the others.
    if (i > 0 || (options & 0x04)) StyleWriteLineToStream(stream, ".zvps" + AnsiIntToStr(i) + c);
    else StyleWriteLineToStream(stream, "p,ul,ol" + c);
    const TParaInfo* base = nullptr;
    if ((options & 0x01) && s->BaseStyleNo >= 0 && s->BaseStyleNo < FParaStyles->Count())
      base = FParaStyles->GetItem(s->BaseStyleNo);
    else if (!(i == 0 || (options & 0x04)))
      base = FParaStyles->GetItem(0);
    // Levels 1 to 6 match the HTML heading elements. A rule for p does not reach those, and
    // browsers give them margins and alignment of their own, so these styles are written in full.
    if (s->OutlineLevel >= 1 && s->OutlineLevel <= 6) base = nullptr;
    StyleWriteLineToStream(stream, "{");
    s->WriteCssProps(stream, base, false, (options & 0x02) != 0, true);
    StyleWriteLineToStream(stream, "}");
  }
  std::vector<AnsiString> rules;
  // The list styles write their own section from the same options. The collected rules are not
  // used any further here.
  FListStyles->WriteCss(&stream, rules, "/* ========== Lists ========== */", options);
}

} // namespace qzr
