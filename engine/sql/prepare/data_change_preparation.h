// Preparation of INSERT, UPDATE and DELETE blocks: the target (the master
// table) opened live, each target column bound to a field of the target,
// each value typed and checked against its column, the WHERE condition
// verified. INSERT ... SELECT takes its values from the columns of its
// source query, which is prepared first.
//
// Errors: KOLVEX_SQLPARSE from the statement's verifier at the offending
// column or value; the table errors of opening the target pass unchanged.
// UPDATE and DELETE over more than one table raise KOLVEX_SQLEXEC: their
// joins are not built yet.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

void PrepareInsert(TDataQuery& Query);
void PrepareUpdate(TDataQuery& Query);
void PrepareDelete(TDataQuery& Query);

// Types the values of INSERT and UPDATE and checks them against their
// columns; run again at execution when `?` parameters got their types.
// INSERT ... VALUES names no column; the values of INSERT ... SELECT were
// typed with their query.
void VerifyUpdateValues(TDataQuery& Query);

}  // namespace kolvex
