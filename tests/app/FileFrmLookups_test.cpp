// The browser's lookups of single rows on files built as kbtool builds them: note names and contents,
// attachment records, attachments saved to disk (bytes, time and attributes checked from outside with
// Python's hashlib, os.stat and datetime under a set time zone), and the pictures that notes name, from
// attachments and from the disk, with pictures made by Python's zlib and struct.
#include "app/FileFrm.h"
#include "app/GraphicByExt.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "engine/access/VDBTable.h"
#include "document/graphics/Graphics.h"
#include "platform/DateUtils.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"

#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzr {
namespace {

using qzrtest::ReadAll;
using qzrtest::RunPython;
using qzrtest::WriteAll;

// Builds a small knowledge base for each test, opens it in a real TMainForm and compares what the
// browser's lookups return with values fixed here or computed by Python. SetUp pins the time zone,
// makes the pictures, writes the file and takes its digest. Form() opens the file on its first
// call, so a test that changes the file or needs another state does so before that. TearDown
// closes the form, then compares the digest, which makes each test a check that reading leaves the
// file unchanged too.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Pictures of known sizes, made by Python from their file formats. Output: hexadecimal file bytes.
std::vector<uint8_t> PythonPicture(const std::string& body) {
  // The body must leave its result in a variable named data. It travels as hexadecimal because the
  // script's output is taken as text.
  const std::string script = "import struct, zlib, sys\n" + body + "sys.stdout.write(data.hex())\n";
  const std::optional<std::string> hex = RunPython(script);
  // A failed script gives an empty vector, which SetUp rejects for the two shared pictures.
  if (!hex)
    return {};
  std::vector<uint8_t> out;
  // Two digits make one byte: "8950" gives 0x89 and 0x50. The bound i + 1 keeps a single leftover
  // character from being read as a pair.
  for (size_t i = 0; i + 1 < hex->size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex->substr(i, 2), nullptr, 16)));
  return out;
}

// A PNG of w x h pixels of one colour.
std::vector<uint8_t> PythonPng(int w, int h) {
  // Each chunk is length, type, data and a CRC over type and data. Each pixel row starts with
  // filter byte 0, so 24 x 16 RGB pixels give 16 * (1 + 72) = 1168 bytes before compression.
  return PythonPicture("def chunk(t, d):\n"
                       "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
                       "w, h = " + std::to_string(w) + ", " + std::to_string(h) + "\n"
                       "raw = b''.join(b'\\x00' + bytes([10, 20, 30]) * w for _ in range(h))\n"
                       "data = (b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))"
                       " + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))\n");
}

// An uncompressed RGBA TIFF of 3 x 2 pixels: red, green, blue / white, black, grey, alpha 255, 128, 0 / 64,
// 200, 255 (unassociated alpha).
std::vector<uint8_t> PythonTiff() {
  // The offsets follow from the entry count: 11 entries make the directory 2 + 132 + 4 = 138
  // bytes, so the bit depths start at 8 + 138 = 146 and the pixels at 154. Four 16-bit depths do
  // not fit an entry's four value bytes, which is why tag 258 holds an offset. A new entry must
  // keep the tags ascending; the offsets then move by themselves.
  return PythonPicture(
      "w, h = 3, 2\n"
      "px = bytes([255,0,0,255, 0,255,0,128, 0,0,255,0, 255,255,255,64, 0,0,0,200, 128,128,128,255])\n"
      "entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 4, None), (259, 3, 1, 1), (262, 3, 1, 2),\n"
      "           (273, 4, 1, None), (277, 3, 1, 4), (278, 3, 1, h), (279, 4, 1, len(px)), (284, 3, 1, 1),\n"
      "           (338, 3, 1, 2)]\n"
      "ifd_at = 8\n"
      "ifd_len = 2 + 12 * len(entries) + 4\n"
      "bits_at = ifd_at + ifd_len\n"
      "px_at = bits_at + 8\n"
      "out = b'II*\\x00' + struct.pack('<I', ifd_at) + struct.pack('<H', len(entries))\n"
      "for tag, typ, count, value in entries:\n"
      "    if tag == 258: value = bits_at\n"
      "    if tag == 273: value = px_at\n"
      "    if typ == 3 and count == 1:\n"
      "        out += struct.pack('<HHIHH', tag, typ, count, value, 0)\n"
      "    else:\n"
      "        out += struct.pack('<HHII', tag, typ, count, value)\n"
      "out += struct.pack('<I', 0) + struct.pack('<4H', 8, 8, 8, 8) + px\n"
      "data = out\n");
}

// These are the local times t1 and t2 of SetUp, in the format that Outside prints.
const std::string Stamp1 = "2024-03-15 09:30:00";
const std::string Stamp2 = "2023-12-24 18:05:00";

// A knowledge base with notes and attachments of the sizes the copy's pieces care about.
class FileFormLookups : public testing::Test {
protected:
  void SetUp() override {
    // An unset TZ is kept apart from an empty one, so that TearDown can remove the variable
    // instead of setting it to nothing.
    FSavedTZ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    // The C library picks up the changed variable here; saved files' times are later compared as
    // local time.
    tzset();
    Png = PythonPng(24, 16);
    Tiff = PythonTiff();
    ASSERT_FALSE(Png.empty());
    ASSERT_FALSE(Tiff.empty());
    // The doubled backslash puts a backslash and an n into the description, which the parser turns
    // into the line break between first and second. Nodes follow the order of the lines, so index
    // 1 below is note 2.
    TKnowledgeBase kb = ParseKnowledgeBase("folder 1 Top\n"
                                           "  note 2 Empty note\n"
                                           "  note 3 Text note = first\\nsecond\n",
                                           ".");
    kb.Nodes[1].HasText = true; // an empty TXT, not a null one
    // Typ and Note are derived from the ID, so a record that comes from the wrong row shows:
    // attachment 16 has type 16 and the note "note 16". The file is taken by value, which leaves
    // Png and Tiff intact for the tests.
    auto attach = [&](int32_t id, const char* name, std::vector<uint8_t> file, int32_t attribute, double modified) {
      TKBAttachment a;
      a.ID = id;
      a.ParentFolder = 1;
      a.Name = Utf8ToUtf16(name);
      a.Note = u"note " + Utf8ToUtf16(std::to_string(id));
      a.Typ = uint8_t(id);
      a.Attribute = attribute;
      a.Modified = modified;
      a.File = std::move(file);
      kb.Attachments.push_back(std::move(a));
    };
    const double t1 = ComposeDateTime(EncodeDate(2024, 3, 15), EncodeTime(9, 30, 0, 0));
    const double t2 = ComposeDateTime(EncodeDate(2023, 12, 24), EncodeTime(18, 5, 0, 0));
    std::vector<uint8_t> four(4096), more(4097);
    // The product is cut to a byte, so index 37 gives 259, stored as 3. The other file uses
    // another factor, so the two contents differ from the second byte on.
    for (size_t i = 0; i < four.size(); ++i)
      four[i] = uint8_t(i * 7);
    for (size_t i = 0; i < more.size(); ++i)
      more[i] = uint8_t(i * 13);
    // The lowest attribute bit is what the save test expects to see as read-only: 0x21 and 0x27
    // have it, 0x20 does not.
    attach(10, "empty.bin", {}, 0x21, t1);
    attach(11, "four.bin", four, 0x20, t2);
    attach(12, "more.bin", more, 0x27, t1);
    attach(13, "picture.png", Png, 0x20, t1);
    attach(14, "scan.tif", Tiff, 0x20, t1);
    // The same undecodable bytes are stored under two extensions because the outcomes differ: the
    // TIFF gives nil, the PNG raises.
    attach(15, "junk.tif", Bytes("not a picture"), 0x20, t1);
    attach(16, "junk.png", Bytes("not a picture"), 0x20, t1);
    // This must directly follow the attachment with ID 16, since back() is whichever was added
    // last.
    kb.Attachments.back().Thumb = Bytes("THUMB");
    Path = Dir.File("kb.qzr");
    WriteKnowledgeBase(kb, Path, {});
    Digest = FileDigest(Path);
  }
  void TearDown() override {
    // The form goes first, so the digest also covers whatever closing it does to the file.
    Main.reset();
    EXPECT_EQ(FileDigest(Path), Digest) << "the knowledge base never changes";
    if (FSavedTZ)
      setenv("TZ", FSavedTZ->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Creates the form once and then returns the same one, even after a test has closed its file;
  // reopening is up to the test. The check is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  TFileForm& Form() {
    if (!Main) {
      Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
      EXPECT_TRUE(Main->FileForm->OpenFile(Utf8ToUtf16(Path), u"0", {}));
    }
    return *Main->FileForm;
  }
  // The path is pasted between single quotes in the script, so it must hold no quote or backslash.
  static std::string FileDigest(const std::string& File) {
    return RunPython("import hashlib\nprint(hashlib.sha256(open('" + File + "', 'rb').read()).hexdigest())\n")
        .value_or("no python");
  }
  // Python's view of a saved file: SHA-256, size, local modification time, whether anyone may write it.
  static std::string Outside(const std::string& File) {
    // Reading the mode bits instead of trying to write gives the same answer when the tests run as
    // root. The line break that print adds stays in the result, and callers include it in what
    // they expect.
    return RunPython("import hashlib, os, datetime, stat\n"
                     "p = '" + File + "'\n"
                     "st = os.stat(p)\n"
                     "print(hashlib.sha256(open(p, 'rb').read()).hexdigest(), st.st_size,\n"
                     "      datetime.datetime.fromtimestamp(st.st_mtime).strftime('%Y-%m-%d %H:%M:%S'),\n"
                     "      'rw' if st.st_mode & 0o222 else 'ro')\n")
        .value_or("no python");
  }
  // The bytes reach the script as a file named by QZR_INPUT. A SHA-256 is 64 hexadecimal digits,
  // so the cut drops the line break.
  static std::string Sha(const std::vector<uint8_t>& b) {
    return RunPython("import hashlib, os\nprint(hashlib.sha256(open(os.environ['QZR_INPUT'], 'rb').read()).hexdigest())\n",
                     b)
        .value_or("")
        .substr(0, 64);
  }

  TProgramUnits Units;
  THeadlessUIServices UI;
  // Scope is built from UI and therefore has to be declared after it; Main comes later still, so
  // it is destroyed before both.
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  std::string Path;
  std::string Digest;
  std::vector<uint8_t> Png, Tiff;
  std::unique_ptr<TMainForm> Main;

private:
  std::optional<std::string> FSavedTZ;
};

TEST_F(FileFormLookups, NotesAndAttachmentRecords) {
  TFileForm& f = Form();
  EXPECT_EQ(f.GetNodeName(u"3"), u"Text note");
  // 4294967299 is 2^32 + 3 and would find note 3 if it were cut to 32 bits; " 3" would find it if
  // blanks were skipped.
  for (const char16_t* id : {u"99", u"abc", u"", u"-1", u"4294967299", u" 3"})
    EXPECT_EQ(f.GetNodeName(id), u"") << Utf16ToUtf8(id);

  TMemoryStream content;
  // The old bytes show that GetNodeContent replaces what the stream held: with appending, the
  // comparison below would fail.
  content.WriteBuffer("old", 3);
  ASSERT_TRUE(f.GetNodeContent(u"3", content));
  // The stream is left at its start, ready to be read.
  EXPECT_EQ(content.GetPosition(), 0);
  const std::vector<uint8_t> zvf = TextNoteZVF("first\nsecond");
  EXPECT_EQ(std::vector<uint8_t>(content.Memory(), content.Memory() + content.GetSize()), zvf);
  TMemoryStream empty;
  EXPECT_TRUE(f.GetNodeContent(u"2", empty)) << "an empty TXT is content all the same";
  EXPECT_EQ(empty.GetSize(), 0);
  TMemoryStream none;
  EXPECT_FALSE(f.GetNodeContent(u"77", none));
  EXPECT_FALSE(f.GetNodeContent(u"1x", none));

  TGetAttachRec rec;
  TMemoryStream thumb;
  // Unlike the note's content, the thumbnail is appended, so these two bytes must survive in front
  // of it.
  thumb.WriteBuffer("xy", 2);
  ASSERT_TRUE(f.GetAttachInfo(u"16", rec, &thumb));
  EXPECT_EQ(rec.ParentFolder, u"1");
  EXPECT_EQ(rec.Name, u"junk.png");
  EXPECT_EQ(rec.Note, u"note 16");
  EXPECT_EQ(rec.Typ, 16);
  // The length of "not a picture".
  EXPECT_EQ(rec.FSize, 13);
  EXPECT_EQ(rec.Attribute, 0x20);
  // The values are in days, so the tolerance is one millisecond.
  EXPECT_NEAR(rec.Modified, ComposeDateTime(EncodeDate(2024, 3, 15), EncodeTime(9, 30, 0, 0)), 1.0 / 86400000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(thumb.Memory()), size_t(thumb.GetSize())), "xyTHUMB")
      << "the thumbnail goes after what the stream held";
  EXPECT_FALSE(f.GetAttachInfo(u"3", rec, nullptr)) << "a node ID is no attachment ID";
  // The lookups leave the tables unfiltered on ByID: the tree's events rely on that.
  EXPECT_FALSE(f.AttachTable->Filtered());
  EXPECT_FALSE(f.NodeTable->Filtered());
}

TEST_F(FileFormLookups, AttachmentRecordOfATableWithoutOptionalColumns) {
  TKBRowEdit edit;
  edit.LocateField = "ID";
  edit.LocateValue = "11";
  // Empties the field in row 11 only; the record must then give "0" and not an empty string.
  edit.Fields = {{"ParentFolder", "\\N"}};
  EditTableRow(Path, u"ATTACH", {}, edit);
  const std::string copy = Dir.File("bare.qzr");
  // The copy is taken before the columns are dropped, so Path keeps its Attribute column for the
  // first half of the test.
  std::filesystem::copy_file(Path, copy);
  std::ostringstream out;
  RunSqlText(copy, u"ALTER TABLE ATTACH DROP (ParentFolder, Attribute)", {}, out);
  // The edit above changed the file on purpose, so the digest is taken again; otherwise TearDown
  // would report a change.
  Digest = FileDigest(Path);

  TGetAttachRec rec;
  ASSERT_TRUE(Form().GetAttachInfo(u"11", rec));
  EXPECT_EQ(rec.ParentFolder, u"0") << "an empty ParentFolder";
  EXPECT_EQ(rec.Attribute, 0x20);
  ASSERT_TRUE(Form().CloseFile());
  ASSERT_TRUE(Form().OpenFile(Utf8ToUtf16(copy), u"0", {}));
  // rec still holds the 0x20 read before, so the 0 expected below shows that a missing column
  // resets the field.
  ASSERT_TRUE(Form().GetAttachInfo(u"12", rec));
  EXPECT_EQ(rec.ParentFolder, u"0") << "no ParentFolder column";
  EXPECT_EQ(rec.Attribute, 0) << "no Attribute column";
  EXPECT_EQ(rec.Name, u"more.bin");
}

TEST_F(FileFormLookups, SavedAttachmentsCarryTheirBytesTimeAndAttributes) {
  TFileForm& f = Form();
  const struct {
    const char16_t* ID;
    bool SetAttributes;
    std::string Time;
    const char* Access;
  } cases[] = {
      {u"10", true, Stamp1, "ro"},  // 0 bytes, read-only
      {u"11", true, Stamp2, "rw"},  // one piece of 4096 bytes
      {u"12", true, Stamp1, "ro"},  // a piece and one byte; hidden and system ignored
      {u"12", false, Stamp1, "rw"}, // attributes left alone
  };
  for (const auto& c : cases) {
    // The suffix gives the two saves of attachment 12 separate targets, such as "saved 12a" and
    // "saved 12b".
    const std::string target = Dir.File("saved " + Utf16ToUtf8(c.ID) + (c.SetAttributes ? "a" : "b"));
    WriteAll(target, {'o', 'l', 'd'}); // replaced
    f.SaveAttachToFile(c.ID, Utf8ToUtf16(target), c.SetAttributes);
    TMemoryStream stored;
    f.LoadAttachToStream(c.ID, stored);
    const std::vector<uint8_t> bytes(stored.Memory(), stored.Memory() + stored.GetSize());
    // For attachment 10 the line is the digest of no bytes, then "0 2024-03-15 09:30:00 ro".
    EXPECT_EQ(Outside(target), Sha(bytes) + " " + std::to_string(bytes.size()) + " " + c.Time + " " + c.Access + "\n")
        << target;
    EXPECT_EQ(ReadAll(target), bytes);
    // Nothing is left beside it.
    int others = 0;
    // rfind with position 0 tests for a prefix. The dot after the suffix leaves the target itself
    // out and catches names that extend it.
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      others += e.path().filename().string().rfind("saved " + Utf16ToUtf8(c.ID) + (c.SetAttributes ? "a." : "b."), 0) == 0;
    EXPECT_EQ(others, 0);
  }
  // Fixed sizes, because the comparisons in the loop would also hold if saving and loading lost
  // the same bytes.
  EXPECT_EQ(ReadAll(Dir.File("saved 11a")).size(), 4096u);
  EXPECT_EQ(ReadAll(Dir.File("saved 12a")).size(), 4097u);

  // No such attachment: nothing is written.
  f.SaveAttachToFile(u"99", Utf8ToUtf16(Dir.File("none")), true);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("none")));
}

TEST_F(FileFormLookups, AFailedSaveKeepsTheFileItWouldReplace) {
  TFileForm& f = Form();
  const std::string target = Dir.File("keep.bin");
  WriteAll(target, Bytes("the user's own file"));
  // The disk fills up after 1000 bytes: the copy fails half-way.
  const char answer = qzrtest::InChild([&] {
    // By default this signal ends the process when the limit is passed; ignored, it lets the write
    // return an error. The limit also binds every later write of the process, hence the child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      f.SaveAttachToFile(u"12", Utf8ToUtf16(target), true);
    } catch (const EStreamError&) {
      return 'E';
    }
    // S would mean that all 4097 bytes went through despite the limit.
    return 'S';
  });
  EXPECT_EQ(answer, 'E');
  EXPECT_EQ(ReadAll(target), Bytes("the user's own file"));
  // The two entries are kb.qzr and keep.bin.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 2) << "no temporary file stays";
  // A folder that does not exist: the error names the file.
  try {
    f.SaveAttachToFile(u"12", Utf8ToUtf16(Dir.File("no/such/folder/x.bin")), true);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_NE(Utf16ToUtf8(e.Message()).find("x.bin"), std::string::npos);
  }
}

TEST_F(FileFormLookups, PicturesFromAttachmentsAndTheDisk) {
  TFileForm& f = Form();
  const std::string png = Dir.File("disk.png");
  WriteAll(png, PythonPng(7, 3));
  const std::string fifo = Dir.File("fifo.png");
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain open
  // would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = Dir.File("huge.png");
  {
    // The block closes the stream, so the picture is written out before the file is resized.
    std::ofstream out(huge, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Png.data()), std::streamsize(Png.size()));
  }
  // The file still begins with a valid PNG and is padded with zeros to one byte over the limit, so
  // its size is the reason for the nil.
  std::filesystem::resize_file(huge, MaxPictureFileSize + 1);
  const std::string unknown = Dir.File("disk.xyz");
  WriteAll(unknown, Bytes("not a picture"));

  const struct {
    std::string Name;
    const char* Class; // nullptr: nil; "raise": EInvalidGraphic
    int Width, Height;
  } cases[] = {
      {"Attach:\\13.png", "TPngImage", 24, 16},
      {"Attach:\\13.PNG", "TPngImage", 24, 16}, // the extension compared lower-cased
      {"Attach:\\14.tif", "TBitmap", 3, 2},     // through the platform's readers
      {"Attach:\\15.tif", nullptr, 0, 0},       // undecodable there: nil
      {"Attach:\\16.png", "raise", 0, 0},       // undecodable by the model's PNG class
      {"Attach:\\10.png", nullptr, 0, 0},       // an empty attachment
      {"Attach:\\99.png", nullptr, 0, 0},       // no such attachment
      {"Attach:\\.png", nullptr, 0, 0},         // no number at all
      {"Attach:\\abc.png", nullptr, 0, 0},
      {"Attach:\\99999999999.png", nullptr, 0, 0},
      {png, "TPngImage", 7, 3},
      {fifo, nullptr, 0, 0},    // never opened for reading as a file would be
      {"/dev/zero", nullptr, 0, 0},
      {Dir.Path().string(), nullptr, 0, 0},
      {huge, nullptr, 0, 0},    // larger than any picture a note may name
      {unknown, nullptr, 0, 0}, // an extension no reader knows
      {Dir.File("absent.png"), nullptr, 0, 0},
      {"", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TGraphic> picture;
    try {
      // A row marked "raise" that does not throw fails further down, as no picture has that class
      // name; a throw from any other row fails in the handler.
      picture = f.GetPicture(Utf8ToUtf16(c.Name));
    } catch (const EInvalidGraphic&) {
      EXPECT_STREQ(c.Class, "raise");
      continue;
    }
    if (!c.Class) {
      EXPECT_EQ(picture, nullptr);
      continue;
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(Utf16ToUtf8(picture->ClassName()), c.Class);
    EXPECT_EQ(picture->GetWidth(), c.Width);
    EXPECT_EQ(picture->GetHeight(), c.Height);
  }
}

// The platform's readers give a bitmap whose fourth byte is the picture's alpha, as QImage reads it.
TEST_F(FileFormLookups, PlatformPicturesKeepTheirAlpha) {
  auto picture = CreateGraphicByExt(std::span<const uint8_t>(Tiff), u".TIFF");
  auto* bitmap = dynamic_cast<TBitmap*>(picture.get());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetPixelFormat(), pf32bit);
  QImage image;
  ASSERT_TRUE(image.loadFromData(Tiff.data(), int(Tiff.size())));
  // This format does not multiply colours by alpha, so the blue pixel with alpha 0 can still be
  // compared by colour.
  image = image.convertToFormat(QImage::Format_ARGB32);
  const uint8_t alphas[] = {255, 128, 0, 64, 200, 255};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // Four bytes a pixel, in the order blue, green, red, alpha. At x = 1, y = 1 the expected
      // alpha is entry 1 * 3 + 1 = 4, which is 200.
      const uint8_t* p = bitmap->ScanLine(y) + x * 4;
      const QRgb q = image.pixel(x, y);
      EXPECT_EQ(p[3], qAlpha(q)) << x << "," << y;
      EXPECT_EQ(p[3], alphas[y * 3 + x]) << x << "," << y;
      EXPECT_EQ(p[2], qRed(q));
      EXPECT_EQ(p[1], qGreen(q));
      EXPECT_EQ(p[0], qBlue(q));
    }
  // Checked against the known pixel and not against QImage, so the colour order does not rest on
  // that reader alone.
  EXPECT_EQ(bitmap->ScanLine(0)[2], 255) << "the first pixel is red";
  // WebP when a picture library can make one.
  int status = -1;
  const std::string webp = Dir.File("p.webp");
  qzrtest::RunCommand("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGBA', (5, 4), (1, 2, 3, 100))"
                      ".save('" + webp + "', lossless=True)\"",
                      status);
  // A failed command, for instance without the Python picture library, skips the WebP part and
  // does not fail the test.
  if (status == 0) {
    const std::vector<uint8_t> bytes = ReadAll(webp);
    auto web = CreateGraphicByExt(std::span<const uint8_t>(bytes), u".webp");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->GetWidth(), 5);
    // The last pixel of the last row: x = 4 starts at byte 16, and its alpha is byte 19.
    EXPECT_EQ(dynamic_cast<TBitmap&>(*web).ScanLine(3)[4 * 4 + 3], 100);
  }
  // Empty data gives nil even under an extension that the readers may know.
  EXPECT_EQ(CreateGraphicByExt(std::span<const uint8_t>(), u".webp"), nullptr);
}

} // namespace
} // namespace qzr
