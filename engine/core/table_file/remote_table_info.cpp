// The mirror of a remote table's files: the header and definitions that a
// file would hold, read from the server's reply instead, and checked as an
// open checks them, so that nothing above reads past a record or a key on
// the server's word.
#include <array>
#include <string>
#include <vector>

#include "engine/core/base/remote_blocks.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/index_file.h"

namespace kolvex {

void TDataFile::UnpackStaticTableInfo(TRemoteUnpacker& Reply, bool WithPassword,
                                      std::string& Password) {
  std::array<uint8_t, TDataHeader::kEncodedLength> image{};
  Reply.UnpackImage(image, "table header of the wrong size");
  TDataHeader header;
  if (!header.DecodeFrom(image)) RaiseHeaderCorrupt();
  Password = WithPassword ? Reply.UnpackString() : std::string();
  // Each definition comes in a block of its own: a count larger than the
  // rest of the reply is refused before anything is allocated for it.
  if (int64_t{header.FieldCount} * (4 + TFieldDefinition::kEncodedLength) >
      Reply.RemainingReplySize())
    RaiseEngineError(KOLVEX_UNCOMPRESS, {.TableName = ProperFileName(),
                                         .Message = "field definitions past the reply"});
  std::vector<TFieldDefinition> definitions(header.FieldCount);
  std::array<uint8_t, TFieldDefinition::kEncodedLength> definitionImage{};
  for (TFieldDefinition& definition : definitions) {
    Reply.UnpackImage(definitionImage, "field definition of the wrong size");
    if (!definition.DecodeWireImage(definitionImage)) RaiseHeaderCorrupt();
  }
  FHeader = std::move(header);
  FHeader.IsDirty = false;
  FFieldDefinitions = std::move(definitions);
  FDefinitionsLoaded = true;
  FFieldsAreDirty = false;
  CheckHeader();
  CheckRecordGeometry();
}

void TDataFile::UnpackVariableTableInfo(TRemoteUnpacker& Reply) {
  const int32_t slots = Reply.UnpackInteger();
  const int32_t lastAutoIncID = Reply.UnpackInteger();
  const double lastUpdated = Reply.UnpackDouble();
  const int32_t recordCount = Reply.UnpackInteger();
  if (slots < 0 || recordCount < 0 || recordCount > slots)
    RaiseEngineError(KOLVEX_UNCOMPRESS,
                     {.TableName = ProperFileName(), .Message = "table counts out of range"});
  FHeader.Prologue.NextEnding = slots + 1;
  FHeader.LastAutoIncID = lastAutoIncID;
  FHeader.LastUpdated = lastUpdated - kLastUpdatedBias;
  FHeader.RecordCount = recordCount;
}

void TIndexFile::UnpackStaticTableInfo(TRemoteUnpacker& Reply) {
  const int32_t pageSize = FDataFile.IndexPageSize();
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) Raise(KOLVEX_HEADERCORRUPT);
  std::array<uint8_t, TIndexHeader::kEncodedLength> image{};
  Reply.UnpackImage(image, "index header of the wrong size");
  TIndexHeader header;
  if (!header.DecodeFrom(image)) Raise(KOLVEX_HEADERCORRUPT);
  std::array<TIndexDefinition, kIndexSlotCount> definitions{};
  std::array<uint8_t, TIndexDefinition::kEncodedLength> definitionImage{};
  const auto unpackSlot = [&](uint8_t IndexPos) {
    Reply.UnpackImage(definitionImage, "index definition of the wrong size");
    if (!definitions[IndexPos].DecodeFrom(definitionImage)) Raise(KOLVEX_HEADERCORRUPT);
  };
  for (uint8_t pos = 0; pos <= header.IndexCount; ++pos) unpackSlot(pos);
  unpackSlot(kTextIndexPos);
  FIndexPageSize = pageSize;
  FCryptoData = nullptr;
  FHeader = header;
  FHeader.IsDirty = false;
  FIndexDefinitions = definitions;
  FIndexesAreDirty = false;
  CheckHeader();
}

void TBlobFile::UnpackStaticTableInfo(TRemoteUnpacker& Reply) {
  CheckBlobBlockSize(KOLVEX_HEADERCORRUPT);
  std::array<uint8_t, TBlobHeader::kEncodedLength> image{};
  Reply.UnpackImage(image, "BLOB header of the wrong size");
  TBlobHeader header;
  if (!header.DecodeFrom(image)) Raise(KOLVEX_HEADERCORRUPT);
  FHeader = header;
  FHeader.IsDirty = false;
  CheckHeader();
}

}  // namespace kolvex
