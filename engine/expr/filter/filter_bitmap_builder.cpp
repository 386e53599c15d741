// A filter's bitmap, node by node: comparisons, IN lists and BETWEEN of an
// indexed column as key range scans of the index the optimiser chose, word
// searches as scans of the full-text index, AND, OR and NOT as bitmap
// arithmetic, and every node rated olNone by evaluating it on each
// candidate record. Scans walk their index through a view of it
// (TKeyRangeIndex): the cursor stays on its own index and position.
//
// Scans give exactly the records whose keys lie in a range, whatever the
// candidates were; a range that holds candidates rather than matches (a
// text prefix under a table locale, a word search under one) is confirmed
// by evaluating the node on each record it found.
//
// A comparison under an AND whose range holds most of the index (a broad
// criterion) is answered from the other side: the keys below and above its
// range are walked and their records taken out of the candidates, so that
// a criterion changed to a broad value costs the few records it leaves out,
// not a walk of most of the index.
#include "engine/expr/filter/filter_bitmap_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/read/key_range.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/filter/filter_optimizer.h"
#include "engine/expr/range/index_range.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {

namespace {

class TBitmapBuilder {
 public:
  TBitmapBuilder(TExpressionFilter& Filter, std::vector<TFilterKeyBound>& KeyBounds)
      : FFilter(Filter), FCursor(Filter.DataCursor()), FKeyBounds(KeyBounds) {}

  void Build(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    // Only a node reached through ANDs alone bounds what passes the whole
    // condition; below any other operator its range says nothing of it.
    const bool onAndPath = FOnAndPath;
    FNodeBounds = onAndPath;
    FNodeOverMostRecords = Upper == eoAND && MostRecordsMeet(Node);
    FOnAndPath = onAndPath && Node.FTokenType == etBINARY && Node.FTokenOperator == eoAND;
    Dispatch(Bitmap, Node, Upper);
    FOnAndPath = onAndPath;
  }

 private:
  void Dispatch(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    int32_t firstCandidate = 0;
    if (!Bitmap.NextBitSet(firstCandidate)) return;
    if (!ExpTokenContainsField(&Node)) {
      BuildConstant(Bitmap, Node, Upper);
      return;
    }
    switch (Node.FTokenType) {
      case etUNARY:
        BuildUnary(Bitmap, Node, Upper);
        return;
      case etBINARY:
        // An AND judged record by record goes side by side when a side may
        // have its records kept, so that it is not judged again; otherwise
        // one pass judges both.
        if (Node.FOptimizeLevel == olNone &&
            (Node.FTokenOperator != eoAND || !(DependsOnRecordAlone(Node.FLeftExpToken) ||
                                               DependsOnRecordAlone(Node.FRightExpToken))))
          break;
        if (Node.FTokenOperator == eoAND && Node.FLeftExpToken && Node.FRightExpToken)
          BuildAnd(Bitmap, *Node.FLeftExpToken, *Node.FRightExpToken);
        else if (Node.FTokenOperator == eoOR && Node.FLeftExpToken && Node.FRightExpToken)
          BuildOr(Bitmap, *Node.FLeftExpToken, *Node.FRightExpToken, Upper);
        else if (IsComparisonOperator(Node.FTokenOperator))
          BuildComparison(Bitmap, Node, Upper);
        else
          break;
        return;
      case etCOMPARE:
        if (Node.FOptimizeLevel == olNone) break;
        BuildRewrittenComparison(Bitmap, Node, Upper);
        return;
      case etEXTBINARY:
        if (Node.FOptimizeLevel == olNone) break;
        if (Node.FTokenOperator == eoIN || Node.FTokenOperator == eoNOTIN)
          BuildInList(Bitmap, Node, Upper);
        else if (Node.FTokenOperator == eoBETWEEN || Node.FTokenOperator == eoNOTBETWEEN)
          BuildBetween(Bitmap, Node, Upper);
        else
          break;
        return;
      default:
        // A column, a function or a constant with columns reaches here only
        // in a tree handed over whole; a Boolean one is judged record by
        // record, others leave the candidates as they are.
        if (Node.FDataType != kDataTypeBoolean) return;
        break;
    }
    Evaluate(Bitmap, Node, Upper);
  }

  // Judges the candidates (Upper AND) or every record by Node's value; a
  // node whose value depends on the record alone through the table's kept
  // sets, named by its packed tree.
  void Evaluate(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    const auto judge = [this, &Node](const uint8_t* RecordBuffer, int32_t) {
      return FFilter.EvaluateNode(Node, RecordBuffer);
    };
    if (!DependsOnRecordAlone(&Node)) {
      FCursor.EvaluateFilterRecords(Bitmap, judge, Upper == eoAND);
      return;
    }
    const int32_t size = PackExpTokenTree(&Node, FPackedNode);
    FCursor.EvaluateKeptFilterRecords(
        Bitmap, std::span<const uint8_t>(FPackedNode.data(), static_cast<std::size_t>(size)), judge,
        Upper == eoAND);
  }

  // How a node's own records meet its bitmap: under an AND they cut the
  // candidates it holds, elsewhere they take its place.
  static TScanMerge MergeUnder(TExpOperator Upper) {
    return Upper == eoAND ? TScanMerge::Keep : TScanMerge::Take;
  }

  // The rating found most record slots in Node's index range.
  bool MostRecordsMeet(const TExpToken& Node) const {
    return int64_t{Node.FOptimizeCount} * 2 > int64_t{FCursor.PhysicalRecordsUsed()};
  }

  // Whether a node's value is fixed by the record it is judged on: stored
  // columns of the table, literals and operators only. A function (the
  // clock, a random number, the program's own), a computed column, a
  // sub-select or a value supplied from outside (an outer row, a parameter)
  // may differ between two builds.
  bool DependsOnRecordAlone(const TExpToken* Node) const {
    if (Node == nullptr) return true;
    switch (Node->FTokenType) {
      case etUNARY:
      case etBINARY:
      case etCOMPARE:
      case etEXTBINARY:
      case etTUPLE:
        break;
      case etFIELD: {
        if (Node->FFieldName.empty() || Node->FFieldName == "*") return false;
        const TFieldDefinition* field = FCursor.GetPhysicalFieldDefinition(Node->FFieldNumber);
        if (field == nullptr || field->ExpressionField) return false;
        break;
      }
      case etCONST:
        if (Node->FParamExpToken != nullptr) return false;
        break;
      default:
        return false;
    }
    if (!DependsOnRecordAlone(Node->FLeftExpToken) || !DependsOnRecordAlone(Node->FRightExpToken))
      return false;
    return std::all_of(
        Node->FArgumentExpTokens.begin(), Node->FArgumentExpTokens.end(),
        [this](const TExpToken* Argument) { return DependsOnRecordAlone(Argument); });
  }

  // Runs Scan on the index that answers a condition on Left (for Node,
  // FindIndexForColumn). A node the rating took for indexed but no index
  // serves now (the indexes changed since) is evaluated record by record.
  template <class TScan>
  void ScanOrEvaluate(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper,
                      const TExpToken* Left, bool BareColumnCaseFlag, TScan Scan) {
    const std::optional<TIndexedColumn> indexed =
        FindIndexForColumn(FCursor, Left, Node.FCaseInsensitive, BareColumnCaseFlag);
    if (!indexed) {
      Evaluate(Bitmap, Node, Upper);
      return;
    }
    TKeyRangeIndex index(FCursor, indexed->Slot);
    Scan(index);
  }

  // Bits set on live records only: a set of every record, or an inverted
  // one, holds deleted slots.
  void SetEveryLiveRecord(TDataBitmap& Bitmap) {
    Bitmap.SetBits();
    FCursor.ClearDeletedRecordBits(Bitmap);
  }
  void InvertOverLiveRecords(TDataBitmap& Bitmap) {
    Bitmap.NotBits();
    FCursor.ClearDeletedRecordBits(Bitmap);
  }

  void BuildConstant(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    if (!FFilter.EvaluateNode(Node, nullptr))
      Bitmap.ClearBits();
    else if (Upper != eoAND)
      SetEveryLiveRecord(Bitmap);
  }

  void BuildUnary(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    const bool isNot = Node.FTokenOperator == eoNOT;
    if (Node.FLeftExpToken == nullptr ||
        (!isNot && Node.FTokenOperator != eoMINUS && Node.FTokenOperator != eoPLUS))
      return;
    if (Node.FOptimizeLevel == olNone) {
      Evaluate(Bitmap, Node, Upper);
      return;
    }
    TDataBitmap operand;
    operand.Assign(Bitmap);
    Build(operand, *Node.FLeftExpToken, isNot ? eoNOT : Node.FTokenOperator);
    if (isNot) InvertOverLiveRecords(operand);
    MergeScannedRecords(Bitmap, operand, MergeUnder(Upper));
  }

  // The right operand only considers what passed the left one. Each side
  // cuts the candidates in place, so the chain copies none of them.
  void BuildAnd(TDataBitmap& Bitmap, TExpToken& Left, TExpToken& Right) {
    Build(Bitmap, Left, eoAND);
    Build(Bitmap, Right, eoAND);
  }

  void BuildOr(TDataBitmap& Bitmap, TExpToken& Left, TExpToken& Right, TExpOperator Upper) {
    TDataBitmap left;
    left.Assign(Bitmap);
    Build(left, Left, eoOR);
    TDataBitmap right;
    right.SetBitCount(Bitmap.BitCount());
    right.SetBits();
    Build(right, Right, eoOR);
    right.OrBits(left);
    MergeScannedRecords(Bitmap, right, MergeUnder(Upper));
  }

  void BuildComparison(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    if (TExpressionVerifier::IsTextSearchExpToken(Node.FLeftExpToken)) {
      BuildTextSearch(Bitmap, Node, Upper);
      return;
    }
    ScanOrEvaluate(Bitmap, Node, Upper, Node.FLeftExpToken, false, [&](TKeyRangeIndex& Index) {
      CompareBitmap(Index, Bitmap, &Node, Node.FTokenOperator, 0, Node.FRightExpToken,
                    MergeUnder(Upper));
    });
  }

  void BuildRewrittenComparison(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    ScanOrEvaluate(Bitmap, Node, Upper, Node.FLeftExpToken, Node.FCaseInsensitive,
                   [&](TKeyRangeIndex& Index) {
                     CompareBitmap(Index, Bitmap, &Node, Node.FTokenOperator, Node.FPartialLength,
                                   Node.FRightExpToken, MergeUnder(Upper));
                   });
  }

  void BuildInList(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    if (Node.ArgumentCount() < 2) {
      Evaluate(Bitmap, Node, Upper);
      return;
    }
    const bool in = Node.FTokenOperator == eoIN;
    ScanOrEvaluate(Bitmap, Node, Upper, Node.GetArgumentExpToken(0), false,
                   [&](TKeyRangeIndex& Index) {
                     TDataBitmap result;
                     for (std::size_t i = 1; i < Node.ArgumentCount(); ++i) {
                       TDataBitmap item;
                       item.Assign(Bitmap);
                       CompareBitmap(Index, item, nullptr, in ? eoEQ : eoNE, 0,
                                     Node.GetArgumentExpToken(i), TScanMerge::Take);
                       if (i == 1)
                         result.Assign(item);
                       else if (in)
                         result.OrBits(item);
                       else
                         result.AndBits(item);
                     }
                     MergeScannedRecords(Bitmap, result, MergeUnder(Upper));
                   });
  }

  void BuildBetween(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    if (Node.ArgumentCount() != 3) {
      Evaluate(Bitmap, Node, Upper);
      return;
    }
    ScanOrEvaluate(Bitmap, Node, Upper, Node.GetArgumentExpToken(0), false,
                   [&](TKeyRangeIndex& Index) {
                     BetweenBitmap(Index, Bitmap, Node.FTokenOperator, Node.GetArgumentExpToken(2),
                                   Node.GetArgumentExpToken(1), MergeUnder(Upper));
                   });
  }

  // TEXTSEARCH (...) = TRUE: the records with a key in every search word's
  // range of the full-text index. Under a table locale a word's range may
  // hold words that match no search word's letters exactly, so each record
  // found is confirmed.
  void BuildTextSearch(TDataBitmap& Bitmap, TExpToken& Node, TExpOperator Upper) {
    const TExpToken& search = *Node.FLeftExpToken;
    const TExpToken* words = search.GetArgumentExpToken(0);
    const TExpToken* column = search.GetArgumentExpToken(1);
    bool scanned = false;
    if (IsTextSearchTrueComparison(Node) && words != nullptr && column != nullptr &&
        column->FTokenType == etFIELD && FCursor.IsTextIndexField(column->FFieldNumber)) {
      TKeyRangeIndex textIndex(FCursor, kTextIndexPos);
      scanned = TextSearchBitmap(textIndex, Bitmap, column->FFieldNumber, ConstantText(*words),
                                 column->FFieldName, MergeUnder(Upper));
    }
    if (!scanned)
      Evaluate(Bitmap, Node, Upper);
    else if (FCursor.LocaleID() != 0)
      Evaluate(Bitmap, Node, eoAND);
  }

  // The records with a key in every word's range of TextIndex, merged into
  // Bitmap; false, Bitmap unchanged, when no word is left to look up.
  bool TextSearchBitmap(TKeyRangeIndex& TextIndex, TDataBitmap& Bitmap, uint16_t FieldNum,
                        const std::string& Text, const std::string& FieldName, TScanMerge Merge) {
    const std::vector<TKeyRange> ranges = BuildTextSearchRanges(
        TextIndex, FieldNum, FieldName, Text.data(), static_cast<int32_t>(Text.size()));
    if (ranges.empty()) return false;
    TDataBitmap result;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      TDataBitmap word;
      ScanRange(TextIndex, ranges[i].Low, ranges[i].High, i == 0 ? result : word);
      if (i > 0) result.AndBits(word);
    }
    MergeScannedRecords(Bitmap, result, Merge);
    return true;
  }

  // What a scan's range is to the node being built: a part of its records,
  // or all of them (the range then bounds the filter when the node is on
  // the condition's AND path), which Into's candidates may then keep by
  // losing the records outside the range (ClearOutsideRange).
  enum class TScanUse { Part, Whole, WholeOfCandidates };

  void ScanRange(TKeyRangeIndex& Index, const std::vector<uint8_t>& Low,
                 const std::vector<uint8_t>& High, TDataBitmap& Into, TScanUse Use = TScanUse::Part,
                 TScanMerge Merge = TScanMerge::Take) {
    Into.SetBitCount(FCursor.PhysicalRecordsUsed());
    if (Use == TScanUse::WholeOfCandidates && FNodeOverMostRecords)
      ClearOutsideRange(Index, Low, High, Into);
    else
      ScanKeyRange(Index, Low.data(), High.data(), Into, Merge);
    if (Use != TScanUse::Part && FNodeBounds) FKeyBounds.push_back({Index.Slot(), Low, High});
  }

  // Candidates hold the node's records once those with a key below Low or
  // above High are cleared. Every live record has one entry in the index,
  // so this holds when every candidate is a live record: with a deleted
  // slot in the table (a candidate start of every slot holds it) the range
  // is scanned instead.
  void ClearOutsideRange(TKeyRangeIndex& Index, const std::vector<uint8_t>& Low,
                         const std::vector<uint8_t>& High, TDataBitmap& Candidates) {
    const TIndexKeyDescription& index = Index.Description();
    if (FCursor.TotalRecordCount() < FCursor.PhysicalRecordsUsed() ||
        index.CompareKeys(Low.data(), High.data(), index.KeyFieldsSize()) > 0) {
      ScanKeyRange(Index, Low.data(), High.data(), Candidates, TScanMerge::Keep);
      return;
    }
    ScanOutsideKeyRange(Index, Low.data(), High.data(), Candidates, TScanMerge::Drop);
  }

  // The records of the keys of Index in the range for "first key field
  // Operator value" (the value's key ValueKey), merged into Into.
  void ScanOperatorRange(TKeyRangeIndex& Index, TExpOperator Operator,
                         const std::vector<uint8_t>& ValueKey, bool ValueIsNull, bool KeepNulls,
                         int32_t PartialLength, TDataBitmap& Into, TScanUse Use = TScanUse::Part,
                         TScanMerge Merge = TScanMerge::Take) {
    const TFieldDefinition& field = FirstKeyFieldDefinition(Index.Description());
    std::vector<uint8_t> low = ValueKey;
    std::vector<uint8_t> high(kKeyBufferSize);
    BuildRangeKeys(Index, Operator, field.DataType, KeepNulls, ValueIsNull, high.data(), low.data(),
                   PartialLength, GetFieldKeySize(field));
    ScanRange(Index, low, high, Into, Use, Merge);
  }

  // "first key field Operator Constant" (a null Constant: NULL) over Index,
  // merged into Bitmap. Node, when given, is the comparison that confirms
  // the records of a candidate range.
  void CompareBitmap(TKeyRangeIndex& Index, TDataBitmap& Bitmap, TExpToken* Node,
                     TExpOperator Operator, int32_t PartialLength, const TExpToken* Constant,
                     TScanMerge Merge) {
    const TIndexKeyDescription& index = Index.Description();
    const TFieldDefinition& field = FirstKeyFieldDefinition(index);
    const bool isString = field.DataType == kDataTypeString;
    const bool isNull = Constant == nullptr || Constant->FIsNull;
    // Nothing sorts below NULL, and a non-string NULL is above nothing.
    if (isNull && (Operator == eoLT || (!isString && Operator == eoGT))) {
      Bitmap.ClearBits();
      return;
    }
    const std::vector<uint8_t> key = EncodeValueKey(index, field, Constant);
    const bool candidates =
        Node != nullptr && IsCandidateRange(index, field.DataType, PartialLength);
    if (Operator != eoNE || isNull) {
      // Node is the comparison itself (not an item of an IN list): its
      // records are this range's.
      const TScanUse use = Node == nullptr || Operator == eoNE ? TScanUse::Part
                           : candidates                        ? TScanUse::Whole
                                                               : TScanUse::WholeOfCandidates;
      ScanOperatorRange(Index, Operator, key, isNull, false, PartialLength, Bitmap, use, Merge);
      if (candidates) Evaluate(Bitmap, *Node, eoAND);
    } else if (PartialLength > 0) {
      // Every record but those of the leading characters' range; of that
      // range's candidates, those that differ after all stay.
      TDataBitmap equal;
      ScanOperatorRange(Index, eoNE, key, false, false, PartialLength, equal);
      TDataBitmap differing;
      if (candidates) {
        differing.Assign(equal);
        Evaluate(differing, *Node, eoAND);
      }
      InvertOverLiveRecords(equal);
      if (candidates) equal.OrBits(differing);
      MergeScannedRecords(Bitmap, equal, Merge);
    } else {
      // Below and above the value, NULL keys kept: NULL differs from every
      // value.
      MergeBelowOrAbove(Index, key, key, Bitmap, Merge);
    }
  }

  // The records of the keys of Index below LowKey's value or above
  // HighKey's, NULL keys kept, merged into Bitmap.
  void MergeBelowOrAbove(TKeyRangeIndex& Index, const std::vector<uint8_t>& LowKey,
                         const std::vector<uint8_t>& HighKey, TDataBitmap& Bitmap,
                         TScanMerge Merge) {
    TDataBitmap below;
    TDataBitmap above;
    ScanOperatorRange(Index, eoLT, LowKey, false, true, 0, below);
    ScanOperatorRange(Index, eoGT, HighKey, false, true, 0, above);
    below.OrBits(above);
    MergeScannedRecords(Bitmap, below, Merge);
  }

  // BETWEEN Low AND High over Index; NOT BETWEEN holds for every live record
  // that BETWEEN does not.
  void BetweenBitmap(TKeyRangeIndex& Index, TDataBitmap& Bitmap, TExpOperator Operator,
                     const TExpToken* High, const TExpToken* Low, TScanMerge Merge) {
    const TIndexKeyDescription& index = Index.Description();
    const TFieldDefinition& field = FirstKeyFieldDefinition(index);
    const bool isString = field.DataType == kDataTypeString;
    const bool lowNull = Low == nullptr || Low->FIsNull;
    const bool highNull = High == nullptr || High->FIsNull;
    const std::vector<uint8_t> lowKey = EncodeValueKey(index, field, Low);
    const std::vector<uint8_t> highKey = EncodeValueKey(index, field, High);
    if (Operator == eoNOTBETWEEN && !lowNull && !highNull) {
      // Below the low bound (NULL keys kept, as NULL is never between two
      // values) or above the high one.
      MergeBelowOrAbove(Index, lowKey, highKey, Bitmap, Merge);
      return;
    }
    // A non-string value is between a NULL and a non-NULL bound never.
    const bool noneBetween = !isString && lowNull != highNull;
    std::vector<uint8_t> low = lowKey;
    std::vector<uint8_t> high = highKey;
    if (!noneBetween)
      BuildRangeKeys(Index, eoBETWEEN, field.DataType, false, lowNull && highNull, high.data(),
                     low.data(), 0, GetFieldKeySize(field));
    if (Operator == eoBETWEEN) {
      if (noneBetween)
        Bitmap.ClearBits();
      else
        ScanRange(Index, low, high, Bitmap, TScanUse::WholeOfCandidates, Merge);
      return;
    }
    TDataBitmap between;
    between.SetBitCount(FCursor.PhysicalRecordsUsed());
    if (!noneBetween) ScanRange(Index, low, high, between);
    InvertOverLiveRecords(between);
    MergeScannedRecords(Bitmap, between, Merge);
  }

  TExpressionFilter& FFilter;
  TReadCursor& FCursor;
  std::vector<TFilterKeyBound>& FKeyBounds;
  // The packed image of the node being judged, grown as needed.
  std::vector<uint8_t> FPackedNode;
  // The node that Build dispatches, and its children, are reached from the
  // root through ANDs alone.
  bool FNodeBounds = false;
  // The node that Build dispatches has candidates from an AND above, and
  // the rating found most records in its range.
  bool FNodeOverMostRecords = false;
  bool FOnAndPath = true;
};

}  // namespace

void BuildBitmap(TExpressionFilter& Filter, TDataBitmap& Bitmap, TExpToken& Node,
                 TExpOperator UpperOperator, std::vector<TFilterKeyBound>& KeyBounds) {
  TBitmapBuilder(Filter, KeyBounds).Build(Bitmap, Node, UpperOperator);
}

}  // namespace kolvex
