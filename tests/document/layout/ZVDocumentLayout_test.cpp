// The paged layout on the recording canvas, whose metric is fixed: a 10-point style is 13 pixels high
// (ascent 11, descent 2) and every character 6 pixels wide. The pages used here are 100 pixels wide
// inside their margins of 10, so a line holds 16 characters; the listings below were worked by hand from
// that metric.
#include "document/layout/ZVDocumentLayout.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVEditor.h"
#include "document/layout/ZVFormatter.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVNote.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <regex>

#include <sstream>

#include <random>
#include <string>
#include <vector>

using namespace qzr;

namespace {

class LayoutTest : public ::testing::Test {
protected:
  LayoutTest() {
    InitializeDocumentLayout();
    host.SetStyle(&sheet);
    Page({120, 300, 10, 10, 10, 10});
  }
  ~LayoutTest() override { FinalizeDocumentLayout(); }

  void Page(const TZVPageSetup& setup) { layout.SetPageSetup(setup); }
  TZevoVeveZVData& Doc() { return host.Data(); }
  TParaInfo& Para(int paraNo) {
    while (sheet.ParaStyles()->Count() <= paraNo) sheet.ParaStyles()->Add();
    return *sheet.ParaStyles()->GetItem(paraNo);
  }
  // A new paragraph (or, with paraNo -1, more text in the last one).
  void Text(const std::u16string& text, int paraNo = 0, int style = 0) {
    Doc().AppendUnicodeTextItem(text, style, paraNo < 0 ? 0 : paraNo);
    if (paraNo < 0) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  }
  void Format() {
    layout.Format(canvas);
    ASSERT_EQ(layout.Verify(), "");
  }
  // The text of each line (of the root document or of a cell), its pieces joined by '|'.
  std::vector<std::string> Lines() { return Lines(Doc()); }
  static std::vector<std::string> Lines(TCustomZVFormattedData& doc) {
    std::vector<std::string> out;
    for (const TZVLineInfo& line : doc.Lines) {
      std::string s;
      for (int p = line.FirstPiece; p < line.FirstPiece + line.PieceCount; ++p) {
        const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(p)];
        if (!s.empty()) s += "|";
        if (doc.ItemObjectAt(piece.ItemNo)->IsTextItem())
          s += Utf16ToUtf8(doc.ItemTextAt(piece.ItemNo).substr(static_cast<size_t>(piece.Offs),
                                                               static_cast<size_t>(piece.Length)));
        else
          s += "[" + std::to_string(doc.ItemObjectAt(piece.ItemNo)->StyleNo) + "]";
      }
      out.push_back(s);
    }
    return out;
  }

  TZVStyle sheet;
  TCustomZevoVeve host;
  TZVDocumentLayout layout{host};
  TZVRecordingCanvas canvas;
};

using Strings = std::vector<std::string>;

// --- line breaking ---------------------------------------------------------------------------------------
TEST_F(LayoutTest, LinesBreakAtWordsAndCutOnlyAWordTooLongForItsLine) {
  struct Case {
    const char16_t* text;
    TZVLineWrapMode wrap;
    uint8_t options;
    Strings lines;
  } cases[] = {
      {u"aaaa bbbb cccc dddd eeee", zvWrapNormal, 0, {"aaaa bbbb cccc ", "dddd eeee"}},
      {u"aaaa bbbb cccc dd eeee", zvWrapNormal, 0, {"aaaa bbbb cccc ", "dd eeee"}},
      // trailing blanks hang past the line's end
      {u"aaaaaaaaaaaaaaa  bb", zvWrapNormal, 0, {"aaaaaaaaaaaaaaa  ", "bb"}},
      {u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", zvWrapNormal, 0,
       {"xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxx"}},
      {u"ab xxxxxxxxxxxxxxxxxxxx", zvWrapNormal, 0, {"ab ", "xxxxxxxxxxxxxxxx", "xxxx"}},
      // a delimiter breaks under the normal mode only
      {u"aaaaaaaaaa/bbbbbbbbb", zvWrapNormal, 0, {"aaaaaaaaaa/", "bbbbbbbbb"}},
      {u"aaaaaaaaaa/bbbbbbbbb", zvWrapSimple, 0, {"aaaaaaaaaa/bbbbb", "bbbb"}},
      {u"aa bbbbbbbbbbbbbbbbbb", zvWrapAnywhere, 0, {"aa bbbbbbbbbbbbb", "bbbbb"}},
      // never under NoWrap: the line runs past its frame
      {u"aaaa bbbb cccc dddd eeee", zvWrapNormal, zvpaoNoWrap, {"aaaa bbbb cccc dddd eeee"}},
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    sheet.LineWrapMode = c.wrap;
    Para(0).Options = c.options;
    Text(c.text);
    Format();
    EXPECT_EQ(Lines(), c.lines) << Utf16ToUtf8(c.text);
  }
}

TEST_F(LayoutTest, ListingOfAWrappedParagraph) {
  Text(u"aaaa bbbb cccc dddd eeee");
  Format();
  EXPECT_EQ(layout.Listing(),
            "pages 1\n"
            "page 1\n"
            " band y=10 h=26\n"
            "  line 0 x=10 y=10 w=84 h=13 base=11\n"
            "   text item=0 offs=0 len=15 x=10 y=10 w=90 h=13 \"aaaa bbbb cccc \"\n"
            "  line 1 x=10 y=23 w=54 h=13 base=11\n"
            "   text item=0 offs=15 len=9 x=10 y=23 w=54 h=13 \"dddd eeee\"\n");
}

TEST_F(LayoutTest, WordsRunOnAcrossItemsAndBreakBeforeItems) {
  Text(u"aaaaaaaaaaaaaa");
  Text(u"bbbb", -1, 1); // continues the word: the whole word is too long, so it is cut
  Format();
  EXPECT_EQ(Lines(), (Strings{"aaaaaaaaaaaaaa|bb", "bb"}));
  Doc().ClearItems();
  Text(u"aaaaaaaaaaaaaa ");
  Text(u"bbbb", -1, 1);
  Format();
  EXPECT_EQ(Lines(), (Strings{"aaaaaaaaaaaaaa ", "bbbb"}));
  // An empty item between a word and a picture leaves the break before the picture.
  Doc().ClearItems();
  Text(u"xx a");
  Text(u"", -1, 1);
  auto pic = std::make_unique<TZVGraphicItemInfo>(&Doc());
  pic->ImageWidth = 90;
  pic->ImageHeight = 10;
  pic->Spacing = 0;
  Doc().AppendItemObject({}, std::move(pic));
  Doc().ItemObjectAt(2)->SetContinuesPara(true);
  Format();
  EXPECT_EQ(Lines(), (Strings{"xx a|", "[" + std::to_string(Doc().ItemObjectAt(2)->StyleNo) + "]"}));
}

// A word running over several items (a letter in bold) is one word: a cell whose column has no set width,
// pressed to its least width, is as wide as the whole word, and the breaker keeps it whole where it fits,
// cutting it only where it alone is wider than its line. Items alternate between styles 0 and 1.
TEST_F(LayoutTest, AWordOverSeveralItemsIsOneWordToTheLeastWidthAndTheBreaker) {
  struct Case {
    std::vector<std::u16string> items;
    int minWidth;       // of a cell holding the items
    Strings cellLines;  // in that cell, its column at that width
    int width;          // of a page's text area
    Strings pageLines;  // on that page
  } cases[] = {
      {{u"a", u"one"}, 24, {"a|one"}, 24, {"a|one"}},
      {{u"a ", u"one"}, 18, {"a ", "one"}, 24, {"a ", "one"}},
      {{u"a", u" one"}, 18, {"a| ", "one"}, 24, {"a| ", "one"}},
      {{u"a", u"b", u"cd"}, 24, {"a|b|cd"}, 30, {"a|b|cd"}},
      {{u"a", u"", u"one"}, 24, {"a||one"}, 24, {"a||one"}},
      {{u"xx a", u"bc", u"de f"}, 30, {"xx ", "a|bc|de ", "f"}, 36, {"xx ", "a|bc|de ", "f"}},
      // wider than its line: cut where it must be, after as many characters as the line holds
      {{u"aaa", u"bbbb"}, 42, {"aaa|bbbb"}, 30, {"aaa|bb", "bb"}},
      {{u"xx aaa", u"bbbb"}, 42, {"xx ", "aaa|bbbb"}, 30, {"xx ", "aaa|bb", "bb"}},
  };
  for (const Case& c : cases) {
    const std::string name = Utf16ToUtf8(c.items.front()) + "+" + Utf16ToUtf8(c.items.back());
    auto fill = [&](TCustomZVData& doc) {
      for (size_t i = 0; i < c.items.size(); ++i) {
        doc.AppendUnicodeTextItem(c.items[i], static_cast<int>(i % 2), 0);
        if (i > 0) doc.ItemObjectAt(doc.ItemCount() - 1)->SetContinuesPara(true);
      }
    };
    Doc().ClearItems();
    Page({c.width + 20, 300, 10, 10, 10, 10});
    fill(Doc());
    Format();
    EXPECT_EQ(Lines(), c.pageLines) << name;

    Doc().ClearItems();
    Page({30, 300, 10, 10, 10, 10}); // narrower than any cell's least width: the column is pressed to it
    auto table = TZVTableItemInfo::CreateWithSize(1, 1, &Doc());
    TZVTableCellData* cell = table->GetCells(0, 0);
    cell->ClearItems();
    fill(*cell);
    Doc().AppendItemObject({}, std::move(table));
    Format();
    EXPECT_EQ(cell->GetMinContentWidth(&canvas), c.minWidth) << name;
    EXPECT_EQ(Lines(*cell), c.cellLines) << name;
  }
}

// --- paragraphs -------------------------------------------------------------------------------------------
TEST_F(LayoutTest, IndentsAndAlignment) {
  struct Case {
    int left, right, first;
    TZVAlignment align;
    std::vector<int> lineLeft; // per line, document x
  } cases[] = {
      {0, 0, 0, zvaLeft, {0, 0}},
      {10, 0, 12, zvaLeft, {22, 10}},
      {0, 0, 0, zvaRight, {16, 46}},   // 84 and 54 wide in 100
      {0, 0, 0, zvaCenter, {8, 23}},
      {20, 20, 0, zvaLeft, {20, 20, 20}}, // 60 wide: "aaaa bbbb " / "cccc dddd " / "eeee"
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    Para(0).LeftIndent = c.left;
    Para(0).RightIndent = c.right;
    Para(0).FirstIndent = c.first;
    Para(0).Alignment = c.align;
    Text(u"aaaa bbbb cccc dddd eeee");
    Format();
    std::vector<int> lefts;
    for (const TZVLineInfo& l : Doc().Lines) lefts.push_back(l.Left);
    EXPECT_EQ(lefts, c.lineLeft) << c.left << " " << c.right << " " << c.first << " " << int(c.align);
  }
}

TEST_F(LayoutTest, JustifiedLinesFillTheirWidthButTheLastDoesNot) {
  Para(0).Alignment = zvaJustify;
  Text(u"aa bb cc dd ee ff gg hh");
  Format();
  ASSERT_EQ(Doc().Lines.size(), 2u);
  // "aa bb cc dd ee " is 90 wide, 84 without its last blank: 16 pixels go into the four gaps.
  const TZVLineInfo& first = Doc().Lines[0];
  EXPECT_EQ(first.Width, 100);
  const TZVLinePiece& last = Doc().Pieces[static_cast<size_t>(first.FirstPiece + first.PieceCount - 1)];
  EXPECT_EQ(last.Left + last.Width - 6, 100); // its trailing blank hangs
  std::vector<int> xs;
  for (int p = first.FirstPiece; p < first.FirstPiece + first.PieceCount; ++p) xs.push_back(Doc().Pieces[size_t(p)].Left);
  EXPECT_EQ(xs, (std::vector<int>{0, 22, 44, 66, 88}));
  EXPECT_EQ(Doc().Lines[1].Width, 48); // "ff gg hh": 8 characters, not stretched
}

// --- direction --------------------------------------------------------------------------------------------
// Hebrew letters are right to left: a run of them stands reversed, its first letter at the right, and a
// right-to-left paragraph starts at the right of its frame, its indents mirrored (aligned right here, as
// such paragraphs come from RTF; left alignment puts them at the left, see below).
TEST_F(LayoutTest, RightToLeftRunsStandInVisualOrderWithTheirLevel) {
  struct Case {
    const char* name;
    TZVBiDiMode paraMode;
    int leftIndent;
    const char16_t* text;
    const char* listing; // the lines and pieces of the listing of page 1
  } cases[] = {
      {"a Hebrew word inside left-to-right text", zvbdUnspecified, 0, u"ab \u05E9\u05DC\u05D5\u05DD cd",
       "  line 0 x=10 y=10 w=60 h=13 base=11\n"
       "   text item=0 offs=0 len=3 x=10 y=10 w=18 h=13 \"ab \"\n"
       "   text item=0 offs=3 len=4 x=28 y=10 w=24 h=13 level=1 \"\u05E9\u05DC\u05D5\u05DD\"\n"
       "   text item=0 offs=7 len=3 x=52 y=10 w=18 h=13 \" cd\"\n"},
      {"a Latin word inside a right-to-left paragraph", zvbdRightToLeft, 0, u"\u05E9\u05DC\u05D5\u05DD abc",
       "  line 0 x=62 y=10 w=48 h=13 base=11\n"
       "   text item=0 offs=5 len=3 x=62 y=10 w=18 h=13 level=2 \"abc\"\n"
       "   text item=0 offs=0 len=5 x=80 y=10 w=30 h=13 level=1 \"\u05E9\u05DC\u05D5\u05DD \"\n"},
      // 90 pixels between the mirrored indent (at the right) and the left edge: two words a line; the
      // blank after a line's last word hangs to the left of the line.
      {"a wrapped right-to-left paragraph", zvbdRightToLeft, 10,
       u"\u05D0\u05D1\u05D2\u05D3\u05D4 \u05D5\u05D6\u05D7\u05D8\u05D9 \u05DB\u05DC\u05DE\u05E0\u05E1",
       "  line 0 x=34 y=10 w=66 h=13 base=11\n"
       "   text item=0 offs=0 len=12 x=28 y=10 w=72 h=13 level=1 "
       "\"\u05D0\u05D1\u05D2\u05D3\u05D4 \u05D5\u05D6\u05D7\u05D8\u05D9 \"\n"
       "  line 1 x=70 y=23 w=30 h=13 base=11\n"
       "   text item=0 offs=12 len=5 x=70 y=23 w=30 h=13 level=1 \"\u05DB\u05DC\u05DE\u05E0\u05E1\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc().ClearItems();
    Para(0).BiDiMode = c.paraMode;
    Para(0).LeftIndent = c.leftIndent;
    Para(0).Alignment = c.paraMode == zvbdRightToLeft ? zvaRight : zvaLeft;
    Text(c.text);
    Format();
    const std::string listing = layout.Listing();
    const size_t from = listing.find("  line 0");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(listing.substr(from), c.listing);
  }
  // A right-to-left piece is drawn reading right to left, its first letter at the right end.
  TZVRecordingCanvas c;
  layout.PaintPage(0, c, {});
  std::vector<std::string> drawn;
  for (const std::string& call : c.Calls())
    if (call.rfind("SetRightToLeftReading", 0) == 0 || call.rfind("TextOut", 0) == 0) drawn.push_back(call);
  ASSERT_GE(drawn.size(), 3u);
  EXPECT_EQ(drawn[0], "SetRightToLeftReading 1");
  EXPECT_EQ(drawn[1].rfind("TextOut 28,10 ", 0), 0u) << drawn[1];
  EXPECT_EQ(drawn[2], "SetRightToLeftReading 0");
}

// Text whose style sets the other direction is embedded in the paragraph's, and a right-to-left
// paragraph's indents and border box are mirrored, while its alignment names the side of the page, as in
// the RTF, HTML and DocX made of it.
TEST_F(LayoutTest, StyleDirectionsEmbedAndRightToLeftParagraphsMirror) {
  while (sheet.TextStyles()->Count() < 2) sheet.TextStyles()->Add();
  sheet.TextStyles()->GetItem(1)->BiDiMode = zvbdRightToLeft;
  Text(u"ab ");
  // In a right-to-left style the blank after the Hebrew word belongs to the embedding, and the Latin word
  // after it stands left of both; plain, the blank and the word would follow the Hebrew word.
  Text(u"\u05E9\u05DC\u05D5\u05DD abc", -1, 1);
  Format();
  EXPECT_EQ(Lines(), (Strings{"ab |abc|\u05E9\u05DC\u05D5\u05DD "}));
  sheet.TextStyles()->GetItem(1)->BiDiMode = zvbdUnspecified;
  Format();
  EXPECT_EQ(Lines(), (Strings{"ab |\u05E9\u05DC\u05D5\u05DD| abc"}));
  Doc().ClearItems();
  Para(0).BiDiMode = zvbdRightToLeft;
  Para(0).LeftIndent = 20;
  Para(0).RightIndent = 5;
  Para(0).Alignment = zvaRight; // the right edge of the box, where the paragraph starts
  Text(u"\u05D0\u05D1");
  Format();
  ASSERT_EQ(Doc().Lines.size(), 1u);
  EXPECT_GT(Doc().Lines[0].Left, 5);
  EXPECT_EQ(Doc().Lines[0].Left + Doc().Lines[0].Width, 80);
  EXPECT_EQ(Doc().Paras[0].Left, 5);
  EXPECT_EQ(Doc().Paras[0].Right, 80);
  Para(0).Alignment = zvaLeft; // the left edge, where it ends
  Format();
  ASSERT_EQ(Doc().Lines.size(), 1u);
  EXPECT_EQ(Doc().Lines[0].Left, 5);
  Para(0).Alignment = zvaCenter;
  Format();
  EXPECT_NEAR(Doc().Lines[0].Left - 5, 80 - (Doc().Lines[0].Left + Doc().Lines[0].Width), 1);
}

// --- baselines --------------------------------------------------------------------------------------------
// A 10-point script style is drawn 6 points high (8 pixels: ascent 7, descent 1); a superscript stands a
// third of the full font's 13 pixels up (4), a subscript a fifth down (2), VShift 50 % of 10 points
// raises by 6 pixels (the script letters are 4 pixels wide), and a picture's VShift by a share of its height or a length. The line grows to hold
// them, so nothing reaches out of it.
TEST_F(LayoutTest, ScriptsAndVerticalShiftsMovePiecesOffTheBaseline) {
  while (sheet.TextStyles()->Count() < 4) sheet.TextStyles()->Add();
  sheet.TextStyles()->GetItem(1)->SubSuperScriptType = zvsssSuperScript;
  sheet.TextStyles()->GetItem(2)->SubSuperScriptType = zvsssSubscript;
  sheet.TextStyles()->GetItem(3)->VShift = 50;
  Text(u"a");
  Text(u"2", -1, 1);
  Text(u"x", -1, 2);
  Text(u"v", -1, 3);
  Format();
  const std::string listing = layout.Listing();
  EXPECT_NE(listing.find("  line 0 x=10 y=10 w=20 h=20 base=17\n"), std::string::npos) << listing;
  std::vector<int> tops, heights;
  for (const TZVLinePiece& p : Doc().Pieces) {
    tops.push_back(p.Top);
    heights.push_back(p.Height);
  }
  EXPECT_EQ(tops, (std::vector<int>{6, 6, 12, 0}));
  EXPECT_EQ(heights, (std::vector<int>{13, 8, 8, 13}));

  struct Case {
    int vshift;
    bool abs;
    int lineHeight, pictureTop, textTop;
  } cases[] = {
      {0, false, 22, 0, 9},    // on the baseline: the picture's foot, 20 high, on the text's baseline
      {50, false, 32, 0, 19},  // half its height up: the line's foot holds the text's descent
      {-50, false, 21, 1, 0},  // half its height down, below the text's foot
      {5, true, 27, 0, 14},    // five pixels up
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    Text(u"a");
    auto pic = std::make_unique<TZVGraphicItemInfo>(&Doc());
    pic->ImageWidth = pic->ImageHeight = 20;
    pic->Spacing = 0;
    pic->VShift = c.vshift;
    pic->VShiftAbs = c.abs;
    Doc().AppendItemObject({}, std::move(pic));
    Doc().ItemObjectAt(1)->SetContinuesPara(true);
    Format();
    ASSERT_EQ(Doc().Lines.size(), 1u);
    EXPECT_EQ(Doc().Lines[0].Height, c.lineHeight) << c.vshift;
    EXPECT_EQ(Doc().Pieces[1].Top, c.pictureTop) << c.vshift;
    EXPECT_EQ(Doc().Pieces[0].Top, c.textTop) << c.vshift;
  }
}

// --- floating items ---------------------------------------------------------------------------------------
// A picture 30 x 26 floating at a side of its paragraph: the two lines beside it are 70 pixels wide, the
// third (at y 26) has the whole width again; a paragraph that clears the float starts below it.
TEST_F(LayoutTest, FloatingItemsNarrowTheLinesBesideThem) {
  auto floating = [&](TZVVAlign side, bool continues) {
    auto pic = std::make_unique<TZVGraphicItemInfo>(&Doc());
    pic->ImageWidth = 30;
    pic->ImageHeight = 26;
    pic->Spacing = 0;
    pic->VAlign = side;
    Doc().AppendItemObject({}, std::move(pic));
    if (continues) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  };
  struct Case {
    const char* name;
    std::function<void()> build;
    Strings lines;
    std::vector<int> lefts, tops; // per line
    int floatLeft;
  } cases[] = {
      {"at the left", [&] { floating(zvvaLeft, false); Text(u"aaaa bbbb cccc dddd eeee", -1); },
       {"aaaa bbbb |[-3]", "cccc dddd ", "eeee"}, {30, 30, 0}, {0, 13, 26}, 0},
      {"at the right", [&] { floating(zvvaRight, false); Text(u"aaaa bbbb cccc dddd eeee", -1); },
       {"aaaa bbbb |[-3]", "cccc dddd ", "eeee"}, {0, 0, 0}, {0, 13, 26}, 70},
      {"met inside a line: the line is filled again beside it",
       [&] { Text(u"aaaa bbbb cccc"); floating(zvvaLeft, true); Text(u" dddd", -1); },
       {"aaaa bbbb |[-3]", "cccc| dddd"}, {30, 30}, {0, 13}, 0},
      {"the next paragraph flows on beside it", [&] { floating(zvvaLeft, false); Text(u"a", -1); Text(u"ffff"); },
       {"a|[-3]", "ffff"}, {30, 30}, {0, 13}, 0},
      {"the next paragraph clears it",
       [&] {
         floating(zvvaLeft, false);
         Text(u"a", -1);
         Text(u"ffff");
         Doc().ItemObjectAt(2)->SetClearFlowLeft(true);
       },
       {"a|[-3]", "ffff"}, {30, 0}, {0, 26}, 0},
      {"a word too wide beside it goes below it", [&] { floating(zvvaLeft, false); Text(u"wwwwwwwwwwwwww", -1); },
       {"[-3]", "wwwwwwwwwwwwww"}, {30, 0}, {0, 26}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc().ClearItems();
    c.build();
    Format();
    EXPECT_EQ(Lines(), c.lines);
    std::vector<int> lefts, tops;
    for (const TZVLineInfo& l : Doc().Lines) {
      lefts.push_back(l.Left);
      tops.push_back(l.Top);
    }
    EXPECT_EQ(lefts, c.lefts);
    EXPECT_EQ(tops, c.tops);
    for (const TZVLinePiece& p : Doc().Pieces)
      if (!Doc().ItemObjectAt(p.ItemNo)->IsTextItem()) {
        EXPECT_EQ(p.Left, c.floatLeft);
        EXPECT_EQ(p.Top, 0);
        EXPECT_EQ(p.Height, 26);
      }
    EXPECT_GE(Doc().DocumentHeight, 26); // the float is inside the document
  }
  // A line whose float would reach past the page's foot goes to the next page with it (20 lines of 13
  // leave 20 of the 280 pixels: room for the line, not for the float).
  Doc().ClearItems();
  for (int i = 0; i < 20; ++i) Text(u"line");
  floating(zvvaLeft, false);
  Text(u"a", -1);
  Format();
  ASSERT_EQ(layout.PageCount(), 2);
  EXPECT_EQ(layout.Pages()[1].Bands.at(0).FirstLine, 20);
  EXPECT_EQ(layout.Pages()[1].Bands.at(0).Height, 26); // the band shows the whole float
}

TEST_F(LayoutTest, EachLineSpacingType) {
  struct Case {
    TZVLineSpacingType type;
    int value;
    int height;
    int baseline;
  } cases[] = {
      {zvlsPercent, 100, 13, 11},          {zvlsPercent, 200, 26, 11},
      {zvlsPercent, 50, 6, 6},             {zvlsSpaceBetween, 5, 18, 11},
      {zvlsLineHeightAtLeast, 20, 20, 11}, {zvlsLineHeightAtLeast, 5, 13, 11},
      {zvlsLineHeightExact, 26, 26, 22},   {zvlsLineHeightExact, 0, 1, 0}, // exact 0: a line of one pixel
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    Para(0).LineSpacingType = c.type;
    Para(0).LineSpacing = c.value;
    Text(u"ab");
    Text(u"cd");
    Format();
    ASSERT_EQ(Doc().Lines.size(), 2u);
    EXPECT_EQ(Doc().Lines[0].Height, c.height) << int(c.type) << " " << c.value;
    EXPECT_EQ(Doc().Lines[0].Baseline, c.baseline) << int(c.type) << " " << c.value;
    EXPECT_EQ(Doc().Lines[1].Top, c.height) << int(c.type) << " " << c.value;
  }
}

TEST_F(LayoutTest, SpacingAndBorderRoomAroundParagraphs) {
  Para(1).SetSpaceBefore(7);
  Para(1).SetSpaceAfter(5);
  Para(1).Border()->Style = zvbSingle; // 1 wide, offsets 0: 2 pixels of room each side
  Text(u"a");
  Text(u"b", 1);
  Text(u"c");
  Format();
  ASSERT_EQ(Doc().Lines.size(), 3u);
  EXPECT_EQ(Doc().Lines[1].Top, 13 + 7 + 2);
  EXPECT_EQ(Doc().Lines[1].RoomAbove, 2);
  EXPECT_EQ(Doc().Lines[2].Top, 13 + 7 + 2 + 13 + 2 + 5);
  TZVRecordingCanvas paint;
  layout.PaintPage(0, paint, {});
  bool filled = false; // the border's lines are filled rectangles
  for (const std::string& call : paint.Calls()) filled |= call.rfind("FillRect", 0) == 0;
  EXPECT_TRUE(filled);
}

// A boxed paragraph as wide as the text area: its left and right lines stand in the margins, one pixel out,
// and are painted there like its top and bottom lines.
TEST_F(LayoutTest, ABoxedParagraphShowsItsFourSidesAtTheFramesEdges) {
  Para(1).Border()->Style = zvbSingle;
  Para(1).Border()->Color = 0x0000FF;
  Text(u"a");
  Text(u"boxed", 1);
  Format();
  TZVRecordingCanvas paint;
  layout.PaintPage(0, paint, {});
  // The red rectangles as the clip in effect lets them through.
  struct TClip {
    int L, T, R, B;
  };
  std::vector<TClip> stack;
  TClip clip{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  std::string brush;
  std::vector<std::array<int, 4>> red;
  for (const std::string& call : paint.Calls()) {
    int v[4];
    if (call == "SaveState") stack.push_back(clip);
    else if (call == "RestoreState" && !stack.empty()) clip = stack.back(), stack.pop_back();
    else if (call.rfind("SetBrush ", 0) == 0) brush = call.substr(9, 8);
    else if (call.rfind("IntersectClip ", 0) == 0 && std::sscanf(call.c_str() + 14, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) == 4)
      clip = {std::max(clip.L, v[0]), std::max(clip.T, v[1]), std::min(clip.R, v[2]), std::min(clip.B, v[3])};
    else if (call.rfind("FillRect ", 0) == 0 && brush == "000000FF" &&
             std::sscanf(call.c_str() + 9, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) == 4) {
      const std::array<int, 4> r{std::max(v[0], clip.L), std::max(v[1], clip.T), std::min(v[2], clip.R), std::min(v[3], clip.B)};
      if (r[2] > r[0] && r[3] > r[1]) red.push_back(r);
    }
  }
  ASSERT_EQ(red.size(), 4u) << "four sides, each seen";
  int left = INT32_MAX, right = INT32_MIN;
  for (const auto& r : red) left = std::min(left, r[0]), right = std::max(right, r[2]);
  EXPECT_EQ(left, 9);   // the frame starts at 10
  EXPECT_EQ(right, 112); // and ends at 110
}

TEST_F(LayoutTest, HiddenTextTakesNoRoomUnlessShown) {
  sheet.TextStyles()->GetItem(1)->Options = zvteoHidden;
  Text(u"aaaa ");
  Text(u"hidden", -1, 1);
  Text(u"bb", -1);
  Text(u"gone", 0, 1);
  Format();
  EXPECT_EQ(Lines(), (Strings{"aaaa |bb"}));
  host.Options() |= zvoShowHiddenText;
  Format();
  EXPECT_EQ(Lines(), (Strings{"aaaa |hidden|bb", "gone"}));
}

TEST_F(LayoutTest, FullLineItemsStandAloneAndRulesAreCentredWithoutIndents) {
  Para(0).LeftIndent = 30;
  Text(u"aa");
  Doc().AppendBreak();
  Text(u"bb", -1); // a full-line item ends its paragraph: this starts a line of its own
  Format();
  EXPECT_EQ(Lines(), (Strings{"aa", "[-1]", "bb"}));
  const TZVLineInfo& rule = Doc().Lines[1];
  EXPECT_EQ(rule.Left, 5); // 90 wide in 100, centred, the indent ignored
  EXPECT_EQ(rule.Width, 90);
}

// --- tabs -------------------------------------------------------------------------------------------------
TEST_F(LayoutTest, TabsReachTheirStopsWithLeaders) {
  struct Case {
    TZVTabAlign align;
    const char16_t* leader;
    int tabWidth;
  } cases[] = {
      {zvtaLeft, u"", 48},   // "ab" ends at 12, the stop is at 60
      {zvtaRight, u".", 36}, // "cd" (12) ends at the stop
      {zvtaCenter, u"-", 42}, // "cd" centred on the stop
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    Para(0).Tabs()->Clear();
    TZVTabInfo* stop = Para(0).Tabs()->AddTab();
    stop->SetPosition(60);
    stop->Align = c.align;
    stop->Leader = c.leader;
    Text(u"ab");
    auto tab = std::make_unique<TZVTabItemInfo>(&Doc());
    tab->StyleNo = zvsTab;
    Doc().AppendItemObject({}, std::move(tab));
    Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
    Text(u"cd", -1);
    Format();
    EXPECT_EQ(Lines(), (Strings{"ab|[-12]|cd"}));
    const TZVLinePiece& piece = Doc().Pieces[1];
    EXPECT_EQ(piece.Width, c.tabWidth) << int(c.align);
    EXPECT_EQ(static_cast<TZVTabItemInfo*>(Doc().ItemObjectAt(1))->Leader, c.leader);
    TZVRecordingCanvas paint;
    layout.PaintPage(0, paint, {});
    int leaders = 0;
    for (const std::string& call : paint.Calls())
      if (!*c.leader ? false : call.find(std::string(" ") + Utf16ToUtf8(c.leader)) != std::string::npos &&
                                   call.rfind("TextOut", 0) == 0)
        ++leaders;
    EXPECT_EQ(leaders > 0, *c.leader != 0) << int(c.align);
  }
}

TEST_F(LayoutTest, DefaultTabStopsEvery48Pixels) {
  Text(u"abcdefghi"); // 54 wide: the next default stop is 96
  auto tab = std::make_unique<TZVTabItemInfo>(&Doc());
  tab->StyleNo = zvsTab;
  Doc().AppendItemObject({}, std::move(tab));
  Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  Text(u"x", -1);
  Format();
  EXPECT_EQ(Doc().Pieces[1].Width, 42);
}

// --- pages ------------------------------------------------------------------------------------------------
TEST_F(LayoutTest, PageBreaksAndKeeps) {
  // Pages of 40 pixels: three lines of 13 each.
  Page({120, 60, 10, 10, 10, 10});
  struct Case {
    const char* name;
    std::function<void()> build;
    std::vector<int> linesPerPage;
  } cases[] = {
      {"flow", [&] { for (int i = 0; i < 5; ++i) Text(u"a"); }, {3, 2}},
      {"break", [&] { Text(u"a"); Text(u"b"); Doc().ItemObjectAt(1)->SetPageBreakBefore(true); Text(u"c"); }, {1, 2}},
      {"break at the start asks for nothing", [&] { Text(u"a"); Doc().ItemObjectAt(0)->SetPageBreakBefore(true); }, {1}},
      {"keep lines together",
       [&] {
         Text(u"a");
         Text(u"b");
         Para(1).Options = zvpaoKeepLinesTogether;
         Text(u"cccc dddd eeee ffff gg", 1); // two lines: moves whole to page 2
       },
       {2, 2}},
      {"keep with next",
       [&] {
         Text(u"a");
         Text(u"b", 1);
         Para(1).Options = zvpaoKeepWithNext;
         Text(u"c", 1);
         Text(u"d");
       },
       {1, 3}},
      {"a chain longer than a page is cut",
       [&] {
         Para(1).Options = zvpaoKeepWithNext;
         Text(u"a");
         for (int i = 0; i < 5; ++i) Text(u"b", 1);
       },
       {3, 3}},
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    Para(1).Options = 0;
    c.build();
    Format();
    std::vector<int> perPage;
    for (const TZVPageInfo& p : layout.Pages()) {
      int lines = 0;
      for (const TZVPageBand& b : p.Bands) lines += b.EndLine - b.FirstLine;
      perPage.push_back(lines);
    }
    EXPECT_EQ(perPage, c.linesPerPage) << c.name;
  }
}

TEST_F(LayoutTest, PageBreakMarkOnTheScreenOnly) {
  Page({120, 60, 10, 10, 10, 10});
  Text(u"a");
  Text(u"b");
  Doc().ItemObjectAt(1)->SetPageBreakBefore(true);
  Format();
  ASSERT_EQ(layout.PageCount(), 2);
  EXPECT_TRUE(layout.Pages()[1].ExplicitBreak);
  auto lines = [&](bool printing) {
    TZVRecordingCanvas c;
    TZVPaintOptions o;
    o.Printing = printing;
    layout.PaintPage(1, c, o);
    int n = 0;
    for (const std::string& call : c.Calls()) n += call.rfind("Line ", 0) == 0;
    return n;
  };
  EXPECT_EQ(lines(false), 4); // the line and the folded corner
  EXPECT_EQ(lines(true), 0);
}

TEST_F(LayoutTest, PaintingOnlyWhatMeetsTheClip) {
  for (int i = 0; i < 10; ++i) Text(u"line");
  Format();
  TZVRecordingCanvas c;
  TZVPaintOptions o;
  o.HasClip = true;
  o.Clip = {0, 10 + 26, 120, 10 + 39}; // the third line only
  layout.PaintPage(0, c, o);
  int texts = 0;
  for (const std::string& call : c.Calls()) texts += call.rfind("TextOut", 0) == 0;
  EXPECT_EQ(texts, 1);
}

// --- footnotes --------------------------------------------------------------------------------------------
// A footnote's text stands at the foot of the page that holds its reference, below a rule in 10 pixels,
// numbered on that page; the text above keeps clear of it.
TEST_F(LayoutTest, FootnotesStandAtTheFootOfTheirReferencesPage) {
  auto footnote = [&](const std::u16string& text) {
    auto note = std::make_unique<TZVFootnoteItemInfo>(&Doc(), 0, 1, false);
    note->Document->AppendUnicodeTextItem(text, 0, 0);
    Doc().AppendItemObject({}, std::move(note));
    Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
    Doc().AddSeqItemToList(Doc().CountItems() - 1);
  };
  Text(u"a");
  footnote(u"first");
  for (int i = 0; i < 20; ++i) Text(u"line");
  Text(u"b");
  footnote(u"second");
  Format();
  // Page 1 holds 19 lines above its note (280 - 23 leaves 257); page 2 the last three and the second note,
  // numbered 1 again.
  ASSERT_EQ(layout.PageCount(), 2);
  const std::string listing = layout.Listing();
  const size_t page2 = listing.find("page 2\n");
  ASSERT_NE(page2, std::string::npos) << listing;
  EXPECT_NE(listing.find(" footnote \"1\" y=277 h=13\n"), std::string::npos) << listing; // page 1's
  EXPECT_EQ(listing.substr(page2),
            "page 2\n"
            " band y=10 h=39\n"
            "  line 19 x=10 y=10 w=24 h=13 base=11\n"
            "   text item=20 offs=0 len=4 x=10 y=10 w=24 h=13 \"line\"\n"
            "  line 20 x=10 y=23 w=24 h=13 base=11\n"
            "   text item=21 offs=0 len=4 x=10 y=23 w=24 h=13 \"line\"\n"
            "  line 21 x=10 y=36 w=12 h=13 base=11\n"
            "   text item=22 offs=0 len=1 x=10 y=36 w=6 h=13 \"b\"\n"
            "   box item=23 style=-203 x=16 y=36 w=6 h=13 note=\"1\"\n"
            " footnote \"1\" y=277 h=13\n"
            "  line 0 x=10 y=277 w=36 h=13 base=11\n"
            "   text item=0 offs=0 len=6 x=10 y=277 w=36 h=13 \"second\"\n");
  // The rule and the note's text are painted at the foot.
  TZVRecordingCanvas c;
  layout.PaintPage(1, c, {});
  bool rule = false, note = false;
  for (const std::string& call : c.Calls()) {
    rule |= call == "Line 10,272 - 43,272" || call.rfind("Line 10,272", 0) == 0;
    note |= call.find("second") != std::string::npos;
  }
  EXPECT_TRUE(rule);
  EXPECT_TRUE(note);

  // 20 lines leave room for one more line but not for it with its note: the line goes with its note to
  // the next page.
  Doc().ClearItems();
  for (int i = 0; i < 20; ++i) Text(u"line");
  Text(u"b");
  footnote(u"third");
  Format();
  ASSERT_EQ(layout.PageCount(), 2);
  EXPECT_EQ(layout.Pages()[1].Bands.at(0).FirstLine, 20);
  EXPECT_NE(layout.Listing().find("page 2\n band y=10 h=13\n"), std::string::npos) << layout.Listing();

  // Ten lines with a note each fill page 1; the eleventh footnote shows "1" on page 2, not its "11" in
  // the document, and its reference is measured for that: 6 pixels wide.
  Doc().ClearItems();
  for (int i = 0; i < 11; ++i) {
    Text(u"x");
    footnote(u"n");
  }
  Format();
  ASSERT_EQ(layout.PageCount(), 2);
  EXPECT_NE(layout.Listing().find("   box item=21 style=-203 x=16 y=10 w=6 h=13 note=\"1\"\n"), std::string::npos)
      << layout.Listing();
}

// The endnotes follow the text: here the first fills what page 1 leaves (a line), the rest of it and the
// second go on page 2.
TEST_F(LayoutTest, EndnotesFollowTheText) {
  auto endnote = [&](std::initializer_list<const char16_t*> lines) {
    auto note = std::make_unique<TZVEndnoteItemInfo>(&Doc(), 0, 1, false);
    for (const char16_t* l : lines) note->Document->AppendUnicodeTextItem(l, 0, 0);
    Doc().AppendItemObject({}, std::move(note));
    Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
    Doc().AddSeqItemToList(Doc().CountItems() - 1);
  };
  for (int i = 0; i < 20; ++i) Text(u"line");
  endnote({u"end one", u"end two"});
  endnote({u"end three"});
  Format();
  ASSERT_EQ(layout.PageCount(), 2);
  const std::string listing = layout.Listing();
  EXPECT_NE(listing.find(" endnote 1 y=270 h=13\n"
                         "  line 0 x=10 y=270 w=42 h=13 base=11\n"
                         "   text item=0 offs=0 len=7 x=10 y=270 w=42 h=13 \"end one\"\n"
                         "page 2\n"
                         " endnote 1 y=10 h=13\n"
                         "  line 1 x=10 y=10 w=42 h=13 base=11\n"
                         "   text item=1 offs=0 len=7 x=10 y=10 w=42 h=13 \"end two\"\n"
                         " endnote 2 y=23 h=13\n"
                         "  line 0 x=10 y=23 w=54 h=13 base=11\n"
                         "   text item=0 offs=0 len=9 x=10 y=23 w=54 h=13 \"end three\"\n"),
            std::string::npos)
      << listing;
  TZVRecordingCanvas c;
  layout.PaintPage(1, c, {});
  int texts = 0;
  for (const std::string& call : c.Calls()) texts += call.find("end t") != std::string::npos;
  EXPECT_EQ(texts, 2);
}

// --- tables -----------------------------------------------------------------------------------------------
TEST_F(LayoutTest, CellsAreFormattedAndPaintedByTheSameFormatter) {
  auto table = TZVTableItemInfo::CreateWithSize(1, 2, &Doc());
  TZVTableCellData* cell = table->GetCells(0, 0);
  cell->ClearItems();
  cell->AppendUnicodeTextItem(u"aaaa bbbb", 0, 0);
  Doc().AppendItemObject({}, std::move(table));
  Format();
  EXPECT_GT(cell->Lines.size(), 0u);
  EXPECT_EQ(cell->DocumentHeight, 13 * static_cast<int>(cell->Lines.size()));
  TZVRecordingCanvas c;
  layout.PaintPage(0, c, {}); // the table paints its cells through the hook once tables paint
}

// A table nested in a cell is measured on the canvas that lays the cells out (the style sheet here has
// none of its own): its host column gets what the page leaves between its least and preferred widths, and
// its words are not cut.
TEST_F(LayoutTest, ANestedTableFitsTheCellThatHoldsIt) {
  auto outer = TZVTableItemInfo::CreateWithSize(1, 2, &Doc());
  TZVTableCellData* host = outer->GetCells(0, 1);
  auto nested = TZVTableItemInfo::CreateWithSize(1, 2, host);
  TZVTableItemInfo* inner = nested.get();
  inner->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"inner one");
  inner->GetCells(0, 1)->SetItemUnicodeTextAt(0, u"inner two");
  host->ClearItems();
  host->AppendItemObject({}, std::move(nested));
  outer->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"x");
  Doc().AppendItemObject({}, std::move(outer));
  Format();
  // Two columns of "inner" (30) and the nested table's 10 pixels of spacing and padding.
  EXPECT_EQ(inner->GetMinWidth(&canvas), 70);
  EXPECT_EQ(host->GetMinContentWidth(&canvas), 70);
  // It wants 54 + 54 + 10 = 118, "x" 6; the page's 100 less the outer table's 10 leave 90 for 76..124:
  // "x" keeps its 6, the host column 70 + 48 x 14 / 48.
  EXPECT_EQ(inner->GetPrefWidth(&canvas), 118);
  EXPECT_EQ(host->GetPrefContentWidth(&canvas), 118);
  EXPECT_EQ(host->DocumentWidth, 84);
  EXPECT_LE(inner->FormattingInfo().Width, host->DocumentWidth);
  EXPECT_EQ(Lines(*inner->GetCells(0, 0)), (Strings{"inner ", "one"}));
  EXPECT_EQ(Lines(*inner->GetCells(0, 1)), (Strings{"inner ", "two"}));
}

TEST_F(LayoutTest, ATableThatRefusesTheRestOfAPageIsCutFromTheTopOfTheNext) {
  // Pages of 80 pixels: five lines leave 15, less than the table's first row; the table is taller than a
  // page, so it goes in parts from the top of page 2 on, never as one line cut at each page's end.
  Page({120, 100, 10, 10, 10, 10});
  for (int i = 0; i < 5; ++i) Text(u"a");
  auto table = TZVTableItemInfo::CreateWithSize(12, 1, &Doc());
  table->ForEachCell([](TZVTableCellData& cell, int, int) { cell.BestHeight = 20; });
  Doc().AppendItemObject({}, std::move(table));
  Format();
  const int tableLine = static_cast<int>(Doc().Lines.size()) - 1;
  int parts = 0;
  for (size_t p = 0; p < layout.Pages().size(); ++p)
    for (const TZVPageBand& band : layout.Pages()[p].Bands)
      if (band.FirstLine == tableLine) {
        EXPECT_GE(band.Part, 0) << "page " << p;
        EXPECT_GE(p, 1u);
        ++parts;
      }
  EXPECT_GE(parts, 2);
}

// Footnotes in table cells stand at the foot of the page that shows their row: the whole table's on its
// page, numbered there in document order; a table cut over pages sends each note to its part's page, where
// it is numbered 1 again, and no part runs over its page's notes.
TEST_F(LayoutTest, FootnotesInCellsStandAtTheFootOfThePageShowingTheirRow) {
  auto build = [&](int rows, std::initializer_list<int> noted) {
    Doc().ClearItems();
    auto owned = TZVTableItemInfo::CreateWithSize(rows, 1, &Doc());
    TZVTableItemInfo* table = owned.get();
    table->ForEachCell([](TZVTableCellData& cell, int, int) { cell.BestHeight = 20; });
    Doc().AppendItemObject({}, std::move(owned));
    for (int r : noted) {
      TZVTableCellData* cell = table->GetCells(r, 0);
      cell->ClearItems();
      cell->AppendUnicodeTextItem(u"x", 0, 0);
      auto note = std::make_unique<TZVFootnoteItemInfo>(cell, 0, 1, false);
      note->Document->AppendUnicodeTextItem(u"n" + Utf8ToUtf16(std::to_string(r)), 0, 0);
      cell->AppendItemObject({}, std::move(note));
      cell->ItemObjectAt(cell->ItemCount() - 1)->SetContinuesPara(true);
      cell->AddSeqItemToList(cell->CountItems() - 1);
    }
    return table;
  };
  // The 1-based page whose foot shows note text, from the listing; 0 when none does.
  auto pageOfNote = [&](const std::string& text, std::string* number = nullptr) {
    std::istringstream in(layout.Listing());
    std::string line, lastNumber;
    int page = 0;
    while (std::getline(in, line)) {
      if (line.rfind("page ", 0) == 0) page = std::stoi(line.substr(5));
      if (line.rfind(" footnote \"", 0) == 0) lastNumber = line.substr(11, line.find('"', 11) - 11);
      if (line.find("\"" + text + "\"") != std::string::npos && line.rfind("   text", 0) == 0 && !lastNumber.empty()) {
        if (number) *number = lastNumber;
        return page;
      }
    }
    return 0;
  };

  Page({200, 300, 10, 10, 10, 10});
  build(3, {0, 2});
  Format();
  ASSERT_EQ(layout.PageCount(), 1) << layout.Listing();
  std::string number;
  EXPECT_EQ(pageOfNote("n0", &number), 1) << layout.Listing();
  EXPECT_EQ(number, "1");
  EXPECT_EQ(pageOfNote("n2", &number), 1) << layout.Listing();
  EXPECT_EQ(number, "2");

  // Pages of 100 pixels: eight rows of 20 are cut over pages.
  Page({200, 120, 10, 10, 10, 10});
  build(8, {0, 6});
  Format();
  ASSERT_GE(layout.PageCount(), 2) << layout.Listing();
  // The page showing the part that holds row 6.
  const auto* record = dynamic_cast<TZVTableDrawItem*>(Doc().Pieces.at(0).Record.get());
  ASSERT_NE(record, nullptr);
  int rowPage = 0;
  for (size_t p = 0; p < layout.Pages().size(); ++p)
    for (const TZVPageBand& band : layout.Pages()[p].Bands)
      if (band.Part >= 0 && record->Part(band.Part)->RowIndices.IndexOf(6) >= 0) rowPage = static_cast<int>(p) + 1;
  ASSERT_GE(rowPage, 2) << layout.Listing();
  EXPECT_EQ(pageOfNote("n0", &number), 1) << layout.Listing();
  EXPECT_EQ(number, "1");
  EXPECT_EQ(pageOfNote("n6", &number), rowPage) << layout.Listing();
  EXPECT_EQ(number, "1");
  // Each note stands whole above the bottom margin (y 110): the parts left their notes the room.
  std::istringstream in(layout.Listing());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(" footnote ", 0) == 0) {
      const int y = std::stoi(line.substr(line.find(" y=") + 3)), h = std::stoi(line.substr(line.find(" h=") + 3));
      EXPECT_LE(y + h, 110) << line << "\n" << layout.Listing();
    }
}

// An inline box that stands left of its position, as a centred list marker does.
class TOutdentItem : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TOutdentItem)
public:
  using TZVSimpleRectItemInfo::TZVSimpleRectItemInfo;
  int GetLeftOutdent() const override { return -6; }
  int GetTotalWidth(IZVStyleSheet*) const override { return 26; }
  int GetTotalHeight(IZVStyleSheet*) const override { return 13; }
};

TEST_F(LayoutTest, AMarkerBoxStartsAtItsOutdentLeftOfTheIndent) {
  Para(0).LeftIndent = 20;
  auto marker = std::make_unique<TOutdentItem>(&Doc());
  marker->StyleNo = zvsListMarker;
  Doc().AppendItemObject({}, std::move(marker));
  Text(u"item", -1);
  Format();
  ASSERT_GE(Doc().Pieces.size(), 2u) << layout.Listing();
  EXPECT_EQ(Doc().Pieces.front().Left, 20 - 6);
  EXPECT_EQ(Doc().Pieces.back().Left, 20 - 6 + 26);
}

// --- bad input --------------------------------------------------------------------------------------------
TEST_F(LayoutTest, BadInputEndsWithEveryPiecePlaced) {
  struct Case {
    const char* name;
    std::function<void()> build;
  } cases[] = {
      {"font of 0 pt", [&] { sheet.TextStyles()->GetItem(0)->Size = 0; Text(u"aaa bbb"); }},
      {"font of 99,999 pt", [&] { sheet.TextStyles()->GetItem(0)->Size = 99999; Text(u"aaa bbb"); Text(u"c"); }},
      {"char scale 0", [&] { sheet.TextStyles()->GetItem(0)->CharScale = 0; Text(u"aaa bbb"); }},
      {"indents past the page", [&] { Para(0).LeftIndent = 5000; Para(0).RightIndent = 9000; Para(0).FirstIndent = -99999; Text(u"aaa bbb ccc"); }},
      {"huge spacing", [&] { Para(0).SetSpaceBefore(INT32_MAX); Para(0).SetSpaceAfter(INT32_MAX); Text(u"a"); Text(u"b"); }},
      {"exact spacing 0", [&] { Para(0).LineSpacingType = zvlsLineHeightExact; Para(0).LineSpacing = 0; for (int i = 0; i < 50; ++i) Text(u"a"); }},
      {"a long word", [&] { Text(std::u16string(200000, u'w')); }},
      {"1,000 columns", [&] { Doc().AppendItemObject({}, TZVTableItemInfo::CreateWithSize(2, 1000, &Doc())); }},
      {"a footnote taller than a page",
       [&] {
         Text(u"a");
         auto note = std::make_unique<TZVFootnoteItemInfo>(&Doc(), 0, 1, false);
         for (int i = 0; i < 60; ++i) note->Document->AppendUnicodeTextItem(u"noteline" + Utf8ToUtf16(std::to_string(i)), 0, 0);
         Doc().AppendItemObject({}, std::move(note));
         Doc().ItemObjectAt(1)->SetContinuesPara(true);
         Doc().AddSeqItemToList(1);
         for (int i = 0; i < 30; ++i) Text(u"after");
       }},
      {"keep chain of a thousand lines", [&] { Para(0).Options = zvpaoKeepWithNext | zvpaoKeepLinesTogether; for (int i = 0; i < 1000; ++i) Text(u"k"); }},
  };
  for (const Case& c : cases) {
    Doc().ClearItems();
    sheet.ResetTextStyles();
    sheet.ResetParaStyles();
    c.build();
    layout.Format(canvas);
    EXPECT_EQ(layout.Verify(), "") << c.name;
    EXPECT_GE(layout.PageCount(), 1) << c.name;
    TZVRecordingCanvas paint;
    for (int p = 0; p < std::min(layout.PageCount(), 3); ++p) layout.PaintPage(p, paint, {});
    if (std::string(c.name) == "a footnote taller than a page") {
      // The note goes on over the pages after its reference's: each of its lines painted once, the pages
      // no more than its text and the lines after need.
      EXPECT_LE(layout.PageCount(), 5) << layout.Listing();
      TZVRecordingCanvas all;
      for (int p = 0; p < layout.PageCount(); ++p) layout.PaintPage(p, all, {});
      std::map<std::string, int> painted;
      const std::regex out("TextOut(Adv)? -?\\d+,-?\\d+ (noteline\\d+).*");
      for (const std::string& call : all.Calls())
        if (std::smatch m; std::regex_match(call, m, out)) ++painted[m[2]];
      for (int i = 0; i < 60; ++i) EXPECT_EQ(painted["noteline" + std::to_string(i)], 1) << "noteline" << i;
    }
  }
}

// --- invariants over random documents ----------------------------------------------------------------------
TEST_F(LayoutTest, RandomDocumentsKeepTheInvariantsAndFormatTheSameTwice) {
  std::mt19937 rng(42);
  Page({794, 1123, 38, 38, 38, 38});
  while (sheet.TextStyles()->Count() < 6) sheet.TextStyles()->Add();
  sheet.TextStyles()->GetItem(3)->BiDiMode = zvbdRightToLeft;
  sheet.TextStyles()->GetItem(4)->SubSuperScriptType = zvsssSuperScript;
  sheet.TextStyles()->GetItem(5)->SubSuperScriptType = zvsssSubscript;
  sheet.TextStyles()->GetItem(5)->VShift = -30;
  for (int round = 0; round < 40; ++round) {
    Doc().ClearItems();
    sheet.ResetParaStyles();
    for (int p = 0; p < 4; ++p) {
      TParaInfo& para = Para(p);
      para.LeftIndent = static_cast<int>(rng() % 200);
      para.FirstIndent = static_cast<int>(rng() % 100) - 50;
      para.RightIndent = static_cast<int>(rng() % 200);
      para.Alignment = static_cast<TZVAlignment>(rng() % 4);
      para.LineSpacingType = static_cast<TZVLineSpacingType>(rng() % 4);
      para.LineSpacing = static_cast<int>(rng() % 150);
      para.Options = static_cast<uint8_t>(rng() & (zvpaoNoWrap | zvpaoKeepLinesTogether | zvpaoKeepWithNext));
      para.BiDiMode = static_cast<TZVBiDiMode>(rng() % 3);
    }
    const int items = static_cast<int>(rng() % 60);
    for (int i = 0; i < items; ++i) {
      std::u16string s;
      const int words = static_cast<int>(rng() % 30);
      for (int w = 0; w < words; ++w) {
        const char16_t first = rng() % 3 == 0 ? u'\u05D0' : u'a'; // Hebrew words among Latin ones
        s += std::u16string(rng() % 12 + 1, char16_t(first + rng() % 26)) + u" ";
      }
      const int kind = static_cast<int>(rng() % 10);
      if (kind == 0 && i > 0) {
        Doc().AppendBreak();
      } else if (kind == 8 && rng() % 2 == 0) {
        auto pic = std::make_unique<TZVGraphicItemInfo>(&Doc()); // a float of up to half a page
        pic->ImageWidth = static_cast<int>(rng() % 400 + 1);
        pic->ImageHeight = static_cast<int>(rng() % 500 + 1);
        pic->VAlign = rng() % 2 ? zvvaLeft : zvvaRight;
        Doc().AppendItemObject({}, std::move(pic));
        if (i > 0 && rng() % 2) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
      } else {
        Text(s, i > 0 && kind < 5 ? -1 : static_cast<int>(rng() % 4), static_cast<int>(rng() % 6));
        if (kind == 9) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetPageBreakBefore(true);
      }
    }
    layout.Format(canvas);
    ASSERT_EQ(layout.Verify(), "") << round;
    const std::string first = layout.Listing();
    layout.Format(canvas);
    EXPECT_EQ(layout.Listing(), first) << round;
    // Formatted in steps of a page, it comes to the same; the page count is estimated meanwhile.
    int steps = 0;
    for (bool done = layout.FormatStart(canvas, 1); !done; done = layout.FormatMore(canvas, 1)) {
      ASSERT_FALSE(layout.Complete());
      ASSERT_GE(layout.EstimatedPageCount(), layout.PageCount());
      ASSERT_LT(++steps, 10000);
    }
    EXPECT_TRUE(layout.Complete());
    EXPECT_EQ(layout.Listing(), first) << round;
    // Typing and deleting re-format what changed; the layout is the one a whole format gives.
    TZVSelection selection(Doc());
    TZVEditor editor(selection);
    editor.OnBeep = [] {};
    for (int edit = 0; edit < 6 && Doc().ItemCount() > 0; ++edit) {
      const int item = static_cast<int>(rng() % static_cast<unsigned>(Doc().ItemCount()));
      selection.SetCaret({&Doc(), item, 1 + static_cast<int>(rng() % static_cast<unsigned>(Doc().CaretOffsetAfter(item)))}, false);
      editor.BreakTyping();
      const bool changed = rng() % 3 ? editor.TypeText(rng() % 2 ? u"x" : u"wide words ") : editor.DeleteChar(rng() % 2);
      TZVEditChange change;
      if (!editor.TakeChange(change)) continue;
      layout.Reformat(canvas, changed ? &change : nullptr);
      ASSERT_EQ(layout.Verify(), "") << round << " edit " << edit;
      const std::string reformatted = layout.Listing();
      layout.Format(canvas);
      ASSERT_EQ(layout.Listing(), reformatted) << round << " edit " << edit;
    }
  }
}

} // namespace

// --- a printed page's part as ZVF ----------------------------------------------------------------------
namespace {

// The texts of a document read back: its text items' texts joined, and every table's rows (first cells).
struct TReadBack {
  std::u16string Text;
  std::vector<std::u16string> Rows;
};

std::u16string CellText(TCustomZVData& cell) {
  std::u16string s;
  for (int i = 0; i < cell.ItemCount(); ++i)
    if (cell.ItemObjectAt(i)->IsTextItem()) s += cell.ItemTextAt(i);
  return s;
}

} // namespace

TEST_F(LayoutTest, EachPagesPartReadsBackAsExactlyWhatThePageShows) {
  // Pages of 80 pixels hold six lines: the second and the last paragraph break over pages inside
  // themselves, and the table of three 20-pixel rows starts below text and ends above text on the next page.
  Page({120, 100, 10, 10, 10, 10});
  Text(u"one two three four five six seven eight");
  Text(u"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi");
  auto table = TZVTableItemInfo::CreateWithSize(3, 1, &Doc());
  table->ForEachCell([](TZVTableCellData& cell, int r, int) {
    cell.BestHeight = 20;
    cell.ClearItems();
    cell.AppendUnicodeTextItem(u"row" + Utf8ToUtf16(std::to_string(r)), 0, 0);
  });
  Doc().AppendItemObject({}, std::move(table));
  Text(u"after the table come some more words to fill a page and break over it again here");
  Format();
  ASSERT_GE(layout.PageCount(), 4);

  int tableParts = 0;
  int pagesStartingInsideAParagraph = 0;
  int pagesOfTextAndTable = 0;
  for (int p = 0; p < layout.PageCount(); ++p) {
    bool text = false, tablePart = false;
    TReadBack want;
    for (const TZVPageBand& band : layout.Pages()[static_cast<size_t>(p)].Bands)
      for (int l = band.FirstLine; l < band.EndLine; ++l) {
        const TZVLineInfo& line = Doc().Lines[static_cast<size_t>(l)];
        for (int k = line.FirstPiece; k < line.FirstPiece + line.PieceCount; ++k) {
          const TZVLinePiece& piece = Doc().Pieces[static_cast<size_t>(k)];
          if (Doc().ItemObjectAt(piece.ItemNo)->IsTextItem()) {
            if (want.Text.empty() && piece.Offs > 0) ++pagesStartingInsideAParagraph;
            text = true;
            want.Text += Doc().ItemTextAt(piece.ItemNo).substr(static_cast<size_t>(piece.Offs),
                                                               static_cast<size_t>(piece.Length));
          } else if (auto* t = dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(piece.ItemNo))) {
            ASSERT_GE(band.Part, 0) << "page " << p;
            auto* multi = dynamic_cast<TZVMultiDrawItemInfo*>(piece.Record.get());
            ASSERT_NE(multi, nullptr);
            const auto* part = dynamic_cast<const TZVTablePrintPart*>(multi->PartsList[band.Part]);
            ASSERT_NE(part, nullptr);
            for (int r = part->RowIndices[0]; r < part->RowIndices[part->RowIndices.Count() - 1]; ++r)
              want.Rows.push_back(CellText(*t->GetCells(r, 0)));
            ++tableParts;
            tablePart = true;
          }
        }
      }
    if (text && tablePart) ++pagesOfTextAndTable;

    TMemoryStream ms;
    ASSERT_TRUE(layout.SavePagePart(p, ms)) << "page " << p;
    EXPECT_EQ(Doc().SaveBoundsOverride, nullptr);
    EXPECT_FALSE(Doc().StateFlags & zvstSavingPrintPart);
    ms.SetPosition(0);
    TZVStyle readSheet;
    TCustomZevoVeve read;
    read.SetStyle(&readSheet);
    ASSERT_TRUE(read.ZVFLoadStream(ms)) << "page " << p;
    TReadBack got;
    TCustomZVData& d = read.Data();
    for (int i = 0; i < d.ItemCount(); ++i) {
      if (d.ItemObjectAt(i)->IsTextItem())
        got.Text += d.ItemTextAt(i);
      else if (auto* t = dynamic_cast<TZVTableItemInfo*>(d.ItemObjectAt(i)))
        for (int r = 0; r < t->GetRowCount(); ++r) got.Rows.push_back(CellText(*t->GetCells(r, 0)));
    }
    EXPECT_EQ(Utf16ToUtf8(got.Text), Utf16ToUtf8(want.Text)) << "page " << p;
    EXPECT_EQ(got.Rows, want.Rows) << "page " << p;
  }
  EXPECT_EQ(tableParts, 2);
  EXPECT_GE(pagesStartingInsideAParagraph, 2);
  EXPECT_EQ(pagesOfTextAndTable, 2);

  TMemoryStream ms;
  EXPECT_FALSE(layout.SavePagePart(-1, ms));
  EXPECT_FALSE(layout.SavePagePart(layout.PageCount(), ms));
  EXPECT_EQ(ms.GetSize(), 0);
}
