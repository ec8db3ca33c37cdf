// The browser's search tab on a knowledge base that kbtool's build makes from a description written by
// Python (tests/app/file_search_kb.py), offscreen: one table of searches whose hits Python works out from
// the description by the search's rules (titles, note contents across styled items, table cells,
// pictures and controls of unknown classes, a damaged note, match case, whole words, titles only); the
// button and Enter; the history; the tree's table left as it was; a click on a hit; a damaged BLOB; and
// the file never changing.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/NodeIcons.h"
#include "app/SearchHitList.h"
#include "app/ViewerMain.h"
#include "document/io/ZVHost.h"
#include "engine/access/VDBTable.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/QtStrings.h"
#include "widgets/VirtualTree.h"

#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace qzr {
namespace {

using qzrtest::ReadAll;
using qzrtest::RunCommand;

struct TSearch {
  const char* Text;
  bool Titles = false;
  bool Case = false;
  bool Word = false;
  const char* Why = "";
};

std::string Flags(const TSearch& s) {
  std::string f = std::string(s.Titles ? "t" : "") + (s.Case ? "c" : "") + (s.Word ? "w" : "");
  return f.empty() ? "-" : f;
}

class FileSearchTest : public testing::Test {
protected:
  void SetUp() override {
    // The description and its notes; Python answers nothing yet.
    ASSERT_TRUE(Expected({}).has_value()) << "file_search_kb.py failed";
    Path = Dir.File("search.qzr");
    BuildKnowledgeBase(Dir.File("kb.txt"), Path, {});
    Bytes = ReadAll(Path);
  }
  void TearDown() override { Main.reset(); }

  // What Python says each search lists: one line of hits per search.
  std::optional<std::vector<std::string>> Expected(const std::vector<TSearch>& Searches) {
    std::string input;
    for (const TSearch& s : Searches)
      input += Flags(s) + "\t" + s.Text + "\n";
    const std::string in = Dir.File("searches.txt");
    qzrtest::WriteAll(in, std::vector<unsigned char>(input.begin(), input.end()));
    int status = -1;
    const std::string out = RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR +
                                           "/tests/app/file_search_kb.py' '" + Dir.Path().string() + "' < '" + in + "'",
                                       status);
    if (status != 0)
      return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
      lines.push_back(line);
    return lines;
  }

  TFileForm& Form() { return *Main->FileForm; }
  void Open(const std::string& File) {
    Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
    Main->resize(1000, 800);
    Main->show();
    ASSERT_TRUE(Form().OpenFile(Utf8ToUtf16(File), u"0", {}));
  }
  void Type(const char* Text) { Form().SearchEdit->setEditText(QString::fromUtf8(Text)); }
  void Run(const TSearch& s) {
    Form().ChkBxSearchTitle->setChecked(s.Titles);
    Form().ChkBxSearchCase->setChecked(s.Case);
    Form().ChkBxSearchWord->setChecked(s.Word);
    Type(s.Text);
    Form().SearchBtnClick();
  }
  // The list as the view's model answers it: "ID:TYP:TITLE" joined by "|", the type read back from the
  // hit's image.
  std::string Hits() {
    std::string out;
    const QAbstractItemModel& list = *Form().ListView->model();
    for (int i = 0; i < list.rowCount(); ++i) {
      const QIcon icon = list.index(i, 0).data(Qt::DecorationRole).value<QIcon>();
      int typ = -1;
      const std::vector<QIcon>& images = Form().NodeIconList.Images;
      for (int image : {niFolderClosed, niNote, niTopNode})
        if (icon.cacheKey() == images[size_t(image)].cacheKey())
          typ = image == niFolderClosed ? 0 : image == niNote ? 1 : 2;
      out += (i ? "|" : "") + list.index(i, 1).data().toString().toStdString() + ":" + std::to_string(typ) + ":" +
             list.index(i, 0).data().toString().toStdString();
    }
    return out;
  }
  int HitCount() { return Form().ListView->model()->rowCount(); }
  QModelIndex HitOf(const char* ID) {
    const QAbstractItemModel& list = *Form().ListView->model();
    for (int i = 0; i < list.rowCount(); ++i)
      if (list.index(i, 1).data().toString() == ID)
        return list.index(i, 0);
    return {};
  }
  void Click(const QModelIndex& Hit) {
    QTreeView& list = *Form().ListView;
    Main->FileForm->PageControl->setCurrentWidget(Form().TabSearch);
    list.scrollTo(Hit);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(Hit).center());
  }

  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  std::string Path;
  std::vector<unsigned char> Bytes;
  std::unique_ptr<TMainForm> Main;
};

TEST_F(FileSearchTest, EverySearchListsTheHitsTheRulesGive) {
  const std::vector<TSearch> searches = {
      {"alpha", false, false, false, "a folder's and a note's titles; the note's content is not looked at"},
      {"gamma", false, false, false, "across two styled items; a title and content hit listed once; a container"},
      {"gamma", false, false, true, "a whole word across items"},
      {"amm", false, false, true, "no whole word"},
      {"amm", false, false, false, "inside a word across items"},
      {"ma beta", false, false, false, "the rest of a line over two items"},
      {"Beta", false, true, false, "match case in content"},
      {"beta", false, false, false, "without case"},
      {"ab", false, false, true, "the second word of the title cab ab"},
      {"AB", false, true, false, "match case in titles"},
      {"cell", false, false, false, "table cells"},
      {"second cell", false, false, true, "a cell's second paragraph"},
      {"afterpicture", false, false, false, "text after a picture of an unknown class"},
      {"aftercontrol", false, false, false, "text after a control of an unknown class"},
      {"beforedamage", false, false, false, "what a damaged note holds before its damage"},
      {"afterdamage", false, false, false, "nothing after the damage"},
      {"caf\xc3\xa9", false, false, false, "accented letters without case"},
      {"CAF\xc3\x89", false, true, true, "accented letters with case and whole word"},
      {"plan", true, false, false, "titles only"},
      {"gamma", true, false, false, "titles only: the styled note is not read"},
      {" beta", false, false, false, "the text untrimmed"},
      {"note", false, false, true, "titles of many notes"},
      {"zzz", false, false, false, "nothing"},
      {"tailword", false, false, false, "the end of a long note; not the short note read after it"},
      {"across", false, false, false, "a match over two items of a paragraph where the reading looks"},
      {"stopword", false, false, true, "a whole word after a paragraph that holds it in a longer word"},
      {"lonelyword", false, false, true, "no whole word anywhere in a long note"},
      {"lonelyword", false, false, false, "inside a word in a long note"},
      {"lastpara", false, false, false, "the last paragraph of a long note"},
      {"LONG LINE", false, true, false, "case in a long note"},
  };
  const std::optional<std::vector<std::string>> expected = Expected(searches);
  ASSERT_TRUE(expected && expected->size() == searches.size());
  Open(Path);
  // The tree leaves NodeTable filtered on a folder's children; the search neither needs nor changes that.
  Form().SelectNode(u"15");
  TVDBTable& nodes = *Form().NodeTable;
  const bool filtered = nodes.Filtered();
  const UnicodeString filter = nodes.Filter(), index = nodes.IndexName(), row = nodes.FieldByName(u"ID").AsString();
  EXPECT_TRUE(filtered);
  for (size_t i = 0; i < searches.size(); ++i) {
    SCOPED_TRACE(std::string(searches[i].Text) + " " + Flags(searches[i]) + ": " + searches[i].Why);
    Run(searches[i]);
    EXPECT_EQ(Hits(), (*expected)[i]);
    EXPECT_TRUE(Form().SearchBtn->isEnabled());
  }
  EXPECT_EQ(nodes.Filtered(), filtered);
  EXPECT_EQ(nodes.Filter(), filter);
  EXPECT_EQ(nodes.IndexName(), index);
  EXPECT_EQ(nodes.FieldByName(u"ID").AsString(), row);
  EXPECT_TRUE(UI.Messages.empty()) << "a damaged note is searched silently";
  EXPECT_EQ(UI.WaitDepth, 0);
  Main.reset();
  EXPECT_EQ(ReadAll(Path), Bytes);
}

TEST_F(FileSearchTest, TheScanRunsUnderAWaitCursorWithTheButtonDisabled) {
  Open(Path);
  std::vector<std::pair<bool, int>> seen; // the button's state and the wait depth while a note loads
  Form().ZevoVeve->Data().OnZVFPictureNeeded = [&](TCustomZVData*, const UnicodeString&, TCustomZVItemInfo*, int, int,
                                                   TGraphic*&) {
    seen.emplace_back(Form().SearchBtn->isEnabled(), UI.WaitDepth);
  };
  Run({"afterpicture"});
  ASSERT_EQ(seen.size(), 1u) << "the picture note's named picture";
  EXPECT_FALSE(seen[0].first);
  EXPECT_EQ(seen[0].second, 1);
  EXPECT_TRUE(Form().SearchBtn->isEnabled());
  EXPECT_EQ(UI.WaitDepth, 0);
  EXPECT_EQ(Hits(), "9:1:Picture note");
  seen.clear();
  Run({"afterpicture", true});
  EXPECT_TRUE(seen.empty()) << "titles only loads no note";
}

TEST_F(FileSearchTest, TheButtonFollowsTheTextAndEnterSearchesOnlyWhenItIsEnabled) {
  Open(Path);
  QLineEdit& edit = *Form().SearchEdit->lineEdit();
  // Keys pressed in the window go to its focused widget: the combo box, which stands in for its edit.
  edit.setFocus();
  QWidget* focused = Form().window()->focusWidget();
  ASSERT_EQ(focused, Form().SearchEdit);
  EXPECT_FALSE(Form().SearchBtn->isEnabled()) << "at start";
  for (const char* blank : {" ", " \t ", ""}) {
    Type(blank);
    EXPECT_FALSE(Form().SearchBtn->isEnabled()) << "'" << blank << "'";
    QTest::keyClick(focused, Qt::Key_Return);
    QTest::keyClick(focused, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(HitCount(), 0);
    EXPECT_EQ(Form().SearchEdit->count(), 0) << "a blank text joins no history";
  }
  Type(" gamma ");
  EXPECT_TRUE(Form().SearchBtn->isEnabled());
  // Enter, the keypad's Enter, and Enter sent to the edit itself each search.
  struct TEnter {
    QWidget* Target;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  };
  for (const TEnter& e : {TEnter{focused, Qt::Key_Return, Qt::NoModifier},
                          TEnter{focused, Qt::Key_Enter, Qt::KeypadModifier}, TEnter{&edit, Qt::Key_Return, Qt::NoModifier}}) {
    SCOPED_TRACE(std::to_string(e.Key));
    Form().SearchHits->Clear();
    Type("gamma");
    QTest::keyClick(e.Target, e.Key, e.Modifiers);
    EXPECT_EQ(Hits(), Expected({{"gamma"}})->at(0));
    EXPECT_EQ(Form().SearchEdit->count(), 1);
  }
  // A blank search called directly does nothing either: the list stays.
  Type("  ");
  Form().SearchBtnClick();
  EXPECT_EQ(Hits(), Expected({{"gamma"}})->at(0));
}

TEST_F(FileSearchTest, TheHistoryMovesAFoundEntryToTheTopAndSearchesWithTheTextTyped) {
  Open(Path);
  Run({"alpha", false, true});
  Run({"beta", false, true});
  EXPECT_EQ(Form().SearchEdit->itemText(0), "beta");
  Run({"ALPHA", false, true});
  ASSERT_EQ(Form().SearchEdit->count(), 2);
  EXPECT_EQ(Form().SearchEdit->itemText(0), "alpha");
  EXPECT_EQ(Form().SearchEdit->itemText(1), "beta");
  EXPECT_EQ(Form().SearchEdit->currentText(), "alpha") << "the entry is selected";
  EXPECT_EQ(Hits(), Expected({{"ALPHA", false, true}})->at(0)) << "the search itself used ALPHA";
  EXPECT_NE(Hits(), Expected({{"alpha", false, true}})->at(0));
  Run({"alpha", false, true});
  EXPECT_EQ(Form().SearchEdit->count(), 2) << "at the top already";
}

// A search of many hits tells the view of them in one insertion, after a reset that drops the last list.
TEST_F(FileSearchTest, TheViewHearsOfTheHitsOnceASearch) {
  Open(Path);
  QAbstractItemModel& list = *Form().ListView->model();
  Run({"note", false, false, true});
  const int hits = HitCount();
  ASSERT_GT(hits, 2);
  QSignalSpy resets(&list, &QAbstractItemModel::modelReset), inserts(&list, &QAbstractItemModel::rowsInserted);
  Run({"note", false, false, true});
  EXPECT_EQ(resets.count(), 1);
  ASSERT_EQ(inserts.count(), 1);
  EXPECT_EQ(inserts[0][1].toInt(), 0);
  EXPECT_EQ(inserts[0][2].toInt(), hits - 1);
  Run({"zzz"});
  EXPECT_EQ(inserts.count(), 1) << "no hits, nothing inserted";
  EXPECT_EQ(HitCount(), 0);
}

TEST_F(FileSearchTest, AClickSelectsTheHitAndAContentSearchFindsItInTheNote) {
  Open(Path);
  Run({"gamma", false, false, true});
  QModelIndex hit = HitOf("11");
  ASSERT_TRUE(hit.isValid());
  Click(hit);
  const TNodeRec* focused = NodeData(Form().TreeView->FocusedNode());
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->ID, u"11");
  TEditForm& edit = *Main->EditForm;
  EXPECT_EQ(edit.NodeID, u"11");
  EXPECT_TRUE(edit.SearchPanel->isVisible());
  EXPECT_EQ(edit.SearchEdit->currentText(), "gamma");
  EXPECT_FALSE(edit.ChkBxSearchCase->isChecked());
  EXPECT_TRUE(edit.ChkBxSearchWord->isChecked());
  EXPECT_EQ(edit.SelectedText(), u"gamma");
  EXPECT_EQ(edit.MatchCount, 1);
  EXPECT_EQ(edit.MatchesLabel->text(), "Found: 1");

  // Titles only: the node is selected, the viewer's bar is left alone.
  edit.SpeedButton3Click();
  Run({"plan", true});
  hit = HitOf("51");
  ASSERT_TRUE(hit.isValid());
  Click(hit);
  focused = NodeData(Form().TreeView->FocusedNode());
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->ID, u"51");
  EXPECT_EQ(edit.NodeID, u"51");
  EXPECT_FALSE(edit.SearchPanel->isVisible());
  EXPECT_TRUE(UI.Messages.empty());
}

// A note stored without style blocks takes a new sheet's styles, in the search as in the viewer: its 8-bit
// text in style 1 (a Unicode style of the new sheet, read from the default code page) reads the same whether
// the search read a note with a Cyrillic 8-bit style 1 before it or not. Every hit of a content search is
// a note in which the viewer, showing it, finds the text, and every note that shows the text is a hit.
TEST_F(FileSearchTest, ANoteReadBeforeLendsNoStylesToTheNextOne) {
  const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"; // in the sample note
  const std::string latin1 = "\xc3\x8f\xc3\xb0\xc3\xa8\xc3\xa2\xc3\xa5\xc3\xb2"; // its bytes in code page 1252
  // Version line, then one item of text style 1 starting paragraph 0: the code page 1251 bytes of the word.
  const std::string unstyled = "-8 1 3 1\r\n1 1 0 0 0 0\r\n\xcf\xf0\xe8\xe2\xe5\xf2\r\n";
  qzrtest::WriteAll(Dir.File("unstyled.zvf"), std::vector<unsigned char>(unstyled.begin(), unstyled.end()));
  std::filesystem::copy_file(std::string(QZR_SOURCE_DIR) + "/tests/data/notes/text.zvf", Dir.File("text.zvf"));
  const std::string description = "note 20 Texts < text.zvf\nnote 21 Unstyled < unstyled.zvf\n";
  qzrtest::WriteAll(Dir.File("styles.txt"), std::vector<unsigned char>(description.begin(), description.end()));
  const std::string path = Dir.File("styles.qzr");
  BuildKnowledgeBase(Dir.File("styles.txt"), path, {});
  Open(path);
  for (const auto& [text, hits] : std::vector<std::pair<std::string, std::string>>{
           {cyrillic, "20:1:Texts"}, {latin1, "21:1:Unstyled"}}) {
    SCOPED_TRACE(text);
    Run({text.c_str()});
    EXPECT_EQ(Hits(), hits);
    // What the viewer finds in each note, shown as the user shows it, is what the search listed.
    std::string shown;
    for (const char* id : {"20", "21"}) {
      Form().SelectNode(Utf8ToUtf16(id));
      Main->EditForm->FindFromFileSearch(Utf8ToUtf16(text), false, false);
      if (Main->EditForm->MatchCount > 0) shown += std::string(shown.empty() ? "" : "|") + id;
    }
    EXPECT_EQ(shown, hits.substr(0, 2));
  }
  EXPECT_TRUE(UI.Messages.empty());
}

// A BLOB page flipped by Python (tests/tools/kb_damage.py): the engine's message in an error box, the hits
// found before it kept, the button enabled again; a search of titles reads no note and goes through.
TEST_F(FileSearchTest, ADamagedBlobShowsTheEnginesMessageAndKeepsTheHitsSoFar) {
  int status = -1;
  const std::string damage = std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR + "/tests/tools/kb_damage.py' '" + Path + "' ";
  const std::string page = RunCommand(damage + "first 11", status);
  ASSERT_EQ(status, 0) << page;
  RunCommand(damage + "flip " + page.substr(0, page.find('\n')) + " 40", status);
  ASSERT_EQ(status, 0);
  const std::vector<unsigned char> damaged = ReadAll(Path);
  Open(Path);
  UI.Messages.clear();
  Type("base");
  QTest::mouseClick(Form().SearchBtn, Qt::LeftButton);
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].DlgType, mtError);
  EXPECT_NE(Utf16ToUtf8(UI.Messages[0].Text).find("Native error"), std::string::npos) << Utf16ToUtf8(UI.Messages[0].Text);
  EXPECT_EQ(Hits(), "1:2:Knowledge base") << "the container's title came before the damage";
  EXPECT_TRUE(Form().SearchBtn->isEnabled());
  EXPECT_EQ(UI.WaitDepth, 0);

  UI.Messages.clear();
  Run({"note", true});
  EXPECT_TRUE(UI.Messages.empty());
  EXPECT_EQ(Hits(), Expected({{"note", true}})->at(0));
  Main.reset();
  EXPECT_EQ(ReadAll(Path), damaged);
}

} // namespace
} // namespace qzr
