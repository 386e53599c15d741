// One cached page of an index file: its 13-byte header and its entries,
// expanded in memory into fixed-size slots and packed again on the way to disk.
//
// Page image (IndexPageSize bytes; little-endian):
//   offset width field
//      0     1  PageType        0 root, 1 internal, 2 leaf, 3 root that is a leaf,
//                               4 raw data
//      1     2  NumberOfKeys    entries on the page
//      3     4  LeftNumber      left sibling, 0 = none
//      7     4  RightNumber     right sibling; the next page of a free page or of
//                               a raw data chain; 0 = none
//     11     2  CompressedSize  bytes the entries of a compressed leaf take; 0 on
//                               every other page
//     13   ...  the entries, one after another; the bytes after the last one
//               are zero in pages this engine writes
//
// Entries on disk, with K the index's KeySize:
//   non-leaf         key (K), int32 child page, int32 lower-key count (the keys
//                    in the child's subtree; absent without key statistics)
//   leaf, none       key (K), int32 record number
//   leaf, compressed [d] [t] stored key bytes, int32 record number; the byte d
//                    is there with duplicate-byte compression (1 and 3), the
//                    byte t with trailing-byte compression (2 and 3)
//   raw data         the whole data area as it is
//
// d counts the leading key bytes equal to the previous key on the page (the
// first entry's d is written 0 and ignored when read); t counts the zero bytes
// dropped from the end of the key's field part. Both stop at 254. Of a unique
// key the field part is the whole key; a non-unique key ends in its 4-byte
// RecordID, which is never dropped, and while fewer than 5 bytes follow the
// shared prefix t is 0. The stored key bytes are the key from d on without
// the t dropped zeros. An entry takes K - d - t + 4 bytes plus one per count
// byte.
//
// In memory every entry takes K + 10 bytes: the key, the int32 record or child
// page number, the int32 lower-key count and the bytes d and t it has (or
// will have) on disk. The B-tree works on these slots and binary-searches
// them; compression is undone and redone only here, at the disk boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/core/cache/buffer_hold.h"
#include "engine/core/cache/cached_block.h"
#include "engine/core/table_file/index_definition.h"

namespace kolvex {

class TIndexFile;

// Page types.
inline constexpr uint8_t kPageTypeRoot = 0;
inline constexpr uint8_t kPageTypeInternal = 1;
inline constexpr uint8_t kPageTypeLeaf = 2;
inline constexpr uint8_t kPageTypeRootLeaf = 3;
inline constexpr uint8_t kPageTypeRawData = 4;

// DefinitionPos values that initialise a page for raw data rather than an index.
inline constexpr uint8_t kNoIndexPos = 128;
inline constexpr uint8_t kPhysicalOrderPos = 255;

struct TPageHeader {
  static constexpr int32_t kEncodedLength = 13;

  uint8_t PageType = kPageTypeRoot;
  uint16_t NumberOfKeys = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;
  uint16_t CompressedSize = 0;

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // False for a page type this format does not have.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile& Owner);

  // Takes over the size, the entries, the header and the key description.
  void Copy(const TBuffer& BufferToCopy) override;
  // An empty page for the index in slot DefinitionPos, or for raw data with
  // kNoIndexPos or kPhysicalOrderPos. Raises the index corruption error for a
  // slot whose key size or compression no page can hold.
  void Initialize(uint8_t DefinitionPos) override;
  // Expands a page image; raises the index corruption error, leaving the page
  // empty, when the image's counts do not describe entries inside the page.
  void Read(std::span<const uint8_t> ReadBuffer) override;
  // Packs the page into its image; raises the index corruption error, writing
  // nothing usable, when the entries do not fit the page or an entry's kept
  // counts do not describe its key.
  void Render(std::span<uint8_t> WriteBuffer) const override;

  // Entries are addressed by a 1-based KeyCounter; one outside the page
  // raises the index corruption error.
  // Inline, as the searches and walks over a page ask for every entry.
  uint8_t* GetKey(int32_t KeyCounter) { return Entry(KeyCounter); }
  const uint8_t* GetKey(int32_t KeyCounter) const { return Entry(KeyCounter); }
  // The record number of a leaf entry, the child page of a non-leaf one; 0
  // on an empty page, where setting changes nothing.
  int32_t GetRecordNumber(int32_t KeyCounter) const {
    if (FHeader.NumberOfKeys == 0) return 0;
    return GetInt32(Entry(KeyCounter), RecordNumberAt());
  }
  void SetRecordNumber(int32_t KeyCounter, int32_t Value);
  // Inserts a copy of the KeySize bytes at NewBuffer after entry KeyCounter
  // (0: in front); KeyCounter then names the new entry, whose number, count
  // and compression counts are 0.
  void InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter);
  void UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter);
  // Removes the entry; KeyCounter is lowered to the new NumberOfKeys when it
  // passes it.
  void DeleteKey(int32_t& KeyCounter);
  // Moves entries First..NumberOfKeys, in order, to Target, an empty page of
  // the same index and page type, in one copy; both pages' compression
  // counts and CompressedSize are kept current. A split moves half a page.
  void MoveEntriesTo(TPage& Target, int32_t First);

  // 0 on an empty page, 1 on a leaf, else the entry's lower-key count.
  int32_t GetLowerKeyCount(int32_t KeyCounter) const;
  // These change only non-empty non-leaf pages of an index with statistics.
  void SetLowerKeyCount(int32_t KeyCounter, int32_t Value);
  void IncLowerKeyCount(int32_t KeyCounter);
  void DecLowerKeyCount(int32_t KeyCounter);
  // The keys below the page: NumberOfKeys on a leaf, else the sum of the
  // entries' lower-key counts.
  int32_t TotalLowerKeyCount() const;
  // The keys below the page before entry KeyCounter.
  int32_t GetPageKeyCount(int32_t KeyCounter) const;
  // The lower-key counts of entries 1..KeyCounter - 1 of a non-leaf page,
  // summed without wrapping, and the smallest of them lowered into Smallest
  // (left as it is when there are none). One pass over the slots: descents
  // count every entry before their path on every level.
  int64_t SumLowerKeyCountsBefore(int32_t KeyCounter, int32_t& Smallest) const;

  // Entries a non-leaf or an uncompressed leaf page holds.
  int32_t MaximumKeys() const;
  // More entries than MaximumKeys, or on a compressed leaf more bytes than
  // the data area.
  bool PageDataOverflowed() const;
  // Keeps the compression counts and CompressedSize of a compressed leaf
  // current: after InsertKey put entry KeyCounter in (Inserted), or before
  // DeleteKey takes it out. With CountsOnly the counts change and
  // CompressedSize does not. On other pages CompressedSize becomes 0.
  void AdjustPageCompressedSize(int32_t KeyCounter, bool Inserted, bool CountsOnly);
  // CompressedSize from the kept counts of all entries.
  void RecountPageCompressedSize();

  uint8_t PageType() const { return FHeader.PageType; }
  void SetPageType(uint8_t Value);
  uint16_t NumberOfKeys() const { return FHeader.NumberOfKeys; }
  // Resizes the entries; new ones are zero.
  void SetNumberOfKeys(uint16_t Value);
  int32_t LeftNumber() const { return FHeader.LeftNumber; }
  void SetLeftNumber(int32_t Value);
  int32_t RightNumber() const { return FHeader.RightNumber; }
  void SetRightNumber(int32_t Value);
  uint16_t CompressedSize() const { return FHeader.CompressedSize; }
  uint16_t KeySize() const { return FKeySize; }
  bool KeyUnique() const { return FKeyUnique; }
  uint8_t KeyCompressionType() const { return FKeyCompressionType; }
  bool NoKeyStatistics() const { return FNoKeyStatistics; }

  bool IsLeaf() const { return IsLeafType(FHeader.PageType); }
  static bool IsLeafType(uint8_t PageType) {
    return PageType == kPageTypeLeaf || PageType == kPageTypeRootLeaf;
  }
  static bool IsNonLeafType(uint8_t PageType) {
    return PageType == kPageTypeRoot || PageType == kPageTypeInternal;
  }
  // A tree's root and inner pages: few, and rewritten by every key added
  // or removed below them, whose counts they hold.
  bool RewrittenOften() const override { return IsNonLeafType(FHeader.PageType); }

 private:
  // Bytes of one expanded entry and the offsets inside it.
  int32_t EntrySize() const { return FKeySize + 10; }
  int32_t RecordNumberAt() const { return FKeySize; }
  int32_t LowerKeyCountAt() const { return FKeySize + 4; }
  int32_t DuplicateCountAt() const { return FKeySize + 8; }
  int32_t TrailingCountAt() const { return FKeySize + 9; }

  // The bytes of the page after its header.
  int32_t DataAreaSize() const;
  bool IsCompressedLeaf() const;
  bool KeepsStatistics() const { return IsNonLeafType(FHeader.PageType) && !FNoKeyStatistics; }

  uint8_t* Entry(int32_t KeyCounter) {
    CheckKeyCounter(KeyCounter);
    return Buffer() + static_cast<std::size_t>(KeyCounter - 1) * EntrySize();
  }
  const uint8_t* Entry(int32_t KeyCounter) const {
    CheckKeyCounter(KeyCounter);
    return Buffer() + static_cast<std::size_t>(KeyCounter - 1) * EntrySize();
  }
  // Raises the index corruption error unless 1 <= KeyCounter <= NumberOfKeys.
  // The count comes from disk: the entry must also lie inside the buffer (a
  // raw data page holds no entries, whatever it claims).
  void CheckKeyCounter(int32_t KeyCounter) const {
    if (KeyCounter < 1 || KeyCounter > FHeader.NumberOfKeys ||
        int64_t{KeyCounter} * EntrySize() > Size())
      RaiseCorruptError();
  }
  // The int32s of an expanded entry, in the machine's byte order.
  static int32_t GetInt32(const uint8_t* Entry, int32_t Offset) {
    int32_t value = 0;
    std::memcpy(&value, Entry + Offset, sizeof value);
    return value;
  }
  static void SetInt32(uint8_t* Entry, int32_t Offset, int32_t Value);
  // Sizes the buffer to Bytes, growing its room by doubling so that a page
  // filling key by key reallocates only a few times, but not past the room
  // a full page takes expanded (FullPageBytes) while Bytes are within it.
  void ResizeBytes(int32_t Bytes);
  // The expanded bytes of the most entries the page's data area holds, and
  // of one more (a key goes in before its page splits).
  int32_t FullPageBytes() const;
  void ResizeEntries(int32_t Count);

  // Where the droppable zero bytes of a key with Duplicates shared bytes end:
  // the key's end, or before the RecordID of a non-unique key with room.
  int32_t ZeroRunEnd(int32_t Duplicates) const;
  // Keeps in entry KeyCounter the compression counts it takes after entry
  // PreviousKeyCounter (0: first on the page).
  void ComputeCounts(int32_t KeyCounter, int32_t PreviousKeyCounter);
  // Bytes the entry takes on disk with its kept counts.
  int32_t PackedEntrySize(int32_t KeyCounter) const;
  // Raises the index corruption error for a size the header cannot hold.
  void SetCompressedSize(int64_t Value);

  // Expansion and packing of the entries after the header; packing returns
  // the bytes used.
  void ExpandEntries(std::span<const uint8_t> Data);
  // Size the buffer for Count entries, or Bytes, that expansion writes whole:
  // a buffer too small is replaced, its old content neither copied nor
  // cleared, by one just large enough (a page read from disk seldom grows).
  void ResizeEntriesForExpansion(int32_t Count);
  void ResizeBytesForExpansion(int32_t Bytes);
  void ExpandCompressedEntries(std::span<const uint8_t> Data);
  int32_t PackEntries(std::span<uint8_t> Data) const;
  int32_t PackCompressedEntries(std::span<uint8_t> Data) const;

  [[noreturn]] void RaiseCorruptError() const;

  TIndexFile& FIndexFile;
  TPageHeader FHeader;
  uint16_t FKeySize = 0;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = kCompressionNone;
  bool FNoKeyStatistics = false;
  int32_t FAllocated = 0;  // bytes the buffer has room for, at least Size()
};

using TPageHold = TBufferHold<TPage>;

}  // namespace kolvex
