// Facts about the recording canvas that item tests paint on: calls are recorded in order, measuring
// follows the fixed metric, and clips nest.
#include "document/graphics/ZVRecordingCanvas.h"

#include <gtest/gtest.h>

using namespace qzr;

TEST(RecordingCanvas, RecordsCallsAndMeasuresPredictably) {
  TZVRecordingCanvas canvas(96);
  TZVFont font;
  font.SizeTwips = 240; // 12 pt = 16 px at 96 dpi
  canvas.SetFont(font);
  EXPECT_EQ(canvas.TextExtent(u"abcd"), (TZVSize{32, 16}));
  const TZVTextMetric m = canvas.GetTextMetrics();
  EXPECT_EQ(m.Height, 16);
  EXPECT_EQ(m.Ascent + m.Descent, m.Height);
  canvas.SetPen(clBlack, 1, zvpsDot);
  canvas.TextOut(3, 4, u"h\u00E9");
  canvas.Line(0, 0, 10, 0);
  canvas.SaveState();
  canvas.IntersectClip({0, 0, 50, 50});
  canvas.IntersectClip({10, 10, 100, 100});
  ASSERT_NE(canvas.Clip(), nullptr);
  EXPECT_EQ(*canvas.Clip(), (TZVRect{10, 10, 50, 50}));
  canvas.RestoreState();
  EXPECT_EQ(canvas.Clip(), nullptr);
  EXPECT_EQ(canvas.Calls(), std::vector<std::string>({"SetFont Arial 240 0 1 00000000", "SetPen 00000000 1 2",
                                                      "TextOut 3,4 h\xC3\xA9", "Line 0,0,10,0", "SaveState",
                                                      "IntersectClip 0,0,50,50", "IntersectClip 10,10,100,100",
                                                      "RestoreState"}));
  TZVRecordingCanvas printer(600);
  printer.SetFont(font);
  EXPECT_EQ(printer.TextExtent(u"a").cy, 100);
  EXPECT_EQ(printer.PixelsPerInchX(), 600);
}
