/*
 * Converts parameter lists between wire blocks, the in-memory list with BLOB bytes kept apart, and
 * a process-local record whose BLOB slots hold addresses. Local images become a list that can be
 * packed; an unpacked list can be turned back into local images, which point into that list's
 * buffers. BLOB buffers are matched to BLOB definitions by order alone, so the loops must walk the
 * definitions in the same order. Packing and building local images check the list before reading a
 * slot.
 */
#include "engine/core/table_file/parameter_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/engine_error.h"

namespace kolvex {

namespace {
constexpr std::size_t kBlobSlotSize = kBlobSlotDataSize + 1;
constexpr std::size_t kBlobLengthAt = 1;

bool IsBlobParameter(const TFieldDefinition& Definition) {
  return Definition.DataType == kDataTypeBlob;
}

// A BLOB's slot is 9 bytes whatever its DataSize says; a value with DataSize 4 takes 5, the flag
// included.
std::size_t SlotSize(const TFieldDefinition& Definition) {
  return IsBlobParameter(Definition) ? kBlobSlotSize : std::size_t{Definition.DataSize} + 1;
}

[[noreturn]] void RaiseBadLocalList(const char* What) {
  RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = What});
}

[[noreturn]] void RaiseBadRemoteList(const char* What) {
  RaiseEngineError(KOLVEX_UNCOMPRESS, {.Message = What});
}

// Once this passes, callers index slots and BLOB buffers without further checks. A slot at offset
// 5 with DataSize 4 ends at 10, so the record needs at least 10 bytes.
void CheckLocalList(const TParameterList& Parameters) {
  if (Parameters.Definitions.size() > UINT16_MAX) RaiseBadLocalList("too many parameters");
  std::size_t blobs = 0;
  for (const auto& definition : Parameters.Definitions) {
    if (std::size_t{definition.Offset} + SlotSize(definition) > Parameters.RecordBuffer.size())
      RaiseBadLocalList("parameter slot past the record");
    if (IsBlobParameter(definition)) ++blobs;
  }
  if (blobs != Parameters.BlobBuffers.size()) RaiseBadLocalList("BLOB parameters without buffers");
}
}  // namespace

void PackParameters(TRemotePacker& Writer, const TParameterList& Parameters) {
  CheckLocalList(Parameters);
  Writer.PackWord(static_cast<uint16_t>(Parameters.Definitions.size()));
  std::array<uint8_t, TFieldDefinition::kEncodedLength> image{};
  for (const auto& definition : Parameters.Definitions) {
    image.fill(0);
    definition.EncodeTo(image);
    Writer.Pack(image.data(), static_cast<int32_t>(image.size()));
  }
  // Advances on BLOB parameters only, so it is not the parameter's index.
  std::size_t blobIndex = 0;
  for (const auto& definition : Parameters.Definitions) {
    const uint8_t* slot = Parameters.RecordBuffer.data() + definition.Offset;
    if (!IsBlobParameter(definition)) {
      Writer.Pack(slot, static_cast<int32_t>(SlotSize(definition)));
      continue;
    }
    const auto& blob = Parameters.BlobBuffers[blobIndex++];
    std::array<uint8_t, kBlobSlotSize> wireSlot{};
    // Only the flag comes from the record. The length is taken from the buffer and the rest stays
    // zero, so an address left in a slot by ParameterListOfLocalImages is not sent.
    wireSlot[0] = slot[0];
    PutLittleEndian<int32_t>(wireSlot, kBlobLengthAt, static_cast<int32_t>(blob.size()));
    Writer.Pack(wireSlot.data(), static_cast<int32_t>(wireSlot.size()));
    // Called for an empty BLOB too, because UnpackParameters looks for a data block after each
    // BLOB slot.
    Writer.Pack(blob.data(), static_cast<int32_t>(blob.size()));
  }
}

TParameterList UnpackParameters(TRemoteUnpacker& Reader) {
  TParameterList list;
  const uint16_t count = Reader.UnpackWord();
  std::array<uint8_t, TFieldDefinition::kEncodedLength> image{};
  std::size_t recordSize = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (Reader.NextBlockLength() != TFieldDefinition::kEncodedLength)
      RaiseBadRemoteList("parameter definition of the wrong size");
    Reader.Unpack(image);
    TFieldDefinition definition;
    if (!definition.DecodeFrom(image)) RaiseBadRemoteList("damaged parameter definition");
    if (IsBlobParameter(definition)) definition.DataSize = kBlobSlotDataSize;
    // Only a slot's start must fit the 16-bit Offset. A 10-byte slot at 65530 is accepted as the
    // last one, but a definition after it would start at 65540 and is refused.
    if (recordSize > UINT16_MAX) RaiseBadRemoteList("parameter record too large");
    definition.Offset = static_cast<uint16_t>(recordSize);
    recordSize += SlotSize(definition);
    list.Definitions.push_back(std::move(definition));
  }
  // Every slot arrives in a block of its own, so a record larger than the
  // rest of the reply cannot be filled: refuse it before allocating.
  if (recordSize > static_cast<std::size_t>(Reader.RemainingReplySize()))
    RaiseBadRemoteList("parameter values past the reply");
  // Sized once, before the slots are filled, so the spans into it stay valid.
  list.RecordBuffer.assign(recordSize, 0);
  for (const auto& definition : list.Definitions) {
    const std::span<uint8_t> slot(list.RecordBuffer.data() + definition.Offset, SlotSize(definition));
    if (Reader.NextBlockLength() != static_cast<int32_t>(slot.size()))
      RaiseBadRemoteList("parameter value of the wrong size");
    Reader.Unpack(slot);
    if (!IsBlobParameter(definition)) continue;
    const int32_t length = GetLittleEndian<int32_t>(slot, kBlobLengthAt);
    // Clears bytes 5 to 8, whatever the sender put there, so the slot keeps only the flag and the
    // length.
    std::fill(slot.begin() + kBlobLengthAt + 4, slot.end(), 0);
    // Compared before the allocation, so a length that its block does not bear out reserves no
    // memory.
    if (Reader.NextBlockLength() != length) RaiseBadRemoteList("BLOB length differs from its data");
    std::vector<uint8_t> blob(static_cast<std::size_t>(length));
    Reader.Unpack(blob);
    list.BlobBuffers.push_back(std::move(blob));
  }
  return list;
}

namespace {
constexpr std::size_t kLocalBlobAddressAt = 1 + sizeof(int32_t);

// With 8-byte addresses a local BLOB slot is 1 + 4 + 8 = 13 bytes.
std::size_t LocalSlotSize(const TFieldDefinition& Definition) {
  return IsBlobParameter(Definition) ? kLocalBlobSlotSize : std::size_t{Definition.DataSize} + 1;
}
}  // namespace

TParameterList ParameterListOfLocalImages(std::span<const TFieldDefinition> Definitions,
                                          const uint8_t* RecordBuffer) {
  TParameterList list;
  list.Definitions.assign(Definitions.begin(), Definitions.end());
  // Offsets stay as given. The 9-byte slot fits inside the longer local one, with flag and length
  // at the same places.
  for (TFieldDefinition& definition : list.Definitions)
    if (IsBlobParameter(definition)) definition.DataSize = kBlobSlotDataSize;
  // The caller passes no record length, so the furthest slot end decides how much is read; offsets
  // need not ascend. A BLOB at 0 and a DataSize 4 value at 13 give 18 bytes with 8-byte addresses.
  std::size_t recordSize = 0;
  for (const TFieldDefinition& definition : Definitions)
    recordSize = std::max(recordSize, definition.Offset + LocalSlotSize(definition));
  if (RecordBuffer == nullptr) {
    if (recordSize > 0) RaiseBadLocalList("parameters without their values");
    return list;
  }
  list.RecordBuffer.assign(RecordBuffer, RecordBuffer + recordSize);
  for (const TFieldDefinition& definition : Definitions) {
    if (!IsBlobParameter(definition)) continue;
    const uint8_t* slot = list.RecordBuffer.data() + definition.Offset;
    const auto length = GetLittleEndian<int32_t>(std::span<const uint8_t>(slot, kLocalBlobSlotSize),
                                                 kBlobLengthAt);
    const uint8_t* bytes = nullptr;
    // The address starts at byte 5 of the slot and may be unaligned, so it is copied out rather
    // than read through a pointer.
    std::memcpy(&bytes, slot + kLocalBlobAddressAt, sizeof bytes);
    // A null address with length 0 is accepted and gives an empty buffer, which keeps the buffers
    // in step with the BLOB definitions.
    if (length < 0 || (length > 0 && bytes == nullptr))
      RaiseBadLocalList("BLOB parameter without its data");
    list.BlobBuffers.emplace_back(bytes, bytes + length);
  }
  return list;
}

TLocalParameterImages LocalImagesOfParameterList(const TParameterList& List) {
  CheckLocalList(List);
  TLocalParameterImages images;
  std::size_t blobIndex = 0;
  // Works on a copy of each definition. The source slot is located with the old Offset, so that
  // must happen before the new one is assigned.
  for (TFieldDefinition definition : List.Definitions) {
    const uint8_t* wireSlot = List.RecordBuffer.data() + definition.Offset;
    if (IsBlobParameter(definition)) definition.DataSize = kLocalBlobSlotSize - 1;
    // Here the slot's end must fit 65535 as well, which is stricter than the check on unpacking.
    if (images.RecordBuffer.size() + LocalSlotSize(definition) > UINT16_MAX)
      RaiseBadLocalList("parameter record too large");
    definition.Offset = static_cast<uint16_t>(images.RecordBuffer.size());
    if (IsBlobParameter(definition)) {
      const auto& blob = List.BlobBuffers[blobIndex++];
      std::array<uint8_t, kLocalBlobSlotSize> slot{};
      slot[0] = wireSlot[0];
      PutLittleEndian<int32_t>(slot, kBlobLengthAt, static_cast<int32_t>(blob.size()));
      // This is the address of List's own buffer, not of a copy: resizing or freeing that buffer
      // leaves the slot dangling.
      const uint8_t* bytes = blob.data();
      std::memcpy(slot.data() + kLocalBlobAddressAt, &bytes, sizeof bytes);
      images.RecordBuffer.insert(images.RecordBuffer.end(), slot.begin(), slot.end());
    } else {
      images.RecordBuffer.insert(images.RecordBuffer.end(), wireSlot,
                                 wireSlot + LocalSlotSize(definition));
    }
    images.Definitions.push_back(std::move(definition));
  }
  return images;
}

}  // namespace kolvex
