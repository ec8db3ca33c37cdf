// The root document of a rich-text control: its answers and the events it raises.
#include "document/model/ZVRootData.h"

#include "document/model/ZVFuncs.h"

namespace qzr {

TZevoVeveZVData::TZevoVeveZVData() = default;

TZevoVeveZVData::~TZevoVeveZVData() {
  // Cleared here, while the root's own answers (item-action events) are still those of this class.
  try {
    ClearItems();
  } catch (...) {
  }
}

void TZevoVeveZVData::ReportItemAction(TZVItemAction action, TCustomZVItemInfo* item, TZVRawByteString& text,
                                       TCustomZVData* zvData) {
  if (OnItemAction) OnItemAction(this, action, item, text, zvData);
}

void TZevoVeveZVData::RaiseControlAction(TZVControlAction action, TCustomZVItemInfo* item, int itemNo,
                                         TCustomZVData* zvData) {
  if (OnControlAction) OnControlAction(this, action, item, itemNo, zvData);
}

void TZevoVeveZVData::ReportProgress(TZVLongOperation operation, TZVProgressStage stage, int percentDone) {
  if (OnProgress) OnProgress(this, operation, stage, percentDone);
}

UnicodeString TZevoVeveZVData::AskURL(int id) {
  UnicodeString url;
  if (OnURLNeeded) OnURLNeeded(this, id, url);
  return url;
}

void TZevoVeveZVData::AskWriteHyperlink(int id, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                                        UnicodeString& target, UnicodeString& extras) {
  target.clear();
  extras.clear();
  TCustomZVItemInfo* item = nullptr;
  if (zvData && itemNo >= 0 && itemNo < zvData->CountItems()) item = zvData->ItemObjectAt(itemNo);
  if (item && !item->Hint.empty()) {
    // The hint becomes an attribute of the output: a title in HTML, a field switch in RTF, a tooltip in DocX.
    const int kind = format == zvsfHTML ? 1 : format == zvsfRTF ? 2 : format == zvsfDocX ? 4 : 0;
    if (kind) extras = MakeHintAttribute(kind, item->Hint);
  }
  if (OnWriteHyperlink && (!PageHost || PageHost->AllowWriteHyperlink()))
    OnWriteHyperlink(this, id, zvData, itemNo, format, target, extras);
  else if (OnURLNeeded)
    target = AskURL(id);
  else if (item)
    target = item->Tag;
}

TGraphic* TZevoVeveZVData::AskZVFPicture(const UnicodeString& name, TCustomZVItemInfo* item, int index1, int index2) {
  TGraphic* picture = nullptr;
  if (OnZVFPictureNeeded) OnZVFPictureNeeded(this, name, item, index1, index2, picture);
  return picture;
}

void TZevoVeveZVData::AskItemHint(TCustomZVData* zvData, int itemNo, UnicodeString& hint) {
  if (OnItemHint) OnItemHint(this, zvData, itemNo, hint);
}

void TZevoVeveZVData::ExecuteItemJump(int jumpId) {
  if (OnJump) OnJump(this, jumpId);
}

} // namespace qzr
