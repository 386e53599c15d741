/*
 * Checks that field values encode to key bytes whose plain byte order is the order of the values,
 * so that keys can be compared without knowing their type. Small builders make the value image a
 * record would hold, FieldOf describes the field, and KeyOf encodes the image into a key.
 * ExpectKeyOrderIsValueOrder then compares the keys pair by pair against a comparison done on the
 * original values. Further tests pin exact bytes, the null flag, and the edges of the compare,
 * prefix, trailing-zero and fill helpers.
 */
#include "engine/core/table_file/key_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/text/bcd.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {
namespace {

using TBytes = std::vector<uint8_t>;

// Brings a result of any size down to -1, 0 or 1. memcmp promises only a sign, while the order
// checks compare with CompareBuffers for exact equality.
int Sign(int Value) {
  return (Value > 0) - (Value < 0);
}

// Peels off the low byte first, so the image does not depend on the host's byte order. Bits above
// Size bytes are dropped: -2 cast to unsigned with Size 2 gives FE FF.
TBytes LittleEndianImage(uint64_t Bits, int Size) {
  TBytes Image(static_cast<std::size_t>(Size));
  for (auto& Byte : Image) {
    Byte = static_cast<uint8_t>(Bits);
    Bits >>= 8;
  }
  return Image;
}

// A BCD image of Digits / 10^Places, built nibble by nibble.
TBytes BcdImage(int64_t Digits, int Places) {
  const bool Negative = Digits < 0;
  // The negation needs Digits above INT64_MIN, whose positive counterpart does not fit in int64_t.
  std::string Text = std::to_string(Negative ? -Digits : Digits);
  // The digit count must cover the decimal places: 1 with four places becomes "0001", a precision
  // of 4.
  if (Text.size() < static_cast<std::size_t>(Places)) {
    Text.insert(0, static_cast<std::size_t>(Places) - Text.size(), '0');
  }
  TBytes Image(kBcdSize, 0);
  Image[0] = static_cast<uint8_t>(Text.size());
  // The second byte shares the places in its low bits with the sign in its top bit: -1 with four
  // places gives 0x84.
  Image[1] = static_cast<uint8_t>(Places | (Negative ? 0x80 : 0));
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const auto Digit = static_cast<uint8_t>(Text[I] - '0');
    // The first digit of each pair takes the high nibble. The OR relies on the image starting as
    // zeros. 12345 with two places becomes 05 02 12 34 50, then zeros.
    Image[2 + I / 2] |= static_cast<uint8_t>(I % 2 == 0 ? Digit << 4 : Digit);
  }
  return Image;
}

TFieldDefinition FieldOf(uint8_t DataType, uint16_t Length = 0) {
  TFieldDefinition Field;
  Field.DataType = DataType;
  Field.Length = Length;
  // The size is derived from the type and length, so both must be set before this call.
  SetFieldDataSize(Field);
  return Field;
}

TBytes KeyOf(const TFieldDefinition& Field, const TBytes& Value, bool CaseInsensitive = false) {
  // The filler is not zero, so a byte the encoder leaves unwritten does not pass for an encoded
  // zero.
  TBytes Key(static_cast<std::size_t>(GetFieldKeySize(Field)), 0xEE);
  EncodeFieldKey(Field, Value.data(), Key.data(), 0, CaseInsensitive);
  return Key;
}

std::string Hex(const TBytes& Bytes) {
  std::string Text;
  // Holds two hex digits, a space and the terminator.
  char Buffer[4];
  for (uint8_t Byte : Bytes) {
    std::snprintf(Buffer, sizeof(Buffer), "%02X ", Byte);
    Text += Buffer;
  }
  // Drops the last separator. The check matters because pop_back on an empty string is undefined.
  if (!Text.empty()) Text.pop_back();
  return Text;
}

TEST(KeyImages, WriteTheDocumentedBytes) {
  struct TCase {
    std::string Name;
    std::function<void(uint8_t*)> Encode;
    int Size;
    std::string Expected;
  };
  // Signed integers are stored high byte first with the sign bit flipped, so -1 (FF FF FF FF)
  // becomes 7F FF FF FF, just below 0 at 80 00 00 00. Words have no sign to flip. For floats, a
  // positive value gets its sign bit flipped (1.0: 3F F0 becomes BF F0) and a negative one has all
  // its bits inverted (-1.0: BF F0 00 becomes 40 0F FF), which makes larger magnitudes sort lower.
  // Both zeros must share one key.
  const TCase Cases[] = {
      {"integer -1", [](uint8_t* K) { EncodeIntegerKey(-1, K); }, 4, "7F FF FF FF"},
      {"integer 0", [](uint8_t* K) { EncodeIntegerKey(0, K); }, 4, "80 00 00 00"},
      {"integer 1", [](uint8_t* K) { EncodeIntegerKey(1, K); }, 4, "80 00 00 01"},
      {"integer min", [](uint8_t* K) { EncodeIntegerKey(INT32_MIN, K); }, 4, "00 00 00 00"},
      {"smallint -2", [](uint8_t* K) { EncodeSmallIntKey(-2, K); }, 2, "7F FE"},
      {"word 256", [](uint8_t* K) { EncodeWordKey(256, K); }, 2, "01 00"},
      {"largeint 258", [](uint8_t* K) { EncodeLargeIntKey(258, K); }, 8, "80 00 00 00 00 00 01 02"},
      {"currency -1", [](uint8_t* K) { EncodeCurrencyKey(-1, K); }, 8, "7F FF FF FF FF FF FF FF"},
      {"float 0.0", [](uint8_t* K) { EncodeFloatKey(0.0, K); }, 8, "80 00 00 00 00 00 00 00"},
      {"float -0.0", [](uint8_t* K) { EncodeFloatKey(-0.0, K); }, 8, "80 00 00 00 00 00 00 00"},
      {"float -1.0", [](uint8_t* K) { EncodeFloatKey(-1.0, K); }, 8, "40 0F FF FF FF FF FF FF"},
      {"float 1.0", [](uint8_t* K) { EncodeFloatKey(1.0, K); }, 8, "BF F0 00 00 00 00 00 00"},
  };
  for (const auto& Case : Cases) {
    // One extra byte stands guard behind the key; an encoder that writes too far changes it.
    TBytes Key(static_cast<std::size_t>(Case.Size) + 1, 0xAA);
    Case.Encode(Key.data());
    EXPECT_EQ(Key.back(), 0xAA) << Case.Name << ": wrote past its width";
    Key.pop_back();
    EXPECT_EQ(Hex(Key), Case.Expected) << Case.Name;
  }
}

// One type's values turned into value images, checked pairwise: the order of
// the key images under CompareBuffers must be the order of the values, and
// Descending must reverse it.
template <class T>
void ExpectKeyOrderIsValueOrder(const TFieldDefinition& Field, const std::vector<T>& Values,
                                const std::function<TBytes(const T&)>& ValueImage,
                                const std::function<int(const T&, const T&)>& CompareValues,
                                bool CaseInsensitive = false) {
  std::vector<TBytes> Keys;
  for (const T& Value : Values) Keys.push_back(KeyOf(Field, ValueImage(Value), CaseInsensitive));
  // One field gives one key size, so the first key speaks for all. Values must not be empty.
  const auto Size = static_cast<int32_t>(Keys.front().size());
  // Every ordered pair is visited, including a value with itself, so equality and both directions
  // of each comparison are covered. CompareValues must therefore return exactly -1, 0 or 1.
  for (std::size_t A = 0; A < Values.size(); ++A) {
    for (std::size_t B = 0; B < Values.size(); ++B) {
      const int Expected = CompareValues(Values[A], Values[B]);
      const int Ascending = CompareBuffers(Keys[A].data(), Keys[B].data(), Size, false);
      // A failed assertion leaves only this helper; the calling test carries on with its next type
      // or field.
      ASSERT_EQ(Ascending, Expected)
          << "type " << int(Field.DataType) << ": values #" << A << " and #" << B << ", keys "
          << Hex(Keys[A]) << " / " << Hex(Keys[B]);
      ASSERT_EQ(CompareBuffers(Keys[A].data(), Keys[B].data(), Size, true), -Expected);
    }
  }
}

template <class T>
int CompareNatural(const T& A, const T& B) {
  // Treats 0.0 and -0.0 as equal, so their keys must be equal too. A NaN would compare equal to
  // everything, so value lists must not hold one.
  return (A > B) - (A < B);
}

template <class T>
std::vector<T> RandomIntegers(std::mt19937_64& Random, T Low, T High) {
  std::uniform_int_distribution<int64_t> Any(Low, High);
  std::uniform_int_distribution<int64_t> Near(-3, 3);
  // The limits and their neighbours come first, where a wrong sign or carry shows. The 0 goes in
  // as it is, without being clamped to Low.
  std::vector<T> Values = {Low, High, 0, static_cast<T>(Low + 1), static_cast<T>(High - 1)};
  if (Low < 0) Values.insert(Values.end(), {T(-1), T(1)});
  while (Values.size() < 150) {
    // Every third value is drawn close to zero, which gives sign changes and duplicates that a
    // wide range would hardly ever produce. The clamp keeps them in range: with Low 0, a drawn -3
    // becomes 0.
    const int64_t Value = Values.size() % 3 == 0 ? Near(Random) : Any(Random);
    Values.push_back(static_cast<T>(std::clamp<int64_t>(Value, Low, High)));
  }
  return Values;
}

TEST(KeyImages, OrderOfImagesIsOrderOfIntegerValues) {
  // The seed is fixed so that a failure can be repeated. The generator is shared by all cases, so
  // adding or moving one changes the values of those after it.
  std::mt19937_64 Random(20240501);
  const auto IntImage = [](int Size) {
    return [Size](const int64_t& V) { return LittleEndianImage(static_cast<uint64_t>(V), Size); };
  };
  struct TCase {
    uint8_t DataType;
    int64_t Low;
    int64_t High;
    int Size;
  };
  const TCase Cases[] = {
      {kDataTypeSmallInt, INT16_MIN, INT16_MAX, 2},
      {kDataTypeInteger, INT32_MIN, INT32_MAX, 4},
      {kDataTypeLargeInt, INT64_MIN, INT64_MAX, 8},
      {kDataTypeWord, 0, UINT16_MAX, 2},
      {kDataTypeBoolean, 0, 1, 2},
      {kDataTypeDate, 1, 3652059, 4},  // 0001-01-01 .. 9999-12-31
      {kDataTypeTime, 0, 86399999, 4},
  };
  for (const auto& Case : Cases) {
    ExpectKeyOrderIsValueOrder<int64_t>(FieldOf(Case.DataType),
                                        RandomIntegers<int64_t>(Random, Case.Low, Case.High),
                                        IntImage(Case.Size), CompareNatural<int64_t>);
  }
}

TEST(KeyImages, OrderOfImagesIsOrderOfFloatValues) {
  std::mt19937_64 Random(7);
  // The smallest denormals sit right beside zero: merging the two zeros into one key must not
  // swallow them.
  std::vector<double> Values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                -0.5,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  // Mantissa and exponent are drawn apart to spread the values over many magnitudes; a uniform
  // draw over the whole range would give almost only huge numbers.
  std::uniform_real_distribution<double> Mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> Exponent(-300, 300);
  while (Values.size() < 150) Values.push_back(std::ldexp(Mantissa(Random), Exponent(Random)));
  // Timestamps: milliseconds from 0001-01-01 to 9999-12-31.
  std::vector<double> Stamps = {0.0, 86400000.0, 315537897599999.0};
  // The upper limit is below 2^53, so each millisecond count converts to a double exactly and
  // distinct stamps stay distinct.
  std::uniform_int_distribution<int64_t> Millis(0, 315537897599999);
  while (Stamps.size() < 100) Stamps.push_back(static_cast<double>(Millis(Random)));

  const auto FloatImage = [](const double& V) {
    return LittleEndianImage(std::bit_cast<uint64_t>(V), 8);
  };
  ExpectKeyOrderIsValueOrder<double>(FieldOf(kDataTypeFloat), Values, FloatImage,
                                     CompareNatural<double>);
  ExpectKeyOrderIsValueOrder<double>(FieldOf(kDataTypeTimestamp), Stamps, FloatImage,
                                     CompareNatural<double>);
}

// BCD values with at most 4 decimal places key exactly; the value is
// Digits / 10^Places, compared as ten-thousandths.
TEST(KeyImages, OrderOfImagesIsOrderOfBcdValues) {
  struct TDecimal {
    int64_t Digits;
    int Places;
    // Brings values with different places to one scale: 12345 with two places and 123450 with
    // three both give 1234500. Places must not exceed 4, as nothing is scaled down.
    int64_t TenThousandths() const {
      int64_t Scaled = Digits;
      for (int I = Places; I < 4; ++I) Scaled *= 10;
      return Scaled;
    }
  };
  std::mt19937_64 Random(99);
  // Fourteen digits times 10^4 stay below 10^18, which fits in int64_t, so the scaling cannot
  // overflow.
  std::uniform_int_distribution<int64_t> Digits(-99999999999999, 99999999999999);
  std::uniform_int_distribution<int64_t> Small(-20, 20);
  std::uniform_int_distribution<int> Places(0, 4);
  // Holds equal values in different forms, 0 with zero or four places and 123.45 against 123.450,
  // whose keys must match.
  std::vector<TDecimal> Values = {{0, 0}, {0, 4}, {-1, 4}, {1, 4}, {12345, 2}, {123450, 3}};
  while (Values.size() < 150) {
    Values.push_back({Values.size() % 2 == 0 ? Small(Random) : Digits(Random), Places(Random)});
  }
  ExpectKeyOrderIsValueOrder<TDecimal>(
      FieldOf(kDataTypeBcd), Values, [](const TDecimal& V) { return BcdImage(V.Digits, V.Places); },
      [](const TDecimal& A, const TDecimal& B) {
        return CompareNatural(A.TenThousandths(), B.TenThousandths());
      });
}

TEST(KeyImages, BcdKeysKeepFourDecimalPlaces) {
  const TFieldDefinition Field = FieldOf(kDataTypeBcd);
  EXPECT_EQ(GetFieldKeySize(Field), 8);
  // 1.23451 and 1.23454 both key as 1.2345. The next check shows that the fifth place is rounded,
  // not cut: 1.23456 must key higher, as 1.2346, while cutting would make the keys equal.
  EXPECT_EQ(KeyOf(Field, BcdImage(123451, 5)), KeyOf(Field, BcdImage(123454, 5)));
  EXPECT_LT(CompareBuffers(KeyOf(Field, BcdImage(123454, 5)).data(),
                           KeyOf(Field, BcdImage(123456, 5)).data(), 8, false),
            0);
  TBytes ZeroPrecision(kBcdSize, 0x00);
  ZeroPrecision[1] = 0x82;  // negative, two places, but no digits: the value 0
  // A sign bit without digits must not yield a key below zero's.
  EXPECT_EQ(KeyOf(Field, ZeroPrecision), KeyOf(Field, BcdImage(0, 0)));
}

// Strings compare by their bytes up to the terminator: whatever a record
// holds after the terminator must not reach the key.
TEST(KeyImages, OrderOfImagesIsOrderOfStrings) {
  constexpr uint16_t kLength = 6;
  std::mt19937_64 Random(3);
  std::uniform_int_distribution<int> Length(0, kLength);
  // Starts at 1 because a zero byte would end the string early.
  std::uniform_int_distribution<int> Byte(1, 255);
  std::uniform_int_distribution<int> Letter(0, 5);
  const std::string Alphabet = "aAbB\xE9\xC9";  // a A b B é É
  // Covers the empty string and one that fills the field to its full length with the highest byte.
  std::vector<std::string> Values = {"", "a", "A", "ab", "aB", "\xFF", "\xFF\xFF\xFF\xFF\xFF\xFF"};
  while (Values.size() < 150) {
    std::string Text(static_cast<std::size_t>(Length(Random)), ' ');
    const bool Letters = Values.size() % 2 == 0;
    for (char& Ch : Text) {
      Ch = Letters ? Alphabet[static_cast<std::size_t>(Letter(Random))]
                   : static_cast<char>(Byte(Random));
    }
    Values.push_back(Text);
  }
  const TFieldDefinition Field = FieldOf(kDataTypeString, kLength);
  const auto StringImage = [&](const std::string& Text) {
    TBytes Image(Field.DataSize);
    // Each call draws a new tail, so two equal strings at different places in the list get
    // different images. If the tail reached the key, they would no longer compare equal.
    for (auto& B : Image) B = static_cast<uint8_t>(Byte(Random));  // stale bytes
    // Copies the terminator too, so the image needs room for one byte more than the longest text.
    std::memcpy(Image.data(), Text.c_str(), Text.size() + 1);
    return Image;
  };
  const auto CompareBytes = [](const std::string& A, const std::string& B) {
    // The extra byte takes in the shorter string's terminator: "a" against "ab" compares 00 with
    // 'b' and sorts first. memcmp works on unsigned bytes, so \xFF sorts above the letters.
    return Sign(std::memcmp(A.c_str(), B.c_str(), std::min(A.size(), B.size()) + 1));
  };
  ExpectKeyOrderIsValueOrder<std::string>(Field, Values, StringImage, CompareBytes);
  // The same values again, now with case folded: "ab" and "aB" were different above and must have
  // equal keys here.
  ExpectKeyOrderIsValueOrder<std::string>(
      Field, Values, StringImage,
      [&](const std::string& A, const std::string& B) {
        std::string UpperA = A, UpperB = B;
        LocaleUpperCase(0, UpperA);
        LocaleUpperCase(0, UpperB);
        return CompareBytes(UpperA, UpperB);
      },
      true);
}

// Any other type keys as its raw bytes.
TEST(KeyImages, OtherTypesKeyAsTheirBytes) {
  const TFieldDefinition Bytes = FieldOf(kDataTypeBytes, 5);
  // The zeros at the start and in the middle show that, unlike a string, a bytes field does not
  // end at a zero byte.
  const TBytes Value = {0x00, 0xFF, 0x10, 0x00, 0x7F};
  EXPECT_EQ(KeyOf(Bytes, Value), Value);
  const TFieldDefinition Blob = FieldOf(kDataTypeBlob);
  const TBytes Handle = {1, 2, 3, 4, 5, 6, 7, 8};
  // Vector equality also compares lengths, so this fixes the blob key at eight bytes.
  EXPECT_EQ(KeyOf(Blob, Handle), Handle);
}

// A whole key entry is a null-flag byte (0 = NULL, 1 = a value) and the
// image; a NULL entry holds zeros after its flag and must sort before the
// smallest value of every type, and after every value when descending.
TEST(KeyImages, NullEntrySortsFirstAndDescendingReverses) {
  // SmallestValue is a value image as a record holds it, not a key; KeyOf encodes it below.
  struct TCase {
    uint8_t DataType;
    TBytes SmallestValue;
  };
  const TCase Cases[] = {
      {kDataTypeInteger, LittleEndianImage(0x80000000u, 4)},
      {kDataTypeSmallInt, LittleEndianImage(0x8000u, 2)},
      {kDataTypeWord, LittleEndianImage(0, 2)},
      {kDataTypeLargeInt, LittleEndianImage(0x8000000000000000u, 8)},
      {kDataTypeFloat,
       LittleEndianImage(std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity()), 8)},
      {kDataTypeString, TBytes(11, 0)},
  };
  for (const auto& Case : Cases) {
    // The length of 10 matters for the string case, whose image of 11 bytes is ten characters and
    // the terminator.
    const TFieldDefinition Field = FieldOf(Case.DataType, 10);
    TBytes Entry = {1};
    const TBytes Image = KeyOf(Field, Case.SmallestValue);
    Entry.insert(Entry.end(), Image.begin(), Image.end());
    // The smallest integer itself keys as four zeros, so its entry is 01 00 00 00 00 against 00 00
    // 00 00 00 for NULL. The flag byte alone tells them apart.
    const TBytes NullEntry(Entry.size(), 0);
    const auto Size = static_cast<int32_t>(Entry.size());
    EXPECT_EQ(CompareBuffers(NullEntry.data(), Entry.data(), Size, false), -1)
        << int(Case.DataType);
    EXPECT_EQ(CompareBuffers(NullEntry.data(), Entry.data(), Size, true), 1) << int(Case.DataType);
  }
}

TEST(KeyImages, CompareBuffersEdges) {
  const uint8_t Low[] = {1, 2, 3};
  // 200 is above 127, so comparing the bytes as signed would make it negative and reverse the
  // order.
  const uint8_t High[] = {1, 2, 200};
  EXPECT_EQ(CompareBuffers(Low, High, 3, false), -1);
  EXPECT_EQ(CompareBuffers(High, Low, 3, false), 1);
  EXPECT_EQ(CompareBuffers(Low, High, 2, false), 0);  // only Count bytes count
  EXPECT_EQ(CompareBuffers(Low, Low, 3, true), 0);
  EXPECT_EQ(CompareBuffers(Low, High, 0, false), 0);
  // A null pointer ranks above a buffer, and the descending flag does not turn that round.
  EXPECT_EQ(CompareBuffers(nullptr, Low, 3, false), 1);
  EXPECT_EQ(CompareBuffers(nullptr, Low, 3, true), 1);
  EXPECT_EQ(CompareBuffers(Low, nullptr, 3, false), -1);
}

TEST(KeyImages, CompressionCountersStopAtTheirLimits) {
  TBytes A(300, 7);
  TBytes B = A;
  // The count is capped at 254 even though all 300 bytes match.
  EXPECT_EQ(CountEqualPrefix(A.data(), B.data(), 300), 254);
  EXPECT_EQ(CountEqualPrefix(A.data(), B.data(), 10), 10);
  B[5] = 8;
  EXPECT_EQ(CountEqualPrefix(A.data(), B.data(), 300), 5);
  EXPECT_EQ(CountEqualPrefix(A.data(), B.data(), 0), 0);

  TBytes Zeros(300, 0);
  // The count runs backwards from the byte pointed at, so this 1 is where it must stop. 299 zeros
  // follow it, more than the cap of 254.
  Zeros[0] = 1;
  EXPECT_EQ(CountTrailingZeroBytes(&Zeros.back(), 300), 254);
  EXPECT_EQ(CountTrailingZeroBytes(&Zeros.back(), 299), 254);
  // Indexes 10 down to 1 hold ten zeros. The limit of 20 reaches past the start of the buffer, so
  // only stopping at the 1 keeps the read inside it.
  EXPECT_EQ(CountTrailingZeroBytes(&Zeros[10], 20), 10);  // stops at the 1
  EXPECT_EQ(CountTrailingZeroBytes(&Zeros[10], 4), 4);
  EXPECT_EQ(CountTrailingZeroBytes(&Zeros[0], 5), 0);

  // The 9 at each end shows that the fill touches just the four bytes asked for.
  TBytes Filled(6, 9);
  FillZeroBytes(Filled.data() + 1, 4);
  EXPECT_EQ(Filled, (TBytes{9, 0, 0, 0, 0, 9}));
  FillZeroBytes(Filled.data(), 0);
  EXPECT_EQ(Filled[0], 9);
}

}  // namespace
}  // namespace kolvex
