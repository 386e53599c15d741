// Cuts one statement out of an SQL text and turns its named parameters into
// the engine's positional "?" markers.
//
// A parameter is ":" followed by a name: a run of letters, digits and
// "_!$@" and characters 128-254 (only the low eight bits of a character
// count), or a name in double quotes (a doubled quote stands for one), or a
// name in brackets. Every ":" becomes "?", also one with no name after it.
// A colon inside a quoted string, a bracketed name or a comment ("--" to the
// end of the line, "/*" to "*/") is text and is copied as it stands.
//
// A statement ends at ";" outside strings and comments: the semicolon is
// dropped, and the layout and comments after it belong to this statement,
// so the next one starts at its first word.
//
// Positions: Pos is 1-based into the text. Line and Column say where the
// scan stands; line breaks (LF, CR, or CR LF, counted once) are counted
// everywhere, inside strings, brackets and comments too, so positions after
// a multi-line literal stay right. On a line that the statement does not
// leave, Column moves on from where the statement began.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

struct TSQLTextPosition {
  int32_t Pos = 1;
  int32_t Line = 1;
  int32_t Column = 1;
};

struct TParsedStatement {
  // The statement text with "?" for each parameter, without its ";".
  std::string Text;
  // The non-empty parameter names in order of occurrence, repeats included.
  std::vector<std::string> ParamNames;
  // Where the statement began.
  int32_t FirstLine = 1;
  int32_t FirstColumn = 1;
};

// Scans one statement from Position, which then stands where the next one
// begins (past the end of SQL when there is none).
TParsedStatement ParseSQLStatement(const std::string& SQL, TSQLTextPosition& Position);

}  // namespace kolvex
