#include "app/shell/topic_sql_check.h"

#include <cctype>
#include <exception>

#include "engine/components/params/kolvex_param_parser.h"
#include "engine/components/query/kolvex_query.h"

namespace kestrova {

namespace {

bool HoldsSeveralStatements(const std::string& sql) {
  kolvex::TSQLTextPosition position;
  kolvex::ParseSQLStatement(sql, position);
  return position.Pos <= static_cast<int32_t>(sql.size());
}

// The end of the quoted text, bracketed name or comment that starts at i,
// or i itself when none starts there.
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
      return sql.compare(i, 2, "--") == 0 ? endAfter("\n", i + 2) : i;
    case '/':
      return sql.compare(i, 2, "/*") == 0 ? endAfter("*/", i + 2) : i;
    default:
      return i;
  }
}

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The keyword INTO outside quotes and comments: a SELECT ... INTO writes a
// table, and creates it as soon as it is prepared, so it is refused unread.
bool NamesATargetTable(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size()) {
    if (const size_t skipped = SkipQuotedOrComment(sql, i); skipped != i) {
      i = skipped;
      continue;
    }
    if (!IsWordCharacter(sql[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < sql.size() && IsWordCharacter(sql[end])) ++end;
    std::string word = sql.substr(i, end - i);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "INTO") return true;
    i = end;
  }
  return false;
}

}  // namespace

std::optional<std::string> PrepareSingleSelect(kolvex::TKolvexQuery& query) {
  const std::string sql = query.SQL().Text();
  if (HoldsSeveralStatements(sql)) return "the text holds more than one statement";
  if (NamesATargetTable(sql)) return "the statement writes into a table";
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
