// Blocks that the requests of remote table maintenance share: a table's
// definitions and its text-index parameters, in the order the server reads
// them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/remote_blocks.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/text/char_classes.h"

namespace kolvex {

// The stop words (count, then each; a count of -1 when StopWords is null:
// none given), then the space and include character sets (32 bytes each).
void PackTextIndexParams(TRemotePacker& Request, const std::vector<std::string>* StopWords,
                         const TCharSet& SpaceChars, const TCharSet& IncludeChars);
// The values of a table's header as creating and altering send them: the
// locale, the user's major and minor version, the encryption flag and
// password, the description, the index page size, the BLOB block size, the
// last auto-increment value, then the text-index parameters.
void PackTableSettings(TRemotePacker& Request, int32_t LocaleID, uint16_t UserMajorVersion,
                       uint16_t UserMinorVersion, bool Encrypted, const std::string& Password,
                       const std::string& Description, int32_t IndexPageSize,
                       int32_t BlobBlockSize, int32_t LastAutoIncID,
                       const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                       const TCharSet& IncludeChars);
// The field count (Word) and each field's 768-byte image; the index count
// (Byte) and the images of slots 0..NumberOfIndexes and of the text-index
// slot.
void PackTableDefinitions(TRemotePacker& Request,
                          std::span<TFieldDefinition* const> FieldDefinitions,
                          uint8_t NumberOfIndexes,
                          std::span<TIndexDefinition* const, kIndexSlotCount> IndexDefinitions);

}  // namespace kolvex
