// The HTML of picture items: an img element whose picture the export saves as a file beside the page.
#include "document/io/ZVHTMLWriter.h"
#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemRect.h"
#include "document/base/ZVFMisc.h"

namespace qzr {

void TZVGraphicItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  if (!zvData) return;
  const TZVSaveOptions o = args.SaveOptions;
  IZVStyleSheet* sheet = zvData->GetStyleSheet();
  const bool ownName = (o & zvsoUseItemImageFileNames) && !ImageFileName.empty();
  // The item's own file name is offered to the host as a starting value.
  UnicodeString location = ownName ? MakeRelativeFileName(args.Path, ImageFileName) : UnicodeString();
  bool doDefault = true;
  zvData->AskHTMLSaveImage(zvData, args.ItemNo, args.Path, args.CurrentColor, location, doDefault);
  if (doDefault) {
    if (ownName) {
      // The name is worked out again, so a location changed by the host counts only if it also
      // cleared doDefault.
      location = MakeRelativeFileName(args.Path, ImageFileName);
    } else {
      // Without a shared counter a local one starts at 0 for this picture and is dropped
      // afterwards.
      int local = 0;
      zvData->MakeImageFileName(zvsfHTML, zvData, location, Image,
                                BackgroundColor != clNone ? BackgroundColor : args.CurrentColor,
                                (o & zvsoOverrideImages) != 0, args.ImageCounter ? *args.ImageCounter : local,
                                args.Path, args.ImagesPrefix, args.ItemNo);
    }
  }
  // No location means no element at all, as an img without a source would show as broken.
  if (location.empty()) return;
  AnsiString attrs;
  // With zvsoNoHypertextImageBorders a width of 0 is written too, because browsers may otherwise
  // draw a border around a linked picture.
  if (!args.CSSVersion && (BorderWidth > 0 || (o & zvsoNoHypertextImageBorders)))
    AppendWithSpace(attrs, "border=" + XhtmlIntValue(LengthToPixels(sheet, BorderWidth), o));
  // An explicit width or height overrides NoHTMLImageSize, and one of them is enough for both
  // attributes: ImageWidth 200 with ImageHeight 0 still writes a height, taken from
  // GetContentHeight.
  if (((o & zvsoImageSizes) && !NoHTMLImageSize) || ImageWidth > 0 || ImageHeight > 0)
    AppendWithSpace(attrs, "width=" + XhtmlIntValue(GetContentWidth(sheet), o) +
                               " height=" + XhtmlIntValue(GetContentHeight(sheet), o));
  if (!Alt.empty() || args.CSSVersion) AppendWithSpace(attrs, "alt=\"" + HtmlAltText(Alt, o, sheet) + "\"");
  if (!args.CSSVersion && Spacing > 0)
    AppendWithSpace(attrs, "hspace=" + XhtmlIntValue(LengthToPixels(sheet, int64_t{Spacing} + OuterHSpacing), o) +
                               " vspace=" + XhtmlIntValue(LengthToPixels(sheet, int64_t{Spacing} + OuterVSpacing), o));
  if (!Hint.empty()) AppendWithSpace(attrs, EncodeHtmlText(MakeHintAttribute(1, Hint), o, sheet));
  // In CSS output spacing is not written as hspace and vspace; the item's look goes into the style
  // attribute, which is left out when empty.
  if (args.CSSVersion)
    if (const AnsiString css = RectItemCss(*this, sheet, Hidden); !css.empty()) AppendWithSpace(attrs, "style=\"" + css + "\"");
  // With no attributes a single blank remains, which keeps src apart from what stands before it.
  attrs = attrs.empty() ? AnsiString(" ") : " " + attrs + " ";
  WriteStringToStream(stream, "<img" + HTMLAlignAttribute(VAlign, o) + attrs + "src=\"" +
                                  EncodeHtmlText(HtmlAttrEscapeW(BackslashesToSlashes(location)), o, sheet) + "\"" +
                                  XhtmlEmptyTagEnd(o) + ">");
}

} // namespace qzr
