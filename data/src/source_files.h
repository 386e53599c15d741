// Reading the hand-written sources of the data folder: whole files, SQL
// scripts split into statements, and tab-separated tables.
#pragma once

#include <string>
#include <vector>

namespace kestrova::data {

// The bytes of Path; raises EDataBuildError when it cannot be read.
std::string ReadSourceFile(const std::string& Path);

// The statements of a script: each ends with ";" at the end of a line;
// lines starting with "--" are comments; blank statements are dropped.
std::vector<std::string> SplitSqlScript(const std::string& Script);

// The records of a tab-separated text: one per line, fields split at tabs;
// blank lines and lines starting with "#" are skipped. Every record must
// have FieldCount fields (EDataBuildError naming Source and the line).
std::vector<std::vector<std::string>> ReadTabSeparated(const std::string& Text,
                                                       std::size_t FieldCount,
                                                       const std::string& Source);

}  // namespace kestrova::data
