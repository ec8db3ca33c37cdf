// The about box.
#include "app/AboutFrm.h"

#include "app/ErrorBox.h"
#include "app/LangUtils.h"
#include "app/MainFrm.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace qzr {

// Builds a small fixed-size dialog entirely in code and wires its two interactive parts, the
// button and the link label. The constructor sets the frame and size, then FormCreate makes the
// controls, which the Qt parent chain owns. A QLabel has no click or hover signals for plain text,
// so the dialog watches Label1 through eventFilter, which turns mouse events into calls of the
// Label1 handlers. These handlers and the button's run inside Guarded, with a callback that reads
// the window title when asked.
TAboutForm::TAboutForm(TMainForm* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("AboutForm"));
  // A dialog frame with a title and no buttons in it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(258, 216);
  FormCreate(Owner);
}

void TAboutForm::FormCreate(TMainForm* Owner) {
  // Must come before font() is copied for the name label below, so that the copy differs from the
  // dialog's font only in size.
  setFont(QToolTip::font());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 0);

  GroupBox = new QGroupBox(this);
  GroupBox->setObjectName(QStringLiteral("GroupBox"));
  auto* grid = new QGridLayout(GroupBox);
  LabelAppName = new QLabel(QStringLiteral("QZR Viewer"), GroupBox);
  LabelAppName->setObjectName(QStringLiteral("LabelAppName"));
  LabelAppName->setAlignment(Qt::AlignCenter);
  QFont nameFont = font();
  nameFont.setPixelSize(21);
  LabelAppName->setFont(nameFont);
  grid->addWidget(LabelAppName, 0, 0, 1, 2);

  LabelHomepage1 = new QLabel(QStringLiteral("Homepage:"), GroupBox);
  LabelHomepage1->setObjectName(QStringLiteral("LabelHomepage1"));
  LabelHomepage1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(LabelHomepage1, 1, 0);
  Label1 = new QLabel(ToQString(AboutHomepageText), GroupBox);
  Label1->setObjectName(QStringLiteral("Label1"));
  QPalette linkPalette = Label1->palette();
  // Only the text colour changes; the rest of the palette stays as the label had it.
  linkPalette.setColor(QPalette::WindowText, Qt::blue);
  Label1->setPalette(linkPalette);
  Label1->setCursor(Qt::PointingHandCursor);
  // Without this filter none of the three Label1 handlers would ever run.
  Label1->installEventFilter(this);
  grid->addWidget(Label1, 1, 1);

  LabelVersion1 = new QLabel(QStringLiteral("Version:"), GroupBox);
  LabelVersion1->setObjectName(QStringLiteral("LabelVersion1"));
  LabelVersion1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(LabelVersion1, 2, 0);
  LabelVersion2 = new QLabel(ToQString(AboutVersion), GroupBox);
  LabelVersion2->setObjectName(QStringLiteral("LabelVersion2"));
  grid->addWidget(LabelVersion2, 2, 1);

  Label2 = new QLabel(QStringLiteral("\u00A9 The QZR Viewer developers"), GroupBox);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setEnabled(false);
  // Row 3 holds no widget and is the only one that stretches, which pushes the notice in row 4 to
  // the bottom of the box.
  grid->setRowStretch(3, 1);
  grid->addWidget(Label2, 4, 0, 1, 2);
  // The stretch gives the group box all the height left over: 216 less the 6 top margin and the 55
  // panel is 155, less the layout's spacing.
  layout->addWidget(GroupBox, 1);

  BottomPanel = new QWidget(this);
  BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  BottomPanel->setFixedHeight(55);
  auto* bottom = new QHBoxLayout(BottomPanel);
  BtnOk = new QPushButton(BottomPanel);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setFixedSize(100, 25);
  BtnOk->setDefault(true);
  // Equal stretches on both sides keep the button centred.
  bottom->addStretch(1);
  bottom->addWidget(BtnOk);
  bottom->addStretch(1);
  layout->addWidget(BottomPanel);

  // Read once at construction, so a box already open keeps its caption if the language changes.
  BtnOk->setText(ToQString(Owner ? Owner->LangStrings[langClose] : UnicodeString(LanguageTables[ltEnglish][langClose])));
  connect(BtnOk, &QPushButton::clicked, this, [this] { Guarded([this] { return FromQString(windowTitle()); }, [this] { BtnOkClick(); }); });
}

void TAboutForm::BtnOkClick() { done(QDialog::Accepted); }

void TAboutForm::Label1Click() { UIServices().ShellOpen(AboutHomepage); }

void TAboutForm::Label1MouseEnter() {
  // font() yields a copy, so the change shows only once it is set back.
  QFont f = Label1->font();
  f.setUnderline(true);
  Label1->setFont(f);
}

void TAboutForm::Label1MouseLeave() {
  QFont f = Label1->font();
  f.setUnderline(false);
  Label1->setFont(f);
}

// Enter and Leave go on to the base class after their handler has run; a button release on the
// label ends here.
bool TAboutForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Label1) {
    auto caption = [this] { return FromQString(windowTitle()); };
    switch (Event->type()) {
    case QEvent::Enter:
      Guarded(caption, [this] { Label1MouseEnter(); });
      break;
    case QEvent::Leave:
      Guarded(caption, [this] { Label1MouseLeave(); });
      break;
    case QEvent::MouseButtonRelease:
      // The cast is valid because the event type has just been matched. Other buttons do nothing,
      // yet their release is consumed too.
      if (static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton)
        Guarded(caption, [this] { Label1Click(); });
      return true;
    default:
      break;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

} // namespace qzr
