// The plan sections that frame a block's execution: the header with the
// statement's text, the tables involved, how the result set is generated,
// and the footer with the rows affected and the time taken. A block that
// feeds another (an IN sub-query, a set operand) has its header and footer
// between rules of "-", its header naming it "Sub-query" or by its set
// operation ("UNION ALL query"), and no rows-affected line. The sections
// written while conditions are placed and joins run are their deciders'
// (where_conditions.h, join.h).
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

// The engine's version as the plan names it.
inline constexpr char kPlanEngineVersion[] = "4.36 Build 1";

void WritePlanHeader(TDataQuery& Query);
void WriteTablesInvolved(TDataQuery& Query);
void WriteResultSetGeneration(TDataQuery& Query);
void WritePlanFooter(TDataQuery& Query);

}  // namespace kolvex
