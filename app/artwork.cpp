/*
 * Draws the client's banner and shield pictures with QPainter onto transparent premultiplied ARGB
 * images. Shield builds an outline from fractions of a box. PaintShield fills that outline with a
 * diagonal sky-to-deep-blue gradient under a white border, then draws a white keyhole on it.
 * DrawBannerArt and DrawShieldImage each paint a fresh image and call PaintShield with a box of
 * their own.
 */
#include "app/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quelin {
namespace {

const QColor kDeepBlue(0x1f, 0x4e, 0x8c);
const QColor kSkyBlue(0x6f, 0xa8, 0xdc);

// The outline starts at the top middle and runs straight to 18% down the right edge. It curves to
// the bottom point and mirrors back up the left side. For the banner box (14, 26, 44, 56) the
// shoulders sit at y 36.08 and the point at (36, 82).
QPainterPath Shield(const QRectF& box) {
  QPainterPath path;
  const qreal midX = box.center().x();
  path.moveTo(midX, box.top());
  path.lineTo(box.right(), box.top() + box.height() * 0.18);
  path.cubicTo(box.right(), box.top() + box.height() * 0.65, midX + box.width() * 0.2,
               box.bottom() - box.height() * 0.08, midX, box.bottom());
  path.cubicTo(midX - box.width() * 0.2, box.bottom() - box.height() * 0.08, box.left(),
               box.top() + box.height() * 0.65, box.left(), box.top() + box.height() * 0.18);
  path.closeSubpath();
  return path;
}

void PaintShield(QPainter& painter, const QRectF& box) {
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, kSkyBlue);
  fill.setColorAt(1, kDeepBlue);
  // The border scales with the box: 44 / 16 gives 2.75 pixels on the banner.
  painter.setPen(QPen(Qt::white, box.width() / 16));
  painter.setBrush(fill);
  painter.drawPath(Shield(box));
  // A keyhole: the tunnel is private.
  const qreal hole = box.width() / 5;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // With hole = 44 / 5 = 8.8, the round part has radius 4.4 and is centred 42% down the box. The
  // slot below it is 3.52 wide and a quarter of the box tall.
  painter.drawEllipse(QPointF(box.center().x(), box.top() + box.height() * 0.42), hole / 2,
                      hole / 2);
  painter.drawRect(QRectF(box.center().x() - hole / 5, box.top() + box.height() * 0.42,
                          hole * 2 / 5, box.height() * 0.25));
}

}  // namespace

QImage DrawBannerArt() {
  QImage banner(kBannerWidth, kBannerHeight, QImage::Format_ARGB32_Premultiplied);
  banner.fill(Qt::transparent);
  QPainter painter(&banner);
  painter.setRenderHint(QPainter::Antialiasing);

  // Light at the top, where the version label sits on the picture.
  QLinearGradient sky(0, 0, 0, kBannerHeight);
  sky.setColorAt(0, QColor(0xf4, 0xf8, 0xfc));
  sky.setColorAt(1, QColor(0xc9, 0xdd, 0xf0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(sky);
  // The banner is painted 216 wide, so the last 8 pixel columns stay transparent.
  painter.drawRoundedRect(QRectF(0, 0, kBannerWidth - 8, kBannerHeight), 6, 6);

  PaintShield(painter, QRectF(14, 26, 44, 56));

  QFont name(QStringLiteral("Tahoma"));
  name.setPixelSize(30);
  name.setBold(true);
  painter.setFont(name);
  painter.setPen(kDeepBlue);
  painter.drawText(QRectF(68, 24, 148, 38), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Quelin"));
  return banner;
}

QImage DrawShieldImage(int side) {
  QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // Margins of 12% on each side and 4% at the top: for side 32 the box is (3.84, 1.28, 24.32,
  // 29.44).
  PaintShield(painter, QRectF(side * 0.12, side * 0.04, side * 0.76, side * 0.92));
  return picture;
}

}  // namespace quelin
