// The HTML writers, with and without CSS: small documents and the exact HTML they give (head, body and
// end by option, paragraphs, lists, checkpoints, notes, tables and every item kind), the escaping of
// attribute values, the picture files of an export and its folder, and the failures (no style sheet, a file
// that cannot be created, a picture that cannot be saved, writes nested too deep).
#include "document/io/ZVHTMLWriter.h"

#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/table/ZVTable.h"
#include "platform/Files.h"
#include "tests/document/support/ZVFTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace qzr;
using namespace qzrtest;

namespace {

// Fixture for the tests below. A test fills the document of View through Text, Add and Marker,
// with styles taken from the inherited Sheet, then has Html or Body run one of the two writers
// into memory and compares the text exactly. Pictures written on the way land in the temporary
// folder Dir, so tests can also look at the files.
class HTMLWriter : public TZVFTest {
public:
  // The existing text styles are switched to non-Unicode so that the plain char strings given to
  // Text are stored as they are, in code page 1252. A test that needs Unicode text has to build
  // its item itself with zvioUnicodeText, as UnicodeTextAsEntitiesOrUtf8 does.
  HTMLWriter() {
    for (int i = 0; i < Sheet.TextStyles()->Count(); ++i) Sheet.TextStyles()->GetItem(i)->Unicode = false;
    Sheet.SetDefCodePage(1252);
    View.SetStyle(&Sheet);
  }
  TZevoVeveZVData& D() { return View.Data(); }
  // Appends one text item to any document, which may be the main one, a table cell or a note's
  // text. ItemOptions is assigned, not combined, so a test that wants further options must set
  // them on the item after this call. newPara false joins the item to the paragraph before it.
  void Text(TCustomZVData& doc, const char* text, bool newPara = true, int style = 0, int para = 0) {
    auto item = NewItemForStyle(style, &doc);
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    item->ParaNo = para;
    doc.AppendItemObject(text, std::move(item), false);
  }
  void Text(const char* text, bool newPara = true, int style = 0, int para = 0) { Text(D(), text, newPara, style, para); }
  // Appends a non-text item and hands back a plain pointer to it, so that a test can go on
  // changing the item after the document has taken ownership. The pointer is good only while the
  // item stays in the document. Unlike Text, the item continues the current paragraph unless
  // newPara is true.
  template <class T>
  T* Add(std::unique_ptr<T> item, bool newPara = false, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &D();
    item->ItemOptions = newPara ? 0 : zvioContinuesPara;
    // The address must be read before the move, which leaves item null.
    T* raw = item.get();
    doc->AppendItemObject({}, std::move(item), false);
    return raw;
  }
  // Returns the index of the new style, which is its position at the end of the collection. The
  // CSS class names are built from the same index, so tests append it to "zvts" to get the class
  // they expect. Unicode is cleared before the callback runs, so the callback could still set it
  // again.
  int AddTextStyle(std::function<void(TFontInfo&)> set) {
    TFontInfo* f = Sheet.TextStyles()->AddStyle();
    f->Unicode = false;
    set(*f);
    return Sheet.TextStyles()->Count() - 1;
  }
  // The paragraph counterpart of AddTextStyle: the index returned is used both as ParaNo and as
  // the number in the "zvps" class.
  int AddParaStyle(std::function<void(TParaInfo&)> set) {
    TParaInfo* p = Sheet.ParaStyles()->AddStyle();
    set(*p);
    return Sheet.ParaStyles()->Count() - 1;
  }
  // Builds a list paragraph from two items, the marker that opens it and the text that continues
  // it. Both get the same paragraph style.
  void Marker(int list, int level, const char* text, int para = 0) {
    auto m = std::make_unique<TZVMarkerItemInfo>(&D(), list, level, 0, false);
    m->ParaNo = para;
    Add(std::move(m), true);
    // Registration goes by item index, so the marker has to be in the document first and has to be
    // its last item at this moment. This is why the text is appended afterwards.
    D().AddMarkerToList(D().CountItems() - 1);
    Text(text, false, 0, para);
  }
  // Adds a list style with one level for each type given. Every numbered level has the format
  // "%0:s.", which shows the number of level 0 and not the level's own, so deeper numbered levels
  // made here do not have a plain "N." label of their own.
  TZVListInfo* AddList(std::initializer_list<TZVListType> types) {
    TZVListInfo* list = Sheet.ListStyles()->AddStyle();
    for (TZVListType t : types) {
      TZVListLevel* level = list->Levels()->AddLevel();
      level->ListType = t;
      level->FormatString = t == zvlstBullet ? u"\u00B7" : u"%0:s.";
      // The count already includes the level just added, so the indents are 24, 48, 72 and so on.
      level->LeftIndent = 24 * list->Levels()->Count();
    }
    return list;
  }
  // The body (or the parts the options select) written by one of the writers.
  std::string Html(TZVSaveOptions options, bool css, TCustomZVData* doc = nullptr) {
    if (!doc) doc = &D();
    TMemoryStream ms;
    // Each call starts from 0, as a separate export would. A second call in one test still gets a
    // new picture name when the file of the first call exists and zvsoOverrideImages is not given:
    // img1.png, then img2.png.
    int counter = 0;
    bool ok;
    if (css) {
      TColor current = clNone;
      // The four fives are the page margins. They show up only when the head and body tag are
      // written, so most tests do not see them.
      ok = doc->HTMLCssWriteStream(ms, Folder, u"T", u"img", u"", u"", u"", options, clNone, current, counter, 5, 5, 5,
                                   5, nullptr, nullptr, nullptr);
    } else {
      ok = doc->HTMLWriteStream(ms, Folder, u"T", u"img", options, clNone, counter, 5, 5, 5, 5, nullptr, nullptr);
    }
    EXPECT_TRUE(ok);
    return Str(ms);
  }
  // Writes the items without head and closing tags. zvsoDefault0Style keeps the font tags of style
  // 0 out of the plain output, which lets the expected strings stay short;
  // DefaultFontTagsStandInsideEachParagraph leaves it out to see those tags.
  std::string Body(bool css, TZVSaveOptions extra = 0) { return Html(zvsoMiddleOnly | zvsoDefault0Style | extra, css); }

  // Dir must be declared before Folder, whose initializer reads its path. View comes last and is
  // therefore destroyed first, while the folder still exists.
  TempDir Dir;
  // The closing slash is part of the value because tests and writers form file names by appending
  // directly to it.
  UnicodeString Folder = Utf8ToUtf16(Dir.Path().string() + "/");
  TCustomZevoVeve View;
};

// ----- page parts ---------------------------------------------------------------------------------------------

TEST_F(HTMLWriter, TheOptionsSelectHeadBodyAndEnd) {
  // The same one-paragraph document serves every case, so the differences come from the options
  // alone. With zvsoInlineCSS the margins move into the style attribute of the body tag, and the
  // XHTML case shows the closed meta tags and the UTF-8 declaration that go with its options.
  Text("x");
  struct {
    TZVSaveOptions Options;
    bool Css;
    const char* Expected;
  } cases[] = {
      {zvsoFirstOnly | zvsoDefault0Style, false,
       "<html><head><title>T</title>\r\n"
       "</head>\r\n<body leftmargin=5 topmargin=5 rightmargin=5 bottommargin=5>\r\n"},
      {zvsoMiddleOnly | zvsoDefault0Style, false, "<div>x</div>\r\n"},
      {zvsoLastOnly, false, "</body></html>\r\n"},
      {zvsoMiddleOnly, true, "<p>x</p>\r\n"},
      {zvsoLastOnly, true, "</body></html>\r\n"},
      {zvsoFirstOnly | zvsoXHTML | zvsoUTF8 | zvsoInlineCSS, true,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\r\n"
       "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head><title>T</title>\r\n"
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\r\n"
       "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\" />\r\n"
       "</head>\r\n<body style=\"margin: 5px 5px 5px 5px;\">\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Html(c.Options, c.Css), c.Expected) << c.Options;
}

// A handler on the top document collects the progress stages. The cell is made as long as the
// document itself, so that a writer reporting for cells too would be caught by a second start or
// end.
TEST_F(HTMLWriter, BothWritersReportProgressOfALongBodyButNotOfACell) {
  for (int i = 0; i < 1500; ++i) Text("x");
  auto table = TZVTableItemInfo::CreateWithSize(1, 1, &D());
  // The cell pointer stays valid after the table is moved into the document, since the move passes
  // on ownership and does not relocate the table.
  TCustomZVData* cell = table->GetCells(0, 0);
  for (int i = 0; i < 1500; ++i) Text(*cell, "c");
  Add(std::move(table), true);
  std::vector<std::pair<TCustomZVData*, int>> stages;
  D().OnProgress = [&](TCustomZVData* sender, TZVLongOperation op, TZVProgressStage stage, int) {
    EXPECT_EQ(op, zvloHTMLWrite);
    stages.emplace_back(sender, stage);
  };
  for (bool css : {false, true}) {
    SCOPED_TRACE(css ? "css" : "plain");
    stages.clear();
    Body(css);
    // At least three calls means that something was reported between the start and the end. It is
    // an ASSERT because front and back below must not be used on an empty vector.
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages.front().second, zvpstgStarting);
    EXPECT_EQ(stages.back().second, zvpstgEnding);
    // Only the top document's own run is heard: one start, one end.
    EXPECT_EQ(std::count_if(stages.begin(), stages.end(), [](auto& s) { return s.second == zvpstgStarting; }), 1);
    EXPECT_EQ(std::count_if(stages.begin(), stages.end(), [](auto& s) { return s.second == zvpstgEnding; }), 1);
  }
}

// The default style's tags open inside each paragraph: a font element around the blocks would be invalid,
// and readers would take the blocks out of it and start the page with an empty paragraph.
TEST_F(HTMLWriter, DefaultFontTagsStandInsideEachParagraph) {
  Text("x");
  EXPECT_EQ(Html(zvsoMiddleOnly, false), "<div><font size=2 color=\"#000000\" face=\"Arial\">x</font></div>\r\n");
}

// The CSS head in two forms. With an external sheet named, the style element holds just the body
// rule and the extra text "p {}", and a link follows it. With zvsoInlineCSS neither element is
// written, even though a sheet name is passed.
TEST_F(HTMLWriter, ExternalAndInlineCss) {
  Text("x");
  TMemoryStream ms;
  int counter = 0;
  TColor current = clNone;
  // The margins are passed as left 1, top 2, right 3, bottom 4, while the CSS shorthand lists top,
  // right, bottom, left. This is why the expected rule reads 2px 3px 4px 1px. Four different
  // values make a mixed-up order visible.
  ASSERT_TRUE(D().HTMLCssWriteStream(ms, Folder, u"T", u"img", u"p {}", u"a\"b.css", u"", zvsoFirstOnly, clNone, current,
                                     counter, 1, 2, 3, 4, nullptr, nullptr, nullptr));
  const std::string head = Str(ms);
  EXPECT_NE(head.find("<style type=\"text/css\"><!--\r\nbody {\r\n  margin: 2px 3px 4px 1px;\r\n}\r\np {}\r\n-->"
                      "</style>\r\n<link type=\"text/css\" href=\"a&quot;b.css\" rel=\"stylesheet\">\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(head.find("zvts0"), std::string::npos) << head; // the classes are the external sheet's
  TMemoryStream inl;
  ASSERT_TRUE(D().HTMLCssWriteStream(inl, Folder, u"T", u"img", u"", u"x.css", u"", zvsoFirstOnly | zvsoInlineCSS,
                                     clNone, current, counter, 1, 2, 3, 4, nullptr, nullptr, nullptr));
  EXPECT_EQ(Str(inl).find("<style"), std::string::npos);
  EXPECT_EQ(Str(inl).find("<link"), std::string::npos);
}

// ----- paragraphs and text ---------------------------------------------------------------------------------------

TEST_F(HTMLWriter, BreaksEmptyParagraphsAndStyles) {
  const int bold = AddTextStyle([](TFontInfo& f) { f.Style = fsBold; });
  const int heading = AddParaStyle([](TParaInfo& p) { p.OutlineLevel = 2; });
  const int centred = AddParaStyle([](TParaInfo& p) { p.Alignment = zvaCenter; });
  // A break whose colour is clNone is written in black, #000000, in both outputs.
  Add(std::make_unique<TZVBreakItemInfo>(&D(), 1, 0, clNone), true);
  // An empty paragraph needs a line break inside it, because browsers give an empty block no
  // height and the blank line would vanish from the page.
  Text("");
  Text("a ", true, 0, centred);
  Text("b", false, bold, centred);
  Text("H", true, 0, heading);
  // A blank that ends an item before one that starts without a blank stays a blank on the page.
  EXPECT_EQ(Body(false), "<hr noshade size=1 color=\"#000000\">\r\n"
                         "<div><br></div>\r\n"
                         "<div align=center>a&nbsp;<b>b</b></div>\r\n"
                         "<h2>H</h2>\r\n");
  // In the heading, text of style 0 has its zvts0 span, although the same style in the centred
  // paragraph has none. The outline level 2 selects h2 in both writers.
  EXPECT_EQ(Body(true, zvsoXHTML), "<hr style=\"height: 1px; color : #000000; background-color : #000000; "
                                   "border-width : 0px;\" />\r\n"
                                   "<p><br /></p>\r\n"
                                   "<p class=\"zvps" + std::to_string(centred) + "\">a&nbsp;<span class=\"zvts" +
                                   std::to_string(bold) + "\">b</span></p>\r\n"
                                   "<h2 class=\"zvps" + std::to_string(heading) + "\"><span class=\"zvts0\">H</span></h2>\r\n");
}

// Style 0 is normally left to the defaults of the page, so neither the paragraph nor the text
// names a class. zvsoNoDefCSSStyle brings back both classes, zvps0 and zvts0.
TEST_F(HTMLWriter, Style0HasNoSpanUnlessNoDefaultStyle) {
  Text("x");
  EXPECT_EQ(Body(true), "<p>x</p>\r\n");
  EXPECT_EQ(Body(true, zvsoNoDefCSSStyle), "<p class=zvps0><span class=zvts0>x</span></p>\r\n");
}

// An element may have just one style attribute, and HTML parsers drop a repeated one, so both
// settings have to share it. Clearing left and right together becomes "clear: both". The plain
// writer puts the clearing in a separate br before the block instead.
TEST_F(HTMLWriter, PageBreakAndClearingJoinInOneStyleAttribute) {
  Text("x");
  // The flags are added after Text, which would otherwise overwrite them.
  D().ItemObjectAt(0)->ItemOptions |= zvioPageBreak | zvioClearFlowLeft | zvioClearFlowRight;
  EXPECT_EQ(Body(true), "<p style=\"page-break-before: always; clear: both;\">x</p>\r\n");
  EXPECT_EQ(Body(false, zvsoForceNonTextCSS),
            "<font size=1><br clear=all></font><div style=\"page-break-before: always;\">x</div>\r\n");
}

// The first item ends in a blank and the next begins with one, so both stay ordinary blanks. The
// blank of "e " stands at the end of its paragraph, where a browser would drop it, and is
// therefore written as &nbsp;.
TEST_F(HTMLWriter, TextIsEscapedAndATrailingBlankKept) {
  Text("a<b>&\"c ");
  Text(" d", false);
  EXPECT_EQ(Body(false), "<div>a&lt;b&gt;&amp;\"c  d</div>\r\n");
  Text("e ", true);
  // Cuts the output at the last paragraph, so that the check does not depend on the one before it.
  EXPECT_EQ(Body(false).substr(Body(false).rfind("<div>e")), "<div>e&nbsp;</div>\r\n");
}

TEST_F(HTMLWriter, UnicodeTextAsEntitiesOrUtf8) {
  auto item = NewItemForStyle(0, &D());
  // Without zvioContinuesPara the item opens a paragraph, and zvioUnicodeText tells that its raw
  // string holds UTF-16.
  item->ItemOptions = zvioUnicodeText;
  D().AppendItemObject(UnicodeToRawString(u"\u0416<"), std::move(item), false);
  // U+0416 is 1046 in decimal, hence &#1046;. In UTF-8 the same character is the two bytes D0 96.
  // The "<" is escaped in both cases, as it would otherwise start a tag.
  EXPECT_EQ(Body(false), "<div>&#1046;&lt;</div>\r\n");
  EXPECT_EQ(Body(false, zvsoUTF8), "<div>\xD0\x96&lt;</div>\r\n");
}

// ----- checkpoints and links ------------------------------------------------------------------------------------

TEST_F(HTMLWriter, CheckpointsTakeTheirNamesOrThePrefixAndCounter) {
  // A pending checkpoint is attached to the next item added, so each call has to come before its
  // Text.
  D().SetPendingCheckpoint(u"", false, u"");
  Text("a");
  D().SetPendingCheckpoint(u"n\"<x>", false, u"");
  Text("b");
  // With zvsoUseCheckpointsNames a named checkpoint keeps its name, escaped for the attribute, and
  // the unnamed one falls back to prefix and counter. Without the option both are numbered, 0 and
  // 1, and the name is ignored.
  EXPECT_EQ(Body(false, zvsoUseCheckpointsNames),
            "<div>\r\n<a name=\"ZevoVeveCheckpoint0\"></a>\r\na</div>\r\n"
            "<div>\r\n<a name=\"n&quot;&lt;x&gt;\"></a>\r\nb</div>\r\n");
  EXPECT_EQ(Body(true), "<p><a name=\"ZevoVeveCheckpoint0\"></a>\r\na</p>\r\n"
                        "<p><a name=\"ZevoVeveCheckpoint1\"></a>\r\nb</p>\r\n");
}

// Item text set by a user ends up in attributes and in the title element. Unescaped, the quote in
// Tag would close href and the rest would become an onclick attribute of the link.
TEST_F(HTMLWriter, LinkTargetsAndTitlesStayInsideTheirAttributes) {
  // The Jump style is what makes the item a link; Tag then gives the href and Hint the title.
  const int link = AddTextStyle([](TFontInfo& f) { f.Jump = true; });
  Text("go", true, link);
  D().ItemObjectAt(0)->Tag = u"x\" onclick=\"alert(1)&<>";
  D().ItemObjectAt(0)->Hint = u"h\"<";
  const std::string plain = Body(false);
  EXPECT_NE(plain.find("<a href=\"x&quot; onclick=&quot;alert(1)&amp;&lt;&gt;\" title=\"h&quot;&lt;\">"), std::string::npos)
      << plain;
  const std::string css = Body(true);
  EXPECT_NE(css.find("<a class=zvts" + std::to_string(link) + " href=\"x&quot; onclick"), std::string::npos) << css;
  // The title of the page too.
  TMemoryStream ms;
  int counter = 0;
  // In the title it is the "<" that matters: a literal "</title>" would end the element early and
  // let the rest run on as markup.
  ASSERT_TRUE(D().HTMLWriteStream(ms, Folder, u"a</title><b>", u"img", zvsoFirstOnly, clNone, counter, 0, 0, 0, 0,
                                  nullptr, nullptr));
  EXPECT_NE(Str(ms).find("<title>a&lt;/title&gt;&lt;b&gt;</title>"), std::string::npos);
}

// ----- lists -------------------------------------------------------------------------------------------------------

TEST_F(HTMLWriter, OneListStaysOpenForTwoMarkersAndAPlainParagraphClosesEveryLevel) {
  // Level 0 is numbered and level 1 has bullets. "two" must be written with value=2 in the same ol
  // as "one", which shows that the inner list between them neither ends the outer list nor
  // restarts its numbering.
  AddList({zvlstDecimal, zvlstBullet});
  Marker(0, 0, "one");
  Marker(0, 1, "inner");
  Marker(0, 0, "two");
  Text("after");
  // The inner list goes into the item before it, which ends after it.
  EXPECT_EQ(Body(false), "<ol>\r\n<li value=1>one\r\n<ul type=\"disc\">\r\n<li>inner</li>\r\n</ul></li>\r\n"
                         "<li value=2>two</li>\r\n</ol>\r\n<div>after</div>\r\n");
  // A body without its head has no list classes: the levels carry their rules; XHTML items no value.
  EXPECT_EQ(Body(true, zvsoXHTML),
            "<ol style=\"text-indent: 10px; margin-left: 24px; list-style-position: outside; list-style-type: "
            "decimal;\">\r\n<li value=\"1\" style=\"text-indent: 10px\">one\r\n"
            "<ul style=\"text-indent: 10px; margin-left: 24px; list-style-position: outside; list-style-type: "
            "disc;\">\r\n<li style=\"text-indent: 10px\">inner</li>\r\n</ul></li>\r\n"
            "<li value=\"2\" style=\"text-indent: 10px\">two</li>\r\n</ol>\r\n<p>after</p>\r\n");
  // With the head the list levels take the classes of the style element.
  const std::string page = Html(zvsoXHTML, true);
  EXPECT_NE(page.find(".list0 {text-indent: 10px;"), std::string::npos) << page;
  EXPECT_NE(page.find("<ol class=\"list0\">"), std::string::npos) << page;
}

// Nested lists stand in the item before them, whatever the steps between levels: two levels down at once
// (the skipped level an item without a marker), two up at once, another list, a plain paragraph between.
// html5lib reads both writers' pages with only list items inside each list (tests/support/check_html.py).
TEST_F(HTMLWriter, NestedListsGoIntoTheItemBeforeThem) {
  // Level 2 is numbered, but its format "%0:s." asks for the number of level 0, which is a bullet
  // level and has none. The label is therefore just ".", and it appears below as the string marker
  // '. '.
  AddList({zvlstBullet, zvlstBullet, zvlstDecimal});
  AddList({zvlstDecimal, zvlstBullet});
  Marker(0, 0, "a");
  Marker(0, 2, "a.i.1");
  Marker(0, 2, "a.i.2");
  Marker(0, 0, "b");
  Marker(0, 1, "b.i");
  Marker(1, 1, "other");
  // This item goes back from level 1 to level 0 of the second list and is numbered 2, because the
  // holder item written for the skipped level stands in the first place.
  Marker(1, 0, "other 2");
  Text("between");
  Marker(0, 1, "deep first");
  EXPECT_EQ(Body(false), "<ul type=\"disc\">\r\n<li>a\r\n<ul type=\"disc\">\r\n<li style=\"list-style-type: none\">"
                         "<ol>\r\n<li value=1 style=\"list-style-type: '. ';\">a.i.1</li>\r\n"
                         "<li value=2 style=\"list-style-type: '. ';\">a.i.2</li>\r\n</ol></li>\r\n</ul></li>\r\n"
                         "<li>b\r\n<ul type=\"disc\">\r\n<li>b.i</li>\r\n</ul></li>\r\n</ul>\r\n"
                         "<ol>\r\n<li style=\"list-style-type: none\"><ul type=\"disc\">\r\n<li>other</li>\r\n</ul></li>\r\n"
                         "<li value=2>other 2</li>\r\n</ol>\r\n<div>between</div>\r\n"
                         "<ul type=\"disc\">\r\n<li style=\"list-style-type: none\"><ul type=\"disc\">\r\n<li>deep first</li>\r\n"
                         "</ul></li>\r\n</ul>\r\n");
  // Both pages are written to files and checked by a single run of the script. The paths are put
  // in single quotes so that the shell takes each one as one argument.
  std::string args;
  for (const bool css : {false, true}) {
    const std::string page = Dir.File(css ? "css.html" : "plain.html");
    const std::string html = Html(0, css);
    WriteAll(page, std::vector<unsigned char>(html.begin(), html.end()));
    args += " '" + page + "'";
  }
  int status = -1;
  const std::string checked =
      RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/check_html.py'" + args, status);
  // The script reports by exit status that it cannot run here; 77 skips the rest of the test
  // instead of failing it. The comparison with the expected text above has already been made by
  // then.
  if (status == 77) GTEST_SKIP() << checked;
  EXPECT_EQ(status, 0) << checked;
  EXPECT_NE(checked.find("items=11"), std::string::npos) << checked; // the eight items and the three holders
}

// A numbered label in another form than its list's own "N." keeps that form as the list item's string
// marker, written with both writers; a list's own labels and bullets are left to the list.
TEST_F(HTMLWriter, LabelsInAnotherFormThanTheListsOwnAreStringMarkers) {
  // Each row is one list style and one item to look for. In the escaped row "<" becomes "\3C ",
  // where the blank ends the CSS escape and is not part of the label. After "\3E" there are two
  // blanks for this reason: one ends the escape, the other follows every label.
  const struct {
    TZVListType Type;
    std::vector<const char16_t*> Formats; // of levels 0, 1, ...; the item is on the last level
    const char* Text;
    const char* Plain; // the item as written without CSS, then with CSS; nil: no string marker
    const char* Css;
  } rows[] = {
      {zvlstLowerAlpha, {u"%0:s)"}, "letter", "<li value=1 style=\"list-style-type: 'a) ';\">letter",
       "<li value=1 style=\"text-indent: 10px; list-style-type: 'a) '\">letter"},
      {zvlstLowerRoman, {u"(%0:s)"}, "roman", "<li value=1 style=\"list-style-type: '(i) ';\">roman",
       "<li value=1 style=\"text-indent: 10px; list-style-type: '(i) '\">roman"},
      {zvlstDecimal, {u"%0:s.", u"%0:s.%1:s."}, "nested", "<li value=1 style=\"list-style-type: '1.1. ';\">nested",
       "<li value=1 style=\"text-indent: 10px; list-style-type: '1.1. '\">nested"},
      // Quotes and markup in a label are escaped for CSS and for the attribute.
      {zvlstUpperAlpha, {u"<%0:s'>"}, "escaped", "<li value=1 style=\"list-style-type: '\\3C A\\27 \\3E  ';\">escaped",
       "<li value=1 style=\"text-indent: 10px; list-style-type: '\\3C A\\27 \\3E  '\">escaped"},
      {zvlstDecimal, {u"%0:s."}, "decimal", nullptr, nullptr},
      {zvlstUpperRoman, {u"%0:s."}, "upper", nullptr, nullptr},
      {zvlstDecimal, {u"%0:s.", u"%1:s."}, "own", nullptr, nullptr},
      {zvlstBullet, {u"\u00B7"}, "bullet", nullptr, nullptr},
  };
  // Every row gets a list of its own, so its numbering starts at 1 and the expected labels do not
  // depend on the order of the rows.
  for (const auto& r : rows) {
    TZVListInfo* list = Sheet.ListStyles()->AddStyle();
    for (const char16_t* f : r.Formats) {
      TZVListLevel* level = list->Levels()->AddLevel();
      level->ListType = r.Type;
      level->FormatString = f;
      level->LeftIndent = 24 * list->Levels()->Count();
    }
    const int index = Sheet.ListStyles()->Count() - 1;
    // Puts one item on each level above the last, so that the tested item is nested and the upper
    // numbers exist. For "%0:s.%1:s." this gives one outer item with number 1 and then the label
    // "1.1.". Writing l + 1 < size avoids subtracting from an unsigned size.
    for (size_t l = 0; l + 1 < r.Formats.size(); ++l) Marker(index, int(l), "outer");
    Marker(index, int(r.Formats.size()) - 1, r.Text);
    // A plain paragraph closes the list before the next row opens another.
    Text("between");
  }
  const std::string plain = Body(false), css = Body(true);
  for (const auto& r : rows) {
    if (r.Plain) {
      EXPECT_NE(plain.find(r.Plain), std::string::npos) << r.Plain << "\n" << plain;
      EXPECT_NE(css.find(r.Css), std::string::npos) << r.Css << "\n" << css;
    } else {
      for (const std::string& page : {plain, css}) {
        // Finds the item by its text, then goes back to the "<li" before it and searches just that
        // opening tag. The ol or ul around it may well have a list-style-type of its own, which
        // must not count.
        const size_t at = page.find(std::string(">") + r.Text);
        ASSERT_NE(at, std::string::npos) << r.Text << "\n" << page;
        EXPECT_EQ(page.substr(page.rfind("<li", at), at - page.rfind("<li", at)).find("list-style-type"),
                  std::string::npos)
            << r.Text << "\n" << page;
      }
    }
  }
}

TEST_F(HTMLWriter, MarkersAsText) {
  AddList({zvlstDecimal});
  // The label becomes ordinary text at the start of the paragraph, with no ol or li. In CSS the
  // padding of 24px, the indent of the level, is balanced by a text-indent of -24px, so the label
  // hangs to the left of the text.
  Marker(0, 0, "one");
  const std::string plain = Body(false, zvsoMarkersAsText);
  EXPECT_EQ(plain, "<div><font size=1>1.</font>\r\none</div>\r\n"); // the marker font is 8 points
  const std::string css = Html(zvsoMarkersAsText, true);
  EXPECT_NE(css.find(".bullet0 {"), std::string::npos) << css;
  EXPECT_NE(css.find("<p style=\"text-indent: -24px; padding-left: 24px; margin-left: 0px;\"><span class=\"bullet0\">"
                     "1.</span>one</p>"),
            std::string::npos)
      << css;
}

// ----- notes -------------------------------------------------------------------------------------------------------

TEST_F(HTMLWriter, NotesLinkToTheirTextsAfterOneRulePerKind) {
  // The anchors count all sequence items from 0: the "fig" item is 0, the footnote 1 and the
  // endnote 2. The visible labels come from each item's own sequence instead, 1 for the footnote
  // and i for the endnote.
  Text("a");
  auto seq = std::make_unique<TZVSeqItemInfo>(&D(), u"fig", zvseqDecimal, 0, 1, false);
  Add(std::move(seq));
  // As with list markers, registration takes an item index, so it follows the append and refers to
  // the item just added.
  D().AddSeqItemToList(D().CountItems() - 1);
  auto note = std::make_unique<TZVFootnoteItemInfo>(&D(), 0, 1, false);
  TZVFootnoteItemInfo* foot = Add(std::move(note));
  D().AddSeqItemToList(D().CountItems() - 1);
  Text(*foot->Document, "foot text");
  auto end = std::make_unique<TZVEndnoteItemInfo>(&D(), 0, 1, false);
  TZVEndnoteItemInfo* endnote = Add(std::move(end));
  D().AddSeqItemToList(D().CountItems() - 1);
  Text(*endnote->Document, "end text");
  const std::string html = Body(false);
  EXPECT_NE(html.find("<a href=\"#footnote1\">1</a>"), std::string::npos) << html; // second among the sequences
  EXPECT_NE(html.find("<a href=\"#endnote2\">i</a>"), std::string::npos) << html;
  // The texts of the notes follow the body, the footnotes first and then the endnotes, with a rule
  // before each kind.
  EXPECT_NE(html.find("<hr noshade color=\"#c0c0c0\" width=\"30%\" align=\"left\" size=\"2\" >\r\n"
                      "<a name=\"footnote1\"></a><div>foot text</div>\r\n"
                      "<hr noshade color=\"#c0c0c0\" width=\"30%\" align=\"left\" size=\"2\" >\r\n"
                      "<a name=\"endnote2\"></a><div>end text</div>\r\n"),
            std::string::npos)
      << html;
  const std::string css = Body(true, zvsoXHTML);
  EXPECT_NE(css.find("<hr noshade=\"noshade\" style= \"color : #c0c0c0\" width=\"30%\" align=\"left\" size=\"2\"  />"),
            std::string::npos)
      << css;
}

// ----- items -------------------------------------------------------------------------------------------------------

TEST_F(HTMLWriter, TabsAreBlanksUpToTheTabWidth) {
  Text("a");
  // The pointer is kept so that the tab can be hidden later in the test.
  auto tab = Add(std::make_unique<TZVTabItemInfo>(&D()));
  Text("b", false);
  // Ordinary blanks alternate with &nbsp; because a browser would shrink a run of ordinary blanks
  // to one. Here there are four pairs, eight blanks. With FSpacesInTab at 3 there are two pairs.
  EXPECT_EQ(Body(false), "<div>a &nbsp; &nbsp; &nbsp; &nbsp;b</div>\r\n");
  Sheet.FSpacesInTab = 3;
  EXPECT_EQ(Body(false), "<div>a &nbsp; &nbsp;b</div>\r\n");
  tab->Hidden = true;
  EXPECT_EQ(Body(true), "<p>a<span style=\"display: none;\"> &nbsp; &nbsp;</span>b</p>\r\n");
}

// The same break in four line styles. Plain HTML can only tell the 3d look from the rest, by
// leaving out noshade, while CSS gives each style its own border and background.
TEST_F(HTMLWriter, BreaksWithAndWithoutCss) {
  struct {
    uint8_t Style;
    const char* Plain;
    const char* Css;
  } cases[] = {
      {zvbsLine, "<hr noshade size=2 color=\"#ff0000\">",
       "<hr style=\"height: 2px; color : #ff0000; background-color : #ff0000; border-width : 0px;\">"},
      {zvbs3d, "<hr size=2 color=\"#ff0000\">", "<hr style=\"height: 2px;\">"},
      {zvbsDotted, "<hr noshade size=2 color=\"#ff0000\">",
       "<hr style=\"height: 2px; color : #ff0000; background-color : transparent; border-style : dotted; border-color : "
       "#ff0000;\">"},
      {zvbsRectangle, "<hr noshade size=2 color=\"#ff0000\">",
       "<hr style=\"height: 2px; color : #ff0000; background-color : transparent; border-style : solid; border-color : "
       "#ff0000; border-width : 1px;\">"},
  };
  for (const auto& c : cases) {
    // The document is emptied for each case, so the output is that one break and nothing else.
    D().ClearItems();
    // TColor keeps red in its lowest byte, so 0x0000FF is red and is written as #ff0000.
    Add(std::make_unique<TZVBreakItemInfo>(&D(), 2, c.Style, TColor(0x0000FF)), true);
    EXPECT_EQ(Body(false), std::string(c.Plain) + "\r\n");
    EXPECT_EQ(Body(true), c.Css); // the next paragraph begins a line
  }
}

TEST_F(HTMLWriter, LabelsFloatUnderCss) {
  Text("a");
  auto label = std::make_unique<TZVLabelItemInfo>(&D(), 0, u"L<");
  // The alignment to the left side is what makes the CSS writer wrap the label in a floating div.
  // The plain writer puts the escaped text in the line and ignores the alignment.
  label->VAlign = zvvaLeft;
  Add(std::move(label));
  EXPECT_EQ(Body(false), "<div>aL&lt;</div>\r\n");
  EXPECT_EQ(Body(true), "<p>a<div style=\"float: left;\">L&lt;</div></p>\r\n");
}

TEST_F(HTMLWriter, ControlsWriteWhatTheHostGives) {
  Text("a");
  Add(std::make_unique<TZVControlItemInfo>(&D()));
  // The handler is asked for the control's text in a given format and answers for HTML alone. Its
  // text goes into the page as it is, without escaping, since it is meant to be markup.
  D().OnSaveComponentToFile = [](TCustomZVData*, const UnicodeString&, TZVControl*, TZVSaveFormat format,
                                 UnicodeString& text) {
    if (format == zvsfHTML) text = u"<input type=button>";
  };
  EXPECT_EQ(Body(false), "<div>a<input type=button></div>\r\n");
}

// ----- pictures ----------------------------------------------------------------------------------------------------

std::unique_ptr<TGraphic> Bitmap(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(w, h);
  return b;
}

// Follows one picture through three exports. Sizes are written only on request, an empty Alt gives
// an alt attribute in XHTML but none in the plain output, and a Spacing of 0 leaves out hspace and
// vspace.
TEST_F(HTMLWriter, PicturesWithAndWithoutCss) {
  Text("a");
  auto pic = std::make_unique<TZVGraphicItemInfo>(&D(), zvvaMiddle, Bitmap(3, 2));
  pic->Spacing = 0;
  TZVGraphicItemInfo* p = Add(std::move(pic));
  EXPECT_EQ(Body(false, zvsoImageSizes), "<div>a<img align=middle width=3 height=2 src=\"img1.png\"></div>\r\n");
  // Without the override option every export takes a new name.
  EXPECT_EQ(Body(true, zvsoXHTML), "<p>a<img align=\"middle\" alt=\"\" src=\"img2.png\" /></p>\r\n");
  p->Alt = u"a \"b\"  <c>";
  p->Spacing = 2;
  // The override option ignores the files already there, so the name is img1.png again. In the alt
  // text the first of the two blanks becomes &nbsp; so that both are kept.
  EXPECT_EQ(Body(false, zvsoOverrideImages), "<div>a<img align=middle alt=\"a &quot;b&quot;&nbsp; &lt;c&gt;\" hspace=2 "
                                             "vspace=2 src=\"img1.png\"></div>\r\n");
  // The file is a PNG of the picture.
  const std::vector<unsigned char> bytes = ReadAll(Dir.File("img1.png"));
  // The signature of a PNG file has the letters PNG in its second to fourth byte, and the size is
  // asserted first because the next line reads them.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
}

TEST_F(HTMLWriter, PictureNamesComeFromTheItemOrTheHost) {
  Text("a");
  auto pic = std::make_unique<TZVGraphicItemInfo>(&D(), zvvaBaseline, Bitmap(2, 2));
  // The name lies inside the export folder, so the page refers to it relative to that folder, as
  // "sub/p&quot;.png".
  pic->ImageFileName = Folder + u"sub/p\".png";
  Add(std::move(pic));
  EXPECT_EQ(Body(false, zvsoUseItemImageFileNames), "<div>a<img hspace=1 vspace=1 src=\"sub/p&quot;.png\"></div>\r\n");
  // With doDefault set to false the location given by the handler is used for src in place of a
  // saved file. Its backslash is turned into a slash for the URL, and the markup in it is escaped.
  D().OnHTMLSaveImage = [](TCustomZVData*, TCustomZVData*, int, const UnicodeString&, TColor, UnicodeString& location,
                           bool& doDefault) {
    location = u"host\\<x>.gif";
    doDefault = false;
  };
  EXPECT_EQ(Body(false), "<div>a<img hspace=1 vspace=1 src=\"host/&lt;x&gt;.gif\"></div>\r\n");
}

TEST_F(HTMLWriter, APictureThatCannotBeSavedFailsTheWrite) {
  Text("a");
  Add(std::make_unique<TZVGraphicItemInfo>(&D(), zvvaBaseline, Bitmap(2, 2)));
  TMemoryStream ms;
  int counter = 0;
  // The writer does not create the missing folder, so the picture cannot be stored, and the whole
  // write reports false even though the output stream itself works.
  EXPECT_FALSE(D().HTMLWriteStream(ms, Folder + u"missing/folder/", u"", u"img", zvsoMiddleOnly, clNone, counter, 0, 0,
                                   0, 0, nullptr, nullptr));
}

// An image list of coloured squares.
class TTestImageList : public TCustomImageList {
public:
  int GetTag() const override { return 7; }
  int GetCount() const override { return 2; }
  int GetWidth() const override { return 4; }
  int GetHeight() const override { return 3; }
  void Draw(TZVCanvas&, int, int, int, TColor) const override {}
};

TEST_F(HTMLWriter, BulletsOfOneImageShareAFileAndAnotherBackgroundMakesASecond) {
  TTestImageList list;
  Text("a");
  // The first two bullets agree in list, index and background and share img1.png. The third
  // differs in background alone, and since the background is part of the saved picture it needs
  // img2.png.
  for (TColor back : {clNone, clNone, TColor(0x00FF00)}) {
    auto b = std::make_unique<TZVBulletItemInfo>(&D(), zvvaBaseline, &list, 1);
    b->BackgroundColor = back;
    b->Spacing = 0;
    Add(std::move(b));
  }
  EXPECT_EQ(Body(false), "<div>a<img src=\"img1.png\"><img src=\"img1.png\"><img src=\"img2.png\"></div>\r\n");
  EXPECT_TRUE(FileExists(Folder + u"img2.png"));
  EXPECT_FALSE(FileExists(Folder + u"img3.png"));
}

TEST_F(HTMLWriter, ABulletWithoutAFileWritesNothing) {
  Text("a");
  TTestImageList list;
  Add(std::make_unique<TZVBulletItemInfo>(&D(), zvvaBaseline, &list, 1));
  D().OnHTMLSaveImage = [](TCustomZVData*, TCustomZVData*, int, const UnicodeString&, TColor, UnicodeString& location,
                           bool& doDefault) {
    // An empty location means there is no picture to refer to. The img tag is then left out, and
    // the write still succeeds, as Html expects.
    location.clear();
    doDefault = false;
  };
  EXPECT_EQ(Body(false), "<div>a</div>\r\n");
}

// A list that gives its image as a picture saves the image's own pixels.
TEST_F(HTMLWriter, AnImageListThatGivesItsPictureSavesItsPixels) {
  struct TPictureList : TTestImageList {
    std::unique_ptr<TGraphic> GetImagePicture(int) const override {
      auto b = std::make_unique<TBitmap>();
      b->SetSize(4, 3);
      // The pixels are stored as blue, green, red, alpha, so offsets 2 and 3 of the row are red
      // and alpha of its first pixel.
      b->ScanLine(1)[2] = 0xFF; // one red pixel at (0, 1)
      b->ScanLine(1)[3] = 0xFF;
      return b;
    }
  } list;
  TZVHTMLImagesList images;
  int counter = 0;
  const UnicodeString name =
      HTMLSaveBulletImage(&list, 1, nullptr, &images, 0, TColor(0x00FF00), &counter, Folder, u"l", 0, &D());
  EXPECT_EQ(name, u"l1.png");
  TPngImage png;
  const std::vector<unsigned char> bytes = ReadAll(Dir.File("l1.png"));
  png.LoadFromBytes(std::span<const uint8_t>(bytes.data(), bytes.size()));
  ASSERT_EQ(png.GetWidth(), 4);
  ASSERT_EQ(png.GetHeight(), 3);
  const uint8_t* red = png.Bitmap().ScanLine(1);
  EXPECT_EQ(red[2], 0xFF);
  // The background passed is green. A zero here shows that the pixel is the red one from
  // GetImagePicture and not background showing through.
  EXPECT_EQ(red[1], 0x00);
}

TEST_F(HTMLWriter, ANotSquarePictureBulletKeepsItsShape) {
  TMemoryStream ms;
  auto g = Bitmap(5, 2);
  TZVHTMLImagesList images;
  int counter = 0;
  // With no list and index -1 the image comes from the graphic itself. Width and height differ so
  // that a file made square, or with the sides swapped, would fail the checks below.
  const UnicodeString name =
      HTMLSaveBulletImage(nullptr, -1, g.get(), &images, 0, clNone, &counter, Folder, u"b", 0, &D());
  EXPECT_EQ(name, u"b1.png");
  TPngImage png;
  const std::vector<unsigned char> bytes = ReadAll(Dir.File("b1.png"));
  png.LoadFromBytes(std::span<const uint8_t>(bytes.data(), bytes.size()));
  EXPECT_EQ(png.GetWidth(), 5);
  EXPECT_EQ(png.GetHeight(), 2);
}

// ----- tables -------------------------------------------------------------------------------------------------------

TEST_F(HTMLWriter, ADefaultTableWithSpansAndAnEmptyCell) {
  auto table = TZVTableItemInfo::CreateWithSize(2, 2, &D());
  // Joins the two cells of the first row into one, which gives the single td with colspan=2.
  table->Rows().MergeCellRange(0, 0, 2, 1, false, false);
  Text(*table->GetCells(1, 0), "c");
  // The cell is cleared and filled a second time, and the expected output has one "c", so nothing
  // of the first content may remain.
  table->GetCells(1, 0)->ClearItems();
  Text(*table->GetCells(1, 0), "c");
  table->GetCells(1, 0)->VAlign = zvcMiddle;
  Add(std::move(table), true);
  EXPECT_EQ(Body(false), "<div><table border=0 cellpadding=1 cellspacing=2 bgcolor=\"#ffffff\">\r\n"
                         "<tr valign=top>\r\n<td colspan=2><br></td>\r\n</tr>\r\n"
                         "<tr valign=top>\r\n<td valign=middle><div>c</div>\r\n</td>\r\n<td><br></td>\r\n</tr>\r\n"
                         "</table>\r\n</div>\r\n");
}

TEST_F(HTMLWriter, TableBordersPercentWidthsAndSizesInCss) {
  auto table = TZVTableItemInfo::CreateWithSize(1, 1, &D());
  // A negative BestWidth is a percentage, so -50 is written as 50%, here for the table and below
  // for the cell.
  table->BestWidth = -50;
  table->BorderWidth = 2;
  table->CellBorderWidth = 1;
  table->CellBorderStyle = zvtbRaised;
  table->GetCells(0, 0)->BestWidth = -50;
  TZVTableItemInfo* t = Add(std::move(table), true);
  const std::string plain = Body(false);
  EXPECT_NE(plain.find("<table width=\"50%\" border=2 cellpadding=1 cellspacing=2 bgcolor=\"#ffffff\">"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("<td width=\"50%\">"), std::string::npos) << plain;
  // The CSS writer moves the cell's width and border style into its style attribute, with the
  // raised border written as outset. The table keeps its width and border as attributes.
  const std::string css = Body(true, zvsoXHTML);
  EXPECT_NE(css.find("<table width=\"50%\" border=\"2\" cellpadding=\"1\" cellspacing=\"2\" style=\"background-color: "
                     "#ffffff;\">"),
            std::string::npos)
      << css;
  EXPECT_NE(css.find("<td style=\"border-style: outset; width: 50%;\">"), std::string::npos) << css;
  (void)t;
}

TEST_F(HTMLWriter, ACentredTableIsABlockDiv) {
  const int centred = AddParaStyle([](TParaInfo& p) { p.Alignment = zvaCenter; });
  auto table = TZVTableItemInfo::CreateWithSize(1, 1, &D());
  table->ParaNo = centred;
  Add(std::move(table), true);
  const std::string css = Body(true);
  // rfind with position 0 can match only at the start, so this tests that the output begins with
  // the string. The paragraph is a div because a p may not contain a table. The inner div with
  // align is left out in XHTML.
  EXPECT_EQ(css.rfind("<div class=zvps" + std::to_string(centred) + "><div align=center><table", 0), 0u) << css;
  EXPECT_NE(css.find("</table>\r\n</div></div>\r\n"), std::string::npos) << css;
  EXPECT_EQ(Body(true, zvsoXHTML).find("<div align"), std::string::npos);
}

TEST_F(HTMLWriter, TableAndCellBackgroundsAreSavedAsFiles) {
  auto table = TZVTableItemInfo::CreateWithSize(1, 2, &D());
  auto g = Bitmap(2, 2);
  // The same bitmap is set for the table and for one cell, yet each gets a file of its own:
  // img1.png for the table, whose tag comes first, and img2.png for the cell.
  table->AssignBackgroundImage(g.get(), true);
  table->GetCells(0, 1)->SetBackgroundImageEx(g.get(), true);
  Add(std::move(table), true);
  const std::string plain = Body(false);
  EXPECT_NE(plain.find("bgcolor=\"#ffffff\" background=\"img1.png\">"), std::string::npos) << plain;
  EXPECT_NE(plain.find("<td background=\"img2.png\">"), std::string::npos) << plain;
  EXPECT_TRUE(FileExists(Folder + u"img2.png"));
}

// ----- failures ----------------------------------------------------------------------------------------------------

TEST_F(HTMLWriter, NoStyleSheetWritesNothingAndAFileThatCannotBeMadeFails) {
  Text("a");
  // This document was never given a style sheet, unlike the one in View. Both writers must refuse
  // it before writing a single byte, which the size check confirms.
  TZevoVeveZVData bare;
  TMemoryStream ms;
  int counter = 0;
  TColor current = clNone;
  EXPECT_FALSE(bare.HTMLWriteStream(ms, u"", u"", u"", 0, clNone, counter, 0, 0, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(bare.HTMLCssWriteStream(ms, u"", u"", u"", u"", u"", u"", 0, clNone, current, counter, 0, 0, 0, 0,
                                       nullptr, nullptr, nullptr));
  EXPECT_EQ(ms.GetSize(), 0);
  EXPECT_FALSE(View.HTMLSaveFile(Folder + u"no/such/dir/x.html", u"", 0, u"img"));
  EXPECT_FALSE(View.HTMLCssSaveFile(Folder + u"no/such/dir/x.html", u"", u"", u"", u"", 0, u"img"));
}

TEST_F(HTMLWriter, TablesNestedTooDeepFailInsteadOfExhaustingTheStack) {
  TCustomZVData* doc = &D();
  // Builds a chain in which each table stands in the single cell of the one before, a few levels
  // past MaxHTMLWriteNesting. The writer recurses into cells, so without the limit the depth of
  // the document would decide how much stack is used.
  for (int i = 0; i < MaxHTMLWriteNesting + 5; ++i) {
    auto table = TZVTableItemInfo::CreateWithSize(1, 1, doc);
    TCustomZVData* cell = table->GetCells(0, 0);
    doc->AppendItemObject({}, std::move(table), false);
    // The cell is left with no items, so the next table, or the text at the bottom, is its whole
    // content.
    cell->ClearItems();
    doc = cell;
  }
  Text(*doc, "deep");
  TMemoryStream ms;
  int counter = 0;
  EXPECT_FALSE(D().HTMLWriteStream(ms, Folder, u"", u"", zvsoMiddleOnly, clNone, counter, 0, 0, 0, 0, nullptr, nullptr));
}

// ----- the view's saves and the picture folder ---------------------------------------------------------------------

TEST_F(HTMLWriter, EverySaveStartsThePictureCounterAtZero) {
  Text("a");
  Add(std::make_unique<TZVGraphicItemInfo>(&D(), zvvaBaseline, Bitmap(2, 2)));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(View.HTMLSaveFile(Folder + u"p.html", u"t", zvsoOverrideImages, u"img"));
    // One picture takes the counter from 0 to 1. If it were not reset, the second save would leave
    // it at 2.
    EXPECT_EQ(View.HTMLPictureCounter, 1);
  }
  EXPECT_FALSE(FileExists(Folder + u"img2.png")); // the override option took the same file again
}

TEST_F(HTMLWriter, ThePictureFolderIsMadeReusedAndRemovedWhenLeftEmpty) {
  const UnicodeString page = Folder + u"Meeting.html";
  {
    // The folder is tied to the life of this object. It is created here and looked at again when
    // the scope ends, hence the inner block. The prefix is relative to the page, so page and
    // folder can be moved together.
    TZVHTMLPictureFolder f(page);
    EXPECT_EQ(f.ImagesPrefix(), u"Meeting.files/img");
    EXPECT_TRUE(f.Created());
    EXPECT_TRUE(DirectoryExists(Folder + u"Meeting.files"));
  }
  EXPECT_FALSE(DirectoryExists(Folder + u"Meeting.files")); // left empty: removed
  // With a picture the folder stays; a later export reuses it and leaves it.
  Text("a");
  Add(std::make_unique<TZVGraphicItemInfo>(&D(), zvvaBaseline, Bitmap(2, 2)));
  ASSERT_TRUE(ExportViewAsHTML(View, page, u"Meeting", true));
  EXPECT_TRUE(FileExists(Folder + u"Meeting.files/img1.png"));
  const std::vector<unsigned char> html = ReadAll(Dir.File("Meeting.html"));
  EXPECT_NE(std::string(html.begin(), html.end()).find("src=\"Meeting.files/img1.png\""), std::string::npos);
  // The second export finds the folder already there and must not remove it at the end, as it
  // still holds the picture.
  ASSERT_TRUE(ExportViewAsHTML(View, page, u"Meeting", false));
  EXPECT_TRUE(FileExists(Folder + u"Meeting.files/img1.png"));
  // A file in the way: a numbered folder.
  WriteAll(Dir.File("Other.files"), {'x'});
  // The name "Other.files" is taken by an ordinary file, so no folder can be made under it, and a
  // number is added to the name instead of failing.
  TZVHTMLPictureFolder other(Folder + u"Other.html");
  EXPECT_EQ(other.ImagesPrefix(), u"Other.files1/img");
}

} // namespace
