// The names of the engine's journals, and the names a journal found in a
// folder may hold.
//
// A journal is read from a database folder that may have come from
// elsewhere (a copy, a downloaded update), and the names it holds are those
// of files that recovery deletes or moves. So a name taken from a journal
// is used only when it is a plain file name of the journal's own folder,
// and a file of the table (or tables) that the journal belongs to: the
// journal's readers refuse one that holds anything else, as damaged, and
// act on none of it.
//
// The files of a table T are T followed by one of the engine's table file
// extensions (data, index or BLOB, under the normal, backup or temporary
// extension); the move journal of one of those (kMoveJournalSuffix after
// it); and the rollback journal of a data file (kRollbackJournalSuffix after
// the normal, backup or temporary data extension). Names are compared
// without regard to letter case, as the file layer finds them on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

inline constexpr std::string_view kMoveJournalSuffix = ".mvj";
inline constexpr std::string_view kRollbackJournalSuffix = ".rbj";

// Whether Name names a file of the folder it is read in: not empty, neither
// "." nor "..", and with no "/", "\" or NUL in it.
bool IsPlainFileName(std::string_view Name);

// The table whose file Name is, as Name spells it; empty when Name is no
// table's file.
std::string TableOfFile(std::string_view Name);

// Whether Name is a plain file name of the table TableName's.
bool IsFileOfTable(std::string_view Name, std::string_view TableName);

// Whether Name is a plain file name of a table's rollback journal, or of a
// move journal of a table's file.
bool IsRollbackJournalName(std::string_view Name);
bool IsMoveJournalName(std::string_view Name);

// The process id leading Stem when it has the form <pid>S<tid>S<n> of
// three decimal numbers with the Separator S between them (the temporary
// names of the file registry take "-", a database's temporary table names
// "_"); 0 for any other stem.
int32_t NameProcessID(std::string_view Stem, char Separator);

}  // namespace kolvex
