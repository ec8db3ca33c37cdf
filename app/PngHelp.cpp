// Image list items as PNG pictures, and masked image lists.
#include "app/PngHelp.h"

#include "document/graphics/Graphics.h"

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <cstring>

namespace qzr {

namespace {

// Image Index of List at the list's size, straight (not premultiplied) 32-bit pixels; transparent when
// the list has no such image.
QImage ListImage(const TImageList& List, int Index) {
  QImage image(List.Width, List.Height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  if (Index < 0 || static_cast<size_t>(Index) >= List.Images.size())
    return image;
  QPainter painter(&image);
  List.Images[static_cast<size_t>(Index)].paint(&painter, image.rect());
  return image;
}

// The PNG's colours with its alpha, straight 32-bit pixels.
QImage PngImage(const TPngImage& Png) {
  const TBitmap& colours = Png.Bitmap();
  QImage image(colours.GetWidth(), colours.GetHeight(), QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* out = image.scanLine(y);
    std::memcpy(out, colours.ScanLine(y), static_cast<size_t>(image.width()) * 4);
    const uint8_t* alpha = Png.AlphaScanline(y);
    for (int x = 0; x < image.width(); ++x)
      out[x * 4 + 3] = alpha[x];
  }
  return image;
}

} // namespace

void ImageListItemToPng(const TImageList& List, int Index, TPngImage& Png) {
  const QImage image = ListImage(List, Index);
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(List.Width, List.Height);
  // Qt's 32-bit pixels lie in memory as blue, green, red, alpha: the bitmap's own order.
  for (int y = 0; y < List.Height; ++y)
    std::memcpy(bitmap.ScanLine(y), image.constScanLine(y), static_cast<size_t>(List.Width) * 4);
  Png.Assign(bitmap);
  Png.CreateAlpha();
  for (int y = 0; y < List.Height; ++y) {
    const uint8_t* pixels = bitmap.ScanLine(y);
    uint8_t* alpha = Png.AlphaScanline(y);
    for (int x = 0; x < List.Width; ++x)
      alpha[x] = pixels[x * 4 + 3];
  }
}

void MakeImageListMasked(TImageList& List) {
  // Made aside and put in place only when every image is done.
  std::vector<QIcon> masked;
  masked.reserve(List.Images.size());
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (size_t i = 0; i < List.Images.size(); ++i) {
    TPngImage png;
    ImageListItemToPng(List, static_cast<int>(i), png);
    QImage image(List.Width, List.Height, QImage::Format_RGB32);
    image.fill(face);
    {
      QPainter painter(&image);
      painter.drawImage(0, 0, PngImage(png));
    }
    // The bitmap's transparent colour is that of its bottom-left pixel.
    QPixmap pixmap = QPixmap::fromImage(image);
    const QColor transparent = image.pixelColor(0, List.Height - 1);
    pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(transparent.rgb(), Qt::MaskInColor)));
    masked.emplace_back(pixmap);
  }
  List.Images = std::move(masked);
}

} // namespace qzr
