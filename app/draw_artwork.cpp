// Build tool: writes the client's pictures into a folder: the banner as banner.png and the icon at
// each given size as quelin-<side>.png. The executable carries them as resources and the package
// installs the icons.

#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/artwork.h"

namespace {

bool Write(const QImage& picture, const QString& file) {
  if (picture.save(file, "PNG"))
    return true;
  std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: %s FOLDER SIDE...\n", argv[0]);
    return 2;
  }
  // The banner's lettering needs the font system, which needs an application; no display is used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication application(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!Write(quelin::DrawBannerArt(), folder + QStringLiteral("/banner.png")))
    return 1;
  for (int i = 2; i < argc; ++i) {
    const int side = std::atoi(argv[i]);
    if (side <= 0) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const QString file =
        folder + QStringLiteral("/quelin-") + QString::number(side) + QStringLiteral(".png");
    if (!Write(quelin::DrawShieldImage(side), file))
      return 1;
  }
  return 0;
}
