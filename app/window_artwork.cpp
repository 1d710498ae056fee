#include "app/window_artwork.h"

#include <QPainter>
#include <QResource>

#include "app/artwork.h"

namespace quelin {
namespace {

// The raw picture carried as the named resource; a null image when it is missing or of another
// size, so that a build fault shows as an empty picture rather than as garbage.
QImage CarriedPicture(const QString& name, QSize size) {
  const QResource resource(QStringLiteral(":/quelin/") + name + QStringLiteral(".rgba"));
  const qint64 rowBytes = qint64{size.width()} * 4;
  if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression ||
      resource.size() != rowBytes * size.height()) {
    return {};
  }
  // Wraps the executable's own bytes, which never change and live as long as the program.
  return QImage(resource.data(), size.width(), size.height(), static_cast<qsizetype>(rowBytes),
                kRawPictureFormat);
}

}  // namespace

QPixmap Banner(const QString& serviceName, const QFont& font) {
  QPixmap banner =
      QPixmap::fromImage(CarriedPicture(QStringLiteral("banner"), {kBannerWidth, kBannerHeight}));
  if (banner.isNull())
    return banner;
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
  for (const int side : {16, 22, 32, 64}) {
    icon.addPixmap(
        QPixmap::fromImage(CarriedPicture(QStringLiteral("quelin-%1").arg(side), {side, side})));
  }
  return icon;
}

}  // namespace quelin
