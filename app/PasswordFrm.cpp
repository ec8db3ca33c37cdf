// The password dialog and the question a protected knowledge base asks through the UI services.
#include "app/PasswordFrm.h"

#include "app/ErrorBox.h"
#include "app/LangUtils.h"
#include "app/MainFrm.h"
#include "app/ShaHash.h"
#include "engine/storage/crypto/VDBCryptUtil.h"
#include "widgets/QtStrings.h"

#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>

namespace qzr {

namespace {

// Design positions. The edit keeps its distance to both sides of the group box; the buttons keep theirs
// to the right and bottom edges of the panel.
constexpr int LabelPassLeft = 20, LabelPassTop = 20;
// The edit spans 20 to 305 across. Its width at other group box sizes is worked out in
// eventFilter.
constexpr int PassEditLeft = 20, PassEditTop = 39, PassEditWidth = 285;
constexpr int Panel1Height = 51;
constexpr int ButtonWidth = 100, ButtonHeight = 25, ButtonTop = 13;
// The OK button ends at 110 + 100 = 210, which leaves 12 pixels before Cancel at 222.
constexpr int BtnOkLeft = 110, BtnCancelLeft = 222;

// The edit hides what is typed behind "*", whatever the style's own mask character is.
class TAsteriskStyle : public QProxyStyle {
public:
  // Only the mask character is answered here; every other hint goes to the underlying style.
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* ReturnData) const override {
    if (Hint == SH_LineEdit_PasswordCharacter) return u'*';
    return QProxyStyle::styleHint(Hint, Option, Widget, ReturnData);
  }
};

} // namespace

// The size is fixed before the dialog is moved, because centring uses its width and height.
// Without a parent the primary screen is used.
TPasswordForm::TPasswordForm(QWidget* Parent, const TPasswordPrompt& Prompt) : QDialog(Parent) {
  setObjectName(QStringLiteral("PasswordForm"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  FormCreate(Prompt);
  setFixedSize(FormClientWidth + 2 * FormBorderWidth, FormClientHeight + 2 * FormBorderWidth);
  // Centred on the screen, not on the window that asks.
  if (QScreen* screen = Parent ? Parent->screen() : QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TPasswordForm::FormCreate(const TPasswordPrompt& Prompt) {
  setFont(QToolTip::font());
  setWindowTitle(ToQString(Prompt.Caption));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(FormBorderWidth, FormBorderWidth, FormBorderWidth, FormBorderWidth);
  layout->setSpacing(0);

  // A title's "&" marks a shortcut key; a file name's stands for itself.
  GroupBox1 = new QGroupBox(ToQString(Prompt.Name).replace(u'&', QStringLiteral("&&")), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->installEventFilter(this);
  LabelPass = new QLabel(ToQString(Prompt.Label), GroupBox1);
  LabelPass->setObjectName(QStringLiteral("LabelPass"));
  LabelPass->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LabelPass->move(LabelPassLeft, LabelPassTop);
  LabelPass->adjustSize();
  PassEdit = new QLineEdit(GroupBox1);
  PassEdit->setObjectName(QStringLiteral("PassEdit"));
  auto* asterisks = new TAsteriskStyle;
  // setStyle does not take ownership, so the style is made a child of the edit and is deleted with
  // it.
  asterisks->setParent(PassEdit);
  PassEdit->setStyle(asterisks);
  PassEdit->setEchoMode(QLineEdit::Password);
  // The height comes from the edit's size hint, which depends on the style, so the style is set
  // first.
  PassEdit->setGeometry(PassEditLeft, PassEditTop, PassEditWidth, PassEdit->sizeHint().height());
  PassEdit->installEventFilter(this);
  layout->addWidget(GroupBox1, 1);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(Panel1Height);
  Panel1->installEventFilter(this);
  BtnOk = new QPushButton(ToQString(Prompt.OkText), Panel1);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setGeometry(BtnOkLeft, ButtonTop, ButtonWidth, ButtonHeight);
  BtnOk->setDefault(true);
  // The edit starts empty; PassEditChange enables the button as soon as there is text.
  BtnOk->setEnabled(false);
  BtnCancel = new QPushButton(ToQString(Prompt.CancelText), Panel1);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  BtnCancel->setGeometry(BtnCancelLeft, ButtonTop, ButtonWidth, ButtonHeight);
  layout->addWidget(Panel1);

  auto caption = [this] { return FromQString(windowTitle()); };
  connect(BtnOk, &QPushButton::clicked, this, [this, caption] { Guarded(caption, [this] { done(QDialog::Accepted); }); });
  connect(BtnCancel, &QPushButton::clicked, this,
          [this, caption] { Guarded(caption, [this] { done(QDialog::Rejected); }); });
  connect(PassEdit, &QLineEdit::textChanged, this, [this, caption] { Guarded(caption, [this] { PassEditChange(); }); });
}

void TPasswordForm::FormShow() { PassEdit->setFocus(Qt::OtherFocusReason); }

void TPasswordForm::PassEditChange() { BtnOk->setEnabled(!PassEdit->text().isEmpty()); }

// Enter confirms when something is typed and cancels when the edit is empty, since OK is disabled
// then. Setting Key to 0 tells eventFilter that the key is used up.
void TPasswordForm::PassEditKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
  if (Key != Qt::Key_Return && Key != Qt::Key_Enter) return;
  Key = 0;
  if (BtnOk->isEnabled())
    BtnOk->click();
  else
    BtnCancel->click();
}

void TPasswordForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  Guarded([this] { return FromQString(windowTitle()); }, [this] { FormShow(); });
}

// Filters on the two containers and the edit replace subclasses of them. In a group box as wide as
// FormClientWidth the edit has its design width of 285, and each pixel more or less is passed on
// to it.
bool TPasswordForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::Resize) {
    // The edit stretches with the group box; the buttons stay at the panel's right and bottom edges.
    if (Watched == GroupBox1)
      PassEdit->resize(GroupBox1->width() - (FormClientWidth - PassEditWidth), PassEdit->height());
    else if (Watched == Panel1) {
      // Both differences are 0 at the design size. A panel 10 pixels wider moves OK from 110 to
      // 120 and Cancel from 222 to 232.
      const int dx = Panel1->width() - FormClientWidth, dy = Panel1->height() - Panel1Height;
      BtnOk->move(BtnOkLeft + dx, ButtonTop + dy);
      BtnCancel->move(BtnCancelLeft + dx, ButtonTop + dy);
    }
  } else if (Watched == PassEdit && Event->type() == QEvent::KeyPress) {
    auto* keyEvent = static_cast<QKeyEvent*>(Event);
    int key = keyEvent->key();
    Guarded([this] { return FromQString(windowTitle()); },
            [this, &key, keyEvent] { PassEditKeyDown(key, keyEvent->modifiers()); });
    // Returning true stops the key here. Otherwise it would go on to the edit and the dialog,
    // which handles Enter itself through its default button.
    if (key == 0) return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

// Without an owner the prompt is in English and has an empty caption.
TPasswordPrompt PasswordFormPrompt(const TMainForm* Owner, const UnicodeString& FileName) {
  const TLanguage language = Owner ? Owner->LangStrings : LanguageTable(ltEnglish);
  TPasswordPrompt prompt;
  prompt.Caption = Owner ? Owner->Caption() : UnicodeString();
  prompt.Label = language[langPassword] + u":";
  prompt.OkText = language[langOk];
  prompt.CancelText = language[langCancel];
  prompt.Name = FileName;
  return prompt;
}

// Password is written only when the dialog is confirmed; after a cancel the caller's string is
// unchanged.
bool ExecutePasswordForm(QWidget* Parent, const TPasswordPrompt& Prompt, UnicodeString& Password, bool OnTop) {
  TPasswordForm form(Parent, Prompt);
  // Set before exec, because changing the window flags of a visible window hides it.
  form.setWindowFlag(Qt::WindowStaysOnTopHint, OnTop);
  const bool confirmed = form.exec() == QDialog::Accepted;
  if (confirmed) Password = FromQString(form.PassEdit->text());
  // The edit is emptied on both outcomes, before the form is destroyed.
  form.PassEdit->clear();
  return confirmed;
}

// An empty optional means the user cancelled, so callers can tell that from any hash.
std::optional<UnicodeString> AskPasswordHash(const TMainForm* Owner, const UnicodeString& FileName) {
  UnicodeString typed;
  if (!UIServices().PasswordDialog(PasswordFormPrompt(Owner, FileName), typed)) return std::nullopt;
  UnicodeString hash = PasswordHash(typed);
  // The typed text is overwritten once the hash is made. The size is in bytes: 8 characters of 2
  // bytes make 16.
  SecureFill(typed.data(), typed.size() * sizeof(char16_t), 0);
  return hash;
}

} // namespace qzr
