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
// or BLOBs: a 32-bit length and the address of the value's bytes, which the
// images keep (so they must outlive the statement's execution).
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
#include <string>
#include <vector>

#include "engine/core/table_file/field_definition.h"

namespace kolvex {

class TParams;

inline constexpr std::size_t kLongestStringParam = 512;

struct TParamImages {
  std::vector<TFieldDefinition> Definitions;
  std::vector<uint8_t> ValueBuffer;
  // The bytes the BLOB images point at; a deque, so they never move.
  std::deque<std::string> BlobValues;

  // The definitions as a statement takes them.
  std::vector<const TFieldDefinition*> DefinitionList() const;
};

TParamImages BuildParamImages(const TParams& Params);

}  // namespace kolvex
