// The document container: forwarding of settings and host requests, item appending and removal,
// checkpoints, style resolution, the three text forms, delimiters, progress, save scope, position
// comparison, unique file names and the small text routines shared by the writers.
#include "document/model/CZVData.h"

#include "document/model/ZVEditorLink.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVSeqItem.h"
#include "document/style/ZVStyle.h"
#include "platform/TextCase.h"
#include "platform/CodePages.h"
#include "platform/FileStream.h"
#include "platform/Files.h"

#include <algorithm>
#include <limits>

namespace qzr {

namespace {

// Restores one state bit when it goes out of scope (ClearItems raises it for its duration).
class TStateBitGuard {
public:
  // FOld is read before the bit is raised and holds that one bit alone. The destructor therefore
  // puts back just this bit and keeps what was done to the others meanwhile, as when ClearItems
  // drops its inside-paragraph bits. A nested guard finds the bit already set and leaves it set.
  TStateBitGuard(uint64_t& flags, uint64_t bit) : FFlags(flags), FBit(bit), FOld(flags & bit) { flags |= bit; }
  ~TStateBitGuard() { FFlags = (FFlags & ~FBit) | FOld; }
  TStateBitGuard(const TStateBitGuard&) = delete;
  TStateBitGuard& operator=(const TStateBitGuard&) = delete;

private:
  uint64_t& FFlags;
  uint64_t FBit;
  uint64_t FOld;
};

} // namespace

// FOwnItems owns this document's list, and FItems is the list it works on. The two are the same
// until ShareItemsOf or AttachItemList points FItems at another document's list, so code that
// destroys items must ask OwnsItemList first.
TCustomZVData::TCustomZVData() : FItems(nullptr), FOwnItems(std::make_unique<TZVItemList>()) {
  FItems = FOwnItems.get();
}

TCustomZVData::~TCustomZVData() {
  try {
    ClearItems();
  } catch (...) {
    // A host handler that raises while items are destroyed must not escape a destructor.
  }
}

// Answers nil when this document is itself the top one. The forwarding methods below call the same
// method on the document they get from here, so without the nil a top document would call itself
// without end.
TCustomZVData* TCustomZVData::ForwardTop() {
  TCustomZVData* t = GetTopData();
  return t != this ? t : nullptr;
}

// The same rule for the outermost document. Which of the two helpers a request uses decides which
// document gets to answer it, so they are not interchangeable.
TCustomZVData* TCustomZVData::ForwardOutermost() {
  TCustomZVData* t = GetOutermostData();
  return t != this ? t : nullptr;
}

// --- settings ---------------------------------------------------------------------------------------

TZVOptions TCustomZVData::GetControlOptions() {
  // The pattern of the settings below: a contained document passes the question up, and a document
  // with nobody above it answers with a neutral default (0, nil, false or a fixed mode). A
  // document that has real settings must answer in its own right instead of through this body.
  TCustomZVData* t = ForwardTop();
  return t ? t->GetControlOptions() : 0;
}
void TCustomZVData::SetControlOptions(TZVOptions value) {
  // Without another document on top the value is dropped: nothing is stored here, and the getter
  // goes on answering its default.
  if (TCustomZVData* t = ForwardTop()) t->SetControlOptions(value);
}
TZVFOptions TCustomZVData::GetZVFOptionFlags() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetZVFOptionFlags() : 0;
}
void TCustomZVData::SetZVFOptionFlags(TZVFOptions value) {
  if (TCustomZVData* t = ForwardTop()) t->SetZVFOptionFlags(value);
}
TZVRTFOptions TCustomZVData::GetRTFOptionFlags() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetRTFOptionFlags() : 0;
}
void TCustomZVData::SetRTFOptionFlags(TZVRTFOptions value) {
  if (TCustomZVData* t = ForwardTop()) t->SetRTFOptionFlags(value);
}
uint16_t TCustomZVData::GetLoadWarnings() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetLoadWarnings() : 0;
}
void TCustomZVData::SetLoadWarnings(uint16_t value) {
  if (TCustomZVData* t = ForwardTop()) t->SetLoadWarnings(value);
}
TZVFReaderStyleMode TCustomZVData::GetTextStyleReadMode() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetTextStyleReadMode() : zvf_sInsertMerge;
}
TZVFReaderStyleMode TCustomZVData::GetParaStyleReadMode() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetParaStyleReadMode() : zvf_sInsertMerge;
}
IZVStyleSheet* TCustomZVData::GetStyleSheet() {
  // The style sheet is sought one container at a time, not straight at the top, so a container on
  // the way that has its own sheet can answer first. At the end of the chain the answer is nil,
  // and users of the sheet in this file test for that.
  TCustomZVData* c = GetContainerData();
  return c && c != this ? c->GetStyleSheet() : nullptr;
}
UnicodeString TCustomZVData::GetWordDelimiters() {
  TCustomZVData* t = ForwardTop();
  // The fallback list holds no tab. IsDelimiterWide and IsDelimiterAnsi count the tab separately,
  // so it ends a word whatever list a host supplies.
  return t ? t->GetWordDelimiters() : UnicodeString(u" .;,:(){}\"/\\<>!?[]\u2018\u2019\u201C\u201D");
}
bool TCustomZVData::UsesStyleTemplates() {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->UsesStyleTemplates() : false;
}
TZVSeqList* TCustomZVData::GetSeqList(bool create) {
  // The numbering list is asked for at the outer container, so the items of nested documents are
  // numbered together with those around them. At the end of the chain this body answers nil even
  // with create set, which is why AddSeqItemToList tests the list again.
  TCustomZVData* c = GetOuterContainerData();
  return c && c != this ? c->GetSeqList(create) : nullptr;
}
TZVMarkerList* TCustomZVData::GetMarkerList(bool create) {
  TCustomZVData* c = GetOuterContainerData();
  return c && c != this ? c->GetMarkerList(create) : nullptr;
}
TZVDocParameters* TCustomZVData::GetDocParameters(bool create) {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetDocParameters(create) : nullptr;
}
TZVRTFReaderProperties* TCustomZVData::GetRtfReaderSettings() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetRtfReaderSettings() : nullptr;
}
IZVScaleZevoVeveInterface* TCustomZVData::GetPageHostInterface() {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->GetPageHostInterface() : nullptr;
}

const void* TCustomZVData::GetOwnerControl() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetOwnerControl() : nullptr;
}

TZVStyleTemplateInsertMode TCustomZVData::GetStyleTemplateInsertMode() {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->GetStyleTemplateInsertMode() : zvstimUseTargetFormatting;
}
int TCustomZVData::GetPaletteAction() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetPaletteAction() : zvpaDoNothing;
}
const void* TCustomZVData::GetPaletteEntries() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetPaletteEntries() : nullptr;
}
const void* TCustomZVData::GetPaletteHandle() {
  TCustomZVData* t = ForwardTop();
  return t ? t->GetPaletteHandle() : nullptr;
}
void TCustomZVData::DropSeqList() {
  // A document without another one outside it does nothing here: it holds no list of its own in
  // this class.
  if (TCustomZVData* o = ForwardOutermost()) o->DropSeqList();
}
void TCustomZVData::DropMarkerList() {
  if (TCustomZVData* o = ForwardOutermost()) o->DropMarkerList();
}
TZVFGlobalReadData* TCustomZVData::BeginZVFRead() {
  TCustomZVData* t = ForwardTop();
  return t ? t->BeginZVFRead() : nullptr;
}

void TCustomZVData::NotifyHostInterface(TCustomZVData* subData, int itemNo) {
  if (IZVScaleZevoVeveInterface* host = GetPageHostInterface()) host->NoteInserted(subData, itemNo);
}

void TCustomZVData::NotifyHostBeforeSave() {
  // Documents without the main-document bit return at once, so saving a nested document as part of
  // its parent does not tell the host again.
  if (!(GetStateBits() & zvsbMainDocument)) return;
  if (IZVScaleZevoVeveInterface* host = GetPageHostInterface()) host->BeforeSave(GetOwnerControl());
}

void TCustomZVData::UpdateItemsPalette() {
  // The three palette values are read once before the loop, because each read is a request
  // forwarded to the top document. The loop passes over nil slots, which DestroyItemAt leaves
  // until the slot is removed.
  const int action = GetPaletteAction();
  const void* entries = GetPaletteEntries();
  const void* handle = GetPaletteHandle();
  for (int i = 0; i < CountItems(); ++i)
    if (TCustomZVItemInfo* item = FItems->GetObject(i)) item->AdaptToPalette(action, false, entries, handle);
}

// --- host requests ----------------------------------------------------------------------------------

void TCustomZVData::ReportControlItemAction(TZVControlAction action, TCustomZVItemInfo* item, int itemNo) {
  // Just items with style zvsComponent are reported. The outermost document is called even when it
  // is this one, unlike with the forwarding helpers, and this is passed along because itemNo
  // counts in this document and not in the outermost.
  if (item && item->StyleNo == zvsComponent) GetOutermostData()->RaiseControlAction(action, item, itemNo, this);
}

bool TCustomZVData::HasProgressHandler() {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->HasProgressHandler() : false;
}

void TCustomZVData::ReportProgress(TZVLongOperation operation, TZVProgressStage stage, int percentDone) {
  if (TCustomZVData* o = ForwardOutermost()) o->ReportProgress(operation, stage, percentDone);
}

UnicodeString TCustomZVData::AskURL(int id) {
  TCustomZVData* t = ForwardTop();
  return t ? t->AskURL(id) : UnicodeString();
}

void TCustomZVData::AskWriteHyperlink(int id, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                                      UnicodeString& target, UnicodeString& extras) {
  if (TCustomZVData* o = ForwardOutermost()) {
    o->AskWriteHyperlink(id, zvData, itemNo, format, target, extras);
    return;
  }
  // No host: the link goes to the item's tag.
  target.clear();
  extras.clear();
  // A nil document or an index outside it leaves the target empty instead of raising, since
  // ItemObjectAt would throw for such an index.
  if (zvData && itemNo >= 0 && itemNo < zvData->CountItems()) target = zvData->ItemObjectAt(itemNo)->Tag;
}

TGraphic* TCustomZVData::AskZVFPicture(const UnicodeString& name, TCustomZVItemInfo* item, int index1, int index2) {
  TCustomZVData* t = ForwardTop();
  return t ? t->AskZVFPicture(name, item, index1, index2) : nullptr;
}

void TCustomZVData::AskItemHint(TCustomZVData* zvData, int itemNo, UnicodeString& hint) {
  // The question climbs through the outer containers with zvData and itemNo unchanged, so the
  // answering document still knows which item is meant. If nobody answers, hint keeps the caller's
  // text.
  TCustomZVData* c = GetOuterContainerData();
  if (c && c != this) c->AskItemHint(zvData, itemNo, hint);
}

void TCustomZVData::SetHostHint(const UnicodeString& hint) {
  if (TCustomZVData* o = ForwardOutermost()) o->SetHostHint(hint);
}

void TCustomZVData::ExecuteItemJump(int jumpId) {
  if (TCustomZVData* o = ForwardOutermost()) o->ExecuteItemJump(jumpId);
}

int TCustomZVData::ConvertTextStyle(int styleNo, int paraNo, int userData) {
  // Without an editor link the style number comes back unchanged, so a caller can use the result
  // in either case. ConvertParaStyle follows the same rule.
  IZVEditorLink* link = EditorLinkOf(this);
  return link ? link->ConvertTextStyle(styleNo, paraNo, userData) : styleNo;
}

int TCustomZVData::ConvertParaStyle(int paraNo, int userData) {
  IZVEditorLink* link = EditorLinkOf(this);
  return link ? link->ConvertParaStyle(paraNo, userData) : paraNo;
}

void TCustomZVData::NotifyStyleTemplatesChanged() {
  if (TCustomZVData* o = ForwardOutermost()) o->NotifyStyleTemplatesChanged();
}

void TCustomZVData::ReportStyleAdded(TCustomZVInfo* style) {
  if (TCustomZVData* o = ForwardOutermost()) o->ReportStyleAdded(style);
}

bool TCustomZVData::AskSaveItemToFile(const UnicodeString& path, TCustomZVData* zvData, int itemNo,
                                      TZVSaveFormat format, bool unicode, TZVRawByteString& text) {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->AskSaveItemToFile(path, zvData, itemNo, format, unicode, text) : false;
}

UnicodeString TCustomZVData::AskSaveComponentToFile(const UnicodeString& path, TZVControl* control,
                                                    TZVSaveFormat format) {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->AskSaveComponentToFile(path, control, format) : UnicodeString();
}

AnsiString TCustomZVData::AskRTFExtra(TZVRTFSaveArea area, const void* obj, int index1, int index2,
                                      bool inStyleSheet) {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->AskRTFExtra(area, obj, index1, index2, inStyleSheet) : AnsiString();
}

AnsiString TCustomZVData::AskDocXExtra(TZVDocXSaveArea area, const void* obj, int index1, int index2) {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->AskDocXExtra(area, obj, index1, index2) : AnsiString();
}

UnicodeString TCustomZVData::AskHTMLExtra(TZVHTMLSaveArea area, bool css) {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->AskHTMLExtra(area, css) : UnicodeString();
}

UnicodeString TCustomZVData::AskParaHTMLExtra(TCustomZVData* zvData, int itemNo, bool css, bool opening) {
  TCustomZVData* o = ForwardOutermost();
  return o ? o->AskParaHTMLExtra(zvData, itemNo, css, opening) : UnicodeString();
}

AnsiString TCustomZVData::GetParaHtmlExtra(TCustomZVData* zvData, int itemNo, bool css, bool opening,
                                           TZVSaveOptions saveOptions) {
  // The host's text is encoded with the sheet of the document this is called on, not that of
  // zvData: as UTF-8 when the save options ask for it, else in the sheet's default code page.
  return EncodeHtmlText(AskParaHTMLExtra(zvData, itemNo, css, opening), saveOptions, GetStyleSheet());
}

void TCustomZVData::AskReadHyperlink(const UnicodeString& target, const UnicodeString& extras,
                                     TZVLoadFormat docFormat, int& styleNo, TZVTag& tag, TZVRawByteString& itemText) {
  if (TCustomZVData* t = ForwardTop()) t->AskReadHyperlink(target, extras, docFormat, styleNo, tag, itemText);
}

std::unique_ptr<TGraphic> TCustomZVData::AskImportPicture(const UnicodeString& location, bool& invalid) {
  // With nobody to ask, the answer is nil and invalid keeps the value the caller gave it, so the
  // caller has to set it beforehand.
  TCustomZVData* o = ForwardOutermost();
  return o ? o->AskImportPicture(location, invalid) : nullptr;
}

TZVControl* TCustomZVData::AskZVFControl(const UnicodeString& name, const TZVTag& tag) {
  TCustomZVData* t = ForwardTop();
  return t ? t->AskZVFControl(name, tag) : nullptr;
}

TCustomImageList* TCustomZVData::AskZVFImageList(int tag) {
  TCustomZVData* t = ForwardTop();
  return t ? t->AskZVFImageList(tag) : nullptr;
}

void TCustomZVData::AskHTMLSaveImage(TCustomZVData* zvData, int itemNo, const UnicodeString& path, TColor backColor,
                                     UnicodeString& location, bool& doDefault) {
  if (TCustomZVData* o = ForwardOutermost()) o->AskHTMLSaveImage(zvData, itemNo, path, backColor, location, doDefault);
}

void TCustomZVData::AskSaveImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic, TZVSaveFormat format,
                                 const UnicodeString& path, const UnicodeString& imagesPrefix, int& imageCounter,
                                 UnicodeString& location, bool& doDefault) {
  // With no outer document, location and doDefault stay as the caller set them. MakeImageFileName
  // relies on this: it sets doDefault to true first, so silence here means that the default file
  // is written.
  if (TCustomZVData* o = ForwardOutermost())
    o->AskSaveImage(zvData, itemNo, graphic, format, path, imagesPrefix, imageCounter, location, doDefault);
}

void TCustomZVData::AskSaveItemImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic,
                                     const UnicodeString& path, TColor backColor, UnicodeString& location,
                                     bool& doDefault) {
  if (TCustomZVData* o = ForwardOutermost())
    o->AskSaveItemImage(zvData, itemNo, graphic, path, backColor, location, doDefault);
}

// --- items ------------------------------------------------------------------------------------------

void TCustomZVData::ValidateItemIndex(int index) const {
  // Raises for an index outside the list, which includes any index into an empty document. Code
  // that goes to FItems directly skips this test and must keep its index in range by itself.
  if (index < 0 || index >= CountItems()) throw EZevoVeveError(errZVItemRangeError);
}

TCustomZVItemInfo* TCustomZVData::ItemObjectAt(int index) const {
  ValidateItemIndex(index);
  return FItems->GetObject(index);
}

// The answer is a reference and not a copy. Take a copy before changing or removing the item if
// the old text is still needed, as DestroyItemAt and TakeItemsFrom do.
const TZVRawByteString& TCustomZVData::RawItemTextAt(int index) const {
  ValidateItemIndex(index);
  return FItems->GetItem(index);
}

void TCustomZVData::DisposeItem(TCustomZVItemInfo* item, bool) {
  if (!item) return;
  // The numbering lists must never keep a freed item; a root being cleared need not renumber.
  const bool noRenumber = (StateFlags & zvstClearing) && !GetContainerData();
  // Both removals run before the item is deleted, since the lists hold plain pointers to it. A
  // contained document that is being cleared still renumbers: its list belongs to an outer
  // document and goes on holding that document's other items.
  RemoveSeqItemFromList(item, noRenumber);
  RemoveMarkerFromList(item, noRenumber);
  if (item->Checkpoint) {
    TZVCPInfo* cp = item->Checkpoint;
    // A checkpoint in our chain is ours to free; one the item carried from elsewhere is freed alike.
    if (cp->ItemInfo == item && (cp->Prev || cp->Next || CheckpointHead == cp)) {
      // Unlinks, frees and counts out in one go. A chain of a single checkpoint has neither Prev
      // nor Next, which is why the test above also compares with CheckpointHead.
      FreeCheckpoint(cp, true, true);
    } else {
      // A carried checkpoint was not linked or counted here, so it is deleted without touching the
      // chain or CheckpointCount.
      item->Checkpoint = nullptr;
      delete cp;
    }
  }
  delete item;
}

void TCustomZVData::DestroyItemAt(int index, bool flag) {
  // Destroys the item but keeps its slot, now nil, so the numbers of the items after it stay valid
  // while handlers run. The caller must remove the slot later, with Clear, Delete or
  // RemoveEmptySlots. A slot that is already nil is skipped, so a second call for it does no harm.
  TCustomZVItemInfo* item = FItems->GetObject(index);
  if (!item) return;
  TZVRawByteString text = item->RawText;
  ReportItemAction(zviaDestroying, item, text, this);
  ReportControlItemAction(zvcaDestroy, item, index);
  // The slot is emptied first so that a failure later never leaves it pointing at a freed item.
  FItems->SetObject(index, nullptr);
  DisposeItem(item, flag);
}

void TCustomZVData::ClearItems() {
  // The clearing bit stays up for the whole method. DisposeItem reads it to skip renumbering in a
  // root, and the guard takes it down again even if a handler raises.
  TStateBitGuard clearing(StateFlags, zvstClearing);
  StateFlags &= ~(zvstStartsInsidePara | zvstEndsInsidePara);
  AbortedParaListNo = -1;
  AbortedParaListLevel = -1;
  // Only the items of our own list are ours to destroy: a list shared from another document stays its
  // owner's, whatever SharesItems answers (a destructor sees the base class's answer).
  const bool own = OwnsItemList();
  if (own) {
    // A root's numbering goes with all its items at once rather than one removal at a time.
    if (!GetContainerData()) DropSeqList();
    // First the items are destroyed in ascending order with their slots kept, then the list is
    // emptied at once. Each index reported to a handler is thus the one the item had before
    // clearing began.
    for (int i = 0; i < FItems->Count(); ++i) DestroyItemAt(i, true);
    FItems->Clear();
  }
  if (PendingCheckpoint) FreeCheckpoint(PendingCheckpoint, false, true);
  CheckpointHead = nullptr;
  CheckpointTail = nullptr;
  // With our own list the count has gone down by itself, one for each checkpoint freed with its
  // item or as the pending one. With a shared list the items keep their checkpoints for the list's
  // owner, so the count is just reset here.
  if (!own) CheckpointCount = 0;
  if (TZVDocPropertyList* properties = GetDocPropertyList()) properties->clear();
}

void TCustomZVData::DeleteItemRange(int index, int count) {
  // A list that is shared or not ours is left untouched without an error, and so is a start past
  // the end. A negative start raises, but only after these tests have passed.
  if (SharesItems() || !OwnsItemList() || index >= CountItems()) return;
  if (index < 0) throw EZevoVeveError(errZVItemRangeError);
  // Cuts the range at the end of the list. With 10 items, index 7 and count 5 become count 3:
  // items 7 to 9 are destroyed first, then their slots are deleted as 9, 8, 7, so no deletion
  // shifts a slot still to be removed.
  count = std::min(count, CountItems() - index);
  if (count <= 0) return;
  for (int i = index; i < index + count; ++i) DestroyItemAt(i, false);
  for (int i = index + count - 1; i >= index; --i) FItems->Delete(i);
}

void TCustomZVData::PrepareAppendedItem(TCustomZVItemInfo& item) {
  // Decides whether the new item continues the last paragraph or starts a line, and sets its flags
  // and paragraph number to match. ParaNo -1 asks to continue. It must run before the item is in
  // the list, because it looks at the item that is last now.
  const int n = CountItems();
  TCustomZVItemInfo* last = n > 0 ? FItems->GetObject(n - 1) : nullptr;
  // A full-line item never continues a paragraph, whatever number it was given: breaks and tables stand on
  // a line of their own in the layout and the writers, and the normaliser strips that flag from them.
  if (item.ParaNo == -1 && last && !last->HasTrait(1) && !item.HasTrait(1)) {
    item.SetContinuesPara(true);
    item.ParaNo = last->ParaNo;
    return;
  }
  // A list marker must not stand alone at the end of its line when another line begins, so an
  // empty text is put after it. That text is given paragraph -1 in order to continue the marker's
  // line.
  if (last && last->StyleNo == zvsListMarker) AppendTextItem({}, 0, -1);
  // While new paragraphs are not allowed, an item that would start one becomes a line break inside
  // the paragraph instead.
  const bool lineBreak = item.GetLineBreakBefore() || !NewParagraphsAllowed;
  item.SetContinuesPara(false);
  // The very first item and full-line items do not get the line-break flag, whatever was asked.
  // There is no paragraph before the first item that a break could belong to.
  item.SetLineBreakBefore(lineBreak && !item.HasTrait(1) && CountItems() > 0);
  // Still -1 here means that there was nothing to continue: an empty document, or a full-line item
  // on either side. Paragraph style 0 is taken then.
  if (item.ParaNo == -1) item.ParaNo = 0;
}

void TCustomZVData::AppendItemObject(const TZVRawByteString& raw, std::unique_ptr<TCustomZVItemInfo> item,
                                     bool prepare) {
  if (!item) throw EZevoVeveError(errZVNilParameter);
  // Pass prepare as false when PrepareAppendedItem has already run. It turns -1 into a real
  // paragraph number, so a second run would take a continuing item for a new paragraph and clear
  // its flag.
  if (prepare) PrepareAppendedItem(*item);
  if (TZVCPInfo* carried = item->Checkpoint) {
    // The carried checkpoint becomes the pending one unless one is pending already.
    std::unique_ptr<TZVCPInfo> owned(carried);
    item->Checkpoint = nullptr;
    // This copies the name, event flag and tag just when nothing is pending yet. If a checkpoint
    // is pending, the carried one's data is dropped and freed with owned, and the next line keeps
    // no more of it than its Persistent flag.
    SetPendingCheckpoint(owned->Name, owned->RaiseEvent, owned->Tag);
    PendingCheckpoint->Persistent = PendingCheckpoint->Persistent || owned->Persistent;
  }
  TZVRawByteString text = raw;
  item->AdaptToPalette(GetPaletteAction(), false, GetPaletteEntries(), GetPaletteHandle());
  // Inserting may raise (a host handler): nothing is linked yet then, and the item is freed.
  item->Inserting(this, text, !(StateFlags & zvstClearing));
  TCustomZVItemInfo* p = item.get();
  // The unique pointer is released after the list has taken the item, not before, so an exception
  // while adding still frees the item. From the release on the document's list is what leads to
  // it, and it goes through DestroyItemAt.
  FItems->AddWithText(text, p);
  item.release();
  // Hands the pending checkpoint to the new item at the end of the chain, and does nothing when
  // none is pending. The count is unchanged, as SetPendingCheckpoint already counted it. Inserted
  // comes last, when the item has its number and its checkpoint.
  LinkCheckpoint(*p, CheckpointTail, PendingCheckpoint);
  p->Inserted(this, CountItems() - 1);
}

void TCustomZVData::AppendItemObjectAsIs(const TZVRawByteString& raw, std::unique_ptr<TCustomZVItemInfo> item) {
  if (!item) throw EZevoVeveError(errZVNilParameter);
  // Unlike AppendItemObject, this neither prepares the paragraph flags nor turns a carried
  // checkpoint into the pending one: the item keeps the same checkpoint object. The caller has to
  // set the flags beforehand, as TakeItemsFrom does with PrepareAppendedItem.
  TZVRawByteString text = raw;
  item->AdaptToPalette(GetPaletteAction(), false, GetPaletteEntries(), GetPaletteHandle());
  item->Inserting(this, text, !(StateFlags & zvstClearing));
  TCustomZVItemInfo* p = item.get();
  FItems->AddWithText(text, p);
  item.release();
  if (TZVCPInfo* carried = p->Checkpoint) {
    // The item keeps the checkpoint it brought; it joins our chain at the end.
    carried->ItemInfo = p;
    // The carried checkpoint is new to this chain, so it is counted here, whereas the pending one
    // linked in the other branch was counted when it was made. A checkpoint that is pending now
    // stays pending for a later item, since an item can hold only one.
    carried->Prev = CheckpointTail;
    carried->Next = nullptr;
    if (CheckpointTail)
      CheckpointTail->Next = carried;
    else
      CheckpointHead = carried;
    CheckpointTail = carried;
    ++CheckpointCount;
  } else {
    LinkCheckpoint(*p, CheckpointTail, PendingCheckpoint);
  }
  p->Inserted(this, CountItems() - 1);
}

void TCustomZVData::AppendItemWithText(const UnicodeString& text, std::unique_ptr<TCustomZVItemInfo> item) {
  if (!item) throw EZevoVeveError(errZVNilParameter);
  // Preparing comes before the text is converted, because the style may depend on the paragraph
  // number: a default style is resolved through ParaNo, and the resolved style decides the storage
  // of the text.
  PrepareAppendedItem(*item);
  TZVRawByteString raw;
  if (item->StyleNo >= 0) {
    IZVStyleSheet* sheet = GetStyleSheet();
    const int style = StyleOfItem(*item);
    // Without a style sheet the text is stored in 8 bits. The item's Unicode flag is set or
    // cleared to match the storage chosen, since decoding goes by that flag and not by the style.
    const bool unicode = sheet && sheet->TextStyleUnicode(style);
    if (unicode)
      item->ItemOptions |= zvioUnicodeText;
    else
      item->ItemOptions &= static_cast<uint8_t>(~zvioUnicodeText);
    raw = UnicodeToItemText(text, unicode, CodePageOfStyle(style));
  } else {
    raw = UnicodeToItemText(text, false, CodePageOfItemObject(*item));
  }
  AppendItemObject(raw, std::move(item), false);
}

namespace {

// Appends a text item whose raw text is 8-bit (rawIsUnicode false) or UTF-16LE, converting it to the
// storage that the resolved text style asks for.
void AppendTextRaw(TCustomZVData& d, TZVRawByteString raw, bool rawIsUnicode, int styleNo, const TZVTag& tag,
                   int paraNo) {
  // Text said to be UTF-16 must have an even number of bytes, and this is checked before an item
  // exists. The steps after it depend on their order: the paragraph number gives the style, the
  // style gives the storage, and the storage decides how tabs are found.
  if (rawIsUnicode) CheckEvenLength(raw);
  std::unique_ptr<TCustomZVItemInfo> item = NewItemForStyle(styleNo < 0 ? zvsDefStyle : styleNo, &d);
  item->Tag = tag;
  item->ParaNo = paraNo;
  d.PrepareAppendedItem(*item);
  IZVStyleSheet* sheet = d.GetStyleSheet();
  // The resolved style serves for the conversion. An item with zvsDefStyle keeps that value
  // stored, so it goes on following the default style of its paragraph.
  const int style = d.StyleOfItem(*item);
  // With a sheet the style decides the storage; without one the text stays in the form it came in.
  // So 8-bit text for a Unicode style is widened through the style's code page, and UTF-16 text
  // for an 8-bit style is narrowed the same way.
  const bool unicode = sheet ? sheet->TextStyleUnicode(style) : rawIsUnicode;
  if (unicode && !rawIsUnicode)
    raw = AnsiToRawUnicode(d.CodePageOfStyle(style), raw);
  else if (!unicode && rawIsUnicode)
    raw = RawUnicodeToAnsi(d.CodePageOfStyle(style), raw);
  if (unicode) item->ItemOptions |= zvioUnicodeText;
  raw = d.TabsToSpaces(raw, style, unicode);
  d.AppendItemObject(raw, std::move(item), false);
}

} // namespace

void TCustomZVData::AppendTextItemTagged(const TZVRawByteString& raw, int styleNo, const TZVTag& tag, int paraNo) {
  AppendTextRaw(*this, raw, false, styleNo, tag, paraNo);
}

void TCustomZVData::AppendTextItem(const TZVRawByteString& raw, int styleNo, int paraNo) {
  AppendTextRaw(*this, raw, false, styleNo, {}, paraNo);
}

void TCustomZVData::AppendRawUnicodeTextTagged(const TZVRawByteString& raw16, int styleNo, const TZVTag& tag,
                                               int paraNo) {
  AppendTextRaw(*this, raw16, true, styleNo, tag, paraNo);
}

void TCustomZVData::AppendUnicodeTextItemTagged(const UnicodeString& text, int styleNo, const TZVTag& tag, int paraNo) {
  AppendTextRaw(*this, UnicodeToRawString(text), true, styleNo, tag, paraNo);
}

void TCustomZVData::AddUnicodeTextTagged(const UnicodeString& text, int styleNo, const TZVTag& tag, int paraNo) {
  AppendUnicodeTextItemTagged(text, styleNo, tag, paraNo);
}

void TCustomZVData::AppendUnicodeTextItem(const UnicodeString& text, int styleNo, int paraNo) {
  AppendUnicodeTextItemTagged(text, styleNo, {}, paraNo);
}

void TCustomZVData::TakeItemsFrom(TCustomZVData& source) {
  // Two documents that look at the same list have nothing to move, and appending to the list while
  // it is walked would not end well.
  if (&source == this || source.FItems == FItems) return;
  TZVItemList& src = *source.FItems;
  for (int i = 0; i < src.Count(); ++i) {
    TCustomZVItemInfo* item = src.GetObject(i);
    if (!item) continue;
    // The source's slot is emptied before anything can raise, so the item has one owner at a time:
    // the source, then the unique pointer below, then this document's list.
    src.SetObject(i, nullptr);
    TZVRawByteString raw = item->RawText;
    // A continuing item asks with -1 to continue again, so PrepareAppendedItem gives it the number
    // of the item before it in this document. If the source's first item continues a paragraph, it
    // joins the last paragraph here.
    if (item->GetContinuesPara()) item->ParaNo = -1;
    // The item's checkpoint leaves the source's chain and rides along as a carried one.
    std::unique_ptr<TCustomZVItemInfo> owned(item);
    if (TZVCPInfo* cp = item->Checkpoint) {
      // Unlinking clears the item's own pointer as well, so it is set again on the next line. The
      // source counts the checkpoint out here and AppendItemObjectAsIs counts it in on this side.
      source.UnlinkCheckpoint(cp, true);
      item->Checkpoint = cp;
    }
    PrepareAppendedItem(*owned);
    AppendItemObjectAsIs(raw, std::move(owned));
  }
  // The pending checkpoint moves too, and both counts are corrected by hand because no chain is
  // involved. If this document has one pending already, that one stays and the source's is freed.
  if (source.PendingCheckpoint) {
    if (PendingCheckpoint) {
      source.FreeCheckpoint(source.PendingCheckpoint, false, true);
    } else {
      PendingCheckpoint = source.PendingCheckpoint;
      source.PendingCheckpoint = nullptr;
      --source.CheckpointCount;
      ++CheckpointCount;
    }
  }
  src.Clear();
  source.CheckpointHead = nullptr;
  source.CheckpointTail = nullptr;
  source.CheckpointCount = 0;
  // ClearItems finds no items now, but it still resets the source's remaining state, such as its
  // document properties. Restoring the whole flag word afterwards also brings back the
  // inside-paragraph bits that ClearItems drops.
  const uint64_t old = source.StateFlags;
  source.StateFlags |= zvstBusy;
  source.ClearItems();
  source.StateFlags = old;
}

// --- text of items ----------------------------------------------------------------------------------

UnicodeString TCustomZVData::ItemTextAt(int index) { return DecodeItemText(index, RawItemTextAt(index)); }

UnicodeString TCustomZVData::DecodeItemText(int index, std::string_view raw) {
  // The item supplies just the way of decoding; raw may be a part of its text or another text. The
  // order of the tests matters: a Unicode item is read as it is even in a symbol font, and that
  // font counts for 8-bit text before any code page does.
  TCustomZVItemInfo* item = ItemObjectAt(index);
  if (item->StyleNo < 0) return RawToUnicodeString(AnsiToRawUnicode(CodePageOfItemObject(*item), raw));
  if (item->IsUnicodeText()) return RawToUnicodeString(raw);
  if (ItemUsesSymbolFont(index)) return RawToUnicodeString(SymbolAnsiToRawUnicode(raw));
  return RawToUnicodeString(AnsiToRawUnicode(CodePageOfItemObject(*item), raw));
}

TZVRawByteString TCustomZVData::UnicodeToItemTextAt(int index, const UnicodeString& text) {
  // The item's Unicode flag decides the form of the bytes, not the style. Text going into an 8-bit
  // item is narrowed to its code page, where characters that the page lacks cannot be kept.
  TCustomZVItemInfo* item = ItemObjectAt(index);
  if (item->StyleNo >= 0 && item->IsUnicodeText()) return UnicodeToRawString(text);
  return RawUnicodeToAnsi(CodePageOfItemObject(*item), UnicodeToRawString(text));
}

void TCustomZVData::SetItemUnicodeTextAt(int index, const UnicodeString& text) {
  TZVRawByteString raw = UnicodeToItemTextAt(index, text);
  FItems->SetItem(index, raw);
}

AnsiString TCustomZVData::ItemAnsiTextInCodePage(int index, int codePage) {
  TCustomZVItemInfo* item = ItemObjectAt(index);
  const TZVRawByteString& raw = FItems->GetItem(index);
  // The code page matters for Unicode items alone. Text stored in 8 bits, and that of non-text
  // items, comes back byte for byte, whatever page was asked for.
  if (item->StyleNo >= 0 && item->IsUnicodeText()) return RawUnicodeToAnsi(codePage, raw);
  return raw;
}

AnsiString TCustomZVData::ItemAnsiTextAt(int index) { return ItemAnsiTextInCodePage(index, CodePageOfItem(index)); }

int TCustomZVData::ItemTextLengthAt(int index) const {
  const TCustomZVItemInfo* item = ItemObjectAt(index);
  // A non-text item counts as one character, whatever text it carries.
  if (item->StyleNo < 0) return 1;
  return ItemTextLength(item->RawText, item->ItemOptions);
}

int TCustomZVData::CaretOffsetBefore(int index) const {
  // Caret offsets in text start at 1 and end one past the length: a text of three characters runs
  // from 1 to 4. A non-text item has just the places 0 before it and 1 after it.
  return ItemObjectAt(index)->StyleNo >= 0 ? 1 : 0;
}

int TCustomZVData::CaretOffsetAfter(int index) const {
  const TCustomZVItemInfo* item = ItemObjectAt(index);
  return item->StyleNo >= 0 ? ItemTextLength(item->RawText, item->ItemOptions) + 1 : 1;
}

// --- styles -----------------------------------------------------------------------------------------

int TCustomZVData::EffectiveTextStyle(int styleNo, int paraNo) {
  // zvsDefStyle is replaced by the paragraph's default text style, or by 0 when there is no sheet
  // or no such default. It is tested before the negative numbers, which mark non-text items and
  // come back unchanged. The style found then goes through the style templates.
  if (styleNo == zvsDefStyle) {
    IZVStyleSheet* sheet = GetStyleSheet();
    const int def = sheet ? sheet->ParaStyleDefStyleNo(paraNo) : -1;
    styleNo = def >= 0 ? def : 0;
  }
  if (styleNo < 0) return styleNo;
  return GetStyleForTemplates(styleNo, paraNo);
}

int TCustomZVData::StyleOfItem(TCustomZVItemInfo& item) {
  // This is more than a reading: when the templates lead to another style, the result is written
  // back into the item. An item storing zvsDefStyle is left alone, because a fixed number there
  // would cut it off from its paragraph's default.
  const int stored = item.StyleNo;
  const int style = EffectiveTextStyle(stored, item.ParaNo);
  if (style >= 0 && style != stored && stored != zvsDefStyle) AssignItemStyleNo(item, style);
  return style;
}

int TCustomZVData::TextStyleOfItem(TCustomZVItemInfo& item) {
  if (item.StyleNo >= 0) return StyleOfItem(item);
  // A non-text item is judged by the text style associated with it, resolved and written back as
  // in StyleOfItem. AssignItemStyleNo puts the number into the associated style there, so the
  // negative StyleNo that says what the item is survives.
  const int stored = item.GetAssociatedTextStyleNo();
  const int style = EffectiveTextStyle(stored, item.ParaNo);
  if (style >= 0 && style != stored && stored != zvsDefStyle) AssignItemStyleNo(item, style);
  return style;
}

int TCustomZVData::ItemStyleAt(int index) { return StyleOfItem(*ItemObjectAt(index)); }

int TCustomZVData::GetStyleForTemplates(int textStyle, int paraStyle) {
  if (paraStyle < 0 || textStyle < 0 || !UsesStyleTemplates()) return textStyle;
  // The switch is read from the outermost document, so raising it there turns the templates off
  // for the nested documents too.
  if (GetOutermostData()->StateFlags & zvstNoStyleTemplates) return textStyle;
  IZVStyleSheet* sheet = GetStyleSheet();
  return sheet ? sheet->StyleForTemplates(textStyle, paraStyle) : textStyle;
}

void TCustomZVData::AssignItemStyleNo(TCustomZVItemInfo& item, int styleNo) {
  if (item.StyleNo < 0)
    item.SetAssociatedTextStyleNo(styleNo);
  else
    item.StyleNo = styleNo;
}

int TCustomZVData::ItemParaAt(int index) const { return ItemObjectAt(index)->ParaNo; }
uint8_t TCustomZVData::ItemOptionsAt(int index) const { return ItemObjectAt(index)->ItemOptions; }
TZVTag TCustomZVData::ItemTagAt(int index) const { return ItemObjectAt(index)->Tag; }
TZVCPInfo* TCustomZVData::ItemCheckpointAt(int index) const { return ItemObjectAt(index)->Checkpoint; }

bool TCustomZVData::StartsNewLine(int index) const {
  // This holds for an item after a line break inside a paragraph as well as for a paragraph's
  // first item: PrepareAppendedItem clears the continue flag for both. Use StartsParagraph where
  // the difference matters.
  return !ItemObjectAt(index)->GetContinuesPara();
}

bool TCustomZVData::StartsParagraph(int index) const { return ItemObjectAt(index)->IsParagraphStart(); }

bool TCustomZVData::GetPageBreaksBeforeItems(int index) const { return ItemObjectAt(index)->GetPageBreakBefore(); }

bool TCustomZVData::GetItemExtraIntProperty(int index, TZVItemExtraIntProp prop, int32_t& value) const {
  return ItemObjectAt(index)->GetExtraIntProperty(prop, value);
}

bool TCustomZVData::GetItemExtraStrProperty(int index, TZVItemExtraStrProp prop, UnicodeString& value) const {
  return ItemObjectAt(index)->GetExtraStrProperty(prop, value);
}

int TCustomZVData::FindControlItem(const void* control) const {
  for (int i = 0; i < CountItems(); ++i)
    if (FItems->GetObject(i)->HoldsControl(control)) return i;
  return -1;
}

int TCustomZVData::FirstItemOfPara(int index) const {
  // An empty document answers 0, which is no valid item, so callers have to test for emptiness
  // themselves. Otherwise the index is clamped into the list, and item 0 is the answer even when
  // it is not marked as a paragraph start.
  if (CountItems() == 0) return 0;
  index = std::clamp(index, 0, CountItems() - 1);
  while (index > 0 && !FItems->GetObject(index)->IsParagraphStart()) --index;
  return index;
}

void TCustomZVData::NormalizeParaNumbers(int from) {
  if (CountItems() == 0) return;
  ValidateItemIndex(from);
  // Copies the number of the paragraph's first item to the items up to the next paragraph start.
  // The number is taken from the start and not from the item at from, so it does not matter which
  // item of the paragraph was passed.
  const int start = FirstItemOfPara(from);
  const int para = FItems->GetObject(start)->ParaNo;
  for (int i = start + 1; i < CountItems() && !FItems->GetObject(i)->IsParagraphStart(); ++i)
    FItems->GetObject(i)->ParaNo = para;
}

bool TCustomZVData::ItemIsHidden(int index) {
  TCustomZVItemInfo* item = ItemObjectAt(index);
  if (item->StyleNo >= 0) {
    IZVStyleSheet* sheet = GetStyleSheet();
    // Without a sheet no text is hidden. StyleOfItem may store a resolved style in the item, which
    // is why this question cannot be asked of a const document.
    return sheet && sheet->TextStyleIsHidden(StyleOfItem(*item));
  }
  if (auto* nonText = dynamic_cast<TZVNonTextItemInfo*>(item)) {
    if (nonText->Hidden) return true;
    if (item->StyleNo != zvsListMarker) return false;
    // A marker is hidden when nothing visible follows it on its line.
    int i = index + 1;
    // A marker at the very end has nothing after it and counts as hidden. Otherwise the items that
    // continue its line are asked one by one, and the first visible one makes the marker visible.
    // If the next item starts a new line, the loop does not run and the marker is hidden.
    if (i >= CountItems()) return true;
    for (; i < CountItems() && FItems->GetObject(i)->GetContinuesPara(); ++i)
      if (!ItemIsHidden(i)) return false;
    return true;
  }
  return false;
}

// --- code pages -------------------------------------------------------------------------------------

int TCustomZVData::SheetDefCodePage() {
  IZVStyleSheet* sheet = GetStyleSheet();
  return sheet ? sheet->DefCodePage() : 0;
}

int TCustomZVData::CodePageOfStyle(int styleNo) {
  IZVStyleSheet* sheet = GetStyleSheet();
  if (!sheet) return 0;
  if (styleNo < 0 || styleNo == zvsDefStyle) return sheet->DefCodePage();
  const uint8_t charset = sheet->TextStyleCharset(styleNo);
  // Charset 1 leads to the sheet's default code page, as does a missing style number; other
  // charsets have a page of their own. Without a sheet the answer above is 0.
  return charset == 1 ? sheet->DefCodePage() : ZVCharsetToCodePage(charset);
}

int TCustomZVData::CodePageOfItemObject(TCustomZVItemInfo& item) { return CodePageOfStyle(TextStyleOfItem(item)); }

int TCustomZVData::CodePageOfItem(int index) { return CodePageOfItemObject(*ItemObjectAt(index)); }

bool TCustomZVData::ItemUsesSymbolFont(int index) {
  TCustomZVItemInfo* item = ItemObjectAt(index);
  IZVStyleSheet* sheet = GetStyleSheet();
  if (!sheet || item->StyleNo < 0) return false;
  // A style counts as symbolic through its charset or through one of two font names, compared
  // exactly and with regard to case. Without a sheet, or for a non-text item, the answer is false.
  const int style = StyleOfItem(*item);
  if (sheet->TextStyleCharset(style) == 2) return true;
  const UnicodeString font = sheet->TextStyleFontName(style);
  return font == u"Symbol" || font == u"Wingdings";
}

int TCustomZVData::TextStyleLocale(int styleNo) {
  IZVStyleSheet* sheet = GetStyleSheet();
  const int language = sheet && styleNo >= 0 ? CharsetToLanguage(sheet->TextStyleCharset(styleNo)) : 0;
  // The language goes into the low bits under the default sublanguage: a language of 9 gives
  // 0x409. With no sheet or a negative style it is 0, and the result is 0x400.
  return 0x400 | language; // SUBLANG_DEFAULT << 10, SORT_DEFAULT
}

TZVRawByteString TCustomZVData::TabsToSpaces(const TZVRawByteString& raw, int styleNo, bool unicode) {
  IZVStyleSheet* sheet = GetStyleSheet();
  // The sheet sets the width of a tab, and 8 is used without one. A negative setting counts as 0,
  // which removes tabs altogether.
  const int spaces = std::max(0, sheet ? sheet->SpacesInTab() : 8);
  // With a sheet, the style's kind overrules the argument, so raw has to be in the storage of that
  // style already. AppendTextRaw therefore converts the text first.
  if (sheet && styleNo >= 0) unicode = sheet->TextStyleUnicode(styleNo);
  TZVRawByteString r;
  if (unicode) {
    CheckEvenLength(raw);
    // A quick test that spares the copy when byte 9 does not occur. It may also hit half of
    // another character, such as U+0109, so the loop goes by pairs and takes a tab just when the
    // second byte is 0.
    if (raw.find('\t') == TZVRawByteString::npos) return raw;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
      if (raw[i] == '\t' && raw[i + 1] == 0) {
        // The length is given because the zero byte would end a plain literal. With 4 spaces to a
        // tab, a letter, a tab and a letter grow from 6 bytes to 12.
        for (int k = 0; k < spaces; ++k) r += std::string_view(" \0", 2);
      } else {
        r += raw[i];
        r += raw[i + 1];
      }
    }
    return r;
  }
  if (raw.find('\t') == TZVRawByteString::npos) return raw;
  for (char c : raw) {
    if (c == '\t')
      r.append(static_cast<size_t>(spaces), ' ');
    else
      r += c;
  }
  return r;
}

bool TCustomZVData::IsDelimiterWide(char16_t ch) {
  return ch == u'\t' || GetWordDelimiters().find(ch) != UnicodeString::npos;
}

bool TCustomZVData::IsDelimiterAnsi(uint8_t ch, int codePage) {
  if (ch == '\t') return true;
  const char c = static_cast<char>(ch);
  const UnicodeString w = RawToUnicodeString(AnsiToRawUnicode(codePage, std::string_view(&c, 1)));
  return !w.empty() && IsDelimiterWide(w[0]);
}

bool TCustomZVData::IsDelimiterAt(std::string_view raw, int position, int codePage, uint8_t options) {
  // Positions count characters from 1, as caret offsets do. In UTF-16 text position 3 reads bytes
  // 4 and 5, low byte first, and the casts to unsigned keep a byte above 127 from spilling into
  // the other half. A place outside the text is no delimiter.
  if (position < 1) return false;
  const size_t i = static_cast<size_t>(position - 1);
  if (options & zvioUnicodeText) {
    if (2 * i + 1 >= raw.size()) return false;
    return IsDelimiterWide(static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                                 (static_cast<uint8_t>(raw[2 * i + 1]) << 8)));
  }
  return i < raw.size() && IsDelimiterAnsi(static_cast<uint8_t>(raw[i]), codePage);
}

// --- checkpoints ------------------------------------------------------------------------------------

int TCustomZVData::SetPendingCheckpoint(const UnicodeString& name, bool raiseEvent, const TZVTag& tag) {
  // At most one checkpoint waits for the next item, and a later call does not replace it: its
  // name, flag and tag are ignored. The pending one counts in CheckpointCount at once, so the
  // answer is its number from 0 in either case.
  if (!PendingCheckpoint) {
    auto cp = std::make_unique<TZVCPInfo>();
    cp->Name = name;
    cp->RaiseEvent = raiseEvent;
    cp->Tag = tag;
    PendingCheckpoint = cp.release();
    ++CheckpointCount;
  }
  return CheckpointCount - 1;
}

void TCustomZVData::GetCheckpointInfo(const TZVCPInfo* cp, TZVTag& tag, bool& raiseEvent, UnicodeString& name) const {
  if (!cp) throw EZevoVeveError(errZVNilParameter);
  tag = cp->Tag;
  raiseEvent = cp->RaiseEvent;
  name = cp->Name;
}

TZVCPInfo* TCustomZVData::FindCheckpointBefore(int itemNo) {
  // The numbers stored in the chain go stale as items come and go, so they are refreshed first.
  // The comparison is strict: with checkpoints at items 2, 5 and 9, asking for 9 answers the one
  // at 5. The pending checkpoint is not in the chain and is not found.
  UpdateCheckpointItemNumbers();
  TZVCPInfo* found = nullptr;
  for (TZVCPInfo* cp = CheckpointHead; cp; cp = cp->Next)
    if (cp->ItemNo < itemNo) found = cp;
  return found;
}

void TCustomZVData::InsertCheckpointSorted(TZVCPInfo* cp, int itemNo) {
  if (!cp) throw EZevoVeveError(errZVNilParameter);
  // With -1 nothing happens and cp is not taken over, so it still belongs to the caller. The same
  // holds when a test below raises, because cp is not changed before they have passed.
  if (itemNo == -1) return;
  ValidateItemIndex(itemNo);
  TCustomZVItemInfo* item = FItems->GetObject(itemNo);
  if (item->Checkpoint) throw EZevoVeveError(errZVInvalidItemInfo);
  cp->ItemNo = itemNo;
  cp->ItemInfo = item;
  item->Checkpoint = cp;
  TZVCPInfo* after = nullptr;
  // An empty chain is sorted out here because CheckpointBeforeItem reads both ends without a nil
  // test. The item already points to cp at this moment, but that search starts one item away on
  // each side and does not meet it.
  if (CheckpointHead) after = CheckpointBeforeItem(itemNo);
  cp->Prev = after;
  cp->Next = after ? after->Next : CheckpointHead;
  if (cp->Next)
    cp->Next->Prev = cp;
  else
    CheckpointTail = cp;
  if (after)
    after->Next = cp;
  else
    CheckpointHead = cp;
  // This checkpoint did not pass through SetPendingCheckpoint, so it is counted here.
  ++CheckpointCount;
}

// The chain's checkpoint that a new one at itemNo follows (nil: it becomes the head). Item numbers kept in
// the chain go stale as items come and go, so an end of the chain is trusted only while its item still
// stands at that number; otherwise the items nearest to itemNo are searched outwards on both sides, which
// keeps a load that adds bookmarks one after another (or near each other) linear in all.
TZVCPInfo* TCustomZVData::CheckpointBeforeItem(int itemNo) {
  const int n = CountItems();
  auto standsAt = [&](const TZVCPInfo* c) {
    return c->ItemNo >= 0 && c->ItemNo < n && FItems->GetObject(c->ItemNo) == c->ItemInfo;
  };
  // The two quick answers: behind the last checkpoint, the usual case when a document is loaded
  // from front to back, or before the first one. Each needs an end whose stored number still
  // matches its item.
  if (standsAt(CheckpointTail) && CheckpointTail->ItemNo < itemNo) return CheckpointTail;
  if (standsAt(CheckpointHead) && CheckpointHead->ItemNo > itemNo) return nullptr;
  // One step further out on each side per round. For item 10 with checkpoints at 7 and 12, the
  // second round finds 12 and answers its Prev, the one at 7. Numbers met on the way are
  // corrected, so that the quick tests can rely on them next time.
  for (int d = 1; itemNo - d >= 0 || itemNo + d < n; ++d) {
    if (itemNo - d >= 0)
      if (TZVCPInfo* c = FItems->GetObject(itemNo - d)->Checkpoint; c && c->ItemInfo) {
        c->ItemNo = itemNo - d;
        return c;
      }
    if (itemNo + d < n)
      if (TZVCPInfo* c = FItems->GetObject(itemNo + d)->Checkpoint; c && c->ItemInfo) {
        c->ItemNo = itemNo + d;
        return c->Prev;
      }
  }
  return CheckpointTail; // checkpoints of items that are not in this list: keep the old order
}

void TCustomZVData::LinkCheckpoint(TCustomZVItemInfo& item, TZVCPInfo* after, TZVCPInfo*& pending) {
  // Without a pending checkpoint, or when the item already has one, nothing changes, and a pending
  // one then waits for a later item. CheckpointCount is left alone, since a pending checkpoint is
  // already in it.
  if (!pending || item.Checkpoint) return;
  TZVCPInfo* cp = pending;
  cp->Prev = after;
  cp->Next = after ? after->Next : CheckpointHead;
  if (cp->Next) cp->Next->Prev = cp;
  if (after)
    after->Next = cp;
  else
    CheckpointHead = cp;
  // This covers the empty chain as well: after and CheckpointTail are both nil then, and the new
  // checkpoint becomes head and tail at once.
  if (after == CheckpointTail) CheckpointTail = cp;
  cp->ItemInfo = &item;
  item.Checkpoint = cp;
  pending = nullptr;
}

void TCustomZVData::UnlinkCheckpoint(TZVCPInfo* cp, bool countOut) {
  if (!cp) return;
  // The pending checkpoint has no neighbours and no item, so clearing the pointer takes it out.
  // For one in the chain, the item's pointer, both neighbours and the two ends are corrected. The
  // object itself is not freed: the caller owns it afterwards.
  if (cp == PendingCheckpoint) {
    PendingCheckpoint = nullptr;
  } else {
    if (cp->ItemInfo && cp->ItemInfo->Checkpoint == cp) cp->ItemInfo->Checkpoint = nullptr;
    if (cp->Prev) cp->Prev->Next = cp->Next;
    if (cp->Next) cp->Next->Prev = cp->Prev;
    if (CheckpointHead == cp) CheckpointHead = cp->Next;
    if (CheckpointTail == cp) CheckpointTail = cp->Prev;
  }
  cp->ItemInfo = nullptr;
  cp->Prev = nullptr;
  cp->Next = nullptr;
  if (countOut) --CheckpointCount;
}

void TCustomZVData::FreeCheckpoint(TZVCPInfo*& cp, bool unlink, bool countOut) {
  // cp may be a reference to PendingCheckpoint itself, so the object is taken out first.
  TZVCPInfo* victim = cp;
  if (!victim) return;
  // Unlinking is told not to count, because this method counts at its end; otherwise the
  // checkpoint would be counted out twice. Leave unlink false only for a checkpoint outside the
  // chain, like the pending one, as its neighbours would keep pointing at it.
  if (unlink) UnlinkCheckpoint(victim, false);
  if (victim == PendingCheckpoint) PendingCheckpoint = nullptr;
  cp = nullptr;
  delete victim;
  if (countOut) --CheckpointCount;
}

void TCustomZVData::UpdateCheckpointItemNumbers() {
  if (CheckpointCount <= 0) return;
  int found = 0;
  // The scan stops as soon as as many checkpoints are found as are counted. A pending one is
  // counted but belongs to no item, so with one pending the scan runs to the end. Nil slots are
  // passed over.
  for (int i = 0; i < CountItems() && found < CheckpointCount; ++i) {
    TCustomZVItemInfo* item = FItems->GetObject(i);
    if (item && item->Checkpoint) {
      item->Checkpoint->ItemNo = i;
      ++found;
    }
  }
}

// --- long operations --------------------------------------------------------------------------------

bool TCustomZVData::StartLongOperation(int& last, int amount, TZVLongOperation operation) {
  // Work of up to 1000 units is not reported, nor is any work when nobody listens. False tells the
  // caller that no start was announced, and last is left unset in that case.
  if (amount <= 1000 || !HasProgressHandler()) return false;
  last = 0;
  ReportProgress(operation, zvpstgStarting, 0);
  return true;
}

void TCustomZVData::StepLongOperation(int& last, int done, TZVLongOperation operation, int total) {
  // MulDiv answers -1 for a zero total; there is nothing to report then.
  if (total == 0) return;
  // A step is reported just when the whole percentage changes. With a total of 3000, both 30 and
  // 40 units give 1 percent and cause one report; 60 units give 2 and cause the next. Since last
  // starts at 0, a step still at 0 percent is silent.
  const int percent = MulDiv(done, 100, total);
  if (percent == last) return;
  last = percent;
  ReportProgress(operation, zvpstgRunning, percent);
}

void TCustomZVData::FinishLongOperation(TZVLongOperation operation) { ReportProgress(operation, zvpstgEnding, 0); }

// --- save scope, positions, files -------------------------------------------------------------------

TZVSaveBounds TCustomZVData::GetSaveBounds() {
  TZVSaveBounds b;
  // An empty document answers the bounds as they are constructed. Otherwise they run from the
  // caret place before the first item to the one after the last, as CaretOffsetBefore and
  // CaretOffsetAfter count them.
  if (CountItems() == 0) return b;
  b.FirstItem = 0;
  b.FirstOffs = CaretOffsetBefore(0);
  b.LastItem = CountItems() - 1;
  b.LastOffs = CaretOffsetAfter(b.LastItem);
  return b;
}

int TCustomZVData::GetSaveScope(bool selectionOnly) {
  // A selection comes first, even while a part is being saved for printing. That state is read
  // from the outermost document, so nested documents saved along with it answer alike.
  if (selectionOnly) return 1;
  return (GetOutermostData()->StateFlags & zvstSavingPrintPart) ? 4 : 0;
}

int TCustomZVData::ComparePositions(int itemNo, TCustomZVData* other, int otherItemNo) {
  if (!other) throw EZevoVeveError(errZVNilParameter);
  // Finds the nearest document that holds both positions. For the first position's document, and
  // then for each of its containers in turn, the second one climbs from its start to the root;
  // where the two meet, a and b are item numbers in the same document and can be compared.
  TCustomZVData* const q = other->GetEditedSourceData();
  TCustomZVData* d1 = GetEditedSourceData();
  TCustomZVData* d2 = q;
  int a = itemNo;
  int b = otherItemNo;
  std::unique_ptr<TZVStoreSubZVData> r1, r2;
  // Every step climbs one level, so the walk ends after at most depth(1) * depth(2) steps; the guard
  // stops a containment cycle that a faulty sub-document class could build.
  for (int guard = 0; d1 != d2; ++guard) {
    if (guard > 1000000) throw EZevoVeveError(errZVComparePositions);
    std::unique_ptr<TZVStoreSubZVData> rec;
    const int owner = d2->GetOwnerItemPosition(rec);
    TCustomZVData* container = d2->GetContainerData();
    if (owner >= 0 && container && container != d2) {
      // One level up, the position is the item that holds the document just left, and r2 keeps the
      // place inside that item. Levels further down do not matter once a higher one is reached, so
      // the older record is replaced.
      b = owner;
      r2 = std::move(rec);
      d2 = container->GetEditedSourceData();
      continue;
    }
    std::unique_ptr<TZVStoreSubZVData> rec1;
    const int owner1 = d1->GetOwnerItemPosition(rec1);
    TCustomZVData* container1 = d1->GetContainerData();
    // If the first position cannot climb either, the two share no document and there is no order
    // between them, so this raises.
    if (owner1 < 0 || !container1 || container1 == d1) throw EZevoVeveError(errZVComparePositions);
    a = owner1;
    r1 = std::move(rec1);
    d1 = container1->GetEditedSourceData();
    // The second position starts again from its own document for the new level of the first. Its
    // record must be dropped too, or the place from the failed climb would be compared at the end.
    d2 = q;
    b = otherItemNo;
    r2.reset();
  }
  const int64_t diff = static_cast<int64_t>(a) - b;
  if (diff != 0) return diff < 0 ? -1 : 1;
  // Both positions are in the same item. If both lie inside it, their places there decide. If just
  // one does, the item itself comes first: with a table at item 3, a position in one of its cells
  // comes after item 3 but before item 4.
  if (r1 && r2) return r1->Compare(*r2);
  if (r1) return 1;
  if (r2) return -1;
  return 0;
}

void TCustomZVData::MakeUniqueFileName(const UnicodeString& base, const UnicodeString& folder, UnicodeString& path,
                                       bool overwrite, int& counter, const UnicodeString& extension) {
  // A base with a colon anywhere or a leading slash is taken as a full path, and the folder is
  // then left out.
  const bool absolute = base.find(u':') != UnicodeString::npos || (!base.empty() && base[0] == u'/');
  const UnicodeString stem = absolute ? base : folder + base;
  for (;;) {
    if (counter == std::numeric_limits<int>::max()) throw EZevoVeveError(u"Cannot make a unique file name");
    // The counter goes up before its first use and is passed back to the caller, so the next
    // picture goes on from there instead of trying the same names again. With base img and counter
    // 0, img1 is tried first, and if that is taken, img2. The test above keeps the counter from
    // overflowing.
    ++counter;
    path = stem + IntToStr(counter) + extension;
    if (!FileExists(path)) return;
    if (overwrite) {
      const uint32_t attrs = GetFileAttributesW(path);
      // When overwriting is allowed, the first name whose file can be written is taken even though
      // the file exists. Read-only files, and those whose attributes cannot be read, are still
      // passed over.
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_READONLY)) return;
    }
  }
}

void TCustomZVData::ShareItemsOf(TCustomZVData& other) {
  if (&other == this) return;
  // Our own items go first, while FItems still leads to them. Afterwards the list is merely
  // borrowed: other must outlive this use of it.
  ClearItems();
  FItems = other.FItems;
}

void TCustomZVData::AttachItemList(TCustomZVData& other) {
  // Items still in our own list would be owned by nobody once we look at another list.
  if (&other != this && OwnsItemList() && FItems->Count() > 0) ClearItems();
  FItems = other.FItems;
}

void TCustomZVData::RemapParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                    TZVIntegerList* log) {
  for (int i = 0; i < CountItems(); ++i)
    if (TCustomZVItemInfo* item = FItems->GetObject(i)) item->ChangeAllParaStyles(map, values, counter, log);
}

void TCustomZVData::RemapTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                    TZVIntegerList* log) {
  for (int i = 0; i < CountItems(); ++i)
    if (TCustomZVItemInfo* item = FItems->GetObject(i)) item->ChangeAllTextStyles(map, values, counter, log);
}

// --- picture files of the exports -------------------------------------------------------------------

namespace {

// A TColor keeps red in its lowest byte, green in the next and blue in the third. Bitmap rows hold
// blue first, so the background fill below uses shift 16 for byte 0 and shift 0 for byte 2.
uint8_t Channel(TColor color, int shift) { return static_cast<uint8_t>((static_cast<uint32_t>(color) >> shift) & 0xFF); }

// Lays the pixel (blue, green, red) with the given opacity over the pixel at p.
void Blend(uint8_t* p, uint8_t b, uint8_t g, uint8_t r, uint8_t alpha) {
  // Adding 127 rounds the division to the nearest value. With opacity 128, 200 over 100 gives
  // (25600 + 12700 + 127) / 255 = 150. Opacity 255 gives exactly the new value and 0 keeps the old
  // one. The fourth byte of the pixel is not touched.
  p[0] = static_cast<uint8_t>((b * alpha + p[0] * (255 - alpha) + 127) / 255);
  p[1] = static_cast<uint8_t>((g * alpha + p[1] * (255 - alpha) + 127) / 255);
  p[2] = static_cast<uint8_t>((r * alpha + p[2] * (255 - alpha) + 127) / 255);
}

void DrawBitmapOver(TBitmap& target, const TBitmap& source, const uint8_t* alpha, bool useFourthByte,
                    const TBitmap* mask) {
  // Just the area common to both bitmaps is drawn. Rows are read and written at four bytes a
  // pixel, so the target must have been set to pf32bit, as WriteImageFileDefault does.
  const int w = std::min(target.GetWidth(), source.GetWidth());
  const int h = std::min(target.GetHeight(), source.GetHeight());
  for (int y = 0; y < h; ++y) {
    uint8_t* t = target.ScanLine(y);
    const uint8_t* s = source.ScanLine(y);
    const uint8_t* m = mask ? mask->ScanLine(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      uint8_t a = 255;
      // One source of opacity counts, in this order: a separate alpha plane, the picture's fourth
      // byte, the mask. The plane is indexed by the source's full width, not by the clipped w,
      // because its rows were stored at that width.
      if (alpha)
        a = alpha[static_cast<size_t>(y) * static_cast<size_t>(source.GetWidth()) + static_cast<size_t>(x)];
      else if (useFourthByte)
        a = s[4 * x + 3];
      else if (m && m[4 * x] != 0) // white in the mask: the icon is transparent there
        a = 0;
      Blend(t + 4 * x, s[4 * x], s[4 * x + 1], s[4 * x + 2], a);
    }
  }
}

// Draws the picture at 0,0 on the bitmap. Pictures whose pixels the model cannot decode (metafiles, GIF
// frames) leave a framed placeholder, as the view draws them.
void DrawGraphicOnBitmap(TBitmap& target, const TGraphic& picture) {
  if (auto* jpeg = dynamic_cast<const TJPEGImage*>(&picture)) {
    DrawBitmapOver(target, jpeg->Bitmap(), nullptr, false, nullptr);
  } else if (auto* png = dynamic_cast<const TPngImage*>(&picture)) {
    // The alpha rows are copied one after another into a single block with the picture's width as
    // row length, which is the layout DrawBitmapOver expects. A picture without alpha leaves the
    // block empty and is drawn opaque.
    std::vector<uint8_t> alpha;
    if (png->HasAlpha()) {
      for (int y = 0; y < png->GetHeight(); ++y) {
        const uint8_t* row = png->AlphaScanline(y);
        alpha.insert(alpha.end(), row, row + png->GetWidth());
      }
    }
    DrawBitmapOver(target, png->Bitmap(), alpha.empty() ? nullptr : alpha.data(), false, nullptr);
  } else if (auto* icon = dynamic_cast<const TIcon*>(&picture)) {
    std::unique_ptr<TBitmap> color = icon->ColorBitmap();
    std::unique_ptr<TBitmap> mask = icon->MaskBitmap();
    // A 32-bit icon carries its opacity in the fourth byte, and its mask is then ignored; other
    // icons are cut out by the mask. An icon without a colour bitmap draws nothing and leaves the
    // background showing.
    if (color) DrawBitmapOver(target, *color, nullptr, color->GetPixelFormat() == pf32bit, mask.get());
  } else {
    const int w = target.GetWidth();
    const int h = target.GetHeight();
    for (int y = 0; y < h; ++y) {
      uint8_t* row = target.ScanLine(y);
      for (int x = 0; x < w; ++x)
        if (y == 0 || y == h - 1 || x == 0 || x == w - 1) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0x80;
    }
  }
}

} // namespace

void TCustomZVData::WriteImageFileDefault(bool asJpeg, const UnicodeString& base, UnicodeString& name,
                                          const TGraphic* picture, TColor backColor, const UnicodeString& folder,
                                          bool overwrite, int& counter) {
  if (!picture) throw EZevoVeveError(errZVNilParameter);
  // A web page shows JPEG and the registered classes as they are; everything else (bitmaps, icons, drawn
  // frames) goes as PNG, which keeps every pixel of text and lines where JPEG would blur them.
  const bool asIs = asJpeg && (IsHtmlGraphicClassRegistered(picture) || dynamic_cast<const TJPEGImage*>(picture));
  // Three outcomes: .bmp when web output is not asked for, the picture's own extension when it is
  // written as it is, and .png for the rest. The choice must match the branches below that write
  // the data.
  const UnicodeString extension = !asJpeg ? u".bmp" : asIs ? u"." + picture->DefaultExtension() : u".png";
  UnicodeString path;
  MakeUniqueFileName(base, folder, path, overwrite, counter, extension);
  // The name answered is the folder part of base with the new file name, so a link stays relative.
  // With folder /out/, base images/img and counter 0 the file is /out/images/img1.png and the name
  // is images/img1.png.
  UnicodeString prefixFolder = ExtractFilePath(base);
  if (!prefixFolder.empty() && prefixFolder.back() != u'/' && prefixFolder.back() != u'\\') prefixFolder += u'/';
  name = prefixFolder + ExtractFileName(path);

  TFileStream file(path, fmCreate);
  if (asIs) {
    picture->SaveToStream(file);
    return;
  }
  TBitmap bitmap;
  // A bitmap is copied as it is, without the background. Other pictures are flattened: the bitmap
  // is filled with the background, white for clNone, and the picture is drawn over it, so that
  // transparent parts show that colour in the file.
  if (auto* source = dynamic_cast<const TBitmap*>(picture)) {
    bitmap.Assign(*source);
  } else {
    bitmap.SetPixelFormat(pf32bit);
    bitmap.SetSize(picture->GetWidth(), picture->GetHeight());
    const TColor back = backColor == clNone ? TColor(0xFFFFFF) : backColor;
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.GetWidth(); ++x) {
        row[4 * x] = Channel(back, 16);
        row[4 * x + 1] = Channel(back, 8);
        row[4 * x + 2] = Channel(back, 0);
        row[4 * x + 3] = 255;
      }
    }
    DrawGraphicOnBitmap(bitmap, *picture);
  }
  if (asJpeg) {
    TPngImage png;
    png.Assign(bitmap);
    png.SaveToStream(file);
  } else {
    bitmap.SaveToStream(file);
  }
}

void TCustomZVData::MakeImageFileName(TZVSaveFormat format, TCustomZVData* zvData, UnicodeString& location,
                                      const TGraphic* graphic, TColor backColor, bool overrideImages,
                                      int& imageCounter, const UnicodeString& path, const UnicodeString& imagesPrefix,
                                      int itemNo) {
  location.clear();
  // The host is asked first and can supply the location itself by clearing doDefault. True is the
  // value to start from because an unanswered request leaves it alone, and then the default file
  // is written and location receives its name.
  bool doDefault = true;
  AskSaveImage(zvData, itemNo, graphic, format, path, imagesPrefix, imageCounter, location, doDefault);
  if (doDefault)
    WriteImageFileDefault(format == zvsfHTML, imagesPrefix, location, graphic, backColor, path, overrideImages,
                          imageCounter);
}

// --- routines shared by the writers -----------------------------------------------------------------

AnsiString EncodeTextForCodePage(const UnicodeString& text, TZVSaveOptions saveOptions, int codePage) {
  return EncodeTextUtf8OrCodePage(text, (saveOptions & zvsoUTF8) != 0, codePage);
}

AnsiString EncodeHtmlText(const UnicodeString& text, TZVSaveOptions saveOptions, IZVStyleSheet* styleSheet) {
  return EncodeTextForCodePage(text, saveOptions, styleSheet ? styleSheet->DefCodePage() : 0);
}

void SplitLinkAnchor(UnicodeString& target, UnicodeString& anchor) {
  anchor.clear();
  // A target that starts with # is an anchor within the document: the whole rest becomes the
  // anchor and the target is left empty.
  if (!target.empty() && target[0] == u'#') {
    anchor = target.substr(1);
    target.clear();
    return;
  }
  size_t from = 0;
  for (;;) {
    const size_t hash = target.find(u'#', from);
    // No suitable # is left, so the target stays whole and the anchor is empty. A target such as
    // page#x ends here, because no dot comes before its #.
    if (hash == UnicodeString::npos) {
      anchor.clear();
      return;
    }
    // The cut is good once the part before it names a file (holds a dot).
    if (target.substr(0, hash).find(u'.', from) != UnicodeString::npos) {
      anchor = target.substr(hash + 1);
      target.resize(hash);
      return;
    }
    // This # belongs to the name, so the search goes on after it. In a#b.htm#top the first # has
    // no dot before it; the second has one, which gives the target a#b.htm and the anchor top.
    from = hash + 1;
  }
}

namespace {
std::vector<UnicodeString> GHtmlGraphicClasses;
UnicodeString GDefaultPngGraphicClass;
} // namespace

namespace {
// Class names match as in the picture class registry: without regard to ASCII case.
bool IsInHtmlGraphicClasses(const UnicodeString& graphicClass) {
  return std::any_of(GHtmlGraphicClasses.begin(), GHtmlGraphicClasses.end(),
                     [&](const UnicodeString& c) { return SameText(c, graphicClass); });
}
} // namespace

void RegisterHtmlGraphicClass(const UnicodeString& graphicClass) {
  if (!IsInHtmlGraphicClasses(graphicClass)) GHtmlGraphicClasses.push_back(graphicClass);
}

bool IsHtmlGraphicClassRegistered(const TGraphic* picture) {
  return picture && IsInHtmlGraphicClasses(picture->ClassName());
}

void ClearHtmlGraphicClasses() { GHtmlGraphicClasses.clear(); }

void SetDefaultPngGraphicClass(const UnicodeString& graphicClass) { GDefaultPngGraphicClass = graphicClass; }

const UnicodeString& DefaultPngGraphicClass() { return GDefaultPngGraphicClass; }

} // namespace qzr

// --- numbering lists --------------------------------------------------------------------------------------

namespace qzr {

namespace {

bool IsSeqItem(const TCustomZVItemInfo& item) { return dynamic_cast<const TZVSeqItemInfo*>(&item) != nullptr; }
bool IsMarkerItem(const TCustomZVItemInfo& item) { return dynamic_cast<const TZVMarkerItemInfo*>(&item) != nullptr; }

// Searches the document backwards from index, each item's sub-documents from the last to the first.
TCustomZVItemInfo* FindPrevInside(TCustomZVData& doc, int index, bool (*isOfClass)(const TCustomZVItemInfo&));

TCustomZVItemInfo* FindPrevInSubDocs(TCustomZVItemInfo& item, std::unique_ptr<TZVStoreSubZVData>& position,
                                     TCustomZVData* sub, bool (*isOfClass)(const TCustomZVItemInfo&)) {
  for (; sub; sub = item.GetSubDocument(position, 5)) {
    // The search runs in the working document of each sub-document, starting at its last item.
    // position carries the place between the calls of GetSubDocument, so the caller has to pass
    // the one that belongs to sub.
    TCustomZVData* working = sub->GetWorkingData();
    if (TCustomZVItemInfo* found = FindPrevInside(*working, working->CountItems() - 1, isOfClass)) return found;
  }
  return nullptr;
}

TCustomZVItemInfo* FindPrevInside(TCustomZVData& doc, int index, bool (*isOfClass)(const TCustomZVItemInfo&)) {
  // The start is clamped to the last item. A negative index, as it comes from asking before item
  // 0, runs no round and answers nil.
  for (int i = std::min(index, doc.CountItems() - 1); i >= 0; --i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    if (isOfClass(*item)) return item;
    std::unique_ptr<TZVStoreSubZVData> position;
    if (TCustomZVItemInfo* found = FindPrevInSubDocs(*item, position, item->GetSubDocument(position, 1), isOfClass))
      return found;
  }
  return nullptr;
}

bool WalkDeep(TCustomZVData& doc, TCustomZVData::TZVItemWalkCallback callback, const UnicodeString& text, int value,
              void* owner) {
  bool cont = true;
  for (int i = 0; i < doc.CountItems(); ++i) {
    // The callback sees an item before the items nested in it. Setting cont to false ends the
    // whole walk: the false answer is passed up through the levels, and ForEachItemDeep returns
    // it.
    callback(owner, &doc, i, cont, text, value);
    if (!cont) return false;
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    std::unique_ptr<TZVStoreSubZVData> position;
    for (TCustomZVData* sub = item->GetSubDocument(position, 0); sub; sub = item->GetSubDocument(position, 4))
      if (!WalkDeep(*sub->GetWorkingData(), callback, text, value, owner)) return false;
  }
  return true;
}

} // namespace

TCustomZVItemInfo* TCustomZVData::FindPrevItemOfClass(int index, bool (*isOfClass)(const TCustomZVItemInfo&)) {
  TCustomZVData* doc = this;
  // A containment chain is finite; the guard stops a host whose documents contain each other.
  for (int guard = 0; doc && guard < 10000; ++guard) {
    // Each round searches one level: this document backwards from index, then the earlier
    // sub-documents of the item that holds it, then the same one level further out. For a cell in
    // the table at item 5 that means its earlier cells, then items 4 down to 0.
    if (TCustomZVItemInfo* found = FindPrevInside(*doc, index, isOfClass)) return found;
    std::unique_ptr<TZVStoreSubZVData> position;
    const int owner = doc->GetOwnerItemPosition(position);
    TCustomZVData* outer = doc->GetContainerData();
    if (owner < 0 || !outer || outer == doc || owner >= outer->CountItems()) return nullptr;
    TCustomZVItemInfo* ownerItem = outer->ItemObjectAt(owner);
    if (position)
      if (TCustomZVItemInfo* found =
              FindPrevInSubDocs(*ownerItem, position, ownerItem->GetSubDocument(position, 5), isOfClass))
        return found;
    doc = outer;
    // The owner's other sub-documents were searched just now, so the outer search starts with the
    // item before it.
    index = owner - 1;
  }
  return nullptr;
}

TCustomZVItemInfo* TCustomZVData::FindPrevSeqItem(int index) { return FindPrevItemOfClass(index, IsSeqItem); }
TCustomZVItemInfo* TCustomZVData::FindPrevMarker(int index) { return FindPrevItemOfClass(index, IsMarkerItem); }

bool TCustomZVData::ForEachItemDeep(TZVItemWalkCallback callback, const UnicodeString& text, int value, void* owner) {
  return WalkDeep(*this, callback, text, value, owner);
}

void TCustomZVData::AddSeqItemToList(int index) {
  auto* item = dynamic_cast<TZVSeqItemInfo*>(ItemObjectAt(index));
  if (!item) return;
  TZVSeqList* list = GetSeqList(true);
  // An item already in the list keeps its place. Otherwise the nearest earlier sequence item in
  // the document, nested documents included, shows where it belongs, and prev is nil when there is
  // none. The search starts at index - 1 so that the item does not find itself.
  if (!list || item->PositionInList(list) >= 0) return;
  auto* prev = static_cast<TZVSeqItemInfo*>(FindPrevSeqItem(index - 1));
  RenumberSeqList(*list, InsertIntoSeqList(*list, item, prev));
}

void TCustomZVData::RemoveSeqItemFromList(TCustomZVItemInfo* item, bool noRenumber) {
  auto* seq = dynamic_cast<TZVSeqItemInfo*>(item);
  if (!seq) return;
  TZVSeqList* list = GetSeqList(false);
  const int position = seq->PositionInList(list);
  if (position < 0) return;
  list->Delete(position);
  // The stored index must go with the entry, or the item would still claim a place in the list.
  seq->ListIndexCache = -1;
  if (list->Count() == 0) {
    // A list that has become empty is given up altogether, and list is not used after this call.
    DropSeqList();
    return;
  }
  if (noRenumber) return;
  // The next item of the removed one's name takes over its place in the numbering.
  const UnicodeString name = LowerCase(seq->SequenceName);
  // After the deletion, position is the entry that followed the removed one. Names are compared
  // without regard to case. With Figure, Table, Figure and the first removed, Table now stands at
  // 0 and is passed over, and numbering is renewed from the second Figure at 1.
  for (int i = position; i < list->Count(); ++i)
    if (LowerCase(list->Get(i)->SequenceName) == name) {
      RenumberSeqList(*list, i);
      break;
    }
}

void TCustomZVData::AddMarkerToList(int index, bool fresh) {
  auto* marker = dynamic_cast<TZVMarkerItemInfo*>(ItemObjectAt(index));
  if (!marker) return;
  TZVMarkerList* list = GetMarkerList(true);
  // A fresh marker has just been made and cannot be listed yet, so the lookup is spared. Otherwise
  // a marker that is already listed is left where it is.
  if (!list || (!fresh && MarkerListIndexOf(marker, list) >= 0)) return;
  auto* prev = static_cast<TZVMarkerItemInfo*>(FindPrevMarker(index - 1));
  RecalcMarkerCounters(*list, InsertMarker(*list, marker, prev), ListSheetOf(GetStyleSheet()));
}

void TCustomZVData::RemoveMarkerFromList(TCustomZVItemInfo* item, bool noRenumber) {
  auto* marker = dynamic_cast<TZVMarkerItemInfo*>(item);
  if (!marker) return;
  TZVMarkerList* list = GetMarkerList(false);
  const int position = MarkerListIndexOf(marker, list);
  if (position < 0) return;
  list->Delete(position);
  marker->ListPosition = -1;
  if (list->Count() == 0) {
    DropMarkerList();
    return;
  }
  if (noRenumber) return;
  // The first later marker of the same list is where counting has to be renewed; markers of other
  // lists are passed over. The removed marker can still be read here, because DisposeItem deletes
  // the item after this call.
  for (int i = position; i < list->Count(); ++i)
    if (list->Get(i)->ListIndex == marker->ListIndex) {
      RecalcMarkerCounters(*list, i, ListSheetOf(GetStyleSheet()));
      break;
    }
}

void TCustomZVData::RenumberMarkersFrom(int index, bool create) {
  auto* marker = dynamic_cast<TZVMarkerItemInfo*>(ItemObjectAt(index));
  if (!marker) return;
  TZVMarkerList* list = GetMarkerList(create);
  const int position = MarkerListIndexOf(marker, list);
  // A marker that is not in the list is left alone: this renews numbers and does not add entries,
  // even when create has made a new list.
  if (position >= 0) RecalcMarkerCounters(*list, position, ListSheetOf(GetStyleSheet()));
}

int TCustomZVData::SetListMarker(int itemNo, int listNo, int level, int startFrom, int paraNo, bool reset) {
  const bool inside = itemNo >= 0 && itemNo < CountItems();
  if (inside) {
    // Any item of the paragraph may be given, since the marker belongs in front of its first item.
    // A paragraph made of a full-line item cannot take one and answers -1. A marker that is
    // already there is changed in place and the numbers from it on are renewed.
    itemNo = FirstItemOfPara(itemNo);
    if (ItemObjectAt(itemNo)->HasTrait(1)) return -1;
    if (auto* marker = dynamic_cast<TZVMarkerItemInfo*>(ItemObjectAt(itemNo))) {
      marker->ListIndex = listNo;
      marker->LevelIndex = level;
      marker->RestartAt = startFrom;
      marker->RestartNumbering = reset;
      RenumberMarkersFrom(itemNo, true);
      return itemNo;
    }
  } else {
    itemNo = CountItems();
  }
  auto marker = std::make_unique<TZVMarkerItemInfo>(this, listNo, level, startFrom, reset);
  TZVRawByteString text;
  marker->Inserting(this, text, false);
  if (inside) {
    TCustomZVItemInfo* first = ItemObjectAt(itemNo);
    marker->ParaNo = first->ParaNo;
    // The marker is now the paragraph's first item and carries its number, so the former first
    // item becomes a continuation. Otherwise the marker would stand on a line of its own.
    first->SetContinuesPara(true);
  } else {
    // When appending, the paragraph number is the one given, else that of the last item, else 0 in
    // an empty document. Inside a document paraNo is not used, because the existing paragraph
    // decides.
    marker->ParaNo = paraNo >= 0 ? paraNo : CountItems() > 0 ? ItemObjectAt(CountItems() - 1)->ParaNo : 0;
  }
  TCustomZVItemInfo* raw = marker.release();
  Items().InsertWithText(itemNo, text, raw);
  raw->Inserted(this, itemNo);
  // Joining the numbering comes last, as the search for the marker before it needs the new item in
  // place under its number.
  AddMarkerToList(itemNo, true);
  return itemNo;
}

int TCustomZVData::GetListMarkerInfo(int itemNo, int& listNo, int& level, int& startFrom, bool& reset) {
  if (itemNo < 0 || itemNo >= CountItems()) return -1;
  itemNo = FirstItemOfPara(itemNo);
  auto* marker = dynamic_cast<TZVMarkerItemInfo*>(ItemObjectAt(itemNo));
  // For -1 the four output values are left as the caller set them. Otherwise the answer is the
  // marker's own item number, which may be lower than the one passed in.
  if (!marker) return -1;
  listNo = marker->ListIndex;
  level = marker->LevelIndex;
  startFrom = marker->RestartAt;
  reset = marker->RestartNumbering;
  return itemNo;
}

int TCustomZVData::FindLastSeqOfNames(int position, const std::vector<UnicodeString>& sortedNames) {
  TZVSeqList* list = GetSeqList(false);
  if (!list) return -1;
  // Searches from the end down to the entry after position, so -1 searches the whole list. The
  // names must be sorted, as a binary search is made, and unlike in RemoveSeqItemFromList they are
  // compared with regard to case.
  for (int i = list->Count() - 1; i > position; --i)
    if (std::binary_search(sortedNames.begin(), sortedNames.end(), list->Get(i)->SequenceName)) return i;
  return -1;
}

int TCustomZVData::FindLastMarkerOfLists(int position, const std::vector<int>& listNos) {
  TZVMarkerList* list = GetMarkerList(false);
  if (!list) return -1;
  for (int i = list->Count() - 1; i > position; --i)
    if (std::find(listNos.begin(), listNos.end(), list->Get(i)->ListIndex) != listNos.end()) return i;
  return -1;
}

// --- joining, containment walks and rotation -------------------------------------------------------------

namespace {

bool IsEmptyText(TCustomZVData& doc, int index) {
  return doc.ItemObjectAt(index)->IsTextItem() && doc.RawItemTextAt(index).empty();
}

bool TextStyleBlocksJoin(IZVStyleSheet* sheet, int styleNo) {
  const TZVStyle* style = ListSheetOf(sheet);
  if (!style || styleNo < 0 || styleNo >= style->TextStyles()->Count()) return false;
  // Either protection is enough to block joining: text protected from change or from being joined
  // keeps its item bounds. A style number outside the collection blocks nothing.
  return style->TextStyles()->GetItem(styleNo)->Protection & (zvprModifyProtect | zvprConcateProtect);
}

bool SameUnicodeKind(IZVStyleSheet* sheet, int a, int b) {
  return !sheet || sheet->TextStyleUnicode(a) == sheet->TextStyleUnicode(b);
}

} // namespace

bool TCustomZVData::CanJoinItems(int index, bool allowNonText, bool anyPara) {
  if (index < 0 || index + 1 >= CountItems()) return false;
  return CanJoinPair(index, index + 1, allowNonText, anyPara);
}

// Items ia and ib stand next to each other once the emptied slots between them are gone.
bool TCustomZVData::CanJoinPair(int ia, int ib, bool allowNonText, bool anyPara) {
  TCustomZVItemInfo* a = ItemObjectAt(ia);
  TCustomZVItemInfo* b = ItemObjectAt(ib);
  if (!allowNonText && (!a->IsTextItem() || !b->IsTextItem())) return false;
  const bool samePara = anyPara || b->GetContinuesPara();
  const bool aEmpty = IsEmptyText(*this, ia);
  const bool bEmpty = IsEmptyText(*this, ib);
  // An empty text may vanish beside any item of its paragraph, with one exception: right after a
  // list marker it stays, as it may be what keeps the marker's line, like the one
  // PrepareAppendedItem adds.
  if ((aEmpty || (bEmpty && a->StyleNo != zvsListMarker)) && samePara) {
    // The empty item goes; its checkpoint moves to the kept item, which can take only one.
    const TCustomZVItemInfo* gone = bEmpty ? b : a;
    const TCustomZVItemInfo* kept = bEmpty ? a : b;
    return !(gone->Checkpoint && kept->Checkpoint);
  }
  if (!a->IsTextItem() || !b->IsTextItem() || a->StyleNo != b->StyleNo || !samePara) return false;
  IZVStyleSheet* sheet = GetStyleSheet();
  // Two texts become one only if nothing that belongs to the item as a whole would be lost. A
  // checkpoint on the second one prevents joining because it marks the place before that text,
  // which would end up in the middle of an item.
  if (!SameUnicodeKind(sheet, a->StyleNo, b->StyleNo) || a->Hint != b->Hint || a->Tag != b->Tag || b->Checkpoint)
    return false;
  if (aEmpty || bEmpty) return true;
  return !TextStyleBlocksJoin(sheet, a->StyleNo);
}

void TCustomZVData::JoinItems(int index) {
  // The pair is not tested against CanJoinItems here, so the caller should ask first. Joining
  // moves items and checkpoints, so the numbers in the chain are renewed when something has gone.
  if (JoinPair(index, index + 1, true) >= 0) UpdateCheckpointItemNumbers();
}

// Joins items ia and ib (see CanJoinPair) and answers the index of the one that went, -1 for none. The
// slot of that item is removed, or with erase false only emptied (nil), for the caller to remove later.
int TCustomZVData::JoinPair(int ia, int ib, bool erase) {
  TCustomZVItemInfo* a = ItemObjectAt(ia);
  TCustomZVItemInfo* b = ItemObjectAt(ib);
  auto moveCheckpoint = [&](TCustomZVItemInfo* from, TCustomZVItemInfo* to) {
    // Moves the checkpoint just when the other item has none. Its Prev and Next stay as they are:
    // the two items are neighbours, so the order of the chain does not change.
    if (!from->Checkpoint || to->Checkpoint) return;
    to->Checkpoint = from->Checkpoint;
    to->Checkpoint->ItemInfo = to;
    from->Checkpoint = nullptr;
  };
  int gone = -1;
  if (IsEmptyText(*this, ib)) {
    moveCheckpoint(b, a);
    gone = ib;
  } else if (IsEmptyText(*this, ia)) {
    // The empty first item goes, so the second now stands at the start of what the first began and
    // must take over its break flags. Without that the paragraph or line start would be lost.
    b->CopyBreakOptions(*a);
    moveCheckpoint(a, b);
    gone = ia;
  } else if (a->IsTextItem() && b->IsTextItem() && SameUnicodeKind(GetStyleSheet(), a->StyleNo, b->StyleNo)) {
    // The joined text lives on in the first item with its style, tag and hint. The raw texts can
    // simply be put together because both are stored in the same kind.
    Items().SetItem(ia, RawItemTextAt(ia) + RawItemTextAt(ib));
    gone = ib;
  } else {
    return -1;
  }
  if (erase)
    DeleteItemRange(gone, 1);
  else
    DestroyItemAt(gone, false);
  return gone;
}

void TCustomZVData::JoinItemsInRange(int first, int last) {
  // The range is clamped into the document, so a caller may pass bounds beyond it; a range that is
  // empty after that does nothing.
  first = std::max(first, 0);
  last = std::min(last, CountItems() - 1);
  if (last < first) return;
  auto joinInside = [](TCustomZVItemInfo* item) {
    std::unique_ptr<TZVStoreSubZVData> position;
    for (TCustomZVData* sub = item->GetSubDocument(position, 0); sub; sub = item->GetSubDocument(position, 4))
      sub->JoinAllItems();
  };
  // From the end, each item with the nearest one after it that is still there: the items that go leave
  // their slots empty until one pass removes them all, since removing each at once moved the rest of the
  // list every time. The checkpoints are renumbered once too.
  const bool owned = !SharesItems() && OwnsItemList();
  bool joined = false;
  try {
    // next is the nearest surviving item to the right of c, and not always c + 1. With text A, an
    // empty text and text B at 0 to 2, the pair (1, 2) removes slot 1, and A is then compared with
    // B at 2. This is why CanJoinPair takes both indexes.
    int next = last;
    for (int c = last - 1; c >= first; --c) {
      joinInside(ItemObjectAt(next));
      if (CanJoinPair(c, next, true, false)) {
        const int gone = JoinPair(c, next, !owned);
        if (gone >= 0) {
          joined = true;
          if (!owned) {
            next = c; // removed at once: the survivor is at c
            continue;
          }
          if (gone == c) continue; // the item after stays next
        }
      }
      next = c;
    }
    joinInside(ItemObjectAt(next));
  } catch (...) {
    // Slots emptied so far must not stay in the list once the exception has left, so they are
    // removed and the checkpoints renumbered before it goes on.
    if (joined && owned) FItems->RemoveEmptySlots(first, last + 1);
    if (joined) UpdateCheckpointItemNumbers();
    throw;
  }
  if (joined && owned) FItems->RemoveEmptySlots(first, last + 1);
  if (joined) UpdateCheckpointItemNumbers();
}

int TCustomZVData::FindTopItemHolding(const TCustomZVItemInfo* item, int start) {
  struct Walk {
    static bool Holds(TCustomZVItemInfo* owner, const TCustomZVItemInfo* item, int depth) {
      // Stops the descent after 1000 levels, so that documents containing each other cannot
      // exhaust the stack.
      if (depth > 1000) return false;
      std::unique_ptr<TZVStoreSubZVData> position;
      for (TCustomZVData* sub = owner->GetSubDocument(position, 0); sub; sub = owner->GetSubDocument(position, 4))
        for (int i = 0; i < sub->CountItems(); ++i)
          if (sub->ItemObjectAt(i) == item || Holds(sub->ItemObjectAt(i), item, depth + 1)) return true;
      return false;
    }
  };
  // Answers the item of this document that is the one sought or that holds it at some depth in its
  // sub-documents. A negative start counts as 0, and -1 means that it was not found from start on.
  for (int i = std::max(start, 0); i < CountItems(); ++i)
    if (ItemObjectAt(i) == item || Walk::Holds(ItemObjectAt(i), item, 0)) return i;
  return -1;
}

int TCustomZVData::GetEffectiveRotation(bool ignoreOwn) {
  // The sum over the whole chain: a cell turned by 90 degrees inside one turned by 270 is upright. (Only
  // the document's own rotation for a contained document, as once written, contradicts that.)
  (void)ignoreOwn;
  int sum = 0;
  int guard = 0;
  for (TCustomZVData* d = this; d && guard < 10000; d = d->GetContainerData(), ++guard) {
    // Each document adds 0 to 270 degrees to a sum below 360, so taking 360 off once is enough to
    // stay in range. The example above, 90 and 270, comes back to 0. The answer is in quarter
    // turns, 0 to 3.
    sum += (d->GetContentRotation() & 3) * 90;
    if (sum >= 360) sum -= 360;
  }
  return sum / 90;
}

bool TCustomZVData::HasRotation() {
  // Asks whether some document of the chain is turned, not whether the result is: turns of 90 and
  // 270 degrees cancel out in GetEffectiveRotation but still answer true here.
  int guard = 0;
  for (TCustomZVData* d = this; d && guard < 10000; d = d->GetContainerData(), ++guard)
    if (d->GetContentRotation() != 0) return true;
  return false;
}

// ----- styles in use -----------------------------------------------------------------------------------------

void TCustomZVData::MarkStylesInUse(TZVDeleteUnusedStylesData& data) {
  IZVStyleSheet* sheet = GetStyleSheet();
  // The order matters: data is set up for the sheet first, then the items flag the styles they
  // use, and the sheet adds the dependent ones last, when the flags they follow from are there.
  data.Init(sheet);
  FlagItemsUsedStyles(data);
  if (sheet) sheet->MarkDependentStyles(data);
}

void TCustomZVData::FlagItemsUsedStyles(TZVDeleteUnusedStylesData& data) {
  for (int i = 0; i < FItems->Count(); ++i)
    if (const TCustomZVItemInfo* item = FItems->GetObject(i)) item->FlagUsedStyles(data);
}

void TCustomZVData::RenumberItemsStyles(const TZVDeleteUnusedStylesData& data) {
  // Uses the data that FlagItemsUsedStyles helped to fill. Nil slots are skipped here as they are
  // there.
  for (int i = 0; i < FItems->Count(); ++i)
    if (TCustomZVItemInfo* item = FItems->GetObject(i)) item->RenumberStyles(data);
}

void TCustomZVData::ConvertItemsToUnits(uint8_t units, IZVStyleSheet* styleSheet, bool recursive) {
  if (!recursive) return;
  // The conversion works on the working document's items, which may not be those of this object.
  // Without recursive nothing is converted.
  TCustomZVData* working = GetWorkingData();
  for (int i = 0; i < working->CountItems(); ++i)
    if (TCustomZVItemInfo* item = working->ItemObjectAt(i)) item->ConvertToUnits(units, styleSheet, true);
}

// --- style merging that reports each added style to the document ---------------------------------

void TCustomZVInfos::MergeStyles(const TCustomZVInfos& source, int mode, TZVIntegerList& mapping,
                                 const TZVIntegerList* textMapping, TCustomZVData* document) {
  // Without a document there is nobody to tell, and the plain merge runs. Otherwise the callback
  // passes the styles handed to it on to ReportStyleAdded, which forwards them to the outermost
  // document. The callback keeps a plain pointer, so document has to live until the merge is done.
  if (!document) {
    MergeStyles(source, mode, mapping, textMapping);
    return;
  }
  MergeStyles(source, mode, mapping, textMapping,
              [document](TCustomZVInfo& style, int) { document->ReportStyleAdded(&style); });
}

} // namespace qzr
