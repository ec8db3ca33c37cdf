// The DocX of breaks (a VML horizontal rule) and tabs.
#include "document/io/ZVDocX.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/style/ZVStyle.h"
#include "platform/TextCase.h"

namespace qzr {

void TZVBreakItemInfo::WriteDocX(TStream& stream, TCustomZVData* zvData, bool, TZVDocXSavingData& savingData, int) {
  AnsiString fill, shade;
  // Style 2 has a fixed grey fill and ignores Color; the other styles use Color, or black for
  // clNone, and switch shading off. The literals carry their own quotes because fillcolor= is
  // written without them.
  if (Style == 2) {
    fill = "\"#a0a0a0\"";
  } else {
    fill = Color == clNone ? AnsiString("\"#000000\"") : AnsiLowerCase(HtmlColorText(Color, true));
    shade = " o:hrnoshade=\"t\"";
  }
  const auto* sheet = zvData ? dynamic_cast<const TZVStyle*>(zvData->GetStyleSheet()) : nullptr;
  // Without a TZVStyle sheet the line width is taken as pixels, so 3 gives "3px".
  const AnsiString height = sheet ? sheet->LengthToCss(LineWidth) : AnsiString(std::to_string(LineWidth) + "px");
  // Every rule of the package has its own id.
  ++savingData.RuleCounter;
  // The rule is a rectangle of zero width: o:hr and o:hrstd make it a standard horizontal rule,
  // and only its height comes from the item.
  WriteStringToStream(stream, "<w:pict><v:rect id=\"hr" + std::to_string(savingData.RuleCounter) +
                                  "\" style=\"width:0;height:" + height +
                                  "\" o:hralign=\"center\" o:hrstd=\"t\"" + shade + " o:hr=\"t\" fillcolor=" + fill +
                                  " stroked=\"f\"/></w:pict>");
}

void TZVTabItemInfo::WriteDocX(TStream& stream, TCustomZVData*, bool, TZVDocXSavingData&, int) {
  WriteStringToStream(stream, "<w:tab/>");
}

} // namespace qzr
