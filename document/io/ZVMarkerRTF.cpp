// List markers, the RTF half: the marker before its paragraph's text and the list overrides it needs.
#include "document/model/ZVMarker.h"

#include "document/io/ZVRTFPictureWriter.h"
#include "document/io/ZVRTFWriter.h"
#include "document/model/CZVData.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"
#include "platform/Format.h"

namespace qzr {

// Image-list counters are left out: they are written as pictures and need no list override for a
// restart. Without a document the item's home document supplies the style sheet.
bool TZVMarkerItemInfo::RestartsCountedLevel(TCustomZVData* zvData) const {
  if (!RestartNumbering || ListIndex < 0 || LevelIndex < 0) return false;
  const TZVListLevel* level = GetLevelInfo(ListSheetOf(zvData ? zvData : FHome));
  return level && level->IsCounted() && level->ListType != zvlstImageListCounter;
}

void TZVMarkerItemInfo::CollectRTFTableEntries(TCustomZVRTFTables*, TZVIntegerList* overrideCounts,
                                               TCustomZVData* zvData) {
  // Runs before the header is written and counts one extra override for each restarting marker, so
  // the header can declare as many as WriteRTF will number.
  if (!overrideCounts || !RestartsCountedLevel(zvData) || ListIndex >= overrideCounts->Count()) return;
  overrideCounts->Put(ListIndex, overrideCounts->Get(ListIndex) + 1);
}

// Writes the visible marker first and then the list reference. A marker without a level writes
// neither.
void TZVMarkerItemInfo::WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {
  TZVStyle* sheet = ListSheetOf(zvData ? zvData : FHome);
  const TZVListLevel* level = GetLevelInfo(sheet);
  if (!level) return;
  switch (level->ListType) {
  case zvlstPicture:
    RTFWritePicture(stream, sheet, level->Picture(), nullptr, zvData ? zvData->GetRTFOptionFlags() : 0, 0, 0);
    break;
  case zvlstImageList:
  case zvlstImageListCounter: {
    int index = level->ImageIndex;
    // Number 1 shows the level's first image, so number 3 is ImageIndex plus 2.
    if (level->ListType == zvlstImageListCounter) index += MarkerNumber - 1;
    RTFWriteImageListPicture(stream, LevelImageList(*level, zvData), index, zvData ? zvData->GetRTFOptionFlags() : 0);
    break;
  }
  default: {
    // With override numbers the text goes into a \listtext group, which readers that know lists
    // skip in favour of their own numbering. Without them it is plain text that every reader
    // shows.
    const bool counters = args.ListOverrideNumbers && args.FirstListOverrideNumbers;
    WriteStringToStream(stream, counters ? "{\\listtext\\pard\\plain" : "{\\pard\\plain");
    TCustomZVRTFTables none;
    RtfWriteMarkerFont(stream, *const_cast<TZVListLevel*>(level)->Font(), args.Tables ? *args.Tables : none, sheet);
    WriteStringToStream(stream, " ");
    const UnicodeString text = level->ListType == zvlstUnicodeBullet ? level->FormatStringW : MarkerText;
    const bool duplicate = zvData && (zvData->GetRTFOptionFlags() & zvrtfDuplicateUnicode);
    WriteStringToStream(stream,
                        RtfEncodeUnicodeEx(text, sheet ? sheet->FDefCodePage : 0, duplicate, false, false, false));
    WriteStringToStream(stream, "\\tab}");
    break;
  }
  }
  // Without both number lists there is no list table to refer to, and the marker's text or picture
  // has to do.
  if (!args.ListOverrideNumbers || !args.FirstListOverrideNumbers) return;
  if (ListIndex >= args.ListOverrideNumbers->Count() || ListIndex >= args.FirstListOverrideNumbers->Count()) return;
  int32_t number;
  // The same test as the count of overrides made before the header, so that numbers and overrides agree.
  if (RestartsCountedLevel(zvData)) {
    // The stored number is the last one given out for this list: with 5 stored this marker gets
    // \ls6, and the next restart \ls7.
    number = args.ListOverrideNumbers->Get(ListIndex) + 1;
    args.ListOverrideNumbers->Put(ListIndex, number);
  } else {
    // A marker that does not restart refers to its list's first override and uses up no number.
    number = args.FirstListOverrideNumbers->Get(ListIndex);
  }
  WriteStringToStream(stream, "\\ls" + AnsiIntToStr(number) + "\\ilvl" + AnsiIntToStr(LevelIndex) + " ");
}

} // namespace qzr
