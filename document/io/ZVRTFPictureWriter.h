// Pictures in RTF: the "{\pict ...}" group of a picture item, a list level's picture or an image-list
// image. PNG, JPEG and metafile bytes go out as they are (each under its option); anything else is drawn
// over white into a metafile of our own making (a placeable header, the header, one stretch-DIB record
// and the end record), which every RTF reader shows, or under zvrtfSaveEMFDefault into an enhanced one
// (the header, one stretch-DIB record, the end of file). GIF frames are decoded with giflib.
#pragma once

#include "document/model/CZVData.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TStream;
class TGraphic;
class TBitmap;
class TZVStyle;
class TCustomImageList;
class TZVAnimator;

// One "{\pict" group; nothing for a nil or empty picture. width and height are the goal size in the
// sheet's units, 0 for the picture's own.
void RTFWritePicture(TStream& stream, const TZVStyle* sheet, const TGraphic* graphic, const TZVAnimator* animator,
                     TZVRTFOptions options, int32_t height, int32_t width);
// The picture's bytes without their first skip bytes: "{\bin%d ...}" with zvrtfSavePicturesBinary, else
// upper-case hexadecimal; nothing when skip is not below the length.
void RTFWritePictureData(TStream& stream, const std::vector<uint8_t>& bytes, size_t skip, TZVRTFOptions options);
// The "{\pict" group of image index of the list, always hexadecimal; nothing for a nil list or an index
// outside it. The image's own pixels over white when the list gives it as a picture, else a white box of
// the list's size.
void RTFWriteImageListPicture(TStream& stream, const TCustomImageList* imageList, int index, TZVRTFOptions options);

// The picture's pixels over white, pf24bit; nil for a picture that has none here (a metafile) or that
// cannot be decoded. A GIF gives its first frame.
std::unique_ptr<TBitmap> PictureOverWhite(const TGraphic& graphic);
// The first frame of GIF bytes over white; raises EInvalidGraphic for bytes giflib refuses or a picture
// beyond the size limits.
std::unique_ptr<TBitmap> DecodeGifFirstFrame(const std::vector<uint8_t>& bytes);
// A placeable Windows metafile that draws the bitmap with one stretch-DIB record (96 units per inch).
std::vector<uint8_t> MakeBitmapMetafile(const TBitmap& bitmap);
// An enhanced metafile that draws the bitmap with one stretch-DIB record (a device pixel is 1/96 inch):
// the header, the record, the end of file.
std::vector<uint8_t> MakeBitmapEnhancedMetafile(const TBitmap& bitmap);

} // namespace qzr
