/*
 * Carries page settings and content between a view and ZVF or text files, and repairs the item
 * list of a document. A load or save hands margins, text widths and direction over in a
 * TZVLayoutInfo, while colour and background picture travel as separate arguments.
 * NormalizeDocument walks the items forward from an index, changing, inserting, joining and
 * deleting as it goes, and recurses into nested documents when asked. It depends on the items
 * before the current one being settled already. The note searches at the end pass the view's root
 * document to the general search functions.
 */
#include "document/io/ZVHost.h"

#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
#include "document/model/ZVNote.h"
#include "document/base/ZVUni.h"
#include "document/style/ZVStyle.h"

namespace qzr {

TCustomZevoVeve::TCustomZevoVeve() {
  FData.OwnerControl = this;
  // The callback captures the view and not a settings object, so RTFReadProperties runs when the
  // document asks and finds whichever object the view holds by then. The captured pointer stays
  // valid because the class cannot be copied.
  FData.RTFReaderSettings = [this] { return RTFReadProperties(); };
}

void TCustomZevoVeve::ResetDocumentSettings() {
  // Style sheets are held through an interface; a missing sheet or one that is not a TZVStyle
  // fails the cast and is left as it is, while the document parameters are dropped in either case.
  if (TZVStyle* sheet = dynamic_cast<TZVStyle*>(FData.StyleSheet)) sheet->ResetStyles();
  FData.DropDocParameters();
}

// The object starts with the view's current values, so a field that a reader leaves alone comes
// back unchanged when ApplyLayoutInfo copies them all.
std::unique_ptr<TZVLayoutInfo> TCustomZevoVeve::MakeLayoutInfo() const {
  auto info = std::make_unique<TZVLayoutInfo>();
  info->LeftMargin = LeftMargin;
  info->RightMargin = RightMargin;
  info->TopMargin = TopMargin;
  info->BottomMargin = BottomMargin;
  info->MinTextWidth = MinTextWidth;
  info->MaxTextWidth = MaxTextWidth;
  info->BiDiMode = BiDiMode;
  return info;
}

void TCustomZevoVeve::ApplyLayoutInfo(const TZVLayoutInfo& info) {
  LeftMargin = info.LeftMargin;
  RightMargin = info.RightMargin;
  TopMargin = info.TopMargin;
  BottomMargin = info.BottomMargin;
  MinTextWidth = info.MinTextWidth;
  MaxTextWidth = info.MaxTextWidth;
  // The document must not react to the direction change as to an edit.
  FData.StateFlags |= zvstBusy;
  // SetBiDiMode is virtual and an override may throw, so the busy flag is cleared on both ways
  // out. Left set, it would go on marking the document as busy after the call.
  try {
    SetBiDiMode(info.BiDiMode);
  } catch (...) {
    FData.StateFlags &= ~zvstBusy;
    throw;
  }
  FData.StateFlags &= ~zvstBusy;
}

// The layout argument is null, so margins, text widths and direction of the view stay as they are.
bool TCustomZevoVeve::ZVFInsertStream(TStream& stream, int index) {
  // An insertion never brings the inserted document's background colour along.
  TColor color = Color;
  return qzr::ZVFInsertStream(FData, stream, index, nullptr, false, nullptr, &FBackground, color);
}

bool TCustomZevoVeve::ZVFLoadStream(TStream& stream) {
  auto layout = MakeLayoutInfo();
  layout->WasRead = false;
  TColor color = Color;
  const bool ok = qzr::ZVFLoadStream(FData, stream, color, nullptr, layout.get(), &FBackground);
  // The result in ok is not consulted: once a layout was read it is applied, and the colour is
  // taken over too, even when the load then reports failure.
  if (layout->WasRead) ApplyLayoutInfo(*layout);
  Color = color;
  return ok;
}

bool TCustomZevoVeve::ZVFLoadFile(const UnicodeString& fileName) {
  auto layout = MakeLayoutInfo();
  TColor color = Color;
  const bool ok = qzr::ZVFLoadFile(FData, fileName, color, layout.get(), &FBackground);
  if (layout->WasRead) ApplyLayoutInfo(*layout);
  Color = color;
  return ok;
}

bool TCustomZevoVeve::ZVFSaveStream(TStream& stream, bool selectionOnly) {
  auto layout = MakeLayoutInfo();
  return qzr::ZVFSaveStream(FData, stream, selectionOnly, true, layout.get(), &FBackground, Color);
}

bool TCustomZevoVeve::ZVFSaveFile(const UnicodeString& fileName, bool selectionOnly) {
  auto layout = MakeLayoutInfo();
  return qzr::ZVFSaveFile(FData, fileName, selectionOnly, true, layout.get(), &FBackground, Color);
}

// TextSaveFile takes the line width before the code page, the reverse of the order here; its flag
// between them selects UTF-16 over 8-bit text.
bool TCustomZevoVeve::SaveTextFile(const UnicodeString& fileName, int codePage, int lineWidth) {
  return FData.TextSaveFile(fileName, lineWidth, false, codePage);
}

bool TCustomZevoVeve::SaveTextFileW(const UnicodeString& fileName, int lineWidth) {
  return FData.TextSaveFile(fileName, lineWidth, true, 0);
}

// --- normaliser ---------------------------------------------------------------------------------------

void InsertEmptyItemAfterMarker(TCustomZVData& doc, int index) {
  std::unique_ptr<TCustomZVItemInfo> item = NewItemForStyle(0, &doc);
  item->StyleNo = 0;
  // A placeholder: when NormalizeDocument inserts between two markers it overwrites this number
  // afterwards.
  item->ParaNo = 0;
  item->ItemOptions = zvioContinuesPara;
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  if (sheet && sheet->TextStyleCount() > 0 && sheet->TextStyleUnicode(0)) item->ItemOptions |= zvioUnicodeText;
  TZVRawByteString text;
  // Inserting runs while the item is still outside the list, Inserted once it stands at its index.
  // The release between them hands the item to the list, which works with the raw pointer.
  item->Inserting(&doc, text, false);
  TCustomZVItemInfo* raw = item.release();
  doc.Items().InsertWithText(index, text, raw);
  raw->Inserted(&doc, index);
}

namespace {

// With both bits clear an item begins a new paragraph; either one set ties it to the paragraph
// before it.
constexpr uint8_t kBreakBits = zvioContinuesPara | zvioLineBreakBefore;

bool IsMarker(const TCustomZVItemInfo& item) { return item.StyleNo == zvsListMarker; }

// Needs a checkpoint in from and none in to, whose pointer is overwritten. The back pointer must
// follow, or the checkpoint would still name an item that the caller is about to delete.
void MoveCheckpoint(TCustomZVItemInfo& from, TCustomZVItemInfo& to) {
  TZVCPInfo* cp = from.Checkpoint;
  from.Checkpoint = nullptr;
  to.Checkpoint = cp;
  cp->ItemInfo = &to;
}

} // namespace

void NormalizeDocument(TCustomZVData& doc, int from, bool deep) {
  if (from < 0) from = 0;
  // Nothing is left to walk from here, but a marker at the very end still needs its text item.
  if (from >= doc.CountItems()) {
    if (doc.CountItems() > 0 && IsMarker(*doc.ItemObjectAt(doc.CountItems() - 1)))
      InsertEmptyItemAfterMarker(doc, doc.CountItems());
    return;
  }
  int para = doc.ItemObjectAt(from)->ParaNo;
  // The item at from is treated as if a full-line item stood before it, so it loses its break bits
  // and begins a paragraph. Callers therefore pass the index of a paragraph's first item.
  bool prevFullLine = true;
  bool prevMarker = false;
  int i = from;
  while (i < doc.CountItems()) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    // Full-line items, whatever follows them, and markers begin a paragraph. The bits must go
    // before the next test, which reads them to decide whether the item takes over the running
    // paragraph number or sets a new one.
    if (prevFullLine || item->HasTrait(1) || IsMarker(*item)) item->ItemOptions &= static_cast<uint8_t>(~kBreakBits);
    if (item->ItemOptions & kBreakBits)
      item->ParaNo = para;
    else
      para = item->ParaNo;
    if (deep) {
      std::unique_ptr<TZVStoreSubZVData> position;
      for (TCustomZVData* sub = item->GetSubDocument(position, 0); sub; sub = item->GetSubDocument(position, 4)) {
        NormalizeDocument(*sub, 0, true);
        if (!position) break; // an item with one sub-document keeps no position
      }
      // Note texts are no sub-documents of the enumeration (their numbering is their own), but are
      // loaded with the document all the same.
      if (auto* note = dynamic_cast<TCustomZVNoteItemInfo*>(item); note && note->Document)
        NormalizeDocument(*note->Document, 0, true);
    }
    if (prevMarker) {
      if (IsMarker(*item)) {
        // Two markers in a row would leave the first without text. The new item takes index i and
        // the second marker moves to i + 1, where the next round handles it, so item has to be
        // fetched again.
        InsertEmptyItemAfterMarker(doc, i);
        item = doc.ItemObjectAt(i);
        item->ParaNo = para;
      } else {
        // Whatever follows a marker stays on its line. This comes after the clearing above and so
        // wins over it, even for a full-line item.
        item->ItemOptions = static_cast<uint8_t>((item->ItemOptions & ~zvioLineBreakBefore) | zvioContinuesPara);
        item->ParaNo = para;
      }
    }
    prevFullLine = item->HasTrait(1);
    prevMarker = IsMarker(*item);
    // The steps below read and join text, so other items end their round here, after prevFullLine
    // and prevMarker were set for the item that follows.
    if (item->StyleNo < 0) {
      ++i;
      continue;
    }
    const bool empty = doc.RawItemTextAt(i).empty();
    TCustomZVItemInfo* next = i + 1 < doc.CountItems() ? doc.ItemObjectAt(i + 1) : nullptr;
    const bool nextContinues = next && next->GetContinuesPara();
    if (!item->GetContinuesPara() && empty && nextContinues) {
      // A checkpoint that cannot move is a link target: the item stays to hold it.
      if (!item->Checkpoint || !next->Checkpoint) {
        // The empty item's role passes to its successor: with an empty paragraph start followed by
        // a continuing "abc", "abc" loses its continuation bit, takes the page break and paragraph
        // number, and becomes the start itself.
        next->ItemOptions = static_cast<uint8_t>((next->ItemOptions & ~(zvioPageBreak | kBreakBits)) |
                                                 (item->ItemOptions & (zvioPageBreak | zvioLineBreakBefore)));
        if (item->Checkpoint) MoveCheckpoint(*item, *next);
        next->ParaNo = item->ParaNo;
        doc.DeleteItemRange(i, 1);
        // Index i now holds the former successor, which is examined anew, so both flags must
        // describe the item at i - 1 and not the deleted one.
        prevFullLine = i > 0 ? doc.ItemObjectAt(i - 1)->HasTrait(1) : true;
        prevMarker = i > 0 && IsMarker(*doc.ItemObjectAt(i - 1));
        continue;
      }
    } else if (item->GetContinuesPara() && i > 0 && empty && !IsMarker(*doc.ItemObjectAt(i - 1))) {
      if (item->Checkpoint && nextContinues && !next->Checkpoint) MoveCheckpoint(*item, *next);
      // A checkpoint that cannot move is a link target: the item stays to hold it.
      if (!item->Checkpoint) {
        doc.DeleteItemRange(i, 1);
        prevFullLine = doc.ItemObjectAt(i - 1)->HasTrait(1);
        prevMarker = IsMarker(*doc.ItemObjectAt(i - 1));
        continue;
      }
    } else if (item->GetContinuesPara() && i > 0) {
      TCustomZVItemInfo* prev = doc.ItemObjectAt(i - 1);
      // Joining needs equal style, tag and text encoding, since the result keeps one of each. A
      // checkpoint on the second item prevents it, because the position would be lost inside the
      // joined text.
      if (prev->StyleNo >= 0 && doc.ItemStyleAt(i - 1) == item->StyleNo && !item->Checkpoint && prev->Tag == item->Tag &&
          prev->IsUnicodeText() == item->IsUnicodeText()) {
        TZVRawByteString joined = doc.RawItemTextAt(i - 1) + doc.RawItemTextAt(i);
        doc.ReportItemAction(zviaTextModifying, prev, joined, &doc);
        doc.Items().SetItem(i - 1, joined);
        // "Hel" and "lo" become "Hello" at i - 1. As i does not advance, a third matching piece is
        // joined on in the next round.
        doc.DeleteItemRange(i, 1);
        continue;
      }
    }
    ++i;
  }
  // The loop inserts after a marker only on meeting the next item, so a marker that ends the list
  // is handled here.
  if (doc.CountItems() > 0 && IsMarker(*doc.ItemObjectAt(doc.CountItems() - 1)))
    InsertEmptyItemAfterMarker(doc, doc.CountItems());
}

// --- the notes of the view's document ---------------------------------------------------------------

TZVEndnoteItemInfo* FindFirstEndnoteInView(TCustomZevoVeve& view, bool includeHidden) {
  return FindFirstEndnote(view.Data(), includeHidden);
}

TZVEndnoteItemInfo* FindNextEndnoteInView(TCustomZevoVeve& view, TCustomZVItemInfo* after, bool includeHidden) {
  // The predicate lets only endnotes through, which is what the downcast relies on; a null result
  // stays null.
  return static_cast<TZVEndnoteItemInfo*>(
      FindNextNote(view.Data(), after, IsNoteOfClass<TZVEndnoteItemInfo>, includeHidden));
}

TZVFootnoteItemInfo* FindFirstFootnoteInView(TCustomZevoVeve& view, bool includeHidden) {
  return FindFirstFootnote(view.Data(), includeHidden);
}

TZVFootnoteItemInfo* FindNextFootnoteInView(TCustomZevoVeve& view, TCustomZVItemInfo* after, bool includeHidden) {
  return static_cast<TZVFootnoteItemInfo*>(
      FindNextNote(view.Data(), after, IsNoteOfClass<TZVFootnoteItemInfo>, includeHidden));
}

} // namespace qzr
