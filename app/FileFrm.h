// The knowledge-base browser: opens and closes a knowledge-base file, shows its notes as a tree (with the
// folder list docked in the main window's NodePanel) and searches them. It is a borderless child form
// docked in the main window's FilePanel and reaches the main window through its owner.
//
// A file is read through its own session and database component, made afresh (with new GUID names) for
// every open, so that nothing of an earlier file is reused. The file is opened read-only, single-user and
// with one connection; a protected file asks for its password through the password dialog.
//
// States: closed; session active without a connected database (an open that failed early); connected with
// its tables incomplete (a table is missing); open. CloseFile leaves every one of them for closed.
//
// The note tree and the folder list are virtual trees (VirtualTree.h) answered from NODE: a node's row is
// read when the node is first shown, its children are counted when it is first expanded, and all
// children of one parent come from one result of the per-parent statement (NodeQuery, run by SqlQuery),
// run again only when another parent is asked for, and a row of it is read when its node is shown. NodeTable's index, filter and filter switch are shared by every event:
// each sets what it needs before it reads.
//
// Errors raised inside tree events never reach Qt: the tree keeps them and hands them here once Qt's call
// has returned, and each kind is shown once in an error box while the file is open. The "ByParentID" index
// gives the buttons and the counts, the per-parent statement the rows; where they disagree (a button over
// no children, a count the rows do not fill, a row of another parent) the file is damaged, and the event
// raises SFileDamaged rather than show a folder emptier than it is.
#pragma once

#include "app/PngHelp.h"
#include "platform/Strings.h"
#include "widgets/VirtualTree.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class QTreeView;

namespace qzr {

inline constexpr char16_t SFileDamaged[] = u"The file is damaged!";

class TMainForm;
class TComponent;
class TVDBSession;
class TVDBDatabase;
class TVDBTable;
class TVDBQuery;
class TField;
class TGraphic;
class TMemoryStream;
class TStream;
class TCustomZevoVeve;
class TZVStyle;
class TSearchHitList;

// One row of NODE as the per-parent statement gives it.
struct TNodeRow {
  UnicodeString ID;
  UnicodeString ParentID;
  int32_t Idx = 0;
  uint8_t Typ = 0;
  bool Expanded = false;
  UnicodeString Name;
  double DateTime = 0;
};

// What both trees keep with each node they have read: the node's row, or for the top node its caption,
// RootID, no parent, type 2 and date 0.
struct TNodeRec {
  UnicodeString Name;
  UnicodeString ID;
  UnicodeString ParentID;
  uint8_t Typ = 0; // 0 folder, 1 note, 2 container; other values have no image
  double DateTime = 0;
};

// The node's record; nullptr for a node without data (its row was not found) or no node.
TNodeRec* NodeData(TVirtualNode* Node);

// One row of ATTACH as the browser hands it out.
struct TGetAttachRec {
  UnicodeString ParentFolder; // "0" when the table has no such column or the value is empty
  UnicodeString Name;
  UnicodeString Note;
  uint8_t Typ = 0;
  int32_t FSize = 0;
  int32_t Attribute = 0; // 0 when the table has no such column
  double Modified = 0;   // local time
};

// Attachment names as notes write them: "Attach:\" + ID + "." + extension. The ID is the name with
// everything up to the last "\" or ":" removed and the extension cut off; the extension (with its dot)
// is the part from the last "." after that.
UnicodeString AttachNameID(const UnicodeString& Name);
UnicodeString AttachNameExt(const UnicodeString& Name);

// Largest disk file a note may name as a picture.
inline constexpr int64_t MaxPictureFileSize = 64 * 1024 * 1024;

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
  TVirtualStringTree* TreeView = nullptr;
  QPointer<TVirtualStringTree> SideTree; // docked in the main window's NodePanel, so not our child; freed by us
  QComboBox* SearchEdit = nullptr;
  QPushButton* SearchBtn = nullptr;
  QCheckBox* ChkBxSearchTitle = nullptr;
  QCheckBox* ChkBxSearchCase = nullptr;
  QCheckBox* ChkBxSearchWord = nullptr;
  QTreeView* ListView = nullptr;
  TSearchHitList* SearchHits = nullptr; // ListView's model, owned by it
  TImageList NodeIconList; // the trees' images: top node, note, closed and open folder

  // Database components; made at the first open (the access layer must be started by then).
  std::unique_ptr<TVDBSession> DBSession;
  std::unique_ptr<TVDBDatabase> DataBase;
  std::unique_ptr<TVDBTable> NodeTable;
  std::unique_ptr<TVDBTable> InfoTable;
  std::unique_ptr<TVDBTable> AttachTable;
  std::unique_ptr<TVDBQuery> SqlQuery; // the per-parent statement's result

  TMainForm* MainForm() const { return FOwner; }

  // True when the file is open with its tables and the tree is filled; a missing file ends quietly. A file
  // that another program holds is waited for under a wait cursor, with the wait dialog after half a second;
  // its "Abort" ends the open quietly.
  bool OpenFile(const UnicodeString& Path, const UnicodeString& NewRootID, const UnicodeString& NewRootCaption);
  // False only when closing failed (reported in a box).
  bool CloseFile();
  // Focuses node ID in the tree, opening the path to it; does nothing while no file is open.
  void SelectNode(const UnicodeString& ID);
  // Captions from the main window's LangStrings.
  void ApplyLanguage();
  bool IsOpen() const { return FOpen; }
  // True while OpenFile runs: it may wait for a file and let window events run meanwhile, and nothing may
  // close the file or free this form under it.
  bool Opening() const { return FOpening > 0; }

  // Lookups of single rows by decimal ID. Each leaves its table unfiltered on "ByID", on the row found.
  // The node's NAME; empty when there is no such row.
  UnicodeString GetNodeName(const UnicodeString& ID);
  // True and Stream holding exactly the note's TXT bytes, at position 0; false when there is no such row.
  bool GetNodeContent(const UnicodeString& ID, TMemoryStream& Stream);
  // True and Rec filled (and the THUMB bytes appended to Thumb at its position when given); false when
  // there is no such row.
  bool GetAttachInfo(const UnicodeString& ID, TGetAttachRec& Rec, TStream* Thumb = nullptr);
  // Writes the attachment's FILE bytes to FileName with the stored modification time (local time) and,
  // with SetAttributes, its read-only attribute (0x1 clears the write bits; the others have no meaning
  // here). The bytes go to a new file beside FileName that replaces it only when complete, so a failure
  // keeps whatever FileName held. Nothing happens when there is no such row.
  void SaveAttachToFile(const UnicodeString& ID, const UnicodeString& FileName, bool SetAttributes);
  // Appends the attachment's FILE bytes to Stream at its position; nothing when there is no such row.
  void LoadAttachToStream(const UnicodeString& ID, TStream& Stream);
  // The picture a note names instead of holding it: an attachment ("Attach:\17.png") or a regular disk
  // file of at most MaxPictureFileSize bytes. Nil when there is none (an "Attach:\" name without a number
  // among them); a picture of one of the model's classes that cannot be decoded raises EInvalidGraphic.
  std::unique_ptr<TGraphic> GetPicture(const UnicodeString& Name);

  void FormClose();

  // Database events: the password prompt (the digest of the typed text becomes the password) and the
  // notice for a file that was not closed cleanly (read as it stands, unrepaired).
  void DataBasePassword(TComponent& Sender, bool& Continue);
  void DataBaseNeedRepair(TComponent& Sender, bool& DoRepair);

  // The children of ParentID in their order among siblings, all read at once (for tools and checks; the
  // trees read one row at a time).
  std::vector<TNodeRow> ReadChildren(const UnicodeString& ParentID);
  // The per-parent statement: SqlQuery holds the children of ParentID as one result, run again only when
  // the parent differs from the last one asked for. False when there is no row (or ParentID is no number,
  // which no row has).
  bool NodeQuery(const UnicodeString& ParentID);
  // Row Index (0-based) of the result NodeQuery left open; false past its end.
  bool NodeQueryRow(int64_t Index, TNodeRow& Row);
  int64_t NodeQueryRuns() const { return FQueryRuns; } // statements run so far

  // The tree: reset to the one top node of the open file.
  void FillTree();
  void ClearTree();
  // The folder list: the children of ID; empty for an empty ID.
  void FillSideTree(const UnicodeString& ID);

  // Tree events.
  void TreeViewInitNode(TVirtualNode* ParentNode, TVirtualNode& Node, TVirtualNodeInitStates& InitialStates);
  void TreeViewInitChildren(TVirtualNode& Node, uint32_t& ChildCount);
  void TreeViewGetText(TVirtualNode& Node, UnicodeString& CellText);
  void TreeViewGetImageIndex(TVirtualNode& Node, int& ImageIndex);
  void TreeViewCollapsing(TVirtualNode& Node, bool& Allowed);
  void TreeViewFocusChanging(TVirtualNode* OldNode, TVirtualNode* NewNode, bool& Allowed);
  void TreeViewFocusChanged(TVirtualNode* Node);
  void TreeViewFreeNode(TVirtualNode& Node);
  void SideTreeInitNode(TVirtualNode* ParentNode, TVirtualNode& Node, TVirtualNodeInitStates& InitialStates);
  void SideTreeFocusChanged(TVirtualNode* Node);
  // Errors that tree events raised: one box each, captioned with the main window's caption.
  void TreeEventErrors(const std::vector<std::exception_ptr>& Errors);

  // The search tab. The button is enabled exactly while the trimmed text is not empty; Enter (Key 13)
  // runs the search only then.
  void SearchEditChange();
  void SearchEditKeyDown(int& Key);
  // Lists every row of NODE, in ID order, whose title holds the search text, and, unless the search is
  // for titles only, every note whose content holds it; each row at most once. The scan reads NODE
  // through a table of its own, so that NodeTable stays as the tree left it, and never writes.
  void SearchBtnClick();
  // The clicked hit is selected in the tree; after a content search the note viewer then finds the text.
  void ListViewClick();
  // The window-less document host that a content search loads each note into, and its style sheet.
  std::unique_ptr<TZVStyle> ZVStyle;
  std::unique_ptr<TCustomZevoVeve> ZevoVeve;

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void FormCreate();
  void CreateDataComponents();
  void FreeDataComponents() noexcept;
  bool OpenTables();
  UnicodeString FileCaption(bool WithExtension) const;
  void SetupTree(TVirtualStringTree& Tree);
  void CloseNodeQuery();
  // True when some row of NODE has ParentID ID; leaves NodeTable unfiltered on "ByParentID".
  bool NodeHasChildren(const UnicodeString& ID);
  // The first step of every lookup: Table unfiltered on "ByID", on the row of ID; false when none.
  bool PositionOn(TVDBTable& Table, const UnicodeString& ID);
  // The search tab's events and its document host.
  void SetupSearchTab();
  // Whether the note whose TXT the field holds contains T, searched with the document's text search
  // options; the BLOB is read whole first, so that the engine's errors reach the caller.
  // Content is the search's one buffer for the notes' bytes, kept from note to note.
  bool NoteContentHas(TVDBTable& Table, TField& Txt, const UnicodeString& T, int Options, TMemoryStream& Content);
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  TMainForm* FOwner; // the main window; outlives this form
  bool FOpen = false; // a file is open with its tables
  int FOpening = 0;   // OpenFile calls running
  int64_t FQueryPos = 0; // the row SqlQuery stands on, 0-based
  int64_t FQueryRuns = 0;
  // The result's fields, looked up once per run of the statement (ID, ParentID, Idx, TYP, Expanded, NAME,
  // DateTime); FQueryFieldsRun names the run they belong to.
  std::array<TField*, 7> FQueryFields{};
  int64_t FQueryFieldsRun = -1;
  // The parent whose statement SqlQuery was last given, and the query's SQL generation then: while both
  // stand and the result is open, asking for that parent again needs no new text.
  int32_t FQueryParent = 0;
  uint64_t FQuerySQL = ~uint64_t(0);
  std::set<UnicodeString> FTreeErrorsShown; // texts of the tree's error boxes since the file was opened
};

} // namespace qzr
