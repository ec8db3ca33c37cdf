// The viewer's one top-level window. It owns the knowledge-base browser (TFileForm, docked on the left)
// and the note viewer (TEditForm, docked on the right), holds the menu with its actions, the zoom items and
// the interface strings of the current language, reads the command line at start, and switches the right
// side between the folder list and the note view.
//
// Invariants:
// 1. Exactly one of NodePanel (folder list) and EditPanel (note view) is visible: the note view while a
//    note is shown, the folder list otherwise.
// 2. ActionPrint, ActionExport and ActionSearch are enabled exactly while a note is shown.
// 3. Exactly one zoom item and exactly one language item are checked.
// 4. LangStrings is written only by SetLanguage; every form reads its captions from it.
// 5. No handler lets an exception out: each ends a failure in an error box (ErrorBox.h).
// 6. The file named on the command line is opened once the window is on screen, never before: an open can
//    wait a long time for a file another program holds, and the user must see a busy window meanwhile.
#pragma once

#include "app/CommandLine.h"
#include "app/LangUtils.h"

#include <QMainWindow>
#include <array>
#include <memory>

class QAction;
class QActionGroup;
class QFrame;
class QMenu;
class QSplitter;
class QStatusBar;

namespace qzr {

class TEditForm;
class TFileForm;
class TzvActionExport;
class TszvActionPrint;

class TMainForm : public QMainWindow {
  Q_OBJECT

public:
  // Builds the window and runs FormCreate with the given parameters (element 0 is the program's path).
  explicit TMainForm(const TParamList& Params = ParamStrings(), QWidget* Parent = nullptr);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  TFileForm* FileForm = nullptr; // owned; freed by FormClose (or the destructor)
  TEditForm* EditForm = nullptr; // owned; freed by FormClose (or the destructor)
  TLanguage LangStrings;         // interface strings of the current language

  // Panels and bars.
  QFrame* FilePanel = nullptr; // hosts the browser
  QSplitter* vSplit = nullptr; // between the browser and the right side
  QFrame* NodePanel = nullptr; // hosts the browser's folder list
  QFrame* EditPanel = nullptr; // hosts the note viewer
  QStatusBar* StatusBar = nullptr;

  // Actions (also the action list of the note view's popup menu).
  QAction* ActionCopy = nullptr;
  QAction* ActionSelectAll = nullptr;
  QAction* ActionPrint = nullptr;
  QAction* ActionOpen = nullptr;
  QAction* ActionClose = nullptr;
  QAction* ActionInfo = nullptr;
  QAction* ActionExport = nullptr;
  QAction* ActionSearch = nullptr;
  QList<QAction*> ActionList;
  // What ActionExport and ActionPrint run: the export and print commands of the note view. The export's
  // FileName is, during an export, the note's title; the viewer names the exported attachments' folder
  // after it.
  std::unique_ptr<TzvActionExport> ExportAction;
  std::unique_ptr<TszvActionPrint> PrintAction;

  // Menus: File, Edit, Zoom, Language, "?".
  QMenu* N100 = nullptr;
  QMenu* N500 = nullptr;
  QMenu* N400 = nullptr;
  QMenu* N1100 = nullptr;
  QMenu* N1200 = nullptr;

  static constexpr int ZoomItemCount = 8;
  std::array<QAction*, ZoomItemCount> ZoomItems{}; // Zoom10 ... Zoom500 in menu order
  std::array<QAction*, LanguageTableCount> LanguageItems{}; // in LanguageMenuItems order

  // The main window's caption, for error boxes.
  UnicodeString Caption() const;

  // Shows note ID in the note view, or the folder list for an empty ID.
  void ShowNode(const UnicodeString& ID);
  // Selects, copies and applies the string table of a language key (LangUtils.h).
  void SetLanguage(uint16_t LangID);
  // The window's icon.
  void LoadAppIcon();
  // The zoom of the checked zoom item, in percent.
  double CheckedZoomPercent() const;
  // The title (NAME) of the note shown; empty when there is none or it cannot be found.
  UnicodeString ShownNoteTitle() const;

  // Handlers.
  void Zoom100Click();
  void ActionOpenExecute();
  void ActionCloseExecute();
  void ActionInfoExecute();
  void ActionSearchExecute();
  void ActionExportExecute();
  void ActionPrintExecute();
  void MenuLanguageClick(QAction* Sender);
  // Answers false (the close refused) while a modal dialog is open or a file is being opened; otherwise
  // closes and frees both forms.
  bool FormClose();

protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  // Watches the window's first exposure, which starts the command line's open.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void FormCreate(const TParamList& Params);
  void CreatePanels();
  void CreateActions();
  void CreateMenus();
  void CreateStatusBar();
  void OpenFromCommandLine();
  void WatchForExposure();
  TStartRequest FStartRequest; // read at creation, opened once the window is on screen
  bool FStartPending = false;  // FStartRequest names a file that is not opened yet
  void FreeForms() noexcept;
  // Connects Signal of Sender to Handler, run through Guarded with the window's caption.
  template <class TSender, class TSignal, class THandler>
  void Wire(TSender* Sender, TSignal Signal, THandler Handler);
};

} // namespace qzr
