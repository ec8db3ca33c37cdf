// What the document container and the items ask of a style sheet, as an interface. The style sheet
// component (TZVStyle, with its text, paragraph and list style collections) implements it; the container
// and the items see a sheet only through it, so that they stand before and apart from the collections.
//
// Style indexes outside a collection answer the collection's fallback style and never fail; the
// implementation decides what the fallback holds (the defaults of a new style).
#pragma once

#include "document/graphics/ZVCanvas.h"
#include "document/base/ZVClasses.h"
#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

class TGraphic;
class IZVStyleSheet;

enum TZVStyleUnits : uint8_t { zvstuPixels, zvstuTwips };

// TZVTextDrawState: how a run of text is drawn.
inline constexpr uint16_t zvtsSelected = 1u << 0, zvtsHover = 1u << 1, zvtsItemStart = 1u << 2,
                          zvtsItemEnd = 1u << 3, zvtsDrawItemStart = 1u << 4, zvtsDrawItemEnd = 1u << 5,
                          zvtsControlFocused = 1u << 6, zvtsSpecialCharacters = 1u << 7,
                          zvtstControlDisabled = 1u << 8;

// Used-styles bookkeeping of the unused-style deletion: one entry per style, 1 = used. After the
// deletion step each list is the renumbering map (entry of a used style = 1 + unused styles before it).
class TZVDeleteUnusedStylesData {
public:
  TZVDeleteUnusedStylesData(bool textStyles, bool paraStyles, bool listStyles)
      : ProcessTextStyles(textStyles), ProcessParaStyles(paraStyles), ProcessListStyles(listStyles) {}
  virtual ~TZVDeleteUnusedStylesData() = default;
  bool ProcessTextStyles;
  bool ProcessParaStyles;
  bool ProcessListStyles;
  TZVIntegerList UsedTextStyles;
  TZVIntegerList UsedParaStyles;
  TZVIntegerList UsedListStyles;

  // --- deletion (ZVItemUnusedStyles.cpp) ---
  bool Initialized = false;
  bool ConvertedToShifts = false;
  // The sheet's own needs marked (once): every style of a kind not processed, the default Unicode style,
  // the standard styles.
  void Init(IZVStyleSheet* sheet);
  // Once: the marks of each processed kind become shifts (a kept style at i moves to i + 1 - shift), the
  // unused styles leave the sheet, and the kept styles' references to styles of their kind are renumbered.
  void ConvertToShifts(IZVStyleSheet* sheet);
};

class IZVStyleSheet {
public:
  virtual ~IZVStyleSheet() = default;

  // Text styles.
  virtual int TextStyleCount() const = 0;
  virtual uint8_t TextStyleCharset(int styleNo) const = 0;      // font character set
  virtual bool TextStyleUnicode(int styleNo) const = 0;         // text kept as UTF-16
  virtual UnicodeString TextStyleFontName(int styleNo) const = 0;
  virtual bool TextStyleIsJump(int styleNo) const = 0;          // a hyperlink style
  virtual bool TextStyleHasHoverEffects(int styleNo) const = 0; // changes its look under the mouse
  virtual bool TextStyleIsHidden(int styleNo) const = 0;        // text option zvteoHidden

  // Paragraph styles.
  virtual int ParaStyleCount() const = 0;
  virtual int ParaStyleDefStyleNo(int paraNo) const = 0; // default text style, -1 for none

  // Sheet-wide settings.
  virtual int DefCodePage() const = 0;
  virtual int SpacesInTab() const = 0;
  virtual int JumpCursor() const = 0;
  virtual bool UseSound() const = 0;
  virtual TZVStyleUnits Units() const = 0;
  virtual int DefUnicodeStyle() const = 0;

  // Style templates: the text style to use for textStyle in a paragraph of style paraNo, adding a
  // templated copy of the style to the sheet when needed. Called only when templates are in use and
  // both numbers are 0 or more. A sheet without templates answers textStyle.
  virtual int StyleForTemplates(int textStyle, int paraNo) = 0;

  // The canvas the sheet measures and draws with, when it has one.
  virtual TZVCanvas* GraphicInterface() const { return nullptr; }

  // Style names (StyleName), by which ZVF may refer to styles; an index outside answers the fallback's.
  virtual UnicodeString TextStyleName(int styleNo) const { return {}; }
  virtual UnicodeString ParaStyleName(int paraNo) const { return {}; }
  // The look of a text style as a canvas font (name, size, fs* style bits, charset, colour), and the
  // colours and flag that painting over a line of it needs.
  virtual TZVFont TextStyleFont(int styleNo) const {
    TZVFont f;
    f.Name = TextStyleFontName(styleNo);
    f.Charset = TextStyleCharset(styleNo);
    return f;
  }
  TColor TextStyleColor(int styleNo) const { return TextStyleFont(styleNo).Color; }
  virtual TColor TextStyleUnderlineColor(int styleNo) const { return clNone; } // clNone: the font's
  virtual TColor TextStyleBackColor(int styleNo) const { return clNone; }      // clNone: no background
  virtual bool TextStyleOverline(int styleNo) const { return false; }

  // Painting a run of a text style: the style's font, then its text and background colours for a draw
  // state (zvts* bits of the style layer), printing or not, in a colour mode (a TZVColorMode); the answer
  // is the background colour chosen (clNone: none, the brush is clear). The defaults use the answers above.
  virtual void ApplyTextStyle(TZVCanvas& canvas, int styleNo) { canvas.SetFont(TextStyleFont(styleNo)); }
  virtual TColor ApplyTextStyleColors(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing,
                                      uint8_t colorMode) {
    const TColor back = TextStyleBackColor(styleNo);
    canvas.SetBrush(back, back == clNone ? zvbsClear : zvbsSolid);
    return back;
  }
  // True when the style sets a reading direction of its own.
  virtual bool TextStyleHasBiDiMode(int styleNo) const { return false; }
  // Highlighting of fields (labels): 0 never, 1 the current item, 2 always; and its colour.
  virtual uint8_t GetFieldHighlightType() const { return 1; }
  virtual TColor GetFieldHighlightColor() const { return static_cast<TColor>(0xFF00000Fu); } // clBtnFace

  // The styles a document's used-styles data must keep for the sheet itself (sizing its lists first), and
  // the styles that marked ones depend on. A sheet without style dependencies marks nothing.
  virtual void MarkOwnStyles(TZVDeleteUnusedStylesData& data) {}
  virtual void MarkDependentStyles(TZVDeleteUnusedStylesData& data) {}

  // Colours of the view.
  virtual TColor SelColor() const { return static_cast<TColor>(0xFF00000Du); }         // clHighlight
  virtual TColor InactiveSelColor() const { return static_cast<TColor>(0xFF00000Du); } // clHighlight
  virtual TColor CurrentItemColor() const { return clNone; }
  virtual TColor SpecialCharactersColor() const { return clNone; }

  // The picture that stands in for one that cannot be read or written; nullptr when the sheet has none.
  virtual const TGraphic* InvalidPicture() const { return nullptr; }

  // Lengths: the sheet's units (pixels or twips) against screen pixels at PixelsPerInch (96 unless the
  // sheet sets a resolution). Results are rounded half away from zero and saturate at 32 bits, since the
  // lengths come from files; a non-zero length never becomes 0 pixels.
  virtual int PixelsPerInch() const { return 96; }
  virtual int LengthToPixels(int value) const {
    return Units() == zvstuPixels ? value : KeepNonZero(value, ScaleLength(value, PixelsPerInch(), 1440));
  }
  virtual int PixelsToLength(int value) const {
    return Units() == zvstuPixels ? value : ScaleLength(value, 1440, PixelsPerInch());
  }
  // A length for a change of units towards newUnits: from pixels to twips, or from twips to pixels. The
  // direction alone decides, not the sheet's own units: items read from a note in the other units are
  // converted into a sheet that keeps its own. Other units leave the length as it is.
  virtual int ConvertLengthToUnits(int value, TZVStyleUnits newUnits) const {
    if (newUnits == zvstuTwips) return ScaleLength(value, 1440, PixelsPerInch());
    if (newUnits == zvstuPixels) return KeepNonZero(value, ScaleLength(value, PixelsPerInch(), 1440));
    return value;
  }

  static int KeepNonZero(int value, int result) { return result != 0 || value == 0 ? result : value > 0 ? 1 : -1; }

  static int ScaleLength(int value, int numerator, int denominator) {
    if (denominator <= 0) return value;
    const int64_t n = int64_t(value) * numerator;
    const int64_t r = (n >= 0 ? n + denominator / 2 : n - denominator / 2) / denominator;
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int>(r);
  }
};

} // namespace qzr
