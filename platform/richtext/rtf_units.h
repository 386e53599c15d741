// Lengths in rich text are twips (1/1440 inch); a QTextDocument lays out in
// pixels of 1/96 inch, so a twip is 1/15 pixel.
#pragma once

#include <cmath>

namespace kestrova {

inline constexpr double kTwipsPerPixel = 1440.0 / 96.0;

inline double TwipsToPixels(int twips) { return twips / kTwipsPerPixel; }
inline int PixelsToTwips(double pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerPixel)); }

}  // namespace kestrova
