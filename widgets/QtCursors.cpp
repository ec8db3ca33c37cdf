// Qt cursors for the model's cursor table. The two resource cursors are drawn here, black with a white
// outline, so that they show on any background.
#include "widgets/QtCursors.h"

#include "document/style/ZVStyle.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace qzr {

namespace {

constexpr int kSize = 32;

QPixmap Blank() {
  QPixmap p(kSize, kSize);
  p.fill(Qt::transparent);
  return p;
}

void Outlined(QPainter& painter, const QPolygon& shape) {
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(Qt::black);
  painter.drawPolygon(shape);
}

// An arrow pointing up and to the right, as the line-selection margin shows it; hot spot at its tip.
QCursor FlippedArrow() {
  QPixmap p = Blank();
  QPainter painter(&p);
  Outlined(painter, QPolygon({QPoint(20, 1), QPoint(20, 17), QPoint(16, 13), QPoint(12, 21), QPoint(9, 19),
                              QPoint(13, 11), QPoint(8, 11)}));
  painter.end();
  return QCursor(p, 20, 1);
}

// An I-beam lying on its side, for text set vertically; hot spot at its centre.
QCursor LayingIBeam() {
  QPixmap p = Blank();
  QPainter painter(&p);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawLine(8, 16, 24, 16);
  painter.drawLine(8, 12, 8, 20);
  painter.drawLine(24, 12, 24, 20);
  painter.end();
  return QCursor(p, 16, 16);
}

} // namespace

QCursor ZVCursorToQt(int32_t number) {
  UnicodeString resource;
  if (!ZVCursorResource(number, resource)) return QCursor(Qt::ArrowCursor);
  // Qt always has a pointing hand, so the jump cursor's resource is never needed here.
  if (resource.empty() || resource == u"ZV_JUMP_CURSOR") return QCursor(Qt::PointingHandCursor);
  if (resource == u"ZV_FLIPARROW_CURSOR") return FlippedArrow();
  if (resource == u"ZV_LAYINGIBEAM_CURSOR") return LayingIBeam();
  return QCursor(Qt::ArrowCursor);
}

} // namespace qzr
