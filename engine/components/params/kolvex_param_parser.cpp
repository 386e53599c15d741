/*
 * Reads one SQL statement per call, replacing parameter markers with "?" and collecting their
 * names. Scan copies the text piece by piece; strings, bracketed names and comments are copied
 * whole, so a colon or semicolon inside them has no effect. ParseSQLStatement writes the end back
 * into Position, so another call with the same Position reads the next statement.
 */
#include "engine/components/params/kolvex_param_parser.h"

#include <cstddef>

namespace kolvex {
namespace {

// The unsigned cast lets bytes above 127 compare as 128 to 255; as signed characters they would be
// negative.
bool IsParamNameChar(char C) {
  const auto code = static_cast<unsigned char>(C);
  return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
         (code >= '0' && code <= '9') || code == '_' || code == '!' || code == '$' ||
         code == '@' || (code >= 128 && code <= 254);
}

// One statement's scan. FIndex is 0-based; the caller's positions are
// 1-based.
class TStatementScanner {
 public:
  // A Pos of 1 is index 0, and zero or less starts there too.
  TStatementScanner(const std::string& SQL, const TSQLTextPosition& Position)
      : FSQL(SQL),
        FIndex(static_cast<std::size_t>(Position.Pos > 0 ? Position.Pos - 1 : 0)),
        FStart(FIndex),
        FLineStart(FIndex),
        FLine(Position.Line) {}

  void Scan(TParsedStatement& Statement) {
    while (!AtEnd()) {
      SkipLayout(Statement.Text);
      if (AtEnd()) break;
      const char c = FSQL[FIndex];
      if (c == '\'' || c == '"') {
        CopyQuoted(Statement.Text);
      } else if (c == '[') {
        CopyBracketed(Statement.Text);
      } else if (c == ':') {
        ++FIndex;
        std::string name = ReadParamName();
        if (!name.empty()) Statement.ParamNames.push_back(std::move(name));
        Statement.Text += '?';
      } else if (c == ';') {
        // The semicolon is dropped and the layout after it joins this statement, so the next one
        // starts at its first real character: "select :a; next" gives the text "select ? " and,
        // from Pos 1, a new Pos of 12.
        ++FIndex;
        SkipLayout(Statement.Text);
        break;
      } else {
        Copy(Statement.Text);
      }
    }
  }

  void StoreEnd(TSQLTextPosition& Position) const {
    // Without a line break the characters read are added to the caller's column; after one, only
    // the distance from the last line's start counts.
    Position.Column = FLineBreaks ? static_cast<int32_t>(FIndex - FLineStart) + 1
                                  : Position.Column + static_cast<int32_t>(FIndex - FStart);
    Position.Pos = static_cast<int32_t>(FIndex) + 1;
    Position.Line = FLine;
  }

 private:
  bool AtEnd() const { return FIndex >= FSQL.size(); }
  bool At(char C) const { return !AtEnd() && FSQL[FIndex] == C; }
  bool AtPair(char First, char Second) const {
    return FIndex + 1 < FSQL.size() && FSQL[FIndex] == First && FSQL[FIndex + 1] == Second;
  }
  bool AtLineBreak() const { return At('\r') || At('\n'); }

  // One character, or a whole line break, which counts one line.
  void Copy(std::string& Out) {
    if (!AtLineBreak()) {
      Out += FSQL[FIndex++];
      return;
    }
    if (AtPair('\r', '\n')) Out += FSQL[FIndex++];
    Out += FSQL[FIndex++];
    ++FLine;
    FLineStart = FIndex;
    FLineBreaks = true;
  }

  // Control characters, blanks and comments, copied.
  void SkipLayout(std::string& Out) {
    for (;;) {
      if (!AtEnd() && static_cast<unsigned char>(FSQL[FIndex]) < 33) {
        Copy(Out);
      } else if (AtPair('-', '-')) {
        while (!AtEnd() && !AtLineBreak()) Copy(Out);
      } else if (AtPair('/', '*')) {
        Copy(Out);
        Copy(Out);
        while (!AtEnd() && !AtPair('*', '/')) Copy(Out);
        if (!AtEnd()) {
          Copy(Out);
          Copy(Out);
        }
      } else {
        return;
      }
    }
  }

  // A string up to its closing quote; a doubled quote stands for one.
  void CopyQuoted(std::string& Out) {
    const char quote = FSQL[FIndex];
    Copy(Out);
    while (!AtEnd()) {
      if (At(quote)) {
        Copy(Out);
        // In 'it''s' the quote after t is followed by another, which the copy below takes before
        // the loop goes on; the one after s is not, and ends the string.
        if (!At(quote)) return;
      }
      Copy(Out);
    }
  }

  void CopyBracketed(std::string& Out) {
    while (!AtEnd() && !At(']')) Copy(Out);
    if (!AtEnd()) Copy(Out);
  }

  // The name after a colon; line breaks inside a quoted or bracketed name
  // still count, though the name itself is not copied.
  std::string ReadParamName() {
    std::string name;
    if (At('"')) {
      ++FIndex;
      while (!AtEnd()) {
        if (At('"')) {
          ++FIndex;
          // Of a doubled quote the first is skipped and the second copied, so :"a""b" gives the
          // name a"b.
          if (!At('"')) return name;
        }
        Copy(name);
      }
      return name;
    }
    if (At('[')) {
      ++FIndex;
      while (!AtEnd() && !At(']')) Copy(name);
      if (!AtEnd()) ++FIndex;
      return name;
    }
    while (!AtEnd() && IsParamNameChar(FSQL[FIndex])) name += FSQL[FIndex++];
    return name;
  }

  const std::string& FSQL;
  std::size_t FIndex;
  const std::size_t FStart;
  // Counts as a line start for StoreEnd only once FLineBreaks is set, since a scan may begin in
  // the middle of a line.
  std::size_t FLineStart;
  int32_t FLine;
  bool FLineBreaks = false;
};

}  // namespace

TParsedStatement ParseSQLStatement(const std::string& SQL, TSQLTextPosition& Position) {
  TParsedStatement statement;
  // Saved before StoreEnd overwrites Position.
  statement.FirstLine = Position.Line;
  statement.FirstColumn = Position.Column;
  TStatementScanner scanner(SQL, Position);
  scanner.Scan(statement);
  scanner.StoreEnd(Position);
  return statement;
}

}  // namespace kolvex
