#include "engine/core/text/locale_compare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "engine/core/text/charset_1252.h"
#include "engine/core/text/locale_ids.h"

namespace kolvex {
namespace {

int Sign(int Value) {
  return (Value > 0) - (Value < 0);
}

std::u16string ToUTF16(std::string_view S) {
  std::u16string Result(S.size(), u'\0');
  for (std::size_t I = 0; I < S.size(); ++I) Result[I] = kUTF16Of1252[static_cast<uint8_t>(S[I])];
  return Result;
}

// The two collators of one locale id. Data comparisons ignore accents
// (primary strength); the case-sensitive one adds the case level, so
// accents stay ignored while case still counts. Either is null when ICU
// could not open the locale.
struct TLocaleCollators {
  std::unique_ptr<icu::Collator> CaseSensitive;
  std::unique_ptr<icu::Collator> CaseInsensitive;
};

std::unique_ptr<icu::Collator> OpenCollator(const char* IcuName, bool CaseLevel) {
  UErrorCode Status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> Collator(
      icu::Collator::createInstance(icu::Locale::createCanonical(IcuName), Status));
  if (U_FAILURE(Status)) return nullptr;
  Collator->setStrength(icu::Collator::PRIMARY);
  Collator->setAttribute(UCOL_CASE_LEVEL, CaseLevel ? UCOL_ON : UCOL_OFF, Status);
  // Punctuation and symbols are compared like letters, never skipped.
  Collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, Status);
  if (U_FAILURE(Status)) return nullptr;
  return Collator;
}

// Collators are expensive to open, so each locale id's pair is opened once
// and kept for the life of the process. Opened collators are only read
// afterwards, which ICU allows from any number of threads at once.
class TCollatorCache {
 public:
  // The collator of LocaleID; nullptr when the id is not in the locale-id
  // table or ICU could not open its locale.
  const icu::Collator* Find(int32_t LocaleID, bool CaseInsensitive) {
    const TLocaleIDEntry* Entry = FindLocaleID(LocaleID);
    if (Entry == nullptr) return nullptr;
    {
      std::shared_lock Lock(FSection);
      const auto Found = FCollators.find(LocaleID);
      if (Found != FCollators.end()) return Select(Found->second, CaseInsensitive);
    }
    std::unique_lock Lock(FSection);
    auto Found = FCollators.find(LocaleID);
    if (Found == FCollators.end()) Found = FCollators.emplace(LocaleID, Open(*Entry)).first;
    return Select(Found->second, CaseInsensitive);
  }

 private:
  static const icu::Collator* Select(const TLocaleCollators& Collators, bool CaseInsensitive) {
    return CaseInsensitive ? Collators.CaseInsensitive.get() : Collators.CaseSensitive.get();
  }

  static TLocaleCollators Open(const TLocaleIDEntry& Entry) {
    return {OpenCollator(Entry.IcuName, true), OpenCollator(Entry.IcuName, false)};
  }

  std::shared_mutex FSection;
  std::map<int32_t, TLocaleCollators> FCollators;
};

TCollatorCache& CollatorCache() {
  static TCollatorCache Cache;
  return Cache;
}

int CollateUTF16(int32_t LocaleID, bool CaseInsensitive, const std::u16string& S1,
                 const std::u16string& S2) {
  const icu::Collator* Collator = CollatorCache().Find(LocaleID, CaseInsensitive);
  if (Collator == nullptr) return kLocaleCompareFailed;
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult Result =
      Collator->compare(S1.data(), static_cast<int32_t>(S1.size()), S2.data(),
                        static_cast<int32_t>(S2.size()), Status);
  if (U_FAILURE(Status)) return kLocaleCompareFailed;
  return static_cast<int>(Result);
}

// The root collation at identical strength: equal only for equal texts.
const icu::Collator* NameCollator() {
  static const std::unique_ptr<icu::Collator> Collator = [] {
    UErrorCode Status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> Root(
        icu::Collator::createInstance(icu::Locale::getRoot(), Status));
    if (U_FAILURE(Status)) return std::unique_ptr<icu::Collator>();
    Root->setStrength(icu::Collator::IDENTICAL);
    return Root;
  }();
  return Collator.get();
}

std::string UpperCaseCopy(std::string_view S) {
  std::string Result(S);
  LocaleUpperCase(0, Result);
  return Result;
}

// Unsigned byte comparison of at most Count bytes (no limit when Count is
// 0), stopping after the first terminator of either string.
int CompareBytes(const char* S1, const char* S2, int32_t Count, bool CaseInsensitive) {
  for (int32_t I = 0; Count <= 0 || I < Count; ++I) {
    uint8_t B1 = static_cast<uint8_t>(S1[I]);
    uint8_t B2 = static_cast<uint8_t>(S2[I]);
    if (CaseInsensitive) {
      B1 = kUpperCase1252[B1];
      B2 = kUpperCase1252[B2];
    }
    if (B1 != B2) return B1 < B2 ? -1 : 1;
    if (B1 == 0) break;
  }
  return 0;
}

void MapCase(char* S, const std::array<uint8_t, 256>& Table) {
  if (S == nullptr) return;
  for (; *S != '\0'; ++S) *S = static_cast<char>(Table[static_cast<uint8_t>(*S)]);
}

void MapCase(std::string& S, const std::array<uint8_t, 256>& Table) {
  for (char& C : S) C = static_cast<char>(Table[static_cast<uint8_t>(C)]);
}

// Whether a name holds ASCII letters and digits alone, as most names do.
// Upper-cased, such names order under the root collation as their bytes do:
// digits before letters, each in code order, no character ignorable, a
// proper prefix first.
bool IsPlainName(std::string_view S) {
  return std::all_of(S.begin(), S.end(), [](char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
  });
}

}  // namespace

int CompareNoCase(std::string_view S1, std::string_view S2) {
  if (IsPlainName(S1) && IsPlainName(S2)) {
    const auto upper = [](char C) { return C >= 'a' && C <= 'z' ? char(C - 'a' + 'A') : C; };
    const auto mismatch = std::mismatch(S1.begin(), S1.end(), S2.begin(), S2.end(),
                                        [&](char A, char B) { return upper(A) == upper(B); });
    if (mismatch.first == S1.end()) return mismatch.second == S2.end() ? 0 : -1;
    if (mismatch.second == S2.end()) return 1;
    return upper(*mismatch.first) < upper(*mismatch.second) ? -1 : 1;
  }
  const std::u16string U1 = ToUTF16(UpperCaseCopy(S1));
  const std::u16string U2 = ToUTF16(UpperCaseCopy(S2));
  const icu::Collator* Collator = NameCollator();
  if (Collator != nullptr) {
    UErrorCode Status = U_ZERO_ERROR;
    const UCollationResult Result =
        Collator->compare(U1.data(), static_cast<int32_t>(U1.size()), U2.data(),
                          static_cast<int32_t>(U2.size()), Status);
    if (U_SUCCESS(Status)) return static_cast<int>(Result);
  }
  // Without ICU's root data the names still need a total order.
  return Sign(U1.compare(U2));
}

int CompareLocaleChar(int32_t LocaleID, char C1, char C2) {
  if (LocaleID == 0) {
    const uint8_t B1 = static_cast<uint8_t>(C1);
    const uint8_t B2 = static_cast<uint8_t>(C2);
    return (B1 > B2) - (B1 < B2);
  }
  return CollateUTF16(LocaleID, false, ToUTF16(std::string_view(&C1, 1)),
                      ToUTF16(std::string_view(&C2, 1)));
}

int CompareLocaleStr(int32_t LocaleID, const char* S1, const char* S2, bool CaseInsensitive,
                     int32_t Count) {
  if (LocaleID == 0) return CompareBytes(S1, S2, Count, CaseInsensitive);
  const std::size_t Limit = Count > 0 ? static_cast<std::size_t>(Count) : SIZE_MAX;
  return CollateUTF16(LocaleID, CaseInsensitive, ToUTF16({S1, strnlen(S1, Limit)}),
                      ToUTF16({S2, strnlen(S2, Limit)}));
}

void LocaleUpperCase(int32_t, char* S) {
  MapCase(S, kUpperCase1252);
}
void LocaleLowerCase(int32_t, char* S) {
  MapCase(S, kLowerCase1252);
}
void LocaleUpperCase(int32_t, std::string& S) {
  MapCase(S, kUpperCase1252);
}
void LocaleLowerCase(int32_t, std::string& S) {
  MapCase(S, kLowerCase1252);
}

}  // namespace kolvex
