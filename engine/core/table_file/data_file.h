// The data file of a table: its header, its field definitions and its
// fixed-length record slots.
//
// Layout (little-endian throughout):
//   0                          512 bytes  header, never encrypted
//   512                        768 x FieldCount  field definitions in field
//                                         order (field_definition.h), encrypted
//                                         as one buffer when the table is
//   512 + 768 x FieldCount + (n - 1) x RecordLength
//                              RecordLength bytes  record slot n, n = 1, 2, ...;
//                                         each slot encrypted on its own
//
// Slots 1 .. NextEndingRecord - 1 are the file's. A file may hold whole slots
// beyond them: an append whose slot reached the file and whose header did not
// (the writer died, or the flush failed part-way) is not committed. They are
// no fault, nothing reads them, and the table's next writer cuts them off.
//
// Header (a "short string" is a length byte and its room of characters):
//   offset width field
//      0    33  prologue           as in every table file (table_file_prologue.h):
//                                  UpdateStamp, VersionNum, FileSignature; its
//                                  NextFree is the head of the free-slot chain
//                                  (NextFreeRecord), its NextEnding the slots in
//                                  the file + 1 (NextEndingRecord)
//     33     4  LastRecordID
//     37     4  LastAutoIncID
//     41     4  RecordCount        live records
//     45     2  RecordLength       bytes per slot, a multiple of 8, at most 65534
//     47     2  FieldCount         at most 1024
//     49     2  BlobFieldCount     at most 256; the BLOB file exists when not 0
//     51     4  BlobBlockSize
//     55     4  LastBlobSignature
//     59     4  IndexPageSize
//     63     8  LastUpdated        double: local date-time (days since 1899-12-30)
//                                  less 693594.0
//     71   101  Description        short string, room 100
//    172     1  Encrypted          0 or 1: definitions and slots are encrypted
//    173    16  Digest             password check value, zero when not encrypted
//    189     4  LocaleID           0 = the default locale
//    193     2  UserMajorVersion
//    195     2  UserMinorVersion
//    197     1  IsDirty            written as it stands in memory; meaningless on disk
//    198     1  NeedsRepair        1: a record change failed and its undo failed too,
//                                  so the file may hold it half-done; verification
//                                  reports it and repair clears it
//    199   313  reserved, zero
//
// Record slot:
//   0   1  status: 0 live, 1 deleted (on the free chain), 3 changed in a
//          cached-updates copy
//   1   4  deleted: number of the next free slot (0 ends the chain);
//          live: the slot's own number, stamped when it is read or taken
//   5   4  RecordID (hidden field "RecordID")
//   9  16  RecordHash (hidden field "RecordHash")
//  25 ...  field images in field order: a flag byte (1 value, 0 null) and
//          DataSize bytes at the field's Offset; zero padding to RecordLength
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/md5.h"
#include "engine/core/cache/buffer_hold.h"
#include "engine/core/cache/buffered_file.h"
#include "engine/core/cache/cached_block.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/table_file_prologue.h"

namespace kolvex {

class TRemoteUnpacker;

// Limits of a table's layout.
inline constexpr uint16_t kMaxFieldCount = 1024;
inline constexpr uint16_t kMaxBlobFieldCount = 256;
inline constexpr int32_t kMaxRecordLength = 65534;
// The slot header before the first field image, and where the first image starts.
inline constexpr uint16_t kRecordHeaderSize = 25;
// Offsets of the slot header: the status, the record number (a free slot's
// next free slot), the RecordID, then the record's hash.
inline constexpr std::size_t kRecordStatusAt = 0;
inline constexpr std::size_t kRecordNoAt = 1;
inline constexpr std::size_t kRecordIDAt = 5;
inline constexpr std::size_t kRecordHashAt = 9;
static_assert(kRecordHashAt + kMD5DigestSize == kRecordHeaderSize);
// Slot status values.
inline constexpr uint8_t kRecordLive = 0;
inline constexpr uint8_t kRecordDeleted = 1;
inline constexpr uint8_t kRecordCachedUpdate = 3;
// LastUpdated is stored less this many days.
inline constexpr double kLastUpdatedBias = 693594.0;

struct TDataHeader {
  static constexpr int32_t kEncodedLength = 512;

  TTableFilePrologue Prologue;  // NextFree: the free-slot chain; NextEnding: slots + 1
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;  // as stored: add kLastUpdatedBias for the date-time
  std::string Description;
  bool Encrypted = false;
  TMD5Digest Digest{};
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;
  bool NeedsRepair = false;

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // False, leaving the header as it was, when the description's length byte
  // passes its room or FieldCount passes kMaxFieldCount.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

class TDataFile;

// One cached record slot, RecordLength bytes in plain form.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile& Owner);

  uint8_t Status() const;
  void SetStatus(uint8_t Value);
  // The next free slot of a deleted record; 0 for any other status.
  int32_t NextFreeNumber() const;
  void SetNextFreeNumber(int32_t Value);
  // The same four bytes as the slot's own number; setting it leaves the
  // buffer clean.
  int32_t OriginalNumber() const;
  void SetOriginalNumber(int32_t Value);
  int32_t ID() const;
  void SetID(int32_t Value);
  TMD5Digest Hash() const;
  void SetHash(const TMD5Digest& Value);

  // Decrypts the disk image of an encrypted table on the way in and encrypts
  // it on the way out.
  void Read(std::span<const uint8_t> DiskImage) override;
  void Render(std::span<uint8_t> DiskImage) const override;

 private:
  TDataFile& FDataFile;
};

using TRecordHold = TBufferHold<TRecord>;

// Receives one line of a header repair's report.
using TRepairLog = std::function<void(const std::string& LogMessage)>;

class TDataFile : public TBufferedFile {
 public:
  explicit TDataFile(TBufferedFileOwner* Owner);

  // ---- Set by the owner before the file is opened or created ----
  // The table's name, which errors report.
  void SetTableName(const std::string& Value) { FTableName = Value; }
  // The table password's cipher context; null while none is known. An
  // encrypted table does not open without one.
  void* CryptoData() const { return FCryptoData; }
  void SetCryptoData(void* Value) { FCryptoData = Value; }
  // Where RepairHeader reports, standing in for the cursor's log.
  void SetRepairLog(TRepairLog Value) { FRepairLog = std::move(Value); }

  std::string ProperFileName() const override;
  void OpenFile() override;
  void CloseFile() override;
  void CreateFile() override;

  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  bool ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>& Writes) const override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  // The header of an empty file, the file left as it is: the blocks past
  // the header stay on disk, counted by nothing, until the emptied header
  // is written and the file cut back to it (TruncateToFileSize).
  void EmptyHeader();
  void CheckHeader() override;
  bool RepairHeader(bool VerifyOnly) override;
  // Whether every stored field's image lies inside a slot after the slot
  // header; records of a file without it cannot be read.
  bool RecordGeometrySound() const;
  // Whether OpenFile refuses a file whose geometry is not sound
  // (KOLVEX_HEADERCORRUPT); a repair opens without, to mend the header.
  void SetCheckGeometryOnOpen(bool Value) { FCheckGeometryOnOpen = Value; }

  // ---- A remote table's mirror (remote_table_info.cpp) ----
  // A table of a remote session has no file: its header and definitions
  // come from the server's reply, with the checks an open makes. The static
  // part: the header, then, WithPassword, the table's password text (into
  // Password), then the FieldCount definitions in their wire image. A
  // block of the wrong size raises KOLVEX_UNCOMPRESS; a header or
  // definition that does not decode, or fields that do not lie inside the
  // record, KOLVEX_HEADERCORRUPT.
  void UnpackStaticTableInfo(TRemoteUnpacker& Reply, bool WithPassword, std::string& Password);
  // The values that change as the server's table changes: the slot count,
  // LastAutoIncID, LastUpdated (a local date-time) and RecordCount.
  void UnpackVariableTableInfo(TRemoteUnpacker& Reply);

  int32_t IOBlockSize() const override { return FHeader.RecordLength; }
  int32_t BufferSize() const override { return FHeader.RecordLength; }
  int64_t HeaderSize() const override;
  // -1 for a stored NextEnding below 1, which the cache refuses.
  int32_t IOBlocksUsed() const override {
    return FHeader.Prologue.NextEnding >= 1 ? FHeader.Prologue.NextEnding - 1 : -1;
  }
  int32_t LastUpdateStamp() const override { return FHeader.Prologue.UpdateStamp; }
  uint8_t MRUBuffers() const override { return 4; }
  uint8_t BufferExpand() const override { return 64; }

  void GetHeader(TDataHeader& Header) const { Header = FHeader; }
  void UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                    bool NewEncrypted, const TMD5Digest& NewDigest, std::string_view NewDescription,
                    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);

  // Installs the definitions of a new table; the caller has set each one's
  // Offset and DataSize. Raises KOLVEX_BLOBLIMIT past 256 BLOB fields and
  // KOLVEX_RECTOOBIG past 65534 bytes a record.
  void SetFieldDefinitions(std::span<const TFieldDefinition> Definitions);
  void ReadFieldDefinitions();
  // Writes the definitions when they changed; true when written.
  bool WriteFieldDefinitions();

  // By 1-based position; -1 and -2 give the hidden fields; null when none.
  TFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex);
  // By FieldNum (-1 and -2 the hidden fields), setting FieldPos; null when none.
  TFieldDefinition* GetFieldDefinitionByNumber(int32_t FieldNum);
  // By name, ignoring case, setting FieldPos; null when none.
  TFieldDefinition* GetFieldDefinitionByName(std::string_view NameOfField);
  // -1 "RecordID", -2 "RecordHash", else the position; 0 when none.
  int32_t GetFieldNumber(std::string_view NameOfField) const;
  // Takes over what an alteration may change in place: FieldNum, FieldName,
  // SubType, Description, Required, Minimum, Maximum and Default. A position
  // without a field raises KOLVEX_OUTOFRANGE.
  void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);

  const std::string& Description() const { return FHeader.Description; }
  double LastUpdated() const { return FHeader.LastUpdated + kLastUpdatedBias; }
  bool Encrypted() const { return FHeader.Encrypted; }
  int32_t RecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();
  uint16_t FieldCount() const { return FHeader.FieldCount; }
  uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
  int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
  int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
  int32_t LocaleID() const { return FHeader.LocaleID; }
  uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
  uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
  uint8_t VersionNum() const { return FHeader.Prologue.VersionNum; }
  uint16_t RecordLength() const { return FHeader.RecordLength; }

  // Header counters; the setters mark the header dirty only on a change, the
  // Next ones advance with wrap-around and always mark it.
  int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(int32_t Value);
  int32_t GetNextRecordID();
  int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(int32_t Value);
  int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(int32_t Value);
  int32_t GetNextBlobSignature();
  bool NeedsRepair() const { return FHeader.NeedsRepair; }
  // Marks the header; RepairHeader reports the mark and a repair clears it.
  void MarkForRepair();
  // The slot a new record takes: the head of the free chain, else a new slot.
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  // Checks the chain of deleted slots from NextFreeRecord as WalkFreeChain
  // does (free_chain.h): every slot on it deleted, every link a slot of the
  // file, no loop, and as many slots as the file holds beyond its RecordCount
  // live records. (The copy that cached updates work on marks slots deleted
  // without chaining them; its chain does not pass.)
  std::string CheckFreeChain();

  // Byte-range locks on the file; true when the system granted the region.
  bool LockRecord(int32_t RecordToLock);
  bool UnlockRecord(int32_t RecordToUnlock);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);

 protected:
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseCorruptError() const override;
  void RewriteHeaderArea() override;
  void CheckFileLimits() override;
  void IncIOBlocksUsed() override;
  int32_t GetTargetBufferCount() override;
  int32_t GetReadAheadBufferCount() override;

 private:
  // Receives each fault the header checks find: its report without the
  // repair's ending, and whether the repair can mend it.
  using TFaultReport = std::function<void(const std::string& Message, bool Fixable)>;

  [[noreturn]] void RaiseHeaderCorrupt() const;
  // Raises KOLVEX_HEADERCORRUPT unless every stored field's image lies inside
  // a slot after the slot header.
  void CheckRecordGeometry() const;
  // The checks shared by CheckHeader and RepairHeader, in their order; true
  // when nothing was found. With Mend the faults are mended as they are found.
  bool VerifyHeader(bool Mend, const TFaultReport& Report);
  // The cipher context of an encrypted table, null for a plain one; raises
  // KOLVEX_NOTSUFFTABLERIGHTS for an encrypted table without a context.
  void* CipherContext() const;
  void Encipher(std::span<uint8_t> Bytes) const;
  void Decipher(std::span<uint8_t> Bytes) const;

  TDataHeader FHeader;
  bool FFieldsAreDirty = false;
  std::vector<TFieldDefinition> FFieldDefinitions;  // position i + 1 at index i
  // The definitions in memory match the header's FieldCount and RecordLength.
  bool FDefinitionsLoaded = false;
  TFieldDefinition FRecordIDField;
  TFieldDefinition FRecordHashField;
  std::string FTableName;
  void* FCryptoData = nullptr;
  TRepairLog FRepairLog;
  bool FCheckGeometryOnOpen = true;

  friend class TRecord;
};

}  // namespace kolvex
