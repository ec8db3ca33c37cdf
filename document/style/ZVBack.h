// The background holder: the background picture of a document, a table or a table cell, with the way it
// is laid out. The view's painting layer draws it; the ZVF and export writers store it.
#pragma once

#include "document/graphics/Graphics.h"

#include <cstdint>
#include <memory>

namespace qzr {

class TCustomZVData;

enum TBackgroundStyle : uint8_t {
  bsNoBitmap, bsStretched, bsTiled, bsTiledAndScrolled, bsCentered, bsTopLeft, bsTopRight, bsBottomLeft, bsBottomRight
};
// How tables and cells publish the layout.
enum TZVItemBackgroundStyle : uint8_t { zvbsColor, zvbsStretched, zvbsTiled, zvbsCentered };

class TZVBackground {
public:
  // withBitmap: the holder starts with an empty bitmap (the view's own background).
  explicit TZVBackground(bool withBitmap);
  TZVBackground(const TZVBackground&) = delete;
  TZVBackground& operator=(const TZVBackground&) = delete;

  std::unique_ptr<TGraphic> ImageCopy; // the picture adapted to the display, kept by the painting layer
  TBackgroundStyle Style = bsNoBitmap;
  std::unique_ptr<TGraphic> Image;

  TGraphic* GetGraphic() const { return Image.get(); }
  TZVItemBackgroundStyle GetItemBackgroundStyle() const;
  void SetItemBackgroundStyle(TZVItemBackgroundStyle value);
  bool IsPlainColor() const;
  bool HasImage() const;
  bool IsFixedOnScroll() const;
  bool NeedsColorUnderPicture() const;
  void FreeImages();
  // Sets the picture: a copy of graphic with copy (nothing for a null graphic), else graphic itself, which
  // the holder then owns. Assigning the current picture does nothing.
  void AssignImage(TGraphic* graphic, TCustomZVData* zvData, bool copy);

private:
  bool HasPicture() const { return Image && !Image->GetEmpty(); }
};

} // namespace qzr
