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

}  // namespace

void BuildRangeKeys(const TDataCursor& Cursor, TExpOperator Operator, uint8_t FieldType,
                    bool KeepNulls, bool ValueIsNull, uint8_t* HighKey, uint8_t* LowKey,
                    int32_t PartialLength, int32_t FieldKeySize) {
  const TIndexKeyDescription& index = Cursor.IndexDescription();
  const int32_t keySize = index.FKeySize;
  const bool isString = FieldType == kDataTypeString;
  const bool descending = FirstFieldDescending(index);
  const int32_t fillLength =
      ValueIsNull ? 1 : (PartialLength > 0 ? PartialLength + 1 : FieldKeySize + 1);
  const int32_t stepLength = PartialLength > 0 ? PartialLength + 1 : FieldKeySize;

  TExpOperator op = Operator;
  if (!isString && ValueIsNull && (op == eoGE || op == eoLE)) op = eoEQ;
  switch (op) {
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
      if (descending) op = MirrorForDescending(op);
      const std::vector<uint8_t> start(LowKey, LowKey + keySize);
      if (op == eoGT) {
        if (ValueIsNull) {
          if (!descending) LowKey[0] = 1;
        } else {
          IncrementKey(Cursor, LowKey, start.data(), stepLength, FieldType);
        }
      } else if (op == eoLT) {
        if (ValueIsNull) {
          if (descending) LowKey[0] = 1;
        } else {
          DecrementKey(Cursor, LowKey, start.data(), stepLength, FieldType);
        }
      }
      if (op == eoLT || op == eoLE) {
        std::memcpy(HighKey, LowKey, keySize);
        SetLowestKey(Cursor, LowKey);
      } else {
        SetHighestKey(Cursor, HighKey);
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
  PadKeyLow(Cursor, LowKey, fillLength);
  PadKeyHigh(Cursor, HighKey, fillLength);
}

}  // namespace kolvex
