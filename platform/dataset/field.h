// TField: one column of a dataset, its value in the record buffer of the
// dataset's current state, and the fields list.
//
// A field's buffer image is the engine's value image for its type (see
// fields_by_type.h); reading and writing go through the dataset's
// GetFieldData and SetFieldData, which choose the buffer of the current
// state (the active record, the old values, the filter candidate...).
// Calculated and look-up fields live in the dataset's calculated area at
// Offset: a flag byte (non-zero when not NULL), then DataSize bytes.
//
// Value access: every As... reads through the subclass's ReadValue (NULL
// reads as 0, False, an empty text or date 0; AsVariant as Null) and writes
// through WriteValue; a value that does not convert raises EConversionError.
//
// Lifetime: a field belongs to its owner (a form, or the dataset for its
// default fields) and lists itself in its dataset's Fields; destroying it
// takes it out of that list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace kolvex {

class TDataSet;

class TField : public TComponent {
 public:
  using TFieldNotifyEvent = std::function<void(TField* Sender)>;

  TField(TComponent* AOwner, TFieldType ADataType);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Raises EDatabaseError on an open dataset.
  void SetDataSet(TDataSet* ADataSet);

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value) { FFieldName = Value; }
  // Engine field number (1-based) of a data field; 0 before binding, and
  // negative for calculated and look-up fields.
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  int Size() const { return FSize; }
  void SetSize(int Value) { FSize = Value; }
  // Bytes of the buffer image.
  virtual int DataSize() const = 0;
  virtual bool IsBlob() const { return false; }
  // Offset in the calculated area (calculated and look-up fields).
  int Offset() const { return FOffset; }
  void SetOffset(int Value) { FOffset = Value; }

  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // The label, else the field name.
  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
  std::string DisplayName() const { return DisplayLabel(); }
  const std::string& Origin() const { return FOrigin; }
  void SetOrigin(const std::string& Value) { FOrigin = Value; }

  // Look-up definition: the value of LookupResultField of the record of
  // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

  bool IsNull() const;
  Variant AsVariant() const;
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  // The value x 10,000.
  int64_t AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  TBytes AsBytes() const;

  void SetAsVariant(const Variant& Value);
  void SetAsString(const std::string& Value) { SetAsVariant(Variant(Value)); }
  void SetAsInteger(int32_t Value) { SetAsVariant(Variant(Value)); }
  void SetAsLargeInt(int64_t Value) { SetAsVariant(Variant(Value)); }
  void SetAsFloat(double Value) { SetAsVariant(Variant(Value)); }
  void SetAsCurrency(int64_t Scaled) { SetAsVariant(Variant::FromCurrency(Scaled)); }
  void SetAsBoolean(bool Value) { SetAsVariant(Variant(Value)); }
  void SetAsDateTime(TDateTime Value) { SetAsVariant(Variant::FromDateTime(Value)); }
  void SetAsBytes(const TBytes& Value) { SetAsVariant(Variant(Value)); }
  // Writes NULL.
  void Clear();

  // The value as it was before the current edit, and as it is now.
  Variant OldValue() const;
  Variant NewValue() const;

  // The buffer image of the current state; false when NULL or no buffer.
  // Buffer may be nullptr to ask for NULL only.
  bool GetData(void* Buffer) const;
  // Writes the image (nullptr writes NULL) through the dataset.
  void SetData(const void* Buffer);
  // Runs OnValidate before a write reaches the buffer.
  void Validate(const void* Buffer);
  // Runs OnChange (the dataset calls it after a value changed).
  void Change();

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  // The value in the current state's buffer; Null when NULL.
  virtual Variant ReadValue() const = 0;
  // Converts Value (not null) to the image and writes it.
  virtual void WriteValue(const Variant& Value) = 0;
  // Raises EDatabaseError unless the field has a dataset.
  TDataSet& CheckedDataSet() const;

 private:
  friend class TDataSet;

  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  int FFieldNo = 0;
  TFieldType FDataType;
  TFieldKind FFieldKind = fkData;
  int FSize = 0;
  int FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  std::string FDisplayLabel;
  std::string FOrigin;
};

// The fields of a dataset in order; does not own them.
class TFields {
 public:
  int Count() const { return static_cast<int>(FList.size()); }
  TField* operator[](int Index) const { return FList.at(Index); }
  // By name, ignoring ASCII case; nullptr when absent.
  TField* FindField(const std::string& FieldName) const;
  // The same, raising EDatabaseError "Field '%s' not found" when absent.
  TField* FieldByName(const std::string& FieldName, const TComponent* Context) const;
  int IndexOf(const TField* Field) const;

  void Add(TField* Field) { FList.push_back(Field); }
  void Remove(TField* Field);
  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  std::vector<TField*> FList;
};

// The names of a ";"-separated field list, blanks around each trimmed.
std::vector<std::string> SplitFieldNames(const std::string& Names);
bool SameFieldName(const std::string& A, const std::string& B);

}  // namespace kolvex
