// The DocX of a numbered sequence: a SEQ field around the label's run.
#include "document/io/ZVDocX.h"
#include "document/model/ZVSeqItem.h"

namespace qzr {

namespace {

AnsiString TextElement(const UnicodeString& text) {
  const AnsiString t = DocxXmlText(text);
  const bool preserve = !t.empty() && (t.front() == ' ' || t.back() == ' ');
  return AnsiString("<w:t") + (preserve ? " xml:space=\"preserve\"" : "") + ">" + t + "</w:t>";
}

// A run of the text the format puts before or after the number, nothing when there is none.
AnsiString SideRun(const UnicodeString& text) { return text.empty() ? AnsiString() : "<w:r>" + TextElement(text) + "</w:r>"; }

} // namespace

void TZVSeqItemInfo::WriteDocXFieldStart(TStream& stream, TCustomZVData*, TZVDocXSavingData&, int) {
  static const char* const types[] = {"", " \\* alphabetic", " \\* ALPHABETIC", " \\* roman", " \\* ROMAN"};
  const char* type = NumberingType <= zvseqUpperRoman ? types[NumberingType] : "";
  const AnsiString restart = RestartNumbering ? " \\r " + std::to_string(StartValue) : AnsiString();
  UnicodeString before, number, after;
  LabelParts(before, number, after);
  WriteStringToStream(stream, SideRun(before) + "<w:fldSimple w:instr=\" SEQ " + DocxXmlAttr(SequenceName) + type + restart +
                                  " \\* MERGEFORMAT \">");
}

void TZVSeqItemInfo::WriteDocXFieldEnd(TStream& stream, TCustomZVData*, TZVDocXSavingData&, int) {
  UnicodeString before, number, after;
  LabelParts(before, number, after);
  WriteStringToStream(stream, "</w:fldSimple>" + SideRun(after));
}

void TZVSeqItemInfo::WriteDocX(TStream& stream, TCustomZVData*, bool, TZVDocXSavingData&, int) {
  UnicodeString before, number, after;
  LabelParts(before, number, after);
  WriteStringToStream(stream, TextElement(number));
}

} // namespace qzr
