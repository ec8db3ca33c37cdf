// Facts about the ZVF records of pictures, controls, bullets, hotspots, breaks and tabs: their exact bytes
// against records that Python writes by hand from the record tables, a write-read-write table in text and
// binary form, the behaviour of each kind on reading, and bad input of every field.
#include "tests/document/support/ItemTestSupport.h"

#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVSeqItem.h"
#include "platform/ComponentStream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace qzr;
using namespace qzrtest;

namespace {

// The fixture adds nothing to its base, but Doc and Sheet keep their state from step to step
// within a test. A step that depends on ZVFOptions, LoadWarnings or SheetUnits therefore has to
// set them first, while every test starts with a fresh fixture.
class ZVItemRecords : public TItemTest {};

// Creates an item for each style number and compares its dynamic type and its StyleNo. Reading a
// record starts from the style number at its front, so a wrong mapping here would make the record
// tests below fail for a reason that has nothing to do with their bytes.
TEST_F(ZVItemRecords, StartUpRegistersTheKindsUnderTheirStyleNumbers) {
  struct Case {
    int32_t styleNo;
    // A reference is enough, because type_info objects live until the program ends.
    const std::type_info& type;
  };
  const Case cases[] = {{zvsBreak, typeid(TZVBreakItemInfo)},     {zvsPicture, typeid(TZVGraphicItemInfo)},
                        {zvsHotspot, typeid(TZVHotspotItemInfo)}, {zvsComponent, typeid(TZVControlItemInfo)},
                        {zvsBullet, typeid(TZVBulletItemInfo)},   {zvsHotPicture, typeid(TZVHotGraphicItemInfo)},
                        {zvsTab, typeid(TZVTabItemInfo)},         {zvsListMarker, typeid(TZVMarkerItemInfo)},
                        {zvsLabel, typeid(TZVLabelItemInfo)},     {zvsSequence, typeid(TZVSeqItemInfo)}};
  for (const Case& c : cases) {
    auto item = NewItemForStyle(c.styleNo, &Doc);
    ASSERT_NE(item, nullptr) << c.styleNo;
    // typeid gives the dynamic type only when it is applied to an object of a polymorphic class.
    // Applied to the smart pointer, it would give the pointer's own type and no row could match.
    const TCustomZVItemInfo& made = *item;
    EXPECT_EQ(typeid(made), c.type) << c.styleNo;
    EXPECT_EQ(item->StyleNo, c.styleNo);
  }
}

// --- exact bytes, against Python -----------------------------------------------------------------------

const char kPythonRecords[] = R"PY(
import binascii, struct
CRLF = b'\r\n'
GIF = b'GIF89a\x02\x00\x01\x00\x00\x00\x00;'
def pstr(s): return bytes([len(s)]) + s
BUTTON = (b'TPF0' + pstr(b'TButton') + pstr(b'Button1') + pstr(b'Width') + b'\x02' + bytes([75])
          + pstr(b'Height') + b'\x02' + bytes([25]) + pstr(b'Caption') + b'\x06' + pstr(b'OK') + b'\x00\x00')
def line(s): return s + CRLF
def header(style, count, para, options, mode, tag, tail):
    return line(b'%d %d %s %d %d %s %s' % (style, count, para, options & 0x3F, mode, tag, tail))
def hexline(b): return line(binascii.hexlify(b).upper())
def block(b): return struct.pack('<i', len(b)) + b
pic_extras = [b'hint=h\x01\x02', b'spacing=0', b'borderwidth=2', b'color=255', b'outervspacing=3',
              b'resizable=0', b'width=20', b'nohtmlsize=1', 'alt=\u00e9'.encode('utf-8')]
def picture(mode):
    n = len(pic_extras) + (1 if mode == 1 else 3)
    r = header(-3, n, b'2', 0x42, mode, b'"t""q"', b'1') + line(b'pic')
    if mode == 1: return r + b''.join(map(line, pic_extras))
    r += line(b'TGIFImage') + b''.join(map(line, pic_extras))
    return r + (hexline(GIF) if mode == 0 else block(GIF))
def control(mode):
    extras = [b'minheightonpage=5', b'resizable=1', b'visible=0']
    r = header(-5, len(extras) + 3, b'0', 0, mode, b'0', b'0') + line(b'ctl') + line(b'TButton')
    r += b''.join(map(line, extras))
    return r + (hexline(BUTTON) if mode == 0 else block(BUTTON))
records = {
  'picture_hex': picture(0),
  'picture_binary': picture(2),
  'picture_nobody': picture(1),
  'bullet': header(-6, 4, b'-1', 1, 0, b'0', b'7 2') + line(b'') + line(b'valign=1') + line(b'unremovable=1') + line(b'alt=x'),
  'hotspot': header(-4, 2, b'0', 0, 0, b'"0"', b'7 1 3') + line(b'hs') + line(b'hidden=1'),
  'break': header(-1, 1, b'1', 4, 0, b'0', b'255 4 3') + line(b'hint=r'),
  'tab_number': header(-12, 0, b'0', 0, 0, b'0', b'5'),
  'tab_name': header(-12, 0, b'"Body"', 0, 0, b'0', b'"Head ""1"""'),
  'control_hex': control(0),
  'control_binary': control(2),
  'button_stream': BUTTON,
}
for k, v in records.items(): print(k, binascii.hexlify(v).decode())
)PY";

// Runs the script and turns its output into a map from record name to raw bytes. The script prints
// one name and one hex string per line, which keeps the line breaks and zero bytes of the records
// out of the text that is parsed here. When Python gives no output the map stays empty, and the
// caller takes that as the sign to skip.
std::map<std::string, std::string> PythonRecords() {
  std::map<std::string, std::string> result;
  const auto out = RunPython(kPythonRecords);
  if (!out) return result;
  std::istringstream in(*out);
  std::string name, hex;
  // Extraction splits at white space, so names must have no blanks and no record may be empty;
  // either would shift the pairs that follow.
  while (in >> name >> hex) {
    AnsiString bytes;
    // EXPECT and not ASSERT, since ASSERT returns without a value and so does not compile in a
    // function that returns a map.
    EXPECT_TRUE(ZVFHexToBytes(hex, bytes));
    result[name] = bytes;
  }
  return result;
}

// A header holds the style number, the count of lines after it, the paragraph, the options, the
// save mode, the tag and the tail of the kind. The first picture's header is thus -3 12 2 2 0
// "t""q" 1. Save mode 0 means a hex body, 2 a binary body and 1 no body at all.
TEST_F(ZVItemRecords, BytesAreThoseWrittenByHandFromTheTables) {
  const auto expected = PythonRecords();
  if (expected.empty()) GTEST_SKIP() << "python3 is not available";

  // Builds the same picture for each set of options, so the three records differ only in mode and
  // body. The nine extra lines and the name make a count of 10 without a body. The class line and
  // the body raise it to 12, and a binary block counts as one line although it has no line end.
  auto picture = [&](TZVFOptions options) {
    Doc.ZVFOptions = options;
    TZVGraphicItemInfo item(&Doc, zvvaMiddle, LoadGraphic(u"TGIFImage", kGif));
    item.ParaNo = 2;
    item.ItemOptions = 0x42; // 0x40 has no meaning and is not written
    item.Tag = u"t\"q";
    // A line break inside a value would end the record's line early, so the two characters are
    // stored as the bytes 1 and 2, which gives "hint=h" followed by those bytes.
    item.Hint = u"h\r\n";
    // The zero has to appear in the record as "spacing=0"; leaving it out would not give the
    // expected bytes.
    item.Spacing = 0;
    item.BorderWidth = 2;
    item.BackgroundColor = 255;
    item.OuterVSpacing = 3;
    item.Resizable = false;
    item.ImageWidth = 20;
    item.NoHTMLImageSize = true;
    // Extra values are stored as UTF-8, so this one character becomes two bytes in the record.
    item.Alt = u"\u00e9";
    item.RawText = "pic";
    return Write(item);
  };
  EXPECT_EQ(picture(zvfoSavePicturesBody), expected.at("picture_hex"));
  EXPECT_EQ(picture(zvfoSavePicturesBody | zvfoSaveBinary), expected.at("picture_binary"));
  EXPECT_EQ(picture(0), expected.at("picture_nobody"));

  Doc.ZVFOptions = 0;
  // A bullet's tail has only the list's number and the image index, here "7 2". The alignment
  // therefore travels as the extra line "valign=1", which makes the count 4 with the name,
  // "unremovable=1" and "alt=x".
  TZVBulletItemInfo bullet(&Doc, zvvaMiddle, &List7, 2);
  bullet.Unremovable = true;
  bullet.Alt = u"x";
  // Forcing the item to continue its paragraph changes the header to paragraph -1 and option 1,
  // whereas the unforced hotspot below is written with 0 and 0.
  EXPECT_EQ(Write(bullet, /*force*/ true), expected.at("bullet"));

  TZVHotspotItemInfo hotspot(&Doc);
  hotspot.ImageList = &List7;
  hotspot.ImageIndex = 1;
  hotspot.HotImageIndex = 3;
  hotspot.VAlign = zvvaMiddle; // a hotspot has no place for it
  hotspot.Hidden = true;
  // A tag with the text 0 is written in quotes, because a bare 0 in that place stands for an empty
  // tag.
  hotspot.Tag = u"0";
  hotspot.RawText = "hs";
  EXPECT_EQ(Write(hotspot), expected.at("hotspot"));

  TZVBreakItemInfo rule(&Doc, 3, zvbsDashed, 255);
  rule.Hint = u"r";
  rule.ItemOptions = zvioLineBreakBefore;
  // The last argument is the paragraph number. The record keeps 1 there and 4 in the options, with
  // no trace of the forced -1 that the bullet shows. The tail "255 4 3" is colour, style and
  // width.
  EXPECT_EQ(Write(rule, true, 1), expected.at("break")); // breaks ignore ForceContinuePara

  TZVTabItemInfo tab(&Doc);
  tab.TextStyleNo = 5;
  tab.Hidden = true; // not stored
  EXPECT_EQ(Write(tab), expected.at("tab_number"));
  // With style names in use, both the paragraph and the text style are written as quoted names.
  // Paragraph 0 becomes "Body", and quotes inside a name are doubled, so style 1 becomes "Head
  // ""1""".
  Sheet.Text.resize(2);
  Sheet.TextNames = {u"Normal", u"Head \"1\""};
  Sheet.ParaNames = {u"Body"};
  Doc.ZVFOptions = zvfoUseStyleNames;
  tab.TextStyleNo = 1;
  EXPECT_EQ(Write(tab), expected.at("tab_name"));

  const std::string stream = ButtonStream();
  // The stream made in C++ is compared on its own first, so a difference in the stream can be told
  // from a difference in the record around it.
  EXPECT_EQ(stream, expected.at("button_stream"));
  // Works as the picture function above: options first, then a fresh item, then the write. Three
  // extra lines and three for name, class and body give a count of 6.
  auto control = [&](TZVFOptions options) {
    Doc.ZVFOptions = options;
    TZVControlItemInfo item(&Doc);
    auto placeholder = std::make_unique<TZVPlaceholderControl>(u"TButton");
    placeholder->LoadComponentStream(AsBytes(stream), {});
    item.Control = std::move(placeholder);
    item.Visible = false;
    item.Resizable = true;
    // The extra lines come in the writer's order and not in the order of these assignments: the
    // expected record has the minimum height first, then resizable, then visible.
    item.MinHeightOnPage = 5;
    item.RawText = "ctl";
    return Write(item);
  };
  EXPECT_EQ(control(zvfoSaveControlsBody), expected.at("control_hex"));
  EXPECT_EQ(control(zvfoSaveControlsBody | zvfoSaveBinary), expected.at("control_binary"));
}

// --- write, read, write --------------------------------------------------------------------------------

struct TRoundTrip {
  const char* name;
  // Takes the fixture as an argument because the table is static and is built before any Doc or
  // image list exists; the item made must point to those of the running test.
  std::function<std::unique_ptr<TCustomZVItemInfo>(TItemTest&)> make;
};

std::unique_ptr<TZVGraphicItemInfo> Picture(TItemTest& t, TZVVAlign valign = zvvaBaseline) {
  return std::make_unique<TZVGraphicItemInfo>(&t.Doc, valign, LoadGraphic(u"TGIFImage", kGif));
}

// The colour is set in both modes, but it has a line of its own in the record only when the mode
// is fixed. That gives three transparency lines for a fixed colour and two for automatic.
std::unique_ptr<TZVGraphicItemInfo> TransparentBitmap(TItemTest& t, bool fixed) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(3, 2);
  bitmap->SetTransparent(true);
  bitmap->TransparentMode = fixed ? TBitmap::tmFixed : TBitmap::tmAuto;
  bitmap->TransparentColor = 0x00FF00;
  return std::make_unique<TZVGraphicItemInfo>(&t.Doc, zvvaBaseline, std::move(bitmap));
}

// Changes an item in place and hands it on as a pointer to the base class. Callers have to name T
// themselves, since it cannot be deduced from a lambda passed as a std::function.
template <class T>
std::unique_ptr<TCustomZVItemInfo> With(std::unique_ptr<T> item, const std::function<void(T&)>& set) {
  set(*item);
  return item;
}

// Each row makes one item whose record must survive writing, reading and writing again. A new
// stored property belongs in a row here with a value other than its default, because a property
// that the writer leaves out would still compare equal.
const TRoundTrip kRoundTrips[] = {
    {"plain picture", [](TItemTest& t) { return Picture(t); }},
    {"picture with every extra",
     [](TItemTest& t) {
       return With<TZVGraphicItemInfo>(Picture(t), [](TZVGraphicItemInfo& p) {
         // Tests two things at once: the value has an "=" of its own, so a reader may split only
         // at the first one, and it has a line break, which must be encoded to stay on one line.
         p.Hint = u"a=b\r\nc";
         p.Unremovable = p.Hidden = true;
         p.VShift = -5;
         p.VShiftAbs = true;
         p.Spacing = 0;
         p.BorderWidth = 4;
         p.BorderColor = 0x123456;
         // Colour 0 is black and not "no colour", which is clNone, so it must be stored like any
         // other colour.
         p.BackgroundColor = 0;
         p.OuterHSpacing = 6;
         p.OuterVSpacing = 7;
         p.Resizable = false;
         p.ImageWidth = 30;
         p.ImageHeight = 40;
         p.MinHeightOnPage = 8;
         p.NoHTMLImageSize = true;
         p.AnimationInterval = 9;
         p.ImageFileName = u"C:\\pics\\a b.gif";
         p.Alt = u"\u4e2d \"q\"";
         p.Tag = u"tag with blanks";
         p.RawText = "name with blanks";
       });
     }},
    {"hot picture",
     [](TItemTest& t) {
       auto p = std::make_unique<TZVHotGraphicItemInfo>(&t.Doc, zvvaAbsMiddle, LoadGraphic(u"TGIFImage", kGif));
       p->ItemOptions = zvioPageBreak | zvioClearFlowLeft;
       return std::unique_ptr<TCustomZVItemInfo>(std::move(p));
     }},
    {"picture valign 1", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(Picture(t, zvvaMiddle)); }},
    {"picture valign 2", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(Picture(t, zvvaAbsTop)); }},
    {"picture valign 3", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(Picture(t, zvvaAbsBottom)); }},
    {"picture valign 4", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(Picture(t, zvvaAbsMiddle)); }},
    {"picture valign 5", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(Picture(t, zvvaLeft)); }},
    {"picture valign 6", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(Picture(t, zvvaRight)); }},
    {"transparent bitmap, automatic", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(TransparentBitmap(t, false)); }},
    {"transparent bitmap, fixed colour", [](TItemTest& t) { return std::unique_ptr<TCustomZVItemInfo>(TransparentBitmap(t, true)); }},
    {"control",
     [](TItemTest& t) {
       auto c = std::make_unique<TZVControlItemInfo>(&t.Doc);
       auto placeholder = std::make_unique<TZVPlaceholderControl>(u"TEdit");
       placeholder->LoadComponentStream(AsBytes(ButtonStream()), {});
       c->Control = std::move(placeholder);
       c->VAlign = zvvaAbsBottom;
       c->Visible = false;
       c->Resizable = true;
       c->Shared = false;
       c->MinHeightOnPage = 3;
       c->Spacing = 2;
       c->RawText = "edit";
       return std::unique_ptr<TCustomZVItemInfo>(std::move(c));
     }},
    {"bullet with valign and alt",
     [](TItemTest& t) {
       // Index 4 is the highest that this list accepts; the tail test below shows 5 being refused.
       auto b = std::make_unique<TZVBulletItemInfo>(&t.Doc, zvvaMiddle, &t.List7, 4);
       b->Alt = u"bullet";
       b->NoHTMLImageSize = true;
       b->BackgroundColor = 0xFF;
       return std::unique_ptr<TCustomZVItemInfo>(std::move(b));
     }},
    {"bullet at the baseline", [](TItemTest& t) {
       return std::unique_ptr<TCustomZVItemInfo>(std::make_unique<TZVBulletItemInfo>(&t.Doc, zvvaBaseline, &t.List7, 0));
     }},
    {"hotspot with three numbers",
     [](TItemTest& t) {
       auto h = std::make_unique<TZVHotspotItemInfo>(&t.Doc);
       h->ImageList = &t.List7;
       h->ImageIndex = 1;
       // A hot index different from the image index, so a reader that dropped the third number and
       // fell back to the image index would give other bytes on the second write.
       h->HotImageIndex = 4;
       h->Hint = u"go";
       return std::unique_ptr<TCustomZVItemInfo>(std::move(h));
     }},
    {"break", [](TItemTest& t) {
       auto b = std::make_unique<TZVBreakItemInfo>(&t.Doc, 2, zvbs3d, clNone);
       b->Unremovable = true;
       return std::unique_ptr<TCustomZVItemInfo>(std::move(b));
     }},
    {"tab by number", [](TItemTest& t) {
       auto tab = std::make_unique<TZVTabItemInfo>(&t.Doc);
       tab->TextStyleNo = 2;
       tab->ItemOptions = zvioContinuesPara;
       return std::unique_ptr<TCustomZVItemInfo>(std::move(tab));
     }},
};

TEST_F(ZVItemRecords, WrittenReadAndWrittenAgainGiveTheSameBytes) {
  // The row "tab by number" uses text style 2, so the sheet needs at least three styles.
  Sheet.Text.resize(3);
  // The two forms are save modes 0 and 2. Mode 1 is not in the loop, because a record without a
  // body gets its picture or control from the host and cannot restore it alone.
  for (TZVFOptions form : {zvfoSavePicturesBody | zvfoSaveControlsBody,
                           zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveBinary}) {
    for (const TRoundTrip& c : kRoundTrips) {
      Doc.ZVFOptions = form;
      auto item = c.make(*this);
      const std::string first = Write(*item);
      // Cleared before each read, so the check at the end of the loop sees the warnings of this
      // record alone.
      Doc.LoadWarnings = 0;
      TRecordRead back = Read(first);
      ASSERT_TRUE(back.Ok) << c.name << " " << form;
      // Trait 2 is lost when an item comes back without its content, such as a picture record with
      // no picture. Checking it here gives a clearer failure than a difference of bytes below.
      ASSERT_TRUE(back.Item && back.Item->HasTrait(2)) << c.name;
      const TCustomZVItemInfo& readItem = *back.Item;
      const TCustomZVItemInfo& writtenItem = *item;
      EXPECT_EQ(typeid(readItem), typeid(writtenItem)) << c.name;
      // The paragraph number that was read goes into the second write, since it is part of the
      // header and a difference there would hide whether the item itself is right.
      EXPECT_EQ(Write(*back.Item, false, back.ParaNo), first) << c.name << " " << form;
      // A control's class is never known here: it comes back as a placeholder, with the warning.
      EXPECT_EQ(Doc.LoadWarnings, dynamic_cast<const TZVControlItemInfo*>(&writtenItem) ? zvlwUnknownCtrls : 0)
          << c.name;
    }
  }
}

TEST_F(ZVItemRecords, TabsByQuotedNameReadAsNamedStyles) {
  Sheet.Text.resize(3);
  Sheet.TextNames = {u"Normal", u"Big", u"Big"};
  Sheet.ParaNames = {u"Body"};
  Doc.ZVFOptions = zvfoUseStyleNames;
  TZVTabItemInfo tab(&Doc);
  // Styles 1 and 2 share the name "Big". Writing style 2 stores only the name, reading finds style
  // 1, and writing that gives the same name again. The bytes are stable although the number is
  // not.
  tab.TextStyleNo = 2; // written by name, read as the first style of that name
  const std::string first = Write(tab);
  EXPECT_EQ(first, "-12 0 \"Body\" 0 0 0 \"Big\"\r\n");
  TRecordRead back = Read(first);
  ASSERT_TRUE(back.Ok);
  EXPECT_TRUE(back.NamedStyle);
  EXPECT_EQ(back.Item->GetAssociatedTextStyleNo(), 1);
  EXPECT_EQ(Write(*back.Item), first);
}

// --- reading behaviour of each kind --------------------------------------------------------------------

TEST_F(ZVItemRecords, PicturesWithoutBodiesAskTheHost) {
  std::vector<std::u16string> asked;
  bool answer = true;
  // Stands in for the host and notes each question. The two integers are turned into digits after
  // adding 2, so that negative values stay printable: -1 becomes "1", and the "11" expected below
  // means that both were -1. release() gives up ownership of the new picture to the caller.
  Doc.OnZVFPictureNeeded = [&](TCustomZVData*, const UnicodeString& name, TCustomZVItemInfo*, int i1, int i2,
                               TGraphic*& picture) {
    asked.push_back(name + u" " + std::u16string(1, char16_t(u'0' + i1 + 2)) + std::u16string(1, char16_t(u'0' + i2 + 2)));
    if (answer) picture = LoadGraphic(u"TGIFImage", kGif).release();
  };
  // SaveMode 1 without extras asks at line 0; with extras, after the last one.
  TRecordRead r = Read("-3 1 0 0 1 0 0\r\nAttach:\\12.gif\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(asked, std::vector<std::u16string>{u"Attach:\\12.gif 11"});
  EXPECT_TRUE(r.Item->HasTrait(2));
  r = Read("-3 3 0 0 1 0 0\r\nn\r\nwidth=7\r\nalt=z\r\n");
  ASSERT_TRUE(r.Ok);
  // One more question for the whole record and not one for each of its lines: the name, the width
  // and the alternative text.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(static_cast<TZVGraphicItemInfo&>(*r.Item).Alt, u"z");
  answer = false; // no answer: no content, no warning, no failure
  r = Read("-3 1 0 0 1 0 0\r\nn\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_FALSE(r.Item->HasTrait(2));
  EXPECT_EQ(Doc.LoadWarnings, 0);
}

// Separates kinds of trouble that end differently. An unknown class fails the record unless the
// option ignores it, and leaves no picture. Valid hex that is no picture, such as 4142, succeeds
// with a warning and a bitmap in its place. Malformed hex fails the record without a warning,
// while the picture object made from the class line remains.
TEST_F(ZVItemRecords, PictureClassesAndBodies) {
  struct Case {
    const char* name;
    std::string record;
    TZVFOptions options;
    bool ok;
    uint16_t warnings;
    const char16_t* className; // of the picture afterwards; nullptr: none
    bool transparent;
  };
  const std::string gifHex = ZVFBytesToHex(kGif);
  // The length is given because the bytes include zeros; without it the string would end at the
  // first one.
  const std::string wmf("\x01\x00\x09\x00\x00\x03\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18);
  const Case cases[] = {
      {"registered class", "-3 3 0 0 0 0 0\r\nn\r\nTGIFImage\r\n" + gifHex + "\r\n", 0, true, 0, u"TGIFImage", true},
      {"unknown class fails", "-3 3 0 0 0 0 0\r\nn\r\nTFooImage\r\nAB\r\n", 0, false, zvlwUnknownPicFmt, nullptr, false},
      {"unknown class ignored", "-3 3 0 0 0 0 0\r\nn\r\nTFooImage\r\nAB\r\n", zvfoIgnoreUnknownPicFmt, true,
       zvlwUnknownPicFmt, nullptr, false},
      // A class the platform knows but that was never registered is unknown too.
      {"unregistered class", "-3 3 0 0 0 0 0\r\nn\r\nTPngImage\r\nAB\r\n", zvfoIgnoreUnknownPicFmt, true,
       zvlwUnknownPicFmt, nullptr, false},
      {"undecodable body", "-3 3 0 0 0 0 0\r\nn\r\nTGIFImage\r\n4142\r\n", 0, true, zvlwInvalidPicture,
       u"TBitmap", false},
      {"malformed hex fails", "-3 3 0 0 0 0 0\r\nn\r\nTGIFImage\r\n4G\r\n", 0, false, 0, u"TGIFImage", true},
      {"bitmap stays opaque", "-3 3 0 0 0 0 0\r\nn\r\nTBitmap\r\n" + ZVFBytesToHex(BitmapBytes()) + "\r\n", 0, true, 0,
       u"TBitmap", false},
      {"binary body", "-3 3 0 0 2 0 0\r\nn\r\nTGIFImage\r\n" + SizedBlock(kGif), 0, true, 0,
       u"TGIFImage", true},
      {"plain metafile", "-3 3 0 0 0 0 0\r\nn\r\nTMetafile\r\n" + ZVFBytesToHex(wmf) + "\r\n", 0, true, 0,
       u"TMetafile", true},
  };
  for (const Case& c : cases) {
    Doc.ZVFOptions = c.options;
    Doc.LoadWarnings = 0;
    // Some rows fail partway through their record, so the helper is told not to check where
    // reading ended.
    TRecordRead r = Read(c.record, /*checkEnd*/ false);
    EXPECT_EQ(r.Ok, c.ok) << c.name;
    EXPECT_EQ(Doc.LoadWarnings, c.warnings) << c.name;
    if (!r.Item) continue;
    TGraphic* picture = r.Item->GetPicture();
    if (!c.className) {
      EXPECT_EQ(picture, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(picture, nullptr) << c.name;
    EXPECT_EQ(picture->ClassName(), c.className) << c.name;
    // A GIF and a metafile come back transparent without a line that says so, while a bitmap stays
    // opaque unless its record has a transparency line.
    EXPECT_EQ(picture->GetTransparent(), c.transparent) << c.name;
    if (auto* m = dynamic_cast<TMetafile*>(picture)) {
      EXPECT_EQ(m->GetInch(), 1440) << c.name; // a plain metafile without resolution gets 1440
    }
  }
}

// Saving may fail after part of the body is out. The writer must then drop those bytes and also
// the class line and extra lines that belonged to the old picture, or the count in the header
// would no longer match what follows.
TEST_F(ZVItemRecords, APictureThatCannotBeSavedIsReplacedInsideItsRecord) {
  struct TBrokenGraphic : TGIFImage {
    void SaveToStream(TStream& stream) const override {
      // Writes seven bytes before it throws, so a writer that streamed straight into the record
      // would leave them there and the comparison would fail.
      stream.WriteBuffer("partial", 7);
      throw EInvalidGraphic(u"cannot save");
    }
  };
  for (TZVFOptions form : {zvfoSavePicturesBody, zvfoSavePicturesBody | zvfoSaveBinary}) {
    Doc.ZVFOptions = form;
    auto broken = std::make_unique<TBrokenGraphic>();
    broken->LoadFromBytes(AsBytes(kGif));
    TZVGraphicItemInfo item(&Doc, zvvaBaseline, std::move(broken));
    item.Alt = u"a";
    // The same text with a copy of the invalid picture gives the expected record without spelling
    // out its bytes.
    TZVGraphicItemInfo good(&Doc, zvvaBaseline, CopyGraphic(Invalid));
    good.Alt = u"a";
    // The record is the one of the sheet's invalid picture, line count and all.
    EXPECT_EQ(Write(item), Write(good)) << form;
    TRecordRead back = Read(Write(item));
    ASSERT_TRUE(back.Ok);
    EXPECT_EQ(back.Item->GetPicture()->ClassName(), u"TBitmap");
  }
}

TEST_F(ZVItemRecords, ControlsKeepTheirBodiesAndAskTheHostWithoutThem) {
  const std::string stream = ButtonStream();
  const std::string hex = ZVFBytesToHex(stream);
  struct Case {
    const char* name;
    std::string record;
    TZVFOptions options;
    bool ok;
    uint16_t warnings;
    // Whether the item holds a control after reading. Success and this flag are independent:
    // malformed hex fails but leaves the placeholder, while an ignored unreadable body succeeds
    // and leaves none.
    bool control;
  };
  // No control class is known here: a record that names one keeps a placeholder and warns of it.
  const Case cases[] = {
      {"text body", "-5 3 0 0 0 0 0\r\nc\r\nTButton\r\n" + hex + "\r\n", 0, true, zvlwUnknownCtrls, true},
      {"binary body", "-5 3 0 0 2 0 0\r\nc\r\nTButton\r\n" + SizedBlock(stream), 0, true, zvlwUnknownCtrls,
       true},
      {"malformed hex", "-5 3 0 0 0 0 0\r\nc\r\nTButton\r\n4G\r\n", zvfoIgnoreUnknownCtrls, false,
       zvlwUnknownCtrls, true},
      // An unreadable body is an unknown control in both forms: dropped with the option, else a failure.
      {"unreadable text body", "-5 3 0 0 0 0 0\r\nc\r\nTButton\r\n41424344\r\n", 0, false, zvlwUnknownCtrls, false},
      {"unreadable text body ignored", "-5 3 0 0 0 0 0\r\nc\r\nTButton\r\n41424344\r\n", zvfoIgnoreUnknownCtrls, true,
       zvlwUnknownCtrls, false},
      {"unreadable binary body ignored", "-5 3 0 0 2 0 0\r\nc\r\nTButton\r\n" + std::string("\x01\x00\x00\x00X", 5),
       zvfoIgnoreUnknownCtrls, true, zvlwUnknownCtrls, false},
      {"record ends before the body", "-5 2 0 0 0 0 0\r\nc\r\nTButton\r\n", 0, false, zvlwUnknownCtrls, false},
      {"record ends before the body, ignored", "-5 2 0 0 0 0 0\r\nc\r\nTButton\r\n", zvfoIgnoreUnknownCtrls, true,
       zvlwUnknownCtrls, false},
      {"bad property value fails", "-5 3 0 0 0 0 0\r\nc\r\nTButton\r\n" + ZVFBytesToHex(BadWidthStream()) + "\r\n",
       0, false, zvlwUnknownCtrls, false},
      {"bad property value skipped", "-5 3 0 0 0 0 0\r\nc\r\nTButton\r\n" + ZVFBytesToHex(BadWidthStream()) + "\r\n",
       zvfoIgnoreUnknownCtrlProperties, true, zvlwUnknownCtrlProperties | zvlwUnknownCtrls, true},
  };
  for (const Case& c : cases) {
    Doc.ZVFOptions = c.options;
    Doc.LoadWarnings = 0;
    TRecordRead r = Read(c.record, false);
    EXPECT_EQ(r.Ok, c.ok) << c.name;
    EXPECT_EQ(Doc.LoadWarnings, c.warnings) << c.name;
    if (r.Item) {
      EXPECT_EQ(r.Item->HasTrait(2), c.control) << c.name;
    }
  }
  // Checked after all rows, failing ones included, so it also covers the ways out of the reader
  // where loading stopped early.
  EXPECT_EQ(Doc.StateFlags & (1ull << 3), 0u); // the reading-a-control bit is cleared again

  // Size and caption come from the body; the rest is kept as bytes.
  Doc.ZVFOptions = 0;
  TRecordRead r = Read("-5 3 0 0 0 0 0\r\nc\r\nTButton\r\n" + hex + "\r\n");
  auto& item = static_cast<TZVControlItemInfo&>(*r.Item);
  ASSERT_TRUE(item.Control);
  EXPECT_EQ(item.Control->Width, 75);
  EXPECT_EQ(item.Control->Height, 25);
  EXPECT_EQ(item.Control->Caption, u"OK");
  EXPECT_EQ(item.Control->ClassName(), u"TButton");
  EXPECT_FALSE(item.Control->Visible);
  EXPECT_EQ(item.Control->Parent, Doc.OwnerControl);

  // SaveMode 1 asks the host by name and tag; no answer drops the control without a warning.
  Doc.LoadWarnings = 0;
  std::vector<std::u16string> asked;
  // The host finds a control by the record's name and tag and gives it up with release().
  // Returning null is a valid answer and must not fail the record.
  Doc.Controls = [&](const UnicodeString& name, const TZVTag& tag) -> TZVControl* {
    asked.push_back(name + u"/" + tag);
    if (name == u"none") return nullptr;
    auto c = std::make_unique<TZVPlaceholderControl>(u"THostControl");
    c->Width = 10;
    return c.release();
  };
  r = Read("-5 2 0 0 1 \"tg\" 0\r\nmine\r\nvisible=0\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(r.Item->HasTrait(2));
  EXPECT_FALSE(static_cast<TZVControlItemInfo&>(*r.Item).Visible);
  r = Read("-5 1 0 0 1 0 0\r\nnone\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_FALSE(r.Item->HasTrait(2));
  // The quoted tag arrives without its quotes, and the bare 0 of the second record arrives as an
  // empty string.
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"mine/tg", u"none/"}));
  EXPECT_EQ(Doc.LoadWarnings, 0);
}

// An index must be at least 0 and below the list's count. Outside that range the warning is set
// either way, and the option decides the rest: with it the index becomes 0 and reading goes on,
// without it the index stays as it was and the record fails. For "7 2 9" only the hot index is out
// of range, so only that one becomes 0.
TEST_F(ZVItemRecords, BulletAndHotspotTailsCheckTheirImageIndexes) {
  struct Case {
    const char* record;
    TZVFOptions options;
    bool ok;
    uint16_t warnings;
    int index;
    int hot; // hotspots only
  };
  const Case cases[] = {
      {"-6 1 0 0 0 0 7 4\r\nb\r\n", 0, true, 0, 4, -1},
      {"-6 1 0 0 0 0 7 5\r\nb\r\n", 0, false, zvlwConvertedLargeImageIdx, 5, -1},      // not below Count
      {"-6 1 0 0 0 0 7 5\r\nb\r\n", zvfoConvLargeImageIdxToZero, true, zvlwConvertedLargeImageIdx, 0, -1},
      {"-6 1 0 0 0 0 7 -1\r\nb\r\n", 0, false, zvlwConvertedLargeImageIdx, -1, -1},    // negative: out of range too
      {"-6 1 0 0 0 0 7 -1\r\nb\r\n", zvfoConvLargeImageIdxToZero, true, zvlwConvertedLargeImageIdx, 0, -1},
      {"-6 1 0 0 0 0 7\r\nb\r\n", 0, false, 0, 0, -1},                                 // both numbers required
      {"-6 1 0 0 0 0 9 99\r\nb\r\n", 0, true, 0, 99, -1},                               // no list: no check
      {"-4 1 0 0 0 0 7 2\r\nh\r\n", 0, true, 0, 2, 2},                                  // two numbers: hot = image
      {"-4 1 0 0 0 0 7 2 3\r\nh\r\n", 0, true, 0, 2, 3},
      {"-4 1 0 0 0 0 7 2 9\r\nh\r\n", 0, false, zvlwConvertedLargeImageIdx, 2, 9},
      {"-4 1 0 0 0 0 7 2 9\r\nh\r\n", zvfoConvLargeImageIdxToZero, true, zvlwConvertedLargeImageIdx, 2, 0},
      {"-4 1 0 0 0 0 7 2 x\r\nh\r\n", 0, false, 0, 2, 2},
  };
  for (const Case& c : cases) {
    Doc.ZVFOptions = c.options;
    Doc.LoadWarnings = 0;
    TRecordRead r = Read(c.record, false);
    EXPECT_EQ(r.Ok, c.ok) << c.record;
    EXPECT_EQ(Doc.LoadWarnings, c.warnings) << c.record;
    // A hotspot is also a bullet here, so this cast holds for both kinds. The item must exist even
    // for records whose tail failed, since the assertion runs before the result is considered.
    auto* b = dynamic_cast<TZVBulletItemInfo*>(r.Item.get());
    ASSERT_NE(b, nullptr);
    // A failure without a warning means that the tail could not be parsed, so the index columns of
    // those rows are not checked.
    if (!c.ok && c.warnings == 0) continue;
    EXPECT_EQ(b->ImageIndex, c.index) << c.record;
    if (auto* h = dynamic_cast<TZVHotspotItemInfo*>(b)) {
      EXPECT_EQ(h->HotImageIndex, c.hot) << c.record;
    }
  }
  // A list the host does not give leaves the item without content.
  TRecordRead r = Read("-6 1 0 0 0 0 9 0\r\nb\r\n");
  EXPECT_TRUE(r.Ok);
  EXPECT_FALSE(r.Item->HasTrait(2));
  // A hotspot's alignment has no place in its record and reads back at the baseline.
  TZVHotspotItemInfo h(&Doc);
  h.ImageList = &List7;
  h.VAlign = zvvaMiddle;
  r = Read(Write(h));
  EXPECT_EQ(static_cast<TZVRectItemInfo&>(*r.Item).VAlign, zvvaBaseline);
}

TEST_F(ZVItemRecords, BreakAndTabTails) {
  // At 96 dots per inch a pixel is 1440 / 96 = 15 twips, which is the default width expected
  // below; in pixels the same missing tail gives 1.
  Sheet.SheetUnits = zvstuTwips;
  TRecordRead r = Read("-1 0 0 0 0 0 \r\n"); // no tail: no colour, solid, one pixel in the sheet's units
  ASSERT_TRUE(r.Ok);
  // Refers into r.Item, so it is valid only until r takes the next record; nothing may use it
  // after that.
  auto& rule = static_cast<TZVBreakItemInfo&>(*r.Item);
  EXPECT_EQ(rule.Color, clNone);
  EXPECT_EQ(rule.Style, zvbsLine);
  EXPECT_EQ(rule.LineWidth, 15);
  // The defaults are written out in full: 536870911 is clNone, 0 the line style and 15 the width.
  EXPECT_EQ(Write(rule), "-1 0 0 0 0 0 536870911 0 15\r\n");
  Sheet.SheetUnits = zvstuPixels;
  r = Read("-1 0 0 0 0 0\r\n");
  EXPECT_EQ(static_cast<TZVBreakItemInfo&>(*r.Item).LineWidth, 1);
  // The tail of a break is all or nothing. One or two numbers, or a word in place of one, fail the
  // record, and only an empty tail brings the defaults.
  for (const char* bad : {"-1 0 0 0 0 0 1\r\n", "-1 0 0 0 0 0 1 2\r\n", "-1 0 0 0 0 0 1 x 3\r\n"})
    EXPECT_FALSE(Read(bad, false).Ok) << bad;
  r = Read("-1 2 0 0 0 0 5 1 2\r\nhidden=1\r\nhint=a=b\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(static_cast<TZVBreakItemInfo&>(*r.Item).Hidden);
  EXPECT_EQ(r.Item->Hint, u"a=b"); // everything after the first "="

  r = Read("-12 0 0 0 0 0\r\n"); // no tail: the style stays
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Item->GetAssociatedTextStyleNo(), 0);
  EXPECT_FALSE(Read("-12 0 0 0 0 0 Big\r\n", false).Ok); // neither number nor quoted name
  // A hidden tab's flags are not stored: it reads back visible.
  TZVTabItemInfo tab(&Doc);
  tab.Hidden = true;
  tab.Unremovable = true;
  tab.Hint = u"h";
  r = Read(Write(tab));
  EXPECT_FALSE(static_cast<TZVTabItemInfo&>(*r.Item).Hidden);
  EXPECT_EQ(r.Item->Hint, u"");
}

TEST_F(ZVItemRecords, ExtraLinesOfRectItems) {
  // The count of 6 is the name and five extra lines. Lines with an unknown name, a bad number or
  // no "=" are passed over but still use up their place in the count, so one of them does not fail
  // the record.
  TRecordRead r = Read("-3 6 0 0 1 0 0\r\nn\r\nspacing=-5\r\nvshift=-5\r\nborderwidth=x\r\nfoo=bar\r\nnoequals\r\n");
  ASSERT_TRUE(r.Ok);
  auto& p = static_cast<TZVGraphicItemInfo&>(*r.Item);
  EXPECT_EQ(p.Spacing, 0);     // never negative
  EXPECT_EQ(p.VShift, -5);
  EXPECT_EQ(p.BorderWidth, 0); // not a number
  // Transparency lines act only on a bitmap (the picture made at line 1).
  r = Read("-3 5 0 0 0 0 0\r\nn\r\nTBitmap\r\ntransparent=1\r\ntmode=1\r\n" + ZVFBytesToHex(BitmapBytes()) + "\r\n");
  ASSERT_TRUE(r.Ok);
  auto* bitmap = dynamic_cast<TBitmap*>(r.Item->GetPicture());
  ASSERT_NE(bitmap, nullptr);
  // The extra lines stand before the body, so the bitmap is made transparent while it is still
  // empty, and loading the body afterwards must not reset that.
  EXPECT_TRUE(bitmap->GetTransparent());
  EXPECT_EQ(bitmap->TransparentMode, TBitmap::tmFixed);
}

TEST_F(ZVItemRecords, SharedFromAFileNeverLeavesAPictureOrControlUnowned) {
  // "shared=1" is kept as a property; what the reader made is still freed with the item (the leak
  // checker of the sanitizer build watches this).
  TRecordRead r = Read("-3 4 0 0 0 0 0\r\nn\r\nTGIFImage\r\nshared=1\r\n" + ZVFBytesToHex(kGif) + "\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(static_cast<TZVGraphicItemInfo&>(*r.Item).Shared);
  r = Read("-5 4 0 0 0 0 0\r\nc\r\nTButton\r\nshared=1\r\n" + ZVFBytesToHex(ButtonStream()) + "\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(static_cast<TZVControlItemInfo&>(*r.Item).Shared);
  // What a host lends stays the host's.
  TGIFImage lent;
  // Both lent objects live on the stack and outlast the items in the block below. An item that
  // freed what it was lent would delete an object that never came from the heap.
  TZVPlaceholderControl lentControl(u"TButton");
  {
    TZVGraphicItemInfo p(&Doc);
    p.SetSharedImage(&lent);
    TZVControlItemInfo c(&Doc);
    c.SetSharedControl(&lentControl);
    EXPECT_TRUE(p.Shared && c.Shared);
  }
  // Reads the lent picture after the items are gone; an empty one is 0 wide.
  EXPECT_EQ(lent.GetWidth(), 0);
}

TEST_F(ZVItemRecords, TextItemTailIsTheHint) {
  TZVTextItemInfo text(&Doc);
  bool named = false;
  std::string_view p = "\"a\"\"b\x01\x02\"";
  // The quotes around the text are removed, the doubled quote becomes one, and the bytes 1 and 2
  // become a line break again. The empty tail that follows succeeds too and leaves the hint as it
  // was.
  EXPECT_TRUE(text.ParseZVFHeaderTail(p, &Doc, named, true));
  EXPECT_EQ(text.Hint, u"a\"b\r\n");
  p = "";
  EXPECT_TRUE(text.ParseZVFHeaderTail(p, &Doc, named, true));
  EXPECT_EQ(text.Hint, u"a\"b\r\n");
}

TEST_F(ZVItemRecords, CopiesExtraCountsAndUnitConversion) {
  // Copies: a control item's flags but not its control; a bullet keeps its own alternative text; a
  // picture gets a picture of its own with the source's transparency.
  TZVControlItemInfo c1(&Doc), c2(&Doc);
  c1.Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
  c1.Visible = false;
  c1.Resizable = true;
  c1.PercentWidth = 40;
  // Copies the settings but not the control, so two items never own the same one.
  c2.AssignProperties(c1);
  EXPECT_FALSE(c2.Visible);
  EXPECT_TRUE(c2.Resizable);
  EXPECT_EQ(c2.PercentWidth, 40);
  EXPECT_EQ(c2.Control, nullptr);
  TZVBulletItemInfo b1(&Doc, zvvaMiddle, &List7, 3), b2(&Doc);
  b1.Alt = u"one";
  b2.Alt = u"two";
  b2.AssignProperties(b1);
  EXPECT_EQ(b2.Alt, u"two");
  EXPECT_EQ(b2.ImageIndex, 3);
  EXPECT_EQ(b2.VAlign, zvvaMiddle);
  auto p1 = TransparentBitmap(*this, true);
  TZVGraphicItemInfo p2(&Doc);
  p2.AssignProperties(*p1);
  ASSERT_NE(p2.Image, nullptr);
  // Each item needs a picture of its own; with a shared pointer, the changes made to the first one
  // below would reach the copy.
  EXPECT_NE(p2.Image, p1->Image);
  EXPECT_TRUE(p2.Image->GetTransparent());
  EXPECT_EQ(static_cast<TBitmap*>(p2.Image)->TransparentColor, 0x00FF00);

  // Transparency lines: none for an opaque bitmap, two in automatic mode, three with a fixed colour.
  EXPECT_EQ(p1->GetZVFExtraCount(), 3);
  static_cast<TBitmap*>(p1->Image)->TransparentMode = TBitmap::tmAuto;
  EXPECT_EQ(p1->GetZVFExtraCount(), 2);
  p1->Image->SetTransparent(false);
  EXPECT_EQ(p1->GetZVFExtraCount(), 0);

  // Lengths follow the sheet when its units change (twips to pixels at 96 dots per inch).
  Sheet.SheetUnits = zvstuTwips;
  TZVGraphicItemInfo p(&Doc);
  p.Spacing = 150;
  p.VShift = 30;
  p.ImageWidth = 1500;
  // The sheet still holds the old unit at this call and the new one is passed as an argument. At
  // 15 twips to a pixel, 150 becomes 10 and 1500 becomes 100, while the shift stays 30.
  p.ConvertToUnits(zvstuPixels, &Sheet, true);
  EXPECT_EQ(p.Spacing, 10);
  EXPECT_EQ(p.VShift, 30); // a percentage unless absolute
  EXPECT_EQ(p.ImageWidth, 100);
  // The width of a rule follows the same conversion: 30 twips / 15 = 2 pixels.
  TZVBreakItemInfo rule(&Doc, 30, zvbsLine, clNone);
  rule.ConvertToUnits(zvstuPixels, &Sheet, true);
  EXPECT_EQ(rule.LineWidth, 2);
}

// --- bad input ---------------------------------------------------------------------------------------

TEST_F(ZVItemRecords, MalformedTailsAndLinesFailTheRecordWithoutRaising) {
  // With unknown classes and controls forgiven, the failures below must come from the malformed
  // data itself; the options excuse an unknown kind but not a broken record.
  Doc.ZVFOptions = zvfoIgnoreUnknownCtrls | zvfoIgnoreUnknownPicFmt;
  // Binary counts are four bytes, lowest first, with an explicit length because of their zeros.
  // The bytes FF FF FF FF read as -1, and 10 00 00 00 asks for 16 bytes where only two follow.
  // Both must be refused before anything is copied or allocated by that size.
  const std::string cases[] = {
      "-3 3 0 0 0 0 x\r\nn\r\nTGIFImage\r\n00\r\n",                         // non-numeric alignment
      "-3 3 0 0 0 0 1x\r\nn\r\nTGIFImage\r\n00\r\n",
      "-3 3 0 0 0 0 99999999999\r\nn\r\nTGIFImage\r\n00\r\n",               // past 32 bits
      "-3 3 0 0 0 0 0\r\nn\r\nTGIFImage\r\n0\r\n",                          // odd hex
      "-3 3 0 0 7 0 0\r\nn\r\nTGIFImage\r\n00\r\n",                         // no such save mode
      "-3 3 0 0 2 0 0\r\nn\r\nTGIFImage\r\n" + std::string("\xFF\xFF\xFF\xFF", 4),   // negative block
      "-3 3 0 0 2 0 0\r\nn\r\nTGIFImage\r\n" + std::string("\x10\x00\x00\x00", 4) + "ab", // block past the data
      "-5 3 0 0 2 0 0\r\nn\r\nTButton\r\n" + std::string("\x10\x00\x00\x00", 4) + "ab",
      "-5 3 0 0 0 0 0\r\nn\r\nTButton\r\nZZ\r\n",
      "-6 1 0 0 0 0 x 1\r\nb\r\n",
      "-4 1 0 0 0 0 7\r\nb\r\n",
      "-1 0 0 0 0 0 - - x\r\n",
      "-12 0 0 0 0 0 -x\r\n",
  };
  for (const std::string& c : cases) {
    // Declared outside the macro so the result can be checked after it. Bad input must be reported
    // through Ok and never as an exception that leaves the reader.
    TRecordRead r;
    EXPECT_NO_THROW(r = Read(c, false)) << c;
    EXPECT_FALSE(r.Ok) << c;
  }
}

} // namespace
