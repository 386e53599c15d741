// The one conversion between the program's 8-bit Windows-1252 text and Qt's
// UTF-16 strings. Every text that crosses to or from a widget, a model or a
// document goes through it.
//
// Bytes 0x00-0x7F and 0xA0-0xFF are the Latin-1 code points; 0x80-0x9F hold
// the 1252 extras (euro sign, typographic quotes, dashes...), five of which
// are unassigned and read as their C1 control points so that no byte is lost
// on the way to Qt and back. A character outside the code page becomes "?".
#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace kestrova {

QString QStringFrom1252(std::string_view text);
std::string QStringTo1252(const QString& text);

}  // namespace kestrova
