#include "platform/dataset/fields_by_type.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

using TInt128 = __int128;

TInt128 PowerOfTen(int Exponent) {
  TInt128 Result = 1;
  for (int I = 0; I < Exponent; ++I) Result *= 10;
  return Result;
}

// Numerator / Denominator rounded half to even; Denominator > 0.
TInt128 RoundedQuotient(TInt128 Numerator, TInt128 Denominator) {
  const bool Negative = Numerator < 0;
  const TInt128 Magnitude = Negative ? -Numerator : Numerator;
  TInt128 Quotient = Magnitude / Denominator;
  const TInt128 Remainder = Magnitude % Denominator;
  if (Remainder * 2 > Denominator || (Remainder * 2 == Denominator && Quotient % 2 != 0))
    ++Quotient;
  return Negative ? -Quotient : Quotient;
}

constexpr int kBcdDigits = 32;

}  // namespace

void CurrencyToBcd(int64_t Scaled, int Places, uint8_t* Image) {
  if (Places < 0 || Places > kBcdDigits) throw EConversionError("Invalid BCD scale");
  std::memset(Image, 0, TBCDField::kBcdSize);
  TInt128 Value = Places >= 4 ? TInt128(Scaled) * PowerOfTen(Places - 4)
                              : RoundedQuotient(Scaled, PowerOfTen(4 - Places));
  const bool Negative = Value < 0;
  if (Negative) Value = -Value;
  if (Value >= PowerOfTen(kBcdDigits)) throw EConversionError("BCD overflow");
  Image[0] = kBcdDigits;
  Image[1] = static_cast<uint8_t>((Negative ? 0x80 : 0) | Places);
  for (int Digit = kBcdDigits - 1; Digit >= 0; --Digit) {
    const uint8_t Nibble = static_cast<uint8_t>(Value % 10);
    Value /= 10;
    Image[2 + Digit / 2] |= Digit % 2 == 0 ? uint8_t(Nibble << 4) : Nibble;
  }
}

int64_t BcdToCurrency(const uint8_t* Image) {
  const int Precision = Image[0];
  const int Places = Image[1] & 0x3F;
  if (Precision == 0) return 0;
  if (Precision > 64 || Places > Precision) throw EConversionError("Invalid BCD value");
  const TInt128 Limit = PowerOfTen(36);
  TInt128 Value = 0;
  for (int Digit = 0; Digit < Precision; ++Digit) {
    const uint8_t Byte = Image[2 + Digit / 2];
    const int Nibble = Digit % 2 == 0 ? Byte >> 4 : Byte & 0x0F;
    if (Nibble > 9) throw EConversionError("Invalid BCD value");
    Value = Value * 10 + Nibble;
    if (Value >= Limit) throw EConversionError("BCD overflow");
  }
  if ((Image[1] & 0x80) != 0) Value = -Value;
  const TInt128 Scaled =
      Places >= 4 ? RoundedQuotient(Value, PowerOfTen(Places - 4)) : Value * PowerOfTen(4 - Places);
  if (Scaled < std::numeric_limits<int64_t>::min() || Scaled > std::numeric_limits<int64_t>::max())
    throw EConversionError("BCD overflow");
  return static_cast<int64_t>(Scaled);
}

int DefaultFieldSize(TFieldType FieldType) {
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 20;
    case ftGuid:
      return 38;
    case ftBCD:
      return 4;
    case ftBytes:
    case ftVarBytes:
      return 16;
    default:
      return 0;
  }
}

TFieldClass FieldClassOf(TFieldType FieldType) {
  switch (FieldType) {
    case ftString:
      return [](TComponent* O) -> TField* { return new TStringField(O, ftString); };
    case ftWideString:
      return [](TComponent* O) -> TField* { return new TStringField(O, ftWideString); };
    case ftFixedChar:
      return [](TComponent* O) -> TField* {
        auto* Field = new TStringField(O, ftFixedChar);
        Field->FixedChar = true;
        return Field;
      };
    case ftGuid:
      return [](TComponent* O) -> TField* { return new TGuidField(O); };
    case ftSmallint:
      return [](TComponent* O) -> TField* { return new TSmallintField(O); };
    case ftInteger:
      return [](TComponent* O) -> TField* { return new TIntegerField(O); };
    case ftWord:
      return [](TComponent* O) -> TField* { return new TWordField(O); };
    case ftAutoInc:
      return [](TComponent* O) -> TField* { return new TAutoIncField(O); };
    case ftLargeint:
      return [](TComponent* O) -> TField* { return new TLargeintField(O); };
    case ftBoolean:
      return [](TComponent* O) -> TField* { return new TBooleanField(O); };
    case ftFloat:
      return [](TComponent* O) -> TField* { return new TFloatField(O); };
    case ftCurrency:
      return [](TComponent* O) -> TField* { return new TCurrencyField(O); };
    case ftBCD:
      return [](TComponent* O) -> TField* { return new TBCDField(O); };
    case ftDate:
      return [](TComponent* O) -> TField* { return new TDateField(O); };
    case ftTime:
      return [](TComponent* O) -> TField* { return new TTimeField(O); };
    case ftDateTime:
      return [](TComponent* O) -> TField* { return new TDateTimeField(O); };
    case ftBytes:
      return [](TComponent* O) -> TField* { return new TBytesField(O); };
    case ftVarBytes:
      return [](TComponent* O) -> TField* { return new TVarBytesField(O); };
    case ftBlob:
      return [](TComponent* O) -> TField* { return new TBlobField(O, ftBlob); };
    case ftParadoxOle:
      return [](TComponent* O) -> TField* { return new TBlobField(O, ftParadoxOle); };
    case ftDBaseOle:
      return [](TComponent* O) -> TField* { return new TBlobField(O, ftDBaseOle); };
    case ftTypedBinary:
      return [](TComponent* O) -> TField* { return new TBlobField(O, ftTypedBinary); };
    case ftMemo:
      return [](TComponent* O) -> TField* { return new TMemoField(O, ftMemo); };
    case ftFmtMemo:
      return [](TComponent* O) -> TField* { return new TMemoField(O, ftFmtMemo); };
    case ftGraphic:
      return [](TComponent* O) -> TField* { return new TGraphicField(O); };
    default:
      return nullptr;
  }
}

// ---- Strings ---------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner, TFieldType ADataType) : TField(AOwner, ADataType) {
  SetSize(DefaultFieldSize(ADataType));
}

Variant TStringField::ReadValue() const {
  std::vector<char> Image(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(Image.data())) return Variant::Null();
  std::string Text(Image.data(), strnlen(Image.data(), static_cast<size_t>(Size())));
  if (FixedChar) Text.erase(Text.find_last_not_of(' ') + 1);
  return Variant(std::move(Text));
}

void TStringField::WriteValue(const Variant& Value) {
  const std::string Text = Value.AsString();
  std::vector<char> Image(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(Image.data(), Text.data(),
              std::min<size_t>(Text.size(), static_cast<size_t>(Size())));
  SetData(Image.data());
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner, ftGuid) {}

// ---- Numbers ---------------------------------------------------------------

Variant TSmallintField::ReadValue() const {
  int16_t Image = 0;
  return ReadImage(Image) ? Variant(Image) : Variant::Null();
}
void TSmallintField::WriteValue(const Variant& Value) {
  WriteImage(Value.AsSmallInt());
}

Variant TWordField::ReadValue() const {
  uint16_t Image = 0;
  return ReadImage(Image) ? Variant(int32_t(Image)) : Variant::Null();
}
void TWordField::WriteValue(const Variant& Value) {
  const int32_t Number = Value.AsInteger();
  if (Number < 0 || Number > 65535)
    throw EConversionError(std::to_string(Number) + " is not a valid value for field '" +
                           DisplayName() + "'. The allowed range is 0 to 65535");
  WriteImage(static_cast<uint16_t>(Number));
}

Variant TIntegerField::ReadValue() const {
  int32_t Image = 0;
  return ReadImage(Image) ? Variant(Image) : Variant::Null();
}
void TIntegerField::WriteValue(const Variant& Value) {
  WriteImage(Value.AsInteger());
}

Variant TLargeintField::ReadValue() const {
  int64_t Image = 0;
  return ReadImage(Image) ? Variant(Image) : Variant::Null();
}
void TLargeintField::WriteValue(const Variant& Value) {
  WriteImage(Value.AsLargeInt());
}

Variant TFloatField::ReadValue() const {
  double Image = 0;
  return ReadImage(Image) ? Variant(Image) : Variant::Null();
}
void TFloatField::WriteValue(const Variant& Value) {
  WriteImage(Value.AsDouble());
}

Variant TBooleanField::ReadValue() const {
  uint16_t Image = 0;
  return ReadImage(Image) ? Variant(Image != 0) : Variant::Null();
}
void TBooleanField::WriteValue(const Variant& Value) {
  WriteImage(static_cast<uint16_t>(Value.AsBoolean() ? 1 : 0));
}

// ---- Dates and times -------------------------------------------------------

Variant TDateField::ReadValue() const {
  int32_t Day = 0;
  if (!ReadImage(Day)) return Variant::Null();
  return Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{0, Day}));
}
void TDateField::WriteValue(const Variant& Value) {
  WriteImage(DateTimeToTimeStamp(Value.AsDateTime()).Date);
}

Variant TTimeField::ReadValue() const {
  int32_t MSecs = 0;
  if (!ReadImage(MSecs)) return Variant::Null();
  return Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{MSecs, TTimeStamp::DateDelta}));
}
void TTimeField::WriteValue(const Variant& Value) {
  WriteImage(DateTimeToTimeStamp(Value.AsDateTime()).Time);
}

Variant TDateTimeField::ReadValue() const {
  double MSecs = 0;
  if (!ReadImage(MSecs)) return Variant::Null();
  return Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(MSecs)));
}
void TDateTimeField::WriteValue(const Variant& Value) {
  WriteImage(TimeStampToMSecs(DateTimeToTimeStamp(Value.AsDateTime())));
}

// ---- BCD -------------------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TField(AOwner, ftBCD) {
  SetSize(DefaultFieldSize(ftBCD));
}

Variant TBCDField::ReadValue() const {
  uint8_t Image[kBcdSize];
  if (!GetData(Image)) return Variant::Null();
  return Variant::FromCurrency(BcdToCurrency(Image));
}

void TBCDField::WriteValue(const Variant& Value) {
  uint8_t Image[kBcdSize];
  CurrencyToBcd(Value.AsCurrency(), Size(), Image);
  SetData(Image);
}

// ---- Bytes -----------------------------------------------------------------

TBytesField::TBytesField(TComponent* AOwner, TFieldType ADataType) : TField(AOwner, ADataType) {
  SetSize(DefaultFieldSize(ADataType));
}

Variant TBytesField::ReadValue() const {
  TBytes Image(static_cast<size_t>(DataSize()));
  if (!GetData(Image.data())) return Variant::Null();
  return Variant(std::move(Image));
}

void TBytesField::WriteValue(const Variant& Value) {
  TBytes Image = Value.AsBytes();
  Image.resize(static_cast<size_t>(Size()));  // cut, or zero-padded
  SetData(Image.data());
}

Variant TVarBytesField::ReadValue() const {
  TBytes Image(static_cast<size_t>(DataSize()));
  if (!GetData(Image.data())) return Variant::Null();
  uint16_t Length = 0;
  std::memcpy(&Length, Image.data(), sizeof Length);
  Length = static_cast<uint16_t>(std::min<int>(Length, Size()));
  return Variant(TBytes(Image.begin() + 2, Image.begin() + 2 + Length));
}

void TVarBytesField::WriteValue(const Variant& Value) {
  const TBytes Bytes = Value.AsBytes();
  const uint16_t Length = static_cast<uint16_t>(std::min<size_t>(Bytes.size(), size_t(Size())));
  TBytes Image(static_cast<size_t>(DataSize()));
  std::memcpy(Image.data(), &Length, sizeof Length);
  std::copy_n(Bytes.begin(), Length, Image.begin() + 2);
  SetData(Image.data());
}

// ---- BLOBs -----------------------------------------------------------------

TBytes TBlobField::ReadBlob() const {
  TBytes Bytes;
  const int Size = CheckedDataSet().GetBlobFieldData(FieldNo(), Bytes);
  Bytes.resize(static_cast<size_t>(Size));
  return Bytes;
}

Variant TBlobField::ReadValue() const {
  if (IsNull()) return Variant::Null();
  return Variant(ReadBlob());
}

Variant TMemoField::ReadValue() const {
  if (IsNull()) return Variant::Null();
  const TBytes Bytes = ReadBlob();
  return Variant(std::string(Bytes.begin(), Bytes.end()));
}

void TBlobField::WriteValue(const Variant& Value) {
  const TBytes Bytes = Value.AsBytes();
  std::unique_ptr<TStream> Stream = CheckedDataSet().CreateBlobStream(this, bmWrite);
  Stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

}  // namespace kolvex
