// A value image converted to the type of a field it is stored into: the
// engine's conversion table, then a text result cut to the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/value_conversion.h"

namespace kolvex {

// Room ConvertFieldValue asks for beyond a value's own size.
inline constexpr std::size_t kConversionRoom = 513;

// Buffer holds the source image (and at least kConversionRoom bytes more
// than either field's DataSize) and, on true, Target's image. Texts come
// back whole from the conversion: the field holds DataSize bytes with the
// terminator (two bytes, for wide characters). False when the value does
// not convert.
inline bool ConvertToField(uint8_t SourceType, int32_t SourceSize, int32_t SourceDecimals,
                           const TFieldDefinition& Target, std::span<uint8_t> Buffer) {
  if (!ConvertFieldValue(SourceType, SourceSize, SourceDecimals, Target.DataType, Target.DataSize,
                         Target.DataDecimals, Buffer))
    return false;
  if (Target.DataType == kDataTypeString && Target.DataSize >= 2) {
    Buffer[Target.DataSize - 1u] = 0;
    Buffer[Target.DataSize - 2u] = 0;
  } else if (Target.DataType == kDataTypeString && Target.DataSize == 1) {
    Buffer[0] = 0;
  }
  return true;
}

}  // namespace kolvex
