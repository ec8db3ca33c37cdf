// Part of TCustomZVData: appending breaks and bullets, and the type-checked access to the properties of
// rectangle and control items.
#include "document/model/CZVData.h"

#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"

namespace qzr {

// Appends a break whose ParaNo is fixed at 0, so unlike a bullet it leaves the caller no choice of
// paragraph. Fields are set before AppendItemObject, because item is empty once it has been moved.
void TCustomZVData::AppendBreakTagged(uint8_t width, uint8_t style, TColor color, const TZVTag& tag) {
  auto item = std::make_unique<TZVBreakItemInfo>(this, width, style, color);
  item->ParaNo = 0;
  item->Tag = tag;
  AppendItemObject({}, std::move(item));
}

void TCustomZVData::AppendBreak(const TZVTag& tag) { AppendBreakTagged(1, zvbsLine, clNone, tag); }

// The bullet's name is stored as its item text, while the picture is given by imageList and
// imageIndex together.
void TCustomZVData::AppendBulletTagged(const TZVRawByteString& name, int imageIndex, const TZVTag& tag, int paraNo,
                                       TCustomImageList* imageList) {
  auto item = std::make_unique<TZVBulletItemInfo>(this, zvvaBaseline, imageList, imageIndex);
  item->ParaNo = paraNo;
  item->Tag = tag;
  AppendItemObject(name, std::move(item));
}

// Mind the argument order: imageList comes before paraNo here, but after it in AppendBulletTagged.
void TCustomZVData::AppendBullet(const TZVRawByteString& name, int imageIndex, TCustomImageList* imageList,
                                 int paraNo) {
  AppendBulletTagged(name, imageIndex, {}, paraNo, imageList);
}

TZVVAlign TCustomZVData::GetItemVAlign(int index) const { return CheckItemClass<TZVRectItemInfo>(index).VAlign; }

// Writes straight into the item through the checked reference; no new layout is started from here.
void TCustomZVData::SetItemVAlign(int index, TZVVAlign vAlign) { CheckItemClass<TZVRectItemInfo>(index).VAlign = vAlign; }

// The class check runs before the first output is assigned. The control is handed out as a plain
// pointer while the item keeps ownership, so the caller must not delete it or keep it longer than
// the item does.
void TCustomZVData::GetControlInfo(int index, TZVRawByteString& name, TZVControl*& control, TZVVAlign& vAlign,
                                   TZVTag& tag) const {
  const TZVControlItemInfo& item = CheckItemClass<TZVControlItemInfo>(index);
  name = RawItemTextAt(index);
  control = item.Control.get();
  vAlign = item.VAlign;
  tag = item.Tag;
}

} // namespace qzr
