#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

// In-memory subset of the field definition; the stored record comes with the data file format.
struct TFieldDefinition {
  std::string FieldName;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Length = 0;       // declared length: characters, or bytes of the byte types
  uint8_t Decimals = 0;      // declared decimal places (BCD only)
  uint16_t DataSize = 0;     // bytes of the value image
  uint8_t DataDecimals = 0;  // decimal places of the value image
  uint16_t Offset = 0;       // position of the field's null flag in a record
};

}  // namespace kolvex
