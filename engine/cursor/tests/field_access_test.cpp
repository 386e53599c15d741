// Single field values of record images through a cursor: what each data
// type stores and reads back, the string rules (cut, trailing blanks,
// character case, the empty string as NULL), booleans, the BLOB reference
// and its null flag, the hidden fields, the copy of a value from record to
// record, and the look-ups of definitions.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TempDirectory;

// One row of the table layout, reduced to what the tests vary. Rows become fields in array order,
// which fixes their numbers and offsets: inserting or moving a row shifts the numbers the look-up
// test expects, such as 10 for Gain, 12 for Raw and 14 for Stamp, and the last position held by
// Big.
struct TFieldSpec {
  const char* Name;
  uint8_t DataType;
  uint8_t SubType;
  // Given for strings and byte fields, such as 10 for Name and 6 for Raw. The other types pass 0,
  // and their value size comes from the data type.
  uint16_t Length;
  uint8_t CharCase;
};

// One field of every data type, and the string variants.
const TFieldSpec kFields[] = {
    {"Name", kDataTypeString, kSubTypeNone, 10, kCharCaseNoChange},
    {"Code", kDataTypeString, kSubTypeFixedChar, 10, kCharCaseNoChange},
    {"Upper", kDataTypeString, kSubTypeNone, 10, kCharCaseUpper},
    {"Lower", kDataTypeString, kSubTypeNone, 10, kCharCaseLower},
    {"Day", kDataTypeDate, kSubTypeNone, 0, 0},
    {"Notes", kDataTypeBlob, kSubTypeMemo, 0, 0},
    {"Active", kDataTypeBoolean, kSubTypeNone, 0, 0},
    {"Small", kDataTypeSmallInt, kSubTypeNone, 0, 0},
    {"Count", kDataTypeInteger, kSubTypeNone, 0, 0},
    {"Gain", kDataTypeFloat, kSubTypeNone, 0, 0},
    {"Price", kDataTypeBcd, kSubTypeNone, 0, 0},
    {"Raw", kDataTypeBytes, kSubTypeNone, 6, 0},
    {"At", kDataTypeTime, kSubTypeNone, 0, 0},
    {"Stamp", kDataTypeTimestamp, kSubTypeNone, 0, 0},
    {"Pins", kDataTypeWord, kSubTypeNone, 0, 0},
    {"Var", kDataTypeVarBytes, kSubTypeNone, 6, 0},
    {"Big", kDataTypeLargeInt, kSubTypeNone, 0, 0},
};

// Turns kFields into definitions with record positions. Fields lie back to back behind the record
// header, each taking one flag byte and then its DataSize value bytes. Raw, with six value bytes,
// therefore moves the next field on by seven.
std::vector<TFieldDefinition> LaidOutFields() {
  std::vector<TFieldDefinition> fields;
  uint16_t offset = kRecordHeaderSize;
  uint16_t number = 1;
  for (const TFieldSpec& spec : kFields) {
    TFieldDefinition field =
        MakeFieldDefinition(number++, spec.Name, spec.DataType, spec.SubType, spec.Length, 0, 0);
    field.CharCase = spec.CharCase;
    // Has to come before the offset is advanced, because DataSize goes into that sum; a wrong size
    // here would make the following fields overlap or leave gaps.
    SetFieldDataSize(field);
    // Offset names the flag byte, not the value: the value bytes begin at Offset + 1, which the
    // BLOB test relies on when it writes into the record directly.
    field.Offset = offset;
    offset = static_cast<uint16_t>(offset + 1 + field.DataSize);
    fields.push_back(field);
  }
  return fields;
}

// Gives each test a table with the kFields layout, a cursor open on it and one loose record image.
// The tests work on that image in memory and append no record, so what one test writes cannot
// reach another.
class FieldAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Fields", folder_.path() + "/", false, false);
    const std::vector<TFieldDefinition> fields = LaidOutFields();
    TDataTable& table = directory_->CreateDataTable("Fields", 0, 1, 0, false, "", "", 1024, 512, -1,
                                                    fields, {}, false, false, false);
    // The table is created just to exist on disk and is closed again; the cursor then opens it by
    // name.
    directory_->CloseDataTable(table, true, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Fields");
    cursor_->OpenCursor();
    // A fill that is neither zero nor a plausible value: a byte written outside the addressed
    // field shows up as no longer 0xAA, and zeros read back must have come from the store.
    record_.assign(cursor_->RecordSize(), 0xAA);
  }
  void TearDown() override {
    // The cursor was built on a directory of this session, so it has to go before the session is
    // closed.
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  // An unknown name raises instead of giving 0, so a mistyped field name stops the test at once.
  int32_t FieldNum(const char* Name) const {
    return cursor_->GetFieldDefinitionByName(Name).FieldNum;
  }
  // The field's DataSize value bytes as GetField copies them, and its blank.
  std::vector<uint8_t> Value(const char* Name, bool& IsBlank) const {
    const TFieldDefinition& field = cursor_->GetFieldDefinitionByName(Name);
    // Filled with 0xEE so that a value byte GetField fails to copy differs from the expected one
    // and is not mistaken for a stored zero.
    std::vector<uint8_t> value(field.DataSize, 0xEE);
    cursor_->GetField(field.FieldNum, record_.data(), value.data(), IsBlank);
    return value;
  }
  std::string Text(const char* Name, bool& IsBlank) const {
    const std::vector<uint8_t> value = Value(Name, IsBlank);
    return reinterpret_cast<const char*>(value.data());
  }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

// The rules combine: the Upper row with a trailing blank is both trimmed and raised, byte E9
// becoming C9. Cutting takes twelve characters down to the field's ten, and a Name made of blanks
// alone ends up NULL just like the empty string.
TEST_F(FieldAccessTest, StringsAreCutTrimmedCasedAndEmptyMeansNull) {
  const struct {
    const char* Field;
    const char* Input;
    const char* Stored;
    bool Blank;
  } cases[] = {
      {"Name", "abc  ", "abc", false},
      {"Code", "abc  ", "abc  ", false},  // fixed-length text keeps its blanks
      {"Name", "", "", true},
      {"Name", "    ", "", true},  // nothing left after the blanks
      {"Name", "abcdefghijkl", "abcdefghij", false},
      {"Code", "abcdefghijkl", "abcdefghij", false},
      {"Upper", "abc", "ABC", false},
      {"Upper", "\xE9t\xE9 ", "\xC9T\xC9", false},  // Windows-1252 letters
      {"Lower", "AbC", "abc", false},
      {"Lower", "\xC9T\xC9", "\xE9t\xE9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " <- '" + c.Input + "'");
    // A longer value first: the shorter one must not keep its tail.
    cursor_->PutField(FieldNum(c.Field), record_.data(), "zzzzzzzzzz", false, false);
    cursor_->PutField(FieldNum(c.Field), record_.data(), c.Input, false, false);
    bool blank = false;
    const std::vector<uint8_t> value = Value(c.Field, blank);
    EXPECT_EQ(blank, c.Blank);
    // Zero beyond the text, so the whole value is compared and not just the string up to its
    // terminator. After ten z's, storing "abc" must leave a, b, c and then zeros; a leftover z
    // would fail here although the text reads correctly.
    std::vector<uint8_t> expected(value.size(), 0);
    std::memcpy(expected.data(), c.Stored, std::strlen(c.Stored));
    EXPECT_EQ(value, expected);
  }
}

// Each type's value as bytes, written and read back; nil makes it NULL
// with zero bytes.
TEST_F(FieldAccessTest, EveryDataTypeStoresItsImageAndNilMakesItNull) {
  // The type of the argument sets the width of the image: uint16_t{1} gives two bytes, int32_t{-7}
  // four. It must equal the field's DataSize, because the vectors are compared whole.
  auto bytes = [](const auto& Value) {
    std::vector<uint8_t> image(sizeof Value);
    std::memcpy(image.data(), &Value, sizeof Value);
    return image;
  };
  // The image is compared byte for byte, so the test needs no view of which number it represents.
  std::vector<uint8_t> bcd(34, 0);
  bcd[0] = 5;
  bcd[1] = 2;
  bcd[2] = 0x12;
  bcd[3] = 0x34;
  const struct {
    const char* Field;
    std::vector<uint8_t> Input;
    std::vector<uint8_t> Stored;
  } cases[] = {
      {"Day", bytes(int32_t{738000}), bytes(int32_t{738000})},
      {"Active", bytes(uint16_t{1}), bytes(uint16_t{1})},
      {"Active", bytes(uint16_t{255}), bytes(uint16_t{1})},
      {"Active", bytes(uint16_t{0x100}), bytes(uint16_t{1})},  // the high byte counts too
      {"Active", bytes(uint16_t{0}), bytes(uint16_t{0})},      // False is a value, not NULL
      {"Small", bytes(int16_t{-12345}), bytes(int16_t{-12345})},
      {"Count", bytes(int32_t{-7}), bytes(int32_t{-7})},
      {"Gain", bytes(2.5e-3), bytes(2.5e-3)},
      {"Price", bcd, bcd},
      {"Raw", {0, 1, 2, 0, 4, 5}, {0, 1, 2, 0, 4, 5}},
      {"At", bytes(int32_t{45296789}), bytes(int32_t{45296789})},
      {"Stamp", bytes(6.3e13), bytes(6.3e13)},
      {"Pins", bytes(uint16_t{65535}), bytes(uint16_t{65535})},
      {"Var", {9, 8, 7, 6, 5, 4}, {9, 8, 7, 6, 5, 4}},
      {"Big", bytes(int64_t{-5000000000}), bytes(int64_t{-5000000000})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    cursor_->PutField(FieldNum(c.Field), record_.data(), c.Input.data(), false, false);
    // Starts as the opposite of what is expected, so the check below proves that the read set it.
    bool blank = true;
    EXPECT_EQ(Value(c.Field, blank), c.Stored);
    EXPECT_FALSE(blank);
    // NULL must also clear the value. Count held -7, whose bytes are not zero, and has to read
    // back as four zeros. For Active, False and NULL then give the same zero bytes and differ in
    // the flag alone.
    cursor_->PutField(FieldNum(c.Field), record_.data(), nullptr, false, false);
    EXPECT_EQ(Value(c.Field, blank), std::vector<uint8_t>(c.Stored.size(), 0));
    EXPECT_TRUE(blank);
  }
  // Nothing outside the field was touched: the header still holds its fill.
  EXPECT_EQ(record_[0], 0xAA);
}

// The sign of the reference decides what happens to the flag. A block number such as 7 leaves it
// as it was, even when BlobEmpty says otherwise; a negative reference such as -3 stands for an
// open value, and the flag then follows BlobEmpty. Nil sets NULL but keeps the reference.
TEST_F(FieldAccessTest, ABlobTakesItsReferenceAndItsFlagFollowsOnlyAnOpenValue) {
  const int32_t notes = FieldNum("Notes");
  const TFieldDefinition& field = cursor_->GetFieldDefinitionByName("Notes");
  auto reference = [&] {
    int32_t value = 0;
    bool blank = false;
    cursor_->GetField(notes, record_.data(), &value, blank);
    return std::pair{value, blank};
  };
  // Occupies the four bytes behind the reference, which starts at Offset + 1. Storing a reference
  // must write four bytes and no more, or this value changes.
  const int32_t signature = 0x01020304;
  std::memcpy(record_.data() + field.Offset + 5, &signature, sizeof signature);
  const struct {
    const char* Name;
    uint8_t FlagBefore;
    bool Nil;
    int32_t Input;
    bool BlobEmpty;
    int32_t Reference;
    bool Blank;
  } cases[] = {
      {"a block number keeps a NULL flag", 0, false, 7, false, 7, true},
      {"a block number keeps a set flag", 1, false, 7, true, 7, false},
      {"an open value with bytes", 0, false, -3, false, -3, false},
      {"an open empty value", 1, false, -3, true, -3, true},
      {"nil keeps the block number", 1, true, 0, false, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Flag and reference are put back for each case, so no case depends on the one before it. In
    // the nil case the 7 stored here is what must survive.
    record_[field.Offset] = c.FlagBefore;
    const int32_t stored = 7;
    std::memcpy(record_.data() + field.Offset + 1, &stored, sizeof stored);
    cursor_->PutField(notes, record_.data(), c.Nil ? nullptr : &c.Input, false, c.BlobEmpty);
    EXPECT_EQ(reference(), (std::pair{c.Reference, c.Blank}));
    int32_t signatureAfter = 0;
    std::memcpy(&signatureAfter, record_.data() + field.Offset + 5, sizeof signatureAfter);
    EXPECT_EQ(signatureAfter, signature);
  }
}

// Number -1 is the record ID and -2 the record hash. Both lie in the record header without a flag
// byte, so they never read as NULL. A put to -1 is ignored without an error; the ID is set through
// PutRecordID, and 4711 must outlast the attempt to store 5.
TEST_F(FieldAccessTest, HiddenFieldsReadWithoutAFlagAndAreNeverWritten) {
  TDataCursor::PutRecordID(record_.data(), 4711);
  bool blank = true;
  int32_t id = 0;
  cursor_->GetPhysicalField(-1, record_.data(), &id, blank);
  EXPECT_EQ(id, 4711);
  EXPECT_FALSE(blank);
  const int32_t other = 5;
  cursor_->PutPhysicalField(-1, record_.data(), &other, false);
  EXPECT_EQ(TDataCursor::GetRecordID(record_.data()), 4711);
  uint8_t hash[16];
  cursor_->GetPhysicalField(-2, record_.data(), hash, blank);
  EXPECT_FALSE(blank);
  // The 16 hash bytes start at byte 9 of the record; the comparison is with the record itself, not
  // with a fixed hash.
  EXPECT_EQ(std::memcmp(hash, record_.data() + 9, sizeof hash), 0);
}

// Adds an eighteenth field that exists in the cursor's mapping but not in the table. The fourth
// argument of PutField decides whether a computed field accepts a value: without it the call
// changes nothing and raises nothing.
TEST_F(FieldAccessTest, AComputedFieldIsWrittenOnlyWhenAskedFor) {
  std::vector<TFieldDefinition> fields;
  for (int32_t i = 1; i <= cursor_->FieldCount(); ++i)
    fields.push_back(cursor_->GetFieldDefinitionByPos(i));
  TFieldDefinition computed = MakeFieldDefinition(static_cast<uint16_t>(fields.size() + 1), "Twice",
                                                  kDataTypeInteger, 0, 0, 4, 0);
  computed.ExpressionField = true;
  fields.push_back(computed);
  cursor_->SetFieldMapping(fields);
  // The new mapping changes the record size, so the old image no longer fits. The zero fill also
  // makes the flag of Twice NULL, which is what shows that the first put was ignored.
  record_.assign(cursor_->RecordSize(), 0);
  const int32_t twice = FieldNum("Twice");
  const int32_t value = 14;
  cursor_->PutField(twice, record_.data(), &value, false, false);
  bool blank = false;
  int32_t read = 0;
  cursor_->GetField(twice, record_.data(), &read, blank);
  EXPECT_TRUE(blank);
  cursor_->PutField(twice, record_.data(), &value, true, false);
  cursor_->GetField(twice, record_.data(), &read, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(read, 14);
  // The physical look-up by field name answers null for a computed field, while a stored field is
  // found whatever the case of the name.
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionForFieldName("twice"), nullptr);
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionForFieldName("COUNT")->FieldName, "Count");
}

// A value copied from record to record is stored exactly as reading it and
// storing it would store it, for every pair of fields that takes the copy;
// every other pair is refused with nothing written. The copy serves every
// value of the same type and size, strings cut, trimmed and emptied as
// storing them does (from garbage past their end too) and booleans
// normalised, but never a string into a field that changes its case, a
// BLOB, a hidden or a computed field.
TEST_F(FieldAccessTest, ACopiedValueIsStoredAsReadingAndStoringItWould) {
  std::vector<TFieldDefinition> fields;
  for (int32_t i = 1; i <= cursor_->FieldCount(); ++i)
    fields.push_back(cursor_->GetFieldDefinitionByPos(i));
  // Both extra definitions keep the offset, type and size of Count, so a refusal can come only
  // from the hidden number or the computed mark.
  TFieldDefinition hidden = cursor_->GetFieldDefinitionByName("Count");
  hidden.FieldNum = kRecordIDFieldNum;
  TFieldDefinition computed = cursor_->GetFieldDefinitionByName("Count");
  computed.ExpressionField = true;
  fields.push_back(hidden);
  fields.push_back(computed);

  std::vector<uint8_t> source(cursor_->RecordSize());
  // Since 7 is odd, 256 successive bytes all differ, so a copy taken from a wrong offset does not
  // match. The pattern also leaves garbage in strings and makes booleans that need normalising.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  // Guards against an empty pass: if each of the 722 pairs were refused, the loops would succeed
  // without comparing a single copy. The count must come to 42.
  int32_t copied = 0;
  for (const bool present : {true, false}) {
    for (const TFieldDefinition& from : fields) {
      source[from.Offset] = present ? 1 : 0;
      for (const TFieldDefinition& to : fields) {
        SCOPED_TRACE(from.FieldName + " to " + to.FieldName + (present ? "" : ", NULL"));
        std::vector<uint8_t> expected(source.size(), 0x5C);
        std::vector<uint8_t> target = expected;
        if (!TDataCursor::CopyStoredValue(from, source.data(), to, target.data())) {
          EXPECT_EQ(target, expected);
          continue;
        }
        ++copied;
        // The spare zero byte ends a string whose source bytes hold no terminator, so that storing
        // it cannot read past the buffer.
        std::vector<uint8_t> value(from.DataSize + 1u, 0);
        bool blank = true;
        TDataCursor::GetFieldByDefinition(from, source.data(), value.data(), blank);
        // A NULL source stores nothing, so expected keeps its fill. CopyStoredValue must likewise
        // return true yet leave the target alone, its flag byte included.
        if (!blank) cursor_->PutFieldByDefinition(to, expected.data(), value.data(), false, false);
        EXPECT_EQ(target, expected);
      }
    }
  }
  // Day, Small, Count, Gain, Price, Raw, At, Stamp, Pins, Var, Big and
  // Active, each to itself, the computed integer to Count, and each of the
  // four strings to Name and to Code, with a value and with NULL.
  EXPECT_EQ(copied, 2 * (13 + 8));
}

// Hidden fields answer to the physical look-ups by number and name, but not to FieldExists, and
// they take no position: the last one, 17, is Big. A missing name gives 0 from
// GetPhysicalFieldNumber, whereas the look-ups that return a definition raise.
TEST_F(FieldAccessTest, LookUpsFindByPositionNumberAndNameOrRaiseWithWhatWasAsked) {
  const int32_t count = cursor_->FieldCount();
  EXPECT_EQ(cursor_->GetFieldDefinitionByPos(2).FieldName, "Code");
  EXPECT_EQ(cursor_->GetFieldDefinitionByNumber(3).FieldName, "Upper");
  EXPECT_EQ(cursor_->GetFieldDefinitionByName("gAIN").FieldNum, 10);
  EXPECT_TRUE(cursor_->FieldExists("pins"));
  EXPECT_FALSE(cursor_->FieldExists("RecordID"));
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionByPos(count).FieldName, "Big");
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionByNumber(-1).FieldNum, kRecordIDFieldNum);
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionByName("recordhash").FieldNum, kRecordHashFieldNum);
  EXPECT_EQ(cursor_->GetPhysicalFieldDefinitionByName("Raw").FieldNum, 12);
  EXPECT_EQ(cursor_->GetPhysicalFieldNumber("RecordID"), -1);
  EXPECT_EQ(cursor_->GetPhysicalFieldNumber("RecordHash"), -2);
  EXPECT_EQ(cursor_->GetPhysicalFieldNumber("Stamp"), 14);
  EXPECT_EQ(cursor_->GetPhysicalFieldNumber("Missing"), 0);

  // With seventeen fields this is "18"; the error carries a position or number as text, in the
  // same place as a name.
  const std::string tooFar = std::to_string(count + 1);
  const struct {
    const char* Name;
    std::function<void()> Call;
    std::string Field;
  } failures[] = {
      {"position 0", [&] { cursor_->GetFieldDefinitionByPos(0); }, "0"},
      {"past the last position", [&] { cursor_->GetFieldDefinitionByPos(count + 1); }, tooFar},
      {"unknown number", [&] { cursor_->GetFieldDefinitionByNumber(99); }, "99"},
      {"unknown name", [&] { cursor_->GetFieldDefinitionByName("Nope"); }, "Nope"},
      {"physical position", [&] { cursor_->GetPhysicalFieldDefinitionByPos(count + 1); }, tooFar},
      {"physical number", [&] { cursor_->GetPhysicalFieldDefinitionByNumber(0); }, "0"},
      {"physical name", [&] { cursor_->GetPhysicalFieldDefinitionByName("Nope"); }, "Nope"},
      {"a value of no field", [&] { cursor_->PutField(0, record_.data(), "x", false, false); },
       "0"},
      {"update past the last",
       [&] { cursor_->UpdateFieldDefinitionByPos(count + 1, cursor_->GetFieldDefinitionByPos(1)); },
       tooFar},
  };
  // Each failure must name the table and exactly what was asked for, and the full message is
  // compared, so a change of its wording or number shows here. In the update case the inner
  // look-up of position 1 succeeds, so the error comes from the update itself.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Name);
    try {
      f.Call();
      ADD_FAILURE() << "nothing raised";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_OUTOFRANGE);
      EXPECT_EQ(e.ErrorFieldName, f.Field);
      EXPECT_EQ(e.ErrorTableName, "Fields");
      EXPECT_EQ(std::string(e.what()), "Kolvex Engine Error # 9985 Invalid field number or name '" +
                                           f.Field + "' specified for the table 'Fields'");
    }
  }
}

}  // namespace
}  // namespace kolvex
