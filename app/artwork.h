#pragma once
// The client's pictures, drawn at start so that no image files need shipping.

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace quelin {

inline constexpr int kBannerWidth = 224;
inline constexpr int kBannerHeight = 96;

// The banner at the top of the window, with the service's name under the product's.
QPixmap DrawBanner(const QString& serviceName);
// The shield used as the window and tray icon.
QIcon DrawShieldIcon();
// The shield alone, side by side pixels; needs no running application (the package's icons are
// drawn with it at build time).
QImage DrawShieldImage(int side);

}  // namespace quelin
