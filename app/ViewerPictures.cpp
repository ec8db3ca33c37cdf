/*
 * Passes picture class names to two separate registries, one for reading notes, one for HTML
 * export.
 */
#include "app/ViewerPictures.h"

#include "document/graphics/Graphics.h"
#include "document/model/CZVData.h"

namespace qzr {

void RegisterViewerPictureClasses() {
  RegisterGraphicClass(u"TGIFImage");
  RegisterGraphicClass(u"TPngImage");
}

void RegisterViewerHtmlPictureClasses() {
  // JPEG appears only here because the model already knows it.
  for (const char16_t* graphicClass : {u"TGIFImage", u"TPngImage", u"TJPEGImage"})
    RegisterHtmlGraphicClass(graphicClass);
  SetDefaultPngGraphicClass(u"TPngImage");
}

} // namespace qzr
