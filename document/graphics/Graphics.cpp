// The picture classes: our own BMP, ICO, metafile-header and GIF-header readers, and libjpeg and libpng
// behind the JPEG and PNG pictures. The libraries report errors by a long jump; each codec call runs in a
// function that holds only plain C state, so that the jump never passes over a C++ object, and turns the
// library's message into EInvalidGraphic once it is back in C++.
#include "document/graphics/Graphics.h"

#include "platform/ByteIO.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qzr {

// Reads picture files into pixels or header sizes and writes them out again. TBitmap holds the
// pixels for the decoding classes, top row first, four bytes each as blue, green, red and a fourth
// byte that carries alpha only in pf32bit. Loaders drop their old content, check sizes against
// this limit before taking pixel memory, and, except for TBitmap, keep the file's bytes once
// loading has succeeded. SaveToStream then returns those bytes unchanged; in the PNG and JPEG
// classes an edit clears them, so the next save encodes the pixels afresh.
int64_t GraphicPixelLimit = MaxGraphicPixels;

namespace {

// Checked before the read buffer is allocated, so a huge stream length does not turn into a huge
// allocation.
constexpr int64_t MaxGraphicFileBytes = int64_t(512) * 1024 * 1024;

// The detail goes in brackets after the message, as in "Bitmap image is not valid (too large)"; a
// null or empty detail is left out.
[[noreturn]] void Invalid(const char* what, const char* detail = nullptr) {
  std::string text = what;
  if (detail && *detail) text += std::string(" (") + detail + ")";
  throw EInvalidGraphic(AsciiToUtf16(text));
}

constexpr char SInvalidBitmap[] = "Bitmap image is not valid";
// TIcon::LoadFromBytes recognises its own errors by this text at the start of a message, so the
// two must stay in step.
constexpr char SInvalidIcon[] = "Icon image is not valid";
constexpr char SInvalidMetafile[] = "Metafile is not valid";
constexpr char SInvalidJpeg[] = "JPEG image is not valid";
constexpr char SInvalidPng[] = "PNG image is not valid";
constexpr char SInvalidGif[] = "GIF image is not valid";

// Whether a picture of this size may be held at all.
bool SizeAllowed(int64_t width, int64_t height) {
  // The sides are bounded before the product is formed. Zero sizes pass here; a loader that needs
  // pixels must refuse them itself.
  return width >= 0 && height >= 0 && width <= MaxGraphicDimension && height <= MaxGraphicDimension &&
         width * height <= GraphicPixelLimit;
}

} // namespace

// Answers an immutable shared copy, so later changes to the argument do not reach its holders. An
// empty table, or one with more than 65535 entries, gives a null palette.
HPALETTE CreatePalette(const TZVLogPalette& logPalette) {
  if (logPalette.Entries.empty() || logPalette.Entries.size() > 0xFFFF) return nullptr;
  return std::make_shared<const TZVLogPalette>(logPalette);
}

// ----- TGraphic --------------------------------------------------------------------------------------------

TGraphic::TGraphic() {
  // Identifiers start at 1 and come from one atomic counter, so objects made on different threads
  // still get different ones.
  static std::atomic<uint64_t> last{0};
  FId = ++last;
}

// Takes everything from the current position to the end. A stream already at or past its end hands
// an empty span to LoadFromBytes.
void TGraphic::LoadFromStream(TStream& stream) {
  const int64_t pos = stream.GetPosition();
  const int64_t size = stream.GetSize();
  const int64_t count = size > pos ? size - pos : 0;
  if (count > MaxGraphicFileBytes) Invalid("Picture is too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count > 0) stream.ReadBuffer(bytes.data(), count);
  LoadFromBytes(bytes);
}

std::vector<uint8_t> TGraphic::SaveToBytes() const {
  TMemoryStream stream;
  SaveToStream(stream);
  return stream.ToBytes();
}

// ----- TBitmap ---------------------------------------------------------------------------------------------

namespace {

// Blocks from this size on go on huge pages (2 MB), where the system gives them on request.
constexpr size_t kHugePage = size_t{2} << 20;
// AllocatePixels and FreePixels must compare against the same limit, as it decides which allocator
// a block came from.
constexpr size_t kHugePixelBlock = size_t{4} << 20;

} // namespace

void* AllocatePixels(size_t bytes) {
#if defined(__linux__)
  if (bytes >= kHugePixelBlock) {
    // aligned_alloc wants a size that is a multiple of the alignment, so a 5 MB request takes 6
    // MB.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages the block works the same
    return p;
  }
#endif
  return ::operator new(bytes);
}

// Bytes must be the count given to AllocatePixels: it alone tells whether the block goes to free
// or to operator delete.
void FreePixels(void* p, size_t bytes) noexcept {
#if defined(__linux__)
  if (bytes >= kHugePixelBlock) {
    std::free(p);
    return;
  }
#endif
  ::operator delete(p);
}

// For callers that write every pixel afterwards: nothing is cleared or carried over on a change of
// size. With an unchanged size the old pixels stay in place.
void TBitmap::SetSizeForOverwrite(int width, int height) {
  if (width == FWidth && height == FHeight) return;
  if (!SizeAllowed(width, height)) Invalid(SInvalidBitmap, "too large");
  FPixels.clear();
  FPixels.shrink_to_fit(); // the old block goes before the new one is taken
  FPixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  FWidth = width;
  FHeight = height;
}

// Keeps the overlapping top left part and leaves the rest zero. Going from 10 x 10 to 6 x 12
// copies six pixels of each of the ten old rows, and the last two rows stay zero.
void TBitmap::SetSize(int width, int height) {
  if (width == FWidth && height == FHeight) return;
  if (!SizeAllowed(width, height)) Invalid(SInvalidBitmap, "too large");
  std::vector<uint8_t, TPixelAllocator<uint8_t>> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // Cleared explicitly, so that the zero fill does not depend on what the pixel allocator does
  // with new elements.
  if (!pixels.empty()) std::memset(pixels.data(), 0, pixels.size());
  const int keepW = std::min(width, FWidth);
  const int keepH = std::min(height, FHeight);
  for (int y = 0; y < keepH; ++y)
    std::memcpy(&pixels[static_cast<size_t>(y) * width * 4], &FPixels[static_cast<size_t>(y) * FWidth * 4],
                static_cast<size_t>(keepW) * 4);
  FPixels.swap(pixels);
  FWidth = width;
  FHeight = height;
}

// The fourth byte means alpha only in pf32bit, so moving into or out of that format zeroes it.
// Code that fills in alpha must therefore set the format first, and code that wants to keep alpha
// must copy it out before leaving pf32bit.
void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == FPixelFormat) return;
  if ((format == pf32bit) != (FPixelFormat == pf32bit))
    for (size_t i = 3; i < FPixels.size(); i += 4) FPixels[i] = 0;
  FPixelFormat = format;
}

uint8_t* TBitmap::ScanLine(int row) {
  return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(row));
}

// Row 0 is the top row. A bitmap of zero width has no byte to point at, so it is refused like a
// bad index.
const uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= FHeight || FWidth == 0) throw EInvalidGraphicOperation(u"Scan line index out of range");
  return &FPixels[static_cast<size_t>(row) * FWidth * 4];
}

// The identifier given by TGraphic's constructor is not copied: the target keeps its own even
// though it now shows the same picture.
void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FPixelFormat = source.FPixelFormat;
  FPixels = source.FPixels;
  FPalette = source.FPalette;
  FTransparent = source.FTransparent;
}

namespace {

// Shift and width of a colour mask, to scale its field to 8 bits.
struct TMaskField {
  // For the mask 0x03E0, Shift becomes 5 and Max 31, the largest value the field can hold.
  uint32_t Mask = 0;
  int Shift = 0;
  uint32_t Max = 0;
  explicit TMaskField(uint32_t mask) : Mask(mask) {
    // Without this return a zero mask would never end the search for its lowest set bit.
    if (!mask) return;
    while (!((mask >> Shift) & 1)) ++Shift;
    Max = mask >> Shift;
  }
  // Scales with rounding: a five-bit value of 16 gives (16 * 255 + 15) / 31 = 132. The product is
  // taken in 64 bits because a mask may be up to 32 bits wide. An absent field answers 0, which
  // also avoids dividing by a zero Max.
  uint8_t Get(uint32_t v) const {
    if (!Mask) return 0;
    return static_cast<uint8_t>((static_cast<uint64_t>((v & Mask) >> Shift) * 255 + Max / 2) / Max);
  }
};

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

} // namespace

// Reads a DIB header at 0 of dib; the rows follow the colour table unless pixelOffset says where.
static size_t DecodeDib(std::span<const uint8_t> buf, size_t headerPos, size_t pixelOffset, int heightOverride,
                        TBitmap& out, TPixelFormat& format, HPALETTE& palette) {
  // Reads past the end raise ERangeError, which the handler at the bottom turns into the
  // "truncated" picture error. The result is the offset just after the rows, where an icon keeps
  // its mask.
  try {
    TByteReader r(buf, headerPos);
    const uint32_t headerSize = r.Read<uint32_t>();
    int64_t width, height;
    uint16_t bpp;
    uint32_t compression = BI_RGB, clrUsed = 0;
    bool core = false;
    // The short header has unsigned 16-bit sizes, no compression field and three-byte colour
    // entries, which is what core stands for further down.
    if (headerSize == 12) {
      core = true;
      width = r.Read<uint16_t>();
      height = r.Read<uint16_t>();
      r.Read<uint16_t>(); // planes
      bpp = r.Read<uint16_t>();
    } else if (headerSize >= 40 && headerSize <= 1024) {
      width = r.Read<int32_t>();
      height = r.Read<int32_t>();
      r.Read<uint16_t>();
      bpp = r.Read<uint16_t>();
      compression = r.Read<uint32_t>();
      r.Skip(12); // image size, resolution
      clrUsed = r.Read<uint32_t>();
    } else {
      Invalid(SInvalidBitmap, "unknown header");
    }
    // A negative height means that the rows are stored from the top down; the usual order is
    // bottom row first.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    // An icon's header counts the colour rows and the mask rows together, so the icon loader
    // passes the real height here.
    if (heightOverride > 0) height = heightOverride;
    if (width <= 0 || height <= 0 || !SizeAllowed(width, height)) Invalid(SInvalidBitmap, "bad size");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
      Invalid(SInvalidBitmap, "unsupported bit count");
    if (topDown && heightOverride > 0) Invalid(SInvalidBitmap, "bad size");

    // Colour masks: after a 40-byte header for bit fields, inside the larger headers.
    uint32_t masks[4] = {0, 0, 0, 0};
    size_t afterHeader = headerPos + headerSize;
    if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
      if (bpp != 16 && bpp != 32) Invalid(SInvalidBitmap, "bit fields need 16 or 32 bits");
      const int n = compression == BI_ALPHABITFIELDS ? 4 : 3;
      TByteReader m(buf, headerPos + 40);
      for (int i = 0; i < n; ++i) masks[i] = m.Read<uint32_t>();
      // Headers of 56 bytes and more have an alpha mask after the three colour masks: 40 + 3 * 4 =
      // 52.
      if (headerSize >= 56) masks[3] = GetU32(buf, headerPos + 52);
      // Only behind a 40-byte header do the masks lie outside it and push the colour table or rows
      // further back.
      if (headerSize == 40) afterHeader += 4 * n;
    } else if (compression != BI_RGB) {
      Invalid(SInvalidBitmap, "compressed bitmaps are not supported");
    } else if (bpp == 16) {
      // Without explicit masks, 16-bit pixels have five bits for each colour and the top bit
      // unused.
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    }

    std::vector<uint32_t> colours; // 0x00RRGGBB
    if (bpp <= 8) {
      const uint32_t maxColours = 1u << bpp;
      // Zero means a full table, and a count too large for the depth is cut to it: 4 bits with 300
      // colours reads 16 entries.
      const uint32_t count = clrUsed == 0 || clrUsed > maxColours ? maxColours : clrUsed;
      const size_t entry = core ? 3 : 4;
      TByteReader p(buf, afterHeader);
      TZVLogPalette lp;
      for (uint32_t i = 0; i < count; ++i) {
        auto e = p.ReadSpan(entry);
        // The file stores blue, green, red; e[0] is blue and ends up in the low byte.
        colours.push_back(e[0] | (e[1] << 8) | (e[2] << 16));
        lp.Entries.push_back({e[2], e[1], e[0], 0});
      }
      afterHeader = p.Position();
      palette = CreatePalette(lp);
    } else {
      palette = nullptr;
    }

    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, and (240 + 31) / 32 * 4 =
    // 32 bytes.
    const size_t stride = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
    const size_t rowsStart = pixelOffset ? pixelOffset : afterHeader;
    // Done once for all rows and before the output is sized, since the loop below reads through a
    // plain pointer without checks of its own.
    CheckRange(buf.size(), rowsStart, stride * static_cast<size_t>(height)); // raises ERangeError if short
    // Emptied first, so that the format change has no pixels to touch and the final SetSize has no
    // old ones to copy.
    out.SetSize(0, 0);
    out.SetPixelFormat(pf24bit);
    out.SetSize(static_cast<int>(width), static_cast<int>(height));
    const TMaskField fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t* src = buf.data() + rowsStart + static_cast<size_t>(y) * stride;
      uint8_t* dst = out.ScanLine(static_cast<int>(topDown ? y : height - 1 - y));
      for (int64_t x = 0; x < width; ++x, dst += 4) {
        uint32_t c;
        switch (bpp) {
        case 1: case 4: case 8: {
          const size_t bit = static_cast<size_t>(x) * bpp;
          // The leftmost pixel sits in the highest bits: with 4 bits per pixel, x = 0 shifts by 4
          // and x = 1 shifts by 0.
          const unsigned idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          // A short colour table may leave indexes without an entry; those pixels turn black.
          c = idx < colours.size() ? colours[idx] : 0;
          dst[0] = c & 0xFF, dst[1] = (c >> 8) & 0xFF, dst[2] = (c >> 16) & 0xFF, dst[3] = 0;
          break;
        }
        case 16:
        case 32:
          if (bpp == 32 && compression == BI_RGB) {
            // The stored order already matches the bitmap's, and the fourth byte is taken over as
            // it stands.
            std::memcpy(dst, src + x * 4, 4);
            break;
          }
          c = bpp == 16 ? GetU16(buf, rowsStart + y * stride + x * 2) : GetU32(buf, rowsStart + y * stride + x * 4);
          dst[0] = fb.Get(c), dst[1] = fg.Get(c), dst[2] = fr.Get(c), dst[3] = fa.Get(c);
          break;
        default: // 24
          dst[0] = src[x * 3], dst[1] = src[x * 3 + 1], dst[2] = src[x * 3 + 2], dst[3] = 0;
        }
      }
    }
    // Reports the depth of the file, although the pixels are held as four bytes each. For 16 bits
    // the green mask decides: 0x03E0 is the five-bit form, anything else counts as pf16bit.
    format = bpp == 1    ? pf1bit
             : bpp == 4  ? pf4bit
             : bpp == 8  ? pf8bit
             : bpp == 16 ? (masks[1] == 0x03E0 ? pf15bit : pf16bit)
             : bpp == 24 ? pf24bit
                         : pf32bit;
    return rowsStart + stride * static_cast<size_t>(height);
  } catch (const ERangeError&) {
    Invalid(SInvalidBitmap, "truncated");
  }
}

// Decodes into a separate bitmap, so a failure leaves this one as it was. The transparency flag
// survives the load.
size_t TBitmap::LoadFromDib(std::span<const uint8_t> dib, int heightOverride) {
  TBitmap loaded;
  TPixelFormat format = pf24bit;
  HPALETTE palette;
  const size_t end = DecodeDib(dib, 0, 0, heightOverride, loaded, format, palette);
  // Set directly, because SetPixelFormat would zero the fourth byte just decoded for a 32-bit
  // picture.
  loaded.FPixelFormat = format;
  loaded.FPalette = std::move(palette);
  loaded.FTransparent = FTransparent;
  Assign(loaded);
  return end;
}

// Empties the bitmap before looking at the data, so unlike LoadFromDib a failed load leaves it
// empty. The smallest accepted file is the 14-byte file header plus the 12-byte short header.
void TBitmap::LoadFromBytes(std::span<const uint8_t> bytes) {
  FWidth = FHeight = 0;
  FPixels.clear();
  FPalette = nullptr;
  if (bytes.size() < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M') Invalid(SInvalidBitmap);
  const uint32_t offBits = GetU32(bytes, 10);
  if (offBits >= bytes.size() || offBits < 14 + 12) Invalid(SInvalidBitmap, "bad pixel offset");
  TBitmap loaded;
  TPixelFormat format = pf24bit;
  HPALETTE palette;
  DecodeDib(bytes, 14, offBits, 0, loaded, format, palette);
  loaded.FPixelFormat = format;
  loaded.FPalette = std::move(palette);
  loaded.FTransparent = FTransparent;
  Assign(loaded);
}

// Writes 32 bits for pf32bit and 24 bits for every other format, so palette pictures are saved
// without their table. Fields not set below, such as the compression, and the row padding stay
// zero from the buffer's initial fill.
void TBitmap::SaveToStream(TStream& stream) const {
  const int bpp = FPixelFormat == pf32bit ? 32 : 24;
  const size_t stride = (static_cast<size_t>(FWidth) * bpp + 31) / 32 * 4;
  const size_t imageSize = stride * static_cast<size_t>(FHeight);
  const size_t total = 14 + 40 + imageSize;
  std::vector<uint8_t> out(total, 0);
  out[0] = 'B', out[1] = 'M';
  PutU32(out, 2, static_cast<uint32_t>(total));
  PutU32(out, 10, 14 + 40);
  PutU32(out, 14, 40);
  PutI32(out, 18, FWidth);
  PutI32(out, 22, FHeight);
  PutU16(out, 26, 1);
  PutU16(out, 28, static_cast<uint16_t>(bpp));
  PutU32(out, 34, static_cast<uint32_t>(imageSize));
  PutU32(out, 38, 3780); // 96 dots per inch in pixels per metre
  PutU32(out, 42, 3780);
  for (int y = 0; y < FHeight; ++y) {
    const uint8_t* src = ScanLine(y);
    // Rows are written bottom up, as the positive height in the header says: the top row lands
    // last in the file.
    uint8_t* dst = &out[54 + static_cast<size_t>(FHeight - 1 - y) * stride];
    for (int x = 0; x < FWidth; ++x)
      if (bpp == 32)
        std::memcpy(dst + x * 4, src + x * 4, 4);
      else
        std::memcpy(dst + x * 3, src + x * 4, 3);
  }
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// ----- TPngImage -------------------------------------------------------------------------------------------

namespace {

// libpng's simplified interface keeps its long jumps inside the library and reports failure in the
// image's message, so these wrappers need no jump buffer of their own.
bool PngDecode(std::span<const uint8_t> bytes, TBitmap& out, bool& hasAlpha, std::string& message) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    message = image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 || !SizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    message = "too large";
    return false;
  }
  // Must be read before the next line replaces the file's format with the one wanted for the
  // output.
  hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_BGRA;
  out.SetPixelFormat(pf32bit);
  out.SetSizeForOverwrite(static_cast<int>(image.width), static_cast<int>(image.height));
  // A row stride of 0 tells libpng that rows follow each other without gaps, which is how TBitmap
  // lays out its four-byte pixels.
  if (!png_image_finish_read(&image, nullptr, out.ScanLine(0), 0, nullptr)) {
    message = image.message;
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  return true;
}

// The direct reader: for the pictures the simplified interface would hand over as they are stored (8 bits
// or fewer per sample, no transparency chunk, sRGB or no gamma), libpng's own transforms write the rows
// straight into the bitmap as blue, green, red and a zero fourth byte, and no pass over the pixels follows.
// Everything else goes through the simplified interface, which converts gamma, 16-bit samples and colour
// keys as it always has.
struct TPngDirect {
  // A view, not a copy: the caller's bytes must stay alive until decoding is over.
  std::span<const uint8_t> Bytes;
  size_t Pos = 0;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  char Message[128] = {};
  png_uint_32 Width = 0, Height = 0;
  bool HasAlpha = false;
  png_bytepp Rows = nullptr;
};

// libpng does not allow its error handler to return. The text is copied into the state first, and
// the jump then lands in whichever of the two functions below set the jump point last.
void PngDirectError(png_structp png, png_const_charp message) {
  auto* st = static_cast<TPngDirect*>(png_get_error_ptr(png));
  std::snprintf(st->Message, sizeof st->Message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void PngDirectWarning(png_structp, png_const_charp) {}

void PngDirectRead(png_structp png, png_bytep data, size_t length) {
  auto* st = static_cast<TPngDirect*>(png_get_io_ptr(png));
  // Pos never passes the size, so the subtraction cannot wrap, and a request that is too long
  // fails before any byte is copied.
  if (length > st->Bytes.size() - st->Pos) png_error(png, "Read beyond end of data");
  std::memcpy(data, st->Bytes.data() + st->Pos, length);
  st->Pos += length;
}

enum class TPngDirectResult { Done, Failed, NotDirect };

// The header and the transforms. Nothing here has a destructor: libpng leaves by a long jump.
TPngDirectResult PngDirectHeader(TPngDirect* st) {
  if (setjmp(png_jmpbuf(st->Png))) return TPngDirectResult::Failed;
  png_set_read_fn(st->Png, st, PngDirectRead);
  png_set_benign_errors(st->Png, 1);
#ifdef PNG_IGNORE_ADLER32
  // Every chunk's CRC still guards the compressed bytes as stored; the zlib checksum over the inflated
  // rows would only repeat that check, at the cost of one more pass over every pixel.
  png_set_option(st->Png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(st->Png, st->Info);
  const int depth = png_get_bit_depth(st->Png, st->Info);
  const int type = png_get_color_type(st->Png, st->Info);
  // NotDirect is no error: it sends the picture to the simplified reader, and nothing has been
  // written to the bitmap yet.
  if (depth > 8 || png_get_valid(st->Png, st->Info, PNG_INFO_tRNS)) return TPngDirectResult::NotDirect;
  // The simplified interface converts to sRGB: a gamma that differs from it by more than libpng's own
  // threshold would change the pixels, so such files take that path.
  png_fixed_point gamma = 0;
  // Gamma is stored times 100000; 1/2.2 is about 45455, so values from 0.45 to 0.46 count as sRGB.
  // A file without a gamma chunk stays on this path.
  if (png_get_gAMA_fixed(st->Png, st->Info, &gamma) && (gamma < 45000 || gamma > 46000))
    return TPngDirectResult::NotDirect;
  st->Width = png_get_image_width(st->Png, st->Info);
  st->Height = png_get_image_height(st->Png, st->Info);
  st->HasAlpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
  // These transforms bring every accepted layout to the same four bytes: palette and grey become
  // RGB, the order turns to blue first, and a zero filler takes the place of a missing alpha.
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st->Png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(st->Png);
  if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(st->Png);
  png_set_bgr(st->Png);
  if (!st->HasAlpha) png_set_filler(st->Png, 0, PNG_FILLER_AFTER);
  // Lets png_read_image run all passes of an interlaced file and merge them into full rows.
  png_set_interlace_handling(st->Png);
  png_read_update_info(st->Png, st->Info);
  // The row pointers made later assume exactly four bytes per pixel; with any other row size
  // libpng would write past or short of a bitmap row.
  if (png_get_rowbytes(st->Png, st->Info) != static_cast<size_t>(st->Width) * 4) return TPngDirectResult::NotDirect;
  return TPngDirectResult::Done;
}

TPngDirectResult PngDirectRows(TPngDirect* st) {
  // A jump point is valid only while the function that set it is running, so the one from
  // PngDirectHeader cannot be used here.
  if (setjmp(png_jmpbuf(st->Png))) return TPngDirectResult::Failed;
  png_read_image(st->Png, st->Rows);
  return TPngDirectResult::Done;
}

struct TPngDirectStructs {
  TPngDirect* St;
  // Runs on each return from PngDecodeDirect and on exceptions, so the libpng structures are
  // released even when the bitmap or the row table cannot be allocated.
  ~TPngDirectStructs() { png_destroy_read_struct(&St->Png, &St->Info, nullptr); }
};

// Each NotDirect answer comes before the bitmap is touched, so the caller can start again with
// PngDecode. Once the header has been accepted the result is Done or Failed.
TPngDirectResult PngDecodeDirect(std::span<const uint8_t> bytes, TBitmap& out, bool& hasAlpha, std::string& message) {
  TPngDirect st;
  st.Bytes = bytes;
  st.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, PngDirectError, PngDirectWarning);
  if (!st.Png) return TPngDirectResult::NotDirect;
  TPngDirectStructs guard{&st};
  st.Info = png_create_info_struct(st.Png);
  if (!st.Info) return TPngDirectResult::NotDirect;
  const TPngDirectResult header = PngDirectHeader(&st);
  if (header != TPngDirectResult::Done) {
    message = st.Message;
    return header;
  }
  if (st.Width == 0 || st.Height == 0 || !SizeAllowed(st.Width, st.Height)) {
    message = "too large";
    return TPngDirectResult::Failed;
  }
  out.SetPixelFormat(st.HasAlpha ? pf32bit : pf24bit);
  out.SetSizeForOverwrite(static_cast<int>(st.Width), static_cast<int>(st.Height));
  // The table lives in this frame, not in PngDirectRows, so that the long jump does not pass over
  // its destructor.
  std::vector<png_bytep> rows(st.Height);
  for (png_uint_32 y = 0; y < st.Height; ++y) rows[y] = out.ScanLine(static_cast<int>(y));
  st.Rows = rows.data();
  if (PngDirectRows(&st) != TPngDirectResult::Done) {
    message = st.Message;
    return TPngDirectResult::Failed;
  }
  hasAlpha = st.HasAlpha;
  return TPngDirectResult::Done;
}

} // namespace

// All old content goes first, so a failed load leaves an empty picture and not the previous one.
void TPngImage::LoadFromBytes(std::span<const uint8_t> bytes) {
  FData.clear();
  FBitmap.SetSize(0, 0);
  FBitmap.SetPalette({});
  FBitmap.SetTransparent(false);
  FAlpha.clear();
  FHasAlpha = false;
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), signature, 8) != 0) Invalid(SInvalidPng, "no signature");
  // Decoded in place: a picture of many megapixels is not copied once more on its way in.
  bool hasAlpha = false;
  std::string message;
  TPngDirectResult direct = PngDecodeDirect(bytes, FBitmap, hasAlpha, message);
  // The second reader runs only when the first declined the file, not when it found it broken.
  if (direct == TPngDirectResult::NotDirect)
    direct = PngDecode(bytes, FBitmap, hasAlpha, message) ? TPngDirectResult::Done : TPngDirectResult::Failed;
  if (direct == TPngDirectResult::Failed) {
    FBitmap.SetSize(0, 0);
    Invalid(SInvalidPng, message.c_str());
  }
  const int w = FBitmap.GetWidth(), h = FBitmap.GetHeight();
  // Alpha moves into a plane of its own, one byte per pixel, and has to be copied before the
  // switch to pf24bit wipes it from the pixels.
  if (hasAlpha) {
    FAlpha.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = FBitmap.ScanLine(y);
      uint8_t* alpha = &FAlpha[static_cast<size_t>(y) * w];
      for (int x = 0; x < w; ++x) alpha[x] = row[x * 4 + 3];
    }
  }
  FBitmap.SetPixelFormat(pf24bit); // clears the fourth byte of every pixel
  FHasAlpha = hasAlpha;
  // Kept only after a complete decode, so SaveToStream does not write out bytes of a file that was
  // refused.
  FData.assign(bytes.begin(), bytes.end());
}

// A picture not changed since loading goes out byte for byte. Otherwise the colours and the alpha
// plane are woven together again and encoded.
void TPngImage::SaveToStream(TStream& stream) const {
  if (!FData.empty()) {
    stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
    return;
  }
  if (FBitmap.GetEmpty()) throw EInvalidGraphicOperation(u"Cannot save an empty PNG image");
  const int w = FBitmap.GetWidth(), h = FBitmap.GetHeight();
  const size_t channels = FHasAlpha ? 4 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = FBitmap.ScanLine(y);
    uint8_t* dst = &pixels[static_cast<size_t>(y) * w * channels];
    for (int x = 0; x < w; ++x) {
      // Copies blue, green and red and drops the unused fourth byte; with alpha, the next line
      // fills that place from the plane.
      std::memcpy(dst + x * channels, src + x * 4, 3);
      if (FHasAlpha) dst[x * channels + 3] = FAlpha[static_cast<size_t>(y) * w + x];
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = FHasAlpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second one writes and sets
  // size to the bytes used.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
    throw EInvalidGraphicOperation(AsciiToUtf16(std::string("PNG encoding failed: ") + image.message));
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
    throw EInvalidGraphicOperation(AsciiToUtf16(std::string("PNG encoding failed: ") + image.message));
  stream.WriteBuffer(out.data(), static_cast<int64_t>(size));
}

// The new picture starts without an alpha channel, even when the source is pf32bit: the format
// change clears its fourth byte.
void TPngImage::Assign(const TBitmap& source) {
  FData.clear();
  FBitmap.Assign(source);
  FBitmap.SetPixelFormat(pf24bit);
  FAlpha.clear();
  FHasAlpha = false;
}

// Adds a fully opaque channel, or leaves an existing one alone. The stored file is dropped because
// it does not contain the new channel.
void TPngImage::CreateAlpha() {
  if (FHasAlpha) return;
  FData.clear();
  FAlpha.assign(static_cast<size_t>(FBitmap.GetWidth()) * FBitmap.GetHeight(), 255);
  FHasAlpha = true;
}

uint8_t* TPngImage::AlphaScanline(int row) {
  // The checks of the const version run first, so a call that raises leaves the stored file bytes
  // in place.
  const uint8_t* p = static_cast<const TPngImage*>(this)->AlphaScanline(row);
  FData.clear(); // the caller may change the channel
  return const_cast<uint8_t*>(p);
}

const uint8_t* TPngImage::AlphaScanline(int row) const {
  if (!FHasAlpha) throw EInvalidGraphicOperation(u"The PNG image has no alpha channel");
  if (row < 0 || row >= FBitmap.GetHeight() || FBitmap.GetWidth() == 0)
    throw EInvalidGraphicOperation(u"Scan line index out of range");
  return &FAlpha[static_cast<size_t>(row) * FBitmap.GetWidth()];
}

// ----- TJPEGImage ------------------------------------------------------------------------------------------

void TJPEGImage::SetPalette(HPALETTE palette) {
  // Other pixel formats ignore the palette without an error.
  if (FPixelFormat == jf8Bit) FPalette = std::move(palette);
}

namespace {

// libjpeg state of one decode or encode, kept on the heap and reached through one pointer that is set
// before the jump point, so nothing the long jump skips needs a destructor.
struct TJpegError {
  // Must stay the first member: the callbacks get a pointer to this part and cast it to the whole
  // TJpegError.
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  bool PrematureEnd; // the data ended before the image did
};

constexpr int MaxJpegScans = 500; // progressive files with more scans only cost time

// libjpeg expects this handler not to return. The message is formatted while the decoder still
// exists, then control goes back to the setjmp of the running pass.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  // Negative levels are warnings, after which libjpeg carries on and fills in the lost data. Only
  // an early end of the data is remembered, and JpegReadPixels makes it a failure after the last
  // row.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->PrematureEnd = true;
}

// libjpeg calls this again and again while it works, which allows a decode to be stopped in the
// middle. Encoders are left alone.
void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > MaxJpegScans) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    std::snprintf(err->Message, sizeof err->Message, "more than %d scans", MaxJpegScans);
    std::longjmp(err->Jump, 1);
  }
}

struct TJpegDecode {
  jpeg_decompress_struct Info;
  TJpegError Error;
  jpeg_progress_mgr Progress;
  const uint8_t* Data;
  size_t Size;
  int Width, Height;
  uint8_t* Pixels;     // set by the caller between the two passes: Width * Height * 4 bytes
  std::vector<uint8_t>* Row;
};

// Has to come before JpegReadHeader, because creating the decoder can already report an error
// through these handlers.
void JpegSetup(TJpegDecode* st) {
  st->Info.err = jpeg_std_error(&st->Error.Mgr);
  st->Error.Mgr.error_exit = JpegErrorExit;
  st->Error.Mgr.emit_message = JpegEmitMessage;
  st->Error.Message[0] = 0;
  st->Error.PrematureEnd = false;
}

// First pass: the header only. False with a message on failure; the decoder is destroyed then.
bool JpegReadHeader(TJpegDecode* st) {
  // On success the decoder stays alive for JpegReadPixels, so a caller that gives up between the
  // passes must destroy it itself.
  if (setjmp(st->Error.Jump)) {
    jpeg_destroy_decompress(&st->Info);
    return false;
  }
  jpeg_create_decompress(&st->Info);
  // Set after the creation call, which clears the decoder structure.
  st->Progress.progress_monitor = JpegProgress;
  st->Info.progress = &st->Progress;
  jpeg_mem_src(&st->Info, st->Data, static_cast<unsigned long>(st->Size));
  jpeg_read_header(&st->Info, TRUE);
  st->Info.mem->max_memory_to_use = 256L * 1024 * 1024;
  const J_COLOR_SPACE cs = st->Info.jpeg_color_space;
  // libjpeg does not turn CMYK or YCCK into RGB, so for both it is asked for CMYK, and
  // JpegReadPixels does the rest.
  st->Info.out_color_space = cs == JCS_CMYK || cs == JCS_YCCK ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(&st->Info);
  st->Width = static_cast<int>(std::min<JDIMENSION>(st->Info.output_width, INT32_MAX));
  st->Height = static_cast<int>(std::min<JDIMENSION>(st->Info.output_height, INT32_MAX));
  return true;
}

// Second pass: the pixels, into st->Pixels. The decoder is destroyed either way.
bool JpegReadPixels(TJpegDecode* st) {
  // The frame that held the first jump point is gone, so this pass sets its own before calling the
  // library.
  if (setjmp(st->Error.Jump)) {
    jpeg_destroy_decompress(&st->Info);
    return false;
  }
  jpeg_start_decompress(&st->Info);
  const int comps = st->Info.output_components;
  const bool cmyk = st->Info.out_color_space == JCS_CMYK;
  // Adobe writes CMYK inverted; the other writers are rare enough to ignore.
  const bool inverted = cmyk && st->Info.saw_Adobe_marker;
  while (st->Info.output_scanline < st->Info.output_height) {
    const JDIMENSION y = st->Info.output_scanline;
    JSAMPROW row = st->Row->data();
    if (jpeg_read_scanlines(&st->Info, &row, 1) != 1) break;
    uint8_t* dst = st->Pixels + static_cast<size_t>(y) * st->Width * 4;
    for (int x = 0; x < st->Width; ++x, dst += 4) {
      const uint8_t* s = row + static_cast<size_t>(x) * comps;
      if (cmyk) {
        int c = s[0], m = s[1], ye = s[2], k = s[3];
        // From here on 255 means no ink. That is how inverted files already store it, so only the
        // others are flipped.
        if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        // Each colour is dimmed by black: with c = 128 and k = 128 red becomes 128 * 128 / 255 =
        // 64, and k = 0 gives black whatever the colour.
        dst[0] = static_cast<uint8_t>(ye * k / 255);
        dst[1] = static_cast<uint8_t>(m * k / 255);
        dst[2] = static_cast<uint8_t>(c * k / 255);
      } else {
        // libjpeg delivers red first, while the bitmap wants blue first.
        dst[0] = s[2], dst[1] = s[1], dst[2] = s[0];
      }
      dst[3] = 0;
    }
  }
  jpeg_finish_decompress(&st->Info);
  jpeg_destroy_decompress(&st->Info);
  // The flag lies in the error record and not in the decoder, so it can still be read after the
  // destruction.
  if (st->Error.PrematureEnd) {
    std::snprintf(st->Error.Message, sizeof st->Error.Message, "premature end of data");
    return false;
  }
  return true;
}

struct TJpegEncode {
  jpeg_compress_struct Info;
  TJpegError Error;
  const TBitmap* Source;
  int Quality;
  unsigned char* Out; // malloc'ed by libjpeg's memory destination
  unsigned long OutSize;
  std::vector<uint8_t>* Row;
};

// A failure destroys the compressor but not the output buffer; that remains the caller's to free
// in both cases.
bool JpegEncode(TJpegEncode* st) {
  st->Info.err = jpeg_std_error(&st->Error.Mgr);
  st->Error.Mgr.error_exit = JpegErrorExit;
  st->Error.Mgr.emit_message = JpegEmitMessage;
  if (setjmp(st->Error.Jump)) {
    jpeg_destroy_compress(&st->Info);
    return false;
  }
  jpeg_create_compress(&st->Info);
  jpeg_mem_dest(&st->Info, &st->Out, &st->OutSize);
  st->Info.image_width = static_cast<JDIMENSION>(st->Source->GetWidth());
  st->Info.image_height = static_cast<JDIMENSION>(st->Source->GetHeight());
  st->Info.input_components = 3;
  st->Info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so it must be set before, and the quality
  // after, as this call resets the tables.
  jpeg_set_defaults(&st->Info);
  jpeg_set_quality(&st->Info, st->Quality, TRUE);
  jpeg_start_compress(&st->Info, TRUE);
  while (st->Info.next_scanline < st->Info.image_height) {
    // The scan line is repacked from four bytes with blue first to three bytes with red first.
    const uint8_t* src = st->Source->ScanLine(static_cast<int>(st->Info.next_scanline));
    uint8_t* dst = st->Row->data();
    for (JDIMENSION x = 0; x < st->Info.image_width; ++x)
      dst[x * 3] = src[x * 4 + 2], dst[x * 3 + 1] = src[x * 4 + 1], dst[x * 3 + 2] = src[x * 4];
    JSAMPROW row = dst;
    jpeg_write_scanlines(&st->Info, &row, 1);
  }
  jpeg_finish_compress(&st->Info);
  jpeg_destroy_compress(&st->Info);
  return true;
}

} // namespace

// Decodes in two passes, so that the size from the header can be checked and the memory taken
// before any pixel is read. The passes hold no C++ objects; the row buffer and the bitmap belong
// to this function and are reached through pointers.
void TJPEGImage::LoadFromBytes(std::span<const uint8_t> bytes) {
  FData.clear();
  FBitmap.SetSize(0, 0);
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) Invalid(SInvalidJpeg, "no start of image");
  auto st = std::make_unique<TJpegDecode>();
  std::vector<uint8_t> row;
  st->Data = bytes.data();
  st->Size = bytes.size();
  st->Row = &row;
  JpegSetup(st.get());
  if (!JpegReadHeader(st.get())) Invalid(SInvalidJpeg, st->Error.Message);
  TBitmap bitmap;
  // The first pass left the decoder open, so an exception raised here has to destroy it before
  // moving on.
  try {
    if (st->Width <= 0 || st->Height <= 0 || !SizeAllowed(st->Width, st->Height)) Invalid(SInvalidJpeg, "bad size");
    bitmap.SetSize(st->Width, st->Height);
    // At least four bytes per pixel, so that both RGB and CMYK rows fit.
    row.resize(static_cast<size_t>(st->Width) * std::max(st->Info.output_components, 4));
  } catch (...) {
    jpeg_destroy_decompress(&st->Info);
    throw;
  }
  st->Pixels = bitmap.ScanLine(0);
  if (!JpegReadPixels(st.get())) Invalid(SInvalidJpeg, st->Error.Message);
  // Only a complete decode reaches the picture: after a failure it is empty, not half filled.
  FBitmap.Assign(bitmap);
  FData.assign(bytes.begin(), bytes.end());
}

void TJPEGImage::SaveToStream(TStream& stream) const {
  if (!FData.empty()) {
    stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
    return;
  }
  if (FBitmap.GetEmpty()) throw EInvalidGraphicOperation(u"Cannot save an empty JPEG image");
  auto st = std::make_unique<TJpegEncode>();
  std::vector<uint8_t> row(static_cast<size_t>(FBitmap.GetWidth()) * 3);
  st->Source = &FBitmap;
  st->Quality = std::clamp(FQuality, 1, 100);
  st->Out = nullptr;
  st->OutSize = 0;
  st->Row = &row;
  const bool ok = JpegEncode(st.get());
  std::vector<uint8_t> out;
  if (ok && st->Out) out.assign(st->Out, st->Out + st->OutSize);
  // Freed with free, as libjpeg's memory destination uses malloc, and before the possible throw
  // below; a null pointer does no harm.
  std::free(st->Out);
  if (!ok) throw EInvalidGraphicOperation(AsciiToUtf16(std::string("JPEG encoding failed: ") + st->Error.Message));
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// Dropping the loaded file makes the next save encode the new pixels at the current quality.
void TJPEGImage::Assign(const TBitmap& source) {
  FData.clear();
  FBitmap.Assign(source);
  FBitmap.SetPixelFormat(pf24bit);
}

// ----- TIcon, TMetafile, TGIFImage ---------------------------------------------------------------------------

void TIcon::LoadFromBytes(std::span<const uint8_t> bytes) {
  FData.clear();
  FColor.reset();
  FMask.reset();
  try {
    TByteReader r(bytes);
    const uint16_t reserved = r.Read<uint16_t>();
    const uint16_t type = r.Read<uint16_t>();
    const uint16_t count = r.Read<uint16_t>();
    // Type 1 is an icon and type 2 a cursor; both have the same directory layout.
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) Invalid(SInvalidIcon);
    // The largest image, and among those the one with the most colours.
    size_t best = 0;
    int64_t bestArea = -1;
    int bestBits = -1;
    for (uint16_t i = 0; i < count; ++i) {
      const size_t e = 6 + static_cast<size_t>(i) * 16;
      CheckRange(bytes.size(), e, 16);
      // A side is one byte in the directory, so 256 is stored as 0.
      const int w = bytes[e] ? bytes[e] : 256, h = bytes[e + 1] ? bytes[e + 1] : 256;
      const uint32_t size = GetU32(bytes, e + 8), offset = GetU32(bytes, e + 12);
      // Every entry is checked, not just the one chosen, so a single bad range rejects the whole
      // file.
      CheckRange(bytes.size(), offset, size);
      int bits = GetU16(bytes, e + 6);
      // When the directory gives no depth it is taken from the image's own header, where the bit
      // count is at offset 14.
      if (bits == 0 && size >= 16)
        bits = bytes[offset] == 0x89 ? 32 : GetU16(bytes, offset + 14); // PNG images are full colour
      // Among a 32 x 32 image of 8 bits, one of 32 bits and a 16 x 16 image, the 32-bit one wins.
      // With equal size and depth the first stays.
      if (int64_t(w) * h > bestArea || (int64_t(w) * h == bestArea && bits > bestBits)) {
        best = e;
        bestArea = int64_t(w) * h;
        bestBits = bits;
      }
    }
    const auto image = bytes.subspan(GetU32(bytes, best + 12), GetU32(bytes, best + 8));
    auto color = std::make_unique<TBitmap>();
    auto mask = std::make_unique<TBitmap>();
    if (image.size() >= 8 && image[0] == 0x89 && image[1] == 'P') {
      TPngImage png;
      png.LoadFromBytes(image);
      const int w = png.GetWidth(), h = png.GetHeight();
      color->Assign(png.Bitmap());
      // The format comes before the alpha bytes, since entering pf32bit zeroes the fourth byte.
      color->SetPixelFormat(pf32bit);
      mask->SetSize(w, h);
      for (int y = 0; y < h; ++y) {
        uint8_t* c = color->ScanLine(y);
        uint8_t* m = mask->ScanLine(y);
        const uint8_t* a = png.HasAlpha() ? png.AlphaScanline(y) : nullptr;
        for (int x = 0; x < w; ++x) {
          c[x * 4 + 3] = a ? a[x] : 255;
          // Only fully transparent pixels become white in the mask; partly transparent ones stay
          // black and rely on the alpha stored in the colour bitmap.
          if (a && a[x] == 0) std::memset(m + x * 4, 0xFF, 3);
        }
      }
    } else {
      if (image.size() < 16) Invalid(SInvalidIcon, "truncated");
      const int32_t headerHeight = GetI32(image, 8);
      // The height covers the colour rows and an equal number of mask rows, so a 32-pixel icon
      // says 64 and an odd value cannot be right.
      if (headerHeight <= 1 || headerHeight % 2 != 0) Invalid(SInvalidIcon, "bad size");
      const int h = headerHeight / 2;
      size_t end;
      try {
        end = color->LoadFromDib(image, h);
      } catch (const EInvalidGraphic& e) {
        Invalid(SInvalidIcon, Utf16ToUtf8(e.Message()).c_str());
      }
      color->SetPixelFormat(color->GetPixelFormat() == pf32bit ? pf32bit : pf24bit);
      const int w = color->GetWidth();
      // Mask rows have one bit per pixel, padded to four bytes: a width of 48 takes 8 bytes.
      const size_t stride = (static_cast<size_t>(w) + 31) / 32 * 4;
      CheckRange(image.size(), end, stride * static_cast<size_t>(h));
      mask->SetSize(w, h);
      for (int y = 0; y < h; ++y) {
        // The mask starts where the colour rows end and is stored bottom row first as well. A set
        // bit becomes a white pixel, which marks transparency.
        const uint8_t* src = image.data() + end + static_cast<size_t>(h - 1 - y) * stride;
        uint8_t* m = mask->ScanLine(y);
        for (int x = 0; x < w; ++x)
          if ((src[x / 8] >> (7 - x % 8)) & 1) std::memset(m + x * 4, 0xFF, 3);
      }
    }
    mask->SetPixelFormat(pf1bit);
    TZVLogPalette mono;
    mono.Entries = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    mask->SetPalette(CreatePalette(mono));
    // The members are filled only after the colours and the mask are both complete, so a bad file
    // does not leave one without the other.
    FColor = std::move(color);
    FMask = std::move(mask);
    FData.assign(bytes.begin(), bytes.end());
  } catch (const ERangeError&) {
    FColor.reset();
    FMask.reset();
    Invalid(SInvalidIcon, "truncated");
  } catch (const EInvalidGraphic& e) {
    FColor.reset();
    FMask.reset();
    // An error that already names the icon goes on unchanged; one from the PNG or bitmap reader is
    // wrapped, so that callers see an icon error with the cause in brackets.
    if (Utf16ToUtf8(e.Message()).rfind(SInvalidIcon, 0) == 0) throw;
    Invalid(SInvalidIcon, Utf16ToUtf8(e.Message()).c_str());
  }
}

void TIcon::SaveToStream(TStream& stream) const {
  if (!FData.empty()) stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

// The caller owns the copy and may change it without touching the icon. Null when no icon is
// loaded.
std::unique_ptr<TBitmap> TIcon::ColorBitmap() const {
  if (!FColor) return nullptr;
  auto b = std::make_unique<TBitmap>();
  b->Assign(*FColor);
  return b;
}

std::unique_ptr<TBitmap> TIcon::MaskBitmap() const {
  if (!FMask) return nullptr;
  auto b = std::make_unique<TBitmap>();
  b->Assign(*FMask);
  return b;
}

namespace {

// A header size in pixels at 96 per inch, rounded half away from zero, as the platform's MulDiv.
int ScaleToScreen(int64_t length, int64_t perInch) {
  // Only the magnitude matters, so mirrored frames give the same size: 2540 units at 2540 per inch
  // give 96 pixels. Oversized results are cut to the largest allowed dimension.
  if (length < 0) length = -length;
  const int64_t v = (length * 96 + perInch / 2) / perInch;
  return static_cast<int>(std::min<int64_t>(v, MaxGraphicDimension));
}

} // namespace

// Reads the size and kind from the header and keeps the bytes; the drawing records are not
// examined.
void TMetafile::LoadFromBytes(std::span<const uint8_t> bytes) {
  FData.clear();
  FWidth = FHeight = 0;
  FEnhanced = true;
  FInch = 0;
  constexpr uint32_t PlaceableKey = 0x9AC6CDD7;
  constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
  // A plain metafile header: type 1 (memory) or 2 (disk), a header of 9 words, version 0x100 or 0x300.
  auto wmfHeaderAt = [&](size_t o) {
    return bytes.size() >= o + 18 && (GetU16(bytes, o) == 1 || GetU16(bytes, o) == 2) && GetU16(bytes, o + 2) == 9 &&
           (GetU16(bytes, o + 4) == 0x100 || GetU16(bytes, o + 4) == 0x300);
  };
  // The placeable form puts 22 bytes with a bounding box and its units per inch in front of the
  // plain header of 18 bytes, and both must be there.
  if (bytes.size() >= 22 + 18 && GetU32(bytes, 0) == PlaceableKey) {
    if (!wmfHeaderAt(22)) Invalid(SInvalidMetafile);
    const uint16_t inch = GetU16(bytes, 14);
    if (inch == 0) Invalid(SInvalidMetafile, "no resolution");
    FWidth = ScaleToScreen(int64_t(GetI16(bytes, 10)) - GetI16(bytes, 6), inch);
    FHeight = ScaleToScreen(int64_t(GetI16(bytes, 12)) - GetI16(bytes, 8), inch);
    FEnhanced = false;
    FInch = inch;
  } else if (bytes.size() >= 88 && GetU32(bytes, 0) == 1 && GetU32(bytes, 40) == EmfSignature) {
    // The frame is in hundredths of a millimetre.
    FWidth = ScaleToScreen(int64_t(GetI32(bytes, 32)) - GetI32(bytes, 24), 2540);
    FHeight = ScaleToScreen(int64_t(GetI32(bytes, 36)) - GetI32(bytes, 28), 2540);
  } else if (wmfHeaderAt(0)) {
    FEnhanced = false; // a plain metafile does not tell its size
  } else {
    Invalid(SInvalidMetafile);
  }
  FData.assign(bytes.begin(), bytes.end());
}

void TMetafile::SaveToStream(TStream& stream) const {
  if (!FData.empty()) stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

// The size comes from the screen descriptor; 13 bytes are the signature plus that descriptor. No
// image data is decoded.
void TGIFImage::LoadFromBytes(std::span<const uint8_t> bytes) {
  FData.clear();
  FWidth = FHeight = 0;
  if (bytes.size() < 13 || (std::memcmp(bytes.data(), "GIF87a", 6) != 0 && std::memcmp(bytes.data(), "GIF89a", 6) != 0))
    Invalid(SInvalidGif);
  const int w = GetU16(bytes, 6), h = GetU16(bytes, 8);
  if (!SizeAllowed(w, h)) Invalid(SInvalidGif, "too large");
  FWidth = w;
  FHeight = h;
  FData.assign(bytes.begin(), bytes.end());
}

void TGIFImage::SaveToStream(TStream& stream) const {
  if (!FData.empty()) stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

// Names compare without regard to case, and an unknown one answers null. The register below is not
// consulted, so a class can be created without being registered.
std::unique_ptr<TGraphic> CreateGraphicByClassName(const UnicodeString& className) {
  if (SameText(className, u"TBitmap")) return std::make_unique<TBitmap>();
  if (SameText(className, u"TIcon")) return std::make_unique<TIcon>();
  if (SameText(className, u"TMetafile")) return std::make_unique<TMetafile>();
  if (SameText(className, u"TJPEGImage")) return std::make_unique<TJPEGImage>();
  if (SameText(className, u"TPngImage")) return std::make_unique<TPngImage>();
  if (SameText(className, u"TGIFImage")) return std::make_unique<TGIFImage>();
  return nullptr;
}

namespace {
std::vector<UnicodeString>& RegisteredGraphicClasses() {
  // Created on first use, so registration also works from the initialisers of other static
  // objects.
  static std::vector<UnicodeString> classes;
  return classes;
}
} // namespace

void RegisterGraphicClass(const UnicodeString& className) {
  // Builds a throwaway object to prove that the name can be created; the register therefore holds
  // only names that CreateGraphicByClassName knows.
  if (!CreateGraphicByClassName(className))
    throw EInvalidGraphic(u"Unknown picture class " + className);
  // Registering a name twice, even in another letter case, changes nothing.
  if (!IsGraphicClassRegistered(className)) RegisteredGraphicClasses().push_back(className);
}

bool IsGraphicClassRegistered(const UnicodeString& className) {
  const auto& classes = RegisteredGraphicClasses();
  return std::any_of(classes.begin(), classes.end(), [&](const UnicodeString& c) { return SameText(c, className); });
}

void UnregisterGraphicClasses() { RegisteredGraphicClasses().clear(); }

} // namespace qzr
