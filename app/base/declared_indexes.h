// The indexes the program's tables are declared with, and their rebuilding
// on a table whose index file was lost.
//
// The engine meets a missing or unreadable index file by making a new one
// that holds only an automatic primary index on the record number: the
// table opens, but every look-up by its key fails and every search scans.
// Since the new file is sound, later opens no longer tell anything was
// lost. So each table is compared with its declaration at every start:
// its primary key (the key the data module looks rows up by) and the
// secondary indexes of the schema's index script (kIndexScript, the script
// the data folder's tables were given their indexes by). What is missing
// is built again from the records, the primary key first.
//
// Errors: the engine's (the table held by another copy of the program, a
// read-only file, rows that break the key) arrive as EKolvexEngineError;
// the table is then as it was. Rebuilding needs the table to itself.
// Threading: GUI thread only.
#pragma once

#include <string>
#include <vector>

namespace kolvex {
class TKolvexDatabase;
class TKolvexTable;
}  // namespace kolvex

namespace kestrova {

// The schema's index script, built into the program.
extern const char kIndexScript[];

// One secondary index of the script: its table, its name and the
// statement that creates it.
struct TDeclaredIndex {
  std::string Table;
  std::string Name;
  std::string Statement;
};

// The secondary indexes script declares, in the script's order. Throws
// std::invalid_argument on a statement that is not
// "CREATE INDEX name ON table (...)".
std::vector<TDeclaredIndex> DeclaredIndexes(const std::string& script);

// The name the script gives table: its TableName without the data file's
// extension.
std::string ScriptTableName(const kolvex::TKolvexTable& table);

// What a table lacks of its declaration.
struct TMissingIndexes {
  bool PrimaryKey = false;
  std::vector<TDeclaredIndex> Secondary;

  bool Empty() const { return !PrimaryKey && Secondary.empty(); }
  // "Primary" for the primary index, then the secondary indexes' names.
  std::vector<std::string> Names() const;
};

// What table (closed; its TableName set) lacks of the primary index on
// primaryKey and of the secondary indexes of declared on it (table names
// compare without regard to case). Reads the table's definitions only
// (shared).
TMissingIndexes MissingIndexes(kolvex::TKolvexTable& table, const std::string& primaryKey,
                               const std::vector<TDeclaredIndex>& declared);

// Builds the missing indexes on table (closed, on database) from its
// records, the primary index first. Needs the table to itself.
void BuildIndexes(kolvex::TKolvexDatabase& database, kolvex::TKolvexTable& table, const std::string& primaryKey,
                  const TMissingIndexes& missing);

}  // namespace kestrova
