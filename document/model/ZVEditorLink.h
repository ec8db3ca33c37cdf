// What items ask of the editor that edits their document. The view's one editor sets itself on its root
// document; an item (a table) reaches it through its outermost document, so that its own operations
// (clearing cells, appending rows, opening a cell) become steps of the editor's undo list and move the
// editor's caret. Without an editor every item answers as a document that nobody edits.
#pragma once

#include <cstdint>
#include <memory>

namespace qzr {

class TCustomZVData;
class TCustomZVFormattedData;
class TCustomZVItemInfo;

// The state bit of an editor's document (the root's state bits; cells report their table's).
inline constexpr uint16_t zvsbEditorDocument = 0x0002;

// A change that an item made to its own inside (a table's grid) and keeps itself: the editor holds it
// in its undo list and applies it again to undo the change (undo true) or to redo it (undo false). It never
// outlives the item, which the editor's older records hold when the item leaves the document.
class TZVUndoAction {
public:
  virtual ~TZVUndoAction() = default;
  virtual void Apply(bool undo) = 0;
};

class IZVEditorLink {
public:
  virtual ~IZVEditorLink() = default;
  // Steps kept: -1 without limit, 0 none (undo off).
  virtual int GetUndoLimit() const = 0;
  // Whether the editor takes a change of item's place now (not while it replays a step, not in a
  // read-only paragraph).
  virtual bool CanChangeAt(TCustomZVData& doc, const TCustomZVItemInfo& item) = 0;
  // Changes between these two are one step (groups nest; the outermost closes the step).
  virtual void BeginUndoGroup() = 0;
  virtual void EndUndoGroup() = 0;
  // The caret and selection kept across an item's own change, and put back (clamped) after it.
  virtual void SaveCaret() = 0;
  virtual void RestoreCaret() = 0;
  // The item's place is laid out again after the running command.
  virtual void Reformat(TCustomZVData& doc, const TCustomZVItemInfo& item) = 0;
  // The background word check starts again from an item of the outermost document.
  virtual void WordCheck(int rootItemIndex) = 0;
  // doc's items, as one undoable change, give way to one empty text item of the two styles.
  virtual void ClearContent(TCustomZVFormattedData& doc, int textStyle, int paraStyle) = 0;
  // The caret goes into doc (a cell being opened for editing) at its start.
  virtual void EditDocument(TCustomZVFormattedData& doc) = 0;
  // The editor's style conversions: the text style (in a paragraph of paraNo) and the paragraph style that
  // a style of the document becomes for the caller's userData; the style itself when the editor keeps it.
  virtual int ConvertTextStyle(int styleNo, int paraNo, int userData) = 0;
  virtual int ConvertParaStyle(int paraNo, int userData) = 0;
  // The document whose text holds the caret (a cell being edited); nil when none.
  virtual TCustomZVData* CaretDocument() { return nullptr; }
  // The caret leaves item's inside (the cell it edits) for item's place in doc; item itself tells the end
  // of the cell's editing.
  virtual void LeaveItem(TCustomZVData& doc, TCustomZVItemInfo& item) {}
  // item (a table whose block of cells is now selected) becomes the selection of doc.
  virtual void SelectItem(TCustomZVData& doc, TCustomZVItemInfo& item) {}
  // A step of item's own change joins the running step of the undo list (item lies in doc).
  virtual void AddUndoAction(TCustomZVData& doc, TCustomZVItemInfo& item, std::unique_ptr<TZVUndoAction> action) {}
};

// The editor of doc's outermost document; nil when nobody edits it.
IZVEditorLink* EditorLinkOf(TCustomZVData* doc);

} // namespace qzr
