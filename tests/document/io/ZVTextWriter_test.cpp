// The plain-text writer: documents and the exact bytes they give, the storage/output conversions, hidden
// text, the host's hooks, failures midway, and the plain text of list markers, tables, controls, notes and
// labels. Expected bytes of the 8-bit pages and of UTF-16LE are those Python's codecs give for the texts
// (cp1251, cp1252, utf-16-le); the Symbol and Wingdings letters are the fonts' published glyph tables.
#include "document/io/ZVTextWriter.h"

#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "platform/Files.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using namespace qzr;
using namespace qzrtest;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVTextWriter_test {

namespace {

// The text's UTF-16LE bytes without a BOM, held in a std::string so they compare directly with Str
// of a stream: "ab" gives four bytes.
std::string U16(std::u16string_view s) { return UnicodeToRawString(s); }

// Accepts Room bytes, then fails every write.
class TFailingStream : public TMemoryStream {
public:
  explicit TFailingStream(int64_t room) : Room(room) {}
  // A write that crosses the limit is cut and returns the short count: with Room 9 and 7 bytes
  // held, a 6-byte write stores 2 and returns 2. From then on it returns 0.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, Room - GetSize());
    return n <= 0 ? 0 : TMemoryStream::Write(buffer, n);
  }
  // The total size allowed, not what is left; Write subtracts the current size.
  int64_t Room;
};

// Fixture that builds documents from small helpers and returns the written bytes. The Add helpers
// store raw bytes as given, so the caller must pair them with a fitting style and storage flag;
// the Write helpers and Selection also expect the write to succeed.
class TextWriter : public TZVFTest {
public:
  TextWriter() {
    // Styles beyond the sheet's defaults: 8-bit Western, 8-bit Cyrillic, 8-bit Symbol, UTF-16 Wingdings,
    // hidden text, UTF-16 Western.
    Ansi = AddStyle(u"Arial", 0, false);
    Cyr = AddStyle(u"Times New Roman", 204, false);
    Sym = AddStyle(u"SYMBOL", 2, false);
    Wing = AddStyle(u"wingdings", 2, true);
    Hidden = AddStyle(u"Arial", 0, false);
    Sheet.TextStyles()->GetItem(Hidden)->Options |= zvteoHidden;
    Wide = AddStyle(u"Arial", 0, true);
    // A write given code page 0 takes this page, so the default has to be known.
    Sheet.SetDefCodePage(1252);
  }
  int AddStyle(const char16_t* font, uint8_t charset, bool unicode) {
    TFontInfo* f = Sheet.TextStyles()->AddStyle();
    f->FontName = font;
    f->Charset = charset;
    f->Unicode = unicode;
    // Styles are appended, so the new one's number is the last index.
    return Sheet.TextStyles()->Count() - 1;
  }
  // A text item with its raw bytes as they are stored (8-bit, or UTF-16LE with unicode).
  void Add(TCustomZVData& doc, const std::string& raw, int style, bool newPara = true, bool unicode = false) {
    auto item = NewItemForStyle(style, &doc);
    // The storage flag belongs to the item and is independent of the style's Unicode setting; it
    // must agree with how raw is encoded, because nothing is converted here.
    item->ItemOptions = (newPara ? 0 : zvioContinuesPara) | (unicode ? zvioUnicodeText : 0);
    doc.AppendItemObject(raw, std::move(item), false);
  }
  // A default argument cannot name a non-static member, so -1 stands for Ansi here and for Wide in
  // AddWide.
  void Add(const std::string& raw, int style = -1, bool newPara = true) { Add(Doc, raw, style < 0 ? Ansi : style, newPara); }
  void AddWide(std::u16string_view text, int style = -1, bool newPara = true) {
    Add(Doc, U16(text), style < 0 ? Wide : style, newPara, true);
  }
  // Appends a non-text item and returns a pointer that stays usable while the document holds the
  // item. Unlike Add, it continues the current paragraph unless told otherwise, so a tab or a note
  // lands right after the text before it.
  template <class T>
  T* AddItem(std::unique_ptr<T> item, bool newPara = false, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &Doc;
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    T* raw = item.get();
    doc->AppendItemObject({}, std::move(item), false);
    return raw;
  }
  // Appends a note with one paragraph of text, then registers it so that it gets a number. Each
  // UTF-16 unit is narrowed to one byte, so the text must be ASCII. The note's document is filled
  // before the note is moved away.
  template <class T>
  T* AddNote(const std::u16string_view text, bool hidden = false) {
    auto note = std::make_unique<T>(&Doc, 0, 1, false);
    note->Hidden = hidden;
    Add(*note->Document, std::string(text.begin(), text.end()), Ansi);
    T* raw = AddItem(std::move(note));
    Doc.AddSeqItemToList(Doc.CountItems() - 1);
    return raw;
  }
  // Adds a list style with a single level, number 0, which is the level AddMarker uses. Both
  // format fields receive the same text, so a case may pick any list type.
  TZVListInfo* AddList(TZVListType type, const char16_t* format) {
    TZVListInfo* l = Sheet.ListStyles()->AddStyle();
    TZVListLevel* level = l->Levels()->AddLevel();
    level->ListType = type;
    level->FormatString = format;
    level->FormatStringW = format;
    return l;
  }
  // The marker opens a paragraph; its text must follow with newPara false to share the line. The
  // list is given by its index in the sheet, so the first AddList is 0.
  TZVMarkerItemInfo* AddMarker(int list) {
    TZVMarkerItemInfo* m = AddItem(std::make_unique<TZVMarkerItemInfo>(&Doc, list, 0, 0, false), true);
    Doc.AddMarkerToList(Doc.CountItems() - 1);
    return m;
  }

  // Writes the whole document to memory and returns the bytes. The path "/out/" creates nothing
  // here; it is what the hook tests expect to be handed. A failed write is recorded, and whatever
  // was written is still returned.
  std::string Write(TCustomZVData& doc, bool unicode, bool bom = false, int codePage = 1252, int width = 80,
                    bool skipHidden = false) {
    TMemoryStream ms;
    EXPECT_TRUE(doc.TextWriteStream(u"/out/", ms, width, false, skipHidden, unicode, bom, codePage, false));
    return Str(ms);
  }
  std::string Write(bool unicode, bool bom = false, int codePage = 1252, int width = 80, bool skipHidden = false) {
    return Write(Doc, unicode, bom, codePage, width, skipHidden);
  }
  // Writes part of the document. Text offsets count from 1 and the last one is exclusive, so 7 to
  // 11 in "alpha beta" is "beta"; for a marker, 0 lies before it and 1 after it.
  std::string Selection(int first, int firstOffs, int last, int lastOffs, bool unicode = false) {
    TZVSaveBounds b;
    b.FirstItem = first;
    b.FirstOffs = firstOffs;
    b.LastItem = last;
    b.LastOffs = lastOffs;
    TZVTextWriteParams p;
    p.Unicode = unicode;
    TMemoryStream ms;
    EXPECT_TRUE(TextWriteBounds(Doc, ms, b, true, p));
    return Str(ms);
  }

  // Style numbers in the sheet, filled by the constructor.
  int Ansi = 0, Cyr = 0, Sym = 0, Wing = 0, Hidden = 0, Wide = 0;
};

// ---- documents and their exact bytes --------------------------------------------------------------------

TEST_F(TextWriter, EdgeCasesGiveTheseBytes) {
  struct Case {
    const char* Name;
    // Fills the document through the fixture's helpers, which lets the table describe each
    // document in place.
    std::function<void(TextWriter&)> Build;
    bool Unicode;
    bool BOM;
    int Width;
    std::string Bytes;
  };
  // The rule above the endnotes is a third of the width, rounded down: 80 gives 26 dashes, 9 gives
  // 3, and 2 gives none, which leaves an empty line.
  const std::string dashes(26, '-');
  const Case cases[] = {
      {"no items", [](TextWriter&) {}, true, true, 80, ""},
      {"one empty paragraph, Unicode", [](TextWriter& t) { t.Add(""); }, true, true, 80, "\xFF\xFE"},
      {"one empty paragraph, 8-bit", [](TextWriter& t) { t.Add(""); }, false, true, 80, ""},
      {"one empty paragraph, Unicode without BOM", [](TextWriter& t) { t.Add(""); }, true, false, 80, ""},
      {"two paragraphs", [](TextWriter& t) { t.Add("a"); t.Add("b"); }, false, false, 80, "a\r\nb"},
      {"two paragraphs, Unicode",
       [](TextWriter& t) { t.Add("a"); t.Add("b"); }, true, true, 80,
       std::string("\xFF\xFE\x61\x00\x0D\x00\x0A\x00\x62\x00", 10)},
      {"one paragraph of two items", [](TextWriter& t) { t.Add("a"); t.Add("b", -1, false); }, false, false, 80, "ab"},
      {"endnote at width 80",
       [](TextWriter& t) { t.Add("x"); t.AddNote<TZVEndnoteItemInfo>(u"e"); }, false, false, 80,
       "x[i]\r\n" + dashes + "\r\ne"},
      {"endnote at width 2",
       [](TextWriter& t) { t.Add("x"); t.AddNote<TZVEndnoteItemInfo>(u"e"); }, false, false, 2, "x[i]\r\n\r\ne"},
      {"endnote, Unicode",
       [](TextWriter& t) { t.Add("x"); t.AddNote<TZVEndnoteItemInfo>(u"e"); }, true, false, 9,
       U16(u"x[i]\r\n---\r\ne")},
      {"two endnotes, a hidden one too",
       [](TextWriter& t) {
         // Hidden text is not skipped in these writes, so the hidden note keeps both its number
         // and its text. Width 0 leaves the rule empty.
         t.Add("x");
         t.AddNote<TZVEndnoteItemInfo>(u"e1");
         t.AddNote<TZVEndnoteItemInfo>(u"e2", true);
       },
       false, false, 0, "x[i][ii]\r\n\r\ne1\r\ne2"},
      {"8-bit Symbol text in Unicode",
       [](TextWriter& t) { t.Add("abgd", t.Sym); }, true, false, 80, U16(u"\u03B1\u03B2\u03B3\u03B4")},
      {"8-bit Symbol text in 8-bit", [](TextWriter& t) { t.Add("abgd", t.Sym); }, false, false, 80, "abgd"},
      {"a tab and a break (8-bit text of their own) in Unicode",
       [](TextWriter& t) {
         // The break item fills the whole width, three dashes for width 3, where the endnote rule
         // would take a third of it.
         t.Add("a");
         t.AddItem(std::make_unique<TZVTabItemInfo>(&t.Doc));
         t.AddItem(std::make_unique<TZVBreakItemInfo>(&t.Doc), true);
       },
       true, false, 3, U16(u"a\t\r\n---")},
      {"UTF-16 Wingdings text in Unicode",
       [](TextWriter& t) { t.AddWide(u"\uF04A", t.Wing); }, true, false, 80, U16(u"\u263A")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The document is shared by the cases; the styles stay.
    Doc.ClearItems();
    c.Build(*this);
    EXPECT_EQ(Write(c.Unicode, c.BOM, 1252, c.Width), c.Bytes);
  }
}

TEST_F(TextWriter, StorageAndOutputConversions) {
  struct Case {
    const char* Name;
    int Style;
    bool Stored16;
    std::string Raw;
    int CodePage;
    bool Unicode;
    std::string Bytes;
  } cases[] = {
      {"UTF-16 to 8-bit", 0, true, U16(u"\u00E9\u20AC\u65E5"), 1252, false, "\xE9\x80?"},
      {"UTF-16 to 8-bit 1251", 0, true, U16(u"\u0416\u00E9"), 1251, false, "\xC6?"},
      {"8-bit 1251 to Unicode", 1, false, "\xCF\xF0\xE8", 1252, true, U16(u"\u041F\u0440\u0438")},
      {"8-bit 1251 to 1252 goes through UTF-16", 1, false, "\xCF\xF0\xE8 ok", 1252, false, "??? ok"},
      {"8-bit 1251 to 1251 stays", 1, false, "\xCF\xF0\xE8", 1251, false, "\xCF\xF0\xE8"},
      {"8-bit 1252 to 1251", 0, false, "caf\xE9", 1251, false, "caf?"},
      {"8-bit 1252 to 1252 stays", 0, false, "caf\xE9\x80", 1252, false, "caf\xE9\x80"},
      {"8-bit Symbol to 1251 stays", 2, false, "abgd", 1251, false, "abgd"},
      {"UTF-16 stays UTF-16", 0, true, U16(u"\u65E5\U0001F600"), 1252, true, U16(u"\u65E5\U0001F600")},
      {"UTF-16 Wingdings to Unicode", 3, true, U16(u"\uF04A"), 1252, true, U16(u"\u263A")},
      {"8-bit Wingdings to Unicode", 3, false, "J", 1252, true, U16(u"\u263A")},
  };
  // In the order of the Style numbers used by the cases, 0 to 3.
  const int styles[] = {Ansi, Cyr, Sym, Wing};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Doc.ClearItems();
    // Style 0 means Ansi or Wide depending on the storage. Wing is used for both storages although
    // its style is Unicode, so the 8-bit case shows that the item's flag decides how the bytes are
    // read.
    Add(Doc, c.Raw, c.Style == 0 && c.Stored16 ? Wide : styles[c.Style], true, c.Stored16);
    EXPECT_EQ(Write(c.Unicode, false, c.CodePage), c.Bytes);
  }
  // Code page 0 is the sheet's.
  Doc.ClearItems();
  Add(Doc, U16(u"\u0416"), Wide, true, true);
  // Changed after the text was added: the page is looked up when writing, and 0xC6 is the letter
  // in 1251.
  Sheet.SetDefCodePage(1251);
  EXPECT_EQ(Write(false, false, 0), "\xC6");
}

// Numbers past the end of the sheet must not be used as an index. Both storages are tried, and
// 70000 is also too large for 16 bits.
TEST_F(TextWriter, OutOfRangeStyleNumbersTakeTheFallbackStyle) {
  Add(Doc, "abc", 5000, true, false);
  Add(Doc, U16(u"d\u00E9"), 70000, true, true);
  EXPECT_EQ(Write(false), "abc\r\nd\xE9");
}

// ---- selections ------------------------------------------------------------------------------------------

TEST_F(TextWriter, SelectionsStartWithTheirListNumberOnce) {
  AddList(zvlstDecimal, u"%0:s.");
  Add("intro");
  AddMarker(0);
  Add("alpha beta", -1, false);
  AddMarker(0);
  Add("gamma", -1, false);
  // The items are now 0 "intro", 1 marker, 2 "alpha beta", 3 marker, 4 "gamma"; the cases address
  // them by these numbers. The check confirms the numbering is in place before selections rely on
  // it.
  ASSERT_EQ(static_cast<TZVMarkerItemInfo*>(Doc.ItemObjectAt(3))->MarkerText, u"2.");
  struct Case {
    const char* Name;
    // A selection that starts inside a numbered paragraph gets that paragraph's number in front;
    // one that starts in "intro" gets none, and later markers are written as they are met.
    int First, FirstOffs, Last, LastOffs;
    std::string Text;
  } cases[] = {
      {"inside a numbered paragraph", 2, 7, 2, 11, "1. beta"},
      {"from the marker itself", 1, 0, 2, 6, "1. alpha"},
      {"from after the marker", 1, 1, 2, 6, "1. alpha"},
      {"over two list paragraphs", 2, 7, 4, 3, "1. beta\r\n2. ga"},
      {"from the paragraph before", 0, 3, 2, 3, "tro\r\n1. al"},
      {"everything", 0, 1, 4, 6, "intro\r\n1. alpha beta\r\n2. gamma"},
      {"nothing", 0, 3, 0, 3, ""},
      {"first after last", 3, 0, 2, 1, ""},
      {"no first item", -1, 0, 2, 1, ""},
      {"bounds beyond the document are brought in", 4, -5, 99, 99, "2. gamma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Selection(c.First, c.FirstOffs, c.Last, c.LastOffs), c.Text);
  }
  // The copy's text: Unicode, LF line ends.
  EXPECT_EQ(SelectionAsPlainText(Doc, 2, 7, 4, 3), u"1. beta\n2. ga");
  // Through TextWriteBounds the Unicode text comes without a BOM.
  EXPECT_EQ(Selection(2, 7, 2, 11, true), U16(u"1. beta"));
  // A whole-document write writes each number once and no selection prefix.
  EXPECT_EQ(Write(false), "intro\r\n1. alpha beta\r\n2. gamma");
}

// ---- hidden text, hooks, progress, failures --------------------------------------------------------------

TEST_F(TextWriter, SkipHiddenDropsHiddenTextAndItsBreaksButNotTablesTabsLabelsAndNotes) {
  AddList(zvlstDecimal, u"%0:s.");
  Add("a");
  // The hidden run opens a paragraph and the next one continues it. When both are dropped their
  // line break goes too, so the tab lands directly after "a".
  Add("hidden", Hidden);
  Add("more hidden", Hidden, false);
  AddItem(std::make_unique<TZVTabItemInfo>(&Doc));
  Add("b", -1, false);
  AddItem(std::make_unique<TZVLabelItemInfo>(&Doc, 0, u"[lab]"));
  // With hidden text skipped the number is left out but the marker's paragraph break stays, so "c"
  // still starts a line.
  AddMarker(0);
  Add("c", -1, false);
  auto table = TZVTableItemInfo::CreateWithSize(1, 1, &Doc);
  table->GetCells(0, 0)->ClearItems();
  Add(*table->GetCells(0, 0), "cell", Ansi);
  AddItem(std::move(table), true);
  AddNote<TZVFootnoteItemInfo>(u"note");
  EXPECT_EQ(Write(false), "a\r\nhiddenmore hidden\tb[lab]\r\n1. c\r\ncell [note]");
  // Skipped: the hidden text with its break, the marker (no trait 6); a footnote answers nothing here.
  EXPECT_EQ(Write(false, false, 1252, 80, true), "a\tb[lab]\r\nc\r\ncell");
}

// The hook is asked about each item in order, the tab included. Clearing doDefault puts its text
// in place of the item's own.
TEST_F(TextWriter, TheSaveItemHookReplacesAnyItemsText) {
  Add("plain");
  AddItem(std::make_unique<TZVTabItemInfo>(&Doc));
  Add("kept", -1, false);
  std::vector<int> asked;
  Doc.OnSaveItemToFile = [&](TCustomZVData*, const UnicodeString& path, TCustomZVData* zvData, int itemNo,
                             TZVSaveFormat format, bool unicode, TZVRawByteString& text, bool& doDefault) {
    EXPECT_EQ(path, u"/out/");
    EXPECT_EQ(zvData, &Doc);
    EXPECT_EQ(format, zvsfText);
    asked.push_back(itemNo);
    // Returning with doDefault untouched leaves the item its normal text, "kept".
    if (itemNo == 2) return;
    // The hook must supply bytes in the output's encoding, UTF-16LE for a Unicode write, since
    // they are not converted afterwards.
    text = unicode ? U16(u"<\u00E9>") : "<x>";
    doDefault = false;
  };
  EXPECT_EQ(Write(false), "<x><x>kept");
  // Checked before the second write, which would append 0, 1 and 2 again.
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
  // The hook's text is written as it left it.
  EXPECT_EQ(Write(true), U16(u"<\u00E9><\u00E9>kept"));
}

TEST_F(TextWriter, AHookThatRaisesOrAStreamThatFailsAnswersFalseAndKeepsWhatWasWritten) {
  Add("first");
  Add("second");
  Add("third");
  Doc.OnSaveItemToFile = [](TCustomZVData*, const UnicodeString&, TCustomZVData*, int itemNo, TZVSaveFormat, bool,
                            TZVRawByteString&, bool&) {
    // By now the break before the third paragraph is already out, so the stream ends in CR LF. The
    // exception does not leave TextWriteStream; it becomes the false result.
    if (itemNo == 2) throw std::runtime_error("host failed");
  };
  TMemoryStream ms;
  EXPECT_FALSE(Doc.TextWriteStream(u"", ms, 80, false, false, false, false, 0, false));
  EXPECT_EQ(Str(ms), "first\r\nsecond\r\n");
  // Removed so that the stream is the sole cause of the next failure.
  Doc.OnSaveItemToFile = nullptr;
  // "first" and its line break take 7 of the 9 bytes, which leaves room for "se".
  TFailingStream failing(9);
  EXPECT_FALSE(Doc.TextWriteStream(u"", failing, 80, false, false, false, false, 0, false));
  EXPECT_EQ(Str(failing), "first\r\nse");
  // A failing cell fails its table and the whole write.
  Doc.ClearItems();
  auto table = TZVTableItemInfo::CreateWithSize(1, 2, &Doc);
  Add(*table->GetCells(0, 1), "x", Ansi);
  AddItem(std::move(table), true);
  Doc.OnSaveItemToFile = [&](TCustomZVData*, const UnicodeString&, TCustomZVData* zvData, int, TZVSaveFormat, bool,
                             TZVRawByteString&, bool&) {
    // The hook is set on the main document alone, yet it is called for items inside cells, with
    // the cell as zvData.
    if (zvData != &Doc) throw std::runtime_error("cell failed");
  };
  TMemoryStream ms2;
  EXPECT_FALSE(Doc.TextWriteStream(u"", ms2, 80, false, false, false, false, 0, false));
}

TEST_F(TextWriter, ProgressIsReportedForLongWrites) {
  // Enough items for at least one report between the starting and the ending stage.
  for (int i = 0; i < 1500; ++i) Add("x");
  std::vector<int> stages;
  Doc.OnProgress = [&](TCustomZVData*, TZVLongOperation op, TZVProgressStage stage, int) {
    EXPECT_EQ(op, zvloTextWrite);
    stages.push_back(stage);
  };
  TMemoryStream ms;
  ASSERT_TRUE(Doc.TextWriteStream(u"", ms, 80, false, false, false, false, 0, true));
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), zvpstgStarting);
  EXPECT_EQ(stages.back(), zvpstgEnding);
  stages.clear();
  // The last argument switches reporting on; without it the same long document must stay silent.
  ASSERT_TRUE(Doc.TextWriteStream(u"", ms, 80, false, false, false, false, 0, false));
  EXPECT_TRUE(stages.empty());
}

// Builds a chain in which each footnote's document holds the next footnote. The writer must give
// up with false at its limit instead of recursing to the end.
TEST_F(TextWriter, WritesNestedBeyondTheLimitFail) {
  // Footnotes inside footnotes, deeper than any reader makes them.
  Add("top");
  TCustomZVData* doc = &Doc;
  for (int i = 0; i < MaxTextWriteNesting + 5; ++i) {
    auto note = std::make_unique<TZVFootnoteItemInfo>(doc, 0, 1, false);
    // Taken before the note is moved; the document it points to moves along with its owner and
    // becomes the parent of the next note.
    TZVNoteData* inner = note->Document.get();
    AddItem(std::move(note), false, doc);
    doc = inner;
  }
  TMemoryStream ms;
  EXPECT_FALSE(Doc.TextWriteStream(u"", ms, 80, false, false, false, false, 0, false));
}

// ---- files -----------------------------------------------------------------------------------------------

TEST_F(TextWriter, TextSaveFileAndTheViewsTwoSaves) {
  TempDir dir;
  TCustomZevoVeve view;
  view.SetStyle(&Sheet);
  Add(view.Data(), "caf\xE9", Ansi, true, false);
  Add(view.Data(), U16(u"\u0416"), Wide, true, true);
  const std::string ansi = dir.File("a.txt"), wide = dir.File("w.txt");
  // Nine bytes, longer than the seven the first save gives, so an old tail left in the file would
  // show.
  WriteAll(ansi, std::vector<unsigned char>{'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', 's'});
  ASSERT_TRUE(view.SaveTextFile(Utf8ToUtf16(ansi), 1252));
  auto a = ReadAll(ansi);
  // Each page loses the other's letter: 1252 has no Cyrillic one, and 1251 below has no accented
  // e.
  EXPECT_EQ(std::string(a.begin(), a.end()), "caf\xE9\r\n?");
  ASSERT_TRUE(view.SaveTextFile(Utf8ToUtf16(ansi), 1251));
  a = ReadAll(ansi);
  EXPECT_EQ(std::string(a.begin(), a.end()), "caf?\r\n\xC6");
  ASSERT_TRUE(view.SaveTextFileW(Utf8ToUtf16(wide)));
  a = ReadAll(wide);
  // The wide save puts a BOM in front and turns the 8-bit paragraph into UTF-16.
  EXPECT_EQ(std::string(a.begin(), a.end()), "\xFF\xFE" + U16(u"caf\u00E9\r\n\u0416"));
  // The folder is handed to the hooks.
  UnicodeString seen;
  view.Data().OnSaveItemToFile = [&](TCustomZVData*, const UnicodeString& path, TCustomZVData*, int, TZVSaveFormat,
                                     bool, TZVRawByteString&, bool&) { seen = path; };
  ASSERT_TRUE(view.SaveTextFileW(Utf8ToUtf16(wide)));
  // The path is the target's folder with its closing slash, without the file name.
  EXPECT_EQ(seen, Utf8ToUtf16(dir.Path().string() + "/"));
  // A file that cannot be created: False, nothing made.
  const std::string missing = dir.File("no/such/folder/t.txt");
  // The folders on the way do not exist, and saving must not create them.
  EXPECT_FALSE(view.SaveTextFileW(Utf8ToUtf16(missing)));
  EXPECT_FALSE(view.Data().TextSaveFile(Utf8ToUtf16(missing), 80, false, 0));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// ---- the plain text of items -----------------------------------------------------------------------------

TEST_F(TextWriter, ListMarkersPlainText) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  // In the Symbol font the arrow and bullet codes become ASCII in both outputs: the seven codes of
  // the third case give "<=>", "<=", "<->", "<-", "->", "*" and "*". Elsewhere the character is
  // kept, and one the page lacks becomes "*" and not "?", while a "?" from the format remains. A
  // space follows each marker.
  struct Case {
    const char* Name;
    TZVListType Kind;
    const char16_t* Format;
    const char16_t* Font;
    std::string Ansi1252;
    std::string Unicode;
  } cases[] = {
      {"Symbol bullet", zvlstBullet, u"\u00B7", u"Symbol", "* ", U16(u"* ")},
      {"Symbol arrow", zvlstBullet, u"\u00DE", u"symbol", "=> ", U16(u"=> ")},
      {"Symbol arrows and bullets", zvlstBullet, u"\u00DB\u00DC\u00AB\u00AC\u00AE\u00A7\u00E0", u"Symbol",
       "<=><=<-><-->** ", U16(u"<=><=<-><-->** ")},
      {"bullet in another font keeps its character", zvlstBullet, u"\u00B7", u"Arial", "\xB7 ", U16(u"\u00B7 ")},
      {"star the page cannot hold", zvlstBullet, u"\u2605", u"Arial", "* ", U16(u"\u2605 ")},
      {"a real question mark stays", zvlstBullet, u"?", u"Arial", "? ", U16(u"? ")},
      {"number", zvlstDecimal, u"%0:s.", u"Arial", "1. ", U16(u"1. ")},
      {"Unicode bullet", zvlstUnicodeBullet, u"\u25CF", u"Symbol", "* ", U16(u"\u25CF ")},
      {"picture", zvlstPicture, u"", u"Arial", "* ", U16(u"* ")},
      {"image list", zvlstImageList, u"", u"Arial", "* ", U16(u"* ")},
      {"image list counter", zvlstImageListCounter, u"", u"Arial", "* ", U16(u"* ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Doc.ClearItems();
    // Emptied so that the list added next is number 0 again, as AddMarker(0) expects.
    Sheet.ListStyles()->Clear();
    TZVListLevel* level = AddList(c.Kind, c.Format)->Levels()->Level(0);
    level->Font()->Name = c.Font;
    if (c.Kind == zvlstPicture) level->SetPicture(&bitmap);
    TZVMarkerItemInfo* m = AddMarker(0);
    Add("x", -1, false);
    TZVRawByteString text;
    // The item is asked directly, then through a whole write. The second call reuses text, which
    // also shows that the result replaces the old content.
    m->GetPlainText(80, &Doc, text, 1252, false, false, u"", {});
    EXPECT_EQ(text, c.Ansi1252);
    m->GetPlainText(80, &Doc, text, 1252, true, false, u"", {});
    EXPECT_EQ(text, c.Unicode);
    EXPECT_EQ(Write(false), c.Ansi1252 + "x");
    EXPECT_EQ(Write(true), c.Unicode + U16(u"x"));
  }
  // No level: nothing.
  TZVMarkerItemInfo none(&Doc, 7, 0, 0, false);
  // Starts non-empty because a marker without a list must clear the text, not just leave it alone.
  TZVRawByteString text = "stale";
  none.GetPlainText(80, &Doc, text, 1252, false, false, u"", {});
  EXPECT_EQ(text, "");
  // A character outside the arrow and bullet codes, such as "a", passes through.
  EXPECT_EQ(SymbolToAsciiArrows(u"\u00B7a\u00D7\u00DE"), u"*a*=>");
}

TEST_F(TextWriter, TablesPlainText) {
  // Replaces a cell's content with one paragraph; calling Add on the cell again, as for "c2",
  // gives it a second one.
  auto cell = [](TZVTableItemInfo& t, int r, int c, const std::string& text, TextWriter& w) {
    t.GetCells(r, c)->ClearItems();
    w.Add(*t.GetCells(r, c), text, w.Ansi);
  };
  Add("before");
  auto owned = TZVTableItemInfo::CreateWithSize(2, 2, &Doc);
  TZVTableItemInfo* t = owned.get();
  cell(*t, 0, 0, "a", *this);
  cell(*t, 0, 1, "b", *this);
  cell(*t, 1, 0, "c", *this);
  Add(*t->GetCells(1, 0), "c2", Ansi);
  cell(*t, 1, 1, "d", *this);
  AddItem(std::move(owned), true);
  Add("after");
  // The constructor's separators: CR LF between every two cells, nothing after the last.
  EXPECT_EQ(Write(false), "before\r\na\r\nb\r\nc\r\nc2\r\nd\r\nafter");
  EXPECT_EQ(Write(true), U16(u"before\r\na\r\nb\r\nc\r\nc2\r\nd\r\nafter"));
  t->TextColSeparator = u"|";
  t->TextRowSeparator = u"\u00E9";
  // The literal is split because a hex escape takes all hex digits that follow, so "\xE9c" would
  // be read as one character.
  EXPECT_EQ(Write(false), "before\r\na|b\xE9" "c\r\nc2|d\r\nafter");
  // In another page the separator is its character in that page.
  EXPECT_EQ(Write(false, false, 1251), "before\r\na|b?c\r\nc2|d\r\nafter");
  EXPECT_EQ(Write(false, false, 1250), "before\r\na|b\xE9" "c\r\nc2|d\r\nafter");

  // A cell selection: the second cell of each row, a row separator after each row. Blocks of cells are made
  // where the document allows a selection, as the viewer's does.
  Doc.ControlOptions |= zvoAllowSelection;
  // Start row and column, then how many more rows and columns: column 1 of rows 0 and 1.
  t->Select(0, 1, 1, 0);
  TZVSaveBounds b;
  b.FirstItem = b.LastItem = 1;
  // Makes the writer use the table's own cell selection; item 1 is the table.
  b.SelectionInsideItem = true;
  TZVTextWriteParams p;
  TMemoryStream ms;
  ASSERT_TRUE(TextWriteBounds(Doc, ms, b, true, p));
  // Unlike a whole table, a selection has the row separator after its last row too.
  EXPECT_EQ(Str(ms), "b\xE9" "d\xE9");
  EXPECT_EQ(SelectionAsPlainText(Doc, b), u"b\u00E9d\u00E9");
  // The whole block: both cells of each row joined by the column separator.
  t->Select(0, 0, 1, 1);
  TMemoryStream all;
  ASSERT_TRUE(TextWriteBounds(Doc, all, b, true, p));
  EXPECT_EQ(Str(all), "a|b\xE9" "c\r\nc2|d\xE9");

  // A covered slot still has its separator; a nested table writes its own cells.
  Doc.ClearItems();
  owned = TZVTableItemInfo::CreateWithSize(2, 3, &Doc);
  // Clearing the document destroyed the earlier table, so t must be pointed at the new one before
  // use.
  t = owned.get();
  t->TextColSeparator = u"|";
  t->TextRowSeparator = u"/";
  cell(*t, 0, 0, "wide", *this);
  // Start row and column, then columns and rows: "wide" covers two columns, and "x" below covers
  // two rows.
  t->Rows().MergeCellRange(0, 0, 2, 1, true, false);
  cell(*t, 0, 2, "x", *this);
  t->Rows().MergeCellRange(0, 2, 1, 2, true, false);
  cell(*t, 1, 0, "", *this);
  auto inner = TZVTableItemInfo::CreateWithSize(1, 2, t->GetCells(1, 1));
  inner->TextColSeparator = u"+";
  cell(*inner, 0, 0, "in1", *this);
  cell(*inner, 0, 1, "in2", *this);
  t->GetCells(1, 1)->ClearItems();
  AddItem(std::move(inner), true, t->GetCells(1, 1));
  AddItem(std::move(owned), true);
  // Row 0 is "wide", a covered slot and "x"; row 1 is an empty cell, the nested table with its own
  // "+", and the slot covered by "x".
  EXPECT_EQ(Write(false), "wide||x/|in1+in2|");
}

TEST_F(TextWriter, ControlsNotesLabelsAndSequencesPlainText) {
  Add("A control:");
  auto control = std::make_unique<TZVControlItemInfo>(&Doc);
  control->Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
  TZVControlItemInfo* c = AddItem(std::move(control));
  // A control has no text of its own, so without a hook it adds nothing.
  EXPECT_EQ(Write(false), "A control:");
  Doc.OnSaveComponentToFile = [&](TCustomZVData*, const UnicodeString& path, TZVControl* ctl, TZVSaveFormat format,
                                  UnicodeString& text) {
    EXPECT_EQ(ctl, c->Control.get());
    EXPECT_EQ(path, u"/out/");
    // This hook returns UTF-16 text that the writer converts, so the Cyrillic letter becomes "?"
    // in 1252, unlike the bytes the item hook supplies.
    if (format == zvsfText) text = u"[Press \u00E9 \u0416]";
  };
  EXPECT_EQ(Write(false), "A control:[Press \xE9 ?]");
  EXPECT_EQ(Write(true), U16(u"A control:[Press \u00E9 \u0416]"));

  Doc.ClearItems();
  Add("Text");
  auto* foot = AddNote<TZVFootnoteItemInfo>(u"first");
  Add(*foot->Document, "second", Ansi);
  AddNote<TZVEndnoteItemInfo>(u"e1");
  AddNote<TZVEndnoteItemInfo>(u"e2");
  AddNote<TZVEndnoteItemInfo>(u"e3");
  AddItem(std::make_unique<TZVLabelItemInfo>(&Doc, 0, u" \u00E9t\u00E9"));
  auto seq = std::make_unique<TZVSeqItemInfo>(&Doc, u"Figure", zvseqUpperRoman, 0, 0, false);
  AddItem(std::move(seq));
  Doc.AddSeqItemToList(Doc.CountItems() - 1);
  // The footnote's text without its number and without a trailing break; endnotes by their number, then
  // their texts after the rule.
  EXPECT_EQ(Write(false, false, 1252, 12),
            "Text [first\r\nsecond][i][ii][iii] \xE9t\xE9I\r\n----\r\ne1\r\ne2\r\ne3");
  TZVRawByteString text;
  foot->GetPlainText(80, &Doc, text, 1252, true, false, u"", {});
  // The leading space and the brackets come from the footnote item itself, not from the writer
  // around it.
  EXPECT_EQ(text, U16(u" [first\r\nsecond]"));

  // Endnotes follow the main document only: an endnote in a cell is listed after the whole text, not
  // after the cell's.
  Doc.ClearItems();
  Add("Main");
  auto table = TZVTableItemInfo::CreateWithSize(1, 1, &Doc);
  TCustomZVData& cell = *table->GetCells(0, 0);
  cell.ClearItems();
  Add(cell, "cell", Ansi);
  auto note = std::make_unique<TZVEndnoteItemInfo>(&cell, 0, 1, false);
  Add(*note->Document, "in the cell", Ansi);
  AddItem(std::move(note), false, &cell);
  // Registered in the cell, its parent document, yet its number and text appear in the main
  // document's output.
  cell.AddSeqItemToList(cell.CountItems() - 1);
  AddItem(std::move(table), true);
  // At width 0 the rule is an empty line, hence two line breaks in a row.
  EXPECT_EQ(Write(false, false, 1252, 0), "Main\r\ncell[i]\r\n\r\nin the cell");
}

} // namespace

}  // namespace ZVTextWriter_test
