/*
 * Converts the index file's header and its index definitions between memory and their fixed
 * little-endian images, and builds two standard definitions. Both encoders clear the whole image
 * and then write each field at its offset constant, which leaves the reserved tail zero. Both
 * decoders fill a local object and assign it to the target only once the checks have passed, so a
 * failed read changes nothing. A new stored field needs an offset, a line in the encoder and one
 * in the decoder, and a shorter reserved tail.
 */
#include "engine/core/table_file/index_definition.h"

#include <algorithm>

#include "engine/core/table_file/field_definition.h"

namespace kolvex {

namespace {

// Offsets of the header fields after the prologue (see the table in
// index_file.h).
constexpr std::size_t kIndexCountAt = 33;
// One 4-byte page number per slot, with room for all 32 slots however many indexes are defined.
constexpr std::size_t kRootPagesAt = 34;
constexpr std::size_t kDataRootPagesAt = 162;
constexpr std::size_t kIndexIsDirtyAt = 290;
constexpr std::size_t kIndexHeaderReservedAt = 291;

// These stop the build when neighbouring ranges no longer meet: 34 + 4 x 32 = 162, 162 + 128 =
// 290, and after the dirty byte 291 + 221 = 512.
static_assert(kIndexCountAt == TTableFilePrologue::kEncodedLength);
static_assert(kDataRootPagesAt == kRootPagesAt + 4 * kIndexSlotCount);
static_assert(kIndexIsDirtyAt == kDataRootPagesAt + 4 * kIndexSlotCount);
static_assert(TIndexHeader::kEncodedLength - kIndexHeaderReservedAt == 221);

// Offsets of the definition fields.
constexpr std::size_t kIndexNameAt = 0;
constexpr std::size_t kKeySizeAt = 61;
constexpr std::size_t kKeyForeignAt = 63;
constexpr std::size_t kKeyForeignRuleAt = 64;
constexpr std::size_t kKeyForeignTableAt = 65;
constexpr std::size_t kKeyDescendingAt = 126;
constexpr std::size_t kKeyCaseInsensitiveAt = 127;
constexpr std::size_t kKeyUniqueAt = 128;
constexpr std::size_t kKeyCompressionTypeAt = 129;
constexpr std::size_t kKeyFieldCountAt = 130;
constexpr std::size_t kKeyDescendingFieldsAt = 131;
constexpr std::size_t kKeyFieldsAt = 259;
constexpr std::size_t kNoKeyStatisticsAt = 515;
constexpr std::size_t kIndexChangedAt = 516;
constexpr std::size_t kRemoveIndexAt = 517;
constexpr std::size_t kDefinitionReservedAt = 518;

// A name takes a length byte and 60 characters, so KeySize starts at 61 and KeyDescending at 65 +
// 61 = 126. The key field arrays take one and two bytes an entry: 131 + 128 = 259 and 259 + 256 =
// 515. The tail ends at 518 + 250 = 768.
static_assert(kKeySizeAt == kIndexNameAt + 1 + kMaxIndexNameLength);
static_assert(kKeyDescendingAt == kKeyForeignTableAt + 1 + kMaxIndexNameLength);
static_assert(kKeyFieldsAt == kKeyDescendingFieldsAt + kMaxKeyFields);
static_assert(kNoKeyStatisticsAt == kKeyFieldsAt + 2 * kMaxKeyFields);
static_assert(TIndexDefinition::kEncodedLength - kDefinitionReservedAt == 250);

}  // namespace

void TIndexHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  std::fill(Image.begin(), Image.end(), 0);
  Prologue.EncodeTo(Image.first<TTableFilePrologue::kEncodedLength>());
  PutLittleEndian(Image, kIndexCountAt, IndexCount);
  // All slots are written whatever IndexCount says, because the full-text index in slot 31 lies
  // outside 1..IndexCount.
  for (std::size_t slot = 0; slot < kIndexSlotCount; ++slot) {
    PutLittleEndian(Image, kRootPagesAt + 4 * slot, RootPages[slot]);
    PutLittleEndian(Image, kDataRootPagesAt + 4 * slot, DataRootPages[slot]);
  }
  PutLittleEndian(Image, kIndexIsDirtyAt, IsDirty);
}

bool TIndexHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  TIndexHeader read;
  // NextEnding is the number of pages plus 1, so even a file without pages has 1 here.
  if (!read.Prologue.DecodeFrom(Image.first<TTableFilePrologue::kEncodedLength>()) ||
      read.Prologue.NextEnding < 1)
    return false;
  read.IndexCount = GetLittleEndian<uint8_t>(Image, kIndexCountAt);
  // The limit of 30 keeps slots 1..IndexCount clear of slot 31, which belongs to the full-text
  // index.
  if (read.IndexCount > kMaxSecondaryIndexes) return false;
  for (std::size_t slot = 0; slot < kIndexSlotCount; ++slot) {
    read.RootPages[slot] = GetLittleEndian<int32_t>(Image, kRootPagesAt + 4 * slot);
    read.DataRootPages[slot] = GetLittleEndian<int32_t>(Image, kDataRootPagesAt + 4 * slot);
  }
  read.IsDirty = GetLittleEndian<uint8_t>(Image, kIndexIsDirtyAt) != 0;
  *this = read;
  return true;
}

void TIndexDefinition::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  std::fill(Image.begin(), Image.end(), 0);
  // A name that DecodeFrom read past its room is cut to 60 characters here, so it can't run into
  // KeySize at offset 61.
  PutShortString(Image, kIndexNameAt, kMaxIndexNameLength, IndexName);
  PutLittleEndian(Image, kKeySizeAt, KeySize);
  PutLittleEndian(Image, kKeyForeignAt, KeyForeign);
  PutLittleEndian(Image, kKeyForeignRuleAt, KeyForeignRule);
  PutShortString(Image, kKeyForeignTableAt, kMaxIndexNameLength, KeyForeignTable);
  PutLittleEndian(Image, kKeyDescendingAt, KeyDescending);
  PutLittleEndian(Image, kKeyCaseInsensitiveAt, KeyCaseInsensitive);
  PutLittleEndian(Image, kKeyUniqueAt, KeyUnique);
  PutLittleEndian(Image, kKeyCompressionTypeAt, KeyCompressionType);
  PutLittleEndian(Image, kKeyFieldCountAt, KeyFieldCount);
  // Goes through all 128 entries, not just the first KeyFieldCount, since the defaulted comparison
  // of definitions looks at the unused ones too.
  for (std::size_t i = 0; i < kMaxKeyFields; ++i) {
    PutLittleEndian(Image, kKeyDescendingFieldsAt + i, KeyDescendingFields[i]);
    PutLittleEndian(Image, kKeyFieldsAt + 2 * i, KeyFields[i]);
  }
  PutLittleEndian(Image, kNoKeyStatisticsAt, NoKeyStatistics);
  PutLittleEndian(Image, kIndexChangedAt, IndexChanged);
  PutLittleEndian(Image, kRemoveIndexAt, RemoveIndex);
}

bool TIndexDefinition::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  TIndexDefinition read;
  // The name may run on past its room (never past the image): the header
  // check reports and cuts such a name, so it must survive the read.
  if (!GetShortString(Image, kIndexNameAt, Image.size(), read.IndexName) ||
      !GetShortString(Image, kKeyForeignTableAt, kMaxIndexNameLength, read.KeyForeignTable))
    return false;
  // Any non-zero byte counts as True, so a stored 2 reads the same as a 1.
  const auto flag = [&](std::size_t Offset) {
    return GetLittleEndian<uint8_t>(Image, Offset) != 0;
  };
  // The fields from here on are read at their own offsets even if an overlong name ran across
  // them: a length byte of 70 takes bytes 1 to 70 as the name, and KeySize still comes from bytes
  // 61 and 62.
  read.KeySize = GetLittleEndian<uint16_t>(Image, kKeySizeAt);
  read.KeyForeign = flag(kKeyForeignAt);
  read.KeyForeignRule = GetLittleEndian<uint8_t>(Image, kKeyForeignRuleAt);
  read.KeyDescending = flag(kKeyDescendingAt);
  read.KeyCaseInsensitive = flag(kKeyCaseInsensitiveAt);
  read.KeyUnique = flag(kKeyUniqueAt);
  read.KeyCompressionType = GetLittleEndian<uint8_t>(Image, kKeyCompressionTypeAt);
  read.KeyFieldCount = GetLittleEndian<uint8_t>(Image, kKeyFieldCountAt);
  for (std::size_t i = 0; i < kMaxKeyFields; ++i) {
    read.KeyDescendingFields[i] = flag(kKeyDescendingFieldsAt + i);
    read.KeyFields[i] = GetLittleEndian<uint16_t>(Image, kKeyFieldsAt + 2 * i);
  }
  read.NoKeyStatistics = flag(kNoKeyStatisticsAt);
  read.IndexChanged = flag(kIndexChangedAt);
  read.RemoveIndex = flag(kRemoveIndexAt);
  *this = std::move(read);
  return true;
}

TIndexDefinition AutoPrimaryIndexDefinition() {
  TIndexDefinition definition;
  // One byte for the null flag and 4 for the RecordID make 5. The index is unique, so no second
  // RecordID is added to the key. IndexName stays empty, as it must for a primary index.
  definition.KeySize = 1 + kRecordIDKeySize;
  definition.KeyUnique = true;
  definition.KeyFieldCount = 1;
  // This is the number of a hidden field, 0xFFFF, not a position among the declared fields, so it
  // can't be used to index into their list.
  definition.KeyFields[0] = kRecordIDFieldNum;
  return definition;
}

// KeyFieldCount stays 0 and KeyFields all zero, which is how the slot says that no field is
// text-indexed. The name, key size and compression are filled in all the same.
TIndexDefinition EmptyTextIndexDefinition() {
  TIndexDefinition definition;
  definition.IndexName = kTextIndexName;
  definition.KeySize = kTextIndexKeySize;
  definition.KeyCompressionType = kCompressionFull;
  definition.NoKeyStatistics = true;
  return definition;
}

}  // namespace kolvex
