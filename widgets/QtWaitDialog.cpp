// The Qt wait dialog.
#include "widgets/QtWaitDialog.h"

#include "widgets/QtStrings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace qzr {

// The labels, buttons and timer are children of the dialog and are deleted with it. Construction
// shows nothing: the dialog comes up when the timer set by Start fires or at the first Progress.
TQtWaitDialog::TQtWaitDialog()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  // No parent: the dialog must stay enabled while it disables every other window.
  setObjectName(QStringLiteral("frmWait"));
  setWindowTitle(QStringLiteral("Please Wait..."));
  setFixedSize(312, 118);
  setCursor(Qt::WaitCursor);

  lMessage = new QLabel(QStringLiteral("Wait..."), this);
  lMessage->setObjectName(QStringLiteral("lMessage"));
  lMessage->setGeometry(0, 0, 312, 49);
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);

  btnCancel = new QPushButton(QStringLiteral("Abort"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(104, 89, 75, 25);
  btnCancel->setDefault(true);
  connect(btnCancel, &QPushButton::clicked, this, &TQtWaitDialog::btnCancelClick);

  pb = new QProgressBar(this);
  pb->setObjectName(QStringLiteral("pb"));
  pb->setGeometry(16, 64, 281, 16);
  pb->setRange(0, 100);
  pb->setValue(0);
  pb->setTextVisible(false);

  btnBgMode = new QPushButton(QStringLiteral("Background Mode"), this);
  btnBgMode->setObjectName(QStringLiteral("btnBgMode"));
  btnBgMode->setGeometry(192, 88, 105, 25);
  btnBgMode->setAutoDefault(false);
  connect(btnBgMode, &QPushButton::clicked, this, &TQtWaitDialog::btnBgModeClick);

  ShowTimer = new QTimer(this);
  ShowTimer->setObjectName(QStringLiteral("ShowTimer"));
  ShowTimer->setInterval(500);
  connect(ShowTimer, &QTimer::timeout, this, &TQtWaitDialog::ShowFormOnTimer);

  // move takes the top left corner, so half the dialog's size comes off: a screen centre of (959,
  // 539) less (155, 58) puts it at (804, 481).
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// In the destructor's body the hideEvent override still applies, so Finish can enable the other
// windows through it.
TQtWaitDialog::~TQtWaitDialog() {
  // Dropped while running: no window may stay disabled or minimised behind it.
  Finish();
}

void TQtWaitDialog::Start(const UnicodeString& Message) {
  lMessage->setText(ToQString(Message));
  FAborted = false;
  btnCancel->setFocus();
  FFinished = false;
  ShowTimer->start();
}

void TQtWaitDialog::ShowFormOnTimer() {
  // The timer repeats by itself, so it is stopped here and started again only for another try.
  ShowTimer->stop();
  // Coming up over a question that waits for the user would disable it and leave nothing to answer; the
  // dialog tries again after its delay.
  if (!FFinished && QApplication::activeModalWidget()) {
    ShowTimer->start();
    return;
  }
  // With the bar at 50 the timer still shows the dialog, at 51 it no longer does; Progress shows
  // it at any value.
  if (!FFinished && pb->value() <= 50) show();
  QCoreApplication::processEvents();
}

void TQtWaitDialog::Progress(int PercentDone) {
  if (FFinished) return;
  if (!isVisible()) show();
  pb->setValue(std::clamp(PercentDone, 0, 100));
}

void TQtWaitDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ShowTimer->stop();
  // A repeated show event must not rebuild the list: the windows are disabled by now, so the loop
  // would skip them and hiding would enable none.
  if (FShown) return;
  FActiveWindow = QApplication::activeWindow();
  FDisabledWindows.clear();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isWindow() && w->isVisible() && w->isEnabled()) {
      // Only windows found enabled are recorded, so one that was already disabled stays so after
      // the dialog hides.
      w->setEnabled(false);
      FDisabledWindows.append(w);
    }
  FShown = true;
}

void TQtWaitDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous()) return; // minimised with the rest, not hidden
  ShowTimer->stop();
  if (!FShown) return;
  for (const QPointer<QWidget>& w : FDisabledWindows)
    if (w) w->setEnabled(true);
  FDisabledWindows.clear();
  // Activated after the loop above, since a disabled window cannot take the input.
  if (FActiveWindow) FActiveWindow->activateWindow();
  FActiveWindow = nullptr;
  FShown = false;
}

void TQtWaitDialog::closeEvent(QCloseEvent* event) {
  // Closing the window by hand would leave the operation reporting to nothing; it runs until its end.
  if (FClosing)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

void TQtWaitDialog::reject() { btnCancelClick(); }

// Only sets a flag: the running operation polls Aborted, stops by itself and then calls Finish.
void TQtWaitDialog::btnCancelClick() { FAborted = true; }

void TQtWaitDialog::btnBgModeClick() {
  // Hidden first, so that hideEvent enables the other windows before they are minimised.
  hide();
  FMinimised.clear();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isWindow() && w->isVisible()) {
      FMinimised.append(w);
      w->installEventFilter(this);
      w->showMinimized();
    }
  // Hooked after minimising, so that only a later restore counts.
  FRestoreHooked = true;
  QCoreApplication::processEvents();
}

bool TQtWaitDialog::eventFilter(QObject* watched, QEvent* event) {
  if (FRestoreHooked && event->type() == QEvent::WindowStateChange) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && !(w->windowState() & Qt::WindowMinimized)) AppRestore();
  }
  return QDialog::eventFilter(watched, event);
}

void TQtWaitDialog::AppRestore() {
  // Unhooked first, so that several windows coming back restart the dialog once. FMinimised keeps
  // its entries for Finish to restore the rest.
  RemoveRestoreHook();
  Start(FromQString(lMessage->text()));
  QCoreApplication::processEvents();
}

void TQtWaitDialog::RemoveRestoreHook() {
  FRestoreHooked = false;
  for (const QPointer<QWidget>& w : FMinimised)
    if (w) w->removeEventFilter(this);
}

void TQtWaitDialog::RestoreApplication() {
  // A window the user has already brought back, perhaps maximised, keeps its state.
  for (const QPointer<QWidget>& w : FMinimised)
    if (w && (w->windowState() & Qt::WindowMinimized)) w->showNormal();
  FMinimised.clear();
}

void TQtWaitDialog::Finish() {
  if (FFinished && !isVisible() && FMinimised.isEmpty()) return;
  // The hook must go before RestoreApplication, whose showNormal would otherwise reach AppRestore
  // and start the timer again.
  RemoveRestoreHook();
  hide();
  RestoreApplication();
  // A timer tick still to come sees this flag and does not show the dialog.
  FFinished = true;
  // closeEvent ignores a close without this flag.
  FClosing = true;
  close();
  FClosing = false;
}

} // namespace qzr
