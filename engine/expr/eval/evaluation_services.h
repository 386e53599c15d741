// What the evaluator asks of the objects a statement links into its trees:
// the cursor behind a node's FDataSource (a source table of a statement, or a
// cursor) and the sub-query behind an IN (SELECT ...) argument's
// FSourceObject. Those objects belong to the SQL engine, above this layer,
// which hands these routines to every evaluation of its trees. Without them
// (a filter's evaluation) a node has no usable data source: TEXTSEARCH is
// false, TEXTOCCURS and LASTAUTOINC are 0, a custom function names its
// column arguments by their alias, and IN (SELECT ...) finds no rows.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/token/exp_token.h"

namespace kolvex {

class TReadCursor;

struct TEvaluationServices {
  // The cursor behind DataSource (never null); null when it has no usable
  // one. TEXTSEARCH and TEXTOCCURS search with its word parameters, and a
  // custom function names column arguments by its table.
  TReadCursor* (*DataSourceCursor)(void* DataSource) = nullptr;
  // The last auto-increment value of the source table DataSource (never
  // null); false when DataSource is not a source table.
  bool (*DataSourceLastAutoIncID)(void* DataSource, int32_t& Value) = nullptr;
  // Filters the result of SubQuery (never null) for the current outer row
  // of the IN condition Condition and returns its record count.
  int64_t (*SubSelectRecordCount)(void* SubQuery, TExpToken& Condition) = nullptr;
};

}  // namespace kolvex
