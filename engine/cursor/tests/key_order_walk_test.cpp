// Index order as the cursor walks it, against a sort the test computes
// from the rows: descending text keys under byte order and under a
// locale's collation (case counted, accents not), with and without case;
// keys of two fields in opposite directions; and the last index of a table
// altered to other fields or another direction, rebuilt in place or
// restructured with the table, walked and searched afterwards.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/index_soundness.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ExpectIndexesSound;
using testing::Field;
using testing::Index;
using testing::TempDirectory;

constexpr const char* kWalkTable = "Words";
constexpr uint16_t kWalkNum = 1;
constexpr uint16_t kWalkName = 2;
constexpr uint16_t kExtra = 3;  // added by a restructuring, in front
constexpr int32_t kEnglish = 1033;

struct TWord {
  int32_t RecordID = 0;
  std::optional<int32_t> Num;
  std::optional<std::string> Name;
};

// One index as the test sees it: its key fields with their directions.
struct TKeyShape {
  std::string Name;
  std::vector<std::pair<uint16_t, bool>> Fields;  // field, descending
  bool CaseInsensitive = false;

  TIndexDefinition Definition() const {
    std::vector<uint16_t> keys;
    for (const auto& [field, descending] : Fields) keys.push_back(field);
    TIndexDefinition index = Index(Name, keys, false);
    index.KeyCaseInsensitive = CaseInsensitive;
    for (std::size_t i = 0; i < Fields.size(); ++i) index.KeyDescendingFields[i] = Fields[i].second;
    return index;
  }
};

// Names of one to four characters in which case and accents vary (in
// Windows-1252: a, A, a and A acute, b, B, e, e acute, E, z, Z), a tenth
// of them null; Num 0..7, a tenth null.
std::vector<TWord> RandomWords(int32_t Count, uint32_t Seed) {
  static const std::string letters =
      "aA\xE1\xC1"
      "bBe\xE9"
      "EzZ";
  std::mt19937 random(Seed);
  std::vector<TWord> words(Count);
  for (int32_t i = 0; i < Count; ++i) {
    words[i].RecordID = i + 1;
    if (random() % 10 != 0) words[i].Num = static_cast<int32_t>(random() % 8);
    if (random() % 10 != 0) {
      std::string name;
      for (uint32_t n = 1 + random() % 4; n > 0; --n) name += letters[random() % letters.size()];
      words[i].Name = name;
    }
  }
  return words;
}

class KeyOrderWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Words", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  static std::vector<TFieldDefinition> BaseFields() {
    return {Field(kWalkNum, "Num", kDataTypeInteger),
            Field(kWalkName, "Name", kDataTypeString, 0, 12)};
  }

  // The automatic primary index and Shapes in slots 1, 2, ...
  static std::array<TIndexDefinition, kIndexSlotCount> Indexes(
      const std::vector<TKeyShape>& Shapes) {
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    for (std::size_t i = 0; i < Shapes.size(); ++i) indexes[i + 1] = Shapes[i].Definition();
    return indexes;
  }

  template <class TCall>
  static void WithPointers(std::vector<TFieldDefinition>& Fields,
                           std::array<TIndexDefinition, kIndexSlotCount>& Indexes, TCall Call) {
    std::vector<TFieldDefinition*> fields;
    for (TFieldDefinition& field : Fields) fields.push_back(&field);
    std::array<TIndexDefinition*, kIndexSlotCount> indexes{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) indexes[i] = &Indexes[i];
    Call(fields, indexes);
  }

  // "Words" under LocaleID with Shapes, holding Words appended through its
  // own exclusive cursor, which is left closed.
  void CreateWords(int32_t LocaleID, const std::vector<TKeyShape>& Shapes,
                   std::vector<TWord> Words) {
    locale_ = LocaleID;
    words_ = std::move(Words);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName(kWalkTable);
    cursor_->SetExclusive(true);
    std::vector<TFieldDefinition> fields = BaseFields();
    std::array<TIndexDefinition, kIndexSlotCount> indexes = Indexes(Shapes);
    WithPointers(fields, indexes, [&](auto& Fields, auto& IndexPointers) {
      cursor_->CreateTable(LocaleID, 1, 0, false, "", "", 1024, 512, -1, nullptr, TCharSet{},
                           TCharSet{}, true, Fields, static_cast<uint8_t>(Shapes.size()),
                           IndexPointers, true);
    });
    for (const TWord& word : words_) {
      std::vector<uint8_t> image = Image(word);
      cursor_->AppendRecord(image.data(), true, true, false, false, false);
      ASSERT_EQ(TDataCursor::GetRecordID(cursor_->CurrentRecord()->Buffer()), word.RecordID);
    }
    cursor_->CloseCursor();
  }

  std::vector<uint8_t> Image(const TWord& Word) const {
    std::vector<uint8_t> image(cursor_->RecordSize());
    cursor_->InitRecord(image.data());
    // By position, which a restructuring may have moved.
    const auto at = [&](const char* Name) {
      return cursor_->GetFieldDefinitionByName(Name).FieldNum;
    };
    if (Word.Num) cursor_->PutField(at("Num"), image.data(), &*Word.Num, false, false);
    if (Word.Name) {
      char name[13] = {};
      std::strncpy(name, Word.Name->c_str(), 12);
      cursor_->PutField(at("Name"), image.data(), name, false, false);
    }
    return image;
  }

  // One field of two rows as the key orders it ascending: null first,
  // names by the table's locale compare (upper-cased first without case).
  int CompareField(uint16_t Field, bool CaseInsensitive, const TWord& A, const TWord& B) const {
    if (Field == kWalkNum) {
      if (!A.Num || !B.Num) return A.Num.has_value() - B.Num.has_value();
      return (*A.Num > *B.Num) - (*A.Num < *B.Num);
    }
    if (!A.Name || !B.Name) return A.Name.has_value() - B.Name.has_value();
    std::string a = *A.Name;
    std::string b = *B.Name;
    if (CaseInsensitive) {
      LocaleUpperCase(locale_, a);
      LocaleUpperCase(locale_, b);
    }
    const int order = CompareLocaleStr(locale_, a.c_str(), b.c_str(), false);
    return (order > 0) - (order < 0);
  }
  // The key fields of Shape, each in its direction; 0 for equal fields.
  int CompareKeyFields(const TKeyShape& Shape, const TWord& A, const TWord& B) const {
    for (const auto& [field, descending] : Shape.Fields) {
      const int order = CompareField(field, Shape.CaseInsensitive, A, B);
      if (order != 0) return descending ? -order : order;
    }
    return 0;
  }
  // The RecordIDs in Shape's order: equal key fields by RecordID ascending.
  std::vector<int32_t> ModelOrder(const TKeyShape& Shape) const {
    std::vector<TWord> sorted = words_;
    std::sort(sorted.begin(), sorted.end(), [&](const TWord& A, const TWord& B) {
      const int order = CompareKeyFields(Shape, A, B);
      return order != 0 ? order < 0 : A.RecordID < B.RecordID;
    });
    std::vector<int32_t> ids;
    for (const TWord& word : sorted) ids.push_back(word.RecordID);
    return ids;
  }

  // The RecordIDs of the current index from the first record to the last
  // (Forward) or from the last to the first.
  std::vector<int32_t> Walk(bool Forward) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> image(cursor_->RecordSize());
    Forward ? cursor_->SetToBegin() : cursor_->SetToEnd();
    while ((Forward ? cursor_->GetNextRecord(image.data())
                    : cursor_->GetPriorRecord(image.data())) == KOLVEX_NONE &&
           ids.size() <= words_.size())
      ids.push_back(TDataCursor::GetRecordID(image.data()));
    return ids;
  }
  // The index named Shape.Name walks in the model's order both ways.
  void ExpectWalksLikeModel(const TKeyShape& Shape) {
    SCOPED_TRACE(Shape.Name);
    cursor_->SetIndexName(Shape.Name);
    const std::vector<int32_t> expected = ModelOrder(Shape);
    EXPECT_EQ(Walk(true), expected);
    EXPECT_EQ(Walk(false), std::vector<int32_t>(expected.rbegin(), expected.rend()));
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  int32_t locale_ = 0;
  std::vector<TWord> words_;
};

TEST_F(KeyOrderWalkTest, DescendingAndMixedDirectionKeysWalkInTheModelsOrder) {
  const std::vector<TKeyShape> shapes = {
      {"NameDown", {{kWalkName, true}}},
      {"NameDownNoCase", {{kWalkName, true}}, true},
      {"NumUpNameDown", {{kWalkNum, false}, {kWalkName, true}}},
      {"NameDownNumUp", {{kWalkName, true}, {kWalkNum, false}}},
      {"NameUpNumDown", {{kWalkName, false}, {kWalkNum, true}}},
  };
  // Sorted under byte order, the names order otherwise: the locale's
  // collation is what the keys of the second table follow.
  std::vector<std::vector<int32_t>> byteOrders;
  for (const int32_t locale : {0, kEnglish}) {
    SCOPED_TRACE("locale " + std::to_string(locale));
    CreateWords(locale, shapes, RandomWords(400, 17));
    cursor_->OpenCursor();
    for (const TKeyShape& shape : shapes) ExpectWalksLikeModel(shape);
    ExpectIndexesSound(*cursor_, 400, 0);
    cursor_->CloseCursor();
    if (locale == 0) {
      for (const TKeyShape& shape : shapes) byteOrders.push_back(ModelOrder(shape));
    } else {
      for (std::size_t i = 0; i < shapes.size(); ++i)
        EXPECT_NE(ModelOrder(shapes[i]), byteOrders[i]) << shapes[i].Name;
    }
    cursor_->DeleteTable();
  }
}

// The last index changed three ways: its direction alone and its fields
// alone (rebuilt in place), and its direction with a field added in front
// of the others (the records copied into the new structure, the key fields
// renumbered). It then walks in its
// new order, and a find of each sampled row's key lands on the first
// record of that key in it.
TEST_F(KeyOrderWalkTest, TheLastIndexAlteredWalksInItsNewOrderAndFindsByIt) {
  const std::vector<TKeyShape> before = {{"NumUp", {{kWalkNum, false}}},
                                         {"Last", {{kWalkName, false}, {kWalkNum, false}}}};
  const struct {
    const char* Name;
    TKeyShape Last;
    bool AddField;
  } cases[] = {
      {"direction", {"Last", {{kWalkName, true}, {kWalkNum, false}}}, false},
      {"fields", {"Last", {{kWalkNum, true}, {kWalkName, false}}}, false},
      {"direction in a restructuring", {"Last", {{kWalkName, false}, {kWalkNum, true}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CreateWords(kEnglish, before, RandomWords(300, 23));
    std::vector<TFieldDefinition> fields = BaseFields();
    // A field added in front: every field and key field moves up one place.
    if (c.AddField) fields.insert(fields.begin(), Field(kExtra, "Extra", kDataTypeInteger));
    const std::vector<TKeyShape> after = {before[0], c.Last};
    std::array<TIndexDefinition, kIndexSlotCount> indexes = Indexes(after);
    WithPointers(fields, indexes, [&](auto& Fields, auto& IndexPointers) {
      cursor_->AlterTable(kEnglish, 1, 0, false, "", "", 1024, 512, -1, nullptr, TCharSet{},
                          TCharSet{}, true, false, false, Fields, 2, IndexPointers);
    });

    cursor_->OpenCursor();
    ASSERT_EQ(cursor_->FieldCount(), c.AddField ? 3 : 2);
    for (const TKeyShape& shape : after) ExpectWalksLikeModel(shape);
    ExpectIndexesSound(*cursor_, 300, 0);

    cursor_->SetIndexName(c.Last.Name);
    std::vector<uint8_t> found(cursor_->RecordSize());
    for (std::size_t i = 0; i < words_.size(); i += 7) {
      const TWord& sought = words_[i];
      SCOPED_TRACE("RecordID " + std::to_string(sought.RecordID));
      int32_t first = 0;
      for (const int32_t id : ModelOrder(c.Last))
        if (CompareKeyFields(c.Last, words_[id - 1], sought) == 0) {
          first = id;
          break;
        }
      const std::vector<uint8_t> image = Image(sought);
      ASSERT_TRUE(cursor_->Find(false, image.data(), 0, false, 0, found.data()));
      EXPECT_EQ(TDataCursor::GetRecordID(found.data()), first);
    }
    cursor_->CloseCursor();
    cursor_->DeleteTable();
  }
}

}  // namespace
}  // namespace kolvex
