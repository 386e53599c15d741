// Text between the program's Windows-1252 strings and Qt's UTF-16 strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kestrova {

QString QStringFrom1252(std::string_view Text);

// UTF-16 units outside the set become "?" (a character beyond the first
// plane, written as two units, becomes "??").
std::string StringTo1252(const QString& Text);

}  // namespace kestrova
