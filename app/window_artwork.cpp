#include "app/window_artwork.h"

#include <QPainter>

#include "app/artwork.h"

namespace quelin {

QPixmap Banner(const QString& serviceName, const QFont& font) {
  QPixmap banner(QStringLiteral(":/quelin/banner.png"));
  QPainter painter(&banner);
  painter.setFont(font);
  painter.setPen(QColor(0x33, 0x44, 0x55));
  const int width = static_cast<int>(kBannerCaption.width());
  painter.drawText(kBannerCaption, Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(serviceName, Qt::ElideRight, width));
  return banner;
}

QIcon ShieldIcon() {
  QIcon icon;
  for (const int side : {16, 22, 32, 64})
    icon.addFile(QStringLiteral(":/quelin/quelin-%1.png").arg(side), QSize(side, side));
  return icon;
}

}  // namespace quelin
