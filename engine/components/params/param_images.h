// The engine's positional form of a parameter list, as a statement takes
// its `?` values: one field definition per parameter, in list order, and one
// value buffer holding at each definition's Offset a null flag (1 = value
// present) and then the DataSize bytes of the value's image.
//
// Images by parameter type: 2 bytes for small integers, words and Booleans
// (1 or 0); 4 for integers, dates (day number, 0001-01-01 = 1) and times
// (milliseconds since midnight); 8 for floats, currencies, timestamps
// (milliseconds as a double) and large integers; 34 for BCD (4 decimals);
// the bytes of a byte array; a string's 8-bit text and a terminating zero.
// BLOB types, and strings longer than kLongestStringParam, are sent as memos
// or BLOBs: a 32-bit length and the address of the value's bytes at the full
// width of an address (kBlobParamImageSize), which the images keep (so they
// must outlive the statement's execution).
//
// Null flag: a NULL parameter is 0; so is a string (engine type 1) whose text
// is empty once its trailing blanks are gone, except a fixed-width one.
//
// Errors: a parameter of no type raises EDatabaseError "Field '%s' is of an
// unknown type", one of a type the engine has no form for "Field '%s' is of
// an unsupported type" (the parameter's name in both). Sizes and offsets
// are 16-bit: a list whose buffer would pass 65,535 bytes raises
// "Parameter '%s' does not fit in the parameter buffer" at the first
// parameter past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "platform/dataset/field_types.h"

namespace kolvex {

class TParam;
class TParams;

inline constexpr std::size_t kLongestStringParam = 512;
// A BLOB image: the 32-bit length, then the address of the bytes.
inline constexpr uint16_t kBlobParamImageSize = sizeof(int32_t) + sizeof(const char*);

struct TParamEngineType {
  uint8_t DataType;
  uint8_t SubType;
};

// The engine's type of a parameter type; 0 for a type the engine has none for.
TParamEngineType EngineTypeOfFieldType(TFieldType FieldType);
// The parameter type of an engine type and subtype, ftUnknown when none.
TFieldType FieldTypeOfEngineType(uint8_t DataType, uint8_t SubType);
// ftBlob .. ftTypedBinary (memos included) and the server BLOB types.
bool IsBlobParamType(TFieldType FieldType);

struct TParamImages {
  std::vector<TFieldDefinition> Definitions;
  std::vector<uint8_t> ValueBuffer;
  // The bytes the BLOB images point at; a deque, so they never move.
  std::deque<std::string> BlobValues;

  // The definitions as a statement takes them.
  std::vector<const TFieldDefinition*> DefinitionList() const;
};

// Params in order; each entry is the parameter whose type and value go.
TParamImages BuildParamImages(std::span<const TParam* const> Params);
TParamImages BuildParamImages(const TParams& Params);

// Param takes the name, type and value of the engine's parameter Definition
// over ValueBuffer (cleared when its null flag is 0). A BLOB's bytes are read
// through the reference of its image. Raises EDatabaseError "Invalid value
// of parameter '%s'" when the image is shorter than its type needs or a
// BLOB image has a negative length or no bytes.
void LoadParamFromImage(TParam& Param, const TFieldDefinition& Definition,
                        const uint8_t* ValueBuffer);
// Param's value from the Size bytes of a value image of Param's type.
void ReadParamImage(TParam& Param, const uint8_t* Image, std::size_t Size);

}  // namespace kolvex
