// The note viewer: shows one note as A4 pages in the paged view, follows its links, supplies the pictures
// that a note names instead of holding them, rewrites links for export, and searches inside the note with
// the search bar under the view. It is a borderless child form docked in the main window's EditPanel and
// reaches the main window (captions, zoom items, actions, the browser) through its owner.
//
// Invariants:
// 1. NodeID names the note whose content was last asked for, also when that failed; the view then shows
//    that note, or nothing (empty NodeID, a missing note, unreadable content).
// 2. PendingAnchor is applied and emptied at the end of every LoadNode, whether or not it loaded anything.
// 3. The main window's copy action is enabled exactly while the view has a selection.
// 4. Nothing shown here is ever written back to the knowledge-base file.
#pragma once

#include "document/model/CZVData.h"
#include "platform/Strings.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

namespace qzr {

class TMainForm;
class TSZevoVeveEdit;
class TGraphic;
class TCustomZVItemInfo;
class TZVLayoutInfo;

// What the viewer adds to the program's start-up, before any window: the picture classes that notes
// name (GIF, PNG, JPEG) in the class registry and among the classes the HTML writers keep as they are,
// and PNG as the model's default PNG class.
void EditFrmInitialization();

// The invalid-picture image of the viewer's style sheet: what a picture that cannot be shown becomes.
std::unique_ptr<TGraphic> NewInvalidPicture();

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
  TSZevoVeveEdit* SZViewEdit = nullptr;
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

  // Shows note ID as pages, or clears the view for an empty ID; the same ID again loads nothing. Then
  // applies PendingAnchor.
  void LoadNode(const UnicodeString& ID);
  // Captions from the main window's LangStrings.
  void ApplyLanguage();

  // The paged view's zoom in percent (10 to 500).
  double ZoomPercent() const;
  void SetZoomPercent(double Percent);
  // Selected text of the view's active editor.
  UnicodeString SelectedText() const;

  // The view's link event: the target of jump id, followed as FollowLink does.
  void SZViewEditJump(int id);
  // Follows a link target: "#name" moves to a checkpoint of this note; "Node:\id#anchor" selects the note
  // in the tree and moves to the anchor after its load (at once when it is the note shown);
  // "Attach:\id.ext" saves the attachment where the user says; http, https and mailto go to the desktop;
  // anything else is handed on only when the user agrees, and programs and desktop entries never are.
  void FollowLink(const UnicodeString& Target);
  // Raised by the writers for every link: attachment links become the export's folder of attachments,
  // note links the exported notes' pages.
  void SZViewEditWriteHyperlink(int id, TCustomZVData* ZVData, int ItemNo, TZVSaveFormat SaveFormat,
                                UnicodeString& Target, UnicodeString& Extras);
  // Raised by the ZVF reader for a picture the note names; gr starts as nil and goes to the reader.
  void SZViewEditZVFPictureNeeded(const UnicodeString& ItemName, TCustomZVItemInfo* Item, int Index1, int Index2,
                                  TGraphic*& gr);
  // Every time the view's popup menu opens: Select All and Search join it.
  void ZVAPopupMenuPopup(QMenu& Menu);

  // Handlers of the search bar.
  // The find of both buttons (Sender: the button pressed; Enter in SearchEdit is the down button): frames
  // and counts every occurrence on the first find after a change, then selects the next match up or down,
  // round the note's end when needed; the caret stays where it was when there is none.
  void ButtonSearchUpClick(QToolButton* Sender);
  // A change of the text or of an option: the next find marks and counts again.
  void SearchEditChange();
  void ChkBxSearchCaseClick();
  // Enter (Key 13) finds downwards.
  void SearchEditKeyDown(int& Key);
  // Closes the bar and takes the frames away.
  void SpeedButton3Click();
  void SearchPanelResize();
  // The edit as high as the find buttons, keeping its selection.
  void ArrangeSearchPanel();
  // A content hit of the file search: the bar opens with the search's text and options and finds the
  // first occurrence downwards as the down button does.
  void FindFromFileSearch(const UnicodeString& Text, bool MatchCase, bool WholeWord);

private:
  void FormCreate();
  void CreateView();
  void CreateSearchPanel();
  // Steps 3 to 8 of a load: the note's content into the view, normalised, formatted and zoomed.
  void LoadContent(const UnicodeString& ID);
  // No items, and the style sheet's styles, the margins, direction and background those of a new view.
  void EmptyView();
  std::unique_ptr<TZVLayoutInfo> FreshLayout; // the view's margins and direction before any note
  TColor FreshColor = clNone;                 // and its document colour
  void ClearView();
  // Puts T at the top of the search history (found without regard to case: moved there and selected).
  void AddToSearchHistory(const UnicodeString& T);
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void UpdateEditActions();
  UnicodeString Caption() const;
  TMainForm* FOwner; // the main window; outlives this form
};

} // namespace qzr
