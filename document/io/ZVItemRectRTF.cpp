// Pictures, the RTF half.
#include "document/model/ZVItemRect.h"

#include "document/io/ZVRTFPictureWriter.h"
#include "document/model/CZVData.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

// The \v group opened before the picture closes after it, so the hidden formatting ends there.
// Without a document the picture is still written, with a null style sheet and option flags of 0.
void TZVGraphicItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  const bool hidden = args.Hidden || Hidden;
  if (hidden) WriteStringToStream(stream, "{\\v");
  const auto* sheet = zvData ? dynamic_cast<const TZVStyle*>(zvData->GetStyleSheet()) : nullptr;
  RTFWritePicture(stream, sheet, Image, Animator.get(), zvData ? zvData->GetRTFOptionFlags() : 0, ImageHeight,
                  ImageWidth);
  if (hidden) WriteStringToStream(stream, "}");
}

} // namespace qzr
