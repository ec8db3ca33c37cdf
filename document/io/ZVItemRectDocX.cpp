// The DocX of pictures: the picture stored under word/media and an inline or anchored drawing.
#include "document/graphics/Graphics.h"
#include "document/io/ZVDocX.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"

namespace qzr {

void TZVGraphicItemInfo::WriteDocX(TStream& stream, TCustomZVData* zvData, bool, TZVDocXSavingData& savingData, int) {
  const auto* sheet = zvData ? dynamic_cast<const TZVStyle*>(zvData->GetStyleSheet()) : nullptr;
  if (!Image || !sheet) return;
  // A bitmap goes as PNG, which every consumer reads; other pictures keep their own format.
  const TGraphic* picture = Image;
  std::unique_ptr<TPngImage> png;
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(Image)) {
    png = std::make_unique<TPngImage>();
    png->Assign(*bitmap);
    picture = png.get();
  }
  const int32_t width = ImageWidth >= 1 ? ImageWidth : sheet->PixelsToLength(picture->GetWidth());
  const int32_t height = ImageHeight >= 1 ? ImageHeight : sheet->PixelsToLength(picture->GetHeight());
  ++savingData.ImageCounter;
  ++savingData.DrawingCounter;
  const AnsiString fileName =
      "img" + std::to_string(savingData.ImageCounter) + "." + Utf16ToUtf8(picture->DefaultExtension());
  auto& images = savingData.CurrentCatalog().GetImageTargets();
  images.push_back(fileName);
  savingData.AddMediaFile(*picture, fileName);
  DocXWriteDrawing(stream, DocxXmlAttr(Utf8ToUtf16(fileName)), "prId" + std::to_string(images.size()),
                   savingData.DrawingCounter, sheet->LengthToEmu(OuterHSpacing), sheet->LengthToEmu(OuterVSpacing),
                   VAlign, sheet->LengthToEmu(height), sheet->LengthToEmu(width), Alt);
}

} // namespace qzr
