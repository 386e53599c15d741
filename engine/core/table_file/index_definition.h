// The index file's header and its 32 index definitions, in memory and as
// their stored images. The layout of both is drawn in index_file.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/table_file/table_file_prologue.h"

namespace kolvex {

// Index slots: 0 the primary index, 1-30 the secondary ones, 31 the
// full-text word index.
inline constexpr int32_t kIndexSlotCount = 32;
inline constexpr uint8_t kPrimaryIndexPos = 0;
inline constexpr uint8_t kMaxSecondaryIndexes = 30;
inline constexpr uint8_t kTextIndexPos = 31;

// Limits of a definition.
inline constexpr std::size_t kMaxIndexNameLength = 60;
inline constexpr int32_t kMaxKeyFields = 128;
// Bytes of a key's field part; a non-unique key adds its 4-byte RecordID.
inline constexpr int32_t kMaxKeySize = 4106;
inline constexpr int32_t kRecordIDKeySize = 4;

// The full-text slot's fixed name and key size.
inline constexpr std::string_view kTextIndexName = "Sys Text";
inline constexpr uint16_t kTextIndexKeySize = 68;
// Bytes of the word in a full-text key, upper-cased and zero-padded.
inline constexpr int32_t kTextKeyWordSize = 61;
// The primary index's name where a message or a definition needs one.
inline constexpr const char* kPrimaryIndexName = "Primary";

// Key compression of leaf pages: none, the leading bytes shared with the
// previous key, the trailing zero bytes, or both.
inline constexpr uint8_t kCompressionNone = 0;
inline constexpr uint8_t kCompressionDuplicateByte = 1;
inline constexpr uint8_t kCompressionTrailingByte = 2;
inline constexpr uint8_t kCompressionFull = 3;

struct TIndexHeader {
  static constexpr int32_t kEncodedLength = 512;

  TTableFilePrologue Prologue;  // NextFree: the free-page chain; NextEnding: pages + 1
  uint8_t IndexCount = 0;       // secondary indexes, in slots 1..IndexCount
  std::array<int32_t, kIndexSlotCount> RootPages{};      // tree root per slot, 0 = none
  std::array<int32_t, kIndexSlotCount> DataRootPages{};  // raw page chain per slot, 0 = none
  bool IsDirty = false;  // changed in memory; stored as it stands, meaningless on disk

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // False, leaving the header as it was, when IndexCount passes
  // kMaxSecondaryIndexes or NextEnding is below 1: the header repair mends
  // neither, the table's repair rebuilds the pages.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

struct TIndexDefinition {
  static constexpr int32_t kEncodedLength = 768;

  std::string IndexName;            // empty for the primary index
  uint16_t KeySize = 0;             // bytes of one key, the RecordID of a non-unique index included
  bool KeyForeign = false;          // reserved: no operation sets it
  uint8_t KeyForeignRule = 0;       // reserved
  std::string KeyForeignTable;      // reserved
  bool KeyDescending = false;       // the whole index descending
  bool KeyCaseInsensitive = false;  // string keys compared without case
  bool KeyUnique = false;           // always true for the primary index
  uint8_t KeyCompressionType = kCompressionNone;
  uint8_t KeyFieldCount = 0;                              // 1..128 (0 in slot 31)
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};  // per key field
  std::array<uint16_t, kMaxKeyFields> KeyFields{};        // field numbers in key order, 0 unused
  bool NoKeyStatistics = false;  // non-leaf entries carry no lower-key counts
  bool IndexChanged = false;     // an alteration must rebuild the index
  bool RemoveIndex = false;      // the header repair deletes this definition

  // Writes the stored image; every reserved byte is zero and texts are cut
  // to their room.
  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // False, leaving the definition as it was, when KeyForeignTable's length
  // byte passes its room; a name length up to 255 reads on into the
  // following bytes, so that the header check can report and cut an overlong
  // name.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);

  bool operator==(const TIndexDefinition&) const = default;
};

// The primary index a table has when none is defined: unique on RecordID.
TIndexDefinition AutoPrimaryIndexDefinition();

// The full-text slot of a table none of whose fields is text-indexed.
TIndexDefinition EmptyTextIndexDefinition();

}  // namespace kolvex
