// The DocX of a control: the host's run content, or nothing.
#include "document/io/ZVDocX.h"
#include "document/model/ZVItemControl.h"

namespace qzr {

void TZVControlItemInfo::WriteDocX(TStream& stream, TCustomZVData* zvData, bool, TZVDocXSavingData&, int) {
  if (!zvData) return;
  const UnicodeString code = zvData->AskSaveComponentToFile({}, Control.get(), zvsfDocX);
  // The host gives WordprocessingML run content, written as it comes.
  if (!code.empty()) WriteStringToStream(stream, Utf16ToUtf8(code));
}

} // namespace qzr
