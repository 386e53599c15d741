// What text import and export share: the rule for the field delimiter.
#pragma once

namespace kolvex {

// Whether Delimiter can separate values in a delimited text file. A line
// end or 0 would end the value, a blank is passed before each value and a
// quote character opens a quoted value, so none of them can separate.
inline bool IsUsableTextDelimiter(char Delimiter) {
  return Delimiter != 0 && Delimiter != '\r' && Delimiter != '\n' && Delimiter != ' ' &&
         Delimiter != '\'' && Delimiter != '"';
}

}  // namespace kolvex
