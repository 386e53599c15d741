// The "Parts" table of the maintenance tests: its definition (Num, Name, a
// memo Notes and a hidden Secret; the primary index on Num, "ByName" on
// Name, the text index on Name), records written and read back through a
// cursor, and the soundness of its indexes.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/base/md5.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/index_soundness.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

inline constexpr const char* kPartsTable = "Parts";

inline constexpr uint16_t kNum = 1;
inline constexpr uint16_t kName = 2;
inline constexpr uint16_t kNotes = 3;
inline constexpr uint16_t kSecret = 4;
// The slot of "ByName".
inline constexpr uint8_t kByName = 1;

// Num, Name, a memo Notes and a hidden Secret; the primary index on Num,
// "ByName" on Name, the text index on Name.
struct TDefinition {
  int32_t IndexPageSize = 1024;
  std::vector<std::string> StopWords = {"and", "the"};
  TCharSet SpaceChars = {' ', '-'};  // the include characters stay the default
  std::vector<TFieldDefinition> Fields = [] {
    std::vector<TFieldDefinition> fields = {Field(kNum, "Num", kDataTypeInteger),
                                            Field(kName, "Name", kDataTypeString, 0, 20),
                                            Field(kNotes, "Notes", kDataTypeBlob, kSubTypeMemo),
                                            Field(kSecret, "Secret", kDataTypeInteger)};
    fields.back().Hidden = true;
    return fields;
  }();
  uint8_t NumberOfIndexes = 1;
  std::array<TIndexDefinition, kIndexSlotCount> Indexes = [] {
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[0] = Index("", {kNum}, true);
    indexes[kByName] = Index("ByName", {kName}, false);
    indexes[kTextIndexPos] = Index("", {kName}, false);
    return indexes;
  }();

  void CreateWith(TDataCursor& Cursor, bool OverwriteExisting, bool LeaveOpen) {
    std::vector<TFieldDefinition*> fields;
    for (TFieldDefinition& field : Fields) fields.push_back(&field);
    std::array<TIndexDefinition*, kIndexSlotCount> indexes{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) indexes[i] = &Indexes[i];
    Cursor.CreateTable(0, 1, 2, false, "", "Parts list", IndexPageSize, 512, -1, &StopWords,
                       SpaceChars, TCharSet{}, OverwriteExisting, fields, NumberOfIndexes, indexes,
                       LeaveOpen);
  }
};

// A record as the tests write and read it.
struct TPart {
  int32_t Num = 0;
  std::string Name;
  std::string Notes;
  bool operator==(const TPart&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const TPart& Part) {
  return Out << "{" << Part.Num << ", " << Part.Name << ", " << Part.Notes << "}";
}

inline std::vector<TPart> SomeParts(int32_t Count) {
  const std::vector<std::string> names = {"red apple", "green pear", "red pear", "blue plum"};
  std::vector<TPart> parts;
  for (int32_t i = 1; i <= Count; ++i)
    parts.push_back({i * 10, names[(i - 1) % names.size()],
                     i % 3 == 0 ? "" : std::string(static_cast<std::size_t>(i * 300), 'n')});
  return parts;
}

inline void Append(TDataCursor& Cursor, const TPart& Part) {
  std::vector<uint8_t> image(Cursor.RecordSize());
  Cursor.InitRecord(image.data());
  Cursor.PutField(kNum, image.data(), &Part.Num, false, false);
  Cursor.PutField(kName, image.data(), Part.Name.c_str(), false, false);
  if (!Part.Notes.empty()) {
    int32_t size = 0;
    Cursor.OpenBlob(kNotes, image.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    Cursor.PutBlob(kNotes, image.data(), 0, Part.Notes.data(),
                   static_cast<int32_t>(Part.Notes.size()), false);
  }
  Cursor.AppendRecord(image.data(), true, true, false, false, false);
  Cursor.CancelAllBlobs(image.data());
}
// The visible records in the cursor's order; each stored hash must be
// that of the record's image.
inline std::vector<TPart> ReadAll(TDataCursor& Cursor) {
  std::vector<TPart> parts;
  std::vector<uint8_t> image(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(image.data()) == 0) {
    EXPECT_EQ(MD5DigestToStr(TDataCursor::GetRecordHash(image.data())),
              MD5DigestToStr(Cursor.CalcRecordHash(image.data())))
        << "record " << TDataCursor::GetRecordID(image.data());
    TPart part;
    bool blank = false;
    Cursor.GetField(kNum, image.data(), &part.Num, blank);
    std::vector<char> name(Cursor.GetFieldDefinitionByPos(kName).DataSize);
    Cursor.GetField(kName, image.data(), name.data(), blank);
    part.Name = name.data();
    Cursor.GetField(kNotes, image.data(), nullptr, blank);
    if (!blank) {
      int32_t size = 0;
      Cursor.OpenBlob(kNotes, image.data(), TDataCursor::kBlobOpenRead, false, false, size);
      part.Notes.resize(static_cast<std::size_t>(size));
      int32_t actual = 0;
      Cursor.GetBlob(kNotes, image.data(), 0, part.Notes.data(), size, actual, false);
      Cursor.FreeBlob(kNotes, image.data(), false);
    }
    parts.push_back(part);
  }
  return parts;
}
inline std::vector<int32_t> RecordIDs(TDataCursor& Cursor) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> image(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(image.data()) == 0)
    ids.push_back(TDataCursor::GetRecordID(image.data()));
  return ids;
}
// Keys of the text index over SomeParts(Count): two distinct words each.
inline int64_t TextKeysOf(int32_t Count) {
  return 2 * static_cast<int64_t>(Count);
}

}  // namespace kolvex::testing
