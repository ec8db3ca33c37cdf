// Notes, the layout half: the footnote's layout record and its numbering on printed pages, and how a
// footnote and a note reference size themselves for the line that holds them. The records, numbering
// by sequence and output of notes are in ZVNote.cpp.
//
// Notes on the design:
//  1. Under per-page numbering a footnote's number is known only once the paginator has put its
//     reference on a page. The reference is first measured with its sequence number; the numbering then
//     tells the paginator which references show another text, and their lines are laid out again with
//     the shown number, so the measured width always follows the text drawn.
//  2. A footnote's PageNumber is -1 outside a per-page layout and is set back to -1 whenever the footnote
//     is laid out afresh; its number text follows PageNumber (UpdateNumberText).
#include "document/model/ZVNote.h"

#include "document/style/ZVStyle.h"

namespace qzr {

namespace {

bool SheetPageReset(IZVStyleSheet* sheet) {
  const auto* style = dynamic_cast<const TZVStyle*>(sheet);
  return style ? style->FootnotePageReset : true;
}

} // namespace

std::unique_ptr<TZVDrawItem> TZVFootnoteItemInfo::NewDrawItemRecord(TCustomZVData*, int, const TZVDeviceRatio*) {
  return std::make_unique<TZVFootnoteDrawItem>(*this);
}

void TZVFootnoteItemInfo::AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                                           const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                                           bool force) {
  auto* record = dynamic_cast<TZVFootnoteDrawItem*>(drawItem);
  if (record && !record->NumberText.empty()) {
    // Laid out again for the number its page shows.
    leftOffset = 0;
    if (MeasureShownText(record->NumberText, drawItem, descent, ratio, zvData, canvas)) {
      record->MeasuredText = record->NumberText;
      return;
    }
  }
  if (PageNumber >= 0) {
    PageNumber = -1;
    UpdateNumberText();
  }
  TCustomZVNoteItemInfo::AdjustToDocWidth(docWidth, drawItem, descent, leftOffset, ratio, zvData, canvas, force);
  if (record) record->MeasuredText = GetPrintText(); // the sequence number: no page number is left
}

UnicodeString TZVNoteReferenceItemInfo::GetDisplayText() const {
  return OwnerData ? OwnerData->GetNoteRefText() : LabelText;
}

void TZVNoteReferenceItemInfo::AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                                                const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                                                bool force) {
  if (const UnicodeString shown = GetDisplayText(); shown != LabelText) SetLabelText(shown);
  TZVLabelItemInfo::AdjustToDocWidth(docWidth, drawItem, descent, leftOffset, ratio, zvData, canvas, force);
}

TZVFootnoteNumbering::TZVFootnoteNumbering(TCustomZVData& document)
    : FPageReset(SheetPageReset(document.GetStyleSheet())) {}

bool TZVFootnoteNumbering::Place(TZVFootnoteDrawItem& drawItem, int pageNo) {
  TZVFootnoteItemInfo& note = *drawItem.Footnote;
  if (FPageReset) {
    if (pageNo != FPageNo) {
      FPageNo = pageNo;
      FOnPage = 0;
    }
    note.PageNumber = ++FOnPage;
    note.UpdateNumberText();
  } else if (note.PageNumber >= 0) {
    note.PageNumber = -1;
    note.UpdateNumberText();
  }
  drawItem.PageNo = pageNo;
  drawItem.NumberText = note.GetDisplayText();
  return drawItem.NumberText != drawItem.MeasuredText;
}

} // namespace qzr
