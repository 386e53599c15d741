// The field classes, one per type the engine stores, and their buffer
// images (little-endian, as the engine's records hold them):
//
//   string, fixed char, wide string, GUID   Size + 1 bytes: 8-bit text, a zero
//   SmallInt int16    Word uint16    Boolean uint16 (1 or 0)
//   Integer, AutoInc int32           LargeInt int64
//   Float, Currency   double
//   BCD               34 bytes: precision, sign and places, 32 digit bytes
//                     (two digits per byte, high nibble first)
//   Date              int32 day number (1 = 0001-01-01)
//   Time              int32 milliseconds since midnight
//   DateTime          double: day number x 86,400,000 + milliseconds
//   Bytes             Size bytes     VarBytes uint16 length, then Size bytes
//   BLOB, memo, graphic   no image here: the dataset reads and writes them
//                     through GetBlobFieldData and CreateBlobStream.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/dataset/field.h"

namespace kolvex {

static_assert(std::endian::native == std::endian::little,
              "field images are copied as little-endian host values");

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* aOwner, TFieldType aDataType = ftString);
  int DataSize() const override { return Size() + 1; }
  // Fixed-width text: reading drops trailing blanks.
  bool FixedChar = false;

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* aOwner);
};

// A field whose image is one fixed-width number.
template <class TImage>
class TNumberImageField : public TField {
 public:
  using TField::TField;
  int DataSize() const override { return sizeof(TImage); }

 protected:
  bool ReadImage(TImage& image) const { return GetData(&image); }
  void WriteImage(TImage image) { SetData(&image); }
};

class TSmallintField : public TNumberImageField<int16_t> {
 public:
  explicit TSmallintField(TComponent* aOwner) : TNumberImageField(aOwner, ftSmallint) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TWordField : public TNumberImageField<uint16_t> {
 public:
  explicit TWordField(TComponent* aOwner) : TNumberImageField(aOwner, ftWord) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TIntegerField : public TNumberImageField<int32_t> {
 public:
  explicit TIntegerField(TComponent* aOwner, TFieldType aDataType = ftInteger)
      : TNumberImageField(aOwner, aDataType) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* aOwner) : TIntegerField(aOwner, ftAutoInc) {}
};

class TLargeintField : public TNumberImageField<int64_t> {
 public:
  explicit TLargeintField(TComponent* aOwner) : TNumberImageField(aOwner, ftLargeint) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TFloatField : public TNumberImageField<double> {
 public:
  explicit TFloatField(TComponent* aOwner, TFieldType aDataType = ftFloat)
      : TNumberImageField(aOwner, aDataType) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* aOwner) : TFloatField(aOwner, ftCurrency) {}
};

class TBooleanField : public TNumberImageField<uint16_t> {
 public:
  explicit TBooleanField(TComponent* aOwner) : TNumberImageField(aOwner, ftBoolean) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TDateField : public TNumberImageField<int32_t> {
 public:
  explicit TDateField(TComponent* aOwner) : TNumberImageField(aOwner, ftDate) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TTimeField : public TNumberImageField<int32_t> {
 public:
  explicit TTimeField(TComponent* aOwner) : TNumberImageField(aOwner, ftTime) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TDateTimeField : public TNumberImageField<double> {
 public:
  explicit TDateTimeField(TComponent* aOwner) : TNumberImageField(aOwner, ftDateTime) {}

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

// Size is the number of decimal places (default 4); the value is Currency.
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* aOwner);
  int DataSize() const override { return kBcdSize; }
  static constexpr int kBcdSize = 34;

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* aOwner, TFieldType aDataType = ftBytes);
  int DataSize() const override { return Size(); }

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* aOwner) : TBytesField(aOwner, ftVarBytes) {}
  int DataSize() const override { return Size() + 2; }

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
};

// Binary BLOB (ftBlob and the other binary BLOB types): values are bytes.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* aOwner, TFieldType aDataType = ftBlob)
      : TField(aOwner, aDataType) {}
  int DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  // A stream changed the value during the current edit: the dataset keeps
  // the changed value open for later streams until the edit ends.
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  // Closes a changed value (the dataset's CloseBlob) and clears Modified.
  void FreeBuffers() override;

 protected:
  Variant ReadValue() const override;
  void WriteValue(const Variant& value) override;
  TBytes ReadBlob() const;

 private:
  bool FModified = false;
};

// Text BLOB: values are strings.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* aOwner, TFieldType aDataType = ftMemo)
      : TBlobField(aOwner, aDataType) {}

 protected:
  Variant ReadValue() const override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* aOwner) : TBlobField(aOwner, ftGraphic) {}
};

// A field class: makes a field of its class owned by owner.
using TFieldClass = TField* (*)(TComponent* owner);
// The field class of a type; nullptr for a type without one.
TFieldClass FieldClassOf(TFieldType fieldType);
// The default Size of a type's field and definition (0: none).
int DefaultFieldSize(TFieldType fieldType);

// BCD images: the value x 10,000 to a 34-byte image with places decimals
// (zero-filled first), and back (rounded half to even to 4 places). Both
// raise EConversionError for values that do not fit or images that do not read.
void CurrencyToBcd(int64_t scaled, int places, uint8_t* image);
int64_t BcdToCurrency(const uint8_t* image);

}  // namespace kolvex
