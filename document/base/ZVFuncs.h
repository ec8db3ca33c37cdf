// Format helpers of the document model: the stateless text and value routines that every writer shares.
// Escaping for HTML, XML and RTF with the exact entities and control words, colour notations of HTML, CSS
// and WordprocessingML, HTML font tags and CSS marker-font declarations, HTML charset names, the Symbol
// and Wingdings font tables, numbering texts, twips and length units, colour modes, relative paths and
// URL tests. Every routine answers a new value and keeps no state; the only setting is
// PixelsPerInchOverride.
//
// Strings: AnsiString results are the 8-bit lines that writers put into their streams; "raw" arguments
// are UTF-16LE bytes (TZVRawByteString, see ZVUni.h) and raise EZevoVeveError "Can't perform Unicode
// operation" for an odd byte count; UnicodeString arguments and results are UTF-16.
//
// Where the text goes into an attribute or an RTF group, every routine keeps it from breaking out:
// double quotes are escaped in HTML and DocX attribute values, backslashes and braces in RTF hints, and
// numbering texts of absurd values stay small.
#pragma once

#include "document/graphics/Graphics.h"
#include "document/graphics/ZVCanvas.h"
#include "document/base/ZVClasses.h"
#include "document/base/ZVUni.h"
#include "platform/Classes.h"
#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qzr {

using TZVSaveOptions = uint32_t; // TZVSaveOption bits; zvsoXHTML 0x2000 and zvsoUTF8 0x4000 matter here

enum TZVUnits : uint8_t { zvuInches, zvuCentimeters, zvuMillimeters, zvuPicas, zvuPixels, zvuPoints };
using TZVLength = double;

enum TZVColorMode : uint8_t { zvcmColor, zvcmPrinterColor, zvcmGrayScale, zvcmBlackAndWhite, zvcmBlackOnWhite };

// Resolution of pixel lengths: when not 0 it replaces the screen's pixels per inch (96 here).
extern int PixelsPerInchOverride;

// Screen and device resolutions, filled by layout and printing.
struct TZVScreenAndDevice {
  int ppixScreen = 96; // screen pixels per inch, horizontally
  int ppiyScreen = 96; // screen pixels per inch, vertically
  int ppixDevice = 96; // device pixels per inch, horizontally
  int ppiyDevice = 96; // device pixels per inch, vertically
};

// Font style bits of text styles and marker fonts.
inline constexpr uint8_t zvfsBoldBit = 1;
inline constexpr uint8_t zvfsItalicBit = 2;
inline constexpr uint8_t zvfsUnderlineBit = 4;
inline constexpr uint8_t zvfsStrikeOutBit = 8;

// What the HTML tag routines read of a text style (TFontInfo) or a list marker font (TZVMarkerFont).
struct TZVFontTagInfo {
  int Size = 10;                 // points
  int Height = 0;                // pixels (marker fonts)
  TColor Color = 0;
  UnicodeString FontName;
  uint8_t Style = 0;             // zvfs*Bit
  int SubSuperScriptType = 0;    // 0 normal, 1 subscript, 2 superscript
  int VShift = 0;                // percent; negative lowers
};

// ----- Text replacement and tabs -------------------------------------------------------------------------
AnsiString ExpandTabsAnsi(std::string_view text, int n);
TZVRawByteString ExpandTabsRawUnicode(std::string_view raw, int n);
// Replace, searching again from the start after each replacement. A replacement that contains the
// pattern (which would never end) is done forward instead; an empty pattern changes nothing.
void ReplaceAll(AnsiString& text, std::string_view pattern, std::string_view replacement);
void ReplaceAllW(UnicodeString& text, std::u16string_view pattern, std::u16string_view replacement);
void ReplaceAllForward(AnsiString& text, std::string_view pattern, std::string_view replacement);
void ReplaceAllForwardW(UnicodeString& text, std::u16string_view pattern, std::u16string_view replacement);
// Every character below 128 that is in chars becomes ch.
void ReplaceCharsInSet(UnicodeString& text, char16_t ch, std::string_view chars);
void InsertCharBeforeSet(AnsiString& text, char ch, std::string_view bytes);
void AppendWithSeparator(AnsiString& list, std::string_view item, std::string_view separator);
void AppendWithSeparatorW(UnicodeString& list, std::u16string_view item, std::u16string_view separator);
void AppendWithSpace(AnsiString& list, std::string_view item);
void AppendWithSpaceW(UnicodeString& list, std::u16string_view item);
UnicodeString BackslashesToSlashes(std::u16string_view text);
UnicodeString MakeBookmarkName(std::u16string_view text);

// ----- Tags and numbers ----------------------------------------------------------------------------------
UnicodeString ZVTagToText(const UnicodeString& tag, int tagMode);
bool ZVTagsEqual(const UnicodeString& tag1, const UnicodeString& tag2, int tagMode);
// Above MaxRomanValue the number is written in decimal digits, so that no counter makes a huge text.
inline constexpr int64_t MaxRomanValue = 1000000;
UnicodeString IntToRoman(int64_t n);
UnicodeString IntToAlpha(int64_t n);
int64_t TwoThirdsRounded(int64_t n);
int SignOf(int64_t n);
int HexDigitValue(char16_t c); // -1 for a character that is not a hexadecimal digit
bool IsHexDigit(char16_t c);

// ----- Colours -------------------------------------------------------------------------------------------
inline constexpr TColor clWindowTextColor = static_cast<TColor>(0xFF000008u);
AnsiString HtmlColorText(TColor color, bool quoted);
UnicodeString HtmlColorTextW(TColor color, bool quoted);
AnsiString CssColorText(TColor color);
AnsiString DocxColorText(TColor color);
int Luminance(TColor color);
TColor GrayColor(TColor color);
TColor PrinterColor(TColor color);
TColor ColorForMode(TColor color, TZVColorMode mode);
TColor BackColorForMode(TColor color, TZVColorMode mode);

// ----- HTML, XML and CSS ---------------------------------------------------------------------------------
AnsiString HtmlEscapeText(std::string_view text, bool isCode, bool trailingBlank);
UnicodeString HtmlEscapeTextW(std::u16string_view text);
AnsiString XmlEscape(std::string_view text);
UnicodeString XmlEscapeW(std::u16string_view text);
std::string XmlEscapeUtf8(std::u16string_view text);
std::string XmlEscapeUtf8Text(std::u16string_view text);
// Text for a double-quoted attribute value: '&' (unless it already starts an entity), '<', '>' and '"'
// are written as entities.
AnsiString XmlAttributeEscape(std::string_view text);
UnicodeString XmlAttributeEscapeW(std::u16string_view text);
AnsiString RawUnicodeToHTMLEntities(std::string_view raw, bool isCode, bool trailingBlank);
std::string RawUnicodeToHTMLUTF8(std::string_view raw, bool isCode, bool trailingBlank);
AnsiString HtmlEncodeSymbolText(std::string_view text, bool utf8, bool trailingBlank);
AnsiString HtmlEncodeSymbolUnicodeText(std::string_view raw, bool utf8, bool trailingBlank);
AnsiString HtmlEncodeSymbolTextW(std::u16string_view text, bool utf8, bool trailingBlank);
AnsiString HtmlEncodeWingdingsText(std::string_view text, bool utf8, bool trailingBlank);
AnsiString HtmlEncodeWingdingsUnicodeText(std::string_view raw, bool utf8, bool trailingBlank);
AnsiString HtmlEncodeWingdingsTextW(std::u16string_view text, bool utf8, bool trailingBlank);
TZVRawByteString SymbolTextToUnicode(std::string_view text);
TZVRawByteString RawUnicodeToSymbolUnicode(std::string_view raw);
char16_t WingdingsCharToUnicode(uint8_t byte);
TZVRawByteString WingdingsTextToUnicode(std::string_view text);
TZVRawByteString RawUnicodeToWingdingsUnicode(std::string_view raw);
AnsiString RawUnicodeToSymbolAnsi(std::string_view raw);
AnsiString CharsetToHtmlCharset(int charset);
int HtmlFontSizeOf(int points);
UnicodeString HtmlOpenFontTags(const TZVFontTagInfo& style, const TZVFontTagInfo& base, bool onlyDifferences,
                               TZVSaveOptions options);
UnicodeString HtmlCloseFontTags(const TZVFontTagInfo& style, const TZVFontTagInfo& base, bool onlyDifferences);
UnicodeString HtmlOpenMarkerFontTags(const TZVFontTagInfo& font, const TZVFontTagInfo& style, bool withFace,
                                     TZVSaveOptions options);
UnicodeString HtmlCloseMarkerFontTags(const TZVFontTagInfo& font, const TZVFontTagInfo& style, bool withFace);
UnicodeString CssMarkerFontText(const TZVFontTagInfo& font, bool withFamily);
// Text for a quoted CSS string that may stand in a style element or a double-quoted style attribute:
// quotes, backslash, '<', '>', '&' and control characters become CSS escapes ("\3C ").
UnicodeString CssEscapeString(std::u16string_view text);
// Text for a CSS comment: "*/" cannot end it, and '<' cannot end the style element around it.
UnicodeString CssCommentText(std::u16string_view text);
// Kind 1 HTML title attribute, 2 RTF field switch ("\o" and the hint with '\', '{', '}' escaped), 4 DocX
// tooltip attribute; the caller writes the result in its output's encoding (UTF-8 for DocX).
UnicodeString MakeHintAttribute(int kind, const UnicodeString& hint);
AnsiString XhtmlEmptyTagEnd(TZVSaveOptions options);
AnsiString XhtmlBoolAttribute(std::string_view name, TZVSaveOptions options);
AnsiString XhtmlIntValue(int64_t value, TZVSaveOptions options);
UnicodeString XhtmlIntValueW(int64_t value, TZVSaveOptions options);
AnsiString XhtmlQuoteValue(std::string_view value, TZVSaveOptions options);
UnicodeString DecodeUrlEscapes(std::u16string_view text, bool keepLineBreaks);

// ----- WordprocessingML ----------------------------------------------------------------------------------
AnsiString DocxOnOffElement(std::string_view name, bool on);
// The value is made safe for its double-quoted attribute (XmlAttributeEscape).
AnsiString DocxValueElement(std::string_view name, std::string_view value);
AnsiString DocxIntElement(std::string_view name, int64_t value);
AnsiString DocxColorElement(std::string_view name, TColor color);
AnsiString DocxNamespaceAttributes(const std::vector<std::string>& prefixes);

// ----- RTF -----------------------------------------------------------------------------------------------
// Writes the two lower-case hexadecimal digits into text[1] and text[2] (text is "'" and two characters;
// a shorter text is first padded).
void RtfHexByte(uint8_t byte, AnsiString& text);
void RtfEscapeAnsi(AnsiString& text, bool keywords, bool hexSpecials);
// Text of a double-byte code page (codePage 932, 936, 949, 950) goes out by characters: a lead byte and its
// trail byte as two hexadecimal escapes, so that no trail byte is taken for a backslash, a brace or a bullet.
AnsiString RtfEncodeAnsi(std::string_view text, bool isCode, bool keywords, bool hexSpecials, int codePage = 0);
void RtfWriteUnicode(TStream& stream, std::string_view raw, int codePage, bool initialFallback, bool forceFallback,
                     bool isCode, bool fieldInstruction, bool hexSpecials);
AnsiString RtfEncodeUnicodeEx(std::u16string_view text, int codePage, bool fallback, bool forceFallback, bool isCode,
                              bool hexSpecials);
AnsiString RtfEncodeUnicode(std::u16string_view text, int codePage, bool fallback);

// ----- Paths and URLs ------------------------------------------------------------------------------------
bool IsUrlText(std::u16string_view text);
bool IsEmailAddress(std::u16string_view text);
UnicodeString ExtractUrlRoot(std::u16string_view text);
UnicodeString PathRoot(std::u16string_view fileName);
UnicodeString PathFolder(std::u16string_view fileName);
UnicodeString MakeRelativePath(std::u16string_view base, std::u16string_view target);

// ----- Units and scaling ---------------------------------------------------------------------------------
double UnitsPerInch(TZVUnits units);
// Rounds half to even; a result outside 32 bits (or not a number) raises EIntOverflow.
int32_t UnitsToTwips(TZVUnits units, TZVLength value);
TZVLength TwipsToUnits(int64_t twips, TZVUnits units);
// The platform's MulDiv: value * numerator / denominator rounded half away from zero; -1 for a zero
// denominator or a result outside 32 bits.
int32_t MulDiv(int32_t value, int32_t numerator, int32_t denominator);
int32_t ScreenToDeviceX(int32_t x, const TZVScreenAndDevice& sad);
int32_t ScreenToDeviceY(int32_t y, const TZVScreenAndDevice& sad);
int32_t DeviceToScreenX(int32_t x, const TZVScreenAndDevice& sad);
int32_t DeviceToScreenY(int32_t y, const TZVScreenAndDevice& sad);

// ----- Pictures and fonts --------------------------------------------------------------------------------
// A bitmap by its own transparency flag; a JPEG picture never; any other picture may be (null: false).
bool GraphicMayBeTransparent(const TGraphic* graphic);
// Gives the picture a palette made from the logical palette (a JPEG picture is switched to 8-bit pixels
// first, since only then does it draw through a palette); nothing for a null picture or palette. A
// picture that does not take the palette over leaves it to be freed here.
void SetGraphicPalette(TGraphic* graphic, const TZVLogPalette* palette);
// A new PNG picture with an alpha channel: the icon's own alpha where its colour image has one, else the
// inverted mask. Never raises: null for a null or empty icon and on any failure.
std::unique_ptr<TPngImage> IconToPng(const TIcon* icon) noexcept;

// Every place that creates a picture by class (ZVF reading, table and background pictures, the viewer's
// picture-needed handler) goes through CreateGraphicHook, so that a host can substitute its own classes;
// the RTF reader hands each picture it loaded to AfterImportGraphicHook. The defaults create the class
// itself (null for an empty or unknown class) and do nothing.
using TZVCreateGraphicHook = std::unique_ptr<TGraphic> (*)(const UnicodeString& graphicClass);
using TZVAfterImportGraphicHook = void (*)(TGraphic* graphic);
std::unique_ptr<TGraphic> CreateGraphicDefault(const UnicodeString& graphicClass);
void AfterImportGraphicDefault(TGraphic* graphic);
extern TZVCreateGraphicHook CreateGraphicHook;
extern TZVAfterImportGraphicHook AfterImportGraphicHook;
// A new picture of the source's class (through CreateGraphicHook) holding the same picture, with the
// source's transparency (and a bitmap's transparent mode and colour); null when the class cannot be made.
// A picture that cannot be saved or loaded raises EInvalidGraphic.
std::unique_ptr<TGraphic> CopyGraphic(const TGraphic& source);
// The outline metrics of the canvas's current font, owned by the caller; null for a null canvas or a
// font without outline metrics. A zero underline thickness becomes 1 so that underlines always show.
std::unique_ptr<TZVOutlineTextMetric> GetOutlineTextMetrics(TZVCanvas* canvas);

// ----- RTF tables ----------------------------------------------------------------------------------------
class TCustomZVFontInfo;
class TZVMarkerFont;

// The abstract interface through which style and item writers reach the RTF writer's font, colour and
// style-sheet tables (twelve operations). The defaults answer as tables that hold nothing: adding does
// nothing and every look-up answers -1; the tables of the RTF writer (TZVRTFTables) implement them all.
class TCustomZVRTFTables {
public:
  virtual ~TCustomZVRTFTables() = default;
  virtual void ClearColors() {}
  virtual void ClearFonts() {}
  virtual void AddColor(TColor color) {}
  virtual int AddStyleFont(const TCustomZVFontInfo& style) { return -1; }
  // validProps is the template's set of valid text properties (TZVFontInfoProperties).
  virtual int AddTemplateFont(const TCustomZVFontInfo& style, uint64_t validProps, bool addDefault) { return -1; }
  virtual int AddMarkerFont(const TZVMarkerFont& font) { return -1; }
  // The number of a colour in the colour table.
  virtual int IndexOfColor(TColor color) { return -1; }
  virtual int IndexOfStyleFont(const TCustomZVFontInfo& style) { return -1; }
  virtual int IndexOfMarkerFont(const TZVMarkerFont& font) { return -1; }
  virtual void ClearStyleSheetMap() {}
  virtual void AddStyleSheetMapEntry(int templateIndex) {}
  virtual int IndexInStyleSheetMap(int templateIndex, bool charStyleWanted) { return -1; }
};

// Character advances spread so that they sum to target (text stretched to a measured width): whole shares
// first, then single pixels spaced apart over the run. Nothing for an empty run.
void SpreadAdvances(std::vector<int>& advances, int64_t target);

} // namespace qzr
