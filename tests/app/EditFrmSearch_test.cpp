// The note viewer's search bar on a knowledge base of its own, offscreen: one table of the finds a person
// makes (marks and count, selection, wrap-around, reversal, cells, one character, a missing text, another
// note), the history, bad search texts, the file search's call, the bar's captions in every language,
// QTextDocument::find as the oracle for the sequence of matches a find walks, and the red frames of a grab.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/LangUtils.h"
#include "app/MainFrm.h"
#include "app/RectMarks.h"
#include "app/ViewerMain.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/QtStrings.h"
#include "widgets/SZevoVeveEdit.h"

#include "tests/support/ShownText.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace qzr {
namespace {

// A note's ZVF from items made in code.
std::vector<uint8_t> NoteZVF(const std::function<void(TZevoVeveZVData&)>& fill) {
  // Declared before the document, which keeps a plain pointer to it: locals are destroyed in
  // reverse order, so the styles outlive the items that refer to them.
  TZVStyle sheet;
  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  fill(doc);
  NormalizeDocument(doc, 0, true);
  TMemoryStream ms;
  ZVFWriteStream(doc, ms, 0, false, nullptr, nullptr, clNone);
  // The buffer gets the stream's full size first, then the position goes back to 0, since writing
  // left it behind the last byte and a read from there would find nothing.
  std::vector<uint8_t> bytes(static_cast<size_t>(ms.GetSize()));
  ms.SetPosition(0);
  ms.ReadBuffer(bytes.data(), ms.GetSize());
  return bytes;
}

// Note IDs of the fixture.
enum : int {
  // These numbers repeat the IDs in the description that SetUp parses. SetUp's loop picks the
  // notes to refill by them, so a number changed in one place must change in the other.
  NoteAaa = 2,      // aaa
  NoteStyles = 3,   // "gam" and "ma", differently styled, in one line, then " beta"
  NoteTable = 4,    // beta one, a 2 x 2 table of "beta rNcN", beta two
  // The positions count each line end as one: beta takes 0 to 4, the second line starts at 5 and
  // its beta at 5 + 6 = 11, the third line starts at 16 and its last beta at 16 + 11 = 27. The
  // caret positions expected in the tests are built on these numbers.
  NoteBetas = 5,    // beta, alpha beta, beta gamma beta: three lines; beta at 0, 11, 16, 27
  NoteNothing = 6,  // no beta here
  NoteEmpty = 7,    // no text at all
  NoteWords = 8,    // ASCII words for the QTextDocument oracle
  NoteLong = 9,     // 400 lines, "target" on the last
  NoteMany = 10,    // words of ten a's: 100,008 overlapping "aa"
};

// Serves both as the text of note 8 and as the text of the QTextDocument, so a position means the
// same character in both. It mixes case, doubled words, digits and a full stop to make the case
// and whole-word flags matter.
const char16_t* const WordsText = u"Ab ab aB abab ab1 1ab ab. xab AB ab";

// Gives each test a temporary folder, a knowledge base and a main window of its own, so no
// history, check box or caret carries over from one test to the next. The helpers go through the
// edit form's own handlers and read the results back from its widgets and document.
class EditFormSearchTest : public testing::Test {
protected:
  // Works in two stages: the description creates the notes, then the loop replaces the bodies that
  // plain text cannot express or that would be too long to write out. The "x" bodies are only
  // there to be replaced. Note 6 spells its word with hyphens, so that a search for beta has
  // nothing to match.
  void SetUp() override {
    Kb = ParseKnowledgeBase("container 1 Search\n"
                            "  note 2 Aaa = aaa\n"
                            "  note 3 Styles = x\n"
                            "  note 4 Table = x\n"
                            "  note 5 Betas = beta\\nalpha beta\\nbeta gamma beta\n"
                            "  note 6 Nothing = no b-e-t-a here\n"
                            "  note 7 Empty = \n"
                            "  note 8 Words = " + Utf16ToUtf8(WordsText) + "\n"
                            "  note 9 Long = x\n"
                            "  note 10 Many = x\n",
                            Dir.Path());
    // Taken by reference, as the new bodies must land in Kb itself before WriteKnowledgeBase
    // stores it below.
    for (TKBNode& n : Kb.Nodes) {
      if (n.ID == NoteStyles)
        n.Text = NoteZVF([](TZevoVeveZVData& d) {
          // Makes "gamma" out of two items of different text styles. The continuation flags on
          // items 1 and 2 keep all three items in one paragraph, so the word reads as one though
          // no single item contains it.
          d.AppendUnicodeTextItem(u"gam", 0, 0);
          d.AppendUnicodeTextItem(u"ma", 1, 0);
          d.ItemObjectAt(1)->SetContinuesPara(true);
          d.AppendUnicodeTextItem(u" beta", 0, 0);
          d.ItemObjectAt(2)->SetContinuesPara(true);
        });
      if (n.ID == NoteTable)
        n.Text = NoteZVF([](TZevoVeveZVData& d) {
          // One beta before the table, one in each of the four cells and one after it make the 6
          // matches that the searches of this note expect.
          d.AppendUnicodeTextItem(u"beta one", 0, 0);
          auto t = TZVTableItemInfo::CreateWithSize(2, 2, &d);
          t->ForEachCell([](TZVTableCellData& cell, int r, int c) {
            // Leaves the text appended next as the cell's one item, whatever a new cell starts
            // with.
            cell.ClearItems();
            cell.AppendUnicodeTextItem(u"beta r" + Utf8ToUtf16(std::to_string(r)) + u"c" + Utf8ToUtf16(std::to_string(c)), 0, 0);
          });
          t->ParaNo = 0;
          d.AppendItemObject({}, std::move(t));
          d.AppendUnicodeTextItem(u"beta two", 0, 0);
        });
      // Leaves no bytes at all, rather than a stored document without items, so the viewer also
      // has to cope with a note that has no body.
      if (n.ID == NoteEmpty) n.Text.clear();
      if (n.ID == NoteLong) {
        std::string text;
        for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + "\n";
        n.Text = TextNoteZVF(text + "target");
      }
      if (n.ID == NoteMany) {
        std::string text;
        // Ten a's hold nine overlapping pairs, and the blank keeps pairs from running on into the
        // next word: 11,112 x 9 = 100,008.
        for (int i = 0; i < 11112; ++i) text += "aaaaaaaaaa ";
        n.Text = TextNoteZVF(text);
      }
    }
    Path = Dir.File("search.qzr");
    WriteKnowledgeBase(Kb, Path, {});
    // Comes after the file is written, and uses the start-up state and the UI services that the
    // members Units and Scope have already set up.
    Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
    Main->resize(1000, 900);
    Main->show();
    ASSERT_TRUE(Main->FileForm->OpenFile(Utf8ToUtf16(Path), u"0", {}));
    Edit().SearchPanel->show();
  }
  // Destroys the window while the UI services, the temporary folder and the program units still
  // exist.
  void TearDown() override { Main.reset(); }
  TEditForm& Edit() { return *Main->EditForm; }
  TSZevoVeveEdit& View() { return *Main->EditForm->SZViewEdit; }
  void Show(int id) { Edit().LoadNode(Utf8ToUtf16(std::to_string(id))); }
  // Text that is already in the field is not set again, so a second find for it reaches the
  // handler the way a second click on the button would, without an edit in between.
  void SetText(const UnicodeString& text) {
    if (FromQString(Edit().SearchEdit->currentText()) != text) Edit().SearchEdit->setEditText(ToQString(text));
  }
  // One handler serves both buttons and takes the direction from the button passed to it.
  void Find(const UnicodeString& text, bool down) {
    SetText(text);
    Edit().ButtonSearchUpClick(down ? Edit().ButtonSearchDown : Edit().ButtonSearchUp);
  }
  // Match frames in the shown note, cells included.
  int Frames() {
    // The visitor captures nothing and gets the address of n through the owner pointer. Items
    // without painters have a null list, and the cast leaves painters of other kinds out of the
    // count.
    int n = 0;
    View().Host().Data().ForEachItemDeep(
        [](void* owner, TCustomZVData* doc, int itemNo, bool&, const UnicodeString&, int) {
          if (TZVWordPainterList* list = doc->ItemObjectAt(itemNo)->WordPainters.get())
            for (int i = 0; i < list->Count(); ++i)
              if (dynamic_cast<TZVMarkTextPainter*>(list->Get(i))) ++*static_cast<int*>(owner);
        },
        {}, 0, &n);
    return n;
  }
  std::string Label() { return Edit().MatchesLabel->text().toStdString(); }

  // The order of these members matters: Scope refers to UI, so UI must be built first and
  // destroyed last of the two, and Main stands at the end so that it goes before everything it was
  // built on.
  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  TKnowledgeBase Kb;
  std::string Path;
  std::unique_ptr<TMainForm> Main;
};

// The finds a person makes, each row from a fresh note: steps, then what the bar and the view show.
TEST_F(EditFormSearchTest, FindsAsAPersonSeesThem) {
  enum TKind { Down, Up, Toggle, Note, Caret };
  struct Step {
    TKind Kind;
    UnicodeString Text; // Down and Up: the search text
    int64_t Arg = 0;    // Note: its ID; Caret: the linear caret position (-1: the end)
  };
  struct Row {
    const char* what;
    int note;
    std::vector<Step> steps;
    UnicodeString selected; // the selection's text afterwards
    // Both can be 0 while text is selected: for a match that spans two items, for a single
    // character, and after a change of match case until the next find.
    int matchCount, frames;
    std::string label;
    int64_t caret = -2;     // the linear caret position afterwards, when not -2
  };
  // A find downwards leaves the caret at the end of the match, a find upwards at its start. In
  // note 5 two finds down select 0 to 4 and 11 to 15, so the caret ends at 15. From 15, up selects
  // 11 to 15 with the caret at 11, and the next down goes past that same match to 16 to 20, hence
  // 20.
  const Row cases[] = {
      {"aa in aaa: two overlapping frames, count 2", NoteAaa, {{Down, u"aa"}}, u"aa", 2, 2, "Found: 2"},
      {"a match across two styles is selected, not framed", NoteStyles, {{Down, u"gamma"}}, u"gamma", 0, 0, ""},
      {"a change of match case clears the frames", NoteBetas, {{Down, u"beta", 0}, {Toggle, u""}}, u"beta", 0, 0, ""},
      {"the next find frames again", NoteBetas, {{Down, u"beta", 0}, {Toggle, u""}, {Down, u"beta", 0}}, u"beta", 4, 4, "Found: 4"},
      {"down after the last occurrence wraps to the first", NoteBetas, {{Caret, u"", -1}, {Down, u"beta", 0}}, u"beta", 4, 4,
       "Found: 4", 4},
      {"up before the first occurrence wraps to the last", NoteBetas, {{Caret, u"", 0}, {Up, u"beta", 0}}, u"beta", 4, 4,
       "Found: 4", 27},
      {"down walks the matches", NoteBetas, {{Down, u"beta", 0}, {Down, u"beta", 0}}, u"beta", 4, 4, "Found: 4", 15},
      {"up then down passes the match", NoteBetas, {{Caret, u"", 15}, {Up, u"beta", 0}, {Down, u"beta", 0}}, u"beta", 4, 4,
       "Found: 4", 20},
      {"down then up passes the match", NoteBetas, {{Down, u"beta", 0}, {Down, u"beta", 0}, {Up, u"beta", 0}}, u"beta", 4, 4,
       "Found: 4", 0},
      {"matches in cells are framed", NoteTable, {{Down, u"beta", 0}}, u"beta", 6, 6, "Found: 6"},
      {"the find goes into the cells", NoteTable, {{Down, u"beta", 0}, {Down, u"beta", 0}}, u"beta", 6, 6, "Found: 6"},
      {"one character: found, not framed, no count", NoteBetas, {{Down, u"g"}}, u"g", 0, 0, "", 22},
      {"a note without the text keeps the caret", NoteNothing, {{Caret, u"", 3}, {Down, u"beta", 0}}, u"", 0, 0, "", 3},
      {"nor upwards", NoteNothing, {{Caret, u"", 3}, {Up, u"beta", 0}}, u"", 0, 0, "", 3},
      {"an empty note", NoteEmpty, {{Down, u"beta", 0}, {Up, u"beta", 0}}, u"", 0, 0, "", 0},
      {"another note is framed and counted afresh", NoteAaa, {{Down, u"beta", 0}, {Note, u"", NoteBetas}, {Down, u"beta", 0}},
       u"beta", 4, 4, "Found: 4"},
      {"another note without the text shows no old count", NoteBetas, {{Down, u"beta", 0}, {Note, u"", NoteNothing}, {Down, u"beta", 0}},
       u"", 0, 0, ""},
      {"a search text with line ends is cut at the first", NoteBetas, {{Down, u"beta\r\ngamma"}}, u"beta", 4, 4, "Found: 4"},
      {"blanks only open the list and find nothing", NoteBetas, {{Down, u"   "}}, u"", 0, 0, "", 0},
      {"a NUL finds nothing", NoteBetas, {{Down, UnicodeString(u"be\0ta", 5)}}, u"", 0, 0, "", 0},
      {"a surrogate pair finds nothing here", NoteBetas, {{Down, u"\U0001F600"}}, u"", 0, 0, "", 0},
      {"10,000 characters find nothing", NoteBetas, {{Down, UnicodeString(10000, u'b')}}, u"", 0, 0, "", 0},
  };
  for (const Row& c : cases) {
    // Another note comes in between, so a row gets its note loaded anew even when the row before
    // ended on the same one, and no frames or selection are left over.
    Show(NoteEmpty);
    Show(c.note);
    Edit().SearchEdit->setEditText({});
    Edit().ChkBxSearchCase->setChecked(false);
    // Called directly because Qt emits no change signal when a box or field is set to the value it
    // already has; the bar is reset either way.
    Edit().SearchEditChange();
    View().SetLinearCaretPosition(0);
    // Taken before the steps, to show that finding and framing leave the text itself alone. Rows
    // that move to another note skip the comparison.
    const std::string shown = qzrtest::ShownText(View().Host().Data());
    bool otherNote = false;
    for (const Step& s : c.steps) {
      switch (s.Kind) {
      case Down:
      case Up:
        Find(s.Text, s.Kind == Down);
        break;
      case Toggle:
        Edit().ChkBxSearchCase->toggle();
        break;
      case Note:
        Show(static_cast<int>(s.Arg));
        otherNote = true;
        break;
      case Caret:
        // The largest position stands for the end of the note, so a row need not know the note's
        // length.
        View().SetLinearCaretPosition(s.Arg < 0 ? INT64_MAX : s.Arg);
        break;
      }
    }
    // A row that searches for blanks leaves the list open, and it must not stay open over the next
    // row.
    if (Edit().SearchEdit->view()->isVisible()) Edit().SearchEdit->hidePopup();
    EXPECT_EQ(Utf16ToUtf8(View().SelectedText()), Utf16ToUtf8(c.selected)) << c.what;
    EXPECT_EQ(Edit().MatchCount, c.matchCount) << c.what;
    EXPECT_EQ(Frames(), c.frames) << c.what;
    EXPECT_EQ(Label(), c.label) << c.what;
    // The value -2 marks rows that don't check the caret; -1 would be confusing here, since it
    // means the end in a Caret step.
    if (c.caret != -2) {
      EXPECT_EQ(View().LinearCaretPosition(), c.caret) << c.what;
    }
    if (!otherNote) {
      EXPECT_EQ(qzrtest::ShownText(View().Host().Data()), shown) << c.what << ": the text stays";
    }
  }
}

TEST_F(EditFormSearchTest, TheMatchIsScrolledIntoView) {
  Show(NoteLong);
  // Starting from the top makes the later check meaningful: a scroll value above 0 can then only
  // come from the find.
  ASSERT_EQ(View().verticalScrollBar()->value(), 0);
  Find(u"target", true);
  EXPECT_EQ(View().SelectedText(), u"target");
  EXPECT_GT(View().verticalScrollBar()->value(), 0);
  TZVRect caret;
  ASSERT_TRUE(View().CaretGeometry().CaretRect(View().Selection().Caret(), caret));
  // CaretRect answers in document coordinates, so the point is mapped through the scroll position
  // before it is compared with the viewport. A scrolled view alone would not prove that the match
  // is visible.
  const QPointF at = View().ViewportPoint(QPointF(caret.Left, caret.Top));
  EXPECT_TRUE(View().viewport()->rect().contains(at.toPoint())) << at.x() << "," << at.y();
}

TEST_F(EditFormSearchTest, AHundredThousandMatchesShowTheirWholeCount) {
  Show(NoteMany);
  Find(u"aa", true);
  EXPECT_EQ(Edit().MatchCount, 100008);
  EXPECT_EQ(Label(), "Found: 100008");
  // Lets the pending layout run first, since the label's width is compared with the width of its
  // new, longer text.
  QApplication::processEvents();
  EXPECT_GE(Edit().MatchesLabel->width(), Edit().MatchesLabel->fontMetrics().horizontalAdvance(Edit().MatchesLabel->text()));
  EXPECT_EQ(View().SelectedText(), u"aa");
}

TEST_F(EditFormSearchTest, DirectionReversalAndCells) {
  Show(NoteTable);
  Find(u"beta", true);
  EXPECT_FALSE(View().IsCellEdited());
  Find(u"beta", true);
  EXPECT_TRUE(View().IsCellEdited()) << "the second beta is in the first cell";
  EXPECT_EQ(View().SelectedText(), u"beta");
  Find(u"beta", false);
  EXPECT_FALSE(View().IsCellEdited()) << "up from the first cell's match: the body's beta";
  // The upward find ends at the start of "beta one", the first characters of the note.
  EXPECT_EQ(View().LinearCaretPosition(), 0);
}

TEST_F(EditFormSearchTest, HistoryAsTheFileSearchKeepsIt) {
  Show(NoteBetas);
  // Reads the drop-down from top to bottom, which is newest first.
  auto list = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < Edit().SearchEdit->count(); ++i) out.push_back(Edit().SearchEdit->itemText(i).toStdString());
    return out;
  };
  Find(u"x", true);
  Find(u"y", true);
  EXPECT_EQ(list(), (std::vector<std::string>{"y", "x"}));
  // Entries are compared without regard to case: "X" matches the older "x", which moves to the top
  // in its old spelling instead of being added a second time.
  Find(u"X", true);
  EXPECT_EQ(list(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Edit().SearchEdit->currentText().toStdString(), "x") << "the entry found for X is selected";
  Find(u"x", true);
  EXPECT_EQ(list(), (std::vector<std::string>{"x", "y"})) << "at the top already: nothing";
  // A blank text opens the list and finds nothing.
  SetText(u"  ");
  Edit().ButtonSearchUpClick(Edit().ButtonSearchDown);
  EXPECT_TRUE(Edit().SearchEdit->view()->isVisible());
  Edit().SearchEdit->hidePopup();
  EXPECT_EQ(list(), (std::vector<std::string>{"x", "y"}));
  // Enter and the keypad's Enter find downwards: pressed in the window, where the focused widget is the
  // combo box itself, and sent to its line edit.
  struct TEnter {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    bool ToLineEdit;
  };
  const TEnter enters[] = {{Qt::Key_Return, Qt::NoModifier, false},
                           {Qt::Key_Enter, Qt::KeypadModifier, false},
                           {Qt::Key_Return, Qt::NoModifier, true}};
  // The first pass adds "gamma" to the history; the later ones find it already at the top, so the
  // same list is expected after each of them.
  for (const TEnter& e : enters) {
    SCOPED_TRACE(std::to_string(e.Key) + (e.ToLineEdit ? " to the line edit" : " in the window"));
    View().SetSelectionBounds(0, 0, 0, 0); // the caret at the start: only the search selects the word
    SetText(u"gamma");
    // An editable combo box is the focus proxy of its line edit, so this focus ends up on the
    // combo box, where a key typed in the window arrives.
    Edit().SearchEdit->lineEdit()->setFocus();
    QWidget* target = e.ToLineEdit ? Edit().SearchEdit->lineEdit() : Edit().window()->focusWidget();
    if (!e.ToLineEdit) {
      ASSERT_EQ(target, Edit().SearchEdit) << "the combo box holds the focus for its edit";
    }
    QTest::keyClick(target, e.Key, e.Modifiers);
    EXPECT_EQ(View().SelectedText(), u"gamma");
    EXPECT_EQ(list(), (std::vector<std::string>{"gamma", "x", "y"}));
  }
}

TEST_F(EditFormSearchTest, CloseKeepsDirectionAndCountButTakesTheFrames) {
  Show(NoteBetas);
  Find(u"beta", true);
  ASSERT_EQ(Frames(), 4);
  Edit().SpeedButton3Click();
  EXPECT_TRUE(Edit().SearchPanel->isHidden());
  EXPECT_EQ(Frames(), 0);
  EXPECT_EQ(Label(), "");
  // Closing empties the label and removes the frames, but the form still remembers the last count
  // and direction; 1 is the value after a find downwards.
  EXPECT_EQ(Edit().MatchCount, 4);
  EXPECT_EQ(Edit().SearchDirection, 1);
}

TEST_F(EditFormSearchTest, FileSearchOpensTheBarAndFindsDown) {
  Show(NoteBetas);
  // Closes the bar that SetUp opened, so that the file search has to open it itself.
  Edit().SpeedButton3Click();
  View().SetLinearCaretPosition(INT64_MAX);
  // The second argument is match case and the third is whole word: with case off, "BETA" finds
  // "beta", and the caret at the end forces the find to wrap round to the first match.
  Edit().FindFromFileSearch(u"BETA", false, true);
  EXPECT_FALSE(Edit().SearchPanel->isHidden());
  EXPECT_EQ(Edit().SearchEdit->currentText().toStdString(), "BETA");
  EXPECT_TRUE(Edit().ChkBxSearchWord->isChecked());
  EXPECT_EQ(Label(), "Found: 4");
  EXPECT_EQ(View().SelectedText(), u"beta");
  EXPECT_EQ(View().LinearCaretPosition(), 4) << "the first occurrence, round from the end";
  // The second call reverses both options, which shows that a file search replaces the boxes'
  // earlier state instead of adding to it.
  Edit().FindFromFileSearch(u"beta", true, false);
  EXPECT_EQ(Edit().SearchDirection, 1);
  EXPECT_FALSE(Edit().ChkBxSearchWord->isChecked());
  EXPECT_EQ(Label(), "Found: 4");
}

TEST_F(EditFormSearchTest, CheckBoxesFitTheirCaptionsInEveryLanguageAndTheEditKeepsItsSelection) {
  for (const TLanguageMenuItem& item : LanguageMenuItems) {
    Main->SetLanguage(item.Tag);
    for (QCheckBox* box : {Edit().ChkBxSearchCase, Edit().ChkBxSearchWord}) {
      // A lower bound made of the caption and the indicator without the gap between them; the size
      // hint checked below adds the style's own spacing.
      const int need = box->fontMetrics().horizontalAdvance(box->text()) +
                       box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box);
      EXPECT_GE(box->width(), need) << item.Name << " " << box->text().toStdString();
      EXPECT_GE(box->width(), box->sizeHint().width()) << item.Name;
    }
  }
  SetText(u"selected words");
  // Five characters from index 2 of "selected words" are "lecte". The window then gets narrower
  // and wider, with events processed after each step so that both layouts really happen.
  Edit().SearchEdit->lineEdit()->setSelection(2, 5);
  Main->resize(700, 800);
  QApplication::processEvents();
  Main->resize(1200, 800);
  QApplication::processEvents();
  EXPECT_EQ(Edit().SearchEdit->lineEdit()->selectionStart(), 2);
  EXPECT_EQ(Edit().SearchEdit->lineEdit()->selectedText().toStdString(), "lecte");
  EXPECT_EQ(Edit().SearchEdit->height(), Edit().ButtonSearchDown->height());
}

// QTextDocument::find over the same ASCII text, with its case and whole-word flags, walks the same matches
// downwards and, from the end, upwards.
TEST_F(EditFormSearchTest, FindWalksAsQTextDocumentFind) {
  Show(NoteWords);
  QTextDocument peer(QString::fromStdU16String(WordsText));
  for (const char16_t* text : {u"ab", u"AB", u"b", u"ab1", u"xab"})
    for (bool matchCase : {false, true})
      for (bool wholeWord : {false, true})
        for (bool down : {true, false}) {
          QTextDocument::FindFlags flags;
          if (matchCase) flags |= QTextDocument::FindCaseSensitively;
          if (wholeWord) flags |= QTextDocument::FindWholeWords;
          if (!down) flags |= QTextDocument::FindBackward;
          std::vector<int> expected, ours;
          QTextCursor cursor(&peer);
          if (!down) cursor.movePosition(QTextCursor::End);
          // Given the cursor of the last match, QTextDocument::find goes on from beyond its
          // selection, and it returns a null cursor at the end of the text instead of wrapping
          // round.
          for (cursor = peer.find(QString::fromStdU16String(text), cursor, flags); !cursor.isNull();
               cursor = peer.find(QString::fromStdU16String(text), cursor, flags))
            expected.push_back(cursor.selectionStart());
          Edit().ChkBxSearchCase->setChecked(matchCase);
          Edit().ChkBxSearchWord->setChecked(wholeWord);
          Edit().SearchEditChange();
          View().SetLinearCaretPosition(down ? 0 : INT64_MAX);
          // Allows two finds more than the expected matches: one to come round to the first match
          // again, and one spare, so that a surplus match shows up in the comparison and a walk
          // that never comes round still ends.
          for (size_t n = 0; n <= expected.size() + 1; ++n) {
            Find(text, down);
            // Setting the caret has cleared the selection, so no selection after the first find
            // means no match, and the empty list is compared with the expected one.
            if (!View().HasSelection()) break;
            // Turns the caret back into the start of the match, which is what the QTextDocument
            // list holds. Searching down for "ab1" leaves the caret at 17, and 17 - 3 = 14;
            // upwards the caret is at the start already.
            const int64_t at = View().LinearCaretPosition() - (down ? int64_t(std::u16string_view(text).size()) : 0);
            if (!ours.empty() && at == ours.front()) break; // round again
            ours.push_back(static_cast<int>(at));
          }
          EXPECT_EQ(ours, expected) << Utf16ToUtf8(text) << " case " << matchCase << " word " << wholeWord << " down " << down;
        }
}

// The red outlines of a grab lie on the boxes of the matched characters.
TEST_F(EditFormSearchTest, RedFramesOnTheGrabLieOnTheMatches) {
  Show(NoteBetas);
  Find(u"beta", true);
  View().SetLinearCaretPosition(0); // no selection over the frames
  QApplication::processEvents();
  // RGB32 makes pixels opaque, so they can be compared exactly with qRgb. Image pixels are later
  // matched with widget coordinates, which supposes a device pixel ratio of 1.
  const QImage image = View().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The boxes: from the caret's place before the match to the one after it.
  std::vector<QRect> boxes;
  for (int64_t start : {0, 11, 16, 27}) {
    TZVRect a, b;
    TZVSelection& sel = View().Selection();
    // The 4 is the length of "beta". Both places lie on one line, so the top left of the first
    // caret and the bottom right of the second enclose the word.
    const TZVCaretPos p = PositionOfLinear(sel.Root(), start), q = PositionOfLinear(sel.Root(), start + 4);
    ASSERT_TRUE(View().CaretGeometry().CaretRect(p, a));
    ASSERT_TRUE(View().CaretGeometry().CaretRect(q, b));
    const QPointF tl = View().ViewportPoint(QPointF(a.Left, a.Top)), br = View().ViewportPoint(QPointF(b.Left, b.Bottom));
    boxes.push_back(QRect(QPoint(int(tl.x()), int(tl.y())), QPoint(int(br.x()), int(br.y()))));
  }
  int red = 0;
  std::vector<int> hits(boxes.size(), 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == qRgb(255, 0, 0)) {
        ++red;
        bool inside = false;
        // The margin of two pixels takes in the rounding of the corners to whole pixels and
        // outlines drawn just outside the characters.
        for (size_t i = 0; i < boxes.size(); ++i)
          if (boxes[i].adjusted(-2, -2, 2, 2).contains(x, y)) {
            inside = true;
            ++hits[i];
          }
        EXPECT_TRUE(inside) << "red at " << x << "," << y;
        // Stops at the first stray pixel, as a misplaced frame would otherwise report a failure
        // for each of its pixels.
        if (!inside) return;
      }
  EXPECT_GT(red, 0);
  // Counted for each box separately, so a missing frame is noticed even when the other three give
  // plenty of red.
  for (size_t i = 0; i < boxes.size(); ++i)
    EXPECT_GE(hits[i], boxes[i].width()) << "frame " << i << " has at least its top and bottom edges";
}

} // namespace
} // namespace qzr
