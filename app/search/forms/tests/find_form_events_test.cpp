// The forms' widgets forward their events to the core as the user's keys
// and clicks make them: one count per Tab, Enter or click, a range and no
// count on entering an edit, the supply message, the hidden rows.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>

#include "app/search/find_comparators.h"
#include "app/search/forms/find_buffers_form.h"
#include "app/search/forms/find_comparators_form.h"
#include "app/search/forms/find_op_amps_form.h"
#include "app/search/forms/tests/find_form_window.h"
#include "app/search/tests/recording_find_queries.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/modal_hook.h"

namespace kestrova {
namespace {

using search_forms_test::TFindFormWindow;
using search_test::TRecordingFindQueries;

template <class TForm>
struct TFormEvents {
  TFormEvents() : Window(TFindEnvironment{Queries, CompTable, CountCaption, '.'}) {}

  QLineEdit& Edit(std::string_view Name) { return Window.template Control<QLineEdit>(Name); }
  QPushButton& Button(std::string_view Name) { return Window.template Control<QPushButton>(Name); }
  QString Label(std::string_view Name) { return Window.template Control<QLabel>(Name).text(); }
  // Types Text into Edit as the user does, the edit focused first.
  void Type(std::string_view Name, const char* Text) {
    Window.FocusControl(Edit(Name));
    QTest::keyClicks(&Edit(Name), Text);
  }

  TRecordingFindQueries Queries;
  std::string CompTable;
  std::string CountCaption = "0";
  TFindFormWindow<TForm> Window;
};

TEST(FindFormEvents, TabEnterAndClickEachRunOneCount) {
  TFormEvents<TFindOpAmpsForm> f;
  f.Type("EditOffsetVolt", "1");
  EXPECT_TRUE(f.Queries.Counts.empty()) << "typing alone counts nothing";

  std::size_t counts = f.Queries.Counts.size();
  QTest::keyClick(&f.Edit("EditOffsetVolt"), Qt::Key_Tab);
  EXPECT_EQ(f.Queries.Counts.size(), counts + 1) << "Tab out of a changed edit";
  EXPECT_EQ(f.Queries.Counts.back()[2], "and vos <> null and vos <= 1.000001");

  f.Type("EditSupplyCurr", "2");
  counts = f.Queries.Counts.size();
  QTest::keyClick(&f.Edit("EditSupplyCurr"), Qt::Key_Return);
  EXPECT_EQ(f.Queries.Counts.size(), counts + 1) << "Enter";
  EXPECT_EQ(f.Edit("EditSupplyCurr").selectedText(), "2") << "Enter selects the edit's text";
  EXPECT_EQ(f.Edit("EditSupplyCurr").text(), "2") << "the key is swallowed";

  counts = f.Queries.Counts.size();
  QTest::mouseClick(&f.Button("BtnSupplyCurrOper"), Qt::LeftButton);
  EXPECT_EQ(f.Queries.Counts.size(), counts + 1) << "an operator click";
  EXPECT_EQ(f.Button("BtnSupplyCurrOper").text(), ">=");
  EXPECT_TRUE(f.Edit("EditSupplyCurr").hasFocus()) << "the operator focuses its edit";

  counts = f.Queries.Counts.size();
  QTest::mouseClick(&f.Button("BtnSupplyCurrClear"), Qt::LeftButton);
  EXPECT_EQ(f.Queries.Counts.size(), counts + 1) << "a Clear click";
  EXPECT_EQ(f.Edit("EditSupplyCurr").text(), "");
  EXPECT_EQ(f.Button("BtnSupplyCurrOper").text(), "<=");

  auto& box = f.Window.template Control<QCheckBox>("ChkOpAmpTypeOther");
  f.Window.ShowPageOf(box);
  counts = f.Queries.Counts.size();
  // On its indicator: the box may be wider than its caption.
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, box.height() / 2));
  EXPECT_EQ(f.Queries.Counts.size(), counts + 1) << "a box click";
  EXPECT_FALSE(f.Window.Form.Driver().BoxTicked("ChkOpAmpTypeOther"));
  EXPECT_EQ(f.CountCaption, "7");
}

// A bias current that is not a number shows the conversion message once per
// action and counts nothing; the caption and the entry stay for the user to
// mend.
TEST(FindFormEvents, BiasCurrentThatIsNotANumberShowsTheConversionMessage) {
  TScriptedModals modals;
  TFormEvents<TFindBuffersForm> f;
  f.CountCaption = "12";
  f.Type("EditBiasCurr", "1,5");
  const std::size_t counts = f.Queries.Counts.size();
  QTest::keyClick(&f.Edit("EditBiasCurr"), Qt::Key_Return);
  QTest::qWait(20);
  EXPECT_EQ(f.Queries.Counts.size(), counts);
  EXPECT_EQ(f.CountCaption, "12");
  EXPECT_EQ(f.Edit("EditBiasCurr").text(), "1,5");
  ASSERT_EQ(modals.Messages.size(), 1u);
  EXPECT_EQ(modals.Messages[0].Text, "'1,5' is not a valid float");
}

TEST(FindFormEvents, EnteringAnEditShowsItsRangeAndCountsNothing) {
  TFormEvents<TFindOpAmpsForm> f;
  f.Queries.Ends["Vos"] = {true, 0.5L, 2.25L};
  f.Window.FocusControl(f.Edit("EditOffsetVolt"));
  EXPECT_TRUE(f.Queries.Counts.empty());
  ASSERT_EQ(f.Queries.RangeColumns, std::vector<std::string>{"Vos"});
  EXPECT_EQ(f.Label("LabDCMinValueLabel"), "Minimum value:");
  EXPECT_EQ(f.Label("LabDCMinValue"), "0.5 mV");
  EXPECT_EQ(f.Label("LabDCMaxValueLabel"), "Maximum value:");
  EXPECT_EQ(f.Label("LabDCMaxValue"), "2.25 mV");

  // Leaving an unchanged edit for another counts nothing either.
  f.Window.FocusControl(f.Edit("EditSupplyCurr"));
  EXPECT_TRUE(f.Queries.Counts.empty());
  EXPECT_EQ(f.Queries.RangeColumns.back(), "ic");
  EXPECT_EQ(f.Label("LabDCMinValue"), "");
}

// Leaving a page whose edit has the focus moves the focus first; the tab,
// the page shown and the core's page must still agree afterwards.
TEST(FindFormEvents, PageChangeFromAFocusedEditKeepsTabAndPageInStep) {
  TFormEvents<TFindOpAmpsForm> f;
  f.Type("EditOffsetVolt", "1");
  auto& pages = f.Window.template Control<QTabWidget>("NbkFindDriver");
  pages.setCurrentIndex(0);
  EXPECT_EQ(pages.tabBar()->currentIndex(), 0);
  EXPECT_EQ(pages.currentWidget()->objectName(), "PageOpAmpType");
  EXPECT_EQ(f.Window.Form.Driver().ActivePage(), "OpAmp Type");
  EXPECT_EQ(f.Queries.Counts.size(), 1u) << "leaving the changed edit counted once";

  f.Window.Form.Handle([&f] { f.Window.Form.Driver().NewSearch(); });
  EXPECT_EQ(pages.currentIndex(), 0);
  pages.setCurrentIndex(3);
  EXPECT_EQ(f.Window.Form.Driver().ActivePage(), "DC Parameters");
  EXPECT_EQ(f.Edit("EditOffsetVolt").text(), "");
}

// A click on a tab takes the focus from the page going away first: the
// edit the page coming had the focus in last does not take it back and
// show a range that the page change would clear.
TEST(FindFormEvents, TabClickShowsNoRangeOfThePageComing) {
  TFormEvents<TFindOpAmpsForm> f;
  f.Window.FocusControl(f.Edit("EditSlewRate"));
  f.Type("EditOffsetVolt", "1");
  QTest::keyClick(&f.Edit("EditOffsetVolt"), Qt::Key_Tab);
  ASSERT_TRUE(f.Button("BtnOffsetVoltClear").hasFocus());
  const std::vector<std::string> ranges = f.Queries.RangeColumns;
  auto& pages = f.Window.template Control<QTabWidget>("NbkFindDriver");
  QTabBar& tabs = *pages.tabBar();
  int ac = 0;
  while (ac < tabs.count() && tabs.tabText(ac) != "AC Parameters") ++ac;
  ASSERT_LT(ac, tabs.count());
  QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(ac).center());
  EXPECT_EQ(pages.currentIndex(), ac);
  EXPECT_EQ(f.Window.Form.Driver().ActivePage(), "AC Parameters");
  EXPECT_EQ(f.Queries.Counts.size(), 1u);
  EXPECT_EQ(f.Queries.RangeColumns, ranges);
  EXPECT_TRUE(tabs.hasFocus());
}

TEST(FindFormEvents, CommonModeWithoutSupplyShowsTheMessageInPlaceOfTheRange) {
  TFormEvents<TFindOpAmpsForm> f;
  auto& area = *f.Window.template Control<QWidget>("PanMessage").parentWidget();
  auto& stack = dynamic_cast<QStackedWidget&>(area);
  f.Window.FocusControl(f.Edit("EditInputCmvrMin"));
  EXPECT_EQ(stack.currentWidget()->objectName(), "PanMessage");
  EXPECT_EQ(f.Label("LabMessage"), kSupplyVoltageMessage);
  EXPECT_TRUE(f.Queries.Ranges.empty());

  f.Type("EditSupplyVoltMin", "-5");
  f.Window.FocusControl(f.Edit("EditInputCmvrMin"));
  EXPECT_EQ(stack.currentWidget()->objectName(), "Panel2");
}

// Making a form opens no window of its own: a row's widget shown before it
// had a parent was one for a moment, on some platforms activated and
// focused while the form was half made.
class TShownWindows : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && event->type() == QEvent::Show &&
                                                        widget->isWindow())
      Shown.push_back(widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString());
    return false;
  }
  std::vector<std::string> Shown;
};

TEST(FindFormEvents, MakingAFormOpensNoStrayWindow) {
  TShownWindows windows;
  QApplication::instance()->installEventFilter(&windows);
  {
    TFormEvents<TFindOpAmpsForm> f;
    QApplication::instance()->removeEventFilter(&windows);
    EXPECT_EQ(windows.Shown, std::vector<std::string>{"QWidget "}) << "only the test's window";
  }
}

// The rows the user cannot reach stay hidden on every page; the others show
// when their page does.
TEST(FindFormEvents, HiddenRowsStayHidden) {
  struct TCase {
    std::string_view Control;
    bool Hidden;
  };
  const auto check = [](auto& window, std::initializer_list<TCase> cases) {
    for (const TCase& c : cases) {
      QWidget& control = window.template Control<QWidget>(c.Control);
      window.ShowPageOf(control);
      EXPECT_EQ(control.isHidden(), c.Hidden) << c.Control;
      EXPECT_EQ(control.isVisible(), !c.Hidden) << c.Control;
    }
  };
  TFormEvents<TFindOpAmpsForm> opAmps;
  check(opAmps.Window, {{"EditNeg3dBBand", true}, {"EditTsvrMin", true}, {"BtnTsvrClear", true},
                        {"BtnSupplyVoltMinOper", true}, {"EditSupplyVoltMin", false},
                        {"BtnSlewRateOper", false}, {"EditPrice", false}, {"ChkMulti", false}});
  TFormEvents<TFindComparatorsForm> comparators;
  check(comparators.Window, {{"EditCurrNoise", true}, {"EditSatVoltage", true},
                             {"RadOpAmpTypeVoltFeed", true}, {"EditOpenLoopGain", false},
                             {"EditTphl", false}});
  TFormEvents<TFindBuffersForm> buffers;
  check(buffers.Window, {{"EditOpenLoopGain", true}, {"EditTsvrMax", true},
                         {"EditNeg3dBBand", false}, {"ChkTempAuto", false}});
}

// A form deleted while one of its edits has the focus: the focus leaving
// the dying edit reaches no core.
TEST(FindFormEvents, DeletingAFormWithAFocusedEditIsQuiet) {
  TFormEvents<TFindOpAmpsForm> f;
  f.Type("EditOffsetVolt", "1");
  delete &f.Window.Form;
  QApplication::processEvents();
  EXPECT_TRUE(f.Queries.Counts.empty());
}

TEST(FindFormEvents, ComparatorOutputTypeEnablesItsRow) {
  TFormEvents<TFindComparatorsForm> f;
  f.Window.template Control<QRadioButton>("RadOpAmpTypeCurrFeed").click();
  EXPECT_FALSE(f.Edit("EditOutputVoltMin").isEnabled());
  EXPECT_TRUE(f.Edit("EditSatVoltage").isEnabled());
  EXPECT_EQ(f.Queries.Counts.size(), 1u);
  f.Window.template Control<QRadioButton>("RadOpAmpTypeVoltFeed").click();
  EXPECT_TRUE(f.Edit("EditOutputVoltMin").isEnabled());
  EXPECT_FALSE(f.Edit("EditSatVoltage").isEnabled());
}

}  // namespace
}  // namespace kestrova
