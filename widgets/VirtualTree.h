// A virtual string tree: a QTreeView over a lazy model whose nodes know nothing until the owner's events
// tell them. A node is initialised (OnInitNode) the first time it is shown or reached through the API, its
// children are counted (OnInitChildren) only when it is expanded, and its text and image are asked for
// (OnGetText, OnGetImageIndex) whenever it is painted. Each node carries a data block of the owner's
// (TVirtualNode::Data), empty until OnInitNode fills it.
//
// No exception ever leaves an event into Qt: an event that raises is caught, its node is left as far as
// it got (an initialisation that failed counts as done, so that painting does not ask again and again),
// and the errors are handed to OnEventError after the Qt call that met them has returned.
//
// Invariants:
// 1. A node exists as an object only once the view or the API reached it; a node's children are counted
//    at most once (until Clear).
// 2. The invisible root's children are the top-level nodes; a top-level node's Parent is the root, and
//    OnInitNode gets nullptr as its parent.
// 3. The focused node is the view's current index; OnFocusChanging may refuse a change before it
//    happens, OnFocusChanged runs after every real change.
#pragma once

#include "platform/Strings.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QTreeView>

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace qzr {

// Initial states an OnInitNode handler may give a node.
enum : uint8_t { ivsNone = 0, ivsExpanded = 1, ivsHasChildren = 2 };
using TVirtualNodeInitStates = uint8_t;

struct TVirtualNode {
  TVirtualNode* Parent = nullptr; // the invisible root for top-level nodes; nullptr for the root itself
  int Index = 0;                  // among its siblings
  bool Initialized = false;
  bool ChildrenInitialized = false;
  bool HasChildren = false; // shows an expand button before its children are counted
  bool Expanded = false;    // open in the view
  std::any Data;            // the owner's; empty until OnInitNode fills it
  int ChildCount = 0;
  std::vector<std::unique_ptr<TVirtualNode>> Children; // ChildCount slots, made when first reached
};

class TVirtualTreeModel;

class TVirtualStringTree : public QTreeView {
  Q_OBJECT

public:
  explicit TVirtualStringTree(QWidget* Parent = nullptr);
  ~TVirtualStringTree() override;

  // Events. Node pointers stay valid until Clear or SetRootNodeCount.
  std::function<void(TVirtualNode* ParentNode, TVirtualNode& Node, TVirtualNodeInitStates& InitialStates)> OnInitNode;
  std::function<void(TVirtualNode& Node, uint32_t& ChildCount)> OnInitChildren;
  std::function<void(TVirtualNode& Node, UnicodeString& CellText)> OnGetText;
  std::function<void(TVirtualNode& Node, int& ImageIndex)> OnGetImageIndex;
  std::function<void(TVirtualNode& Node, bool& Allowed)> OnCollapsing;
  std::function<void(TVirtualNode* OldNode, TVirtualNode* NewNode, bool& Allowed)> OnFocusChanging;
  std::function<void(TVirtualNode* Node)> OnFocusChanged;
  std::function<void(TVirtualNode& Node)> OnFreeNode;
  // The errors that events raised, handed on once Qt's own call has returned. Without a handler they are
  // dropped.
  std::function<void(const std::vector<std::exception_ptr>& Errors)> OnEventError;

  // Images by index; an index outside the list shows none.
  void SetImages(std::vector<QIcon> Images) { FImages = std::move(Images); }

  // Updates: while one is open the view does not repaint.
  void BeginUpdate();
  void EndUpdate();
  // Frees every node (OnFreeNode for each) and leaves an empty tree.
  void Clear();
  // Frees every node and makes Count new, uninitialised top-level nodes.
  void SetRootNodeCount(uint32_t Count);
  uint32_t RootNodeCount() const;

  // The API initialises the nodes it returns, as the view does for the nodes it shows.
  TVirtualNode* GetFirst();
  TVirtualNode* GetFirstChild(TVirtualNode* Node);
  TVirtualNode* GetNextSibling(TVirtualNode* Node);
  // Counts the children (once) and opens the node in the view.
  void Expand(TVirtualNode* Node);
  TVirtualNode* FocusedNode() const;
  // Makes Node the focused node as a click would (the focus events run); nullptr removes the focus.
  void SetFocusedNode(TVirtualNode* Node);
  void SetSelected(TVirtualNode* Node, bool Value);
  bool Selected(TVirtualNode* Node) const;
  int SelectedCount() const;
  // Scrolls so that Node's row lies in the middle of the view, and sideways only when its image and text
  // are out of view (neither all in view nor starting in the view's left half): they are then centred, or
  // start at the left edge when they are wider than the view (their start is never left out of view).
  void ScrollIntoViewCentred(TVirtualNode* Node);
  // The node's image and text as painted, in viewport coordinates; empty for a node not laid out.
  QRect NodeRect(TVirtualNode* Node) const;
  // Qt's scrolling to an item (a click, the keyboard, ScrollIntoViewCentred): vertically as Qt does;
  // sideways only when the item's image and text are out of view as ScrollIntoViewCentred says, and never
  // so that their start is cut (Qt itself would move to the whole column, which a deep tree makes wider
  // than the view).
  void scrollTo(const QModelIndex& Index, ScrollHint Hint = EnsureVisible) override;

protected:
  // Home and Ctrl+Home go to the first row that may take the focus (OnFocusChanging may refuse the first),
  // End and Ctrl+End to the last; with or without Ctrl they select the row they reach. No key moves onto a
  // row whose focus is refused: it goes to the nearest row towards the focused one that takes it, or stays.
  QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& Index,
                                                       const QEvent* Event = nullptr) const override;
  // A click on a row that OnFocusChanging refuses does nothing at all: Qt would take the row as the anchor
  // of the range that Shift with the keys draws next, and that range would then take the refused row in.
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  // A drag draws its range no further than the last row towards the pointer that takes the focus.
  void mouseMoveEvent(QMouseEvent* Event) override;

public:

  // Between the view and the nodes.
  QModelIndex IndexOf(const TVirtualNode* Node) const;
  TVirtualNode* NodeOf(const QModelIndex& Index) const;
  TVirtualNode* TopNode(int Row);
  // Initialises Node if it has not been; true when that ran now.
  bool InitNode(TVirtualNode& Node);
  // The node of a child slot, made when first reached (not initialised).
  TVirtualNode* ChildAt(TVirtualNode& Parent, int Row);

  // Events left unhandled so far (run by a queued call); tests may run them at once.
  void FlushEventErrors();

  // How often the owner's events ran: what the view asked for, and nothing more.
  struct TStats {
    int64_t InitNode = 0;
    int64_t InitChildren = 0;
  };
  const TStats& Stats() const { return FStats; }

private:
  friend class TVirtualTreeModel;
  friend class TVirtualSelectionModel;
  // Whether OnFocusChanging refuses moving the focus from the focused row to Index (asked only for another row).
  bool FocusRefused(const QModelIndex& Index);
  // Runs an event; an error it raises is kept for OnEventError.
  template <class F>
  bool Call(F&& Event) noexcept;
  void InitChildren(TVirtualNode& Node);
  void FreeNodes(TVirtualNode& Node) noexcept;
  void NodeExpanded(const QModelIndex& Index);
  void NodeCollapsed(const QModelIndex& Index);
  void QueueRelayout();
  // Moves the view sideways to the item's image and text when they are not all in view: centred (or,
  // wider than the view, from their start), or by the least that shows them; their start stays in view.
  void ShowSideways(const QModelIndex& Index, bool Centre);

  TVirtualTreeModel* FModel;
  TVirtualNode FRoot;
  std::vector<QIcon> FImages;
  std::vector<std::exception_ptr> FPendingErrors;
  bool FFlushQueued = false;
  bool FRelayoutQueued = false;
  int FUpdateCount = 0;
  bool FAllowCollapse = false; // a collapse the tree makes itself (Clear)
  bool FPressDropped = false;   // the press on a refused row, whose release goes too
  QPersistentModelIndex FPressAllowed; // the row the press asked about and may focus without asking again
  TStats FStats;
};

} // namespace qzr
