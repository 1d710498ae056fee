// Build tool: writes the client's pictures into a folder, each as <name>.png and as raw pixels in
// <name>.rgba (see artwork.h): the banner as "banner" and the icon at each given size as
// "quelin-<side>". The executable carries the raw banner and window icon sizes as resources; the
// package installs the icons' PNG files.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/artwork.h"

namespace {

bool Write(const QImage& picture, const QString& folder, const QString& name) {
  const QString png = folder + u'/' + name + QStringLiteral(".png");
  const QImage raw = picture.convertToFormat(quelin::kRawPictureFormat);
  QFile rawFile(folder + u'/' + name + QStringLiteral(".rgba"));
  if (!picture.save(png, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", png.toLocal8Bit().constData());
    return false;
  }
  if (!rawFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      rawFile.write(reinterpret_cast<const char*>(raw.constBits()), raw.sizeInBytes()) !=
          raw.sizeInBytes() ||
      !rawFile.flush()) {
    std::fprintf(stderr, "cannot write %s\n", rawFile.fileName().toLocal8Bit().constData());
    return false;
  }
  return true;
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
  if (!Write(quelin::DrawBannerArt(), folder, QStringLiteral("banner")))
    return 1;
  for (int i = 2; i < argc; ++i) {
    const int side = std::atoi(argv[i]);
    if (side <= 0) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    if (!Write(quelin::DrawShieldImage(side), folder, QStringLiteral("quelin-%1").arg(side)))
      return 1;
  }
  return 0;
}
