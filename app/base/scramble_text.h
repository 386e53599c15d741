// Reversible obfuscation of a short text (the proxy password in its settings
// file) as hexadecimal: every byte of the text XOR the byte of the key at the
// same position, the key repeated from its start as often as needed, written
// as two upper-case hex digits. It hides the text from a glance, no more.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Empty when the text or the key is empty.
std::string ScrambleText(std::string_view text, std::string_view key);

// The text back from ScrambleText's result with the same key. Empty when the
// hex text is empty, of odd length or not all hexadecimal digits (a settings
// file edited by hand), or when the key is empty.
std::string UnscrambleText(std::string_view hexText, std::string_view key);

// The fixed 16-character key of the proxy password, put together from single
// characters at run time rather than written as one literal.
std::string ScrambleKey();

}  // namespace kestrova
