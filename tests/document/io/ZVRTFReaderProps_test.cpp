// The RTF importer: small RTF strings and the documents they become, as the developer tool lists them
// (listings written by hand from the RTF and the document model), the settings object, the entry points,
// headers and footers, and document parameters.
#include "document/io/ZVRTFReaderProps.h"

#include "document/io/ZVRTFReaderImpl.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/model/ZVDocParams.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVSeqItem.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFListing.h"
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Classes.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace qzr;

namespace {

class RTFImport : public ::testing::Test {
public:
  RTFImport() {
    Sheet.TextStyles()->Clear();
    Sheet.ParaStyles()->Clear();
    Sheet.TextStyles()->AddStyle(); // 0: Arial 10, Unicode
    Sheet.ParaStyles()->AddStyle(); // 0
    Sheet.SetDefCodePage(1252);
    View.SetStyle(&Sheet);
    View.SetRTFReadProperties(NewViewerRTFReaderProperties());
  }
  TZVRTFReaderProperties& Props() { return *View.RTFReadProperties(); }
  TCustomZVData& Doc() { return View.Data(); }
  // Inserts the RTF at the end of the document (as a paste does) and lists the document.
  std::string Insert(const std::string& rtf, int* result = nullptr) {
    TMemoryStream ms;
    ms.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
    ms.SetPosition(0);
    int index = Doc().CountItems();
    const int r = Props().InsertRTFStream(ms, Doc(), index);
    if (result) *result = r;
    LastIndex = index;
    return ListZVFDocument(Doc());
  }
  // Loads the RTF as a file into the document.
  int Load(const std::string& rtf) {
    const std::string path = Dir.File("in.rtf");
    qzrtest::WriteAll(path, std::vector<unsigned char>(rtf.begin(), rtf.end()));
    return Doc().RTFLoadFile(Utf8ToUtf16(path));
  }
  std::string Listing() { return ListZVFDocument(Doc()); }

  qzrtest::TDocumentModelScope Model;
  TZVStyle Sheet;
  TCustomZevoVeve View;
  qzrtest::TempDir Dir;
  int LastIndex = -2;
};

const std::string H = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";

// ----- Settings ---------------------------------------------------------------------------------------------
class TCountingProps : public TZVRTFReaderProperties {
public:
  void Changed() override { ++Count; }
  int Count = 0;
};

TEST(RTFImportSettings, DefaultsAssignChangedAndNegativeNumbers) {
  TCountingProps p;
  EXPECT_EQ(p.UnicodeMode(), zvruOnlyUnicode);
  EXPECT_EQ(p.TextStyleMode(), zvrsUseClosest);
  EXPECT_EQ(p.ParaStyleMode(), zvrsUseClosest);
  EXPECT_TRUE(p.SkipHiddenText());
  EXPECT_TRUE(p.ExtractMetafileBitmaps());
  EXPECT_TRUE(p.BasePathLinks());
  EXPECT_EQ(p.ConvertHighlight(), rtfhlColorTable);
  EXPECT_EQ(p.CharsetForUnicode(), 1);
  EXPECT_FALSE(p.ReadDocParameters());
  EXPECT_EQ(p.HeaderFooterDocument(rtf_hf_Header), nullptr);

  p.SetSkipHiddenText(true); // no change, no call
  EXPECT_EQ(p.Count, 0);
  p.SetSkipHiddenText(false);
  EXPECT_EQ(p.Count, 1);
  EXPECT_THROW(p.SetTextStyleNo(-1), Exception);
  EXPECT_THROW(p.SetParaStyleNo(-5), Exception);
  EXPECT_EQ(p.TextStyleNo(), 0);
  EXPECT_EQ(p.Count, 1);
  try {
    p.SetParaStyleNo(-1);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Value must not be negative");
  }

  // Assign copies the reading subset only.
  TZVRTFReaderProperties s;
  s.SetUnicodeMode(zvruMixed);
  s.SetTextStyleMode(zvrsAddIfNeeded);
  s.SetParaStyleMode(zvrsUseSpecified);
  s.SetTextStyleNo(3);
  s.SetParaStyleNo(4);
  s.SetIgnorePictures(true);
  s.SetIgnoreNotes(true);
  s.SetIgnoreSequences(true);
  s.SetIgnoreTables(true);
  s.SetUseHypertextStyles(true);
  s.SetLineBreaksAsParagraphs(true);
  s.SetExtractMetafileBitmaps(false);
  s.SetConvertHighlight(rtfhlIgnore);
  s.SetIgnoreBookmarks(true);
  s.SetAutoHideTableGridLines(true);
  s.SetReadDocParameters(true);
  s.SetUseSingleCellPadding(true);
  s.SetStoreImagesFileNames(true);
  s.SetBasePathLinks(false);
  s.SetUseCharsetForUnicode(true);
  s.SetCharsetForUnicode(204);
  TZVRTFReaderProperties d;
  TCustomZVData* doc = reinterpret_cast<TCustomZVData*>(&s);
  s.SetHeaderDocument(doc, 0);
  d.Assign(s);
  EXPECT_EQ(d.UnicodeMode(), zvruMixed);
  EXPECT_EQ(d.TextStyleMode(), zvrsAddIfNeeded);
  EXPECT_EQ(d.ParaStyleMode(), zvrsUseSpecified);
  EXPECT_EQ(d.TextStyleNo(), 3);
  EXPECT_EQ(d.ParaStyleNo(), 4);
  EXPECT_TRUE(d.IgnorePictures() && d.IgnoreNotes() && d.IgnoreSequences() && d.IgnoreTables());
  EXPECT_TRUE(d.UseHypertextStyles() && d.LineBreaksAsParagraphs());
  EXPECT_FALSE(d.ExtractMetafileBitmaps());
  EXPECT_EQ(d.ConvertHighlight(), rtfhlIgnore);
  EXPECT_FALSE(d.IgnoreBookmarks() || d.AutoHideTableGridLines() || d.ReadDocParameters() || d.UseSingleCellPadding() ||
               d.StoreImagesFileNames() || d.UseCharsetForUnicode());
  EXPECT_TRUE(d.BasePathLinks());
  EXPECT_EQ(d.CharsetForUnicode(), 1);
  EXPECT_EQ(d.HeaderFooterDocument(rtf_hf_Header), nullptr);
  EXPECT_EQ(s.HeaderFooterDocument(rtf_hf_Header), doc);
  s.SetFooterDocument(doc, 2);
  s.SetFooterDocument(doc, 3); // no such kind
  EXPECT_EQ(s.HeaderFooterDocument(rtf_hf_FooterL), doc);
  EXPECT_EQ(s.HeaderFooter(zvhfEvenPageFooter), doc);
  EXPECT_EQ(s.HeaderFooterDocument(rtf_hf_MainText), nullptr);

  TZVPagedRTFReaderProperties paged;
  EXPECT_EQ(paged.UnicodeMode(), zvruOnlyUnicode);
  EXPECT_EQ(paged.TextStyleMode(), zvrsAddIfNeeded);
  EXPECT_EQ(paged.ParaStyleMode(), zvrsAddIfNeeded);
  EXPECT_TRUE(paged.ReadDocParameters());
}

TEST(RTFImportSettings, LinkTargets) {
  const UnicodeString base = u"/home/u/docs/";
  struct Case {
    const char16_t* target;
    const char16_t* expected;
  } cases[] = {
      {u"", u""},
      {u"#anchor", u"#anchor"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"//server/share", u"//server/share"},
      {u"http://example.org/a", u"http://example.org/a"},
      {u"C:\\file.txt", u"C:\\file.txt"},
      {u"file.txt", u"/home/u/docs/file.txt"},
      {u"sub/file.txt", u"/home/u/docs/sub/file.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TZVRTFReaderProperties::MakeLinkTarget(c.target, base), c.expected) << Utf16ToUtf8(c.target);
  // A target beginning with a slash gets the root of the base in front.
  EXPECT_EQ(TZVRTFReaderProperties::MakeLinkTarget(u"/x.html", u"http://example.org/docs/"),
            ExtractUrlRoot(u"http://example.org/docs/") + u"/x.html");
}

// ----- Text, tabs, Unicode ------------------------------------------------------------------------------------
TEST_F(RTFImport, TabsAsItemsOrSpaces) {
  EXPECT_EQ(Insert(H + "a\\tab b}"), "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"a\"\n"
                                     "1: kind -12 style 0 para 0 opt 1 tag \"\" hint \"\" record \"-12 0 0 1 0 0 0\\x0D\\x0A\"\n"
                                     "2: kind 0 style 0 para 0 opt 9 tag \"\" hint \"\" text \"b\"\n");
  EXPECT_EQ(LastIndex, 2);
  Doc().ClearItems();
  Sheet.FSpacesInTab = 4;
  EXPECT_EQ(Insert(H + "a\\tab b}"), "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"a    b\"\n");
}

TEST_F(RTFImport, NoUnicodeModeMakesEightBitText) {
  Props().SetUnicodeMode(zvruNoUnicode);
  const std::string out = Insert(H + "caf\\u233?\\u1071?}");
  // One 8-bit item (option 8 absent) in a new non-Unicode style; the Cyrillic letter has no place in 1252.
  // Without Unicode events the reader gives each character's fallback text.
  EXPECT_EQ(out, "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"caf??\"\n");
  EXPECT_FALSE(Sheet.TextStyles()->GetItem(1)->Unicode);
}

TEST_F(RTFImport, SymbolFontTextKeepsItsGlyphNumbers) {
  // The font's name reads as "Symbol"; its text, as bytes or as the Unicode of the glyphs (a, alpha), is
  // stored as glyph numbers U+F0xx; a character the font has no glyph for stays as it is.
  Insert("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\froman\\fcharset2 Symbol;}}\\f1\\fs20 "
         "a{\\uc1\\u946 b}\\u1071?}");
  std::u16string text;
  for (int i = 0; i < Doc().CountItems(); ++i) {
    const TFontInfo& f = *Sheet.TextStyles()->GetItem(Doc().ItemObjectAt(i)->StyleNo);
    EXPECT_EQ(f.FontName, u"Symbol");
    EXPECT_EQ(f.Charset, 2);
    text += Doc().ItemTextAt(i);
  }
  EXPECT_EQ(text, u"\uF061\uF062\u042F");
}

TEST_F(RTFImport, StyleModes) {
  // Two runs of one formatting share one new style; all capitals is never an exact match.
  Insert(H + "{\\b one}{\\b two}\\par {\\caps x}\\par {\\caps y}}");
  EXPECT_EQ(Sheet.TextStyles()->Count(), 4);
  EXPECT_EQ(Doc().ItemObjectAt(0)->StyleNo, 1);
  EXPECT_EQ(Doc().ItemObjectAt(1)->StyleNo, 1);
  EXPECT_EQ(Doc().ItemObjectAt(2)->StyleNo, 2);
  EXPECT_EQ(Doc().ItemObjectAt(3)->StyleNo, 3);
  // Closest: everything scores above 0 against style 0 or the bold style.
  Doc().ClearItems();
  Props().SetTextStyleMode(zvrsUseClosest);
  Insert(H + "{\\b bold}plain}");
  EXPECT_EQ(Doc().ItemObjectAt(0)->StyleNo, 1);
  EXPECT_EQ(Doc().ItemObjectAt(1)->StyleNo, 0);
  EXPECT_EQ(Sheet.TextStyles()->Count(), 4);
  // Specified: a number past the sheet's gives 0.
  Doc().ClearItems();
  Props().SetTextStyleMode(zvrsUseSpecified);
  Props().SetTextStyleNo(2);
  Props().SetParaStyleMode(zvrsUseSpecified);
  Props().SetParaStyleNo(7);
  Insert(H + "x}");
  EXPECT_EQ(Doc().ItemObjectAt(0)->StyleNo, 2);
  EXPECT_EQ(Doc().ItemObjectAt(0)->ParaNo, 0);
  Props().SetTextStyleNo(9);
  Insert(H + "y}");
  EXPECT_EQ(Doc().ItemObjectAt(1)->StyleNo, 0);
}

// Closest styles: each candidate's score worked out by hand from the scoring rules, in a twips sheet (so
// that T(x) = x) with every style and run black and Unicode. IS(a, b, w) = round((1 - |a - b| / |a|) w),
// and (1 - |b|) w for a = 0; two absent colours score bonus + 3 w.
TEST_F(RTFImport, ClosestStylesScoreAsWorkedOutByHand) {
  Sheet.ConvertToUnits(zvstuTwips);
  Props().SetTextStyleMode(zvrsUseClosest);
  Props().SetParaStyleMode(zvrsUseClosest);
  TParaInfos& paras = *Sheet.ParaStyles();
  for (int k = 1; k <= 2; ++k) { // p1: left 720, 240 before; p2: the same, kept with the next
    paras.AddStyle()->LeftIndent = 720;
    paras.GetItem(k)->SetSpaceBefore(240);
  }
  paras.GetItem(2)->Options = zvpaoKeepWithNext;
  paras.AddStyle()->LeftIndent = 700; // p3: left 700
  TParaInfo* p4 = paras.AddStyle();   // p4: exactly 360 high
  p4->LineSpacingType = zvlsLineHeightExact;
  p4->LineSpacing = 360;
  TParaInfo* p5 = paras.AddStyle(); // p5: centred, left 720
  p5->Alignment = zvaCenter;
  p5->LeftIndent = 720;
  // A paragraph style of a plain RTF paragraph scores, besides its indents: alignment 50000, outline level
  // 50000, background 50000 + 3 x 10000, both keep flags 500 + 500, 100 % against 100 % IS(100, 100, 5000)
  // = 5000, no border on either side 20000; each zero indent or spacing against a zero one IS(0, 0, 66) = 66.
  //   "\li720":             p0 50000 + IS(720,0)=0 + 4 x 66 + 156000                      = 206264
  //                         p1 50000 + 66 + 3 x 66 + IS(0,240)=-15774 + 156000              = 190490
  //                         p2 50000 + 66 + 3 x 66 - 15774 + 155500 (keep differs)          = 189990
  //                         p3 50000 + IS(720,700)=64 + 264 + 156000                        = 206328  <- best
  //                         p4 50000 + 0 + 264 + 131000 - 20000 (exact against 100 %) + 20000 = 181264
  //                         p5 0 (centred) + IS(720,720)=66 + 264 + 156000                  = 156330
  //   "\li720\sb240\keepn": p0 50000 + 0 + 3 x 66 + IS(240,0)=0 + 155500                    = 205698
  //                         p1 50000 + 66 + 198 + IS(240,240)=66 + 155500                   = 205830
  //                         p2 50000 + 66 + 198 + 66 + 156000                               = 206330  <- best
  //                         p3 50000 + 64 + 198 + 0 + 155500                                = 205762
  //                         p4 50000 + 0 + 198 + 0 + 130500 - 20000 + 20000                 = 180698
  //                         p5 0 + 66 + 198 + 0 + 155500                                    = 155764
  //   "\qc\sl-360\slmult0": (exact spacing: a percent style scores -20000, the exact one IS(360,360,333))
  //                         p0 0 + 5 x 66 + 131000 - 20000 + 20000                          = 131330
  //                         p1 0 + IS(0,720)=-47454 + 198 + IS(0,240)=-15774 + 111000 + 20000 = 67970
  //                         p2 0 - 47454 + 198 - 15774 + 130500 - 20000 + 20000              =  67470
  //                         p3 0 + IS(0,700)=-46134 + 264 + 111000 + 20000                   =  85130
  //                         p4 0 + 330 + 131000 + 333 + 20000                                = 151663  <- best
  //                         p5 50000 - 47454 + 264 + 111000 + 20000                          = 133810
  //
  // A text style of a black, plain, size-matching run in its font scores 748300: name 10000, character set
  // 50000, IS(s, s, 10000) = 10000, black on black 3000, no background and no underline colour 2 x 80000,
  // capitals 50000, four font styles 4 x 50000, both sets empty 50000, scale 300, spacing IS(0, 0, 10000) =
  // 10000, hidden 5000, script 50000, shift IS(0, 0, 50000) = 50000, no protection 100000.
  TFontInfos& texts = *Sheet.TextStyles();
  bool first = true;
  auto text = [&](const char16_t* font, int size, uint8_t style) {
    TFontInfo* f = first ? texts.GetItem(0) : texts.AddStyle();
    first = false;
    f->FontName = font;
    f->Size = size;
    f->Style = style;
    f->Color = 0;
    f->Unicode = true;
    return f;
  };
  text(u"Arial", 10, 0);                          // t0
  text(u"Arial", 12, fsBold);                     // t1
  text(u"Times New Roman", 12, 0);                // t2
  text(u"Arial", 11, fsBold)->StyleEx = zvfsAllCaps;             // t3
  text(u"Arial", 11, fsBold)->Protection = zvprDoNotAutoSwitch;  // t4
  //   Arial 11 bold: t0 748300 - 10000 + IS(11,10)=9091 - 50000 (bold) - 50000 (one set empty) = 647391
  //                  t1 748300 - 10000 + IS(11,12)=9091                                       = 747391  <- best
  //                  t2 748300 - 10000 (name) - 10000 + 9091 - 100000                         = 637391
  //                  t3 (748300 - 50000 (capitals) - 100000) div 4 (an extended style) + 100000 = 249575
  //                  t4 748300 - 100000 (protected)                                           = 648300
  //   Arial 12:      t0 748300 - 10000 + IS(12,10)=8333                                        = 746633  <- best
  //                  t1 748300 - 100000 (bold, one set empty)                                  = 648300
  //                  t2 748300 - 10000 (name)                                                  = 738300
  //                  t3 (748300 - 10000 + 9167 - 50000 - 100000 - 100000) div 4 + 100000       = 224366
  //                  t4 748300 - 10000 + IS(12,11)=9167 - 100000 (bold, sets) - 100000         = 547467
  //   Times New Roman 12: t2 748300 <- best; t0 738300 - 10000 + 8333 = 736633
  const std::string head = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}{\\colortbl;\\red0\\green0\\blue0;}";
  Insert(head + "\\pard\\li720\\f0\\fs22\\cf1\\b a\\par\\pard\\plain\\li720\\sb240\\keepn\\f0\\fs24\\cf1 b\\par"
                "\\pard\\plain\\qc\\sl-360\\slmult0\\f1\\fs24\\cf1 c\\par}");
  ASSERT_EQ(Doc().CountItems(), 3);
  EXPECT_EQ(Doc().ItemObjectAt(0)->ParaNo, 3);
  EXPECT_EQ(Doc().ItemObjectAt(1)->ParaNo, 2);
  EXPECT_EQ(Doc().ItemObjectAt(2)->ParaNo, 4);
  EXPECT_EQ(Doc().ItemObjectAt(0)->StyleNo, 1);
  EXPECT_EQ(Doc().ItemObjectAt(1)->StyleNo, 0);
  EXPECT_EQ(Doc().ItemObjectAt(2)->StyleNo, 2);
  // Nothing was added.
  EXPECT_EQ(texts.Count(), 5);
  EXPECT_EQ(paras.Count(), 6);
}

TEST_F(RTFImport, ExactLineSpacingAndBorders) {
  Sheet.ConvertToUnits(zvstuTwips);
  Insert(H + "\\sl-360\\slmult0 a\\par\\pard\\sl-360\\slmult0 b\\par\\pard\\sl0\\slmult0 c\\par}");
  const TParaInfo& p = *Sheet.ParaStyles()->GetItem(Doc().ItemObjectAt(0)->ParaNo);
  EXPECT_EQ(p.LineSpacingType, zvlsLineHeightExact);
  EXPECT_EQ(p.LineSpacing, 360);
  // The second paragraph of the same spacing shares the style.
  EXPECT_EQ(Doc().ItemObjectAt(1)->ParaNo, Doc().ItemObjectAt(0)->ParaNo);
  const TParaInfo& q = *Sheet.ParaStyles()->GetItem(Doc().ItemObjectAt(2)->ParaNo);
  EXPECT_EQ(q.LineSpacingType, zvlsPercent);
  EXPECT_EQ(q.LineSpacing, 100);

  const TZVConvertedBorder bottom = RTFBorderToZVBorder(Sheet, 12, 30, true);
  EXPECT_EQ(bottom.Style, zvbThickInside);
  EXPECT_EQ(bottom.Width, 15);
  EXPECT_EQ(bottom.InnerWidth, 23);
  const TZVConvertedBorder top = RTFBorderToZVBorder(Sheet, 12, 30, false);
  EXPECT_EQ(top.Style, zvbThickOutside);
  EXPECT_EQ(top.Width, 15);
  EXPECT_EQ(top.InnerWidth, 23);
  EXPECT_EQ(RTFBorderToZVBorder(Sheet, 7, 300, false).Width, 1); // hairline
  Sheet.ConvertToUnits(zvstuPixels);
  EXPECT_EQ(RTFBorderToZVBorder(Sheet, 7, 300, false).Width, 1);
}

// ----- Hyperlinks, sequences, bookmarks, notes -----------------------------------------------------------------
TEST_F(RTFImport, HyperlinkWithAnchorAndHint) {
  UnicodeString seen, seenExtras;
  View.Data().OnReadHyperlink = [&](TCustomZVData*, const UnicodeString& target, const UnicodeString& extras,
                                    TZVLoadFormat, int&, TZVTag& tag, TZVRawByteString&) {
    seen = target;
    seenExtras = extras;
    tag = target;
  };
  const std::string out =
      Insert(H + "{\\field{\\*\\fldinst HYPERLINK \"http://x.org/a\\\\\\\\b\" \\\\l \"part\" \\\\o \"A \\\\\"hint\\\\\"\"}"
                 "{\\fldrslt go}}}");
  EXPECT_EQ(seen, u"http://x.org/a\\b#part");
  EXPECT_EQ(out, "0: kind 0 style 1 para 0 opt 8 tag \"http://x.org/a\\x5Cb#part\" hint \"A \\x22hint\\x22\" text \"go\"\n");
  EXPECT_TRUE(Sheet.TextStyles()->GetItem(1)->Jump);
}

// The viewer's hook keeps a link's target as the item's tag, for a load and for a paste, so that the
// writers give it back.
TEST_F(RTFImport, LinkTargetsThroughTheViewersHook) {
  const std::string link = H + "see {\\field{\\*\\fldinst HYPERLINK \"http://x.org/a\"}{\\fldrslt here}}\\par}";
  View.Data().OnReadHyperlink = ReadHyperlinkTargetAsTag;
  ASSERT_EQ(Load(link), rtf_rr_Ok);
  ASSERT_EQ(Doc().CountItems(), 2);
  EXPECT_EQ(Doc().ItemObjectAt(1)->Tag, u"http://x.org/a");
  UnicodeString target, extras;
  View.Data().AskWriteHyperlink(0, &Doc(), 1, zvsfHTML, target, extras);
  EXPECT_EQ(target, u"http://x.org/a");

  // A paste into a view without a hook of its own.
  View.Data().OnReadHyperlink = nullptr;
  TMemoryStream zvf;
  ASSERT_TRUE(RTFToZVFForPaste(link, Doc(), zvf));
  const std::string bytes = [&] {
    const std::vector<uint8_t> b = zvf.ToBytes();
    return std::string(b.begin(), b.end());
  }();
  EXPECT_NE(bytes.find("http://x.org/a"), std::string::npos);
}

// Bad picture data drops the picture only; a picture's goal far past 32 bits of pixels saturates.
TEST_F(RTFImport, BadAndHugePictures) {
  EXPECT_EQ(Insert(H + "before {\\pict\\pngblip zz} after}"),
            "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"before  after\"\n");
  Doc().ClearItems();
  Sheet.ConvertToUnits(zvstuPixels);
  const std::string png = "89504e470d0a1a0a0000000d4948445200000010000000100802000000909168360000001649444154789c6338212747126218d5"
                          "30aa61f86a0000e4620410eb47c8c60000000049454e44ae426082";
  int result = -1;
  Insert(H + "{\\pict\\pngblip\\picw16\\pich16\\picwgoal22369622\\pichgoal2147483647\\picscalex2147483647 " + png +
             "}}",
         &result);
  EXPECT_EQ(result, rtf_rr_Ok);
  ASSERT_EQ(Doc().CountItems(), 1);
  auto* picture = dynamic_cast<TZVGraphicItemInfo*>(Doc().ItemObjectAt(0));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->ImageWidth, INT32_MAX);
}

std::string Grid(TZVTableItemInfo& t);

// An old-style text box's paragraphs follow the paragraph that anchors them.
TEST_F(RTFImport, OldStyleTextBoxesFollowTheirAnchor) {
  Insert(H + "anchor {\\*\\do\\dobxpage{\\dptxbxtext\\pard box one\\par box two\\par}\\dpx10} tail\\par next\\par}");
  std::vector<std::string> paragraphs;
  for (int i = 0; i < Doc().CountItems(); ++i) {
    if (i == 0 || !Doc().ItemObjectAt(i)->GetContinuesPara()) paragraphs.emplace_back();
    paragraphs.back() += Utf16ToUtf8(Doc().ItemTextAt(i));
  }
  EXPECT_EQ(paragraphs, (std::vector<std::string>{"anchor  tail", "box one", "box two", "next"}));
  // A box anchored in the last paragraph, and one in a table's cell.
  Doc().ClearItems();
  Insert(H + "\\trowd\\cellx1000\\intbl a{\\*\\do{\\dptxbxtext in box}}\\cell\\row\\pard end{\\*\\do{\\dptxbxtext last}}}");
  ASSERT_EQ(Doc().CountItems(), 3);
  auto* t = dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Grid(*t), "ain box/1/1\n");
  EXPECT_EQ(Doc().ItemTextAt(1), u"end");
  EXPECT_EQ(Doc().ItemTextAt(2), u"last");
}

// A footnote's text form keeps its number apart from its text.
TEST_F(RTFImport, FootnoteTextForm) {
  Insert(H + "a{\\super\\chftn}{\\footnote\\pard{\\super\\chftn}See here.}\\par}");
  TMemoryStream ms;
  ASSERT_TRUE(Doc().TextWriteStream(u"", ms, 80, false, false, true, false, 0, false));
  const std::vector<uint8_t> bytes = ms.ToBytes();
  const std::string text = Utf16ToUtf8(RawToUnicodeString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  EXPECT_NE(text.find("[1 See here.]"), std::string::npos) << text;
}

// Bookmarks are linked in item order however the joins of a load move their items.
TEST_F(RTFImport, BookmarksAfterTheJoinsOfALoad) {
  std::string rtf = H;
  for (int i = 0; i < 50; ++i)
    rtf += "a{\\*\\bkmkstart m" + std::to_string(i) + "}b{\\*\\bkmkend m" + std::to_string(i) + "}" +
           (i % 5 == 4 ? "\\par " : "");
  ASSERT_EQ(Load(rtf + "}"), rtf_rr_Ok);
  int count = 0, last = -1;
  for (TZVCPInfo* cp = Doc().CheckpointHead; cp; cp = cp->Next, ++count) {
    const int at = Doc().IndexOfItemObject(cp->ItemInfo);
    EXPECT_GT(at, last);
    EXPECT_EQ(cp->ItemNo, at);
    EXPECT_EQ(cp->Name, u"m" + IntToStr(count));
    last = at;
  }
  EXPECT_EQ(count, 50);
}

TEST_F(RTFImport, SequenceNamedLikeNotes) {
  Insert(H + "{\\field{\\*\\fldinst SEQ @FootNote@ \\\\* ARABIC}{\\fldrslt 1}}}");
  ASSERT_EQ(Doc().CountItems(), 1);
  auto* seq = dynamic_cast<TZVSeqItemInfo*>(Doc().ItemObjectAt(0));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->SequenceName, u"_@FootNote@");
}

TEST_F(RTFImport, BookmarkAndFootnote) {
  const std::string out = Insert(H + "{\\*\\bkmkstart here}a{\\*\\bkmkend here}{\\super\\chftn}"
                                     "{\\footnote\\pard{\\super\\chftn} note}{\\super\\chftn}"
                                     "{\\footnote\\ftnalt\\pard{\\super\\chftn} end}}");
  ASSERT_EQ(Doc().CountItems(), 3);
  // "ftnalt" makes the second note an endnote, its text in the endnote's own document.
  auto* endnote = dynamic_cast<TZVEndnoteItemInfo*>(Doc().ItemObjectAt(2));
  ASSERT_NE(endnote, nullptr);
  ASSERT_EQ(endnote->Document->CountItems(), 2);
  EXPECT_EQ(endnote->Document->ItemTextAt(1), u" end");
  ASSERT_NE(Doc().ItemObjectAt(0)->Checkpoint, nullptr);
  EXPECT_EQ(Doc().ItemObjectAt(0)->Checkpoint->Name, u"here");
  auto* note = dynamic_cast<TZVFootnoteItemInfo*>(Doc().ItemObjectAt(1));
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(note->Document->CountItems(), 2);
  EXPECT_EQ(note->Document->ItemObjectAt(0)->StyleNo, zvsNoteReference);
  EXPECT_EQ(note->Document->ItemTextAt(1), u" note");
}

// ----- Entry points, headers and footers, parameters --------------------------------------------------------------
TEST_F(RTFImport, FileLoadsAndResults) {
  TZevoVeveZVData bare; // no host: no settings
  EXPECT_EQ(bare.RTFLoadFile(u"/nonexistent.rtf"), rtf_rr_BadState);
  EXPECT_EQ(Load(H + "one\\par two}"), rtf_rr_Ok);
  EXPECT_EQ(Doc().CountItems(), 2);
  EXPECT_TRUE(Props().BasePath.empty()); // the folder served that read only
  // A broken file keeps what was read and answers the reader's code; the view answers False.
  const std::string path = Dir.File("bad.rtf");
  const std::string bad = H + "three\\par";
  qzrtest::WriteAll(path, std::vector<unsigned char>(bad.begin(), bad.end()));
  EXPECT_FALSE(View.RTFLoadFile(Utf8ToUtf16(path)));
  EXPECT_EQ(Doc().CountItems(), 3);
  EXPECT_TRUE(View.RTFLoadFile(Utf8ToUtf16(Dir.File("in.rtf"))));
}

TEST_F(RTFImport, DocumentParametersAfterALoadOnly) {
  const std::string rtf = "{\\rtf1\\paperw11906\\paperh16838\\margl1134\\margr567\\landscape{\\info{\\title T}{\\author A}}"
                          "\\sectd\\headery500 x\\par}";
  EXPECT_EQ(Load(rtf), rtf_rr_Ok);
  TZVDocParameters* dp = Doc().GetDocParameters(false);
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(dp->ToTwips(dp->PageWidth), 11906);
  EXPECT_EQ(dp->ToTwips(dp->LeftMargin), 1134);
  EXPECT_EQ(dp->Orientation, poLandscape);
  EXPECT_EQ(dp->Title, u"T");
  EXPECT_EQ(dp->Author, u"A");
  EXPECT_EQ(dp->ToTwips(dp->HeaderY), 500);
  // Appending and inserting never change them.
  dp->Title = u"kept";
  EXPECT_EQ(Load(rtf), rtf_rr_Ok);
  Insert(rtf);
  EXPECT_EQ(dp->Title, u"kept");
}

TEST_F(RTFImport, HeadersAndFooters) {
  TZevoVeveZVData header, footer;
  header.StyleSheet = &Sheet;
  footer.StyleSheet = &Sheet;
  footer.AppendTextItem("old", 0, 0);
  Props().SetHeaderDocument(&header, 0);
  Props().SetFooterDocument(&footer, 0);
  EXPECT_EQ(Load(H + "\\sectd\\headery720{\\header head}{\\footer foot}body\\par}"), rtf_rr_Ok);
  ASSERT_EQ(header.CountItems(), 1);
  EXPECT_EQ(header.ItemTextAt(0), u"head");
  ASSERT_EQ(footer.CountItems(), 1);
  EXPECT_EQ(footer.ItemTextAt(0), u"foot");
  EXPECT_EQ(Doc().CountItems(), 1);
  EXPECT_EQ(Props().HeaderDistance, 13); // 720 twips = 12.7 mm

  // A header on another sheet's templates fails the read before anything is cleared.
  TZVStyle other;
  View.Data().UseStyleTemplates = true;
  header.UseStyleTemplates = true;
  footer.UseStyleTemplates = true;
  header.StyleSheet = &other;
  Doc().ClearItems();
  EXPECT_EQ(Load(H + "{\\header new}body\\par}"), rtf_rr_Exception);
  EXPECT_EQ(header.CountItems(), 1);
  EXPECT_EQ(footer.ItemTextAt(0), u"foot");
}

} // namespace

// ----- Tables ----------------------------------------------------------------------------------------------------
namespace {

// The grid as text: a row a line, each cell as its text and its spans ("text/colspan/rowspan"), "-" for a
// covered slot.
std::string Grid(TZVTableItemInfo& t) {
  std::string out;
  for (int r = 0; r < t.GetRowCount(); ++r) {
    for (int c = 0; c < t.GetColumnCount(); ++c) {
      if (c) out += " ";
      TZVTableCellData* cell = t.GetCells(r, c);
      if (!cell) {
        out += "-";
        continue;
      }
      std::string text;
      for (int i = 0; i < cell->CountItems(); ++i) text += Utf16ToUtf8(cell->ItemTextAt(i));
      out += (text.empty() ? "_" : text) + "/" + std::to_string(cell->ColSpan) + "/" + std::to_string(cell->RowSpan);
    }
    out += "\n";
  }
  return out;
}

} // namespace

TEST_F(RTFImport, TableGrids) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string grid;
  } cases[] = {
      {"same edges within a twip", "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row"
                                   "\\trowd\\cellx1001\\cellx2000\\intbl c\\cell d\\cell\\row",
       "a/1/1 b/1/1\nc/1/1 d/1/1\n"},
      {"a split column", "\\trowd\\cellx1000\\cellx3000\\intbl a\\cell b\\cell\\row"
                         "\\trowd\\cellx1000\\cellx2000\\cellx3000\\intbl c\\cell d\\cell e\\cell\\row",
       "a/1/1 b/2/1 -\nc/1/1 d/1/1 e/1/1\n"},
      {"horizontal merge", "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000\\intbl a\\cell\\cell b\\cell\\row"
                           "\\trowd\\cellx1000\\cellx2000\\cellx3000\\intbl c\\cell d\\cell e\\cell\\row",
       "a/2/1 - b/1/1\nc/1/1 d/1/1 e/1/1\n"},
      {"vertical merge", "\\trowd\\clvmgf\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row"
                         "\\trowd\\clvmrg\\cellx1000\\cellx2000\\intbl\\cell d\\cell\\row",
       "a/1/2 b/1/1\n- d/1/1\n"},
      // Every edge within a twip of the row's left: one boundary only, so a single column of no width.
      {"edges on the row's left", "\\trowd\\cellx0\\intbl a\\cell\\row", "a/1/1\n"},
      {"edges within a twip of the left", "\\trowd\\trleft1\\cellx0\\cellx1\\intbl a\\cell b\\cell\\row", "ab/1/1\n"},
      // Edges a few twips apart from row to row (within the cell gap, or 2 pixels) are one: no sliver.
      {"edges within the gap", "\\trowd\\trgaph108\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row"
                               "\\trowd\\trgaph108\\cellx1090\\cellx1995\\intbl c\\cell d\\cell\\row",
       "a/1/1 b/1/1\nc/1/1 d/1/1\n"},
      {"edges within 2 pixels", "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row"
                                "\\trowd\\cellx1029\\cellx2000\\intbl c\\cell d\\cell\\row",
       "a/1/1 b/1/1\nc/1/1 d/1/1\n"},
      {"edges past the gap", "\\trowd\\trgaph10\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row"
                             "\\trowd\\trgaph10\\cellx1040\\cellx2000\\intbl c\\cell d\\cell\\row",
       "a/1/1 b/2/1 -\nc/2/1 - d/1/1\n"},
      // A narrow cell of a row stays a column of its own, whatever the gap.
      {"a narrow cell", "\\trowd\\trgaph108\\cellx1000\\cellx1020\\cellx2000\\intbl a\\cell b\\cell c\\cell\\row",
       "a/1/1 b/1/1 c/1/1\n"},
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    Insert(H + c.rtf + "}");
    ASSERT_EQ(Doc().CountItems(), 1) << c.name;
    auto* t = dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(0));
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(Grid(*t), c.grid) << c.name;
  }
}

TEST_F(RTFImport, TableEdgeCases) {
  // A bookmark right before a table becomes its checkpoint; no border words: the cell borders draw it.
  Insert(H + "{\\*\\bkmkstart tb}\\trowd\\cellx1000\\intbl a\\cell\\row\\pard after\\par}");
  ASSERT_EQ(Doc().CountItems(), 2);
  auto* t = dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(0));
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->Checkpoint, nullptr);
  EXPECT_EQ(t->Checkpoint->Name, u"tb");
  EXPECT_EQ(t->BorderWidth, 0);
  EXPECT_EQ(t->CellHSpacing, -t->CellBorderWidth);
  EXPECT_EQ(t->CellVSpacing, -t->CellBorderWidth);
  EXPECT_FALSE(t->Options & zvtoHideGridLines);

  // "lastrow" followed by more rows: two tables; grid lines hidden when asked.
  Doc().ClearItems();
  Props().SetAutoHideTableGridLines(true);
  Insert(H + "\\trowd\\lastrow\\cellx1000\\intbl a\\cell\\row\\trowd\\cellx1000\\intbl b\\cell\\row\\pard x\\par}");
  ASSERT_EQ(Doc().CountItems(), 3);
  EXPECT_EQ(Doc().ItemObjectAt(0)->StyleNo, zvsTable);
  EXPECT_EQ(Doc().ItemObjectAt(1)->StyleNo, zvsTable);
  EXPECT_TRUE(static_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(0))->Options & zvtoHideGridLines);

  // A forced end inside an unfinished row keeps the text of every cell of that row, in order.
  Doc().ClearItems();
  Insert(H + "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell}");
  EXPECT_EQ(Listing(), "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"a\"\n"
                       "1: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"b\"\n");
}

// A stored width is kept: the three columns of a 6,000-twip table (an autofit one too) lay the table out at
// its width on a wide page, and it shrinks to fit a narrow one.
TEST_F(RTFImport, TablesLayOutAtTheirStoredWidth) {
  Sheet.ConvertToUnits(zvstuPixels);
  for (const char* autofit : {"", "\\trautofit1"}) {
    Doc().ClearItems();
    std::string rtf = H;
    for (int r = 0; r < 3; ++r)
      rtf += std::string("\\trowd\\trgaph108") + autofit + "\\cellx" + std::to_string(2000 + r) + "\\cellx" +
             std::to_string(4000 - r) + "\\cellx6000\\intbl a\\cell b\\cell c\\cell\\row";
    Insert(rtf + "}");
    ASSERT_EQ(Doc().CountItems(), 1) << autofit;
    auto* t = dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetColumnCount(), 3) << autofit;
    TZVRecordingCanvas canvas;
    t->Layout(1000, &canvas);
    EXPECT_NEAR(t->FormattingInfo().Width, 400, 12) << autofit; // 6,000 twips at 96 pixels an inch
    t->Layout(200, &canvas);
    EXPECT_LE(t->FormattingInfo().Width, 200) << autofit;
  }
}

// A table nested 16 deep: its text ZVF grows with its content, not twice over at every level, and reads back
// whole.
TEST_F(RTFImport, NestedTablesInTextZVF) {
  std::string rtf = H;
  const std::string nestEnd = "\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\nestrow}";
  rtf += "\\pard\\intbl\\itap16 x" + nestEnd;
  for (int d = 15; d >= 2; --d) rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " y" + nestEnd;
  rtf += "\\pard\\intbl\\itap1 y\\cell\\trowd\\cellx1000\\row\\pard end\\par}";
  ASSERT_EQ(Load(rtf), rtf_rr_Ok);
  auto depth = [](TCustomZVData& doc) {
    int d = 0;
    for (TCustomZVData* at = &doc;;) {
      TZVTableItemInfo* t = nullptr;
      for (int i = 0; i < at->CountItems() && !t; ++i) t = dynamic_cast<TZVTableItemInfo*>(at->ItemObjectAt(i));
      if (!t) return d;
      ++d;
      at = t->GetCells(0, 0);
    }
  };
  ASSERT_EQ(depth(Doc()), 16);
  View.Data().ZVFOptions = zvfoSavePicturesBody | zvfoSaveTextStyles | zvfoSaveParaStyles;
  TMemoryStream text;
  ASSERT_TRUE(ZVFSaveStream(Doc(), text, false, true, nullptr, nullptr, clNone));
  EXPECT_LT(text.GetSize(), 100000) << "1.8 KB of RTF";
  text.SetPosition(0);
  TCustomZevoVeve back;
  back.SetStyle(&Sheet);
  TColor color = clNone;
  ASSERT_TRUE(ZVFLoadStream(back.Data(), text, color, nullptr, nullptr, nullptr));
  EXPECT_EQ(depth(back.Data()), 16);
}

// ----- Lists -----------------------------------------------------------------------------------------------------
namespace {

// A list table of lists with one level each: the level text bytes (hex, without the length), the number
// format and the font, and overrides ls1.. for them in order.
std::string ListTable(const std::vector<std::string>& texts, int nfc = 0, const std::string& extra = "") {
  std::string lists = "{\\*\\listtable", overrides = "{\\*\\listoverridetable";
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string id = std::to_string(100 + i);
    lists += "{\\list\\listtemplateid" + std::to_string(i + 1) + "{\\listlevel\\levelnfc" + std::to_string(nfc) +
             "\\leveljc0\\levelfollow0\\levelstartat1" + extra + "{\\leveltext" + texts[i] + ";}{\\levelnumbers\\'01;}\\fs20\\fi-360\\li720}\\listid" +
             id + "}";
    overrides += "{\\listoverride\\listid" + id + "\\listoverridecount0\\ls" + std::to_string(i + 1) + "}";
  }
  return lists + "}" + overrides + "}";
}

const std::string HL = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}";

TZVMarkerItemInfo* MarkerAt(TCustomZVData& doc, int i) { return dynamic_cast<TZVMarkerItemInfo*>(doc.ItemObjectAt(i)); }

} // namespace

TEST_F(RTFImport, WordListLevelsAndMatching) {
  // "\'02\'00." : placeholder 0 and a full stop; "\'03\'00.\'01": with placeholder 1 after it.
  Insert(HL + ListTable({"\\'02\\'00.", "\\'03\\'00.\\'01"}) + "\\f0\\fs20\\pard\\ls1\\fi-360\\li720 one\\par"
              "\\pard\\ls2\\fi-360\\li720 two\\par}");
  ASSERT_EQ(Sheet.ListStyles()->Count(), 2);
  auto level = [&](int list) { return static_cast<TZVListLevel*>(Sheet.ListStyles()->GetItem(list)->Levels()->GetItem(0)); };
  EXPECT_EQ(level(0)->FormatString, u"%s.");
  EXPECT_EQ(level(0)->ListType, zvlstDecimal);
  EXPECT_EQ(level(1)->FormatString, u"%s.%1:s");
  ASSERT_NE(MarkerAt(Doc(), 0), nullptr);
  EXPECT_EQ(MarkerAt(Doc(), 0)->ListIndex, 0);
  EXPECT_EQ(MarkerAt(Doc(), 2)->ListIndex, 1);

  // Two RTF lists of identical levels into a sheet that has one matching style: the first takes it, the
  // second gets a new one.
  Doc().ClearItems();
  Sheet.ListStyles()->Clear();
  Insert(HL + ListTable({"\\'02\\'00."}) + "\\f0\\fs20\\pard\\ls1\\fi-360\\li720 one\\par}");
  ASSERT_EQ(Sheet.ListStyles()->Count(), 1);
  level(0)->FormatString = u"%0:s."; // the alternative form matches as well
  Doc().ClearItems();
  Insert(HL + ListTable({"\\'02\\'00.", "\\'02\\'00."}) + "\\f0\\fs20\\pard\\ls1\\fi-360\\li720 a\\par"
              "\\pard\\ls2\\fi-360\\li720 b\\par}");
  EXPECT_EQ(Sheet.ListStyles()->Count(), 2);
  EXPECT_EQ(MarkerAt(Doc(), 0)->ListIndex, 0);
  EXPECT_EQ(MarkerAt(Doc(), 2)->ListIndex, 1);
}

TEST_F(RTFImport, SymbolBulletsOverridesAndBadReferences) {
  // A bullet in the Symbol font: U+F0B7 is the font's byte B7, the middle dot.
  Insert(HL + ListTable({"\\'01\\u-3913 ?"}, 23, "\\f1") + "\\f0\\fs20\\pard\\ls1\\fi-360\\li720 dot\\par}");
  ASSERT_EQ(Sheet.ListStyles()->Count(), 1);
  auto* lv = static_cast<TZVListLevel*>(Sheet.ListStyles()->GetItem(0)->Levels()->GetItem(0));
  EXPECT_EQ(lv->ListType, zvlstBullet);
  EXPECT_EQ(lv->FormatString, u"\u00B7") << Utf16ToUtf8(lv->Font()->Name);

  // An override level with a start value restarts its first paragraph only.
  Doc().ClearItems();
  const std::string lists = ListTable({"\\'02\\'00."});
  const std::string withStart = lists.substr(0, lists.size() - 2) + "{\\lfolevel\\listoverridestartat\\levelstartat5}}}";
  std::string rtf = HL + withStart;
  rtf.replace(rtf.find("\\listoverridecount0"), 19, "\\listoverridecount1");
  Insert(rtf + "\\f0\\fs20\\pard\\ls1 a\\par\\pard\\ls1 b\\par}");
  ASSERT_NE(MarkerAt(Doc(), 0), nullptr);
  EXPECT_TRUE(MarkerAt(Doc(), 0)->RestartNumbering);
  EXPECT_EQ(MarkerAt(Doc(), 0)->RestartAt, 5);
  EXPECT_FALSE(MarkerAt(Doc(), 2)->RestartNumbering);

  // An override naming no list, a level outside 0..8: no marker, the text goes on.
  Doc().ClearItems();
  Insert(HL + ListTable({"\\'02\\'00."}) + "\\f0\\fs20\\pard\\ls9 a\\par\\pard\\ls1\\ilvl12 b\\par}");
  EXPECT_EQ(Doc().CountItems(), 2);
  EXPECT_EQ(Doc().ItemTextAt(0), u"a");

  // With the closest styles no marker is made.
  Doc().ClearItems();
  Props().SetParaStyleMode(zvrsUseClosest);
  Insert(HL + ListTable({"\\'02\\'00."}) + "\\f0\\fs20\\pard\\ls1 a\\par}");
  EXPECT_EQ(Doc().CountItems(), 1);
}

TEST_F(RTFImport, OldStyleNumbering) {
  Insert(HL + "\\f0\\fs20\\pard\\fi-360\\li360{\\*\\pn\\pnlvlbody\\pndec\\pnhang\\pnindent360\\pnsp100"
              "{\\pntxta .}}one\\par}");
  ASSERT_EQ(Sheet.ListStyles()->Count(), 1);
  auto* lv = static_cast<TZVListLevel*>(Sheet.ListStyles()->GetItem(0)->Levels()->GetItem(0));
  EXPECT_EQ(lv->ListType, zvlstDecimal);
  EXPECT_EQ(lv->FormatString, u"%s.");
  // Hanging: max(space, first-line indent + indent) = max(100, 0) in twips.
  EXPECT_EQ(Sheet.LengthToTwips(lv->FirstIndent), Sheet.LengthToTwips(Sheet.TwipsToLength(100)));
  ASSERT_NE(MarkerAt(Doc(), 0), nullptr);
  EXPECT_EQ(MarkerAt(Doc(), 0)->ListIndex, 0);
}

// ----- Style templates -------------------------------------------------------------------------------------------
TEST_F(RTFImport, StyleSheetBecomesTemplates) {
  View.Data().UseStyleTemplates = true;
  const std::string sheet = "{\\stylesheet{\\s0\\fs24 Normal;}{\\s1\\sbasedon0\\snext0\\b\\fs32 heading 1;}"
                            "{\\*\\cs10 Default Paragraph Font;}{\\*\\cs11\\sbasedon10\\i Emphasis;}"
                            "{\\s2\\sbasedon3 loop a;}{\\s3\\sbasedon2 loop b;}}";
  EXPECT_EQ(Load("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}" + sheet + "\\pard\\s1\\b\\fs32 Title\\par}"), rtf_rr_Ok);
  TZVStyleTemplateCollection& t = *Sheet.StyleTemplates();
  ASSERT_EQ(t.Count(), 5);
  const TZVStyleTemplate* normal = t.FindByName(u"Normal");
  const TZVStyleTemplate* heading = t.FindByName(u"heading 1");
  const TZVStyleTemplate* emphasis = t.FindByName(u"Emphasis");
  ASSERT_TRUE(normal && heading && emphasis);
  EXPECT_EQ(heading->Parent(), normal);
  EXPECT_EQ(heading->Next(), normal);
  EXPECT_EQ(emphasis->Kind(), zvstkText);
  EXPECT_EQ(heading->Kind(), zvstkParaText); // the model's rule for heading names
  EXPECT_EQ(t.FindByName(u"loop a")->Kind(), zvstkPara);
  // The "sbasedon" cycle leaves one link unset and does not fail the read.
  const TZVStyleTemplate* a = t.FindByName(u"loop a");
  const TZVStyleTemplate* b = t.FindByName(u"loop b");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->Parent() == b && b->Parent() == a);
  // The paragraph's style is linked to the template of its "s" number.
  ASSERT_EQ(Doc().CountItems(), 1);
  EXPECT_EQ(Sheet.ParaStyles()->GetItem(Doc().ItemObjectAt(0)->ParaNo)->StyleTemplateId, heading->Id());
  // Appending RTF with two style sheets fails the read.
  EXPECT_EQ(Load("{\\rtf1\\ansi" + sheet + sheet + " x\\par}"), rtf_rr_Exception);
}

namespace {

// Names of the members of a property set, without their prefix.
std::string PropWords(uint64_t set, const TIdentTable& idents) {
  std::string out, name;
  for (int bit = 0; bit < 64; ++bit)
    if ((set >> bit) & 1) {
      idents.ValueToIdent(bit, name);
      out += (out.empty() ? "" : " ") + name.substr(4);
    }
  return out;
}

// Each text item from index first on with its text style and paragraph style: the style number, size,
// bold and italic, its template / its paragraph's template, the properties it keeps as its own, then the
// paragraph style, its template and its own properties. The template names come first.
std::string StyleListing(TCustomZVData& doc, TZVStyle& sheet, int first) {
  TZVStyleTemplateCollection& t = *sheet.StyleTemplates();
  auto name = [&](TZVStyleTemplateId id) {
    const TZVStyleTemplate* x = id > 0 ? t.FindById(id) : nullptr;
    return x ? Utf16ToUtf8(x->Name()) : std::string("-");
  };
  std::string out = "templates:";
  for (int i = 0; i < t.Count(); ++i) out += (i ? ", " : " ") + Utf16ToUtf8(t.Template(i)->Name());
  out += "\n";
  for (int i = first; i < doc.CountItems(); ++i) {
    const TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (item->StyleNo < 0) continue;
    const TFontInfo& f = *sheet.TextStyles()->GetItem(item->StyleNo);
    const TParaInfo& p = *sheet.ParaStyles()->GetItem(item->ParaNo);
    out += Utf16ToUtf8(doc.ItemTextAt(i)) + ": t" + std::to_string(item->StyleNo) + " " + std::to_string(f.Size) +
           (f.Style & fsBold ? " b" : "") + (f.Style & fsItalic ? " i" : "") + " " + name(f.StyleTemplateId) + "/" +
           name(f.ParaStyleTemplateId) + " {" + PropWords(f.ModifiedProps, FontInfoPropertyIdents()) + "} p" +
           std::to_string(item->ParaNo) + " " + name(p.StyleTemplateId) + " {" +
           PropWords(p.ModifiedProps, ParaInfoPropertyIdents()) + "}\n";
  }
  return out;
}

// The pasted RTF: a heading in "heading 1" (bold, 16 pt) and a body paragraph in no style (12 pt, 120 twips
// before, as its "Normal" has) with an "Emphasis" run. The target's own sheet: "Normal" 10 pt and "heading 1" italic 20 pt.
const std::string SourceSheet = "{\\stylesheet{\\s0\\sb120\\fs24 Normal;}{\\s1\\sbasedon0\\snext0\\b\\fs32 heading 1;}"
                                "{\\*\\cs10\\additive Default Paragraph Font;}{\\*\\cs11\\additive\\sbasedon10\\i Emphasis;}}";
const std::string SourceBody = "\\pard\\plain\\s1\\b\\fs32 Title\\par\\pard\\plain\\sb120\\fs24 Body {\\cs11\\i em}\\par}";
const std::string TargetRTF = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\stylesheet{\\s0\\fs20 Normal;}"
                              "{\\s1\\sbasedon0\\snext0\\i\\fs40 heading 1;}}\\pard\\plain\\fs20 x\\par}";

} // namespace

TEST_F(RTFImport, StyleTemplatesInEachModeOnALoadAndAnAppend) {
  struct Case {
    const char* name;
    bool templates, append;
    TZVStyleTemplateInsertMode insertMode;
    TZVReaderStyleMode styleMode;
    const char* listing;
  };
  // Worked out from the rules: on a load the RTF sheet becomes the templates and an "s" or "cs" number links
  // its template; text in target formatting keeps as its own what differs from the defaults (no source
  // templates on a load). On an append the sheets merge by name: in target formatting the text keeps only
  // what differs from the source's templates and takes the rest from the target's (the heading becomes
  // italic 20 pt, the body 10 pt without the source's space before); in source formatting the styles keep
  // the RTF formatting and link the merged templates; ignoring the source's templates links the target's
  // "Normal" only.
  const Case cases[] = {
      {"load, target formatting", true, false, zvstimUseTargetFormatting, zvrsAddIfNeeded,
       "templates: Normal, heading 1, Emphasis\n"
       "Title: t1 16 b -/heading 1 {Size Bold} p1 heading 1 {}\n"
       "Body : t0 12 -/Normal {} p0 Normal {}\n"
       "em: t2 12 i Emphasis/Normal {} p0 Normal {}\n"},
      {"load, source formatting", true, false, zvstimUseSourceFormatting, zvrsAddIfNeeded,
       "templates: Normal, heading 1, Emphasis\n"
       "Title: t1 16 b -/heading 1 {} p1 heading 1 {}\n"
       "Body : t0 12 -/Normal {} p0 Normal {}\n"
       "em: t2 12 i Emphasis/Normal {} p0 Normal {}\n"},
      {"load, source templates ignored", true, false, zvstimIgnoreSourceStyleTemplates, zvrsAddIfNeeded,
       "templates:\n"
       "Title: t1 16 b -/- {} p0 - {}\n"
       "Body : t2 12 -/- {} p1 - {}\n"
       "em: t3 12 i -/- {} p1 - {}\n"},
      {"append, target formatting", true, true, zvstimUseTargetFormatting, zvrsAddIfNeeded,
       "templates: Normal, heading 1, Emphasis\n"
       "Title: t1 20 i -/heading 1 {} p1 heading 1 {}\n"
       "Body : t0 10 -/Normal {} p0 Normal {}\n"
       "em: t2 10 i Emphasis/Normal {} p0 Normal {}\n"},
      {"append, source formatting", true, true, zvstimUseSourceFormatting, zvrsAddIfNeeded,
       "templates: Normal, heading 1, Emphasis\n"
       "Title: t1 16 b -/heading 1 {} p1 heading 1 {}\n"
       "Body : t2 12 -/Normal {} p2 Normal {}\n"
       "em: t3 12 i Emphasis/Normal {} p2 Normal {}\n"},
      {"append, source templates ignored", true, true, zvstimIgnoreSourceStyleTemplates, zvrsAddIfNeeded,
       "templates: Normal, heading 1\n"
       "Title: t1 16 b -/Normal {} p0 Normal {}\n"
       "Body : t2 12 -/Normal {} p1 Normal {}\n"
       "em: t3 12 i -/Normal {} p1 Normal {}\n"},
      {"load without templates", false, false, zvstimUseTargetFormatting, zvrsAddIfNeeded,
       "templates:\n"
       "Title: t1 16 b -/- {} p0 - {}\n"
       "Body : t2 12 -/- {} p1 - {}\n"
       "em: t3 12 i -/- {} p1 - {}\n"},
      // The sheet becomes templates only when styles are added as needed: the other modes leave it as it is
      // (and the body's two runs, of one style, join).
      {"load, closest styles", true, false, zvstimUseTargetFormatting, zvrsUseClosest,
       "templates:\n"
       "Title: t0 10 -/- {} p0 - {}\n"
       "Body em: t0 10 -/- {} p0 - {}\n"},
      {"load, specified styles", true, false, zvstimUseTargetFormatting, zvrsUseSpecified,
       "templates:\n"
       "Title: t0 10 -/- {} p0 - {}\n"
       "Body em: t0 10 -/- {} p0 - {}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc().ClearItems();
    Sheet.StyleTemplates()->Clear();
    Sheet.TextStyles()->Clear();
    Sheet.ParaStyles()->Clear();
    Sheet.TextStyles()->AddStyle();
    Sheet.ParaStyles()->AddStyle();
    View.Data().UseStyleTemplates = c.templates;
    View.Data().StyleTemplateInsertMode = zvstimUseTargetFormatting;
    Props().SetTextStyleMode(zvrsAddIfNeeded);
    Props().SetParaStyleMode(zvrsAddIfNeeded);
    int first = 0;
    if (c.append) {
      ASSERT_EQ(Load(TargetRTF), rtf_rr_Ok);
      first = Doc().CountItems();
    }
    View.Data().StyleTemplateInsertMode = c.insertMode;
    Props().SetTextStyleMode(c.styleMode);
    Props().SetParaStyleMode(c.styleMode);
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}" + SourceSheet + SourceBody;
    if (c.append)
      Insert(rtf);
    else
      ASSERT_EQ(Load(rtf), rtf_rr_Ok);
    EXPECT_EQ(StyleListing(Doc(), Sheet, first), c.listing);
  }
}
