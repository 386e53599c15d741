// The areas of a dataset's buffers beyond the record image: calculated
// fields beside the record (with the record info and bookmark after them),
// the key buffer of the key state, BLOB values read whole; and field
// definitions read while the dataset is closed.
#include <string>
#include <vector>

#include "engine/components/tests/engine_table_data_set.h"
#include "engine/components/tests/raised_message.h"

namespace kolvex::components_test {
namespace {

// Every test starts with "Items" holding Num 1, 2 and 3, named "item 1" to "item 3". A test that
// needs another layout creates its own table beside it.
class DataSetFieldAreasTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateItemsTable();
    TEngineTableDataSet writer(Database, "Items");
    writer.Open();
    // Posted out of key order, so the record numbers 1, 2, 3 expected later can come from the
    // index order but not from the order of insertion.
    for (int32_t num : {3, 1, 2}) {
      writer.Append();
      writer.FieldByName("Num")->SetAsInteger(num);
      writer.FieldByName("Name")->SetAsString("item " + std::to_string(num));
      writer.Post();
    }
  }
};

TEST_F(DataSetFieldAreasTest, CalculatedFieldsLiveBesideTheRecord) {
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.FieldDefs().Update();
  // Reading the definitions of a closed dataset gives its cursor back.
  EXPECT_EQ(dataSet.Handle(), nullptr);
  // The data fields are built by hand from the definitions and created without an owner, so this
  // vector has to keep them alive while the dataset is open.
  std::vector<std::unique_ptr<TField>> fields;
  for (int i = 0; i < dataSet.FieldDefs().Count(); ++i)
    fields.emplace_back(dataSet.FieldDefs().Items(i)->CreateField(nullptr));
  auto label = std::make_unique<TStringField>(nullptr);
  label->SetFieldName("Label");
  label->SetSize(30);
  label->SetFieldKind(fkCalculated);
  label->SetDataSet(&dataSet);
  auto twice = std::make_unique<TIntegerField>(nullptr);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&dataSet);
  // Num 1 gives Twice 2 and a Label of thirty 'b'; Num 3 gives 6 and thirty 'd'. The text fills
  // the whole size of Label, so a wrong offset would spill into a neighbouring area. Num 2 leaves
  // Label unset, which must read as NULL and not as another row's text.
  dataSet.OnCalcFields = [&](TDataSet* sender) {
    const int32_t num = sender->FieldByName("Num")->AsInteger();
    twice->SetAsInteger(2 * num);
    if (num != 2) label->SetAsString(std::string(30, static_cast<char>('a' + num)));
  };
  dataSet.Open();
  dataSet.SetBufferCount(3);
  std::vector<TBookmark> marks;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    const int32_t num = dataSet.FieldByName("Num")->AsInteger();
    EXPECT_EQ(twice->AsInteger(), 2 * num);
    EXPECT_EQ(label->IsNull(), num == 2);
    EXPECT_EQ(dataSet.RecNo(), num);
    marks.push_back(dataSet.GetBookmark());
  }
  // The second mark belongs to Num 2, so the jump back must bring its calculated value 4 along
  // with the record.
  dataSet.GotoBookmark(marks[1]);
  EXPECT_EQ(dataSet.FieldByName("Num")->AsInteger(), 2);
  EXPECT_EQ(twice->AsInteger(), 4);
  // Closed by hand while the fields still exist: they are declared after the dataset and so are
  // destroyed before it, and the handler refers to two of them.
  dataSet.Close();
}

TEST_F(DataSetFieldAreasTest, KeyStateWritesOnlyKeyFieldsIntoTheKeyBuffer) {
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  TField* num = dataSet.FieldByName("Num");
  num->SetReadOnly(true);
  // From here until EndKeyEdit, field writes go to the lookup key buffer. The read-only flag set
  // on Num does not stop them, but a field outside the index is refused.
  dataSet.EditLookupKey();
  num->SetAsInteger(42);
  EXPECT_EQ(MessageOf([&] { dataSet.FieldByName("Name")->SetAsString("x"); }),
            "Field 'Name' is not in the current index");
  dataSet.EndKeyEdit();
  int32_t value = 0;
  bool blank = true;
  // The key buffer is laid out like a record, so the cursor can read the 42 from it directly. The
  // current record is untouched, and Num reads 1 again once the key state has ended.
  dataSet.Handle()->GetField(kItemNum, dataSet.FKeyBuffers[kiLookup].Data.data(), &value, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(num->AsInteger(), 1);
}

TEST_F(DataSetFieldAreasTest, BlobValueIsReadWhole) {
  CreateTable("Notes",
              {testing::Field(1, "Id", kDataTypeInteger),
               testing::Field(2, "Text", kDataTypeBlob, kSubTypeMemo)},
              {testing::Index("", {1}, true)});
  const std::string text(5000, 'q');
  {
    TDataCursor cursor(*Database.Handle());
    cursor.SetTableName("Notes");
    cursor.OpenCursor();
    std::vector<uint8_t> image(cursor.RecordSize());
    // Row 1 gets the long text and row 2 leaves its BLOB alone, giving one full and one empty
    // value to read.
    for (int32_t id : {1, 2}) {
      cursor.InitRecord(image.data());
      cursor.PutField(1, image.data(), &id, false, false);
      if (id == 1) {
        int32_t size = 0;
        // The BLOB is opened for writing on this record image before any bytes are put, and the
        // record is appended while it is open. CancelAllBlobs then releases what the image holds,
        // before InitRecord reuses it.
        cursor.OpenBlob(2, image.data(), TDataCursor::kBlobOpenWrite, false, false, size);
        cursor.PutBlob(2, image.data(), 0, text.data(), static_cast<int32_t>(text.size()), false);
      }
      cursor.AppendRecord(image.data(), true, true, false, false, false);
      cursor.CancelAllBlobs(image.data());
    }
  }
  TEngineTableDataSet dataSet(Database, "Notes");
  dataSet.Open();
  const int fieldNo = dataSet.FieldByName("Text")->FieldNo();
  TBytes bytes;
  // The result is the length of the value in bytes: 5000 here, 0 for row 2.
  ASSERT_EQ(dataSet.GetBlobFieldData(fieldNo, bytes), static_cast<int>(text.size()));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  dataSet.Next();
  EXPECT_EQ(dataSet.GetBlobFieldData(fieldNo, bytes), 0);
  // Each read must close the BLOB it opened, or the count on the cursor would stay above zero.
  EXPECT_EQ(dataSet.Handle()->OpenBlobCount(), 0);
}

TEST_F(DataSetFieldAreasTest, ChangingADataFieldAlsoChangesTheComputedFields) {
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.ComputedFieldName = "Twice";
  dataSet.Open();
  ASSERT_NE(dataSet.FindField("Twice"), nullptr);
  dataSet.Edit();
  // Emptied after Edit, so the list holds just what the write to Name causes: the data field
  // first, then the computed one.
  dataSet.FieldChanges.clear();
  dataSet.FieldByName("Name")->SetAsString("renamed");
  EXPECT_EQ(dataSet.FieldChanges, (std::vector<std::string>{"Name", "Twice"}));
  dataSet.Cancel();
}

TEST_F(DataSetFieldAreasTest, EngineDescriptionsBecomeDisplayLabelsWhenAsked) {
  TFieldDefinition described = testing::Field(2, "Gain", kDataTypeFloat);
  described.Description = "Open-loop gain";
  CreateTable("Described", {testing::Field(1, "Id", kDataTypeInteger), described},
              {testing::Index("", {1}, true)});
  TEngineTableDataSet dataSet(Database, "Described");
  dataSet.Open();
  TField* gain = dataSet.FieldByName("Gain");
  EXPECT_EQ(gain->DisplayLabel(), "Gain");
  EXPECT_EQ(gain->Origin(), dataSet.Handle()->GetFieldDefinition(2)->FieldOrigin);
  EXPECT_FALSE(gain->Origin().empty());
  // Takes effect on fields that already exist, without reopening. Id has no description and keeps
  // its field name as label.
  dataSet.SetAutoDisplayLabels(true);
  EXPECT_EQ(gain->DisplayLabel(), "Open-loop gain");
  EXPECT_EQ(dataSet.FieldByName("Id")->DisplayLabel(), "Id");
}

}  // namespace
}  // namespace kolvex::components_test
