// The canvas of the paged view over a QPainter, with real fonts.
//
// Notes on the design:
//  1. There is one layout for every zoom and for print. Text is therefore measured the same way whatever
//     the painter paints on: with unhinted fonts (QFont::PreferNoHinting, no kerning) resolved against a
//     96-dpi reference device, so that an advance is the font's design advance scaled to the size. The
//     canvas's coordinates are always page pixels at 96 dpi; zoom and printer resolution are a scale the
//     caller puts on the painter, and PixelsPerInchX/Y answer 96 for every canvas.
//  2. Painting never measures again: glyphs are placed at the advances measured on the reference device
//     (or given by the caller), as glyph runs of the font's own outlines, so that a line takes the same
//     room at 10 %, at 500 % and on a 1200-dpi printer.
//  3. An advance is kept per code unit; the advances of a text are the differences of the rounded running
//     sums, so that they add up to the text's rounded extent and no piece drifts from its neighbours.
//  4. Symbol and Wingdings fonts hold their glyphs at the code points of an 8-bit code page; their text is
//     mapped to the Unicode characters they show before it is measured or drawn, one unit for one unit,
//     and drawn from an ordinary face and its fallbacks, never from whatever face the machine calls
//     "Symbol": the result is the same on every machine.
//  5. The canvas semantics follow the platform's: rectangles leave out their right and bottom edges, a
//     line leaves out its end point, text is placed by the top of its cell.
//  6. Nothing drawn shrinks below one device pixel: a pen, a filled rectangle or a text decoration that
//     the painter's scale would make thinner is drawn one device pixel wide, so rules, borders and
//     underlines stay visible at every zoom.
//
// A canvas without a painter only measures (the layout's formatting canvas).
#pragma once

#include "document/graphics/ZVCanvas.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>
#include <optional>
#include <vector>

namespace qzr {

// The resolved fonts and their advances, and the pictures as Qt images with their copies scaled for the
// device; shared by the canvases of one view.
class TZVQtFontCache;

// A new cache, to share between canvases that measure and paint the same documents.
std::shared_ptr<TZVQtFontCache> NewZVQtFontCache();

class TZVQtCanvas : public TZVCanvas {
public:
  // painter may be null (measuring only); it is borrowed and must outlive the canvas.
  explicit TZVQtCanvas(QPainter* painter = nullptr, std::shared_ptr<TZVQtFontCache> fonts = nullptr);
  ~TZVQtCanvas() override;
  TZVQtCanvas(const TZVQtCanvas&) = delete;
  TZVQtCanvas& operator=(const TZVQtCanvas&) = delete;

  void SetFont(const TZVFont& font) override;
  const TZVFont& GetFont() const override { return FFont; }
  void SetPen(TColor color, int width, TZVPenStyle style) override;
  void SetBrush(TColor color, TZVBrushStyle style) override;
  void SetTransparentText(bool transparent) override { FTransparentText = transparent; }

  TZVTextMetric GetTextMetrics() override;
  bool GetOutlineTextMetrics(TZVOutlineTextMetric& metrics) override;
  void SetCharacterExtra(int extra) override { FCharacterExtra = extra; }
  int GetCharacterExtra() const override { return FCharacterExtra; }
  void SetRightToLeftReading(bool rightToLeft) override { FRightToLeft = rightToLeft; }

  void FillRect(const TZVRect& rect) override;
  void Rectangle(const TZVRect& rect) override;
  void Line(int x1, int y1, int x2, int y2) override;
  void DrawPicture(const TZVRect& dest, const TGraphic& picture) override;

  void SaveState() override;
  void RestoreState() override;
  void IntersectClip(const TZVRect& rect) override;
  bool ClipBox(TZVRect& box) const override;
  void Rotate(int quarterTurns, int x, int y) override;

  int PixelsPerInchX() const override { return 96; }
  int PixelsPerInchY() const override { return 96; }

  QPainter* Painter() const { return FPainter; }


protected:
  TZVSize DoTextExtent(std::u16string_view text) override;
  std::vector<int> DoGetCharacterAdvances(std::u16string_view text) override;
  void DoTextOut(int x, int y, std::u16string_view text) override;
  void DoTextOutWithAdvances(int x, int y, std::u16string_view text, std::span<const int> advances) override;

private:
  friend class TZVQtFontCache;
  struct TFontEntry;
  TFontEntry& Current();
  // The advances of the (mapped) text in reference pixels, one per code unit, without the character extra.
  void FractionalAdvances(TFontEntry& f, std::u16string_view text, std::vector<double>& out);
  // advances: one per code unit, in canvas pixels, the character extra included.
  void PaintText(int x, int y, std::u16string_view text, const std::vector<double>& advances);
  void DrawGlyphs(TFontEntry& f, double x, double baseline, std::u16string_view text, const std::vector<double>& at);
  void DrawDecorations(TFontEntry& f, double x, double baseline, double width);
  void ApplyPen();
  // The rectangle widened or heightened about its centre to at least one device pixel each way, so that a
  // thin rule or border stays visible when the painter scales it down.
  QRectF AtLeastOneDevicePixel(const QRectF& r) const;
  void DrawInvalidPicture(const TZVRect& dest);

  QPainter* FPainter;                     // borrowed; null for a measuring canvas
  std::shared_ptr<TZVQtFontCache> FFonts;
  TZVFont FFont;
  TFontEntry* FEntry = nullptr;           // the cache's entry of FFont, found on first use
  TColor FPenColor = clBlack;
  int FPenWidth = 1;
  TZVPenStyle FPenStyle = zvpsSolid;
  TColor FBrushColor = clWhite;
  TZVBrushStyle FBrushStyle = zvbsSolid;
  bool FTransparentText = false;
  int FCharacterExtra = 0;
  bool FRightToLeft = false;
  int FSavedStates = 0;                   // SaveState calls not yet restored
  // The clip as one rectangle before the painter's world transform (which only scales, moves and turns
  // by quarters, so that a rectangle stays one): each IntersectClip replaces the painter's clip by it, and
  // the saved states keep theirs. A painter that intersects clip with clip keeps every rectangle, and a PDF
  // page writes all of them again at each change of state, so nested cells cost their depth squared.
  std::optional<QRectF> FClip;
  std::vector<std::optional<QRectF>> FSavedClips;
};

// The most pixels a scaled copy of one picture may have (it is made when a picture is shown smaller than its
// bitmap); a picture whose copy would need more, or whose copy cannot be allocated, shows as the invalid
// picture at that size. Tests lower it.
void SetZVQtScaledPictureLimit(int64_t pixels);
// How many times the process has converted a picture to a Qt image or made a scaled copy of one: a view
// at rest makes none (tests watch it).
int64_t ZVQtPictureConversions();
// How many times the process has read every pixel of a picture: converting it whole, halving it (from its
// bitmap or its converted image) or scaling a copy from its converted image. A picture kept in the cache
// costs at most one conversion and one halving whatever the zoom steps (tests watch it).
int64_t ZVQtWholePicturePasses();

// A colour of the model (system colours resolved through the fixed table) as a Qt colour.
QColor ZVColorToQColor(TColor color);

// A picture of the model as a Qt image (ARGB32 or RGB32); a null image for an empty picture or one that
// cannot be drawn here (metafiles).
QImage ZVGraphicToImage(const TGraphic& picture);

// The bitmap that an item printed through a bitmap renders into.
class TZVQtPrintBitmap : public TZVPrintBitmap {
public:
  TZVQtPrintBitmap(int width, int height, std::shared_ptr<TZVQtFontCache> fonts = nullptr);
  ~TZVQtPrintBitmap() override;
  TZVCanvas& Canvas() override { return *FCanvas; }
  int Width() const override { return FImage.width(); }
  int Height() const override { return FImage.height(); }
  void SetSize(int width, int height, bool keepContent) override;
  // A copy of what was rendered so far.
  QImage Image();

private:
  void Begin();
  std::shared_ptr<TZVQtFontCache> FFonts;
  QImage FImage;
  std::unique_ptr<QPainter> FPainter;
  std::unique_ptr<TZVQtCanvas> FCanvas;
};

} // namespace qzr
