// Parameter lists: the wire layout of values and BLOBs, and lists that do
// not fit the reply they arrive in.
#include <gtest/gtest.h>

#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/remote/frame_reader.h"
#include "engine/remote/frame_writer.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/remote/tests/script_peer.h"

namespace kolvex {
namespace {

using testing::BuildFrame;
using testing::ErrorOf;

constexpr uint8_t kIntegerType = kDataTypeInteger;

// An Integer parameter at offset 0 and a BLOB parameter at offset 5 whose
// slot carries a stale address that must not travel.
TParameterList IntegerAndBlob(std::size_t BlobSize) {
  // Each value takes a flag byte and its data: the Integer fills bytes 0 to 4, the BLOB slot bytes
  // 5 to 13, and the record is 14 bytes long.
  TParameterList list;
  list.Definitions.push_back(MakeFieldDefinition(1, "Count", kIntegerType, 0, 0, 4, 0));
  list.Definitions.push_back(MakeFieldDefinition(2, "Data", kDataTypeBlob, 0, 0, 8, 5));
  // The BLOB slot is flag, 4-byte length, 4-byte address. Its length is left at 0 although the
  // BLOB has BlobSize bytes, so the packer must take the length from BlobBuffers.
  list.RecordBuffer = {1, 0x2A, 0, 0, 0, /*BLOB slot*/ 1, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<uint8_t> blob(BlobSize);
  // Stepping by 7 runs through all 256 byte values before repeating, so shifted or swapped data
  // does not compare equal.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
  list.BlobBuffers.push_back(std::move(blob));
  return list;
}

// The reader comes back with its first block unread, so a test can walk the raw blocks or hand it
// to UnpackParameters.
TFrameReader PackedList(const TParameterList& List) {
  const auto frame = BuildFrame(1251, [&](TFrameWriter& W) { PackParameters(W, List); },
                                {.Signature = GetDataEngine().FSignatureDigest});
  TFrameReader reader;
  reader.BeginUnpack(frame, nullptr);
  return reader;
}

TEST(ParameterListTest, BlobTravelsApartFromItsNineByteSlotWithTheAddressZeroed) {
  const auto list = IntegerAndBlob(100000);
  auto wire = PackedList(list);
  // The blocks come in this order: the count, one 768-byte definition per parameter, one block per
  // value, then the BLOB's data.
  EXPECT_EQ(wire.UnpackWord(), 2);
  EXPECT_EQ(wire.SkipUnpack(), 768);
  EXPECT_EQ(wire.SkipUnpack(), 768);
  std::array<uint8_t, 9> slot{};
  // Unpack accepts a block shorter than its slot and returns the block's size, so the 9-byte
  // buffer also serves the 5-byte Integer.
  EXPECT_EQ(wire.Unpack(slot), 5);
  EXPECT_EQ(wire.Unpack(slot), 9);
  EXPECT_EQ(GetLittleEndian<int32_t>(slot, 1), 100000);
  EXPECT_EQ(GetLittleEndian<uint32_t>(slot, 5), 0u) << "a local address went on the wire";
  EXPECT_EQ(wire.SkipUnpack(), 100000);

  // The first reader has been consumed block by block, so the list is packed again for the full
  // round trip.
  auto reader = PackedList(list);
  const TParameterList back = UnpackParameters(reader);
  ASSERT_EQ(back.Definitions.size(), 2u);
  EXPECT_EQ(back.Definitions[0].FieldName, "Count");
  EXPECT_EQ(back.Definitions[1].Offset, 5);
  EXPECT_EQ(back.Definitions[1].DataSize, 8);
  ASSERT_EQ(back.RecordBuffer.size(), 14u);
  EXPECT_EQ(back.RecordBuffer[1], 0x2A);
  // The BLOB slot starts at 5; its length follows the flag at 6 and its address is at 10.
  EXPECT_EQ(GetLittleEndian<int32_t>(back.RecordBuffer, 6), 100000);
  EXPECT_EQ(GetLittleEndian<uint32_t>(back.RecordBuffer, 10), 0u);
  ASSERT_EQ(back.BlobBuffers.size(), 1u);
  EXPECT_EQ(back.BlobBuffers[0], list.BlobBuffers[0]);
  EXPECT_EQ(reader.RemainingReplySize(), 0);
}

TEST(ParameterListTest, ListsThatDoNotFitTheirReplyAreRefused) {
  std::array<uint8_t, 768> definitionImage{};
  // Declares 60000 bytes of data, while the case that uses it sends a 4-byte value.
  MakeFieldDefinition(1, "Big", kIntegerType, 0, 0, 60000, 0).EncodeTo(definitionImage);
  std::array<uint8_t, 768> blobImage{};
  MakeFieldDefinition(1, "B", kDataTypeBlob, 0, 0, 8, 0).EncodeTo(blobImage);
  auto blobSlot = [](int32_t Length) {
    std::array<uint8_t, 9> slot{};
    PutLittleEndian<int32_t>(slot, 1, Length);
    return slot;
  };
  struct TCase {
    const char* Name;
    std::function<void(TFrameWriter&)> Blocks;
  };
  const TCase cases[] = {
      {"count beyond the blocks", [](TFrameWriter& W) { W.PackWord(65535); }},
      {"definition of the wrong size",
       [](TFrameWriter& W) {
         W.PackWord(1);
         W.PackString("short");
       }},
      {"values larger than the reply",
       [&](TFrameWriter& W) {
         W.PackWord(1);
         W.Pack(definitionImage.data(), 768);
         W.PackInteger(0);
       }},
      {"negative BLOB length",
       [&](TFrameWriter& W) {
         W.PackWord(1);
         W.Pack(blobImage.data(), 768);
         const auto slot = blobSlot(-1);
         W.Pack(slot.data(), 9);
         // The empty data block is really there, so the case is refused for its length of -1 and
         // not for a missing block.
         W.Pack(nullptr, 0);
       }},
      {"BLOB length beyond its data",
       [&](TFrameWriter& W) {
         W.PackWord(1);
         W.Pack(blobImage.data(), 768);
         // Announces 1 GiB in front of 3 bytes of data; the length must be held against the reply
         // before it is believed.
         const auto slot = blobSlot(1 << 30);
         W.Pack(slot.data(), 9);
         W.PackString("abc");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFrameReader reader;
    // Done outside ErrorOf because the frames themselves are well formed; the refusal has to come
    // from UnpackParameters.
    reader.BeginUnpack(BuildFrame(0, c.Blocks, {.Signature = GetDataEngine().FSignatureDigest}),
                       nullptr);
    EXPECT_EQ(ErrorOf([&] { UnpackParameters(reader); }), KOLVEX_UNCOMPRESS);
  }
}

TEST(ParameterListTest, LocalListWithSlotPastRecordOrMissingBlobIsRefused) {
  auto shortRecord = IntegerAndBlob(3);
  // The BLOB slot needs bytes 5 to 13, so a record of 10 bytes ends inside it.
  shortRecord.RecordBuffer.resize(10);
  auto missingBlob = IntegerAndBlob(3);
  missingBlob.BlobBuffers.clear();
  for (const auto* list : {&shortRecord, &missingBlob}) {
    TFrameWriter writer;
    // A bad list of our own raises KOLVEX_INTERNALLIMIT, unlike a bad list received, which raises
    // KOLVEX_UNCOMPRESS.
    EXPECT_EQ(ErrorOf([&] { PackParameters(writer, *list); }), KOLVEX_INTERNALLIMIT);
  }
}

}  // namespace
}  // namespace kolvex
