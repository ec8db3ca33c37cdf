// The line formatter after edits inside a long paragraph: line breaking restarts near the change and stops
// where the lines fall back into step, and what it leaves is what formatting the whole document again
// gives. The oracle is a whole Format of the same document; a canvas that counts the characters it
// measures tells how much was formatted again.
#include "document/layout/ZVFormatter.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVEditor.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace qzr;

namespace {

// The recording canvas's fixed metric, counting the characters it measures.
class TCountingCanvas : public TZVRecordingCanvas {
public:
  size_t Measured = 0;

protected:
  std::vector<int> DoGetCharacterAdvances(std::u16string_view text) override {
    Measured += text.size();
    return TZVRecordingCanvas::DoGetCharacterAdvances(text);
  }
};

// Words of 1 to 11 letters, so that lines break in many places.
std::u16string Words(size_t units, unsigned seed) {
  std::u16string s;
  while (s.size() < units) {
    seed = seed * 1103515245u + 12345u;
    const int length = 1 + static_cast<int>((seed >> 16) % 11);
    for (int i = 0; i < length; ++i) s += static_cast<char16_t>(u'a' + (seed >> (i % 16)) % 26);
    s += u' ';
  }
  return s;
}

class Reformat : public ::testing::Test {
protected:
  Reformat() {
    InitializeDocumentLayout();
    host.SetStyle(&sheet);
    host.Options() |= zvoAllowSelection;
    while (sheet.TextStyles()->Count() < 2) sheet.TextStyles()->Add();
    sheet.TextStyles()->GetItem(1)->Size = 14;
    while (sheet.ParaStyles()->Count() < 2) sheet.ParaStyles()->Add();
    sheet.ParaStyles()->GetItem(1)->Alignment = zvaJustify;
    layout.SetPageSetup({500, 400, 20, 20, 20, 20});
    editor.OnBeep = [] {};
  }
  ~Reformat() override { FinalizeDocumentLayout(); }
  TZevoVeveZVData& Doc() { return host.Data(); }
  // A short paragraph, a long one of two items in two styles, and a short one after it.
  void Build(int para, size_t units) {
    Doc().ClearItems();
    Doc().AppendUnicodeTextItem(u"Before the long paragraph.", 0, 0);
    Doc().AppendUnicodeTextItem(Words(units, 7), 0, para);
    Doc().AppendUnicodeTextItem(Words(units / 4, 11), 1, -1);
    Doc().AppendUnicodeTextItem(u"After it.", 0, 0);
    layout.Format(canvas);
    ASSERT_EQ(layout.Verify(), "");
  }
  // Runs an edit at (item, offs), formats what it changed and answers the characters measured meanwhile;
  // the layout must then be the one a whole format gives.
  size_t Edit(int item, int offs, const std::function<bool(TZVEditor&)>& run) {
    selection.SetCaret({&Doc(), item, offs}, false);
    editor.BreakTyping();
    EXPECT_TRUE(run(editor));
    canvas.Measured = 0;
    FormatTheChange();
    const size_t measured = canvas.Measured;
    ExpectWholeFormat();
    return measured;
  }
  // Formats again what the last edit changed.
  void FormatTheChange() {
    TZVEditChange change;
    ASSERT_TRUE(editor.TakeChange(change));
    layout.Reformat(canvas, &change);
  }
  // The layout is sound and the one a whole format gives.
  void ExpectWholeFormat() {
    EXPECT_EQ(layout.Verify(), "");
    const std::string listing = layout.Listing();
    layout.Format(canvas);
    EXPECT_EQ(listing, layout.Listing());
  }

  TZVStyle sheet;
  TCustomZevoVeve host;
  TZVDocumentLayout layout{host};
  TCountingCanvas canvas;
  TZVSelection selection{host.Data()};
  TZVEditor editor{selection};
};

} // namespace

TEST_F(Reformat, EditsInALongParagraphFormatOnlyTheLinesTheyTouch) {
  struct TCase {
    const char* Name;
    int Item, Offs; // the caret (offsets from 1)
    std::function<bool(TZVEditor&)> Run;
    bool Local; // formatting stops near the change (as it does after each key typed)
  };
  const std::u16string longWord(300, u'w');
  const std::vector<TCase> cases = {
      {"a letter inside a word", 1, 15001, [](TZVEditor& e) { return e.TypeText(u"x"); }, true},
      {"a blank that splits a word", 1, 15003, [](TZVEditor& e) { return e.TypeText(u" "); }, true},
      // Lines after a long insertion start a fraction of a line off the old ones and may run so to the
      // paragraph's end: the breaks fall back into step only by chance.
      {"a word wider than a line, cut", 1, 10001, [&](TZVEditor& e) { return e.TypeText(longWord); }, false},
      {"backspace", 1, 20001, [](TZVEditor& e) { return e.DeleteChar(false); }, true},
      {"delete", 1, 25001, [](TZVEditor& e) { return e.DeleteChar(true); }, true},
      {"a word at the item's start", 1, 1, [](TZVEditor& e) { return e.TypeText(u"start "); }, true},
      {"a letter at the start of the second item", 2, 1, [](TZVEditor& e) { return e.TypeText(u"z"); }, false},
      {"a sentence in the second item", 2, 2001, [](TZVEditor& e) { return e.TypeText(u"one more sentence "); }, true},
      {"at the paragraph's end", 2, 100000, [](TZVEditor& e) { return e.TypeText(u" tail"); }, true},
  };
  for (int para : {0, 1}) { // left aligned, justified
    Build(para, 30000);
    canvas.Measured = 0;
    layout.Format(canvas);
    const size_t whole = canvas.Measured;
    ASSERT_GT(whole, 36000u);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (para ? " (justified)" : ""));
      const int offs = std::min(c.Offs, Doc().CaretOffsetAfter(c.Item) - 1);
      const size_t measured = Edit(c.Item, offs, c.Run);
      // Some thousand characters round the change, never the paragraph again.
      if (c.Local) {
        EXPECT_LT(measured, 8600u);
      }
    }
  }
}

// Where lines wrap and where the two style runs of the paragraph meet: a key typed or deleted there moves
// a word across the wrap (up or down a line) or changes the run a line starts in.
TEST_F(Reformat, EditsAtWrapPointsAndAcrossStyleRunsMatchAWholeFormat) {
  for (int para : {0, 1}) { // left aligned, justified
    SCOPED_TRACE(para ? "justified" : "left aligned");
    Build(para, 6000);
    // Caret offsets (from 1) where lines of the first run start, some lines apart.
    std::vector<int> wraps;
    for (const TZVLineInfo& line : Doc().Lines) {
      const TZVLinePiece& piece = Doc().Pieces[static_cast<size_t>(line.FirstPiece)];
      if (piece.ItemNo == 1 && piece.Offs > 0) wraps.push_back(piece.Offs + 1);
    }
    ASSERT_GT(wraps.size(), 20u);
    for (size_t k = 1; k < wraps.size(); k += 9) {
      const int at = wraps[k];
      SCOPED_TRACE("wrap at " + std::to_string(at));
      Edit(1, at, [](TZVEditor& e) { return e.TypeText(u"q"); });            // the line's first word grows
      Edit(1, at, [](TZVEditor& e) { return e.DeleteChar(true); });           // and shrinks back
      Edit(1, at - 1, [](TZVEditor& e) { return e.TypeText(u"r"); });        // the last word above grows
      Edit(1, at - 1, [](TZVEditor& e) { return e.DeleteChar(false); });     // the last word above shrinks
      Edit(1, at, [](TZVEditor& e) { return e.DeleteChar(false); });         // the blank at the wrap goes
      Edit(1, at - 1, [](TZVEditor& e) { return e.TypeText(u" "); });        // and comes back
    }
    // The runs meet: typed at the end of the first, at the start of the second, and a deletion across.
    const int end1 = Doc().CaretOffsetAfter(1);
    Edit(1, end1, [](TZVEditor& e) { return e.TypeText(u"ab"); });
    Edit(2, 1, [](TZVEditor& e) { return e.TypeText(u"cd"); });
    selection.SetCaret({&Doc(), 1, Doc().CaretOffsetAfter(1) - 40}, false);
    selection.SetCaret({&Doc(), 2, 30}, true);
    editor.BreakTyping();
    ASSERT_TRUE(editor.DeleteSelection());
    FormatTheChange();
    ExpectWholeFormat();
  }
}

// Typing goes on at the end of a word far longer than a measuring window: each key still formats only the
// lines round the word's end, and the lines come out as a whole format makes them.
TEST_F(Reformat, TypingALongWordFormatsOnlyItsLastLines) {
  Build(0, 20000);
  selection.SetCaret({&Doc(), 1, 10001}, false);
  // Now and then the lines after the word take a while to fall back into step; on the whole they do soon.
  const int keys = static_cast<int>(kZVMeasureWindow + kZVMeasureWindow / 4);
  canvas.Measured = 0;
  for (int i = 0; i < keys; ++i) {
    ASSERT_TRUE(editor.TypeText(u"x"));
    FormatTheChange();
  }
  EXPECT_LT(canvas.Measured / static_cast<size_t>(keys), 4 * kZVMeasureWindow); // the paragraph: 25,000
  ExpectWholeFormat();
}

TEST_F(Reformat, EditsThatMoveManyLinesStillMatchAWholeFormat) {
  Build(0, 6000);
  // Enough text to push every later line down, then its removal.
  Edit(1, 101, [](TZVEditor& e) { return e.TypeText(Words(3000, 3)); });
  Edit(1, 101, [](TZVEditor& e) {
    for (int i = 0; i < 40; ++i)
      if (!e.DeleteChar(true)) return false;
    return true;
  });
  // Typing character by character, as a user does.
  selection.SetCaret({&Doc(), 1, 2001}, false);
  for (char16_t c : std::u16string(u"typed by hand, one key at a time ")) {
    ASSERT_TRUE(editor.TypeText(std::u16string(1, c)));
    FormatTheChange();
    ASSERT_EQ(layout.Verify(), "");
  }
  ExpectWholeFormat();
}

// Edits at random places of a long paragraph, each formatted as the view formats it after a key, lines
// coming and going among them: the layout they leave is sound after each and, now and then and at the end,
// the one a whole format of the same text gives.
TEST_F(Reformat, ManyEditsInALongParagraphLeaveWhatAWholeFormatGives) {
  for (int para : {0, 1}) { // left aligned, justified
    SCOPED_TRACE(para ? "justified" : "left aligned");
    Build(para, 8000);
    unsigned seed = 5;
    int more = 0, fewer = 0; // edits that left the document more lines, fewer
    for (int i = 0; i < 400; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int at = 1 + static_cast<int>((seed >> 8) % static_cast<unsigned>(Doc().CaretOffsetAfter(1) - 1));
      const size_t before = Doc().Lines.size();
      selection.SetCaret({&Doc(), 1, at}, false);
      if ((seed >> 4) % 7 == 0) editor.BreakTyping();
      switch ((seed >> 20) % 6) {
      case 0: ASSERT_TRUE(editor.TypeText(u"x")); break;
      case 1: ASSERT_TRUE(editor.TypeText(u" ")); break;
      case 2: ASSERT_TRUE(editor.DeleteChar(false)); break;
      case 3: ASSERT_TRUE(editor.DeleteChar(true)); break;
      case 4: ASSERT_TRUE(editor.TypeText(u"several words typed at once, a line's worth of them or so ")); break;
      default:
        selection.SetCaret({&Doc(), 1, std::min(at + 70, Doc().CaretOffsetAfter(1) - 1)}, true);
        editor.BreakTyping();
        ASSERT_TRUE(editor.DeleteSelection());
      }
      FormatTheChange();
      ASSERT_EQ(layout.Verify(), "") << "edit " << i;
      more += Doc().Lines.size() > before;
      fewer += Doc().Lines.size() < before;
      if (i % 100 == 99) ExpectWholeFormat();
    }
    EXPECT_GT(more, 20);
    EXPECT_GT(fewer, 20);
  }
}

TEST_F(Reformat, RightToLeftTextFormatsItsWholeParagraph) {
  Build(0, 3000);
  // Hebrew typed into a plain paragraph: the paragraph needs the bidirectional algorithm from now on.
  Edit(1, 1001, [](TZVEditor& e) { return e.TypeText(u"\u05E9\u05DC\u05D5\u05DD "); });
  Edit(1, 1501, [](TZVEditor& e) { return e.TypeText(u"x"); });
}

// Formatting in steps stops inside a long paragraph at a line start and goes on there: a page at a time it
// comes to what a whole format gives, first-line indent and justification included.
TEST_F(Reformat, StepsStopInsideAParagraphAndGoOnWhereTheyStopped) {
  TParaInfo& para = *sheet.ParaStyles()->GetItem(1);
  para.FirstIndent = 40;
  para.LeftIndent = 10;
  Build(1, 20000);
  const std::string whole = layout.Listing();
  ASSERT_FALSE(layout.FormatStart(canvas, 1));
  // The long paragraph is begun, not finished.
  ASSERT_EQ(Doc().Paras.size(), 2u);
  EXPECT_GT(Doc().Paras[1].LineCount, 0);
  EXPECT_LT(Doc().Paras[1].LineCount, 50);
  int steps = 1;
  while (!layout.FormatMore(canvas, 1)) ASSERT_LT(++steps, 1000);
  EXPECT_GT(steps, 5);
  EXPECT_EQ(layout.Listing(), whole);
  EXPECT_EQ(layout.Verify(), "");
}
