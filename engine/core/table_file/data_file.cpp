/*
 * Keeps a table's data file in step with its image in memory: a 512-byte header, the array of
 * field definitions behind it, then fixed-length record slots that the buffer cache reads and
 * writes. Opening runs in a fixed order, since each step needs the one before: header, cipher
 * context, definitions, optional layout check, buffers. Later changes touch the memory image and
 * set a dirty flag, one for the header and one for the definitions; WriteHeader and
 * WriteFieldDefinitions put them on disk. One checking routine, VerifyHeader, serves both the
 * strict check, which raises at the first fault, and the repair, which reports faults and mends
 * copies.
 */
#include "engine/core/table_file/data_file.h"

#include <ctime>
#include <limits>

#include "engine/core/base/error_codes.h"
#include "engine/core/base/number_routines.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/lock/lock_layout.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

namespace {

// Offsets of the header fields after the prologue (see the table in
// data_file.h).
constexpr std::size_t kLastRecordIDAt = 33;
constexpr std::size_t kLastAutoIncIDAt = 37;
constexpr std::size_t kRecordCountAt = 41;
constexpr std::size_t kRecordLengthAt = 45;
constexpr std::size_t kFieldCountAt = 47;
constexpr std::size_t kBlobFieldCountAt = 49;
constexpr std::size_t kBlobBlockSizeAt = 51;
constexpr std::size_t kLastBlobSignatureAt = 55;
constexpr std::size_t kIndexPageSizeAt = 59;
// An 8-byte double, so it fills 63 to 70 and the description starts at 71.
constexpr std::size_t kLastUpdatedAt = 63;
constexpr std::size_t kDescriptionAt = 71;
constexpr std::size_t kEncryptedAt = 172;
// The digest takes 16 bytes, 173 to 188, which puts the locale at 189.
constexpr std::size_t kDigestAt = 173;
constexpr std::size_t kLocaleIDAt = 189;
constexpr std::size_t kUserMajorVersionAt = 193;
constexpr std::size_t kUserMinorVersionAt = 195;
constexpr std::size_t kDataIsDirtyAt = 197;
constexpr std::size_t kNeedsRepairAt = 198;
constexpr std::size_t kHeaderReservedAt = 199;

// The description is stored as a length byte and up to 100 characters: byte 71 holds the length,
// 72 to 171 the text, and Encrypted follows at 172.
constexpr std::size_t kMaxDescriptionLength = 100;
static_assert(kLastRecordIDAt == TTableFilePrologue::kEncodedLength);
static_assert(kEncryptedAt == kDescriptionAt + 1 + kMaxDescriptionLength);
static_assert(TDataHeader::kEncodedLength - kHeaderReservedAt == 313);

// A free slot keeps the next free slot's number where a record keeps its own.
constexpr std::size_t kNextFreeNumberAt = kRecordNoAt;

// Field names that always mean the hidden fields.
constexpr std::string_view kRecordIDName = "RecordID";
constexpr std::string_view kRecordHashName = "RecordHash";

// Copies without a bounds check: the caller's image must hold the whole digest from Offset on.
void PutDigest(std::span<uint8_t> Image, std::size_t Offset, const TMD5Digest& Digest) {
  const auto bytes = MD5DigestBytes(Digest);
  std::copy(bytes.begin(), bytes.end(), Image.begin() + Offset);
}

TMD5Digest GetDigest(std::span<const uint8_t> Image, std::size_t Offset) {
  return MD5DigestFromBytes(Image.data() + Offset);
}

// The types whose Length counts for something. VerifyHeader demands a Length within limits for
// these and 0 for the others.
bool IsStringOrBytesType(uint8_t DataType) {
  return DataType == kDataTypeString || DataType == kDataTypeBytes || DataType == kDataTypeVarBytes;
}

}  // namespace

// ---- TDataHeader ----

void TDataHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  // Bytes that no field covers, such as the reserved ones from 199 to 511, go to disk as zero
  // whatever the caller's buffer held.
  std::fill(Image.begin(), Image.end(), 0);
  Prologue.EncodeTo(Image.first<TTableFilePrologue::kEncodedLength>());
  PutLittleEndian(Image, kLastRecordIDAt, LastRecordID);
  PutLittleEndian(Image, kLastAutoIncIDAt, LastAutoIncID);
  PutLittleEndian(Image, kRecordCountAt, RecordCount);
  PutLittleEndian(Image, kRecordLengthAt, RecordLength);
  PutLittleEndian(Image, kFieldCountAt, FieldCount);
  PutLittleEndian(Image, kBlobFieldCountAt, BlobFieldCount);
  PutLittleEndian(Image, kBlobBlockSizeAt, BlobBlockSize);
  PutLittleEndian(Image, kLastBlobSignatureAt, LastBlobSignature);
  PutLittleEndian(Image, kIndexPageSizeAt, IndexPageSize);
  PutLittleEndian(Image, kLastUpdatedAt, LastUpdated);
  PutShortString(Image, kDescriptionAt, kMaxDescriptionLength, Description);
  PutLittleEndian(Image, kEncryptedAt, Encrypted);
  PutDigest(Image, kDigestAt, Digest);
  PutLittleEndian(Image, kLocaleIDAt, LocaleID);
  PutLittleEndian(Image, kUserMajorVersionAt, UserMajorVersion);
  PutLittleEndian(Image, kUserMinorVersionAt, UserMinorVersion);
  PutLittleEndian(Image, kDataIsDirtyAt, IsDirty);
  PutLittleEndian(Image, kNeedsRepairAt, NeedsRepair);
}

bool TDataHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  // The parts that can be refused are decoded into locals first, so a false return leaves this
  // header exactly as it was.
  std::string description;
  TTableFilePrologue prologue;
  // The field count sizes the area and the vectors that ReadFieldDefinitions reads into, so it is
  // held to the format's limit before anyone relies on it.
  if (!GetShortString(Image, kDescriptionAt, kMaxDescriptionLength, description) ||
      GetLittleEndian<uint16_t>(Image, kFieldCountAt) > kMaxFieldCount ||
      !prologue.DecodeFrom(Image.first<TTableFilePrologue::kEncodedLength>()))
    return false;
  Prologue = prologue;
  LastRecordID = GetLittleEndian<int32_t>(Image, kLastRecordIDAt);
  LastAutoIncID = GetLittleEndian<int32_t>(Image, kLastAutoIncIDAt);
  RecordCount = GetLittleEndian<int32_t>(Image, kRecordCountAt);
  RecordLength = GetLittleEndian<uint16_t>(Image, kRecordLengthAt);
  FieldCount = GetLittleEndian<uint16_t>(Image, kFieldCountAt);
  BlobFieldCount = GetLittleEndian<uint16_t>(Image, kBlobFieldCountAt);
  BlobBlockSize = GetLittleEndian<int32_t>(Image, kBlobBlockSizeAt);
  LastBlobSignature = GetLittleEndian<int32_t>(Image, kLastBlobSignatureAt);
  IndexPageSize = GetLittleEndian<int32_t>(Image, kIndexPageSizeAt);
  LastUpdated = GetLittleEndian<double>(Image, kLastUpdatedAt);
  Description = std::move(description);
  Encrypted = GetLittleEndian<uint8_t>(Image, kEncryptedAt) != 0;
  Digest = GetDigest(Image, kDigestAt);
  LocaleID = GetLittleEndian<int32_t>(Image, kLocaleIDAt);
  UserMajorVersion = GetLittleEndian<uint16_t>(Image, kUserMajorVersionAt);
  UserMinorVersion = GetLittleEndian<uint16_t>(Image, kUserMinorVersionAt);
  IsDirty = GetLittleEndian<uint8_t>(Image, kDataIsDirtyAt) != 0;
  NeedsRepair = GetLittleEndian<uint8_t>(Image, kNeedsRepairAt) != 0;
  return true;
}

// ---- TRecord ----

TRecord::TRecord(TDataFile& Owner) : TBuffer(Owner), FDataFile(Owner) {}

uint8_t TRecord::Status() const {
  return Buffer()[kRecordStatusAt];
}

void TRecord::SetStatus(uint8_t Value) {
  Buffer()[kRecordStatusAt] = Value;
  SetIsDirty(true);
}

// A slot in use gives 0, because there the same four bytes hold the record's own number and must
// not be followed as a link.
int32_t TRecord::NextFreeNumber() const {
  return Status() == kRecordDeleted ? OriginalNumber() : 0;
}

// Does not look at the status: NextFreeNumber gives the link back only while the status is
// kRecordDeleted.
void TRecord::SetNextFreeNumber(int32_t Value) {
  SetOriginalNumber(Value);
  SetIsDirty(true);
}

int32_t TRecord::OriginalNumber() const {
  return GetLittleEndian<int32_t>({Buffer(), kRecordHeaderSize}, kNextFreeNumberAt);
}

// Unlike the setters around it, this leaves the buffer's dirty flag alone; SetNextFreeNumber sets
// it after calling here.
void TRecord::SetOriginalNumber(int32_t Value) {
  PutLittleEndian({Buffer(), kRecordHeaderSize}, kNextFreeNumberAt, Value);
}

int32_t TRecord::ID() const {
  return GetLittleEndian<int32_t>({Buffer(), kRecordHeaderSize}, kRecordIDAt);
}

void TRecord::SetID(int32_t Value) {
  PutLittleEndian({Buffer(), kRecordHeaderSize}, kRecordIDAt, Value);
  SetIsDirty(true);
}

TMD5Digest TRecord::Hash() const {
  return GetDigest({Buffer(), kRecordHeaderSize}, kRecordHashAt);
}

void TRecord::SetHash(const TMD5Digest& Value) {
  PutDigest({Buffer(), kRecordHeaderSize}, kRecordHashAt, Value);
  SetIsDirty(true);
}

void TRecord::Read(std::span<const uint8_t> DiskImage) {
  // Taken before the base Read, which may change these states. A buffer that is in use, dirty or
  // already read keeps its plain bytes, and deciphering those once more would garble them.
  const bool refreshes = UseCount() == 0 && !IsDirty() && !ReadFlag();
  TBuffer::Read(DiskImage);
  if (refreshes) FDataFile.Decipher({Buffer(), static_cast<std::size_t>(Size())});
}

// Enciphers the copy in DiskImage, so the cached buffer stays plain and usable. The cipher runs
// over the record's bytes and leaves alone whatever a longer DiskImage has behind them.
void TRecord::Render(std::span<uint8_t> DiskImage) const {
  TBuffer::Render(DiskImage);
  FDataFile.Encipher(DiskImage.first(std::min<std::size_t>(DiskImage.size(), Size())));
}

// ---- TDataFile: set-up, open and close ----

TDataFile::TDataFile(TBufferedFileOwner* Owner)
    : TBufferedFile(Owner),
      FRecordIDField(MakeFieldDefinition(kRecordIDFieldNum, kRecordIDName, kDataTypeInteger, 0, 0,
                                         4, static_cast<uint16_t>(kRecordIDAt))),
      FRecordHashField(MakeFieldDefinition(kRecordHashFieldNum, kRecordHashName, kDataTypeBytes,
                                           kSubTypeRecordHash, 16, 16,
                                           static_cast<uint16_t>(kRecordHashAt))) {}

// Errors name the table once a table name is set; before that they fall back on the base class's
// name.
std::string TDataFile::ProperFileName() const {
  return FTableName.empty() ? TBufferedFile::ProperFileName() : FTableName;
}

// If a step after the base open raises, the file is closed again and the error passed on, so a
// failed open leaves no half-loaded definitions.
void TDataFile::OpenFile() {
  TBufferedFile::OpenFile();
  try {
    FHeader = {};
    FFieldDefinitions.clear();
    // Must be false before ReadHeader runs, which otherwise compares the layout it reads with the
    // header in memory, just reset here to zero fields.
    FDefinitionsLoaded = false;
    ReadHeader();
    // The owning table finds an encrypted table's password among its
    // session's (or raises) and hands its cipher context back; a file without
    // a table must have been given one. Nothing after the header can be read
    // without it.
    if (FHeader.Encrypted && Owner() != nullptr) Owner()->VerifyDigest(FHeader.Digest);
    // Called for its check alone: an encrypted file without a cipher context raises here, before
    // the definitions are read.
    CipherContext();
    ReadFieldDefinitions();
    // With the flag off, a file whose definitions do not fit its record length gets past this
    // point.
    if (FCheckGeometryOnOpen) CheckRecordGeometry();
    InitializeBuffers();
  } catch (...) {
    CloseFile();
    throw;
  }
}

// Dropping the loaded mark lets the next open accept a file with another field count or record
// length.
void TDataFile::CloseFile() {
  FFieldDefinitions.clear();
  FDefinitionsLoaded = false;
  TBufferedFile::CloseFile();
}

void TDataFile::CreateFile() {
  TBufferedFile::CreateFile();
  FHeader = {};
  FFieldDefinitions.clear();
  // The definitions of a new file are those in memory, none so far; there is nothing on disk still
  // to be loaded.
  FDefinitionsLoaded = true;
  FHeader.Prologue = TTableFilePrologue::ForNewFile();
  FHeader.IsDirty = true;
}

// A field occupies one byte more than its DataSize, counted from its Offset. In a record of 64
// bytes, a field at 40 with DataSize 23 ends exactly at 64 and passes; with DataSize 24 it would
// need 65 and fails. The sum is made in 32 bits, so large 16-bit values cannot wrap. Overlaps
// between fields are not looked for here; VerifyHeader compares the offsets one by one.
bool TDataFile::RecordGeometrySound() const {
  if (FHeader.RecordLength < kRecordHeaderSize) return false;
  for (const TFieldDefinition& field : FFieldDefinitions)
    if (field.Offset < kRecordHeaderSize ||
        int32_t{field.Offset} + 1 + field.DataSize > FHeader.RecordLength)
      return false;
  return true;
}

void TDataFile::CheckRecordGeometry() const {
  if (!RecordGeometrySound()) RaiseHeaderCorrupt();
}

void TDataFile::RaiseHeaderCorrupt() const {
  Raise(KOLVEX_HEADERCORRUPT);
}

void TDataFile::RaiseCorruptError() const {
  Raise(KOLVEX_FILECORRUPT);
}

// ---- The header ----

int64_t TDataFile::HeaderSize() const {
  return TDataHeader::kEncodedLength +
         int64_t{TFieldDefinition::kEncodedLength} * FHeader.FieldCount;
}

void TDataFile::ReadHeader() {
  std::array<uint8_t, TDataHeader::kEncodedLength> image{};
  const int32_t bytesRead = ReadAt(0, image.data(), TDataHeader::kEncodedLength, true);
  if (bytesRead != TDataHeader::kEncodedLength) RaiseHeaderCorrupt();
  // Judged on the raw image before decoding, so a file refused for its prologue gets that specific
  // error and not the general KOLVEX_HEADERCORRUPT.
  if (const uint16_t error = TTableFilePrologue::RefusalError(
          std::span(image).first<TTableFilePrologue::kEncodedLength>()))
    Raise(error);
  // Decoded into a local: a refused header leaves the one in memory untouched.
  TDataHeader header;
  if (!header.DecodeFrom(image)) RaiseHeaderCorrupt();
  // The definitions and the cached slots were laid out for the header read
  // when the file was opened; another layout under them is a damaged file.
  if (FDefinitionsLoaded &&
      (header.FieldCount != FHeader.FieldCount || header.RecordLength != FHeader.RecordLength))
    RaiseHeaderCorrupt();
  FHeader = std::move(header);
  // WriteHeader encodes this flag while it is still set, so the byte on disk is often 1. A header
  // just read equals the file and has to start clean, or it would be written back for nothing.
  FHeader.IsDirty = false;
}

// Returns whether a header was written. ForceHeader writes a clean one too, which also gives the
// file a new stamp.
bool TDataFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  // The new stamp is kept only once it is on disk: a stamp in memory that the
  // file lacks would make the next CheckForChanges see another process.
  TDataHeader written = FHeader;
  written.Prologue.UpdateStamp = AddWrapping(written.Prologue.UpdateStamp, 1);
  written.LastUpdated = LocalNow() - kLastUpdatedBias;
  std::array<uint8_t, TDataHeader::kEncodedLength> image{};
  written.EncodeTo(image);
  WriteAt(0, image.data(), TDataHeader::kEncodedLength);
  FHeader.Prologue.UpdateStamp = written.Prologue.UpdateStamp;
  FHeader.LastUpdated = written.LastUpdated;
  SetWrittenTo(true);
  // Reached only when WriteAt did not raise; after a failed write the header is still dirty and a
  // later call tries again.
  FHeader.IsDirty = false;
  return true;
}

// Tells in advance which ranges WriteHeader and WriteFieldDefinitions would write, and changes
// nothing itself. HeaderWritten counts the header in even when it is clean. The result speaks of
// the header alone: dirty definitions add a range, starting at byte 512, without making it true.
bool TDataFile::ListHeaderWrites(bool HeaderWritten, std::vector<TFileRange>& Writes) const {
  const bool header = HeaderWritten || FHeader.IsDirty;
  if (header) Writes.push_back({0, TDataHeader::kEncodedLength});
  const int64_t definitionsLength =
      int64_t{TFieldDefinition::kEncodedLength} * static_cast<int64_t>(FFieldDefinitions.size());
  if (FFieldsAreDirty && definitionsLength > 0)
    Writes.push_back({TDataHeader::kEncodedLength, definitionsLength});
  return header;
}

void TDataFile::RewriteHeaderArea() {
  FHeader.IsDirty = true;
  // Definitions that were not loaded have no image in memory to write from, so they are not
  // marked.
  FFieldsAreDirty = FDefinitionsLoaded;
}

// Raises the stamp in memory at once; WriteHeader then adds its own step. A stamp of 7 becomes 8
// here and 9 on disk.
void TDataFile::UpdateHeaderStamp() {
  FHeader.Prologue.UpdateStamp = AddWrapping(FHeader.Prologue.UpdateStamp, 1);
  FHeader.IsDirty = true;
  SetWrittenTo(true);
}

void TDataFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  EmptyHeader();
}

// Changes only the header in memory; neither the slots in the file nor the field definitions are
// touched. LastBlobSignature is kept, so BLOB values written afterwards go on from the last
// signature instead of repeating early ones.
void TDataFile::EmptyHeader() {
  // The update stamp goes on counting: emptied files counted from 0 again
  // would come back to stamps that a reader took for a state before them.
  FHeader.Prologue.NextFree = 0;
  // NextEnding is the number of slots in use plus one, so 1 stands for none, and
  // GetNextFreeRecordNumber then hands out slot 1.
  FHeader.Prologue.NextEnding = 1;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  FHeader.IsDirty = true;
}

// Sets the table's properties, not its layout or record counters. Encrypted takes effect at once
// for Encipher and Decipher, while nothing already in the file is converted here: the caller must
// see that slots and definitions match the new setting and password.
void TDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                             uint16_t NewUserMinorVersion, bool NewEncrypted,
                             const TMD5Digest& NewDigest, std::string_view NewDescription,
                             int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                             int32_t NewLastAutoIncID) {
  FHeader.LocaleID = NewLocaleID;
  FHeader.UserMajorVersion = NewUserMajorVersion;
  FHeader.UserMinorVersion = NewUserMinorVersion;
  FHeader.Encrypted = NewEncrypted;
  FHeader.Digest = NewDigest;
  // Cut to the 100 bytes that the description's place in the header can hold.
  FHeader.Description = NewDescription.substr(0, kMaxDescriptionLength);
  FHeader.IndexPageSize = NewIndexPageSize;
  FHeader.BlobBlockSize = NewBlobBlockSize;
  FHeader.LastAutoIncID = NewLastAutoIncID;
  FHeader.IsDirty = true;
}

// ---- Field definitions ----

void TDataFile::SetFieldDefinitions(std::span<const TFieldDefinition> Definitions) {
  // More definitions than the format holds would make a file that no open
  // accepts.
  if (Definitions.size() > kMaxFieldCount) Raise(KOLVEX_FLDLIMIT);
  // Everything is worked out in locals, so a limit that raises below leaves the present
  // definitions and header as they were. Offsets are taken as the caller set them; only the record
  // length is computed here.
  std::vector<TFieldDefinition> definitions(Definitions.begin(), Definitions.end());
  uint16_t blobFields = 0;
  int64_t length = kRecordHeaderSize;
  for (const TFieldDefinition& field : definitions) {
    if (field.DataType == kDataTypeBlob) {
      if (blobFields == kMaxBlobFieldCount) Raise(KOLVEX_BLOBLIMIT);
      ++blobFields;
    }
    // A stored field takes its DataSize plus one byte; an expression field adds nothing to the
    // record.
    if (!field.ExpressionField) length += field.DataSize + 1;
  }
  // Rounded up so that a slot consists of whole 8-byte units, the size the cipher works in, with
  // no tail left plain: 101 bytes become 104, and 104 stay 104.
  const int64_t recordLength = RoundUpToMultiple(length, 8);
  // Tested on the 64-bit sum, before the cast to the header's 16-bit field could cut it to a small
  // number that looks valid.
  if (recordLength > kMaxRecordLength) Raise(KOLVEX_RECTOOBIG);
  FFieldDefinitions = std::move(definitions);
  FHeader.FieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
  FHeader.BlobFieldCount = blobFields;
  FHeader.RecordLength = static_cast<uint16_t>(recordLength);
  FHeader.IsDirty = true;
  FDefinitionsLoaded = true;
  FFieldsAreDirty = true;
}

void TDataFile::ReadFieldDefinitions() {
  // A header that promises more definitions than the file holds is damaged.
  if (GetSize() < HeaderSize()) RaiseHeaderCorrupt();
  constexpr std::size_t kImageSize = TFieldDefinition::kEncodedLength;
  const std::size_t bytes = kImageSize * FHeader.FieldCount;
  std::vector<uint8_t> images(bytes);
  if (bytes > 0) ReadAt(TDataHeader::kEncodedLength, images.data(), static_cast<int32_t>(bytes));
  // Deciphered in one run over the whole array, as WriteFieldDefinitions enciphers it. The two
  // must keep covering the same span.
  Decipher(images);
  // Decoded apart from the member, so one bad definition raises without leaving a mixed list
  // behind.
  std::vector<TFieldDefinition> definitions(FHeader.FieldCount);
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const std::span<const uint8_t, kImageSize> image(images.data() + i * kImageSize, kImageSize);
    if (!definitions[i].DecodeFrom(image)) RaiseHeaderCorrupt();
  }
  FFieldDefinitions = std::move(definitions);
  FDefinitionsLoaded = true;
  FFieldsAreDirty = false;
}

bool TDataFile::WriteFieldDefinitions() {
  if (!FFieldsAreDirty) return false;
  constexpr std::size_t kImageSize = TFieldDefinition::kEncodedLength;
  std::vector<uint8_t> images(kImageSize * FFieldDefinitions.size());
  for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i)
    FFieldDefinitions[i].EncodeTo(
        std::span<uint8_t, kImageSize>(images.data() + i * kImageSize, kImageSize));
  // Works on the encoded images; the definitions in memory stay plain.
  Encipher(images);
  if (!images.empty())
    WriteAt(TDataHeader::kEncodedLength, images.data(), static_cast<int32_t>(images.size()));
  if (ForceBufferFlush()) Flush();
  // Cleared only after the write and the flush that may be demanded, so an error in either leaves
  // the definitions marked for another try.
  FFieldsAreDirty = false;
  return true;
}

// Positions count from 1; -1 and -2 are the hidden record ID and record hash, and 0 or a position
// past the end gives null. The pointer leads into FFieldDefinitions, so it must not be kept across
// a close, a new set of definitions or a header check, which replace that list.
TFieldDefinition* TDataFile::GetFieldDefinitionByPos(int32_t FieldIndex) {
  if (FieldIndex == -1) return &FRecordIDField;
  if (FieldIndex == -2) return &FRecordHashField;
  if (FieldIndex < 1 || FieldIndex > static_cast<int32_t>(FFieldDefinitions.size())) return nullptr;
  return &FFieldDefinitions[FieldIndex - 1];
}

TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(int32_t FieldNum) {
  if (FieldNum == -1) return &FRecordIDField;
  if (FieldNum == -2) return &FRecordHashField;
  for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i)
    if (FFieldDefinitions[i].FieldNum == FieldNum) {
      // The number need not equal the position, so the lookup notes the position in the
      // definition. GetFieldDefinitionByPos does not do this.
      FFieldDefinitions[i].FieldPos = static_cast<uint16_t>(i + 1);
      return &FFieldDefinitions[i];
    }
  return nullptr;
}

TFieldDefinition* TDataFile::GetFieldDefinitionByName(std::string_view NameOfField) {
  const int32_t position = GetFieldNumber(NameOfField);
  // -1 and -2 lead to the hidden fields, and 0, an unknown name, comes back as null.
  if (position <= 0) return GetFieldDefinitionByPos(position);
  TFieldDefinition& field = FFieldDefinitions[position - 1];
  field.FieldPos = static_cast<uint16_t>(position);
  return &field;
}

// Returns the position counted from 1, not the definition's FieldNum; 0 means not found. The
// hidden names are compared first, so an ordinary field that bears one of them cannot be reached
// by name.
int32_t TDataFile::GetFieldNumber(std::string_view NameOfField) const {
  if (CompareNoCase(NameOfField, kRecordIDName) == 0) return -1;
  if (CompareNoCase(NameOfField, kRecordHashName) == 0) return -2;
  for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i)
    if (CompareNoCase(NameOfField, FFieldDefinitions[i].FieldName) == 0)
      return static_cast<int32_t>(i + 1);
  return 0;
}

void TDataFile::UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
  if (FieldIndex < 1 || FieldIndex > static_cast<int32_t>(FFieldDefinitions.size()))
    GetDataEngine().RaiseError(KOLVEX_OUTOFRANGE, {.TableName = ProperFileName(),
                                                   .FieldName = std::to_string(FieldIndex)});
  // Copies only what leaves the record's layout alone. DataType, Length, Decimals, DataSize and
  // Offset keep their values, so the slots in the file still fit the definition.
  TFieldDefinition& field = FFieldDefinitions[FieldIndex - 1];
  field.FieldNum = Buffer.FieldNum;
  field.FieldName = Buffer.FieldName;
  field.SubType = Buffer.SubType;
  field.Description = Buffer.Description;
  field.Required = Buffer.Required;
  field.Minimum = Buffer.Minimum;
  field.Maximum = Buffer.Maximum;
  field.Default = Buffer.Default;
  FFieldsAreDirty = true;
}

// ---- Counters ----

void TDataFile::SetRecordCount(int32_t Value) {
  // An unchanged value leaves the header clean. Marking it anyway would cause a header write, and
  // with it a new stamp that other processes take for a change.
  if (FHeader.RecordCount == Value) return;
  FHeader.RecordCount = Value;
  FHeader.IsDirty = true;
}

void TDataFile::IncRecordCount() {
  SetRecordCount(AddWrapping(FHeader.RecordCount, 1));
}

void TDataFile::DecRecordCount() {
  SetRecordCount(AddWrapping(FHeader.RecordCount, -1));
}

void TDataFile::SetLastRecordID(int32_t Value) {
  if (FHeader.LastRecordID == Value) return;
  FHeader.LastRecordID = Value;
  FHeader.IsDirty = true;
}

// The number is used up by the call: unless SetLastRecordID sets it back, an ID taken for a record
// that is never stored leaves a gap.
int32_t TDataFile::GetNextRecordID() {
  FHeader.LastRecordID = IncrementWithWrap(FHeader.LastRecordID);
  FHeader.IsDirty = true;
  return FHeader.LastRecordID;
}

void TDataFile::SetLastAutoIncID(int32_t Value) {
  if (FHeader.LastAutoIncID == Value) return;
  FHeader.LastAutoIncID = Value;
  FHeader.IsDirty = true;
}

// The mark reaches the disk with the next WriteHeader and stays until RepairHeader runs with
// VerifyOnly false.
void TDataFile::MarkForRepair() {
  FHeader.NeedsRepair = true;
  FHeader.IsDirty = true;
}

void TDataFile::SetLastBlobSignature(int32_t Value) {
  if (FHeader.LastBlobSignature == Value) return;
  FHeader.LastBlobSignature = Value;
  FHeader.IsDirty = true;
}

// The signature ties a record to its BLOB chain: a reader compares the two to notice a value
// rewritten in between, so a rewritten value needs a fresh number from here.
int32_t TDataFile::GetNextBlobSignature() {
  FHeader.LastBlobSignature = IncrementWithWrap(FHeader.LastBlobSignature);
  FHeader.IsDirty = true;
  return FHeader.LastBlobSignature;
}

// Names the slot without taking it. With NextFree 7 and NextEnding 21 it gives slot 7; with
// NextFree 0 it gives 21, just past the 20 slots in use. The caller still has to move the free
// chain's head on or extend the file, or the next call names the same slot.
int32_t TDataFile::GetNextFreeRecordNumber() const {
  return FHeader.Prologue.NextFree != 0 ? FHeader.Prologue.NextFree : FHeader.Prologue.NextEnding;
}

void TDataFile::SetNextFreeRecordNumber(int32_t Value) {
  if (FHeader.Prologue.NextFree == Value) return;
  FHeader.Prologue.NextFree = Value;
  FHeader.IsDirty = true;
}

// ---- Byte-range locks ----

bool TDataFile::LockRecord(int32_t RecordToLock) {
  // Lock bytes count downwards from RecordLockByte: with a base of 1000000, record 5 is locked at
  // byte 999995. Processes sharing the table must agree on this layout, or their locks would not
  // meet.
  return LockRegion(EngineLockLayout().RecordLockByte - RecordToLock, 1, true);
}

bool TDataFile::UnlockRecord(int32_t RecordToUnlock) {
  return LockRegion(EngineLockLayout().RecordLockByte - RecordToUnlock, 1, false);
}

bool TDataFile::LockTable() {
  const TLockLayout& layout = EngineLockLayout();
  // Covers the bytes of records 1 to RecordLockRange in one region, from the base minus the range
  // up to the byte below the base. A table lock therefore collides with a lock on one of those
  // records, and the other way round.
  return LockRegion(layout.RecordLockByte - layout.RecordLockRange, layout.RecordLockRange, true);
}

bool TDataFile::UnlockTable() {
  const TLockLayout& layout = EngineLockLayout();
  return LockRegion(layout.RecordLockByte - layout.RecordLockRange, layout.RecordLockRange, false);
}

bool TDataFile::LockSemaphore(int32_t SemaphoreToLock) {
  // The same downward count from a base of its own, one byte for each semaphore.
  return LockRegion(EngineLockLayout().SemaphoreLockByte - SemaphoreToLock, 1, true);
}

bool TDataFile::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  return LockRegion(EngineLockLayout().SemaphoreLockByte - SemaphoreToUnlock, 1, false);
}

// ---- The cache's hooks ----

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() {
  return std::make_unique<TRecord>(*this);
}

// Asks whether one more slot fits. With a limit of 100 records, 99 in use pass and 100 raise; the
// file may grow to exactly the maximum size but not beyond it.
void TDataFile::CheckFileLimits() {
  const TDataEngine& engine = GetDataEngine();
  if (IOBlocksUsed() >= engine.FMaximumNumRecords ||
      FileSize() + IOBlockSize() > engine.FMaximumFileSize)
    Raise(KOLVEX_TABLEFULL);
}

void TDataFile::IncIOBlocksUsed() {
  FHeader.Prologue.NextEnding = AddWrapping(FHeader.Prologue.NextEnding, 1);
  FHeader.IsDirty = true;
}

int32_t TDataFile::GetTargetBufferCount() {
  const TDataEngine& engine = GetDataEngine();
  return TargetBufferCount(engine.FMaxDataBufferSize, engine.FMaxDataBufferCount,
                           FHeader.RecordLength, static_cast<int32_t>(sizeof(TRecord)));
}

int32_t TDataFile::GetReadAheadBufferCount() {
  // A quarter of the buffers, but at least one: a capacity of 100 gives 25, and a capacity of 3
  // gives 1 where the division alone would give 0.
  return std::max(BufferCapacity() / 4, 1);
}

// ---- Encryption ----

void* TDataFile::CipherContext() const {
  if (!FHeader.Encrypted) return nullptr;
  if (FCryptoData == nullptr) Raise(KOLVEX_NOTSUFFTABLERIGHTS);
  return FCryptoData;
}

// Works in place. The context is asked for first, so a missing one raises even when there are no
// bytes to encipher.
void TDataFile::Encipher(std::span<uint8_t> Bytes) const {
  if (void* context = CipherContext(); context != nullptr && !Bytes.empty())
    GetDataEngine().Encrypt(context, Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void TDataFile::Decipher(std::span<uint8_t> Bytes) const {
  if (void* context = CipherContext(); context != nullptr && !Bytes.empty())
    GetDataEngine().Decrypt(context, Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

// ---- Header checks and repair ----

void TDataFile::CheckHeader() {
  if (FHeader.LocaleID != 0 && !GetDataEngine().IsValidLocale(FHeader.LocaleID))
    Raise(KOLVEX_CANNOTLOADLDDRV);
  // The report raises at the first fault, before VerifyHeader gets to storing its copies, so a
  // refused header stays as it was read.
  VerifyHeader(false, [this](const std::string&, bool) { RaiseHeaderCorrupt(); });
}

// The result tells what was found, not what is left: false also when every fault has since been
// mended. Mends to header and definitions stay in memory, marked dirty, until they are written.
bool TDataFile::RepairHeader(bool VerifyOnly) {
  const auto report = [&](const std::string& Message, bool Fixable) {
    if (!FRepairLog) return;
    if (VerifyOnly)
      FRepairLog(Message);
    else
      FRepairLog(Message + (Fixable ? ", error fixed" : ", error cannot be fixed"));
  };
  bool sound = VerifyHeader(!VerifyOnly, report);
  // Not a fault of the header itself, so the open (CheckHeader) does not
  // refuse the table: what the mark stands for is in the records and
  // indexes, which the repair checks and rebuilds.
  if (FHeader.NeedsRepair) {
    sound = false;
    report("Table marked for repair after a change that could not be undone", true);
  }
  if (!VerifyOnly) {
    FHeader.NeedsRepair = false;
    // The free chain is rebuilt by the table's repair.
    FHeader.Prologue.VersionNum = TDataEngine::kTableFileVersion;
    FHeader.Prologue.NextFree = 0;
    FHeader.IsDirty = true;
    // Marked even when no fault was found, because VerifyHeader may have stored recomputed sizes
    // and decimals that differ from those on disk.
    FFieldsAreDirty = true;
  }
  return sound;
}

// Walks the fields in order while adding up the layout they should have, then compares the
// header's record length, slot counts, free chain head and BLOB count with it. Report is called at
// each fault and may raise to end the check there.
bool TDataFile::VerifyHeader(bool Mend, const TFaultReport& Report) {
  bool sound = true;
  const auto fault = [&](const std::string& Message, bool Fixable) {
    sound = false;
    Report(Message, Fixable);
  };
  // Checked and mended on copies. A header with faults that are not mended
  // stays as it was read; a sound one takes its definitions back with the
  // value sizes and decimals recomputed from the types, as a mend does.
  std::vector<TFieldDefinition> fields = FFieldDefinitions;
  // The offset the next field should have; after the loop, the record's length before rounding.
  int64_t offset = kRecordHeaderSize;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& field = fields[i];
    const uint16_t position = static_cast<uint16_t>(i + 1);
    // The name as it was read, for the messages: a mend below may replace the one in the
    // definition.
    const std::string name = field.FieldName;
    const std::string inHeader = " in table header";
    // Done before the size is used. A wrong stored size is not reported as such; it shows when a
    // later offset or the record length disagrees with the recomputed sum.
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);

    // The blank test has to come first, since the next branch looks at the first character of the
    // name.
    if (CheckedName(field.FieldName).empty()) {
      fault("Invalid field name (blank) for field # " + std::to_string(field.FieldNum) + inHeader,
            true);
      if (Mend) field.FieldName = "Repaired_Fld" + std::to_string(field.FieldNum);
    } else if (!IsIdentStartChar(CheckedName(field.FieldName).front())) {
      fault("Invalid field name (first character) for field " + name + inHeader, true);
      if (Mend) field.FieldName = CutName("_" + field.FieldName, kMaxFieldNameLength);
    }
    if (field.FieldName.size() > kMaxFieldNameLength) {
      fault("Invalid field name (too long) for field " + name + inHeader, true);
      if (Mend) field.FieldName = CutName(field.FieldName, kMaxFieldNameLength);
    }
    // Compares with earlier fields only. When mending, those already have their final names, so
    // the first holder keeps a name and the later one gives way.
    const auto isTakenBefore = [&](const std::string& Candidate) {
      const std::string checked = CheckedName(Candidate);
      for (std::size_t j = 0; j < i; ++j)
        if (CheckedName(fields[j].FieldName) == checked) return true;
      return false;
    };
    if (!CheckedName(field.FieldName).empty() && isTakenBefore(field.FieldName)) {
      fault("Invalid field name (duplicate) for field " + name + inHeader, true);
      // The field number goes in front, after an underscore so that the name
      // still starts as a name must; a further number keeps it unique.
      if (Mend) {
        // A second field "Name" with number 3 becomes "_3Name", and if that is taken too,
        // "_3_2Name", then "_3_3Name". The numbers stand in front because CutName shortens the
        // result, and a suffix on a long name could be lost.
        const std::string number = std::to_string(field.FieldNum);
        std::string candidate = CutName("_" + number + field.FieldName, kMaxFieldNameLength);
        for (int32_t k = 2; isTakenBefore(candidate); ++k)
          candidate = CutName("_" + number + "_" + std::to_string(k) + field.FieldName,
                              kMaxFieldNameLength);
        field.FieldName = candidate;
      }
    }

    if (field.DataType == kDataTypeUnknown)
      fault("Invalid field data type (Unknown) for field " + name + inHeader, false);
    if (IsStringOrBytesType(field.DataType)) {
      // A Length of 600 is cut to 512, or to 256 for wide characters, and the size is recomputed
      // with it so that the offsets of the following fields are judged by the new value.
      const uint16_t maxLength = field.SubType == kSubTypeWideChar ? 256 : 512;
      if (field.Length > maxLength) {
        fault("Invalid field length for field " + name + inHeader + " (" +
                  std::to_string(field.Length) + ")",
              true);
        if (Mend) {
          field.Length = maxLength;
          SetFieldDataSize(field);
        }
      } else if (field.Length == 0) {
        // A length of 0 gives no clue to the right one, so it is reported as not fixable and left
        // alone.
        fault("Invalid field length for field " + name + inHeader + " (0)", false);
      }
    } else if (field.Length != 0) {
      fault("Invalid field length for field " + name + inHeader, true);
      // The value size follows the length for the types without a fixed
      // size; left at the old length it would fail the next check.
      if (Mend) {
        field.Length = 0;
        SetFieldDataSize(field);
      }
    }

    for (auto [text, what] :
         {std::pair{&field.Default, "default"}, std::pair{&field.Minimum, "minimum"},
          std::pair{&field.Maximum, "maximum"}})
      if (!IsValidFieldValueText(*text, field.DataType)) {
        fault(std::string("Invalid ") + what + " value for field " + name + inHeader, true);
        // Text that does not suit the field's type is dropped rather than converted; the field
        // then has no such value.
        if (Mend) text->clear();
      }

    if (field.Decimals != 0 && field.DataType != kDataTypeBcd) {
      fault("Invalid field decimals for field " + name + inHeader, true);
      if (Mend) {
        field.Decimals = 0;
        SetFieldDataDecimals(field);
      }
    }
    // Fields lie without gaps: after a field with DataSize 4 at offset 40, the next one belongs at
    // 45.
    if (field.Offset != offset) {
      fault("Invalid field offset for field " + name + inHeader, true);
      if (Mend) field.Offset = static_cast<uint16_t>(offset);
    }
    if (field.FieldNum != position) {
      fault("Invalid field number for field " + name + inHeader, true);
      // Afterwards numbers equal positions, and lookups by number and by position give the same
      // field.
      if (Mend) field.FieldNum = position;
    }
    offset += field.DataSize + 1;
  }

  TDataHeader header = FHeader;
  const int64_t recordLength = RoundUpToMultiple(offset, 8);
  const bool lengthFits = recordLength <= kMaxRecordLength;
  if (header.RecordLength != recordLength) {
    fault("Invalid physical record length in table header", lengthFits);
    if (Mend && lengthFits) header.RecordLength = static_cast<uint16_t>(recordLength);
  }

  // The slots are counted in the length the records should have: the stored
  // one may be the fault just reported.
  const int64_t slotLength = lengthFits ? recordLength : header.RecordLength;
  // Computed from the stored FieldCount. The mends above change fields but neither add nor remove
  // one, so the slot area does not move.
  const int64_t headerSize = HeaderSize();
  // The mirror of a remote table has no file: its slots are those its
  // header counts.
  const int64_t slotBytes =
      IsOpen() ? std::max<int64_t>(GetSize() - headerSize, 0)
               : std::max<int64_t>(header.Prologue.NextEnding - 1, 0) * slotLength;
  // With slots of 64 bytes and 1000 bytes behind the definitions there are 15 whole slots and 40
  // bytes over. A mend cuts the file after 960 of them.
  const int64_t slots = slotLength > 0 ? slotBytes / slotLength : 0;
  if (slotLength > 0 && slotBytes % slotLength != 0) {
    fault("Physical records not aligned on even record size boundaries", true);
    // Unlike the mends made on the copies, this one acts on the file at once.
    if (Mend) TruncateAt(headerSize + slots * slotLength);
  }
  const int32_t endingRecord =
      static_cast<int32_t>(std::min<int64_t>(slots + 1, std::numeric_limits<int32_t>::max()));
  // Whole slots beyond the header's end are what an append left that died
  // before its header was written: not records, and no fault.
  const bool endingSound =
      header.Prologue.NextEnding >= 1 && header.Prologue.NextEnding <= slots + 1;
  // With 15 whole slots, a NextEnding from 1 to 16 is accepted. Outside that range a mend sets 16,
  // which counts all slots present as in use.
  if (!endingSound) {
    fault("Physical record count not correct", true);
    if (Mend) header.Prologue.NextEnding = endingRecord;
  }
  // Follows the corrected end even when nothing is mended, so the free pointer is not measured
  // against a bound already found wrong.
  const int64_t slotsInUse = endingSound ? header.Prologue.NextEnding - 1 : slots;
  // Tests the head of the chain alone, where 0 is an empty chain; the links from slot to slot are
  // not followed here.
  if (header.Prologue.NextFree < 0 || header.Prologue.NextFree > slotsInUse) {
    fault("Invalid next free record pointer", true);
    if (Mend) header.Prologue.NextFree = 0;
  }
  uint16_t blobFields = 0;
  for (const TFieldDefinition& field : fields)
    if (field.DataType == kDataTypeBlob) ++blobFields;
  if (header.BlobFieldCount != blobFields) {
    fault("Invalid BLOB field count in table header", true);
    if (Mend) header.BlobFieldCount = blobFields;
  }

  // A record length that cannot be mended would leave mended offsets outside
  // the slots: then everything stays as it was read.
  if ((Mend && lengthFits) || sound) {
    // Compared before the header is replaced below, after which the old length would be gone.
    const bool relaid = header.RecordLength != FHeader.RecordLength;
    FFieldDefinitions = std::move(fields);
    FHeader = std::move(header);
    if (relaid) {
      // The cached buffers were made for the old record length, so they are dropped and set up
      // again for the new one.
      FreeBuffers();
      InitializeBuffers();
    }
  }
  return sound;
}

}  // namespace kolvex
