// Files held open exclusively while an operation removes, renames or
// replaces them.
//
// The system lets a file that another process has open be unlinked or
// renamed under it: a table deleted, renamed or replaced while another
// process works on it would take that process's later changes away with the
// old files. An operation that removes, renames or replaces files therefore
// holds each of them first, which is refused while any other open, of this
// process or another, has the file, and holds it until its last unlink or
// rename is done, which keeps every other open out meanwhile: an opener
// finds the file held and is refused, or finds its name gone or given to
// the new file (OpenPhysicalFile opens the name again when the file it got
// lost its name before its share mode was taken).
//
// On disk a file is held through a descriptor of its own, outside the file
// registry, with the share-mode byte taken for writing (os_routines.h): the
// registry's opens conflict with it, this process's too, while the
// operation deletes or renames the held file by its name as it would any
// other, and reads it through the hold (CopyFile). In memory, where no
// other process looks and the registry refuses to delete or rename a file
// this process has open, a hold only checks up front that no open has the
// file.
//
// Errors: a file another open has raises KOLVEX_OSEACCES with the context
// the caller gives (the table's name), as an exclusive open of a table in
// use does. Lifetime: the files are let go with the object. Used by one
// thread.
#pragma once

#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"

namespace kolvex {

class THeldFiles {
 public:
  explicit THeldFiles(bool InMemory) : FInMemory(InMemory) {}
  ~THeldFiles();
  THeldFiles(const THeldFiles&) = delete;
  THeldFiles& operator=(const THeldFiles&) = delete;

  // Holds FileName when it exists and is not held here yet; true when it
  // is held (in memory: when it exists). Raises KOLVEX_OSEACCES with
  // Refusal as the error's context when another open has the file, and the
  // system's error naming FileName when it cannot be opened at all (a link,
  // a folder); what was held before stays held.
  bool Hold(const std::string& FileName, const TErrorContext& Refusal);
  // Copies the existing file FileName whole, as it is, into the new file
  // NewName: on disk through its hold, taken first when it is not held yet
  // (a refusal naming FileName); in memory through an exclusive open of its
  // own. Raises KOLVEX_READERR naming FileName for a failed read, and the
  // new file's errors.
  void CopyFile(const std::string& FileName, const std::string& NewName);

 private:
  struct THeldFile {
    std::string FileName;
    int Handle;
  };

  // The descriptor that holds FileName; -1 when none does.
  int HandleOf(const std::string& FileName) const;

  bool FInMemory;
  std::vector<THeldFile> FFiles;
};

}  // namespace kolvex
