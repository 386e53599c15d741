// The counts and ranges of the three find forms over a real parts database,
// live and canned, against a plain evaluation of the same criteria over the
// table's rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/search/find_buffers.h"
#include "app/search/find_comparators.h"
#include "app/search/find_engine_queries.h"
#include "app/search/find_op_amps.h"
#include "app/search/tests/find_model.h"

namespace kestrova {
namespace {

using namespace search_test;

// A criteria set typed straight into the core.
template <class TForm>
class TCoreModelRun : public TModelRun {
 public:
  explicit TCoreModelRun(const TFindEnvironment& Environment)
      : FForm(Environment), FCountCaption(Environment.LabCompCount) {
    FForm.bSkipQuery = true;
  }
  void SetBox(std::string_view Box, bool Ticked) override { FForm.SetBox(Box, Ticked); }
  std::string OperatorCaption(std::string_view Button) override {
    return FForm.OperatorCaption(Button);
  }
  void OperatorClick(std::string_view Button) override { FForm.OperatorClick(Button); }
  void SetEditText(std::string_view Edit, const std::string& Text) override {
    FForm.SetEditText(Edit, Text);
  }
  void EndDrawing() override {
    // An operator click focused its edit while the set was incomplete.
    FForm.SetFocus("");
    FForm.bSkipQuery = false;
  }
  void Focus(std::string_view Edit) override { FForm.SetFocus(Edit); }
  void Count() override {
    FForm.bFindParamsModified = true;
    FForm.QueryComponents();
  }
  std::string CountCaption() override { return FCountCaption; }

 private:
  TForm FForm;
  const std::string& FCountCaption;
};

template <class TForm>
TModelRunFactory CoreRuns() {
  return [](const TFindEnvironment& Environment) {
    return std::make_unique<TCoreModelRun<TForm>>(Environment);
  };
}

// A locale with a decimal comma writes the bias current with ",": the line
// is repaired before it opens, and counts as under a decimal point.
TEST(FindEngineQueries, DecimalCommaLocaleCountsLikeDecimalPoint) {
  TFindModelData::Get();
  std::vector<std::string> counted;
  for (const char separator : {'.', ','}) {
    TEngineFindQueries queries(kModelDatabase);
    std::string compTable, countCaption;
    TFindOpAmps form(TFindEnvironment{queries, compTable, countCaption, separator});
    form.SetEditText("EditBiasCurr", "100");
    form.QueryComponents();
    counted.push_back(countCaption);
    const std::vector<std::string> lines = queries.CountLines();
    EXPECT_EQ(lines[lines.size() - 2], "and ibstd <> null and ibstd <= 0.000000000100000000");
  }
  EXPECT_EQ(counted[0], counted[1]);
  EXPECT_NE(counted[0], "0");
}

// A typed number no statement holds, and supply entries whose span is past
// a double, count over the engine without a statement error: the typed one
// as the conversion failure "0", and Clear counts the whole table again.
TEST(FindEngineQueries, NumbersPastAStatementCountWithoutAnEngineError) {
  TFindModelData::Get();
  TEngineFindQueries queries(kModelDatabase);
  std::string compTable, countCaption;
  TFindOpAmps form(TFindEnvironment{queries, compTable, countCaption, '.'});
  form.bFindParamsModified = true;  // as the dialog docking the form sets it
  form.QueryComponents();
  const std::string everyPart = countCaption;
  ASSERT_NE(everyPart, "0");

  form.SetFocus("EditSlewRate");
  form.SetEditText("EditSlewRate", "1e999");
  ASSERT_NO_THROW(form.SetFocus("EditBand"));
  EXPECT_EQ(countCaption, "0");
  ASSERT_NO_THROW(form.SetFocus("EditSlewRate"));
  form.ClearClick("BtnSlewRateClear");
  EXPECT_EQ(countCaption, everyPart);

  form.SetEditText("EditSupplyVoltMin", "-1e308");
  form.SetEditText("EditSupplyVoltMax", "1e308");
  ASSERT_NO_THROW(form.EditKeyPress("EditSupplyVoltMax", kEnterKey));
  EXPECT_EQ(countCaption, "0");
}

TEST(FindEngineModel, OpAmpCountsAndRangesEqualThePlainEvaluation) {
  RunModel(OpAmpModel(), 1031, ModelSets(), CoreRuns<TFindOpAmps>());
}

TEST(FindEngineModel, ComparatorCountsAndRangesEqualThePlainEvaluation) {
  RunModel(ComparatorModel(), 2053, ModelSets() / 2, CoreRuns<TFindComparators>());
}

TEST(FindEngineModel, BufferCountsAndRangesEqualThePlainEvaluation) {
  RunModel(BufferModel(), 3079, ModelSets() / 2, CoreRuns<TFindBuffers>());
}

}  // namespace
}  // namespace kestrova
