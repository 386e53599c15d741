// Index trees for tests: a table "Trees" with three indexes over an integer
// and a run of string fields, opened exclusively, and keys built in the
// documented layout (flag byte, sortable image, RecordID image).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/tree/index_checker.h"
#include "engine/cursor/tree/index_tree.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

// The indexes of the test table, by slot.
enum class TKeyKind : uint8_t {
  UniqueInteger = 1,  // Num, unique: 5-byte keys
  Integer = 2,        // Num, non-unique: 9-byte keys
  LargeText = 3,      // the string fields, non-unique: the largest key the page allows
};

inline const char* KeyKindName(TKeyKind Kind) {
  switch (Kind) {
    case TKeyKind::UniqueInteger:
      return "UniqueInteger";
    case TKeyKind::Integer:
      return "Integer";
    case TKeyKind::LargeText:
      return "LargeText";
  }
  return "";
}

// The bytes of a key's field part that a page of PageSize allows.
inline int32_t LargestKeyFieldsSize(int32_t PageSize) {
  return std::min((PageSize - TPageHeader::kEncodedLength) / 3, kMaxKeySize);
}

class TTreeTable {
 public:
  // Creates "Trees" in Directory with pages of PageSize and leaf compression
  // Compression for every index, and opens it exclusively.
  TTreeTable(TDataDirectory& Directory, int32_t PageSize, uint8_t Compression,
             bool NoKeyStatistics = false)
      : FDirectory(Directory) {
    std::vector<TFieldDefinition> fields = {TestField(1, "Num", kDataTypeInteger, 0, 4, 25)};
    uint16_t offset = 30;
    int32_t remaining = LargestKeyFieldsSize(PageSize);
    std::vector<uint16_t> textFields;
    while (remaining > 0) {
      // Each field takes its flag byte and at most 513 bytes of text.
      int32_t part = std::min(remaining, 514);
      if (remaining - part > 0 && remaining - part < 3) part -= 3;
      const uint16_t number = static_cast<uint16_t>(fields.size() + 1);
      const auto dataSize = static_cast<uint16_t>(part - 1);
      fields.push_back(TestField(number, "Text" + std::to_string(number), kDataTypeString,
                                 static_cast<uint16_t>(dataSize - 1), dataSize, offset));
      FTextSizes.push_back(dataSize);
      textFields.push_back(number);
      offset = static_cast<uint16_t>(offset + part);
      remaining -= part;
    }
    const auto index = [&](const std::string& Name, const std::vector<uint16_t>& Keys,
                           int32_t KeySize, bool Unique) {
      TIndexDefinition definition;
      definition.IndexName = Name;
      definition.KeySize = static_cast<uint16_t>(KeySize);
      definition.KeyUnique = Unique;
      definition.KeyCompressionType = Compression;
      definition.NoKeyStatistics = NoKeyStatistics;
      definition.KeyFieldCount = static_cast<uint8_t>(Keys.size());
      std::copy(Keys.begin(), Keys.end(), definition.KeyFields.begin());
      return definition;
    };
    const std::vector<TIndexDefinition> indexes = {
        AutoPrimaryIndexDefinition(), index("ByNum", {1}, 5, true),
        index("ByNumDup", {1}, 9, false),
        index("ByText", textFields, LargestKeyFieldsSize(PageSize) + kRecordIDKeySize, false)};
    TDataTable& table = Directory.CreateDataTable("Trees", 0, 1, 0, false, "", "", PageSize, 512,
                                                  -1, fields, indexes, false, false, false);
    Directory.CloseDataTable(table, true, false, false, false);
    Open();
  }
  ~TTreeTable() { Close(); }
  TTreeTable(const TTreeTable&) = delete;
  TTreeTable& operator=(const TTreeTable&) = delete;

  void Open() {
    FTable = &FDirectory.OpenDataTable("Trees", "", true, false, false, false, false, true);
    for (uint8_t slot = 1; slot <= 3; ++slot) {
      FDescriptions[slot].LoadIndexDescription(*FTable, slot);
      FTrees[slot] = std::make_unique<TIndexTree>(*FTable, FDescriptions[slot], nullptr);
    }
  }
  void Close() {
    if (FTable == nullptr) return;
    for (auto& tree : FTrees) tree.reset();
    FDirectory.CloseDataTable(*FTable, true, false, false, false);
    FTable = nullptr;
  }
  // Writes everything, closes the table and opens it again.
  void Reopen() {
    FTable->FlushBuffers();
    Close();
    Open();
  }

  TDataTable& Table() const { return *FTable; }
  TIndexTree& Tree(TKeyKind Kind) const { return *FTrees[Slot(Kind)]; }
  const TIndexKeyDescription& Description(TKeyKind Kind) const { return FDescriptions[Slot(Kind)]; }

  // The key of Value (and RecordID for the non-unique kinds). Text keys
  // order as their values for Value >= 0: the first field holds the value in
  // ten decimal digits, then every field a run of its last digit.
  std::vector<uint8_t> Key(TKeyKind Kind, int32_t Value, int32_t RecordID) const {
    std::vector<uint8_t> key(FDescriptions[Slot(Kind)].FKeySize, 0);
    uint8_t* at = key.data();
    if (Kind == TKeyKind::LargeText) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%010d", Value);
      for (std::size_t field = 0; field < FTextSizes.size(); ++field) {
        // Text stops a byte short of the field, where its terminator goes.
        const int32_t skip = field == 0 ? 10 : 0;
        *at = 1;
        std::memcpy(at + 1, digits, skip);
        std::memset(at + 1 + skip, '0' + Value % 10,
                    std::clamp<int32_t>(FTextSizes[field] - 1 - skip, 0, Value % 97));
        at += 1 + FTextSizes[field];
      }
    } else {
      *at = 1;
      EncodeIntegerKey(Value, at + 1);
      at += 5;
    }
    if (Kind != TKeyKind::UniqueInteger) EncodeIntegerKey(RecordID, at);
    return key;
  }

  std::string Check(TKeyKind Kind, int64_t ExpectedKeys) const {
    return CheckIndexTree(*FTable, Description(Kind), nullptr, {.ExpectedKeyCount = ExpectedKeys});
  }

 private:
  static uint8_t Slot(TKeyKind Kind) { return static_cast<uint8_t>(Kind); }

  TDataDirectory& FDirectory;
  TDataTable* FTable = nullptr;
  std::vector<uint16_t> FTextSizes;
  std::array<TIndexKeyDescription, 4> FDescriptions{};
  std::array<std::unique_ptr<TIndexTree>, 4> FTrees{};
};

// A session on a fresh directory for the tests of one fixture.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeTestEngine();
    session_ = &StartTestSession();
    directory_ = &session_->OpenDataDirectory("Trees", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    table_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  TTreeTable& MakeTable(int32_t PageSize, uint8_t Compression, bool NoKeyStatistics = false) {
    table_.reset();
    table_ = std::make_unique<TTreeTable>(*directory_, PageSize, Compression, NoKeyStatistics);
    return *table_;
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TTreeTable> table_;
};

// The keys along the leaf chain from the first, each with its record number;
// fails the test on a changed table or a chain longer than the file.
inline std::vector<std::pair<std::vector<uint8_t>, int32_t>> LeafChain(TIndexTree& Tree) {
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> keys;
  TLeafPosition position;
  const int32_t keySize = Tree.Description().FKeySize;
  const TTreeRead first = Tree.SeekLeaf(std::vector<uint8_t>(keySize, 0).data(), keySize,
                                        TKeySearch::FirstNotBelow, position);
  EXPECT_NE(first, TTreeRead::TableChanged);
  if (first != TTreeRead::Positioned) return keys;
  TPageHold& page = position.Page;
  for (int32_t pages = 0; pages <= Tree.Table().PhysicalPagesUsed(); ++pages) {
    for (int32_t i = 1; i <= page->NumberOfKeys(); ++i) {
      const uint8_t* key = page->GetKey(i);
      keys.emplace_back(std::vector<uint8_t>(key, key + keySize), page->GetRecordNumber(i));
    }
    const TLeafStep step = Tree.NextLeafPage(*page, page);
    EXPECT_NE(step, TLeafStep::TableChanged);
    if (step != TLeafStep::Moved) return keys;
  }
  ADD_FAILURE() << "the leaf chain is longer than the file";
  return keys;
}

}  // namespace kolvex::testing
