// The upgrade reads the old files (old_table_layout.h) and writes the three
// new ones as staged files beside them; only when all three are complete do
// the old files get their second names (the upgrade extensions) and the new
// ones move into place together, the data file last. A failure before that
// leaves the table as it was; a process killed during the move leaves the
// journal that the next open finishes.
#include "engine/cursor/maintenance/remote_table_maintenance.h"
#include "engine/cursor/maintenance/table_upgrade.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_set>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/md5.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/held_files.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/file/staged_files.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/text_formats.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/maintenance/log_time.h"
#include "engine/cursor/read/old_table_layout.h"
#include "engine/cursor/maintenance/progress_steps.h"
#include "engine/cursor/maintenance/table_repair.h"

namespace kolvex {

namespace {

// Rounds a length up to the next multiple of 8 by integer division: 41 gives 48 / 8 * 8 = 48, and
// 48 gives 55 / 8 * 8 = 48, so a multiple stays as it is. Meant for lengths of zero or more.
int64_t RoundUpTo8(int64_t Value) {
  return (Value + 7) / 8 * 8;
}

// Both type and subtype must match. ReadOldFieldDefinitions and ConvertRecord both ask this, and
// must agree: the old width leaves out the flag byte for exactly the fields to which the
// conversion adds one.
bool IsAutoIncField(const TFieldDefinition& Field) {
  return Field.DataType == kDataTypeInteger && Field.SubType == kSubTypeAutoInc;
}

// Records read or written per file access.
constexpr int64_t kBatchBytes = 64 * 1024;

// One field of the old record and what it becomes.
struct TUpgradedField {
  // Its Offset and DataSize describe the new record; the two members below describe the old one.
  TFieldDefinition Field;  // the new definition
  uint16_t OldOffset = 0;
  // Includes the leading null flag byte, except for an auto-increment field, which had none.
  int32_t OldWidth = 0;  // bytes of the old record it takes from OldOffset
};

// The conversion of the old files of a cursor's closed table into the
// current three.
class TOldTableConversion {
 public:
  // The initializers read FDirectory and FInMemory, so both must stay declared before the members
  // built from them, FStaged above all.
  explicit TOldTableConversion(TDataCursor& Cursor)
      : FCursor(Cursor),
        FDirectory(Cursor.DataDirectory()),
        FInMemory(FDirectory.InMemory()),
        FName(Cursor.TableName()),
        FVersionText(TDataEngine::VersionToStr(TDataEngine::kTableFileVersion)),
        FStaged(FDirectory.Directory(), FInMemory) {}

  // False when the table is at the current version or a newer one, which
  // is only logged.
  bool Run();

 private:
  // Errors go out through the cursor, so that failures found here and failures of the file layer
  // reach the caller in the same way.
  [[noreturn]] void Raise(uint16_t ErrorCode) const { FCursor.RaiseCursorError(ErrorCode); }
  void Check(bool Sound, uint16_t ErrorCode) const {
    if (!Sound) Raise(ErrorCode);
  }
  // Gives the final name of a table file. Old and new files share these names, which is why the
  // new ones must be staged until the old ones can be replaced.
  std::string TableFileName(const std::string& Extension) const {
    return ForceFileExt(FDirectory.Directory() + FName, Extension, Extension);
  }
  void OpenOld(TEngineFile& File, const std::string& Extension);
  void CreateStaged(TEngineFile& File, const std::string& TargetExtension);
  std::string Upgraded() const { return " upgraded to latest table version " + FVersionText; }

  void ReadOldDataHeader();
  void AcceptPassword();
  void ReadOldFieldDefinitions();
  void ReadOldBlobHeader();
  void ReadOldIndexHeader();

  // Old block references become block numbers (0 stays none); before
  // version 5 they are byte offsets. A reference that is no block of the
  // old file raises KOLVEX_MEMOCORRUPT.
  int32_t BlockNumber(int32_t Reference) const;
  void Encrypt(std::span<uint8_t> Bytes) const;

  void WriteDataFile();
  void ConvertRecord(int32_t Slot, std::span<uint8_t> Old, std::span<uint8_t> Record,
                     std::span<uint8_t> HashImage) const;
  void WriteIndexFile();
  void WriteBlobFile();
  void MoveIntoPlace();

  TDataCursor& FCursor;
  TDataDirectory& FDirectory;
  bool FInMemory;
  std::string FName;
  std::string FVersionText;
  TStagedFiles FStaged;

  TEngineFile FOldData, FOldIndex, FOldBlob;
  TOldDataHeader FOld;
  // Taken once when the file is opened; the record area is checked against it.
  int64_t FOldDataSize = 0;
  // Where slot 1 starts. Slots count from 1, so slot n lies at FOldRecordsAt + (n - 1) *
  // RecordLength.
  int64_t FOldRecordsAt = 0;
  std::vector<TUpgradedField> FFields;
  uint16_t FRecordLength = 0;
  // Null for a table that is not encrypted, which turns Encrypt into a no-op. Otherwise it points
  // to data of the session's password entry and is not released here.
  void* FCryptoData = nullptr;
  // Goes into the new data header as it stands, already encrypted for an encrypted table.
  TMD5Digest FDigest{};
  // Decided by whether the index file exists, while FHasBlobs follows the field count in the data
  // header, so a missing BLOB file is an error and a missing index file is not.
  bool FHasIndex = false;
  TOldIndexHeader FOldIndexHeader;
  bool FHasBlobs = false;
  TOldBlobHeader FOldBlobHeader;
  // One past the last valid block number. The starting value 1 means no blocks, so until
  // ReadOldBlobHeader sets it, BlockNumber rejects every reference but 0.
  int32_t FOldBlobEnding = 1;  // blocks of the old BLOB file + 1
};

// Opened exclusively, so that the old file cannot change while it is being converted. The engine's
// error code is kept but raised again as a cursor error.
void TOldTableConversion::OpenOld(TEngineFile& File, const std::string& Extension) {
  File.SetFileName(TableFileName(Extension));
  File.SetInMemory(FInMemory);
  File.SetExclusive(true);
  try {
    File.OpenFile();
  } catch (const EKolvexEngineError& E) {
    Raise(E.ErrorCode);
  }
}

// Asks FStaged for the name to write under in place of the final one; the old file of that name
// stays untouched until FStaged.MoveIntoPlace.
void TOldTableConversion::CreateStaged(TEngineFile& File, const std::string& TargetExtension) {
  File.SetFileName(FStaged.Stage(TableFileName(TargetExtension)));
  File.SetInMemory(FInMemory);
  File.CreateFile();
}

// Works in place, so callers must finish everything that needs the plain bytes, such as hashing or
// following links, before they call it. They need not ask whether the table is encrypted.
void TOldTableConversion::Encrypt(std::span<uint8_t> Bytes) const {
  if (FCryptoData != nullptr && !Bytes.empty())
    GetDataEngine().Encrypt(FCryptoData, Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// Reads and checks the old headers and definitions first and writes afterwards, so most damage is
// found before a staged file exists. Damage in records, index pages or BLOB blocks shows up while
// writing, when the old files are still in place.
bool TOldTableConversion::Run() {
  const TDataEngine& engine = GetDataEngine();
  OpenOld(FOldData, engine.FDataExtension);
  FOldDataSize = FOldData.GetSize();
  std::array<uint8_t, TOldDataHeader::kEncodedLength> image{};
  const int32_t read = FOldData.ReadAt(0, image.data(), TOldDataHeader::kEncodedLength, true);
  // Only the version byte is required at this point. The full header length is checked after the
  // version is known to be an old one, so a current or newer table is never judged by the old
  // layout.
  Check(read > kVersionByteAt, KOLVEX_FILECORRUPT);
  const uint8_t version = image[kVersionByteAt];
  if (version == TDataEngine::kTableFileVersion) {
    FCursor.DoLog(FName + " is already at the highest " + "table version of " + FVersionText +
                  ", upgrade aborted");
    return false;
  }
  if (version > TDataEngine::kTableFileVersion) {
    FCursor.DoLog(FName + " is already at a higher " +
                  "table version then the current engine version" + ", upgrade aborted");
    return false;
  }
  FCursor.DoLog("Upgrade of table " + FName + " to version " + FVersionText + " started at " +
                LogTimeText());
  // From here on the table is known to be older, so a short or undecodable header counts as
  // damage.
  Check(read == TOldDataHeader::kEncodedLength && FOld.DecodeFrom(image), KOLVEX_FILECORRUPT);
  // The order matters: this call validates the field count and record length that the definitions
  // rely on, and AcceptPassword must have set the key and digest before anything is written.
  ReadOldDataHeader();
  AcceptPassword();
  ReadOldFieldDefinitions();
  FHasBlobs = FOld.BlobFieldCount > 0;
  // Must come before WriteDataFile, because converting a record's BLOB references needs the block
  // count found here.
  if (FHasBlobs) ReadOldBlobHeader();
  FOldIndex.SetFileName(TableFileName(engine.FIndexExtension));
  FOldIndex.SetInMemory(FInMemory);
  FHasIndex = FOldIndex.Exists();
  if (FHasIndex) ReadOldIndexHeader();

  WriteDataFile();
  if (FHasIndex) WriteIndexFile();
  if (FHasBlobs) WriteBlobFile();
  MoveIntoPlace();
  return true;
}

// Proves the header's counts against each other and the file size, so that later reads and buffer
// sizes can rely on them.
void TOldTableConversion::ReadOldDataHeader() {
  const int64_t definitionLength = OldFieldDefinitionLength(FOld.VersionNum);
  FOldRecordsAt = TOldDataHeader::kEncodedLength + FOld.FieldCount * definitionLength;
  // NextEndingRecord is one past the last slot: 11 means 10 slots, and 1 means an empty table.
  // With 10 slots of 100 bytes the file must hold at least 1000 bytes after FOldRecordsAt. The
  // sums are made in 64 bits so that a damaged count cannot wrap.
  const int64_t slots = int64_t{FOld.NextEndingRecord} - 1;
  Check(FOld.FieldCount >= 1 && FOld.FieldCount <= kMaxFieldCount &&
            FOld.BlobFieldCount <= FOld.FieldCount && FOld.NextEndingRecord >= 1 &&
            FOld.RecordLength > kOldRecordHeaderSize && FOld.NextFreeRecord >= 0 &&
            FOld.NextFreeRecord <= slots &&
            FOldRecordsAt + slots * FOld.RecordLength <= FOldDataSize,
        KOLVEX_FILECORRUPT);
  // The block size later serves as a divisor and as a buffer size, so it must be in range before
  // the BLOB file is looked at. Without BLOB fields it is not used for either.
  if (FOld.BlobFieldCount > 0)
    Check(FOld.BlobBlockSize >= kMinBlobBlockSize && FOld.BlobBlockSize <= kMaxBlobBlockSize,
          KOLVEX_FILECORRUPT);
}

void TOldTableConversion::AcceptPassword() {
  if (!FOld.Encrypted) return;
  TDataSession& session = FCursor.DataSession();
  const TDataPassword* entry = nullptr;
  // Looks again after each password the user supplies, so several wrong ones may be given; the
  // loop ends with a match or when AskForPassword returns false.
  while ((entry = session.GetDataPassword(FOld.Password)) == nullptr)
    if (!session.AskForPassword()) Raise(KOLVEX_NOTSUFFTABLERIGHTS);
  FCryptoData = entry->Data();
  // The table keeps its password's digest encrypted with the password's own
  // key (TDataPassword::CompareDigest).
  std::array<uint8_t, kMD5DigestSize> digest = MD5DigestBytes(entry->Digest());
  // Needs FCryptoData from the line above, since Encrypt would otherwise leave the digest plain.
  Encrypt(digest);
  FDigest = MD5DigestFromBytes(digest.data());
}

// Builds FFields, the plan that ConvertRecord follows for every slot: where a field lies in the
// old record, how many bytes it takes there, and its definition and offset in the new one. It also
// fixes the new record length.
void TOldTableConversion::ReadOldFieldDefinitions() {
  const uint8_t version = FOld.VersionNum;
  const std::size_t definitionLength = OldFieldDefinitionLength(version);
  std::vector<uint8_t> images(FOld.FieldCount * definitionLength);
  FOldData.ReadAt(TOldDataHeader::kEncodedLength, images.data(),
                  static_cast<int32_t>(images.size()));
  if (FOld.Encrypted) {
    // The old engine kept the length of this run in 16 bits.
    const std::size_t run = version <= 3 ? images.size() % 65536 : images.size();
    // With 70000 bytes of definitions in a version 3 table, 70000 % 65536 = 4464, so only the
    // first 4464 bytes are unscrambled and the rest are taken as read.
    ScrambleRun(std::span(images).first(run), kScrambleContentStart);
  }

  TSteppedProgress progress(FCursor, "Upgrading field definitions for " + FName);
  const TLocaleSettings locale = TDataEngine::GetDefaultLocaleSettings(FOld.LocaleID());
  // New offsets are assigned afresh in field order, starting behind the new record header, with
  // one flag byte before each value.
  int64_t offset = kRecordHeaderSize;
  int32_t blobFields = 0;
  FFields.resize(FOld.FieldCount);
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    TOldFieldDefinition old;
    Check(
        old.DecodeFrom(std::span(images).subspan(i * definitionLength, definitionLength), version),
        KOLVEX_FILECORRUPT);
    TUpgradedField& upgraded = FFields[i];
    TFieldDefinition& field = upgraded.Field;
    field = old.Field;
    // Counted here to be compared with the header after the loop. A subtype other than memo or
    // graphic falls back to none; the data itself is not changed.
    if (field.DataType == kDataTypeBlob) {
      ++blobFields;
      if (field.SubType != kSubTypeNone && field.SubType != kSubTypeMemo &&
          field.SubType != kSubTypeGraphic)
        field.SubType = kSubTypeNone;
    }
    // From version 5 on these texts are taken over unchanged. Before that they follow the table's
    // own locale, and a number that cannot be read in it stops the upgrade.
    if (version <= 4) {
      try {
        field.Minimum = TTableUpgrade::UpgradeValueText(field.Minimum, field.DataType, locale);
        field.Maximum = TTableUpgrade::UpgradeValueText(field.Maximum, field.DataType, locale);
        field.Default = TTableUpgrade::UpgradeValueText(field.Default, field.DataType, locale);
      } catch (const EConvertError&) {
        Raise(KOLVEX_INVALIDVCHKSTRUCT);
      }
    }
    if (CompareNoCase(field.FieldName, "RecordID") == 0 ||
        CompareNoCase(field.FieldName, "RecordHash") == 0) {
      // The underscore goes in front and the result is cut to the longest allowed name, so
      // RecordID becomes _RecordID, while a name already at the limit would lose its last
      // character. It is logged before the assignment, while the old name is still there.
      const std::string renamed = ("_" + field.FieldName).substr(0, kMaxFieldNameLength);
      FCursor.DoLog("Field name '" + field.FieldName + "'" +
                    " is a reserved field name and has been changed to " + "'" + renamed + "'");
      field.FieldName = renamed;
    }
    // Size and decimals are set again for the new layout, and must be set before the offset
    // advances, which depends on DataSize.
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    // The clamp keeps the cast to 16 bits in range for an oversized record. The running offset
    // itself is not clamped, so the length check after the loop sees the true sum.
    field.Offset = static_cast<uint16_t>(std::min<int64_t>(offset, UINT16_MAX));
    offset += field.DataSize + 1;

    upgraded.OldOffset = old.OldOffset;
    // The order of these cases decides the width. Auto-increment comes first because it has no
    // flag byte in any old version. From kFirstBlockNumberVersion on, the rest match the new
    // layout. Before that, a BLOB takes a flag and a 4-byte reference, 5 bytes, plus a 4-byte
    // signature once those exist, 9 bytes; a BCD value takes a flag and an 8-byte integer.
    if (IsAutoIncField(field))
      upgraded.OldWidth = field.DataSize;
    else if (version >= kFirstBlockNumberVersion)
      upgraded.OldWidth = field.DataSize + 1;
    else if (field.DataType == kDataTypeBlob)
      upgraded.OldWidth = version >= kFirstBlobSignatureVersion ? 9 : 5;
    else if (field.DataType == kDataTypeBcd)
      upgraded.OldWidth = 1 + 8;
    else
      upgraded.OldWidth = field.DataSize + 1;
    // ConvertRecord copies these bytes without further checks, so a field reaching into the record
    // header or past the record's end must be refused here.
    Check(upgraded.OldOffset >= kOldRecordHeaderSize &&
              upgraded.OldOffset + upgraded.OldWidth <= FOld.RecordLength,
          KOLVEX_FILECORRUPT);
    progress.Report(static_cast<int64_t>(i + 1), static_cast<int64_t>(FFields.size()));
  }
  progress.Finish();
  // The header's count decides whether the BLOB file is read and how signatures are numbered, so
  // it must equal the number of BLOB fields actually defined.
  Check(blobFields == FOld.BlobFieldCount, KOLVEX_FILECORRUPT);
  const int64_t recordLength = RoundUpTo8(offset);
  Check(recordLength <= kMaxRecordLength, KOLVEX_RECTOOBIG);
  FRecordLength = static_cast<uint16_t>(recordLength);
}

// Brings the header's two block references into block numbers, whatever the version, so that
// WriteBlobFile can copy them straight into the new header.
void TOldTableConversion::ReadOldBlobHeader() {
  OpenOld(FOldBlob, GetDataEngine().FBlobExtension);
  std::array<uint8_t, kOldBlobHeaderSize> image{};
  Check(FOldBlob.ReadAt(0, image.data(), kOldBlobHeaderSize, true) == kOldBlobHeaderSize,
        KOLVEX_MEMOCORRUPT);
  if (FOld.Encrypted) ScrambleRun(image, kScrambleContentStart);
  FOldBlobHeader.DecodeFrom(image);
  // Whole blocks only: the integer division ignores a partial block at the end of the file.
  const int64_t blocksInFile = (FOldBlob.GetSize() - kOldBlobHeaderSize) / FOld.BlobBlockSize;
  int64_t ending = FOldBlobHeader.NextEndingBlock;
  if (FOld.VersionNum < kFirstBlockNumberVersion) {
    // An old ending is the byte offset just past the last block. With 512-byte blocks and an
    // ending 1024 bytes behind the header, 1024 / 512 + 1 = 3, so blocks 1 and 2 are in use.
    const int64_t offset = ending - kOldBlobHeaderSize;
    Check(offset >= 0 && offset % FOld.BlobBlockSize == 0, KOLVEX_MEMOCORRUPT);
    ending = offset / FOld.BlobBlockSize + 1;
  }
  Check(ending >= 1 && ending - 1 <= blocksInFile, KOLVEX_MEMOCORRUPT);
  // Must be set before the next line, because BlockNumber checks against it.
  FOldBlobEnding = static_cast<int32_t>(ending);
  FOldBlobHeader.NextFreeBlock = BlockNumber(FOldBlobHeader.NextFreeBlock);
  FOldBlobHeader.NextEndingBlock = FOldBlobEnding;
}

// With 512-byte blocks, an offset 512 bytes behind the header gives 512 / 512 + 1 = 2. An offset
// that is not on a block boundary raises, as does a number outside 1 to FOldBlobEnding - 1; these
// checks keep damaged references out of the new files.
int32_t TOldTableConversion::BlockNumber(int32_t Reference) const {
  if (Reference == 0) return 0;
  int64_t number = Reference;
  if (FOld.VersionNum < kFirstBlockNumberVersion) {
    const int64_t offset = int64_t{Reference} - kOldBlobHeaderSize;
    Check(offset >= 0 && offset % FOld.BlobBlockSize == 0, KOLVEX_MEMOCORRUPT);
    number = offset / FOld.BlobBlockSize + 1;
  }
  Check(number >= 1 && number < FOldBlobEnding, KOLVEX_MEMOCORRUPT);
  return static_cast<int32_t>(number);
}

// The header's length depends on the version of the data file, so FOld must be decoded first. A
// short file raises KOLVEX_INDEXCORRUPT and is not read as a table without indexes.
void TOldTableConversion::ReadOldIndexHeader() {
  OpenOld(FOldIndex, GetDataEngine().FIndexExtension);
  std::vector<uint8_t> image(OldIndexHeaderLength(FOld.VersionNum));
  const auto length = static_cast<int32_t>(image.size());
  Check(FOldIndex.ReadAt(0, image.data(), length, true) == length, KOLVEX_INDEXCORRUPT);
  if (FOld.Encrypted) ScrambleRun(image, kScrambleContentStart);
  Check(FOldIndexHeader.DecodeFrom(image, FOld.VersionNum) &&
            FOldIndexHeader.IndexCount <= kMaxSecondaryIndexes,
        KOLVEX_INDEXCORRUPT);
}

// Fills one new record from one unscrambled old one. Record and HashImage must arrive zeroed,
// since null BCD values, BLOB fields in the hash image and the padding at the end are left as they
// are. The hash goes in last, once all fields are in their new form.
void TOldTableConversion::ConvertRecord(int32_t Slot, std::span<uint8_t> Old,
                                        std::span<uint8_t> Record,
                                        std::span<uint8_t> HashImage) const {
  const uint8_t version = FOld.VersionNum;
  std::copy_n(Old.begin(), kOldRecordHeaderSize, Record.begin());
  std::copy_n(Old.begin(), kOldRecordHeaderSize, HashImage.begin());
  int32_t blobOrdinal = 0;
  for (const TUpgradedField& upgraded : FFields) {
    const TFieldDefinition& field = upgraded.Field;
    const uint8_t* from = Old.data() + upgraded.OldOffset;
    uint8_t* to = Record.data() + field.Offset;
    const bool isBlob = field.DataType == kDataTypeBlob;
    // It is marked as having a value, and its bytes move up by one to make room for the flag.
    if (IsAutoIncField(field)) {
      // The old record kept no null flag for it.
      to[0] = 1;
      std::memcpy(to + 1, from, field.DataSize);
    } else if (isBlob) {
      // Counted for null BLOBs too, so a field has the same ordinal in every slot.
      ++blobOrdinal;
      // Copies 9 or 5 bytes in the older versions. After the flag, the first four bytes are the
      // block reference and the next four the signature.
      std::memcpy(to, from, upgraded.OldWidth);
      const std::span<uint8_t> value(to + 1, 8);
      PutLittleEndian<int32_t>(value, 0, BlockNumber(GetLittleEndian<int32_t>(value, 0)));
      // Numbers the signatures by slot and field, so no two repeat. With 2 BLOB fields, the second
      // one of slot 3 gets (3 - 1) * 2 + 2 = 6. With 10 slots the last is 9 * 2 + 2 = 20, the same
      // value WriteDataFile puts in the header as the last one given out.
      if (version < kFirstBlobSignatureVersion)
        PutLittleEndian<int32_t>(value, 4, (Slot - 1) * FOld.BlobFieldCount + blobOrdinal);
    } else if (field.DataType == kDataTypeBcd && version < kFirstBlockNumberVersion) {
      to[0] = from[0];
      // A null value has only its flag written; its value bytes keep the caller's zeros, so null
      // fields hash alike whatever the old bytes were.
      if (from[0] != 0) {
        TBcd bcd{};
        // The old value is a scaled 64-bit integer, turned into BCD with the field's own number of
        // decimals. One that does not convert is treated as damage to the data file.
        try {
          CurrToBcdValue(field.DataDecimals, bcd,
                         ScaledInt64ToCurr(GetLittleEndian<int64_t>(Old, upgraded.OldOffset + 1)));
        } catch (const EConvertError&) {
          Raise(KOLVEX_FILECORRUPT);
        }
        const std::array<uint8_t, kBcdSize> bytes = BcdBytes(bcd);
        std::memcpy(to + 1, bytes.data(), kBcdSize);
      }
    } else {
      std::memcpy(to, from, field.DataSize + 1);
    }
    // A BLOB's reference and signature are no part of the record's hash.
    if (!isBlob) std::memcpy(HashImage.data() + field.Offset, to, field.DataSize + 1);
  }
  // The hash covers everything behind the new record header, padding included, with BLOB fields
  // counted as zeros. It is taken over plain bytes, before the caller encrypts the record.
  const TMD5Digest hash =
      MD5DigestOfBuffer(HashImage.data() + kRecordHeaderSize, HashImage.size() - kRecordHeaderSize);
  const std::array<uint8_t, kMD5DigestSize> hashBytes = MD5DigestBytes(hash);
  // The digest takes the place directly behind the part of the header that was copied from the old
  // record.
  std::copy(hashBytes.begin(), hashBytes.end(), Record.begin() + kOldRecordHeaderSize);
}

// Writes header, definitions and then records, in file order. The header goes out without
// encryption; the definitions are encrypted as one run and the records one by one.
void TOldTableConversion::WriteDataFile() {
  TDataHeader header = MapOldDataHeader(FOld);
  header.Prologue.VersionNum = TDataEngine::kTableFileVersion;
  header.RecordLength = FRecordLength;
  // The blocks keep their size: a chain fills every block but its last, so
  // blocks made larger would no longer read as the chains they are.
  header.BlobBlockSize = FOld.BlobBlockSize;
  // Versions before signatures get one per BLOB field of every slot.
  if (FOld.VersionNum < kFirstBlobSignatureVersion)
    header.LastBlobSignature = FOld.BlobFieldCount * (FOld.NextEndingRecord - 1);
  // For an unencrypted table this is still the initial value of FDigest.
  header.Digest = FDigest;

  TEngineFile file;
  CreateStaged(file, GetDataEngine().FDataExtension);
  std::array<uint8_t, TDataHeader::kEncodedLength> headerImage{};
  header.EncodeTo(headerImage);
  file.WriteAt(0, headerImage.data(), TDataHeader::kEncodedLength);
  std::vector<uint8_t> definitions(FFields.size() * TFieldDefinition::kEncodedLength);
  for (std::size_t i = 0; i < FFields.size(); ++i)
    FFields[i].Field.EncodeTo(std::span(definitions)
                                  .subspan(i * TFieldDefinition::kEncodedLength)
                                  .first<TFieldDefinition::kEncodedLength>());
  Encrypt(definitions);
  file.WriteAt(TDataHeader::kEncodedLength, definitions.data(),
               static_cast<int32_t>(definitions.size()));
  FCursor.DoLog("Field definitions of " + FName + Upgraded());

  TSteppedProgress progress(FCursor, "Upgrading records for " + FName);
  const int32_t slots = FOld.NextEndingRecord - 1;
  // Sized by the longer of the two records, so neither buffer exceeds kBatchBytes: with old
  // records of 80 and new ones of 100 bytes, 65536 / 100 gives 655 slots per batch.
  const int32_t batch = static_cast<int32_t>(
      std::max<int64_t>(1, kBatchBytes / std::max(FOld.RecordLength, FRecordLength)));
  std::vector<uint8_t> oldImages, newImages, hashImage(FRecordLength);
  int64_t writeAt = TDataHeader::kEncodedLength + static_cast<int64_t>(definitions.size());
  // Every slot is converted, in order and without gaps, so slot numbers stay what they were. An
  // empty table has no slots and skips the loop.
  for (int32_t first = 1; first <= slots; first += batch) {
    const int32_t count = std::min(batch, slots - first + 1);
    oldImages.resize(static_cast<std::size_t>(count) * FOld.RecordLength);
    // Zeroed for each batch, as ConvertRecord requires; the old buffer needs no clearing because
    // the read fills it.
    newImages.assign(static_cast<std::size_t>(count) * FRecordLength, 0);
    FOldData.ReadAt(FOldRecordsAt + int64_t{first - 1} * FOld.RecordLength, oldImages.data(),
                    static_cast<int32_t>(oldImages.size()));
    for (int32_t i = 0; i < count; ++i) {
      const std::span<uint8_t> old = std::span(oldImages).subspan(
          static_cast<std::size_t>(i) * FOld.RecordLength, FOld.RecordLength);
      const std::span<uint8_t> record =
          std::span(newImages).subspan(static_cast<std::size_t>(i) * FRecordLength, FRecordLength);
      // Each record was scrambled as a run of its own, so unscrambling starts again from
      // kScrambleContentStart for each one and cannot be done over the whole batch.
      if (FOld.Encrypted) ScrambleRun(old, kScrambleContentStart);
      // The one hash image serves all records. Without the reset, a null BCD value would hash with
      // the bytes of the record before it.
      std::fill(hashImage.begin(), hashImage.end(), 0);
      ConvertRecord(first + i, old, record, hashImage);
      Encrypt(record);
      progress.Report(first + i, slots);
    }
    file.WriteAt(writeAt, newImages.data(), static_cast<int32_t>(newImages.size()));
    writeAt += static_cast<int64_t>(newImages.size());
  }
  progress.Finish();
  FCursor.DoLog(std::to_string(slots) + " records of " + FName + Upgraded());
  file.CloseFile();
}

// Carries over the definitions and the text index's parameter pages, but no key pages; the repair
// builds the indexes from these definitions. The first part of the file is written last, because
// it records how many parameter pages were copied.
void TOldTableConversion::WriteIndexFile() {
  TSteppedProgress progress(FCursor, "Upgrading index definitions for " + FName);
  const TOldIndexHeader& old = FOldIndexHeader;
  TIndexHeader header;
  header.Prologue = TTableFilePrologue::ForNewFile();
  header.Prologue.UpdateStamp = old.UpdateStamp;
  header.IndexCount = old.IndexCount;
  std::array<TIndexDefinition, kIndexSlotCount> definitions{};
  for (std::size_t slot = 0; slot < old.Entries.size(); ++slot) {
    const TOldIndexEntry& entry = old.Entries[slot];
    TIndexDefinition& definition = definitions[slot];
    // Longer old names are cut to the new limit.
    definition.IndexName = entry.IndexName.substr(0, kMaxIndexNameLength);
    definition.KeySize = entry.KeySize;
    definition.KeyDescending = entry.KeyDescending;
    // The old format has one direction for the whole key, so every field of the key gets it.
    definition.KeyDescendingFields.fill(entry.KeyDescending);
    definition.KeyCaseInsensitive = entry.KeyCaseInsensitive;
    definition.KeyUnique = entry.KeyUnique;
    definition.KeyCompressionType = entry.KeyCompressionType;
    definition.KeyFieldCount = entry.KeyFieldCount;
    std::copy(entry.KeyFields.begin(), entry.KeyFields.end(), definition.KeyFields.begin());
  }
  // A table without a primary index gets the automatic one in that slot, replacing what the loop
  // copied there.
  if (old.NoPrimaryIndex) definitions[kPrimaryIndexPos] = AutoPrimaryIndexDefinition();
  TIndexDefinition& text = definitions[kTextIndexPos];
  // Starts from the empty text index and takes over only its list of fields; the parameter pages
  // follow separately.
  text = EmptyTextIndexDefinition();
  text.KeyFieldCount = old.TextKeyFieldCount;
  std::copy(old.TextKeyFields.begin(), old.TextKeyFields.end(), text.KeyFields.begin());
  progress.Finish();

  TEngineFile file;
  CreateStaged(file, GetDataEngine().FIndexExtension);
  // The text index's parameter pages, copied as they are (their links
  // included) to pages 1, 2, ...
  int32_t written = 0;
  std::unordered_set<int32_t> visited;
  std::vector<uint8_t> page(kOldIndexPageSize);
  const int64_t oldPages = FOldIndex.GetSize() / kOldIndexPageSize;
  // The chain ends at link 0; the loop has no step because its body reads the next number from the
  // page.
  for (int32_t number = old.TextParamsFirstPage; number != 0;) {
    // A link must lie within the file and lead to a page not seen before. The set stops a damaged
    // chain that runs in a circle, which would otherwise make the file grow without end.
    Check(number >= 1 && number < oldPages && visited.insert(number).second, KOLVEX_INDEXCORRUPT);
    FOldIndex.ReadAt(int64_t{number} * kOldIndexPageSize, page.data(), kOldIndexPageSize);
    if (FOld.Encrypted) ScrambleRun(page, kScrambleContentStart);
    // The link must be read between unscrambling and encrypting, the only time the page is plain.
    number = GetLittleEndian<int32_t>(page, kOldIndexPageLinkAt);
    Encrypt(page);
    // Pages are packed in chain order: old pages 7, 3 and 9 land on pages 1, 2 and 3, and the next
    // free page number becomes 4.
    file.WriteAt(kIndexFileHeaderSize + int64_t{written} * kOldIndexPageSize, page.data(),
                 kOldIndexPageSize);
    ++written;
  }
  if (written > 0) {
    header.DataRootPages[kTextIndexPos] = 1;
    header.Prologue.NextEnding = written + 1;
  }

  std::vector<uint8_t> image(kIndexFileHeaderSize, 0);
  header.EncodeTo(std::span(image).first<TIndexHeader::kEncodedLength>());
  // Header and definitions are encrypted as two separate runs, so a reader must decrypt them
  // separately too.
  Encrypt(std::span(image).first<TIndexHeader::kEncodedLength>());
  const std::span<uint8_t> definitionImages =
      std::span(image).subspan(TIndexHeader::kEncodedLength);
  // With IndexCount 2, slots 0, 1 and 2 and the text slot are encoded. The other slots stay zero
  // but are still encrypted with the rest.
  for (int32_t slot = 0; slot < kIndexSlotCount; ++slot)
    if (slot <= header.IndexCount || slot == kTextIndexPos)
      definitions[slot].EncodeTo(definitionImages.subspan(slot * TIndexDefinition::kEncodedLength)
                                     .first<TIndexDefinition::kEncodedLength>());
  Encrypt(definitionImages);
  file.WriteAt(0, image.data(), static_cast<int32_t>(image.size()));
  FCursor.DoLog("Index definitions of " + FName + Upgraded());
  file.CloseFile();
}

// Copies the blocks one for one, so each keeps its number and the references already written into
// the records stay valid.
void TOldTableConversion::WriteBlobFile() {
  TBlobHeader header;
  header.Prologue = TTableFilePrologue::ForNewFile();
  header.Prologue.UpdateStamp = FOldBlobHeader.UpdateStamp;
  // Both values are block numbers by now, converted by ReadOldBlobHeader.
  header.Prologue.NextFree = FOldBlobHeader.NextFreeBlock;
  header.Prologue.NextEnding = FOldBlobHeader.NextEndingBlock;
  TEngineFile file;
  CreateStaged(file, GetDataEngine().FBlobExtension);
  std::array<uint8_t, TBlobHeader::kEncodedLength> headerImage{};
  header.EncodeTo(headerImage);
  Encrypt(headerImage);
  file.WriteAt(0, headerImage.data(), TBlobHeader::kEncodedLength);
  FCursor.DoLog("BLOB header of " + FName + Upgraded());

  TSteppedProgress progress(FCursor, "Upgrading BLOB blocks for " + FName);
  const int32_t size = FOld.BlobBlockSize;
  const int32_t blocks = FOldBlobEnding - 1;
  std::vector<uint8_t> old(size), block(size);
  // Free blocks are copied as well, since the list that starts at NextFree runs through them by
  // number.
  for (int32_t number = 1; number <= blocks; ++number) {
    FOldBlob.ReadAt(kOldBlobHeaderSize + int64_t{number - 1} * size, old.data(), size);
    const std::span<uint8_t> oldHeader = std::span(old).first<TBlockHeader::kEncodedLength>();
    const std::span<uint8_t> oldData = std::span(old).subspan(TBlockHeader::kEncodedLength);
    if (FOld.Encrypted) {
      // An old block was scrambled as two runs, header and data, each starting anew; the new block
      // is encrypted as one.
      ScrambleRun(oldHeader, kScrambleContentStart);
      ScrambleRun(oldData, kScrambleContentStart);
    }
    TBlockHeader blockHeader;
    blockHeader.DecodeFrom(std::span(old).first<TBlockHeader::kEncodedLength>());
    // The links of the chain are converted and checked like the references in the records, so a
    // damaged link stops the upgrade here.
    blockHeader.PrevNumber = BlockNumber(blockHeader.PrevNumber);
    blockHeader.NextNumber = BlockNumber(blockHeader.NextNumber);
    std::fill(block.begin(), block.end(), 0);
    blockHeader.EncodeTo(std::span(block).first<TBlockHeader::kEncodedLength>());
    std::copy(oldData.begin(), oldData.end(), block.begin() + TBlockHeader::kEncodedLength);
    Encrypt(block);
    // Block 1 follows the file header directly; with 512-byte blocks, block 3 starts 2 * 512 =
    // 1024 bytes behind it.
    file.WriteAt(TBlobHeader::kEncodedLength + int64_t{number - 1} * size, block.data(), size);
    progress.Report(number, blocks);
  }
  progress.Finish();
  FCursor.DoLog(std::to_string(blocks) + " BLOB blocks of " + FName + Upgraded());
  file.CloseFile();
}

// Runs only after all new files are written and closed. The old files are held, then given their
// second names, then replaced, in that order.
void TOldTableConversion::MoveIntoPlace() {
  const TDataEngine& engine = GetDataEngine();
  // The exclusive opens must end before the same files can be held below.
  FOldData.CloseFile();
  FOldIndex.CloseFile();
  FOldBlob.CloseFile();
  // Held again at once, from before their second names are made until they
  // are replaced: no other process may have them meanwhile.
  THeldFiles held(FInMemory);
  const auto hold = [&](const TEngineFile& Old) {
    try {
      held.Hold(Old.FileName(), {});
    } catch (const EKolvexEngineError& E) {
      Raise(E.ErrorCode);
    }
  };
  // All files are held before the first second name is made, so a file that cannot be held stops
  // the upgrade with no second name left behind.
  hold(FOldData);
  if (FHasIndex) hold(FOldIndex);
  if (FHasBlobs) hold(FOldBlob);
  // The old files stay under the upgrade extensions.
  KeepUnderSecondName(FOldData.FileName(), TableFileName(engine.FDataUpgradeExtension), FInMemory);
  if (FHasIndex)
    KeepUnderSecondName(FOldIndex.FileName(), TableFileName(engine.FIndexUpgradeExtension),
                        FInMemory);
  if (FHasBlobs)
    KeepUnderSecondName(FOldBlob.FileName(), TableFileName(engine.FBlobUpgradeExtension),
                        FInMemory);
  // Receives the holder of the old files, because they are still held when the new ones replace
  // them.
  FStaged.MoveIntoPlace(held);
}

}  // namespace

// The checks come first because the conversion opens the table's files itself and needs the cursor
// closed, exclusive and writable.
void TTableUpgrade::Run() {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  // The conversion is a temporary that ends with this statement, so its files are closed before
  // the repair opens the table. False means nothing was changed and nothing needs repair.
  if (!TOldTableConversion(FCursor).Run()) return;
  // The converted table has empty indexes, no record count and BLOB chains
  // without their records' signatures: the repair settles all three.
  // Its closing of the cursor drops the callbacks, which the last line
  // still goes to.
  const auto log = FCursor.LogCallback();
  const auto steps = FCursor.SteppedProgressCallback();
  TTableRepairRun(FCursor, /*VerifyOnly=*/false, /*FixBlobSignatures=*/true,
                  /*ForceIndexRebuild=*/false, /*RecoverDeletedRecords=*/false)
      .Run();
  FCursor.SetLogCallback(log.ClientData, log.Callback);
  FCursor.SetSteppedProgressCallback(steps.ClientData, steps.Callback);
  FCursor.DoLog("Upgrade of table " + FCursor.TableName() + " to version " +
                TDataEngine::VersionToStr(TDataEngine::kTableFileVersion) + " completed at " +
                LogTimeText());
  // Removed again after the last line, leaving the cursor as the repair's closing left it.
  FCursor.SetLogCallback(nullptr, nullptr);
  FCursor.SetSteppedProgressCallback(nullptr, nullptr);
}

// Date and time texts that cannot be read are kept, whereas unreadable numbers throw
// EConvertError, which ReadOldFieldDefinitions turns into KOLVEX_INVALIDVCHKSTRUCT.
std::string TTableUpgrade::UpgradeValueText(const std::string& Text, uint8_t DataType,
                                            const TLocaleSettings& Locale) {
  if (Text.empty()) return Text;
  const auto is = [&](std::string_view Word) { return CompareNoCase(Text, Word) == 0; };
  // Turns a failed parse into an empty result, so the caller can try another reading or keep the
  // text. Exceptions other than EConvertError pass through.
  const auto tryConvert = [&](auto Parse, auto Format) -> std::optional<std::string> {
    try {
      return Format(Parse());
    } catch (const EConvertError&) {
      return std::nullopt;
    }
  };
  const auto date = [&] { return DateTextByFormat(Text, Locale.ShortDateFormat); };
  const auto time = [&] { return TimeTextByFormat(Text, Locale.LongTimeFormat); };
  const auto dateTime = [&] {
    return DateTimeTextByFormat(Text, Locale.ShortDateFormat, Locale.LongTimeFormat);
  };
  const auto dateText = [](TDateTime Value) { return DateToAnsiStr(Value); };
  const auto timeText = [](TDateTime Value) { return TimeToAnsiStr(true, Value); };
  const auto dateTimeText = [](TDateTime Value) { return DateTimeToAnsiStr(true, Value); };
  switch (DataType) {
    case kDataTypeDate:
      // Only the keyword that fits the type is replaced: TIME in a date field goes to the date
      // parser and, unreadable there, stays TIME.
      if (is("DATE")) return "CURRENT_DATE";
      return tryConvert(date, dateText).value_or(Text);
    case kDataTypeFloat:
      // Read with the table's decimal separator, so with a comma as separator 1,5 is one and a
      // half. There is no tryConvert here, so a failure reaches the caller.
      return FloatToAnsiStr(FloatFromTextWithSeparator(Text, Locale.DecimalSeparator));
    case kDataTypeBcd:
      return CurrToAnsiStr(CurrFromTextWithSeparator(Text, Locale.DecimalSeparator));
    case kDataTypeTime:
      if (is("TIME")) return "CURRENT_TIME";
      return tryConvert(time, timeText).value_or(Text);
    case kDataTypeTimestamp:
      // A timestamp field accepts all three keywords. Other texts are tried as date and time, then
      // as a date, then as a time, and the first reading that succeeds decides the form of the
      // result.
      if (is("NOW")) return "CURRENT_TIMESTAMP";
      if (is("DATE")) return "CURRENT_DATE";
      if (is("TIME")) return "CURRENT_TIME";
      if (auto converted = tryConvert(dateTime, dateTimeText)) return *converted;
      if (auto converted = tryConvert(date, dateText)) return *converted;
      return tryConvert(time, timeText).value_or(Text);
    default:
      return Text;
  }
}

// Sessions are local: the log and the steps always go to the callbacks.
void TDataCursor::UpgradeTable(bool SendProgress, bool SendLog) {
  // A remote table's files are the server's.
  if (IsRemote()) {
    TRemoteTableMaintenance(*this).UpgradeTable(SendProgress, SendLog);
    return;
  }
  TTableUpgrade(*this).Run();
}

}  // namespace kolvex
