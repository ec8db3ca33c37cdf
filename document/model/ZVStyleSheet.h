// What the document container and the items ask of a style sheet, as an interface. The style sheet
// component (TZVStyle, with its text, paragraph and list style collections) implements it; the container
// and the items see a sheet only through it, so that they stand before and apart from the collections.
//
// Style indexes outside a collection answer the collection's fallback style and never fail; the
// implementation decides what the fallback holds (the defaults of a new style).
#pragma once

#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

class TZVCanvas;

enum TZVStyleUnits : uint8_t { zvstuPixels, zvstuTwips };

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
};

} // namespace qzr
