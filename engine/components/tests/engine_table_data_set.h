// A TKolvexDataSet over a table of a database component, for the dataset
// tests: the subclass opens the cursor the way a table component will
// (CreateHandle), and the fixture creates the tables it reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/components/session/database.h"
#include "engine/components/session/engine_instance.h"
#include "engine/core/base/data_types.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex::components_test {

// Opens table TableName of Database on index IndexName ("" the primary one).
class TEngineTableDataSet : public TKolvexDataSet {
 public:
  TEngineTableDataSet(TKolvexDatabase& Database, std::string TableName, std::string IndexName = {})
      : TKolvexDataSet(nullptr),
        FDatabase(Database),
        FTableName(std::move(TableName)),
        FIndexName(std::move(IndexName)) {}
  ~TEngineTableDataSet() override { CloseForDestruction(); }

  // Opens made through CreateHandle.
  int HandlesCreated = 0;
  // With a name, the cursor shows one more field of that name, computed by
  // the engine (an integer).
  std::string ComputedFieldName;
  // The fields of the field changes sent, in order.
  std::vector<std::string> FieldChanges;

  void DataEvent(TDataEvent Event, intptr_t Info) override {
    if (Event == deFieldChange) FieldChanges.push_back(reinterpret_cast<TField*>(Info)->FieldName());
    TKolvexDataSet::DataEvent(Event, Info);
  }

  using TDataSet::ActiveBuffer;
  using TDataSet::SetBufferCount;
  using TKolvexDataSet::GetBookmarkFlag;
  using TKolvexDataSet::SwitchToIndex;
  using TKolvexDataSet::FKeyBuffers;

  // Enters and leaves the key state on the lookup key buffer, as a table's
  // key search does.
  void EditLookupKey() {
    FKeyBuffer = &FKeyBuffers[kiLookup];
    SetState(dsSetKey);
  }
  void EndKeyEdit() {
    SetState(dsBrowse);
    FKeyBuffer = nullptr;
  }

 protected:
  TDataCursor* CreateHandle() override {
    auto cursor = std::make_unique<TDataCursor>(*FDatabase.Handle());
    cursor->SetTableName(FTableName);
    cursor->OpenCursor();
    if (!FIndexName.empty()) cursor->SetIndexName(FIndexName);
    if (!ComputedFieldName.empty()) {
      std::vector<TFieldDefinition> fields;
      for (int32_t i = 1; i <= cursor->FieldCount(); ++i)
        fields.push_back(cursor->GetFieldDefinitionByPos(i));
      TFieldDefinition computed =
          MakeFieldDefinition(static_cast<uint16_t>(fields.size() + 1), ComputedFieldName,
                              kDataTypeInteger, 0, 0, 4, 0);
      computed.ExpressionField = true;
      fields.push_back(computed);
      cursor->SetFieldMapping(fields);
    }
    ++HandlesCreated;
    return cursor.release();
  }

 private:
  TKolvexDatabase& FDatabase;
  std::string FTableName;
  std::string FIndexName;
};

// A database component "Data" on a fresh folder; the engine stops after
// each test.
class TEngineTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database.SetDatabaseName("Data");
    Database.SetDirectory(Folder.path());
    Database.Open();
  }
  void TearDown() override {
    Database.Close();
    GetEngineInstance().SetActive(false);
  }

  // Creates table Name with these fields and indexes (slot 0 the primary
  // one, each further one secondary).
  void CreateTable(const std::string& Name, std::vector<TFieldDefinition> Fields,
                   const std::vector<TIndexDefinition>& Indexes) {
    TDataCursor cursor(*Database.Handle());
    cursor.SetTableName(Name);
    cursor.SetExclusive(true);
    std::vector<TFieldDefinition*> fields;
    for (TFieldDefinition& field : Fields) fields.push_back(&field);
    std::array<TIndexDefinition, kIndexSlotCount> slots{};
    std::array<TIndexDefinition*, kIndexSlotCount> indexes{};
    for (size_t i = 0; i < Indexes.size(); ++i) slots[i] = Indexes[i];
    for (size_t i = 0; i < kIndexSlotCount; ++i) indexes[i] = &slots[i];
    cursor.CreateTable(0, 1, 0, false, "", "", 1024, 512, -1, nullptr, TCharSet{}, TCharSet{},
                       false, fields, static_cast<uint8_t>(Indexes.size() - 1), indexes, false);
  }

  // "Items": Num (the unique primary key) and Name (10 characters, index
  // "ByName", not unique).
  void CreateItemsTable() {
    CreateTable("Items",
                {testing::Field(kItemNum, "Num", kDataTypeInteger),
                 testing::Field(kItemName, "Name", kDataTypeString, 0, 10)},
                {testing::Index("", {kItemNum}, true),
                 testing::Index("ByName", {kItemName}, false)});
  }
  // The rows of "Items" as a fresh cursor reads them.
  std::map<int32_t, std::string> StoredItems() {
    TDataCursor cursor(*Database.Handle());
    cursor.SetTableName("Items");
    cursor.OpenCursor();
    std::map<int32_t, std::string> rows;
    std::vector<uint8_t> image(cursor.RecordSize());
    std::vector<char> name(cursor.GetFieldDefinitionByPos(kItemName).DataSize);
    while (cursor.GetNextRecord(image.data()) == 0) {
      int32_t num = 0;
      bool blank = true;
      cursor.GetField(kItemNum, image.data(), &num, blank);
      cursor.GetField(kItemName, image.data(), name.data(), blank);
      rows[num] = name.data();
    }
    return rows;
  }
  static constexpr uint16_t kItemNum = 1;
  static constexpr uint16_t kItemName = 2;

  testing::TempDirectory Folder;
  TKolvexDatabase Database{nullptr};
};

}  // namespace kolvex::components_test
