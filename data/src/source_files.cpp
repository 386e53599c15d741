/*
 * Loads source text whole and cuts it into SQL statements or tab-separated records, working on
 * strings so that both parsers can run without a file. Both go line by line and share TrimmedLine
 * to recognise blank lines. Errors are raised rather than returned, so a caller never receives a
 * partial list.
 */
#include "data/src/source_files.h"

#include <fstream>
#include <sstream>

#include "data/src/data_build_error.h"

namespace kestrova::data {

namespace {

std::string TrimmedLine(const std::string& Line) {
  const auto first = Line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = Line.find_last_not_of(" \t\r");
  return Line.substr(first, last - first + 1);
}

}  // namespace

std::string ReadSourceFile(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  if (!file) throw EDataBuildError("Cannot read " + Path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> SplitSqlScript(const std::string& Script) {
  std::vector<std::string> statements;
  std::string current;
  std::istringstream lines(Script);
  for (std::string line; std::getline(lines, line);) {
    const std::string trimmed = TrimmedLine(line);
    // The test uses the trimmed line, so indented comments are dropped too, even between the lines
    // of one statement.
    if (trimmed.starts_with("--")) continue;
    current += (current.empty() ? "" : "\n") + trimmed;
    if (trimmed.ends_with(";")) {
      // Removes the semicolon, which is the last character because the line was trimmed before it
      // was added.
      current.pop_back();
      if (!TrimmedLine(current).empty()) statements.push_back(TrimmedLine(current));
      current.clear();
    }
  }
  // Text left over here never met its closing semicolon.
  if (!TrimmedLine(current).empty())
    throw EDataBuildError("The script ends inside a statement: " + TrimmedLine(current));
  return statements;
}

std::vector<std::vector<std::string>> ReadTabSeparated(const std::string& Text,
                                                       std::size_t FieldCount,
                                                       const std::string& Source) {
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(Text);
  int lineNumber = 0;
  for (std::string line; std::getline(lines, line);) {
    // Skipped lines count as well, so the number in an error matches the file.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Trimming removes tabs too, so a line of nothing but tabs is skipped as blank and not read as
    // empty fields.
    if (TrimmedLine(line).empty() || line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    // For "a\tb" the loop stores "a" and moves start to 2, and the line after it stores "b". A
    // trailing tab therefore yields an empty last field.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != FieldCount)
      throw EDataBuildError(Source + " line " + std::to_string(lineNumber) + ": " +
                            std::to_string(fields.size()) + " fields where " +
                            std::to_string(FieldCount) + " belong");
    records.push_back(std::move(fields));
  }
  return records;
}

}  // namespace kestrova::data
