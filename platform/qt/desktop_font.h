// The program's font where Qt's platform has no desktop to take one from.
//
// On an X11 or Wayland desktop the platform's theme gives the font the forms
// are laid out for. Qt's platforms without a desktop (the VNC server, the
// bare frame buffer) have no theme and fall back to a font a third larger,
// so titles and captions are cut. There the program takes the font the
// plain desktop theme gives.
#pragma once

class QString;

namespace kestrova {

// Sets the application's font to the plain desktop theme's when
// platformName (QGuiApplication::platformName()) is a platform without a
// desktop; leaves it alone on every other.
void UseDesktopFontOn(const QString& platformName);

}  // namespace kestrova
