// The DocX of bullets and hotspots: the image-list image as a drawing, stored once per list and index.
#include "document/io/ZVDocX.h"
#include "document/model/ZVItemBullet.h"
#include "document/style/ZVStyle.h"

namespace qzr {

void TZVBulletItemInfo::WriteDocX(TStream& stream, TCustomZVData* zvData, bool, TZVDocXSavingData& savingData, int) {
  const auto* sheet = zvData ? dynamic_cast<const TZVStyle*>(zvData->GetStyleSheet()) : nullptr;
  ++savingData.DrawingCounter;
  AnsiString relationId, fileName;
  savingData.AddImageListImage(ImageList, ImageIndex, relationId, fileName);
  if (relationId.empty() || !sheet) {
    WriteStringToStream(stream, "<w:t/>");
    return;
  }
  DocXWriteDrawing(stream, DocxXmlAttr(Utf8ToUtf16(fileName)), relationId, savingData.DrawingCounter,
                   sheet->LengthToEmu(OuterHSpacing), sheet->LengthToEmu(OuterVSpacing), VAlign,
                   sheet->LengthToEmu(sheet->PixelsToLength(ImageList->GetHeight())),
                   sheet->LengthToEmu(sheet->PixelsToLength(ImageList->GetWidth())), Alt);
}

} // namespace qzr
