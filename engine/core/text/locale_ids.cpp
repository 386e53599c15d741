/*
 * Maps numeric locale ids to the ICU locale names that the collation code opens. The entries sit
 * in one compile-time table ordered by id, and a lookup is a binary search over it that yields a
 * pointer to the entry or null. A compile-time check guards the order the search depends on.
 * Nothing is built or changed at run time, so lookups need no lock and no setup call.
 */
#include "engine/core/text/locale_ids.h"

#include <algorithm>
#include <array>

namespace kolvex {
namespace {

// Keep the entries in ascending numeric order of the id, whatever the language: 0x0807 for Swiss
// German follows 0x0804 for Chinese, far from 0x0407. An ICU name may carry a collation keyword,
// which is how 0x040A and 0x0C0A give the same country two different sort orders.
constexpr std::array kLocaleIDs = {
    TLocaleIDEntry{0x0401, "ar_SA", "Arabic (Saudi Arabia)", "ARA"},
    TLocaleIDEntry{0x0402, "bg_BG", "Bulgarian (Bulgaria)", "BGR"},
    TLocaleIDEntry{0x0403, "ca_ES", "Catalan (Spain)", "CAT"},
    TLocaleIDEntry{0x0404, "zh_TW", "Chinese (Taiwan)", "CHT"},
    TLocaleIDEntry{0x0405, "cs_CZ", "Czech (Czech Republic)", "CSY"},
    TLocaleIDEntry{0x0406, "da_DK", "Danish (Denmark)", "DAN"},
    TLocaleIDEntry{0x0407, "de_DE", "German (Germany)", "DEU"},
    TLocaleIDEntry{0x0408, "el_GR", "Greek (Greece)", "ELL"},
    TLocaleIDEntry{0x0409, "en_US", "English (United States)", "ENU"},
    TLocaleIDEntry{0x040A, "es_ES@collation=traditional", "Spanish (Spain, Traditional Sort)", "ESP"},
    TLocaleIDEntry{0x040B, "fi_FI", "Finnish (Finland)", "FIN"},
    TLocaleIDEntry{0x040C, "fr_FR", "French (France)", "FRA"},
    TLocaleIDEntry{0x040D, "he_IL", "Hebrew (Israel)", "HEB"},
    TLocaleIDEntry{0x040E, "hu_HU", "Hungarian (Hungary)", "HUN"},
    TLocaleIDEntry{0x040F, "is_IS", "Icelandic (Iceland)", "ISL"},
    TLocaleIDEntry{0x0410, "it_IT", "Italian (Italy)", "ITA"},
    TLocaleIDEntry{0x0411, "ja_JP", "Japanese (Japan)", "JPN"},
    TLocaleIDEntry{0x0412, "ko_KR", "Korean (Korea)", "KOR"},
    TLocaleIDEntry{0x0413, "nl_NL", "Dutch (Netherlands)", "NLD"},
    TLocaleIDEntry{0x0414, "nb_NO", "Norwegian, Bokmal (Norway)", "NOR"},
    TLocaleIDEntry{0x0415, "pl_PL", "Polish (Poland)", "PLK"},
    TLocaleIDEntry{0x0416, "pt_BR", "Portuguese (Brazil)", "PTB"},
    TLocaleIDEntry{0x0418, "ro_RO", "Romanian (Romania)", "ROM"},
    TLocaleIDEntry{0x0419, "ru_RU", "Russian (Russia)", "RUS"},
    TLocaleIDEntry{0x041A, "hr_HR", "Croatian (Croatia)", "HRV"},
    TLocaleIDEntry{0x041B, "sk_SK", "Slovak (Slovakia)", "SKY"},
    TLocaleIDEntry{0x041D, "sv_SE", "Swedish (Sweden)", "SVE"},
    TLocaleIDEntry{0x041E, "th_TH", "Thai (Thailand)", "THA"},
    TLocaleIDEntry{0x041F, "tr_TR", "Turkish (Turkey)", "TRK"},
    TLocaleIDEntry{0x0421, "id_ID", "Indonesian (Indonesia)", "IND"},
    TLocaleIDEntry{0x0422, "uk_UA", "Ukrainian (Ukraine)", "UKR"},
    TLocaleIDEntry{0x0424, "sl_SI", "Slovenian (Slovenia)", "SLV"},
    TLocaleIDEntry{0x0425, "et_EE", "Estonian (Estonia)", "ETI"},
    TLocaleIDEntry{0x0426, "lv_LV", "Latvian (Latvia)", "LVI"},
    TLocaleIDEntry{0x0427, "lt_LT", "Lithuanian (Lithuania)", "LTH"},
    TLocaleIDEntry{0x042A, "vi_VN", "Vietnamese (Vietnam)", "VIT"},
    TLocaleIDEntry{0x0804, "zh_CN", "Chinese (People's Republic of China)", "CHS"},
    TLocaleIDEntry{0x0807, "de_CH", "German (Switzerland)", "DES"},
    TLocaleIDEntry{0x0809, "en_GB", "English (United Kingdom)", "ENG"},
    TLocaleIDEntry{0x080A, "es_MX", "Spanish (Mexico)", "ESM"},
    TLocaleIDEntry{0x080C, "fr_BE", "French (Belgium)", "FRB"},
    TLocaleIDEntry{0x0810, "it_CH", "Italian (Switzerland)", "ITS"},
    TLocaleIDEntry{0x0813, "nl_BE", "Dutch (Belgium)", "NLB"},
    TLocaleIDEntry{0x0816, "pt_PT", "Portuguese (Portugal)", "PTG"},
    TLocaleIDEntry{0x081D, "sv_FI", "Swedish (Finland)", "SVF"},
    TLocaleIDEntry{0x0C07, "de_AT", "German (Austria)", "DEA"},
    TLocaleIDEntry{0x0C09, "en_AU", "English (Australia)", "ENA"},
    TLocaleIDEntry{0x0C0A, "es_ES", "Spanish (Spain, International Sort)", "ESN"},
    TLocaleIDEntry{0x0C0C, "fr_CA", "French (Canada)", "FRC"},
    TLocaleIDEntry{0x1009, "en_CA", "English (Canada)", "ENC"},
    TLocaleIDEntry{0x100C, "fr_CH", "French (Switzerland)", "FRS"},
    TLocaleIDEntry{0x1407, "de_LI", "German (Liechtenstein)", "DEC"},
    TLocaleIDEntry{0x1409, "en_NZ", "English (New Zealand)", "ENZ"},
    TLocaleIDEntry{0x1809, "en_IE", "English (Ireland)", "ENI"},
    TLocaleIDEntry{kGermanPhoneBookLocaleID, "de_DE@collation=phonebook",
                   "German (German Phone Book)", "DEP"},
};

// Demands strictly rising ids, so a duplicate fails as well as a misplaced entry; gaps such as the
// one between 0x0416 and 0x0418 are fine.
constexpr bool AscendingByID() {
  // Starts at 1 because each entry is compared with the one before it.
  for (std::size_t I = 1; I < kLocaleIDs.size(); ++I) {
    if (kLocaleIDs[I - 1].LocaleID >= kLocaleIDs[I].LocaleID) return false;
  }
  return true;
}
// A misplaced entry thus stops the build, where otherwise the search could miss ids that are in
// the table.
static_assert(AscendingByID(), "FindLocaleID searches the table by binary search");

}  // namespace

// The span views the static table itself, so it stays valid for the whole run and copies nothing.
std::span<const TLocaleIDEntry> LocaleIDTable() {
  return kLocaleIDs;
}

// Returns null for an id without an entry, which includes 0, the id that the comparison routines
// handle as plain byte order before any lookup. A non-null result points into the static table, so
// callers may keep it and must not free it.
const TLocaleIDEntry* FindLocaleID(int32_t LocaleID) {
  const auto Found =
      std::lower_bound(kLocaleIDs.begin(), kLocaleIDs.end(), LocaleID,
                       [](const TLocaleIDEntry& Entry, int32_t ID) { return Entry.LocaleID < ID; });
  // The search gives the first entry whose id is not below the one sought, which need not be a
  // match: 0x0417 lands on 0x0418 and is rejected here. An id above the last entry gives end(),
  // which has to be tested first because it can't be dereferenced.
  if (Found == kLocaleIDs.end() || Found->LocaleID != LocaleID) return nullptr;
  return &*Found;
}

}  // namespace kolvex
