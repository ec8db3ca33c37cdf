// The paged layout: the host's root document formatted at the page's text width (ZVFormatter), then cut
// into pages, painted page by page and listed.
//
// Pagination walks the lines once. A line goes on the current page when it fits below what is there; the
// gap above it (paragraph spacing) is dropped at the top of a page, except the room of its paragraph's
// border and background. A paragraph with a page break before it starts a new page (none before the
// first line: nothing precedes it). Lines that must stay together (keep-lines-together, keep-with-next,
// chained) move to a new page as a block when the block fits on one; a longer block is cut where the
// page ends. A line whose item record can be cut (TZVMultiDrawItemInfo) is split into parts that fill
// the pages; any other line taller than a page is placed and cut at the page's end, its rest continuing
// on the next pages. So every line is placed, formatting ends, and no page is blank unless a break asks.
#include "document/layout/ZVDocumentLayout.h"

#include "document/layout/ZVEditor.h"
#include "document/layout/ZVFormatter.h"
#include "document/layout/ZVJumps.h"
#include "document/model/ZVDocParams.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVNote.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Strings.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <sstream>

namespace qzr {

namespace {

// How far into the margins the borders of the text at the frame's edge may reach, in pixels.
constexpr int64_t kBorderRoom = 16;


int Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

// How far the borders of the sheet's paragraph styles reach out of the text they frame, in pixels: the
// farthest offset and the drawn width with the pixel the border's rectangle grows by; at least kBorderRoom.
int64_t BorderRoom(const IZVStyleSheet* sheet) {
  int64_t room = kBorderRoom;
  const auto* style = dynamic_cast<const TZVStyle*>(sheet);
  if (!style) return room;
  auto px = [&](int64_t v) { return std::clamp<int64_t>(style->LengthToPixels(static_cast<TZVStyleLength>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))), 0, 1 << 20); };
  for (int i = 0; i < style->ParaStyles()->Count(); ++i) {
    const TZVBorder* b = style->ParaStyles()->GetItem(i)->Border();
    if (!b || b->Style == zvbNone) continue;
    const TZVStyleRect& o = *b->BorderOffsets();
    const int64_t offset = std::max({px(o.Left), px(o.Right), px(o.Top), px(o.Bottom)});
    room = std::max(room, offset + px(b->DrawnWidth()) + 2);
  }
  return room;
}

// Room above a page's first note: the separator rule stands in its middle.
constexpr int kFootSeparatorRoom = 10;
// Passes of formatting and pagination until every footnote reference was measured for the number its
// page shows; a number that moves a reference to another page again stays as measured after these.
constexpr int kNumberingPasses = 3;

// The note text a footnote sends to the foot of its page: the note's own items (shared, not copied),
// formatted at the text width.
class TZVNoteText : public TCustomZVFormattedData {
public:
  explicit TZVNoteText(TCustomZVData& note) : FNote(note) { ShareItemsOf(note); }
  TCustomZVData& Note() const { return FNote; }
  // The links of a note's text jump through the note's document, which the view's root hears.
  void ExecuteItemJump(int jumpId) override { FNote.ExecuteItemJump(jumpId); }
  IZVStyleSheet* GetStyleSheet() override { return FNote.GetStyleSheet(); }
  TZVOptions GetControlOptions() override { return FNote.GetControlOptions(); }
  TZVBiDiMode GetDocBiDiMode() override { return FNote.GetDocBiDiMode(); }
  UnicodeString GetWordDelimiters() override { return FNote.GetWordDelimiters(); }
  UnicodeString GetNoteRefText() override { return FNote.GetNoteRefText(); }
  uint16_t GetStateBits() override { return FNote.GetStateBits(); }
  void SetStateBits(uint16_t) override {} // the note's own document keeps its state

private:
  TCustomZVData& FNote;
};

// A footnote reference the paginator places: on the line itself (TableY -1), or in a cell of a table on
// the line, TableY then being its distance from the table's top, by which a table cut over pages sends the
// note to the page that shows the reference.
struct TZVFootRef {
  TZVFootnoteDrawItem* Draw;
  int64_t TableY;
};

// The footnote references in the cells of a table (nested tables too), in document order.
void CollectCellFootnotes(const TZVTableItemInfo& table, int64_t top, std::vector<TZVFootRef>& out, int depth) {
  if (depth > MaxTableNesting) return;
  table.ForEachCell([&](TZVTableCellData& cell, int, int) {
    const int64_t contentTop = top + cell.Top + cell.GetContentVOffset();
    const int64_t cellBottom = top + cell.Top + std::max(cell.Height, 1) - 1;
    for (const TZVLinePiece& piece : cell.Pieces) {
      const int64_t y = std::min(contentTop + std::max(piece.Top, 0), cellBottom);
      if (auto* f = dynamic_cast<TZVFootnoteDrawItem*>(piece.Record.get())) {
        if (f->Footnote && f->Footnote->Document) out.push_back({f, y});
      } else if (piece.ItemNo >= 0 && piece.ItemNo < cell.CountItems()) {
        if (auto* inner = dynamic_cast<TZVTableItemInfo*>(cell.ItemObjectAt(piece.ItemNo)))
          CollectCellFootnotes(*inner, y, out, depth + 1);
      }
    }
  });
}

} // namespace

// A footnote's text on its page: Top is its distance from the top of the page's foot area.
class TZVPageNote : public TZVFootnotePtblZVData {
public:
  TZVPageNote(TZVFootnoteItemInfo& footnote, const UnicodeString& numberText, int pageNo, TZVNoteText& text)
      : TZVFootnotePtblZVData(footnote, numberText, pageNo), Text(text) {}
  TZVNoteText& Text; // TImpl::Texts holds it
  // The whole note as its reference's page shows it when it fits there.
  void ShowWhole() {
    Height = Text.DocumentHeight;
    FirstLine = 0;
    EndLine = static_cast<int>(Text.Lines.size());
    DocTop = 0;
  }
  int Top = 0;
  int Height = 0;
  // The lines of the note's text this page shows, from document y DocTop: a note that does not fit at the
  // foot of its reference's page goes on at the foot of the pages after.
  int FirstLine = 0, EndLine = 0;
  int DocTop = 0;
};

// Lines [FirstLine, EndLine) of an endnote's text (Note indexes TImpl::Endnotes) shown on a page: document
// y DocTop of the note's text at PageTop below the top margin, cut to Height.
struct TZVEndnoteBand {
  int Note = 0;
  int FirstLine = 0, EndLine = 0;
  int DocTop = 0, PageTop = 0, Height = 0;
};

struct TZVDocumentLayout::TImpl {
  std::vector<TZVPageInfo> Pages{1};
  std::vector<TZVNoteText*> Endnotes; // the endnotes' texts, in document order
  std::vector<std::vector<TZVEndnoteBand>> EndBands = std::vector<std::vector<TZVEndnoteBand>>(1); // per page
  std::vector<std::vector<std::unique_ptr<TZVPageNote>>> Notes = std::vector<std::vector<std::unique_ptr<TZVPageNote>>>(1); // per page, top down
  std::vector<int> FootTop{0}; // per page: the top of its foot area, below the top margin
  TZVFormatProgress Progress;  // of formatting in steps; Done after a whole Format
  bool Partial = false;        // formatting in steps has not reached the end
  // The notes' texts by note document. A text stays the same object while its note is shown, so that a
  // caret in it outlives a new format; a text no format used drops at the end of the next one.
  std::map<const TCustomZVData*, std::unique_ptr<TZVNoteText>> Texts;
  TZVNoteText& TextOf(TCustomZVData& note) {
    std::unique_ptr<TZVNoteText>& text = Texts[&note];
    if (!text) text = std::make_unique<TZVNoteText>(note);
    else text->ShareItemsOf(note); // a new note may stand where a gone one stood
    return *text;
  }
  void DropUnusedTexts() {
    std::set<const TCustomZVData*> used;
    for (const auto& page : Notes)
      for (const auto& note : page) used.insert(&note->Text.Note());
    for (const TZVNoteText* text : Endnotes) used.insert(&text->Note());
    for (auto it = Texts.begin(); it != Texts.end();) it = used.count(it->first) ? std::next(it) : Texts.erase(it);
  }
};

TZVDocumentLayout::TZVDocumentLayout(TCustomZevoVeve& host) : FHost(host), FImpl(std::make_unique<TImpl>()) {}
TZVDocumentLayout::~TZVDocumentLayout() = default;

void TZVDocumentLayout::SetPageSetup(const TZVPageSetup& setup) { FPageSetup = setup; }

void TZVDocumentLayout::Clear() {
  FImpl->Partial = false;
  FImpl->Progress = {};
  FHost.Data().ClearLayout();
  FImpl->Pages.assign(1, TZVPageInfo{});
  FImpl->Notes.clear();
  FImpl->Notes.resize(1);
  FImpl->Endnotes.clear();
  FImpl->EndBands.assign(1, {});
  FImpl->FootTop.assign(1, 0);
  FImpl->Texts.clear();
}

bool TZVDocumentLayout::SavePagePart(int pageNo, TStream& stream) {
  if (pageNo < 0 || pageNo >= PageCount()) return false;
  TZevoVeveZVData& doc = FHost.Data();
  const int lineCount = static_cast<int>(doc.Lines.size());
  const int pieceCount = static_cast<int>(doc.Pieces.size());
  // The page's bounds in document order: pieces stand in visual order on their lines and a floating item
  // may stand before an earlier item's end, so the first and last positions are looked for, not taken.
  TZVSaveBounds bounds;
  bool any = false;
  for (const TZVPageBand& band : FImpl->Pages[static_cast<size_t>(pageNo)].Bands) {
    for (int l = std::max(band.FirstLine, 0); l < std::min(band.EndLine, lineCount); ++l) {
      const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
      for (int p = std::max(line.FirstPiece, 0); p < std::min(line.FirstPiece + line.PieceCount, pieceCount); ++p) {
        const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(p)];
        if (piece.ItemNo < 0 || piece.ItemNo >= doc.CountItems()) continue;
        const bool text = doc.ItemObjectAt(piece.ItemNo)->IsTextItem();
        const int from = text ? piece.Offs + 1 : doc.CaretOffsetBefore(piece.ItemNo);
        const int to = text ? piece.Offs + piece.Length + 1 : doc.CaretOffsetAfter(piece.ItemNo);
        const TZVMultiDrawItemPart* part = nullptr;
        if (band.Part >= 0)
          if (auto* multi = dynamic_cast<TZVMultiDrawItemInfo*>(piece.Record.get());
              multi && band.Part < multi->PartsList.Count())
            part = multi->PartsList[band.Part];
        if (!any || piece.ItemNo < bounds.FirstItem || (piece.ItemNo == bounds.FirstItem && from < bounds.FirstOffs)) {
          bounds.FirstItem = piece.ItemNo;
          bounds.FirstOffs = from;
          bounds.FirstPart = part;
        }
        if (!any || piece.ItemNo > bounds.LastItem || (piece.ItemNo == bounds.LastItem && to > bounds.LastOffs)) {
          bounds.LastItem = piece.ItemNo;
          bounds.LastOffs = to;
          bounds.LastPart = part;
        }
        any = true;
      }
    }
  }
  // The bounds stand for the whole save, and the outermost document's flag makes the sub-documents (the
  // cells of a table) save their counters as a printed part needs; both are put back even when the write
  // throws.
  TCustomZVData* outer = doc.GetOutermostData();
  struct TRestore {
    TZevoVeveZVData& Doc;
    TCustomZVData* Outer;
    uint64_t Flag;
    ~TRestore() {
      Doc.SaveBoundsOverride = nullptr;
      if (Outer) Outer->StateFlags = (Outer->StateFlags & ~zvstSavingPrintPart) | Flag;
    }
  } restore{doc, outer, outer ? outer->StateFlags & zvstSavingPrintPart : 0};
  doc.SaveBoundsOverride = &bounds;
  if (outer) outer->StateFlags |= zvstSavingPrintPart;
  const std::unique_ptr<TZVLayoutInfo> info = FHost.MakeLayoutInfo();
  return ZVFWriteStream(doc, stream, 2, true, info.get(), nullptr, clNone);
}

int TZVDocumentLayout::PageCount() const { return static_cast<int>(FImpl->Pages.size()); }
const std::vector<TZVPageInfo>& TZVDocumentLayout::Pages() const { return FImpl->Pages; }
TCustomZVFormattedData& TZVDocumentLayout::Document() const { return FHost.Data(); }

int TZVDocumentLayout::TextWidth() const {
  const TZVPageSetup& s = FPageSetup;
  return Clamp(int64_t(s.PageWidth) - s.MarginLeft - s.MarginRight, 1, kZVMaxLayoutLength);
}

int TZVDocumentLayout::PageRoom() const {
  const TZVPageSetup& s = FPageSetup;
  return Clamp(int64_t(s.PageHeight) - s.MarginTop - s.MarginBottom, 1, kZVMaxLayoutLength);
}

bool TZVDocumentLayout::Complete() const { return !FImpl->Partial; }

bool TZVDocumentLayout::StepTo(TZVCanvas& canvas, int64_t y, int item) {
  TZevoVeveZVData& doc = FHost.Data();
  FormatDocumentStep(doc, TextWidth(), canvas, FImpl->Progress, y, item);
  FImpl->Partial = !FImpl->Progress.Done;
  if (!FImpl->Partial) {
    Finish(canvas);
    return true;
  }
  std::vector<std::pair<const TZVFootnoteItemInfo*, UnicodeString>> changed;
  Paginate(canvas, changed);
  AdjustJumpNumbers(doc); // links number in document order, laid out or not
  return false;
}

void TZVDocumentLayout::Finish(TZVCanvas& canvas) {
  std::vector<std::pair<const TZVFootnoteItemInfo*, UnicodeString>> changed;
  Paginate(canvas, changed);
  // Footnote numbers that moved with their pages are measured again as a whole Format does it.
  if (!changed.empty()) {
    Format(canvas);
    return;
  }
  AdjustJumpNumbers(FHost.Data());
  FImpl->DropUnusedTexts();
  for (auto& [note, text] : FImpl->Texts) text->FirstLinkNumber = text->Note().FirstLinkNumber;
}

bool TZVDocumentLayout::FormatStart(TZVCanvas& canvas, int pages) {
  FImpl->Progress = {};
  FImpl->Partial = true;
  return StepTo(canvas, int64_t(std::max(pages, 1)) * PageRoom());
}

bool TZVDocumentLayout::FormatMore(TZVCanvas& canvas, int pages) {
  if (!FImpl->Partial) return true;
  return StepTo(canvas, FImpl->Progress.Y + int64_t(std::max(pages, 1)) * PageRoom());
}

bool TZVDocumentLayout::FormatUpTo(TZVCanvas& canvas, int item) {
  if (!FImpl->Partial) return true;
  // To the end of the item's paragraph, then a page more, so that the item's page stands whole.
  if ((FImpl->Progress.NextItem <= item || FImpl->Progress.InParagraph) && StepTo(canvas, INT64_MAX, item)) return true;
  return FormatMore(canvas, 1);
}

void TZVDocumentLayout::FormatRest(TZVCanvas& canvas) {
  if (!FImpl->Partial) return;
  StepTo(canvas, INT64_MAX);
}

int TZVDocumentLayout::EstimatedPageCount() const {
  const int pages = PageCount();
  if (!FImpl->Partial) return pages;
  // The share of the text formatted: characters (and other items) before where formatting stands.
  TZevoVeveZVData& doc = FHost.Data();
  const TZVFormatProgress& p = FImpl->Progress;
  int64_t before = 0, total = 0;
  for (int i = 0; i < doc.ItemCount(); ++i) {
    const int64_t units = std::max(1, doc.ItemTextLengthAt(i));
    total += units;
    if (i < p.NextItem) before += units;
    else if (p.InParagraph && i < p.ResumeItem) before += units;
    else if (p.InParagraph && i == p.ResumeItem) before += std::clamp<int64_t>(p.ResumeOffs, 0, units);
  }
  if (before <= 0) return pages;
  // The height formatted so far (the last page is seldom full) in pages, for the whole text.
  const double shown = double(std::max<int64_t>(p.Y, 1)) / PageRoom();
  return static_cast<int>(std::clamp<double>(std::ceil(shown * double(total) / double(before)), pages, INT32_MAX / 2));
}

void TZVDocumentLayout::Format(TZVCanvas& canvas) {
  FImpl->Partial = false;
  FImpl->Progress = {};
  TZevoVeveZVData& doc = FHost.Data();
  const TZVPageSetup& s = FPageSetup;
  const int width = Clamp(int64_t(s.PageWidth) - s.MarginLeft - s.MarginRight, 1, kZVMaxLayoutLength);
  // The numbers footnotes show on their pages, by footnote (in cells too): their references are measured
  // for them when the document is formatted again.
  std::map<const TZVFootnoteItemInfo*, UnicodeString> shown;
  const TZVRecordPreparer prepare = [&](int, TZVDrawItem& record) {
    if (auto* foot = dynamic_cast<TZVFootnoteDrawItem*>(&record))
      if (auto it = shown.find(foot->Footnote); it != shown.end()) foot->NumberText = it->second;
  };
  for (int pass = 0; pass < kNumberingPasses; ++pass) {
    FormatDocument(doc, width, canvas, prepare);
    std::vector<std::pair<const TZVFootnoteItemInfo*, UnicodeString>> changed;
    Paginate(canvas, changed);
    if (changed.empty()) break;
    for (auto& [note, text] : changed) shown[note] = std::move(text);
  }
  AdjustJumpNumbers(doc);
  FImpl->DropUnusedTexts();
  for (auto& [note, text] : FImpl->Texts) text->FirstLinkNumber = text->Note().FirstLinkNumber;
}

void TZVDocumentLayout::Reformat(TZVCanvas& canvas, const TZVEditChange* change) {
  TZevoVeveZVData& doc = FHost.Data();
  const TZVPageSetup& s = FPageSetup;
  const int width = Clamp(int64_t(s.PageWidth) - s.MarginLeft - s.MarginRight, 1, kZVMaxLayoutLength);
  // An edit before formatting in steps reached the end: the rest is formatted first.
  if (FImpl->Partial) FormatRest(canvas);
  TZVReformatted done;
  if (!change || change->Whole || change->Numbering || change->Doc != &doc || FImpl->Pages.empty() ||
      !ReformatDocumentRange(doc, width, canvas, change->First, change->End, change->Delta, {},
                             {change->TextAt >= 0 ? change->First : -1, change->TextAt, change->TextRemoved,
                              change->TextAdded},
                             &done)) {
    Format(canvas);
    return;
  }
  std::vector<std::pair<const TZVFootnoteItemInfo*, UnicodeString>> changed;
  Paginate(canvas, changed, &done);
  if (!changed.empty()) {
    Format(canvas);
    return;
  }
  AdjustJumpNumbers(doc);
}

void TZVDocumentLayout::Paginate(TZVCanvas& canvas,
                                 std::vector<std::pair<const TZVFootnoteItemInfo*, UnicodeString>>& changed,
                                 const TZVReformatted* from) {
  TZevoVeveZVData& doc = FHost.Data();
  const TZVPageSetup& s = FPageSetup;
  const int width = Clamp(int64_t(s.PageWidth) - s.MarginLeft - s.MarginRight, 1, kZVMaxLayoutLength);
  const int pageRoom = Clamp(int64_t(s.PageHeight) - s.MarginTop - s.MarginBottom, 1, kZVMaxLayoutLength);

  std::vector<TZVPageInfo>& pages = FImpl->Pages;
  auto& notes = FImpl->Notes;
  const int n = static_cast<int>(doc.Lines.size());
  auto paraOf = [&](int l) -> const TZVParaBox& { return doc.Paras[static_cast<size_t>(doc.Lines[static_cast<size_t>(l)].Para)]; };
  auto lastOf = [&](const TZVParaBox& p) { return p.FirstLine + p.LineCount - 1; };
  auto keeps = [&](int l) { return paraOf(l).KeepLinesTogether || paraOf(l).KeepWithNext; };
  // After a change: the old pages from the one where the change starts (resumePage) on, each starting at a
  // whole line with nothing kept together across its start, so that the pages before it stay as they are.
  std::vector<TZVPageInfo> oldTail;
  size_t resumePage = 0;
  int resumeLine = 0;
  if (from && !FImpl->Partial && FImpl->Endnotes.empty() && notes.size() == pages.size() &&
      std::all_of(notes.begin(), notes.end(), [](const auto& page) { return page.empty(); })) {
    auto startsFresh = [](const std::vector<TZVPageInfo>& ps, size_t p) {
      const auto& bands = ps[p].Bands;
      return !bands.empty() && bands.front().Part < 0 &&
             (p == 0 || (!ps[p - 1].Bands.empty() && ps[p - 1].Bands.back().EndLine == bands.front().FirstLine));
    };
    for (size_t p = pages.size(); p-- > 0;) {
      const int first = pages[p].Bands.empty() ? INT32_MAX : pages[p].Bands.front().FirstLine;
      if (first > from->FirstLine || !startsFresh(pages, p) || (first > 0 && first - 1 < n && keeps(first - 1))) continue;
      resumePage = p;
      resumeLine = first;
      oldTail.assign(std::make_move_iterator(pages.begin() + static_cast<std::ptrdiff_t>(p)),
                     std::make_move_iterator(pages.end()));
      break;
    }
  }
  // Whether old page q (from resumePage on), moved by the change, starts as the current page does: with the
  // same line (an old one, moved) at the same place, its band holding only that line so far. The pages
  // after depend on the lines from there on only.
  auto fallsInStep = [&](int l) {
    const size_t q = pages.size() - 1;
    if (oldTail.empty() || l - 1 < from->TailLine || q <= resumePage || q - resumePage >= oldTail.size()) return false;
    const TZVPageInfo& now = pages.back();
    const TZVPageInfo& old = oldTail[q - resumePage];
    const TZVPageInfo& oldBefore = oldTail[q - 1 - resumePage];
    if (now.Bands.size() != 1 || old.Bands.empty() || oldBefore.Bands.empty() || now.ExplicitBreak != old.ExplicitBreak)
      return false;
    const TZVPageBand& a = now.Bands.front();
    const TZVPageBand& b = old.Bands.front();
    return a.FirstLine == l - 1 && a.EndLine == l && a.Part < 0 && pages[q - 1].Bands.back().EndLine == a.FirstLine &&
           b.Part < 0 && b.FirstLine == a.FirstLine - from->DeltaLines && oldBefore.Bands.back().EndLine == b.FirstLine &&
           int64_t(b.DocTop) + from->DeltaY == a.DocTop && b.PageTop == a.PageTop && !keeps(l - 1);
  };
  pages.resize(resumePage);
  pages.emplace_back();
  notes.clear();
  notes.resize(pages.size());
  FImpl->Endnotes.clear();
  FImpl->EndBands.assign(pages.size(), {});
  TZVFootnoteNumbering numbering(doc);
  // The last line that must share a page with each line, found when first asked (from the line on).
  std::vector<int> keepUntilMemo(static_cast<size_t>(n), -1);
  std::vector<int> chain;
  auto keepUntilOf = [&](int l) {
    // A chain of paragraphs kept with the next: each link's answer is the farthest of the links after it.
    chain.clear();
    int cur = l;
    int k = -1;
    while (true) {
      if (keepUntilMemo[static_cast<size_t>(cur)] >= 0) {
        k = keepUntilMemo[static_cast<size_t>(cur)];
        break;
      }
      chain.push_back(cur);
      const TZVParaBox& p = paraOf(cur);
      const int last = lastOf(p);
      if (p.KeepWithNext && last + 1 < n && (cur == last || p.KeepLinesTogether)) {
        cur = last + 1;
        continue;
      }
      break;
    }
    for (size_t i = chain.size(); i-- > 0;) {
      const int c = chain[i];
      const TZVParaBox& p = paraOf(c);
      k = std::max(k, p.KeepLinesTogether ? lastOf(p) : c);
      keepUntilMemo[static_cast<size_t>(c)] = k;
    }
    return keepUntilMemo[static_cast<size_t>(l)];
  };
  // Bottom of a line with its paragraph's room below when it is the paragraph's last.
  auto bottomOf = [&](int l) {
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
    const TZVParaBox& p = paraOf(l);
    return int64_t(line.Top) + line.Height + (l == lastOf(p) ? p.RoomBelow : 0);
  };

  // How far below a line's top its pieces reach: a floating item stands on the line where its text falls
  // and reaches down beside the lines after it.
  auto reachOf = [&](int l) {
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
    int64_t reach = bottomOf(l) - line.Top;
    for (int pi = line.FirstPiece; pi < line.FirstPiece + line.PieceCount; ++pi) {
      const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(pi)];
      reach = std::max(reach, int64_t(piece.Top) + piece.Height - line.Top);
    }
    return reach;
  };

  // The footnotes whose references stand on a line, cells of its table included.
  auto footnotesOf = [&](int l) {
    std::vector<TZVFootRef> found;
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
    for (int pi = line.FirstPiece; pi < line.FirstPiece + line.PieceCount; ++pi) {
      const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(pi)];
      if (auto* f = dynamic_cast<TZVFootnoteDrawItem*>(piece.Record.get())) {
        if (f->Footnote && f->Footnote->Document) found.push_back({f, -1});
      } else if (piece.ItemNo >= 0 && piece.ItemNo < doc.CountItems()) {
        if (auto* table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(piece.ItemNo)))
          CollectCellFootnotes(*table, 0, found, 0);
      }
    }
    return found;
  };
  // The note texts of the current line's footnotes as they would stand on a page, numbered by a trial
  // copy of the numbering, and the room they take there (with the separator when they open the page's
  // foot). The line goes on the page only with its notes.
  std::vector<TZVFootRef> refs;
  int64_t refLineHeight = 0; // of the line whose references refs holds
  std::vector<std::unique_ptr<TZVPageNote>> trial;
  int trialPage = -1;
  int64_t trialNeed = 0;
  auto footRoomOf = [&](size_t pageNo) {
    return FootRoom ? int64_t(std::clamp(FootRoom(static_cast<int>(pageNo)), 0, pageRoom - 1)) : int64_t(0);
  };
  // Long notes (more than half a page, or too tall to share even an empty page with their reference's
  // line) are split: the line then needs only the first line of its first note beside it, and the rest
  // goes on at the foot of the pages after. Moved to the next page with their line, they would leave most
  // of a page blank; a short note moves with its line.
  auto noteNeed = [&](int pageNo) {
    if (refs.empty()) return int64_t(0);
    if (trialPage == pageNo) return trialNeed;
    TZVFootnoteNumbering copy = numbering;
    trial.clear();
    const int64_t separator = notes[static_cast<size_t>(pageNo)].empty() ? kFootSeparatorRoom : 0;
    trialNeed = separator;
    for (const TZVFootRef& ref : refs) {
      copy.Place(*ref.Draw, pageNo);
      auto note = std::make_unique<TZVPageNote>(*ref.Draw->Footnote, ref.Draw->NumberText, pageNo,
                                                FImpl->TextOf(*ref.Draw->Footnote->Document));
      FormatDocument(note->Text, width, canvas);
      note->ShowWhole();
      trialNeed = std::min<int64_t>(trialNeed + note->Height, kZVMaxLayoutLength);
      trial.push_back(std::move(note));
    }
    const int64_t footArea = pageRoom - footRoomOf(static_cast<size_t>(pageNo));
    if ((trialNeed + refLineHeight > footArea || 2 * trialNeed > footArea) && !trial.empty()) {
      const auto& lines = trial.front()->Text.Lines;
      trialNeed = separator + (lines.empty() ? trial.front()->Height : int64_t(lines.front().Top) + lines.front().Height);
    }
    trialPage = pageNo;
    return trialNeed;
  };
  // The notes' room reserved on a page so far.
  std::vector<int64_t> footUsed(pages.size(), 0);

  int64_t y = 0;          // used height of the current page
  int64_t prevBottom = 0; // document bottom of the line before
  // Room for text on the current page, without the current line's notes when withNotes is false.
  auto room = [&](bool withNotes = true) {
    const int pageNo = static_cast<int>(pages.size()) - 1;
    const int foot = FootRoom ? FootRoom(pageNo) : 0;
    const int64_t reserved = int64_t(std::clamp(foot, 0, pageRoom - 1)) + footUsed[static_cast<size_t>(pageNo)] +
                             (withNotes ? noteNeed(pageNo) : 0);
    return std::max<int64_t>(1, pageRoom - std::min<int64_t>(reserved, pageRoom - 1));
  };
  // What is left of notes that did not fit at the foot of their reference's page, in document order: the
  // note's text from line Line on.
  struct TCarriedNote {
    TZVFootnoteItemInfo* Footnote;
    UnicodeString NumberText;
    TZVNoteText* Text;
    int Line;
  };
  std::deque<TCarriedNote> carried;
  // Puts the lines [firstLine, end) of a note's text that fit at the foot of page pageNo, above `limit`
  // (page y, below the top margin) there; answers where the lines not placed start.
  auto placeNoteLines = [&](size_t pageNo, TZVFootnoteItemInfo& footnote, const UnicodeString& numberText,
                            TZVNoteText& text, int firstLine, int64_t limit) {
    const auto& lines = text.Lines;
    const int count = static_cast<int>(lines.size());
    const int64_t separator = notes[pageNo].empty() ? kFootSeparatorRoom : 0;
    const int64_t docTop = firstLine < count ? lines[static_cast<size_t>(firstLine)].Top : 0;
    const int64_t room = limit - footUsed[pageNo] - separator;
    auto bottomOfLine = [&](int k) {
      return k + 1 == count ? std::max<int64_t>(text.DocumentHeight, int64_t(lines[static_cast<size_t>(k)].Top) + lines[static_cast<size_t>(k)].Height)
                            : int64_t(lines[static_cast<size_t>(k)].Top) + lines[static_cast<size_t>(k)].Height;
    };
    int end = firstLine;
    while (end < count && bottomOfLine(end) - docTop <= room) ++end;
    // A note line taller than the whole foot is cut there, so that the note goes on.
    if (end == firstLine && firstLine < count && notes[pageNo].empty() && pages[pageNo].Bands.empty()) ++end;
    if (end == firstLine) return firstLine;
    auto note = std::make_unique<TZVPageNote>(footnote, numberText, static_cast<int>(pageNo), text);
    note->FirstLine = firstLine;
    note->EndLine = end;
    note->DocTop = Clamp(docTop, 0, kZVMaxLayoutLength);
    footUsed[pageNo] += separator;
    note->Top = Clamp(footUsed[pageNo], 0, kZVMaxLayoutLength);
    note->Height = Clamp(std::min(bottomOfLine(end - 1) - docTop, std::max<int64_t>(room, 1)), 0, kZVMaxLayoutLength);
    footUsed[pageNo] = std::min<int64_t>(footUsed[pageNo] + note->Height, kZVMaxLayoutLength);
    notes[pageNo].push_back(std::move(note));
    return end;
  };
  // A new page shows first what is left of earlier notes at its foot; a note longer than a page fills
  // pages of its own before the text goes on.
  auto newPage = [&]() {
    do {
      pages.emplace_back();
      notes.emplace_back();
      FImpl->EndBands.emplace_back();
      footUsed.push_back(0);
      y = 0;
      const size_t p = pages.size() - 1;
      while (!carried.empty()) {
        TCarriedNote& c = carried.front();
        const int next = placeNoteLines(p, *c.Footnote, c.NumberText, *c.Text, c.Line, pageRoom - footRoomOf(p));
        if (next < static_cast<int>(c.Text->Lines.size())) {
          c.Line = next;
          break;
        }
        carried.pop_front();
      }
    } while (!carried.empty());
  };
  // The pages and starts (item y) of the parts of the current line when it was cut over pages.
  std::vector<size_t> partPages;
  std::vector<int64_t> partStarts;
  // Puts the notes of line l's footnotes at the foot of the page that shows their reference: the page where
  // the line starts, or for a reference in a table cut over pages the page of the part that holds it. A
  // reference whose number on its page differs from the one it was measured for is reported.
  auto commitNotes = [&](int l) {
    if (refs.empty()) return;
    size_t start = pages.size() - 1;
    while (start > 0) {
      bool holds = false;
      for (const TZVPageBand& b : pages[start - 1].Bands) holds |= b.FirstLine <= l && l < b.EndLine;
      if (!holds) break;
      --start;
    }
    noteNeed(static_cast<int>(start)); // formatted for the page where the line starts (kept when tried there)
    size_t pageNo = start;
    for (size_t i = 0; i < refs.size(); ++i) {
      const TZVFootRef& ref = refs[i];
      if (ref.TableY >= 0)
        for (size_t part = 0; part < partPages.size(); ++part)
          if (part == 0 || partStarts[part] <= ref.TableY) pageNo = std::max(pageNo, partPages[part]);
      std::unique_ptr<TZVPageNote> note;
      if (numbering.Place(*ref.Draw, static_cast<int>(pageNo))) changed.emplace_back(ref.Draw->Footnote, ref.Draw->NumberText);
      if (pageNo == start && i < trial.size()) {
        note = std::move(trial[i]);
      } else {
        note = std::make_unique<TZVPageNote>(*ref.Draw->Footnote, ref.Draw->NumberText, static_cast<int>(pageNo),
                                             FImpl->TextOf(*ref.Draw->Footnote->Document));
        FormatDocument(note->Text, width, canvas);
        note->ShowWhole();
      }
      // On the page being filled a note goes on at the foot of the pages after where it does not fit below
      // the text (after what is left of earlier notes); on a page left behind it is cut at the foot.
      if (pageNo + 1 == pages.size()) {
        int64_t textBottom = 0;
        for (const TZVPageBand& b : pages[pageNo].Bands) textBottom = std::max(textBottom, int64_t(b.PageTop) + b.Height);
        const int64_t limit = pageRoom - footRoomOf(pageNo) - textBottom;
        const int64_t separator = notes[pageNo].empty() ? kFootSeparatorRoom : 0;
        if (!carried.empty() || footUsed[pageNo] + separator + note->Height > limit) {
          const int next = carried.empty() ? placeNoteLines(pageNo, *ref.Draw->Footnote, ref.Draw->NumberText, note->Text, 0, limit) : 0;
          if (next < static_cast<int>(note->Text.Lines.size()))
            carried.push_back({ref.Draw->Footnote, ref.Draw->NumberText, &note->Text, next});
          continue;
        }
      }
      if (notes[pageNo].empty()) footUsed[pageNo] += kFootSeparatorRoom;
      note->Top = Clamp(footUsed[pageNo], 0, kZVMaxLayoutLength);
      footUsed[pageNo] = std::min<int64_t>(footUsed[pageNo] + note->Height, kZVMaxLayoutLength);
      notes[pageNo].push_back(std::move(note));
    }
    refs.clear();
    trial.clear();
    trialPage = -1;
  };
  auto place = [&](int l, int64_t gap, int64_t height) {
    TZVPageInfo& page = pages.back();
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
    // The band shows what floats reach below the line too, as far as the page's room for text goes.
    const int64_t limit = std::max(room(), y + gap + height);
    const int64_t reach = std::min(std::max(height, reachOf(l)), limit - (y + gap));
    if (!page.Bands.empty() && page.Bands.back().Part < 0 && page.Bands.back().EndLine == l) {
      TZVPageBand& b = page.Bands.back();
      b.EndLine = l + 1;
      b.Height = Clamp(std::max(y + gap + std::max(height, reach), int64_t(b.PageTop) + b.Height) - b.PageTop, 0,
                       kZVMaxLayoutLength);
    } else {
      page.Bands.push_back({l, l + 1, Clamp(int64_t(line.Top) - gap, INT32_MIN, INT32_MAX), Clamp(y, 0, pageRoom),
                            Clamp(gap + std::max(height, reach), 0, kZVMaxLayoutLength), -1});
    }
    y += gap + height;
  };

  for (int l = resumeLine; l < n; ++l) {
    if (fallsInStep(l)) {
      // From here on the old pages hold, moved by the change.
      const size_t q = pages.size() - 1;
      pages.pop_back();
      for (size_t p = q - resumePage; p < oldTail.size(); ++p) {
        for (TZVPageBand& b : oldTail[p].Bands) {
          b.FirstLine += from->DeltaLines;
          b.EndLine += from->DeltaLines;
          b.DocTop = Clamp(int64_t(b.DocTop) + from->DeltaY, INT32_MIN, INT32_MAX);
        }
        pages.push_back(std::move(oldTail[p]));
      }
      notes.resize(pages.size());
      FImpl->EndBands.resize(pages.size());
      footUsed.resize(pages.size(), 0);
      y = 0;
      break;
    }
    commitNotes(l - 1);
    refs = footnotesOf(l);
    refLineHeight = bottomOf(l) - doc.Lines[static_cast<size_t>(l)].Top;
    trialPage = -1;
    partPages.clear();
    partStarts.clear();
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
    const TZVParaBox& para = paraOf(l);
    bool pageEmpty = pages.back().Bands.empty();
    if (l == para.FirstLine && para.PageBreakBefore && l > 0) {
      if (!pageEmpty) newPage();
      pages.back().ExplicitBreak = true;
      pageEmpty = true;
    }
    const int64_t height = bottomOf(l) - line.Top;
    int64_t gap = pageEmpty ? line.RoomAbove : std::max<int64_t>(0, line.Top - prevBottom);
    prevBottom = bottomOf(l);
    int64_t r = room();
    // A page that shows only what is left of earlier notes so far takes no line it would have to cut: the
    // line goes to a page of its own.
    if (pageEmpty && !notes.back().empty() && y + gap + height > r &&
        gap + height <= pageRoom - footRoomOf(pages.size())) {
      const bool explicitBreak = pages.back().ExplicitBreak;
      newPage();
      pages.back().ExplicitBreak = explicitBreak;
      r = room();
    }
    // A block that must stay together moves to a new page when it fits on one.
    const int k = keepUntilOf(l);
    if (!pageEmpty && k > l && (l == 0 || keepUntilOf(l - 1) < l)) {
      const int64_t block = bottomOf(k) - line.Top;
      if (y + gap + block > r && line.RoomAbove + block <= r) {
        newPage();
        pageEmpty = true;
        gap = line.RoomAbove;
        r = room();
      }
    }
    if (y + gap + std::max(height, std::min<int64_t>(reachOf(l), r)) <= r) {
      place(l, gap, height);
      continue;
    }
    // An item that can be cut over pages.
    TZVMultiDrawItemInfo* multi = nullptr;
    if (line.PieceCount == 1)
      multi = dynamic_cast<TZVMultiDrawItemInfo*>(doc.Pieces[static_cast<size_t>(line.FirstPiece)].Record.get());
    // Cuts the item into parts starting with firstRoom on the current page; false when it would not cut.
    // The notes of references in the item keep their room on the page of the part that shows them: the
    // cut is tried again with that room kept free on the first page and on the pages after, until every
    // part fits above its notes (or three tries were made; notes that still do not fit are cut at the
    // page's foot).
    bool cellNotes = false;
    for (const TZVFootRef& ref : refs) cellNotes |= ref.TableY >= 0;
    auto placeParts = [&](int64_t firstRoom) {
      const int64_t fullRoom = cellNotes ? room(false) : r;
      std::vector<int64_t> heights;
      if (cellNotes) {
        noteNeed(static_cast<int>(pages.size()) - 1);
        for (const auto& note : trial) heights.push_back(note->Height);
      }
      int64_t firstKeep = 0, laterKeep = 0;
      for (int attempt = 0;; ++attempt) {
        multi->PartsList.Clear();
        // A first room of 0 would ask for a whole page: what the notes leave is at least 1.
        const int64_t first = firstRoom > 0 ? std::max<int64_t>(1, firstRoom - firstKeep) : 0;
        if (!multi->SplitToParts(Clamp(first, 0, kZVMaxLayoutLength),
                                 Clamp(std::max<int64_t>(1, fullRoom - laterKeep), 1, kZVMaxLayoutLength), &doc) ||
            multi->PartsList.Count() == 0)
          return false;
        // A cut may have moved lines of the cells down to a page's top (cells breaking each on its own
        // line): their references go with the parts that show them now.
        if (cellNotes)
          if (const std::vector<TZVFootRef> now = footnotesOf(l); now.size() == refs.size())
            for (size_t i = 0; i < refs.size(); ++i) refs[i].TableY = now[i].TableY;
        if (!cellNotes || attempt == 2) break;
        // The notes each part would carry.
        std::vector<int64_t> need(static_cast<size_t>(multi->PartsList.Count()), 0);
        for (size_t i = 0; i < refs.size(); ++i) {
          if (refs[i].TableY < 0) continue;
          size_t part = 0;
          for (int p = 1; p < multi->PartsList.Count(); ++p)
            if (multi->PartsList[p]->GetPartStart() <= refs[i].TableY) part = static_cast<size_t>(p);
          need[part] += heights[i];
        }
        const bool firstOnNewPage = firstRoom <= 0;
        int64_t needFirst = need[0] > 0 && (firstOnNewPage || notes.back().empty()) ? need[0] + kFootSeparatorRoom : need[0];
        int64_t needLater = 0;
        for (size_t p = 1; p < need.size(); ++p)
          if (need[p] > 0) needLater = std::max(needLater, need[p] + kFootSeparatorRoom);
        if (firstOnNewPage) needLater = std::max(needLater, needFirst), needFirst = 0;
        if (needFirst <= firstKeep && needLater <= laterKeep) break;
        firstKeep = std::max(firstKeep, needFirst);
        laterKeep = std::min<int64_t>(std::max(laterKeep, needLater), fullRoom / 2);
        if (firstOnNewPage) firstKeep = laterKeep;
      }
      for (int part = 0; part < multi->PartsList.Count(); ++part) {
        if (part > 0) newPage();
        const int64_t top = part == 0 ? y + (pages.back().Bands.empty() ? 0 : gap) : 0;
        const int64_t h = std::clamp<int64_t>(multi->PartsList[part]->Height, 0, fullRoom);
        pages.back().Bands.push_back({l, l + 1, line.Top, Clamp(top, 0, pageRoom), Clamp(h, 0, pageRoom), part});
        partPages.push_back(pages.size() - 1);
        partStarts.push_back(multi->PartsList[part]->GetPartStart());
        y = top + h;
      }
      return true;
    };
    if (multi) {
      // Notes of references in cells go with the parts that show them, not all on this page.
      int64_t firstRoom = pageEmpty ? 0 : (cellNotes ? room(false) : r) - y - gap;
      if (firstRoom <= 0 && !pageEmpty) {
        newPage();
        firstRoom = 0;
        gap = line.RoomAbove;
        r = room();
      }
      if (placeParts(firstRoom)) continue;
    }
    if (!pages.back().Bands.empty()) {
      newPage();
      gap = line.RoomAbove;
      r = room();
      if (gap + height <= r) {
        place(l, gap, height);
        continue;
      }
      // An item that refused the rest of the last page may cut itself from the top of a fresh one.
      if (multi && placeParts(0)) continue;
    }
    // Taller than a page: placed and cut at each page's end, the rest on the pages after.
    int64_t docTop = int64_t(line.Top) - gap, rest = gap + height;
    while (true) {
      const int64_t h = std::min(rest, room());
      pages.back().Bands.push_back({l, l + 1, Clamp(docTop, INT32_MIN, INT32_MAX), 0, Clamp(h, 0, pageRoom), -1});
      y = h;
      docTop += h;
      rest -= h;
      if (rest <= 0) break;
      newPage();
    }
  }
  if (n > 0) commitNotes(n - 1);
  if (!carried.empty()) newPage();

  // The endnotes follow the text, line by line, each note's text formatted at the text width (once the
  // text is all formatted).
  for (TZVEndnoteItemInfo* end = FImpl->Partial ? nullptr : FindFirstEndnoteInView(FHost, false); end;
       end = FindNextEndnoteInView(FHost, end, false)) {
    if (!end->Document) continue;
    TZVNoteText* text = &FImpl->TextOf(*end->Document);
    FormatDocument(*text, width, canvas);
    const int note = static_cast<int>(FImpl->Endnotes.size());
    int64_t bottom = 0; // of the note's line before
    for (int l = 0; l < static_cast<int>(text->Lines.size()); ++l) {
      const TZVLineInfo& line = text->Lines[static_cast<size_t>(l)];
      const bool empty = pages.back().Bands.empty() && FImpl->EndBands.back().empty();
      int64_t gap = l == 0 || empty ? 0 : std::max<int64_t>(0, line.Top - bottom);
      bottom = int64_t(line.Top) + line.Height;
      if (!empty && y + gap + line.Height > room()) {
        newPage();
        gap = 0;
      }
      const int64_t h = std::min<int64_t>(gap + line.Height, room()); // a line taller than the page is cut
      auto& bands = FImpl->EndBands.back();
      if (!bands.empty() && bands.back().Note == note && bands.back().EndLine == l) {
        bands.back().EndLine = l + 1;
        bands.back().Height = Clamp(y + h - bands.back().PageTop, 0, pageRoom);
      } else {
        bands.push_back({note, l, l + 1, Clamp(int64_t(line.Top) - gap, INT32_MIN, INT32_MAX), Clamp(y, 0, pageRoom),
                         Clamp(h, 0, pageRoom)});
      }
      y = std::min<int64_t>(y + h, pageRoom);
    }
    FImpl->Endnotes.push_back(text);
  }
  // Each page's notes stand at its foot, above the room kept free there, and below its text: notes that
  // do not fit under a line that had to go on the page are cut at the page's foot.
  FImpl->FootTop.assign(pages.size(), pageRoom);
  for (size_t p = 0; p < pages.size(); ++p) {
    const int foot = FootRoom ? std::clamp(FootRoom(static_cast<int>(p)), 0, pageRoom - 1) : 0;
    int64_t textBottom = 0;
    for (const TZVPageBand& b : pages[p].Bands) textBottom = std::max(textBottom, int64_t(b.PageTop) + b.Height);
    for (const TZVEndnoteBand& b : FImpl->EndBands[p]) textBottom = std::max(textBottom, int64_t(b.PageTop) + b.Height);
    FImpl->FootTop[p] = Clamp(std::max(int64_t(pageRoom) - foot - footUsed[p], textBottom), 0, pageRoom);
  }
}

std::vector<TZVNoteBand> TZVDocumentLayout::NoteBands(int pageNo) const {
  std::vector<TZVNoteBand> out;
  if (pageNo < 0 || pageNo >= PageCount()) return out;
  const size_t p = static_cast<size_t>(pageNo);
  if (p < FImpl->EndBands.size())
    for (const TZVEndnoteBand& band : FImpl->EndBands[p])
      if (band.Note >= 0 && band.Note < static_cast<int>(FImpl->Endnotes.size()))
        out.push_back({FImpl->Endnotes[static_cast<size_t>(band.Note)], band.FirstLine, band.EndLine, band.DocTop,
                       band.PageTop, band.Height});
  if (p < FImpl->Notes.size() && p < FImpl->FootTop.size()) {
    const int64_t bottom = int64_t(FPageSetup.PageHeight) - FPageSetup.MarginBottom - FPageSetup.MarginTop;
    for (const auto& note : FImpl->Notes[p]) {
      const int64_t top = int64_t(FImpl->FootTop[p]) + note->Top;
      out.push_back({&note->Text, note->FirstLine, note->EndLine, note->DocTop, Clamp(top, INT32_MIN, INT32_MAX),
                     Clamp(std::min<int64_t>(note->Height, bottom - top), 0, INT32_MAX)});
    }
  }
  return out;
}

bool TZVDocumentLayout::IsNoteText(const TCustomZVFormattedData* doc) const {
  for (const auto& [note, text] : FImpl->Texts)
    if (text.get() == doc) return true;
  return false;
}

void TZVDocumentLayout::PaintPage(int pageNo, TZVCanvas& canvas, const TZVPaintOptions& options) {
  if (pageNo < 0 || pageNo >= PageCount()) return;
  TZevoVeveZVData& doc = FHost.Data();
  const TZVPageSetup& s = FPageSetup;
  const TZVPageInfo& page = FImpl->Pages[static_cast<size_t>(pageNo)];
  const int frameLeft = s.MarginLeft, frameRight = Clamp(int64_t(s.PageWidth) - s.MarginRight, s.MarginLeft, INT32_MAX);
  const int64_t borderRoom = BorderRoom(doc.GetStyleSheet());
  for (const TZVPageBand& band : page.Bands) {
    if (band.FirstLine < 0 || band.FirstLine >= band.EndLine || band.EndLine > static_cast<int>(doc.Lines.size()))
      continue;
    // Borders stand outside the boxes they frame: a paragraph's or a cell's border at the edge of the text
    // area lies in the margin, where it is drawn too (a little of it: the text itself stays in its frame).
    // Where the band cuts a line (a line taller than a page goes on over the next pages, a table's part
    // ends inside a row) it is cut exactly, so that each piece of the line shows on one page only and stays
    // out of the margins; a table's part that ends between rows keeps its rules.
    const TZVLineInfo& first = doc.Lines[static_cast<size_t>(band.FirstLine)];
    const TZVLineInfo& last = doc.Lines[static_cast<size_t>(band.EndLine - 1)];
    bool cutAbove = band.DocTop > first.Top;
    bool cutBelow = int64_t(band.DocTop) + band.Height < int64_t(last.Top) + last.Height;
    if (band.Part >= 0) {
      const auto* multi = first.PieceCount == 1
                              ? dynamic_cast<const TZVMultiDrawItemInfo*>(doc.Pieces[static_cast<size_t>(first.FirstPiece)].Record.get())
                              : nullptr;
      const int parts = multi ? multi->PartsList.Count() : 0;
      cutAbove = band.Part >= parts || multi->PartsList[band.Part]->IsCutAtTop();
      cutBelow = band.Part >= parts || (band.Part + 1 < parts && multi->PartsList[band.Part + 1]->IsCutAtTop());
    }
    const int64_t roomAbove = cutAbove ? 0 : borderRoom;
    const int64_t roomBelow = cutBelow ? 0 : borderRoom;
    TZVRect clip{Clamp(std::max<int64_t>(int64_t(frameLeft) - borderRoom, 0), INT32_MIN, INT32_MAX),
                 Clamp(std::max<int64_t>(int64_t(s.MarginTop) + band.PageTop - roomAbove, 0), INT32_MIN, INT32_MAX),
                 Clamp(std::min<int64_t>(int64_t(frameRight) + borderRoom, s.PageWidth), INT32_MIN, INT32_MAX),
                 Clamp(std::min<int64_t>(int64_t(s.MarginTop) + band.PageTop + band.Height + roomBelow, s.PageHeight),
                       INT32_MIN, INT32_MAX)};
    if (options.HasClip) {
      clip = {std::max(clip.Left, options.Clip.Left), std::max(clip.Top, options.Clip.Top),
              std::min(clip.Right, options.Clip.Right), std::min(clip.Bottom, options.Clip.Bottom)};
      if (clip.Left >= clip.Right || clip.Top >= clip.Bottom) continue;
    }
    TZVLinePaintArgs args;
    args.DX = s.MarginLeft;
    args.DY = Clamp(int64_t(s.MarginTop) + band.PageTop - band.DocTop, INT32_MIN, INT32_MAX);
    args.Printing = options.Printing;
    args.ShowCheckpoints = options.ShowCheckpoints;
    args.Clip = &clip;
    args.Part = band.Part;
    args.PrintThroughBitmap = options.PrintThroughBitmap;
    args.Looks = options.Looks;
    canvas.SaveState();
    canvas.IntersectClip(clip);
    PaintDocumentLines(doc, canvas, band.FirstLine, band.EndLine, args);
    canvas.RestoreState();
  }
  for (const TZVEndnoteBand& band : FImpl->EndBands[static_cast<size_t>(pageNo)]) {
    TZVNoteText& text = *FImpl->Endnotes[static_cast<size_t>(band.Note)];
    TZVRect clip{frameLeft, Clamp(int64_t(s.MarginTop) + band.PageTop, INT32_MIN, INT32_MAX), frameRight,
                 Clamp(int64_t(s.MarginTop) + band.PageTop + band.Height, INT32_MIN, INT32_MAX)};
    if (options.HasClip)
      clip = {std::max(clip.Left, options.Clip.Left), std::max(clip.Top, options.Clip.Top),
              std::min(clip.Right, options.Clip.Right), std::min(clip.Bottom, options.Clip.Bottom)};
    if (clip.Left >= clip.Right || clip.Top >= clip.Bottom) continue;
    TZVLinePaintArgs args;
    args.DX = s.MarginLeft;
    args.DY = Clamp(int64_t(s.MarginTop) + band.PageTop - band.DocTop, INT32_MIN, INT32_MAX);
    args.Printing = options.Printing;
    args.Clip = &clip;
    args.PrintThroughBitmap = options.PrintThroughBitmap;
    args.Looks = options.Looks;
    canvas.SaveState();
    canvas.IntersectClip(clip);
    PaintDocumentLines(text, canvas, band.FirstLine, band.EndLine, args);
    canvas.RestoreState();
  }
  // The footnotes at the foot: a short rule, then each note's lines, cut at the foot of the text area.
  const auto& notes = FImpl->Notes[static_cast<size_t>(pageNo)];
  if (!notes.empty()) {
    const int64_t footTop = int64_t(s.MarginTop) + FImpl->FootTop[static_cast<size_t>(pageNo)];
    TZVRect clip{frameLeft, Clamp(footTop, INT32_MIN, INT32_MAX), frameRight,
                 Clamp(int64_t(s.PageHeight) - s.MarginBottom, INT32_MIN, INT32_MAX)};
    if (options.HasClip)
      clip = {std::max(clip.Left, options.Clip.Left), std::max(clip.Top, options.Clip.Top),
              std::min(clip.Right, options.Clip.Right), std::min(clip.Bottom, options.Clip.Bottom)};
    if (clip.Left < clip.Right && clip.Top < clip.Bottom) {
      canvas.SaveState();
      canvas.IntersectClip(clip);
      canvas.SetPen(clWindowText, 1, zvpsSolid);
      const int ruleY = Clamp(footTop + kFootSeparatorRoom / 2, INT32_MIN, INT32_MAX);
      canvas.Line(frameLeft, ruleY, Clamp(frameLeft + int64_t(frameRight - frameLeft) / 3, INT32_MIN, INT32_MAX), ruleY);
      for (const auto& note : notes) {
        TZVLinePaintArgs args;
        args.DX = s.MarginLeft;
        args.DY = Clamp(footTop + note->Top - note->DocTop, INT32_MIN, INT32_MAX);
        args.Printing = options.Printing;
        args.Clip = &clip;
        args.PrintThroughBitmap = options.PrintThroughBitmap;
        args.Looks = options.Looks;
        PaintDocumentLines(note->Text, canvas, note->FirstLine, note->EndLine, args);
      }
      canvas.RestoreState();
    }
  }
  if (!options.Printing && options.ShowPageBreaks && page.ExplicitBreak)
    if (auto* style = dynamic_cast<TZVStyle*>(doc.GetStyleSheet()))
      style->DrawPageBreak(canvas, s.MarginTop, -s.MarginLeft, zvpbPageBreak, doc.DocumentWidth);
}

namespace {

// Lists lines [first, end) of a document and their pieces, moved by (dx, dy) into page coordinates.
void ListLines(std::ostringstream& out, TCustomZVFormattedData& doc, int first, int end, int64_t dx, int64_t dy,
               const std::string& indent, bool cells = true);

// The cells of a table whose top left corner stands at (ox, oy): each cell's box, then its lines, as
// placed on the page (a rotated cell's lines are in its own turned frame, from the content's corner).
void ListCells(std::ostringstream& out, TZVTableItemInfo& table, int64_t ox, int64_t oy, const std::string& indent) {
  const zvtable_detail::TTableLengths l = zvtable_detail::TableLengths(table, table.StyleSheetOf(nullptr));
  table.ForEachCell([&](TZVTableCellData& cell, int row, int col) {
    out << indent << "cell row=" << row << " col=" << col << " x=" << ox + cell.Left << " y=" << oy + cell.Top
        << " w=" << cell.Width << " h=" << cell.Height;
    if (cell.Rotation != zvrotNone) out << " rotation=" << 90 * int(cell.Rotation);
    out << "\n";
    const int64_t vOffset = cell.Rotation == zvrotNone ? cell.GetContentVOffset() : 0;
    ListLines(out, cell, 0, static_cast<int>(cell.Lines.size()), ox + cell.Left + l.HP, oy + cell.Top + l.VP + vOffset,
              indent + " ");
  });
}

// cells: tables list their cells (not for the second and later parts of a table cut over pages, whose
// cells were listed, in the whole table's frame, with its first part).
void ListLines(std::ostringstream& out, TCustomZVFormattedData& doc, int first, int end, int64_t dx, int64_t dy,
               const std::string& indent, bool cells) {
  int textItem = -1; // the item whose text was decoded last
  UnicodeString itemText;
  for (int l = first; l < end && l < static_cast<int>(doc.Lines.size()); ++l) {
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(l)];
    out << indent << "line " << l << " x=" << dx + line.Left << " y=" << line.Top + dy << " w=" << line.Width
        << " h=" << line.Height << " base=" << line.Baseline << "\n";
    for (int pi = line.FirstPiece; pi < line.FirstPiece + line.PieceCount; ++pi) {
      const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(pi)];
      const bool text = piece.ItemNo >= 0 && piece.ItemNo < doc.ItemCount() && doc.ItemObjectAt(piece.ItemNo)->IsTextItem();
      out << indent << (text ? " text item=" : " box item=") << piece.ItemNo;
      if (text) out << " offs=" << piece.Offs << " len=" << piece.Length;
      else if (piece.ItemNo >= 0 && piece.ItemNo < doc.ItemCount()) out << " style=" << doc.ItemObjectAt(piece.ItemNo)->StyleNo;
      out << " x=" << dx + piece.Left << " y=" << piece.Top + dy << " w=" << piece.Width << " h=" << piece.Height;
      if (piece.Level > 0) out << " level=" << int(piece.Level);
      if (const auto* foot = dynamic_cast<const TZVFootnoteDrawItem*>(piece.Record.get()))
        out << " note=\"" << Utf16ToUtf8(foot->NumberText) << "\"";
      if (text) {
        if (textItem != piece.ItemNo) {
          itemText = doc.ItemTextAt(piece.ItemNo);
          textItem = piece.ItemNo;
        }
        const size_t offs = std::min(itemText.size(), static_cast<size_t>(piece.Offs));
        out << " \"" << Utf16ToUtf8(itemText.substr(offs, static_cast<size_t>(piece.Length))) << "\"";
      }
      out << "\n";
      if (cells && piece.ItemNo >= 0 && piece.ItemNo < doc.ItemCount())
        if (auto* table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(piece.ItemNo)))
          ListCells(out, *table, dx + piece.Left, piece.Top + dy, indent + "  ");
    }
  }
}

} // namespace

std::string TZVDocumentLayout::Listing() const {
  TZevoVeveZVData& doc = FHost.Data();
  const TZVPageSetup& s = FPageSetup;
  std::ostringstream out;
  out << "pages " << PageCount() << "\n";
  for (size_t p = 0; p < FImpl->Pages.size(); ++p) {
    const TZVPageInfo& page = FImpl->Pages[p];
    out << "page " << p + 1 << (page.ExplicitBreak ? " break" : "") << "\n";
    for (const TZVPageBand& band : page.Bands) {
      const int64_t dy = int64_t(s.MarginTop) + band.PageTop - (band.Part >= 0 && band.FirstLine < int(doc.Lines.size())
                                                                     ? doc.Lines[static_cast<size_t>(band.FirstLine)].Top
                                                                     : band.DocTop);
      out << " band y=" << s.MarginTop + band.PageTop << " h=" << band.Height;
      if (band.Part >= 0) out << " part=" << band.Part;
      out << "\n";
      ListLines(out, doc, band.FirstLine, band.EndLine, s.MarginLeft, dy, "  ", band.Part <= 0);
    }
    for (const TZVEndnoteBand& band : FImpl->EndBands[p]) {
      out << " endnote " << band.Note + 1 << " y=" << s.MarginTop + band.PageTop << " h=" << band.Height << "\n";
      ListLines(out, *FImpl->Endnotes[static_cast<size_t>(band.Note)], band.FirstLine, band.EndLine, s.MarginLeft,
                int64_t(s.MarginTop) + band.PageTop - band.DocTop, "  ");
    }
    const int64_t footTop = int64_t(s.MarginTop) + FImpl->FootTop[p];
    for (const auto& note : FImpl->Notes[p]) {
      out << " footnote \"" << Utf16ToUtf8(note->NumberText) << "\" y=" << footTop + note->Top << " h=" << note->Height
          << "\n";
      ListLines(out, note->Text, note->FirstLine, note->EndLine, s.MarginLeft, footTop + note->Top - note->DocTop, "  ");
    }
  }
  return out.str();
}

std::string TZVDocumentLayout::Verify() const {
  TZevoVeveZVData& doc = FHost.Data();
  const TZVPageSetup& s = FPageSetup;
  const int64_t pageRoom = std::max<int64_t>(1, int64_t(s.PageHeight) - s.MarginTop - s.MarginBottom);
  const bool showHidden = doc.GetControlOptions() & zvoShowHiddenText;
  const int n = doc.ItemCount();
  std::vector<int64_t> placed(static_cast<size_t>(n), 0);
  std::vector<int> pieceCount(static_cast<size_t>(n), 0);
  int lastItem = -1;
  for (size_t l = 0; l < doc.Lines.size(); ++l) {
    const TZVLineInfo& line = doc.Lines[l];
    if (line.Left < 0 || line.Left > doc.DocumentWidth) return "line " + std::to_string(l) + " starts outside its frame";
    if (line.Height < 1) return "line " + std::to_string(l) + " has no height";
    if (l > 0 && line.Top < doc.Lines[l - 1].Top + doc.Lines[l - 1].Height)
      return "line " + std::to_string(l) + " overlaps the line before";
    // A line's pieces stand in visual order; the document order is checked in the logical one.
    std::vector<int> logical;
    for (int pi = line.FirstPiece; pi < line.FirstPiece + line.PieceCount; ++pi) logical.push_back(pi);
    std::stable_sort(logical.begin(), logical.end(), [&](int a, int b) {
      const TZVLinePiece &x = doc.Pieces[static_cast<size_t>(a)], &y = doc.Pieces[static_cast<size_t>(b)];
      return x.ItemNo != y.ItemNo ? x.ItemNo < y.ItemNo : x.Offs < y.Offs;
    });
    for (int pi : logical) {
      const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(pi)];
      if (piece.ItemNo < 0 || piece.ItemNo >= n) return "piece " + std::to_string(pi) + " of no item";
      TCustomZVItemInfo* item = doc.ItemObjectAt(piece.ItemNo);
      const bool floating = item->HasTrait(14); // out of the flow: on the line where its place was met
      if (piece.ItemNo < lastItem && !floating) return "piece " + std::to_string(pi) + " out of document order";
      if (piece.Left < 0) return "piece " + std::to_string(pi) + " left of its frame";
      if (!floating) lastItem = piece.ItemNo;
      if (item->IsTextItem() && piece.Offs != placed[static_cast<size_t>(piece.ItemNo)])
        return "text of item " + std::to_string(piece.ItemNo) + " placed out of order at " + std::to_string(piece.Offs);
      placed[static_cast<size_t>(piece.ItemNo)] += piece.Length;
      ++pieceCount[static_cast<size_t>(piece.ItemNo)];
    }
  }
  for (int i = 0; i < n; ++i) {
    TCustomZVItemInfo* item = doc.ItemObjectAt(i);
    const bool visible = showHidden || !doc.ItemIsHidden(i);
    if (!visible) {
      if (pieceCount[static_cast<size_t>(i)] != 0) return "hidden item " + std::to_string(i) + " takes room";
    } else if (item->IsTextItem()) {
      const int64_t length = static_cast<int64_t>(doc.ItemTextAt(i).size());
      if (placed[static_cast<size_t>(i)] != length)
        return "item " + std::to_string(i) + " has " + std::to_string(placed[static_cast<size_t>(i)]) + " of " +
               std::to_string(length) + " characters placed";
      if (pieceCount[static_cast<size_t>(i)] == 0) return "item " + std::to_string(i) + " not placed";
    } else if (pieceCount[static_cast<size_t>(i)] != 1) {
      return "item " + std::to_string(i) + " placed " + std::to_string(pieceCount[static_cast<size_t>(i)]) + " times";
    }
  }
  int nextLine = 0;
  for (size_t p = 0; p < FImpl->Pages.size(); ++p) {
    const TZVPageInfo& page = FImpl->Pages[p];
    if (page.Bands.empty() && FImpl->EndBands[p].empty() && FImpl->Notes[p].empty() &&
        !(FImpl->Pages.size() == 1 && doc.Lines.empty()) && !page.ExplicitBreak)
      return "page " + std::to_string(p + 1) + " is blank";
    int64_t lastY = 0;
    for (const TZVPageBand& band : page.Bands) {
      if (band.PageTop < lastY) return "page " + std::to_string(p + 1) + " goes up";
      if (band.PageTop + int64_t(band.Height) > pageRoom) return "page " + std::to_string(p + 1) + " overflows";
      lastY = band.PageTop + int64_t(band.Height);
      if (band.FirstLine > nextLine || band.FirstLine < nextLine - 1 || band.EndLine <= band.FirstLine)
        return "page " + std::to_string(p + 1) + " skips or repeats lines";
      nextLine = band.EndLine;
    }
  }
  if (nextLine != static_cast<int>(doc.Lines.size())) return "lines left off the pages";
  // Each footnote's lines shown once, in order, a note that goes on over pages continuing where it stopped.
  std::map<const TZVNoteText*, int> noteNext;
  for (size_t p = 0; p < FImpl->Notes.size(); ++p)
    for (const auto& note : FImpl->Notes[p]) {
      auto [at, fresh] = noteNext.try_emplace(&note->Text, 0);
      if (note->FirstLine != at->second || note->EndLine < note->FirstLine ||
          (note->EndLine == note->FirstLine && !note->Text.Lines.empty()))
        return "page " + std::to_string(p + 1) + " skips or repeats lines of a footnote";
      at->second = note->EndLine;
    }
  for (const auto& [text, next] : noteNext)
    if (next != static_cast<int>(text->Lines.size())) return "lines of a footnote left off the pages";
  for (size_t p = 0; p < FImpl->Pages.size(); ++p) {
    int64_t textBottom = 0;
    for (const TZVPageBand& band : FImpl->Pages[p].Bands)
      textBottom = std::max(textBottom, int64_t(band.PageTop) + band.Height);
    for (const TZVEndnoteBand& band : FImpl->EndBands[p]) {
      if (band.PageTop < textBottom) return "page " + std::to_string(p + 1) + " has endnotes over its text";
      textBottom = int64_t(band.PageTop) + band.Height;
      if (textBottom > pageRoom) return "page " + std::to_string(p + 1) + " overflows";
    }
    if (FImpl->Notes[p].empty()) continue;
    for (const TZVEndnoteBand& band : FImpl->EndBands[p])
      if (band.PageTop + int64_t(band.Height) > FImpl->FootTop[p])
        return "page " + std::to_string(p + 1) + " has endnotes over its footnotes";
    for (const TZVPageBand& band : FImpl->Pages[p].Bands)
      if (band.PageTop + int64_t(band.Height) > FImpl->FootTop[p])
        return "page " + std::to_string(p + 1) + " has text over its footnotes";
  }
  return {};
}

namespace {
int GLayoutRuns = 0;

TZVCanvas* CanvasFor(TCustomZVData& doc, TZVCanvas* canvas) {
  if (canvas) return canvas;
  IZVStyleSheet* sheet = doc.GetStyleSheet();
  return sheet ? sheet->GraphicInterface() : nullptr;
}
} // namespace

void InitializeDocumentLayout() {
  InitializeDocumentModel();
  if (GLayoutRuns++ > 0) return;
  TZVTableLayoutHooks hooks;
  hooks.MinContentWidth = [](TZVTableCellData& cell, TZVCanvas* canvas) {
    TZVCanvas* c = CanvasFor(cell, canvas);
    return c ? DocumentMinWidth(cell, *c) : 0;
  };
  hooks.PrefContentWidth = [](TZVTableCellData& cell, TZVCanvas* canvas) {
    TZVCanvas* c = CanvasFor(cell, canvas);
    return c ? DocumentPrefWidth(cell, *c) : 0;
  };
  hooks.ContentHeight = [](TZVTableCellData& cell, int contentWidth, TZVCanvas* canvas) {
    TZVCanvas* c = CanvasFor(cell, canvas);
    if (!c) return 0;
    FormatDocument(cell, contentWidth, *c);
    return cell.DocumentHeight;
  };
  hooks.PaintContent = [](TZVTableCellData& cell, TZVCanvas& canvas, int x, int y, bool printing) {
    TZVLinePaintArgs args;
    args.DX = x;
    args.DY = y;
    args.Printing = printing;
    PaintDocumentLines(cell, canvas, 0, static_cast<int>(cell.Lines.size()), args);
  };
  SetTableLayoutHooks(std::move(hooks));
}

void FinalizeDocumentLayout() {
  if (GLayoutRuns == 0) return;
  if (--GLayoutRuns == 0) SetTableLayoutHooks({});
  FinalizeDocumentModel();
}

} // namespace qzr
