#include "engine/core/file/staged_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/core/base/debug_check.h"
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

std::string FileNameOf(const std::string& Path) {
  return Path.substr(FileNameStart(Path));
}

void PutName(std::string& Out, const std::string& Name) {
  PutInteger(Out, static_cast<uint32_t>(Name.size()));
  Out += Name;
}

// The bytes of Journal, as ReadJournal reads them.
std::string EncodeJournal(const TJournal& Journal) {
  std::string bytes(kJournalSignature);
  PutInteger(bytes, static_cast<uint32_t>(Journal.WriterProcessID));
  PutInteger(bytes, static_cast<uint32_t>(Journal.Moves.size()));
  for (const auto& [staged, target] : Journal.Moves) {
    PutName(bytes, staged);
    PutName(bytes, target);
  }
  return bytes;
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

// Whether Name is one the engine stages a file under: a temporary name of
// the file registry's, or a file of a table under a temporary table name.
bool IsStagingName(const std::string& Name) {
  if (!IsPlainFileName(Name) || IsMoveJournalName(Name) || IsRollbackJournalName(Name))
    return false;
  return TempFileProcessID(Name) != 0 || NameProcessID(TableOfFile(Name), '_') != 0;
}

// Whether every name of Journal, found under the principal file name
// Principal (without folder), is one a move of the engine's writes there:
// the files of the principal's table and of each table whose move journal
// it lists as a file that goes, and staging names as files to move.
bool NamesOnlyItsTables(const TJournal& Journal, const std::string& Principal) {
  std::vector<std::string> tables{TableOfFile(Principal)};
  if (tables.front().empty()) return false;
  for (const auto& [staged, target] : Journal.Moves)
    if (staged.empty() && IsMoveJournalName(target)) tables.push_back(TableOfFile(target));
  const auto ofTables = [&](const std::string& Name) {
    return std::any_of(tables.begin(), tables.end(),
                       [&](const std::string& Table) { return IsFileOfTable(Name, Table); });
  };
  return std::all_of(Journal.Moves.begin(), Journal.Moves.end(), [&](const auto& Move) {
    const auto& [staged, target] = Move;
    return ofTables(target) && (staged.empty() || IsStagingName(staged) || ofTables(staged));
  });
}

// The journal of PrincipalName when it is one to finish now: it exists,
// reads whole, and the process that wrote it is gone. Raises
// KOLVEX_FILECORRUPT, naming the table, for one that names a file it must
// not.
std::optional<TJournal> JournalToFinish(const std::string& PrincipalName) {
  const std::string journalName = JournalNameOf(PrincipalName);
  if (!PhysicalFileExists(journalName)) return std::nullopt;
  std::optional<TJournal> journal = ReadJournal(journalName);
  if (!journal) return std::nullopt;
  // A live writer, this process included, is still moving: its old files are
  // held exclusively, so that opening them fails until it is done.
  if (journal->WriterProcessID == CurrentProcessID() || ProcessExists(journal->WriterProcessID))
    return std::nullopt;
  const std::size_t nameStart = FileNameStart(PrincipalName);
  const std::string principal = PrincipalName.substr(nameStart);
  if (!NamesOnlyItsTables(*journal, principal)) {
    const std::string table = TableOfFile(principal);
    GetDataEngine().RaiseError(
        KOLVEX_FILECORRUPT,
        {.DatabaseName = RemoveTrailingBackslash(PrincipalName.substr(0, nameStart)),
         .TableName = table.empty() ? principal : table,
         .Message =
             "its move journal " + principal + std::string(kMoveJournalSuffix) + " is damaged"});
  }
  return journal;
}

// Makes the moves of Journal, the journal of PrincipalName, then deletes
// the journal. Raises the system's error, naming the file, when one fails.
void FinishMoves(const TJournal& Journal, const std::string& PrincipalName) {
  const std::string journalName = JournalNameOf(PrincipalName);
  const std::string folder = PrincipalName.substr(0, FileNameStart(PrincipalName));
  for (const auto& [staged, target] : Journal.Moves) {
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
  TJournal journal;
  journal.WriterProcessID = CurrentProcessID();
  // In the order of the moves: the principal file last.
  for (std::size_t i = 1; i <= Files.size(); ++i) {
    const TStagedFile& file = Files[i % Files.size()];
    journal.Moves.emplace_back(FileNameOf(file.TemporaryName), FileNameOf(file.TargetName));
  }
  // In the order MoveIntoPlace deletes them.
  for (std::size_t i = discardedJournals; i > 0; --i)
    journal.Moves.emplace_back("", FileNameOf(Names[i - 1]));
  // Whoever finishes the move must take it for one of the engine's.
  const std::string journalFile = FileNameOf(JournalName);
  KOLVEX_DEBUG_CHECK(NamesOnlyItsTables(
      journal, journalFile.substr(0, journalFile.size() - kMoveJournalSuffix.size())));
  const std::string bytes = EncodeJournal(journal);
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
  if (const std::optional<TJournal> journal = JournalToFinish(PrincipalName))
    FinishMoves(*journal, PrincipalName);
}

bool FinishInterruptedMoves(const std::string& Directory) {
  const std::string folder = AddTrailingBackslash(Directory);
  for (const std::string& name : ListFiles(folder + "*" + std::string(kMoveJournalSuffix), true)) {
    const std::string principal = folder + name.substr(0, name.size() - kMoveJournalSuffix.size());
    const std::optional<TJournal> journal = JournalToFinish(principal);
    if (!journal) continue;
    try {
      FinishMoves(*journal, principal);
    } catch (const EKolvexEngineError&) {
      return false;
    }
  }
  return true;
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
