// A table's rollback journal: the bytes a flush is about to overwrite in the
// table's files, written beside them before the first write in place, so
// that a flush cut short (a killed process, a refused write) can be undone
// and every flush reaches the files whole or not at all.
//
// The journal of a table is the file named like its data file, as spelled on
// disk, with kRollbackJournalSuffix after it. Empty or absent, it holds
// nothing; it holds bytes from just before a flush writes in place until the
// flush is complete. Only the writer of the table (under the lock file's
// write lock, or holding the table exclusively) writes it, so a journal that
// holds bytes while the writer's lock is free was left by a writer that
// died, or whose flush failed and could not be undone.
//
// Layout (little-endian throughout):
//   offset  width  field
//      0      4    Signature          "KRBJ"
//      4      4    Version            1
//      8     24    OldLengths         the data, index and BLOB file's length
//                                     before the flush, int64 each; -1 for a
//                                     file the table does not have
//     32    ...    entries, each:
//                    0   1  FileKind  0 data, 1 index, 2 BLOB
//                    1   8  Offset    where the bytes stood, int64
//                    9   4  Length    int32, at least 1
//                   13 ...  Length bytes: what stood there before the flush
//   end-8     4    EntryCount
//   end-4     4    Checksum           CRC-32 (zlib's) of every byte before it
//
// Trust rules: a journal shorter than its fixed parts, or whose checksum
// fails, was cut off while it was written: nothing was written in place yet,
// and it is discarded. One whose checksum holds was written whole, so what
// it says is what its writer meant: a version this engine does not know, an
// entry that does not fit, or bytes said to stand beyond a file's old length
// make it damaged, and it is refused rather than written anywhere. Blocks
// appended past a file's old length need no image: undoing cuts the file
// back to that length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/file/os_routines.h"

namespace kolvex {

class TEngineFile;

inline constexpr std::string_view kRollbackJournalSuffix = ".rbj";

// The files of a table, as a journal names them.
enum TTableFileKind : uint8_t { tfkData = 0, tfkIndex = 1, tfkBlob = 2 };
inline constexpr std::size_t kTableFileKinds = 3;

// What stood at Offset of one file before a flush.
struct TJournalEntry {
  uint8_t FileKind = tfkData;
  int64_t Offset = 0;
  std::vector<uint8_t> Bytes;

  bool operator==(const TJournalEntry&) const = default;
};

// How a journal's bytes read.
enum class TJournalState : uint8_t {
  jsEmpty,    // no bytes: nothing to undo
  jsCutOff,   // cut off while written: nothing to undo, to be discarded
  jsDamaged,  // whole but beyond sense: to be refused
  jsWhole,    // whole: what it holds is to be put back
};

struct TJournalContent {
  static constexpr std::size_t kFixedLength = 32;  // before the first entry
  static constexpr std::size_t kEndLength = 8;
  static constexpr std::size_t kEntryHeaderLength = 13;

  std::array<int64_t, kTableFileKinds> OldLengths{-1, -1, -1};
  std::string TransactionJournal;
  std::vector<TJournalEntry> Entries;

  bool operator==(const TJournalContent&) const = default;

  // The whole journal image.
  std::vector<uint8_t> Encode() const;
  // Decodes a journal image; the content is meaningful only for jsWhole.
  TJournalState DecodeFrom(std::span<const uint8_t> Image);
  // Whether every file the journal names, by length or by an entry, is
  // among Files (by kind; null for a file the table does not have).
  bool NamesOnly(std::span<TEngineFile* const, kTableFileKinds> Files) const;
};

// Puts every image of Content back into its file, then cuts each file
// longer than its old length back to it; with Sync, then flushes each file
// to disk. Files holds the table's open files by kind (null for a file the
// table does not have). Raises the file's error when a write fails.
void RestoreBeforeImages(const TJournalContent& Content,
                         std::span<TEngineFile* const, kTableFileKinds> Files, bool Sync);

// The CRC-32 (zlib's) of Bytes, as the journals store it.
uint32_t JournalChecksum(std::span<const uint8_t> Bytes);

// The journal's name for a table whose data file is DataFileName: the data
// file's name as spelled on disk, with the suffix.
std::string RollbackJournalName(const std::string& DataFileName);
// Removes the journal of DataFileName when there is one; raises the system's
// error naming it when that fails.
void DeleteRollbackJournal(const std::string& DataFileName);
// After a table's data file took the name DataFileName, its journal
// JournalName follows it when it holds bytes (a flush to undo) and goes when
// it is empty; raises the system's error naming it when that fails.
void MoveRollbackJournal(const std::string& JournalName, const std::string& DataFileName);

// The journal file of one table. A failed write, cut or flush raises
// KOLVEX_WRITEERR, a failed read KOLVEX_READERR, any other failure the
// system's error, with the system's number and the journal's name as the
// table name. Not locked: its table's writer
// serialises its use.
class TRollbackJournal {
 public:
  TRollbackJournal() = default;
  ~TRollbackJournal();
  TRollbackJournal(const TRollbackJournal&) = delete;
  TRollbackJournal& operator=(const TRollbackJournal&) = delete;

  // Closes, and takes Name (RollbackJournalName) as the journal's.
  void SetFileName(std::string Name);
  const std::string& FileName() const { return FFileName; }

  // One stat of the journal's name: true when the file there holds bytes.
  // A handle this object keeps on a file that is no longer under that name
  // (another process deleted the journal) is closed here, so that the next
  // Write finds the file every other process finds.
  bool HoldsBytes();
  // Whether this object wrote images that were not invalidated since.
  bool ImagesWritten() const { return FImagesWritten; }
  // Writes Content as the journal's only bytes with one write, creating the
  // file when there is none; with Sync, then flushes it to disk. A failure
  // leaves it empty where it can and raises: nothing was written in place.
  void Write(const TJournalContent& Content, bool Sync);
  // Empties the journal (to disk with Sync): the flush it held is complete,
  // or undone.
  void Invalidate(bool Sync);
  // Reads the journal into Content.
  TJournalState Read(TJournalContent& Content);
  void Close();

 private:
  // Raises ErrorCode (the engine's code for the system's error when 0)
  // with the journal's name.
  [[noreturn]] void RaiseFileError(uint16_t ErrorCode = 0) const;
  // Opens the journal, creating it (made durable with Sync) when missing.
  void Open(bool Create, bool Sync);

  std::string FFileName;
  int FHandle = -1;
  TFileIdentity FOpenIdentity;  // of the file FHandle has open
  int64_t FSize = 0;            // what this object last left in it
  bool FImagesWritten = false;
};

}  // namespace kolvex
