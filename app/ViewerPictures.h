#pragma once

namespace qzr {

// Notes written by the editor may hold GIF and PNG pictures by class name; the model alone knows only
// bitmaps, icons, metafiles and JPEG. The viewer, and every tool that reads notes as it does, adds these.
void RegisterViewerPictureClasses();

} // namespace qzr
