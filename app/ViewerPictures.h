#pragma once

namespace qzr {

// Notes written by the editor may hold GIF and PNG pictures by class name; the model alone knows only
// bitmaps, icons, metafiles and JPEG. The viewer, and every tool that reads notes as it does, adds these.
void RegisterViewerPictureClasses();
// The viewer's exports keep GIF, PNG and JPEG pictures as they are in HTML, and take PNG as its PNG class.
void RegisterViewerHtmlPictureClasses();

} // namespace qzr
