#include "document/layout/ZVEditor.h"

#include "document/model/ZVItemBreakTab.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVRootData.h"
#include "document/model/ZVStyleOps.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFWriter.h"
#include "document/zvf/ZVFReader.h"
#include "platform/CodePages.h"
#include "platform/UIServices.h"

#include <algorithm>
#include <utility>

namespace qzr {

// --- the undo list -----------------------------------------------------------------------------------------

struct TZVEditor::TRecord {
  enum TKind : uint8_t { rText, rSpan, rProps, rItems, rTextStyles, rAction } Kind = rText;
  TCustomZVFormattedData* Doc = nullptr;
  int Index = 0;
  TZVRawByteString Raw;                                  // rText: the other text; rSpan: the other bytes
  size_t At = 0, Length = 0;                             // rSpan: bytes [At, At + Length) stand for Raw
  int32_t StyleNo = 0, ParaNo = 0;                       // rProps: the other values
  uint8_t Options = 0;
  std::vector<std::unique_ptr<TCustomZVItemInfo>> Held;  // rItems: the items out of the document
  int LiveCount = 0;                                     // rItems: the items standing in their place
  // rTextStyles: the styles out of the sheet (text, paragraph, list), and the counts the sheet had before
  // the command (Index, StyleNo, ParaNo).
  std::vector<std::unique_ptr<TCustomZVInfo>> Styles[3];
  // rAction: an item's own change (a table's grid) in Doc, and whether it stands done now.
  std::unique_ptr<TZVUndoAction> Action;
  const TCustomZVItemInfo* Item = nullptr;
  bool Done = true;
};

struct TZVEditor::TStep {
  std::vector<TRecord> Records;
  TZVCaretPos AnchorBefore, CaretBefore, AnchorAfter, CaretAfter;
  bool Typing = false;
  const TCustomZVItemInfo* TypingItem = nullptr;
  ~TStep() {
    // Items held out of the document are freed as themselves: their checkpoints are no document's.
    for (TRecord& r : Records)
      for (auto& item : r.Held) item.reset();
  }
};

// One command: opens a step (unless one is open), and at its end keeps it when it changed anything.
class TZVEditor::TScope {
public:
  explicit TScope(TZVEditor& editor) : E(editor) {
    if (E.FDepth++ > 0) {
      Mark = E.FCurrent ? E.FCurrent->Records.size() : 0;
      return;
    }
    Own = std::make_unique<TStep>();
    Own->AnchorBefore = E.FSelection.Anchor();
    Own->CaretBefore = E.FSelection.Caret();
    E.FCurrent = Own.get();
  }
  // Takes back what was changed since the scope opened, as an undo would, and keeps no record of it; with
  // caretBack, the selection of the scope's start comes back too.
  void Cancel(bool caretBack = false) {
    TStep* step = E.FCurrent;
    if (!step) return;
    E.FReplaying = true;
    while (step->Records.size() > Mark) {
      E.Apply(step->Records.back());
      step->Records.pop_back();
    }
    E.FReplaying = false;
    if (caretBack && Own) {
      E.FSelection.SetRange(Own->AnchorBefore, Own->CaretBefore);
      E.FSelection.Validate();
    }
  }
  ~TScope() {
    if (--E.FDepth > 0) return;
    E.FCurrent = nullptr;
    if (!Own || Own->Records.empty()) return;
    Own->AnchorAfter = E.FSelection.Anchor();
    Own->CaretAfter = E.FSelection.Caret();
    E.FRedo.clear();
    E.FTypingOpen = Own->Typing;
    if (E.UndoLimit == 0) {
      // Undo off: the items held by the records are freed now.
      Own.reset();
      E.FTypingOpen = false;
      return;
    }
    E.FUndo.push_back(std::move(Own));
    if (E.UndoLimit > 0)
      while (static_cast<int>(E.FUndo.size()) > E.UndoLimit) E.FUndo.pop_front();
  }
  TStep& Step() { return *E.FCurrent; }
  TScope(const TScope&) = delete;
  TScope& operator=(const TScope&) = delete;

private:
  TZVEditor& E;
  std::unique_ptr<TStep> Own;
  size_t Mark = 0;
};

TZVEditor::TGroup::TGroup(TZVEditor& editor) : FScope(std::make_unique<TScope>(editor)) {}
TZVEditor::TGroup::~TGroup() = default;
void TZVEditor::TGroup::End() { FScope.reset(); }
void TZVEditor::TGroup::Cancel() {
  if (FScope) FScope->Cancel(true);
  FScope.reset();
}

TZVEditor::TZVEditor(TZVSelection& selection) : FSelection(selection) {
  TCustomZVData& root = selection.Root();
  root.SetStateBits(root.GetStateBits() | zvsbEditorDocument);
  if (auto* host = dynamic_cast<TZevoVeveZVData*>(&root)) host->EditorLink = this;
}

TZVEditor::~TZVEditor() {
  FGroups.clear();
  if (auto* host = dynamic_cast<TZevoVeveZVData*>(&FSelection.Root()); host && host->EditorLink == this)
    host->EditorLink = nullptr;
}

bool TZVEditor::CanUndo() const { return !FUndo.empty(); }
bool TZVEditor::CanRedo() const { return !FRedo.empty(); }
int TZVEditor::UndoCount() const { return static_cast<int>(FUndo.size()); }
int TZVEditor::RedoCount() const { return static_cast<int>(FRedo.size()); }
void TZVEditor::BreakTyping() { FTypingOpen = false; }

void TZVEditor::ClearUndo() {
  FGroups.clear();
  FUndo.clear();
  FRedo.clear();
  FTypingOpen = false;
  FCaretSaved = false;
  // Another document: the cell being edited is gone with the last one, and nothing is told.
  FEditedCell = nullptr;
  FEditedCellChanged = false;
  FEditedCellAllowed = true;
}

bool TZVEditor::TakeChange(TZVEditChange& change) {
  if (!FChanged) return false;
  change = FChange;
  FChanged = false;
  FChange = {};
  FTouches = 0;
  return true;
}

void TZVEditor::Touch(TCustomZVFormattedData& doc, int first, int end, int delta) {
  if (&doc == FEditedCell) FEditedCellChanged = true;
  ++FTouches;
  FChange.TextAt = -1;
  if (!FChanged) {
    FChange = {&doc, first, end, delta, false, false};
    FChanged = true;
    return;
  }
  if (FChange.Doc != &doc || FChange.Whole) {
    FChange.Whole = true;
    return;
  }
  // The union of the two ranges in the newest numbering.
  int oldEnd = FChange.End;
  if (oldEnd > first) oldEnd = std::max(oldEnd + delta, first); // items after the new change moved by delta
  FChange.First = std::min(FChange.First, first);
  FChange.End = std::max(oldEnd, end);
  FChange.Delta += delta;
}

void TZVEditor::TouchText(int item, int at, int removed, int added) {
  if (FTouches != 1 || FChange.Whole || FChange.First != item || FChange.End != item + 1 || FChange.Delta != 0) return;
  FChange.TextAt = at;
  FChange.TextRemoved = removed;
  FChange.TextAdded = added;
}

namespace {

// Where a footnote's text lies (the layout's copy of it shares the note's items): the tables around the
// note that owns those items, searched from doc that lies inside depth tables; -1 when no note there does.
int TablesAroundNote(TCustomZVData& doc, const TZVItemList& items, int depth) {
  if (depth > MaxTableNesting + 1) return -1;
  for (int i = 0; i < doc.ItemCount(); ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (auto* note = dynamic_cast<TCustomZVNoteItemInfo*>(item)) {
      if (note->Document && &note->Document->Items() == &items) return depth;
    } else if (auto* table = dynamic_cast<TZVTableItemInfo*>(item)) {
      int found = -1;
      table->ForEachCell([&](TZVTableCellData& cell, int, int) {
        if (found < 0) found = TablesAroundNote(cell, items, depth + 1);
      });
      if (found >= 0) return found;
    }
  }
  return -1;
}

} // namespace

int TablesAround(TCustomZVData& root, TCustomZVData& doc) {
  int depth = 0;
  TCustomZVData* at = &doc;
  for (int steps = 0; at != &root; ++steps) {
    auto* cell = dynamic_cast<TZVTableCellData*>(at);
    if (!cell) {
      const int around = TablesAroundNote(root, at->Items(), 0);
      return around < 0 ? -1 : depth + around;
    }
    TZVTableItemInfo* table = cell->GetTable();
    if (!table || !table->Rows().MainZVData || steps > MaxTableNesting + 1) return -1;
    ++depth;
    at = table->Rows().MainZVData;
  }
  return depth;
}

int TablesWithin(TCustomZVData& doc) {
  std::function<int(TCustomZVData&, int)> within = [&](TCustomZVData& d, int depth) {
    // Deeper than any read keeps: a level more is all the caller needs to know.
    if (depth > MaxTableNesting + 1) return 1;
    int most = 0;
    for (int i = 0; i < d.ItemCount(); ++i) {
      TCustomZVItemInfo* item = d.ItemObjectAt(i);
      if (auto* table = dynamic_cast<TZVTableItemInfo*>(item)) {
        most = std::max(most, 1);
        table->ForEachCell([&](TZVTableCellData& cell, int, int) { most = std::max(most, 1 + within(cell, depth + 1)); });
      } else if (auto* note = dynamic_cast<TCustomZVNoteItemInfo*>(item); note && note->Document) {
        most = std::max(most, within(*note->Document, depth + 1));
      }
    }
    return most;
  };
  return within(doc, 0);
}

bool TZVEditor::Refuse() {
  ++FBeeps;
  if (OnBeep) {
    OnBeep();
  } else {
    IZVStyleSheet* sheet = FSelection.Root().GetStyleSheet();
    if (!sheet || sheet->UseSound()) UIServices().Beep();
  }
  return false;
}

namespace {

TZVStyle* StyleOf(TCustomZVData& doc) { return dynamic_cast<TZVStyle*>(doc.GetStyleSheet()); }

uint16_t TextProtection(TCustomZVData& doc, int styleNo) {
  TZVStyle* style = StyleOf(doc);
  if (!style || styleNo < 0 || styleNo >= style->TextStyles()->Count()) return 0;
  return style->TextStyles()->GetItem(styleNo)->Protection;
}

uint8_t ParaOptions(TCustomZVData& doc, int paraNo) {
  TZVStyle* style = StyleOf(doc);
  if (!style || paraNo < 0 || paraNo >= style->ParaStyles()->Count()) return 0;
  return style->ParaStyles()->GetItem(paraNo)->Options;
}

bool Unremovable(TCustomZVData& doc, int item) {
  int32_t value = 0;
  return doc.GetItemExtraIntProperty(item, zvxiUnremovable, value) && value != 0;
}

// The first item of the paragraph that holds item (a line break inside it does not start one).
int ParaStart(TCustomZVData& doc, int item) {
  while (item > 0 && !doc.ItemObjectAt(item)->HasTrait(1) &&
         (doc.ItemObjectAt(item)->GetContinuesPara() || doc.ItemObjectAt(item)->GetLineBreakBefore()))
    --item;
  return item;
}

// The end (exclusive) of the paragraph that starts at or before item.
int ParaEnd(TCustomZVData& doc, int item) {
  const int n = doc.ItemCount();
  int j = item + 1;
  while (j < n && !doc.ItemObjectAt(j)->IsParagraphStart() && !doc.ItemObjectAt(j)->HasTrait(1)) ++j;
  // A line break starts no paragraph: it carries zvioLineBreakBefore, which IsParagraphStart sees as a
  // continuation.
  return j;
}

constexpr uint8_t kStartFlags = zvioContinuesPara | zvioLineBreakBefore | zvioPageBreak | zvioClearFlowLeft | zvioClearFlowRight;

} // namespace

bool TZVEditor::CanChange(TCustomZVFormattedData& doc, int item, bool deleting) {
  if (FReplaying) return false;
  // A command in a cell the caret entered since the last look asks the cell's table first.
  if (&doc != FEditedCell && &doc == FSelection.Caret().Doc) CaretMoved();
  if (&doc == FEditedCell && !FEditedCellAllowed) return false;
  // The empty cell that stands for a table nested deeper than a note keeps: what it took would not be
  // read back.
  if (&doc != &FSelection.Root() && TablesAround(FSelection.Root(), doc) > MaxTableNesting) return false;
  if (item < 0 || item >= doc.ItemCount()) return true;
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  if (ParaOptions(doc, it->ParaNo) & zvpaoReadOnly) return false;
  if (it->IsTextItem()) {
    const uint16_t p = TextProtection(doc, it->StyleNo);
    if (p & zvprModifyProtect) return false;
    if (deleting && (p & zvprDeleteProtect)) return false;
  } else if (deleting && Unremovable(doc, item)) {
    return false;
  }
  return true;
}

int64_t TZVEditor::TextLength() const {
  std::function<int64_t(TCustomZVData&)> count = [&](TCustomZVData& doc) {
    int64_t n = 0;
    for (int i = 0; i < doc.ItemCount(); ++i) {
      TCustomZVItemInfo* it = doc.ItemObjectAt(i);
      n += it->IsTextItem() ? doc.ItemTextLengthAt(i) : 1;
    }
    return n;
  };
  return count(FSelection.Root());
}

bool TZVEditor::WithinLimit(int64_t adding) const {
  if (!GetTextLimit) return true;
  const int limit = GetTextLimit();
  return limit <= 0 || TextLength() + adding <= limit;
}

// --- primitives ----------------------------------------------------------------------------------------------

void TZVEditor::SetRaw(TCustomZVFormattedData& doc, int item, TZVRawByteString raw) {
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  TRecord r;
  r.Kind = TRecord::rText;
  r.Doc = &doc;
  r.Index = item;
  // The texts change hands without copies: an item's text may be megabytes long. The notice sees the new
  // text, as it does when typing goes on in the item.
  doc.ReportItemAction(zviaTextModifying, it, raw, &doc);
  r.Raw = std::move(it->RawText);
  it->RawText = std::move(raw);
  if (FCurrent) FCurrent->Records.push_back(std::move(r));
  Touch(doc, item, item + 1, 0);
}

void TZVEditor::InsertRaw(TCustomZVFormattedData& doc, int item, size_t at, const TZVRawByteString& piece) {
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  // The bytes go in where they stand and the record keeps where they went, not the text before: a copy of
  // a text of megabytes would cost more than all the typing into it.
  it->RawText.insert(at, piece);
  doc.ReportItemAction(zviaTextModifying, it, it->RawText, &doc);
  if (FCurrent) {
    TRecord* last = FCurrent->Records.empty() ? nullptr : &FCurrent->Records.back();
    const bool same = last && last->Doc == &doc && last->Index == item;
    if (same && last->Kind == TRecord::rSpan && last->At + last->Length == at) {
      last->Length += piece.size(); // typing goes on after what it typed
    } else if (!same || last->Kind != TRecord::rText) { // a record of the whole text before covers it
      TRecord r;
      r.Kind = TRecord::rSpan;
      r.Doc = &doc;
      r.Index = item;
      r.At = at;
      r.Length = piece.size();
      FCurrent->Records.push_back(std::move(r));
    }
  }
  Touch(doc, item, item + 1, 0);
}

void TZVEditor::SetProps(TCustomZVFormattedData& doc, int item, int32_t styleNo, int32_t paraNo, uint8_t options) {
  TCustomZVItemInfo* it = doc.ItemObjectAt(item);
  if (it->StyleNo == styleNo && it->ParaNo == paraNo && it->ItemOptions == options) return;
  TRecord r;
  r.Kind = TRecord::rProps;
  r.Doc = &doc;
  r.Index = item;
  r.StyleNo = it->StyleNo;
  r.ParaNo = it->ParaNo;
  r.Options = it->ItemOptions;
  it->StyleNo = styleNo;
  it->ParaNo = paraNo;
  it->ItemOptions = options;
  if (FCurrent) FCurrent->Records.push_back(std::move(r));
  Touch(doc, item, item + 1, 0);
}

namespace {

// Takes count items at index out of the document, each as itself: its checkpoint leaves the chain with it,
// it leaves the numbering lists, and it hears that it moves to the undo list.
std::vector<std::unique_ptr<TCustomZVItemInfo>> TakeOut(TCustomZVFormattedData& doc, int index, int count) {
  std::vector<std::unique_ptr<TCustomZVItemInfo>> out;
  for (int k = 0; k < count; ++k) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(index);
    item->MovingToUndoList(index, &doc);
    doc.RemoveSeqItemFromList(item, false);
    doc.RemoveMarkerFromList(item, false);
    if (TZVCPInfo* cp = item->Checkpoint) {
      if (cp->ItemInfo == item) {
        doc.UnlinkCheckpoint(cp, true);
        item->Checkpoint = cp; // unchained: the item owns it while it is out
      }
    }
    item->FirstDrawItem = -1;
    doc.Items().Delete(index);
    out.emplace_back(item);
  }
  return out;
}

void PutIn(TCustomZVFormattedData& doc, int index, std::vector<std::unique_ptr<TCustomZVItemInfo>>& items,
           bool fromUndo) {
  for (size_t k = 0; k < items.size(); ++k) {
    const int at = index + static_cast<int>(k);
    TCustomZVItemInfo* item = items[k].get();
    TZVRawByteString raw = item->RawText;
    if (!fromUndo) item->Inserting(&doc, raw, true);
    doc.Items().InsertWithText(at, raw, items[k].release());
    if (TZVCPInfo* cp = item->Checkpoint; cp && !cp->ItemInfo) {
      item->Checkpoint = nullptr;
      doc.InsertCheckpointSorted(cp, at);
    }
    if (fromUndo) {
      item->MovingFromUndoList(at, &doc);
    } else {
      item->Inserted(&doc, at);
    }
    doc.AddSeqItemToList(at);
    doc.AddMarkerToList(at);
  }
  items.clear();
}

} // namespace

namespace {

bool Numbered(const TCustomZVItemInfo& item) {
  return item.StyleNo == zvsListMarker || item.StyleNo == zvsSequence || item.StyleNo == zvsFootnote ||
         item.StyleNo == zvsEndnote || item.StyleNo == zvsNoteReference;
}

bool AnyNumbered(TCustomZVData& doc, int index, int count, const std::vector<std::unique_ptr<TCustomZVItemInfo>>& more) {
  for (int i = index; i < index + count && i < doc.ItemCount(); ++i)
    if (Numbered(*doc.ItemObjectAt(i))) return true;
  for (const auto& item : more)
    if (item && Numbered(*item)) return true;
  return false;
}

} // namespace

void TZVEditor::Replace(TCustomZVFormattedData& doc, int index, int removeCount,
                        std::vector<std::unique_ptr<TCustomZVItemInfo>> items) {
  const bool numbered = AnyNumbered(doc, index, removeCount, items);
  TRecord r;
  r.Kind = TRecord::rItems;
  r.Doc = &doc;
  r.Index = index;
  r.Held = TakeOut(doc, index, removeCount);
  r.LiveCount = static_cast<int>(items.size());
  const int added = r.LiveCount;
  PutIn(doc, index, items, false);
  if (FCurrent) FCurrent->Records.push_back(std::move(r));
  Touch(doc, index, index + added, added - removeCount);
  if (numbered) FChange.Numbering = true;
}

namespace {

// The styles from base on go out of the collection into held, or, with none there, held's come back.
template <class TInfo>
void SwapStyles(TCollection& infos, int base, std::vector<std::unique_ptr<TCustomZVInfo>>& held) {
  if (infos.Count() > base) {
    std::vector<std::unique_ptr<TCustomZVInfo>> out;
    for (int i = base; i < infos.Count(); ++i) {
      auto copy = std::make_unique<TInfo>(nullptr);
      copy->Assign(*infos.GetItem(i));
      out.push_back(std::move(copy));
    }
    while (infos.Count() > base) infos.Delete(infos.Count() - 1);
    held = std::move(out);
  } else {
    for (auto& f : held) infos.Add()->Assign(*f);
    held.clear();
  }
}

} // namespace

// The record that takes the sheet's text, paragraph and list styles back to the given counts.
TZVEditor::TRecord TZVEditor::StylesBackTo(TCustomZVFormattedData& doc, const int counts[3]) {
  TRecord r;
  r.Kind = TRecord::rTextStyles;
  r.Doc = &doc;
  r.Index = counts[0];
  r.StyleNo = counts[1];
  r.ParaNo = counts[2];
  return r;
}

void TZVEditor::NoteAddedStyles(TCustomZVFormattedData& doc, const int countsBefore[3]) {
  TZVStyle* style = StyleOf(doc);
  if (!style || !FCurrent) return;
  if (style->TextStyles()->Count() <= countsBefore[0] && style->ParaStyles()->Count() <= countsBefore[1] &&
      style->ListStyles()->Count() <= countsBefore[2])
    return;
  FCurrent->Records.push_back(StylesBackTo(doc, countsBefore));
}

void TZVEditor::DropAddedStyles(TCustomZVFormattedData& doc, const int counts[3]) {
  TRecord r = StylesBackTo(doc, counts);
  Apply(r);
}

void TZVEditor::StyleCounts(TCustomZVFormattedData& doc, int counts[3]) {
  TZVStyle* style = StyleOf(doc);
  counts[0] = style ? style->TextStyles()->Count() : 0;
  counts[1] = style ? style->ParaStyles()->Count() : 0;
  counts[2] = style ? style->ListStyles()->Count() : 0;
}

void TZVEditor::Apply(TRecord& r) {
  TCustomZVFormattedData& doc = *r.Doc;
  switch (r.Kind) {
  case TRecord::rText: {
    TCustomZVItemInfo* it = doc.ItemObjectAt(r.Index);
    TZVRawByteString now = it->RawText;
    TZVRawByteString text = r.Raw;
    doc.ReportItemAction(zviaTextModifying, it, text, &doc);
    it->ClearWordMarksFrom(0); // the painters marked the other text
    doc.Items().SetItem(r.Index, r.Raw);
    r.Raw = std::move(now);
    Touch(doc, r.Index, r.Index + 1, 0);
    break;
  }
  case TRecord::rSpan: {
    TCustomZVItemInfo* it = doc.ItemObjectAt(r.Index);
    TZVRawByteString now = it->RawText.substr(r.At, r.Length);
    it->ClearWordMarksFrom(0);
    it->RawText.replace(r.At, r.Length, r.Raw);
    doc.ReportItemAction(zviaTextModifying, it, it->RawText, &doc);
    r.Length = r.Raw.size();
    r.Raw = std::move(now);
    Touch(doc, r.Index, r.Index + 1, 0);
    break;
  }
  case TRecord::rProps: {
    TCustomZVItemInfo* it = doc.ItemObjectAt(r.Index);
    std::swap(it->StyleNo, r.StyleNo);
    std::swap(it->ParaNo, r.ParaNo);
    std::swap(it->ItemOptions, r.Options);
    Touch(doc, r.Index, r.Index + 1, 0);
    break;
  }
  case TRecord::rTextStyles: {
    // Styles a command added to the sheet leave it with the command and come back with it.
    TZVStyle* style = StyleOf(*r.Doc);
    if (!style) break;
    SwapStyles<TFontInfo>(*style->TextStyles(), r.Index, r.Styles[0]);
    SwapStyles<TParaInfo>(*style->ParaStyles(), r.StyleNo, r.Styles[1]);
    SwapStyles<TZVListInfo>(*style->ListStyles(), r.ParaNo, r.Styles[2]);
    break;
  }
  case TRecord::rAction: {
    r.Action->Apply(r.Done);
    r.Done = !r.Done;
    // The item's inside changed as a whole: its place is laid out again, and so is the tree.
    const int index = doc.IndexOfItemObject(r.Item);
    Touch(doc, std::max(index, 0), std::max(index, 0) + 1, 0);
    FChange.Whole = true;
    break;
  }
  case TRecord::rItems: {
    const bool numbered = AnyNumbered(doc, r.Index, r.LiveCount, r.Held);
    auto out = TakeOut(doc, r.Index, r.LiveCount);
    const int back = static_cast<int>(r.Held.size());
    PutIn(doc, r.Index, r.Held, true);
    r.Held = std::move(out);
    Touch(doc, r.Index, r.Index + back, back - r.LiveCount);
    if (numbered) FChange.Numbering = true;
    r.LiveCount = back;
    break;
  }
  }
}

bool TZVEditor::Undo() {
  FTypingOpen = false;
  if (FUndo.empty() || FDepth > 0) return Refuse();
  std::unique_ptr<TStep> step = std::move(FUndo.back());
  FUndo.pop_back();
  FReplaying = true;
  for (auto it = step->Records.rbegin(); it != step->Records.rend(); ++it) Apply(*it);
  FReplaying = false;
  FSelection.SetRange(step->AnchorBefore, step->CaretBefore);
  FSelection.Validate();
  FRedo.push_back(std::move(step));
  CaretMoved();
  return true;
}

bool TZVEditor::Redo() {
  FTypingOpen = false;
  if (FRedo.empty() || FDepth > 0) return Refuse();
  std::unique_ptr<TStep> step = std::move(FRedo.back());
  FRedo.pop_back();
  FReplaying = true;
  for (TRecord& r : step->Records) Apply(r);
  FReplaying = false;
  FSelection.SetRange(step->AnchorAfter, step->CaretAfter);
  FSelection.Validate();
  FUndo.push_back(std::move(step));
  CaretMoved();
  return true;
}

// --- building blocks ---------------------------------------------------------------------------------------

void TZVEditor::SetCaretAfter(TCustomZVFormattedData& doc, int item, int offs) {
  TZVCaretPos pos{&doc, item, offs};
  FSelection.SetCaret(ClampPos(pos), false);
}

int TZVEditor::CaretTextStyle(const TZVCaretPos& pos) {
  TCustomZVFormattedData& doc = *pos.Doc;
  if (doc.ItemCount() == 0) return 0;
  TCustomZVItemInfo* it = doc.ItemObjectAt(pos.Item);
  if (it->IsTextItem()) return it->StyleNo;
  const int assoc = it->GetAssociatedTextStyleNo();
  // The nearest text of the paragraph, before the caret first.
  const int first = ParaStart(doc, pos.Item), end = ParaEnd(doc, pos.Item);
  for (int i = pos.Item - 1; i >= first; --i)
    if (doc.ItemObjectAt(i)->IsTextItem()) return doc.ItemObjectAt(i)->StyleNo;
  for (int i = pos.Item + 1; i < end; ++i)
    if (doc.ItemObjectAt(i)->IsTextItem()) return doc.ItemObjectAt(i)->StyleNo;
  if (assoc >= 0 && assoc != zvsDefStyle) return assoc;
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  const int def = sheet ? sheet->ParaStyleDefStyleNo(it->ParaNo) : -1;
  return def >= 0 ? def : 0;
}

std::unique_ptr<TCustomZVItemInfo> TZVEditor::NewTextItem(TCustomZVFormattedData& doc, int styleNo, int paraNo,
                                                          const UnicodeString& text) {
  std::unique_ptr<TCustomZVItemInfo> item = NewItemForStyle(std::max(styleNo, 0), &doc);
  item->ParaNo = paraNo;
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  const bool unicode = sheet && sheet->TextStyleUnicode(item->StyleNo);
  if (unicode) {
    item->ItemOptions |= zvioUnicodeText;
    TZVRawByteString raw(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
      raw[2 * i] = static_cast<char>(text[i] & 0xFF);
      raw[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    item->RawText = raw;
  } else {
    const int cp = doc.CodePageOfStyle(item->StyleNo);
    item->RawText = UnicodeToCodePage(text, cp);
  }
  return item;
}

// Splits at the caret: answers the index before which new items go; a text item cut in two keeps its head
// and the tail becomes a copy after it.
int TZVEditor::SplitAtCaret(TZVCaretPos& pos) {
  TCustomZVFormattedData& doc = *pos.Doc;
  if (doc.ItemCount() == 0) return 0;
  TCustomZVItemInfo* it = doc.ItemObjectAt(pos.Item);
  if (!it->IsTextItem()) return pos.Offs >= 1 ? pos.Item + 1 : pos.Item;
  const int before = doc.CaretOffsetBefore(pos.Item), after = doc.CaretOffsetAfter(pos.Item);
  if (pos.Offs <= before && doc.ItemTextLengthAt(pos.Item) > 0) return pos.Item;
  if (pos.Offs >= after) return pos.Item + 1;
  const UnicodeString text = doc.ItemTextAt(pos.Item);
  const size_t cut = static_cast<size_t>(std::clamp(TextIndexOfOffset(doc, pos.Item, pos.Offs), 0, int(text.size())));
  const TZVRawByteString head = doc.UnicodeToItemTextAt(pos.Item, text.substr(0, cut));
  const TZVRawByteString tailRaw = doc.UnicodeToItemTextAt(pos.Item, text.substr(cut));
  std::unique_ptr<TCustomZVItemInfo> tail = it->CreateCopy(&doc, false);
  tail->ItemOptions = static_cast<uint8_t>((it->ItemOptions & ~kStartFlags) | zvioContinuesPara);
  tail->ParaNo = it->ParaNo;
  tail->RawText = tailRaw;
  it->ClearWordMarksFrom(0);
  SetRaw(doc, pos.Item, head);
  std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
  v.push_back(std::move(tail));
  Replace(doc, pos.Item + 1, 0, std::move(v));
  pos = {&doc, pos.Item, doc.CaretOffsetAfter(pos.Item)};
  return pos.Item + 1;
}

void TZVEditor::InsertItems(TCustomZVFormattedData& doc, int index,
                            std::vector<std::unique_ptr<TCustomZVItemInfo>> items) {
  if (items.empty()) return;
  const int n = doc.ItemCount();
  // Before an item that starts its paragraph, the first new item takes the start over.
  if (index < n) {
    TCustomZVItemInfo* next = doc.ItemObjectAt(index);
    if (!next->GetContinuesPara() && !next->HasTrait(1) && !items.front()->HasTrait(1)) {
      items.front()->ItemOptions = static_cast<uint8_t>((items.front()->ItemOptions & ~kStartFlags) |
                                                        (next->ItemOptions & kStartFlags));
      items.front()->ParaNo = next->ParaNo;
      SetProps(doc, index, next->StyleNo, next->ParaNo,
               static_cast<uint8_t>((next->ItemOptions & ~kStartFlags) | zvioContinuesPara));
    }
  }
  Replace(doc, index, 0, std::move(items));
}

void TZVEditor::Tidy(TCustomZVFormattedData& doc, int first, int last) {
  first = std::max(first, 0);
  for (int i = std::min(last, doc.ItemCount() - 1); i >= first; --i) {
    if (doc.ItemCount() <= 1) return;
    TCustomZVItemInfo* it = doc.ItemObjectAt(i);
    if (!it->IsTextItem() || !it->RawText.empty() || it->Checkpoint) continue;
    const bool prevIsMarker = i > 0 && doc.ItemObjectAt(i - 1)->StyleNo == zvsListMarker;
    TCustomZVItemInfo* next = i + 1 < doc.ItemCount() ? doc.ItemObjectAt(i + 1) : nullptr;
    const bool nextContinues = next && next->GetContinuesPara() && !next->HasTrait(1);
    if (it->GetContinuesPara() && !prevIsMarker && i > 0) {
      Replace(doc, i, 1, {});
    } else if (!it->GetContinuesPara() && nextContinues) {
      SetProps(doc, i + 1, next->StyleNo, it->ParaNo,
               static_cast<uint8_t>((next->ItemOptions & ~kStartFlags) | (it->ItemOptions & kStartFlags)));
      Replace(doc, i, 1, {});
    }
  }
}

// --- deletion ------------------------------------------------------------------------------------------------

bool TZVEditor::DeleteRange(TZVCaretPos first, TZVCaretPos last) {
  TCustomZVFormattedData& doc = *first.Doc;
  if (!last.Doc || last.Doc != first.Doc || !PosBefore(first, last)) return false;
  // Every item the range touches must allow it.
  for (int i = first.Item; i <= last.Item && i < doc.ItemCount(); ++i) {
    const bool whole = (i > first.Item && i < last.Item) ||
                       (!doc.ItemObjectAt(i)->IsTextItem() &&
                        ((i == first.Item && first.Offs == 0 && (i < last.Item || last.Offs >= 1)) ||
                         (i == last.Item && last.Offs >= 1 && i > first.Item)));
    const bool partial = doc.ItemObjectAt(i)->IsTextItem() && doc.ItemTextLengthAt(i) > 0 &&
                         !(i == first.Item && first.Offs >= doc.CaretOffsetAfter(i)) &&
                         !(i == last.Item && last.Offs <= doc.CaretOffsetBefore(i));
    if ((whole || partial) && !CanChange(doc, i, true)) return Refuse();
  }
  const int startItem = first.Item;
  bool joinRefused = false;
  const size_t recordsBefore = FCurrent ? FCurrent->Records.size() : 0;
  // The joined paragraph: the item after the range loses its paragraph start.
  TCustomZVItemInfo* firstObj = doc.ItemObjectAt(first.Item);
  if (first.Item == last.Item) {
    if (!firstObj->IsTextItem()) {
      Replace(doc, first.Item, 1, {});
    } else {
      const UnicodeString text = doc.ItemTextAt(first.Item);
      const int a = TextIndexOfOffset(doc, first.Item, first.Offs), b = TextIndexOfOffset(doc, first.Item, last.Offs);
      UnicodeString now = text;
      now.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
      firstObj->AdjustWordMarksForDelete(first.Offs, last.Offs - first.Offs);
      SetRaw(doc, first.Item, doc.UnicodeToItemTextAt(first.Item, now));
      TouchText(first.Item, a, b - a, 0);
      SetCaretAfter(doc, first.Item, first.Offs);
      Tidy(doc, first.Item, first.Item);
      FSelection.Validate();
      return true;
    }
  } else {
    // The tail of the last item stays; the items between go; the head of the first stays.
    int lastIndex = last.Item;
    bool lastGone = false;
    TCustomZVItemInfo* lastObj = doc.ItemObjectAt(last.Item);
    if (lastObj->IsTextItem()) {
      if (last.Offs > doc.CaretOffsetBefore(last.Item)) {
        const UnicodeString text = doc.ItemTextAt(last.Item);
        const int b = TextIndexOfOffset(doc, last.Item, last.Offs);
        lastObj->AdjustWordMarksForDelete(doc.CaretOffsetBefore(last.Item), last.Offs - doc.CaretOffsetBefore(last.Item));
        SetRaw(doc, last.Item, doc.UnicodeToItemTextAt(last.Item, text.substr(static_cast<size_t>(b))));
      }
    } else if (last.Offs >= 1) {
      lastGone = true;
    }
    bool firstGone = false;
    if (firstObj->IsTextItem()) {
      if (first.Offs < doc.CaretOffsetAfter(first.Item)) {
        const UnicodeString text = doc.ItemTextAt(first.Item);
        const int a = TextIndexOfOffset(doc, first.Item, first.Offs);
        firstObj->AdjustWordMarksForDelete(first.Offs, doc.CaretOffsetAfter(first.Item) - first.Offs);
        SetRaw(doc, first.Item, doc.UnicodeToItemTextAt(first.Item, text.substr(0, static_cast<size_t>(a))));
      }
    } else if (first.Offs == 0) {
      firstGone = true;
    }
    const int removeFrom = first.Item + (firstGone ? 0 : 1);
    const int removeEnd = lastIndex + (lastGone ? 1 : 0);
    // A removed first item hands its paragraph start to what follows the range.
    const uint8_t startFlags = firstObj->ItemOptions & kStartFlags;
    const int32_t startPara = firstObj->ParaNo;
    if (removeEnd > removeFrom) Replace(doc, removeFrom, removeEnd - removeFrom, {});
    const int after = removeFrom; // the first item after the range
    if (after < doc.ItemCount()) {
      TCustomZVItemInfo* next = doc.ItemObjectAt(after);
      if (firstGone) {
        if (!next->HasTrait(1))
          SetProps(doc, after, next->StyleNo, startPara,
                   static_cast<uint8_t>((next->ItemOptions & ~kStartFlags) | startFlags));
      } else if (!next->HasTrait(1) && !firstObj->HasTrait(1) && !next->GetContinuesPara()) {
        // Joining: the next paragraph goes on in the first item's.
        const uint16_t p = next->IsTextItem() ? TextProtection(doc, next->StyleNo) : 0;
        if ((p & zvprConcateProtect) && firstObj->IsTextItem()) {
          joinRefused = true;
        } else {
          const int32_t para = firstObj->ParaNo;
          const int end = ParaEnd(doc, after);
          SetProps(doc, after, next->StyleNo, para,
                   static_cast<uint8_t>((next->ItemOptions & ~kStartFlags) | zvioContinuesPara));
          for (int i = after + 1; i < end; ++i) {
            TCustomZVItemInfo* x = doc.ItemObjectAt(i);
            SetProps(doc, i, x->StyleNo, para, x->ItemOptions);
          }
        }
      }
    }
  }
  if (joinRefused && FCurrent && FCurrent->Records.size() == recordsBefore) return Refuse();
  const int caretItem = std::min(startItem, std::max(doc.ItemCount() - 1, 0));
  if (doc.ItemCount() == 0) {
    // A document never stays without a paragraph to type in.
    std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
    v.push_back(NewTextItem(doc, CaretTextStyle(first), 0, {}));
    Replace(doc, 0, 0, std::move(v));
    SetCaretAfter(doc, 0, doc.CaretOffsetBefore(0));
  } else if (startItem < doc.ItemCount() && doc.ItemObjectAt(startItem) == firstObj) {
    SetCaretAfter(doc, startItem, firstObj->IsTextItem() ? first.Offs : 1);
  } else {
    SetCaretAfter(doc, caretItem, doc.CaretOffsetBefore(caretItem));
  }
  // Empty text items left beside others go (the caret's item last, so that it keeps one to stand in).
  const TCustomZVItemInfo* caretObj = doc.ItemObjectAt(FSelection.Caret().Item);
  Tidy(doc, startItem - 1, startItem + 1);
  const int found = doc.IndexOfItemObject(caretObj);
  if (found < 0) {
    const int i = std::clamp(startItem - 1, 0, std::max(doc.ItemCount() - 1, 0));
    SetCaretAfter(doc, i, startItem > 0 && startItem - 1 < doc.ItemCount() && !doc.ItemObjectAt(i)->GetLineBreakBefore()
                              ? doc.CaretOffsetAfter(i)
                              : doc.CaretOffsetBefore(i));
  } else {
    SetCaretAfter(doc, found, FSelection.Caret().Offs);
  }
  FSelection.Validate();
  return true;
}

bool TZVEditor::DeleteSelection() {
  if (TZVTableItemInfo* table = FSelection.CellTable()) return DeleteCells(*table);
  if (!FSelection.HasSelection()) return false;
  TZVCaretPos a, b;
  FSelection.Ordered(a, b);
  TScope scope(*this);
  FTypingOpen = false;
  return DeleteRange(a, b);
}

bool TZVEditor::DeleteChar(bool forward) {
  FTypingOpen = false;
  // Backspace on a block of whole rows (columns) deletes them; Delete clears the cells.
  if (TZVTableItemInfo* table = FSelection.CellTable(); table && !forward) {
    int top, left, cols, rows;
    if (table->GetSelectedCellRange(false, top, left, cols, rows)) {
      if (cols == table->GetColumnCount() && rows < table->GetRowCount()) return EditTable(*table, teDeleteRows);
      if (rows == table->GetRowCount() && cols < table->GetColumnCount()) return EditTable(*table, teDeleteCols);
    }
  }
  if (FSelection.HasSelection()) return DeleteSelection();
  FSelection.Validate();
  TZVCaretPos a = FSelection.Caret(), b = a;
  TCustomZVFormattedData& doc = *a.Doc;
  if (doc.ItemCount() == 0) return false;
  // At an item's edge the neighbour's character is meant: step over the join first.
  auto textEdge = [&](TZVCaretPos& p) {
    if (forward) {
      if (doc.ItemObjectAt(p.Item)->IsTextItem() && p.Offs >= doc.CaretOffsetAfter(p.Item) && p.Item + 1 < doc.ItemCount() &&
          !doc.ItemObjectAt(p.Item + 1)->IsParagraphStart() && !doc.ItemObjectAt(p.Item + 1)->GetLineBreakBefore() &&
          !doc.ItemObjectAt(p.Item + 1)->HasTrait(1))
        p = {&doc, p.Item + 1, doc.CaretOffsetBefore(p.Item + 1)};
    }
  };
  textEdge(a);
  b = a;
  if (forward) {
    if (!StepRight(b)) return false;
  } else {
    if (!StepLeft(a)) return false;
  }
  if (!PosBefore(a, b)) return false;
  // Stepping between paragraphs joins them: the range runs from the end of one to the start of the next.
  TScope scope(*this);
  return DeleteRange(a, b);
}

// --- insertion -------------------------------------------------------------------------------------------------

bool TZVEditor::InsertTextAtCaret(const UnicodeString& text) {
  if (text.empty()) return false;
  TZVCaretPos pos = FSelection.Caret();
  TCustomZVFormattedData& doc = *pos.Doc;
  if (doc.ItemCount() == 0) {
    std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
    v.push_back(NewTextItem(doc, CaretTextStyle(pos), 0, text));
    Replace(doc, 0, 0, std::move(v));
    SetCaretAfter(doc, 0, doc.CaretOffsetAfter(0));
    return true;
  }
  TCustomZVItemInfo* it = doc.ItemObjectAt(pos.Item);
  // A non-text item: the text of the paragraph next to it takes the characters when there is one.
  if (!it->IsTextItem()) {
    if (pos.Offs >= 1 && pos.Item + 1 < doc.ItemCount() && doc.ItemObjectAt(pos.Item + 1)->IsTextItem() &&
        doc.ItemObjectAt(pos.Item + 1)->GetContinuesPara() && !it->HasTrait(1))
      pos = {&doc, pos.Item + 1, doc.CaretOffsetBefore(pos.Item + 1)};
    else if (pos.Offs == 0 && pos.Item > 0 && doc.ItemObjectAt(pos.Item - 1)->IsTextItem() && it->GetContinuesPara())
      pos = {&doc, pos.Item - 1, doc.CaretOffsetAfter(pos.Item - 1)};
    it = doc.ItemObjectAt(pos.Item);
  }
  if (!CanChange(doc, pos.Item, false)) return Refuse();
  if (it->IsTextItem()) {
    // An empty paragraph types in its default text style.
    if (doc.ItemTextLengthAt(pos.Item) == 0 && it->IsParagraphStart() &&
        (pos.Item + 1 >= doc.ItemCount() || !doc.ItemObjectAt(pos.Item + 1)->GetContinuesPara())) {
      IZVStyleSheet* sheet = doc.GetStyleSheet();
      const int def = sheet ? sheet->ParaStyleDefStyleNo(it->ParaNo) : -1;
      if (def >= 0 && def < sheet->TextStyleCount() && def != it->StyleNo) {
        const bool unicode = sheet->TextStyleUnicode(def);
        SetProps(doc, pos.Item, def, it->ParaNo,
                 static_cast<uint8_t>(unicode ? (it->ItemOptions | zvioUnicodeText) : (it->ItemOptions & ~zvioUnicodeText)));
      }
    }
    // Only the typed characters are encoded, and they go into the stored text where the caret stands, so
    // typing into a long item costs no more than into a short one.
    const TZVRawByteString piece = doc.UnicodeToItemTextAt(pos.Item, text);
    if (doc.DecodeItemText(pos.Item, piece) == text) {
      const bool unicode = it->IsUnicodeText();
      const size_t stored = it->RawText.size();
      const size_t at = std::min(stored, static_cast<size_t>(std::max(pos.Offs - 1, 0)) * (unicode ? 2 : 1));
      // Room for the typing that follows, so that the next keys insert in place.
      if (it->RawText.capacity() < stored + piece.size()) it->RawText.reserve(stored + piece.size() + RawRoomToGrow(stored));
      InsertRaw(doc, pos.Item, at, piece);
      TouchText(pos.Item, TextIndexOfOffset(doc, pos.Item, pos.Offs), 0, static_cast<int>(text.size()));
      const int newOffs = pos.Offs + static_cast<int>(piece.size() / (unicode ? 2 : 1));
      if (it->WordPainters) {
        const UnicodeString now = doc.ItemTextAt(pos.Item);
        const int index = TextIndexOfOffset(doc, pos.Item, pos.Offs);
        for (size_t k = 0; k < text.size(); ++k)
          it->AdjustWordMarksForInsert(index + static_cast<int>(k) + 1, now, &doc, text[k]);
      }
      SetCaretAfter(doc, pos.Item, newOffs);
      if (FCurrent) FCurrent->TypingItem = it;
      return true;
    }
    // An 8-bit style cannot hold the characters: an item of the equal Unicode style takes them.
    int before[3];
    StyleCounts(doc, before);
    int uniStyle = ZVUnicodeTextStyle(doc, it->StyleNo);
    NoteAddedStyles(doc, before);
    if (uniStyle < 0) uniStyle = doc.GetStyleSheet() ? doc.GetStyleSheet()->DefUnicodeStyle() : -1;
    if (uniStyle < 0) return Refuse();
    const int index = SplitAtCaret(pos);
    std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
    v.push_back(NewTextItem(doc, uniStyle, it->ParaNo, text));
    v.back()->ItemOptions |= zvioContinuesPara;
    InsertItems(doc, index, std::move(v));
    SetCaretAfter(doc, index, doc.CaretOffsetAfter(index));
    if (FCurrent) FCurrent->TypingItem = doc.ItemObjectAt(index);
    return true;
  }
  // Beside a non-text item with no text next to it: a new text item.
  const int style = CaretTextStyle(pos);
  if (!CanChange(doc, pos.Item, false)) return Refuse();
  const int index = SplitAtCaret(pos);
  std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
  const bool fullLine = it->HasTrait(1);
  v.push_back(NewTextItem(doc, style, it->ParaNo, text));
  if (!fullLine) v.back()->ItemOptions |= zvioContinuesPara;
  InsertItems(doc, index, std::move(v));
  SetCaretAfter(doc, index, doc.CaretOffsetAfter(index));
  if (FCurrent) FCurrent->TypingItem = doc.ItemObjectAt(index);
  return true;
}

bool TZVEditor::TypeText(const UnicodeString& text) {
  if (text.empty()) return false;
  if (FSelection.CellTable()) return OverCellBlock([&] { return TypeText(text); });
  if (!WithinLimit(static_cast<int64_t>(text.size()))) return Refuse();
  FSelection.Validate();
  const bool goOn = FTypingOpen && !FSelection.HasSelection() && !FUndo.empty() &&
                    FUndo.back()->CaretAfter == FSelection.Caret();
  if (goOn) {
    // The last step goes on: it is reopened for this typing.
    std::unique_ptr<TStep> step = std::move(FUndo.back());
    FUndo.pop_back();
    TStep* raw = step.get();
    FUndo.push_back(std::move(step));
    FCurrent = raw;
    ++FDepth;
    const bool done = InsertTextAtCaret(text);
    --FDepth;
    FCurrent = nullptr;
    raw->AnchorAfter = FSelection.Anchor();
    raw->CaretAfter = FSelection.Caret();
    FRedo.clear();
    return done;
  }
  TScope scope(*this);
  if (FSelection.HasSelection()) {
    TZVCaretPos a, b;
    FSelection.Ordered(a, b);
    if (!DeleteRange(a, b)) return false;
  }
  scope.Step().Typing = true;
  return InsertTextAtCaret(text);
}

bool TZVEditor::BreakAtCaret(bool paragraph, bool pasting) {
  TZVCaretPos pos = FSelection.Caret();
  TCustomZVFormattedData& doc = *pos.Doc;
  if (doc.ItemCount() == 0) return false;
  TCustomZVItemInfo* it = doc.ItemObjectAt(pos.Item);
  const uint8_t paraOptions = ParaOptions(doc, it->ParaNo);
  if ((paraOptions & zvpaoReadOnly) || (paraOptions & zvpaoDoNotWantReturns)) return Refuse();
  if (it->IsTextItem() && (TextProtection(doc, it->StyleNo) & zvprModifyProtect) &&
      pos.Offs > doc.CaretOffsetBefore(pos.Item) && pos.Offs < doc.CaretOffsetAfter(pos.Item))
    return Refuse();
  const int paraFirst = ParaStart(doc, pos.Item);
  TCustomZVItemInfo* head = doc.ItemObjectAt(paraFirst);
  TZVStyle* style = StyleOf(doc);
  int32_t newPara = head->ParaNo;
  if (paragraph && !pasting && style && newPara >= 0 && newPara < style->ParaStyles()->Count()) {
    const int next = style->ParaStyles()->GetItem(newPara)->NextParaNo;
    if (next >= 0 && next < style->ParaStyles()->Count()) newPara = next;
  }
  const bool atEnd = it->IsTextItem() ? pos.Offs >= doc.CaretOffsetAfter(pos.Item) : pos.Offs >= 1;
  int textStyle = CaretTextStyle(pos);
  if (paragraph && !pasting && atEnd && style && textStyle >= 0 && textStyle < style->TextStyles()->Count()) {
    const int next = style->TextStyles()->GetItem(textStyle)->NextStyleNo;
    if (next >= 0 && next < style->TextStyles()->Count()) textStyle = next;
  }
  const int index = SplitAtCaret(pos);
  const int end = ParaEnd(doc, paraFirst);
  const uint8_t startBits = paragraph ? 0 : zvioLineBreakBefore;
  int caretItem = index;
  if (index < doc.ItemCount() && index < end && index > paraFirst) {
    // Items follow in the paragraph: the first of them starts the new one.
    TCustomZVItemInfo* x = doc.ItemObjectAt(index);
    SetProps(doc, index, x->StyleNo, paragraph ? newPara : x->ParaNo,
             static_cast<uint8_t>((x->ItemOptions & ~kStartFlags) | startBits));
    if (paragraph)
      for (int i = index + 1; i < end; ++i) {
        TCustomZVItemInfo* y = doc.ItemObjectAt(i);
        SetProps(doc, i, y->StyleNo, newPara, y->ItemOptions);
      }
  } else {
    // At the paragraph's start or end: an empty paragraph (line) with a text item.
    std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
    const bool atStart = index <= paraFirst && index < doc.ItemCount();
    v.push_back(NewTextItem(doc, textStyle, atStart ? head->ParaNo : newPara, {}));
    if (atStart) {
      InsertItems(doc, index, std::move(v));
      // The old start keeps its paragraph, below the new empty one; a page break stays with the first.
      TCustomZVItemInfo* x = doc.ItemObjectAt(index + 1);
      SetProps(doc, index + 1, x->StyleNo, x->ParaNo, static_cast<uint8_t>((x->ItemOptions & ~kStartFlags) | startBits));
      caretItem = index + 1;
    } else {
      v.back()->ItemOptions = startBits;
      Replace(doc, index, 0, std::move(v));
      caretItem = index;
    }
  }
  // A list paragraph goes on in the same list and level.
  if (paragraph && head->StyleNo == zvsListMarker && caretItem < doc.ItemCount() && caretItem != paraFirst &&
      doc.ItemObjectAt(caretItem) != head) {
    TCustomZVItemInfo* x = doc.ItemObjectAt(caretItem);
    std::unique_ptr<TCustomZVItemInfo> marker = head->CreateCopy(&doc, false);
    marker->ItemOptions = static_cast<uint8_t>(x->ItemOptions & kStartFlags & ~zvioContinuesPara);
    marker->ParaNo = x->ParaNo;
    if (auto* m = dynamic_cast<TZVMarkerItemInfo*>(marker.get())) m->RestartNumbering = false;
    SetProps(doc, caretItem, x->StyleNo, x->ParaNo, static_cast<uint8_t>((x->ItemOptions & ~kStartFlags) | zvioContinuesPara));
    std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
    v.push_back(std::move(marker));
    Replace(doc, caretItem, 0, std::move(v));
    ++caretItem;
  }
  SetCaretAfter(doc, caretItem, doc.ItemObjectAt(caretItem)->IsTextItem() ? doc.CaretOffsetBefore(caretItem) : 0);
  return true;
}

bool TZVEditor::InsertParagraphBreak() { return InsertBreak(true); }

bool TZVEditor::InsertLineBreak() { return InsertBreak(false); }

bool TZVEditor::InsertBreak(bool paragraph) {
  FTypingOpen = false;
  if (FSelection.CellTable()) return OverCellBlock([&] { return InsertBreak(paragraph); });
  if (!WithinLimit(1)) return Refuse();
  FSelection.Validate();
  TScope scope(*this);
  if (FSelection.HasSelection()) {
    TZVCaretPos a, b;
    FSelection.Ordered(a, b);
    if (!DeleteRange(a, b)) return false;
  }
  return BreakAtCaret(paragraph, false);
}

bool TZVEditor::InsertTab() {
  FTypingOpen = false;
  if (FSelection.CellTable()) return Refuse();
  if (!WithinLimit(1)) return Refuse();
  FSelection.Validate();
  TScope scope(*this);
  if (FSelection.HasSelection()) {
    TZVCaretPos a, b;
    FSelection.Ordered(a, b);
    if (!DeleteRange(a, b)) return false;
  }
  TZVCaretPos pos = FSelection.Caret();
  TCustomZVFormattedData& doc = *pos.Doc;
  if (doc.ItemCount() > 0 && !CanChange(doc, pos.Item, false)) return Refuse();
  const int style = CaretTextStyle(pos);
  const int32_t para = doc.ItemCount() > 0 ? doc.ItemObjectAt(pos.Item)->ParaNo : 0;
  const int index = SplitAtCaret(pos);
  std::unique_ptr<TCustomZVItemInfo> tab = NewItemForStyle(zvsTab, &doc);
  if (!tab) return Refuse();
  tab->SetAssociatedTextStyleNo(style);
  tab->ParaNo = para;
  tab->ItemOptions = index > 0 && !doc.ItemObjectAt(index - 1)->HasTrait(1) ? zvioContinuesPara : 0;
  std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
  v.push_back(std::move(tab));
  InsertItems(doc, index, std::move(v));
  SetCaretAfter(doc, index, 1);
  return true;
}

bool TZVEditor::InsertPlainText(const UnicodeString& text) {
  FTypingOpen = false;
  if (text.empty()) return false;
  if (FSelection.CellTable()) return OverCellBlock([&] { return InsertPlainText(text); });
  if (!WithinLimit(static_cast<int64_t>(text.size()))) return Refuse();
  FSelection.Validate();
  TScope scope(*this);
  if (FSelection.HasSelection()) {
    TZVCaretPos a, b;
    FSelection.Ordered(a, b);
    if (!DeleteRange(a, b)) return false;
  }
  size_t i = 0;
  bool changed = false;
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != u'\r' && text[j] != u'\n' && text[j] != u'\t') ++j;
    if (j > i) {
      if (!InsertTextAtCaret(text.substr(i, j - i))) return changed;
      changed = true;
    }
    if (j >= text.size()) break;
    if (text[j] == u'\t') {
      // The tab goes in through its own command, inside this step.
      if (!InsertTab()) return changed;
      ++j;
    } else {
      if (!BreakAtCaret(true, true)) return changed;
      if (text[j] == u'\r' && j + 1 < text.size() && text[j + 1] == u'\n') ++j;
      ++j;
    }
    changed = true;
    i = j;
  }
  return changed;
}

bool TZVEditor::InsertZVF(TStream& stream) {
  FTypingOpen = false;
  if (FSelection.CellTable()) return OverCellBlock([&] { return InsertZVF(stream); });
  FSelection.Validate();
  TZVCaretPos pos = FSelection.Caret();
  TCustomZVFormattedData& doc = *pos.Doc;
  // The stream is read into a document of its own first, so a failed read inserts nothing.
  TZevoVeveZVData scratch;
  scratch.StyleSheet = doc.GetStyleSheet();
  scratch.ControlOptions = doc.GetControlOptions();
  scratch.ZVFOptions = doc.GetZVFOptionFlags();
  scratch.TextStyleReadMode = zvf_sInsertMerge;
  scratch.ParaStyleReadMode = zvf_sInsertMerge;
  TZVStyle* sheetStyle = StyleOf(doc);
  int stylesBefore[3];
  StyleCounts(doc, stylesBefore);
  int index = 0;
  bool failed = true;
  int inserted = 0;
  bool putFlag = false;
  TColor color = clNone;
  bool ok = false;
  try {
    ok = ZVFParseStream(scratch, stream, index, nullptr, false, failed, inserted, putFlag, nullptr, nullptr, color,
                        true, false, 0, false);
  } catch (...) {
    ok = false;
  }
  // Styles the read merged into the sheet go again when nothing is inserted.
  auto dropStyles = [&] {
    if (!sheetStyle) return;
    std::vector<std::unique_ptr<TCustomZVInfo>> gone[3];
    SwapStyles<TFontInfo>(*sheetStyle->TextStyles(), stylesBefore[0], gone[0]);
    SwapStyles<TParaInfo>(*sheetStyle->ParaStyles(), stylesBefore[1], gone[1]);
    SwapStyles<TZVListInfo>(*sheetStyle->ListStyles(), stylesBefore[2], gone[2]);
  };
  if (!ok || scratch.ItemCount() == 0) {
    scratch.ClearItems();
    dropStyles();
    return ok ? false : Refuse();
  }
  // Lines of styles that refuse insertion stay out.
  for (int i = scratch.ItemCount() - 1; i >= 0; --i) {
    TCustomZVItemInfo* it = scratch.ItemObjectAt(i);
    if (it->IsTextItem() && (TextProtection(scratch, it->StyleNo) & zvprZVFInsertProtect)) {
      if (i + 1 < scratch.ItemCount() && !it->GetContinuesPara()) {
        TCustomZVItemInfo* next = scratch.ItemObjectAt(i + 1);
        if (next->GetContinuesPara())
          next->ItemOptions = static_cast<uint8_t>((next->ItemOptions & ~kStartFlags) | (it->ItemOptions & kStartFlags));
      }
      scratch.DeleteItemRange(i, 1);
    }
  }
  if (scratch.ItemCount() == 0) {
    dropStyles();
    return false;
  }
  // Tables nested deeper than a note keeps would be written but not read back: nothing goes in.
  if (TablesAround(FSelection.Root(), doc) + TablesWithin(scratch) > MaxTableNesting) {
    scratch.ClearItems();
    dropStyles();
    UIServices().MessageDlg(u"Nothing was inserted: its tables would be nested more than " +
                                Utf8ToUtf16(std::to_string(MaxTableNesting)) +
                                u" deep here, deeper than a note keeps them.",
                            u"", mtWarning, mbOKOnly);
    return false;
  }
  NormalizeDocument(scratch, 0, true);
  if (!WithinLimit(scratch.ItemCount())) {
    scratch.ClearItems();
    dropStyles();
    return Refuse();
  }
  TScope scope(*this);
  NoteAddedStyles(doc, stylesBefore);
  if (FSelection.HasSelection()) {
    TZVCaretPos a, b;
    FSelection.Ordered(a, b);
    if (!DeleteRange(a, b)) return false;
    pos = FSelection.Caret();
  }
  if (doc.ItemCount() > 0 && !CanChange(doc, pos.Item, false)) return Refuse();
  const int at = SplitAtCaret(pos);
  std::vector<std::unique_ptr<TCustomZVItemInfo>> items;
  // The items move over as they are (their checkpoints leave the scratch chain with them).
  auto moved = TakeOut(scratch, 0, scratch.ItemCount());
  const bool joinFirst = at > 0 && !doc.ItemObjectAt(at - 1)->HasTrait(1) && !moved.front()->HasTrait(1);
  if (joinFirst) {
    moved.front()->ItemOptions = static_cast<uint8_t>((moved.front()->ItemOptions & ~kStartFlags) | zvioContinuesPara);
    moved.front()->ParaNo = doc.ItemObjectAt(at - 1)->ParaNo;
  }
  const int count = static_cast<int>(moved.size());
  if (at < doc.ItemCount()) {
    InsertItems(doc, at, std::move(moved));
  } else {
    Replace(doc, at, 0, std::move(moved));
  }
  const int last = at + count - 1;
  SetCaretAfter(doc, last, doc.CaretOffsetAfter(last));
  Tidy(doc, at - 1, last + 1);
  FSelection.Validate();
  return true;
}

// --- blocks of cells and the editor's links ------------------------------------------------------------------

bool TZVEditor::DeleteCells(TZVTableItemInfo& table) {
  FTypingOpen = false;
  CaretMoved();
  if (!table.CanDeleteInnerSelection()) return Refuse();
  TScope scope(*this);
  const uint16_t changedBit = table.StateBits & zvtsChanged;
  table.StateBits &= ~zvtsChanged;
  table.DeleteInnerSelection();
  const bool cleared = table.StateBits & zvtsChanged;
  table.StateBits |= changedBit;
  // No cell could be cleared (the table's place refuses changes, or OnCellEditing refused every cell).
  if (!cleared) return Refuse();
  return true;
}

bool TZVEditor::LeaveCellBlock() {
  TZVTableItemInfo* table = FSelection.CellTable();
  int top, left, cols, rows;
  if (!table || !table->GetSelectedCellRange(false, top, left, cols, rows)) return Refuse();
  if (!DeleteCells(*table)) return false;
  int r0 = top, c0 = left;
  table->Rows().GetCoveringCell(top, left, r0, c0);
  TCustomZVFormattedData* cell = CellDoc(*table, r0, c0);
  if (!cell) return Refuse();
  FSelection.SetCaret(DocStart(*cell), false);
  table->ChooseCell(r0, c0);
  CaretMoved();
  return true;
}

template <class F>
bool TZVEditor::OverCellBlock(F run) {
  TZVTableItemInfo* table = FSelection.CellTable();
  const int32_t row = table->SelStartRow, col = table->SelStartCol;
  const int32_t rowOffs = table->SelRowOffs, colOffs = table->SelColOffs;
  TScope scope(*this);
  if (!LeaveCellBlock()) return false;
  if (run()) return true;
  // Nothing went in: the cleared cells come back, and the block with them; no step stays. The caret
  // leaves the cell first: the cell that stood in for a cleared one goes with the record.
  FSelection.Reset();
  CaretMoved();
  scope.Cancel();
  FSelection.SelectCells(*table, row, col, rowOffs, colOffs);
  return false;
}

void TZVEditor::CaretMoved() {
  TCustomZVFormattedData* doc = FSelection.Caret().Doc;
  if (doc == FEditedCell) return;
  TCustomZVFormattedData* left = std::exchange(FEditedCell, nullptr);
  const bool changed = std::exchange(FEditedCellChanged, false);
  FEditedCellAllowed = true;
  TZVTableItemInfo* table;
  int row, col, item;
  TCustomZVFormattedData* container;
  // The cell left may have gone with its table (into an undo record): only a cell still in the tree is
  // looked at, and only then its table is told.
  if (left && changed && DocumentInTree(FSelection.Root(), left) && CellOwner(*left, table, row, col, container, item) &&
      table->OnCellEndEdit)
    table->OnCellEndEdit(table, row, col, false);
  if (doc && CellOwner(*doc, table, row, col, container, item)) {
    FEditedCell = doc;
    FEditedCellAllowed = table->CanEditCell(row, col);
  }
}

bool TZVEditor::CanChangeAt(TCustomZVData& doc, const TCustomZVItemInfo& item) {
  auto* d = dynamic_cast<TCustomZVFormattedData*>(&doc);
  if (!d) return false;
  const int index = d->IndexOfItemObject(&item);
  return index >= 0 && CanChange(*d, index, false);
}

void TZVEditor::BeginUndoGroup() { FGroups.push_back(std::make_unique<TScope>(*this)); }

void TZVEditor::EndUndoGroup() {
  if (!FGroups.empty()) FGroups.pop_back();
}

void TZVEditor::SaveCaret() {
  FSavedAnchor = FSelection.Anchor();
  FSavedCaret = FSelection.Caret();
  FCaretSaved = true;
}

void TZVEditor::RestoreCaret() {
  if (!std::exchange(FCaretSaved, false)) return;
  // A block of cells stays selected; otherwise the caret comes back, clamped to what the change left.
  if (!FSelection.CellTable()) FSelection.SetRange(FSavedAnchor, FSavedCaret);
  FSelection.Validate();
}

void TZVEditor::Reformat(TCustomZVData& doc, const TCustomZVItemInfo& item) {
  auto* d = dynamic_cast<TCustomZVFormattedData*>(&doc);
  const int index = d ? d->IndexOfItemObject(&item) : -1;
  if (index >= 0) Touch(*d, index, index + 1, 0);
}

void TZVEditor::WordCheck(int rootItemIndex) {
  if (OnWordCheck) OnWordCheck(rootItemIndex);
}

void TZVEditor::ClearContent(TCustomZVFormattedData& doc, int textStyle, int paraStyle) {
  std::vector<std::unique_ptr<TCustomZVItemInfo>> v;
  v.push_back(NewTextItem(doc, textStyle, paraStyle, {}));
  Replace(doc, 0, doc.ItemCount(), std::move(v));
}

void TZVEditor::EditDocument(TCustomZVFormattedData& doc) {
  if (FSelection.Caret().Doc != &doc) FSelection.SetCaret(DocStart(doc), false);
  CaretMoved();
}

TCustomZVData* TZVEditor::CaretDocument() {
  // Asked by address first: a caret left in a cell that a record took out is no cell being edited.
  TCustomZVFormattedData* doc = FSelection.CellTable() ? nullptr : FSelection.Caret().Doc;
  return doc && DocumentInTree(FSelection.Root(), doc) ? doc : nullptr;
}

void TZVEditor::LeaveItem(TCustomZVData& doc, TCustomZVItemInfo& item) {
  auto* d = dynamic_cast<TCustomZVFormattedData*>(&doc);
  const int index = d ? d->IndexOfItemObject(&item) : -1;
  if (index < 0) return;
  FSelection.SetCaret({d, index, 0}, false);
  // The item tells the end of the cell's editing itself.
  FEditedCellChanged = false;
  CaretMoved();
}

void TZVEditor::SelectItem(TCustomZVData&, TCustomZVItemInfo& item) {
  if (auto* table = dynamic_cast<TZVTableItemInfo*>(&item)) {
    FSelection.AdoptCells(*table);
    CaretMoved();
  }
}

void TZVEditor::AddUndoAction(TCustomZVData& doc, TCustomZVItemInfo& item, std::unique_ptr<TZVUndoAction> action) {
  auto* d = dynamic_cast<TCustomZVFormattedData*>(&doc);
  if (!d || !FCurrent) return;
  TRecord r;
  r.Kind = TRecord::rAction;
  r.Doc = d;
  r.Item = &item;
  r.Action = std::move(action);
  FCurrent->Records.push_back(std::move(r));
  const int index = d->IndexOfItemObject(&item);
  Touch(*d, std::max(index, 0), std::max(index, 0) + 1, 0);
  FChange.Whole = true;
}

int TZVEditor::ConvertTextStyle(int styleNo, int paraNo, int userData) {
  if (!OnStyleConversion) return styleNo;
  const int converted = OnStyleConversion(styleNo, paraNo, userData);
  IZVStyleSheet* sheet = FSelection.Root().GetStyleSheet();
  return converted >= 0 && (!sheet || converted < sheet->TextStyleCount()) ? converted : styleNo;
}

int TZVEditor::ConvertParaStyle(int paraNo, int userData) {
  if (!OnParaStyleConversion) return paraNo;
  const int converted = OnParaStyleConversion(paraNo, userData);
  IZVStyleSheet* sheet = FSelection.Root().GetStyleSheet();
  return converted >= 0 && (!sheet || converted < sheet->ParaStyleCount()) ? converted : paraNo;
}

// --- style operations ------------------------------------------------------------------------------------

bool TZVEditor::ApplyStyleOp(int kind, int value) {
  FTypingOpen = false;
  if (TZVTableItemInfo* table = FSelection.CellTable()) return EditTable(*table, teApplyToCells, 1, kind, value);
  FSelection.Validate();
  TZVCaretPos a, b;
  FSelection.Ordered(a, b);
  if (!a.Doc) return Refuse();
  TCustomZVFormattedData& doc = *a.Doc;
  const bool para = ZVStyleOpIsPara(kind);
  // The text kinds act on selected text only; the paragraph kinds on the caret's paragraph too.
  if (doc.ItemCount() == 0 || !ZVStyleOpAccepts(doc, kind, value) || (!para && !FSelection.HasSelection()))
    return Refuse();
  const int first = para ? ParaStart(doc, a.Item) : a.Item;
  const int last = para ? ParaEnd(doc, b.Item) - 1 : b.Item;
  if (&doc != FEditedCell) CaretMoved();
  if (&doc == FEditedCell && !FEditedCellAllowed) return Refuse();
  for (int i = first; i <= last; ++i) {
    TCustomZVItemInfo* it = doc.ItemObjectAt(i);
    if (ParaOptions(doc, it->ParaNo) & zvpaoReadOnly) return Refuse();
    if (!para && it->IsTextItem() && (TextProtection(doc, it->StyleNo) & zvprStyleProtect)) return Refuse();
  }
  int counts[3];
  StyleCounts(doc, counts);
  TScope scope(*this);
  bool changed = false;
  if (para) {
    int from = -1, to = -1;
    for (int i = first; i <= last; ++i) {
      TCustomZVItemInfo* it = doc.ItemObjectAt(i);
      if (i == first || it->IsParagraphStart() || it->ParaNo != from) {
        from = it->ParaNo;
        to = from < 0 ? from : ZVStyleOpParaStyle(doc, kind, value, from);
      }
      if (to == it->ParaNo) continue;
      SetProps(doc, i, it->StyleNo, to, it->ItemOptions);
      changed = true;
    }
  } else {
    // The selection's ends cut their text items, so that whole items lie between them.
    int end = SplitAtCaret(b);
    const int countBefore = doc.ItemCount();
    const int begin = SplitAtCaret(a);
    end = std::min(end + doc.ItemCount() - countBefore, doc.ItemCount()); // a cut at the start moves the rest
    for (int i = begin; i < end; ++i) {
      TCustomZVItemInfo* it = doc.ItemObjectAt(i);
      if (!it->IsTextItem()) continue;
      const int style = ZVStyleOpTextStyle(doc, kind, value, it->StyleNo, it->ParaNo);
      if (style == it->StyleNo) continue;
      // The text keeps its characters in the new style's storage (8-bit or UTF-16).
      TZVRestyledText r = ZVRestyleText(doc, i, style);
      if (r.StyleNo == it->StyleNo) continue;
      SetProps(doc, i, r.StyleNo, it->ParaNo, r.Options);
      SetRaw(doc, i, std::move(r.Raw));
      changed = true;
    }
    if (changed && begin < end)
      FSelection.SetRange({&doc, begin, doc.CaretOffsetBefore(begin)}, {&doc, end - 1, doc.CaretOffsetAfter(end - 1)});
  }
  if (!changed) {
    // Nothing to change: the cuts are taken back and no step is made.
    scope.Cancel();
    DropAddedStyles(doc, counts);
    return Refuse();
  }
  NoteAddedStyles(doc, counts);
  if (kind != zvsokTextStyle && kind != zvsokTextConversion) {
    // The word check starts again from the changed item, or from the table that holds the cell.
    TZVTableItemInfo* table = nullptr;
    int row, col, item;
    TCustomZVFormattedData* container = nullptr;
    if (&doc == &FSelection.Root())
      WordCheck(first);
    else if (CellOwner(doc, table, row, col, container, item) && table)
      table->NotifyWordCheck();
  }
  return true;
}

// --- tables ----------------------------------------------------------------------------------------------

namespace {

// The document of the tree (the root or a cell, at any depth a loaded note can reach: the deepest table the
// reader keeps lies in a cell MaxTableNesting levels down) that holds item, and its index there.
bool FindItemDoc(TCustomZVFormattedData& doc, const TCustomZVItemInfo* item, TCustomZVFormattedData*& holder,
                 int& index, int depth = 0) {
  if (depth > MaxTableNesting) return false;
  const int found = doc.IndexOfItemObject(item);
  if (found >= 0) {
    holder = &doc;
    index = found;
    return true;
  }
  for (int i = 0; i < doc.ItemCount(); ++i)
    if (auto* t = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i))) {
      bool hit = false;
      t->ForEachCell([&](TZVTableCellData& cell, int, int) {
        if (!hit)
          if (auto* d = dynamic_cast<TCustomZVFormattedData*>(&cell)) hit = FindItemDoc(*d, item, holder, index, depth + 1);
      });
      if (hit) return true;
    }
  return false;
}

} // namespace

bool TZVEditor::RunTableChange(TScope& scope, TZVTableItemInfo& table, const std::function<bool()>& run) {
  const size_t before = FCurrent->Records.size();
  const uint16_t changedBit = table.StateBits & zvtsChanged;
  table.StateBits &= ~zvtsChanged;
  bool done = false;
  try {
    done = run();
  } catch (const std::exception&) {
    done = false;
  }
  // Without undo the table's changed mark tells whether anything changed; with it, the records it made.
  const bool changed =
      done && (UndoLimit == 0 ? (table.StateBits & zvtsChanged) != 0 : FCurrent->Records.size() > before);
  table.StateBits |= changedBit;
  if (!changed) scope.Cancel();
  return changed;
}

bool TZVEditor::EditTable(TZVTableItemInfo& table, TTableEdit edit, int count, int kind, int value) {
  FTypingOpen = false;
  if (edit == teApplyToCells) return ApplyToTableCells(table, count, kind, value);
  TCustomZVFormattedData* holder = nullptr;
  int index = -1;
  if (!FindItemDoc(FSelection.Root(), &table, holder, index)) return Refuse();
  if (!CanChange(*holder, index, false)) return Refuse();
  count = std::clamp(count, 1, 1000);
  // The table lies in this editor's tree: its grid edits are steps of the undo list.
  table.StateBits |= zvtsInDocument | zvtsInEditor;
  int top = -1, left = -1, cols = 0, rows = 0;
  const bool range = table.GetSelectedCellRange(true, top, left, cols, rows);
  if (!range && edit != teAppendRow) return Refuse();
  // A table keeps a row and a column.
  if ((edit == teDeleteRows && rows >= table.GetRowCount()) || (edit == teDeleteCols && cols >= table.GetColumnCount()))
    return Refuse();
  if (edit == teMerge && !table.CanMergeSelectedCells(true)) return Refuse();
  TScope scope(*this);
  // Nothing changed (an unmerge of single cells, a split into what is there): no step.
  if (!RunTableChange(scope, table, [&] {
        bool done = true;
        switch (edit) {
        case teInsertColsLeft: table.InsertColsLeft(count); break;
        case teInsertColsRight: table.InsertColsRight(count); break;
        case teInsertRowsAbove: table.InsertRowsAbove(count); break;
        case teInsertRowsBelow: table.InsertRowsBelow(count); break;
        case teDeleteRows: table.DeleteSelectedRows(); break;
        case teDeleteCols: table.DeleteSelectedCols(); break;
        case teMerge: table.MergeSelectedCells(true); break;
        case teUnmerge: table.UnmergeSelectedCells(true, true); break;
        case teSplitVertically: done = table.SplitSelectedCellsVertically(count + 1); break;
        case teSplitHorizontally: done = table.SplitSelectedCellsHorizontally(count + 1); break;
        case teAppendRow: {
          const int last = table.GetRowCount() - 1;
          table.AddRowsAt(last + 1, 1, last, false);
          table.EditCell(table.GetRowCount() - 1, 0, true);
          break;
        }
        default: break;
        }
        return done;
      }))
    return Refuse();
  Touch(*holder, index, index + 1, 0);
  FChange.Whole = true; // cells came and went: the tree is formatted again
  FSelection.Validate();
  return true;
}

bool TZVEditor::ApplyToTableCells(TZVTableItemInfo& table, int count, int kind, int value) {
  TCustomZVFormattedData* holder = nullptr;
  int index = -1;
  if (!FindItemDoc(FSelection.Root(), &table, holder, index)) return Refuse();
  if (!CanChange(*holder, index, false)) return Refuse();
  // The cells to act on: the block of cells, else the cell the caret is in.
  int top = -1, left = -1, cols = 0, rows = 0;
  bool range = table.GetSelectedCellRange(true, top, left, cols, rows);
  if (!range) {
    TZVTableItemInfo* owner;
    int row, col, item;
    TCustomZVFormattedData* container;
    if (CellOwner(FSelection.Doc(), owner, row, col, container, item) && owner == &table) {
      top = row;
      left = col;
      rows = cols = 1;
      range = true;
    }
  }
  if (!range || !ZVStyleOpAccepts(*holder, kind, value)) return Refuse();
  // Every cell the operation would change must be allowed.
  for (int r = 0; r < table.GetRowCount(); ++r)
    for (int c = 0; c < table.GetColumnCount(); ++c) {
      TZVTableCellData* cell = table.GetCells(r, c);
      if (cell && r <= top + rows - 1 && r + cell->RowSpan - 1 >= top && c <= left + cols - 1 &&
          c + cell->ColSpan - 1 >= left && !table.CanEditCell(r, c))
        return Refuse();
    }
  // Templates add the styles they make to the sheet: they leave it again when the edit is refused, and
  // with the step's undo otherwise.
  int counts[3];
  StyleCounts(*holder, counts);
  struct TAddedStyles {
    TZVEditor& E;
    TCustomZVFormattedData& Doc;
    const int* Counts;
    bool Keep = false;
    ~TAddedStyles() {
      if (!Keep) E.DropAddedStyles(Doc, Counts);
    }
  } added{*this, *holder, counts};
  // The table lies in this editor's tree: what the operation changes in its cells is a record of the step.
  table.StateBits |= zvtsInDocument | zvtsInEditor;
  TScope scope(*this);
  // A block the operation leaves as it is (the styles it has already, conversions that keep them): no step.
  if (!RunTableChange(scope, table, [&] { return table.ApplyToCellBlock(kind, value, top, left, cols, rows); }))
    return Refuse();
  added.Keep = true;
  NoteAddedStyles(*holder, counts);
  Touch(*holder, index, index + 1, 0);
  FChange.Whole = true; // the cells' items changed their styles: the tree is formatted again
  FSelection.Validate();
  return true;
}

bool TZVEditor::AppendTableRow(TZVTableItemInfo& table) { return EditTable(table, teAppendRow); }

} // namespace qzr
