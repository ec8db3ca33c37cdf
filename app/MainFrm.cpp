// The main window: building its panels, actions and menus, start-up, the language switch, the zoom items
// and the handlers of its commands.
#include "app/MainFrm.h"

#include "app/AboutFrm.h"
#include "app/EditFrm.h"
#include "app/ErrorBox.h"
#include "app/FileFrm.h"
#include "app/bsStrUtils.h"
#include "document/io/ZVActionExport.h"
#include "document/base/ZVUni.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "widgets/SZVActionPrint.h"
#include "widgets/SZevoVeveEdit.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolTip>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace qzr {

namespace {

// One row of the Zoom menu: object name, caption and percentage. Rows are found by index, and
// ZoomItems holds the action of row i at the same index i.
struct TZoomItem {
  const char* Name;
  const char* Caption;
  double Percent;
};

// The order is the menu order and must match ZoomItems, because a checked item is turned into a
// percentage through its index alone. A new row also needs ZoomItemCount raised.
constexpr TZoomItem ZoomItemTable[TMainForm::ZoomItemCount] = {
    {"Zoom10", "10%", 10},   {"Zoom25", "25%", 25},   {"Zoom50", "50%", 50},   {"Zoom75", "75%", 75},
    {"Zoom100", "100%", 100}, {"Zoom150", "150%", 150}, {"Zoom200", "200%", 200}, {"Zoom500", "500%", 500},
};
// An index into the table, not a percentage: row 4 is 100%. It moves if a row is inserted before
// it.
constexpr int DefaultZoomItem = 4; // Zoom100

// Blanks and control characters off both ends, as the run-time library trims.
UnicodeString TrimBlank(const UnicodeString& s) {
  // The kept text is the half-open range [begin, end). For "  ab " begin stops at 2 and end at 4,
  // so two characters are copied from position 2. In an all-blank text begin reaches end, the
  // second loop does not run and the result is empty.
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && s[begin] <= u' ')
    ++begin;
  while (end > begin && s[end - 1] <= u' ')
    --end;
  return s.substr(begin, end - begin);
}

// The layout has no margins or spacing, so a widget added to it later fills the panel to its
// edges. The parent owns the panel.
QFrame* NewPanel(const char* Name, QWidget* Parent) {
  auto* panel = new QFrame(Parent);
  panel->setObjectName(QString::fromLatin1(Name));
  panel->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return panel;
}

QAction* NewAction(const char* Name, const QString& Text, QObject* Parent) {
  auto* action = new QAction(Text, Parent);
  action->setObjectName(QString::fromLatin1(Name));
  return action;
}

} // namespace

// The order of the steps matters. The strings start as English because both forms are built before
// SetLanguage picks the user's language. The menus insert the actions, so CreateActions comes
// before CreateMenus, and FormCreate measures the menu bar and status bar, so it runs last.
TMainForm::TMainForm(const TParamList& Params, QWidget* Parent)
    : QMainWindow(Parent), ExportAction(std::make_unique<TzvActionExport>()),
      PrintAction(std::make_unique<TszvActionPrint>()) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("QZR Viewer"));
  for (int i = 0; i < LanguageIDCount; ++i)
    LangStrings[i] = LanguageTables[ltEnglish][i];
  CreatePanels();
  CreateActions();
  CreateMenus();
  CreateStatusBar();
  FormCreate(Params);
}

// After a normal close FormClose has already set FileForm to null, and nothing is left to do here.
// Otherwise the browser is closed first, and an exception is swallowed because one leaving a
// destructor would end the program. The forms are freed in the body, while LangStrings and the
// other members still exist.
TMainForm::~TMainForm() {
  if (FileForm) {
    try {
      FileForm->FormClose();
    } catch (...) {
    }
  }
  FreeForms();
}

UnicodeString TMainForm::Caption() const { return FromQString(windowTitle()); }

template <class TSender, class TSignal, class THandler>
void TMainForm::Wire(TSender* Sender, TSignal Signal, THandler Handler) {
  // The lambda takes no parameters, so Qt drops the signal's arguments, such as the checked flag
  // of triggered. With this window as the context object, the connection ends when the window is
  // destroyed.
  connect(Sender, Signal, this, [this, Handler] {
    Guarded([this] { return Caption(); }, [this, Handler] { (this->*Handler)(); });
  });
}

void TMainForm::CreatePanels() {
  vSplit = new QSplitter(Qt::Horizontal, this);
  vSplit->setObjectName(QStringLiteral("vSplit"));
  vSplit->setHandleWidth(4);
  vSplit->setChildrenCollapsible(false);
  vSplit->setOpaqueResize(true);

  FilePanel = NewPanel("FilePanel", vSplit);
  FilePanel->setMinimumWidth(150);
  vSplit->addWidget(FilePanel);

  // The right side holds the folder list and the note view; only one of them is ever shown.
  auto* clientArea = new QWidget(vSplit);
  clientArea->setObjectName(QStringLiteral("ClientArea"));
  // With the browser's minimum of 150 and the handle's 4, both sides need at least 204 pixels,
  // well below the window's minimum width of 400.
  clientArea->setMinimumWidth(50);
  auto* clientLayout = new QVBoxLayout(clientArea);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  clientLayout->setSpacing(0);
  NodePanel = NewPanel("NodePanel", clientArea);
  clientLayout->addWidget(NodePanel);
  EditPanel = NewPanel("EditPanel", clientArea);
  EditPanel->setFrameShape(QFrame::StyledPanel);
  EditPanel->setFrameShadow(QFrame::Sunken);
  EditPanel->setMinimumHeight(1);
  clientLayout->addWidget(EditPanel);
  vSplit->addWidget(clientArea);

  // Factor 0 against 1 lets the right side take the extra width when the window grows, while the
  // browser keeps its own.
  vSplit->setStretchFactor(0, 0);
  vSplit->setStretchFactor(1, 1);
  // The browser gets 187 pixels and the right side 611 - 187 - 4 = 420. The 611 is the width set
  // in FormCreate and the 4 is the handle width, so these numbers change together.
  vSplit->setSizes({187, 611 - 187 - 4});
  setCentralWidget(vSplit);
}

void TMainForm::CreateActions() {
  ActionCopy = NewAction("ActionCopy", QStringLiteral("&Copy"), this);
  ActionCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  ActionSelectAll = NewAction("ActionSelectAll", QStringLiteral("Select &All"), this);
  ActionSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  ActionPrint = NewAction("ActionPrint", QStringLiteral("Print"), this);
  ActionOpen = NewAction("ActionOpen", QStringLiteral("Open"), this);
  ActionClose = NewAction("ActionClose", QStringLiteral("Close"), this);
  ActionInfo = NewAction("ActionInfo", QStringLiteral("Info"), this);
  ActionExport = NewAction("ActionExport", QStringLiteral("&Export..."), this);
  ActionSearch = NewAction("ActionSearch", QStringLiteral("Search"), this);
  ActionList = {ActionCopy, ActionSelectAll, ActionPrint, ActionOpen,
                ActionClose, ActionInfo, ActionExport, ActionSearch};

  // Copy and select-all are enabled by the note view when it has something to act on.
  ActionCopy->setEnabled(false);
  ActionSelectAll->setEnabled(false);
  ActionPrint->setEnabled(false);
  ActionExport->setEnabled(false);
  ActionSearch->setEnabled(false);

  // ActionCopy and ActionSelectAll are not connected here; the other six actions get their
  // handlers in this block.
  Wire(ActionOpen, &QAction::triggered, &TMainForm::ActionOpenExecute);
  Wire(ActionClose, &QAction::triggered, &TMainForm::ActionCloseExecute);
  Wire(ActionInfo, &QAction::triggered, &TMainForm::ActionInfoExecute);
  Wire(ActionSearch, &QAction::triggered, &TMainForm::ActionSearchExecute);
  Wire(ActionExport, &QAction::triggered, &TMainForm::ActionExportExecute);
  Wire(ActionPrint, &QAction::triggered, &TMainForm::ActionPrintExecute);
}

void TMainForm::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));

  N100 = bar->addMenu(QStringLiteral("File"));
  N100->setObjectName(QStringLiteral("N100"));
  N100->addAction(ActionOpen);
  N100->addSeparator()->setObjectName(QStringLiteral("N3"));
  N100->addAction(ActionExport);
  N100->addAction(ActionPrint);
  N100->addSeparator()->setObjectName(QStringLiteral("N2"));
  N100->addAction(ActionClose);

  N500 = bar->addMenu(QStringLiteral("Edit"));
  N500->setObjectName(QStringLiteral("N500"));
  N500->addAction(ActionCopy);
  N500->addAction(ActionSelectAll);
  N500->addAction(ActionSearch);

  N400 = bar->addMenu(QStringLiteral("Zoom"));
  N400->setObjectName(QStringLiteral("N400"));
  auto* zoomGroup = new QActionGroup(this);
  zoomGroup->setObjectName(QStringLiteral("ZoomGroup"));
  // Being exclusive, the group unchecks the old item when another is checked, which keeps exactly
  // one zoom checked.
  zoomGroup->setExclusive(true);
  for (int i = 0; i < ZoomItemCount; ++i) {
    QAction* item = NewAction(ZoomItemTable[i].Name, QString::fromLatin1(ZoomItemTable[i].Caption), this);
    item->setCheckable(true);
    item->setData(ZoomItemTable[i].Percent);
    zoomGroup->addAction(item);
    N400->addAction(item);
    ZoomItems[i] = item;
    // All zoom items share one handler. It needs no sender, because triggered arrives after the
    // check mark has moved and the handler looks for the checked item.
    Wire(item, &QAction::triggered, &TMainForm::Zoom100Click);
  }
  // setChecked does not emit triggered, so the handler does not run here, where EditForm is still
  // null.
  ZoomItems[DefaultZoomItem]->setChecked(true);

  N1100 = bar->addMenu(QStringLiteral("Language"));
  N1100->setObjectName(QStringLiteral("N1100"));
  auto* languageGroup = new QActionGroup(this);
  languageGroup->setObjectName(QStringLiteral("LanguageGroup"));
  languageGroup->setExclusive(true);
  for (int i = 0; i < LanguageTableCount; ++i) {
    const TLanguageMenuItem& entry = LanguageMenuItems[i];
    QAction* item = NewAction(entry.Name, ToQString(entry.Caption), this);
    item->setCheckable(true);
    // The language key travels in the action's data; MenuLanguageClick reads it back and passes it
    // to SetLanguage.
    item->setData(int(entry.Tag));
    languageGroup->addAction(item);
    N1100->addAction(item);
    LanguageItems[i] = item;
    // Wire cannot be used here because the handler needs to know which item was clicked. The item
    // is captured by value, since the loop variable is gone when the signal comes.
    connect(item, &QAction::triggered, this, [this, item] {
      Guarded([this] { return Caption(); }, [this, item] { MenuLanguageClick(item); });
    });
  }
  // A first choice so that one item is checked from the start; SetLanguage moves the mark later in
  // FormCreate.
  LanguageItems[0]->setChecked(true);

  N1200 = bar->addMenu(QStringLiteral("?"));
  N1200->setObjectName(QStringLiteral("N1200"));
  N1200->addAction(ActionInfo);
}

void TMainForm::CreateStatusBar() {
  StatusBar = statusBar();
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
}

void TMainForm::FormCreate(const TParamList& Params) {
  setFont(QToolTip::font());
  setMinimumSize(400, 300);
  // The central area is meant to be 463 pixels high, so the heights of the menu bar and the status
  // bar are added. Both must exist by now.
  resize(611, 463 + menuBar()->sizeHint().height() + StatusBar->sizeHint().height());
  if (QScreen* s = screen())
    move(s->availableGeometry().center() - rect().center());
  LoadAppIcon();
  // Text is measured at the screen's 96 dots per inch rather than at the model's print resolution.
  TextMeasurementFactor = 1;
  TextMeasurementResolution = 96;

  // Both forms are created before SetLanguage, which then passes the chosen language on to them
  // through ApplyLanguage.
  FileForm = new TFileForm(this);
  EditForm = new TEditForm(this);

  SetLanguage(GetUserDefaultLangID());

  NodePanel->show();
  NodePanel->raise();
  EditPanel->hide();
  ActionExport->setEnabled(false);

  // The command line is read now and opened once the window is on screen (showEvent).
  Guarded([this] { return Caption(); }, [this, &Params] {
    FStartRequest = ReadCommandLine(Params);
    FStartPending = !FStartRequest.Path.empty();
  });
}

// This runs each time the window is shown. FStartPending limits the work to the time before the
// start file is opened.
void TMainForm::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FStartPending)
    WatchForExposure();
}

// Three cases: without a native window nothing is done, an exposed window gets the open queued at
// once, and otherwise an event filter waits for the exposure.
void TMainForm::WatchForExposure() {
  QWindow* window = windowHandle();
  if (!window)
    return;
  if (window->isExposed()) {
    // Painted already: the open runs as soon as the work at hand is done.
    QTimer::singleShot(0, this, [this] { OpenFromCommandLine(); });
    return;
  }
  // If the window is shown again before its first exposure, this point is reached twice. Removing
  // the filter first leaves a single registration.
  window->removeEventFilter(this);
  window->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  QWindow* window = windowHandle();
  // An expose event is also sent when a window stops being visible, so isExposed is asked as well.
  if (window && Watched == window && Event->type() == QEvent::Expose && window->isExposed()) {
    window->removeEventFilter(this);
    // The exposure paints the window first; the open follows once it has.
    if (FStartPending)
      QTimer::singleShot(0, this, [this] { OpenFromCommandLine(); });
  }
  // The event is passed on in every case; swallowing the exposure here would keep the window from
  // being painted.
  return QMainWindow::eventFilter(Watched, Event);
}

// Always reached through a zero timer, so it runs from the event loop. By then the forms may have
// been freed by a close, hence the test of FileForm.
void TMainForm::OpenFromCommandLine() {
  if (!FStartPending || !FileForm)
    return;
  // Cleared before the open, not after. Opening can run an event loop, and a second queued call
  // must find nothing left to do.
  FStartPending = false;
  Guarded([this] { return Caption(); }, [this] {
    // Busy from the first read to the selected node; a question asked meanwhile lifts the cursor.
    const TWaitCursor busy;
    // A failed open leaves an empty, usable window; selecting on a closed browser does nothing.
    FileForm->OpenFile(FStartRequest.Path, FStartRequest.RootID, FStartRequest.RootCaption);
    FileForm->SelectNode(FStartRequest.SelectID);
  });
}

void TMainForm::LoadAppIcon() {
  // The program file carries no icon here, so the window's icon is drawn: a page with the letter Q.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 1.5));
  painter.setBrush(QColor(0x2F, 0x6F, 0xB5));
  // The 1.5 wide pen reaches 0.75 beyond the rectangle, so the outline runs from 1.75 to 30.25 and
  // stays inside the 32 pixels.
  painter.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 5, 5);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(20);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("Q"));
  // Painting has to be finished before the pixmap is copied into the icon.
  painter.end();
  setWindowIcon(QIcon(pixmap));
}

// ChooseLanguage turns the key into a string table and a menu item. The strings are replaced
// first, since the captions below and the forms' ApplyLanguage read them from LangStrings.
void TMainForm::SetLanguage(uint16_t LangID) {
  const TLanguageChoice choice = ChooseLanguage(LangID);
  LangStrings = LanguageTable(choice.Table);
  // This emits no triggered signal, so it does not call back into MenuLanguageClick. The group
  // unchecks the previous language.
  LanguageItems[choice.MenuItem]->setChecked(true);

  const TLanguage& lang = LangStrings;
  N100->setTitle(ToQString(lang[langFile]));
  ActionOpen->setText(ToQString(lang[langOpen]));
  ActionExport->setText(ToQString(lang[langExport]));
  ActionPrint->setText(ToQString(lang[langPrint]));
  ActionClose->setText(ToQString(lang[langClose]));
  N500->setTitle(ToQString(lang[langEdit]));
  ActionCopy->setText(ToQString(lang[langCopy]));
  ActionSelectAll->setText(ToQString(lang[langSelectAll]));
  ActionSearch->setText(ToQString(lang[langSearch]));
  N400->setTitle(ToQString(lang[langZoom]));
  N1100->setTitle(ToQString(lang[langLanguage]));
  ActionInfo->setText(ToQString(lang[langInfo]));

  // The forms are null once they have been freed.
  if (FileForm)
    FileForm->ApplyLanguage();
  if (EditForm)
    EditForm->ApplyLanguage();
}

void TMainForm::MenuLanguageClick(QAction* Sender) {
  if (Sender)
    SetLanguage(static_cast<uint16_t>(Sender->data().toInt() & 0xFFFF));
}

// The note is loaded before any panel or action changes. If LoadNode throws, the side shown and
// the enabled actions stay as they were.
void TMainForm::ShowNode(const UnicodeString& ID) {
  if (!EditForm)
    return;
  if (!ID.empty()) {
    // Choosing the note that is already shown does not load it again.
    if (ID == EditForm->NodeID)
      return;
    EditForm->LoadNode(ID);
    ActionPrint->setEnabled(true);
    ActionExport->setEnabled(true);
    ActionSearch->setEnabled(true);
    EditPanel->show();
    NodePanel->hide();
  } else {
    EditForm->LoadNode(ID);
    NodePanel->show();
    EditPanel->hide();
    ActionPrint->setEnabled(false);
    ActionExport->setEnabled(false);
    ActionSearch->setEnabled(false);
  }
}

// The default row answers if no item is checked. With Zoom200 checked the loop ends with 200.
double TMainForm::CheckedZoomPercent() const {
  double percent = ZoomItemTable[DefaultZoomItem].Percent;
  for (int i = 0; i < ZoomItemCount; ++i)
    if (ZoomItems[i]->isChecked())
      percent = ZoomItemTable[i].Percent;
  return percent;
}

// Serves every zoom item, not just the 100% one: it applies the percentage of whichever item is
// checked.
void TMainForm::Zoom100Click() {
  if (!EditForm)
    return;
  for (int i = 0; i < ZoomItemCount; ++i)
    if (ZoomItems[i]->isChecked())
      EditForm->SetZoomPercent(ZoomItemTable[i].Percent);
}

void TMainForm::ActionOpenExecute() {
  TFileDialogParams params;
  params.DefaultExt = u".qzr";
  params.Filter = u"Quillstone (*.qzr)|*.qzr";
  params.FilterIndex = 1;
  params.Options = ofHideReadOnly | ofPathMustExist | ofFileMustExist | ofEnableSizing;
  // The translated menu text is reused as the title, without the "&" that marks its shortcut key.
  params.Title = RemoveChars(FromQString(ActionOpen->text()), u"&");
  params.FileName.clear();
  if (!UIServices().OpenFileDialog(params) || !FileForm)
    return;
  // "0" is both the root to open and the node to select, and the empty string is the root's
  // caption. The node is selected only when the open succeeded.
  if (FileForm->OpenFile(params.FileName, u"0", UnicodeString()))
    FileForm->SelectNode(u"0");
}

void TMainForm::ActionCloseExecute() { close(); }

void TMainForm::ActionInfoExecute() {
  TAboutForm about(this);
  // A window title shows an accelerator's "&" literally, so it is dropped as for the open dialog's title.
  about.setWindowTitle(ToQString(RemoveChars(FromQString(ActionInfo->text()), u"&")));
  about.exec();
}

void TMainForm::ActionSearchExecute() {
  if (!EditForm)
    return;
  QComboBox* searchEdit = EditForm->SearchEdit;
  // With the bar already open, the user's search text is kept and only selected for overtyping. A
  // proposal is made just when the bar opens.
  if (!EditForm->SearchPanel->isHidden()) { // the bar is open, whether or not the window is on screen
    searchEdit->lineEdit()->selectAll();
    searchEdit->setFocus();
    return;
  }
  EditForm->SearchPanel->show();
  // The selection comes first and the clipboard is used when it is blank. Clipboard text is
  // trimmed before the first line is taken, so "\n alpha\nbeta" gives "alpha" and not an empty
  // line.
  UnicodeString text = EditForm->SelectedText();
  if (TrimBlank(text).empty())
    text = TrimBlank(FromQString(QGuiApplication::clipboard()->text()));
  // Only the first line is proposed; text from this system's clipboard ends its lines with a line feed.
  const size_t lineEnd = text.find_first_of(u"\r\n");
  if (lineEnd != UnicodeString::npos)
    text.erase(lineEnd);
  // A search key, not a paragraph: a long line is cut, never inside a surrogate pair.
  constexpr size_t MaxProposedLength = 255;
  // The length counts UTF-16 units. For 300 units the cut is at 255, but if unit 254 is the first
  // half of a surrogate pair it moves to 254, dropping the whole character.
  if (text.size() > MaxProposedLength) {
    size_t cut = MaxProposedLength;
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
      --cut;
    text.erase(cut);
  }
  searchEdit->setEditText(ToQString(text));
  searchEdit->lineEdit()->selectAll();
  EditForm->SearchEditChange();
  EditForm->setFocus();
  // The last setFocus decides: the user types in the search box, where the proposal is selected
  // and will be overwritten.
  searchEdit->setFocus();
}

UnicodeString TMainForm::ShownNoteTitle() const {
  if (!EditForm || !FileForm || EditForm->NodeID.empty())
    return {};
  return FileForm->GetNodeName(EditForm->NodeID);
}

void TMainForm::ActionExportExecute() {
  if (!EditForm)
    return;
  // The title is taken afresh for each export, so the names left by an earlier note are replaced.
  const UnicodeString title = ShownNoteTitle();
  ExportAction->FileName = title;
  ExportAction->FileTitle = title;
  ExportAction->DialogTitle = title;
  ExportAction->ExecuteTarget(EditForm->SZViewEdit->Host());
}

void TMainForm::ActionPrintExecute() {
  if (!EditForm)
    return;
  PrintAction->Title = ShownNoteTitle();
  PrintAction->ExecuteTarget(*EditForm->SZViewEdit);
}

// If the browser's FormClose throws, the forms are not freed and closeEvent still holds false, so
// the window stays open and usable.
bool TMainForm::FormClose() {
  QWidget* modal = QApplication::activeModalWidget();
  // Nor while a file is being opened: the open may be waiting for the file, and the forms are in use.
  if (!isEnabled() || (modal && modal != this) || (FileForm && FileForm->Opening()))
    return false;
  if (FileForm)
    FileForm->FormClose();
  if (EditForm)
    EditForm->hide();
  FreeForms();
  return true;
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  // Starts as false, so a failure caught by Guarded counts as a refused close.
  bool allowed = false;
  Guarded([this] { return Caption(); }, [this, &allowed] { allowed = FormClose(); });
  if (allowed)
    Event->accept();
  else
    Event->ignore();
}

void TMainForm::FreeForms() noexcept {
  // The browser may call on the viewer until it is gone, so it goes first.
  delete FileForm;
  // The pointers are cleared because handlers test them and the destructor calls this again after
  // a normal close; deleting null does nothing.
  FileForm = nullptr;
  delete EditForm;
  EditForm = nullptr;
}

} // namespace qzr
