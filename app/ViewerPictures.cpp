#include "app/ViewerPictures.h"

#include "document/graphics/Graphics.h"

namespace qzr {

void RegisterViewerPictureClasses() {
  RegisterGraphicClass(u"TGIFImage");
  RegisterGraphicClass(u"TPngImage");
}

} // namespace qzr
