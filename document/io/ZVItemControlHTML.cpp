// The HTML of control items: what the host gives for the control.
#include "document/model/CZVData.h"
#include "document/model/ZVItemControl.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVControlItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  if (!zvData) return;
  const UnicodeString code = zvData->AskSaveComponentToFile(args.Path, Control.get(), zvsfHTML);
  if (!code.empty()) WriteStringToStream(stream, EncodeHtmlText(code, args.SaveOptions, zvData->GetStyleSheet()));
}

} // namespace qzr
