#include "engine/core/database/backup.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file/base_file.h"
#include "engine/core/file/copy_streams.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_backup.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/file/held_files.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/lock/lock_file.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/text/string_routines.h"
#include "engine/core/file/staged_files.h"
#include "engine/core/table_file/rollback_journal.h"

namespace kolvex {

namespace {

// ---- Values ----------------------------------------------------------------

template <class T>
void WriteValue(TEngineFile& File, T Value) {
  std::array<uint8_t, sizeof(T)> image{};
  PutLittleEndian<T>(image, 0, Value);
  File.Write(image.data(), static_cast<int32_t>(image.size()));
}

template <class T>
T ReadValue(TEngineFile& File) {
  std::array<uint8_t, sizeof(T)> image{};
  File.Read(image.data(), static_cast<int32_t>(image.size()));
  return GetLittleEndian<T>(image, 0);
}

[[noreturn]] void RaiseNotValid(const std::string& BackupName) {
  GetDataEngine().RaiseError(KOLVEX_BADSIGNATURE, {.TableName = BackupName});
}

// A table name read from a backup may only name files inside the database
// directory: not empty, no drive or path delimiter, no "..", no control
// characters (a NUL would cut the name short on its way to the system).
bool IsPlainTableName(const std::string& Name) {
  if (TrimStr(Name).empty() || ContainsPathInfo(Name) || Name.find("..") != std::string::npos)
    return false;
  for (const char c : Name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The current local date and time in the engine's default form.
std::string NowText() {
  return FormatDateTimeText("c", LocalNow());
}

// ---- Held resources --------------------------------------------------------

// One of the database's lock-file locks, taken on construction. Release gives
// it back and raises when that fails; the destructor gives back a lock still
// held, quietly, since an error is on its way already.
class TDatabaseLock {
 public:
  using TLockCall = void (TDataDirectoryLocks::*)();

  TDatabaseLock(TDataDirectoryLocks& Locks, TLockCall Lock, TLockCall Unlock)
      : FLocks(Locks), FUnlock(Unlock) {
    (FLocks.*Lock)();
  }
  ~TDatabaseLock() {
    if (!FHeld) return;
    try {
      (FLocks.*FUnlock)();
    } catch (const EKolvexEngineError&) {
    }
  }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;

  void Release() {
    FHeld = false;
    (FLocks.*FUnlock)();
  }

 private:
  TDataDirectoryLocks& FLocks;
  TLockCall FUnlock;
  bool FHeld = true;
};

TDatabaseLock TransactionLock(TDataDirectory& DataDirectory) {
  return {DataDirectory.Locks(), &TDataDirectoryLocks::TransLockDataDirectory,
          &TDataDirectoryLocks::TransUnlockDataDirectory};
}

TDatabaseLock TransactionWriteLock(TDataDirectory& DataDirectory) {
  return {DataDirectory.Locks(), &TDataDirectoryLocks::TransWriteLockDataDirectory,
          &TDataDirectoryLocks::TransWriteUnlockDataDirectory};
}

// Writes the file's buffered bytes to the medium, so that a full or failing
// disk shows before the file is reported complete.
void FlushToDisk(TEngineFile& File) {
  if (File.BaseFile()->Flush(File.Handle())) return;
  GetDataEngine().OSError();  // the system's number goes with the error
  GetDataEngine().RaiseError(KOLVEX_WRITEERR, {.TableName = File.FileName()});
}

// The backup file being written. It is written under a temporary name beside
// BackupName and takes that name only once Finish has completed it, so a
// failed backup leaves an earlier backup of the same name as it was; unless
// Finish completes it, the destructor closes and deletes it. A note in the
// folder NoteDirectory (the database's, empty for none) names the backup's
// folder while the temporary file lives, so that the next open of the
// database removes it when this process is killed, as the next backup into
// that folder does.
class TNewBackupFile {
 public:
  TNewBackupFile(const std::string& BackupName, const std::string& NoteDirectory)
      : FBackupName(BackupName) {
    const auto slash = BackupName.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : BackupName.substr(0, slash);
    // Those of backups that were killed would stay for ever.
    GetFileRegistry().RemoveStaleTempFiles(folder);
    if (!NoteDirectory.empty())
      FNoteName = GetFileRegistry().NoteTempFilesElsewhere(NoteDirectory, folder);
    const std::string temporary =
        GetFileRegistry().GetTempFileName(folder, std::string(kTempFileExtension), false, false);
    if (temporary.empty()) {
      DeleteNote();
      GetDataEngine().RaiseError(KOLVEX_OSEACCES, {.TableName = BackupName});
    }
    FFile.SetFileName(temporary);
    try {
      FFile.CreateFile();
    } catch (...) {
      PhysicalDeleteFile(temporary);
      DeleteNote();
      throw;
    }
  }
  ~TNewBackupFile() {
    if (!FFinished) {
      try {
        FFile.CloseFile();
        FFile.DeleteFile();
      } catch (const EKolvexEngineError&) {
      }
    }
    DeleteNote();
  }
  TNewBackupFile(const TNewBackupFile&) = delete;
  TNewBackupFile& operator=(const TNewBackupFile&) = delete;

  TEngineFile& File() { return FFile; }

  void Finish() {
    FlushToDisk(FFile);
    FFile.CloseFile();
    if (!PhysicalReplaceFile(FFile.FileName(), FBackupName))
      GetDataEngine().RaiseError(GetDataEngine().OSError(), {.TableName = FBackupName});
    FFinished = true;
  }

 private:
  void DeleteNote() {
    if (!FNoteName.empty()) PhysicalDeleteFile(FNoteName);
    FNoteName.clear();
  }

  std::string FBackupName;
  std::string FNoteName;
  TEngineFile FFile;
  bool FFinished = false;
};

// A shared table opened for the backup; closed on destruction.
class TBackupTable {
 public:
  TBackupTable(TDataDirectory& DataDirectory, const std::string& TableName)
      : FDataDirectory(DataDirectory),
        FTable(
            &DataDirectory.OpenDataTable(TableName, "", false, false, false, false, false, true)) {}
  ~TBackupTable() {
    if (FTable == nullptr) return;
    try {
      FDataDirectory.CloseDataTable(*FTable, false, false, false, false);
    } catch (const EKolvexEngineError&) {
    }
  }
  TBackupTable(const TBackupTable&) = delete;
  TBackupTable& operator=(const TBackupTable&) = delete;

  TDataTable& Table() { return *FTable; }

  void Close() {
    TDataTable* table = FTable;
    FTable = nullptr;
    FDataDirectory.CloseDataTable(*table, false, false, false, false);
  }

 private:
  TDataDirectory& FDataDirectory;
  TDataTable* FTable;
};

// ---- Backup ----------------------------------------------------------------

// The name of a table file without its path, spelled as on disk, so that a
// restore into another directory gives the files the same names.
std::string StoredFileName(const TEngineFile& File) {
  const std::string path = File.InMemory() ? File.FileName() : NativeFileName(File.FileName());
  return path.substr(path.find_last_of("\\/:") + 1);
}

// Writes the copy stream of File, Size bytes long, after its head.
void BackupTableFile(TDataDirectory& DataDirectory, TEngineFile& Backup, TEngineFile& File,
                     int64_t Size, const std::string& TableName, const std::string& Kind,
                     uint8_t Compression) {
  DataDirectory.DoLog("Backing up table " + TableName + Kind + std::to_string(Size) + " bytes");
  File.CopyTo(Backup, Compression, &DataDirectory, &TDataDirectory::CopyFileProgress,
              DataDirectory.ProgressPercent());
}

// Writes the head of the index or BLOB part of a section and its stream.
void BackupTablePart(TDataDirectory& DataDirectory, TEngineFile& Backup, TEngineFile& File,
                     const std::string& TableName, const std::string& Kind, uint8_t Compression) {
  const TBackupFileHeader head{.FileName = StoredFileName(File), .Size = File.GetSize()};
  head.EncodeTo(Backup);
  BackupTableFile(DataDirectory, Backup, File, head.Size, TableName, Kind, Compression);
}

void BackupTable(TDataDirectory& DataDirectory, TEngineFile& Backup, const std::string& ListedName,
                 uint8_t Compression) {
  const TDataEngine& engine = GetDataEngine();
  const std::string name = RemoveFileExt(ListedName, engine.FDataExtension);
  DataDirectory.DoLog("Starting backup of table " + name);
  TBackupTable opened(DataDirectory, ListedName);
  TDataTable& table = opened.Table();

  const TBackupTableHeader head{.DataFileName = StoredFileName(table.DataFile()),
                                .BlobFieldCount = table.BlobFieldCount(),
                                .DataSize = table.DataFile().GetSize()};
  head.EncodeTo(Backup);
  BackupTableFile(DataDirectory, Backup, table.DataFile(), head.DataSize, name, " (data) ",
                  Compression);
  BackupTablePart(DataDirectory, Backup, table.IndexFile(), name, " (index) ", Compression);
  if (head.BlobFieldCount > 0)
    BackupTablePart(DataDirectory, Backup, table.BlobFile(), name, " (BLOBs) ", Compression);
  DataDirectory.DoLog("Backup of table " + name + " completed");
  opened.Close();
}

void WriteBackup(TDataDirectory& DataDirectory, const std::string& BackupName,
                 const std::string& BackupDescription, uint8_t Compression,
                 const std::vector<std::string>& BackupTables) {
  TDatabaseLock transaction_lock = TransactionLock(DataDirectory);
  TNewBackupFile backup(BackupName, DataDirectory.InMemory() || DataDirectory.ReadOnly()
                                        ? std::string()
                                        : DataDirectory.Directory());
  DataDirectory.DoLog("Backup file " + BackupName + " created");

  TBackupHeader header;
  header.Signature = GetDataEngine().FSignatureDigest;
  header.BackupDateTime = LocalNow();
  header.Description = BackupDescription;
  for (const std::string& name : BackupTables)
    header.TableNames.push_back(RemoveFileExt(name, GetDataEngine().FDataExtension));
  header.EncodeTo(backup.File());

  for (const std::string& name : BackupTables)
    BackupTable(DataDirectory, backup.File(), name, Compression);
  backup.Finish();
  transaction_lock.Release();
}

// ---- Restore ---------------------------------------------------------------

// Progress of a file restored under a temporary name, reported under the
// name of the table file it becomes.
struct TRestoreProgress {
  TDataDirectory* DataDirectory;
  std::string TargetName;
};

bool ReportRestoreProgress(void* ClientData, const std::string& /*FileName*/,
                           uint16_t PercentDone) {
  const auto& progress = *static_cast<const TRestoreProgress*>(ClientData);
  progress.DataDirectory->DoSteppedProgress(progress.TargetName, PercentDone);
  return true;
}

// The files of one table, restored under staged names and then moved into
// place together, the data file last. Staged files not moved are deleted on
// destruction.
class TRestoredTable {
 public:
  explicit TRestoredTable(TDataDirectory& DataDirectory)
      : FDataDirectory(DataDirectory),
        FStaged(DataDirectory.Directory(), DataDirectory.InMemory()) {}

  // Reads the stream of Size bytes at Backup's position into a new staged
  // file that will become TargetName.
  void RestoreFile(TEngineFile& Backup, const std::string& TargetName, int64_t Size) {
    TEngineFile staged;
    staged.SetFileName(FStaged.Stage(TargetName));
    staged.SetInMemory(FDataDirectory.InMemory());
    staged.CreateFile();
    TRestoreProgress progress{&FDataDirectory, TargetName};
    staged.CopyFrom(Backup, Size, &progress, &ReportRestoreProgress,
                    FDataDirectory.ProgressPercent());
    FlushToDisk(staged);
    staged.CloseFile();
  }

  // Moves the restored files into place, DataFileName the data file's
  // target, those they replace held in Held. A journal of the files they
  // replace would be put back over them: it goes with those files, in the
  // same move.
  void MoveIntoPlace(const std::string& DataFileName, THeldFiles& Held) {
    if (!FDataDirectory.InMemory()) FStaged.Discard(RollbackJournalName(DataFileName));
    FStaged.MoveIntoPlace(Held);
  }

 private:
  TDataDirectory& FDataDirectory;
  TStagedFiles FStaged;
};

// The entry of BackupTables naming TableName (with or without the data
// extension, letter case aside); null when none does.
const std::string* FindListedTable(const std::vector<std::string>& BackupTables,
                                   const std::string& TableName) {
  for (const std::string& name : BackupTables)
    if (CompareNoCase(RemoveFileExt(name, GetDataEngine().FDataExtension), TableName) == 0)
      return &name;
  return nullptr;
}

// The extensions of a table's files.
std::array<const std::string*, 3> TableFileExtensions() {
  const TDataEngine& engine = GetDataEngine();
  return {&engine.FDataExtension, &engine.FIndexExtension, &engine.FBlobExtension};
}

// Holds in Held the files of every table of TableNames (the backup's) that
// BackupTables lists, so that a restore over a table that another process
// has open is refused before any table is replaced (held_files.h). A name
// that would leave the folder is left to its section to refuse.
void HoldRestoredTables(TDataDirectory& DataDirectory, const std::vector<std::string>& TableNames,
                        const std::vector<std::string>& BackupTables, THeldFiles& Held) {
  for (const std::string& name : TableNames) {
    const std::string table_name = RemoveFileExt(name, GetDataEngine().FDataExtension);
    if (!IsPlainTableName(table_name) || FindListedTable(BackupTables, table_name) == nullptr)
      continue;
    const TErrorContext refusal{.DatabaseName = DataDirectory.ProperDataDirectoryName(),
                                .TableName = table_name};
    for (const std::string* extension : TableFileExtensions())
      Held.Hold(DataDirectory.Directory() + table_name + *extension, refusal);
  }
}

// One table section of the backup: restored when BackupTables lists it,
// else passed over. The files it replaces are held in Held.
void RestoreTableSection(TDataDirectory& DataDirectory, TEngineFile& Backup,
                         const std::string& BackupName,
                         const std::vector<std::string>& BackupTables, THeldFiles& Held) {
  const TDataEngine& engine = GetDataEngine();
  TBackupTableHeader head;
  if (!head.DecodeFrom(Backup)) RaiseNotValid(BackupName);
  const std::string table_name = RemoveFileExt(head.DataFileName, engine.FDataExtension);
  if (!IsPlainTableName(table_name)) RaiseNotValid(BackupName);

  struct TKind {
    const std::string& Extension;
    const char* Label;
  };
  std::vector<TKind> kinds{{engine.FDataExtension, " (data) "},
                           {engine.FIndexExtension, " (indexes) "}};
  if (head.BlobFieldCount > 0) kinds.push_back({engine.FBlobExtension, " (BLOBs) "});

  const std::string* listed = FindListedTable(BackupTables, table_name);
  const std::string name = listed == nullptr ? "" : RemoveFileExt(*listed, engine.FDataExtension);
  if (listed != nullptr) DataDirectory.DoLog("Starting restore of table " + name);
  TRestoredTable restored(DataDirectory);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // The stored index and BLOB file names are not used: every file name
    // comes from the table name.
    int64_t size = head.DataSize;
    if (i > 0) {
      TBackupFileHeader part;
      if (!part.DecodeFrom(Backup)) RaiseNotValid(BackupName);
      size = part.Size;
    }
    if (listed == nullptr) {
      SkipFromHandle(*Backup.BaseFile(), Backup.Handle(), size);
      continue;
    }
    DataDirectory.DoLog("Restoring table " + name + kinds[i].Label + std::to_string(size) +
                        " bytes");
    restored.RestoreFile(Backup, DataDirectory.Directory() + table_name + kinds[i].Extension, size);
  }
  if (listed == nullptr) return;
  restored.MoveIntoPlace(DataDirectory.Directory() + table_name + engine.FDataExtension, Held);
  DataDirectory.DoLog("Restore of table " + name + " completed");
}

void ReadRestore(TDataDirectory& DataDirectory, const std::string& BackupName,
                 const std::vector<std::string>& BackupTables) {
  TDatabaseLock transaction_lock = TransactionLock(DataDirectory);
  // Those of restores that were killed would stay for ever.
  if (!DataDirectory.InMemory()) GetFileRegistry().RemoveStaleTempFiles(DataDirectory.Directory());
  TEngineFile backup;
  backup.SetFileName(BackupName);
  backup.SetExclusive(true);
  backup.OpenFile();
  DataDirectory.DoLog("Backup file " + BackupName + " read");
  TDatabaseLock write_lock = TransactionWriteLock(DataDirectory);

  TBackupHeader header;
  if (!header.DecodeFrom(backup)) RaiseNotValid(BackupName);
  THeldFiles held(DataDirectory.InMemory());
  HoldRestoredTables(DataDirectory, header.TableNames, BackupTables, held);
  for (std::size_t i = 0; i < header.TableNames.size(); ++i)
    RestoreTableSection(DataDirectory, backup, BackupName, BackupTables, held);

  write_lock.Release();
  backup.CloseFile();
  transaction_lock.Release();
}

}  // namespace

// ---- Backup file records ---------------------------------------------------

void TBackupHeader::EncodeTo(TEngineFile& File) const {
  const auto signature = MD5DigestBytes(Signature);
  File.Write(signature.data(), static_cast<int32_t>(signature.size()));
  WriteValue(File, Version);
  WriteValue(File, BackupDateTime);
  File.WriteString(Description);
  WriteValue(File, static_cast<int32_t>(TableNames.size()));
  for (const std::string& name : TableNames) File.WriteString(name);
}

bool TBackupHeader::DecodeFrom(TEngineFile& File) {
  TBackupHeader read;
  std::array<uint8_t, kMD5DigestSize> signature{};
  if (File.Read(signature.data(), static_cast<int32_t>(signature.size()), true) !=
      static_cast<int32_t>(signature.size()))
    return false;
  read.Signature = MD5DigestFromBytes(signature.data());
  if (!GetDataEngine().AcceptsSignature(read.Signature)) return false;
  read.Version = ReadValue<int64_t>(File);
  read.BackupDateTime = ReadValue<double>(File);
  File.ReadString(read.Description);
  const auto table_count = ReadValue<int32_t>(File);
  // Every name takes at least its length byte.
  if (table_count < 0 || table_count > File.GetSize() - File.GetPos()) return false;
  read.TableNames.resize(static_cast<std::size_t>(table_count));
  for (std::string& name : read.TableNames) File.ReadString(name);
  *this = std::move(read);
  return true;
}

void TBackupTableHeader::EncodeTo(TEngineFile& File) const {
  File.WriteString(DataFileName);
  WriteValue(File, BlobFieldCount);
  WriteValue(File, DataSize);
}

bool TBackupTableHeader::DecodeFrom(TEngineFile& File) {
  TBackupTableHeader read;
  File.ReadString(read.DataFileName);
  read.BlobFieldCount = ReadValue<int32_t>(File);
  if (read.BlobFieldCount < 0) return false;
  read.DataSize = ReadValue<int64_t>(File);
  if (read.DataSize < 0) return false;
  *this = std::move(read);
  return true;
}

void TBackupFileHeader::EncodeTo(TEngineFile& File) const {
  File.WriteString(FileName);
  WriteValue(File, Size);
}

bool TBackupFileHeader::DecodeFrom(TEngineFile& File) {
  TBackupFileHeader read;
  File.ReadString(read.FileName);
  read.Size = ReadValue<int64_t>(File);
  if (read.Size < 0) return false;
  *this = std::move(read);
  return true;
}

// ---- Operations ------------------------------------------------------------

bool Backup(TDataDirectory& DataDirectory, const std::string& BackupName,
            const std::string& BackupDescription, uint8_t Compression,
            const std::vector<std::string>& BackupTables) {
  if (DataDirectory.IsRemote())
    return RemoteBackup(DataDirectory, BackupName, BackupDescription, Compression, BackupTables);
  const std::string database = DataDirectory.ProperDataDirectoryName();
  try {
    DataDirectory.CheckTransaction();
    DataDirectory.DoLog("Backup of database " + database + " started at " + NowText());
    WriteBackup(DataDirectory, BackupName, BackupDescription, Compression, BackupTables);
    DataDirectory.DoLog("Backup of database " + database + " completed at " + NowText());
    return true;
  } catch (const std::exception& E) {
    DataDirectory.DoLog("Error during backup of database " + database + " - " + E.what());
    return false;
  }
}

bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                TDateTime& BackupDateTime, std::vector<std::string>& BackupTables) {
  BackupTables.clear();
  try {
    TEngineFile backup;
    backup.SetFileName(BackupName);
    backup.SetExclusive(true);
    backup.OpenFile();
    TBackupHeader header;
    if (!header.DecodeFrom(backup)) RaiseNotValid(BackupName);
    backup.CloseFile();
    BackupDescription = std::move(header.Description);
    BackupDateTime = header.BackupDateTime;
    BackupTables = std::move(header.TableNames);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool BackupInfo(TDataDirectory& DataDirectory, const std::string& BackupName,
                std::string& BackupDescription, TDateTime& BackupDateTime,
                std::vector<std::string>& BackupTables) {
  if (DataDirectory.IsRemote())
    return RemoteBackupInfo(DataDirectory, BackupName, BackupDescription, BackupDateTime,
                            BackupTables);
  return BackupInfo(BackupName, BackupDescription, BackupDateTime, BackupTables);
}

bool Restore(TDataDirectory& DataDirectory, const std::string& BackupName,
             const std::vector<std::string>& BackupTables) {
  if (DataDirectory.IsRemote()) return RemoteRestore(DataDirectory, BackupName, BackupTables);
  const std::string database = DataDirectory.ProperDataDirectoryName();
  try {
    DataDirectory.CheckTransaction();
    DataDirectory.DoLog("Restore of database " + database + " started at " + NowText());
    ReadRestore(DataDirectory, BackupName, BackupTables);
    DataDirectory.DoLog("Restore of database " + database + " completed at " + NowText());
    return true;
  } catch (const std::exception& E) {
    DataDirectory.DoLog("Error during restore of database " + database + " - " + E.what());
    return false;
  }
}

}  // namespace kolvex
