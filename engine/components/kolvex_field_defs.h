// A table component's field definitions and their conversions to and from
// the engine's field definitions.
//
// The engine describes a field by a TFieldDefinition (data type, subtype,
// length, decimals, texts); the dataset layer by a TFieldType and a Size.
// ConvertFieldDefinition reads an engine definition into the dataset's
// values; every dataset over an engine cursor uses it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/table_file/field_definition.h"
#include "engine/sql/query/query_types.h"  // TFieldCharCase
#include "platform/dataset/field_types.h"

namespace kolvex {

// The dataset's values of an engine field definition. Size is the declared
// length of the string, byte and GUID types, the declared decimals of
// ftBCD, and 0 for every other type; DataType is ftUnknown for an engine
// type the dataset layer has no field for (the dataset then leaves the
// field out).
void ConvertFieldDefinition(const TFieldDefinition& FieldDefinition, int& FieldNo,
                            std::string& Name, uint8_t& Compression, TFieldCharCase& CharCase,
                            std::string& Description, std::string& Minimum, std::string& Maximum,
                            std::string& Default, bool& Required, int& Size,
                            TFieldType& DataType);

}  // namespace kolvex
