// Fuzz target for the paged layout: ZVF bytes read into a view's document (as the viewer reads a note,
// normalised after the load), formatted and paginated on the recording canvas at a page size picked by
// the first byte, every page painted, screen and print. Formatting must end, the layout's invariants must
// hold (each visible character and item placed once, lines in their frame, y rising on a page, no blank
// page unless a break asks), and a second format must give the same listing. Hit tests over a grid of each
// page must name items that exist, each link they meet must be the one its number finds, and the pages
// must paint with the looks of what they hit.
#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVJumps.h"
#include "document/layout/ZVLooks.h"
#include "document/model/ZVFormattedData.h"
#include "document/model/ZVHost.h"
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
          if (!FindJumpLocation(doc, hit.Doc->FirstLinkNumber + item->JumpIndex, where, itemNo) || where != hit.Doc ||
              itemNo != hit.ItemNo) {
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
  return 0;
}
