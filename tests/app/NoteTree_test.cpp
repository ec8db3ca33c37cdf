// The note tree and the folder list on files built as kbtool builds them: the top node, buttons and
// images, what is read when, SelectNode (also below a "-first" root and on parent links that loop), the
// focus rules, the folder list's clicks, damaged rows, errors inside tree events, a random tree against
// SQLite, and the window as it shows the sample.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/NodeIcons.h"
#include "app/ViewerMain.h"
#include "engine/access/VDBTable.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "widgets/VirtualTree.h"
#include "tools/KnowledgeBase.h"

#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace qzr::NoteTree_test {
namespace {

using qzrtest::ReadAll;

struct TFileMark {
  std::vector<unsigned char> Bytes;
  std::filesystem::file_time_type Time;
  bool operator==(const TFileMark&) const = default;
};

TFileMark MarkOf(const std::string& Path) { return {ReadAll(Path), std::filesystem::last_write_time(Path)}; }

const char* const KitchenDescription = "folder+ 1 Recipes\n"
                                       "  note 2 Bread = flour\n"
                                       "  folder 3 Cakes\n"
                                       "    note 4 Sponge = eggs\n"
                                       "    folder 13 Deep\n"
                                       "      note 14 Deeper = down here\n"
                                       "note 5 Shopping = milk\n"
                                       "folder 6 Empty\n"
                                       "folder 12 Kitchen\n"
                                       "  folder 20 Pots\n"
                                       "    note 21 Lid = round\n";

TKnowledgeBase KitchenBase() { return ParseKnowledgeBase(KitchenDescription, "."); }

class NoteTreeTest : public testing::Test {
protected:
  void SetUp() override { Path = Dir.File("Cookbook.qzr"); }
  void TearDown() override { Main.reset(); }

  void Write(const TKnowledgeBase& Kb, const TKBSchemaOptions& Schema = {}, int32_t PageSize = 4096) {
    WriteKnowledgeBase(Kb, Path, {}, PageSize, Schema);
  }
  TMainForm& Window(const TParamList& Params = {u"qzrviewer"}) {
    if (!Main)
      Main = std::make_unique<TMainForm>(Params);
    return *Main;
  }
  TFileForm& Form() { return *Window().FileForm; }
  TVirtualStringTree& Tree() { return *Form().TreeView; }
  TVirtualStringTree& Side() { return *Form().SideTree; }
  bool Open(const UnicodeString& Root = u"0", const UnicodeString& Caption = {}) {
    return Form().OpenFile(Utf8ToUtf16(Path), Root, Caption);
  }

  static QString Text(TVirtualStringTree& T, TVirtualNode* N) { return T.model()->data(T.IndexOf(N)).toString(); }
  static bool HasIcon(TVirtualStringTree& T, TVirtualNode* N) {
    return !T.model()->data(T.IndexOf(N), Qt::DecorationRole).isNull();
  }
  int Image(TVirtualNode* N) {
    int image = -99;
    Form().TreeViewGetImageIndex(*N, image);
    return image;
  }
  // The tree's node of ID, searched among the nodes reached so far (nothing is read for it).
  TVirtualNode* Find(const UnicodeString& ID) { return FindBelow(Tree().TopNode(0), ID); }
  TVirtualNode* FindBelow(TVirtualNode* N, const UnicodeString& ID) {
    if (!N)
      return nullptr;
    if (const TNodeRec* rec = NodeData(N); rec && rec->ID == ID)
      return N;
    for (auto& child : N->Children)
      if (TVirtualNode* found = FindBelow(child.get(), ID))
        return found;
    return nullptr;
  }
  UnicodeString FocusedID() {
    const TNodeRec* rec = NodeData(Tree().FocusedNode());
    return rec ? rec->ID : u"(none)";
  }
  std::vector<QString> SideTitles() {
    std::vector<QString> titles;
    for (int i = 0; i < Side().model()->rowCount(); ++i)
      titles.push_back(Side().model()->data(Side().model()->index(i, 0)).toString());
    return titles;
  }
  // A left click in the middle of a row, as the mouse makes it.
  static void Click(TVirtualStringTree& T, const QModelIndex& Index) {
    const QPoint pos = T.visualRect(Index).center();
    QWidget* vp = T.viewport();
    QMouseEvent press(QEvent::MouseButtonPress, pos, vp->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, vp->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QApplication::sendEvent(vp, &release);
  }
  // The IDs of the selected nodes, in ID order.
  std::vector<std::string> SelectedIDs() {
    std::vector<std::string> ids;
    for (const QModelIndex& index : Tree().selectionModel()->selectedIndexes())
      if (const TNodeRec* rec = NodeData(Tree().NodeOf(index)))
        ids.push_back(Utf16ToUtf8(rec->ID));
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    return ids;
  }
  void ShowWindow() {
    Window().resize(700, 500);
    Window().show();
    QApplication::processEvents();
    (void)Window().grab(); // paints every visible row
    QApplication::processEvents();
  }

  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  std::string Path;
  std::unique_ptr<TMainForm> Main;
};

TEST_F(NoteTreeTest, TheTopNodeCarriesTheFileNameStaysOpenAndShowsTheTopLevel) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  EXPECT_EQ(Tree().RootNodeCount(), 1u);
  TVirtualNode* top = Tree().GetFirst();
  ASSERT_TRUE(top);
  EXPECT_EQ(Text(Tree(), top), "Cookbook");
  EXPECT_EQ(Image(top), niTopNode);
  const QModelIndex topIndex = Tree().IndexOf(top);
  EXPECT_TRUE(Tree().isExpanded(topIndex));
  EXPECT_TRUE(Tree().model()->hasChildren(topIndex)) << "the top node has its button";
  Tree().collapse(topIndex);
  EXPECT_TRUE(Tree().isExpanded(topIndex)) << "the top node does not collapse";
  ASSERT_EQ(Tree().model()->rowCount(topIndex), 4);
  EXPECT_EQ(Text(Tree(), Tree().GetFirstChild(top)), "Recipes");
  // Any other node collapses.
  TVirtualNode* recipes = Tree().GetFirstChild(top);
  EXPECT_TRUE(Tree().isExpanded(Tree().IndexOf(recipes))) << "Recipes is stored expanded";
  Tree().collapse(Tree().IndexOf(recipes));
  EXPECT_FALSE(Tree().isExpanded(Tree().IndexOf(recipes)));
}

TEST_F(NoteTreeTest, ButtonsAndImagesFollowEachNodesRow) {
  TKnowledgeBase kb = KitchenBase();
  // Types outside 0-2 show no image.
  for (int32_t typ : {5, 3, 255}) {
    TKBNode odd;
    odd.ID = 30 + typ;
    odd.ParentID = 0;
    odd.Idx = 100 + typ;
    odd.Typ = static_cast<uint8_t>(typ);
    odd.Name = u"Odd " + Utf8ToUtf16(std::to_string(typ));
    kb.Nodes.push_back(odd);
  }
  Write(kb);
  ASSERT_TRUE(Open());
  TVirtualNode* top = Tree().GetFirst();
  std::map<QString, TVirtualNode*> byTitle;
  for (TVirtualNode* n = Tree().GetFirstChild(top); n; n = Tree().GetNextSibling(n))
    byTitle[Text(Tree(), n)] = n;
  ASSERT_EQ(byTitle.size(), 7u);
  QAbstractItemModel* m = Tree().model();
  const struct {
    const char* Title;
    int Image;
    bool Button;
  } cases[] = {
      {"Recipes", niFolderOpen, true},     // a folder stored expanded shows the open folder
      {"Shopping", niNote, false},         //
      {"Empty", niFolderClosed, false},    // a folder without children has no button
      {"Kitchen", niFolderClosed, true},   //
      {"Odd 5", -1, false},                //
      {"Odd 3", -1, false},                //
      {"Odd 255", -1, false},              //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    TVirtualNode* n = byTitle.at(c.Title);
    EXPECT_EQ(Image(n), c.Image);
    EXPECT_EQ(HasIcon(Tree(), n), c.Image >= 0);
    EXPECT_EQ(m->hasChildren(Tree().IndexOf(n)), c.Button);
  }
  // Opening a folder turns its image to the open folder, closing it back.
  TVirtualNode* kitchen = byTitle.at("Kitchen");
  Tree().Expand(kitchen);
  EXPECT_EQ(Image(kitchen), niFolderOpen);
  Tree().collapse(Tree().IndexOf(kitchen));
  EXPECT_EQ(Image(kitchen), niFolderClosed);
  // The images are our own four, each drawn.
  const std::vector<QIcon> icons = MakeNodeIconList();
  ASSERT_EQ(icons.size(), 4u);
  for (const QIcon& icon : icons)
    EXPECT_FALSE(icon.pixmap(16, 16).toImage().isNull());
}

TEST_F(NoteTreeTest, RowsAreReadOnlyWhenShownAndEachParentsChildrenInOneResult) {
  TKnowledgeBase kb = KitchenBase();
  for (int32_t i = 0; i < 2000; ++i) {
    TKBNode n;
    n.ID = 1000 + i;
    n.ParentID = 6; // all under Empty
    n.Idx = i;
    n.Typ = i % 2;
    n.Name = u"Entry " + Utf8ToUtf16(std::to_string(i));
    kb.Nodes.push_back(n);
  }
  Write(kb);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Tree().Stats().InitNode, 0) << "nothing is read before the tree is shown";
  ShowWindow();
  const int64_t shownBefore = Tree().Stats().InitNode;
  EXPECT_GE(shownBefore, 5) << "the top node and the top level";
  EXPECT_LE(shownBefore, 12) << "Recipes' children and no more";
  // Selecting the first entry opens the folder of 2,000; only what the window shows is read.
  const int64_t runsBefore = Form().NodeQueryRuns();
  Form().SelectNode(u"1000");
  EXPECT_EQ(FocusedID(), u"1000");
  (void)Window().grab();
  TVirtualNode* empty = Find(u"6");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ChildCount, 2000);
  int initialised = 0;
  for (auto& child : empty->Children)
    initialised += child && child->Initialized;
  EXPECT_GE(initialised, 1);
  EXPECT_LE(initialised, 100) << "only the rows in the window";
  EXPECT_LE(Form().NodeQueryRuns() - runsBefore, 4) << "the folder's children come from one result";
  // Opening a folder again reads nothing more.
  const int64_t children = Tree().Stats().InitChildren;
  Tree().collapse(Tree().IndexOf(empty));
  Tree().Expand(empty);
  EXPECT_EQ(Tree().Stats().InitChildren, children);
  // The folder list of the 2,000 reads only what it shows too.
  Form().SelectNode(u"6");
  EXPECT_EQ(Side().RootNodeCount(), 2000u);
  Window().show();
  (void)Window().grab();
  EXPECT_LE(Side().Stats().InitNode, 100);
  EXPECT_EQ(SideTitles().at(1999), "Entry 1999") << "a row read when asked for";
}

TEST_F(NoteTreeTest, SelectNodeBelowAFirstRootOpensThePathUnderTheTopNode) {
  Write(KitchenBase());
  ASSERT_TRUE(Open(u"12", u"My kitchen"));
  TVirtualNode* top = Tree().GetFirst();
  EXPECT_EQ(Text(Tree(), top), "My kitchen");
  EXPECT_EQ(NodeData(top)->ID, u"12");
  Form().SelectNode(u"21");
  EXPECT_EQ(FocusedID(), u"21");
  EXPECT_TRUE(Tree().Selected(Tree().FocusedNode()));
  EXPECT_TRUE(Tree().isExpanded(Tree().IndexOf(Find(u"20"))));
  EXPECT_EQ(Window().EditForm->NodeID, u"21") << "a note is shown";
  EXPECT_TRUE(SideTitles().empty());
  // Above or beside the root nothing is selected.
  for (const char16_t* id : {u"0", u"12", u"2", u"999", u"abc", u"-1"}) {
    SCOPED_TRACE(Utf16ToUtf8(id));
    Form().SelectNode(id);
    EXPECT_EQ(Tree().SelectedCount(), 0);
  }
}

// A note 120 levels deep lies far right of the view's left edge: selecting it brings its row box into view,
// sideways too, and back again for a note at the top level.
TEST_F(NoteTreeTest, SelectNodeCentresADeepNoteAlsoSideways) {
  TKnowledgeBase kb = KitchenBase();
  constexpr int32_t Depth = 120;
  for (int32_t level = 0; level < Depth; ++level) {
    TKBNode n;
    n.ID = 100 + level;
    n.ParentID = level == 0 ? 0 : 100 + level - 1;
    n.Idx = level == 0 ? 10 : 0;
    n.Typ = level + 1 == Depth ? 1 : 0;
    n.Name = level + 1 == Depth ? UnicodeString(u"The deep note") : u"Level " + Utf8ToUtf16(std::to_string(level));
    kb.Nodes.push_back(n);
  }
  Write(kb);
  ASSERT_TRUE(Open());
  ShowWindow();
  const UnicodeString deep = Utf8ToUtf16(std::to_string(100 + Depth - 1));
  const struct {
    UnicodeString ID;
    const char* Title;
  } cases[] = {{deep, "The deep note"}, {u"5", "Shopping"}, {deep, "The deep note"}, {u"2", "Bread"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    Form().SelectNode(c.ID);
    ASSERT_EQ(FocusedID(), c.ID);
    (void)Window().grab();
    const QRect box = Tree().NodeRect(Tree().FocusedNode());
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(Tree().viewport()->rect().contains(box)) << "box " << box.x() << "," << box.y() << " "
                                                         << box.width() << "x" << box.height() << " in "
                                                         << Tree().viewport()->width() << "x"
                                                         << Tree().viewport()->height();
    // The box is where the title is painted: its text is the node's.
    EXPECT_EQ(Text(Tree(), Tree().FocusedNode()), c.Title);
    EXPECT_GE(box.width(), Tree().fontMetrics().horizontalAdvance(c.Title));
    // QZR_SCREENSHOT_DEEP=file.png keeps the window with the deep note selected, to look at by eye.
    if (const char* out = std::getenv("QZR_SCREENSHOT_DEEP"); out && c.ID == deep)
      Window().grab().save(QString::fromLocal8Bit(out));
  }
}

TEST_F(NoteTreeTest, TheCommandLineRootsTheTreeAndSelectsTheNode) {
  Write(KitchenBase());
  Window({u"qzrviewer", Utf8ToUtf16(Path), u"-id", u"21", u"-first", u"12", u"-name", u"Pans"});
  EXPECT_FALSE(Form().IsOpen()) << "nothing is opened before the window is on screen";
  ASSERT_TRUE(qzrtest::ShowOnScreen(Window()));
  EXPECT_EQ(Text(Tree(), Tree().GetFirst()), "Pans");
  EXPECT_EQ(FocusedID(), u"21");
  EXPECT_EQ(Window().EditForm->NodeID, u"21");
}

TEST_F(NoteTreeTest, FocusDecidesBetweenTheNoteAndTheFolderList) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  Form().SelectNode(u"0");
  EXPECT_EQ(FocusedID(), u"0");
  EXPECT_EQ(SideTitles(), (std::vector<QString>{"Recipes", "Shopping", "Empty", "Kitchen"}));
  EXPECT_FALSE(Window().NodePanel->isHidden());

  Form().SelectNode(u"2");
  EXPECT_EQ(Window().EditForm->NodeID, u"2");
  EXPECT_TRUE(SideTitles().empty()) << "a note empties the folder list";
  EXPECT_TRUE(Window().NodePanel->isHidden());
  EXPECT_FALSE(Window().EditPanel->isHidden());

  Form().SelectNode(u"3");
  EXPECT_EQ(Window().EditForm->NodeID, u"") << "a folder clears the note view";
  EXPECT_EQ(SideTitles(), (std::vector<QString>{"Sponge", "Deep"}));
  EXPECT_FALSE(Window().NodePanel->isHidden());

  Form().SelectNode(u"14");
  EXPECT_EQ(FocusedID(), u"14");
  EXPECT_TRUE(Tree().isExpanded(Tree().IndexOf(Find(u"13"))));
  EXPECT_EQ(Tree().SelectedCount(), 1);
}

// The keys reach the window's own tree: Home and Ctrl+Home select the first node that may take the focus
// (Recipes: the top node refuses it while a node is selected), End and Ctrl+End the last row shown
// (Kitchen, closed), and the selection follows into the note view and the folder list.
TEST_F(NoteTreeTest, HomeAndEndKeysSelectTheTreesFirstAndLastNodes) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  ShowWindow();
  ASSERT_TRUE(UI.Messages.empty()) << "shown";
  Tree().setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(UI.Messages.empty()) << "focus";
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char16_t* ID;
  } cases[] = {{Qt::Key_Home, Qt::NoModifier, u"1"},
               {Qt::Key_End, Qt::NoModifier, u"12"},
               {Qt::Key_Home, Qt::ControlModifier, u"1"},
               {Qt::Key_End, Qt::ControlModifier, u"12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Key << " " << c.Modifiers);
    Form().SelectNode(u"5");
    ASSERT_EQ(Window().EditForm->NodeID, u"5");
    QTest::keyClick(&Tree(), c.Key, c.Modifiers);
    QApplication::processEvents();
    EXPECT_EQ(FocusedID(), UnicodeString(c.ID));
    EXPECT_EQ(Tree().SelectedCount(), 1);
    EXPECT_TRUE(Tree().selectionModel()->isSelected(Tree().IndexOf(Tree().FocusedNode())));
    EXPECT_EQ(Window().EditForm->NodeID, u"") << "a folder clears the note view";
    EXPECT_FALSE(SideTitles().empty()) << "the folder list shows what the selected node holds";
    EXPECT_TRUE(UI.Messages.empty()) << (UI.Messages.empty() ? "" : Utf16ToUtf8(UI.Messages[0].Text));
  }
}

// Shift with Home or End selects from the anchor, where the click put it, to the first or last node, as
// Shift with the arrows does; the steps before are not kept.
TEST_F(NoteTreeTest, ShiftHomeAndShiftEndSelectFromTheAnchor) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  ShowWindow();
  Tree().setFocus();
  QApplication::processEvents();
  // Rows: the top node, Recipes (1) with Bread (2) and Cakes (3), Shopping (5), Empty (6), Kitchen (12).
  auto selectedIDs = [&] { return SelectedIDs(); };
  const struct {
    const char16_t* Clicked;
    Qt::Key Step;
    int Steps;
    Qt::Key Last;
    std::vector<std::string> Selected;
  } cases[] = {{u"2", Qt::Key_Down, 3, Qt::Key_Home, {"1", "2"}},
               {u"5", Qt::Key_Up, 2, Qt::Key_End, {"5", "6", "12"}},
               {u"2", Qt::Key_Down, 2, Qt::Key_Up, {"2", "3"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Utf16ToUtf8(c.Clicked) << " " << c.Step << " " << c.Last);
    (void)Window().grab();
    Click(Tree(), Tree().IndexOf(Find(c.Clicked)));
    QApplication::processEvents();
    ASSERT_EQ(FocusedID(), UnicodeString(c.Clicked));
    for (int i = 0; i < c.Steps; ++i)
      QTest::keyClick(&Tree(), c.Step, Qt::ShiftModifier);
    EXPECT_EQ(Tree().SelectedCount(), c.Steps + 1);
    QTest::keyClick(&Tree(), c.Last, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_EQ(selectedIDs(), c.Selected);
    EXPECT_TRUE(UI.Messages.empty());
  }
  // A click on the top node, which is refused, leaves the anchor on the node clicked before: Shift+Down and
  // Shift+End draw the range from there and never take the top node in.
  const QModelIndex top = Tree().IndexOf(Tree().GetFirst());
  for (const bool shifted : {false, true}) {
    SCOPED_TRACE(shifted ? "after Shift+Down" : "after a click");
    (void)Window().grab();
    Click(Tree(), Tree().IndexOf(Find(u"2")));
    if (shifted) QTest::keyClick(&Tree(), Qt::Key_Down, Qt::ShiftModifier);
    Click(Tree(), top);
    QApplication::processEvents();
    ASSERT_EQ(FocusedID(), UnicodeString(shifted ? u"3" : u"2"));
    EXPECT_FALSE(Tree().selectionModel()->isSelected(top));
    QTest::keyClick(&Tree(), Qt::Key_Down, Qt::ShiftModifier);
    const std::vector<std::string> down = shifted ? std::vector<std::string>{"2", "3", "5"} : std::vector<std::string>{"2", "3"};
    EXPECT_EQ(selectedIDs(), down);
    QTest::keyClick(&Tree(), Qt::Key_End, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_EQ(selectedIDs(), (std::vector<std::string>{"2", "3", "5", "6", "12"}));
    EXPECT_FALSE(Tree().selectionModel()->isSelected(top));
    EXPECT_TRUE(UI.Messages.empty());
  }
}

// A move onto the top node, which refuses the focus while a node is selected, leaves the anchor of the next
// Shift range where it was, whichever input tried it: the keys (Up, Home, Page Up), type-ahead onto its
// title, a drag over it or above it. The range Shift+Down and Shift+End then draw never takes it in.
TEST_F(NoteTreeTest, ARefusedMoveLeavesTheAnchorWhereItWas) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  ShowWindow();
  Tree().setFocus();
  QApplication::processEvents();
  // Rows: the top node (Cookbook), Recipes (1) with Bread (2) and Cakes (3), Shopping (5), Empty (6),
  // Kitchen (12).
  const QModelIndex top = Tree().IndexOf(Tree().GetFirst());
  auto drag = [&](const QPoint& to) {
    QWidget* vp = Tree().viewport();
    const QPoint from = Tree().visualRect(Tree().IndexOf(Find(u"1"))).center();
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    for (const QPoint& at : {from - QPoint(0, 4), to}) {
      QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
  };
  const struct {
    const char* Name;
    const char16_t* Clicked;
    std::function<void()> Refused;
    const char16_t* Focused; // after the refused move
    std::vector<std::string> ShiftDown, ShiftEnd;
  } cases[] = {
      {"Up", u"1", [&] { QTest::keyClick(&Tree(), Qt::Key_Up); }, u"1", {"1", "2"}, {"1", "2", "3", "5", "6", "12"}},
      {"Shift+Up", u"1", [&] { QTest::keyClick(&Tree(), Qt::Key_Up, Qt::ShiftModifier); }, u"1", {"1", "2"},
       {"1", "2", "3", "5", "6", "12"}},
      {"Home", u"2", [&] { QTest::keyClick(&Tree(), Qt::Key_Home); }, u"1", {"1", "2"}, {"1", "2", "3", "5", "6", "12"}},
      {"Page Up", u"5", [&] { QTest::keyClick(&Tree(), Qt::Key_PageUp); }, u"1", {"1", "2"},
       {"1", "2", "3", "5", "6", "12"}},
      {"drag over it", u"1", [&] { drag(Tree().visualRect(top).center()); }, u"1", {"1", "2"},
       {"1", "2", "3", "5", "6", "12"}},
      {"drag above it", u"1", [&] { drag(QPoint(Tree().visualRect(top).center().x(), -20)); }, u"1", {"1", "2"},
       {"1", "2", "3", "5", "6", "12"}},
      // Last: the word typed would go on in the next case's keys. "C" finds the top node before Cakes.
      {"type-ahead", u"5", [&] { QTest::keyClicks(&Tree(), "Co"); }, u"5", {"5", "6"}, {"5", "6", "12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    (void)Window().grab();
    Click(Tree(), Tree().IndexOf(Find(c.Clicked)));
    QApplication::processEvents();
    ASSERT_EQ(FocusedID(), UnicodeString(c.Clicked));
    c.Refused();
    QApplication::processEvents();
    EXPECT_EQ(FocusedID(), UnicodeString(c.Focused));
    EXPECT_FALSE(Tree().selectionModel()->isSelected(top));
    QTest::keyClick(&Tree(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(SelectedIDs(), c.ShiftDown);
    QTest::keyClick(&Tree(), Qt::Key_End, Qt::ShiftModifier);
    QApplication::processEvents();
    EXPECT_EQ(SelectedIDs(), c.ShiftEnd);
    EXPECT_FALSE(Tree().selectionModel()->isSelected(top));
    EXPECT_TRUE(UI.Messages.empty());
  }
}

TEST_F(NoteTreeTest, ClicksInTheTreeAndTheFolderList) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  ShowWindow();
  Form().SelectNode(u"0");
  // A click on a folder of the list selects it in the tree, opening the path to it.
  ASSERT_EQ(SideTitles().at(3), "Kitchen");
  Click(Side(), Side().model()->index(3, 0));
  QApplication::processEvents();
  EXPECT_EQ(FocusedID(), u"12");
  ASSERT_EQ(SideTitles(), std::vector<QString>{"Pots"});
  EXPECT_FALSE(Tree().isExpanded(Tree().IndexOf(Find(u"12"))));
  (void)Window().grab();
  Click(Side(), Side().model()->index(0, 0));
  QApplication::processEvents();
  EXPECT_EQ(FocusedID(), u"20");
  EXPECT_TRUE(Tree().isExpanded(Tree().IndexOf(Find(u"12"))));
  ASSERT_EQ(SideTitles(), std::vector<QString>{"Lid"});
  (void)Window().grab();
  Click(Side(), Side().model()->index(0, 0));
  QApplication::processEvents();
  EXPECT_EQ(FocusedID(), u"21");
  EXPECT_EQ(Window().EditForm->NodeID, u"21");

  // A click on the top node while another node is selected does nothing.
  (void)Window().grab();
  const QModelIndex top = Tree().IndexOf(Tree().GetFirst());
  Click(Tree(), top);
  QApplication::processEvents();
  EXPECT_EQ(FocusedID(), u"21");
  EXPECT_FALSE(Tree().selectionModel()->isSelected(top));
  EXPECT_EQ(Window().EditForm->NodeID, u"21");
  // A click on another node moves the focus there.
  Click(Tree(), Tree().IndexOf(Find(u"5")));
  QApplication::processEvents();
  EXPECT_EQ(FocusedID(), u"5");
  EXPECT_EQ(Window().EditForm->NodeID, u"5");
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(NoteTreeTest, DamagedRowsNeverHangCrashOrChangeTheFile) {
  TKnowledgeBase kb = KitchenBase();
  auto add = [&kb](int32_t id, int32_t parent, int32_t idx, uint8_t typ, UnicodeString name) {
    TKBNode n;
    n.ID = id;
    n.ParentID = parent;
    n.Idx = idx;
    n.Typ = typ;
    n.Name = std::move(name);
    kb.Nodes.push_back(std::move(n));
  };
  add(40, 41, 0, 0, u"Loop A"); // 40 and 41 are each other's parent
  add(41, 40, 0, 0, u"Loop B");
  add(42, 42, 0, 0, u"Own parent");
  add(43, 42, 1, 1, u"Below own parent");
  add(50, 0, 50, 1, u"");                                     // an empty title
  add(51, 0, 51, 1, UnicodeString(10000, u'\u00E9'));        // a very long one
  add(52, 0, 52, 0, u"Idx ties");
  add(53, 52, 7, 1, u"first of a tie");
  add(54, 52, 7, 1, u"second of a tie");
  TKBSchemaOptions schema;
  schema.NodeNameSize = 10000;
  Write(kb, schema, 32768); // a record of 10,000 characters needs the larger page
  const TFileMark before = MarkOf(Path);
  ASSERT_TRUE(Open());
  ShowWindow();
  for (const char16_t* id : {u"40", u"41", u"42", u"43"}) {
    SCOPED_TRACE(Utf16ToUtf8(id));
    Form().SelectNode(id);
    EXPECT_EQ(Tree().SelectedCount(), 0) << "a node whose parents loop is not below the top";
  }
  Form().SelectNode(u"51");
  EXPECT_EQ(Text(Tree(), Tree().FocusedNode()).size(), 10000);
  Form().SelectNode(u"50");
  EXPECT_EQ(FocusedID(), u"50");
  EXPECT_EQ(Text(Tree(), Tree().FocusedNode()), "");
  Form().SelectNode(u"54");
  EXPECT_EQ(FocusedID(), u"54");
  (void)Window().grab();
  QApplication::processEvents();
  EXPECT_TRUE(UI.Messages.empty());
  Form().CloseFile();
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(NoteTreeTest, ANodeTableWithoutByParentIDEndsInABox) {
  TKBSchemaOptions schema;
  schema.NodeByParentID = false;
  Write(KitchenBase(), schema);
  const TFileMark before = MarkOf(Path);
  EXPECT_FALSE(Open());
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].DlgType, mtError);
  EXPECT_EQ(UI.Messages[0].Caption, u"Cookbook.qzr");
  EXPECT_FALSE(Form().DataBase->Connected()) << "the database is closed after the box";
  Form().SelectNode(u"2");
  ShowWindow();
  QApplication::processEvents();
  EXPECT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(NoteTreeTest, ErrorsInsideTreeEventsReachTheErrorBoxNotQt) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  TVirtualNode* top = Tree().GetFirst();
  ASSERT_TRUE(top);
  // The table goes away under the tree: every read that a tree event makes now fails.
  Form().NodeTable->Close();
  TVirtualNode* first = Tree().GetFirstChild(top);
  ASSERT_TRUE(first) << "the node stays, without data";
  EXPECT_EQ(NodeData(first), nullptr);
  EXPECT_TRUE(UI.Messages.empty()) << "the box waits until Qt's call has returned";
  ShowWindow();
  QApplication::processEvents();
  ASSERT_GE(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].Caption, Window().Caption());
  EXPECT_EQ(UI.Messages[0].DlgType, mtError);
  EXPECT_FALSE(UI.Messages[0].Text.empty());
  // One box for each kind of failure, not one for each node painted.
  std::set<UnicodeString> texts;
  for (const auto& m : UI.Messages)
    EXPECT_TRUE(texts.insert(m.Text).second) << Utf16ToUtf8(m.Text);
  // A node that failed is not read again at every paint.
  const size_t boxes = UI.Messages.size();
  (void)Window().grab();
  QApplication::processEvents();
  EXPECT_EQ(UI.Messages.size(), boxes);
}

// The "ByParentID" index damaged by Python (tests/tools/kb_damage.py, which reads the file format with
// struct): where the index and the rows disagree the tree says "The file is damaged!" once instead of
// showing a folder emptier than it is, and the engine's own errors reach the box.
TEST_F(NoteTreeTest, ADamagedByParentIDIndexIsReportedNotShownAsEmptyFolders) {
  if (std::string(QZR_PYTHON).empty())
    GTEST_SKIP() << "python3 is not available";
  const struct {
    const char* Damage; // kb_damage.py command
    const char16_t* Select;
    const char* Box;    // the box expected, once
  } cases[] = {
      // Cakes' two entries lead to one record twice: the count of 2 is not filled by the statement's row.
      {"reslot 3 1", u"3", "The file is damaged!"},
      // Cakes' children filed under Empty: Empty's rows belong to another parent.
      {"rekey 3 6", u"6", "The file is damaged!"},
      // Cakes' entries lead to no record at all: the engine's error.
      {"reslot 3 200", u"3", "Cannot retrieve record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Damage);
    Main.reset();
    Write(KitchenBase());
    int status = -1;
    const std::string out = qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR +
                                                    "/tests/tools/kb_damage.py' '" + Path + "' " + c.Damage,
                                                status);
    ASSERT_EQ(status, 0) << out;
    const TFileMark before = MarkOf(Path);
    UI.Messages.clear();
    ASSERT_TRUE(Open());
    ShowWindow();
    // The folder is selected, opened, painted, listed and selected again from the list.
    for (int round = 0; round < 2; ++round) {
      Form().SelectNode(c.Select);
      if (TVirtualNode* n = Find(c.Select))
        Tree().Expand(n);
      (void)Window().grab();
      QApplication::processEvents();
      Form().SelectNode(u"0");
      QApplication::processEvents();
    }
    std::map<std::string, int> boxes;
    for (const auto& m : UI.Messages) {
      EXPECT_EQ(m.DlgType, mtError);
      ++boxes[Utf16ToUtf8(m.Text)];
    }
    int expected = 0;
    for (const auto& [text, count] : boxes) {
      EXPECT_EQ(count, 1) << text;
      expected += text.find(c.Box) != std::string::npos;
    }
    EXPECT_EQ(expected, 1) << "boxes: " << boxes.size();
    EXPECT_LE(boxes.count("The file is damaged!"), 1u);
    Form().CloseFile();
    EXPECT_EQ(MarkOf(Path), before);
  }
}

// A node whose button promised children that its count does not find.
TEST_F(NoteTreeTest, AButtonOverNoChildrenSaysTheFileIsDamagedOnce) {
  Write(KitchenBase());
  ASSERT_TRUE(Open());
  TVirtualNode* top = Tree().GetFirst();
  std::vector<TVirtualNode*> childless;
  for (TVirtualNode* n = Tree().GetFirstChild(top); n; n = Tree().GetNextSibling(n))
    if (!n->HasChildren)
      childless.push_back(n); // Shopping and Empty
  ASSERT_EQ(childless.size(), 2u);
  for (TVirtualNode* n : childless) {
    n->HasChildren = true; // as a "ByParentID" index holding the node as a parent gives it
    Tree().Expand(n);
    EXPECT_EQ(n->ChildCount, 0);
    Tree().FlushEventErrors();
  }
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].Text, u"The file is damaged!");
  EXPECT_EQ(UI.Messages[0].Caption, Window().Caption());
}

// A random tree of 2,000 nodes from a description; Python's sqlite3 loads the same description and says
// which children every node has, in order.
TEST_F(NoteTreeTest, EveryLevelOfARandomTreeAgreesWithSQLite) {
  std::mt19937 random(31);
  struct TLine {
    int Depth;
    bool Folder;
  };
  std::vector<TLine> lines;
  std::vector<int> openDepths; // depths at which a folder may take children
  std::ostringstream description;
  int depth = 0;
  for (int id = 1; id <= 2000; ++id) {
    // The next line goes up any number of levels, or one below the last folder.
    const bool lastIsFolder = !lines.empty() && lines.back().Folder;
    if (lastIsFolder && random() % 3 != 0)
      depth = lines.back().Depth + 1;
    else if (depth > 0)
      depth = static_cast<int>(random() % static_cast<unsigned>(depth + 1));
    const bool folder = random() % 3 == 0;
    lines.push_back({depth, folder});
    description << std::string(static_cast<size_t>(depth) * 2, ' ') << (folder ? "folder" : "note") << ' ' << id
                << " Node " << id << (random() % 7 == 0 ? " \xC3\xA9t\xC3\xA9" : "") << "\n";
  }
  const std::string descPath = Dir.File("random.txt");
  {
    const std::string text = description.str();
    qzrtest::WriteAll(descPath, std::vector<unsigned char>(text.begin(), text.end()));
  }
  TKnowledgeBase kb = LoadKnowledgeBaseDescription(descPath);
  // Rows stored in a shuffled order: the order among siblings comes from Idx alone.
  std::shuffle(kb.Nodes.begin(), kb.Nodes.end(), random);
  Write(kb);

  const std::string script =
      "import os, re, sqlite3\n"
      "db = sqlite3.connect(':memory:')\n"
      "db.execute('CREATE TABLE NODE (ID INTEGER, ParentID INTEGER, Idx INTEGER, NAME TEXT)')\n"
      "stack = []  # (indent, id)\n"
      "count = {}\n"
      "for line in open(os.environ['QZR_INPUT'], encoding='utf-8'):\n"
      "    if not line.strip(): continue\n"
      "    indent = len(line) - len(line.lstrip(' '))\n"
      "    kind, nid, title = line.strip().split(' ', 2)\n"
      "    while stack and stack[-1][0] >= indent: stack.pop()\n"
      "    parent = stack[-1][1] if stack else 0\n"
      "    idx = count.get(parent, 0); count[parent] = idx + 1\n"
      "    db.execute('INSERT INTO NODE VALUES (?, ?, ?, ?)', (int(nid), parent, idx, title))\n"
      "    stack.append((indent, int(nid)))\n"
      "for (pid,) in db.execute('SELECT 0 UNION SELECT ID FROM NODE ORDER BY 1'):\n"
      "    kids = [str(r[0]) for r in db.execute('SELECT ID FROM NODE WHERE ParentID=? ORDER BY Idx', (pid,))]\n"
      "    n = db.execute('SELECT COUNT(*) FROM NODE WHERE ParentID=?', (pid,)).fetchone()[0]\n"
      "    print(pid, n, ' '.join(kids))\n";
  const std::vector<unsigned char> input = ReadAll(descPath);
  const std::optional<std::string> out = qzrtest::RunPython(script, input);
  if (!out)
    GTEST_SKIP() << "python3 with sqlite3 is not available";
  std::map<std::string, std::string> expected;
  std::istringstream rows(*out);
  for (std::string line; std::getline(rows, line);) {
    const size_t space = line.find(' ');
    expected[line.substr(0, space)] = line.substr(space + 1);
  }
  ASSERT_EQ(expected.size(), 2001u);

  ASSERT_TRUE(Open());
  // Every node of the tree, every level opened: its child count and its children's IDs in order.
  std::map<std::string, std::string> seen;
  std::vector<TVirtualNode*> todo{Tree().GetFirst()};
  while (!todo.empty()) {
    TVirtualNode* n = todo.back();
    todo.pop_back();
    Tree().Expand(n);
    std::string ids;
    int count = 0;
    for (TVirtualNode* c = Tree().GetFirstChild(n); c; c = Tree().GetNextSibling(c)) {
      const TNodeRec* rec = NodeData(c);
      ASSERT_TRUE(rec);
      ids += (count++ ? " " : "") + Utf16ToUtf8(rec->ID);
      todo.push_back(c);
    }
    EXPECT_EQ(count, n->ChildCount);
    seen[Utf16ToUtf8(NodeData(n)->ID)] = std::to_string(count) + " " + ids;
  }
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [id, children] : expected)
    EXPECT_EQ(seen[id], children) << "children of " << id;
  // The folder list agrees at every folder too.
  int folders = 0;
  for (const auto& [id, children] : expected) {
    Form().SelectNode(Utf8ToUtf16(id));
    const TNodeRec* focused = NodeData(Tree().FocusedNode());
    ASSERT_TRUE(focused) << id;
    if (focused->Typ == 1)
      continue;
    ++folders;
    std::string ids;
    const int rows = Side().model()->rowCount();
    for (int i = 0; i < rows; ++i) {
      TVirtualNode* entry = Side().TopNode(i);
      Side().InitNode(*entry);
      ids += (i ? " " : "") + (NodeData(entry) ? Utf16ToUtf8(NodeData(entry)->ID) : std::string("?"));
    }
    EXPECT_EQ(std::to_string(rows) + " " + ids, children) << "folder list of " << id;
  }
  EXPECT_GT(folders, 100);
}

// The window as the user sees it: shown, painted (the grab is the screenshot), with the sample's top-level
// titles under its top node.
TEST_F(NoteTreeTest, TheWindowShowsTheSamplesTree) {
  const TKnowledgeBase sample = SampleKnowledgeBase();
  Write(sample);
  Window({u"qzrviewer", Utf8ToUtf16(Path)});
  Window().resize(800, 600);
  ASSERT_TRUE(qzrtest::ShowOnScreen(Window()));
  const QPixmap shot = Window().grab();
  ASSERT_FALSE(shot.isNull());
  // QZR_SCREENSHOT=file.png keeps the picture, to look at by eye.
  if (const char* out = std::getenv("QZR_SCREENSHOT"))
    shot.save(QString::fromLocal8Bit(out));
  EXPECT_EQ(shot.size(), Window().size());
  std::vector<QString> expected;
  for (const TKBNode& n : sample.Nodes)
    if (n.ParentID == 0)
      expected.push_back(ToQString(n.Name));
  TVirtualNode* top = Tree().TopNode(0);
  ASSERT_TRUE(top && top->Initialized) << "the painted window read the top node";
  EXPECT_EQ(Text(Tree(), top), "Cookbook");
  std::vector<QString> shown;
  for (int i = 0; i < top->ChildCount; ++i) {
    TVirtualNode* n = top->Children[static_cast<size_t>(i)].get();
    ASSERT_TRUE(n && n->Initialized) << "row " << i << " was painted";
    shown.push_back(Text(Tree(), n));
  }
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(Tree().isVisible());
  EXPECT_TRUE(Tree().visualRect(Tree().IndexOf(top)).intersects(Tree().viewport()->rect()));
  EXPECT_EQ(FocusedID(), u"0") << "node 0 is selected after a command-line open";
  EXPECT_GE(SideTitles().size(), 1u);
}

} // namespace
} // namespace qzr::NoteTree_test
