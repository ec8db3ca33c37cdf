// The RTF importer: settings, entry points, the wiring of the reader's events and the items of text,
// pictures, sequences, notes, bookmarks, hyperlinks, headers, footers and document parameters.
#include "document/io/ZVRTFReaderProps.h"

#include "document/io/ZVRTFReaderImpl.h"
#include "document/model/ZVDocParams.h"
#include "document/io/ZVHost.h"
#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVNote.h"
#include "document/model/ZVSeqItem.h"
#include "document/base/ZVUni.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Files.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzr {

namespace {

constexpr char16_t kHFStyleTemplates[] = u"Headers/footers must use StyleTemplates of the main document";
constexpr char16_t kHFMismatch[] =
    u"Headers/footers and main document have mismatched values of UseStyleTemplates and/or StyleTemplateInsertMode";

bool IsBlank16(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A string of blanks gives an empty one: the first loop runs to the end and the second stops where
// it did.
std::u16string Trim16(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank16(s[a])) ++a;
  while (b > a && IsBlank16(s[b - 1])) --b;
  return std::u16string(s.substr(a, b - a));
}

// The prefix has to be in upper case, because letters a to z are raised in s alone: "Hyperlink"
// matches u"HYPERLINK". Other letters are compared as they are.
bool StartsWithUpper(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// PrepareNewItem keeps an item with this trait in a paragraph of its own and lets nothing continue
// after it. Null counts as no such item.
bool IsFullLine(const TCustomZVItemInfo* item) { return item && item->HasTrait(1); }

} // namespace

// Out-of-range values stop at the limits instead of wrapping: 3000000000 becomes 2147483647.
// Callers have to widen to 64 bits before they add, or the overflow happens before this is
// reached.
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// ----- Settings -------------------------------------------------------------------------------------------
TZVRTFReaderProperties::TZVRTFReaderProperties() = default;
TZVRTFReaderProperties::~TZVRTFReaderProperties() = default;

// Goes through the setters, so their checks apply to the copy as well. BasePath and the header and
// footer documents are not copied, so a target keeps its own.
void TZVRTFReaderProperties::Assign(const TZVRTFReaderProperties& s) {
  if (&s == this) return;
  SetUnicodeMode(s.FUnicodeMode);
  SetTextStyleMode(s.FTextStyleMode);
  SetParaStyleMode(s.FParaStyleMode);
  SetIgnorePictures(s.FIgnorePictures);
  SetIgnoreNotes(s.FIgnoreNotes);
  SetIgnoreSequences(s.FIgnoreSequences);
  SetIgnoreTables(s.FIgnoreTables);
  SetSkipHiddenText(s.FSkipHiddenText);
  SetParaStyleNo(s.FParaStyleNo);
  SetTextStyleNo(s.FTextStyleNo);
  SetUseHypertextStyles(s.FUseHypertextStyles);
  SetLineBreaksAsParagraphs(s.FLineBreaksAsParagraphs);
  SetExtractMetafileBitmaps(s.FExtractMetafileBitmaps);
  SetConvertHighlight(s.FConvertHighlight);
}

// The check comes before the value is stored, so a refused number leaves the earlier one in force.
void TZVRTFReaderProperties::SetTextStyleNo(int32_t v) {
  if (v < 0) throw Exception(u"Value must not be negative");
  Set(FTextStyleNo, v);
}

void TZVRTFReaderProperties::SetParaStyleNo(int32_t v) {
  if (v < 0) throw Exception(u"Value must not be negative");
  Set(FParaStyleNo, v);
}

// Kind 0 is the normal header, 1 that of the first page and 2 that of even pages. Other kinds are
// ignored without an error.
void TZVRTFReaderProperties::SetHeaderDocument(TCustomZVData* doc, int kind) {
  static constexpr int slots[] = {zvhfHeader, zvhfFirstPageHeader, zvhfEvenPageHeader};
  if (kind >= 0 && kind <= 2) SetHeaderFooter(slots[kind], doc);
}

void TZVRTFReaderProperties::SetFooterDocument(TCustomZVData* doc, int kind) {
  static constexpr int slots[] = {zvhfFooter, zvhfFirstPageFooter, zvhfEvenPageFooter};
  if (kind >= 0 && kind <= 2) SetHeaderFooter(slots[kind], doc);
}

// The reader's L types stand for even pages and its F types for first pages. Null, also the answer
// for the main text, means that the caller has no document for this part.
TCustomZVData* TZVRTFReaderProperties::HeaderFooterDocument(TZVRTFHeaderFooterType type) const {
  switch (type) {
  case rtf_hf_Header: return HeaderFooter(zvhfHeader);
  case rtf_hf_Footer: return HeaderFooter(zvhfFooter);
  case rtf_hf_HeaderL: return HeaderFooter(zvhfEvenPageHeader);
  case rtf_hf_FooterL: return HeaderFooter(zvhfEvenPageFooter);
  case rtf_hf_HeaderF: return HeaderFooter(zvhfFirstPageHeader);
  case rtf_hf_FooterF: return HeaderFooter(zvhfFirstPageFooter);
  default: return nullptr;
  }
}

// Both style modes are set to add styles as needed, which the list code requires: with another
// paragraph style mode no list markers are made.
TZVPagedRTFReaderProperties::TZVPagedRTFReaderProperties() {
  SetUnicodeMode(zvruOnlyUnicode);
  SetTextStyleMode(zvrsAddIfNeeded);
  SetParaStyleMode(zvrsAddIfNeeded);
  SetReadDocParameters(true);
}

std::unique_ptr<TZVRTFReaderProperties> NewViewerRTFReaderProperties() {
  return std::make_unique<TZVPagedRTFReaderProperties>();
}

// The order of the tests matters. Anchors, network paths, full addresses and drive paths are
// complete and come back unchanged; what is left is joined to base. The join adds no separator, so
// base has to end with one: "docs/" and "a.htm" give "docs/a.htm".
UnicodeString TZVRTFReaderProperties::MakeLinkTarget(const UnicodeString& target, const UnicodeString& base) {
  if (target.empty() || target[0] == u'#') return target;
  if (target.size() >= 2 && ((target[0] == u'\\' && target[1] == u'\\') || (target[0] == u'/' && target[1] == u'/')))
    return target;
  if (target.find(u':') != UnicodeString::npos && IsUrlText(target)) return target;
  if (target.size() >= 2 && target[1] == u':') return target;
  // One leading slash means the root of the base, so the base's folders are dropped.
  if (target[0] == u'\\' || target[0] == u'/') return ExtractUrlRoot(base) + target;
  return base + target;
}

// ----- Entry points ---------------------------------------------------------------------------------------
TZVRTFReadResult TZVRTFReaderProperties::Run(TCustomZVData& document, bool stream, bool append, int index,
                                             TStream* source, const UnicodeString* fileName, int& lastInserted) {
  // Set before anything can fail, so that a caller who catches an exception still finds a defined
  // index.
  lastInserted = -1;
  TZVRTFReadResult result = rtf_rr_Exception;
  {
    std::unique_ptr<TZVRTFReader> reader = CreateReader();
    // The importer goes before the reader: finishing a pending marker reads the reader's paragraph.
    TZVRTFImporter importer(*this, *reader, document, stream, append, index);
    try {
      importer.Connect();
      result = stream ? reader->ReadRTFStream(*source) : reader->ReadRTFFile(*fileName);
      importer.Disconnect();
    } catch (...) {
      // Whatever was waiting is still put in after a failure, which keeps the document usable up
      // to that point. A second exception is swallowed so that the first one is reported.
      try {
        importer.Disconnect();
      } catch (...) {
      }
      // Read after Disconnect, which may have inserted a few more items.
      lastInserted = importer.LastInserted;
      // Stream callers get the exception itself, file callers get rtf_rr_Exception.
      if (stream) throw;
      result = rtf_rr_Exception;
    }
    lastInserted = importer.LastInserted;
  }
  if (document.UsesStyleTemplates() && document.GetStyleTemplateInsertMode() != zvstimIgnoreSourceStyleTemplates)
    document.NotifyStyleTemplatesChanged();
  ReadResult = result;
  return result;
}

// Adds at the end of the document. One that already holds items counts as appended to even if
// append is false, so HandleEndParsing leaves its page settings alone. Exceptions end here and
// become rtf_rr_Exception.
TZVRTFReadResult TZVRTFReaderProperties::LoadRTFFile(const UnicodeString& fileName, TCustomZVData& document,
                                                     bool append) {
  int last = -1;
  try {
    return Run(document, false, append || document.CountItems() > 0, document.CountItems(), nullptr, &fileName, last);
  } catch (...) {
    ReadResult = rtf_rr_Exception;
    return rtf_rr_Exception;
  }
}

// On entry index is the place to insert, moved into the document's range. On return it is the last
// item inserted, or -1 if there was none, and it is set before an exception is passed on.
TZVRTFReadResult TZVRTFReaderProperties::InsertRTFStream(TStream& stream, TCustomZVData& document, int& index) {
  const int at = std::clamp(index, 0, document.CountItems());
  int last = -1;
  try {
    const TZVRTFReadResult r = Run(document, true, true, at, &stream, nullptr, last);
    index = last;
    return r;
  } catch (...) {
    index = last;
    throw;
  }
}

// ----- Connecting -----------------------------------------------------------------------------------------
TZVRTFImporter::TZVRTFImporter(TZVRTFReaderProperties& props, TZVRTFReader& reader, TCustomZVData& target,
                               bool stream, bool appending, int index)
    : P(props), R(reader), Target(&target), Current(&target), Index(index), StreamInsertion(stream),
      Appending(appending) {}

TZVRTFImporter::~TZVRTFImporter() = default;

void TZVRTFImporter::SetCurrent(TCustomZVData* doc) {
  // Text boxes anchored in a document that is left now go after what it holds: a table's cell may not
  // be there to come back to.
  if (doc != Current && !PendingBoxes.empty() && !ReadingBox.Holder) PlacePendingBoxes();
  Current = doc;
  // Null if the document's sheet is not a TZVStyle. The list code tests Sheet and then makes no
  // markers.
  Sheet = dynamic_cast<TZVStyle*>(doc->GetStyleSheet());
}

// Settings decide which events get a handler; for ignored content the handler is not set.
// SetCurrent has to come first, because the resolution is taken from the sheet it finds.
void TZVRTFImporter::Connect() {
  SetCurrent(Target);
  // Without a sheet 96 pixels per inch are assumed, which makes one twip 96 / 1440, or a fifteenth
  // of a pixel.
  const int ppi = Sheet ? Sheet->PPI() : 96;
  PixelsPerTwip = ppi / 1440.0;
  R.PixelsPerInch = ppi;
  R.ConvertHighlight = static_cast<TZVRTFHighlightConvert>(P.ConvertHighlight());
  R.PictureBasePath = P.BasePath;
  R.ExtractMetafileBitmaps = P.ExtractMetafileBitmaps();
  HFTarget = rtf_hf_MainText;
  R.OnUpdateMarker = [this](TZVRTFReader&) { HandleUpdateMarker(); };
  ResetListState();
  // Style templates of the RTF are read if both style modes may add styles and the document does
  // not ignore the source's templates.
  if (Target->UsesStyleTemplates() && P.TextStyleMode() == zvrsAddIfNeeded && P.ParaStyleMode() == zvrsAddIfNeeded &&
      Target->GetStyleTemplateInsertMode() != zvstimIgnoreSourceStyleTemplates)
    R.OnStyleSheet = [this](TZVRTFReader&) { HandleStyleSheet(); };
  if (!P.IgnoreSequences())
    R.OnNewSeq = [this](TZVRTFReader&, TZVRTFPosition pos, const UnicodeString& name, TZVRTFSeqType type, bool reset,
                        int32_t start) { HandleNewSeq(pos, name, type, reset, start); };
  if (!P.IgnoreNotes())
    R.OnNote = [this](TZVRTFReader&, TZVRTFNoteEventType what, TZVRTFPosition pos) { HandleNote(what, pos); };
  R.OnNewText = [this](TZVRTFReader&, const TZVAnsiString& text, TZVRTFPosition pos) { HandleText(&text, nullptr, pos); };
  if (P.UnicodeMode() != zvruNoUnicode)
    R.OnNewUnicodeText = [this](TZVRTFReader&, const TZVUnicodeString& text, TZVRTFPosition pos) {
      HandleText(nullptr, &text, pos);
    };
  if (!P.IgnorePictures()) {
    R.OnNewPicture = [this](TZVRTFReader&, TZVRTFPicture* pic, std::unique_ptr<TGraphic>& graphic, TZVRTFPosition pos,
                            const UnicodeString& fileName, bool& inserted) {
      HandleNewPicture(pic, graphic, pos, fileName, inserted);
    };
    // The handler looks up Current when it is called, so the document being filled at that moment
    // is asked, be it a cell, a note or a header.
    R.OnImportPicture = [this](TZVRTFReader&, const UnicodeString& location, std::unique_ptr<TGraphic>& graphic,
                               bool& invalid) { graphic = Current->AskImportPicture(location, invalid); };
  }
  if (Target->HasProgressHandler())
    R.OnProgress = [this](TZVRTFReader&, TZVRTFProgressStage stage, uint8_t percent) {
      Target->ReportProgress(zvloRTFRead, static_cast<TZVProgressStage>(stage), percent);
    };
  R.OnTranslateKeyword = [this](TZVRTFReader& r, const TZVAnsiString& kw, int32_t param, bool fParam,
                                TZVAnsiString& text, bool& doDefault) {
    P.TranslateKeyword(r, kw, param, fParam, text, doDefault);
  };
  R.DefCodePage = static_cast<uint32_t>(Target->SheetDefCodePage());
  // A page break is a property of an item, so it waits for the next one. PageBreakDoc stops an
  // item of another document, such as a table cell, from taking it.
  R.OnRequiredPageBreak = [this](TZVRTFReader&) {
    FlushPendingTableEnd();
    PendingPageBreak = true;
    PageBreakDoc = Current;
  };
  // With no spaces per tab the tabs have to arrive as separate texts, because AddTextItem makes a
  // tab item from a text that is a tab and nothing else.
  R.SeparateTabs = Target->GetStyleSheet() && Target->GetStyleSheet()->SpacesInTab() == 0;
  R.OnEndParsing = [this](TZVRTFReader&) { HandleEndParsing(); };
  R.OnTextBox = [this](TZVRTFReader&, bool starting) { HandleTextBox(starting); };
  if (!P.IgnoreTables())
    R.OnTable = [this](TZVRTFReader&, TZVRTFTableEventKind what, bool& processed) { HandleTable(what, processed); };
  PendingPageBreak = false;
  PageBreakDoc = nullptr;
  Stack.clear();
  Aborted = false;
  FirstPending = true;
  Row = Cell = -1;
  P.HeaderDistance = P.FooterDistance = -1;
  // Headers and footers are read when a file is loaded, not when a stream is inserted into a
  // document.
  if (!StreamInsertion && P.HasHeaderFooter()) {
    // Every document is checked before any is cleared, so that a refused read leaves them as they were.
    const bool templates = Target->UsesStyleTemplates();
    TZVStyle* mainSheet = dynamic_cast<TZVStyle*>(Target->GetStyleSheet());
    for (TCustomZVData* d : P.HeaderFooters()) {
      if (!d) continue;
      if (templates) {
        TZVStyle* s = dynamic_cast<TZVStyle*>(d->GetStyleSheet());
        // The collection has to be the same object as the main document's, not an equal copy.
        if (!s || !mainSheet || s->StyleTemplates() != mainSheet->StyleTemplates()) throw EZevoVeveError(kHFStyleTemplates);
        if (d->GetStyleTemplateInsertMode() != Target->GetStyleTemplateInsertMode()) throw EZevoVeveError(kHFMismatch);
      }
      if (d->UsesStyleTemplates() != templates) throw EZevoVeveError(kHFMismatch);
    }
    for (TCustomZVData* d : P.HeaderFooters())
      if (d) d->ClearItems();
    R.OnHeaderFooter = [this](TZVRTFReader&, TZVRTFHeaderFooterType type, bool starting, bool& supported) {
      HandleHeaderFooter(type, starting, supported);
    };
  }
  PendingBookmark.clear();
  if (!P.IgnoreBookmarks())
    R.OnBookmarkStart = [this](TZVRTFReader&, const UnicodeString& name) {
      // A table end that is still waiting is dealt with first, so the name goes to what follows
      // it. If two names come before an item, the later one replaces the earlier.
      FlushPendingTableEnd();
      PendingBookmark = name;
    };
}

// The order matters: a waiting table end, an open text box and waiting boxes can still insert
// items, and the last marker needs the reader's paragraph and the list maps. The state is cleared
// after that. The handlers hold this importer and the reader outlives it, so they are removed at
// the end.
void TZVRTFImporter::Disconnect() {
  FlushPendingTableEnd();
  if (ReadingBox.Holder) HandleTextBox(false);
  // Boxes whose anchoring paragraph was the last of its document.
  while (!PendingBoxes.empty()) {
    TCustomZVData* back = Current;
    // Current is set directly, since SetCurrent would place boxes on its own. PlacePendingBoxes
    // removes at least the first box, whose anchor is now Current, so the loop ends.
    Current = PendingBoxes.front().Anchor;
    Sheet = dynamic_cast<TZVStyle*>(Current->GetStyleSheet());
    PlacePendingBoxes();
    Current = back;
    Sheet = dynamic_cast<TZVStyle*>(Current->GetStyleSheet());
  }
  HandleUpdateMarker();
  Stack.clear();
  ResetListState();
  StyleSheetMap.reset();
  TempTemplates.reset();
  MergeMap.clear();
  HasMergeMap = false;
  R.OnNewText = nullptr;
  R.OnNewUnicodeText = nullptr;
  R.OnNewPicture = nullptr;
  R.OnImportPicture = nullptr;
  R.OnNewSeq = nullptr;
  R.OnNote = nullptr;
  R.OnTable = nullptr;
  R.OnUpdateMarker = nullptr;
  R.OnHeaderFooter = nullptr;
  R.OnEndParsing = nullptr;
  R.OnTextBox = nullptr;
  R.OnBookmarkStart = nullptr;
  R.OnStyleSheet = nullptr;
  R.OnProgress = nullptr;
  R.OnRequiredPageBreak = nullptr;
  R.OnTranslateKeyword = nullptr;
}

// ----- Putting an item in ---------------------------------------------------------------------------------
int TZVRTFImporter::LastItemIndexOf(TCustomZVData* doc) const { return doc->CountItems() - 1; }

void TZVRTFImporter::PrepareNewItem(const TZVRawByteString& itemText, std::unique_ptr<TCustomZVItemInfo> item,
                                    TZVRTFPosition position) {
  // A new paragraph ends the one that anchors the text boxes read in it: they come first.
  if (!PendingBoxes.empty() && !MovingRowItems && !ReadingBox.Holder && PendingBoxes.front().Anchor == Current &&
      (position == rtf_ts_NewPara || item->HasTrait(1)))
    PlacePendingBoxes();
  // The item is still owned by the parameter here, so returning frees it.
  if (Aborted) return;
  TCustomZVItemInfo* it = item.get();
  switch (position) {
  case rtf_ts_ContinuePara: it->SetContinuesPara(true); break;
  // A new line stays within the paragraph: the item starts a line, and the line break flag sets it
  // apart from an item that starts a paragraph.
  case rtf_ts_NewLine:
    it->SetContinuesPara(false);
    it->SetLineBreakBefore(true);
    break;
  case rtf_ts_NewPara:
    it->SetContinuesPara(false);
    it->SetLineBreakBefore(false);
    // The marker goes in first and this item then continues its paragraph. Markers are left out to
    // stop the recursion, and tables and items being moved get no marker from here.
    if (it->StyleNo != zvsListMarker && it->StyleNo != zvsTable && !MovingRowItems && InsertParagraphMarker(it->ParaNo))
      it->SetContinuesPara(true);
    break;
  }
  if (auto* nt = dynamic_cast<TZVNonTextItemInfo*>(it); nt && it->StyleNo != zvsTable && CurrentHidden()) nt->Hidden = true;
  std::unique_ptr<TZVCPInfo> cp;
  // The bookmark becomes a checkpoint on this item. If a list marker was put in just above, it
  // came through here first and took the bookmark and the page break, as it is now the start of
  // the paragraph.
  if (!PendingBookmark.empty()) {
    cp = std::make_unique<TZVCPInfo>();
    cp->Name = PendingBookmark;
    PendingBookmark.clear();
  }
  if (PendingPageBreak && PageBreakDoc == Current) {
    it->SetPageBreakBefore(true);
    PendingPageBreak = false;
  }
  TCustomZVData* doc = Current;
  int at;
  // Other documents than Target are filled at their end. Their first item, one after a full-line
  // item and a full-line item itself cannot continue a paragraph, whatever the reader said.
  if (doc != Target) {
    const int n = doc->CountItems();
    if (n == 0 || IsFullLine(doc->ItemObjectAt(n - 1)) || it->HasTrait(1)) {
      it->SetContinuesPara(false);
      if (n == 0 || it->HasTrait(1)) it->SetLineBreakBefore(false);
    }
    at = n;
  } else {
    // Index is the place for the next item in Target. An insertion in the middle may continue the
    // paragraph in front of it, unless that ends in a full-line item or the new item is one
    // itself.
    at = Index;
    if (FirstPending) FirstPending = false;
    const bool afterFullLine = at > 0 && IsFullLine(doc->ItemObjectAt(at - 1));
    if ((!StreamInsertion && at == 0) || afterFullLine || it->HasTrait(1) || at == 0) {
      it->SetContinuesPara(false);
      if (at == 0 || it->HasTrait(1)) it->SetLineBreakBefore(false);
    }
  }
  TZVRawByteString raw = itemText;
  it->Inserting(doc, raw, true);
  doc->Items().InsertWithText(at, raw, it);
  // From here on the document's item list owns the item, and it is used below as the list's.
  item.release();
  // The checkpoint is added after the item because it refers to the item's index.
  if (cp) doc->InsertCheckpointSorted(cp.release(), at);
  it->Inserted(doc, at);
  it->FinishLoading(zvlfRTF);
  doc->AddSeqItemToList(at);
  doc->AddMarkerToList(at);
  // HandleNote later turns the reference at this index into a note, and HandleUpdateMarker
  // completes the marker at the other index.
  if (it->StyleNo == zvsNoteReference) LastNoteRef = at;
  if (it->StyleNo == zvsListMarker) PendingMarker = at;
  if (doc == Target) {
    LastInserted = at;
    ++Index;
  } else {
    MarkCellFilled();
  }
}

// ----- Text -----------------------------------------------------------------------------------------------
namespace {
// Text in a symbol font is stored as the font's glyph numbers (U+F000 + byte), as its 8-bit text reads and
// as the writers expect it. Unicode RTF gives such text as the characters the glyphs show (a Greek letter
// for Symbol's "a"): each character the font has a glyph for goes back to that glyph's number.
TZVRawByteString ToSymbolGlyphs(const TZVRawByteString& raw, bool wingdings) {
  // Builds pairs of a shown character and its glyph number, sorted by character for the binary
  // search. They are static, so each font's table is built once.
  static const auto table = [](bool w) {
    std::vector<std::pair<char16_t, char16_t>> t;
    for (int b = 0x20; b < 0xFF; ++b) {
      char16_t u = 0;
      if (w) {
        u = WingdingsCharToUnicode(static_cast<uint8_t>(b));
      } else {
        const TZVRawByteString one = SymbolTextToUnicode(std::string(1, static_cast<char>(b)));
        if (one.size() == 2) u = static_cast<char16_t>(static_cast<uint8_t>(one[0]) | (static_cast<uint8_t>(one[1]) << 8));
      }
      // Characters below 0x80 and those already in the glyph range are left out, so the loop below
      // passes them through unchanged.
      if (u >= 0x80 && (u < 0xF000 || u > 0xF0FF)) t.emplace_back(u, static_cast<char16_t>(0xF000 + b));
    }
    // If two bytes show the same character, the stable sort keeps the lower byte first, and the
    // search finds that one.
    std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return t;
  };
  static const std::vector<std::pair<char16_t, char16_t>> symbol = table(false), dings = table(true);
  const auto& t = wingdings ? dings : symbol;
  TZVRawByteString out = raw;
  // The text is UTF-16 with the low byte first. A small alpha, U+03B1, becomes U+F061 in Symbol
  // and is stored as the bytes 61 F0. An odd byte at the end is not touched.
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    const auto u = static_cast<char16_t>(static_cast<uint8_t>(out[i]) | (static_cast<uint8_t>(out[i + 1]) << 8));
    const auto it = std::lower_bound(t.begin(), t.end(), u, [](const auto& e, char16_t v) { return e.first < v; });
    if (it == t.end() || it->first != u) continue;
    out[i] = static_cast<char>(it->second & 0xFF);
    out[i + 1] = static_cast<char>(it->second >> 8);
  }
  return out;
}
} // namespace

// Finds the style first, then the encoding, then the link, because each step depends on the one
// before. The style found decides whether text is stored as Unicode, whatever form the reader
// delivered.
void TZVRTFImporter::AddTextItem(const TZVRawByteString& input, bool isUnicodeInput, TZVRTFPosition position) {
  const int paraNo = ParaStyleForPosition(position);
  IZVStyleSheet* sheet = Current->GetStyleSheet();
  const bool wantUnicode = isUnicodeInput || P.UnicodeMode() == zvruOnlyUnicode;
  int styleNo = TextStyleForCurrent(wantUnicode, false, paraNo);
  const int spaces = sheet ? sheet->SpacesInTab() : 0;
  // A tab in raw Unicode is two bytes, the second of them zero, so the length has to be given. If
  // the sheet sets spaces per tab, the tab stays text and TabsToSpaces deals with it below.
  const bool loneTab = isUnicodeInput ? input == std::string("\t\0", 2) : input == "\t";
  if (loneTab && spaces == 0) {
    auto tab = std::make_unique<TZVTabItemInfo>(Current);
    tab->StyleNo = zvsTab;
    tab->TextStyleNo = styleNo;
    tab->ParaNo = paraNo;
    tab->PrepareForLoading(zvlfRTF);
    PrepareNewItem({}, std::move(tab), position);
    return;
  }
  std::unique_ptr<TCustomZVItemInfo> item = GetTextItemClass().Create(Current);
  item->PrepareForLoading(zvlfRTF);
  const bool unicode = sheet ? sheet->TextStyleUnicode(styleNo) : wantUnicode;
  TZVRawByteString raw;
  if (unicode) {
    item->ItemOptions |= zvioUnicodeText;
    // 8-bit text is decoded with the code page in force at this place in the RTF, which can differ
    // from the document's.
    raw = isUnicodeInput ? input : AnsiToRawUnicode(R.CurrentCodePage(), input);
    if (isUnicodeInput && sheet) {
      const UnicodeString font = sheet->TextStyleFontName(styleNo);
      if (AnsiSameText(font, u"Symbol") || AnsiSameText(font, u"Wingdings"))
        raw = ToSymbolGlyphs(raw, AnsiSameText(font, u"Wingdings"));
    }
  } else {
    raw = isUnicodeInput ? TZVRawByteString(R.UnicodeToAnsiCP(RawToUnicodeString(input))) : input;
  }
  raw = Current->TabsToSpaces(raw, styleNo, unicode);
  TZVTag tag;
  UnicodeString hint;
  // The link handler may change the style, the tag and the text, so it is asked before these go
  // into the item.
  if (IsInHyperlinkField()) {
    UnicodeString target, extras;
    ParseHyperlinkField(target, hint, extras);
    ReadHyperlink(target, extras, styleNo, tag, raw);
  }
  item->StyleNo = styleNo;
  item->ParaNo = paraNo;
  item->Tag = tag;
  item->Hint = hint;
  PrepareNewItem(raw, std::move(item), position);
}

// One of the two texts is given and the other is null; the given one tells AddTextItem which
// encoding it gets.
void TZVRTFImporter::HandleText(const TZVAnsiString* text8, const TZVUnicodeString* text16, TZVRTFPosition position) {
  FlushPendingTableEnd();
  if (SkipHidden()) return;
  const bool empty = text8 ? text8->empty() : text16->empty();
  // When the reader closes a cell it can send an empty text. After a full-line item that would add
  // an empty paragraph below it, so it is dropped.
  if (Current != Target && R.FlushingCellEnd && empty && Current->CountItems() > 0 &&
      IsFullLine(Current->ItemObjectAt(Current->CountItems() - 1)))
    return;
  if (P.LineBreaksAsParagraphs() && position == rtf_ts_NewLine) position = rtf_ts_NewPara;
  if (text8)
    AddTextItem(*text8, false, position);
  else
    AddTextItem(UnicodeToRawString(*text16), true, position);
}

// ----- Hyperlink fields -----------------------------------------------------------------------------------
namespace {
// Looks for the field from the innermost state outwards, as formatting groups inside a link's
// visible text have states of their own. A state with a blank instruction ends the search; one
// with another kind of field lets it go on.
const TZVRTFReaderState* FindHyperlinkFieldState(const TZVRTFReader& r) {
  auto check = [](const TZVRTFReaderState& s, bool& stop) -> bool {
    const std::u16string instr = Trim16(s.FieldInstruction.View());
    if (instr.empty()) {
      stop = true;
      return false;
    }
    std::u16string_view v = instr;
    // One backslash before the keyword is allowed, and ParseHyperlinkField drops it in the same
    // way.
    if (!v.empty() && v[0] == u'\\') v.remove_prefix(1);
    return StartsWithUpper(v, u"HYPERLINK");
  };
  bool stop = false;
  if (check(r.CurrentState(), stop)) return &r.CurrentState();
  if (stop) return nullptr;
  const auto& saved = r.SavedStates();
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (!*it) continue;
    if (check(**it, stop)) return it->get();
    if (stop) return nullptr;
  }
  return nullptr;
}
} // namespace

bool TZVRTFImporter::IsInHyperlinkField() const { return FindHyperlinkFieldState(R) != nullptr; }

// Splits the instruction into the target, the screen tip and the remaining switches. All three are
// emptied first, so a caller that ignores the result does not see old values.
bool TZVRTFImporter::ParseHyperlinkField(UnicodeString& target, UnicodeString& hint, UnicodeString& extras) const {
  target.clear();
  hint.clear();
  extras.clear();
  const TZVRTFReaderState* s = FindHyperlinkFieldState(R);
  if (!s) return false;
  std::u16string instr = Trim16(s->FieldInstruction.View());
  if (instr.empty()) return false;
  if (instr[0] == u'\\') instr.erase(0, 1);
  if (!StartsWithUpper(instr, u"HYPERLINK")) return false;
  const TZVRTFFieldArgument arg = GetFieldArgument(instr, false);
  std::u16string rest = instr;
  if (arg.Found) {
    target = arg.Value;
    rest.erase(arg.Start, arg.Length);
  }
  // 9 is the length of HYPERLINK, which still stands at the front after the argument has been cut
  // out.
  rest = rest.size() > 9 ? rest.substr(9) : std::u16string();
  extras = Trim16(rest);
  // Doubled backslashes of the target become single ones.
  for (size_t i = target.size(); i >= 2; --i)
    if (target[i - 1] == u'\\' && target[i - 2] == u'\\') {
      target.erase(i - 1, 1);
      // Steps over the pair just joined, so that four backslashes become two and not one.
      --i;
    }
  UnicodeString bookmark;
  // 0 is between switches and 1 after a backslash; 2 and 3 have read o or l, 4 and 5 the space
  // after it, 6 and 7 collect the value. With \l "p1" \o "Tip" the bookmark becomes p1 and the
  // hint Tip.
  int state = 0;
  bool inQuotes = false, quotedValue = false;
  UnicodeString* value = nullptr;
  for (size_t i = 0; i < extras.size(); ++i) {
    const char16_t c = extras[i];
    switch (state) {
    case 0:
      // Inside the quotes of another switch's value a backslash is plain text and starts no
      // switch.
      if (c == u'"') inQuotes = !inQuotes;
      else if (c == u'\\' && !inQuotes) state = 1;
      break;
    case 1: state = c == u'l' ? 3 : c == u'o' ? 2 : 0; break;
    case 2:
    case 3: state = c == u' ' ? state + 2 : 0; break;
    case 4:
    case 5:
      value = state == 4 ? &hint : &bookmark;
      // A switch that occurs twice keeps its last value.
      value->clear();
      quotedValue = c == u'"';
      if (!quotedValue) value->push_back(c);
      state = state == 4 ? 6 : 7;
      break;
    case 6:
    case 7:
      // A quoted value ends at the next quote, except that a backslash before it turns the pair
      // into a quote character. An unquoted value ends at a space.
      if (c == u'"' && quotedValue) {
        if (!value->empty() && value->back() == u'\\') {
          value->back() = u'"';
        } else {
          state = 0;
        }
      } else if (c == u' ' && !quotedValue) {
        state = 0;
      } else {
        value->push_back(c);
      }
      break;
    }
  }
  // A target of a.htm with bookmark p1 gives a.htm#p1. Without a target the result is #p1, which
  // MakeLinkTarget leaves as it is.
  if (!bookmark.empty()) {
    if (bookmark[0] != u'#') bookmark.insert(bookmark.begin(), u'#');
    target += bookmark;
  }
  target = DecodeUrlEscapes(target, false);
  if (P.BasePathLinks()) target = TZVRTFReaderProperties::MakeLinkTarget(target, P.BasePath);
  return true;
}

// The main document's handler may replace the style, the tag and the text. A negative style from
// it means no choice, and the earlier style stays.
void TZVRTFImporter::ReadHyperlink(const UnicodeString& target, const UnicodeString& extras, int& styleNo, TZVTag& tag,
                                   TZVRawByteString& itemText) {
  int s = styleNo;
  Target->AskReadHyperlink(target, extras, zvlfRTF, s, tag, itemText);
  if (s >= 0) styleNo = s;
}

// ----- Pictures -------------------------------------------------------------------------------------------
void TZVRTFImporter::HandleNewPicture(TZVRTFPicture* picture, std::unique_ptr<TGraphic>& graphic,
                                      TZVRTFPosition position, const UnicodeString& fileName, bool& inserted) {
  FlushPendingTableEnd();
  if (SkipHidden()) return;
  if (P.LineBreaksAsParagraphs() && position == rtf_ts_NewLine) position = rtf_ts_NewPara;
  // A missing image shows the sheet's picture for invalid images, except for a shape picture,
  // which is left out. The picture is copied because the item takes over its image while the sheet
  // keeps its own. If nothing can be shown, inserted is not set.
  if (!graphic) {
    if (picture && picture->ShapePicture) return;
    const TGraphic* invalid = Current->GetStyleSheet() ? Current->GetStyleSheet()->InvalidPicture() : nullptr;
    if (!invalid) return;
    graphic = CopyGraphic(*invalid);
    if (!graphic) return;
  }
  std::unique_ptr<TZVGraphicItemInfo> item;
  UnicodeString hint;
  const bool link = IsInHyperlinkField();
  TZVTag tag;
  if (link) {
    UnicodeString target, extras;
    ParseHyperlinkField(target, hint, extras);
    int styleNo = zvsPicture;
    TZVRawByteString none;
    Target->AskReadHyperlink(target, extras, zvlfRTF, styleNo, tag, none);
    // If the handler leaves the plain picture style, the picture becomes a hot one so that it
    // works as a link.
    if (styleNo == zvsPicture) styleNo = zvsHotPicture;
    std::unique_ptr<TCustomZVItemInfo> made;
    // A style that gives no item, or one that cannot hold an image, is no error: graphic has not
    // been moved yet, and the plain picture item below takes it.
    try {
      made = NewItemForStyle(styleNo, Current);
    } catch (...) {
    }
    if (auto* g = dynamic_cast<TZVGraphicItemInfo*>(made.get())) {
      made.release();
      item.reset(g);
      item->StyleNo = styleNo;
      item->SetImage(std::move(graphic));
    }
  }
  if (!item) item = std::make_unique<TZVGraphicItemInfo>(Current, zvvaBaseline, std::move(graphic));
  item->Tag = tag;
  IZVStyleSheet* sheet = Current->GetStyleSheet();
  if (sheet && sheet->Units() == zvstuTwips) item->ConvertToUnits(zvstuTwips, sheet, false);
  // graphic has been moved into the item, so the image is read from there.
  const TGraphic* g = item->Image;
  if (picture && g) {
    const bool scaled = dynamic_cast<const TMetafile*>(g) || picture->ScaleX != 100 || picture->ScaleY != 100;
    // An explicit size is set for metafiles, for scaled pictures and where the wanted size differs
    // from the image's own. Otherwise the item keeps its size fields as they are.
    if (scaled || picture->GoalWidth > 0 || picture->GoalHeight > 0) {
      auto fromTwips = [&](int32_t tw) {
        // A wanted width of 2880 twips at 96 pixels per inch is 192 pixels, and a ScaleX of 50
        // makes it 96 below. If the sheet does not measure in pixels, the value stays in twips.
        return sheet && sheet->Units() == zvstuPixels ? Sat32(std::llround(static_cast<double>(int64_t{tw} * sheet->PixelsPerInch()) / 1440.0)) : tw;
      };
      auto fromPixels = [&](int32_t px) { return sheet ? sheet->PixelsToLength(px) : px; };
      const int32_t ownW = fromPixels(g->GetWidth()), ownH = fromPixels(g->GetHeight());
      const int32_t w = picture->GoalWidth > 0 ? fromTwips(picture->GoalWidth) : ownW;
      const int32_t h = picture->GoalHeight > 0 ? fromTwips(picture->GoalHeight) : ownH;
      if (scaled || w != ownW) item->ImageWidth = Sat32(std::llround(w / 100.0 * picture->ScaleX));
      if (scaled || h != ownH) item->ImageHeight = Sat32(std::llround(h / 100.0 * picture->ScaleY));
    }
  }
  item->ParaNo = ParaStyleForPosition(position);
  item->Hint = hint;
  if (P.StoreImagesFileNames()) item->ImageFileName = fileName;
  item->PrepareForLoading(zvlfRTF);
  PrepareNewItem({}, std::move(item), position);
  inserted = true;
}

// ----- Old-style text boxes -------------------------------------------------------------------------------
// The box's paragraphs are read into a holder cell and wait there for the anchoring paragraph to end.
void TZVRTFImporter::HandleTextBox(bool starting) {
  FlushPendingTableEnd();
  if (starting) {
    // A box that starts while another is being read gets no holder of its own.
    if (ReadingBox.Holder) return;
    TCustomZVData* anchor = Current;
    auto holder = TZVTableItemInfo::CreateWithSize(1, 1, anchor);
    holder->PrepareForLoading(zvlfRTF);
    TZVTableCellData* cell = holder->GetCells(0, 0);
    cell->ClearItems();
    ReadingBox.Anchor = anchor;
    // The holder is stored before SetCurrent is called. SetCurrent sees that a box is being read
    // and leaves the boxes already waiting for this anchor where they are.
    ReadingBox.Holder = std::move(holder);
    // The depth at the start of the box shows at its end which tables were opened inside it.
    ReadingBoxStack = Stack.size();
    SetCurrent(cell);
    return;
  }
  if (!ReadingBox.Holder) return;
  // Tables the box left open end inside it.
  while (Stack.size() > ReadingBoxStack && TopTable()) EndTable();
  TTextBox box = std::move(ReadingBox);
  ReadingBox = {};
  SetCurrent(box.Anchor);
  // Empty boxes are dropped. Others wait until PrepareNewItem starts the next paragraph,
  // SetCurrent leaves the document or Disconnect ends the read.
  if (box.Holder->GetCells(0, 0)->CountItems() > 0) PendingBoxes.push_back(std::move(box));
}

void TZVRTFImporter::PlacePendingBoxes() {
  // The boxes are taken off the waiting list before their content is moved, so an insertion made
  // during the move does not find them again. Their reading order is kept.
  std::vector<TTextBox> boxes;
  for (auto it = PendingBoxes.begin(); it != PendingBoxes.end();)
    if (it->Anchor == Current) {
      boxes.push_back(std::move(*it));
      it = PendingBoxes.erase(it);
    } else {
      ++it;
    }
  for (TTextBox& box : boxes) MoveItemsOut(*box.Holder->GetCells(0, 0));
}

// ----- Sequences and notes --------------------------------------------------------------------------------
void TZVRTFImporter::HandleNewSeq(TZVRTFPosition position, const UnicodeString& name, TZVRTFSeqType type, bool reset,
                                  int32_t start) {
  FlushPendingTableEnd();
  if (SkipHidden()) return;
  if (P.LineBreaksAsParagraphs() && position == rtf_ts_NewLine) position = rtf_ts_NewPara;
  UnicodeString seqName = name;
  const UnicodeString lower = AnsiLowerCase(name);
  // Footnotes and endnotes count in sequences with these reserved names. A sequence of the RTF
  // with the same name gets an underscore in front, so it does not mix with the note numbers.
  if (lower == kFootnoteSeqName || lower == kEndnoteSeqName) seqName = u"_" + name;
  const int paraNo = ParaStyleForPosition(position);
  int textStyle = TextStyleForCurrent(P.UnicodeMode() == zvruOnlyUnicode, false, paraNo);
  UnicodeString hint;
  TZVTag tag;
  if (IsInHyperlinkField()) {
    UnicodeString target, extras;
    ParseHyperlinkField(target, hint, extras);
    // A sequence item has no text to replace, so what the link handler puts here is dropped; its
    // style and tag are used.
    TZVRawByteString none;
    ReadHyperlink(target, extras, textStyle, tag, none);
  }
  auto item = std::make_unique<TZVSeqItemInfo>(Current, seqName, static_cast<TZVSeqType>(type), textStyle, start, reset);
  item->ParaNo = paraNo;
  item->Hint = hint;
  item->Tag = tag;
  item->PrepareForLoading(zvlfRTF);
  PrepareNewItem({}, std::move(item), position);
}

// Exchanges the item at index without removing the entry, so that other indexes, including Index
// and LastNoteRef, stay valid. The new item takes over the old one's place in the paragraph, its
// link data and its checkpoint.
void TZVRTFImporter::ReplaceNoteItem(TCustomZVData* doc, int index, std::unique_ptr<TCustomZVItemInfo> note) {
  std::unique_ptr<TCustomZVItemInfo> old(doc->ItemObjectAt(index));
  note->ParaNo = old->ParaNo;
  // The flags of paragraph, line and page break are kept and the rest are dropped, as they
  // describe the old item's own content.
  note->ItemOptions = static_cast<uint8_t>(old->ItemOptions & (zvioContinuesPara | zvioLineBreakBefore | zvioPageBreak));
  note->Hint = old->Hint;
  note->Tag = old->Tag;
  // The old reference has to leave the list of sequences while it is still alive; the note joins
  // it below, once the document holds it.
  doc->RemoveSeqItemFromList(old.get(), true);
  TZVCPInfo* cp = old->Checkpoint;
  // Detached before the old item is freed and then tied to the note in both directions, so the
  // bookmark does not point to a deleted item.
  old->Checkpoint = nullptr;
  TZVRawByteString raw = old->RawText;
  note->PrepareForLoading(zvlfRTF);
  note->Inserting(doc, raw, true);
  TCustomZVItemInfo* p = note.release();
  doc->Items().SetObject(index, p);
  doc->Items().SetItem(index, raw);
  if (cp) {
    cp->ItemInfo = p;
    p->Checkpoint = cp;
  }
  old.reset();
  doc->AddSeqItemToList(index);
  p->Inserted(doc, index);
}

// A note arrives in steps: the reference character, the start, possibly the message that it is an
// endnote, and the end. LastNoteRef joins the steps, and Stack remembers where the main text goes
// on.
void TZVRTFImporter::HandleNote(TZVRTFNoteEventType what, TZVRTFPosition position) {
  FlushPendingTableEnd();
  if (P.LineBreaksAsParagraphs() && position == rtf_ts_NewLine) position = rtf_ts_NewPara;
  auto makeReference = [&] {
    const int paraNo = ParaStyleForPosition(position);
    const int textStyle = TextStyleForCurrent(P.UnicodeMode() == zvruOnlyUnicode, true, paraNo);
    auto ref = std::make_unique<TZVNoteReferenceItemInfo>(Current, textStyle);
    ref->ParaNo = paraNo;
    if (IsInHyperlinkField()) {
      UnicodeString target, extras;
      ParseHyperlinkField(target, ref->Hint, extras);
      int s = ref->TextStyleNo;
      TZVRawByteString none;
      ReadHyperlink(target, extras, s, ref->Tag, none);
      ref->TextStyleNo = s;
    }
    ref->PrepareForLoading(zvlfRTF);
    PrepareNewItem({}, std::move(ref), position);
  };
  auto inNote = [&] { return dynamic_cast<TZVNoteData*>(Current) != nullptr; };
  switch (what) {
  case rtf_ne_Character: makeReference(); break;
  case rtf_ne_Start: {
    // A note whose reference character was not reported gets a reference made here. If inserting
    // was aborted there is still none, and the note is not entered.
    if (LastNoteRef < 0 || LastNoteRef >= Current->CountItems()) makeReference();
    if (Aborted || LastNoteRef < 0 || LastNoteRef >= Current->CountItems()) return;
    auto note = std::make_unique<TZVFootnoteItemInfo>(Current, 0, 1, false);
    // The pointer is taken before ownership moves to the document, because the note's own document
    // is needed below.
    TZVFootnoteItemInfo* n = note.get();
    ReplaceNoteItem(Current, LastNoteRef, std::move(note));
    auto rec = std::make_unique<TSubDataInfo>();
    rec->Doc = Current;
    rec->Row = Row;
    rec->Cell = Cell;
    // Row and Cell are saved with the document, since a note may stand in a table cell. They start
    // again at -1 so that a table inside the note does not continue the outer one.
    Stack.push_back(std::move(rec));
    Row = Cell = -1;
    SetCurrent(n->Document.get());
    break;
  }
  // The note was entered as a footnote, and its item is now exchanged for an endnote. The record
  // on Stack stays in place for the end of the note.
  case rtf_ne_EndNote: {
    if (!inNote() || LastNoteRef < 0 || Stack.empty()) return;
    TCustomZVData* outer = Stack.back()->Doc;
    if (LastNoteRef >= outer->CountItems()) return;
    auto note = std::make_unique<TZVEndnoteItemInfo>(outer, 0, 1, false);
    TZVEndnoteItemInfo* n = note.get();
    SetCurrent(outer); // the footnote's document goes with the footnote
    ReplaceNoteItem(outer, LastNoteRef, std::move(note));
    SetCurrent(n->Document.get());
    // Cleared so that the same item is not exchanged a second time.
    LastNoteRef = -1;
    break;
  }
  case rtf_ne_End: {
    if (!inNote() || Stack.empty()) return;
    Current->JoinAllItems();
    std::unique_ptr<TSubDataInfo> rec = std::move(Stack.back());
    Stack.pop_back();
    SetCurrent(rec->Doc);
    Row = rec->Row;
    Cell = rec->Cell;
    LastNoteRef = -1;
    // In Target the last item inserted is just before Index, which may be in the middle of the
    // document. Other documents are filled at their end.
    const int at = Current == Target && Index > 0 && Index <= Target->CountItems() ? Index - 1 : Current->CountItems() - 1;
    if (at >= 0) Current->NotifyHostInterface(Current, at);
    break;
  }
  }
}

// ----- Headers, footers, the end ---------------------------------------------------------------------------
void TZVRTFImporter::HandleHeaderFooter(TZVRTFHeaderFooterType type, bool starting, bool& supported) {
  FlushPendingTableEnd();
  if (starting) {
    const int32_t headerY = R.CurrentState().SectProps.HeaderY, footerY = R.CurrentState().SectProps.FooterY;
    // Twips become whole millimetres, as 1440 * 127 / 7200 = 25.4: a distance of 720 twips is 12.7
    // and is stored as 13. The types for first and even pages do not change these distances.
    if (type == rtf_hf_Header) P.HeaderDistance = Sat32(std::llround(headerY * 127.0 / 7200));
    if (type == rtf_hf_Footer) P.FooterDistance = Sat32(std::llround(footerY * 127.0 / 7200));
    if (TCustomZVData* doc = P.HeaderFooterDocument(type)) {
      // The pending marker is completed while Current is still its document; SwitchListState
      // forgets it below.
      HandleUpdateMarker();
      SetCurrent(doc);
      // If a later section brings the same kind of header again, it replaces the content read
      // before.
      doc->ClearItems();
      supported = true;
      HFTarget = type;
      SwitchListState(type);
    }
  } else {
    HandleUpdateMarker();
    Current->JoinAllItems();
    SetCurrent(Target);
    HFTarget = rtf_hf_MainText;
    SwitchListState(rtf_hf_MainText);
  }
}

// The warning about deep tables is set for every read. Page settings and document information are
// taken when a file is loaded into an empty document, not when content is added to one.
void TZVRTFImporter::HandleEndParsing() {
  FlushPendingTableEnd();
  if (R.TablesTooDeep) Target->SetLoadWarnings(Target->GetLoadWarnings() | zvlwTablesTooDeep);
  if (StreamInsertion || Appending) return;
  const TZVRTFDocProperties& d = R.DocumentProps;
  if (P.ReadDocParameters()) {
    if (TZVDocParameters* dp = Target->GetDocParameters(true)) {
      dp->PageWidth = dp->FromTwips(d.PaperWidth);
      dp->PageHeight = dp->FromTwips(d.PaperHeight);
      dp->LeftMargin = dp->FromTwips(d.LeftMargin);
      dp->RightMargin = dp->FromTwips(d.RightMargin);
      dp->TopMargin = dp->FromTwips(d.TopMargin);
      dp->BottomMargin = dp->FromTwips(d.BottomMargin);
      dp->ZoomPercent = d.ViewScale;
      dp->FacingPages = d.FacingPages;
      // Other zoom kinds leave the document's mode unchanged.
      switch (d.ZoomKind) {
      case 0: dp->ZoomMode = zvzmCustom; break;
      case 1: dp->ZoomMode = zvzmFullPage; break;
      case 2: dp->ZoomMode = zvzmPageWidth; break;
      default: break;
      }
      dp->MirrorMargins = d.MirrorMargins;
      dp->Author = d.Author;
      dp->Title = d.Title;
      dp->Comments = d.Comment;
      dp->Orientation = d.Landscape ? poLandscape : poPortrait;
      // These are the section properties in force at the end of the RTF. Distances of zero or less
      // keep what the document had.
      const TZVRTFSectionProperties& sp = R.CurrentState().SectProps;
      if (sp.HeaderY > 0) dp->HeaderY = dp->FromTwips(sp.HeaderY);
      if (sp.FooterY > 0) dp->FooterY = dp->FromTwips(sp.FooterY);
      dp->TitlePage = sp.TitlePage;
    }
  }
  // This setting lives in the style sheet, so it is taken over even if document parameters are not
  // read.
  if (!P.IgnoreNotes())
    if (TZVStyle* s = dynamic_cast<TZVStyle*>(Target->GetStyleSheet())) s->FootnotePageReset = d.FootNoteRestartEachPage;
}

bool TCustomZevoVeve::RTFLoadFile(const UnicodeString& fileName) {
  RTFReadProperties();
  return FData.RTFLoadFile(fileName) == rtf_rr_Ok;
}

// Stores the link's target as the tag and leaves the style and the text alone, so a link survives
// where the view's outermost document has no handler.
void ReadHyperlinkTargetAsTag(TCustomZVData*, const UnicodeString& target, const UnicodeString&, TZVLoadFormat, int&,
                              TZVTag& tag, TZVRawByteString&) {
  tag = target;
}

// Reads the RTF into a scratch document that shares the view's style sheet and writes that out as
// ZVF. Styles added while reading land in the view's sheet, where the pasted items will look for
// them. False means that nothing was read.
bool RTFToZVFForPaste(const std::string& rtf, TCustomZVData& view, TStream& zvf) {
  TCustomZevoVeve scratch;
  auto* root = dynamic_cast<TZevoVeveZVData*>(view.GetOutermostData());
  // With a handler in place the view is asked about links, so pasted ones are treated like those
  // of a direct read.
  if (root && root->OnReadHyperlink)
    scratch.Data().OnReadHyperlink = [&view](TCustomZVData*, const UnicodeString& target, const UnicodeString& extras,
                                             TZVLoadFormat format, int& styleNo, TZVTag& tag, TZVRawByteString& text) {
      view.AskReadHyperlink(target, extras, format, styleNo, tag, text);
    };
  else
    scratch.Data().OnReadHyperlink = ReadHyperlinkTargetAsTag;
  scratch.SetStyle(view.GetStyleSheet());
  scratch.Data().UseStyleTemplates = view.UsesStyleTemplates();
  scratch.Data().StyleTemplateInsertMode = view.GetStyleTemplateInsertMode();
  std::unique_ptr<TZVRTFReaderProperties> settings = NewViewerRTFReaderProperties();
  // The view's own settings are laid over the defaults, as far as Assign copies them.
  if (TZVRTFReaderProperties* own = view.GetRtfReaderSettings()) settings->Assign(*own);
  scratch.SetRTFReadProperties(std::move(settings));
  TMemoryStream in;
  if (!rtf.empty()) in.WriteBuffer(rtf.data(), static_cast<int64_t>(rtf.size()));
  // Writing leaves the position at the end, and the reader needs the start.
  in.SetPosition(0);
  int index = 0;
  try {
    scratch.RTFReadProperties()->InsertRTFStream(in, scratch.Data(), index);
  } catch (...) {
    // What was read before the failure is pasted.
  }
  if (scratch.Data().CountItems() == 0) return false;
  NormalizeDocument(scratch.Data(), 0, true);
  // Picture and control contents are put into the stream itself, since the scratch document is
  // gone after this call.
  scratch.Data().ZVFOptions = zvfoSavePicturesBody | zvfoSaveControlsBody;
  return ZVFSaveStream(scratch.Data(), zvf, false, false, nullptr, nullptr, clNone);
}

// ----- The document's file load ---------------------------------------------------------------------------
int TCustomZVData::RTFLoadFile(const UnicodeString& fileName) {
  TZVRTFReaderProperties* settings = GetRtfReaderSettings();
  if (!settings) return rtf_rr_BadState;
  // Starts at the last item that was there before, so that the joining below also covers the seam:
  // with 5 items it is 4, and in an empty document 0.
  const int first = std::max(0, CountItems() - 1);
  const UnicodeString savedBase = settings->BasePath;
  // Relative pictures and links in the RTF are looked up from the folder of the file.
  settings->BasePath = ExtractFilePath(fileName);
  TZVRTFReadResult r = rtf_rr_Exception;
  try {
    r = settings->LoadRTFFile(fileName, *this, false); // appends; an empty document takes the parameters too
  } catch (...) {
  }
  settings->BasePath = savedBase; // the folder serves this read only
  JoinItemsInRange(first, CountItems() - 1);
  return r;
}

} // namespace qzr
