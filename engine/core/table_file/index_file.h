// The index file of a table: its header, its 32 index definitions and the
// pages of all the table's B+-trees.
//
// Layout (little-endian throughout; IndexPageSize comes from the data file
// header):
//   0        512 bytes    header; encrypted when the table is
//   512      32 x 768     index definitions, slot 0 first; slots past
//                         IndexCount other than 31 are zero; encrypted as one
//                         buffer when the table is
//   25088 + (n - 1) x IndexPageSize
//            IndexPageSize bytes  page n, n = 1, 2, ... (index_page.h); each
//                         page encrypted on its own. Page number 0 means none.
//
// Slot 0 holds the primary index, slots 1..IndexCount the secondary ones and
// slot 31 the full-text word index "Sys Text".
//
// Header (512 bytes):
//   offset width field
//      0    33  prologue         as in every table file (table_file_prologue.h):
//                                UpdateStamp, VersionNum, FileSignature; its
//                                NextFree is the head of the free-page chain
//                                (NextFreePage), its NextEnding the pages in
//                                the file + 1 (NextEndingPage), at least 1
//     33     1  IndexCount       secondary indexes, at most 30
//     34   128  RootPages        32 x int32: each slot's tree root, 0 = none yet
//    162   128  DataRootPages    32 x int32: each slot's chain of raw data pages
//                                (slot 31: the full-text parameters), 0 = none
//    290     1  IsDirty          written as it stands in memory; meaningless on disk
//    291   221  reserved, zero
//
// Index definition (768 bytes; a "short string" is a length byte and its room
// of characters):
//   offset width field
//      0    61  IndexName           short string, room 60; empty for the primary index
//     61     2  KeySize             bytes of one key
//     63     1  KeyForeign          reserved, zero
//     64     1  KeyForeignRule      reserved, zero
//     65    61  KeyForeignTable     reserved, empty short string
//    126     1  KeyDescending       the whole index descending
//    127     1  KeyCaseInsensitive
//    128     1  KeyUnique           always 1 in slot 0
//    129     1  KeyCompressionType  0 none, 1 duplicate-byte, 2 trailing-byte, 3 both
//    130     1  KeyFieldCount       1..128; 0 in slot 31 while no field is text-indexed
//    131   128  KeyDescendingFields one flag per key field
//    259   256  KeyFields           128 x uint16 field numbers in key order;
//                                   0xFFFF RecordID, 0xFFFE RecordHash; unused 0
//    515     1  NoKeyStatistics     non-leaf entries carry no lower-key counts
//    516     1  IndexChanged        an alteration must rebuild the index
//    517     1  RemoveIndex         the header repair deletes this definition
//    518   250  reserved, zero
//
// A key is, per key field, a flag byte and the field's key image (8 bytes for
// BCD, else its DataSize; RecordID 4, RecordHash 16), and, for a non-unique
// index, the 4-byte RecordID after them. The automatic primary index is
// unique on RecordID alone (KeySize 5). Slot 31 always has KeySize 68,
// compression 3 and no key statistics.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cache/buffered_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/table_file/index_page.h"

namespace kolvex {

class TRemoteUnpacker;

// Bytes before page 1.
inline constexpr int64_t kIndexFileHeaderSize =
    TIndexHeader::kEncodedLength + int64_t{kIndexSlotCount} * TIndexDefinition::kEncodedLength;
static_assert(kIndexFileHeaderSize == 25088);
// The page sizes a table may have.
inline constexpr int32_t kMinIndexPageSize = 1024;
inline constexpr int32_t kMaxIndexPageSize = 16384;

class TIndexFile : public TBufferedFile {
 public:
  // DataFile is the table's data file: its header gives the page size and
  // says whether the table is encrypted, its definitions are the fields the
  // keys are made of, and its name is the one errors report.
  TIndexFile(TBufferedFileOwner* Owner, TDataFile& DataFile);

  // Where RepairHeader reports, standing in for the cursor's log.
  void SetRepairLog(TRepairLog Value) { FRepairLog = std::move(Value); }

  std::string ProperFileName() const override;
  // Reads and checks the header, then the definitions; raises
  // KOLVEX_OLDVERSION or KOLVEX_BADSIGNATURE for a version or signature this
  // engine does not read, KOLVEX_HEADERCORRUPT for counts or a page size it
  // cannot hold, and KOLVEX_NOTSUFFTABLERIGHTS for an encrypted table without
  // its cipher context. The file is closed again after a failure.
  void OpenFile() override;
  void CloseFile() override;
  // An empty index file with every slot clear; the caller adds the indexes,
  // writes header and definitions and initialises the cache.
  void CreateFile() override;

  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  bool ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>& Writes) const override;
  void UpdateHeaderStamp() override;
  // Empties the file: no pages, no roots; the definitions stay.
  void ClearHeader() override;
  // The header of an empty file, the file left as it is: the blocks past
  // the header stay on disk, counted by nothing, until the emptied header
  // is written and the file cut back to it (TruncateToFileSize).
  void EmptyHeader();
  // Raises KOLVEX_HEADERCORRUPT at the first fault RepairHeader would report.
  void CheckHeader() override;
  // Raises KOLVEX_INDEXCORRUPT when the file lacks a page its header counts
  // (cut short, or a header that is not this file's): a search would meet
  // the gap as a read error or, through the counts kept above the leaves,
  // as a wrong count. Pages past the count are no fault: an append that
  // died before its header was written leaves them.
  void CheckPageCount();
  // Reports every fault through the repair log and, unless VerifyOnly, mends
  // it; true when there was none.
  bool RepairHeader(bool VerifyOnly) override;

  void ReadIndexDefinitions();
  // Writes the definitions when they changed or Force; true when written.
  bool WriteIndexDefinitions(bool Force);

  int32_t IOBlockSize() const override { return FIndexPageSize; }
  int32_t BufferSize() const override;
  int64_t HeaderSize() const override { return kIndexFileHeaderSize; }
  // -1 for a stored NextEnding below 1, which the cache refuses.
  int32_t IOBlocksUsed() const override {
    return FHeader.Prologue.NextEnding >= 1 ? FHeader.Prologue.NextEnding - 1 : -1;
  }
  int32_t LastUpdateStamp() const override { return FHeader.Prologue.UpdateStamp; }
  uint8_t MRUBuffers() const override { return 2; }
  uint8_t BufferExpand() const override { return 4; }

  void GetHeader(TIndexHeader& Header) const { Header = FHeader; }
  // The definition in slot IndexPos (0..31), in place.
  TIndexDefinition& GetIndexDefinition(uint8_t IndexPos);
  // Installs a definition's key description in slot IndexPos with no pages.
  void SetIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Buffer);
  // Takes over only the name and the key fields with their directions: a
  // change that leaves the keys as they are.
  void UpdateIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Buffer);
  void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition);
  void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition);
  // Forgets the index in slot IndexPos, whose pages the caller has released.
  // With AdjustIndexDefinitions a secondary slot is closed up.
  void DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions);
  // Whether a slot 0..IndexCount has that name, ignoring case.
  bool IndexExists(std::string_view NewName) const;

  // The page numbers of a slot; reading one that names no page of the file
  // raises the index corruption error. The setters mark the header dirty
  // only on a change.
  int32_t GetRootPageNumber(uint8_t IndexPos) const;
  void SetRootPageNumber(uint8_t IndexPos, int32_t Value);
  int32_t GetDataRootPageNumber(uint8_t IndexPos) const;
  void SetDataRootPageNumber(uint8_t IndexPos, int32_t Value);
  // The page a new page takes: the head of the free chain, else a new page.
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t Value);
  // Checks the chain of free pages from NextFreePage, linked through their
  // RightNumber, as WalkFreeChain does (free_chain.h): every page on it
  // without keys, every link a page of the file, no loop. The header keeps
  // no count of free pages.
  std::string CheckFreeChain();

  uint8_t IndexCount() const { return FHeader.IndexCount; }
  void SetIndexCount(uint8_t Value);
  bool AutoPrimaryIndex() const;

  int32_t IndexPageSize() const { return FIndexPageSize; }
  // A remote table's header and definitions from the server's reply
  // (remote_table_info.cpp), after the data file's: the header, the
  // definitions of slots 0..IndexCount, then slot 31. The page size is the
  // data file's (KOLVEX_HEADERCORRUPT outside the sizes a table may have,
  // as for an IndexCount past 30 or a definition that does not decode); the
  // server deciphers, so no cipher context is kept.
  void UnpackStaticTableInfo(TRemoteUnpacker& Reply);
  // Raises KOLVEX_INDEXCORRUPT.
  [[noreturn]] void RaiseCorruptError() const final;

 protected:
  std::unique_ptr<TBuffer> CreateBuffer() override;
  void RewriteHeaderArea() override;
  void CheckFileLimits() override;
  void IncIOBlocksUsed() override;
  int32_t GetTargetBufferCount() override;
  int32_t GetReadAheadBufferCount() override { return 1; }

 private:
  friend class TPage;

  // Takes the page size and the cipher context from the data file.
  void TakeTableSettings();
  void ClearDefinitions();
  // True for 0 and for the numbers of the file's pages.
  bool IsValidPageNumber(int32_t PageNumber) const;
  // Raises Code for a fault of this file's header or definitions, with the
  // table's name and, after the code's text, this file named as the damaged
  // one: the data file's faults read alike.
  [[noreturn]] void RaiseDamaged(uint16_t Code) const;
  // Raises the index corruption error for a slot past 31.
  void CheckSlot(uint8_t IndexPos) const;
  // Raises Code with the table's and the index's name.
  [[noreturn]] void RaiseIndexError(uint16_t Code, const std::string& IndexName,
                                    const std::string& FieldName = {}) const;
  // Raises KOLVEX_SEARCHCOLREQD when a key field of Definition is a BLOB.
  void CheckNoBlobKeyFields(const TIndexDefinition& Definition, const std::string& IndexName) const;
  // Copies the key description of Buffer into Slot as SetIndexDefinition does.
  static void CopyKeyDescription(const TIndexDefinition& Buffer, TIndexDefinition& Slot);

  // The page image to expand: the disk image itself, or its plain copy when
  // the table is encrypted.
  std::span<const uint8_t> PlainPageImage(std::span<const uint8_t> DiskImage);
  void Encipher(std::span<uint8_t> Bytes) const;
  void Decipher(std::span<uint8_t> Bytes) const;

  // The checks of CheckHeader and RepairHeader. Each fault goes to Report with
  // its message and the words a repair adds to it, and is mended in
  // Definitions, a copy the caller keeps or drops; true when none was found.
  using TFaultReport =
      std::function<void(const std::string& Message, std::string_view FixedEnding)>;
  bool VerifyHeader(const TFaultReport& Report,
                    std::array<TIndexDefinition, kIndexSlotCount>& Definitions) const;
  void VerifyIndexSlot(uint8_t IndexPos, const TFaultReport& Report,
                       std::array<TIndexDefinition, kIndexSlotCount>& Definitions) const;
  void VerifyTextIndexSlot(const TFaultReport& Report, TIndexDefinition& Slot) const;
  // Removes the key fields that are 0 before a used entry, that the table
  // lacks, or whose type the index cannot hold; returns how many remain.
  int32_t VerifyKeyFields(const std::string& IndexName, bool TextIndex, const TFaultReport& Report,
                          TIndexDefinition& Slot) const;
  void VerifyKeyFieldCount(const std::string& IndexName, int32_t Found, const TFaultReport& Report,
                           TIndexDefinition& Slot) const;
  void VerifyPagePointers(uint8_t IndexPos, const std::string& IndexName,
                          const TFaultReport& Report) const;
  // The definition of the field a key entry names; null when the table has none.
  TFieldDefinition* KeyField(uint16_t FieldNumber) const;
  // The bytes of the first Count key fields' images with their flags; the
  // RecordID of a non-unique index is not counted.
  int32_t KeyFieldsSize(const TIndexDefinition& Definition, int32_t Count) const;

  TDataFile& FDataFile;
  TIndexHeader FHeader;
  bool FIndexesAreDirty = false;
  std::array<TIndexDefinition, kIndexSlotCount> FIndexDefinitions;
  int32_t FIndexPageSize = 0;
  void* FCryptoData = nullptr;           // the table's cipher context; null when not encrypted
  std::vector<uint8_t> FPlainPageImage;  // a decrypted page on its way into a TPage
  TRepairLog FRepairLog;
};

}  // namespace kolvex
