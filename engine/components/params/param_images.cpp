/*
 * Converts parameters to the engine's form, a list of definitions plus one value buffer, and back.
 * BuildParamImages picks an engine type for each parameter, makes its value image, and appends a
 * null flag and the image to the buffer, with the definition recording where they stand.
 * LoadParamFromImage reverses this for one definition: it sets name and type, tests the flag and
 * leaves the image to TParamImageReader. BLOB values stay outside the buffer, which holds just
 * their length and address, so the TParamImages must outlive any use of it. Image widths are
 * agreed between ValueImageOfParam, NullImageSize and the reader, and must change together.
 */
#include "engine/components/params/param_images.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "engine/core/base/data_types.h"
#include "engine/core/text/bcd.h"
#include "engine/core/text/text_formats.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/params.h"

namespace kolvex {
namespace {

// Field name room of a parameter's definition.
constexpr std::size_t kParamNameRoom = 60;

// These types switch to a memo when their text is longer than kLongestStringParam.
bool IsStringParamType(TFieldType FieldType) {
  return FieldType == ftString || FieldType == ftFixedChar || FieldType == ftWideString ||
         FieldType == ftGuid;
}

// Types the map names an engine type for, but that have no value image.
bool HasNoParamImage(TFieldType FieldType) {
  // Relies on ftADT to ftDataSet being adjacent in TFieldType.
  return FieldType == ftCursor || (FieldType >= ftADT && FieldType <= ftDataSet);
}

// The engine's type for a parameter; a long string goes as a memo.
TParamEngineType EngineTypeOfParam(const TParam& Param, bool LongString) {
  if (LongString) return {kDataTypeBlob, kSubTypeMemo};
  return EngineTypeOfFieldType(Param.DataType());
}

TBytes ByteArrayOfParam(const TParam& Param) {
  if (Param.Value().Kind() == TVarKind::Bytes) return Param.Value().AsBytes();
  // A copied parameter hands its byte array on as text.
  const std::string text = Param.AsString();
  return TBytes(text.begin(), text.end());
}

// The bytes of a BLOB parameter: a byte array as it is, anything else as text.
std::string BlobBytesOfParam(const TParam& Param) {
  if (Param.Value().Kind() != TVarKind::Bytes) return Param.AsString();
  const TBytes bytes = Param.Value().AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

// The image is the value's memory in the machine's byte order, and its width is sizeof(T). The
// casts at the call sites therefore decide how many bytes the engine gets.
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
    // A Boolean takes two bytes, not one; the reader accepts anything but 0 as true.
    case ftBoolean: return ImageOf(static_cast<uint16_t>(Param.AsBoolean() ? 1 : 0));
    case ftInteger:
    case ftAutoInc: return ImageOf(Param.AsInteger());
    case ftDate: return ImageOf(DateTimeToStoredDate(Param.AsDateTime()));
    case ftTime: return ImageOf(DateTimeToStoredTime(Param.AsDateTime()));
    case ftFloat: return ImageOf(Param.AsFloat());
    // AsCurrency is scaled by 10,000 and the engine takes a plain double: 123400 goes out as
    // 12.34.
    case ftCurrency: return ImageOf(static_cast<double>(Param.AsCurrency()) / 10000.0);
    case ftDateTime: return ImageOf(DateTimeToStoredTimestamp(Param.AsDateTime()));
    case ftLargeint: return ImageOf(Param.AsLargeInt());
    // The 4 is the number of decimals in the scaled currency value, and matches the DataDecimals
    // that BuildParamImages writes for a BCD.
    case ftBCD: {
      TBcd bcd;
      CurrToBcdValue(4, bcd, Param.AsCurrency());
      const auto bytes = BcdBytes(bcd);
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // Raw bytes get no terminator; their length is known only from the definition's DataSize.
    case ftBytes:
    case ftVarBytes: return ByteArrayOfParam(Param);
    // Text carries a closing zero, so "abc" makes 4 bytes. Types without an image were refused by
    // BuildParamImages before this point.
    default: {
      const std::string text = Param.AsString();
      std::vector<uint8_t> image(text.begin(), text.end());
      image.push_back(0);
      return image;
    }
  }
}

// A string image loses its trailing blanks (fixed-width text keeps them),
// and one with no text left counts as NULL. Returns whether the null flag
// says "value present".
bool TrimStringImage(const TParam& Param, TParamEngineType EngineType,
                     std::vector<uint8_t>& Image) {
  // Handled first because a NULL string's image is a lone zero byte, and NULLs of other types
  // would otherwise pass as present below.
  if (Param.IsNull()) return false;
  if (EngineType.DataType != kDataTypeString || EngineType.SubType == kSubTypeFixedChar) {
    return true;
  }
  // Blanks are overwritten with zeros and the image keeps its size. "ab" with two blanks is 5
  // bytes before and after, now "ab" and three zeros; a text of blanks alone, or an empty one,
  // ends with length 0 and is sent as NULL.
  std::size_t length = 0;
  while (length < Image.size() && Image[length] != 0) ++length;
  while (length > 0 && Image[length - 1] == ' ') Image[--length] = 0;
  return length > 0;
}

// The image size of a NULL parameter of its type.
uint16_t NullImageSize(const TParam& Param) {
  // Each size equals the width ValueImageOfParam produces for the type, so a fixed-width parameter
  // takes the same room with or without a value.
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

bool IsBlobParamType(TFieldType FieldType) {
  // The range test relies on the order of TFieldType; the two Ora types are named separately.
  return (FieldType >= ftBlob && FieldType <= ftTypedBinary) || FieldType == ftOraBlob ||
         FieldType == ftOraClob;
}

// Not one to one: ftWideString shares its result with ftString and ftFmtMemo with ftMemo, so
// FieldTypeOfEngineType returns ftString and ftMemo for them. BLOB types without a case of their
// own reach the default and lose their distinction too.
TParamEngineType EngineTypeOfFieldType(TFieldType FieldType) {
  switch (FieldType) {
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
    case ftCursor: return {17, kSubTypeNone};
    case ftLargeint: return {kDataTypeLargeInt, kSubTypeNone};
    case ftADT: return {20, kSubTypeNone};
    case ftArray: return {21, kSubTypeNone};
    case ftReference: return {22, kSubTypeNone};
    case ftDataSet: return {23, kSubTypeNone};
    default:
      return {IsBlobParamType(FieldType) ? kDataTypeBlob : kDataTypeUnknown, kSubTypeNone};
  }
}

// An unlisted subtype falls back to the plain type of its group, such as ftString, ftInteger or
// ftBlob; an unlisted data type gives ftUnknown.
TFieldType FieldTypeOfEngineType(uint8_t DataType, uint8_t SubType) {
  switch (DataType) {
    case kDataTypeString:
      if (SubType == kSubTypeFixedChar) return ftFixedChar;
      return SubType == kSubTypeGuid ? ftGuid : ftString;
    case kDataTypeDate: return ftDate;
    case kDataTypeBlob:
      // Subtypes 24 and 33 are text BLOBs of other formats.
      if (SubType == kSubTypeMemo || SubType == 24 || SubType == 33) return ftMemo;
      return SubType == kSubTypeGraphic ? ftGraphic : ftBlob;
    case kDataTypeBoolean: return ftBoolean;
    case kDataTypeSmallInt: return ftSmallint;
    case kDataTypeInteger: return SubType == kSubTypeAutoInc ? ftAutoInc : ftInteger;
    case kDataTypeFloat: return SubType == kSubTypeMoney ? ftCurrency : ftFloat;
    case kDataTypeBcd: return ftBCD;
    case kDataTypeBytes: return ftBytes;
    case kDataTypeTime: return ftTime;
    case kDataTypeTimestamp: return ftDateTime;
    case kDataTypeWord: return ftWord;
    case 13: return ftInteger;
    case kDataTypeVarBytes: return ftVarBytes;
    case kDataTypeLargeInt:
    case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
  }
}

std::vector<const TFieldDefinition*> TParamImages::DefinitionList() const {
  std::vector<const TFieldDefinition*> list;
  // The pointers lead into Definitions, so the list is good only while this object exists and its
  // definitions are not changed.
  for (const TFieldDefinition& definition : Definitions) list.push_back(&definition);
  return list;
}

TParamImages BuildParamImages(const TParams& Params) {
  std::vector<const TParam*> list;
  for (int i = 0; i < Params.Count(); ++i) list.push_back(Params.Items(i));
  return BuildParamImages(list);
}

TParamImages BuildParamImages(std::span<const TParam* const> Params) {
  TParamImages images;
  for (std::size_t i = 0; i < Params.size(); ++i) {
    const TParam& param = *Params[i];
    const TFieldType fieldType = param.DataType();
    if (fieldType == ftUnknown) DatabaseErrorFmt("Field '%s' is of an unknown type", param.Name());
    // A text of exactly kLongestStringParam bytes still goes as a string. NULL is tested before
    // the text is read, so a NULL string keeps its string type.
    const bool longString = IsStringParamType(fieldType) && !param.IsNull() &&
                            param.AsString().size() > kLongestStringParam;
    const TParamEngineType engineType = EngineTypeOfParam(param, longString);
    if (engineType.DataType == kDataTypeUnknown || HasNoParamImage(fieldType)) {
      DatabaseErrorFmt("Field '%s' is of an unsupported type", param.Name());
    }
    const bool asBlob = engineType.DataType == kDataTypeBlob;

    std::vector<uint8_t> image;
    if (asBlob) {
      // The resize fills with zeros, so a NULL BLOB has length 0 and a null address.
      image.resize(kBlobParamImageSize);
      if (!param.IsNull()) {
        // The image stores the address of these bytes, so the string has to live in BlobValues and
        // not in a local, and must not be moved or altered afterwards.
        const std::string& bytes = images.BlobValues.emplace_back(BlobBytesOfParam(param));
        const auto length = static_cast<int32_t>(bytes.size());
        const char* address = bytes.data();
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
      DatabaseErrorFmt("Parameter '%s' does not fit in the parameter buffer", param.Name());
    }

    TFieldDefinition definition;
    definition.FieldNum = static_cast<uint16_t>(i + 1);
    // Longer names are cut to 60 bytes, so a reader of the definitions gets the shortened name.
    definition.FieldName = param.Name().substr(0, kParamNameRoom);
    definition.DataType = engineType.DataType;
    definition.SubType = engineType.SubType;
    definition.DataSize = static_cast<uint16_t>(image.size());
    definition.DataDecimals = engineType.DataType == kDataTypeBcd ? 4 : 0;
    // Points at the null flag, with the image one byte later. A Smallint followed by an Integer
    // gets offsets 0 and 3: flag at 0, value at 1 to 2, flag at 3, value at 4 to 7.
    definition.Offset = static_cast<uint16_t>(images.ValueBuffer.size());
    images.Definitions.push_back(definition);

    // Can follow the filling in of DataSize because trimming never changes the image's size.
    const bool hasValue = TrimStringImage(param, engineType, image);
    images.ValueBuffer.push_back(hasValue ? 1 : 0);
    images.ValueBuffer.insert(images.ValueBuffer.end(), image.begin(), image.end());
  }
  return images;
}

namespace {

// Reads a value image into a parameter already given its type.
class TParamImageReader {
 public:
  // Keeps a reference and a pointer without copying, so parameter and image must outlive the
  // reader.
  TParamImageReader(TParam& Param, const uint8_t* Image, std::size_t Size)
      : FParam(Param), FImage(Image), FSize(Size) {}

  void Read() {
    const TFieldType fieldType = FParam.DataType();
    switch (fieldType) {
      case ftSmallint: return FParam.SetAsSmallInt(Fixed<int16_t>());
      case ftWord: return FParam.SetAsWord(Fixed<uint16_t>());
      case ftBoolean: return FParam.SetAsBoolean(Fixed<uint16_t>() != 0);
      case ftInteger:
      // Goes through SetTypedValue so that ftInteger and ftAutoInc can share the branch and each
      // keep its type.
      case ftAutoInc: return SetTypedValue(Variant(Fixed<int32_t>()));
      case ftDate: return FParam.SetAsDate(StoredDateToDateTime(Fixed<int32_t>()));
      case ftTime: return FParam.SetAsTime(StoredTimeToDateTime(Fixed<int32_t>()));
      case ftFloat: return FParam.SetAsFloat(Fixed<double>());
      case ftCurrency:
        // Rounded, not truncated, because the product of a double such as 12.34 can land just
        // below the whole number and would lose a unit.
        return FParam.SetAsCurrency(std::llround(Fixed<double>() * kCurrencyScale));
      case ftDateTime: return FParam.SetAsDateTime(StoredTimestampToDateTime(Fixed<double>()));
      case ftLargeint: return FParam.SetAsLargeInt(Fixed<int64_t>());
      case ftBCD: return FParam.SetAsBCD(BcdImageAsCurrency());
      case ftBytes:
      case ftVarBytes:
        // Takes the full size, zero bytes included, since a byte array has no terminator.
        return SetTypedValue(Variant(TBytes(FImage, FImage + FSize)));
      case ftMemo: return FParam.SetAsMemo(BlobText());
      default:
        if (IsBlobParamType(fieldType)) return SetTypedValue(Variant(BlobText()));
        if (fieldType == ftString || fieldType == ftFixedChar || fieldType == ftGuid) {
          return SetTypedValue(Variant(ZeroTerminatedText()));
        }
        return FParam.Clear();
    }
  }

 private:
  [[noreturn]] void RaiseInvalid() const {
    DatabaseErrorFmt("Invalid value of parameter '%s'", FParam.Name());
  }

  template <typename T>
  T Fixed() const {
    // Only a short image is refused; bytes beyond the type's width are ignored.
    if (FSize < sizeof(T)) RaiseInvalid();
    T value;
    // Copied, not read through a cast pointer, because an image follows a one-byte flag and may
    // start at any address.
    std::memcpy(&value, FImage, sizeof value);
    return value;
  }

  // A BCD that is no valid number reads as 0.
  int64_t BcdImageAsCurrency() const {
    // A short image is an error, unlike full-size digits that do not convert, which give 0 below.
    if (FSize < kBcdSize) RaiseInvalid();
    try {
      return BcdToCurrValue(BcdFromBytes(FImage));
    } catch (const std::exception&) {
      return 0;
    }
  }

  std::string ZeroTerminatedText() const {
    const auto* text = reinterpret_cast<const char*>(FImage);
    // The search for the zero stops at FSize, so a text that fills its image without a terminator
    // is read whole and no further.
    return std::string(text, strnlen(text, FSize));
  }

  // A BLOB image is a length and the address of the bytes; a memo's bytes
  // may end with their terminator, which is not part of the text.
  std::string BlobText() const {
    // The address means something only inside the process that built the image, and the bytes must
    // still exist; they are copied here, so the parameter does not depend on them later.
    if (FSize < kBlobParamImageSize) RaiseInvalid();
    int32_t length = 0;
    const char* bytes = nullptr;
    std::memcpy(&length, FImage, sizeof length);
    std::memcpy(&bytes, FImage + sizeof length, sizeof bytes);
    // A null address is accepted with length 0, which gives an empty text.
    if (length < 0 || (length > 0 && bytes == nullptr)) RaiseInvalid();
    if (length == 0) return {};
    std::string text(bytes, static_cast<std::size_t>(length));
    // Cuts a memo at its first zero byte; other BLOB types keep all their bytes, zeros included.
    if (FParam.DataType() == ftMemo) text.resize(strnlen(text.data(), text.size()));
    return text;
  }

  // The value under the type already set (SetValue keeps a known type).
  void SetTypedValue(const Variant& Value) { FParam.SetValue(Value); }

  TParam& FParam;
  const uint8_t* FImage;
  std::size_t FSize;
};

}  // namespace

// ValueBuffer must reach to Offset + 1 + DataSize, as no buffer size is passed in. A string that
// was sent as a memo for its length comes back as ftMemo.
void LoadParamFromImage(TParam& Param, const TFieldDefinition& Definition,
                        const uint8_t* ValueBuffer) {
  Param.SetName(Definition.FieldName);
  // Has to come before the image is read, because the reader chooses the image's layout by the
  // parameter's type.
  Param.SetDataType(FieldTypeOfEngineType(Definition.DataType, Definition.SubType));
  const uint8_t* field = ValueBuffer + Definition.Offset;
  if (field[0] == 0) return Param.Clear();
  ReadParamImage(Param, field + 1, Definition.DataSize);
}

// Param must already have its type, and Image starts at the value itself, after any null flag.
// ReadData uses this entry for stored values that are not BLOBs.
void ReadParamImage(TParam& Param, const uint8_t* Image, std::size_t Size) {
  TParamImageReader(Param, Image, Size).Read();
}

}  // namespace kolvex
