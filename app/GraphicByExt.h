// Pictures made from bytes and a file extension, as notes name them ("Attach:\17.png") or as files on disk
// carry them. The model's own classes take the extensions they know; every other extension goes to the
// platform's image readers, whose result becomes a bitmap with alpha.
#pragma once

#include "document/graphics/Graphics.h"
#include "platform/Classes.h"
#include "platform/Strings.h"

#include <memory>

namespace qzr {

// A new picture loaded from the stream's position to its end. The extension (with its dot) is compared
// lower-cased: ".bmp", ".ico", ".gif", ".png", ".jpg"/".jpeg", ".emf"/".wmf" make the model's classes and
// raise EInvalidGraphic for bytes they cannot decode; any other extension is read by the platform's image
// readers into a TBitmap (pf32bit), and gives nil when they cannot decode it.
std::unique_ptr<TGraphic> CreateGraphicByExt(TStream& Stream, const UnicodeString& Ext);

// The same for bytes in memory.
std::unique_ptr<TGraphic> CreateGraphicByExt(std::span<const uint8_t> Bytes, const UnicodeString& Ext);

} // namespace qzr
