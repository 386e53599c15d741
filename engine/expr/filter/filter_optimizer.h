// The filter optimiser: rates how far a cursor's indexes answer each node of
// a filter's condition tree, estimates what answering it costs, and reorders
// AND trees so that the cheapest condition is evaluated first.
//
// Ratings (TOptimizeLevel): olFull when index range scans alone answer the
// node, olPartial when they answer part of it, olNone when every record must
// be evaluated. Rating stores FOptimizeLevel, FOptimizeCount and
// FOptimizeCost in every node it rates.
//
// Units. Counts are records or keys (32-bit; sums saturate at the largest
// 32-bit value). Costs are bytes read (64-bit): reading n records one by one
// costs record size x n; an index range that yields n keys costs the key
// cost K(n) = key size x n + trunc(key size x n x f), f = 0.4 for an index
// without key compression and 0.3 for one with any. The record size is the
// table's physical record size and the record slots its physical records
// (PhysicalRecordsUsed, deleted slots included).
//
// Counts come from the index's lower-key counts: an index without key
// statistics counts 0 and its conditions cost 0, so that no rating walks the
// leaves. Rating counts on a view of the index each condition needs
// (TKeyRangeIndex): the cursor keeps its index and its position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/cursor/read/key_range_index.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// The slot of positions 0..index count whose first key field is FieldNum
// and, unless AnyIndex, whose case-insensitive flag equals IsCaseInsensitive
// (any flag serves a field that is not a string); of several, the one with
// the smallest key size, the lower position on equal sizes. None when none
// qualifies. The cursor's own index is not changed.
std::optional<uint8_t> FindIndexForFields(const TReadCursor& Cursor, uint16_t FieldNum,
                                          bool IsCaseInsensitive, bool AnyIndex);

// A column that an indexed condition reads, and the slot that answers it.
struct TIndexedColumn {
  const TExpToken* Column = nullptr;
  uint8_t Slot = 0;
};

// The column an indexed condition on Left reads, with the slot chosen for it
// (FindIndexForFields): Left itself when it is a column (an index whose case
// flag is BareColumnCaseFlag), or on a case-insensitive node
// (CaseInsensitiveNode) the column of an UPPER or LOWER of one column (a
// case-insensitive index). None when neither form has an index.
std::optional<TIndexedColumn> FindIndexForColumn(const TReadCursor& Cursor, const TExpToken* Left,
                                                 bool CaseInsensitiveNode, bool BareColumnCaseFlag);

// The estimated number of keys of Index that satisfy "column Operator
// constant". FieldToken's column is the index's first key field,
// whose definition gives the key's layout and type. PartialLength > 0
// compares that many leading characters of a string. A null ConstantToken
// stands for NULL, the lowest value. The two halves of <> keep NULL keys;
// every other range leaves them out where the range keys do
// (BuildRangeKeys); a <> over leading characters counts the record slots
// outside the equal keys.
int32_t GetOptimizationCount(TKeyRangeIndex& Index, TExpOperator Operator,
                             const TExpToken* FieldToken, const TExpToken* ConstantToken,
                             int32_t PartialLength);

// The estimated records of a full-text search for the words of WordBuffer
// (WordBufferSize bytes) in field FieldNum named FieldName, on the full-text
// index TextIndex (slot kTextIndexPos): the fewest keys of any search word's
// range; 0 when no word is left to look up (every one a stop word).
int32_t GetTextSearchOptimizationCount(TKeyRangeIndex& TextIndex, uint16_t FieldNum,
                                       const std::string& FieldName, const char* WordBuffer,
                                       int32_t WordBufferSize);

// Whether Token compares a TEXTSEARCH with a constant so that it holds
// exactly for the records the search finds: = TRUE or <> FALSE. The
// full-text index answers only these.
bool IsTextSearchTrueComparison(const TExpToken& Token);

// The text of a String constant (up to its first zero); empty when NULL.
std::string ConstantText(const TExpToken& Constant);

// Rates the tree below NextToken (with CalculateCosts also its counts and
// costs) and returns the root's level. The cursor's index and position stay
// as they are, also after an error.
TOptimizeLevel GetExpressionOptimizeLevel(TReadCursor& Cursor, TExpToken* NextToken,
                                          bool CalculateCosts);

// Rates the tree below NextToken, reorders its AND chains
// (RewriteExpression) and, when anything moved (Reordered), rates it again:
// the figures and the level are those GetExpressionOptimizeLevel gives the
// reordered tree, while no condition's keys are counted twice.
TOptimizeLevel RateAndReorderExpression(TReadCursor& Cursor, TExpToken* NextToken,
                                        bool CalculateCosts, bool& Reordered);

// Reorders the AND chains of the tree below NextToken so that the cheapest
// condition of each chain comes first, comparing costs when UseCosts, else
// ratings alone; keeps the tree's meaning and its parent links. True when
// anything moved: rate the tree again then, so that its figures match its
// shape. Reordering reads only the figures rating stored in the nodes; the
// cursor names the table whose filter is reordered.
bool RewriteExpression(TReadCursor& Cursor, TExpToken* NextToken, bool UseCosts);

// The cheapest leaf of the AND sub-tree NextToken, whose parent is
// UpperToken: an AND node's operands get it as their parent and its FLevel
// + 1 as theirs; any other node is the leaf itself.
TExpToken* GetSmallestCost(TExpToken* UpperToken, TExpToken* NextToken, bool UseCosts);

// The cheaper of two rated nodes: with UseCosts and different costs the
// lower cost, where the lower-cost node must be rated (or both unrated);
// otherwise the better rating; LeftToken on a tie.
TExpToken* CompareCosts(TExpToken* LeftToken, TExpToken* RightToken, bool UseCosts);

}  // namespace kolvex
