// Keys built from records and their order: null flags, descending fields,
// case-insensitive and locale-collated strings, the RecordID of non-unique
// keys and the full-text key layout.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/key/index_key_description.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TempDirectory;
using testing::TestField;

// Name (string, 20 characters) and Num (integer) after the record header.
constexpr uint16_t kIndexedNameAt = 25;
// Name takes a null flag byte and 21 value bytes from 25, so Num's flag byte lies at 25 + 1 + 21 =
// 47.
constexpr uint16_t kIndexedNumAt = 47;
// The end of Num: 47 + 1 flag byte + 4 value bytes.
constexpr int32_t kRecordLength = 52;

// These slot numbers follow the order of the index list in OpenTable, whose first entry takes slot
// 0; reordering that list means renumbering them.
constexpr uint8_t kByNameNoCase = 1;   // Name, case-insensitive, non-unique
constexpr uint8_t kByNumDown = 2;      // Num descending, unique
constexpr uint8_t kByNameThenNum = 3;  // Name, Num, non-unique

// KeySize is the caller's to work out, since the definition goes to CreateDataTable as it stands:
// a flag byte and the value bytes of each field, plus 4 bytes of RecordID when the index is not
// unique.
TIndexDefinition Index(const std::string& Name, std::vector<uint16_t> Fields, uint16_t KeySize,
                       bool Unique) {
  TIndexDefinition index;
  index.IndexName = Name;
  index.KeySize = KeySize;
  index.KeyUnique = Unique;
  index.KeyFieldCount = static_cast<uint8_t>(Fields.size());
  for (std::size_t i = 0; i < Fields.size(); ++i) index.KeyFields[i] = Fields[i];
  return index;
}

class IndexKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }
  void TearDown() override {
    // The table closes before its session. Either pointer is still null when a test ends before
    // OpenTable has set it.
    if (table_ != nullptr) directory_->CloseDataTable(*table_, true, false, false, false);
    if (session_ != nullptr) GetDataSessions().CloseDataSession(session_);
  }

  // Opens a new table Name under LocaleID with the three indexes above.
  void OpenTable(int32_t LocaleID, const std::string& Name = "Parts") {
    // Session and directory are made once, so a test can close its table and open another under a
    // new locale and name.
    if (session_ == nullptr) {
      session_ = &testing::StartTestSession();
      directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
    }
    const std::vector<TFieldDefinition> fields = {
        TestField(1, "Name", kDataTypeString, 20, 21, kIndexedNameAt),
        TestField(2, "Num", kDataTypeInteger, 0, 4, kIndexedNumAt),
    };
    TIndexDefinition byNumDown = Index("ByNumDown", {2}, 5, true);
    // Descending flags go by position in the key, not by field number: [0] is Num, the first key
    // field, though Num is field 2.
    byNumDown.KeyDescendingFields[0] = true;
    // 22 is the flag byte and 21 bytes of Name; the 4 are the RecordID that tells equal names
    // apart.
    TIndexDefinition byName = Index("ByName", {1}, 22 + 4, false);
    byName.KeyCaseInsensitive = true;
    const std::vector<TIndexDefinition> indexes = {AutoPrimaryIndexDefinition(), byName, byNumDown,
                                                   Index("ByNameNum", {1, 2}, 22 + 5 + 4, false)};
    table_ = &directory_->CreateDataTable(Name, LocaleID, 1, 0, false, "", "", 1024, 512, -1,
                                          fields, indexes, false, false, false);
  }

  // A record image with RecordID, and Name and Num (null when absent).
  static std::vector<uint8_t> Record(int32_t RecordID, const char* Name, const int32_t* Num) {
    // A flag byte left at 0 makes its field null, and the zeros behind a copied Name end it, so
    // Name must be no longer than its 20 characters.
    std::vector<uint8_t> record(kRecordLength, 0);
    std::memcpy(record.data() + 5, &RecordID, 4);
    if (Name != nullptr) {
      record[kIndexedNameAt] = 1;
      std::memcpy(record.data() + kIndexedNameAt + 1, Name, std::strlen(Name));
    }
    if (Num != nullptr) {
      record[kIndexedNumAt] = 1;
      std::memcpy(record.data() + kIndexedNumAt + 1, Num, 4);
    }
    return record;
  }

  std::vector<uint8_t> Key(const std::vector<uint8_t>& Record) const {
    // The 0xAA filling shows which bytes the key left alone. keys_ must have the wanted index
    // loaded before the call.
    std::vector<uint8_t> key(kKeyBufferSize, 0xAA);
    keys_.GetKeyValues(Record.data(), key.data());
    return key;
  }

  // The order of two records' keys in slot IndexPos over Length bytes (the
  // whole key when 0).
  int Order(uint8_t IndexPos, const std::vector<uint8_t>& A, const std::vector<uint8_t>& B,
            int32_t Length = 0) {
    // Loading here frees the caller from doing so, but it also changes the index that later calls
    // of Key build for.
    keys_.LoadIndexDescription(*table_, IndexPos);
    return keys_.CompareKeys(Key(A).data(), Key(B).data(), Length == 0 ? keys_.FKeySize : Length);
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  TDataTable* table_ = nullptr;
  TIndexKeyDescription keys_;
};

TEST_F(IndexKeyTest, RecordsOrderAsTheirIndexSays) {
  OpenTable(0);
  // Variables rather than literals, because Record takes Num by pointer and reads a null pointer
  // as a null value.
  const int32_t minus1 = -1, three = 3, five = 5;
  struct Case {
    const char* What;
    uint8_t IndexPos;
    std::vector<uint8_t> A, B;
    int Expected;
  };
  // RecordIDs are chosen against the expected result where another field should decide: for "op"
  // the record with ID 9 must come first because -1 is below 3, which a comparison by RecordID
  // would reverse. In bytes "B" is 0x42 and "a" is 0x61, hence B before a.
  const Case cases[] = {
      {"a null value sorts first ascending", kByNameThenNum, Record(1, nullptr, &three),
       Record(2, "", &three), -1},
      {"and last descending", kByNumDown, Record(1, "x", nullptr), Record(2, "x", &minus1), 1},
      {"descending integers: 5 before 3", kByNumDown, Record(1, "", &five), Record(2, "", &three),
       -1},
      {"descending integers: 3 before -1", kByNumDown, Record(1, "", &three),
       Record(2, "", &minus1), -1},
      {"equal values of a non-unique index order by RecordID", kByNameNoCase,
       Record(7, "abc", &three), Record(3, "abc", &three), 1},
      {"case-insensitive keys differ only by RecordID", kByNameNoCase, Record(1, "abc", nullptr),
       Record(2, "ABC", nullptr), -1},
      {"locale 0 compares bytes: B before a", kByNameThenNum, Record(1, "B", &three),
       Record(2, "a", &three), -1},
      {"the second key field decides after an equal first", kByNameThenNum,
       Record(9, "op", &minus1), Record(1, "op", &three), -1},
      {"the automatic primary index orders by RecordID", kPrimaryIndexPos, Record(-2, "", nullptr),
       Record(1, "", nullptr), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Order(c.IndexPos, c.A, c.B), c.Expected);
    // Swapping the keys must flip the sign, so a comparison that favours one side fails here.
    EXPECT_EQ(Order(c.IndexPos, c.B, c.A), -c.Expected);
  }
}

TEST_F(IndexKeyTest, KeyFieldsAloneCompareEqualWithoutTheRecordID) {
  OpenTable(0);
  const auto a = Record(1, "abc", nullptr);
  const auto b = Record(2, "ABC", nullptr);
  // Needed before Order loads the same slot, since KeyFieldsSize is read here and as an argument
  // of Order. The sizes are 26 for the key and 22 without the RecordID.
  keys_.LoadIndexDescription(*table_, kByNameNoCase);
  EXPECT_EQ(keys_.KeyFieldsSize(), keys_.FKeySize - 4);
  EXPECT_EQ(Order(kByNameNoCase, a, b, keys_.KeyFieldsSize()), 0);
  EXPECT_EQ(Order(kByNameNoCase, a, b), -1);
  // The field parts of the two keys are byte for byte the same.
  EXPECT_EQ(std::memcmp(Key(a).data(), Key(b).data(), keys_.KeyFieldsSize()), 0);
}

TEST_F(IndexKeyTest, AKeyTakesExactlyKeySizeBytes) {
  OpenTable(0);
  const int32_t three = 3;
  keys_.LoadIndexDescription(*table_, kByNameThenNum);
  const std::vector<uint8_t> key = Key(Record(4, "op", &three));
  // Name 1 + 21, Num 1 + 4 and RecordID 4 make 31, so the flag of Name is at 0 and that of Num at
  // 22.
  EXPECT_EQ(keys_.FKeySize, 31);
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(key[22], 1);
  EXPECT_EQ(key[keys_.FKeySize], 0xAA);  // nothing written past the key
}

TEST_F(IndexKeyTest, ALocaleCollatesStringsWhereBytesWouldNot) {
  OpenTable(0x0409);
  const int32_t three = 3;
  // In bytes 0x61 is above 0x42, so this result can come only from collation; locale 0 gives the
  // opposite for the same names.
  EXPECT_EQ(Order(kByNameThenNum, Record(1, "a", &three), Record(2, "B", &three)), -1);
  EXPECT_EQ(Order(kByNameThenNum, Record(1, "B", &three), Record(2, "a", &three)), 1);
}

// Where the leading bytes of two keys differ within BytewiseOrderedLength,
// their unsigned byte order is the keys' order (a sort may compare those
// bytes alone); it stops before a descending or collated field.
TEST_F(IndexKeyTest, LeadingBytesOrderAsTheKeysWithinTheBytewiseLength) {
  const int32_t minus1 = -1, three = 3, five = 5;
  const std::vector<std::vector<uint8_t>> records = {
      Record(1, "a", &three),  Record(2, "B", &three),    Record(3, "b", &five),
      Record(4, "B", &minus1), Record(5, nullptr, &five), Record(6, "ab", nullptr)};
  // Stands for the FKeySize of the case's index, which is known only once that index is loaded.
  constexpr int32_t kWholeKey = -1;
  struct Case {
    int32_t LocaleID;
    uint8_t IndexPos;
    int32_t Expected;
  };
  // The length is 0 where the first key field is descending, or is a string under a locale other
  // than 0. The primary index keeps its whole key under both locales because its RecordID is not
  // collated.
  const Case cases[] = {
      {0, kByNameThenNum, kWholeKey},        {0, kByNameNoCase, kWholeKey}, {0, kByNumDown, 0},
      {0, kPrimaryIndexPos, kWholeKey},      {0x0409, kByNameThenNum, 0},   {0x0409, kByNumDown, 0},
      {0x0409, kPrimaryIndexPos, kWholeKey}, {0x0409, kTextIndexPos, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("locale " + std::to_string(c.LocaleID) + " slot " + std::to_string(c.IndexPos));
    if (table_ == nullptr) OpenTable(c.LocaleID);
    // The cases are grouped by locale, so this happens once. The new table needs its own name
    // because the files of the closed one are still in the folder.
    if (table_->LocaleID() != c.LocaleID) {
      directory_->CloseDataTable(*table_, true, false, false, false);
      OpenTable(c.LocaleID, "Parts" + std::to_string(c.LocaleID));
    }
    keys_.LoadIndexDescription(*table_, c.IndexPos);
    const int32_t length = keys_.BytewiseOrderedLength();
    EXPECT_EQ(length, c.Expected == kWholeKey ? keys_.FKeySize : c.Expected);
    // Record images give no full-text keys, so for this slot the length alone is checked.
    if (c.IndexPos == kTextIndexPos) continue;
    for (const auto& a : records)
      for (const auto& b : records) {
        const std::vector<uint8_t> keyA = Key(a), keyB = Key(b);
        const int bytes = std::memcmp(keyA.data(), keyB.data(), static_cast<std::size_t>(length));
        // Equal leading bytes promise nothing about the rest of the key, and with a length of 0
        // memcmp returns 0 for every pair.
        if (bytes != 0) {
          // memcmp promises just a sign, so it is brought to -1 or 1 before it is compared with
          // the result of CompareKeys.
          EXPECT_EQ(bytes < 0 ? -1 : 1,
                    keys_.CompareKeys(keyA.data(), keyB.data(), keys_.FKeySize));
        }
      }
  }
}

TEST_F(IndexKeyTest, PhysicalOrderClearsTheKeyDescription) {
  OpenTable(0);
  // A real index is loaded first so that there is something for the physical order slot to clear.
  keys_.LoadIndexDescription(*table_, kByNameThenNum);
  keys_.LoadIndexDescription(*table_, kPhysicalOrderSlot);
  EXPECT_FALSE(keys_.IsIndexSelected());
  EXPECT_EQ(keys_.FKeySize, 0);
  EXPECT_EQ(keys_.FKeyFieldCount, 0);
  EXPECT_TRUE(keys_.FIndexName.empty());
}

TEST_F(IndexKeyTest, AKeyFieldTheTableLacksOrOneTooManyIsIndexCorruption) {
  OpenTable(0);
  TIndexDefinition broken = table_->GetIndexDefinition(kByNameNoCase);
  // The table has fields 1 and 2, so 9 names none.
  broken.KeyFields[0] = 9;
  table_->UpdateIndexDefinition(kByNameNoCase, broken);
  EXPECT_EQ(testing::ErrorOf([&] { keys_.LoadIndexDescription(*table_, kByNameNoCase); }),
            KOLVEX_INDEXCORRUPT);
  // More fields than a key holds (a damaged header opened unchecked), each
  // one the table has.
  broken = table_->GetIndexDefinition(kByNameThenNum);
  // Every entry names a field that exists, which leaves the count as the one thing wrong with the
  // definition.
  broken.KeyFields.fill(broken.KeyFields[0]);
  broken.KeyFieldCount = kMaxKeyFields + 1;
  table_->SetIndexDefinition(kByNameThenNum, broken);
  EXPECT_EQ(testing::ErrorOf([&] { keys_.LoadIndexDescription(*table_, kByNameThenNum); }),
            KOLVEX_INDEXCORRUPT);
}

TEST_F(IndexKeyTest, FullTextKeysCompareTheirWordByTheLocale) {
  OpenTable(0x0409);
  keys_.LoadIndexDescription(*table_, kTextIndexPos);
  // Builds a key with one byte at 2, the word from 3 and one byte at 67; the word therefore has
  // the 64 bytes 3 to 66, zero-filled behind it.
  auto textKey = [](uint8_t Prefix, const char* Word, uint8_t Suffix) {
    std::vector<uint8_t> key(kTextIndexKeySize, 0);
    key[2] = Prefix;
    std::memcpy(key.data() + 3, Word, std::strlen(Word));
    key[67] = Suffix;
    return key;
  };
  // The four checks go through the key in order: byte 2 outranks the word, the word outranks byte
  // 67 and is collated (a before B), byte 67 settles equal words, and a null first key comes after
  // a real one.
  EXPECT_EQ(keys_.CompareKeys(textKey(1, "b", 0).data(), textKey(2, "a", 0).data(), 0), -1);
  EXPECT_EQ(keys_.CompareKeys(textKey(1, "a", 9).data(), textKey(1, "B", 0).data(), 0), -1);
  EXPECT_EQ(keys_.CompareKeys(textKey(1, "a", 9).data(), textKey(1, "a", 1).data(), 0), 1);
  EXPECT_EQ(keys_.CompareKeys(nullptr, textKey(1, "a", 1).data(), 0), 1);
}

}  // namespace
}  // namespace kolvex
