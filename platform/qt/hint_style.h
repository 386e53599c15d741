// The program's tool tips ("hints"): their background colour and how long
// one stays up, for every widget of the application.
//
// Colours are given as the forms write them: $BBGGRR, blue in the high
// byte ($E1FFFF is a pale yellow).
#pragma once

#include <cstdint>

#include <QColor>

namespace kestrova {

QColor ColorFromBgr(uint32_t bgr);

// Shows every widget's tool tip on this background for hidePauseMs
// milliseconds (or until the pointer leaves it). Calling it again changes
// both settings.
void SetHintStyle(QColor color, int hidePauseMs);

// The settings in effect (zero pause: Qt's own duration).
QColor HintColor();
int HintHidePause();

}  // namespace kestrova
