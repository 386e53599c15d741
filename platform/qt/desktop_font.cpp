#include "platform/qt/desktop_font.h"

#include <QApplication>
#include <QFont>
#include <QString>

namespace kestrova {

namespace {

// Qt's platforms that draw into a frame buffer of their own.
constexpr const char* kPlatformsWithoutDesktop[] = {"vnc", "linuxfb", "eglfs", "minimal"};

// The plain desktop theme's font: its generic sans-serif family at 9
// points.
constexpr char kDesktopFontFamily[] = "Sans Serif";
constexpr int kDesktopFontPoints = 9;

}  // namespace

void UseDesktopFontOn(const QString& platformName) {
  for (const char* platform : kPlatformsWithoutDesktop)
    if (platformName == QLatin1String(platform)) {
      QApplication::setFont(QFont(kDesktopFontFamily, kDesktopFontPoints));
      return;
    }
}

}  // namespace kestrova
