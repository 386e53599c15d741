#include "engine/core/table_file/parameter_list.h"

#include <array>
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

std::size_t SlotSize(const TFieldDefinition& Definition) {
  return IsBlobParameter(Definition) ? kBlobSlotSize : std::size_t{Definition.DataSize} + 1;
}

[[noreturn]] void RaiseBadLocalList(const char* What) {
  RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = What});
}

[[noreturn]] void RaiseBadRemoteList(const char* What) {
  RaiseEngineError(KOLVEX_UNCOMPRESS, {.Message = What});
}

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
  std::size_t blobIndex = 0;
  for (const auto& definition : Parameters.Definitions) {
    const uint8_t* slot = Parameters.RecordBuffer.data() + definition.Offset;
    if (!IsBlobParameter(definition)) {
      Writer.Pack(slot, static_cast<int32_t>(SlotSize(definition)));
      continue;
    }
    const auto& blob = Parameters.BlobBuffers[blobIndex++];
    std::array<uint8_t, kBlobSlotSize> wireSlot{};
    wireSlot[0] = slot[0];
    PutLittleEndian<int32_t>(wireSlot, kBlobLengthAt, static_cast<int32_t>(blob.size()));
    Writer.Pack(wireSlot.data(), static_cast<int32_t>(wireSlot.size()));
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
    if (recordSize > UINT16_MAX) RaiseBadRemoteList("parameter record too large");
    definition.Offset = static_cast<uint16_t>(recordSize);
    recordSize += SlotSize(definition);
    list.Definitions.push_back(std::move(definition));
  }
  // Every slot arrives in a block of its own, so a record larger than the
  // rest of the reply cannot be filled: refuse it before allocating.
  if (recordSize > static_cast<std::size_t>(Reader.RemainingReplySize()))
    RaiseBadRemoteList("parameter values past the reply");
  list.RecordBuffer.assign(recordSize, 0);
  for (const auto& definition : list.Definitions) {
    const std::span<uint8_t> slot(list.RecordBuffer.data() + definition.Offset, SlotSize(definition));
    if (Reader.NextBlockLength() != static_cast<int32_t>(slot.size()))
      RaiseBadRemoteList("parameter value of the wrong size");
    Reader.Unpack(slot);
    if (!IsBlobParameter(definition)) continue;
    const int32_t length = GetLittleEndian<int32_t>(slot, kBlobLengthAt);
    std::fill(slot.begin() + kBlobLengthAt + 4, slot.end(), 0);
    if (Reader.NextBlockLength() != length) RaiseBadRemoteList("BLOB length differs from its data");
    std::vector<uint8_t> blob(static_cast<std::size_t>(length));
    Reader.Unpack(blob);
    list.BlobBuffers.push_back(std::move(blob));
  }
  return list;
}

}  // namespace kolvex
