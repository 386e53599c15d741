/*
 * Decodes the fixed headers and field definitions of version 0 to 5 table files from byte images
 * into plain structs, and maps the old data header onto the current header type. The data header
 * comes first, because its version byte selects one of two offset tables for the field definitions
 * and the index header, and sets the image length each of them needs. Only the data header decoder
 * unscrambles its own strings; the other decoders expect bytes that are already plain. A decoder
 * that returns false may have filled some members already, so its result must be dropped.
 */
#include "engine/cursor/read/old_table_layout.h"

#include <algorithm>

#include "engine/core/base/byte_order.h"

namespace kolvex {

namespace {

// A string of room Room at Offset; false when its length byte passes it.
bool GetOldString(std::span<const uint8_t> Image, std::size_t Offset, std::size_t Room,
                  std::string& Value) {
  const std::size_t length = Image[Offset];
  // The test keeps the copy inside the field's own bytes. Value is left as it was on failure.
  if (length > Room) return false;
  Value.assign(reinterpret_cast<const char*>(Image.data() + Offset + 1), length);
  return true;
}

// Where the fields of an old definition lie in versions 0-2 and 3-5.
struct TOldFieldOffsets {
  std::size_t Offset, Required, Minimum, Maximum, Default;
};
// Each string takes its room plus a length byte, hence steps of 51: 92, 143, 194.
constexpr TOldFieldOffsets kSmallDefinition{88, 90, 92, 143, 194};
constexpr TOldFieldOffsets kLargeDefinition{90, 92, 94, 145, 196};
constexpr std::size_t kOldFieldNameRoom = 30;
constexpr std::size_t kOldTextRoom = 50;
constexpr std::size_t kOldPasswordRoom = 15;

// Where the fields of an old index entry lie in versions 0-2 and 3-5.
struct TOldIndexOffsets {
  // Offsets count from the start of an entry, not of the header.
  std::size_t EntrySize, Descending, CaseInsensitive, Unique, Compression, FieldCount, Fields;
};
// Entries of this layout hold no compression type, so the decoder sets 0 and leaves this
// Compression offset unused.
constexpr TOldIndexOffsets kSmallIndexEntry{76, 32, 33, 34, 0, 35, 36};
constexpr TOldIndexOffsets kLargeIndexEntry{120, 33, 34, 35, 36, 37, 54};
constexpr std::size_t kOldIndexEntriesAt = 14;
constexpr std::size_t kOldIndexNameRoom = 30;
// This offset and the text index ones below count from the start of the index header.
constexpr std::size_t kNoPrimaryIndexAt = 3978;
constexpr std::size_t kTextKeyFieldCountAt = 3891;
constexpr std::size_t kTextKeyFieldsAt = 3908;
constexpr std::size_t kTextParamsFirstPageAt = 3950;

bool SmallLayout(uint8_t Version) {
  return Version <= kLastSmallDefinitionVersion;
}

}  // namespace

void ScrambleRun(std::span<uint8_t> Bytes, TScrambleStart Start) {
  // An empty span may have a null data pointer, so it never reaches the scrambler.
  if (!Bytes.empty())
    ScrambleBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()), Start.Add, Start.Key);
}

bool TOldDataHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  constexpr std::size_t kDescriptionAt = 35, kDescriptionSize = 51;
  constexpr std::size_t kPasswordAt = 87, kPasswordSize = 16;
  UpdateStamp = GetLittleEndian<int32_t>(Image, 0);
  BlobBlockSize = GetLittleEndian<int32_t>(Image, 4);
  VersionNum = Image[kVersionByteAt];
  NextFreeRecord = GetLittleEndian<int32_t>(Image, 9);
  NextEndingRecord = GetLittleEndian<int32_t>(Image, 13);
  LastRecordID = GetLittleEndian<int32_t>(Image, 17);
  RecordLength = GetLittleEndian<uint16_t>(Image, 21);
  FieldCount = GetLittleEndian<uint16_t>(Image, 23);
  BlobFieldCount = GetLittleEndian<uint16_t>(Image, 25);
  LastUpdated = GetLittleEndian<double>(Image, 27);
  Encrypted = Image[86] != 0;
  LanguageID = GetLittleEndian<uint16_t>(Image, 103);
  SortID = GetLittleEndian<uint16_t>(Image, 105);
  UserMajorVersion = GetLittleEndian<uint16_t>(Image, 107);
  UserMinorVersion = GetLittleEndian<uint16_t>(Image, 109);
  LastBlobSignature = GetLittleEndian<int32_t>(Image, 112);

  // Unscrambling works in place and Image is read-only, so both strings are copied out first.
  std::array<uint8_t, kDescriptionSize> description;
  std::array<uint8_t, kPasswordSize> password;
  std::copy_n(Image.begin() + kDescriptionAt, kDescriptionSize, description.begin());
  std::copy_n(Image.begin() + kPasswordAt, kPasswordSize, password.begin());
  // The length bytes are scrambled too, so this must precede the length checks below. Each field
  // is a run of its own from the same start; one run over both would give wrong bytes.
  if (Encrypted) {
    ScrambleRun(description, kScrambleHeaderStart);
    ScrambleRun(password, kScrambleHeaderStart);
  }
  return GetOldString(description, 0, kOldTextRoom, Description) &&
         GetOldString(password, 0, kOldPasswordRoom, Password);
}

TDataHeader MapOldDataHeader(const TOldDataHeader& Old) {
  TDataHeader header;
  // The new-file prologue supplies whatever the old header has no value for; the old values then
  // overwrite their members.
  header.Prologue = TTableFilePrologue::ForNewFile();
  header.Prologue.UpdateStamp = Old.UpdateStamp;
  header.Prologue.VersionNum = Old.VersionNum;
  header.Prologue.NextFree = Old.NextFreeRecord;
  header.Prologue.NextEnding = Old.NextEndingRecord;
  header.LastRecordID = Old.LastRecordID;
  header.LastAutoIncID = Old.LastRecordID;
  header.RecordLength = Old.RecordLength;
  header.FieldCount = Old.FieldCount;
  header.BlobFieldCount = Old.BlobFieldCount;
  header.BlobBlockSize = Old.BlobBlockSize;
  header.LastBlobSignature = Old.LastBlobSignature;
  header.IndexPageSize = kOldIndexPageSize;
  // The old value counts days from 1899-12-30; subtracting the bias moves it to the current
  // header's base.
  header.LastUpdated = Old.LastUpdated - kLastUpdatedBias;
  header.Description = Old.Description;
  header.Encrypted = Old.Encrypted;
  // The sort ID goes above the low 16 bits: language 1033 with sort 1 gives 66569.
  header.LocaleID = Old.LocaleID();
  header.UserMajorVersion = Old.UserMajorVersion;
  header.UserMinorVersion = Old.UserMinorVersion;
  return header;
}

int32_t OldFieldDefinitionLength(uint8_t Version) {
  return SmallLayout(Version) ? 265 : 768;
}

bool TOldFieldDefinition::DecodeFrom(std::span<const uint8_t> Image, uint8_t Version) {
  const TOldFieldOffsets& at = SmallLayout(Version) ? kSmallDefinition : kLargeDefinition;
  // Clears what an earlier decode left, so members not read here hold their defaults.
  Field = TFieldDefinition{};
  Field.FieldNum = GetLittleEndian<uint16_t>(Image, 0);
  Field.DataType = Image[84];
  Field.SubType = Image[85];
  Field.Length = Image[86];
  Field.Decimals = Image[87];
  // Kept outside Field because it refers to the old record slot.
  OldOffset = GetLittleEndian<uint16_t>(Image, at.Offset);
  Field.Required = Image[at.Required] != 0;
  // Version 3 shares the large layout but has no character case. In versions 0 to 2 byte 93 is
  // already text of Minimum, whose length byte is at 92.
  Field.CharCase = Version >= kFirstCharCaseVersion ? Image[93] : kCharCaseNoChange;
  return GetOldString(Image, 2, kOldFieldNameRoom, Field.FieldName) &&
         GetOldString(Image, 33, kOldTextRoom, Field.Description) &&
         GetOldString(Image, at.Minimum, kOldTextRoom, Field.Minimum) &&
         GetOldString(Image, at.Maximum, kOldTextRoom, Field.Maximum) &&
         GetOldString(Image, at.Default, kOldTextRoom, Field.Default);
}

int32_t OldIndexHeaderLength(uint8_t Version) {
  return SmallLayout(Version) ? 2560 : 4096;
}

bool TOldIndexHeader::DecodeFrom(std::span<const uint8_t> Image, uint8_t Version) {
  const TOldIndexOffsets& at = SmallLayout(Version) ? kSmallIndexEntry : kLargeIndexEntry;
  UpdateStamp = GetLittleEndian<int32_t>(Image, 0);
  IndexCount = Image[13];
  // The entries end before the fields that follow them in the large header.
  const std::size_t entriesEnd = SmallLayout(Version) ? Image.size() : kTextKeyFieldCountAt;
  // One entry more than IndexCount is stored, for the primary index. With 120-byte entries from 14
  // and the limit 3891, 32 entries end at 3854 and fit, so IndexCount 31 passes and 32 fails.
  if (kOldIndexEntriesAt + (IndexCount + std::size_t{1}) * at.EntrySize > entriesEnd) return false;
  Entries.assign(IndexCount + std::size_t{1}, TOldIndexEntry{});
  for (std::size_t slot = 0; slot < Entries.size(); ++slot) {
    const std::span<const uint8_t> image =
        Image.subspan(kOldIndexEntriesAt + slot * at.EntrySize, at.EntrySize);
    TOldIndexEntry& entry = Entries[slot];
    if (!GetOldString(image, 0, kOldIndexNameRoom, entry.IndexName)) return false;
    // In the small layout byte 32 is already the descending flag, so the key size has one byte.
    entry.KeySize = SmallLayout(Version) ? image[31] : GetLittleEndian<uint16_t>(image, 31);
    entry.KeyDescending = image[at.Descending] != 0;
    entry.KeyCaseInsensitive = image[at.CaseInsensitive] != 0;
    entry.KeyUnique = image[at.Unique] != 0;
    entry.KeyCompressionType = SmallLayout(Version) ? 0 : image[at.Compression];
    entry.KeyFieldCount = image[at.FieldCount];
    // Lets later code use the count as a bound on KeyFields. All 16 slots are copied as stored, so
    // readers must stop at KeyFieldCount.
    if (entry.KeyFieldCount > kOldKeyFieldCount) return false;
    for (std::size_t k = 0; k < kOldKeyFieldCount; ++k)
      entry.KeyFields[k] = GetLittleEndian<uint16_t>(image, at.Fields + 2 * k);
  }
  // The version test must come first: a 2560-byte header ends before this offset.
  NoPrimaryIndex = !SmallLayout(Version) && Image[kNoPrimaryIndexAt] != 0;
  // For other versions the three text index members keep their values, which are zeros in a new
  // object.
  if (Version == kOldTextIndexVersion) {
    TextKeyFieldCount = Image[kTextKeyFieldCountAt];
    if (TextKeyFieldCount > kOldKeyFieldCount) return false;
    for (std::size_t k = 0; k < kOldKeyFieldCount; ++k)
      TextKeyFields[k] = GetLittleEndian<uint16_t>(Image, kTextKeyFieldsAt + 2 * k);
    TextParamsFirstPage = GetLittleEndian<int32_t>(Image, kTextParamsFirstPageAt);
  }
  return true;
}

// Nothing here has a length or count to check, so decoding cannot fail. The header of an encrypted
// table must be unscrambled beforehand.
void TOldBlobHeader::DecodeFrom(std::span<const uint8_t, kOldBlobHeaderSize> Image) {
  UpdateStamp = GetLittleEndian<int32_t>(Image, 0);
  NextFreeBlock = GetLittleEndian<int32_t>(Image, 9);
  NextEndingBlock = GetLittleEndian<int32_t>(Image, 13);
}

}  // namespace kolvex
