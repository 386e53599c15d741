// Files written under other names beside the files they are to replace, and
// moved onto those names together once every one of them is complete.
//
// A staged file's name is one of the registry's temporary names, with the
// engine's temporary extension, in the target's folder, so that a process
// that dies while writing leaves only files that a later open of the folder
// knows to remove (TFileRegistry::RemoveStaleTempFiles). A file written
// under a name of its own (a temporary table's) can be adopted instead. The
// first file of the set is its principal one (a table's data file): it moves
// last, so that wherever it exists under its own name the others are
// complete too.
//
// Where the move replaces files that exist, or moves more than one file, it
// is first written down in a move journal beside the principal target (its
// name with kMoveJournalSuffix), and the journal goes once every file has
// moved. A
// process that dies part-way leaves the journal, and whoever next opens the
// table or the folder finishes the move from it (FinishInterruptedMove), so
// that the set is never found mixed: before the journal exists the old
// files are whole, after it the new ones are.
//
// A set can also give existing files new names (a table renamed): the
// files then keep their names when the move does not happen, and the
// journal is written under the principal file's old name too, so that an
// open of either name finds the move and finishes it. Each of the two
// journals lists both names as files that go once the moves are done.
//
// A journal names only plain file names of its folder (journal_names.h):
// the files of its table (the principal file's name without its
// extension), those of the other table whose journal it lists as a file
// that goes (a rename's), and, as files to move, the names the engine
// stages files under (the registry's temporary names, or those of a table
// rebuilt under a temporary table name, which ReplaceTable adopts). A
// journal holding any other name did not come from a move of the engine's:
// no move of it is made, and whoever would finish it raises instead.
#pragma once

#include <string>
#include <vector>

#include "engine/core/file/journal_names.h"

namespace kolvex {

class THeldFiles;

class TStagedFiles {
 public:
  // Files of the folder Directory (with its trailing separator), physical or
  // in memory.
  TStagedFiles(std::string Directory, bool InMemory);
  // Deletes every staged or adopted file that was not moved into place and
  // whose move no journal holds; the caller has closed them.
  ~TStagedFiles();
  TStagedFiles(const TStagedFiles&) = delete;
  TStagedFiles& operator=(const TStagedFiles&) = delete;

  // A new temporary name for the file that is to become TargetName; on disk
  // it exists already, empty, so that no one else takes it. Raises
  // KOLVEX_OSEACCES naming TargetName when no name is free.
  std::string Stage(const std::string& TargetName);
  // Takes the complete file ExistingName, of the same folder, as the one
  // that is to become TargetName.
  void Adopt(const std::string& ExistingName, const std::string& TargetName);
  // The existing file ExistingName, of the same folder, is to take the name
  // TargetName; it stays under its own name when the move does not happen.
  void Rename(const std::string& ExistingName, const std::string& TargetName);
  // TargetName, when it exists, is to go with the move (a file the new set
  // does not have).
  void Discard(const std::string& TargetName);

  // Gives every staged file, closed by now, its target's name: the principal
  // one last. Targets that exist, and files renamed, are first held
  // exclusively (held_files.h), which fails unless no other open has any of
  // them and keeps every other open out until they are replaced; their
  // replacement is journaled. A failure of the system's rename part-way
  // leaves the journal, which the next open of the table by another
  // process, or of the folder, finishes.
  void MoveIntoPlace();
  // The same, with the files Held holds already (a caller's, held before
  // its first change) held on by it; those it takes stay held there too.
  void MoveIntoPlace(THeldFiles& Held);

 private:
  struct TStagedFile {
    std::string TemporaryName;  // empty for a discarded target
    std::string TargetName;
    bool Renamed = false;  // an existing file of its own, kept when not moved
  };

  // The names of the move's journal, in the order they are written: the
  // principal file's own when it is renamed, then the principal target's.
  // They go in the reverse order: a journal that outlives its move is the
  // one under the old name, which a new table of that name finishes (and so
  // removes) before it creates its files, never one that would move them.
  std::vector<std::string> JournalNames() const;
  // Writes the journal of the moves of Files, durably, under JournalName;
  // after the moves it lists every name in JournalNames as a file to go.
  void WriteJournal(const std::vector<TStagedFile>& Files, const std::vector<std::string>& Names,
                    const std::string& JournalName) const;
  // Makes the contents of every staged file of Files durable.
  void FlushStagedFiles(const std::vector<TStagedFile>& Files) const;
  // Gives File's staged file its target's name, or deletes the target of a
  // discard; the target is held when it exists.
  void ReplaceFile(const TStagedFile& File) const;

  std::string FDirectory;
  bool FInMemory;
  std::vector<TStagedFile> FFiles;  // in the order staged
};

// Gives the existing file OldName the name SecondName too, replacing a file
// of that name, so that it stays whole there once a move replaces it under
// its own. In memory, where no other process sees the moment between, it is
// renamed instead. Raises the system's error naming SecondName.
void KeepUnderSecondName(const std::string& OldName, const std::string& SecondName, bool InMemory);

// Finishes the move that the journal of the principal file PrincipalName
// (the principal target, or the principal file renamed) records, when there
// is one and the process that wrote it is gone (a live writer holds the old
// files exclusively until it is done). Raises the
// system's error, naming the file, when a recorded move fails; the journal
// then stays for the next attempt. A journal that names a file it must not
// raises KOLVEX_FILECORRUPT, naming its table, with nothing moved: it stays.
void FinishInterruptedMove(const std::string& PrincipalName);
// The same for every journal in the folder Directory, in turn. A move that
// fails ends the pass: false, the journal kept. A journal that names a file
// it must not raises as above.
bool FinishInterruptedMoves(const std::string& Directory);

}  // namespace kolvex
