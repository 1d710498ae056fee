// Build tool: writes the application icon at the given sizes, as <folder>/quelin-<side>.png, from
// the same drawing as the window's icon.

#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/artwork.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: %s FOLDER SIDE...\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int side = std::atoi(argv[i]);
    const QString file =
        folder + QStringLiteral("/quelin-") + QString::number(side) + QStringLiteral(".png");
    if (side <= 0 || !quelin::DrawShieldImage(side).save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
