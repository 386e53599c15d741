// Aggregate arithmetic on result records. While rows are folded, an
// aggregate's result column holds its running state: SUM and RUNSUM the
// sum, AVG the sum with the count of values in its hidden count column,
// STDDEV the sum of squares with the sum and count in its hidden columns,
// MIN and MAX the value so far, COUNT the count, LIST the joined texts (a
// memo, whose value stays open in the record while rows are folded).
// Values are the images of the columns' own types: SMALLINT and WORD sum
// as INTEGER, INTEGER as LARGEINT, BCD through currency (four decimals,
// exact), dates, times and timestamps as their numbers.
#pragma once

#include <cstdint>
#include <span>

#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/token/exp_token.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

class TDataCursor;

// Stores a non-null value of a row into the aggregate column Field of
// Record as the row's contribution: COUNT 1 (a NULL value counts 0, written
// by the caller, so that a count is never NULL), AVG and STDDEV with their
// hidden columns, any other the value in the column's type. Value is
// converted in place.
void StoreAggregateValue(TDataCursor& Result, const TResultField& Field, uint8_t* Record,
                         TExpToken& Value);

// Value's image converted in its own buffer to DataType, Size and Decimals,
// for the result column Field. A value that does not convert raises
// KOLVEX_SQLEXEC naming the column and the value, rather than storing what
// the buffer happens to hold.
std::span<uint8_t> ConvertForColumn(TExpToken& Value, const TResultField& Field, uint8_t DataType,
                                    int32_t Size, uint8_t Decimals);

// Writes Length bytes as the whole value of the BLOB column FieldNum of
// Record, opened for writing; the value stays open for the record's append
// or modification, after which the caller gives it back (CancelAllBlobs).
void WriteBlobColumn(TDataCursor& Result, uint16_t FieldNum, uint8_t* Record, const void* Bytes,
                     int32_t Length);
// The bytes a value stores in a BLOB: a text without its terminator.
int32_t BlobValueLength(const TExpToken& Value);

// Folds the aggregate columns of Row into Accumulator (both result records
// of Query's result cursor).
void AccumulateAggregates(const TDataQuery& Query, uint8_t* Row, uint8_t* Accumulator);

// AVG and STDDEV columns of Record take their final values from their
// hidden columns.
void FinalizeAggregates(const TDataQuery& Query, uint8_t* Record);

// RUNSUM columns over the rows of the result in its primary order: each
// row takes the sum of its own value and those before it.
void AddRunningSums(const TDataQuery& Query);

}  // namespace kolvex
