// The RTF writer: small documents and their exact RTF, written by hand from the RTF syntax: the header
// and its tables, paragraphs and text runs, bookmarks and hyperlinks, list markers and their overrides,
// tables with spans, nesting and borders, the items' own RTF, and failures midway.
#include "document/io/ZVRTFWriter.h"

#include "document/io/ZVRTFPictureWriter.h"
#include "document/graphics/Graphics.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/document/support/ItemTestSupport.h"

#include "document/model/ZVDocParams.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVSeqItem.h"
#include "platform/CodePages.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <set>

using namespace qzr;
using namespace qzrtest;

namespace {

// Accepts Room bytes, then fails every write.
class TFailingStream : public TMemoryStream {
public:
  explicit TFailingStream(int64_t room) : Room(room) {}
  // Takes as much of a write as still fits and reports the shortened count, then 0 for later
  // writes. With room for 200 bytes and 195 held, a write of 10 stores 5. The accepted bytes stay
  // in memory, so a test can see how far the output got.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, Room - GetSize());
    return n <= 0 ? 0 : TMemoryStream::Write(buffer, n);
  }
  // The limit for the whole stream in bytes, not what is left of it; Write subtracts the current
  // size each time.
  int64_t Room;
};

class RTFWriter : public TZVFTest {
public:
  // Replaces the sheet's styles with a small known set, so that style numbers and the exact RTF in
  // the tests can be written out by hand. Unicode is off in both text styles because Add passes
  // one-byte text.
  RTFWriter() {
    Sheet.TextStyles()->Clear();
    Sheet.ParaStyles()->Clear();
    Sheet.TextStyles()->AddStyle()->Unicode = false; // 0: Arial 10
    TFontInfo* bold = Sheet.TextStyles()->AddStyle(); // 1: bold
    bold->Style = fsBold;
    bold->Unicode = false;
    Sheet.ParaStyles()->AddStyle(); // 0
    // Appears as \ansicpg1252 in the header and decides which \'xx bytes stand for characters
    // above 127.
    Sheet.SetDefCodePage(1252);
  }
  // Appends one text item. With newPara false the item goes on in the paragraph of the item before
  // it, which is how the tests make several runs in one paragraph. A null doc means the fixture's
  // document; a cell or a note passes its own.
  void Add(const std::string& raw, int style = 0, bool newPara = true, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &Doc;
    auto item = NewItemForStyle(style, doc);
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    doc->AppendItemObject(raw, std::move(item), false);
  }
  // Appends an item that is not text. The document takes ownership, so the returned pointer is
  // good only until the document drops the item, for example in ClearItems.
  template <class T>
  T* AddItem(std::unique_ptr<T> item, bool newPara = false, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &Doc;
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    T* raw = item.get();
    doc->AppendItemObject({}, std::move(item), false);
    return raw;
  }
  // Writes the whole document and expects success, so a test for a failing write has to call
  // RTFWriteStream itself.
  std::string Write(TCustomZVData& doc) {
    TMemoryStream ms;
    EXPECT_TRUE(doc.RTFWriteStream(ms, u"", false, 0, clWindow, nullptr, nullptr, true, false, nullptr));
    return Str(ms);
  }
  std::string Write() { return Write(Doc); }
  // The body after the header: what follows the header's last CR LF before the first paragraph.
  static std::string Body(const std::string& rtf) {
    const size_t p = rtf.rfind("\r\n\r\n");
    return p == std::string::npos ? rtf : rtf.substr(p + 2);
  }
};

bool Has(const std::string& rtf, const std::string& part) { return rtf.find(part) != std::string::npos; }
// Moves on by one character after a match, so overlapping matches would count too. The tests
// choose the ending of a pattern with care: "\\par " with its blank leaves out the final "\\par}".
size_t CountOf(const std::string& rtf, const std::string& part) {
  size_t n = 0;
  for (size_t p = rtf.find(part); p != std::string::npos; p = rtf.find(part, p + 1)) ++n;
  return n;
}

// Success with no output at all: an empty document gets not even the RTF header.
TEST_F(RTFWriter, EmptyDocumentWritesNothing) { EXPECT_EQ(Write(), ""); }

// Braces and backslashes of the text are escaped. The second run opens only a new \plain group of
// properties. The second paragraph has the same paragraph style, so it follows "\par " without a
// new \pard. Font sizes are in half points: 10 points give \fs20.
TEST_F(RTFWriter, HeaderAndBodyOfTwoParagraphs) {
  Add("Hello {x} \\ y");
  Add("bold", 1, false);
  Add("second");
  EXPECT_EQ(Write(), "{\\rtf1\\fbidis\\ansi\\ansicpg1252\\uc0\\deff0\\deflang0\\deflangfe0{\\fonttbl{\\f0\\fnil Arial;}}"
                     "{\\colortbl;}\r\n\r\n"
                     "\r\n\\pard\\fi0\\li0\\ql\\ri0\\sb0\\sa0\\itap0 \\plain \\f0\\fs20 Hello \\{x\\} \\\\ y"
                     "\\plain \\f0\\b\\fs20 bold\r\n\\par \\plain \\f0\\fs20 second\\par}");
}

TEST_F(RTFWriter, HeaderEdgeCases) {
  struct TCase {
    const char* Name;
    std::function<void(RTFWriter&)> Build;
    TZVRTFOptions Options;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  } cases[] = {
      {"both kinds of notes: \\fet2 twice",
       [](RTFWriter& t) {
         // In both note cases the text goes into the note's document before the item is moved into
         // the main document, because the pointer is empty after the move. AddSeqItemToList then
         // takes the index of the item just appended, the last one.
         t.Add("x");
         auto f = std::make_unique<TZVFootnoteItemInfo>(&t.Doc, 0, 1, false);
         t.Add("foot", 0, true, f->Document.get());
         t.AddItem(std::move(f));
         t.Doc.AddSeqItemToList(t.Doc.CountItems() - 1);
         auto e = std::make_unique<TZVEndnoteItemInfo>(&t.Doc, 0, 1, false);
         t.Add("end", 0, true, e->Document.get());
         t.AddItem(std::move(e));
         t.Doc.AddSeqItemToList(t.Doc.CountItems() - 1);
       },
       0,
       {"\\fet2{\\*\\aftnsep\\pard\\plain\\chftnsep }{\\*\\aftnsepc\\pard\\plain\\chftnsepc}"
        "\\fet2{\\*\\ftnsep\\pard\\plain\\chftnsep }{\\*\\ftnsepc\\pard\\plain\\chftnsepc}",
        "\\chftn{\\footnote \r\n\\pard", "foot}", "\\chftn{\\footnote\\ftnalt \r\n", "end}"},
       {}},
      {"no page size without the option", [](RTFWriter& t) { t.Add("x"); }, 0, {}, {"\\paperw"}},
      {"the A4 line without parameters", [](RTFWriter& t) { t.Add("x"); }, zvrtfSaveDocParameters,
       {"\\deflangfe0\\paperw11906\\paperh16838\\margl1800\\margr1800\\margt1440\\margb1440\r\n{\\fonttbl"}, {}},
      {"default parameters",
       [](RTFWriter& t) {
         t.Add("x");
         // Passing true creates the parameters. Once they exist the view settings \viewscale and
         // \viewzk follow the page size; without them only the fixed A4 line is written.
         t.Doc.GetDocParameters(true);
       },
       zvrtfSaveDocParameters,
       {"\\paperw11906\\paperh16838\\margl1800\\margr1800\\margt1440\\margb1440\\viewscale100\\viewzk0\r\n{\\fonttbl"}, {}},
      {"information above 127 goes out twice",
       [](RTFWriter& t) {
         t.Add("x");
         t.Doc.GetDocParameters(true)->Title = u"\u00E9t\u00E9";
         t.Doc.GetDocParameters(true)->Author = u"Ann";
       },
       zvrtfSaveDocParameters, {"{\\info{\\author Ann}{\\upr{\\title \\'e9t\\'e9}{\\*\\ud{\\title \\u233 t\\u233 }}}}\r\n"}, {}},
      {"style not Standard has no \\s",
       [](RTFWriter& t) {
         // The second item is moved to this style below. Its paragraph carries its formatting
         // directly, with no \s number, and the change of paragraph style forces a new \pard after
         // "\par ".
         t.Sheet.ParaStyles()->AddStyle()->Standard = false;
         t.Add("a");
         t.Add("b");
         t.Doc.ItemObjectAt(1)->ParaNo = 1;
       },
       zvrtfSaveStyleSheet, {"{\\stylesheet{\\s0", "\\pard\\s0\\fi0", "\\par \\pard\\fi0"}, {"{\\s1", "\\s1\\"}},
      {"one font per name and character set, colours once",
       [](RTFWriter& t) {
         // "ARIAL" and "Arial" share one font entry, and the text colour of one style and the
         // underline colour of the other share one colour. The low byte of a colour is red, so
         // 0x0000FF is written as \red255.
         t.Sheet.TextStyles()->GetItem(1)->FontName = u"ARIAL";
         t.Sheet.TextStyles()->GetItem(1)->Color = 0x0000FF;
         t.Sheet.TextStyles()->GetItem(0)->UnderlineColor = 0x0000FF;
         t.Add("x");
       },
       0, {"{\\fonttbl{\\f0\\fnil Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Paragraph styles and items are made anew for each case, but changed text styles stay as they
    // are. The one case that changes them is therefore the last.
    Sheet.ParaStyles()->Clear();
    Sheet.ParaStyles()->AddStyle();
    Doc.ClearItems();
    Doc.RTFOptions = c.Options;
    c.Build(*this);
    const std::string rtf = Write();
    for (const std::string& p : c.Present) EXPECT_TRUE(Has(rtf, p)) << p << "\n" << rtf;
    for (const std::string& a : c.Absent) EXPECT_FALSE(Has(rtf, a)) << a << "\n" << rtf;
  }
}

// The style numbers follow the map 0, -1, 1, 1, 2: \s0 is "Normal", \cs1 the default character
// style, \s2 and \cs3 the two halves of "heading 1", \cs4 "Strong". The two halves name each other
// through \slink, and the character half is based on \cs1 rather than on the parent template.
TEST_F(RTFWriter, TemplateStyleSheet) {
  Doc.UseStyleTemplates = true;
  TZVStyleTemplateCollection* ts = Sheet.StyleTemplates();
  TZVStyleTemplate* normal = ts->AddTemplate();
  normal->SetName(u"Normal");
  normal->SetKind(zvstkPara);
  TZVStyleTemplate* heading = ts->AddTemplate();
  heading->SetName(u"heading 1");
  heading->SetKind(zvstkParaText);
  heading->SetParentId(normal->Id());
  heading->TextStyle()->FontName = u"Georgia";
  heading->ValidTextProperties = PropBit(zvfiFontName);
  TZVStyleTemplate* strong = ts->AddTemplate();
  strong->SetName(u"Strong");
  strong->SetKind(zvstkText);
  ts->UpdateReferences();
  // The link from the document's styles to the templates: paragraph style 0 is written with \s2,
  // text style 1 with \cs4. The template's index is not what goes into the RTF.
  Sheet.ParaStyles()->GetItem(0)->StyleTemplateId = heading->Id();
  Sheet.TextStyles()->GetItem(1)->StyleTemplateId = strong->Id();
  Add("h");
  Add("s", 1, false);
  const std::string rtf = Write();
  for (const char* part : {"{\\stylesheet{\\s0", "Normal;}",
                           "{\\*\\cs1 \\additive \\ssemihidden \\sunhideused Default Paragraph Font;}{\\s2",
                           "\\sbasedon0\\slink3\\f1", "heading 1;}{\\*\\cs3 \\additive\\slink2\\sbasedon1\\f1",
                           "heading 1 Text;}{\\*\\cs4 \\additive", "Strong;}}", "\\pard\\s2\\fi",
                           "\\plain \\f1\\fs20 h", "\\plain \\cs4\\f1\\fs20 s"})
    EXPECT_TRUE(Has(rtf, part)) << part << "\n" << rtf;
}

TEST_F(RTFWriter, BookmarksAndHyperlinks) {
  TZVFDoc note(Sheet);
  for (const char16_t* name : {u"", u"a b!", u"\u00E9t\u00E9"}) {
    // The checkpoint waits for the next item appended, so it has to be set before the item it
    // marks.
    Doc.SetPendingCheckpoint(name, false, {});
    auto item = NewItemForStyle(0, &Doc);
    Doc.AppendItemObject("x", std::move(item), true);
  }
  TFontInfo* link = Sheet.TextStyles()->AddStyle();
  link->Jump = true;
  link->Unicode = false;
  const int linkStyle = Sheet.TextStyles()->Count() - 1;
  // The position in this list is the link's id. The first string is the target, with "#" between
  // the file and the bookmark; the second holds extra field switches.
  const std::vector<std::pair<std::u16string, std::u16string>> targets = {
      {u"#a", u""}, {u"doc.htm#part", u"\\o \"tip\""}, {u"doc.htm", u"\\o \"dropped\""}, {u"#Part 1", u""},
      {u"x\".htm#q\"q", u""}, {u"", u""}};
  for (size_t i = 0; i < targets.size(); ++i) {
    Add("link", linkStyle, false);
    // Add leaves the link id alone, so it is set here afterwards; the writer hands it to
    // OnWriteHyperlink, which uses it as an index into the targets.
    Doc.ItemObjectAt(Doc.CountItems() - 1)->JumpIndex = static_cast<int>(i);
  }
  Doc.OnWriteHyperlink = [&](TCustomZVData*, int id, TCustomZVData*, int, TZVSaveFormat format, UnicodeString& target,
                             UnicodeString& extras) {
    EXPECT_EQ(format, zvsfRTF);
    target = targets[size_t(id)].first;
    extras = targets[size_t(id)].second;
  };
  const std::string rtf = Write();
  for (const char* bm : {"ZevoVeveCheckpoint0", "a_b_", "\\u233 t\\u233 "})
    EXPECT_TRUE(Has(rtf, std::string("{\\*\\bkmkstart ") + bm + "}{\\*\\bkmkend " + bm + "}")) << bm << rtf;
  // The part after "#" becomes the \l switch. Blanks in a bookmark name turn into underscores, as
  // in the bookmarks themselves, so "Part 1" is "Part_1". A quote becomes %22, since it would end
  // the quoted argument early. The extras are kept for the target with a bookmark and dropped for
  // plain "doc.htm".
  for (const char* field : {"{\\field{\\*\\fldinst HYPERLINK \\\\l \"a\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \"doc.htm\" \\\\l \"part\" \\\\o \"tip\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \"doc.htm\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \\\\l \"Part_1\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \"x%22.htm\" \\\\l \"q%22q\"}{\\fldrslt "})
    EXPECT_TRUE(Has(rtf, field)) << field << "\n" << rtf;
  EXPECT_EQ(CountOf(rtf, "HYPERLINK"), 5u); // an empty target writes no field
  // The sixth link, with the empty target, is written as plain text, so its "link" is not followed
  // by the two braces that close the result and the field.
  EXPECT_EQ(CountOf(rtf, "link}}"), 5u);

  // The counter starts anew in every sub-document: a note's unnamed bookmark is 0 again.
  Doc.ClearItems();
  Doc.SetPendingCheckpoint(u"", false, {});
  Doc.AppendItemObject("x", NewItemForStyle(0, &Doc), true);
  auto f = std::make_unique<TZVFootnoteItemInfo>(&Doc, 0, 1, false);
  f->Document->SetPendingCheckpoint(u"", false, {});
  // The item is made for the note's own document, and this happens before the move into the main
  // document, which leaves f empty.
  f->Document->AppendItemObject("n", NewItemForStyle(0, f->Document.get()), true);
  AddItem(std::move(f));
  // Both documents number their unnamed bookmark 0. A counter shared by the two would give 1 in
  // the note and only one match here.
  EXPECT_EQ(CountOf(Write(), "{\\*\\bkmkstart ZevoVeveCheckpoint0}"), 2u);
}

TEST_F(RTFWriter, ListsNineLevelsOverridesAndMarkers) {
  TZVListInfo* list = Sheet.ListStyles()->AddStyle();
  for (int k = 0; k < 3; ++k) {
    TZVListLevel* level = list->Levels()->AddLevel();
    level->ListType = zvlstDecimal;
    // "%n:s" stands for the number of level n, counted from 0. The third level shows levels 0 and
    // 2 and leaves out 1, so a placeholder's position and its level differ.
    level->FormatString = k == 2 ? u"%0:s.%2:s)" : u"%0:s.";
    level->LeftIndent = 24 * (k + 1);
  }
  TZVListLevel* bullet = Sheet.ListStyles()->AddStyle()->Levels()->AddLevel();
  bullet->FormatString = u"\u00B7";
  // Adds a marker that starts a paragraph, then a text that continues it. AddMarkerToList takes
  // the index of the marker, so it has to run before the text is appended and the last index moves
  // on.
  auto marker = [&](int listNo, int levelNo, bool restart, int at, const char* text) {
    AddItem(std::make_unique<TZVMarkerItemInfo>(&Doc, listNo, levelNo, at, restart), true);
    Doc.AddMarkerToList(Doc.CountItems() - 1);
    Add(text, 0, false);
  };
  marker(0, 0, false, 0, "one");
  marker(0, 2, false, 0, "deep");
  marker(0, 0, true, 5, "five");
  marker(1, 0, false, 0, "dot");
  marker(1, 0, true, 3, "not counted");
  marker(0, 1, true, 7, "seven");
  const std::string rtf = Write();
  // A list with several levels is filled up to nine, while a list with one level is written as a
  // simple list with just that one.
  EXPECT_EQ(CountOf(rtf, "{\\listlevel"), 9u + 1u);
  // \'04 is the length of the text: two placeholders, the dot and the bracket. \levelnumbers gives
  // the places of the placeholders in it, 1 and 3, counted from 1. The third level itself and the
  // six that fill up the list to nine make seven.
  EXPECT_EQ(CountOf(rtf, "{\\leveltext\\'04\\'00.\\'02);}{\\levelnumbers\\'01\\'03;}"), 7u); // the third level 7 times
  EXPECT_TRUE(Has(rtf, "\\listsimple1"));
  EXPECT_TRUE(Has(rtf, "{\\leveltext\\'01\\u183 ;}{\\levelnumbers;}"));
  // Overrides: list 0 has its own and two restarts, list 1 only its own (a bullet does not count).
  EXPECT_TRUE(Has(rtf, "\\listoverridecount0\\ls1}"));
  EXPECT_TRUE(Has(rtf, "\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat5}\\ls2}"));
  // Overrides are given from level 0 upwards, so a restart at level 1 needs an empty \lfolevel for
  // level 0 in front and a count of 2.
  EXPECT_TRUE(Has(rtf, "\\listoverridecount2{\\lfolevel}{\\lfolevel\\listoverridestartat\\levelstartat7}\\ls3}"));
  EXPECT_TRUE(Has(rtf, "\\listoverridecount0\\ls4}"));
  EXPECT_EQ(CountOf(rtf, "{\\listoverride"), 4u);
  // The markers: the first numbers, then each restart its own override, in the order written.
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls1\\ilvl0 \\plain \\f0\\fs20 one"));
  // A marker that does not restart uses its list's own override, here \ls1 at any level. The
  // restart at 5 gets \ls2 and the one at 7 gets \ls3. Both bullets use \ls4, because a restart on
  // a bullet makes no override.
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls1\\ilvl2 "));
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls2\\ilvl0 "));
  // The first list takes \ls1 to \ls3 with its restarts, so the second list's own override is
  // number 4. A wrong count in the override table would shift this number and tie the bullets to
  // the first list.
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls4\\ilvl0 "));
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls3\\ilvl1 "));
  EXPECT_EQ(CountOf(rtf, "{\\listtext\\pard\\plain"), 6u);
  // The marker's paragraph takes the level's indents.
  EXPECT_TRUE(Has(rtf, "\\pard\\li1080\\fi-1080\\jclisttab\\tx1230\\ql")) << rtf;
  // Template and list ids are all different.
  std::regex id("\\\\list(template)?id([0-9]+)");
  std::set<std::string> ids;
  size_t seen = 0;
  // Group 1 matches only in template ids, so the set collects the plain list ids. A list's id
  // comes again in its overrides; as a set, the two lists leave two values.
  for (auto it = std::sregex_iterator(rtf.begin(), rtf.end(), id); it != std::sregex_iterator(); ++it, ++seen)
    if (!(*it)[1].matched) ids.insert((*it)[2]);
  EXPECT_EQ(ids.size(), 2u);
}

// Level 9 does not exist, since levels run from 0 to 8, so the format is taken as nine literal
// characters (\'09) with no placeholders, and its braces are written as \'7b and \'7d. The second
// marker names list 4, which the sheet lacks: its paragraph is written without \ls.
TEST_F(RTFWriter, ABadFormatStringIsPlainTextAndAMarkerWithoutLevelWritesNoListWords) {
  TZVListLevel* level = Sheet.ListStyles()->AddStyle()->Levels()->AddLevel();
  level->ListType = zvlstDecimal;
  level->FormatString = u"%9:s {x}%";
  AddItem(std::make_unique<TZVMarkerItemInfo>(&Doc, 0, 0, 0, false), true);
  Add("a", 0, false);
  AddItem(std::make_unique<TZVMarkerItemInfo>(&Doc, 4, 0, 0, false), true);
  Add("b", 0, false);
  const std::string rtf = Write();
  EXPECT_TRUE(Has(rtf, "{\\leveltext\\'09%9:s \\'7bx\\'7d%;}{\\levelnumbers;}")) << rtf;
  EXPECT_EQ(CountOf(rtf, "\\ls"), 2u) << rtf; // the override table's and the first marker's
}

// ----- Tables ----------------------------------------------------------------------------------------------

class RTFTableWriter : public RTFWriter {
public:
  // Makes a table with no borders and no colour, so that the RTF holds border and colour words
  // only where a test sets them. Each cell is emptied first and then holds one text, "c" with its
  // row and column.
  TZVTableItemInfo* AddTable(int rows, int cols, TCustomZVData* doc = nullptr, bool newPara = true) {
    if (!doc) doc = &Doc;
    auto t = TZVTableItemInfo::CreateWithSize(rows, cols, doc);
    t->BorderWidth = 0;
    t->CellBorderWidth = 0;
    t->Color = clNone;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        t->GetCells(r, c)->ClearItems();
        Add("c" + std::to_string(r) + std::to_string(c), 0, true, t->GetCells(r, c));
      }
    return AddItem(std::move(t), newPara, doc);
  }
  // The RTF the table item itself writes, at a nesting level, with no colour table.
  std::string TableRTF(TZVTableItemInfo& t, TCustomZVData& doc, int level = 0) {
    TMemoryStream ms;
    TZVRTFItemWriteArgs args;
    args.Level = level;
    // Points at the last item of the document, so the table to be written has to be the one added
    // last.
    args.ItemNo = doc.CountItems() - 1;
    t.WriteRTF(ms, &doc, args);
    return Str(ms);
  }
};

TEST_F(RTFTableWriter, OneByOneTableByteForByte) {
  TZVTableItemInfo* t = AddTable(1, 1);
  // Laid out first because the expected string is built from the column positions and widths of
  // the layout.
  t->Layout(600, nullptr);
  // The row definition in twips, 15 to a pixel: one pixel of padding on each side and half of the
  // two-pixel spacing, both 15. The right edge of the cell is the column's end plus the padding on
  // both sides (30) plus half the spacing (15).
  const std::string row = "\\trowd\\trgaph30\\trleft0\\trpaddl15\\trpaddt15\\trpaddr15\\trpaddb15"
                          "\\trpaddfl3\\trpaddft3\\trpaddfr3\\trpaddfb3\\trspdl15\\trspdfl3\\trspdr15\\trspdfr3"
                          "\\trspdt15\\trspdft3\\trspdb15\\trspdfb3\\trwWidth" +
                          std::to_string(TZVStyle::PixelsToTwips(t->FormattingInfo().Width)) +
                          "\\trftsWidth3\\lastrow\\zevovevetbw0\\clftsWidth1\\zevovevecbw0\\zevovevecbh0\\cellx" +
                          std::to_string(15 * (t->FormattingInfo().ColStarts.Get(0) + t->FormattingInfo().ColWidths.Get(0)) +
                                         15 * 2 + 15);
  // The row definition comes twice, before the cells and again before \row. No \f is written in
  // the cell's text, as the arguments carry no font table.
  EXPECT_EQ(TableRTF(*t, Doc), "{\\pard\\intbl" + row + "{\r\n\\pard\\fi0\\li0\\ql\\ri0\\sb0\\sa0\\intbl \\plain \\fs20 c00\\cell}" +
                                  row + "\\row}");
  // This bit is kept in the document and tells the next paragraph that a table has just ended, so
  // that it starts without a "\par ", which would add an empty paragraph.
  EXPECT_TRUE(Doc.RTFStateBits & zvrtfsAfterTable);
}

// Gap, spacings and boundaries round half to even, as every length conversion does: a 5-pixel gap is 30
// twips each side, a 3-pixel spacing 22 twips.
TEST_F(RTFTableWriter, HalvesRoundToEven) {
  // Worked numbers: half of 3 pixels is 22.5 twips and gives 22, half of 1 is 7.5 and gives 8,
  // half of 5 is 37.5 and gives 38. Rounding halves upwards would give 23 in the first case.
  const struct {
    int HSpacing, VSpacing, BorderVSpacing, HPadding;
    const char* Gap;
    const char* Spacing;
  } cases[] = {
      {3, 3, 3, 1, "\\trgaph30", "\\trspdl22\\trspdfl3\\trspdr22\\trspdfr3\\trspdt22\\trspdft3\\trspdb22"},
      {1, 1, 1, 1, "\\trgaph30", "\\trspdl8\\trspdfl3\\trspdr8\\trspdfr3\\trspdt8\\trspdft3\\trspdb8"},
      {5, 5, 5, 0, "\\trgaph30", "\\trspdl38\\trspdfl3\\trspdr38\\trspdfr3\\trspdt38\\trspdft3\\trspdb38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Gap + std::string(" ") + c.Spacing);
    Doc.ClearItems();
    TZVTableItemInfo* t = AddTable(1, 1);
    t->CellHSpacing = c.HSpacing;
    t->CellVSpacing = c.VSpacing;
    t->BorderVSpacing = c.BorderVSpacing;
    t->CellHPadding = t->CellVPadding = c.HPadding;
    t->Layout(600, nullptr);
    const std::string rtf = TableRTF(*t, Doc);
    EXPECT_TRUE(Has(rtf, std::string(c.Gap) + "\\trleft")) << rtf;
    EXPECT_TRUE(Has(rtf, c.Spacing)) << rtf;
    // The boundary: the column's end and its padding in pixels, and half the spacing, to even twips.
    const auto& fi = t->FormattingInfo();
    // Computed in whole pixels before the conversion to twips. An odd spacing leaves a half pixel:
    // 101.5 and 102.5 both become 102, which is 1530 twips.
    const double px = fi.ColStarts.Get(0) + fi.ColWidths.Get(0) + 2.0 * c.HPadding + c.HSpacing / 2.0;
    const long long even = std::llrint(px); // the default rounding mode: halves to even
    // What follows the number is matched too, as a cell's group or the end of the row. Without it
    // \cellx150 would also be found inside \cellx1500.
    EXPECT_TRUE(Has(rtf, "\\cellx" + std::to_string(15 * even) + "{") || Has(rtf, "\\cellx" + std::to_string(15 * even) + "\\row"))
        << rtf;
  }
}

TEST_F(RTFTableWriter, SpansNestingBordersAndWidths) {
  TZVTableItemInfo* t = AddTable(2, 3);
  // The third argument is the number of columns and the fourth the number of rows. Merging comes
  // before Layout, whose column data the expected boundaries use.
  t->Rows().MergeCellRange(0, 0, 2, 1, true, false); // (0,0) spans two columns
  t->Rows().MergeCellRange(0, 2, 1, 2, true, false); // (0,2) spans two rows
  t->Layout(600, nullptr);
  std::string rtf = TableRTF(*t, Doc);
  const auto& fi = t->FormattingInfo();
  // The right edge of the second column. The 45 is 30 twips for the padding on both sides and 15
  // for half the spacing.
  const std::string second = "\\cellx" + std::to_string(15 * (fi.ColStarts.Get(1) + fi.ColWidths.Get(1)) + 45);
  EXPECT_EQ(CountOf(rtf, second), 2u * 2u) << rtf; // row 0 at the spanned cell's last column, row 1 its own
  // One cell starts the vertical merge and one continues it, and each is written in both
  // definitions of its row.
  EXPECT_EQ(CountOf(rtf, "\\clvmgf"), 2u);
  EXPECT_EQ(CountOf(rtf, "\\clvmrg"), 2u);
  // The slot below the spanning cell still needs its \cell: a row must have as many cell ends as
  // its definition has \cellx boundaries, or the later cells would slip to the left.
  EXPECT_TRUE(Has(rtf, "{\\cell}")) << rtf; // the covered slot's empty group
  // Row 0 has two cells because the first takes two columns. Row 1 has three, with the empty group
  // of the covered slot among them.
  EXPECT_EQ(CountOf(rtf, "\\cell}"), 2u + 3u);
  EXPECT_EQ(CountOf(rtf, "\\lastrow"), 2u); // both definitions of the last row

  // Nested one level: \itap2, \nestcell, the definition after the cells, no \lastrow.
  rtf = TableRTF(*t, Doc, 1);
  EXPECT_EQ(CountOf(rtf, "{\\pard\\intbl\\itap2"), 2u);
  EXPECT_EQ(CountOf(rtf, "\\nestcell}"), 5u);
  EXPECT_EQ(CountOf(rtf, "{\\*\\nesttableprops\\trowd"), 2u);
  EXPECT_EQ(CountOf(rtf, "\\nestrow}"), 2u);
  EXPECT_FALSE(Has(rtf, "\\lastrow"));
  // The leading backslash makes this pattern miss "\nestcell}", so it really shows that no cell
  // end of the outer level is left.
  EXPECT_FALSE(Has(rtf, "\\cell}"));
  EXPECT_TRUE(Has(rtf, "\\itap2 \\plain")) << rtf; // the cells' paragraphs

  // Lowered cell borders of one pixel: each side in its 3-D style, no colour; no table border at width 0.
  t->CellBorderStyle = zvtbLowered;
  t->CellBorderWidth = 1;
  // A negative width is a percentage. RTF counts it in fiftieths of a percent under \trftsWidth2,
  // so 100 gives 5000; the private \zevovevetbw word keeps the value as it is.
  t->BestWidth = -100;
  rtf = TableRTF(*t, Doc);
  EXPECT_TRUE(Has(rtf, "\\clbrdrl\\brdrinset\\brdrw15\\clbrdrt\\brdrinset\\brdrw15\\clbrdrr\\brdrinset\\brdrw15"
                       "\\clbrdrb\\brdrinset\\brdrw15"));
  EXPECT_FALSE(Has(rtf, "\\trbrdr"));
  EXPECT_TRUE(Has(rtf, "\\trwWidth5000\\trftsWidth2"));
  EXPECT_TRUE(Has(rtf, "\\zevovevetbw-100"));
  t->BorderWidth = 2;
  t->BorderStyle = zvtbColor;
  t->BorderColor = 0x00FF00;
  TZVRTFTables tables;
  // Takes position 0, so that green gets 1. The border then has \brdrcf1, and its width of 2
  // pixels is 30 twips.
  tables.AddColor(clWindowText);
  tables.AddColor(0x00FF00);
  TMemoryStream ms;
  TZVRTFItemWriteArgs args;
  args.Tables = &tables;
  t->WriteRTF(ms, &Doc, args);
  EXPECT_TRUE(Has(Str(ms), "\\trbrdrl\\brdrs\\brdrw30\\brdrcf1\\trbrdrt\\brdrs\\brdrw30\\brdrcf1"));
}

TEST_F(RTFTableWriter, NeverLaidOutTableIsSizedAt600Pixels) {
  TZVTableItemInfo* t = AddTable(1, 2);
  t->BestWidth = 600;
  const std::string rtf = TableRTF(*t, Doc);
  // Writing a table without a layout lays it out itself and leaves the result in the table. 600
  // pixels are the 9000 twips in \trwWidth.
  EXPECT_EQ(t->FormattingInfo().Width, 600);
  EXPECT_TRUE(Has(rtf, "\\trwWidth9000\\trftsWidth3")) << rtf;
  // Read after the write, because the column positions exist only once the writer has made the
  // layout.
  const auto& fi = t->FormattingInfo();
  EXPECT_TRUE(Has(rtf, "\\cellx" + std::to_string(15 * (fi.ColStarts.Get(1) + fi.ColWidths.Get(1)) + 45))) << rtf;
}

TEST_F(RTFTableWriter, ParagraphsAroundTables) {
  Add("before");
  AddTable(1, 1);
  TZVTableItemInfo* second = AddTable(1, 1);
  // The break belongs to the table that follows it, so "\page " stands between the first and
  // second tables and only "\par " between the second and third.
  second->SetPageBreakBefore(true);
  AddTable(1, 1);
  Add("after");
  std::string rtf = Write();
  // No "\par " right after a table, one between adjacent tables, after "\page " with a break.
  EXPECT_TRUE(Has(rtf, "\\row}\r\n\\page \\par \\pard\\fi0\\li0\\ql\\ri0\\sb0\\sa0\\itap0 {\\pard\\intbl")) << rtf;
  EXPECT_TRUE(Has(rtf, "\\row}\r\n\\par \\pard\\fi0\\li0\\ql\\ri0\\sb0\\sa0\\itap0 {\\pard\\intbl")) << rtf;
  EXPECT_TRUE(Has(rtf, "\\row}\r\n\\pard\\fi0\\li0\\ql\\ri0\\sb0\\sa0\\itap0 \\plain \\f0\\fs20 after\\par}")) << rtf;
  // One ends the paragraph "before" and two separate the three tables. The text after the last
  // table starts without one, and the final "\par}" has no blank and does not match.
  EXPECT_EQ(CountOf(rtf, "\\par "), 3u);
  // Paragraphs: \itap0 outside tables, \intbl in a cell, \itap2 in a cell of a table nested in a cell.
  Doc.ClearItems();
  // The cell keeps its text "c00" and gets a table and another text after it, so that one write
  // has paragraphs at all three depths.
  TZVTableItemInfo* outer = AddTable(1, 1);
  TCustomZVData* cell = outer->GetCells(0, 0);
  AddTable(1, 1, cell, true);
  Add("end");
  rtf = Write();
  EXPECT_TRUE(Has(rtf, "\\sa0\\intbl \\plain")) << rtf;
  EXPECT_TRUE(Has(rtf, "\\sa0\\itap2 \\plain")) << rtf;
  EXPECT_TRUE(Has(rtf, "\\sa0\\itap0 \\plain")) << rtf;
}

// ----- Items ------------------------------------------------------------------------------------------------

TEST_F(RTFWriter, ItemsWriteTheirOwnRTF) {
  Add("x");
  auto brk = std::make_unique<TZVBreakItemInfo>(&Doc);
  brk->Color = 0x0000FF;
  brk->LineWidth = 2;
  AddItem(std::move(brk), true);
  Add("t");
  AddItem(std::make_unique<TZVTabItemInfo>(&Doc));
  auto label = std::make_unique<TZVLabelItemInfo>(&Doc);
  label->LabelText = u"[\u00E9]";
  AddItem(std::move(label));
  // Upper Roman gives the ROMAN switch, and the start value 3 with the reset flag gives \r 3.
  auto seq = std::make_unique<TZVSeqItemInfo>(&Doc, u"Figure", zvseqUpperRoman, 0, 3, true);
  TZVSeqItemInfo* s = AddItem(std::move(seq));
  // The sequence is listed so that it is counted; its LabelText, read back below, is the expected
  // result of the field.
  Doc.AddSeqItemToList(Doc.CountItems() - 1);
  auto hiddenTab = std::make_unique<TZVTabItemInfo>(&Doc);
  hiddenTab->Hidden = true;
  AddItem(std::move(hiddenTab));
  const std::string rtf = Write();
  EXPECT_TRUE(Has(rtf, "{\\colortbl;\\red255\\green0\\blue0;}"));
  // A break is drawn as the bottom border of an empty paragraph of small type. Two pixels of line
  // width are 30 twips, and the red used by the break alone is entry 1 of the colour table.
  EXPECT_TRUE(Has(rtf, "x\r\n\\par \\pard\\plain\\fs6\\brdrb\\brdrs\\brdrw30\\brdrcf1\\par\\pard")) << rtf;
  EXPECT_TRUE(Has(rtf, "t\\tab ")) << rtf;
  EXPECT_TRUE(Has(rtf, "[\\u233 ]")) << rtf;
  EXPECT_TRUE(Has(rtf, "{\\field{\\*\\fldinst {SEQ Figure \\\\* ROMAN \\\\r 3 \\\\* MERGEFORMAT }}{\\fldrslt {" +
                           Utf16ToUtf8(s->LabelText) + "}}}"))
      << rtf;
  EXPECT_TRUE(Has(rtf, "{\\v\\tab}"));
  // The text a sequence's format puts around its number stays outside the field, which readers compute
  // again as the bare number.
  s->NumberFormat = u"(%s)";
  s->LabelText = u"(III)";
  const std::string formatted = Write();
  EXPECT_TRUE(Has(formatted, "{(}{\\field{\\*\\fldinst {SEQ Figure \\\\* ROMAN \\\\r 3 \\\\* MERGEFORMAT }}"
                             "{\\fldrslt {III}}}{)}"))
      << formatted;
  // The break ends its own paragraph: the next one writes no "\par " but its formatting anew.
  EXPECT_TRUE(Has(rtf, "\\par\\pard\r\n\\pard\\fi0")) << rtf;

  // A break in a nested write: level 1 "\intbl\itap1", level 2 "\itap2" without "\intbl".
  TZVBreakItemInfo b(&Doc);
  for (int level : {1, 2}) {
    TMemoryStream ms;
    TZVRTFItemWriteArgs args;
    args.Level = level;
    b.WriteRTF(ms, &Doc, args);
    EXPECT_EQ(Str(ms), level == 1 ? "\\pard\\intbl\\itap1\\plain\\fs6\\brdrb\\brdrs\\brdrw0\\brdrcf0\\par\\pard\\intbl\\itap1"
                                   : "\\pard\\itap2\\plain\\fs6\\brdrb\\brdrs\\brdrw0\\brdrcf0\\par\\pard\\itap2");
  }
}

TEST_F(RTFWriter, ControlsAreTheHostsTextInTheSystemCodePage) {
  Add("x");
  AddItem(std::make_unique<TZVControlItemInfo>(&Doc));
  Doc.OnSaveComponentToFile = [](TCustomZVData*, const UnicodeString&, TZVControl*, TZVSaveFormat format,
                                 UnicodeString& text) {
    // The host's string is RTF already, so its braces and control words go out unescaped. Only the
    // character above 127 is changed, into the byte of the system code page.
    if (format == zvsfRTF) text = u"{\\b caf\u00E9}";
  };
  // Set so that é is 0xE9 whatever the machine uses, and reset right after the write because the
  // setting is global and would reach later tests.
  SetSystemCodePages({1252, 850, 10000});
  const std::string rtf = Write();
  ResetSystemCodePages();
  EXPECT_TRUE(Has(rtf, "{\\b caf\\'e9}")) << rtf;
}

TEST_F(RTFWriter, FailuresGiveFalseAndKeepThePartialOutput) {
  for (int i = 0; i < 50; ++i) Add("paragraph " + std::to_string(i));
  // 200 bytes are less than the output of 50 paragraphs, so the limit falls in the middle. The
  // exact size below shows that the part of the last write that still fitted was kept.
  TFailingStream partial(200);
  EXPECT_FALSE(Doc.RTFWriteStream(partial, u"", false, 0, clWindow, nullptr, nullptr, true, false, nullptr));
  EXPECT_EQ(partial.GetSize(), 200);
  // A hook that raises.
  Doc.OnSaveRTFExtra = [](TCustomZVData*, TZVRTFSaveArea, const void*, int, int, bool, AnsiString&) {
    // An exception from a host's hook does not leave RTFWriteStream: it becomes the result false,
    // and what was written before the hook was called stays in the stream.
    throw EZevoVeveError(u"hook");
  };
  TMemoryStream ms;
  EXPECT_FALSE(Doc.RTFWriteStream(ms, u"", false, 0, clWindow, nullptr, nullptr, true, false, nullptr));
  EXPECT_GT(ms.GetSize(), 0);
}

TEST_F(RTFWriter, BadStyleNumbersWriteStyleZero) {
  Add("x");
  // The sheet has just paragraph style 0. A number past the end must not be used as an index, so
  // the paragraph is formatted as style 0.
  Doc.ItemObjectAt(0)->ParaNo = 77;
  const std::string rtf = Write();
  EXPECT_TRUE(Has(rtf, "\\pard\\fi0\\li0\\ql\\ri0\\sb0\\sa0\\itap0 ")) << rtf;
}

// ----- Pictures ------------------------------------------------------------------------------------------

std::string PictureRTF(const TGraphic& g, TZVRTFOptions options, int w = 0, int h = 0) {
  TMemoryStream ms;
  // RTFWritePicture takes the height before the width, the reverse of this helper. A size of 0
  // means the picture's own size.
  RTFWritePicture(ms, nullptr, &g, nullptr, options, h, w);
  auto b = ms.ToBytes();
  return std::string(b.begin(), b.end());
}

// Upper-case hexadecimal, as the writer puts it out. The skip drops a leading file header that RTF
// does not want: 14 bytes for a bitmap file, 22 for a placeable metafile.
std::string Hex(const std::vector<uint8_t>& bytes, size_t skip) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  for (size_t i = skip; i < bytes.size(); ++i) (r += digits[bytes[i] >> 4]) += digits[bytes[i] & 15];
  return r;
}

TEST(RTFPictures, FormsByClassAndOption) {
  const qzrtest::TDocumentModelScope model;
  TBitmap bmp;
  bmp.SetSize(3, 2);
  // Scaling: a goal of twice the natural width.
  EXPECT_EQ(PictureRTF(bmp, 0, 6).rfind("{\\pict\\picscalex200\\picwgoal45\\pichgoal30\\dibitmap0\\wbmwidthbytes12\\picw3\\pich2 ", 0), 0u);
  EXPECT_EQ(PictureRTF(bmp, 0), "{\\pict\\picwgoal45\\pichgoal30\\dibitmap0\\wbmwidthbytes12\\picw3\\pich2 " +
                                    Hex(bmp.SaveToBytes(), 14) + "}");
  // Binary data.
  const std::vector<uint8_t> bytes = bmp.SaveToBytes();
  // The number after \bin is the exact count of the raw bytes that follow its single blank. A
  // reader skips by that count, as the bytes may contain braces and backslashes.
  EXPECT_EQ(PictureRTF(bmp, zvrtfSavePicturesBinary),
            "{\\pict\\picwgoal45\\pichgoal30\\dibitmap0\\wbmwidthbytes12\\picw3\\pich2 {\\bin" +
                std::to_string(bytes.size() - 14) + " " + std::string(bytes.begin() + 14, bytes.end()) + "}}");
  // A bitmap as PNG when a PNG class is registered.
  SetDefaultPngGraphicClass(u"TPngImage");
  EXPECT_TRUE(PictureRTF(bmp, zvrtfPNGInsteadOfBitmap).rfind("{\\pict\\picwgoal45\\pichgoal30\\pngblip\\picw3\\pich2 89504E47", 0) == 0);
  // The registered class is global. It is taken out again so that the later cases and other tests
  // run without it.
  SetDefaultPngGraphicClass(u"");
  // JPEG and PNG bytes as they are, under their options; else a drawn metafile.
  TJPEGImage jpeg;
  jpeg.Assign(bmp);
  EXPECT_EQ(PictureRTF(jpeg, zvrtfSaveJpegAsJpeg), "{\\pict\\picwgoal45\\pichgoal30\\jpegblip\\picw3\\pich2 " +
                                                       Hex(jpeg.SaveToBytes(), 0) + "}");
  TPngImage png;
  png.Assign(bmp);
  EXPECT_EQ(PictureRTF(png, zvrtfSavePngAsPng), "{\\pict\\picwgoal45\\pichgoal30\\pngblip\\picw3\\pich2 " +
                                                    Hex(png.SaveToBytes(), 0) + "}");
  const std::string drawn = PictureRTF(png, 0);
  // The sizes of a metafile are in hundredths of a millimetre: 3 pixels at 96 per inch are 3 *
  // 2540 / 96 = 79.4, so 79, and 2 pixels are 52.9, so 53. The goal sizes stay in twips.
  EXPECT_EQ(drawn.rfind("{\\pict\\picwgoal45\\pichgoal30\\wmetafile8\\picw79\\pich53 ", 0), 0u) << drawn;
  const std::vector<uint8_t> wmf = MakeBitmapMetafile(*PictureOverWhite(png));
  EXPECT_EQ(drawn, "{\\pict\\picwgoal45\\pichgoal30\\wmetafile8\\picw79\\pich53 " + Hex(wmf, 22) + "}");
  // A plain metafile skips its placeable header only when it has one.
  TMetafile placeable;
  placeable.LoadFromBytes(wmf);
  // The loaded bytes include the 22-byte placeable header, and the picture data must start after
  // it, just as for a metafile made by the writer.
  EXPECT_TRUE(PictureRTF(placeable, 0).find(Hex(wmf, 22) + "}") != std::string::npos);
  // Image lists: always hexadecimal.
  qzrtest::TTestImageList list(1, 2, 4, 4);
  TMemoryStream ms;
  RTFWriteImageListPicture(ms, &list, 1, zvrtfSavePicturesBinary);
  const std::string il = TZVFTest::Str(ms);
  EXPECT_FALSE(Has(il, "\\bin"));
  EXPECT_TRUE(Has(il, "{\\pict\\picwgoal60\\pichgoal60\\wmetafile8"));
  TMemoryStream none;
  // The list has images 0 and 1. An index past the end writes nothing rather than an empty \pict
  // group.
  RTFWriteImageListPicture(none, &list, 2, 0);
  EXPECT_EQ(none.GetSize(), 0);
  // A list that gives its image as a picture is written with the image's pixels, as a bitmap by default.
  struct TPictureList : qzrtest::TTestImageList {
    TPictureList() : TTestImageList(2, 1, 2, 1) {}
    std::unique_ptr<TGraphic> GetImagePicture(int) const override {
      auto b = std::make_unique<TBitmap>();
      b->SetSize(2, 1);
      b->ScanLine(0)[2] = 0xFF; // a red pixel, then black
      return b;
    }
  } red;
  TBitmap expected;
  expected.SetSize(2, 1);
  expected.ScanLine(0)[2] = 0xFF;
  TMemoryStream pixels;
  RTFWriteImageListPicture(pixels, &red, 0, zvrtfSaveBitmapDefault);
  const std::string own = TZVFTest::Str(pixels);
  // The expected pixels go through PictureOverWhite as well, since the list's image is put on
  // white before it is written; the 14 bytes of the file header are left out.
  EXPECT_TRUE(Has(own, Hex(PictureOverWhite(expected)->SaveToBytes(), 14))) << own;
  EXPECT_TRUE(Has(own, "\\picw2\\pich1 ")) << own;
}

TEST(RTFPictures, OurMetafileHasItsRecords) {
  TBitmap bmp;
  bmp.SetSize(2, 1);
  bmp.ScanLine(0)[2] = 0xFF; // a red pixel, then black
  const std::vector<uint8_t> wmf = MakeBitmapMetafile(bmp);
  // Metafile numbers are little-endian. These helpers put them together byte by byte, so offsets
  // need no alignment.
  auto u16 = [&](size_t at) { return wmf[at] | (wmf[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
  EXPECT_EQ(u32(0), 0x9AC6CDD7u);
  uint16_t checksum = 0;
  // The checksum is the exclusive or of the ten 16-bit words before it, bytes 0 to 19.
  for (size_t i = 0; i < 20; i += 2) checksum ^= u16(i);
  EXPECT_EQ(u16(20), checksum);
  EXPECT_EQ(u16(22), 1);  // a memory metafile
  EXPECT_EQ(u16(24), 9);  // header words
  // The metafile's own size is counted in 16-bit words and leaves out the 22-byte placeable
  // header.
  EXPECT_EQ(u32(28) * 2, wmf.size() - 22); // the size in words
  // Records: map mode, window origin and extent, the stretch-DIB, the end.
  std::vector<int> functions;
  // Records start after 22 bytes of placeable header and 18 of metafile header. Each begins with
  // its size in words, then its function number. A size below 3 words is impossible and would keep
  // this loop from moving on, so it stops the test.
  for (size_t p = 40; p + 6 <= wmf.size();) {
    const uint32_t words = u32(p);
    functions.push_back(u16(p + 4));
    ASSERT_GE(words, 3u);
    p += words * 2;
  }
  EXPECT_EQ(functions, (std::vector<int>{0x0103, 0x020B, 0x020C, 0x0F43, 0x0000}));
  // The DIB's first row is the bottom one, blue, green, red.
  const size_t dib = 40 + 8 + 10 + 10 + 6 + 22;
  EXPECT_EQ(u32(dib), 40u);
  EXPECT_EQ(wmf[dib + 40 + 2], 0xFF);
}

// A bitmap of the given pixels (0xRRGGBB), rows top-down.
std::unique_ptr<TBitmap> PixelBitmap(int w, int h, const std::vector<uint32_t>& rgb) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = rgb[size_t(y * w + x)];
      // A row in memory has four bytes per pixel even for a 24-bit bitmap, stored as blue, green,
      // red; the fourth byte is left alone.
      uint8_t* px = b->ScanLine(y) + size_t(x) * 4;
      px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16);
    }
  return b;
}

TEST(RTFPictures, EnhancedMetafileUnderItsOption) {
  const qzrtest::TDocumentModelScope model;
  TBitmap bmp;
  bmp.SetSize(3, 2);
  TPngImage png;
  png.Assign(bmp);
  // Built with the same function the writer uses, so this test checks the wrapping, the units and
  // the choice of form; the EMF's own records are tested separately below.
  const std::vector<uint8_t> emf = MakeBitmapEnhancedMetafile(*PictureOverWhite(png));
  // The drawn picture as an EMF whole, in hundredths of a millimetre; binary under its option.
  EXPECT_EQ(PictureRTF(png, zvrtfSaveEMFDefault),
            "{\\pict\\picwgoal45\\pichgoal30\\emfblip\\picw79\\pich53 " + Hex(emf, 0) + "}");
  EXPECT_EQ(PictureRTF(png, zvrtfSaveEMFDefault | zvrtfSavePicturesBinary),
            "{\\pict\\picwgoal45\\pichgoal30\\emfblip\\picw79\\pich53 {\\bin" + std::to_string(emf.size()) + " " +
                std::string(emf.begin(), emf.end()) + "}}");
  // A bitmap default comes first; bitmaps, PNG under its option and image lists never become EMF.
  EXPECT_TRUE(Has(PictureRTF(png, zvrtfSaveEMFDefault | zvrtfSaveBitmapDefault), "\\dibitmap0"));
  EXPECT_TRUE(Has(PictureRTF(png, zvrtfSaveEMFDefault | zvrtfSavePngAsPng), "\\pngblip"));
  EXPECT_TRUE(Has(PictureRTF(bmp, zvrtfSaveEMFDefault), "\\dibitmap0"));
  qzrtest::TTestImageList list(1, 2, 4, 4);
  TMemoryStream ms;
  RTFWriteImageListPicture(ms, &list, 0, zvrtfSaveEMFDefault);
  EXPECT_TRUE(Has(TZVFTest::Str(ms), "\\wmetafile8")) << TZVFTest::Str(ms);
}

// Our EMF taken apart by Python from the published record layout: the header with its extensions, one
// stretch-DIB record whose bitmap holds the pixels top row first after turning, and the end of file.
TEST(RTFPictures, OurEnhancedMetafileParsesRecordByRecord) {
  // Six different pixels, so that a wrong row order or swapped red and blue would show. Three
  // pixels take 9 bytes, padded to 12, which tests the row padding too.
  const std::vector<uint8_t> emf =
      MakeBitmapEnhancedMetafile(*PixelBitmap(3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080}));
  const std::optional<std::string> out = RunPython(R"(import os, struct
b = open(os.environ['QZR_INPUT'], 'rb').read()
recs, pos = [], 0
while pos + 8 <= len(b):
    t, n = struct.unpack_from('<II', b, pos)
    if n < 8 or n % 4 or pos + n > len(b):
        print('bad record at', pos); break
    recs.append((t, b[pos:pos + n])); pos += n
print('types', *[t for t, _ in recs], 'rest', len(b) - pos)
h = recs[0][1]
sig, ver, nbytes, nrec, nhandles, _, ndesc, offdesc, npal = struct.unpack_from('<IIIIHHIII', h, 40)
print('header', len(h), hex(sig), hex(ver), nbytes == len(b), nrec, nhandles, ndesc, offdesc, npal)
print('bounds', *struct.unpack_from('<4i', h, 8), 'frame', *struct.unpack_from('<4i', h, 24))
dev, mm, um = struct.unpack_from('<2i', h, 72), struct.unpack_from('<2i', h, 80), struct.unpack_from('<2i', h, 100)
print('dpi', dev[0] * 25.4 / mm[0], dev[1] * 25.4 / mm[1], dev[0] * 25400 / um[0], struct.unpack_from('<3I', h, 88))
s = recs[1][1]
x, y, xs, ys, cxs, cys, offbmi, cbbmi, offbits, cbbits, usage, rop, cxd, cyd = struct.unpack_from('<6i6I2i', s, 24)
print('stretch', x, y, xs, ys, cxs, cys, cxd, cyd, usage, hex(rop), offbits + cbbits == len(s))
size, w, hh, planes, bits, comp = struct.unpack_from('<IiiHHI', s, offbmi)
print('dib', size, w, hh, planes, bits, comp, cbbmi)
row = (w * bits + 31) // 32 * 4
px = []
for yy in range(hh):
    line = s[offbits + (hh - 1 - yy) * row:]
    px += ['%02x%02x%02x' % (line[3 * i + 2], line[3 * i + 1], line[3 * i]) for i in range(w)]
print('pixels', *px)
print('eof', *struct.unpack_from('<III', recs[-1][1], 8))
)",
                                                   {emf.begin(), emf.end()});
  if (!out) GTEST_SKIP() << "no Python";
  // The three records are the header (1), the stretch-DIB (81) and the end (14). Bounds include
  // their last pixel, so a 3 x 2 picture ends at 2 and 1, and the frame in hundredths of a
  // millimetre likewise ends at 78 and 52. Device size over millimetres must come to 96 pixels per
  // inch, or readers would scale the picture.
  EXPECT_EQ(*out, "types 1 81 14 rest 0\n"
                  "header 108 0x464d4520 0x10000 True 3 1 0 0 0\n"
                  "bounds 0 0 2 1 frame 0 0 78 52\n"
                  "dpi 96.0 96.0 96.0 (0, 0, 0)\n"
                  "stretch 0 0 0 0 3 2 3 2 0 0xcc0020 True\n"
                  "dib 40 3 2 1 24 0 40\n"
                  "pixels ff0000 00ff00 0000ff ffffff 000000 808080\n"
                  "eof 0 16 20\n");
}

// LibreOffice draws both our metafiles at the picture's goal size with its colours: a picture of a red
// and a blue half converted to PDF and rendered by poppler at 96 pixels per inch. Skipped without soffice
// or pdftoppm.
TEST(RTFPictures, LibreOfficeDrawsOurMetafilesAtTheirGoalSize) {
  int status = 0;
  RunCommand("command -v soffice && command -v pdftoppm", status);
  if (status != 0) GTEST_SKIP() << "soffice or pdftoppm is not installed";
  const qzrtest::TDocumentModelScope model;
  constexpr int W = 48, H = 24;
  std::vector<uint32_t> rgb;
  // The left half is red and the right half blue, so a mirrored picture or swapped colour channels
  // cannot pass.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) rgb.push_back(x < W / 2 ? 0xFF0000u : 0x0000FFu);
  TPngImage png;
  png.Assign(*PixelBitmap(W, H, rgb));
  TempDir dir;
  const struct {
    const char* Name;
    TZVRTFOptions Options;
    const char* Word;
  } cases[] = {{"wmf", 0, "\\wmetafile8"}, {"emf", zvrtfSaveEMFDefault, "\\emfblip"}};
  std::string files;
  for (const auto& c : cases) {
    const std::string pict = PictureRTF(png, c.Options);
    ASSERT_TRUE(Has(pict, c.Word)) << pict;
    // A minimal document around the picture, with the A4 page and margins set explicitly so the
    // picture does not depend on defaults.
    const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\paperw11906\\paperh16838\\margl1440"
                            "\\margr1440\\margt1440\\margb1440\\pard\\plain " + pict + "\\par}";
    WriteAll(dir.File(std::string(c.Name) + ".rtf"), {rtf.begin(), rtf.end()});
    files += " '" + dir.File(std::string(c.Name) + ".rtf") + "'";
  }
  // The separate profile folder keeps the run apart from the user's settings and from an office
  // program that is already open. One run converts both files.
  const std::string log = RunCommand("cd '" + dir.File("") + "' && soffice -env:UserInstallation=file://" +
                                         dir.File("profile") + " --headless --convert-to pdf" + files,
                                     status);
  ASSERT_EQ(status, 0) << log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string prefix = dir.File(c.Name);
    // At 96 pixels per inch one pixel of the page is one pixel of the picture (15 twips), so the
    // boxes below can be compared with W and H directly.
    const std::string rendered = RunCommand("pdftoppm -r 96 -f 1 -l 1 '" + prefix + ".pdf' '" + prefix + "'", status);
    ASSERT_EQ(status, 0) << rendered;
    const std::vector<unsigned char> ppm = ReadAll(prefix + "-1.ppm");
    int pw = 0, ph = 0, maxv = 0, used = 0;
    // %n stores how many characters were read but does not count as a converted value, so success
    // is 3. One blank character separates the header from the pixels, hence the 1 added below.
    ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %d %d %d%n", &pw, &ph, &maxv, &used), 3);
    const size_t start = size_t(used) + 1;
    ASSERT_GE(ppm.size(), start + size_t(pw) * size_t(ph) * 3);
    // The bounding box of each colour (a pixel counts when it is clearly that colour).
    struct TBox {
      // Starts as an empty box: the first pixel found replaces all four limits, and a Right still
      // at -1 means that the colour was not found.
      int Left = INT32_MAX, Top = INT32_MAX, Right = -1, Bottom = -1;
    } red, blue;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const unsigned char* p = &ppm[start + (size_t(y) * size_t(pw) + size_t(x)) * 3];
        // Pixels blended at an edge pass neither test and are skipped, which can make a box one
        // pixel smaller. The comparisons below allow for that.
        TBox* box = p[0] > 200 && p[1] < 60 && p[2] < 60 ? &red : p[2] > 200 && p[0] < 60 && p[1] < 60 ? &blue : nullptr;
        if (!box) continue;
        box->Left = std::min(box->Left, x), box->Right = std::max(box->Right, x);
        box->Top = std::min(box->Top, y), box->Bottom = std::max(box->Bottom, y);
      }
    ASSERT_GE(red.Right, 0);
    ASSERT_GE(blue.Right, 0);
    EXPECT_NEAR(red.Right - red.Left + 1, W / 2, 1);
    EXPECT_NEAR(blue.Right - blue.Left + 1, W / 2, 1);
    EXPECT_NEAR(red.Bottom - red.Top + 1, H, 1);
    EXPECT_NEAR(blue.Bottom - blue.Top + 1, H, 1);
    // Right is the last red pixel, so touching halves give a distance of 1; with the tolerance, 0
    // to 2 passes.
    EXPECT_NEAR(blue.Left - red.Right, 1, 1); // side by side, red first
    EXPECT_NEAR(blue.Top, red.Top, 1);
  }
}

TEST(RTFPictures, GifFirstFrameThroughGiflib) {
  // A 2 x 1 GIF written by hand: a two-colour table (red, blue), pixels 0 and 1.
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF,
                                    0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B};
  std::unique_ptr<TBitmap> b = DecodeGifFirstFrame(gif);
  ASSERT_EQ(b->GetWidth(), 2);
  EXPECT_EQ(b->ScanLine(0)[2], 0xFF); // red
  EXPECT_EQ(b->ScanLine(0)[0], 0x00);
  // The second pixel starts at byte 4, as each takes four bytes: blue is at 4 and red at 6.
  EXPECT_EQ(b->ScanLine(0)[4], 0xFF); // blue
  EXPECT_EQ(b->ScanLine(0)[6], 0x00);
  // Ends inside the screen size, just after the signature. Damaged data raises an exception
  // instead of giving a null or empty bitmap.
  EXPECT_THROW(DecodeGifFirstFrame({'G', 'I', 'F', '8', '9', 'a', 1}), EInvalidGraphic);
  std::vector<uint8_t> huge = gif;
  // Bytes 6 to 9 are the width and height of the screen in the GIF header. A size of about four
  // thousand million pixels has to be refused rather than decoded.
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF; // 65535 x 65535
  EXPECT_THROW(DecodeGifFirstFrame(huge), EInvalidGraphic);
}

// ----- The view's saves: headers and footers, selections ---------------------------------------------------

class RTFViewSaves : public RTFWriter {
public:
  // The view and the header document share one sheet, so the plain header tests need no re-basing;
  // the foreign sheet has a test of its own. The header is set in each test, not here, because the
  // first check needs a view without reading settings.
  RTFViewSaves() {
    View.SetStyle(&Sheet);
    View.RTFOptions() = zvrtfSaveHeaderFooter;
    auto item = NewItemForStyle(0, &View.Data());
    View.Data().AppendItemObject("body", std::move(item), false);
    Add("first page", 0, true, &Header);
  }
  std::string SaveStream(bool selection = false) {
    TMemoryStream ms;
    EXPECT_TRUE(View.RTFSaveStream(ms, selection));
    return Str(ms);
  }
  std::string SaveFile() {
    // The folder lives until the end of this method, so the file is read into memory before the
    // path goes away.
    TempDir dir;
    const std::string path = dir.File("out.rtf");
    EXPECT_TRUE(View.RTFSaveFile(Utf8ToUtf16(path), false));
    const auto bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
  }
  TCustomZevoVeve View;
  TZVFDoc Header{Sheet};
};

TEST_F(RTFViewSaves, FirstPageHeaderGoesThroughTheStreamOnly) {
  EXPECT_FALSE(Has(SaveStream(), "{\\headerf")); // no reading settings yet: the save makes none
  // Checked before the next line, because RTFReadProperties() creates the settings when they are
  // missing, while this accessor only looks.
  EXPECT_EQ(View.ExistingRTFReadProperties(), nullptr);
  View.RTFReadProperties()->SetHeaderFooter(zvhfFirstPageHeader, &Header);
  EXPECT_TRUE(Has(SaveStream(), "{\\headerf \r\n\\pard")) << SaveStream();
  EXPECT_TRUE(Has(SaveStream(), "first page\\par}"));
  // A save to a file leaves out a first-page header when it is the only one set. Once a footer is
  // set as well, below, the file gets both.
  EXPECT_FALSE(Has(SaveFile(), "{\\headerf"));
  View.RTFReadProperties()->SetHeaderFooter(zvhfFooter, &Header);
  const std::string file = SaveFile();
  EXPECT_TRUE(Has(file, "{\\footer ") && Has(file, "{\\headerf ")) << file;
  // Selections never get them, nor does a view without the option.
  EXPECT_FALSE(Has(SaveStream(true), "{\\header"));
  View.RTFOptions() = 0;
  EXPECT_FALSE(Has(SaveStream(), "{\\footer"));
}

TEST_F(RTFViewSaves, ForeignSheetsAddStylesForTheSaveOnly) {
  TZVStyle other;
  // The foreign style has number 0, which is Arial in the view's sheet. If the item kept its
  // number, the header would come out in the wrong font with no error.
  other.TextStyles()->Clear();
  TFontInfo* f = other.TextStyles()->AddStyle();
  f->FontName = u"Georgia";
  f->Unicode = false;
  TZVFDoc foreign(other);
  Add("foreign", 0, true, &foreign);
  View.RTFReadProperties()->SetHeaderFooter(zvhfHeader, &foreign);
  // Taken before the save and compared after it, both for the save that adds a style and for the
  // refused one.
  const int count = Sheet.TextStyles()->Count();
  const std::string rtf = SaveStream();
  EXPECT_TRUE(Has(rtf, "Georgia;}")) << rtf;
  EXPECT_TRUE(Has(rtf, "{\\header ")) << rtf;
  EXPECT_TRUE(Has(rtf, "foreign\\par}")) << rtf;
  EXPECT_EQ(Sheet.TextStyles()->Count(), count);
  // Foreign style templates: False, nothing written, the sheet as it was.
  View.Data().UseStyleTemplates = true;
  foreign.UseStyleTemplates = true;
  TMemoryStream ms;
  EXPECT_FALSE(View.RTFSaveStream(ms, false));
  EXPECT_EQ(ms.GetSize(), 0);
  EXPECT_EQ(Sheet.TextStyles()->Count(), count);
}

TEST_F(RTFViewSaves, SelectionsWriteTheSelectedPartAndTheListMarker) {
  TZVListLevel* level = Sheet.ListStyles()->AddStyle()->Levels()->AddLevel();
  level->ListType = zvlstDecimal;
  level->FormatString = u"%0:s.";
  TZevoVeveZVData& d = View.Data();
  d.ClearItems();
  AddItem(std::make_unique<TZVMarkerItemInfo>(&d, 0, 0, 0, false), true, &d);
  d.AddMarkerToList(d.CountItems() - 1);
  Add("abcdef", 0, false, &d);
  Add("next", 0, true, &d);
  // Offsets count from 1 and the last one is exclusive, so 3 to 5 in "abcdef" is "cd". The marker
  // is item 0, outside the bounds, and is still written because its paragraph is a list entry.
  TZVSaveBounds b;
  b.FirstItem = 1;
  b.FirstOffs = 3;
  b.LastItem = 1;
  b.LastOffs = 5;
  TZVRTFWriteParams p;
  p.SelectionOnly = true;
  TMemoryStream ms;
  ASSERT_TRUE(RTFWriteBounds(d, ms, b, p));
  const std::string rtf = Str(ms);
  EXPECT_TRUE(Has(rtf, "{\\listtext\\pard\\plain")) << rtf;
  EXPECT_TRUE(Has(rtf, "\\ls1\\ilvl0 \\plain \\f0\\fs20 cd}")) << rtf; // no "\par": the paragraph goes on
  // For six characters, 7 is the position after the last one. The selection now reaches the end of
  // the paragraph, so "\par" is written, which it was not for "cd".
  b.LastOffs = 7;
  TMemoryStream ms2;
  ASSERT_TRUE(RTFWriteBounds(d, ms2, b, p));
  EXPECT_TRUE(Has(Str(ms2), "cdef\\par}")) << Str(ms2);
  // The same bounds through the function that returns a string: the number "1." is the one the
  // marker has in the whole document.
  EXPECT_TRUE(Has(SelectionAsRTF(d, b), "{\\listtext\\pard\\plain\\f0\\fs16 1.\\tab}\\ls1\\ilvl0 \\plain \\f0\\fs20 cdef\\par}"));
}

} // namespace
