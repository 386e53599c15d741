// The shared table's flushes: the writes of its caches and headers, through
// its rollback journal, the undo of a flush that failed or whose writer died,
// and the discard of what was not written (see data_table.h).
#include <algorithm>
#include <utility>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/transaction_journal.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

// ---- Writing in place ----

bool TDataTable::FlushFile(TBufferedFile& File, bool ForceHeader, bool ForceOSFlush,
                           const std::function<bool()>& WriteDefinitions) {
  const bool blocksWritten = File.FlushBuffers();
  const bool headerWritten = File.WriteHeader(ForceHeader || blocksWritten);
  const bool definitionsWritten = WriteDefinitions && WriteDefinitions();
  if ((blocksWritten || headerWritten || definitionsWritten) && ForceOSFlush) File.Flush();
  return headerWritten;
}

void TDataTable::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                              bool ForceBlobHeader, bool ForceOSFlush) {
  // A read-only table goes through the flush too: with nothing changed it
  // writes nothing, and a change made to it meets the refusal of its files
  // instead of vanishing.
  if (FInTransaction) {
    // The commit writes the transaction's blocks; until then only the stamps
    // move, so that the commit's header writes announce the change.
    UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    return;
  }
  try {
    WriteBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, ForceOSFlush);
  } catch (...) {
    // Left cached, the change would reach the disk with the next flush of
    // this process, after its caller was told that it failed: a retry would
    // store it twice. The flush's failure is the one reported.
    if (!FExclusive) {
      try {
        DiscardUnwrittenChanges();
      } catch (...) {
      }
    }
    throw;
  }
}

void TDataTable::WriteInPlace(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                              bool ToDisk) {
  bool otherHeaderWritten = false;
  if (FIndexFile->IsOpen())
    otherHeaderWritten = FlushFile(*FIndexFile, ForceIndexHeader, ToDisk,
                                   [this] { return FIndexFile->WriteIndexDefinitions(false); });
  if (BlobFileOpen())
    otherHeaderWritten =
        FlushFile(*FBlobFile, ForceBlobHeader, ToDisk, nullptr) || otherHeaderWritten;
  // The data header goes last: it says which records exist, so a flush that
  // fails before it leaves the records as they were, none of them pointing
  // at a BLOB block or index page that did not reach the file. Other
  // processes watch only its stamp: a change that touched only the index or
  // BLOB file must still move it.
  if (FDataFile->IsOpen())
    FlushFile(*FDataFile, ForceDataHeader || otherHeaderWritten, ToDisk,
              [this] { return FDataFile->WriteFieldDefinitions(); });
}

void TDataTable::AdjustFileBuffers() {
  if (FIndexFile->IsOpen()) FIndexFile->AdjustBuffers();
  if (BlobFileOpen()) FBlobFile->AdjustBuffers();
  if (FDataFile->IsOpen()) FDataFile->AdjustBuffers();
}

// ---- Writing through the journal ----

std::array<TBufferedFile*, kTableFileKinds> TDataTable::OpenFiles() const {
  std::array<TBufferedFile*, kTableFileKinds> files{};
  if (FDataFile->IsOpen()) files[tfkData] = FDataFile.get();
  if (FIndexFile->IsOpen()) files[tfkIndex] = FIndexFile.get();
  if (BlobFileOpen()) files[tfkBlob] = FBlobFile.get();
  return files;
}

std::array<TEngineFile*, kTableFileKinds> TDataTable::JournaledFiles() const {
  const std::array<TBufferedFile*, kTableFileKinds> open = OpenFiles();
  return {open[tfkData], open[tfkIndex], open[tfkBlob]};
}

bool TDataTable::TFlushWrites::Empty() const {
  const auto none = [](const auto& PerFile) {
    return std::all_of(PerFile.begin(), PerFile.end(),
                       [](const std::vector<TFileRange>& Ranges) { return Ranges.empty(); });
  };
  return none(Runs) && none(HeaderParts);
}

TDataTable::TFlushWrites TDataTable::PlanWrites(bool ForceDataHeader, bool ForceIndexHeader,
                                                bool ForceBlobHeader) {
  // The decisions of WriteInPlace: a file's header goes when forced, when
  // it changed or when blocks went out; the data header also when another
  // header went.
  TFlushWrites writes;
  const auto plan = [&](TBufferedFile& File, TTableFileKind Kind, bool ForceHeader) {
    writes.Runs[Kind] = File.WaitingRuns();
    writes.Changes[Kind] = File.WaitingChanges(writes.Runs[Kind]);
    return File.ListHeaderWrites(ForceHeader || !writes.Runs[Kind].empty(),
                                 writes.HeaderParts[Kind]);
  };
  bool otherHeaderWritten = false;
  if (FIndexFile->IsOpen()) otherHeaderWritten = plan(*FIndexFile, tfkIndex, ForceIndexHeader);
  if (BlobFileOpen())
    otherHeaderWritten = plan(*FBlobFile, tfkBlob, ForceBlobHeader) || otherHeaderWritten;
  if (FDataFile->IsOpen()) plan(*FDataFile, tfkData, ForceDataHeader || otherHeaderWritten);
  return writes;
}

namespace {

// The most image bytes a flush holds in memory: its images are read and
// written to the journal in pieces of this size, each one gathered write
// of the journal (a few write calls of kLargestJournalWrite).
constexpr int64_t kImagePieceBytes = int64_t{256} << 10;

// Ranges within the first Length bytes of a file, in file order, those that
// overlap merged, and those that touch too while the read stays within
// kImagePieceBytes; those past Length cut off there: what one read each
// takes of the file's old bytes.
std::vector<TFileRange> ImageReads(std::vector<TFileRange> Ranges, int64_t Length) {
  std::sort(Ranges.begin(), Ranges.end(),
            [](const TFileRange& A, const TFileRange& B) { return A.Offset < B.Offset; });
  std::vector<TFileRange> reads;
  for (const TFileRange& range : Ranges) {
    const int64_t end = std::min(range.Offset + range.Length, Length);
    if (end <= range.Offset) continue;
    if (!reads.empty()) {
      TFileRange& last = reads.back();
      const int64_t lastEnd = last.Offset + last.Length;
      if (range.Offset < lastEnd ||
          (range.Offset == lastEnd && end - last.Offset <= kImagePieceBytes)) {
        last.Length = std::max(lastEnd, end) - last.Offset;
        continue;
      }
    }
    reads.push_back({range.Offset, end - range.Offset});
  }
  return reads;
}

}  // namespace

TDataTable::TJournaledImages TDataTable::JournalBeforeImages(const TFlushWrites& Writes,
                                                             const std::string& TransactionJournal,
                                                             bool ToDisk) {
  TJournaledImages images;
  images.Lengths.TransactionJournal = TransactionJournal;
  const std::array<TBufferedFile*, kTableFileKinds> files = OpenFiles();
  std::array<std::vector<TFileRange>, kTableFileKinds> reads;
  // No other writer since this process's last flush left the files whole:
  // what it knows of them holds.
  const std::optional<uint64_t> inStep = CountInStep();
  const bool filesKnown = inStep && inStep == FFilesKnownAt;
  for (std::size_t kind = 0; kind < kTableFileKinds; ++kind) {
    TBufferedFile* file = files[kind];
    if (file == nullptr) continue;
    file->LearnDiskState(filesKnown, !Writes.HeaderParts[kind].empty());
    const int64_t length = file->KnownLength();
    images.Lengths.OldLengths[kind] = length;
    // What lies past the old length goes with the cut back to it; past the
    // length an open journal began with, with the cut back to that one.
    // Blocks written to make room past it (most of an index build's) are
    // thus never read: rewritten, they need no image, and an undo of this
    // flush alone leaves them to the rewrite of its blocks or to that cut.
    const int64_t imaged =
        FOpenJournalLengths ? std::min(length, (*FOpenJournalLengths)[kind]) : length;
    // Bytes a write in place leaves as they are need no image.
    std::vector<TFileRange> ranges = Writes.Changes[kind];
    ranges.insert(ranges.end(), Writes.HeaderParts[kind].begin(), Writes.HeaderParts[kind].end());
    reads[kind] = ImageReads(std::move(ranges), imaged);
  }
  AnnounceWriteInPlace();
  const bool newJournal = !FOpenJournalLengths;
  images.EntriesAt = newJournal ? static_cast<int64_t>(images.Lengths.HeaderLength()) : FJournal.Size();
  // A new journal goes with its first piece; each later piece is appended,
  // flushed to disk with the last (and, for a new file's name, the first).
  TJournalContent piece = images.Lengths;
  int64_t pieceBytes = 0;
  bool headerWritten = !newJournal;
  const auto writePiece = [&](bool Last) {
    if (!headerWritten) {
      FJournal.Write(piece, ToDisk);
      headerWritten = true;
    } else if (!piece.Entries.empty()) {
      FJournal.Append(piece.Entries, ToDisk && Last);
    }
    piece.Entries.clear();
    pieceBytes = 0;
  };
  try {
    for (std::size_t kind = 0; kind < kTableFileKinds; ++kind) {
      for (const TFileRange& read : reads[kind]) {
        for (int64_t at = read.Offset; at < read.Offset + read.Length;) {
          if (pieceBytes == kImagePieceBytes) writePiece(false);
          const int64_t length =
              std::min(read.Offset + read.Length - at, kImagePieceBytes - pieceBytes);
          TJournalEntry& entry = piece.Entries.emplace_back(
              TJournalEntry{.FileKind = static_cast<uint8_t>(kind), .Offset = at, .Bytes = {}});
          entry.Bytes.resize(static_cast<std::size_t>(length));
          files[kind]->ReadFileBytes(at, entry.Bytes);
          pieceBytes += length;
          at += length;
        }
      }
    }
    writePiece(true);
  } catch (...) {
    // Nothing was written in place: a new journal goes, as one whose
    // write failed does.
    if (newJournal && headerWritten) {
      try {
        FJournal.Invalidate(ToDisk);
      } catch (...) {
      }
    }
    throw;
  }
  return images;
}

void TDataTable::WriteBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                              bool ForceBlobHeader, bool ForceOSFlush,
                              const std::string& TransactionJournal) {
  const bool toDisk = ForceOSFlush || ForceBufferFlush();
  if (FJournaled) {
    PutBackFailedFlush(toDisk);
    WriteThroughJournal(ForceDataHeader, ForceIndexHeader, ForceBlobHeader, toDisk,
                        TransactionJournal);
  } else {
    AnnounceWriteInPlace();
    WriteInPlace(ForceDataHeader, ForceIndexHeader, ForceBlobHeader, toDisk);
    AnnounceFilesWhole();
  }
  // Only now: a block trimmed from the cache before the whole flush was
  // through could not wait to be written again after an undo.
  if (AdjustBuffers) AdjustFileBuffers();
}

void TDataTable::WriteThroughJournal(bool ForceDataHeader, bool ForceIndexHeader,
                                     bool ForceBlobHeader, bool ToDisk,
                                     const std::string& TransactionJournal) {
  TFlushWrites writes = PlanWrites(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  if (writes.Empty() && !FOpenJournalLengths) return;
  // A commit's tables write no blocks to make room while in the
  // transaction (see WriteToMakeRoom), so its journal is always a new one
  // that can name the transaction journal.
  KOLVEX_DEBUG_CHECK(TransactionJournal.empty() || !FOpenJournalLengths);
  const TJournaledImages images = JournalBeforeImages(writes, TransactionJournal, ToDisk);
  try {
    WriteInPlace(ForceDataHeader, ForceIndexHeader, ForceBlobHeader, ToDisk);
    if (!TransactionJournal.empty()) {
      // Whole until the commit point decides.
      FCommitFlush = TCommitFlush{images, std::move(writes), ToDisk};
      return;
    }
    // Left whole, the journal would have the next lock undo this flush: one
    // that cannot be emptied fails, and is undone here instead.
    FJournal.Invalidate(ToDisk);
    FOpenJournalLengths.reset();
    AnnounceFilesWhole();
  } catch (...) {
    UndoFailedFlush(images, writes, ToDisk);
    throw;
  }
}

void TDataTable::PutBackFailedFlush(bool ToDisk) {
  // A whole change count in step says no flush is left to put back.
  if (!FOpenJournalLengths && !InStepWithFiles() && FJournal.HoldsBytes())
    RestoreFromJournal(ToDisk);
}

bool TDataTable::WriteToMakeRoom(TBufferedFile& File) {
  if (!FJournaled) return File.FlushBuffers();
  // A transaction's blocks wait in the cache for its commit, as a shared
  // table's do: written early, they would sit under a journal that names no
  // transaction journal, and a commit over several tables could not be
  // whole.
  if (FInTransaction) return false;
  const bool toDisk = DataSession().ForceBufferFlush();
  PutBackFailedFlush(toDisk);
  const TTableFileKind kind = &File == FIndexFile.get()  ? tfkIndex
                              : &File == FBlobFile.get() ? tfkBlob
                                                         : tfkData;
  TFlushWrites writes;
  writes.Runs[kind] = File.WaitingRuns();
  writes.Changes[kind] = File.WaitingChanges(writes.Runs[kind]);
  if (writes.Empty()) return false;
  const TJournaledImages images = JournalBeforeImages(writes, {}, toDisk);
  if (!FOpenJournalLengths) FOpenJournalLengths = images.Lengths.OldLengths;
  try {
    return File.FlushBuffers();
  } catch (...) {
    UndoFailedFlush(images, writes, toDisk);
    throw;
  }
}

void TDataTable::CompleteOpenJournal() {
  if (FOpenJournalLengths) WriteBuffers(false, false, false, false, false);
}

void TDataTable::UndoFailedFlush(const TJournaledImages& Images, const TFlushWrites& Writes,
                                 bool ToDisk) {
  FFilesKnownAt.reset();
  try {
    TJournalContent journal = Images.Lengths;
    journal.Entries = FJournal.ReadEntries(Images.EntriesAt, journal.OldLengths);
    RestoreBeforeImages(journal, JournaledFiles(), ToDisk);
    if (!FOpenJournalLengths) FJournal.Invalidate(ToDisk);
  } catch (...) {
    // The journal stays, whole, for the next lock or flush to undo with.
  }
  // Off the disk again, what the flush wrote waits in the caches as before
  // it: an exclusive table or a transaction writes it with its next flush or
  // commit, a shared table discards it.
  const auto rewrite = [&](TBufferedFile& File, TTableFileKind Kind) {
    File.RewriteOnNextFlush(Writes.Runs[Kind]);
  };
  if (FIndexFile->IsOpen()) rewrite(*FIndexFile, tfkIndex);
  if (BlobFileOpen()) rewrite(*FBlobFile, tfkBlob);
  if (FDataFile->IsOpen()) rewrite(*FDataFile, tfkData);
}

// ---- Undoing an interrupted flush ----

bool TDataTable::RestoreFromJournal(bool ToDisk) {
  TJournalContent journal;
  switch (FJournal.Read(journal)) {
    case TJournalState::jsEmpty:
      return false;
    case TJournalState::jsCutOff:
      // Its writer died or failed before its first write in place.
      FJournal.Invalidate(ToDisk);
      return false;
    case TJournalState::jsDamaged:
      break;
    case TJournalState::jsWhole:
      if (!journal.TransactionJournal.empty() &&
          !IsTransactionJournalName(journal.TransactionJournal))
        break;
      if (CommitPointPassed(journal)) {
        // Its commit is complete: nothing to undo.
        FJournal.Invalidate(ToDisk);
        return false;
      }
      if (journal.NamesOnly(JournaledFiles())) {
        FFilesKnownAt.reset();
        RestoreBeforeImages(journal, JournaledFiles(), ToDisk);
        FJournal.Invalidate(ToDisk);
        if (!journal.TransactionJournal.empty())
          RemoveTransactionJournalIfUnnamed(FDataDirectory.Directory(),
                                            journal.TransactionJournal, ToDisk);
        return true;
      }
      break;
  }
  GetDataEngine().RaiseError(
      KOLVEX_FILECORRUPT,
      {.DatabaseName = ProperDataDirectoryName(),
       .TableName = ProperTableName(),
       .Message = "its rollback journal " + ExtractFileName(FJournal.FileName()) + " is damaged"});
}

bool TDataTable::CommitPointPassed(const TJournalContent& Journal) const {
  TFileIdentity identity;
  return !Journal.TransactionJournal.empty() &&
         !PhysicalPathIdentity(
             TransactionJournalPath(FDataDirectory.Directory(), Journal.TransactionJournal),
             identity);
}

bool TDataTable::RollBackInterruptedFlush() {
  // A read-only table cannot put anything back; its locks may not even be
  // real (a read-only database takes none).
  if (!FJournaled || FReadOnly || !FJournal.HoldsBytes()) return false;
  if (!RestoreFromJournal(DataSession().ForceBufferFlush())) return false;
  // This process may have read the flush's blocks before it failed.
  CountRewind();
  // A transaction's caches hold its own changes, over files that are as
  // they were when it began.
  if (!FInTransaction) {
    FreeBuffers(true, true, true);
    FDataFile->ReadFieldDefinitions();
  }
  return true;
}

void TDataTable::CloseJournal() {
  if (!FJournaled) return;
  FJournaled = false;
  FOpenJournalLengths.reset();
  const bool holdsBytes = FJournal.HoldsBytes();
  FJournal.Close();
  // A flush to undo stays for the next process. An empty journal goes where
  // no other process can be writing through it now: one that holds the
  // table later finds it gone and makes it anew. One that cannot go stays,
  // empty, which is harmless.
  TFileIdentity identity;
  if (holdsBytes || FReadOnly || !PhysicalPathIdentity(FJournal.FileName(), identity)) return;
  if (FDataTableLocks != nullptr && !FDataTableLocks->TryWriteLock()) return;
  PhysicalDeleteFile(FJournal.FileName());
  if (FDataTableLocks != nullptr) FDataTableLocks->WriteUnlock(false);
}

// ---- Header stamps, caches and what was not written ----

void TDataTable::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader,
                                    bool UpdateBlobHeader) {
  if (UpdateDataHeader && FDataFile->IsOpen()) FDataFile->UpdateHeaderStamp();
  if (UpdateIndexHeader && FIndexFile->IsOpen()) FIndexFile->UpdateHeaderStamp();
  if (UpdateBlobHeader && BlobFileOpen()) FBlobFile->UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes,
                             bool KeepBlocks) {
  const auto free = [&](TBufferedFile& File) {
    File.FreeBuffers(KeepBlocks);
    if (AdjustBuffers) File.AdjustBuffers();
    if (ReadHeaders) File.ReadHeader();
  };
  if (FDataFile->IsOpen()) free(*FDataFile);
  if (FIndexFile->IsOpen()) {
    free(*FIndexFile);
    if (ReadIndexes) FIndexFile->ReadIndexDefinitions();
  }
  if (BlobFileOpen()) free(*FBlobFile);
}

void TDataTable::CountRewind() {
  FKeptRecordSets.Clear();
  ++FRewinds;
}

void TDataTable::DiscardUnwrittenChanges() {
  // The cursors of this process may have read what goes.
  CountRewind();
  const bool roomWritten = FOpenJournalLengths.has_value();
  FOpenJournalLengths.reset();
  FreeBuffers(true, true);
  // Put back, or left whole for the next flush to put back.
  if (roomWritten) RestoreFromJournal(DataSession().ForceBufferFlush());
  if (!(FJournaled && FJournal.ImagesWritten())) CutUnwrittenBlocks();
}

void TDataTable::CutUnwrittenBlocks() {
  if (FReadOnly) return;
  // Whole slots beyond the data header's end pass the open's checks; a part
  // of one, left by a write that failed part-way, would not.
  if (FDataFile->IsOpen()) FDataFile->TruncateToFileSize();
  if (FIndexFile->IsOpen()) FIndexFile->TruncateToFileSize();
  if (BlobFileOpen()) FBlobFile->TruncateToFileSize();
}

void TDataTable::FlushOSBuffers() {
  // With ForceBufferFlush every write was flushed already; a temporary
  // table's are never kept for after a power loss.
  if (FReadOnly || FTemporary || DataSession().ForceBufferFlush()) return;
  if (FDataFile->IsOpen()) FDataFile->Flush();
  if (FIndexFile->IsOpen()) FIndexFile->Flush();
  if (BlobFileOpen()) FBlobFile->Flush();
}

}  // namespace kolvex
