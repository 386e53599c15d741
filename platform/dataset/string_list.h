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
  using TNotifyEvent = std::function<void(TStringList* sender)>;

  int Count() const { return static_cast<int>(FStrings.size()); }
  const std::string& Strings(int index) const { return FStrings.at(index); }
  void Put(int index, const std::string& value);
  int Add(const std::string& value);
  void Insert(int index, const std::string& value);
  void Delete(int index);
  void Clear();
  // First index of value, compared without regard to ASCII case; -1 when absent.
  int IndexOf(std::string_view value) const;

  std::string Text() const;
  void SetText(std::string_view value);

  void BeginUpdate();
  void EndUpdate();

  void Assign(const TPersistent& source) override;

  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

 private:
  // Runs change between the two notifications.
  template <class TChange>
  void Changing(TChange change);

  std::vector<std::string> FStrings;
  int FUpdateCount = 0;
};

}  // namespace kolvex
