// List markers, the layout half: measuring a marker for the view's lines, its box fields, and drawing it
// on screen, on a printer canvas and into a print bitmap. The numbering, records and state block of the
// marker are in ZVMarker.cpp.
//
// Notes on the design:
//  1. Everything starts from the marker's level; without one the marker has no size and draws nothing.
//  2. The box is the marker's own width split by its alignment around the marker position, with the part
//     after the position widened to the level's indent space, so that the paragraph's text starts where
//     the level says however narrow the marker is. A marker wider than that space is followed by a tab
//     to the next default tab stop, so that its text never touches it.
//  3. Sizes and fonts come from files: every sum is made in 64 bits and saturated, and a font of any
//     height measures (a 0-pt font is 0 pixels high).
#include "document/model/ZVMarker.h"

#include "document/graphics/Graphics.h"
#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"

#include <algorithm>
#include <cstdlib>

namespace qzr {

namespace {

// The document's state bit by which its lengths follow a resolution of their own.
constexpr uint16_t kCustomResolutionBit = 0x800;

// The canvas font of a level's marker font. With scaling, a positive point size becomes a pixel height at
// the text styles' resolution, which the canvas then shows at its own; otherwise the font's height is
// taken as pixels at 96 dpi, as the marker font stores it.
TZVFont MarkerCanvasFont(const TZVMarkerFont& mf, const TZVStyle* sheet, bool scale, const TZVCanvas& canvas) {
  TZVFont f;
  f.Name = mf.Name;
  f.Style = mf.Style;
  f.Charset = mf.Charset;
  f.Color = mf.Color;
  const int resolution = sheet ? sheet->TextStyles()->PixelsPerInch : 0;
  const int size = mf.Size();
  if (scale && resolution != 0 && size > 0) {
    const int64_t px = (int64_t{size} * resolution + 36) / 72;
    const int ppi = canvas.PixelsPerInchY() > 0 ? canvas.PixelsPerInchY() : 96;
    f.SizeTwips = SaturateInt(px * 1440 / ppi);
  } else {
    f.SizeTwips = SaturateInt(std::llabs(int64_t{mf.Height}) * 15);
  }
  return f;
}

// Markers are drawn with the font they were measured with: scaled exactly when the document follows the
// text styles' resolution. (Scaling the screen's font regardless would draw a marker wider than its box.)
bool ScalesMarkerFont(TCustomZVData* zvData) { return zvData && (zvData->GetStateBits() & kCustomResolutionBit); }

// The text a text-kind marker shows.
const UnicodeString& MarkerShownText(const TZVMarkerItemInfo& marker, const TZVListLevel& level) {
  return level.ListType == zvlstUnicodeBullet ? level.FormatStringW : marker.MarkerText;
}

bool IsImageListKind(const TZVListLevel& level) {
  return level.ListType == zvlstImageList || level.ListType == zvlstImageListCounter;
}

// The image index a level shows for a marker, or -1 when the list has no such image.
int ShownImageIndex(const TZVMarkerItemInfo& marker, const TZVListLevel& level, const TCustomImageList* list) {
  if (!list) return -1;
  int64_t index = level.ImageIndex;
  if (level.ListType == zvlstImageListCounter) index += int64_t{marker.MarkerNumber} - 1;
  return index >= 0 && index < list->GetCount() ? static_cast<int>(index) : -1;
}

int PixelLength(IZVStyleSheet* sheet, int32_t length, const TZVDeviceRatio* ratio) {
  return ScaleX(LengthToPixels(sheet, length), ratio);
}

// A level without a font of its own shows the default one; asking the level would give it one for good.
const TZVMarkerFont& LevelFont(const TZVListLevel& level) {
  static const TZVMarkerFont defaultFont;
  return level.ExistingFont() ? *level.ExistingFont() : defaultFont;
}

} // namespace

void SplitMarkerWidth(int w, uint8_t alignment, int& a, int& b) {
  switch (alignment) {
  case zvmaRight:
    a = w;
    b = 0;
    break;
  case zvmaCenter:
    b = w / 2; // towards zero
    a = SaturateInt(int64_t{w} - b);
    break;
  default:
    a = 0;
    b = w;
  }
}

TCustomImageList* TZVMarkerItemInfo::LevelImageList(const TZVListLevel& level, TCustomZVData* zvData) const {
  TCustomZVData* doc = zvData ? zvData : FHome;
  if (!doc || level.ImageListTag == 0) return nullptr;
  return doc->AskZVFImageList(level.ImageListTag);
}

TZVMarkerSize TZVMarkerItemInfo::MeasureMarker(bool minimalWidth, TCustomZVData* zvData, TZVCanvas* canvas,
                                               const TZVDeviceRatio* ratio) const {
  TZVMarkerSize r;
  IZVStyleSheet* sheetIntf = SheetOf(zvData ? zvData : FHome);
  const TZVStyle* sheet = ListSheetOf(sheetIntf);
  TZVListLevel* level = GetLevelInfo(sheet);
  if (!level) return r;

  int w = 0, h = 0, d = 0;
  if (level->ListType == zvlstPicture) {
    if (const TGraphic* g = level->HasPicture() ? level->Picture() : nullptr) {
      w = ScaleX(g->GetWidth(), ratio);
      h = ScaleY(g->GetHeight(), ratio);
    }
  } else if (IsImageListKind(*level)) {
    if (const TCustomImageList* list = LevelImageList(*level, zvData)) {
      w = ScaleX(list->GetWidth(), ratio);
      h = ScaleY(list->GetHeight(), ratio);
    }
  } else {
    if (!canvas && sheetIntf) canvas = sheetIntf->GraphicInterface();
    if (canvas) {
      canvas->SetFont(MarkerCanvasFont(LevelFont(*level), sheet, ScalesMarkerFont(zvData), *canvas));
      const TZVSize ext = canvas->TextExtent(MarkerShownText(*this, *level));
      w = ext.cx;
      h = ext.cy;
      d = canvas->GetTextMetrics().Descent;
    }
  }

  int a = 0, b = 0;
  SplitMarkerWidth(w, level->MarkerAlignment, a, b);
  const int indentSpace = SaturateInt(int64_t{PixelLength(sheetIntf, level->LeftIndent, ratio)} +
                                      PixelLength(sheetIntf, level->FirstIndent, ratio) -
                                      PixelLength(sheetIntf, level->MarkerIndent, ratio));
  int after = std::max(b, indentSpace);
  if (b > indentSpace && sheet) {
    // A marker that runs past the text indent is followed by a tab, as in the files lists come from: the
    // text goes to the next default tab stop, counted from where the lines start, instead of touching it.
    const int64_t position = PixelLength(sheetIntf, level->MarkerIndent, ratio);
    const int64_t tab = std::max(1, PixelLength(sheetIntf, sheet->DefTabWidth, ratio));
    const int64_t end = position + b;
    const int64_t stop = (end >= 0 ? end / tab + 1 : -((-end - 1) / tab)) * tab;
    after = SaturateInt(stop - position);
  }
  if (minimalWidth) {
    r.Width = after;
    return r;
  }
  r.Width = SaturateInt(int64_t{a} + after);
  r.Height = h;
  r.Descent = d;
  const bool rightToLeft = zvData && zvData->EffectiveParaBiDiMode(ParaNo) == zvbdRightToLeft;
  if (rightToLeft) {
    r.Overhang = a;
    r.Offset = SaturateInt(int64_t{a} + after - w);
  } else {
    r.Overhang = SaturateInt(-int64_t{a});
  }
  return r;
}

void TZVMarkerItemInfo::DrawMarker(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData,
                                   const TZVDrawItem* drawItem, bool scaleFont, TZVColorMode colorMode, bool selected,
                                   const TZVDeviceRatio* ratio) const {
  if (ListIndex < 0 || LevelIndex < 0) return;
  TZVStyle* sheet = ListSheetOf(SheetOf(zvData ? zvData : FHome));
  TZVListLevel* level = GetLevelInfo(sheet);
  if (!level) return;
  if (drawItem) x = SaturateInt(int64_t{x} + drawItem->OffsX);

  if (level->ListType == zvlstPicture) {
    if (const TGraphic* g = level->HasPicture() ? level->Picture() : nullptr) {
      const int w = ScaleX(g->GetWidth(), ratio), h = ScaleY(g->GetHeight(), ratio);
      canvas.DrawPicture(TZVRect{x, y, SaturateInt(int64_t{x} + w), SaturateInt(int64_t{y} + h)}, *g);
    }
    return;
  }
  if (IsImageListKind(*level)) {
    const TCustomImageList* list = LevelImageList(*level, zvData);
    if (const int index = ShownImageIndex(*this, *level, list); index >= 0) list->Draw(canvas, x, y, index, clNone);
    return;
  }
  TZVFont font = MarkerCanvasFont(LevelFont(*level), sheet, scaleFont, canvas);
  font.Color = ColorForMode(font.Color, colorMode);
  if (selected && sheet && sheet->SelTextColor != clNone) font.Color = sheet->SelTextColor;
  canvas.SetFont(font);
  canvas.SetBrush(clNone, zvbsClear);
  canvas.SetTransparentText(true);
  canvas.TextOut(x, y, MarkerShownText(*this, *level));
}

int TZVMarkerItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const {
  return MeasureMarker(true, zvData, nullptr, ratio).Width;
}

int TZVMarkerItemInfo::GetContentWidth(IZVStyleSheet* styleSheet) const {
  const TZVListLevel* level = GetLevelInfo(ListSheetOf(styleSheet));
  if (!level) return 0;
  if (level->ListType == zvlstPicture) return level->HasPicture() ? level->Picture()->GetWidth() : 0;
  if (!IsImageListKind(*level)) return 0;
  const TCustomImageList* list = LevelImageList(*level, nullptr);
  return list ? list->GetWidth() : 0;
}

int TZVMarkerItemInfo::GetContentHeight(IZVStyleSheet* styleSheet) const {
  const TZVListLevel* level = GetLevelInfo(ListSheetOf(styleSheet));
  if (!level) return 0;
  if (level->ListType == zvlstPicture) return level->HasPicture() ? level->Picture()->GetHeight() : 0;
  if (!IsImageListKind(*level)) return 0;
  const TCustomImageList* list = LevelImageList(*level, nullptr);
  return list ? list->GetHeight() : 0;
}

void TZVMarkerItemInfo::AdjustToDocWidth(int, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                                         const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                                         bool printing) {
  const TZVMarkerSize m = MeasureMarker(false, zvData, canvas, ratio);
  if (!printing) {
    BoxWidth = m.Width;
    BoxHeight = m.Height;
    BoxDescent = m.Descent;
    BoxOverhang = m.Overhang;
  }
  if (drawItem) {
    drawItem->Width = m.Width;
    drawItem->Height = m.Height;
    drawItem->OffsX = m.Offset;
  }
  descent = m.Descent;
  leftOffset = 0;
}

void TZVMarkerItemInfo::PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
                                TZVCanvas& canvas) {
  DrawMarker(canvas, x, y, zvData, drawItem, ScalesMarkerFont(zvData), zvcmColor, (drawState & zvdsSelected) != 0);
}

void TZVMarkerItemInfo::PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                                      const TZVDeviceRatio* ratio) {
  DrawMarker(canvas, x, y, zvData, drawItem, ScalesMarkerFont(zvData), zvcmPrinterColor, false, ratio);
}

bool TZVMarkerItemInfo::RenderForPrinting(TZVPrintBitmap& bitmap, bool, uint8_t colorMode, int, TZVDrawItem* drawRecord,
                                          TCustomZVData* zvData) {
  const auto mode = colorMode <= zvcmBlackOnWhite ? static_cast<TZVColorMode>(colorMode) : zvcmColor;
  DrawMarker(bitmap.Canvas(), 0, 0, zvData, drawRecord, false, mode, false);
  return true;
}

} // namespace qzr
