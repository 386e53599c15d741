#include "engine/core/locale_ids.h"

#include <algorithm>
#include <array>

namespace kolvex {
namespace {

constexpr std::array kLocaleIDs = {
    TLocaleIDEntry{0x0401, "ar_SA"},                        // Arabic (Saudi Arabia)
    TLocaleIDEntry{0x0402, "bg_BG"},                        // Bulgarian
    TLocaleIDEntry{0x0403, "ca_ES"},                        // Catalan
    TLocaleIDEntry{0x0404, "zh_TW"},                        // Chinese (Taiwan)
    TLocaleIDEntry{0x0405, "cs_CZ"},                        // Czech
    TLocaleIDEntry{0x0406, "da_DK"},                        // Danish
    TLocaleIDEntry{0x0407, "de_DE"},                        // German (Germany)
    TLocaleIDEntry{0x0408, "el_GR"},                        // Greek
    TLocaleIDEntry{0x0409, "en_US"},                        // English (United States)
    TLocaleIDEntry{0x040A, "es_ES@collation=traditional"},  // Spanish, traditional sort
    TLocaleIDEntry{0x040B, "fi_FI"},                        // Finnish
    TLocaleIDEntry{0x040C, "fr_FR"},                        // French (France)
    TLocaleIDEntry{0x040D, "he_IL"},                        // Hebrew
    TLocaleIDEntry{0x040E, "hu_HU"},                        // Hungarian
    TLocaleIDEntry{0x040F, "is_IS"},                        // Icelandic
    TLocaleIDEntry{0x0410, "it_IT"},                        // Italian (Italy)
    TLocaleIDEntry{0x0411, "ja_JP"},                        // Japanese
    TLocaleIDEntry{0x0412, "ko_KR"},                        // Korean
    TLocaleIDEntry{0x0413, "nl_NL"},                        // Dutch (Netherlands)
    TLocaleIDEntry{0x0414, "nb_NO"},                        // Norwegian (Bokmal)
    TLocaleIDEntry{0x0415, "pl_PL"},                        // Polish
    TLocaleIDEntry{0x0416, "pt_BR"},                        // Portuguese (Brazil)
    TLocaleIDEntry{0x0418, "ro_RO"},                        // Romanian
    TLocaleIDEntry{0x0419, "ru_RU"},                        // Russian
    TLocaleIDEntry{0x041A, "hr_HR"},                        // Croatian
    TLocaleIDEntry{0x041B, "sk_SK"},                        // Slovak
    TLocaleIDEntry{0x041D, "sv_SE"},                        // Swedish (Sweden)
    TLocaleIDEntry{0x041E, "th_TH"},                        // Thai
    TLocaleIDEntry{0x041F, "tr_TR"},                        // Turkish
    TLocaleIDEntry{0x0421, "id_ID"},                        // Indonesian
    TLocaleIDEntry{0x0422, "uk_UA"},                        // Ukrainian
    TLocaleIDEntry{0x0424, "sl_SI"},                        // Slovenian
    TLocaleIDEntry{0x0425, "et_EE"},                        // Estonian
    TLocaleIDEntry{0x0426, "lv_LV"},                        // Latvian
    TLocaleIDEntry{0x0427, "lt_LT"},                        // Lithuanian
    TLocaleIDEntry{0x042A, "vi_VN"},                        // Vietnamese
    TLocaleIDEntry{0x0804, "zh_CN"},                        // Chinese (PRC)
    TLocaleIDEntry{0x0807, "de_CH"},                        // German (Switzerland)
    TLocaleIDEntry{0x0809, "en_GB"},                        // English (United Kingdom)
    TLocaleIDEntry{0x080A, "es_MX"},                        // Spanish (Mexico)
    TLocaleIDEntry{0x080C, "fr_BE"},                        // French (Belgium)
    TLocaleIDEntry{0x0810, "it_CH"},                        // Italian (Switzerland)
    TLocaleIDEntry{0x0813, "nl_BE"},                        // Dutch (Belgium)
    TLocaleIDEntry{0x0816, "pt_PT"},                        // Portuguese (Portugal)
    TLocaleIDEntry{0x081D, "sv_FI"},                        // Swedish (Finland)
    TLocaleIDEntry{0x0C07, "de_AT"},                        // German (Austria)
    TLocaleIDEntry{0x0C09, "en_AU"},                        // English (Australia)
    TLocaleIDEntry{0x0C0A, "es_ES"},                        // Spanish, modern sort
    TLocaleIDEntry{0x0C0C, "fr_CA"},                        // French (Canada)
    TLocaleIDEntry{0x1009, "en_CA"},                        // English (Canada)
    TLocaleIDEntry{0x100C, "fr_CH"},                        // French (Switzerland)
    TLocaleIDEntry{0x1407, "de_LI"},                        // German (Liechtenstein)
    TLocaleIDEntry{0x1409, "en_NZ"},                        // English (New Zealand)
    TLocaleIDEntry{0x1809, "en_IE"},                        // English (Ireland)
    TLocaleIDEntry{kGermanPhoneBookLocaleID, "de_DE@collation=phonebook"},  // German, phone book
};

constexpr bool AscendingByID() {
  for (std::size_t I = 1; I < kLocaleIDs.size(); ++I) {
    if (kLocaleIDs[I - 1].LocaleID >= kLocaleIDs[I].LocaleID) return false;
  }
  return true;
}
static_assert(AscendingByID(), "FindLocaleID searches the table by binary search");

}  // namespace

std::span<const TLocaleIDEntry> LocaleIDTable() {
  return kLocaleIDs;
}

const TLocaleIDEntry* FindLocaleID(int32_t LocaleID) {
  const auto Found =
      std::lower_bound(kLocaleIDs.begin(), kLocaleIDs.end(), LocaleID,
                       [](const TLocaleIDEntry& Entry, int32_t ID) { return Entry.LocaleID < ID; });
  if (Found == kLocaleIDs.end() || Found->LocaleID != LocaleID) return nullptr;
  return &*Found;
}

}  // namespace kolvex
