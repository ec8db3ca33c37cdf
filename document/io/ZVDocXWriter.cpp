// The WordprocessingML of one document: paragraphs, runs, hyperlinks, bookmarks, the items' own runs and
// the tables' blocks, with the part frame around them for a main, header or footer part.
#include "document/io/ZVDocX.h"

#include "document/model/ZVDocParams.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVMarker.h"
#include "document/base/ZVUni.h"
#include "document/style/ZVStyle.h"
#include "platform/Exceptions.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// Writes nest (tables in cells, notes): a write nested deeper than this fails rather than exhausting the
// stack on a document built deeper than any reader makes.
constexpr int MaxDocXWriteNesting = 100;
// A page colour equal to this value counts as no colour of its own: Write leaves out w:background
// for it, as it does for clNone.
constexpr TColor kClWindow = static_cast<TColor>(0xFF000005u); // the system colour of window backgrounds
// Counted per thread, so saves running at the same time on different threads don't use up each
// other's allowance.
thread_local int GDocXWriteDepth = 0;
// The vanish sits in the properties of the paragraph mark, because a paragraph without runs has
// nothing else to hide.
constexpr const char* kHiddenEmptyPara = "<w:p><w:pPr><w:rPr><w:vanish/></w:rPr></w:pPr></w:p>";

struct TDepthGuard {
  TDepthGuard() {
    // Thrown before the increment: a constructor that throws gets no destructor call, so the count
    // stays balanced. With the limit at 100, the hundredth nested write still runs and the one
    // inside it fails.
    if (GDocXWriteDepth >= MaxDocXWriteNesting) throw EWriteError(SWriteError);
    ++GDocXWriteDepth;
  }
  ~TDepthGuard() { --GDocXWriteDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

bool IsHeaderPart(TZVDocXPart p) { return p == zvdocxpHeader || p == zvdocxpHeader1 || p == zvdocxpHeaderEven; }
bool IsFooterPart(TZVDocXPart p) { return p == zvdocxpFooter || p == zvdocxpFooter1 || p == zvdocxpFooterEven; }

// Whether a marker restarts its list on a level that counts (decimal, letters, roman): such a marker gets
// a numbering instance of its own.
bool MarkerRestartsCountedLevel(const TZVMarkerItemInfo& m, const TZVStyle* sheet) {
  if (!m.RestartNumbering || m.ListIndex < 0 || m.LevelIndex < 0) return false;
  const TZVListLevel* level = m.GetLevelInfo(sheet);
  // The range test relies on the counting list types being declared side by side, from decimal to
  // upper roman. A type placed between them would count as restarting too.
  return level && level->ListType >= zvlstDecimal && level->ListType <= zvlstUpperRoman;
}

// Writes one document's content into the stream and is used for a single Write call. It holds
// references to the document, stream, arguments and saving data, so these must outlive it.
// ParaOpen and LinkOpen record which elements are still open in the output; anything written at
// block level has to go through CloseParagraph first.
class TDocXDocWriter {
public:
  // Templates implies both a style sheet and a template collection, which is why the code under it
  // dereferences them unchecked. A sheet of another class leaves Sheet null, and the text then
  // goes out without style properties.
  TDocXDocWriter(TCustomZVData& doc, TStream& stream, const TZVDocXWriteArgs& args, TZVDocXSavingData& data)
      : D(doc), S(stream), A(args), X(data), Sheet(dynamic_cast<TZVStyle*>(doc.GetStyleSheet())),
        Templates(doc.UsesStyleTemplates() && Sheet && Sheet->StyleTemplates()) {}

  void Write();

private:
  void Put(std::string_view s) { WriteStringToStream(S, s); }
  AnsiString RootName() const {
    return IsHeaderPart(X.CurrentPart) ? "hdr" : IsFooterPart(X.CurrentPart) ? "ftr" : "document";
  }
  // The link is closed first because w:hyperlink lies inside w:p; the other order would give XML
  // that is not well formed. With no paragraph open it does nothing, so callers need not check.
  void CloseParagraph() {
    if (!ParaOpen) return;
    CloseHyperlink();
    Put("</w:p>");
    ParaOpen = false;
  }
  void WriteContent();
  void WriteParaProperties(int itemNo);
  void WriteRunStyle(int styleNo, int itemNo) { Put(RunStyle(styleNo, itemNo)); }
  AnsiString RunStyle(int styleNo, int itemNo) const;
  void OpenHyperlink(int itemNo);
  void CloseHyperlink();
  void WriteTextRun(int itemNo, int from, int to);
  UnicodeString ItemUnicodeText(int itemNo, const TZVRawByteString& raw);
  void WriteItem(int itemNo);
  void WriteSectionProperties();

  TCustomZVData& D;
  TStream& S;
  const TZVDocXWriteArgs& A;
  TZVDocXSavingData& X;
  TZVStyle* Sheet;
  bool Templates;
  bool ParaOpen = false;
  bool LinkOpen = false;
  // Target, anchor and extra attributes of the link now open, kept to compare with the next
  // item's; empty while LinkOpen is false.
  UnicodeString LinkTarget, LinkAnchor, LinkExtra;
  // Item whose properties the next paragraph written takes instead of its own first item's, or -1
  // for none.
  int FirstParaItem = -1;
};

void TDocXDocWriter::WriteParaProperties(int itemNo) {
  // A selection may begin inside a paragraph. If it starts at item 7 of a paragraph that begins at
  // item 5, the properties, the list marker and the hidden state are taken from item 5. The value
  // is used once, then reset, so later paragraphs use their own first item.
  if (FirstParaItem >= 0) itemNo = FirstParaItem;
  FirstParaItem = -1;
  TCustomZVItemInfo* item = D.ItemObjectAt(itemNo);
  if (!Sheet) return;
  const int paraNo = item->ParaNo;
  AnsiString text;
  TParaInfos& paras = *Sheet->ParaStyles();
  if (paraNo >= 0 && paraNo < paras.Count()) {
    TParaInfo& ps = *paras.GetItem(paraNo);
    TZVParaInfoProperties props;
    const TZVTabInfos* baseTabs = nullptr;
    if (Templates) {
      TZVStyleTemplateCollection& tc = *Sheet->StyleTemplates();
      const TZVStyleTemplate* t = tc.FindById(ps.StyleTemplateId);
      // Normal is not named, since a paragraph without pStyle takes the default paragraph style
      // anyway.
      if (t && t != tc.NormalStyleTemplate()) text += DocxIntElement("pStyle", tc.IndexOfId(t->Id()));
      // Computed here: the sets a style keeps are only as fresh as the last save that stored them.
      props = TZVStyleTemplate::ModifiedParaProps(t, ps);
      if (t) baseTabs = t->FindTabs();
    } else {
      props = ps.NonDefaultProperties(AllParagraphProperties);
    }
    TZVStyleLength textStart = 0;
    const auto* marker = item->StyleNo == zvsListMarker ? static_cast<TZVMarkerItemInfo*>(item) : nullptr;
    const TZVListLevel* level = marker ? marker->GetLevelInfo(Sheet) : nullptr;
    // Indents written on the paragraph would override those of the numbering level, so both are
    // taken out of the set. The level's text start is passed on instead: a first indent of -10
    // with a left indent of 30 gives 20.
    if (level) {
      props &= ~(PropBit(zvpiFirstIndent) | PropBit(zvpiLeftIndent));
      textStart = level->FirstIndent + level->LeftIndent;
    }
    text += ps.WriteDocxParaProps(*Sheet, textStart, props, baseTabs, D.GetDocBiDiMode() == zvbdRightToLeft);
    // A marker that restarts its list has its own number in MarkerNumIds, given earlier by
    // DocXAssignMarkerNumIds; other markers share the first number of their list. WordprocessingML
    // has nine levels, 0 to 8, so a marker on level 11 goes out on level 8.
    if (level && marker->ListIndex >= 0 && marker->ListIndex < X.FirstNumIds.Count()) {
      const auto it = X.MarkerNumIds.find(marker);
      const int numId = it != X.MarkerNumIds.end() ? it->second : X.FirstNumIds[marker->ListIndex];
      text += "<w:numPr><w:ilvl w:val=\"" + std::to_string(std::clamp(marker->LevelIndex, 0, 8)) +
              "\"/><w:numId w:val=\"" + std::to_string(numId) + "\"/></w:numPr>";
    }
    text += D.AskDocXExtra(zv_docxs_ParaStyle, &ps, paraNo, -1);
  }
  // This w:rPr formats the paragraph mark alone. The runs get their own vanish in RunStyle;
  // without this one, a hidden paragraph would still leave an empty line.
  if (A.Hidden || D.ParaIsHidden(itemNo)) text += "<w:rPr><w:vanish/></w:rPr>";
  Put(DocxPropsElement("w:pPr", text, zvdpkPPr));
}

// Returns the whole w:rPr as text rather than writing it, because WriteContent also hands it to
// fields through X.RunProperties. A style number out of range gives no style properties but still
// the hidden flag.
AnsiString TDocXDocWriter::RunStyle(int styleNo, int itemNo) const {
  AnsiString text;
  if (Sheet && styleNo >= 0 && styleNo < Sheet->TextStyles()->Count()) {
    TFontInfo& fs = *Sheet->TextStyles()->GetItem(styleNo);
    TZVFontInfoProperties props;
    if (Templates) {
      TZVStyleTemplateCollection& tc = *Sheet->StyleTemplates();
      const TZVStyleTemplate* t = tc.FindById(fs.StyleTemplateId);
      // The "c" keeps character style ids apart from paragraph ones: the template at index 3 is
      // "3" in pStyle and "c3" in rStyle.
      if (t) text += DocxValueElement("rStyle", "c" + std::to_string(tc.IndexOfId(t->Id())));
      props = TZVStyleTemplate::ModifiedTextProps(t, fs, tc.FindById(fs.ParaStyleTemplateId));
    } else {
      props = fs.NonDefaultProperties(AllTextProperties);
    }
    text += fs.WriteDocxRunProps(props);
    text += D.AskDocXExtra(zv_docxs_TextStyle, &fs, styleNo, -1);
  }
  if (A.Hidden || D.ItemIsHidden(itemNo)) text += "<w:vanish/>";
  return DocxPropsElement("w:rPr", text, zvdpkRPr);
}

void TDocXDocWriter::CloseHyperlink() {
  if (!LinkOpen) return;
  Put("</w:hyperlink>");
  LinkOpen = false;
  LinkTarget.clear();
  LinkAnchor.clear();
  LinkExtra.clear();
}

// Called before each inline item is written. It keeps the open link, closes it, or closes it and
// opens another, so neighbouring items with the same target, anchor and extra share one
// w:hyperlink.
void TDocXDocWriter::OpenHyperlink(int itemNo) {
  TCustomZVItemInfo* item = D.ItemObjectAt(itemNo);
  if (!item->HasStyleTrait(5, D.GetStyleSheet())) {
    CloseHyperlink();
    return;
  }
  UnicodeString target, extra;
  D.AskWriteHyperlink(item->JumpIndex + D.FirstLinkNumber, &D, itemNo, zvsfDocX, target, extra);
  UnicodeString anchor;
  SplitLinkAnchor(target, anchor);
  if (target.size() > 1 && target[1] == u':') target = u"file:///" + target;
  if (LinkOpen && target == LinkTarget && anchor == LinkAnchor && extra == LinkExtra) return;
  CloseHyperlink();
  // With neither target nor anchor the item goes out as plain text, even if extra attributes were
  // given.
  if (target.empty() && anchor.empty()) return;
  LinkTarget = target;
  LinkAnchor = anchor;
  LinkExtra = extra;
  LinkOpen = true;
  AnsiString s = "<w:hyperlink";
  if (!target.empty()) {
    auto& links = X.CurrentCatalog().GetHyperlinkTargets();
    // The relationship id is the one-based place in the current part's list: with two targets
    // already there, this one becomes hrId3. The number is therefore taken after the push.
    links.push_back(target);
    s += " r:id=\"hrId" + std::to_string(links.size()) + "\"";
  }
  // Inserted as it stands, so it has to be complete attribute text, already escaped.
  if (!extra.empty()) s += " " + Utf16ToUtf8(extra);
  // The anchor names a bookmark, whose name keeps only letters, digits and "_": map it alike.
  if (!anchor.empty()) s += " w:anchor=\"" + DocxXmlAttr(MakeBookmarkName(anchor)) + "\"";
  Put(s + ">");
}

UnicodeString TDocXDocWriter::ItemUnicodeText(int itemNo, const TZVRawByteString& raw) {
  // A symbol font's codes are glyph numbers: they go out as the characters they show, as in the text
  // export, so that every reader finds the text whatever fonts it has.
  const int style = D.StyleOfItem(*D.ItemObjectAt(itemNo));
  const UnicodeString font = Sheet && style >= 0 && style < Sheet->TextStyles()->Count()
                                 ? Sheet->TextStyles()->GetItem(style)->FontName
                                 : UnicodeString();
  const bool symbol = SameText(font, u"Symbol"), wingdings = SameText(font, u"Wingdings");
  if (!symbol && !wingdings) return D.DecodeItemText(itemNo, raw);
  // The raw bytes hold either Unicode text or one-byte codes, and each form needs its own mapping
  // to characters.
  if (D.ItemObjectAt(itemNo)->IsUnicodeText())
    return RawToUnicodeString(symbol ? RawUnicodeToSymbolUnicode(raw) : RawUnicodeToWingdingsUnicode(raw));
  return RawToUnicodeString(symbol ? SymbolTextToUnicode(raw) : WingdingsTextToUnicode(raw));
}

void TDocXDocWriter::WriteTextRun(int itemNo, int from, int to) {
  TCustomZVItemInfo* item = D.ItemObjectAt(itemNo);
  // An inverted range gives an empty text instead of a negative length.
  const TZVRawByteString raw = ItemTextCopy(D.RawItemTextAt(itemNo), from, std::max(0, to - from), item->ItemOptions);
  TZVRawByteString hooked;
  AnsiString text;
  // A handler's text replaces the item's and skips DocxXmlText, so it must arrive already escaped
  // for XML.
  if (D.AskSaveItemToFile(A.Path, &D, itemNo, zvsfDocX, true, hooked))
    text = Utf16ToUtf8(RawToUnicodeString(hooked));
  else
    text = DocxXmlText(ItemUnicodeText(itemNo, raw));
  // Without this attribute Word drops spaces at the ends of a w:t, and words split over two runs
  // would join.
  const bool preserve = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  Put(AnsiString("<w:t") + (preserve ? " xml:space=\"preserve\"" : "") + ">" + text + "</w:t>");
}

// The caller has already opened w:r and written its properties, so a handler's replacement must be
// content that may stand inside a run.
void TDocXDocWriter::WriteItem(int itemNo) {
  TZVRawByteString hooked;
  if (D.AskSaveItemToFile(A.Path, &D, itemNo, zvsfDocX, true, hooked)) {
    Put(Utf16ToUtf8(RawToUnicodeString(hooked)));
    return;
  }
  D.ItemObjectAt(itemNo)->WriteDocX(S, &D, A.Hidden, X, itemNo);
}

void TDocXDocWriter::WriteContent() {
  const int count = D.CountItems();
  // The qualified call bypasses an override in a derived class, so the selection has no say when
  // the whole document is saved.
  TZVSaveBounds b = A.SelectionOnly ? D.GetSaveBounds() : D.TCustomZVData::GetSaveBounds();
  if (count == 0 || b.FirstItem < 0 || b.FirstItem >= count || b.LastItem < b.FirstItem) return;
  const int first = b.FirstItem;
  const int last = std::min(b.LastItem, count - 1);
  const int firstOffs = std::clamp(b.FirstOffs, D.CaretOffsetBefore(first), D.CaretOffsetAfter(first));
  // If the last item had to be cut back to the end of the list, LastOffs belongs to another item,
  // so the whole of the real last item is taken.
  const int lastOffs = b.LastItem == last ? std::clamp(b.LastOffs, D.CaretOffsetBefore(last), D.CaretOffsetAfter(last))
                                          : D.CaretOffsetAfter(last);
  int lastPercent = 0;
  const bool mainPart = A.CompletePart && X.CurrentPart == zvdocxpMain;
  if (mainPart && D.StartLongOperation(lastPercent, last - first, zvloDocXWrite)) X.ProgressShown = true;
  FirstParaItem = D.FirstItemOfPara(first);
  bool written = false, tableBefore = false;
  for (int i = first; i <= last; ++i) {
    TCustomZVItemInfo* item = D.ItemObjectAt(i);
    // Offsets limit the edge items alone: from offset 3 of item 2 to offset 5 of item 4, item 3
    // goes out whole.
    const int from = i == first ? firstOffs : D.CaretOffsetBefore(i);
    const int to = i == last ? lastOffs : D.CaretOffsetAfter(i);
    // A selection's edge items: a non-text item outside it, or an empty selected part of a text item.
    if ((i == first || i == last) && from >= to && !(item->StyleNo >= 0 && D.ItemTextLengthAt(i) == 0)) continue;
    // The break gets a paragraph of its own, which also keeps two tables apart, so no further
    // separator is needed.
    if (item->GetPageBreakBefore()) {
      CloseParagraph();
      Put("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>");
      tableBefore = false;
    }
    // An item without this trait writes its own block, such as a table, which can't stand inside
    // w:p. The borrowed first item is dropped too, or the paragraph after the block would take its
    // properties.
    if (!item->HasTrait(16)) {
      CloseParagraph();
      FirstParaItem = -1;
      const bool table = item->StyleNo == zvsTable;
      // Two tables in a row are one table to Word and LibreOffice: an empty paragraph keeps them apart.
      if (table && tableBefore) Put(A.Hidden ? kHiddenEmptyPara : "<w:p/>");
      item->WriteDocX(S, &D, A.Hidden, X, i);
      tableBefore = table;
      written = true;
      continue;
    }
    tableBefore = false;
    // The first item written needs a w:p even when it does not start a paragraph, as in a
    // selection that begins in the middle of one.
    if (!written || item->IsParagraphStart()) {
      CloseParagraph();
      Put("<w:p>");
      ParaOpen = true;
      // w:pPr has to be the first child of w:p, so it precedes the link, the line break and the
      // bookmark.
      WriteParaProperties(i);
    }
    written = true;
    OpenHyperlink(i);
    if (item->GetLineBreakBefore()) Put("<w:r><w:br/></w:r>");
    if (item->Checkpoint) Put(DocXBookmarkText(item->Checkpoint->Name, X));
    // A non-text item may have no associated text style; the negative number then leaves its run
    // without properties.
    const int textStyle = item->StyleNo >= 0 ? D.StyleOfItem(*item) : item->GetAssociatedTextStyleNo();
    const bool codeStyle = Sheet && textStyle >= 0 && textStyle < Sheet->TextStyles()->Count() &&
                           (Sheet->TextStyles()->GetItem(textStyle)->Options & (zvteoHTMLCode | zvteoRTFCode));
    if (item->StyleNo >= 0 && !codeStyle) {
      Put("<w:r>");
      WriteRunStyle(textStyle, i);
      WriteTextRun(i, from, to);
      Put("</w:r>");
    } else if (item->StyleNo == zvsListMarker || (item->StyleNo < 0 && codeStyle)) {
      // Markers are the numbering's; code meant for other formats is left out.
    } else {
      // Runs a field writes beside the item's own (a label's brackets) look as the item's run does.
      X.RunProperties = textStyle >= 0 ? RunStyle(textStyle, i) : AnsiString();
      // Field start and end stand beside the item's w:r, not in it. X.RunProperties must be set
      // before the start and kept until the end is written, then cleared so that it does not reach
      // later items.
      item->WriteDocXFieldStart(S, &D, X, i);
      Put("<w:r>" + X.RunProperties);
      WriteItem(i);
      Put("</w:r>");
      item->WriteDocXFieldEnd(S, &D, X, i);
      X.RunProperties.clear();
    }
    if (mainPart && X.ProgressShown && i < last) D.StepLongOperation(lastPercent, i - first, zvloDocXWrite, last - first);
  }
  CloseParagraph();
}

void TDocXDocWriter::WriteSectionProperties() {
  const AnsiString extra = D.AskDocXExtra(zv_docxs_SectProps, nullptr, -1, -1);
  TZVDocParameters* params = D.GetDocParameters(false);
  const bool saveParams = params && (D.GetRTFOptionFlags() & zvrtfSaveDocParameters);
  // Read here, after the content, so the header and footer references must be in X before the main
  // part is written.
  AnsiString text = X.HeaderFooterReferences;
  // Without page settings of its own the note goes out on the viewer's page, not on whatever paper the
  // reader falls back to (LibreOffice takes Letter).
  TZVDocParameters viewerPage = ViewerPageParameters(saveParams ? params : nullptr);
  const TZVDocParameters* page = saveParams ? ExportPageParameters(params, viewerPage) : nullptr;
  text += DocParamsDocXPageSetup(page ? *page : viewerPage);
  text += extra;
  Put(DocxPropsElement("w:sectPr", text, zvdpkSectPr));
}

// Without CompletePart just the blocks go out, ready to be embedded in an element the caller has
// opened. The body, background and section properties belong to the main part; header and footer
// blocks stand directly under their root.
void TDocXDocWriter::Write() {
  const bool main = X.CurrentPart == zvdocxpMain;
  if (A.CompletePart) {
    Put(kDocXDeclaration);
    Put("<w:" + RootName() + " " + DocxNamespaceAttributes({"o", "r", "m", "v", "wp", "w10", "w", "wne"}) + ">");
    if (main) {
      if (A.BackColor != clNone && A.BackColor != kClWindow)
        Put("<w:background w:color=\"" + DocxColorText(A.BackColor) + "\"/>");
      Put("<w:body>");
    }
  }
  WriteContent();
  if (A.EndWithPara) {
    const int count = D.CountItems();
    // A table cell ends with a paragraph: after a nested table, and in a cell without items.
    if (count == 0 || !D.ItemObjectAt(count - 1)->HasTrait(16))
      Put(A.Hidden ? kHiddenEmptyPara : "<w:p/>");
  }
  if (A.CompletePart) {
    if (main) {
      // The section properties of the last section must be the last child of w:body, hence after
      // all content.
      WriteSectionProperties();
      Put("</w:body>");
    }
    Put("</w:" + RootName() + ">");
  }
}

} // namespace

void DocXWriteDocument(TCustomZVData& doc, TStream& stream, const TZVDocXWriteArgs& args, TZVDocXSavingData& data) {
  // Held until the write returns or throws, so writes started by the items inside count as deeper
  // levels.
  TDepthGuard depth;
  TDocXDocWriter(doc, stream, args, data).Write();
}

// Collects, in writing order, the numbering instances of the markers that restart a counted level.
void DocXAssignMarkerNumIds(TCustomZVData& doc, TZVDocXSavingData& data, int& next) {
  struct TCtx {
    TZVDocXSavingData* Data;
    int* Next;
    TZVStyle* Sheet;
  } ctx{&data, &next, dynamic_cast<TZVStyle*>(doc.GetStyleSheet())};
  // Must run before the content is written, since WriteParaProperties looks the numbers up there.
  // The key is the marker's address, so the items must not be recreated in between.
  doc.ForEachItemDeep(
      [](void* owner, TCustomZVData* zvData, int itemNo, bool&, const UnicodeString&, int) {
        auto& c = *static_cast<TCtx*>(owner);
        TCustomZVItemInfo* item = zvData->ItemObjectAt(itemNo);
        if (item->StyleNo != zvsListMarker) return;
        const auto* m = static_cast<const TZVMarkerItemInfo*>(item);
        // A marker already in the map keeps its number and uses up no new one. With next at 5, two
        // new restarting markers get 5 and 6, and next is left at 7.
        if (MarkerRestartsCountedLevel(*m, c.Sheet) && m->ListIndex < c.Data->FirstNumIds.Count() &&
            !c.Data->MarkerNumIds.count(m))
          c.Data->MarkerNumIds[m] = (*c.Next)++;
      },
      {}, 0, &ctx);
}

} // namespace qzr
