// The named parameters of a query and their engine form.
//
// Shared names: a name that occurs several times in a statement is one
// parameter. Each item's reference is the first item of its collection with
// the same name (compared without case); an item without a name or without
// a collection is its own. Type and value are read and written through the
// reference, and Items(i) returns the reference of item i, so every
// occurrence sends the same value. The reference is looked up on each use:
// renaming or removing an item never leaves a stale one.
//
// Engine form: GetParamDefinitions packs the references in item order as
// param_images.h describes (one definition per item, one value buffer);
// SetParamDefinitions builds one item per engine definition, as a custom
// function's arguments arrive.
//
// Errors: EDatabaseError with the platform's texts ("Parameter '%s' not
// found", "Field '%s' is of an unknown type", ...), the owner as context.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/components/params/kolvex_param_parser.h"
#include "engine/components/params/param_images.h"
#include "platform/dataset/params.h"

namespace kolvex {

class TKolvexParams;
class TStream;

class TKolvexParam : public TParam {
 public:
  explicit TKolvexParam(TKolvexParams* Collection);

  // The item that holds this name's type and value.
  TKolvexParam& Reference();
  const TKolvexParam& Reference() const;

  // Through the reference (see the header comment).
  TFieldType DataType() const { return Reference().TParam::DataType(); }
  // Clears the value; while the owner component is being designed a value
  // is converted to the new type instead (cleared when it does not convert
  // or the type holds no value).
  void SetDataType(TFieldType Value);
  const Variant& Value() const { return Reference().TParam::Value(); }
  // An unknown type is taken from the value's kind; Bound := a value given.
  void SetValue(const Variant& Value) { Reference().TParam::SetValue(Value); }
  bool IsNull() const { return Reference().TParam::IsNull(); }
  void Clear() { Reference().TParam::Clear(); }

  bool AsBoolean() const { return Reference().TParam::AsBoolean(); }
  int32_t AsInteger() const { return Reference().TParam::AsInteger(); }
  int64_t AsLargeInt() const { return Reference().TParam::AsLargeInt(); }
  double AsFloat() const { return Reference().TParam::AsFloat(); }
  // The value x 10,000.
  int64_t AsCurrency() const { return Reference().TParam::AsCurrency(); }
  TDateTime AsDateTime() const { return Reference().TParam::AsDateTime(); }
  // Also the text of a memo or BLOB; a Boolean reads "True" or "False".
  std::string AsString() const { return Reference().TParam::AsString(); }

  void SetAsBoolean(bool Value) { Reference().TParam::SetAsBoolean(Value); }
  void SetAsSmallInt(int16_t Value) { Reference().TParam::SetAsSmallInt(Value); }
  void SetAsInteger(int32_t Value) { Reference().TParam::SetAsInteger(Value); }
  void SetAsWord(int32_t Value) { Reference().TParam::SetAsWord(Value); }
  void SetAsLargeInt(int64_t Value) { Reference().TParam::SetAsLargeInt(Value); }
  void SetAsFloat(double Value) { Reference().TParam::SetAsFloat(Value); }
  void SetAsCurrency(int64_t Scaled) { Reference().TParam::SetAsCurrency(Scaled); }
  void SetAsBCD(int64_t Scaled) { Reference().TParam::SetAsBCD(Scaled); }
  void SetAsDate(TDateTime Value) { Reference().TParam::SetAsDate(Value); }
  void SetAsTime(TDateTime Value) { Reference().TParam::SetAsTime(Value); }
  void SetAsDateTime(TDateTime Value) { Reference().TParam::SetAsDateTime(Value); }
  void SetAsString(const std::string& Value) { Reference().TParam::SetAsString(Value); }
  void SetAsMemo(const std::string& Value) { Reference().TParam::SetAsMemo(Value); }
  void SetAsBlob(const std::string& Value) { Reference().TParam::SetAsBlob(Value); }
  // A text value under the current type (ftString when none yet).
  void SetText(const std::string& Value) { SetValue(Variant(Value)); }
  // Writes the value into Field.
  void AssignToField(TField& Field) const { Reference().TParam::AssignToField(Field); }

  // The whole of Stream from position 0 becomes the value, of type BlobType.
  void LoadFromStream(TStream& Stream, TFieldType BlobType);
  // Writes the value as text from position 0.
  void SaveToStream(TStream& Stream) const;
  // The same through a file; a file that does not open raises EStreamError.
  void LoadFromFile(const std::string& FileName, TFieldType BlobType);
  void SaveToFile(const std::string& FileName) const;

  // From a parameter of either kind (a query parameter gives its
  // reference's type and value), a field, or a string list (as a memo).
  void Assign(const TPersistent& Source) override;
  // The name; "TKolvexParam" for an unnamed item, as the platform's default.
  std::string DisplayName() const override;
};

class TKolvexParams : public TParams {
 public:
  explicit TKolvexParams(TComponent* Owner = nullptr) : TParams(Owner) {}

  // The reference of the item at Index.
  TKolvexParam* Items(int Index) const;
  // The item at Index itself.
  TKolvexParam* Param(int Index) const { return static_cast<TKolvexParam*>(Item(Index)); }
  TKolvexParam* AddParam() override { return new TKolvexParam(this); }
  TKolvexParam* CreateParam(TFieldType FldType, const std::string& ParamName);
  // The first item of that name, without regard to case, or nullptr.
  TKolvexParam* FindParam(const std::string& Name) const;
  // The same; raises "Parameter '%s' not found" when there is none.
  TKolvexParam* ParamByName(const std::string& Name) const;

  // Cuts the statement that starts at Position.Pos out of SQL (see
  // kolvex_param_parser.h): Result is its text with "?" markers, LastLine and
  // LastColumn where it began, Position where the next one begins. With
  // CreateParams the collection is emptied first and gets one item per
  // named occurrence, repeats included, in order.
  void ParseSQL(const std::string& SQL, TSQLTextPosition& Position, int32_t& LastLine,
                int32_t& LastColumn, bool CreateParams, std::string& Result);

  // The engine form of the items in order; empty for no items.
  TParamImages GetParamDefinitions() const;
  // Empties the collection and adds one item per definition, named, typed
  // and valued from ValueBuffer.
  void SetParamDefinitions(std::span<const TFieldDefinition> Definitions,
                           const uint8_t* ValueBuffer);

  // Reads the stored form of a parameter list (little-endian): a 32-bit
  // count; per item a 32-bit name length and the name, a type byte, when the
  // type is not ftUnknown a 32-bit value size and the value's engine image
  // (the bytes themselves for BLOB types), then a byte that when not 0 makes the
  // value NULL and a Bound byte. The items replace the collection's. Raises
  // "Invalid parameter data" for data cut short or with a negative length,
  // leaving the collection empty.
  void ReadData(std::span<const uint8_t> Data);
};

}  // namespace kolvex
