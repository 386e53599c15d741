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
  using TFieldNotifyEvent = std::function<void(TField* sender)>;

  TField(TComponent* aOwner, TFieldType aDataType);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Raises EDatabaseError on an open dataset.
  void SetDataSet(TDataSet* aDataSet);

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& value) { FFieldName = value; }
  // Engine field number (1-based) of a data field; 0 before binding, and
  // negative for calculated and look-up fields.
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int value) { FFieldNo = value; }
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind value) { FFieldKind = value; }
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  int Size() const { return FSize; }
  void SetSize(int value) { FSize = value; }
  // Bytes of the buffer image.
  virtual int DataSize() const = 0;
  virtual bool IsBlob() const { return false; }
  // Offset in the calculated area (calculated and look-up fields).
  int Offset() const { return FOffset; }
  void SetOffset(int value) { FOffset = value; }

  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // The label, else the field name.
  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& value) { FDisplayLabel = value; }
  std::string DisplayName() const { return DisplayLabel(); }
  const std::string& Origin() const { return FOrigin; }
  void SetOrigin(const std::string& value) { FOrigin = value; }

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

  void SetAsVariant(const Variant& value);
  void SetAsString(const std::string& value) { SetAsVariant(Variant(value)); }
  void SetAsInteger(int32_t value) { SetAsVariant(Variant(value)); }
  void SetAsLargeInt(int64_t value) { SetAsVariant(Variant(value)); }
  void SetAsFloat(double value) { SetAsVariant(Variant(value)); }
  void SetAsCurrency(int64_t scaled) { SetAsVariant(Variant::FromCurrency(scaled)); }
  void SetAsBoolean(bool value) { SetAsVariant(Variant(value)); }
  void SetAsDateTime(TDateTime value) { SetAsVariant(Variant::FromDateTime(value)); }
  void SetAsBytes(const TBytes& value) { SetAsVariant(Variant(value)); }
  // Writes NULL.
  void Clear();

  // The value as it was before the current edit, and as it is now.
  Variant OldValue() const;
  Variant NewValue() const;

  // The buffer image of the current state; false when NULL or no buffer.
  // buffer may be nullptr to ask for NULL only.
  bool GetData(void* buffer) const;
  // Writes the image (nullptr writes NULL) through the dataset.
  void SetData(const void* buffer);
  // Runs OnValidate before a write reaches the buffer.
  void Validate(const void* buffer);
  // Runs OnChange (the dataset calls it after a value changed).
  void Change();
  // Gives back what the field holds for the edit that is ending (the
  // dataset calls it after a post, cancel or delete).
  virtual void FreeBuffers() {}

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  // The value in the current state's buffer; Null when NULL.
  virtual Variant ReadValue() const = 0;
  // Converts value (not null) to the image and writes it.
  virtual void WriteValue(const Variant& value) = 0;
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
  TField* operator[](int index) const { return FList.at(index); }
  // By name, ignoring ASCII case; nullptr when absent.
  TField* FindField(const std::string& fieldName) const;
  // The same, raising EDatabaseError "Field '%s' not found" when absent.
  TField* FieldByName(const std::string& fieldName, const TComponent* context) const;
  int IndexOf(const TField* field) const;

  void Add(TField* field) { FList.push_back(field); }
  void Remove(TField* field);
  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  std::vector<TField*> FList;
};

// The names of a ";"-separated field list, blanks around each trimmed.
std::vector<std::string> SplitFieldNames(const std::string& names);
bool SameFieldName(const std::string& a, const std::string& b);

}  // namespace kolvex
