#include "platform/dataset/string_list.h"

#include <stdexcept>

namespace kolvex {

template <class TChange>
void TStringList::Changing(TChange Change) {
  if (FUpdateCount == 0 && OnChanging) OnChanging(this);
  Change();
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStringList::Put(int Index, const std::string& Value) {
  Changing([&] { FStrings.at(Index) = Value; });
}

int TStringList::Add(const std::string& Value) {
  Insert(Count(), Value);
  return Count() - 1;
}

void TStringList::Insert(int Index, const std::string& Value) {
  if (Index < 0 || Index > Count()) throw std::out_of_range("List index out of bounds");
  Changing([&] { FStrings.insert(FStrings.begin() + Index, Value); });
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
  Changing([&] { FStrings.erase(FStrings.begin() + Index); });
}

void TStringList::Clear() {
  if (FStrings.empty()) return;
  Changing([&] { FStrings.clear(); });
}

int TStringList::IndexOf(std::string_view Value) const {
  auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
  for (int I = 0; I < Count(); ++I) {
    const std::string& Item = FStrings[I];
    if (Item.size() != Value.size()) continue;
    bool Same = true;
    for (size_t J = 0; J < Item.size() && Same; ++J) Same = Lower(Item[J]) == Lower(Value[J]);
    if (Same) return I;
  }
  return -1;
}

std::string TStringList::Text() const {
  std::string Result;
  for (const std::string& Line : FStrings) Result += Line + "\n";
  return Result;
}

void TStringList::SetText(std::string_view Value) {
  Changing([&] {
    FStrings.clear();
    size_t Start = 0;
    while (Start < Value.size()) {
      size_t End = Value.find_first_of("\r\n", Start);
      if (End == std::string_view::npos) End = Value.size();
      FStrings.emplace_back(Value.substr(Start, End - Start));
      if (End < Value.size() && Value[End] == '\r' && End + 1 < Value.size() &&
          Value[End + 1] == '\n')
        ++End;
      Start = End + 1;
    }
  });
}

void TStringList::BeginUpdate() {
  if (FUpdateCount++ == 0 && OnChanging) OnChanging(this);
}

void TStringList::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStringList::Assign(const TPersistent& Source) {
  const auto* Other = dynamic_cast<const TStringList*>(&Source);
  if (Other == nullptr) return TPersistent::Assign(Source);
  if (Other == this) return;
  Changing([&] { FStrings = Other->FStrings; });
}

}  // namespace kolvex
