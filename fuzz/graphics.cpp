// Fuzz target for the picture classes: the first byte picks the class, or an extension for the pictures
// that notes name by file name (through the model's classes or the platform's image readers); the rest is
// the file. A picture that loads is saved again and taken apart as the writers do (icon to PNG, pixels,
// alpha), and drawn over white as the RTF writer draws it (GIFs decoded by giflib). Bad input may raise EInvalidGraphic; nothing else may escape, crash or over-read.
#include "app/GraphicByExt.h"
#include "document/graphics/Graphics.h"
#include "document/io/ZVRTFPictureWriter.h"
#include "document/base/ZVFuncs.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  GraphicPixelLimit = 4 * 1024 * 1024; // large pictures only cost time here
  static const char16_t* const classes[] = {u"TBitmap", u"TIcon", u"TMetafile", u"TJPEGImage", u"TPngImage", u"TGIFImage"};
  static const char16_t* const extensions[] = {u".PNG", u".jpeg", u".tif", u".webp", u".xyz", u".bmp"};
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  std::unique_ptr<TGraphic> graphic;
  if (data[0] % 12 < 6) {
    graphic = CreateGraphicByClassName(classes[data[0] % 12]);
    try {
      graphic->LoadFromBytes(bytes);
    } catch (const EInvalidGraphic&) {
      if (!graphic->GetEmpty()) __builtin_trap(); // a failed load leaves the picture empty
      return 0;
    }
  } else {
    try {
      graphic = CreateGraphicByExt(bytes, extensions[data[0] % 12 - 6]);
    } catch (const EInvalidGraphic&) {
      return 0;
    }
    if (!graphic) return 0;
  }
  (void)graphic->SaveToBytes();
  // The RTF writer's drawing of the picture (a GIF's first frame through giflib) and its metafiles.
  try {
    if (std::unique_ptr<TBitmap> drawn = PictureOverWhite(*graphic)) {
      (void)MakeBitmapMetafile(*drawn);
      (void)MakeBitmapEnhancedMetafile(*drawn);
    }
  } catch (const EInvalidGraphic&) {
  }
  if (auto* icon = dynamic_cast<TIcon*>(graphic.get())) {
    auto png = IconToPng(icon);
    if (png) (void)png->SaveToBytes();
  } else if (auto* bitmap = dynamic_cast<TBitmap*>(graphic.get())) {
    TPngImage png;
    png.Assign(*bitmap);
    png.CreateAlpha();
    (void)png.SaveToBytes();
  }
  return 0;
}
