#include "engine/components/session/kolvex_function_results.h"

#include <cstring>
#include <string>

#include "engine/components/params/param_images.h"
#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {
namespace {

// Room the value conversion asks for: any non-BLOB image, a 512-character
// text and its terminator included.
constexpr std::size_t kResultBlockSize = 513;
// Decimals of currency values and of BCD results.
constexpr int32_t kResultDecimals = 4;

// A result image in the engine type the value has of its own.
struct TNaturalResult {
  uint8_t DataType = kDataTypeUnknown;
  int32_t DataSize = 0;
  std::vector<uint8_t> Block = std::vector<uint8_t>(kResultBlockSize);

  template <typename T>
  void Put(uint8_t Type, T Value) {
    DataType = Type;
    DataSize = sizeof Value;
    std::memcpy(Block.data(), &Value, sizeof Value);
  }
};

// False for a kind the engine has no type for.
bool WriteNaturalResult(const Variant& Result, TNaturalResult& Natural) {
  switch (Result.Kind()) {
    case TVarKind::SmallInt: Natural.Put(kDataTypeSmallInt, Result.AsSmallInt()); return true;
    case TVarKind::Integer: Natural.Put(kDataTypeInteger, Result.AsInteger()); return true;
    case TVarKind::LargeInt: Natural.Put(kDataTypeLargeInt, Result.AsLargeInt()); return true;
    case TVarKind::Double: Natural.Put(kDataTypeFloat, Result.AsDouble()); return true;
    case TVarKind::Boolean:
      Natural.Put(kDataTypeBoolean, static_cast<uint16_t>(Result.AsBoolean() ? 1 : 0));
      return true;
    case TVarKind::Date:
      Natural.Put(kDataTypeTimestamp, DateTimeToStoredTimestamp(Result.AsDateTime()));
      return true;
    case TVarKind::Currency: {
      TBcd bcd;
      CurrToBcdValue(kResultDecimals, bcd, Result.AsCurrency());
      const auto bytes = BcdBytes(bcd);
      std::memcpy(Natural.Block.data(), bytes.data(), bytes.size());
      Natural.DataType = kDataTypeBcd;
      Natural.DataSize = static_cast<int32_t>(kBcdSize);
      return true;
    }
    case TVarKind::String: {
      // Only texts within kLongestStringParam come here: they fit the block.
      const std::string text = Result.AsString();
      std::memcpy(Natural.Block.data(), text.data(), text.size());
      Natural.Block[text.size()] = 0;
      Natural.DataType = kDataTypeString;
      Natural.DataSize = static_cast<int32_t>(text.size() + 1);
      return true;
    }
    default: return false;
  }
}

// A text delivered whole for a BLOB or a long string result.
std::optional<std::vector<uint8_t>> WholeTextResult(const Variant& Result, uint8_t ResultDataType,
                                                    uint8_t ResultSubType) {
  if (Result.Kind() != TVarKind::String) return std::nullopt;
  const std::string text = Result.AsString();
  std::vector<uint8_t> block(text.begin(), text.end());
  if (ResultDataType == kDataTypeString || ResultSubType == kSubTypeMemo) block.push_back(0);
  return block;
}

}  // namespace

std::optional<std::vector<uint8_t>> FunctionResultImage(const Variant& Result,
                                                        uint8_t ResultDataType,
                                                        uint8_t ResultSubType) {
  if (Result.IsNullOrEmpty()) return std::nullopt;
  const bool longText = ResultDataType == kDataTypeString &&
                        Result.Kind() == TVarKind::String &&
                        Result.AsString().size() > kLongestStringParam;
  if (ResultDataType == kDataTypeBlob || longText) {
    return WholeTextResult(Result, ResultDataType, ResultSubType);
  }

  TNaturalResult natural;
  if (!WriteNaturalResult(Result, natural)) return std::nullopt;
  const int32_t targetSize = GetDefaultDataSize(ResultDataType, ResultSubType);
  if (targetSize <= 0) return std::nullopt;
  const int32_t targetDecimals = ResultDataType == kDataTypeBcd ? kResultDecimals : 0;
  if (!ConvertFieldValue(natural.DataType, natural.DataSize, kResultDecimals, ResultDataType,
                         targetSize, targetDecimals, natural.Block)) {
    return std::nullopt;
  }
  std::size_t size = static_cast<std::size_t>(targetSize);
  if (ResultDataType == kDataTypeString) {
    // The text and its terminator, as the evaluator sizes a string value.
    size = strnlen(reinterpret_cast<const char*>(natural.Block.data()), size - 1) + 1;
    natural.Block[size - 1] = 0;
  }
  natural.Block.resize(size);
  return std::move(natural.Block);
}

}  // namespace kolvex
