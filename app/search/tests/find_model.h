// The find forms' model test, shared by the core's tests and the widgets':
// a small parts database, what each form's criteria mean written plainly,
// random criteria sets, and the comparison of every count and range with a
// plain evaluation over the table's rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/search/find_base.h"
#include "app/search/find_engine_queries.h"
#include "app/search/search_values.h"
#include "data/src/data_folder_build.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/text/text_formats.h"

namespace kestrova::search_test {

inline constexpr char kModelDatabase[] = "FindModel";

// ---- The sample data and its rows ----------------------------------------------------

struct TModelPart {
  std::string Props, RRInput, RROutput;
  std::map<std::string, std::optional<double>> Numbers;  // by lower-case column
};

// A small data folder built once per process, its database open.
class TFindModelData {
 public:
  static TFindModelData& Get() {
    static TFindModelData data;
    return data;
  }

  // Every row of Table with the columns a criterion names.
  std::vector<TModelPart> Rows(const std::string& Table, const std::vector<std::string>& Columns) {
    Connect();
    kolvex::TKolvexQuery query(nullptr);
    query.SetDatabaseName(kModelDatabase);
    query.SQL().SetText("select * from " + Table);
    query.Open();
    std::vector<TModelPart> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      TModelPart part;
      part.Props = query.FieldByName("compprops")->AsString();
      if (Table != "comparators") {
        part.RRInput = query.FieldByName("rrinput")->AsString();
        part.RROutput = query.FieldByName("rroutput")->AsString();
      }
      for (const std::string& column : Columns) {
        const kolvex::TField* field = query.FieldByName(column);
        part.Numbers[column] =
            field->IsNull() ? std::nullopt : std::optional<double>(field->AsFloat());
      }
      rows.push_back(std::move(part));
    }
    return rows;
  }

 private:
  TFindModelData() {
    data::TDataBuildOptions options;
    options.ContentDir = KESTROVA_DATA_CONTENT_DIR;
    options.OutputDir = FFolder.path() + "/Data";
    options.OpAmpCount = 150;
    options.ComparatorCount = 60;
    options.BufferCount = 45;
    data::BuildDataFolder(options);
    FDatabase.SetDatabaseName(kModelDatabase);
    FDatabase.SetDirectory(options.OutputDir);
  }

  // Opens the database, again when another test of the process has since
  // deactivated the engine instance (which closes every session and database).
  void Connect() {
    if (FDatabase.Connected()) return;
    kolvex::GetDefaultSession().SetPrivateDir(FFolder.path() + "/");
    FDatabase.Open();
  }

  kolvex::testing::TempDirectory FFolder;
  kolvex::TKolvexDatabase FDatabase{nullptr};
};

// ---- What each form's criteria mean, written plainly ---------------------------------

// A box whose condition tests a CompProps code (or its absence), or a
// rail-to-rail column's "Yes".
struct TModelBox {
  const char* Box;
  const char* Code;  // "rrinput" / "rroutput" test that column
  bool Lacks = false;
};

struct TModelNumeric {
  const char* Edit;
  const char* Operator;
  const char* Column;
};

struct TModelForm {
  const char* Table;
  std::vector<std::vector<TModelBox>> Groups;  // any ticked box of a group
  std::vector<TModelBox> Flags;                // every ticked flag
  std::vector<TModelNumeric> Numerics;
};

inline std::vector<TModelBox> ModelPackages(bool WithSot553) {
  std::vector<TModelBox> boxes = {
      {"ChkPackSOIC", "packs"},    {"ChkPackDIP", "packd"},      {"ChkPackTiny", "packt"},
      {"ChkPackCan", "packc"},     {"ChkPackFlatpack", "packf"}, {"ChkPackLCC", "packl"},
      {"ChkPackMicroSMD", "packu"}, {"ChkPackSC70", "packa"},    {"ChkPackTSSOP", "packp"},
      {"ChkPackMSOP", "packm"},    {"ChkPackLLP", "packq"},      {"ChkPackOther", "packo"}};
  if (WithSot553) boxes.push_back({"ChkPackSOT553", "pack5"});
  return boxes;
}

inline const std::vector<TModelBox> kModelChannels = {{"ChkPartsSingle", "parts"},
                                               {"ChkPartsDual", "partd"},
                                               {"ChkPartsTriple", "partt"},
                                               {"ChkPartsQuad", "partq"},
                                               {"ChkPartsOther", "partsp"}};

inline TModelForm OpAmpModel() {
  return {"opamps",
          {{{"ChkOpAmpTypeVoltFeed", "typevf"},
            {"ChkOpAmpTypeCurrFeed", "typecf"},
            {"ChkOpAmpTypeOther", "typeo"}},
           kModelChannels,
           ModelPackages(true)},
          {{"ChkDisabled", "typesd"},
           {"ChkChopper", "typechop"},
           {"ChkEMI", "typeEMI"},
           {"ChkQgrade", "typeQGRADE"},
           {"ChkDecomp", "typeDCOMP"},
           {"ChkUnityStable", "typeDCOMP", true},
           {"ChkHiC", "typeHIC"},
           {"ChkMulti", "typeMULT"},
           {"ChkRailToRailInput", "rrinput"},
           {"ChkRailToRailOutput", "rroutput"}},
          {{"EditSlewRate", "BtnSlewRateOper", "sr"},
           {"EditBand", "BtnBandOper", "bw"},
           {"EditVoltNoise", "BtnVoltNoiseOper", "vn"},
           {"EditCurrNoise", "BtnCurrNoiseOper", "cn"},
           {"EditDiffGain", "BtnDiffGainOper", "diffgain"},
           {"EditDiffPhase", "BtnDiffPhaseOper", "diffphase"},
           {"EditTempMax", "BtnTempMaxOper", "tmax"},
           {"EditTempMin", "BtnTempMinOper", "tmin"},
           {"EditOffsetVolt", "BtnOffsetVoltOper", "vos"},
           {"EditTcVos", "BtnTcVosOper", "tcvos"},
           {"EditSupplyCurr", "BtnSupplyCurrOper", "ic"},
           {"EditOutputCurr", "BtnOutputCurrOper", "io"},
           {"EditOpenLoopGain", "BtnOpenLoopGainOper", "gain"}}};
}

inline TModelForm ComparatorModel() {
  return {"comparators",
          {{{"ChkTypePushPull", "typepp"},
            {"ChkTypeOpenCollDrain", "typeocd"},
            {"ChkTypeDiff", "typed"},
            {"ChkTypeOther", "typeo"}},
           kModelChannels,
           ModelPackages(true)},
          {{"ChkStrobedDisabled", "typesd"},
           {"ChkRailToRailInput", "typerri"},
           {"ChkQgrade", "typeQGRADE"}},
          {{"EditTphl", "BtnTphlOper", "tphl"},
           {"EditTplh", "BtnTplhOper", "tplh"},
           {"EditTrise", "BtnTriseOper", "trise"},
           {"EditTfall", "BtnTfallOper", "tfall"},
           {"EditOffsetVolt", "BtnOffsetVoltOper", "vos"},
           {"EditSupplyCurr", "BtnSupplyCurrOper", "ic"},
           {"EditOutputCurr", "BtnOutputCurrOper", "io"},
           {"EditOpenLoopGain", "BtnOpenLoopGainOper", "gain"},
           {"EditSatVoltage", "BtnSatVoltageOper", "satvoltage"},
           {"EditTempMax", "BtnTempMaxOper", "tmax"},
           {"EditTempMin", "BtnTempMinOper", "tmin"}}};
}

inline TModelForm BufferModel() {
  return {"buffers",
          {{{"ChkTempComm", "tempc"},
            {"ChkTempInd", "tempi"},
            {"ChkTempMil", "tempm"},
            {"ChkTempAuto", "tempa"},
            {"ChkTempOther", "tempo"}},
           kModelChannels,
           ModelPackages(false)},
          {{"ChkRailToRailInput", "rrinput"},
           {"ChkRailToRailOutput", "rroutput"},
           {"ChkDisabled", "typesd"},
           {"ChkQgrade", "typeQGRADE"}},
          {{"EditSlewRate", "BtnSlewRateOper", "sr"},
           {"EditNeg3dBBand", "BtnNeg3dBBandOper", "neg3dbbw"},
           {"EditVoltNoise", "BtnVoltNoiseOper", "vn"},
           {"EditCurrNoise", "BtnCurrNoiseOper", "cn"},
           {"EditDiffGain", "BtnDiffGainOper", "diffgain"},
           {"EditDiffPhase", "BtnDiffPhaseOper", "diffphase"},
           {"EditOffsetVolt", "BtnOffsetVoltOper", "vos"},
           {"EditSupplyCurr", "BtnSupplyCurrOper", "ic"},
           {"EditOutputCurr", "BtnOutputCurrOper", "io"},
           {"EditOpenLoopGain", "BtnOpenLoopGainOper", "gain"}}};
}

// ---- One criteria set -----------------------------------------------------------------

// A typed numeric criterion and what it means for a row.
struct TModelCondition {
  std::string Edit;  // empty for conditions not tied to one plain edit
  std::function<bool(const TModelPart&)> Matches;
};

inline bool HasCode(const TModelPart& Part, const TModelBox& Box) {
  const std::string code = Box.Code;
  if (code == "rrinput") return Part.RRInput == "Yes";
  if (code == "rroutput") return Part.RROutput == "Yes";
  return (Part.Props.find(code + "|") != std::string::npos) != Box.Lacks;
}

inline bool Below(const std::optional<double>& Value, double Bound) { return Value && *Value <= Bound; }
inline bool Above(const std::optional<double>& Value, double Bound) { return Value && *Value >= Bound; }

// Both back ends run each statement; they must agree, and the live one must
// be live.
class TLiveAndCannedQueries : public TFindQueries {
 public:
  TLiveAndCannedQueries() : FLive(kModelDatabase, true), FCanned(kModelDatabase, false) {}

  int32_t OpenCount(const std::vector<std::string>& Lines) override {
    const int32_t live = FLive.OpenCount(Lines);
    EXPECT_TRUE(FLive.MatchingComps.ResultIsLive());
    EXPECT_EQ(FCanned.OpenCount(Lines), live);
    LastCount = live;
    return live;
  }
  TColumnEnds OpenRange(const std::vector<std::string>& Lines, const std::string& Column) override {
    const TColumnEnds live = FLive.OpenRange(Lines, Column);
    EXPECT_TRUE(FLive.MinMaxRange.ResultIsLive());
    const TColumnEnds canned = FCanned.OpenRange(Lines, Column);
    EXPECT_EQ(canned.HasRows, live.HasRows);
    EXPECT_EQ(canned.First, live.First);
    EXPECT_EQ(canned.Last, live.Last);
    LastRange = live;
    LastRangeLines = Lines;
    return live;
  }

  int32_t LastCount = -1;
  TColumnEnds LastRange;
  std::vector<std::string> LastRangeLines;

 private:
  TEngineFindQueries FLive;
  TEngineFindQueries FCanned;
};

// Where a criteria set is typed: the form's core, or its widgets.
class TCriteriaEntry {
 public:
  virtual ~TCriteriaEntry() = default;
  virtual void SetBox(std::string_view Box, bool Ticked) = 0;
  virtual std::string OperatorCaption(std::string_view Button) = 0;
  virtual void OperatorClick(std::string_view Button) = 0;
  virtual void SetEditText(std::string_view Edit, const std::string& Text) = 0;
};

// Sets random criteria on Form and returns what they mean.
inline std::vector<TModelCondition> DrawCriteria(TCriteriaEntry& Form, const TModelForm& Model,
                                          const std::vector<TModelPart>& Rows,
                                          std::mt19937_64& Random) {
  std::vector<TModelCondition> conditions;
  const auto chance = [&Random](double p) { return std::bernoulli_distribution(p)(Random); };
  const auto anyRow = [&]() -> const TModelPart& {
    return Rows[std::uniform_int_distribution<std::size_t>(0, Rows.size() - 1)(Random)];
  };

  for (std::size_t g = 0; g < Model.Groups.size(); ++g) {
    const std::vector<TModelBox>& group = Model.Groups[g];
    std::vector<TModelBox> ticked;
    const double p = g == 0 ? 0.6 : chance(0.2) ? 0.4 : 0.0;
    for (const TModelBox& box : group) {
      const bool tick = chance(p);
      Form.SetBox(box.Box, tick);
      if (tick) ticked.push_back(box);
    }
    if (!ticked.empty())
      conditions.push_back({"", [ticked](const TModelPart& part) {
                              for (const TModelBox& box : ticked)
                                if (HasCode(part, box)) return true;
                              return false;
                            }});
  }
  for (const TModelBox& flag : Model.Flags) {
    const bool tick = chance(0.03);
    Form.SetBox(flag.Box, tick);
    if (tick) conditions.push_back({"", [flag](const TModelPart& part) { return HasCode(part, flag); }});
  }

  for (const TModelNumeric& numeric : Model.Numerics) {
    if (!chance(0.15)) continue;
    // A stored value, so that the band around the bound is what decides.
    std::optional<double> stored;
    for (int tries = 0; tries < 20 && !stored; ++tries) stored = anyRow().Numbers.at(numeric.Column);
    if (!stored) continue;
    const bool atMost = chance(0.5);
    if ((Form.OperatorCaption(numeric.Operator) == "<=") != atMost)
      Form.OperatorClick(numeric.Operator);
    Form.SetEditText(numeric.Edit, FloatToStrDot(*stored));
    const double bound = static_cast<double>(*stored + (atMost ? kSearchEpsilon : -kSearchEpsilon));
    const std::string column = numeric.Column;
    conditions.push_back({numeric.Edit, [column, atMost, bound](const TModelPart& part) {
                            const auto& value = part.Numbers.at(column);
                            return atMost ? Below(value, bound) : Above(value, bound);
                          }});
  }

  if (chance(0.15)) {
    std::optional<double> price;
    for (int tries = 0; tries < 20 && !price; ++tries) price = anyRow().Numbers.at("price");
    if (price) {
      Form.SetEditText("EditPrice", FloatToStrDot(*price));
      const double bound = *price;
      conditions.push_back(
          {"", [bound](const TModelPart& part) { return Below(part.Numbers.at("price"), bound); }});
    }
  }

  if (chance(0.1)) {
    // Typed in picoamperes, away from stored values.
    std::optional<double> ib;
    for (int tries = 0; tries < 20 && !ib; ++tries) ib = anyRow().Numbers.at("ibstd");
    if (ib) {
      const std::string typed = kolvex::FloatToGeneralText(*ib * 1e12 * 1.37, 4, -5);
      if (Form.OperatorCaption("BtnBiasCurrOper") == "<=" ? chance(0.3) : chance(0.7))
        Form.OperatorClick("BtnBiasCurrOper");
      const bool atMost = Form.OperatorCaption("BtnBiasCurrOper") == "<=";
      const double bound = static_cast<double>(kolvex::AnsiStrToFloat(typed) * 1e-12L);
      Form.SetEditText("EditBiasCurr", typed);
      conditions.push_back({"", [atMost, bound](const TModelPart& part) {
                              const auto& value = part.Numbers.at("ibstd");
                              return atMost ? Below(value, bound) : Above(value, bound);
                            }});
    }
  }

  if (chance(0.25)) {
    // A single supply leaves V- to the form ("0").
    const double minus = chance(0.4) ? 0.0 : -std::vector<double>{2.5, 5}[Random() % 2];
    const double plus = std::vector<double>{3.3, 5, 12}[Random() % 3];
    const bool single = minus == 0.0 && chance(0.5);
    Form.SetEditText("EditSupplyVoltMin", single ? "" : FloatToStrDot(minus));
    Form.SetEditText("EditSupplyVoltMax", FloatToStrDot(plus));
    const double span = std::fabs(plus - minus);
    conditions.push_back({"", [span](const TModelPart& part) {
                            return Below(part.Numbers.at("vccmin"), span) &&
                                   Above(part.Numbers.at("vccmax"), span);
                          }});
    // Windows relative to the rails: lower limit minus V-, upper minus V+.
    struct TWindow {
      const char *EditMin, *EditMax, *ColumnMin, *ColumnMax;
    };
    for (const TWindow window : {TWindow{"EditInputCmvrMin", "EditInputCmvrMax", "vinmin", "vinmax"},
                                 TWindow{"EditOutputVoltMin", "EditOutputVoltMax", "voutmin",
                                         "voutmax"}}) {
      if (!chance(0.2)) continue;
      const double low = minus + std::vector<double>{-0.1, 0, 0.5, 1.5}[Random() % 4];
      const double high = plus - std::vector<double>{-0.1, 0, 0.5, 1.5}[Random() % 4];
      Form.SetEditText(window.EditMin, FloatToStrDot(low));
      Form.SetEditText(window.EditMax, FloatToStrDot(high));
      const double lowBound = static_cast<double>((low - minus) + kSearchEpsilon);
      const double highBound = static_cast<double>((high - plus) - kSearchEpsilon);
      const std::string columnMin = window.ColumnMin, columnMax = window.ColumnMax;
      conditions.push_back({"", [=](const TModelPart& part) {
                              return Below(part.Numbers.at(columnMin), lowBound) &&
                                     Above(part.Numbers.at(columnMax), highBound);
                            }});
    }
  }

  if (chance(0.08)) {
    const double from = std::vector<double>{2.7, 3, 5}[Random() % 3];
    const double to = from + std::vector<double>{0, 2, 10}[Random() % 3];
    Form.SetEditText("EditTsvrMin", FloatToStrDot(from));
    Form.SetEditText("EditTsvrMax", FloatToStrDot(to));
    for (const double total : {from, to}) {
      const double low = static_cast<double>(total + kSearchEpsilon);
      const double high = static_cast<double>(total - kSearchEpsilon);
      conditions.push_back({"", [low, high](const TModelPart& part) {
                              return Below(part.Numbers.at("vccmin"), low) &&
                                     Above(part.Numbers.at("vccmax"), high);
                            }});
    }
  }
  return conditions;
}

// One criteria set's form. Drawing counts nothing; then the focus moves to
// one typed criterion (its range shows) or to none, and the set is counted.
class TModelRun : public TCriteriaEntry {
 public:
  virtual void EndDrawing() = 0;
  // Whether the user can give Edit the focus (a hidden row's edit cannot).
  virtual bool CanFocus(std::string_view /*Edit*/) { return true; }
  virtual void Focus(std::string_view Edit) = 0;
  virtual void Count() = 0;
  // What the count caption shows.
  virtual std::string CountCaption() = 0;
};

// A fresh form for each criteria set, over the environment's back end,
// drawing already begun.
using TModelRunFactory = std::function<std::unique_ptr<TModelRun>(const TFindEnvironment&)>;

// Draws Sets random criteria sets on forms that MakeRun makes; every count
// and every range of a focused plain criterion must equal the plain
// evaluation over the table's rows.
inline void RunModel(const TModelForm& Model, uint64_t Seed, int32_t Sets,
                     const TModelRunFactory& MakeRun) {
  TFindModelData& data = TFindModelData::Get();
  std::vector<std::string> columns = {"price", "ibstd",  "vccmin", "vccmax",
                                      "vinmin", "vinmax", "voutmin", "voutmax"};
  for (const TModelNumeric& numeric : Model.Numerics) columns.push_back(numeric.Column);
  const std::vector<TModelPart> rows = data.Rows(Model.Table, columns);
  ASSERT_FALSE(rows.empty());

  std::mt19937_64 random(Seed);
  int32_t nonEmptyCounts = 0, rangesWithRows = 0;
  TLiveAndCannedQueries queries;
  for (int32_t set = 0; set < Sets; ++set) {
    SCOPED_TRACE("criteria set " + std::to_string(set));
    std::string compTable, countCaption;
    const std::unique_ptr<TModelRun> form =
        MakeRun(TFindEnvironment{queries, compTable, countCaption, '.'});
    const std::vector<TModelCondition> conditions = DrawCriteria(*form, Model, rows, random);
    form->EndDrawing();

    // The focus in one typed plain criterion, or in none.
    std::vector<const TModelCondition*> plain;
    for (const TModelCondition& condition : conditions)
      if (!condition.Edit.empty() && form->CanFocus(condition.Edit)) plain.push_back(&condition);
    const TModelCondition* focused =
        plain.empty() || random() % 4 == 0 ? nullptr : plain[random() % plain.size()];
    const TModelNumeric* focusedNumeric = nullptr;
    if (focused != nullptr) {
      for (const TModelNumeric& numeric : Model.Numerics)
        if (focused->Edit == numeric.Edit) focusedNumeric = &numeric;
      queries.LastRange = {};
      form->Focus(focused->Edit);
      if (focusedNumeric->Edit != std::string("EditTempMax") &&
          focusedNumeric->Edit != std::string("EditTempMin")) {
        // The range of the focused column over the parts matching the others.
        std::optional<double> low, high;
        bool any = false;
        for (const TModelPart& part : rows) {
          bool matches = true;
          for (const TModelCondition& condition : conditions)
            if (&condition != focused && !condition.Matches(part)) matches = false;
          const auto& value = part.Numbers.at(focusedNumeric->Column);
          if (!matches || !value) continue;
          any = true;
          low = low ? std::min(*low, *value) : *value;
          high = high ? std::max(*high, *value) : *value;
        }
        EXPECT_EQ(queries.LastRange.HasRows, any) << focusedNumeric->Column;
        EXPECT_EQ(queries.LastRange.First, low) << focusedNumeric->Column;
        EXPECT_EQ(queries.LastRange.Last, high) << focusedNumeric->Column;

        rangesWithRows += any;
      }
    }

    form->Count();
    int32_t expected = 0;
    for (const TModelPart& part : rows) {
      bool matches = true;
      for (const TModelCondition& condition : conditions)
        if (!condition.Matches(part)) matches = false;
      expected += matches;
    }
    ASSERT_TRUE(queries.LastCount >= 0);
    EXPECT_EQ(queries.LastCount, expected);
    queries.LastCount = -1;
    EXPECT_EQ(countCaption, std::to_string(expected));
    EXPECT_EQ(form->CountCaption(), std::to_string(expected));
    nonEmptyCounts += expected > 0;
  }
  // The draws must reach both sides: sets that find parts and ranges over
  // parts, not only empty results.
  EXPECT_GT(nonEmptyCounts, Sets / 4);
  EXPECT_GT(rangesWithRows, 0);
}

// Criteria sets of the op-amp form; the other two forms get half as many.
// The suite runs a few dozen; KESTROVA_FIND_MODEL_SETS=200 is the full run.
inline int32_t ModelSets() {
  return kolvex::testing::SizeFromEnvironment("KESTROVA_FIND_MODEL_SETS", 16);
}

}  // namespace kestrova::search_test
