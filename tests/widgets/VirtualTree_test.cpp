// The virtual string tree's layouts: rows read while Qt paints or sizes the column change buttons only, so
// their layout waits for the work at hand instead of being run again by every scroll of that work.
#include "widgets/VirtualTree.h"

#include "platform/Strings.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

using namespace qzr;

namespace {

class TCountingTree : public TVirtualStringTree {
public:
  using TVirtualStringTree::TVirtualStringTree;
  int Layouts = 0;
  void doItemsLayout() override {
    ++Layouts;
    TVirtualStringTree::doItemsLayout();
  }
};

// Top-level folders of Count notes each; only the folders have children.
void MakeFolders(TCountingTree& Tree, uint32_t Folders, uint32_t Count) {
  Tree.OnInitNode = [](TVirtualNode* Parent, TVirtualNode&, TVirtualNodeInitStates& States) {
    if (!Parent)
      States |= ivsHasChildren;
  };
  Tree.OnInitChildren = [Count](TVirtualNode&, uint32_t& ChildCount) { ChildCount = Count; };
  Tree.OnGetText = [](TVirtualNode& Node, UnicodeString& Text) {
    Text = (Node.Parent && Node.Parent->Parent ? u"Note " : u"Folder ") + Utf8ToUtf16(std::to_string(Node.Index));
  };
  Tree.SetRootNodeCount(Folders);
}

TEST(VirtualTree, ScrollsWithinOneTaskShareOneLayoutForTheRowsTheyRead) {
  TCountingTree tree;
  MakeFolders(tree, 10, 100);
  tree.resize(240, 200);
  tree.show();
  QApplication::processEvents();
  (void)tree.grab(); // the rows in view are read while Qt paints them
  QApplication::processEvents();

  // One task: open a folder, reach a note in it and centre it, folder after folder, as selecting nodes
  // one after another does. Opening a folder sizes the column on the rows the last scroll brought into
  // view, which Qt reads then.
  const int before = tree.Layouts;
  TVirtualNode* note = nullptr;
  for (int folder = 0; folder < 10; ++folder) {
    TVirtualNode* f = tree.TopNode(folder);
    ASSERT_TRUE(f);
    tree.Expand(f);
    note = tree.ChildAt(*f, 50);
    ASSERT_TRUE(note);
    tree.InitNode(*note);
    tree.ScrollIntoViewCentred(note);
  }
  EXPECT_LE(tree.Layouts - before, 1) << "a layout for every scroll";

  // Once the task is done the view is laid out for the buttons that went, and stays consistent.
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
  EXPECT_GT(tree.Layouts, before);
  const QModelIndex last = tree.IndexOf(note);
  EXPECT_FALSE(tree.model()->hasChildren(last));
  EXPECT_TRUE(tree.viewport()->rect().intersects(tree.visualRect(last))) << "the last note centred stays in view";
}

// A chain of folders 12 deep, each folder's last child the next folder: deep nodes stand far right.
TEST(VirtualTree, CentringMovesSidewaysOnlyForANodeNotAllInViewAndNeverCutsALabelsStart) {
  TCountingTree tree;
  tree.OnInitNode = [](TVirtualNode*, TVirtualNode&, TVirtualNodeInitStates& States) { States |= ivsHasChildren; };
  tree.OnInitChildren = [](TVirtualNode&, uint32_t& ChildCount) { ChildCount = 3; };
  tree.OnGetText = [](TVirtualNode& Node, UnicodeString& Text) {
    int depth = 0;
    for (TVirtualNode* p = Node.Parent; p && p->Parent; p = p->Parent) ++depth;
    Text = u"Node " + Utf8ToUtf16(std::to_string(depth)) + u"." + Utf8ToUtf16(std::to_string(Node.Index));
    if (depth == 1) Text += u" with a title much longer than the view is wide";
  };
  tree.SetRootNodeCount(1);
  tree.resize(200, 300);
  tree.show();
  std::vector<TVirtualNode*> chain{tree.TopNode(0)};
  for (int depth = 1; depth < 12; ++depth) {
    tree.Expand(chain.back());
    chain.push_back(tree.ChildAt(*chain.back(), 2));
    ASSERT_TRUE(chain.back());
    tree.InitNode(*chain.back());
  }
  QApplication::processEvents();
  (void)tree.grab();
  QScrollBar* bar = tree.horizontalScrollBar();
  const int view = tree.viewport()->width();
  auto inView = [&](TVirtualNode* node) {
    const QRect box = tree.NodeRect(node);
    return box.left() >= 0 && box.right() < view;
  };
  // A shallow node in view: no sideways move, though its long title runs past the view's end.
  bar->setValue(0);
  ASSERT_GT(tree.NodeRect(chain[1]).right(), view);
  tree.ScrollIntoViewCentred(chain[1]);
  EXPECT_EQ(bar->value(), 0);
  // The deepest node is out of view: the view moves to it, and it ends in view.
  tree.ScrollIntoViewCentred(chain.back());
  EXPECT_GT(bar->value(), 0);
  EXPECT_TRUE(inView(chain.back()));
  // A node in view there keeps the view still.
  const int there = bar->value();
  TVirtualNode* near = chain[chain.size() - 2];
  ASSERT_TRUE(inView(near));
  tree.ScrollIntoViewCentred(near);
  EXPECT_EQ(bar->value(), there);
  // So does selecting it as a click does (Qt scrolls to the current item).
  tree.setCurrentIndex(tree.IndexOf(near));
  EXPECT_EQ(bar->value(), there);
  // Back to a shallow node whose start is cut: its start shows again.
  tree.ScrollIntoViewCentred(chain[0]);
  EXPECT_GE(tree.NodeRect(chain[0]).left(), 0);
}

} // namespace

// Home and Ctrl+Home focus the first node, End and Ctrl+End the last one shown (the last child of an open
// last folder), as the arrow keys do one row at a time.
TEST(VirtualTree, HomeAndEndKeysFocusTheFirstAndLastNodes) {
  TCountingTree tree;
  MakeFolders(tree, 5, 3);
  tree.resize(240, 200);
  tree.show();
  QApplication::processEvents();
  tree.setFocus();
  tree.Expand(tree.TopNode(4));
  QApplication::processEvents();
  TVirtualNode* last = tree.ChildAt(*tree.TopNode(4), 2);
  ASSERT_TRUE(last);
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    bool First;
  } cases[] = {{Qt::Key_Home, Qt::NoModifier, true},
               {Qt::Key_End, Qt::NoModifier, false},
               {Qt::Key_Home, Qt::ControlModifier, true},
               {Qt::Key_End, Qt::ControlModifier, false}};
  for (const auto& c : cases) {
    tree.SetFocusedNode(tree.TopNode(2));
    QTest::keyClick(&tree, c.Key, c.Modifiers);
    EXPECT_EQ(tree.FocusedNode(), c.First ? tree.TopNode(0) : last) << c.Key << " " << c.Modifiers;
  }
}

// In a tree that selects many nodes (the note tree), Shift+Home and Shift+End extend the selection from the
// focused node to the first and the last node, as Shift+Down extends it by one; without Shift they select
// the one node they reach.
TEST(VirtualTree, ShiftHomeAndShiftEndExtendTheSelection) {
  TCountingTree tree;
  tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
  MakeFolders(tree, 5, 3);
  tree.resize(240, 200);
  tree.show();
  QApplication::processEvents();
  tree.setFocus();
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int Selected;
  } cases[] = {{Qt::Key_Home, Qt::ShiftModifier, 3},
               {Qt::Key_End, Qt::ShiftModifier, 3},
               {Qt::Key_Down, Qt::ShiftModifier, 2},
               {Qt::Key_Home, Qt::NoModifier, 1},
               {Qt::Key_End, Qt::NoModifier, 1}};
  for (const auto& c : cases) {
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(tree.model()->index(2, 0)).center());
    ASSERT_EQ(tree.FocusedNode(), tree.TopNode(2));
    ASSERT_EQ(tree.SelectedCount(), 1);
    QTest::keyClick(&tree, c.Key, c.Modifiers);
    EXPECT_EQ(tree.SelectedCount(), c.Selected) << c.Key << " " << c.Modifiers;
    EXPECT_TRUE(tree.Selected(c.Key == Qt::Key_Home ? tree.TopNode(0) : c.Key == Qt::Key_End ? tree.TopNode(4) : tree.TopNode(3)))
        << c.Key << " " << c.Modifiers;
  }
}
