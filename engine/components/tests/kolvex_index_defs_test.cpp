#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_index_defs.h"
#include "engine/components/tests/raised_message.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/tests/vector_data_set.h"

namespace kolvex {
namespace {

using components_test::MessageOf;

// Counts the dataset's requests to re-read its indexes.
class TIndexCountingDataSet : public test::TVectorDataSet {
 public:
  TIndexCountingDataSet() : TVectorDataSet(nullptr, {}) { SetName("Parts"); }
  void UpdateIndexDefs() override { ++IndexUpdates; }
  int IndexUpdates = 0;
};

struct TIndexForFieldsCase {
  const char* Fields;
  bool CaseInsensitive;
  const char* Expected;  // index name, or nullptr for none
};

TEST(KolvexIndexDefsTest, GetIndexForFieldsPrefersTheExactKeyThenWholeLeadingNames) {
  TIndexCountingDataSet table;
  TKolvexIndexDefs defs(&table);
  defs.Add("", "Part", ixPrimary | ixUnique);
  defs.Add("ByVendorName", "VendorName", 0);
  defs.Add("ByVendorPart", "Vendor;Part", 0);
  defs.Add("ByVendor", "VENDOR", 0);
  defs.Add("ByGainCase", "Gain;Part", ixCaseInsensitive);
  defs.Add("ByGain", "Gain", 0);
  defs.Add("ByText", "Gain", 0)->SetOptions(ixExpression);
  const std::vector<TIndexForFieldsCase> cases = {
      {"Vendor", false, "ByVendor"},      // exact match wins over an earlier prefix
      {"vendor;part", false, "ByVendorPart"},
      {"Vendor;Pa", false, nullptr},      // a prefix of a name is no match
      {"VendorN", false, nullptr},
      {"Gain", false, "ByGain"},
      {"Gain", true, "ByGainCase"},       // case-insensitive asks for such an index
      {"Part", true, nullptr},
      {"Noise", false, nullptr},
  };
  for (const TIndexForFieldsCase& lookup : cases) {
    SCOPED_TRACE(std::string(lookup.Fields) + (lookup.CaseInsensitive ? " (no case)" : ""));
    TKolvexIndexDef* found = defs.GetIndexForFields(lookup.Fields, lookup.CaseInsensitive);
    if (lookup.Expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->Name(), lookup.Expected);
    }
  }
  // The first lookup reads the indexes; once they are read, none does.
  EXPECT_EQ(table.IndexUpdates, static_cast<int>(cases.size()));
  defs.SetUpdated(true);
  defs.GetIndexForFields("Part", false);
  EXPECT_EQ(table.IndexUpdates, static_cast<int>(cases.size()));

  // A field index on A then B serves A when no index on A alone exists.
  defs.Delete(defs.IndexOf("ByGain"));
  EXPECT_EQ(defs.FindIndexForFields("Gain")->Name(), "ByGainCase");
  EXPECT_EQ(MessageOf([&] { defs.FindIndexForFields("Noise"); }),
            "Parts: No index for fields 'Noise'");
}

TEST(KolvexIndexDefsTest, AddFindAndDuplicateNames) {
  TIndexCountingDataSet table;
  TKolvexIndexDefs defs(&table);
  TKolvexIndexDef* byVendor = defs.Add("ByVendor", "Vendor;Part", ixUnique, "Part", icFull, true);
  EXPECT_EQ(byVendor->Options(), ixUnique | ixDescending);  // DescFields make it descending
  EXPECT_EQ(byVendor->DescFields(), "Part");
  EXPECT_EQ(byVendor->Compression(), icFull);
  EXPECT_TRUE(byVendor->NoKeyStatistics());
  EXPECT_EQ(MessageOf([&] { defs.Add("byvendor", "Part", 0); }),
            "Parts: Duplicate index name 'byvendor'");
  EXPECT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs.Find("BYVENDOR"), byVendor);
  EXPECT_EQ(MessageOf([&] { defs.Find("ByGain"); }), "Parts: Index 'ByGain' not found");
}

TEST(KolvexIndexDefTest, OptionsFieldsAndDescendingFieldsKeepEachOtherTrue) {
  TKolvexIndexDefs defs(nullptr);
  TKolvexIndexDef* def = defs.Add("ByKey", "Vendor;Part", ixUnique);
  EXPECT_EQ(def->DescFields(), "");

  // Descending without DescFields: every key field descends.
  def->SetOptions(ixUnique | ixDescending);
  EXPECT_EQ(def->DescFields(), "Vendor;Part");

  // Emptying DescFields leaves the option as it is; setting some adds it.
  def->SetDescFields("");
  EXPECT_EQ(def->Options(), ixUnique | ixDescending);
  def->SetOptions(ixUnique);
  def->SetDescFields("Part");
  EXPECT_EQ(def->Options(), ixUnique | ixDescending);

  // An expression index shows no fields; setting them makes it a field
  // index again, even with the same text.
  def->SetOptions(ixExpression);
  EXPECT_EQ(def->Fields(), "");
  EXPECT_EQ(def->FieldExpression(), "Vendor;Part");
  def->SetFields("Vendor;Part");
  EXPECT_EQ(def->Options(), 0);
  EXPECT_EQ(def->Fields(), "Vendor;Part");

  EXPECT_EQ(def->DisplayName(), "ByKey");
  EXPECT_EQ(defs.Add("", "Part", ixPrimary)->DisplayName(), "<Primary>");
  EXPECT_EQ(defs.Add("Unnamed", "Part", 0)->DisplayName(), "Unnamed");
}

TEST(KolvexIndexDefTest, AssignsWithPlatformDefinitionsBothWays) {
  TKolvexIndexDefs defs(nullptr);
  TIndexDefs platformDefs(nullptr);
  TIndexDef* platformDef = platformDefs.Add("ByGain", "Gain;Part", ixCaseInsensitive);
  platformDef->DescFields = "Gain";

  TKolvexIndexDef* def = defs.Add("Old", "Part", 0, "", icFull, true);
  def->Assign(*platformDef);
  EXPECT_EQ(def->Name(), "ByGain");
  EXPECT_EQ(def->Fields(), "Gain;Part");
  EXPECT_EQ(def->DescFields(), "Gain");
  EXPECT_EQ(def->Options(), ixCaseInsensitive);  // the platform's options, as given
  EXPECT_EQ(def->Compression(), icNone);
  EXPECT_FALSE(def->NoKeyStatistics());

  TKolvexIndexDef* source = defs.Add("ByVendor", "Vendor", ixUnique, "", icDuplicateByte, true);
  def->Assign(*source);
  EXPECT_EQ(def->Name(), "ByVendor");
  EXPECT_EQ(def->Compression(), icDuplicateByte);
  EXPECT_TRUE(def->NoKeyStatistics());

  TIndexDef* back = platformDefs.AddIndexDef();
  back->Assign(*def);
  EXPECT_EQ(back->Name, "ByVendor");
  EXPECT_EQ(back->Fields, "Vendor");
  EXPECT_EQ(back->Options, ixUnique);
}

}  // namespace
}  // namespace kolvex
