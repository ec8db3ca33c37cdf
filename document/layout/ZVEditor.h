// The editor of a view: the commands that change the shown document at the caret (typing, deletion,
// paragraph and line breaks, tabs, pastes of text and ZVF) and their undo and redo. Nothing here touches a
// window or a file: the view maps keys and the clipboard onto these commands and formats again what
// TakeChange reports.
//
// Notes on the design:
//  1. Every change is made through three primitives that the undo list keeps: the text of an item (whole,
//     or the bytes that came in at a place of it), the style, paragraph and option bits of an item, and a
//     range of items replaced by others. Each record holds what its primitive took away, and applying it
//     again swaps that back, so a step is undone by applying its records from the last to the first and
//     redone by applying them from the first on.
//     Items leave and return as themselves (MovingToUndoList / MovingFromUndoList), with their
//     checkpoints, numbering and table cells, so undoing everything gives the loaded document exactly.
//  2. One command is one step; typing that goes on where the last typing stopped, in the same item, adds to
//     the last step instead.
//  3. A refused change (protected text, a read-only paragraph, the text limit) changes nothing, makes no
//     step and beeps.
//  4. Records keep pointers to the documents they changed (the root or a cell). A cell document lives as
//     long as its table, which, when removed, is held by a record older than every record that could refer
//     to its cells; the list is trimmed from the oldest step on, so no record outlives its document.
//  5. No command nests tables deeper than a note's reader keeps them (MaxTableNesting): what would go
//     deeper is refused whole, so that every note the view shows is written and read back as shown.
#pragma once

#include "document/layout/ZVSelection.h"
#include "document/model/ZVEditorLink.h"
#include "document/model/ZVStyleOps.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace qzr {

class TStream;
class TZVTableItemInfo;

// The tables around doc in the tree of root: 0 for the root, one more for each table whose cell holds it;
// a footnote's text counts those around its note. -1 when doc is not in the tree.
int TablesAround(TCustomZVData& root, TCustomZVData& doc);
// How deep the tables in doc nest: 0 without tables, 1 for tables whose cells hold none; a footnote's text
// counts as the document that holds the note.
int TablesWithin(TCustomZVData& doc);

// What a command changed in one document: items [First, End) now stand where Delta fewer (more, for a
// negative Delta) stood before; Whole asks for the whole tree to be formatted again.
struct TZVEditChange {
  TCustomZVFormattedData* Doc = nullptr;
  int First = 0;
  int End = 0;
  int Delta = 0;
  bool Whole = false;
  bool Numbering = false; // list markers, sequences or notes came or went: numbers elsewhere may change
  // When only the text of item First changed: from UTF-16 index TextAt on, TextRemoved characters gave way
  // to TextAdded; TextAt is -1 when that is not known.
  int TextAt = -1;
  int TextRemoved = 0;
  int TextAdded = 0;
};

// The editor is its root document's editor link: tables reach it to make their own changes steps of its
// undo list (clearing a block of cells) and to open a cell for the caret.
class TZVEditor : private IZVEditorLink {
public:
  explicit TZVEditor(TZVSelection& selection);
  ~TZVEditor() override;
  TZVEditor(const TZVEditor&) = delete;
  TZVEditor& operator=(const TZVEditor&) = delete;

  class TScope;
  // Steps kept: -1 without limit, 0 none (undo off).
  int UndoLimit = -1;
  // The most characters the document may hold (each non-text item counts one); 0 for no limit.
  std::function<int()> GetTextLimit;
  // A refused change; unset, the style sheet's UseSound decides whether the platform beeps.
  std::function<void()> OnBeep;
  // The background word check is to start again from an item of the root (a table changed its cells).
  std::function<void(int rootItemIndex)> OnWordCheck;
  int BeepCount() const { return FBeeps; }
  // The editor's style conversions: the text style that styleNo (in a paragraph of paraNo) becomes for the
  // caller's userData, and the paragraph style that paraNo becomes. Unset, or answering a style the sheet
  // does not have, the style is kept.
  std::function<int(int styleNo, int paraNo, int userData)> OnStyleConversion;
  std::function<int(int paraNo, int userData)> OnParaStyleConversion;

  // --- commands: each answers whether the document changed ---
  // Typing: text at the caret in its text style, replacing the selection.
  bool TypeText(const UnicodeString& text);
  // Text from the clipboard: paragraphs at CR LF, LF or CR, tab items at tabs, in the caret's style.
  bool InsertPlainText(const UnicodeString& text);
  // ZVF at the caret (styles merged, lines of insert-protected styles dropped). Malformed ZVF inserts
  // nothing and makes no step.
  bool InsertZVF(TStream& stream);
  // Backspace (forward false) and Delete: the selection, else one character or item, joining paragraphs
  // at their ends.
  bool DeleteChar(bool forward);
  // With a block of cells selected: the cells are cleared (those OnCellEditing allows, the block
  // refused whole when one of them holds delete-protected text or an unremovable item).
  bool DeleteSelection();
  // Enter and Shift+Enter.
  bool InsertParagraphBreak();
  bool InsertLineBreak();
  // A tab item at the caret.
  bool InsertTab();

  // --- style operations (the kinds of ZVStyleOps.h) ---
  // On a block of cells: each cell of the block, as EditTable's teApplyToCells. Otherwise the text kinds
  // change the selected text (text items cut at the selection's ends; other items keep their styles) and
  // the paragraph kinds the paragraphs the selection or the caret touches. Refused (beep, no step) when
  // nothing would change, in a read-only paragraph, or on text of a style-protected style.
  bool ApplyStyleOp(int kind, int value);
  bool ApplyTextStyle(int styleNo) { return ApplyStyleOp(zvsokTextStyle, styleNo); }
  bool ApplyParaStyle(int paraNo) { return ApplyStyleOp(zvsokParaStyle, paraNo); }
  bool ApplyStyleConversion(int userData) { return ApplyStyleOp(zvsokTextConversion, userData); }
  bool ApplyParaStyleConversion(int userData) { return ApplyStyleOp(zvsokParaConversion, userData); }
  // templateIndex: in the sheet's style templates, -1 for none; reset drops the style's own properties.
  bool ApplyTextStyleTemplate(int templateIndex, bool reset) {
    return ApplyStyleOp(reset ? zvsokTextTemplateReset : zvsokTextTemplate, templateIndex);
  }
  bool ApplyParaStyleTemplate(int templateIndex, bool reset) {
    return ApplyStyleOp(reset ? zvsokParaTemplateReset : zvsokParaTemplate, templateIndex);
  }

  // --- tables in the document (the caret edits the chosen cell's document itself) ---
  enum TTableEdit : uint8_t {
    teInsertColsLeft, teInsertColsRight, teInsertRowsAbove, teInsertRowsBelow, teDeleteRows, teDeleteCols,
    teMerge, teUnmerge, teSplitVertically, teSplitHorizontally, teApplyToCells, teAppendRow
  };
  // A grid edit of table on its cell selection, or on the cell the caret is in (count rows, columns or
  // parts; for teApplyToCells kind 0 to 7 with value). The table makes its grid's steps, and what a style
  // operation changes in its cells, records of one undo step. Refused (beep) without
  // cells to act on, when the edit changes nothing, when it would leave no row or no column, or when
  // OnCellEditing refuses a cell that ApplyToCells would change.
  bool EditTable(TZVTableItemInfo& table, TTableEdit edit, int count = 1, int kind = 0, int value = 0);
  // Tab in the last cell: a row like the last is appended and the caret goes into its first cell.
  bool AppendTableRow(TZVTableItemInfo& table);

  bool CanUndo() const;
  bool CanRedo() const;
  bool Undo();
  bool Redo();
  void ClearUndo();
  int UndoCount() const;
  int RedoCount() const;
  // Ends the typing that goes into the last step (the caret was moved).
  void BreakTyping();
  // After the caret moved: leaving a table cell whose text changed raises the table's OnCellEndEdit, and
  // entering one asks its OnCellEditing whether the cell may be edited (a refused cell refuses changes).
  void CaretMoved();

  // Several commands as one step (a drag that moves text: its deletion and its insertion).
  class TGroup {
  public:
    explicit TGroup(TZVEditor& editor);
    ~TGroup();
    void End();
    // Takes back what the group changed (a move whose insertion was refused keeps its text) and the
    // selection with it.
    void Cancel();
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;

  private:
    std::unique_ptr<TScope> FScope;
  };

  // What changed since the last call; false when nothing did.
  bool TakeChange(TZVEditChange& change);
  // Characters and non-text items of the document tree (what GetTextLimit caps).
  int64_t TextLength() const;

private:
  struct TRecord;
  struct TStep;
  friend class TScope;
  friend class TGroup;

  bool Refuse();
  bool CanChange(TCustomZVFormattedData& doc, int item, bool deleting);
  // A block of cells: DeleteCells clears it as one step; LeaveCellBlock clears it and puts the caret in
  // its first cell, for what is typed or pasted over it.
  bool DeleteCells(TZVTableItemInfo& table);
  // A style operation on a table's cells: what it changes in them is the table's multi-cell record.
  bool ApplyToTableCells(TZVTableItemInfo& table, int count, int kind, int value);
  // A table's own change (run) inside scope; false, the change taken back, when run raised, answered false
  // or changed nothing.
  bool RunTableChange(TScope& scope, TZVTableItemInfo& table, const std::function<bool()>& run);
  bool LeaveCellBlock();
  // run over a block of cells: the block is cleared first, and comes back when run changes nothing.
  template <class F>
  bool OverCellBlock(F run);
  // IZVEditorLink
  int GetUndoLimit() const override { return UndoLimit; }
  bool CanChangeAt(TCustomZVData& doc, const TCustomZVItemInfo& item) override;
  void BeginUndoGroup() override;
  void EndUndoGroup() override;
  void SaveCaret() override;
  void RestoreCaret() override;
  void Reformat(TCustomZVData& doc, const TCustomZVItemInfo& item) override;
  void WordCheck(int rootItemIndex) override;
  void ClearContent(TCustomZVFormattedData& doc, int textStyle, int paraStyle) override;
  void EditDocument(TCustomZVFormattedData& doc) override;
  int ConvertTextStyle(int styleNo, int paraNo, int userData) override;
  int ConvertParaStyle(int paraNo, int userData) override;
  TCustomZVData* CaretDocument() override;
  void LeaveItem(TCustomZVData& doc, TCustomZVItemInfo& item) override;
  void SelectItem(TCustomZVData& doc, TCustomZVItemInfo& item) override;
  void AddUndoAction(TCustomZVData& doc, TCustomZVItemInfo& item, std::unique_ptr<TZVUndoAction> action) override;
  bool WithinLimit(int64_t adding) const;
  // Styles added to the sheet beyond counts leave it (a change that was refused after all).
  void DropAddedStyles(TCustomZVFormattedData& doc, const int counts[3]);
  // Primitives (note 1).
  void SetRaw(TCustomZVFormattedData& doc, int item, TZVRawByteString raw);
  void InsertRaw(TCustomZVFormattedData& doc, int item, size_t at, const TZVRawByteString& piece);
  void SetProps(TCustomZVFormattedData& doc, int item, int32_t styleNo, int32_t paraNo, uint8_t options);
  void Replace(TCustomZVFormattedData& doc, int index, int removeCount,
               std::vector<std::unique_ptr<TCustomZVItemInfo>> items);
  void Apply(TRecord& record);
  // Records that a command added text, paragraph or list styles to the sheet beyond the counts before.
  void NoteAddedStyles(TCustomZVFormattedData& doc, const int countsBefore[3]);
  static void StyleCounts(TCustomZVFormattedData& doc, int counts[3]);
  static TRecord StylesBackTo(TCustomZVFormattedData& doc, const int counts[3]);
  void Touch(TCustomZVFormattedData& doc, int first, int end, int delta);
  // After a Touch of item's text alone: what changed in it (see TZVEditChange); kept only while the
  // change holds nothing else.
  void TouchText(int item, int at, int removed, int added);

  // Building blocks of the commands.
  bool DeleteRange(TZVCaretPos first, TZVCaretPos last);
  // Makes the caret stand between two items (splitting a text item); answers the index before which new
  // items go and whether the item there starts a paragraph that the new items take over.
  int SplitAtCaret(TZVCaretPos& pos);
  // Enter (paragraph) or Shift+Enter, replacing the selection.
  bool InsertBreak(bool paragraph);
  bool BreakAtCaret(bool paragraph, bool pasting);
  bool InsertTextAtCaret(const UnicodeString& text);
  std::unique_ptr<TCustomZVItemInfo> NewTextItem(TCustomZVFormattedData& doc, int styleNo, int paraNo,
                                                 const UnicodeString& text);
  int CaretTextStyle(const TZVCaretPos& pos);
  // Inserts items at index as one range (first takes over a paragraph start at index when startsPara).
  void InsertItems(TCustomZVFormattedData& doc, int index, std::vector<std::unique_ptr<TCustomZVItemInfo>> items);
  // Removes empty text items that a change left where a neighbour holds the paragraph.
  void Tidy(TCustomZVFormattedData& doc, int first, int last);
  void SetCaretAfter(TCustomZVFormattedData& doc, int item, int offs);

  TZVSelection& FSelection;
  std::deque<std::unique_ptr<TStep>> FUndo; // oldest first; trimmed from the front
  std::vector<std::unique_ptr<TStep>> FRedo;
  TStep* FCurrent = nullptr; // the step being built by a command
  int FDepth = 0;
  bool FTypingOpen = false;  // the last step is typing that may go on
  int FBeeps = 0;
  TZVEditChange FChange;
  bool FChanged = false;
  int FTouches = 0; // Touch calls that FChange holds
  bool FReplaying = false;                         // inside Undo or Redo
  std::vector<std::unique_ptr<TScope>> FGroups;    // undo groups that tables opened
  bool FCaretSaved = false;
  TZVCaretPos FSavedAnchor, FSavedCaret;
  // The cell the caret edits (compared by address only until it is found in the tree again), whether its
  // text changed since the caret entered it, and whether its table lets it be edited.
  TCustomZVFormattedData* FEditedCell = nullptr;
  bool FEditedCellChanged = false;
  bool FEditedCellAllowed = true;
};

} // namespace qzr
