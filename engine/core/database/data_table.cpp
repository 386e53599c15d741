#include "engine/core/database/data_table.h"

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/file/held_files.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/file/staged_files.h"
#include "engine/core/lock/lock_layout.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

TDataTable::TDataTable(TDataDirectory& Owner)
    : FDataDirectory(Owner),
      FDataFile(std::make_unique<TDataFile>(this)),
      FIndexFile(std::make_unique<TIndexFile>(this, *FDataFile)),
      FBlobFile(std::make_unique<TBlobFile>(this)),
      FDataPassword(std::make_unique<TDataPassword>(Owner.DataSession())) {
  FRecordLocks.SetBitCount(kInitialRecordLockBits);
  FTransactionRecordLocks.SetBitCount(kInitialRecordLockBits);
  FSemaphoreLocks.SetBitCount(static_cast<int32_t>(EngineLockLayout().SemaphoreLockRange));
}

bool TDataTable::ForceBufferFlush() const {
  // A temporary table goes with its process: nothing of it is kept for
  // after a power loss.
  return !FTemporary && DataSession().ForceBufferFlush();
}

bool TDataTable::StrictChangeDetection() const {
  return DataSession().StrictChangeDetection();
}

TDataTable::~TDataTable() {
  // A destructor cannot report: a table that fails to flush while it is freed
  // loses the unwritten blocks, as a process that ends would.
  try {
    CloseTable(true, false);
  } catch (...) {
  }
}

TDataSession& TDataTable::DataSession() const {
  return FDataDirectory.DataSession();
}

std::string TDataTable::ProperDataDirectoryName() const {
  return FDataDirectory.ProperDataDirectoryName();
}

const std::string& TDataTable::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

void TDataTable::RaiseTableError(uint16_t ErrorCode) const {
  GetDataEngine().RaiseError(
      ErrorCode, {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()});
}

bool TDataTable::RestrictedTransaction() const {
  return FDataDirectory.RestrictedTransaction();
}

void TDataTable::IncUseCount() {
  ++FUseCount;
}

void TDataTable::DecUseCount() {
  if (FUseCount > 0) --FUseCount;
}

void TDataTable::IncClientUseCount() {
  ++FClientUseCount;
}

void TDataTable::DecClientUseCount() {
  if (FClientUseCount > 0) --FClientUseCount;
}

// ---- Files ----

std::string TDataTable::TableFileName(const std::string& Directory,
                                      const std::string& Extension) const {
  const TDataEngine& engine = GetDataEngine();
  const std::string& dataExtension = FTemporary ? engine.FDataTempExtension : engine.FDataExtension;
  return ForceFileExt(Directory + FTableName, dataExtension, Extension);
}

void TDataTable::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
  const TDataEngine& engine = GetDataEngine();
  const std::string& directory = FDataDirectory.Directory();
  const bool inMemory = FDataDirectory.InMemory();
  const auto assign = [&](TBufferedFile& File, const std::string& Extension,
                          const std::string& TempExtension) {
    File.SetFileName(TableFileName(directory, FTemporary ? TempExtension : Extension));
    File.SetExclusive(FExclusive);
    File.SetReadOnly(FReadOnly);
    File.SetInMemory(inMemory);
    File.SetTemporary(UseTemporaryFlag && FTemporary);
  };
  assign(*FDataFile, engine.FDataExtension, engine.FDataTempExtension);
  assign(*FIndexFile, engine.FIndexExtension, engine.FIndexTempExtension);
  assign(*FBlobFile, engine.FBlobExtension, engine.FBlobTempExtension);
  FDataFile->SetTableName(ProperTableName());
  FBlobFile->SetTableName(ProperTableName());
  // A result set's pages are read again and again while it lives: keep them.
  FIndexFile->SetBufferAll(IsResultSet && !inMemory);
}

void TDataTable::AssignCryptoData() {
  FDataFile->SetCryptoData(CryptoData());
  FBlobFile->SetCryptoData(CryptoData());
}

void TDataTable::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
  if (!SystemOpen) IncUseCount();
  if (FIsOpen) return;
  FMissingIndex = false;
  FIsOpen = true;
  // The server holds the files; the mirror fills as cursors open.
  if (IsRemote()) return;
  // The table's names are looked up in one listing of its folder: the
  // move journals of the data and the index file, then the files.
  const TFolderListingScope oneListing;
  try {
    AssignTableParams(true, false);
    // A replacement of the table's files, or of its index file alone, that
    // a killed process left part-way is finished before any of them is read.
    if (!FDataDirectory.InMemory()) {
      FinishInterruptedMove(FDataFile->FileName());
      FinishInterruptedMove(FIndexFile->FileName());
    }
    // An open without the header checks is a repair's: it mends the record
    // geometry itself before it reads a record.
    FDataFile->SetCheckGeometryOnOpen(DoHeaderChecks);
    FDataFile->OpenFile();
    OpenIndexFile();
    if (HasBlobFields()) {
      FBlobFile->SetBlobBlockSize(FDataFile->BlobBlockSize());
      FBlobFile->SetCryptoData(CryptoData());
      FBlobFile->OpenFile();
    }
    const bool blobOpen = BlobFileOpen();
    FReadOnly =
        FDataFile->ReadOnly() || FIndexFile->ReadOnly() || (blobOpen && FBlobFile->ReadOnly());
    FMarkedReadOnly = FDataFile->MarkedReadOnly() || FIndexFile->MarkedReadOnly() ||
                      (blobOpen && FBlobFile->MarkedReadOnly());
    if (FMarkedReadOnly) FReadOnly = true;
    FDataTableLocks = (FExclusive || FMarkedReadOnly)
                          ? nullptr
                          : &FDataDirectory.Locks().AddDataTable(FTableName);
    FJournaled = !FTemporary && !FDataDirectory.InMemory();
    FLeftoverSlotsCut = false;
    if (FJournaled) FJournal.SetFileName(RollbackJournalName(FDataFile->FileName()));
    if (FDataTableLocks != nullptr) {
      // The headers are read under the table read lock so that no writer of
      // another process is half-way through them, once a flush a dead writer
      // left half-way is undone.
      const bool readLocked = FDataTableLocks->ReadLock();
      try {
        RollBackInterruptedFlush();
        ReadHeaders();
        if (DoHeaderChecks) CheckHeaders();
        SyncChangeCount();
      } catch (...) {
        if (readLocked) FDataTableLocks->ReadUnlock();
        throw;
      }
      if (readLocked) FDataTableLocks->ReadUnlock();
    } else {
      // Held exclusively: no other process can be writing.
      RollBackInterruptedFlush();
    }
  } catch (...) {
    AbandonOpen(SystemOpen);
    throw;
  }
}

void TDataTable::AbandonOpen(bool SystemOpen) {
  if (!SystemOpen) DecUseCount();
  // Not through CloseTable: under the keep-open setting that leaves the
  // files open, and a table marked open whose files are not would pass the
  // next open. The open's own failure is the one reported, not a second one
  // while the half-open table closes.
  const auto attempt = [](auto&& Step) {
    try {
      Step();
    } catch (...) {
    }
  };
  attempt([this] { UnlockAll(false); });
  attempt([this] { UnlockAllSemaphores(); });
  attempt([this] { FIndexFile->CloseFile(); });
  attempt([this] { FBlobFile->CloseFile(); });
  attempt([this] { FDataFile->CloseFile(); });
  FJournal.Close();
  FJournaled = false;
  FOpenJournalLengths.reset();
  FDataTableLocks = nullptr;
  FMissingIndex = false;
  FWrittenTo = false;
  FIsOpen = false;
}

void TDataTable::OpenIndexFile() {
  try {
    FIndexFile->OpenFile();
    return;
  } catch (const EKolvexEngineError& E) {
    // Only a missing file is recreated: an index file that exists but cannot
    // be read may hold every index of the table, and recreating it would
    // wipe them. That failure is reported instead.
    if (E.ErrorCode != KOLVEX_OSENOENT) throw;
  }
  CreateIndexFile({}, nullptr);
  // Created files are exclusive until closed: reopen under the table's
  // sharing flags.
  FIndexFile->CloseFile();
  FIndexFile->OpenFile();
  FMissingIndex = true;
}

void TDataTable::CreateIndexFile(std::span<const TIndexDefinition> IndexDefinitions,
                                 const TIndexDefinition* TextIndexDefinition) {
  FIndexFile->CreateFile();
  FIndexFile->AddPrimaryIndex(IndexDefinitions.empty() ? AutoPrimaryIndexDefinition()
                                                       : IndexDefinitions.front());
  for (std::size_t i = 1; i < IndexDefinitions.size(); ++i)
    FIndexFile->AddSecondaryIndex(IndexDefinitions[i]);
  FIndexFile->SetIndexDefinition(kTextIndexPos, TextIndexDefinition != nullptr
                                                    ? *TextIndexDefinition
                                                    : EmptyTextIndexDefinition());
  FIndexFile->WriteHeader(true);
  FIndexFile->WriteIndexDefinitions(true);
}

void TDataTable::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
  if (!FIsOpen) return;
  if (!SystemOpen) DecUseCount();
  if (FInTransaction || FUseCount > 0) return;
  if (IsRemote()) {
    // The server gave back the locks with its cursors: only the notes go.
    UnlockAll(false);
    FIsOpen = false;
    return;
  }
  if (FExclusive) {
    if (FTemporary && FreeIfTemporary)
      FreeBuffers(true);
    else
      FlushBuffers(true);
  }
  UnlockAll(false);
  UnlockAllSemaphores();
  ReadUnlockTable();
  WriteUnlockTable();
  if (FDataDirectory.KeepTablesOpen() && !SystemOpen && !FExclusive) return;
  CloseFiles();
  FMissingIndex = false;
  FWrittenTo = false;
  FIsOpen = false;
}

void TDataTable::HoldFiles(THeldFiles& Held) const {
  const TErrorContext refusal{.DatabaseName = ProperDataDirectoryName(),
                              .TableName = ProperTableName()};
  for (const TBufferedFile* file : std::array<const TBufferedFile*, kTableFileKinds>{
           FDataFile.get(), FIndexFile.get(), FBlobFile.get()})
    Held.Hold(file->FileName(), refusal);
}

void TDataTable::CloseFiles() {
  // Files opened again may hold anything: nothing derived from these serves.
  CountRewind();
  CloseJournal();
  FIndexFile->CloseFile();
  FBlobFile->CloseFile();
  FDataFile->CloseFile();
  FDataTableLocks = nullptr;
  FSyncedChangeCount.reset();
  FResultSet = false;
}

namespace {

void DeleteFileIfExists(const std::string& FileName, bool InMemory) {
  TEngineFile file;
  file.SetFileName(FileName);
  file.SetInMemory(InMemory);
  if (file.Exists()) file.DeleteFile();
}

}  // namespace

void TDataTable::CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                             uint16_t NewUserMinorVersion, bool NewEncrypted,
                             const std::string& NewPassword, const std::string& NewDescription,
                             int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                             int32_t NewLastAutoIncID,
                             std::span<const TFieldDefinition> FieldDefinitions,
                             std::span<const TIndexDefinition> IndexDefinitions,
                             bool UseTemporaryFlag, bool IsResultSet,
                             const TIndexDefinition* TextIndexDefinition,
                             const TNewTableFiller& FillNewTable) {
  IncUseCount();
  FIsOpen = true;
  AssignTableParams(UseTemporaryFlag, IsResultSet);
  // A shared table's files are written under staged names and take the
  // table's names once all are complete, the data file last: a table whose
  // data file exists is whole, and a create cut short leaves no table, only
  // staged files that a later open of the database removes. A temporary
  // table is nobody else's to find half-made: its files are written under
  // their own names, and a create cut short deletes them.
  const bool staging = !FTemporary;
  // The files that a shared table's new files replace are held from the
  // start, so that nothing is written for a table that another open has.
  THeldFiles held(FDataDirectory.InMemory());
  TStagedFiles staged(FDataDirectory.Directory(), FDataDirectory.InMemory());
  std::vector<std::pair<TBufferedFile*, std::string>> targets;  // each file's own name
  const auto name = [&](TBufferedFile& File) {
    targets.emplace_back(&File, File.FileName());
    if (staging) File.SetFileName(staged.Stage(File.FileName()));
    // The files of a temporary table go with their last close: not before
    // they are complete and open as the table's.
    File.SetTemporary(false);
  };
  bool closedComplete = false;  // every file made, written and closed
  const auto takeTargetNames = [&] {
    for (const auto& [file, target] : targets) {
      file->SetFileName(target);
      file->SetTemporary(UseTemporaryFlag && FTemporary);
    }
  };
  try {
    // A rename that a killed process left part-way from this name is
    // finished first: its journal would otherwise move the new files away.
    if (staging && !FDataDirectory.InMemory()) FinishInterruptedMove(FDataFile->FileName());
    if (staging) HoldFiles(held);
    name(*FDataFile);
    FDataFile->CreateFile();
    TMD5Digest digest{};
    if (NewEncrypted) {
      DataSession().AddPassword(NewPassword);
      digest = GetDigestForPassword(NewPassword);
    }
    FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                            digest, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                            NewLastAutoIncID == -1 ? 0 : NewLastAutoIncID);
    FDataFile->SetFieldDefinitions(FieldDefinitions);
    FDataFile->WriteHeader(true);
    FDataFile->WriteFieldDefinitions();

    name(*FIndexFile);
    CreateIndexFile(IndexDefinitions, TextIndexDefinition);

    if (HasBlobFields()) {
      FBlobFile->SetBlobBlockSize(FDataFile->BlobBlockSize());
      FBlobFile->SetCryptoData(CryptoData());
      name(*FBlobFile);
      FBlobFile->CreateFile();
      FBlobFile->WriteHeader(true);
    }
    if (FillNewTable) {
      FillNewTable(*this);
      WriteBuffers(false, false, false, false, false);
    }

    // A temporary table dies with its last use: it needs no trip to disk.
    for (const auto& [file, target] : targets) {
      if (staging) file->Flush();
      file->CloseFile();
    }
    closedComplete = true;
    if (staging) {
      // A journal of the files replaced would be put back over the new
      // ones: it goes with them, in the same move.
      if (!FDataDirectory.InMemory())
        staged.Discard(RollbackJournalName(targets.front().second));
      staged.MoveIntoPlace(held);
    }
    takeTargetNames();
    FDataFile->OpenFile();
    FIndexFile->OpenFile();
    if (HasBlobFields()) FBlobFile->OpenFile();
    FResultSet = IsResultSet;
    FJournaled = !FTemporary && !FResultSet && !FDataDirectory.InMemory();
    FLeftoverSlotsCut = false;
    if (FJournaled) FJournal.SetFileName(RollbackJournalName(FDataFile->FileName()));
  } catch (...) {
    // Closed here, staged files are deleted as the stack unwinds; a
    // temporary table's files are deleted here, those it made (a file is
    // open from its create until the close of the complete set).
    for (const auto& [file, target] : targets) {
      try {
        const bool made = closedComplete || file->IsOpen();
        file->CloseFile();
        if (!staging && made) DeleteFileIfExists(file->FileName(), FDataDirectory.InMemory());
      } catch (...) {
      }
    }
    takeTargetNames();
    DecUseCount();
    FIsOpen = false;
    throw;
  }
}

void TDataTable::DeleteTable() {
  AssignTableParams(true, false);
  THeldFiles held(FDataDirectory.InMemory());
  HoldFiles(held);
  // The data file goes first: without it the table is gone, whatever a
  // failure leaves of the others. A table counts as deleted when any of its
  // files was; only one with none of them does not exist.
  const auto deleted = [](TBufferedFile& File) {
    try {
      File.DeleteFile();
      return true;
    } catch (const EKolvexEngineError& E) {
      if (E.ErrorCode != KOLVEX_OSENOENT) throw;
      return false;
    }
  };
  const bool inMemory = FDataDirectory.InMemory();
  const std::string journalName = inMemory ? "" : RollbackJournalName(FDataFile->FileName());
  const bool data = deleted(*FDataFile);
  const bool index = deleted(*FIndexFile);
  const bool blob = deleted(*FBlobFile);
  if (!data && !index && !blob) RaiseTableError(KOLVEX_OSENOENT);
  if (!inMemory) DeleteFileIfExists(journalName, false);
}

void TDataTable::RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                             bool BackupExtensions) {
  const TDataEngine& engine = GetDataEngine();
  AssignTableParams(false, false);
  const bool inMemory = FDataDirectory.InMemory();
  THeldFiles held(inMemory);
  HoldFiles(held);
  const std::string target =
      NewDataDirectory.Directory() + ExtractFileNameNoExt(NewTableName, engine.FDataExtension);
  if (NewDataDirectory.Directory() != FDataDirectory.Directory()) {
    MoveFilesOneByOne(target, BackupExtensions);
    return;
  }
  // The files move together, the data file last, through a move journal
  // that an open of either name or of the folder finishes: a process killed
  // between two renames never leaves the table split between two names.
  TStagedFiles moved(FDataDirectory.Directory(), inMemory);
  const auto move = [&](TBufferedFile& File, const std::string& Extension,
                        const std::string& BackupExtension) {
    const std::string targetName = target + (BackupExtensions ? BackupExtension : Extension);
    if (!File.Exists()) {
      // Backups replace earlier ones whole: one the table has no file for goes.
      if (BackupExtensions) moved.Discard(targetName);
      return;
    }
    TEngineFile existing;
    existing.SetFileName(targetName);
    existing.SetInMemory(inMemory);
    if (!BackupExtensions && existing.Exists())
      GetDataEngine().RaiseError(GetDataEngine().OSError(EEXIST), {.TableName = targetName});
    moved.Rename(File.FileName(), targetName);
  };
  move(*FDataFile, engine.FDataExtension, engine.FDataBackupExtension);
  move(*FIndexFile, engine.FIndexExtension, engine.FIndexBackupExtension);
  move(*FBlobFile, engine.FBlobExtension, engine.FBlobBackupExtension);
  if (!inMemory) {
    // A flush to undo follows the files in the same move; an emptied
    // journal goes with it.
    const std::string journalName = RollbackJournalName(FDataFile->FileName());
    TRollbackJournal journal;
    journal.SetFileName(journalName);
    if (journal.HoldsBytes())
      moved.Rename(journalName,
                   RollbackJournalName(target + (BackupExtensions ? engine.FDataBackupExtension
                                                                  : engine.FDataExtension)));
    else if (PhysicalFileExists(journalName))
      moved.Discard(journalName);
  }
  moved.MoveIntoPlace(held);
}

void TDataTable::MoveFilesOneByOne(const std::string& Target, bool BackupExtensions) {
  const TDataEngine& engine = GetDataEngine();
  const auto rename = [&](TBufferedFile& File, const std::string& Extension,
                          const std::string& BackupExtension) {
    const std::string targetName = Target + (BackupExtensions ? BackupExtension : Extension);
    if (BackupExtensions) DeleteFileIfExists(targetName, File.InMemory());
    if (File.Exists()) File.RenameFile(targetName);
  };
  const bool inMemory = FDataDirectory.InMemory();
  const std::string journalName = inMemory ? "" : RollbackJournalName(FDataFile->FileName());
  rename(*FDataFile, engine.FDataExtension, engine.FDataBackupExtension);
  rename(*FIndexFile, engine.FIndexExtension, engine.FIndexBackupExtension);
  rename(*FBlobFile, engine.FBlobExtension, engine.FBlobBackupExtension);
  if (!inMemory) MoveRollbackJournal(journalName, FDataFile->FileName());
}

void TDataTable::ReplaceTable(TDataTable& OldTable, bool KeepBackups, THeldFiles& Held) {
  const TDataEngine& engine = GetDataEngine();
  AssignTableParams(false, false);
  OldTable.AssignTableParams(false, false);
  const bool inMemory = FDataDirectory.InMemory();
  // The old files are held before their backups are made.
  OldTable.HoldFiles(Held);
  TStagedFiles staged(FDataDirectory.Directory(), inMemory);
  const auto place = [&](TBufferedFile& New, TBufferedFile& Old,
                         const std::string& BackupExtension) {
    const std::string oldName = Old.FileName();
    if (KeepBackups && Old.Exists())
      KeepUnderSecondName(
          oldName, OldTable.TableFileName(FDataDirectory.Directory(), BackupExtension), inMemory);
    if (New.Exists())
      staged.Adopt(New.FileName(), oldName);
    else
      staged.Discard(oldName);
  };
  place(*FDataFile, *OldTable.FDataFile, engine.FDataBackupExtension);
  place(*FIndexFile, *OldTable.FIndexFile, engine.FIndexBackupExtension);
  place(*FBlobFile, *OldTable.FBlobFile, engine.FBlobBackupExtension);
  // A journal of either table's files would be put back over the files now
  // under the old name: the old files' goes with them, in the same move; this
  // closed table's own goes now.
  if (!inMemory) {
    staged.Discard(RollbackJournalName(OldTable.FDataFile->FileName()));
    DeleteRollbackJournal(FDataFile->FileName());
  }
  staged.MoveIntoPlace(Held);
}

void TDataTable::CopyFiles(TDataTable& Copy, THeldFiles& Held) {
  AssignTableParams(false, false);
  Copy.AssignTableParams(false, false);
  const bool inMemory = FDataDirectory.InMemory();
  HoldFiles(Held);
  Copy.HoldFiles(Held);
  // The copies are written under staged names and take Copy's names
  // together.
  TStagedFiles staged(FDataDirectory.Directory(), inMemory);
  const auto copy = [&](TBufferedFile& From, TBufferedFile& To) {
    if (From.Exists())
      Held.CopyFile(From.FileName(), staged.Stage(To.FileName()));
    else
      staged.Discard(To.FileName());
  };
  copy(*FDataFile, *Copy.FDataFile);
  copy(*FIndexFile, *Copy.FIndexFile);
  copy(*FBlobFile, *Copy.FBlobFile);
  if (!inMemory) staged.Discard(RollbackJournalName(Copy.FDataFile->FileName()));
  staged.MoveIntoPlace(Held);
}

void TDataTable::EmptyTable(const TNewTableFiller& FillEmptiedTable) {
  CountRewind();
  if (!FJournaled) {
    // No other process reads this table (temporary, a result set, or in
    // memory) and none finds it after a failure: the emptied headers go with
    // the next flush. A table in memory gives its blocks back at once. A
    // table on disk keeps them in its files, past the emptied ends: no
    // block past a header's end is ever read (an append takes a zeroed
    // block), and a cut would cost a system call per file at every emptying
    // of a statement's result run again and again. They go with the files
    // or with a later cut (CutUnwrittenBlocks).
    if (FDataDirectory.InMemory()) {
      if (FDataFile->IsOpen()) FDataFile->ClearHeader();
      if (FIndexFile->IsOpen()) FIndexFile->ClearHeader();
      if (BlobFileOpen()) FBlobFile->ClearHeader();
    } else {
      if (FDataFile->IsOpen()) FDataFile->EmptyHeader();
      if (FIndexFile->IsOpen()) FIndexFile->EmptyHeader();
      if (BlobFileOpen()) FBlobFile->EmptyHeader();
    }
    // Such a table is mostly emptied to be filled again (a statement's
    // result): its blocks' memory serves the new rows.
    FreeBuffers(/*AdjustBuffers=*/true, /*ReadHeaders=*/false, /*ReadIndexes=*/false,
                /*KeepBlocks=*/true);
    if (FillEmptiedTable) FillEmptiedTable(*this);
    return;
  }
  // What waits in the caches goes first, as a flush of its own: a failure
  // below then takes back the emptying and nothing else.
  FlushBuffers();
  try {
    FreeBuffers(false);
    if (FDataFile->IsOpen()) FDataFile->EmptyHeader();
    if (FIndexFile->IsOpen()) FIndexFile->EmptyHeader();
    if (BlobFileOpen()) FBlobFile->EmptyHeader();
    if (FillEmptiedTable) FillEmptiedTable(*this);
    // One flush through the journal writes the emptied headers and what the
    // filler wrote: the table is emptied whole or not at all.
    FlushBuffers(false, true, true, true);
  } catch (...) {
    // The caches and headers go back to what the files hold. The flush's
    // failure is the one reported.
    try {
      if (!RollBackInterruptedFlush()) {
        FreeBuffers(true, true, true);
        FDataFile->ReadFieldDefinitions();
      }
    } catch (...) {
    }
    throw;
  }
  // The old blocks, past the ends the emptied headers count, are no part of
  // the table any more: a cut that fails or never comes leaves them unread
  // until a later cut or append.
  try {
    CutUnwrittenBlocks();
  } catch (const EKolvexEngineError&) {
  }
}

void TDataTable::EmptyIndex() {
  CountRewind();
  CompleteOpenJournal();
  FIndexFile->ClearHeader();
  FIndexFile->FreeBuffers();
}

void TDataTable::InternalBackupIndex(TDataDirectory& TempDataDirectory) {
  FlushBuffers();
  FIndexFile->CopyToFile(
      TableFileName(TempDataDirectory.Directory(), GetDataEngine().FIndexBackupExtension), 0,
      nullptr, nullptr, 0);
}

void TDataTable::InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                                      bool RemoveBackup) {
  const std::string& backupExtension = GetDataEngine().FIndexBackupExtension;
  TEngineFile backup;
  backup.SetFileName(TableFileName(TempDataDirectory.Directory(), backupExtension));
  backup.SetInMemory(TempDataDirectory.InMemory());
  if (RemoveBackup) return RestoreIndexAndDeleteBackup(backup, RemoveOnly);
  if (!RemoveOnly) {
    CompleteOpenJournal();
    ReplaceIndexFile(backup.FileName());
  }
  if (CompareNoCase(TempDataDirectory.Directory(), FDataDirectory.Directory()) == 0 ||
      !backup.Exists())
    return;
  // The backup moves next to the table, where a later restore finds it.
  backup.OpenFile();
  try {
    backup.CopyToFile(TableFileName(FDataDirectory.Directory(), backupExtension), 0, nullptr,
                      nullptr, 0);
  } catch (...) {
    backup.CloseFile();
    backup.DeleteFile();
    throw;
  }
  backup.CloseFile();
  backup.DeleteFile();
}

std::string TDataTable::BackupIndexToTemporaryFile() {
  const std::string name = GetFileRegistry().GetTempFileName(
      FDataDirectory.Directory(), std::string(kTempFileExtension), FDataDirectory.InMemory(), false);
  if (name.empty()) GetDataEngine().RaiseError(KOLVEX_OSEACCES, {.TableName = FTableName});
  try {
    FlushBuffers();
    FIndexFile->CopyToFile(name, 0, nullptr, nullptr, 0);
  } catch (...) {
    // The failure is the one reported; a backup that stays goes with the
    // next open of the folder after this process.
    try {
      TEngineFile backup;
      backup.SetFileName(name);
      backup.SetInMemory(FDataDirectory.InMemory());
      if (backup.Exists()) backup.DeleteFile();
    } catch (const EKolvexEngineError&) {
    }
    throw;
  }
  return name;
}

void TDataTable::RestoreIndexFromTemporaryFile(const std::string& BackupName, bool RemoveOnly) {
  TEngineFile backup;
  backup.SetFileName(BackupName);
  backup.SetInMemory(FDataDirectory.InMemory());
  RestoreIndexAndDeleteBackup(backup, RemoveOnly);
}

void TDataTable::RestoreIndexAndDeleteBackup(TEngineFile& Backup, bool RemoveOnly) {
  if (!RemoveOnly) {
    CompleteOpenJournal();
    ReplaceIndexFile(Backup.FileName());
  }
  if (Backup.Exists()) Backup.DeleteFile();
}

void TDataTable::ReplaceIndexFile(const std::string& StreamName) {
  const bool inMemory = FDataDirectory.InMemory();
  TStagedFiles staged(FDataDirectory.Directory(), inMemory);
  TEngineFile restored;
  restored.SetFileName(staged.Stage(FIndexFile->FileName()));
  restored.SetInMemory(inMemory);
  restored.SetExclusive(true);
  restored.OpenFile();
  try {
    restored.CopyFromFile(StreamName, nullptr, nullptr, 0);
  } catch (...) {
    restored.CloseFile();
    throw;
  }
  restored.CloseFile();
  // The index file makes way for the move and opens again after it, under
  // whichever content the move left.
  FIndexFile->CloseFile();
  try {
    staged.MoveIntoPlace();
  } catch (...) {
    FIndexFile->OpenFile();
    throw;
  }
  FIndexFile->OpenFile();
}

// ---- Headers ----

void TDataTable::ReadHeaders() {
  FDataFile->ReadHeader();
  FIndexFile->ReadHeader();
  if (HasBlobFields()) FBlobFile->ReadHeader();
}

void TDataTable::CheckHeaders() {
  FDataFile->CheckHeader();
  // A recreated index file holds no index yet: a repair rebuilds them.
  if (!FMissingIndex) {
    FIndexFile->CheckHeader();
    FIndexFile->CheckPageCount();
  }
  if (BlobFileOpen()) FBlobFile->CheckHeader();
}

void TDataTable::ClearIndexHeader() {
  CountRewind();
  CompleteOpenJournal();
  FIndexFile->ClearHeader();
}

void TDataTable::RepairHeaders(bool VerifyOnly, bool& DataValid, bool& IndexValid,
                               bool& BlobValid) {
  DataValid = FDataFile->RepairHeader(VerifyOnly);
  IndexValid = FIndexFile->RepairHeader(VerifyOnly);
  BlobValid = !HasBlobFields() || FBlobFile->RepairHeader(VerifyOnly);
}

void TDataTable::GetBlobHeader(TBlobHeader& Header) const {
  if (HasBlobFields())
    FBlobFile->GetHeader(Header);
  else
    Header = {};
}

void TDataTable::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                  uint16_t NewUserMinorVersion, bool NewEncrypted,
                                  const std::string& NewPassword, const std::string& NewDescription,
                                  int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                                  int32_t NewLastAutoIncID) {
  const TMD5Digest digest = NewEncrypted ? GetDigestForPassword(NewPassword) : TMD5Digest{};
  FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                          digest, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                          NewLastAutoIncID);
}

int32_t TDataTable::LastBlobUpdateStamp() const {
  return HasBlobFields() ? FBlobFile->LastUpdateStamp() : 0;
}

int64_t TDataTable::BlobFileSize() const {
  return HasBlobFields() ? FBlobFile->FileSize() : 0;
}

// ---- Passwords and encryption ----

std::string TDataTable::Password() const {
  return FDataPassword->Password();
}

void TDataTable::SetDataPassword(const TDataPassword& Value) {
  FDataPassword->Copy(Value);
  AssignCryptoData();
}

void* TDataTable::CryptoData() const {
  return FDataPassword->Data();
}

TDataPassword* TDataTable::GetDataPassword(const std::string& Value) const {
  return DataSession().GetDataPassword(Value);
}

bool TDataTable::AskForPassword() {
  return DataSession().AskForPassword();
}

TDataPassword* TDataTable::CheckForDigest(const TMD5Digest& Digest) const {
  return DataSession().FindPasswordForDigest(Digest);
}

TMD5Digest TDataTable::GetDigestForPassword(const std::string& Value) {
  for (;;) {
    if (const TDataPassword* entry = GetDataPassword(Value)) {
      SetDataPassword(*entry);
      // The stored value is the digest encrypted with the password's own
      // key: only that password turns it back into its digest.
      std::array<uint8_t, kMD5DigestSize> bytes = MD5DigestBytes(entry->Digest());
      GetDataEngine().Encrypt(entry->Data(), bytes.data(), static_cast<int32_t>(bytes.size()));
      return MD5DigestFromBytes(bytes.data());
    }
    if (!AskForPassword()) RaiseTableError(KOLVEX_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::VerifyDigest(const TMD5Digest& Digest) {
  for (;;) {
    if (const TDataPassword* entry = CheckForDigest(Digest)) {
      SetDataPassword(*entry);
      return;
    }
    if (!AskForPassword()) RaiseTableError(KOLVEX_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::Encrypt(void* Buffer, int32_t BufferSize) {
  if (CryptoData() == nullptr) RaiseTableError(KOLVEX_NOTSUFFTABLERIGHTS);
  GetDataEngine().Encrypt(CryptoData(), Buffer, BufferSize);
}

void TDataTable::Decrypt(void* Buffer, int32_t BufferSize) {
  if (CryptoData() == nullptr) RaiseTableError(KOLVEX_NOTSUFFTABLERIGHTS);
  GetDataEngine().Decrypt(CryptoData(), Buffer, BufferSize);
}

// ---- Cursor access to the caches ----

std::unique_ptr<TRecord> TDataTable::CreateRecord() {
  auto record = std::make_unique<TRecord>(*FDataFile);
  record->Initialize(0);
  return record;
}

std::unique_ptr<TPage> TDataTable::CreatePage(uint8_t IndexPos) {
  auto page = std::make_unique<TPage>(*FIndexFile);
  page->Initialize(IndexPos);
  return page;
}

}  // namespace kolvex
