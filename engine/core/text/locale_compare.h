// Comparison and case mapping of 8-bit Windows-1252 text.
//
// Two kinds of text are compared here. Names of engine objects (files,
// tables, lock-file entries, sessions) go through CompareNoCase. Data (keys,
// filter and SQL comparisons, UPPER and LOWER) goes through the locale
// routines under a table's locale id: locale 0 is plain unsigned byte order,
// any other id collates through the ICU collator its entry in the locale-id
// table names (see locale_ids.h).
//
// Results are -1, 0 or 1; the locale routines give -2 when a locale id has no
// collator (an id outside the locale-id table, or a collator ICU cannot open).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

// Result of the locale routines when the locale id has no collator.
inline constexpr int kLocaleCompareFailed = -2;

// Case-insensitive comparison of two names. Both are upper-cased with the
// fixed Windows-1252 table and then ordered by the ICU root collation at
// identical strength, so two names compare equal exactly when they differ in
// letter case alone, and the order is a total order that reads naturally.
int CompareNoCase(std::string_view S1, std::string_view S2);

// Compares two characters under LocaleID: bytes for locale 0, else the
// locale's collation with accents ignored and case kept.
int CompareLocaleChar(int32_t LocaleID, char C1, char C2);

// Compares two zero-terminated strings under LocaleID. Count = 0 compares the
// whole strings; Count > 0 at most Count characters of each, never past the
// terminator of either. Locale 0 compares unsigned bytes (upper-cased bytes
// when CaseInsensitive), so a proper prefix sorts before the longer string;
// other locales collate with accents ignored, and case too when
// CaseInsensitive.
int CompareLocaleStr(int32_t LocaleID, const char* S1, const char* S2, bool CaseInsensitive,
                     int32_t Count = 0);

// Maps a zero-terminated string in place to upper or lower case with the
// fixed Windows-1252 tables. The mapping is the same for every locale id (the
// character set has no locale-specific letter pairs) and keeps the length.
void LocaleUpperCase(int32_t LocaleID, char* S);
void LocaleLowerCase(int32_t LocaleID, char* S);
// The same on every byte of a string.
void LocaleUpperCase(int32_t LocaleID, std::string& S);
void LocaleLowerCase(int32_t LocaleID, std::string& S);

}  // namespace kolvex
