// Bullets and hotspots, the RTF half.
#include "document/model/ZVItemBullet.h"

#include "document/io/ZVRTFPictureWriter.h"
#include "document/model/CZVData.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVBulletItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  const bool hidden = args.Hidden || Hidden;
  // The group confines \v to the picture; without it the text after the bullet would be hidden
  // too.
  if (hidden) WriteStringToStream(stream, "{\\v");
  RTFWriteImageListPicture(stream, ImageList, ImageIndex, zvData ? zvData->GetRTFOptionFlags() : 0);
  if (hidden) WriteStringToStream(stream, "}");
}

} // namespace qzr
