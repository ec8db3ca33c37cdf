// Breaks and tabs, the RTF half.
#include "document/model/ZVItemBreakTab.h"

#include "document/model/CZVData.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

// Has to run before WriteRTF, which looks the colour up in the same tables and falls back to index
// 0 when it is not found.
void TZVBreakItemInfo::CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList*, TCustomZVData*) {
  if (tables) tables->AddColor(Color);
}

void TZVBreakItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  const int colorIndex = Color == clNone || !args.Tables ? 0 : std::max(0, args.Tables->IndexOfColor(Color));
  AnsiString nest;
  if (args.Level == 1) nest = "\\intbl\\itap1";
  if (args.Level > 1) nest = "\\itap" + AnsiIntToStr(args.Level);
  const auto* sheet = zvData ? dynamic_cast<const TZVStyle*>(zvData->GetStyleSheet()) : nullptr;
  const int width = sheet ? sheet->LengthToTwips(LineWidth) : TZVStyle::PixelsToTwips(LineWidth);
  const bool hidden = args.Hidden || Hidden;
  AnsiString r;
  if (hidden) r += "{\\v";
  // The rule is the bottom border of an empty paragraph in 3-point type (\fs counts half points).
  // The second \pard stops the border from passing to the text that follows, and nest is repeated
  // because \pard also resets the table level.
  r += "\\pard" + nest + "\\plain\\fs6\\brdrb\\brdrs\\brdrw" + AnsiIntToStr(width) + "\\brdrcf" +
       AnsiIntToStr(colorIndex) + "\\par\\pard" + nest;
  if (hidden) r += "}";
  WriteStringToStream(stream, r);
}

void TZVTabItemInfo::WriteRTF(TStream& stream, TCustomZVData*, const TZVRTFItemWriteArgs& args) {
  // The blank ends the control word, so that following letters are not read as part of it; in the
  // hidden form the closing brace does this.
  WriteStringToStream(stream, args.Hidden || Hidden ? "{\\v\\tab}" : "\\tab ");
}

} // namespace qzr
