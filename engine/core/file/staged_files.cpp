#include "engine/core/file/staged_files.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/file/held_files.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

// A journal: this text, the writer's process id, the number of moves, then
// per move the staged and the target name, each a length and its bytes;
// integers are 4 bytes, least significant first. Names are file names
// within the journal's folder, so that a moved folder keeps its journals.
constexpr std::string_view kJournalSignature = "KVXMOVE1";

struct TJournal {
  int32_t WriterProcessID = 0;
  std::vector<std::pair<std::string, std::string>> Moves;  // staged (empty: discard), target
};

[[noreturn]] void RaiseFileError(const std::string& FileName) {
  TDataEngine& engine = GetDataEngine();
  engine.RaiseError(engine.OSError(), {.TableName = FileName});
}

std::size_t FileNameStart(const std::string& Path) {
  const std::size_t delimiter = Path.find_last_of("\\/");
  return delimiter == std::string::npos ? 0 : delimiter + 1;
}

void PutInteger(std::string& Out, uint32_t Value) {
  for (int shift = 0; shift < 32; shift += 8) Out.push_back(static_cast<char>(Value >> shift));
}

void PutName(std::string& Out, const std::string& Path) {
  const std::string name = Path.substr(FileNameStart(Path));
  PutInteger(Out, static_cast<uint32_t>(name.size()));
  Out += name;
}

// Reads what Bytes holds from At on; nothing when it runs short.
std::optional<uint32_t> TakeInteger(const std::string& Bytes, std::size_t& At) {
  if (Bytes.size() - At < 4) return std::nullopt;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(Bytes[At + i])) << (8 * i);
  At += 4;
  return value;
}

std::optional<std::string> TakeName(const std::string& Bytes, std::size_t& At) {
  const std::optional<uint32_t> length = TakeInteger(Bytes, At);
  if (!length || Bytes.size() - At < *length) return std::nullopt;
  std::string name = Bytes.substr(At, *length);
  At += *length;
  return name;
}

// The journal JournalName holds; nothing for a file that is not one.
std::optional<TJournal> ReadJournal(const std::string& JournalName) {
  const int handle = OpenPhysicalFile(JournalName, true, false);
  if (handle < 0) return std::nullopt;
  const int64_t size = PhysicalFileSize(handle);
  std::string bytes(size > 0 && size < (1 << 20) ? static_cast<std::size_t>(size) : 0, '\0');
  const bool read = !bytes.empty() && PhysicalRead(handle, 0, bytes.data(), size) == size;
  ClosePhysicalFile(handle);
  if (!read || !bytes.starts_with(kJournalSignature)) return std::nullopt;
  std::size_t at = kJournalSignature.size();
  const std::optional<uint32_t> writer = TakeInteger(bytes, at);
  const std::optional<uint32_t> count = TakeInteger(bytes, at);
  if (!writer || !count) return std::nullopt;
  TJournal journal;
  journal.WriterProcessID = static_cast<int32_t>(*writer);
  for (uint32_t i = 0; i < *count; ++i) {
    std::optional<std::string> staged = TakeName(bytes, at);
    std::optional<std::string> target = staged ? TakeName(bytes, at) : std::nullopt;
    if (!target || target->empty()) return std::nullopt;
    journal.Moves.emplace_back(std::move(*staged), std::move(*target));
  }
  if (at != bytes.size()) return std::nullopt;
  return journal;
}

std::string JournalNameOf(const std::string& PrincipalName) {
  return PrincipalName + std::string(kMoveJournalSuffix);
}

}  // namespace

TStagedFiles::TStagedFiles(std::string Directory, bool InMemory)
    : FDirectory(std::move(Directory)), FInMemory(InMemory) {}

TStagedFiles::~TStagedFiles() {
  for (const TStagedFile& file : FFiles) {
    if (file.TemporaryName.empty() || file.Renamed) continue;
    try {
      TEngineFile staged;
      staged.SetFileName(file.TemporaryName);
      staged.SetInMemory(FInMemory);
      if (staged.Exists()) staged.DeleteFile();
    } catch (const EKolvexEngineError&) {
    }
  }
}

std::string TStagedFiles::Stage(const std::string& TargetName) {
  TDataEngine& engine = GetDataEngine();
  std::string name = GetFileRegistry().GetTempFileName(FDirectory, std::string(kTempFileExtension),
                                                       FInMemory, false);
  if (name.empty()) engine.RaiseError(KOLVEX_OSEACCES, {.TableName = TargetName});
  // Listed at once: a physical name is reserved on disk already.
  FFiles.push_back({name, TargetName});
  return name;
}

void TStagedFiles::Adopt(const std::string& ExistingName, const std::string& TargetName) {
  FFiles.push_back({ExistingName, TargetName});
}

void TStagedFiles::Rename(const std::string& ExistingName, const std::string& TargetName) {
  FFiles.push_back({ExistingName, TargetName, true});
}

void TStagedFiles::Discard(const std::string& TargetName) {
  FFiles.push_back({"", TargetName});
}

std::vector<std::string> TStagedFiles::JournalNames() const {
  std::vector<std::string> names;
  if (FFiles.front().Renamed) names.push_back(JournalNameOf(FFiles.front().TemporaryName));
  names.push_back(JournalNameOf(FFiles.front().TargetName));
  return names;
}

void TStagedFiles::MoveIntoPlace() {
  THeldFiles held(FInMemory);
  MoveIntoPlace(held);
}

void TStagedFiles::MoveIntoPlace(THeldFiles& Held) {
  bool replacing = false;
  for (const TStagedFile& file : FFiles) {
    if (Held.Hold(file.TargetName, {.TableName = file.TargetName})) replacing = true;
    // A renamed file leaves its name as a replaced one does.
    if (file.Renamed) Held.Hold(file.TemporaryName, {.TableName = file.TemporaryName});
  }
  if (FFiles.empty()) return;
  const std::vector<std::string> journalNames = JournalNames();
  // A lone file's rename is whole by itself; two or more, or a replacement,
  // are journaled so that a process killed between two renames leaves a
  // move that the next open finishes, never a part of a table.
  const bool journaled = (replacing || FFiles.size() > 1) && !FInMemory;
  if (journaled) {
    FlushStagedFiles(FFiles);
    for (const std::string& journalName : journalNames)
      WriteJournal(FFiles, journalNames, journalName);
  }
  const std::vector<TStagedFile> files = FFiles;
  // A journaled move that fails part-way leaves the staged files for the
  // journal to finish; any other leaves them to this object's end.
  if (journaled) FFiles.clear();
  for (std::size_t i = 1; i < files.size(); ++i) ReplaceFile(files[i]);
  ReplaceFile(files.front());
  FFiles.clear();
  if (journaled) {
    if (!PhysicalFlushDirectory(FDirectory)) RaiseFileError(FDirectory);
    for (auto name = journalNames.rbegin(); name != journalNames.rend(); ++name)
      if (!PhysicalDeleteFile(*name)) RaiseFileError(*name);
  }
}

void TStagedFiles::FlushStagedFiles(const std::vector<TStagedFile>& Files) const {
  for (const TStagedFile& file : Files) {
    // A renamed file keeps its contents: only its name moves.
    if (file.TemporaryName.empty() || file.Renamed) continue;
    const int handle = OpenPhysicalFile(file.TemporaryName, true, false);
    const bool flushed = handle >= 0 && PhysicalFlush(handle);
    ClosePhysicalFile(handle);
    if (!flushed) RaiseFileError(file.TemporaryName);
  }
}

void TStagedFiles::WriteJournal(const std::vector<TStagedFile>& Files,
                                const std::vector<std::string>& Names,
                                const std::string& JournalName) const {
  // The journals of a renamed set are discards after the moves, so that a
  // move finished from either name leaves neither.
  const std::size_t discardedJournals = Names.size() > 1 ? Names.size() : 0;
  std::string bytes(kJournalSignature);
  PutInteger(bytes, static_cast<uint32_t>(CurrentProcessID()));
  PutInteger(bytes, static_cast<uint32_t>(Files.size() + discardedJournals));
  // In the order of the moves: the principal file last.
  for (std::size_t i = 1; i <= Files.size(); ++i) {
    const TStagedFile& file = Files[i % Files.size()];
    PutName(bytes, file.TemporaryName);
    PutName(bytes, file.TargetName);
  }
  // In the order MoveIntoPlace deletes them.
  for (std::size_t i = discardedJournals; i > 0; --i) {
    PutName(bytes, "");
    PutName(bytes, Names[i - 1]);
  }
  // Written whole under a temporary name first, so that a journal under its
  // own name is always complete.
  const std::string written =
      GetFileRegistry().GetTempFileName(FDirectory, std::string(kTempFileExtension), false, false);
  if (written.empty()) GetDataEngine().RaiseError(KOLVEX_OSEACCES, {.TableName = JournalName});
  const int handle = CreatePhysicalFile(written);
  const bool complete =
      handle >= 0 &&
      PhysicalWrite(handle, 0, bytes.data(), static_cast<int64_t>(bytes.size())) ==
          static_cast<int64_t>(bytes.size()) &&
      PhysicalFlush(handle);
  ClosePhysicalFile(handle);
  if (!complete || !PhysicalReplaceFile(written, JournalName)) {
    PhysicalDeleteFile(written);
    RaiseFileError(JournalName);
  }
  if (!PhysicalFlushDirectory(FDirectory)) RaiseFileError(FDirectory);
}

void TStagedFiles::ReplaceFile(const TStagedFile& File) const {
  TEngineFile old;
  old.SetFileName(File.TargetName);
  old.SetInMemory(FInMemory);
  if (File.TemporaryName.empty()) {
    if (old.Exists()) old.DeleteFile();
    return;
  }
  if (FInMemory) {
    // No other process sees the in-memory database.
    if (old.Exists()) old.DeleteFile();
    TEngineFile staged;
    staged.SetFileName(File.TemporaryName);
    staged.SetInMemory(true);
    staged.RenameFile(File.TargetName);
    return;
  }
  // The system's rename replaces the old file in one step: an opener finds
  // either the old file, held exclusively, or the new one.
  if (!PhysicalReplaceFile(File.TemporaryName, File.TargetName)) RaiseFileError(File.TargetName);
}

void FinishInterruptedMove(const std::string& PrincipalName) {
  const std::string journalName = JournalNameOf(PrincipalName);
  if (!PhysicalFileExists(journalName)) return;
  const std::optional<TJournal> journal = ReadJournal(journalName);
  if (!journal) return;
  // A live writer, this process included, is still moving: its old files are
  // held exclusively, so that opening them fails until it is done.
  if (journal->WriterProcessID == CurrentProcessID() || ProcessExists(journal->WriterProcessID))
    return;
  const std::string folder = PrincipalName.substr(0, FileNameStart(PrincipalName));
  for (const auto& [staged, target] : journal->Moves) {
    if (staged.empty()) {
      if (PhysicalFileExists(folder + target) && !PhysicalDeleteFile(folder + target))
        RaiseFileError(folder + target);
      continue;
    }
    // A staged file that is gone has moved already.
    if (PhysicalFileExists(folder + staged) &&
        !PhysicalReplaceFile(folder + staged, folder + target))
      RaiseFileError(folder + target);
  }
  if (!PhysicalFlushDirectory(folder)) RaiseFileError(folder);
  // A renamed set's journal lists itself among the files that go.
  if (PhysicalFileExists(journalName) && !PhysicalDeleteFile(journalName))
    RaiseFileError(journalName);
}

void FinishInterruptedMoves(const std::string& Directory) {
  const std::string folder = AddTrailingBackslash(Directory);
  for (const std::string& name : ListFiles(folder + "*" + std::string(kMoveJournalSuffix), true))
    FinishInterruptedMove(folder + name.substr(0, name.size() - kMoveJournalSuffix.size()));
}

void KeepUnderSecondName(const std::string& OldName, const std::string& SecondName, bool InMemory) {
  TEngineFile second;
  second.SetFileName(SecondName);
  second.SetInMemory(InMemory);
  if (second.Exists()) second.DeleteFile();
  if (InMemory) {
    TEngineFile old;
    old.SetFileName(OldName);
    old.SetInMemory(true);
    old.RenameFile(SecondName);
  } else if (!PhysicalLinkFile(OldName, SecondName)) {
    GetDataEngine().RaiseError(GetDataEngine().OSError(), {.TableName = SecondName});
  }
}

}  // namespace kolvex
