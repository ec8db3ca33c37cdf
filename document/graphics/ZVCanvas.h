// The canvas through which items measure and paint themselves. It is a pure interface with no window
// system behind it: the paged view implements it over its painter, printing over the printer, and the
// tests record the calls (ZVRecordingCanvas). Coordinates are device pixels of the canvas; colours are
// TColor values (system colours are resolved by the implementation).
#pragma once

#include "document/graphics/ZVColor.h"
#include "platform/Strings.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qzr {

class TGraphic; // a picture object of the model (kept bytes and class name), drawn by the implementation

struct TZVRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TZVRect&) const = default;
};

struct TZVSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const TZVSize&) const = default;
};

// Font style bits.
inline constexpr uint8_t fsBold = 0x01;
inline constexpr uint8_t fsItalic = 0x02;
inline constexpr uint8_t fsUnderline = 0x04;
inline constexpr uint8_t fsStrikeOut = 0x08;

struct TZVFont {
  UnicodeString Name = u"Arial";
  int SizeTwips = 200;   // character height in twips (1/20 point); 200 is 10 pt
  uint8_t Style = 0;     // fs* bits
  uint8_t Charset = 1;   // font character set (DEFAULT_CHARSET)
  TColor Color = clBlack;
  int Width = 0;         // average character width in pixels; 0: the face's own proportions
  uint8_t Quality = 0;   // font quality (0 default, 3 non-antialiased, 4 antialiased, 5 ClearType, ...)
  // Text is measured and drawn in capitals (the full Unicode upper-casing, where "\u00DF" shows as "SS"),
  // while the text handed in stays as stored: advances and positions still count its own units.
  bool AllCaps = false;
  bool operator==(const TZVFont&) const = default;
};

enum TZVPenStyle : uint8_t { zvpsSolid, zvpsDash, zvpsDot, zvpsDashDot, zvpsDashDotDot, zvpsClear, zvpsInsideFrame };
enum TZVBrushStyle : uint8_t { zvbsSolid, zvbsClear };

struct TZVTextMetric {
  int Height = 0;          // ascent + descent
  int Ascent = 0;
  int Descent = 0;
  int InternalLeading = 0;
  int ExternalLeading = 0;
  int AveCharWidth = 0;
};

// Metrics of a scalable font, as the outline-font query of the platform gives them; lengths in device
// pixels of the canvas, positions above the baseline positive.
struct TZVOutlineTextMetric {
  TZVTextMetric TextMetrics;
  unsigned EMSquare = 0;       // font design units per em
  int Ascent = 0;              // typographic ascent
  int Descent = 0;             // typographic descent (negative below the baseline)
  unsigned LineGap = 0;
  int ItalicAngle = 0;         // tenths of a degree, counter-clockwise from vertical
  TZVSize SubscriptSize;
  TZVSize SubscriptOffset;
  TZVSize SuperscriptSize;
  TZVSize SuperscriptOffset;
  unsigned StrikeoutSize = 0;  // thickness of the strike-out line
  int StrikeoutPosition = 0;
  int UnderscoreSize = 0;      // thickness of the underline
  int UnderscorePosition = 0;
  UnicodeString FamilyName;
  UnicodeString FaceName;
};

class TZVCanvas {
public:
  virtual ~TZVCanvas() = default;

  // Drawing tools. The canvas keeps the last font, pen and brush until they are set again.
  virtual void SetFont(const TZVFont& font) = 0;
  virtual const TZVFont& GetFont() const = 0;
  virtual void SetPen(TColor color, int width, TZVPenStyle style) = 0;
  virtual void SetBrush(TColor color, TZVBrushStyle style) = 0;
  // Text drawn with a transparent background leaves what is under the glyphs.
  virtual void SetTransparentText(bool transparent) = 0;

  // Measuring, with the current font.
  TZVSize TextExtent(std::u16string_view text);
  virtual TZVTextMetric GetTextMetrics() = 0;
  // The outline metrics of the current font: false when the font is not a scalable one (or the canvas
  // cannot tell), and then metrics is unchanged.
  virtual bool GetOutlineTextMetrics(TZVOutlineTextMetric& metrics) { return false; }

  // The advance of each UTF-16 code unit of the text with the current font, without the character extra.
  // In capitals a unit advances by all of its capitals (a surrogate pair's second unit by 0).
  std::vector<int> GetCharacterAdvances(std::u16string_view text);

  // Extra space after every character of text output and measuring, in pixels (may be negative).
  virtual void SetCharacterExtra(int extra) {}
  virtual int GetCharacterExtra() const { return 0; }
  // Reading order of text output: right to left when set.
  virtual void SetRightToLeftReading(bool rightToLeft) {}

  // Painting. Rectangles exclude their right and bottom edges.
  void TextOut(int x, int y, std::u16string_view text);
  // Text placed with an explicit advance after each code unit (advances has one entry per unit; missing
  // entries count 0).
  void TextOutWithAdvances(int x, int y, std::u16string_view text, std::span<const int> advances);
  virtual void FillRect(const TZVRect& rect) = 0;      // with the brush
  virtual void Rectangle(const TZVRect& rect) = 0;     // pen outline, brush inside
  virtual void Line(int x1, int y1, int x2, int y2) = 0; // with the pen; the end point is not drawn
  virtual void DrawPicture(const TZVRect& dest, const TGraphic& picture) = 0;

  // Clipping: the clip is intersected with the rectangle until the matching RestoreState.
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  virtual void IntersectClip(const TZVRect& rect) = 0;
  // The box of the clip in force, in the current coordinates: false when none is set or the canvas cannot
  // tell. Painters skip what lies wholly outside it (a table's rows off the page), which costs nothing on
  // a screen but fills a printed page with operations that show nothing.
  virtual bool ClipBox(TZVRect& box) const { return false; }
  // Turns the coordinate system by quarterTurns x 90 degrees counter-clockwise around (x, y) until the
  // matching RestoreState (rotated cell content).
  virtual void Rotate(int quarterTurns, int x, int y) {}

  // Device resolution in dots per inch.
  virtual int PixelsPerInchX() const = 0;
  virtual int PixelsPerInchY() const = 0;

protected:
  // What the public text operations above ask of the implementation, with the text as it is shown (already
  // in capitals where the font asks for them).
  virtual TZVSize DoTextExtent(std::u16string_view text) = 0;
  // A canvas that cannot tell character by character answers the extents of the single characters.
  virtual std::vector<int> DoGetCharacterAdvances(std::u16string_view text) {
    std::vector<int> advances;
    advances.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) advances.push_back(DoTextExtent(text.substr(i, 1)).cx);
    return advances;
  }
  virtual void DoTextOut(int x, int y, std::u16string_view text) = 0;
  // The base places the characters one by one.
  virtual void DoTextOutWithAdvances(int x, int y, std::u16string_view text, std::span<const int> advances) {
    int64_t at = x;
    for (size_t i = 0; i < text.size(); ++i) {
      DoTextOut(static_cast<int>(at), y, text.substr(i, 1));
      at += i < advances.size() ? advances[i] : 0;
    }
  }
};

// A bitmap that printing renders an item into: its canvas and its size, which the item may change.
class TZVPrintBitmap {
public:
  virtual ~TZVPrintBitmap() = default;
  virtual TZVCanvas& Canvas() = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // A new size: with keepContent what was drawn stays at the top left, else the content is undefined.
  virtual void SetSize(int width, int height, bool keepContent) = 0;
};

} // namespace qzr
