// The filter on a condition: its rating at creation, its judge, the
// rebuild of its bitmap and the reset of its outer values.
#include "engine/expr/filter/expression_filter.h"

#include <span>
#include <utility>

#include "engine/core/base/byte_order.h"
#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/filter/filter_bitmap_builder.h"
#include "engine/expr/filter/filter_optimizer.h"
#include "engine/expr/filter/filter_tree.h"
#include "engine/expr/token/exp_token_tree.h"

namespace kolvex {

namespace {

// A filter's columns have the cursor as their data source
// (GetFilterFieldValue), through which TEXTSEARCH and TEXTOCCURS reach the
// table's word parameters.
TReadCursor* FilterDataSourceCursor(void* DataSource) {
  return static_cast<TReadCursor*>(DataSource);
}

constexpr TEvaluationServices kFilterServices{.DataSourceCursor = &FilterDataSourceCursor};

// Walks the whole tree depth first and overwrites, in place, each constant that has a parameter
// expression; other nodes keep their values. The parameter expression itself is evaluated, not
// walked.
void ResetConstants(TExpToken* Token, void* ClientData, pEvaluateFieldCallback* FieldCallback,
                    int32_t LocaleID) {
  if (Token == nullptr) return;
  if (Token->FTokenType == etCONST && Token->FParamExpToken != nullptr) {
    const TExpTokenHolder value = FoldConstantExpToken(*Token, *Token->FParamExpToken, nullptr,
                                                       LocaleID, FieldCallback, ClientData);
    // Only the value is taken over, so the node stays linked in the tree and keeps its parameter
    // expression for the next reset.
    Token->CopyValue(*value);
  }
  ResetConstants(Token->FLeftExpToken, ClientData, FieldCallback, LocaleID);
  ResetConstants(Token->FRightExpToken, ClientData, FieldCallback, LocaleID);
  // IN lists and BETWEEN hold their operands as arguments, not as left and right children, so
  // outer values there are reached only by this loop.
  for (TExpToken* argument : Token->FArgumentExpTokens)
    ResetConstants(argument, ClientData, FieldCallback, LocaleID);
}

}  // namespace

TExpressionFilter::TExpressionFilter(TReadCursor& Owner, std::string Expression,
                                     TExpToken* FilterTokens, bool FreeTokens, bool UseExisting,
                                     bool CalculateCosts)
    : TFilter(Owner, UseExisting),
      FFreeFilterTokens(FreeTokens),
      FFilterExpr(std::move(Expression)),
      FFilterTokens(FilterTokens) {
  // A remote cursor's server rates and reorders the condition it keeps.
  if (Owner.IsRemote()) return;
  // A constructor that throws never runs its own destructor, so an owned tree has to be freed here
  // before the error goes on.
  try {
    FOptimizeLevel = RateAndReorderExpression(Owner, FFilterTokens, CalculateCosts, FRewritten);
  } catch (...) {
    if (FFreeFilterTokens) FreeExpTokenTree(FFilterTokens);
    throw;
  }
}

TExpressionFilter::~TExpressionFilter() {
  if (FFreeFilterTokens) FreeExpTokenTree(FFilterTokens);
}

bool TExpressionFilter::JudgeRecord(const uint8_t* RecordBuffer, int32_t) {
  // Without a tree there is no condition, and every record passes.
  return FFilterTokens == nullptr || EvaluateNode(*FFilterTokens, RecordBuffer);
}

void TExpressionFilter::Update(bool UnderAnd) {
  // The builder only appends bounds, so those of the previous build must go first.
  FKeyBounds.clear();
  // With candidates 1, 2 and 3 and an index range holding 3 and 7, eoAND leaves 3, while
  // eoNOTDEFINED gives 3 and 7. A bitmap with no bit set on entry stays empty either way.
  if (FFilterTokens != nullptr)
    BuildBitmap(*this, FFilterBitmap, *FFilterTokens, UnderAnd ? eoAND : eoNOTDEFINED, FKeyBounds);
}

bool TExpressionFilter::EvaluateNode(TExpToken& Node, const uint8_t* RecordBuffer) {
  EvaluateExpToken(&Node, RecordBuffer, &FDataCursor, FDataCursor.LocaleID(), &GetFilterFieldValue,
                   &kFilterServices);
  // The NULL and size tests come before the read, so a value shorter than the 16-bit Boolean
  // counts as false. Bytes 01 00 read as 1, which is true.
  return !Node.FIsNull && Node.DataSize() >= 2 &&
         GetLittleEndian<uint16_t>(std::span<const uint8_t>(Node.Value(), 2), 0) != 0;
}

void TExpressionFilter::ResetFilterExpression(const uint8_t*, void* ClientData,
                                              pEvaluateFieldCallback* FieldCallback,
                                              int32_t LocaleID) {
  ResetConstants(FFilterTokens, ClientData, FieldCallback, LocaleID);
}

}  // namespace kolvex
