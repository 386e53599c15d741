// Checking and normalising a table's definition, and the comparisons and
// renumbering of a restructuring.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/raised_error.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/maintenance/table_alter.h"
#include "engine/cursor/maintenance/table_definition_validator.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "gtest/gtest.h"

namespace kolvex::testing {
namespace {

// A small valid definition: Num, Name, a memo Notes and a BCD Amount; the
// primary index on Num, "ByName" non-unique on Name, the text index on Name.
struct TValidatedDefinition {
  // Zero is a locale the validator accepts, as the valid cases run with it.
  int32_t LocaleID = 0;
  // While this is false the empty Password below passes. Once it is true, a password of blanks or
  // of 129 characters is refused.
  bool Encrypted = false;
  std::string Password;
  // Besides its own range, the page size bounds the keys: one key may take a third of the page
  // less 13 bytes, here 337.
  int32_t IndexPageSize = 1024;
  int32_t BlobBlockSize = 512;
  bool AllowExpressionFields = false;
  // Numbers run from 1 and match positions here, while the edits below use zero-based vector
  // indexes: Fields[1] is Name, number 2. Key lists refer to the numbers.
  std::vector<TFieldDefinition> Fields = {
      Field(1, "Num", kDataTypeInteger), Field(2, "Name", kDataTypeString, 0, 20),
      Field(3, "Notes", kDataTypeBlob, kSubTypeMemo), Field(4, "Amount", kDataTypeBcd)};
  // Counts the secondary indexes, leaving out the primary in slot 0 and the text index in its
  // fixed slot. With 1, slots 0 and 1 are in use.
  uint8_t NumberOfIndexes = 1;
  // The array is value-initialised first, so slots that are not assigned hold empty definitions
  // and unused key entries are 0, which marks the end of a key list.
  std::array<TIndexDefinition, kIndexSlotCount> Indexes = [] {
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByName", {2}, false);
    indexes[kTextIndexPos] = Index("", {2}, false);
    return indexes;
  }();

  TValidatedDefinition() { Fields[3].Decimals = 2; }

  // The pointers lead into Fields itself, so what the validator normalises shows up in this
  // object. Growing Fields may move its elements, so the pointers must be fetched again after such
  // a change.
  std::vector<TFieldDefinition*> FieldPointers() {
    std::vector<TFieldDefinition*> pointers;
    for (TFieldDefinition& field : Fields) pointers.push_back(&field);
    return pointers;
  }
  // Each slot gets a pointer, the unused ones included, so the array holds no null entry.
  std::array<TIndexDefinition*, kIndexSlotCount> IndexPointers() {
    std::array<TIndexDefinition*, kIndexSlotCount> pointers{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) pointers[i] = &Indexes[i];
    return pointers;
  }
  // Builds both pointer lists anew on each call, so edits made between two calls, even ones that
  // resize Fields, are seen. The definition is changed in place and can be validated again
  // afterwards.
  void Validate(const TDataCursor& Cursor) {
    const std::vector<TFieldDefinition*> fields = FieldPointers();
    const std::array<TIndexDefinition*, kIndexSlotCount> indexes = IndexPointers();
    TTableDefinitionValidator(Cursor).ValidateTableDefinition(
        LocaleID, Encrypted, Password, IndexPageSize, BlobBlockSize, 0, fields, NumberOfIndexes,
        indexes, AllowExpressionFields);
  }
  // Appends string fields of Length characters numbered from 5, keyed by
  // ByName after its key fields.
  void AddKeyedStrings(int32_t Count, uint16_t Length) {
    // The first 0 is where the current key list ends: {2, 0, ...} is extended from entry 1, an
    // empty list from entry 0. The caller must leave at least Count entries free from there on.
    const auto end = std::find(Indexes[1].KeyFields.begin(), Indexes[1].KeyFields.end(), 0);
    for (int32_t i = 0; i < Count; ++i) {
      // Numbers 1 to 4 belong to the default fields, so starting at 5 avoids a duplicate field
      // number, which would be refused before the keys matter. A Count of 7 gives 5 to 11.
      const auto number = static_cast<uint16_t>(5 + i);
      Fields.push_back(Field(number, "S" + std::to_string(i), kDataTypeString, 0, Length));
      *(end + i) = number;
    }
  }
};

using TEdit = std::function<void(TValidatedDefinition&)>;

// Adds nothing to the keys table fixture; cursor_ comes from there. The validator takes the cursor
// for the database and table names it reports.
class TableValidationTest : public TKeysTableTest {};

// Each case breaks a fresh valid definition through its Edit, so the raised code can be traced to
// that edit. FieldName and IndexName are the context expected in the error, empty where the fault
// concerns neither.
TEST_F(TableValidationTest, EachViolationRaisesItsCodeWithItsContext) {
  struct TCase {
    const char* Name;
    TEdit Edit;
    uint16_t Code;
    std::string FieldName;
    std::string IndexName;
  };
  // Ten characters longer than the 60 that a field name keeps after normalising.
  const std::string name70(70, 'N');
  const std::vector<TCase> cases = {
      {"blank password", [](TValidatedDefinition& D) { D.Encrypted = true, D.Password = "  "; },
       KOLVEX_INVALIDPASSWORD, "", ""},
      {"long password",
       [](TValidatedDefinition& D) { D.Encrypted = true, D.Password = std::string(129, 'p'); },
       KOLVEX_INVALIDPASSWORD, "", ""},
      {"unknown locale", [](TValidatedDefinition& D) { D.LocaleID = 0x7FFF0000; },
       KOLVEX_CANNOTLOADLDDRV, "", ""},
      {"no fields", [](TValidatedDefinition& D) { D.Fields.clear(); }, KOLVEX_FLDLIMIT, "", ""},
      {"1025 fields",
       [](TValidatedDefinition& D) { D.Fields.resize(1025, Field(9, "X", kDataTypeInteger)); },
       KOLVEX_FLDLIMIT, "", ""},
      {"small page", [](TValidatedDefinition& D) { D.IndexPageSize = 1016; }, KOLVEX_INDEXLIMIT, "",
       ""},
      {"large page", [](TValidatedDefinition& D) { D.IndexPageSize = 16392; }, KOLVEX_INDEXLIMIT,
       "", ""},
      {"31 indexes", [](TValidatedDefinition& D) { D.NumberOfIndexes = 31; }, KOLVEX_INDEXLIMIT, "",
       ""},
      {"small block", [](TValidatedDefinition& D) { D.BlobBlockSize = 56; }, KOLVEX_BLOBLIMIT, "",
       ""},
      {"large block", [](TValidatedDefinition& D) { D.BlobBlockSize = 65544; }, KOLVEX_BLOBLIMIT,
       "", ""},
      {"RecordID", [](TValidatedDefinition& D) { D.Fields[1].FieldName = " recordid "; },
       KOLVEX_INVALIDFIELDNAME, "recordid", ""},
      {"RecordHash", [](TValidatedDefinition& D) { D.Fields[1].FieldName = "RECORDHASH"; },
       KOLVEX_INVALIDFIELDNAME, "RECORDHASH", ""},
      {"empty name", [](TValidatedDefinition& D) { D.Fields[1].FieldName = "   "; },
       KOLVEX_INVALIDFIELDNAME, "", ""},
      {"digit first", [](TValidatedDefinition& D) { D.Fields[1].FieldName = "9Lives"; },
       KOLVEX_INVALIDFIELDNAME, "9Lives", ""},
      {"same name", [](TValidatedDefinition& D) { D.Fields[3].FieldName = " NAME"; },
       KOLVEX_INVALIDFIELDNAME, "Name", ""},
      {"same first 60",
       [&](TValidatedDefinition& D) {
         // The two names differ as given, but both become the same 60 characters when cut.
         // Duplicates are therefore looked for among the shortened names, and the error carries
         // the shortened one.
         D.Fields[1].FieldName = name70;
         D.Fields[3].FieldName = name70.substr(0, 60) + "x";
       },
       KOLVEX_INVALIDFIELDNAME, name70.substr(0, 60), ""},
      {"same number", [](TValidatedDefinition& D) { D.Fields[2].FieldNum = 2; },
       KOLVEX_INVALIDFLDTYPE, "Name", ""},
      {"no type", [](TValidatedDefinition& D) { D.Fields[1].DataType = 0; }, KOLVEX_INVALIDFLDTYPE,
       "Name", ""},
      {"empty string", [](TValidatedDefinition& D) { D.Fields[1].Length = 0; },
       KOLVEX_INVALIDFLDTYPE, "Name", ""},
      {"string 513", [](TValidatedDefinition& D) { D.Fields[1].Length = 513; },
       KOLVEX_INVALIDFLDTYPE, "Name", ""},
      {"wide string 257",
       [](TValidatedDefinition& D) {
         // Wide strings stop at 256 characters, half the 512 of plain strings, because a character
         // takes two bytes.
         D.Fields[1].SubType = kSubTypeWideChar, D.Fields[1].Length = 257;
       },
       KOLVEX_INVALIDFLDTYPE, "Name", ""},
      {"bytes 0",
       [](TValidatedDefinition& D) {
         D.Fields[1].DataType = kDataTypeBytes, D.Fields[1].Length = 0;
       },
       KOLVEX_INVALIDFLDTYPE, "Name", ""},
      {"blob default", [](TValidatedDefinition& D) { D.Fields[2].Default = "x"; },
       KOLVEX_INVALIDVCHKSTRUCT, "Notes", ""},
      {"integer minimum", [](TValidatedDefinition& D) { D.Fields[0].Minimum = "1.5"; },
       KOLVEX_INVALIDVCHKSTRUCT, "Num", ""},
      {"word maximum",
       [](TValidatedDefinition& D) {
         // One more than 65535, the largest value of an unsigned 16-bit word.
         D.Fields[0].DataType = kDataTypeWord, D.Fields[0].Maximum = "65536";
       },
       KOLVEX_INVALIDVCHKSTRUCT, "Num", ""},
      {"date default",
       [](TValidatedDefinition& D) {
         // A time of day is no default for a date. The keyword itself is not the obstacle: a
         // timestamp accepts CURRENT_DATE in the valid cases.
         D.Fields[0].DataType = kDataTypeDate, D.Fields[0].Default = "CURRENT_TIME";
       },
       KOLVEX_INVALIDVCHKSTRUCT, "Num", ""},
      {"string compressed", [](TValidatedDefinition& D) { D.Fields[1].Compression = 1; },
       KOLVEX_INVALIDFLDTYPE, "Name", ""},
      {"blob compression 10", [](TValidatedDefinition& D) { D.Fields[2].Compression = 10; },
       KOLVEX_INVALIDFLDTYPE, "Notes", ""},
      {"expression field", [](TValidatedDefinition& D) { D.Fields[3].ExpressionField = true; },
       KOLVEX_INVALIDFLDTYPE, "Amount", ""},
      {"index unnamed", [](TValidatedDefinition& D) { D.Indexes[1].IndexName = " "; },
       KOLVEX_INVALIDINDEXNAME, "", ""},
      {"index digit first", [](TValidatedDefinition& D) { D.Indexes[1].IndexName = "1st"; },
       KOLVEX_INVALIDINDEXNAME, "", "1st"},
      {"index twice",
       [](TValidatedDefinition& D) {
         // Slot 2 belongs to the definition only when the count covers it, so the count has to
         // rise together with the new index.
         D.NumberOfIndexes = 2;
         // Equal to "ByName" once trimmed and compared without regard to case. Its key is valid,
         // so the name is what gets refused.
         D.Indexes[2] = Index(" byname ", {1}, true);
       },
       KOLVEX_INDEXEXISTS, "", "ByName"},
      {"key gap",
       [](TValidatedDefinition& D) {
         // A single 0 with another entry behind it is a gap and is reported as field "0". Two
         // zeros in a row end the list instead, as a valid case shows.
         D.Indexes[1].KeyFields = {2, 0, 1};
       },
       KOLVEX_INVALIDIDXDESC, "0", "ByName"},
      {"key of no field",
       [](TValidatedDefinition& D) {
         // The fields are numbered 1 to 4, so 9 has no name to report and the number itself
         // appears as the error's field name.
         D.Indexes[1].KeyFields = {2, 9};
       },
       KOLVEX_INVALIDIDXDESC, "9", "ByName"},
      {"primary key of no field", [](TValidatedDefinition& D) { D.Indexes[0].KeyFields = {9}; },
       KOLVEX_INVALIDIDXDESC, "9", "Primary"},
      {"blob key", [](TValidatedDefinition& D) { D.Indexes[1].KeyFields = {3}; },
       KOLVEX_SEARCHCOLREQD, "Notes", "ByName"},
      {"key over a third of a page",  // (1024 - 13) / 3 = 337; 1 + 337 bytes
       [](TValidatedDefinition& D) { D.Fields[1].Length = 336; }, KOLVEX_INVALIDKEY, "", "ByName"},
      {"key over 4106 bytes",  // 8 x 514 = 4112
       [](TValidatedDefinition& D) {
         // A third of this page is (16384 - 13) / 3 = 5457 bytes, so the page no longer limits the
         // key and the 4106-byte cap is what refuses it.
         D.IndexPageSize = 16384;
         // Name is already the key's first field. At 512 characters it takes 514 bytes like each
         // of the seven added strings, which makes eight equal parts.
         D.Fields[1].Length = 512;
         D.AddKeyedStrings(7, 512);
       },
       KOLVEX_INVALIDKEY, "", "ByName"},
      {"text index gap",
       [](TValidatedDefinition& D) {
         // The text index follows the same gap rule as the others, and its errors name it "Sys
         // Text" although the definition leaves its name empty.
         D.Indexes[kTextIndexPos].KeyFields = {2, 0, 3};
       },
       KOLVEX_INVALIDIDXDESC, "0", "Sys Text"},
      {"text index of no field",
       [](TValidatedDefinition& D) { D.Indexes[kTextIndexPos].KeyFields = {7}; },
       KOLVEX_INVALIDIDXDESC, "7", "Sys Text"},
      {"text index on an integer",
       [](TValidatedDefinition& D) { D.Indexes[kTextIndexPos].KeyFields = {1}; },
       KOLVEX_SEARCHCOLREQD, "Num", "Sys Text"},
  };
  // The exception is caught here rather than through ErrorOf because its names are compared as
  // well as its code.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TValidatedDefinition definition;
    c.Edit(definition);
    try {
      definition.Validate(*cursor_);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "nothing raised";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
      // The definition knows neither database nor table; both names have to come from the cursor
      // handed to the validator.
      EXPECT_EQ(e.ErrorDatabaseName, cursor_->ProperDataDirectoryName());
      EXPECT_EQ(e.ErrorTableName, kKeysTableName);
      EXPECT_EQ(e.ErrorFieldName, c.FieldName);
      EXPECT_EQ(e.ErrorIndexName, c.IndexName);
    }
  }
}

// Offsets and sizes of the fields; count/size of slots 0..1 and the text
// slot's name, key size, compression and statistics flag.
std::string Layout(const TValidatedDefinition& D) {
  // Condenses the normalised values into one string, so a case states its whole result at once.
  // "Name@30:21/20.0" means offset 30, 21 data bytes, length 20 and no decimals; "[ByName 1/26]"
  // means one key field and a 26-byte key.
  std::string text;
  for (const TFieldDefinition& f : D.Fields)
    text += f.FieldName + "@" + std::to_string(f.Offset) + ":" + std::to_string(f.DataSize) + "/" +
            std::to_string(f.Length) + "." + std::to_string(f.Decimals) + " ";
  // The bound is inclusive because slot 0, the primary, is not part of NumberOfIndexes.
  for (int32_t slot = 0; slot <= D.NumberOfIndexes; ++slot)
    text += "[" + D.Indexes[slot].IndexName + " " + std::to_string(D.Indexes[slot].KeyFieldCount) +
            "/" + std::to_string(D.Indexes[slot].KeySize) + "] ";
  // Printed apart from the loop, since the count does not cover this slot.
  const TIndexDefinition& t = D.Indexes[kTextIndexPos];
  return text + "[" + t.IndexName + " " + std::to_string(t.KeySize) + " " +
         std::to_string(t.KeyCompressionType) + " " + std::to_string(t.NoKeyStatistics) + "]";
}

// Runs valid definitions through the validator and compares what it wrote back into them. An
// exception here fails the test, as nothing catches it.
TEST_F(TableValidationTest, AValidDefinitionIsNormalisedInPlace) {
  struct TCase {
    const char* Name;
    TEdit Edit;
    std::string Layout;
  };
  // A flag byte precedes each field's data and the first offset is 25. Num takes 1 + 4 bytes, so
  // Name starts at 30; 1 + 21 more puts Notes at 52, and 1 + 8 puts Amount at 61.
  const std::string base = "Num@25:4/0.0 Name@30:21/20.0 Notes@52:8/0.0 Amount@61:34/0.2 ";
  // The same for each case, whatever name or key fields the definition gives the text index.
  const std::string text = "[Sys Text 68 3 1]";
  // Key sizes count a flag byte per field, plus 4 bytes of RecordID when the index is not unique:
  // Num gives 1 + 4 = 5, ByName 1 + 21 + 4 = 26. The third-of-a-page limit leaves the RecordID
  // out, which is why a 341-byte key passes below with 337 bytes of fields.
  const std::vector<TCase> cases = {
      {"as given", [](TValidatedDefinition&) {}, base + "[ 1/5] [ByName 1/26] " + text},
      {"names trimmed and cut, lengths and decimals cleared",
       [](TValidatedDefinition& D) {
         D.Fields[0].FieldName = "  Num ";
         // An integer has neither length nor decimals, so both values are reset to 0 rather than
         // refused. Amount, a BCD field, keeps its 2 decimals.
         D.Fields[0].Length = 7;
         D.Fields[0].Decimals = 3;
         D.Fields[1].FieldName = std::string(70, 'n');
         // The primary loses any name it is given, while a secondary index only has its name
         // trimmed.
         D.Indexes[0].IndexName = "Main";
         D.Indexes[1].IndexName = " ByName ";
         D.Indexes[kTextIndexPos].IndexName = "Words";
       },
       "Num@25:4/0.0 " + std::string(60, 'n') +
           "@30:21/20.0 Notes@52:8/0.0 Amount@61:34/0.2 [ 1/5] [ByName 1/26] " + text},
      {"empty primary becomes the automatic index on RecordID",
       [](TValidatedDefinition& D) { D.Indexes[0].KeyFields = {}; },
       base + "[ 1/5] [ByName 1/26] " + text},
      {"hidden key fields: RecordID 5, RecordHash 17",
       [](TValidatedDefinition& D) {
         // Neither number is among the fields, yet both are valid keys. The size is 5 + 17 + 5 for
         // Num, plus 4 for the RecordID of a non-unique index: 31.
         D.Indexes[1].KeyFields = {0xFFFF, 0xFFFE, 1};
       },
       base + "[ 1/5] [ByName 3/31] " + text},
      {"key list ends at a double 0",
       [](TValidatedDefinition& D) {
         // The 2 behind the zeros is not counted: one field remains, and the key is 5 + 4 = 9
         // bytes.
         D.Indexes[1].KeyFields = {1, 0, 0, 2};
       },
       base + "[ 1/5] [ByName 1/9] " + text},
      {"key of a third of a page",  // (1024 - 13) / 3 = 337 = 1 + 336
       [](TValidatedDefinition& D) { D.Fields[1].Length = 335; },
       "Num@25:4/0.0 Name@30:336/335.0 Notes@367:8/0.0 Amount@376:34/0.2 [ 1/5] [ByName 1/341] " +
           text},
      {"wide string 256, compression 9, lower-case CURRENT_DATE on a timestamp",
       [](TValidatedDefinition& D) {
         // The data takes 2 x 256 + 1 = 513 bytes, so Notes moves to 30 + 1 + 513 = 544.
         D.Fields[1].SubType = kSubTypeWideChar, D.Fields[1].Length = 256;
         // Moves the key off Name, whose 514 bytes would exceed the 337 allowed by the 1024-byte
         // page.
         D.Indexes[1].KeyFields = {1};
         D.Fields[2].Compression = 9;
         // The keyword is recognised in lower case too. Changing the type also clears the 2
         // decimals set for BCD and shrinks the data to 8 bytes.
         D.Fields[3].DataType = kDataTypeTimestamp, D.Fields[3].Default = "current_date";
         // A memo may be keyed by the text index, although a blob is refused as a key field of an
         // ordinary index.
         D.Indexes[kTextIndexPos].KeyFields = {3};
       },
       "Num@25:4/0.0 Name@30:513/256.0 Notes@544:8/0.0 Amount@553:8/0.0 [ 1/5] [ByName 1/9] " +
           text},
      {"expression fields take no room where allowed",
       [](TValidatedDefinition& D) {
         // Without this permission the same kind of field is refused, as the "expression field"
         // case shows.
         D.AllowExpressionFields = true;
         D.Fields[2].ExpressionField = true;
         // Sets a known value, because the expected layout shows Notes still at 0 afterwards.
         // Amount moves up into the freed place, from 61 to 52.
         D.Fields[2].Offset = 0;
         // The text index may have no key fields at all; its key size stays 68.
         D.Indexes[kTextIndexPos].KeyFields = {};
       },
       "Num@25:4/0.0 Name@30:21/20.0 Notes@0:8/0.0 Amount@52:34/0.2 [ 1/5] [ByName 1/26] " + text},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TValidatedDefinition definition;
    c.Edit(definition);
    definition.Validate(*cursor_);
    EXPECT_EQ(Layout(definition), c.Layout);
  }
}

TEST_F(TableValidationTest, AnEmptyPrimaryIsCompletedAsTheAutomaticIndex) {
  TValidatedDefinition definition;
  // The empty key list is what triggers the completion. The name, the uniqueness and the settings
  // below differ from the automatic index on purpose, and the comparison of whole definitions
  // shows that none of them survives.
  definition.Indexes[0] = Index("Named", {}, false);
  definition.Indexes[0].KeyDescending = true;
  // Set beyond the single key field of the automatic index, so the whole array has to be reset,
  // not just its used part.
  definition.Indexes[0].KeyDescendingFields[3] = true;
  definition.Indexes[0].KeyCompressionType = kCompressionFull;
  definition.Validate(*cursor_);
  EXPECT_EQ(definition.Indexes[0], AutoPrimaryIndexDefinition());
}

// The largest key a definition can have fills the cursor's key buffers
// exactly: 4,106 bytes of fields and the RecordID of a non-unique index.
TEST_F(TableValidationTest, TheLargestKeyFitsTheKeyBuffers) {
  TValidatedDefinition definition;
  // Lifts the page's own limit to 5457 bytes, leaving the 4106-byte cap as the one under test.
  definition.IndexPageSize = 16384;
  // Takes Name out of the key, so the added strings start at entry 0 and make up the whole key.
  definition.Indexes[1].KeyFields = {};
  definition.AddKeyedStrings(8, 512);     // 7 x 514 = 3598 bytes, then the last
  definition.Fields.back().Length = 506;  // 1 + 507: 4106 bytes
  definition.Validate(*cursor_);
  // 4106 bytes of fields and 4 of RecordID make 4110. Being an exact match, this fails if the
  // field limit or the buffer size is changed without the other.
  EXPECT_EQ(definition.Indexes[1].KeySize, kKeyBufferSize);
  definition.Fields.back().Length = 507;  // 4107 bytes
  EXPECT_EQ(ErrorOf([&] { definition.Validate(*cursor_); }), KOLVEX_INVALIDKEY);
}

// The expected page grows as soon as the key, RecordID included, exceeds a sixteenth of it: 250 +
// 6 = 256 bytes fit 4096, 257 need 8192, 512 still fit 8192, and 513 need 16384. A unique index
// saves the 4 bytes, so a name of 254 stays at 256.
TEST_F(TableValidationTest, GetMaxPageSizeSuitsTheLargestKey) {
  struct TCase {
    uint16_t NameLength;
    bool Unique;
    int32_t PageSize;
  };
  // Non-unique on Name: Length + 1 + 1 + 4 bytes.
  for (const TCase& c : std::vector<TCase>{{250, false, 4096},
                                           {251, false, 8192},
                                           {254, true, 4096},
                                           {506, false, 8192},
                                           {507, false, 16384}}) {
    SCOPED_TRACE(c.NameLength);
    TValidatedDefinition definition;
    definition.Fields[1].Length = c.NameLength;
    // Left empty to show that this call completes the primary as validation does.
    definition.Indexes[0].KeyFields = {};
    definition.Indexes[1].KeyUnique = c.Unique;
    const std::vector<TFieldDefinition*> fields = definition.FieldPointers();
    EXPECT_EQ(TTableDefinitionValidator::GetMaxPageSize(fields, 1, definition.IndexPointers()),
              c.PageSize);
    // The call works on the caller's fields and fills in the data size that the key size is
    // derived from.
    EXPECT_EQ(definition.Fields[1].DataSize, c.NameLength + 1);
    EXPECT_EQ(definition.Indexes[0], AutoPrimaryIndexDefinition());
    // The key size worked out for the page is not stored in the index; validation does that.
    EXPECT_EQ(definition.Indexes[1].KeySize, 0);
  }
}

TEST_F(TableValidationTest, FieldDefinitionChangedComparesWhatTheRecordsStore) {
  struct TCase {
    const char* Name;
    // Receives the old and the new definition, in that order, since the subtype cases depend on
    // which side is edited.
    std::function<void(TFieldDefinition&, TFieldDefinition&)> Edit;
    bool Changed;
  };
  // The subtype matters in one direction: a plain integer turning into an autoincrement is a
  // change, while losing autoincrement or coming from money is not. Default texts that differ only
  // in case count as equal.
  const std::vector<TCase> cases = {
      {"same", [](auto&, auto&) {}, false},
      {"number", [](auto&, auto& N) { N.FieldNum = 3; }, true},
      {"type", [](auto&, auto& N) { N.DataType = kDataTypeLargeInt; }, true},
      {"size", [](auto&, auto& N) { N.DataSize = 8; }, true},
      {"decimals", [](auto&, auto& N) { N.DataDecimals = 1; }, true},
      {"required", [](auto&, auto& N) { N.Required = true; }, true},
      {"char case", [](auto&, auto& N) { N.CharCase = kCharCaseUpper; }, true},
      {"compression", [](auto&, auto& N) { N.Compression = 2; }, true},
      {"default", [](auto&, auto& N) { N.Default = "2"; }, true},
      {"minimum", [](auto&, auto& N) { N.Minimum = "0"; }, true},
      {"maximum", [](auto&, auto& N) { N.Maximum = "9"; }, true},
      {"texts in other case", [](auto& O, auto& N) { O.Default = "abc", N.Default = "ABC"; },
       false},
      {"name, description, length",
       [](auto&, auto& N) {
         // These can differ without a reported change. Length is among them because the stored
         // size is compared through DataSize.
         N.FieldName = "Other", N.Description = "d", N.Length = 4, N.Hidden = true;
       },
       false},
      {"becomes autoincrement", [](auto&, auto& N) { N.SubType = kSubTypeAutoInc; }, true},
      {"autoincrement no longer", [](auto& O, auto&) { O.SubType = kSubTypeAutoInc; }, false},
      {"money to autoincrement",
       [](auto& O, auto& N) { O.SubType = kSubTypeMoney, N.SubType = kSubTypeAutoInc; }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldDefinition oldField = Field(1, "Num", kDataTypeInteger);
    // Filled in by hand, as no validation runs here to derive it from the type.
    oldField.DataSize = 4;
    // Copied after the size is set, so the two sides differ by the case's edit alone.
    TFieldDefinition newField = oldField;
    c.Edit(oldField, newField);
    EXPECT_EQ(TTableDefinitionValidator::FieldDefinitionChanged(oldField, newField), c.Changed);
  }
}

TEST_F(TableValidationTest, IndexDefinitionChangedLooksThroughTheKeyFields) {
  // The table: 1 Num (integer), 2 Name (string 20); the new definitions
  // are the same fields.
  TFieldDefinition num = *Table().GetFieldDefinitionByPos(1);
  // A copy, so the later change of its size reaches the new definitions but leaves the table's own
  // field as it was.
  TFieldDefinition name = *Table().GetFieldDefinitionByPos(2);
  const std::vector<const TFieldDefinition*> newFields = {&num, &name};
  struct TCase {
    const char* Name;
    std::function<void(TIndexDefinition&, TIndexDefinition&)> Edit;
    bool Changed;
  };
  // Both sides start out equal, so each edit is judged alone. The hidden field matches nothing in
  // newFields, yet is accepted when both sides name it, unlike the unknown number 9 further down.
  const std::vector<TCase> cases = {
      {"same fields at the same positions", [](auto&, auto&) {}, false},
      {"key size", [](auto&, auto& N) { N.KeySize = 9; }, true},
      {"field count", [](auto&, auto& N) { N.KeyFieldCount = 2; }, true},
      {"case", [](auto&, auto& N) { N.KeyCaseInsensitive = true; }, true},
      {"unique", [](auto&, auto& N) { N.KeyUnique = false; }, true},
      {"compression", [](auto&, auto& N) { N.KeyCompressionType = 1; }, true},
      {"statistics", [](auto&, auto& N) { N.NoKeyStatistics = true; }, true},
      {"field descending", [](auto&, auto& N) { N.KeyDescendingFields[0] = true; }, true},
      {"name and whole-index direction",
       [](auto&, auto& N) { N.IndexName = "x", N.KeyDescending = true; }, false},
      {"other field", [](auto&, auto& N) { N.KeyFields[0] = 1; }, true},
      {"hidden field", [](auto& O, auto& N) { O.KeyFields[0] = N.KeyFields[0] = 0xFFFF; }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Old keys Name at its position 2, New by its FieldNum 2.
    TIndexDefinition oldIndex = Index("ByName", {2}, true);
    // One flag byte and the 21 data bytes of Name; a unique index adds no RecordID.
    oldIndex.KeySize = 22;
    oldIndex.KeyFieldCount = 1;
    TIndexDefinition newIndex = oldIndex;
    c.Edit(oldIndex, newIndex);
    EXPECT_EQ(
        TTableDefinitionValidator(*cursor_).IndexDefinitionChanged(oldIndex, newIndex, newFields),
        c.Changed);
  }
  TIndexDefinition oldIndex = Index("ByName", {2}, true);
  TIndexDefinition newIndex = Index("ByName", {2}, true);
  // The two index definitions stay identical, but the field under the key grows from 21 to 31
  // bytes. newFields points at this variable, so the comparison sees the new size and reports the
  // index as changed.
  name.DataSize = 31;
  EXPECT_TRUE(
      TTableDefinitionValidator(*cursor_).IndexDefinitionChanged(oldIndex, newIndex, newFields));
  // No new field has number 9, so the lookup raises an error instead of answering, with the number
  // standing in for the field name.
  newIndex.KeyFields[0] = 9;
  try {
    TTableDefinitionValidator(*cursor_).IndexDefinitionChanged(oldIndex, newIndex, newFields);
    ADD_FAILURE() << "nothing raised";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_OUTOFRANGE);
    EXPECT_EQ(e.ErrorFieldName, "9");
    EXPECT_EQ(e.ErrorTableName, kKeysTableName);
  }
}

TEST_F(TableValidationTest, RenumberFieldsMakesNumbersAndKeyEntriesPositions) {
  // Renumbering has to translate the key entries while the old numbers can still be matched to
  // fields: 7 is found at position 1 and 9 at position 2, and the entries become 1 and 2.
  TDataTable& table = Table();
  // As a restructuring leaves it: Num numbered 7, Name 9, the indexes
  // keyed by those numbers.
  for (const auto& [pos, number] : {std::pair{1, 7}, std::pair{2, 9}}) {
    // Edits a copy and hands it back through the table's update call, as the index definitions
    // below do too.
    TFieldDefinition field = *table.GetFieldDefinitionByPos(pos);
    field.FieldNum = static_cast<uint16_t>(number);
    table.UpdateFieldDefinitionByPos(pos, field);
  }
  TIndexDefinition primary = table.GetIndexDefinition(0);
  // Must follow Num's new number, or the primary would refer to a field that no longer exists.
  primary.KeyFields[0] = 7;
  table.UpdateIndexDefinition(0, primary);
  TIndexDefinition text = table.GetIndexDefinition(kTextIndexPos);
  text.KeyFields[0] = 9;
  text.KeyFields[1] = kRecordIDFieldNum;  // matches no field: stays
  table.UpdateIndexDefinition(kTextIndexPos, text);

  TTableAlter::RenumberFields(*cursor_);
  EXPECT_EQ(table.GetFieldDefinitionByPos(1)->FieldNum, 1);
  EXPECT_EQ(table.GetFieldDefinitionByPos(2)->FieldNum, 2);
  EXPECT_EQ(table.GetIndexDefinition(0).KeyFields[0], 1);
  EXPECT_EQ(table.GetIndexDefinition(kTextIndexPos).KeyFields[0], 2);
  EXPECT_EQ(table.GetIndexDefinition(kTextIndexPos).KeyFields[1], kRecordIDFieldNum);
  // The selected primary index was loaded again on the renumbered fields.
  Write({3, 1, 2});
  // Positions the cursor before the first record, so the loop's first read returns the start of
  // the index order.
  cursor_->SetToBegin();
  std::vector<int32_t> seen;
  std::vector<uint8_t> record(cursor_->RecordSize());
  // A nonzero result ends the scan; the vector compared at the end then shows whether it stopped
  // too early.
  while (cursor_->GetNextRecord(record.data()) == 0) {
    int32_t num = 0;
    // Copied bytewise because offset 26 is not aligned for a 32-bit integer.
    std::memcpy(&num, record.data() + 26, sizeof num);  // after Num's flag byte at 25
    seen.push_back(num);
  }
  // The records were written as 3, 1, 2, so ascending order shows that the scan follows the
  // primary index on Num and not the order of writing.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kolvex::testing
