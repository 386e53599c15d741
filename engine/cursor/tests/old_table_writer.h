// Writes small tables of the older versions (0 to 5) byte by byte from their
// layouts, as the engines of those versions left them, for the upgrade's
// tests. Nothing here uses the engine's readers of those layouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/scramble.h"

namespace kolvex::testing {

// One column of an old table. The lengths have limits, because the writer copies them unchecked: a
// Name over 81 characters would run into the type byte of its definition, and up to version 2 a
// Default has room for 70.
struct TOldField {
  std::string Name;
  uint8_t DataType = kDataTypeString;
  uint8_t SubType = 0;
  uint8_t Length = 0;  // strings: characters
  uint8_t Decimals = 0;
  std::string Default;
};

// A value: a string's text, or the little-endian bytes of a number (Bytes),
// or a BLOB's content; nullopt is null.
using TOldValue = std::optional<std::string>;

// Copies the value's bytes in the host's order, so they are little-endian only on a little-endian
// machine: an int32_t of 258 gives 02 01 00 00. T must be trivially copyable and as wide as the
// field stores it.
template <class T>
std::string OldBytes(T Value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &Value, sizeof(T));
  return bytes;
}

// Values must have an entry for each field, in the order of TOldTable::Fields, as the writer
// indexes it without a check. A null still takes an entry, nullopt.
struct TOldRecord {
  uint8_t Status = 0;  // 0 live, 1 deleted
  int32_t RecordID = 0;
  std::vector<TOldValue> Values;  // one per field
};

struct TOldIndex {
  std::string Name;
  std::vector<uint16_t> KeyFields;
  bool Unique = false;
  bool Descending = false;
};

// Describes one table for the writer, which derives offsets, block references and signatures
// itself but writes the rest as given; LastRecordID, for one, isn't raised to match Records.
struct TOldTable {
  uint8_t Version = 3;
  bool Encrypted = false;
  std::string Password;
  std::string Description = "Old parts";
  int32_t BlobBlockSize = 70;  // old block sizes need not be multiples of 8
  int32_t LastRecordID = 0;
  uint16_t LanguageID = 0;
  std::vector<TOldField> Fields;
  std::vector<TOldRecord> Records;
  // The index file, when WithIndex: slot 0 is Primary unless NoPrimary.
  bool WithIndex = true;
  // Recorded only from version 3 on, since the smaller index header of the earlier versions has no
  // place for it.
  bool NoPrimary = true;
  TOldIndex Primary;
  std::vector<TOldIndex> Secondary;
  // Version 5: the text index's fields and its parameter pages' payloads.
  std::vector<uint16_t> TextFields;
  std::vector<std::string> TextParamPages;

  // The old offset of each field in the record, and the record length.
  std::vector<uint16_t> Offsets() const {
    // Fields start at 9, after the status byte and the record ID at 5 to 8. The list has one entry
    // more than Fields, the end of the last one: an Integer and a string of 10 give 9, 14 and 26.
    std::vector<uint16_t> offsets;
    uint16_t at = 9;
    for (const TOldField& field : Fields) {
      offsets.push_back(at);
      at = static_cast<uint16_t>(at + OldWidth(field));
    }
    offsets.push_back(at);
    return offsets;
  }
  int32_t OldWidth(const TOldField& Field) const {
    // Each width counts a leading byte that is 1 when the value isn't null, except for an
    // auto-increment integer, which has none. A BLOB field holds a 4-byte reference and, from
    // version 4, a 4-byte signature. A type without a case is measured by its Length.
    switch (Field.DataType) {
      case kDataTypeInteger:
        return Field.SubType == kSubTypeAutoInc ? 4 : 5;
      case kDataTypeBlob:
        return Version >= 4 ? 9 : 5;
      case kDataTypeBcd:
        return Version >= 5 ? 35 : 9;
      case kDataTypeDate:
        return 5;
      case kDataTypeFloat:
        return 9;
      case kDataTypeSmallInt:
        return 3;
      default:
        // The flag, the characters and one byte more, which stays zero after a string of full
        // length.
        return Field.Length + 2;
    }
  }
  int32_t BlobFieldCount() const {
    int32_t count = 0;
    for (const TOldField& field : Fields) count += field.DataType == kDataTypeBlob;
    return count;
  }
};

// Builds each file in memory and saves it whole. Write goes through the records once, appending
// their BLOB chains to the BLOB image as it meets them, so that each record can hold the reference
// of its chain; both headers are filled in only afterwards, when the last signature and the block
// count are known. The index file depends on the table's description alone and has no key pages.
class TOldTableWriter {
 public:
  explicit TOldTableWriter(const TOldTable& Table) : FTable(Table) {}

  // Writes Path + ".dat", ".blb" (with BLOB fields) and ".idx" (WithIndex).
  void Write(const std::string& Path) {
    const bool small = FTable.Version <= 2;
    const std::size_t definitionSize = small ? 265 : 768;
    const std::vector<uint16_t> offsets = FTable.Offsets();
    // The header's record length thus exceeds the sum of the fields: with offsets 9, 14 and 26 it
    // is 29. Records can be stepped through only by the stored length.
    const uint16_t recordLength = static_cast<uint16_t>(offsets.back() + 3);  // some slack
    const int32_t blobs = FTable.BlobFieldCount();

    // BLOB file first: the records need the block references.
    std::vector<uint8_t> blob(512, 0);
    // Counts the BLOB values written from version 4 on; before that it stays 0, also in the
    // header.
    int32_t signature = 0;
    // Room for the header, filled in last; the definitions and then the records follow it
    // directly.
    std::vector<uint8_t> data(127, 0);
    std::vector<uint8_t> definitions(FTable.Fields.size() * definitionSize, 0);
    for (std::size_t i = 0; i < FTable.Fields.size(); ++i) {
      const TOldField& field = FTable.Fields[i];
      uint8_t* d = definitions.data() + i * definitionSize;
      Put<uint16_t>(d, 0, static_cast<uint16_t>(i + 1));
      PutString(d + 2, field.Name);
      d[84] = field.DataType;
      d[85] = field.SubType;
      d[86] = field.Length;
      d[87] = field.Decimals;
      Put<uint16_t>(d, small ? 88 : 90, offsets[i]);
      PutString(d + (small ? 194 : 196), field.Default);
    }
    if (FTable.Encrypted) {
      // Up to version 3 the scrambled length is taken modulo 65536: 86 fields of 768 bytes make
      // 66048 bytes, of which only the first 512 are scrambled. Later versions scramble them all.
      const std::size_t run = FTable.Version <= 3 ? definitions.size() % 65536 : definitions.size();
      ScrambleBuffer(definitions.data(), static_cast<int32_t>(run), kScrambleContentStart.Add,
                     kScrambleContentStart.Key);
    }
    data.insert(data.end(), definitions.begin(), definitions.end());

    for (const TOldRecord& record : FTable.Records) {
      std::vector<uint8_t> slot(recordLength, 0);
      slot[0] = record.Status;
      Put<int32_t>(slot.data(), 5, record.RecordID);
      for (std::size_t i = 0; i < FTable.Fields.size(); ++i) {
        const TOldField& field = FTable.Fields[i];
        const TOldValue& value = record.Values[i];
        uint8_t* at = slot.data() + offsets[i];
        if (field.DataType == kDataTypeInteger && field.SubType == kSubTypeAutoInc) {
          // Having no null flag, this field takes its four bytes from the start of its place, and
          // a null is left as zero.
          if (value) std::memcpy(at, value->data(), 4);
          continue;
        }
        if (!value) continue;
        at[0] = 1;
        if (field.DataType == kDataTypeBlob) {
          // The signature goes up before the chain is written, so the chain's first block and the
          // record below carry the same number.
          const int32_t first = WriteBlob(blob, *value, FTable.Version >= 4 ? ++signature : 0);
          Put<int32_t>(at, 1, first);
          if (FTable.Version >= 4) Put<int32_t>(at, 5, signature);
        } else {
          // The value must fit the field's width less the flag; a longer one would overwrite the
          // next field.
          std::memcpy(at + 1, value->data(), value->size());
        }
      }
      // Each record is scrambled as a run of its own, after all its fields are in place.
      if (FTable.Encrypted) Scramble(slot, kScrambleContentStart);
      data.insert(data.end(), slot.begin(), slot.end());
    }

    // The data header.
    const auto slots = static_cast<int32_t>(FTable.Records.size());
    Put<int32_t>(data.data(), 0, 7);
    Put<int32_t>(data.data(), 4, FTable.BlobBlockSize);
    data[8] = FTable.Version;
    // One past the last record, as the BLOB header below holds the reference one past its last
    // block.
    Put<int32_t>(data.data(), 13, slots + 1);
    Put<int32_t>(data.data(), 17, FTable.LastRecordID);
    Put<uint16_t>(data.data(), 21, recordLength);
    Put<uint16_t>(data.data(), 23, static_cast<uint16_t>(FTable.Fields.size()));
    Put<uint16_t>(data.data(), 25, static_cast<uint16_t>(blobs));
    Put<double>(data.data(), 27, 45000.5);
    // Each is a length byte and its text, so 50 and 15 characters at most. The whole buffers are
    // scrambled, padding included, while the rest of the header, with the version and the
    // encryption flag, stays readable.
    std::vector<uint8_t> description(51, 0), password(16, 0);
    PutString(description.data(), FTable.Description);
    PutString(password.data(), FTable.Password);
    if (FTable.Encrypted) {
      Scramble(description, kScrambleHeaderStart);
      Scramble(password, kScrambleHeaderStart);
    }
    std::memcpy(data.data() + 35, description.data(), 51);
    data[86] = FTable.Encrypted ? 1 : 0;
    std::memcpy(data.data() + 87, password.data(), 16);
    Put<uint16_t>(data.data(), 103, FTable.LanguageID);
    Put<uint16_t>(data.data(), 107, 3);
    Put<uint16_t>(data.data(), 109, 4);
    Put<int32_t>(data.data(), 112, signature);
    Save(Path + ".dat", data);

    if (blobs > 0) {
      // Exact, because WriteBlob appends nothing but whole blocks after the 512-byte header.
      const auto blocks = static_cast<int32_t>((blob.size() - 512) / FTable.BlobBlockSize);
      Put<int32_t>(blob.data(), 0, 11);
      Put<int32_t>(blob.data(), 13, Reference(blocks + 1));
      if (FTable.Encrypted) {
        std::vector<uint8_t> header(blob.begin(), blob.begin() + 512);
        Scramble(header, kScrambleContentStart);
        std::copy(header.begin(), header.end(), blob.begin());
      }
      Save(Path + ".blb", blob);
    }
    if (FTable.WithIndex) WriteIndex(Path + ".idx");
  }

 private:
  template <class T>
  static void Put(uint8_t* Image, std::size_t Offset, T Value) {
    std::memcpy(Image + Offset, &Value, sizeof(T));
  }
  static void PutString(uint8_t* At, const std::string& Text) {
    At[0] = static_cast<uint8_t>(Text.size());
    std::memcpy(At + 1, Text.data(), Text.size());
  }
  static void Scramble(std::vector<uint8_t>& Bytes, TScrambleStart Start) {
    // Start is passed by value, so every buffer begins from the same pair whatever was scrambled
    // before it.
    ScrambleBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()), Start.Add, Start.Key);
  }
  static void Save(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }
  // A block's reference: a byte offset before version 5, else its number.
  int32_t Reference(int32_t Block) const {
    // Blocks count from 1 and 0 means no block. With blocks of 70 bytes, block 3 is 512 + 2 * 70 =
    // 652 before version 5, and 3 from then on.
    if (Block == 0) return 0;
    return FTable.Version >= 5 ? Block : 512 + (Block - 1) * FTable.BlobBlockSize;
  }
  // Appends the chain of Content; returns its first block's reference.
  int32_t WriteBlob(std::vector<uint8_t>& Blob, const std::string& Content, int32_t Signature) {
    // Each block gives 18 bytes to its header, so BlobBlockSize must be above 18. With 70 there is
    // room for 52: a content of 120 bytes takes (120 + 51) / 52 = 3 blocks, holding 52, 52 and 16.
    const int32_t room = FTable.BlobBlockSize - 18;
    const auto count = static_cast<int32_t>((Content.size() + room - 1) / room);
    const auto first = static_cast<int32_t>((Blob.size() - 512) / FTable.BlobBlockSize + 1);
    for (int32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> header(18, 0), body(static_cast<std::size_t>(room), 0);
      const std::size_t from = static_cast<std::size_t>(i) * room;
      const std::size_t length = std::min<std::size_t>(room, Content.size() - from);
      // Links to the block before and the block after, 0 at either end. The next block's reference
      // can be known already because a chain's blocks are appended without a gap.
      Put<int32_t>(header.data(), 0, i == 0 ? 0 : Reference(first + i - 1));
      Put<int32_t>(header.data(), 4, i + 1 == count ? 0 : Reference(first + i + 1));
      Put<uint16_t>(header.data(), 8, static_cast<uint16_t>(length));
      if (i == 0) {
        Put<int32_t>(header.data(), 10, Signature);
        Put<int32_t>(header.data(), 14, static_cast<int32_t>(Content.size()));
      }
      std::memcpy(body.data(), Content.data() + from, length);
      if (FTable.Encrypted) {
        // Header and body are two separate runs, each starting afresh.
        Scramble(header, kScrambleContentStart);
        Scramble(body, kScrambleContentStart);
      }
      Blob.insert(Blob.end(), header.begin(), header.end());
      // The body goes in at full size even when partly filled; block numbers are computed from the
      // image's size and would go wrong after a short block.
      Blob.insert(Blob.end(), body.begin(), body.end());
    }
    return Reference(first);
  }
  void PutIndex(uint8_t* Entry, const TOldIndex& Index) const {
    const bool small = FTable.Version <= 2;
    PutString(Entry, Index.Name);
    // Five bytes for each key field, whatever its type: two fields give 10. It takes one byte up
    // to version 2 and two later, which moves the flags after it up by one.
    const auto keySize = static_cast<uint16_t>(5 * Index.KeyFields.size());
    if (small)
      Entry[31] = static_cast<uint8_t>(keySize);
    else
      Put<uint16_t>(Entry, 31, keySize);
    Entry[small ? 32 : 33] = Index.Descending;
    Entry[small ? 34 : 35] = Index.Unique;
    Entry[small ? 35 : 37] = static_cast<uint8_t>(Index.KeyFields.size());
    for (std::size_t k = 0; k < Index.KeyFields.size(); ++k)
      Put<uint16_t>(Entry, (small ? 36 : 54) + 2 * k, Index.KeyFields[k]);
  }
  void WriteIndex(const std::string& Name) const {
    const bool small = FTable.Version <= 2;
    const std::size_t entrySize = small ? 76 : 120;
    std::vector<uint8_t> header(small ? 2560 : 4096, 0);
    Put<int32_t>(header.data(), 0, 13);
    header[13] = static_cast<uint8_t>(FTable.Secondary.size());
    // The entry is written even with NoPrimary, so the secondary indexes begin at the second entry
    // in either case.
    PutIndex(header.data() + 14, FTable.Primary);
    for (std::size_t i = 0; i < FTable.Secondary.size(); ++i)
      PutIndex(header.data() + 14 + (i + 1) * entrySize, FTable.Secondary[i]);
    if (!small) header[3978] = FTable.NoPrimary;
    std::vector<std::vector<uint8_t>> pages;
    if (FTable.Version == 5) {
      header[3891] = static_cast<uint8_t>(FTable.TextFields.size());
      for (std::size_t k = 0; k < FTable.TextFields.size(); ++k)
        Put<uint16_t>(header.data(), 3908 + 2 * k, FTable.TextFields[k]);
      // The chain lies on pages 2, 3, ... of the old file (page 1 unused).
      if (!FTable.TextParamPages.empty()) Put<int32_t>(header.data(), 3950, 2);
      for (std::size_t i = 0; i < FTable.TextParamPages.size(); ++i) {
        std::vector<uint8_t> page(4096, 0);
        page[0] = 4;
        // Payload i lies on page i + 2 and so points to page i + 3, the last to 0: three payloads
        // fill pages 2, 3 and 4 with the links 3, 4 and 0. A payload may have 4083 bytes, what a
        // page leaves after its first 13.
        Put<int32_t>(page.data(), 7,
                     i + 1 == FTable.TextParamPages.size() ? 0 : static_cast<int32_t>(i + 3));
        std::memcpy(page.data() + 13, FTable.TextParamPages[i].data(),
                    FTable.TextParamPages[i].size());
        if (FTable.Encrypted) Scramble(page, kScrambleContentStart);
        pages.push_back(page);
      }
    }
    // Must follow the last change to the header, and come before the padding: up to version 2 only
    // the 2560 header bytes are scrambled, and the zeros up to 8192 stay plain.
    if (FTable.Encrypted) Scramble(header, kScrambleContentStart);
    std::vector<uint8_t> file = header;
    file.resize(2 * 4096, 0);  // pages 0 (the header's) and 1
    for (const std::vector<uint8_t>& page : pages)
      file.insert(file.end(), page.begin(), page.end());
    Save(Name, file);
  }

  // Not a copy: the table must outlive the writer, and changes made to it before a Write show in
  // the files.
  const TOldTable& FTable;
};

}  // namespace kolvex::testing
