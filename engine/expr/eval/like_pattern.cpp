#include "engine/expr/eval/like_pattern.h"

#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

namespace {

// The rest of the pattern matches any rest of the value: one or more "%"
// and nothing else, or under a locale a text its collation takes for "%"
// (such as "%" with ignorable characters).
bool IsLoneStar(int32_t LocaleID, const char* Pattern) {
  if (*Pattern != '%') return LocaleID != 0 && CompareLocaleStr(LocaleID, Pattern, "%", false) == 0;
  while (*Pattern == '%') ++Pattern;
  return *Pattern == '\0' ||
         (LocaleID != 0 && CompareLocaleStr(LocaleID, Pattern - 1, "%", false) == 0);
}

}  // namespace

bool MatchLikePattern(int32_t LocaleID, const char* Value, const char* Pattern, char Escape) {
  // Under a locale the character steps never pass a terminator; under locale
  // 0 the loop below only steps over characters that are not the terminator.
  const bool MultiByte = LocaleID != 0;
  bool StarSet = false;
  const char* StarPattern = nullptr;
  const char* StarValue = nullptr;
  // Returns to the last "%" with the value one character further on.
  const auto RetryStar = [&] {
    Pattern = StarPattern;
    Value = StarValue;
    StarSet = false;
    NextCharPtr(MultiByte, Value);
  };
  for (;;) {
    if (IsLoneStar(LocaleID, Pattern)) return true;
    if (*Value == '\0' && *Pattern != '\0') {
      if (!StarSet) return false;
      RetryStar();
      continue;
    }
    if (*Value == '\0' && *Pattern == '\0') return true;
    bool Escaped = false;
    if (Escape != '\0' && *Pattern == Escape) {
      Escaped = true;
      NextCharPtr(MultiByte, Pattern);
    }
    if (!Escaped && *Pattern == '%') {
      StarPattern = Pattern;
      StarValue = Value;
      NextCharPtr(MultiByte, Pattern);
      StarSet = true;
    } else if ((!Escaped && *Pattern == '_') || CompareMBCSChar(LocaleID, Value, Pattern) == 0) {
      NextCharPtr(MultiByte, Value);
      NextCharPtr(MultiByte, Pattern);
    } else if (StarSet) {
      RetryStar();
    } else {
      return false;
    }
  }
}

}  // namespace kolvex
