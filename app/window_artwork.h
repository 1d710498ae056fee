#pragma once
// The window's pictures, as drawn at build time and carried in the executable: loading them costs
// a fraction of painting them at every start.

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quelin {

// The banner with the service's name written under the product's, in the given font.
QPixmap Banner(const QString& serviceName, const QFont& font);
// The shield as the window and tray icon, at the usual icon sizes.
QIcon ShieldIcon();

}  // namespace quelin
