// Fuzz target for the paged layout: ZVF bytes read into a view's document (as the viewer reads a note,
// normalised after the load), formatted and paginated on the recording canvas at a page size picked by
// the first byte, every page painted, screen and print. Formatting must end, the layout's invariants must
// hold (each visible character and item placed once, lines in their frame, y rising on a page, no blank
// page unless a break asks), and a second format must give the same listing.
#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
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
  return 0;
}
