// Fuzz target for the paged layout: ZVF bytes read into a view's document (as the viewer reads a note,
// normalised after the load), formatted and paginated on the recording canvas at a page size picked by
// the first byte, every page painted, screen and print. Formatting must end, the layout's invariants must
// hold (each visible character and item placed once, lines in their frame, y rising on a page, no blank
// page unless a break asks), and a second format, and formatting a page at a time, must give the same
// listing. Hit tests over a grid of each
// page must name items that exist, each link they meet must be the one its number finds, and the pages
// must paint with the looks of what they hit. Then caret moves, hit tests and selections picked from the
// bytes' hash, with a new format halfway: the caret stays a valid place (in the body, a cell, or the text
// of a note the pages show, through turned cells and repeated heading rows alike) and in the body and its
// cells its linear position puts it back where it was.
#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVJumps.h"
#include "document/layout/ZVLooks.h"
#include "document/layout/ZVSelection.h"
#include "document/model/ZVFormattedData.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace qzr;

namespace {
struct TSetup {
  TSetup() {
    InitializeDocumentLayout();
    RegisterGraphicClass(u"TGIFImage");
    RegisterGraphicClass(u"TPngImage");
    GraphicPixelLimit = 1 << 16;
  }
};
void Fail(const char* what) {
  std::fprintf(stderr, "caret: %s\n", what);
  std::abort();
}

void CaretRun(TCustomZevoVeve& host, TZVDocumentLayout& layout, TZVCanvas& canvas, const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  auto next = [&h] { return h = h * 6364136223846793005ull + 1442695040888963407ull, static_cast<uint32_t>(h >> 33); };
  TZVCaretGeometry geometry(layout, host, canvas);
  TZVSelection selection(host.Data());
  selection.OtherDocuments = [&layout](const TCustomZVFormattedData* d) { return layout.IsNoteText(d); };
  const int64_t height = int64_t(layout.PageCount()) * layout.PageSetup().PageHeight;
  int desiredX = -1;
  for (int step = 0; step < 48; ++step) {
    const uint32_t op = next() % 8;
    if (op == 0) {
      const int x = static_cast<int>(next() % 2000) - 500, y = static_cast<int>(next() % (height + 1000)) - 500;
      selection.SetCaret(geometry.HitTest(x, y), next() % 2);
    } else if (op <= 4) {
      TZVCaretPos to = geometry.Move(selection.Caret(), static_cast<TZVCaretMove>(next() % 14), desiredX, 100);
      if (next() % 2) {
        selection.SetCaret(to, false);
      } else {
        TZVCaretPos anchor = selection.Anchor();
        selection.SetRange(anchor.Doc == to.Doc ? anchor : to, to);
      }
    } else if (op == 5) {
      selection.SetBounds(static_cast<int>(next() % 64) - 8, static_cast<int>(next() % 64) - 8,
                          static_cast<int>(next() % 64) - 8, static_cast<int>(next() % 64) - 8);
    } else if (op == 6) {
      selection.SelectAll();
    } else {
      TZVCaretPos a, b;
      WordAt(selection.Caret(), a, b);
      selection.SetRange(a, b);
    }
    if (step == 24) {
      layout.Format(canvas);
      geometry.Reset();
      selection.Validate();
    }
    const TZVCaretPos caret = selection.Caret();
    if (!caret.Doc || !(ClampPos(caret) == caret)) Fail("the caret left its document");
    // A note's text is a document of its own, outside the body's linear count.
    const bool inNote = layout.IsNoteText(caret.Doc);
    if (!inNote && !(PositionOfLinear(host.Data(), LinearPosition(host.Data(), caret)) == caret)) Fail("linear round trip");
    TZVRect r;
    geometry.CaretRect(caret, r);
    (void)SelectedText(selection);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSetup setup;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  TZevoVeveZVData& doc = host.Data();
  doc.ZVFOptions = ZVFReadEverythingOptions;
  if (mode & 1) host.Options() |= zvoShowHiddenText;
  TMemoryStream ms;
  if (size) ms.WriteBuffer(data, static_cast<int64_t>(size));
  ms.SetPosition(0);
  TColor color = clNone;
  ZVFLoadStream(doc, ms, color, nullptr, nullptr, nullptr); // a failed read still lays out what it read
  NormalizeDocument(doc, 0, true);
  TZVDocumentLayout layout(host);
  TZVPageSetup page;
  if (mode & 2) page = {200, 120, 10, 10, 10, 10};
  if (mode & 4) page = {40, 40, 30, 30, 30, 30}; // margins wider than the page
  layout.SetPageSetup(page);
  TZVRecordingCanvas canvas;
  layout.Format(canvas);
  const std::string problem = layout.Verify();
  if (!problem.empty()) {
    std::fprintf(stderr, "layout invariant broken: %s\n", problem.c_str());
    std::abort();
  }
  const std::string listing = layout.Listing();
  for (int p = 0; p < layout.PageCount() && p < 8; ++p) {
    TZVRecordingCanvas paint;
    TZVPaintOptions options;
    layout.PaintPage(p, paint, options);
    options.Printing = true;
    layout.PaintPage(p, paint, options);
  }
  layout.Format(canvas);
  if (layout.Listing() != listing) {
    std::fprintf(stderr, "a second format gave another listing\n");
    std::abort();
  }
  // Formatted a page at a time, as a long note is shown, the layout comes to the same.
  for (bool done = layout.FormatStart(canvas, 1); !done; done = layout.FormatMore(canvas, 1)) {}
  if (layout.Listing() != listing) {
    std::fprintf(stderr, "formatting in steps gave another listing\n");
    std::abort();
  }

  TZVInteractiveLooks looks;
  for (int p = 0; p < layout.PageCount() && p < 4; ++p) {
    for (int y = -3; y < page.PageHeight + 3; y += 7)
      for (int x = -3; x < page.PageWidth + 3; x += 5) {
        TZVHitInfo hit;
        if (!HitTestPage(layout, p, x, y, hit, &canvas)) continue;
        if (!hit.Doc || hit.ItemNo < 0 || hit.ItemNo >= hit.Doc->ItemCount()) {
          std::fprintf(stderr, "a hit names no item\n");
          std::abort();
        }
        TCustomZVItemInfo* item = hit.Doc->ItemObjectAt(hit.ItemNo);
        if (item->HasStyleTrait(2, hit.Doc->GetStyleSheet())) {
          TCustomZVData* where = nullptr;
          int itemNo = -1;
          // A note's text on the page shows the note's own items.
          if (!FindJumpLocation(doc, hit.Doc->FirstLinkNumber + item->JumpIndex, where, itemNo) ||
              where->ItemObjectAt(itemNo) != item) {
            std::fprintf(stderr, "a link's number names another item\n");
            std::abort();
          }
        }
        looks.Hover = looks.Current = {hit.Doc, hit.ItemNo};
        hit.Doc->FocusedItemNo = hit.ItemNo;
      }
    TZVRecordingCanvas paint;
    TZVPaintOptions options;
    options.Looks = &looks;
    layout.PaintPage(p, paint, options);
  }
  CaretRun(host, layout, canvas, data, size);
  return 0;
}
