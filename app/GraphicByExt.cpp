/*
 * Turns encoded bytes into a picture object, choosing the decoder by the lower-cased extension.
 * The stream overload only gathers the remaining bytes and passes them to the byte overload, which
 * makes the choice. A known extension gets an empty object that then loads itself, so failure
 * there is an exception; other extensions go through Qt, where each refusal is a null result.
 * Callers have to be ready for both.
 */
#include "app/GraphicByExt.h"


#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <vector>

namespace qzr {

namespace {

// Changes A to Z only, so the result does not depend on the locale: ".PNG" becomes ".png".
UnicodeString LowerAscii(UnicodeString s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z')
      c = char16_t(c - u'A' + u'a');
  return s;
}

// The platform's readers, bounded as the model's own readers are: the size is asked first, and nothing
// beyond the model's limits is decoded.
std::unique_ptr<TGraphic> ReadThroughPlatform(std::span<const uint8_t> Bytes) {
  if (Bytes.empty() || Bytes.size() > size_t(INT32_MAX))
    return nullptr;
  // Wraps the caller's bytes without copying them, so they must stay alive until decoding ends.
  const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(Bytes.data()),
                                                  static_cast<qsizetype>(Bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly))
    return nullptr;
  QImageReader reader(&buffer);
  // The content picks the Qt handler, since the extension is not passed down here.
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  // Some handlers report no size before decoding; the check after the read covers them.
  if (size.isValid()) {
    if (size.width() > MaxGraphicDimension || size.height() > MaxGraphicDimension ||
        int64_t(size.width()) * size.height() > GraphicPixelLimit)
      return nullptr;
  }
  QImage image;
  if (!reader.read(&image) || image.isNull())
    return nullptr;
  if (image.width() > MaxGraphicDimension || image.height() > MaxGraphicDimension ||
      int64_t(image.width()) * image.height() > GraphicPixelLimit)
    return nullptr;
  // ARGB32 lies in memory as blue, green, red, alpha: the bitmap's own row layout.
  image = image.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull())
    return nullptr;
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(image.width(), image.height());
  // Copied row by row because the two images may pad their rows differently; a row of 3 pixels
  // takes 12 bytes.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(bitmap->ScanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
  return bitmap;
}

} // namespace

std::unique_ptr<TGraphic> CreateGraphicByExt(std::span<const uint8_t> Bytes, const UnicodeString& Ext) {
  const UnicodeString ext = LowerAscii(Ext);
  std::unique_ptr<TGraphic> graphic;
  if (ext == u".bmp")
    graphic = std::make_unique<TBitmap>();
  else if (ext == u".ico")
    graphic = std::make_unique<TIcon>();
  else if (ext == u".gif")
    graphic = std::make_unique<TGIFImage>();
  else if (ext == u".png")
    graphic = std::make_unique<TPngImage>();
  else if (ext == u".jpg" || ext == u".jpeg")
    graphic = std::make_unique<TJPEGImage>();
  else if (ext == u".emf" || ext == u".wmf")
    graphic = std::make_unique<TMetafile>();
  else
    return ReadThroughPlatform(Bytes);
  graphic->LoadFromBytes(Bytes); // EInvalidGraphic reaches the caller; the object goes with the unwinding
  return graphic;
}

std::unique_ptr<TGraphic> CreateGraphicByExt(TStream& Stream, const UnicodeString& Ext) {
  const int64_t position = Stream.GetPosition();
  const int64_t size = Stream.GetSize();
  // A position at or past the end gives an empty buffer instead of a negative length.
  std::vector<uint8_t> bytes(size_t(size > position ? size - position : 0));
  if (!bytes.empty())
    Stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return CreateGraphicByExt(std::span<const uint8_t>(bytes), Ext);
}

} // namespace qzr
