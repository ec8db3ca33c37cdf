/*
 * Turns a picture into one RTF picture group: the size words first, then the word that names the
 * data's form, then the bytes in hexadecimal or as counted binary. A bitmap, a metafile, or a JPEG
 * or PNG whose option is set goes out in its own form; other graphics are first flattened onto a
 * white bitmap, which leaves as a DIB, a PNG or a metafile built here byte by byte. The format
 * helpers finish a group that their caller has opened and will close, so they cannot be used
 * alone. Bitmaps are reached through their scan lines at four bytes a pixel, blue first, whatever
 * their declared format.
 */
#include "document/io/ZVRTFPictureWriter.h"

#include "document/graphics/Graphics.h"
#include "document/model/ZVItemBullet.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzr {

namespace {

AnsiString Int(int64_t v) { return AnsiIntToStr(v); }

// Pixels at 96 per inch to twips, and to hundredths of a millimetre.
int64_t PixelsToTwips96(int64_t v) { return v * 15; }
// Adding 48, half of 96, rounds a non-negative size to the nearest unit: 96 pixels give 2540, and
// 100 give 2646 where plain division would give 2645.
int64_t PixelsToHimetric(int64_t v) { return (v * 2540 + 48) / 96; }

// Puts the low byte first whatever the machine's byte order, as BMP, WMF and EMF fields require;
// higher bits of v are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Written low byte first by Put32, this becomes D7 CD C6 9A, the sequence HasPlaceableHeader looks
// for.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;

bool HasPlaceableHeader(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 22 && bytes[0] == 0xD7 && bytes[1] == 0xCD && bytes[2] == 0xC6 && bytes[3] == 0x9A;
}

// Scan-line bytes of a bitmap as BMP files hold it: 24 bits a pixel (32 at pf32bit), rows padded to 4.
int64_t DibRowBytes(const TBitmap& b) {
  // The width is multiplied in 64 bits so that it cannot overflow. At 24 bits, 5 pixels make 120
  // bits, rounded up to 4 units of 32 bits, so 16 bytes. This describes the saved file's rows, not
  // the four-byte pixels in memory.
  const int bits = b.GetPixelFormat() == pf32bit ? 32 : 24;
  return (int64_t{b.GetWidth()} * bits + 31) / 32 * 4;
}

void WriteBitmapData(TStream& stream, const TBitmap& bitmap, TZVRTFOptions options) {
  // PNG needs both the option and a configured PNG class; with either missing the bitmap goes out
  // as a DIB.
  if ((options & zvrtfPNGInsteadOfBitmap) && !DefaultPngGraphicClass().empty()) {
    TPngImage png;
    png.Assign(bitmap);
    // The closing space ends the last control word. Without it the first hexadecimal digits would
    // be read as more digits of the height.
    WriteStringToStream(stream, "\\pngblip\\picw" + Int(png.GetWidth()) + "\\pich" + Int(png.GetHeight()) + " ");
    RTFWritePictureData(stream, png.SaveToBytes(), 0, options);
    return;
  }
  WriteStringToStream(stream, "\\dibitmap0\\wbmwidthbytes" + Int(DibRowBytes(bitmap)) + "\\picw" +
                                  Int(bitmap.GetWidth()) + "\\pich" + Int(bitmap.GetHeight()) + " ");
  // The first 14 bytes are the BMP file header; a DIB in RTF starts at the info header that
  // follows it.
  RTFWritePictureData(stream, bitmap.SaveToBytes(), 14, options);
}

// The drawn picture as a metafile of our own making: a plain one without its placeable header, or under
// enhanced an EMF whole.
void WriteDrawnMetafile(TStream& stream, const TBitmap& bitmap, TZVRTFOptions options, bool enhanced) {
  // For metafiles RTF takes these two sizes in hundredths of a millimetre, so 96 pixels become
  // 2540, while the bitmap forms give them in pixels.
  const AnsiString size =
      "\\picw" + Int(PixelsToHimetric(bitmap.GetWidth())) + "\\pich" + Int(PixelsToHimetric(bitmap.GetHeight())) + " ";
  if (enhanced) {
    WriteStringToStream(stream, "\\emfblip" + size);
    RTFWritePictureData(stream, MakeBitmapEnhancedMetafile(bitmap), 0, options);
    return;
  }
  WriteStringToStream(stream, "\\wmetafile8" + size);
  // MakeBitmapMetafile starts with a placeable header of exactly 22 bytes. RTF carries the size in
  // its own control words and expects the data to start at the standard metafile header.
  RTFWritePictureData(stream, MakeBitmapMetafile(bitmap), 22, options);
}

// Blends one colour over white and stores it blue first. Adding 127 rounds the division: alpha 255
// keeps the colour exactly, alpha 0 gives 255, and black at alpha 128 gives 127. The fourth byte
// is cleared, so the result carries no alpha.
void Over(uint8_t* px, int r, int g, int b, int alpha) {
  px[0] = static_cast<uint8_t>((b * alpha + 255 * (255 - alpha) + 127) / 255);
  px[1] = static_cast<uint8_t>((g * alpha + 255 * (255 - alpha) + 127) / 255);
  px[2] = static_cast<uint8_t>((r * alpha + 255 * (255 - alpha) + 127) / 255);
  px[3] = 0;
}

std::unique_ptr<TBitmap> WhiteBitmap(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  // Rows take four bytes a pixel in memory even at pf24bit, so filling three would leave the right
  // part of each row unset.
  for (int y = 0; y < h; ++y) std::memset(b->ScanLine(y), 0xFF, size_t(w) * 4);
  return b;
}

// What giflib's read callback works on. Bytes is borrowed and must outlive the GIF handle; Pos
// never passes the end, so the remaining length cannot wrap below zero.
struct TGifSource {
  const std::vector<uint8_t>* Bytes;
  size_t Pos = 0;
};

// Hands giflib at most what is left. A short count at the end of the data is how it learns that
// the file is truncated.
int ReadGif(GifFileType* gif, GifByteType* buffer, int count) {
  auto* src = static_cast<TGifSource*>(gif->UserData);
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), src->Bytes->size() - src->Pos);
  std::memcpy(buffer, src->Bytes->data() + src->Pos, n);
  src->Pos += n;
  return static_cast<int>(n);
}

} // namespace

// Walks the GIF's records onto a white canvas of the logical screen's size and returns after the
// first image, placed at its own offset. Extensions met before that image supply its transparent
// colour. A file that ends without an image gives the blank canvas.
std::unique_ptr<TBitmap> DecodeGifFirstFrame(const std::vector<uint8_t>& bytes) {
  TGifSource source{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGif, &error);
  if (!gif) throw EInvalidGraphic(u"GIF image is not valid");
  // Closes the handle on every way out, including the exceptions thrown below; it is set up only
  // once opening has succeeded.
  struct TClose {
    GifFileType* G;
    ~TClose() {
      int e = 0;
      DGifCloseFile(G, &e);
    }
  } close{gif};
  // Both sides and the 64-bit pixel count are checked before the canvas is allocated, because a
  // tiny file can claim a huge screen.
  const int sw = gif->SWidth, sh = gif->SHeight;
  if (sw <= 0 || sh <= 0 || sw > MaxGraphicDimension || sh > MaxGraphicDimension ||
      int64_t{sw} * sh > GraphicPixelLimit)
    throw EInvalidGraphic(u"GIF image is too large");
  int transparent = -1;
  std::unique_ptr<TBitmap> out = WhiteBitmap(sw, sh);
  // The counter bounds the walk at 1,048,576 records; running out ends like a file without an
  // image.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) throw EInvalidGraphic(u"GIF image is not valid");
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) throw EInvalidGraphic(u"GIF image is not valid");
      // giflib puts the block's length in ext[0], so the data starts at ext[1]: its lowest bit
      // says that a transparent colour exists, and ext[4] is that colour's index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // All sub-blocks must be read up to the null one, or the next record type would be taken
      // from the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) throw EInvalidGraphic(u"GIF image is not valid");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) throw EInvalidGraphic(u"GIF image is not valid");
    const GifImageDesc& d = gif->Image;
    // The frame states its own size independently of the screen, so it is checked again before the
    // line buffer is sized from it.
    if (d.Width <= 0 || d.Height <= 0 || d.Width > MaxGraphicDimension || d.Height > MaxGraphicDimension ||
        int64_t{d.Width} * d.Height > GraphicPixelLimit)
      throw EInvalidGraphic(u"GIF image is too large");
    // A frame's own colour table takes precedence over the global one. With neither, rows are
    // still decoded but nothing is drawn.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    // Draws one decoded line at its place on the screen. Frames may reach beyond the screen, so
    // rows and pixels are clipped; transparent pixels and indexes past the colour table leave the
    // white as it is.
    auto putRow = [&](int row) {
      const int y = d.Top + row;
      if (y < 0 || y >= sh) return;
      uint8_t* dst = out->ScanLine(y);
      for (int x = 0; x < d.Width; ++x) {
        const int px = d.Left + x;
        const int index = line[size_t(x)];
        if (px < 0 || px >= sw || index == transparent || !map || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        Over(dst + size_t(px) * 4, c.Red, c.Green, c.Blue, 255);
      }
    };
    if (d.Interlace) {
      // Interlaced lines arrive in four passes, and each goes straight to its final row. With 10
      // rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = start[pass]; row < d.Height; row += step[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) throw EInvalidGraphic(u"GIF image is not valid");
          putRow(row);
        }
    } else {
      for (int row = 0; row < d.Height; ++row) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) throw EInvalidGraphic(u"GIF image is not valid");
        putRow(row);
      }
    }
    return out; // the first frame is enough
  }
  return out;
}

// Picks the way to read the pixels by the graphic's class, then blends each over white with Over.
// A JPEG is handled through its bitmap and a GIF through its saved bytes; an empty graphic or an
// unrecognised class gives null, which callers replace with a white box.
std::unique_ptr<TBitmap> PictureOverWhite(const TGraphic& graphic) {
  if (graphic.GetEmpty()) return nullptr;
  if (auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) {
    auto b = WhiteBitmap(bitmap->GetWidth(), bitmap->GetHeight());
    // Only pf32bit is taken to hold alpha in the fourth byte. Elsewhere that byte may be 0, as in
    // bitmaps filled by Over, and using it would turn the picture white.
    const bool alpha = bitmap->GetPixelFormat() == pf32bit;
    for (int y = 0; y < bitmap->GetHeight(); ++y) {
      const uint8_t* s = bitmap->ScanLine(y);
      uint8_t* d = b->ScanLine(y);
      for (int x = 0; x < bitmap->GetWidth(); ++x, s += 4, d += 4) Over(d, s[2], s[1], s[0], alpha ? s[3] : 255);
    }
    return b;
  }
  if (auto* jpeg = dynamic_cast<const TJPEGImage*>(&graphic)) return PictureOverWhite(jpeg->Bitmap());
  if (auto* png = dynamic_cast<const TPngImage*>(&graphic)) {
    const TBitmap& colors = png->Bitmap();
    auto b = WhiteBitmap(colors.GetWidth(), colors.GetHeight());
    for (int y = 0; y < colors.GetHeight(); ++y) {
      const uint8_t* s = colors.ScanLine(y);
      // PNG alpha lies in a separate plane of one byte a pixel, hence the index x where the
      // colours advance by 4.
      const uint8_t* a = png->HasAlpha() ? png->AlphaScanline(y) : nullptr;
      uint8_t* d = b->ScanLine(y);
      for (int x = 0; x < colors.GetWidth(); ++x, s += 4, d += 4) Over(d, s[2], s[1], s[0], a ? a[x] : 255);
    }
    return b;
  }
  if (auto* icon = dynamic_cast<const TIcon*>(&graphic)) {
    std::unique_ptr<TBitmap> color = icon->ColorBitmap();
    if (!color) return nullptr;
    std::unique_ptr<TBitmap> mask = icon->MaskBitmap();
    auto b = WhiteBitmap(color->GetWidth(), color->GetHeight());
    // An icon with 32-bit colours uses its own alpha and ignores the mask. Otherwise a non-zero
    // mask byte hides the pixel, and pixels outside a smaller or absent mask are drawn opaque.
    const bool alpha = color->GetPixelFormat() == pf32bit;
    for (int y = 0; y < color->GetHeight(); ++y) {
      const uint8_t* s = color->ScanLine(y);
      const uint8_t* m = mask && y < mask->GetHeight() ? mask->ScanLine(y) : nullptr;
      uint8_t* d = b->ScanLine(y);
      for (int x = 0; x < color->GetWidth(); ++x, s += 4, d += 4) {
        const bool hidden = !alpha && m && x < mask->GetWidth() && m[size_t(x) * 4] != 0;
        Over(d, s[2], s[1], s[0], hidden ? 0 : alpha ? s[3] : 255);
      }
    }
    return b;
  }
  if (dynamic_cast<const TGIFImage*>(&graphic)) return DecodeGifFirstFrame(graphic.SaveToBytes());
  return nullptr;
}

namespace {

// A packed DIB of the bitmap: a BITMAPINFOHEADER (96 pixels per inch) and 24-bit rows, bottom-up, each
// padded to 4 bytes. Both metafile forms carry their picture this way.
std::vector<uint8_t> PackedDib24(const TBitmap& bitmap) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  // Rows are padded to 4 bytes: 5 pixels take 15 bytes of colour and 1 of padding. The total stays
  // a multiple of 4, which the enhanced form relies on.
  const uint32_t row = static_cast<uint32_t>((int64_t{w} * 24 + 31) / 32 * 4);
  std::vector<uint8_t> dib;
  dib.reserve(40 + size_t{row} * static_cast<size_t>(h));
  Put32(dib, 40);
  Put32(dib, static_cast<uint32_t>(w));
  Put32(dib, static_cast<uint32_t>(h));
  Put16(dib, 1);
  Put16(dib, 24);
  Put32(dib, 0);
  Put32(dib, row * static_cast<uint32_t>(h));
  // Pixels per metre: 96 / 0.0254 is 3779.5, rounded to 3780.
  Put32(dib, 3780);
  Put32(dib, 3780);
  Put32(dib, 0);
  Put32(dib, 0);
  // The positive height in the header means that the bottom row comes first, so writing from the
  // top would show the picture upside down.
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* s = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      dib.push_back(s[size_t(x) * 4]);
      dib.push_back(s[size_t(x) * 4 + 1]);
      dib.push_back(s[size_t(x) * 4 + 2]);
    }
    for (uint32_t pad = static_cast<uint32_t>(w) * 3; pad < row; ++pad) dib.push_back(0);
  }
  return dib;
}

} // namespace

// Builds the records first, because the header in front of them needs their total length and the
// largest one. Anisotropic mapping with a window of the bitmap's size lets a reader stretch the
// picture to whatever area it chooses.
std::vector<uint8_t> MakeBitmapMetafile(const TBitmap& bitmap) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  std::vector<uint8_t> dib = PackedDib24(bitmap);
  if (dib.size() % 2) dib.push_back(0);

  std::vector<uint8_t> records;
  // Appends one record and answers its length in 16-bit words, which counts the 3 words of length
  // and function: map mode with one parameter is 4. A tail must have an even number of bytes.
  auto record = [&](uint16_t function, const std::vector<uint16_t>& params, const std::vector<uint8_t>* tail) {
    const uint32_t words = 3 + static_cast<uint32_t>(params.size()) + (tail ? static_cast<uint32_t>(tail->size() / 2) : 0);
    Put32(records, words);
    Put16(records, function);
    for (uint16_t p : params) Put16(records, p);
    if (tail) records.insert(records.end(), tail->begin(), tail->end());
    return words;
  };
  uint32_t maxRecord = 0;
  auto track = [&](uint32_t words) { maxRecord = std::max(maxRecord, words); };
  track(record(0x0103, {8}, nullptr));                                                     // SETMAPMODE anisotropic
  track(record(0x020B, {0, 0}, nullptr));                                                  // SETWINDOWORG y, x
  track(record(0x020C, {static_cast<uint16_t>(h), static_cast<uint16_t>(w)}, nullptr));   // SETWINDOWEXT y, x
  // STRETCHDIB: raster operation SRCCOPY, colours as RGB, source and destination rectangles (y, x order
  // reversed as the record stores them).
  track(record(0x0F43,
               {0x0020, 0x00CC, 0, static_cast<uint16_t>(h), static_cast<uint16_t>(w), 0, 0,
                static_cast<uint16_t>(h), static_cast<uint16_t>(w), 0, 0},
               &dib));
  track(record(0x0000, {}, nullptr)); // end of file

  std::vector<uint8_t> out;
  // Placeable header: key, handle, bounds, units per inch, reserved, checksum of the ten words before it.
  Put32(out, kPlaceableKey);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(w));
  Put16(out, static_cast<uint16_t>(h));
  Put16(out, 96);
  Put32(out, 0);
  // The checksum is the exclusive or of the first 20 bytes taken as words, so it can be computed
  // only after all of them are written.
  uint16_t checksum = 0;
  for (size_t i = 0; i < 20; i += 2) checksum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
  Put16(out, checksum);
  // Header: type (memory), header words, version, size in words, objects, largest record, unused.
  const uint32_t total = 9 + static_cast<uint32_t>(records.size() / 2);
  // For a 2 by 2 bitmap the DIB has 56 bytes, so the records take 4, 5, 5, 42 and 3 words: the
  // total is 9 + 59 = 68 and the largest is 42. The placeable header is not counted.
  Put16(out, 1);
  Put16(out, 9);
  Put16(out, 0x0300);
  Put32(out, total);
  Put16(out, 0);
  Put32(out, maxRecord);
  Put16(out, 0);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// Writes the three records in one pass, so every size is worked out beforehand. The constants must
// equal the bytes actually written for each record; adding or removing a field means changing them
// too.
std::vector<uint8_t> MakeBitmapEnhancedMetafile(const TBitmap& bitmap) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  const std::vector<uint8_t> dib = PackedDib24(bitmap);
  constexpr uint32_t kHeaderSize = 108, kStretchFixed = 80, kInfoSize = 40, kEofSize = 20;
  // Record sizes must be multiples of 4, which the padded DIB rows ensure. A 2 by 2 bitmap has a
  // 56-byte DIB, giving a record of 136 bytes and a file of 108 + 136 + 20 = 264.
  const uint32_t stretchSize = kStretchFixed + static_cast<uint32_t>(dib.size());
  const uint32_t total = kHeaderSize + stretchSize + kEofSize;
  auto rect = [](std::vector<uint8_t>& b, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    for (int32_t v : {left, top, right, bottom}) Put32(b, static_cast<uint32_t>(v));
  };
  std::vector<uint8_t> out;
  out.reserve(total);
  // EMR_HEADER with both extensions. Bounds are inclusive device pixels, the frame inclusive hundredths of
  // a millimetre; the reference device is 960 pixels over 254 mm (and 254,000 micrometres) each way, so a
  // device pixel is exactly 1/96 inch.
  Put32(out, 1);
  Put32(out, kHeaderSize);
  rect(out, 0, 0, w - 1, h - 1);
  rect(out, 0, 0, static_cast<int32_t>(PixelsToHimetric(w)) - 1, static_cast<int32_t>(PixelsToHimetric(h)) - 1);
  Put32(out, 0x464D4520); // " EMF"
  Put32(out, 0x00010000); // version
  Put32(out, total);      // bytes
  Put32(out, 3);          // records
  Put16(out, 1);          // handles: the reserved index 0 only
  Put16(out, 0);
  Put32(out, 0); // description: none
  Put32(out, 0);
  Put32(out, 0); // palette entries
  Put32(out, 960);
  Put32(out, 960);
  Put32(out, 254);
  Put32(out, 254);
  Put32(out, 0); // pixel format: none
  Put32(out, 0);
  Put32(out, 0); // not OpenGL
  Put32(out, 254000);
  Put32(out, 254000);
  // EMR_STRETCHDIBITS: bounds, destination origin, source rectangle, where the bitmap info and bits lie in
  // the record, colours as RGB, SRCCOPY, destination size; then the DIB.
  Put32(out, 81);
  Put32(out, stretchSize);
  rect(out, 0, 0, w - 1, h - 1);
  Put32(out, 0);
  Put32(out, 0);
  // Here the four values are the source's x, y, width and height, not inclusive edges, so nothing
  // is subtracted as it is for the bounds.
  rect(out, 0, 0, w, h);
  // Offsets count from the start of this record: the info header at 80, the pixels at 120. The DIB
  // must therefore follow the fixed fields directly.
  Put32(out, kStretchFixed);
  Put32(out, kInfoSize);
  Put32(out, kStretchFixed + kInfoSize);
  Put32(out, static_cast<uint32_t>(dib.size()) - kInfoSize);
  Put32(out, 0);
  Put32(out, 0x00CC0020);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));
  out.insert(out.end(), dib.begin(), dib.end());
  // EMR_EOF: no palette; the palette offset points past the fixed fields, and the last word repeats the
  // record's size.
  Put32(out, 14);
  Put32(out, kEofSize);
  Put32(out, 0);
  Put32(out, 16);
  Put32(out, kEofSize);
  return out;
}

void RTFWritePictureData(TStream& stream, const std::vector<uint8_t>& bytes, size_t skip, TZVRTFOptions options) {
  // Also keeps the subtraction below from wrapping.
  if (skip >= bytes.size()) return;
  const size_t n = bytes.size() - skip;
  if (options & zvrtfSavePicturesBinary) {
    // A reader takes exactly n raw bytes after the single space, braces and backslashes included,
    // so the count must match what is written.
    WriteStringToStream(stream, "{\\bin" + Int(static_cast<int64_t>(n)) + " ");
    stream.WriteBuffer(bytes.data() + skip, static_cast<int64_t>(n));
    WriteStringToStream(stream, "}");
    return;
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = skip; i < bytes.size(); ++i) {
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  WriteStringToStream(stream, out);
}

// Writes the size words, then chooses the data form by class and options. The early return comes
// before the group is opened, so a missing picture leaves no unbalanced brace.
void RTFWritePicture(TStream& stream, const TZVStyle* sheet, const TGraphic* graphic, const TZVAnimator* animator,
                     TZVRTFOptions options, int32_t height, int32_t width) {
  if (!graphic || graphic->GetEmpty()) return;
  const TZVStyle& s = sheet ? *sheet : DefaultPixelSheet();
  const int pw = graphic->GetWidth(), ph = graphic->GetHeight();
  AnsiString r = "{\\pict";
  // Percentage of the natural size that reaches the goal, with the natural pixels first converted
  // to the sheet's units. A natural length of 200 with a goal of 300 gives 150. Results that round
  // to 0 become 1 so that the picture does not vanish, and a natural length of 0 gives 100.
  auto scale = [&](int32_t goal, int natural) -> int64_t {
    const double base = s.PixelsToLength(natural);
    if (base <= 0) return 100;
    const int64_t v = static_cast<int64_t>(std::nearbyint(goal * 100.0 / base));
    return v == 0 ? 1 : std::clamp<int64_t>(v, 1, INT32_MAX);
  };
  if (width > 0 && pw > 0) r += "\\picscalex" + Int(scale(width, pw));
  if (height > 0 && ph > 0) r += "\\picscaley" + Int(scale(height, ph));
  // These goals keep the natural size at 15 twips a pixel. The wanted size is expressed only by
  // the scales above; putting it here as well would apply it twice.
  r += "\\picwgoal" + Int(PixelsToTwips96(pw)) + "\\pichgoal" + Int(PixelsToTwips96(ph));
  WriteStringToStream(stream, r);
  (void)animator;
  if (auto* bitmap = dynamic_cast<const TBitmap*>(graphic)) {
    WriteBitmapData(stream, *bitmap, options);
  } else if (auto* meta = dynamic_cast<const TMetafile*>(graphic)) {
    // An enhanced metafile cannot be turned into a plain one here: it stays enhanced.
    const std::vector<uint8_t> bytes = meta->SaveToBytes();
    const AnsiString size = "\\picw" + Int(PixelsToHimetric(pw)) + "\\pich" + Int(PixelsToHimetric(ph)) + " ";
    if (meta->GetEnhanced()) {
      WriteStringToStream(stream, "\\emfblip" + size);
      RTFWritePictureData(stream, bytes, 0, options);
    } else {
      WriteStringToStream(stream, "\\wmetafile8" + size);
      // Saved bytes may lack the placeable header, and skipping 22 bytes then would cut into the
      // real metafile header.
      RTFWritePictureData(stream, bytes, HasPlaceableHeader(bytes) ? 22 : 0, options);
    }
  } else if (dynamic_cast<const TJPEGImage*>(graphic) && (options & zvrtfSaveJpegAsJpeg)) {
    // The size is in pixels here, unlike for the metafile forms above. Without its option a JPEG
    // goes to the drawing branch below.
    WriteStringToStream(stream, "\\jpegblip\\picw" + Int(pw) + "\\pich" + Int(ph) + " ");
    RTFWritePictureData(stream, graphic->SaveToBytes(), 0, options);
  } else if (dynamic_cast<const TPngImage*>(graphic) && (options & zvrtfSavePngAsPng)) {
    WriteStringToStream(stream, "\\pngblip\\picw" + Int(pw) + "\\pich" + Int(ph) + " ");
    RTFWritePictureData(stream, graphic->SaveToBytes(), 0, options);
  } else {
    std::unique_ptr<TBitmap> drawn;
    // DecodeGifFirstFrame reports a damaged GIF by an exception. Turning it into null lets the
    // save go on with the white box.
    try {
      drawn = PictureOverWhite(*graphic);
    } catch (const EInvalidGraphic&) {
      drawn.reset();
    }
    // A picture that cannot be drawn here keeps its place as a white box of its size.
    if (!drawn) drawn = WhiteBitmap(std::min(pw, MaxGraphicDimension), std::min(ph, MaxGraphicDimension));
    // The bitmap option wins over the enhanced metafile option when both are set.
    if (options & zvrtfSaveBitmapDefault)
      WriteBitmapData(stream, *drawn, options);
    else
      WriteDrawnMetafile(stream, *drawn, options, (options & zvrtfSaveEMFDefault) != 0);
  }
  WriteStringToStream(stream, "}");
}

// Flattens the image or substitutes a white box, then writes it like a drawn picture but with
// fewer choices: neither the PNG nor the enhanced metafile option has an effect here.
void RTFWriteImageListPicture(TStream& stream, const TCustomImageList* imageList, int index, TZVRTFOptions options) {
  if (!imageList || index < 0 || index >= imageList->GetCount()) return;
  // The list draws only on the view's canvas; a list that can give the image as a picture of its own is
  // written with its pixels, any other as a white box of its size.
  std::unique_ptr<TBitmap> box;
  if (std::unique_ptr<TGraphic> picture = imageList->GetImagePicture(index)) box = PictureOverWhite(*picture);
  // An image with an empty side or one above 4096 pixels is replaced by the box, whose sides are
  // held to 1..4096 even when the list reports a size of 0.
  if (box && (box->GetWidth() < 1 || box->GetHeight() < 1 || box->GetWidth() > 4096 || box->GetHeight() > 4096))
    box.reset();
  if (!box) box = WhiteBitmap(std::clamp(imageList->GetWidth(), 1, 4096), std::clamp(imageList->GetHeight(), 1, 4096));
  const int w = box->GetWidth(), h = box->GetHeight();
  // Clearing the binary option here makes both branches below write hexadecimal, since
  // RTFWritePictureData decides by this flag.
  const TZVRTFOptions hex = options & ~zvrtfSavePicturesBinary;
  WriteStringToStream(stream, "{\\pict\\picwgoal" + Int(PixelsToTwips96(w)) + "\\pichgoal" + Int(PixelsToTwips96(h)));
  if (options & zvrtfSaveBitmapDefault) {
    // The DIB words are written directly because WriteBitmapData could switch to PNG.
    WriteStringToStream(stream, "\\dibitmap0\\wbmwidthbytes" + Int(DibRowBytes(*box)) + "\\picw" + Int(w) + "\\pich" +
                                    Int(h) + " ");
    RTFWritePictureData(stream, box->SaveToBytes(), 14, hex);
  } else {
    WriteDrawnMetafile(stream, *box, hex, false);
  }
  WriteStringToStream(stream, "}");
}

} // namespace qzr
