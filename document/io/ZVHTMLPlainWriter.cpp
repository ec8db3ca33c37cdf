// The HTML writer without CSS (font tags and paragraph attributes) and the pieces both writers share that
// write whole parts of the page: the background picture, the host's extra code and the notes section.
#include "document/io/ZVHTMLWriterImpl.h"

#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVSeqItem.h"
#include "document/style/ZVBack.h"
#include "document/style/ZVStyle.h"
#include "document/base/ZVFMisc.h"
#include "platform/Classes.h"

namespace qzr {

// Returns the picture's address ready for an attribute or a CSS url, or an empty string. A result
// that is not empty implies that a.Background is set, and both writers rely on this.
AnsiString HTMLWriteBackgroundImage(TCustomZVData& doc, const THTMLWriteArgs& a) {
  if (!a.Background || a.Background->Style == bsNoBitmap) return {};
  const TGraphic* picture = a.Background->GetGraphic();
  if (!picture || picture->GetEmpty()) return {};
  UnicodeString location;
  bool doDefault = true;
  // The host may save the picture itself; -1 stands where an item index would go. If it clears
  // doDefault and leaves location empty, the page gets no background picture.
  doc.AskHTMLSaveImage(&doc, -1, a.Path, a.Color, location, doDefault);
  if (doDefault) {
    // Stands in when the caller keeps no image counter. Otherwise the caller's own counter is
    // passed on, so background and item pictures draw their numbers from one sequence.
    int local = 0;
    doc.MakeImageFileName(zvsfHTML, &doc, location, picture, a.Color, (a.Options & zvsoOverrideImages) != 0,
                          a.ImageCounter ? *a.ImageCounter : local, a.Path, a.ImagesPrefix, -1);
  }
  if (location.empty()) return {};
  // Slashes are turned and special characters escaped on the UTF-16 text, before it is encoded to
  // the output's bytes.
  return EncodeHtmlText(HtmlAttrEscapeW(BackslashesToSlashes(location)), a.Options, doc.GetStyleSheet());
}

// The host's code is encoded but not escaped, so its markup reaches the page as markup.
AnsiString HTMLExtraCode(TCustomZVData& doc, TZVHTMLSaveArea area, bool css, TZVSaveOptions options) {
  const UnicodeString code = doc.AskHTMLExtra(area, css);
  return code.empty() ? AnsiString() : EncodeHtmlText(code, options, doc.GetStyleSheet());
}

// Called by both body writers after their items. The notes are themselves written by a nested call
// of the same writer, which comes back here; the state test stops documents other than the main
// one from writing the section again.
void HTMLWriteEndnotes(TCustomZVData& doc, TStream& stream, bool footnotes, bool css, const THTMLWriteArgs& a) {
  if (!(doc.GetStateBits() & zvsbMainDocument)) return;
  TCustomZVData& outer = *doc.GetOutermostData();
  // The two kinds of note differ only in this test, so one walk serves both.
  const TZVNoteClassTest test =
      footnotes ? &IsNoteOfClass<TZVFootnoteItemInfo> : &IsNoteOfClass<TZVEndnoteItemInfo>;
  // A null start asks for the first note. Without one, not even the rule above the section is
  // written.
  TCustomZVNoteItemInfo* note = FindNextNote(outer, nullptr, test, false);
  if (!note) return;
  const TZVSaveOptions o = a.Options;
  const TColor silver = static_cast<TColor>(0xC0C0C0);
  // The colour is written as CSS for the CSS writer or when the options force it, otherwise as the
  // old color attribute. The two forms take the colour text with a different flag.
  const AnsiString colour = css || (o & zvsoForceNonTextCSS) ? "style= \"color : " + HtmlColorText(silver, false) + "\""
                                                             : "color=" + HtmlColorText(silver, true);
  WriteStringToStream(stream, "<hr " + XhtmlBoolAttribute("noshade", o) + " " + colour +
                                  " width=\"30%\" align=\"left\" size=\"2\" " + XhtmlEmptyTagEnd(o) + ">\r\n");
  TZVSeqList* list = outer.GetSeqList(false);
  // The list holds every note once; the bound stops a walk that a damaged list could make endless.
  const int bound = list ? list->Count() : 0;
  // The nested call must write only a body. The first and last options have to be removed as well,
  // since either of them would suppress it: first-only notes would come out empty.
  TZVSaveOptions noteOptions = (o | zvsoMiddleOnly) & ~(zvsoFirstOnly | zvsoLastOnly);
  for (int n = 0; note && n < bound; ++n) {
    note->PositionInList(list);
    WriteStringToStream(stream, "<a name=\"" + EncodeHtmlText(HtmlAttrEscapeW(note->GetHTMLAnchorName()), o,
                                                              doc.GetStyleSheet()) + "\"></a>");
    // A note without a document still gets its anchor, so links to it have a target.
    if (TCustomZVData* nd = note->Document.get()) {
      int local = 0;
      int& counter = a.ImageCounter ? *a.ImageCounter : local;
      bool ok;
      if (css) {
        // The nested call resets and changes the colour it is given; a local copy keeps that away
        // from the caller's current colour.
        TColor current = a.Color;
        // Title, extra styles, margins and background matter only to the head, which noteOptions
        // leaves out, so they are passed empty. Images, image counter and list CSS are shared with
        // the main text.
        ok = nd->HTMLCssWriteStream(stream, a.Path, u"", a.ImagesPrefix, u"", u"", a.CheckpointPrefix, noteOptions,
                                    a.Color, current, counter, 0, 0, 0, 0, nullptr, a.Images, a.ListCSS);
      } else {
        ok = nd->HTMLWriteStream(stream, a.Path, u"", a.ImagesPrefix, noteOptions, a.Color, counter, 0, 0, 0, 0,
                                 nullptr, a.Images);
      }
      // The nested call reports failure as false; the exception carries it out of the loop and the
      // body writer, so a half-written note section does not count as success.
      if (!ok) throw EWriteError(SWriteError);
    }
    note = FindNextNote(outer, note, test, false);
  }
}

namespace {

// Like the CSS writer it closes blocks lazily, when the next paragraph begins or the body ends.
// Formatting is nested in layers: the default font tags within the block, then link, hint and the
// item's own font tags.
class TZVHTMLPlainWriter {
public:
  // Sheet must stay declared before St, because members are initialised in that order and St is
  // computed from Sheet.
  TZVHTMLPlainWriter(TCustomZVData& doc, TStream& stream, const THTMLWriteArgs& args)
      : D(doc), S(stream), A(args), O(args.Options), Sheet(doc.GetStyleSheet()), St(ListSheetOf(Sheet)) {}

  void WriteHead();
  void WriteBody();
  void WriteEnd();

private:
  void Put(std::string_view s) { WriteStringToStream(S, s); }
  AnsiString Enc(const UnicodeString& s) const { return EncodeHtmlText(s, O, Sheet); }
  AnsiString Q(std::string_view v) const { return XhtmlQuoteValue(v, O); }
  AnsiString CharsetName() const;
  const TParaInfo* Para(int paraNo) const { return St ? St->ParaStyles()->GetItem(paraNo) : nullptr; }
  // Levels outside 1 to 6 give 0, and the paragraph is then written as a div.
  int HeadingLevel(int paraNo) const {
    const TParaInfo* p = Para(paraNo);
    return p && p->OutlineLevel >= 1 && p->OutlineLevel <= 6 ? p->OutlineLevel : 0;
  }
  AnsiString ClearAttr(const TCustomZVItemInfo& item) const;
  AnsiString PageBreakAttr(const TCustomZVItemInfo& item) const;
  // The list item's style attribute: its page break and the form of its label, or empty.
  AnsiString ListItemStyleAttr(TZVMarkerItemInfo& marker) const;
  AnsiString ParaAttributes(const TCustomZVItemInfo& item, bool withPageBreak) const;
  AnsiString OpenParaTag(const TCustomZVItemInfo& item) const;
  AnsiString CloseParaTag(int paraNo) const;
  void CloseOpen(int itemNo);
  void OpenDefaultTags(const TCustomZVItemInfo& first);
  void CloseListLevels();
  void WriteItemContent(int i, TCustomZVItemInfo* item);
  TZVHTMLItemWriteArgs ItemArgs(int i) const;

  TCustomZVData& D;
  TStream& S;
  const THTMLWriteArgs& A;
  TZVSaveOptions O;
  IZVStyleSheet* Sheet;
  TZVStyle* St;
  TZVHTMLImagesList* Images = nullptr;
  // The default text style's tags open inside each paragraph or list item (never around a block, which
  // readers would take out of the font element and begin the page with an empty paragraph).
  AnsiString DefOpen, DefClose;
  // True only while tags put out by OpenDefaultTags are still open. The tags inside a heading are
  // not counted here, since CloseParaTag ends those.
  bool DefOpenInPara = false;
  // The marker whose list levels are still open, kept after its item has ended so that the next
  // marker can be compared with it.
  TZVMarkerItemInfo* OpenListItem = nullptr;
  // A separate flag is needed because OpenParaNo starts at 0, which is also a valid paragraph
  // style.
  bool ParaOpen = false;
  int OpenParaNo = 0;
  // Index of the open list item's marker, -1 when no item is open, even if its levels still are.
  int OpenItemNo = -1;
  int CheckpointCounter = 0;
};

// An empty result makes WriteHead leave out both the XML encoding and the content type line.
AnsiString TZVHTMLPlainWriter::CharsetName() const {
  if (O & zvsoUTF8) return "UTF-8";
  return Sheet ? CharsetToHtmlCharset(Sheet->TextStyleCharset(0)) : AnsiString();
}

void TZVHTMLPlainWriter::WriteHead() {
  const AnsiString cs = CharsetName();
  if (O & zvsoXHTML) {
    Put("<?xml version=\"1.0\"");
    if (!cs.empty()) Put(" encoding=\"" + cs + "\"");
    Put("?>\r\n");
  }
  Put("<html><head><title>" + Enc(HtmlAttrEscapeW(A.Title)) + "</title>\r\n");
  if (!cs.empty())
    Put("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + cs + "\"" + XhtmlEmptyTagEnd(O) + ">\r\n");
  Put(HTMLExtraCode(D, zv_thms_Head, false, O));
  Put("</head>\r\n<body");
  if (A.Color != clNone) Put(" bgcolor=" + HtmlColorText(A.Color, true));
  const AnsiString back = HTMLWriteBackgroundImage(D, A);
  if (!back.empty()) {
    Put(" background=\"" + back + "\"");
    // Every background style except bsTiledAndScrolled keeps the picture in place. A.Background
    // needs no test, since a name was returned for it.
    if (A.Background->Style != bsTiledAndScrolled) Put(" bgproperties=" + Q("fixed"));
  }
  if (const AnsiString extra = HTMLExtraCode(D, zv_thms_BodyAttribute, false, O); !extra.empty()) Put(" " + extra);
  // Margins are written even when they are 0, because a missing attribute would give the reader's
  // default margin.
  Put(" leftmargin=" + XhtmlIntValue(A.LeftMargin, O) + " topmargin=" + XhtmlIntValue(A.TopMargin, O) +
      " rightmargin=" + XhtmlIntValue(A.RightMargin, O) + " bottommargin=" + XhtmlIntValue(A.BottomMargin, O) +
      ">\r\n");
  Put(HTMLExtraCode(D, zv_thms_Body, false, O));
}

void TZVHTMLPlainWriter::WriteEnd() {
  Put(HTMLExtraCode(D, zv_thms_End, false, O));
  Put("</body></html>\r\n");
}

// The result starts with a blank so it can follow the tag name directly. Both sides give "all",
// one side its own name.
AnsiString TZVHTMLPlainWriter::ClearAttr(const TCustomZVItemInfo& item) const {
  const bool l = item.GetClearFlowLeft(), r = item.GetClearFlowRight();
  if (!l && !r) return {};
  return " clear=" + Q(l && r ? "all" : l ? "left" : "right");
}

// This writer uses a CSS page break only when the options allow CSS outside text.
AnsiString TZVHTMLPlainWriter::PageBreakAttr(const TCustomZVItemInfo& item) const {
  if (!(O & zvsoForceNonTextCSS) || !item.GetPageBreakBefore()) return {};
  return " style=\"page-break-before: always;\"";
}

// Label and page break have to share one style attribute, as an element may have only one. The
// label is written regardless of zvsoForceNonTextCSS, the page break only with it. Without a label
// the page break attribute alone is returned.
AnsiString TZVHTMLPlainWriter::ListItemStyleAttr(TZVMarkerItemInfo& marker) const {
  const AnsiString label = marker.GetHTMLLabelCSS(&D, O);
  if (label.empty()) return PageBreakAttr(marker);
  AnsiString decls = label + ";";
  if ((O & zvsoForceNonTextCSS) && marker.GetPageBreakBefore()) decls = "page-break-before: always; " + decls;
  return " style=\"" + decls + "\"";
}

// Each attribute brings its own leading blank, so the result can follow a tag name as it is.
// Centred right-to-left text gives align and then dir; left alignment gives nothing, being the
// usual default.
AnsiString TZVHTMLPlainWriter::ParaAttributes(const TCustomZVItemInfo& item, bool withPageBreak) const {
  AnsiString r;
  if (const TParaInfo* p = Para(item.ParaNo)) {
    if (p->Alignment == zvaRight) r += " align=" + Q("right");
    else if (p->Alignment == zvaCenter) r += " align=" + Q("center");
    else if (p->Alignment == zvaJustify) r += " align=" + Q("justify");
    if (p->BiDiMode == zvbdLeftToRight) r += " dir=" + Q("LTR");
    else if (p->BiDiMode == zvbdRightToLeft) r += " dir=" + Q("RTL");
  }
  if (withPageBreak) r += PageBreakAttr(item);
  return r;
}

AnsiString TZVHTMLPlainWriter::OpenParaTag(const TCustomZVItemInfo& item) const {
  const int h = HeadingLevel(item.ParaNo);
  const AnsiString tag = h ? "h" + HtmlIntText(h) : AnsiString("div");
  AnsiString r = "<" + tag + ParaAttributes(item, true) + ">";
  // HTML has the clear attribute on br but not on div or headings, so clearing takes a br of its
  // own ahead of the block, in the smallest font size to keep the extra line low.
  if (const AnsiString clear = ClearAttr(item); !clear.empty())
    r = "<font size=" + Q("1") + "><br" + clear + XhtmlEmptyTagEnd(O) + "></font>" + r;
  // In a heading the default tags belong to the tag pair itself; for a div they come from
  // OpenDefaultTags.
  if (h) r += DefOpen;
  return r;
}

// Has to mirror OpenParaTag: only a heading ends the default tags here. Before a div is closed,
// CloseOpen has already ended them.
AnsiString TZVHTMLPlainWriter::CloseParaTag(int paraNo) const {
  const int h = HeadingLevel(paraNo);
  return h ? DefClose + "</h" + HtmlIntText(h) + ">" : AnsiString("</div>");
}

// To be called straight after the block or li element is opened; CloseOpen undoes it through
// DefOpenInPara.
void TZVHTMLPlainWriter::OpenDefaultTags(const TCustomZVItemInfo& first) {
  // A heading holds them already; a table is a block of its own.
  if (DefOpen.empty() || HeadingLevel(first.ParaNo) || first.StyleNo == zvsTable) return;
  Put(DefOpen);
  DefOpenInPara = true;
}

// Closes from the item's level down to -1, which ends every open level; calling it again does
// nothing.
void TZVHTMLPlainWriter::CloseListLevels() {
  if (!OpenListItem) return;
  OpenListItem->WriteHTMLListLevels(S, OpenListItem->LevelIndex, -1, nullptr, false, O, St);
  OpenListItem = nullptr;
}

// The default tags were opened last, inside the block or list item, so they are closed first.
// itemNo is the last item of the paragraph and is used only if one is open. List levels stay open
// for the next marker to continue.
void TZVHTMLPlainWriter::CloseOpen(int itemNo) {
  if (DefOpenInPara) {
    Put(DefClose);
    DefOpenInPara = false;
  }
  if (OpenListItem && OpenItemNo >= 0) {
    // The item stays open for a deeper list: closing the levels ends it.
    Put(D.GetParaHtmlExtra(&D, OpenItemNo, false, false, O));
    OpenItemNo = -1;
  }
  if (ParaOpen) {
    Put(CloseParaTag(OpenParaNo));
    Put("\r\n");
    Put(D.GetParaHtmlExtra(&D, itemNo, false, false, O));
    ParaOpen = false;
  }
}

// Built afresh for each item. The colour is the page colour throughout, since this writer does not
// follow paragraph backgrounds; the image counter is a pointer, so numbering runs on from item to
// item.
TZVHTMLItemWriteArgs TZVHTMLPlainWriter::ItemArgs(int i) const {
  TZVHTMLItemWriteArgs a;
  a.ListCSS = nullptr;
  a.Images = Images;
  a.CSSVersion = false;
  a.SaveOptions = O;
  a.CurrentColor = A.Color;
  a.ImageCounter = A.ImageCounter;
  a.ImagesPrefix = A.ImagesPrefix;
  a.Path = A.Path;
  a.ItemText = D.RawItemTextAt(i);
  a.ItemNo = i;
  return a;
}

void TZVHTMLPlainWriter::WriteItemContent(int i, TCustomZVItemInfo* item) {
  const bool utf8 = (O & zvsoUTF8) != 0;
  if (!item->IsTextItem()) {
    TZVRawByteString hooked;
    // A true answer means the host has supplied the item's HTML, and WriteHTML is not called. For
    // UTF-8 the bytes are taken as UTF-16 text and converted.
    if (D.AskSaveItemToFile(A.Path, &D, i, zvsfHTML, utf8, hooked)) {
      Put(utf8 ? AnsiString(Utf16ToUtf8(RawToUnicodeString(hooked))) : hooked);
    } else {
      item->WriteHTML(S, &D, ItemArgs(i));
    }
    return;
  }
  Put(HTMLTextOfItem(D, A.Path, i, O, false));
}

void TZVHTMLPlainWriter::WriteBody() {
  THTMLBodyRun run(D, A.Images);
  Images = run.Images();
  const int count = D.CountItems();

  // With zvsoDefault0Style, or without a style sheet, both strings stay empty, and OpenDefaultTags
  // and the heading tags then add nothing.
  if (!(O & zvsoDefault0Style) && Sheet) {
    const TZVFontTagInfo t0 = FontTagInfoOf(Sheet, 0);
    DefOpen = Enc(HtmlOpenFontTags(t0, t0, false, O));
    DefClose = Enc(HtmlCloseFontTags(t0, t0, false));
  }
  // Item styles are written against style 0, whose tags the paragraph already holds.
  const TZVFontTagInfo base = FontTagInfoOf(Sheet, 0);
  for (int i = 0; i < count; ++i) {
    TCustomZVItemInfo* item = D.ItemObjectAt(i);
    if (!item->GetContinuesPara()) {
      // A line break keeps the paragraph, its default tags and its list item open.
      if (item->GetLineBreakBefore()) {
        Put("<br" + ClearAttr(*item) + XhtmlEmptyTagEnd(O) + ">");
      } else {
        // i - 1 is the last item of the paragraph that ends here; for the first item nothing is
        // open and the index is not used.
        CloseOpen(i > 0 ? i - 1 : i);
        auto* marker = item->StyleNo == zvsListMarker ? static_cast<TZVMarkerItemInfo*>(item) : nullptr;
        TZVListLevel* level = marker ? marker->GetLevelInfo(St) : nullptr;
        // A marker that is written as text or has no level info opens an ordinary block, so any
        // open list has to end first.
        if (marker && ((O & zvsoMarkersAsText) || !level)) {
          CloseListLevels();
          Put(D.GetParaHtmlExtra(&D, i, false, true, O));
          Put(OpenParaTag(*item));
          ParaOpen = true;
          OpenParaNo = item->ParaNo;
          OpenDefaultTags(*item);
        } else if (marker) {
          // Needs the previous marker in OpenListItem, so it runs before that is replaced. The
          // levels must also be in place before the extra code and the li element are written.
          marker->SwitchHTMLListLevels(S, OpenListItem, nullptr, O, false, St);
          Put(D.GetParaHtmlExtra(&D, i, false, true, O));
          OpenListItem = marker;
          OpenItemNo = i;
          // The paragraph's alignment and direction go on the item itself: a div between the list and
          // its items is no HTML, and readers take it out of the list.
          const AnsiString attrs = ParaAttributes(*item, false) + ListItemStyleAttr(*marker);
          // Writing the number on the item keeps the count right when a list is closed and opened
          // again; a third item says 3 even in a new list.
          if (level->IsCounted())
            Put("<li value=" + XhtmlIntValue(marker->MarkerNumber, O) + attrs + ">");
          else
            Put("<li" + attrs + ">");
          OpenDefaultTags(*item);
        } else if (item->StyleNo == zvsBreak) {
          // Nothing is opened for a break, so neither ParaOpen nor the default tags are set for
          // it.
          CloseListLevels();
        } else {
          CloseListLevels();
          Put(D.GetParaHtmlExtra(&D, i, false, true, O));
          Put(OpenParaTag(*item));
          ParaOpen = true;
          OpenParaNo = item->ParaNo;
          OpenDefaultTags(*item);
        }
      }
    }
    // Comes after the block has been opened and before any link, so the anchor lies inside the
    // paragraph and not inside another anchor.
    HTMLWriteCheckpointAnchor(S, item->Checkpoint, O, true, kDefaultCheckpointPrefix, CheckpointCounter, Sheet);
    bool link = false;
    AnsiString hintAttr;
    // A link is closed only if a tag was really opened, since the tag can come back empty. The
    // hint is looked at only for items without this trait.
    if (item->HasStyleTrait(2, Sheet)) {
      const UnicodeString tag = HTMLHyperlinkOpenTag(D, i, u"");
      if (!tag.empty()) {
        Put(Enc(tag));
        link = true;
      }
    } else if (!item->Hint.empty()) {
      hintAttr = Enc(MakeHintAttribute(1, item->Hint));
    }
    const int textStyle = item->IsTextItem() ? D.StyleOfItem(*item) : D.TextStyleOfItem(*item);
    if (!item->IsTextItem() && textStyle < 0) {
      WriteItemContent(i, item);
      // A break has no closing tag to bring a line end with it.
      if (item->StyleNo == zvsBreak) Put("\r\n");
    } else if (IsTextStyleInHTML(Sheet, textStyle)) {
      if (!hintAttr.empty()) Put("<span " + hintAttr + ">");
      const TZVFontTagInfo t = FontTagInfoOf(Sheet, textStyle);
      // Style 0 needs no tags of its own, since the paragraph's default tags already give it.
      if (textStyle != 0) Put(Enc(HtmlOpenFontTags(t, base, true, O)));
      WriteItemContent(i, item);
      // Closed with the same style and base as opened, so that each opened tag gets its end; the
      // hint span lies outside and follows.
      if (textStyle != 0) Put(Enc(HtmlCloseFontTags(t, base, true)));
      if (!hintAttr.empty()) Put("</span>");
    }
    // Outside the branches, because the link was opened before the style was tested and must end
    // even if the text was left out.
    if (link) Put("</a>");
    run.Step(i + 1, count);
  }
  // In an empty document the index is -1, but then nothing is open and it is not used. The list
  // levels must come after, so that the last item is finished inside its list.
  CloseOpen(count - 1);
  CloseListLevels();
  HTMLWriteCheckpointAnchor(S, D.PendingCheckpoint, O, false, kDefaultCheckpointPrefix, CheckpointCounter, Sheet);
  // A is const here, so the image list of this run reaches the notes through a copy.
  THTMLWriteArgs a = A;
  a.Images = Images;
  HTMLWriteEndnotes(D, S, true, false, a);
  HTMLWriteEndnotes(D, S, false, false, a);
}

} // namespace

bool TCustomZVData::HTMLWriteStream(TStream& stream, const UnicodeString& path, const UnicodeString& title,
                                    const UnicodeString& imagesPrefix, TZVSaveOptions options, TColor color,
                                    int& imageCounter, int leftMargin, int topMargin, int rightMargin,
                                    int bottomMargin, const TZVBackground* background, TZVHTMLImagesList* images) {
  // Without a style sheet the call fails before anything has been written.
  if (!GetStyleSheet()) return false;
  try {
    THTMLDepthGuard depth;
    THTMLWriteArgs a;
    a.Path = path;
    a.Title = title;
    a.ImagesPrefix = imagesPrefix;
    a.Options = options;
    a.Color = color;
    a.ImageCounter = &imageCounter;
    a.LeftMargin = leftMargin;
    a.TopMargin = topMargin;
    a.RightMargin = rightMargin;
    a.BottomMargin = bottomMargin;
    a.Background = background;
    a.Images = images;
    // This writer takes no prefix from the caller, so checkpoint anchors in the body and in the
    // notes get the default one.
    a.CheckpointPrefix = kDefaultCheckpointPrefix;
    TZVHTMLPlainWriter w(*this, stream, a);
    // Without any of the three options the whole page is written; with one, only its part, so a
    // page can be put together from several calls. The notes use this with zvsoMiddleOnly.
    if (!(options & (zvsoMiddleOnly | zvsoLastOnly))) w.WriteHead();
    if (!(options & (zvsoFirstOnly | zvsoLastOnly))) w.WriteBody();
    if (!(options & (zvsoFirstOnly | zvsoMiddleOnly))) w.WriteEnd();
    return true;
  } catch (const std::exception&) {
    // Also reached when a note fails to write. Bytes already on the stream are not taken back.
    return false;
  }
}

} // namespace qzr
