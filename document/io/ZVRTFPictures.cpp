// The picture, object and field layer of the RTF reader: "pict" groups become pictures of the document
// model's classes, "object" groups hand their raw data to the user, and three field instructions are
// understood here: INCLUDEPICTURE (and IMPORT) bring in a linked picture, SYMBOL inserts one character of a
// symbol font, SEQ becomes a numbered sequence.
//
// A picture whose bytes no class decodes (damaged, compressed in a way we do not read, too large) is still
// reported, without a graphic, so that the user can show a placeholder and the rest of the document is
// read; only bytes that are no picture data at all end the read.
#include "document/io/ZVRTF.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "platform/ByteIO.h"
#include "platform/Exceptions.h"
#include "platform/TextCase.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace qzr {

namespace {

// The hooks are set at start-up of the document model; a reader used before it still works.
std::unique_ptr<TGraphic> NewGraphic(const UnicodeString& graphicClass) {
  return CreateGraphicHook ? CreateGraphicHook(graphicClass) : CreateGraphicDefault(graphicClass);
}
void AfterImport(TGraphic* graphic) {
  if (graphic && AfterImportGraphicHook) AfterImportGraphicHook(graphic);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }


std::u16string Trim(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  return std::u16string(s.substr(a, b - a));
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && WideUpperCase(s.substr(0, prefix.size())) == WideUpperCase(prefix);
}

bool IsDeviceBitmapDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// A device-dependent bitmap of 4 or 8 bits indexes the device's palette, which the file does not hold: the
// display's default one. 16 colours are the standard VGA colours; 256 are the 20 fixed system colours at
// both ends with a 6x6x6 colour cube and a grey ramp between them. Answered as 0xRRGGBB.
uint32_t DevicePaletteColor(int32_t bits, uint8_t index) {
  static constexpr uint32_t kVga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (bits == 4) return kVga[index & 15];
  static constexpr uint32_t kLow[10] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                        0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
  static constexpr uint32_t kHigh[10] = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                         0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (index < 10) return kLow[index];
  if (index >= 246) return kHigh[index - 246];
  const int k = index - 10;
  if (k < 216) {
    const auto level = [](int v) { return static_cast<uint32_t>(v * 51); };
    return level(k / 36) << 16 | level(k / 6 % 6) << 8 | level(k % 6);
  }
  const uint32_t grey = static_cast<uint32_t>((k - 215) * 255 / 21);
  return grey << 16 | grey << 8 | grey;
}

// A bitmap from the DIB (header, colours, bits) that starts at a record offset; null when it does not fit.
std::unique_ptr<TBitmap> BitmapFromDib(std::span<const uint8_t> dib) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromDib(dib);
  return bitmap;
}

// The walk of an EMF: 1 header, 9/10/11 window and viewport settings, 14 end of file, 17 mapping mode,
// 21 stretch mode, 24/25 text and background colours, 33/34 save and restore, 37 object selection,
// 48 palette selection, 70 comments, 75 clip regions, 76 block transfers and 98 colour management set
// the drawing up; 80 and 81 draw a bitmap; anything else draws something else.
std::unique_ptr<TBitmap> ExtractEmfBitmap(std::span<const uint8_t> emf) {
  std::unique_ptr<TBitmap> found;
  size_t pos = 0;
  while (pos + 8 <= emf.size()) {
    const uint32_t type = GetU32(emf, pos), size = GetU32(emf, pos + 4);
    if (size < 8 || size % 4 != 0 || size > emf.size() - pos) return nullptr;
    const std::span<const uint8_t> rec = emf.subspan(pos, size);
    switch (type) {
    case 1: case 9: case 10: case 11: case 17: case 21: case 24: case 25: case 33: case 34: case 37: case 48:
    case 70: case 75: case 76: case 98:
      break;
    case 14:
      return found;
    case 80:
    case 81: {
      if (found) return nullptr;
      // Both records hold the offsets and sizes of their bitmap info and bits at the same places.
      constexpr size_t at = 48;
      if (rec.size() < at + 16) return nullptr;
      const uint32_t offBmi = GetU32(rec, at), cbBmi = GetU32(rec, at + 4), offBits = GetU32(rec, at + 8),
                     cbBits = GetU32(rec, at + 12);
      if (offBmi > rec.size() || cbBmi > rec.size() - offBmi || offBits > rec.size() || cbBits > rec.size() - offBits ||
          cbBmi == 0)
        return nullptr;
      std::vector<uint8_t> dib(rec.begin() + offBmi, rec.begin() + offBmi + cbBmi);
      dib.insert(dib.end(), rec.begin() + offBits, rec.begin() + offBits + cbBits);
      found = BitmapFromDib(dib);
      break;
    }
    default:
      return nullptr;
    }
    pos += size;
  }
  return found;
}

// The same walk over a plain metafile's records, by the records that the system's conversion turns into
// the EMF records above: META_SETDIBTODEV and META_STRETCHDIB draw a bitmap.
std::unique_ptr<TBitmap> ExtractWmfBitmap(std::span<const uint8_t> wmf) {
  if (wmf.size() < 18) return nullptr;
  const size_t headerWords = GetU16(wmf, 2);
  size_t pos = headerWords * 2;
  std::unique_ptr<TBitmap> found;
  while (pos + 6 <= wmf.size()) {
    const uint64_t size = uint64_t(GetU32(wmf, pos)) * 2;
    const uint16_t fn = GetU16(wmf, pos + 4);
    if (size < 6 || size > wmf.size() - pos) return nullptr;
    const std::span<const uint8_t> rec = wmf.subspan(pos, static_cast<size_t>(size));
    switch (fn) {
    case 0x0000: // end of file
      return found;
    case 0x020B: case 0x020C: case 0x020D: case 0x020E: // window and viewport
    case 0x0103: case 0x0107:                           // mapping and stretch modes
    case 0x0209: case 0x0201:                           // text and background colours
    case 0x001E: case 0x0127:                           // save and restore
    case 0x012D: case 0x0234:                           // object and palette selection
    case 0x0626:                                        // escapes (comments)
    case 0x012C: case 0x0416: case 0x0415:              // clip regions
    case 0x0922: case 0x0940: case 0x061D:              // block transfers
      break;
    case 0x0D33:   // META_SETDIBTODEV: colour use, 8 words of geometry, then the DIB
    case 0x0F43: { // META_STRETCHDIB: raster operation (2 words), colour use, 8 words, then the DIB
      if (found) return nullptr;
      const size_t at = fn == 0x0D33 ? 6 + 2 + 16 : 6 + 4 + 2 + 16;
      if (rec.size() <= at) return nullptr;
      found = BitmapFromDib(rec.subspan(at));
      break;
    }
    default:
      return nullptr;
    }
    pos += static_cast<size_t>(size);
  }
  return found;
}

// The class of a picture file by its first bytes; empty when none of ours reads it.
UnicodeString GraphicClassOf(std::span<const uint8_t> b) {
  auto starts = [&](const char* sig, size_t n) { return b.size() >= n && std::memcmp(b.data(), sig, n) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return DefaultPngGraphicClass().empty() ? u"TPngImage" : DefaultPngGraphicClass();
  if (starts("\xFF\xD8\xFF", 3)) return u"TJPEGImage";
  if (starts("BM", 2)) return u"TBitmap";
  if (starts("GIF8", 4)) return u"TGIFImage";
  if (starts("\xD7\xCD\xC6\x9A", 4)) return u"TMetafile";
  if (b.size() >= 44 && GetU32(b, 0) == 1 && GetU32(b, 40) == 0x464D4520) return u"TMetafile";
  if (starts("\0\0\1\0", 4)) return u"TIcon";
  return {};
}

// The platform's picture loader for linked files: only a regular file of bounded size is read.
std::unique_ptr<TGraphic> LoadPictureFile(const UnicodeString& location) {
  std::string path = Utf16ToUtf8(location);
  std::replace(path.begin(), path.end(), '\\', '/');
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > MaxRTFLinkedPictureSize)
    return nullptr;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return nullptr;
  const UnicodeString cls = GraphicClassOf(bytes);
  if (cls.empty()) return nullptr;
  std::unique_ptr<TGraphic> graphic = NewGraphic(cls);
  if (!graphic) return nullptr;
  graphic->LoadFromBytes(bytes);
  return graphic;
}

} // namespace

int32_t WmfMappingMode(int32_t value) { return value >= 2 && value <= 8 ? value : 1; }

std::unique_ptr<TBitmap> ExtractMetafileBitmap(std::span<const uint8_t> metafile) {
  try {
    if (metafile.size() >= 22 && GetU32(metafile, 0) == 0x9AC6CDD7) return ExtractWmfBitmap(metafile.subspan(22));
    if (metafile.size() >= 44 && GetU32(metafile, 0) == 1 && GetU32(metafile, 40) == 0x464D4520)
      return ExtractEmfBitmap(metafile);
    return ExtractWmfBitmap(metafile);
  } catch (...) {
    return nullptr;
  }
}

TZVRTFFieldArgument GetFieldArgument(std::u16string_view text, bool skipSwitches) {
  TZVRTFFieldArgument arg;
  if (text.size() < 2) return arg;
  size_t start = 0;
  bool found = false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\\' && !skipSwitches) return arg;
    if (!IsBlank(c) && c != u'\\' && IsBlank(text[i - 1])) {
      start = i;
      found = true;
      break;
    }
  }
  if (!found) return arg;
  size_t end = text.size();
  const bool quoted = text[start] == u'"';
  for (size_t j = start + 1; j < text.size(); ++j)
    if (IsBlank(text[j]) && (!quoted || (text[j - 1] == u'"' && j - 1 != start))) {
      end = j;
      break;
    }
  arg.Found = true;
  arg.Start = start;
  arg.Length = end - start;
  std::u16string_view value = text.substr(start, end - start);
  if (quoted && value.size() >= 2) value = value.substr(1, value.size() - 2);
  arg.Value = std::u16string(value);
  return arg;
}

// ----- Picture and object words --------------------------------------------------------------------------
void TZVRTFReader::ApplyPictureProperty(int code, int32_t value) {
  TZVRTFPicture* p = FPicture.get();
  if (!p) return;
  switch (code) {
  case 93: p->Width = value; break;
  case 94: p->Height = value; break;
  case 95: p->ScaleX = value; break;
  case 96: p->ScaleY = value; break;
  case 97: p->GoalWidth = value; break;
  case 98: p->GoalHeight = value; break;
  case 99: p->WidthBytes = value; break;
  case 100: p->BitsPixel = value; break;
  case 101: p->Planes = value; break;
  case 102:
    p->Kind = static_cast<uint8_t>(value);
    if (value == rtf_pict_DIB && p->Data.GetSize() < 14) {
      p->Data.SetSize(14);
      p->Data.SetPosition(14);
    }
    break;
  case 103:
    p->Kind = rtf_pict_WMF;
    p->MetafileMapMode = WmfMappingMode(value);
    break;
  case 104: p->IsBitmap = true; break;
  default: break;
  }
}

void TZVRTFReader::ApplyObjectProperty(int code, int32_t value) {
  if (!FObject) return;
  if (code == 105) FObject->Kind = static_cast<uint8_t>(value);
  if (code == 106) FObject->Width = value;
  if (code == 107) FObject->Height = value;
}

// ----- Picture data --------------------------------------------------------------------------------------
TZVRTFReadResult TZVRTFReader::ReadPictureHexData(uint8_t first) {
  std::vector<uint8_t> gathered;
  gathered.reserve(1024);
  int high = -1;
  bool anyDigit = false, firstByte = true;
  uint8_t c = first;
  for (;;) {
    const int digit = HexDigitValue(c);
    if (digit >= 0) {
      anyDigit = true;
      if (high < 0) {
        high = digit;
      } else {
        gathered.push_back(static_cast<uint8_t>((high << 4) | digit));
        high = -1;
        if (gathered.size() == 65536) {
          FPicture->Data.WriteBuffer(gathered.data(), static_cast<int64_t>(gathered.size()));
          gathered.clear();
        }
      }
    } else if (c != 13 && c != 10 && c != ' ') {
      // Blanks before a brace or a control word are allowed; a run that starts with another byte is not
      // picture data.
      if (!anyDigit && firstByte) {
        // Not picture data: the picture is dropped and the rest of its group skipped, so that reading
        // goes on after it.
        FPicture.reset();
        FState.Destination = rtf_ds_Skip;
        return rtf_rr_Ok;
      }
      UngetRTFChar();
      break;
    }
    firstByte = false;
    if (AtRTFEnd()) break;
    c = NextRTFChar();
  }
  if (!gathered.empty()) FPicture->Data.WriteBuffer(gathered.data(), static_cast<int64_t>(gathered.size()));
  return rtf_rr_Ok;
}

TZVRTFReadResult TZVRTFReader::OutputObjectChar(uint8_t c) {
  if (!FObject) return rtf_rr_Ok;
  if (FState.ScannerState == 1) {
    FObject->Data.WriteBuffer(&c, 1);
    return rtf_rr_Ok;
  }
  const int digit = HexDigitValue(c);
  if (digit < 0) {
    // The object keeps the data read so far; the rest of the group is skipped and reading goes on.
    FState.Destination = rtf_ds_Skip;
    return rtf_rr_Ok;
  }
  if (FObjNibble < 0) {
    FObjNibble = digit;
  } else {
    const auto b = static_cast<uint8_t>((FObjNibble << 4) | digit);
    FObject->Data.WriteBuffer(&b, 1);
    FObjNibble = -1;
  }
  return rtf_rr_Ok;
}

// ----- Graphics ------------------------------------------------------------------------------------------
void TZVRTFReader::WriteDibFileHeader() {
  TMemoryStream& data = FPicture->Data;
  const int64_t size = data.GetSize();
  std::vector<uint8_t> header(14, 0);
  header[0] = 'B';
  header[1] = 'M';
  PutU32(header, 2, static_cast<uint32_t>(size));
  // The pixels start after the info header and its colour table; our bitmap reader needs that offset.
  uint32_t offset = 0;
  if (size >= 14 + 12) {
    const uint8_t* m = data.Memory();
    const std::span<const uint8_t> b(m, static_cast<size_t>(size));
    const uint32_t infoSize = GetU32(b, 14);
    uint64_t colours = 0, entry = 4, masks = 0;
    if (infoSize == 12) {
      colours = uint64_t(1) << std::min<uint16_t>(GetU16(b, 14 + 10), 24);
      if (GetU16(b, 14 + 10) > 8) colours = 0;
      entry = 3;
    } else if (infoSize >= 40 && size >= 14 + 40) {
      const uint16_t bits = GetU16(b, 14 + 14);
      const uint32_t compression = GetU32(b, 14 + 16);
      const uint32_t used = GetU32(b, 14 + 32);
      colours = used != 0 ? used : (bits <= 8 ? (uint64_t(1) << bits) : 0);
      if (infoSize == 40 && (compression == 3 || compression == 6)) masks = compression == 3 ? 12 : 16;
    }
    const uint64_t total = 14 + uint64_t(infoSize) + masks + colours * entry;
    offset = total < static_cast<uint64_t>(size) ? static_cast<uint32_t>(total) : 0;
  }
  PutU32(header, 10, offset);
  data.SetPosition(0);
  data.WriteBuffer(header.data(), 14);
}

std::unique_ptr<TGraphic> TZVRTFReader::CreatePictureGraphic() {
  switch (FPicture->Kind) {
  case rtf_pict_EMF:
  case rtf_pict_WMF:
    return std::make_unique<TMetafile>();
  case rtf_pict_PNG:
    return DefaultPngGraphicClass().empty() ? nullptr : NewGraphic(DefaultPngGraphicClass());
  case rtf_pict_JPEG:
    return std::make_unique<TJPEGImage>();
  case rtf_pict_DIB:
    WriteDibFileHeader();
    return std::make_unique<TBitmap>();
  case rtf_pict_DDB:
    return std::make_unique<TBitmap>();
  default:
    return nullptr;
  }
}

// Raises EInvalidGraphic (or another exception) when the data cannot be decoded.
void TZVRTFReader::LoadPictureGraphic(std::unique_ptr<TGraphic>& graphic) {
  TZVRTFPicture& p = *FPicture;
  const int64_t size = p.Data.GetSize();
  const std::span<const uint8_t> data(p.Data.Memory(), static_cast<size_t>(size));
  if (size > 0) {
    switch (p.Kind) {
    case rtf_pict_WMF: {
      if (p.Width > 0 && p.Height > 0) {
        const double unitsPerInch = p.MetafileMapMode == 1 ? std::max(1, PixelsPerInch) : 2540.0;
        p.SizeW = static_cast<int32_t>(std::lround(std::min(p.Width * 1440.0 / unitsPerInch, 2e9)));
        p.SizeH = static_cast<int32_t>(std::lround(std::min(p.Height * 1440.0 / unitsPerInch, 2e9)));
      }
      // A placeable header tells the picture its size: the extents in twips, halved until they fit.
      int64_t w = p.SizeW, h = p.SizeH;
      int inch = 1440;
      while ((w > 32767 || h > 32767) && inch > 1) {
        w /= 2;
        h /= 2;
        inch /= 2;
      }
      std::vector<uint8_t> bytes(22, 0);
      PutU32(bytes, 0, 0x9AC6CDD7);
      PutU16(bytes, 10, static_cast<uint16_t>(w));
      PutU16(bytes, 12, static_cast<uint16_t>(h));
      PutU16(bytes, 14, static_cast<uint16_t>(inch));
      uint16_t sum = 0;
      for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
      PutU16(bytes, 20, sum);
      bytes.insert(bytes.end(), data.begin(), data.end());
      graphic->LoadFromBytes(bytes);
      if (ExtractMetafileBitmaps)
        if (std::unique_ptr<TBitmap> bitmap = ExtractMetafileBitmap(bytes)) graphic = std::move(bitmap);
      break;
    }
    case rtf_pict_DIB:
      if (size > 14) graphic->LoadFromBytes(data);
      break;
    case rtf_pict_DDB: {
      // A device-dependent bitmap: rows top down, each of WidthBytes (or word-aligned) bytes.
      if (p.Planes != 1 || !IsDeviceBitmapDepth(p.BitsPixel) || p.Width <= 0 ||
          p.Height <= 0 || int64_t(p.Width) * p.Height > GraphicPixelLimit)
        throw EInvalidGraphic(u"Unsupported device-dependent bitmap");
      const int64_t minStride = (int64_t(p.Width) * p.BitsPixel + 15) / 16 * 2;
      const int64_t stride = p.WidthBytes > 0 ? p.WidthBytes : minStride;
      if (stride < (int64_t(p.Width) * p.BitsPixel + 7) / 8 || stride * p.Height > size)
        throw EInvalidGraphic(u"Bitmap data too short");
      auto bitmap = static_cast<TBitmap*>(graphic.get());
      bitmap->SetSize(p.Width, p.Height);
      for (int y = 0; y < p.Height; ++y) {
        const uint8_t* row = data.data() + stride * y;
        uint8_t* out = bitmap->ScanLine(y);
        for (int x = 0; x < p.Width; ++x, out += 4) {
          if (p.BitsPixel == 1) {
            const uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            out[0] = out[1] = out[2] = v;
          } else if (p.BitsPixel == 4 || p.BitsPixel == 8) {
            const uint8_t index = p.BitsPixel == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            const uint32_t rgb = DevicePaletteColor(p.BitsPixel, index);
            out[0] = static_cast<uint8_t>(rgb), out[1] = static_cast<uint8_t>(rgb >> 8), out[2] = static_cast<uint8_t>(rgb >> 16);
          } else if (p.BitsPixel == 16) {
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8); // 5 bits each of red, green and blue
            auto scale = [](unsigned five) { return static_cast<uint8_t>((five * 255 + 15) / 31); };
            out[0] = scale(v & 31), out[1] = scale((v >> 5) & 31), out[2] = scale((v >> 10) & 31);
          } else {
            const uint8_t* px = row + x * (p.BitsPixel / 8);
            out[0] = px[0], out[1] = px[1], out[2] = px[2];
          }
        }
      }
      break;
    }
    default:
      graphic->LoadFromBytes(data);
      break;
    }
  }
  if (p.GoalWidth != 0 && p.GoalHeight != 0) {
    p.SizeW = p.GoalWidth;
    p.SizeH = p.GoalHeight;
  }
}

TZVRTFReadResult TZVRTFReader::EndPicture() {
  TZVRTFReadResult r = FlushRTFText(0, false, true);
  if (r != rtf_rr_Ok) return r;
  if (!FState.FieldPictureInserted) {
    if (!FPicture) {
      if (OnNewPicture) r = rtf_rr_BadPictureData;
    } else {
      std::unique_ptr<TGraphic> graphic = CreatePictureGraphic();
      if (graphic) {
        try {
          LoadPictureGraphic(graphic);
        } catch (const std::bad_alloc&) {
          throw;
        } catch (...) {
          graphic.reset(); // reported without a graphic
          if (FPicture->GoalWidth != 0 && FPicture->GoalHeight != 0) {
            FPicture->SizeW = FPicture->GoalWidth;
            FPicture->SizeH = FPicture->GoalHeight;
          }
        }
      } else if (FPicture->GoalWidth != 0 && FPicture->GoalHeight != 0) {
        FPicture->SizeW = FPicture->GoalWidth;
        FPicture->SizeH = FPicture->GoalHeight;
      }
      if (graphic) AfterImport(graphic.get());
      bool inserted = false;
      r = DoNewPicture(graphic, inserted);
      if (r == rtf_rr_Ok && !inserted && OnNewPicture && FState.FieldPicture) ReportFieldPicture(false);
    }
  }
  FPicture.reset();
  FState.FieldPicture.reset();
  return r;
}

TZVRTFReadResult TZVRTFReader::DoNewPicture(std::unique_ptr<TGraphic>& graphic, bool& inserted) {
  if (!OnNewPicture) return rtf_rr_Ok;
  try {
    FState.ParaProps.Finalize();
    ResolveSectionBreak();
    SyncTableNesting(true);
    FPicture->Data.SetPosition(0);
    OnNewPicture(*this, FPicture.get(), graphic, FNextPosition, UnicodeString(), inserted);
  } catch (...) {
    return rtf_rr_HandlerException;
  }
  if (FPicture->ShapePicture) FShpPictInserted = inserted;
  if (inserted) FNextPosition = rtf_ts_ContinuePara;
  return rtf_rr_Ok;
}

// The picture an INCLUDEPICTURE field kept because its handler called it invalid: reported when the
// field result brings no picture of its own.
void TZVRTFReader::ReportFieldPicture(bool swapInstruction) {
  FState.ParaProps.Finalize();
  AfterImport(FState.FieldPicture.get());
  if (swapInstruction && FSaved.size() > 1) FState.FieldInstruction = FSaved[FSaved.size() - 1]->FieldInstruction;
  SyncTableNesting(true);
  bool inserted = false;
  OnNewPicture(*this, nullptr, FState.FieldPicture, FNextPosition, UnicodeString(), inserted);
  if (inserted) FState.FieldPicture.reset();
  FNextPosition = rtf_ts_ContinuePara;
}

TZVRTFReadResult TZVRTFReader::DoNewObject() {
  if (!OnNewObject || !FObject) return rtf_rr_Ok;
  try {
    FState.ParaProps.Finalize();
    FObject->Data.SetPosition(0);
    bool inserted = false;
    OnNewObject(*this, FObject.get(), FNextPosition, inserted);
    FObjectInserted = inserted;
  } catch (...) {
    return rtf_rr_HandlerException;
  }
  FNextPosition = rtf_ts_ContinuePara;
  return rtf_rr_Ok;
}

TZVRTFReadResult TZVRTFReader::DoNewSeq(const UnicodeString& name, TZVRTFSeqType type, bool reset, int32_t startFrom) {
  if (!OnNewSeq) return rtf_rr_Ok;
  try {
    FState.ParaProps.Finalize();
    OnNewSeq(*this, FNextPosition, name, type, reset, startFrom);
    FNextPosition = rtf_ts_ContinuePara;
    FState.FieldResultSkipped = true;
  } catch (...) {
  }
  return rtf_rr_Ok;
}

// ----- Fields --------------------------------------------------------------------------------------------
std::unique_ptr<TGraphic> TZVRTFReader::ImportLinkedPicture(const UnicodeString& location, bool& invalid,
                                                            bool allowFiles) {
  invalid = false;
  std::unique_ptr<TGraphic> graphic;
  if (OnImportPicture) OnImportPicture(*this, location, graphic, invalid);
  if (!graphic && allowFiles) {
    try {
      graphic = LoadPictureFile(location);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      graphic.reset();
    }
  }
  return graphic;
}

void TZVRTFReader::ParseIncludePictureField() {
  if (!OnNewPicture) return;
  std::u16string instr = Trim(FState.FieldInstruction.View());
  if (!instr.empty() && instr[0] == u'\\') instr.erase(0, 1);
  if (!StartsWithNoCase(instr, u"INCLUDEPICTURE") && !StartsWithNoCase(instr, u"IMPORT")) return;
  try {
    std::u16string arg = GetFieldArgument(instr, true).Value;
    std::u16string single;
    for (size_t i = 0; i < arg.size(); ++i) {
      single += arg[i];
      if (arg[i] == u'\\' && i + 1 < arg.size() && arg[i + 1] == u'\\') ++i;
    }
    arg = single;
    const std::u16string& base = PictureBasePath;
    if (!base.empty() && (base.back() == u'\\' || base.back() == u'/') && !arg.empty() &&
        (arg[0] == u'\\' || arg[0] == u'/'))
      arg.erase(0, 1);
    const bool relative = arg.find(u':') == std::u16string::npos;
    UnicodeString location = relative ? base + arg : arg;
    // Without a base folder (a paste) a relative path would be read from whatever the working folder is.
    const bool allowFiles = !(relative && base.empty() && (arg.empty() || arg[0] != u'/'));
    bool invalid = false;
    std::unique_ptr<TGraphic> graphic = ImportLinkedPicture(location, invalid, allowFiles);
    if (!graphic || invalid) {
      const UnicodeString decoded = DecodeUrlEscapes(location, true);
      if (decoded != location) {
        bool invalid2 = false;
        std::unique_ptr<TGraphic> second = ImportLinkedPicture(decoded, invalid2, allowFiles);
        if (second) {
          graphic = std::move(second);
          invalid = invalid2;
          location = decoded;
        }
      }
    }
    if (!graphic) return;
    if (invalid) {
      FState.FieldPicture = std::move(graphic);
      return;
    }
    SyncTableNesting(true);
    FState.ParaProps.Finalize();
    AfterImport(graphic.get());
    const TZVRTFSharedText own = FState.FieldInstruction;
    if (FSaved.size() > 1) FState.FieldInstruction = FSaved[FSaved.size() - 2]->FieldInstruction;
    bool inserted = false;
    try {
      OnNewPicture(*this, nullptr, graphic, FNextPosition, location, inserted);
    } catch (...) {
      FState.FieldInstruction = own;
      throw;
    }
    FState.FieldInstruction = own;
    FNextPosition = rtf_ts_ContinuePara;
    FState.FieldPictureInserted = true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
}

void TZVRTFReader::ParseSymbolField() {
  const std::u16string instr = Trim(FState.FieldInstruction.View());
  if (!StartsWithNoCase(instr, u"SYMBOL")) return;
  TZVRTFCharProperties& cp = FState.CharProps;
  const int32_t oldSize = cp.Size;
  auto restore = [&] {
    cp.Size = oldSize;
    cp.FontName.clear();
  };
  const std::u16string rest = instr.size() > 7 ? Trim(std::u16string_view(instr).substr(7)) : std::u16string();
  const size_t space = rest.find(u' ');
  if (space == std::u16string::npos) return;
  // A code that is no number makes this no symbol field of ours; the field result is read as usual.
  const std::u16string codeText = rest.substr(0, space);
  if (codeText.empty() || codeText.size() > 9 ||
      !std::all_of(codeText.begin(), codeText.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
    return;
  const int32_t code = std::stoi(Utf16ToUtf8(codeText));
  if (const size_t f = rest.find(u"\\f"); f != std::u16string::npos) {
    const size_t nameStart = f + 3;
    if (nameStart >= rest.size() || rest[nameStart] != u'"') return restore();
    const size_t close = rest.find(u'"', nameStart + 1);
    if (close == std::u16string::npos) return restore();
    cp.FontName = rest.substr(nameStart + 1, close - nameStart - 1);
  }
  if (const size_t s = rest.find(u"\\s"); s != std::u16string::npos) {
    const size_t from = s + 3;
    const size_t to = rest.find(u' ', from);
    const std::string sizeText = from < rest.size() ? Utf16ToUtf8(rest.substr(from, to == std::u16string::npos ? to : to - from)) : "";
    char* end = nullptr;
    const double points = sizeText.empty() ? 0 : std::strtod(sizeText.c_str(), &end);
    if (sizeText.empty() || end != sizeText.c_str() + sizeText.size() || !std::isfinite(points) || points < 0 ||
        points > 32767)
      return restore();
    cp.Size = static_cast<int32_t>(std::nearbyint(points));
  }
  if (rest.find(u"\\u") != std::u16string::npos) {
    const uint8_t own = FState.Destination;
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
      if ((*it)->Destination != rtf_ds_Field && (*it)->Destination != rtf_ds_FieldInst) {
        FState.Destination = (*it)->Destination;
        break;
      }
    try {
      if (OutputRTFUnicodeChar(static_cast<char16_t>(code & 0xFFFF)) == rtf_rr_Ok) FlushRTFText(0, false, false);
    } catch (...) {
      FState.Destination = own;
      restore();
      throw;
    }
    FState.Destination = own;
  } else if (code < 256) {
    FPending8 += static_cast<char>(code);
    FlushRTFText(0, false, false);
  }
  restore();
}

void TZVRTFReader::ParseSeqField() {
  std::u16string text = Trim(FState.FieldInstruction.View());
  if (!StartsWithNoCase(text, u"SEQ")) return;
  try {
    const TZVRTFFieldArgument arg = GetFieldArgument(text, true);
    const UnicodeString name = arg.Value;
    if (arg.Found) text.erase(arg.Start, arg.Length);
    text.erase(0, std::min<size_t>(3, text.size()));
    TZVRTFSeqType type = rtf_seqDecimal;
    static constexpr std::u16string_view Words[4] = {u"alphabetic", u"ALPHABETIC", u"roman", u"ROMAN"};
    bool found = false;
    for (const std::u16string_view prefix : {std::u16string_view(u"\\* "), std::u16string_view(u"\\*")}) {
      for (int i = 0; i < 4 && !found; ++i)
        if (text.find(std::u16string(prefix) + std::u16string(Words[i])) != std::u16string::npos) {
          type = static_cast<TZVRTFSeqType>(i + 1);
          found = true;
        }
      if (found) break;
    }
    bool reset = false;
    int32_t startFrom = 0;
    if (const size_t r = text.find(u"\\r "); r != std::u16string::npos) {
      size_t i = r + 3;
      int64_t value = 0;
      bool digits = false;
      for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), INT32_MAX);
      }
      if (digits) {
        reset = true;
        startFrom = static_cast<int32_t>(value);
      }
    }
    DoNewSeq(name, type, reset, startFrom);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
}

TZVRTFReadResult TZVRTFReader::EndFieldInstruction() {
  ParseIncludePictureField();
  ParseSymbolField();
  ParseSeqField();
  return rtf_rr_Ok;
}

TZVRTFReadResult TZVRTFReader::EndField() {
  if (OnNewPicture && FState.FieldPicture) ReportFieldPicture(true);
  FState.FieldInstruction.Clear();
  FState.FieldPictureInserted = false;
  FState.FieldPicture.reset();
  return rtf_rr_Ok;
}

} // namespace qzr
