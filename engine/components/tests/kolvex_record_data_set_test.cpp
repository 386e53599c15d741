// The one-record dataset over an engine record buffer: its single record
// under every move, values read from and written into the engine's buffers
// themselves, writes outside an edit ignored, and a rebind to another record.
#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_record_data_set.h"
#include "engine/components/tests/engine_table_data_set.h"

namespace kolvex::components_test {
namespace {

// Holds a table with the records "one" and "two" and a cursor that reads them as raw images. Tests
// bind Record to such an image and compare what the dataset shows with what the bytes hold. The
// images are locals of the tests, so they must outlive any use of Record's fields.
class KolvexRecordDataSetTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateItemsTable();
    TEngineTableDataSet items(Database, "Items");
    items.Open();
    for (const auto& [num, name] : {std::pair{1, "one"}, std::pair{2, "two"}}) {
      items.Append();
      items.FieldByName("Num")->SetAsInteger(num);
      items.FieldByName("Name")->SetAsString(name);
      items.Post();
    }
    Cursor = std::make_unique<TDataCursor>(*Database.Handle());
    Cursor->SetTableName("Items");
    Cursor->OpenCursor();
  }
  // Record was bound to the raw pointer of Cursor, so it is closed before the cursor goes, and
  // both before the base class takes the database down.
  void TearDown() override {
    Record.Close();
    Cursor.reset();
    TEngineTableTest::TearDown();
  }
  // The next record of the cursor as an image.
  std::vector<uint8_t> NextImage() {
    std::vector<uint8_t> image(Cursor->RecordSize());
    EXPECT_EQ(Cursor->GetNextRecord(image.data()), 0);
    return image;
  }
  // Reads the name through the cursor and not through Record, so a test sees what really is in the
  // buffer.
  std::string NameIn(const std::vector<uint8_t>& Image) {
    std::vector<char> name(Cursor->GetFieldDefinitionByPos(kItemName).DataSize);
    bool blank = true;
    Cursor->GetField(kItemName, Image.data(), name.data(), blank);
    return name.data();
  }
  TField& Name() { return *Record.FieldByName("Name"); }

  std::unique_ptr<TDataCursor> Cursor;
  TKolvexRecordDataSet Record{nullptr};
};

TEST_F(KolvexRecordDataSetTest, EveryMoveKeepsTheOneRecord) {
  std::vector<uint8_t> image = NextImage();
  // A separate copy stands for the record before the edit.
  std::vector<uint8_t> old = image;
  Record.Bind(Cursor.get(), 1, image.data(), old.data(), /*PhysicalFields=*/true);
  ASSERT_TRUE(Record.Active());
  EXPECT_EQ(Record.RecordCount(), 1);
  EXPECT_EQ(Record.RecNo(), 1);
  EXPECT_EQ(Record.FieldCount(), 2);
  EXPECT_EQ(Name().AsString(), "one");
  EXPECT_TRUE(Record.GetIsIndexField(Record.FieldByName("Num")));
  EXPECT_FALSE(Record.GetIsIndexField(&Name()));

  Record.Next();
  // Next runs off the end at once, yet the fields go on showing the record.
  EXPECT_TRUE(Record.Eof());
  EXPECT_EQ(Name().AsString(), "one");
  Record.First();
  EXPECT_FALSE(Record.Eof());
  EXPECT_EQ(Name().AsString(), "one");
  Record.Prior();
  EXPECT_TRUE(Record.Bof());
  Record.Last();
  // Prior had set Bof; Last clears it again although there is no other record to go to.
  EXPECT_FALSE(Record.Bof());
  EXPECT_FALSE(Record.IsEmpty());
  EXPECT_EQ(Name().AsString(), "one");
}

TEST_F(KolvexRecordDataSetTest, WritesLandInTheEngineBufferOnlyWhileEditing) {
  std::vector<uint8_t> image = NextImage();
  std::vector<uint8_t> old = image;
  Record.Bind(Cursor.get(), 1, image.data(), old.data(), /*PhysicalFields=*/true);

  Name().SetAsString("browse");
  EXPECT_EQ(NameIn(image), "one") << "a write in browse state is ignored";

  Record.Edit();
  Name().SetAsString("edited");
  EXPECT_EQ(NameIn(image), "edited");
  // Only the current image changed; the old one is a buffer of its own.
  EXPECT_EQ(NameIn(old), "one");
  EXPECT_EQ(Name().OldValue().AsString(), "one") << "old values come from the old buffer";
  EXPECT_TRUE(Record.Modified());
  Record.Post();
  EXPECT_EQ(NameIn(image), "edited") << "posting writes nothing more";
  EXPECT_EQ(Name().AsString(), "edited");

  // Another record bound: the same dataset shows it.
  std::vector<uint8_t> second = NextImage();
  // The same buffer serves as current and old image, which is enough here because no edit follows.
  Record.Bind(Cursor.get(), 2, second.data(), second.data(), /*PhysicalFields=*/false);
  EXPECT_EQ(Record.RecNo(), 2);
  EXPECT_EQ(Name().AsString(), "two");
  EXPECT_EQ(Record.RecordID(), TDataCursor::GetRecordID(second.data()));
  // Only the length of the hash is checked, not its content.
  EXPECT_EQ(Record.RecordHash().size(), 32u);
}

}  // namespace
}  // namespace kolvex::components_test
