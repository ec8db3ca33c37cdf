// The tree's images, painted with antialiasing on a transparent 16 x 16 pixmap each.
#include "app/NodeIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qzr {

namespace {

constexpr int IconSize = 16;

template <class F>
QIcon Painted(F&& Draw) {
  QPixmap pixmap(IconSize, IconSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  Draw(p);
  p.end();
  return QIcon(pixmap);
}

const QColor Outline(0x5A, 0x4A, 0x2A);
const QColor FolderBack(0xE0, 0xB0, 0x48);
const QColor FolderFront(0xF6, 0xD2, 0x6E);

void DrawTopNode(QPainter& p) {
  // A closed book: a blue cover with a light page edge and a spine band.
  p.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 1));
  p.setBrush(QColor(0xF4, 0xF1, 0xE6));
  p.drawRoundedRect(QRectF(3.5, 2.5, 10, 12), 1, 1);
  p.setBrush(QColor(0x2F, 0x6F, 0xB5));
  p.drawRoundedRect(QRectF(2.5, 1.5, 10, 12), 1, 1);
  p.setPen(QPen(QColor(0xBF, 0xD4, 0xEE), 1));
  p.drawLine(QPointF(4.5, 3), QPointF(4.5, 12));
  p.drawLine(QPointF(6.5, 5.5), QPointF(10.5, 5.5));
}

void DrawNote(QPainter& p) {
  // A page with its top right corner folded over, and three lines of text.
  QPainterPath page;
  page.moveTo(3.5, 1.5);
  page.lineTo(10.5, 1.5);
  page.lineTo(13.5, 4.5);
  page.lineTo(13.5, 14.5);
  page.lineTo(3.5, 14.5);
  page.closeSubpath();
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
  p.setBrush(Qt::white);
  p.drawPath(page);
  QPainterPath corner;
  corner.moveTo(10.5, 1.5);
  corner.lineTo(10.5, 4.5);
  corner.lineTo(13.5, 4.5);
  p.setBrush(QColor(0xD8, 0xD8, 0xD8));
  p.drawPath(corner);
  p.setPen(QPen(QColor(0x70, 0x90, 0xC0), 1));
  for (double y : {7.5, 9.5, 11.5})
    p.drawLine(QPointF(5.5, y), QPointF(11.5, y));
}

void DrawFolder(QPainter& p, bool Open) {
  QPainterPath back;
  back.moveTo(1.5, 3.5);
  back.lineTo(6.0, 3.5);
  back.lineTo(7.5, 5.0);
  back.lineTo(14.5, 5.0);
  back.lineTo(14.5, 13.5);
  back.lineTo(1.5, 13.5);
  back.closeSubpath();
  p.setPen(QPen(Outline, 1));
  p.setBrush(FolderBack);
  p.drawPath(back);
  QPainterPath front;
  if (Open) {
    // The front leaf tilts down and away, showing the inside.
    front.moveTo(4.0, 7.5);
    front.lineTo(15.5, 7.5);
    front.lineTo(13.0, 13.5);
    front.lineTo(1.5, 13.5);
  } else {
    front.moveTo(1.5, 6.5);
    front.lineTo(14.5, 6.5);
    front.lineTo(14.5, 13.5);
    front.lineTo(1.5, 13.5);
  }
  front.closeSubpath();
  p.setBrush(FolderFront);
  p.drawPath(front);
}

} // namespace

std::vector<QIcon> MakeNodeIconList() {
  std::vector<QIcon> icons(niCount);
  icons[niTopNode] = Painted(DrawTopNode);
  icons[niNote] = Painted(DrawNote);
  icons[niFolderClosed] = Painted([](QPainter& p) { DrawFolder(p, false); });
  icons[niFolderOpen] = Painted([](QPainter& p) { DrawFolder(p, true); });
  return icons;
}

} // namespace qzr
