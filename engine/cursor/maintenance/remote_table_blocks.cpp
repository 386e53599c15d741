/*
 * Writes the groups of values that several table maintenance requests have in common. The values
 * are told apart by their position alone, so the order of the Pack calls is the format and has to
 * match what the receiver reads. PackTableSettings ends with the text-index parameters, and
 * PackTableDefinitions sends field and index definitions as images of fixed length.
 */
#include "engine/cursor/maintenance/remote_table_blocks.h"

#include <array>

#include "engine/core/base/engine_error.h"

namespace kolvex {
namespace {

template <class TDefinition>
void PackDefinitionImage(TRemotePacker& Request, const TDefinition& Definition) {
  // Zero-filled, so a byte that EncodeTo leaves alone goes out as 0.
  std::array<uint8_t, TDefinition::kEncodedLength> image{};
  Definition.EncodeTo(image);
  Request.Pack(image.data(), static_cast<int32_t>(image.size()));
}

}  // namespace

void PackTextIndexParams(TRemotePacker& Request, const std::vector<std::string>* StopWords,
                         const TCharSet& SpaceChars, const TCharSet& IncludeChars) {
  // An empty list goes out with a count of 0, which keeps it apart from no list at all.
  if (StopWords != nullptr)
    Request.PackStrings(*StopWords);
  else
    Request.PackInteger(-1);
  Request.Pack(SpaceChars.Bits.data(), static_cast<int32_t>(SpaceChars.Bits.size()));
  Request.Pack(IncludeChars.Bits.data(), static_cast<int32_t>(IncludeChars.Bits.size()));
}

void PackTableSettings(TRemotePacker& Request, int32_t LocaleID, uint16_t UserMajorVersion,
                       uint16_t UserMinorVersion, bool Encrypted, const std::string& Password,
                       const std::string& Description, int32_t IndexPageSize,
                       int32_t BlobBlockSize, int32_t LastAutoIncID,
                       const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                       const TCharSet& IncludeChars) {
  Request.PackInteger(LocaleID);
  Request.PackWord(UserMajorVersion);
  Request.PackWord(UserMinorVersion);
  Request.PackBoolean(Encrypted);
  // Sent whether or not Encrypted is set, so the positions after it do not shift.
  Request.PackString(Password);
  Request.PackString(Description);
  Request.PackInteger(IndexPageSize);
  Request.PackInteger(BlobBlockSize);
  Request.PackInteger(LastAutoIncID);
  PackTextIndexParams(Request, StopWords, SpaceChars, IncludeChars);
}

void PackTableDefinitions(TRemotePacker& Request,
                          std::span<TFieldDefinition* const> FieldDefinitions,
                          uint8_t NumberOfIndexes,
                          std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions) {
  // The counts travel in a Word and in a Byte: more would be cut short.
  if (FieldDefinitions.size() > UINT16_MAX || NumberOfIndexes >= kTextIndexPos)
    RaiseEngineError(KOLVEX_INTERNALLIMIT, {.Message = "too many definitions for a request"});
  Request.PackWord(static_cast<uint16_t>(FieldDefinitions.size()));
  for (const TFieldDefinition* field : FieldDefinitions) PackDefinitionImage(Request, *field);
  Request.PackByte(NumberOfIndexes);
  // The bound is inclusive: NumberOfIndexes of 2 sends slots 0, 1 and 2, then the text slot, four
  // images in all. The check above keeps the loop short of the text slot, which would otherwise go
  // out twice.
  for (int32_t slot = 0; slot <= NumberOfIndexes; ++slot)
    PackDefinitionImage(Request, *IndexDefinitions[slot]);
  PackDefinitionImage(Request, *IndexDefinitions[kTextIndexPos]);
}

}  // namespace kolvex
