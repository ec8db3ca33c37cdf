// Controls, the RTF half: the host says what stands for the control.
#include "document/model/ZVItemControl.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVUni.h"
#include "document/base/ZVFMisc.h"
#include "platform/CodePages.h"

namespace qzr {

void TZVControlItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  if (!zvData) return;
  const UnicodeString text = zvData->AskSaveComponentToFile(u"", Control.get(), zvsfRTF);
  if (text.empty()) return;
  // The host's text is RTF code; what it holds beyond ASCII is made 8-bit in the system code page and
  // escaped, so that the output stays 7-bit.
  const AnsiString code = RtfEncodeAnsi(RawUnicodeToAnsi(GetACP(), UnicodeToRawString(text)), true, false, false);
  const bool hidden = args.Hidden || Hidden;
  WriteStringToStream(stream, hidden ? "{\\v" + code + "}" : code);
}

} // namespace qzr
