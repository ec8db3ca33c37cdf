// Numbered sequences, the RTF half: a SEQ field whose result is the current number.
#include "document/model/ZVSeqItem.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVSeqItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  IZVStyleSheet* sheet = zvData ? zvData->GetStyleSheet() : nullptr;
  const int codePage = sheet ? sheet->DefCodePage() : 0;
  const bool duplicate = zvData && (zvData->GetRTFOptionFlags() & zvrtfDuplicateUnicode);
  static const char* const switches[] = {"", " \\\\* alphabetic", " \\\\* ALPHABETIC", " \\\\* roman", " \\\\* ROMAN"};
  const TZVSeqType type = GetNumberType();
  const AnsiString typeSwitch = type <= zvseqUpperRoman ? switches[type] : "";
  const AnsiString restart = RestartNumbering ? " \\\\r " + AnsiIntToStr(StartValue) : AnsiString();
  // The text the format puts around the number stays outside the field: a reader that computes the
  // field again writes only the number.
  UnicodeString before, number, after;
  LabelParts(before, number, after);
  auto group = [&](const UnicodeString& text) {
    return text.empty() ? AnsiString() : "{" + RtfEncodeUnicode(text, codePage, duplicate) + "}";
  };
  const AnsiString field = group(before) + "{\\field{\\*\\fldinst {SEQ " +
                           RtfEncodeUnicode(SequenceName, codePage, duplicate) + typeSwitch + restart +
                           " \\\\* MERGEFORMAT }}{\\fldrslt {" + RtfEncodeUnicode(number, codePage, duplicate) +
                           "}}}" + group(after);
  WriteStringToStream(stream, args.Hidden || Hidden ? "{\\v" + field + "}" : field);
}

} // namespace qzr
