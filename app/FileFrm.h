// The knowledge-base browser: opens and closes a knowledge-base file, shows its notes as a tree (with the
// folder list docked in the main window's NodePanel) and searches them. It is a borderless child form
// docked in the main window's FilePanel and reaches the main window through its owner.
//
// This form so far carries its controls, its captions and the calls the main window makes; reading a file
// arrives with the database access: until then OpenFile finds the file and ends quietly, and the browser
// stays closed.
#pragma once

#include "platform/Strings.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class QTreeView;
class QTreeWidget;

namespace qzr {

class TMainForm;

class TFileForm : public QWidget {
  Q_OBJECT

public:
  explicit TFileForm(TMainForm* Owner);
  ~TFileForm() override;
  TFileForm(const TFileForm&) = delete;
  TFileForm& operator=(const TFileForm&) = delete;

  UnicodeString RootID = u"0"; // node shown as the top of the tree
  UnicodeString RootCaption;    // its caption; empty: the file's name without folder and extension

  // Controls.
  QTabWidget* PageControl = nullptr;
  QWidget* TabContent = nullptr;
  QWidget* TabSearch = nullptr;
  QTreeView* TreeView = nullptr;
  QPointer<QTreeView> SideTree; // docked in the main window's NodePanel, so not our child; freed by us
  QComboBox* SearchEdit = nullptr;
  QPushButton* SearchBtn = nullptr;
  QCheckBox* ChkBxSearchTitle = nullptr;
  QCheckBox* ChkBxSearchCase = nullptr;
  QCheckBox* ChkBxSearchWord = nullptr;
  QTreeWidget* ListView = nullptr;

  TMainForm* MainForm() const { return FOwner; }

  // True when the file is open with its tables and the tree is filled; a missing file ends quietly.
  bool OpenFile(const UnicodeString& Path, const UnicodeString& NewRootID, const UnicodeString& NewRootCaption);
  // False only when closing failed (reported in a box).
  bool CloseFile();
  // Focuses node ID in the tree, opening the path to it; does nothing while no file is open.
  void SelectNode(const UnicodeString& ID);
  // Captions from the main window's LangStrings.
  void ApplyLanguage();
  bool IsOpen() const { return FOpen; }

  void FormClose();

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void FormCreate();
  TMainForm* FOwner; // the main window; outlives this form
  bool FOpen = false; // a file is open
};

} // namespace qzr
