// Every fixed-length stored record of the storage core through its codec: a
// sample with every stored field set comes back byte for byte through a fresh
// record, and the damage a record can tell by itself is refused, leaving the
// record it was decoded into as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/md5.h"
#include "engine/core/file/copy_streams.h"
#include "engine/core/lock/lock_file.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/table_file/index_page.h"
#include "engine/core/table_file/table_file_prologue.h"
#include "engine/core/tests/file_bytes.h"

namespace kolvex {
namespace {

using testing::PutValueAt;
using testing::TFileBytes;

// Apply edits the image it is given in place, so its caller hands it a copy. What only labels a
// failure.
struct TDamage {
  std::string What;
  std::function<void(TFileBytes&)> Apply;
};

// The record's type is hidden behind the two functions, so cases of unrelated record types fit in
// one vector and both tests can loop over them without naming a type.
struct TCodecCase {
  std::string Record;
  TFileBytes Image;  // the sample's image
  // Decodes an image into a fresh record and encodes that again; nothing
  // when the decoder refuses the image.
  std::function<std::optional<TFileBytes>(const TFileBytes&)> ThroughFreshRecord;
  // Decodes an image into a copy of the sample: whether the decoder refused
  // it and the copy still encodes to the sample's image.
  std::function<bool(const TFileBytes&)> RefusedKeepingSample;
  // Each damage is tried alone. A record with an empty list takes part in the round trip only, as
  // the refusal test has nothing to loop over.
  std::vector<TDamage> Refused;
};

template <class TRecord>
TFileBytes Encoded(const TRecord& Record) {
  TFileBytes image(TRecord::kEncodedLength, 0xEE);  // EncodeTo must write every byte
  // The span has a fixed extent, so the buffer must be exactly kEncodedLength bytes long, as it
  // was made just above.
  Record.EncodeTo(std::span<uint8_t, TRecord::kEncodedLength>(image.data(), image.size()));
  return image;
}

template <class TRecord>
bool Decode(TRecord& Record, const TFileBytes& Image) {
  // The length comes from the record type and not from Image, so an image shorter than
  // kEncodedLength would be read past its end. Images here start as the result of Encoded for the
  // same type.
  return Record.DecodeFrom(
      std::span<const uint8_t, TRecord::kEncodedLength>(Image.data(), TRecord::kEncodedLength));
}

// Sample is encoded once here, and that image is what both tests start from. The second function
// holds its own copy of Sample, because callers pass temporaries that are gone by the time a test
// runs it.
template <class TRecord>
TCodecCase CodecCase(std::string Record, const TRecord& Sample, std::vector<TDamage> Refused) {
  return {std::move(Record), Encoded(Sample),
          [](const TFileBytes& Image) -> std::optional<TFileBytes> {
            // Starting from defaults is what exposes a field the decoder skips: it would be
            // encoded with its default instead of the sample's value. A new stored field therefore
            // needs a value other than its default in the sample.
            TRecord record;
            if (!Decode(record, Image)) return std::nullopt;
            return Encoded(record);
          },
          [Sample](const TFileBytes& Image) {
            TRecord record = Sample;
            // An accepted image gives false at once. After a refusal, the encodings are compared,
            // so a decoder that assigns some stored fields before it finds the damage fails here.
            return !Decode(record, Image) && Encoded(record) == Encoded(Sample);
          },
          std::move(Refused)};
}

// The numbers differ from each other, so a value decoded into another field's place changes the
// image. The four bytes of UpdateStamp differ too, which shows an encoder and a decoder that
// disagree on byte order.
TTableFilePrologue SamplePrologue() {
  return {.UpdateStamp = 0x01020304,
          .VersionNum = 6,
          .FileSignature = MD5DigestOfStr("sample signature"),
          .NextFree = 7,
          .NextEnding = 9};
}

TDataHeader SampleDataHeader() {
  TDataHeader header;
  header.Prologue = SamplePrologue();
  header.LastRecordID = 11;
  header.LastAutoIncID = 12;
  header.RecordCount = 13;
  header.RecordLength = 64;
  header.FieldCount = 3;
  header.BlobFieldCount = 1;
  header.BlobBlockSize = 512;
  header.LastBlobSignature = 14;
  header.IndexPageSize = 4096;
  header.LastUpdated = 45000.25;
  header.Description = "Operational amplifiers";
  header.Encrypted = true;
  header.Digest = MD5DigestOfStr("password check");
  header.LocaleID = 1033;
  header.UserMajorVersion = 2;
  header.UserMinorVersion = 3;
  header.IsDirty = true;
  header.NeedsRepair = true;
  return header;
}

// The three limit strings have different lengths (3, 2 and 1), so one read from another's place
// cannot pass for it.
TFieldDefinition SampleFieldDefinition() {
  TFieldDefinition field = MakeFieldDefinition(2, "SupplyVoltMin", 8, 5, 0, 10, 42);
  field.Description = "Lowest supply voltage";
  field.Decimals = 3;
  field.DataDecimals = 4;
  field.Required = true;
  field.CharCase = kCharCaseUpper;
  field.Minimum = "0.5";
  field.Maximum = "44";
  field.Default = "5";
  field.Compression = 6;
  field.Hidden = true;
  return field;
}

TIndexHeader SampleIndexHeader() {
  TIndexHeader header;
  header.Prologue = SamplePrologue();
  header.IndexCount = 2;
  // Each slot gets its own number in both arrays, such as 103 and 203 for slot 3, so a shifted
  // slot or a mix-up of the arrays shows.
  for (int32_t slot = 0; slot < kIndexSlotCount; ++slot) {
    header.RootPages[slot] = 100 + slot;
    header.DataRootPages[slot] = 200 + slot;
  }
  header.IsDirty = true;
  return header;
}

TIndexDefinition SampleIndexDefinition() {
  TIndexDefinition index;
  index.IndexName = "ByMakerAndPart";
  index.KeySize = 20;
  index.KeyForeign = true;
  index.KeyForeignRule = 2;
  index.KeyForeignTable = "Makers";
  index.KeyDescending = true;
  index.KeyCaseInsensitive = true;
  index.KeyUnique = true;
  index.KeyCompressionType = kCompressionFull;
  index.KeyFieldCount = 2;
  // Only the second of the two key fields is set here, and the field numbers below run 3 then 1,
  // so entries stored in the wrong order are noticed.
  index.KeyDescendingFields[1] = true;
  index.KeyFields[0] = 3;
  index.KeyFields[1] = 1;
  index.NoKeyStatistics = true;
  index.IndexChanged = true;
  index.RemoveIndex = true;
  return index;
}

// The offsets are byte positions in the encoded image and must follow any change of a record's
// layout, or the damage lands in another field. Where a named limit exists, the damage is one past
// it. In the data header, 101 at byte 71 replaces the description's length of 22.
std::vector<TCodecCase> CodecCases() {
  return {
      CodecCase("table file prologue", SamplePrologue(), {}),
      CodecCase("data header", SampleDataHeader(),
                {{"a description longer than its room", PutValueAt<uint8_t>(71, 101)},
                 {"more fields than a table holds", PutValueAt<uint16_t>(47, kMaxFieldCount + 1)}}),
      CodecCase("field definition", SampleFieldDefinition(),
                {{"a description longer than its room", PutValueAt<uint8_t>(63, 101)},
                 {"a minimum longer than its room", PutValueAt<uint8_t>(176, 101)},
                 {"a maximum longer than its room", PutValueAt<uint8_t>(277, 101)},
                 {"a default longer than its room", PutValueAt<uint8_t>(378, 101)}}),
      CodecCase("index header", SampleIndexHeader(),
                {{"31 secondary indexes", PutValueAt<uint8_t>(33, kMaxSecondaryIndexes + 1)},
                 {"no page ending the file", PutValueAt<int32_t>(29, 0)},
                 {"a negative ending page", PutValueAt<int32_t>(29, -3)}}),
      CodecCase("index definition", SampleIndexDefinition(),
                {{"a foreign table name longer than its room", PutValueAt<uint8_t>(65, 61)}}),
      CodecCase("page header",
                TPageHeader{.PageType = kPageTypeLeaf,
                            .NumberOfKeys = 5,
                            .LeftNumber = 3,
                            .RightNumber = 4,
                            .CompressedSize = 100},
                {{"a page type past raw data", PutValueAt<uint8_t>(0, kPageTypeRawData + 1)},
                 {"page type 255", PutValueAt<uint8_t>(0, 255)}}),
      CodecCase("BLOB header", TBlobHeader{.Prologue = SamplePrologue(), .IsDirty = true}, {}),
      CodecCase(
          "block header",
          TBlockHeader{
              .PrevNumber = 1, .NextNumber = 2, .Length = 3, .Signature = 4, .TotalLength = 5},
          {}),
      CodecCase("lock file header", TLockFileHeader{.UpdateCount = 5, .EntriesLength = 20},
                {{"a size below its own four bytes", PutValueAt<int32_t>(4, 3)},
                 {"a negative size", PutValueAt<int32_t>(4, -1)}}),
      CodecCase(
          "compressed stream header", TCompressedStreamHeader{.Level = 6},
          {{"a marker with one bit changed", [](TFileBytes& Image) { Image.at(5) ^= 0x10; }}}),
      CodecCase(
          "compressed chunk header", TCompressedChunkHeader{.Length = 1000},
          {{"an empty chunk", PutValueAt<int32_t>(0, 0)},
           {"a negative length", PutValueAt<int32_t>(0, -7)},
           {"a chunk past the reader's buffer", PutValueAt<int32_t>(0, kCopyReadBufferSize + 1)}}),
  };
}

TEST(RecordCodecsTest, EveryRecordComesBackByteForByteThroughAFreshRecord) {
  for (const TCodecCase& c : CodecCases()) {
    SCOPED_TRACE(c.Record);
    // The result is an optional, and an empty one equals no image, so a decoder that refuses its
    // own sample fails here as well.
    EXPECT_EQ(c.ThroughFreshRecord(c.Image), c.Image);
  }
}

TEST(RecordCodecsTest, DamageARecordCanTellIsRefusedAndLeavesTheRecordAsItWas) {
  for (const TCodecCase& c : CodecCases()) {
    for (const TDamage& damage : c.Refused) {
      SCOPED_TRACE(c.Record + ": " + damage.What);
      // A new copy for each damage keeps an earlier one from causing the refusal of a later one.
      TFileBytes image = c.Image;
      damage.Apply(image);
      // A failed expectation does not end the loop, so one run reports every damage that gets
      // through, each under its own trace.
      EXPECT_TRUE(c.RefusedKeepingSample(image));
    }
  }
}

}  // namespace
}  // namespace kolvex
