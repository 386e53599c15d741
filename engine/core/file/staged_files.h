// Files written under temporary names beside the files they are to replace,
// and moved onto those names together once every one of them is complete.
//
// A staged file's name is one of the registry's temporary names, with the
// engine's temporary extension, in the target's folder, so that a process
// that dies while writing leaves only files that a later open of the folder
// knows to remove (TFileRegistry::RemoveStaleTempFiles). The first file
// staged is the set's principal one (a table's data file): it moves last, so
// that wherever it exists under its own name the others are complete too.
#pragma once

#include <string>
#include <vector>

namespace kolvex {

class TEngineFile;

class TStagedFiles {
 public:
  // Files of the folder Directory (with its trailing separator), physical or
  // in memory.
  TStagedFiles(std::string Directory, bool InMemory);
  // Deletes every staged file that was not moved into place; the caller has
  // closed them.
  ~TStagedFiles();
  TStagedFiles(const TStagedFiles&) = delete;
  TStagedFiles& operator=(const TStagedFiles&) = delete;

  // A new temporary name for the file that is to become TargetName; on disk
  // it exists already, empty, so that no one else takes it. Raises
  // KOLVEX_OSEACCES naming TargetName when no name is free.
  std::string Stage(const std::string& TargetName);

  // Gives every staged file, closed by now, its target's name: the principal
  // one last. Targets that exist are first opened exclusively, which fails
  // unless no process has any of them open and keeps every process from
  // opening them until they are replaced. A failure of the system's rename
  // between two files leaves the set mixed.
  void MoveIntoPlace();

 private:
  struct TStagedFile {
    std::string TemporaryName;
    std::string TargetName;
  };

  // Gives TemporaryName the name of OldFile, held open when it exists.
  void ReplaceFile(const std::string& TemporaryName, TEngineFile& OldFile) const;

  std::string FDirectory;
  bool FInMemory;
  std::vector<TStagedFile> FFiles;  // in the order staged
};

}  // namespace kolvex
