// How a running statement gives its expressions the values they read: a
// column of a source table from that table's current record, a column of
// the result from a result record, and the services that link column nodes
// to their source tables.
#pragma once

#include <cstdint>

#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// The evaluator's field callback for columns of source tables (the node's
// data source is its TSourceTable): the value from that table's current
// record buffer. RecordBuffer and ClientData are not used.
bool ReadSourceFieldValue(void* ClientData, const uint8_t* RecordBuffer, TExpToken* FieldToken);

// The evaluator's field callback for columns of a result record
// (ClientData: the result cursor; FFieldNumber: the result column).
bool ReadResultFieldValue(void* ClientData, const uint8_t* RecordBuffer, TExpToken* FieldToken);

// The services of statement objects for the evaluator: the cursor behind a
// source table.
const TEvaluationServices& SourceTableServices();

}  // namespace kolvex
