/*
 * Turns a parameter list into the definitions and the value buffer that a statement reads its
 * values from. BuildParamImages goes through the parameters in order: it picks the engine type,
 * makes the value's image, checks that it fits, then appends a definition and the flagged image.
 * BLOB bytes stay in the result and the buffer holds only their addresses, so moving a
 * TParamImages keeps the addresses good, while a copy would still point into the original.
 */
#include "engine/components/param_images.h"

#include <cstring>

#include "engine/core/base/data_types.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/text_formats.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/params.h"

namespace kolvex {
namespace {

// Field name room of a parameter's definition.
constexpr std::size_t kParamNameRoom = 60;
// A BLOB image: the 32-bit length, then the address of the bytes.
constexpr uint16_t kBlobParamImageSize = sizeof(int32_t) + sizeof(const char*);

struct TParamEngineType {
  uint8_t DataType;
  uint8_t SubType;
};

// Depends on the order of the TFieldType enumerators from ftGraphic to ftTypedBinary.
// EngineTypeOfParam asks it only about types without a case of their own.
bool IsBlobParamType(TFieldType FieldType) {
  return FieldType == ftBlob || (FieldType >= ftGraphic && FieldType <= ftTypedBinary) ||
         FieldType == ftOraBlob || FieldType == ftOraClob;
}

bool IsStringParamType(TFieldType FieldType) {
  return FieldType == ftString || FieldType == ftFixedChar || FieldType == ftWideString ||
         FieldType == ftGuid;
}

// The engine's type for a parameter type; a long string goes as a memo.
TParamEngineType EngineTypeOfParam(const TParam& Param, bool LongString) {
  // Stands before the switch because it overrides every string type: a text of 512 bytes still
  // goes as a string, one of 513 as a memo.
  if (LongString) return {kDataTypeBlob, kSubTypeMemo};
  switch (Param.DataType()) {
    case ftString:
    case ftWideString: return {kDataTypeString, kSubTypeNone};
    case ftFixedChar: return {kDataTypeString, kSubTypeFixedChar};
    case ftGuid: return {kDataTypeString, kSubTypeGuid};
    case ftSmallint: return {kDataTypeSmallInt, kSubTypeNone};
    case ftInteger: return {kDataTypeInteger, kSubTypeNone};
    case ftAutoInc: return {kDataTypeInteger, kSubTypeAutoInc};
    case ftWord: return {kDataTypeWord, kSubTypeNone};
    case ftBoolean: return {kDataTypeBoolean, kSubTypeNone};
    case ftFloat: return {kDataTypeFloat, kSubTypeNone};
    case ftCurrency: return {kDataTypeFloat, kSubTypeMoney};
    case ftBCD: return {kDataTypeBcd, kSubTypeNone};
    case ftDate: return {kDataTypeDate, kSubTypeNone};
    case ftTime: return {kDataTypeTime, kSubTypeNone};
    case ftDateTime: return {kDataTypeTimestamp, kSubTypeNone};
    case ftBytes: return {kDataTypeBytes, kSubTypeNone};
    case ftVarBytes: return {kDataTypeVarBytes, kSubTypeNone};
    case ftMemo:
    case ftFmtMemo: return {kDataTypeBlob, kSubTypeMemo};
    case ftGraphic: return {kDataTypeBlob, kSubTypeGraphic};
    case ftLargeint: return {kDataTypeLargeInt, kSubTypeNone};
    // kDataTypeUnknown marks a type without an engine form; BuildParamImages turns it into the
    // error.
    default: return {IsBlobParamType(Param.DataType()) ? kDataTypeBlob : kDataTypeUnknown, kSubTypeNone};
  }
}

TBytes ByteArrayOfParam(const TParam& Param) {
  return Param.Value().Kind() == TVarKind::Bytes ? Param.Value().AsBytes() : TBytes{};
}

// The bytes of a BLOB parameter: a byte array as it is, anything else as text.
std::string BlobBytesOfParam(const TParam& Param) {
  if (Param.Value().Kind() != TVarKind::Bytes) return Param.AsString();
  const TBytes bytes = Param.Value().AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

// Copies the value's memory, so T alone sets the image size and the casts at the calls matter:
// int16_t gives 2 bytes, double 8.
template <typename T>
std::vector<uint8_t> ImageOf(T Value) {
  std::vector<uint8_t> image(sizeof Value);
  std::memcpy(image.data(), &Value, sizeof Value);
  return image;
}

// The value image of a parameter that is not NULL and not sent as a BLOB.
std::vector<uint8_t> ValueImageOfParam(const TParam& Param) {
  switch (Param.DataType()) {
    case ftSmallint: return ImageOf(static_cast<int16_t>(Param.AsInteger()));
    case ftWord: return ImageOf(static_cast<uint16_t>(Param.AsInteger()));
    case ftBoolean: return ImageOf(static_cast<uint16_t>(Param.AsBoolean() ? 1 : 0));
    case ftInteger:
    case ftAutoInc: return ImageOf(Param.AsInteger());
    case ftDate: return ImageOf(DateTimeToStoredDate(Param.AsDateTime()));
    case ftTime: return ImageOf(DateTimeToStoredTime(Param.AsDateTime()));
    case ftFloat: return ImageOf(Param.AsFloat());
    // The currency is a count of ten-thousandths, so 125000 becomes 12.5.
    case ftCurrency: return ImageOf(static_cast<double>(Param.AsCurrency()) / 10000.0);
    case ftDateTime: return ImageOf(DateTimeToStoredTimestamp(Param.AsDateTime()));
    case ftLargeint: return ImageOf(Param.AsLargeInt());
    case ftBCD: {
      TBcd bcd;
      // The value passes through the same currency number and so carries 4 decimals, the count
      // that the definition's DataDecimals states.
      CurrToBcdValue(4, bcd, Param.AsCurrency());
      const auto bytes = BcdBytes(bcd);
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    case ftBytes:
    case ftVarBytes: return ByteArrayOfParam(Param);
    default: {
      const std::string text = Param.AsString();
      std::vector<uint8_t> image(text.begin(), text.end());
      // The terminator counts in DataSize: "abc" gives 4 bytes.
      image.push_back(0);
      return image;
    }
  }
}

// The image size of a NULL parameter of its type.
uint16_t NullImageSize(const TParam& Param) {
  // These sizes mirror ValueImageOfParam, so a NULL takes the same room as a value wherever the
  // size is fixed. A type added to one switch has to be added to the other.
  switch (Param.DataType()) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return kBcdSize;
    case ftBytes: case ftVarBytes: return 0;
    default: return 1;  // an empty text's terminator
  }
}

}  // namespace

// The pointers lead into Definitions, so the list is good only while this object lives and its
// Definitions do not change.
std::vector<const TFieldDefinition*> TParamImages::DefinitionList() const {
  std::vector<const TFieldDefinition*> list;
  for (const TFieldDefinition& definition : Definitions) list.push_back(&definition);
  return list;
}

TParamImages BuildParamImages(const TParams& Params) {
  TParamImages images;
  for (int i = 0; i < Params.Count(); ++i) {
    const TParam& param = *Params.Items(i);
    const TFieldType fieldType = param.DataType();
    if (fieldType == ftUnknown) DatabaseErrorFmt("Field '%s' is of an unknown type", param.Name());
    // A NULL is never long, so a NULL string keeps its string type.
    const bool longString = IsStringParamType(fieldType) && !param.IsNull() &&
                            param.AsString().size() > kLongestStringParam;
    const TParamEngineType engineType = EngineTypeOfParam(param, longString);
    if (engineType.DataType == kDataTypeUnknown) {
      DatabaseErrorFmt("Field '%s' is of an unsupported type", param.Name());
    }
    const bool asBlob = engineType.DataType == kDataTypeBlob;

    std::vector<uint8_t> image;
    if (asBlob) {
      image.resize(kBlobParamImageSize);
      if (!param.IsNull()) {
        // A short string can keep its text inside the string object itself, so a container that
        // relocated its elements would break the address stored below.
        const std::string& bytes = images.BlobValues.emplace_back(BlobBytesOfParam(param));
        const auto length = static_cast<int32_t>(bytes.size());
        const char* address = bytes.data();
        // With 8-byte pointers the length fills bytes 0 to 3 and the address bytes 4 to 11, a
        // position memcpy can write without alignment. A NULL BLOB keeps the zeros from resize.
        std::memcpy(image.data(), &length, sizeof length);
        std::memcpy(image.data() + sizeof length, &address, sizeof address);
      }
    } else if (param.IsNull()) {
      image.resize(NullImageSize(param));
    } else {
      image = ValueImageOfParam(param);
    }

    // Definitions hold 16-bit sizes and offsets: a list that does not fit
    // is refused rather than sent with wrapped positions.
    if (images.ValueBuffer.size() + 1 + image.size() > UINT16_MAX) {
      // The 1 in the test is the null flag: with 65,530 bytes in the buffer a 4-byte image still
      // fits, ending at 65,535, and a 5-byte one is refused.
      DatabaseErrorFmt("Parameter '%s' does not fit in the parameter buffer", param.Name());
    }

    TFieldDefinition definition;
    definition.FieldNum = static_cast<uint16_t>(i + 1);
    definition.FieldName = param.Name().substr(0, kParamNameRoom);
    definition.DataType = engineType.DataType;
    definition.SubType = engineType.SubType;
    definition.DataSize = static_cast<uint16_t>(image.size());
    definition.DataDecimals = engineType.DataType == kDataTypeBcd ? 4 : 0;
    // Taken before the flag is pushed, so Offset names the flag and the value starts one byte
    // later. An integer followed by the string "abc" gets offsets 0 and 5, and the buffer ends at
    // 10 bytes.
    definition.Offset = static_cast<uint16_t>(images.ValueBuffer.size());
    images.Definitions.push_back(definition);

    images.ValueBuffer.push_back(param.IsNull() ? 0 : 1);
    images.ValueBuffer.insert(images.ValueBuffer.end(), image.begin(), image.end());
  }
  return images;
}

}  // namespace kolvex
