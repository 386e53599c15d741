// The process's registry of open files: one file object per path, physical
// or in memory, shared by every engine file that opens the path.
//
// Two names are the same file when they are equal without regard to letter
// case once blanks and control characters at either end are dropped; the
// registered object carries the trimmed name. Each kind of file has its own
// list, sorted by that comparison and guarded by its own mutex, held for the
// whole of an operation on the list (file objects' sections are taken inside
// it, never the other way round).
//
// Operations return a handle (> 0) or 0 on success and a negated engine code
// on failure: KOLVEX_OSEACCES for a sharing conflict, KOLVEX_OSENOENT for an
// unknown in-memory file or an unused handle, or the operating system's code.
//
// Lifetime: an object lives from the first create or open of its name until
// its last close through the registry (temporary files are deleted then), a
// delete, or FreeAll. A non-temporary in-memory file stays registered after
// its last close: the registry is where the in-memory database's content
// lives.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

class TBaseFile;
class TDataEngine;

// The extension of the temporary files the engine writes while it makes a
// file that is to replace another (staged_files.h, backups).
inline constexpr std::string_view kTempFileExtension = ".tmp";

// The process that made the file Name (without folder) when Name has
// GetTempFileName's form <pid>-<tid>-<n> with the engine's temporary
// extension; 0 for any other name.
int32_t TempFileProcessID(std::string_view Name);

class TFileRegistry {
 public:
  explicit TFileRegistry(TDataEngine& Owner);
  ~TFileRegistry();
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // Registered; physical files also when present on disk.
  bool FileExists(const std::string& Value, bool IsMemory, bool IsHidden);

  // A free name TempDirectory\<pid>-<tid>-<n><Extension>. The process and
  // thread ids keep processes and threads apart; physical names are reserved
  // by creating the file exclusively (O_EXCL), so the name returned exists as
  // an empty file that the caller then creates. Empty when all 65,536 counter
  // values are taken.
  std::string GetTempFileName(const std::string& TempDirectory, const std::string& Extension,
                              bool IsMemory, bool IsHidden);

  // Deletes the files of the disk folder Directory that carry GetTempFileName's
  // naming with the engine's temporary extension and were made by a process
  // that no longer runs (left by one that was killed), unless some process
  // still has one open. Files of running processes, this one's included, and
  // every other name stay. Moves that such a process left part-way are
  // finished first (FinishInterruptedMoves). Failures are passed over, but
  // for a move journal that names a file it must not, which raises
  // KOLVEX_FILECORRUPT with nothing of it acted on.
  void RemoveStaleTempFiles(const std::string& Directory);
  // Notes in the disk folder NoteDirectory that this process makes
  // temporary files (GetTempFileName's) in the folder Directory, so that a
  // killed process does not leave them there for ever: the note is itself a
  // temporary file of NoteDirectory, and the RemoveStaleTempFiles of that
  // folder which removes it once this process is gone removes this
  // process's temporary files in Directory first. Returns the note's name,
  // for the caller to delete once its files are gone or have their final
  // names; empty when no note could be written (the files then go only with
  // a later pass over their own folder).
  std::string NoteTempFilesElsewhere(const std::string& NoteDirectory,
                                     const std::string& Directory);

  // Creates (or empties) Value, exclusively. NewFile is the registered object
  // (also when it is in use and the create is refused); null when a new
  // object could not be created.
  int32_t CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile, bool IsTemporary,
                     bool IsHidden);
  // Opens Value. IsReadOnly is the request on entry and what was granted on
  // return; IsMarkedReadOnly says whether the system marks the file
  // read-only. A file already in use keeps the flags of its first open.
  int32_t OpenFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                   bool& IsMarkedReadOnly, bool& IsReadOnly, bool IsExclusive, bool IsTemporary,
                   bool IsHidden);
  int32_t CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle);
  int32_t RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName);
  int32_t DeleteFile(const std::string& Value, bool IsMemory);

  // Names matching DirMask. In-memory files: the registered names in list
  // order, each as directory\name.ext, name.ext, directory\name or name as
  // IncludePath and IncludeExtensions ask. Physical files: names on disk;
  // IncludePath has no effect.
  std::vector<std::string> GetFileNames(bool IsMemory, const std::string& DirMask, bool IncludePath,
                                        bool IncludeExtensions);

  // Frees every registered file, physical and in memory, last first.
  void FreeAll();

 private:
  struct TFileList {
    std::mutex Section;
    std::vector<std::unique_ptr<TBaseFile>> Files;  // sorted by name
  };

  TFileList& ListOf(bool IsMemory) { return IsMemory ? FMemoryFileList : FPhysicalFileList; }
  // Binary search for Value (trimmed); IndexPos is the index found or the
  // index at which Value belongs. Caller holds the list's section.
  static bool FindFile(const TFileList& List, const std::string& Value, std::size_t& IndexPos);
  static void Insert(TFileList& List, std::unique_ptr<TBaseFile> File);
  std::unique_ptr<TBaseFile> NewFileObject(bool IsMemory, const std::string& Name);

  TDataEngine& FDataEngine;
  TFileList FPhysicalFileList;
  TFileList FMemoryFileList;
};

// The process's registry; defined where the engine is assembled.
TFileRegistry& GetFileRegistry();

}  // namespace kolvex
