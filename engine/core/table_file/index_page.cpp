#include "engine/core/table_file/index_page.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/core/cache/buffered_file.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/table_file/key_images.h"

namespace kolvex {

namespace {

// Offsets of the page header fields (see the table in index_page.h).
constexpr std::size_t kPageTypeAt = 0;
constexpr std::size_t kNumberOfKeysAt = 1;
constexpr std::size_t kLeftNumberAt = 3;
constexpr std::size_t kRightNumberAt = 7;
constexpr std::size_t kCompressedSizeAt = 11;
static_assert(kCompressedSizeAt + 2 == TPageHeader::kEncodedLength);

// Bytes of the int32 after every key on disk, and of the lower-key count.
constexpr int32_t kNumberBytes = 4;

// The largest key a page is made for: the field part's limit and a RecordID.
constexpr int32_t kMaxPageKeySize = kMaxKeySize + kRecordIDKeySize;

// Stores Value at Bytes as a little-endian int32, in one store where the
// machine allows.
void StoreLittleEndianInt32(uint8_t* Bytes, int32_t Value) {
  const auto bits = static_cast<uint32_t>(Value);
  Bytes[0] = static_cast<uint8_t>(bits);
  Bytes[1] = static_cast<uint8_t>(bits >> 8);
  Bytes[2] = static_cast<uint8_t>(bits >> 16);
  Bytes[3] = static_cast<uint8_t>(bits >> 24);
}

bool HasDuplicateCount(uint8_t CompressionType) {
  return CompressionType == kCompressionDuplicateByte || CompressionType == kCompressionFull;
}

bool HasTrailingCount(uint8_t CompressionType) {
  return CompressionType == kCompressionTrailingByte || CompressionType == kCompressionFull;
}

}  // namespace

// ---- TPageHeader ----

void TPageHeader::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  PutLittleEndian(Image, kPageTypeAt, PageType);
  PutLittleEndian(Image, kNumberOfKeysAt, NumberOfKeys);
  PutLittleEndian(Image, kLeftNumberAt, LeftNumber);
  PutLittleEndian(Image, kRightNumberAt, RightNumber);
  PutLittleEndian(Image, kCompressedSizeAt, CompressedSize);
}

bool TPageHeader::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  const uint8_t pageType = GetLittleEndian<uint8_t>(Image, kPageTypeAt);
  if (pageType > kPageTypeRawData) return false;
  PageType = pageType;
  NumberOfKeys = GetLittleEndian<uint16_t>(Image, kNumberOfKeysAt);
  LeftNumber = GetLittleEndian<int32_t>(Image, kLeftNumberAt);
  RightNumber = GetLittleEndian<int32_t>(Image, kRightNumberAt);
  CompressedSize = GetLittleEndian<uint16_t>(Image, kCompressedSizeAt);
  return true;
}

// ---- TPage: set-up ----

TPage::TPage(TIndexFile& Owner) : TBuffer(Owner), FIndexFile(Owner), FAllocated(Size()) {}

void TPage::Copy(const TBuffer& BufferToCopy) {
  if (const auto* page = dynamic_cast<const TPage*>(&BufferToCopy)) {
    FHeader = page->FHeader;
    FKeySize = page->FKeySize;
    FKeyUnique = page->FKeyUnique;
    FKeyCompressionType = page->FKeyCompressionType;
    FNoKeyStatistics = page->FNoKeyStatistics;
    ResizeBytes(page->Size());
  }
  TBuffer::Copy(BufferToCopy);
}

void TPage::Initialize(uint8_t DefinitionPos) {
  const bool raw = DefinitionPos == kNoIndexPos || DefinitionPos == kPhysicalOrderPos;
  if (raw) {
    FKeySize = 0;
    FKeyUnique = false;
    FKeyCompressionType = kCompressionNone;
    FNoKeyStatistics = false;
  } else {
    const TIndexDefinition& definition = FIndexFile.GetIndexDefinition(DefinitionPos);
    if (definition.KeySize > kMaxPageKeySize || definition.KeyCompressionType > kCompressionFull)
      RaiseCorruptError();
    FKeySize = definition.KeySize;
    FKeyUnique = definition.KeyUnique;
    FKeyCompressionType = definition.KeyCompressionType;
    FNoKeyStatistics = definition.NoKeyStatistics;
  }
  FHeader = {};
  // A raw data page is its whole data area; an index page starts without entries.
  ResizeBytes(raw ? DataAreaSize() : 0);
  TBuffer::Initialize(DefinitionPos);
}

int32_t TPage::DataAreaSize() const {
  return FIndexFile.IndexPageSize() - TPageHeader::kEncodedLength;
}

bool TPage::IsCompressedLeaf() const {
  return IsLeaf() && FKeyCompressionType != kCompressionNone;
}

void TPage::ResizeBytes(int32_t Bytes) {
  if (Bytes > FAllocated) {
    // Doubled past a full page, the room of every cached page would be
    // nearly twice what its entries can take: the index cache would hold
    // about twice its budget.
    int64_t room = std::min<int64_t>(int64_t{FAllocated} * 2, std::numeric_limits<int32_t>::max());
    if (const int32_t full = FullPageBytes(); Bytes <= full) room = std::min<int64_t>(room, full);
    FAllocated = static_cast<int32_t>(std::max<int64_t>(Bytes, room));
    SetSize(FAllocated);
  }
  SetSize(Bytes);
}

int32_t TPage::FullPageBytes() const {
  // Every entry of a compressed leaf takes at least its counts and its
  // record number on disk.
  const int32_t countBytes = int32_t{HasDuplicateCount(FKeyCompressionType)} +
                             int32_t{HasTrailingCount(FKeyCompressionType)};
  const int32_t keys = IsCompressedLeaf() ? std::max(DataAreaSize(), 0) / (countBytes + kNumberBytes)
                                          : MaximumKeys();
  return (keys + 1) * EntrySize();
}

void TPage::ResizeEntries(int32_t Count) {
  ResizeBytes(Count * EntrySize());
}

// ---- Reading: expanding a page image ----

void TPage::Read(std::span<const uint8_t> ReadBuffer) {
  if (UseCount() > 0 || IsDirty() || ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  try {
    if (ReadBuffer.size() != static_cast<std::size_t>(FIndexFile.IndexPageSize()))
      RaiseCorruptError();
    const std::span<const uint8_t> image = FIndexFile.PlainPageImage(ReadBuffer);
    if (!FHeader.DecodeFrom(image.first<TPageHeader::kEncodedLength>())) RaiseCorruptError();
    ExpandEntries(image.subspan(TPageHeader::kEncodedLength));
  } catch (...) {
    // Whatever the image held, the page the cache keeps is an empty one.
    FHeader = {};
    ResizeBytes(0);
    throw;
  }
  ContentChanged();
  SetIsDirty(false);
}

void TPage::ExpandEntries(std::span<const uint8_t> Data) {
  const int32_t area = static_cast<int32_t>(Data.size());
  if (FHeader.PageType == kPageTypeRawData) {
    // A raw data page holds bytes, never keys.
    if (FHeader.NumberOfKeys != 0) RaiseCorruptError();
    ResizeBytesForExpansion(area);
    std::memcpy(Buffer(), Data.data(), area);
    return;
  }
  const int32_t count = FHeader.NumberOfKeys;
  if (IsCompressedLeaf()) {
    ExpandCompressedEntries(Data);
    return;
  }
  const bool withCounts = KeepsStatistics();
  const int32_t diskEntrySize = FKeySize + kNumberBytes + (withCounts ? kNumberBytes : 0);
  if (int64_t{count} * diskEntrySize > area) RaiseCorruptError();
  ResizeEntriesForExpansion(count);
  // Every miss of a look-up expands a whole page: one pass of plain pointers
  // over entries the check above keeps inside Data. An expanded entry starts
  // as the disk one does, the key, its record number and any lower-key
  // count, so one copy takes them all; only a big-endian machine turns the
  // numbers round.
  constexpr bool kLittleEndian = std::endian::native == std::endian::little;
  const int32_t stride = EntrySize();
  const uint8_t* in = Data.data();
  uint8_t* entry = Buffer();
  for (int32_t i = 0; i < count; ++i, in += diskEntrySize, entry += stride) {
    std::memcpy(entry, in, diskEntrySize);
    if constexpr (!kLittleEndian) {
      const std::size_t at = static_cast<std::size_t>(in - Data.data()) + FKeySize;
      SetInt32(entry, RecordNumberAt(), GetLittleEndian<int32_t>(Data, at));
      if (withCounts)
        SetInt32(entry, LowerKeyCountAt(), GetLittleEndian<int32_t>(Data, at + kNumberBytes));
    }
    if (!withCounts) SetInt32(entry, LowerKeyCountAt(), 0);
    entry[DuplicateCountAt()] = 0;
    entry[TrailingCountAt()] = 0;
  }
}

void TPage::ResizeEntriesForExpansion(int32_t Count) {
  ResizeBytesForExpansion(Count * EntrySize());
}

void TPage::ResizeBytesForExpansion(int32_t Bytes) {
  FAllocated = std::max(FAllocated, Bytes);
  SetSizeForOverwrite(Bytes);
}

void TPage::ExpandCompressedEntries(std::span<const uint8_t> Data) {
  const int32_t area = static_cast<int32_t>(Data.size());
  const int32_t count = FHeader.NumberOfKeys;
  const bool hasDuplicates = HasDuplicateCount(FKeyCompressionType);
  const bool hasTrailing = HasTrailingCount(FKeyCompressionType);
  const int32_t countBytes = int32_t{hasDuplicates} + int32_t{hasTrailing};
  // Every entry takes at least its count bytes and its record number.
  if (int64_t{count} * (countBytes + kNumberBytes) > area) RaiseCorruptError();
  ResizeEntriesForExpansion(count);
  const int32_t stride = EntrySize();
  const uint8_t* in = Data.data();
  int32_t pos = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* entry = Buffer() + static_cast<std::size_t>(i) * stride;
    if (pos + countBytes > area) RaiseCorruptError();
    // The first entry shares nothing: its duplicate count is not read.
    const int32_t duplicates = hasDuplicates && i > 0 ? in[pos] : 0;
    const int32_t trailing = hasTrailing ? in[pos + countBytes - 1] : 0;
    pos += countBytes;
    if (duplicates > FKeySize) RaiseCorruptError();
    const int32_t zeroRunEnd = ZeroRunEnd(duplicates);
    if (trailing > zeroRunEnd - duplicates) RaiseCorruptError();
    const int32_t head = zeroRunEnd - trailing - duplicates;
    const int32_t tail = FKeySize - zeroRunEnd;
    if (pos + head + tail + kNumberBytes > area) RaiseCorruptError();

    if (duplicates > 0) std::memcpy(entry, entry - stride, duplicates);
    std::memcpy(entry + duplicates, in + pos, head);
    pos += head;
    FillZeroBytes(entry + zeroRunEnd - trailing, trailing);
    std::memcpy(entry + zeroRunEnd, in + pos, tail);
    pos += tail;
    SetInt32(entry, RecordNumberAt(), GetLittleEndian<int32_t>(Data, pos));
    pos += kNumberBytes;
    SetInt32(entry, LowerKeyCountAt(), 0);
    entry[DuplicateCountAt()] = static_cast<uint8_t>(duplicates);
    entry[TrailingCountAt()] = static_cast<uint8_t>(trailing);
  }
  // The header's size of the entries must be the size they were found to take.
  if (pos != FHeader.CompressedSize) RaiseCorruptError();
}

// ---- Writing: packing a page image ----

void TPage::Render(std::span<uint8_t> WriteBuffer) const {
  if (WriteBuffer.size() != static_cast<std::size_t>(FIndexFile.IndexPageSize()))
    RaiseCorruptError();
  const std::span<uint8_t> data = WriteBuffer.subspan(TPageHeader::kEncodedLength);
  const int32_t used = PackEntries(data);
  std::fill(data.begin() + used, data.end(), 0);
  TPageHeader header = FHeader;
  header.CompressedSize = IsCompressedLeaf() ? static_cast<uint16_t>(used) : 0;
  header.EncodeTo(WriteBuffer.first<TPageHeader::kEncodedLength>());
  FIndexFile.Encipher(WriteBuffer);
}

int32_t TPage::PackEntries(std::span<uint8_t> Data) const {
  const int32_t area = static_cast<int32_t>(Data.size());
  if (FHeader.PageType == kPageTypeRawData) {
    const int32_t bytes = std::min(Size(), area);
    std::memcpy(Data.data(), Buffer(), bytes);
    return bytes;
  }
  const int32_t count = FHeader.NumberOfKeys;
  if (int64_t{count} * EntrySize() > Size()) RaiseCorruptError();
  if (IsCompressedLeaf()) return PackCompressedEntries(Data);
  const bool withCounts = KeepsStatistics();
  const int32_t diskEntrySize = FKeySize + kNumberBytes + (withCounts ? kNumberBytes : 0);
  if (int64_t{count} * diskEntrySize > area) RaiseCorruptError();
  // Every write and every before-image of a page packs it: one pass of
  // plain pointers over entries the checks above keep inside both areas.
  // An entry in memory starts as on disk, its key then its numbers, so one
  // copy takes them; only a big-endian machine turns the numbers round.
  static_assert(kNumberBytes == sizeof(int32_t));
  const int32_t stride = EntrySize();
  uint8_t* out = Data.data();
  const uint8_t* entry = Buffer();
  if constexpr (std::endian::native == std::endian::little) {
    // Every entry but the last goes in whole 8-byte words (a call of memcpy
    // per entry cost more than the copy): the last word reads at most 7
    // bytes into the next memory entry and writes at most 7 into the next
    // disk entry's place, which that entry's copy fills after; with 8 bytes
    // or more to an entry, that stays within the next one.
    int32_t i = 0;
    if (diskEntrySize >= 8) {
      const int32_t words = (diskEntrySize + 7) / 8;
      for (; i + 1 < count; ++i, out += diskEntrySize, entry += stride)
        for (int32_t word = 0; word < words; ++word)
          std::memcpy(out + 8 * word, entry + 8 * word, 8);
    }
    for (; i < count; ++i, out += diskEntrySize, entry += stride)
      std::memcpy(out, entry, diskEntrySize);
  } else {
    for (int32_t i = 0; i < count; ++i, out += diskEntrySize, entry += stride) {
      std::memcpy(out, entry, diskEntrySize);
      StoreLittleEndianInt32(out + FKeySize, GetInt32(entry, RecordNumberAt()));
      if (withCounts)
        StoreLittleEndianInt32(out + FKeySize + kNumberBytes, GetInt32(entry, LowerKeyCountAt()));
    }
  }
  return count * diskEntrySize;
}

int32_t TPage::PackCompressedEntries(std::span<uint8_t> Data) const {
  const int32_t area = static_cast<int32_t>(Data.size());
  const int32_t count = FHeader.NumberOfKeys;
  const bool hasDuplicates = HasDuplicateCount(FKeyCompressionType);
  const bool hasTrailing = HasTrailingCount(FKeyCompressionType);
  const int32_t countBytes = int32_t{hasDuplicates} + int32_t{hasTrailing};
  const int32_t stride = EntrySize();
  uint8_t* out = Data.data();
  int32_t pos = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* entry = Buffer() + static_cast<std::size_t>(i) * stride;
    const int32_t duplicates = hasDuplicates ? entry[DuplicateCountAt()] : 0;
    const int32_t trailing = hasTrailing ? entry[TrailingCountAt()] : 0;
    // Kept counts that do not describe the key would write a page that reads
    // back as other keys.
    if (duplicates > FKeySize || (i == 0 && duplicates != 0)) RaiseCorruptError();
    const int32_t zeroRunEnd = ZeroRunEnd(duplicates);
    if (trailing > zeroRunEnd - duplicates) RaiseCorruptError();
    if (duplicates > 0 && std::memcmp(entry, entry - stride, duplicates) != 0) RaiseCorruptError();
    if (trailing > 0 && CountTrailingZeroBytes(entry + zeroRunEnd - 1, trailing) != trailing)
      RaiseCorruptError();
    const int32_t head = zeroRunEnd - trailing - duplicates;
    const int32_t tail = FKeySize - zeroRunEnd;
    if (pos + countBytes + head + tail + kNumberBytes > area) RaiseCorruptError();

    if (hasDuplicates) out[pos++] = static_cast<uint8_t>(duplicates);
    if (hasTrailing) out[pos++] = static_cast<uint8_t>(trailing);
    std::memcpy(out + pos, entry + duplicates, head);
    pos += head;
    std::memcpy(out + pos, entry + zeroRunEnd, tail);
    pos += tail;
    StoreLittleEndianInt32(out + pos, GetInt32(entry, RecordNumberAt()));
    pos += kNumberBytes;
  }
  return pos;
}

// ---- Compression counts ----

int32_t TPage::ZeroRunEnd(int32_t Duplicates) const {
  if (FKeyUnique) return FKeySize;
  // The RecordID of a non-unique key stays; with fewer than 5 bytes after the
  // shared ones nothing is dropped.
  return FKeySize - Duplicates >= kRecordIDKeySize + 1 ? FKeySize - kRecordIDKeySize : Duplicates;
}

void TPage::ComputeCounts(int32_t KeyCounter, int32_t PreviousKeyCounter) {
  uint8_t* entry = Entry(KeyCounter);
  const int32_t duplicates = HasDuplicateCount(FKeyCompressionType) && PreviousKeyCounter > 0
                                 ? CountEqualPrefix(Entry(PreviousKeyCounter), entry, FKeySize)
                                 : 0;
  int32_t trailing = 0;
  const int32_t zeroRunEnd = ZeroRunEnd(duplicates);
  if (HasTrailingCount(FKeyCompressionType) && zeroRunEnd > duplicates)
    trailing = CountTrailingZeroBytes(entry + zeroRunEnd - 1, zeroRunEnd - duplicates);
  entry[DuplicateCountAt()] = static_cast<uint8_t>(duplicates);
  entry[TrailingCountAt()] = static_cast<uint8_t>(trailing);
}

int32_t TPage::PackedEntrySize(int32_t KeyCounter) const {
  const uint8_t* entry = Entry(KeyCounter);
  const bool hasDuplicates = HasDuplicateCount(FKeyCompressionType);
  const bool hasTrailing = HasTrailingCount(FKeyCompressionType);
  const int32_t duplicates = hasDuplicates ? entry[DuplicateCountAt()] : 0;
  const int32_t trailing = hasTrailing ? entry[TrailingCountAt()] : 0;
  return int32_t{hasDuplicates} + int32_t{hasTrailing} + FKeySize - duplicates - trailing +
         kNumberBytes;
}

void TPage::SetCompressedSize(int64_t Value) {
  if (Value < 0 || Value > std::numeric_limits<uint16_t>::max()) RaiseCorruptError();
  FHeader.CompressedSize = static_cast<uint16_t>(Value);
  ContentChanged();
}

void TPage::AdjustPageCompressedSize(int32_t KeyCounter, bool Inserted, bool CountsOnly) {
  if (!IsCompressedLeaf()) {
    FHeader.CompressedSize = 0;
    ContentChanged();
    return;
  }
  CheckKeyCounter(KeyCounter);
  const bool hasNext = HasDuplicateCount(FKeyCompressionType) && KeyCounter < NumberOfKeys();
  int64_t size = FHeader.CompressedSize;
  if (Inserted) {
    ComputeCounts(KeyCounter, KeyCounter - 1);
    size += PackedEntrySize(KeyCounter);
  } else {
    size -= PackedEntrySize(KeyCounter);
  }
  // The next entry's shared bytes are counted against its new predecessor.
  if (hasNext) {
    size -= PackedEntrySize(KeyCounter + 1);
    ComputeCounts(KeyCounter + 1, Inserted ? KeyCounter : KeyCounter - 1);
    size += PackedEntrySize(KeyCounter + 1);
  }
  if (!CountsOnly) SetCompressedSize(size);
  SetIsDirty(true);
}

void TPage::RecountPageCompressedSize() {
  int64_t size = 0;
  if (IsCompressedLeaf())
    for (int32_t i = 1; i <= NumberOfKeys(); ++i) size += PackedEntrySize(i);
  SetCompressedSize(size);
}

// ---- Entries ----

void TPage::SetInt32(uint8_t* Entry, int32_t Offset, int32_t Value) {
  std::memcpy(Entry + Offset, &Value, sizeof Value);
}

void TPage::SetRecordNumber(int32_t KeyCounter, int32_t Value) {
  if (FHeader.NumberOfKeys == 0) return;
  SetInt32(Entry(KeyCounter), RecordNumberAt(), Value);
  SetIsDirty(true);
}

void TPage::InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter) {
  const int32_t count = FHeader.NumberOfKeys;
  if (KeyCounter < 0 || KeyCounter > count || count == std::numeric_limits<uint16_t>::max())
    RaiseCorruptError();
  ResizeEntries(count + 1);
  const int32_t stride = EntrySize();
  uint8_t* at = Buffer() + static_cast<std::size_t>(KeyCounter) * stride;
  std::memmove(at + stride, at, static_cast<std::size_t>(count - KeyCounter) * stride);
  std::memcpy(at, NewBuffer, FKeySize);
  std::memset(at + FKeySize, 0, stride - FKeySize);
  FHeader.NumberOfKeys = static_cast<uint16_t>(count + 1);
  ++KeyCounter;
  SetIsDirty(true);
}

void TPage::UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter) {
  std::memcpy(Entry(KeyCounter), NewBuffer, FKeySize);
  SetIsDirty(true);
}

void TPage::DeleteKey(int32_t& KeyCounter) {
  uint8_t* at = Entry(KeyCounter);
  const int32_t count = FHeader.NumberOfKeys;
  const int32_t stride = EntrySize();
  std::memmove(at, at + stride, static_cast<std::size_t>(count - KeyCounter) * stride);
  FHeader.NumberOfKeys = static_cast<uint16_t>(count - 1);
  ResizeEntries(count - 1);
  KeyCounter = std::min<int32_t>(KeyCounter, count - 1);
  SetIsDirty(true);
}

void TPage::MoveEntriesTo(TPage& Target, int32_t First) {
  CheckKeyCounter(First);
  if (Target.FHeader.NumberOfKeys != 0 || Target.FKeySize != FKeySize ||
      Target.FKeyCompressionType != FKeyCompressionType)
    RaiseCorruptError();
  const int32_t count = FHeader.NumberOfKeys;
  const int32_t moved = count - First + 1;
  Target.ResizeEntries(moved);
  std::memcpy(Target.Buffer(), Entry(First), static_cast<std::size_t>(moved) * EntrySize());
  Target.FHeader.NumberOfKeys = static_cast<uint16_t>(moved);
  // Only the first entry loses its predecessor; the others keep theirs.
  Target.ComputeCounts(1, 0);
  Target.RecountPageCompressedSize();
  Target.SetIsDirty(true);
  FHeader.NumberOfKeys = static_cast<uint16_t>(First - 1);
  ResizeEntries(First - 1);
  RecountPageCompressedSize();
  SetIsDirty(true);
}

// ---- Lower-key counts ----

int32_t TPage::GetLowerKeyCount(int32_t KeyCounter) const {
  if (FHeader.NumberOfKeys == 0) return 0;
  if (IsLeaf()) return 1;
  return GetInt32(Entry(KeyCounter), LowerKeyCountAt());
}

void TPage::SetLowerKeyCount(int32_t KeyCounter, int32_t Value) {
  if (FHeader.NumberOfKeys == 0 || !KeepsStatistics()) return;
  SetInt32(Entry(KeyCounter), LowerKeyCountAt(), Value);
  SetIsDirty(true);
}

void TPage::IncLowerKeyCount(int32_t KeyCounter) {
  if (FHeader.NumberOfKeys == 0 || !KeepsStatistics()) return;
  // Counts read from a damaged page may be anything: they wrap as stored.
  SetLowerKeyCount(KeyCounter, AddWrapping(GetLowerKeyCount(KeyCounter), 1));
}

void TPage::DecLowerKeyCount(int32_t KeyCounter) {
  if (FHeader.NumberOfKeys == 0 || !KeepsStatistics()) return;
  SetLowerKeyCount(KeyCounter, AddWrapping(GetLowerKeyCount(KeyCounter), -1));
}

int32_t TPage::TotalLowerKeyCount() const {
  if (IsLeaf()) return FHeader.NumberOfKeys;
  return GetPageKeyCount(FHeader.NumberOfKeys + 1);
}

int32_t TPage::GetPageKeyCount(int32_t KeyCounter) const {
  if (IsLeaf()) return KeyCounter - 1;
  const int32_t last = std::min<int32_t>(KeyCounter - 1, FHeader.NumberOfKeys);
  int32_t sum = 0;
  for (int32_t i = 1; i <= last; ++i) sum = AddWrapping(sum, GetInt32(Entry(i), LowerKeyCountAt()));
  return sum;
}

int64_t TPage::SumLowerKeyCountsBefore(int32_t KeyCounter, int32_t& Smallest) const {
  const int32_t last = KeyCounter - 1;
  if (last < 1) return 0;
  CheckKeyCounter(last);
  const int32_t stride = EntrySize();
  const uint8_t* count = Buffer() + LowerKeyCountAt();
  int64_t sum = 0;
  for (int32_t i = 1; i <= last; ++i, count += stride) {
    const int32_t value = GetInt32(count, 0);
    sum += value;
    Smallest = std::min(Smallest, value);
  }
  return sum;
}

// ---- Capacity ----

int32_t TPage::MaximumKeys() const {
  return DataAreaSize() / (FKeySize + kNumberBytes + (KeepsStatistics() ? kNumberBytes : 0));
}

bool TPage::PageDataOverflowed() const {
  if (IsCompressedLeaf()) return FHeader.CompressedSize > DataAreaSize();
  return FHeader.NumberOfKeys > MaximumKeys();
}

// ---- Header properties ----

void TPage::SetPageType(uint8_t Value) {
  if (FHeader.PageType == Value) return;
  FHeader.PageType = Value;
  SetIsDirty(true);
}

void TPage::SetNumberOfKeys(uint16_t Value) {
  const int32_t count = FHeader.NumberOfKeys;
  if (count == Value) return;
  ResizeEntries(Value);
  if (Value > count)
    std::memset(Buffer() + static_cast<std::size_t>(count) * EntrySize(), 0,
                static_cast<std::size_t>(Value - count) * EntrySize());
  FHeader.NumberOfKeys = Value;
  SetIsDirty(true);
}

void TPage::SetLeftNumber(int32_t Value) {
  if (FHeader.LeftNumber == Value) return;
  FHeader.LeftNumber = Value;
  SetIsDirty(true);
}

void TPage::SetRightNumber(int32_t Value) {
  if (FHeader.RightNumber == Value) return;
  FHeader.RightNumber = Value;
  SetIsDirty(true);
}

void TPage::RaiseCorruptError() const {
  FIndexFile.RaiseCorruptError();
}

}  // namespace kolvex
