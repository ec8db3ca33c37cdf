// The sample notes of tests/data/notes, built by make_notes.py from the record tables and the picture file
// formats alone, read through the document host as the viewer reads a note: each loads without warnings to
// its committed listing, exports as Unicode and as 1252 text to the texts its generator wrote from its
// description, saves back to its own bytes, and survives truncation and damage. Free Pascal reads the
// style collections and control bodies in them; Python's codecs gave the 8-bit texts. With QZR_NOTES_OUT set, the listings and saves found are written there for review.
#include "document/io/ZVHost.h"
#include "document/io/ZVRTFEventLog.h"
#include "document/io/ZVRTFWriter.h"

#include "tests/document/support/ZVFTestSupport.h"
#include "document/graphics/Graphics.h"
#include "document/base/ZVFMisc.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "tests/document/support/ItemTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>

using namespace qzr;
using namespace qzrtest;

namespace {

const std::string SampleDir = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
const char* const Samples[] = {"text", "pictures", "lists", "notes", "variants", "tables"};
// The sample whose bytes the writer cannot give back: its first record stands before the version line
// (strings in the system code page, written back as UTF-8 after it), a picture is in lower-case
// hexadecimal (written in upper case), a tab has a hint and a hotspot an alignment (neither record has
// room for them, so they are read and not written), and a picture is named rather than held (written back
// with its data). Its document must survive a save: the listing of the saved note is the listing of the
// note, with the tab's hint and the hotspot's alignment gone.
const std::string Variants = "variants";
// The sample whose table records the writer writes with every published property of the table, where the
// generator wrote none: its saved note lists as the note does.
const std::string Tables = "tables";

std::string ReadFile(const std::string& path) {
  auto b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

// The options the viewer reads a note with, and the save options that write back what was read.
constexpr TZVFOptions LoadOptions = zvfoLoadBack | zvfoLoadLayout | zvfoLoadDocProperties | zvfoCanChangeUnits;
constexpr TZVFOptions SaveOptions = zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveTextStyles |
                                    zvfoSaveParaStyles | zvfoSaveLayout | zvfoSaveBack | zvfoSaveDocProperties;

class ZVSampleNotes : public TZVFTest {
public:
  ZVSampleNotes() {
    // The model registers the platform's own picture classes; the viewer adds PNG and GIF, and so does
    // this host.
    RegisterGraphicClass(u"TPngImage");
    RegisterGraphicClass(u"TGIFImage");
    Invalid.SetSize(4, 4);
    SetSystemCodePages({1252, 850, 10000});
  }
  ~ZVSampleNotes() override { ResetSystemCodePages(); }

  // A host as the viewer makes it: a fresh sheet, the picture hook that answers named pictures from the
  // sample folder, the image list of the bullets.
  struct THost {
    TZVStyle Sheet;
    TCustomZevoVeve View;
  };
  std::unique_ptr<THost> NewHost(bool binary) {
    auto h = std::make_unique<THost>();
    h->Sheet.SetName(u"ZVStyle1");
    h->Sheet.SetInvalidPicture(&Invalid);
    h->View.SetStyle(&h->Sheet);
    h->View.Data().OwnerControl = &h->Sheet;
    h->View.Data().UseStyleTemplates = true;
    h->View.ZVFOptions() = LoadOptions | SaveOptions | (binary ? zvfoSaveBinary : 0);
    h->View.Color = static_cast<TColor>(0x00FF00);
    h->View.Data().OnZVFPictureNeeded = [](TCustomZVData*, const UnicodeString& name, TCustomZVItemInfo*, int, int,
                                           TGraphic*& picture) {
      auto bytes = ReadAll(SampleDir + Utf16ToUtf8(name));
      if (bytes.empty()) return;
      auto png = std::make_unique<TPngImage>();
      png->LoadFromBytes(bytes);
      picture = png.release();
    };
    h->View.Data().OnZVFImageListNeeded = [this](TCustomZVData*, int tag, TCustomImageList*& list) {
      if (tag == Bullets.GetTag()) list = &Bullets;
    };
    return h;
  }
  bool LoadInto(THost& h, const std::string& bytes) {
    TMemoryStream ms;
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    return h.View.ZVFLoadStream(ms);
  }
  std::string SaveFrom(THost& h, bool binary) {
    h.View.ZVFOptions() = LoadOptions | SaveOptions | (binary ? zvfoSaveBinary : 0);
    TMemoryStream ms;
    EXPECT_TRUE(h.View.ZVFSaveStream(ms, false));
    return Str(ms);
  }
  // The document's listing, and what the host and sheet took from the note.
  static std::string Listing(THost& h) {
    TCustomZevoVeve& v = h.View;
    std::string out = ListZVFDocument(v.Data());
    out += Utf16ToUtf8(Format(u"host margins %d %d %d %d widths %d %d bidi %d color %x back %d %s\n",
                              {v.LeftMargin, v.RightMargin, v.TopMargin, v.BottomMargin, v.MinTextWidth,
                               v.MaxTextWidth, int(v.BiDiMode), int(v.Color), int(v.Background().Style),
                               v.Background().HasImage() ? v.Background().Image->ClassName() : u"none"}));
    TZVStyle& s = h.Sheet;
    out += "sheet units " + std::to_string(int(s.Units())) + " text styles";
    for (int i = 0; i < s.TextStyles()->Count(); ++i) out += " '" + Utf16ToUtf8((*s.TextStyles())[i]->StyleName) + "'";
    out += " para styles " + std::to_string(s.ParaStyles()->Count()) + " list styles " +
           std::to_string(s.ListStyles()->Count()) + " templates " + std::to_string(s.StyleTemplates()->Count()) + "\n";
    return out;
  }
  // The note's text export (line width 80): Unicode as UTF-8, or 8-bit in code page 1252.
  static std::string TextExport(THost& h, bool unicode) {
    TMemoryStream ms;
    EXPECT_TRUE(h.View.Data().TextWriteStream(u"", ms, 80, false, false, unicode, false, 1252, false));
    const std::vector<uint8_t> b = ms.ToBytes();
    const std::string bytes(b.begin(), b.end());
    return unicode ? Utf16ToUtf8(RawToUnicodeString(bytes)) : bytes;
  }
  static void Dump(const std::string& name, const std::string& bytes) {
    if (const char* dir = std::getenv("QZR_NOTES_OUT"))
      WriteAll(std::string(dir) + "/" + name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  }

  TBitmap Invalid;
  TTestImageList Bullets{7, 5, 16, 12};
};

TEST_F(ZVSampleNotes, LoadToTheirListingAndTextAndSaveBackToTheirBytes) {
  for (const char* name : Samples) {
    const std::string expectedList = ReadFile(SampleDir + name + ".list");
    const std::string expectedText = ReadFile(SampleDir + name + ".txt");
    const std::string expected1252 = ReadFile(SampleDir + name + ".1252.txt");
    for (bool binary : {false, true}) {
      const std::string file = std::string(name) + (binary ? ".bin.zvf" : ".zvf");
      SCOPED_TRACE(file);
      const std::string bytes = ReadFile(SampleDir + file);
      ASSERT_FALSE(bytes.empty());
      auto h = NewHost(binary);
      EXPECT_TRUE(LoadInto(*h, bytes));
      // The control of the pictures note is of a class not known here: it loads as a placeholder, with the
      // warning.
      EXPECT_EQ(h->View.Data().LoadWarnings, std::string(name) == "pictures" ? zvlwUnknownCtrls : 0);
      NormalizeDocument(h->View.Data(), 0, true);
      const std::string list = Listing(*h);
      Dump(std::string(name) + ".list", list);
      EXPECT_EQ(list, expectedList);
      EXPECT_EQ(TextExport(*h, true), expectedText);
      EXPECT_EQ(TextExport(*h, false), expected1252);
      const std::string saved = SaveFrom(*h, binary);
      Dump(file + ".saved", saved);
      if (name == Variants) {
        auto again = NewHost(binary);
        ASSERT_TRUE(LoadInto(*again, saved));
        Dump(std::string(name) + ".saved.list", Listing(*again));
        EXPECT_EQ(Listing(*again), ReadFile(SampleDir + name + ".saved.list"));
      } else if (name == Tables) {
        auto again = NewHost(binary);
        ASSERT_TRUE(LoadInto(*again, saved));
        EXPECT_EQ(Listing(*again), expectedList);
      } else {
        EXPECT_TRUE(saved == bytes);
      }
    }
  }
}

TEST_F(ZVSampleNotes, TextToBinaryToTextGivesTheOriginalBytes) {
  for (const char* name : Samples) {
    SCOPED_TRACE(name);
    const std::string text = ReadFile(SampleDir + name + ".zvf");
    auto a = NewHost(false);
    ASSERT_TRUE(LoadInto(*a, text));
    const std::string binary = SaveFrom(*a, true);
    auto b = NewHost(true);
    ASSERT_TRUE(LoadInto(*b, binary));
    const std::string back = SaveFrom(*b, false);
    if (name == Variants) {
      EXPECT_EQ(Listing(*b), ReadFile(SampleDir + name + ".saved.list"));
    } else if (name == Tables) {
      EXPECT_EQ(Listing(*b), ReadFile(SampleDir + name + ".list"));
    } else {
      EXPECT_TRUE(back == text);
      EXPECT_TRUE(binary == ReadFile(SampleDir + name + ".bin.zvf"));
    }
  }
}

// Where a record ends in a sample: the end of the first line that starts with head, and, when a body
// follows in binary form, of the sized block after the given number of further lines.
size_t RecordEnd(const std::string& bytes, const std::string& head, int lines, bool sizedBody) {
  size_t p = bytes.find("\r\n" + head);
  if (p == std::string::npos) return std::string::npos;
  p += 2;
  for (int i = 0; i <= lines; ++i) p = bytes.find("\r\n", p) + 2;
  if (sizedBody) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(uint8_t(bytes[p + size_t(i)])) << (8 * i);
    p += 4 + n;
  }
  return p;
}

// One sample a test, so that the many loads of the samples can run side by side.
class ZVSampleNoteDamage : public ZVSampleNotes, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZVSampleNoteDamage, PrefixesAndBitFlipsFailOrWarnAndTouchOnlyWhatTheyRead) {
  const TColor oldColor = static_cast<TColor>(0x00FF00);
  std::mt19937 random(30);
  const std::string name = GetParam();
  for (bool binary : {false, true}) {
    const std::string file = std::string(name) + (binary ? ".bin.zvf" : ".zvf");
    SCOPED_TRACE(file);
    const std::string bytes = ReadFile(SampleDir + file);
    // The colour is the last number of the background record's header: a cut inside it still reads as
    // a number (the start of the colour). The margins come with the whole layout block. Before those
    // are read nothing of the host may change, and afterwards only to what the note says.
    const size_t backLine = bytes.find("\r\n-7 ") + 2;
    const size_t backLineEnd = bytes.find("\r\n", backLine);
    const size_t colorAt = bytes.rfind(' ', backLineEnd) + 1;
    const std::string colorDigits = bytes.substr(colorAt, backLineEnd - colorAt);
    const size_t layoutEnd = binary ? RecordEnd(bytes, "-9 2 0 0 2 0 3\r\n", 1, true)
                                    : RecordEnd(bytes, "-9 2 0 0 0 0 3\r\n", 2, false) - 2; // its line end may be missing
    ASSERT_NE(layoutEnd, std::string::npos);
    auto check = [&](THost& h, size_t readable, bool cut) {
      TCustomZevoVeve& v = h.View;
      EXPECT_EQ(v.Data().StateFlags & zvstBusy, 0u);
      for (int i = 0; i < v.Data().CountItems(); ++i) // a note body read or refused, its nested read ended
        if (auto* note = dynamic_cast<TCustomZVNoteItemInfo*>(v.Data().ItemObjectAt(i))) {
          EXPECT_EQ(note->Document->StateFlags & zvstNestedRead, 0u);
        }
      const bool oldMargins = v.LeftMargin == 5 && v.RightMargin == 5 && v.TopMargin == 5 && v.BottomMargin == 5;
      const bool noteMargins = v.LeftMargin == 20 && v.RightMargin == 30 && v.TopMargin == 10 && v.BottomMargin == 15;
      EXPECT_TRUE(oldMargins || (readable >= layoutEnd && noteMargins)) << v.LeftMargin << " " << v.RightMargin << " " << v.TopMargin << " " << v.BottomMargin;
      const std::string color = std::to_string(uint32_t(v.Color));
      EXPECT_TRUE(v.Color == oldColor ||
                  (readable > colorAt && (cut ? colorDigits.starts_with(color) : color == colorDigits)))
          << std::hex << v.Color;
    };
    for (size_t n = 0; n < bytes.size(); ++n) {
      auto h = NewHost(binary);
      LoadInto(*h, bytes.substr(0, n)); // a cut at a record's end may well load
      check(*h, n, true);
      if (HasFailure()) {
        ADD_FAILURE() << "prefix of " << n << " bytes";
        return;
      }
    }
    for (int round = 0; round < 300; ++round) {
      std::string damaged = bytes;
      const size_t at = random() % damaged.size();
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
      auto h = NewHost(binary);
      LoadInto(*h, damaged);
      if (at >= layoutEnd) check(*h, at, false); // a flip before may well make other records of them
      if (HasFailure()) {
        ADD_FAILURE() << "bit flip at " << at;
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, ZVSampleNoteDamage, ::testing::ValuesIn(Samples));

// The body lines (hexadecimal, text ZVF) of the records whose header line starts with head: the line at
// index bodyLine after the header.
std::vector<std::string> Bodies(const std::string& bytes, const std::string& head, int bodyLine) {
  std::vector<std::string> out;
  for (size_t p = bytes.find("\r\n" + head); p != std::string::npos; p = bytes.find("\r\n" + head, p + 2)) {
    size_t s = p + 2;
    for (int i = 0; i <= bodyLine; ++i) s = bytes.find("\r\n", s) + 2;
    AnsiString body;
    EXPECT_TRUE(ZVFHexToBytes(std::string_view(bytes).substr(s, bytes.find("\r\n", s) - s), body));
    out.push_back(body);
  }
  return out;
}

std::string ShortString(const std::string& s) { return std::string(1, char(s.size())) + s; }

TEST_F(ZVSampleNotes, FreePascalReadsTheStyleBlocksAndTheControlBody) {
  if (!FpcConvert("b2t", {'T', 'P', 'F', '0', 1, 'X', 0, 0, 0}))
    GTEST_SKIP() << "fpc is not installed: the Free Pascal oracle cannot run";
  auto pascal = [](const std::string& stream) {
    auto text = FpcConvert("b2t", std::vector<unsigned char>(stream.begin(), stream.end()));
    return text ? std::string(text->begin(), text->end()) : std::string("(fpc refused the stream)");
  };
  const std::string text = ReadFile(SampleDir + "text.zvf");
  const std::pair<const char*, const char*> blocks[] = {
      {"TextStyles", "1"}, {"ParaStyles", "2"}, {"ListStyles", "4"}, {"StyleTemplates", "10"}};
  for (const auto& [property, kind] : blocks) {
    SCOPED_TRACE(property);
    auto bodies = Bodies(text, std::string("-9 2 0 0 0 0 ") + kind + "\r\n", 1);
    ASSERT_EQ(bodies.size(), 1u);
    ASSERT_EQ(bodies[0][0], '\x0e'); // a collection
    // Free Pascal reads a collection as the value of a property of a component.
    const std::string stream =
        "TPF0" + ShortString("TZVStyle") + ShortString("ZVStyle1") + ShortString(property) + bodies[0] + '\0' + '\0';
    EXPECT_EQ(pascal(stream), ReadFile(SampleDir + "pascal/" + property + ".txt"));
  }
  auto controls = Bodies(ReadFile(SampleDir + "pictures.zvf"), "-5 ", 3);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(pascal(controls[0]), ReadFile(SampleDir + "pascal/Button1.txt"));
}

// A note written by Python alone (zlib and struct, from the record tables and the PNG format): the same
// 3 x 2 PNG picture as a picture whose class is spelled "TPngImage", a hot picture spelled "TPNGImage", a
// picture spelled "tpngimage", and the background of a table (spelled "TPngImage") and of its cell
// ("TPNGImage"); in text and in binary ZVF. Each pixel has its own colour: red 40 x, green 80 y, blue 200.
const char* const kPythonPngNote = R"PY(
import struct, zlib
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xFFFFFFFF)
raw = b''.join(b'\x00' + b''.join(bytes([40 * x, 80 * y, 200]) for x in range(3)) for y in range(2))
P = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 3, 2, 8, 2, 0, 0, 0)) +
     chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
def s(b):
    return bytes([len(b)]) + b
def i8(n):
    return b'\x02' + struct.pack('<b', n)
def picture_value(cls):
    v = struct.pack('<I', len(cls)) + cls + struct.pack('<I', len(P)) + P
    return b'\x0a' + struct.pack('<i', len(v)) + v
body = (b'TPF0' + s(b'TZVTableSW') + s(b'') +
        s(b'T.BackgroundStyle') + b'\x07' + s(b'zvbsTiled') + s(b'T.BackgroundImg') + picture_value(b'TPngImage') +
        s(b'C') + i8(1) + i8(1) + b'\x01' + i8(1) + i8(1) + s(b'TD') + s(b'') +
        s(b'C.BackgroundStyle') + b'\x07' + s(b'zvbsStretched') + s(b'C.BackgroundImg') + picture_value(b'TPNGImage') +
        b'\x00\x00' + b'\x00' + b'\x00\x00')
def note(binary):
    mode = b'2' if binary else b'0'
    def data(d):
        return struct.pack('<i', len(d)) + d if binary else d.hex().upper().encode() + b'\r\n'
    out = b'-8 1 3 1\r\n'
    for kind, name, cls in ((b'-3', b'upper', b'TPngImage'), (b'-10', b'hot', b'TPNGImage'),
                            (b'-3', b'lower', b'tpngimage')):
        out += kind + b' 3 0 0 ' + mode + b' 0 0\r\n' + name + b'\r\n' + cls + b'\r\n' + data(P)
    return out + b'-60 3 0 0 ' + mode + b' 0 \r\ntable\r\n1\r\n' + data(body)
print('png', P.hex())
print('text', note(False).hex())
print('binary', note(True).hex())
)PY";

TEST_F(ZVSampleNotes, PngPicturesFromPythonLoadInAnySpellingOfTheClassAndSurviveASave) {
  const auto out = RunPython(kPythonPngNote);
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::map<std::string, std::string> made;
  std::istringstream in(*out);
  for (std::string name, hex; in >> name >> hex;) {
    AnsiString bytes;
    ASSERT_TRUE(ZVFHexToBytes(hex, bytes));
    made[name] = bytes;
  }
  ASSERT_EQ(made.size(), 3u);
  const std::string& png = made["png"];
  auto expectPng = [](const TGraphic* g, const std::string& what) {
    SCOPED_TRACE(what);
    const auto* p = dynamic_cast<const TPngImage*>(g);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ClassName(), u"TPngImage");
    ASSERT_EQ(p->GetWidth(), 3);
    ASSERT_EQ(p->GetHeight(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const uint8_t* px = p->Bitmap().ScanLine(y) + x * 4; // blue, green, red
        EXPECT_EQ(std::vector<int>({px[2], px[1], px[0]}), std::vector<int>({40 * x, 80 * y, 200})) << x << "," << y;
      }
  };
  auto expectDocument = [&](THost& h) {
    TCustomZVData& d = h.View.Data();
    ASSERT_EQ(d.CountItems(), 4) << ListZVFDocument(d);
    const char* names[] = {"upper", "hot", "lower"};
    for (int i = 0; i < 3; ++i) {
      auto* g = dynamic_cast<TZVGraphicItemInfo*>(d.ItemObjectAt(i));
      ASSERT_NE(g, nullptr) << i;
      EXPECT_EQ(d.RawItemTextAt(i), names[i]);
      EXPECT_EQ(dynamic_cast<TZVHotGraphicItemInfo*>(g) != nullptr, i == 1);
      expectPng(g->Image, names[i]);
    }
    auto* t = dynamic_cast<TZVTableItemInfo*>(d.ItemObjectAt(3));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetBackgroundStyle(), zvbsTiled);
    expectPng(t->GetBackgroundImage(), "table background");
    EXPECT_EQ(t->GetCells(0, 0)->GetBackgroundStyle(), zvbsStretched);
    expectPng(t->GetCells(0, 0)->GetBackgroundImage(), "cell background");
  };
  auto count = [](const std::string& in, const std::string& what) {
    int n = 0;
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
    return n;
  };
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    auto h = NewHost(binary);
    ASSERT_TRUE(LoadInto(*h, made[binary ? "binary" : "text"]));
    EXPECT_EQ(h->View.Data().LoadWarnings, 0);
    expectDocument(*h);
    // The writer spells the class one way and writes the file's own PNG bytes for each of the five (in
    // text ZVF the table's body, with its two, is one hexadecimal line).
    const std::string saved = SaveFrom(*h, binary);
    auto countAny = [&](const std::string& what) { return count(saved, what) + count(saved, ZVFBytesToHex(what)); };
    EXPECT_EQ(countAny("TPngImage"), 5);
    EXPECT_EQ(countAny("TPNGImage") + countAny("tpngimage"), 0);
    EXPECT_EQ(countAny(png), 5);
    auto again = NewHost(binary);
    ASSERT_TRUE(LoadInto(*again, saved));
    EXPECT_EQ(again->View.Data().LoadWarnings, 0);
    expectDocument(*again);
    EXPECT_TRUE(SaveFrom(*again, binary) == saved);
    // Text and binary carry the same note.
    auto other = NewHost(!binary);
    ASSERT_TRUE(LoadInto(*other, SaveFrom(*again, !binary)));
    expectDocument(*other);
  }
}

} // namespace

// ----- RTF: our own RTF read back -------------------------------------------------------------------------
namespace {

// Words split at blanks and line ends; full stops and the brackets around note numbers count as blanks.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '[' || c == ']' || c == '.') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

// Whether every byte above 127 stands in the data of a "\\bin" word.
bool SevenBitOutsideBin(const std::string& rtf) {
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (static_cast<unsigned char>(rtf[i]) > 127) return false;
    if (rtf.compare(i, 4, "\\bin") != 0 || (i > 0 && rtf[i - 1] == '\\')) continue;
    size_t j = i + 4;
    uint64_t n = 0;
    while (j < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[j])) && n < (1u << 31)) n = n * 10 + (rtf[j++] - '0');
    if (j < rtf.size() && rtf[j] == ' ') ++j;
    i = std::min<uint64_t>(rtf.size(), j + n) - 1;
  }
  return true;
}

bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t j = 0;
  for (const std::string& w : part) {
    while (j < whole.size() && whole[j] != w) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

} // namespace

// Every sample note written as RTF under the view's options and read back by our RTF reader gives the
// note's text: the words read are the words of the text export, in order (notes apart: the reader
// reports a note's text where the note stands, the export puts endnotes at the end), less only what RTF
// carries as fields and list labels, which the reader reports by their own events.
TEST_F(ZVSampleNotes, RTFExportReadsBackThroughTheReader) {
  for (const char* name : Samples) {
    SCOPED_TRACE(name);
    auto h = NewHost(false);
    ASSERT_TRUE(LoadInto(*h, ReadFile(SampleDir + name + ".zvf")));
    h->View.RTFOptions() = ViewRTFOptions;
    TMemoryStream ms;
    ASSERT_TRUE(h->View.RTFSaveStream(ms, false));
    const std::string rtf = Str(ms);
    Dump(std::string(name) + ".rtf", rtf);
    EXPECT_TRUE(SevenBitOutsideBin(rtf));
    TZVRTFReader reader;
    TZVRTFEventLog events(reader, TZVRTFEventLog::Brief, false, true);
    TMemoryStream in;
    in.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
    in.SetPosition(0);
    ASSERT_EQ(reader.ReadRTFStream(in), rtf_rr_Ok);
    std::vector<std::string> read = Words(events.PlainText());
    // Text in a symbol font reads back as the font's private-use characters (U+F020..U+F0FF), as RTF
    // readers report a symbol font's bytes.
    std::erase_if(read, [](const std::string& w) { return w.rfind("\xEF\x80", 0) == 0 || w.rfind("\xEF\x81", 0) == 0 ||
                                                         w.rfind("\xEF\x82", 0) == 0 || w.rfind("\xEF\x83", 0) == 0; });
    // A sequence label's brackets stand outside its field, whose number the reader reports by its own
    // event: "(a)" reads back as "()" here.
    std::erase(read, std::string("()"));
    const std::vector<std::string> text = Words(TextExport(*h, true));
    if (std::string(name) != "notes") {
      EXPECT_TRUE(IsSubsequence(read, text)) << events.PlainText();
    } else {
      std::multiset<std::string> rest(text.begin(), text.end());
      for (const std::string& w : read) {
        auto it = rest.find(w);
        ASSERT_NE(it, rest.end()) << w;
        rest.erase(it);
      }
    }
    // What may be missing: list labels, sequence numbers, note numbers and the rules of breaks.
    EXPECT_GE(read.size() * 10, text.size() * 6) << events.PlainText();
  }
}

// Every sample note's RTF under the view's options, read by LibreOffice, gives our text export's text
// (through the comparison script of tests/support). Skipped without LibreOffice.
TEST_F(ZVSampleNotes, LibreOfficeReadsOurRTFAsOurText) {
  TempDir dir;
  std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                        "/tests/support/compare_text_with_libreoffice.py'";
  for (const char* name : Samples) {
    auto h = NewHost(false);
    ASSERT_TRUE(LoadInto(*h, ReadFile(SampleDir + name + ".zvf")));
    h->View.RTFOptions() = ViewRTFOptions;
    const std::string rtf = dir.File(std::string(name) + ".rtf"), text = dir.File(std::string(name) + ".txt");
    ASSERT_TRUE(h->View.RTFSaveFile(Utf8ToUtf16(rtf), false));
    std::string ours = TextExport(*h, true);
    // What LibreOffice reads otherwise than the viewer shows, all of it outside our RTF's say: a rule is a
    // paragraph border (no text); a bullet "o" becomes U+25E6; a restarted list and a restarted endnote
    // go on counting (LibreOffice applies an override's start only from the list's second paragraph on,
    // and RTF has no restart of note numbers).
    const std::pair<std::string, std::string> readings[] = {
        {"\r\n" + std::string(80, '=') + "\r\n" + std::string(80, '-'), ""},
        {"o inner bullet", "\u25E6 inner bullet"},
        {"5. restarted at five", "3. restarted at five"},
        {"restarted one[v].", "restarted one[ii]."},
        {"\r\nv Restarted endnote.", "\r\nii Restarted endnote."}};
    for (const auto& [from, to] : readings)
      if (const size_t at = ours.find(from); at != std::string::npos) ours.replace(at, from.size(), to);
    WriteAll(text, std::vector<unsigned char>(ours.begin(), ours.end()));
    std::string notes = "-";
    if (std::string(name) == "notes") {
      notes = dir.File("notes.notes");
      const std::string lines = "i The first endnote.\nii Restarted endnote.\nThe first footnote.\n"
                                "The second footnote. second paragraph of the note 1. a list in a note\n";
      WriteAll(notes, std::vector<unsigned char>(lines.begin(), lines.end()));
    }
    command += " '" + rtf + "' '" + text + "' '" + notes + "'";
  }
  const std::string log = dir.File("log.txt");
  const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
  const std::vector<unsigned char> bytes = ReadAll(log);
  const std::string output(bytes.begin(), bytes.end());
  ASSERT_TRUE(WIFEXITED(status)) << output;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}
