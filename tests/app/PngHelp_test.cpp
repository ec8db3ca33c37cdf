// The node icons as PNG pictures with their alpha, and as a masked image list, checked against Qt's own
// reading of the icons and of the PNG bytes; and the Windows version code, which has no Windows to ask.
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/NodeIcons.h"
#include "app/PngHelp.h"
#include "app/ViewerMain.h"
#include "app/bsOs.h"
#include "document/graphics/Graphics.h"
#include "platform/UIServices.h"
#include "widgets/VirtualTree.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

namespace qzr {
namespace {

TImageList NodeIcons() { return TImageList{16, 16, MakeNodeIconList()}; }

// What Qt draws of an icon at 16 x 16, straight 32-bit pixels.
QImage QtImage(const QIcon& Icon) { return Icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); }

TEST(PngHelp, EachNodeIconBecomesAPngWithItsAlpha) {
  const TImageList list = NodeIcons();
  for (int index = 0; index < niCount; ++index) {
    SCOPED_TRACE(index);
    TPngImage png;
    ImageListItemToPng(list, index, png);
    ASSERT_EQ(png.GetWidth(), 16);
    ASSERT_EQ(png.GetHeight(), 16);
    ASSERT_TRUE(png.HasAlpha());
    // The PNG as written, read back by Qt's own PNG reader, against Qt's drawing of the icon.
    const std::vector<uint8_t> bytes = png.SaveToBytes();
    const QImage read = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "PNG")
                            .convertToFormat(QImage::Format_ARGB32);
    const QImage icon = QtImage(list.Images[static_cast<size_t>(index)]);
    ASSERT_EQ(read.size(), QSize(16, 16));
    int transparent = 0, opaque = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QRgb want = icon.pixel(x, y), got = read.pixel(x, y);
        ASSERT_EQ(qAlpha(got), qAlpha(want)) << x << "," << y;
        transparent += qAlpha(got) == 0;
        opaque += qAlpha(got) == 255;
        if (qAlpha(want) == 255) {
          ASSERT_EQ(got, want) << x << "," << y;
        }
      }
    EXPECT_GT(transparent, 0) << "the corners around the drawing";
    EXPECT_GT(opaque, 0);
  }
  // An index outside the list draws nothing.
  for (int index : {-1, int(niCount)}) {
    TPngImage png;
    ImageListItemToPng(list, index, png);
    ASSERT_TRUE(png.HasAlpha());
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(png.AlphaScanline(y)[x], 0);
  }
}

TEST(PngHelp, AMaskedListDrawsEachIconOverTheButtonFaceWithItsCornerColourCutOut) {
  const TImageList original = NodeIcons();
  TImageList list = NodeIcons();
  MakeImageListMasked(list);
  ASSERT_EQ(list.Images.size(), original.Images.size());
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (size_t i = 0; i < list.Images.size(); ++i) {
    SCOPED_TRACE(i);
    const QImage was = QtImage(original.Images[i]);
    const QImage masked = QtImage(list.Images[i]);
    ASSERT_EQ(masked.size(), QSize(16, 16));
    ASSERT_EQ(qAlpha(was.pixel(0, 15)), 0) << "the bottom-left corner is outside the drawing";
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QRgb before = was.pixel(x, y), after = masked.pixel(x, y);
        const int a = qAlpha(before);
        if (a == 0) {
          ASSERT_EQ(qAlpha(after), 0) << x << "," << y << ": the mask cuts the face colour out";
          continue;
        }
        // Either cut out (a blend that came out as the face colour) or opaque: a mask has no half measures.
        ASSERT_TRUE(qAlpha(after) == 0 || qAlpha(after) == 255) << x << "," << y;
        if (qAlpha(after) == 0)
          continue;
        // Blended by alpha over the face: each channel between the two, within rounding.
        const auto blend = [a](int c, int f) { return (c * a + f * (255 - a)) / 255; };
        ASSERT_NEAR(qRed(after), blend(qRed(before), face.red()), 2) << x << "," << y;
        ASSERT_NEAR(qGreen(after), blend(qGreen(before), face.green()), 2) << x << "," << y;
        ASSERT_NEAR(qBlue(after), blend(qBlue(before), face.blue()), 2) << x << "," << y;
      }
  }
}

// No Windows to ask: the code is 0, so the browser's tree icons keep their alpha, unmasked.
TEST(bsOs, TheVersionCodeIsZeroAndTheTreeIconsStayUnmasked) {
  EXPECT_EQ(GetWindowsVersionCode(), 0);
  EXPECT_EQ(WindowsVersionCode, 0);
  const TProgramUnits units;
  THeadlessUIServices ui;
  const TUIServicesScope scope(ui);
  TMainForm main({u"qzrviewer"});
  const std::vector<QIcon> drawn = MakeNodeIconList();
  ASSERT_EQ(main.FileForm->NodeIconList.Images.size(), drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i)
    EXPECT_EQ(QtImage(main.FileForm->NodeIconList.Images[i]), QtImage(drawn[i])) << i;
}

} // namespace
} // namespace qzr
