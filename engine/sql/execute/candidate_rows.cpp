/*
 * Evaluates expression trees over the source tables' current records, moves the candidate row loop
 * on by one row combination, and hands progress percentages to the statement's callback, whose
 * abort answer travels back to the loop.
 */
#include "engine/sql/execute/candidate_rows.h"

#include <cstring>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/table_file/data_file.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/sql/query/field_values.h"

namespace kolvex {

void EvaluateOnSourceRows(const TDataQuery& Query, TExpToken* Tree) {
  EvaluateExpToken(Tree, nullptr, nullptr, Query.FLocaleID, ReadSourceFieldValue,
                   &SourceTableServices());
}

bool TCandidateRows::ReadNextRow() {
  if (!FCursorOnNextRow) return FMaster.NextRecordRead();
  FCursorOnNextRow = false;
  // Reading on would pass over the row the cursor stands on.
  return FMaster.RefreshRecordRead();
}

TStatementProgress::TStatementProgress(const TDataQuery& Query)
    : FQuery(Query),
      FStep(Query.QueryStatement().DataDirectory()->DataSession().ProgressPercent()) {}

// The percentage is remembered before the callback runs: with a step of 5, a report at 12 makes
// the next one due at 17.
bool TStatementProgress::Report(int32_t Percent) {
  FLastReported = Percent;
  bool Abort = false;
  FQuery.QueryStatement().DoAbortProgress(static_cast<uint16_t>(Percent), Abort);
  return Abort;
}

}  // namespace kolvex
