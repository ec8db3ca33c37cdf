// The layout of a rich-text view: the document host's root document turned into A4 pages of positioned
// lines. Formatting measures through the canvas once; painting a page, printing and the listing only read
// the records that formatting left. Lengths are pixels at 100 % (96 dots per inch) in page coordinates,
// the page's top left corner at (0, 0); zoom and print resolution are a scale the caller puts on the
// canvas, never a second layout.
#pragma once

#include "document/graphics/ZVCanvas.h"
#include "platform/Strings.h"

#include <memory>
#include <string>

namespace qzr {

class TCustomZevoVeve;

// The page the document is laid out on (A4 at 96 dpi with 10 mm margins by default).
struct TZVPageSetup {
  int PageWidth = 794;
  int PageHeight = 1123;
  int MarginLeft = 38;
  int MarginTop = 38;
  int MarginRight = 38;
  int MarginBottom = 38;
};

// What a page paint shows besides the document's own content.
struct TZVPaintOptions {
  bool Printing = false;        // print look: no caret, selection, checkpoints, break marks, grid lines
  bool ShowCheckpoints = true;  // screen only
  bool ShowPageBreaks = true;   // screen only: the marks of explicit page breaks
  bool HasClip = false;         // when set only what meets Clip (page coordinates) needs painting
  TZVRect Clip;
};

class TZVDocumentLayout {
public:
  explicit TZVDocumentLayout(TCustomZevoVeve& host);
  ~TZVDocumentLayout();
  TZVDocumentLayout(const TZVDocumentLayout&) = delete;
  TZVDocumentLayout& operator=(const TZVDocumentLayout&) = delete;

  void SetPageSetup(const TZVPageSetup& setup);
  const TZVPageSetup& PageSetup() const { return FPageSetup; }

  // Formats the host's whole document and paginates it, measuring on canvas. Always leaves at least one
  // page, also for an empty document.
  void Format(TZVCanvas& canvas);
  // Drops every record (after the host's document was cleared or reloaded, before the next Format).
  void Clear();
  int PageCount() const;

  // Paints page pageNo (0-based; out of range paints nothing) with its top left corner at (0, 0).
  void PaintPage(int pageNo, TZVCanvas& canvas, const TZVPaintOptions& options);

  // One text line per page, line, piece and box, for tests and kbtool.
  std::string Listing() const;

private:
  struct TImpl;
  TCustomZevoVeve& FHost;
  TZVPageSetup FPageSetup;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace qzr
