/*
 * Checks the conversion of index definitions in both directions: names, options and field lists as
 * a user writes them become the engine's flags and field numbers, and back. The fixture's field
 * list translates between names and numbers, and its Write and Read helpers wrap the two
 * conversions. Most tests write a definition and read it again; damaged or unusual definitions are
 * filled in by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_field_defs.h"
#include "engine/components/data_set/kolvex_index_defs.h"
#include "engine/components/tests/raised_message.h"

namespace kolvex {
namespace {

using components_test::MessageOf;

// A table of three fields, numbered as the engine numbers them.
class IndexDefinitionConversionTest : public ::testing::Test {
 protected:
  // The expected key field numbers in the tests rest on this numbering: Part 1, Vendor 2, Gain 3.
  IndexDefinitionConversionTest() {
    FieldDefs.Add(1, "Part", ftString, 20);
    FieldDefs.Add(2, "Vendor", ftString, 30);
    FieldDefs.Add(3, "Gain", ftFloat);
  }

  struct TIndexValues {
    std::string Name, Fields, DescFields;
    TIndexOptions Options = 0;
    TIndexCompression Compression = icNone;
    bool NoKeyStatistics = false;
  };

  // The slot matters to the result: it decides whether the index is reported as primary.
  TIndexValues Read(const TIndexDefinition& definition, int slot) const {
    TIndexValues values;
    DefinitionToIndexDef(definition, slot, FieldDefs, values.Name, values.Fields,
                         values.DescFields, values.Options, values.Compression,
                         values.NoKeyStatistics);
    return values;
  }

  // Name, trailing-byte compression and the statistics flag are fixed here, so the tests can
  // expect them without passing them.
  TIndexDefinition Write(const std::string& fields, TIndexOptions options,
                         const std::string& descFields) const {
    TIndexDefinition definition;
    IndexDefToDefinition(definition, "ByKey", fields, options, descFields, icTrailingByte, true,
                         FieldDefs);
    return definition;
  }

  TKolvexFieldDefs FieldDefs{nullptr};
};

// Options is a bit set; the three flags are its parts as the engine stores them.
struct TIndexOptionsCase {
  TIndexOptions Options;
  bool Descending, CaseInsensitive, Unique;
};

TEST_F(IndexDefinitionConversionTest, OptionsAndFlagsConvertBothWays) {
  const std::vector<TIndexOptionsCase> cases = {
      {0, false, false, false},
      {ixUnique, false, false, true},
      {ixCaseInsensitive, false, true, false},
      {ixDescending, true, false, false},
      {ixUnique | ixCaseInsensitive | ixDescending, true, true, true},
  };
  for (const TIndexOptionsCase& optionsCase : cases) {
    SCOPED_TRACE("options " + std::to_string(optionsCase.Options));
    const TIndexDefinition definition = Write("Vendor", optionsCase.Options, "");
    EXPECT_EQ(definition.IndexName, "ByKey");
    EXPECT_EQ(definition.KeyDescending, optionsCase.Descending);
    EXPECT_EQ(definition.KeyCaseInsensitive, optionsCase.CaseInsensitive);
    EXPECT_EQ(definition.KeyUnique, optionsCase.Unique);
    EXPECT_EQ(definition.KeyCompressionType, kCompressionTrailingByte);
    EXPECT_TRUE(definition.NoKeyStatistics);

    const TIndexValues secondary = Read(definition, 3);
    EXPECT_EQ(secondary.Options, optionsCase.Options);
    EXPECT_EQ(secondary.Compression, icTrailingByte);
    EXPECT_TRUE(secondary.NoKeyStatistics);
    // The definition does not record that an index is primary. The same one read at the primary
    // position gains ixPrimary, while slot 3 above did not.
    EXPECT_EQ(Read(definition, kPrimaryIndexPos).Options, optionsCase.Options | ixPrimary);
  }
}

TEST_F(IndexDefinitionConversionTest, KeyFieldsAndDescendingFieldsRoundTrip) {
  // Names as a user writes them: blanks, other case, the hidden fields.
  const TIndexDefinition definition =
      Write("gain; Part ;recordid;RecordHash", ixUnique, "Part;RECORDID");
  ASSERT_EQ(definition.KeyFieldCount, 4);
  EXPECT_EQ(definition.KeyFields[0], 3);
  EXPECT_EQ(definition.KeyFields[1], 1);
  EXPECT_EQ(definition.KeyFields[2], kRecordIDFieldNum);
  EXPECT_EQ(definition.KeyFields[3], kRecordHashFieldNum);
  // The descending flags go by place in the key, not by field number: Part is field 1 but second
  // in the key, so flag 1 is set.
  EXPECT_FALSE(definition.KeyDescendingFields[0]);
  EXPECT_TRUE(definition.KeyDescendingFields[1]);
  EXPECT_TRUE(definition.KeyDescendingFields[2]);
  EXPECT_FALSE(definition.KeyDescendingFields[3]);

  const TIndexValues values = Read(definition, 1);
  EXPECT_EQ(values.Name, "ByKey");
  // Names return in the spelling of the field definitions, without the user's blanks.
  EXPECT_EQ(values.Fields, "Gain;Part;RecordID;RecordHash");
  EXPECT_EQ(values.DescFields, "Part;RecordID");
}

TEST_F(IndexDefinitionConversionTest, UnknownNamesFailAndUnknownNumbersAreLeftOut) {
  EXPECT_EQ(MessageOf([&] { Write("Part;Noise", 0, ""); }), "Field 'Noise' not found");
  EXPECT_EQ(MessageOf([&] { Write("Part", 0, "Noise"); }), "Field 'Noise' not found");

  // Filled by hand, because writing an unknown field name raises.
  TIndexDefinition definition;
  definition.KeyFieldCount = 4;
  definition.KeyFields = {2, 9, 0, 3};
  // This flag belongs to number 9, which no field has, so it vanishes with its key field; the flag
  // at place 3 still finds Gain.
  definition.KeyDescendingFields[1] = true;
  definition.KeyDescendingFields[3] = true;
  const TIndexValues values = Read(definition, 1);
  EXPECT_EQ(values.Fields, "Vendor;Gain");
  EXPECT_EQ(values.DescFields, "Gain");

  // A damaged count byte past the key field room reads only the room.
  definition.KeyFieldCount = 200;
  EXPECT_EQ(Read(definition, 1).Fields, "Vendor;Gain");
}

TEST_F(IndexDefinitionConversionTest, NamesPastTheKeyFieldRoomAreIgnored) {
  std::string fields = "Part";
  // Makes kMaxKeyFields + 5 names in total. Repeats count separately, so Gain fills every place
  // after the first.
  for (int i = 1; i < kMaxKeyFields + 5; ++i) fields += ";Gain";
  // "Noise" raises no error here, unlike in the test above, because it lies past the last place
  // that is read.
  const TIndexDefinition definition = Write(fields + ";Noise", 0, "");
  EXPECT_EQ(definition.KeyFieldCount, kMaxKeyFields);
  EXPECT_EQ(definition.KeyFields[0], 1);
  EXPECT_EQ(definition.KeyFields[kMaxKeyFields - 1], 3);

  TIndexDefinition longName;
  // Index names are cut to 60 characters, as field names are.
  IndexDefToDefinition(longName, std::string(70, 'i'), "Part", 0, "", icNone, false, FieldDefs);
  EXPECT_EQ(longName.IndexName, std::string(60, 'i'));
}

}  // namespace
}  // namespace kolvex
