/*
 * Maps bytes to UTF-16 units and back through the tables of charset_1252.h, keeping no state
 * between calls. Decoding has an entry for each byte. Encoding comes in two forms: a plain one
 * that substitutes, and a strict one that first scans the whole text by code point, then either
 * throws with the characters it found or hands over to the plain one, which by then has nothing to
 * substitute.
 */
#include "platform/qt/text_1252.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QList>

#include "engine/core/text/charset_1252.h"

namespace kestrova {

namespace {

// How many characters a message names before it only counts the rest.
constexpr size_t kNamedCharactersAtMost = 5;

// "U+03A9 (Greek capital letter omega)"; the code point alone where
// Unicode gives no name or a name made of the code point
// ("CJK UNIFIED IDEOGRAPH-4E2D").
std::string DescribeCharacter(char32_t codePoint) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(codePoint));
  const std::string code = "U+" + std::string(hex);
  char name[128];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length =
      u_charName(static_cast<UChar32>(codePoint), U_UNICODE_CHAR_NAME, name, sizeof name, &error);
  // ICU reports a name of exactly 128 characters as a warning, not a failure, and leaves it
  // unterminated, so the length is tested as well.
  if (U_FAILURE(error) || length <= 0 || length >= static_cast<int32_t>(sizeof name)) return code;
  std::string described(name, static_cast<size_t>(length));
  if (described.ends_with(hex)) return code;
  // Starts at 1 to keep the first capital.
  for (size_t i = 1; i < described.size(); ++i)
    described[i] = kolvex::LowerCase1252(described[i]);
  return code + " (" + described + ")";
}

}  // namespace

QString QStringFrom1252(std::string_view text) {
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  // Through uint8_t, since where char is signed byte 0x80 would index at -128.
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
    // ch is still the high half after a pair is skipped, so a pair gives one "?", as does a lone
    // surrogate.
    result.push_back(ch.isSurrogate() ? '?' : kolvex::UTF16To1252(ch.unicode()));
  }
  return result;
}

std::string QStringTo1252Storable(const QString& text, const std::string& column) {
  std::vector<char32_t> outside;
  for (const char32_t codePoint : text.toUcs4()) {
    // UTF16To1252 answers "?" for a real question mark too, so that one is let through first. The
    // range test guards the cast, which would cut U+10041 down to "A".
    const bool held = codePoint < 0x10000 &&
                      (codePoint == u'?' || kolvex::UTF16To1252(static_cast<char16_t>(codePoint)) != '?');
    if (!held && std::find(outside.begin(), outside.end(), codePoint) == outside.end())
      outside.push_back(codePoint);
  }
  if (outside.empty()) return QStringTo1252(text);
  std::string named;
  for (size_t i = 0; i < outside.size() && i < kNamedCharactersAtMost; ++i)
    named += (i == 0 ? "" : ", ") + DescribeCharacter(outside[i]);
  // Seven characters give five names "and 2 more".
  if (outside.size() > kNamedCharactersAtMost)
    named += " and " + std::to_string(outside.size() - kNamedCharactersAtMost) + " more";
  throw EUnstorableText(column + " takes Western European (Windows-1252) characters only and cannot store " + named +
                        ". Remove or replace " + (outside.size() == 1 ? "it" : "them") + ", then save again.");
}

}  // namespace kestrova
