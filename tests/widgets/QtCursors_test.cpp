// The model's cursor numbers as Qt cursors.
#include "widgets/QtCursors.h"

#include "document/style/ZVStyle.h"

#include <gtest/gtest.h>

using namespace qzr;

TEST(QtCursors, RegisteredNumbersGiveTheirShapes) {
  TZVStyle sheet; // registers the table
  EXPECT_EQ(ZVCursorToQt(101).shape(), Qt::PointingHandCursor);
  for (int32_t n : {106, 107}) {
    const QCursor c = ZVCursorToQt(n);
    EXPECT_EQ(c.shape(), Qt::BitmapCursor) << n;
    EXPECT_FALSE(c.pixmap().isNull()) << n;
  }
  EXPECT_EQ(ZVCursorToQt(106).hotSpot(), QPoint(20, 1));
  EXPECT_EQ(ZVCursorToQt(107).hotSpot(), QPoint(16, 16));
  EXPECT_EQ(ZVCursorToQt(4242).shape(), Qt::ArrowCursor);
  const bool hand = ZVSystemHasHandCursor;
  ZVSystemHasHandCursor = false;
  TZVStyle withoutHand; // the resource stands in; Qt's hand serves for it
  EXPECT_EQ(ZVCursorToQt(101).shape(), Qt::PointingHandCursor);
  ZVSystemHasHandCursor = hand;
  TZVStyle restore;
}
