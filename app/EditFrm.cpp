// The note viewer's form: its controls, docking, captions, the search bar's open and close, and the calls
// the main window makes.
#include "app/EditFrm.h"

#include "app/ErrorBox.h"
#include "app/MainFrm.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "widgets/QtStrings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace qzr {

TEditForm::TEditForm(TMainForm* Owner) : QWidget(nullptr), FOwner(Owner) {
  setObjectName(QStringLiteral("EditForm"));
  FormCreate();
}

TEditForm::~TEditForm() = default;

void TEditForm::FormCreate() {
  if (FOwner && FOwner->EditPanel) {
    setParent(FOwner->EditPanel);
    FOwner->EditPanel->layout()->addWidget(this);
  }
  setFont(QToolTip::font());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  SZViewEdit = new QTextEdit(this);
  SZViewEdit->setObjectName(QStringLiteral("SZViewEdit"));
  layout->addWidget(SZViewEdit, 1);
  CreateSearchPanel();
  layout->addWidget(SearchPanel);
  ApplyLanguage();
}

void TEditForm::CreateSearchPanel() {
  SearchPanel = new QWidget(this);
  SearchPanel->setObjectName(QStringLiteral("SearchPanel"));
  SearchPanel->setFixedHeight(54);
  SearchPanel->hide();
  auto* rows = new QVBoxLayout(SearchPanel);
  rows->setContentsMargins(3, 0, 3, 0);
  rows->setSpacing(0);

  Panel1 = new QWidget(SearchPanel);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(29);
  auto* upper = new QHBoxLayout(Panel1);
  upper->setContentsMargins(0, 2, 0, 2);
  SpeedButton3 = new QToolButton(Panel1);
  SpeedButton3->setObjectName(QStringLiteral("SpeedButton3"));
  SpeedButton3->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  SpeedButton3->setAutoRaise(true);
  upper->addWidget(SpeedButton3);
  SearchLabel = new QLabel(Panel1);
  SearchLabel->setObjectName(QStringLiteral("SearchLabel"));
  SearchLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SearchLabel->setContentsMargins(10, 0, 0, 0);
  upper->addWidget(SearchLabel);
  SearchEdit = new QComboBox(Panel1);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SearchEdit->setEditable(true);
  SearchEdit->setMaxVisibleItems(20);
  SearchEdit->setInsertPolicy(QComboBox::NoInsert);
  SearchLabel->setBuddy(SearchEdit);
  upper->addWidget(SearchEdit, 1);
  ButtonSearchDown = new QToolButton(Panel1);
  ButtonSearchDown->setObjectName(QStringLiteral("ButtonSearchDown"));
  ButtonSearchDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  upper->addWidget(ButtonSearchDown);
  ButtonSearchUp = new QToolButton(Panel1);
  ButtonSearchUp->setObjectName(QStringLiteral("ButtonSearchUp"));
  ButtonSearchUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  upper->addWidget(ButtonSearchUp);
  MatchesLabel = new QLabel(Panel1);
  MatchesLabel->setObjectName(QStringLiteral("MatchesLabel"));
  MatchesLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  upper->addWidget(MatchesLabel);
  rows->addWidget(Panel1);

  Panel2 = new QWidget(SearchPanel);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(25);
  auto* lower = new QHBoxLayout(Panel2);
  lower->setContentsMargins(0, 0, 0, 2);
  lower->setSpacing(15);
  Label1 = new QLabel(Panel2);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1->setContentsMargins(39, 0, 0, 0);
  lower->addWidget(Label1);
  ChkBxSearchCase = new QCheckBox(Panel2);
  ChkBxSearchCase->setObjectName(QStringLiteral("ChkBxSearchCase"));
  lower->addWidget(ChkBxSearchCase);
  ChkBxSearchWord = new QCheckBox(Panel2);
  ChkBxSearchWord->setObjectName(QStringLiteral("ChkBxSearchWord"));
  lower->addWidget(ChkBxSearchWord);
  lower->addStretch(1);
  rows->addWidget(Panel2);

  auto caption = [this] { return FOwner ? FOwner->Caption() : UnicodeString(); };
  connect(SpeedButton3, &QToolButton::clicked, this, [this, caption] { Guarded(caption, [this] { SpeedButton3Click(); }); });
  connect(SearchEdit, &QComboBox::editTextChanged, this,
          [this, caption] { Guarded(caption, [this] { SearchEditChange(); }); });
  connect(ChkBxSearchCase, &QCheckBox::toggled, this,
          [this, caption] { Guarded(caption, [this] { SearchEditChange(); }); });
  connect(ChkBxSearchWord, &QCheckBox::toggled, this,
          [this, caption] { Guarded(caption, [this] { SearchEditChange(); }); });
}

void TEditForm::ApplyLanguage() {
  if (!FOwner)
    return;
  const TLanguage& lang = FOwner->LangStrings;
  SearchLabel->setText(ToQString(lang[langSearch] + u":"));
  Label1->setText(ToQString(lang[langOptions] + u":"));
  ButtonSearchDown->setToolTip(ToQString(lang[langSearchDown]));
  ButtonSearchUp->setToolTip(ToQString(lang[langSearchUp]));
  ChkBxSearchCase->setText(ToQString(lang[langSearchCase]));
  ChkBxSearchWord->setText(ToQString(lang[langSearchWord]));
  MatchesLabel->clear();
  // Room for five digits, so that the label does not jump as counts change.
  UnicodeString widest = lang[langFound];
  try {
    widest = Format(lang[langFound], {u"00000"});
  } catch (const Exception&) {
  }
  MatchesLabel->setFixedWidth(MatchesLabel->fontMetrics().horizontalAdvance(ToQString(widest)) + 4);
}

void TEditForm::SetZoomPercent(double Percent) { FZoomPercent = Percent; }

UnicodeString TEditForm::SelectedText() const {
  // The text area reports paragraph ends as U+2029; the viewer's callers cut at carriage returns.
  QString text = SZViewEdit->textCursor().selectedText();
  text.replace(QChar(0x2029), QChar(u'\r'));
  return FromQString(text);
}

void TEditForm::LoadNode(const UnicodeString& ID) {
  if (ID == NodeID)
    return;
  NodeID = ID;
  SZViewEdit->clear();
  if (ID.empty())
    return;
  // The chosen zoom survives every load.
  if (FOwner)
    FOwner->Zoom100Click();
}

void TEditForm::SearchEditChange() {
  SearchDirection = 0;
  MatchesLabel->clear();
  if (MatchCount > 0) {
    SZViewEdit->viewport()->update();
    MatchCount = 0;
  }
}

void TEditForm::SpeedButton3Click() {
  SearchPanel->hide();
  MatchesLabel->clear();
  SZViewEdit->viewport()->update();
}

} // namespace qzr
