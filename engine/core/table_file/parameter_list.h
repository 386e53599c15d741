// The parameter list of server procedures and statements on the wire.
//
// Blocks in order: the count N (Word); N field definitions of 768 bytes;
// then per parameter its value slot of DataSize + 1 bytes (the null-flag
// byte, then the value). A BLOB parameter (kDataTypeBlob) has a 9-byte slot:
// the flag, the BLOB's length (Integer) and 4 bytes once meant as the
// sender's address of the data, sent as zeros and ignored; its bytes follow
// in the next block.
//
// In memory the BLOB data stays apart from the record: BlobBuffers holds one
// buffer per BLOB parameter, in parameter order, and the record's slot keeps
// only the flag and the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/remote_blocks.h"
#include "engine/core/table_file/field_definition.h"

namespace kolvex {


inline constexpr uint16_t kBlobSlotDataSize = 8;

struct TParameterList {
  std::vector<TFieldDefinition> Definitions;
  // Each parameter's slot at its definition's Offset.
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::vector<uint8_t>> BlobBuffers;
};

// Appends Parameters. A slot past the record, or a BLOB without its buffer,
// raises KOLVEX_INTERNALLIMIT before anything is appended.
void PackParameters(TRemotePacker& Writer, const TParameterList& Parameters);
// Reads a list, laying the values out afresh: offsets run from 0 in
// parameter order, BLOB slots are 9 bytes. A list that does not fit the
// reply raises KOLVEX_UNCOMPRESS.
TParameterList UnpackParameters(TRemoteUnpacker& Reader);

// Parameters as this process lays them out for a statement or a component:
// a BLOB slot holds the flag, the BLOB's length (Integer) and the address of
// its bytes here, kLocalBlobSlotSize bytes in all. The address never travels.
inline constexpr std::size_t kLocalBlobSlotSize = 1 + sizeof(int32_t) + sizeof(const uint8_t*);

// The wire form of local parameters: definitions as they are (a BLOB's
// DataSize the wire's), the record copied, every BLOB's bytes copied into
// BlobBuffers. A BLOB slot with a negative length, or a length without an
// address, raises KOLVEX_INTERNALLIMIT.
TParameterList ParameterListOfLocalImages(std::span<const TFieldDefinition> Definitions,
                                          const uint8_t* RecordBuffer);

// The local form of a received list: BLOB definitions take the local slot
// size, offsets run afresh, and each BLOB slot points into List.BlobBuffers,
// so List must outlive the result.
struct TLocalParameterImages {
  std::vector<TFieldDefinition> Definitions;
  std::vector<uint8_t> RecordBuffer;
};
TLocalParameterImages LocalImagesOfParameterList(const TParameterList& List);

}  // namespace kolvex
