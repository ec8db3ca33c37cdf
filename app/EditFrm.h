// The note viewer: shows one note in the paged view, follows its links and searches inside it with the
// search bar under the view. It is a borderless child form docked in the main window's EditPanel and reaches
// the main window (captions, zoom items, the browser) through its owner.
//
// This form so far carries its search bar, its captions and the calls the main window makes; the paged
// view, loading note content and the in-note search arrive with their own units. Until then SZViewEdit is a
// plain text area, and the zoom the main window sets is kept in ZoomPercent.
#pragma once

#include "platform/Strings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QTextEdit;
class QToolButton;

namespace qzr {

class TMainForm;

class TEditForm : public QWidget {
  Q_OBJECT

public:
  explicit TEditForm(TMainForm* Owner);
  ~TEditForm() override;
  TEditForm(const TEditForm&) = delete;
  TEditForm& operator=(const TEditForm&) = delete;

  int MatchCount = 0;          // frames placed by the last marking run
  UnicodeString PendingAnchor; // checkpoint to move to after the next load; empty when none
  int SearchDirection = 0;     // 0 no find since the last change, 1 down, -1 up
  UnicodeString NodeID;        // note in the view; empty when none

  // Controls.
  QTextEdit* SZViewEdit = nullptr;
  QWidget* SearchPanel = nullptr; // hidden at start
  QWidget* Panel1 = nullptr;
  QWidget* Panel2 = nullptr;
  QToolButton* SpeedButton3 = nullptr; // closes the bar
  QLabel* SearchLabel = nullptr;
  QComboBox* SearchEdit = nullptr;
  QToolButton* ButtonSearchDown = nullptr;
  QToolButton* ButtonSearchUp = nullptr;
  QLabel* MatchesLabel = nullptr;
  QLabel* Label1 = nullptr;
  QCheckBox* ChkBxSearchCase = nullptr;
  QCheckBox* ChkBxSearchWord = nullptr;

  TMainForm* MainForm() const { return FOwner; }

  // Shows note ID, or clears the view for an empty ID; the same ID again does nothing.
  void LoadNode(const UnicodeString& ID);
  // Captions from the main window's LangStrings.
  void ApplyLanguage();

  // The paged view's zoom in percent (10 to 500).
  double ZoomPercent() const { return FZoomPercent; }
  void SetZoomPercent(double Percent);
  // Selected text of the view's active editor.
  UnicodeString SelectedText() const;

  // Handlers.
  void SearchEditChange();
  void SpeedButton3Click();

private:
  void FormCreate();
  void CreateSearchPanel();
  TMainForm* FOwner;          // the main window; outlives this form
  double FZoomPercent = 100;  // percent
};

} // namespace qzr
