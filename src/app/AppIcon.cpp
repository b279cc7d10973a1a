// The program's icon.
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Everything is drawn in 64 units scaled to size. At size 16 the factor is 0.25, so the tile from
// 2 to 62 covers 0.5 to 15.5 pixels. The transparent fill keeps the corners outside the rounded
// tile clear.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x2b, 0x5f, 0x8a));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  // The picture behind, then the one in front with a sun and two hills.
  painter.setBrush(QColor(0xc9, 0xdc, 0xea));
  painter.drawRoundedRect(QRectF(18, 10, 36, 28), 3, 3);
  painter.setBrush(Qt::white);
  const QRectF front(10, 22, 40, 30);
  painter.drawRoundedRect(front, 3, 3);
  painter.setBrush(QColor(0xf2, 0xa9, 0x2c));
  painter.drawEllipse(QPointF(40, 30), 4, 4);
  QPainterPath hills;
  hills.moveTo(13, 49);
  hills.lineTo(24, 34);
  hills.lineTo(32, 43);
  hills.lineTo(37, 38);
  hills.lineTo(47, 49);
  hills.closeSubpath();
  painter.setBrush(QColor(0x3f, 0x8f, 0x5a));
  painter.drawPath(hills);
  return pixmap;
}

}  // namespace

QIcon PixmillIcon() {
  QIcon icon;
  // One pixmap is drawn per size, so that the toolkit picks the closest one instead of scaling a
  // single image.
  for (const int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
  return icon;
}
