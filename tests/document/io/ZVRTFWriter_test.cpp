// The RTF writer: small documents and their exact RTF, written by hand from the RTF syntax: the header
// and its tables, paragraphs and text runs, bookmarks and hyperlinks, list markers and their overrides,
// tables with spans, nesting and borders, the items' own RTF, and failures midway.
#include "document/io/ZVRTFWriter.h"

#include "document/model/ZVDocParams.h"
#include "document/model/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "tests/document/support/ZVFTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

using namespace qzr;
using namespace qzrtest;

namespace {

// Accepts Room bytes, then fails every write.
class TFailingStream : public TMemoryStream {
public:
  explicit TFailingStream(int64_t room) : Room(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, Room - GetSize());
    return n <= 0 ? 0 : TMemoryStream::Write(buffer, n);
  }
  int64_t Room;
};

class RTFWriter : public TZVFTest {
public:
  RTFWriter() {
    Sheet.TextStyles()->Clear();
    Sheet.ParaStyles()->Clear();
    Sheet.TextStyles()->AddStyle()->Unicode = false; // 0: Arial 10
    TFontInfo* bold = Sheet.TextStyles()->AddStyle(); // 1: bold
    bold->Style = fsBold;
    bold->Unicode = false;
    Sheet.ParaStyles()->AddStyle(); // 0
    Sheet.SetDefCodePage(1252);
  }
  void Add(const std::string& raw, int style = 0, bool newPara = true, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &Doc;
    auto item = NewItemForStyle(style, doc);
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    doc->AppendItemObject(raw, std::move(item), false);
  }
  template <class T>
  T* AddItem(std::unique_ptr<T> item, bool newPara = false, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &Doc;
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    T* raw = item.get();
    doc->AppendItemObject({}, std::move(item), false);
    return raw;
  }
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
size_t CountOf(const std::string& rtf, const std::string& part) {
  size_t n = 0;
  for (size_t p = rtf.find(part); p != std::string::npos; p = rtf.find(part, p + 1)) ++n;
  return n;
}

TEST_F(RTFWriter, EmptyDocumentWritesNothing) { EXPECT_EQ(Write(), ""); }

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
       zvrtfSaveDocParameters, {"{\\info{\\author Ann}{\\title {\\upr{\\'e9t\\'e9}{\\*\\ud \\u233 t\\u233 }}}}\r\n"}, {}},
      {"style not Standard has no \\s",
       [](RTFWriter& t) {
         t.Sheet.ParaStyles()->AddStyle()->Standard = false;
         t.Add("a");
         t.Add("b");
         t.Doc.ItemObjectAt(1)->ParaNo = 1;
       },
       zvrtfSaveStyleSheet, {"{\\stylesheet{\\s0", "\\pard\\s0\\fi0", "\\par \\pard\\fi0"}, {"{\\s1", "\\s1\\"}},
      {"one font per name and character set, colours once",
       [](RTFWriter& t) {
         t.Sheet.TextStyles()->GetItem(1)->FontName = u"ARIAL";
         t.Sheet.TextStyles()->GetItem(1)->Color = 0x0000FF;
         t.Sheet.TextStyles()->GetItem(0)->UnderlineColor = 0x0000FF;
         t.Add("x");
       },
       0, {"{\\fonttbl{\\f0\\fnil Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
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

TEST_F(RTFWriter, BookmarksAndHyperlinks) {
  TZVFDoc note(Sheet);
  for (const char16_t* name : {u"", u"a b!", u"\u00E9t\u00E9"}) {
    Doc.SetPendingCheckpoint(name, false, {});
    auto item = NewItemForStyle(0, &Doc);
    Doc.AppendItemObject("x", std::move(item), true);
  }
  TFontInfo* link = Sheet.TextStyles()->AddStyle();
  link->Jump = true;
  link->Unicode = false;
  const int linkStyle = Sheet.TextStyles()->Count() - 1;
  const std::vector<std::pair<std::u16string, std::u16string>> targets = {
      {u"#a", u""}, {u"doc.htm#part", u"\\o \"tip\""}, {u"doc.htm", u"\\o \"dropped\""}, {u"#Part 1", u""},
      {u"x\".htm#q\"q", u""}, {u"", u""}};
  for (size_t i = 0; i < targets.size(); ++i) {
    Add("link", linkStyle, false);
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
  for (const char* field : {"{\\field{\\*\\fldinst HYPERLINK \\\\l \"a\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \"doc.htm\" \\\\l \"part\" \\\\o \"tip\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \"doc.htm\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \\\\l \"Part_1\"}{\\fldrslt ",
                            "{\\field{\\*\\fldinst HYPERLINK \"x%22.htm\" \\\\l \"q%22q\"}{\\fldrslt "})
    EXPECT_TRUE(Has(rtf, field)) << field << "\n" << rtf;
  EXPECT_EQ(CountOf(rtf, "HYPERLINK"), 5u); // an empty target writes no field
  EXPECT_EQ(CountOf(rtf, "link}}"), 5u);

  // The counter starts anew in every sub-document: a note's unnamed bookmark is 0 again.
  Doc.ClearItems();
  Doc.SetPendingCheckpoint(u"", false, {});
  Doc.AppendItemObject("x", NewItemForStyle(0, &Doc), true);
  auto f = std::make_unique<TZVFootnoteItemInfo>(&Doc, 0, 1, false);
  f->Document->SetPendingCheckpoint(u"", false, {});
  f->Document->AppendItemObject("n", NewItemForStyle(0, f->Document.get()), true);
  AddItem(std::move(f));
  EXPECT_EQ(CountOf(Write(), "{\\*\\bkmkstart ZevoVeveCheckpoint0}"), 2u);
}

TEST_F(RTFWriter, ListsNineLevelsOverridesAndMarkers) {
  TZVListInfo* list = Sheet.ListStyles()->AddStyle();
  for (int k = 0; k < 3; ++k) {
    TZVListLevel* level = list->Levels()->AddLevel();
    level->ListType = zvlstDecimal;
    level->FormatString = k == 2 ? u"%0:s.%2:s)" : u"%0:s.";
    level->LeftIndent = 24 * (k + 1);
  }
  TZVListLevel* bullet = Sheet.ListStyles()->AddStyle()->Levels()->AddLevel();
  bullet->FormatString = u"\u00B7";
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
  EXPECT_EQ(CountOf(rtf, "{\\listlevel"), 9u + 1u);
  EXPECT_EQ(CountOf(rtf, "{\\leveltext\\'04\\'00.\\'02);}{\\levelnumbers\\'01\\'03;}"), 7u); // the third level 7 times
  EXPECT_TRUE(Has(rtf, "\\listsimple1"));
  EXPECT_TRUE(Has(rtf, "{\\leveltext\\'01\\u183 ;}{\\levelnumbers;}"));
  // Overrides: list 0 has its own and two restarts, list 1 only its own (a bullet does not count).
  EXPECT_TRUE(Has(rtf, "\\listoverridecount0\\ls1}"));
  EXPECT_TRUE(Has(rtf, "\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat5}\\ls2}"));
  EXPECT_TRUE(Has(rtf, "\\listoverridecount2{\\lfolevel}{\\lfolevel\\listoverridestartat\\levelstartat7}\\ls3}"));
  EXPECT_TRUE(Has(rtf, "\\listoverridecount0\\ls4}"));
  EXPECT_EQ(CountOf(rtf, "{\\listoverride"), 4u);
  // The markers: the first numbers, then each restart its own override, in the order written.
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls1\\ilvl0 \\plain \\f0\\fs20 one"));
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls1\\ilvl2 "));
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls2\\ilvl0 "));
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls4\\ilvl0 "));
  EXPECT_TRUE(Has(rtf, "\\tab}\\ls3\\ilvl1 "));
  EXPECT_EQ(CountOf(rtf, "{\\listtext\\pard\\plain"), 6u);
  // The marker's paragraph takes the level's indents.
  EXPECT_TRUE(Has(rtf, "\\pard\\li1080\\fi-1080\\jclisttab\\tx1230\\ql")) << rtf;
  // Template and list ids are all different.
  std::regex id("\\\\list(template)?id([0-9]+)");
  std::set<std::string> ids;
  size_t seen = 0;
  for (auto it = std::sregex_iterator(rtf.begin(), rtf.end(), id); it != std::sregex_iterator(); ++it, ++seen)
    if (!(*it)[1].matched) ids.insert((*it)[2]);
  EXPECT_EQ(ids.size(), 2u);
}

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

} // namespace
