// The virtual string tree's layouts: rows read while Qt paints or sizes the column change buttons only, so
// their layout waits for the work at hand instead of being run again by every scroll of that work.
#include "widgets/VirtualTree.h"

#include <QApplication>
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

} // namespace
