/*
 * Supplies the pieces the font-tag and the CSS writer both build on: escaped text and attributes,
 * inline CSS for pictures, list rules, saved bullet pictures and the folder they go to. A save
 * starts at a view, which resets its picture counter and passes its colour and margins to the
 * document; the document opens the file and runs the stream writer, and an exception on that way
 * comes back as false. Nested writes for cells and notes share the images list and counter of the
 * outer write, so a picture is saved once. A missing images list is what marks a write as
 * top-level.
 */
#include "document/io/ZVHTMLWriter.h"

#include "document/io/ZVHTMLWriterImpl.h"
#include "document/base/ZVFuncs.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/base/ZVUni.h"
#include "document/style/ZVBack.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFReader.h"
#include "document/base/ZVFMisc.h"
#include "platform/CodePages.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qzr {

// ----- shared routines ----------------------------------------------------------------------------------------

namespace {
// Per thread, so exports running at once on different threads do not use up each other's nesting
// allowance.
thread_local int GHTMLWriteDepth = 0;
} // namespace

// The test comes before the increment because a constructor that throws gets no destructor call:
// raising the count first would leave it one too high for the rest of the thread's life. With the
// limit at 60, sixty guards can be alive and the next one throws.
THTMLDepthGuard::THTMLDepthGuard() {
  if (GHTMLWriteDepth >= MaxHTMLWriteNesting) throw EWriteError(SWriteError);
  ++GHTMLWriteDepth;
}
THTMLDepthGuard::~THTMLDepthGuard() { --GHTMLWriteDepth; }

// Works in one pass over the source, so the & of an entity just written is not escaped again.
// Calling it twice on the same text does spoil it: < becomes &lt; and then &amp;lt;.
UnicodeString HtmlAttrEscapeW(std::u16string_view text) {
  UnicodeString r;
  r.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
    case u'&': r += u"&amp;"; break;
    case u'<': r += u"&lt;"; break;
    case u'>': r += u"&gt;"; break;
    case u'"': r += u"&quot;"; break;
    default: r += c;
    }
  }
  return r;
}

// Byte-wise matching is enough for UTF-8, where the bytes of a multibyte character are 0x80 or
// above and cannot equal one of these four.
AnsiString HtmlAttrEscape(std::string_view text) {
  AnsiString r;
  r.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': r += "&amp;"; break;
    case '<': r += "&lt;"; break;
    case '>': r += "&gt;"; break;
    case '"': r += "&quot;"; break;
    default: r += c;
    }
  }
  return r;
}

// Escaping must come before the blanks are replaced; the other way round the & of &nbsp; would
// itself be escaped and the page would show the entity as text.
AnsiString HtmlAltText(const UnicodeString& alt, TZVSaveOptions options, IZVStyleSheet* sheet) {
  UnicodeString t = HtmlAttrEscapeW(alt);
  ReplaceAllForwardW(t, u"  ", u"&nbsp; ");
  return EncodeHtmlText(t, options, sheet);
}

AnsiString HtmlIntText(int64_t v) { return AnsiString(std::to_string(v)); }

// A null list means a top-level write. Only that one starts progress, so cells and notes do not
// restart the percentage. The items are counted after the host has been notified, so changes it
// makes at that point are in the total.
THTMLBodyRun::THTMLBodyRun(TCustomZVData& doc, TZVHTMLImagesList* given) : FDoc(doc), FImages(given) {
  doc.NotifyHostBeforeSave();
  if (!FImages) {
    FOwn = std::make_unique<TZVHTMLImagesList>();
    FImages = FOwn.get();
    FProgress = doc.StartLongOperation(FLastPercent, doc.CountItems(), zvloHTMLWrite);
  }
}

// Also runs while an exception unwinds the body. The end is reported only if StartLongOperation
// accepted the start, so the two calls stay paired.
THTMLBodyRun::~THTMLBodyRun() {
  if (FProgress) FDoc.FinishLongOperation(zvloHTMLWrite);
}

// Without a style sheet the defaults of TZVFontTagInfo are returned. styleNo goes to GetItem
// untested, so pass the number of a text style, not the negative number of another kind of item.
TZVFontTagInfo FontTagInfoOf(IZVStyleSheet* sheet, int styleNo) {
  TZVFontTagInfo t;
  TZVStyle* st = ListSheetOf(sheet);
  if (!st) return t;
  const TFontInfo* f = st->TextStyles()->GetItem(styleNo);
  t.Size = f->Size;
  t.Color = f->Color;
  t.FontName = f->FontName;
  t.Style = f->Style;
  t.SubSuperScriptType = f->SubSuperScriptType;
  t.VShift = f->VShift;
  return t;
}

// Negative style numbers (items that are not text) and a missing sheet count as writable.
bool IsTextStyleInHTML(IZVStyleSheet* sheet, int styleNo) {
  TZVStyle* st = ListSheetOf(sheet);
  if (!st || styleNo < 0) return true;
  const uint8_t o = st->TextStyles()->GetItem(styleNo)->Options;
  // RTF code alone gives false; RTF and HTML code together, HTML code alone, or neither flag give
  // true.
  return !((o & zvteoRTFCode) && !(o & zvteoHTMLCode));
}

static bool TextStyleIsCode(IZVStyleSheet* sheet, int styleNo) {
  TZVStyle* st = ListSheetOf(sheet);
  return st && styleNo >= 0 && (st->TextStyles()->GetItem(styleNo)->Options & zvteoHTMLCode);
}

// Item links are numbered within their document, so FirstLinkNumber is added before the host is
// asked. The target is escaped, while the given attributes and the host's extras go in as they are
// and must already be valid markup. For attributes class=x and target a&b the result is <a class=x
// href="a&amp;b">. An empty result means no element was opened, so the caller must not write a
// closing tag either.
UnicodeString HTMLHyperlinkOpenTag(TCustomZVData& doc, int itemNo, const UnicodeString& attributes) {
  TCustomZVItemInfo* item = doc.ItemObjectAt(itemNo);
  UnicodeString target, extras;
  doc.AskWriteHyperlink(item->JumpIndex + doc.FirstLinkNumber, &doc, itemNo, zvsfHTML, target, extras);
  if (target.empty() && extras.empty()) return {};
  const UnicodeString given = attributes.empty() ? UnicodeString() : u" " + attributes;
  const UnicodeString hook = extras.empty() ? UnicodeString() : u" " + extras;
  if (target.empty()) return u"<a" + given + hook + u">";
  return u"<a" + given + u" href=\"" + HtmlAttrEscapeW(target) + u"\"" + hook + u">";
}

void HTMLWriteCheckpointAnchor(TStream& stream, TZVCPInfo* checkpoint, TZVSaveOptions options, bool lineEndBefore,
                               const UnicodeString& prefix, int& counter, IZVStyleSheet* sheet) {
  // Leaves before the line end is written and the counter moves, so an item without a checkpoint
  // leaves no trace.
  if (!checkpoint) return;
  if (lineEndBefore) WriteStringToStream(stream, "\r\n");
  UnicodeString name;
  if ((options & zvsoUseCheckpointsNames) && !checkpoint->Name.empty()) name = checkpoint->Name;
  else name = prefix + IntToStr(counter);
  WriteStringToStream(stream, "<a name=\"" + EncodeHtmlText(HtmlAttrEscapeW(name), options, sheet) + "\"></a>\r\n");
  // Grows for named checkpoints too, so a generated number tells the place among all checkpoints.
  // With prefix P and a start at 0, a checkpoint named intro followed by an unnamed one gives
  // intro and P1.
  ++counter;
}

bool NextItemStartsWithSpace(TCustomZVData& doc, int itemNo) {
  const int next = itemNo + 1;
  // A blank across a line start does not adjoin this item's text, so it does not count.
  if (next >= doc.CountItems() || doc.StartsNewLine(next)) return false;
  TCustomZVItemInfo* item = doc.ItemObjectAt(next);
  if (!item->IsTextItem()) return false;
  const TZVRawByteString& raw = doc.RawItemTextAt(next);
  // Raw Unicode text is UTF-16 with the low byte first. Both bytes are tested because other
  // characters share the low byte 0x20, such as U+0120, stored as 0x20 0x01.
  if (item->IsUnicodeText()) return raw.size() >= 2 && raw[0] == ' ' && raw[1] == 0;
  return !raw.empty() && raw[0] == ' ';
}

namespace {

// HTML allows no control characters but blanks in its text: a vertical tab or a bell that came in with a
// pasted text (Word's line break, its cell mark) is left out, as the DocX writer leaves it out.
AnsiString WithoutControls(AnsiString text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, hence below 0x20,
  // and the non-ASCII text would be dropped with the controls.
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'; });
  return text;
}

// Picks the encoder by font first and by storage second. The Symbol and Wingdings encoders take no
// code flag, so text in those fonts is converted even when its style is HTML code.
AnsiString ItemTextAsHTML(TCustomZVData& doc, int itemNo, TZVSaveOptions options, int style, bool code) {
  const bool utf8 = (options & zvsoUTF8) != 0;
  TCustomZVItemInfo* item = doc.ItemObjectAt(itemNo);
  const TZVRawByteString& raw = doc.RawItemTextAt(itemNo);
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  // False when the next item on the line begins with a blank; the encoders need this because they
  // see one item at a time and cannot look past its end.
  const bool trailing = !NextItemStartsWithSpace(doc, itemNo);
  const UnicodeString font = sheet ? sheet->TextStyleFontName(style) : UnicodeString();
  // Symbol and Wingdings letters are written as the characters they show in both writers: a page names
  // its fonts only as a wish, and a reader without those fonts would show the letters' codes instead.
  const bool symbol = SameText(font, u"Symbol");
  const bool wingdings = SameText(font, u"Wingdings");
  if (item->IsUnicodeText()) {
    if (symbol) return HtmlEncodeSymbolUnicodeText(raw, utf8, trailing);
    if (wingdings) return HtmlEncodeWingdingsUnicodeText(raw, utf8, trailing);
    return utf8 ? AnsiString(RawUnicodeToHTMLUTF8(raw, code, trailing)) : RawUnicodeToHTMLEntities(raw, code, trailing);
  }
  if (symbol) return HtmlEncodeSymbolText(raw, utf8, trailing);
  if (wingdings) return HtmlEncodeWingdingsText(raw, utf8, trailing);
  AnsiString text = HtmlEscapeText(raw, code, trailing);
  // The bytes are still in the style's code page here. The entities added before are plain ASCII,
  // so they pass through the conversion unchanged. Without UTF-8 the text stays in that code page.
  if (utf8) text = Utf16ToUtf8(RawToUnicodeString(AnsiToRawUnicode(doc.CodePageOfStyle(style), text)));
  return text;
}

} // namespace

// Tries three sources in order: the host's replacement, a line break for an empty line, then the
// item's own text.
AnsiString HTMLTextOfItem(TCustomZVData& doc, const UnicodeString& path, int itemNo, TZVSaveOptions options,
                          bool css) {
  const bool utf8 = (options & zvsoUTF8) != 0;
  TZVRawByteString hooked;
  // The host's text is final: it is neither escaped nor stripped of control characters. Under
  // UTF-8 the hook's bytes are read as raw UTF-16 and converted; otherwise they are written as
  // they come.
  if (doc.AskSaveItemToFile(path, &doc, itemNo, zvsfHTML, utf8, hooked))
    return utf8 ? AnsiString(Utf16ToUtf8(RawToUnicodeString(hooked))) : hooked;
  const TZVRawByteString& raw = doc.RawItemTextAt(itemNo);
  // An empty item that is alone in its paragraph needs a break, since browsers give an empty block
  // no height and the blank line would vanish. An empty item with more text after it in the
  // paragraph gets none.
  if (raw.empty() && doc.StartsNewLine(itemNo) &&
      (itemNo + 1 >= doc.CountItems() || doc.ItemObjectAt(itemNo + 1)->IsParagraphStart()))
    return "<br" + XhtmlEmptyTagEnd(options) + ">";
  const int style = doc.StyleOfItem(*doc.ItemObjectAt(itemNo));
  const bool code = TextStyleIsCode(doc.GetStyleSheet(), style);
  AnsiString text = ItemTextAsHTML(doc, itemNo, options, style, code);
  // HTML code is passed on with its control characters, so the markup reaches the page as the
  // document holds it.
  return code ? text : WithoutControls(std::move(text));
}

bool ItemNeedsOwnBlock(const TCustomZVItemInfo& item) { return item.StyleNo == zvsTable; }

// ----- list CSS ---------------------------------------------------------------------------------------------------

void BuildHTMLListCSS(const TZVStyle& sheet, bool markerSpans, bool utf8, TZVHTMLListCSSList& list) {
  std::vector<AnsiString> rules;
  uint8_t options = 0;
  if (markerSpans) options |= 0x20;
  if (utf8) options |= 0x08;
  sheet.ListStyles()->WriteCss(nullptr, rules, "", options);
  // Emptied so that indexes start at 0 again. The position of a rule is the number in its class
  // name, so the entries must stay in the order WriteCss gave them.
  list.Clear();
  for (AnsiString& r : rules) {
    auto entry = std::make_unique<TZVHTMLListCSS>();
    entry->Rule = std::move(r);
    list.Add(std::move(entry));
  }
}

// Returns copies, so the result may outlive the list; a null list gives no rules.
std::vector<AnsiString> HTMLListCSSRules(const TZVHTMLListCSSList* list) {
  std::vector<AnsiString> r;
  if (list)
    for (int i = 0; i < list->Count(); ++i) r.push_back(list->Get(i)->Rule);
  return r;
}

// Compares the whole rule text exactly. If two levels have equal rules, the first index is
// returned, which serves both because the formatting is the same.
int FindHTMLListCSS(const TZVHTMLListCSSList* list, std::string_view rule) {
  if (!list) return -1;
  for (int i = 0; i < list->Count(); ++i)
    if (list->Get(i)->Rule == rule) return i;
  return -1;
}

// ----- pictures -----------------------------------------------------------------------------------------------------

AnsiString HTMLAlignAttribute(uint8_t vAlign, TZVSaveOptions options) {
  // Indexed by vAlign, so 2 gives top. The empty first entry keeps the indexes in step with the
  // values; 0 and anything above 6 are turned away before the table is read.
  static const char* const names[] = {"", "middle", "top", "absbottom", "absmiddle", "left", "right"};
  if (vAlign == 0 || vAlign > 6) return {};
  return " align=" + XhtmlQuoteValue(names[vAlign], options);
}

AnsiString HTMLImageSizeAttributes(TZVSaveOptions options, int width, int height, bool noSize) {
  // The result begins and ends with a blank in each case, so the caller can put the next attribute
  // straight after it.
  AnsiString r = (options & zvsoNoHypertextImageBorders) ? " border=" + XhtmlIntValue(0, options) + " " : " ";
  if ((options & zvsoImageSizes) && !noSize)
    r += "width=" + XhtmlIntValue(width, options) + " height=" + XhtmlIntValue(height, options) + " ";
  return r;
}

static AnsiString CssLength(IZVStyleSheet* sheet, int64_t v) {
  // Sums and products arrive as 64-bit values; one out of range is held at the limit of int
  // instead of wrapping round to the other sign.
  const int32_t s = SaturateInt(v);
  if (TZVStyle* st = ListSheetOf(sheet)) return st->LengthToCss(s);
  return HtmlIntText(s) + "px";
}

// Gives nothing unless the item stands on the baseline, has a shift and has a height.
AnsiString RectItemVAlignCss(const TZVRectItemInfo& item, IZVStyleSheet* sheet) {
  const int h = item.GetContentHeight(sheet);
  if (item.VShift == 0 || h == 0 || item.VAlign != zvvaBaseline) return {};
  if (item.VShiftAbs) return "vertical-align : " + CssLength(sheet, item.VShift) + ";";
  // The shift is a percentage of the content height: height 40 and VShift -25 give -10px. The
  // product is taken in 64 bits, and the division rounds toward zero, so 10 percent of 15 gives
  // 1px.
  return "vertical-align : " + HtmlIntText(int64_t(h) * item.VShift / 100) + "px;";
}

// Adds a declaration only for a property that is set, so a plain visible item gives an empty
// string and needs no style attribute.
AnsiString RectItemCss(const TZVRectItemInfo& item, IZVStyleSheet* sheet, bool hidden) {
  AnsiString r = RectItemVAlignCss(item, sheet);
  if (hidden) AppendWithSpace(r, "display: none;");
  if (item.Spacing > 0) AppendWithSpace(r, "padding : " + CssLength(sheet, item.Spacing) + ";");
  if (item.BackgroundColor != clNone)
    AppendWithSpace(r, "background-color : " + HtmlColorText(item.BackgroundColor, false) + ";");
  if (item.BorderWidth > 0)
    AppendWithSpace(r, "border : " + CssLength(sheet, item.BorderWidth) + " solid " +
                           HtmlColorText(item.BorderColor, false) + ";");
  // One spacing above zero is enough to write both, vertical before horizontal as the CSS
  // shorthand reads them: 4 and 0 without a style sheet give "margin : 4px 0px;".
  if (item.OuterVSpacing > 0 || item.OuterHSpacing > 0)
    AppendWithSpace(r, "margin : " + CssLength(sheet, item.OuterVSpacing) + " " + CssLength(sheet, item.OuterHSpacing) +
                           ";");
  return r;
}

namespace {

// A bitmap of w x h filled with the colour (none: white).
void FillBitmap(TBitmap& bitmap, int w, int h, TColor color) {
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(w, h);
  // A TColor holds red in its lowest byte, while a bitmap row holds blue first. Shifting by 16
  // therefore gives the first byte of a pixel: 0x0000FF, pure red, is stored as 0, 0, 255 and then
  // 255 for opaque.
  const uint32_t c = color == clNone ? 0xFFFFFFu : static_cast<uint32_t>(color) & 0xFFFFFFu;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[4 * x] = static_cast<uint8_t>(c >> 16);
      row[4 * x + 1] = static_cast<uint8_t>(c >> 8);
      row[4 * x + 2] = static_cast<uint8_t>(c);
      row[4 * x + 3] = 255;
    }
  }
}

} // namespace

// Looks for an earlier save, otherwise chooses a picture, has the document name and save it, and
// remembers the name. Image lists and graphics are compared by address, so they must stay alive
// and unchanged while the images list is in use.
UnicodeString HTMLSaveBulletImage(const TCustomImageList* imageList, int imageIndex, const TGraphic* graphic,
                                  TZVHTMLImagesList* images, TZVSaveOptions options, TColor backColor,
                                  int* imageCounter, const UnicodeString& path, const UnicodeString& imagesPrefix,
                                  int itemNo, TCustomZVData* zvData) {
  if (images)
    for (int i = 0; i < images->Count(); ++i) {
      const TZVHTMLBulletInfo* b = images->Get(i);
      // The background colour is part of the key because it takes part in the saved file: the same
      // bullet on two colours needs two files.
      if (b->ImageList == imageList && b->ImageIndex == imageIndex && b->Graphic == graphic && b->BackColor == backColor)
        return b->FileName;
    }
  // Comes after the search, so a picture already saved is found even without a document to save
  // through.
  if (!zvData) return {};
  int w = 0, h = 0;
  if (imageList) {
    w = imageList->GetWidth();
    h = imageList->GetHeight();
  } else if (graphic) {
    // Both directions: a bullet that is not square keeps its shape.
    w = graphic->GetWidth();
    h = graphic->GetHeight();
  }
  // Multiplied in 64 bits, since 50000 x 50000 would overflow an int and could slip under the
  // limit.
  if (w <= 0 || h <= 0 || int64_t(w) * h > GraphicPixelLimit) return {};
  TBitmap bitmap;
  FillBitmap(bitmap, w, h, backColor);
  // An image list draws through the host's canvas, which the model does not have: a list that gives the
  // image as a picture of its own saves that; any other leaves a file of the background colour at the list's
  // size, and the host's save-image hook gives the real picture.
  std::unique_ptr<TGraphic> own = imageList ? imageList->GetImagePicture(imageIndex) : nullptr;
  // The list's own picture may differ in size from the list, so it is measured separately. If it
  // is empty or too large, the filled bitmap takes its place.
  if (own && (own->GetEmpty() || int64_t(own->GetWidth()) * own->GetHeight() > GraphicPixelLimit)) own.reset();
  // An image list wins over a graphic when both are given, as it did for the size above.
  const TGraphic* picture = own ? own.get() : graphic && !imageList ? graphic : &bitmap;
  int localCounter = 0;
  // Without a caller's counter, numbering starts at 0 on every call.
  int& counter = imageCounter ? *imageCounter : localCounter;
  UnicodeString location;
  zvData->MakeImageFileName(zvsfHTML, zvData, location, picture, backColor, (options & zvsoOverrideImages) != 0,
                            counter, path, imagesPrefix, itemNo);
  // The name ends up in a URL, where the separator is a slash.
  location = BackslashesToSlashes(location);
  // A failed save is not remembered, so the next use of the same picture tries again.
  if (images && !location.empty()) {
    auto entry = std::make_unique<TZVHTMLBulletInfo>();
    entry->FileName = location;
    entry->BackColor = backColor;
    entry->ImageList = imageList;
    entry->ImageIndex = imageIndex;
    entry->Graphic = graphic;
    images->Add(std::move(entry));
  }
  return location;
}

UnicodeString MakeRelativeFileName(const UnicodeString& path, const UnicodeString& fileName) {
  if (path.empty() || fileName.size() <= path.size()) return fileName;
  if (fileName.compare(0, path.size(), path) != 0) return fileName;
  return fileName.substr(path.size());
}

// ----- the picture folder -------------------------------------------------------------------------------------------

TZVHTMLPictureFolder::TZVHTMLPictureFolder(const UnicodeString& fileName) {
  // For page.html the folder is page.files, and if a file has that name, page.files1.
  const UnicodeString base = ChangeFileExt(fileName, u"") + u".files";
  UnicodeString folder = base;
  // A file of that name is in the way: the next free name with a number.
  for (int n = 1; FileExists(folder) && n < 10000; ++n) folder = base + IntToStr(n);
  FFolder = folder;
  if (!DirectoryExists(folder)) {
    std::error_code ec;
    // Stays false for a folder that was already there or could not be made, which keeps Finish
    // from deleting what this export does not own. The error code form means a failure here does
    // not throw.
    FCreated = std::filesystem::create_directory(PathToNative(folder), ec) && !ec;
  }
  // Relative to the page, for example page.files/img, so the page and its folder can be moved
  // together.
  FPrefix = ExtractFileName(folder) + u"/img";
}

// Called by the destructor as well, so a second call does nothing. The calls with an error code
// keep file system errors from throwing out of that destructor.
void TZVHTMLPictureFolder::Finish() {
  if (FFinished) return;
  FFinished = true;
  if (!FCreated) return;
  std::error_code ec;
  // Removing a directory this way works only while it is empty, so a file added after the test is
  // not lost.
  if (std::filesystem::is_empty(PathToNative(FFolder), ec) && !ec) std::filesystem::remove(PathToNative(FFolder), ec);
}

// ----- the file wrappers ----------------------------------------------------------------------------------------------

bool TCustomZVData::HTMLSaveFile(const UnicodeString& fileName, const UnicodeString& title,
                                 const UnicodeString& imagesPrefix, TZVSaveOptions options, TColor color,
                                 int& imageCounter, int leftMargin, int topMargin, int rightMargin, int bottomMargin,
                                 const TZVBackground* background) {
  try {
    return WriteFileInOnePiece(fileName, [&](TStream& file) {
      // The folder of the file is passed as the path for pictures, and the null images list makes
      // this a top-level write.
      return HTMLWriteStream(file, ExtractFilePath(fileName), title, imagesPrefix, options, color, imageCounter,
                             leftMargin, topMargin, rightMargin, bottomMargin, background, nullptr);
    });
  } catch (const std::exception&) {
    return false;
  }
}

bool TCustomZVData::HTMLCssSaveFile(const UnicodeString& fileName, const UnicodeString& title,
                                    const UnicodeString& imagesPrefix, const UnicodeString& extraStyles,
                                    const UnicodeString& externalCSS, const UnicodeString& checkpointPrefix,
                                    TZVSaveOptions options, TColor color, TColor& currentColor, int& imageCounter,
                                    int leftMargin, int topMargin, int rightMargin, int bottomMargin,
                                    const TZVBackground* background) {
  try {
    return WriteFileInOnePiece(fileName, [&](TStream& file) {
      return HTMLCssWriteStream(file, ExtractFilePath(fileName), title, imagesPrefix, extraStyles, externalCSS,
                                checkpointPrefix, options, color, currentColor, imageCounter, leftMargin, topMargin,
                                rightMargin, bottomMargin, background, nullptr, nullptr);
    });
  } catch (const std::exception&) {
    return false;
  }
}

// ----- the view's saves --------------------------------------------------------------------------------------------

TColor TCustomZevoVeve::EffectiveColor() const {
  // The view's own colour comes first, then the style sheet's, then the system window colour, so a
  // caller gets clNone only if the sheet itself holds it.
  if (Color != clNone) return Color;
  if (TZVStyle* st = ListSheetOf(Style())) return st->Color;
  return static_cast<TColor>(0xFF000005u); // clWindow
}

bool TCustomZevoVeve::HTMLSaveFile(const UnicodeString& fileName, const UnicodeString& title, TZVSaveOptions options,
                                   const UnicodeString& imagesPrefix) {
  // The settings are stored in the view before the write starts, so code called during the save
  // can read those of the current export.
  HTMLImagesPrefix = imagesPrefix;
  HTMLSaveOptions = options;
  HTMLPictureCounter = 0;
  HTMLCurrentColor = EffectiveColor();
  return Data().HTMLSaveFile(fileName, title, imagesPrefix, options, HTMLCurrentColor, HTMLPictureCounter,
                             LeftMargin, TopMargin, RightMargin, BottomMargin, &Background());
}

bool TCustomZevoVeve::HTMLCssSaveFile(const UnicodeString& fileName, const UnicodeString& title,
                                      const UnicodeString& extraStyles, const UnicodeString& externalCSS,
                                      const UnicodeString& checkpointPrefix, TZVSaveOptions options,
                                      const UnicodeString& imagesPrefix) {
  HTMLImagesPrefix = imagesPrefix;
  HTMLSaveOptions = options;
  HTMLPictureCounter = 0;
  // HTMLCurrentColor is passed by reference and can be changed by the writer, while the effective
  // colour is passed by value.
  return Data().HTMLCssSaveFile(fileName, title, imagesPrefix, extraStyles, externalCSS, checkpointPrefix, options,
                                EffectiveColor(), HTMLCurrentColor, HTMLPictureCounter, LeftMargin, TopMargin,
                                RightMargin, BottomMargin, &Background());
}

bool ExportViewAsHTML(TCustomZevoVeve& view, const UnicodeString& fileName, const UnicodeString& title, bool css) {
  // Made before the save because the writer needs its prefix, even though it is not yet known
  // whether there are pictures.
  TZVHTMLPictureFolder folder(fileName);
  const bool ok = css ? view.HTMLCssSaveFile(fileName, title, u"", u"", u"", kViewerHTMLSaveOptions,
                                             folder.ImagesPrefix())
                      : view.HTMLSaveFile(fileName, title, kViewerHTMLSaveOptions, folder.ImagesPrefix());
  // Runs after a failed save too, so an export that wrote no picture leaves no empty folder
  // behind.
  folder.Finish();
  return ok;
}

std::string ZVFAsClipboardHTML(TStream& zvf) {
  try {
    // Declared before the host, so it is destroyed after it; the host refers to this sheet until
    // its own end.
    TZVStyle sheet;
    TCustomZevoVeve host;
    host.SetStyle(&sheet);
    // Must be set before loading, since it governs what the reader takes in.
    host.Data().ZVFOptions = ZVFReadEverythingOptions;
    zvf.SetPosition(0);
    if (!host.ZVFLoadStream(zvf)) return {};
    // A pasted page cannot reach files beside it: pictures and backgrounds are left out.
    host.Data().OnHTMLSaveImage = [](TCustomZVData*, TCustomZVData*, int, const UnicodeString&, TColor,
                                     UnicodeString& location, bool& doDefault) {
      // Both steps are needed: the empty location leaves no name to refer to, and clearing
      // doDefault stops the default save from writing a file.
      location.clear();
      doDefault = false;
    };
    TMemoryStream out;
    int counter = 0;
    TColor current = clNone;
    if (!host.Data().HTMLCssWriteStream(out, u"", u"", u"", u"", u"", u"", zvsoInlineCSS | zvsoUTF8, clNone, current,
                                        counter, 0, 0, 0, 0, nullptr, nullptr, nullptr))
      return {};
    // Copies by length and not up to a terminator, as the stream does not promise one.
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace qzr
