// The engine's locale list and regional formats.
#include <algorithm>

#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/locale_ids.h"

namespace kolvex {

namespace {

// A locale is installed when ICU can open a collator for it.
bool HasCollator(int32_t LocaleID) {
  return CompareLocaleChar(LocaleID, 'a', 'b') != kLocaleCompareFailed;
}

}  // namespace

// Takes from the ID table the locales that have a collator, sorts them and puts the ANSI entry in
// front. Entries are appended to whatever List already holds.
void TDataEngine::PopulateLocales(std::vector<std::unique_ptr<TDataLocale>>& List) {
  for (const TLocaleIDEntry& entry : LocaleIDTable()) {
    if (HasCollator(entry.LocaleID))
      List.push_back(std::make_unique<TDataLocale>(entry.LocaleID, entry.Name, entry.ShortName));
  }
  // The sort must come before the insert below, or the ANSI entry would be moved to its place by
  // name. Entries with equal names keep their table order.
  std::stable_sort(List.begin(), List.end(),
                   [](const auto& A, const auto& B) { return A->Name() < B->Name(); });
  List.insert(List.begin(), std::make_unique<TDataLocale>(0, "ANSI Standard", "ANSI"));
}

const std::vector<std::unique_ptr<TDataLocale>>& TDataEngine::LocaleList() const {
  // An engine without FLocales gets this shared empty list, in which lookups find nothing, not
  // even locale 0.
  static const std::vector<std::unique_ptr<TDataLocale>> kNone;
  if (FLocales == nullptr) return kNone;
  // The first caller builds the list and callers on other threads wait for it, so nobody sees a
  // half-filled or unsorted list.
  std::call_once(FLocales->Built, [this] { PopulateLocales(FLocales->List); });
  return FLocales->List;
}

// The list owns the result; callers must not delete it. An unknown id gives nullptr.
TDataLocale* TDataEngine::FindLocale(int32_t LocaleID) const {
  for (const auto& locale : LocaleList())
    if (locale->ID() == LocaleID) return locale.get();
  return nullptr;
}

// Answers from the ID table and one collator probe, without building the list. Locale 0 is
// accepted without either.
bool TDataEngine::IsValidLocale(int32_t LocaleID) const {
  return LocaleID == 0 || (FindLocaleID(LocaleID) != nullptr && HasCollator(LocaleID));
}

bool TDataEngine::IsValidLocaleConstant(const std::string& LocaleConstant) const {
  const auto& locales = LocaleList();
  return std::any_of(locales.begin(), locales.end(), [&](const auto& locale) {
    return CompareNoCase(locale->Name(), LocaleConstant) == 0;
  });
}

// A result of 0 is ambiguous: it stands for "ANSI Standard" and for an unknown name alike.
// IsValidLocaleConstant tells the two apart.
int32_t TDataEngine::ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
  for (const auto& locale : LocaleList())
    if (CompareNoCase(locale->Name(), LocaleConstant) == 0) return locale->ID();
  return 0;
}

std::string TDataEngine::ConvertIDToLocaleConstant(int32_t LocaleID) const {
  const TDataLocale* locale = FindLocale(LocaleID);
  return locale ? locale->Name() : "";
}

const TLocaleCharMap& TDataEngine::GetLocaleCharMap(int32_t LocaleID) {
  if (LocaleID != 0)
    if (TDataLocale* locale = FindLocale(LocaleID)) return locale->GetCharMap();
  // Locale 0's map, the identity, for locale 0 and for an id not in the
  // list: known without building the list, which a table of locale 0 never
  // needs.
  static constexpr TLocaleCharMap kIdentity = [] {
    TLocaleCharMap map{};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
    return map;
  }();
  return kIdentity;
}

std::vector<std::pair<std::string, int32_t>> TDataEngine::GetLocaleNames() const {
  std::vector<std::pair<std::string, int32_t>> names;
  for (const auto& locale : LocaleList()) names.emplace_back(locale->Name(), locale->ID());
  return names;
}

TLocaleSettings TDataEngine::GetDefaultLocaleSettings(int32_t LocaleID) {
  return DefaultLocaleSettings(LocaleID);
}

namespace {

// The three integer fields travel as one byte each.
TLocaleSettings WithByteFields(TLocaleSettings Settings) {
  // Each cast keeps the low byte, so 258 becomes 2. Narrowing on both get and set gives callers
  // values from 0 to 255 only.
  Settings.CurrencyFormat = static_cast<uint8_t>(Settings.CurrencyFormat);
  Settings.NegCurrFormat = static_cast<uint8_t>(Settings.NegCurrFormat);
  Settings.CurrencyDecimals = static_cast<uint8_t>(Settings.CurrencyDecimals);
  return Settings;
}

}  // namespace

TLocaleSettings TDataEngine::GetLocaleSettings() const {
  // The copy is made under the lock, so a reader never gets a mix of old and new settings.
  std::lock_guard lock(FLocaleSection);
  return WithByteFields(FLocaleSettings);
}

void TDataEngine::SetLocaleSettings(const TLocaleSettings& NewLocaleSettings) {
  std::lock_guard lock(FLocaleSection);
  FLocaleSettings = WithByteFields(NewLocaleSettings);
}

}  // namespace kolvex
