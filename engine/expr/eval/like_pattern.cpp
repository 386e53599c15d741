#include "engine/expr/eval/like_pattern.h"

#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

namespace {

// The rest of the pattern is exactly "%", the one rest that matches an empty
// rest of the value: under locale 0 a byte test, under a locale its
// collation (which may also take "%" with ignorable characters for "%").
// A longer run of "%" is no such rest: it is matched "%" by "%", and the
// value must then hold one more character.
bool IsLoneStar(int32_t LocaleID, const char* Pattern) {
  if (LocaleID == 0) return Pattern[0] == '%' && Pattern[1] == '\0';
  return CompareLocaleStr(LocaleID, Pattern, "%", false) == 0;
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
