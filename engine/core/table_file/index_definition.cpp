#include "engine/core/table_file/index_definition.h"

#include <algorithm>

#include "engine/core/table_file/field_definition.h"

namespace kolvex {

namespace {

// Offsets of the header fields (see the table in index_file.h).
constexpr std::size_t kUpdateStampAt = 0;
constexpr std::size_t kVersionNumAt = 8;
constexpr std::size_t kFileSignatureAt = 9;
constexpr std::size_t kNextFreePageAt = 25;
constexpr std::size_t kNextEndingPageAt = 29;
constexpr std::size_t kIndexCountAt = 33;
constexpr std::size_t kRootPagesAt = 34;
constexpr std::size_t kDataRootPagesAt = 162;
constexpr std::size_t kIsDirtyAt = 290;
constexpr std::size_t kHeaderReservedAt = 291;

static_assert(kDataRootPagesAt == kRootPagesAt + 4 * kIndexSlotCount);
static_assert(kIsDirtyAt == kDataRootPagesAt + 4 * kIndexSlotCount);
static_assert(kIndexHeaderSize - kHeaderReservedAt == 221);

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

static_assert(kKeySizeAt == kIndexNameAt + 1 + kMaxIndexNameLength);
static_assert(kKeyDescendingAt == kKeyForeignTableAt + 1 + kMaxIndexNameLength);
static_assert(kKeyFieldsAt == kKeyDescendingFieldsAt + kMaxKeyFields);
static_assert(kNoKeyStatisticsAt == kKeyFieldsAt + 2 * kMaxKeyFields);
static_assert(kIndexDefinitionSize - kDefinitionReservedAt == 250);

}  // namespace

void TIndexHeader::Encode(std::span<uint8_t, kIndexHeaderSize> Image) const {
  std::fill(Image.begin(), Image.end(), 0);
  PutLittleEndian(Image, kUpdateStampAt, UpdateStamp);
  PutLittleEndian(Image, kVersionNumAt, VersionNum);
  const auto signature = MD5DigestBytes(FileSignature);
  std::copy(signature.begin(), signature.end(), Image.begin() + kFileSignatureAt);
  PutLittleEndian(Image, kNextFreePageAt, NextFreePage);
  PutLittleEndian(Image, kNextEndingPageAt, NextEndingPage);
  PutLittleEndian(Image, kIndexCountAt, IndexCount);
  for (std::size_t slot = 0; slot < kIndexSlotCount; ++slot) {
    PutLittleEndian(Image, kRootPagesAt + 4 * slot, RootPages[slot]);
    PutLittleEndian(Image, kDataRootPagesAt + 4 * slot, DataRootPages[slot]);
  }
  PutLittleEndian(Image, kIsDirtyAt, IsDirty);
}

void TIndexHeader::Decode(std::span<const uint8_t, kIndexHeaderSize> Image) {
  UpdateStamp = GetLittleEndian<int32_t>(Image, kUpdateStampAt);
  VersionNum = GetLittleEndian<uint8_t>(Image, kVersionNumAt);
  FileSignature = MD5DigestFromBytes(Image.data() + kFileSignatureAt);
  NextFreePage = GetLittleEndian<int32_t>(Image, kNextFreePageAt);
  NextEndingPage = GetLittleEndian<int32_t>(Image, kNextEndingPageAt);
  IndexCount = GetLittleEndian<uint8_t>(Image, kIndexCountAt);
  for (std::size_t slot = 0; slot < kIndexSlotCount; ++slot) {
    RootPages[slot] = GetLittleEndian<int32_t>(Image, kRootPagesAt + 4 * slot);
    DataRootPages[slot] = GetLittleEndian<int32_t>(Image, kDataRootPagesAt + 4 * slot);
  }
  IsDirty = GetLittleEndian<uint8_t>(Image, kIsDirtyAt) != 0;
}

void TIndexDefinition::Encode(std::span<uint8_t, kIndexDefinitionSize> Image) const {
  std::fill(Image.begin(), Image.end(), 0);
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
  for (std::size_t i = 0; i < kMaxKeyFields; ++i) {
    PutLittleEndian(Image, kKeyDescendingFieldsAt + i, KeyDescendingFields[i]);
    PutLittleEndian(Image, kKeyFieldsAt + 2 * i, KeyFields[i]);
  }
  PutLittleEndian(Image, kNoKeyStatisticsAt, NoKeyStatistics);
  PutLittleEndian(Image, kIndexChangedAt, IndexChanged);
  PutLittleEndian(Image, kRemoveIndexAt, RemoveIndex);
}

bool TIndexDefinition::Decode(std::span<const uint8_t, kIndexDefinitionSize> Image) {
  TIndexDefinition read;
  // The name may run on past its room (never past the image): the header
  // check reports and cuts such a name, so it must survive the read.
  if (!GetShortString(Image, kIndexNameAt, Image.size(), read.IndexName) ||
      !GetShortString(Image, kKeyForeignTableAt, kMaxIndexNameLength, read.KeyForeignTable))
    return false;
  const auto flag = [&](std::size_t Offset) {
    return GetLittleEndian<uint8_t>(Image, Offset) != 0;
  };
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
  definition.KeySize = 1 + kRecordIDKeySize;
  definition.KeyUnique = true;
  definition.KeyFieldCount = 1;
  definition.KeyFields[0] = kRecordIDFieldNum;
  return definition;
}

}  // namespace kolvex
