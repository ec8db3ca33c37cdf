// Image lists and PNG pictures: one image of a list as a PNG with its alpha channel, and a list turned into
// masked copies drawn over the button face, for systems that draw image lists with masks only (the tree
// icons are masked so when the system version asks for it, see bsOs.h).
#pragma once

#include <QIcon>

#include <vector>

namespace qzr {

class TPngImage;

// Images of one size, by index, as the trees draw them.
struct TImageList {
  int Width = 16;  // pixels
  int Height = 16;
  std::vector<QIcon> Images;
};

// Png receives image Index of List at the list's size with its alpha channel: every pixel's alpha is the
// fourth byte of the image's 32-bit pixel. An index outside the list gives a picture with nothing drawn
// (every pixel transparent).
void ImageListItemToPng(const TImageList& List, int Index, TPngImage& Png);

// Replaces List's images by masked copies: each image drawn, blended by its alpha, over the button face
// colour, and the colour of its bottom-left pixel then taken as transparent. List is left as it was when
// a step fails.
void MakeImageListMasked(TImageList& List);

} // namespace qzr
