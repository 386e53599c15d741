#include "engine/core/file/file_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/base_file.h"
#include "engine/core/file/journal_names.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/file/physical_file.h"
#include "engine/core/file/staged_files.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/string_routines.h"
#include "engine/core/text/wildcard.h"

namespace kolvex {

namespace {

constexpr int32_t kSharingViolation = -static_cast<int32_t>(KOLVEX_OSEACCES);
constexpr int32_t kNotFound = -static_cast<int32_t>(KOLVEX_OSENOENT);

// Candidates GetTempFileName tries: its counter is 16 bits wide.
constexpr uint32_t kTempNameCount = 65536;

// Creates Name only if no file of that name exists. False when one does
// (another process or thread got there first); true otherwise, also when the
// create failed for another reason, which the caller's own create will meet
// and report.
bool ReserveFileName(const std::string& Name) {
  return CreateNewPhysicalFile(Name) == 0 || errno != EEXIST;
}

// A note of NoteTempFileElsewhere: this text, then the noted file's full
// name.
constexpr std::string_view kTempFileNoteSignature = "KVXNOTE1";
// Names longer than this are not read from a note.
constexpr int64_t kMaxNoteSize = 4096;

std::size_t LastDelimiter(const std::string& Name) {
  return Name.find_last_of("\\/");
}

// Name in the form GetFileNames reports in-memory files in.
std::string ListedName(const std::string& Name, bool IncludePath, bool IncludeExtensions) {
  const std::size_t slash = LastDelimiter(Name);
  const std::string file = slash == std::string::npos ? Name : Name.substr(slash + 1);
  const std::string listed = IncludeExtensions ? file : RemoveFileExt(file);
  if (!IncludePath) return listed;
  return AddTrailingBackslash(slash == std::string::npos ? "" : Name.substr(0, slash)) + listed;
}

// Deletes the temporary file Name of the gone process Process unless some
// process still has it open: it is held exclusively while it goes, so that
// one whose id this process cannot see is refused here. With FollowNote, a
// note of NoteTempFilesElsewhere has the process's temporary files of the
// folder it names go first.
void RemoveStaleTempFile(const std::string& Name, int32_t Process, bool FollowNote);

// The temporary files of the gone process Process in the folder that the
// note held open as NoteHandle names, when it is one. Only the writer's own
// temporary files go there, whatever the note names: a note can come with
// a folder from elsewhere. Its folder is a full path, as
// NoteTempFilesElsewhere writes it; a note holding anything else (a path
// that would be taken from this process's working folder) is not followed.
void RemoveNotedTempFiles(int NoteHandle, int32_t Process) {
  std::string content(static_cast<std::size_t>(kMaxNoteSize), '\0');
  const int64_t size = PhysicalRead(NoteHandle, 0, content.data(), kMaxNoteSize);
  if (size <= static_cast<int64_t>(kTempFileNoteSignature.size())) return;
  content.resize(static_cast<std::size_t>(size));
  if (!content.starts_with(kTempFileNoteSignature)) return;
  const std::string noted = content.substr(kTempFileNoteSignature.size());
  if (!noted.starts_with('/') || noted.find('\0') != std::string::npos) return;
  const std::string folder = AddTrailingBackslash(noted);
  for (const std::string& name : ListFiles(folder + "*" + std::string(kTempFileExtension), true))
    if (TempFileProcessID(name) == Process) RemoveStaleTempFile(folder + name, Process, false);
}

void RemoveStaleTempFile(const std::string& Name, int32_t Process, bool FollowNote) {
  const int handle = OpenPhysicalFile(Name, false, true);
  if (handle < 0) return;
  if (FollowNote) RemoveNotedTempFiles(handle, Process);
  PhysicalDeleteFile(Name);
  ClosePhysicalFile(handle);
}

}  // namespace

int32_t TempFileProcessID(std::string_view Name) {
  if (!Name.ends_with(kTempFileExtension)) return 0;
  return NameProcessID(Name.substr(0, Name.size() - kTempFileExtension.size()), '-');
}

TFileRegistry::TFileRegistry(TDataEngine& Owner) : FDataEngine(Owner) {}

TFileRegistry::~TFileRegistry() {
  FreeAll();
}

bool TFileRegistry::FindFile(const TFileList& List, const std::string& Value,
                             std::size_t& IndexPos) {
  const std::string name = TrimStr(Value);
  std::size_t low = 0;
  std::size_t high = List.Files.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = CompareNoCase(List.Files[middle]->FileName(), name);
    if (order == 0) {
      IndexPos = middle;
      return true;
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  IndexPos = low;
  return false;
}

void TFileRegistry::Insert(TFileList& List, std::unique_ptr<TBaseFile> File) {
  std::size_t index = 0;
  FindFile(List, File->FileName(), index);
  List.Files.insert(List.Files.begin() + static_cast<std::ptrdiff_t>(index), std::move(File));
}

std::unique_ptr<TBaseFile> TFileRegistry::NewFileObject(bool IsMemory, const std::string& Name) {
  std::unique_ptr<TBaseFile> file;
  if (IsMemory)
    file = std::make_unique<TMemoryFile>(FDataEngine);
  else
    file = std::make_unique<TPhysicalFile>(FDataEngine);
  file->SetFileName(TrimStr(Name));
  return file;
}

bool TFileRegistry::FileExists(const std::string& Value, bool IsMemory, bool) {
  TFileList& list = ListOf(IsMemory);
  {
    std::lock_guard lock(list.Section);
    std::size_t index = 0;
    if (FindFile(list, Value, index)) return true;
  }
  return !IsMemory && PhysicalFileExists(TrimStr(Value));
}

std::string TFileRegistry::GetTempFileName(const std::string& TempDirectory,
                                           const std::string& Extension, bool IsMemory,
                                           bool IsHidden) {
  const std::string prefix = AddTrailingBackslash(TempDirectory) +
                             std::to_string(CurrentProcessID()) + "-" +
                             std::to_string(CurrentThreadID()) + "-";
  for (uint32_t counter = 0; counter < kTempNameCount; ++counter) {
    const std::string candidate = prefix + std::to_string(counter) + Extension;
    if (FileExists(candidate, IsMemory, IsHidden)) continue;
    if (IsMemory || ReserveFileName(candidate)) return candidate;
  }
  return {};
}

void TFileRegistry::RemoveStaleTempFiles(const std::string& Directory) {
  const std::string folder = AddTrailingBackslash(Directory);
  // Moves that a killed process left part-way are finished first: the files
  // they still have to move are staged ones, which stay while one cannot be.
  if (!FinishInterruptedMoves(folder)) return;
  for (const std::string& name : ListFiles(folder + "*" + std::string(kTempFileExtension), true)) {
    const int32_t process = TempFileProcessID(name);
    if (process == 0 || process == CurrentProcessID() || ProcessExists(process)) continue;
    RemoveStaleTempFile(folder + name, process, /*FollowNote=*/true);
  }
}

std::string TFileRegistry::NoteTempFilesElsewhere(const std::string& NoteDirectory,
                                                  const std::string& Directory) {
  const std::string note =
      GetTempFileName(NoteDirectory, std::string(kTempFileExtension), false, false);
  if (note.empty()) return {};
  std::error_code error;
  const std::string content = std::string(kTempFileNoteSignature) +
                              std::filesystem::absolute(NativeFileName(Directory), error).string();
  const int handle = CreatePhysicalFile(note);
  const auto size = static_cast<int64_t>(content.size());
  const bool written = !error && handle >= 0 && size <= kMaxNoteSize &&
                       PhysicalWrite(handle, 0, content.data(), size) == size;
  ClosePhysicalFile(handle);
  if (written) return note;
  PhysicalDeleteFile(note);
  return {};
}

int32_t TFileRegistry::CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                                  bool IsTemporary, bool IsHidden) {
  TFileList& list = ListOf(IsMemory);
  std::lock_guard lock(list.Section);
  std::size_t index = 0;
  if (FindFile(list, Value, index)) {
    NewFile = list.Files[index].get();
    if (NewFile->UseCount() > 0) return kSharingViolation;
    NewFile->SetExclusive(true);
    NewFile->SetTemporary(IsTemporary);
    NewFile->SetHidden(IsHidden);
    return NewFile->CreateNew();
  }
  std::unique_ptr<TBaseFile> file = NewFileObject(IsMemory, Value);
  file->SetExclusive(true);
  file->SetTemporary(IsTemporary);
  file->SetHidden(IsHidden);
  NewFile = nullptr;
  const int32_t result = file->CreateNew();
  if (result < 0) return result;
  NewFile = file.get();
  list.Files.insert(list.Files.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
  return result;
}

int32_t TFileRegistry::OpenFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                                bool& IsMarkedReadOnly, bool& IsReadOnly, bool IsExclusive,
                                bool IsTemporary, bool IsHidden) {
  TFileList& list = ListOf(IsMemory);
  std::lock_guard lock(list.Section);
  std::size_t index = 0;
  const bool registered = FindFile(list, Value, index);
  if (registered && list.Files[index]->UseCount() > 0) {
    NewFile = list.Files[index].get();
    if (NewFile->Exclusive() || IsExclusive) return kSharingViolation;
    // The file keeps the flags of its first open, whose descriptor every
    // handle shares: a read-write request on a file opened read-only is
    // granted read-only, and a read-only request stays read-only.
    const int32_t result = NewFile->Open();
    IsMarkedReadOnly = NewFile->MarkedReadOnly();
    IsReadOnly = IsReadOnly || NewFile->ReadOnly();
    return result;
  }

  std::unique_ptr<TBaseFile> created;
  if (registered) {
    NewFile = list.Files[index].get();
  } else {
    NewFile = nullptr;
    if (IsMemory) return kNotFound;  // an in-memory file exists only once created
    created = NewFileObject(IsMemory, Value);
  }
  TBaseFile& file = created ? *created : *NewFile;
  file.SetExclusive(IsExclusive);
  file.SetTemporary(IsTemporary);
  file.SetHidden(IsHidden);
  file.SetReadOnly(IsReadOnly);
  const int32_t result = file.Open();
  if (result < 0) return result;
  IsMarkedReadOnly = file.MarkedReadOnly();
  IsReadOnly = file.ReadOnly();
  if (created) {
    NewFile = created.get();
    list.Files.insert(list.Files.begin() + static_cast<std::ptrdiff_t>(index), std::move(created));
  }
  return result;
}

int32_t TFileRegistry::CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle) {
  if (ExistingFile == nullptr) return kNotFound;
  TFileList& list = ListOf(IsMemory);
  std::lock_guard lock(list.Section);
  // Found by identity before it is touched: an engine reset may have freed
  // the object that a still-open engine file points to.
  const auto found = std::find_if(list.Files.begin(), list.Files.end(),
                                  [&](const auto& file) { return file.get() == ExistingFile; });
  if (found == list.Files.end() || ExistingFile->UseCount() == 0) return kNotFound;
  const auto index = static_cast<std::size_t>(found - list.Files.begin());
  ExistingFile->Close(FileHandle);
  if (ExistingFile->UseCount() > 0) return 0;
  if (ExistingFile->Temporary())
    ExistingFile->Delete();
  else if (IsMemory)
    return 0;  // the in-memory database's content stays
  list.Files.erase(list.Files.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

int32_t TFileRegistry::RenameFile(const std::string& Value, bool IsMemory,
                                  const std::string& NewName) {
  TFileList& list = ListOf(IsMemory);
  std::lock_guard lock(list.Section);
  std::size_t index = 0;
  if (FindFile(list, NewName, index)) return kSharingViolation;
  if (!FindFile(list, Value, index)) {
    if (IsMemory) return kNotFound;
    return NewFileObject(IsMemory, Value)->Rename(TrimStr(NewName));
  }
  if (list.Files[index]->UseCount() > 0) return kSharingViolation;
  const int32_t result = list.Files[index]->Rename(TrimStr(NewName));
  if (result == 0) {
    std::unique_ptr<TBaseFile> file = std::move(list.Files[index]);
    list.Files.erase(list.Files.begin() + static_cast<std::ptrdiff_t>(index));
    Insert(list, std::move(file));
  }
  return result;
}

int32_t TFileRegistry::DeleteFile(const std::string& Value, bool IsMemory) {
  TFileList& list = ListOf(IsMemory);
  std::lock_guard lock(list.Section);
  std::size_t index = 0;
  if (!FindFile(list, Value, index)) {
    if (IsMemory) return kNotFound;
    return NewFileObject(IsMemory, Value)->Delete();
  }
  if (list.Files[index]->UseCount() > 0) return kSharingViolation;
  const int32_t result = list.Files[index]->Delete();
  list.Files.erase(list.Files.begin() + static_cast<std::ptrdiff_t>(index));
  return result;
}

std::vector<std::string> TFileRegistry::GetFileNames(bool IsMemory, const std::string& DirMask,
                                                     bool IncludePath, bool IncludeExtensions) {
  if (!IsMemory) return ListFiles(DirMask, IncludeExtensions);
  std::vector<std::string> names;
  std::lock_guard lock(FMemoryFileList.Section);
  for (const auto& file : FMemoryFileList.Files)
    if (WildcardMatch(file->FileName(), DirMask, false, false, {}))
      names.push_back(ListedName(file->FileName(), IncludePath, IncludeExtensions));
  return names;
}

void TFileRegistry::FreeAll() {
  for (TFileList* list : {&FPhysicalFileList, &FMemoryFileList}) {
    std::lock_guard lock(list->Section);
    while (!list->Files.empty()) list->Files.pop_back();
  }
}

}  // namespace kolvex
