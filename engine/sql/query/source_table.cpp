#include "engine/sql/query/source_table.h"

#include <algorithm>

#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

std::string TableNameOf(std::string_view WrittenName) {
  return ExtractFileNameNoExt(WrittenName, GetDataEngine().FDataExtension);
}

void TSourceTable::SetTableName(std::string_view Value) {
  std::string Name(Value);
  std::replace(Name.begin(), Name.end(), '/', '\\');
  if (Name == FTableName) return;
  if (ContainsPathInfo(Name)) {
    const std::size_t NamePos = Name.find_last_of("\\:") + 1;
    const std::string Path = Name.substr(0, NamePos);
    FDirectoryName = IsMemoryDatabaseName(Path) ? "Memory" : RemoveTrailingBackslashes(Path);
  } else {
    FDirectoryName.clear();
  }
  FTableName = TableNameOf(Name);
  if (FAliasName.empty()) FAliasName = FTableName;
}

}  // namespace kolvex
