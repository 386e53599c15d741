#include "platform/qt/text_1252.h"

#include <array>

namespace kestrova {
namespace {

// Code points of bytes 0x80-0x9F; the unassigned bytes keep their own value.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t CodePointOf1252(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControlRange[byte - 0x80];
  return byte;
}

char ByteOf1252(char16_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<char>(codePoint);
  for (size_t i = 0; i < kHighControlRange.size(); ++i)
    if (kHighControlRange[i] == codePoint) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

QString QStringFrom1252(std::string_view text) {
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  for (size_t i = 0; i < text.size(); ++i)
    result[static_cast<qsizetype>(i)] = QChar(CodePointOf1252(static_cast<unsigned char>(text[i])));
  return result;
}

std::string QStringTo1252(const QString& text) {
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    // A surrogate pair is one character outside the code page.
    if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    result.push_back(ch.isSurrogate() ? '?' : ByteOf1252(ch.unicode()));
  }
  return result;
}

}  // namespace kestrova
