// Filters on conditions: a cursor's filter (filter.h) that judges a record by
// evaluating a condition tree, and builds its bitmap from index range scans
// where the optimiser found indexes, evaluating record by record elsewhere.
//
// Adding a filter from its text parses it (error KOLVEX_INVALIDFILTER with
// the parser's or verifier's message, line and column, in the context
// "filter expression"), types its columns against the table's own fields,
// and rewrites it into a filter tree (filter_tree.h); a failing AddFilter
// leaves no filter and no tree behind.
//
// Bitmaps. A node's bitmap is computed over the candidates the bitmap holds
// on entry: afterwards it agrees with the node on every candidate, while a
// record outside them may be set or not (an AND above restricts it again).
// The filter's bitmap thus agrees with the condition on every record the
// cursor started it from. Index switches made for scans are undone on every
// path, errors included.
//
// Evaluation: the filter's field callback is GetFilterFieldValue with the
// cursor as client data; a column's data source becomes the cursor, through
// which TEXTSEARCH finds the table's word parameters.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/filter.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

class TExpressionFilter final : public TFilter {
 public:
  // An inactive filter of Owner on the tree FilterTokens (owned and freed
  // with the filter when FreeTokens, also when this constructor raises),
  // with its text Expression (empty when given as a tree). The tree is
  // rated (with CalculateCosts its counts and costs too), reordered by the
  // optimiser and, when reordered, rated again; on a remote cursor it is
  // left as given, for the server to rate (olNone until it has).
  TExpressionFilter(TReadCursor& Owner, std::string Expression, TExpToken* FilterTokens,
                    bool FreeTokens, bool UseExisting, bool CalculateCosts);
  ~TExpressionFilter() override;
  TExpressionFilter(const TExpressionFilter&) = delete;
  TExpressionFilter& operator=(const TExpressionFilter&) = delete;

  const std::string& FilterExpr() const { return FFilterExpr; }
  TExpToken* FilterTokens() const { return FFilterTokens; }

  // Evaluates the tree on the record: true when its value is true.
  bool JudgeRecord(const uint8_t* RecordBuffer, int32_t RecordNumber) override;
  // Builds the bitmap from the candidates in it (UnderAnd: only its set
  // bits are candidates; else every record).
  void Update(bool UnderAnd) override;

  // Recomputes every constant of the tree that takes an outer value (its
  // parameter expression), evaluated with ClientData, FieldCallback and
  // LocaleID and without a record; RecordBuffer is not used.
  void ResetFilterExpression(const uint8_t* RecordBuffer, void* ClientData,
                             pEvaluateFieldCallback* FieldCallback, int32_t LocaleID);

  // Evaluates Node (a Boolean node of this filter's tree) on the record:
  // true when its value is true, NULL counting as false.
  bool EvaluateNode(TExpToken& Node, const uint8_t* RecordBuffer);

 private:
  bool FFreeFilterTokens;
  std::string FFilterExpr;
  TExpToken* FFilterTokens;
};

// Adds an inactive filter to Cursor (open) and returns its handle in
// FilterHandle.
// With FilterExpr (not null, not empty) the filter is the text's condition:
// parsed, typed against the table's fields, its comparisons normalised and
// rewritten into a filter tree with NoPartialMatch and CaseInsensitive;
// text after the first complete expression is ignored. Otherwise, with
// NextToken, that tree (owned by the filter when FreeTokens). Otherwise a
// callback filter of FilterCallBack with ClientData. Errors:
// KOLVEX_INTERNALLIMIT with kMaxFilters filters; KOLVEX_INVALIDFILTER for a
// text that does not parse or verify, "filter expression must be a boolean
// expression", or "invalid filter specified" without text, tree or callback.
void AddFilter(TReadCursor& Cursor, void* ClientData, const char* FilterExpr, TExpToken* NextToken,
               bool FreeTokens, pFilterFunction* FilterCallBack, bool UseExisting,
               bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch,
               int32_t& FilterHandle);

// The verifier's field callback of filters (ClientData: the cursor): types
// the column ExpToken names from the table's own field of that name (its
// number, type, subtype, size and decimals; the source alias cleared).
// False for a name the table lacks.
bool GetFilterFieldInfo(void* ClientData, TExpToken* ExpToken);

// Turns a comparison at the root of a verified condition (below any NOT
// nodes) whose column is on the right into one with the column on the left
// (5 < Qty becomes Qty > 5).
void NormalizeFilterCompare(TExpToken* ExpToken);
// Whether NormalizeFilterCompare leaves ExpToken as it is.
bool IsFilterCompareNormal(const TExpToken* ExpToken);

// The evaluator's field callback of filters (ClientData: the cursor): the
// column's value from the record image, its data source set to the cursor
// when it has none. A string takes its length + 1 as size; a BLOB is read
// whole (a memo zero-terminated, one byte more); a blank BLOB is size 0, a
// blank memo size 1 and empty. Always true.
bool GetFilterFieldValue(void* ClientData, const uint8_t* RecordBuffer, TExpToken* FieldToken);

// Lets the filter FilterHandle of Cursor recompute its outer values
// (TExpressionFilter::ResetFilterExpression), then rebuilds it, as
// TReadCursor::ResetFilter does. KOLVEX_NOSUCHFILTER for an unknown handle.
void ResetFilter(TReadCursor& Cursor, int32_t FilterHandle, const uint8_t* RecordBuffer,
                 void* ClientData, pEvaluateFieldCallback* FieldCallback, int32_t LocaleID);

}  // namespace kolvex
