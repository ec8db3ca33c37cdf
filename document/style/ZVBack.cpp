// The background holder's queries and picture assignment.
#include "document/style/ZVBack.h"

#include "document/graphics/Graphics.h"
#include "document/base/ZVFuncs.h"

namespace qzr {

// Keeps one background picture with its layout and answers how the two combine when painting. An
// empty bitmap counts as no picture, so the queries test the style and the picture's content
// together. IsPlainColor and HasImage are not opposites: bsStretched without a picture fails both.
// AssignImage drops the old picture and its display copy before it takes the new one.
TZVBackground::TZVBackground(bool withBitmap) {
  if (withBitmap) Image = std::make_unique<TBitmap>();
}

TZVItemBackgroundStyle TZVBackground::GetItemBackgroundStyle() const {
  // The item style has no scrolled tiling and no corners, so reading bsTopLeft here and setting
  // the result back gives bsCentered.
  switch (Style) {
  case bsNoBitmap: return zvbsColor;
  case bsStretched: return zvbsStretched;
  case bsTiled:
  case bsTiledAndScrolled: return zvbsTiled;
  default: return zvbsCentered;
  }
}

void TZVBackground::SetItemBackgroundStyle(TZVItemBackgroundStyle value) {
  switch (value) {
  case zvbsColor: Style = bsNoBitmap; break;
  case zvbsStretched: Style = bsStretched; break;
  case zvbsCentered: Style = bsCentered; break;
  default: Style = bsTiled; break;
  }
}

bool TZVBackground::IsPlainColor() const { return Style == bsNoBitmap && !HasPicture(); }

bool TZVBackground::HasImage() const { return Style != bsNoBitmap && HasPicture(); }

bool TZVBackground::IsFixedOnScroll() const {
  return HasPicture() && Style != bsNoBitmap && Style != bsTiledAndScrolled;
}

bool TZVBackground::NeedsColorUnderPicture() const {
  if (!HasPicture()) return false;
  return GraphicMayBeTransparent(Image.get()) || Style == bsCentered || Style == bsTopLeft || Style == bsTopRight ||
         Style == bsBottomLeft || Style == bsBottomRight;
}

void TZVBackground::FreeImages() {
  Image.reset();
  ImageCopy.reset();
}

void TZVBackground::AssignImage(TGraphic* graphic, TCustomZVData*, bool copy) {
  // Without this test FreeImages would delete the very graphic that is stored next.
  if (graphic == Image.get()) return;
  FreeImages();
  if (!copy) {
    Image.reset(graphic);
  } else if (graphic) {
    Image = CopyGraphic(*graphic);
  }
  // There are no display palettes here: the painting layer makes ImageCopy when it needs one.
}

} // namespace qzr
