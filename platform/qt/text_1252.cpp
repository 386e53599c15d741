#include "platform/qt/text_1252.h"

#include "engine/core/text/charset_1252.h"

namespace kestrova {

QString QStringFrom1252(std::string_view text) {
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  for (size_t i = 0; i < text.size(); ++i)
    result[static_cast<qsizetype>(i)] = QChar(kolvex::kUTF16Of1252[static_cast<uint8_t>(text[i])]);
  return result;
}

std::string QStringTo1252(const QString& text) {
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    // A surrogate pair is one character outside the code page.
    if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    result.push_back(ch.isSurrogate() ? '?' : kolvex::UTF16To1252(ch.unicode()));
  }
  return result;
}

}  // namespace kestrova
