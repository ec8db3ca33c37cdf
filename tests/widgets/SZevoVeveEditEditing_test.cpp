// Editing in the paged view driven by keys as a user types (QTest, offscreen): key scripts whose paragraph
// texts a QTextDocument driven through QTextCursor with the same keys gives after every step, with the
// expected end listing; random edits on every sample note undone to the loaded ZVF bytes and redone to the
// edited ones; the clipboard, drops, the popup menu and a reload that drops the edits.
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/Graphics.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "platform/UIServices.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <random>

using namespace qzr;

namespace {

// RandomEditsUndoToTheLoadedBytesOnEverySample runs once per name here, adding ".zvf" to it, so a
// new sample needs only its name in this list.
const char* const kAllSamples[] = {"text", "pictures", "lists", "notes", "variants", "tables", "links"};

class PagedViewEditing : public qzrtest::PagedViewTest {
protected:
  // The note viewer's options.
  PagedViewEditing()
      : PagedViewTest(zvoCtrlJumps | zvoWantTabs,
                      zvfoSaveControlsBody | zvfoIgnoreUnknownPicFmt | zvfoIgnoreUnknownCtrls |
                          zvfoConvUnknownStylesToZero | zvfoConvLargeImageIdxToZero | zvfoSaveBinary | zvfoSaveBack |
                          zvfoLoadBack | zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSaveLayout | zvfoLoadLayout |
                          zvfoSaveDocProperties | zvfoLoadDocProperties) {}
  // Normalizes before formatting, so a snapshot taken with Zvf() after Load is already of the
  // normalized document. The undo tests compare with that snapshot and not with the file on disk.
  void Load(const std::string& file) {
    ASSERT_TRUE(qzrtest::LoadSampleNote(*view, file));
    NormalizeDocument(view->Host().Data(), 0, true);
    view->Format();
  }
  // Plain paragraphs of style 0 (a Unicode style in the view's sheet).
  void LoadParagraphs(const std::vector<std::u16string>& paras) {
    // Clearing first lets a test call this again in a loop without the previous round's
    // paragraphs. Each append makes one item that starts its own paragraph, so paragraph n is item
    // n until the first edit.
    view->Clear();
    for (const auto& p : paras) view->Host().Data().AppendUnicodeTextItem(p, 0, 0);
    view->Format();
  }
};

// The paragraphs of the root as texts: a line break is U+2028, a tab item a tab.
std::vector<std::u16string> OurParagraphs(TCustomZVData& doc) {
  // Walks the items in order and joins those that share a paragraph. The items "a", tab and "cb"
  // of one paragraph come out as the single string "a\tcb", so the way text is split into items
  // does not affect the comparison.
  std::vector<std::u16string> out;
  for (int i = 0; i < doc.ItemCount(); ++i) {
    TCustomZVItemInfo* it = doc.ItemObjectAt(i);
    // Item 0 opens a paragraph whatever its flags say; otherwise out.back() below would be called
    // on an empty vector.
    if (i == 0 || it->IsParagraphStart()) out.emplace_back();
    else if (it->GetLineBreakBefore()) out.back() += u'\u2028';
    // An item that is neither text nor a tab becomes U+FFFC, the character Qt also uses for an
    // embedded object, so it still takes one place in the string.
    if (it->IsTextItem()) out.back() += doc.ItemTextAt(i);
    else if (it->StyleNo == zvsTab) out.back() += u'\t';
    else out.back() += u'\uFFFC';
  }
  // A document without items counts as one empty paragraph, because a QTextDocument has at least
  // one block even when it is empty.
  if (out.empty()) out.emplace_back();
  return out;
}

// A block's text comes without its paragraph separator, while a U+2028 inside it stays. That is
// the form OurParagraphs builds, so the two results can be compared directly.
std::vector<std::u16string> OracleParagraphs(QTextDocument& doc) {
  std::vector<std::u16string> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) out.push_back(b.text().toStdU16String());
  return out;
}

// One step of a script: a key (with modifiers) or text typed.
struct TKey {
  // When Text is set the step is typing, and Key and Mods are not looked at. K() and T() fill one
  // form or the other.
  Qt::Key Key = Qt::Key_unknown;
  Qt::KeyboardModifiers Mods = Qt::NoModifier;
  const char16_t* Text = nullptr;
};
TKey K(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { return {key, mods, nullptr}; }
TKey T(const char16_t* text) { return {Qt::Key_unknown, Qt::NoModifier, text}; }

// The same step on the oracle.
void OracleStep(QTextCursor& c, const TKey& k) {
  // Inserting replaces the cursor's selection if it has one, which is what typing over a selection
  // has to do in the view.
  if (k.Text) {
    c.insertText(QString::fromStdU16String(k.Text));
    return;
  }
  const bool shift = k.Mods & Qt::ShiftModifier;
  // KeepAnchor leaves the selection's fixed end where it is, so Shift with a movement key extends
  // the selection, and the same key without Shift drops it.
  const auto mode = shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
  switch (k.Key) {
  case Qt::Key_Left: c.movePosition(QTextCursor::Left, mode); break;
  case Qt::Key_Right: c.movePosition(QTextCursor::Right, mode); break;
  // Home and End without Ctrl go to the ends of the block, not of a laid out line. A script can
  // therefore use them only where the paragraph takes a single line in the view.
  case Qt::Key_Home: c.movePosition(k.Mods & Qt::ControlModifier ? QTextCursor::Start : QTextCursor::StartOfBlock, mode); break;
  case Qt::Key_End: c.movePosition(k.Mods & Qt::ControlModifier ? QTextCursor::End : QTextCursor::EndOfBlock, mode); break;
  // Both deletions remove the selection when there is one, and otherwise one character or the
  // paragraph break next to the cursor. At the document's ends they do nothing.
  case Qt::Key_Backspace: c.deletePreviousChar(); break;
  case Qt::Key_Delete: c.deleteChar(); break;
  case Qt::Key_Return:
    // U+2028 breaks the line but stays inside the block, so the paragraph count does not change;
    // insertBlock starts a new paragraph.
    if (shift) c.insertText(QString(QChar(0x2028)));
    else c.insertBlock();
    break;
  case Qt::Key_Tab: c.insertText(QStringLiteral("\t")); break;
  // Other keys leave the oracle as it was, so a script that needs another key needs a case here.
  // Down is handled in the script loop and does not reach this function.
  default: break;
  }
}

// Text as the platform delivers typed characters (any Unicode text, one event per character).
void TypeString(QWidget& w, std::u16string_view text) {
  // Sends key presses whose key is Key_unknown, so the view can learn the character only from the
  // event's text. A surrogate pair goes in one event: U+1F600 is two units, so n is 2, mid(i, 2)
  // is sent and i skips the second unit.
  const QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  for (qsizetype i = 0; i < s.size(); ++i) {
    const qsizetype n = s.at(i).isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, s.mid(i, n));
    QApplication::sendEvent(&w, &press);
    i += n - 1;
  }
}

// Name labels failures, Start holds the paragraphs loaded, and Expected holds the paragraphs after
// the last key. The caret begins at the document's start, so a script moves it first when it edits
// elsewhere.
struct TScript {
  const char* Name;
  std::vector<std::u16string> Start;
  std::vector<TKey> Keys;
  std::vector<std::u16string> Expected;
};

TEST_F(PagedViewEditing, KeyScriptsGiveTheParagraphsOfQTextDocument) {
  // The selection across paragraphs works out as follows: two Rights put the caret after "fi",
  // then five Shift+Rights take "r", "s", "t", the paragraph break and the "s" of "second". Typing
  // "#" over them leaves "fi#econd". In the non-BMP script a single Left and a single Delete must
  // each cover both units of the character.
  const std::vector<TScript> scripts = {
      {"typing inside a word", {u"hello world"}, {K(Qt::Key_Right), K(Qt::Key_Right), T(u"XY")}, {u"heXYllo world"}},
      {"typing at the item's end", {u"abc", u"def"}, {K(Qt::Key_End), T(u"!"), T(u"?")}, {u"abc!?", u"def"}},
      {"typing at the start", {u"abc"}, {T(u"1"), T(u"2")}, {u"12abc"}},
      {"enter mid paragraph", {u"hello world"}, {K(Qt::Key_Right), K(Qt::Key_Right), K(Qt::Key_Right), K(Qt::Key_Return)},
       {u"hel", u"lo world"}},
      {"enter at the end and typing", {u"abc"}, {K(Qt::Key_End), K(Qt::Key_Return), T(u"new")}, {u"abc", u"new"}},
      {"enter at the start", {u"abc"}, {K(Qt::Key_Return), T(u"x")}, {u"", u"xabc"}},
      {"backspace at a paragraph start joins", {u"one", u"two"},
       {K(Qt::Key_Down), K(Qt::Key_Home), K(Qt::Key_Backspace)}, {u"onetwo"}},
      {"delete at a paragraph end joins", {u"one", u"two", u"three"},
       {K(Qt::Key_End), K(Qt::Key_Delete), K(Qt::Key_Delete)}, {u"onewo", u"three"}},
      {"backspace at the document start does nothing", {u"abc"}, {K(Qt::Key_Backspace)}, {u"abc"}},
      {"delete at the document end does nothing", {u"abc"}, {K(Qt::Key_End, Qt::ControlModifier), K(Qt::Key_Delete)}, {u"abc"}},
      {"shift enter breaks the line", {u"abcdef"}, {K(Qt::Key_Right), K(Qt::Key_Right), K(Qt::Key_Return, Qt::ShiftModifier), T(u"z")},
       {u"ab\u2028zcdef"}},
      {"tab inserts a tab", {u"ab"}, {K(Qt::Key_Right), K(Qt::Key_Tab), T(u"c")}, {u"a\tcb"}},
      {"backspace removes a tab item", {u"ab"}, {K(Qt::Key_Right), K(Qt::Key_Tab), K(Qt::Key_Backspace)}, {u"ab"}},
      {"typing replaces a selection across paragraphs", {u"first", u"second", u"third"},
       {K(Qt::Key_Right), K(Qt::Key_Right), K(Qt::Key_Right, Qt::ShiftModifier), K(Qt::Key_Right, Qt::ShiftModifier),
        K(Qt::Key_Right, Qt::ShiftModifier), K(Qt::Key_Right, Qt::ShiftModifier), K(Qt::Key_Right, Qt::ShiftModifier), T(u"#")},
       {u"fi#econd", u"third"}},
      {"backspace over a selection", {u"abcdef"},
       {K(Qt::Key_Right), K(Qt::Key_Right, Qt::ShiftModifier), K(Qt::Key_Right, Qt::ShiftModifier), K(Qt::Key_Backspace)},
       {u"adef"}},
      {"deleting everything leaves an empty paragraph", {u"ab", u"cd"},
       {K(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier), K(Qt::Key_Delete), T(u"x")}, {u"x"}},
      {"non-BMP characters", {u"a"}, {K(Qt::Key_End), T(u"\U0001F600"), K(Qt::Key_Left), K(Qt::Key_Delete), T(u"b")}, {u"ab"}},
  };
  for (const TScript& s : scripts) {
    SCOPED_TRACE(s.Name);
    LoadParagraphs(s.Start);
    QTextDocument oracle;
    QStringList start;
    for (const auto& p : s.Start) start << QString::fromStdU16String(p);
    // setPlainText turns each line feed into a new block, so the oracle starts with the same
    // paragraphs. The cursor made from the document next stands at position 0, like the view's
    // caret.
    oracle.setPlainText(start.join(QChar('\n')));
    QTextCursor cursor(&oracle);
    for (size_t k = 0; k < s.Keys.size(); ++k) {
      const TKey& key = s.Keys[k];
      if (key.Text) {
        TypeString(*view, key.Text);
      } else if (key.Key == Qt::Key_Down) {
        // Down has no block-wise meaning in the oracle: the same column of the next paragraph.
        QTest::keyClick(view.get(), key.Key, key.Mods);
        // The column has to be read before the cursor changes block, since NextBlock puts it at
        // the start of the next one.
        const int column = cursor.positionInBlock();
        const auto mode = key.Mods & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
        cursor.movePosition(QTextCursor::NextBlock, mode);
        // A block's length includes its separator, so the last column is length() - 1: for "two"
        // the length is 4 and the column stops at 3.
        cursor.movePosition(QTextCursor::Right, mode, std::min(column, cursor.block().length() - 1));
        // Skips OracleStep, which knows no Down, and the comparison too, since Down changes no
        // text. The next editing key shows whether both carets arrived at the same place.
        continue;
      } else {
        QTest::keyClick(view.get(), key.Key, key.Mods);
      }
      OracleStep(cursor, key);
      // Comparing after every step makes a failure name the first key that went wrong. ASSERT
      // stops there, as later steps would only repeat the difference.
      ASSERT_EQ(OurParagraphs(view->Host().Data()), OracleParagraphs(oracle)) << "after step " << k;
      ASSERT_EQ(view->Layout().Verify(), "");
    }
    // The written-out result checks the script itself: a key that neither the view nor the oracle
    // acted on would pass the comparison above but not this one.
    EXPECT_EQ(OurParagraphs(view->Host().Data()), s.Expected);
    // Undoing every step gives the start again.
    while (view->CanUndo()) QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    // The undo loop sends Ctrl+Z rather than calling Undo(), so the shortcut is tested along with
    // the steps it takes back.
    EXPECT_EQ(OurParagraphs(view->Host().Data()), s.Start);
  }
}

TEST_F(PagedViewEditing, TypingIsOneStepAndUndoRedoKeysWork) {
  LoadParagraphs({u"abc"});
  QTest::keyClicks(view.get(), "hello");
  // The five letters make one step. Return then makes the second and "xy" the third, which is the
  // count of 3 checked below.
  EXPECT_EQ(view->Editor().UndoCount(), 1);
  QTest::keyClick(view.get(), Qt::Key_Return);
  QTest::keyClicks(view.get(), "xy");
  EXPECT_EQ(view->Editor().UndoCount(), 3);
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  // Only "xy" goes. The Return is a step of its own, so the paragraph break it made stays.
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"hello", u"abc"}));
  QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"hello", u"xyabc"}));
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  // Ctrl+Shift+Z must redo just as Ctrl+Y did, so the paragraphs end up the same as after the
  // first redo.
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"hello", u"xyabc"}));
  // A caret move ends the typing step.
  QTest::keyClick(view.get(), Qt::Key_Left);
  QTest::keyClicks(view.get(), "q");
  // Without the caret move "q" could have joined the "xy" step and the count would have stayed at
  // 3.
  EXPECT_EQ(view->Editor().UndoCount(), 4);
  // Nothing to redo, nothing to undo: refused, never thrown.
  EXPECT_FALSE(view->Redo());
  // Undo returns false once no step is left, which ends the loop and is checked once more after
  // it.
  while (view->Undo()) {
  }
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"abc"}));
  EXPECT_FALSE(view->Undo());
}

TEST_F(PagedViewEditing, PasteOfTextAndOfACopiedSelection) {
  LoadParagraphs({u"start end"});
  QTest::keyClick(view.get(), Qt::Key_Right);
  // Holds all three kinds of line end, and each must make exactly one paragraph break. Pasted
  // after the "s" of "start end" this gives "sa", "b\tc", "d" and "etart end", with the tab kept
  // inside its paragraph.
  QApplication::clipboard()->setText(QStringLiteral("a\r\nb\tc\rd\ne"));
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"sa", u"b\tc", u"d", u"etart end"}));
  // The whole paste is one step although it makes three paragraph breaks, so the single Undo below
  // restores the text.
  EXPECT_EQ(view->Editor().UndoCount(), 1);
  view->Undo();
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"start end"}));
  // A copied selection pastes as ZVF: cut "start", paste it at the end.
  view->SetSelectionBounds(0, 1, 0, 6);
  // Offsets count from 1, before the first character, so the selection from 1 to 6 is the five
  // letters of "start" and the cut leaves " end".
  QTest::keyClick(view.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u" end"}));
  // If the cut put only plain text on the clipboard, the paste below could still give the right
  // paragraphs without reading any ZVF.
  ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasFormat("application/x-zevoveve"));
  QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u" endstart"}));
  EXPECT_EQ(view->Layout().Verify(), "");
  // Malformed ZVF on the clipboard inserts nothing and makes no step.
  const int steps = view->Editor().UndoCount();
  auto mime = std::make_unique<QMimeData>();
  // ZVF is the only entry, so there is no plain text to fall back on and the paste has to fail as
  // a whole.
  mime->setData("application/x-zevoveve", QByteArray("0 5 0 0 0 0\r\nonly one line"));
  // The clipboard takes ownership of the data, hence the release().
  QApplication::clipboard()->setMimeData(mime.release());
  EXPECT_FALSE(view->PasteFromClipboard());
  EXPECT_EQ(view->Editor().UndoCount(), steps);
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u" endstart"}));
}

TEST_F(PagedViewEditing, PasteOfHtmlOnlyInsertsItsTextAndAPasteOfNothingUsableBeeps) {
  struct TCase {
    const char* Name;
    const char* Format; // of the clipboard's only entry
    const char* Data;
    const char16_t* After; // the paragraph after the paste at the start; nullptr: unchanged, and a beep
  };
  // In the first case the tags go, "&amp;" becomes "&", and the text lands before the loaded "x".
  // The second is valid HTML whose only content is a picture, so there is no text to insert and it
  // must beep like the unknown format.
  const TCase cases[] = {
      {"html", "text/html", "<html><body><p>Hello <b>bold</b> &amp; world</p></body></html>", u"Hello bold & worldx"},
      {"html of no text", "text/html", "<p><img src='a.png'></p>", nullptr},
      {"unknown", "application/x-unknown", "bytes", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadParagraphs({u"x"});
    THeadlessUIServices ui;
    // Both objects are made anew for each case, so BeepCount starts at zero and counts only this
    // paste.
    TUIServicesScope scope(ui);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(c.Format, QByteArray(c.Data));
    QApplication::clipboard()->setMimeData(mime.release());
    // Makes sure that Qt offers no plain text for this entry; otherwise the paste could take that
    // and the HTML would go untested.
    ASSERT_FALSE(QApplication::clipboard()->mimeData()->hasText());
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{c.After ? c.After : u"x"}));
    EXPECT_EQ(ui.BeepCount, c.After ? 0 : 1);
  }
}

TEST_F(PagedViewEditing, DropsInsertAndADragInsideMoves) {
  LoadParagraphs({u"alpha beta"});
  QMimeData text;
  text.setText(QStringLiteral("X"));
  // A drop at the start of the text.
  TZVRect r;
  // Offset 1 is the place before the first character. The two pixels added to the caret's top put
  // the drop point inside the line.
  ASSERT_TRUE(view->CaretGeometry().CaretRect({&view->Host().Data(), 0, 1}, r));
  EXPECT_TRUE(view->DropAt(&text, view->ViewportPoint({double(r.Left), r.Top + 2.0}), false));
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"Xalpha beta"}));
  // Moving "Xalpha" to the end: the selection goes, the text comes at the drop point.
  view->SetSelectionBounds(0, 1, 0, 7);
  QMimeData moved;
  moved.setText(QStringLiteral("Xalpha"));
  // "Xalpha beta" has 11 characters, so offset 12 is its end. The drop point is given for the text
  // before the move, and removing the six selected characters shifts it to offset 6, the end of "
  // beta".
  ASSERT_TRUE(view->CaretGeometry().CaretRect({&view->Host().Data(), 0, 12}, r));
  EXPECT_TRUE(view->DropAt(&moved, view->ViewportPoint({double(r.Left), r.Top + 2.0}), true));
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u" betaXalpha"}));
  // A single Undo must take back both the removal and the insertion; two steps would leave the
  // text without "Xalpha" here.
  view->Undo();
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u"Xalpha beta"}));
}

TEST_F(PagedViewEditing, PopupMenuHoldsTheEditCommandsOnceEach) {
  LoadParagraphs({u"abc"});
  // The first round sees an unedited document and types a "z" at its end, so the menu built in the
  // second round must have Undo enabled.
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<QMenu> menu = view->BuildContextMenu(QPoint(50, 50));
    std::map<QString, QAction*> byText;
    int count = 0;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) {
        byText[a->text()] = a;
        // Counted apart from the map, since two actions with the same text would fall together
        // there. Six actions and six names found mean that each command appears once.
        ++count;
      }
    ASSERT_EQ(count, 6);
    for (const char* name : {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete"}) ASSERT_TRUE(byText.count(name)) << name;
    EXPECT_EQ(byText["Undo"]->isEnabled(), round == 1);
    EXPECT_FALSE(byText["Redo"]->isEnabled());
    EXPECT_FALSE(byText["Cut"]->isEnabled());
    if (round == 0) {
      QTest::keyClicks(view.get(), "z");
    }
  }
  view->SelectAll();
  std::unique_ptr<QMenu> menu = view->BuildContextMenu(QPoint(50, 50));
  for (QAction* a : menu->actions())
    if (a->text() == "Delete") {
      EXPECT_TRUE(a->isEnabled());
      // Triggering runs the command through the menu's own connection. With everything selected it
      // must leave one empty paragraph.
      a->trigger();
    }
  EXPECT_EQ(OurParagraphs(view->Host().Data()), (std::vector<std::u16string>{u""}));
}

// Random edits on every sample note: undoing all gives the loaded bytes, redoing all the edited ones, and
// the layout's invariants hold after every command.
TEST_F(PagedViewEditing, RandomEditsUndoToTheLoadedBytesOnEverySample) {
  for (const char* name : kAllSamples) {
    SCOPED_TRACE(name);
    Load(std::string(name) + ".zvf");
    const std::vector<uint8_t> loaded = Zvf();
    // The seed is fixed and the generator is made anew for each sample, so a failing step comes up
    // again on the next run and does not depend on the samples before it.
    std::mt19937 rng(1234);
    // The span is measured once, before the edits. Once deletions have shortened the document a
    // drawn position can lie past its end, and SetLinearCaretPosition then clamps it to the last
    // place. The minimum of 1 keeps a range to draw from even for an empty note.
    const int64_t span = std::max<int64_t>(1, LinearPosition(view->Selection().Root(), DocEnd(view->Selection().Root())));
    for (int step = 0; step < 60; ++step) {
      view->SetLinearCaretPosition(std::uniform_int_distribution<int64_t>(0, span)(rng));
      const int what = std::uniform_int_distribution<int>(0, 9)(rng);
      switch (what) {
      case 0: QTest::keyClicks(view.get(), "ab c"); break;
      case 1: QTest::keyClick(view.get(), Qt::Key_Backspace); break;
      case 2: QTest::keyClick(view.get(), Qt::Key_Delete); break;
      case 3: QTest::keyClick(view.get(), Qt::Key_Return); break;
      case 4: QTest::keyClick(view.get(), Qt::Key_Return, Qt::ShiftModifier); break;
      // Calls the editor directly, because the Tab key moves to the next cell when the caret is in
      // a table. EditDone then has to be called by the test, before the layout is checked.
      case 5: view->Editor().InsertTab(); view->EditDone(true); break;
      case 6:
        QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(view.get(), Qt::Key_Delete);
        break;
      case 7:
        // The line end inside the text makes this one command that splits a paragraph and inserts
        // on both sides of the split.
        view->Editor().InsertPlainText(u"p\r\nq");
        view->EditDone(true);
        break;
      // Two characters outside ASCII, each within a single UTF-16 unit, sent as text events.
      case 8: TypeString(*view, u"\u00e9\u4e2d"); break;
      // Only 9 gets here. Shift+Down selects a line's worth from a random place, so the Backspace
      // often deletes across items or paragraphs.
      default:
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        break;
      }
      ASSERT_EQ(view->Layout().Verify(), "") << "step " << step;
      // Formatting only the changed paragraphs lays out what formatting everything does.
      const std::string incremental = view->Layout().Listing();
      view->Format();
      ASSERT_EQ(incremental, view->Layout().Listing()) << "step " << step << " kind " << what;
    }
    const std::vector<uint8_t> edited = Zvf();
    int undone = 0;
    while (view->Undo()) ++undone;
    // Writes files only when QZR_DUMP is set: for the sample "text", /tmp/edit_text.a holds the
    // loaded bytes and /tmp/edit_text.b those after undoing, ready to be compared.
    if (Zvf() != loaded && std::getenv("QZR_DUMP")) {
      qzrtest::WriteAll(std::string("/tmp/edit_") + name + ".a", loaded);
      qzrtest::WriteAll(std::string("/tmp/edit_") + name + ".b", Zvf());
    }
    EXPECT_EQ(Zvf(), loaded);
    // Redoes exactly as many steps as were undone, so a step lost on the way fails here and not
    // only in the byte comparison.
    for (int i = 0; i < undone; ++i) ASSERT_TRUE(view->Redo());
    EXPECT_EQ(Zvf(), edited);
    EXPECT_EQ(view->Layout().Verify(), "");
  }
}

TEST_F(PagedViewEditing, TabInTheLastCellAppendsARowAndTypingGoesThere) {
  view->Clear();
  TZevoVeveZVData& doc = view->Host().Data();
  TZVTableItemInfo* table = qzrtest::AppendTableBetweenParagraphs(doc);
  view->Format();
  const std::vector<uint8_t> loaded = Zvf();
  TCustomZVFormattedData* last = CellDoc(*table, 1, 1);
  ASSERT_NE(last, nullptr);
  // Puts the caret straight into cell (1, 1), the last one, so that the next Tab has no cell to go
  // to.
  view->Selection().SetCaret(DocStart(*last), false);
  QTest::keyClick(view.get(), Qt::Key_Tab);
  // The table is fetched again from item 1, between the two paragraphs, so the checks below do not
  // rest on a pointer taken before the row was added.
  auto* now = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(1));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->GetRowCount(), 3);
  // The caret must be in the first cell of the new third row, and the text typed next proves that
  // edits go there too.
  EXPECT_EQ(&view->Selection().Doc(), CellDoc(*now, 2, 0));
  TypeString(*view, u"new");
  EXPECT_EQ(CellDoc(*now, 2, 0)->ItemTextAt(0), u"new");
  EXPECT_EQ(view->Layout().Verify(), "");
  // Tab inside the table only moves to the next cell.
  view->Selection().SetCaret(DocStart(*CellDoc(*now, 0, 0)), false);
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(&view->Selection().Doc(), CellDoc(*now, 0, 1));
  while (view->Undo()) {
  }
  // The added row and the text typed in it must both be gone, down to the saved bytes.
  EXPECT_EQ(Zvf(), loaded);
}

TEST_F(PagedViewEditing, LoadingAnotherNoteDropsTheEdits) {
  Load("text.zvf");
  const std::vector<uint8_t> loaded = Zvf();
  QTest::keyClicks(view.get(), "edited");
  // Shows that the typing reached the document; without it the equality after the second load
  // would prove nothing.
  EXPECT_NE(Zvf(), loaded);
  Load("text.zvf");
  EXPECT_EQ(Zvf(), loaded);
  // The steps recorded for the first load belong to a document that is gone, so loading has to
  // drop them along with the edits.
  EXPECT_FALSE(view->CanUndo());
}

} // namespace

namespace {

// A view whose drags run through the test instead of the platform's drag loop.
class TDragView : public TSZevoVeveEdit {
public:
  // Plays the part of the drag's target: it gets the drag and returns the action the target took.
  // While it is empty ExecDrag answers IgnoreAction, as for a cancelled drag.
  std::function<Qt::DropAction(QDrag&)> OnDrag;
  int Drags = 0;

protected:
  // Replaces the call that would wait in the platform's drag loop for a real mouse, so a drag
  // begins and ends within the mouse move that started it.
  Qt::DropAction ExecDrag(QDrag& drag) override {
    ++Drags;
    return OnDrag ? OnDrag(drag) : Qt::IgnoreAction;
  }
};

void SendMouse(QWidget& viewport, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  // Follows Qt's rules for mouse events: a move names no button of its own and reports the held
  // ones in buttons, while a release names the left button and the caller passes NoButton as what
  // is still held.
  QMouseEvent e(type, at, viewport.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                Qt::NoModifier);
  QApplication::sendEvent(&viewport, &e);
}

} // namespace

TEST_F(PagedViewEditing, ADragStartedOnTheSelectionMovesItInsideTheViewAndCopiesOrMovesItOut) {
  auto* dv = new TDragView;
  // The fixture's pointer takes ownership and destroys the view it had; dv only gives access to
  // the members TDragView adds. The new view must be sized, shown and focused again.
  view.reset(dv);
  view->resize(900, 700);
  view->show();
  view->setFocus();
  // Gives the viewport point at the caret place offs of item 0. It is worked out at each call, so
  // it follows the text as it then stands.
  auto at = [&](int offs) {
    TZVRect r;
    EXPECT_TRUE(view->CaretGeometry().CaretRect({&view->Host().Data(), 0, offs}, r));
    return view->ViewportPoint({double(r.Left), r.Top + 2.0});
  };
  // Twice the distance at which Qt counts a press and move as a drag, so one move event is enough
  // to start it.
  const QPointF away(0, 2 * QApplication::startDragDistance());
  struct TCase {
    const char* Name;
    bool Move;                   // the mouse moves away (a drag) or comes up at once (a click)
    bool DropHere;               // the drag ends in this view at the end of the text
    Qt::DropAction Result;       // what the drag's target did
    std::u16string Expected;
  };
  const TCase cases[] = {
      {"a drop at the end moves the selection", true, true, Qt::MoveAction, u" betaalpha"},
      {"another window moves it away", true, false, Qt::MoveAction, u" beta"},
      {"another window copies it", true, false, Qt::CopyAction, u"alpha beta"},
      {"a cancelled drag", true, false, Qt::IgnoreAction, u"alpha beta"},
      {"a click inside the selection", false, false, Qt::IgnoreAction, u"alpha beta"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadParagraphs({u"alpha beta"});
    view->SetSelectionBounds(0, 1, 0, 6);
    // Drags keeps counting over all cases, so each case compares with the count it started from.
    const int drags = dv->Drags;
    QString dragged;
    dv->OnDrag = [&](QDrag& drag) {
      dragged = drag.mimeData()->text();
      EXPECT_TRUE(drag.mimeData()->hasFormat("application/x-zevoveve"));
      // "alpha beta" has 10 characters, so offset 11 is its end. The view performs the whole move
      // here and then still gets MoveAction as the result; it must not delete the source a second
      // time, or " betaalpha" would not come out.
      if (c.DropHere) view->DropAt(drag.mimeData(), at(11), true);
      return c.Result;
    };
    // Offset 3 lies inside the selection from 1 to 6, where a press may begin a drag and so must
    // not yet move the caret.
    const QPointF press = at(3);
    SendMouse(*view->viewport(), QEvent::MouseButtonPress, press, Qt::LeftButton);
    EXPECT_TRUE(view->HasSelection()); // a press on the selection keeps it
    if (c.Move) SendMouse(*view->viewport(), QEvent::MouseMove, press + away, Qt::LeftButton);
    SendMouse(*view->viewport(), QEvent::MouseButtonRelease, c.Move ? press + away : press, Qt::NoButton);
    EXPECT_EQ(dv->Drags, drags + (c.Move ? 1 : 0));
    if (c.Move) {
      EXPECT_EQ(dragged, QStringLiteral("alpha"));
    }
    EXPECT_EQ(OurParagraphs(view->Host().Data()), std::vector<std::u16string>{c.Expected});
    if (!c.Move) {
      // With no drag the click takes effect at the release: the selection goes and the caret lands
      // at the pressed place.
      EXPECT_FALSE(view->HasSelection());
      EXPECT_EQ(view->CaretOffset(), 3);
    }
    // A move is one step.
    if (c.Expected != u"alpha beta") {
      ASSERT_TRUE(view->Undo());
      EXPECT_EQ(OurParagraphs(view->Host().Data()), std::vector<std::u16string>{u"alpha beta"});
    }
  }
}

TEST_F(PagedViewEditing, DeleteAndTypingOverABlockOfCellsAreLaidOutAsAFullFormatWould) {
  view->Host().Options() |= zvoAllowSelection; // as the viewer has it: blocks of cells need it
  Load("tables.zvf");
  const std::vector<uint8_t> loaded = Zvf();
  TZevoVeveZVData& doc = view->Host().Data();
  TZVTableItemInfo* table = nullptr;
  for (int i = 0; i < doc.ItemCount() && !table; ++i) table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i));
  ASSERT_NE(table, nullptr);
  ASSERT_GE(table->GetRowCount(), 2);
  ASSERT_GE(table->GetColumnCount(), 2);
  // Compares the layout the edit left with a full format, listing first since Format() replaces
  // it. The full layout then stays in place as the starting point of the next edit.
  auto laidOutAsAWhole = [&] {
    EXPECT_EQ(view->Layout().Verify(), "");
    const std::string incremental = view->Layout().Listing();
    view->Format();
    EXPECT_EQ(incremental, view->Layout().Listing());
  };
  view->Selection().SelectCells(*table, 0, 0, 1, 1);
  QTest::keyClick(view.get(), Qt::Key_Delete);
  // CellDoc may give null for a place in the grid, which is accepted here; where there is a cell,
  // its first item must be empty.
  EXPECT_TRUE(CellDoc(*table, 1, 1) == nullptr || CellDoc(*table, 1, 1)->ItemTextAt(0).empty());
  laidOutAsAWhole();
  // The block is selected again, since the typing has to replace a selection of cells and not go
  // in at a plain caret.
  view->Selection().SelectCells(*table, 0, 0, 1, 1);
  QTest::keyClicks(view.get(), "z");
  TCustomZVFormattedData* first = CellDoc(*table, 0, 0);
  ASSERT_NE(first, nullptr);
  // Typing over a block empties it and puts the caret in its first cell, where the "z" then stands
  // as the only text of the first item.
  EXPECT_EQ(&view->Selection().Doc(), first);
  EXPECT_EQ(first->ItemTextAt(0), u"z");
  laidOutAsAWhole();
  while (view->Undo()) {
  }
  EXPECT_EQ(Zvf(), loaded);
  // The undo must restore the layout as well as the bytes, so the incremental result is compared
  // once more.
  laidOutAsAWhole();
}
