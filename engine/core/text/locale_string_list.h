// A sorted list of strings ordered by a locale's comparison without regard
// to case, and the comparison of two string lists under a locale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

// Items are kept in ascending order under the list's locale (0: the bytes of
// the upper-case texts), and an item that compares equal to one already in
// the list is not added again. Searches use binary search, so they rely on
// that order.
class TLocaleStringList {
 public:
  // An empty list under locale 0.
  TLocaleStringList() = default;

  int32_t LocaleID() const { return FLocaleID; }
  // Changes the locale and re-sorts the items under it. Raises
  // KOLVEX_CANNOTLOADLDDRV, leaving the list as it was, when the locale has
  // no comparison.
  void SetLocaleID(int32_t Value);

  int32_t Count() const { return static_cast<int32_t>(FStrings.size()); }
  const std::string& operator[](int32_t Index) const { return FStrings[Index]; }
  const std::vector<std::string>& Strings() const { return FStrings; }

  // Inserts S, with Object as its associated number, at its place; when an
  // equal item is there already the list stays as it is. Returns the position
  // of S or of the equal item.
  int32_t Add(const std::string& S, int64_t Object = 0);
  void Clear() {
    FStrings.clear();
    FObjects.clear();
  }
  // The number associated with the item at Index (a word's count or position).
  int64_t Objects(int32_t Index) const { return FObjects[Index]; }
  void SetObject(int32_t Index, int64_t Value) { FObjects[Index] = Value; }
  // Sorts the items under the locale, without regard to case (equal items
  // keep their order).
  void Sort();

  // Binary search for S. True when an item compares equal; Index is then its
  // position, else the position where S would be inserted.
  bool Find(const std::string& S, int32_t& Index) const;
  // The same, but an item ending with "*" equals every S that starts with the
  // item's text before the "*" (ABC* finds abcdef).
  bool FindUsingPartials(const std::string& S, int32_t& Index) const;
  // The same as Find over the items from the position in Index on entry to
  // the end, comparing only the first PartialLength characters of each.
  bool FindPartial(const std::string& S, int32_t& Index, int32_t PartialLength) const;

 private:
  // Compares Item with S over at most Length characters of each (Length
  // <= 0: none, so they are equal), under the locale and without case.
  int ComparePrefix(const std::string& Item, const std::string& S, int32_t Length) const;
  int CompareItem(const std::string& Item, const std::string& S) const;
  template <class TCompareWithItem>
  bool Search(int32_t Low, const TCompareWithItem& CompareWithItem, int32_t& Index) const;

  int32_t FLocaleID = 0;
  std::vector<std::string> FStrings;
  std::vector<int64_t> FObjects;  // parallel to FStrings
};

// Whether A and B hold the same items in the same order, each pair equal
// under LocaleID without regard to case. False when only one list is given
// or the counts differ; true when neither is given.
bool SameLocaleStringLists(int32_t LocaleID, const std::vector<std::string>* A,
                           const std::vector<std::string>* B);

}  // namespace kolvex
