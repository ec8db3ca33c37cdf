// Labels, the RTF half.
#include "document/model/ZVLabelItem.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVLabelItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  const bool hidden = args.Hidden || Hidden;
  // Without a document the code page is 0 and duplication is off. Hidden text gets a group of its
  // own, so that \v ends with the label.
  const int codePage = zvData ? zvData->CodePageOfStyle(GetTextStyleNo()) : 0;
  const bool duplicate = zvData && (zvData->GetRTFOptionFlags() & zvrtfDuplicateUnicode);
  const AnsiString text = RtfEncodeUnicodeEx(LabelText, codePage, duplicate, false, false, false);
  WriteStringToStream(stream, hidden ? "{\\v" + text + "}" : text);
}

} // namespace qzr
