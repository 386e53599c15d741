// A table's rollback journal: the bytes a flush is about to overwrite in the
// table's files, written beside them before the first write in place, so
// that a flush cut short (a killed process, a refused write) can be undone
// and every flush reaches the files whole or not at all.
//
// The journal of a table is the file named like its data file, as spelled on
// disk, with kRollbackJournalSuffix (journal_names.h) after it. Absent, empty
// or with a signature of zeros, it holds nothing; it holds images from just before a
// flush writes in place until the flush is complete, when its signature is
// zeroed. Its bytes stay for the next flush to write over: cutting the file
// and growing it again costs the file system far more than the images
// themselves. The cache of a table held exclusively may write blocks
// in place before the table's flush, to make room: their images are
// appended as they go, and the journal holds them until the next flush of
// the table is complete, so that a writer dying in between leaves the table
// as its last complete flush left it. Only the writer of the table (under the lock file's
// write lock, or holding the table exclusively) writes it, so a journal that
// holds bytes while the writer's lock is free was left by a writer that
// died, or whose flush failed and could not be undone.
//
// Layout (little-endian throughout):
//   The header, written whole before anything is written in place:
//   offset  width  field
//      0      4    Signature          "KRBJ"
//      4      4    Version            3
//      8      8    Salt               drawn anew for each journal written
//                                     over the file; every entry's checksum
//                                     starts from it
//     16     24    OldLengths         the data, index and BLOB file's length
//                                     before the first write the journal
//                                     covers, int64 each; -1 for a file the
//                                     table does not have
//     40      4    NameLength         uint32
//     44    ...    TransactionJournal NameLength bytes: the name of the
//                                     transaction journal whose commit this
//                                     flush belongs to, none when empty
//    ...      4    HeaderChecksum     CRC-32 (zlib's) of every byte before it
//   then entries, appended as the writes in place they cover come, each:
//      0      1    FileKind           0 data, 1 index, 2 BLOB
//      1      8    Offset             where the bytes stood, int64
//      9      4    Length             int32, at least 1
//     13    ...    Length bytes: what stood there before the write
//    ...      4    EntryChecksum      CRC-32 of the Salt's 8 bytes, then
//                                     of the entry's bytes before it
//
// Trust rules: a journal whose header is cut off or fails its checksum was
// cut off while it was written: nothing was written in place yet, and it is
// discarded. A whole header means that writes in place may have begun: the
// entries are read in order up to the first one cut off or failing its
// checksum (its write in place never began, nor any after it), every whole
// one before it is put back and every file cut back to its old length.
// Entries of an earlier journal left behind the last one written over them
// fail their checksums under the new salt, so they end the entries too. A
// journal of version 2, which had no salt, is read by its own layout. What
// is whole is what its writer meant: a version this engine does not know, an
// unknown file kind, or bytes said to stand beyond a file's old length make
// the journal damaged, and it is refused rather than written anywhere.
// Blocks appended past a file's old length need no image: undoing cuts the
// file back to that length. A range may be imaged more than once (written,
// then written again); the images are put back last first, so that the
// first, the bytes from before the journal began, is what stays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/file/journal_names.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/table_file/journal_bytes.h"

namespace kolvex {

class TEngineFile;

// The files of a table, as a journal names them.
enum TTableFileKind : uint8_t { tfkData = 0, tfkIndex = 1, tfkBlob = 2 };
inline constexpr std::size_t kTableFileKinds = 3;

// What stood at Offset of one file before a flush.
struct TJournalEntry {
  uint8_t FileKind = tfkData;
  int64_t Offset = 0;
  TJournalBytes Bytes;

  bool operator==(const TJournalEntry&) const = default;
};

// How a journal's bytes read.
enum class TJournalState : uint8_t {
  jsEmpty,    // no bytes, or an emptied journal's: nothing to undo
  jsCutOff,   // cut off while written: nothing to undo, to be discarded
  jsDamaged,  // whole but beyond sense: to be refused
  jsWhole,    // whole: what it holds is to be put back
};

struct TJournalContent {
  // The header's parts before the transaction journal's name, and its
  // checksum after it.
  static constexpr std::size_t kHeaderFixedLength = 44;
  static constexpr std::size_t kChecksumLength = 4;
  static constexpr std::size_t kEntryHeaderLength = 13;

  std::array<int64_t, kTableFileKinds> OldLengths{-1, -1, -1};
  std::string TransactionJournal;
  std::vector<TJournalEntry> Entries;

  bool operator==(const TJournalContent&) const = default;

  // Where the first entry starts.
  std::size_t HeaderLength() const {
    return kHeaderFixedLength + TransactionJournal.size() + kChecksumLength;
  }
  // The whole journal image under a salt of 0: the header, then the
  // entries.
  std::vector<uint8_t> Encode() const;
  // Decodes a journal image; the content is meaningful only for jsWhole.
  TJournalState DecodeFrom(std::span<const uint8_t> Image);
  // Whether every file the journal names, by length or by an entry, is
  // among Files (by kind; null for a file the table does not have).
  bool NamesOnly(std::span<TEngineFile* const, kTableFileKinds> Files) const;
};

// Puts every image of Content back into its file, the last first, then
// cuts each file longer than its old length back to it; with Sync, then
// flushes each file to disk. Files holds the table's open files by kind (null for a file the
// table does not have). Raises the file's error when a write fails.
void RestoreBeforeImages(const TJournalContent& Content,
                         std::span<TEngineFile* const, kTableFileKinds> Files, bool Sync);

// Decodes the entries at the start of Bytes, each sealed under Salt (by its
// own bytes alone, version 2's way, without one), up to the first cut off
// while written; false when a whole one is beyond sense (an unknown file
// kind, bytes beyond its file's length in OldLengths).
bool DecodeEntries(std::span<const uint8_t> Bytes, std::optional<uint64_t> Salt,
                   const std::array<int64_t, kTableFileKinds>& OldLengths,
                   std::vector<TJournalEntry>& Entries);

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

  // One stat of the journal's name and, when the file there has bytes, one
  // read of its signature: true when the file holds bytes that are not an
  // emptied journal's. A handle this object keeps on a file that is no
  // longer under that name (another process deleted the journal) is closed
  // here, so that the next Write finds the file every other process finds.
  bool HoldsBytes();
  // Whether this object wrote images that were not invalidated since.
  bool ImagesWritten() const { return FImagesWritten; }
  // Writes Content, under a new salt (its own Salt is not used), as the
  // journal with one gathered write over the start of the file, creating the file
  // when there is none; with Sync, then flushes it to disk. A failure leaves
  // it empty where it can and raises: nothing was written in place.
  void Write(const TJournalContent& Content, bool Sync);
  // Adds Entries after what this object last wrote (a header written by
  // Write, and the entries after it) with one gathered write; with Sync, then flushes
  // it to disk. A failure cuts the journal back to what it held before where
  // it can and raises: the writes the entries cover must not begin.
  void Append(std::span<const TJournalEntry> Entries, bool Sync);
  // Where what this object last wrote ends: where the next Append's entries
  // go.
  int64_t Size() const { return FSize; }
  // The entries this object wrote from byte At (where a Write's first entry
  // or an Append's went) to Size(), read back from the file: a flush keeps
  // its images there rather than in memory until it is complete. Raises
  // KOLVEX_READERR when the read fails, KOLVEX_FILECORRUPT when an entry
  // stands beyond its file's length in OldLengths.
  std::vector<TJournalEntry> ReadEntries(int64_t At,
                                         const std::array<int64_t, kTableFileKinds>& OldLengths);
  // Empties the journal by zeroing its signature (to disk with Sync): the
  // flush it held is complete, or undone.
  void Invalidate(bool Sync);
  // Reads the journal into Content: the header first, and the entries only
  // when the header is whole.
  TJournalState Read(TJournalContent& Content);
  void Close();

 private:
  // Raises ErrorCode (the engine's code for the system's error when 0)
  // with the journal's name.
  [[noreturn]] void RaiseFileError(uint16_t ErrorCode = 0) const;
  // Opens the journal, creating it (made durable with Sync) when missing.
  void Open(bool Create, bool Sync);
  // A salt that no journal written over the file before is likely to have
  // had: a random seed of this object's, stepped on each draw.
  uint64_t NewSalt();

  std::string FFileName;
  int FHandle = -1;
  TFileIdentity FOpenIdentity;  // of the file FHandle has open
  int64_t FSize = 0;            // where what this object last wrote ends
  uint64_t FSalt = 0;           // of the journal this object last wrote
  uint64_t FSaltSeed = 0;       // random, drawn once; 0 until then
  uint64_t FSaltCounter = 0;    // salts drawn by this object
  bool FImagesWritten = false;
};

}  // namespace kolvex
