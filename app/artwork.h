#pragma once
// The client's pictures as drawn. Drawn once at build time (draw_artwork.cpp): the executable
// carries the results as resources (window_artwork.h) and the package installs the icons.
//
// The executable's copies are raw pixels, rows of this format without padding: wrapping them costs
// nothing at start, where decoding a compressed image makes Qt load its image format plugins.

#include <QImage>
#include <QRectF>

namespace quelin {

inline constexpr int kBannerWidth = 224;
inline constexpr int kBannerHeight = 96;
inline constexpr QImage::Format kRawPictureFormat = QImage::Format_RGBA8888_Premultiplied;

// The banner at the top of the window with the product's name; the service's name goes under it
// at run time, at kBannerCaption.
QImage DrawBannerArt();
inline constexpr QRectF kBannerCaption(70, 62, 146, 16);
// The shield used as the window, tray and package icon, side by side pixels.
QImage DrawShieldImage(int side);

}  // namespace quelin
