// The picture classes of the document model: bitmaps, icons, metafiles, JPEG, PNG and GIF pictures, each
// read from and written to a stream under the class name that ZVF and the component streams store
// ("TBitmap", "TIcon", ...). They are the model's own, free of any window system: the view draws them
// through its canvas, the writers save them, the RTF reader loads them.
//
// Notes on the design:
//  1. Every byte that a picture reads comes from a file or a note and is untrusted. Readers check every
//     size, count and offset against the bytes they have; no picture is larger than MaxGraphicDimension
//     on a side nor holds more than MaxGraphicPixels pixels, so a header never decides an allocation on
//     its own. A bad picture raises EInvalidGraphic with a text naming the format; never anything else.
//  2. File-format classes (icon, metafile, JPEG, PNG, GIF) keep the bytes they were loaded from and save
//     exactly those bytes until their pixels are changed, so a picture passes through unchanged.
//  3. A bitmap stores 4 bytes per pixel in blue, green, red, fourth-byte order, top row first, whatever its
//     PixelFormat: ScanLine answers rows of that layout. The fourth byte means something only at pf32bit
//     (an alpha value); changing to or from pf32bit clears it, as the platform's conversion through a
//     device-independent bitmap does. Paletted formats keep their colours unreduced and are saved at
//     24 bits.
#pragma once

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qzr {

// Storage of a bitmap's pixels. Elements are left uninitialised where the vector grows, so that a decoder
// writing every byte does not first pay for zeroing a picture of many megapixels (the bitmap zeroes what it
// must itself); large blocks are asked for on huge pages, which spares a page fault per 4 kB on first touch.
void* AllocatePixels(size_t bytes);
void FreePixels(void* p, size_t bytes) noexcept;
template <class T>
struct TPixelAllocator {
  using value_type = T;
  TPixelAllocator() = default;
  template <class U>
  TPixelAllocator(const TPixelAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocatePixels(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreePixels(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
  template <class U>
  bool operator==(const TPixelAllocator<U>&) const noexcept { return true; }
};

QZR_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
QZR_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)

inline constexpr int MaxGraphicDimension = 32768;            // pixels on either side
inline constexpr int64_t MaxGraphicPixels = 64 * 1024 * 1024; // width * height of one picture

// A logical palette as the platform's palette creation takes it.
struct TZVPaletteEntry {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Flags = 0;
  bool operator==(const TZVPaletteEntry&) const = default;
};
struct TZVLogPalette {
  uint16_t Version = 0x300;
  std::vector<TZVPaletteEntry> Entries; // 1 to 65535 entries make a valid palette
};
// A palette object (the platform's palette handle); shared, so that it lives as long as a picture holds it.
using HPALETTE = std::shared_ptr<const TZVLogPalette>;
// Null for an empty or oversized logical palette, as the platform's CreatePalette fails for those.
HPALETTE CreatePalette(const TZVLogPalette& logPalette);

class TGraphic {
public:
  virtual ~TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  virtual UnicodeString ClassName() const = 0;        // "TBitmap", "TPngImage", ...
  virtual UnicodeString DefaultExtension() const = 0; // without the dot: "bmp", "png", ...
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual bool GetEmpty() const { return GetWidth() == 0 || GetHeight() == 0; }
  virtual bool GetTransparent() const { return FTransparent; }
  virtual void SetTransparent(bool value) { FTransparent = value; }
  virtual HPALETTE GetPalette() const { return nullptr; }
  // A class that uses palettes takes the palette over; the others ignore it (GetPalette tells which).
  virtual void SetPalette(HPALETTE) {}

  // Reads the picture from the stream's position to its end (LoadFromBytes of those bytes).
  void LoadFromStream(TStream& stream);
  // Replaces the picture; on failure it raises EInvalidGraphic and the picture is left empty.
  virtual void LoadFromBytes(std::span<const uint8_t> bytes) = 0;
  virtual void SaveToStream(TStream& stream) const = 0;
  std::vector<uint8_t> SaveToBytes() const;

  // A number no other picture of the process has had, for caches of what a picture looks like on a device
  // (an address may come back for another picture once the first is freed).
  uint64_t Id() const { return FId; }

protected:
  TGraphic();
  bool FTransparent = false;

private:
  uint64_t FId;
};

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

class TBitmap : public TGraphic {
public:
  TBitmap() = default;
  UnicodeString ClassName() const override { return u"TBitmap"; }
  UnicodeString DefaultExtension() const override { return u"bmp"; }
  int GetWidth() const override { return FWidth; }
  int GetHeight() const override { return FHeight; }
  HPALETTE GetPalette() const override { return FPalette; }
  void SetPalette(HPALETTE palette) override { FPalette = std::move(palette); }

  // New pixels are black with a zero fourth byte; kept pixels keep their place. Raises EInvalidGraphic
  // beyond the size limits.
  void SetSize(int width, int height);
  // The same size check, but the pixels are left as they happen to be: for a reader that writes every
  // byte of every row at once, such as a decoder.
  void SetSizeForOverwrite(int width, int height);
  TPixelFormat GetPixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat format);
  // 4 bytes per pixel (blue, green, red, fourth); raises EInvalidGraphicOperation for a row outside.
  uint8_t* ScanLine(int row);
  const uint8_t* ScanLine(int row) const;
  void Assign(const TBitmap& source);

  // How a transparent bitmap picks its transparent colour: tmAuto (the bottom-left pixel) or tmFixed.
  enum TTransparentMode : uint8_t { tmAuto, tmFixed };
  TTransparentMode TransparentMode = tmAuto;
  int32_t TransparentColor = 0x1FFFFFFF; // a TColor; used in tmFixed

  // BMP files: 1, 4, 8, 16, 24 and 32 bits, uncompressed or with bit fields, bottom-up or top-down.
  // Saving writes 32 bits at pf32bit and 24 bits otherwise.
  void LoadFromBytes(std::span<const uint8_t> bytes) override;
  void SaveToStream(TStream& stream) const override;
  // A device-independent bitmap without file header (BITMAPINFOHEADER or BITMAPCOREHEADER first), as
  // icons and the clipboard hold them; the answer is the offset after the pixel rows.
  size_t LoadFromDib(std::span<const uint8_t> dib, int heightOverride = 0);

private:
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pf24bit;
  std::vector<uint8_t, TPixelAllocator<uint8_t>> FPixels; // FWidth * FHeight * 4 bytes, top row first
  HPALETTE FPalette;
};

// An icon file (one or more images); the largest image with the most colours is the icon's image.
class TIcon : public TGraphic {
public:
  TIcon() { FTransparent = true; }
  UnicodeString ClassName() const override { return u"TIcon"; }
  UnicodeString DefaultExtension() const override { return u"ico"; }
  int GetWidth() const override { return FColor ? FColor->GetWidth() : 0; }
  int GetHeight() const override { return FColor ? FColor->GetHeight() : 0; }
  void LoadFromBytes(std::span<const uint8_t> bytes) override;
  void SaveToStream(TStream& stream) const override;

  // New copies of the chosen image's colour bitmap (pf32bit for images with an alpha channel, else
  // pf24bit) and its mask (pf1bit: white where the icon is transparent, black where it shows); null
  // for an empty icon.
  std::unique_ptr<TBitmap> ColorBitmap() const;
  std::unique_ptr<TBitmap> MaskBitmap() const;

private:
  std::vector<uint8_t> FData; // the file as loaded
  std::unique_ptr<TBitmap> FColor;
  std::unique_ptr<TBitmap> FMask;
};

// A Windows metafile (placeable WMF or EMF). It cannot be drawn here; its bytes are kept and its size is
// taken from the header: the placeable bounds at their resolution, or the EMF frame, at 96 pixels per inch.
class TMetafile : public TGraphic {
public:
  TMetafile() { FTransparent = true; }
  UnicodeString ClassName() const override { return u"TMetafile"; }
  UnicodeString DefaultExtension() const override { return FEnhanced ? u"emf" : u"wmf"; }
  int GetWidth() const override { return FWidth; }
  int GetHeight() const override { return FHeight; }
  bool GetEmpty() const override { return FData.empty(); }
  bool GetEnhanced() const { return FEnhanced; }
  // Units per inch of a plain metafile: the placeable header's, 0 when the file does not tell. Setting it
  // changes nothing in the kept bytes.
  int GetInch() const { return FInch; }
  void SetInch(int inch) { FInch = inch; }
  void LoadFromBytes(std::span<const uint8_t> bytes) override;
  void SaveToStream(TStream& stream) const override;

private:
  std::vector<uint8_t> FData;
  bool FEnhanced = true;
  int FInch = 0;
  int FWidth = 0;
  int FHeight = 0;
};

enum TJPEGPixelFormat : uint8_t { jf24Bit, jf8Bit };

class TJPEGImage : public TGraphic {
public:
  TJPEGImage() = default;
  UnicodeString ClassName() const override { return u"TJPEGImage"; }
  UnicodeString DefaultExtension() const override { return u"jpg"; }
  int GetWidth() const override { return FBitmap.GetWidth(); }
  int GetHeight() const override { return FBitmap.GetHeight(); }
  bool GetTransparent() const override { return false; }
  void SetTransparent(bool) override {}
  TJPEGPixelFormat GetPixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TJPEGPixelFormat format) { FPixelFormat = format; }
  // Taken over only at jf8Bit, where the picture is drawn through a palette.
  HPALETTE GetPalette() const override { return FPalette; }
  void SetPalette(HPALETTE palette) override;
  int GetCompressionQuality() const { return FQuality; }
  void SetCompressionQuality(int quality) { FQuality = quality; }

  void LoadFromBytes(std::span<const uint8_t> bytes) override;
  // The loaded bytes, or a new encoding of the pixels after Assign.
  void SaveToStream(TStream& stream) const override;
  void Assign(const TBitmap& source);
  const TBitmap& Bitmap() const { return FBitmap; } // the decoded pixels, pf24bit

private:
  std::vector<uint8_t> FData; // the file as loaded; empty after Assign
  TBitmap FBitmap;
  TJPEGPixelFormat FPixelFormat = jf24Bit;
  HPALETTE FPalette;
  int FQuality = 90;
};

class TPngImage : public TGraphic {
public:
  TPngImage() = default;
  UnicodeString ClassName() const override { return u"TPngImage"; }
  UnicodeString DefaultExtension() const override { return u"png"; }
  int GetWidth() const override { return FBitmap.GetWidth(); }
  int GetHeight() const override { return FBitmap.GetHeight(); }
  bool GetTransparent() const override { return FHasAlpha; }

  void LoadFromBytes(std::span<const uint8_t> bytes) override;
  void SaveToStream(TStream& stream) const override;

  // Takes the colours of the bitmap; the picture has no alpha channel afterwards.
  void Assign(const TBitmap& source);
  bool HasAlpha() const { return FHasAlpha; }
  // Adds an alpha channel, every pixel opaque (255); nothing when there is one.
  void CreateAlpha();
  // One byte per pixel; raises EInvalidGraphicOperation without an alpha channel or for a row outside.
  uint8_t* AlphaScanline(int row);
  const uint8_t* AlphaScanline(int row) const;
  // The colours, pf24bit.
  const TBitmap& Bitmap() const { return FBitmap; }

private:
  std::vector<uint8_t> FData;  // the file as loaded; empty once the pixels may have changed
  TBitmap FBitmap;             // colours
  std::vector<uint8_t> FAlpha; // width * height alpha values, top row first; empty without alpha
  bool FHasAlpha = false;
};

// A GIF picture: bytes kept, size from the logical screen; frames are not decoded here.
class TGIFImage : public TGraphic {
public:
  TGIFImage() = default;
  UnicodeString ClassName() const override { return u"TGIFImage"; }
  UnicodeString DefaultExtension() const override { return u"gif"; }
  int GetWidth() const override { return FWidth; }
  int GetHeight() const override { return FHeight; }
  void LoadFromBytes(std::span<const uint8_t> bytes) override;
  void SaveToStream(TStream& stream) const override;

private:
  std::vector<uint8_t> FData;
  int FWidth = 0;
  int FHeight = 0;
};

// The largest picture that a reader accepts, in pixels; tests and fuzzing may lower it.
extern int64_t GraphicPixelLimit; // MaxGraphicPixels initially

// A new empty picture of the named class ("TBitmap", "TIcon", "TMetafile", "TJPEGImage", "TPngImage",
// "TGIFImage"); null for any other name. Class names match without regard to ASCII case, since the notes
// we read spell the same class in more than one way ("TPngImage", "TPNGImage").
std::unique_ptr<TGraphic> CreateGraphicByClassName(const UnicodeString& className);

// The class registry through which streamed documents create pictures by class name: only a registered
// class may be created from a name found in a file. Registering a name CreateGraphicByClassName does not
// know raises EInvalidGraphic; registering twice, in any case, is harmless.
void RegisterGraphicClass(const UnicodeString& className);
bool IsGraphicClassRegistered(const UnicodeString& className);
void UnregisterGraphicClasses();

} // namespace qzr
