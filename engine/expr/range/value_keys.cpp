// The low key of a range for a comparison of the first key field with a
// constant.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/base/debug_check.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/expr/range/index_range.h"

namespace kolvex {

namespace {

// Room of a constant's value image in a column's type: a BCD image takes 34
// bytes, every other fixed-size type fewer.
constexpr int32_t kMinValueImageSize = 64;

}  // namespace

const TFieldDefinition& FirstKeyFieldDefinition(const TIndexKeyDescription& Index) {
  KOLVEX_DEBUG_CHECK(Index.FKeyFieldCount > 0 && Index.FKeyFieldDefinitions[0] != nullptr);
  return *Index.FKeyFieldDefinitions[0];
}

std::vector<uint8_t> EncodeValueKey(const TIndexKeyDescription& Index,
                                    const TFieldDefinition& Field, const TExpToken* Constant) {
  std::vector<uint8_t> key(kKeyBufferSize);
  if (Constant == nullptr || Constant->FIsNull) return key;
  std::vector<uint8_t> image(
      std::max({int32_t{Field.DataSize}, Constant->DataSize(), kMinValueImageSize}));
  if (Constant->FDataType == Field.DataType) {
    std::memcpy(image.data(), Constant->Value(),
                std::min<std::size_t>(std::max(Constant->DataSize(), 0), Field.DataSize));
  } else {
    bool clamped = false;
    CoerceConstantValue(Constant->FDataType, Constant->Value(), Field.DataType, clamped,
                        image.data(), Field.DataDecimals);
  }
  key[0] = 1;
  KOLVEX_DEBUG_CHECK(1 + GetFieldKeySize(Field) <= static_cast<int32_t>(key.size()));
  EncodeFieldKey(Field, image.data(), key.data() + 1, Index.FLocaleID, Index.FKeyCaseInsensitive);
  return key;
}

}  // namespace kolvex
