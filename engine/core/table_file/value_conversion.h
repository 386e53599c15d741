// The engine's one table of conversions between field data types, and the
// narrower conversion that folds a constant into a column's type.
//
// ConvertFieldValue serves CAST and every result assignment of the
// evaluator, text import and export, alter table, the SQL engine's column
// assignments and the dataset components' parameters.
//
// Texts are the engine's locale-independent forms (text_formats.h): dates
// yyyy-mm-dd, times hh:mm[:ss[.z]] on the 24-hour clock, timestamps "date
// time", booleans True/False, floats with "." as decimal separator. BCD text
// is the exception: it follows the decimal separator of the engine's current
// regional formats (TDataEngine::GetLocaleSettings), both ways, and its
// output has exactly SourceDecimals decimals.
//
// Images as in value_images.h; BCD results are written with precision 32 and
// TargetDecimals places.
//
// Errors: bad data never raises; ConvertFieldValue reports it by its false
// result. A buffer too small for the image it must hold raises
// KOLVEX_INTERNALLIMIT.
#pragma once

#include <cstdint>
#include <span>

namespace kolvex {

// Converts the value image in Buffer from SourceType to TargetType in place.
// Buffer holds the source image on entry (a String: at most SourceSize - 1
// characters up to its terminator) and the target image on return; callers
// give at least 513 bytes for values other than BLOBs. Text results are
// written whole, cut only where Buffer ends; cutting them to TargetSize is
// the caller's step. Returns false when the value does not convert; Buffer
// then holds the target's zero over TargetSize (for texts that do not parse:
// Date and Timestamp the day 1899-12-30, Time midnight, numbers 0, Boolean
// false, BCD all zero bytes).
//
// Rules beyond the plain ones: integer narrowing keeps the low bits and never
// clamps (70,000 to SmallInt is 4,464); floats and BCD values to integers
// truncate toward zero; a float to BCD rounds to the nearest Currency unit,
// halves to even; a Time to Timestamp takes today's date; a Timestamp to Date
// or Time rounds to the millisecond first. Same types convert to themselves
// (a String cut at TargetSize - 1 when that is shorter); Bytes and VarBytes
// keep their bytes for any target but BLOB; a BLOB source is left as it is.
bool ConvertFieldValue(uint8_t SourceType, int32_t SourceSize, int32_t SourceDecimals,
                       uint8_t TargetType, int32_t TargetSize, int32_t TargetDecimals,
                       std::span<uint8_t> Buffer);

// Writes the image of the constant Source (of SourceType) in TargetType to
// Target, limiting numbers to the target's range and setting Clamped when it
// had to (Clamped starts false). A BCD target gets TargetDecimals places.
// Pairs without a rule leave Target untouched. Target holds at least the
// target type's image size (34 bytes for BCD).
void CoerceConstantValue(uint8_t SourceType, const uint8_t* Source, uint8_t TargetType,
                         bool& Clamped, uint8_t* Target, int32_t TargetDecimals);

}  // namespace kolvex
