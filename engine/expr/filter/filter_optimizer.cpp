// Rating, cost estimates and AND reordering of filter condition trees.
#include "engine/expr/filter/filter_optimizer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/read/key_range.h"
#include "engine/expr/range/index_range.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

// The sum is formed in 64 bits and then clamped, so two counts of 2000000000 give 2147483647
// instead of wrapping to a negative number that would look like the cheapest choice.
int32_t AddCounts(int32_t A, int32_t B) {
  const int64_t sum = int64_t{A} + int64_t{B};
  return static_cast<int32_t>(std::clamp<int64_t>(sum, 0, std::numeric_limits<int32_t>::max()));
}

// Saturates at the largest 64-bit value. The test subtracts B from the maximum rather than adding
// first, because the addition itself could overflow.
int64_t AddCosts(int64_t A, int64_t B) {
  if (B > 0 && A > std::numeric_limits<int64_t>::max() - B)
    return std::numeric_limits<int64_t>::max();
  return A + B;
}

// Accepts null. A true result also guarantees that both operands exist, so callers dereference
// them without testing again.
bool IsBinaryOperator(const TExpToken* Token, TExpOperator Operator) {
  return Token != nullptr && Token->FTokenType == etBINARY && Token->FTokenOperator == Operator &&
         Token->FLeftExpToken != nullptr && Token->FRightExpToken != nullptr;
}

bool IsConstant(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etCONST;
}

// The fewest keys of Index in any of Ranges; 0 for none.
int32_t SmallestRangeCount(TKeyRangeIndex& Index, const std::vector<TKeyRange>& Ranges) {
  // Without this exit an empty list would return the loop's starting value, the largest 32-bit
  // number, as its count.
  if (Ranges.empty()) return 0;
  int32_t smallest = std::numeric_limits<int32_t>::max();
  for (const TKeyRange& range : Ranges)
    smallest = std::min(smallest, CountKeysInRange(Index, range.Low.data(), range.High.data()));
  return smallest;
}

// Rates one tree for one cursor; each indexed condition counts on a view of
// the index that answers it.
class TTreeRating {
 public:
  // The members are initialized in the order of their declaration: FFullScanCost calls ReadCost,
  // which reads FCursor, and takes FRecordSlots, so both must stay declared before it.
  TTreeRating(TReadCursor& Cursor, bool CalculateCosts)
      : FCursor(Cursor),
        FCosts(CalculateCosts),
        FRecordSlots(std::max(Cursor.PhysicalRecordsUsed(), 0)),
        FFullScanCost(ReadCost(FRecordSlots)) {}

  TOptimizeLevel Rate(TExpToken& Token) {
    const bool andNode = IsBinaryOperator(&Token, eoAND);
    // The figures of an AND depend on how its operands combine, so an AND is neither recorded nor
    // looked up and is worked out anew in each pass.
    if (!andNode && FReuseFigures) {
      const auto known = std::find_if(FRated.begin(), FRated.end(),
                                      [&Token](const TRated& Each) { return Each.Node == &Token; });
      if (known != FRated.end()) {
        // Writes back the recorded figures over any demotion. The return skips everything below
        // the node, which fits the reordering: RewriteExpression also stops at the first node that
        // is not an AND.
        SetFigures(Token, known->Level, known->Count, known->Cost);
        return known->Level;
      }
    }
    const TOptimizeLevel level = RateNode(Token);
    // Recorded before control returns to the parent, because an AND above may overwrite these
    // figures in DemoteWhenCheaperToRead.
    if (!andNode) FRated.push_back({&Token, level, Token.FOptimizeCount, Token.FOptimizeCost});
    return level;
  }

  // Rates the tree again after its AND chains were reordered: a condition
  // that is not an AND moved whole (RewriteExpression only relinks whole
  // operands of the chains), so its figures are those it was rated with,
  // before an AND above demoted it; only the ANDs are combined anew.
  TOptimizeLevel RateReordered(TExpToken& Token) {
    // Set only after a complete first pass; until then FRated has no entries to reuse.
    FReuseFigures = true;
    return Rate(Token);
  }

 private:
  TOptimizeLevel RateNode(TExpToken& Token) {
    // A tree without a field is rated olFull but priced like a read of all record slots, so in an
    // AND it does not pass for an operand that narrows the records.
    if (!ExpTokenContainsField(&Token)) {
      SetFigures(Token, olFull, FRecordSlots, FFullScanCost);
      return olFull;
    }
    // The default is a full read. The methods called below overwrite it only once they have an
    // index, so their early returns leave the node as olNone with these figures.
    SetFigures(Token, olNone, FRecordSlots, FFullScanCost);
    switch (Token.FTokenType) {
      case etUNARY:
        if (Token.FLeftExpToken == nullptr) break;
        if (Token.FTokenOperator == eoNOT)
          RateNot(Token, *Token.FLeftExpToken);
        else if (Token.FTokenOperator == eoMINUS || Token.FTokenOperator == eoPLUS)
          RateSign(Token, *Token.FLeftExpToken);
        break;
      case etBINARY:
        if (IsComparisonOperator(Token.FTokenOperator))
          RateComparison(Token);
        else if (IsBinaryOperator(&Token, eoAND))
          RateAnd(Token, *Token.FLeftExpToken, *Token.FRightExpToken);
        else if (IsBinaryOperator(&Token, eoOR))
          RateOr(Token, *Token.FLeftExpToken, *Token.FRightExpToken);
        break;
      case etCOMPARE:
        RateRewrittenComparison(Token);
        break;
      case etEXTBINARY:
        if (Token.FTokenOperator == eoIN || Token.FTokenOperator == eoNOTIN)
          RateInList(Token);
        else if (Token.FTokenOperator == eoBETWEEN || Token.FTokenOperator == eoNOTBETWEEN)
          RateBetween(Token);
        break;
      default:
        break;
    }
    return Token.FOptimizeLevel;
  }

  // Bytes read to fetch Count records one by one.
  int64_t ReadCost(int32_t Count) const {
    return int64_t{FCursor.PhysicalRecordSize()} * std::max(Count, 0);
  }

  // K(Count) on Index.
  static int64_t KeyCost(const TKeyRangeIndex& Index, int32_t Count) {
    // The bytes of the keys plus four tenths, or three tenths when the index compresses its keys.
    // 100 keys of 20 bytes are 2000 bytes and cost 2800 uncompressed or 2600 compressed.
    // Multiplying before dividing keeps the tenths of small counts.
    const TIndexKeyDescription& index = Index.Description();
    const int64_t bytes = int64_t{index.FKeySize} * std::max(Count, 0);
    const int64_t tenths = index.FKeyCompressionType == kCompressionNone ? 4 : 3;
    return bytes + bytes * tenths / 10;
  }

  // Without costs only the level is kept; the figures are 0.
  void SetFigures(TExpToken& Token, TOptimizeLevel Level, int32_t Count, int64_t Cost) const {
    Token.FOptimizeLevel = Level;
    Token.FOptimizeCount = FCosts ? Count : 0;
    Token.FOptimizeCost = FCosts ? Cost : 0;
  }

  // The keys of Index that satisfy "Column Operator Constant"; 0 without
  // costs. Without key statistics they are counted along the leaves.
  int32_t CountKeys(TKeyRangeIndex& Index, TExpOperator Operator, const TExpToken& Column,
                    const TExpToken* Constant, int32_t PartialLength) const {
    // Counting may walk the index, and SetFigures would drop the result anyway when no costs are
    // wanted.
    if (!FCosts) return 0;
    return GetOptimizationCount(Index, Operator, &Column, Constant, PartialLength);
  }

  void SetIndexed(TExpToken& Token, const TKeyRangeIndex& Index, TOptimizeLevel Level,
                  int32_t Count, int64_t ExtraCost) const {
    SetFigures(Token, Level, Count, AddCosts(KeyCost(Index, Count), ExtraCost));
  }

  // NOT is at best olPartial, even over an operand rated olFull. It keeps the operand's count and
  // adds the reading of that many records: 100 records of 200 bytes under an operand costing 2800
  // make 22800.
  void RateNot(TExpToken& Token, TExpToken& Operand) {
    const TOptimizeLevel operand = Rate(Operand);
    SetFigures(Token, operand == olNone ? olNone : olPartial, Operand.FOptimizeCount,
               AddCosts(Operand.FOptimizeCost, ReadCost(Operand.FOptimizeCount)));
  }

  void RateSign(TExpToken& Token, TExpToken& Operand) {
    const TOptimizeLevel operand = Rate(Operand);
    SetFigures(Token, operand, Operand.FOptimizeCount, Operand.FOptimizeCost);
  }

  // TEXTSEARCH (constant words IN a text-indexed column) = TRUE: the
  // records that hold a key in every word's range of the full-text index.
  // Other comparisons of a search, and searches without a word left to look
  // up, are evaluated record by record.
  void RateTextSearchComparison(TExpToken& Token) {
    // RateComparison has already found a search in the left operand, so its arguments can be
    // fetched before the remaining tests.
    const TExpToken* search = Token.FLeftExpToken;
    const TExpToken* words = search->GetArgumentExpToken(0);
    const TExpToken* column = search->GetArgumentExpToken(1);
    if (!IsTextSearchTrueComparison(Token) || !IsConstant(words) || column == nullptr ||
        column->FTokenType != etFIELD || !FCursor.IsTextIndexField(column->FFieldNumber))
      return;
    TKeyRangeIndex textIndex(FCursor, kTextIndexPos);
    const std::string text = ConstantText(*words);
    const std::vector<TKeyRange> ranges =
        BuildTextSearchRanges(textIndex, column->FFieldNumber, column->FFieldName, text.data(),
                              static_cast<int32_t>(text.size()));
    if (ranges.empty()) return;
    // A passing record needs a key in every range, so the smallest range limits the result: words
    // with 500 and 12 keys give a count of 12.
    SetIndexed(Token, textIndex, olFull, FCosts ? SmallestRangeCount(textIndex, ranges) : 0, 0);
  }

  void RateComparison(TExpToken& Token) {
    const TExpToken* right = Token.FRightExpToken;
    // Tested first, and left by the return whatever the outcome, so that a search is never matched
    // against an ordinary index.
    if (TExpressionVerifier::IsTextSearchExpToken(Token.FLeftExpToken)) {
      RateTextSearchComparison(Token);
      return;
    }
    if (!IsConstant(right)) return;
    // The last argument is false, so a bare string column is matched only with a case-sensitive
    // index, whatever the node's own flag says.
    const std::optional<TIndexedColumn> indexed =
        FindIndexForColumn(FCursor, Token.FLeftExpToken, Token.FCaseInsensitive, false);
    if (!indexed) return;
    TKeyRangeIndex index(FCursor, indexed->Slot);
    SetIndexed(Token, index, olFull,
               CountKeys(index, Token.FTokenOperator, *indexed->Column, right, 0), 0);
  }

  // A <> over leading characters scans the equal keys and evaluates the
  // records it leaves, hence partial and the records' cost on top.
  void RateRewrittenComparison(TExpToken& Token) {
    const TExpToken* right = Token.FRightExpToken;
    if (!IsConstant(right)) return;
    // Unlike in RateComparison, the node's case flag also applies to a bare column here, so a
    // case-insensitive node can use a case-insensitive index without a function around the column.
    const std::optional<TIndexedColumn> indexed = FindIndexForColumn(
        FCursor, Token.FLeftExpToken, Token.FCaseInsensitive, Token.FCaseInsensitive);
    if (!indexed) return;
    TKeyRangeIndex index(FCursor, indexed->Slot);
    const int32_t count =
        CountKeys(index, Token.FTokenOperator, *indexed->Column, right, Token.FPartialLength);
    if (Token.FTokenOperator == eoNE && Token.FPartialLength > 0)
      SetIndexed(Token, index, olPartial, count, ReadCost(count));
    else
      SetIndexed(Token, index, olFull, count, 0);
  }

  // Argument 0 the column form, the others constants: the column and its
  // slot; none when not so.
  std::optional<TIndexedColumn> FindIndexForArguments(const TExpToken& Token,
                                                      std::size_t Count) const {
    // Count includes the column in argument 0, so IN passes 2 to demand at least one constant. A
    // single item that is not a constant rules the index out for the whole node.
    if (Token.ArgumentCount() < Count) return std::nullopt;
    for (std::size_t i = 1; i < Token.ArgumentCount(); ++i)
      if (!IsConstant(Token.GetArgumentExpToken(i))) return std::nullopt;
    return FindIndexForColumn(FCursor, Token.GetArgumentExpToken(0), Token.FCaseInsensitive, false);
  }

  void RateInList(TExpToken& Token) {
    const std::optional<TIndexedColumn> indexed = FindIndexForArguments(Token, 2);
    if (!indexed) return;
    TKeyRangeIndex index(FCursor, indexed->Slot);
    // The items are counted one by one and added up, = for IN and <> for NOT IN. Items with 10 and
    // 15 keys make 25; a value listed twice is counted twice.
    const TExpOperator itemOperator = Token.FTokenOperator == eoIN ? eoEQ : eoNE;
    int32_t count = 0;
    for (std::size_t i = 1; i < Token.ArgumentCount(); ++i)
      count = AddCounts(
          count, CountKeys(index, itemOperator, *indexed->Column, Token.GetArgumentExpToken(i), 0));
    SetIndexed(Token, index, olFull, count, 0);
  }

  void RateBetween(TExpToken& Token) {
    const std::optional<TIndexedColumn> indexed = FindIndexForArguments(Token, 3);
    if (!indexed || Token.ArgumentCount() != 3) return;
    TKeyRangeIndex index(FCursor, indexed->Slot);
    const TExpToken& column = *indexed->Column;
    // Each bound is counted as an open-ended range and the smaller count is taken, which is an
    // upper limit for BETWEEN and not the exact number. With keys 1 to 100, BETWEEN 40 AND 50
    // compares 61 with 50 and yields 50, though 11 keys match.
    const int32_t count = std::min(CountKeys(index, eoGE, column, Token.GetArgumentExpToken(1), 0),
                                   CountKeys(index, eoLE, column, Token.GetArgumentExpToken(2), 0));
    SetIndexed(Token, index, olFull, count, 0);
  }

  // Costly is read record by record over Cheap's records when that reads
  // fewer bytes than its own answer.
  void DemoteWhenCheaperToRead(TExpToken& Costly, const TExpToken& Cheap) const {
    // With 10 records of 200 bytes left by Cheap, reading them costs 2000. A Costly of 2800 is
    // then demoted to olNone with count 10 and cost 2000; one of 2000 or less stays as it is.
    const int64_t readCost = ReadCost(Cheap.FOptimizeCount);
    if (readCost >= Costly.FOptimizeCost) return;
    Costly.FOptimizeLevel = olNone;
    Costly.FOptimizeCount = Cheap.FOptimizeCount;
    Costly.FOptimizeCost = readCost;
  }

  void RateAnd(TExpToken& Token, TExpToken& Left, TExpToken& Right) {
    Rate(Left);
    Rate(Right);
    if (FCosts) {
      int64_t cost = Left.FOptimizeCost;
      if (Left.FOptimizeCost < Right.FOptimizeCost) {
        DemoteWhenCheaperToRead(Right, Left);
        // Added after the possible demotion, so the lowered cost is what counts: 280 on the left
        // and a right operand demoted from 2800 to 2000 make 2280.
        cost = AddCosts(Left.FOptimizeCost, Right.FOptimizeCost);
      } else if (Right.FOptimizeCost < Left.FOptimizeCost) {
        DemoteWhenCheaperToRead(Left, Right);
        cost = AddCosts(Left.FOptimizeCost, Right.FOptimizeCost);
      }
      // No more records can pass both operands than pass the more selective one.
      Token.FOptimizeCount = std::min(Left.FOptimizeCount, Right.FOptimizeCount);
      Token.FOptimizeCost = cost;
    }
    // Must follow the demotion, so that a demoted operand enters the combined level as olNone.
    Token.FOptimizeLevel = EvaluateAndOptimizeLevels(Left.FOptimizeLevel, Right.FOptimizeLevel);
  }

  void RateOr(TExpToken& Token, TExpToken& Left, TExpToken& Right) {
    Rate(Left);
    Rate(Right);
    Token.FOptimizeLevel = EvaluateOrOptimizeLevels(Left.FOptimizeLevel, Right.FOptimizeLevel);
    // When the combined level is olNone, the full-read figures set by RateNode stay in place.
    if (FCosts && Token.FOptimizeLevel != olNone) {
      Token.FOptimizeCount = AddCounts(Left.FOptimizeCount, Right.FOptimizeCount);
      Token.FOptimizeCost = AddCosts(Left.FOptimizeCost, Right.FOptimizeCost);
    }
  }

  // The figures each node other than an AND got from its own rating.
  struct TRated {
    // The node's address is the key of the record. It stays valid because reordering relinks the
    // nodes instead of copying their contents.
    const TExpToken* Node;
    TOptimizeLevel Level;
    int32_t Count;
    int64_t Cost;
  };

  TReadCursor& FCursor;
  const bool FCosts;
  const int32_t FRecordSlots;
  const int64_t FFullScanCost;
  std::vector<TRated> FRated;
  bool FReuseFigures = false;
};

}  // namespace

// Two forms of Left qualify: a bare column, matched by BareColumnCaseFlag, and, under a
// case-insensitive node, a function form whose argument 0 is the column, matched with a
// case-insensitive index. The Column returned points into the tree and owns nothing.
std::optional<TIndexedColumn> FindIndexForColumn(const TReadCursor& Cursor, const TExpToken* Left,
                                                 bool CaseInsensitiveNode,
                                                 bool BareColumnCaseFlag) {
  const auto indexedBy = [&](const TExpToken* Column,
                             bool IsCaseInsensitive) -> std::optional<TIndexedColumn> {
    const std::optional<uint8_t> slot =
        FindIndexForFields(Cursor, Column->FFieldNumber, IsCaseInsensitive, false);
    if (!slot) return std::nullopt;
    return TIndexedColumn{Column, *slot};
  };
  if (Left == nullptr) return std::nullopt;
  if (Left->FTokenType == etFIELD) return indexedBy(Left, BareColumnCaseFlag);
  if (CaseInsensitiveNode && TExpressionVerifier::IsUpperLowerFieldExpToken(Left))
    return indexedBy(Left->GetArgumentExpToken(0), true);
  return std::nullopt;
}

std::optional<uint8_t> FindIndexForFields(const TReadCursor& Cursor, uint16_t FieldNum,
                                          bool IsCaseInsensitive, bool AnyIndex) {
  TDataTable& table = *Cursor.DataTable();
  const TFieldDefinition* field = Cursor.GetPhysicalFieldDefinition(FieldNum);
  const bool isString = field != nullptr && field->DataType == kDataTypeString;
  int32_t best = -1;
  uint16_t bestKeySize = 0;
  // The last position is IndexCount() itself. The counter is wider than the slot number, since an
  // 8-bit one would wrap at 255 and might never end the loop.
  for (int32_t pos = 0; pos <= table.IndexCount(); ++pos) {
    const TIndexDefinition& index = table.GetIndexDefinition(static_cast<uint8_t>(pos));
    // Only the leading key field serves, because the keys of a later field do not lie together in
    // one range.
    if (index.KeyFieldCount == 0 || index.KeyFields[0] != FieldNum) continue;
    // The case setting matters for strings alone; AnyIndex waives it.
    if (!AnyIndex && isString && index.KeyCaseInsensitive != IsCaseInsensitive) continue;
    // The shortest key wins, as it makes the scan cheaper, and a tie keeps the lower position:
    // sizes 24, 12 and 12 at positions 0 to 2 choose position 1.
    if (best < 0 || index.KeySize < bestKeySize) {
      best = pos;
      bestKeySize = index.KeySize;
    }
  }
  if (best < 0) return std::nullopt;
  return static_cast<uint8_t>(best);
}

int32_t GetOptimizationCount(TKeyRangeIndex& Index, TExpOperator Operator, const TExpToken*,
                             const TExpToken* ConstantToken, int32_t PartialLength) {
  const TIndexKeyDescription& index = Index.Description();
  const TFieldDefinition& field = FirstKeyFieldDefinition(index);
  const bool isString = field.DataType == kDataTypeString;
  // A missing constant token is treated like a NULL constant.
  const bool isNull = ConstantToken == nullptr || ConstantToken->FIsNull;
  // Nothing sorts below NULL, and a non-string NULL is above nothing.
  if (isNull && (Operator == eoLT || (!isString && Operator == eoGT))) return 0;
  const std::vector<uint8_t> valueKey = EncodeValueKey(index, field, ConstantToken);
  const int32_t fieldKeySize = GetFieldKeySize(field);
  const auto countRange = [&](TExpOperator RangeOperator, bool KeepNulls) {
    // Each call works on its own copy of the encoded value, because BuildRangeKeys gets a writable
    // buffer and <> counts two ranges. Note that it takes the high key before the low one.
    std::vector<uint8_t> low = valueKey;
    std::vector<uint8_t> high(kKeyBufferSize);
    BuildRangeKeys(Index, RangeOperator, field.DataType, KeepNulls, isNull, high.data(), low.data(),
                   PartialLength, fieldKeySize);
    return CountKeysInRange(Index, low.data(), high.data());
  };
  if (!isNull && Operator == eoNE) {
    // For leading characters the range built for eoNE covers the equal keys, so it is subtracted
    // from the record slots: 1000 slots and 30 such keys leave 970. The floor of 0 covers an index
    // with more matching keys than slots.
    if (PartialLength > 0)
      return std::max(Index.Cursor().PhysicalRecordsUsed() - countRange(eoNE, true), 0);
    // A <> on the whole value is everything below plus everything above it: 400 and 570 keys make
    // 970.
    return AddCounts(countRange(eoLT, true), countRange(eoGT, true));
  }
  return countRange(Operator, false);
}

TOptimizeLevel GetExpressionOptimizeLevel(TReadCursor& Cursor, TExpToken* NextToken,
                                          bool CalculateCosts) {
  if (NextToken == nullptr) return olNone;
  return TTreeRating(Cursor, CalculateCosts).Rate(*NextToken);
}

TOptimizeLevel RateAndReorderExpression(TReadCursor& Cursor, TExpToken* NextToken,
                                        bool CalculateCosts, bool& Reordered) {
  Reordered = false;
  if (NextToken == nullptr) return olNone;
  // One rating object has to serve both passes, since the second takes its figures from the
  // records of the first.
  TTreeRating rating(Cursor, CalculateCosts);
  const TOptimizeLevel level = rating.Rate(*NextToken);
  // Reads the levels and costs that Rate has just stored in the nodes, so it cannot run earlier.
  // If it moves anything, the figures of the ANDs no longer fit their operands and are combined
  // again.
  Reordered = RewriteExpression(Cursor, NextToken, CalculateCosts);
  return Reordered ? rating.RateReordered(*NextToken) : level;
}

bool RewriteExpression(TReadCursor& Cursor, TExpToken* NextToken, bool UseCosts) {
  if (NextToken == nullptr) return false;
  NextToken->FLevel = 1;
  if (!IsBinaryOperator(NextToken, eoAND)) return false;
  // Each side yields its cheapest condition, found at whatever depth of nested ANDs it stands.
  TExpToken* left = GetSmallestCost(NextToken, NextToken->FLeftExpToken, UseCosts);
  TExpToken* right = GetSmallestCost(NextToken, NextToken->FRightExpToken, UseCosts);
  bool changed = false;
  // The cheapest leaf moves to the shallower of the two places, and its
  // side becomes the left operand.
  if (CompareCosts(left, right, UseCosts) == left) {
    if (right->FLevel < left->FLevel) {
      // The exchange puts the cheapest condition on the right side, and the swap then brings that
      // side to the left.
      ExchangeExpTokens(*left, *right);
      SwapExpTokenOperands(*NextToken);
      changed = true;
    }
  } else {
    // Here the cheapest condition is on the right. If the left one is shallower, exchanging the
    // two is enough: a AND (b AND c) with c cheapest becomes c AND (b AND a). Otherwise the sides
    // change places whole.
    if (left->FLevel < right->FLevel)
      ExchangeExpTokens(*left, *right);
    else
      SwapExpTokenOperands(*NextToken);
    changed = true;
  }
  // The operands are taken after the moves above. Both results are stored before they are
  // combined, because || between the calls would skip the right side once the left had changed.
  const bool leftChanged = RewriteExpression(Cursor, NextToken->FLeftExpToken, UseCosts);
  const bool rightChanged = RewriteExpression(Cursor, NextToken->FRightExpToken, UseCosts);
  return changed || leftChanged || rightChanged;
}

TExpToken* GetSmallestCost(TExpToken* UpperToken, TExpToken* NextToken, bool UseCosts) {
  NextToken->FUpperExpToken = UpperToken;
  // Anything but an AND counts as one condition and is returned whole, so the parts of an OR are
  // never moved out of it.
  if (!IsBinaryOperator(NextToken, eoAND)) return NextToken;
  for (TExpToken* operand : {NextToken->FLeftExpToken, NextToken->FRightExpToken})
    operand->FLevel = NextToken->FLevel + 1;
  // The compiler may evaluate the two searches in either order; each one writes only to its own
  // subtree, so the result is the same.
  return CompareCosts(GetSmallestCost(NextToken, NextToken->FLeftExpToken, UseCosts),
                      GetSmallestCost(NextToken, NextToken->FRightExpToken, UseCosts), UseCosts);
}

TExpToken* CompareCosts(TExpToken* LeftToken, TExpToken* RightToken, bool UseCosts) {
  const TOptimizeLevel left = LeftToken->FOptimizeLevel;
  const TOptimizeLevel right = RightToken->FOptimizeLevel;
  if (UseCosts && LeftToken->FOptimizeCost != RightToken->FOptimizeCost) {
    // A cheaper right operand does not win if it is olNone while the left one has a rating: 100
    // without an index loses to 500 with one.
    const bool rightRated = right != olNone || left == olNone;
    return RightToken->FOptimizeCost < LeftToken->FOptimizeCost && rightRated ? RightToken
                                                                              : LeftToken;
  }
  // Reached without costs or when they are equal. It relies on the level values rising from worse
  // to better, and a tie goes to the left, which avoids needless moves.
  return right > left ? RightToken : LeftToken;
}

// Gives the same estimate as RateTextSearchComparison, but on an index supplied by the caller;
// text that yields no range counts 0.
int32_t GetTextSearchOptimizationCount(TKeyRangeIndex& TextIndex, uint16_t FieldNum,
                                       const std::string& FieldName, const char* WordBuffer,
                                       int32_t WordBufferSize) {
  return SmallestRangeCount(
      TextIndex, BuildTextSearchRanges(TextIndex, FieldNum, FieldName, WordBuffer, WordBufferSize));
}

bool IsTextSearchTrueComparison(const TExpToken& Token) {
  const TExpToken* right = Token.FRightExpToken;
  // IsConstant also rules out a null right operand before its members are read, and the size test
  // protects the two-byte read below.
  if (Token.FTokenType != etBINARY ||
      !TExpressionVerifier::IsTextSearchExpToken(Token.FLeftExpToken) || !IsConstant(right) ||
      right->FIsNull || right->FDataType != kDataTypeBoolean || right->DataSize() < 2)
    return false;
  // Any nonzero 16-bit value is true, so the bytes 00 01, read as 256, count as true although the
  // first byte is zero.
  const bool value = GetLittleEndian<uint16_t>(std::span<const uint8_t>(right->Value(), 2), 0) != 0;
  // "<> FALSE" is accepted as the equivalent of "= TRUE".
  return (Token.FTokenOperator == eoEQ && value) || (Token.FTokenOperator == eoNE && !value);
}

std::string ConstantText(const TExpToken& Constant) {
  if (Constant.FIsNull || Constant.DataSize() <= 0) return {};
  const char* text = reinterpret_cast<const char*>(Constant.Value());
  // The text ends at the first zero byte or at the data size, whichever comes first, so a value
  // that fills its buffer needs no terminator: "cat" in 10 zero-padded bytes gives 3 characters.
  return std::string(text, strnlen(text, static_cast<std::size_t>(Constant.DataSize())));
}

}  // namespace kolvex
