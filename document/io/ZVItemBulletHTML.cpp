// The HTML of bullets and hotspots: an img element of the list's image, saved once per export.
#include "document/io/ZVHTMLWriter.h"
#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBullet.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVBulletItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  if (!zvData) return;
  const TZVSaveOptions o = args.SaveOptions;
  IZVStyleSheet* sheet = zvData->GetStyleSheet();
  UnicodeString location;
  bool doDefault = true;
  // The host is asked first: it may supply a location of its own and clear doDefault to prevent
  // the default saving.
  zvData->AskHTMLSaveImage(zvData, args.ItemNo, args.Path, args.CurrentColor, location, doDefault);
  // With no list or an index outside it nothing is saved, and location stays as the host left it.
  if (doDefault && ImageList && ImageIndex >= 0 && ImageIndex < ImageList->GetCount())
    location = HTMLSaveBulletImage(ImageList, ImageIndex, nullptr, args.Images, o,
                                   BackgroundColor != clNone ? BackgroundColor : args.CurrentColor, args.ImageCounter,
                                   args.Path, args.ImagesPrefix, args.ItemNo, zvData);
  // No file, no element: an img without a source would show a broken picture.
  if (location.empty()) return;
  AnsiString attrs;
  if (args.CSSVersion)
    if (const AnsiString css = RectItemCss(*this, sheet, Hidden); !css.empty()) AppendWithSpace(attrs, "style=\"" + css + "\"");
  if (!Alt.empty() || args.CSSVersion) AppendWithSpace(attrs, "alt=\"" + HtmlAltText(Alt, o, sheet) + "\"");
  if (!Hint.empty()) AppendWithSpace(attrs, EncodeHtmlText(MakeHintAttribute(1, Hint), o, sheet));
  // Only the font-tag form needs these attributes, and outer spacing alone does not produce them.
  // The sum is made in 64 bits, as two large 32-bit values could overflow.
  if (!args.CSSVersion && Spacing > 0)
    AppendWithSpace(attrs, "hspace=" + XhtmlIntValue(LengthToPixels(sheet, int64_t{Spacing} + OuterHSpacing), o) +
                               " vspace=" + XhtmlIntValue(LengthToPixels(sheet, int64_t{Spacing} + OuterVSpacing), o));
  if (!attrs.empty()) attrs = " " + attrs + " ";
  // The list can be null here when the host gave the location; the size is then passed as 0 by 0.
  const int w = ImageList ? ImageList->GetWidth() : 0;
  const int h = ImageList ? ImageList->GetHeight() : 0;
  // Backslashes become slashes before escaping and encoding, so that a Windows path works as a
  // URL.
  WriteStringToStream(stream, "<img" + HTMLImageSizeAttributes(o, w, h, NoHTMLImageSize) + attrs + "src=\"" +
                                  EncodeHtmlText(HtmlAttrEscapeW(BackslashesToSlashes(location)), o, sheet) + "\"" +
                                  XhtmlEmptyTagEnd(o) + ">");
}

} // namespace qzr
