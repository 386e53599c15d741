// A list of strings with change notification.
//
// OnChanging fires before and OnChange after every change, once per
// outermost BeginUpdate/EndUpdate pair when changes are grouped. Text joins
// the lines with "\n"; setting it splits at "\n", "\r\n" or "\r".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/component.h"

namespace kolvex {

class TStringList : public TPersistent {
 public:
  using TNotifyEvent = std::function<void(TStringList* Sender)>;

  int Count() const { return static_cast<int>(FStrings.size()); }
  const std::string& Strings(int Index) const { return FStrings.at(Index); }
  void Put(int Index, const std::string& Value);
  int Add(const std::string& Value);
  void Insert(int Index, const std::string& Value);
  void Delete(int Index);
  void Clear();
  // First index of Value, compared without regard to ASCII case; -1 when absent.
  int IndexOf(std::string_view Value) const;

  std::string Text() const;
  void SetText(std::string_view Value);

  void BeginUpdate();
  void EndUpdate();

  void Assign(const TPersistent& Source) override;

  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

 private:
  // Runs Change between the two notifications.
  template <class TChange>
  void Changing(TChange Change);

  std::vector<std::string> FStrings;
  int FUpdateCount = 0;
};

}  // namespace kolvex
