/*
 * Keeps strings in a vector and reports modifications to its listeners. Edits are handed as
 * callables to Changing, which runs them between OnChanging and OnChange while no update group is
 * open. BeginUpdate and EndUpdate move a shared counter that silences those inner notifications
 * and fires one pair around the group. SetText and Assign replace the whole content as a single
 * change.
 */
#include "platform/dataset/string_list.h"

#include <stdexcept>

namespace kolvex {

template <class TChange>
void TStringList::Changing(TChange change) {
  if (FUpdateCount == 0 && OnChanging) OnChanging(this);
  change();
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStringList::Put(int index, const std::string& value) {
  Changing([&] { FStrings.at(index) = value; });
}

int TStringList::Add(const std::string& value) {
  Insert(Count(), value);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& value) {
  if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
  Changing([&] { FStrings.insert(FStrings.begin() + index, value); });
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
  Changing([&] { FStrings.erase(FStrings.begin() + index); });
}

void TStringList::Clear() {
  if (FStrings.empty()) return;
  Changing([&] { FStrings.clear(); });
}

int TStringList::IndexOf(std::string_view value) const {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (int i = 0; i < Count(); ++i) {
    const std::string& item = FStrings[i];
    if (item.size() != value.size()) continue;
    bool same = true;
    for (size_t j = 0; j < item.size() && same; ++j) same = lower(item[j]) == lower(value[j]);
    if (same) return i;
  }
  return -1;
}

std::string TStringList::Text() const {
  std::string result;
  for (const std::string& line : FStrings) result += line + "\n";
  return result;
}

void TStringList::SetText(std::string_view value) {
  Changing([&] {
    FStrings.clear();
    size_t start = 0;
    // A break ends a line rather than starting another, so "a\n" gives one line and "a\n\nb" gives
    // "a", "" and "b".
    while (start < value.size()) {
      size_t end = value.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = value.size();
      FStrings.emplace_back(value.substr(start, end - start));
      // In "a\r\nb" the break is found at 1 and end moves on to 2, so the next line starts at 3
      // with no empty line between.
      if (end < value.size() && value[end] == '\r' && end + 1 < value.size() &&
          value[end + 1] == '\n')
        ++end;
      start = end + 1;
    }
  });
}

void TStringList::BeginUpdate() {
  if (FUpdateCount++ == 0 && OnChanging) OnChanging(this);
}

void TStringList::EndUpdate() {
  // A surplus EndUpdate is ignored, which keeps the count from going below zero.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStringList::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TStringList*>(&source);
  if (other == nullptr) return TPersistent::Assign(source);
  if (other == this) return;
  Changing([&] { FStrings = other->FStrings; });
}

}  // namespace kolvex
