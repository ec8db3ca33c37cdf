/*
 * Supplies the shared pieces of the DOCX export: media entries in the package, escaped XML text,
 * property elements in schema order, and bookmark and drawing markup. Bullet pictures go through
 * AddImageListImage, which stores each one once and notes CurrentPart as a user;
 * PartUsesImageLists reads those notes back. CurrentPart must therefore be right before a picture
 * is added, and the question only makes sense once the part's content has been produced. Property
 * fragments pass from DocxPropsElement to DocxOrderedChildren, which cuts them up with ElementEnd
 * and sorts them by Rank.
 */
#include "document/io/ZVDocX.h"

#include "document/graphics/Graphics.h"
#include "document/model/ZVDocParams.h"
#include "document/base/ZVErrors.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "document/base/ZVUni.h"
#include "document/style/ZVStyle.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <unicode/uchar.h>

namespace qzr {

// ----- saving data ---------------------------------------------------------------------------------------------

void RaiseDocXImageError() { throw EZevoVeveError(u"Error while saving image to DocX"); }

// UsedParts gets one slot per picture the list holds now and is not resized here later;
// AddImageListImage checks its index against that size.
TZVDocXImageListItem::TZVDocXImageListItem(const TCustomImageList* imageList)
    : ImageList(imageList), UsedParts(imageList ? imageList->GetCount() : 0) {}

// The catalog is created at the first request for a part; later calls return the same object, so
// relations gathered at different times end up together.
TZVDocXRelationCatalog& TZVDocXSavingData::GetCatalogs(TZVDocXPart part) {
  auto& c = FCatalogs.at(part);
  if (!c) c = std::make_unique<TZVDocXRelationCatalog>();
  return *c;
}

void TZVDocXSavingData::AddMediaBytes(const std::vector<uint8_t>& bytes, const AnsiString& fileName) {
  // A missing packer and a refused entry both throw, so a document cannot go on referring to a
  // picture that was not stored.
  if (!Packer || !Packer->AddEntry("word/media/" + fileName, bytes.data(), bytes.size())) RaiseDocXImageError();
}

void TZVDocXSavingData::AddMediaFile(const TGraphic& graphic, const AnsiString& fileName) {
  AddMediaBytes(graphic.SaveToBytes(), fileName);
}

void TZVDocXSavingData::AddImageListImage(const TCustomImageList* imageList, int imageIndex, AnsiString& relationId,
                                          AnsiString& fileName) {
  // Cleared first, so each early return below leaves both strings empty, which tells the caller
  // that there is nothing to refer to.
  relationId.clear();
  fileName.clear();
  if (!imageList || imageIndex < 0 || imageIndex >= imageList->GetCount()) return;
  std::unique_ptr<TGraphic> picture = imageList->GetImagePicture(imageIndex);
  if (!picture) return;
  // PNG pictures are kind 2 and all others kind 1. One list may hold both, and each kind gets an
  // entry of its own in FImageLists.
  const uint8_t kind = picture->ClassName() == u"TPngImage" ? 2 : 1;
  (kind == 2 ? PngUsed : IconsUsed) = true;
  int entryNo = -1;
  bool newFile = true;
  // Lists are matched by address, not content: two lists with equal pictures get separate entries
  // and separate files.
  for (size_t i = 0; i < FImageLists.size(); ++i)
    if (FImageLists[i]->ImageList == imageList && FImageLists[i]->ImageKind == kind) {
      entryNo = static_cast<int>(i);
      break;
    }
  if (entryNo < 0) {
    FImageLists.push_back(std::make_unique<TZVDocXImageListItem>(imageList));
    FImageLists.back()->ImageKind = kind;
    entryNo = static_cast<int>(FImageLists.size()) - 1;
  }
  TZVDocXImageListItem& entry = *FImageLists[static_cast<size_t>(entryNo)];
  if (imageIndex >= entry.UsedParts.Count()) return; // the list grew since: not stored
  // Must be read before IncludePart marks the slot: 0 means that no part has used this picture
  // yet, so its file is not in the package.
  newFile = entry.UsedParts.GetItems(imageIndex) == 0;
  entry.UsedParts.IncludePart(imageIndex, CurrentPart);
  // Entry 0 and picture 3 with the extension "png" give the file "bullet0_3.png" and the relation
  // "prId0_3". The names do not depend on the part, so several parts can refer to the one stored
  // file.
  const AnsiString stem = AnsiString(std::to_string(entryNo)) + "_" + std::to_string(imageIndex);
  fileName = "bullet" + stem + "." + Utf16ToUtf8(picture->DefaultExtension());
  if (newFile) AddMediaFile(*picture, fileName);
  relationId = "prId" + stem;
}

bool TZVDocXSavingData::PartUsesImageLists(int part) const {
  // Parts are bits 0 to 15 of each slot's mask; the check also keeps the shift below within range.
  if (part < 0 || part > 15) return false;
  for (const auto& e : FImageLists)
    for (int i = 0; i < e->UsedParts.Count(); ++i)
      if (e->UsedParts.GetItems(i) & (1u << part)) return true;
  return false;
}

// ----- XML text ---------------------------------------------------------------------------------------------------

namespace {

// The characters XML 1.0 allows: tab, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD and the supplementary
// planes (a complete surrogate pair). Everything else is dropped.
UnicodeString DropForbidden(std::u16string_view text) {
  UnicodeString r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A complete pair is copied whole and the extra ++i steps over its second half; a high
      // surrogate without its partner falls through to continue and is dropped.
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        r += c;
        r += text[++i];
      }
      continue;
    }
    // The second half of a valid pair was consumed above, so a low surrogate met here stands
    // alone.
    if (c >= 0xDC00 && c <= 0xDFFF) continue;
    if (c < 0x20 && c != 9 && c != 10 && c != 13) continue;
    if (c == 0xFFFE || c == 0xFFFF) continue;
    r += c;
  }
  return r;
}

} // namespace

// Forbidden characters go first, while the text is still UTF-16 and surrogates can be paired;
// escaping comes last, so its own "&" is not escaped again.
AnsiString DocxXmlText(std::u16string_view text) { return XmlEscape(Utf16ToUtf8(DropForbidden(text))); }

AnsiString DocxXmlAttr(std::u16string_view text) {
  const std::string utf8 = Utf16ToUtf8(DropForbidden(text));
  AnsiString r;
  r.reserve(utf8.size());
  // Working byte by byte is sound because the bytes of multi-byte UTF-8 characters are all above
  // 127 and match no case. Tab, LF and CR become references because an XML parser turns the
  // literal characters into spaces inside an attribute value.
  for (char c : utf8) switch (c) {
    case '&': r += "&amp;"; break;
    case '<': r += "&lt;"; break;
    case '>': r += "&gt;"; break;
    case '"': r += "&quot;"; break;
    case '\t': r += "&#9;"; break;
    case '\n': r += "&#10;"; break;
    case '\r': r += "&#13;"; break;
    default: r.push_back(c);
    }
  return r;
}

// ----- schema order -----------------------------------------------------------------------------------------------

namespace {

// ECMA-376 Part 1: the sequences of CT_PPrBase (+ rPr, sectPr, pPrChange), CT_RPr, CT_TblPr, CT_TcPr,
// CT_SectPr and CT_Lvl.
const std::vector<std::string_view>& OrderTable(TZVDocxPropsKind kind) {
  // The position in a table is the rank used for sorting, so a new name must go in at its schema
  // place, not at the end.
  static const std::vector<std::string_view> pPr = {
      "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr",
      "suppressLineNumbers", "pBdr", "shd", "tabs", "suppressAutoHyphens", "kinsoku", "wordWrap",
      "overflowPunct", "topLinePunct", "autoSpaceDE", "autoSpaceDN", "bidi", "adjustRightInd", "snapToGrid",
      "spacing", "ind", "contextualSpacing", "mirrorIndents", "suppressOverlap", "jc", "textDirection",
      "textAlignment", "textboxTightWrap", "outlineLvl", "divId", "cnfStyle", "rPr", "sectPr", "pPrChange"};
  static const std::vector<std::string_view> rPr = {
      "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike", "dstrike", "outline", "shadow",
      "emboss", "imprint", "noProof", "snapToGrid", "vanish", "webHidden", "color", "spacing", "w", "kern",
      "position", "sz", "szCs", "highlight", "u", "effect", "bdr", "shd", "fitText", "vertAlign", "rtl", "cs",
      "em", "lang", "eastAsianLayout", "specVanish", "oMath"};
  static const std::vector<std::string_view> tblPr = {
      "tblStyle", "tblpPr", "tblOverlap", "bidiVisual", "tblStyleRowBandSize", "tblStyleColBandSize", "tblW",
      "jc", "tblCellSpacing", "tblInd", "tblBorders", "shd", "tblLayout", "tblCellMar", "tblLook"};
  static const std::vector<std::string_view> tcPr = {
      "cnfStyle", "tcW", "gridSpan", "hMerge", "vMerge", "tcBorders", "shd", "noWrap", "tcMar", "textDirection",
      "tcFitText", "vAlign", "hideMark"};
  static const std::vector<std::string_view> sectPr = {
      "headerReference", "footnotePr", "endnotePr", "type", "pgSz", "pgMar", "paperSrc", "pgBorders",
      "lnNumType", "pgNumType", "cols", "formProt", "vAlign", "noEndnote", "titlePg", "textDirection", "bidi",
      "rtlGutter", "docGrid", "printerSettings"};
  static const std::vector<std::string_view> lvl = {
      "start", "numFmt", "lvlRestart", "pStyle", "isLgl", "suff", "lvlText", "lvlPicBulletId", "legacy",
      "lvlJc", "pPr", "rPr"};
  switch (kind) {
  case zvdpkPPr: return pPr;
  case zvdpkRPr: return rPr;
  case zvdpkTblPr: return tblPr;
  case zvdpkTcPr: return tcPr;
  case zvdpkSectPr: return sectPr;
  default: return lvl;
  }
}

int Rank(TZVDocxPropsKind kind, std::string_view name) {
  // Names match with or without the prefix: "w:keepNext" and "keepNext" both give rank 1 in the
  // paragraph table.
  if (name.substr(0, 2) == "w:") name.remove_prefix(2);
  // The header and footer references form one choice group at the start of a section.
  if (kind == zvdpkSectPr && name == "footerReference") name = "headerReference";
  const auto& t = OrderTable(kind);
  const auto it = std::find(t.begin(), t.end(), name);
  // An unknown name ranks after all known ones, so unknown elements move to the end instead of
  // being lost.
  return it == t.end() ? static_cast<int>(t.size()) : static_cast<int>(it - t.begin());
}

// The end of the element that starts at pos (one past its '>'), or npos when the text is not a
// sequence of whole elements.
size_t ElementEnd(std::string_view s, size_t pos) {
  // depth counts the open elements. In "<a><b/></a>" it goes to 1, stays 1 at the self-closing tag
  // and returns to 0 at the last one, which gives 11, the length of the text.
  int depth = 0;
  size_t i = pos;
  while (i < s.size()) {
    if (s[i] != '<') {
      // Text is accepted only inside an element; between elements, even a space makes the fragment
      // unfit for reordering.
      if (depth == 0) return std::string_view::npos;
      ++i;
      continue;
    }
    const bool closing = i + 1 < s.size() && s[i + 1] == '/';
    // The end of this tag, skipping quoted attribute values.
    size_t j = i + 1;
    // Holds the quote character that opened the current value, so a ">" or the other kind of quote
    // inside it does not end the tag.
    char quote = 0;
    for (; j < s.size(); ++j) {
      if (quote) {
        if (s[j] == quote) quote = 0;
      } else if (s[j] == '"' || s[j] == '\'') {
        quote = s[j];
      } else if (s[j] == '>') {
        break;
      }
    }
    if (j >= s.size()) return std::string_view::npos;
    const bool selfClosing = s[j - 1] == '/';
    if (closing) --depth;
    else if (!selfClosing) ++depth;
    i = j + 1;
    // Zero closes the element that began at pos; a negative depth means a closing tag without an
    // opening one.
    if (depth <= 0) return depth == 0 ? i : std::string_view::npos;
  }
  return std::string_view::npos;
}

} // namespace

AnsiString DocxOrderedChildren(std::string_view fragment, TZVDocxPropsKind kind) {
  struct TChild {
    int Rank;
    std::string_view Text;
  };
  // The pieces are views into fragment, so its text must stay alive until they are joined below.
  std::vector<TChild> children;
  size_t pos = 0;
  while (pos < fragment.size()) {
    const size_t end = ElementEnd(fragment, pos);
    if (end == std::string_view::npos) return AnsiString(fragment); // not ours to reorder
    // The element's name runs from after "<" to the first space, "/" or ">".
    size_t n = pos + 1;
    while (n < end && fragment[n] != ' ' && fragment[n] != '/' && fragment[n] != '>') ++n;
    children.push_back({Rank(kind, fragment.substr(pos + 1, n - pos - 1)), fragment.substr(pos, end - pos)});
    pos = end;
  }
  // The sort must be stable: children of equal rank, such as header and footer references or
  // unknown elements, keep their given order. "<w:jc/><w:keepNext/>" comes out with keepNext
  // first.
  std::stable_sort(children.begin(), children.end(), [](const TChild& a, const TChild& b) { return a.Rank < b.Rank; });
  AnsiString r;
  r.reserve(fragment.size());
  for (const TChild& c : children) r += c.Text;
  return r;
}

AnsiString DocxPropsElement(std::string_view name, std::string_view fragment, TZVDocxPropsKind kind) {
  // No children means no element at all, so callers can append the result without a check.
  if (fragment.empty()) return {};
  return "<" + AnsiString(name) + ">" + DocxOrderedChildren(fragment, kind) + "</" + AnsiString(name) + ">";
}

// ----- shared pieces ------------------------------------------------------------------------------------------------

AnsiString DocXBookmarkText(const UnicodeString& name, TZVDocXSavingData& data) {
  // The id ties the start to its end, and the counter moves on with each call so that no two
  // bookmarks made from the same data share one. Both tags stand together, so the bookmark marks a
  // point and encloses no text.
  const AnsiString id = std::to_string(data.BookmarkCounter);
  ++data.BookmarkCounter;
  return "<w:bookmarkStart w:id=\"" + id + "\" w:name=\"" + DocxXmlAttr(MakeBookmarkName(name)) +
         "\"/><w:bookmarkEnd w:id=\"" + id + "\"/>";
}

void DocXWriteDrawing(TStream& stream, const AnsiString& name, const AnsiString& relationId, int drawingId,
                      int64_t distLR, int64_t distTB, int vAlign, int64_t height, int64_t width,
                      const UnicodeString& alt) {
  // EMU values are unsigned 32-bit in the schema's positive range: clamp rather than wrap.
  auto u = [](int64_t v) { return AnsiString(std::to_string(std::clamp<int64_t>(v, 0, 0x7FFFFFFF))); };
  const AnsiString descr = alt.empty() ? AnsiString() : " descr=\"" + DocxXmlAttr(alt) + "\"";
  // name and relationId go into the markup as they are, unlike alt, so the caller must pass text
  // that already fits an attribute.
  const AnsiString nameAttr = name.empty() ? AnsiString() : " name=\"" + name + "\"";
  const AnsiString id = std::to_string(drawingId);
  const AnsiString a = "http://schemas.openxmlformats.org/drawingml/2006/";
  AnsiString open, close;
  // Only left and right alignment give a floating anchor; every other value of vAlign is written
  // as an inline picture that sits in the text line.
  if (vAlign != zvvaLeft && vAlign != zvvaRight) {
    open = "<wp:inline distT=\"" + u(distTB) + "\" distB=\"" + u(distTB) + "\" distL=\"" + u(distLR) +
           "\" distR=\"" + u(distLR) + "\"><wp:extent cx=\"" + u(width) + "\" cy=\"" + u(height) + "\"/>";
    close = "</wp:inline>";
  } else {
    const bool left = vAlign == zvvaLeft;
    // The anchor is placed against the column's side and at offset 0 from its line. Text wraps on
    // the opposite side: a picture at the left has its text at the right.
    open = "<wp:anchor distT=\"" + u(distTB) + "\" distB=\"" + u(distTB) + "\" distL=\"" + u(distLR) +
           "\" distR=\"" + u(distLR) +
           "\" simplePos=\"0\" relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" "
           "allowOverlap=\"0\"><wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:align>" +
           AnsiString(left ? "left" : "right") +
           "</wp:align></wp:positionH><wp:positionV relativeFrom=\"line\"><wp:posOffset>0</wp:posOffset>"
           "</wp:positionV><wp:extent cx=\"" + u(width) + "\" cy=\"" + u(height) + "\"/><wp:wrapSquare wrapText=\"" +
           (left ? "right" : "left") + "\"/>";
    close = "</wp:anchor>";
  }
  // The prefixes a and pic are declared within this fragment, but w, wp and r are not, so the part
  // that receives it must declare them. The size appears again in a:ext and must equal the extent
  // written above, hence the same two values.
  const AnsiString s =
      "<w:drawing>" + open + "<wp:docPr id=\"" + id + "\" name=\"Pic " + id + "\"" + descr +
      "/><wp:cNvGraphicFramePr><a:graphicFrameLocks xmlns:a=\"" + a + "main\" noChangeAspect=\"1\"/>"
      "</wp:cNvGraphicFramePr><a:graphic xmlns:a=\"" + a + "main\"><a:graphicData uri=\"" + a +
      "picture\"><pic:pic xmlns:pic=\"" + a + "picture\"><pic:nvPicPr><pic:cNvPr id=\"0\"" + nameAttr +
      "/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + relationId +
      "\" cstate=\"print\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
      "y=\"0\"/><a:ext cx=\"" + u(width) + "\" cy=\"" + u(height) + "\"/></a:xfrm><a:prstGeom prst=\"rect\">"
      "<a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>" + close + "</w:drawing>";
  WriteStringToStream(stream, s);
}

} // namespace qzr
