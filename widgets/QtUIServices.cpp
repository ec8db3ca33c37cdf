// Qt implementation of the UI services. Every service catches what Qt or a conversion might raise and
// answers "cancelled", so a failing dialog never takes the caller down with it.
#include "widgets/QtUIServices.h"

#include "widgets/QtStrings.h"
#include "widgets/QtWaitDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include <sys/stat.h>

namespace qzr {

namespace {

// A wait dialog on screen has disabled every other window: a question parented to one of them would be
// disabled with it.
QWidget* VisibleWaitDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TQtWaitDialog*>(w) && w->isVisible())
      return w;
  return nullptr;
}

struct TButtonMap {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Qt;
  TModalResult Result;
};

constexpr TButtonMap ButtonMap[] = {
    {mbYes, QMessageBox::Yes, mrYes},          {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},             {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
  case mtWarning: return QMessageBox::Warning;
  case mtError: return QMessageBox::Critical;
  case mtInformation: return QMessageBox::Information;
  case mtConfirmation: return QMessageBox::Question;
  default: return QMessageBox::NoIcon;
  }
}

} // namespace

TQtUIServices::TQuestionScope::TQuestionScope(TQtUIServices& Services) : FServices(Services) {
  for (; FServices.FWaitDepth > 0; --FServices.FWaitDepth, ++FLifted)
    QApplication::restoreOverrideCursor();
  FParent = VisibleWaitDialog();
  FOnTop = FParent != nullptr;
  if (!FParent)
    FParent = QApplication::activeWindow();
}

TQtUIServices::TQuestionScope::~TQuestionScope() {
  for (; FLifted > 0; --FLifted, ++FServices.FWaitDepth)
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

QStringList QtNameFilters(const UnicodeString& Filter) {
  QStringList parts = ToQString(Filter).split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    const QString listed = parts[i + 1].trimmed();
    QString patterns = listed;
    patterns.replace(u';', u' ');
    // A description that names its patterns already, in either form, shows them once, as Qt reads them
    // (separated by blanks).
    for (const QString& tail : {QStringLiteral("(") + listed + QStringLiteral(")"), QStringLiteral("(") + patterns + QStringLiteral(")")})
      if (description.endsWith(tail)) {
        description.chop(tail.size());
        description = description.trimmed();
        break;
      }
    filters << description + QStringLiteral(" (") + patterns + QStringLiteral(")");
  }
  return filters;
}

QString FilterDefaultSuffix(const QString& Filter) {
  static const QRegularExpression pattern(QStringLiteral(R"(\*\.([A-Za-z0-9_]+))"));
  const QRegularExpressionMatch m = pattern.match(Filter);
  return m.hasMatch() ? m.captured(1) : QString();
}

QString ScreenfulText(const QString& Text, int MaxLines) {
  QString text = Text;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  while (text.endsWith(u'\n'))
    text.chop(1);
  const QStringList lines = text.split(u'\n');
  MaxLines = std::max(MaxLines, 2);
  if (lines.size() <= MaxLines)
    return text;
  const qsizetype shown = MaxLines - 1;
  return QStringList(lines.mid(0, shown)).join(u'\n') + QStringLiteral("\n\u2026 and %1 more").arg(lines.size() - shown);
}

namespace {

// The lines of text a box can hold with its icon, margins, buttons and title on the available screen.
int BoxLines(const QWidget* Parent) {
  const QScreen* screen = Parent && Parent->screen() ? Parent->screen() : QApplication::primaryScreen();
  const int height = screen ? screen->availableGeometry().height() : 768;
  const int line = std::max(QFontMetrics(QApplication::font()).lineSpacing(), 1);
  return std::max(height / line - 10, 5);
}

} // namespace

TModalResult TQtUIServices::MessageDlg(const UnicodeString& Text, const UnicodeString& Caption,
                                       TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  try {
    QMessageBox::StandardButtons buttons;
    for (const TButtonMap& b : ButtonMap)
      if (Buttons & MsgDlgButton(b.Button))
        buttons |= b.Qt;
    if (!buttons)
      buttons = QMessageBox::Ok;
    const TQuestionScope question(*this);
    // A long list (a repair's lost rows) is cut to what fits, so that the buttons stay on the screen.
    QMessageBox box(IconOf(DlgType), ToQString(Caption), ScreenfulText(ToQString(Text), BoxLines(question.Parent())),
                    buttons, question.Parent());
    // The text is the system's own plain text, one problem a line: a path or a name in it that looks like
    // markup must not turn it to HTML, which joins the lines.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, question.OnTop());
    const int pressed = box.exec();
    for (const TButtonMap& b : ButtonMap)
      if (pressed == b.Qt)
        return b.Result;
    return mrCancel;
  } catch (...) {
    return mrCancel;
  }
}

bool TQtUIServices::FileDialog(TFileDialogParams& Params, bool Save) {
  try {
    const TQuestionScope question(*this);
    QFileDialog dialog(question.Parent(), ToQString(Params.Title), ToQString(Params.InitialDir));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, question.OnTop());
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Save || !(Params.Options & ofFileMustExist) ? QFileDialog::AnyFile
                                                                   : QFileDialog::ExistingFile);
    if (Save && !(Params.Options & ofOverwritePrompt))
      dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QString suffix = ToQString(Params.DefaultExt);
    if (suffix.startsWith(u'.'))
      suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    const QStringList filters = QtNameFilters(Params.Filter);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      if (Params.FilterIndex >= 1 && Params.FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[Params.FilterIndex - 1]);
    }
    if (!suffix.isEmpty()) {
      // As the classic dialogs do, a typed name without an extension takes the chosen format's.
      QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        const QString ext = FilterDefaultSuffix(filter);
        if (!ext.isEmpty())
          dialog.setDefaultSuffix(ext);
      });
    }
    if (!Params.FileName.empty())
      dialog.selectFile(ToQString(Params.FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
      return false;
    Params.FileName = FromQString(dialog.selectedFiles().first());
    const qsizetype index = filters.indexOf(dialog.selectedNameFilter());
    if (index >= 0)
      Params.FilterIndex = static_cast<int>(index) + 1;
    return true;
  } catch (...) {
    return false;
  }
}

bool TQtUIServices::OpenFileDialog(TFileDialogParams& Params) { return FileDialog(Params, false); }

bool TQtUIServices::SaveFileDialog(TFileDialogParams& Params) { return FileDialog(Params, true); }

bool TQtUIServices::PasswordDialog(const TPasswordPrompt& Prompt, UnicodeString& Password) {
  try {
    const TQuestionScope question(*this);
    QDialog dialog(question.Parent());
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, question.OnTop());
    dialog.setWindowTitle(ToQString(Prompt.Caption));
    auto* layout = new QVBoxLayout(&dialog);
    if (!Prompt.Name.empty()) {
      auto* name = new QLabel(ToQString(Prompt.Name), &dialog);
      name->setObjectName(QStringLiteral("lbName"));
      name->setAlignment(Qt::AlignCenter);
      layout->addWidget(name);
    }
    auto* form = new QFormLayout;
    auto* edit = new QLineEdit(&dialog);
    edit->setEchoMode(QLineEdit::Password);
    form->addRow(ToQString(Prompt.Label), edit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    if (!Prompt.OkText.empty())
      buttons->button(QDialogButtonBox::Ok)->setText(ToQString(Prompt.OkText));
    if (!Prompt.CancelText.empty())
      buttons->button(QDialogButtonBox::Cancel)->setText(ToQString(Prompt.CancelText));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
      return false;
    Password = FromQString(edit->text());
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

QString CodePageCaption(int CodePage) {
  switch (CodePage) {
  case 1200: return QStringLiteral("Unicode (UTF-16, 1200)");
  case 65001: return QStringLiteral("UTF-8 (65001)");
  default: return QStringLiteral("ANSI (%1)").arg(CodePage);
  }
}

} // namespace

bool TQtUIServices::EncodingDialog(TEncodingDialogParams& Params) {
  try {
    if (Params.CodePages.empty())
      return false;
    const TQuestionScope question(*this);
    QStringList items;
    int current = 0;
    for (size_t i = 0; i < Params.CodePages.size(); ++i) {
      items << CodePageCaption(Params.CodePages[i]);
      if (Params.CodePages[i] == Params.CodePage)
        current = static_cast<int>(i);
    }
    QInputDialog dialog(question.Parent());
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, question.OnTop());
    dialog.setWindowTitle(ToQString(Params.Title));
    dialog.setLabelText(QStringLiteral("Encoding:"));
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    dialog.setTextValue(items[current]);
    if (dialog.exec() != QDialog::Accepted)
      return false;
    const qsizetype chosen = items.indexOf(dialog.textValue());
    if (chosen < 0)
      return false;
    Params.CodePage = Params.CodePages[static_cast<size_t>(chosen)];
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// The print dialog's controls whose choices a print server applies to the job as it arrives (a list of
// page ranges, pages per sheet, two-sided printing): the view sends its pages itself, copies and order
// already laid out, so the server would pick pages or pair sides over that sequence, not over the note's
// pages. Nor is the printer's Properties dialog: its paper size, orientation and margins would be
// replaced by the note's own page, which the view prints on the paper it was laid out for, and its other
// settings pair sides or pick pages as above. They are not offered; the dialog shows them again when
// another printer is chosen and builds the printer's properties late, so each is hidden whenever it is
// about to show.
bool IsUnhonouredPrintControl(const QObject* Object) {
  static const QStringList names{QStringLiteral("pagesRadioButton"), QStringLiteral("pagesLineEdit"),
                                 QStringLiteral("duplex"), QStringLiteral("pagesPerSheetCombo"),
                                 QStringLiteral("pagesPerSheetLayoutCombo"), QStringLiteral("properties")};
  if (names.contains(Object->objectName()))
    return true;
  const auto* label = qobject_cast<const QLabel*>(Object);
  return label && label->buddy() && names.contains(label->buddy()->objectName());
}

class TUnhonouredPrintControls : public QObject {
public:
  explicit TUnhonouredPrintControls(QWidget& Dialog) {
    for (QWidget* w : Dialog.findChildren<QWidget*>())
      if (IsUnhonouredPrintControl(w))
        w->hide();
    qApp->installEventFilter(this);
  }
  ~TUnhonouredPrintControls() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if ((Event->type() == QEvent::Show || Event->type() == QEvent::Polish) && Watched->isWidgetType() &&
        IsUnhonouredPrintControl(Watched))
      static_cast<QWidget*>(Watched)->hide();
    return false;
  }
};

// The dialog's page set (all, odd or even pages, offered for a print server's printer) is the view's to
// honour over the note's page numbers: it is taken from the dialog as the user confirms and set back to
// all pages before the dialog writes its choices to the printer, so that the server does not pick again
// among the pages sent.
//
// The dialog tests a file name as the user confirms by opening it for appending and, where nothing was
// there, removing the name again: through a symbolic link whose file does not exist yet (or a chain of
// them) that makes the file the link leads to and then removes the link, so that the print replaced the
// link by a file of its own and left an empty file where the link led. Such a name is not the dialog's to
// test: the print writes the file the link leads to, keeping the link, or says why it cannot.
class TPrintDialog : public QPrintDialog {
public:
  TPrintDialog(QPrinter* Printer, QWidget* Parent) : QPrintDialog(Printer, Parent) {
    for (QDialogButtonBox* box : findChildren<QDialogButtonBox*>())
      if (QObject::disconnect(box, SIGNAL(accepted()), this, nullptr))
        QObject::connect(box, &QDialogButtonBox::accepted, this, [this] { Confirmed(); });
  }
  TPrintPageSet PageSet = ppsAllPages;

  void Confirmed() {
    const auto* name = findChild<QLineEdit*>(QStringLiteral("filename"));
    if (name && name->isEnabled() && IsDanglingLink(name->text())) {
      accept();
      return;
    }
    // The dialog's own checks of every other choice.
    if (!QMetaObject::invokeMethod(this, "_q_checkFields"))
      accept();
  }

  static bool IsDanglingLink(const QString& Name) {
    const QByteArray native = QFile::encodeName(Name);
    struct stat st {};
    return !native.isEmpty() && ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode) &&
           ::stat(native.constData(), &st) != 0;
  }

  void accept() override {
    if (auto* combo = findChild<QComboBox*>(QStringLiteral("pageSetCombo"));
        combo && combo->isEnabled() && combo->currentIndex() >= 0 && combo->currentIndex() <= ppsEvenPages) {
      PageSet = static_cast<TPrintPageSet>(combo->currentIndex());
      combo->setCurrentIndex(ppsAllPages);
    }
    QPrintDialog::accept();
  }
};

} // namespace

bool TQtUIServices::PrintDialog(TPrintDialogParams& Params) {
  try {
    const TQuestionScope question(*this);
    QPrinter own(QPrinter::HighResolution);
    QPrinter* printer = Params.Printer ? static_cast<QPrinter*>(Params.Printer) : &own;
    const TPrintChoice& preset = Params.Choice;
    printer->setDocName(ToQString(Params.Title));
    printer->setFromTo(preset.PageRange ? preset.FromPage : 0, preset.PageRange ? preset.ToPage : 0);
    printer->setPrintRange(preset.PageRange ? QPrinter::PageRange : QPrinter::AllPages);
    printer->setCopyCount(std::max(1, preset.Copies));
    printer->setCollateCopies(preset.Collate);
    printer->setPageOrder(preset.Reverse ? QPrinter::LastPageFirst : QPrinter::FirstPageFirst);
    printer->setColorMode(preset.GrayScale ? QPrinter::GrayScale : QPrinter::Color);
    TPrintDialog dialog(printer, question.Parent());
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, question.OnTop());
    dialog.setMinMax(Params.MinPage, Params.MaxPage);
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintToFile);
    const TUnhonouredPrintControls unhonoured(dialog);
    if (dialog.exec() != QDialog::Accepted)
      return false;
    TPrintChoice choice;
    choice.PageRange = printer->printRange() == QPrinter::PageRange;
    choice.FromPage = choice.PageRange ? printer->fromPage() : Params.MinPage;
    choice.ToPage = choice.PageRange ? printer->toPage() : Params.MaxPage;
    choice.Copies = std::max(1, printer->copyCount());
    choice.Collate = printer->collateCopies();
    choice.Reverse = printer->pageOrder() == QPrinter::LastPageFirst;
    choice.PageSet = dialog.PageSet;
    choice.OutputFileName = FromQString(printer->outputFileName());
    choice.GrayScale = printer->colorMode() == QPrinter::GrayScale;
    Params.Choice = choice;
    return true;
  } catch (...) {
    return false;
  }
}

void TQtUIServices::ShellOpen(const UnicodeString& Target) {
  try {
    QDesktopServices::openUrl(QUrl::fromUserInput(ToQString(Target)));
  } catch (...) {
  }
}

void TQtUIServices::BeginWait() {
  try {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++FWaitDepth;
  } catch (...) {
  }
}

void TQtUIServices::EndWait() {
  if (FWaitDepth <= 0)
    return;
  --FWaitDepth;
  QApplication::restoreOverrideCursor();
}

void TQtUIServices::ProcessMessages() {
  try {
    QCoreApplication::processEvents();
  } catch (...) {
  }
}

void TQtUIServices::Beep() { QApplication::beep(); }

std::unique_ptr<TWaitDialog> TQtUIServices::CreateWaitDialog() { return std::make_unique<TQtWaitDialog>(); }

} // namespace qzr
