// The table files of versions 0 to 5, which this engine does not open but
// reads to upgrade them (maintenance/table_upgrade.cpp) and to show their
// header (closed_table_header.cpp).
//
// Little-endian throughout; a "string" is a length byte and its room of
// characters.
//
// Data file: a 127-byte header, the field definitions (265 bytes each in
// versions 0 to 2, 768 in versions 3 to 5), then the record slots of
// RecordLength bytes, slot n at 127 + definitions + (n - 1) x RecordLength.
//
// Header:
//   offset width field
//      0     4  UpdateStamp
//      4     4  BlobBlockSize
//      8     1  VersionNum         0 to 5
//      9     4  NextFreeRecord
//     13     4  NextEndingRecord   record slots + 1
//     17     4  LastRecordID       also the last autoincrement value
//     21     2  RecordLength
//     23     2  FieldCount
//     25     2  BlobFieldCount
//     27     8  LastUpdated        date-time: days since 1899-12-30
//     35    51  Description        string, room 50; scrambled (header run) when encrypted
//     86     1  Encrypted
//     87    16  Password           string, room 15; scrambled (header run) when encrypted
//    103     2  LanguageID
//    105     2  SortID
//    107     2  UserMajorVersion
//    109     2  UserMinorVersion
//    111     1  not read
//    112     4  LastBlobSignature
//    116    11  not read
//
// Field definition (versions 0-2 / 3-5): FieldNum u16 at 0, FieldName string
// (room 30) at 2, Description (room 50) at 33, DataType 84, SubType 85,
// Length 86, Decimals 87 (u8 each), the field's offset in the record (u16)
// at 88 / 90, Required 90 / 92, CharCase - / 93 (version 4 on), Minimum,
// Maximum and Default strings (room 50) at 92, 143, 194 / 94, 145, 196.
//
// Record slot: status u8, free link i32, RecordID i32, then the fields at
// their offsets: a null flag and the value, except that an autoincrement
// integer has no flag, a BLOB before version 5 is a flag, the byte offset of
// its first block in the BLOB file and, in version 4, its signature, and a
// BCD value before version 5 is a flag and an int64 whose last decimal digit
// is its number of decimal places.
//
// Index file: a 2560-byte (versions 0-2) or 4096-byte (3-5) header, then
// 4096-byte pages, page n at n x 4096, whose chain link is the int32 at 7.
// Header: UpdateStamp i32 at 0, IndexCount u8 at 13, from 14 one entry for
// the primary and each secondary index. Entries of versions 0-2, 76 bytes:
// name string (room 30) at 0, KeySize u8 31, KeyDescending 32,
// KeyCaseInsensitive 33, KeyUnique 34, KeyFieldCount 35, 16 u16 key field
// numbers at 36. Versions 3-5, 120 bytes: name at 0, KeySize u16 31,
// KeyDescending 33, KeyCaseInsensitive 34, KeyUnique 35, KeyCompressionType
// 36, KeyFieldCount 37, key fields at 54. Versions 3-5 also: no primary index
// defined (u8) at 3978; version 5 the text index's key field count (u8) at
// 3891, its 16 key fields at 3908 and the first page (i32) of its parameter
// chain at 3950.
//
// BLOB file: a 512-byte header (UpdateStamp at 0, NextFreeBlock at 9,
// NextEndingBlock at 13), then blocks of BlobBlockSize bytes from 512, each
// an 18-byte block header as today's and its data. Before version 5 every
// block reference (in the header, the block headers and the records) is a
// byte offset: block n lies at 512 + (n - 1) x BlobBlockSize.
//
// Scrambling of an encrypted table: each run starts from a fixed pair. The
// header run covers the description and the password fields (all their
// bytes); the content run, one run each, the field definitions (versions 0
// to 3 only over their length modulo 65536), a record slot, the index
// header, an index page, the BLOB header, a block header and a block's data.
//
// Nothing read is trusted: the decoders return false for a string whose
// length passes its room or a count that passes its table, and the upgrade
// checks every offset and reference against the record and the file sizes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/scramble.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_definition.h"

namespace kolvex {

// The version byte lies at the same place in the data headers of every
// version, the current one included.
inline constexpr int32_t kVersionByteAt = 8;

// Versions of the old layouts.
inline constexpr uint8_t kLastSmallDefinitionVersion = 2;  // 265-byte definitions
inline constexpr uint8_t kFirstCharCaseVersion = 4;
inline constexpr uint8_t kFirstBlobSignatureVersion = 4;
inline constexpr uint8_t kFirstBlockNumberVersion = 5;  // block numbers, not byte offsets
inline constexpr uint8_t kOldTextIndexVersion = 5;

inline constexpr int32_t kOldRecordHeaderSize = 9;
inline constexpr int32_t kOldIndexPageSize = 4096;
inline constexpr int32_t kOldIndexPageLinkAt = 7;
inline constexpr int32_t kOldBlobHeaderSize = 512;
inline constexpr int32_t kOldKeyFieldCount = 16;

// One scrambling run over Bytes from Start; running it again restores them.
void ScrambleRun(std::span<uint8_t> Bytes, TScrambleStart Start);

struct TOldDataHeader {
  static constexpr int32_t kEncodedLength = 127;

  int32_t UpdateStamp = 0;
  int32_t BlobBlockSize = 0;
  uint8_t VersionNum = 0;
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  double LastUpdated = 0;   // days since 1899-12-30
  std::string Description;  // unscrambled
  bool Encrypted = false;
  std::string Password;  // unscrambled
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t LastBlobSignature = 0;

  int32_t LocaleID() const { return LanguageID + SortID * 65536; }
  // False for a string whose length byte passes its room.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

// The current header that stands for Old where an old table's header is
// shown: its version, the engine's signature, both ID counters from the
// last RecordID, no record count, 4096-byte pages and no digest.
TDataHeader MapOldDataHeader(const TOldDataHeader& Old);

// Bytes of one old field definition of Version.
int32_t OldFieldDefinitionLength(uint8_t Version);

struct TOldFieldDefinition {
  // FieldNum, FieldName, Description, DataType, SubType, Length, Decimals,
  // Required, CharCase, Minimum, Maximum and Default as stored.
  TFieldDefinition Field;
  uint16_t OldOffset = 0;  // of the field in the old record

  // Image holds OldFieldDefinitionLength(Version) plain bytes. False for a
  // string whose length byte passes its room.
  bool DecodeFrom(std::span<const uint8_t> Image, uint8_t Version);
};

struct TOldIndexEntry {
  std::string IndexName;
  uint16_t KeySize = 0;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, kOldKeyFieldCount> KeyFields{};
};

// Bytes of the old index header of Version.
int32_t OldIndexHeaderLength(uint8_t Version);

struct TOldIndexHeader {
  int32_t UpdateStamp = 0;
  uint8_t IndexCount = 0;
  std::vector<TOldIndexEntry> Entries;  // the primary index and each secondary one
  bool NoPrimaryIndex = false;
  uint8_t TextKeyFieldCount = 0;
  std::array<uint16_t, kOldKeyFieldCount> TextKeyFields{};
  int32_t TextParamsFirstPage = 0;  // 0: no chain

  // Image holds OldIndexHeaderLength(Version) plain bytes. False when the
  // index count passes the entries' room or a key field count passes 16.
  bool DecodeFrom(std::span<const uint8_t> Image, uint8_t Version);
};

struct TOldBlobHeader {
  int32_t UpdateStamp = 0;
  int32_t NextFreeBlock = 0;    // a byte offset before version 5
  int32_t NextEndingBlock = 0;  // a byte offset before version 5

  void DecodeFrom(std::span<const uint8_t, kOldBlobHeaderSize> Image);
};

}  // namespace kolvex
