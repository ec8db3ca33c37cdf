// The knowledge-base browser's form: its controls, docking, captions, and opening and closing a file.
#include "app/FileFrm.h"

#include "app/ErrorBox.h"
#include "app/MainFrm.h"
#include "app/PasswordFrm.h"
#include "app/bsStrUtils.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/Files.h"
#include "platform/qt/QtStrings.h"

#include <QStandardItemModel>
#include <algorithm>
#include <charconv>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qzr {

TFileForm::TFileForm(TMainForm* Owner) : QWidget(nullptr), FOwner(Owner) {
  setObjectName(QStringLiteral("FileForm"));
  FormCreate();
}

TFileForm::~TFileForm() {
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
}

void TFileForm::FreeDataComponents() noexcept {
  // Datasets before their database, the database before its session.
  try {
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

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(PageControl);

  TabContent = new QWidget;
  TabContent->setObjectName(QStringLiteral("TabContent"));
  auto* contentLayout = new QVBoxLayout(TabContent);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  TreeView = new QTreeView(TabContent);
  TreeView->setObjectName(QStringLiteral("TreeView"));
  TreeView->setHeaderHidden(true);
  FTreeModel = new QStandardItemModel(this);
  TreeView->setModel(FTreeModel);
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
  ListView = new QTreeWidget(TabSearch);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setHeaderHidden(true);
  ListView->setRootIsDecorated(false);
  ListView->setColumnCount(2);
  ListView->setColumnHidden(1, true); // the node's ID rides along unseen
  searchLayout->addWidget(ListView, 1);
  PageControl->addTab(TabSearch, QString());
  PageControl->setCurrentWidget(TabContent);

  // The folder list is shown in the main window's NodePanel, beside the browser rather than inside it.
  SideTree = new QTreeView;
  SideTree->setObjectName(QStringLiteral("SideTree"));
  SideTree->setHeaderHidden(true);
  SideTree->setRootIsDecorated(false);
  FSideModel = new QStandardItemModel(this);
  SideTree->setModel(FSideModel);
  if (FOwner && FOwner->NodePanel) {
    SideTree->setParent(FOwner->NodePanel);
    FOwner->NodePanel->layout()->addWidget(SideTree);
  }

  RootID = u"0";
  RootCaption.clear();
  ApplyLanguage();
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
      // A cancelled password prompt is the user's own choice and needs no box.
      if (e.NativeError() != VDB_ERR_INCORRECT_PASSWORD)
        ShowErrorBox(e.Message(), FileCaption(false));
      return false;
    }
    if (!OpenTables())
      return false;
    FOpen = true;
    FillTree();
    return true;
  } catch (...) {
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
    t.Table->Open();
  }
  return true;
}

bool TFileForm::CloseFile() {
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
  const std::optional<UnicodeString> hash = AskPasswordHash(FOwner);
  Continue = hash.has_value();
  if (Continue)
    DataBase->Password = *hash;
}

void TFileForm::DataBaseNeedRepair(TComponent& /*Sender*/, bool& DoRepair) {
  ShowErrorBox(u"The file is damaged!", FileCaption(true));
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

std::vector<TNodeRow> TFileForm::ReadChildren(const UnicodeString& ParentID) {
  std::vector<TNodeRow> rows;
  const std::optional<int32_t> parent = NodeIdValue(ParentID);
  if (!FOpen || !parent)
    return rows;
  TVDBTable& t = *NodeTable;
  t.SetFiltered(false);
  t.SetIndexName(u"ByParentID");
  t.SetRangeStart();
  t.FieldByName(u"ParentID").SetAsInteger(*parent);
  t.SetRangeEnd();
  t.FieldByName(u"ParentID").SetAsInteger(*parent);
  t.ApplyRange();
  try {
    for (t.First(); !t.Eof(); t.Next()) {
      TNodeRow row;
      row.ID = t.FieldByName(u"ID").AsString();
      row.ParentID = t.FieldByName(u"ParentID").AsString();
      row.Idx = t.FieldByName(u"Idx").AsInteger();
      row.Typ = static_cast<uint8_t>(t.FieldByName(u"TYP").AsInteger());
      row.Expanded = t.FieldByName(u"Expanded").AsBoolean();
      row.Name = t.FieldByName(u"NAME").AsString();
      rows.push_back(std::move(row));
    }
  } catch (...) {
    t.CancelRange();
    throw;
  }
  t.CancelRange();
  std::stable_sort(rows.begin(), rows.end(), [](const TNodeRow& a, const TNodeRow& b) { return a.Idx < b.Idx; });
  return rows;
}

namespace {

QStandardItem* NodeItem(const TNodeRow& Row) {
  auto* item = new QStandardItem(ToQString(Row.Name));
  item->setEditable(false);
  item->setData(ToQString(Row.ID), Qt::UserRole);
  return item;
}

} // namespace

void TFileForm::FillTree() {
  FTreeModel->clear();
  auto* top = new QStandardItem(ToQString(RootCaption.empty() ? FileCaption(false) : RootCaption));
  top->setEditable(false);
  top->setData(ToQString(RootID), Qt::UserRole);
  for (const TNodeRow& row : ReadChildren(RootID))
    top->appendRow(NodeItem(row));
  FTreeModel->appendRow(top);
  TreeView->expand(top->index());
}

void TFileForm::ClearTree() { FTreeModel->clear(); }

void TFileForm::FillSideTree(const UnicodeString& ID) {
  FSideModel->clear();
  if (ID.empty())
    return;
  for (const TNodeRow& row : ReadChildren(ID))
    FSideModel->appendRow(NodeItem(row));
}

void TFileForm::SelectNode(const UnicodeString& ID) {
  if (!FOpen)
    return;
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
