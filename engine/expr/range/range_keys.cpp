// The low and high keys of a range for each comparison operator.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/expr/range/index_range.h"

namespace kolvex {

namespace {

bool FirstFieldDescending(const TIndexKeyDescription& Index) {
  return Index.FIndexPos != kTextIndexPos && Index.FKeyFieldCount > 0 &&
         Index.FKeyDescendingFields[0];
}

// The operator seen from the index's byte order: a descending field turns
// "greater" into "lower".
TExpOperator MirrorForDescending(TExpOperator Op) {
  static constexpr std::pair<TExpOperator, TExpOperator> kMirror[] = {
      {eoGT, eoLT}, {eoLT, eoGT}, {eoGE, eoLE}, {eoLE, eoGE}};
  for (const auto& [from, to] : kMirror)
    if (Op == from) return to;
  return Op;
}

// A text under a table locale: its neighbours are found in the tree, since
// no byte step reaches them under a collation with several strengths.
bool IsCollatedText(const TIndexKeyDescription& Index, uint8_t FieldType) {
  return Index.FLocaleID != 0 && FieldType == kDataTypeString && Index.FIndexPos != kTextIndexPos;
}

// The range of the keys above (Above) or below the value LowKey holds over
// Length bytes: from the first key above it to the highest key, or from the
// lowest key to the last key below it. The bound taken from the tree is a
// whole key and is not padded. Nothing beyond the value gives an empty range
// (low above high).
void BuildCollatedExclusiveRange(TKeyRangeIndex& Index, bool Above, int32_t Length,
                                 uint8_t* HighKey, uint8_t* LowKey) {
  const std::vector<uint8_t> value(LowKey, LowKey + Index.Description().FKeySize);
  if (!FindNeighbourKey(Index, value.data(), Length, Above, Above ? LowKey : HighKey)) {
    SetHighestKey(Index, LowKey);
    SetLowestKey(Index, HighKey);
  } else if (Above) {
    SetHighestKey(Index, HighKey);
  } else {
    SetLowestKey(Index, LowKey);
  }
}

}  // namespace

bool IsCandidateRange(const TIndexKeyDescription& Index, uint8_t FieldType, int32_t PartialLength) {
  return PartialLength > 0 && IsCollatedText(Index, FieldType);
}

void BuildRangeKeys(TKeyRangeIndex& Index, TExpOperator Operator, uint8_t FieldType, bool KeepNulls,
                    bool ValueIsNull, uint8_t* HighKey, uint8_t* LowKey, int32_t PartialLength,
                    int32_t FieldKeySize) {
  const TIndexKeyDescription& index = Index.Description();
  const int32_t keySize = index.FKeySize;
  const bool isString = FieldType == kDataTypeString;
  const bool descending = FirstFieldDescending(index);
  const int32_t fillLength =
      ValueIsNull ? 1 : (PartialLength > 0 ? PartialLength + 1 : FieldKeySize + 1);
  const int32_t stepLength = PartialLength > 0 ? PartialLength + 1 : FieldKeySize;

  TExpOperator op = Operator;
  if (!isString && ValueIsNull && (op == eoGE || op == eoLE)) op = eoEQ;
  if (IsCandidateRange(index, FieldType, PartialLength)) {
    if (op == eoGT) op = eoGE;
    if (op == eoLT) op = eoLE;
  }
  switch (op) {
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
      if (descending) op = MirrorForDescending(op);
      if (!ValueIsNull && (op == eoGT || op == eoLT) && IsCollatedText(index, FieldType)) {
        BuildCollatedExclusiveRange(Index, op == eoGT, fillLength, HighKey, LowKey);
        return;
      }
      const std::vector<uint8_t> start(LowKey, LowKey + keySize);
      if (op == eoGT) {
        if (ValueIsNull) {
          if (!descending) LowKey[0] = 1;
        } else {
          IncrementKey(Index, LowKey, start.data(), stepLength, FieldType);
        }
      } else if (op == eoLT) {
        if (ValueIsNull) {
          if (descending) LowKey[0] = 1;
        } else {
          DecrementKey(Index, LowKey, start.data(), stepLength, FieldType);
        }
      }
      if (op == eoLT || op == eoLE) {
        std::memcpy(HighKey, LowKey, keySize);
        SetLowestKey(Index, LowKey);
      } else {
        SetHighestKey(Index, HighKey);
      }
      if (!KeepNulls && !isString && (op == eoGT || op == eoLT || !ValueIsNull))
        LowKey[0] = HighKey[0] = 1;
      break;
    }
    case eoEQ:
    case eoNE:
      std::memcpy(HighKey, LowKey, keySize);
      if (op == eoNE && ValueIsNull) LowKey[0] = HighKey[0] = 1;
      break;
    case eoBETWEEN:
    case eoNOTBETWEEN:
      if (descending) std::swap_ranges(LowKey, LowKey + keySize, HighKey);
      break;
    default:
      break;
  }
  PadKeyLow(Index, LowKey, fillLength);
  PadKeyHigh(Index, HighKey, fillLength);
}

}  // namespace kolvex
