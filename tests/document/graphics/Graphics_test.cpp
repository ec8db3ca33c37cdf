// Picture classes: BMP, PNG and ICO files written by Python (struct and zlib) are decoded and compared
// pixel by pixel with the colours Python meant; our PNGs are decoded by Python; JPEG is checked against
// ImageMagick where it is installed. Damaged files of every class raise EInvalidGraphic and leave the
// picture empty.
#include "document/graphics/Graphics.h"

#include "platform/ByteIO.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

using namespace qzr;

namespace {

// Turns two hex digits into one byte, so "0aff" gives 0x0A, 0xFF. The loop needs a full pair,
// which means a single digit left at the end is dropped and an empty string gives an empty vector.
// A pair that does not begin with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// ImageMagick is an optional oracle: tests that use it skip where it is missing or does not run.
bool HaveImageMagick() { return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0; }

// A sample file made by Python and what its pixels must be: BGRA top row first (A is the alpha value,
// 255 where the file has none) and, for icons, the mask bits.
struct TSample {
  // Size that the decoded picture must report. For icons it is the size of the largest image, not
  // of the first one in the directory.
  int Width = 0, Height = 0;
  // Pixels holds Width * Height * 4 bytes without row padding. Mask holds one byte of 0 or 1 per
  // pixel, top row first, and is empty for samples that are not icons.
  std::vector<uint8_t> File, Pixels, Mask;
};

// Prints one line of six fields per sample: name, width, height, file, pixels and mask, the last
// three in hex. An absent mask is printed as "-" because an empty field would shift the reader's
// fields. The width of 13 makes row padding matter: 24-bit rows are 39 bytes padded to 40, and
// 1-bit rows end in a partly used byte. In the 5-6-5 sample a channel is cut and widened again
// with rounding: red 37 becomes 37 >> 3 = 4, then (4 * 255 + 15) // 31 = 33.
const char* kGenerator = R"PY(
import struct, zlib
def f(x, y): return ((x*37+y*11)&255, (x*5+y*53)&255, (x*x+y)&255, (x*29+y*7)&255)
out = []
def emit(name, w, h, data, px, mask=b''):
    out.append('%s %d %d %s %s %s' % (name, w, h, data.hex(), bytes(px).hex(), bytes(mask).hex() or '-'))
def pad(row): return row + b'\0' * ((4 - len(row) % 4) % 4)
def dib(w, h, bpp, rows, palette=b'', comp=0, extra=b'', hh=None, core=False):
    if core: hdr = struct.pack('<IHHHH', 12, w, h, 1, bpp)
    else: hdr = struct.pack('<IiiHHIIiiII', 40, w, h if hh is None else hh, 1, bpp, comp, 0, 3780, 3780, 0, 0)
    return hdr + extra + palette + b''.join(rows)
W, H = 13, 7
px = []
for y in range(H):
    for x in range(W):
        r, g, b, a = f(x, y); px += [b, g, r, 255]
def file_bmp(w, h, bpp, rows, palette=b'', comp=0, extra=b'', core=False, hh=None):
    d = dib(w, h, bpp, rows, palette, comp, extra, hh, core)
    hs = 12 if core else 40
    off = 14 + hs + len(extra) + len(palette)
    return b'BM' + struct.pack('<IHHI', 14 + len(d), 0, 0, off) + d
# 24 bits, bottom-up and top-down
rows = [pad(b''.join(bytes([f(x,y)[2], f(x,y)[1], f(x,y)[0]]) for x in range(W))) for y in range(H)]
emit('bmp24', W, H, file_bmp(W, H, 24, rows[::-1]), px)
emit('bmp24topdown', W, H, file_bmp(W, H, 24, rows, hh=-H), px)
# 32 bits: the fourth byte is kept
px32 = []
for y in range(H):
    for x in range(W):
        r, g, b, a = f(x, y); px32 += [b, g, r, a]
rows = [b''.join(bytes([f(x,y)[2], f(x,y)[1], f(x,y)[0], f(x,y)[3]]) for x in range(W)) for y in range(H)]
emit('bmp32', W, H, file_bmp(W, H, 32, rows[::-1]), px32)
# 8 bits with a palette, and 4 bits with a core header
pal = [(i, 255 - i, (i * 3) & 255) for i in range(256)]
palbytes = b''.join(bytes([b, g, r, 0]) for (r, g, b) in pal)
rows = [pad(bytes(((x*7+y*3)&255) for x in range(W))) for y in range(H)]
px8 = []
for y in range(H):
    for x in range(W):
        r, g, b = pal[(x*7+y*3)&255]; px8 += [b, g, r, 255]
emit('bmp8', W, H, file_bmp(W, H, 8, rows[::-1], palbytes), px8)
pal4 = pal[:16]
rows = []
for y in range(H):
    idx = [((x+y)*5) & 15 for x in range(W)] + [0]
    rows.append(pad(bytes((idx[i] << 4) | idx[i+1] for i in range(0, W, 2))))
px4 = []
for y in range(H):
    for x in range(W):
        r, g, b = pal4[((x+y)*5) & 15]; px4 += [b, g, r, 255]
emit('bmp4core', W, H, file_bmp(W, H, 4, rows[::-1], b''.join(bytes([b, g, r]) for (r, g, b) in pal4), core=True), px4)
# 1 bit
pal1 = [(10, 20, 30), (200, 100, 50)]
rows = []
for y in range(H):
    bits = 0; row = b''
    for x in range(W):
        bits = (bits << 1) | ((x + y) & 1)
        if x % 8 == 7: row += bytes([bits]); bits = 0
    if W % 8: row += bytes([bits << (8 - W % 8)])
    rows.append(pad(row))
px1 = []
for y in range(H):
    for x in range(W):
        r, g, b = pal1[(x+y)&1]; px1 += [b, g, r, 255]
emit('bmp1', W, H, file_bmp(W, H, 1, rows[::-1], b''.join(bytes([b, g, r, 0]) for (r, g, b) in pal1)), px1)
# 16 bits, 5-6-5 bit fields
rows = []; px16 = []
for y in range(H):
    row = b''
    for x in range(W):
        r, g, b, a = f(x, y); v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
        row += struct.pack('<H', v)
    rows.append(pad(row))
for y in range(H):
    for x in range(W):
        r, g, b, a = f(x, y)
        px16 += [((b>>3)*255+15)//31, ((g>>2)*255+31)//63, ((r>>3)*255+15)//31, 255]
emit('bmp565', W, H, file_bmp(W, H, 16, rows[::-1], comp=3, extra=struct.pack('<III', 0xF800, 0x07E0, 0x001F)), px16)

def png(w, h, ctype, rows, extra=b''):
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    depth = 8
    raw = b''.join(b'\0' + r for r in rows)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, 0)) + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
emit('pngrgba', W, H, png(W, H, 6, [b''.join(bytes([f(x,y)[0], f(x,y)[1], f(x,y)[2], f(x,y)[3]]) for x in range(W)) for y in range(H)]), px32)
emit('pngrgb', W, H, png(W, H, 2, [b''.join(bytes(f(x,y)[:3]) for x in range(W)) for y in range(H)]), px)
pxg = []
for y in range(H):
    for x in range(W): v = f(x,y)[0]; pxg += [v, v, v, 255]
emit('pnggray', W, H, png(W, H, 0, [bytes(f(x,y)[0] for x in range(W)) for y in range(H)]), pxg)
plte = chunk(b'PLTE', b''.join(bytes([r, g, b]) for (r, g, b) in pal)) + chunk(b'tRNS', bytes(range(0, 256)))
pxp = []
for y in range(H):
    for x in range(W):
        i = (x*7+y*3)&255; r, g, b = pal[i]; pxp += [b, g, r, i]
emit('pngpalette', W, H, png(W, H, 3, [bytes(((x*7+y*3)&255) for x in range(W)) for y in range(H)], plte), pxp)

# Icons: the largest image is the icon's image.
def ico(entries):
    head = struct.pack('<HHH', 0, 1, len(entries)); off = 6 + 16 * len(entries); dirs = b''; data = b''
    for (w, h, bpp, img) in entries:
        dirs += struct.pack('<BBBBHHII', w & 255, h & 255, 0, 0, 1, bpp, len(img), off + len(data)); data += img
    return head + dirs + data
def maskrows(w, h, m):
    rows = []
    for y in range(h):
        bits = [m(x, y) for x in range(w)] + [0] * 32
        rows.append(pad(bytes(sum(bits[i+k] << (7-k) for k in range(8)) for i in range(0, w, 8))))
    return rows[::-1]
def maskbits(w, h, m): return [m(x, y) for y in range(h) for x in range(w)]
S = 16
m24 = lambda x, y: 1 if (x * y) % 3 == 0 else 0
c24 = [pad(b''.join(bytes([f(x,y)[2], f(x,y)[1], f(x,y)[0]]) for x in range(S))) for y in range(S)][::-1]
pxi = []
for y in range(S):
    for x in range(S): r, g, b, a = f(x, y); pxi += [b, g, r, 255]
small = dib(8, 8, 24, [pad(b'\0' * 24)] * 8, hh=16) + b''.join(maskrows(8, 8, lambda x, y: 0))
emit('ico24', S, S, ico([(8, 8, 24, small), (S, S, 24, dib(S, S, 24, c24, hh=2*S) + b''.join(maskrows(S, S, m24)))]), pxi, maskbits(S, S, m24))
m32 = lambda x, y: 1 if f(x, y)[3] < 16 else 0
c32 = [b''.join(bytes([f(x,y)[2], f(x,y)[1], f(x,y)[0], f(x,y)[3]]) for x in range(S)) for y in range(S)][::-1]
pxa = []
for y in range(S):
    for x in range(S): r, g, b, a = f(x, y); pxa += [b, g, r, a]
emit('ico32', S, S, ico([(S, S, 32, dib(S, S, 32, c32, hh=2*S) + b''.join(maskrows(S, S, m32))), (8, 8, 24, small)]), pxa, maskbits(S, S, m32))
ipng = png(S, S, 6, [b''.join(bytes([f(x,y)[0], f(x,y)[1], f(x,y)[2], f(x,y)[3]]) for x in range(S)) for y in range(S)])
emit('icopng', S, S, ico([(0, 0, 32, ipng)]), pxa, maskbits(S, S, lambda x, y: 1 if f(x, y)[3] == 0 else 0))
print('\n'.join(out))
)PY";

// Fixture that shares one set of samples between its tests. Python runs once for the whole suite,
// and tests fetch their files by name through Sample.
class GraphicsTest : public ::testing::Test {
protected:
  // GoogleTest calls this once, before the first test of the suite. If Python gives no output the
  // map stays empty, which SetUp then takes as the sign to skip.
  static void SetUpTestSuite() {
    auto out = qzrtest::RunPython(kGenerator);
    if (!out) return;
    std::istringstream in(*out);
    std::string name, file, pixels, mask;
    TSample s;
    // Extraction splits on white space, so a line counts only when all six fields are there. The
    // loop ends quietly at the first incomplete line, and a sample lost that way shows up later as
    // an exception from Sample.
    while (in >> name >> s.Width >> s.Height >> file >> pixels >> mask) {
      s.File = FromHex(file);
      s.Pixels = FromHex(pixels);
      // The "-" placeholder must be caught before FromHex, which would otherwise just ignore the
      // single character by way of its pair rule. The explicit test keeps the meaning clear and
      // resets the mask of the reused s.
      s.Mask = mask == "-" ? std::vector<uint8_t>{} : FromHex(mask);
      Samples()[name] = s;
    }
  }
  // The map lives in a function-local static because GoogleTest builds a new fixture object for
  // each test. A member would be lost between SetUpTestSuite, which is static, and the tests.
  static std::map<std::string, TSample>& Samples() {
    static std::map<std::string, TSample> samples;
    return samples;
  }
  // Looks the name up with find, since operator[] would add an empty sample for a mistyped name.
  // The reference stays valid while the suite runs, as nothing erases from the map.
  const TSample& Sample(const std::string& name) {
    auto it = Samples().find(name);
    // The exception names the missing sample and ends the test that asked for it, instead of
    // letting it compare against nothing.
    if (it == Samples().end()) throw std::runtime_error("no sample " + name);
    return it->second;
  }
  void SetUp() override {
    // Skipping inside SetUp keeps the test body from running, so the tests of this fixture may
    // call Sample without checking for Python themselves.
    if (Samples().empty()) GTEST_SKIP() << "python3 is needed to make the sample files";
  }
};

// Compares a bitmap's colours (and, when alpha is given, the alpha values) with the expected BGRA bytes.
void ExpectPixels(const TBitmap& bitmap, const TSample& s, const uint8_t* const* alphaRows = nullptr,
                  bool fourthByteIsAlpha = false) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. The size checks
  // come first because the loops below index both the scan lines and Pixels by the expected size.
  ASSERT_EQ(bitmap.GetWidth(), s.Width);
  ASSERT_EQ(bitmap.GetHeight(), s.Height);
  // Counts wrong pixels so that only the first three are reported. A picture decoded upside down
  // would otherwise print a failure for nearly every pixel.
  int bad = 0;
  for (int y = 0; y < s.Height; ++y) {
    // Rows are read at four bytes per pixel for every pixel format, 1-bit and palette pictures
    // included. GetPixelFormat therefore tells what the file held, not how the row is laid out
    // here.
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < s.Width; ++x) {
      // Pixels is one packed block. For width 13, the pixel at x = 3, y = 2 starts at (2 * 13 + 3)
      // * 4 = 116.
      const uint8_t* want = &s.Pixels[(static_cast<size_t>(y) * s.Width + x) * 4];
      bool ok = row[x * 4] == want[0] && row[x * 4 + 1] == want[1] && row[x * 4 + 2] == want[2];
      // Alpha rows are a separate channel with one byte per pixel, so they are indexed by x and
      // not by x * 4.
      if (alphaRows) ok = ok && alphaRows[y][x] == want[3];
      // Used for 32-bit bitmaps, where the alpha value sits in the colour row itself. Other
      // callers leave it off, because their expected 255 stands for "no alpha in the file" and is
      // not what the row holds.
      if (fourthByteIsAlpha) ok = ok && row[x * 4 + 3] == want[3];
      if (!ok && bad++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
}

// Loads one file per depth and checks both the colours and the format reported. The top-down
// sample has a negative height in its header and must give the same picture as the bottom-up one.
TEST_F(GraphicsTest, BitmapFilesOfEveryDepthDecodeToTheirColours) {
  const struct {
    const char* Name;
    TPixelFormat Format;
  } cases[] = {{"bmp24", pf24bit}, {"bmp24topdown", pf24bit}, {"bmp32", pf32bit}, {"bmp8", pf8bit},
               {"bmp4core", pf4bit}, {"bmp1", pf1bit},        {"bmp565", pf16bit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap bitmap;
    bitmap.LoadFromBytes(Sample(c.Name).File);
    EXPECT_EQ(bitmap.GetPixelFormat(), c.Format);
    // The fourth byte is compared for the 32-bit file only, as the other samples carry none.
    ExpectPixels(bitmap, Sample(c.Name), nullptr, c.Format == pf32bit);
    // Relies on the order of TPixelFormat, where the 1, 4 and 8-bit formats come before 16, 24 and
    // 32. A palette must exist for those three and must be null for the rest.
    EXPECT_EQ(bitmap.GetPalette() != nullptr, c.Format <= pf8bit);
  }
}

TEST_F(GraphicsTest, BitmapSavesAndReloadsTheSamePixels) {
  for (const char* name : {"bmp24", "bmp32", "bmp8"}) {
    SCOPED_TRACE(name);
    TBitmap bitmap;
    bitmap.LoadFromBytes(Sample(name).File);
    const auto saved = bitmap.SaveToBytes();
    TBitmap again;
    again.LoadFromBytes(saved);
    // Saving keeps 32 bits but writes the other formats tested here as 24 bits. The 8-bit sample
    // therefore comes back as pf24bit, with its palette colours resolved into the pixels.
    EXPECT_EQ(again.GetPixelFormat(), bitmap.GetPixelFormat() == pf32bit ? pf32bit : pf24bit);
    ExpectPixels(again, Sample(name), nullptr, bitmap.GetPixelFormat() == pf32bit);
  }
}

TEST_F(GraphicsTest, BitmapPixelFormatChangesClearTheFourthByte) {
  TBitmap bitmap;
  bitmap.LoadFromBytes(Sample("bmp32").File);
  // Pixel 1 is used because the alpha of pixel 0 is 0 in this sample. At x = 1, y = 0 it is 1 * 29
  // + 0 * 7 = 29, which proves there is something to clear.
  ASSERT_NE(bitmap.ScanLine(0)[1 * 4 + 3], 0);
  // Going through 24 bits must drop the fourth byte for good. The return to 32 bits may not bring
  // the old values back, hence the zeros expected below.
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetPixelFormat(pf32bit);
  for (int x = 0; x < bitmap.GetWidth(); ++x) EXPECT_EQ(bitmap.ScanLine(0)[x * 4 + 3], 0);
  // The first row past the end and row -1 are the two nearest invalid indexes. Both must raise
  // rather than return a pointer outside the picture.
  EXPECT_THROW(bitmap.ScanLine(bitmap.GetHeight()), EInvalidGraphicOperation);
  EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphicOperation);
  // One side is a single pixel over the limit while the area stays small, so this exercises the
  // limit on a side. The next line has both sides within that limit and fails on their product.
  EXPECT_THROW(bitmap.SetSize(MaxGraphicDimension + 1, 1), EInvalidGraphic);
  EXPECT_THROW(bitmap.SetSize(MaxGraphicDimension, MaxGraphicDimension), EInvalidGraphic); // pixel budget
}

// Checks colours, alpha and unchanged saving together. In the palette sample the alpha comes from
// the tRNS chunk, where entry i has alpha i, so a pixel's alpha equals its palette index.
TEST_F(GraphicsTest, PngFilesDecodeWithTheirAlphaAndKeepTheirBytes) {
  const struct {
    const char* Name;
    bool Alpha;
  } cases[] = {{"pngrgba", true}, {"pngrgb", false}, {"pnggray", false}, {"pngpalette", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPngImage png;
    png.LoadFromBytes(Sample(c.Name).File);
    EXPECT_EQ(png.HasAlpha(), c.Alpha);
    EXPECT_EQ(png.GetTransparent(), c.Alpha);
    const TPngImage& reader = png; // reading the channel keeps the file's bytes
    std::vector<const uint8_t*> rows;
    // Rows are collected only when the file has alpha, since asking for the channel of a picture
    // without one raises. ExpectPixels gets null in that case and leaves alpha out of the
    // comparison.
    if (c.Alpha)
      for (int y = 0; y < png.GetHeight(); ++y) rows.push_back(reader.AlphaScanline(y));
    ExpectPixels(png.Bitmap(), Sample(c.Name), c.Alpha ? rows.data() : nullptr);
    // Equality with the original file means that the loaded bytes are returned as they were.
    // Encoding the pixels again could give a valid PNG with different compression and chunks.
    EXPECT_EQ(png.SaveToBytes(), Sample(c.Name).File);
  }
}

// PNG files of every colour type, depth and interlacing, with and without gamma and colour keys, made by
// Python; the pictures must show exactly what libpng's simplified reader gives for them, since the viewer
// reads most files through its own transforms and the rest through that reader.
const char* kPngKinds = R"PY(
import struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
W, H = 13, 11
def sample(x, y, c, depth): return ((x * 37 + y * 11 + c * 71) * (2 * depth + 1)) % (1 << depth)
CH = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
def row_bytes(xs, y, ctype, depth):
    vals = [sample(x, y, c, depth) for x in xs for c in range(CH[ctype])]
    if depth == 16: return b''.join(struct.pack('>H', v) for v in vals)
    if depth == 8: return bytes(vals)
    per = 8 // depth; out = b''
    for i in range(0, len(vals), per):
        b = 0
        for k, v in enumerate(vals[i:i + per]): b |= v << (8 - depth * (k + 1))
        out += bytes([b])
    return out
def png(ctype, depth, interlace=0, extra=b''):
    raw = b''
    if interlace:
        for xs0, ys0, dx, dy in [(0,0,8,8),(4,0,8,8),(0,4,4,8),(2,0,4,4),(0,2,2,4),(1,0,2,2),(0,1,1,2)]:
            xs = list(range(xs0, W, dx))
            if not xs: continue
            for y in range(ys0, H, dy): raw += b'\0' + row_bytes(xs, y, ctype, depth)
    else:
        for y in range(H): raw += b'\0' + row_bytes(range(W), y, ctype, depth)
    head = chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, depth, ctype, 0, 0, interlace))
    if ctype == 3: head += chunk(b'PLTE', b''.join(bytes([i * 5 & 255, i * 11 & 255, i * 17 & 255]) for i in range(1 << depth)))
    return b'\x89PNG\r\n\x1a\n' + head + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
gama = lambda g: chunk(b'gAMA', struct.pack('>I', g))
kinds = {
 'rgb8': png(2, 8), 'rgba8': png(6, 8), 'gray8': png(0, 8), 'grayalpha8': png(4, 8),
 'gray1': png(0, 1), 'gray2': png(0, 2), 'gray4': png(0, 4), 'palette1': png(3, 1), 'palette4': png(3, 4),
 'palette8': png(3, 8), 'rgb8interlaced': png(2, 8, 1), 'gray2interlaced': png(0, 2, 1),
 'rgba8interlaced': png(6, 8, 1), 'rgb8srgb': png(2, 8, 0, chunk(b'sRGB', b'\0') + gama(45455)),
 'rgb8gamma1': png(2, 8, 0, gama(100000)), 'rgba8gamma1': png(6, 8, 0, gama(100000)),
 'rgb8gamma045': png(2, 8, 0, gama(45000)), 'rgb16': png(2, 16), 'rgba16': png(6, 16), 'gray16': png(0, 16),
 'rgbkey': png(2, 8, 0, chunk(b'tRNS', struct.pack('>HHH', 0, 0, 0))),
 'graykey': png(0, 8, 0, chunk(b'tRNS', struct.pack('>H', 0))),
 'palettealpha': png(3, 4, 0, chunk(b'tRNS', bytes(range(0, 256, 32)))),
}
for name, data in kinds.items(): print(name, data.hex())
)PY";

// Decodes each generated file twice, with libpng's simplified reader as the reference and with
// TPngImage, and demands equal pixels with no tolerance. The 13 x 11 size leaves partly used bytes
// in the low depths and uneven interlace passes. The "palettealpha" file gives alpha for 8 of its
// 16 colours; by the PNG standard the other 8 are opaque.
TEST_F(GraphicsTest, PngOfEveryKindShowsWhatTheSimplifiedReaderGives) {
  const auto out = qzrtest::RunPython(kPngKinds);
  ASSERT_TRUE(out);
  std::istringstream in(*out);
  int kinds = 0;
  for (std::string name, hex; in >> name >> hex; ++kinds) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = FromHex(hex);
    png_image image;
    // The simplified API expects a zeroed structure with the version set before the first call, as
    // it keeps its own state in there.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    // After the header is read, format describes the file. The alpha flag must be taken now,
    // because the next line overwrites format with the wanted output layout, which always has
    // alpha.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    // The macro computes the size from width, height and the format just set, so it must come
    // after that assignment. Here it gives 13 * 11 * 4 = 572 bytes.
    std::vector<uint8_t> expected(PNG_IMAGE_SIZE(image));
    // The null background is allowed because the output keeps alpha and nothing has to be blended.
    // A row stride of 0 means tightly packed rows, which the index computed below depends on.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr));
    TPngImage loaded;
    loaded.LoadFromBytes(file);
    const TPngImage& png = loaded; // reading the channel keeps the file's bytes
    ASSERT_EQ(png.GetWidth(), static_cast<int>(image.width));
    ASSERT_EQ(png.GetHeight(), static_cast<int>(image.height));
    EXPECT_EQ(png.HasAlpha(), alpha);
    int wrong = 0;
    for (int y = 0; y < png.GetHeight(); ++y) {
      const uint8_t* row = png.Bitmap().ScanLine(y);
      for (int x = 0; x < png.GetWidth(); ++x) {
        const uint8_t* want = &expected[(static_cast<size_t>(y) * png.GetWidth() + x) * 4];
        // The colour row must hold 0 in its fourth byte even when the picture has alpha, because
        // alpha is kept in its own channel. That channel is read only when the reference reports
        // alpha; the || stops the call otherwise.
        const bool same = row[x * 4] == want[0] && row[x * 4 + 1] == want[1] && row[x * 4 + 2] == want[2] &&
                          row[x * 4 + 3] == 0 && (!alpha || png.AlphaScanline(y)[x] == want[3]);
        wrong += same ? 0 : 1;
      }
    }
    // Wrong pixels are counted and checked once per file, so a bad transform gives one failure
    // with a total instead of one for each of 143 pixels.
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(png.SaveToBytes(), file);
  }
  // The script defines 23 files. Without this check, shortened or empty output would end the loop
  // early and the test would still pass.
  EXPECT_EQ(kinds, 23);
}

// Builds a PNG from a bitmap and a hand-made alpha channel, then has Python decode it with zlib
// alone. A mistake shared by our writer and our reader could not hide that way.
TEST_F(GraphicsTest, PngWrittenFromABitmapAndAlphaIsReadBackByPython) {
  TBitmap bitmap;
  bitmap.LoadFromBytes(Sample("bmp24").File);
  TPngImage png;
  png.Assign(bitmap);
  // Assigning a bitmap brings no alpha channel with it. Until CreateAlpha is called, AlphaScanline
  // raises instead of returning null.
  EXPECT_FALSE(png.HasAlpha());
  EXPECT_THROW(png.AlphaScanline(0), EInvalidGraphicOperation);
  png.CreateAlpha();
  for (int y = 0; y < png.GetHeight(); ++y) {
    uint8_t* a = png.AlphaScanline(y);
    // The cast keeps the low 8 bits, so values wrap: at x = 12, y = 6 the sum 390 is stored as
    // 134. The comparison at the end of the test repeats the same formula.
    for (int x = 0; x < png.GetWidth(); ++x) a[x] = static_cast<uint8_t>(x * 29 + y * 7);
  }
  // The script starts at byte 8, after the signature, and steps over 12 + n bytes per chunk:
  // length, type, data and checksum. It asserts every checksum and insists on 8-bit RGBA, so the
  // file's structure is tested along with its pixels.
  const auto bytes = png.SaveToBytes();
  // Python undoes the filters of each row and prints the RGBA bytes.
  const auto decoded = qzrtest::RunPython(R"PY(
import os, struct, zlib
d = open(os.environ['QZR_INPUT'], 'rb').read()
pos, idat = 8, b''
while pos < len(d):
    n, t = struct.unpack('>I4s', d[pos:pos+8]); body = d[pos+8:pos+8+n]
    assert zlib.crc32(t + body) == struct.unpack('>I', d[pos+8+n:pos+12+n])[0]
    if t == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    if t == b'IDAT': idat += body
    pos += 12 + n
assert depth == 8 and ctype == 6
raw = zlib.decompress(idat); bpp = 4; stride = w * bpp; prev = bytearray(stride); out = b''
for y in range(h):
    ft = raw[y*(stride+1)]; line = bytearray(raw[y*(stride+1)+1:(y+1)*(stride+1)])
    for i in range(stride):
        a = line[i-bpp] if i >= bpp else 0; b = prev[i]; c = prev[i-bpp] if i >= bpp else 0
        if ft == 1: line[i] = (line[i] + a) & 255
        elif ft == 2: line[i] = (line[i] + b) & 255
        elif ft == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif ft == 4:
            p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    out += bytes(line); prev = line
print(w, h, out.hex())
)PY",
                                         bytes);
  ASSERT_TRUE(decoded.has_value());
  std::istringstream in(*decoded);
  int w = 0, h = 0;
  std::string hex;
  in >> w >> h >> hex;
  // The size is that of the "bmp24" sample. Checking it first keeps the loop below within the
  // expected pixels.
  ASSERT_EQ(w, 13);
  ASSERT_EQ(h, 7);
  const auto rgba = FromHex(hex);
  const auto& px = Sample("bmp24").Pixels;
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    // Python prints RGBA while the sample holds BGRA, so red is compared with byte 2 and blue with
    // byte 0. Alpha is checked against the formula, since the sample's own fourth byte is just
    // 255.
    ASSERT_EQ(rgba[i * 4], px[i * 4 + 2]) << i;
    ASSERT_EQ(rgba[i * 4 + 1], px[i * 4 + 1]) << i;
    ASSERT_EQ(rgba[i * 4 + 2], px[i * 4]) << i;
    ASSERT_EQ(rgba[i * 4 + 3], static_cast<uint8_t>(x * 29 + y * 7)) << i;
  }
}

// The large image is second in "ico24" and first in "ico32", so picking by position would fail one
// of them. "icopng" has 0 x 0 in its directory, which stands for 256 in the icon format, yet 16 x
// 16 is expected: the size comes from the PNG itself.
TEST_F(GraphicsTest, IconsGiveTheLargestImageWithItsMask) {
  const struct {
    const char* Name;
    TPixelFormat Format;
  } cases[] = {{"ico24", pf24bit}, {"ico32", pf32bit}, {"icopng", pf32bit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSample& s = Sample(c.Name);
    TIcon icon;
    icon.LoadFromBytes(s.File);
    EXPECT_EQ(icon.GetWidth(), s.Width);
    EXPECT_EQ(icon.GetHeight(), s.Height);
    EXPECT_TRUE(icon.GetTransparent());
    auto color = icon.ColorBitmap();
    auto mask = icon.MaskBitmap();
    // Both pointers are dereferenced below, so a missing bitmap has to end the test here.
    ASSERT_TRUE(color && mask);
    EXPECT_EQ(color->GetPixelFormat(), c.Format);
    EXPECT_EQ(mask->GetPixelFormat(), pf1bit);
    ExpectPixels(*color, s, nullptr, c.Format == pf32bit);
    for (int y = 0; y < s.Height; ++y)
      for (int x = 0; x < s.Width; ++x)
        ASSERT_EQ(mask->ScanLine(y)[x * 4], s.Mask[static_cast<size_t>(y) * s.Width + x] ? 255 : 0) << x << "," << y;
    EXPECT_EQ(icon.SaveToBytes(), s.File);
  }
}

TEST_F(GraphicsTest, JpegRoundTripStaysCloseAndKeepsLoadedBytes) {
  TBitmap bitmap;
  bitmap.SetSize(32, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      // Draws smooth ramps, blue from 0 to 248 and green from 0 to 230, with constant red. JPEG
      // keeps gentle gradients well, which is what makes a tight limit on the error possible.
      uint8_t* p = bitmap.ScanLine(y) + x * 4;
      p[0] = static_cast<uint8_t>(x * 8), p[1] = static_cast<uint8_t>(y * 10), p[2] = 128;
    }
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(95);
  jpeg.Assign(bitmap);
  const auto bytes = jpeg.SaveToBytes();
  ASSERT_GT(bytes.size(), 100u);
  TJPEGImage loaded;
  loaded.LoadFromBytes(bytes);
  ASSERT_EQ(loaded.GetWidth(), 32);
  ASSERT_EQ(loaded.GetHeight(), 24);
  EXPECT_FALSE(loaded.GetTransparent());
  // Collects the largest difference over all channels and pixels, so one bad pixel is enough to
  // fail and an average cannot hide it.
  int worst = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(loaded.Bitmap().ScanLine(y)[x * 4 + c] - bitmap.ScanLine(y)[x * 4 + c]));
  EXPECT_LE(worst, 16);
  // A loaded JPEG must be saved as the bytes it came from. Compressing it again would lose quality
  // with each load and save.
  EXPECT_EQ(loaded.SaveToBytes(), bytes);

  // ImageMagick, where installed, decodes our file to nearly the same pixels.
  if (!HaveImageMagick()) return;
  qzrtest::TempDir dir;
  qzrtest::WriteAll(dir.File("a.jpg"), bytes);
  const std::string cmd = "convert " + dir.File("a.jpg") + " rgb:" + dir.File("a.rgb") + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick could not decode";
  const auto rgb = qzrtest::ReadAll(dir.File("a.rgb"));
  // The rgb: output is raw samples with no header, 32 * 24 * 3 = 2304 bytes. Checking this first
  // guards the indexing below against a short file.
  ASSERT_EQ(rgb.size(), 32u * 24 * 3);
  // One index runs over all pixels: i = 33 is row 33 / 32 = 1, column 33 % 32 = 1. The term 2 - c
  // maps the RGB order of the file to the BGR order of the scan line.
  for (int i = 0; i < 32 * 24; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_LE(std::abs(rgb[i * 3 + c] - loaded.Bitmap().ScanLine(i / 32)[(i % 32) * 4 + 2 - c]), 3) << i;
}

// Covers JPEG files that do not store three colour channels. Both must arrive as ordinary BGR:
// gray with three equal values, and CMYK red converted to 0, 0, 255.
TEST_F(GraphicsTest, JpegInGrayAndCmykFromImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  qzrtest::TempDir dir;
  const struct {
    const char* Args;
    int B, G, R;
  } cases[] = {{"xc:'rgb(128,128,128)' -colorspace Gray", 128, 128, 128}, {"xc:red -colorspace CMYK", 0, 0, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const std::string cmd = std::string("convert -size 16x8 ") + c.Args + " -quality 95 " + dir.File("c.jpg") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ImageMagick could not encode";
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(qzrtest::ReadAll(dir.File("c.jpg")));
    ASSERT_EQ(jpeg.GetWidth(), 16);
    // Takes the pixel at x = 8, y = 4, in the middle of a single-colour picture. One pixel is
    // enough there, and the margin of 6 allows for compression and colour conversion.
    const uint8_t* p = jpeg.Bitmap().ScanLine(4) + 8 * 4;
    EXPECT_NEAR(p[0], c.B, 6);
    EXPECT_NEAR(p[1], c.G, 6);
    EXPECT_NEAR(p[2], c.R, 6);
  }
}

// These classes are tested for size, extension and unchanged bytes, with files that hold headers
// and no drawing. Sizes in physical units are expected in pixels at 96 per inch.
TEST(GraphicsFormats, MetafileAndGifSizesComeFromTheirHeaders) {
  // Placeable metafile: bounds 0,0 - 1440,720 at 1440 units per inch, then a plain header.
  std::vector<uint8_t> wmf(22 + 18, 0);
  PutU32(wmf, 0, 0x9AC6CDD7);
  // Right and bottom edges of the bounds; left and top stay 0 from the fill. The width is 1440 /
  // 1440 inch = 96 pixels and the height 720 / 1440 inch = 48.
  PutI16(wmf, 10, 1440);
  PutI16(wmf, 12, 720);
  PutU16(wmf, 14, 1440);
  PutU16(wmf, 22, 1);
  PutU16(wmf, 24, 9);
  PutU16(wmf, 26, 0x300);
  // Enhanced metafile: a frame of 2540 x 1270 hundredths of a millimetre.
  std::vector<uint8_t> emf(88, 0);
  PutU32(emf, 0, 1);
  PutU32(emf, 4, 88);
  // Right and bottom of the frame, again with zero left and top. 2540 hundredths of a millimetre
  // are 25.4 mm, one inch, hence 96 pixels; 1270 give 48.
  PutI32(emf, 32, 2540);
  PutI32(emf, 36, 1270);
  PutU32(emf, 40, 0x464D4520);
  // GIF sizes are little-endian 16-bit values. The bytes 40, 1 mean 40 + 1 * 256 = 296, so a
  // reader that used only the low byte would be noticed.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 40, 1, 30, 0, 0, 0, 0, 0x3B};
  const struct {
    const char* Class;
    std::vector<uint8_t> Bytes;
    int W, H;
    const char16_t* Ext;
  } cases[] = {{"TMetafile", wmf, 96, 48, u"wmf"}, {"TMetafile", emf, 96, 48, u"emf"}, {"TGIFImage", gif, 296, 30, u"gif"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Class);
    auto g = CreateGraphicByClassName(AsciiToUtf16(c.Class));
    ASSERT_TRUE(g);
    EXPECT_EQ(Utf16ToUtf8(g->ClassName()), c.Class);
    TMemoryStream stream;
    stream.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    // Writing leaves the position at the end of the stream. It must go back to 0, or the load
    // would start where no data is left.
    stream.SetPosition(0);
    g->LoadFromStream(stream);
    EXPECT_EQ(g->GetWidth(), c.W);
    EXPECT_EQ(g->GetHeight(), c.H);
    EXPECT_EQ(g->DefaultExtension(), c.Ext);
    EXPECT_EQ(g->SaveToBytes(), c.Bytes);
  }
  // A name that is no picture class gives null and does not raise, so callers have to test the
  // result.
  EXPECT_EQ(CreateGraphicByClassName(u"TButton"), nullptr);
}

// Every class refuses damaged input with EInvalidGraphic and is empty afterwards.
TEST_F(GraphicsTest, DamagedFilesRaiseAndLeaveThePictureEmpty) {
  // Returns a changed copy with some bytes overwritten from offset at. The size never changes, and
  // bytes that would fall past the end are ignored.
  auto patched = [](std::vector<uint8_t> b, size_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size() && at + i < b.size(); ++i) b[at + i] = bytes[i];
    return b;
  };
  // Returns the first n bytes, or the whole file when n is larger than it, so the end iterator
  // cannot run past the data.
  auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + std::min(n, b.size())); };
  const auto& bmp = Sample("bmp24").File;
  const auto& bmp8 = Sample("bmp8").File;
  const auto& png = Sample("pngrgba").File;
  const auto& ico = Sample("ico32").File;
  const auto& icoPng = Sample("icopng").File;
  TBitmap source;
  source.LoadFromBytes(bmp);
  TJPEGImage encoder;
  encoder.Assign(source);
  const auto jpeg = encoder.SaveToBytes();
  // Patches hit fixed header fields. In a bitmap, after the 14-byte file header, width is at 18,
  // height at 22, depth at 28 and compression at 30; the pixel offset is at 10. The height
  // 0x80000000 matters because its sign cannot be flipped in 32 bits. In the PNG, 16 is the width
  // and 29 the header's checksum. In "ico32" the first image starts at 6 + 2 * 16 = 38 with its
  // height 8 bytes on. Cutting 40 bytes from that icon damages only the small image, stored last,
  // and must still be refused.
  const struct {
    const char* What;
    const char* Class;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"empty bitmap", "TBitmap", {}},
      {"bitmap cut in the header", "TBitmap", cut(bmp, 30)},
      {"bitmap cut in the pixels", "TBitmap", cut(bmp, bmp.size() - 1)},
      {"bitmap cut in the palette", "TBitmap", cut(bmp8, 100)},
      {"bitmap too wide", "TBitmap", patched(bmp, 18, {0x00, 0x00, 0x01, 0x00})},
      {"bitmap of negative width", "TBitmap", patched(bmp, 18, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"bitmap of zero height", "TBitmap", patched(bmp, 22, {0, 0, 0, 0})},
      {"bitmap of the lowest height", "TBitmap", patched(bmp, 22, {0, 0, 0, 0x80})},
      {"bitmap with 7 bits", "TBitmap", patched(bmp, 28, {7, 0})},
      {"bitmap run-length coded", "TBitmap", patched(bmp, 30, {1, 0, 0, 0})},
      {"bitmap pixels past the end", "TBitmap", patched(bmp, 10, {0xF0, 0xFF, 0xFF, 0x7F})},
      {"png without signature", "TPngImage", cut(png, 7)},
      {"png cut in the data", "TPngImage", cut(png, png.size() / 2)},
      {"png with a bad checksum", "TPngImage", patched(png, 29, {0x00, 0x00, 0x00, 0x00})},
      {"png too large", "TPngImage", patched(png, 16, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})},
      {"icon cut in the directory", "TIcon", cut(ico, 10)},
      {"icon cut in the image", "TIcon", cut(ico, ico.size() - 40)},
      {"icon with no images", "TIcon", patched(ico, 4, {0, 0})},
      {"icon image past the end", "TIcon", patched(ico, 18, {0xFF, 0xFF, 0xFF, 0x00})},
      {"icon with an odd height", "TIcon", patched(ico, 6 + 32 + 8, {33, 0, 0, 0})},
      {"icon with a broken png", "TIcon", cut(icoPng, icoPng.size() - 30)},
      {"jpeg without start", "TJPEGImage", cut(png, 100)},
      {"jpeg cut", "TJPEGImage", cut(jpeg, jpeg.size() / 2)},
      {"jpeg header only", "TJPEGImage", cut(jpeg, 20)},
      {"metafile of nothing", "TMetafile", {1, 2, 3, 4}},
      {"gif cut", "TGIFImage", {'G', 'I', 'F', '8', '9', 'a', 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Pictures are made by class name, so one loop serves all classes through their common base.
    // Each case gets a new object and cannot inherit state from the one before.
    auto g = CreateGraphicByClassName(AsciiToUtf16(c.Class));
    ASSERT_TRUE(g);
    EXPECT_THROW(g->LoadFromBytes(c.Bytes), EInvalidGraphic);
    EXPECT_TRUE(g->GetEmpty());
  }
  // A picture that held an image before is empty after a failed load.
  TBitmap bitmap;
  bitmap.LoadFromBytes(bmp);
  // The cut at 40 bytes falls inside the 54 bytes of headers. The earlier picture must not survive
  // the failure, so callers cannot mistake old pixels for the new file.
  EXPECT_THROW(bitmap.LoadFromBytes(cut(bmp, 40)), EInvalidGraphic);
  EXPECT_TRUE(bitmap.GetEmpty());
}

// An empty palette yields null instead of an object without entries. A single entry is already
// enough, and the entries must come back unchanged and in order.
TEST(GraphicsPalette, CreatePaletteRefusesEmptyPalettes) {
  EXPECT_EQ(CreatePalette(TZVLogPalette{}), nullptr);
  TZVLogPalette lp;
  lp.Entries = {{1, 2, 3, 0}};
  auto pal = CreatePalette(lp);
  ASSERT_TRUE(pal);
  EXPECT_EQ(pal->Entries, lp.Entries);
}

} // namespace
