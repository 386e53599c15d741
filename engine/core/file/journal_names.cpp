/*
 * Classifies file names by their endings, using the extensions configured in the engine, and reads
 * process ids out of generated names. TableOfFile does the central work by stripping a journal
 * suffix and then an extension; the table and journal predicates accept a name only when that
 * leaves a table name. Nothing here touches the disk.
 */
#include "engine/core/file/journal_names.h"

#include <charconv>
#include <initializer_list>

#include "engine/core/process/data_engine.h"
#include "engine/core/text/charset_1252.h"

namespace kolvex {

namespace {

bool EndsWithNoCase(std::string_view Name, std::string_view Suffix) {
  return Name.size() >= Suffix.size() &&
         SameTextNoCase(Name.substr(Name.size() - Suffix.size()), Suffix);
}

// Name without the first of Extensions it ends with, when something is left
// before it; empty when it ends with none.
std::string_view WithoutExtension(std::string_view Name,
                                  std::initializer_list<const std::string*> Extensions) {
  // The strict size comparison rejects a name that is nothing but an extension, so a match leaves
  // at least one character.
  for (const std::string* extension : Extensions)
    if (!extension->empty() && Name.size() > extension->size() && EndsWithNoCase(Name, *extension))
      return Name.substr(0, Name.size() - extension->size());
  return {};
}

}  // namespace

// The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
bool IsPlainFileName(std::string_view Name) {
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string TableOfFile(std::string_view Name) {
  const TDataEngine& engine = GetDataEngine();
  // Rollback journals are accepted only over the three data file extensions, so this case returns
  // before the longer list below is tried.
  if (EndsWithNoCase(Name, kRollbackJournalSuffix)) {
    Name.remove_suffix(kRollbackJournalSuffix.size());
    return std::string(WithoutExtension(
        Name, {&engine.FDataExtension, &engine.FDataBackupExtension, &engine.FDataTempExtension}));
  }
  if (EndsWithNoCase(Name, kMoveJournalSuffix)) Name.remove_suffix(kMoveJournalSuffix.size());
  return std::string(WithoutExtension(
      Name,
      {&engine.FDataExtension, &engine.FIndexExtension, &engine.FBlobExtension,
       &engine.FDataBackupExtension, &engine.FIndexBackupExtension, &engine.FBlobBackupExtension,
       &engine.FDataTempExtension, &engine.FIndexTempExtension, &engine.FBlobTempExtension}));
}

bool IsFileOfTable(std::string_view Name, std::string_view TableName) {
  return IsPlainFileName(Name) && !TableName.empty() &&
         SameTextNoCase(TableOfFile(Name), TableName);
}

namespace {

// The suffix test is needed as well, because TableOfFile also gives a table name for ordinary
// table files.
bool IsJournalName(std::string_view Name, std::string_view Suffix) {
  return IsPlainFileName(Name) && EndsWithNoCase(Name, Suffix) && !TableOfFile(Name).empty();
}

}  // namespace

bool IsRollbackJournalName(std::string_view Name) {
  return IsJournalName(Name, kRollbackJournalSuffix);
}

bool IsMoveJournalName(std::string_view Name) {
  return IsJournalName(Name, kMoveJournalSuffix);
}

// Needs exactly three non-negative numbers: with '-', "12-7-3" gives 12, while "12-7", "12-7-3x"
// and a number too large for int32_t give 0.
int32_t NameProcessID(std::string_view Stem, char Separator) {
  int32_t numbers[3] = {};
  const char* at = Stem.data();
  const char* const end = Stem.data() + Stem.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at == end || *at++ != Separator)) return 0;
    const auto [next, error] = std::from_chars(at, end, numbers[i]);
    if (error != std::errc() || next == at || numbers[i] < 0) return 0;
    at = next;
  }
  return at == end ? numbers[0] : 0;
}

}  // namespace kolvex
