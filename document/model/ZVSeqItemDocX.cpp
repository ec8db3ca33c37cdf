// The DocX of a numbered sequence: a SEQ field around the label's run.
#include "document/io/ZVDocX.h"
#include "document/model/ZVSeqItem.h"

namespace qzr {

void TZVSeqItemInfo::WriteDocXFieldStart(TStream& stream, TCustomZVData*, TZVDocXSavingData&, int) {
  // The position in this table is the numbering type's value, and the entry at 0 is empty, so that
  // type adds no format switch.
  static const char* const types[] = {"", " \\* alphabetic", " \\* ALPHABETIC", " \\* roman", " \\* ROMAN"};
  const char* type = NumberingType <= zvseqUpperRoman ? types[NumberingType] : "";
  const AnsiString restart = RestartNumbering ? " \\r " + std::to_string(StartValue) : AnsiString();
  // With SequenceName "fig", numbering type 3 and a restart at 5 the field reads SEQ fig \* roman
  // \r 5 \* MERGEFORMAT.
  WriteStringToStream(stream, "<w:fldSimple w:instr=\" SEQ " + DocxXmlAttr(SequenceName) + type + restart +
                                  " \\* MERGEFORMAT \">");
}

void TZVSeqItemInfo::WriteDocXFieldEnd(TStream& stream, TCustomZVData*, TZVDocXSavingData&, int) {
  WriteStringToStream(stream, "</w:fldSimple>");
}

} // namespace qzr
