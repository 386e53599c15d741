/*
 * Converts column values between variants and the byte images kept in record buffers, and maps a
 * field type to its default size and field class. Fields held in the record read and write an
 * image through ReadImage and WriteImage or through GetData and SetData, while BLOB contents go
 * through the dataset's blob calls. BCD values pass through a 64-bit currency scaled by 10,000,
 * with 128-bit integers for the steps between. NULL comes back from ReadValue as a Null variant;
 * WriteValue is not called for it, since TField::SetAsVariant has already turned it into Clear.
 */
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

// A zero or negative exponent gives 1. The largest power of ten that a signed 128-bit integer can
// hold is 10^38.
TInt128 PowerOfTen(int exponent) {
  TInt128 result = 1;
  for (int i = 0; i < exponent; ++i) result *= 10;
  return result;
}

// numerator / denominator rounded half to even; denominator > 0.
TInt128 RoundedQuotient(TInt128 numerator, TInt128 denominator) {
  // The sign is taken off first, since % on a negative number gives a negative remainder and the
  // tests below expect a positive one. Halves therefore round alike on both sides of zero.
  const bool negative = numerator < 0;
  const TInt128 magnitude = negative ? -numerator : numerator;
  TInt128 quotient = magnitude / denominator;
  const TInt128 remainder = magnitude % denominator;
  // A tie goes to the even quotient: 12345 / 10 stays at 1234, while 12355 / 10 goes from 1235 up
  // to 1236.
  if (remainder * 2 > denominator || (remainder * 2 == denominator && quotient % 2 != 0))
    ++quotient;
  return negative ? -quotient : quotient;
}

// The number of digits written to an image, two to a byte, so they fill bytes 2 to 17.
constexpr int kBcdDigits = 32;

}  // namespace

// The value is first brought from four decimals to places decimals, then written as right-aligned
// digits. For 12.3456 with 2 places, scaled is 123456, which divided by 100 rounds to 1235; byte 0
// is 32, byte 1 is 2, and bytes 16 and 17 are 0x12 and 0x35.
void CurrencyToBcd(int64_t scaled, int places, uint8_t* image) {
  if (places < 0 || places > kBcdDigits) throw EConversionError("Invalid BCD scale");
  // The digits are put in with |= below, so the bytes must start at zero.
  std::memset(image, 0, TBCDField::kBcdSize);
  TInt128 value = places >= 4 ? TInt128(scaled) * PowerOfTen(places - 4)
                              : RoundedQuotient(scaled, PowerOfTen(4 - places));
  // The sign is taken after rounding, so a tiny negative amount that rounds to zero is not stored
  // as minus zero: -0.001 with 2 places gives 0.
  const bool negative = value < 0;
  if (negative) value = -value;
  if (value >= PowerOfTen(kBcdDigits)) throw EConversionError("BCD overflow");
  image[0] = kBcdDigits;
  image[1] = static_cast<uint8_t>((negative ? 0x80 : 0) | places);
  // Digits come off the low end of value, so the image is filled from right to left. Even
  // positions take the high half of a byte, odd ones the low half.
  for (int digit = kBcdDigits - 1; digit >= 0; --digit) {
    const uint8_t nibble = static_cast<uint8_t>(value % 10);
    value /= 10;
    image[2 + digit / 2] |= digit % 2 == 0 ? uint8_t(nibble << 4) : nibble;
  }
}

// Reads the digits as one integer and then moves it to four decimals. The digits 1235 with 2
// places become 1235 x 100 = 123500, which is 12.35 as currency. A precision of 0 reads as 0.
int64_t BcdToCurrency(const uint8_t* image) {
  const int precision = image[0];
  // The mask drops the sign bit 0x80, which is tested separately further down, and also bit 0x40.
  const int places = image[1] & 0x3F;
  if (precision == 0) return 0;
  if (precision > 64 || places > precision) throw EConversionError("Invalid BCD value");
  const TInt128 limit = PowerOfTen(36);
  TInt128 value = 0;
  for (int digit = 0; digit < precision; ++digit) {
    const uint8_t byte = image[2 + digit / 2];
    const int nibble = digit % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (nibble > 9) throw EConversionError("Invalid BCD value");
    value = value * 10 + nibble;
    // Tested after each digit, so value is below 10^36 when the next one multiplies it by ten.
    // Leading zeros do not count towards the limit.
    if (value >= limit) throw EConversionError("BCD overflow");
  }
  if ((image[1] & 0x80) != 0) value = -value;
  // Decimals beyond the fourth are rounded, ties to even: 1234550 with 6 places is divided by 100
  // and gives 12346, that is 1.2346.
  const TInt128 scaled =
      places >= 4 ? RoundedQuotient(value, PowerOfTen(places - 4)) : value * PowerOfTen(4 - places);
  if (scaled < std::numeric_limits<int64_t>::min() || scaled > std::numeric_limits<int64_t>::max())
    throw EConversionError("BCD overflow");
  return static_cast<int64_t>(scaled);
}

// The unit depends on the type: for ftBCD the size is the number of decimal places, for strings
// and bytes a length. TFieldDef::CreateField reads 0 as a type without a size of its own.
int DefaultFieldSize(TFieldType fieldType) {
  switch (fieldType) {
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

// Returns a factory, not a field; the factory creates the field for the owner passed to it. Types
// without a case, such as ftTimeStamp and ftFMTBcd, give nullptr, which TFieldDef::CreateField
// reports as an unknown type.
TFieldClass FieldClassOf(TFieldType fieldType) {
  switch (fieldType) {
    case ftString:
      return [](TComponent* o) -> TField* { return new TStringField(o, ftString); };
    case ftWideString:
      return [](TComponent* o) -> TField* { return new TStringField(o, ftWideString); };
    case ftFixedChar:
      return [](TComponent* o) -> TField* {
        auto* field = new TStringField(o, ftFixedChar);
        // The constructor sets the size but not this flag, and without it ReadValue would keep the
        // padding blanks.
        field->FixedChar = true;
        return field;
      };
    case ftGuid:
      return [](TComponent* o) -> TField* { return new TGuidField(o); };
    case ftSmallint:
      return [](TComponent* o) -> TField* { return new TSmallintField(o); };
    case ftInteger:
      return [](TComponent* o) -> TField* { return new TIntegerField(o); };
    case ftWord:
      return [](TComponent* o) -> TField* { return new TWordField(o); };
    case ftAutoInc:
      return [](TComponent* o) -> TField* { return new TAutoIncField(o); };
    case ftLargeint:
      return [](TComponent* o) -> TField* { return new TLargeintField(o); };
    case ftBoolean:
      return [](TComponent* o) -> TField* { return new TBooleanField(o); };
    case ftFloat:
      return [](TComponent* o) -> TField* { return new TFloatField(o); };
    case ftCurrency:
      return [](TComponent* o) -> TField* { return new TCurrencyField(o); };
    case ftBCD:
      return [](TComponent* o) -> TField* { return new TBCDField(o); };
    case ftDate:
      return [](TComponent* o) -> TField* { return new TDateField(o); };
    case ftTime:
      return [](TComponent* o) -> TField* { return new TTimeField(o); };
    case ftDateTime:
      return [](TComponent* o) -> TField* { return new TDateTimeField(o); };
    case ftBytes:
      return [](TComponent* o) -> TField* { return new TBytesField(o); };
    case ftVarBytes:
      return [](TComponent* o) -> TField* { return new TVarBytesField(o); };
    case ftBlob:
      return [](TComponent* o) -> TField* { return new TBlobField(o, ftBlob); };
    case ftParadoxOle:
      return [](TComponent* o) -> TField* { return new TBlobField(o, ftParadoxOle); };
    case ftDBaseOle:
      return [](TComponent* o) -> TField* { return new TBlobField(o, ftDBaseOle); };
    case ftTypedBinary:
      return [](TComponent* o) -> TField* { return new TBlobField(o, ftTypedBinary); };
    case ftMemo:
      return [](TComponent* o) -> TField* { return new TMemoField(o, ftMemo); };
    case ftFmtMemo:
      return [](TComponent* o) -> TField* { return new TMemoField(o, ftFmtMemo); };
    case ftGraphic:
      return [](TComponent* o) -> TField* { return new TGraphicField(o); };
    default:
      return nullptr;
  }
}

// ---- Strings ---------------------------------------------------------------

TStringField::TStringField(TComponent* aOwner, TFieldType aDataType) : TField(aOwner, aDataType) {
  SetSize(DefaultFieldSize(aDataType));
}

Variant TStringField::ReadValue() const {
  std::vector<char> image(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(image.data())) return Variant::Null();
  // The search for the closing zero stops at Size, so a text that fills the field does not need
  // one.
  std::string text(image.data(), strnlen(image.data(), static_cast<size_t>(Size())));
  // For a text of blanks alone find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // whole text is erased.
  if (FixedChar) text.erase(text.find_last_not_of(' ') + 1);
  return Variant(std::move(text));
}

void TStringField::WriteValue(const Variant& value) {
  const std::string text = value.AsString();
  std::vector<char> image(static_cast<size_t>(DataSize()), '\0');
  // A text longer than Size is cut without an error, by bytes and not by characters: with Size 3,
  // ABCDE is stored as ABC. A shorter one is followed by the zeros already in image.
  std::memcpy(image.data(), text.data(),
              std::min<size_t>(text.size(), static_cast<size_t>(Size())));
  SetData(image.data());
}

TGuidField::TGuidField(TComponent* aOwner) : TStringField(aOwner, ftGuid) {}

// ---- Numbers ---------------------------------------------------------------

Variant TSmallintField::ReadValue() const {
  int16_t image = 0;
  // The condition runs first and fills image, so the variant is built from the value just read.
  // The other number fields work the same way.
  return ReadImage(image) ? Variant(image) : Variant::Null();
}
void TSmallintField::WriteValue(const Variant& value) {
  WriteImage(value.AsSmallInt());
}

Variant TWordField::ReadValue() const {
  uint16_t image = 0;
  // Widened to 32 bits because values above 32767 would not fit a signed 16-bit integer.
  return ReadImage(image) ? Variant(int32_t(image)) : Variant::Null();
}
void TWordField::WriteValue(const Variant& value) {
  const int32_t number = value.AsInteger();
  // Tested before the narrowing cast, which would otherwise turn 65536 into 0 and -1 into 65535.
  if (number < 0 || number > 65535)
    throw EConversionError(std::to_string(number) + " is not a valid value for field '" +
                           DisplayName() + "'. The allowed range is 0 to 65535");
  WriteImage(static_cast<uint16_t>(number));
}

Variant TIntegerField::ReadValue() const {
  int32_t image = 0;
  return ReadImage(image) ? Variant(image) : Variant::Null();
}
void TIntegerField::WriteValue(const Variant& value) {
  WriteImage(value.AsInteger());
}

Variant TLargeintField::ReadValue() const {
  int64_t image = 0;
  return ReadImage(image) ? Variant(image) : Variant::Null();
}
void TLargeintField::WriteValue(const Variant& value) {
  WriteImage(value.AsLargeInt());
}

Variant TFloatField::ReadValue() const {
  double image = 0;
  return ReadImage(image) ? Variant(image) : Variant::Null();
}
void TFloatField::WriteValue(const Variant& value) {
  WriteImage(value.AsDouble());
}

Variant TBooleanField::ReadValue() const {
  uint16_t image = 0;
  // Non-zero images read as true, although WriteValue stores just 0 or 1.
  return ReadImage(image) ? Variant(image != 0) : Variant::Null();
}
void TBooleanField::WriteValue(const Variant& value) {
  WriteImage(static_cast<uint16_t>(value.AsBoolean() ? 1 : 0));
}

// ---- Dates and times -------------------------------------------------------

Variant TDateField::ReadValue() const {
  int32_t day = 0;
  if (!ReadImage(day)) return Variant::Null();
  // The image is a day number alone, so the time of day is filled in as 0.
  return Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{0, day}));
}
void TDateField::WriteValue(const Variant& value) {
  // The time of day is dropped; reading the field back gives the date at midnight.
  WriteImage(DateTimeToTimeStamp(value.AsDateTime()).Date);
}

Variant TTimeField::ReadValue() const {
  int32_t mSecs = 0;
  if (!ReadImage(mSecs)) return Variant::Null();
  // The image has no day, but a time stamp needs one; DateDelta is the stamp's day number for date
  // 0.
  return Variant::FromDateTime(TimeStampToDateTime(TTimeStamp{mSecs, TTimeStamp::DateDelta}));
}
void TTimeField::WriteValue(const Variant& value) {
  WriteImage(DateTimeToTimeStamp(value.AsDateTime()).Time);
}

Variant TDateTimeField::ReadValue() const {
  double mSecs = 0;
  if (!ReadImage(mSecs)) return Variant::Null();
  // Date and time share one double, counted in milliseconds, so both parts come back from a single
  // image.
  return Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(mSecs)));
}
void TDateTimeField::WriteValue(const Variant& value) {
  WriteImage(TimeStampToMSecs(DateTimeToTimeStamp(value.AsDateTime())));
}

// ---- BCD -------------------------------------------------------------------

TBCDField::TBCDField(TComponent* aOwner) : TField(aOwner, ftBCD) {
  SetSize(DefaultFieldSize(ftBCD));
}

Variant TBCDField::ReadValue() const {
  uint8_t image[kBcdSize];
  if (!GetData(image)) return Variant::Null();
  // The value passes through currency, so at most four decimals are read, however many the image
  // holds.
  return Variant::FromCurrency(BcdToCurrency(image));
}

void TBCDField::WriteValue(const Variant& value) {
  uint8_t image[kBcdSize];
  // Size is the number of decimals here. With Size 2 the value is rounded to two; a Size above 4
  // adds zeros, since AsCurrency supplies no more than four. A Size below 0 or above 32 raises
  // EConversionError.
  CurrencyToBcd(value.AsCurrency(), Size(), image);
  SetData(image);
}

// ---- Bytes -----------------------------------------------------------------

TBytesField::TBytesField(TComponent* aOwner, TFieldType aDataType) : TField(aOwner, aDataType) {
  SetSize(DefaultFieldSize(aDataType));
}

Variant TBytesField::ReadValue() const {
  TBytes image(static_cast<size_t>(DataSize()));
  if (!GetData(image.data())) return Variant::Null();
  return Variant(std::move(image));
}

void TBytesField::WriteValue(const Variant& value) {
  TBytes image = value.AsBytes();
  // The original length is not kept: three bytes written with Size 16 read back as sixteen, the
  // last thirteen zero. TVarBytesField stores the length for that reason.
  image.resize(static_cast<size_t>(Size()));  // cut, or zero-padded
  SetData(image.data());
}

Variant TVarBytesField::ReadValue() const {
  TBytes image(static_cast<size_t>(DataSize()));
  if (!GetData(image.data())) return Variant::Null();
  uint16_t length = 0;
  std::memcpy(&length, image.data(), sizeof length);
  // A stored length above Size is brought down to it: with Size 16, a prefix of 20 yields the 16
  // bytes from offset 2 to 17.
  length = static_cast<uint16_t>(std::min<int>(length, Size()));
  return Variant(TBytes(image.begin() + 2, image.begin() + 2 + length));
}

void TVarBytesField::WriteValue(const Variant& value) {
  const TBytes bytes = value.AsBytes();
  // The length is cut to Size before it is stored, so the prefix agrees with the bytes copied
  // after it. Three bytes with Size 16 give a prefix of 3 and data at offsets 2 to 4, with zeros
  // behind.
  const uint16_t length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), size_t(Size())));
  TBytes image(static_cast<size_t>(DataSize()));
  std::memcpy(image.data(), &length, sizeof length);
  std::copy_n(bytes.begin(), length, image.begin() + 2);
  SetData(image.data());
}

// ---- BLOBs -----------------------------------------------------------------

TBytes TBlobField::ReadBlob() const {
  TBytes bytes;
  const int size = CheckedDataSet().GetBlobFieldData(FieldNo(), bytes);
  // The returned count decides how many bytes are kept, whatever length the call left in the
  // vector.
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

Variant TBlobField::ReadValue() const {
  // The NULL test comes first so that a NULL BLOB reads as Null, while an empty one gives an empty
  // byte array.
  if (IsNull()) return Variant::Null();
  return Variant(ReadBlob());
}

Variant TMemoField::ReadValue() const {
  if (IsNull()) return Variant::Null();
  const TBytes bytes = ReadBlob();
  // The bytes become characters one for one, without any character set conversion.
  return Variant(std::string(bytes.begin(), bytes.end()));
}

void TBlobField::FreeBuffers() {
  // An unmodified field returns before CheckedDataSet, so it may be called here without a dataset.
  if (!FModified) return;
  // Cleared first: a close that fails must not be tried again on the next
  // edit's buffer.
  FModified = false;
  CheckedDataSet().CloseBlob(this);
}

void TBlobField::WriteValue(const Variant& value) {
  const TBytes bytes = value.AsBytes();
  // The contents go through a stream instead of SetData, and the stream is destroyed when this
  // method returns, also when WriteBuffer raises.
  std::unique_ptr<TStream> stream = CheckedDataSet().CreateBlobStream(this, bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace kolvex
