#include "app/shell/topic_sql_check.h"

#include <cctype>
#include <exception>
#include <string_view>

#include "engine/components/params/kolvex_param_parser.h"
#include "engine/components/query/kolvex_query.h"

namespace kestrova {

namespace {

bool HoldsSeveralStatements(const std::string& sql) {
  kolvex::TSQLTextPosition position;
  kolvex::ParseSQLStatement(sql, position);
  return position.Pos <= static_cast<int32_t>(sql.size());
}

// A line comment ends where the engine's lexer ends it: at CR, LF or NUL.
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// The end of the string constant, quoted or bracketed name or comment that
// starts at i, or i itself when none starts there.
size_t SkipQuotedOrComment(const std::string& sql, size_t i) {
  const auto endAfter = [&](const std::string& closing, size_t from) {
    const size_t end = sql.find(closing, from);
    return end == std::string::npos ? sql.size() : end + closing.size();
  };
  switch (sql[i]) {
    case '\'':
    case '"': {
      // A doubled quote stands for one and continues the text.
      size_t end = i;
      do end = endAfter(std::string(1, sql[i]), end + 1);
      while (end < sql.size() && sql[end] == sql[i]);
      return end;
    }
    case '[':
      return endAfter("]", i + 1);
    case '-':
      if (sql.compare(i, 2, "--") != 0) return i;
      for (i += 2; i < sql.size() && !IsLineEnd(sql[i]);) ++i;
      return i;
    case '/':
      return sql.compare(i, 2, "/*") == 0 ? endAfter("*/", i + 2) : i;
    default:
      return i;
  }
}

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool HoldsPathCharacter(std::string_view text) { return text.find_first_of("\\/:") != std::string_view::npos; }

// What of the text the engine would take for a table outside the data
// folder or for a table it writes: a name in double quotes or brackets
// that holds a path ("\", "/" or a drive's ":"), a "\" joining a folder or
// the in-memory database to a name, or the keyword INTO (a SELECT ... INTO
// writes a table, and creates it as soon as it is prepared). String
// constants and comments are passed over. Such a text is refused unread:
// preparing it would already open the other folder (and make its lock
// file) or create the table.
std::optional<std::string> ReachBeyondTheDataFolder(const std::string& sql) {
  constexpr char kOtherFolder[] = "the statement names a table outside the data folder";
  size_t i = 0;
  while (i < sql.size()) {
    if (const size_t skipped = SkipQuotedOrComment(sql, i); skipped != i) {
      if ((sql[i] == '"' || sql[i] == '[') && HoldsPathCharacter(std::string_view(sql).substr(i, skipped - i)))
        return kOtherFolder;
      i = skipped;
      continue;
    }
    if (sql[i] == '\\') return kOtherFolder;
    if (!IsWordCharacter(sql[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < sql.size() && IsWordCharacter(sql[end])) ++end;
    std::string word = sql.substr(i, end - i);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "INTO") return "the statement writes into a table";
    i = end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PrepareSingleSelect(kolvex::TKolvexQuery& query) {
  const std::string sql = query.SQL().Text();
  if (HoldsSeveralStatements(sql)) return "the text holds more than one statement";
  if (std::optional<std::string> fault = ReachBeyondTheDataFolder(sql)) return fault;
  try {
    query.Prepare();
  } catch (const std::exception& error) {
    return error.what();
  }
  if (query.SQLStatementType() == kolvex::stSelect) return std::nullopt;
  query.UnPrepare();
  return "the statement is not a SELECT";
}

}  // namespace kestrova
