// The catalogue as an engineer reads it: every part's values are physically
// possible together, and what a page or a list shows of them agrees with
// what is stored.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/tests/data_folder_fixture.h"

namespace kestrova::data::testing {
namespace {

const char* const kPartTables[] = {"OpAmps", "Comparators", "Buffers"};

// Collects the parts a check finds wrong, so that a failure names a few of
// them instead of flooding the log.
class TOffenders {
 public:
  void Add(const std::string& Part) { FParts.push_back(Part); }
  ~TOffenders() {
    std::string first;
    for (std::size_t i = 0; i < FParts.size() && i < 5; ++i) first += " " + FParts[i];
    EXPECT_TRUE(FParts.empty()) << FParts.size() << " parts, among them" << first;
  }

 private:
  std::vector<std::string> FParts;
};

double Number(const std::optional<std::string>& Text) { return std::stod(*Text); }

// At the lowest supply a part is specified for (V- = 0, V+ = VccMin), its
// input common-mode range and its output swing are open windows: a
// rail-to-rail input reaches at most half a volt past a rail, an output
// never reaches past one. VinMin and VoutMin are stored relative to V-,
// VinMax and VoutMax relative to V+.
TEST_F(ShippedDataFolderTest, WindowsStayOpenWithinTheSupplyAtItsMinimum) {
  constexpr double kInputReachPastRail = 0.5;
  for (const char* table : kPartTables) {
    SCOPED_TRACE(table);
    TOffenders inputs, outputs;
    for (const TSelectedRow& row :
         Select(std::string("SELECT CompName, VccMin, VinMin, VinMax, VoutMin, VoutMax FROM ") +
                table)
             .Rows) {
      const std::string& name = *row[0];
      const double supply = Number(row[1]);
      if (row[2] && row[3]) {
        const double low = Number(row[2]), high = supply + Number(row[3]);
        if (!(low < high && low >= -kInputReachPastRail && high <= supply + kInputReachPastRail))
          inputs.Add(name);
      }
      if (row[4]) {
        // An open-collector output specifies its low level alone.
        const double low = Number(row[4]), high = row[5] ? supply + Number(row[5]) : supply;
        if (!(low >= 0 && low < high && high <= supply)) outputs.Add(name);
      }
    }
  }
}

// The maximum bias current lies in the band of the part's input
// architecture, named by its description: FET and CMOS inputs draw picoamps,
// bipolar inputs nanoamps, fast bipolar stages microamps.
TEST_F(ShippedDataFolderTest, BiasCurrentLiesInItsArchitecturesBand) {
  struct TBand {
    const char* Table;
    const char* Words;  // in the description; the first band that matches holds
    double Lowest, Highest;  // amperes
  } const bands[] = {
      {"OpAmps", "precision bipolar", 50e-12, 20e-9},
      {"OpAmps", "bipolar op amp", 5e-9, 1e-6},
      {"OpAmps", "JFET-input", 1e-12, 500e-12},
      {"OpAmps", "CMOS op amp", 0.1e-12, 2e-9},
      {"OpAmps", "micropower op amp", 0.1e-12, 2e-9},
      {"OpAmps", "36 V rail-to-rail", 0.1e-12, 2e-9},
      {"OpAmps", "zero-drift", 0.1e-12, 2e-9},
      {"OpAmps", "multi-function", 0.1e-12, 2e-9},
      {"OpAmps", "high-speed op amp", 100e-9, 25e-6},
      {"OpAmps", "fully differential", 100e-9, 25e-6},
      {"OpAmps", "current-feedback", 500e-9, 50e-6},
      {"Comparators", "general-purpose", 5e-9, 1e-6},
      {"Comparators", "micropower", 0.1e-12, 2e-9},
      {"Comparators", "reference and latch", 0.1e-12, 2e-9},
      {"Comparators", "36 V", 0.1e-12, 2e-9},
      {"Comparators", "high-speed push-pull", 100e-9, 25e-6},
      {"Comparators", "differential-output", 500e-9, 50e-6},
      {"Buffers", "precision", 0.1e-12, 2e-9},
      {"Buffers", "line driver", 50e-9, 25e-6},
      {"Buffers", "video buffer", 100e-9, 25e-6},
      {"Buffers", "high-speed", 500e-9, 50e-6},
  };
  for (const char* table : kPartTables) {
    SCOPED_TRACE(table);
    TOffenders outOfBand, unknown;
    for (const TSelectedRow& row :
         Select(std::string("SELECT CompName, CompDesc, IbStd FROM ") + table).Rows) {
      if (!row[2]) continue;
      const TBand* band = nullptr;
      for (const TBand& candidate : bands)
        if (!band && candidate.Table == std::string(table) &&
            row[1]->find(candidate.Words) != std::string::npos)
          band = &candidate;
      if (!band) {
        unknown.Add(*row[0] + " (" + *row[1] + ")");
        continue;
      }
      const double amperes = Number(row[2]);
      if (amperes < band->Lowest || amperes > band->Highest)
        outOfBand.Add(*row[0] + " (" + *row[2] + " A)");
    }
  }
}

// The bias current a page shows (Ib in IbUnits) is the stored one (IbStd,
// amperes), in the unit that gives it one to three integer digits (below
// 1 pA, in picoamperes still).
TEST_F(ShippedDataFolderTest, BiasCurrentShownInItsUnitIsTheStoredOne) {
  const std::pair<const char*, double> units[] = {{"pA", 1e-12}, {"nA", 1e-9}, {"uA", 1e-6}};
  for (const char* table : kPartTables) {
    SCOPED_TRACE(table);
    TOffenders offenders;
    for (const TSelectedRow& row :
         Select(std::string("SELECT CompName, IbStd, Ib, IbUnits FROM ") + table).Rows) {
      if (!row[1]) {
        if (row[2] || row[3]) offenders.Add(*row[0]);
        continue;
      }
      double scale = 0;
      for (const auto& [unit, amperes] : units)
        if (row[3] == unit) scale = amperes;
      const double stored = Number(row[1]);
      const double shown = row[2] ? Number(row[2]) : 0;
      if (scale == 0 || (shown < 1 && row[3] != "pA") || shown >= 1000 ||
          std::fabs(shown * scale - stored) > 1e-9 * stored)
        offenders.Add(*row[0] + " (" + *row[1] + " A shown " + row[2].value_or("") + " " +
                      row[3].value_or("") + ")");
    }
  }
}

// A description fits the part-number search's list whole: it ends with the
// part's package, not cut short by Merged.CompDesc's 80 characters.
TEST_F(ShippedDataFolderTest, DescriptionsFitTheMergedListWhole) {
  for (const char* table : kPartTables) {
    SCOPED_TRACE(table);
    TOffenders offenders;
    for (const TSelectedRow& row :
         Select(std::string("SELECT CompName, CompDesc, PackageType FROM ") + table).Rows)
      if (row[1]->size() > 80 || !row[1]->ends_with(", " + *row[2]))
        offenders.Add(*row[0] + " (" + *row[1] + ")");
  }
}

}  // namespace
}  // namespace kestrova::data::testing
