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

// A run of the text the format puts before or after the number, nothing when there is none: it takes the
// number's run properties, so that brackets of a hidden or bold label are hidden or bold with it.
AnsiString SideRun(const UnicodeString& text, const TZVDocXSavingData& data) {
  return text.empty() ? AnsiString() : "<w:r>" + data.RunProperties + TextElement(text) + "</w:r>";
}

} // namespace

void TZVSeqItemInfo::WriteDocXFieldStart(TStream& stream, TCustomZVData*, TZVDocXSavingData& data, int) {
  static const char* const types[] = {"", " \\* alphabetic", " \\* ALPHABETIC", " \\* roman", " \\* ROMAN"};
  const char* type = NumberingType <= zvseqUpperRoman ? types[NumberingType] : "";
  const AnsiString restart = RestartNumbering ? " \\r " + std::to_string(StartValue) : AnsiString();
  UnicodeString before, number, after;
  LabelParts(before, number, after);
  WriteStringToStream(stream, SideRun(before, data) + "<w:fldSimple w:instr=\" SEQ " + DocxXmlAttr(SequenceName) + type + restart +
                                  " \\* MERGEFORMAT \">");
}

void TZVSeqItemInfo::WriteDocXFieldEnd(TStream& stream, TCustomZVData*, TZVDocXSavingData& data, int) {
  UnicodeString before, number, after;
  LabelParts(before, number, after);
  WriteStringToStream(stream, "</w:fldSimple>" + SideRun(after, data));
}

void TZVSeqItemInfo::WriteDocX(TStream& stream, TCustomZVData*, bool, TZVDocXSavingData&, int) {
  UnicodeString before, number, after;
  LabelParts(before, number, after);
  WriteStringToStream(stream, TextElement(number));
}

} // namespace qzr
