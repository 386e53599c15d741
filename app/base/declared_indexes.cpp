/*
 * Compares a table's indexes with those a script declares and builds the ones it lacks.
 * DeclaredIndexes cuts the script into statements and keeps each text with its table and index
 * name. MissingIndexes picks those absent from the table's definitions, and BuildIndexes executes
 * the kept texts.
 */
#include "app/base/declared_indexes.h"

#include <sstream>
#include <stdexcept>

#include "engine/components/params/kolvex_param_parser.h"
#include "engine/components/session/database.h"
#include "engine/components/table/kolvex_table.h"
#include "engine/core/text/charset_1252.h"

namespace kestrova {

namespace {

constexpr char kPrimaryIndexName[] = "Primary";

bool SameName(const std::string& a, const std::string& b) { return kolvex::SameTextNoCase(a, b); }

// The words of a statement, its "--" comment lines left out; "(" ends the
// last word and what follows is not needed.
std::vector<std::string> LeadingWords(const std::string& statement) {
  std::vector<std::string> words;
  std::istringstream lines(statement);
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line.compare(first, 2, "--") == 0) continue;
    // "ON Topics(TopicId)" gives ON and Topics even with no blank before the bracket; a line
    // without "(" is kept whole, since substr then gets npos.
    std::istringstream tokens(line.substr(0, line.find('(')));
    for (std::string word; tokens >> word;) words.push_back(word);
    if (line.find('(') != std::string::npos) break;
  }
  return words;
}

}  // namespace

std::vector<TDeclaredIndex> DeclaredIndexes(const std::string& script) {
  std::vector<TDeclaredIndex> indexes;
  kolvex::TSQLTextPosition position;
  // The parser moves position on with each call; that ends the loop, also after the continue
  // below.
  while (position.Pos <= static_cast<int32_t>(script.size())) {
    const std::string statement = kolvex::ParseSQLStatement(script, position).Text;
    const std::vector<std::string> words = LeadingWords(statement);
    if (words.empty()) continue;  // the comments after the last statement
    // The five words are CREATE, INDEX, the name, ON and the table, so "CREATE UNIQUE INDEX ..."
    // with its six is refused.
    if (words.size() != 5 || !SameName(words[0], "CREATE") || !SameName(words[1], "INDEX") ||
        !SameName(words[3], "ON"))
      throw std::invalid_argument("The index script holds a statement other than CREATE INDEX: " + statement);
    indexes.push_back({words[4], words[2], statement});
  }
  return indexes;
}

std::string ScriptTableName(const kolvex::TKolvexTable& table) {
  // "Topics.DAT" gives "Topics"; a name without a dot comes back whole.
  return table.TableName().substr(0, table.TableName().rfind('.'));
}

std::vector<std::string> TMissingIndexes::Names() const {
  std::vector<std::string> names;
  if (PrimaryKey) names.push_back(kPrimaryIndexName);
  for (const TDeclaredIndex& index : Secondary) names.push_back(index.Name);
  return names;
}

TMissingIndexes MissingIndexes(kolvex::TKolvexTable& table, const std::string& primaryKey,
                               const std::vector<TDeclaredIndex>& declared) {
  kolvex::TKolvexIndexDefs& defs = table.IndexDefs();
  // Clearing the flag makes Update list the indexes anew, not rely on an earlier listing.
  defs.SetUpdated(false);
  defs.Update();
  TMissingIndexes missing;
  // Taken as missing until a primary index on exactly this key turns up; one on other fields does
  // not count.
  missing.PrimaryKey = true;
  for (int i = 0; i < defs.Count(); ++i)
    if ((defs[i]->Options() & kolvex::ixPrimary) != 0 && SameName(defs[i]->Fields(), primaryKey))
      missing.PrimaryKey = false;
  const std::string tableName = ScriptTableName(table);
  for (const TDeclaredIndex& index : declared)
    if (SameName(index.Table, tableName) && defs.IndexOf(index.Name) < 0)
      missing.Secondary.push_back(index);
  return missing;
}

void BuildIndexes(kolvex::TKolvexDatabase& database, kolvex::TKolvexTable& table, const std::string& primaryKey,
                  const TMissingIndexes& missing) {
  if (missing.PrimaryKey) table.AddIndex("", primaryKey, kolvex::ixPrimary);
  for (const TDeclaredIndex& index : missing.Secondary) database.Execute(index.Statement);
  // The definitions listed before the build are now out of date, so the next Update must read them
  // again.
  table.IndexDefs().SetUpdated(false);
}

}  // namespace kestrova
