// The HTML writers: a document as HTML whose formatting is written with font tags and paragraph
// attributes (HTMLWriteStream), or with CSS classes or inline styles (HTMLCssWriteStream). Both are entry
// points of TCustomZVData (declared there); table cells and notes write their own documents through them
// again, sharing the export's images list, list CSS and picture counter. This unit also holds the pieces
// both writers and the items share: the hyperlink tag, checkpoint anchors, the HTML of a text item, the
// picture files of bullets and backgrounds, the attributes of pictures, and the picture folder of an
// export.
//
// Notes on the design:
//  1. Every attribute value and the title are escaped for HTML (&, <, >, "), so that no text of the
//     document (a link target, a checkpoint name, an alt text, a picture name) can end its attribute and
//     turn into markup.
//  2. Writes nest (cells, notes); a write nested deeper than MaxHTMLWriteNesting fails, so a document
//     built deeper than any reader makes cannot exhaust the stack. Any failure ends the write with False;
//     what was written stays.
//  3. Output is 8-bit: UTF-8 under zvsoUTF8, else the style sheet's default code page.
#pragma once

#include "document/model/CZVData.h"
#include "document/base/ZVClasses.h"

namespace qzr {

class TStream;
class TGraphic;
class TCustomImageList;
class TZVStyle;
class TZVRectItemInfo;
class TZVBackground;

inline constexpr int MaxHTMLWriteNesting = 60;
inline constexpr char16_t kDefaultCheckpointPrefix[] = u"ZevoVeveCheckpoint";

// One picture saved by an export: the bullet-image cache and the images list of nested writes.
class TZVHTMLBulletInfo {
public:
  UnicodeString FileName;
  TColor BackColor = clNone;
  const TCustomImageList* ImageList = nullptr;
  int ImageIndex = -1;
  const TGraphic* Graphic = nullptr;
};

// One rule of the list CSS of an export: a list level's rule (".listN") or, with markers as text, a
// marker span's rule ("span.bulletN"); N is the entry's index.
class TZVHTMLListCSS {
public:
  AnsiString Rule;
};

using TZVHTMLImagesList = TZVList<TZVHTMLBulletInfo>;
using TZVHTMLListCSSList = TZVList<TZVHTMLListCSS>;

// The rules of the list styles in the order the style sheet's CSS numbers them (markerSpans: the span
// rules of markers written as text).
void BuildHTMLListCSS(const TZVStyle& sheet, bool markerSpans, bool utf8, TZVHTMLListCSSList& list);
std::vector<AnsiString> HTMLListCSSRules(const TZVHTMLListCSSList* list);
// The index of rule in the list, -1 when absent.
int FindHTMLListCSS(const TZVHTMLListCSSList* list, std::string_view rule);

// --- attribute text ---
// &, <, > and " as entities: the text can stand inside a double-quoted attribute or as element text.
UnicodeString HtmlAttrEscapeW(std::u16string_view text);
// The same for 8-bit text already encoded for the page.
AnsiString HtmlAttrEscape(std::string_view text);
// Alt texts: the attribute escaping with two blanks as "&nbsp; ", encoded for the page.
AnsiString HtmlAltText(const UnicodeString& alt, TZVSaveOptions options, IZVStyleSheet* sheet);

// --- pictures of items ---
// " align=..." for a picture's vertical alignment (zvvaMiddle .. zvvaRight), empty for the baseline.
AnsiString HTMLAlignAttribute(uint8_t vAlign, TZVSaveOptions options);
// " border=0 " or " ", then "width=%d height=%d " under zvsoImageSizes unless noSize.
AnsiString HTMLImageSizeAttributes(TZVSaveOptions options, int width, int height, bool noSize);
AnsiString RectItemVAlignCss(const TZVRectItemInfo& item, IZVStyleSheet* sheet);
AnsiString RectItemCss(const TZVRectItemInfo& item, IZVStyleSheet* sheet, bool hidden);
// The picture file of a bullet, list marker or image: saved once per image list, index, graphic and
// background colour in the export's images list. A graphic is drawn on a bitmap of its own width and
// height. Empty when the picture could not be saved (nothing to draw).
UnicodeString HTMLSaveBulletImage(const TCustomImageList* imageList, int imageIndex, const TGraphic* graphic,
                                  TZVHTMLImagesList* images, TZVSaveOptions options, TColor backColor,
                                  int* imageCounter, const UnicodeString& imagesPrefix, const UnicodeString& path,
                                  int itemNo, TCustomZVData* zvData);
// The path of fileName relative to the folder path (with a trailing separator); fileName itself when it
// does not lie inside it.
UnicodeString MakeRelativeFileName(const UnicodeString& path, const UnicodeString& fileName);

// --- pieces shared by the two writers ---
// False only for a text style that is RTF code without being HTML code.
bool IsTextStyleInHTML(IZVStyleSheet* sheet, int styleNo);
// The opening tag of a hyperlink item, empty when the host gives neither target nor attributes.
UnicodeString HTMLHyperlinkOpenTag(TCustomZVData& doc, int itemNo, const UnicodeString& attributes);
// "<a name="..."></a>" CR LF for a checkpoint (the counter grows); nothing without one.
void HTMLWriteCheckpointAnchor(TStream& stream, TZVCPInfo* checkpoint, TZVSaveOptions options, bool lineEndBefore,
                               const UnicodeString& prefix, int& counter, IZVStyleSheet* sheet);
bool NextItemStartsWithSpace(TCustomZVData& doc, int itemNo);
AnsiString HTMLTextOfItem(TCustomZVData& doc, const UnicodeString& path, int itemNo, TZVSaveOptions options,
                          bool css);
// The paragraph style of a table: a table stands in a block of its own.
bool ItemNeedsOwnBlock(const TCustomZVItemInfo& item);

// --- the picture folder of an HTML export ---
// Where the pictures of an export to fileName go: a folder beside it named after it with ".files" in
// place of its extension (a number appended while a file of that name is in the way; an existing folder
// is reused). Prefix is that folder + "/" + "img". Finish removes a folder that this export made and
// left empty.
class TZVHTMLPictureFolder {
public:
  explicit TZVHTMLPictureFolder(const UnicodeString& fileName);
  ~TZVHTMLPictureFolder() { Finish(); }
  TZVHTMLPictureFolder(const TZVHTMLPictureFolder&) = delete;
  TZVHTMLPictureFolder& operator=(const TZVHTMLPictureFolder&) = delete;
  const UnicodeString& Folder() const { return FFolder; }
  const UnicodeString& ImagesPrefix() const { return FPrefix; }
  bool Created() const { return FCreated; }
  void Finish();

private:
  UnicodeString FFolder;
  UnicodeString FPrefix;
  bool FCreated = false;
  bool FFinished = false;
};

// The save options of the viewer's HTML export.
inline constexpr TZVSaveOptions kViewerHTMLSaveOptions = zvsoOverrideImages | zvsoNoHypertextImageBorders |
                                                         zvsoImageSizes | zvsoUseCheckpointsNames | zvsoXHTML |
                                                         zvsoUTF8;

class TCustomZevoVeve;
// The viewer's export of a view as HTML (css: with CSS) to fileName: title, the viewer's options and
// images prefix, pictures in the picture folder beside the file. False when the write failed.
bool ExportViewAsHTML(TCustomZevoVeve& view, const UnicodeString& fileName, const UnicodeString& title, bool css);

// The view's copy as "HTML Format" (text/html): the selection, saved as ZVF (zvf), read into a window-less
// host (from the stream's start) and written by the CSS writer with inline CSS and UTF-8, without pictures. Empty on failure.
std::string ZVFAsClipboardHTML(TStream& zvf);

} // namespace qzr
