// The HTML of list markers: the marker as text or picture (markers as text), and the ol/ul levels and
// list-item CSS with which the writers express lists otherwise.
#include "document/io/ZVHTMLWriter.h"
#include "document/model/CZVData.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"
#include "platform/Strings.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <string>

namespace qzr {

namespace {

// A level index brought into the list's levels (-1: none), so that a stored level far beyond them opens
// no more lists than the list has levels.
int ClampLevel(const TZVStyle* sheet, int listIndex, int level) {
  // A missing sheet, a negative level or a list index outside the sheet's list styles all mean
  // that no list is open.
  if (!sheet || level < 0 || listIndex < 0 || listIndex >= sheet->ListStyles()->Count()) return -1;
  const int count = sheet->ListStyles()->GetItem(listIndex)->Levels()->Count();
  // With three levels a stored level of 7 becomes 2. A list without levels gives -1, the same as
  // none.
  return std::min(level, count - 1);
}

// The image of an image-list level (index moved by the counter for the counting kind); -1 for none.
int LevelImageIndex(const TZVListLevel& level, const TCustomImageList* list, int markerNumber) {
  // Counting starts at 1, so marker number 1 shows ImageIndex itself and number 3 the image two
  // further on. The sum is made in 64 bits so that a large counter cannot overflow before the
  // range check.
  if (!list) return -1;
  int64_t index = level.ImageIndex;
  if (level.ListType == zvlstImageListCounter) index += int64_t(markerNumber) - 1;
  return index >= 0 && index < list->GetCount() ? static_cast<int>(index) : -1;
}

} // namespace

// A list may hold only list items: the list of a deeper level goes into the item before it, which stays open
// until the next item of its level or shallower. So the writers leave each item open, and closing levels
// ends the open item, each closed list and the item that held it; a list opened deeper than one level down
// goes into an item of its own, shown without a marker.
void TZVMarkerItemInfo::WriteHTMLListLevels(TStream& stream, int from, int to, const TZVList<TZVHTMLListCSS>* listCSS,
                                            bool css, uint32_t options, const TZVStyle* sheet) {
  // Both ends are clamped before they are compared, so two stored levels beyond the last one count
  // as the same level and open or close no list.
  from = ClampLevel(sheet, ListIndex, from);
  to = ClampLevel(sheet, ListIndex, to);
  if (!sheet) return;
  auto put = [&](std::string_view text) { WriteStringToStream(stream, text); };
  // Moving to the same or a shallower level ends the item left open at the old level. Going deeper
  // keeps it open, because the new list belongs inside it.
  if (from >= 0 && from >= to) put("</li>\r\n");
  // From level 2 to level 0 this closes list 2 and the level 1 item around it, then list 1 and the
  // level 0 item around it. List 0 stays open for the next item.
  for (int i = from; i > to; --i) {
    if (TZVListLevel* level = GetLevelInfoAt(sheet, i)) level->WriteHtmlClose(stream);
    // The list of level 0 has no item around it, so after it only the line ends.
    put(i > 0 ? "</li>\r\n" : "\r\n");
  }
  if (from >= 0 && to > from) put("\r\n");
  const std::vector<AnsiString> rules = HTMLListCSSRules(listCSS);
  // From level 0 to level 2 this opens list 1, an unmarked item inside it, and list 2 inside that
  // item. The last list gets no such item, since the caller's own item follows.
  for (int i = from + 1; i <= to; ++i) {
    if (TZVListLevel* level = GetLevelInfoAt(sheet, i)) level->WriteHtmlOpen(stream, css, listCSS ? &rules : nullptr, options, *sheet);
    put("\r\n");
    if (i < to) put("<li style=\"list-style-type: none\">");
  }
}

void TZVMarkerItemInfo::SwitchHTMLListLevels(TStream& stream, TZVMarkerItemInfo* previous,
                                             const TZVList<TZVHTMLListCSS>* listCSS, uint32_t options, bool css,
                                             const TZVStyle* sheet) {
  // Within one list style the move goes straight from the previous level to the new one, so the
  // levels they share stay open.
  if (previous && previous->ListIndex == ListIndex) {
    WriteHTMLListLevels(stream, previous->LevelIndex, LevelIndex, listCSS, css, options, sheet);
    return;
  }
  // A different list style shares no levels. The previous marker closes its lists itself, because
  // the levels are clamped and looked up by its own ListIndex; then this marker opens its lists
  // from none.
  if (previous) previous->WriteHTMLListLevels(stream, previous->LevelIndex, -1, listCSS, css, options, sheet);
  WriteHTMLListLevels(stream, -1, LevelIndex, listCSS, css, options, sheet);
}

// Returns the whole style attribute with a leading space, ready to stand inside an item's tag, or
// an empty string when no rule applies. The rules gather in r, separated by semicolons.
AnsiString TZVMarkerItemInfo::GetHTMLListItemCSS(TCustomZVData* zvData, int itemNo, TZVList<TZVHTMLBulletInfo>* images,
                                                 uint32_t options, TColor backColor, int* imageCounter,
                                                 const UnicodeString& imagesPrefix, const UnicodeString& path) {
  const TZVStyle* sheet = ListSheetOf(zvData);
  TZVListLevel* level = GetLevelInfo(sheet);
  if (!level || !zvData) return {};
  AnsiString r;
  auto add = [&](const AnsiString& part) { AppendWithSeparator(r, part, "; "); };
  UnicodeString image;
  // A picture level hands over its own graphic with index -1, an image-list level its list and an
  // index. If neither yields a location, no image rule is written.
  if (level->ListType == zvlstPicture && level->HasPicture()) {
    image = HTMLSaveBulletImage(nullptr, -1, level->Picture(), images, options, backColor, imageCounter, path,
                                imagesPrefix, itemNo, zvData);
  } else if (level->ListType == zvlstImageList || level->ListType == zvlstImageListCounter) {
    const TCustomImageList* list = LevelImageList(*level, zvData);
    const int index = LevelImageIndex(*level, list, MarkerNumber);
    if (index >= 0)
      image = HTMLSaveBulletImage(list, index, nullptr, images, options, backColor, imageCounter, path, imagesPrefix,
                                  itemNo, zvData);
  }
  // The location is escaped for the CSS string first and for the HTML attribute second, since a
  // reader undoes them in the opposite order: the attribute is decoded before its CSS is parsed.
  if (!image.empty())
    add("list-style-image: url('" + EncodeHtmlText(HtmlAttrEscapeW(CssEscapeString(image)), options,
                                                   zvData->GetStyleSheet()) + "')");
  const TParaInfo* para = sheet->ParaStyles()->GetItem(ParaNo);
  // The zero margin is written where the paragraph style has a left indent of its own; elsewhere
  // there is nothing to cancel.
  if (para->LeftIndent != 0) add("margin-left: " + sheet->LengthToCss(0));
  // With MarkerIndent 24 and LeftIndent 48 the first line keeps the level's FirstIndent. With
  // MarkerIndent 48 and LeftIndent 24 the text indent is the difference, 24. The subtraction runs
  // in 64 bits and is saturated when written.
  const int64_t indent = level->MarkerIndent < level->LeftIndent ? int64_t{level->FirstIndent}
                                                                 : int64_t{level->MarkerIndent} - level->LeftIndent;
  // An indent equal to the paragraph style's own is left out, as that style already gives it.
  if (indent != para->FirstIndent) add("text-indent: " + sheet->LengthToCss(SaturateInt(indent)));
  add(GetHTMLLabelCSS(zvData, options));
  if (itemNo >= 0 && itemNo < zvData->CountItems() && zvData->ItemIsHidden(itemNo)) add("display : none");
  return r.empty() ? r : " style=\"" + r + "\"";
}

// Gives the marker's text as a quoted list-style-type, or nothing where the list's own numbering
// will do. A format of the level's number and a dot, such as "%1:s." at level index 1, counts as
// such a case.
AnsiString TZVMarkerItemInfo::GetHTMLLabelCSS(TCustomZVData* zvData, uint32_t options) {
  const TZVStyle* sheet = ListSheetOf(zvData);
  const TZVListLevel* level = GetLevelInfo(sheet);
  if (!level || !level->HasNumberText() || MarkerText.empty() ||
      level->FormatString == u"%" + Utf8ToUtf16(std::to_string(std::max(level->Index(), 0))) + u":s.")
    return {};
  // A string marker is drawn as written; a reader that knows no string values keeps the list's own
  // numbering (LibreOffice does), where a list type of our own naming would lose it.
  return "list-style-type: '" +
         EncodeHtmlText(HtmlAttrEscapeW(CssEscapeString(MarkerText + u" ")), options, zvData->GetStyleSheet()) + "'";
}

void TZVMarkerItemInfo::WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {
  // When markers are not saved as text, the list tags and the item's CSS express them, so nothing
  // is written here.
  if (!(args.SaveOptions & zvsoMarkersAsText) || !zvData) return;
  const TZVStyle* sheet = ListSheetOf(zvData);
  TZVListLevel* level = GetLevelInfo(sheet);
  if (!level) return;
  const TZVSaveOptions o = args.SaveOptions;
  IZVStyleSheet* sheetIntf = zvData->GetStyleSheet();
  const bool hidden = args.ItemNo >= 0 && args.ItemNo < zvData->CountItems() && zvData->ItemIsHidden(args.ItemNo);
  auto put = [&](std::string_view s) { WriteStringToStream(stream, s); };

  if (level->ListType == zvlstPicture || level->ListType == zvlstImageList ||
      level->ListType == zvlstImageListCounter) {
    UnicodeString location;
    bool doDefault = true;
    // The document is asked before the picture is saved. If doDefault comes back false, the
    // location it gave is used as it stands; if it stays true, a saved picture's location replaces
    // it.
    zvData->AskHTMLSaveImage(zvData, args.ItemNo, args.Path, args.CurrentColor, location, doDefault);
    int w = 0, h = 0;
    if (level->ListType == zvlstPicture) {
      const TGraphic* g = level->HasPicture() ? level->Picture() : nullptr;
      if (g) {
        w = g->GetWidth();
        h = g->GetHeight();
      }
      if (doDefault && g)
        location = HTMLSaveBulletImage(nullptr, -1, g, args.Images, o, args.CurrentColor, args.ImageCounter, args.Path,
                                       args.ImagesPrefix, args.ItemNo, zvData);
    } else {
      const TCustomImageList* list = LevelImageList(*level, zvData);
      const int index = LevelImageIndex(*level, list, MarkerNumber);
      if (list) {
        w = list->GetWidth();
        h = list->GetHeight();
      }
      if (doDefault && index >= 0)
        location = HTMLSaveBulletImage(list, index, nullptr, args.Images, o, args.CurrentColor, args.ImageCounter,
                                       args.Path, args.ImagesPrefix, args.ItemNo, zvData);
    }
    // Without a location there is nothing to point to, so the marker leaves no tag at all.
    if (location.empty()) return;
    const AnsiString src = EncodeHtmlText(HtmlAttrEscapeW(BackslashesToSlashes(location)), o, sheetIntf);
    // The width stays 0 when there is no picture or image list to measure, and the size attributes
    // are then treated as unwanted.
    const AnsiString sizes = HTMLImageSizeAttributes(o, w, h, OmitHTMLImageSize || w == 0);
    // A picture marker ends here; the span that reserves width is for image lists.
    if (level->ListType == zvlstPicture) {
      put("<img" + sizes + "src=\"" + src + "\"" +
          (args.CSSVersion && hidden ? AnsiString(" style = \"display : none;\"") : AnsiString()) +
          XhtmlEmptyTagEnd(o) + ">\r\n");
      return;
    }
    // Indents are added in 64 bits and saturated when written, so extreme values cannot wrap
    // around.
    const int64_t width = int64_t{level->LeftIndent} + level->FirstIndent - level->MarkerIndent;
    const bool span = args.CSSVersion && level->MarkerIndent >= level->LeftIndent;
    if (span)
      put("<span style=\"width : " + sheet->LengthToCss(SaturateInt(width)) + ";" +
          (hidden ? AnsiString(" display : none;") : AnsiString()) + "\">");
    put("<img" + sizes + "src=\"" + src + "\"" + (hidden ? AnsiString(" style=\" display : none;\"") : AnsiString()) +
        XhtmlEmptyTagEnd(o) + ">");
    if (span) put("</span>");
    put("\r\n");
    return;
  }

  // Text kinds and the Unicode bullet.
  const TZVFontTagInfo font = level->Font()->TagInfo();
  if (args.CSSVersion) {
    AnsiString rule = EncodeTextUtf8OrCodePage(CssMarkerFontText(font, true), (o & zvsoUTF8) != 0, 0);
    const int64_t width = int64_t{level->LeftIndent} + level->FirstIndent - level->MarkerIndent;
    // With LeftIndent 48, FirstIndent 0 and MarkerIndent 24 the marker takes at least 24, which
    // puts the text after it at the left indent. The text-indent of zero is needed because an
    // inline block would otherwise inherit the paragraph's.
    if (width > 0)
      rule += " display: inline-block; text-indent: " + sheet->LengthToCss(0) + "; min-width: " +
              sheet->LengthToCss(SaturateInt(width)) + ";";
    // The lookup compares the finished rule, so the rule must be built here exactly as it was for
    // the style sheet. Index 3 gives the class bullet3; without a match the rule is written
    // inline.
    const int n = FindHTMLListCSS(args.ListCSS, rule);
    if (n >= 0) {
      put("<span class=\"bullet" + AnsiString(std::to_string(n)) + "\"" +
          (hidden ? AnsiString(" style=\"display: none;\"") : AnsiString()) + ">");
    } else {
      // Hiding changes the rule after the lookup, so that it cannot spoil the match. The
      // inline-block display gives way to none.
      if (hidden) {
        ReplaceAll(rule, "display: inline-block; ", "");
        AppendWithSpace(rule, "display: none;");
      }
      put("<span style=\"" + rule + "\">");
    }
  } else {
    // Text style 0 is the base the font tags are measured against. The closing branch builds the
    // same base again, so that it closes the tags opened here.
    TZVFontTagInfo t0;
    if (const TFontInfo* f = sheet->TextStyles()->GetItem(0)) {
      t0.Size = f->Size;
      t0.Color = f->Color;
      t0.FontName = f->FontName;
      t0.Style = f->Style;
    }
    put(EncodeHtmlText(HtmlOpenMarkerFontTags(font, t0, true, o), o, sheetIntf));
  }
  const bool utf8 = (o & zvsoUTF8) != 0;
  const bool trailing = !NextItemStartsWithSpace(*zvData, args.ItemNo);
  // A Unicode bullet takes its text from the level's FormatStringW, not from MarkerText, and goes
  // through the entity conversion whatever the UTF-8 option says.
  if (level->ListType == zvlstUnicodeBullet) {
    const TZVRawByteString raw = UnicodeToRawString(level->FormatStringW);
    // Characters in Wingdings and Symbol are positions in the font rather than ordinary letters,
    // so each of the two has its own conversion.
    put(RawUnicodeToHTMLEntities(raw, false, trailing));
  } else if (SameText(font.FontName, u"Wingdings")) {
    put(HtmlEncodeWingdingsTextW(MarkerText, utf8, trailing));
  } else if (SameText(font.FontName, u"Symbol")) {
    put(HtmlEncodeSymbolTextW(MarkerText, utf8, trailing));
  } else {
    put(EncodeHtmlText(HtmlAttrEscapeW(MarkerText), o, sheetIntf));
  }
  if (args.CSSVersion) {
    put("</span>");
  } else {
    // Must match the base used for the opening tags, field by field.
    TZVFontTagInfo t0;
    if (const TFontInfo* f = sheet->TextStyles()->GetItem(0)) {
      t0.Size = f->Size;
      t0.Color = f->Color;
      t0.FontName = f->FontName;
      t0.Style = f->Style;
    }
    put(EncodeHtmlText(HtmlCloseMarkerFontTags(font, t0, true), o, sheetIntf) + "\r\n");
  }
}

} // namespace qzr
