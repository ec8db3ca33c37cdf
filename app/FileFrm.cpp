// The knowledge-base browser's form: its controls, docking, captions and the open and close calls.
#include "app/FileFrm.h"

#include "app/ErrorBox.h"
#include "app/MainFrm.h"
#include "platform/Files.h"
#include "platform/qt/QtStrings.h"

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
  // The folder list lives in the main window's panel; it is ours all the same.
  delete SideTree.data();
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
  // A path that does not exist ends the open without a message.
  if (!FileExists(Path))
    return false;
  // An existing file needs the database access, which this form does not hold yet: it stays closed.
  return FOpen;
}

bool TFileForm::CloseFile() {
  RootID = u"0";
  RootCaption.clear();
  if (!FOpen)
    return true;
  try {
    if (FOwner)
      FOwner->ShowNode(UnicodeString());
    FOpen = false;
    return true;
  } catch (...) {
    ShowCurrentException(FOwner ? FOwner->Caption() : UnicodeString());
    return false;
  }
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
