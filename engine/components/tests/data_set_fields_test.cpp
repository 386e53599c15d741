// Field values through a dataset over an engine table: every type the
// engine stores written through its field, posted and read back after a
// fresh open, NULLs included; and the refusals of field writes.
#include <string>
#include <vector>

#include "engine/components/tests/engine_table_data_set.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/base/data_types.h"
#include "platform/dataset/date_time.h"

namespace kolvex::components_test {
namespace {

using kolvex::testing::Field;
using kolvex::testing::Index;

// One column of "Kinds": its engine definition, the value written and the
// text it reads back as.
struct TKindCase {
  TFieldDefinition Definition;
  Variant Written;
  // Empty for the two binary columns, which ExpectReadsAs takes as the sign to compare bytes
  // instead of text.
  std::string ReadsAs;
};

// Works on its own copy of the definition, so it can wrap a Field(...) call inside the table of
// cases.
TFieldDefinition WithDecimals(TFieldDefinition Definition, uint16_t Decimals) {
  Definition.Decimals = Decimals;
  return Definition;
}

// The columns are numbered 2 to 17, between Id (1) and Seq (18) in CreateKinds. A case added at
// the end takes 18, and Seq must then move up.
std::vector<TKindCase> KindCases() {
  // The zero in the middle would expose a value cut at a null byte. The four bytes fill Raw
  // exactly but only half of VarRaw, whose actual length must therefore be stored too.
  const TBytes bytes = {1, 2, 0, 255};
  // Currency counts ten-thousandths, so 123450 reads as 12.345. Clock has no date part and shows
  // day zero, 1899-12-30, before its time.
  return {
      {Field(2, "Str", kDataTypeString, 0, 12), Variant("Op amp"), "Op amp"},
      {Field(3, "Fixed", kDataTypeString, kSubTypeFixedChar, 6), Variant("ab"), "ab"},
      {Field(4, "Guid", kDataTypeString, kSubTypeGuid, 38),
       Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"), "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {Field(5, "Small", kDataTypeSmallInt), Variant(int32_t{-1234}), "-1234"},
      {Field(6, "Word", kDataTypeWord), Variant(int32_t{65000}), "65000"},
      {Field(7, "Int", kDataTypeInteger), Variant(int32_t{-2000000000}), "-2000000000"},
      {Field(8, "Large", kDataTypeLargeInt), Variant(int64_t{-9000000000123}), "-9000000000123"},
      {Field(9, "Flag", kDataTypeBoolean), Variant(true), "True"},
      {Field(10, "Real", kDataTypeFloat), Variant(2.5), "2.5"},
      {Field(11, "Money", kDataTypeFloat, kSubTypeMoney), Variant::FromCurrency(123450), "12.345"},
      {WithDecimals(Field(12, "Exact", kDataTypeBcd), 2), Variant("-12.34"), "-12.34"},
      {Field(13, "Day", kDataTypeDate), Variant::FromDateTime(EncodeDate(2026, 12, 13)),
       "2026-12-13"},
      {Field(14, "Clock", kDataTypeTime), Variant::FromDateTime(EncodeTime(21, 40, 5, 250)),
       "1899-12-30 21:40:05.250"},
      {Field(15, "Stamp", kDataTypeTimestamp),
       Variant::FromDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7)),
       "2001-02-03 04:05:06.007"},
      {Field(16, "Raw", kDataTypeBytes, 0, 4), Variant(bytes), ""},
      {Field(17, "VarRaw", kDataTypeVarBytes, 0, 8), Variant(bytes), ""},
  };
}

class DataSetFieldsTest : public TEngineTableTest {
 protected:
  // "Kinds": Id (the primary key), an auto-increment Seq, then one column
  // per case.
  void CreateKinds() {
    std::vector<TFieldDefinition> fields = {Field(1, "Id", kDataTypeInteger)};
    for (const TKindCase& kind : KindCases()) fields.push_back(kind.Definition);
    fields.push_back(Field(18, "Seq", kDataTypeInteger, kSubTypeAutoInc));
    CreateTable("Kinds", fields, {Index("", {1}, true)});
  }
};

// Bytes read as bytes; every other value as text.
void ExpectReadsAs(TField& Field, const TKindCase& Kind) {
  if (Kind.ReadsAs.empty())
    EXPECT_EQ(Field.AsBytes(), Kind.Written.AsBytes()) << Field.FieldName();
  else
    EXPECT_EQ(Field.AsString(), Kind.ReadsAs) << Field.FieldName();
}

TEST_F(DataSetFieldsTest, EveryTypeWrittenThroughItsFieldReadsBackWithNulls) {
  CreateKinds();
  const std::vector<TKindCase> kinds = KindCases();
  {
    TEngineTableDataSet dataSet(Database, "Kinds");
    dataSet.Open();
    // The 16 cases plus Id and Seq make 18 fields. The lookups by name below rely on all of them
    // being there.
    ASSERT_EQ(dataSet.FieldCount(), static_cast<int>(kinds.size()) + 2);
    // Row 1 takes every value; row 2 leaves them NULL; row 3 writes them
    // and clears them again.
    for (int32_t id = 1; id <= 3; ++id) {
      // Seq is left unwritten in all three rows, so its value has to come from the engine when the
      // record is posted.
      dataSet.Append();
      dataSet.FieldByName("Id")->SetAsInteger(id);
      for (const TKindCase& kind : kinds) {
        TField* field = dataSet.FieldByName(kind.Definition.FieldName);
        if (id != 2) field->SetAsVariant(kind.Written);
        // Checked before Post as well, which separates a fault in the field's conversion from one
        // in storing the value.
        if (id == 1) ExpectReadsAs(*field, kind);
        if (id == 3) field->Clear();
      }
      dataSet.Post();
    }
  }
  // A new dataset, opened after the block above has destroyed the first one, so the values come
  // from the table and not from leftover buffers.
  TEngineTableDataSet dataSet(Database, "Kinds");
  dataSet.Open();
  for (int32_t id = 1; id <= 3; ++id, dataSet.Next()) {
    SCOPED_TRACE("row " + std::to_string(id));
    ASSERT_EQ(dataSet.FieldByName("Id")->AsInteger(), id);
    // The rows were posted in the order of their Ids, so the counter runs 1, 2, 3 alongside them.
    EXPECT_EQ(dataSet.FieldByName("Seq")->AsInteger(), id);
    for (const TKindCase& kind : kinds) {
      TField* field = dataSet.FieldByName(kind.Definition.FieldName);
      // Row 2 was left unwritten and row 3 was cleared after writing; both must come back as NULL,
      // and row 1 must not.
      EXPECT_EQ(field->IsNull(), id != 1) << field->FieldName();
      if (id == 1) ExpectReadsAs(*field, kind);
    }
  }
}

TEST_F(DataSetFieldsTest, FieldWritesAreRefusedOutsideEditingAndOnReadOnlyFields) {
  CreateKinds();
  TEngineTableDataSet dataSet(Database, "Kinds");
  dataSet.Open();
  TField* str = dataSet.FieldByName("Str");
  // Open leaves the dataset browsing, and the state is what refuses this write. After Append the
  // read-only flag refuses it, with a different message.
  EXPECT_EQ(MessageOf([&] { str->SetAsString("x"); }), "Table is not in edit or insert mode");
  dataSet.Append();
  str->SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { str->SetAsString("x"); }), "Field 'Str' cannot be modified");
  str->SetReadOnly(false);
  dataSet.FieldByName("Id")->SetAsInteger(1);
  str->SetAsString("first");
  dataSet.Post();
  dataSet.Edit();
  str->SetAsString("second");
  // During an edit the posted value stays readable as the old value, while the field itself
  // already holds "second".
  EXPECT_EQ(str->OldValue().AsString(), "first");
  // The old value can be read but not written, even though the dataset is in edit state and the
  // field is no longer read-only.
  EXPECT_EQ(MessageOf([&] { dataSet.SetStateFieldValue(dsOldValue, str, Variant("x")); }),
            "Field 'Str' cannot be modified");
  dataSet.Cancel();
  EXPECT_EQ(str->AsString(), "first");
}

}  // namespace
}  // namespace kolvex::components_test
