// Every sample note of tests/data/notes laid out as the viewer lays a note out (read, normalised, then
// formatted on pages), on A4 and on a narrow page that forces wrapping and cutting: the layout's invariants
// hold (each visible character and item placed once, lines in their frame, y rising on each page, no
// blank page unless a break asks), every page paints on the screen and in print, and a second format
// gives the same listing.
#include "document/layout/ZVDocumentLayout.h"

#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFReader.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

TEST(LayoutSampleNotes, EverySampleNoteLaysOutWithItsInvariants) {
  InitializeDocumentLayout();
  RegisterGraphicClass(u"TPngImage");
  RegisterGraphicClass(u"TGIFImage");
  const std::string dir = std::string(QZR_SOURCE_DIR) + "/tests/data/notes/";
  const TZVPageSetup pages[] = {TZVPageSetup{}, TZVPageSetup{160, 120, 20, 20, 20, 20}};
  for (const char* name : {"text", "pictures", "lists", "notes", "variants"})
    for (const char* form : {".zvf", ".bin.zvf"})
      for (const TZVPageSetup& page : pages) {
        TZVStyle sheet;
        TCustomZevoVeve host;
        host.SetStyle(&sheet);
        TZevoVeveZVData& doc = host.Data();
        doc.ZVFOptions = ZVFReadEverythingOptions;
        TColor color = clNone;
        const std::string path = dir + name + form;
        ZVFLoadFile(doc, Utf8ToUtf16(path), color, nullptr, nullptr);
        ASSERT_GT(doc.ItemCount(), 0) << path;
        NormalizeDocument(doc, 0, true);
        TZVDocumentLayout layout(host);
        layout.SetPageSetup(page);
        TZVRecordingCanvas canvas;
        layout.Format(canvas);
        EXPECT_EQ(layout.Verify(), "") << path << " " << page.PageWidth;
        EXPECT_FALSE(doc.Lines.empty()) << path;
        const std::string listing = layout.Listing();
        for (int p = 0; p < layout.PageCount(); ++p) {
          TZVRecordingCanvas paint;
          TZVPaintOptions options;
          layout.PaintPage(p, paint, options);
          options.Printing = true;
          layout.PaintPage(p, paint, options);
        }
        layout.Format(canvas);
        EXPECT_EQ(layout.Listing(), listing) << path;
      }
  FinalizeDocumentLayout();
}

} // namespace
