// The virtual string tree: its lazy model, its focus rules and its API.
#include "widgets/VirtualTree.h"

#include "widgets/QtStrings.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QScrollBar>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <climits>
#include <utility>

namespace qzr {

namespace {

// More rows than a view can take in; a count beyond it is cut rather than wrapped to a negative row count.
constexpr uint32_t MaxChildCount = INT_MAX / 4;

} // namespace

template <class F>
bool TVirtualStringTree::Call(F&& Event) noexcept {
  try {
    Event();
    return true;
  } catch (...) {
    try {
      FPendingErrors.push_back(std::current_exception());
      if (!FFlushQueued) {
        FFlushQueued = true;
        QMetaObject::invokeMethod(this, [this] { FlushEventErrors(); }, Qt::QueuedConnection);
      }
    } catch (...) {
      // Out of memory while keeping the error: it is lost, the tree goes on.
    }
    return false;
  }
}

// ----- The model ---------------------------------------------------------------------------------------------

class TVirtualTreeModel : public QAbstractItemModel {
public:
  explicit TVirtualTreeModel(TVirtualStringTree& Tree) : QAbstractItemModel(&Tree), FTree(Tree) {}

  // Work done while Qt asks the model: a node that wants to start expanded must wait until Qt is done.
  bool InQtCall() const { return FDepth > 0; }

  template <class F>
  void Reset(F&& Body) {
    beginResetModel();
    Body();
    endResetModel();
  }
  void BeginInsert(const QModelIndex& Parent, int Count) { beginInsertRows(Parent, 0, Count - 1); }
  void EndInsert() { endInsertRows(); }
  QModelIndex MakeIndex(int Row, TVirtualNode* Node) const { return createIndex(Row, 0, Node); }
  void DecorationChanged(const QModelIndex& Index) { emit dataChanged(Index, Index, {Qt::DecorationRole}); }

  QModelIndex index(int Row, int Column, const QModelIndex& Parent) const override {
    TVirtualNode* p = Parent.isValid() ? FTree.NodeOf(Parent) : &FTree.FRoot;
    if (Column != 0 || Row < 0 || !p || Row >= p->ChildCount)
      return {};
    return createIndex(Row, 0, FTree.ChildAt(*p, Row));
  }

  QModelIndex parent(const QModelIndex& Child) const override {
    const TVirtualNode* n = FTree.NodeOf(Child);
    if (!n || !n->Parent || n->Parent == &FTree.FRoot)
      return {};
    return createIndex(n->Parent->Index, 0, n->Parent);
  }

  int rowCount(const QModelIndex& Parent) const override {
    if (Parent.column() > 0)
      return 0;
    const TVirtualNode* p = Parent.isValid() ? FTree.NodeOf(Parent) : &FTree.FRoot;
    return p ? p->ChildCount : 0;
  }

  int columnCount(const QModelIndex&) const override { return 1; }

  bool hasChildren(const QModelIndex& Parent) const override {
    if (!Parent.isValid())
      return FTree.FRoot.ChildCount > 0;
    const TVirtualNode* n = FTree.NodeOf(Parent);
    if (!n)
      return false;
    // Qt asks this of every row it lays out, shown or not. A node not yet read is taken to have
    // children; once it is read the view is laid out again (InitNode).
    if (!n->Initialized)
      return true;
    return n->ChildrenInitialized ? n->ChildCount > 0 : n->HasChildren;
  }

  bool canFetchMore(const QModelIndex& Parent) const override {
    TVirtualNode* n = FTree.NodeOf(Parent);
    if (!n)
      return false;
    const TDepth depth(*this);
    FTree.InitNode(*n);
    return !n->ChildrenInitialized && n->HasChildren;
  }

  void fetchMore(const QModelIndex& Parent) override {
    if (TVirtualNode* n = FTree.NodeOf(Parent)) {
      const TDepth depth(*this);
      FTree.InitChildren(*n);
    }
  }

  QVariant data(const QModelIndex& Index, int Role) const override {
    TVirtualNode* n = FTree.NodeOf(Index);
    if (!n || (Role != Qt::DisplayRole && Role != Qt::DecorationRole))
      return {};
    const TDepth depth(*this);
    FTree.InitNode(*n);
    if (Role == Qt::DisplayRole) {
      UnicodeString text;
      if (FTree.OnGetText)
        FTree.Call([&] { FTree.OnGetText(*n, text); });
      return ToQString(text);
    }
    int image = -1;
    if (FTree.OnGetImageIndex)
      FTree.Call([&] { FTree.OnGetImageIndex(*n, image); });
    if (image < 0 || static_cast<size_t>(image) >= FTree.FImages.size())
      return {};
    return FTree.FImages[static_cast<size_t>(image)];
  }

  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

private:
  struct TDepth {
    explicit TDepth(const TVirtualTreeModel& M) : Model(M) { ++Model.FDepth; }
    ~TDepth() { --Model.FDepth; }
    const TVirtualTreeModel& Model;
  };
  TVirtualStringTree& FTree;
  mutable int FDepth = 0;
};

// ----- Focus -------------------------------------------------------------------------------------------------

// Asks the tree before the focus moves. A refused move also drops the selection that the same click
// would make next.
class TVirtualSelectionModel : public QItemSelectionModel {
public:
  TVirtualSelectionModel(TVirtualStringTree& Tree, QAbstractItemModel* Model)
      : QItemSelectionModel(Model, &Tree), FTree(Tree) {}

  void setCurrentIndex(const QModelIndex& Index, QItemSelectionModel::SelectionFlags Command) override {
    const bool asked = FTree.FPressAllowed.isValid() && FTree.FPressAllowed == Index;
    FTree.FPressAllowed = QPersistentModelIndex();
    if (Index != currentIndex() && FTree.OnFocusChanging && !asked) {
      bool allowed = true;
      TVirtualNode* oldNode = FTree.NodeOf(currentIndex());
      TVirtualNode* newNode = FTree.NodeOf(Index);
      FTree.Call([&] { FTree.OnFocusChanging(oldNode, newNode, allowed); });
      if (!allowed) {
        FRefused = Index;
        return;
      }
    }
    FRefused = QPersistentModelIndex();
    QItemSelectionModel::setCurrentIndex(Index, Command);
  }

  using QItemSelectionModel::select;
  void select(const QItemSelection& Selection, QItemSelectionModel::SelectionFlags Command) override {
    if (FRefused.isValid() && Selection.contains(FRefused)) {
      FRefused = QPersistentModelIndex();
      return;
    }
    QItemSelectionModel::select(Selection, Command);
  }

private:
  TVirtualStringTree& FTree;
  QPersistentModelIndex FRefused;
};

// ----- The tree ----------------------------------------------------------------------------------------------

TVirtualStringTree::TVirtualStringTree(QWidget* Parent) : QTreeView(Parent), FModel(new TVirtualTreeModel(*this)) {
  FRoot.Initialized = true;
  FRoot.ChildrenInitialized = true;
  setHeaderHidden(true);
  // One height for every row: the view then asks only the rows it paints for their text.
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setModel(FModel);
  // The column is as wide as the texts of the rows in view (no others are asked), so that a long title
  // scrolls sideways rather than being cut.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  header()->setResizeContentsPrecision(0);
  QItemSelectionModel* old = selectionModel();
  setSelectionModel(new TVirtualSelectionModel(*this, FModel));
  delete old;
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current, const QModelIndex&) {
            TVirtualNode* node = NodeOf(Current);
            if (OnFocusChanged)
              Call([&] { OnFocusChanged(node); });
          });
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& Index) { NodeExpanded(Index); });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& Index) { NodeCollapsed(Index); });
}

TVirtualStringTree::~TVirtualStringTree() {
  // The owner's handlers may belong to an object already half gone: the nodes go without events.
  OnInitNode = nullptr;
  OnInitChildren = nullptr;
  OnGetText = nullptr;
  OnGetImageIndex = nullptr;
  OnCollapsing = nullptr;
  OnFocusChanging = nullptr;
  OnFocusChanged = nullptr;
  OnFreeNode = nullptr;
  OnEventError = nullptr;
}

void TVirtualStringTree::BeginUpdate() {
  if (FUpdateCount++ == 0)
    setUpdatesEnabled(false);
}

void TVirtualStringTree::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0)
    setUpdatesEnabled(true);
}

void TVirtualStringTree::FreeNodes(TVirtualNode& Node) noexcept {
  for (std::unique_ptr<TVirtualNode>& child : Node.Children) {
    if (!child)
      continue;
    FreeNodes(*child);
    if (child->Initialized && OnFreeNode) {
      try {
        OnFreeNode(*child);
      } catch (...) {
        // Freeing goes on whatever a handler says.
      }
    }
  }
  Node.Children.clear();
  Node.ChildCount = 0;
}

void TVirtualStringTree::Clear() { SetRootNodeCount(0); }

void TVirtualStringTree::SetRootNodeCount(uint32_t Count) {
  Count = std::min(Count, MaxChildCount);
  FAllowCollapse = true;
  FModel->Reset([&] {
    FreeNodes(FRoot);
    FRoot.ChildCount = static_cast<int>(Count);
    FRoot.Children.resize(Count);
  });
  FAllowCollapse = false;
}

uint32_t TVirtualStringTree::RootNodeCount() const { return static_cast<uint32_t>(FRoot.ChildCount); }

TVirtualNode* TVirtualStringTree::ChildAt(TVirtualNode& Parent, int Row) {
  if (Row < 0 || Row >= Parent.ChildCount)
    return nullptr;
  std::unique_ptr<TVirtualNode>& slot = Parent.Children[static_cast<size_t>(Row)];
  if (!slot) {
    slot = std::make_unique<TVirtualNode>();
    slot->Parent = &Parent;
    slot->Index = Row;
  }
  return slot.get();
}

QModelIndex TVirtualStringTree::IndexOf(const TVirtualNode* Node) const {
  if (!Node || Node == &FRoot || !Node->Parent)
    return {};
  return FModel->MakeIndex(Node->Index, const_cast<TVirtualNode*>(Node));
}

TVirtualNode* TVirtualStringTree::NodeOf(const QModelIndex& Index) const {
  if (!Index.isValid() || Index.model() != FModel)
    return nullptr;
  return static_cast<TVirtualNode*>(Index.internalPointer());
}

TVirtualNode* TVirtualStringTree::TopNode(int Row) { return ChildAt(FRoot, Row); }

bool TVirtualStringTree::InitNode(TVirtualNode& Node) {
  if (Node.Initialized)
    return false;
  // Done from here on, whatever the handler does: a failed initialisation is not tried at every paint.
  Node.Initialized = true;
  ++FStats.InitNode;
  TVirtualNodeInitStates states = ivsNone;
  if (OnInitNode) {
    TVirtualNode* parent = Node.Parent == &FRoot ? nullptr : Node.Parent;
    Call([&] { OnInitNode(parent, Node, states); });
  }
  // Without children its button goes: the view took it to have children until now. Also when Qt asked
  // (painting, or sizing the column while it lays out), the layout waits for the work at hand: a layout
  // due at once would be run by the next scroll of that same work, again for every scroll that reads rows.
  if (states & ivsHasChildren)
    Node.HasChildren = true;
  else
    QueueRelayout();
  if (states & ivsExpanded) {
    if (FModel->InQtCall()) {
      // Qt is painting or laying out; the node opens as soon as it is done.
      QMetaObject::invokeMethod(
          this,
          [this, index = QPersistentModelIndex(IndexOf(&Node))] {
            if (index.isValid())
              expand(index);
          },
          Qt::QueuedConnection);
    } else {
      expand(IndexOf(&Node));
    }
  }
  return true;
}

void TVirtualStringTree::QueueRelayout() {
  // Buttons only: where the rows lie does not change, so one layout after the work at hand serves every
  // node read meanwhile (rather than one before each scroll made during that work).
  if (FRelayoutQueued)
    return;
  FRelayoutQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FRelayoutQueued = false;
        scheduleDelayedItemsLayout();
      },
      Qt::QueuedConnection);
}

void TVirtualStringTree::InitChildren(TVirtualNode& Node) {
  if (Node.ChildrenInitialized)
    return;
  Node.ChildrenInitialized = true;
  ++FStats.InitChildren;
  uint32_t count = static_cast<uint32_t>(Node.ChildCount);
  if (OnInitChildren)
    Call([&] { OnInitChildren(Node, count); });
  count = std::min(count, MaxChildCount);
  if (count == 0)
    return;
  FModel->BeginInsert(IndexOf(&Node), static_cast<int>(count));
  Node.Children.resize(count);
  Node.ChildCount = static_cast<int>(count);
  FModel->EndInsert();
}

void TVirtualStringTree::NodeExpanded(const QModelIndex& Index) {
  TVirtualNode* node = NodeOf(Index);
  if (!node)
    return;
  // A view that has not laid itself out yet records the expansion without asking for the children.
  InitChildren(*node);
  if (!node->Expanded) {
    node->Expanded = true;
    FModel->DecorationChanged(Index);
  }
}

void TVirtualStringTree::NodeCollapsed(const QModelIndex& Index) {
  TVirtualNode* node = NodeOf(Index);
  if (!node)
    return;
  bool allowed = true;
  if (OnCollapsing && !FAllowCollapse)
    Call([&] { OnCollapsing(*node, allowed); });
  if (!allowed) {
    // Qt asks nobody before it collapses; a refused collapse is undone before anything is painted.
    expand(Index);
    return;
  }
  if (node->Expanded) {
    node->Expanded = false;
    FModel->DecorationChanged(Index);
  }
}

TVirtualNode* TVirtualStringTree::GetFirst() {
  TVirtualNode* node = ChildAt(FRoot, 0);
  if (node)
    InitNode(*node);
  return node;
}

TVirtualNode* TVirtualStringTree::GetFirstChild(TVirtualNode* Node) {
  if (!Node)
    return GetFirst();
  InitNode(*Node);
  if (Node->HasChildren)
    InitChildren(*Node);
  TVirtualNode* child = ChildAt(*Node, 0);
  if (child)
    InitNode(*child);
  return child;
}

TVirtualNode* TVirtualStringTree::GetNextSibling(TVirtualNode* Node) {
  if (!Node || !Node->Parent)
    return nullptr;
  TVirtualNode* next = ChildAt(*Node->Parent, Node->Index + 1);
  if (next)
    InitNode(*next);
  return next;
}

void TVirtualStringTree::Expand(TVirtualNode* Node) {
  if (!Node || Node == &FRoot)
    return;
  InitNode(*Node);
  if (Node->HasChildren)
    InitChildren(*Node);
  expand(IndexOf(Node));
}

TVirtualNode* TVirtualStringTree::FocusedNode() const { return NodeOf(currentIndex()); }

void TVirtualStringTree::SetFocusedNode(TVirtualNode* Node) {
  selectionModel()->setCurrentIndex(IndexOf(Node), QItemSelectionModel::NoUpdate);
}

void TVirtualStringTree::SetSelected(TVirtualNode* Node, bool Value) {
  const QModelIndex index = IndexOf(Node);
  // Any selection call ends the range that Shift with the keys or the mouse is drawing from its anchor (its
  // next step would then only add to what is selected): a node that already is as asked is left alone.
  if (index.isValid() && selectionModel()->isSelected(index) != Value)
    selectionModel()->select(index, Value ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

bool TVirtualStringTree::Selected(TVirtualNode* Node) const {
  const QModelIndex index = IndexOf(Node);
  return index.isValid() && selectionModel()->isSelected(index);
}

int TVirtualStringTree::SelectedCount() const { return static_cast<int>(selectionModel()->selectedIndexes().size()); }

void TVirtualStringTree::ScrollIntoViewCentred(TVirtualNode* Node) {
  const QModelIndex index = IndexOf(Node);
  if (!index.isValid())
    return;
  scrollTo(index, QAbstractItemView::PositionAtCenter);
}

bool TVirtualStringTree::FocusRefused(const QModelIndex& Index) {
  if (!OnFocusChanging || !Index.isValid() || Index == currentIndex())
    return false;
  bool allowed = true;
  TVirtualNode* oldNode = NodeOf(currentIndex());
  TVirtualNode* newNode = NodeOf(Index);
  Call([&] { OnFocusChanging(oldNode, newNode, allowed); });
  return !allowed;
}

QModelIndex TVirtualStringTree::moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) {
  QModelIndex index = QTreeView::moveCursor(Action, Modifiers);
  const QModelIndex current = currentIndex();
  if (!OnFocusChanging || !index.isValid() || index == current)
    return index;
  // Qt takes the row a key moves to as the anchor of the range that Shift draws next, even where the focus
  // is refused there: the move passes refused rows over towards the focused row, and a move with none left
  // does nothing (Up onto a refused first row; Home and Page Up stop at the first row that takes the focus).
  const bool before = !current.isValid() || visualRect(index).top() < visualRect(current).top();
  for (; index.isValid() && index != current; index = before ? indexBelow(index) : indexAbove(index))
    if (!FocusRefused(index))
      return index;
  return current;
}

void TVirtualStringTree::mousePressEvent(QMouseEvent* Event) {
  FPressDropped = false;
  const QPoint at = Event->position().toPoint();
  const QModelIndex index = indexAt(at);
  // Only a press on the row's image and text moves the focus; the branch button left of them is Qt's own.
  if (index.isValid() && index != currentIndex() && OnFocusChanging && visualRect(index).contains(at)) {
    if (FocusRefused(index)) {
      FPressDropped = true;
      Event->accept();
      return;
    }
    FPressAllowed = index;
  }
  QTreeView::mousePressEvent(Event);
  FPressAllowed = QPersistentModelIndex();
}

void TVirtualStringTree::mouseMoveEvent(QMouseEvent* Event) {
  if (!(Event->buttons() & Qt::LeftButton) || !OnFocusChanging || FPressDropped || model()->rowCount() == 0) {
    QTreeView::mouseMoveEvent(Event);
    return;
  }
  // Qt selects every row from the press to the pointer's row (to the first row when the pointer is above
  // them all) before it asks to move the focus there: the pointer is held at the nearest row towards the
  // press that takes the focus.
  const QPoint at = Event->position().toPoint();
  const QModelIndex first = model()->index(0, 0);
  QModelIndex row = indexAt(QPoint(columnViewportPosition(0), at.y()));
  if (!row.isValid() && at.y() < visualRect(first).top())
    row = first;
  const QModelIndex current = currentIndex();
  if (!row.isValid() || row == current || !FocusRefused(row)) {
    QTreeView::mouseMoveEvent(Event);
    return;
  }
  const bool before = !current.isValid() || visualRect(row).top() < visualRect(current).top();
  do
    row = before ? indexBelow(row) : indexAbove(row);
  while (row.isValid() && row != current && FocusRefused(row));
  if (!row.isValid()) {
    Event->accept();
    return;
  }
  const QPointF held(at.x(), visualRect(row).center().y());
  QMouseEvent moved(Event->type(), held, viewport()->mapToGlobal(held), Event->button(), Event->buttons(),
                    Event->modifiers());
  QTreeView::mouseMoveEvent(&moved);
}

void TVirtualStringTree::mouseReleaseEvent(QMouseEvent* Event) {
  if (std::exchange(FPressDropped, false)) {
    Event->accept();
    return;
  }
  QTreeView::mouseReleaseEvent(Event);
}

QItemSelectionModel::SelectionFlags TVirtualStringTree::selectionCommand(const QModelIndex& Index,
                                                                         const QEvent* Event) const {
  if (Event && Event->type() == QEvent::KeyPress) {
    const auto* keyEvent = static_cast<const QKeyEvent*>(Event);
    const int key = keyEvent->key();
    // With Shift they extend the selection to the first or last node, as Shift with the arrows does.
    if ((key == Qt::Key_Home || key == Qt::Key_End) && !(keyEvent->modifiers() & Qt::ShiftModifier))
      return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
  }
  // Without an event (type-ahead, a program's move) Qt takes the row as the anchor unless the command
  // says the move extends a range: a row whose focus is refused must not become it.
  if (!Event && const_cast<TVirtualStringTree*>(this)->FocusRefused(Index))
    return QItemSelectionModel::NoUpdate | QItemSelectionModel::Current;
  return QTreeView::selectionCommand(Index, Event);
}

void TVirtualStringTree::scrollTo(const QModelIndex& Index, ScrollHint Hint) {
  QScrollBar* bar = horizontalScrollBar();
  const int before = bar->value();
  QTreeView::scrollTo(Index, Hint);
  bar->setValue(before);
  if (Hint == PositionAtCenter) {
    // The column is as wide as the rows in view, now those around the node; the scroll range follows it.
    header()->resizeSections(QHeaderView::ResizeToContents);
    updateGeometries();
  }
  ShowSideways(Index, Hint == PositionAtCenter);
}

void TVirtualStringTree::ShowSideways(const QModelIndex& Index, bool Centre) {
  const QRect box = NodeRect(NodeOf(Index));
  const int view = viewport()->width();
  // In view: all of it, or its start in the view's left half (a label too long for the view then shows
  // as much as it can without cutting the labels of the shallower nodes).
  if (box.isEmpty() || (box.left() >= 0 && (box.right() < view || box.left() < view / 2)))
    return;
  int shift;
  if (box.width() >= view)
    shift = box.left();
  else if (Centre)
    shift = box.center().x() - view / 2;
  else
    shift = box.left() < 0 ? box.left() : box.right() - view + 1;
  shift = std::min(shift, box.left());
  QScrollBar* bar = horizontalScrollBar();
  bar->setValue(std::clamp(bar->value() + shift, bar->minimum(), bar->maximum()));
}

QRect TVirtualStringTree::NodeRect(TVirtualNode* Node) const {
  const QModelIndex index = IndexOf(Node);
  QRect rect = visualRect(index);
  if (rect.isEmpty())
    return {};
  // The item's own rectangle runs to the column's end; what is painted is the image and the text.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  rect.setWidth(std::min(rect.width(), itemDelegateForIndex(index)->sizeHint(option, index).width()));
  return rect;
}

void TVirtualStringTree::FlushEventErrors() {
  FFlushQueued = false;
  std::vector<std::exception_ptr> errors;
  errors.swap(FPendingErrors);
  if (errors.empty() || !OnEventError)
    return;
  try {
    OnEventError(errors);
  } catch (...) {
    // The handler is the last stop; nothing of it reaches Qt.
  }
}

} // namespace qzr
