// Preparation of CREATE TABLE, ALTER TABLE and CREATE INDEX: the parsed
// column and index clauses become the field and index definitions the
// cursor's CreateTable, AlterTable and AddSecondaryIndex take
// (FFieldDefinitions, FIndexDefinitions, FIndexCount), and ALTER TABLE finds
// whether it changes anything at all (FStructureAltered).
//
// Index slots are filled in the order the index clauses stand in the text,
// so the first of them, a PRIMARY KEY or a column's UNIQUE, is the primary
// index. Index columns name fields by name, ignoring case, or the hidden
// RecordID and RecordHash.
//
// Errors: verifier errors (KOLVEX_SQLPARSE) at the offending clause: a
// duplicate added column, an unknown REDEFINE, DROP or index column, ADD of a
// primary key over a user-defined one; the database and cursor errors of
// binding and opening the target pass unchanged. A cursor opened here is
// closed again however preparation ends.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

void PrepareCreateTable(TDataQuery& Query);
void PrepareAlterTable(TDataQuery& Query);
void PrepareCreateIndex(TDataQuery& Query);

}  // namespace kolvex
