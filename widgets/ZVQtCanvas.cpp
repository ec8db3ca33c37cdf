#include "widgets/ZVQtCanvas.h"

#include "document/graphics/Graphics.h"
#include "document/base/ZVFuncs.h"
#include "widgets/QtStrings.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QRawFont>
#include <QTextOption>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <unordered_map>

namespace qzr {

namespace {

constexpr double kReferenceDpi = 96.0;
constexpr double kMaxPixelSize = 16384.0; // larger fonts are drawn at this size; nothing is that tall on a page

int SaturatedInt(double v) {
  if (!(v == v)) return 0;
  if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(std::lround(v));
}

int SaturatedSum(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QRectF ToRectF(const TZVRect& r) { return QRectF(r.Left, r.Top, double(r.Right) - r.Left, double(r.Bottom) - r.Top); }

// The device that fonts are resolved and measured against, whatever the canvas paints on.
const QImage& ReferenceDevice() {
  static const QImage image = [] {
    QImage i(1, 1, QImage::Format_RGB32);
    i.setDotsPerMeterX(3780); // 96.012 dpi, which Qt rounds to 96
    i.setDotsPerMeterY(3780);
    return i;
  }();
  return image;
}

enum class TFontMapping { None, Symbol, Wingdings };

TFontMapping MappingOf(const UnicodeString& name) {
  const QString n = ToQString(name).trimmed().toLower();
  if (n == QLatin1String("symbol")) return TFontMapping::Symbol;
  if (n.startsWith(QLatin1String("wingdings"))) return TFontMapping::Wingdings;
  return TFontMapping::None;
}

// One unit for one unit: the byte that a unit of a symbol font's text stands for, shown as the
// character that the font's table gives it; a unit without a byte or a character stays as it is.
char16_t MapSymbolUnit(char16_t u, TFontMapping mapping) {
  int byte = -1;
  if (u >= 0xF000 && u <= 0xF0FF)
    byte = u & 0xFF;
  else if (u < 0x100)
    byte = u;
  if (byte < 0) return u;
  const std::string one(1, static_cast<char>(byte));
  const TZVRawByteString raw = mapping == TFontMapping::Symbol ? SymbolTextToUnicode(one) : WingdingsTextToUnicode(one);
  if (raw.size() < 2) return u;
  const char16_t mapped = static_cast<char16_t>(static_cast<uint8_t>(raw[0]) | (static_cast<uint8_t>(raw[1]) << 8));
  return mapped ? mapped : u;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

uint16_t BigEndian16(const QByteArray& table, int offset) {
  if (offset < 0 || offset + 2 > table.size()) return 0;
  return static_cast<uint16_t>((static_cast<uint8_t>(table[offset]) << 8) | static_cast<uint8_t>(table[offset + 1]));
}

} // namespace

QColor ZVColorToQColor(TColor color) {
  const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(color));
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// ----- fonts -------------------------------------------------------------------------------------------------

struct TZVQtCanvas::TFontEntry {
  QFont Font;              // resolved at the reference resolution
  QFontMetricsF Metrics;   // on the reference device
  QRawFont Raw;            // the primary face at PixelSize, for glyph runs and outline metrics
  double PixelSize = 0;    // em height in reference pixels
  double PointSize = 0;    // the size the font was asked for, in points
  TFontMapping Mapping = TFontMapping::None;
  std::unordered_map<char32_t, double> Advances; // per code point, in reference pixels
  std::unordered_map<char32_t, quint32> Glyphs;  // per code point; 0 when the face lacks it
  TZVTextMetric TextMetric;

  explicit TFontEntry(const QFont& f) : Font(f), Metrics(f, &ReferenceDevice()) {}

  // The design advance, unrounded: from the face's own table, or from Qt's fallback font for a character
  // the face lacks.
  double Advance(char32_t cp) {
    auto it = Advances.find(cp);
    if (it != Advances.end()) return it->second;
    double a = 0;
    if (const quint32 glyph = Glyph(cp)) {
      const QList<QPointF> advances = Raw.advancesForGlyphIndexes(QList<quint32>{glyph}, QRawFont::UseDesignMetrics);
      a = advances.isEmpty() ? 0 : advances.first().x();
      if (Font.stretch() != QFont::AnyStretch && Font.stretch() != 100) a = a * Font.stretch() / 100.0;
    } else {
      QTextOption design;
      design.setUseDesignMetrics(true);
      a = Metrics.horizontalAdvance(QString::fromUcs4(&cp, 1), design);
    }
    Advances.emplace(cp, a);
    return a;
  }
  quint32 Glyph(char32_t cp) {
    auto it = Glyphs.find(cp);
    if (it != Glyphs.end()) return it->second;
    quint32 glyph = 0;
    if (Raw.isValid()) {
      const QString s = QString::fromUcs4(&cp, 1);
      quint32 indexes[2] = {0, 0};
      int count = 2;
      if (Raw.glyphIndexesForChars(s.constData(), s.size(), indexes, &count) && count >= 1) glyph = indexes[0];
    }
    Glyphs.emplace(cp, glyph);
    return glyph;
  }
};

namespace {

// A picture as the canvases of a view draw it: converted to a Qt image once, when it is first shown above
// half its own size (an opaque bitmap of which a paint reaches a small part: that part alone, see
// DrawPicture), and, where it is shown at half its size or smaller, a smoothly scaled copy made once
// per device size (a zoom step) rather than the whole bitmap scaled at every paint. Shown above half its
// size, the converted image is drawn through the painter's transform, which touches only the pixels that
// are painted. The copies start from the picture at half its size, made once and kept, so that a zoom step
// below half reads a quarter of the pixels instead of the whole picture again: halved from the converted
// image where there is one, else from an opaque bitmap's own pixels, which spares a picture of many
// megapixels that is only ever shown small its whole conversion. A picture thus has at most one whole
// conversion and one half while it is kept.
struct TPictureEntry {
  bool Converted = false;
  int Width = 0, Height = 0;  // of the graphic when converted: a changed size converts again
  bool Transparent = false;
  bool SourceMade = false;    // Source has been made (it stays null when the picture cannot be drawn)
  QImage Source;              // null: the picture cannot be drawn here
  QSize ScaledSize;           // of Scaled, in device pixels; empty when there is no copy
  QImage Scaled;              // null with a non-empty ScaledSize: the copy could not be made
  QImage Half;                // the picture at half its size, once a copy has been made from it
  QRect PartRect;             // of Part, in the picture's pixels; empty when there is none
  QImage Part;                // a part of an opaque bitmap converted alone, drawn where it is painted
  uint64_t LastUse = 0;
  int64_t Bytes() const {
    const bool shared = Scaled.cacheKey() == Half.cacheKey(); // the copy at exactly half the size is Half
    return Source.sizeInBytes() + (shared ? 0 : Scaled.sizeInBytes()) + Half.sizeInBytes() + Part.sizeInBytes();
  }
};

// An image of 32-bit pixels held where the bitmaps hold theirs: a copy of many megapixels then sits on huge
// pages and does not fault page by page as it is first written. Null when the memory cannot be had.
QImage NewPixelImage(int width, int height, QImage::Format format) {
  struct TBlock {
    void* Data;
    size_t Bytes;
  };
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (width <= 0 || height <= 0) return {};
  try {
    auto* block = new TBlock{AllocatePixels(bytes), bytes};
    auto cleanup = [](void* info) {
      auto* b = static_cast<TBlock*>(info);
      FreePixels(b->Data, b->Bytes);
      delete b;
    };
    return QImage(static_cast<uchar*>(block->Data), width, height, static_cast<qsizetype>(width) * 4, format,
                  cleanup, block);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Each of the four bytes of the result is the rounded mean of the same byte of the four pixels: two bytes
// at a time, in lanes wide enough for the sum.
inline uint32_t MeanOfFour(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  constexpr uint32_t m = 0x00FF00FF, round = 0x00020002;
  const uint32_t low = ((a & m) + (b & m) + (c & m) + (d & m) + round) >> 2;
  const uint32_t high = (((a >> 8) & m) + ((b >> 8) & m) + ((c >> 8) & m) + ((d >> 8) & m) + round) >> 2;
  return (low & m) | ((high & m) << 8);
}

// Row y of out: the pixels of rows 2y and 2y + 1 of the source (4 bytes each), two by two, averaged.
inline void HalveRows(const uint8_t* a, const uint8_t* b, uint32_t* out, int w, uint32_t orMask) {
  for (int x = 0; x < w; ++x) {
    uint32_t p[4];
    std::memcpy(&p[0], a + 8 * x, 8);
    std::memcpy(&p[2], b + 8 * x, 8);
    out[x] = MeanOfFour(p[0], p[1], p[2], p[3]) | orMask;
  }
}

// The image at half its width and height, each pixel the mean of the four it stands for (premultiplied, so
// that transparent pixels lend no colour); null when the memory cannot be had.
QImage HalfSize(const QImage& source) {
  const QImage from = source.hasAlphaChannel() ? source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                               : source.convertToFormat(QImage::Format_RGB32);
  if (from.isNull()) return {};
  const int w = from.width() / 2, h = from.height() / 2;
  QImage half = NewPixelImage(w, h, from.format());
  if (half.isNull()) return half;
  for (int y = 0; y < h; ++y)
    HalveRows(from.constScanLine(2 * y), from.constScanLine(2 * y + 1), reinterpret_cast<uint32_t*>(half.scanLine(y)),
              w, 0);
  return half;
}

// The pixels of a picture that shows opaque, as its bitmap holds them; null for any other picture.
const TBitmap* OpaqueBitmapOf(const TGraphic& picture) {
  if (const auto* b = dynamic_cast<const TBitmap*>(&picture))
    return b->GetPixelFormat() != pf32bit && !b->GetTransparent() ? b : nullptr;
  if (const auto* png = dynamic_cast<const TPngImage*>(&picture)) return png->HasAlpha() ? nullptr : &png->Bitmap();
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&picture)) return &jpeg->Bitmap();
  return nullptr;
}

// HalfSize of the opaque bitmap's image, read from the bitmap itself; null when the memory cannot be had.
QImage HalfOfBitmap(const TBitmap& b) {
  QImage half = NewPixelImage(b.GetWidth() / 2, b.GetHeight() / 2, QImage::Format_RGB32);
  if (half.isNull()) return half;
  for (int y = 0; y < half.height(); ++y) {
    const uint8_t* a = b.ScanLine(2 * y);
    const uint8_t* c = b.ScanLine(2 * y + 1);
    QRgb* out = reinterpret_cast<QRgb*>(half.scanLine(y));
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
      // Blue, green, red, fourth byte is a QRgb here; the fourth byte becomes opaque.
      HalveRows(a, c, out, half.width(), 0xFF000000u);
    } else {
      for (int x = 0; x < half.width(); ++x) {
        const int i = 8 * x;
        auto mean = [&](int k) { return (a[i + k] + a[i + 4 + k] + c[i + k] + c[i + 4 + k] + 2) >> 2; };
        out[x] = qRgb(mean(2), mean(1), mean(0));
      }
    }
  }
  return half;
}

// The pixels of rect (within the bitmap) as an opaque image, read straight from the bitmap's rows; null
// when the memory cannot be had.
QImage PartOfBitmap(const TBitmap& b, const QRect& rect) {
  QImage part = NewPixelImage(rect.width(), rect.height(), QImage::Format_RGB32);
  if (part.isNull()) return part;
  const size_t left = static_cast<size_t>(rect.left()) * 4;
  for (int y = 0; y < rect.height(); ++y) {
    const uint8_t* src = b.ScanLine(rect.top() + y) + left;
    QRgb* dst = reinterpret_cast<QRgb*>(part.scanLine(y));
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
      // Blue, green, red, fourth byte is a QRgb here; the fourth byte becomes opaque.
      std::memcpy(dst, src, static_cast<size_t>(rect.width()) * 4);
      for (int x = 0; x < rect.width(); ++x) dst[x] |= 0xFF000000u;
    } else {
      for (int x = 0; x < rect.width(); ++x, src += 4) dst[x] = qRgb(src[2], src[1], src[0]);
    }
  }
  return part;
}

// A smooth copy of source at size (smaller than source). Far smaller, it is halved first (each halving reads
// every pixel once) and Qt's smooth scaling does the last step from at most twice the size: scaling a
// picture of many megapixels straight down costs several times as much. Null when memory fails.
QImage ScaledDown(const QImage& source, const QSize& size) {
  QImage from = source;
  while (from.width() / 2 >= size.width() && from.height() / 2 >= size.height()) {
    from = HalfSize(from);
    if (from.isNull()) return from;
  }
  return from.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::atomic<int64_t> GScaledPictureLimit{int64_t{1} << 28};
std::atomic<int64_t> GPictureConversions{0};
std::atomic<int64_t> GWholePicturePasses{0};

// What the picture cache keeps at most; the picture in use is kept whatever its size.
constexpr int64_t kPictureCacheBytes = int64_t{512} << 20;

} // namespace

void SetZVQtScaledPictureLimit(int64_t pixels) { GScaledPictureLimit = pixels; }
int64_t ZVQtPictureConversions() { return GPictureConversions.load(); }
int64_t ZVQtWholePicturePasses() { return GWholePicturePasses.load(); }

class TZVQtFontCache {
public:
  TZVQtCanvas::TFontEntry& Get(const TZVFont& font);
  TPictureEntry& Picture(const TGraphic& picture);

private:
  std::unordered_map<uint64_t, TPictureEntry> FPictures; // by TGraphic::Id
  uint64_t FUses = 0;
  struct TKey {
    UnicodeString Name;
    int SizeTwips;
    uint8_t Style;
    int Width;
    bool operator<(const TKey& o) const {
      return std::tie(Name, SizeTwips, Style, Width) < std::tie(o.Name, o.SizeTwips, o.Style, o.Width);
    }
  };
  std::map<TKey, std::unique_ptr<TZVQtCanvas::TFontEntry>> FEntries;
};

std::shared_ptr<TZVQtFontCache> NewZVQtFontCache() { return std::make_shared<TZVQtFontCache>(); }

TPictureEntry& TZVQtFontCache::Picture(const TGraphic& picture) {
  TPictureEntry& e = FPictures[picture.Id()];
  if (!e.Converted || e.Width != picture.GetWidth() || e.Height != picture.GetHeight() ||
      e.Transparent != picture.GetTransparent()) {
    e = TPictureEntry{};
    e.Converted = true;
    e.Width = picture.GetWidth();
    e.Height = picture.GetHeight();
    e.Transparent = picture.GetTransparent();
  }
  e.LastUse = ++FUses;
  // Least recently used pictures go first once the cache holds too much.
  int64_t total = 0;
  for (const auto& [id, entry] : FPictures) total += entry.Bytes();
  while (total > kPictureCacheBytes && FPictures.size() > 1) {
    auto oldest = FPictures.end();
    for (auto it = FPictures.begin(); it != FPictures.end(); ++it)
      if (it->first != picture.Id() && (oldest == FPictures.end() || it->second.LastUse < oldest->second.LastUse))
        oldest = it;
    if (oldest == FPictures.end()) break;
    total -= oldest->second.Bytes();
    FPictures.erase(oldest);
  }
  return e;
}

TZVQtCanvas::TFontEntry& TZVQtFontCache::Get(const TZVFont& font) {
  // Colour is applied when drawing; it does not change the measurement.
  const TKey key{font.Name, font.SizeTwips, static_cast<uint8_t>(font.Style & 0x0F), font.Width};
  auto it = FEntries.find(key);
  if (it != FEntries.end()) return *it->second;

  // A size of 0 or less takes the platform's default height; absurd sizes are capped.
  const int twips = font.SizeTwips > 0 ? font.SizeTwips : 200;
  const double pixels = std::clamp(twips / 1440.0 * kReferenceDpi, 0.5, kMaxPixelSize);
  // A symbol font's text is mapped to the Unicode characters it shows, and those are drawn from an ordinary
  // face with Qt's fallback behind it: the face that "Symbol" resolves to differs between machines (some
  // keep their glyphs at private code points only), and Qt merges no fallback into a symbol face.
  const TFontMapping mapping = MappingOf(font.Name);
  QFont q(font.Name.empty() || mapping != TFontMapping::None ? QStringLiteral("Arial") : ToQString(font.Name));
  q.setPointSizeF(pixels * 72.0 / kReferenceDpi);
  q.setBold(font.Style & fsBold);
  q.setItalic(font.Style & fsItalic);
  q.setUnderline(font.Style & fsUnderline);
  q.setStrikeOut(font.Style & fsStrikeOut);
  q.setHintingPreference(QFont::PreferNoHinting);
  q.setKerning(false);
  q.setStyleStrategy(QFont::PreferOutline);
  if (font.Width > 0) {
    // A given average width stretches the face's own proportions.
    const QFontMetricsF natural(q, &ReferenceDevice());
    const double average = natural.averageCharWidth();
    if (average > 0) q.setStretch(std::clamp(SaturatedInt(font.Width * 100.0 / average), 1, 4000));
  }
  auto entry = std::make_unique<TZVQtCanvas::TFontEntry>(q);
  entry->PixelSize = pixels;
  entry->PointSize = pixels * 72.0 / kReferenceDpi;
  entry->Mapping = mapping;
  entry->Raw = QRawFont::fromFont(q);
  if (entry->Raw.isValid()) entry->Raw.setPixelSize(pixels);
  const QFontMetricsF& m = entry->Metrics;
  TZVTextMetric& tm = entry->TextMetric;
  tm.Ascent = SaturatedInt(m.ascent());
  tm.Descent = SaturatedInt(m.descent());
  tm.Height = tm.Ascent + tm.Descent;
  tm.InternalLeading = std::max(0, tm.Height - SaturatedInt(pixels));
  tm.ExternalLeading = std::max(0, SaturatedInt(m.leading()));
  tm.AveCharWidth = SaturatedInt(m.averageCharWidth());
  auto& slot = FEntries[key];
  slot = std::move(entry);
  return *slot;
}

// ----- the canvas ---------------------------------------------------------------------------------------------

TZVQtCanvas::TZVQtCanvas(QPainter* painter, std::shared_ptr<TZVQtFontCache> fonts)
    : FPainter(painter), FFonts(fonts ? std::move(fonts) : NewZVQtFontCache()) {
  // The clip the painter comes with (a page, the exposed part of the view) bounds every clip set here.
  if (FPainter && FPainter->hasClipping()) FClip = FPainter->worldTransform().mapRect(FPainter->clipBoundingRect());
}

TZVQtCanvas::~TZVQtCanvas() {
  if (FPainter)
    while (FSavedStates-- > 0) FPainter->restore();
}

TZVQtCanvas::TFontEntry& TZVQtCanvas::Current() {
  if (!FEntry) FEntry = &FFonts->Get(FFont);
  return *FEntry;
}

void TZVQtCanvas::SetFont(const TZVFont& font) {
  if (!(font.Name == FFont.Name && font.SizeTwips == FFont.SizeTwips && font.Style == FFont.Style &&
        font.Width == FFont.Width))
    FEntry = nullptr;
  FFont = font;
}

void TZVQtCanvas::SetPen(TColor color, int width, TZVPenStyle style) {
  FPenColor = color;
  FPenWidth = std::max(1, width);
  FPenStyle = style;
}

void TZVQtCanvas::SetBrush(TColor color, TZVBrushStyle style) {
  FBrushColor = color;
  FBrushStyle = color == clNone ? zvbsClear : style;
}

void TZVQtCanvas::FractionalAdvances(TFontEntry& f, std::u16string_view text, std::vector<double>& out) {
  out.assign(text.size(), 0.0);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (f.Mapping != TFontMapping::None) u = MapSymbolUnit(u, f.Mapping);
    char32_t cp = u;
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      out[i] = f.Advance(cp); // the pair's second unit advances 0
      ++i;
      continue;
    }
    out[i] = f.Advance(cp);
  }
}

std::vector<int> TZVQtCanvas::DoGetCharacterAdvances(std::u16string_view text) {
  std::vector<double> exact;
  FractionalAdvances(Current(), text, exact);
  std::vector<int> advances(text.size());
  double sum = 0;
  int64_t previous = 0;
  for (size_t i = 0; i < exact.size(); ++i) {
    sum += exact[i];
    const int64_t rounded = std::llround(sum);
    advances[i] = SaturatedSum(rounded - previous);
    previous = rounded;
  }
  return advances;
}

TZVSize TZVQtCanvas::DoTextExtent(std::u16string_view text) {
  TFontEntry& f = Current();
  std::vector<double> exact;
  FractionalAdvances(f, text, exact);
  double sum = 0;
  for (double a : exact) sum += a;
  const int64_t width = std::llround(sum) + int64_t{FCharacterExtra} * static_cast<int64_t>(text.size());
  return TZVSize{SaturatedSum(width), f.TextMetric.Height};
}

TZVTextMetric TZVQtCanvas::GetTextMetrics() { return Current().TextMetric; }

bool TZVQtCanvas::GetOutlineTextMetrics(TZVOutlineTextMetric& m) {
  TFontEntry& f = Current();
  if (!f.Raw.isValid()) return false;
  const QRawFont& raw = f.Raw;
  const double units = raw.unitsPerEm() > 0 ? raw.unitsPerEm() : 2048;
  const double scale = f.PixelSize / units;
  auto px = [&](int designUnits) { return SaturatedInt(designUnits * scale); };
  m.TextMetrics = f.TextMetric;
  m.EMSquare = static_cast<unsigned>(units);
  m.Ascent = SaturatedInt(raw.ascent());
  m.Descent = -SaturatedInt(raw.descent());
  m.LineGap = static_cast<unsigned>(std::max(0, SaturatedInt(raw.leading())));
  const QByteArray post = raw.fontTable("post");
  if (post.size() >= 8) {
    const int32_t fixed = static_cast<int32_t>((uint32_t(BigEndian16(post, 4)) << 16) | BigEndian16(post, 6));
    m.ItalicAngle = SaturatedInt(fixed / 65536.0 * 10);
  }
  const QByteArray os2 = raw.fontTable("OS/2");
  if (os2.size() >= 30) {
    auto s16 = [&](int offset) { return static_cast<int16_t>(BigEndian16(os2, offset)); };
    m.SubscriptSize = {px(s16(10)), px(s16(12))};
    m.SubscriptOffset = {px(s16(14)), px(s16(16))};
    m.SuperscriptSize = {px(s16(18)), px(s16(20))};
    m.SuperscriptOffset = {px(s16(22)), px(s16(24))};
    m.StrikeoutSize = static_cast<unsigned>(std::max(0, px(s16(26))));
    m.StrikeoutPosition = px(s16(28));
  } else {
    const int h = SaturatedInt(f.PixelSize);
    m.SubscriptSize = m.SuperscriptSize = {SaturatedInt(h * 0.65), SaturatedInt(h * 0.6)};
    m.SubscriptOffset = {0, SaturatedInt(h * 0.14)};
    m.SuperscriptOffset = {0, SaturatedInt(h * 0.48)};
    m.StrikeoutSize = static_cast<unsigned>(std::max(1, SaturatedInt(raw.lineThickness())));
    m.StrikeoutPosition = SaturatedInt(f.Metrics.strikeOutPos());
  }
  m.UnderscoreSize = SaturatedInt(raw.lineThickness());
  m.UnderscorePosition = -SaturatedInt(raw.underlinePosition());
  m.FamilyName = FromQString(raw.familyName());
  m.FaceName = FromQString(raw.familyName() + QLatin1Char(' ') + raw.styleName());
  return true;
}

void TZVQtCanvas::DoTextOut(int x, int y, std::u16string_view text) {
  if (!FPainter || text.empty()) return;
  // The exact advances keep the glyphs where the reference device puts them, at every scale.
  std::vector<double> advances;
  FractionalAdvances(Current(), text, advances);
  for (double& a : advances) a += FCharacterExtra;
  PaintText(x, y, text, advances);
}

void TZVQtCanvas::DoTextOutWithAdvances(int x, int y, std::u16string_view text, std::span<const int> advances) {
  if (!FPainter || text.empty()) return;
  std::vector<double> exact(text.size(), 0.0);
  for (size_t i = 0; i < text.size() && i < advances.size(); ++i) exact[i] = advances[i];
  PaintText(x, y, text, exact);
}

void TZVQtCanvas::PaintText(int x, int y, std::u16string_view text, const std::vector<double>& advances) {
  TFontEntry& f = Current();
  std::vector<double> at(text.size(), 0.0); // start of each unit, relative to x
  double total = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    at[i] = total;
    total += advances[i];
  }
  // Text wholly outside the clip is not put out: a printed page would carry it, unseen, into its text
  // (found twice by a search, copied twice), as the lines of a table part that the page does not show.
  if (FPainter->hasClipping() && !FPainter->clipBoundingRect().intersects(QRectF(x, y, std::max(total, 1.0), std::max(f.TextMetric.Height, 1))))
    return;
  if (FRightToLeft) {
    // Right-to-left reading: the first unit stands at the right end.
    for (size_t i = 0; i < text.size(); ++i) at[i] = total - at[i] - advances[i];
  }
  if (!FTransparentText && FBrushStyle == zvbsSolid)
    FPainter->fillRect(QRectF(x, y, std::round(total), f.TextMetric.Height), ZVColorToQColor(FBrushColor));
  DrawGlyphs(f, x, double(y) + f.TextMetric.Ascent, text, at);
  DrawDecorations(f, x, double(y) + f.TextMetric.Ascent, total);
}

// Underline and strike-out span the whole run as placed: a glyph run's own decoration would follow its
// glyphs' bounding box, which the explicit positions do not update.
void TZVQtCanvas::DrawDecorations(TFontEntry& f, double x, double baseline, double width) {
  if (width <= 0 || (!f.Font.underline() && !f.Font.strikeOut())) return;
  const QColor color = ZVColorToQColor(FFont.Color);
  const double thickness = std::max(1.0, f.Raw.isValid() ? f.Raw.lineThickness() : f.Metrics.lineWidth());
  if (f.Font.underline()) {
    const double below = f.Raw.isValid() ? f.Raw.underlinePosition() : f.Metrics.underlinePos();
    FPainter->fillRect(AtLeastOneDevicePixel(QRectF(x, baseline + below - thickness / 2, width, thickness)), color);
  }
  if (f.Font.strikeOut())
    FPainter->fillRect(
        AtLeastOneDevicePixel(QRectF(x, baseline - f.Metrics.strikeOutPos() - thickness / 2, width, thickness)),
        color);
}

void TZVQtCanvas::DrawGlyphs(TFontEntry& f, double x, double baseline, std::u16string_view text,
                            const std::vector<double>& at) {
  QVector<quint32> glyphs;
  QVector<QPointF> positions;
  glyphs.reserve(static_cast<qsizetype>(text.size()));
  positions.reserve(static_cast<qsizetype>(text.size()));
  struct TMissing {
    double X;
    QString Text;
  };
  std::vector<TMissing> missing;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (f.Mapping != TFontMapping::None) u = MapSymbolUnit(u, f.Mapping);
    char32_t cp = u;
    const size_t start = i;
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    }
    if (cp <= 0x20 || cp == 0xA0 || (cp >= 0x7F && cp < 0xA0)) continue; // nothing to ink
    const quint32 glyph = f.Glyph(cp);
    if (glyph != 0) {
      glyphs.push_back(glyph);
      positions.push_back(QPointF(x + at[start], baseline));
    } else {
      missing.push_back({x + at[start], QString::fromUcs4(&cp, 1)});
    }
  }
  const QColor color = ZVColorToQColor(FFont.Color);
  if (!glyphs.isEmpty() && f.Raw.isValid()) {
    QGlyphRun run;
    run.setRawFont(f.Raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    if (f.Font.stretch() != QFont::AnyStretch && f.Font.stretch() != 100) {
      // A stretched face: the run is drawn in a horizontally scaled system around its own origin.
      const double s = f.Font.stretch() / 100.0;
      for (QPointF& p : positions) p.setX(p.x() / s);
      run.setPositions(positions);
      FPainter->save();
      FPainter->scale(s, 1);
      FPainter->setPen(color);
      FPainter->drawGlyphRun(QPointF(0, 0), run);
      FPainter->restore();
    } else {
      FPainter->setPen(color);
      FPainter->drawGlyphRun(QPointF(0, 0), run);
    }
  }
  if (!missing.empty()) {
    // Characters the face lacks come from Qt's fallback fonts, sized for the painter's device so that
    // they keep the reference size under the painter's scale.
    QFont q = f.Font;
    const int dpi = FPainter->device() ? FPainter->device()->logicalDpiY() : 96;
    q.setPointSizeF(f.PointSize * kReferenceDpi / (dpi > 0 ? dpi : 96));
    FPainter->setFont(q);
    FPainter->setPen(color);
    for (const TMissing& m : missing) FPainter->drawText(QPointF(m.X, baseline), m.Text);
  }
}

void TZVQtCanvas::FillRect(const TZVRect& rect) {
  if (!FPainter || FBrushStyle == zvbsClear || rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  FPainter->fillRect(AtLeastOneDevicePixel(ToRectF(rect)), ZVColorToQColor(FBrushColor));
}

QRectF TZVQtCanvas::AtLeastOneDevicePixel(const QRectF& r) const {
  const QTransform& t = FPainter->worldTransform();
  // Device pixels per page pixel along each of the rectangle's axes (the painter may rotate).
  const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
  QRectF out = r;
  if (sx > 0 && r.width() * sx < 1) {
    const double w = 1 / sx;
    out.setLeft(r.center().x() - w / 2);
    out.setWidth(w);
  }
  if (sy > 0 && r.height() * sy < 1) {
    const double h = 1 / sy;
    out.setTop(r.center().y() - h / 2);
    out.setHeight(h);
  }
  return out;
}

void TZVQtCanvas::ApplyPen() {
  Qt::PenStyle style = Qt::SolidLine;
  switch (FPenStyle) {
  case zvpsSolid:
  case zvpsInsideFrame: style = Qt::SolidLine; break;
  case zvpsDash: style = Qt::DashLine; break;
  case zvpsDot: style = Qt::DotLine; break;
  case zvpsDashDot: style = Qt::DashDotLine; break;
  case zvpsDashDotDot: style = Qt::DashDotDotLine; break;
  case zvpsClear: style = Qt::NoPen; break;
  }
  QPen pen(ZVColorToQColor(FPenColor), FPenWidth, style, Qt::FlatCap, Qt::MiterJoin);
  const QTransform& t = FPainter->worldTransform();
  const double scale = std::min(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
  if (FPenWidth * scale < 1) {
    // Scaled below a device pixel: one device pixel, whatever the scale.
    pen.setCosmetic(true);
    pen.setWidth(1);
  }
  FPainter->setPen(pen);
  FPainter->setBrush(Qt::NoBrush);
}

void TZVQtCanvas::Rectangle(const TZVRect& rect) {
  if (!FPainter || rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  FillRect(rect);
  if (FPenStyle == zvpsClear) return;
  // The outline runs along the inside of the rectangle's pixels: the last column and row are Right - 1
  // and Bottom - 1.
  ApplyPen();
  const double half = FPenWidth / 2.0;
  QRectF r = ToRectF(rect).adjusted(half, half, -half, -half);
  if (r.width() < 0 || r.height() < 0) {
    FPainter->fillRect(ToRectF(rect), ZVColorToQColor(FPenColor));
    return;
  }
  FPainter->drawRect(r);
}

void TZVQtCanvas::Line(int x1, int y1, int x2, int y2) {
  if (!FPainter || FPenStyle == zvpsClear || (x1 == x2 && y1 == y2)) return;
  // A line covers the pixels from its start up to, but not including, its end: drawn as a flat-capped
  // stroke between the pixel edges that a pixel-wide step in its direction leaves behind.
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  const double length = std::hypot(dx, dy);
  const double ux = dx / length, uy = dy / length;
  const QPointF shift(0.5 - 0.5 * ux, 0.5 - 0.5 * uy);
  ApplyPen();
  FPainter->drawLine(QPointF(x1, y1) + shift, QPointF(x2, y2) + shift);
}

QImage ZVGraphicToImage(const TGraphic& picture) {
  // The image is held where the bitmaps hold theirs: written into fresh memory faulted page by page, the
  // conversion of a picture of many megapixels cost several times the copy itself.
  auto fromBitmap = [](const TBitmap& b, bool alpha) {
    QImage image = NewPixelImage(b.GetWidth(), b.GetHeight(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return image;
    const int w = b.GetWidth();
    for (int row = 0; row < b.GetHeight(); ++row) {
      const uint8_t* src = b.ScanLine(row);
      QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(row));
      if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        // Blue, green, red, fourth byte is how these formats lie in memory here: whole rows are copied,
        // which counts for pictures of many megapixels.
        std::memcpy(dst, src, static_cast<size_t>(w) * 4);
        if (!alpha)
          for (int col = 0; col < w; ++col) dst[col] |= 0xFF000000u;
      } else {
        for (int col = 0; col < w; ++col, src += 4) dst[col] = qRgba(src[2], src[1], src[0], alpha ? src[3] : 255);
      }
    }
    return image;
  };
  if (picture.GetEmpty()) return {};
  if (const auto* bmp = dynamic_cast<const TBitmap*>(&picture)) {
    QImage image = fromBitmap(*bmp, bmp->GetPixelFormat() == pf32bit);
    if (bmp->GetTransparent() && !image.isNull() && image.format() == QImage::Format_RGB32) {
      // The transparent colour: the bottom-left pixel, or the fixed one.
      const QRgb key = bmp->TransparentMode == TBitmap::tmFixed
                           ? ZVColorToQColor(bmp->TransparentColor).rgb()
                           : image.pixel(0, image.height() - 1);
      image = image.convertToFormat(QImage::Format_ARGB32);
      for (int row = 0; row < image.height(); ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col)
          if ((line[col] & 0xFFFFFF) == (key & 0xFFFFFF)) line[col] = 0;
      }
    }
    return image;
  }
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&picture)) return fromBitmap(jpeg->Bitmap(), false);
  if (const auto* png = dynamic_cast<const TPngImage*>(&picture)) {
    QImage image = fromBitmap(png->Bitmap(), png->HasAlpha());
    if (png->HasAlpha() && !image.isNull()) {
      for (int row = 0; row < image.height(); ++row) {
        const uint8_t* a = png->AlphaScanline(row);
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col) line[col] = (line[col] & 0xFFFFFF) | (QRgb(a[col]) << 24);
      }
    }
    return image;
  }
  if (const auto* icon = dynamic_cast<const TIcon*>(&picture)) {
    auto color = icon->ColorBitmap();
    if (!color) return {};
    const bool alpha = color->GetPixelFormat() == pf32bit;
    QImage image = fromBitmap(*color, alpha);
    if (!alpha) {
      image = image.convertToFormat(QImage::Format_ARGB32);
      if (auto mask = icon->MaskBitmap())
        for (int row = 0; row < std::min(image.height(), mask->GetHeight()); ++row) {
          const uint8_t* m = mask->ScanLine(row);
          QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
          for (int col = 0; col < std::min(image.width(), mask->GetWidth()); ++col)
            if (m[col * 4]) line[col] = 0; // white in the mask: transparent
        }
    }
    return image;
  }
  if (dynamic_cast<const TGIFImage*>(&picture)) {
    // The model keeps GIF bytes undecoded; Qt reads the first frame.
    const std::vector<uint8_t> bytes = picture.SaveToBytes();
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)), "GIF");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
  }
  return {}; // metafiles and anything else cannot be drawn here
}

void TZVQtCanvas::DrawInvalidPicture(const TZVRect& dest) {
  FPainter->save();
  FPainter->setPen(QPen(QColor(128, 128, 128), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  FPainter->setBrush(QColor(240, 240, 240));
  FPainter->drawRect(ToRectF(dest).adjusted(0.5, 0.5, -0.5, -0.5));
  FPainter->drawLine(QPointF(dest.Left + 0.5, dest.Top + 0.5), QPointF(dest.Right - 0.5, dest.Bottom - 0.5));
  FPainter->drawLine(QPointF(dest.Right - 0.5, dest.Top + 0.5), QPointF(dest.Left + 0.5, dest.Bottom - 0.5));
  FPainter->restore();
}

namespace {

// The picture converted whole, made on first need: the one conversion the picture gets while it is kept.
const QImage& SourceOf(TPictureEntry& e, const TGraphic& picture) {
  if (!e.SourceMade) {
    e.SourceMade = true;
    ++GPictureConversions;
    ++GWholePicturePasses;
    // The whole image serves every part from now on.
    e.Part = QImage();
    e.PartRect = QRect();
    try {
      e.Source = ZVGraphicToImage(picture);
    } catch (const std::exception&) {
      // Memory included: a picture that cannot be converted shows as the invalid picture, and the paint goes on.
      e.Source = QImage();
    }
  }
  return e.Source;
}

// The picture at half its size, made once: from the converted image where the picture has one, else
// straight from an opaque bitmap, which spares a picture only ever shown small its whole conversion. Every
// copy at half the size or smaller starts here, so that a zoom step below half reads a quarter of the
// pixels and never the whole picture again. Null when it cannot be made.
const QImage& HalfOf(TPictureEntry& e, const TGraphic& picture) {
  if (e.Half.isNull()) {
    const TBitmap* bitmap = e.SourceMade ? nullptr : OpaqueBitmapOf(picture);
    const QImage source = bitmap ? QImage() : SourceOf(e, picture);
    if (!bitmap && source.isNull()) return e.Half;
    ++GWholePicturePasses;
    e.Half = bitmap ? HalfOfBitmap(*bitmap) : HalfSize(source);
  }
  return e.Half;
}

// The copy of the picture at size (smaller than the picture); null when it cannot be made.
QImage ScaledCopy(TPictureEntry& e, const TGraphic& picture, const QSize& size) {
  if (int64_t{size.width()} * size.height() > GScaledPictureLimit.load()) return {};
  ++GPictureConversions;
  try {
    if (size.width() <= e.Width / 2 && size.height() <= e.Height / 2) {
      const QImage& half = HalfOf(e, picture);
      return half.isNull() ? half : ScaledDown(half, size);
    }
    // Shrunk one way only (a box of another shape): no half serves, the copy starts from the whole image.
    const QImage& source = SourceOf(e, picture);
    if (source.isNull()) return source;
    ++GWholePicturePasses;
    return ScaledDown(source, size);
  } catch (const std::exception&) {
    return {};
  }
}

// What a paint of a picture of width x height pixels into target reaches of it: the painter's clip (else
// its device) mapped back into the picture's pixels, with the two pixels around it that smooth scaling reads
// beside each painted one; empty when the paint reaches none of it.
QRect PaintedPart(QPainter& painter, const QRectF& target, int width, int height) {
  const QRect whole(0, 0, width, height);
  QRectF area;
  if (painter.hasClipping()) {
    area = painter.clipBoundingRect();
  } else {
    bool invertible = false;
    const QTransform back = painter.combinedTransform().inverted(&invertible);
    const QPaintDevice* device = painter.device();
    if (!invertible || !device) return whole;
    const double ratio = std::max(1.0, device->devicePixelRatioF());
    area = back.mapRect(QRectF(0, 0, device->width() * ratio, device->height() * ratio));
  }
  area = area.intersected(target);
  if (area.isEmpty() || target.width() <= 0 || target.height() <= 0) return {};
  const double sx = width / target.width(), sy = height / target.height();
  auto at = [](double v, int most) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(most))); };
  const int left = at(std::floor((area.left() - target.left()) * sx) - 2, width);
  const int top = at(std::floor((area.top() - target.top()) * sy) - 2, height);
  const int right = at(std::ceil((area.right() - target.left()) * sx) + 2, width);
  const int bottom = at(std::ceil((area.bottom() - target.top()) * sy) + 2, height);
  return QRect(left, top, right - left, bottom - top).intersected(whole);
}

// Whether a part of area pixels is worth converting alone rather than the whole picture once.
bool PartPays(const QRect& part, const TPictureEntry& e) {
  return 2 * int64_t{part.width()} * part.height() <= int64_t{e.Width} * e.Height;
}

} // namespace

void TZVQtCanvas::DrawPicture(const TZVRect& dest, const TGraphic& picture) {
  if (!FPainter || dest.Right <= dest.Left || dest.Bottom <= dest.Top) return;
  TPictureEntry& e = FFonts->Picture(picture);
  const QTransform& t = FPainter->worldTransform();
  const QRectF device = t.mapRect(ToRectF(dest));
  const QSize size(SaturatedInt(device.width()), SaturatedInt(device.height()));
  const bool smaller = size.width() < e.Width || size.height() < e.Height;
  // Above half its size the painter's smooth filter reads every pixel it needs (no source pixel lies more
  // than one step from a sample), and only for the pixels painted; a whole copy there would scale the
  // whole bitmap, which for a picture of many megapixels costs many times the paint.
  const bool aboveHalf = 2 * int64_t{size.width()} > e.Width && 2 * int64_t{size.height()} > e.Height;
  if (smaller && !aboveHalf && !t.isRotating() && !size.isEmpty()) {
    if (e.ScaledSize != size) {
      e.ScaledSize = size;
      e.Scaled = ScaledCopy(e, picture, size);
    }
    if (e.Scaled.isNull()) {
      // What cannot be drawn (a metafile, a picture that fails to decode, a copy beyond the memory) shows as a
      // framed placeholder.
      DrawInvalidPicture(dest);
      return;
    }
    // The copy already has the device's size: drawn pixel for pixel at the box's device position.
    FPainter->save();
    FPainter->resetTransform();
    FPainter->drawImage(QPointF(std::round(device.left()), std::round(device.top())), e.Scaled);
    FPainter->restore();
    return;
  }
  // An opaque bitmap that has not been converted whole: only the part of it that this paint reaches is
  // converted, and kept for the next paint while it covers that one's part too (a little is added around it,
  // so that a scroll by some lines draws from the same part). A step above half size on a picture of many
  // megapixels, of which the viewport shows a corner, converts that corner and not the whole picture. A part
  // that would take most of the picture converts the picture whole instead, once for all paints.
  if (const TBitmap* bitmap = e.SourceMade ? nullptr : OpaqueBitmapOf(picture)) {
    const QRectF target = ToRectF(dest);
    const QRect part = PaintedPart(*FPainter, target, e.Width, e.Height);
    if (part.isEmpty()) return;
    if (PartPays(part, e)) {
      if (!e.PartRect.contains(part)) {
        QRect grown = part.adjusted(-part.width() / 4, -part.height() / 4, part.width() / 4, part.height() / 4)
                          .intersected(QRect(0, 0, e.Width, e.Height));
        if (!PartPays(grown, e)) grown = part;
        e.Part = QImage();
        e.PartRect = QRect();
        ++GPictureConversions;
        try {
          e.Part = PartOfBitmap(*bitmap, grown);
        } catch (const std::exception&) {
          e.Part = QImage();
        }
        if (!e.Part.isNull()) e.PartRect = grown;
      }
      if (!e.Part.isNull()) {
        const double sx = target.width() / e.Width, sy = target.height() / e.Height;
        const QRectF to(target.left() + e.PartRect.left() * sx, target.top() + e.PartRect.top() * sy,
                        e.PartRect.width() * sx, e.PartRect.height() * sy);
        FPainter->save();
        FPainter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        FPainter->drawImage(to, e.Part);
        FPainter->restore();
        return;
      }
    }
  }
  const QImage& source = SourceOf(e, picture);
  if (source.isNull()) {
    DrawInvalidPicture(dest);
    return;
  }
  FPainter->save();
  FPainter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  FPainter->drawImage(ToRectF(dest), source);
  FPainter->restore();
}

void TZVQtCanvas::SaveState() {
  if (!FPainter) return;
  FPainter->save();
  FSavedClips.push_back(FClip);
  ++FSavedStates;
}

void TZVQtCanvas::RestoreState() {
  if (!FPainter || FSavedStates <= 0) return;
  FPainter->restore();
  FClip = FSavedClips.back();
  FSavedClips.pop_back();
  --FSavedStates;
}

void TZVQtCanvas::IntersectClip(const TZVRect& rect) {
  if (!FPainter) return;
  const QTransform& world = FPainter->worldTransform();
  QRectF r = rect.Right > rect.Left && rect.Bottom > rect.Top ? world.mapRect(ToRectF(rect)) : QRectF();
  if (FClip) r = r.intersected(*FClip);
  if (r.isEmpty()) r = QRectF();
  FClip = r;
  FPainter->setClipRect(r.isEmpty() ? QRectF() : world.inverted().mapRect(r), Qt::ReplaceClip);
}

bool TZVQtCanvas::ClipBox(TZVRect& box) const {
  if (!FPainter || !FClip) return false;
  const QRectF r = FPainter->worldTransform().inverted().mapRect(*FClip);
  auto at = [](double v) { return static_cast<int>(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); };
  box = {at(std::floor(r.left())), at(std::floor(r.top())), at(std::ceil(r.right())), at(std::ceil(r.bottom()))};
  if (FClip->isEmpty()) box.Right = box.Left, box.Bottom = box.Top;
  return true;
}

void TZVQtCanvas::Rotate(int quarterTurns, int x, int y) {
  if (!FPainter) return;
  FPainter->translate(x, y);
  FPainter->rotate(-90.0 * (quarterTurns % 4)); // counter-clockwise on a y-down page
  FPainter->translate(-x, -y);
}

// ----- the print bitmap ---------------------------------------------------------------------------------------

TZVQtPrintBitmap::TZVQtPrintBitmap(int width, int height, std::shared_ptr<TZVQtFontCache> fonts)
    : FFonts(fonts ? std::move(fonts) : NewZVQtFontCache()) {
  SetSize(width, height, false);
}

TZVQtPrintBitmap::~TZVQtPrintBitmap() {
  FCanvas.reset();
  if (FPainter) FPainter->end();
}

void TZVQtPrintBitmap::Begin() {
  FPainter = std::make_unique<QPainter>();
  if (!FImage.isNull()) FPainter->begin(&FImage);
  FCanvas = std::make_unique<TZVQtCanvas>(FPainter->isActive() ? FPainter.get() : nullptr, FFonts);
}

void TZVQtPrintBitmap::SetSize(int width, int height, bool keepContent) {
  FCanvas.reset();
  if (FPainter) FPainter->end();
  // The same limits as the model's pictures: a hostile size gets no allocation.
  const bool valid = width > 0 && height > 0 && width <= MaxGraphicDimension && height <= MaxGraphicDimension &&
                     int64_t{width} * height <= MaxGraphicPixels;
  QImage image = valid ? QImage(width, height, QImage::Format_ARGB32_Premultiplied) : QImage();
  if (!image.isNull()) {
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(Qt::white);
    if (keepContent && !FImage.isNull()) {
      QPainter copy(&image);
      copy.drawImage(0, 0, FImage);
    }
  }
  FImage = image;
  Begin();
}

QImage TZVQtPrintBitmap::Image() {
  FCanvas.reset();
  if (FPainter) FPainter->end();
  QImage copy = FImage.copy();
  Begin();
  return copy;
}

} // namespace qzr
