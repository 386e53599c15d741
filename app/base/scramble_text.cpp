/*
 * Turns text into upper-case hex pairs after XOR with a repeating key, and back again. Both
 * directions choose the key byte by the position of the text byte, so the same key restores the
 * text. Unusable input gives an empty string, not an exception.
 */
#include "app/base/scramble_text.h"

#include <charconv>

namespace kestrova {

std::string ScrambleText(std::string_view text, std::string_view key) {
  if (text.empty() || key.empty()) return {};
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto value = static_cast<unsigned char>(text[i] ^ key[i % key.size()]);
    hex += kHexDigits[value >> 4];
    hex += kHexDigits[value & 0x0F];
  }
  return hex;
}

std::string UnscrambleText(std::string_view hexText, std::string_view key) {
  if (hexText.empty() || hexText.size() % 2 != 0 || key.empty()) return {};
  std::string text;
  text.reserve(hexText.size() / 2);
  for (size_t i = 0; i < hexText.size(); i += 2) {
    unsigned value = 0;
    const char* pair = hexText.data() + i;
    const auto [end, error] = std::from_chars(pair, pair + 2, value, 16);
    // For "0G" from_chars reads the 0 and reports no error; only end, one short of pair + 2, shows
    // the bad digit.
    if (error != std::errc() || end != pair + 2) return {};
    // i counts hex digits, so i / 2 is the byte's position: the pair at i = 4 is byte 2, which
    // meets key[0] again under a two-character key.
    text += static_cast<char>(value ^ static_cast<unsigned char>(key[(i / 2) % key.size()]));
  }
  return text;
}

std::string ScrambleKey() {
  static constexpr char kParts[] = {'q', '7', 'K', '#', 'v', 'R', '2', 'm',
                                    '!', 'T', 'x', '9', 'e', '%', 'L', '4'};
  return std::string(kParts, sizeof kParts);
}

}  // namespace kestrova
