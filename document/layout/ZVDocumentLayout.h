// The layout of a rich-text view: the document host's root document turned into A4 pages of positioned
// lines. Formatting measures through the canvas once; painting a page, printing and the listing only read
// the records that formatting left. Lengths are pixels at 100 % (96 dots per inch) in page coordinates,
// the page's top left corner at (0, 0); zoom and print resolution are a scale the caller puts on the
// canvas, never a second layout.
#pragma once

#include "document/graphics/ZVCanvas.h"
#include "document/model/ZVDocParams.h"
#include "platform/Strings.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qzr {

class TCustomZevoVeve;
class TCustomZVItemInfo;
class TCustomZVData;
class TCustomZVFormattedData;
class TZVDrawItem;
class TZVFootnoteItemInfo;
struct TZVInteractiveLooks;
class TStream;
struct TZVEditChange;
struct TZVReformatted;

class TZVDocParameters;

// Renders an item (its record may be nil) through a print bitmap and puts the bitmap into box.
using TZVPrintThroughBitmap =
    std::function<void(TCustomZVItemInfo& item, TZVDrawItem* record, TCustomZVData* doc, TZVCanvas& canvas,
                       const TZVRect& box)>;

// What a page paint shows besides the document's own content.
struct TZVPaintOptions {
  bool Printing = false;        // print look: no caret, selection, checkpoints, break marks, grid lines
  bool ShowCheckpoints = true;  // screen only
  bool ShowPageBreaks = true;   // screen only: the marks of explicit page breaks
  bool HasClip = false;         // when set only what meets Clip (page coordinates) needs painting
  TZVRect Clip;
  // Screen only: the hover look, the current item, focus rectangles and word painters (ZVLooks.h).
  const TZVInteractiveLooks* Looks = nullptr;
  // Printing: how an item that prints through a bitmap (HasStyleTrait 1) is rendered with RenderForPrinting
  // and put on the canvas into box; unset, such items print through PrintOnCanvas.
  TZVPrintThroughBitmap PrintThroughBitmap;
};

// What a page shows: bands of the document's lines. A band shows lines [FirstLine, EndLine) with document
// y DocTop at PageTop (pixels below the top margin), cut to Height; a band with Part >= 0 shows that part
// of the single line FirstLine, whose item was cut over pages.
struct TZVPageBand {
  int FirstLine = 0;
  int EndLine = 0;
  int DocTop = 0;
  int PageTop = 0;
  int Height = 0;
  int Part = -1;
};

// Lines [FirstLine, EndLine) of a footnote's or endnote's text shown on a page: document y DocTop of the
// text at PageTop (pixels below the top margin), cut to Height; x as the body's.
struct TZVNoteBand {
  TCustomZVFormattedData* Text = nullptr;
  int FirstLine = 0, EndLine = 0;
  int DocTop = 0, PageTop = 0, Height = 0;
};

struct TZVPageInfo {
  std::vector<TZVPageBand> Bands;
  bool ExplicitBreak = false; // the page starts at a page break the document asks for
};

class TZVDocumentLayout {
public:
  explicit TZVDocumentLayout(TCustomZevoVeve& host);
  ~TZVDocumentLayout();
  TZVDocumentLayout(const TZVDocumentLayout&) = delete;
  TZVDocumentLayout& operator=(const TZVDocumentLayout&) = delete;

  void SetPageSetup(const TZVPageSetup& setup);
  const TZVPageSetup& PageSetup() const { return FPageSetup; }

  // Formats the host's whole document and paginates it, measuring on canvas, and numbers its hyperlinks.
  // Always leaves at least one page, also for an empty document.
  void Format(TZVCanvas& canvas);
  // After an edit: formats again only the paragraphs the change touched (the whole document when change is
  // nil, asks for it, or the layout cannot follow it), then paginates again.
  void Reformat(TZVCanvas& canvas, const TZVEditChange* change);
  // Formatting in steps, for a long document shown at once: FormatStart drops the last layout and formats
  // the first pages pages; FormatMore goes on for pages more; FormatUpTo until the body's item is laid
  // out (its page then stands as it will); FormatRest to the end. Each paginates what is formatted (the
  // last page may still grow, endnotes come when all is formatted); a whole Format, and Reformat, leave
  // the layout complete. Each answers whether the layout is complete.
  bool FormatStart(TZVCanvas& canvas, int pages);
  bool FormatMore(TZVCanvas& canvas, int pages);
  bool FormatUpTo(TZVCanvas& canvas, int item);
  void FormatRest(TZVCanvas& canvas);
  bool Complete() const;
  // The page count, while formatting goes on estimated from the share of the text formatted so far.
  int EstimatedPageCount() const;
  // Drops every record (after the host's document was cleared or reloaded, before the next Format).
  void Clear();
  int PageCount() const;

  // Paints page pageNo (0-based; out of range paints nothing) with its top left corner at (0, 0).
  void PaintPage(int pageNo, TZVCanvas& canvas, const TZVPaintOptions& options);

  // Saves what page pageNo (0-based) shows of the document as ZVF, a table cut over pages as the page's
  // part of its rows; footnotes and endnotes stay with their references. False for a page out of range
  // or a failed write.
  bool SavePagePart(int pageNo, TStream& stream);

  // One text line per page, band, line, piece and box, for tests and kbtool: page coordinates.
  std::string Listing() const;

  const std::vector<TZVPageInfo>& Pages() const;
  // What page pageNo (0-based) shows of note texts: its endnotes' bands, then its footnotes at the foot.
  // Each note's text is a document of its own, formatted from the note's items; it stays the same object
  // over later formats while its note is shown, so that a caret can stand in it.
  std::vector<TZVNoteBand> NoteBands(int pageNo) const;
  // Whether doc is the text of a note the last Format showed (compared by address only).
  bool IsNoteText(const TCustomZVFormattedData* doc) const;
  // The laid-out document: the host's root document.
  TCustomZVFormattedData& Document() const;
  // Checks the invariants of the last Format and answers the first one broken (empty when all hold):
  // each visible character and item placed once, in document order (a floating item may stand on the
  // line where its place was met, before the end of an earlier item); lines start inside the frame; every
  // line on a page, y rising down each page, bands inside the page's text area; no blank page unless a
  // break asks (or the document shows nothing); no text over a page's footnotes.
  std::string Verify() const;
  // Room to keep free at the foot of page pageNo (0-based); unset: none.
  std::function<int(int pageNo)> FootRoom;

private:
  struct TImpl;
  // Cuts the formatted document into pages with its footnotes at their feet; answers the footnotes whose
  // page shows another number than their reference was measured for. After a change that left the lines
  // as from tells, the pages before the change stay and pagination stops where the pages fall back into
  // step with the old ones (when nothing reaches across pages: no notes, no keeping together there).
  void Paginate(TZVCanvas& canvas, std::vector<std::pair<const TZVFootnoteItemInfo*, UnicodeString>>& changed,
                const TZVReformatted* from = nullptr);
  // A step of formatting in steps until y (document), then pagination of what is formatted.
  bool StepTo(TZVCanvas& canvas, int64_t y, int item = INT32_MAX);
  // Once formatting in steps reached the end: the footnote numbers settled as a whole Format does.
  void Finish(TZVCanvas& canvas);
  int TextWidth() const;
  int PageRoom() const;
  TCustomZevoVeve& FHost;
  TZVPageSetup FPageSetup;
  std::unique_ptr<TImpl> FImpl;
};

// Start-up of the layout: the document model's start-up, then the table layout hooks through which cells'
// documents are formatted and painted by the line formatter. The viewer and kbtool run it; a second call
// only counts.
void InitializeDocumentLayout();
void FinalizeDocumentLayout();

} // namespace qzr
