/*
 * Converts field definitions to and from a fixed 768-byte image, in a stored form and a wire form
 * that adds a few fields at offsets the stored form leaves zero. Both forms share one table of
 * offsets, and the wire methods call the stored ones first and then handle their additions.
 * Encoding cuts a text that is too long, while decoding refuses a length byte that passes its
 * room, except for the name in the stored form. Decoding works on a copy, so a refused image
 * leaves the definition as it was.
 */
#include "engine/core/table_file/field_definition.h"

#include <algorithm>

#include "engine/core/text/charset_1252.h"
#include "engine/core/text/string_routines.h"

namespace kolvex {

namespace {

// Offsets of the stored fields in the image (see the header's table).
constexpr std::size_t kFieldNumAt = 0;
constexpr std::size_t kFieldNameAt = 2;
constexpr std::size_t kFieldDescriptionAt = 63;
constexpr std::size_t kDataTypeAt = 164;
constexpr std::size_t kSubTypeAt = 165;
constexpr std::size_t kFieldLengthAt = 166;
constexpr std::size_t kDecimalsAt = 168;
constexpr std::size_t kDataSizeAt = 169;
constexpr std::size_t kDataDecimalsAt = 171;
constexpr std::size_t kOffsetAt = 172;
constexpr std::size_t kRequiredAt = 174;
constexpr std::size_t kCharCaseAt = 175;
constexpr std::size_t kMinimumAt = 176;
constexpr std::size_t kMaximumAt = 277;
constexpr std::size_t kDefaultAt = 378;
constexpr std::size_t kCompressionAt = 479;
// Set only by the wire image, as are the origin texts, the origin's field number and the field
// position below; in a stored image these bytes are zero. Hidden, which sits among them, belongs
// to both forms.
constexpr std::size_t kExpressionFieldAt = 480;
constexpr std::size_t kHiddenAt = 485;
constexpr std::size_t kFieldOriginAt = 486;
constexpr std::size_t kOriginFieldNumAt = 587;
constexpr std::size_t kFieldPosAt = 589;
constexpr std::size_t kFieldDatabaseOriginAt = 591;
constexpr std::size_t kReservedAt = 692;

// A text takes its length byte plus its room, so the name at 2 with room 60 ends where the
// description starts: 2 + 1 + 60 = 63. Changing a room without moving the offsets after it stops
// the build here.
static_assert(kFieldDescriptionAt == kFieldNameAt + 1 + kMaxFieldNameLength);
static_assert(kDataTypeAt == kFieldDescriptionAt + 1 + kMaxFieldTextLength);
static_assert(kMaximumAt == kMinimumAt + 1 + kMaxFieldTextLength);
static_assert(kDefaultAt == kMaximumAt + 1 + kMaxFieldTextLength);
static_assert(kCompressionAt == kDefaultAt + 1 + kMaxFieldTextLength);
static_assert(kOriginFieldNumAt == kFieldOriginAt + 1 + kMaxFieldTextLength);
static_assert(kReservedAt == kFieldDatabaseOriginAt + 1 + kMaxFieldTextLength);
// The last 76 bytes, 692 to 767, hold no field, and EncodeTo leaves them zero.
static_assert(TFieldDefinition::kEncodedLength - kReservedAt == 76);

}  // namespace

// Trims first, then maps each byte by code page 1252, so names that differ only in case or in the
// trimmed characters give the same result.
std::string CheckedName(std::string_view Name) {
  std::string checked = TrimStr(Name);
  for (char& ch : checked) ch = UpperCase1252(ch);
  return checked;
}

// The limit counts bytes; a shorter name passes through unchanged.
std::string CutName(std::string Name, std::size_t MaxLength) {
  if (Name.size() > MaxLength) Name.resize(MaxLength);
  return Name;
}

// Cuts silently: 130 characters into a room of 100 store the length 100 and the first 100
// characters. Bytes of the room after the text are not touched, so the caller clears the image
// beforehand. The caller also ensures that the room lies inside the image.
void PutShortString(std::span<uint8_t> Image, std::size_t Offset, std::size_t Room,
                    std::string_view Text) {
  // The cap of 255 keeps the length within its single byte; 256 would otherwise be stored as 0.
  const std::size_t length = std::min({Text.size(), Room, std::size_t{255}});
  Image[Offset] = static_cast<uint8_t>(length);
  std::copy_n(Text.begin(), length, Image.begin() + Offset + 1);
}

// Text changes only on success. Offset itself must lie inside the image, because the length byte
// is read before any check.
bool GetShortString(std::span<const uint8_t> Image, std::size_t Offset, std::size_t Room,
                    std::string& Text) {
  const std::size_t length = Image[Offset];
  // The second test matters when Room is wider than the field's real room, as it is for the name
  // in DecodeFrom.
  if (length > Room || Offset + 1 + length > Image.size()) return false;
  Text.assign(reinterpret_cast<const char*>(Image.data() + Offset + 1), length);
  return true;
}

void TFieldDefinition::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  // Clears what the writes below skip: the unused tail of each short string, the wire-only fields
  // and the reserved bytes. Without it, old buffer contents would end up in the image.
  std::fill(Image.begin(), Image.end(), 0);
  PutLittleEndian(Image, kFieldNumAt, FieldNum);
  PutShortString(Image, kFieldNameAt, kMaxFieldNameLength, FieldName);
  PutShortString(Image, kFieldDescriptionAt, kMaxFieldTextLength, Description);
  PutLittleEndian(Image, kDataTypeAt, DataType);
  PutLittleEndian(Image, kSubTypeAt, SubType);
  PutLittleEndian(Image, kFieldLengthAt, Length);
  PutLittleEndian(Image, kDecimalsAt, Decimals);
  PutLittleEndian(Image, kDataSizeAt, DataSize);
  PutLittleEndian(Image, kDataDecimalsAt, DataDecimals);
  PutLittleEndian(Image, kOffsetAt, Offset);
  PutLittleEndian(Image, kRequiredAt, Required);
  PutLittleEndian(Image, kCharCaseAt, CharCase);
  PutShortString(Image, kMinimumAt, kMaxFieldTextLength, Minimum);
  PutShortString(Image, kMaximumAt, kMaxFieldTextLength, Maximum);
  PutShortString(Image, kDefaultAt, kMaxFieldTextLength, Default);
  PutLittleEndian(Image, kCompressionAt, Compression);
  PutLittleEndian(Image, kHiddenAt, Hidden);
}

// A name whose length byte says 80 is read from bytes 3 to 82, running into the description that
// starts at 63. Encoding it again cuts it to 60.
bool TFieldDefinition::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  // Starting from a copy keeps the members a stored image does not carry, such as FieldOrigin and
  // FieldPos, at their present values.
  TFieldDefinition read = *this;
  // The name may run on past its room (never past the image): the header
  // check reports and cuts such a name, so it must survive the read.
  const bool textsFit =
      GetShortString(Image, kFieldNameAt, Image.size(), read.FieldName) &&
      GetShortString(Image, kFieldDescriptionAt, kMaxFieldTextLength, read.Description) &&
      GetShortString(Image, kMinimumAt, kMaxFieldTextLength, read.Minimum) &&
      GetShortString(Image, kMaximumAt, kMaxFieldTextLength, read.Maximum) &&
      GetShortString(Image, kDefaultAt, kMaxFieldTextLength, read.Default);
  if (!textsFit) return false;
  read.FieldNum = GetLittleEndian<uint16_t>(Image, kFieldNumAt);
  read.DataType = GetLittleEndian<uint8_t>(Image, kDataTypeAt);
  read.SubType = GetLittleEndian<uint8_t>(Image, kSubTypeAt);
  read.Length = GetLittleEndian<uint16_t>(Image, kFieldLengthAt);
  read.Decimals = GetLittleEndian<uint8_t>(Image, kDecimalsAt);
  read.DataSize = GetLittleEndian<uint16_t>(Image, kDataSizeAt);
  read.DataDecimals = GetLittleEndian<uint8_t>(Image, kDataDecimalsAt);
  read.Offset = GetLittleEndian<uint16_t>(Image, kOffsetAt);
  read.Required = GetLittleEndian<uint8_t>(Image, kRequiredAt) != 0;
  read.CharCase = GetLittleEndian<uint8_t>(Image, kCharCaseAt);
  read.Compression = GetLittleEndian<uint8_t>(Image, kCompressionAt);
  read.Hidden = GetLittleEndian<uint8_t>(Image, kHiddenAt) != 0;
  *this = std::move(read);
  return true;
}

void TFieldDefinition::EncodeWireImage(std::span<uint8_t, kEncodedLength> Image) const {
  // Must come first, since it zeroes the whole image and would wipe the wire fields written below.
  EncodeTo(Image);
  PutLittleEndian(Image, kExpressionFieldAt, ExpressionField);
  PutShortString(Image, kFieldOriginAt, kMaxFieldTextLength, FieldOrigin);
  PutLittleEndian(Image, kOriginFieldNumAt, OriginFieldNum);
  PutLittleEndian(Image, kFieldPosAt, FieldPos);
  PutShortString(Image, kFieldDatabaseOriginAt, kMaxFieldTextLength, FieldDatabaseOrigin);
}

bool TFieldDefinition::DecodeWireImage(std::span<const uint8_t, kEncodedLength> Image) {
  // A server's name never runs past its room: such an image is damaged, not
  // a header for the repair to mend.
  if (Image[kFieldNameAt] > kMaxFieldNameLength) return false;
  TFieldDefinition read = *this;
  // DecodeFrom fills the copy, so a bad origin text found after it succeeded still leaves this
  // definition unchanged.
  if (!read.DecodeFrom(Image) ||
      !GetShortString(Image, kFieldOriginAt, kMaxFieldTextLength, read.FieldOrigin) ||
      !GetShortString(Image, kFieldDatabaseOriginAt, kMaxFieldTextLength,
                      read.FieldDatabaseOrigin))
    return false;
  read.ExpressionField = GetLittleEndian<uint8_t>(Image, kExpressionFieldAt) != 0;
  // The copy may hold tokens from the definition's earlier contents, which would not belong to the
  // field just decoded.
  read.ExpressionTokens = nullptr;
  read.OriginFieldNum = GetLittleEndian<uint16_t>(Image, kOriginFieldNumAt);
  read.FieldPos = GetLittleEndian<uint16_t>(Image, kFieldPosAt);
  *this = std::move(read);
  return true;
}

// Members without a parameter keep their defaults. Nothing is checked here: the caller supplies an
// Offset and DataSize that fit the record, and a name longer than its room is cut only when
// encoded.
TFieldDefinition MakeFieldDefinition(uint16_t FieldNum, std::string_view FieldName,
                                     uint8_t DataType, uint8_t SubType, uint16_t Length,
                                     uint16_t DataSize, uint16_t Offset) {
  TFieldDefinition field;
  field.FieldNum = FieldNum;
  field.FieldName = FieldName;
  field.DataType = DataType;
  field.SubType = SubType;
  field.Length = Length;
  field.DataSize = DataSize;
  field.Offset = Offset;
  return field;
}

}  // namespace kolvex
