// A value image converted to the type of a field it is stored into: the
// engine's conversion table, then a text result cut to the field.
#pragma once

#include <algorithm>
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
// back whole from the conversion: they are cut to the field's Length
// characters and their terminator (a wide text's two bytes). False when
// the value does not convert.
inline bool ConvertToField(uint8_t SourceType, int32_t SourceSize, int32_t SourceDecimals,
                           const TFieldDefinition& Target, std::span<uint8_t> Buffer) {
  if (!ConvertFieldValue(SourceType, SourceSize, SourceDecimals, Target.DataType, Target.DataSize,
                         Target.DataDecimals, Buffer))
    return false;
  if (Target.DataType != kDataTypeString || Target.DataSize == 0) return true;
  // A narrow text of Length characters takes Length + 1 bytes, a wide one
  // 2 * Length + 1: its terminator is the last whole character's place.
  const std::size_t last = Target.DataSize - 1u;
  const std::size_t cut = Target.SubType == kSubTypeWideChar ? (last >= 2 ? last - 2 : 0) : last;
  std::fill(Buffer.begin() + static_cast<std::ptrdiff_t>(cut),
            Buffer.begin() + static_cast<std::ptrdiff_t>(Target.DataSize), uint8_t{0});
  return true;
}

}  // namespace kolvex
