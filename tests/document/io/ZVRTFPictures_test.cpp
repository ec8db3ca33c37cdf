// The RTF reader's pictures, objects and fields. Picture files are written by Python's struct and zlib,
// JPEG bytes by our encoder; what the reader reports must carry them unchanged or decode them.
#include "RTFTestSupport.h"
#include "document/base/ZVFuncs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace qzr;

namespace {

// name -> bytes, from Python.
const std::map<std::string, std::vector<uint8_t>>& Fixtures() {
  // Built by the first call and shared by the tests after it, so Python runs once per process. If
  // Python yields nothing the map stays empty for the rest of the run, and a later fx.at() throws
  // std::out_of_range.
  static const std::map<std::string, std::vector<uint8_t>> fixtures = [] {
    // Prints one line per fixture: its name, a blank, its bytes in hex. Both bitmaps are 2 x 2,
    // have no file header and take 56 bytes; their rows are stored bottom first and padded to four
    // bytes. dib24 has blue and green in the bottom row, red and white in the top one. The two
    // drawings hold the same bitmap as the two bitmap metafiles plus one more record, which must
    // keep them from passing for a plain bitmap. The WMF data starts at its standard header,
    // without a placeable one.
    const char* script = R"PY(
import struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 1, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(b'\x00\xff\x00\x00\x00\x00\xff')) + chunk(b'IEND', b'')
# 2 x 2, 8 bits with a two-colour palette: the pixels start at 14 + 40 + 8 = 62 in a bitmap file
dib8 = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 8, 0, 8, 0, 0, 2, 0) + bytes([0, 0, 255, 0, 255, 0, 0, 0]) + \
       bytes([0, 1, 0, 0, 1, 0, 0, 0])
dib24 = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0) + bytes([255, 0, 0, 0, 255, 0, 0, 0]) + \
        bytes([0, 0, 255, 255, 255, 255, 0, 0])
def wmf(records):
    body = b''.join(records) + struct.pack('<IH', 3, 0)
    return struct.pack('<HHHIHIH', 1, 9, 0x300, 9 + len(body) // 2, 0, 100, 0) + body
setdib = struct.pack('<IH', (6 + 2 + 16 + len(dib24)) // 2, 0x0D33) + struct.pack('<H8h', 0, 2, 0, 0, 0, 2, 2, 0, 0) + dib24
lineto = struct.pack('<IHhh', 5, 0x0213, 10, 10)
emfbits = dib24[40:]
stretch = struct.pack('<II4i6i4I2I2i', 81, 80 + 40 + len(emfbits), 0, 0, 1, 1, 0, 0, 0, 0, 2, 2,
                      80, 40, 120, len(emfbits), 0, 0xCC0020, 2, 2) + dib24[:40] + emfbits
eof = struct.pack('<5I', 14, 20, 0, 16, 20)
def emf(records):
    body = b''.join(records)
    return struct.pack('<II4i4iIIIIHHIIIii ii', 1, 88, 0, 0, 1, 1, 0, 0, 52, 52, 0x464D4520, 0x10000,
                       88 + len(body), len(records) + 1, 1, 0, 0, 0, 0, 1024, 768, 320, 240) + body
for name, data in (('png', png), ('dib8', dib8), ('dib24', dib24), ('wmfbitmap', wmf([setdib])),
                   ('wmfdrawing', wmf([setdib, lineto])), ('emfbitmap', emf([stretch, eof])),
                   ('emfdrawing', emf([struct.pack('<IIii', 27, 16, 1, 1), stretch, eof]))):
    print(name, data.hex())
)PY";
    std::map<std::string, std::vector<uint8_t>> out;
    const auto text = qzrtest::RunPython(script);
    if (!text) return out;
    std::istringstream in(*text);
    std::string name, hex;
    // Splitting at blanks is enough, as neither the names nor the hex digits contain one.
    while (in >> name >> hex) {
      std::vector<uint8_t> bytes;
      // Takes two digits a step, so "ff" gives 255; the bound i + 1 keeps substr from reading a
      // lone last digit as a byte.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      out[name] = bytes;
    }
    return out;
  }();
  return fixtures;
}

// Lower-case hex of the bytes. A lineEvery of 7 puts a line break after bytes 7, 14 and so on,
// even inside what the reader must join again; 0 gives one unbroken run.
std::string Hex(const std::vector<uint8_t>& bytes, size_t lineEvery = 0) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
    // The test for zero comes first because the remainder by zero is undefined.
    if (lineEvery && i % lineEvery == lineEvery - 1) out += "\r\n";
  }
  return out;
}

// What one call of the picture handler delivered, copied so that it outlives the reader. Kind
// stays -1, the sizes 0 and PictureData empty when the handler got no picture object; GraphicClass
// stays empty when it got no graphic. The unique_ptr makes the struct move-only.
struct Reported {
  int Kind = -1;
  std::string GraphicClass;
  int Width = 0, Height = 0;
  int SizeW = 0, SizeH = 0;
  // These bytes can differ from those in the RTF: a bitmap without a file header, for one, arrives
  // here with the header added.
  std::vector<uint8_t> PictureData; // the picture object's data as the handler sees it
  std::vector<uint8_t> GraphicBytes;
  std::unique_ptr<TGraphic> Graphic;
  UnicodeString FileName;
};

// The outcome of one read: the reader's result code, the pictures in the order they were reported,
// and the text events joined into one string.
struct PictureRead {
  int Result = -1;
  std::vector<Reported> Pictures;
  std::string Text;
};

// Reads the RTF with a fresh reader whose handlers record what they are given. The optional setup
// runs after the handlers are in place and before the read, so a test can change settings, add
// handlers or replace these.
PictureRead ReadPictures(const std::string& rtf, const std::function<void(TZVRTFReader&)>& setup = {}) {
  // Declared before the reader, so that it ends only after the reader has been destroyed.
  const qzrtest::TDocumentModelScope model;
  PictureRead out;
  TZVRTFReader reader;
  reader.OnNewPicture = [&](TZVRTFReader&, TZVRTFPicture* p, std::unique_ptr<TGraphic>& g, TZVRTFPosition,
                            const UnicodeString& fileName, bool& inserted) {
    Reported r;
    // Both the picture object and the graphic are tested for null, since either can come without
    // the other: undecodable data gives a picture without a graphic.
    if (p) {
      r.Kind = p->Kind;
      r.SizeW = p->SizeW;
      r.SizeH = p->SizeH;
      r.PictureData = p->Data.ToBytes();
    }
    if (g) {
      r.GraphicClass = Utf16ToUtf8(g->ClassName());
      r.Width = g->GetWidth();
      r.Height = g->GetHeight();
      r.GraphicBytes = g->SaveToBytes();
      // Must come last in this block: the move leaves g null, and the calls above still need it.
      // From here on the record owns the graphic.
      r.Graphic = std::move(g);
    }
    r.FileName = fileName;
    out.Pictures.push_back(std::move(r));
    // Tells the reader that the handler took the picture.
    inserted = true;
  };
  reader.OnNewText = [&](TZVRTFReader&, const TZVAnsiString& t, TZVRTFPosition) { out.Text += t; };
  if (setup) setup(reader);
  out.Result = rtftest::Read(reader, rtf);
  return out;
}

// At namespace scope because the hooks below are lambdas without captures and can reach only
// variables of static storage.
int GCreated = 0, GImported = 0;

TEST(ZVRTFPictures, PngAndJpegPassUnchangedThroughTheHooks) {
  const auto& fx = Fixtures();
  ASSERT_TRUE(fx.count("png"));
  const qzrtest::TDocumentModelScope model;
  // The hooks are global, so the old ones are kept to be put back after the two counted reads.
  const TZVCreateGraphicHook oldCreate = CreateGraphicHook;
  const TZVAfterImportGraphicHook oldAfter = AfterImportGraphicHook;
  // Counts and then hands on to the default, so the class that gets chosen is the same as without
  // the hook.
  CreateGraphicHook = [](const UnicodeString& cls) { ++GCreated; return CreateGraphicDefault(cls); };
  AfterImportGraphicHook = [](TGraphic*) { ++GImported; };
  GCreated = GImported = 0;
  const std::vector<uint8_t>& png = fx.at("png");
  // The same PNG once with a line break after every seventh byte and with its size in pixels, once
  // in a single run without a size; both must give identical bytes.
  const PictureRead split = ReadPictures("{\\rtf1 {\\pict\\pngblip\\picw2\\pich1 " + Hex(png, 7) + "}}");
  const PictureRead plain = ReadPictures("{\\rtf1 {\\pict\\pngblip " + Hex(png) + "}}");
  // One picture in each of the two reads makes two calls of each hook. The JPEG below is read with
  // the old hooks back and is not counted.
  EXPECT_EQ(GCreated, 2);
  EXPECT_EQ(GImported, 2);
  // Put back before the ASSERTs that follow: a failed ASSERT leaves the test at once, and the
  // counting hooks would stay in force for later tests.
  CreateGraphicHook = oldCreate;
  AfterImportGraphicHook = oldAfter;
  for (const PictureRead* r : {&split, &plain}) {
    ASSERT_EQ(r->Result, 0);
    ASSERT_EQ(r->Pictures.size(), 1u);
    EXPECT_EQ(r->Pictures[0].GraphicClass, "TPngImage");
    EXPECT_EQ(r->Pictures[0].Width, 2);
    EXPECT_EQ(r->Pictures[0].GraphicBytes, png);
    EXPECT_EQ(r->Pictures[0].PictureData, png);
  }

  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  // JPEG is lossy, so the check compares the encoded bytes and not the pixels of the bitmap.
  const std::vector<uint8_t> jpegBytes = jpeg.SaveToBytes();
  const PictureRead j = ReadPictures("{\\rtf1 {\\pict\\jpegblip\\picwgoal300\\pichgoal200 " + Hex(jpegBytes, 64) + "}}");
  ASSERT_EQ(j.Pictures.size(), 1u);
  EXPECT_EQ(j.Pictures[0].GraphicClass, "TJPEGImage");
  EXPECT_EQ(j.Pictures[0].GraphicBytes, jpegBytes);
  // The goal sizes are twips already and arrive unconverted.
  EXPECT_EQ(j.Pictures[0].SizeW, 300);
  EXPECT_EQ(j.Pictures[0].SizeH, 200);
}

TEST(ZVRTFPictures, HexadecimalData) {
  // A lone digit before a control word is dropped; the last one waits for a partner that never comes.
  PictureRead r = ReadPictures("{\\rtf1 {\\pict\\macpict 8\\picw1 950}}");
  ASSERT_EQ(r.Pictures.size(), 1u);
  // The 8 is dropped at the control word, 95 makes the byte and the 0 is left over. Had the 8 been
  // kept, the digits would pair as 8950 and give 0x89 and 0x50.
  EXPECT_EQ(r.Pictures[0].PictureData, std::vector<uint8_t>{0x95});
  EXPECT_EQ(r.Pictures[0].Kind, rtf_pict_MacPict);
  EXPECT_EQ(r.Pictures[0].GraphicClass, ""); // a Macintosh picture has no graphic
  // Blanks before the closing brace are allowed by RTF.
  r = ReadPictures("{\\rtf1 {\\pict\\macpict\\picw1  }x}");
  EXPECT_EQ(r.Result, 0);
  // A picture group without a single digit still counts as a picture and is reported.
  EXPECT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Text, "x");
  // Blanks and line breaks between the digits are passed over. The one blank after \bin2 ends the
  // control word, and the two bytes behind it are taken raw and appended to the three from the
  // digits.
  r = ReadPictures("{\\rtf1 {\\pict\\macpict 0102 \r\n 03  \\bin2 \x04\x05}}");
  EXPECT_EQ(r.Pictures[0].PictureData, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Bytes that are no picture data drop the picture, and reading goes on after its group; a picture inside
  // a picture ends the read.
  r = ReadPictures("{\\rtf1 a{\\pict\\pngblip xyz}b}");
  EXPECT_EQ(r.Result, 0);
  EXPECT_EQ(r.Pictures.size(), 0u);
  EXPECT_EQ(r.Text, "ab");
  EXPECT_EQ(ReadPictures("{\\rtf1 {\\pict\\pngblip {\\pict 00}}}").Result, rtf_rr_BadPictureData);
  // Without a handler pictures are not read at all.
  EXPECT_EQ(rtftest::Code("{\\rtf1 {\\pict\\pngblip xyz{\\pict 00}}}"), 0);
}

TEST(ZVRTFPictures, PicturesNoClassDecodesAreReportedWithoutAGraphic) {
  const auto& fx = Fixtures();
  std::vector<uint8_t> damaged = fx.at("png");
  // Byte 20 is the first byte of the height: 8 of signature, 4 of length, 4 of chunk type and 4 of
  // width come before it. The chunk's checksum covers it.
  damaged[20] ^= 0xFF; // the header's checksum no longer fits
  PictureRead r = ReadPictures("{\\rtf1 {\\pict\\pngblip\\picwgoal10\\pichgoal20 " + Hex(damaged) + "}after}");
  EXPECT_EQ(r.Result, 0);
  ASSERT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Pictures[0].GraphicClass, "");
  // The size words are still reported, so a handler knows how much room the undecodable picture
  // wanted.
  EXPECT_EQ(r.Pictures[0].SizeW, 10);
  EXPECT_EQ(r.Text, "after");
  // An RLE-compressed bitmap (compression 1) and a bitmap past the pixel limit.
  std::vector<uint8_t> rle = fx.at("dib8");
  // Offset 16 is the low byte of the compression field, behind the header size, width, height,
  // planes and bit count (4 + 4 + 4 + 2 + 2). The pixels stay as they were.
  rle[16] = 1;
  r = ReadPictures("{\\rtf1 {\\pict\\dibitmap0 " + Hex(rle) + "}after}");
  EXPECT_EQ(r.Result, 0);
  ASSERT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Pictures[0].GraphicClass, "");
  const int64_t oldLimit = GraphicPixelLimit;
  // The 2 x 2 bitmap has four pixels, one more than this limit. The limit is global, so it is put
  // back right after the read, before an ASSERT can leave the test.
  GraphicPixelLimit = 3;
  r = ReadPictures("{\\rtf1 {\\pict\\dibitmap0 " + Hex(fx.at("dib24")) + "}after}");
  GraphicPixelLimit = oldLimit;
  ASSERT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Pictures[0].GraphicClass, "");
  EXPECT_EQ(r.Text, "after");
}

TEST(ZVRTFPictures, BitmapsGetAFileHeaderOrAreReadByRows) {
  const auto& fx = Fixtures();
  PictureRead r = ReadPictures("{\\rtf1 {\\pict\\dibitmap0\\picw2\\pich2 " + Hex(fx.at("dib8")) + "}}");
  ASSERT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Pictures[0].GraphicClass, "TBitmap");
  EXPECT_EQ(r.Pictures[0].Width, 2);
  // This reference, like the bitmap pointer below, points into r and is valid only until r is
  // assigned again.
  const std::vector<uint8_t>& data = r.Pictures[0].PictureData;
  // The reader puts a 14-byte file header in front, making 14 + 56 = 70 bytes; the size field
  // checked below must say the same.
  ASSERT_EQ(data.size(), 14 + fx.at("dib8").size());
  EXPECT_EQ(data[0], 'B');
  EXPECT_EQ(data[1], 'M');
  EXPECT_EQ(data[2] | data[3] << 8, static_cast<int>(data.size()));
  // 14 + 40 + 8: the palette of two four-byte colours counts too. An offset of 54 would have the
  // palette read as pixels.
  EXPECT_EQ(data[10], 62); // the real offset of the pixels
  auto* bitmap = static_cast<TBitmap*>(r.Pictures[0].Graphic.get());
  // Bottom-up rows: the first row of the file is the bottom one; palette 0 is red, 1 blue.
  EXPECT_EQ(bitmap->ScanLine(1)[2], 255);
  // A pixel takes four bytes here, in the order blue, green, red, so offset 4 is the blue of the
  // second pixel, and offset 2 above is the red of the first.
  EXPECT_EQ(bitmap->ScanLine(1)[4], 255);

  // A device-dependent bitmap: 1 bit per pixel, rows top down, two bytes a row.
  r = ReadPictures("{\\rtf1 {\\pict\\wbitmap0\\picw3\\pich2\\wbmbitspixel1\\wbmplanes1\\wbmwidthbytes2 a000 4000}}");
  ASSERT_EQ(r.Pictures.size(), 1u);
  ASSERT_EQ(r.Pictures[0].GraphicClass, "TBitmap");
  bitmap = static_cast<TBitmap*>(r.Pictures[0].Graphic.get());
  // The leftmost pixel is the highest bit and a set bit is white. a000 starts with bits 101,
  // giving white, black, white; 4000 starts with 010, so only the middle pixel of the second row
  // is white. The other 13 bits of each row are padding.
  EXPECT_EQ(bitmap->ScanLine(0)[0], 255);
  EXPECT_EQ(bitmap->ScanLine(0)[4], 0);
  EXPECT_EQ(bitmap->ScanLine(0)[8], 255);
  EXPECT_EQ(bitmap->ScanLine(1)[4], 255);
  // Rows shorter than the width say: no graphic.
  r = ReadPictures("{\\rtf1 {\\pict\\wbitmap0\\picw30\\pich2\\wbmbitspixel1 a000}}");
  // Thirty pixels of one bit need four bytes a row with rows of whole 16-bit words, eight for both
  // rows, and the data has two. The picture is still reported, only without a graphic.
  ASSERT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Pictures[0].GraphicClass, "");
}

TEST(ZVRTFPictures, MetafilesGetAPlaceableHeaderOrBecomeTheirBitmap) {
  const auto& fx = Fixtures();
  // Mapping mode 8 (hundredths of a millimetre): 2540 x 2540 is an inch square.
  PictureRead r =
      ReadPictures("{\\rtf1 {\\pict\\wmetafile8\\picw2540\\pich2540 " + Hex(fx.at("wmfdrawing")) + "}}");
  ASSERT_EQ(r.Pictures.size(), 1u);
  // 2540 hundredths of a millimetre are 25.4 mm, an inch, which is 1440 twips; the width of 96
  // below is the same inch in pixels at 96 to the inch.
  EXPECT_EQ(r.Pictures[0].SizeW, 1440);
  EXPECT_EQ(r.Pictures[0].SizeH, 1440);
  EXPECT_EQ(r.Pictures[0].GraphicClass, "TMetafile");
  EXPECT_EQ(r.Pictures[0].Width, 96);
  const std::vector<uint8_t>& saved = r.Pictures[0].GraphicBytes;
  // 22 bytes is the length of a placeable header; the metafile itself must follow it unchanged.
  ASSERT_EQ(saved.size(), 22 + fx.at("wmfdrawing").size());
  EXPECT_TRUE(std::equal(saved.begin() + 22, saved.end(), fx.at("wmfdrawing").begin()));
  // Mapping mode 1: pixels.
  r = ReadPictures("{\\rtf1 {\\pict\\wmetafile1\\picw96\\pich48 " + Hex(fx.at("wmfdrawing")) + "}}");
  // At 96 pixels to the inch a pixel is 15 twips: 96 x 15 = 1440 and 48 x 15 = 720.
  EXPECT_EQ(r.Pictures[0].SizeW, 1440);
  EXPECT_EQ(r.Pictures[0].SizeH, 720);
  // A metafile that only draws a bitmap is that bitmap, unless asked otherwise.
  r = ReadPictures("{\\rtf1 {\\pict\\wmetafile8\\picw10\\pich10 " + Hex(fx.at("wmfbitmap")) + "}}");
  EXPECT_EQ(r.Pictures[0].GraphicClass, "TBitmap");
  // The bitmap's own width in pixels, not the 10 that \picw states for the metafile.
  EXPECT_EQ(r.Pictures[0].Width, 2);
  r = ReadPictures("{\\rtf1 {\\pict\\wmetafile8\\picw10\\pich10 " + Hex(fx.at("wmfbitmap")) + "}}",
                   [](TZVRTFReader& reader) { reader.ExtractMetafileBitmaps = false; });
  EXPECT_EQ(r.Pictures[0].GraphicClass, "TMetafile");
  // EMF: kept as it is.
  r = ReadPictures("{\\rtf1 {\\pict\\emfblip " + Hex(fx.at("emfbitmap")) + "}}");
  EXPECT_EQ(r.Pictures[0].GraphicClass, "TMetafile");
  // No header is added, and the default extraction of bitmaps does not touch an EMF here, although
  // ExtractMetafileBitmap finds the bitmap in these same bytes in the next test.
  EXPECT_EQ(r.Pictures[0].GraphicBytes, fx.at("emfbitmap"));
}

TEST(ZVRTFPictures, MetafileBitmapExtractionWalksTheRecords) {
  const auto& fx = Fixtures();
  for (const char* name : {"wmfbitmap", "emfbitmap"}) {
    // Called directly, without the reader; a null result means the metafile is not just a bitmap.
    const std::unique_ptr<TBitmap> b = ExtractMetafileBitmap(fx.at(name));
    ASSERT_TRUE(b) << name;
    EXPECT_EQ(b->GetWidth(), 2);
    EXPECT_EQ(b->ScanLine(1)[0], 255) << name; // bottom row, first pixel: blue 255
  }
  // The extra record comes after the bitmap in the WMF and before it in the EMF, so a walk that
  // settled the matter at the first bitmap would get one of the two wrong.
  EXPECT_FALSE(ExtractMetafileBitmap(fx.at("wmfdrawing")));
  EXPECT_FALSE(ExtractMetafileBitmap(fx.at("emfdrawing")));
  std::vector<uint8_t> cut = fx.at("emfbitmap");
  // The header takes 88 bytes, so the cut falls 12 bytes into the bitmap record, which claims 136.
  cut.resize(100);
  EXPECT_FALSE(ExtractMetafileBitmap(cut));
  EXPECT_FALSE(ExtractMetafileBitmap({}));
}

TEST(ZVRTFObjects, ObjectDataReachesTheHandler) {
  TZVRTFReader reader;
  std::vector<uint8_t> data;
  bool insert = true;
  reader.OnNewObject = [&](TZVRTFReader&, TZVRTFObject* o, TZVRTFPosition, bool& inserted) {
    data = o->Data.ToBytes();
    // The lambda reads insert at the time of each call, so setting the variable between reads
    // changes the answer without a new handler.
    inserted = insert;
  };
  std::string text;
  reader.OnNewText = [&](TZVRTFReader&, const TZVAnsiString& t, TZVRTFPosition) { text += t; };
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 {\\object\\objemb\\objw20{\\*\\objdata 0a{\\b}B\r\n0\\bin1 \xff}{\\result R}}x}"), 0);
  // The digits B and 0 form one byte across the line break, the group with \b between the digits
  // adds nothing, and \bin1 brings the last byte raw.
  EXPECT_EQ(data, (std::vector<uint8_t>{0x0A, 0xB0, 0xFF}));
  EXPECT_EQ(text, "x"); // the result of an inserted object is skipped
  insert = false;
  text.clear();
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 {\\object{\\*\\objdata 0a}{\\result R}}x}"), 0);
  // The handler declined the object, so its result R is read as ordinary text.
  EXPECT_EQ(text, "Rx");
  // Data that is not hexadecimal: the object is dropped and its result read.
  data.clear();
  text.clear();
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 {\\object{\\*\\objdata 0a zz}{\\result R}}x}"), 0);
  // The vector was emptied before the read, so this also shows that the valid 0a in front of zz
  // was not handed over.
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(text, "Rx");
}

TEST(ZVRTFFields, FieldArguments) {
  // One instruction with the expected argument; a null Value means that none is to be found. Skip
  // lets the search pass over a switch in front of the argument: with \l first, false finds
  // nothing and true finds "a". Start and Length cover the quotes while Value leaves them out: in
  // the first row the quote stands at 10, and 10 characters and two quotes make 12. Doubled
  // backslashes stay doubled in Value.
  struct C {
    const char16_t* Text;
    bool Skip;
    const char16_t* Value;
    size_t Start, Length;
  };
  const C cases[] = {
      {u"HYPERLINK \"http://x y\" \\o z", false, u"http://x y", 10, 12},
      {u"HYPERLINK \\l \"a\"", false, nullptr, 0, 0},
      {u"HYPERLINK \\l \"a\"", true, u"a", 13, 3},
      {u"SEQ Figure \\* ARABIC", true, u"Figure", 4, 6},
      {u"X", true, nullptr, 0, 0},
      {u"INCLUDEPICTURE  \"c:\\\\a b.png\"", true, u"c:\\\\a b.png", 16, 13},
      {u"A \"unclosed", true, u"unclose", 2, 9},
  };
  for (const C& c : cases) {
    const TZVRTFFieldArgument a = GetFieldArgument(c.Text, c.Skip);
    EXPECT_EQ(a.Found, c.Value != nullptr) << Utf16ToUtf8(c.Text);
    // Without an argument the remaining fields of the row mean nothing, and comparing with a null
    // Value must be avoided.
    if (!c.Value) continue;
    EXPECT_EQ(a.Value, c.Value) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(a.Start, c.Start) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(a.Length, c.Length) << Utf16ToUtf8(c.Text);
  }
}

TEST(ZVRTFFields, IncludePictureReadsLinkedFiles) {
  const auto& fx = Fixtures();
  qzrtest::TempDir dir;
  qzrtest::WriteAll(dir.File("a b.png"), fx.at("png"));
  qzrtest::WriteAll(dir.File("c.png"), fx.at("png"));
  // The closing slash matters for the checks below, which build the expected file name by plain
  // appending.
  const std::string base = dir.Path().string() + "/";
  auto withBase = [&](TZVRTFReader& r) { r.PictureBasePath = Utf8ToUtf16(base); };
  // Quoted, doubled backslashes, a relative path under the base folder; the result's picture is not
  // reported after the linked one.
  PictureRead r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"a b.png\" \\\\d}{\\fldrslt{\\pict\\macpict 00}}}x}",
                               withBase);
  EXPECT_EQ(r.Result, 0);
  ASSERT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Pictures[0].GraphicClass, "TPngImage");
  EXPECT_EQ(Utf16ToUtf8(r.Pictures[0].FileName), base + "a b.png");
  EXPECT_EQ(r.Text, "x");
  // The "%XX" retry.
  r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"a%20b.png\"}{\\fldrslt r}}}", withBase);
  ASSERT_EQ(r.Pictures.size(), 1u);
  // The name reported is the decoded one under which the file was found, not the one written in
  // the field.
  EXPECT_EQ(Utf16ToUtf8(r.Pictures[0].FileName), base + "a b.png");
  EXPECT_EQ(r.Text, "r");
  // An absolute path with doubled backslashes in the instruction's escaping.
  r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"" + base + "c.png\"}{\\fldrslt r}}}");
  ASSERT_EQ(r.Pictures.size(), 1u);
  // Without a base folder a relative path is only offered to the handler, never read from the working folder.
  const std::string cwd = std::filesystem::current_path().string();
  // c.png does lie in this folder, so a reader that resolved the bare name against the working
  // folder would find it and report a picture.
  std::filesystem::current_path(dir.Path());
  r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE c.png}{\\fldrslt r}}}");
  // The working folder belongs to the whole process, so it is put back before the checks.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(r.Pictures.size(), 0u);
  EXPECT_EQ(r.Text, "r");
  // Only regular files are read (a device would never end).
  r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE /dev/zero}{\\fldrslt r}}}");
  EXPECT_EQ(r.Pictures.size(), 0u);
  EXPECT_EQ(r.Text, "r");
}

TEST(ZVRTFFields, ImportPictureHandlerComesFirst) {
  const auto& fx = Fixtures();
  std::vector<std::string> asked;
  bool invalid = false;
  // The import handler notes each location it is asked for and always supplies a graphic; only the
  // flag says whether that graphic counts as valid. Both variables are captured by reference, so a
  // test step can change the flag and reuse the setup.
  auto setup = [&](TZVRTFReader& reader) {
    reader.OnImportPicture = [&](TZVRTFReader&, const UnicodeString& location, std::unique_ptr<TGraphic>& g,
                                 bool& inv) {
      asked.push_back(Utf16ToUtf8(location));
      auto png = std::make_unique<TPngImage>();
      png->LoadFromBytes(fx.at("png"));
      g = std::move(png);
      inv = invalid;
    };
  };
  PictureRead r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE pic.png}{\\fldrslt r}}}", setup);
  EXPECT_EQ(asked, std::vector<std::string>{"pic.png"});
  ASSERT_EQ(r.Pictures.size(), 1u);
  EXPECT_EQ(r.Pictures[0].FileName, u"pic.png");
  // Invalid: kept, and reported only when the field result brings no picture of its own.
  invalid = true;
  asked.clear();
  r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE pic%41.png}{\\fldrslt r}}}", setup);
  // An invalid answer makes the reader ask again with %XX decoded; %41 is the letter A.
  EXPECT_EQ(asked, (std::vector<std::string>{"pic%41.png", "picA.png"}));
  ASSERT_EQ(r.Pictures.size(), 1u);
  // The graphic kept from an invalid answer is reported without a file name, unlike the valid one
  // above.
  EXPECT_EQ(r.Pictures[0].FileName, u"");
  EXPECT_EQ(r.Pictures[0].GraphicClass, "TPngImage");
  r = ReadPictures("{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE pic.png}{\\fldrslt{\\pict\\pngblip " + Hex(fx.at("png")) +
                   "}}}}",
                   setup);
  ASSERT_EQ(r.Pictures.size(), 1u);
  // The handler's graphic is a PNG as well, so the class could not tell the two apart; the kind
  // can, as it is set only from a picture object.
  EXPECT_EQ(r.Pictures[0].Kind, rtf_pict_PNG); // the result's own picture
}

TEST(ZVRTFFields, SymbolAndSeq) {
  TZVRTFReader reader;
  TZVRTFEventLog log(reader, TZVRTFEventLog::Brief);
  std::vector<std::string> seen;
  // Assigned after the log was made with the same reader, so this is the text handler in force. It
  // notes text, font and size as they stand in the reader's state during the event.
  reader.OnNewText = [&](TZVRTFReader& r, const TZVAnsiString& t, TZVRTFPosition) {
    seen.push_back(t + "|" + Utf16ToUtf8(r.CurrentState().CharProps.FontName) + "|" +
                   std::to_string(r.CurrentState().CharProps.Size));
  };
  // Four backslashes here are two in the RTF, which is its escape for the single one that starts a
  // field switch.
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 {\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\" \\\\s 10}{\\fldrslt r}}x}"), 0);
  // 183 is 0xB7. Font and size hold for the symbol alone: the field result after it and the text
  // after the field are back at no font name and size 12.
  EXPECT_EQ(seen, (std::vector<std::string>{"\xB7|Symbol|10", "r|"
                                                               "|12",
                                            "x||12"}));
  // No blank after the code: nothing of its own. A code or size that is no number: the result is read.
  for (const char* instr : {"SYMBOL 183", "SYMBOL x83 \\\\f \"Symbol\"", "SYMBOL 183 \\\\s big", "SYMBOL 183 \\\\f Symbol"}) {
    // The reader and its handler serve all the rounds, so the notes of the round before must go
    // first.
    seen.clear();
    EXPECT_EQ(rtftest::Read(reader, std::string("{\\rtf1 {\\field{\\*\\fldinst ") + instr + "}{\\fldrslt r}}}"), 0) << instr;
    // The last of the four has a valid code and no size; its font name lacks the quotes, and that
    // too leaves only the field result.
    EXPECT_EQ(seen, std::vector<std::string>{"r||12"}) << instr;
  }

  // The counter takes the place of the field result, so the 9 appears nowhere in the log. The
  // switch \r 3 sets both reset and start. The final text x is logged after endparsing.
  EXPECT_EQ(rtftest::Log("{\\rtf1 {\\field{\\*\\fldinst SEQ Figure \\\\* ROMAN \\\\r 3}{\\fldrslt 9}}x}"),
            "seq 2 \"Figure\" type=4 reset=1 start=3\nendparsing\ntext 0 \"x\"\nresult 0\n");
  // A quoted name may contain a blank, and the format is recognised without a blank after \*. With
  // no \r switch both reset and start are 0.
  EXPECT_EQ(rtftest::Log("{\\rtf1 {\\field{\\*\\fldinst SEQ \"My list\" \\\\*alphabetic}{\\fldrslt 9}}}"),
            "seq 2 \"My list\" type=1 reset=0 start=0\nendparsing\nresult 0\n");
}

} // namespace
