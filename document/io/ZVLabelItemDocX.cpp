// The DocX of a label: its text in the run the writer opens.
#include "document/io/ZVDocX.h"
#include "document/model/ZVLabelItem.h"

namespace qzr {

void TZVLabelItemInfo::WriteDocX(TStream& stream, TCustomZVData*, bool, TZVDocXSavingData&, int) {
  const AnsiString text = DocxXmlText(LabelText);
  const bool preserve = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  WriteStringToStream(stream, AnsiString("<w:t") + (preserve ? " xml:space=\"preserve\"" : "") + ">" + text + "</w:t>");
}

} // namespace qzr
