// The records about the document as a whole: style blocks, units, layout, background, properties,
// parameters, named sub-documents, the list-numbering state, and embedded sub-documents.
#include "tests/document/support/ZVFTestSupport.h"

#include "document/model/ZVDocParams.h"
#include "document/base/ZVFMisc.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "tests/support/TestSupport.h"

using namespace qzr;
using namespace qzrtest;
using namespace std::string_literals;

namespace {

// Fixture for round trips and hand-written streams. A test fills Doc or a local document over a
// style sheet, and Save turns it into bytes that Load reads into a whole document or Insert adds
// at a position. Color is shared state: Save writes it as the background colour and a Load with a
// background overwrites it, so tests set it again between the two. Many expectations quote raw
// records, whose header fields are, in order, record type, line count, two more fields, save mode,
// one more, and for -9 the block kind.
class ZVFBlocks : public TZVFTest {
public:
  ZVFBlocks() {
    // With Unicode off, text in style 1 is written as plain characters, which lets tests quote
    // records such as "1 1 0 0 0 0" followed by "abc".
    Sheet.TextStyles()->GetItem(1)->Unicode = false;
    Doc.ZVFOptions = kAll;
  }
  // Leaves out zvfoSaveBinary and zvfoCanChangeUnits, so block bodies come as hex lines and the
  // sheet keeps its units unless a test adds those flags.
  static constexpr TZVFOptions kAll = zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSaveDocProperties |
                                      zvfoLoadDocProperties | zvfoSaveLayout | zvfoLoadLayout | zvfoSaveBack |
                                      zvfoLoadBack | zvfoSavePicturesBody;
};

// The sheet's collections as bytes, to compare sheets.
std::string SheetBytes(const TZVStyle& s) {
  // Streaming the three collections compares every property they write in one go, so a style
  // property that gets lost on the way shows up without a check of its own.
  Bytes out;
  TWriter w(out);
  w.WriteCollection(*s.TextStyles());
  w.WriteCollection(*s.ParaStyles());
  w.WriteCollection(*s.ListStyles());
  return std::string(out.begin(), out.end());
}

TEST_F(ZVFBlocks, AFullSaveLoadsIntoAFreshSheetAndWritesTheSameBytesAgain) {
  // The same round trip runs twice: with hex bodies, then with zvfoSaveBinary.
  for (TZVFOptions form : {TZVFOptions(0), zvfoSaveBinary}) {
    TZVStyle sheet;
    sheet.SetName(u"ZVStyle1");
    sheet.TextStyles()->GetItem(1)->Unicode = false;
    TFontInfo* f = sheet.TextStyles()->AddStyle();
    f->StyleName = u"Added";
    f->Size = 17;
    sheet.ListStyles()->AddStyle()->StyleName = u"L";
    TZVFDoc d(sheet);
    d.ZVFOptions = kAll | form;
    d.AppendTextItem("abc", 1, 0);
    d.AppendUnicodeTextItem(u"big", 6, 1);
    d.DocProperties = {u"Author: me", u"two\r\nlines"};
    TZVDocParameters* p = d.GetDocParameters(true);
    p->Title = u"T\u00E9";
    p->LeftMargin = 0.75;
    TZVFDoc sub(sheet);
    sub.AppendTextItem("inside", 1, 0);
    d.NamedSubDocs.push_back({u"header", &sub});
    TZVLayoutInfo layout;
    layout.LeftMargin = 5;
    layout.MaxTextWidth = 700;
    layout.BiDiMode = 1;
    TZVBackground back(true);
    back.Style = bsTiled;
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetSize(3, 2);
    back.Image = std::move(bmp);
    Color = 0x00ABCDEF;
    const std::string bytes = Save(d, true, &layout, &back);

    TZVStyle fresh;
    fresh.SetName(u"ZVStyle1");
    TZVFDoc r(fresh);
    r.ZVFOptions = kAll | form;
    TZVFDoc rsub(fresh);
    // The reading side supplies an entry with the same name, and the stream's "header"
    // sub-document lands in rsub through this pointer.
    r.NamedSubDocs.push_back({u"header", &rsub});
    TZVLayoutInfo rlayout;
    TZVBackground rback(true);
    // Cleared after the save, so that finding 0x00ABCDEF below proves that the load put it there.
    Color = clNone;
    ASSERT_TRUE(Load(r, bytes, &rlayout, &rback));
    EXPECT_EQ(Color, 0x00ABCDEF);
    EXPECT_EQ(rback.Style, bsTiled);
    ASSERT_NE(rback.Image, nullptr);
    EXPECT_EQ(rback.Image->GetWidth(), 3);
    EXPECT_TRUE(rlayout.WasRead);
    EXPECT_EQ(rlayout.LeftMargin, 5);
    EXPECT_EQ(rlayout.MaxTextWidth, 700);
    EXPECT_EQ(rlayout.BiDiMode, 1);
    EXPECT_EQ(SheetBytes(fresh), SheetBytes(sheet));
    EXPECT_EQ(ListZVFDocument(r), ListZVFDocument(d));
    EXPECT_EQ(r.GetDocParameters(false)->Title, u"T\u00E9");
    EXPECT_EQ(ListZVFDocument(rsub), ListZVFDocument(sub));
    // Save takes the background colour from Color, so it must hold the first save's value for the
    // bytes to match.
    Color = 0x00ABCDEF;
    // Equal bytes also cover whatever the checks above do not name, as long as it is written to
    // the stream.
    EXPECT_EQ(Save(r, true, &rlayout, &rback), bytes);
  }
}

TEST_F(ZVFBlocks, TheBlocksComeInTheirOrder) {
  Sheet.ConvertToTwips();
  Doc.AppendTextItem("a", 1, 0);
  Doc.GetDocParameters(true)->ZoomMode = zvzmFullPage;
  Doc.DocProperties = {u"p"};
  TZVLayoutInfo layout;
  TZVBackground back(true);
  const std::string s = Save(Doc, true, &layout, &back);
  std::vector<std::string> headers;
  // Collects each line that starts with a minus sign after a line break. The leading "-8 1 3 1"
  // has no break before it and is therefore not in the list; the text record starts with 1 and is
  // not either.
  for (size_t at = 0; (at = s.find("\r\n-", at)) != std::string::npos; ++at)
    headers.push_back(s.substr(at + 2, s.find("\r\n", at + 2) - at - 2));
  // The units block (kind 9) stands ahead of the style blocks 1, 2 and 4, whose measures are in
  // those units. Properties (5), parameters (7) and the layout (3) follow. The second field is the
  // line count: 2 for a name line plus a body, 1 where one line of content follows.
  EXPECT_EQ(headers, (std::vector<std::string>{"-9 1 0 0 0 0 9", "-7 0 -1 0 0 0 0 536870911", "-9 2 0 0 0 0 1",
                                               "-9 2 0 0 0 0 2", "-9 2 0 0 0 0 4", "-9 1 0 0 0 0 5",
                                               "-9 1 0 0 0 0 7", "-9 2 0 0 0 0 3"}));
  EXPECT_NE(s.find("\r\n-9 1 0 0 0 0 7\r\nZoomMode=0\r\n"), std::string::npos);
  EXPECT_NE(s.find("\r\n-9 1 0 0 0 0 9\r\n1\r\n"), std::string::npos);
}

TEST_F(ZVFBlocks, AUnitsBlockConvertsStylesToThePixelSheetWithAWarning) {
  TZVStyle twips;
  twips.ConvertToTwips();
  twips.ParaStyles()->GetItem(0)->FirstIndent = 1440;
  TZVFDoc d(twips);
  d.ZVFOptions = kAll;
  d.AppendTextItem("a", 0, 0);
  const std::string bytes = Save(d, true);
  TZVStyle pixels;
  TZVFDoc r(pixels);
  r.ZVFOptions = kAll;
  ASSERT_TRUE(Load(r, bytes));
  EXPECT_EQ(pixels.Units(), zvstuPixels);
  // 1440 twips are one inch, which makes 96 pixels at 96 pixels per inch.
  EXPECT_EQ(pixels.ParaStyles()->GetItem(0)->FirstIndent, 96);
  EXPECT_TRUE(r.LoadWarnings & zvlwConvertedUnits);
  // A sheet that may change its units takes the stream's.
  TZVStyle changing;
  TZVFDoc c(changing);
  // With this flag the sheet itself switches to twips, so the indent stays 1440 and no conversion
  // warning is raised.
  c.ZVFOptions = kAll | zvfoCanChangeUnits;
  ASSERT_TRUE(Load(c, bytes));
  EXPECT_EQ(changing.Units(), zvstuTwips);
  EXPECT_EQ(changing.ParaStyles()->GetItem(0)->FirstIndent, 1440);
  EXPECT_FALSE(c.LoadWarnings & zvlwConvertedUnits);
}

std::string TextStylesBlock(const TZVStyle& s) {
  Bytes out;
  TWriter w(out);
  w.WriteCollection(*s.TextStyles());
  // Builds a kind 1 block by hand: the header announces two lines, a name line and the collection
  // as hex. Save mode 0 in the fifth field goes with the hex form; binary blocks have 2 there.
  return "-9 2 0 0 0 0 1\r\nS\r\n" + ZVFBytesToHex(std::span<const uint8_t>(out)) + "\r\n";
}

TEST_F(ZVFBlocks, IgnoredStyleBlocksLeaveTheSheetAndMapNothing) {
  TZVStyle other;
  other.TextStyles()->GetItem(0)->Size = 30;
  // The block's lines still have to be consumed for the text record behind them to be found. Since
  // no mapping is made, that record's style 1 stays 1.
  Doc.TextStyleReadMode = zvf_sIgnore;
  const std::string before = SheetBytes(Sheet);
  ASSERT_TRUE(Insert(Doc, "-8 1 3 1\r\n" + TextStylesBlock(other) + "1 1 0 0 0 0\r\nx\r\n", 0));
  EXPECT_EQ(SheetBytes(Sheet), before);
  EXPECT_EQ(Doc.ItemObjectAt(0)->StyleNo, 1);
}

TEST_F(ZVFBlocks, AnInsertionMergesStylesAndRemapsTheRecords) {
  // The stream's style 3 equals the sheet's style 0.
  TZVStyle other;
  other.TextStyles()->GetItem(3)->Assign(*Sheet.TextStyles()->GetItem(0));
  other.TextStyles()->GetItem(0)->Size = 31;
  const int before = Sheet.TextStyles()->Count();
  // The records use the stream's numbering: style 3 becomes the sheet's 0, while style 0 with size
  // 31 has no equal in the sheet and is appended. Option 8 marks Unicode text, here as hex of
  // UTF-16 with the low byte first, so 7800 is "x".
  ASSERT_TRUE(Insert(Doc, "-8 1 3 1\r\n" + TextStylesBlock(other) + "3 1 0 8 3 0\r\n7800\r\n0 1 0 8 3 0\r\n7900\r\n", 0));
  EXPECT_EQ(Doc.ItemObjectAt(0)->StyleNo, 0);
  EXPECT_EQ(Sheet.TextStyles()->GetItem(Doc.ItemObjectAt(1)->StyleNo)->Size, 31);
  EXPECT_GT(Sheet.TextStyles()->Count(), before);
  // A second block of the kind is read and dropped when inserting...
  TZVStyle third;
  third.TextStyles()->GetItem(0)->Size = 44;
  const int count = Sheet.TextStyles()->Count();
  // Position 2 is behind the two items inserted above. The size 31 style is in the sheet by now
  // and gets reused, and size 44 is not added, so the count must not move.
  ASSERT_TRUE(Insert(Doc, "-8 1 3 1\r\n" + TextStylesBlock(other) + TextStylesBlock(third) + "0 1 0 8 3 0\r\n7A00\r\n", 2));
  EXPECT_EQ(Sheet.TextStyles()->Count(), count);
  EXPECT_EQ(Sheet.TextStyles()->GetItem(Doc.ItemObjectAt(2)->StyleNo)->Size, 31);
  // ...and replaces the styles again when loading.
  ASSERT_TRUE(Load("-8 1 3 1\r\n" + TextStylesBlock(other) + TextStylesBlock(third) + "0 1 0 8 3 0\r\n7A00\r\n"));
  // The later block wins: 44 from the second one, not 31 from the first.
  EXPECT_EQ(Sheet.TextStyles()->GetItem(0)->Size, 44);
}

TEST_F(ZVFBlocks, APropertyTheStylesCannotReadOnlyWarns) {
  // A hand-made collection: one style with an unknown property and Size 25.
  Bytes c{14, 1, 6, 'N', 'o', 'S', 'u', 'c', 'h', 2, 9, 4, 'S', 'i', 'z', 'e', 2, 25, 0, 0};
  // NoSuch stands before Size in the item, so Size arriving as 25 shows that the reader steps over
  // the unknown property's value and carries on.
  ASSERT_TRUE(Load("-8 1 3 1\r\n-9 2 0 0 0 0 1\r\nS\r\n" + ZVFBytesToHex(std::span<const uint8_t>(c)) + "\r\n"));
  EXPECT_EQ(Sheet.TextStyles()->Count(), 1);
  EXPECT_EQ(Sheet.TextStyles()->GetItem(0)->Size, 25);
  // Compared for equality and not by a bit test, so that any further warning would fail the test
  // too.
  EXPECT_EQ(Doc.LoadWarnings, zvlwUnknownStyleProperties);
}

// One hand-made layout body and its outcome. The numbers are looked at when Ok is true; for a
// failing load they are fillers.
struct TLayoutCase {
  std::string Hex;
  bool Ok;
  int32_t Left, StartsInside, EndsInside, StartListNo, StartListLevel;
};

TEST_F(ZVFBlocks, LayoutBlockVersionsAndSizes) {
  // Gives the hex of an int32 in memory order, which is low byte first on the hosts this runs on:
  // le(25) is 19000000. The string_view carries an explicit length of 4, so zero bytes are kept.
  auto le = [](int32_t v) { return ZVFBytesToHex(std::string_view(reinterpret_cast<const char*>(&v), 4)); };
  // Six integers and one byte, 25 bytes in all, with the left margin first.
  const std::string six = le(7) + le(0) + le(0) + le(0) + le(0) + le(0) + "01";
  // The 16-byte list part: starts inside a paragraph, ends inside one, list number, list level.
  const std::string four = le(1) + le(0) + le(3) + le(2);
  // Each body is a version, a size and that many bytes. In version 0 the size 25 is the base, 41
  // adds the list part, and 45 has 4 unknown bytes at the end that are skipped. Version 1 holds
  // the list part alone or nothing. Sizes 24, 26 and -1 fit no layout and fail the load. A missing
  // list part leaves the list number at -1.
  const TLayoutCase cases[] = {
      {le(0) + le(25) + six, true, 7, 0, 0, -1, 0},
      {le(0) + le(41) + six + four, true, 7, 1, 0, 3, 2},
      {le(0) + le(45) + six + four + le(99), true, 7, 1, 0, 3, 2},
      {le(1) + le(16) + four, true, 0, 1, 0, 3, 2},
      {le(1) + le(0), true, 0, 0, 0, -1, 0},
      {le(0) + le(24) + six, false, 0, 0, 0, -1, 0},
      {le(0) + le(-1) + six, false, 0, 0, 0, -1, 0},
      {le(0) + le(26) + six, false, 0, 0, 0, -1, 0},
  };
  for (const TLayoutCase& c : cases) {
    TZVLayoutInfo layout;
    TZVFDoc d(Sheet);
    d.ZVFOptions = kAll;
    EXPECT_EQ(Load(d, "-8 1 3 1\r\n-9 2 0 0 0 0 3\r\n\r\n" + c.Hex + "\r\n", &layout), c.Ok) << c.Hex;
    if (!c.Ok) continue;
    EXPECT_EQ(layout.LeftMargin, c.Left);
    EXPECT_EQ(layout.StartsInsideParagraph, c.StartsInside);
    EXPECT_EQ(layout.EndsInsideParagraph, c.EndsInside);
    EXPECT_EQ(layout.StartListNo, c.StartListNo);
    EXPECT_EQ(layout.StartListLevel, c.StartListLevel);
  }
  // Without the option the block is not taken.
  TZVLayoutInfo layout;
  // The load still succeeds with the option off, so WasRead is what tells a caller that the layout
  // was not filled.
  Doc.ZVFOptions = 0;
  EXPECT_TRUE(Load(Doc, "-8 1 3 1\r\n-9 2 0 0 0 0 3\r\n\r\n" + cases[0].Hex + "\r\n", &layout));
  EXPECT_FALSE(layout.WasRead);
}

TEST_F(ZVFBlocks, LayoutBlockWrittenAsTheTableSays) {
  TZVLayoutInfo l;
  l.LeftMargin = 1;
  TMemoryStream a;
  l.WriteToStream(a, true, false);
  // 4 bytes of length, 8 of version and size, then the 25-byte base. The list part is left out
  // while its fields have their defaults.
  EXPECT_EQ(Str(a).size(), 4u + 8 + 25);
  l.EndsInsideParagraph = 1;
  TMemoryStream b;
  l.WriteToStream(b, true, true);
  // Length 24 (8 + 16), version 1, size 16, then starts 0, ends 1, list -1, level 0. The s suffix
  // is needed because the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(Str(b), "\x18\0\0\0\x01\0\0\0\x10\0\0\0\0\0\0\0\x01\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0"s);
}

TEST_F(ZVFBlocks, BackgroundWithStyle0IsWrittenWithoutThePicture) {
  Doc.AppendTextItem("a", 1, 0);
  TZVBackground back(true);
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetSize(2, 2);
  back.Image = std::move(bmp);
  back.Style = bsNoBitmap;
  Color = 0xFF;
  // The line count is 0 and the text record follows the header directly, so no picture lines are
  // in between. The last field is the colour, 0xFF as decimal 255.
  EXPECT_NE(Save(Doc, false, nullptr, &back).find("\r\n-7 0 -1 0 0 0 0 255\r\n1 1"), std::string::npos);
}

TEST_F(ZVFBlocks, OnlyALoadTakesTheBackground) {
  // The seventh field, 2, is the style that reads back as bsTiled, and 255 is the colour.
  const std::string bytes = "-8 1 3 1\r\n-7 0 -1 0 0 0 2 255\r\n1 1 0 0 0 0\r\na\r\n";
  TZVBackground back(true);
  Color = clNone;
  EXPECT_TRUE(Insert(Doc, bytes, 0));
  EXPECT_EQ(Color, clNone);
  TZVLayoutInfo layout;
  EXPECT_TRUE(Load(Doc, bytes, &layout, &back));
  EXPECT_EQ(Color, 255);
  EXPECT_EQ(back.Style, bsTiled);
  // An inserted picture goes nowhere; the document's background keeps its own.
  TMemoryStream ms;
  TBitmap pic;
  pic.SetSize(5, 1);
  // Line count 2 covers the class name and the hex picture. An insertion has to read past both to
  // reach the text record, even though it keeps neither.
  const std::string withPicture =
      "-8 1 3 1\r\n-7 2 0 0 0 0 2 255\r\nTBitmap\r\n" + ZVFPictureToHex(pic) + "\r\n1 1 0 0 0 0\r\na\r\n";
  TMemoryStream in;
  in.WriteBuffer(withPicture.data(), int64_t(withPicture.size()));
  in.SetPosition(0);
  int index = 0;
  back.Image.reset();
  // Called directly in order to hand in a background: even with one at hand, an insertion leaves
  // its picture empty.
  EXPECT_TRUE(ZVFInsertStream(Doc, in, index, nullptr, false, nullptr, &back, Color));
  EXPECT_EQ(back.Image, nullptr);
  EXPECT_TRUE(Load(Doc, withPicture, nullptr, &back));
  ASSERT_NE(back.Image, nullptr);
  EXPECT_EQ(back.Image->GetWidth(), 5);
}

// --- document parameters ---

struct TParamCase {
  // Changes a default-constructed parameter object; Lines is the exact text expected from saving
  // it.
  std::function<void(TZVDocParameters&)> Set;
  std::string Lines;
};

TEST(ZVDocParams, WritesOnlyWhatDiffersInItsOrderWithADotWhateverTheLocale) {
  const TParamCase cases[] = {
      {[](TZVDocParameters&) {}, ""},
      {[](TZVDocParameters& p) {
         p.Units = zvuCentimeters;
         p.PageWidth = 21;
       },
       "Units=1\r\nPageWidth=21\r\n"},
      {[](TZVDocParameters& p) {
         p.Units = zvuCentimeters;
         // The width is compared as a bare number, whatever the units. 8.2677165354 is 21 / 2.54
         // and counts as the default, so it gets no line even in centimetres, while 21 in the case
         // above gets one.
         p.PageWidth = 8.2677165354;
       },
       "Units=1\r\n"},
      {[](TZVDocParameters& p) { p.ZoomMode = zvzmFullPage; }, "ZoomMode=0\r\n"},
      {[](TZVDocParameters& p) { p.ZoomPercent = 150; }, "ZoomPercent=150\r\n"},
      {[](TZVDocParameters& p) { p.TopMargin = 0.5; }, "TopMargin=0.5\r\n"},
      {[](TZVDocParameters& p) {
         // Width is assigned first but height is written first: the order belongs to the writer,
         // not to the assignments.
         p.PageWidth = 5;
         p.PageHeight = 6;
       },
       "PageHeight=6\r\nPageWidth=5\r\n"},
      {[](TZVDocParameters& p) {
         p.LeftMargin = 0.75;
         p.MirrorMargins = p.FacingPages = p.TitlePage = true;
         p.Orientation = poLandscape;
         // A line break inside a value is written as the bytes 1 and 2, so that each parameter
         // stays on one line. The expected literal is split before "b" because the hex escape
         // would otherwise take that letter as a digit. The accented letter below comes out as
         // UTF-8, C3 A9.
         p.Author = u"a\r\nb";
         p.Comments = u"\u00E9";
       },
       "Orientation=1\r\nLeftMargin=0.75\r\nMirrorMargins=1\r\nFacingPages=1\r\nTitlePage=1\r\nAuthor=a\x01\x02" "b\r\n"
       "Comments=\xC3\xA9\r\n"},
  };
  for (const char* locale : {"en_US", "de_DE"}) {
    // German settings use a decimal comma, yet 0.5 and 0.75 must still be written and read with a
    // dot. The settings are global and are put back after the loop, or later tests would run with
    // the German ones.
    SetFormatSettings(FormatSettingsForLocale(locale));
    for (const TParamCase& c : cases) {
      TZVDocParameters p;
      c.Set(p);
      TMemoryStream ms;
      p.SaveDocParamsZVF(ms);
      const auto b = ms.ToBytes();
      EXPECT_EQ(std::string(b.begin(), b.end()), c.Lines) << locale;
      // Each parameter line ends in one line feed, so counting those gives the expected number.
      // Callers can state a record's line count before the lines are written.
      EXPECT_EQ(p.CountDocParamLines(), int(std::count(c.Lines.begin(), c.Lines.end(), '\n')));
      EXPECT_EQ(p.DocParamsAreDefault(), c.Lines.empty());
      // Read back line by line.
      TZVDocParameters r;
      std::string lines = c.Lines;
      // Takes one line at a time off the front and passes it without its break, as
      // ReadDocParamLine expects. The second argument, true, means the text is UTF-8.
      for (size_t at; (at = lines.find("\r\n")) != std::string::npos; lines.erase(0, at + 2))
        r.ReadDocParamLine(lines.substr(0, at), true);
      TMemoryStream again;
      r.SaveDocParamsZVF(again);
      const auto b2 = again.ToBytes();
      EXPECT_EQ(std::string(b2.begin(), b2.end()), c.Lines) << locale;
    }
  }
  ResetFormatSettings();
}

TEST(ZVDocParams, ReadsLinesAsTheyCome) {
  TZVDocParameters p;
  p.ReadDocParamLine("MirrorMargins=yes", true);
  EXPECT_TRUE(p.MirrorMargins);
  p.ReadDocParamLine("MirrorMargins=0", true);
  EXPECT_FALSE(p.MirrorMargins);
  // An unknown name, a line without "=" and a name in the wrong case are all passed over without
  // an exception, and the object stays at its defaults.
  p.ReadDocParamLine("Nonsense=5", true);
  p.ReadDocParamLine("TopMargin", true);
  p.ReadDocParamLine("topmargin=5", true);
  EXPECT_TRUE(p.DocParamsAreDefault());
  p.ReadDocParamLine("TopMargin=2.5E-1", true);
  EXPECT_EQ(p.TopMargin, 0.25);
  // A known name with an unusable number does throw, unlike an unknown name. "nan" is refused as
  // well, although many number parsers accept it.
  EXPECT_THROW(p.ReadDocParamLine("Units=x", true), EConvertError);
  EXPECT_THROW(p.ReadDocParamLine("TopMargin=nan", true), EConvertError);
  p.ReadDocParamLine("Units=260", true); // low byte 4 would be pixels: out of range, ignored
  EXPECT_EQ(p.Units, zvuInches);
  // With false the value is not UTF-8: the single byte E9 becomes the letter U+00E9.
  p.ReadDocParamLine("Title=\xE9", false);
  EXPECT_EQ(p.Title, u"\u00E9");
  p.Units = zvuPoints;
  // 72 points are one inch, hence 1440 twips. Values beyond the int32 range are clamped to its
  // ends, since a plain cast of such a double would be undefined.
  EXPECT_EQ(p.ToTwips(72), 1440);
  EXPECT_EQ(p.ToTwips(1e300), INT32_MAX);
  EXPECT_EQ(p.ToTwips(-1e300), INT32_MIN);
  EXPECT_EQ(p.FromTwips(1440), 72);
}

TEST_F(ZVFBlocks, AParameterBlockResetsWhatItDoesNotList) {
  // The pointer is kept across the Load and read afterwards, so the block must reset this same
  // object in place. Fields that the block does not list return to their defaults: top margin 1
  // and an empty title.
  TZVDocParameters* p = Doc.GetDocParameters(true);
  p->TopMargin = 3;
  p->Title = u"old";
  ASSERT_TRUE(Load("-8 1 3 1\r\n-9 1 0 0 0 0 7\r\nLeftMargin=2\r\n"));
  EXPECT_EQ(p->TopMargin, 1);
  EXPECT_EQ(p->LeftMargin, 2);
  EXPECT_EQ(p->Title, u"");
}

// --- sub-documents ---

TEST_F(ZVFBlocks, EmbeddedDocumentsRoundTripAndABadLengthIsAnError) {
  Doc.AppendTextItem("abc", 1, 0);
  Doc.ZVFOptions = zvfoSaveBack;
  TMemoryStream ms;
  ZVFWriteEmbedded(Doc, ms);
  // Writing a sub-document must leave the document's own options as they were.
  EXPECT_EQ(Doc.ZVFOptions, zvfoSaveBack);
  const std::string bytes = Str(ms);
  // 0x1C is 28: 10 bytes for the version line, 13 for the record header and 5 for "abc" with its
  // break. Although zvfoSaveBack was set, the embedded form holds no background record.
  EXPECT_EQ(bytes, "\x1C\0\0\0-8 1 3 1\r\n1 1 0 0 0 0\r\nabc\r\n"s);
  TZVFDoc r(Sheet);
  // Writing left the position at the end, so the stream is rewound before reading.
  ms.SetPosition(0);
  ZVFReadEmbedded(r, ms);
  EXPECT_EQ(ListZVFDocument(r), List());
  // In turn: a length of 64 with 10 bytes behind it, a length of -1, a length cut off after two
  // bytes, and a correct length of 5 over content that is no valid document. The last literal is
  // split because "\0" followed by a digit would be read as one octal escape.
  for (const std::string& bad : {"\x40\0\0\0-8 1 3 1\r\n"s, "\xFF\xFF\xFF\xFF"s, "\x01\0"s, "\x05\0\0\0" "1 2 0"s}) {
    TMemoryStream in;
    in.WriteBuffer(bad.data(), int64_t(bad.size()));
    in.SetPosition(0);
    // Written out instead of using EXPECT_THROW because the message is checked too: all four
    // failures report the same text.
    try {
      ZVFReadEmbedded(r, in);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), u"Error in reading ZVF subdocument");
    }
  }
}

TEST_F(ZVFBlocks, NestedReadsStopAtTheirDepth) {
  // Each document holds a named sub-document holding the next, in binary form.
  const int kDocs = MaxZVFReadNesting + 8;
  std::vector<std::unique_ptr<TZVFDoc>> docs;
  for (int i = 0; i < kDocs; ++i) {
    docs.push_back(std::make_unique<TZVFDoc>(Sheet));
    docs.back()->ZVFOptions = kAll | zvfoSaveBinary;
  }
  // Document i points at document i + 1 under the name "n", and the last one has no sub-document.
  // The entries are plain pointers; docs keeps the objects alive.
  for (int i = 0; i + 1 < kDocs; ++i) docs[size_t(i)]->NamedSubDocs.push_back({u"n", docs[size_t(i) + 1].get()});
  // The stream is built from the inside out: the innermost document first, then each pass wraps
  // what exists as the binary body of a kind 8 block and adds one text record of its own.
  std::string stream = "-8 1 3 1\r\n1 1 0 0 0 0\r\nlast\r\n";
  for (int i = kDocs - 2; i >= 0; --i)
    stream = "-8 1 3 1\r\n-9 2 0 0 2 0 8\r\nn\r\n" + Sized(stream) + "1 1 0 0 0 0\r\nx\r\n";
  ASSERT_TRUE(Load(*docs[0], stream));
  // docs[0] is the first level, so index MaxZVFReadNesting - 1 is the deepest one filled. The next
  // stays empty, and the load as a whole still succeeds.
  EXPECT_EQ(docs[MaxZVFReadNesting - 1]->CountItems(), 1);
  EXPECT_EQ(docs[MaxZVFReadNesting]->CountItems(), 0);
}

TEST_F(ZVFBlocks, TheMarkerStateGoesToThePreviousMarkerList) {
  Sheet.ListStyles()->AddStyle();
  Sheet.ListStyles()->AddStyle();
  TZVFDoc d(Sheet);
  d.ZVFOptions = kAll;
  d.SetListMarker(-1, 1, 0, 4, 0, true);
  d.AppendTextItem("one", 1, -1);
  d.AppendTextItem("two", 1, 1);
  TMemoryStream ms;
  // Items are the marker (0), "one" (1) and "two" (2), so the block describes the numbering in
  // force at item 2.
  ZVFWriteMarkerStateBlock(d, ms, 2);
  const std::string block = Str(ms);
  EXPECT_EQ(block.substr(0, 16), "-9 2 0 0 0 0 6\r\n");
  TZVMarkerList prev;
  TZVFDoc r(Sheet);
  r.ZVFOptions = kAll;
  // The state goes into the caller's list: list 1 restarting at 4, as set by the marker above.
  r.PrevMarkerList = &prev;
  ASSERT_TRUE(Load(r, "-8 1 3 1\r\n" + block));
  ASSERT_EQ(prev.Count(), 1);
  EXPECT_EQ(prev.Get(0)->ListIndex, 1);
  EXPECT_EQ(prev.Get(0)->RestartAt, 4);
  EXPECT_TRUE(prev.Get(0)->RestartNumbering);
  // Malformed state blocks fail the read.
  EXPECT_FALSE(Load(r, "-8 1 3 1\r\n-9 2 0 0 0 0 6\r\n\r\n0000000005000000\r\n"));
  // "zz" is not hex, so the body cannot be decoded.
  EXPECT_FALSE(Load(r, "-8 1 3 1\r\n-9 2 0 0 0 0 6\r\n\r\n00zz\r\n"));
}

// --- an independent look at the binary form ---

TEST_F(ZVFBlocks, PythonWalksTheRecordsOfABinaryStream) {
  Doc.ZVFOptions = kAll | zvfoSaveBinary;
  Doc.AppendTextItem("abc", 1, 0);
  Doc.AppendUnicodeTextItem(u"\u4E2D", 0, 1);
  auto pic = std::make_unique<TZVGraphicItemInfo>(&Doc, TZVVAlign(0), [] {
    auto b = std::make_unique<TBitmap>();
    b->SetSize(2, 2);
    return b;
  }());
  Doc.AppendItemObject({}, std::move(pic));
  TZVLayoutInfo layout;
  const std::string bytes = Save(Doc, true, &layout);
  // Records: a header of blank-separated fields; LineCount lines; a sized block where the writer puts one.
  const char* script = R"(
import os, struct
d = open(os.environ['QZR_INPUT'], 'rb').read()
p = 0
out = []
def line():
    global p
    e = d.index(b'\r\n', p)
    s = d[p:e]; p = e + 2
    return s
def block():
    global p
    n, = struct.unpack_from('<i', d, p)
    assert 0 <= n <= len(d) - p - 4
    s = d[p+4:p+4+n]; p += 4 + n
    return s
while p < len(d):
    f = line().split(b' ')
    style, count = int(f[0]), (0 if f[0] == b'-8' else int(f[1]))
    save = int(f[4]) if style != -8 else 0
    opts = int(f[3]) if style != -8 else 0
    kinds = []
    for i in range(count):
        binary = save == 2 and i == count - 1
        if binary:
            b = block(); kinds.append('B%d' % len(b))
        elif style >= 0 and opts & 8:
            e = d.index(b'\x29\x20', p); kinds.append('U%d' % (e - p)); p = e + 2
        else:
            kinds.append('L')
            line()
    out.append(f[0].decode() + ('/' + f[6].decode() if style == -9 else '') + ':' + ','.join(kinds))
print(' '.join(out))
)";
  const auto answer = RunPython(script, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  if (!answer) GTEST_SKIP() << "python3 is not available";
  // Sizes: the three collections, the layout (8 + 25), the 2x2 bitmap.
  EXPECT_EQ(*answer, "-8: -9/1:L,B457 -9/2:L,B88 -9/4:L,B2 -9/7: -9/3:L,B33 1:L 0:U2 -3:L,L,B70\n");
}

} // namespace

namespace {

TEST_F(ZVFBlocks, StyleTemplatesTravelAndStylesFollowThemByName) {
  TZVStyle sheet;
  TZVStyleTemplate* normal = sheet.OwnStyleTemplates()->AddTemplate();
  normal->SetName(u"Normal");
  TZVStyleTemplate* heading = sheet.OwnStyleTemplates()->AddTemplate();
  heading->SetName(u"heading 1");
  heading->SetParentId(normal->Id());
  sheet.ParaStyles()->GetItem(1)->StyleTemplateId = heading->Id();
  TZVFDoc d(sheet);
  d.UseStyleTemplates = true;
  d.ZVFOptions = kAll;
  d.AppendTextItem("h", 0, 1);
  const std::string bytes = Save(d, true);
  // The template block stands directly behind the version line, ahead of the styles that refer to
  // templates by id.
  EXPECT_EQ(bytes.find("-9 2 0 0 0 0 10\r\n"), std::string("-8 1 3 1\r\n").size());

  // A load takes the templates with their ids.
  TZVStyle fresh;
  TZVFDoc r(fresh);
  r.UseStyleTemplates = true;
  r.ZVFOptions = kAll;
  ASSERT_TRUE(Load(r, bytes));
  ASSERT_EQ(fresh.StyleTemplates()->Count(), 2);
  const TZVStyleTemplate* h = fresh.StyleTemplates()->FindByName(u"heading 1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Id(), heading->Id());
  EXPECT_EQ(fresh.ParaStyles()->GetItem(1)->StyleTemplateId, heading->Id());

  // An insertion maps the stream's templates to the sheet's of the same name.
  TZVStyle target;
  TZVStyleTemplate* n2 = target.OwnStyleTemplates()->AddTemplate();
  n2->SetName(u"Normal");
  TZVStyleTemplate* h2 = target.OwnStyleTemplates()->AddTemplate();
  h2->SetName(u"heading 1");
  // If both ids were equal, the check below would pass without any mapping having taken place.
  ASSERT_NE(h2->Id(), heading->Id());
  TZVFDoc t(target);
  t.UseStyleTemplates = true;
  t.ZVFOptions = kAll;
  ASSERT_TRUE(Insert(t, bytes, 0));
  // The paragraph style may get another number in the target sheet, so it is looked up through the
  // inserted item and not by the stream's index 1.
  const int para = t.ItemObjectAt(0)->ParaNo;
  EXPECT_EQ(target.ParaStyles()->GetItem(para)->StyleTemplateId, h2->Id());

  // A second template block fails the read.
  const size_t at = bytes.find("-9 2 0 0 0 0 10\r\n");
  // The text style block comes next and marks the end of the template block. The line break in the
  // search text matters: without it, kind 1 would also match the start of kind 10.
  const size_t end = bytes.find("-9 2 0 0 0 0 1\r\n");
  const std::string block = bytes.substr(at, end - at);
  TZVStyle other;
  TZVFDoc o(other);
  o.UseStyleTemplates = true;
  o.ZVFOptions = kAll;
  EXPECT_FALSE(Load(o, "-8 1 3 1\r\n" + block + block));
  // Without templates in use the block is passed over.
  o.UseStyleTemplates = false;
  EXPECT_TRUE(Load(o, "-8 1 3 1\r\n" + block + block));
}

} // namespace

namespace {

// Free Pascal's component streaming decodes every style block we write: each body, put into a sheet
// stream as the value of its property, converts to text and back to the same bytes.
TEST_F(ZVFBlocks, FreePascalDecodesEveryStyleBlock) {
  TZVStyle sheet;
  sheet.SetName(u"ZVStyle1");
  sheet.OwnStyleTemplates()->AddTemplate()->SetName(u"Normal");
  sheet.ListStyles()->AddStyle()->StyleName = u"List \u00E9";
  sheet.TextStyles()->GetItem(2)->FontName = u"Courier New";
  TZVFDoc d(sheet);
  d.UseStyleTemplates = true;
  d.ZVFOptions = kAll | zvfoSaveBinary;
  d.AppendTextItem("a", 0, 0);
  const std::string bytes = Save(d, true);
  const std::pair<int, const char*> kinds[] = {{10, "StyleTemplates"}, {1, "TextStyles"}, {2, "ParaStyles"}, {4, "ListStyles"}};
  for (const auto& [kind, property] : kinds) {
    const std::string header = "-9 2 0 0 2 0 " + std::to_string(kind) + "\r\nZVStyle1\r\n";
    const size_t at = bytes.find(header);
    ASSERT_NE(at, std::string::npos) << kind;
    const size_t p = at + header.size();
    // Reads the low three bytes of the block's length, which is enough for bodies under 16 MiB.
    // The uint8_t casts keep bytes above 127 from being sign-extended.
    const uint32_t n = uint8_t(bytes[p]) | uint32_t(uint8_t(bytes[p + 1])) << 8 | uint32_t(uint8_t(bytes[p + 2])) << 16;
    const std::string body = bytes.substr(p + 4, n);
    // Wraps the body as a component: the TPF0 signature, then class, name and property, each with
    // a length byte in front, then the value. The two zero bytes added last close the property
    // list and the list of child components.
    std::string stream = "TPF0";
    for (const std::string& s : {std::string("TZVStyle"), std::string("ZVStyle1"), std::string(property)}) stream += char(s.size()) + s;
    stream += body + std::string(2, '\0');
    const std::vector<unsigned char> in(stream.begin(), stream.end());
    const auto text = FpcConvert("b2t", in);
    if (!text) GTEST_SKIP() << "fpc is not installed: the Free Pascal oracle cannot run";
    const std::string t(text->begin(), text->end());
    EXPECT_NE(t.find(std::string(property) + " = <"), std::string::npos) << t;
    const auto back = FpcConvert("t2b", *text);
    ASSERT_TRUE(back);
    // Converting to text and back must restore each byte, which fails if the block holds anything
    // the Free Pascal tool reads differently.
    EXPECT_EQ(*back, in) << property;
  }
}

} // namespace

namespace {

TEST_F(ZVFBlocks, PicturesWithoutBodiesAreAskedFromTheHost) {
  auto pic = std::make_unique<TZVGraphicItemInfo>(&Doc, TZVVAlign(0), [] {
    auto b = std::make_unique<TBitmap>();
    b->SetSize(4, 4);
    return b;
  }());
  Doc.AppendItemObject("photo", std::move(pic));
  Doc.AppendTextItem("after", 1, 0);
  Doc.ZVFOptions = 0; // no bodies
  const std::string bytes = Save();
  // With no body saved, the record has save mode 1 and a single line, the item's name, which is
  // what the host is asked with later.
  EXPECT_NE(bytes.find("\r\n-3 1 0 0 1 0 0\r\nphoto\r\n"), std::string::npos) << bytes;
  TZVFDoc r(Sheet);
  ASSERT_TRUE(Load(r, bytes));
  EXPECT_EQ(r.CountItems(), 1) << "a picture the host does not give is left out";
  std::vector<UnicodeString> asked;
  // The handler passes its picture back through g. It uses the original's 4x4 size so that the two
  // listings can be equal.
  r.OnZVFPictureNeeded = [&](TCustomZVData*, const UnicodeString& name, TCustomZVItemInfo*, int, int, TGraphic*& g) {
    asked.push_back(name);
    auto* b = new TBitmap;
    b->SetSize(4, 4);
    g = b;
  };
  ASSERT_TRUE(Load(r, bytes));
  // One entry means that the host was asked once, with the name from the record.
  EXPECT_EQ(asked, std::vector<UnicodeString>{u"photo"});
  EXPECT_EQ(ListZVFDocument(r), List());
}

TEST_F(ZVFBlocks, AnInsertionMapsTheListsOfMarkersAndOfTheState) {
  // The sheet has two lists; the stream's only list, a copy of the second, is merged in (as a list of its
  // own: lists keep their identity) and the marker follows it there.
  Sheet.ListStyles()->AddStyle()->StyleName = u"first";
  Sheet.ListStyles()->AddStyle()->StyleName = u"second";
  TZVStyle other;
  other.ListStyles()->AddStyle()->Assign(*Sheet.ListStyles()->GetItem(1));
  Bytes lists;
  TWriter w(lists);
  w.WriteCollection(*other.ListStyles());
  const std::string block = "-9 2 0 0 0 0 4\r\nS\r\n" + ZVFBytesToHex(std::span<const uint8_t>(lists)) + "\r\n";
  const int count = Sheet.ListStyles()->Count();
  // The seventh field of the -11 record is the list number. The stream's 0 has to become count,
  // the index that the merged list gets at the end of the sheet.
  ASSERT_TRUE(Insert(Doc, "-8 1 3 1\r\n" + block + "-11 0 0 0 0 0 0 0 1 0\r\n1 1 -1 0 0 0\r\nx\r\n", 0));
  ASSERT_EQ(Sheet.ListStyles()->Count(), count + 1);
  EXPECT_EQ(static_cast<TZVMarkerItemInfo*>(Doc.ItemObjectAt(0))->ListIndex, count);
  EXPECT_EQ(Sheet.ListStyles()->GetItem(count)->StyleName, u"second");
  // A list number beyond the stream's lists becomes 0 with a warning.
  TZVFDoc d(Sheet);
  // The stream has one list, so 5 is out of range. The resulting 0 is the sheet's own first list
  // and not the merged copy.
  ASSERT_TRUE(Insert(d, "-8 1 3 1\r\n" + block + "-11 0 0 0 0 0 5 0 1 0\r\n1 1 -1 0 0 0\r\nx\r\n", 0));
  EXPECT_EQ(static_cast<TZVMarkerItemInfo*>(d.ItemObjectAt(0))->ListIndex, 0);
  EXPECT_TRUE(d.LoadWarnings & zvlwConvertedUnknownStyles);
}

} // namespace
