/*
 * Converts in both directions one unit at a time, using the engine's Windows-1252 character set
 * code.
 */
#include "platform/richtext/windows1252.h"

#include "engine/core/text/charset_1252.h"

namespace kestrova {

QString QStringFrom1252(std::string_view Text) {
  QString result(static_cast<qsizetype>(Text.size()), Qt::Uninitialized);
  for (std::size_t index = 0; index < Text.size(); ++index) {
    // Without the cast, bytes from 0x80 up could be negative and index before the table.
    result[static_cast<qsizetype>(index)] =
        QChar(kolvex::kUTF16Of1252[static_cast<uint8_t>(Text[index])]);
  }
  return result;
}

std::string StringTo1252(const QString& Text) {
  std::string result;
  result.reserve(static_cast<std::size_t>(Text.size()));
  for (const QChar unit : Text) result += kolvex::UTF16To1252(unit.unicode());
  return result;
}

}  // namespace kestrova
