// The result of a SELECT block. A canned result is a table of its own, the
// result table, which execution empties and fills: in the session's private
// directory under a temporary name, or the INTO table named by the
// statement. A live result is the master table's own cursor, presented
// through a field map that shows the select list.
//
// The same OpenResultDirectory binds the target table of the table-level
// statements, which is named in the same field (FResultTableName).
//
// Errors: the database and table errors of the core and the cursor (missing
// directory, table in use, password) pass unchanged; a failure leaves no
// password added to the session.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

// Opens the database of the result or target table (FResultDataDirectory,
// one use held until the block goes) and creates the closed cursor
// FCannedResultTable with its table name.
void OpenResultDirectory(TDataQuery& Query);

// Builds the field and index definitions of a canned result from the
// prepared result columns and creates the table, left open and exclusive in
// FCannedResultTable, which becomes FResultTable.
void CreateResultTable(TDataQuery& Query);

// Installs the select list as the field map of the master table's cursor.
void SetLiveFieldMapping(TDataQuery& Query);

}  // namespace kolvex
