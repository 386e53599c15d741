/*
 * Keeps strings in the order of a locale's case-insensitive comparison, each with a number at the
 * same position in a second vector. Add and Find share one binary search, and the two partial
 * searches run the same loop with a looser comparison, so the results hold only while the items
 * are sorted under the current locale. SetLocaleID therefore sorts again after it changes the
 * locale.
 */
#include "engine/core/text/locale_string_list.h"

#include <algorithm>

#include "engine/core/base/engine_error.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

void TLocaleStringList::SetLocaleID(int32_t Value) {
  // Comparing two empty texts is a probe for whether the locale can compare at all. It runs before
  // FLocaleID changes, so a failure leaves both the locale and the order untouched.
  if (CompareLocaleStr(Value, "", "", true) == kLocaleCompareFailed) {
    RaiseEngineError(KOLVEX_CANNOTLOADLDDRV);
  }
  FLocaleID = Value;
  Sort();
}

int32_t TLocaleStringList::Add(const std::string& S, int64_t Object) {
  int32_t Index = 0;
  // On a miss Find leaves the insertion point in Index, and both vectors grow at that point to
  // stay parallel. On a match the new Object is dropped and the stored one stays.
  if (!Find(S, Index)) {
    FStrings.insert(FStrings.begin() + Index, S);
    FObjects.insert(FObjects.begin() + Index, Object);
  }
  return Index;
}

void TLocaleStringList::Sort() {
  // Positions are sorted instead of the strings, so that one permutation can reorder both vectors
  // alike.
  std::vector<int32_t> order(FStrings.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::stable_sort(order.begin(), order.end(), [this](int32_t A, int32_t B) {
    return CompareItem(FStrings[A], FStrings[B]) < 0;
  });
  std::vector<std::string> strings;
  std::vector<int64_t> objects;
  strings.reserve(order.size());
  objects.reserve(order.size());
  for (const int32_t i : order) {
    // Each position occurs once in order, so no string is read after it has been moved out.
    strings.push_back(std::move(FStrings[i]));
    objects.push_back(FObjects[i]);
  }
  FStrings = std::move(strings);
  FObjects = std::move(objects);
}

int TLocaleStringList::ComparePrefix(const std::string& Item, const std::string& S,
                                     int32_t Length) const {
  return Length <= 0 ? 0 : CompareLocaleStr(FLocaleID, Item.c_str(), S.c_str(), true, Length);
}

int TLocaleStringList::CompareItem(const std::string& Item, const std::string& S) const {
  return CompareLocaleStr(FLocaleID, Item.c_str(), S.c_str(), true);
}

// On a match the search stops there: the list holds no two equal items, so
// there is no earlier one to look for.
template <class TCompareWithItem>
bool TLocaleStringList::Search(int32_t Low, const TCompareWithItem& CompareWithItem,
                               int32_t& Index) const {
  // A start at or beyond Count() leaves nothing to search: the loop is skipped and Index becomes
  // Count().
  Low = std::clamp(Low, 0, Count());
  int32_t High = Count() - 1;
  bool Found = false;
  while (Low <= High) {
    // With items A, C, E and a search for D, Middle is 1 (C is less, Low becomes 2), then 2 (E is
    // greater, High becomes 1), and Index ends as 2, the place between C and E.
    const int32_t Middle = Low + (High - Low) / 2;
    const int Result = CompareWithItem(FStrings[Middle]);
    if (Result < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
      if (Result == 0) {
        Found = true;
        // High is already Middle - 1, so setting Low to Middle ends the loop and leaves Low on the
        // match.
        Low = Middle;
      }
    }
  }
  Index = Low;
  return Found;
}

bool TLocaleStringList::Find(const std::string& S, int32_t& Index) const {
  return Search(
      0, [&](const std::string& Item) { return CompareItem(Item, S); }, Index);
}

bool TLocaleStringList::FindUsingPartials(const std::string& S, int32_t& Index) const {
  return Search(
      0,
      [&](const std::string& Item) {
        // For "ABC*" the first 3 characters are compared; a lone "*" gives length 0 and so equals
        // every S.
        if (!Item.empty() && Item.back() == '*') {
          return ComparePrefix(Item, S, static_cast<int32_t>(Item.size()) - 1);
        }
        return CompareItem(Item, S);
      },
      Index);
}

bool TLocaleStringList::FindPartial(const std::string& S, int32_t& Index,
                                    int32_t PartialLength) const {
  // Index serves as both start and result. Search takes the start by value, so writing the result
  // cannot disturb it.
  return Search(
      Index, [&](const std::string& Item) { return ComparePrefix(Item, S, PartialLength); }, Index);
}

bool SameLocaleStringLists(int32_t LocaleID, const std::vector<std::string>* A,
                           const std::vector<std::string>* B) {
  if (A == nullptr || B == nullptr) {
    return A == B;
  }
  // The form of std::equal with both ends given also compares the lengths, so neither list is read
  // past its end.
  return std::equal(A->begin(), A->end(), B->begin(), B->end(),
                    [LocaleID](const std::string& X, const std::string& Y) {
                      return CompareLocaleStr(LocaleID, X.c_str(), Y.c_str(), true) == 0;
                    });
}

}  // namespace kolvex
