// The HTML writer with CSS: text styles as classes "zvtsN", paragraph styles as "zvpsN" in a style element
// (or inline style attributes), lists as ol/ul levels with the list CSS, or markers as text in spans.
#include "document/io/ZVHTMLWriterImpl.h"

#include "document/model/ZVMarker.h"
#include "document/style/ZVBack.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"

namespace qzr {

namespace {

// The bytes a style writer put on a memory stream, without the blank it starts every declaration with.
AnsiString StreamText(TMemoryStream& ms) {
  // A stream that is empty or holds nothing but blanks gives an empty string, which Wrap then
  // turns into no style attribute at all.
  const std::vector<uint8_t> bytes = ms.ToBytes();
  AnsiString s(bytes.begin(), bytes.end());
  const size_t first = s.find_first_not_of(' ');
  return first == AnsiString::npos ? AnsiString() : s.substr(first);
}

// Blocks are closed lazily: a paragraph or list item stays open until the next one begins or the
// body ends. While content is written, either OpenParaNo or OpenListItemNo is set, or neither
// after a break, and CloseOpen reads them to choose the closing markup.
class TZVHTMLCssWriter {
public:
  // Members are initialised in the order of their declaration, so Sheet has to stay declared ahead
  // of St, which is computed from it. St can be null, and the methods that use it test for that.
  TZVHTMLCssWriter(TCustomZVData& doc, TStream& stream, THTMLWriteArgs& args)
      : D(doc), S(stream), A(args), O(args.Options), Sheet(doc.GetStyleSheet()), St(ListSheetOf(Sheet)) {}

  void WriteHead();
  void WriteBody();
  void WriteEnd();
  // A.ListCSS may point into this object, so the writer has to live as long as anything still
  // reads that pointer.
  std::unique_ptr<TZVHTMLListCSSList> OwnListCSS; // built by the head when none was given

private:
  void Put(std::string_view s) { WriteStringToStream(S, s); }
  AnsiString Enc(const UnicodeString& s) const { return EncodeHtmlText(s, O, Sheet); }
  AnsiString Q(std::string_view v) const { return XhtmlQuoteValue(v, O); }
  bool Inline() const { return (O & zvsoInlineCSS) != 0; }
  AnsiString CharsetName() const;
  AnsiString BodyStyle(std::string_view separator, char quote);
  // Null without a list sheet; callers then treat the paragraph as having no heading, alignment or
  // background.
  const TParaInfo* Para(int paraNo) const { return St ? St->ParaStyles()->GetItem(paraNo) : nullptr; }
  // Only outline levels 1 to 6 have an HTML heading element; any other level gives 0, which means
  // an ordinary paragraph.
  int HeadingLevel(int paraNo) const {
    const TParaInfo* p = Para(paraNo);
    return p && p->OutlineLevel >= 1 && p->OutlineLevel <= 6 ? p->OutlineLevel : 0;
  }
  // Used for both the opening and the closing tag, so they match as long as both get the same
  // paragraph style. Level 2 gives h2, level 7 gives p.
  AnsiString ParaTag(int paraNo) const {
    const int h = HeadingLevel(paraNo);
    return h ? "h" + HtmlIntText(h) : AnsiString("p");
  }
  AnsiString TextClass(int styleNo) const;
  // Empty declarations give an empty result, so callers can test it before adding a blank in
  // front. The merge in WriteBody relies on the closing quote being the last character.
  AnsiString Wrap(const AnsiString& decls) const { return decls.empty() ? decls : "style=\"" + decls + "\""; }
  AnsiString ClearText(const TCustomZVItemInfo& item) const;
  AnsiString PageBreakText(const TCustomZVItemInfo& item) const;
  AnsiString ParaStyleText(const TCustomZVItemInfo& item, bool list) const;
  AnsiString ParaClass(const TCustomZVItemInfo& item, bool list) const;
  AnsiString DivAlign(const TCustomZVItemInfo& item) const;
  void CloseOpen(int itemNo);
  void CloseListLevels();
  void WriteContent(int i, TCustomZVItemInfo* item);

  TCustomZVData& D;
  TStream& S;
  // Not const: WriteHead may fill in ListCSS and WriteBody the default checkpoint prefix, and
  // later steps read both from here.
  THTMLWriteArgs& A;
  TZVSaveOptions O;
  IZVStyleSheet* Sheet;
  TZVStyle* St;
  // Null until WriteBody takes the list from its THTMLBodyRun.
  TZVHTMLImagesList* Images = nullptr;
  // The marker whose ol/ul levels are still open. It outlives its own list item, because the next
  // marker needs it to work out which levels to close or open.
  TZVMarkerItemInfo* OpenListItem = nullptr;
  // Index of the list item still being filled, or -1 once its end has been handled, even if
  // OpenListItem still holds the levels open.
  int OpenListItemNo = -1;
  int OpenParaNo = -1; // the paragraph style of the open paragraph, -1 when none
  // The open paragraph was begun as a div instead of p or a heading; InnerDiv says that a second,
  // aligning div was opened inside it. CloseOpen needs both to write matching end tags.
  bool DivBlock = false;
  bool InnerDiv = false;
  int CheckpointCounter = 0;
  bool Style0NoSpan = false;
};

AnsiString TZVHTMLCssWriter::CharsetName() const {
  // UTF-8 output overrides the charset of text style 0. An empty result makes WriteHead leave out
  // the encoding declarations.
  if (O & zvsoUTF8) return "UTF-8";
  return Sheet ? CharsetToHtmlCharset(Sheet->TextStyleCharset(0)) : AnsiString();
}

// The caller picks the separator and the quote for the place the text goes to. Inside the body
// tag's style attribute the url must take single quotes, since a double quote would end the
// attribute.
AnsiString TZVHTMLCssWriter::BodyStyle(std::string_view separator, char quote) {
  // CSS takes the sides in the order top, right, bottom, left. Left 5, top 10, right 20 and bottom
  // 15 give "margin: 10px 20px 15px 5px;".
  AnsiString r = "margin: " + HtmlIntText(A.TopMargin) + "px " + HtmlIntText(A.RightMargin) + "px " +
                 HtmlIntText(A.BottomMargin) + "px " + HtmlIntText(A.LeftMargin) + "px;";
  if (A.Color != clNone) r += AnsiString(separator) + "background-color: " + HtmlColorText(A.Color, false) + ";";
  // A name comes back only when A.Background is set, which is why the pointer is used below
  // without a test. The call can also use up an image number, and WriteHead reaches it from just
  // one of its two branches.
  const AnsiString name = HTMLWriteBackgroundImage(D, A);
  if (!name.empty()) {
    const TBackgroundStyle bs = A.Background->Style;
    // The two tiled styles repeat, the others show the picture once. Only bsTiledAndScrolled moves
    // with the page; plain bsTiled repeats but stays fixed.
    const bool fixedNoRepeat = bs != bsTiled && bs != bsTiledAndScrolled;
    r += AnsiString(separator) + "background-image: url(" + quote + name + quote + ");";
    r += AnsiString(separator) + "background-repeat: " + (fixedNoRepeat ? "no-repeat" : "repeat") + ";";
    r += AnsiString(separator) + "background-attachment: " + (bs == bsTiledAndScrolled ? "scroll" : "fixed") + ";";
    if (bs == bsStretched) r += AnsiString(separator) + "background-size: 100% 100%;";
    // Both tables are indexed by the distance from bsCentered, so they depend on the order of the
    // enum's values up to bsBottomRight. Distance 2, for instance, reads "top" and "right".
    static const char* const vert[] = {"center", "top", "top", "bottom", "bottom"};
    static const char* const horz[] = {"center", "left", "right", "left", "right"};
    if (bs >= bsCentered && bs <= bsBottomRight)
      r += AnsiString(separator) + "background-position: " + vert[bs - bsCentered] + " " + horz[bs - bsCentered] + ";";
  }
  return r;
}

void TZVHTMLCssWriter::WriteHead() {
  const AnsiString cs = CharsetName();
  const AnsiString end = XhtmlEmptyTagEnd(O);
  // The XML declaration has to be the very first thing in an XHTML page, so nothing may be put on
  // the stream before it.
  if (O & zvsoXHTML) {
    Put("<?xml version=\"1.0\"");
    if (!cs.empty()) Put(" encoding=\"" + cs + "\"");
    Put("?>\r\n");
    Put("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\r\n");
    Put("<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n");
  } else {
    // With markers as text the body holds no li elements. Otherwise counted items carry a value
    // attribute, which HTML 4.01 has in its Transitional form but not in Strict.
    if (O & zvsoMarkersAsText)
      Put("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\r\n");
    else
      Put("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n");
    Put("<html>");
  }
  Put("<head><title>" + Enc(HtmlAttrEscapeW(A.Title)) + "</title>\r\n");
  if (!cs.empty()) Put("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + cs + "\"" + end + ">\r\n");
  Put("<meta http-equiv=\"Content-Style-Type\" content=\"text/css\"" + end + ">\r\n");
  // The style element is left out only when styles are inline and the host gave no extra ones;
  // with inline styles it holds the extra ones alone.
  if (!(Inline() && A.ExtraStyles.empty())) {
    Put("<style type=\"text/css\">");
    // In HTML the comment marks hide the rules from readers that do not know the style element. An
    // XML parser would drop the rules as a real comment, so XHTML goes without the marks here and
    // at the end.
    Put((O & zvsoXHTML) ? "\r\n" : "<!--\r\n");
    if (!Inline()) {
      Put("body {\r\n  " + BodyStyle("\r\n  ", '"') + "\r\n}\r\n");
      // With an external style sheet the document's own classes are not written here, and the list
      // CSS stays as the caller gave it.
      if (A.ExternalCSS.empty() && St) {
        if (!A.ListCSS) {
          OwnListCSS = std::make_unique<TZVHTMLListCSSList>();
          BuildHTMLListCSS(*St, (O & zvsoMarkersAsText) != 0, (O & zvsoUTF8) != 0, *OwnListCSS);
          // Set before the body is written, because WriteBody hands A.ListCSS to the markers. A
          // call that skips the head has to be given its list CSS by the caller.
          A.ListCSS = OwnListCSS.get();
        }
        // Each bit passes on one save option, so the class rules follow the same choices the body
        // makes when it names those classes.
        uint8_t flags = 0;
        if (O & zvsoNoDefCSSStyle) flags |= 4;
        if (O & zvsoUTF8) flags |= 8;
        if (O & zvsoDefault0Style) flags |= 16;
        if (O & zvsoMarkersAsText) flags |= 32;
        St->WriteStyleSheetCss(S, flags);
      }
    }
    // The extra styles are the host's CSS text: they cannot end the style element.
    UnicodeString extra = A.ExtraStyles;
    // A backslash before a slash is a CSS escape for the slash itself, so a string such as "</b>"
    // keeps its meaning for the CSS reader. The change is made on a copy, and A.ExtraStyles stays
    // as it was.
    ReplaceAllForwardW(extra, u"</", u"<\\/");
    Put(Enc(extra) + "\r\n");
    if (!(O & zvsoXHTML)) Put("-->");
    Put("</style>\r\n");
  }
  if (!A.ExternalCSS.empty() && !Inline())
    Put("<link type=\"text/css\" href=\"" + Enc(HtmlAttrEscapeW(A.ExternalCSS)) + "\" rel=\"stylesheet\"" + end +
        ">\r\n");
  Put(HTMLExtraCode(D, zv_thms_Head, true, O));
  Put("</head>\r\n<body");
  // With inline styles the body rule was not put in the style element, so margins, colour and
  // background go on the tag itself.
  if (Inline()) Put(" style=\"" + BodyStyle(" ", '\'') + "\"");
  if (const AnsiString extra = HTMLExtraCode(D, zv_thms_BodyAttribute, true, O); !extra.empty()) Put(" " + extra);
  Put(">\r\n");
  Put(HTMLExtraCode(D, zv_thms_Body, true, O));
}

void TZVHTMLCssWriter::WriteEnd() {
  Put(HTMLExtraCode(D, zv_thms_End, true, O));
  Put("</body></html>\r\n");
}

// Gives a whole attribute without a leading blank. Without a list sheet there is no font to read,
// so the class name is used even for inline styles. Inline, styleNo must be a valid text style,
// since the item is used without a test.
AnsiString TZVHTMLCssWriter::TextClass(int styleNo) const {
  if (!Inline() || !St) return "class=" + Q("zvts" + HtmlIntText(styleNo));
  const TFontInfo* f = St->TextStyles()->GetItem(styleNo);
  TMemoryStream ms;
  f->WriteCssProps(ms, nullptr, f->Jump, (O & zvsoUTF8) != 0, false);
  return "style=\"" + StreamText(ms) + "\"";
}

AnsiString TZVHTMLCssWriter::ClearText(const TCustomZVItemInfo& item) const {
  // Clearing both sides has its own CSS keyword, so the two flags give one declaration, not two.
  const bool l = item.GetClearFlowLeft(), r = item.GetClearFlowRight();
  if (!l && !r) return {};
  return l && r ? "clear: both;" : l ? "clear: left;" : "clear: right;";
}

AnsiString TZVHTMLCssWriter::PageBreakText(const TCustomZVItemInfo& item) const {
  AnsiString r = item.GetPageBreakBefore() ? AnsiString("page-break-before: always;") : AnsiString();
  AppendWithSpace(r, ClearText(item));
  return r;
}

// The paragraph style's own declarations appear only for inline styles; page break and clear
// belong to the single item and follow in both modes. Coming last, they win over an equal property
// of the style.
AnsiString TZVHTMLCssWriter::ParaStyleText(const TCustomZVItemInfo& item, bool list) const {
  AnsiString r;
  if (Inline() && St) {
    TMemoryStream ms;
    St->ParaStyles()->GetItem(item.ParaNo)->WriteCssProps(ms, nullptr, list, false, false);
    r = StreamText(ms);
  }
  AppendWithSpace(r, PageBreakText(item));
  return r;
}

// Three outcomes, none with a leading blank: the full declarations when inline, a class plus any
// page break or clear, or only the latter for style 0, which normally has no class. Style 3 with a
// page break gives the class zvps3 and a separate style attribute.
AnsiString TZVHTMLCssWriter::ParaClass(const TCustomZVItemInfo& item, bool list) const {
  if (Inline()) return Wrap(ParaStyleText(item, list));
  const AnsiString pb = Wrap(PageBreakText(item));
  if (item.ParaNo != 0 || (O & zvsoNoDefCSSStyle)) {
    AnsiString r = "class=" + Q("zvps" + HtmlIntText(item.ParaNo));
    if (!pb.empty()) r += " " + pb;
    return r;
  }
  return pb;
}

// A result that is not empty opens an element, so the caller has to record it in InnerDiv. The
// unquoted attribute is not well-formed XML, hence nothing for XHTML.
AnsiString TZVHTMLCssWriter::DivAlign(const TCustomZVItemInfo& item) const {
  if (O & zvsoXHTML) return {};
  const TParaInfo* p = Para(item.ParaNo);
  if (!p) return {};
  if (p->Alignment == zvaRight) return "<div align=right>";
  if (p->Alignment == zvaCenter) return "<div align=center>";
  return {};
}

// Going from the item's own level to -1 closes all levels. CloseOpen has to run first, so that the
// host's extra code for the last item lands inside the list. A second call does nothing.
void TZVHTMLCssWriter::CloseListLevels() {
  if (!OpenListItem) return;
  OpenListItem->WriteHTMLListLevels(S, OpenListItem->LevelIndex, -1, A.ListCSS, true, O, St);
  OpenListItem = nullptr;
}

// itemNo is the last item of the paragraph being closed and is used only for paragraphs; a list
// item is reported by its marker's index. List levels stay open here, since the next paragraph may
// continue the list.
void TZVHTMLCssWriter::CloseOpen(int itemNo) {
  if (OpenListItem && OpenListItemNo >= 0) {
    // The item stays open for a deeper list: closing the levels ends it.
    Put(D.GetParaHtmlExtra(&D, OpenListItemNo, true, false, O));
    OpenListItemNo = -1;
  } else if (OpenParaNo >= 0) {
    if (DivBlock) {
      if (InnerDiv) Put("</div>");
      Put("</div>\r\n");
    } else {
      Put("</" + ParaTag(OpenParaNo) + ">\r\n");
    }
    Put(D.GetParaHtmlExtra(&D, itemNo, true, false, O));
  }
  OpenParaNo = -1;
  DivBlock = InnerDiv = false;
}

// The host is asked first for items that are not text. If it answers, its output replaces the
// item's own HTML completely.
void TZVHTMLCssWriter::WriteContent(int i, TCustomZVItemInfo* item) {
  const bool utf8 = (O & zvsoUTF8) != 0;
  if (!item->IsTextItem()) {
    TZVRawByteString hooked;
    if (D.AskSaveItemToFile(A.Path, &D, i, zvsfHTML, utf8, hooked)) {
      // For UTF-8 the hooked bytes are read as UTF-16 text and converted; otherwise they go to the
      // stream unchanged.
      Put(utf8 ? AnsiString(Utf16ToUtf8(RawToUnicodeString(hooked))) : hooked);
      return;
    }
    TZVHTMLItemWriteArgs a;
    a.ListCSS = A.ListCSS;
    a.Images = Images;
    a.CSSVersion = true;
    a.SaveOptions = O;
    a.CurrentColor = A.CurrentColor ? *A.CurrentColor : A.Color;
    a.ImageCounter = A.ImageCounter;
    a.ImagesPrefix = A.ImagesPrefix;
    a.Path = A.Path;
    a.ItemText = D.RawItemTextAt(i);
    a.ItemNo = i;
    item->WriteHTML(S, &D, a);
    return;
  }
  Put(HTMLTextOfItem(D, A.Path, i, O, true));
}

void TZVHTMLCssWriter::WriteBody() {
  // Has to live through the whole loop and the notes, because Images comes from it.
  THTMLBodyRun run(D, A.Images);
  if (A.CheckpointPrefix.empty()) A.CheckpointPrefix = kDefaultCheckpointPrefix;
  Images = run.Images();
  const int count = D.CountItems();
  if (St) {
    const TFontInfo* f0 = St->TextStyles()->GetItem(0);
    // Text in style 0 can go without a span only if the style is not a link, has no background
    // colour and gets no class of its own. Without a list sheet the flag stays false and the span
    // is written.
    Style0NoSpan = !f0->Jump && f0->BackColor == clNone && !(O & zvsoNoDefCSSStyle);
  }
  TColor localCurrent = A.Color;
  // Refers to the caller's variable when there is one, so WriteContent sees each change through
  // A.CurrentColor.
  TColor& current = A.CurrentColor ? *A.CurrentColor : localCurrent;
  current = A.Color;

  for (int i = 0; i < count; ++i) {
    TCustomZVItemInfo* item = D.ItemObjectAt(i);
    if (!item->GetContinuesPara()) {
      // Closed paragraphs end their own line, but a break leaves nothing open. If item 0 is a
      // break and item 1 starts a paragraph, the line end comes from here.
      if (i > 0 && OpenParaNo < 0 && !(OpenListItem && OpenListItemNo >= 0)) Put("\r\n");
      // A line break stays in the open paragraph, so nothing is closed and the clearing goes on
      // the br element.
      if (item->GetLineBreakBefore()) {
        const AnsiString clear = Wrap(ClearText(*item));
        Put("<br" + (clear.empty() ? clear : " " + clear) + XhtmlEmptyTagEnd(O) + ">");
      } else {
        CloseOpen(i > 0 ? i - 1 : i);
        const TParaInfo* p = Para(item->ParaNo);
        const TColor paraBack = p ? p->Background()->Color : clNone;
        current = paraBack != clNone ? paraBack : A.Color;
        auto* marker = item->StyleNo == zvsListMarker ? static_cast<TZVMarkerItemInfo*>(item) : nullptr;
        // A marker can be without level info; it is then written below as an ordinary paragraph,
        // outside any list.
        TZVListLevel* level = marker ? marker->GetLevelInfo(St) : nullptr;
        if (marker && level && (O & zvsoMarkersAsText)) {
          CloseListLevels();
          Put(D.GetParaHtmlExtra(&D, i, true, true, O));
          const AnsiString tag = ParaTag(item->ParaNo);
          const AnsiString indent = level->GetIndentCss(*St);
          // Style 0 without a class, and inline styles, need all declarations in the attribute
          // itself.
          if ((item->ParaNo == 0 && !(O & zvsoNoDefCSSStyle)) || Inline()) {
            AnsiString decls = ParaStyleText(*item, true);
            AppendWithSpace(decls, indent);
            Put("<" + tag + " style=\"" + decls + "\">");
          } else {
            // The class, and the page break beside the indentation in the one style attribute.
            AnsiString decls = PageBreakText(*item);
            AppendWithSpace(decls, indent);
            Put("<" + tag + " class=" + Q("zvps" + HtmlIntText(item->ParaNo)) + " style=\"" + decls + "\">");
          }
          OpenParaNo = item->ParaNo;
        } else if (marker && level) {
          // Has to run while OpenListItem is still the previous marker, since the levels to close
          // and open follow from the two. The extra code and the li element then land inside the
          // right level.
          marker->SwitchHTMLListLevels(S, OpenListItem, A.ListCSS, O, true, St);
          Put(D.GetParaHtmlExtra(&D, i, true, true, O));
          OpenListItem = marker;
          OpenListItemNo = i;
          // The number goes on the item as the plain writer puts it, XHTML or not: a continued list opens a
          // new list, and readers that take no label from the style (LibreOffice) would count it from 1.
          if (!level->IsCounted()) Put("<li");
          else Put("<li value=" + XhtmlIntValue(marker->MarkerNumber, O));
          const AnsiString cls = ParaClass(*item, true);
          // The result is either empty or a complete style attribute with its own leading blank,
          // which is why it is appended as it stands.
          const AnsiString itemCss = marker->GetHTMLListItemCSS(&D, i, Images, O, current, A.ImageCounter,
                                                                A.ImagesPrefix, A.Path);
          if (!cls.empty() && itemCss.empty()) Put(" " + cls);
          else if (!cls.empty()) {
            // One style attribute: the class's page break joins the list item's own declarations.
            const size_t at = cls.find("style=\"");
            if (at == AnsiString::npos) Put(" " + cls + itemCss);
            else {
              AnsiString merged = cls.substr(0, at);
              // The prefix with its blank and opening quote is 8 characters, the closing quote one
              // more. For the declaration "a: b;" the attribute has 14 characters, so 14 - 9 = 5
              // are taken from position 8.
              const AnsiString own = itemCss.substr(8, itemCss.size() - 9); // inside ' style="..."'
              // Here the prefix has no blank and is 7 long, and the last character is the closing
              // quote. Two style attributes on one element would be invalid, and readers would
              // drop the second.
              merged += "style=\"" + cls.substr(at + 7, cls.size() - at - 8) + " " + own + "\"";
              Put(" " + merged);
            }
          } else {
            Put(itemCss);
          }
          Put(">");
        } else if (marker) {
          CloseListLevels();
          Put(D.GetParaHtmlExtra(&D, i, true, true, O));
          const AnsiString cls = ParaClass(*item, false);
          Put("<" + ParaTag(item->ParaNo) + (cls.empty() ? cls : " " + cls) + ">");
          OpenParaNo = item->ParaNo;
        } else if (item->StyleNo == zvsBreak) {
          // A break stands outside lists and paragraphs, so OpenParaNo stays -1 and CloseOpen has
          // nothing to end after it.
          CloseListLevels();
        } else {
          CloseListLevels();
          Put(D.GetParaHtmlExtra(&D, i, true, true, O));
          const AnsiString cls = ParaClass(*item, false);
          // A p element cannot hold block elements; a reader would end it early. Such items get a
          // div, plus an inner one if the paragraph is right-aligned or centred.
          if (ItemNeedsOwnBlock(*item)) {
            Put("<div" + (cls.empty() ? cls : " " + cls) + ">");
            const AnsiString align = DivAlign(*item);
            Put(align);
            DivBlock = true;
            InnerDiv = !align.empty();
          } else {
            Put("<" + ParaTag(item->ParaNo) + (cls.empty() ? cls : " " + cls) + ">");
          }
          OpenParaNo = item->ParaNo;
        }
      }
    }
    HTMLWriteCheckpointAnchor(S, item->Checkpoint, O, false, A.CheckpointPrefix, CheckpointCounter, Sheet);
    // A negative style marks an item without text formatting, such as one written with no span
    // around it; text items take the other branch.
    const int textStyle = item->IsTextItem() ? D.StyleOfItem(*item) : D.TextStyleOfItem(*item);
    if (!item->IsTextItem() && textStyle < 0) {
      bool link = false;
      if (item->HasStyleTrait(2, Sheet)) {
        const UnicodeString tag = HTMLHyperlinkOpenTag(D, i, u"");
        if (!tag.empty()) {
          Put(Enc(tag));
          link = true;
        }
      }
      WriteContent(i, item);
      if (link) Put("</a>");
    } else {
      const bool heading = HeadingLevel(item->ParaNo) != 0;
      // Inside a heading this outer span brings back text style 0, because text in that style may
      // get no span of its own and would show the reader's heading font.
      if (heading) Put("<span " + TextClass(0) + ">");
      // Text in a style that does not go into HTML is left out entirely; its checkpoint anchor has
      // been written already.
      if (IsTextStyleInHTML(Sheet, textStyle)) {
        bool link = false, styleSpan = false, hintSpan = false;
        if (item->HasStyleTrait(2, Sheet)) {
          // The link carries the text style itself, so no style span is opened around it.
          const UnicodeString tag = HTMLHyperlinkOpenTag(D, i, Utf8ToUtf16(TextClass(textStyle)));
          if (!tag.empty()) {
            Put(Enc(tag));
            link = true;
          }
        }
        if (!link && !(textStyle == 0 && Style0NoSpan && !Inline())) {
          Put("<span " + TextClass(textStyle) + ">");
          styleSpan = true;
        }
        if (!link && !item->Hint.empty()) {
          Put("<span " + Enc(MakeHintAttribute(1, item->Hint)) + ">");
          hintSpan = true;
        }
        WriteContent(i, item);
        // End tags come in the reverse order of the start tags: the hint span is innermost.
        if (hintSpan) Put("</span>");
        if (link) Put("</a>");
        else if (styleSpan) Put("</span>");
      }
      if (heading) Put("</span>");
    }
    run.Step(i + 1, count);
  }
  if (OpenListItem && OpenListItemNo >= 0) {
    Put(D.GetParaHtmlExtra(&D, OpenListItemNo, true, false, O));
    OpenListItemNo = -1;
    CloseListLevels();
  } else if (OpenParaNo >= 0) {
    // An open paragraph means at least one item was written, so count - 1 is a valid index.
    CloseOpen(count - 1);
  }
  CloseListLevels();
  // A checkpoint that stands after the last item has no item to carry it.
  HTMLWriteCheckpointAnchor(S, D.PendingCheckpoint, O, false, A.CheckpointPrefix, CheckpointCounter, Sheet);
  // The copy passes the run's image list on to the notes, with the same list CSS and checkpoint
  // prefix as the body.
  THTMLWriteArgs a = A;
  a.Images = Images;
  HTMLWriteEndnotes(D, S, true, true, a);
  HTMLWriteEndnotes(D, S, false, true, a);
}

} // namespace

bool TCustomZVData::HTMLCssWriteStream(TStream& stream, const UnicodeString& path, const UnicodeString& title,
                                       const UnicodeString& imagesPrefix, const UnicodeString& extraStyles,
                                       const UnicodeString& externalCSS, const UnicodeString& checkpointPrefix,
                                       TZVSaveOptions options, TColor color, TColor& currentColor, int& imageCounter,
                                       int leftMargin, int topMargin, int rightMargin, int bottomMargin,
                                       const TZVBackground* background, TZVHTMLImagesList* images,
                                       TZVHTMLListCSSList* listCSS) {
  if (!GetStyleSheet()) return false;
  try {
    // Inside the try, so that an exception raised here also ends as a false result.
    THTMLDepthGuard depth;
    THTMLWriteArgs a;
    a.Path = path;
    a.Title = title;
    a.ImagesPrefix = imagesPrefix;
    a.ExtraStyles = extraStyles;
    a.ExternalCSS = externalCSS;
    a.CheckpointPrefix = checkpointPrefix;
    a.Options = options;
    a.Color = color;
    // The caller's colour starts at the page colour; WriteBody then changes it from paragraph to
    // paragraph.
    currentColor = color;
    a.CurrentColor = &currentColor;
    a.ImageCounter = &imageCounter;
    a.LeftMargin = leftMargin;
    a.TopMargin = topMargin;
    a.RightMargin = rightMargin;
    a.BottomMargin = bottomMargin;
    a.Background = background;
    a.Images = images;
    a.ListCSS = listCSS;
    TZVHTMLCssWriter w(*this, stream, a);
    // Each "only" option suppresses the other two parts, and with none of them all three are
    // written in turn. One writer serves them all, so the body finds the list CSS that the head
    // built.
    if (!(options & (zvsoMiddleOnly | zvsoLastOnly))) w.WriteHead();
    if (!(options & (zvsoFirstOnly | zvsoLastOnly))) {
      w.WriteBody();
    }
    if (!(options & (zvsoFirstOnly | zvsoMiddleOnly))) w.WriteEnd();
    return true;
  } catch (const std::exception&) {
    // What was already written stays on the stream; the caller learns of the failure only from the
    // result.
    return false;
  }
}

} // namespace qzr
