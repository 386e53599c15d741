// The locales the engine knows besides locale 0, as one table keyed by
// Windows locale id (the id that table headers carry).
//
// Each entry names the ICU locale whose collation and regional formats stand
// for the id, and the locale's names. The engine's locale list builds on this
// table; it is the only place where an id is tied to a language.
#pragma once

#include <cstdint>
#include <span>

namespace kolvex {

struct TLocaleIDEntry {
  int32_t LocaleID;       // low word: language and sub-language; high word: sort id
  const char* IcuName;    // ICU locale name, with a collation keyword for sort variants
  const char* Name;       // the locale's language name, the "locale constant" of name look-ups
  const char* ShortName;  // abbreviated language name
};

// Locale id of the German phone-book sort: German (Germany) with sort id 1.
inline constexpr int32_t kGermanPhoneBookLocaleID = 0x10407;

// Every known locale id, in ascending order of id; locale 0 is not in it.
std::span<const TLocaleIDEntry> LocaleIDTable();

// The entry of LocaleID; nullptr when the id is not in the table.
const TLocaleIDEntry* FindLocaleID(int32_t LocaleID);

}  // namespace kolvex
