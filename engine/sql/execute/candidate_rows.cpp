#include "engine/sql/execute/candidate_rows.h"

#include <cstring>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/table_file/data_file.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/filter/filter_tree.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/execute/field_values.h"

namespace kolvex {

void EvaluateOnSourceRows(const TDataQuery& Query, TExpToken* Tree) {
  EvaluateExpToken(Tree, nullptr, nullptr, Query.FLocaleID, ReadSourceFieldValue,
                   &SourceTableServices());
}

void ApplyWhereCondition(TDataQuery& Query, TExpToken*& ScanCondition) {
  ScanCondition = nullptr;
  if (!Query.FWhereExpressionTokens) return;
  TDataCursor& Master = *Query.MasterSourceTable()->DataCursor();
  TExpTokenHolder Normalized(CopyExpTokenTree(Query.FWhereExpressionTokens.get()));
  NormalizeFilterCompare(Normalized.get());
  TExpTokenHolder Tree = BuildFilterExpTokenTree(Normalized.get(), &Master, &GetFilterFieldValue,
                                                 true, false, Query.FLocaleID);
  if (Tree == nullptr) {
    ScanCondition = Query.FWhereExpressionTokens.get();
    return;
  }
  int32_t Handle = 0;
  AddFilter(Master, nullptr, nullptr, Tree.release(), true, nullptr, false, true, false, true,
            Handle);
  Master.ActivateFilter(Handle);
}

bool PassesScanCondition(const TDataQuery& Query, TExpToken* ScanCondition) {
  if (ScanCondition == nullptr) return true;
  EvaluateOnSourceRows(Query, ScanCondition);
  if (ScanCondition->FIsNull) return false;
  uint16_t Value = 0;
  std::memcpy(&Value, ScanCondition->Value(), sizeof Value);
  return Value != 0;
}

void TCandidateRows::ReadNextRow() {
  if (!FCursorOnNextRow) {
    FMaster.NextRecord();
    return;
  }
  FCursorOnNextRow = false;
  // Reading on would pass over the row the cursor stands on.
  if (FMaster.DataCursor()->GetCurrentRecord(FMaster.CurRecordBuffer(), false) != KOLVEX_NONE)
    FMaster.NextRecord();  // none: the read finds the end
  else if (FMaster.CurRecordBuffer()[0] != kRecordLive)
    FMaster.NextRecord();
}

TStatementProgress::TStatementProgress(const TDataQuery& Query)
    : FQuery(Query),
      FStep(Query.QueryStatement().DataDirectory()->DataSession().ProgressPercent()) {}

bool TStatementProgress::Report(int32_t Percent) {
  FLastReported = Percent;
  bool Abort = false;
  FQuery.QueryStatement().DoAbortProgress(static_cast<uint16_t>(Percent), Abort);
  return Abort;
}

}  // namespace kolvex
