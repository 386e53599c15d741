// A user's whole errand, end to end: a topic's list, the parametric search
// with its live count and value range, its results listed, two parts side
// by side, and the left one printed. Every figure the program shows is
// checked against a plain evaluation over the sample's op-amp rows.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include "app/search/forms/find_comps.h"
#include "app/search/forms/find_form.h"
#include "app/search/search_values.h"
#include "app/shell/content_display.h"
#include "app/shell/forms/comp_detail.h"
#include "app/shell/tests/composed_program_fixture.h"
#include "app/shell/tests/pdf_print.h"
#include "platform/qt/url_label.h"

namespace kestrova::shell_test {
namespace {

// The criteria of the errand: V- -5 V, V+ 5 V, slew rate at least 10 V/us,
// input offset at most 1 mV, the op-amp types ticked by default.
struct TScenarioPart {
  std::string Name;
  std::optional<double> SlewRate;
};

constexpr double kSupplySpan = 10;  // volts, V+ minus V-
constexpr double kSlewRateAtLeast = 10;
constexpr double kOffsetAtMost = 1;
const double kEpsilon = static_cast<double>(kSearchEpsilon);

class SearchScenarioTest : public TComposedProgramFixture {
 protected:
  // The op-amp rows matching every criterion but the slew rate, in name
  // order, read and tested plainly.
  std::vector<TScenarioPart> PartsMatchingAllButSlewRate() {
    std::vector<TScenarioPart> parts;
    const auto rows = Data->CreateQuery("select * from opamps");
    const auto number = [&rows](const char* column) -> std::optional<double> {
      const kolvex::TField* field = rows->FieldByName(column);
      return field->IsNull() ? std::nullopt : std::optional<double>(field->AsFloat());
    };
    for (; !rows->Eof(); rows->Next()) {
      const std::string props = rows->FieldByName("compprops")->AsString();
      bool matches = false;
      for (const char* type : {"typevf|", "typecf|", "typeo|"}) matches |= props.find(type) != std::string::npos;
      const auto vccMin = number("vccmin"), vccMax = number("vccmax"), offset = number("vos");
      matches &= vccMin && *vccMin <= kSupplySpan && vccMax && *vccMax >= kSupplySpan;
      matches &= offset && *offset <= kOffsetAtMost + kEpsilon;
      if (matches) parts.push_back({rows->FieldByName("compname")->AsString(), number("sr")});
    }
    std::sort(parts.begin(), parts.end(),
              [](const TScenarioPart& a, const TScenarioPart& b) { return a.Name < b.Name; });
    return parts;
  }

  // Gives the form's edit the focus as a click does, its page in front.
  static QLineEdit& Focus(TFindForm& form, const char* edit) {
    QLineEdit& control = Edit(form, edit);
    auto& pages = *form.findChild<QTabWidget*>("NbkFindDriver");
    for (QWidget* widget = &control; widget != nullptr; widget = widget->parentWidget())
      if (const int index = pages.indexOf(widget); index >= 0) pages.setCurrentIndex(index);
    control.setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    return control;
  }
  // Types Text into the form's edit as the user does.
  static QLineEdit& Type(TFindForm& form, const char* edit, const char* text) {
    QLineEdit& control = Focus(form, edit);
    QTest::keyClicks(&control, text);
    return control;
  }
  static QLineEdit& Edit(TFindForm& form, const char* name) { return *form.findChild<QLineEdit*>(name); }
  static double LabelNumber(TFindForm& form, const char* label) {
    return std::strtod(QStringTo1252(form.findChild<QLabel*>(label)->text()).c_str(), nullptr);
  }
};

TEST_F(SearchScenarioTest, SearchListCompareAndPrint) {
  TMainWindow& window = Start();
  DoubleClickNode("All Op Amps");
  ASSERT_EQ(Content().Panels->currentWidget(), Content().PanCompList);

  // The small sample has no fast part among those the other criteria keep:
  // two of them are made fast, so that the slew rate narrows the list.
  std::vector<TScenarioPart> others = PartsMatchingAllButSlewRate();
  ASSERT_GE(others.size(), 4u);
  for (const auto& [index, slewRate] : {std::pair{1, "12"}, std::pair{3, "40"}})
    Data->DBKestrova.Execute("update opamps set sr = " + std::string(slewRate) + " where compname = '" +
                             others[index].Name + "'");
  others = PartsMatchingAllButSlewRate();
  std::vector<std::string> expected;
  std::optional<double> lowestSlewRate, highestSlewRate;
  for (const TScenarioPart& part : others) {
    if (!part.SlewRate) continue;
    lowestSlewRate = std::min(lowestSlewRate.value_or(*part.SlewRate), *part.SlewRate);
    highestSlewRate = std::max(highestSlewRate.value_or(*part.SlewRate), *part.SlewRate);
    if (*part.SlewRate >= kSlewRateAtLeast - kEpsilon) expected.push_back(part.Name);
  }
  ASSERT_GE(expected.size(), 2u);
  ASSERT_LT(expected.size(), others.size());
  ASSERT_TRUE(lowestSlewRate && highestSlewRate && *lowestSlewRate < *highestSlewRate);

  std::string countShown, slewRateUnit;
  std::vector<std::string> countLines;
  double rangeMin = 0, rangeMax = 0;
  Modals.OnDialog = [&](QDialog& dialog) {
    auto& search = dynamic_cast<TFindComps&>(dialog);
    search.show();
    search.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&search));
    EXPECT_EQ(search.windowTitle(), "Find Operational Amplifiers");
    TFindForm& form = *search.FindDriver();
    Type(form, "EditSupplyVoltMin", "-5");
    Type(form, "EditSupplyVoltMax", "5");
    QTest::keyClick(&Type(form, "EditSlewRate", "10"), Qt::Key_Return);
    QTest::keyClick(&Type(form, "EditOffsetVolt", "1"), Qt::Key_Tab);
    countShown = QStringTo1252(search.LabCompCount->text());
    countLines = form.Driver().ListSQL;

    EXPECT_TRUE(Focus(form, "EditSlewRate").hasFocus());
    rangeMin = LabelNumber(form, "LabACMinValue");
    rangeMax = LabelNumber(form, "LabACMaxValue");
    const std::string shown = QStringTo1252(form.findChild<QLabel*>("LabACMinValue")->text());
    slewRateUnit = shown.substr(shown.find(' ') + 1);
    Shot(search, "scenario_search");

    QTest::mouseClick(search.BtnShowResults, Qt::LeftButton);
    return search.result();
  };
  TriggerAction("MenuSearch");
  EXPECT_EQ(Modals.Dialogs.size(), 1u);
  EXPECT_EQ(countShown, std::to_string(expected.size()));
  // Shown to seven digits.
  EXPECT_NEAR(rangeMin, *lowestSlewRate, std::fabs(*lowestSlewRate) * 1e-6);
  EXPECT_NEAR(rangeMax, *highestSlewRate, std::fabs(*highestSlewRate) * 1e-6);
  EXPECT_EQ(slewRateUnit, "V/us");

  EXPECT_EQ(Global->lCurrentTopicId, Global->lSearchResultsTopicId);
  EXPECT_EQ(GridPartNumbers(), expected);
  EXPECT_EQ(Text(window.PanCompCount), CompCountText(static_cast<int>(expected.size())));
  std::string statement;
  for (const std::string& line : countLines) statement += line + " ";
  EXPECT_EQ(Data->CreateQuery("select contentreference from topics where topictitle = 'Search Results'")
                ->FieldByName("contentreference")
                ->AsString(),
            statement);

  DoubleClickGridRow(0, Qt::LeftButton);
  DoubleClickGridRow(1, Qt::RightButton);
  TCompDetail& left = Hosted->Get<TCompDetailLeft>();
  const TCompDetail& right = Hosted->Get<TCompDetailRight>();
  EXPECT_EQ(Text(left.LabCompName), " " + expected[0]);
  EXPECT_EQ(Text(right.LabCompName), " " + expected[1]);
  Shot(window, "scenario_results_and_panes");

  const std::string pdf = Temp / "left_pane.pdf";
  Modals.OnDialog = [&pdf](QDialog& dialog) { return AnswerPrintDialogToPdf(dialog, pdf); };
  left.LabPrint->OnClick(left.LabPrint);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  EXPECT_NE(PdfText(pdf).find(expected[0]), std::string::npos);
}

}  // namespace
}  // namespace kestrova::shell_test
