// The DocX package of small documents: the entries, parts and relationships they give, read back with our
// own zip reading (zlib's raw inflate) and checked by tests/support/check_docx.py (zipfile, xml.etree,
// the schema sequences, python-docx).
#include "document/io/ZVDocX.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/graphics/Graphics.h"
#include "document/model/ZVDocParams.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVSeqItem.h"
#include "document/table/ZVTable.h"
#include "platform/Exceptions.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <map>
#include <regex>

using namespace qzr;
using namespace qzrtest;

namespace {

// Holds one archive read back: Names keeps the order in which the entries stand in the package,
// duplicates included, and Data gives an entry's inflated bytes by name.
struct TEntries {
  std::vector<std::string> Names;
  std::map<std::string, std::string> Data;
  // An absent entry reads as an empty string and is not inserted. A search in a missing part
  // therefore ends in npos, and a test can state that a part is absent by comparing it with "".
  // The reference points into Data, so it lasts only as long as the TEntries object.
  const std::string& operator[](const std::string& name) const {
    static const std::string none;
    auto it = Data.find(name);
    return it == Data.end() ? none : it->second;
  }
};

// Reads n bytes at offset at as a little-endian number, starting from the last byte and shifting
// the earlier ones in below it: 50 4B 03 04 gives 0x04034B50. It does no bounds check, so the
// caller has to know that the bytes are there.
uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + size_t(i)]);
  return v;
}

// The entries of an archive in their order, each inflated.
TEntries ReadZip(const std::string& zip) {
  // Walks the local file headers from the front instead of using the central directory, whose
  // different signature ends the loop. This counts on headers that carry the packed and full sizes
  // themselves and have no extra field, because the data is taken to start right after the name.
  TEntries e;
  size_t pos = 0;
  while (pos + 30 <= zip.size() && Le(zip, pos, 4) == 0x04034B50) {
    const uint32_t packed = Le(zip, pos + 18, 4), size = Le(zip, pos + 22, 4), nameLen = Le(zip, pos + 26, 2);
    const std::string name = zip.substr(pos + 30, nameLen);
    // The spare byte keeps the output buffer from being empty for an entry of size 0. It also lets
    // an entry that inflates past its declared size come out longer instead of being cut to the
    // expected length.
    std::string out(size + 1, '\0');
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data without a zlib header or checksum,
    // which is how zip stores it.
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + pos + 30 + nameLen));
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    // Cut to what inflate really produced, which drops the spare byte and leaves a damaged entry
    // visibly short.
    out.resize(z.total_out);
    inflateEnd(&z);
    e.Names.push_back(name);
    e.Data[name] = out;
    pos += 30 + nameLen + packed;
  }
  return e;
}

// Counts matches that may overlap, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The fixture of the package tests. A test builds its document in View on the inherited Sheet,
// Save writes it to memory and returns the entries, and Check runs the external script over the
// bytes of that same save. Check must therefore follow a Save, and it judges only the latest one.
class DocX : public TZVFTest {
public:
  // Appends a link text style to the sheet and remembers its index as well as its pointer, because
  // items name their style by index. The hyperlink hook is installed here, so each save in each
  // test can resolve its links through Targets.
  DocX() {
    View.SetStyle(&Sheet);
    Link = Sheet.TextStyles()->AddStyle();
    Link->Jump = true;
    LinkStyle = Sheet.TextStyles()->Count() - 1;
    View.Data().OnWriteHyperlink = [this](TCustomZVData*, int id, TCustomZVData*, int, TZVSaveFormat,
                                          UnicodeString& target, UnicodeString&) {
      // The count test keeps the lookup from adding an entry for an unknown id; such a link gets
      // an empty target.
      target = Targets.count(id) ? Targets[id] : UnicodeString();
    };
  }
  TZevoVeveZVData& D() { return View.Data(); }
  // Appends a text item to any document, be it the body, a table cell, a note or a header. With
  // newPara false the item is marked as continuing the paragraph of the item before it. The
  // options are assigned, not combined, so whatever the new item carried is replaced.
  void Text(TCustomZVData& doc, const char* text, bool newPara, int style = 0) {
    auto item = NewItemForStyle(style, &doc);
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    doc.AppendItemObject(text, std::move(item), false);
  }
  // Adds a link to the current paragraph. The jump index can be set only after the append, on the
  // item that is now last, and it is the key under which the hook later finds the target. Calling
  // this twice with one jump number replaces the target for both items.
  void LinkText(const char* text, int jump, const char16_t* target) {
    Text(D(), text, false, LinkStyle);
    D().ItemObjectAt(D().CountItems() - 1)->JumpIndex = jump;
    Targets[jump] = target;
  }
  // The counterpart of Text for items without text of their own. The document takes over the item,
  // so a test that still needs it must keep a raw pointer or find it again by index.
  void Add(TCustomZVData& doc, std::unique_ptr<TCustomZVItemInfo> item, bool newPara) {
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    doc.AppendItemObject({}, std::move(item), false);
  }
  // Saves to memory, keeps the raw package in Bytes for Check, and unpacks it. A failed save is
  // recorded as a test failure but does not stop the test, which then goes on with whatever was
  // written.
  TEntries Save(bool selection = false) {
    TMemoryStream ms;
    EXPECT_TRUE(View.DocXSaveStream(ms, selection));
    Bytes = Str(ms);
    return ReadZip(Bytes);
  }
  // check_docx.py over the last package: empty when every check passed.
  std::string Check() {
    // The script reads a real file, so the package goes into a temporary folder that lives until
    // the command has finished.
    TempDir dir;
    const std::string path = dir.File("t.docx");
    WriteAll(path, {Bytes.begin(), Bytes.end()});
    int status = 0;
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : QZR_PYTHON;
    const std::string out =
        RunCommand("'" + python + "' '" + QZR_SOURCE_DIR + "/tests/support/check_docx.py' '" + path + "'", status);
    // The exit status alone decides: output printed along with status 0 is ignored. A script that
    // fails without printing anything still gives a text such as "status 1", so a silent failure
    // cannot pass for success.
    return status == 0 ? std::string() : out.empty() ? "status " + std::to_string(status) : out;
  }
  // Adds a list style with one level per given type. Lists are numbered in the order of these
  // calls, and that number is what Marker takes, so moving an AddList call changes which list the
  // markers of a test mean. Bullets get a fixed sign; the other types get their own number
  // followed by a dot.
  TZVListInfo* AddList(std::initializer_list<TZVListType> types) {
    TZVListInfo* list = Sheet.ListStyles()->AddStyle();
    for (TZVListType t : types) {
      TZVListLevel* level = list->Levels()->AddLevel();
      level->ListType = t;
      level->FormatString = t == zvlstBullet ? u"\u2022" : u"%0:s.";
    }
    return list;
  }
  // Appends a marker and then registers it by its index, which exists only after the append. The
  // value at is the start number that goes with restart. The text after a marker is added with
  // newPara false so that it lands in the marker's paragraph. The returned pointer belongs to the
  // document and dies when its items are cleared.
  TZVMarkerItemInfo* Marker(int list, int level, bool restart, int at = 1) {
    auto m = std::make_unique<TZVMarkerItemInfo>(&D(), list, level, at, restart);
    TZVMarkerItemInfo* p = m.get();
    D().AppendItemObject({}, std::move(m), false);
    D().AddMarkerToList(D().CountItems() - 1);
    return p;
  }
  // A picture item holding a PNG made from a 2 by 2 bitmap. The alignment decides how it is
  // written: the default stands in the line, while zvvaLeft gives an anchored picture with text
  // flowing around it.
  std::unique_ptr<TZVGraphicItemInfo> Picture(TZVVAlign align = zvvaBaseline) {
    auto png = std::make_unique<TPngImage>();
    TBitmap b;
    b.SetSize(2, 2);
    png->Assign(b);
    return std::make_unique<TZVGraphicItemInfo>(&D(), align, std::move(png));
  }

  TCustomZevoVeve View;
  // The style itself belongs to the sheet; LinkStyle is its index there, taken right after it was
  // added.
  TFontInfo* Link = nullptr;
  int LinkStyle = 0;
  // Link targets by jump index, read by the hook while a save runs, so they have to be filled
  // before Save.
  std::map<int, UnicodeString> Targets;
  // The package of the latest Save, replaced by the next one.
  std::string Bytes;
};

// A note without page settings goes out on the viewer's page: A4 with 10 mm (38 pixel) margins.
const std::string kViewerPage = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"570\" w:right=\"570\" "
                                "w:bottom=\"570\" w:left=\"570\" w:header=\"570\" w:footer=\"570\" w:gutter=\"0\"/></w:sectPr>";

TEST_F(DocX, APlainDocumentGivesSixEntriesInOrder) {
  Text(D(), "Hello", true);
  const TEntries e = Save();
  EXPECT_EQ(e.Names, (std::vector<std::string>{"word/document.xml", "word/fontTable.xml", "word/styles.xml",
                                                "word/_rels/document.xml.rels", "_rels/.rels", "[Content_Types].xml"}));
  const std::string& doc = e["word/document.xml"];
  // The XML declaration is 55 characters and the line end adds two, hence 57. The package uses CR
  // LF after it.
  EXPECT_EQ(doc.substr(0, 57), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
  // The section properties close the body directly after the last paragraph. The 570 in them is 38
  // pixels at 15 twips each, 1440 twips to the inch over 96 pixels.
  EXPECT_NE(doc.find("<w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p>" + kViewerPage + "</w:body></w:document>"),
            std::string::npos)
      << doc;
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, AnEmptyDocumentWritesTheFrameOnly) {
  const TEntries e = Save();
  // No paragraph is made up for a document without items: the section properties are the body's
  // only child.
  EXPECT_NE(e["word/document.xml"].find("<w:body>" + kViewerPage + "</w:body></w:document>"), std::string::npos);
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, PicturesAreStoredOnceEachWithTheirRelationshipAndOneDefaultPerExtension) {
  Text(D(), "Pictures", true);
  Add(D(), Picture(), false);
  Add(D(), Picture(zvvaLeft), false);
  const TEntries e = Save();
  // The media files come ahead of the document part in the archive. Two pictures with equal
  // content still get a file each, since the numbering goes by picture item and not by image.
  EXPECT_EQ(e.Names[0], "word/media/img1.png");
  EXPECT_EQ(e.Names[1], "word/media/img2.png");
  const std::string& rels = e["word/_rels/document.xml.rels"];
  EXPECT_NE(rels.find("Id=\"prId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                      "Target=\"media/img1.png\""),
            std::string::npos);
  // Content types are declared by extension, so two PNG files must give one Default element and
  // not two.
  EXPECT_EQ(Count(e["[Content_Types].xml"], "<Default Extension=\"png\" ContentType=\"image/png\"/>"), 1u);
  const std::string& doc = e["word/document.xml"];
  // The first picture is written in the line, the second, aligned left, as an anchor. Standing at
  // the left it leaves its right side to the text, hence the wrapText value.
  EXPECT_NE(doc.find("<wp:inline"), std::string::npos);
  EXPECT_NE(doc.find("<wp:anchor"), std::string::npos);
  EXPECT_NE(doc.find("<wp:align>left</wp:align>"), std::string::npos);
  EXPECT_NE(doc.find("<wp:wrapSquare wrapText=\"right\"/>"), std::string::npos);
  EXPECT_NE(doc.find("r:embed=\"prId2\""), std::string::npos);
  // The first byte of a PNG signature is not a letter, so the comparison starts at the second.
  EXPECT_EQ(e["word/media/img1.png"].substr(1, 3), "PNG");
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, NotesGoToTheirPartsWithIdsFromOne) {
  Text(D(), "Text", true);
  // Adds a note the way the model needs it: the item goes into the body, is registered as a
  // sequence item by its new index, and then its own document receives the reference mark and the
  // text. The raw pointer is taken before the move and stays good because the body now owns the
  // same object.
  auto note = [&](std::unique_ptr<TCustomZVNoteItemInfo> n, const char* text) {
    TCustomZVNoteItemInfo* p = n.get();
    Add(D(), std::move(n), false);
    D().AddSeqItemToList(D().CountItems() - 1);
    p->Document->AppendItemObject({}, std::make_unique<TZVNoteReferenceItemInfo>(p->Document.get(), 0), false);
    Text(*p->Document, text, false);
  };
  note(std::make_unique<TZVFootnoteItemInfo>(&D(), 0, 1, false), " first");
  note(std::make_unique<TZVEndnoteItemInfo>(&D()), " end");
  note(std::make_unique<TZVFootnoteItemInfo>(&D(), 0, 1, false), " second");
  // A rule in a note and one in the text: each has an id of its own in the package.
  Add(D(), std::make_unique<TZVBreakItemInfo>(&D(), 1, 0, clNone), true);
  // Item 1 is the first footnote: the text is item 0, the three notes are 1 to 3 and the rule in
  // the body is 4.
  static_cast<TCustomZVNoteItemInfo*>(D().ItemObjectAt(1))->Document->AppendItemObject(
      {}, std::make_unique<TZVBreakItemInfo>(&D(), 1, 0, clNone), false);
  const TEntries e = Save();
  // Gives an entry's position in the archive, or the number of entries when it is absent. An
  // absent part would thus seem to come last, so the presence of the note parts rests on the
  // content checks further down.
  const auto at = [&](const char* n) { return std::find(e.Names.begin(), e.Names.end(), n) - e.Names.begin(); };
  EXPECT_GT(at("word/footnotes.xml"), at("word/styles.xml"));
  EXPECT_GT(at("word/endnotes.xml"), at("word/footnotes.xml"));
  const std::string& doc = e["word/document.xml"];
  // Footnotes and endnotes count separately, each from 1, so the endnote between the two footnotes
  // shares the id 1 and leaves the second footnote at 2. The separator takes -1 and stays out of
  // that count.
  EXPECT_NE(doc.find("<w:footnoteReference w:id=\"1\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:endnoteReference w:id=\"1\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:footnoteReference w:id=\"2\"/>"), std::string::npos);
  const std::string& foot = e["word/footnotes.xml"];
  EXPECT_NE(foot.find("<w:footnote w:type=\"separator\" w:id=\"-1\">"), std::string::npos);
  EXPECT_NE(foot.find("<w:footnote w:id=\"2\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> "
                      "second</w:t></w:r></w:p></w:footnote>"),
            std::string::npos)
      << foot;
  EXPECT_NE(e["word/endnotes.xml"].find("<w:endnoteRef/>"), std::string::npos);
  EXPECT_NE(e["word/_rels/document.xml.rels"].find("Id=\"rIdFn\""), std::string::npos);
  const std::string& types = e["[Content_Types].xml"];
  EXPECT_LT(types.find("/word/document.xml"), types.find("/word/footnotes.xml"));
  // Searching both parts joined together shows that the two rules do not share an id: had each
  // part counted from 1, hr1 would occur twice and hr2 not at all.
  EXPECT_EQ(Count(foot + doc, "id=\"hr1\""), 1u);
  EXPECT_EQ(Count(foot + doc, "id=\"hr2\""), 1u);
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, HyperlinksShareAnElementAndNumberTheirRelationshipsPerPart) {
  Text(D(), "See ", true);
  LinkText("one", 0, u"http://example.com/a?b=1&c=\"2\"<");
  LinkText(" link", 0, u"http://example.com/a?b=1&c=\"2\"<");
  Text(D(), " and ", false);
  LinkText("again", 1, u"http://example.com/a?b=1&c=\"2\"<");
  LinkText(" a file", 2, u"C:\\docs\\x.doc");
  LinkText(" an anchor", 3, u"#part one");
  const TEntries e = Save();
  const std::string& doc = e["word/document.xml"];
  // Five link items give four elements. "one" and " link" are neighbours with the same jump and
  // target and share one; "again" has the same target but stands behind plain text, so it opens a
  // new element with a relationship of its own.
  EXPECT_EQ(Count(doc, "<w:hyperlink"), 4u) << doc;
  EXPECT_NE(doc.find("<w:hyperlink r:id=\"hrId1\"><w:r>"), std::string::npos);
  EXPECT_NE(doc.find("<w:hyperlink r:id=\"hrId2\">"), std::string::npos);
  EXPECT_NE(doc.find("<w:hyperlink w:anchor=\"part_one\">"), std::string::npos);
  const std::string& rels = e["word/_rels/document.xml.rels"];
  EXPECT_NE(rels.find("Target=\"http://example.com/a?b=1&amp;c=&quot;2&quot;&lt;\" TargetMode=\"External\""),
            std::string::npos)
      << rels;
  EXPECT_NE(rels.find("Target=\"file:///C:\\docs\\x.doc\""), std::string::npos);
  // The quote ends the relationship's Type attribute, so this counts relationships. There are
  // three for four elements, because a jump within the document is written as w:anchor and needs
  // none; its blank becomes an underscore.
  EXPECT_EQ(Count(rels, "hyperlink\""), 3u);
  EXPECT_EQ(Check(), "");
}

// A table of small documents and the pieces of XML each must give. The builders capture nothing
// and get the fixture as an argument. The pieces of a case are searched one by one, so their order
// among themselves is not tested; what has to be adjacent stands in one string.
TEST_F(DocX, RunsAndParagraphs) {
  struct TCase {
    const char* Name;
    std::function<void(DocX&)> Build;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"a page break is a paragraph of its own",
       [](DocX& t) {
         t.Text(t.D(), "one", true);
         t.Text(t.D(), "two", true);
         // The flag is set on the second text, yet the break is written in a paragraph before it,
         // so the text's own paragraph starts clean.
         t.D().ItemObjectAt(1)->SetPageBreakBefore(true);
       },
       {"</w:p><w:p><w:r><w:br w:type=\"page\"/></w:r></w:p><w:p><w:r><w:t>two</w:t>"}},
      {"blanks at an end are preserved, an empty text is an empty w:t",
       [](DocX& t) {
         t.Text(t.D(), " lead", true);
         t.Text(t.D(), "", true);
       },
       {"<w:t xml:space=\"preserve\"> lead</w:t>", "<w:r><w:t></w:t></w:r>"}},
      {"a tab and a line break",
       [](DocX& t) {
         t.Text(t.D(), "a", true);
         t.Add(t.D(), std::make_unique<TZVTabItemInfo>(&t.D()), false);
         t.Text(t.D(), "b", false);
         // Item 2 is the "b" after the text and the tab. The break before it is written as a run
         // of its own, ahead of the text run.
         t.D().ItemObjectAt(2)->SetLineBreakBefore(true);
       },
       {"<w:r><w:tab/></w:r><w:r><w:br/></w:r><w:r><w:t>b</w:t>"}},
      {"a sequence is a SEQ field around its run",
       [](DocX& t) {
         t.Text(t.D(), "Figure ", true);
         // The start value 3 with the reset flag gives the \r 3 switch of the field, and the & of
         // the sequence name has to be escaped inside the attribute.
         t.Add(t.D(), std::make_unique<TZVSeqItemInfo>(&t.D(), u"fig&", zvseqUpperRoman, 0, 3, true), false);
         t.D().AddSeqItemToList(1);
       },
       {"<w:fldSimple w:instr=\" SEQ fig&amp; \\* ROMAN \\r 3 \\* MERGEFORMAT \"><w:r>", "</w:r></w:fldSimple>"}},
      {"the text a sequence's format puts around its number stands outside the field, in the number's run "
       "properties",
       [](DocX& t) {
         t.Text(t.D(), "Case ", true);
         TFontInfo* f = t.Sheet.TextStyles()->AddStyle();
         f->Style = fsBold;
         auto seq = std::make_unique<TZVSeqItemInfo>(&t.D(), u"case", zvseqLowerAlpha, t.Sheet.TextStyles()->Count() - 1, 1, true);
         // The number 1 in lower alphabetic form is "a", so the whole shows as "(a)". Only the "a"
         // can be the field's result; the brackets become runs before and after it, and each of
         // the three runs repeats the bold and hidden properties.
         seq->NumberFormat = u"(%s)";
         seq->Hidden = true;
         t.Add(t.D(), std::move(seq), false);
         t.D().AddSeqItemToList(1);
       },
       {"<w:r><w:rPr><w:b/><w:bCs/><w:vanish/></w:rPr><w:t>(</w:t></w:r><w:fldSimple w:instr=\" SEQ case \\* alphabetic "
        "\\r 1 \\* MERGEFORMAT \"><w:r><w:rPr><w:b/><w:bCs/><w:vanish/></w:rPr>",
        "<w:t>a</w:t></w:r></w:fldSimple><w:r><w:rPr><w:b/><w:bCs/><w:vanish/></w:rPr><w:t>)</w:t></w:r>"}},
      {"forbidden characters are dropped, markup escaped",
       [](DocX& t) {
         auto item = NewItemForStyle(0, &t.D());
         t.D().AppendItemWithText(UnicodeString(u"a\u0001<b>&\uFFFE") + char16_t(0xD800) + u"c", std::move(item));
       },
       {"<w:t>a&lt;b&gt;&amp;c</w:t>"}},
      {"a checkpoint is a bookmark of letters, digits and _",
       [](DocX& t) {
         // The checkpoint waits for the next appended item, so it is set before the text. In the
         // name the blank, the quote and the < each turn into an underscore: a b"< becomes a_b__.
         t.D().SetPendingCheckpoint(u"a b\"<", false, {});
         t.Text(t.D(), "x", true);
       },
       {"<w:bookmarkStart w:id=\"0\" w:name=\"a_b__\"/><w:bookmarkEnd w:id=\"0\"/>"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only the items are cleared between cases. Styles added by an earlier case stay on the sheet,
    // which is why a builder takes the index of its new style from the count and not from a fixed
    // number.
    D().ClearItems();
    c.Build(*this);
    const TEntries e = Save();
    for (const std::string& x : c.Expected) EXPECT_NE(e["word/document.xml"].find(x), std::string::npos) << e["word/document.xml"];
    EXPECT_EQ(Check(), "");
  }
}

TEST_F(DocX, TablesGiveSpansMergesWidthsSpacingAndBorders) {
  Text(D(), "Before", true);
  auto table = TZVTableItemInfo::CreateWithSize(2, 2, &D());
  TZVTableItemInfo* t = table.get();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      // Emptied first, so that the text is the cell's only content whatever a new cell holds.
      t->GetCells(r, c)->ClearItems();
      Text(*t->GetCells(r, c), "cell", true);
    }
  // The last two numbers are the columns and the rows of the merged area: here the two cells of
  // the top row become one, which gives the gridSpan of 2.
  t->Rows().MergeCellRange(0, 0, 2, 1, true, false);
  // A negative width is a percentage. The file counts in fiftieths of a percent, so 100 percent is
  // written as 5000.
  t->BestWidth = -100;
  t->CellHSpacing = 2;
  t->CellVSpacing = 2;
  t->BorderWidth = 1;
  t->BorderStyle = zvtbColor;
  // A nested table ends the second row's first cell.
  auto inner = TZVTableItemInfo::CreateWithSize(1, 1, t->GetCells(1, 0));
  t->GetCells(1, 0)->AppendItemObject({}, std::move(inner), false);
  Add(D(), std::move(table), true);
  Text(D(), "After", true);
  const TEntries e = Save();
  const std::string& doc = e["word/document.xml"];
  EXPECT_EQ(Count(doc, "<w:gridCol "), 3u) << doc; // 2 outer + 1 inner
  EXPECT_NE(doc.find("<w:gridSpan w:val=\"2\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:tblW w:w=\"5000\" w:type=\"pct\"/>"), std::string::npos);
  // Both spacings are 2 pixels; half of their mean is 1 pixel, or 15 twips. The border below is 1
  // pixel too, but its size counts in eighths of a point: 0.75 pt gives 6.
  EXPECT_NE(doc.find("<w:tblCellSpacing w:w=\"15\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(doc.find("w:val=\"single\" w:sz=\"6\""), std::string::npos);
  EXPECT_NE(doc.find("</w:tbl><w:p/></w:tc>"), std::string::npos) << "a cell ends with a paragraph after a nested table";
  // One merged cell in the first row, two cells in the second and one in the nested table. The
  // closing bracket in the search keeps w:tcPr and w:tcW out of the count.
  EXPECT_EQ(Count(doc, "<w:tc>"), 4u);
  EXPECT_EQ(Check(), "");
}

// The spacing is the mean of the two spacings' half, to even twips: 3 pixels each give 22, not 23.
TEST_F(DocX, CellSpacingRoundsHalfToEven) {
  // In twips before rounding: 3 and 3 give 22.5, which goes down to the even 22; 3 and 1 have the
  // mean 2 and give exactly 15; 1 and 1 give 7.5, which goes up to 8; 5 and 5 give 37.5, which
  // goes up to 38.
  const struct {
    int H, V;
    const char* Spacing;
  } cases[] = {{3, 3, "w:w=\"22\""}, {3, 1, "w:w=\"15\""}, {1, 1, "w:w=\"8\""}, {5, 5, "w:w=\"38\""}};
  for (const auto& c : cases) {
    D().ClearItems();
    auto table = TZVTableItemInfo::CreateWithSize(1, 1, &D());
    table->CellHSpacing = c.H;
    table->CellVSpacing = c.V;
    Add(D(), std::move(table), true);
    // A copy and not a reference, since the entries returned by Save are gone at the end of this
    // statement.
    const std::string doc = Save()["word/document.xml"];
    EXPECT_NE(doc.find(std::string("<w:tblCellSpacing ") + c.Spacing + " w:type=\"dxa\"/>"), std::string::npos)
        << c.H << " " << c.V << "\n" << doc;
  }
}

TEST_F(DocX, VerticalMergesContinueWithAnEmptyParagraph) {
  auto table = TZVTableItemInfo::CreateWithSize(2, 2, &D());
  // Here the merge is one column wide and two rows high. Unlike a merge across columns, it still
  // needs a cell in the second row, one that carries a vMerge without a value and holds a
  // paragraph, because a cell may not be empty.
  table->Rows().MergeCellRange(0, 0, 1, 2, true, false);
  Add(D(), std::move(table), true);
  const TEntries e = Save();
  const std::string& doc = e["word/document.xml"];
  EXPECT_NE(doc.find("<w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/><w:vMerge w:val=\"restart\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/><w:vMerge/></w:tcPr><w:p/></w:tc>"),
            std::string::npos);
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, NumberingLevelsTypesIndentsAndRestartIds) {
  // This list has index 0, and the two that follow are 1 and 2. No marker uses list 2, yet its
  // definition is still written, as the level count below shows.
  TZVListInfo* mixed = AddList({zvlstDecimal, zvlstBullet, zvlstLowerRoman});
  mixed->Levels()->Level(0)->LeftIndent = 24;
  mixed->Levels()->Level(0)->MarkerIndent = 0;
  AddList({zvlstBullet, zvlstBullet});
  AddList({zvlstDecimal});
  Marker(0, 0, false);
  Text(D(), "one", false);
  Marker(1, 0, true);
  Text(D(), "bullet restarting", false);
  Marker(0, 0, true, 5);
  Text(D(), "restarted", false);
  Marker(0, 2, true, 2);
  Text(D(), "restarted roman", false);
  Marker(7, 0, false); // a marker of no list
  Text(D(), "no list", false);
  const TEntries e = Save();
  const std::string& num = e["word/numbering.xml"];
  // A list of several levels is filled up to nine, so three levels and two levels both give nine;
  // the list with a single level stays at one.
  EXPECT_EQ(Count(num, "<w:lvl "), 9u + 9u + 1u);
  EXPECT_NE(num.find("<w:multiLevelType w:val=\"hybridMultilevel\"/>"), std::string::npos);
  EXPECT_NE(num.find("<w:multiLevelType w:val=\"multilevel\"/>"), std::string::npos);
  EXPECT_NE(num.find("<w:multiLevelType w:val=\"singleLevel\"/>"), std::string::npos);
  // The hanging indent is the distance from the marker to the text: 24 minus 0 pixels, times 15,
  // is 360 twips. In the level text, the stored %0:s for the first level becomes %1, as levels
  // count from 1 there.
  EXPECT_NE(num.find("w:hanging=\"360\""), std::string::npos) << num;
  EXPECT_NE(num.find("<w:lvlText w:val=\"%1.\"/>"), std::string::npos);
  // List 0: first id 1, its two restarts 2 and 3; list 1: 4 (its bullet level restarts nothing); list 2: 5.
  EXPECT_NE(num.find("<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\">"
                     "<w:startOverride w:val=\"5\"/>"),
            std::string::npos)
      << num;
  EXPECT_NE(num.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"2\">"),
            std::string::npos);
  EXPECT_NE(num.find("<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>"), std::string::npos);
  const std::string& doc = e["word/document.xml"];
  // In the order of the document: the first marker uses id 1, the bullet 4, the restart at five 2
  // and the restarted roman level 3. The ids are handed out list by list, so they do not rise
  // along the text.
  for (const char* x : {"<w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/>", "<w:ilvl w:val=\"0\"/><w:numId w:val=\"4\"/>",
                        "<w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/>", "<w:ilvl w:val=\"2\"/><w:numId w:val=\"3\"/>"})
    EXPECT_NE(doc.find(x), std::string::npos) << x << "\n" << doc;
  EXPECT_EQ(Count(doc, "<w:numPr>"), 4u) << "the marker of no list writes none";
  EXPECT_NE(e["word/_rels/document.xml.rels"].find("Id=\"rIdNm\""), std::string::npos);
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, AStoredFormatThatDoesNotFormatIsText) {
  TZVListInfo* list = AddList({zvlstDecimal});
  // %z is no valid format specifier, so the whole string is written as literal text with its &
  // escaped. Even the %0:s in it, which would be valid alone, is not turned into a level number.
  list->Levels()->Level(0)->FormatString = u"%z & %0:s";
  Marker(0, 0, false);
  Text(D(), "x", false);
  const TEntries e = Save();
  EXPECT_NE(e["word/numbering.xml"].find("<w:lvlText w:val=\"%z &amp; %0:s\"/>"), std::string::npos);
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, SettingsCorePropertiesAndFonts) {
  Text(D(), "x", true);
  TFontInfo* f = Sheet.TextStyles()->AddStyle();
  f->FontName = u"A&B \"C\"";
  f->Charset = 1;
  TZVDocParameters* p = D().GetDocParameters(true);
  ASSERT_NE(p, nullptr);
  // In the written property an underscore before an x is itself escaped as _x005f_, so that the
  // author's text cannot be read as an escape code. The line break of CR and LF comes out as the
  // single code _x000d_.
  p->Comments = u"a_x\r\nb";
  p->Author = u"<me>";
  p->MirrorMargins = true;
  // The saving options named after RTF steer this format as well. The assignment replaces all
  // other options; without this flag the parameters stay in the document but are not written,
  // which the last save of the test shows.
  D().RTFOptions = zvrtfSaveDocParameters;
  const TEntries e = Save();
  EXPECT_NE(e["docProps/core.xml"].find("<dc:description>a_x005f_x_x000d_b</dc:description>"), std::string::npos)
      << e["docProps/core.xml"];
  EXPECT_NE(e["docProps/core.xml"].find("<dc:creator>&lt;me&gt;</dc:creator>"), std::string::npos);
  EXPECT_NE(e["word/settings.xml"].find("<w:zoom w:percent=\"100\"/><w:mirrorMargins/>"), std::string::npos);
  EXPECT_NE(e["word/document.xml"].find("<w:sectPr><w:pgSz "), std::string::npos);
  EXPECT_NE(e["word/fontTable.xml"].find("<w:font w:name=\"A&amp;B &quot;C&quot;\"><w:charset w:val=\"01\"/></w:font>"),
            std::string::npos)
      << e["word/fontTable.xml"];
  EXPECT_NE(e["_rels/.rels"].find("Target=\"docProps/core.xml\""), std::string::npos);
  EXPECT_NE(e["word/_rels/document.xml.rels"].find("Id=\"rIdSet\""), std::string::npos);
  EXPECT_EQ(Check(), "");
  // Without saving the parameters there are no such parts.
  D().RTFOptions = 0;
  const TEntries plain = Save();
  EXPECT_EQ(plain.Names.size(), 6u);
}

TEST_F(DocX, StylesPutTheRunDefaultsFirst) {
  Text(D(), "x", true);
  const TEntries e = Save();
  // The sheet's first text style supplies the defaults. The size counts in half points, so 20
  // stands for 10 pt.
  EXPECT_NE(e["word/styles.xml"].find("<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" "
                                      "w:hAnsi=\"Arial\"/><w:sz w:val=\"20\"/></w:rPr></w:rPrDefault><w:pPrDefault>"),
            std::string::npos);
}

TEST_F(DocX, PropertiesFollowTheirSchemaSequence) {
  // The elements are sorted on the outer level only: numPr moves ahead of jc together with its
  // ilvl child, and pStyle comes to the front. The same function serves paragraph, cell and run
  // properties, each kind with its own sequence.
  EXPECT_EQ(DocxOrderedChildren("<w:jc w:val=\"a\"/><w:numPr><w:ilvl w:val=\"0\"/></w:numPr><w:pStyle w:val=\"1\"/>"
                                "<w:rPr><w:vanish/></w:rPr>",
                                zvdpkPPr),
            "<w:pStyle w:val=\"1\"/><w:numPr><w:ilvl w:val=\"0\"/></w:numPr><w:jc w:val=\"a\"/><w:rPr><w:vanish/></w:rPr>");
  EXPECT_EQ(DocxOrderedChildren("<w:vMerge/><w:tcW w:w=\"0\"/>", zvdpkTcPr), "<w:tcW w:w=\"0\"/><w:vMerge/>");
  EXPECT_EQ(DocxOrderedChildren("<w:sz w:val=\"2\"/><w:vanish/><w:rStyle w:val=\"c1\"/>", zvdpkRPr),
            "<w:rStyle w:val=\"c1\"/><w:vanish/><w:sz w:val=\"2\"/>");
  // Text that is not a sequence of elements is left as it is.
  EXPECT_EQ(DocxOrderedChildren("<w:b/>text", zvdpkRPr), "<w:b/>text");
}

TEST_F(DocX, FailuresAnswerFalse) {
  Text(D(), "x", true);
  // A hook that raises.
  D().OnSaveItemToFile = [](TCustomZVData*, const UnicodeString&, TCustomZVData*, int, TZVSaveFormat, bool,
                            TZVRawByteString&, bool&) { throw EZevoVeveError(u"hook"); };
  TMemoryStream ms;
  EXPECT_FALSE(View.DocXSaveStream(ms, false));
  // The hook has to go before the next check, which would otherwise fail because of the hook and
  // say nothing about the stream.
  D().OnSaveItemToFile = nullptr;
  // A target that refuses every byte.
  struct TFull : TMemoryStream {
    // Reports that no byte was taken, as a full disk would.
    int64_t Write(const void*, int64_t) override { return 0; }
  } full;
  EXPECT_FALSE(View.DocXSaveStream(full, false));
  // A file that cannot be created leaves nothing behind.
  TempDir dir;
  const std::string bad = dir.File("missing/folder/x.docx");
  EXPECT_FALSE(View.DocXSaveFile(Utf8ToUtf16(bad), false));
  EXPECT_FALSE(std::filesystem::exists(bad));
  const std::string good = dir.File("x.docx");
  // The same view saves well after three failures, so none of them left it in a state that blocks
  // later saves.
  EXPECT_TRUE(View.DocXSaveFile(Utf8ToUtf16(good), false));
  EXPECT_GT(std::filesystem::file_size(good), 100u);
}

TEST_F(DocX, HostileLengthsAndNamesStayWellFormed) {
  auto pic = Picture();
  pic->ImageWidth = -5;
  // The number still fits an int, but multiplied by 15 for twips or by 9525 for EMU it no longer
  // does, so the conversion to the file's units is what is tried here, beside the negative sizes
  // and the control character in the alternative text.
  pic->ImageHeight = 2000000000;
  pic->OuterHSpacing = -3;
  pic->Alt = u"\"<&>\u0002";
  Text(D(), "x", true);
  Add(D(), std::move(pic), false);
  auto brk = std::make_unique<TZVBreakItemInfo>(&D(), 1, 0, clNone);
  brk->LineWidth = -7;
  Add(D(), std::move(brk), true);
  const TEntries e = Save();
  EXPECT_EQ(e["word/document.xml"].find("cx=\"-"), std::string::npos);
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, HeadersAndFootersHaveTheirPartsAndSectionReferences) {
  Text(D(), "Body", true);
  TCustomZevoVeve header, footer;
  header.SetStyle(&Sheet);
  footer.SetStyle(&Sheet);
  Text(header.Data(), "Head", true);
  Text(footer.Data(), "Foot", true);
  auto pic = Picture();
  pic->ItemOptions = zvioContinuesPara;
  // The picture gives the footer a relationship of its own. Ids are counted per part, so it is
  // prId1 in the footer's relationships, and the header, which refers to nothing, gets no such
  // part.
  footer.Data().AppendItemObject({}, std::move(pic), false);
  View.RTFReadProperties()->SetHeaderFooter(zvhfHeader, &header.Data());
  View.RTFReadProperties()->SetHeaderFooter(zvhfEvenPageFooter, &footer.Data());
  // Without this flag the headers and footers set above would not be part of the save.
  D().RTFOptions = zvrtfSaveHeaderFooter;
  const TEntries e = Save();
  EXPECT_NE(e["word/header.xml"].find("<w:hdr "), std::string::npos);
  EXPECT_NE(e["word/header.xml"].find("<w:t>Head</w:t>"), std::string::npos);
  EXPECT_NE(e["word/footerEvenPages.xml"].find("<w:ftr "), std::string::npos);
  EXPECT_NE(e["word/_rels/footerEvenPages.xml.rels"].find("Id=\"prId1\""), std::string::npos);
  EXPECT_EQ(e["word/_rels/header.xml.rels"], "") << "a part without relationships has no relationships part";
  const std::string& rels = e["word/_rels/document.xml.rels"];
  EXPECT_NE(rels.find("Id=\"rIdHF0\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
                      "Target=\"header.xml\""),
            std::string::npos);
  EXPECT_NE(rels.find("Id=\"rIdHF5\""), std::string::npos);
  // Both references stand ahead of the page size inside the section properties. The number in each
  // id tells the kind: 0 for the default header, 5 for the footer of even pages.
  EXPECT_NE(e["word/document.xml"].find("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHF0\"/>"
                                        "<w:footerReference w:type=\"even\" r:id=\"rIdHF5\"/><w:pgSz "),
            std::string::npos);
  EXPECT_NE(e["[Content_Types].xml"].find("<Override PartName=\"/word/footerEvenPages.xml\""), std::string::npos);
  EXPECT_EQ(Check(), "");
  // A selection has no headers and footers.
  const TEntries sel = Save(true);
  for (const std::string& n : sel.Names) EXPECT_EQ(n.find("header"), std::string::npos) << n;
}

// A header on another style sheet is copied onto the view's sheet for the save: its run keeps its own font
// and bold, a list that only the header uses gets the numbering part with its relationship and content
// type, and the view's sheet has its counts back afterwards. Foreign style templates fail the save.
TEST_F(DocX, HeadersFromAnotherStyleSheetAreWrittenOnTheViewsSheet) {
  Text(D(), "Body", true);
  TZVStyle other;
  // Cleared so that the Georgia style becomes number 0, the style that Text uses by default. The
  // view's sheet has a different style under that number, so a header written without translating
  // its indices would show the wrong font.
  other.TextStyles()->Clear();
  TFontInfo* georgia = other.TextStyles()->AddStyle();
  georgia->FontName = u"Georgia";
  georgia->Style = fsBold;
  TZVListLevel* level = other.ListStyles()->AddStyle()->Levels()->AddLevel();
  level->ListType = zvlstUpperRoman;
  level->FormatString = u"%0:s)";
  TZVFDoc foreign(other);
  foreign.AppendItemObject({}, std::make_unique<TZVMarkerItemInfo>(&foreign, 0, 0, 1, false), false);
  foreign.AddMarkerToList(foreign.CountItems() - 1);
  Text(foreign, "Foreign head", false);
  View.RTFReadProperties()->SetHeaderFooter(zvhfHeader, &foreign);
  D().RTFOptions = zvrtfSaveHeaderFooter;
  // The view's sheet has no list at all, so any numbering found in the package can only come from
  // the header.
  ASSERT_EQ(Sheet.ListStyles()->Count(), 0);
  const int texts = Sheet.TextStyles()->Count(), paras = Sheet.ParaStyles()->Count();
  const TEntries e = Save();
  const std::string& header = e["word/header.xml"];
  EXPECT_NE(header.find("<w:t>Foreign head</w:t>"), std::string::npos) << header;
  EXPECT_NE(header.find("w:ascii=\"Georgia\""), std::string::npos) << header;
  EXPECT_NE(header.find("<w:b/>"), std::string::npos) << header;
  EXPECT_NE(header.find("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"), std::string::npos) << header;
  const std::string& num = e["word/numbering.xml"];
  EXPECT_NE(num.find("<w:numFmt w:val=\"upperRoman\"/>"), std::string::npos) << num;
  EXPECT_NE(num.find("<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"), std::string::npos) << num;
  EXPECT_NE(e["word/_rels/document.xml.rels"].find("Id=\"rIdNm\""), std::string::npos);
  EXPECT_NE(e["[Content_Types].xml"].find("<Override PartName=\"/word/numbering.xml\""), std::string::npos);
  // The body has no marker, which makes the header the sole user of the numbering part.
  EXPECT_EQ(e["word/document.xml"].find("<w:numPr>"), std::string::npos);
  EXPECT_EQ(Sheet.TextStyles()->Count(), texts);
  EXPECT_EQ(Sheet.ParaStyles()->Count(), paras);
  EXPECT_EQ(Sheet.ListStyles()->Count(), 0);
  EXPECT_EQ(Check(), "");
  // Foreign style templates: False, and the sheet as it was.
  D().UseStyleTemplates = true;
  foreign.UseStyleTemplates = true;
  TMemoryStream ms;
  EXPECT_FALSE(View.DocXSaveStream(ms, false));
  EXPECT_EQ(Sheet.TextStyles()->Count(), texts);
  EXPECT_EQ(Sheet.ListStyles()->Count(), 0);
}

TEST_F(DocX, StyleTemplatesBecomeParagraphAndCharacterStyles) {
  // Template ids in the file follow the position in this collection: Normal is "0", the heading
  // "1" and Strong, as a character style, "c2". The parent, in contrast, is named by the
  // template's Id.
  TZVStyleTemplateCollection& tc = *Sheet.OwnStyleTemplates();
  TZVStyleTemplate* normal = tc.AddTemplate();
  normal->SetName(u"Normal");
  TZVStyleTemplate* heading = tc.AddTemplate();
  heading->SetName(u"Heading <1> & \"more\"");
  heading->SetKind(zvstkPara);
  heading->SetParentId(normal->Id());
  heading->ParaStyle()->Alignment = zvaCenter;
  // Marks the alignment as set by this template itself; the same is done for bold in the character
  // template further down.
  heading->ValidParaProperties = PropBit(zvpiAlignment);
  TZVStyleTemplate* strong = tc.AddTemplate();
  strong->SetName(u"Strong");
  strong->SetKind(zvstkText);
  strong->TextStyle()->Style = fsBold;
  strong->ValidTextProperties = PropBit(zvfiBold);
  // Called once all names, kinds and parents are set, so that the links between the templates are
  // resolved before the save uses them.
  tc.UpdateReferences();
  D().UseStyleTemplates = true;
  // The document's text refers to the sheet's styles, and these refer to the templates. Setting
  // both on style 0 is what gives the paragraph its pStyle and the run its rStyle.
  Sheet.ParaStyles()->GetItem(0)->StyleTemplateId = heading->Id();
  Sheet.TextStyles()->GetItem(0)->StyleTemplateId = strong->Id();
  Text(D(), "Title", true);
  const TEntries e = Save();
  const std::string& styles = e["word/styles.xml"];
  EXPECT_NE(styles.find("<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"0\"><w:name w:val=\"Normal\"/>"),
            std::string::npos)
      << styles;
  EXPECT_NE(styles.find("<w:name w:val=\"Heading &lt;1&gt; &amp; &quot;more&quot;\"/><w:basedOn w:val=\"0\"/>"),
            std::string::npos);
  EXPECT_NE(styles.find("w:styleId=\"def\""), std::string::npos);
  EXPECT_NE(styles.find("<w:style w:type=\"character\" w:styleId=\"c2\">"), std::string::npos);
  const std::string& doc = e["word/document.xml"];
  EXPECT_NE(doc.find("<w:pStyle w:val=\"1\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:rStyle w:val=\"c2\"/>"), std::string::npos);
  EXPECT_EQ(Check(), "");
}

// An image list that can hand out its images as PNG. Drawing does nothing, because a save only
// asks for the pictures.
class TPngList : public TCustomImageList {
public:
  explicit TPngList(int tag) : Tag(tag) {}
  int GetTag() const override { return Tag; }
  int GetCount() const override { return 5; }
  int GetWidth() const override { return 16; }
  int GetHeight() const override { return 16; }
  void Draw(TZVCanvas&, int, int, int, TColor) const override {}
  std::unique_ptr<TGraphic> GetImagePicture(int index) const override {
    auto png = std::make_unique<TPngImage>();
    TBitmap b;
    // The width depends on the index, so the images of a list differ from each other: index 3 is 4
    // pixels wide.
    b.SetSize(index + 1, 1);
    png->Assign(b);
    return png;
  }
  int Tag;
};

TEST_F(DocX, ImageListImagesAreStoredOncePerListAndIndexWithARelationshipPerPart) {
  // In file names and ids the lists are numbered from 0 in the order they are met, not by their
  // tags 1 and 2: image 3 of the first list is bullet0_3, image 0 of the second bullet1_0.
  TPngList first(1), second(2);
  Text(D(), "Bullets", true);
  Add(D(), std::make_unique<TZVBulletItemInfo>(&D(), zvvaBaseline, &first, 3), false);
  Add(D(), std::make_unique<TZVBulletItemInfo>(&D(), zvvaBaseline, &second, 0), false);
  auto note = std::make_unique<TZVFootnoteItemInfo>(&D(), 0, 1, false);
  // The same image as in the body. The file is stored once for the package, but a part can refer
  // only through its own relationships, so the footnotes need an entry for it too, and only for
  // this one.
  note->Document->AppendItemObject({}, std::make_unique<TZVBulletItemInfo>(note->Document.get(), zvvaBaseline, &first, 3),
                                   false);
  Add(D(), std::move(note), false);
  D().AddSeqItemToList(D().CountItems() - 1);
  // A list that cannot give its images writes an empty run text.
  struct TBlind : TPngList {
    using TPngList::TPngList;
    // No picture to store: the item then leaves a run with an empty text in place of a drawing.
    std::unique_ptr<TGraphic> GetImagePicture(int) const override { return nullptr; }
  } blind(3);
  Add(D(), std::make_unique<TZVBulletItemInfo>(&D(), zvvaBaseline, &blind, 0), false);
  const TEntries e = Save();
  EXPECT_EQ(std::count(e.Names.begin(), e.Names.end(), "word/media/bullet0_3.png"), 1);
  EXPECT_EQ(std::count(e.Names.begin(), e.Names.end(), "word/media/bullet1_0.png"), 1);
  EXPECT_NE(e["word/_rels/document.xml.rels"].find("Id=\"prId0_3\""), std::string::npos);
  EXPECT_NE(e["word/_rels/document.xml.rels"].find("Id=\"prId1_0\""), std::string::npos);
  EXPECT_NE(e["word/_rels/footnotes.xml.rels"].find("Id=\"prId0_3\""), std::string::npos);
  EXPECT_EQ(e["word/_rels/footnotes.xml.rels"].find("prId1_0"), std::string::npos);
  EXPECT_NE(e["word/document.xml"].find("r:embed=\"prId0_3\""), std::string::npos);
  EXPECT_NE(e["word/document.xml"].find("<w:r><w:t/></w:r>"), std::string::npos);
  EXPECT_NE(e["[Content_Types].xml"].find("Extension=\"png\""), std::string::npos);
  EXPECT_EQ(Check(), "");
}

TEST_F(DocX, PictureLevelsBecomePictureBulletsOfTheNumberingPart) {
  TZVListInfo* list = AddList({zvlstBullet, zvlstPicture});
  TPngImage png;
  TBitmap b;
  b.SetSize(3, 3);
  png.Assign(b);
  // Level 0 stays an ordinary bullet, so picture references may be counted from level 1 on only.
  list->Levels()->Level(1)->SetPicture(&png);
  Marker(0, 1, false);
  Text(D(), "picture bullet", false);
  const TEntries e = Save();
  EXPECT_EQ(std::count(e.Names.begin(), e.Names.end(), "word/media/img1.png"), 1);
  // The picture belongs to the numbering part, so the relationship stands there and not with the
  // document, although the marker is in the body.
  EXPECT_NE(e["word/_rels/numbering.xml.rels"].find("Id=\"prId1\""), std::string::npos);
  const std::string& num = e["word/numbering.xml"];
  EXPECT_NE(num.find("<w:numPicBullet w:numPicBulletId=\"0\"><w:pict><v:shape id=\"numpic0\" style=\"width:3px;height:3px\""),
            std::string::npos)
      << num;
  // Level 1 and the seven levels that repeat it point to the one picture bullet.
  EXPECT_EQ(Count(num, "<w:lvlPicBulletId w:val=\"0\"/>"), 8u);
  EXPECT_EQ(Check(), "");
}

// Image-list counters number their markers but never restart into a numbering instance of their own, in
// the document as in the list table's override counts: a restarted counter before a restarted decimal
// marker leaves the decimal marker on the instance that holds its start.
TEST_F(DocX, RestartedImageListCountersTakeNoNumberingInstance) {
  TPngList images(1);
  TZVListInfo* counters = AddList({zvlstImageListCounter});
  counters->Levels()->Level(0)->ImageListTag = images.GetTag();
  // The level names its image list only by tag; this hook answers with the list for that tag and
  // with null for others.
  D().OnZVFImageListNeeded = [&images](TCustomZVData*, int tag, TCustomImageList*& list) {
    list = tag == images.GetTag() ? &images : nullptr;
  };
  AddList({zvlstDecimal});
  Marker(0, 0, false);
  Text(D(), "counted by pictures", false);
  // The restart that must not count. If it took an id, the decimal list's instance for the restart
  // at seven would move from 3 to 4.
  Marker(0, 0, true, 4);
  Text(D(), "a counter restarting", false);
  Marker(1, 0, false);
  Text(D(), "decimal", false);
  Marker(1, 0, true, 7);
  Text(D(), "decimal from seven", false);
  const TEntries e = Save();
  const std::string& num = e["word/numbering.xml"];
  // First ids: list 0 is 1, list 1 is 2; the one restart that counts is 3.
  EXPECT_NE(num.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\">"
                     "<w:startOverride w:val=\"7\"/>"),
            std::string::npos)
      << num;
  // The blank after w:num keeps numFmt and other names with that beginning out of the count.
  EXPECT_EQ(Count(num, "<w:num "), 3u) << num;
  const std::string& doc = e["word/document.xml"];
  // Gathers the ids in the order of the text, so that a shift between the marker and its instance
  // shows: both counter markers stay on 1, the plain decimal is 2 and the one from seven is 3.
  std::vector<std::string> ids;
  const std::regex numId("<w:numId w:val=\"([0-9]+)\"/>");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), numId); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "1", "2", "3"})) << doc;
  EXPECT_EQ(Check(), "");
}

} // namespace
