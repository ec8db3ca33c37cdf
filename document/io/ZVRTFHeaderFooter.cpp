/*
 * Gives each header or footer slot a document that can be written alongside the main document. A
 * document that already uses the main view's style sheet is taken as it stands; any other is
 * copied into a hidden view on that sheet by a round trip through a ZVF stream in memory. The slot
 * then holds the document pointer and, for a copy, the view that owns it. Such copying can add
 * styles to the main sheet, so the style counts are to be remembered before Prepare runs and
 * restored once the copies are no longer needed.
 */
#include "document/io/ZVRTFHeaderFooter.h"

#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Classes.h"

namespace qzr {

namespace {

bool ValidSlot(int slot) { return slot >= 0 && slot < HeaderFooterSlotCount; }

// The document events a hidden view takes over from the view whose document it copies.
void CopyDocumentEvents(const TZevoVeveZVData& from, TZevoVeveZVData& to) {
  to.OnWriteHyperlink = from.OnWriteHyperlink;
  to.OnSaveRTFExtra = from.OnSaveRTFExtra;
  to.OnSaveDocXExtra = from.OnSaveDocXExtra;
  to.OnSaveHTMLExtra = from.OnSaveHTMLExtra;
  to.OnSaveParaHTMLExtra = from.OnSaveParaHTMLExtra;
  to.OnSaveItemToFile = from.OnSaveItemToFile;
  to.OnSaveComponentToFile = from.OnSaveComponentToFile;
  to.OnHTMLSaveImage = from.OnHTMLSaveImage;
  to.OnSaveImage2 = from.OnSaveImage2;
  to.OnZVFPictureNeeded = from.OnZVFPictureNeeded;
  to.OnZVFControlNeeded = from.OnZVFControlNeeded;
  to.OnZVFImageListNeeded = from.OnZVFImageListNeeded;
  to.OnImportPicture = from.OnImportPicture;
  to.OnItemAction = from.OnItemAction;
  to.OnControlAction = from.OnControlAction;
  to.OnURLNeeded = from.OnURLNeeded;
}

// Deletes from the end, so the indexes of the kept items do not shift: with count 12 and 15 items,
// items 14, 13 and 12 go. A collection already at or below count is left alone, and a negative
// count empties it.
template <class C>
void TrimCollection(C& collection, int count) {
  while (collection.Count() > count && collection.Count() > 0) collection.Delete(collection.Count() - 1);
}

} // namespace

TZVHFSavingData::TZVHFSavingData() = default;
TZVHFSavingData::~TZVHFSavingData() = default;

bool TZVHFSavingData::SetDocument(int slot, TCustomZVData* doc) {
  if (!ValidSlot(slot)) return false;
  FDocs[static_cast<size_t>(slot)] = doc;
  return true;
}

// On a bad slot the result is false and doc keeps its previous value, so callers must test the
// result first.
bool TZVHFSavingData::GetDocument(int slot, TCustomZVData*& doc) const {
  if (!ValidSlot(slot)) return false;
  doc = FDocs[static_cast<size_t>(slot)];
  return true;
}

bool TZVHFSavingData::GetTempView(int slot, TCustomZevoVeve*& view) const {
  if (!ValidSlot(slot)) return false;
  view = FTempViews[static_cast<size_t>(slot)].get();
  return true;
}

// Takes ownership and destroys the view previously in the slot; a null view just clears it.
bool TZVHFSavingData::SetTempView(int slot, std::unique_ptr<TCustomZevoVeve> view) {
  if (!ValidSlot(slot)) return false;
  FTempViews[static_cast<size_t>(slot)] = std::move(view);
  return true;
}

void TZVHFSavingData::RememberStyleCounts(const TZVStyle& sheet) {
  FTextStyleCount = sheet.TextStyles()->Count();
  FParaStyleCount = sheet.ParaStyles()->Count();
  FListStyleCount = sheet.ListStyles()->Count();
}

void TZVHFSavingData::RestoreStyleCounts(TZVStyle& sheet) const {
  TrimCollection(*sheet.TextStyles(), FTextStyleCount);
  TrimCollection(*sheet.ParaStyles(), FParaStyleCount);
  TrimCollection(*sheet.ListStyles(), FListStyleCount);
}

// A null document passes. With templates in use, both sheets must share the very same
// StyleTemplates object, since the comparison is by identity and not by content.
void TZVHFSavingData::CheckStyleTemplates(TCustomZVData* doc, TCustomZevoVeve& view) {
  if (!doc) return;
  if (view.Data().UseStyleTemplates) {
    auto* docSheet = dynamic_cast<TZVStyle*>(doc->GetStyleSheet());
    auto* viewSheet = dynamic_cast<TZVStyle*>(view.Style());
    if (!docSheet || !viewSheet || docSheet->StyleTemplates() != viewSheet->StyleTemplates())
      throw EZevoVeveError(u"Headers/footers must use StyleTemplates of the main document");
  }
  if (doc->UsesStyleTemplates() != view.Data().UseStyleTemplates)
    throw EZevoVeveError(
        u"Headers/footers and main document have mismatched values of UseStyleTemplates and/or StyleTemplateInsertMode");
}

void TZVHFSavingData::Prepare(int slot, TCustomZVData* doc, TCustomZevoVeve& view) {
  if (!ValidSlot(slot)) return;
  CheckStyleTemplates(doc, view);
  std::unique_ptr<TCustomZevoVeve> temp = CloneHeaderFooterForMainStyle(doc, view);
  // The address is taken before the move below. It stays valid because moving a unique_ptr does
  // not relocate the view, and it lasts as long as the slot keeps that view.
  SetDocument(slot, temp ? &temp->Data() : doc);
  SetTempView(slot, std::move(temp));
}

// Returns null when no copy is needed, either because doc is null or because it already uses the
// view's sheet; the caller then uses doc itself.
std::unique_ptr<TCustomZevoVeve> CloneHeaderFooterForMainStyle(TCustomZVData* doc, TCustomZevoVeve& view) {
  if (!doc || doc->GetStyleSheet() == view.Style()) return nullptr;
  auto* source = dynamic_cast<TZevoVeveZVData*>(doc);
  auto clone = std::make_unique<TCustomZevoVeve>();
  clone->SetStyle(view.Style());
  clone->Options() = doc->GetControlOptions();
  clone->ZVFOptions() = doc->GetZVFOptionFlags();
  clone->RTFOptions() = view.Data().RTFOptions;
  clone->Data().UseStyleTemplates = view.Data().UseStyleTemplates;
  CopyDocumentEvents(source ? *source : view.Data(), clone->Data());

  // The ZVF of a document whose sheet takes its templates from a main sheet leaves them out unless the
  // sheet is told to save them.
  TMemoryStream stream;
  auto* sheet = dynamic_cast<TZVStyle*>(doc->GetStyleSheet());
  const bool saved = sheet ? sheet->SaveTemplates : false;
  if (sheet) sheet->SaveTemplates = true;
  // The copy must bring the styles it uses along, with their pictures and controls, whatever the
  // document's own ZVF options say.
  const TZVFOptions zvfOptions = doc->GetZVFOptionFlags();
  // These flags are added to the document's own options and change the source document itself, so
  // the old value is put back on both the normal and the exception path.
  doc->SetZVFOptionFlags(zvfOptions | zvfoSaveTextStyles | zvfoSaveParaStyles | zvfoSavePicturesBody |
                         zvfoSaveControlsBody);
  bool ok = false;
  try {
    ok = ZVFSaveStream(*doc, stream, false, true, nullptr, nullptr, clNone);
  } catch (...) {
    doc->SetZVFOptionFlags(zvfOptions);
    if (sheet) sheet->SaveTemplates = saved;
    throw;
  }
  doc->SetZVFOptionFlags(zvfOptions);
  if (sheet) sheet->SaveTemplates = saved;
  if (!ok) throw EZevoVeveError(u"Cannot copy a header or footer onto the main style sheet");
  // Writing leaves the stream at its end, so it is rewound before reading.
  stream.SetPosition(0);
  if (!clone->ZVFInsertStream(stream, 0))
    throw EZevoVeveError(u"Cannot copy a header or footer onto the main style sheet");
  return clone;
}

} // namespace qzr
