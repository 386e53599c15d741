// Value access per field type: a round trip of a value, posted and read
// back from the stored record, then NULL; images and calculated fields.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dataset/fields_by_type.h"
#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

// Checks how typed fields move values into and out of a record, with TVectorDataSet as the store.
// kTrips pairs a column with a value to write and the value and text expected back; one test
// builds a dataset with all those columns side by side, posts a single record, rereads it and then
// clears it. The other tests cover writes that must raise, the byte image of a packed decimal, and
// calculated and look-up fields, which are worked out from the record's data fields and are not
// kept in its row.
struct TRoundTrip {
  TColumn Column;
  Variant Written;
  // Compared by kind as well as by value, because Variant equality alone lets an integer match a
  // double of the same value.
  Variant ExpectRead;
  std::string ExpectText;  // AsString; BLOBs but memos are not compared
};

// A TDateTime counts days and holds the time as the fraction, so kDay + kTime is one moment. The
// ftDate row must read back kDay alone and the ftTime row kTime alone.
const TDateTime kDay = EncodeDate(2024, 2, 29);
const TDateTime kTime = EncodeTime(13, 5, 9, 250);

// Names must differ, since the test finds fields by name. Several rows change the value on the
// way: "Cut" keeps 4 of 7 characters, "Fixed" loses its trailing blanks, and "Bytes" is padded
// with a zero to 3 bytes while "VarBytes" keeps its length. Currency values count ten-thousandths:
// in "Bcd", 12350 is 1.235, which rounds at 2 places to 1.24, or 12400.
const TRoundTrip kTrips[] = {
    {{"Str", ftString, 10}, Variant("hello"), Variant("hello"), "hello"},
    {{"Cut", ftString, 4}, Variant("abcdefg"), Variant("abcd"), "abcd"},
    {{"Fixed", ftFixedChar, 5}, Variant("ab   "), Variant("ab"), "ab"},
    {{"Wide", ftWideString, 6}, Variant("wide"), Variant("wide"), "wide"},
    {{"Guid", ftGuid, 38},
     Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
     Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
     "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
    {{"Small", ftSmallint}, Variant("-12"), Variant(int16_t(-12)), "-12"},
    {{"Int", ftInteger}, Variant(int32_t(123456)), Variant(int32_t(123456)), "123456"},
    {{"Word", ftWord}, Variant(int32_t(65535)), Variant(int32_t(65535)), "65535"},
    {{"Auto", ftAutoInc}, Variant(int32_t(7)), Variant(int32_t(7)), "7"},
    {{"Large", ftLargeint},
     Variant(int64_t(5000000000)),
     Variant(int64_t(5000000000)),
     "5000000000"},
    {{"Bool", ftBoolean}, Variant("true"), Variant(true), "True"},
    {{"Float", ftFloat}, Variant(2.5), Variant(2.5), "2.5"},
    {{"Curr", ftCurrency}, Variant::FromCurrency(12500), Variant(1.25), "1.25"},
    {{"Bcd", ftBCD, 2}, Variant::FromCurrency(12350), Variant::FromCurrency(12400), "1.24"},
    {{"Bcd4", ftBCD, 4}, Variant(-3.5), Variant::FromCurrency(-35000), "-3.5"},
    {{"Date", ftDate},
     Variant::FromDateTime(kDay + kTime),
     Variant::FromDateTime(kDay),
     "2024-02-29"},
    {{"Time", ftTime},
     Variant::FromDateTime(kDay + kTime),
     Variant::FromDateTime(kTime),
     "1899-12-30 13:05:09.250"},
    {{"Stamp", ftDateTime},
     Variant("2024-02-29 13:05:09.250"),
     Variant::FromDateTime(kDay + kTime),
     "2024-02-29 13:05:09.250"},
    {{"Bytes", ftBytes, 3},
     Variant(TBytes{1, 2}),
     Variant(TBytes{1, 2, 0}),
     std::string("\x01\x02\x00", 3)},
    {{"VarBytes", ftVarBytes, 4}, Variant(TBytes{9, 8}), Variant(TBytes{9, 8}), "\x09\x08"},
    {{"Blob", ftBlob}, Variant(TBytes{0, 255, 7}), Variant(TBytes{0, 255, 7}), ""},
    {{"Memo", ftMemo}, Variant("a long text"), Variant("a long text"), "a long text"},
    {{"Graphic", ftGraphic}, Variant(TBytes{0x89, 0x50}), Variant(TBytes{0x89, 0x50}), ""},
};

TEST(FieldsTest, RoundTripOfEveryTypeAndNull) {
  std::vector<TColumn> columns;
  // All columns share one record, so a field that wrote outside its own slot would spoil a
  // neighbour's value.
  for (const TRoundTrip& trip : kTrips) columns.push_back(trip.Column);
  TVectorDataSet dataSet(nullptr, columns);
  dataSet.Open();
  dataSet.Append();
  for (const TRoundTrip& trip : kTrips) {
    SCOPED_TRACE(trip.Column.Name);
    TField* field = dataSet.FieldByName(trip.Column.Name);
    EXPECT_EQ(field->DataType(), trip.Column.DataType);
    EXPECT_TRUE(field->IsNull());
    field->SetAsVariant(trip.Written);
    EXPECT_FALSE(field->IsNull());
  }
  dataSet.Post();
  dataSet.Append();  // leave the record, then read it back from the rows
  dataSet.Cancel();
  dataSet.First();
  for (const TRoundTrip& trip : kTrips) {
    SCOPED_TRACE(trip.Column.Name);
    TField* field = dataSet.FieldByName(trip.Column.Name);
    EXPECT_EQ(field->AsVariant().Kind(), trip.ExpectRead.Kind());
    EXPECT_TRUE(field->AsVariant() == trip.ExpectRead) << field->AsVariant().AsString();
    if (!field->IsBlob() || trip.Column.DataType == ftMemo) {
      EXPECT_EQ(field->AsString(), trip.ExpectText);
    }
  }
  dataSet.Edit();
  for (TField* field : dataSet.Fields()) field->Clear();
  dataSet.Post();
  dataSet.First();
  for (TField* field : dataSet.Fields()) {
    SCOPED_TRACE(field->FieldName());
    EXPECT_TRUE(field->IsNull());
    // AsVariant still tells NULL apart, whereas the typed getters below turn it into an empty
    // text, 0 or false.
    EXPECT_TRUE(field->AsVariant().IsNull());
    EXPECT_EQ(field->AsString(), "");
    EXPECT_EQ(field->AsInteger(), 0);
    EXPECT_FALSE(field->AsBoolean());
  }
}

TEST(FieldsTest, ValuesThatDoNotConvertRaise) {
  TVectorDataSet dataSet(nullptr, {{"Int", ftInteger},
                                   {"Word", ftWord},
                                   {"Small", ftSmallint},
                                   {"Date", ftDate},
                                   {"Bcd", ftBCD, 2}});
  dataSet.Open();
  dataSet.Append();
  // Each refusal has its own cause: a stray character after the digits, a value below the Word
  // range, one above 32767, a 29 February outside a leap year, and an array, which has no single
  // value.
  EXPECT_THROW(dataSet.FieldByName("Int")->SetAsString("12x"), EConversionError);
  EXPECT_THROW(dataSet.FieldByName("Word")->SetAsInteger(-1), EConversionError);
  EXPECT_THROW(dataSet.FieldByName("Small")->SetAsInteger(40000), EConversionError);
  EXPECT_THROW(dataSet.FieldByName("Date")->SetAsString("2023-02-29"), EConversionError);
  EXPECT_THROW(dataSet.FieldByName("Int")->SetAsVariant(Variant(std::vector<Variant>{})),
               EConversionError);
  // A refused value must leave no trace, so conversion has to fail before the record buffer or its
  // modified mark is touched.
  for (TField* field : dataSet.Fields()) EXPECT_TRUE(field->IsNull()) << field->FieldName();
  EXPECT_EQ(dataSet.Modified(), false);
}

TEST(FieldsTest, BcdImageIsZeroFilledAndReadsBack) {
  uint8_t image[TBCDField::kBcdSize];
  // Filling with a non-zero pattern first exposes bytes that CurrencyToBcd leaves unwritten.
  std::memset(image, 0xAA, sizeof image);
  CurrencyToBcd(-12345, 2, image);  // -1.2345 at 2 places: -1.23
  EXPECT_EQ(image[0], 32);
  // The top bit carries the minus sign and the low bits the number of decimal places.
  EXPECT_EQ(image[1], 0x80 | 2);
  // 32 digits fill bytes 2-17; the rest stays zero.
  for (int i = 2; i < TBCDField::kBcdSize; ++i)
    if (i != 16 && i != 17) {
      EXPECT_EQ(image[i], 0) << i;
    }
  // Digits are packed two to a byte and right-aligned, so 1.23 at 2 places ends in the digits
  // 0123.
  EXPECT_EQ(image[16], 0x01);
  EXPECT_EQ(image[17], 0x23);
  // The digits cut off at 2 places are gone: -12345 comes back as -12300.
  EXPECT_EQ(BcdToCurrency(image), -12300);
  image[17] = 0x2A;  // not a digit
  EXPECT_THROW(BcdToCurrency(image), EConversionError);
}

TEST(FieldsTest, CalculatedAndLookupFieldsFollowTheRecord) {
  auto names = NumberedDataSet(3);  // N, Name "r1".."r3"
  TVectorDataSet parts(nullptr, {{"Id", ftInteger}, {"NameN", ftInteger}});
  parts.Open();
  parts.Close();
  // Persistent fields: the data fields, a calculated and a look-up field.
  auto* id = new TIntegerField(&parts);
  id->SetFieldName("Id");
  id->SetDataSet(&parts);
  auto* nameN = new TIntegerField(&parts);
  nameN->SetFieldName("NameN");
  nameN->SetDataSet(&parts);
  auto* doubled = new TIntegerField(&parts);
  doubled->SetFieldName("Double");
  doubled->SetFieldKind(fkCalculated);
  doubled->SetDataSet(&parts);
  auto* name = new TStringField(&parts);
  name->SetFieldName("Name");
  name->SetSize(10);
  name->SetFieldKind(fkLookup);
  // The look-up takes NameN from this record, finds the row of names whose N equals it and yields
  // that row's Name. NameN 2 thus gives "r2".
  name->LookupDataSet = names.get();
  name->KeyFields = "NameN";
  name->LookupKeyFields = "N";
  name->LookupResultField = "Name";
  name->SetDataSet(&parts);
  parts.OnCalcFields = [&](TDataSet* sender) {
    TField* source = sender->FieldByName("Id");
    // While Id is NULL, as in a freshly appended record, Double is left unset rather than computed
    // from 0.
    if (!source->IsNull()) sender->FieldByName("Double")->SetAsInteger(source->AsInteger() * 2);
  };
  // AddRow assigns values by field index, so the two values reach Id and NameN; the calculated and
  // look-up fields come after them and are given none.
  parts.AddRow({Variant(int32_t(5)), Variant(int32_t(2))});
  parts.First();
  EXPECT_EQ(doubled->AsInteger(), 10);
  EXPECT_EQ(name->AsString(), "r2");
  EXPECT_EQ(names->FieldByName("N")->AsInteger(), 1);  // the look-up does not move it
  parts.Edit();
  id->SetAsInteger(21);  // recalculated on the change
  nameN->SetAsInteger(3);
  EXPECT_EQ(doubled->AsInteger(), 42);
  EXPECT_EQ(name->AsString(), "r3");
  nameN->SetAsInteger(9);
  // No row has N 9, so the look-up turns NULL instead of keeping the previous "r3".
  EXPECT_TRUE(name->IsNull());
  parts.Cancel();
  // Cancel has to bring back the derived values along with the data fields they come from.
  EXPECT_EQ(doubled->AsInteger(), 10);
  EXPECT_EQ(name->AsString(), "r2");
  EXPECT_THROW(doubled->SetAsInteger(1), EDatabaseError);  // browse mode
  // The extra byte per field is the NULL flag stored ahead of its image.
  EXPECT_EQ(parts.CalcFieldsSize(), doubled->DataSize() + 1 + name->DataSize() + 1);
}

}  // namespace
}  // namespace kolvex::test
