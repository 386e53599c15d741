// Value access per field type: a round trip of a value, posted and read
// back from the stored record, then NULL; images and calculated fields.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dataset/fields_by_type.h"
#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

struct TRoundTrip {
  TColumn Column;
  Variant Written;
  Variant ExpectRead;
  std::string ExpectText;  // AsString; BLOBs but memos are not compared
};

const TDateTime kDay = EncodeDate(2024, 2, 29);
const TDateTime kTime = EncodeTime(13, 5, 9, 250);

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
  std::vector<TColumn> Columns;
  for (const TRoundTrip& Trip : kTrips) Columns.push_back(Trip.Column);
  TVectorDataSet DataSet(nullptr, Columns);
  DataSet.Open();
  DataSet.Append();
  for (const TRoundTrip& Trip : kTrips) {
    SCOPED_TRACE(Trip.Column.Name);
    TField* Field = DataSet.FieldByName(Trip.Column.Name);
    EXPECT_EQ(Field->DataType(), Trip.Column.DataType);
    EXPECT_TRUE(Field->IsNull());
    Field->SetAsVariant(Trip.Written);
    EXPECT_FALSE(Field->IsNull());
  }
  DataSet.Post();
  DataSet.Append();  // leave the record, then read it back from the rows
  DataSet.Cancel();
  DataSet.First();
  for (const TRoundTrip& Trip : kTrips) {
    SCOPED_TRACE(Trip.Column.Name);
    TField* Field = DataSet.FieldByName(Trip.Column.Name);
    EXPECT_EQ(Field->AsVariant().Kind(), Trip.ExpectRead.Kind());
    EXPECT_TRUE(Field->AsVariant() == Trip.ExpectRead) << Field->AsVariant().AsString();
    if (!Field->IsBlob() || Trip.Column.DataType == ftMemo) {
      EXPECT_EQ(Field->AsString(), Trip.ExpectText);
    }
  }
  DataSet.Edit();
  for (TField* Field : DataSet.Fields()) Field->Clear();
  DataSet.Post();
  DataSet.First();
  for (TField* Field : DataSet.Fields()) {
    SCOPED_TRACE(Field->FieldName());
    EXPECT_TRUE(Field->IsNull());
    EXPECT_TRUE(Field->AsVariant().IsNull());
    EXPECT_EQ(Field->AsString(), "");
    EXPECT_EQ(Field->AsInteger(), 0);
    EXPECT_FALSE(Field->AsBoolean());
  }
}

TEST(FieldsTest, ValuesThatDoNotConvertRaise) {
  TVectorDataSet DataSet(nullptr, {{"Int", ftInteger},
                                   {"Word", ftWord},
                                   {"Small", ftSmallint},
                                   {"Date", ftDate},
                                   {"Bcd", ftBCD, 2}});
  DataSet.Open();
  DataSet.Append();
  EXPECT_THROW(DataSet.FieldByName("Int")->SetAsString("12x"), EConversionError);
  EXPECT_THROW(DataSet.FieldByName("Word")->SetAsInteger(-1), EConversionError);
  EXPECT_THROW(DataSet.FieldByName("Small")->SetAsInteger(40000), EConversionError);
  EXPECT_THROW(DataSet.FieldByName("Date")->SetAsString("2023-02-29"), EConversionError);
  EXPECT_THROW(DataSet.FieldByName("Int")->SetAsVariant(Variant(std::vector<Variant>{})),
               EConversionError);
  for (TField* Field : DataSet.Fields()) EXPECT_TRUE(Field->IsNull()) << Field->FieldName();
  EXPECT_EQ(DataSet.Modified(), false);
}

TEST(FieldsTest, BcdImageIsZeroFilledAndReadsBack) {
  uint8_t Image[TBCDField::kBcdSize];
  std::memset(Image, 0xAA, sizeof Image);
  CurrencyToBcd(-12345, 2, Image);  // -1.2345 at 2 places: -1.23
  EXPECT_EQ(Image[0], 32);
  EXPECT_EQ(Image[1], 0x80 | 2);
  // 32 digits fill bytes 2-17; the rest stays zero.
  for (int I = 2; I < TBCDField::kBcdSize; ++I)
    if (I != 16 && I != 17) {
      EXPECT_EQ(Image[I], 0) << I;
    }
  EXPECT_EQ(Image[16], 0x01);
  EXPECT_EQ(Image[17], 0x23);
  EXPECT_EQ(BcdToCurrency(Image), -12300);
  Image[17] = 0x2A;  // not a digit
  EXPECT_THROW(BcdToCurrency(Image), EConversionError);
}

TEST(FieldsTest, CalculatedAndLookupFieldsFollowTheRecord) {
  auto Names = NumberedDataSet(3);  // N, Name "r1".."r3"
  TVectorDataSet Parts(nullptr, {{"Id", ftInteger}, {"NameN", ftInteger}});
  Parts.Open();
  Parts.Close();
  // Persistent fields: the data fields, a calculated and a look-up field.
  auto* Id = new TIntegerField(&Parts);
  Id->SetFieldName("Id");
  Id->SetDataSet(&Parts);
  auto* NameN = new TIntegerField(&Parts);
  NameN->SetFieldName("NameN");
  NameN->SetDataSet(&Parts);
  auto* Double = new TIntegerField(&Parts);
  Double->SetFieldName("Double");
  Double->SetFieldKind(fkCalculated);
  Double->SetDataSet(&Parts);
  auto* Name = new TStringField(&Parts);
  Name->SetFieldName("Name");
  Name->SetSize(10);
  Name->SetFieldKind(fkLookup);
  Name->LookupDataSet = Names.get();
  Name->KeyFields = "NameN";
  Name->LookupKeyFields = "N";
  Name->LookupResultField = "Name";
  Name->SetDataSet(&Parts);
  Parts.OnCalcFields = [&](TDataSet* Sender) {
    TField* Source = Sender->FieldByName("Id");
    if (!Source->IsNull()) Sender->FieldByName("Double")->SetAsInteger(Source->AsInteger() * 2);
  };
  Parts.AddRow({Variant(int32_t(5)), Variant(int32_t(2))});
  Parts.First();
  EXPECT_EQ(Double->AsInteger(), 10);
  EXPECT_EQ(Name->AsString(), "r2");
  EXPECT_EQ(Names->FieldByName("N")->AsInteger(), 1);  // the look-up does not move it
  Parts.Edit();
  Id->SetAsInteger(21);  // recalculated on the change
  NameN->SetAsInteger(3);
  EXPECT_EQ(Double->AsInteger(), 42);
  EXPECT_EQ(Name->AsString(), "r3");
  NameN->SetAsInteger(9);
  EXPECT_TRUE(Name->IsNull());
  Parts.Cancel();
  EXPECT_EQ(Double->AsInteger(), 10);
  EXPECT_EQ(Name->AsString(), "r2");
  EXPECT_THROW(Double->SetAsInteger(1), EDatabaseError);  // browse mode
  EXPECT_EQ(Parts.CalcFieldsSize(), Double->DataSize() + 1 + Name->DataSize() + 1);
}

}  // namespace
}  // namespace kolvex::test
