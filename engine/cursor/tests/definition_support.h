// Field and index definitions written briefly, for tests that build table
// definitions by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"

namespace kolvex::testing {

// Builds definitions from the few values a test cares about and leaves the other members at their
// defaults. Offsets and data sizes are not worked out, so tests that need them must set them.
inline TFieldDefinition Field(uint16_t FieldNum, const std::string& Name, uint8_t DataType,
                              uint8_t SubType = 0, uint16_t Length = 0) {
  TFieldDefinition field;
  field.FieldNum = FieldNum;
  field.FieldName = Name;
  field.DataType = DataType;
  field.SubType = SubType;
  field.Length = Length;
  return field;
}

inline TIndexDefinition Index(const std::string& Name, std::vector<uint16_t> Keys, bool Unique) {
  TIndexDefinition index;
  index.IndexName = Name;
  index.KeyUnique = Unique;
  // Fills KeyFields from the front, in the order given; the list must fit, since its length is not
  // checked.
  std::copy(Keys.begin(), Keys.end(), index.KeyFields.begin());
  return index;
}

}  // namespace kolvex::testing
