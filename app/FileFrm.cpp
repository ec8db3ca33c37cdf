// The knowledge-base browser's form: its controls, docking, captions, and opening and closing a file.
#include "app/FileFrm.h"

#include "app/EditFrm.h"
#include "app/ErrorBox.h"
#include "app/GraphicByExt.h"
#include "app/MainFrm.h"
#include "app/NodeIcons.h"
#include "app/PasswordFrm.h"
#include "app/PngHelp.h"
#include "app/SearchHistory.h"
#include "app/SearchHitList.h"
#include "app/bsOs.h"
#include "app/bsStrUtils.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBDlgWait.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "document/layout/ZVTextSearch.h"
#include "document/zvf/ZVFReader.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "engine/access/stmt/VDBQuery.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/BufferSearch.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/RetrySettings.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace qzr {

namespace {

// An open waits for a file that another program holds (its locks are tried for about a minute and a
// half). Meanwhile the windows go on painting under a wait cursor, and past half a second the wait dialog
// offers "Abort", which gives the wait up: the open then fails as on a timeout, without a box. Until the
// dialog is on screen the user's input waits, so that nothing starts a second open or closes the window
// under this one; the dialog, once up, disables the other windows itself.
class TOpenWait final : public TRetryWaiter {
public:
  TOpenWait() { FDialog.Start(u"Wait..."); }
  TOpenWait(const TOpenWait&) = delete;
  TOpenWait& operator=(const TOpenWait&) = delete;

  bool ContinueWaiting() override {
    // A paint that waits on the engine in turn only waits.
    if (FInside)
      return !FAborted;
    FInside = true;
    QCoreApplication::processEvents(FDialog.Visible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    FInside = false;
    FAborted = FAborted || FDialog.Aborted();
    return !FAborted;
  }
  bool Aborted() const { return FAborted; }

private:
  const TWaitCursor FBusy;
  TfrmWait FDialog;
  const TRetryWaiterScope FScope{*this}; // the last member: gone before the dialog it asks
  bool FInside = false;
  bool FAborted = false;
};

// Counts a call while it runs, also when it ends by an error.
struct TRunning {
  explicit TRunning(int& Count) : FCount(Count) { ++FCount; }
  ~TRunning() { --FCount; }
  TRunning(const TRunning&) = delete;
  TRunning& operator=(const TRunning&) = delete;
  int& FCount;
};

} // namespace

TFileForm::TFileForm(TMainForm* Owner) : QWidget(nullptr), FOwner(Owner) {
  setObjectName(QStringLiteral("FileForm"));
  FormCreate();
}

TFileForm::~TFileForm() {
  // The trees outlive this object's own part: they must not call back into it while they go.
  for (TVirtualStringTree* tree : {TreeView, SideTree.data()}) {
    if (tree) {
      tree->OnInitNode = nullptr;
      tree->OnInitChildren = nullptr;
      tree->OnGetText = nullptr;
      tree->OnGetImageIndex = nullptr;
      tree->OnCollapsing = nullptr;
      tree->OnFocusChanging = nullptr;
      tree->OnFocusChanged = nullptr;
      tree->OnFreeNode = nullptr;
      tree->OnEventError = nullptr;
    }
  }
  FreeDataComponents();
  // The folder list lives in the main window's panel; it is ours all the same.
  delete SideTree.data();
}

void TFileForm::CreateDataComponents() {
  if (DBSession)
    return;
  DBSession = std::make_unique<TVDBSession>(nullptr);
  DataBase = std::make_unique<TVDBDatabase>(nullptr);
  DataBase->MaxConnections = 1;
  DataBase->MultiUser = false;
  DataBase->Exclusive = false;
  DataBase->OnPassword = [this](TComponent& Sender, bool& Continue) { DataBasePassword(Sender, Continue); };
  DataBase->OnNeedRepair = [this](TComponent& Sender, bool& DoRepair) { DataBaseNeedRepair(Sender, DoRepair); };
  for (std::unique_ptr<TVDBTable>* table : {&NodeTable, &InfoTable, &AttachTable}) {
    *table = std::make_unique<TVDBTable>();
    (*table)->SetFilterOptions(foCaseInsensitive);
  }
  SqlQuery = std::make_unique<TVDBQuery>();
  SqlQuery->SetFilterOptions(foCaseInsensitive);
  SqlQuery->ParamCheck = false; // the statement has no parameters
  SqlQuery->RequestLive = true;  // so that it reads NODE through the table's own cursor
}

void TFileForm::FreeDataComponents() noexcept {
  // Datasets before their database, the database before its session.
  try {
    SqlQuery.reset();
    for (std::unique_ptr<TVDBTable>* table : {&NodeTable, &InfoTable, &AttachTable})
      table->reset();
    DataBase.reset();
    DBSession.reset();
  } catch (...) {
    // Closing at the end of the program: the engine lets go of the file all the same.
  }
}

UnicodeString TFileForm::FileCaption(bool WithExtension) const {
  const UnicodeString name = DataBase ? ExtractFileName(DataBase->DatabaseFileName()) : UnicodeString();
  return WithExtension ? name : ChangeFileExt(name, UnicodeString());
}

void TFileForm::FormCreate() {
  // Docked borderless into the main window's FilePanel, filling it.
  if (FOwner && FOwner->FilePanel) {
    setParent(FOwner->FilePanel);
    FOwner->FilePanel->layout()->addWidget(this);
  }
  setFont(QToolTip::font());
  NodeIconList.Images = MakeNodeIconList();
  if (WindowsVersionCode == WindowsVersionCodeMasked)
    MakeImageListMasked(NodeIconList);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(PageControl);

  TabContent = new QWidget;
  TabContent->setObjectName(QStringLiteral("TabContent"));
  auto* contentLayout = new QVBoxLayout(TabContent);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  TreeView = new TVirtualStringTree(TabContent);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  SetupTree(*TreeView);
  TreeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TreeView->setContextMenuPolicy(Qt::NoContextMenu);
  TreeView->OnInitNode = [this](TVirtualNode* P, TVirtualNode& N, TVirtualNodeInitStates& S) { TreeViewInitNode(P, N, S); };
  TreeView->OnInitChildren = [this](TVirtualNode& N, uint32_t& C) { TreeViewInitChildren(N, C); };
  TreeView->OnCollapsing = [this](TVirtualNode& N, bool& A) { TreeViewCollapsing(N, A); };
  TreeView->OnFocusChanging = [this](TVirtualNode* O, TVirtualNode* N, bool& A) { TreeViewFocusChanging(O, N, A); };
  TreeView->OnFocusChanged = [this](TVirtualNode* N) { TreeViewFocusChanged(N); };
  contentLayout->addWidget(TreeView);
  PageControl->addTab(TabContent, QString());

  TabSearch = new QWidget;
  TabSearch->setObjectName(QStringLiteral("TabSearch"));
  auto* searchLayout = new QVBoxLayout(TabSearch);
  SearchEdit = new QComboBox(TabSearch);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SearchEdit->setEditable(true);
  SearchEdit->setMaxVisibleItems(20);
  SearchEdit->setInsertPolicy(QComboBox::NoInsert);
  searchLayout->addWidget(SearchEdit);
  SearchBtn = new QPushButton(TabSearch);
  SearchBtn->setObjectName(QStringLiteral("SearchBtn"));
  SearchBtn->setEnabled(false);
  searchLayout->addWidget(SearchBtn);
  ChkBxSearchTitle = new QCheckBox(TabSearch);
  ChkBxSearchTitle->setObjectName(QStringLiteral("ChkBxSearchTitle"));
  searchLayout->addWidget(ChkBxSearchTitle);
  ChkBxSearchCase = new QCheckBox(TabSearch);
  ChkBxSearchCase->setObjectName(QStringLiteral("ChkBxSearchCase"));
  searchLayout->addWidget(ChkBxSearchCase);
  ChkBxSearchWord = new QCheckBox(TabSearch);
  ChkBxSearchWord->setObjectName(QStringLiteral("ChkBxSearchWord"));
  searchLayout->addWidget(ChkBxSearchWord);
  ListView = new QTreeView(TabSearch);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setHeaderHidden(true);
  ListView->setRootIsDecorated(false);
  ListView->setUniformRowHeights(true);
  SearchHits = new TSearchHitList(NodeIconList, ListView);
  ListView->setModel(SearchHits);
  ListView->setColumnHidden(TSearchHitList::ColID, true); // the node's ID rides along unseen
  searchLayout->addWidget(ListView, 1);
  PageControl->addTab(TabSearch, QString());
  PageControl->setCurrentWidget(TabContent);
  SetupSearchTab();

  // The folder list is shown in the main window's NodePanel, beside the browser rather than inside it.
  SideTree = new TVirtualStringTree;
  SideTree->setObjectName(QStringLiteral("SideTree"));
  SetupTree(*SideTree);
  SideTree->setRootIsDecorated(false);
  SideTree->setExpandsOnDoubleClick(true);
  // A margin of 10 pixels around the entries.
  SideTree->setContentsMargins(10, 10, 10, 10);
  SideTree->OnInitNode = [this](TVirtualNode* P, TVirtualNode& N, TVirtualNodeInitStates& S) { SideTreeInitNode(P, N, S); };
  SideTree->OnFocusChanged = [this](TVirtualNode* N) { SideTreeFocusChanged(N); };
  if (FOwner && FOwner->NodePanel) {
    SideTree->setParent(FOwner->NodePanel);
    FOwner->NodePanel->layout()->addWidget(SideTree);
  }

  RootID = u"0";
  RootCaption.clear();
  ApplyLanguage();
}

void TFileForm::SetupTree(TVirtualStringTree& Tree) {
  Tree.SetImages(NodeIconList.Images);
  Tree.OnGetText = [this](TVirtualNode& N, UnicodeString& T) { TreeViewGetText(N, T); };
  Tree.OnGetImageIndex = [this](TVirtualNode& N, int& I) { TreeViewGetImageIndex(N, I); };
  Tree.OnFreeNode = [this](TVirtualNode& N) { TreeViewFreeNode(N); };
  Tree.OnEventError = [this](const std::vector<std::exception_ptr>& E) { TreeEventErrors(E); };
}

void TFileForm::closeEvent(QCloseEvent* Event) {
  FormClose();
  Event->accept();
}

void TFileForm::FormClose() { CloseFile(); }

bool TFileForm::OpenFile(const UnicodeString& Path, const UnicodeString& NewRootID,
                         const UnicodeString& NewRootCaption) {
  CloseFile();
  RootID = NewRootID;
  RootCaption = NewRootCaption;
  const TRunning opening(FOpening);
  TOpenWait wait;
  try {
    CreateDataComponents();
    // Fresh names on every open: no engine object of an earlier file is met again.
    DBSession->SetSessionName(NewGuidText());
    DBSession->SetActive(true);
    DataBase->MaxConnections = 1;
    DataBase->MultiUser = false;
    DataBase->ReadOnly = true;
    DataBase->SetDatabaseName(NewGuidText());
    DataBase->SetDatabaseFileName(Path);
    DataBase->SetSessionName(DBSession->SessionName());
    DataBase->Exclusive = false;
    if (!DataBase->FileExists())
      return false;
    try {
      DataBase->Open();
    } catch (const EVDBException& e) {
      // A cancelled password prompt or an abandoned wait is the user's own choice and needs no box.
      if (e.NativeError() != VDB_ERR_INCORRECT_PASSWORD && !wait.Aborted())
        ShowErrorBox(e.Message(), FileCaption(false));
      return false;
    }
    if (!OpenTables())
      return false;
    // The query is closed here (CloseFile closed it): its names may change only while it is.
    CloseNodeQuery();
    SqlQuery->SetSessionName(DataBase->SessionName());
    SqlQuery->SetDatabaseName(DataBase->DatabaseName());
    SqlQuery->ReadOnly = DataBase->ReadOnly;
    SqlQuery->RequestLive = true;
    FOpen = true;
    FillTree();
    return true;
  } catch (...) {
    if (!wait.Aborted())
      ShowCurrentException(FileCaption(true));
    FOpen = false;
    try {
      if (DataBase)
        DataBase->Close();
    } catch (...) {
      // The box above already told what went wrong.
    }
    return false;
  }
}

bool TFileForm::OpenTables() {
  const struct {
    TVDBTable* Table;
    const char16_t* Name;
  } tables[] = {{InfoTable.get(), u"INFO"}, {NodeTable.get(), u"NODE"}, {AttachTable.get(), u"ATTACH"}};
  for (const auto& t : tables) {
    t.Table->SetSessionName(DataBase->SessionName());
    t.Table->SetDatabaseName(DataBase->DatabaseName());
    t.Table->ReadOnly = DataBase->ReadOnly;
    t.Table->SetTableName(t.Name);
    // A file without one of them is not a knowledge base; it stays connected until the next close.
    if (!DataBase->TableExists(t.Name))
      return false;
    // The tree reads NODE by parent only: opened in stored order, the table would first walk its list of
    // record pages for a row that the tree leaves at once.
    if (t.Table == NodeTable.get())
      NodeTable->SetIndexName(u"ByParentID");
    t.Table->Open();
  }
  return true;
}

bool TFileForm::CloseFile() {
  FTreeErrorsShown.clear();
  RootID = u"0";
  RootCaption.clear();
  FOpen = false;
  try {
    if (!DataBase || !DataBase->Connected()) {
      // An open that failed before the database connected leaves its session active.
      if (DBSession && DBSession->Active())
        DBSession->SetActive(false);
      return true;
    }
    if (FOwner)
      FOwner->ShowNode(UnicodeString());
    NodeTable->Close();
    InfoTable->Close();
    AttachTable->Close();
    CloseNodeQuery();
    DataBase->Close();
    DBSession->SetActive(false);
    ClearTree();
    FillSideTree(UnicodeString());
    return true;
  } catch (...) {
    ShowCurrentException(FOwner ? FOwner->Caption() : UnicodeString());
    return false;
  }
}

void TFileForm::DataBasePassword(TComponent& /*Sender*/, bool& Continue) {
  const std::optional<UnicodeString> hash = AskPasswordHash(FOwner, FileCaption(true));
  Continue = hash.has_value();
  if (Continue)
    DataBase->Password = *hash;
}

void TFileForm::DataBaseNeedRepair(TComponent& /*Sender*/, bool& DoRepair) {
  ShowErrorBox(SFileDamaged, FileCaption(true));
  // Said once for the file: the tree's own findings of damage do not say it again.
  FTreeErrorsShown.insert(SFileDamaged);
  DoRepair = false;
}

namespace {

// A node ID as NODE keeps it; nothing for a text that is not a whole 32-bit number, which no row has.
std::optional<int32_t> NodeIdValue(const UnicodeString& ID) {
  const std::string text = Utf16ToUtf8(ID);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

} // namespace

namespace {

constexpr char16_t NodeStatementHead[] =
    u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=";
constexpr char16_t NodeStatementTail[] = u" ORDER BY Idx;";

// What the tree raises where the index and the rows disagree; shown once while the file is open.
[[noreturn]] void RaiseDamaged() { throw Exception(SFileDamaged); }

// The same node ID, however written.
bool SameID(const UnicodeString& A, const UnicodeString& B) {
  const std::optional<int32_t> a = NodeIdValue(A);
  return a && a == NodeIdValue(B);
}

// NODE's TYP values.
constexpr uint8_t TypFolder = 0;
constexpr uint8_t TypNote = 1;
constexpr uint8_t TypContainer = 2;

TNodeRec RecOf(TNodeRow&& Row) {
  TNodeRec rec;
  rec.Name = std::move(Row.Name);
  rec.ID = std::move(Row.ID);
  rec.ParentID = std::move(Row.ParentID);
  rec.Typ = Row.Typ;
  rec.DateTime = Row.DateTime;
  return rec;
}

// A Locate key for a node ID, or nothing for a text that no row can hold.
std::optional<TVariant> IdKey(const UnicodeString& ID) {
  const std::optional<int32_t> value = NodeIdValue(ID);
  if (!value)
    return std::nullopt;
  return TVariant::FromInteger(*value);
}

// Closes a tree's update when the work inside it ends, also by an error.
struct TTreeUpdate {
  explicit TTreeUpdate(TVirtualStringTree& T) : Tree(T) { Tree.BeginUpdate(); }
  ~TTreeUpdate() { Tree.EndUpdate(); }
  TTreeUpdate(const TTreeUpdate&) = delete;
  TTreeUpdate& operator=(const TTreeUpdate&) = delete;
  TVirtualStringTree& Tree;
};

} // namespace

TNodeRec* NodeData(TVirtualNode* Node) { return Node ? std::any_cast<TNodeRec>(&Node->Data) : nullptr; }

bool TFileForm::NodeQuery(const UnicodeString& ParentID) {
  // Only a number goes into the statement: an ID from the command line or a damaged row is not SQL.
  const std::optional<int32_t> parent = NodeIdValue(ParentID);
  if (!FOpen || !parent) {
    CloseNodeQuery();
    return false;
  }
  // The same text leaves the open result open; another one closes it first. Each node of a parent asks
  // for the parent's result: while the text set last still stands, it is not made and compared again.
  if (!SqlQuery->Active() || *parent != FQueryParent || SqlQuery->SQLGeneration() != FQuerySQL) {
    SqlQuery->SetSQLText(NodeStatementHead + IntToStr(*parent) + NodeStatementTail);
    FQueryParent = *parent;
    FQuerySQL = SqlQuery->SQLGeneration();
  }
  if (!SqlQuery->Active()) {
    SqlQuery->Open();
    FQueryPos = 0;
    ++FQueryRuns;
  }
  return !SqlQuery->IsEmpty();
}

bool TFileForm::NodeQueryRow(int64_t Index, TNodeRow& Row) {
  if (!SqlQuery->Active() || SqlQuery->IsEmpty() || Index < 0)
    return false;
  // Row Index is the one reached from the first by Index steps; from the row the result stands on, the
  // steps in between are enough.
  if (Index == 0) {
    if (FQueryPos != 0)
      SqlQuery->First();
    FQueryPos = 0;
  } else if (Index != FQueryPos) {
    FQueryPos += SqlQuery->MoveBy(Index - FQueryPos);
  }
  if (FQueryPos != Index)
    return false;
  // Every shown node reads its row here: the fields are looked up by name once for each run.
  std::array<TField*, 7>& f = FQueryFields;
  if (FQueryFieldsRun != FQueryRuns) {
    const char16_t* const names[] = {u"ID", u"ParentID", u"Idx", u"TYP", u"Expanded", u"NAME", u"DateTime"};
    for (size_t i = 0; i < f.size(); ++i)
      f[i] = &SqlQuery->FieldByName(names[i]);
    FQueryFieldsRun = FQueryRuns;
  }
  Row.ID = f[0]->AsString();
  Row.ParentID = f[1]->AsString();
  Row.Idx = f[2]->AsInteger();
  Row.Typ = static_cast<uint8_t>(f[3]->AsInteger());
  Row.Expanded = f[4]->AsBoolean();
  Row.Name = f[5]->AsString();
  Row.DateTime = f[6]->AsDateTime();
  return true;
}

std::vector<TNodeRow> TFileForm::ReadChildren(const UnicodeString& ParentID) {
  std::vector<TNodeRow> rows;
  if (!NodeQuery(ParentID))
    return rows;
  for (TNodeRow row; NodeQueryRow(static_cast<int64_t>(rows.size()), row);)
    rows.push_back(std::move(row));
  return rows;
}

void TFileForm::CloseNodeQuery() {
  if (SqlQuery)
    SqlQuery->Close();
  FQueryPos = 0;
}

bool TFileForm::NodeHasChildren(const UnicodeString& ID) {
  // Switching an unfiltered table off again would only re-read its current row.
  if (NodeTable->Filtered())
    NodeTable->SetFiltered(false);
  NodeTable->SetIndexName(u"ByParentID");
  // Asked for every node shown: the index alone answers, without reading a row or moving the table.
  const std::optional<TVariant> key = IdKey(ID);
  return key && NodeTable->KeyExists(*key);
}

void TFileForm::FillTree() {
  const TTreeUpdate update(*TreeView);
  TreeView->Clear();
  NodeTable->SetIndexName(u"ByParentID");
  NodeTable->SetFilter(u"ParentID=" + RootID);
  NodeTable->SetFiltered(true);
  TreeView->SetRootNodeCount(1);
}

void TFileForm::ClearTree() {
  const TTreeUpdate update(*TreeView);
  TreeView->Clear();
}

void TFileForm::TreeViewInitNode(TVirtualNode* ParentNode, TVirtualNode& Node, TVirtualNodeInitStates& InitialStates) {
  if (ParentNode) {
    const TNodeRec* parent = NodeData(ParentNode);
    const UnicodeString& parentID = parent ? parent->ID : RootID;
    TNodeRow row;
    if (!NodeQuery(parentID) || !NodeQueryRow(Node.Index, row)) {
      // The node stands for one of the rows its parent's count found, through the "ByParentID" index; a
      // statement that does not fill that count disagrees with the index.
      if (parent)
        RaiseDamaged();
      return; // a node without data: no text, no image
    }
    // So does a row that belongs to another parent.
    if (!SameID(row.ParentID, parentID))
      RaiseDamaged();
    // The node takes its data only once every read for it has succeeded: a node whose reading failed
    // stays without data rather than half made.
    const bool hasChildren = NodeHasChildren(row.ID);
    const bool expanded = row.Expanded;
    Node.Data = RecOf(std::move(row));
    if (expanded)
      InitialStates |= ivsExpanded;
    if (hasChildren)
      InitialStates |= ivsHasChildren;
    return;
  }
  TNodeRec rec;
  rec.Name = RootCaption.empty() ? FileCaption(false) : RootCaption;
  rec.ID = RootID;
  rec.Typ = TypContainer;
  rec.DateTime = 0;
  Node.Data = rec;
  InitialStates |= ivsExpanded;
  if (NodeHasChildren(RootID))
    InitialStates |= ivsHasChildren;
}

void TFileForm::TreeViewInitChildren(TVirtualNode& Node, uint32_t& ChildCount) {
  const TNodeRec* rec = NodeData(&Node);
  if (!rec)
    return;
  NodeTable->SetIndexName(u"ByParentID");
  NodeTable->SetFilter(u"ParentID=" + rec->ID);
  NodeTable->SetFiltered(true);
  ChildCount = static_cast<uint32_t>(std::clamp<int64_t>(NodeTable->RecordCount(), 0, INT32_MAX));
  // The node's button came from the index holding it as a parent; a count without children disagrees.
  if (ChildCount == 0 && Node.HasChildren)
    RaiseDamaged();
}

void TFileForm::TreeViewGetText(TVirtualNode& Node, UnicodeString& CellText) {
  if (const TNodeRec* rec = NodeData(&Node))
    CellText = rec->Name;
}

void TFileForm::TreeViewGetImageIndex(TVirtualNode& Node, int& ImageIndex) {
  ImageIndex = -1;
  const TNodeRec* rec = NodeData(&Node);
  if (!rec)
    return;
  switch (rec->Typ) {
  case TypContainer: ImageIndex = niTopNode; break;
  case TypNote: ImageIndex = niNote; break;
  case TypFolder: ImageIndex = Node.Expanded ? niFolderOpen : niFolderClosed; break;
  default: break;
  }
}

void TFileForm::TreeViewCollapsing(TVirtualNode& Node, bool& Allowed) {
  const TNodeRec* rec = NodeData(&Node);
  if (rec && rec->ID == RootID)
    Allowed = false;
}

void TFileForm::TreeViewFocusChanging(TVirtualNode* /*OldNode*/, TVirtualNode* NewNode, bool& Allowed) {
  if (TreeView->SelectedCount() == 0)
    return;
  TVirtualNode* top = TreeView->TopNode(0);
  if (NewNode && NewNode == top)
    Allowed = false;
  else if (top)
    TreeView->SetSelected(top, false);
}

void TFileForm::TreeViewFocusChanged(TVirtualNode* Node) {
  // Qt ends its own mouse handling before it reports the change, so no pending click needs ending here.
  const TNodeRec* rec = NodeData(Node);
  if (!FOwner)
    return;
  if (!rec) {
    FOwner->ShowNode(UnicodeString());
    FillSideTree(UnicodeString());
    return;
  }
  TreeView->viewport()->update();
  // Copies: showing the node may rebuild the trees under the record.
  const UnicodeString id = rec->ID;
  if (rec->Typ == TypNote) {
    FOwner->ShowNode(id);
    FillSideTree(UnicodeString());
  } else {
    FOwner->ShowNode(UnicodeString());
    FillSideTree(id);
  }
}

void TFileForm::TreeViewFreeNode(TVirtualNode& Node) {
  try {
    Node.Data.reset();
  } catch (...) {
  }
}

void TFileForm::FillSideTree(const UnicodeString& ID) {
  if (!SideTree)
    return;
  const TTreeUpdate update(*SideTree);
  SideTree->Clear();
  if (ID.empty())
    return;
  NodeTable->SetIndexName(u"ByParentID");
  NodeTable->SetFilter(u"ParentID=" + ID);
  NodeTable->SetFiltered(true);
  SideTree->SetRootNodeCount(static_cast<uint32_t>(std::clamp<int64_t>(NodeTable->RecordCount(), 0, INT32_MAX)));
}

void TFileForm::SideTreeInitNode(TVirtualNode* /*ParentNode*/, TVirtualNode& Node, TVirtualNodeInitStates&) {
  TVirtualNode* focused = TreeView->FocusedNode();
  if (!focused)
    return;
  const TNodeRec* rec = NodeData(focused);
  TNodeRow row;
  if (NodeQuery(rec ? rec->ID : UnicodeString(u"0")) && NodeQueryRow(Node.Index, row)) {
    // The list's count came from the index, as the tree's does; its rows must fill it, each a child of
    // the focused node.
    if (rec && !SameID(row.ParentID, rec->ID))
      RaiseDamaged();
    Node.Data = RecOf(std::move(row));
  } else if (rec) {
    RaiseDamaged();
  }
}

void TFileForm::SideTreeFocusChanged(TVirtualNode* Node) {
  const TNodeRec* rec = NodeData(Node);
  if (!rec)
    return;
  // Selecting in the tree rebuilds this very list; that waits until the list's own click is done.
  QTimer::singleShot(0, this, [this, id = rec->ID] {
    Guarded([this] { return FOwner ? FOwner->Caption() : UnicodeString(); }, [this, &id] { SelectNode(id); });
  });
}

void TFileForm::SelectNode(const UnicodeString& ID) {
  if (ID.empty() || !FOpen || !NodeTable->Active())
    return;
  const TTreeUpdate update(*TreeView);
  TreeView->clearSelection();

  // The IDs from the target up to the top. A damaged file may link its parents in a circle: an ID met
  // before ends the walk as a missing one would.
  std::vector<UnicodeString> chain{ID};
  std::set<UnicodeString> met{ID};
  NodeTable->SetFiltered(false);
  NodeTable->SetIndexName(u"ByID");
  UnicodeString current = ID;
  for (;;) {
    const std::optional<TVariant> key = IdKey(current);
    if (!key || !NodeTable->Locate(u"ID", *key, 0))
      break;
    current = NodeTable->FieldByName(u"ParentID").AsString();
    if (RootID != u"0" && current == RootID)
      break;
    if (!met.insert(current).second)
      break;
    chain.push_back(current);
  }

  TVirtualNode* node = TreeView->GetFirst();
  if (RootID != u"0")
    node = TreeView->GetFirstChild(node);
  for (size_t i = chain.size(); i-- > 0 && node;) {
    const UnicodeString& entry = chain[i];
    while (node) {
      const TNodeRec* rec = NodeData(node);
      if (rec && rec->ID == entry)
        break;
      node = TreeView->GetNextSibling(node);
    }
    if (!node)
      break;
    if (i != 0)
      TreeView->Expand(node);
    if (entry != ID) {
      node = TreeView->GetFirstChild(node);
      continue;
    }
    TreeView->SetFocusedNode(node);
    TreeView->ScrollIntoViewCentred(node);
    TreeView->SetSelected(node, true);
    break;
  }
}

void TFileForm::TreeEventErrors(const std::vector<std::exception_ptr>& Errors) {
  // A damaged file fails the same way for every node that is painted: one box for each kind of failure
  // while the file is open.
  for (const std::exception_ptr& e : Errors) {
    const UnicodeString text = ExceptionText(e);
    if (FTreeErrorsShown.insert(text).second)
      ShowErrorBox(text, FOwner ? FOwner->Caption() : UnicodeString());
  }
}

void TFileForm::ApplyLanguage() {
  if (!FOwner)
    return;
  const TLanguage& lang = FOwner->LangStrings;
  PageControl->setTabText(PageControl->indexOf(TabContent), ToQString(lang[langContent]));
  PageControl->setTabText(PageControl->indexOf(TabSearch), ToQString(lang[langSearch]));
  SearchBtn->setText(ToQString(lang[langSearch]));
  ChkBxSearchCase->setText(ToQString(lang[langSearchCase]));
  ChkBxSearchWord->setText(ToQString(lang[langSearchWord]));
  ChkBxSearchTitle->setText(ToQString(lang[langSearchTitle]));
}

} // namespace qzr

// ---- Lookups of single rows ---------------------------------------------------------------------------------

namespace qzr {

namespace {

constexpr int64_t AttachPieceSize = 4096;

size_t AttachNameStart(const UnicodeString& Name) {
  const size_t sep = Name.find_last_of(u"\\:");
  return sep == UnicodeString::npos ? 0 : sep + 1;
}

// Copies Source from its position to Target in pieces until a read returns nothing.
void CopyInPieces(TStream& Source, TStream& Target) {
  std::vector<uint8_t> piece(AttachPieceSize);
  for (;;) {
    const int64_t got = Source.Read(piece.data(), AttachPieceSize);
    if (got <= 0)
      break;
    Target.WriteBuffer(piece.data(), got);
  }
}

// A file descriptor written as a stream; closed by its owner.
class TDescriptorStream : public TStream {
public:
  explicit TDescriptorStream(int Fd, UnicodeString Name) : FFd(Fd), FName(std::move(Name)) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
      const ssize_t n = ::write(FFd, p + done, size_t(Count - done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        throw EWriteError(Format(u"Cannot write file \"%s\". %s", {FName, SysErrorMessage(n < 0 ? errno : ENOSPC)}));
      done += n;
    }
    FPosition += done;
    return done;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FPosition; }

private:
  int FFd;
  UnicodeString FName;
  int64_t FPosition = 0;
};

[[noreturn]] void RaiseCreateError(const UnicodeString& FileName, int Error) {
  throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {FileName, SysErrorMessage(Error)}));
}

} // namespace

UnicodeString AttachNameID(const UnicodeString& Name) {
  UnicodeString id = Name.substr(AttachNameStart(Name));
  const size_t dot = id.rfind(u'.');
  if (dot != UnicodeString::npos)
    id.erase(dot);
  return id;
}

UnicodeString AttachNameExt(const UnicodeString& Name) {
  const UnicodeString tail = Name.substr(AttachNameStart(Name));
  const size_t dot = tail.rfind(u'.');
  return dot == UnicodeString::npos ? UnicodeString() : tail.substr(dot);
}

bool TFileForm::PositionOn(TVDBTable& Table, const UnicodeString& ID) {
  if (!Table.Active())
    return false;
  Table.SetFiltered(false);
  Table.SetFilter(UnicodeString());
  Table.SetIndexName(u"ByID");
  const std::optional<TVariant> key = IdKey(ID);
  return key && Table.Locate(u"ID", *key, 0);
}

UnicodeString TFileForm::GetNodeName(const UnicodeString& ID) {
  if (!NodeTable || !PositionOn(*NodeTable, ID))
    return {};
  return NodeTable->FieldByName(u"NAME").AsString();
}

bool TFileForm::GetNodeContent(const UnicodeString& ID, TMemoryStream& Stream) {
  if (!NodeTable || !PositionOn(*NodeTable, ID))
    return false;
  std::unique_ptr<TStream> blob = NodeTable->CreateBlobStream(NodeTable->FieldByName(u"TXT"), bmRead);
  blob->SetPosition(0);
  Stream.SetPosition(0);
  const int64_t size = blob->GetSize();
  if (size > 0 && Stream.GetSize() == 0)
    // Read in one piece into a block of the BLOB's size: a note of many megabytes is not copied through a
    // small buffer into a block that grows by steps.
    Stream.LoadFromStream(*blob);
  else if (size > 0)
    Stream.CopyFrom(*blob, size);
  Stream.SetPosition(0);
  return true;
}

bool TFileForm::GetAttachInfo(const UnicodeString& ID, TGetAttachRec& Rec, TStream* Thumb) {
  if (!AttachTable || !PositionOn(*AttachTable, ID))
    return false;
  TVDBTable& t = *AttachTable;
  const bool hasParentFolder = t.FieldDefs().IndexOf(u"ParentFolder") >= 0;
  const bool hasAttribute = t.FieldDefs().IndexOf(u"Attribute") >= 0;
  Rec.ParentFolder = hasParentFolder ? t.FieldByName(u"ParentFolder").AsString() : UnicodeString();
  if (Rec.ParentFolder.empty())
    Rec.ParentFolder = u"0";
  Rec.Name = t.FieldByName(u"NAME").AsString();
  Rec.Note = t.FieldByName(u"NOTE").AsString();
  Rec.Typ = static_cast<uint8_t>(t.FieldByName(u"TYP").AsInteger());
  Rec.FSize = t.FieldByName(u"FSize").AsInteger();
  Rec.Attribute = hasAttribute ? t.FieldByName(u"Attribute").AsInteger() : 0;
  Rec.Modified = t.FieldByName(u"Modifed").AsDateTime();
  if (Thumb) {
    std::unique_ptr<TStream> blob = t.CreateBlobStream(t.FieldByName(u"THUMB"), bmRead);
    blob->SetPosition(0);
    const int64_t size = blob->GetSize();
    if (size > 0)
      Thumb->CopyFrom(*blob, size);
  }
  return true;
}

void TFileForm::SaveAttachToFile(const UnicodeString& ID, const UnicodeString& FileName, bool SetAttributes) {
  if (!AttachTable || !PositionOn(*AttachTable, ID))
    return;
  TVDBTable& t = *AttachTable;
  const TDateTime modified = t.FieldByName(u"Modifed").AsDateTime();
  const int32_t attribute = t.FieldByName(u"Attribute").AsInteger();
  std::unique_ptr<TStream> blob = t.CreateBlobStream(t.FieldByName(u"FILE"), bmRead);

  // The user's file is replaced only by a complete copy: the bytes go to a new file in the same folder,
  // renamed over it at the end.
  const std::string target = Utf16ToUtf8(FileName);
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    RaiseCreateError(FileName, errno);
  bool renamed = false;
  try {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t mode = 0666 & ~mask;
    if (SetAttributes && (attribute & FILE_ATTRIBUTE_READONLY))
      mode &= ~mode_t(0222);
    TDescriptorStream out(fd, FileName);
    blob->SetPosition(0);
    CopyInPieces(*blob, out);
    if (::fsync(fd) != 0)
      RaiseCreateError(FileName, errno);
    // The stored time is local time; a time that cannot be converted leaves the file's own.
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
    if (LocalDateTimeToUnix(modified, seconds, nanoseconds)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
      ::futimens(fd, times);
    }
    if (::fchmod(fd, mode) != 0)
      RaiseCreateError(FileName, errno);
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      RaiseCreateError(FileName, error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      RaiseCreateError(FileName, error);
    }
    renamed = true;
  } catch (...) {
    if (!renamed) {
      ::close(fd);
      ::unlink(temp.c_str());
    }
    throw;
  }
}

void TFileForm::LoadAttachToStream(const UnicodeString& ID, TStream& Stream) {
  if (!AttachTable || !PositionOn(*AttachTable, ID))
    return;
  std::unique_ptr<TStream> blob = AttachTable->CreateBlobStream(AttachTable->FieldByName(u"FILE"), bmRead);
  blob->SetPosition(0);
  CopyInPieces(*blob, Stream);
}

std::unique_ptr<TGraphic> TFileForm::GetPicture(const UnicodeString& Name) {
  static constexpr char16_t AttachPrefix[] = u"Attach:\\";
  if (Name.starts_with(AttachPrefix)) {
    // A name without a number names no attachment: no picture, not a failed note.
    if (!NodeIdValue(AttachNameID(Name)))
      return nullptr;
    TMemoryStream stream;
    LoadAttachToStream(AttachNameID(Name), stream);
    if (stream.GetSize() == 0)
      return nullptr;
    stream.SetPosition(0);
    return CreateGraphicByExt(stream, AttachNameExt(Name));
  }
  // Only a regular file of a bounded size: a note may name a device, a pipe or anything else.
  const std::string path = Utf16ToUtf8(Name);
  if (path.empty())
    return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return nullptr;
  std::vector<uint8_t> bytes;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxPictureFileSize;
  if (regular) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += size_t(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  if (!regular)
    return nullptr;
  return CreateGraphicByExt(std::span<const uint8_t>(bytes), AttachNameExt(Name));
}

} // namespace qzr

// ---- The search tab -----------------------------------------------------------------------------------------

namespace qzr {

namespace {

// Nothing but white space and control characters, as trimming takes them away.
bool IsBlank(const UnicodeString& Text) {
  return std::all_of(Text.begin(), Text.end(), [](char16_t c) { return c <= u' '; });
}

// A hit's image by the row's TYP.
int HitImage(int32_t Typ) {
  switch (Typ) {
  case TypFolder: return niFolderClosed;
  case TypNote: return niNote;
  case TypContainer: return niTopNode;
  default: return -1;
  }
}

// The document's text search from the start, downwards, across neighbouring text items of a line.
constexpr int ContentSearchOptions = zvsDown | zvsMultiItem | zvsFromStart;

// Disables a button while it lives, and enables it again also when an error ends the work.
struct TButtonBusy {
  explicit TButtonBusy(QPushButton& B) : Button(B) { Button.setEnabled(false); }
  ~TButtonBusy() { Button.setEnabled(true); }
  TButtonBusy(const TButtonBusy&) = delete;
  TButtonBusy& operator=(const TButtonBusy&) = delete;
  QPushButton& Button;
};

} // namespace

void TFileForm::SetupSearchTab() {
  // The note viewer's style sheet and invalid picture, and its ZVF options for what a note may hold that
  // this program cannot show: a picture or control of an unknown class is passed over, not the end of the
  // note's text.
  ZVStyle = std::make_unique<TZVStyle>();
  const std::unique_ptr<TGraphic> invalid = NewInvalidPicture();
  ZVStyle->SetInvalidPicture(invalid.get());
  ZevoVeve = std::make_unique<TCustomZevoVeve>();
  ZevoVeve->SetStyle(ZVStyle.get());
  ZevoVeve->ZVFOptions() = zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveBinary | zvfoSaveTextStyles |
                           zvfoSaveParaStyles | zvfoSaveDocProperties | zvfoLoadDocProperties |
                           zvfoIgnoreUnknownPicFmt | zvfoIgnoreUnknownCtrls;

  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setIconSize(QSize(NodeIconList.Width, NodeIconList.Height));
  ListView->header()->setStretchLastSection(false);
  ListView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

  auto caption = [this] { return FOwner ? FOwner->Caption() : UnicodeString(); };
  connect(SearchEdit, &QComboBox::editTextChanged, this, [this, caption] { Guarded(caption, [this] { SearchEditChange(); }); });
  connect(SearchBtn, &QPushButton::clicked, this, [this, caption] { Guarded(caption, [this] { SearchBtnClick(); }); });
  connect(ListView, &QTreeView::clicked, this, [this, caption] { Guarded(caption, [this] { ListViewClick(); }); });
  // A key pressed in the box reaches the combo box, which hands it to its line edit directly (past the
  // edit's filters): both are watched, for keys sent to either.
  SearchEdit->installEventFilter(this);
  SearchEdit->lineEdit()->installEventFilter(this);
}

bool TFileForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress && SearchEdit &&
      (Watched == SearchEdit || Watched == SearchEdit->lineEdit())) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      int Key = 13;
      Guarded([this] { return FOwner ? FOwner->Caption() : UnicodeString(); }, [this, &Key] { SearchEditKeyDown(Key); });
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TFileForm::SearchEditChange() { SearchBtn->setEnabled(!IsBlank(FromQString(SearchEdit->currentText()))); }

void TFileForm::SearchEditKeyDown(int& Key) {
  if (Key != 13)
    return;
  Key = 0;
  if (SearchBtn->isEnabled())
    SearchBtnClick();
}

bool TFileForm::NoteContentHas(TVDBTable& Table, TField& Txt, const UnicodeString& T, int Options,
                               TMemoryStream& Content) {
  {
    std::unique_ptr<TStream> blob = Table.CreateBlobStream(Txt, bmRead);
    // Read straight into the block the last note left: no growing, no copy through a second buffer.
    Content.LoadFromStream(*blob);
  }
  Content.SetPosition(0);
  // What a damaged note holds up to its damage is searched; the reader says nothing of the rest. Nothing
  // here needs the note laid out: the text search reads the items as they are.
  TCustomZVFormattedData& doc = ZevoVeve->Data();
  // Each note is read on a new sheet's styles, as the viewer shows it: a note without text styles would
  // otherwise read its 8-bit text in the code pages of the note read before it, and be listed for text
  // that the viewer does not show in it.
  ZevoVeve->ResetDocumentSettings();
  // A match never runs across paragraphs, so the whole paragraphs read so far answer for themselves: the
  // reading stops at the first paragraph after a match. Each look goes on from where the last one ended,
  // and looks come at doubling item counts, so that a note without the text costs the searches of at most
  // twice its items.
  const int from = Options & ~zvsFromStart;
  TZVCaretPos first, last;
  int searched = 0, nextLook = 16;
  bool found = false;
  const auto searchOn = [&] { return SearchDocumentText(doc, T, from, ClampPos({&doc, searched, 0}), first, last); };
  {
    const TZVFReadStop stop(doc, [&](int items) {
      if (items < nextLook) return false;
      found = searchOn();
      searched = items;
      nextLook = items * 2;
      return found;
    });
    ZevoVeve->ZVFLoadStream(Content);
  }
  if (!found && searched < doc.ItemCount()) found = searchOn();
  doc.ClearItems();
  return found;
}

void TFileForm::SearchBtnClick() {
  const TButtonBusy busy(*SearchBtn);
  const UnicodeString T = FromQString(SearchEdit->currentText());
  if (IsBlank(T))
    return;
  SearchHits->Clear();
  PutInSearchHistory(*SearchEdit, T);
  if (!FOpen || !DataBase || !DataBase->Connected())
    return;

  const bool matchCase = ChkBxSearchCase->isChecked(), wholeWord = ChkBxSearchWord->isChecked(),
             titlesOnly = ChkBxSearchTitle->isChecked();
  const TStringSearchOptions titleOptions = (matchCase ? soMatchCase : 0) | (wholeWord ? soWholeWord : 0);
  const int contentOptions = ContentSearchOptions | (matchCase ? zvsMatchCase : 0) | (wholeWord ? zvsWholeWord : 0);

  const TWaitCursor wait;
  // Every row, in ID order, whatever the tree left NodeTable on.
  TVDBTable table;
  table.SetSessionName(DataBase->SessionName());
  table.SetDatabaseName(DataBase->DatabaseName());
  table.ReadOnly = true;
  table.SetTableName(u"NODE");
  table.SetIndexName(u"ByID");
  table.Open();
  TField& id = table.FieldByName(u"ID");
  TField& typ = table.FieldByName(u"TYP");
  TField& name = table.FieldByName(u"NAME");
  TField* txt = titlesOnly ? nullptr : &table.FieldByName(u"TXT");
  // The view hears of the hits once, when the scan ends.
  const TSearchHitsPublisher publish(*SearchHits);
  TMemoryStream content;
  for (table.First(); !table.Eof(); table.Next()) {
    const UnicodeString title = name.AsString();
    const int32_t rowTyp = typ.AsInteger();
    if (!title.empty() && SearchBuf(title, 0, 0, T, titleOptions) >= 0) {
      SearchHits->Add(title, HitImage(rowTyp), id.AsString());
      continue;
    }
    if (rowTyp != TypNote || !txt)
      continue;
    if (NoteContentHas(table, *txt, T, contentOptions, content))
      SearchHits->Add(title, niNote, id.AsString());
  }
}

void TFileForm::ListViewClick() {
  const QModelIndex hit = ListView->currentIndex();
  if (!hit.isValid() || !ListView->selectionModel()->isRowSelected(hit.row(), {}))
    return;
  SelectNode(SearchHits->ID(hit.row()));
  if (ChkBxSearchTitle->isChecked() || !FOwner || !FOwner->EditForm)
    return;
  FOwner->EditForm->FindFromFileSearch(FromQString(SearchEdit->currentText()), ChkBxSearchCase->isChecked(),
                                       ChkBxSearchWord->isChecked());
}

} // namespace qzr
